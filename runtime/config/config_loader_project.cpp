// Project root search, output stem and the text edit of [controller].
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "bounded_file.h"
#include "config_loader.h"
#include "config_paths.h"
#include "config_toml.h"

namespace VexilCastV4 {

namespace {

// Finds the project root above a path, strips a known extension from a name, and sets one boolean
// of the controller table by editing the text of a game.toml. For the edit, the file is read, its
// line ends are unified and it is parsed; then candidate texts are built for the ways the table
// can be written. The first candidate that parses back with the wanted value is written. The line
// helpers look at single lines and know nothing of TOML structure, so that read-back is what
// rejects a wrong match.
constexpr int PROJECT_ROOT_SEARCH_FOLDERS = 8;

// An error from status() counts as absent, so a marker that cannot be examined does not stop the
// search. status() follows links, so a link to nothing is absent too.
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

// True for [name] and [[name]] alike.
bool line_starts_table(const std::string &line) {
    const std::size_t pos = first_non_blank(line);
    return pos < line.size() && line[pos] == '[';
}

// The header's name as written, quoted or bare.
bool names_controller(std::string_view name) {
    return name == "controller" || name == "\"controller\"" || name == "'controller'";
}

// Blanks inside the brackets and text after them are allowed, so "[ controller ] # pad" matches.
// "[[controller]]" does not: the name is cut from the first '[' to the first ']' and reads
// "[controller". A subtable such as [controller.x] does not match either.
bool line_is_controller_header(const std::string &line) {
    if (!line_starts_table(line)) return false;
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']');
    if (close == std::string::npos || close < open) return false;
    std::string name = line.substr(open + 1, close - open - 1);
    std::size_t begin = 0, end = name.size();
    while (begin < end && is_blank(name[begin])) ++begin;
    while (end > begin && is_blank(name[end - 1])) --end;
    return end > begin && names_controller(std::string_view(name).substr(begin, end - begin));
}

// After the key only blanks may come before '=', so a longer key that merely starts with the same
// letters is not taken for it. A key written in quotes is not matched.
bool line_sets_key(const std::string &line, const std::string &key) {
    std::size_t pos = first_non_blank(line);
    if (line.compare(pos, key.size(), key) != 0) return false;
    pos += key.size();
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    return pos < line.size() && line[pos] == '=';
}

// A line of the root table that sets a key of `controller` by a dotted key.
bool line_sets_dotted_controller_key(const std::string &line) {
    const std::size_t pos = first_non_blank(line);
    for (const char *name : {"controller", "\"controller\"", "'controller'"}) {
        const std::size_t length = std::strlen(name);
        if (line.compare(pos, length, name) != 0) continue;
        std::size_t after = pos + length;
        while (after < line.size() && is_blank(line[after])) ++after;
        // The dot must follow the name, with blanks allowed between, so "controllers.x = 1" and
        // "controller = {}" are both passed over.
        if (after < line.size() && line[after] == '.') return true;
    }
    return false;
}

// Newlines go between lines, and the last one is added only on request, so a text that ended
// without a newline still does.
std::string joined(const std::vector<std::string> &lines, bool final_newline) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    if (final_newline) out += '\n';
    return out;
}

// The line edit of a [controller] header's body: the key's line replaced, or
// a new one after the body's last line that is not blank.
std::string edit_header_body(std::vector<std::string> lines, std::size_t header, const std::string &key,
                             const std::string &new_line, bool final_newline) {
    // The body runs up to the next table header or the end of the text; a key after that point
    // would belong to another table.
    std::size_t body_end = header + 1;
    while (body_end < lines.size() && !line_starts_table(lines[body_end])) ++body_end;
    for (std::size_t i = header + 1; i < body_end; ++i) {
        const std::string &line = lines[i];
        if (line_is_blank(line) || line[first_non_blank(line)] == '#') continue;
        if (line_sets_key(line, key)) {
            // The line is replaced whole, so its indent and any comment after the value go too.
            lines[i] = new_line;
            return joined(lines, final_newline);
        }
    }
    // With an empty body the new line goes right under the header. Otherwise blank lines before
    // the next table stay below it: with the header at index 4, keys at 5 and 6 and a blank at 7,
    // the line is inserted at 7.
    std::size_t insert_at = header + 1;
    for (std::size_t i = header + 1; i < body_end; ++i)
        if (!line_is_blank(lines[i])) insert_at = i + 1;
    lines.insert(lines.begin() + std::ptrdiff_t(insert_at), new_line);
    return joined(lines, final_newline);
}

// The edits to try, in order, for a table written without a header: its
// value replaced where it stands, a key added inside an inline table, a
// dotted line added before the first of the others.
std::vector<std::string> edits_without_header(const std::string &text, const std::vector<std::string> &lines,
                                              const toml::value &controller, const std::string &key,
                                              const std::string &word, bool final_newline) {
    std::vector<std::string> edits;
    // The span is used as begin and end offsets into `text`, so `controller` must come from
    // parsing that same string.
    if (controller.as_table().count(key))
        if (const auto span = toml_value_span(controller.as_table().at(key)))
            edits.push_back(text.substr(0, span->first) + word + text.substr(span->second));
    if (const auto span = toml_value_span(controller); span && text.compare(span->first, 1, "{") == 0) {
        // `close` ends just past the closing brace and `before` just past the last character ahead
        // of it that is not blank. "{ a = 1 }" thus becomes "{ a = 1, key = true }", and "{}"
        // becomes "{ key = true }" without a leading comma.
        std::size_t close = span->second;
        while (close > span->first && text[close - 1] != '}') --close;
        std::size_t before = close - 1;
        while (before > span->first && is_blank(text[before - 1])) --before;
        const bool empty = text[before - 1] == '{';
        const std::string entry = (empty ? " " : ", ") + key + " = " + word + " ";
        edits.push_back(text.substr(0, before) + entry + text.substr(close - 1));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!line_sets_dotted_controller_key(lines[i])) continue;
        std::vector<std::string> with = lines;
        // The new line stands where another root key already stood, so it is read in the root
        // table too. Added at the end of the text, it could fall inside some other table.
        with.insert(with.begin() + std::ptrdiff_t(i), "controller." + key + " = " + word);
        edits.push_back(joined(with, final_newline));
        break;
    }
    return edits;
}

// The edited text reads back with the key set as asked.
bool reads_back(const std::string &text, const std::string &name, const std::string &key, bool value) {
    // at() throws when the table or key is missing, and a text that does not parse throws as well;
    // the catch turns these into a plain no, so the caller can try the next edit.
    try {
        const toml::value doc = parse_toml_text(text, name);
        const toml::value &controller = doc.as_table().at("controller");
        const toml::value &set = controller.as_table().at(key);
        return set.is_boolean() && set.as_boolean() == value;
    } catch (...) {
        return false;
    }
}

// Lets a caller report and return false in one statement; `error` may be null when the reason is
// not wanted.
bool refuse(std::string *error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

}  // namespace

// The license file is looked for only in the starting folder, and there it wins over the other
// markers. If no marker is found, the starting folder is the answer.
std::filesystem::path find_project_root(const std::filesystem::path &path) {
    const std::filesystem::path start = make_absolute_path(path).parent_path();
    if (entry_exists(start / "licenses" / "vexilcast-LICENSE")) return start;
    std::filesystem::path folder = start;
    // The starting folder counts as the first of the eight. The walk ends early at the file system
    // root, where a folder is its own parent.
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
    // The length test keeps size() - 4 from wrapping on short names. Only one extension goes, in
    // any case: "GAME.EXE" gives "GAME" and "a.bin.exe" gives "a.bin".
    if (name.size() > 3) {
        std::string tail(name.substr(name.size() - 4));
        // std::tolower is undefined for negative values other than EOF, which a plain char can
        // hold, hence the cast.
        for (char &c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".bin" || tail == ".exe") return std::string(name.substr(0, name.size() - 4));
    }
    return std::string(name);
}

bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *key, bool value,
                                      std::string *error) {
    if (key == nullptr || *key == '\0') return refuse(error, "no key to set");
    std::string raw, reason;
    // Unlike a blank stub, a failed read leaves the user's file alone.
    if (psx::read_bounded_file(path, TOML_GAME_MAX_BYTES, raw, &reason) != psx::FileRead::ok)
        return refuse(error, reason);

    std::string text;
    text.reserve(raw.size());
    // Only a '\r' directly before '\n' is dropped. The edits are built from this text, so a file
    // with CRLF line ends is written back with LF.
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];

    const std::string name = path_to_utf8(path);
    toml::value doc;
    try {
        // Parses the unified text and not `raw`, because the value spans taken from `doc` later
        // index into `text`.
        doc = parse_toml_text(text, name);
    } catch (const std::exception &failure) {
        return refuse(error, std::string("it does not read as TOML: ") + failure.what());
    }

    const std::string key_text = key;
    const std::string word = value ? "true" : "false";
    const std::string new_line = key_text + " = " + word;
    const bool ends_with_newline = !text.empty() && text.back() == '\n';
    const std::vector<std::string> lines = psx::split_text_lines(text);

    // The edits that fit how the table is written, each read back first: a
    // file that no longer reads would stop the game's next start.
    std::vector<std::string> edits;
    std::size_t header = 0;
    while (header < lines.size() && !line_is_controller_header(lines[header])) ++header;
    if (header < lines.size()) edits.push_back(edit_header_body(lines, header, key_text, new_line, ends_with_newline));
    const toml::table &top = doc.as_table();
    const auto controller = top.find("controller");
    // This covers a plain value such as controller = 3 and also [[controller]], which parses as an
    // array.
    if (controller != top.end() && !controller->second.is_table())
        return refuse(error, "its controller key is not a table");
    // A file that already says so is left alone (its folder may be read-only).
    if (controller != top.end()) {
        const toml::table &table = controller->second.as_table();
        const auto held = table.find(key_text);
        if (held != table.end() && held->second.is_boolean() && held->second.as_boolean() == value) return true;
    }
    // These are tried even when a header was found. If the key under it is written in quotes, the
    // header edit adds a second definition, which TOML forbids; that text fails to read back, and
    // the edit that replaces the value in place gets its turn.
    if (controller != top.end())
        for (std::string &edit :
             edits_without_header(text, lines, controller->second, key_text, word, ends_with_newline))
            edits.push_back(std::move(edit));
    // Appended only when no header line was found, since a second [controller] header would define
    // the table twice.
    if (header == lines.size()) {
        std::string appended = text;
        if (!appended.empty() && !ends_with_newline) appended += '\n';
        edits.push_back(appended + "\n[controller]\n" + new_line + "\n");
    }
    // The order of the list is the order of preference. A candidate that does not read back is
    // skipped, but a failed write ends the attempt, and its reason is reported without trying
    // further edits.
    for (const std::string &edit : edits) {
        if (!reads_back(edit, name, key_text, value)) continue;
        std::string why;
        if (psx::atomic_write_file(path, edit, &why)) return true;
        return refuse(error, why);
    }
    return refuse(error, "its controller table is written in a way this edit cannot follow");
}

}  // namespace VexilCastV4
