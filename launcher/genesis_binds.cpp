/*
 * Holds keyboard codes and controller bindings for four players in two static tables and keeps
 * them in "[input.pN]" sections of a settings file. Every accessor checks its indexes and then
 * loads the file if another path, or none, is loaded. A load fills in defaults and lays the file's
 * entries over them. A setter changes the table and then rewrites just that player's section,
 * carrying the other lines over from the file's present text.
 */
#include "genesis_binds.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "bind_file_io.h"
#include "launcher_text_util.h"

namespace {

using launcher_util::blank;

// The index is a button or axis number depending on kind. The sign gives an axis its direction, -1
// or 1, and is 0 for buttons.
struct PadBind {
    int kind, index, sign;
};

constexpr int kGenesisPlayers = 4, kGenesisButtons = 12;
constexpr std::size_t kGenesisLongestLine = 511;

// The order is the button number used by callers and by the default tables below. Names are
// matched with exact case after "key." or "pad.".
const char *const kGenKeyName[kGenesisButtons] = {"Up", "Down",  "Left", "Right", "A", "B",
                                                  "C",  "Start", "X",    "Y",     "Z", "Mode"};
const int kGenDefaultKeyP1[kGenesisButtons] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int kGenDefaultKeyP2[kGenesisButtons] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
const PadBind kGenDefaultPad[kGenesisButtons] = {{1, 11, 0}, {1, 12, 0}, {1, 13, 0}, {1, 14, 0}, {1, 1, 0},  {1, 0, 0},
                                                 {1, 2, 0},  {1, 6, 0},  {1, 3, 0},  {1, 9, 0},  {1, 10, 0}, {1, 4, 0}};

int s_key[kGenesisPlayers][kGenesisButtons];
PadBind s_pad[kGenesisPlayers][kGenesisButtons];
bool s_genesis_loaded = false;
std::string s_genesis_path;

// Loading, comparing and rewriting all go through this, so null, "" and "settings.ini" mean one
// and the same store.
const char *genesis_path_or_default(const char *path) { return path && *path ? path : "settings.ini"; }

// Players three and four start with no keys, but each player gets the same controller defaults.
void genesis_set_player_defaults(int player) {
    for (int b = 0; b < kGenesisButtons; ++b) {
        s_key[player][b] = player == 0 ? kGenDefaultKeyP1[b] : player == 1 ? kGenDefaultKeyP2[b] : 0;
        s_pad[player][b] = kGenDefaultPad[b];
    }
}

std::string_view genesis_trim_blanks(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number of at most nine digits, or false.
using launcher_util::decimal;

// Gives -1 for an unknown name, which makes the reader skip the line.
int button_of(std::string_view name) {
    for (int b = 0; b < kGenesisButtons; ++b)
        if (name == kGenKeyName[b]) return b;
    return -1;
}

// "button:11" becomes {1, 11, 0} and "axis:2:-" becomes {2, 2, -1}. Anything unreadable becomes
// kind 0, so a bad pad value unbinds the button, whereas a bad key value leaves the key alone.
PadBind parse_pad(std::string_view value) {
    PadBind bind{0, 0, 0};
    int number = 0;
    if (value.substr(0, 7) == "button:" && decimal(value.substr(7), &number)) return {1, number, 0};
    if (value.substr(0, 5) == "axis:") {
        const std::string_view rest = value.substr(5);
        if (decimal(rest.substr(0, rest.find(':')), &number)) {
            const std::size_t last = value.rfind(':');
            // Only a "-" right after the last colon makes the direction negative; "axis:2" and
            // "axis:2:+" both give 1.
            const bool negative = last + 1 < value.size() && value[last + 1] == '-';
            return {2, number, negative ? -1 : 1};
        }
    }
    return bind;
}

void genesis_read_text(std::string_view bytes) {
    // With -1, entries are skipped; this holds before the first header and inside sections that
    // are not a player's.
    int player = -1;
    for (std::string_view line : bind_file_lines(bytes, kGenesisLongestLine)) {
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && (blank(line.back()) || line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // Without a "]" the name runs to the end of the line. "[input.p2]" yields "input.p2"
            // and so player 1, counted from 0.
            const std::string_view name = line.substr(1, close == std::string_view::npos ? close : close - 1);
            player = name.size() == 8 && name.substr(0, 7) == "input.p" && name[7] >= '1' && name[7] <= '4'
                         ? name[7] - '1'
                         : -1;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (player < 0 || equals == std::string_view::npos) continue;
        const std::string_view name = genesis_trim_blanks(line.substr(0, equals));
        const std::string_view value = genesis_trim_blanks(line.substr(equals + 1));
        // This also guards the substr(4) below, which throws if the text is shorter than four
        // characters.
        if (name.size() <= 4) continue;
        const int button = button_of(name.substr(4));
        if (button < 0) continue;
        if (name.substr(0, 4) == "key.") {
            int code = 0;
            if (decimal(value, &code) && code < 512) s_key[player][button] = code;
        } else if (name.substr(0, 4) == "pad.") {
            s_pad[player][button] = parse_pad(value);
        }
    }
}

void genesis_load(const char *path) {
    path = genesis_path_or_default(path);
    for (int p = 0; p < kGenesisPlayers; ++p) genesis_set_player_defaults(p);
    // Set before the read, so a file that can't be read counts as loaded with defaults and is not
    // tried again on each call.
    s_genesis_loaded = true;
    s_genesis_path = path;
    std::string bytes, reason;
    const int state = bind_file_read(path, &bytes, &reason);
    if (state < 0)
        fmt::print(stderr, "[rui] {}: cannot be read ({}); using the defaults and keeping the file\n", path, reason);
    if (state > 0) genesis_read_text(bytes);
}

void genesis_ensure_loaded(const char *path) {
    if (!s_genesis_loaded || s_genesis_path != genesis_path_or_default(path)) genesis_load(path);
}

// Builds the 24 lines of a player's section in the form the reader accepts, such as "key.A = 29"
// and "pad.A = button:1" for the first player's defaults.
std::vector<std::string> section_lines(int player) {
    std::vector<std::string> lines;
    for (int b = 0; b < kGenesisButtons; ++b)
        lines.push_back(fmt::format("key.{} = {}", kGenKeyName[b], s_key[player][b]));
    for (int b = 0; b < kGenesisButtons; ++b) {
        const PadBind &bind = s_pad[player][b];
        const std::string value = bind.kind == 1   ? fmt::format("button:{}", bind.index)
                                  : bind.kind == 2 ? fmt::format("axis:{}:{}", bind.index, bind.sign < 0 ? '-' : '+')
                                                   : std::string("none");
        lines.push_back(fmt::format("pad.{} = {}", kGenKeyName[b], value));
    }
    return lines;
}

std::string_view after_blanks(std::string_view line) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    return line;
}

// "name", optional blanks, "=" after leading blanks.
bool names(std::string_view line, std::string_view name) {
    line = after_blanks(line);
    if (line.substr(0, name.size()) != name) return false;
    line = after_blanks(line.substr(name.size()));
    return !line.empty() && line[0] == '=';
}

// Replaces or adds the player's 24 entries. Comments, unknown entries and other sections keep
// their place and text, apart from line endings, which become "\n".
void rewrite_section(const char *path, int player) {
    path = genesis_path_or_default(path);
    std::string bytes;
    if (!bind_file_read_for_rewrite("rui", path, &bytes)) return;
    std::vector<std::string> lines;
    for (std::string_view line : bind_file_lines(bytes, std::string_view::npos)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        lines.emplace_back(line);
    }
    const std::string header = fmt::format("[input.p{}]", player + 1);
    const std::vector<std::string> own = section_lines(player);
    // An index equal to lines.size() stands for "no such section" and is also what lets the search
    // go on.
    std::size_t begin = lines.size();
    for (std::size_t i = 0; i < lines.size() && begin == lines.size(); ++i)
        if (after_blanks(lines[i]).substr(0, header.size()) == header) begin = i;
    if (begin == lines.size()) {
        // Sets the new section off with an empty line, unless the file is empty or already ends in
        // one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        lines.insert(lines.end(), own.begin(), own.end());
    } else {
        // The section reaches up to the next line that opens with "[", or to the end of the file.
        std::size_t end = begin + 1;
        while (end < lines.size() && after_blanks(lines[end]).substr(0, 1) != "[") ++end;
        for (const std::string &entry : own) {
            // Every entry has a space after its name, so "key.Up = 82" gives "key.Up". The view
            // points into own, which the insert below does not move.
            const std::string_view name = std::string_view(entry).substr(0, entry.find(' '));
            std::size_t found = end;
            for (std::size_t i = begin + 1; i < end && found == end; ++i)
                if (names(lines[i], name)) found = i;
            if (found != end) {
                lines[found] = entry;
                continue;
            }
            // A missing entry goes after the section's last line with text, so empty lines before
            // the next header stay there. In a section without any text it lands right below the
            // header.
            std::size_t last = begin;
            for (std::size_t i = begin + 1; i < end; ++i)
                if (!after_blanks(lines[i]).empty()) last = i;
            lines.insert(lines.begin() + std::ptrdiff_t(last + 1), entry);
            // The insert pushed the section's end down by one; without this step later searches
            // would miss its last line.
            ++end;
        }
    }
    std::string out;
    for (const std::string &line : lines) out += line + "\n";
    std::string error;
    if (!psx::atomic_write_file(path, out, &error)) fmt::print(stderr, "[rui] {}: not written ({})\n", path, error);
}

bool genesis_in_range(int player, int button) {
    return player >= 0 && player < kGenesisPlayers && button >= 0 && button < kGenesisButtons;
}

}  // namespace

void rui_genesis_binds_init(const char *path) { genesis_load(path); }

// Returns 0 both for an unbound button and for indexes out of range, and the latter don't trigger
// a load.
int rui_genesis_binds_get_key(const char *path, int player, int button) {
    if (!genesis_in_range(player, button)) return 0;
    genesis_ensure_loaded(path);
    return s_key[player][button];
}

// Each out pointer may be null. Indexes out of range report kind, index and sign as 0, like an
// unbound button.
int rui_genesis_binds_get_pad(const char *path, int player, int button, int *kind_out, int *index_out,
                              int *sign_out) {
    PadBind bind{0, 0, 0};
    if (genesis_in_range(player, button)) {
        genesis_ensure_loaded(path);
        bind = s_pad[player][button];
    }
    if (kind_out) *kind_out = bind.kind;
    if (index_out) *index_out = bind.index;
    if (sign_out) *sign_out = bind.sign;
    return bind.sign;
}

// Unlike a store with one slot per key, this leaves the same code on other buttons and players
// untouched.
void rui_genesis_binds_set_key(const char *path, int player, int button, int code) {
    if (!genesis_in_range(player, button)) return;
    genesis_ensure_loaded(path);
    s_key[player][button] = code;
    rewrite_section(path, player);
}

void rui_genesis_binds_set_pad(const char *path, int player, int button, int kind, int index, int sign) {
    if (!genesis_in_range(player, button)) return;
    genesis_ensure_loaded(path);
    // Brings the sign into the form the reader produces: 0 for a button, and -1 or 1 for an axis,
    // where a sign of 0 counts as 1. Any other kind is stored as 0 and written as "none".
    s_pad[player][button] = kind == 1 || kind == 2 ? PadBind{kind, index, kind == 2 ? (sign < 0 ? -1 : 1) : 0}
                                                   : PadBind{0, index, 0};
    rewrite_section(path, player);
}

// Restores both the keys and the controller bindings of this one player, then saves them.
void rui_genesis_binds_reset(const char *path, int player) {
    if (player < 0 || player >= kGenesisPlayers) return;
    genesis_ensure_loaded(path);
    genesis_set_player_defaults(player);
    rewrite_section(path, player);
}
