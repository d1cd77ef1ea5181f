// The cull widening functions, the aspect cone and angle widening and the
// automatic screen-cull detection, over the real GPU display state.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "memory.h"
#include "mips_assembler.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"
#include "widescreen.h"
#include "ws_aspect_cone_math.h"

namespace widescreen_cull_test {

// Frame number that the installed hook reports. It never changes in this file, so all calls of a
// test fall in one frame.
u32 s_frame = 100;
u64 frame_counter() { return s_frame; }

// Sets up a 320x240 display through GP1 writes. The horizontal range 512 to 3072 spans 2560
// clocks, and at 8 clocks a pixel that is 320 pixels; the vertical range 16 to 256 gives 240
// lines. The half-width of 160 behind the expected figures rests on this.
void display_320() {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 512u | (3072u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
}

const std::string &blank_rom() {
    // The lambda runs once, on the first call, so every later SetUp reuses the same 512 KiB file
    // of zeros.
    static const std::string path = [] {
        const std::string p = (vx_test_process_dir("ws_cull_rom") / "blank.rom").string();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before its path is handed out.
        std::ofstream(p, std::ios::binary) << std::string(512 * 1024, '\0');
        return p;
    }();
    return path;
}

// The margin comes from the override; 4:3 mode 1 has none of its own.
void set_margin(int m) {
    // Also puts the aspect back to 4:3, so a table row that chose 16:9 does not leak into the next
    // one.
    gpu_ws_configure(4, 3, 0, 0, 1);
    // A value of -1 turns the override off and lets the aspect decide, while 0 is an override that
    // forces a margin of zero.
    gpu_ws_set_margin_override(m);
}

// Brings up the real GPU and memory with the widescreen services attached and starts with no
// margin, so each test states the margin it needs. The widening state is global to the process,
// which is why TearDown puts back what the tests switch on; gtest runs it even after a failed
// ASSERT.
class WsCull : public testing::Test {
protected:
    void SetUp() override {
        g_psx_hooks.host_frame_counter = frame_counter;
        gpu_set_services(nullptr);
        GpuServices services{};
        ws_fill_gpu_services(&services);
        gpu_set_services(&services);
        gpu_init();
        memory_init(blank_rom().c_str());
        display_320();
        set_margin(-1);
        gpu_ws_set_full_2d(1);  // a gameplay scene: the frame is presented wide
    }
    void TearDown() override {
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_local_view_only(0);
        gpu_ws_set_local_view_scope(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        // Installs a table of zero sites, so the site that cone() registers cannot answer in a
        // later test.
        gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr,
                               0, 0, 0, nullptr, nullptr, nullptr);
        gpu_ws_set_auto_hooks(0, 0);
        gpu_ws_set_full_2d(0);
        gpu_set_services(nullptr);
        g_psx_hooks.host_frame_counter = nullptr;
    }
};

// Sign-extends the low half, as MIPS does with an immediate: 0xFFD8 becomes -40.
s32 lo16(u32 v) { return s32(s16(u16(v))); }

// One widening function beside the result the guest expects without widening. Both take the same
// two operands, so a single loop can drive functions whose real signatures differ; an unneeded
// operand is left unnamed.
struct PlainCase {
    const char *name;
    std::function<u32(u32, u32)> widened, plain;
};

// Operands as the guest instruction sees them: a register and an immediate
// (or a second register).
const std::vector<PlainCase> &plain_cases() {
    // Built once and shared by all the setups. Some rows shape their operands: clip_edge_x turns
    // odd values into 0 so that the left edge comes up often, and the sltiu row compares the
    // sign-extended low half of the register, so 0x00010005 against 10 gives 1. In vxrange a
    // negative immediate becomes a huge unsigned bound, which accepts every 16-bit value.
    static const std::vector<PlainCase> cases = {
        {"slti", [](u32 a, u32 i) { return psx_ws_cull_slti(a, i & 0xFFFF); },
         [](u32 a, u32 i) { return u32(s32(a) < lo16(i)); }},
        {"slti_lower", [](u32 a, u32 i) { return psx_ws_cull_slti_lower(a, i); },
         [](u32 a, u32 i) { return u32(s32(a) < lo16(i)); }},
        {"sltiu", [](u32 a, u32 i) { return psx_ws_cull_sltiu(a, i & 0xFFFF); },
         [](u32 a, u32 i) { return u32(u32(lo16(a)) < u32(lo16(i))); }},
        {"bltz", [](u32 a, u32) { return u32(psx_ws_cull_bltz(s32(a))); }, [](u32 a, u32) { return u32(s32(a) < 0); }},
        {"bgez", [](u32 a, u32) { return u32(psx_ws_cull_bgez(s32(a))); },
         [](u32 a, u32) { return u32(s32(a) >= 0); }},
        {"bltz_hi", [](u32 a, u32) { return u32(psx_ws_cull_bltz_hi(s32(a))); },
         [](u32 a, u32) { return u32(s32(a) < 0); }},
        {"sltu_band", [](u32 a, u32 b) { return psx_ws_cull_sltu_band(a, b); }, [](u32 a, u32 b) { return u32(a < b); }},
        {"vxrange", [](u32 a, u32 i) { return psx_ws_cull_vxrange(a, i); },
         [](u32 a, u32 i) { return u32((a & 0xFFFF) < u32(lo16(i))); }},
        {"lui_hi", [](u32, u32 i) { return psx_ws_cull_lui_hi(i & 0xFFFF, 0, 0); },
         [](u32, u32 i) { return (i & 0xFFFF) << 16; }},
        {"screen_x_bound", [](u32 a, u32) { return u32(psx_ws_screen_x_bound(s32(a))); }, [](u32 a, u32) { return a; }},
        {"player_x_bound", [](u32 a, u32) { return u32(psx_ws_player_x_bound(s32(a))); }, [](u32 a, u32) { return a; }},
        {"cull_scale", [](u32 a, u32 b) { return u32(psx_ws_cull_scale(s32(a), s32(b))); },
         [](u32 a, u32) { return a; }},
        {"depth_bound", [](u32 a, u32) { return u32(psx_ws_depth_bound(s32(a))); }, [](u32 a, u32) { return a; }},
        {"plane_nx", [](u32 a, u32) { return u32(psx_ws_plane_nx(s32(a))); }, [](u32 a, u32) { return a; }},
        {"xclip_bound", [](u32 a, u32) { return u32(psx_ws_xclip_bound(s32(a))); }, [](u32 a, u32) { return a; }},
        {"clip_edge_x", [](u32 a, u32 b) { return u32(psx_ws_clip_edge_x(s32(a & 1 ? 0 : a), s32(b))); },
         [](u32 a, u32) { return a & 1 ? 0 : a; }},
        {"sxy_and", [](u32 a, u32 b) { return psx_ws_cull_sxy_and(a, b); }, [](u32 a, u32 b) { return a & b; }},
        {"masked_reject", [](u32 a, u32 b) { return psx_ws_masked_reject(a, b); },
         [](u32 a, u32) { return u32(a != 0); }},
        {"keep_result", [](u32 a, u32 b) { return psx_ws_cull_keep_result(a & 1, b); },
         [](u32 a, u32) { return a & 1; }},
        {"activation_margin", [](u32, u32) { return u32(psx_ws_activation_margin()); }, [](u32, u32) { return 0u; }},
        {"x_margin_320", [](u32, u32) { return u32(psx_ws_x_margin_320()); }, [](u32, u32) { return 0u; }},
        {"backdrop_x", [](u32 a, u32) { return u32(psx_ws_backdrop_x(s32(a))); },
         [](u32 a, u32) { return u32(lo16(a)); }},
        {"backdrop_value", [](u32 a, u32 b) { return u32(psx_ws_backdrop_value(s32(a), s32(b & 1), s32(b))); },
         [](u32 a, u32) { return a; }},
        {"angle_widen", [](u32 a, u32) { return u32(psx_ws_angle_widen(s32(a))); }, [](u32 a, u32) { return a; }},
    };
    return cases;
}

TEST_F(WsCull, EveryFunctionGivesTheGuestResultWhileTheMarginIsZero) {
    // Three different routes to a zero margin. The third keeps an override of 53 in place and
    // relies on the local-view switch to hold it back, as the view scope is off.
    const std::vector<std::pair<const char *, std::function<void()>>> zero_margin = {
        {"4:3 mode 1", [] { set_margin(-1); }},
        {"override 0", [] { set_margin(0); }},
        {"local view only outside its scope",
         [] {
             set_margin(53);
             gpu_ws_set_local_view_only(1);
         }},
    };
    // A fixed seed repeats the same operands on each run, and a failure prints the pair that
    // caused it.
    std::mt19937 rng(0x5EED);
    for (const auto &[setup_name, setup] : zero_margin) {
        setup();
        // Without this check a setup that left a margin would show up as puzzling mismatches in
        // the loop below.
        ASSERT_EQ(psx_ws_x_margin(), 0) << setup_name;
        for (const PlainCase &c : plain_cases()) {
            for (int i = 0; i < 2000; ++i) {
                u32 a = rng(), b = rng();
                // Random words are mostly far off screen, so every fourth value is cut to the
                // range -32768 to 32767.
                if (i % 4 == 0) a = u32(s32(s16(u16(a))));  // small screen values too
                // Keeps the bound between 0 and 511, near real screen widths. This never meets the
                // case above, because i % 8 == 1 is not a multiple of 4.
                if (i % 8 == 1) b &= 0x1FF;
                ASSERT_EQ(c.widened(a, b), c.plain(a, b)) << setup_name << " " << c.name << " a=" << a << " b=" << b;
            }
        }
        // Only the third setup turns this on, and set_margin does not clear it.
        gpu_ws_set_local_view_only(0);
    }
}

// Pins exact results on both sides of the moved edges, where an error of one pixel would show.
TEST_F(WsCull, FiguresAtTheirMargins) {
    struct Figure {
        const char *name;
        int margin;  // override; -2: 16:9 in mode 1
        // The result is widened to 64 bits so that signed answers such as -53 and unsigned words
        // such as 373 << 16 compare without wrapping.
        std::function<s64()> call;
        s64 expected;
    };
    // At margin 53 the bound 320 becomes 373, so 372 passes and 373 fails. A lower bound moves the
    // other way: the immediate 0xFFD8 is -40, and at margin 10 it becomes -50, which takes -51 but
    // not -50. The lui_hi rows do the same in the upper half: 320 gives 373, -1 gives -54, and 0
    // stays 0. The scale row is 100 * (160 + 40) / 160 = 125. For sxy_and, 0xFFD0 is -48, inside
    // the margin, while 0xFFC0 is -64, past it.
    const std::vector<Figure> figures = {
        {"sltiu -10 at 53", 53, [] { return psx_ws_cull_sltiu(u32(-10), 320); }, 1},
        {"sltiu -10 at 0", 0, [] { return psx_ws_cull_sltiu(u32(-10), 320); }, 0},
        {"sltiu 319+53 at 53", 53, [] { return psx_ws_cull_sltiu(372, 320); }, 1},
        {"sltiu 320+53 at 53", 53, [] { return psx_ws_cull_sltiu(373, 320); }, 0},
        {"bgez -60 at 53", 53, [] { return psx_ws_cull_bgez(-60); }, 0},
        {"bgez -60 at 60", 60, [] { return psx_ws_cull_bgez(-60); }, 1},
        {"bltz -53 at 53", 53, [] { return psx_ws_cull_bltz(-53); }, 0},
        {"bltz -54 at 53", 53, [] { return psx_ws_cull_bltz(-54); }, 1},
        {"slti 372 < 320 at 53", 53, [] { return psx_ws_cull_slti(372, 320); }, 1},
        {"slti_lower -40 at 10 takes -51", 10, [] { return psx_ws_cull_slti_lower(u32(-51), 0x2400FFD8u); }, 1},
        {"slti_lower -40 at 10 passes -50", 10, [] { return psx_ws_cull_slti_lower(u32(-50), 0x2400FFD8u); }, 0},
        {"lui_hi 0 at 53", 53, [] { return psx_ws_cull_lui_hi(0, 0, 123); }, 0},
        {"lui_hi 0 at 200", 200, [] { return psx_ws_cull_lui_hi(0, 7, 7); }, 0},
        {"lui_hi 320 at 53", 53, [] { return psx_ws_cull_lui_hi(320, 0, 0); }, s64(u32(373) << 16)},
        {"lui_hi -1 at 53", 53, [] { return psx_ws_cull_lui_hi(0xFFFF, 0, 0); }, s64(u32(-54) << 16)},
        {"bltz_hi", 53, [] { return psx_ws_cull_bltz_hi(-53 * 65536); }, 0},
        {"clip edge 0", 53, [] { return psx_ws_clip_edge_x(0, 320); }, -53},
        {"clip edge 320", 53, [] { return psx_ws_clip_edge_x(320, 320); }, 373},
        {"clip edge 100", 53, [] { return psx_ws_clip_edge_x(100, 320); }, 100},
        {"xclip at override 1", 1, [] { return psx_ws_xclip_bound(77); }, 0x7FFFFFFF},
        {"screen x bound -100", 53, [] { return psx_ws_screen_x_bound(-100); }, -153},
        {"screen x bound 0", 53, [] { return psx_ws_screen_x_bound(0); }, 0},
        {"player x bound -160 at 53", 53, [] { return psx_ws_player_x_bound(-160); }, -213},
        {"depth bound 3 at 16:9", -2, [] { return psx_ws_depth_bound(3); }, 4},
        {"depth bound -3 at 16:9", -2, [] { return psx_ws_depth_bound(-3); }, -4},
        {"plane nx 300 at 16:9", -2, [] { return psx_ws_plane_nx(300); }, 225},
        {"sltu band -40 at 10", 10, [] { return psx_ws_cull_sltu_band(u32(-40), 320); }, 1},
        {"sltu band -41 at 10", 10, [] { return psx_ws_cull_sltu_band(u32(-41), 320); }, 0},
        {"vxrange -5 at 10", 10, [] { return psx_ws_cull_vxrange(u32(-5), 320); }, 1},
        {"cull scale", 40, [] { return psx_ws_cull_scale(100, 160); }, 125},
        {"cull scale clamps", 160, [] { return psx_ws_cull_scale(0x7FFFFFFF, 1); }, 0x7FFFFFFF},
        {"sxy clears the sign bit inside the margin", 53, [] { return psx_ws_cull_sxy_and(0x8000, 0xFFD0); }, 0},
        {"sxy keeps it past the margin", 53, [] { return psx_ws_cull_sxy_and(0x8000, 0xFFC0); }, 0x8000},
        {"activation", 53, [] { return psx_ws_activation_margin(); }, 53},
        {"masked reject", 53, [] { return psx_ws_masked_reject(0x10, 0x01); }, 0},
        {"keep result", 53, [] { return psx_ws_cull_keep_result(1, 0); }, 0},
    };
    for (const Figure &f : figures) {
        // These rows take their margin from the aspect: 320 pixels at 4:3 become 426 at 16:9,
        // which leaves 53 a side. The depth rows then grow by 4/3 (3 to 4) and the plane row
        // shrinks by 3/4 (300 to 225).
        if (f.margin == -2) {
            // The override of the row before would otherwise still be in force and hide the
            // aspect's own margin.
            gpu_ws_set_margin_override(-1);
            gpu_ws_configure(16, 9, 0, 0, 1);
            ASSERT_EQ(psx_ws_x_margin(), 53);
        } else {
            set_margin(f.margin);
        }
        EXPECT_EQ(f.call(), f.expected) << f.name;
    }
}

TEST_F(WsCull, BackdropValueStaysInRangeAndRingsCompiledCalls) {
    gpu_ws_set_margin_override(-1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_auto_hooks(0, 1);
    ASSERT_GT(psx_ws_x_margin(), 0);
    g_ws_bd_margin = -2;
    std::mt19937 rng(7);
    // The ring counter is global and keeps counting across tests, so the checks below are relative
    // to this value.
    const u32 seq = s_bd_ring_seq;
    for (int i = 0; i < 5000; ++i) {
        // Spans -0x4000 to 0xBFFF, so inputs fall below 0 and above 0x7FFF, the two ends the
        // result has to stay within.
        const s32 v = s32(rng() % 0x10000) - 0x4000, delta = s32(rng());
        // Every third call passes the largest positive delta, to show that an extreme sum still
        // lands in range.
        const s32 r = psx_ws_backdrop_value(v, s32(rng() & 1), i % 3 ? delta : 0x7FFFFFFF);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 0x7FFF);
    }
    EXPECT_EQ(s_bd_ring_seq, seq + 5000);
    // The flag marks a single call: that call leaves no record in the ring and clears the flag, so
    // the counter stays at seq + 5000.
    g_ws_bd_from_interp = 1;
    psx_ws_backdrop_value(100, 1, 640);
    EXPECT_EQ(g_ws_bd_from_interp, 0);
    EXPECT_EQ(s_bd_ring_seq, seq + 5000);
    // The counter names the next free record, so the newest one is at seq + 4999, wrapped by the
    // ring's 512 slots.
    const WsBackdropRecord &last = s_bd_ring[(seq + 4999) & 511];
    EXPECT_EQ(last.frame, s_frame);
    g_ws_bd_margin = 0;
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 640), 100);
    // A positive setting is used as the margin itself: 100 - 5 = 95.
    g_ws_bd_margin = 5;
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 640), 95);
    // TearDown does not touch this global, so the test puts it back itself.
    g_ws_bd_margin = 0;
}

// A full turn is 4096, so 512 is 45 degrees. With margin 53 the tangent grows by 213/160 to 1.331,
// whose angle is 53.09 degrees, or 604. Results stop at 1023, just short of a right angle, and an
// angle of 0 or a margin of 0 changes nothing.
TEST(WsAngle, WidenedAnglesMatchTheTangentFormula) {
    // Expected figures from Python's math module.
    struct Case {
        s32 angle, margin, expected;
    } cases[] = {{512, 53, 604}, {256, 53, 329}, {1000, 200, 1013}, {1023, 1000, 1023}, {-5, 10, 1023},
                 {1, 1, 1},      {100, 53, 132}, {800, 20, 823},     {0, 53, 0},         {300, 0, 300}};
    for (const Case &c : cases)
        EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.margin), c.expected) << c.angle << " " << c.margin;
}

TEST(WsAspectConeMath, ForwardAxisIsInsideAndBehindIsOutside) {
    // Cosines are scaled by 1024 and axes by 4096: 724 stands for 45 degrees, and 2896 is 4096
    // times the cosine of 45 degrees.
    for (s32 c : {1, 300, 724, 1023}) {
        EXPECT_EQ(psx_ws_aspect_cone_contains(500, 0, 0, 4096, 0, 0, c, 0), 1) << c;
        EXPECT_EQ(psx_ws_aspect_cone_contains(300, 300, 0, 2896, 2896, 0, c, 0), 1) << c;
        // A test on squared lengths alone could not tell -500 from 500, so a point behind must
        // stay outside at any of these margins.
        for (s32 m : {0, 53, 1000}) EXPECT_EQ(psx_ws_aspect_cone_contains(-500, 0, 0, 4096, 0, 0, c, m), 0);
    }
    // A cosine of 0 and a negative margin are refused outright, even for a point on the forward
    // axis.
    EXPECT_EQ(psx_ws_aspect_cone_contains(500, 0, 0, 4096, 0, 0, 0, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(500, 0, 0, 0, 0, 4096, 724, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(500, 0, 0, 4096, 0, 0, 724, -1), 0);
    // Widening opens the cone sideways only.
    EXPECT_EQ(psx_ws_aspect_cone_contains(160, 200, 0, 4096, 0, 0, 724, 0), 0);
    // The point is 160 ahead and 200 aside. At 45 degrees the edge lies 160 aside, so it is
    // outside; margin 53 moves the edge to 213 and takes it in. The same 200 along the third axis
    // gains nothing.
    EXPECT_EQ(psx_ws_aspect_cone_contains(160, 200, 0, 4096, 0, 0, 724, 53), 1);
    EXPECT_EQ(psx_ws_aspect_cone_contains(160, 0, 200, 4096, 0, 0, 724, 53), 0);
}

namespace {
constexpr u32 kForward = 0x80010000u, kQueueCount = 0x80010010u, kObject = 0x80010100u, kSite = 0x80020000u;

// Registers one site with a 45 degree cone, then writes the guest data it reads: a forward axis
// along the first coordinate, and the value 3 in the object's byte at offset 5. That value selects
// bit 3 of the first mask, which ties the object to the first queue counter.
void cone(s32 hysteresis, s32 reserve, s32 capacity, u8 guard) {
    const u32 addresses[] = {kSite}, expected[] = {0};
    const s32 cosines[] = {724};
    const u8 regs[] = {0}, guards[] = {guard};
    const u32 counts[] = {kQueueCount, 0, 0}, masks[] = {1u << 3, 0, 0};
    const s32 capacities[] = {capacity, 0, 0};
    gpu_ws_set_aspect_cone(addresses, expected, cosines, regs, regs, regs, regs, guards, 1, kForward, nullptr, 5,
                           hysteresis, reserve, counts, capacities, masks);
    psx_write_half(kForward, 4096);
    psx_write_half(kForward + 2, 0);
    psx_write_half(kForward + 4, 0);
    psx_write_byte(kObject + 5, 3);
}
// Asks about an object 160 ahead and `z` aside, so with the 45 degree cone `z` reads directly in
// reference pixels: the edge is 160 unwidened and 213 at margin 53. The second argument says the
// guest rejected the object; a result of 0 keeps it.
u32 decide(u32 object, s32 z) { return psx_ws_aspect_cone_result(kSite, 1, object, 160, z, 0); }
}  // namespace

TEST_F(WsCull, ConeHysteresisKeepsOnlyObjectsThatWereInside) {
    set_margin(53);
    cone(16, 0, 0, 0);
    // The memory of past answers goes by object address, so two addresses at the same position can
    // get different answers.
    const u32 was_inside = kObject, was_outside = kObject + 0x40;
    EXPECT_EQ(decide(was_inside, 100), 0u);
    EXPECT_EQ(decide(was_outside, 300), 1u);
    // 15 reference pixels beyond the widened edge (213).
    EXPECT_EQ(decide(was_inside, 228), 0u);
    EXPECT_EQ(decide(was_outside, 228), 1u);
    // The band of 16 ends at 213 + 16 = 229, so 240 is rejected even for an object that was
    // inside.
    EXPECT_EQ(decide(was_inside, 240), 1u);
    EXPECT_EQ(ws_aspect_cone_counters.hysteresis_keep, 1u);
    EXPECT_EQ(ws_aspect_cone_counters.outside_reject, 3u);
    // When the guest itself keeps the object, the answer stands whatever the position.
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 0, was_outside, 9999, 9999, 9999), 0u);
    EXPECT_EQ(ws_aspect_cone_counters.vanilla_keep, 1u);
    u64 debug[9] = {};
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, debug), 1);
    EXPECT_EQ(debug[0], u64((kSite & 0x1FFFFFFFu) | 0x80000000u));
    // Five decisions and the one the guest had already kept.
    EXPECT_EQ(debug[1], 6u);
}

TEST_F(WsCull, QueueReserveRejectsWidenedOnlyObjectsOfAFullQueue) {
    set_margin(53);
    gpu_ws_set_cull_guard_pixels(20);
    cone(0, 8, 40, 1);
    // With a capacity of 40 and a reserve of 8 the queue counts as full from 32 on. Position 200
    // lies between the plain edge at 160 and the widened one at 213, so it is the widening that
    // would add this object.
    psx_write_half(kQueueCount, 32);
    EXPECT_EQ(decide(kObject, 200), 1u);
    EXPECT_EQ(ws_aspect_cone_counters.queue_reject, 1u);
    EXPECT_EQ(decide(kObject, 100), 0u) << "inside the unwidened cone the queue is not asked";
    psx_write_half(kQueueCount, 31);
    EXPECT_EQ(decide(kObject, 200), 0u);
    EXPECT_EQ(ws_aspect_cone_counters.guard_keep, 1u);
    // The highest count seen stays on record after the counter drops to 31.
    EXPECT_EQ(ws_aspect_cone_queue_highwater[0], 32u);
    EXPECT_EQ(decide(0, 200), 1u) << "a null object is rejected";
}

TEST_F(WsCull, WidescreenOffThenOnForgetsEveryObject) {
    set_margin(53);
    cone(16, 0, 0, 0);
    EXPECT_EQ(decide(kObject, 100), 0u);
    // With no margin the guest's rejection passes through, and the remembered state is dropped.
    // Otherwise the last call, at 228, would fall inside the band that ends at 229 and keep the
    // object.
    set_margin(0);
    EXPECT_EQ(decide(kObject, 228), 1u);
    EXPECT_EQ(ws_aspect_cone_counters.identity_43, 1u);
    set_margin(53);
    EXPECT_EQ(decide(kObject, 228), 1u);
    EXPECT_EQ(ws_aspect_cone_counters.hysteresis_keep, 0u);
}

TEST_F(WsCull, ScreenCullDetectionOnAssembledWindows) {
    const std::filesystem::path scratch = vx_test_process_dir("ws_cull_test");
    struct Case {
        const char *name;
        std::vector<std::string> code;
        int bltz_index;  // -1: window test only
        int expected;
    };
    // A window needs a compare with a width and one with a height, in either order; adds with the
    // same numbers do not count. A bltz qualifies by a width compare in its delay slot, or by the
    // sum form: an addu into the tested register before it and a subu at most four words after it.
    const std::vector<Case> cases = {
        {"320 with 241", {"slti $2, $4, 320", "nop", "sltiu $3, $5, 241"}, -1, 1},
        {"320 with 321", {"slti $2, $4, 320", "sltiu $3, $5, 321"}, -1, 0},
        {"241 first", {"sltiu $3, $5, 241", "addiu $2, $4, 320", "slti $2, $4, 320"}, -1, 1},
        {"only adds", {"addiu $2, $4, 320", "addiu $3, $5, 241"}, -1, 0},
        {"delay-slot form", {"bltz $4, 1f", "slti $2, $4, 320", "1: nop"}, 0, 1},
        {"bltz at 0 without width compare", {"bltz $4, 1f", "nop", "slti $2, $4, 320", "1: nop"}, 0, 0},
        {"sum form", {"addu $6, $4, $5", "bltz $6, 1f", "nop", "subu $7, $4, $5", "slti $2, $7, 320", "1: nop"}, 1, 1},
        {"addu into another register",
         {"addu $8, $4, $5", "bltz $6, 1f", "nop", "subu $7, $4, $5", "slti $2, $7, 320", "1: nop"}, 1, 0},
        {"subu four on", {"addu $6, $4, $5", "bltz $6, 1f", "nop", "nop", "nop", "subu $7, $4, $5", "slti $2, $7, 320",
                          "1: nop"}, 1, 1},
        {"subu five on", {"addu $6, $4, $5", "bltz $6, 1f", "nop", "nop", "nop", "nop", "subu $7, $4, $5",
                          "slti $2, $7, 320", "1: nop"}, 1, 0},
    };
    for (const Case &c : cases) {
        const auto words = vx_mips_as::assemble(c.code, scratch);
        // Skipping leaves the whole test, so the checks on the immediate lists below also need the
        // assembler.
        if (!words) GTEST_SKIP() << "mipsel-linux-gnu-as is not installed";
        const int n = int(words->size());
        const int got = c.bltz_index < 0 ? psx_ws_func_has_screen_cull(words->data(), n)
                                         : psx_ws_cull_bltz_at(words->data(), n, c.bltz_index);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // The word is an slti with 241. As it counts as a width only, no height is left and the window
    // is not recognised.
    const u32 both = 0x28000000u | 241u;  // an immediate on both lists counts as a width
    const s32 widths[] = {241}, heights[] = {241};
    gpu_ws_set_cull_imms(widths, 1, heights, 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(&both, 1), 0);
    const s32 big[] = {65535};
    // The immediate 0xFFFF matches as 65535, not as -1. Passing no heights still leaves 241
    // counting as one, as the result needs both.
    gpu_ws_set_cull_imms(big, 1, nullptr, 0);
    const u32 ffff[] = {0x2800FFFFu, 0x280000F1u};
    EXPECT_EQ(psx_ws_func_has_screen_cull(ffff, 2), 1);
    const s32 defaults_w[] = {320, 321}, defaults_h[] = {224, 241};
    // Puts lists with the usual widths and heights back for later tests, since TearDown does not
    // restore them; 65535 then stops matching.
    gpu_ws_set_cull_imms(defaults_w, 2, defaults_h, 2);
    EXPECT_EQ(psx_ws_func_has_screen_cull(ffff, 2), 0);
    EXPECT_EQ(psx_ws_func_has_screen_cull(ffff, 0), 0);
}

// The gate must be open while either an automatic hook or a site table is in use, and closed again
// once both are gone.
TEST_F(WsCull, InterpreterSwitchFollowsTablesAndAutomaticHooks) {
    EXPECT_EQ(g_psx_interp_gate.ws_live, 0);
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(g_psx_interp_gate.ws_live, 1);
    gpu_ws_set_auto_hooks(0, 0);
    const u32 site[] = {0x80010000u};
    gpu_ws_set_depth_cull_sites(site, 1);
    EXPECT_EQ(g_psx_interp_gate.ws_live, 1);
    // TearDown does not empty this table, so the test does.
    gpu_ws_set_depth_cull_sites(nullptr, 0);
    EXPECT_EQ(g_psx_interp_gate.ws_live, 0);
}

}  // namespace widescreen_cull_test
