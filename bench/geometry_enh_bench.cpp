// Cost of the GTE enhancements on the perspective transform: every control
// off (the faithful path), squeeze with geometry correction, the
// frame-generation source table; and the memory the last two keep resident.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "gte.h"
#include "gte_fgsrc.h"
#include "gte_precision.h"
#include "gte_projection.h"

namespace {

// Runs the perspective commands RTPT and RTPS with one enhancement mode selected at a time, then
// measures how much resident memory two of those modes add. Each benchmark builds its registers
// here, picks its mode with set_mode() and returns to OFF afterwards, because the controls are
// global and would otherwise leak into the next one. The timed runs move the translation between
// commands; the memory runs skip the commands and write to the tables directly.
CPUState scene_cpu() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    const u32 ctrl[32] = {0x00000F00, 0x0100FF80, 0x00000F80, 0xFF000080, 0x00000F00, 0x00000020, 0xFFFFFFC0,
                          0x00000800, 0x08000400, 0x0000F800, 0x04000C00, 0x00000200, 0x00000900, 0x00000040,
                          0x00000030, 0x00000020, 0x00001000, 0x00000000, 0x00001000, 0x00000000, 0x00001000,
                          0x00000100, 0x00000080, 0x00000040, 0x00A00000, 0x00780000, 0x00000140, 0xFFFFFEAC,
                          0x01400000, 0x00000155, 0x00000100, 0};
    std::memcpy(cpu.cop2_ctrl, ctrl, sizeof ctrl);
    cpu.cop2_data[0] = 0x0040FFC0;
    cpu.cop2_data[1] = 0x00000100;
    cpu.cop2_data[2] = 0xFFC00040;
    cpu.cop2_data[3] = 0x00000180;
    cpu.cop2_data[4] = 0x00400040;
    cpu.cop2_data[5] = 0x00000200;
    cpu.cop2_data[6] = 0x30808080;
    cpu.cop2_data[8] = 0x00000800;
    cpu.gpr[31] = 0x80012358u;
    return cpu;
}

// SQUEEZE_CORRECTION stands for two controls at once, a 16:9 display aspect and geometry
// correction.
enum Mode { OFF, SQUEEZE_CORRECTION, SOURCES };

// Sets all three controls on every call, so the result does not depend on the previous mode. OFF
// means 4:3 with the other two disabled.
void set_mode(Mode mode) {
    gte_set_display_aspect(mode == SQUEEZE_CORRECTION ? 16 : 4, mode == SQUEEZE_CORRECTION ? 9 : 3);
    gte_geometry_correction_set(mode == SQUEEZE_CORRECTION);
    gte_fg_source_set(mode == SOURCES);
}

// The second field of statm is the resident size in pages: 25,600 pages of 4096 bytes give 100
// MiB. Returns 0 if the file cannot be opened or parsed.
double resident_mib() {
    long pages = 0, resident = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The commands walk the translation over the screen so that the tables see
// many positions, as a frame does.
void run(benchmark::State &state, u32 command, Mode mode) {
    set_mode(mode);
    CPUState cpu = scene_cpu();
    const CPUState start = cpu;
    u32 step = 0;
    for (auto _ : state) {
        psx_hle_gte_execute(&cpu, command);
        benchmark::DoNotOptimize(cpu.cop2_data[14]);
        // Restores V0 to V2, RGBC, OTZ and IR0 to IR3, so that each command starts from the same
        // vertices.
        std::memcpy(cpu.cop2_data, start.cop2_data, 12 * sizeof(u32));
        ++step;
        // The low nine bits of step sweep the X translation from -256 to 255, and the next eight
        // move Y from -128 to 127 once per sweep. The path repeats after 131,072 commands; the
        // very first command still uses the values from scene_cpu().
        cpu.cop2_ctrl[5] = u32(s32(step & 0x1FF) - 0x100);
        cpu.cop2_ctrl[6] = u32(s32((step >> 9) & 0xFF) - 0x80);
    }
    state.counters["commands/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    set_mode(OFF);
}

void BM_RtptOff(benchmark::State &state) { run(state, 0x00080030, OFF); }
void BM_RtpsOff(benchmark::State &state) { run(state, 0x00080001, OFF); }
void BM_RtptSqueezeCorrection(benchmark::State &state) { run(state, 0x00080030, SQUEEZE_CORRECTION); }
void BM_RtpsSqueezeCorrection(benchmark::State &state) { run(state, 0x00080001, SQUEEZE_CORRECTION); }
void BM_RtptSources(benchmark::State &state) { run(state, 0x00080030, SOURCES); }
void BM_RtpsSources(benchmark::State &state) { run(state, 0x00080001, SOURCES); }

// Resident memory once every cell of a table has been written.
void BM_ResidentWithTable(benchmark::State &state, Mode mode) {
    for (auto _ : state) {
        // Taken before the mode is switched on, so memory the switch itself claims is counted too.
        const double before = resident_mib();
        set_mode(mode);
        // 2,046 positions per axis, 4,186,116 cells in all. Writing to them matters because
        // untouched pages usually do not count as resident.
        for (s32 y = -1023; y <= 1022; ++y)
            for (s32 x = -1023; x <= 1022; ++x) {
                // Screen word with y above x; the u16 casts stop a negative x from spilling into
                // y. For x = -1 and y = 2 the word is 0x0002FFFF.
                const u32 word = u32(u16(s16(x))) | u32(u16(s16(y))) << 16;
                if (mode == SQUEEZE_CORRECTION) {
                    // The precise position is passed in 16.16 form and equals the integer one
                    // here.
                    VexilCast::GTE::gte_geometry_correction_note(s64(x) << 16, s64(y) << 16, word);
                } else {
                    VexilCast::GTE::GTEState s{};
                    VexilCast::GTE::gte_fg_source_note(s, word, 0x10, 0);
                }
            }
        // Read while the mode is still on, before OFF can change what is held.
        state.counters["resident_MiB"] = resident_mib() - before;
        set_mode(OFF);
    }
}
void BM_ResidentCorrection(benchmark::State &state) { BM_ResidentWithTable(state, SQUEEZE_CORRECTION); }
void BM_ResidentSources(benchmark::State &state) { BM_ResidentWithTable(state, SOURCES); }

BENCHMARK(BM_RtptOff);
BENCHMARK(BM_RtpsOff);
BENCHMARK(BM_RtptSqueezeCorrection);
BENCHMARK(BM_RtpsSqueezeCorrection);
BENCHMARK(BM_RtptSources);
BENCHMARK(BM_RtpsSources);
// One iteration, since a further pass would overwrite the counter with its own difference.
BENCHMARK(BM_ResidentCorrection)->Iterations(1);
BENCHMARK(BM_ResidentSources)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
