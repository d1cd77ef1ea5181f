/*
 * Reads netplay feature lists in place, without building a parsed form. One walker cuts the list
 * at commas and hands each token to a visitor, which splits off the name and can end the walk. One
 * query uses it to test for a feature, the other to find a feature's assignments and pass them to
 * the package manager one at a time.
 */
#include "mod_feature_csv.h"

#include <string_view>

namespace VexilCastV4 {

namespace {

// Calls `visit(token)` for each ","-separated token until it returns false.
template <typename Visit>
void for_each_token(const char *list, Visit &&visit) {
    // A null or empty list has no tokens, whereas "a," has two, the second one empty.
    if (list == nullptr || *list == '\0') return;
    const std::string_view text(list);
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (!visit(std::string(text.substr(start, end - start)))) return;
        if (comma == std::string_view::npos) return;
        start = comma + 1;
    }
}

}  // namespace

void feat_token_split(const std::string &token, std::string &name, std::string &value) {
    const std::size_t equals = token.find('=');
    if (equals == std::string::npos) {
        name = token;
        value.clear();
        return;
    }
    name = token.substr(0, equals);
    value = token.substr(equals + 1);
}

// A token counts whether or not it carries a value, so "hud" and "hud=size~2" both turn on hud.
bool feat_csv_wants(const char *list, const char *feature_id) {
    if (feature_id == nullptr) return false;
    bool wanted = false;
    for_each_token(list, [&](const std::string &token) {
        std::string name, value;
        feat_token_split(token, name, value);
        // Overwritten for each token; the walk stops at the first match, so the last value written
        // is the answer.
        wanted = name == feature_id;
        return !wanted;
    });
    return wanted;
}

// For the feature hud, the list "hud=size~2+color~red" sets size to 2, then color to red.
bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package_id,
                            const std::string &feature_id, const char *list, std::string *error) {
    std::string assignments;
    bool found = false;
    for_each_token(list, [&](const std::string &token) {
        std::string name, value;
        feat_token_split(token, name, value);
        // A bare token does not end the search: in "hud,hud=size~2" the second token supplies the
        // options.
        if (name != feature_id || value.empty()) return true;
        assignments = std::move(value);
        found = true;
        return false;
    });
    // Having no assignments is a success, and the manager is not called.
    if (!found) return true;
    const std::string where = package_id + "/" + feature_id;
    std::size_t start = 0;
    // A trailing "+" ends the loop quietly, but an empty piece between two "+" signs has no "~"
    // and is malformed.
    while (start < assignments.size()) {
        const std::size_t plus = assignments.find('+', start);
        const std::size_t end = plus == std::string::npos ? assignments.size() : plus;
        const std::string piece = assignments.substr(start, end - start);
        const std::size_t tilde = piece.find('~');
        // An empty option id is refused, while an empty value, as in "size~", is passed on. Only
        // the first "~" separates, so the value may contain more.
        if (tilde == std::string::npos || tilde == 0) {
            if (error) *error = where + ": malformed option in netplay mod plan";
            return false;
        }
        const std::string option_id = piece.substr(0, tilde);
        std::string reason;
        if (!manager.set_feature_option(package_id, feature_id, option_id, piece.substr(tilde + 1), &reason)) {
            // The manager's own reason wins; the general text is used only when it gave none.
            if (error) *error = !reason.empty() ? reason : where + ": unsupported netplay option " + option_id;
            return false;
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return true;
}

}  // namespace VexilCastV4
