// Slot files: configuration, scopes, names, thumbnails, raw reads and writes,
// and the one-time move of files from before the per-BIOS folders.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "boot_state_capture_jobs.h"
#include "bounded_file.h"
#include "gpu.h"
#include "kept_files.h"
#include "plat_dir.h"
#include "plat_file.h"
#include "plat_path.h"
#include "savestate.h"
#include "savestate_internal.h"

namespace fs = std::filesystem;

namespace {

// Turns a slot number into a file path and does the reading, writing and checking of the files
// there. savestate_configure picks the folder from the root and BIOS token, and the disc and
// content scopes add their parts to the name; build_path joins these and is the one gate the slot
// functions pass through. It yields no path when the module is not configured, the content scope
// is invalid, the root was refused or the slot is out of range, and the callers then report
// failure. Set the disc scope before configuring if older files without a disc token are to be
// reported.
constexpr size_t READ_SLOT_MAX = 16u << 20;
// Its presence in the root means the move into BIOS folders has been done. It is also one of the
// names slot_file_name accepts.
constexpr const char *MARKER_NAME = ".pst_bios_isolated";
// The longest name a slot file can have below the root: the longer BIOS
// folder, the widest disc scope and a content scope.
const std::string LONGEST_SLOT_FILE = "scph1001/state_80010000_disc2147483647_mods_" + std::string(64, 'f') +
                                      "_slot11.thumb";

int s_savestate_slots_configured = 0;
u32 s_savestate_slots_bios_checksum = 0;
u32 s_savestate_slots_entry_pc = 0;
std::string s_root;
std::string s_bios_token;
u32 s_openbios_wordsum = 0;
std::string s_dir;
// Why the root given was not taken; slots then have no path at all.
std::string s_root_refused;
std::string s_disc_token;
std::string s_content_token;
int s_content_scope_valid = 1;

// A name this module writes in its folders: a slot's state, picture or
// side file ("state_<8 hex digits>..._slot<nn>.pst", "..._quick.thumb",
// "..._slot<nn>.hdres") or the marker.
bool slot_file_name(std::string_view leaf) {
    if (leaf == MARKER_NAME) return true;
    constexpr std::string_view prefix = "state_";
    // The length is checked first, so the loop below can index eight characters past the prefix.
    if (leaf.substr(0, prefix.size()) != prefix || leaf.size() < prefix.size() + 8) return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(leaf[i]))) return false;
    for (const std::string_view extension : {std::string_view(".pst"), std::string_view(".thumb"), std::string_view(".hdres")}) {
        if (leaf.size() <= extension.size() || leaf.substr(leaf.size() - extension.size()) != extension) continue;
        const std::string_view body = leaf.substr(0, leaf.size() - extension.size());
        if (body.size() >= 6 && body.substr(body.size() - 6) == "_quick") return true;
        // For "state_80010000_disc2_slot03.pst" the body ends in "_slot03": five characters of
        // text, then two digits. The scopes in the middle are not checked.
        return body.size() >= 7 && body.substr(body.size() - 7, 5) == "_slot" &&
               std::isdigit(static_cast<unsigned char>(body[body.size() - 2])) &&
               std::isdigit(static_cast<unsigned char>(body.back()));
    }
    return false;
}

void copy_text(char *dst, size_t cap, const char *src) {
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// Stops at one character, so "/" stays the root folder while "saves//" becomes "saves".
std::string without_trailing_separators(std::string text) {
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

// Fixed ASCII ranges, so the answer does not change with the C locale as isxdigit may.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "state_" 1-8 hex digits "_slot" 2 digits ".pst": the names before scopes and BIOS folders.
bool legacy_name(std::string_view name) {
    if (name.substr(0, 6) != "state_") return false;
    // In "state_80010000_slot03.pst" eight hex digits are counted and the rest, "_slot03.pst", is
    // exactly 11 characters. A name with a disc or content scope leaves a longer rest and is not
    // taken for a legacy one.
    size_t i = 6, hex = 0;
    while (i < name.size() && is_hex(name[i])) ++i, ++hex;
    if (hex < 1 || hex > 8) return false;
    const std::string_view rest = name.substr(i);
    return rest.size() == 11 && rest.substr(0, 5) == "_slot" && is_digit(rest[5]) && is_digit(rest[6]) &&
           rest.substr(7) == ".pst";
}

bool matches_state_glob(std::string_view name) {
    // Ten is the prefix plus the extension, so the two cannot overlap in a short name.
    return name.size() >= 10 && name.substr(0, 6) == "state_" && name.substr(name.size() - 4) == ".pst";
}

u32 le32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void put_le32(u8 *p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

// Tells which BIOS folder an old state belongs to from its first 12 bytes, read as three
// little-endian words: magic, version and a BIOS word sum. A file that cannot be opened, is too
// short or does not match goes to "scph1001". A word sum of 0 means it is unknown and matches
// nothing.
const char *legacy_folder_for(const fs::path &file, u32 openbios_wordsum) {
    u8 head[12];
    FILE *f = psx::open_bounded_file(file.c_str(), SIZE_MAX);
    if (!f) return "scph1001";
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got != sizeof head) return "scph1001";
    const u32 version = le32(head + 4);
    if (le32(head) == BOOT_STATE_MAGIC && version >= 7 && version <= 10 && openbios_wordsum != 0 &&
        le32(head + 8) == openbios_wordsum)
        return "openbios";
    return "scph1001";
}

// False when memory ran out: the files not moved stay where they are, and
// without the marker the next run tries again.
bool migrate_legacy_files(const std::string &root, u32 openbios_wordsum) {
    std::error_code ec;
    const fs::path root_path(root);
    // The marker ends the whole step at once, so old-style files put into the root later are not
    // moved.
    if (fs::exists(root_path / MARKER_NAME, ec)) return true;
    ensure_dir(root.c_str());
    int moved = 0, skipped = 0;
    std::vector<PlatDirEntry> entries;
    // Leaves before the marker is written, which is what makes the next run try again.
    if (!plat_dir_list(root_path, entries, ec) && plat_dir_no_memory(ec)) return false;
    for (const PlatDirEntry &entry : entries) {
        // Folders and names that already carry a scope stay where they are.
        if (!matches_state_glob(entry.name) || !legacy_name(entry.name) || !entry.is_file()) continue;
        const fs::path file = root_path / entry.name;
        const fs::path folder = root_path / legacy_folder_for(file, openbios_wordsum);
        ensure_dir(folder.c_str());
        const fs::path target = folder / file.filename();
        // Never over a file already there: a newer state of the same name wins.
        if (plat_move_no_replace(file.c_str(), target.c_str()) == 0) ++moved;
        else ++skipped;
    }
    // Written even if some files were skipped; those stay in the root and are not looked at again.
    char marker[128];
    std::snprintf(marker, sizeof marker, "vexilcast-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    std::string error;
    if (!psx::atomic_write_file(root_path / MARKER_NAME, marker, &error))
        std::fprintf(stderr, "vexilcast: %s: cannot write the savestate folder marker: %s\n",
                     (root_path / MARKER_NAME).c_str(), error.c_str());
    if (moved + skipped > 0)
        std::printf("vexilcast: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                    root.c_str());
    return true;
}

void migrate_legacy(const std::string &root, u32 openbios_wordsum) {
    bool done = false;
    // A bad_alloc thrown halfway ends up with the same message as a false return. Startup goes on,
    // and files already moved stay in their new folders.
    try {
        done = migrate_legacy_files(root, openbios_wordsum);
    } catch (const std::bad_alloc &) {
    }
    if (!done)
        std::fprintf(stderr, "vexilcast: %s: legacy savestates not all moved: out of memory; the next run goes on\n",
                     root.c_str());
}

// States saved before disc scopes carry no disc token and are not listed.
void report_unscoped_states() {
    if (s_dir.empty()) return;
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    // Only a note: a folder that cannot be listed has nothing to note.
    plat_dir_list(s_dir, entries, ec);
    int count = 0;
    // Counts states without a disc token. With a disc scope set, build_path asks for a name
    // containing "_disc", so such files are out of its reach.
    for (const PlatDirEntry &entry : entries)
        if (matches_state_glob(entry.name) && entry.name.find("_disc") == std::string::npos) ++count;
    if (count > 0)
        std::printf("vexilcast: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                    "which disc they were taken on, so rename with the disc token to use one.\n",
                    count, s_dir.c_str());
}

// The slot's file, whole; false when there is none or its path could not be
// used whole.
bool build_path(int slot, const char *extension, std::string *out) {
    out->clear();
    if (!savestate_slots_usable() || !s_root_refused.empty() || slot < 0 || slot > SAVESTATE_QUICK_SLOT) return false;
    // Empty when configured without a root; the file name then stands alone and is relative to the
    // working directory.
    std::string path = s_dir;
    if (!path.empty()) path += '/';
    char number[16];
    std::snprintf(number, sizeof number, "%08X", s_savestate_slots_entry_pc);
    // With folder "/saves/openbios", entry 0x80010000, disc 2, no content scope and slot 3, the
    // result is "/saves/openbios/state_80010000_disc2_slot03.pst". An empty token adds nothing to
    // the name.
    path += std::string("state_") + number + s_disc_token + s_content_token;
    // The quick slot is the highest valid number and gets a word in place of digits. Both branches
    // end in the dot, so the extension is passed without one.
    if (slot < SAVESTATE_QUICK_SLOT) {
        std::snprintf(number, sizeof number, "_slot%02d.", slot);
        path += number;
    } else {
        path += "_quick.";
    }
    path += extension;
    if (!plat_path_problem(path).empty()) return false;
    *out = std::move(path);
    return true;
}

// The same into a caller's buffer: whole, or not at all.
int build_path(int slot, const char *extension, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    std::string path;
    return build_path(slot, extension, &path) && plat_path_copy(buf, size, path) ? 1 : 0;
}

bool file_size(const char *path, s64 *size, s64 *mtime) {
    struct stat st;
    // A folder or device that happens to have the slot's name does not count as a file.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = st.st_size;
    if (mtime) *mtime = s64(st.st_mtime);
    return true;
}

}  // namespace

// Stricter than savestate_configured: an invalid content scope also makes the slots unusable. A
// refused root is not seen here but in build_path.
int savestate_slots_usable() { return s_savestate_slots_configured && s_content_scope_valid; }
int savestate_configured() { return s_savestate_slots_configured; }
int savestate_content_scope_valid() { return s_content_scope_valid; }

int savestate_slot_file_path(int slot, const char *extension, char *buf, size_t size) {
    return build_path(slot, extension, buf, size);
}

bool savestate_slot_file(int slot, const char *extension, std::string *path) {
    return build_path(slot, extension, path);
}

// Empty when the root was accepted or none was given, which is how file_request tests it.
const char *savestate_root_refusal() { return s_root_refused.c_str(); }

std::string savestate_root_problem(const char *root) {
    const std::string folder = without_trailing_separators(root ? root : "");
    if (std::string problem = plat_path_problem(folder); !problem.empty()) return problem;
    // Tests the folder together with the longest name that may go below it, 121 characters, plus
    // the separator. A root that passes here will not run into a path limit later with some slot
    // or scope.
    if (std::string problem = plat_path_problem(folder + "/" + LONGEST_SLOT_FILE); !problem.empty())
        return "its savestates would have paths " + problem;
    return {};
}

void ensure_dir(const char *path) {
    // Does nothing for a path that cannot be used whole, so no folder with a shortened name is
    // made.
    if (!path || !path[0] || !plat_path_problem(path).empty()) return;
    std::string buf = without_trailing_separators(path);
    // Makes the parents from the top down by cutting the text at each separator. "C:/a/b" skips
    // the one after the drive letter, makes "C:/a", and the call after the loop makes "C:/a/b".
    // Results are not looked at, since an existing folder also makes mkdir fail; a folder that is
    // really absent shows up when a file is written.
    for (size_t i = 1; i < buf.size(); ++i) {
        if (buf[i] != '/' && buf[i] != '\\') continue;
        if (i == 2 && buf[1] == ':') continue;  // after a drive letter
        buf[i] = '\0';
        ::mkdir(buf.c_str(), 0777);
        buf[i] = '/';
    }
    ::mkdir(buf.c_str(), 0777);
}

// Claims the files in the root and in its direct subfolders without configuring anything, so it
// also covers folders of a BIOS that is not in use. It works from its argument and leaves the
// module's state alone.
void savestate_claim_kept(const char *root) {
    if (!root || !root[0]) return;
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    try {
        psx::kept_files_claim("a savestate", root, slot_file_name);
        // A listing that fails for a reason other than memory counts as finished. Only a lack of
        // memory falls through to the wide claim below.
        if (plat_dir_list(root, entries, ec) || !plat_dir_no_memory(ec)) {
            for (const PlatDirEntry &entry : entries)
                if (entry.is_folder())
                    psx::kept_files_claim("a savestate in " + entry.name, fs::path(root) / entry.name, slot_file_name);
            return;
        }
    } catch (const std::bad_alloc &) {
    }
    // The states' folders unknown, all of it is kept.
    std::fprintf(stderr,
                 "vexilcast: %s: savestate folders not listed: out of memory; every file below it is kept this run\n",
                 root);
    // The wide claim needs memory too. If that also fails, the exception is swallowed so that
    // startup can go on.
    try {
        psx::kept_tree_claim("a file in the savestates' folder", root);
    } catch (const std::bad_alloc &) {
    }
}

// Sets the folder and the integrity values that later paths and checks use. Everything tied to the
// earlier root is cleared first, so a refusal or an early return cannot leave the old folder in
// use. The module counts as configured even without a root or with a refused one.
void savestate_configure(const char *root, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 openbios_wordsum) {
    s_savestate_slots_configured = 1;
    s_savestate_slots_bios_checksum = bios_checksum;
    s_savestate_slots_entry_pc = entry_pc;
    s_root.clear();
    s_dir.clear();
    s_bios_token.clear();
    s_root_refused.clear();
    s_openbios_wordsum = 0;
    if (!root || !root[0]) return;
    // Nothing is made or written at a root that cannot be used whole.
    s_root_refused = savestate_root_problem(root);
    if (!s_root_refused.empty()) {
        std::fprintf(stderr, "vexilcast: %s: savestate folder refused: %s; no savestates this session\n", root,
                     s_root_refused.c_str());
        return;
    }
    s_root = without_trailing_separators(root);
    // The names are claimed before files are moved or temporaries removed in this folder.
    psx::kept_files_claim("savestate", s_root, slot_file_name);
    // Without a BIOS token the slots lie directly in the root and no legacy files are moved.
    if (!bios_token || !bios_token[0]) {
        s_dir = s_root;
        ensure_dir(s_dir.c_str());
        psx::remove_stale_temporaries(s_dir, slot_file_name);
        return;
    }
    s_bios_token = bios_token;
    s_openbios_wordsum = openbios_wordsum;
    // Runs before the current BIOS folder is first used, so states moved there are found in this
    // same run.
    migrate_legacy(s_root, openbios_wordsum);
    s_dir = s_root + "/" + s_bios_token;
    ensure_dir(s_dir.c_str());
    psx::kept_files_claim("savestate of this BIOS", s_dir, slot_file_name);
    // Temporaries of a run killed while it saved.
    psx::remove_stale_temporaries(s_dir, slot_file_name);
    if (!s_disc_token.empty()) report_unscoped_states();
}

// Disc 2 gives "_disc2"; 0 or less gives no token. The change shows in the next path built, and
// files under other names are left alone.
void savestate_set_disc_scope(int disc) { s_disc_token = disc > 0 ? "_disc" + std::to_string(disc) : std::string(); }

int savestate_set_content_scope(const char *text) {
    std::string token;
    int valid = 1;
    const size_t n = text ? std::strlen(text) : 0;
    if (n != 0) {
        // Accepts exactly 64 lower-case hex digits, so an upper-case "A" is invalid. Null or empty
        // text is valid and means no scope.
        valid = n == 64;
        for (size_t i = 0; valid && i < n; ++i) valid = is_digit(text[i]) || (text[i] >= 'a' && text[i] <= 'f');
        if (valid) token = std::string("_mods_") + text;
    }
    const bool changed = valid != s_content_scope_valid || token != s_content_token;
    // An invalid scope leaves the token empty but blocks the slots through this flag, so a bad
    // scope does not fall back to the unscoped files.
    s_content_scope_valid = valid;
    s_content_token = std::move(token);
    // A request waiting under the old scope would now reach a different file, so it is cancelled.
    // Setting the same scope again disturbs nothing.
    if (changed) savestate_cancel_requests();
    return s_content_scope_valid;
}

const char *savestate_dir() { return s_dir.c_str(); }
const char *savestate_root_dir() { return s_root.c_str(); }
const char *savestate_bios_token() { return s_bios_token.c_str(); }
u32 savestate_openbios_wordsum() { return s_openbios_wordsum; }

void savestate_get_integrity(u32 *bios_checksum, u32 *entry_pc) {
    if (bios_checksum) *bios_checksum = s_savestate_slots_bios_checksum;
    if (entry_pc) *entry_pc = s_savestate_slots_entry_pc;
}

// Clears the names and settings but touches no files and cancels no requests; savestate_reset does
// the cancelling before it calls this.
void savestate_reset_slots() {
    s_savestate_slots_configured = 0;
    s_savestate_slots_bios_checksum = s_savestate_slots_entry_pc = s_openbios_wordsum = 0;
    s_root.clear();
    s_bios_token.clear();
    s_dir.clear();
    s_root_refused.clear();
    s_disc_token.clear();
    s_content_token.clear();
    s_content_scope_valid = 1;
}

int savestate_slot_path(int slot, char *buf, size_t size) { return build_path(slot, "pst", buf, size); }

int savestate_slot_exists(int slot) {
    std::string path;
    s64 size = 0;
    // An empty file counts as no slot, as it does in savestate_slot_mtime and savestate_read_slot.
    return build_path(slot, "pst", &path) && file_size(path.c_str(), &size, nullptr) && size > 0;
}

int savestate_slot_mtime(int slot, s64 *time) {
    if (time) *time = 0;
    std::string path;
    s64 size = 0, mtime = 0;
    if (!build_path(slot, "pst", &path) || !file_size(path.c_str(), &size, &mtime) || size <= 0) return 0;
    if (time) *time = mtime;
    return 1;
}

// Returns a malloc buffer that the caller must release with free, as savestate_slot_compatible
// does. On failure the outputs are null and 0, provided both pointers were given.
int savestate_read_slot(int slot, u8 **buf, size_t *len) {
    if (!buf || !len) return 0;
    *buf = nullptr;
    *len = 0;
    std::string path, bytes;
    if (!build_path(slot, "pst", &path) ||
        psx::read_bounded_file(path, READ_SLOT_MAX, bytes) != psx::FileRead::ok || bytes.empty())
        return 0;
    u8 *data = static_cast<u8 *>(std::malloc(bytes.size()));
    if (!data) return 0;
    std::memcpy(data, bytes.data(), bytes.size());
    *buf = data;
    *len = bytes.size();
    return 1;
}

int savestate_write_slot(int slot, const u8 *data, size_t len) {
    if (!data || len == 0) return 0;
    std::string path;
    if (!build_path(slot, "pst", &path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                     s_dir.c_str(), s_savestate_slots_configured);
        return 0;
    }
    // Repeated here because the folder may have been removed since the configuration.
    ensure_dir(s_dir.c_str());
    std::string error;
    // Never in place: the old slot file stays whole until the new one is.
    if (!psx::atomic_write_file(path, std::string_view(reinterpret_cast<const char *>(data), len), &error)) {
        std::fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", path.c_str(), error.c_str());
        return 0;
    }
    return 1;
}

// Checks the whole file against the current BIOS checksum and entry address. "missing" covers
// every failed read, including a slot out of range and an empty file; other reasons come from
// boot_state_check_buffer.
int savestate_slot_compatible(int slot, char *reason, size_t size) {
    if (reason && size) reason[0] = '\0';
    if (!s_savestate_slots_configured) {
        if (reason && size) copy_text(reason, size, "not_configured");
        return 0;
    }
    u8 *buf = nullptr;
    size_t len = 0;
    if (!savestate_read_slot(slot, &buf, &len)) {
        if (reason && size) copy_text(reason, size, "missing");
        return 0;
    }
    const int ok = boot_state_check_buffer(buf, len, s_savestate_slots_bios_checksum, s_savestate_slots_entry_pc, reason, size);
    std::free(buf);
    return ok;
}

int savestate_capture_thumb(int slot) {
    std::string path;
    if (!build_path(slot, "thumb", &path)) return 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A display that reports no size is sampled as 320 x 240, so the scaling below does not
    // collapse to a single pixel.
    const int w = info.width ? info.width : 320;
    const int h = info.height ? info.height : 240;
    std::string bytes(SAVESTATE_THUMB_BYTES, '\0');
    u8 *out = reinterpret_cast<u8 *>(bytes.data());
    // Header of three little-endian words, magic, width and height, followed by the pixels row by
    // row at four bytes each. savestate_read_thumb expects this same layout.
    put_le32(out, SAVESTATE_THUMB_MAGIC);
    put_le32(out + 4, SAVESTATE_THUMB_W);
    put_le32(out + 8, SAVESTATE_THUMB_H);
    u8 *px = out + 12;
    for (int y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (int x = 0; x < SAVESTATE_THUMB_W; ++x, px += 4) {
            // Takes the nearest source pixel: x * w / SAVESTATE_THUMB_W stays below w for every
            // column, so no sample falls outside the display. Alpha is forced to FF, and a
            // disabled display gives opaque black.
            const u32 c = info.disabled ? 0xFF000000u
                                        : gpu_display_pixel_argb(&info, x * w / SAVESTATE_THUMB_W,
                                                                 y * h / SAVESTATE_THUMB_H) | 0xFF000000u;
            put_le32(px, c);
        }
    return psx::atomic_write_file(path, bytes) ? 1 : 0;
}

int savestate_read_thumb(int slot, u32 *pixels, int width, int height) {
    // The size must be the stored one because pixels are copied without scaling; the caller's
    // array has to hold that many.
    if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H) return 0;
    std::string path, text;
    if (!build_path(slot, "thumb", &path) ||
        psx::read_bounded_file(path, SAVESTATE_THUMB_BYTES, text) != psx::FileRead::ok)
        return 0;
    const u8 *bytes = reinterpret_cast<const u8 *>(text.data());
    // The exact length is tested first, so the header words are not read from a shorter file.
    // Pixels are written only after the whole header matches.
    if (text.size() != SAVESTATE_THUMB_BYTES || le32(&bytes[0]) != SAVESTATE_THUMB_MAGIC ||
        le32(&bytes[4]) != SAVESTATE_THUMB_W || le32(&bytes[8]) != SAVESTATE_THUMB_H)
        return 0;
    for (size_t i = 0; i < size_t(SAVESTATE_THUMB_W) * SAVESTATE_THUMB_H; ++i) pixels[i] = le32(&bytes[12 + 4 * i]);
    return 1;
}

void savestate_write_side_file(int slot, const char *extension, const u8 *data, size_t len) {
    std::string path;
    if (!build_path(slot, extension, &path)) return;
    // No data means the slot has no such record, and the old file is deleted.
    if (!data || len == 0) {
        std::remove(path.c_str());
        return;
    }
    // A failed write also deletes the old file: a missing record is better than one that belongs
    // to an earlier state.
    if (!psx::atomic_write_file(path, std::string_view(reinterpret_cast<const char *>(data), len)))
        std::remove(path.c_str());
}

int savestate_read_side_file(int slot, const char *extension, size_t max_len, std::vector<u8> *out) {
    std::string path, bytes, reason;
    if (!build_path(slot, extension, &path)) return 0;
    const psx::FileRead read = psx::read_bounded_file(path, max_len, bytes, &reason);
    if (read != psx::FileRead::ok) {
        // A refused file is worth a message, while other failures stay quiet because many slots
        // have no side file.
        if (read == psx::FileRead::refused) std::fprintf(stderr, "savestate: %s: %s\n", path.c_str(), reason.c_str());
        return 0;
    }
    // An empty file is treated as absent. On each failure the caller's vector keeps what it held.
    if (bytes.empty()) return 0;
    out->assign(bytes.begin(), bytes.end());
    return 1;
}
