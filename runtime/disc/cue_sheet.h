// Cue sheets: the data files of a disc image and the tracks inside them.
// The parser is lenient: it ignores lines it does not understand and writes no
// messages. It refuses the sheet, with `error`, only for a time outside a
// disc's range, more tracks or files than a disc holds, or a file that is not
// a regular one within the size bound.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "psx_types.h"

namespace VexilCastV4 {

struct CueFileRef {
    std::string name;            // as written in the FILE line
    std::filesystem::path path;  // resolved against the cue's folder
    bool binary = false;         // type word is BINARY (any case)
    bool exists = false;         // path exists and is not a directory
};

// Positions and lengths in sectors; INDEX positions count from the start of
// the track's file.
struct CueTrack {
    s32 number = 0;
    bool audio = false;
    u64 file_index = 0;
    s32 index01 = 0;
    s32 index00 = 0;
    bool has_index00 = false;
    s32 pregap = 0;
    s32 postgap = 0;
    s32 sector_size = 0;  // 2352, 2048, 2336, or 0 when the mode word does not say
};

struct CueSheet {
    bool ok = false;    // the cue file could be read
    std::string error;  // why the sheet or the file was refused (it is then not usable), naming the file
    std::vector<CueFileRef> files;
    std::vector<CueTrack> tracks;
    std::vector<s32> unindexed_tracks;  // TRACK lines never followed by their INDEX 01

    bool usable() const;
    bool has_non_binary_file() const;
    // File of the first data track; 0 when there is none.
    u64 data_file_index() const;
};

// A disc holds at most 99 tracks; 99 of them with every line a sheet may
// give them take a few kilobytes.
inline constexpr std::size_t CUE_MAX_TRACKS = 99;
inline constexpr std::size_t CUE_SHEET_MAX_BYTES = std::size_t(1) << 20;

// Throws std::bad_alloc when there is no memory to read or hold it.
CueSheet parse_cue_sheet(const std::filesystem::path &path);

// The entries of a folder in name order (none when it cannot be listed). No
// memory for them throws std::bad_alloc.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path &folder);

// Finds a FILE name on disk; only the last component is matched without
// regard to letter case.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path &cue_folder, const std::string &name);

// `extension` includes its dot (".cue"); compared without regard to case.
bool path_has_extension_ci(const std::filesystem::path &path, const char *extension);

}  // namespace VexilCastV4
