// A native overlay library of one guest function (v0 = a0 + 5 at 0x80100000),
// compiled with the build's C compiler for the loader benchmarks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// false when no C compiler could build it.
inline bool bench_build_add5_library(const std::filesystem::path &so, const std::filesystem::path &source) {
    std::ofstream(source) << "#include \"psx_overlay_abi.h\"\n"
                             "uint32_t overlay_abi(void) { return PSX_OVERLAY_ABI_VERSION; }\n"
                             "void overlay_init(const OverlayRuntimeCallbacks *t) { (void)t; }\n"
                             "void overlay_flush_cycles(void) {}\n"
                             "struct CPUState { uint32_t gpr[32], pc; };\n"
                             "void func_80100000(struct CPUState *c) { c->gpr[2] = c->gpr[4] + 5; c->pc = 0; }\n";
    const std::string cmd = std::string(VX_BENCH_CC) + " -shared -fPIC -I'" + VX_BENCH_ABI_INCLUDE + "' -o '" +
                            so.string() + "' '" + source.string() + "'";
    return std::system(cmd.c_str()) == 0;
}
