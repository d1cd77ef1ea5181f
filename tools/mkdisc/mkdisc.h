// Writes a one-track CD image (cue sheet and raw 2352-byte Mode 2 Form 1
// sectors) holding an ISO9660 file system with the given files in its root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mkdisc {

struct DiscFile {
    std::string name;  // 8.3 in upper case, stored with ";1"
    std::vector<std::uint8_t> data;
};

// A raw program image wrapped as a PS-X EXE loaded at `load_address`, which
// is also its entry point.
std::vector<std::uint8_t> make_exe(const std::vector<std::uint8_t> &image, std::uint32_t load_address,
                                   std::uint32_t stack_top);

// Writes `cue` and the .bin next to it. With `audio` (16-bit stereo PCM at
// 44,100 Hz, little-endian), a second track holds it after a two-second
// pregap of silence. On failure `message` names the file and what is wrong.
bool write_disc(const std::filesystem::path &cue, const std::string &volume_id, std::vector<DiscFile> files,
                std::string &message, const std::vector<std::uint8_t> *audio = nullptr);

// Wraps a 2048-byte ISO9660 volume (from any maker) into raw Mode 2 Form 1
// sectors, written as `cue` and the .bin next to it.
bool wrap_iso(const std::filesystem::path &cue, const std::vector<std::uint8_t> &iso, std::string &message);

// A sine tone as CD audio: `seconds` of `hertz` at half of full scale.
std::vector<std::uint8_t> make_tone(double hertz, double seconds);

// Both checks answer an empty string when the name is usable.
std::string check_file_name(const std::string &name);
std::string check_volume_id(const std::string &id);

}  // namespace mkdisc
