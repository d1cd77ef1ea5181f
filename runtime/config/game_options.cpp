/*
 * Remembers chosen bytes and halfwords of the game's memory between runs in a text file of
 * name=value lines. game_options_configure must run first: it fills the field tables, which share
 * one index, and reads the file into g_loaded. While the game runs, psx_game_option_store takes an
 * address and a value and hands back the remembered value for a known field, or the given one.
 * game_options_save_now reads the fields from memory and writes the file anew, and
 * game_options_debug_json reports the same state as JSON. The state is global and no lock guards
 * it here.
 */
#include "game_options.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "atomic_file.h"
#include "bounded_file.h"
#include "kept_files.h"
#include "plat_path.h"
#include "psx_memory.h"

namespace {

constexpr int FORMAT_VERSION = 1;
constexpr std::size_t NAME_CHARS = 32;
constexpr std::size_t LINE_CHARS = 256;
// Far above the lines of 32 fields; a wrong file is refused unread.
constexpr std::size_t VALUES_FILE_MAX_BYTES = std::size_t(1) << 20;

s32 g_count;
std::string g_path;
char g_name[GAME_OPTIONS_MAX_FIELDS][NAME_CHARS];
u32 g_addr[GAME_OPTIONS_MAX_FIELDS];
u8 g_size[GAME_OPTIONS_MAX_FIELDS];
s32 g_vmin[GAME_OPTIONS_MAX_FIELDS];
s32 g_vmax[GAME_OPTIONS_MAX_FIELDS];
// Holds a meaningful value only where g_loaded_valid is 1 at the same index.
u32 g_loaded[GAME_OPTIONS_MAX_FIELDS];
u8 g_loaded_valid[GAME_OPTIONS_MAX_FIELDS];
// Set once at least one line of the file gave a usable value; until then psx_game_option_store
// changes nothing.
s32 g_have_file;
s32 g_dbg_fopen;
s32 g_dbg_matched;
s32 g_dbg_rejected;
s32 g_dbg_ver_bad;

void copy_cut(char *out, std::size_t capacity, const char *text) {
    std::size_t length = std::strlen(text);
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// strtol in base 0, held to 32 bits the way a 32-bit long saturates.
s32 line_value(const char *text) {
    // Base 0 takes 0x10 as 16 and 010 as 8; text without digits gives 0. Where long has 64 bits,
    // 3000000000 is cut to 2147483647 below.
    const long value = std::strtol(text, nullptr, 0);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return s32(value);
}

void read_values_file() {
    std::string text, reason;
    const psx::FileRead read = psx::read_bounded_file(g_path, VALUES_FILE_MAX_BYTES, text, &reason);
    // A missing file is normal and stays silent. Either early return leaves g_have_file at 0.
    if (read == psx::FileRead::missing) return;
    if (read == psx::FileRead::refused) {
        fmt::print(stderr, "vexilcast: {}: {}; remembered game options are not used this run\n", g_path, reason);
        return;
    }
    g_dbg_fopen = 1;
    int matched = 0;
    char line[LINE_CHARS];
    for (std::size_t at = 0; at < text.size();) {
        // A line as fgets takes it: through its line feed, at most LINE_CHARS - 1 bytes.
        std::size_t take = std::min<std::size_t>(text.size() - at, LINE_CHARS - 1);
        const std::size_t feed = text.find('\n', at);
        // The line feed is part of the piece: for "a=1\n" at offset 0, feed is 3 and take is 4. A
        // line of 300 bytes is read as pieces of 255 and 45, each parsed as a line of its own.
        if (feed != std::string::npos && feed - at + 1 < take) take = feed - at + 1;
        std::memcpy(line, text.data() + at, take);
        line[take] = '\0';
        at += take;
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char *equals = std::strchr(line, '=');
        if (!equals) continue;
        *equals = '\0';
        const s32 value = line_value(equals + 1);
        if (std::strcmp(line, "format_version") == 0) {
            // Returning here leaves g_have_file at 0, so even values already taken from lines
            // above this one stay unused.
            if (value > FORMAT_VERSION) {
                g_dbg_ver_bad = 1;
                fmt::print(stderr,
                           "vexilcast: {}: format_version {} is newer than this runtime reads; remembered game "
                           "options are not used this run\n",
                           g_path, value);
                return;
            }
            continue;
        }
        for (int i = 0; i < g_count; ++i) {
            // The match is exact, with no blanks trimmed. A name that stands twice in the file
            // keeps its last value in range, and each such line adds to matched.
            if (std::strcmp(line, g_name[i]) != 0) continue;
            if (value < g_vmin[i] || value > g_vmax[i]) {
                ++g_dbg_rejected;
                fmt::print(stderr, "vexilcast: {}: game option '{}' value {} is outside {}..{}; ignored\n", g_path,
                           g_name[i], value, g_vmin[i], g_vmax[i]);
            } else {
                g_loaded_valid[i] = 1;
                g_loaded[i] = u32(value);
                ++matched;
            }
            break;
        }
    }
    g_dbg_matched = matched;
    g_have_file = matched > 0;
}

u32 current_value(int i) {
    u32 value = psx_read_byte(g_addr[i]) & 0xFF;
    // The low byte comes first: bytes 0x34, 0x12 give 0x1234. The result is never negative, at
    // most 255 or 65535 by size.
    if (g_size[i] == 2) value |= (psx_read_byte(g_addr[i] + 1) & 0xFF) << 8;
    return value;
}

std::string json_text(const char *text) {
    std::string out;
    for (const char *c = text; *c; ++c) {
        // Unsigned, because bytes from 0x80 up would be negative in a signed char and fall into
        // the control character case below.
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20) {
            out += fmt::format("\\u{:04x}", byte);
        } else {
            out += *c;
        }
    }
    return out;
}

// Appends what fits, always NUL-terminated; counts what the whole piece needs.
void append(char *buffer, std::size_t size, std::size_t &needed, const std::string &piece) {
    // size is tested before size - 1, which would wrap at 0. With size 10, needed 6 and a piece of
    // 5, three bytes are copied, the NUL lands at index 9 and needed becomes 11, so later pieces
    // are only counted.
    if (buffer && size > 0 && needed < size - 1) {
        const std::size_t room = size - 1 - needed;
        const std::size_t take = piece.size() < room ? piece.size() : room;
        std::memcpy(buffer + needed, piece.data(), take);
        buffer[needed + take] = '\0';
    }
    needed += piece.size();
}

}  // namespace

int game_options_configure(const char *values_path, const u32 *addrs, const u8 *sizes, const char *const *names,
                           const s32 *mins, const s32 *maxs, int count) {
    // Cleared first, so a call that returns early leaves no fields to look up or save.
    g_count = 0;
    if (!values_path || count <= 0) return 0;
    if (count > GAME_OPTIONS_MAX_FIELDS) count = GAME_OPTIONS_MAX_FIELDS;
    // Whole or not at all: values kept at a shortened path would be another file's.
    if (const std::string problem = plat_path_problem(values_path); !problem.empty()) {
        fmt::print(stderr, "vexilcast: {}: game options not kept: {}\n", values_path, problem);
        g_path.clear();
        return 0;
    }
    g_path = values_path;
    psx::kept_file_claim("game option values", g_path);
    for (int i = 0; i < count; ++i) {
        g_addr[i] = addrs ? addrs[i] : 0;
        // Any size other than 2 counts as one byte.
        g_size[i] = (sizes && sizes[i] == 2) ? 2 : 1;
        copy_cut(g_name[i], NAME_CHARS, (names && names[i]) ? names[i] : "f");
        g_vmin[i] = mins ? mins[i] : INT32_MIN;
        g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
    }
    g_have_file = 0;
    g_dbg_fopen = 0;
    g_dbg_matched = 0;
    g_dbg_rejected = 0;
    g_dbg_ver_bad = 0;
    std::memset(g_loaded_valid, 0, sizeof g_loaded_valid);
    std::memset(g_loaded, 0, sizeof g_loaded);
    // Must be set before the file is read, since the name lookup there runs over g_count fields.
    g_count = count;
    read_values_file();
    return count;
}

u32 psx_game_option_store(u32 address, u32 value) {
    if (!g_have_file) return value;
    for (int i = 0; i < g_count; ++i) {
        // Addresses that differ only in bits outside PSX_PHYS_MASK count as the same place. The
        // first matching field decides, even when it has no loaded value.
        if (((g_addr[i] ^ address) & PSX_PHYS_MASK) != 0) continue;
        return g_loaded_valid[i] ? g_loaded[i] : value;
    }
    return value;
}

int game_options_save_now() {
    if (g_count <= 0) return 0;
    u32 values[GAME_OPTIONS_MAX_FIELDS];
    bool any_set = false;
    for (int i = 0; i < g_count; ++i) {
        values[i] = current_value(i);
        any_set = any_set || values[i] != 0;
    }
    // All zeros with nothing loaded is not worth a file. Once values were loaded, zeros are
    // written too, or the old ones would return on the next run. The result 0 thus means either
    // nothing to write or a failed write.
    if (!any_set && !g_have_file) return 0;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += fmt::format("format_version={}\n", FORMAT_VERSION);
    for (int i = 0; i < g_count; ++i) text += fmt::format("{}={}\n", g_name[i], values[i]);
    // Through a temporary, so an exit that dies mid-write keeps the old values.
    std::string error;
    if (psx::atomic_write_file(g_path, text, &error)) return 1;
    fmt::print(stderr, "vexilcast: {}: game options not saved: {}\n", g_path, error);
    return 0;
}

int game_options_debug_json(char *buffer, std::size_t size) {
    std::string path = g_path;
    for (char &c : path)
        if (c == '\\') c = '/';
    if (buffer && size > 0) buffer[0] = '\0';
    std::size_t needed = 0;
    append(buffer, size, needed,
           fmt::format("{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},"
                       "\"version_rejected\":{},\"format_version\":{},\"path\":\"{}\",\"fields\":[",
                       g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad,
                       FORMAT_VERSION, json_text(path.c_str())));
    // Stops adding fields once the buffer is full. With a nonzero size, a result of size or more
    // means that the text was cut.
    for (int i = 0; i < g_count && needed < size; ++i)
        append(buffer, size, needed,
               fmt::format("{}{{\"name\":\"{}\",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},"
                           "\"loaded\":{},\"valid\":{},\"cur\":{}}}",
                           i ? "," : "", json_text(g_name[i]), g_addr[i], int(g_size[i]), g_vmin[i], g_vmax[i],
                           g_loaded[i], int(g_loaded_valid[i]), current_value(i)));
    append(buffer, size, needed, "]}");
    return int(needed);
}
