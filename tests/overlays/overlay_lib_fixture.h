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

#include "overlay_loader.h"
#include "psx_overlay_abi.h"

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

}  // namespace overlay_fixture
