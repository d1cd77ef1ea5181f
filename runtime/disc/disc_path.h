// Disc path resolution: turns the file a user chose into the image to mount
// and the file that holds the data track. A track .bin of a multi-track set
// is replaced by the cue sheet that owns it; a broken cue sheet by a single
// image beside it. Problems show in `note` and the flags; no memory to read a
// sheet or list a folder throws std::bad_alloc.
#pragma once

#include <filesystem>
#include <string>

namespace VexilCastV4 {

struct DiscPathResolution {
    std::filesystem::path requested;   // the chosen path in absolute form
    std::filesystem::path mount_path;  // what the disc image reader opens
    std::filesystem::path data_path;   // the file of the data track
    bool mounts_cue = false;           // mount_path is a complete, usable cue sheet
    bool used_owning_cue = false;      // the chosen track image was replaced by its sheet
    bool cue_fallback = false;         // an unusable sheet was replaced by one image
    bool refused = false;              // the sheet was read and refused for what it says
    std::string note;                  // user-facing sentence, UTF-8
};

DiscPathResolution resolve_disc_path(const std::filesystem::path &path);

// A usable cue sheet in the image's folder that references it, or empty.
std::filesystem::path find_owning_cue(const std::filesystem::path &track_image);
// An image with the cue sheet's stem beside it, or empty.
std::filesystem::path find_sibling_image(const std::filesystem::path &cue);
// Relative paths are made absolute against the working folder; a path that
// begins with "/" is returned unchanged, as is an empty one.
std::filesystem::path absolute_or_self(const std::filesystem::path &path);
bool same_file_path(const std::filesystem::path &a, const std::filesystem::path &b);

// Image data and cue sheets are read only from regular files (symbolic
// links followed): opening a FIFO or a device node could block for ever.
bool disc_is_regular_file(const std::filesystem::path &path);
// Why the file at `path` cannot be read as image data, to be said after the
// path: "no such file", "is a folder", "is a named pipe, not a regular
// file", or the system's text; empty when it is a readable regular file.
std::string disc_file_problem(const std::filesystem::path &path);
// The image and, for a cue sheet, every file it names are regular files.
bool disc_image_files_regular(const std::filesystem::path &mount_path);
// The image and, for a cue sheet, every file it names were given to the
// program this run: no debug output may replace them (kept_files.h).
void disc_claim_given_files(const std::filesystem::path &mount_path);

}  // namespace VexilCastV4
