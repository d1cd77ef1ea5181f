/*
 * Works out what to mount for a chosen file from its extension, the cue sheets around it and what
 * exists on disk. resolve_disc_path drives this: a cue sheet is parsed and, when unusable, may be
 * replaced through fallback_candidate, while a track image is traced back to its sheet through
 * find_owning_cue. The functions that check or claim files stand apart from that path and work on
 * an image already picked. No state is kept between calls, so each call reads the sheets and
 * folders again.
 */
#include "disc_path.h"

#include <fmt/format.h>

#include <cstdint>
#include <system_error>

#include "bounded_file.h"
#include "cue_sheet.h"
#include "kept_files.h"
#include "plat_path.h"

namespace VexilCastV4 {

namespace {

namespace fs = std::filesystem;

// Order matters: find_sibling_image tries these in turn, so GAME.bin wins over GAME.iso when both
// lie beside GAME.cue.
constexpr const char *kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool has_image_extension(const fs::path &path) {
    for (const char *ext : kImageExtensions)
        if (path_has_extension_ci(path, ext)) return true;
    return false;
}

// An error while looking, such as a folder that may not be searched, counts as absent.
bool exists_quietly(const fs::path &path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

bool is_directory_quietly(const fs::path &path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && !ec;
}

// Compares through same_file_path, so a link or another spelling of the path still counts as a
// reference.
bool sheet_references(const CueSheet &sheet, const fs::path &track_image) {
    for (const CueFileRef &f : sheet.files)
        if (same_file_path(f.path, track_image)) return true;
    return false;
}

std::string file_name(const fs::path &path) { return path.filename().string(); }

// The index is checked because it may lie outside the list, as any index does for a sheet without
// files; the caller's path is returned then.
fs::path data_file_of(const CueSheet &sheet, const fs::path &otherwise) {
    const u64 index = sheet.data_file_index();
    return index < sheet.files.size() ? sheet.files[index].path : otherwise;
}

// A sheet that cannot be used: its data file, any existing file it names, or
// an image with its own name.
fs::path fallback_candidate(const CueSheet &sheet, const fs::path &cue) {
    // Only files both binary and present qualify. If the data file is missing, the first present
    // binary file is taken, whatever its tracks hold.
    const u64 index = sheet.data_file_index();
    if (index < sheet.files.size() && sheet.files[index].binary && sheet.files[index].exists)
        return sheet.files[index].path;
    for (const CueFileRef &f : sheet.files)
        if (f.binary && f.exists) return f.path;
    return find_sibling_image(cue);
}

// Lists absent files only: with A.bin present and B.bin and C.bin absent, the sentence ends in
// "B.bin", "C.bin".
std::string missing_files_note(const CueSheet &sheet, const fs::path &cue) {
    std::string list;
    for (const CueFileRef &f : sheet.files) {
        if (f.exists) continue;
        if (!list.empty()) list += ", ";
        list += fmt::format("\"{}\"", f.name);
    }
    return fmt::format("The cue sheet \"{}\" references files that are not next to it: {}.", file_name(cue), list);
}

}  // namespace

bool disc_is_regular_file(const fs::path &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

// The order decides the wording: an empty path, a path problem and absence are each answered
// before check_regular_file gives its own reason.
std::string disc_file_problem(const fs::path &path) {
    if (path.empty()) return "no such file";
    if (std::string problem = plat_path_problem(path.native()); !problem.empty()) return problem;
    std::error_code ec;
    if (fs::status(path, ec).type() == fs::file_type::not_found) return "no such file";
    std::string why;
    if (psx::check_regular_file(path, SIZE_MAX, &why)) return {};
    return std::string(psx::bounded_file_system_reason(why));
}

// Files the sheet names but that do not exist are skipped, so true does not mean that the set is
// complete.
bool disc_image_files_regular(const fs::path &mount_path) {
    if (!disc_is_regular_file(mount_path)) return false;
    if (!path_has_extension_ci(mount_path, ".cue")) return true;
    for (const CueFileRef &f : parse_cue_sheet(mount_path).files)
        if (f.exists && !disc_is_regular_file(f.path)) return false;
    return true;
}

// Unlike disc_image_files_regular, this also covers named files that are absent.
void disc_claim_given_files(const fs::path &mount_path) {
    if (mount_path.empty()) return;
    psx::given_file_claim("the disc image", mount_path);
    if (!path_has_extension_ci(mount_path, ".cue")) return;
    for (const CueFileRef &f : parse_cue_sheet(mount_path).files)
        psx::given_file_claim("a track file of the disc image", f.path);
}

// If the working folder cannot be had, the path comes back as given, so the result may still be
// relative.
fs::path absolute_or_self(const fs::path &path) {
    if (path.empty() || path.native().front() == '/') return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

bool same_file_path(const fs::path &a, const fs::path &b) {
    // fs::equivalent compares the files themselves, so links match, but it needs files that exist.
    // Otherwise only the normalised text is compared: "d/./a.bin" equals "d/a.bin", but two routes
    // through a link differ.
    if (exists_quietly(a) && exists_quietly(b)) {
        std::error_code ec;
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return a.lexically_normal() == b.lexically_normal();
}

fs::path find_owning_cue(const fs::path &track_image) {
    // The sheet with the image's own name is tried first, which can save listing the folder. A
    // matching name is not enough: the sheet must also be usable and reference this image.
    fs::path same_name = track_image;
    same_name.replace_extension(".cue");
    if (exists_quietly(same_name)) {
        const CueSheet sheet = parse_cue_sheet(same_name);
        if (sheet.usable() && sheet_references(sheet, track_image)) return same_name;
    }

    const fs::path folder = track_image.parent_path();
    // A bare file name has an empty parent, which is no directory, so the search would end here;
    // resolve_disc_path passes the absolute form.
    if (!is_directory_quietly(folder)) return {};
    for (const fs::path &entry : list_folder(folder)) {
        // The sheet with the same name was already judged above and is not parsed again.
        if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, same_name)) continue;
        const CueSheet sheet = parse_cue_sheet(entry);
        if (sheet.usable() && sheet_references(sheet, track_image)) return entry;
    }
    return {};
}

fs::path find_sibling_image(const fs::path &cue) {
    for (const char *ext : kImageExtensions) {
        fs::path candidate = cue;
        candidate.replace_extension(ext);
        if (exists_quietly(candidate) && !is_directory_quietly(candidate)) return candidate;
    }

    // On a case-sensitive file system GAME.BIN is found only by listing.
    const fs::path folder = cue.parent_path();
    if (!is_directory_quietly(folder)) return {};
    // The stem must match in case as well; only the extension is compared without regard to case.
    const fs::path stem = cue.stem();
    for (const fs::path &entry : list_folder(folder))
        if (entry.stem() == stem && has_image_extension(entry)) return entry;
    return {};
}

// Unless a branch replaces them, mount_path and data_path stay the requested path, even when
// nothing usable was found. A filled mount_path is therefore no sign of success; the flags and the
// note tell the outcome.
DiscPathResolution resolve_disc_path(const fs::path &path) {
    DiscPathResolution r;
    r.requested = absolute_or_self(path);
    r.mount_path = r.data_path = r.requested;
    if (r.requested.empty() || path_has_extension_ci(r.requested, ".chd")) return r;

    if (path_has_extension_ci(r.requested, ".cue")) {
        const CueSheet sheet = parse_cue_sheet(r.requested);
        if (sheet.usable()) {
            r.mounts_cue = true;
            r.data_path = data_file_of(sheet, r.requested);
            return r;
        }
        // A sheet refused for what it says is no disc: nothing it names is
        // mounted in its place.
        if (sheet.ok && !sheet.error.empty()) {
            r.note = sheet.error;
            r.refused = true;
            return r;
        }
        const fs::path candidate = fallback_candidate(sheet, r.requested);
        if (!candidate.empty()) {
            r.mount_path = r.data_path = absolute_or_self(candidate);
            r.cue_fallback = true;
            r.note = fmt::format(
                "The cue sheet \"{}\" does not resolve to a usable BINARY payload; falling back to \"{}\". "
                "CD audio tracks described by the cue will not be available.",
                file_name(r.requested), file_name(r.mount_path));
            return r;
        }
        const std::string cue = file_name(r.requested);
        // A sheet the reader refused carries its error; one without is not there.
        if (!sheet.ok && !sheet.error.empty())
            r.note = fmt::format("The cue sheet \"{}\" could not be read: {}", cue, sheet.error);
        else if (!sheet.ok)
            r.note = fmt::format("The cue sheet \"{}\" does not exist.", cue);
        else if (sheet.has_non_binary_file())
            r.note = fmt::format(
                "The cue sheet \"{}\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
                "geometry and cannot be mounted.",
                cue);
        else if (sheet.files.empty())
            r.note = fmt::format("The cue sheet \"{}\" names no FILE.", cue);
        else
            r.note = missing_files_note(sheet, r.requested);
        // Stays false for a sheet that is absent, unreadable or merely lacks its files, since
        // those are not faults in what it says.
        r.refused = sheet.ok && (sheet.has_non_binary_file() || sheet.files.empty());
        return r;
    }

    if (has_image_extension(r.requested)) {
        const fs::path cue = find_owning_cue(r.requested);
        // No sheet claims the image, so it is mounted by itself.
        if (cue.empty()) return r;
        const CueSheet sheet = parse_cue_sheet(cue);
        r.mount_path = absolute_or_self(cue);
        r.data_path = data_file_of(sheet, r.requested);
        r.mounts_cue = r.used_owning_cue = true;
        // For a sheet with a single track the swap is made without a note, as no further tracks
        // are gained.
        if (sheet.tracks.size() >= 2)
            r.note = fmt::format("Mounting \"{}\" instead of \"{}\" so the disc's {} tracks (including CD audio) are "
                                 "available.",
                                 file_name(r.mount_path), file_name(r.requested), sheet.tracks.size());
    }
    return r;
}

}  // namespace VexilCastV4
