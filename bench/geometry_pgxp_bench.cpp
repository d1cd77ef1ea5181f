// Cost of precise geometry per interpreted instruction: ALU and load/store
// kernels with no hooks, with precise geometry attached but off, active, and
// active in CPU mode. Items per second are guest instructions per second.
// Before the kernels it prints the resident memory the first enable adds.
// Then the GPU's side: one precise-vertex query (a shadow hit, a fallback to
// the geometry-correction cache, a miss), and primitives per second into a
// backend that draws nothing, with precise geometry off and armed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_gpu_util.h"
#include "bench_util.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gte_precision.h"
#include "memory.h"
#include "pgxp.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "mips_asm.h"
#include "psx_ports.h"

namespace {

// Measures precise geometry from the interpreter's side and the GPU's side. The kernels are short
// MIPS loops copied into guest RAM and stepped one instruction at a time; the GPU benchmarks look
// up or submit vertices whose shadow values were planted beforehand. Hooks, modes, services and
// backend are global, so each benchmark sets what it needs and undoes it at the end. main()
// measures the first enable before the benchmark library starts.
constexpr u32 CODE = 0x80100000u;
// Starting pointer of the load/store kernel, 512 KiB above the code, so its stores cannot
// overwrite the instructions being run.
constexpr u32 DATA = 0x80180000u;

using namespace mips;

// Multiplies the resident page count from statm by the page size. An unreadable file gives 0.
double resident_mib() {
    long pages = 0, resident = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void init_machine(CPUState *ctx, const std::vector<u32> &code) {
    bench_load_blank_bios();
    psx_cycles_reset_for_boot();
    psx_cpu_reset(ctx);
    // Clears the interrupt enable bits, so no interrupt diverts the kernel from its loop.
    ctx->cop0[PSX_COP0_SR] = 0;
    interrupts_init();
    dirty_ram_interp_reset_for_boot();
    // The mask turns the guest address into an offset in the 2 MiB RAM: 0x80100000 becomes
    // 0x100000. The copy comes after the resets.
    std::memcpy(memory_get_ram_ptr() + (CODE & 0x1FFFFF), code.data(), code.size() * 4);
}

// range(0): 0 no hooks, 1 attached but off, 2 active, 3 active in CPU mode.
void run_kernel(benchmark::State &state, const std::vector<u32> &code) {
    const int mode = int(state.range(0));
    // Starts from no hooks whatever ran before; mode 0 relies on this.
    psx_set_core_hooks(nullptr);
    if (mode >= 1) pgxp_attach_hooks();
    pgxp_set_cpu_mode(mode == 3);
    pgxp_set_enabled(mode >= 2);
    CPUState ctx;
    init_machine(&ctx, code);
    // Base register of the load/store kernel. It has to be set after init_machine(), which resets
    // the CPU state.
    ctx.gpr[16] = DATA;
    u32 pc = CODE;
    // 65,536 steps per iteration make the cost of the benchmark loop itself negligible.
    constexpr int kBatch = 1 << 16;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            u32 next;
            // A nonzero result means the address to continue from is in ctx.pc; with zero it is in
            // next.
            const int left = exec_one_fetched(&ctx, pc, fetch_word(pc), &next);
            pc = left ? ctx.pc : next;
        }
    }
    // Turns an instruction the interpreter could not handle into an error instead of a misleading
    // rate.
    if (g_unsupported_seen) state.SkipWithError(g_unsupported_reason);
    benchmark::DoNotOptimize(ctx.gpr[2]);
    state.SetItemsProcessed(state.iterations() * kBatch);
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    psx_set_core_hooks(nullptr);
}

void BM_PgxpAluLoop(benchmark::State &state) {
    // Sixteen instructions that touch no memory. The branch is at index 14 and its offset counts
    // from the delay slot at 15, so -15 leads back to index 0; the last addiu runs in that delay
    // slot.
    run_kernel(state, {
                          addiu(2, 2, 1),
                          xor_(3, 3, 2),
                          sll(4, 2, 3),
                          addu(5, 4, 3),
                          srl(6, 5, 2),
                          or_(7, 6, 2),
                          andi(8, 7, 0xFF),
                          sltu(9, 8, 2),
                          addu(10, 10, 9),
                          lui(11, 0x1234),
                          ori(11, 11, 0x5678),
                          xor_(12, 11, 10),
                          addiu(13, 12, -7),
                          addu(14, 13, 2),
                          beq(0, 0, -15),
                          addiu(15, 14, 3),
                      });
}

void BM_PgxpLoadStoreLoop(benchmark::State &state) {
    // Works on 16-byte records through register 16. Adding 16, masking with 0xFFF0 and merging
    // 0x8018 into the upper half wraps the pointer in 64 KiB: after 0x8018FFF0 comes 0x80180000.
    // The last sw writes the first word of the next record, which the next pass loads again. The
    // branch at index 13 returns to index 0 with -14.
    run_kernel(state, {
                          lw(2, 0, 16),
                          lw(3, 4, 16),
                          addu(4, 2, 3),
                          sw(4, 8, 16),
                          lhu(5, 2, 16),
                          addiu(5, 5, 1),
                          sb(5, 12, 16),
                          lw(6, 8, 16),
                          addiu(16, 16, 16),
                          andi(7, 16, 0xFFF0),
                          lui(8, 0x8018),
                          or_(16, 8, 7),
                          sw(6, 0, 16),
                          beq(0, 0, -14),
                          addiu(9, 9, 1),
                      });
}

// The vertex table fills 4 KiB from here, between code and data.
constexpr u32 VERTICES = 0x80120000u;
constexpr int kVertexCount = 1024;

// Packs y above x, with y from -200 to 199 and x from -300 to 299. Index 1 gives x = -287 and y =
// -193, the word 0xFF3FFEE1. The pairs repeat only after 1,200 indices, so all 1,024 words differ.
u32 vertex_word(int i) { return u32((i * 7) % 400 - 200) << 16 | (u32((i * 13) % 600 - 300) & 0xFFFFu); }

// The shadow of vertex i: its word, half a pixel beyond both integer halves.
void seed_vertex(int i) {
    const u32 word = vertex_word(i);
    // The shadow belongs to the guest address of the word, four bytes per index, so a query must
    // pass that same address to find it.
    PGXPValue &v = *pgxp_test_value(0, VERTICES + 4u * u32(i));
    v = PGXPValue{};
    v.word = word;
    // Adds half a pixel in 16.16 form: -287 becomes -286.5. A returned position can thus be told
    // from the integer one.
    v.x = s32(s16(word)) * 65536 + 0x8000;
    v.y = s32(s16(word >> 16)) * 65536 + 0x8000;
    v.depth = 100;
    v.flags = 0x07;
    // Stamped with the current generation, so the entry does not carry over an older one.
    v.generation = pgxp_test_generation();
}

// range(0): 0 shadow hit, 1 cache fallback, 2 miss.
void BM_PgxpPreciseVertex(benchmark::State &state) {
    const int kind = int(state.range(0));
    pgxp_set_enabled(1);
    pgxp_set_position_fallback(1);
    pgxp_set_tolerance(-1.0f);
    gte_geometry_correction_set(1);
    for (int i = 0; i < kVertexCount; ++i) {
        if (kind == 0) seed_vertex(i);
        // Only kind 1 notes this word in the correction cache, a quarter pixel to the right of its
        // integer x. Kind 2 plants nothing, neither a shadow nor a cache entry.
        const u32 w = vertex_word(i);
        if (kind == 1)
            VexilCast::GTE::gte_geometry_correction_note(s64(s16(w)) * 65536 + 0x4000, s64(s16(w >> 16)) * 65536, w);
    }
    // The fallback and the miss ask for words at addresses without a shadow.
    const u32 base = kind == 0 ? VERTICES : VERTICES + 0x10000u;
    s32 x, y;
    u16 z;
    int found = 0;
    for (auto _ : state) {
        for (int i = 0; i < kVertexCount; ++i) {
            const u32 w = vertex_word(i);
            // Sign-extends the 11-bit vertex coordinates: shifting left by 5 drops the bits above
            // x, and shifting back copies its sign down. An x half of 0xFEE1 gives -287 again; y
            // is taken from bits 16 to 26 in the same way.
            found += pgxp_get_precise_vertex(base + 4u * u32(i), w, s32(s16(w << 5)) >> 5, s32(s16(w >> 11)) >> 5, &x, &y,
                                             &z);
        }
        benchmark::DoNotOptimize(found);
    }
    // Hit and fallback must find something, or the timing would describe a different path. For a
    // miss, zero is the expected result.
    if (found == 0 && kind != 2) state.SkipWithError("no precise vertex found");
    // The inverted rate reads as seconds per vertex, not vertices per second.
    state.counters["s/vertex"] = benchmark::Counter(double(kVertexCount) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    gte_geometry_correction_set(0);
    pgxp_set_enabled(0);
}

// range(0): 0 precise geometry off, 1 armed with every vertex word shadowed.
void BM_PgxpGpuPrimitives(benchmark::State &state) {
    // Static, so the capture-free lambda below can return its address and the object outlives each
    // run.
    static const GpuRenderBackend quiet = bench_idle_backend();
    const bool armed = state.range(0) != 0;
    GpuServices services{};
    services.gl_backend_get = [] { return &quiet; };
    services.gte_geometry_correction_enabled = gte_geometry_correction_enabled;
    services.gte_precision_load_word = gte_precision_load_word;
    pgxp_fill_gpu_services(&services);
    // Installed before the backend switch, so that the getter for the quiet backend is already in
    // place.
    gpu_set_services(&services);
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_init();
    pgxp_set_tolerance(-1.0f);
    gte_geometry_correction_set(armed);

    // Flat, Gouraud and textured triangles, vertices taken from the shadowed words.
    std::vector<u32> words, sources;
    int primitives = 0, next = 0;
    // Shadows are planted while the list is built, outside the timed loop. The list uses 64 * 9 =
    // 576 vertices, so the index does not wrap and each vertex has its own address.
    const auto vertex = [&] {
        const int i = next++ % kVertexCount;
        if (armed) seed_vertex(i);
        sources.push_back(VERTICES + 4u * u32(i));
        words.push_back(vertex_word(i));
    };
    // Commands, colours and texture words share one address outside the vertex table, where no
    // shadow was planted.
    const auto word = [&](u32 w) {
        sources.push_back(0x80110000u);
        words.push_back(w);
    };
    // Opens the drawing area from (0, 0) to (1023, 511), so the triangles are not rejected for
    // lying outside an empty area.
    word(0xE3000000);
    word(0xE4000000 | 511u << 10 | 1023u);
    for (int repeat = 0; repeat < 64; ++repeat) {
        // Flat triangle, four words: colour in the command word, then three vertices.
        word(0x20102030);
        for (int k = 0; k < 3; ++k) vertex();
        word(0x30112233);
        // The first colour travels in the command word, so only the second and third vertices have
        // a colour word in front.
        for (int k = 0; k < 3; ++k) {
            if (k) word(0x00445566);
            vertex();
        }
        word(0x24808080);
        for (int k = 0; k < 3; ++k) {
            vertex();
            // The upper half of the first texture word holds the CLUT and that of the second the
            // texture page, hence the different value for k == 1.
            word(k == 1 ? 0x01A50403u : 0x7FC10201u);
        }
        primitives += 3;
    }
    for (auto _ : state) {
        for (size_t i = 0; i < words.size(); ++i) {
            // The source address has to be set before each word, since it describes the write that
            // follows.
            gpu_set_gp0_source(sources[i]);
            gpu_write_gp0(words[i]);
        }
    }
    state.counters["primitives/s"] =
        benchmark::Counter(double(primitives) * double(state.iterations()), benchmark::Counter::kIsRate);
    gte_geometry_correction_set(0);
    // Detached before the local services object goes out of scope.
    gpu_set_services(nullptr);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
}

}  // namespace

BENCHMARK(BM_PgxpPreciseVertex)->ArgName("hit_fallback_miss")->DenseRange(0, 2);
BENCHMARK(BM_PgxpGpuPrimitives)->ArgName("armed")->DenseRange(0, 1);
BENCHMARK(BM_PgxpAluLoop)->ArgName("mode")->DenseRange(0, 3);
BENCHMARK(BM_PgxpLoadStoreLoop)->ArgName("mode")->DenseRange(0, 3);

int main(int argc, char **argv) {
    // Sampled before anything has enabled precise geometry; a later reading would miss the memory
    // claimed by the first enable.
    const double before = resident_mib();
    pgxp_set_enabled(1);
    const double after = resident_mib();
    // The reserved size is computed from the entry counts and type sizes, while the resident part
    // is the measured difference. The two can differ widely, as reserved pages become resident
    // only when touched.
    std::printf(
        "vexilcast: precise geometry first enable: %.1f MiB reserved (%u shadows + %u store records), "
        "resident +%.1f MiB\n",
        (0x440000 * sizeof(PGXPValue) + 0x40000 * sizeof(PGXPStoreRecord)) / (1024.0 * 1024.0), 0x440000u, 0x40000u,
        after - before);
    // Switched off again so that the benchmarks start from the disabled state.
    pgxp_set_enabled(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
