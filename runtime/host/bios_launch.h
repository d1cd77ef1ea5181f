// Which BIOS image a session runs: the file search (model tokens such as
// 1001 for SCPH-1001), recognition by size and CRC-32 against the compiled
// backends, the acceptance dialogs, and the decision for a direct boot.
#pragma once

#include <filesystem>
#include <string>

#include "psx_bios_module.h"
#include "psx_types.h"

struct PsxBiosBackend;


extern std::string s_bios_exe_dir;
extern const char *const s_bundled_bios_rel;

namespace VexilCastV4 {

std::string bios_model_token(const std::filesystem::path &image);
std::filesystem::path resolve_bios_rom(const std::filesystem::path &path);

}  // namespace VexilCastV4

inline constexpr u64 kBiosImageBytes = 524288;

// What a BIOS candidate is: whether it opens, its size and, for a file of
// sane size, its CRC-32; `error` says why it does not open or read.
struct BiosFileFacts {
    bool opened = false;
    u64 size = 0;
    bool crc_known = false;
    u32 crc = 0;
    std::string error;
};
BiosFileFacts read_bios_facts(const std::filesystem::path &image);
// Why the file is no BIOS by what it is, after its path ("no such file", "is
// a folder, not a file", "is a named pipe, not a regular file", "is empty (0
// bytes)", "is 1000 bytes"); empty when its size is one a BIOS may have.
std::string bios_refusal_cause(const BiosFileFacts &facts);
// "<path>: ..." telling why the file is no BIOS this build runs: missing, a
// folder or no regular file, unreadable, empty, its size, or its CRC-32 not
// an image this build accepts.
std::string bios_refusal_text(const std::filesystem::path &image, const BiosFileFacts &facts);
// The box's title for that cause ("BIOS Not Found", "BIOS Wrong Size", ...).
const char *bios_refusal_title(const BiosFileFacts &facts);

std::filesystem::path resolve_bios_path(const char *text, const char *argv0);
// The registered backend whose image has the file's size and CRC-32, or null.
// The CRC-32 is reported for any file of sane size.
PsxBiosBackend *bios_backend_for_file(const std::filesystem::path &image, u32 *crc = nullptr, u64 *size = nullptr);
// The same for facts already read.
PsxBiosBackend *bios_backend_for_facts(const BiosFileFacts &facts);
std::string bios_accepted_images();
// True when the built-in backend runs any 512 KiB image (no compiled BIOS bodies).
bool bios_any_image_accepted();
// True when the built-in backend is a compiled BIOS that expects its own
// image beside the program; without compiled BIOS bodies the build ships none.
bool bios_build_ships_one();
const char *psx_expected_bios_label();
bool validate_bios_for_launch(const std::filesystem::path &image);
// The named BIOS, else the remembered one, else the bundled one, else the
// picker. A BIOS refused (or none to be had) leaves it empty and sets
// `refused`, its one message said: a refused file is never replaced.
// `refused_image` gets the file named (by --bios or bios.cfg) that was
// refused; it stays empty when no file was named.
std::filesystem::path resolve_bios_for_runtime(const char *text, const char *argv0, bool explicit_text,
                                               bool *refused = nullptr, std::filesystem::path *refused_image = nullptr);
std::filesystem::path discover_retail_bios_near(const char *argv0);
