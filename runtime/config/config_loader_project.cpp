// Project root search, output stem and the text edit of [controller].
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "config_loader.h"
#include "config_paths.h"

namespace VexilCastV4 {

namespace {

constexpr int PROJECT_ROOT_SEARCH_FOLDERS = 8;

bool entry_exists(const std::filesystem::path &path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t first_non_blank(const std::string &line) {
    std::size_t pos = 0;
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    return pos;
}

bool line_is_blank(const std::string &line) { return first_non_blank(line) == line.size(); }

bool line_starts_table(const std::string &line) {
    const std::size_t pos = first_non_blank(line);
    return pos < line.size() && line[pos] == '[';
}

bool line_is_controller_header(const std::string &line) {
    if (!line_starts_table(line)) return false;
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']');
    if (close == std::string::npos || close < open) return false;
    std::string name = line.substr(open + 1, close - open - 1);
    std::size_t begin = 0, end = name.size();
    while (begin < end && is_blank(name[begin])) ++begin;
    while (end > begin && is_blank(name[end - 1])) --end;
    return end > begin && name.compare(begin, end - begin, "controller") == 0;
}

bool line_sets_key(const std::string &line, const std::string &key) {
    std::size_t pos = first_non_blank(line);
    if (line.compare(pos, key.size(), key) != 0) return false;
    pos += key.size();
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    return pos < line.size() && line[pos] == '=';
}

bool read_whole_file(const std::filesystem::path &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return false;
    text = buffer.str();
    return true;
}

}  // namespace

std::filesystem::path find_project_root(const std::filesystem::path &path) {
    const std::filesystem::path start = make_absolute_path(path).parent_path();
    if (entry_exists(start / "licenses" / "vexilcast-LICENSE")) return start;
    std::filesystem::path folder = start;
    for (int level = 0; level < PROJECT_ROOT_SEARCH_FOLDERS; ++level) {
        for (const char *marker : {".gitignore", ".git", "CMakeLists.txt"})
            if (entry_exists(folder / marker)) return folder;
        const std::filesystem::path parent = folder.parent_path();
        if (parent == folder) break;
        folder = parent;
    }
    return start;
}

std::string derive_out_stem(std::string_view name) {
    if (name.size() > 3) {
        std::string tail(name.substr(name.size() - 4));
        for (char &c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".bin" || tail == ".exe") return std::string(name.substr(0, name.size() - 4));
    }
    return std::string(name);
}

bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *key, bool value,
                                      std::string *error) {
    if (key == nullptr || *key == '\0') return false;
    std::string raw;
    // Unlike a blank stub, a failed read leaves the user's file alone.
    if (!read_whole_file(path, raw)) {
        if (error) *error = "cannot be read";
        return false;
    }

    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];

    const std::string key_text = key;
    const std::string new_line = key_text + " = " + (value ? "true" : "false");
    const bool ends_with_newline = !text.empty() && text.back() == '\n';

    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        begin = end + 1;
    }

    std::size_t header = 0;
    while (header < lines.size() && !line_is_controller_header(lines[header])) ++header;
    if (header == lines.size()) {
        if (!text.empty() && !ends_with_newline) text += '\n';
        text += "\n[controller]\n" + new_line + "\n";
        return psx::atomic_write_file(path, text, error);
    }

    std::size_t body_end = header + 1;
    while (body_end < lines.size() && !line_starts_table(lines[body_end])) ++body_end;
    bool replaced = false;
    for (std::size_t i = header + 1; i < body_end && !replaced; ++i) {
        const std::string &line = lines[i];
        if (line_is_blank(line) || line[first_non_blank(line)] == '#') continue;
        if (line_sets_key(line, key_text)) {
            lines[i] = new_line;
            replaced = true;
        }
    }
    if (!replaced) {
        std::size_t insert_at = header + 1;
        for (std::size_t i = header + 1; i < body_end; ++i)
            if (!line_is_blank(lines[i])) insert_at = i + 1;
        lines.insert(lines.begin() + std::ptrdiff_t(insert_at), new_line);
    }

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    if (ends_with_newline) out += '\n';
    // A file that already says so is left alone (its folder may be read-only).
    if (out == raw) return true;
    return psx::atomic_write_file(path, out, error);
}

}  // namespace VexilCastV4
