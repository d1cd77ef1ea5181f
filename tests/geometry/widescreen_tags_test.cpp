// Primitive tags, the native 4:3 decision and the backdrop layer over the real
// GPU core: packets are written into guest RAM, tagged, then walked into GP0
// the way the DMA linked list does, and the GPU's calls are recorded.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "memory.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"
#include "widescreen.h"
#include "ws_gpu_packets.h"

namespace widescreen_tags_test {

// Tests move this number by hand to age tags and evidence, so no real time passes.
u32 s_frame = 1000;
u64 frame_counter() { return s_frame; }

std::vector<std::string> s_calls;
std::vector<int> s_backdrop;  // what each drawn primitive's backdrop query answered
std::vector<int> s_tagged;    // what the GPU's tag queries answered

// The question is asked from inside the backend call, while the GPU is still working on the
// primitive it is about.
void note_draw() { s_backdrop.push_back(psx_ws_prim_in_backdrop()); }

// Margin work and flat rectangles are written down as text, while the other replaced draw calls
// only store the backdrop answer. Nothing replaced here draws, and the remaining entries are those
// of the software table.
GpuRenderBackend recording_table() {
    GpuRenderBackend b = SW_BACKEND;
    b.name = "recording";
    b.wide_clear_margins = [](int base, int y, int h, u16, int sides) {
        s_calls.push_back(fmt::format("clear {} {} {} {}", base, y, h, sides));
    };
    // The text keeps base, source x and y, destination x and y, width, height and mode, in that
    // order; the four unnamed values before the mode are left out.
    b.wide_feedback_rect = [](int base, int sx, int sy, int dx, int dy, int w, int h, int, int, int, int, int mode) {
        s_calls.push_back(fmt::format("feedback {} {} {} {} {} {} {} {}", base, sx, sy, dx, dy, w, h, mode));
    };
    b.draw_flat_rect = [](int x, int y, int w, int h, u16) {
        note_draw();
        s_calls.push_back(fmt::format("rect {} {} {} {}", x, y, w, h));
    };
    b.draw_textured_rect = [](int, int, int, int, int, int, u16, u16, u16) { note_draw(); };
    b.draw_flat_triangle = [](int, int, int, int, int, int, u16) { note_draw(); };
    b.draw_gouraud_triangle = [](int, int, u16, int, int, u16, int, int, u16) { note_draw(); };
    b.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, u16, u16, u16) {
        note_draw();
    };
    return b;
}

using namespace ws_gpu_packets;

// The callers choose just the three x values, because the tests built on this triangle depend on
// how far it reaches sideways.
std::vector<u32> flat_triangle(s32 x0, s32 x1, s32 x2) { return {0x20000080u, xy(x0, 10), xy(x1, 10), xy(x2, 40)}; }
std::vector<u32> gouraud_triangle() { return {0x30000080u, xy(0, 0), 0x80, xy(20, 0), 0x80, xy(0, 20)}; }
// Four words follow the node header: command, position, texture word and size. The position is
// therefore at node + 8, where tests rewrite it to imitate a moving sprite.
std::vector<u32> textured_rect(s32 x, s32 y, s32 w, s32 h, u32 uv = 0) {
    return {0x64808080u, xy(x, y), uv, (u32(h) << 16) | u32(w)};
}
std::vector<u32> flat_quad(s32 x0, s32 x1, s32 y0, s32 y1) {
    return {0x28000000u, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}

constexpr u32 NODE = 0x80040000u;

int s_gate_word_values[1] = {7};

class WsTags : public testing::Test {
protected:
    void SetUp() override {
        g_psx_hooks.host_frame_counter = frame_counter;
        s_frame = 1000;
        gpu_set_services(nullptr);
        GpuServices services{};
        ws_fill_gpu_services(&services);
        // Wraps the real query: the GPU gets the true answer and the test gets a copy of it.
        services.psx_ws_prim_is_tagged = [] {
            const int r = psx_ws_prim_is_tagged();
            s_tagged.push_back(r);
            return r;
        };
        static const GpuRenderBackend table = recording_table();
        services.gl_backend_get = [] { return &table; };
        start_native_wide_320(services);
        // These tables and counters are globals that outlive a test, so a tag left by an earlier
        // one could be found again at the same node address.
        std::memset(ws_tags, 0, sizeof ws_tags);
        std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
        ws_hud_tag_stats = ws_background_tag_stats = {};
        ws_reset_frame_state();
        ws_fmv_cache_clear();
        s_calls.clear();
        s_backdrop.clear();
        s_tagged.clear();
    }
    // Puts the switches, callbacks and services back, since they are globals as well. Some tests
    // call SetUp and TearDown by hand for each row, so both must stand being run repeatedly within
    // one test.
    void TearDown() override {
        gpu_ws_set_full_2d(0);
        gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_nw_textured_edges(0, 0);
        psx_mod_set_retained_scene_predicate(nullptr);
        gpu_ws_set_mdec_recently_active(nullptr);
        ws_view_manual = 0;
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_set_services(nullptr);
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        g_psx_hooks.host_frame_counter = nullptr;
    }
    // Draws a packet in the given frame.
    void draw_in(u32 frame, u32 node = NODE) {
        // The frame number stays where it was put, so a tagger called afterwards stamps its tag
        // with this frame.
        s_frame = frame;
        draw(node);
    }
};

// ---- tags ----

TEST(WsPacketHash, MatchesTheLoopFromTheSystemStartValue) {
    struct Row {
        std::vector<u32> words;
        u64 expected;  // computed byte by byte from start 0x14650FB0739D0383, then the count
    };
    const Row rows[] = {
        {{0x64808080u, 0x00200010u, 0x7F001234u, 0x00100010u}, 0xf12e1c9e86327858ull},
        {{0x28000000u, 0, 0x140, 0xF00000u, 0xF00140u}, 0x75366aa4f8404f2aull},
    };
    for (const Row &r : rows) EXPECT_EQ(ws_packet_hash(r.words.data(), int(r.words.size())), r.expected);
}

TEST_F(WsTags, HudTagLivesThreeFramesAndGuardsThePacketWords) {
    // With a manual view the GPU asks for the packet's HUD anchor while applying views.
    ws_view_manual = 1;
    // Takes the services installed by SetUp, adds the address of the manual-view flag and installs
    // the result, so that the GPU sees the flag and the recording wrappers stay in place.
    GpuServices services = g_gpu_services;
    services.ws_view_manual = &ws_view_manual;
    gpu_set_services(&services);
    put_packet(NODE, textured_rect(10, 10, 16, 16));
    s_frame = 1000;
    gpu_ws_tag_hud_prim(NODE, 5);
    // The tag was made in frame 1000 and still holds in 1002. In 1003 it is three frames old and
    // is counted as stale, not as a hit.
    for (u32 f : {1000u, 1001u, 1002u}) draw_in(f);
    EXPECT_EQ(ws_hud_tag_stats.hits, 3u);
    EXPECT_EQ(ws_hud_tag_stats.last_hit_frame, 1002u);
    draw_in(1003);
    EXPECT_EQ(ws_hud_tag_stats.hits, 3u);
    EXPECT_EQ(ws_hud_tag_stats.stale, 1u);

    s_frame = 1010;
    gpu_ws_tag_hud_prim(NODE, -1);
    // Changes the position word behind the tag's back. The tag is still young, so the mismatch of
    // the words is the reason it is refused, once for each of the two draws.
    psx_write_word(NODE + 8, xy(12, 10));  // the guest moves the sprite
    draw_in(1010);
    draw_in(1011);
    EXPECT_EQ(ws_hud_tag_stats.guard_mismatch, 2u);
    EXPECT_EQ(ws_hud_tag_stats.hits, 3u);
}

// Scans the whole table and not just the home slot, so a tag that landed in a neighbouring slot
// would be noticed too.
bool any_in_use(const WsPacketTag *t) {
    for (int i = 0; i < WS_TAGS; ++i)
        if (t[i].in_use) return true;
    return false;
}
bool any_radial() {
    for (const WsRadialTag &t : ws_radial_screen_mask_tags)
        if (t.in_use) return true;
    return false;
}
// Screen tags have no in_use flag here; a key of zero marks a free slot.
bool any_screen_tag() {
    for (const WsScreenTag &t : ws_tags)
        if (t.key) return true;
    return false;
}

TEST_F(WsTags, TaggersRecordNothingForArgumentsOutOfRange) {
    put_packet(NODE, flat_quad(0, 320, 0, 20));
    const u32 rect = NODE + 0x100;
    put_packet(rect, textured_rect(0, 0, 64, 16));
    struct Row {
        const char *name;
        std::function<void()> tag;
        std::function<bool()> recorded;
    };
    // NaN has a row of its own because comparisons with it are false, so a check written as "below
    // the minimum or above the maximum" would let it through. The other rows lie just outside a
    // limit or have the wrong packet type.
    const Row rows[] = {
        {"radial 0.5", [] { gpu_ws_tag_radial_screen_mask_quad(NODE, 0.5f); }, any_radial},
        {"radial 65", [] { gpu_ws_tag_radial_screen_mask_quad(NODE, 65.0f); }, any_radial},
        {"radial NaN", [] { gpu_ws_tag_radial_screen_mask_quad(NODE, std::nanf("")); }, any_radial},
        {"edge side 0", [] { gpu_ws_tag_reveal_edge_quad(NODE, 0); }, [] { return any_in_use(ws_reveal_edge_tags); }},
        {"edge side 4", [] { gpu_ws_tag_reveal_edge_quad(NODE, 4); }, [] { return any_in_use(ws_reveal_edge_tags); }},
        {"strip width 0", [] { gpu_ws_tag_tiled_strip(rect, 0, 64, 0); }, any_screen_tag},
        {"strip width 257", [] { gpu_ws_tag_tiled_strip(rect, 0, 300, 257); }, any_screen_tag},
        {"strip period below width", [] { gpu_ws_tag_tiled_strip(rect, 0, 31, 32); }, any_screen_tag},
        {"background on a line", [] { gpu_ws_tag_background_prim(NODE + 0x200); },
         [] { return any_in_use(ws_background_tags); }},
    };
    // The rows hold functions that run in the loop below, so this line packet is in RAM in time,
    // although it is written after the table that refers to it.
    put_packet(NODE + 0x200, {0x40000000u, xy(0, 0), xy(10, 10)});
    for (const Row &r : rows) {
        // Nothing is cleared between rows, so each check also covers the earlier rows that use the
        // same table.
        r.tag();
        EXPECT_FALSE(r.recorded()) << r.name;
    }
    EXPECT_EQ(ws_background_tag_stats.rejected, 1u);
    // The same calls in range do record.
    gpu_ws_tag_radial_screen_mask_quad(NODE, 1.0f);
    EXPECT_TRUE(any_radial());
    gpu_ws_tag_reveal_edge_quad(NODE, 3);
    // The home slot is the packet's RAM address in words, modulo 4096. For NODE that is 0x040004 /
    // 4 = 0x10001, so slot 1.
    const u32 home = ((NODE + 4) & 0x1FFFFF) >> 2 & 0xFFF;
    EXPECT_EQ(ws_reveal_edge_tags[home].in_use, 1);
    EXPECT_EQ(ws_reveal_edge_tags[home].side, 0) << "side 3 is both sides";
    // A period equal to the width is the smallest one that is taken; the rejected row above had 31
    // against 32.
    gpu_ws_tag_tiled_strip(rect, 0, 64, 64);
    EXPECT_TRUE(any_screen_tag());
}

TEST_F(WsTags, HudTagInSqueezeModeWithoutASqueezeIsRejectedAndCounted) {
    gpu_ws_configure(4, 3, 0, 0, 1);  // squeeze to 4:3: the ratio is 1:1
    ASSERT_EQ(ws_xnum, ws_xden);
    put_packet(NODE, textured_rect(10, 10, 16, 16));
    gpu_ws_tag_hud_prim(NODE, 1);
    EXPECT_FALSE(any_in_use(ws_hud_anchor_tags));
    // A refused call still counts as a call, so both counters go up.
    EXPECT_EQ(ws_hud_tag_stats.tag_calls, 1u);
    EXPECT_EQ(ws_hud_tag_stats.rejected, 1u);
}

TEST_F(WsTags, SpriteTagIsHonouredWhateverThePacketWords) {
    gpu_ws_configure(16, 9, 0x80050000u, 0, 1);
    // The anchor comes from guest memory at the address given to gpu_ws_configure. The lower half,
    // 0xFFF0, is read as a signed 16-bit number, which gives the -16 expected below.
    psx_write_word(0x80050000u, 0x0000FFF0u);
    put_packet(NODE, flat_triangle(0, 10, 0));
    CPUState cpu{};
    // Register 4 is a0, the first argument in the MIPS calling convention, and carries the
    // packet's node address.
    cpu.gpr[4] = NODE;
    cpu.read_word = psx_read_word;
    psx_ws_sprite_tag(&cpu);
    // A HUD tag would be refused after this change. The sprite tag does not compare the words and
    // still answers 1.
    psx_write_word(NODE + 8, xy(50, 50));  // rewritten after tagging
    draw_in(1001);
    ASSERT_FALSE(s_tagged.empty());
    EXPECT_EQ(s_tagged.back(), 1);
    EXPECT_EQ(ws_last_tag_stamp, 1000u);
    // Sprite tags are filed under the node address itself and not the address after the header, so
    // NODE is in slot 0 here, against slot 1 in the HUD and background tables.
    EXPECT_EQ(ws_tags[((NODE & 0x1FFFFF) >> 2) & 0xFFF].anchor_x, -16);
    draw_in(1003);
    EXPECT_EQ(s_tagged.back(), 0) << "three frames old";
}

TEST_F(WsTags, ProjectedScreenPositionsAreRecentForEightFrames) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    // Noted while tracking is off, so it must leave no trace; the same position is noted again
    // once tracking is on.
    gpu_ws_note_gte_sxy(-40, 17);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-40, 17), 0) << "tracking off";
    ASSERT_EQ(gpu_ws_set_gte_sxy_tracking(1), 1);
    gpu_ws_note_gte_sxy(-40, 17);
    s_frame = 1008;
    // 1008 - 1000 = 8 frames is the last age that counts. One frame later the position is
    // forgotten, and a neighbour one pixel away does not match at any age tested.
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-40, 17), 1);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-39, 17), 0);
    s_frame = 1009;
    EXPECT_EQ(gpu_ws_gte_sxy_recent(-40, 17), 0);
    gpu_ws_set_gte_sxy_tracking(0);
}

TEST_F(WsTags, NinthPacketOfAHomeSlotReplacesTheLastOldEntryOrTheHome) {
    auto node = [](u32 k) { return NODE + k * 0x4000u; };  // keys 16 KiB apart share a home slot
    for (u32 k = 0; k < 10; ++k) put_packet(node(k), textured_rect(0, 0, 8, 8));
    const u32 home = ((node(0) + 4) & 0x1FFFFF) >> 2 & 0xFFF;
    auto key_at = [](u32 i) { return ws_background_tags[(home + i) & 0xFFF].key; };
    s_frame = 1000;
    // Eight tags with the same home fill that slot and the seven after it, which is as far as the
    // search goes.
    for (u32 k = 0; k < 8; ++k) gpu_ws_tag_background_prim(node(k));
    s_frame = 1001;
    gpu_ws_tag_background_prim(node(8));
    // The entries are one frame old, too young to be given up, so the newcomer overwrites the home
    // slot and the tag of node 0 is lost.
    EXPECT_EQ(key_at(0), (node(8) + 4) & 0x1FFFFF) << "no entry is old enough: the home slot";
    s_frame = 1004;
    gpu_ws_tag_background_prim(node(9));
    // By now the home entry from 1001 is exactly 3 frames old and the others are 4, so all eight
    // could be replaced. The last one found is taken, which leaves the home slot alone.
    EXPECT_EQ(key_at(7), (node(9) + 4) & 0x1FFFFF) << "the last entry at least 3 frames old";
    EXPECT_EQ(key_at(0), (node(8) + 4) & 0x1FFFFF);
}

// ---- overhang evidence ----

TEST_F(WsTags, PolygonsPastTwentyFourPixelsOverhang) {
    struct Row {
        s32 x;
        u32 overhangs;
    };
    // The limits are 24 pixels outside a 320-wide picture: -24 and 344 are still inside, -25 and
    // 345 are not.
    const Row rows[] = {{-25, 1}, {-24, 0}, {345, 1}, {344, 0}};
    u32 frame = 2000;
    for (const Row &r : rows) {
        // Each row gets a frame of its own. A row without an overhang leaves the recorded frame
        // behind, and the check below reads that as a count of 0.
        put_packet(NODE, flat_triangle(r.x, 10, 20));
        draw_in(++frame);
        EXPECT_EQ(ws_overhang.frame == frame ? ws_overhang.count : 0u, r.overhangs) << r.x;
    }
}

// ---- the 4:3 decision ----

int s_retained = 0;
int retained() { return s_retained; }

// Four overhanging polygons in the frame.
void overhang_frame(u32 frame) {
    // A vertex at -100 is far past the 24-pixel limit, so the polygon counts whatever the exact
    // margin is.
    put_packet(NODE, flat_triangle(-100, 10, 20));
    s_frame = frame;
    for (int i = 0; i < 4; ++i) draw(NODE);
}

// Writes the accepted value into the watched word itself, so the gate matches from this moment on.
void open_gate() {
    psx_write_word(0x80060000u, 7);
    const u32 values[] = {7};
    gpu_ws_set_gameplay_state_gate(0x80060000u, values, 1);
}

TEST_F(WsTags, SceneInputsGiveTheDecision) {
    struct Row {
        const char *name;
        std::function<void()> setup;
        int native_43;
    };
    const Row rows[] = {
        {"mode off", [] { gpu_ws_configure(16, 9, 0, 0, 0); }, 0},
        {"gameplay override", [] {}, 0},
        {"24-bit display with heavy 3-D", [] {
             // Bit 4 of the display mode selects 24-bit colour and the low bits keep 320 pixels.
             // The evidence after it is as strong as a row can make it, and the answer must still
             // be 4:3.
             gpu_write_gp1(0x08000011u);
             overhang_frame(999);
             overhang_frame(1000);
             ws_world_scale[0] = ws_world_scale[1] = ws_last_world3d_stamp = 1000;
         }, 1},
        {"movie decode", [] { gpu_ws_set_mdec_recently_active([](u32 units) { return units == 30 ? 1 : 0; }); }, 1},
        {"gate matching none of its values", [] {
             gpu_ws_set_full_2d(0);
             const u32 values[] = {1, 2};
             gpu_ws_set_gameplay_state_gate(0x80060000u, values, 2);
             ws_last_tag_stamp = 1000;
             ws_last_gte_stamp = 1000;
         }, 1},
        {"no gameplay evidence", [] { gpu_ws_set_full_2d(0); }, 1},
        {"recent sprite tag, no 3-D evidence", [] {
             gpu_ws_set_full_2d(0);
             ws_last_tag_stamp = 999;
             ws_last_world3d_stamp = 1000;
         }, 1},
        {"open gate, overhangs in two frames", [] {
             gpu_ws_set_full_2d(0);
             open_gate();
             overhang_frame(999);
             overhang_frame(1000);
         }, 0},
        {"open gate, live veto, overhangs sustained 7 frames ago", [] {
             gpu_ws_set_full_2d(0);
             open_gate();
             // The overhangs end in frame 993. The veto set by hand is from 998, two frames before
             // the question, and wins although the gate is open.
             overhang_frame(992);
             overhang_frame(993);
             s_frame = 1000;
             ws_world_scale[1] = 1000;
             ws_bdx.veto = 1;
             ws_bdx.veto_frame = ws_bdx.last_short_frame = 998;
         }, 1},
    };
    for (const Row &r : rows) {
        // SetUp runs again for each row because the setups change global switches and stamps that
        // would otherwise leak into the next row.
        SetUp();
        r.setup();
        // Some setups move the frame number to build up evidence, so it is put back before the
        // question is asked.
        s_frame = 1000;
        EXPECT_EQ(gpu_ws_present_native_43(), r.native_43) << r.name;
        // With the mode off, 0 does not mean a wide picture: the 4:3 decision is not in force, and
        // native wide is inactive as well.
        if (ws_mode == 0) {
            EXPECT_EQ(ws_native_wide_active(), 0) << r.name;
        }
        TearDown();
    }
}

TEST_F(WsTags, OverhangsInTwoFramesLatchWideAndTheLatchOutlivesThem) {
    gpu_ws_set_full_2d(0);
    open_gate();
    s_frame = 999;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "world evidence alone never turns the scene wide";
    overhang_frame(1000);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "one frame is not sustained";
    overhang_frame(1001);
    // No polygon is drawn in this loop. The second overhanging frame is 1001, and the wide answer
    // holds through 1013, 12 frames later; in 1014 it is gone.
    for (u32 f = 1001; f <= 1013; ++f) {
        s_frame = f;
        EXPECT_EQ(gpu_ws_present_native_43(), 0) << f;
    }
    s_frame = 1014;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(ws_nw_offset(), 0) << "the offset follows the decision";
}

TEST_F(WsTags, RetainedPredicateHoldsA43Answer) {
    gpu_ws_set_full_2d(0);
    open_gate();
    s_retained = 1;
    psx_mod_set_retained_scene_predicate(retained);
    s_frame = 1000;
    // This first answer is the one the predicate then holds, so it has to be 4:3 before any
    // overhang is drawn.
    ASSERT_EQ(gpu_ws_present_native_43(), 1);
    for (u32 f = 1001; f < 1010; ++f) {
        overhang_frame(f);  // evidence that would latch the scene wide
        EXPECT_EQ(gpu_ws_present_native_43(), 1) << f;
    }
    // Ending the hold moves the stamps back by 1000 frames, from 1010 to 10. What piled up during
    // the hold is then too old to turn the scene wide straight away.
    s_retained = 0;
    s_frame = 1010;
    gpu_ws_present_native_43();
    EXPECT_EQ(ws_overhang.sust_stamp, 1010u - 1000u) << "a released hold ages the evidence";
    EXPECT_EQ(ws_world_scale[1], 1010u - 1000u);
}

TEST(WsForce2d, OnlyALeadingOneKeepsTheFrameWide) {
    // In this style the child process runs the test program afresh, so a setting that is read once
    // has not been read by an earlier test or row.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char *value;
        int native_43;
    };
    const Row rows[] = {{"1", 0}, {"0", 1}, {"yes", 1}};
    for (const Row &r : rows) {
        // The answer leaves the child as its exit code. Code 9 stands for a second answer that
        // differs from the first, which would mean the variable had been read again.
        EXPECT_EXIT(
            {
                g_psx_hooks.host_frame_counter = frame_counter;
                setenv("PSX_WS_FORCE_2D", r.value, 1);
                gpu_ws_configure(16, 9, 0, 0, 2);
                const int a = gpu_ws_present_native_43();
                setenv("PSX_WS_FORCE_2D", "1", 1);  // read once: a later change is not seen
                std::exit(a == gpu_ws_present_native_43() ? a : 9);
            },
            testing::ExitedWithCode(r.native_43), "")
            << r.value;
    }
}

// ---- backdrop decisions ----

TEST_F(WsTags, BackgroundTagBeatsAWorldRoleUntilItIsStale) {
    put_packet(NODE, textured_rect(0, 0, 32, 32));
    s_frame = 1000;
    // The same packet gets two contradictory marks, so the answer shows which one is asked first.
    gpu_ws_tag_background_prim(NODE);
    gpu_ws_tag_world_primitive(NODE, 1);
    draw_in(1000);
    ASSERT_EQ(s_backdrop.size(), 1u);
    EXPECT_EQ(s_backdrop[0], 1);
    EXPECT_EQ(ws_background_tag_stats.hits, 2u) << "the coverage collector asks too";
    s_frame = 1003;
    ws_background_tag_frame = 1002;  // a later tag elsewhere keeps the table in use
    // The world role is renewed in the frame of the draw. The background tag is now three frames
    // old, so the role is the one fresh mark left.
    gpu_ws_tag_world_primitive(NODE, 1);
    draw_in(1003);
    EXPECT_EQ(s_backdrop.back(), 0) << "falls through to the world role";
    EXPECT_EQ(ws_background_tag_stats.stale, 2u);
}

TEST_F(WsTags, PhaseBackdropAndTexturedEdges) {
    gpu_ws_set_nw_phase_backdrop(1);
    const u32 gouraud = NODE + 0x100, flat = NODE + 0x200;
    put_packet(gouraud, gouraud_triangle());
    put_packet(flat, flat_triangle(0, 10, 0));
    draw_in(1000, gouraud);
    draw_in(1000, flat);
    draw_in(1001, flat);
    draw_in(1001, gouraud);
    draw_in(1001, flat);
    // The same flat triangle answers 1 when it leads frame 1001 and 0 once a shaded triangle has
    // been drawn in that frame. In frame 1000 it came after the shaded one and answered 0.
    EXPECT_EQ(s_backdrop, (std::vector<int>{0, 0, 1, 0, 0}));

    // Switched off so that the next answers come from the textured-edge setting alone.
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(1, 150);
    const u32 textured = NODE + 0x300;
    put_packet(textured, {0x24808080u, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10), 0});
    s_backdrop.clear();
    draw_in(1002, textured);
    draw_in(1002, flat);
    // The textured triangle answers 2, a value distinct from the plain backdrop's 1, and the flat
    // one is not affected by this setting.
    EXPECT_EQ(s_backdrop, (std::vector<int>{2, 0}));
}

TEST_F(WsTags, BackdropPreloadNeedsAutomaticHooksAndAWideFrame) {
    struct Row {
        int auto_backdrop, gameplay;
        int preload;
    };
    const Row rows[] = {{0, 1, 0}, {1, 1, 1}, {1, 0, 0}};
    for (const Row &r : rows) {
        gpu_ws_set_auto_hooks(0, r.auto_backdrop);
        // The full-2D switch decides the frame here: with it off and no evidence of gameplay the
        // picture is 4:3, and there is nothing to preload.
        gpu_ws_set_full_2d(r.gameplay);
        EXPECT_EQ(psx_ws_backdrop_preload(), r.preload) << r.auto_backdrop << r.gameplay;
    }
    // TearDown does not touch the automatic hooks, so they are switched off here.
    gpu_ws_set_auto_hooks(0, 0);
}

// ---- backdrop coverage ----

struct Rect {
    s32 x, y, w, h;
};

// One frame of leading rectangles, closed by a polygon.
void coverage_frame(u32 frame, const std::vector<Rect> &rects) {
    s_frame = frame;
    u32 node = NODE;
    for (const Rect &r : rects) {
        put_packet(node, textured_rect(r.x, r.y, r.w, r.h));
        draw(node);
        node += 0x40;
    }
    // The first polygon ends the run of leading rectangles, and with that the frame's coverage is
    // judged. Without it the results checked by the callers would not be from this frame.
    put_packet(node, flat_triangle(0, 10, 0));
    draw(node);
}

TEST_F(WsTags, LeadingRectanglesAreJudgedOnTheWideGrid) {
    struct Row {
        const char *name;
        int num, den;
        std::vector<Rect> rects;
        u32 full, is_short, canon_pct;
    };
    // The first row covers 320 * 208 + 224 * 8 = 68352 of 76800 pixels, exactly 89 percent. In the
    // second, 432 pixels are 54 whole columns of 8. In the third, 426 pixels end 2 pixels into the
    // 54th column, so the frame is full and short at once.
    const Row rows[] = {
        {"89 percent of the 4:3 area", 16, 9, {{0, 0, 320, 208}, {0, 208, 224, 8}}, 0, 0, 89},
        {"offset 56 covered edge to edge", 431, 240, {{-56, 0, 432, 240}}, 1, 0, 100},
        {"offset 53 ending two pixels into the last column", 16, 9, {{-53, 0, 426, 240}}, 1, 1, 100},
    };
    for (const Row &r : rows) {
        SetUp();
        gpu_ws_configure(r.num, r.den, 0, 0, 2);
        coverage_frame(1000, r.rects);
        EXPECT_EQ(ws_bdx.eval_frame, 1000u) << r.name;
        EXPECT_EQ(ws_bdx.full, r.full) << r.name;
        EXPECT_EQ(ws_bdx.is_short, r.is_short) << r.name;
        EXPECT_EQ(ws_bdx.canon_pct, r.canon_pct) << r.name;
        TearDown();
    }
    SetUp();
    ASSERT_EQ(ws_nw_configured_offset(), 53);
    coverage_frame(1000, {{-53, 0, 426, 240}});
    EXPECT_EQ(ws_bdx.columns, 54);
    // One short frame is not enough for a veto; the second, four frames later, brings it.
    EXPECT_EQ(ws_bdx.veto, 0u);
    coverage_frame(1004, {{-53, 0, 426, 240}});
    EXPECT_EQ(ws_bdx.veto, 1u) << "two short frames within 6";
    EXPECT_EQ(ws_bdx.veto_frame, 1004u);
}

TEST_F(WsTags, SixteenPixelSpriteFiveRightOfTheGridStartCoversColumnsOneAndTwo) {
    const s32 start = -ws_nw_configured_offset();
    // The sprite covers grid pixels 5 to 20: three pixels of column 0, the whole of column 1 and
    // five of column 2. Column 0 must not count as covered, while column 2 must.
    put_packet(NODE, {0x7C808080u, xy(start + 5, 0), 0});
    draw_in(1000);
    EXPECT_EQ(ws_bdx.rectangles, 1u);
    EXPECT_EQ(ws_bdx.coverage[0], 0u);
    EXPECT_NE(ws_bdx.coverage[1], 0u);
    EXPECT_NE(ws_bdx.coverage[2], 0u);
    EXPECT_EQ(ws_bdx.coverage[3], 0u);
}

// ---- GPU branches of tagged packets ----

TEST_F(WsTags, TaggedPacketsDrawTheirMarginWork) {
    ASSERT_EQ(ws_nw_offset(), 53);
    const u32 reveal = NODE, mask = NODE + 0x100, feedback = NODE + 0x200;
    put_packet(reveal, textured_rect(0, 100, 32, 20));
    put_packet(mask, flat_quad(0, 320, 0, 20));
    gp0(0xE1000100u);  // 15-bit direct texture page at x 0
    put_packet(feedback, textured_rect(0, 50, 100, 10, 10));
    struct Row {
        const char *name;
        u32 node;
        std::function<void(u32)> tag;
        std::vector<std::string> expected;
    };
    // The mask quad spans the whole picture, so it gets a 53-pixel piece on each side. The
    // feedback copy reads from texture x 10 - 53 = -43 and goes to -53. That rectangle ends at x
    // 100, and only the left margin is filled.
    const Row rows[] = {
        {"black reveal", reveal, gpu_ws_tag_black_reveal_rect, {"clear 0 100 20 3"}},
        {"screen mask", mask, gpu_ws_tag_screen_mask_quad, {"rect -53 0 53 20", "rect 320 0 53 20"}},
        {"feedback", feedback, gpu_ws_tag_feedback_rect, {"feedback 0 -43 0 -53 50 53 10 -1"}},
    };
    for (const Row &r : rows) {
        s_frame = 1000;
        s_calls.clear();
        draw(r.node);
        // The first draw, without a tag, gives the calls the packet causes anyway. Taking them
        // away leaves the work the tag adds.
        const std::vector<std::string> untagged = s_calls;
        r.tag(r.node);
        s_calls.clear();
        draw(r.node);
        std::vector<std::string> extra;
        for (const std::string &c : s_calls)
            if (std::find(untagged.begin(), untagged.end(), c) == untagged.end()) extra.push_back(c);
        EXPECT_EQ(extra, r.expected) << r.name;
    }
}

// ---- render-pass checkpoint ----

TEST_F(WsTags, CheckpointRestoreGivesBackTagsRolesStampsAndCoverage) {
    put_packet(NODE, textured_rect(0, 0, 32, 32));
    s_frame = 1000;
    gpu_ws_tag_background_prim(NODE);
    // The anchor is reduced to its sign: -3 goes in and -1 is expected from the roles table at the
    // end.
    gpu_ws_tag_hud_primitive(NODE, -3);
    gpu_ws_tag_hud_prim(NODE, 1);
    // This and the next call write other packets over NODE. That does no harm, because the test
    // reads the tables directly and doesn't draw the tagged packet again.
    coverage_frame(1000, {{-53, 0, 426, 240}});
    overhang_frame(1000);
    const u32 stamp3d = ws_last_3d_stamp;
    const GpuWsBackdropCoverage bdx = ws_bdx;
    const GpuWsOverhang overhang = ws_overhang;
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);

    // Wipes the state and puts in a wrong stamp, so that the checks below can pass only if the
    // restore really writes the saved values back.
    ws_reset_frame_state();
    std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
    ws_last_3d_stamp = 5;
    gpu_pass_checkpoint_restore();

    const u32 home = ((NODE + 4) & 0x1FFFFF) >> 2 & 0xFFF;
    EXPECT_EQ(ws_background_tags[home].in_use, 1);
    EXPECT_EQ(ws_hud_anchor_tags[home].side, 1);
    EXPECT_EQ(ws_background_tags_used, 1u);
    // Roles are filed under the node address, slot 0 here, and tags under the address after the
    // header, slot 1, which is why home can't be used.
    EXPECT_EQ(ws_primitive_roles[((NODE & 0x1FFFFF) >> 2) & 0xFFF].hud_anchor, -1);
    EXPECT_EQ(ws_last_3d_stamp, stamp3d);
    // Compares the whole structure as bytes, so a field added to it later is covered without
    // changing the test.
    EXPECT_EQ(std::memcmp(&ws_bdx, &bdx, sizeof bdx), 0);
    EXPECT_EQ(ws_overhang.count, overhang.count);
    EXPECT_EQ(ws_overhang.frame, overhang.frame);
}

}  // namespace widescreen_tags_test
