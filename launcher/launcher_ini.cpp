/*
 * Sets one key by rewriting the whole file: the bytes are read and split into lines, one line is
 * replaced or inserted, and the joined text goes out through an atomic write. Section and key
 * names are compared without regard to case. A failed read ends the work before anything is
 * written.
 */
#include "launcher_ini.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "bounded_file.h"
#include "launcher_text_util.h"

namespace {

using launcher_util::blank;
using launcher_util::lower;

// Longest entry written, in bytes and without the line end; a longer one is cut.
constexpr std::size_t kMaxLine = 767;

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::size_t skip_blanks(std::string_view line, std::size_t at) {
    while (at < line.size() && blank(line[at])) ++at;
    return at;
}

bool is_header(std::string_view line) {
    const std::size_t at = skip_blanks(line, 0);
    return at < line.size() && line[at] == '[';
}

// Needs a line that is_header accepted, as it steps over one character for the bracket. Without a
// closing bracket the rest of the line is the name: "[video" gives "video".
std::string_view header_name(std::string_view line) {
    const std::size_t open = skip_blanks(line, 0) + 1;
    const std::size_t close = line.find(']', open);
    return line.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open);
}

bool non_blank(std::string_view line) { return skip_blanks(line, 0) < line.size(); }

// "key =" after leading blanks, or with `commented` also "# key =".
bool holds_key(std::string_view line, std::string_view key, bool commented) {
    std::size_t at = skip_blanks(line, 0);
    if (at < line.size() && line[at] == '#') {
        if (!commented) return false;
        at = skip_blanks(line, at + 1);
    }
    // `at` never passes the line's end, so the subtraction cannot wrap below zero.
    if (line.size() - at < key.size() || !same_text(line.substr(at, key.size()), key)) return false;
    at = skip_blanks(line, at + key.size());
    // The "=" must follow directly or after blanks, so key "volume" does not match "volume_left =
    // 3".
    return at < line.size() && line[at] == '=';
}

// The whole file, or false with the reason when it exists but cannot be read whole.
bool read_whole(const char *path, std::string *bytes, std::string *reason) {
    // Far above any settings file of the launcher; a pipe or a device is refused unread.
    constexpr std::size_t max_bytes = std::size_t(1) << 20;
    std::string why;
    const psx::FileRead read = psx::read_bounded_file(path, max_bytes, *bytes, &why);
    if (read != psx::FileRead::refused) return true;
    *reason = why.rfind("cannot", 0) == 0 ? why : "cannot be read: " + why;
    return false;
}

}  // namespace

int launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value,
                          std::string *error) {
    if (!path || !*path || !section || !key || !*key) {
        if (error) *error = "no file or key to write";
        return 0;
    }
    std::string bytes, reason;
    // Without its old text the file's other lines would be lost: it is left alone.
    if (!read_whole(path, &bytes, &reason)) {
        if (error) *error = reason;
        return 0;
    }

    std::string entry = std::string(key) + " = " + (value ? value : "");
    if (entry.size() > kMaxLine) entry.resize(kMaxLine);
    const std::string header = std::string("[") + section + "]";

    std::vector<std::string> lines = psx::split_text_lines(bytes);
    if (lines.empty()) {
        lines = {header, entry};
    } else {
        // Stays at lines.size() when no header matches; with duplicate sections the first one is
        // used.
        std::size_t begin = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (is_header(lines[i]) && same_text(header_name(lines[i]), section)) {
                begin = i;
                break;
            }
        if (begin == lines.size()) {
            if (!lines.back().empty()) lines.emplace_back();
            lines.push_back(header);
            lines.push_back(entry);
        } else {
            std::size_t end = begin + 1;
            while (end < lines.size() && !is_header(lines[end])) ++end;
            // `end` doubles as "not found", since the section's own lines all lie before it.
            std::size_t found = end;
            // Live keys are sought through the whole section before commented ones: with "# vsync
            // = 1" above "vsync = 0", the second line is replaced and the comment stays.
            for (const bool commented : {false, true}) {
                for (std::size_t i = begin + 1; i < end && found == end; ++i)
                    if (holds_key(lines[i], key, commented)) found = i;
                if (found != end) break;
            }
            if (found != end) {
                lines[found] = entry;
            } else {
                // A new key goes after the section's last non-blank line, so blank lines before
                // the next header stay there. With the header at index 4, keys at 5 and 6 and a
                // blank at 7, it is inserted at 7. An empty section takes it right below its
                // header.
                std::size_t last = begin;
                for (std::size_t i = begin + 1; i < end; ++i)
                    if (non_blank(lines[i])) last = i;
                lines.insert(lines.begin() + std::ptrdiff_t(last + 1), entry);
            }
        }
    }

    std::string out;
    for (const std::string &line : lines) out += line + "\n";
    return psx::atomic_write_file(path, out, error) ? 1 : 0;
}
