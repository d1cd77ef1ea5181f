// Disc identity: what the launch checks and the launcher need to judge a
// chosen disc image before any session uses it. Never fails: every problem,
// no memory for the check among them, is a flag and a sentence in the result.
// The image is read in small pieces, however large it is.
#pragma once

#include <filesystem>
#include <string>

#include "psx_types.h"

namespace PS1 {
class ISOReader;
}

namespace VexilCastV4 {

struct DiscIdentity {
    bool opened = false;
    bool iso9660 = false;
    std::string volume_id;    // trailing spaces and tabs removed
    std::string boot_serial;  // ABCD-12345, or empty
    std::string region;       // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_checked = false;
    bool serial_match = false;
    bool crc_computed = false;
    u32 image_crc32 = 0;
    bool crc_expected = false;
    bool crc_match = false;
    bool mounts_cue = false;
    bool cue_fallback = false;
    bool used_owning_cue = false;
    bool sheet_refused = false;  // the cue sheet was read and refused for what it says
    bool toc_mounted = false;
    u32 track_count = 0;
    u32 sector_count = 0;  // also the lead-out LBA
    std::string toc_fingerprint;
    // Empty when the image can be mounted and its track files hold what the
    // cue sheet and the ISO9660 volume need; otherwise why not, naming the file.
    std::string layout_problem;
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;  // the last failure met
    // The check could not get the memory it needs; `error` says so and no
    // other member tells anything of the image.
    bool no_memory = false;
};

struct NetplayDiscExpect {
    bool require_cue = false;
    s32 required_tracks = 0;  // below 1: no requirement
    bool has_required_leadout_lba = false;
    u32 required_leadout_lba = 0;
    std::string required_disc_fp;  // empty: no requirement
};

// `expected_serial` in either form (ABCD-12345 or ABCD_123.45), any case;
// empty skips the check. `crc_expected` and `compute_crc` are independent.
DiscIdentity identify_disc(const std::filesystem::path &path, const std::string &expected_serial, u32 expected_crc,
                           bool crc_expected, bool compute_crc, const NetplayDiscExpect *expect);

// SHA-256 of the reader's track layout as 64 lower-case hex digits; equal
// layouts give equal fingerprints whatever the sector contents.
std::string disc_toc_fingerprint(const PS1::ISOReader &reader);

void apply_netplay_disc_expect(DiscIdentity &identity, const NetplayDiscExpect &expect);

// The first boot serial after a "cdrom:" in the bytes, as ABCD-12345.
std::string scan_boot_serial(const u8 *bytes, std::size_t size);
std::string region_from_serial(const std::string &serial);

// CRC-32 of exactly `size` bytes of a regular file from its start; false
// when the file does not open or ends early.
bool disc_file_crc32(const std::filesystem::path &path, u64 size, u32 *crc);

}  // namespace VexilCastV4
