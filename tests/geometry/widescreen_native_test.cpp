// Native-wide drawing over the real GPU core: offsets and the HUD shift, the
// camera and layer views, the background column hooks and the special
// primitives. Packets, cameras, layer records, rings and maps are written
// into guest RAM; the GPU's calls are recorded.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "gpu.h"
#include "gpu_exec.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "memory.h"
#include "pgxp.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"
#include "widescreen.h"
#include "ws_gpu_packets.h"

namespace widescreen_native_test {

// Tests step this to age views and tags, which hold for a limited number of frames.
u32 s_frame = 1000;
u64 frame_counter() { return s_frame; }

// The recorders below are lambdas without captures, so what they see has to go into globals. Each
// backend call becomes one line of text, in the order made.
std::vector<std::string> s_calls;
std::vector<u32> s_reveal;                // what each reveal-edge query answered
std::vector<std::vector<s32>> s_radial;  // x0, y0 and the answer of each radial query
std::vector<WsProjectedTriangle> s_projected;
// The answer given when the projective renderer is asked whether it is supported; a test sets it
// to 0 to force the fallback.
int s_projective_supported = 1;

// Starts from the software backend and replaces the entries the tests look at, so the other
// entries keep working. Recorded calls draw nothing; the text keeps positions and sizes, and the
// texture column for plain sprites.
GpuRenderBackend recording_table() {
    GpuRenderBackend b = SW_BACKEND;
    b.name = "recording";
    b.wide_set_view = [](int enabled, int shift, int left, int right) {
        s_calls.push_back(fmt::format("view {} {} {} {}", enabled, shift, left, right));
    };
    b.wide_clear_margins = [](int base, int y, int h, u16, int sides) {
        s_calls.push_back(fmt::format("clear {} {} {} {}", base, y, h, sides));
    };
    b.draw_flat_rect = [](int x, int y, int w, int h, u16) { s_calls.push_back(fmt::format("rect {} {} {} {}", x, y, w, h)); };
    b.draw_textured_rect = [](int x, int y, int w, int h, int u, int, u16, u16, u16) {
        s_calls.push_back(fmt::format("sprite {} {} {} {} u{}", x, y, w, h, u));
    };
    b.draw_textured_rect_scaled = [](int x, int y, int w, int h, int, int, int, int, u16, u16, u16) {
        s_calls.push_back(fmt::format("scaled {} {} {} {}", x, y, w, h));
    };
    b.draw_flat_triangle = [](int x0, int, int x1, int, int x2, int, u16) {
        s_calls.push_back(fmt::format("tri {} {} {}", x0, x1, x2));
    };
    b.draw_textured_triangle = [](int x0, int, int, int, int x1, int, int, int, int x2, int, int, int, u16, u16,
                                  u16) { s_calls.push_back(fmt::format("ttri {} {} {}", x0, x1, x2)); };
    return b;
}

// Leaves out view and clear calls, which come along with drawing and would blur a comparison of
// primitives. rfind with position 0 is a prefix test.
std::vector<std::string> drawn() {
    std::vector<std::string> out;
    for (const std::string &c : s_calls)
        if (c.rfind("view", 0) != 0 && c.rfind("clear", 0) != 0) out.push_back(c);
    return out;
}
// The counterpart of drawn(): the view changes alone, so that back() is the last view the renderer
// was given.
std::vector<std::string> views() {
    std::vector<std::string> out;
    for (const std::string &c : s_calls)
        if (c.rfind("view", 0) == 0) out.push_back(c);
    return out;
}

using namespace ws_gpu_packets;

// The size word holds the height in its upper half and the width in its lower half.
std::vector<u32> textured_rect(s32 x, s32 y, s32 w, s32 h, u32 uv = 0) {
    return {0x64808080u, xy(x, y), uv, (u32(h) << 16) | u32(w)};
}
// Two vertices share y 10 and the third sits at `y2`, so the x values alone decide whether the
// shape reaches a margin.
std::vector<u32> flat_triangle(s32 x0, s32 x1, s32 x2, s32 y2 = 40) {
    return {0x20000080u, xy(x0, 10), xy(x1, 10), xy(x2, y2)};
}
// Vertices run top left, top right, bottom left, bottom right, the order in which the GPU joins
// the two triangles of a quad.
std::vector<u32> flat_quad(s32 x0, s32 x1, s32 y0, s32 y1) {
    return {0x28000000u, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}
// Textured quad; `uv` gives each vertex's texture coordinates.
std::vector<u32> textured_quad(const s32 (&x)[4], const s32 (&y)[4], const u32 (&uv)[4]) {
    return {0x2C808080u, xy(x[0], y[0]), uv[0], xy(x[1], y[1]), uv[1],
            xy(x[2], y[2]), uv[2],       xy(x[3], y[3]), uv[3]};
}

// Address of the packet's tag word. The command follows at NODE + 4 and the first vertex at NODE +
// 8, which the tests use when they change or describe a vertex.
constexpr u32 NODE = 0x80040000u;
constexpr u32 CAM = 0x80050000u, CAM_MIN = 0x80050002u, CAM_MAX = 0x80050004u, CAM_ACTIVE = 0x80050006u;

// The camera and its bounds are signed halves, so negative values are stored in 16-bit two's
// complement. The byte at CAM_ACTIVE says whether the camera view is in force.
void set_camera(s32 cam, s32 lo, s32 hi, u8 active = 1) {
    psx_write_half(CAM, u32(u16(cam)));
    psx_write_half(CAM_MIN, u32(u16(lo)));
    psx_write_half(CAM_MAX, u32(u16(hi)));
    psx_write_byte(CAM_ACTIVE, active);
}

// The order is left, right, shift, left void, right void. The text "0 80 -40 0 0" thus means no
// content on the left, 80 on the right and a shift of -40.
std::string view_text(const WsView &v) {
    return fmt::format("{} {} {} {} {}", v.left, v.right, v.shift, v.left_void, v.right_void);
}

// Runs native-wide drawing on a recording backend. Table tests call SetUp and TearDown by hand for
// each row, on top of gtest's own calls, so both have to stand being repeated.
class WsNative : public testing::Test {
protected:
    void SetUp() override {
        g_psx_hooks.host_frame_counter = frame_counter;
        s_frame = 1000;
        gpu_set_services(nullptr);
        GpuServices services{};
        ws_fill_gpu_services(&services);
        // Asks the real function and passes its answer on unchanged, so recording does not alter
        // what is drawn.
        services.ws_nw_reveal_edges = [](int words) {
            const u32 r = ws_nw_reveal_edges(words);
            s_reveal.push_back(r);
            return r;
        };
        services.ws_nw_radial_mask_transform = [](s32 *xs, s32 *ys) {
            const u32 r = ws_nw_radial_mask_transform(xs, ys);
            // Taken after the real call, so it holds the vertex as transformed, not as sent.
            s_radial.push_back({xs[0], ys[0], s32(r)});
            return r;
        };
        // Static, so the pointer handed out by the service below outlives the fixture and is the
        // same for each test.
        static const GpuRenderBackend table = recording_table();
        services.gl_backend_get = [] { return &table; };
        start_native_wide_320(services);
        // From here on the state is cleared that an earlier test or row may have left: anchors,
        // arena, roles, layer views and tags.
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_bg2d_set_host_arena(0, 0);
        std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
        std::memset(ws_view_layers, 0, sizeof ws_view_layers);
        ws_view_layer = -1;
        ws_view_independent_mask = 0;
        ws_tags_reset();
        ws_reset_frame_state();
        ws_fmv_cache_clear();
        // Starting up makes backend calls of its own, which must not count as a test's output.
        s_calls.clear();
        s_reveal.clear();
        s_radial.clear();
        s_projected.clear();
        s_projective_supported = 1;
        gpu_ws_set_projective_renderer(
            [] { return s_projective_supported; },
            [](const WsProjectedTriangle *t, int, int, int, int, int, int) { s_projected.push_back(*t); });
    }
    void TearDown() override {
        gpu_ws_set_manual_view_anchor(0, 0);
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_bg2d_set_host_arena(0, 0);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_hud_tag_rects(0);
        gpu_ws_set_nw_left_hud_packet_range(0, 0);
        gpu_ws_set_nw_backdrop(0);
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_precise_nclip(0);
        psx_mod_set_native_wide_projection_correction(0);
        pgxp_set_enabled(0);
        // Some tests point the layer records and rings at their own addresses, so a fixed
        // configuration is put back here.
        gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
        gpu_ws_set_projective_renderer(nullptr, nullptr);
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_set_services(nullptr);
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        g_psx_hooks.host_frame_counter = nullptr;
    }
    // The frame is set before the draw because tags and views are judged by their age at that
    // moment.
    void draw_in(u32 frame, u32 node = NODE) {
        s_frame = frame;
        draw(node);
    }
};

// ---- offsets, HUD shift and the drawing area ----

TEST_F(WsNative, OffsetsFollowTheAspectAndThe43Decision) {
    struct Row {
        int num, den, mode;
        s32 offset, extra, present;
    };
    // At 16:9 the 320 pixels become 426, so 106 extra and 53 a side; at 5:3 they become 400, so 80
    // and 40. The half-width for culling stays at 160 in all of them, as it describes the guest's
    // own screen.
    const Row rows[] = {
        {16, 9, 2, 53, 106, 426},
        {4, 3, 2, 0, 0, 320},
        {16, 9, 1, 0, 0, 320},  // squeeze mode draws no margins
        {5, 3, 2, 40, 80, 400},
    };
    for (const Row &r : rows) {
        gpu_ws_configure(r.num, r.den, 0, 0, r.mode);
        const std::string name = fmt::format("{}:{} mode {}", r.num, r.den, r.mode);
        EXPECT_EQ(ws_nw_offset(), r.offset) << name;
        EXPECT_EQ(ws_nw_extra(), r.extra) << name;
        EXPECT_EQ(ws_nw_present_width(), r.present) << name;
        EXPECT_EQ(ws_cull_half_width(), 160) << name;
    }
    // Presented at 4:3: no game-mode evidence once the full-2D switch is off.
    gpu_ws_configure(16, 9, 0, 0, 2);
    // The aspect is still 16:9 here; it is the choice to present at 4:3 that takes the margins
    // away.
    gpu_ws_set_full_2d(0);
    ASSERT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(ws_nw_extra(), 0);
    EXPECT_EQ(ws_nw_present_width(), 320);
}

// Corners on, a sprite anchor configured and the packet at NODE sprite-tagged.
void sprite_tagged_with_corners(int tag_rects) {
    gpu_ws_configure(16, 9, 0x80050000u, 0, 2);
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(gpu_ws_set_nw_hud_tag_rects(tag_rects), tag_rects);
    // The tag function reads the packet's address from register 4, the first argument register,
    // and reaches guest memory through read_word.
    CPUState cpu{};
    cpu.gpr[4] = NODE;
    cpu.read_word = psx_read_word;
    psx_ws_sprite_tag(&cpu);
}

TEST_F(WsNative, HudShiftMovesSpritesTowardsTheNearerWideEdge) {
    struct Row {
        const char *name;
        std::function<void()> setup;
        s32 x, expected_x;
    };
    // The sprite is 24 wide. At 290 it lies in the right third and moves by 53 to 343; at 10 it
    // moves to -43. One that crosses a screen edge stays: 310 + 24 = 334 is past 320. Anchored
    // left under a view shift of 10 it goes to 290 - 53 - 10 = 227. The range that ends at NODE +
    // 4 misses the packet, because its command word starts exactly there.
    const Row rows[] = {
        {"corners, right third", [] { gpu_ws_set_nw_hud_corners(1); }, 290, 343},
        {"corners, left third", [] { gpu_ws_set_nw_hud_corners(1); }, 10, -43},
        {"corners, middle third", [] { gpu_ws_set_nw_hud_corners(1); }, 150, 150},
        {"corners, past the right edge", [] { gpu_ws_set_nw_hud_corners(1); }, 310, 310},
        {"corners, across the left edge", [] { gpu_ws_set_nw_hud_corners(1); }, -4, -4},
        {"corners off", [] {}, 290, 290},
        {"role anchored left under a view shift of 10",
         [] {
             gpu_ws_set_manual_view_anchor(1, 10);
             gpu_ws_tag_hud_primitive(NODE, -1);
         },
         290, 227},
        {"left-HUD packet range with corners off",
         [] { gpu_ws_set_nw_left_hud_packet_range(NODE, NODE + 0x20); }, 290, 343},
        {"range ends before the packet", [] { gpu_ws_set_nw_left_hud_packet_range(NODE - 0x20, NODE + 4); }, 290, 290},
        {"explicit HUD anchor right", [] { gpu_ws_tag_hud_prim(NODE, 1); }, 100, 153},
        {"sprite-tagged packet under a sprite anchor keeps its place", [] { sprite_tagged_with_corners(0); }, 290, 290},
        {"sprite-tagged packet with tag_rects on", [] { sprite_tagged_with_corners(1); }, 290, 343},
        {"explicit centre anchor stays", [] {
             gpu_ws_set_nw_hud_corners(1);
             gpu_ws_tag_hud_prim(NODE, 0);
         }, 290, 290},
    };
    for (const Row &r : rows) {
        SetUp();
        // Written before the row's setup, so that tagging finds the packet in memory.
        put_packet(NODE, textured_rect(r.x, 20, 24, 16));
        r.setup();
        // A setup may change the view, and that is recorded too.
        s_calls.clear();
        draw_in(1000);
        EXPECT_EQ(drawn(), std::vector<std::string>{fmt::format("sprite {} 20 24 16 u0", r.expected_x)}) << r.name;
        TearDown();
    }
}

TEST_F(WsNative, HudShiftMovesEveryVertexOfAPolygonAndSparesTheWorld) {
    gpu_ws_set_nw_hud_corners(1);
    put_packet(NODE, flat_triangle(290, 314, 300));
    draw_in(1000);
    // Each vertex moves by the same 53, so the shape is not stretched.
    EXPECT_EQ(drawn(), std::vector<std::string>{"tri 343 367 353"});
    // With a host arena, a packet whose role is world keeps its place.
    gpu_ws_bg2d_set_host_arena(0x80070000u, 0x400);
    gpu_ws_tag_world_primitive(NODE, 1);
    s_calls.clear();
    draw_in(1000);
    EXPECT_EQ(drawn(), std::vector<std::string>{"tri 290 314 300"});
}

// What a 4:3 frame shows ends at its edges, so the game's culls keep their own bounds.
TEST_F(WsNative, CullMarginIsZeroWhileTheFrameIsPresentedAt43) {
    EXPECT_EQ(psx_ws_x_margin(), 53);
    // 350 lies between the guest's bound of 320 and the widened 373, so it shows which bound is in
    // use.
    EXPECT_EQ(psx_ws_cull_slti(350, 320), 1u);
    gpu_ws_set_native_scene_predicate([] { return 1; });
    EXPECT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(psx_ws_cull_slti(350, 320), 0u);
    // TearDown does not remove the predicate, so it has to go here.
    gpu_ws_set_native_scene_predicate(nullptr);
    EXPECT_EQ(psx_ws_x_margin(), 53);
}

TEST_F(WsNative, ManualAnchorClampsToTheOffsetAndDoublesTheCullMargin) {
    gpu_ws_set_cull_guard_pixels(4);
    EXPECT_EQ(psx_ws_x_margin(), 53 + 4);
    // The request of 500 is cut to the offset 53. The whole extra width of 106 then lies on the
    // left and none on the right.
    gpu_ws_set_manual_view_anchor(1, 500);
    EXPECT_EQ(view_text(ws_view), "106 0 53 0 0");
    EXPECT_EQ(ws_view_frame, 1000);
    EXPECT_EQ(views(), std::vector<std::string>{"view 1 53 0 0"});
    // One side can now show 106 pixels, so the cull margin follows the wider side, plus the guard
    // of 4.
    EXPECT_EQ(psx_ws_x_margin(), 106 + 4);
    gpu_ws_set_manual_view_anchor(1, -500);
    EXPECT_EQ(view_text(ws_view), "0 106 -53 0 0");
    s_calls.clear();
    gpu_ws_set_manual_view_anchor(0, 0);
    // A view frame of -1 means that no view is held; the renderer is told at once, without waiting
    // for a draw.
    EXPECT_EQ(ws_view_frame, -1);
    EXPECT_EQ(views(), std::vector<std::string>{"view 0 0 0 0"});
    EXPECT_EQ(psx_ws_x_margin(), 53 + 4);
}

TEST_F(WsNative, PreciseNclipNeedsTheSwitchAndAPositiveMargin) {
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);
    gpu_ws_set_precise_nclip(1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "no margin at 4:3";
}

TEST_F(WsNative, DrawingAreaWidensOverTheOffsetOfTheDisplayedFrame) {
    s32 left = 0, right = 0;
    draw_area_host_x_bounds(&left, &right);
    // The displayed area 0 to 319 grows by 53 on each side, which gives -53 and 372, both
    // inclusive.
    EXPECT_EQ(left, -53);
    EXPECT_EQ(right, 372);
    struct Row {
        s32 x0, x1, x2;
        bool drawn;
    };
    const Row rows[] = {{-40, -10, -30, true}, {-80, -60, -70, false}, {330, 372, 350, true}, {373, 390, 380, false}};
    for (const Row &r : rows) {
        put_packet(NODE, flat_triangle(r.x0, r.x1, r.x2));
        s_calls.clear();
        draw_in(1000);
        EXPECT_EQ(drawn().size(), r.drawn ? 1u : 0u) << r.x0;
        // The same three vertices as the packet above, so the bounding-box test can be held
        // against what was really drawn.
        const s32 xs[3] = {r.x0, r.x1, r.x2}, ys[3] = {10, 10, 40};
        EXPECT_EQ(draw_area_out_bbox(xs, ys), r.drawn ? 0 : 1) << r.x0;
    }
    // A width of 8 from -60 covers -60 to -53 and touches the first visible column. One pixel
    // further left it ends at -54 and is out.
    EXPECT_EQ(draw_area_out_rect(-60, 0, 8, 8), 0);
    EXPECT_EQ(draw_area_out_rect(-61, 0, 8, 8), 1);
    // A rectangle of zero width counts as outside wherever it lies.
    EXPECT_EQ(draw_area_out_rect(0, 0, 0, 8), 1);
    // A drawing area that is not a displayed frame stays as the guest set it.
    gp0(0xE3000000u | 512u);
    // The area now spans 512 to 831, away from the displayed frame, so widening it would let
    // drawing spill into its neighbours.
    gp0(0xE4000000u | 831u | (239u << 10));
    draw_area_host_x_bounds(&left, &right);
    EXPECT_EQ(left, 512);
    EXPECT_EQ(right, 831);
}

// ---- views ----

TEST_F(WsNative, CameraSampleSplitsTheMarginsBetweenContentAndVoid) {
    gpu_ws_configure(5, 3, 0, 0, 2);  // offset 40
    ASSERT_EQ(ws_nw_offset(), 40);
    // The four addresses are the camera, its two bounds and the byte that puts the camera view in
    // force.
    gpu_ws_set_view_anchor(CAM, CAM_MIN, CAM_MAX, CAM_ACTIVE);
    struct Row {
        const char *name;
        s32 cam, lo, hi;
        u8 active;
        const char *view;
    };
    // The offset is 40, so 80 pixels are shared out. At the minimum there is nothing to show on
    // the left: all 80 go right and the view shifts by -40. With 10 to each bound both sides show
    // 10 and leave 30 void. A camera outside its bounds, or reversed bounds, falls back to the
    // even split.
    const Row rows[] = {
        {"at the minimum", 100, 100, 1000, 1, "0 80 -40 0 0"},
        {"at the maximum", 1000, 100, 1000, 1, "80 0 40 0 0"},
        {"10 from each bound", 10, 0, 20, 1, "10 10 0 30 30"},
        {"inside, camera view not in force", 500, 100, 1000, 0, "40 40 0 0 0"},
        {"outside the bounds", 50, 100, 1000, 1, "40 40 0 0 0"},
        {"bounds reversed", 500, 1000, 100, 1, "40 40 0 0 0"},
        {"in the middle", 500, 100, 1000, 1, "40 40 0 0 0"},
    };
    for (const Row &r : rows) {
        set_camera(r.cam, r.lo, r.hi, r.active);
        ws_view_sample();
        WsView v{};
        ws_view_current(&v);
        EXPECT_EQ(view_text(v), r.view) << r.name;
        // Content and void together must fill the extra width, whatever the split.
        EXPECT_EQ(v.left + v.right + v.left_void + v.right_void, 80) << r.name;
    }
    // The override replaces the guest's bounds.
    set_camera(100, 0, 1000);
    // The guest's minimum is 0, but under the override the camera at 100 stands at the minimum,
    // which gives the same view as the first row.
    ASSERT_EQ(gpu_ws_set_view_bounds_override(1, 100, 200), 1);
    ws_view_sample();
    EXPECT_EQ(view_text(ws_view), "0 80 -40 0 0");
    EXPECT_EQ(gpu_ws_set_view_bounds_override(1, 300, 200), 0) << "min above max";
}

TEST_F(WsNative, ViewReachesTheRendererForOneFrameAfterItsSample) {
    gpu_ws_configure(5, 3, 0, 0, 2);
    gpu_ws_set_view_anchor(CAM, CAM_MIN, CAM_MAX, CAM_ACTIVE);
    set_camera(100, 100, 1000);
    put_packet(NODE, flat_triangle(10, 20, 15));
    // The guest's background column hook samples once per frame.
    psx_ws_bg2d_cols(21);
    struct Row {
        u32 frame;
        const char *view;
    };
    // The sample is good for its own frame and the next; in 1002 the shift is back to 0.
    for (const Row &r : {Row{1000, "view 1 -40 0 0"}, Row{1001, "view 1 -40 0 0"}, Row{1002, "view 1 0 0 0"}}) {
        s_calls.clear();
        draw_in(r.frame);
        // Guards the back() call below, which is not defined on an empty list.
        ASSERT_FALSE(views().empty()) << r.frame;
        EXPECT_EQ(views().back(), r.view) << r.frame;
    }
    WsView v{};
    ws_view_current(&v);
    EXPECT_EQ(view_text(v), "40 40 0 0 0") << "two frames old: the default";
    // Anchor incomplete: the view never applies.
    gpu_ws_set_view_anchor(CAM, CAM_MIN, CAM_MAX, 0);
    EXPECT_EQ(ws_view_enabled(), 0);
}

// Layer 0's record: scroll x, pages and the own-extent bit.
void put_layer(u32 base, s32 scroll_x, u8 first_page, u8 last_page, u8 link = 0x80, s32 scroll_y = 0) {
    // Only the fields that these tests need are written; the rest of the record keeps what memory
    // held. The default `link` sets the bit that gives the layer its own extent.
    psx_write_half(base + 10, u32(u16(scroll_x)));
    psx_write_half(base + 14, u32(u16(scroll_y)));
    psx_write_byte(base + 77, first_page);
    psx_write_byte(base + 78, last_page);
    psx_write_byte(base + 82, link);
}

constexpr u32 LAYERS = 0x80060000u, ARENA = 0x80070000u;

TEST_F(WsNative, LayerViewsFitTheirExtentAndCoverOnlyTheirPackets) {
    gpu_ws_configure(5, 3, 0, 0, 2);
    gpu_ws_bg2d_configure(LAYERS, 0x80080000u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    // Switches the manual view on with no shift, so the base view is the even split of 40 and 40
    // that a layer falls back to.
    gpu_ws_set_manual_view_anchor(1, 0);
    struct Row {
        const char *name;
        bool arena;
        s32 scroll;
        u8 first, last;
        const char *view;
    };
    // A page is 256 pixels wide, so pages 0 to 3 make 1024 and a window of 320 reaches the right
    // end at 704. A single page is narrower than the screen: in the 400 pixel view it leaves (400
    // - 256) / 2 = 72 void on each side and needs a shift of (320 - 256) / 2 = 32 to sit in the
    // middle.
    const Row rows[] = {
        {"one page with an arena", true, 0, 0, 0, "0 0 32 72 72"},
        {"one page without an arena keeps the base", false, 0, 0, 0, "40 40 0 0 0"},
        {"window at the extent's left end", false, 0, 0, 3, "0 80 -40 0 0"},
        {"window inside the extent", false, 500, 0, 3, "40 40 0 0 0"},
        {"window at the extent's right end", false, 1024 - 320, 0, 3, "80 0 40 0 0"},
    };
    for (const Row &r : rows) {
        gpu_ws_bg2d_set_host_arena(r.arena ? ARENA : 0, r.arena ? 0x400 : 0);
        put_layer(LAYERS, r.scroll, r.first, r.last);
        WsView v{};
        // Bit 0 stands for layer 0. While it is clear the layer takes the base view, which the
        // second half of the loop checks on the same record.
        ws_view_independent_mask = 1;
        ws_bg2d_layer_view(&v, 0);
        EXPECT_EQ(view_text(v), r.view) << r.name;
        ws_view_independent_mask = 0;
        ws_bg2d_layer_view(&v, 0);
        EXPECT_EQ(view_text(v), "40 40 0 0 0") << r.name << ": not independent";
    }
}

TEST_F(WsNative, PacketsBetweenALayersBracketsTakeItsView) {
    gpu_ws_configure(5, 3, 0, 0, 2);
    gpu_ws_bg2d_configure(LAYERS, 0x80080000u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    gpu_ws_set_manual_view_anchor(1, 0);
    // At scroll 0 the layer stands at its left end, so its view of -40 can be told from the base
    // view's 0.
    put_layer(LAYERS, 0, 0, 3);
    const u32 inside = NODE, at_end = NODE + 0x40;
    put_packet(inside, flat_triangle(10, 20, 15));
    put_packet(at_end, flat_triangle(10, 20, 15));
    gpu_ws_bg2d_begin_view_layer(0, inside, 1);
    EXPECT_EQ(ws_view_layer, 0);
    // The end address is exclusive. The second packet's command word is at exactly `at_end` + 4,
    // so it already takes the base view.
    gpu_ws_bg2d_end_view_layer(0, at_end + 4);
    EXPECT_EQ(ws_view_layer, -1);
    gpu_ws_bg2d_begin_view_layer(8, inside, 1);
    EXPECT_EQ(ws_view_layer, -1) << "index above 7 ignored";
    struct Row {
        u32 node, frame;
        const char *view;
    };
    // The last row shows that the bracket still covers the packet one frame later.
    const Row rows[] = {
        {inside, 1000, "view 1 -40 0 0"},
        {at_end, 1000, "view 1 0 0 0"},
        {inside, 1001, "view 1 -40 0 0"},
    };
    for (const Row &r : rows) {
        s_calls.clear();
        draw_in(r.frame, r.node);
        ASSERT_FALSE(views().empty());
        EXPECT_EQ(views().back(), r.view) << std::hex << r.node << " frame " << std::dec << r.frame;
    }
    WsView v{};
    // A valid request returns 320, and a null target returns 0 without writing anything.
    EXPECT_EQ(gpu_ws_bg2d_get_view(0, &v), 320);
    EXPECT_EQ(gpu_ws_bg2d_get_view(0, nullptr), 0);
}

TEST_F(WsNative, ArenaSlotsCarryTheirOwnView) {
    // A refused arena leaves the size at 0, which also means that no arena is in use. The base has
    // to be aligned and the size at least one 32-byte slot.
    gpu_ws_bg2d_set_host_arena(ARENA + 4, 0x400);
    EXPECT_EQ(g_bg2d_host_size, 0u) << "unaligned base";
    gpu_ws_bg2d_set_host_arena(ARENA, 16);
    EXPECT_EQ(g_bg2d_host_size, 0u) << "below one slot";
    gpu_ws_bg2d_set_host_arena(ARENA, 0x400);
    ASSERT_EQ(g_bg2d_host_size, 0x400u);
    struct Row {
        const char *name;
        u32 marker, shift;
        const char *view;
    };
    // The slot's last word decides how the shift is read. In the 16-bit form only the low half
    // counts, so 0xABCDFFF6 gives 0xFFF6, or -10. Without a marker the shift and both voids are
    // ignored.
    const Row rows[] = {
        {"full shift word", 0x51344247u, 12, "view 0 12 5 7"},
        {"16-bit shift word", 0x51344248u | 0x80000000u, 0xABCDFFF6u, "view 0 -10 5 7"},
        {"no marker", 0x12345678u, 12, "view 0 0 0 0"},
    };
    const u32 slot = ARENA + 32;
    for (const Row &r : rows) {
        // The tag and these three words fill 16 bytes, so the view words from offset 16 on do not
        // overlap the packet.
        const std::vector<u32> rect = {0x60000080u, xy(10, 10), (8u << 16) | 8u};
        put_packet(slot, rect);
        psx_write_word(slot + 16, r.shift);
        psx_write_word(slot + 20, 5);
        psx_write_word(slot + 24, 7);
        psx_write_word(slot + 28, r.marker);
        s_calls.clear();
        draw_in(1000, slot);
        ASSERT_FALSE(views().empty()) << r.name;
        EXPECT_EQ(views().back(), r.view) << r.name;
    }
    // The last slot fits; a packet starting at the slot's tag is not a slot packet.
    psx_write_word(ARENA + 0x3E0 + 28, 0x51344247u);
    gpu_set_gp0_source(ARENA + 0x3E0 + 4);
    // Set directly, so the lookup can be checked for an address without drawing a packet.
    gp0_cmd_source_addr = ARENA + 0x3E0 + 4;
    EXPECT_EQ(ws_bg2d_host_packet(), (ARENA + 0x3E0) & 0x1FFFFFFFu);
    gp0_cmd_source_addr = ARENA + 0x3E0;
    EXPECT_EQ(ws_bg2d_host_packet(), 0u);
    // The address is a global, so it must not go on pointing into this arena after the test.
    gp0_cmd_source_addr = 0xFFFFFFFFu;
}

// ---- background column streaming ----

// A view of left 40 and right 40: offset 53, camera 40 from each bound.
void wide_layer_view() {
    gpu_ws_set_view_anchor(CAM, CAM_MIN, CAM_MAX, CAM_ACTIVE);
    set_camera(40, 0, 80);
    // The sample belongs to the current frame, so the hooks have to run in this frame or the next
    // to see it.
    ws_view_sample();
}

TEST_F(WsNative, StreamingHooksWidenByTheLayerView) {
    struct Row {
        const char *name;
        std::function<void()> setup;
        s32 cols, startcol_a, startcol_b, startx, right, undercap, q_startcol;
    };
    // Tiles are 16 pixels wide and margins round up to whole tiles. A margin of 40 needs 3 columns
    // a side: 21 + 6 = 27 columns, first column 5 - 3 = 2, and 1 - 3 wraps to 62 under the mask
    // 0x3F. The start x becomes 100 - 48 = 52 and the right end 148. With 53 a side it takes 4
    // columns, hence 29, 1, 61, 36 and 164.
    const Row rows[] = {
        {"left 40, right 40", wide_layer_view, 27, 2, 62, 52, 148, 1, 2},
        {"presented at 4:3: the guest's values",
         [] {
             wide_layer_view();
             gpu_ws_set_full_2d(0);
         },
         21, 5, 1, 100, 100, 0, 5},
        {"no anchor: the symmetric default", [] {}, 29, 1, 61, 36, 164, 1, 1},
        {"an arena leaves streaming alone",
         [] {
             wide_layer_view();
             gpu_ws_bg2d_set_host_arena(ARENA, 0x400);
         },
         21, 5, 1, 100, 100, 0, 5},
    };
    for (const Row &r : rows) {
        SetUp();
        r.setup();
        EXPECT_EQ(psx_ws_bg2d_cols(21), r.cols) << r.name;
        // The guest's own count is noted even when the hook returns a wider one, or changes
        // nothing.
        EXPECT_EQ(g_bg2d_native_cols, 21u) << r.name;
        EXPECT_EQ(psx_ws_bg2d_startcol(5, 0x3F), r.startcol_a) << r.name;
        // 69 & 0x3F is 5, so the mask applies to the input as well, even where no widening takes
        // place.
        EXPECT_EQ(psx_ws_bg2d_startcol(69, 0x3F), r.startcol_a) << r.name << ": masked";
        EXPECT_EQ(psx_ws_bg2d_startcol(1, 0x3F), r.startcol_b) << r.name;
        EXPECT_EQ(psx_ws_bg2d_startx(100), r.startx) << r.name;
        EXPECT_EQ(psx_ws_bg2d_stream_left(100), r.startx) << r.name;
        EXPECT_EQ(psx_ws_bg2d_stream_right(100), r.right) << r.name;
        EXPECT_EQ(psx_ws_bg2d_undercap(500, 400), r.undercap) << r.name;
        EXPECT_EQ(psx_ws_qzr4_bg_cols(21), r.cols) << r.name;
        EXPECT_EQ(psx_ws_qzr4_bg_startcol(5), r.q_startcol) << r.name;
        EXPECT_EQ(psx_ws_qzr4_bg_startx(100), r.startx) << r.name;
        EXPECT_EQ(psx_ws_qzr4_bg_stream_right(100), r.right) << r.name;
        EXPECT_EQ(psx_ws_qzr4_bg_undercap(999), 1) << r.name;
        // The buffer base comes back unchanged in each row; widening changes columns, not where
        // the ring lies.
        EXPECT_EQ(psx_ws_qzr4_bg_bufbase(0x80123450u), 0x80123450u) << r.name;
        TearDown();
    }
}

// Rings, the block map and the tile data of one streamed layer.
constexpr u32 RING = 0x80080000u, MAP = 0x80090000u, TILES = 0x800A0000u, MAP_WIDTH = 0x800CD338u,
              MAP_STRIDE = 0x8008EC10u;

// Gives each tile of each block its own value, so a wrong block, row or column is seen at once.
// The + 1 keeps block 0 clear of zero, and the largest value used, 2304, cannot be taken for the
// 0xEEEE of an unwritten entry.
u16 tile_value(u32 block, u32 row, u32 col) { return u16(block * 256 + row * 16 + col + 1); }

void put_map(u32 blocks_wide, u32 blocks_high) {
    // The streaming code finds the map and the tile data through these two scratchpad pointers; a
    // test sets the first to 0 to take the map away.
    psx_write_word(0x1F800004u, MAP);
    psx_write_word(0x1F800008u, TILES);
    psx_write_byte(MAP_WIDTH, blocks_wide);
    psx_write_half(MAP_STRIDE, blocks_wide * blocks_high);
    // Blocks are numbered from 1, row by row. In the map of 4 by 2 the second row therefore starts
    // with block 5.
    for (u32 r = 0; r < blocks_high; ++r)
        for (u32 c = 0; c < blocks_wide; ++c) psx_write_byte(MAP + r * blocks_wide + c, 1 + r * blocks_wide + c);
    // A block is 16 rows of 16 halves, or 512 bytes. Block 0 gets data too, though the map never
    // names it.
    for (u32 b = 0; b < 1 + blocks_wide * blocks_high; ++b)
        for (u32 k = 0; k < 16; ++k)
            for (u32 j = 0; j < 16; ++j) psx_write_half(TILES + b * 512 + k * 32 + j * 2, tile_value(b, k, j));
}

void scribble_ring() {
    // Fills all 64 columns and 32 rows with a value that no tile has, so an entry still holding it
    // was not written.
    for (u32 i = 0; i < 64 * 32; ++i) psx_write_half(RING + 2 * i, 0xEEEE);
}

// A ring row is 64 halves, or 128 bytes.
u16 ring_entry(u32 row, u32 col) { return u16(psx_read_half(RING + row * 128 + col * 2)); }

// Adds one streamed layer whose four pages match the map's four blocks, with the ring scribbled
// over and a view of 40 on each side.
class WsNativeStream : public WsNative {
protected:
    void SetUp() override {
        WsNative::SetUp();
        gpu_ws_bg2d_configure(LAYERS, RING, MAP_WIDTH, MAP_STRIDE, 64, 1, 84, 1000);
        put_layer(LAYERS, 100, 0, 3, 0x80, 32);
        put_map(4, 2);
        scribble_ring();
        wide_layer_view();
        // The refill runs once per frame, and the tests reuse the same frame number. With -1
        // stored, the first hook after SetUp always refills.
        g_qzr4_refill_frame = -1;
        gpu_ws_qzr4_set_freshfix(1);
    }
};

TEST_F(WsNativeStream, RefillOnceAFrameMatchesTheBlockMap) {
    u32 mismatches = 0;
    EXPECT_EQ(gpu_ws_qzr4_validate(&mismatches), 21u * 18u) << "scroll y 32: 18 rows";
    // Every entry checked still holds the scribble, which proves that the validator can see a
    // mismatch.
    EXPECT_EQ(mismatches, 21u * 18u);
    psx_ws_qzr4_bg_cols(21);
    // The refill covers the widened 27 columns, while the validator compares the guest's 21.
    EXPECT_EQ(gpu_ws_qzr4_refill_cols(), 27u);
    EXPECT_EQ(gpu_ws_qzr4_validate(&mismatches), 21u * 18u);
    EXPECT_EQ(mismatches, 0u);
    // A wide column the guest never streamed: x = 100 - 48 = 52, ring column 3, tile column 3;
    // ring row 1 holds map row 16 (block row 0, row 1 of the block).
    EXPECT_EQ(ring_entry(1, 3), tile_value(1, 1, 3));
    // Rows past 255 come from the next block row: ring row 16 is y 256.
    EXPECT_EQ(ring_entry(16, 3), tile_value(5, 0, 3));
    // The second count hook of the frame leaves the rings alone.
    psx_write_half(RING + 1 * 128 + 3 * 2, 0xEEEE);
    psx_ws_qzr4_bg_cols(21);
    EXPECT_EQ(ring_entry(1, 3), 0xEEEE);
    s_frame = 1001;
    psx_ws_bg2d_startcol(5, 0x3F);
    EXPECT_EQ(ring_entry(1, 3), tile_value(1, 1, 3)) << "the first-column hook of the next frame refills";
}

TEST_F(WsNativeStream, RefillSkipsColumnsOutsideTheExtentAndNeedsTheMap) {
    struct Row {
        const char *name;
        std::function<void()> setup;
        u32 columns;
        bool written;
    };
    // The scroll is 100, so with a first page of 1 the column checked, at x 52, lies left of the
    // layer's start at 256. The cases fall into two groups: the refill runs and skips the columns
    // (27), or it does not run at all (0).
    const Row rows[] = {
        {"left of the first page: counted, not written", [] { put_layer(LAYERS, 100, 1, 3, 0x80, 32); }, 27, false},
        {"no block map: left alone, not counted", [] { psx_write_word(0x1F800004u, 0); }, 0, false},
        {"reversed extent: skipped, nothing to wrap by", [] { put_layer(LAYERS, 100, 1, 0, 0x80, 32); }, 27, false},
        {"ring columns not a power of two",
         [] { gpu_ws_bg2d_configure(LAYERS, RING, MAP_WIDTH, MAP_STRIDE, 48, 1, 84, 1000); }, 0, false},
        {"fix off", [] { gpu_ws_qzr4_set_freshfix(0); }, 0, false},
        {"an arena", [] { gpu_ws_bg2d_set_host_arena(ARENA, 0x400); }, 0, false},
    };
    for (const Row &r : rows) {
        SetUp();
        // The counter keeps its last value, so it is cleared to make a refill that never ran read
        // as 0.
        g_qzr4_refill_cols = 0;
        r.setup();
        psx_ws_qzr4_bg_cols(21);
        EXPECT_EQ(gpu_ws_qzr4_refill_cols(), r.columns) << r.name;
        EXPECT_EQ(ring_entry(1, 3) != 0xEEEE, r.written) << r.name;
        TearDown();
    }
    // The row that switched the fix off was followed by another SetUp, which turned it on again.
    EXPECT_EQ(gpu_ws_qzr4_freshfix_get(), 1);
}

TEST_F(WsNativeStream, StageInitClearsTheMarginsOfEachDisplayBufferOncePerFrame) {
    gpu_ws_set_clear_reveal(1);
    s_calls.clear();
    psx_ws_qzr4_bg_stage_init();
    // The second call in the same frame must add nothing; the count below allows one clear per
    // display buffer.
    psx_ws_qzr4_bg_stage_init();
    ASSERT_GE(ws_fb_n, 1);
    std::vector<std::string> clears;
    for (const std::string &c : s_calls)
        if (c.rfind("clear", 0) == 0) clears.push_back(c);
    EXPECT_EQ(clears.size(), size_t(ws_fb_n));
    // The clear covers all 512 lines, and a sides value of 3 stands for left and right together.
    EXPECT_EQ(clears.front(), fmt::format("clear {} 0 512 3", ws_fb_base[0]));
    // The switch is not part of TearDown.
    gpu_ws_set_clear_reveal(0);
}

// ---- special primitives ----

TEST_F(WsNative, RevealEdgeTagsPickTheSides) {
    const u32 uv = 0x7F000505u;
    // All four corners point at the same texel, so the quad is a flat patch of a single colour.
    const std::vector<u32> quad = textured_quad({0, 40, 0, 40}, {0, 0, 30, 30}, {uv, 0x00000505u, 0x0505, 0x0505});
    struct Row {
        const char *name;
        int side;
        bool hud;
        u32 expected;
    };
    // Bit 0 is the left side and bit 1 the right. A HUD anchor on the same packet wins over the
    // tag, and no side is revealed.
    const Row rows[] = {
        {"both", 3, false, 3}, {"left", 1, false, 1}, {"right", 2, false, 2}, {"HUD anchored", 3, true, 0}};
    for (const Row &r : rows) {
        SetUp();
        put_packet(NODE, quad);
        gpu_ws_tag_reveal_edge_quad(NODE, r.side);
        if (r.hud) gpu_ws_tag_hud_prim(NODE, 0);
        draw_in(1000);
        ASSERT_EQ(s_reveal.size(), 1u) << r.name;
        EXPECT_EQ(s_reveal[0], r.expected) << r.name;
        TearDown();
    }
    // Stale after two frames, and a changed packet no longer matches.
    SetUp();
    put_packet(NODE, quad);
    gpu_ws_tag_reveal_edge_quad(NODE, 3);
    // The tag was set in frame 1000 and is too old three frames later.
    draw_in(1003);
    EXPECT_EQ(s_reveal.back(), 0u);
    s_frame = 1000;
    gpu_ws_tag_reveal_edge_quad(NODE, 3);
    // The first vertex changes after the tagging. The tag belongs to the packet's contents as well
    // as its address, so it no longer applies.
    psx_write_word(NODE + 8, xy(1, 0));
    draw_in(1000);
    EXPECT_EQ(s_reveal.back(), 0u);
}

TEST_F(WsNative, BackdropStretchSpansTheWideSurface) {
    gpu_ws_set_nw_backdrop(1);
    struct Row {
        const char *name;
        s32 x[4], y[4];
        s32 out[4];
    };
    // Points go from 0..320 to -53..373. In the last row 20 becomes -53 + 20 * 426 / 320, about
    // -26, and 300 becomes about 346. A corner 20 off still counts as screen-filling, one 30 off
    // does not, and then the whole quad is left alone.
    const Row rows[] = {
        {"screen-filling", {0, 320, 0, 320}, {0, 0, 240, 240}, {-53, 373, -53, 373}},
        {"corner 30 inside", {30, 320, 0, 320}, {30, 0, 240, 240}, {30, 320, 0, 320}},
        {"too short", {0, 320, 0, 320}, {0, 0, 60, 60}, {0, 320, 0, 320}},
        {"not spanning", {30, 320, 30, 320}, {0, 0, 240, 240}, {30, 320, 30, 320}},
        {"within 24 of the corners", {20, 300, 0, 320}, {0, 20, 240, 220}, {-26, 346, -53, 373}},
    };
    for (const Row &r : rows) {
        // The function edits its arrays in place, so it works on copies and the row stays intact
        // for the comparison.
        s32 xs[4], ys[4];
        std::copy_n(r.x, 4, xs);
        std::copy_n(r.y, 4, ys);
        ws_nw_backdrop_stretch_quad(xs, ys);
        EXPECT_EQ(std::vector<s32>(xs, xs + 4), std::vector<s32>(r.out, r.out + 4)) << r.name;
        EXPECT_EQ(std::vector<s32>(ys, ys + 4), std::vector<s32>(r.y, r.y + 4)) << r.name;
    }
    // Through the GPU: a screen-filling textured quad becomes one wide sprite.
    put_packet(NODE, textured_quad({0, 320, 0, 320}, {0, 0, 240, 240}, {0, 0x000000FF, 0x0000EF00, 0x0000EFFF}));
    draw_in(1000);
    EXPECT_EQ(drawn(), std::vector<std::string>{"scaled -53 0 426 240"});
    gpu_ws_set_nw_backdrop(0);
    s_calls.clear();
    draw_in(1000);
    EXPECT_EQ(drawn(), std::vector<std::string>{"scaled 0 0 320 240"});
}

TEST_F(WsNative, RadialMaskScalesAboutTheDisplayCentre) {
    put_packet(NODE, flat_quad(0, 10, 0, 10));
    gpu_ws_tag_radial_screen_mask_quad(NODE, 2.0f);
    draw_in(1000);
    ASSERT_EQ(s_radial.size(), 1u);
    // Scaling by 2 about the centre (160, 120) takes the corner 0, 0 to 160 - 320 = -160 and 120 -
    // 240 = -120. The final 1 says that the quad was changed.
    EXPECT_EQ(s_radial[0], (std::vector<s32>{-160, -120, 1}));
    // Untagged, and at 4:3, the quad keeps its place.
    gpu_ws_configure(4, 3, 0, 0, 2);
    draw_in(1000);
    EXPECT_EQ(s_radial.back(), (std::vector<s32>{0, 0, 0}));
    gpu_ws_configure(16, 9, 0, 0, 2);
    // A second address, because the tag on NODE would still hold in this frame.
    put_packet(NODE + 0x100, flat_quad(0, 10, 0, 10));
    draw_in(1000, NODE + 0x100);
    EXPECT_EQ(s_radial.back(), (std::vector<s32>{0, 0, 0}));
}

TEST_F(WsNative, RepeatRevealDrawsPiecesOnlyInTheMargins) {
    put_packet(NODE, textured_rect(0, 20, 32, 16));
    gpu_ws_tag_repeat_rect(NODE, 64);
    draw_in(1000);
    // The copies lie 64 apart. The one at -64 is cut at the edge -53, so it starts 11 texels in
    // and is 21 wide. The one at 320 fits whole, and the next, at 384, is past the right edge at
    // 373. Copies that would fall on the guest's own screen are not drawn.
    EXPECT_EQ(drawn(), (std::vector<std::string>{"sprite 0 20 32 16 u0", "sprite -53 20 21 16 u11",
                                                 "sprite 320 20 32 16 u0"}));
    // At 4:3 or untagged only the rectangle itself.
    s_calls.clear();
    put_packet(NODE + 0x100, textured_rect(0, 20, 32, 16));
    draw_in(1000, NODE + 0x100);
    EXPECT_EQ(drawn(), std::vector<std::string>{"sprite 0 20 32 16 u0"});
    // More than 128 copies: nothing is revealed.
    put_packet(NODE + 0x200, textured_rect(0, 20, 1, 16));
    // A step of 1 over the wide surface would take some 426 copies.
    gpu_ws_tag_repeat_rect(NODE + 0x200, 1);
    s_calls.clear();
    draw_in(1000, NODE + 0x200);
    EXPECT_EQ(drawn(), std::vector<std::string>{"sprite 0 20 1 16 u0"});
}

// An exact GTE record for the vertex word at `index` of the packet at NODE.
void seed_exact(int index, s32 x, s32 y, float z = 0, float w = 0, bool projection = false) {
    // Index 0 is the command word, so the first vertex of a flat polygon has index 1.
    const u32 address = NODE + 4 + 4 * u32(index);
    PGXPValue &v = *pgxp_test_value(0, address);
    v = PGXPValue{};
    // The record repeats the word now in memory, so the packet has to be written before it is
    // seeded.
    v.word = psx_read_word(address);
    // Positions are 16.16 fixed point. The added fractions, a quarter and an eighth of a pixel,
    // leave the whole part equal to the packet's vertex.
    v.x = x * 65536 + 0x4000;
    v.y = y * 65536 + 0x2000;
    v.flags = u16(PGXP_X | PGXP_Y | PGXP_DEPTH | (projection ? PGXP_PROJECTION : 0));
    v.depth = 100;
    v.generation = pgxp_test_generation();
    // The projected position is stored before the division by depth, so x and y are multiplied by
    // `z`.
    v.projection[0] = float(x) * z;
    v.projection[1] = float(y) * z;
    v.projection[2] = z;
    v.projection[3] = w;
}

TEST_F(WsNative, OversizedTrianglesNeedExactVerticesInTheMargins) {
    pgxp_set_enabled(1);
    pgxp_invalidate_all();
    // The triangle is 1100 pixels wide, more than the 1023 the GPU accepts, so it is normally
    // dropped. It fits only as a shape that the wide view can show.
    put_packet(NODE, flat_triangle(-540, 560, 0));
    struct Row {
        const char *name;
        std::function<void()> setup;
        bool drawn;
    };
    const Row rows[] = {
        {"no correction", [] {}, false},
        {"correction without records", [] { psx_mod_set_native_wide_projection_correction(1); }, false},
        {"correction with exact records",
         [] {
             psx_mod_set_native_wide_projection_correction(1);
             seed_exact(1, -540, 10);
             seed_exact(2, 560, 10);
             seed_exact(3, 0, 40);
         },
         true},
        {"one record off by a pixel",
         [] {
             psx_mod_set_native_wide_projection_correction(1);
             seed_exact(1, -540, 10);
             // The packet says 560. A single record that disagrees is enough to drop the triangle.
             seed_exact(2, 561, 10);
             seed_exact(3, 0, 40);
         },
         false},
        {"exact records at 4:3",
         [] {
             psx_mod_set_native_wide_projection_correction(1);
             seed_exact(1, -540, 10);
             seed_exact(2, 560, 10);
             seed_exact(3, 0, 40);
             gpu_ws_configure(4, 3, 0, 0, 2);
         },
         false},
    };
    for (const Row &r : rows) {
        // The rows share one fixture, so records, correction and aspect are put back by hand.
        pgxp_invalidate_all();
        psx_mod_set_native_wide_projection_correction(0);
        gpu_ws_configure(16, 9, 0, 0, 2);
        r.setup();
        s_calls.clear();
        draw_in(1000);
        EXPECT_EQ(drawn().size(), r.drawn ? 1u : 0u) << r.name;
    }
    const s32 xs[3] = {0, 1000, 0}, ys[3] = {0, 0, 511};
    // A triangle within 1023 by 511 is accepted without any records.
    EXPECT_EQ(gpu_triangle_rejected(xs, ys, 0, 2), 0) << "inside the hardware limit";
}

TEST_F(WsNative, ProjectiveDrawingTakesClampedPolygonsOnly) {
    pgxp_set_enabled(1);
    pgxp_invalidate_all();
    psx_mod_set_native_wide_projection_correction(1);
    // Flat textured triangle: colour, then vertex and texture word per vertex.
    auto triangle = [](s32 x0) {
        // Vertex and texture words alternate, so the vertices are words 1, 3 and 5, the indexes
        // seeded below. The low byte of a texture word is u and the next one v.
        return std::vector<u32>{0x24404080u, xy(x0, 10), 0x12340102u, xy(100, 10), 0x00050304u, xy(50, 60), 0x0506u};
    };
    struct Row {
        const char *name;
        s32 x0;
        float z0, w0;
        bool projected;
    };
    // Only the first vertex varies. Its depth of 50 is in front of the plane at 100, and -1024 is
    // the lowest x that an 11-bit packet coordinate can hold, so in both cases the packet's own
    // position cannot be trusted.
    const Row rows[] = {
        {"on screen, in front", 10, 200, 100, false},
        {"behind the near plane", 10, 50, 100, true},
        {"clamped x", -1024, 200, 100, true},
    };
    for (const Row &r : rows) {
        pgxp_invalidate_all();
        put_packet(NODE, triangle(r.x0));
        seed_exact(1, r.x0, 10, r.z0, r.w0, true);
        seed_exact(3, 100, 10, 200, 100, true);
        seed_exact(5, 50, 60, 200, 100, true);
        s_projected.clear();
        s_calls.clear();
        draw_in(1000);
        // The two checks go together: a polygon is drawn by the projective renderer or by the GPU
        // core, never by both.
        EXPECT_EQ(s_projected.size(), r.projected ? 1u : 0u) << r.name;
        EXPECT_EQ(drawn().empty(), r.projected) << r.name << ": drawn by the GPU core otherwise";
    }
    // What is left in the list comes from the last row, with x -1024 and depth 200.
    ASSERT_EQ(s_projected.size(), 1u);
    const WsProjectedTriangle &t = s_projected[0];
    EXPECT_DOUBLE_EQ(t.v[0][0], -1024.0 * 200.0);  // draw offset 0
    EXPECT_DOUBLE_EQ(t.v[0][2], 200.0);
    EXPECT_DOUBLE_EQ(t.v[0][3], 2.0);
    EXPECT_DOUBLE_EQ(t.v[0][4], 1.0);
    EXPECT_DOUBLE_EQ(t.v[1][3], 4.0);
    // The colour word 0x24404080 holds red in its lowest byte, 128, and blue 64 in its third; both
    // arrive as fractions of 255.
    EXPECT_DOUBLE_EQ(t.v[0][5], 128.0 / 255.0);
    EXPECT_DOUBLE_EQ(t.v[0][7], 64.0 / 255.0);
    EXPECT_EQ(texpage_x, 5) << "the page of the second texture word";
    // Without the backend's support the GPU core draws it.
    s_projective_supported = 0;
    // Ends the life of the triangle that `t` refers to, so `t` must not be used after this.
    s_projected.clear();
    s_calls.clear();
    draw_in(1000);
    EXPECT_TRUE(s_projected.empty());
    EXPECT_FALSE(drawn().empty());
}

}  // namespace widescreen_native_test
