// Program entry. The host shell is still small: it checks its arguments,
// loads the BIOS image when one is given, and exits.
#include <fmt/core.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "memory.h"

namespace {

constexpr const char *USAGE =
    "usage: vexilcast [--bios PATH | PATH] [--disc PATH]\n"
    "  --bios PATH   BIOS image (512 KiB) to load\n"
    "  --disc PATH   disc image (not used yet)\n"
    "  --help        show this text\n";

}  // namespace

int main(int argc, char **argv) {
    std::string bios;
    std::string disc;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            fmt::print("{}", USAGE);
            return 0;
        }
        if (std::strcmp(arg, "--bios") == 0 || std::strcmp(arg, "--disc") == 0) {
            if (!has_value) {
                fmt::print(stderr, "vexilcast: {} needs a path\n{}", arg, USAGE);
                return 1;
            }
            (arg[2] == 'b' ? bios : disc) = argv[++i];
            continue;
        }
        if (arg[0] == '-') {
            fmt::print(stderr, "vexilcast: unknown option '{}'\n{}", arg, USAGE);
            return 1;
        }
        if (!bios.empty()) {
            fmt::print(stderr, "vexilcast: unexpected argument '{}'\n{}", arg, USAGE);
            return 1;
        }
        bios = arg;
    }
    if (bios.empty()) {
        fmt::print("vexilcast: no BIOS given; nothing to run yet\n");
        return 0;
    }
    memory_init(bios.c_str());
    fmt::print("vexilcast: BIOS {} loaded (word sum {:08X})\n", bios, memory_get_bios_checksum());
    if (!disc.empty()) fmt::print("vexilcast: disc images are not read yet; ignoring {}\n", disc);
    return 0;
}
