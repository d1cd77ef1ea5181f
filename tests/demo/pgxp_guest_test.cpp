// Precise geometry end to end through the interpreter: a guest program moves a
// planted precise screen word around, and whole programs run exactly the same
// with precise geometry active as without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "cpu_state.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "gte.h"
#include "gte_precision.h"
#include "guest_abi.h"
#include "guest_result.h"
#include "memory.h"
#include "pgxp.h"
#include "pgxp_draw.h"
#include "pgxp_session.h"
#include "psx_cycles.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

// What a guest can observe of a finished run, copied out so that two runs can be compared. If the
// program could not be prepared, it stays all zero with an empty RAM.
struct EndState {
    std::array<u32, 32> gpr{};
    u32 hi = 0, lo = 0;
    u64 cycles = 0;
    std::vector<u8> ram;
};

constexpr u32 kWord = 0x00200010;                // x 16, y 32
// 16.16 fixed point: the upper halves, 0x0010 and 0x0020, equal the x and y halves of kWord, and
// the lower halves add the fractions 0x4000 / 0x10000 = 0.25 and 0xC000 / 0x10000 = 0.75.
constexpr s32 kX = 0x00104000, kY = 0x0020C000;  // 16.25, 32.75

enum class Precise { Off, On, CpuMode };

// Boots rom with precise geometry as asked; seed plants the precise SXY2.
EndState boot(const char *rom, Precise precise, bool seed) {
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    EndState end;
    if (!psx_session_prepare(&ctx, rom)) return end;
    g_psx_hooks.debug_server_poll = guest_end_when_done;
    pgxp_attach_hooks();
    pgxp_set_cpu_mode(precise == Precise::CpuMode);
    pgxp_set_enabled(precise != Precise::Off);
    if (seed) {
        // The register and its shadow get the same word, because the shadow describes one
        // particular integer value.
        gte_write_data(&ctx, 14, kWord);
        pgxp_test_seed_gte_sxy(2, kWord, kX, kY, 500, 1);
    }
    psx_session_run(&ctx);
    psx_set_core_hooks(nullptr);
    std::memcpy(end.gpr.data(), ctx.gpr, sizeof ctx.gpr);
    end.hi = ctx.hi;
    end.lo = ctx.lo;
    end.cycles = psx_get_cycle_count();
    end.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_2MB);
    return end;
}

struct Shadow {
    int current = 0;
    u32 word = 0;
    int flags = 0;
    s32 x = 0, y = 0;
};

Shadow memory_shadow(u32 address) {
    Shadow s;
    s16 depth;
    EXPECT_EQ(pgxp_debug_shadow(0, address, &s.current, &s.word, &s.flags, &s.x, &s.y, &depth), 1) << address;
    return s;
}

#ifdef VX_GUEST_PGXP_MOVES_ROM
TEST(PgxpGuest, PreciseWordFollowsMovesMasksPacksAndStores) {
    pgxp_set_enabled(0);
    PGXPStoreRecord *ring;
    u32 cap;
    pgxp_set_enabled(1);
    // The ring's running count before the boot marks where this run's records begin.
    const u64 seq = pgxp_store_ring(&ring, &cap);
    boot(VX_GUEST_PGXP_MOVES_ROM, Precise::CpuMode, true);
    ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
    EXPECT_EQ(guest_result_word(GUEST_RESULT_FIRST), kWord) << "the program repacked the word";

    struct Expect {
        u32 address;
        u32 word;
        int flags;
        s32 x, y;
    };
    // Flag bit 0 stands for a precise low half (x) and bit 1 for a precise high half (y). The
    // halfword store to 0x80180006 moves x 16 into the upper half of its word, giving 0x00100000
    // with only bit 1 set and kX in the y place.
    const Expect rows[] = {
        {0x80180000, kWord, 0x03, kX, kY},      // SW of the repacked word
        {0x80180004, 0x00100000, 0x02, 0, kX},  // SH of x into a high half
        {0x80180008, kWord, 0x03, kX, kY},      // LW then SW
        {0x8018000C, kWord, 0x03, kX, kY},      // MTC2 to SXYP, SWC2 of SXYP
        {0x1F800000, kWord, 0x03, kX, kY},      // scratchpad
    };
    for (const Expect &e : rows) {
        SCOPED_TRACE(e.address);
        const Shadow s = memory_shadow(e.address);
        EXPECT_TRUE(s.current);
        EXPECT_EQ(s.word, e.word);
        EXPECT_EQ(s.flags, e.flags);
        EXPECT_EQ(s.x, e.x);
        EXPECT_EQ(s.y, e.y);
    }

    const u64 end = pgxp_store_ring(&ring, &cap);
    std::vector<std::pair<u32, u32>> mine;  // (opcode, address) of the stores into the buffers
    for (u64 n = seq; n < end; ++n) {
        const PGXPStoreRecord &r = ring[n % cap];
        // Masking off the low four bits accepts 0x80180000 to 0x8018000F; with the one scratchpad
        // word this drops stores the program makes elsewhere.
        if ((r.address & 0xFFFFFFF0u) == 0x80180000u || r.address == 0x1F800000u)
            mine.emplace_back(r.opcode, r.address);
    }
    // MIPS opcodes: 0x2B is SW, 0x29 SH and 0x3A SWC2. The order is checked too, and the halfword
    // keeps its own address, 0x80180006, rather than that of its word.
    const std::vector<std::pair<u32, u32>> want = {
        {0x2B, 0x80180000}, {0x29, 0x80180006}, {0x2B, 0x80180008}, {0x3A, 0x8018000C}, {0x2B, 0x1F800000}};
    EXPECT_EQ(mine, want);
    // These switches are global and outlast the test, so they are put back for the tests that
    // follow.
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
}
#endif

#ifdef VX_GUEST_C_SUITE_ROM
TEST(PgxpGuest, ActivePreciseGeometryChangesNothingTheMachineSees) {
    const EndState off = boot(VX_GUEST_C_SUITE_ROM, Precise::Off, false);
    // The baseline must have finished as well, or two runs that stopped early in the same way
    // would pass as equal.
    ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
    for (Precise p : {Precise::On, Precise::CpuMode}) {
        SCOPED_TRACE(p == Precise::On ? "active" : "active, CPU mode");
        const EndState on = boot(VX_GUEST_C_SUITE_ROM, p, false);
        ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
        EXPECT_EQ(on.gpr, off.gpr);
        EXPECT_EQ(on.hi, off.hi);
        EXPECT_EQ(on.lo, off.lo);
        EXPECT_EQ(on.cycles, off.cycles);
        EXPECT_TRUE(on.ram == off.ram) << "RAM differs";
    }
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
}
#endif

// ---- Precise vertices reach the renderer ----

using PreciseCall = std::array<s32, 7>;
// An entry is the valid flag, then x and y of the three vertices. It is a global because the
// recording lambda goes into a plain function pointer and so cannot capture.
std::vector<PreciseCall> s_precise_calls;

// The software rasteriser with its precise-triangle slot recording.
const GpuRenderBackend *recording_backend() {
    static const GpuRenderBackend table = [] {
        GpuRenderBackend b = SW_BACKEND;
        b.name = "recording";
        b.set_precise_triangle = [](int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
            s_precise_calls.push_back({valid, x0, y0, x1, y1, x2, y2});
            // Passed on, so the picture comes from the unchanged rasteriser, which may leave this
            // slot empty.
            if (SW_BACKEND.set_precise_triangle) SW_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
        };
        return b;
    }();
    return &table;
}

struct DrawRun {
    EndState end;
    std::vector<u16> vram_copy;
    std::vector<PreciseCall> calls;
    u64 dataflow_hits = 0;
};

DrawRun draw_run(bool geometry) {
    // The environment variable is the only input that differs between the two runs; it has to be
    // set before the arm below, whose result follows it.
    if (geometry)
        setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
    else
        unsetenv("PSX_GEOMETRY_CORRECTION");
    DrawRun run;
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    if (!psx_session_prepare(&ctx, VX_GUEST_PGXP_DRAW_ROM)) return run;
    g_psx_hooks.debug_server_poll = guest_end_when_done;
    pgxp_attach_hooks();

    // As the host's session start does: backend, GPU, its services, then the arm.
    GpuServices services{};
    // The recorder is offered as the OpenGL backend, so the services must be in place before
    // gr_set_backend asks for that renderer.
    services.gl_backend_get = recording_backend;
    services.gte_geometry_correction_enabled = gte_geometry_correction_enabled;
    services.gte_precision_load_word = gte_precision_load_word;
    pgxp_fill_gpu_services(&services);
    gpu_set_services(&services);
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    testing::internal::GetCapturedStdout();
    gpu_init();
    PsxDevicePorts ports = g_psx_ports;
    gpu_fill_ports(&ports);
    psx_set_device_ports(&ports);
    psx_pgxp_session_reset();
    const PsxPgxpSessionSettings settings{};
    PsxPgxpSessionArm arm{};
    psx_pgxp_session_arm(&arm, &settings, nullptr);
    EXPECT_EQ(arm.geometry, geometry ? 1 : 0);

    PGXPStats before, after;
    pgxp_get_stats(&before);
    s_precise_calls.clear();
    psx_session_run(&ctx);
    pgxp_get_stats(&after);
    psx_set_core_hooks(nullptr);

    run.calls = s_precise_calls;
    run.dataflow_hits = after.dataflow_hit - before.dataflow_hit;
    std::memcpy(run.end.gpr.data(), ctx.gpr, sizeof ctx.gpr);
    run.end.hi = ctx.hi;
    run.end.lo = ctx.lo;
    run.end.cycles = psx_get_cycle_count();
    run.end.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_2MB);
    run.vram_copy.assign(vram, vram + 512 * 1024);

    // With the variable gone and default settings, the second arm switches the correction off. The
    // services table is a local, so the GPU lets go of it before the return.
    unsetenv("PSX_GEOMETRY_CORRECTION");
    PsxPgxpSessionSettings off{};
    psx_pgxp_session_arm(&arm, &off, nullptr);
    gpu_set_services(nullptr);
    return run;
}

// Where the GTE put a vertex before rounding (IR * q + OF, identity rotation,
// no translation), moved by the drawing offset: what the renderer must get.
std::array<s32, 2> precise_position(u32 vxy, u32 vz) {
    u32 flag = 0;
    // The runtime's own divider gives H / vz in 16.16, with its rounding and limit, so the
    // expected value can agree to the last bit.
    const s64 q = VexilCast::GTE::gte_divide(PGXP_DRAW_H, vz, &flag);
    // Each half of vxy is a signed 16-bit coordinate. With x 3, q 0x18000 (1.5), a zero OFX and a
    // drawing offset of 2 the sum is 0x48000 + 0x20000 = 0x68000, which is 6.5 pixels.
    const s64 x = s64(s16(vxy)) * q + PGXP_DRAW_OFX + s64(PGXP_DRAW_OFFSET_X) * 65536;
    const s64 y = s64(s16(vxy >> 16)) * q + PGXP_DRAW_OFY + s64(PGXP_DRAW_OFFSET_Y) * 65536;
    return {s32(x), s32(y)};
}

#ifdef VX_GUEST_PGXP_DRAW_ROM
TEST(PgxpGuest, DrawnTrianglesGetTheGteSubpixelPositions) {
    const DrawRun on = draw_run(true);
    ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
    const u32 vertices[3][6] = {
        {PGXP_DRAW_A0, PGXP_DRAW_A0Z, PGXP_DRAW_A1, PGXP_DRAW_A1Z, PGXP_DRAW_A2, PGXP_DRAW_A2Z},
        {PGXP_DRAW_B0, PGXP_DRAW_B0Z, PGXP_DRAW_B1, PGXP_DRAW_B1Z, PGXP_DRAW_B2, PGXP_DRAW_B2Z},
        {PGXP_DRAW_C0, PGXP_DRAW_C0Z, PGXP_DRAW_C1, PGXP_DRAW_C1Z, PGXP_DRAW_C2, PGXP_DRAW_C2Z},
    };
    const char *ways[3] = {"SWC2", "MFC2 and SW", "copied packet"};
    ASSERT_EQ(on.calls.size(), 3u);
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(ways[t]);
        PreciseCall want{1};
        for (int k = 0; k < 3; ++k) {
            const auto p = precise_position(vertices[t][2 * k], vertices[t][2 * k + 1]);
            want[1 + 2 * k] = p[0];
            want[2 + 2 * k] = p[1];
        }
        EXPECT_EQ(on.calls[t], want);
        // With whole-pixel positions the comparison would hold even if the fraction were lost, so
        // some coordinate has to have one.
        EXPECT_TRUE(std::any_of(want.begin() + 1, want.end(), [](s32 v) { return (v & 0xFFFF) != 0; }))
            << "the fixture keeps a fraction";
    }
    // Three triangles of three vertices, each found through the data flow.
    EXPECT_EQ(on.dataflow_hits, 9u);

    const DrawRun off = draw_run(false);
    ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
    // The renderer is called once per triangle here too, with the valid flag and all coordinates
    // zero.
    ASSERT_EQ(off.calls.size(), 3u);
    for (const PreciseCall &c : off.calls) EXPECT_EQ(c, PreciseCall{}) << "only the off call";
    EXPECT_EQ(off.dataflow_hits, 0u);
    EXPECT_EQ(on.end.gpr, off.end.gpr);
    EXPECT_EQ(on.end.hi, off.end.hi);
    EXPECT_EQ(on.end.lo, off.end.lo);
    EXPECT_EQ(on.end.cycles, off.end.cycles);
    EXPECT_TRUE(on.end.ram == off.end.ram) << "RAM differs";
    EXPECT_TRUE(on.vram_copy == off.vram_copy) << "VRAM differs";
    // Two blank pictures would also be equal.
    EXPECT_NE(std::count_if(on.vram_copy.begin(), on.vram_copy.end(), [](u16 v) { return v != 0; }), 0)
        << "the triangles were drawn";
}
#endif

}  // namespace
