// The text translation's cost at each guest function dispatch: switched off,
// armed with argument registers that hold no text, and armed with a0 at a
// record that has a translation (a copy is written every call); and the VRAM
// glyph patches' hook after each upload, with no patch and with 200 patches
// outside the uploaded rectangle.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_temp_dir.h"
#include "cpu_state.h"
#include "psx_memory.h"
#include "text_xlate.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 TEXT_AT = 0x80100000u;

const char *const ONE_ENTRY = "[[entry]]\nsrc_hex = \"82B182F182C982BF82CD\"\nen = \"Hello\"\n";

// Tables with one entry for the record at TEXT_AT (and extra), or none at all.
void arm(bool on, const std::string &extra = "") {
    ::setenv("PSX_XLATE_CAPTURE", "0", 1);
    ::unsetenv("PSX_LANG");
    const fs::path base = bench_temp_path("xlate");
    fs::remove_all(base);
    if (on) {
        fs::create_directories(base / "translations");
        std::ofstream(base / "translations" / "t.toml")
            << ONE_ENTRY << extra;
    }
    text_xlate_init(base.c_str(), "en");
    fs::remove_all(base);
    u8 *ram = memory_get_ram_ptr();
    std::memset(ram, 0, PSX_RAM_2MB);
    const u8 record[] = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD, 0x00};
    std::memcpy(ram + (TEXT_AT & 0x1FFFFF), record, sizeof record);
}

void run(benchmark::State &state, u32 a0) {
    CPUState ctx{};
    ctx.gpr[29] = 0x801FFF00u;
    for (auto _ : state) {
        ctx.gpr[4] = a0;
        ctx.gpr[5] = 0x80010000u;  // zero RAM: no text start byte
        ctx.gpr[6] = 3;
        ctx.gpr[7] = 0x1F801070u;
        text_xlate_on_dispatch(&ctx, 0x80012000u);
        benchmark::DoNotOptimize(ctx.gpr[4]);
    }
}

void BM_Off(benchmark::State &state) {
    arm(false);
    run(state, TEXT_AT);
}

void BM_OnNoText(benchmark::State &state) {
    arm(true);
    run(state, 0x80010000u);
}

void BM_OnMatchingRecord(benchmark::State &state) {
    arm(true);
    run(state, TEXT_AT);
}

void upload(benchmark::State &state) {
    for (auto _ : state) text_xlate_vram_upload(0, 0, 64, 64);
}

void BM_UploadNoPatch(benchmark::State &state) {
    arm(true);
    upload(state);
}

void BM_Upload200PatchesOutside(benchmark::State &state) {
    std::string patches;
    for (int i = 0; i < 200; ++i)
        patches += "[[vram_patch]]\nx = " + std::to_string(512 + i % 32 * 16) + "\ny = " + std::to_string(i / 32 * 16) +
                   "\nw = 2\nh = 1\nsrc_hex = \"11111111\"\nen_hex = \"22222222\"\n";
    arm(true, patches);
    upload(state);
}

BENCHMARK(BM_Off);
BENCHMARK(BM_OnNoText);
BENCHMARK(BM_OnMatchingRecord);
BENCHMARK(BM_UploadNoPatch);
BENCHMARK(BM_Upload200PatchesOutside);

}  // namespace

BENCHMARK_MAIN();
