// BIOS modules: one acquisition of a cached module (read the 512 KiB dump,
// CRC-32, file checks, load, init, register), in ms per acquisition.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_temp_dir.h"
#include "psx_bios_module.h"

namespace fs = std::filesystem;

namespace {

// C source compiled at run time, with CRC and HASH defined on the command line. It includes no
// project header, so its structs must be kept by hand in the layout the loader reads; no compiler
// checks the two against each other.
const char *kModule = R"(
typedef unsigned int u32;
struct Image { u32 a, b, c, d, e, size, crc32, sum; const char *sha; const char *id; u32 bundled; };
struct Backend { const struct Image *image; void (*dispatch)(void *, u32); void (*dispatch_call)(void *, u32, u32);
                 const void *bodies; u32 nb; const void *ranges; u32 nr; u32 res; char text[104]; };
static void d(void *c, u32 a) { (void)c; (void)a; }
static void dc(void *c, u32 a, u32 s) { (void)c; (void)a; (void)s; }
static const struct Image image = {0, 0, 0, 0, 0, 0x80000u, CRC, 0, "", "bench", 0};
static struct Backend backend = {&image, d, dc, 0, 0, 0, 0, 0, {0}};
u32 psx_bios_module_abi(void) { return 0x20002u; }
u32 psx_bios_module_codegen_hash(void) { return HASH; }
int psx_bios_module_init(const void *r, const void *t) { (void)r; (void)t; return 1; }
struct Backend *psx_bios_module_backend(void) { return &backend; }
)";

void BM_AcquireCached(benchmark::State &state) {
    const fs::path root = bench_temp_dir("module");
    const fs::path exe = root / "exe";
    fs::create_directories(exe);
    // No retail dump here: four bytes at the end force the first profile's CRC.
    std::string bytes(0x80000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    // Works out one CRC-32 table entry bit by bit, for the forward pass and the backward search
    // alike.
    auto table = [](u32 i) {
        for (int k = 0; k < 8; ++k) i = (i & 1) ? 0xEDB88320u ^ (i >> 1) : i >> 1;
        return i;
    };
    u32 crc = 0xFFFFFFFFu;
    // Forward pass over all but the last four bytes, which are still to be chosen. The register is
    // left without its final inversion.
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i) crc = table((crc ^ u8(bytes[i])) & 0xFF) ^ (crc >> 8);
    // The register value wanted after the last byte, with the final inversion undone: 0xC8EA8CCE.
    u32 g = 0x37157331u ^ 0xFFFFFFFFu;
    // Steps the register back over four bytes. A forward step shifts zeros into the top byte
    // before the table entry is XORed in, so that byte alone identifies the entry; the 256 top
    // bytes all differ, so the search ends.
    for (int step = 0; step < 4; ++step) {
        u32 j = 0;
        while ((table(j) >> 24) != (g >> 24)) ++j;
        g = ((g ^ table(j)) << 8) | j;
    }
    // XOR with the forward register turns the state needed into the bytes that produce it, stored
    // lowest first as the CRC consumes them.
    for (int k = 0; k < 4; ++k) bytes[bytes.size() - 4 + k] = static_cast<char>((g ^ crc) >> (8 * k));
    const fs::path dump = root / "scph1001.bin";
    std::ofstream(dump, std::ios::binary) << bytes;

    char cache[1400];
    // The loader names the path itself, from the same CRC the dump was forced to, so the
    // acquisitions find the module built here.
    psx_bios_module_cache_path(exe.c_str(), "SCPH1001", 0x37157331u, cache, sizeof cache);
    fs::create_directories(fs::path(cache).parent_path());
    std::ofstream(root / "m.c") << kModule;
    const std::string cmd = std::string(VX_BENCH_CC) + " -shared -fPIC -O2 -DCRC=0x37157331u -DHASH=" +
                            std::to_string(PSX_BIOS_MODULE_CODEGEN_HASH) + "u -o '" + cache + "' '" +
                            (root / "m.c").string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("no C compiler");
        return;
    }
    const u32 seeded = psx_bios_registry_seeded_count();
    char message[512];
    // Each acquisition prints its load note; keep the figures readable.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    for (auto _ : state) {
        // Drops the entry the previous acquisition registered, so that each one registers afresh
        // and the registry does not grow with the iterations.
        psx_bios_registry_count = seeded;
        PsxBiosBackend *b = psx_bios_module_acquire(dump.c_str(), exe.c_str(), 0, message, sizeof message);
        if (!b) {
            state.SkipWithError(message);
            // Leaves the loop but not the function, so standard output and the registry are still
            // restored.
            break;
        }
        benchmark::DoNotOptimize(b);
    }
    // Flushed while descriptor 1 still points at /dev/null, or buffered notes would land among the
    // figures.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
    psx_bios_registry_count = seeded;
    fs::remove_all(root);
}
BENCHMARK(BM_AcquireCached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
