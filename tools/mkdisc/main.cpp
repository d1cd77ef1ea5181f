// vx_mkdisc --out DISC.cue --volume ID [--exe NAME=image@address] [--audio-tone HZ:SECONDS] [NAME=file ...]
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "mkdisc.h"

namespace {

bool read_file(const std::string &path, std::vector<std::uint8_t> &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int usage() {
    fmt::print(stderr, "usage: vx_mkdisc --out DISC.cue --volume ID [--exe NAME=image@address] [--audio-tone HZ:SECONDS] "
               "[NAME=file ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string cue, volume;
    std::vector<std::uint8_t> audio;
    bool has_audio = false;
    std::vector<mkdisc::DiscFile> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each of these options takes the next argument as its value, so this check is what lets
        // the branches below use argv[++i] without running past the end.
        if ((arg == "--out" || arg == "--volume" || arg == "--exe" || arg == "--audio-tone") && i + 1 >= argc)
            return usage();
        if (arg == "--audio-tone") {
            double hertz = 0, seconds = 0;
            // The increment happens inside the call, so argv[i] in the error message is already
            // the value. The 600 second limit keeps the track at 600 * 44100 * 4 = 105,840,000
            // bytes at most.
            if (std::sscanf(argv[++i], "%lf:%lf", &hertz, &seconds) != 2 || hertz <= 0 || seconds <= 0 || seconds > 600) {
                fmt::print(stderr, "vx_mkdisc: bad tone \"{}\" (HZ:SECONDS)\n", argv[i]);
                return 1;
            }
            audio = mkdisc::make_tone(hertz, seconds);
            has_audio = true;
            continue;
        }
        if (arg == "--out") {
            cue = argv[++i];
            continue;
        }
        if (arg == "--volume") {
            volume = argv[++i];
            continue;
        }
        // Whatever is not a known option is taken as NAME=file; a mistyped option without '='
        // therefore ends in the usage text.
        const bool exe = arg == "--exe";
        const std::string spec = exe ? argv[++i] : arg;
        const auto eq = spec.find('=');
        if (eq == std::string::npos || eq == 0) return usage();
        mkdisc::DiscFile f;
        f.name = spec.substr(0, eq);
        std::string path = spec.substr(eq + 1);
        std::uint32_t address = 0;
        if (exe) {
            // The last '@' splits off the address, so the path itself may contain others.
            const auto at = path.rfind('@');
            char *end = nullptr;
            if (at == std::string::npos) return usage();
            address = std::uint32_t(std::strtoul(path.c_str() + at + 1, &end, 0));
            // Base 0 accepts 0x for hexadecimal. An empty number parses as zero, so the zero test
            // also catches "NAME=image@".
            if (!end || *end || address == 0) {
                fmt::print(stderr, "vx_mkdisc: bad load address in \"{}\"\n", spec);
                return 1;
            }
            // Cut only now, because end points into this string's buffer while the address is
            // checked.
            path.resize(at);
        }
        if (!read_file(path, f.data)) {
            fmt::print(stderr, "vx_mkdisc: {}: cannot read\n", path);
            return 1;
        }
        // Stack just below the top of the 2 MiB RAM.
        if (exe) f.data = mkdisc::make_exe(f.data, address, 0x801FFF00u);
        files.push_back(std::move(f));
    }
    // Checked after the loop since the options may come in any order.
    if (cue.empty() || volume.empty()) return usage();
    std::string message;
    // A null pointer, not an empty vector, means a disc without an audio track.
    if (!mkdisc::write_disc(cue, volume, std::move(files), message, has_audio ? &audio : nullptr)) {
        fmt::print(stderr, "vx_mkdisc: {}\n", message);
        return 1;
    }
    return 0;
}
