// Native overlay libraries compiled at test time with the build's C compiler.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace overlay_fixture {

// Leaves "<MARKER>.loaded" behind whenever the library is mapped; answers
// the interface check with ABI when that is defined.
inline constexpr const char *kProbeSource = R"(
#include <stdio.h>
static void mark(void) { char p[4096]; snprintf(p, sizeof p, "%s.loaded", MARKER);
                         FILE *f = fopen(p, "w"); if (f) fclose(f); }
__attribute__((constructor)) static void on_load(void) { mark(); }
#ifdef ABI
unsigned overlay_abi(void) { return ABI; }
#endif
)";

// A guest function that charges cycles, runs a GTE command and makes a timed
// word load, all through the runtime table.
inline constexpr const char *kCallerSource = R"(
#include "psx_overlay_abi.h"
static const OverlayRuntimeCallbacks *rt;
uint32_t overlay_abi(void) { return PSX_OVERLAY_ABI_VERSION; }
void overlay_init(const OverlayRuntimeCallbacks *table) { rt = table; }
void overlay_flush_cycles(void) {}
void func_80100000(struct CPUState *ctx) {
    uint32_t *words = (uint32_t *)ctx;
    rt->cpu_charge(CHARGE);
    rt->gte_execute(ctx, GTE_COMMAND);
    words[2] = rt->load_word(ctx, words[4], 2, 0);
    words[32] = 0;
}
)";

inline bool compile(const std::filesystem::path &source_dir, const std::string &source,
                    const std::filesystem::path &out, const std::string &defines) {
    std::filesystem::create_directories(source_dir);
    std::filesystem::create_directories(out.parent_path());
    const std::filesystem::path src = source_dir / (out.filename().string() + ".c");
    std::ofstream(src) << source;
    const std::string cmd = std::string(VX_TEST_CC) + " -shared -fPIC -I'" + VX_TEST_ABI_INCLUDE + "' -o '" +
                            out.string() + "' '" + src.string() + "' " + defines;
    if (std::system(cmd.c_str()) != 0) return false;
    std::filesystem::permissions(out, std::filesystem::perms(0755));
    return true;
}

}  // namespace overlay_fixture
