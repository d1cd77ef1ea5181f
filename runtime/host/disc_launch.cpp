/*
 * Chooses the disc image a session runs, decides whether it may be launched, and gives the
 * guest-code guard a copy of the game's program text. Candidates pass through
 * validate_disc_for_launch, which relies on launch_refusal: the build's required-disc test comes
 * first, the general image check second. A refusal stops the launch, while a missing header or an
 * unexpected serial only brings a warning. Roster, serial and fingerprint lookups share the
 * upper-cased file stem as their key, so a disc is still recognised when its folder or extension
 * changes.
 */
#include "disc_launch.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "bounded_file.h"
#include "cached_path.h"
#include "config_paths.h"
#include "dirty_ram.h"
#include "disc_digest.h"
#include "disc_identity.h"
#include "disc_path.h"
#include "host_netplay.h"
#include "host_services.h"
#include "host_state.h"
#include "iso_reader.h"
#include "launcher_callbacks.h"
#include "psx_memory.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace {

// Both arming paths skip this many bytes to reach the text; a file no longer than this has nothing
// to register.
constexpr u32 kExeHeaderBytes = 2048;

// The cast matters: std::toupper is undefined for negative values, which UTF-8 bytes above 0x7F
// become where char is signed.
std::string upper_ascii(std::string text) {
    for (char &c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "games/Title (Disc 2).cue" becomes "TITLE (DISC 2)". Only the query is converted when a map is
// searched, so map keys must already be upper-cased.
std::string upper_stem(const fs::path &path) { return upper_ascii(VexilCastV4::path_to_utf8(path.stem())); }

// Uses the error_code overload, so an unreadable location counts as absent instead of throwing.
bool disc_launch_exists_quietly(const fs::path &path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::status(path, ec)) && !ec;
}

// The guard keeps the pointer it is given; this owns the buffer behind it.
std::unique_ptr<u8[]> s_text_image;

// The new buffer is registered before the assignment frees the old one, so the guard is not left
// pointing at released memory. Moving the unique_ptr does not move the bytes, so the registered
// pointer stays valid. The mask drops the segment bits of the address: 0x80010000 becomes
// 0x00010000.
void register_text_image(u32 address, std::unique_ptr<u8[]> data, u32 size) {
    dirty_ram_register_text_image(address & 0x1FFFFFFFu, data.get(), size);
    s_text_image = std::move(data);
}

// Header and text that fit the session's RAM; more is never needed.
u64 exe_read_bound() { return u64(g_psx_ram_size ? g_psx_ram_size : PSX_RAM_2MB) + kExeHeaderBytes; }

// Takes the text from an executable on the local file system. A false return leaves the earlier
// registration untouched and lets the caller try the disc.
bool arm_from_local_exe(const fs::path &exe, u32 address) {
    if (exe.empty()) return false;
    std::string bytes, reason;
    // With 2 MB of RAM the bound is 2097152 + 2048 = 2099200 bytes. Only a refused file is
    // reported; other failures pass silently to the disc attempt.
    const psx::FileRead read = psx::read_bounded_file(exe, std::size_t(exe_read_bound()), bytes, &reason);
    if (read == psx::FileRead::refused)
        fmt::print(stderr, "vexilcast: {}: {}; not used for the text image guard\n", VexilCastV4::path_to_utf8(exe),
                   reason);
    // Rejecting exactly 2048 bytes too keeps the subtraction below from wrapping and the length at
    // 1 or more.
    if (read != psx::FileRead::ok || bytes.size() <= kExeHeaderBytes) return false;
    const u32 length = u32(bytes.size() - kExeHeaderBytes);
    std::unique_ptr<u8[]> text(new u8[length]);
    std::memcpy(text.get(), bytes.data() + kExeHeaderBytes, length);
    register_text_image(address, std::move(text), length);
    fmt::print("vexilcast: text image guard armed (0x{:08X}..0x{:08X}, local EXE)\n", address, u32(address + length));
    return true;
}

// The file named by the first "cdrom:" of SYSTEM.CNF, as the disc lists it.
std::string boot_name_from_system_cnf(PS1::ISOReader &reader) {
    // The last byte is held back from the read, so at most 2047 bytes of the file are searched.
    char cnf[2048] = {};
    const u64 got = reader.ReadFile("SYSTEM.CNF", reinterpret_cast<u8 *>(cnf), sizeof(cnf) - 1);
    const std::string text(cnf, std::size_t(got));
    // The lower-cased copy serves only the search. It has the same length as the original, so the
    // offset found in it also fits text, from which the name is taken with its case intact.
    std::string lower = text;
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return {};
    // 6 is the length of "cdrom:". A value such as "cdrom:\GAME.EXE;1" yields "GAME.EXE": leading
    // separators are skipped and the semicolon ends the name before the version number.
    std::size_t i = at + 6;
    while (i < text.size() && (text[i] == '\\' || text[i] == '/')) ++i;
    std::string name;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name.push_back(c);
    }
    // Longer than any name a disc holds: never looked up shortened, as another file's.
    if (name.size() > 65) return {};
    // Folders are dropped after the length test, so "DIR\GAME.EXE" gives "GAME.EXE" and the
    // 65-character limit covers the whole path.
    const std::size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Looks on the disc for a file named like the local executable, even if that file could not be
// read locally, and falls back to the boot file of SYSTEM.CNF.
bool arm_from_disc(const fs::path &local_exe, u32 address, const fs::path &disc) {
    if (disc.empty()) return false;
    PS1::ISOReader reader;
    if (!reader.Open(VexilCastV4::path_to_utf8(disc))) return false;
    std::string candidate = VexilCastV4::path_to_utf8(local_exe);
    const std::size_t slash = candidate.find_last_of("\\/");
    if (slash != std::string::npos) candidate.erase(0, slash + 1);
    PS1::ISOFileEntry entry;
    // FindFile fills entry for the name it finds. The fallback search runs into the same entry, so
    // whenever candidate is not empty below, entry describes that file.
    if (candidate.empty() || !reader.FindFile(candidate, &entry)) {
        const std::string boot = boot_name_from_system_cnf(reader);
        candidate = !boot.empty() && reader.FindFile(boot, &entry) ? boot : std::string();
    }
    // An empty candidate is tested first, because entry then describes no file.
    if (candidate.empty() || entry.size <= kExeHeaderBytes) return false;
    // The directory size comes from the disc; more than RAM can hold is never needed.
    const u64 limit = std::min<u64>(entry.size, exe_read_bound());
    std::vector<u8> file(limit);
    const u64 got = reader.ReadFile(candidate, file.data(), limit);
    if (got <= kExeHeaderBytes) return false;
    // The length follows the bytes actually read, not the directory size, so a short read
    // registers only what arrived.
    const u32 length = u32(got - kExeHeaderBytes);
    std::unique_ptr<u8[]> text(new u8[length]);
    std::memcpy(text.get(), file.data() + kExeHeaderBytes, length);
    register_text_image(address, std::move(text), length);
    fmt::print("vexilcast: text image guard armed (0x{:08X}..0x{:08X}, disc {})\n", address, u32(address + length),
               candidate);
    return true;
}

std::string no_memory_text(const fs::path &disc) {
    return VexilCastV4::path_to_utf8(disc) + ": not enough memory to check the disc image.";
}

}  // namespace

// Only memory exhaustion is handled here; other exceptions reach the caller.
fs::path normalize_disc_path_for_launch(const fs::path &path) {
    try {
        return VexilCastV4::resolve_disc_path(path).mount_path;
    } catch (const std::bad_alloc &) {
        // As chosen: the check that follows says what it cannot read.
        fmt::print(stderr, "vexilcast: {}: disc path not resolved: out of memory\n", VexilCastV4::path_to_utf8(path));
        return path;
    }
}

// An empty path stays empty, so a missing disc.cfg entry is not turned into the executable's own
// folder.
fs::path resolve_persisted_disc_path(const fs::path &stored, const fs::path &exe_dir) {
    if (stored.empty()) return {};
    return normalize_disc_path_for_launch(VexilCastV4::host_resolve(exe_dir, stored));
}

std::string session_disc_path(const fs::path &chosen) {
    const std::string chosen_text = VexilCastV4::path_to_utf8(chosen);
    // The hook may be unset, and an empty result from it means that no derived disc replaces the
    // chosen one.
    const auto effective = host_services().mod_runtime_effective_disc_path;
    const std::string derived = effective ? effective() : std::string();
    if (derived.empty()) return chosen_text;
    fmt::print("vexilcast: stock disc remains {}; mounting private mod cache {}\n", chosen_text, derived);
    return derived;
}

// When two roster entries share a stem, the first one wins.
int roster_index_for_disc(const std::vector<fs::path> &roster, const fs::path &disc) {
    if (disc.empty()) return -1;
    const std::string wanted = upper_stem(disc);
    for (std::size_t i = 0; i < roster.size(); ++i)
        if (upper_stem(roster[i]) == wanted) return int(i);
    return -1;
}

// disc_number counts from 1. Numbers outside the roster, and rosters with fewer than two entries,
// leave the current disc in place.
fs::path resolve_selected_disc(const std::vector<fs::path> &roster, int disc_number, const fs::path &current) {
    if (roster.size() < 2 || disc_number < 1 || std::size_t(disc_number) > roster.size()) return current;
    const fs::path &entry = roster[std::size_t(disc_number) - 1];
    // The same disc under another folder or extension is kept: with "b/game (disc 2).chd" mounted,
    // choosing roster entry "a/Game (Disc 2).cue" does not switch files.
    if (!current.empty() && upper_stem(current) == upper_stem(entry)) return current;
    return entry;
}

std::string expected_serial_for_disc(const fs::path &disc, const std::string &game_serial) {
    // Without a per-disc table the game's serial applies to any disc. Once a table exists, a disc
    // it does not list gets an empty serial, which validate_disc_image takes as nothing to
    // compare, rather than being held to another disc's serial.
    if (g_disc_serials.empty()) return game_serial;
    const auto it = g_disc_serials.find(upper_stem(disc));
    return it == g_disc_serials.end() ? std::string() : it->second;
}

VexilCastV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path &disc) {
    // A copy, so one disc's fingerprint does not leak into the shared expectation.
    VexilCastV4::NetplayDiscExpect expect = g_netplay_disc_expect;
    const auto it = g_disc_netplay_fps.find(upper_stem(disc));
    if (it != g_disc_netplay_fps.end()) expect.required_disc_fp = it->second;
    return expect;
}

// "slus-00001" gives "(USA)"; an unknown prefix gives an empty label. Three characters are enough
// for the LSP test, and a three-character string simply matches none of the four-letter codes.
std::string region_label_from_serial(const std::string &serial) {
    if (serial.size() < 3) return {};
    const std::string up = upper_ascii(serial);
    const std::string four = up.substr(0, 4);
    if (four == "SCUS" || four == "SLUS" || up.compare(0, 3, "LSP") == 0) return "(USA)";
    if (four == "SCES" || four == "SLES") return "(Europe)";
    if (four == "SCPS" || four == "SLPS" || four == "SLPM") return "(Japan)";
    return {};
}

// Translates the identification result into the flags the launch decision uses. It refuses nothing
// itself; refusal_after_check and validate_disc_for_launch weigh the flags.
DiscImageCheck validate_disc_image(const fs::path &disc, const std::string &game_serial) {
    DiscImageCheck check;
    try {
        const std::string expected = expected_serial_for_disc(disc, game_serial);
        const VexilCastV4::DiscIdentity id = VexilCastV4::identify_disc(disc, expected, 0, false, false, nullptr);
        check.no_memory = id.no_memory;
        check.opened = id.opened;
        // A refused sheet counts only when the image did not open, which lets the refusal tell an
        // unusable disc from one not found.
        check.refused = !id.opened && id.sheet_refused;
        check.header_found = id.iso9660;
        check.serial_ok = expected.empty() || id.serial_match;
        check.message = id.error;
        if (check.opened) check.layout_problem = id.layout_problem;
        // Fills in a serial message only where identification gave none, so a more specific error
        // is kept.
        if (check.opened && check.header_found && !check.serial_ok && check.message.empty())
            check.message = "The disc header is readable, but it does not contain the expected game ID " +
                            upper_ascii(expected) + " in the early disc metadata.";
    } catch (const std::bad_alloc &) {
        // Starts afresh so that no flag set before the exception survives beside no_memory.
        check = DiscImageCheck{};
        check.no_memory = true;
        check.message = no_memory_text(disc);
    }
    return check;
}

namespace {

// A disc whose check could not get the memory it needs is not launched.
DiscRefusal refusal_without_memory(const fs::path &disc) {
    return {"Disc Image Not Checked", no_memory_text(disc) + "\n\nSelected path:\n" + VexilCastV4::path_to_utf8(disc)};
}

// The refusal of a disc whose image check is done.
DiscRefusal refusal_after_check(const fs::path &disc, const DiscImageCheck &check) {
    // Must come first: a check that ran out of memory also has opened false and would otherwise be
    // reported as a disc not found.
    if (check.no_memory) return refusal_without_memory(disc);
    const std::string selected = "\n\nSelected path:\n" + VexilCastV4::path_to_utf8(disc);
    if (!check.opened) {
        // The chosen path itself is said first when it is not a file to read.
        const std::string problem = VexilCastV4::disc_file_problem(disc);
        // The title depends on the exact wording "no such file" from disc_file_problem; if that
        // text changes, a missing disc gets the "Not Usable" title.
        if (!problem.empty())
            return {problem == "no such file" ? "Disc Image Not Found" : "Disc Image Not Usable",
                    VexilCastV4::path_to_utf8(disc) + ": " + problem +
                        "; a disc image is a file: a .cue with its tracks, a .bin, .iso, .img, .car or .chd."};
        return {check.refused ? "Disc Image Not Usable" : "Disc Image Not Found", check.message + selected};
    }
    // The image opens but its layout falls short, which still blocks the launch. Header and serial
    // mismatches are not refused here; validate_disc_for_launch warns about them.
    if (!check.layout_problem.empty()) return {"Disc Image Incomplete", check.layout_problem + selected};
    return {};
}

// The build's required original disc comes before the image check.
DiscRefusal required_disc_refusal(const fs::path &disc) {
    std::string error;
    if (VexilCastV4::required_original_disc_matches(disc, &error)) return {};
    return {"Disc Image Not Supported", error + "\n\nSelected path:\n" + VexilCastV4::path_to_utf8(disc)};
}

// The refusal of a disc for launch, empty when it may be launched, with the
// image check when it was made.
DiscRefusal launch_refusal(const fs::path &disc, const std::string &game_serial, DiscImageCheck *check) {
    // On an early refusal or lack of memory *check keeps its defaults, so callers must look at the
    // refusal before reading it.
    try {
        const DiscRefusal required = required_disc_refusal(disc);
        if (!required.title.empty()) return required;
        *check = validate_disc_image(disc, game_serial);
        return refusal_after_check(disc, *check);
    } catch (const std::bad_alloc &) {
        return refusal_without_memory(disc);
    }
}

}  // namespace

// Gives the same verdict as validate_disc_for_launch without showing a box, and drops the header
// and serial findings.
DiscRefusal disc_launch_refusal(const fs::path &disc, const std::string &game_serial) {
    DiscImageCheck check;
    return launch_refusal(disc, game_serial, &check);
}

bool validate_disc_for_launch(const fs::path &disc, const std::string &game_serial) {
    DiscImageCheck check;
    const DiscRefusal refusal = launch_refusal(disc, game_serial, &check);
    if (!refusal.title.empty()) {
        launcher_warning(refusal.title.c_str(), refusal.text.c_str());
        return false;
    }
    // Reached only without a refusal, so check is filled in. The warning does not change the
    // result: the disc is still accepted.
    if (!check.header_found || !check.serial_ok) {
        const std::string text =
            check.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
        launcher_warning("Disc Image Warning", text.c_str());
    }
    return true;
}

fs::path resolve_disc_for_runtime(const fs::path &configured, const fs::path &explicit_disc,
                                  const std::string &game_serial, const char *argv0, fs::path *refused) {
    // Cleared up front, so an empty return with refused also empty means the picker gave no file,
    // while a path in refused means a disc was turned down.
    if (refused) refused->clear();
    const auto refuse = [refused](const fs::path &disc) {
        if (refused) *refused = disc;
        return fs::path();
    };
    // A disc named explicitly is final: if it is refused, neither the configuration nor disc.cfg
    // is consulted.
    if (!explicit_disc.empty()) {
        const fs::path disc = normalize_disc_path_for_launch(explicit_disc);
        return validate_disc_for_launch(disc, game_serial) ? disc : refuse(disc);
    }
    // Each disc is judged once: the launcher's PLAY writes disc.cfg with the disc it also configures.
    // One that is gone is passed over for the next; when none is left it is
    // refused as gone, never replaced by a pick.
    fs::path judged, gone;
    if (!configured.empty()) {
        fs::path disc = configured;
        if (!VexilCastV4::host_path_is_absolute(disc)) {
            // If the search finds nothing, the relative path stays as written and, when it does
            // not exist either, ends up in gone.
            const fs::path found = resolve_existing_runtime_path(VexilCastV4::path_to_utf8(disc).c_str(), argv0);
            if (!found.empty()) disc = found;
        }
        disc = normalize_disc_path_for_launch(disc);
        if (disc_launch_exists_quietly(disc)) {
            if (validate_disc_for_launch(disc, game_serial)) return disc;
            judged = disc;
        } else {
            gone = disc;
        }
    }
    const fs::path remembered = resolve_persisted_disc_path(read_cached_path(argv0, "disc.cfg"), exe_dir_from_argv(argv0));
    const bool remembered_here = disc_launch_exists_quietly(remembered);
    // Skips a remembered disc that is the configured one just refused, which would otherwise show
    // the same box twice; judged then still holds it for the refusal below.
    if (remembered_here && (judged.empty() || !VexilCastV4::same_file_path(remembered, judged))) {
        if (validate_disc_for_launch(remembered, game_serial)) return remembered;
        judged = remembered;
    } else if (!remembered_here && !remembered.empty() && gone.empty()) {
        // A missing configured disc takes precedence, so the remembered path is noted only when
        // gone is still empty.
        gone = remembered;
    }
    // A disc that exists but was turned down is reported ahead of one that is missing.
    if (!judged.empty()) return refuse(judged);
    if (!gone.empty()) {
        // Called for the message it shows; the path is refused whatever it returns.
        validate_disc_for_launch(gone, game_serial);
        return refuse(gone);
    }

    const std::string title = "Select " + s_picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // Pairs of label and pattern, each ended by a null, with the literal's own terminator closing
    // the list. The embedded nulls are why this is a char array passed whole.
    static const char kFilter[] =
        "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0*.cue;*.bin;*.img;*.iso;*.car;*.chd\0";
    // A refused pick shows its box and opens the picker again; only an accepted file or a failed
    // pick ends the loop.
    for (;;) {
        std::string picked;
        if (!pick_runtime_file(title.c_str(), kFilter, picked, "--disc")) return {};
        const fs::path disc = normalize_disc_path_for_launch(VexilCastV4::path_from_utf8(picked));
        if (validate_disc_for_launch(disc, game_serial)) {
            // Written after acceptance, so a refused pick does not replace the remembered disc.
            remember_cached_path(argv0, "disc.cfg", disc);
            return disc;
        }
    }
}

// The local executable is preferred, and the disc is opened only when that fails. Failing both is
// not fatal.
void arm_text_image_guard(const fs::path &local_exe, u32 text_address, const fs::path &disc) {
    if (arm_from_local_exe(local_exe, text_address)) return;
    if (arm_from_disc(local_exe, text_address, disc)) return;
    fmt::print(
        "vexilcast: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \u2014 native text dispatch "
        "will be conservative\n");
}

namespace VexilCastV4 {

// A function-local static is built on first use, so code running during static initialisation can
// already add to it through the reference.
std::vector<std::string> &required_disc_sha256() {
    static std::vector<std::string> digests;
    return digests;
}

std::vector<std::string> &required_disc_fps() {
    static std::vector<std::string> fingerprints;
    return fingerprints;
}

// With both lists filled the disc must satisfy both, layout first, and the content digest is
// computed only once the layout has passed. With both empty it succeeds without touching the disc,
// even for an empty path.
bool required_disc_content_matches(const fs::path &disc, const std::vector<std::string> &digests, std::string *error,
                                   const std::vector<std::string> &fingerprints) {
    const auto fail = [error](const std::string &text) {
        if (error) *error = text;
        return false;
    };
    if (digests.empty() && fingerprints.empty()) return true;
    if (!fingerprints.empty()) {
        static const char kLayout[] =
            "Cannot verify the required original disc layout. Select the original supported disc image.";
        if (disc.empty()) return fail(kLayout);
        PS1::ISOReader reader;
        u8 sector[2048];
        const fs::path mount = normalize_disc_path_for_launch(disc);
        // Short-circuiting keeps the order: files are checked before the open, and the sector is
        // read before its bytes are compared. Sector 16 holds the first ISO 9660 volume
        // descriptor, where type 1, "CD001" and version 1 mark a primary one.
        if (!disc_image_files_regular(mount) || !reader.Open(path_to_utf8(mount)) || !reader.ReadSector(16, sector) ||
            sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0 || sector[6] != 1)
            return fail(kLayout);
        const std::string fingerprint = disc_toc_fingerprint(reader);
        // Plain string equality, so listed fingerprints must have exactly the form
        // disc_toc_fingerprint produces.
        if (std::find(fingerprints.begin(), fingerprints.end(), fingerprint) == fingerprints.end())
            return fail("Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
        if (digests.empty()) return true;
    }
    static const char kContent[] = "Cannot verify the required original disc. ";
    if (disc.empty()) return fail(std::string(kContent) + "Select the original supported disc image.");
    std::string digest, digest_error;
    if (!disc_content_sha256(disc, digest, &digest_error))
        return fail(kContent + (digest_error.empty() ? std::string("Select the original supported disc image.")
                                                     : digest_error));
    // Letter case counts here as well. The message includes the computed digest, so it can be
    // compared with the accepted list.
    if (std::find(digests.begin(), digests.end(), digest) == digests.end())
        return fail(
            "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
            digest);
    return true;
}

bool required_original_disc_matches(const fs::path &disc, std::string *error) {
    return required_disc_content_matches(disc, required_disc_sha256(), error, required_disc_fps());
}

// " Keyboard " gives 1, a blank string or "None" gives 0, and any other text counts as a
// controller without checking that such a device exists.
int launcher_source_from_device(const std::string &device) {
    std::size_t begin = 0, end = device.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(device[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(device[end - 1]))) --end;
    // For an all-blank string begin has reached end, so this is empty and the result is 0.
    std::string text = device.substr(begin, end - begin);
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (text.empty() || text == "none") return 0;
    return text == "keyboard" ? 1 : 2;
}

}  // namespace VexilCastV4
