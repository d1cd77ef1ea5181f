/*
 * Reads a cue sheet into a list of files and a list of tracks with their gaps and index positions
 * in sectors. The parser goes line by line: FILE adds a file, TRACK opens a track, and INDEX 01
 * completes it and ties it to the latest file. Unknown or malformed lines are mostly skipped,
 * while an out-of-range time or too many files or tracks stops the parse with an error. File names
 * are resolved against the sheet's folder, ignoring ASCII case when the exact name is absent.
 * Callers should ask usable() before relying on the result.
 */
#include "cue_sheet.h"

#include <cstdio>
#include <new>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "bounded_file.h"
#include "disc_ascii.h"
#include "plat_dir.h"

namespace VexilCastV4 {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// [begin, end) of the first whitespace-delimited word at or after `from`.
bool next_word(const std::string &text, std::size_t from, std::size_t *begin, std::size_t *end) {
    std::size_t i = from;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size()) return false;
    std::size_t j = i;
    while (j < text.size() && !is_blank(text[j])) ++j;
    *begin = i;
    *end = j;
    return true;
}

// Follows links, and treats a failed lookup as no file. Anything that exists and is not a
// directory passes.
bool entry_is_file(const std::filesystem::path &path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return false;
    return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

enum class MsfRead { not_a_time, out_of_range, ok };

// One decimal field of a time as scanf's %d takes it (blanks, a sign,
// digits); the value is held at a bound so that no digit string overflows.
bool read_msf_field(const char *&text, s64 *value) {
    while (is_blank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return false;
    s64 v = 0;
    // Digits past the bound are consumed but not added, so the value stays at or below 9999999.
    // That is still far above every limit in read_msf, so an overlong number is reported as out of
    // range.
    for (; *text >= '0' && *text <= '9'; ++text)
        if (v < 1000000) v = v * 10 + (*text - '0');
    *value = negative ? -v : v;
    return true;
}

// "m:s:f" at `text` into sectors (75 to a second); text after it is ignored.
MsfRead read_msf(const char *text, s32 *sectors) {
    s64 field[3];
    for (int i = 0; i < 3; ++i) {
        // The colon must directly follow the digits, though blanks may come after it.
        if (i > 0 && *text++ != ':') return MsfRead::not_a_time;
        if (!read_msf_field(text, &field[i])) return MsfRead::not_a_time;
    }
    const s64 m = field[0], s = field[1], f = field[2];
    // The two failures differ for the caller: text that is no time gets its line ignored, while a
    // time out of range ends the parse. "02:10:05" passes and gives 9000 + 750 + 5 = 9755.
    if (m < 0 || m > 99 || s < 0 || s > 59 || f < 0 || f > 74) return MsfRead::out_of_range;
    *sectors = s32(m * 4500 + s * 75 + f);
    return MsfRead::ok;
}

// "MODE1/2352" gives 2352. A mode without a slash, or with a size outside the three accepted,
// gives 0 for unknown.
s32 track_sector_size(const std::string &mode_upper, bool audio) {
    if (audio) return 2352;
    const std::size_t slash = mode_upper.find('/');
    if (slash == std::string::npos) return 0;
    int size = 0;
    if (std::sscanf(mode_upper.c_str() + slash + 1, "%d", &size) != 1) return 0;
    return (size == 2048 || size == 2336 || size == 2352) ? size : 0;
}

// What the parser remembers between lines. Gap and INDEX 00 values wait here until INDEX 01
// creates the track. At most one of has_current and has_recorded is set: TRACK sets the first, and
// INDEX 01 swaps them.
struct CueParserState {
    bool has_current = false;  // TRACK read, INDEX 01 not yet
    s32 current_track = 0;
    bool has_recorded = false;  // a track recorded since the last TRACK or FILE
    s32 last_recorded = 0;
    bool audio = false;
    s32 sector_size = 0;
    s32 pending_pregap = 0;
    s32 pending_index00 = 0;
    bool has_index00 = false;
};

// FILE lines: the name comes from the line as written, not the upper-cased copy.
void parse_file_line(const std::string &line, std::size_t after_keyword, const std::filesystem::path &cue_folder,
                     CueSheet &sheet) {
    std::string name;
    std::size_t type_from = 0;
    const std::size_t quote = line.find('"', after_keyword);
    if (quote != std::string::npos) {
        const std::size_t close = line.find('"', quote + 1);
        // An unclosed quote or an empty name adds no file.
        if (close == std::string::npos || close == quote + 1) return;
        name = line.substr(quote + 1, close - quote - 1);
        type_from = close + 1;
    } else {
        std::size_t b = 0, e = 0;
        if (!next_word(line, after_keyword, &b, &e)) return;
        name = line.substr(b, e - b);
        type_from = e;
    }
    CueFileRef ref;
    ref.name = name;
    ref.path = resolve_cue_relative_file(cue_folder, name);
    std::size_t b = 0, e = 0;
    if (next_word(line, type_from, &b, &e)) ref.binary = disc_ascii_upper(line.substr(b, e - b)) == "BINARY";
    // A missing file is still listed, so that usable() can refuse the sheet and callers can see
    // which name failed.
    ref.exists = entry_is_file(ref.path);
    sheet.files.push_back(std::move(ref));
}

}  // namespace

// Needs at least one file, and every file must be BINARY and present. Tracks without an INDEX 01
// do not affect the answer.
bool CueSheet::usable() const {
    if (!ok || !error.empty() || files.empty()) return false;
    for (const CueFileRef &f : files)
        if (!f.binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef &f : files)
        if (!f.binary) return true;
    return false;
}

// The file of the first data track. The fallback of 0 is also returned when there are no files, so
// check the list before indexing it.
u64 CueSheet::data_file_index() const {
    for (const CueTrack &t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

CueSheet parse_cue_sheet(const std::filesystem::path &path) {
    CueSheet sheet;
    std::string text, reason;
    const psx::FileRead read = psx::read_bounded_file(path, CUE_SHEET_MAX_BYTES, text, &reason);
    // No memory for the text is not the sheet's fault: it fails like the parse would.
    if (read == psx::FileRead::refused && reason == "cannot read it: out of memory") throw std::bad_alloc();
    // A refused read explains itself in error; other failures leave error empty, with ok still
    // false.
    if (read != psx::FileRead::ok) {
        if (read == psx::FileRead::refused) sheet.error = fmt::format("{}: {}", path.string(), reason);
        return sheet;
    }
    // From here ok means that the text was read. Later parse failures show up in error alone.
    sheet.ok = true;
    std::istringstream in(text);
    // No memory for a line fails the parse instead of ending the sheet there.
    in.exceptions(std::ios::badbit);
    const std::filesystem::path cue_folder = path.parent_path();

    CueParserState st;
    std::string line;
    u64 line_number = 0;
    std::size_t track_lines = 0;
    while (std::getline(in, line)) {
        ++line_number;
        // getline removes the line feed but leaves the carriage return of a CRLF ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Keywords are matched in this copy, and kw_end is then applied to the original line, so
        // both must have the same length.
        const std::string up = disc_ascii_upper(line);

        // Keywords are whole words at the start of a line, so a TITLE or REM
        // that mentions FILE does not end the current track.
        std::size_t kw_begin = 0, kw_end = 0;
        if (!next_word(up, 0, &kw_begin, &kw_end)) continue;
        const std::string keyword = up.substr(kw_begin, kw_end - kw_begin);

        // Files are checked before adding one. TRACK lines are counted even when malformed, so the
        // limit also bounds unindexed_tracks.
        if ((keyword == "FILE" && sheet.files.size() == CUE_MAX_TRACKS) ||
            (keyword == "TRACK" && ++track_lines > CUE_MAX_TRACKS)) {
            sheet.error =
                fmt::format("{}: line {}: more than {} {}; a disc holds at most {} tracks", path.string(), line_number,
                            CUE_MAX_TRACKS, keyword == "FILE" ? "files" : "tracks", CUE_MAX_TRACKS);
            break;
        }
        if (keyword == "FILE") {
            if (st.has_current) sheet.unindexed_tracks.push_back(st.current_track);
            parse_file_line(line, kw_end, cue_folder, sheet);
            // Nothing carries over to the next file: an open track is abandoned, and a POSTGAP
            // here has no track to attach to.
            st = CueParserState{};
            continue;
        }

        int number = 0;
        char mode[32] = {};
        // The width 31 leaves room for the terminator in mode. A TRACK line that does not scan is
        // skipped further down, and the previous track stays current.
        if (keyword == "TRACK" && std::sscanf(up.c_str(), " TRACK %d %31s", &number, mode) == 2) {
            if (st.has_current) sheet.unindexed_tracks.push_back(st.current_track);
            st.has_current = true;
            st.current_track = number;
            st.audio = std::string(mode).find("AUDIO") != std::string::npos;
            st.sector_size = track_sector_size(mode, st.audio);
            st.pending_pregap = 0;
            st.pending_index00 = 0;
            st.has_index00 = false;
            st.has_recorded = false;
            continue;
        }
        if (keyword != "PREGAP" && keyword != "POSTGAP" && keyword != "INDEX") continue;
        // %n stores the offset where the time begins, and -1 survives if the scan stops earlier.
        // For "INDEX 01 00:02:00" the offset is 9.
        int after = -1;
        if (keyword == "INDEX")
            std::sscanf(up.c_str(), " INDEX %d %n", &number, &after);
        else
            std::sscanf(up.c_str(), keyword == "PREGAP" ? " PREGAP %n" : " POSTGAP %n", &after);
        s32 time = 0;
        const MsfRead read = after < 0 ? MsfRead::not_a_time : read_msf(up.c_str() + after, &time);
        if (read == MsfRead::out_of_range) {
            sheet.error = fmt::format("{}: line {}: {} time is out of range (minutes 0-99, seconds 0-59, frames 0-74)",
                                      path.string(), line_number, keyword);
            break;
        }
        if (read != MsfRead::ok) continue;
        // Counts between TRACK and INDEX 01; afterwards no track is open and the line has no
        // effect.
        if (keyword == "PREGAP") {
            if (st.has_current && st.current_track > 0) st.pending_pregap = time;
        } else if (keyword == "POSTGAP") {
            // POSTGAP comes after INDEX 01, so it goes to the track already recorded.
            if (st.has_recorded && !sheet.tracks.empty() && sheet.tracks.back().number == st.last_recorded)
                sheet.tracks.back().postgap = time;
        } else {
            // Once INDEX 01 has closed the track, a repeated INDEX 01 and any higher index stop
            // here. So do indexes before the first file and those of tracks numbered 0 or below.
            if (!st.has_current || st.current_track <= 0 || sheet.files.empty()) continue;
            const s32 position = time;
            if (number == 0) {
                st.pending_index00 = position;
                st.has_index00 = true;
            } else if (number == 1) {
                CueTrack t;
                t.number = st.current_track;
                t.audio = st.audio;
                // The track belongs to the file most recently added.
                t.file_index = sheet.files.size() - 1;
                t.index01 = position;
                t.index00 = st.pending_index00;
                t.has_index00 = st.has_index00;
                t.pregap = st.pending_pregap;
                t.sector_size = st.sector_size;
                sheet.tracks.push_back(t);
                st.has_recorded = true;
                st.last_recorded = st.current_track;
                st.has_current = false;
            }
        }
    }
    // The last track has no later TRACK or FILE line to report it. After an error this is skipped,
    // because its INDEX 01 may lie in the part not parsed.
    if (st.has_current && sheet.error.empty()) sheet.unindexed_tracks.push_back(st.current_track);
    return sheet;
}

// Tries the name as written first, then looks for a match in the same folder ignoring ASCII case,
// so "GAME.BIN" finds "game.bin". Folder names get no such treatment. When nothing matches it
// returns the path as written, so a result does not prove that the file exists.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path &cue_folder, const std::string &name) {
    // Sheets often use backslashes, which are not separators on every platform.
    std::string normalized = name;
    for (char &c : normalized)
        if (c == '\\') c = '/';
    const std::filesystem::path as_written(normalized);
    const std::filesystem::path candidate = as_written.is_absolute() ? as_written : cue_folder / as_written;

    std::error_code ec;
    // The link itself is tested, not its target, so a dangling link is returned as written.
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) && !ec) return candidate;

    const std::filesystem::path parent = candidate.parent_path().empty() ? "." : candidate.parent_path();
    if (!std::filesystem::is_directory(parent, ec) || ec) return candidate;
    const std::string wanted = disc_ascii_upper(candidate.filename().string());
    for (const std::filesystem::path &entry : list_folder(parent))
        if (disc_ascii_upper(entry.filename().string()) == wanted)
            return candidate.parent_path().empty() ? entry.filename() : entry;
    return candidate;
}

// Running out of memory throws; other listing failures do not, so an unreadable folder can look
// empty.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path &folder) {
    std::vector<PlatDirEntry> entries;
    std::error_code error;
    if (!plat_dir_list(folder, entries, error) && plat_dir_no_memory(error)) throw std::bad_alloc();
    std::vector<std::filesystem::path> paths;
    paths.reserve(entries.size());
    for (const PlatDirEntry &entry : entries) paths.push_back(folder / entry.name);
    return paths;
}

// The extension must include its dot, as in ".cue", because path::extension() returns it that way.
bool path_has_extension_ci(const std::filesystem::path &path, const char *extension) {
    return disc_ascii_upper(path.extension().string()) == disc_ascii_upper(extension);
}

}  // namespace VexilCastV4
