#include "make_toml_seeds.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "config_toml.h"

// Named: this file compiles in one unit with the other seed makers.
namespace toml_seeds {

namespace fs = std::filesystem;

// The targets that read a whole TOML file through the program's reader.
constexpr const char *kTargets[] = {"toml_reader",      "game_toml",  "settings_toml",     "game_options_toml",
                                    "text_xlate_table", "mod_manifest", "mod_state", "texture_pack_toml",
                                    "mod_legacy_settings"};

constexpr std::size_t kLongLineBytes = 4096;
constexpr int kCommentLines = 2000;
// fuzz/run.sh's -max_len: a longer seed would be cut.
constexpr std::size_t kMostInputBytes = 65536;

std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// A line that holds a key and its value (not a header, a comment or a continuation).
bool is_value_line(const std::string &line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#' || line[first] == '[' || line[first] == ']') return false;
    // No comma or quote before the '=': not a string or an element of a list.
    const std::size_t equals = line.find('=');
    return equals != std::string::npos && line.find_first_of("#,\"'") > equals;
}

// The largest committed seed that is read unrefused and that the TOML library parses.
std::optional<std::string> base_text(const fs::path &folder) {
    std::optional<std::string> base;
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) continue;
        std::string text = read_text(entry.path());
        if (VexilCastV4::toml_text_refusal(text, VexilCastV4::TOML_SMALL_MAX_BYTES)) continue;
        try {
            std::istringstream stream(text);
            (void)toml::parse(stream, "seed.toml");
        } catch (const std::exception &) {
            continue;
        }
        if (!base || text.size() > base->size() || (text.size() == base->size() && text < *base)) base = std::move(text);
    }
    return base;
}

// The first one-line string value lengthened until its line is 4 KB; a key
// of such a value at the end when the seed has none.
std::string long_line(const std::string &base) {
    std::vector<std::string> lines = lines_of(base);
    for (std::string &line : lines) {
        if (!is_value_line(line)) continue;
        const std::size_t open = line.find_first_not_of(" \t", line.find('=') + 1);
        if (open == std::string::npos || (line[open] != '"' && line[open] != '\'')) continue;
        if (line.compare(open, 3, std::string(3, line[open])) == 0) continue;  // a multi-line string
        std::size_t close = open + 1;
        while (close < line.size() && line[close] != line[open]) close += line[open] == '"' && line[close] == '\\' ? 2 : 1;
        if (close >= line.size() || line.size() >= kLongLineBytes) continue;
        line.insert(close, kLongLineBytes - line.size(), 'x');
        return joined(lines);
    }
    std::string line = "long = \"";
    line += std::string(kLongLineBytes - line.size() - 1, 'x') + "\"";
    lines.push_back(line);
    return joined(lines);
}

// 2,000 comment lines shared out over the seed's values, each block right
// above its value; comments that look like values, strings and headers.
std::string comments(const std::string &base) {
    const std::vector<std::string> lines = lines_of(base);
    const long values = std::count_if(lines.begin(), lines.end(), is_value_line);
    const int each = values ? int((kCommentLines + values - 1) / values) : kCommentLines;
    std::vector<std::string> out;
    int written = 0;
    const auto block = [&] {
        for (int i = 0; i < each; ++i, ++written) out.push_back("# " + std::to_string(written) + " = 'x' \"y\" [z]");
    };
    if (!values) block();
    for (const std::string &line : lines) {
        if (is_value_line(line)) block();
        out.push_back(line);
    }
    return joined(out);
}

std::string with_nested_list(const std::string &base, std::size_t levels) {
    return base + "deep = " + std::string(levels, '[') + "1" + std::string(levels, ']') + "\n";
}

// A list as deep as the reader takes a file: one level more is refused.
std::optional<std::string> nested(const std::string &base, std::string *error) {
    const std::size_t bound = VexilCastV4::TOML_MAX_NESTING, limit = bound + 8;
    const std::size_t probe = bound / 2;
    const std::size_t probed = VexilCastV4::toml_nesting_depth(with_nested_list(base, probe), limit);
    if (probed < probe || probed - probe > bound) {
        *error = "the seed nests " + std::to_string(probed - probe) + " levels by itself";
        return std::nullopt;
    }
    const std::string text = with_nested_list(base, bound - (probed - probe));
    const std::size_t depth = VexilCastV4::toml_nesting_depth(text, limit);
    if (depth != bound) {
        *error = "nested " + std::to_string(depth) + " levels deep, not " + std::to_string(bound);
        return std::nullopt;
    }
    return text;
}

}  // namespace toml_seeds

bool make_toml_seeds(const std::filesystem::path &out, const std::filesystem::path &corpus, std::string *error) {
    using namespace toml_seeds;
    for (const char *target : kTargets) {
        const std::optional<std::string> base = base_text(corpus / target);
        if (!base) {
            *error = (corpus / target).string() + ": no committed seed is read unrefused";
            return false;
        }
        std::string why;
        const std::optional<std::string> deep = nested(*base, &why);
        if (!deep) {
            *error = std::string(target) + ": nested.toml: " + why;
            return false;
        }
        const std::pair<const char *, std::string> shapes[] = {
            {"long_line.toml", long_line(*base)}, {"comments.toml", comments(*base)}, {"nested.toml", *deep}};
        fs::create_directories(out / target);
        for (const auto &[name, text] : shapes) {
            const std::string where = (out / target / name).string();
            if (text.size() > kMostInputBytes) {
                *error = where + ": " + std::to_string(text.size()) + " bytes, more than a fuzz input takes";
                return false;
            }
            if (const auto refused = VexilCastV4::toml_text_refusal(text, VexilCastV4::TOML_SMALL_MAX_BYTES)) {
                *error = where + ": refused unread: " + *refused;
                return false;
            }
            std::ofstream file(out / target / name, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file.flush()) {
                *error = where + ": not written";
                return false;
            }
        }
    }
    return true;
}
