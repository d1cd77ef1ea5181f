// Memory-card slots, the multitap and the players it shows, accessory paks
// and game passwords.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "atomic_file.h"
#include "bounded_file.h"
#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_text_util.h"
#include "memcard_format.h"
#include "plat_path.h"

namespace {

using launcher_util::clamp;
using launcher_util::copy_cut;
using launcher_util::empty;
using launcher_util::is_psx;
using launcher_util::read_whole_file;

// Keeps the model's memory cards, multitap, accessory paks and game password in step with the
// files behind them. Setting a card or pak path stores it and then runs the host's inspection
// callback, whose result is cached in per-slot or per-port arrays that the query functions read.
// The number of players shown depends on the console and the multitap, and it in turn limits the
// pak ports. A password is written to its file and then reloaded from it, so the displayed text
// reflects what the file holds. A save-file record takes precedence over a plain text file.
bool bad_slot(int slot) { return slot < 0 || slot > 1; }
// This guards the four-entry pak arrays, not the ports on show. The ROM and save setters use the
// tighter limit from launcher_model_pak_ports.
bool bad_port(int port) { return port < 0 || port > 3; }

// The players the console shows: on the PlayStation the two native ports
// unless the multitap is on.
int shown_players(const LauncherModel *m) {
    // The count is held to 1..8, so 0 becomes 1 and 12 becomes 8. A four-player PlayStation game
    // gives 2 with the multitap off and 4 with it on.
    const int count = clamp(m->player_count, 1, 8);
    if (is_psx(m) && m->player_count > 2 && !m->settings.multitap) return 2;
    return count;
}

// The game password record in the save file: marker, version, twelve digits
// 1..8 and a check byte over the digits.
constexpr int kPasswordRecordBytes = 22;
// Seven letters and the terminating zero fill all eight bytes, and the zero is written and
// compared too. The version follows at byte 8, the digits at 9 to 20 and the check at 21, which
// makes 22 bytes.
constexpr char kPasswordMarker[8] = "LDRPASS";
constexpr uint8_t kPasswordVersion = 1;

// Works modulo 256 and depends on digit order: a first digit of 1 takes 0x5D to 0x43 and then to
// 0x42. Because 31 is odd, changing any single digit always changes the result. A different seed
// or multiplier would make records already saved unreadable.
uint8_t password_check(const uint8_t *digits) {
    uint8_t h = 0x5D;
    for (int i = 0; i < 12; ++i) h = uint8_t((h * 31) ^ digits[i]);
    return h;
}

// Blanks, line ends and dashes are skipped wherever they stand, so "1234-5678 1234" is accepted. A
// thirteenth digit, a 0 or a 9 fails. On failure the output may be partly filled, so callers must
// use it only after true.
bool parse_password_digits(const char *text, uint8_t *digits) {
    int count = 0;
    for (const char *p = text ? text : ""; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
        if (c < '1' || c > '8' || count == 12) return false;
        digits[count++] = uint8_t(c - '0');
    }
    return count == 12;
}

// Every early return leaves password_text alone. The caller has already emptied it, so a missing,
// short or damaged record shows as no password.
void reload_from_save(LauncherModel *m) {
    std::FILE *file = psx::open_bounded_file(m->password_save_path, SIZE_MAX);
    if (!file) return;
    uint8_t record[kPasswordRecordBytes];
    // An offset of zero or less means the start of the file, which matches how
    // write_password_record treats a negative one.
    const bool placed = m->password_save_offset <= 0 || std::fseek(file, m->password_save_offset, SEEK_SET) == 0;
    const bool read = placed && std::fread(record, 1, sizeof record, file) == sizeof record;
    std::fclose(file);
    if (!read || std::memcmp(record, kPasswordMarker, 8) != 0 || record[8] != kPasswordVersion) return;
    const uint8_t *d = record + 9;
    // The range check comes before printing so that each value takes exactly one character, giving
    // text such as "1234-5678-1234".
    for (int i = 0; i < 12; ++i)
        if (d[i] < 1 || d[i] > 8) return;
    if (record[21] != password_check(d)) return;
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4],
                  d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

// Only the first line counts, up to 127 characters, and its line ending is removed whether it is
// LF or CRLF. Unlike the save record, the text is not checked for digits.
void reload_from_text(LauncherModel *m) {
    std::FILE *file = psx::open_bounded_file(m->password_text_path, SIZE_MAX);
    if (!file) return;
    char line[128] = "";
    if (!std::fgets(line, sizeof line, file)) line[0] = '\0';
    std::fclose(file);
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    copy_cut(m->password_text, line);
}

// The save is replaced whole through a temporary, so a cut write never
// leaves a half-changed save behind.
void write_password_record(LauncherModel *m, const uint8_t *digits) {
    std::string bytes;
    std::unique_ptr<uint8_t[]> old;
    std::size_t old_size = 0;
    struct stat info {};
    // A missing save is built from zeros, but one that exists and cannot be read stops the write.
    // Otherwise the rest of the player's save would be replaced by zeros.
    if (::stat(m->password_save_path, &info) == 0) {
        if (!read_whole_file(m->password_save_path, &old, &old_size)) {
            std::fprintf(stderr, "[launcher] %s: cannot read the save file; the password was not written\n",
                         m->password_save_path ? m->password_save_path : "");
            return;
        }
        bytes.assign(reinterpret_cast<const char *>(old.get()), old_size);
    }
    const std::size_t offset = m->password_save_offset < 0 ? 0 : std::size_t(m->password_save_offset);
    // The file is grown to the expected size, or 2048 bytes when none is given, and further if the
    // record needs it. With offset 2040 and no size, the end is 2062, so the file becomes 2062
    // bytes. A longer save is never shortened.
    const std::size_t least = m->password_save_size <= 0 ? 2048 : std::size_t(m->password_save_size);
    const std::size_t end = offset + kPasswordRecordBytes;
    if (bytes.size() < least) bytes.resize(least, '\0');
    if (bytes.size() < end) bytes.resize(end, '\0');
    char record[kPasswordRecordBytes];
    std::memcpy(record, kPasswordMarker, 8);
    record[8] = char(kPasswordVersion);
    for (int i = 0; i < 12; ++i) record[9 + i] = char(digits[i]);
    record[21] = char(password_check(digits));
    // Exactly as many bytes go in as come out, so everything after the record keeps its position.
    bytes.replace(offset, kPasswordRecordBytes, record, kPasswordRecordBytes);
    std::string error;
    if (!psx::atomic_write_file(m->password_save_path, bytes, &error))
        std::fprintf(stderr, "[launcher] %s: cannot write the password: %s\n", m->password_save_path, error.c_str());
}

}  // namespace

// Memory cards.

void launcher_model_inspect_memcard(LauncherModel *m, int slot) {
    if (!m || bad_slot(slot) || !m->memcard_inspect || !m->settings.memcard_path[slot][0]) return;
    LodrenLauncherCMemcard card{};
    if (!m->memcard_inspect(m->settings.memcard_path[slot], &card)) {
        // The old block mask may remain, but it is not read while the inspected flag is 0.
        m->memcard_inspected[slot] = m->memcard_formatted[slot] = 0;
        return;
    }
    uint16_t mask = 0;
    // Bit n stands for block n, so blocks 0 and 3 in use give a mask of 9. Fifteen blocks fill the
    // low 15 bits.
    for (int block = 0; block < 15; ++block)
        if (card.block_used[block]) mask = uint16_t(mask | 1u << block);
    m->memcard_blocks_used[slot] = mask;
    m->memcard_inspected[slot] = 1;
    m->memcard_formatted[slot] = card.formatted ? 1 : 0;
}

void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path) {
    if (!m || bad_slot(slot) || !launcher_path_accept(m, path)) return;
    plat_path_copy(m->settings.memcard_path[slot], path);
    // These flags describe the previous card. They are cleared first because the inspection
    // returns early when there is no callback or no path.
    m->memcard_created[slot] = m->memcard_inspected[slot] = m->memcard_formatted[slot] = 0;
    launcher_model_inspect_memcard(m, slot);
}

bool launcher_model_new_memcard(LauncherModel *m, int slot, const char *path) {
    if (!m || bad_slot(slot) || empty(path)) return false;
    // Nothing is made at a path the slot could not hold whole.
    if (!launcher_path_accept(m, path)) return false;
    // Formatting comes before the slot is changed, so a failure leaves the earlier card selected.
    if (lodrenui_memcard_format_file(path) != 0) return false;
    launcher_model_set_memcard_path(m, slot, path);
    // Must follow launcher_model_set_memcard_path, which clears this flag.
    m->memcard_created[slot] = 1;
    return true;
}

void launcher_model_toggle_memcard(LauncherModel *m, int slot) {
    if (!m || bad_slot(slot)) return;
    m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] ? 0 : 1;
}

uint16_t launcher_model_memcard_blocks_used(LauncherModel *m, int slot) {
    if (!m || bad_slot(slot)) return 0;
    if (m->memcard_inspected[slot]) return m->memcard_blocks_used[slot];
    // A newly made card, or one the inspection callback could not read, counts as empty. The
    // console's own probe is asked only when there is no such callback.
    if (m->memcard_created[slot] || m->memcard_inspect) return 0;
    if (m->system && m->system->memcard_probe) {
        const int mask = m->system->memcard_probe(m, slot, slot);
        // A negative answer means the probe cannot tell. Otherwise only the 15 block bits are
        // kept.
        if (mask >= 0) return uint16_t(mask & 0x7FFF);
    }
    // Nothing can tell what the card holds: no block is shown as used.
    return 0;
}

// Multitap and players.

bool launcher_model_multitap_available(const LauncherModel *m) { return m && m->player_count > 2 && is_psx(m); }

bool launcher_model_multitap_enabled(const LauncherModel *m) {
    return launcher_model_multitap_available(m) && m->settings.multitap;
}

void launcher_model_toggle_multitap(LauncherModel *m) {
    if (!launcher_model_multitap_available(m)) return;
    m->settings.multitap = m->settings.multitap ? 0 : 1;
    // The selected player is counted from zero and must stay among those shown: turning the
    // multitap off with player index 3 selected moves the selection to 1.
    const int usable = m->settings.multitap ? clamp(m->player_count, 1, 8) : 2;
    if (m->config_player >= usable) m->config_player = usable - 1;
}

bool launcher_model_multitap_analog_available(const LauncherModel *m) {
    return m && m->player_count > 2 && is_psx(m) && !(!m->pad_mode_offered && m->default_pad_mode == 2);
}

bool launcher_model_multitap_analog_enabled(const LauncherModel *m) {
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel *m) {
    if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int launcher_model_visible_player_count(const LauncherModel *m) { return m ? shown_players(m) : 1; }

// The host's answer is used when it is above 1, with a ceiling of 8. Otherwise the game's player
// count decides, and a room still holds at least two: counts of 0 and 1 both give 2, and 12 gives
// 8.
int launcher_model_netplay_room_max_players(const LauncherModel *m, int lan) {
    if (!m) return 2;
    const LodrenLauncherCNetplayCallbacks *np = m->netplay_callbacks;
    if (m->netplay_available && np && np->room_size_query) {
        const int asked = np->room_size_query(np->user, lan);
        if (asked > 1) return asked > 8 ? 8 : asked;
    }
    if (m->player_count <= 0) return 2;
    return m->player_count == 1 ? 2 : m->player_count > 8 ? 8 : m->player_count;
}

bool launcher_model_virtual_stylus_available(const LauncherModel *m) { return m && m->virtual_stylus_offered; }

// A setting of 0 counts as on, and only a negative value turns the stylus off. The toggle
// therefore writes -1 or 1.
bool launcher_model_virtual_stylus_enabled(const LauncherModel *m) {
    return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel *m) {
    if (launcher_model_virtual_stylus_available(m))
        m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}

// Transfer paks.

int launcher_model_pak_ports(const LauncherModel *m) {
    if (!m) return 0;
    const int count = shown_players(m);
    if (m->system && m->system->paks_per_player) return clamp(count, 0, 4);
    // The smaller of players shown and paks supported applies, so four players with two paks give
    // two ports. The clamp also turns a negative pak count into 0.
    return clamp(count < m->transfer_pak_count ? count : m->transfer_pak_count, 0, 4);
}

void launcher_model_inspect_tpak(LauncherModel *m, int port) {
    if (!m || bad_port(port)) return;
    // The old result is wiped first, so an empty ROM path or a failed inspection cannot leave
    // another cartridge's details on show.
    m->transfer_pak_info[port] = LodrenLauncherCTransferPak{};
    m->transfer_pak_inspected[port] = 0;
    const char *rom = m->settings.transfer_pak_rom[port];
    if (!m->transfer_pak_inspect || !rom[0]) return;
    LodrenLauncherCTransferPak pak{};
    if (!m->transfer_pak_inspect(rom, &pak)) return;
    m->transfer_pak_info[port] = pak;
    m->transfer_pak_inspected[port] = 1;
}

void launcher_model_set_tpak_rom(LauncherModel *m, int port, const char *path) {
    if (!m || port < 0 || port >= launcher_model_pak_ports(m) || !launcher_path_accept(m, path)) return;
    plat_path_copy(m->settings.transfer_pak_rom[port], path);
    // Picking a ROM switches the pak on even if it had been turned off. An empty path leaves the
    // state as it was.
    if (!empty(path)) m->settings.transfer_pak_state[port] = 1;
    launcher_model_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel *m, int port, const char *path) {
    if (!m || port < 0 || port >= launcher_model_pak_ports(m) || !launcher_path_accept(m, path)) return;
    plat_path_copy(m->settings.transfer_pak_save[port], path);
    launcher_model_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel *m, int port) {
    // The check is against all four ports rather than those shown, so a pak can still be cleared
    // after the multitap has hidden its port.
    if (!m || bad_port(port)) return;
    m->settings.transfer_pak_rom[port][0] = m->settings.transfer_pak_save[port][0] = '\0';
    m->settings.transfer_pak_state[port] = 0;
    launcher_model_inspect_tpak(m, port);
}

bool launcher_model_tpak_enabled(const LauncherModel *m, int port) {
    if (!m || bad_port(port)) return false;
    // Positive is on and negative is off, while 0 leaves the choice to the ROM path: on when one
    // is set, off when it is empty.
    const int state = m->settings.transfer_pak_state[port];
    if (state > 0) return true;
    return state == 0 && m->settings.transfer_pak_rom[port][0];
}

void launcher_model_toggle_tpak(LauncherModel *m, int port) {
    if (!m || bad_port(port)) return;
    // The toggle stores an explicit choice and never 0. A pak that was on only because it had a
    // ROM becomes -1 and stays off with the ROM still set.
    m->settings.transfer_pak_state[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

// Game passwords.

void launcher_model_password_reload(LauncherModel *m) {
    if (!m) return;
    m->password_text[0] = '\0';
    if (!empty(m->password_save_path))
        reload_from_save(m);
    else if (!empty(m->password_text_path))
        reload_from_text(m);
}

bool launcher_model_password_commit(LauncherModel *m, const char *text) {
    if (!m) return false;
    if (empty(m->password_save_path)) {
        if (empty(m->password_text_path)) return false;
        // The text is written as given, without a digit check, and null writes an empty line.
        std::string line = text ? text : "";
        line += "\n";
        std::string error;
        const bool ok = psx::atomic_write_file(m->password_text_path, line, &error);
        if (!ok)
            std::fprintf(stderr, "[launcher] %s: cannot write the password: %s\n", m->password_text_path,
                         error.c_str());
        // Reloading even after a failed write puts the file's actual contents back on show instead
        // of the text just typed.
        launcher_model_password_reload(m);
        return ok;
    }
    uint8_t digits[12];
    // Bad input is refused before the save is touched, and the password on show stays as it was.
    if (!parse_password_digits(text, digits)) return false;
    write_password_record(m, digits);
    launcher_model_password_reload(m);
    // The writer returns nothing, so the result rests on the reload, which fills the text only
    // from a record that passes its checks.
    return m->password_text[0] != '\0';
}
