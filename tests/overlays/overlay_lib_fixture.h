// Native overlay libraries compiled at test time with the build's C compiler.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <chrono>
#include <thread>

#include "autocompile.h"
#include "child_guard.h"
#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "overlay_loader.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_overlay_abi.h"
#include "psx_ports.h"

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
    if (guarded_system(cmd) != 0) return false;
    std::filesystem::permissions(out, std::filesystem::perms(0755));
    return true;
}

// A library of guest functions whose bodies are C statements over ctx.
struct Fn {
    u32 entry;
    std::string body;  // C statements over ctx
};
struct Lib {
    unsigned abi = PSX_OVERLAY_ABI_VERSION;
    bool pair_export = false;
    u64 pair = 0;
    bool init = true;
    bool flush = true;
    std::vector<Fn> functions;
};

inline std::string library_source(const Lib &lib) {
    std::string s = R"(#include <stdint.h>
#include "psx_overlay_abi.h"
typedef uint32_t (*RdFn)(uint32_t); typedef void (*WrFn)(uint32_t, uint32_t);
struct CPUState { uint32_t gpr[32], pc, hi, lo, cop0[32], d2[32], c2[32]; RdFn rw; WrFn ww; RdFn rh; WrFn wh; RdFn rb; WrFn wb; };
static const OverlayRuntimeCallbacks *rt;
)";
    if (lib.abi) s += "uint32_t overlay_abi(void) { return " + std::to_string(lib.abi) + "u; }\n";
    if (lib.pair_export) s += "uint64_t overlay_pair_id(void) { return " + std::to_string(lib.pair) + "ull; }\n";
    if (lib.init) s += "void overlay_init(const OverlayRuntimeCallbacks *t) { rt = t; }\n";
    if (lib.flush) s += "void overlay_flush_cycles(void) {}\n";
    for (const Fn &f : lib.functions) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", f.entry);
        s += std::string("void ") + name + "(struct CPUState *ctx) { (void)rt; " + f.body + " }\n";
    }
    return s;
}

struct Rec {
    u32 entry;
    std::vector<std::pair<u32, u32>> ranges;
    bool crc_from_ram = true;
};

struct Manifest {
    const char *segment = nullptr;  // "S" line
    bool has_pair = false;
    u64 pair = 0;
    const char *provenance = nullptr;
    std::vector<Rec> records;
};

inline u32 ram_crc(const Rec &r) {
    OverlayManifestRecord m{};
    m.entry = r.entry;
    m.range_count = int(r.ranges.size());
    for (std::size_t i = 0; i < r.ranges.size(); ++i) {
        m.range_start[i] = r.ranges[i].first;
        m.range_len[i] = r.ranges[i].second;
    }
    return overlay_manifest_record_crc(&m);
}

inline void write_manifest(const std::filesystem::path &path, const Manifest &m) {
    std::ofstream out(path);
    if (m.provenance) out << "# vexilcast overlay provenance " << m.provenance << "\n";
    char line[64];
    if (m.segment) out << "S " << m.segment << "\n";
    if (m.has_pair) {
        std::snprintf(line, sizeof line, "P %016llX\n", (unsigned long long)m.pair);
        out << line;
    }
    for (const Rec &r : m.records) {
        std::snprintf(line, sizeof line, "F %08X %08X\n", r.entry, r.crc_from_ram ? ram_crc(r) : 0xDEADBEEFu);
        out << line;
        for (const auto &[start, len] : r.ranges) {
            std::snprintf(line, sizeof line, "R %08X %08X\n", start, len);
            out << line;
        }
    }
}

// One manifest function of one range, its CRC taken from RAM now.
inline OverlayManifestRecord record_at(u32 entry, u32 start, u32 len) {
    OverlayManifestRecord r{};
    r.entry = entry;
    r.valid = 1;
    r.range_count = 1;
    r.range_start[0] = start;
    r.range_len[0] = len;
    r.crc = overlay_manifest_record_crc(&r);
    return r;
}

// A BIOS backend that dispatches through the core's loop, with the
// dirty-RAM dispatcher's hooks: a machine whose every address is interpreted
// unless a native candidate takes it. Call after the machine was reset.
struct Backend {
    PsxBiosImage image{};
    PsxBiosBackend backend{};

    bool start() {
        image.size = PSX_BIOS_BYTES;
        image.image_id = "TEST";
        backend = {&image, [](CPUState *c, u32 a) { psx_dispatch_impl(c, a, 0); },
                   [](CPUState *c, u32 a, u32 stop) { psx_dispatch_impl(c, a, stop); }, nullptr, 0, nullptr, 0, 0, "TEST"};
        if (psx_bios_activate(&backend) != 1) return false;
        dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
        g_psx_dispatch_depth = 0;
        return true;
    }
    static void stop() {
        psx_bios_activate(psx_bios_bundled());
        dirty_ram_dispatch_reset_for_boot();
        psx_set_core_hooks(nullptr);
    }
};

// Polls like the host frame until the compile run is collected; false when
// it has not ended within two minutes (a loaded machine compiles slowly).
inline bool autocompile_run_to_end() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (autocompile_busy() && std::chrono::steady_clock::now() < give_up) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return autocompile_busy() == 0;
}

}  // namespace overlay_fixture
