/*
 * Turns a BIOS path that was named, remembered or picked into an activated backend.
 * read_bios_facts gathers what the file is, and both the match against the registry and the
 * wording of a refusal work from those facts. resolve_bios_for_runtime makes the whole decision
 * and stores the executable's folder first, because the module checks depend on it. Validation
 * activates the backend as it accepts the file, so a non-empty path from that function means a
 * backend is already active.
 */
#include "bios_launch.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "bounded_file.h"
#include "cached_path.h"
#include "config_paths.h"
#include "crc32.h"
#include "host_services.h"
#include "host_state.h"
#include "launcher_callbacks.h"
#include "plat_dir.h"
#include "plat_path.h"
#include "psx_bios.h"
#include "psx_sha256.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

// Set by the stand-in for the generated units, whose built-in backend has no
// code bound to a particular image.
extern const int psx_generated_stand_in __attribute__((weak));

// UTF-8 folder of the executable, empty until resolve_bios_for_runtime sets it. While it is empty
// module_supported answers false, so no backend is built from a user's image.
std::string s_bios_exe_dir;
const char *const s_bundled_bios_rel = HOST_REPLACEMENT_BIOS;

namespace {

// Uses the error_code form, so a path whose status cannot be had answers false and does not throw.
// Folders and devices count as existing.
bool exists_quietly(const fs::path &path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

fs::path made_absolute(const fs::path &path) {
    std::error_code ec;
    const fs::path absolute = VexilCastV4::host_absolute(path, ec);
    // A failed conversion falls back to the path as given, so the caller still has something to
    // name in a message.
    return ec ? path : absolute;
}

// Files up to this size are read for their CRC-32: every BIOS image fits,
// while a disc image picked by mistake is never read whole.
constexpr u64 kBiosCrcLimit = 64ull << 20;

// Without compiled BIOS bodies any 512 KiB image runs, so the stand-in's
// built-in backend (which records no CRC-32) is matched by size alone. A
// retail image is then always possible.
PsxBiosBackend *stand_in_backend() {
    // A weak symbol that nothing defines has a null address, so the address is tested before the
    // value is read.
    if (!&psx_generated_stand_in || !psx_generated_stand_in) return nullptr;
    PsxBiosBackend *builtin = psx_bios_bundled();
    return builtin && builtin->image->crc32 == 0 ? builtin : nullptr;
}

// The stand-in's image record is blank, so the identity the diagnostics
// report (size, CRC-32, SHA-256, word sum) is taken from the chosen file.
void adopt_stand_in_identity(const fs::path &image) {
    std::string bytes;
    if (psx::read_bounded_file(image, kBiosCrcLimit, bytes) != psx::FileRead::ok) return;
    // Static because psx_bios_image keeps a bare pointer to these characters after the function
    // returns. The image record is touched only once both reads of the file have succeeded.
    static std::string sha256;
    u8 digest[32];
    if (psx_sha256_file(image, digest) != PsxFileHashResult::Ok) return;
    sha256 = VexilCastV4::sha256_hex(digest);
    // Adds up little-endian 32-bit words, wrapping at 2^32: the bytes 01 02 00 00 add 0x201 = 513.
    // A tail shorter than four bytes is left out. The u8 casts keep bytes from 0x80 up from being
    // sign-extended.
    u32 sum = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        sum += u32(u8(bytes[i])) | u32(u8(bytes[i + 1])) << 8 | u32(u8(bytes[i + 2])) << 16 | u32(u8(bytes[i + 3])) << 24;
    psx_bios_image.size = u32(bytes.size());
    psx_bios_image.crc32 = crc32_compute(bytes.data(), bytes.size());
    psx_bios_image.sha256 = sha256.c_str();
    psx_bios_image.image_wordsum = sum;
}

// Needs both the stored folder and a host that supplies the callback, which may be null.
bool module_supported() {
    const auto supported = host_services().bios_module_supported;
    return !s_bios_exe_dir.empty() && supported && supported(s_bios_exe_dir.c_str());
}

// A size that some backend or shipped profile could accept.
bool plausible_bios_size(u64 size) {
    psx_bios_registry_seeded_count();
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->size == size) return true;
    }
    for (const PsxKnownBiosImage &known : psx_known_bios_images)
        if (known.size == size) return true;
    return false;
}


}  // namespace

// The fields tell the outcomes apart. With opened false, error says why nothing was read. With
// opened true and crc_known false, either the file is over kBiosCrcLimit (error empty) or a read
// came up short (error set). crc_known means every byte went into the CRC.
BiosFileFacts read_bios_facts(const fs::path &image) {
    BiosFileFacts facts;
    // A path the system cannot take whole is refused for what it is, never as missing.
    if (std::string problem = plat_path_problem(image.native()); !problem.empty()) {
        facts.error = problem;
        return facts;
    }
    std::error_code ec;
    if (fs::is_directory(image, ec)) {
        facts.error = "is a folder, not a file";
        return facts;
    }
    // A pipe or a device in the image's place is refused before any read waits on it.
    std::string refusal;
    // The existence test lets a missing file fall through to the open below, where it gets its own
    // wording, "no such file".
    if (exists_quietly(image) && !psx::check_regular_file(image, SIZE_MAX, &refusal)) {
        facts.error = refusal;
        return facts;
    }
    // Opened at the end, so that tellg gives the size without a separate query.
    std::ifstream in(image, std::ios::binary | std::ios::ate);
    if (!in.is_open()) {
        facts.error = exists_quietly(image) ? "cannot be read" : "no such file";
        return facts;
    }
    facts.opened = true;
    const std::streamoff end = in.tellg();
    // tellg gives -1 when it fails, which is taken as size 0.
    facts.size = end > 0 ? u64(end) : 0;
    if (facts.size > kBiosCrcLimit) return facts;
    // Read in pieces into the stack: the check needs no memory it may not get.
    char piece[16384];
    in.clear();
    in.seekg(0);
    u32 running = 0xFFFFFFFFu;
    // The last piece may be short: 20000 bytes are read as 16384 and then 3616. An empty file
    // skips the loop and ends with CRC ~0xFFFFFFFF = 0 and crc_known set, so users of the facts
    // must test the size as well.
    for (u64 done = 0; done < facts.size;) {
        const std::size_t want = std::size_t(std::min<u64>(sizeof piece, facts.size - done));
        in.read(piece, std::streamsize(want));
        // A file that shrinks while it is read ends here. crc_known stays false, so a CRC over
        // part of the file never reaches the matching.
        if (std::size_t(in.gcount()) != want) {
            facts.error = "could not be read to its end";
            return facts;
        }
        running = crc32_update(running, piece, want);
        done += want;
    }
    facts.crc = ~running;
    facts.crc_known = true;
    return facts;
}

// An empty result only means that the file opened and has a plausible size. It may still match no
// backend, or its read may have failed partway; bios_refusal_text then words that with the CRC.
std::string bios_refusal_cause(const BiosFileFacts &facts) {
    if (!facts.opened) return facts.error;
    if (facts.size == 0) return "is empty (0 bytes)";
    if (!plausible_bios_size(facts.size)) return fmt::format("is {} bytes", facts.size);
    return {};
}

std::string bios_refusal_text(const fs::path &image, const BiosFileFacts &facts) {
    const std::string path = VexilCastV4::path_to_utf8(image);
    const std::string image_is = fmt::format("a PlayStation BIOS image is a file of {} bytes (512 KiB)", kBiosImageBytes);
    // A cause found from opening or size goes first, so the CRC is mentioned only for a file whose
    // size could be right.
    if (const std::string cause = bios_refusal_cause(facts); !cause.empty())
        return fmt::format("{}: {}; {}.", path, cause, image_is);
    const std::string crc =
        facts.crc_known ? fmt::format("CRC32 {:08X}", facts.crc)
                        : std::string("CRC32 not computed: ") + (facts.error.empty() ? "too large" : facts.error);
    return fmt::format("{}: that BIOS ({} bytes, {}) is not an image this build accepts.", path, facts.size, crc);
}

const char *bios_refusal_title(const BiosFileFacts &facts) {
    // The titles depend on the exact wording that read_bios_facts puts in error. If "no such file"
    // or the start "is a folder" is changed there, the title here falls to "BIOS Not Readable".
    // The rfind with position 0 is a prefix test.
    if (!facts.opened)
        return facts.error == "no such file"              ? "BIOS Not Found"
               : facts.error.rfind("is a folder", 0) == 0 ? "BIOS Is a Folder"
                                                          : "BIOS Not Readable";
    if (facts.size == 0) return "BIOS File Empty";
    return plausible_bios_size(facts.size) ? "BIOS Not Accepted" : "BIOS Wrong Size";
}

namespace {

void info_box(const std::string &title, const std::string &text) {
    // No message boxes on this host: the line on standard error is the message.
    fmt::print(stderr, "{}: {}\n", title, text);
}

}  // namespace

namespace VexilCastV4 {

// Takes what follows the last dash of the stem, in upper case: "SCPH-1001.bin" gives "1001".
// Without a dash the whole stem counts, so "scph1001.bin" gives "SCPH1001" and the two do not
// match. A stem ending in a dash gives an empty token, which the search treats as no match.
std::string bios_model_token(const fs::path &image) {
    std::string stem = path_to_utf8(image.stem());
    const std::size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem.erase(0, dash + 1);
    // The cast is needed because toupper is undefined for negative char values, which UTF-8 bytes
    // can be.
    for (char &c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

// An empty path or an existing non-folder comes back untouched. Otherwise the last component is
// taken as a model token and looked for beside the path, then in a "bios" folder there. When
// nothing matches, the input itself is returned, so callers compare the result with what they
// passed to learn whether the search hit.
fs::path resolve_bios_rom(const fs::path &path) {
    std::error_code ec;
    if (path.empty() || (exists_quietly(path) && !fs::is_directory(path, ec))) return path;
    const std::string token = bios_model_token(path);
    const auto scan = [&token](const fs::path &folder) -> fs::path {
        std::error_code scan_ec;
        if (token.empty() || folder.empty() || !fs::is_directory(folder, scan_ec)) return {};
        std::vector<PlatDirEntry> entries;
        // Only running out of memory is reported and ends the scan. After any other listing error
        // the loop still runs over whatever entries holds.
        if (!plat_dir_list(folder, entries, scan_ec) && plat_dir_no_memory(scan_ec)) {
            fmt::print(stderr, "vexilcast: {}: not searched for a BIOS image: out of memory\n", path_to_utf8(folder));
            return {};
        }
        // In name order: the same image is found every time.
        for (const PlatDirEntry &found : entries) {
            const fs::path entry = folder / found.name;
            std::string ext = entry.extension().string();
            for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            if ((ext == ".bin" || ext == ".rom") && found.is_file() && bios_model_token(entry) == token)
                return entry;
        }
        return {};
    };
    // A bare name such as "1001" has an empty parent, so neither folder is scanned here. It is
    // found through the climb in resolve_bios_path, which puts a folder in front of it.
    const fs::path parent = path.parent_path();
    if (fs::path found = scan(parent); !found.empty()) return found;
    if (!parent.empty())
        if (fs::path found = scan(parent / "bios"); !found.empty()) return found;
    return path;
}

}  // namespace VexilCastV4

// Tries the path as given, then the token search around it, then the executable's folder and those
// above it. Null or empty text gives an empty path. When nothing is found the path is returned as
// typed, so a non-empty result does not prove that the file exists.
fs::path resolve_bios_path(const char *text, const char *argv0) {
    if (!text || !*text) return {};
    const fs::path path = VexilCastV4::path_from_utf8(text);
    // A folder counts as existing, so it is returned as it stands and later refused as a folder;
    // its name is not used as a token.
    if (exists_quietly(path)) return made_absolute(path);
    const fs::path rom = VexilCastV4::resolve_bios_rom(path);
    if (rom != path) return made_absolute(rom);
    if (VexilCastV4::host_path_is_absolute(path)) return path;

    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (const fs::path found = find_upward(exe_dir, path); !found.empty()) return found / path;
    // Repeats the token search at each level up to the root. For "bios/1001" a level looks in its
    // own bios folder for an image with the token 1001. A candidate equal to folder / path is the
    // search's "nothing found" and is passed over.
    for (fs::path folder = made_absolute(exe_dir);;) {
        const fs::path candidate = VexilCastV4::resolve_bios_rom(folder / path);
        if (candidate != folder / path && exists_quietly(candidate)) return candidate;
        const fs::path parent = folder.parent_path();
        // The root is its own parent; without this test the climb would never end.
        if (parent.empty() || parent == folder) break;
        folder = parent;
    }
    if (const fs::path found = find_upward(exe_dir, fs::path("vexilcast-v4") / path); !found.empty())
        return found / "vexilcast-v4" / path;
    return path;
}

PsxBiosBackend *bios_backend_for_facts(const BiosFileFacts &facts) {
    // plausible_bios_size also makes the seeding call, ahead of the registry walk below. The size
    // test keeps out an empty file, whose CRC is known to be 0.
    if (!facts.opened || !facts.crc_known || facts.size < 1 || !plausible_bios_size(facts.size)) return nullptr;
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        PsxBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->size == facts.size && b->image->crc32 == facts.crc) return b;
    }
    PsxBiosBackend *stand_in = stand_in_backend();
    return stand_in && stand_in->image->size == facts.size ? stand_in : nullptr;
}

// The outputs are written only for facts that were obtained, so a caller must preset them to tell
// a file that did not open from one that did.
PsxBiosBackend *bios_backend_for_file(const fs::path &image, u32 *crc, u64 *size) {
    const BiosFileFacts facts = read_bios_facts(image);
    if (facts.opened && size) *size = facts.size;
    if (facts.crc_known && crc) *crc = facts.crc;
    return bios_backend_for_facts(facts);
}

bool bios_any_image_accepted() { return stand_in_backend() != nullptr; }

bool bios_build_ships_one() { return psx_bios_bundled() && !stand_in_backend(); }

const char *psx_expected_bios_label() {
    // The first retail image compiled in, else the usual file name of a dump.
    static char label[64];
    std::snprintf(label, sizeof(label), "SCPH1001.BIN");
    psx_bios_registry_seeded_count();
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend *b = psx_bios_registry[i];
        if (!b || !b->image || b->image->bundled || !b->image->image_id || !*b->image->image_id) continue;
        std::snprintf(label, sizeof(label), "%s", b->image->image_id);
        break;
    }
    return label;
}

// Bundled images are left out, so a build with nothing else reaches one of the two closing
// sentences. Sizes are shown in KB: 524288 / 1024 = 512.
std::string bios_accepted_images() {
    std::string text;
    const auto append = [&text](const std::string &item) {
        if (!text.empty()) text += ", ";
        text += item;
    };
    psx_bios_registry_seeded_count();
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend *b = psx_bios_registry[i];
        if (!b || !b->image || b->image->bundled) continue;
        append(fmt::format("{} ({} KB)", b->image->image_id ? b->image->image_id : "", b->image->size / 1024));
    }
    // Known images can be named only when the host can build a module for them. A label already
    // present in the text is skipped, so a compiled image is not listed a second time as one to be
    // built.
    if (module_supported())
        for (const PsxKnownBiosImage &known : psx_known_bios_images)
            if (text.find(known.label) == std::string::npos)
                append(fmt::format("{} ({} KB, built on first use)", known.label, known.size / 1024));
    if (text.empty() && stand_in_backend())
        return fmt::format("any {}-byte (512 KiB) image (this build has no compiled BIOS code)", kBiosImageBytes);
    return text.empty() ? fmt::format("only the image it was compiled for, at {}", s_bundled_bios_rel) : text;
}

// True means that a backend has been activated. A backend already registered is tried first;
// failing that, a module is built or loaded for an image the host knows by CRC and size; anything
// else is refused with a warning box.
bool validate_bios_for_launch(const fs::path &image) {
    const BiosFileFacts facts = read_bios_facts(image);
    if (PsxBiosBackend *backend = bios_backend_for_facts(facts)) {
        if (!psx_bios_activate(backend)) return false;
        if (backend == stand_in_backend()) adopt_stand_in_identity(image);
        return true;
    }
    const auto refuse = [&] {
        const std::string text =
            bios_refusal_text(image, facts) + "\n\nThis build accepts: " + bios_accepted_images() + ".";
        launcher_warning(bios_refusal_title(facts), text.c_str());
        return false;
    };
    // A file that did not open has no size or CRC to look up, so it is refused before the host is
    // asked.
    if (!facts.opened) return refuse();
    const u32 crc = facts.crc_known ? facts.crc : 0;
    const u64 size = facts.size;

    const HostServices &services = host_services();
    // Each callback is tested because a host may leave it null. Without a known id the file ends
    // in the refusal below.
    const char *model = module_supported() && services.bios_module_known_id ? services.bios_module_known_id(crc, size)
                                                                           : nullptr;
    if (model) {
        const std::string path = VexilCastV4::path_to_utf8(image);
        // Said before the acquire call, which may take a minute. A module already cached needs no
        // such notice, while a host that cannot tell gets it each time.
        if (!services.bios_module_is_cached || !services.bios_module_is_cached(path.c_str(), s_bios_exe_dir.c_str()))
            info_box("Preparing your BIOS",
                     std::string(model) +
                         " is not part of this build, so it will be compiled from your own image now. This happens "
                         "once and can take a minute; the game starts when it finishes.");
        // Zeroed, so the message below stays well formed when there is no acquire callback or it
        // writes no reason.
        char error[256] = {};
        PsxBiosBackend *built = services.bios_module_acquire
                                    ? services.bios_module_acquire(path.c_str(), s_bios_exe_dir.c_str(), 1, error,
                                                                   sizeof(error))
                                    : nullptr;
        if (built) return psx_bios_activate(built) != 0;
        const std::string text = std::string("Could not build a backend for this BIOS: ") + error +
                                 "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                                 "OpenBIOS.";
        launcher_warning("BIOS Not Prepared", text.c_str());
        return false;
    }

    return refuse();
}

fs::path discover_retail_bios_near(const char *) { return {}; }

// The text counts only with explicit_text set; otherwise the path in bios.cfg is read in its
// place. An empty result with refused still false means that nothing was turned down: either no
// backend is registered or the picker was closed.
fs::path resolve_bios_for_runtime(const char *text, const char *argv0, bool explicit_text, bool *refused,
                                  fs::path *refused_image) {
    PsxBiosBackend *builtin = psx_bios_bundled();
    const bool allowed = builtin && s_openbios_allowed;
    // Must come before the next statement, because module_supported answers false while this
    // folder is empty.
    s_bios_exe_dir = VexilCastV4::path_to_utf8(exe_dir_from_argv(argv0));
    // False only when the bundled image may be used and nothing could run another one. A named or
    // remembered file is then not looked at, and the bundled image is tried directly.
    const bool retail_possible = psx_bios_has_selectable() || module_supported() || !allowed || stand_in_backend();
    if (refused) *refused = false;
    if (refused_image) refused_image->clear();
    // Called without a path, this reports a refusal in which no chosen file is named, and
    // refused_image stays empty.
    const auto refuse = [refused, refused_image](const fs::path &image = {}) {
        if (refused) *refused = true;
        if (refused_image) *refused_image = image;
        return fs::path();
    };

    // With no backend registered no image could be accepted, so this comes before any file is
    // looked for.
    if (psx_bios_registry_seeded_count() == 0) {
        launcher_warning(
            "Setup host \u2014 finish Generate & rebuild",
            "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & rebuild in the "
            "launcher. After that succeeds, open this same shortcut again \u2014 it starts the game from "
            "build-release/ (where bios/, mods/, and settings live).\n\nOr run build-release/<game>.exe directly.");
        return {};
    }

    // A remembered BIOS that is gone; named when nothing can run in its place.
    fs::path gone;
    if (retail_possible) {
        fs::path candidate;
        if (text && *text && explicit_text) {
            candidate = resolve_bios_path(text, argv0);
            // A named file that is not there is said so; only a remembered one is skipped quietly.
            if (!exists_quietly(candidate)) {
                const fs::path named = made_absolute(candidate.empty() ? VexilCastV4::path_from_utf8(text) : candidate);
                // The facts are read for a file already known to be absent, because the title and
                // text of the refusal are made from them.
                const BiosFileFacts facts = read_bios_facts(named);
                const std::string why =
                    bios_refusal_text(named, facts) + "\n\nThis build accepts: " + bios_accepted_images() + ".";
                launcher_warning(bios_refusal_title(facts), why.c_str());
                return refuse(named);
            }
        } else {
            const fs::path remembered = read_cached_path(argv0, "bios.cfg");
            // If bios.cfg names nothing, gone stays empty too. That later separates a lost BIOS
            // from one that was never chosen.
            if (!remembered.empty() && exists_quietly(remembered)) candidate = remembered;
            else gone = remembered;
        }
        // A refused file was said; another is never put in its place.
        if (!candidate.empty() && exists_quietly(candidate))
            return validate_bios_for_launch(candidate) ? candidate : refuse(candidate);
    }

    if (allowed) {
        const fs::path bundled = resolve_bios_path(s_bundled_bios_rel, argv0);
        // Read once: the image the run starts on, or the file there that is refused.
        const fs::path place = bundled.empty() ? fs::path(s_bundled_bios_rel) : bundled;
        const bool something_there = exists_quietly(place);
        const BiosFileFacts facts = something_there ? read_bios_facts(place) : BiosFileFacts{};
        // The match has to be the built-in backend itself. An image of another registered backend
        // lying in this place is not started unasked; it is named in the message below. With
        // nothing there the default facts have opened false and match no backend.
        if (!bundled.empty() && bios_backend_for_facts(facts) == builtin && psx_bios_activate(builtin)) return bundled;
        // A BIOS is chosen: the one remembered, and the run lacks it, not a choice.
        if (!gone.empty()) {
            const BiosFileFacts gone_facts = read_bios_facts(gone);
            const std::string why = bios_refusal_text(gone, gone_facts) +
                                    "\n\nChoose a PlayStation BIOS image with --bios or in the launcher. This build "
                                    "accepts: " + bios_accepted_images() + ".";
            launcher_warning(bios_refusal_title(gone_facts), why.c_str());
            return refuse();
        }
        // A file put where the image without a choice is looked for is named
        // with its refusal; nothing there is nothing to say in a build that ships none.
        const bool ships = bios_build_ships_one();
        std::string message = ships ? "No BIOS is chosen, and this build's own image is missing or does not match."
                                    : "No BIOS is chosen, and this build ships none.";
        if (something_there) message += "\n\n" + bios_refusal_text(place, facts);
        else if (ships) message += "\n\n" + VexilCastV4::path_to_utf8(place) + ": no such file.";
        message += "\n\nChoose a PlayStation BIOS image with --bios or in the launcher. This build accepts: " +
                   bios_accepted_images() + ".";
        launcher_warning("BIOS Needed", message.c_str());
        return refuse();
    }

    // Reached only when the bundled image is absent or not allowed, since the branch above returns
    // on every path.
    const std::string accepted = bios_accepted_images();
    info_box(s_picker_game_name + " \u2014 PlayStation BIOS needed",
             s_picker_game_name +
                 " requires a PlayStation BIOS.\n\nStep 1 of 2 \u2014 PlayStation BIOS\n\nIn the next window, select "
                 "your PlayStation BIOS dump. This build accepts: " +
                 accepted + ". Usually named " + psx_expected_bios_label() +
                 " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT "
                 "the game disc \u2014 that is asked for next.)");
    const std::string title = s_picker_game_name + " \u2014 Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
    // Label and pattern are separated by a NUL and the list ends with two, the second being the
    // literal's own terminator. Passing it through a type that stops at the first NUL would lose
    // the pattern.
    static const char kFilter[] = "PlayStation BIOS (*.bin)\0*.bin\0";
    // A refused pick has already shown its reason in validate_bios_for_launch, so the picker
    // simply opens again until a file is accepted or the user closes it. Only an accepted pick is
    // written to bios.cfg, so a bad choice is not remembered for the next start.
    for (;;) {
        std::string picked;
        if (!pick_runtime_file(title.c_str(), kFilter, picked, "--bios")) return {};
        const fs::path pick = VexilCastV4::path_from_utf8(picked);
        if (validate_bios_for_launch(pick)) {
            remember_cached_path(argv0, "bios.cfg", pick);
            return pick;
        }
    }
}
