/*
 * Keeps player ids, each with a label and a level, in a fixed table that is mirrored to
 * moderation.ini. A load fills the table and decides whether saving is allowed; after that, a
 * change to an entry rewrites the whole file. Lookups compare the exact id, while names are
 * carried only for display. The table, its count, the path and the loaded flag are shared by all
 * the functions without a lock, so calls must not overlap.
 */
#include "lodren_moderation.h"

#include "atomic_file.h"
#include "bounded_file.h"
#include "plat_path.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr int kMaxEntries = 512;
constexpr std::size_t kIdMax = 39;
constexpr std::size_t kNameMax = 63;
constexpr std::size_t kPathMax = PLAT_PATH_MAX_BYTES;
// An entry as lodren_moderation_save writes it takes at most 39 + 3 + 63 = 105 bytes before the
// line break, so one fgets call holds it.
constexpr std::size_t kLineMax = 511;
// Far above 512 entries of full lines.
constexpr std::size_t kFileMax = std::size_t(1) << 20;

struct Entry {
    char id[kIdMax + 1];
    char name[kNameMax + 1];
    int level;
};

// Only the first g_count entries are live. Removal fills a hole with the last entry, so an index
// is good only until the next change.
Entry g_entries[kMaxEntries];
int g_count = 0;
char g_path[kPathMax + 1];
// Gates lodren_moderation_save: false until a load has read the file or found that there is none,
// so a list that could not be read never overwrites the file.
bool g_loaded = false;

constexpr const char *kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Returns a view into the caller's text, which must outlive it. Line ends are dropped at the back
// only, where fgets leaves them.
std::string_view moderation_trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
    return text;
}

// Cuts to capacity - 1 bytes and always terminates: "abcdef" into 4 bytes gives "abc". The
// capacity must be at least 1, since 0 would wrap around.
void copy_view(char *out, std::size_t capacity, std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    if (n) std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

int find(const char *id) {
    for (int i = 0; i < g_count; ++i)
        if (std::strcmp(g_entries[i].id, id) == 0) return i;
    return -1;
}

// The lobby hands us ids and names; an id that would read back differently
// (cut, split at "=", taken for a comment or section) never matches again.
bool id_fits_file(std::string_view id) {
    if (id.empty() || id.size() > kIdMax || moderation_trim(id) != id) return false;
    if (id.front() == '#' || id.front() == ';' || id.front() == '[') return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7f || c == '=') return false;
    return true;
}

// A line break in a name would start a new line of the file, and spaces at
// either end of what is kept would not read back: the stored name is cut,
// cleaned and then trimmed, so the file holds exactly it.
void set_name(Entry &entry, std::string_view name) {
    // One byte is left for the terminator, so a 70-byte name is cut to 63 before cleaning.
    std::string kept(name.substr(0, sizeof entry.name - 1));
    for (char &c : kept)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    copy_view(entry.name, sizeof entry.name, moderation_trim(kept));
}

bool read_file(std::FILE *file) {
    char line[kLineMax + 1];
    int level = 0;
    while (std::fgets(line, sizeof line, file)) {
        const std::string_view text = moderation_trim(line);
        if (text.empty() || text.front() == '#' || text.front() == ';') continue;
        if (text.front() == '[') {
            // Section names must match exactly. An unknown one sets level 0, and its lines are
            // skipped until a known section starts.
            level = text == "[ignored]" ? kModerationIgnored : text == "[blocked]" ? kModerationBlocked : 0;
            continue;
        }
        if (level == 0) continue;
        if (g_count >= kMaxEntries) break;
        const std::size_t equals = text.find('=');
        // Only the first "=" splits, so "abc = x=y" gives id "abc" and name "x=y". Without an "="
        // the whole line is the id and the name is empty.
        const std::string_view id = moderation_trim(text.substr(0, equals));
        const std::string_view name =
            equals == std::string_view::npos ? std::string_view{} : moderation_trim(text.substr(equals + 1));
        // An id that is too long is skipped, not cut, because its first 39 bytes could equal
        // another player's id.
        if (id.empty() || id.size() > kIdMax) continue;
        Entry &entry = g_entries[g_count++];
        copy_view(entry.id, sizeof entry.id, id);
        set_name(entry, name);
        entry.level = level;
    }
    return !std::ferror(file);
}

}  // namespace

void lodren_moderation_load(const char *folder) {
    g_count = 0;
    g_loaded = false;
    const int length = std::snprintf(g_path, sizeof g_path, "%s/moderation.ini", folder && *folder ? folder : ".");
    // snprintf returns the length the full path would need, so a larger value than kPathMax means
    // it was cut. The flag stays false, and changes then live in memory only.
    if (length < 0 || std::size_t(length) > kPathMax) {
        std::fprintf(stderr, "[launcher] %s/moderation.ini: not kept: longer than %zu bytes\n",
                     folder && *folder ? folder : ".", kPathMax);
        g_path[0] = '\0';
        return;
    }
    struct stat info{};
    // No file yet is a normal first start: the list is empty and the first save may create it.
    // Other stat errors fall through to the read, which reports them.
    if (::stat(g_path, &info) != 0 && errno == ENOENT) {
        g_loaded = true;
        return;
    }
    // Read whole within its bound first: a pipe or a device in its place is refused unread.
    std::string bytes, reason;
    bool read_whole = psx::read_bounded_file(g_path, kFileMax, bytes, &reason) == psx::FileRead::ok;
    // An empty file counts as read and leaves an empty list; fmemopen is not asked for a
    // zero-length buffer, which some libraries refuse.
    if (read_whole && !bytes.empty()) {
        std::FILE *file = ::fmemopen(bytes.data(), bytes.size(), "rb");
        read_whole = file && read_file(file);
        if (!file) reason = std::strerror(errno);
        if (file) std::fclose(file);
    }
    if (!read_whole) {
        // Drops entries taken before the failure, so half a list is never used.
        g_count = 0;
        fmt::print(stderr, "[launcher] {}: cannot be read ({}); the list stays empty and the file is kept\n", g_path,
                   psx::bounded_file_system_reason(reason));
        return;
    }
    g_loaded = true;
}

int lodren_moderation_save() {
    if (!g_loaded) return -1;
    std::string text = kHeader;
    // Writes one pass per level, so ignored entries come first and indexes may differ after the
    // next load. The text is built from the table and kHeader alone, so comments added by hand are
    // not carried over.
    for (int level : {kModerationIgnored, kModerationBlocked}) {
        bool any = false;
        for (int i = 0; i < g_count; ++i) {
            if (g_entries[i].level != level) continue;
            // The section line waits for the first entry of its level, so an empty level leaves no
            // heading.
            if (!any) text += fmt::format("\n[{}]\n", level == kModerationIgnored ? "ignored" : "blocked");
            any = true;
            text += fmt::format("{} = {}\n", g_entries[i].id, g_entries[i].name);
        }
    }
    return psx::atomic_write_file(g_path, text) ? 0 : -1;
}

int lodren_moderation_level(const char *id) {
    if (!id || !*id) return 0;
    const int index = find(id);
    return index < 0 ? 0 : g_entries[index].level;
}

// Blocking includes ignoring: any level other than 0 counts here.
int lodren_moderation_is_ignored(const char *id) { return lodren_moderation_level(id) != 0; }

int lodren_moderation_is_blocked(const char *id) { return lodren_moderation_level(id) == kModerationBlocked; }

void lodren_moderation_set(const char *id, const char *name, int level) {
    if (!id || !*id || level < kModerationNone || level > kModerationBlocked) return;
    const int index = find(id);
    if (index >= 0) {
        if (level == kModerationNone) {
            // With five entries, removing index 1 moves index 4 into its place and leaves four.
            // This avoids shifting the rest but changes the order.
            g_entries[index] = g_entries[--g_count];
        } else {
            // A null or empty name keeps the label already stored, so a caller may change the
            // level knowing only the id.
            if (name && *name) set_name(g_entries[index], name);
            g_entries[index].level = level;
        }
        lodren_moderation_save();
        return;
    }
    // Removing an unknown id, adding to a full table or adding an id the file could not hold
    // changes nothing and writes nothing.
    if (level == kModerationNone || g_count >= kMaxEntries || !id_fits_file(id)) return;
    Entry &entry = g_entries[g_count++];
    entry = Entry{};
    copy_view(entry.id, sizeof entry.id, id);
    if (name && *name) set_name(entry, name);
    entry.level = level;
    lodren_moderation_save();
}

int lodren_moderation_count() { return g_count; }

int lodren_moderation_get(int index, char *id_buf, std::size_t id_size, char *name_buf, std::size_t name_size,
                          int *level_out) {
    if (index < 0 || index >= g_count) return 0;
    const Entry &entry = g_entries[index];
    if (id_buf && id_size) copy_view(id_buf, id_size, entry.id);
    if (name_buf && name_size) copy_view(name_buf, name_size, entry.name);
    if (level_out) *level_out = entry.level;
    return 1;
}

// Joins the blocked ids with ";" and returns the full length without the terminator, even if the
// buffer was too small. A null buffer therefore asks for the size, and the caller needs the result
// plus 1.
int lodren_moderation_blocked_list(char *buf, std::size_t size) {
    const bool writing = buf && size > 0;
    if (writing) buf[0] = '\0';
    std::size_t total = 0;
    std::size_t written = 0;
    bool stopped = !writing;
    for (int i = 0; i < g_count; ++i) {
        if (g_entries[i].level != kModerationBlocked) continue;
        const std::size_t separator = total ? 1 : 0;
        const std::size_t id_len = std::strlen(g_entries[i].id);
        total += separator + id_len;
        if (stopped) continue;
        // Ids go in whole or not at all. With "ab" and "cde" in 5 bytes, "ab" fits, then 2 + 1 + 3
        // + 1 = 7 is too much: the buffer keeps "ab" and the result is 6. Later ids are only
        // counted, even short ones, so the buffer holds a prefix of the list.
        if (written + separator + id_len + 1 > size) {
            stopped = true;
            continue;
        }
        if (separator) buf[written++] = ';';
        std::memcpy(buf + written, g_entries[i].id, id_len);
        written += id_len;
        buf[written] = '\0';
    }
    return int(total);
}
