// The widescreen layer over the real GPU core and GTE: margins from the
// display the GP1 commands set, projection counting, the wide surface, the
// guest-code site tables and the split-screen local viewport.
#include "widescreen.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "gte.h"
#include "psx_memory.h"
#include "psx_ports.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace widescreen_test {

// The fake host frame number. SetUp hooks frame_counter into the core, so a test moves time by
// assigning here. It is not reset between tests, so a test that depends on it sets it first.
u32 s_frame = 0;
u64 frame_counter() { return s_frame; }

// One line of text for each wide-surface call the layer makes. The tests compare it whole, or look
// at the last entry where several syncs happen in a row.
std::vector<std::string> s_wide_calls;

// Starts as a copy of the software table, so ordinary drawing entries stay callable, and replaces
// just the wide-surface entries with ones that write to s_wide_calls. The lambdas capture nothing
// because the table holds plain function pointers.
GpuRenderBackend recording_table() {
    GpuRenderBackend b = SW_BACKEND;
    b.name = "recording";
    b.wide_configure = [](int w, int o) { s_wide_calls.push_back(fmt::format("configure {} {}", w, o)); };
    b.wide_set_view = [](int e, int s, int l, int r) {
        s_wide_calls.push_back(fmt::format("view {} {} {} {}", e, s, l, r));
    };
    b.wide_set_target = [](int base) {
        s_wide_calls.push_back(fmt::format("target {}", base));
        return 1;
    };
    b.wide_disable_target = [] { s_wide_calls.push_back("disable"); };
    return b;
}

void gp1(u32 word) { gpu_write_gp1(word); }
void gp0(u32 word) {
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(word);
}
// Both corners are inclusive, with x in the low ten bits and y from bit 10: right 319 and bottom
// 239 give 0xE403BD3F. Coordinates must not be negative, or their high bits would run into the
// command byte. The core reacts to each of the two words, so one call here can log the
// wide-surface calls twice.
void draw_area(s32 left, s32 top, s32 right, s32 bottom) {
    gp0(0xE3000000u | u32(left) | (u32(top) << 10));
    gp0(0xE4000000u | u32(right) | (u32(bottom) << 10));
}
// Display on, 15-bit, the given horizontal mode and dot-clock range.
void display(u32 mode_bits, s32 x1, s32 x2) {
    gp1(0x03000000u);
    gp1(0x08000000u | mode_bits);
    // The range is in video clocks, not pixels: 512 to 3072 is 2560 clocks, which is 320 pixels at
    // 8 clocks each (mode 1) or 640 at 4 clocks each (mode 3).
    gp1(0x06000000u | u32(x1) | (u32(x2) << 12));
    // Scanlines 16 to 256, a picture 240 lines high.
    gp1(0x07000000u | 16u | (256u << 10));
}

int native_yes() { return 1; }

// The layer keeps its settings in globals that outlive a test, so each one is put back to neutral
// here. It ends with full 2D on, and TearDown has to turn that off again itself.
void reset_layer() {
    gpu_ws_set_native_scene_predicate(nullptr);
    // Minus one means no override. Zero would be a real override that forces the margin to
    // nothing, as two rows of the margin test show.
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_local_view_only(0);
    gpu_ws_set_local_view_scope(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
    ws_view_manual = 0;
    gpu_ws_set_full_2d(1);  // a gameplay scene: the frame is presented wide
    gpu_ws_configure(4, 3, 0, 0, 0);
}

class Widescreen : public testing::Test {
protected:
    // The order matters: the service table has to carry the recording backend's getter before the
    // OpenGL renderer is selected, and the GPU must be initialised before display sends it GP1
    // commands. The call log is cleared last, so that nothing logged during setup reaches a test.
    void SetUp() override {
        g_psx_hooks.host_frame_counter = frame_counter;
        gpu_set_services(nullptr);
        GpuServices services{};
        ws_fill_gpu_services(&services);
        // Static because the getter hands out its address for as long as the services are
        // installed, and because a lambda without captures can name a static local but not an
        // automatic one.
        static const GpuRenderBackend table = recording_table();
        services.gl_backend_get = [] { return &table; };
        gpu_set_services(&services);
        gr_set_backend(GPU_RENDERER_OPENGL);
        gpu_init();
        display(1, 512, 3072);  // 320 wide
        reset_layer();
        s_wide_calls.clear();
    }
    // Undoes SetUp so that later tests in the same process find no services, no frame hook and the
    // software renderer.
    void TearDown() override {
        reset_layer();
        gpu_ws_set_full_2d(0);
        gpu_set_services(nullptr);
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        g_psx_hooks.host_frame_counter = nullptr;
    }
};

// Squeeze narrows the projection by (4/3) / (w/h), which is 3/4 at 16:9, and its margin is the
// half width divided by that less the half width: 160 * 4 / 3 - 160 = 53, or 160 * 7 / 4 - 160 =
// 120 at 21:9. Native-wide leaves the ratio at 1/1 and reports the same 53 pixels as reveal.
TEST_F(Widescreen, RatioHalfWidthRevealAndMarginFollowModeAspectDisplayGuardAndOverride) {
    struct Row {
        const char *name;
        int mode, num, den;
        u32 display_mode;
        s32 x1, x2;
        // The guard is added to a margin that exists: 53 + 8 = 61, but 0 stays 0 at 4:3. An
        // override replaces margin and guard together, even in mode 0, and leaves the reveal
        // alone. Local-view-only outside its scope beats the override. The manual anchor counts
        // the reveal twice: 53 + 53 + 8 = 114.
        int guard, override_px, local_only, scope, manual_anchor;
        // The expected results. Margins are rounded to the nearest pixel: at 640 wide, 320 * 4 / 3
        // - 320 is 106.7 and gives 107, while at 368 wide 184 * 4 / 3 - 184 is 61.3 and gives 61.
        s32 xnum, xden, half, reveal, margin;
    };
    const Row rows[] = {
        {"0:0 off", 0, 0, 0, 1, 512, 3072, 8, -1, 0, 0, 0, 1, 1, 160, 0, 0},
        {"0:0 squeeze", 1, 0, 0, 1, 512, 3072, 8, -1, 0, 0, 0, 1, 1, 160, 0, 0},
        {"0:0 native-wide", 2, 0, 0, 1, 512, 3072, 8, -1, 0, 0, 0, 1, 1, 160, 0, 0},
        {"16:9 squeeze", 1, 16, 9, 1, 512, 3072, 0, -1, 0, 0, 0, 3, 4, 160, 0, 53},
        {"16:9 squeeze guard 8", 1, 16, 9, 1, 512, 3072, 8, -1, 0, 0, 0, 3, 4, 160, 0, 61},
        {"21:9 squeeze", 1, 21, 9, 1, 512, 3072, 0, -1, 0, 0, 0, 4, 7, 160, 0, 120},
        {"16:9 native-wide", 2, 16, 9, 1, 512, 3072, 0, -1, 0, 0, 0, 1, 1, 160, 53, 53},
        {"16:9 native-wide guard 8", 2, 16, 9, 1, 512, 3072, 8, -1, 0, 0, 0, 1, 1, 160, 53, 61},
        {"16:9 native-wide anchored", 2, 16, 9, 1, 512, 3072, 8, -1, 0, 0, 1, 1, 1, 160, 53, 114},
        {"4:3 native-wide guard 8", 2, 4, 3, 1, 512, 3072, 8, -1, 0, 0, 0, 1, 1, 160, 0, 0},
        {"override 0 squeeze", 1, 16, 9, 1, 512, 3072, 8, 0, 0, 0, 0, 3, 4, 160, 0, 0},
        {"override 0 native-wide", 2, 16, 9, 1, 512, 3072, 8, 0, 0, 0, 0, 1, 1, 160, 53, 0},
        {"override 40 off", 0, 4, 3, 1, 512, 3072, 0, 40, 0, 0, 0, 1, 1, 160, 0, 40},
        {"local view only", 1, 16, 9, 1, 512, 3072, 0, 40, 1, 0, 0, 3, 4, 160, 0, 0},
        {"local view in scope", 1, 16, 9, 1, 512, 3072, 0, -1, 1, 1, 0, 3, 4, 160, 0, 53},
        {"368 empty range", 1, 16, 9, 0x40, 3000, 3000, 0, -1, 0, 0, 0, 3, 4, 184, 0, 61},
        {"640 wide", 1, 16, 9, 3, 512, 3072, 0, -1, 0, 0, 0, 3, 4, 320, 0, 107},
        {"narrow range", 1, 16, 9, 1, 512, 600, 0, -1, 0, 0, 0, 3, 4, 160, 0, 53},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from neutral settings, so the rows can be reordered or extended without
        // one leaking into the next.
        reset_layer();
        // The half width holds up when the clock range is useless: the empty range 3000 to 3000
        // still gives 184 in the 368 mode, and 512 to 600, only 11 pixels, still gives 160.
        display(r.display_mode, r.x1, r.x2);
        gpu_ws_set_cull_guard_pixels(r.guard);
        gpu_ws_set_margin_override(r.override_px);
        gpu_ws_set_local_view_only(r.local_only);
        gpu_ws_set_local_view_scope(r.scope);
        ws_view_manual = r.manual_anchor;
        gpu_ws_configure(r.num, r.den, 0, 0, r.mode);
        EXPECT_EQ(ws_xnum, r.xnum);
        EXPECT_EQ(ws_xden, r.xden);
        EXPECT_EQ(ws_display_half_width(), r.half);
        EXPECT_EQ(gpu_ws_configured_x_reveal(), r.reveal);
        EXPECT_EQ(psx_ws_x_margin(), r.margin);
    }
}

TEST_F(Widescreen, ConfigureDefaultsAndClamps) {
    // A numerator of zero and a negative denominator are both refused, and the pair falls back to
    // 4:3 while the other arguments are still taken.
    gpu_ws_configure(0, -2, 0x80012345u, 1, 1);
    EXPECT_EQ(ws_cfg_num, 4);
    EXPECT_EQ(ws_cfg_den, 3);
    EXPECT_EQ(ws_anchor_addr, 0x80012345u);
    EXPECT_EQ(ws_hud_sprt, 1);
    // 300 is above the upper limit of 256. The activation guard below is tried from the other
    // side, where a negative value becomes 0.
    gpu_ws_set_cull_guard_pixels(300);
    EXPECT_EQ(ws_cull_guard_pixels, 256);
    gpu_ws_set_activation_guard_pixels(-5);
    EXPECT_EQ(ws_activation_guard_pixels, 0);
    u32 values[20];
    for (u32 i = 0; i < 20; ++i) values[i] = i + 100;
    // Twenty values are offered and sixteen are kept, so the last one stored is number 15, which
    // holds 15 + 100 = 115. The result is the kept count.
    EXPECT_EQ(gpu_ws_set_gameplay_state_gate(0x800F0000u, values, 20), 16);
    EXPECT_EQ(ws_gameplay_state_values[15], 115u);
    EXPECT_EQ(gpu_ws_set_gameplay_state_gate(0, values, -3), 0);
    // The squash switch restarts the UI prepass.
    ws_ui_prepass_count = 7;
    // Read before the call because the generation is a running counter whose starting value
    // depends on what ran earlier. Only the step of one can be checked.
    const u32 gen = ws_ui_prepass_gen;
    // Any nonzero switch value is expected to be stored as 1, so 5 is passed to tell that apart
    // from storing the argument as given.
    gpu_ws_set_auto_ui_squash(5);
    EXPECT_EQ(ws_auto_ui_squash, 1);
    EXPECT_EQ(ws_ui_prepass_count, 0);
    EXPECT_EQ(ws_ui_prepass_gen, gen + 1);
    EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF);
}

// Converts a margin at the current half width to the 320-pixel scale, adding half the divisor so
// that it rounds to nearest. 107 at half width 320 is exactly 53.5 and has to come out as 54,
// which plain truncation would miss.
TEST_F(Widescreen, MarginIn320PixelsScalesByHalfWidth) {
    EXPECT_EQ(ws_margin320(53, 160), 53);
    EXPECT_EQ(ws_margin320(107, 320), 54);  // (107 * 160 + 160) / 320
    // (61 * 160 + 92) / 184 is 53.5, which integer division cuts to 53. The unrounded value is
    // 53.04.
    EXPECT_EQ(ws_margin320(61, 184), 53);
}

// The predicate lets a game say that the current scene is meant for 4:3. It takes effect on the
// next query, without another configure call.
TEST_F(Widescreen, NativeScenePredicateZeroesTheSqueezeMargin) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_ws_set_native_scene_predicate(native_yes);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // The predicate still answers yes here, so this separates a 4:3 presentation forced by the
    // scene from a layer that is simply off.
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);  // off is never "presented at 4:3"
}

// RTPT counts 3 vertices, RTPS 1.
void project(CPUState &cpu, int vertices) {
    // 500 vertices become 166 RTPT commands and 2 RTPS, while 600 become 200 RTPT. Both loops
    // count down the same argument, so the second one handles the remainder.
    for (; vertices >= 3; vertices -= 3) gte_execute(&cpu, 0x00080030);
    for (; vertices > 0; --vertices) gte_execute(&cpu, 0x00080001);
}

// Walks through three frames in a row and then a gap. The layer notices a new frame when a
// projection arrives under a changed frame number, and at that point the running count becomes the
// previous total.
TEST_F(Widescreen, GteProjectionsStampWorldFramesAndScale) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // Control register 26 is H, the GTE's projection plane distance. The rest of the CPU state is
    // zero, since the commands are run for their count and not for their coordinates.
    cpu.cop2_ctrl[26] = 1000;
    // No test frame has the number u32(-1), so the first projection is sure to open a new frame.
    ws_gte_frame = u32(-1);
    ws_gte_count = ws_gte_prev_verts = 0;
    // These stamps lie far from frames 10 to 20, so a slot that was not written still shows
    // u32(-1000) and cannot be mistaken for a recent one.
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = u32(-1000);
    ws_world_scale[0] = ws_world_scale[1] = u32(-1000);
    gpu_ws_set_gte_game_mode(1);

    // One busy frame stamps the GTE and the 3D world at once, but both scale slots stay untouched,
    // because there is no previous frame to back it up.
    s_frame = 10;
    project(cpu, 500);
    EXPECT_EQ(ws_gte_count, 500u);
    EXPECT_EQ(ws_last_gte_stamp, 10u);
    EXPECT_EQ(ws_last_world3d_stamp, 10u);
    EXPECT_EQ(ws_world_scale[0], u32(-1000));
    EXPECT_EQ(ws_world_scale[1], u32(-1000));

    // With 500 vertices in the frame before, the sustained stamp and scale slot 0 follow. Slot 1
    // does not move until frame 12, when the previous total is 600.
    s_frame = 11;
    project(cpu, 600);
    EXPECT_EQ(ws_gte_prev_verts, 500u);
    EXPECT_EQ(ws_sust_world3d_stamp, 11u);
    EXPECT_EQ(ws_world_scale[0], 11u);
    EXPECT_EQ(ws_world_scale[1], u32(-1000));
    s_frame = 12;
    project(cpu, 600);
    EXPECT_EQ(ws_world_scale[0], 12u);
    EXPECT_EQ(ws_world_scale[1], 12u);

    // A gap restarts the previous total; two vertices without the game mode stamp nothing.
    gpu_ws_set_gte_game_mode(0);
    // Frames 13 to 19 saw no projection, so the 600 vertices of frame 12 do not count as the
    // previous frame and the total restarts at 0. The stamps keep the value 12.
    s_frame = 20;
    project(cpu, 2);
    EXPECT_EQ(ws_gte_prev_verts, 0u);
    EXPECT_EQ(ws_last_gte_stamp, 12u);
    EXPECT_EQ(ws_last_world3d_stamp, 12u);
}

TEST_F(Widescreen, WideSurfaceFollowsModeDrawAreaAndNativeScene) {
    // Put the drawing area on the display before the log is cleared, so the list checked below
    // holds just what the configure call causes.
    draw_area(0, 0, 319, 239);
    s_wide_calls.clear();
    gpu_ws_configure(16, 9, 0, 0, 2);
    // The surface is the display plus the reveal on both sides, 320 + 2 * 53 = 426, and 53 is the
    // offset of the native picture in it.
    EXPECT_EQ(s_wide_calls, (std::vector<std::string>{"configure 426 53", "target 0"}));
    EXPECT_EQ(g_gpu_services.ws_nw_offset(), 53);

    // Through the GPU core: a drawing area off the display and no recorded origin disables the target.
    s_wide_calls.clear();
    draw_area(640, 0, 959, 239);
    // Only the last entry is compared, because the two drawing-area words each cause a sync and
    // the first is handled with the old bottom-right corner.
    EXPECT_EQ(s_wide_calls.back(), "disable");
    // A recorded framebuffer origin is a target again.
    ws_fb_base[0] = 640;
    ws_fb_n = 1;
    s_wide_calls.clear();
    // The top-left word alone is enough: the bottom-right corner is still 959, 239 from before,
    // and x 640 now matches the recorded origin.
    gp0(0xE3000000u | 640u);
    EXPECT_EQ(s_wide_calls.back(), "target 640");

    s_wide_calls.clear();
    gpu_ws_set_native_scene_predicate(native_yes);
    // No GP0 word follows the change of predicate here, so the test asks for the sync itself.
    ws_nw_sync_target();
    EXPECT_EQ(s_wide_calls, (std::vector<std::string>{"view 0 0 0 0", "disable"}));
    // The offset in use drops to 0 for a native scene while the configured one stays at 53, so a
    // caller has to choose which of the two it means.
    EXPECT_EQ(g_gpu_services.ws_nw_offset(), 0);
    EXPECT_EQ(g_gpu_services.ws_nw_configured_offset(), 53);
}

// ---- site tables ----

struct PlainTable {
    const char *name;
    // Returns the stored count where the setter reports one for this list. The wrappers ending in
    // ", 0" return 0 instead, which a test has to read as no count rather than an empty list.
    std::function<int(const u32 *, int)> set;
    int (*lookup)(u32);
};

// The fifteen lists that hold bare addresses, with one shape of setter and lookup. The position is
// significant: entry k is bit k of the site kinds and slot k of site_index::Tables. Bias, slti and
// range share one setter, as do bltz, bgez and branch_keep, so filling one of them through this
// table empties its two siblings.
std::vector<PlainTable> plain_tables() {
    const u32 *none = nullptr;
    return {
        {"screen_x", gpu_ws_set_cull_screen_x_sites, psx_ws_is_cull_screen_x_site},
        {"bias", [=](const u32 *s, int n) { return gpu_ws_set_explicit_cull_sites(s, n, none, 0, none, 0), 0; },
         psx_ws_is_cull_bias_site},
        {"slti", [=](const u32 *s, int n) { return gpu_ws_set_explicit_cull_sites(none, 0, s, n, none, 0), 0; },
         psx_ws_is_cull_slti_site},
        {"range", [=](const u32 *s, int n) { return gpu_ws_set_explicit_cull_sites(none, 0, none, 0, s, n); },
         psx_ws_is_cull_range_site},
        {"bias_lower", [](const u32 *s, int n) { return gpu_ws_set_bias_lower_cull_sites(s, n), 0; },
         psx_ws_is_cull_bias_lower_site},
        {"slti_lower", gpu_ws_set_slti_lower_cull_sites, psx_ws_is_cull_slti_lower_site},
        {"negsub", gpu_ws_set_negsub_cull_sites, psx_ws_is_cull_negsub_site},
        {"vxrange", gpu_ws_set_vxrange_cull_sites, psx_ws_is_cull_vxrange_site},
        {"depth", gpu_ws_set_depth_cull_sites, psx_ws_is_cull_depth_site},
        {"plane_nx", gpu_ws_set_plane_nx_sites, psx_ws_is_cull_plane_nx_site},
        {"xclip_load", gpu_ws_set_xclip_load_sites, psx_ws_is_cull_xclip_load_site},
        {"bltz", [=](const u32 *s, int n) { return gpu_ws_set_branch_cull_sites(s, n, none, 0, none, 0), 0; },
         psx_ws_is_cull_bltz_site},
        {"bgez", [=](const u32 *s, int n) { return gpu_ws_set_branch_cull_sites(none, 0, s, n, none, 0), 0; },
         psx_ws_is_cull_bgez_site},
        {"branch_keep", [=](const u32 *s, int n) { return gpu_ws_set_branch_cull_sites(none, 0, none, 0, s, n); },
         psx_ws_is_cull_branch_keep_site},
        {"clip_edge_x_load", [](const u32 *s, int n) { return gpu_ws_set_clip_edge_x_load_sites(s, n, 0); },
         psx_ws_is_cull_clip_edge_x_load_site},
    };
}

// Also puts the clip edge width back to its default, since that entry's setter passes width 0.
void clear_tables() {
    for (const PlainTable &t : plain_tables()) t.set(nullptr, 0);
}

// These tests need neither the GPU nor a renderer, just the site tables. Those are globals, so
// whatever a test registers is emptied here before the next one runs.
class WidescreenSites : public testing::Test {
protected:
    void TearDown() override {
        clear_tables();
        gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
        gpu_ws_set_packed_x_sites(nullptr, nullptr, 0);
        gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
        gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        psx_ws_set_backdrop_sites(nullptr, 0);
    }
};

TEST_F(WidescreenSites, EachListFindsItsOwnSitesUnderEverySegment) {
    const std::vector<PlainTable> tables = plain_tables();
    for (size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(tables[i].name);
        clear_tables();
        // Each table gets an address of its own, four bytes on from the last: table 2 uses
        // 0x00012348. A lookup wired to the wrong list therefore fails.
        const u32 site = 0x00012340u + u32(i) * 4;
        // The same physical address through cached, physical and uncached segments. Segment bits
        // are dropped and repeats folded, so three entries are stored as one and each form is
        // found.
        const u32 forms[] = {0x80000000u | site, site, 0xA0000000u | site};
        const int stored = tables[i].set(forms, 3);
        if (std::string(tables[i].name) != "bias_lower" && stored != 0) EXPECT_EQ(stored, 1);
        for (u32 form : forms) EXPECT_EQ(tables[i].lookup(form), 1);
        EXPECT_EQ(tables[i].lookup(site + 4), 0);
        for (size_t j = 0; j < tables.size(); ++j)
            if (j != i) EXPECT_EQ(tables[j].lookup(site), 0) << tables[j].name;
    }
    const u32 forms[] = {0x80012340u, 0x00012340u, 0xA0012340u};
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(forms, 3), 1);
    // A negative count is treated as an empty list.
    EXPECT_EQ(gpu_ws_set_negsub_cull_sites(forms, -1), 0);
    EXPECT_EQ(psx_ws_is_cull_negsub_site(0x80012340u), 0);
}

TEST_F(WidescreenSites, OverlongListWarnsAndKeepsTheFirst256) {
    std::vector<u32> sites;
    for (u32 i = 0; i < 300; ++i) sites.push_back(0x80030000u + 4 * i);
    CaptureStderr();
    // The cap is on entries kept, and input order decides which: sites[255] at 0x800303FC is the
    // last one in, and sites[256] at 0x80030400 is out.
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(sites.data(), 300), 256);
    EXPECT_EQ(GetCapturedStderr(),
              "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
              "vanilla in interpreted code\n");
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(sites[255]), 1);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(sites[256]), 0);
}

TEST_F(WidescreenSites, DescendingBiasLowerListIsSearchable) {
    std::vector<u32> sites;
    // Given from high to low, 0x80050000 down to 0x8004FEC8. A lookup that relies on sorted order
    // would lose entries unless the setter sorts them or the search allows for it. Forty entries
    // are below the cap, so no warning may appear.
    for (u32 i = 0; i < 40; ++i) sites.push_back(0x80050000u - 8 * i);
    CaptureStderr();
    gpu_ws_set_bias_lower_cull_sites(sites.data(), int(sites.size()));
    EXPECT_EQ(GetCapturedStderr(), "");
    for (u32 s : sites) EXPECT_EQ(psx_ws_is_cull_bias_lower_site(s), 1) << std::hex << s;
    EXPECT_EQ(psx_ws_is_cull_bias_lower_site(0x80050004u), 0);
}

TEST_F(WidescreenSites, ClipEdgeWidthZeroMeans320) {
    // The width belongs to the setter call and not to the sites, so it takes effect even with an
    // empty list.
    gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 0);
    EXPECT_EQ(psx_ws_clip_edge_width(), 320);
    gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 512);
    EXPECT_EQ(psx_ws_clip_edge_width(), 512);
}

// Guest code in a small map: records hold only while their words stay.
std::map<u32, u32> s_code;
// Stands in for guest memory. Addresses are matched exactly, without folding segments, and one
// that is not in the map reads as 0; count is asked first so that a read does not insert an entry.
u32 read_code(u32 address) { return s_code.count(address) ? s_code[address] : 0; }

// A record names an address and the instruction expected there. Games load different code over the
// same memory, so an address match alone must not trigger the special handling.
TEST_F(WidescreenSites, RecordsMatchOnlyWhileTheirWordsStay) {
    s_code = {{0x80020000u, 0x14400003u}, {0x80020010u, 0x0043102Bu}, {0x80020020u, 0x2842FFC0u}};
    const u32 mr_addr[] = {0x80020000u}, mr_word[] = {0x14400003u}, mr_mask[] = {0xF0u};
    gpu_ws_set_masked_reject_sites(mr_addr, mr_word, mr_mask, 1);
    const u32 px_addr[] = {0x80020010u}, px_word[] = {0x0043102Bu};
    gpu_ws_set_packed_x_sites(px_addr, px_word, 1);
    const u32 k_addr[] = {0x80020020u}, k_word[] = {0x2842FFC0u}, k_result[] = {7};
    gpu_ws_set_cull_keep_sites(k_addr, k_word, k_result, 1);

    u32 mask = 0, result = 0;
    // Asked through another segment than the one registered: the address is masked, while the word
    // must be equal in full.
    EXPECT_EQ(psx_ws_masked_reject_site(0xA0020000u, read_code(0x80020000u), &mask), 1);
    EXPECT_EQ(mask, 0xF0u);
    EXPECT_EQ(psx_ws_is_packed_x_site(0x00020010u, read_code(0x80020010u)), 1);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80020020u, read_code(0x80020020u), &result), 1);
    EXPECT_EQ(result, 1u);  // any nonzero result is stored as 1

    // Changes one bit of each instruction and leaves the addresses as they were, so a hit below
    // could come only from ignoring the word.
    for (auto &[address, word] : s_code) word ^= 1;
    EXPECT_EQ(psx_ws_masked_reject_site(0x80020000u, read_code(0x80020000u), &mask), 0);
    EXPECT_EQ(psx_ws_is_packed_x_site(0x80020010u, read_code(0x80020010u)), 0);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80020020u, read_code(0x80020020u), &result), 0);
}

// Each entry describes a chain of ANDs that folds the packed vertices into v0, followed by a BLTZ
// on v0. The sign survives only if it is set in all of them. A lookup at one fold gives the
// register holding that vertex, provided the entire chain is still in memory.
TEST_F(WidescreenSites, SxyFoldNeedsEveryFoldAndItsConsumer) {
    // Entry 0 has two vertices and is skipped; entry 1 is a triangle.
    const u32 kinds[] = {2, 3};
    // Four slots per entry whatever its vertex count, so entry 1 starts at index 4 and unused
    // slots are 0. The words and registers below use the same layout.
    const u32 folds[] = {0x80040000u, 0x80040004u, 0, 0, 0x80041000u, 0x80041004u, 0x80041008u, 0};
    const u32 fold_words[] = {0x00851024u, 0x00C21024u, 0, 0, 0x00851024u, 0x00C21024u, 0x00E21024u, 0};
    const u32 regs[] = {5, 6, 0, 0, 37, 6, 7, 0};  // 37 masks to 5
    const u32 consumers[] = {0x80040008u, 0x8004100Cu};
    const u32 consumer_words[] = {0x04400010u, 0x04400010u};
    gpu_ws_set_sxy_cull_sites(kinds, folds, fold_words, regs, consumers, consumer_words, 2);
    // The code of entry 0 is present and correct too, so its lookup can fail only because of its
    // vertex count.
    s_code = {{0x80040000u, 0x00851024u}, {0x80040004u, 0x00C21024u}, {0x80040008u, 0x04400010u},
              {0x80041000u, 0x00851024u}, {0x80041004u, 0x00C21024u}, {0x80041008u, 0x00E21024u},
              {0x8004100Cu, 0x04400010u}};
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80041000u, 0x00851024u, read_code), 5u);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80041008u, 0x00E21024u, read_code), 7u);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80040000u, 0x00851024u, read_code), 0u);  // the skipped entry
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80041004u, 0x00C20000u, read_code), 0u);  // another word fetched
    // The first fold itself is unchanged, yet its lookup has to fail because the branch that
    // consumes the result is gone.
    s_code[0x8004100Cu] = 0;
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80041000u, 0x00851024u, read_code), 0u);
    // The branch is put back first, so the last check depends on the third fold alone.
    s_code[0x8004100Cu] = 0x04400010u;
    s_code[0x80041008u] = 0;
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80041000u, 0x00851024u, read_code), 0u);
}

TEST_F(WidescreenSites, BackdropSitesKeepSixteenAndReturnTheGivenCount) {
    std::vector<u32> sites;
    for (u32 i = 0; i < 20; ++i) sites.push_back(0x80060000u + 4 * i);
    // The result echoes the count given, not the sixteen kept, so callers cannot use it to detect
    // an overlong list.
    EXPECT_EQ(psx_ws_set_backdrop_sites(sites.data(), 20), 20);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x00060000u + 4 * 15), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80060000u + 4 * 16), 0);
}

TEST_F(WidescreenSites, NclipSitesAndTheirPreviousFlag) {
    const u32 addrs[] = {0x80070000u, 0x80070010u};
    const u32 words[] = {0x04400005u, 0x1C400005u};  // BLTZ v0, BGTZ v0
    psx_mod_set_native_wide_nclip_sites(addrs, words, 2);
    const u32 zero_addr[] = {0x80070020u}, zero_word[] = {0x18400005u};  // BLEZ v0
    psx_mod_set_native_wide_nclip_zero_sites(zero_addr, zero_word, 1);
    // The site must already be registered with this address and word. Naming an unknown one ends
    // the process, as the death test below shows.
    psx_mod_set_native_wide_nclip_previous_site(0x80070010u, 0x1C400005u);
    int previous = -1;
    // Asserted rather than expected, because the flag is worth reading only after a hit.
    ASSERT_EQ(psx_ws_nclip_site(0x00070010u, 0x1C400005u, &previous), 1);
    EXPECT_EQ(previous, 1);
    ASSERT_EQ(psx_ws_nclip_site(0x80070000u, 0x04400005u, &previous), 1);
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(psx_ws_is_nclip_zero_site(0xA0070020u, 0x18400005u), 1);
    // Setting the sites again clears the flags.
    psx_mod_set_native_wide_nclip_sites(addrs, words, 2);
    psx_ws_nclip_site(0x80070010u, 0x1C400005u, &previous);
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    // The fixture's teardown does not cover these two tables, so the test empties them itself.
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    psx_mod_set_native_wide_nclip_zero_sites(nullptr, nullptr, 0);
}

// Every table filled from one seed over a small pool of addresses (given in
// any segment, with repeats, records at one address with other words and
// values, lists past their caps), then asked at the pool, beside it (the next
// word, an unaligned address, one 256 KiB on, which shares the index's filter
// bit) and once the tables are empty: the index and every record lookup
// answer as a linear search of what the tables kept.
namespace site_index {

// Drops the three segment bits: 0x80020010 and 0xA0020010 both become 0x00020010, and the ROM at
// 0xBFC00100 becomes 0x1FC00100.
constexpr u32 kMask = 0x1FFFFFFFu;

// One shape for all the record tables. The value is the mask for masked rejects, the result for
// keep sites and the operand for scale sites. The extra is the scale extent, or for NCLIP sites
// whether to set the previous flag.
struct Record {
    u32 address, expected, value, extra;
};

// The model that the real tables are compared with. The plain lists are in the order of
// plain_tables, and a fold site uses only its first `vertices` slots.
struct Tables {
    std::vector<u32> plain[15];
    std::vector<Record> masked_reject, packed_x, keep, scale, angle, signed_bound, nclip_zero, nclip;
    struct Sxy {
        u32 vertices, folds[4], words[4];
    };
    std::vector<Sxy> sxy;
    std::vector<u32> backdrop, cone, local_width;
};

// The kept entries, masked: the first `cap` given.
std::vector<u32> kept(const std::vector<u32> &given, size_t cap) {
    // The cap counts entries as given, repeats included, so a repeated address uses up room.
    // Repeats need no folding here because the model asks only whether an address is present.
    std::vector<u32> out;
    for (size_t i = 0; i < given.size() && i < cap; ++i) out.push_back(given[i] & kMask);
    return out;
}

bool lists(const std::vector<u32> &list, u32 pc) {
    return std::find(list.begin(), list.end(), pc & kMask) != list.end();
}

// Ignores the expected word on purpose: the index of site kinds is keyed by address alone, and the
// word is checked later by the table's own lookup.
template <typename T>
bool any_at(const std::vector<T> &records, u32 pc) {
    for (const T &r : records)
        if ((r.address & kMask) == (pc & kMask)) return true;
    return false;
}

// The earliest record wins when address and word both repeat, even if the values differ. The same
// address with another word is a separate record.
const Record *first(const std::vector<Record> &records, u32 pc, u32 word) {
    for (const Record &r : records)
        if ((r.address & kMask) == (pc & kMask) && r.expected == word) return &r;
    return nullptr;
}

// The slow but obvious answer for ws_site_kinds. Bits 0 to 14 are the plain lists by position, and
// the named constants cover the rest. Caps are applied here for the address lists, whereas the
// test trims the record lists before asking.
u32 linear_kinds(const Tables &t, u32 pc) {
    u32 kinds = 0;
    for (int k = 0; k < 15; ++k)
        if (lists(kept(t.plain[k], 256), pc)) kinds |= 1u << k;
    const std::pair<const std::vector<Record> *, u32> records[] = {{&t.masked_reject, WS_SITE_MASKED_REJECT},
                                                                   {&t.packed_x, WS_SITE_PACKED_X},
                                                                   {&t.keep, WS_SITE_KEEP},
                                                                   {&t.scale, WS_SITE_SCALE},
                                                                   {&t.angle, WS_SITE_ANGLE},
                                                                   {&t.signed_bound, WS_SITE_SIGNED_BOUND},
                                                                   {&t.nclip_zero, WS_SITE_NCLIP_ZERO},
                                                                   {&t.nclip, WS_SITE_NCLIP}};
    for (const auto &[table, kind] : records)
        if (any_at(*table, pc)) kinds |= kind;
    // Only the folds in use count, so a triangle's fourth address gives no bit, and the consumer's
    // address gives none either.
    for (const Tables::Sxy &site : t.sxy)
        for (u32 j = 0; j < site.vertices; ++j)
            if ((site.folds[j] & kMask) == (pc & kMask)) kinds |= WS_SITE_SXY_FOLD;
    if (lists(kept(t.backdrop, 16), pc)) kinds |= WS_SITE_BACKDROP;
    if (lists(kept(t.cone, 256), pc)) kinds |= WS_SITE_ASPECT_CONE;
    if (lists(kept(t.local_width, 16), pc)) kinds |= WS_SITE_LOCAL_WIDTH;
    return kinds;
}

// Splits records into the parallel arrays that the setters take. The columns must stay alive until
// the setter returns, which is why apply holds them in locals.
struct Columns {
    std::vector<u32> a, e, v, x;
    explicit Columns(const std::vector<Record> &r) {
        for (const Record &rec : r)
            a.push_back(rec.address), e.push_back(rec.expected), v.push_back(rec.value), x.push_back(rec.extra);
    }
};

// Hands over each list whole, past its cap if it is that long, so the setters do the cutting. It
// calls the setters directly instead of going through plain_tables, since the shared ones replace
// three lists in one call and need all three together.
void apply(const Tables &t) {
    gpu_ws_set_cull_screen_x_sites(t.plain[0].data(), int(t.plain[0].size()));
    gpu_ws_set_explicit_cull_sites(t.plain[1].data(), int(t.plain[1].size()), t.plain[2].data(), int(t.plain[2].size()),
                                   t.plain[3].data(), int(t.plain[3].size()));
    gpu_ws_set_bias_lower_cull_sites(t.plain[4].data(), int(t.plain[4].size()));
    gpu_ws_set_slti_lower_cull_sites(t.plain[5].data(), int(t.plain[5].size()));
    gpu_ws_set_negsub_cull_sites(t.plain[6].data(), int(t.plain[6].size()));
    gpu_ws_set_vxrange_cull_sites(t.plain[7].data(), int(t.plain[7].size()));
    gpu_ws_set_depth_cull_sites(t.plain[8].data(), int(t.plain[8].size()));
    gpu_ws_set_plane_nx_sites(t.plain[9].data(), int(t.plain[9].size()));
    gpu_ws_set_xclip_load_sites(t.plain[10].data(), int(t.plain[10].size()));
    gpu_ws_set_branch_cull_sites(t.plain[11].data(), int(t.plain[11].size()), t.plain[12].data(),
                                 int(t.plain[12].size()), t.plain[13].data(), int(t.plain[13].size()));
    gpu_ws_set_clip_edge_x_load_sites(t.plain[14].data(), int(t.plain[14].size()), 0);
    const Columns mr(t.masked_reject), px(t.packed_x), kp(t.keep), sc(t.scale), an(t.angle), sb(t.signed_bound),
        nz(t.nclip_zero), nc(t.nclip);
    gpu_ws_set_masked_reject_sites(mr.a.data(), mr.e.data(), mr.v.data(), int(mr.a.size()));
    gpu_ws_set_packed_x_sites(px.a.data(), px.e.data(), int(px.a.size()));
    gpu_ws_set_cull_keep_sites(kp.a.data(), kp.e.data(), kp.v.data(), int(kp.a.size()));
    // The setter wants signed extents, so the column is copied into a vector of that type rather
    // than having its pointer cast.
    std::vector<s32> extents(sc.x.begin(), sc.x.end());
    gpu_ws_set_cull_scale_sites(sc.a.data(), sc.e.data(), sc.v.data(), extents.data(), int(sc.a.size()));
    gpu_ws_set_angle_sites(an.a.data(), an.e.data(), int(an.a.size()));
    gpu_ws_set_signed_x_bound_sites(sb.a.data(), sb.e.data(), int(sb.a.size()));
    psx_mod_set_native_wide_nclip_zero_sites(nz.a.data(), nz.e.data(), int(nz.a.size()));
    psx_mod_set_native_wide_nclip_sites(nc.a.data(), nc.e.data(), int(nc.a.size()));
    std::vector<u32> kinds, folds, words, regs, consumers, consumer_words;
    for (const Tables::Sxy &site : t.sxy) {
        kinds.push_back(site.vertices);
        // All four slots are written even for a triangle, because the setter steps four at a time.
        // Register 4 is a filler, as this test never asks for the register.
        for (int j = 0; j < 4; ++j) folds.push_back(site.folds[j]), words.push_back(site.words[j]), regs.push_back(4);
        // Lies outside the address pool, so if consumers were indexed by mistake, it would not be
        // hidden by another site.
        consumers.push_back(0x80001000u);
        consumer_words.push_back(0);
    }
    gpu_ws_set_sxy_cull_sites(kinds.data(), folds.data(), words.data(), regs.data(), consumers.data(),
                              consumer_words.data(), int(kinds.size()));
    psx_ws_set_backdrop_sites(t.backdrop.data(), int(t.backdrop.size()));
    gpu_ws_set_aspect_cone(t.cone.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           int(t.cone.size()), 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
    gpu_ws_set_local_viewport_width_sites(t.local_width.data(), int(t.local_width.size()));
}

}  // namespace site_index

TEST_F(WidescreenSites, IndexAndRecordLookupsAnswerAsALinearSearch) {
    using namespace site_index;
    const u32 words[] = {0x1840000Au, 0x1860000Au, 0x0440000Au};  // BLEZ v0, BLEZ v1, BLTZ v0: fit every table
    for (const u32 seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        // A fixed seed per round, named by the trace, lets a failure be run again.
        std::mt19937 rng(seed);
        // A plain remainder rather than a library distribution, whose sequence the standard leaves
        // to each implementation.
        const auto pick = [&](u32 n) { return u32(rng() % n); };
        std::vector<u32> pool;
        // 48 draws from 64 word slots, 0x00020000 to 0x000200FC, so repeats and neighbouring sites
        // are common, and many addresses end up in several tables at once.
        for (u32 i = 0; i < 48; ++i) pool.push_back(0x00020000u + 4 * pick(64));
        pool.push_back(0x1FC00100u);  // ROM
        pool.push_back(0x1F800010u);  // scratchpad
        const u32 segments[] = {0x00000000u, 0x80000000u, 0xA0000000u};
        const auto address = [&] { return pool[pick(u32(pool.size()))] | segments[pick(3)]; };
        const auto addresses = [&](u32 most) {
            // The length runs from 0 to `most`, so empty lists turn up as well.
            std::vector<u32> out(pick(most + 1));
            for (u32 &a : out) a = address();
            return out;
        };
        // Zero, one and a larger value, to tell tables that store the value as given from those
        // that reduce it to 0 or 1.
        const u32 values[] = {0, 1, 0xF0u};
        const auto records = [&](u32 most, u32 word_count) {
            std::vector<Record> out(pick(most + 1));
            for (Record &r : out) r = {address(), words[pick(word_count)], values[pick(3)], pick(2)};
            return out;
        };
        Tables t;
        for (auto &list : t.plain) list = addresses(24);
        // Past the cap, at addresses no other table lists: the first 256 stay.
        std::vector<u32> &long_list = t.plain[pick(15)];
        std::vector<u32> beyond;
        // Fills the chosen list to 300 entries. If it began with 10 random ones, 290 are added, of
        // which the first 246 fit under the cap of 256 and the other 44 must not be found.
        for (u32 i = 0; long_list.size() < 300; ++i) {
            long_list.push_back(0x80030000u + 4 * i);
            beyond.push_back(0x00030000u + 4 * i);
        }
        t.masked_reject = records(24, 3);
        t.packed_x = records(24, 3);
        // Up to 300 records against a cap of 256, and signed_bound gets up to 80 against 64, so
        // some seeds can overflow record tables too.
        t.keep = records(300, 3);
        t.scale = records(24, 3);
        t.angle = records(24, 3);
        t.signed_bound = records(80, 3);
        t.nclip_zero = records(24, 2);  // BLEZ words only
        t.nclip = records(24, 3);
        // Two, three or four vertices. Entries with two are dropped by the setter, and the model
        // drops them after apply.
        for (u32 i = pick(12); i > 0; --i)
            t.sxy.push_back({2 + pick(3), {address(), address(), address(), address()}, {0, 0, 0, 0}});
        t.backdrop = addresses(20);
        t.cone = addresses(24);
        t.local_width = addresses(20);
        // Overlong lists print warnings, as an earlier test checks. They are swallowed here to
        // keep the output readable.
        CaptureStderr();
        // Must come before the model is trimmed, so that the setters see the full lists, and
        // before the flags are set, because registering the NCLIP sites clears them.
        apply(t);
        GetCapturedStderr();
        // What the setters keep of what they were given.
        t.masked_reject.resize(std::min<size_t>(t.masked_reject.size(), 256));
        t.keep.resize(std::min<size_t>(t.keep.size(), 256));
        t.signed_bound.resize(std::min<size_t>(t.signed_bound.size(), 64));
        std::erase_if(t.sxy, [](const Tables::Sxy &s) { return s.vertices != 3 && s.vertices != 4; });
        // A flag marks the first record of its address and word.
        for (const Record &r : t.nclip)
            if (r.extra) psx_mod_set_native_wide_nclip_previous_site(r.address, r.expected);
        // Searching all duplicates is right: marking any of them sets the flag on the first record
        // of that address and word, which is the one the lookup reports.
        const auto flagged = [&](u32 pc, u32 word) {
            return std::any_of(t.nclip.begin(), t.nclip.end(), [&](const Record &r) {
                return r.extra && (r.address & kMask) == (pc & kMask) && r.expected == word;
            });
        };
        std::vector<u32> queries;
        // Four offsets in three segments for 50 pool addresses make 600 queries. The next word may
        // itself be a listed site, which does no harm, since the model decides the expected
        // answer.
        for (u32 a : pool)
            for (u32 q : {a, a + 4, a + 2, a + 0x40000u})
                for (u32 segment : segments) queries.push_back(q | segment);
        queries.insert(queries.end(), beyond.begin(), beyond.end());
        for (u32 pc : queries) {
            SCOPED_TRACE(testing::Message() << std::hex << pc);
            ASSERT_EQ(ws_site_kinds(pc), linear_kinds(t, pc));
            // Checked in one direction only. The filter may hit for an address that is not listed,
            // but a miss on a listed one would make the site go unnoticed.
            if (ws_site_kinds(pc) != 0) EXPECT_TRUE(ws_site_filter_hit(pc));
            for (size_t k = 0; k < 15; ++k)
                EXPECT_EQ(plain_tables()[k].lookup(pc), lists(kept(t.plain[k], 256), pc) ? 1 : 0) << k;
            for (const u32 word : words) {
                const Record *r = first(t.masked_reject, pc, word);
                // Starting values that no record can give, such as 7 and -1, reveal a lookup that
                // reports a hit without writing its output.
                u32 mask = 0, result = 7, operand = 7;
                s32 extent = 0;
                int previous = -1;
                EXPECT_EQ(psx_ws_masked_reject_site(pc, word, &mask), r ? 1 : 0);
                // The mask comes back unchanged, so 0xF0 stays 0xF0, while the keep result and the
                // scale operand are reduced to 0 or 1.
                if (r) EXPECT_EQ(mask, r->value);
                EXPECT_EQ(psx_ws_is_packed_x_site(pc, word), first(t.packed_x, pc, word) ? 1 : 0);
                r = first(t.keep, pc, word);
                EXPECT_EQ(psx_ws_cull_keep_site(pc, word, &result), r ? 1 : 0);
                if (r) EXPECT_EQ(result, r->value ? 1u : 0u);
                r = first(t.scale, pc, word);
                EXPECT_EQ(psx_ws_cull_scale_site(pc, word, &operand, &extent), r ? 1 : 0);
                if (r) {
                    EXPECT_EQ(operand, r->value ? 1u : 0u);
                    EXPECT_EQ(u32(extent), r->extra);
                }
                EXPECT_EQ(psx_ws_is_angle_site(pc, word), first(t.angle, pc, word) ? 1 : 0);
                EXPECT_EQ(psx_ws_is_signed_x_bound_site(pc, word), first(t.signed_bound, pc, word) ? 1 : 0);
                EXPECT_EQ(psx_ws_is_nclip_zero_site(pc, word), first(t.nclip_zero, pc, word) ? 1 : 0);
                EXPECT_EQ(psx_ws_nclip_site(pc, word, &previous), first(t.nclip, pc, word) ? 1 : 0);
                if (first(t.nclip, pc, word)) EXPECT_EQ(previous, flagged(pc, word) ? 1 : 0);
            }
        }
    }
    // Empties every table apply knows, including several that the fixture's teardown leaves alone.
    apply(Tables{});
    // One query per filter bit, in steps of one word: replacing the tables has to clear old bits
    // as well as set new ones.
    for (u32 i = 0; i < WS_SITE_FILTER_BITS; ++i) ASSERT_FALSE(ws_site_filter_hit(4 * i)) << i;
    EXPECT_EQ(ws_site_kinds(0x80020000u), 0u);
}

using WidescreenSitesDeathTest = WidescreenSites;

// A broken contract here is a mistake in the caller's site list, so the process ends with a
// message naming the setter and the entry, instead of running on with a wrong table. The suite
// name ends in DeathTest so that GoogleTest runs it ahead of the other suites.
TEST_F(WidescreenSitesDeathTest, BrokenContractsEndTheProcessNamingTheSetter) {
    // This style starts the test program afresh for each death check rather than continuing in a
    // bare fork, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 257 is one more than the cap of 256. The entries are all alike, since the count is what
    // should be refused.
    std::vector<u32> many(257, 0x80070000u), blez(257, 0x18400005u);
    // The first entry is valid and the second is two bytes off a word boundary, so the message has
    // to name entry 1.
    const u32 a[] = {0x80070000u, 0x80070006u}, w[] = {0x18400005u, 0x18400005u};
    // The opcode is BLEZ but the register is zero, so the branch would be taken every time and
    // tests no NCLIP result.
    const u32 blez_zero[] = {0x80070000u}, blez_zero_word[] = {0x18000005u};
    // 0x10400005 is a BEQ, again placed second behind a valid BLTZ.
    const u32 beq[] = {0x80070000u, 0x80070004u}, beq_word[] = {0x04400005u, 0x10400005u};
    const struct {
        const char *name;
        std::function<void()> call;
        // A regular expression, hence the escaped parentheses in the table below.
        const char *pattern;
    } cases[] = {
        {"masked reject count", [&] { gpu_ws_set_masked_reject_sites(many.data(), many.data(), many.data(), 257); },
         "vexilcast: invalid masked reject site count 257"},
        {"zero sites count", [&] { psx_mod_set_native_wide_nclip_zero_sites(many.data(), blez.data(), 257); },
         "psx_mod_set_native_wide_nclip_zero_sites: 257 sites exceed the cap of 256"},
        {"zero sites arrays", [] { psx_mod_set_native_wide_nclip_zero_sites(nullptr, nullptr, 1); },
         "psx_mod_set_native_wide_nclip_zero_sites: 1 sites given without"},
        {"zero site alignment", [&] { psx_mod_set_native_wide_nclip_zero_sites(a, w, 2); },
         "psx_mod_set_native_wide_nclip_zero_sites: entry 1 \\(address 0x80070006, word 0x18400005\\) is not "
         "word-aligned"},
        {"zero site word", [&] { psx_mod_set_native_wide_nclip_zero_sites(blez_zero, blez_zero_word, 1); },
         "psx_mod_set_native_wide_nclip_zero_sites: entry 0 \\(address 0x80070000, word 0x18000005\\) is not a "
         "BLEZ"},
        {"sites count", [&] { psx_mod_set_native_wide_nclip_sites(many.data(), blez.data(), 257); },
         "psx_mod_set_native_wide_nclip_sites: 257 sites exceed the cap of 256"},
        {"sites word", [&] { psx_mod_set_native_wide_nclip_sites(beq, beq_word, 2); },
         "psx_mod_set_native_wide_nclip_sites: entry 1 \\(address 0x80070004, word 0x10400005\\) is not a BLTZ"},
        {"unknown previous", [] { psx_mod_set_native_wide_nclip_previous_site(0x80070100u, 0x04400005u); },
         "psx_mod_set_native_wide_nclip_previous_site: no NCLIP site at address 0x80070100 with word 0x04400005"},
    };
    // Each call runs in a child process, so the exit does not end the test and the tables of this
    // process are untouched. Exit code 1 tells a deliberate stop from a crash by signal.
    for (const auto &c : cases) EXPECT_EXIT(c.call(), testing::ExitedWithCode(1), c.pattern) << c.name;
}

// ---- split screen ----

// Both halves drawn this frame (the GPU core notes each drawing area), then the vblank ages them.
void draw_both_halves() {
    // The two areas meet at the centre of a 320 display, 0 to 159 and 160 to 319. Both have to be
    // seen for the frame to count as split.
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    gpu_vblank_tick();
}

TEST_F(Widescreen, SplitLayoutOfTheRightHalfAt16By9) {
    // The second argument picks the local player's half, with 1 for the right and 0 for the left.
    gpu_ws_set_netplay_local_viewport(1, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    draw_both_halves();
    ASSERT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    // No valid layout has these values, so an output that was not written shows up in the checks
    // below.
    s32 x = -1, half = -1, width = -1, margin = -1;
    ASSERT_EQ(ws_local_viewport_layout(&x, &half, &width, &margin), 1);
    EXPECT_EQ(half, 160);
    EXPECT_EQ(margin, 133);  // target 427, extra 267
    // 240 lines at 16:9 want 427 pixels, 267 more than the half has. Halving that drops the odd
    // pixel, so the width is 160 + 2 * 133 = 426.
    EXPECT_EQ(width, 426);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(ws_disp_x(), 160);
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 133);
    // Half of the 160-pixel local view, not half of the 320-pixel display.
    EXPECT_EQ(ws_display_half_width(), 80);

    // The wide surface is the local view, drawn while the drawing area lies in the right half.
    s_wide_calls.clear();
    draw_area(160, 0, 319, 239);
    EXPECT_EQ(s_wide_calls, (std::vector<std::string>{"configure 426 133", "target 160", "configure 426 133",
                                                      "target 160"}));
    // The black bar down the middle is the divider.
    EXPECT_EQ(ws_local_viewport_divider(159, 0, 160, 240, 0, 0), 1);
    EXPECT_EQ(ws_local_viewport_divider(159, 0, 160, 240, 0, 1), 0);
    // Starts at 150, too far left of the centre to pass for the divider, though it ends at the
    // same column.
    EXPECT_EQ(ws_local_viewport_divider(150, 0, 160, 240, 0, 0), 0);

    // At 4:3 there is nothing to widen, so the local layout is withdrawn and the display is
    // reported in full again, although the split is still being drawn.
    gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(ws_local_viewport_layout(&x, &half, &width, &margin), 0);
    EXPECT_EQ(ws_disp_w(), 320);
}

TEST_F(Widescreen, SplitStaysActiveEightFramesAndRestartsOnAWidthChange) {
    draw_both_halves();
    // The tick inside draw_both_halves leaves the age at 0, and eight more bring it to 8, the last
    // age that still counts. The ninth ends the split, so a few frames without both areas do not
    // make the view flicker.
    for (int i = 0; i < 8; ++i) gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 8);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);

    draw_both_halves();
    EXPECT_EQ(split_recent_left_age, 0);
    display(3, 512, 3072);  // 640 wide, and a drawing area that is neither half of it
    // 100 to 200 matches neither half of the old width nor of the new one, so the ages cannot be
    // refreshed and must show the restart value 0xFF.
    draw_area(100, 0, 200, 239);
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0xFF);
    EXPECT_EQ(split_recent_right_age, 0xFF);
}

TEST_F(Widescreen, SplitGateFollowsTheGuestWord) {
    const u32 values[] = {2, 5};
    // The split counts only while the guest word at this address equals one of the listed values.
    gpu_ws_set_local_viewport_state_gate(0x800F0000u, values, 2);
    draw_both_halves();
    for (u32 word : {2u, 3u, 5u}) {
        // The word changes with no new frame in between, so the gate has to read guest memory on
        // each query rather than remember an answer.
        psx_write_word(0x800F0000u, word);
        EXPECT_EQ(gpu_last_frame_vertical_split_screen(), word != 3 ? 1 : 0) << word;
    }
}

TEST_F(Widescreen, SqueezeCorrectsTheHalfScreenWidthRead) {
    gpu_ws_set_netplay_local_viewport(1, 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    draw_both_halves();
    // 160 * 4 / 3 is 213.3 and the result is 214, so the fraction is rounded up. Only the exact
    // half-screen width is replaced, and 161 passes through as it is.
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214);
    EXPECT_EQ(psx_ws_local_viewport_width(161), 161);
    gpu_ws_set_netplay_local_viewport(0, 0);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160);
    const u32 sites[] = {0x80080000u};
    gpu_ws_set_local_viewport_width_sites(sites, 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0xA0080000u), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80080004u), 0);
    // Neither reset_layer nor the fixture clears this list, so it is emptied here.
    gpu_ws_set_local_viewport_width_sites(nullptr, 0);
}

}  // namespace widescreen_test
