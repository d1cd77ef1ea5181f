// Rewind: one capture into a full history (2 and 8 MiB RAM, VRAM unchanged
// or every row changed), the cost per frame at intervals 15 and 1, and the
// heap in use once the ring has filled at each depth, against the bound of
// depth x (snapshot rounded up to 64 KiB + one thumbnail entry) + one spare.
// With an HD texture pack of either format replacing 16 uploaded textures:
// the time and bytes of one snapshot as built (the replacements are restaged
// from VRAM at a load, nothing is kept per snapshot) against carrying the
// pack's residency record with every snapshot, and what each costs at a load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_machine_util.h"
#include "bench_temp_dir.h"
#include "boot_state_capture_jobs.h"
#include "cdrom.h"
#include "dma.h"
#include "duck_texture_pack.h"
#include "gpu.h"
#include "gpu_render.h"
#include "hd_texture_pack.h"
#include "hd_textures_session.h"
#include "mdec.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_rewind.h"
#include "sio.h"
#include "spu.h"
#include "timers.h"
#include "vram_dirty.h"

namespace {

constexpr u32 BIOS_SUM = 0x1234ABCDu;
constexpr u32 ENTRY = 0x80010000u;
constexpr u32 PC = 0x80010100u;
CPUState s_cpu;

void machine(bool ram_8mb) {
    bench_machine_reset(&s_cpu, ram_8mb);
    gpu_write_gp1(0x03000000u);
    s_cpu.pc = PC;
    for (int y = 0; y < 512; y += 16) gr_fill_rect(0, y, 1024, 8, u32(y * 37) & 0x7FFF);
    boot_state_vram_mirror_reset();
    gpu_vram_dirty_set_tracking(1);
}

void configure(int interval, int depth) {
    psx_rewind_reset();
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(interval);
    psx_rewind_set_depth(depth);
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    psx_rewind_configure(BIOS_SUM, ENTRY);
    (void)quiet;
}

void frame() {
    psx_rewind_note_frame();
    psx_rewind_poll(&s_cpu, PC);
}

size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

int captures_so_far() {
    PsxRewindStatus s{};
    psx_rewind_get_status(&s);
    return s.last_capture;
}

// Arguments: RAM in MiB, 1 when every VRAM row changes before each capture, the depth.
void BM_Capture(benchmark::State &state) {
    machine(state.range(0) == 8);
    const int depth = int(state.range(2));
    configure(1, depth);
    for (int i = 0; i <= depth; ++i) frame();  // the ring is full
    const size_t heap = heap_in_use();
    for (auto _ : state) {
        if (state.range(1)) gpu_vram_dirty_mark_all();
        frame();
    }
    state.counters["vram_rows"] = double(boot_state_last_vram_dirty_rows());
    state.counters["heap_growth_bytes"] = double(heap_in_use()) - double(heap);
    if (captures_so_far() <= depth) state.SkipWithError("no captures");
    psx_rewind_reset();
    gpu_vram_dirty_set_tracking(0);
}

// Argument: the interval; the whole VRAM changes every frame, as a game redraws.
void BM_PerFrame(benchmark::State &state) {
    machine(false);
    configure(int(state.range(0)), 50);
    for (int i = 0; i < 51 * int(state.range(0)); ++i) frame();
    for (auto _ : state) {
        gpu_vram_dirty_mark_all();
        frame();
    }
    psx_rewind_reset();
    gpu_vram_dirty_set_tracking(0);
}

// Argument: the depth. Heap counters in MiB.
void BM_HeapWhenFull(benchmark::State &state) {
    machine(false);
    const int depth = int(state.range(0));
    psx_rewind_reset();
    const size_t before = heap_in_use();
    size_t after = 0;
    for (auto _ : state) {
        configure(1, depth);
        for (int i = 0; i < depth + 1; ++i) frame();
        after = heap_in_use();
    }
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    boot_state_capture_raw(&s_cpu, BIOS_SUM, ENTRY, &buf, &cap, &len);
    std::free(buf);
    const double snapshot = double((len + 0xFFFF) & ~size_t(0xFFFF));
    const double bound = double(depth) * (snapshot + double(sizeof(PsxRewindThumb))) + snapshot;
    state.counters["heap_mib"] = double(after - before) / 1048576.0;
    state.counters["bound_mib"] = bound / 1048576.0;
    state.counters["snapshot_bytes"] = double(len);
    psx_rewind_reset();
    gpu_vram_dirty_set_tracking(0);
}

// ---- HD residency across rewinds

namespace fs = std::filesystem;

constexpr int kTextures = 16, kTexW = 64, kTexH = 128;  // 16-bit words: 16 KiB each

const HdTexturesGlCalls kNoGl{[](int) {}, [] {}, [](u64, u64, int *, int *) { return 0; }, [](const char *) {}};

// Texture i at column 512 + 64 (i % 8), row 128 (i / 8), distinct words each.
void put_textures() {
    u16 *vram = gpu_get_vram();
    for (int i = 0; i < kTextures; ++i)
        for (int y = 0; y < kTexH; ++y)
            for (int x = 0; x < kTexW; ++x)
                vram[(128 * (i / 8) + y) * 1024 + 512 + 64 * (i % 8) + x] = u16(i * 7919 + y * 131 + x * 3 + 1);
}

std::vector<u16> texture_words(int i) {
    std::vector<u16> words;
    const u16 *vram = gpu_get_vram();
    for (int y = 0; y < kTexH; ++y)
        for (int x = 0; x < kTexW; ++x) words.push_back(vram[(128 * (i / 8) + y) * 1024 + 512 + 64 * (i % 8) + x]);
    return words;
}

// A pack of either format whose replacements name the 16 textures (1 the
// replacement-folder format, 0 the hash-named one); the session over it with
// the textures uploaded.
void hd_session(int format) {
    const fs::path root = bench_temp_path("rewind") / (format ? "bench-texture-replacements" : "hash-named");
    fs::remove_all(root);
    fs::create_directories(format ? root : root / "replacements");
    if (format)
        if (std::FILE *ini = std::fopen((root / "Hashes.ini").c_str(), "wb")) std::fclose(ini);
    DecodedTextureImage image;
    image.width = 2 * kTexW;
    image.height = 2 * kTexH;
    image.pixels.assign(std::size_t(image.width) * image.height * 4, 0xC0);
    put_textures();
    for (int i = 0; i < kTextures; ++i) {
        const std::vector<u16> words = texture_words(i);
        char name[96];
        if (format)
            std::snprintf(name, sizeof name, "%08x-index.png", hd_texture_crc32_words_le(words.data(), words.size()));
        else
            std::snprintf(name, sizeof name, "texupload-C16-%016llX-%dx%d-0-0-%dx%d.png",
                          (unsigned long long)duck_texture_hash_words_le(words.data(), words.size()), kTexW, kTexH,
                          kTexW, kTexH);
        duck_pack::write_dump(((format ? root : root / "replacements") / name).string(), image);
    }
    gpu_hd_textures_set_gl_calls(&kNoGl);
    gpu_hd_textures_set_vram(gpu_get_vram());
    // The session's lines would land among the figures.
    std::fflush(stdout);
    const int kept = ::dup(1), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    gpu_hd_textures_configure(root.c_str(), 1, 0, nullptr, 0);
    std::fflush(stdout);
    ::dup2(kept, 1);
    ::close(kept);
    ::close(null);
    for (int i = 0; i < kTextures; ++i) {
        const int x = 512 + 64 * (i % 8), y = 128 * (i / 8);
        gpu_hd_textures_begin_upload(x, y, kTexW, kTexH);
        gpu_hd_textures_track_upload(x, y, kTexW, kTexH);
    }
}

void hd_session_end() {
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
    gpu_hd_textures_set_gl_calls(nullptr);
}

// Arguments: the pack format (0 hash-named, 1 replacement folder) and 1 to
// carry the residency record with every snapshot (depth 50, interval 1).
void BM_CaptureWithHdPack(benchmark::State &state) {
    machine(false);
    hd_session(int(state.range(0)));
    const bool carry = state.range(1) != 0;
    configure(1, 50);
    std::deque<std::vector<u8>> records;  // one per snapshot in the history
    const auto snapshot = [&] {
        frame();
        if (!carry) return;
        void *block = nullptr;
        std::size_t len = 0;
        gpu_hd_textures_residency_save(&block, &len);
        records.emplace_back(static_cast<u8 *>(block), static_cast<u8 *>(block) + len);
        std::free(block);
        if (records.size() > 50) records.pop_front();
    };
    for (int i = 0; i <= 50; ++i) snapshot();
    for (auto _ : state) snapshot();
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    boot_state_capture_raw(&s_cpu, BIOS_SUM, ENTRY, &buf, &cap, &len);
    std::free(buf);
    state.counters["snapshot_bytes"] = double(len);
    state.counters["residency_bytes"] = records.empty() ? 0.0 : double(records.back().size());
    if (carry && (records.empty() || records.back().size() <= 16)) state.SkipWithError("no residency record");
    psx_rewind_reset();
    hd_session_end();
    gpu_vram_dirty_set_tracking(0);
}

// What a rewind load then costs for the replacements: restaging them from
// the VRAM put back (as built), or loading the carried record.
void BM_HdAfterLoad(benchmark::State &state) {
    machine(false);
    hd_session(int(state.range(0)));
    void *block = nullptr;
    std::size_t len = 0;
    gpu_hd_textures_residency_save(&block, &len);
    const std::vector<u8> record(static_cast<u8 *>(block), static_cast<u8 *>(block) + len);
    std::free(block);
    const bool carry = state.range(1) != 0;
    for (auto _ : state) {
        if (carry) {
            gpu_hd_textures_reset_tracking();
            if (!gpu_hd_textures_residency_load(record.data(), record.size())) state.SkipWithError("record refused");
        } else {
            gpu_hd_textures_restage();
        }
    }
    hd_session_end();
    gpu_vram_dirty_set_tracking(0);
}

BENCHMARK(BM_Capture)
    ->Args({2, 0, 50})
    ->Args({2, 1, 50})
    ->Args({8, 0, 50})
    ->Args({8, 1, 50})
    ->Args({2, 1, 200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerFrame)->Arg(15)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureWithHdPack)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HdAfterLoad)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeapWhenFull)->Arg(50)->Arg(100)->Arg(150)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
