// Shared by the identity and digest tests: images with a boot file, a CHD
// made by chdman, and outside tools as independent oracles.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "child_guard.h"
#include "disc_test_util.h"

namespace identity_test {

// Standard output of a shell command with the trailing newline removed;
// empty when it fails.
inline std::string command_output(const std::string &command) {
    int status = -1;
    std::string out = guarded_output(command, &status);
    if (status != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::string quoted(const std::filesystem::path &path) { return "'" + path.string() + "'"; }

inline std::string sha256sum(const std::filesystem::path &path) {
    const std::string line = command_output("sha256sum " + quoted(path));
    return line.substr(0, line.find(' '));
}

inline std::string sha256sum_of_files(const std::vector<std::filesystem::path> &paths) {
    std::string files;
    for (const auto &p : paths) files += " " + quoted(p);
    const std::string line = command_output("cat" + files + " | sha256sum");
    return line.substr(0, line.find(' '));
}

// zlib's CRC-32 of the files one after another.
inline u32 zlib_crc32(const std::vector<std::filesystem::path> &paths) {
    std::string args;
    for (const auto &p : paths) args += " " + quoted(p);
    const std::string text = command_output(
        "python3 -c 'import sys, zlib\nc = 0\nfor p in sys.argv[1:]: c = zlib.crc32(open(p, \"rb\").read(), c)\n"
        "print(c)'" + args);
    return text.empty() ? 0 : u32(std::stoul(text));
}

inline bool make_chd(const std::filesystem::path &cue, const std::filesystem::path &chd) {
    return disc_test::run_command("chdman createcd -f -i " + quoted(cue) + " -o " + quoted(chd) + " >/dev/null 2>&1");
}

// A file system with SYSTEM.CNF and some compressible but distinct data,
// padded to `sectors` sectors.
inline std::vector<u8> game_iso(const std::string &system_cnf, u32 sectors, const std::string &volume_id = "GAME") {
    std::string filler;
    for (int i = 0; filler.size() < 300000; ++i) filler += "level data block " + std::to_string(i) + "\n";
    std::vector<u8> iso = disc_test::build_iso9660(
        {{"", "SYSTEM.CNF", std::vector<u8>(system_cnf.begin(), system_cnf.end())},
         {"DATA", "LEVEL.DAT", std::vector<u8>(filler.begin(), filler.end())}},
        volume_id);
    if (iso.size() < std::size_t(sectors) * 2048) iso.resize(std::size_t(sectors) * 2048, 0);
    return iso;
}

}  // namespace identity_test
