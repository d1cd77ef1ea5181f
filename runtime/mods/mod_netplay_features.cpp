// The feature lists netplay peers exchange: tokens separated by ",", each
// a feature id, optionally "=" and option assignments "id~value" joined by "+".
#include <string_view>

#include "mod_netplay.h"

namespace VexilCastV4 {

namespace {

// Calls `visit(token)` for each token until it returns true.
template <typename Visit>
bool each_feature_token(const char *list, Visit visit) {
    if (list == nullptr || *list == '\0') return false;
    std::string_view rest(list);
    while (true) {
        // With no comma left, substr takes the whole rest, so the last token is visited before the
        // loop ends. A trailing comma therefore gives one more, empty token.
        const std::size_t comma = rest.find(',');
        if (visit(std::string(rest.substr(0, comma)))) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

// "b=x~1+y~off" gives "b" and "x~1+y~off". Both "b" and "b=" give an empty value, so callers
// cannot tell them apart. `name` is written before `token` is read again, so the two must not be
// the same string.
void feat_token_split(const std::string &token, std::string &name, std::string &value) {
    const std::size_t equals = token.find('=');
    name = token.substr(0, equals);
    value = equals == std::string::npos ? std::string() : token.substr(equals + 1);
}

bool feat_csv_wants(const char *list, const std::string &feature_id) {
    return each_feature_token(list, [&](const std::string &token) {
        std::string name, value;
        feat_token_split(token, name, value);
        return name == feature_id;
    });
}

bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package_id,
                            const std::string &feature_id, const char *list, std::string *error) {
    bool ok = true;
    const std::string owner = package_id + "/" + feature_id;
    each_feature_token(list, [&](const std::string &token) {
        std::string name, value;
        feat_token_split(token, name, value);
        // Returning false moves on to the next token. Once a matching token with a value is found,
        // every path returns true, so later tokens of the same feature are ignored.
        if (name != feature_id || value.empty()) return false;
        std::size_t start = 0;
        // "x~1+y~off" sets x to "1", then y to "off". A trailing "+" ends the loop quietly, but
        // "x~1++y~2" has an empty piece and is malformed.
        while (start < value.size()) {
            const std::size_t plus = value.find('+', start);
            const std::string piece = value.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            const std::size_t tilde = piece.find('~');
            if (tilde == std::string::npos || tilde == 0) {
                if (error) *error = owner + ": malformed option in netplay mod plan";
                ok = false;
                return true;
            }
            const std::string option_id = piece.substr(0, tilde);
            std::string reason;
            // Options take effect one by one, so those before a failing piece stay set. The lobby
            // commit undoes them by restoring its copy of the manager.
            if (!manager.set_feature_option(package_id, feature_id, option_id, piece.substr(tilde + 1), &reason)) {
                if (error) *error = !reason.empty() ? reason : owner + ": unsupported netplay option " + option_id;
                ok = false;
                return true;
            }
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        return true;
    });
    return ok;
}

}  // namespace VexilCastV4
