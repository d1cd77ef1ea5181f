// The launcher entry: a netplay match handed over by another process, or a
// launcher window run from the host's records to the result it ends with.
#include <SDL3/SDL.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "bounded_file.h"
#include "launcher_binds.h"
#include "launcher_boot_timing.h"
#include "launcher_files.h"
#include "launcher_imgui.h"
#include "launcher_ini.h"
#include "launcher_model.h"
#include "launcher_mods.h"
#include "launcher_ng_capi.h"
#include "launcher_platform.h"
#include "launcher_text_util.h"
#include "launcher_theme.h"
#include "plat_message_box.h"
#include "plat_path.h"

namespace {

using launcher_util::lower;

// The fallback size in logical UI units, used by read_dimensions when launcher-window.ini does not
// give both dimensions.
constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 880;
// These bounds apply on reading, in launcher_window_dimension, and on writing, through
// dimension_storable, so a stored size is one the next start accepts.
constexpr int kMinDimension = 200;
constexpr int kMaxDimension = 16384;
// The cap is 4 MiB: a launch record of exactly 4194304 bytes passes and one byte more is refused.
constexpr std::size_t kMaxLaunchRecord = 4u * 1024 * 1024;
constexpr const char *kHandoffVariable = "LODREN_NETPLAY_LAUNCH";

// Cleared at the start of each run and filled when the backend ends with result 3, so
// lodren_launcher_relaunch_exe tells of the latest run alone.
char s_relaunch_exe[LODREN_LAUNCHER_PATH_BYTES];

// Case-insensitive equality, for the named values of the settings file.
bool equal(std::string_view a, std::string_view b) {
    // Besides sparing the loop, the length test keeps b[i] inside b, since the loop counts by the
    // length of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The chosen path into the host's buffer whole; one the buffer cannot hold
// is not handed over cut: the buffer stays empty and that is said.
void copy_out(char *out, std::size_t size, const char *path) {
    // With no buffer or no room even for the terminator there is nothing to write, so the call
    // ends without a message.
    if (!out || !size) return;
    if (plat_path_copy(out, size, path ? path : "")) return;
    std::fprintf(stderr, "[launcher] %s: not handed to the game: %s\n", path,
                 plat_path_problem(path, size).c_str());
}

// ---- config.ini of the consoles whose settings the launcher keeps itself

enum class Kind { integer, boolean, text, output_method, vsync, display_aspect };

// It is negative because 0 is a possible offsetof result: the flag could be the first field of the
// game information.
constexpr std::ptrdiff_t kAlways = -1;

// One key of config.ini tied to a field by byte offset, so that a single table drives both loading
// and saving. `size` matters for text rows, where it is the room including the terminator; the
// other kinds are handled as int32_t. `min` and `max` are checked again before saving, because
// value_text uses the value as an array index.
struct SettingKey {
    const char *section;
    const char *key;
    std::size_t offset;
    std::size_t size;
    std::ptrdiff_t offered;  // a flag of the game information, or kAlways
    Kind kind;
    int min, max;
};

// Both macros expand to two initialisers, offset then size, and so fill two members of SettingKey
// at once. ELEMENT does the same for one array entry: index 1 adds the size of one element to the
// offset of the array.
#define FIELD(f) offsetof(LodrenLauncherCSettings, f), sizeof(LodrenLauncherCSettings::f)
#define ELEMENT(f, i) offsetof(LodrenLauncherCSettings, f) + (i) * sizeof(LodrenLauncherCSettings::f[0]), \
                      sizeof(LodrenLauncherCSettings::f[0])
#define OFFERED(f) std::ptrdiff_t(offsetof(LodrenLauncherCGameInfo, f))

// Apart from text rows, the range covers the stored number and not its spelling in the file.
// VSync, for example, holds 1 to 3 in memory while the file has 1, 0 or adaptive. A field named
// here must be int32_t unless its row is text, as it is copied with that width.
const SettingKey kSettings[] = {
    {"Graphics", "WindowScale", FIELD(window_scale), kAlways, Kind::integer, 1, 8},
    {"Graphics", "Fullscreen", FIELD(fullscreen), kAlways, Kind::integer, 0, 2},
    {"Graphics", "IgnoreAspectRatio", FIELD(ignore_aspect_ratio), kAlways, Kind::boolean, 0, 1},
    {"Graphics", "LinearFiltering", FIELD(linear_filtering), kAlways, Kind::boolean, 0, 1},
    {"Graphics", "OutputMethod", FIELD(output_method), kAlways, Kind::output_method, 0, 2},
    {"Graphics", "Shader", FIELD(shader_path), OFFERED(shader_offered), Kind::text, 0, 0},
    {"Graphics", "DisplayAspect", FIELD(display_aspect), OFFERED(display_aspect_offered), Kind::display_aspect, 0, 2},
    {"Graphics", "FrameBlend", FIELD(frame_blend), OFFERED(frame_blend_offered), Kind::boolean, 0, 1},
    {"Graphics", "VSync", FIELD(vsync), OFFERED(vsync_offered), Kind::vsync, 1, 3},
    {"Graphics", "Renderer", FIELD(renderer_id), OFFERED(renderer_offered), Kind::text, 0, 0},
    {"Sound", "EnableAudio", FIELD(audio_enabled), kAlways, Kind::boolean, 0, 1},
    {"Sound", "AudioFreq", FIELD(audio_rate), kAlways, Kind::integer, 8000, 96000},
    {"Sound", "Volume", FIELD(volume), kAlways, Kind::integer, 0, 100},
    {"Sound", "Msu1Enabled", FIELD(msu1_enabled), OFFERED(msu1_offered), Kind::boolean, 0, 1},
    {"Sound", "Msu1Dir", FIELD(msu1_dir), OFFERED(msu1_offered), Kind::text, 0, 0},
    {"General", "SkipLauncher", FIELD(skip_launcher), kAlways, Kind::boolean, 0, 1},
    {"General", "RunAhead", FIELD(run_ahead), OFFERED(run_ahead_offered), Kind::integer, 0, 4},
    {"Rewind", "Enabled", FIELD(rewind_enabled), OFFERED(rewind_offered), Kind::boolean, 0, 1},
    {"Rewind", "Depth", FIELD(rewind_depth), OFFERED(rewind_offered), Kind::integer, 1, 600},
    {"Rewind", "Interval", FIELD(rewind_interval), OFFERED(rewind_offered), Kind::integer, 1, 60},
    {"Controller", "SourceP1", ELEMENT(input_source, 0), kAlways, Kind::integer, 0, 2},
    {"Controller", "SourceP2", ELEMENT(input_source, 1), kAlways, Kind::integer, 0, 2},
    {"GamepadMap", "Deadzone", ELEMENT(deadzone_pct, 0), kAlways, Kind::integer, 0, 100},
    {"GamepadMap", "DeadzoneP2", ELEMENT(deadzone_pct, 1), kAlways, Kind::integer, 0, 100},
    {"Controller", "GuidP1", ELEMENT(pad_device, 0), kAlways, Kind::text, 0, 0},
    {"Controller", "GuidP2", ELEMENT(pad_device, 1), kAlways, Kind::text, 0, 0},
};
// Adding or removing a row breaks the build until this count is changed with it.
static_assert(std::size(kSettings) == 26);

#undef FIELD
#undef ELEMENT
#undef OFFERED

// Indexed by the stored value, so the order is part of the format: 2 is written as OpenGL. The
// length must agree with the 0..2 range in kSettings and with the loop in parse_value.
const char *const kOutputMethods[] = {"SDL", "SDL-Software", "OpenGL"};
const char *const kDisplayAspects[] = {"4:3", "8:7", "1:1"};

// Decides whether a row takes part at all. Loading and saving both ask, so a key the game does not
// offer is neither taken from config.ini nor written to it. `info` must not be null for a row with
// a flag; the callers have passed launcher_settings_supported by then.
bool offered(const SettingKey &row, const LodrenLauncherCGameInfo *info) {
    if (row.offered == kAlways) return true;
    int32_t flag = 0;
    std::memcpy(&flag, reinterpret_cast<const char *>(info) + row.offered, sizeof flag);
    return flag != 0;
}

// The settings are addressed as raw bytes plus the offset of the row, so the result is meaningful
// for int32_t rows alone.
int32_t *int_at(LodrenLauncherCSettings *settings, const SettingKey &row) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(settings) + row.offset);
}

const char *bytes_at(const LodrenLauncherCSettings *settings, const SettingKey &row) {
    return reinterpret_cast<const char *>(settings) + row.offset;
}

int32_t int_of(const LodrenLauncherCSettings *settings, const SettingKey &row) {
    int32_t value = 0;
    std::memcpy(&value, bytes_at(settings, row), sizeof value);
    return value;
}

std::string_view trim(std::string_view text) {
    const char *blanks = " \t\r\n";
    const std::size_t begin = text.find_first_not_of(blanks);
    // An all-blank text has no first character to keep; without this return the npos would be
    // passed to substr as a start and throw.
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// A whole decimal number within min..max.
bool whole_number(std::string_view text, int min, int max, int32_t *out) {
    // strtol needs a terminator, which a view into the middle of a line does not have, hence the
    // copy.
    const std::string copy(text);
    if (copy.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(copy.c_str(), &end, 10);
    // Four things refuse the text: a number too big for long, no digits, trailing characters as in
    // 48000x, and a value outside the range. `*out` is then left as it was.
    if (errno == ERANGE || end == copy.c_str() || *end != '\0' || value < min || value > max) return false;
    *out = int32_t(value);
    return true;
}

// Turns the spelling in the file into the stored number, giving false with `*out` untouched for a
// spelling it does not know. The comma in the returns assigns first and then yields true.
bool parse_value(const SettingKey &row, std::string_view value, int32_t *out) {
    switch (row.kind) {
    case Kind::integer: return whole_number(value, row.min, row.max, out);
    case Kind::boolean:
        if (equal(value, "true")) return *out = 1, true;
        if (equal(value, "false")) return *out = 0, true;
        return whole_number(value, 0, 1, out);
    case Kind::output_method:
        for (int i = 0; i < 3; ++i)
            if (equal(value, kOutputMethods[i])) return *out = i, true;
        return false;
    // Off is stored as 2 and not 0, so VSync = 0 in the file loads as 2 and value_text turns 2
    // back into 0. A stored 0 lies outside the row's 1..3 and is not saved.
    case Kind::vsync:
        if (equal(value, "adaptive")) return *out = 3, true;
        if (value == "0" || equal(value, "false")) return *out = 2, true;
        if (value == "1" || equal(value, "true")) return *out = 1, true;
        return false;
    // Each mode answers to a ratio, a name or a digit: 8:7, SquarePixels and 1 all load as 1.
    // Saving writes the ratio.
    case Kind::display_aspect: {
        const char *const names[3][3] = {{"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
        for (int i = 0; i < 3; ++i)
            for (const char *name : names[i])
                if (equal(value, name)) return *out = i, true;
        return false;
    }
    // Text is copied by apply_line before this function is reached, as it has no int32_t to go to.
    case Kind::text: return false;
    }
    return false;
}

// Applies one key=value line to the matching row. Section and key are compared without regard to
// case, and a line that matches no row changes nothing. A value that fails to parse or does not
// fit leaves the field at what the caller had in it.
void apply_line(LodrenLauncherCSettings *settings, const LodrenLauncherCGameInfo *info, std::string_view section,
                std::string_view line) {
    // The split is at the first equals sign, so a text value may contain further ones.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    for (const SettingKey &row : kSettings) {
        if (!equal(section, row.section) || !equal(key, row.key)) continue;
        if (!offered(row, info)) return;
        if (row.kind == Kind::text) {
            // Strictly less leaves room for the terminator. A longer value is dropped whole, since
            // a cut path would name something else.
            if (value.size() < row.size) {
                char *field = reinterpret_cast<char *>(settings) + row.offset;
                if (!value.empty()) std::memcpy(field, value.data(), value.size());
                field[value.size()] = '\0';
            }
            return;
        }
        // Trailing remarks are removed here for the non-text kinds: "3 # triple" becomes 3. Text
        // has returned above with its # and ; intact, because a path may contain them.
        value = trim(value.substr(0, value.find_first_of("#;")));
        int32_t parsed = 0;
        if (parse_value(row, value, &parsed)) std::memcpy(int_at(settings, row), &parsed, sizeof parsed);
        return;
    }
}

// Loading and saving go through this one fallback, so they agree on the file even when the host
// names none; it is then config.ini in the current directory. `info` must not be null.
const char *config_path_of(const LodrenLauncherCGameInfo *info) {
    return info->config_path && *info->config_path ? info->config_path : "config.ini";
}

// One line of at most `limit` characters; false at the end of the file.
// `too_long` is set for a longer line, which is read to its end and dropped.
bool read_line(std::FILE *file, std::string *line, std::size_t limit, bool *too_long) {
    line->clear();
    *too_long = false;
    // The first character is read apart from the loop to tell an empty line, which returns true
    // with no text, from the end of the file. A last line without a newline is still returned.
    int c = std::fgetc(file);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (line->size() < limit)
            line->push_back(char(c));
        else
            *too_long = true;
    }
    return true;
}

// The inverse of parse_value for saving. The value must already be within the row's range, since
// two of the kinds index an array with it.
std::string value_text(const SettingKey &row, int32_t value) {
    switch (row.kind) {
    case Kind::output_method: return kOutputMethods[value];
    case Kind::display_aspect: return kDisplayAspects[value];
    case Kind::vsync: return value == 1 ? "1" : value == 2 ? "0" : "adaptive";
    default: return std::to_string(value);
    }
}

// ---- launcher-window.ini

// The dimensions file beside config.ini; empty when there is none.
std::string dimensions_path(const LodrenLauncherCGameInfo *info) {
    if (!info || !info->config_path || !*info->config_path) return {};
    const std::string_view config = info->config_path;
    const std::size_t slash = config.find_last_of("/\\");
    // The slash stays in the folder, so saves/config.ini gives saves/launcher-window.ini. A path
    // without a slash gives an empty folder and thus a file in the current directory.
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : config.substr(0, slash + 1);
    std::string path = std::string(folder) + "launcher-window.ini";
    if (const std::string problem = plat_path_problem(path); !problem.empty()) {
        std::fprintf(stderr, "[launcher] %s: not used: %s\n", path.c_str(), problem.c_str());
        return {};
    }
    return path;
}

// Gives a usable size in every case: an empty path, a missing file or a bad value ends in the
// default pair.
void read_dimensions(const std::string &path, int *width, int *height) {
    *width = *height = 0;
    if (!path.empty()) {
        if (std::FILE *file = psx::open_bounded_file(path.c_str(), SIZE_MAX)) {
            std::string line;
            bool too_long = false;
            while (read_line(file, &line, 256, &too_long)) {
                // The offsets 14 and 15 are the lengths of the two prefixes including the equals
                // sign. If a key is repeated the last line counts, even when its value is bad and
                // yields 0.
                if (line.rfind("logical_width=", 0) == 0) *width = launcher_window_dimension(line.c_str() + 14);
                if (line.rfind("logical_height=", 0) == 0) *height = launcher_window_dimension(line.c_str() + 15);
            }
            std::fclose(file);
        }
    }
    // The two are replaced together. A file with a width of 1600 and no height opens at 1100 by
    // 880, not at a mix of 1600 and 880.
    if (*width == 0 || *height == 0) {
        *width = kDefaultWidth;
        *height = kDefaultHeight;
    }
}

bool dimension_storable(int value) { return value >= kMinDimension && value <= kMaxDimension; }

// A problem the user must act on as the window closes: standard error, and a
// box over the window unless nobody could answer one (a hidden window, a
// driver without a display).
void closing_warning(const LauncherPlatform &platform, const char *title, const std::string &text) {
    const bool shown = platform.window && !(SDL_GetWindowFlags(platform.window) & SDL_WINDOW_HIDDEN);
    plat_message_box({title, text.c_str(), "[launcher] ", platform.window, shown});
}

void write_dimensions(const LauncherPlatform &platform, const std::string &path, int width, int height) {
    char text[128];
    std::snprintf(text, sizeof text, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                  width, height);
    std::string held;
    // An unchanged size is not written again. The read is limited to the size of the buffer, which
    // is enough because a longer file cannot equal the text.
    if (psx::read_bounded_file(path, sizeof text, held) == psx::FileRead::ok && held == text) return;
    std::string error;
    if (!psx::atomic_write_file(path, text, &error))
        closing_warning(platform, "Window Size Not Saved", path + ": " + error);
}

// ---- netplay hand-off

enum class Read { ok, unreadable, bad_size };

// Reads the record whole and tells an unreadable file from an empty or oversized one, because the
// message to the other process differs. `text` is expected to start empty, as chunks are appended
// to it.
Read read_launch_record(const char *path, std::string *text) {
    std::FILE *file = psx::open_bounded_file(path, SIZE_MAX);
    if (!file) return Read::unreadable;
    char chunk[65536];
    std::size_t got = 0;
    // One byte past the limit is enough to know the record is too large.
    while (text->size() <= kMaxLaunchRecord && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text->append(chunk, got);
    // fread returns 0 both at the end and on an error, so the stream is asked before it is closed;
    // otherwise half a record could pass as a whole one.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return Read::unreadable;
    return text->empty() || text->size() > kMaxLaunchRecord ? Read::bad_size : Read::ok;
}

// Prepares a message for use inside a JSON string. Quotes and backslashes gain a backslash, and
// control characters such as a newline become a space.
std::string json_escaped(const char *text) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        // Through unsigned char, bytes of 128 and above pass unchanged. As a signed char they
        // would be negative, fall below 32 and turn UTF-8 text into spaces.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32) {
            out += ' ';
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += char(c);
        }
    }
    return out;
}

// Leaves the outcome beside the record, where the process that handed the match over can read it:
// match.json is answered in match.json.status. A failure to write goes to standard error and does
// not change the result of the hand-off.
void write_status(const char *record_path, const std::string &json) {
    if (!*record_path) return;
    const std::string path = std::string(record_path) + ".status";
    std::string error = plat_path_problem(path);
    if (error.empty() && psx::atomic_write_file(path, json, &error)) return;
    std::fprintf(stderr, "netplay handoff: %s: cannot write the status: %s\n", path.c_str(), error.c_str());
}

// Reports to standard error and to the status file, then returns 1, the same result the window
// path gives when no game is to start. That lets each failing step end with a single return.
int32_t handoff_failed(const char *record_path, const char *why) {
    std::fprintf(stderr, "netplay handoff: %s\n", why);
    write_status(record_path, "{\"ok\":false,\"why\":\"" + json_escaped(why) + "\"}\n");
    return 1;
}

// Settles a match without opening a window: read the record, let the game parse it, take the
// launch, commit the mods, then publish. The host's settings and path buffer are written after all
// of these have succeeded, so a failure leaves both as they were.
int32_t netplay_handoff(const char *value, LodrenLauncherCSettings *settings, const LodrenLauncherCGameInfo *info,
                        const char *disc_path, char *out_path, std::size_t out_size) {
    // `value` points into the environment, and the unsetenv below may invalidate it, so the path
    // is copied first.
    const std::string record_text = value ? value : "";
    const char *record_path = record_text.c_str();
    // A process started later must not settle the same match again.
    ::unsetenv(kHandoffVariable);
    // SDL 3 keeps an environment of its own, so removing the variable from the C environment alone
    // would leave it visible there.
    SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), kHandoffVariable);
    char error[512] = {};

    const LodrenLauncherCNetplayCallbacks *netplay = info ? info->netplay_callbacks : nullptr;
    if (!netplay || !netplay->parse_launch_record || !netplay->take_launch)
        return handoff_failed(
            record_path, "this build of the game cannot start a match it did not negotiate itself; update the game");

    std::string record;
    const Read read = read_launch_record(record_path, &record);
    if (read != Read::ok) {
        const std::string why = std::string(read == Read::unreadable ? "cannot read the launch record "
                                                                      : "the launch record ") +
                                record_text + (read == Read::unreadable ? "" : " is empty or too large");
        return handoff_failed(record_path, why.c_str());
    }
    if (netplay->parse_launch_record(netplay->user, record.c_str(), error, sizeof error) != 0) {
        // The buffer was filled by a callback, so the terminator is forced before the text is read
        // as a string.
        error[sizeof error - 1] = '\0';
        return handoff_failed(record_path, error[0] ? error : "the game refused the launch record");
    }

    LodrenLauncherCNetplayLaunch launch{};
    // Both are required: the callback must report success and the launch it filled in must be
    // marked active. The reason is appended when the game offers last_error and it has something
    // to say.
    if (!netplay->take_launch(netplay->user, &launch) || !launch.active) {
        const char *last = netplay->last_error ? netplay->last_error(netplay->user) : nullptr;
        const bool known = last && *last;
        std::snprintf(error, sizeof error, "the game could not settle the match%s%s", known ? ": " : "",
                      known ? last : "");
        return handoff_failed(record_path, error);
    }
    const char *disc = disc_path ? disc_path : "";
    if (launcher_mods_commit_netplay(info->mod_provider, disc) == 0)
        return handoff_failed(record_path, "the game's mods could not be cleared for the match");

    // The game is told only now, after the mods are settled, since every earlier step can still
    // refuse the match.
    if (netplay->launch_taken) netplay->launch_taken(netplay->user);
    if (settings) settings->netplay_launch = launch;
    copy_out(out_path, out_size, disc);
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, launch.session_id, launch.slot);
    write_status(record_path, "{\"ok\":true}\n");
    return 0;
}

}  // namespace

extern "C" {

// Accepts blanks after the number, so a line read with its line end still counts: "880 " gives 880
// while "880px", "199" and an out-of-range number give 0. Zero can serve as the failure value
// because it lies below the minimum.
int launcher_window_dimension(const char *text) {
    if (!text) return 0;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < kMinDimension || value > kMaxDimension) return 0;
    for (; *end; ++end)
        if (*end != '\t' && *end != '\n' && *end != '\r' && *end != ' ') return 0;
    return int(value);
}

// Also the null check for loading and saving: both return when this gives 0, so the code behind
// them may use `info` freely.
int launcher_settings_supported(const LodrenLauncherCGameInfo *info) {
    return info && info->system_name && equal(info->system_name, "SUPER NINTENDO") ? 1 : 0;
}

void launcher_settings_load(LodrenLauncherCSettings *settings, const LodrenLauncherCGameInfo *info) {
    if (!settings || !launcher_settings_supported(info)) return;
    std::FILE *file = psx::open_bounded_file(config_path_of(info), SIZE_MAX);
    if (!file) return;
    std::string section;
    std::string raw;
    bool too_long = false;
    while (read_line(file, &raw, 2047, &too_long)) {
        // An overlong line is skipped entirely, as its kept part could be a value cut short.
        if (too_long) continue;
        const std::string_view line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // Without a closing bracket the rest of the line is the name. For [Sound] the bracket
            // is at 6, so 5 characters from position 1 are taken.
            section = std::string(trim(line.substr(1, close == std::string_view::npos ? close : close - 1)));
            if (section.size() > 63) section.resize(63);
            continue;
        }
        apply_line(settings, info, section, line);
    }
    std::fclose(file);
}

// Compares field by field with the baseline, so a value the user did not touch is not written and
// the file keeps its own spelling of it.
void launcher_settings_save(const LodrenLauncherCSettings *current, const LodrenLauncherCSettings *baseline,
                            const LodrenLauncherCGameInfo *info) {
    if (!current || !baseline || !launcher_settings_supported(info)) return;
    const char *path = config_path_of(info);
    for (const SettingKey &row : kSettings) {
        if (!offered(row, info)) continue;
        if (row.kind == Kind::text) {
            const char *now = bytes_at(current, row);
            const char *before = bytes_at(baseline, row);
            // strcmp below needs a terminator within the field, so a text that fills its field
            // without one is passed over.
            if (!std::memchr(now, 0, row.size) || !std::memchr(before, 0, row.size)) continue;
            // A line break inside a value would split it into two lines of the file, the second
            // being read as a key or section of its own.
            if (std::strcmp(now, before) == 0 || std::strpbrk(now, "\r\n")) continue;
            launcher_ini_kv_write(path, row.section, row.key, now);
            continue;
        }
        const int32_t now = int_of(current, row);
        if (now == int_of(baseline, row) || now < row.min || now > row.max) continue;
        launcher_ini_kv_write(path, row.section, row.key, value_text(row, now).c_str());
    }
    // EnableGamepad1 and EnableGamepad2 follow from the input source and are not in the table.
    // Source 2 writes true, 0 and 1 write false, and nothing is written when the source did not
    // change.
    for (int player = 0; player < 2; ++player) {
        if (current->input_source[player] == baseline->input_source[player]) continue;
        const char *key = player == 0 ? "EnableGamepad1" : "EnableGamepad2";
        launcher_ini_kv_write(path, "GamepadMap", key, current->input_source[player] == 2 ? "true" : "false");
    }
}

// The flag is inverted on the way: preserving SDL means the platform layer must not quit it.
void lodren_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

int lodren_launcher_relaunch_exe(char *buf, std::size_t size) {
    if (!buf || size == 0 || !s_relaunch_exe[0]) return 0;
    // Whole or not at all: a cut path would start another program.
    return plat_path_copy(buf, size, s_relaunch_exe) ? 1 : 0;
}

// Returns 0 to start the game, 1 when nothing is to start, 2 when no window was run, 3 to run
// another executable and 4 for a disc with locked mods. A hand-off returns 0 or 1. The path buffer
// is filled for 0 and 3 of the window path and for a successful hand-off.
int32_t lodren_launcher_run_window(const char *title, LodrenLauncherCSettings *settings,
                                   const LodrenLauncherCGameInfo *info, const char *, const char *disc_path,
                                   char *out_path, std::size_t out_size) {
    s_relaunch_exe[0] = '\0';
    if (launcher_file_picker_selftest()) return 2;
    const char *handoff = std::getenv(kHandoffVariable);
    // Taken before any window exists, so a match handed over starts without showing the launcher.
    if (handoff && *handoff) return netplay_handoff(handoff, settings, info, disc_path, out_path, out_size);
    launcher_boot_timing_mark("rui:run_window:enter");

    const std::string dimensions = dimensions_path(info);
    int width = 0, height = 0;
    read_dimensions(dimensions, &width, &height);
    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) return 2;
    launcher_platform_keep_minimum_size(&platform);

    auto model = std::make_unique<LauncherModel>();
    if (info) {
        if (info->icon_path && *info->icon_path) launcher_platform_set_icon(&platform, info->icon_path);
        // With in_game set, config.ini is not read and the values the caller passed in stand.
        if (!info->in_game) launcher_settings_load(settings, info);
        launcher_model_init(model.get(), settings, info, disc_path);
        model->snes_layout = info->system_name && equal(info->system_name, "SUPER NINTENDO") ? 1 : 0;
        launcher_binds_load(model.get(), info->config_path, info->keybinds_path);
    } else {
        launcher_model_init(model.get(), settings, nullptr, disc_path);
        model->snes_layout = 0;
        launcher_binds_load(model.get(), nullptr, nullptr);
    }
    // Taken after the file and the bindings are loaded, so that saving sees only what changed
    // while the window ran.
    const LodrenLauncherCSettings baseline = model->settings;
    launcher_boot_timing_mark("rui:model+binds_ready");

    const LauncherTheme theme = launcher_theme_by_name(info ? info->system_key : nullptr);
    const int result = launcher_backend_run(&platform, model.get(), &theme);

    // The size is kept however the window ended, including the return of 4 below. It has to happen
    // before the platform closes, because a warning uses the window as its parent.
    if (!dimensions.empty() && dimension_storable(platform.logical_width) && dimension_storable(platform.logical_height))
        write_dimensions(platform, dimensions, platform.logical_width, platform.logical_height);
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("rui:platform_closed");

    // A regional disc: another executable runs it, nothing is committed here.
    if (model->mods_locked) return 4;

    launcher_model_commit(model.get(), settings);
    launcher_settings_save(&model->settings, &baseline, info);

    if (result == 1 || result == 3) {
        const char *chosen = launcher_model_effective_rom_path(model.get());
        // The model's choice comes first, then the disc the host passed in, then an empty path.
        copy_out(out_path, out_size, *chosen ? chosen : disc_path ? disc_path : "");
        if (result == 1) return 0;
        plat_path_copy(s_relaunch_exe, model->built_output_path);
        return 3;
    }
    // The window ended without a launch, so a match negotiated meanwhile is cleared and the host
    // does not start it.
    if (settings) settings->netplay_launch = LodrenLauncherCNetplayLaunch{};
    return 1;
}

}  // extern "C"
