// The redraw of generated frames over hand-built frame lists: which recorded
// commands play in the full redraw and in objects-only mode, read back from
// the scaled surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gl_backend_fixture.h"

namespace gl_frame_gen_replay_test {

constexpr int kList = 1, kOther = 0, kTop = 256;

// Appends one command record to a list as the recording does.
void push(FgList &l, u32 kind, std::initializer_list<s32> words, s32 prim = -1) {
    const u32 len = u32(words.size() * 4);
    const u32 need = l.used + 8 + len;
    if (need > l.capacity) {
        l.capacity = std::max<u32>(need * 2, 4096);
        l.stream = static_cast<u8 *>(std::realloc(l.stream, l.capacity));
    }
    if (l.offset_count + 1 > l.offset_capacity) {
        l.offset_capacity = std::max<u32>(l.offset_capacity * 2, 64);
        l.offsets = static_cast<u32 *>(std::realloc(l.offsets, l.offset_capacity * 4));
    }
    if (l.offset_count + 1 > l.prim_of_capacity) {
        l.prim_of_capacity = std::max<u32>(l.prim_of_capacity * 2, 64);
        l.prim_of = static_cast<s32 *>(std::realloc(l.prim_of, l.prim_of_capacity * 4));
    }
    const u32 head[2] = {kind | (1u << 16), len};
    std::memcpy(l.stream + l.used, head, 8);
    u32 at = l.used + 8;
    for (s32 w : words) std::memcpy(l.stream + at, &w, 4), at += 4;
    l.prim_of[l.offset_count] = prim;
    l.offsets[l.offset_count++] = l.used;
    l.used = need;
}

// A triangle primitive at display-relative positions with camera-space
// vertices at depth z.
FgPrim prim_at(const float xs[3], const float ys[3], float z) {
    FgPrim p{};
    for (int k = 0; k < 3; ++k) {
        p.sx[k] = xs[k], p.sy[k] = ys[k];
        p.keys[k] = 1;
        p.cam[3 * k] = xs[k] - 160, p.cam[3 * k + 1] = ys[k] - 120, p.cam[3 * k + 2] = z;
        p.h[k] = z;
    }
    return p;
}

class GlFrameGenReplay : public GlBackendTest {
protected:
    void SetUp() override {
        GlBackendTest::SetUp();
        if (IsSkipped()) return;
        up(1);
        s_fg_on = 1;
        // A white 15-bit texture page at x 512.
        const std::vector<u16> white(64 * 64, 0x7FFF);
        GL_BACKEND.vram_transfer_in(512, 0, 64, 64, white.data());
        for (int i : {kOther, kList}) {
            s_fg_list[i].used = s_fg_list[i].offset_count = 0;
            fg_prims_reset(&s_fg_list[i].prims);
            s_fg_l[i] = FgListInfo{1, 0, 0, kTop, 320, 240, 0, 0, 1, 0, 0};
            s_fg_list[i].start = FgListState{};
            FgListState &st = s_fg_list[i].start;
            st.area_x1 = 0, st.area_y1 = kTop, st.area_x2 = 319, st.area_y2 = kTop + 239;
            st.mod_r = st.mod_g = st.mod_b = 128;
            st.mod_raw = 1;
        }
        s_fg_places.clear();
        s_fg_fit = FgCamFit{};
        s_fg_fit.view_count = 1;
        s_fg_fit.views[0].ok = 1;
        s_fg_fit.views[0].q[0] = 1;
        std::free(s_rp_needle);
        s_rp_needle = nullptr;
        s_rp_needle_n = 0;
        s_fg_replay_objects_only = 0;
    }
    void TearDown() override {
        s_fg_on = 0;
        s_fg_replay_objects_only = 0;
        s_fg_places.clear();
        GlBackendTest::TearDown();
    }
    static void clear_surface() {
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        p_glDisable(GL_SCISSOR_TEST);
        p_glClearColor(0, 0, 0, 0);
        p_glClear(GL_COLOR_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    bool lit(int x, int y) {
        u8 rgba[4], stencil;
        hr_at(x, kTop + y, rgba, &stencil);
        return rgba[0] > 64 || rgba[1] > 64 || rgba[2] > 64;
    }
    // A textured triangle of kind 11 over a box at (x, y) of w by h, with
    // its primitive record; cls is each vertex's placement class.
    void textured(int x, int y, int w, int h, u8 cls, bool moving, u32 kind = 11) {
        FgList &l = s_fg_list[kList];
        const float xs[3] = {float(x), float(x + w), float(x)}, ys[3] = {float(y), float(y), float(y + h)};
        FgPrim p = prim_at(xs, ys, 400);
        fg_prims_add(&l.prims, &p);
        const s32 index = s32(l.prims.count - 1);
        const int ay = kTop + y;
        if (kind == 9)
            push(l, 9, {x, ay, x + w, ay, x, ay + h, 0x7FFF}, index);
        else
            push(l, 11, {x, ay, 0, 0, x + w, ay, 31, 0, x, ay + h, 0, 31, 0, 0, 0x108}, index);
        for (int k = 0; k < 3; ++k) {
            FgVertPlace place{};
            place.cls = cls;
            place.view = 0;
            place.ax = p.cam[3 * k] + (moving ? 40.0f : 0.0f);
            place.ay = p.cam[3 * k + 1];
            place.az = p.cam[3 * k + 2];
            s_fg_places.push_back(place);
        }
    }
};

TEST_F(GlFrameGenReplay, ObjectsOnlyArmsTheViewThenDrawsOnlySmallTexturedMovingObjects) {
    textured(10, 10, 20, 20, FG_PLACE_CAMERA, false);         // arms view 0
    textured(60, 10, 20, 20, FG_PLACE_OBJECT, true);          // a moving object: drawn
    textured(110, 10, 20, 20, FG_PLACE_OBJECT, true, 9);      // untextured: never an object
    textured(160, 10, 100, 30, FG_PLACE_OBJECT, true);        // wider than 96
    textured(10, 100, 20, 20, FG_PLACE_OBJECT, false);        // not moving
    const struct {
        int x, y;
        bool objects_only, full;
    } probes[] = {{14, 14, false, true}, {64, 14, true, true}, {114, 14, false, true},
                  {170, 14, false, true}, {14, 104, false, true}};
    for (int objects_only = 0; objects_only < 2; ++objects_only) {
        clear_surface();
        s_fg_replay_objects_only = objects_only;
        fg_replay(kOther, kList, 1.0, 0);
        for (const auto &p : probes)
            EXPECT_EQ(lit(p.x, p.y), objects_only ? p.objects_only : p.full)
                << "objects only " << objects_only << " at " << p.x << "," << p.y;
    }
}

TEST_F(GlFrameGenReplay, AFillBeforeTheFirstDrawnPrimitiveIsSkipped) {
    FgList &l = s_fg_list[kList];
    push(l, 7, {200, kTop + 100, 40, 40, 0x7FFF});
    textured(10, 10, 20, 20, FG_PLACE_CAMERA, false);
    push(l, 7, {260, kTop + 100, 40, 40, 0x7FFF});
    s_fg_places.clear();  // recorded positions
    clear_surface();
    fg_replay(kOther, kList, 1.0, 0);
    EXPECT_FALSE(lit(210, 110)) << "before any primitive";
    EXPECT_TRUE(lit(14, 14));
    EXPECT_TRUE(lit(270, 110)) << "after the triangle";
}

TEST_F(GlFrameGenReplay, AtPhaseOneARecordedTriangleLandsOnItsOwnPixels) {
    textured(40, 40, 33, 17, FG_PLACE_CAMERA, false);
    s_fg_places.clear();  // mode 0: the recorded positions
    clear_surface();
    // The precise path would leave its coordinates behind.
    for (int k = 0; k < 3; ++k) s_pc_x[k] = s_pc_y[k] = -999;
    fg_replay(kOther, kList, 1.0, 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s_pc_x[k], -999) << "whole numbers skip the precise path";
    std::vector<u8> replayed(320 * 240 * 4), direct(320 * 240 * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glReadPixels(0, kTop, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, replayed.data());
    clear_surface();
    GL_BACKEND.set_draw_area(0, kTop, 319, kTop + 239);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    GL_BACKEND.draw_textured_triangle(40, kTop + 40, 0, 0, 73, kTop + 40, 31, 0, 40, kTop + 57, 0, 31, 0, 0, 0x108);
    gl_break_textured(1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glReadPixels(0, kTop, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, direct.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    int lit_pixels = 0;
    for (size_t i = 0; i < direct.size(); i += 4) lit_pixels += direct[i] > 64;
    EXPECT_GT(lit_pixels, 200);
    EXPECT_EQ(replayed, direct);
}

TEST_F(GlFrameGenReplay, PositionsBetweenPixelsTakeThePrecisePathRoundedToSixteenBits) {
    textured(40, 40, 33, 17, FG_PLACE_CAMERA, false);
    FgPrim &p = s_fg_list[kList].prims.items[0];
    p.sx[0] = 40.25f, p.sy[2] = 57.5f;
    s_fg_places.clear();
    clear_surface();
    for (int k = 0; k < 3; ++k) s_pc_x[k] = s_pc_y[k] = -999;
    fg_replay(kOther, kList, 1.0, 0);
    const float want_x[3] = {40.25f, 73, 40}, want_y[3] = {kTop + 40, kTop + 40, kTop + 57.5f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(s_pc_x[k], want_x[k]) << k;
        EXPECT_FLOAT_EQ(s_pc_y[k], want_y[k]) << k;
    }
    EXPECT_EQ(s_pc_valid, 0) << "cleared after the draw";
    EXPECT_TRUE(lit(50, 45));
}

TEST_F(GlFrameGenReplay, CommandsOutsideTheDisplayAreSkippedInTheFullRedraw) {
    FgList &l = s_fg_list[kList];
    textured(10, 10, 20, 20, FG_PLACE_CAMERA, false);
    push(l, 20, {0, 0, 319, 239});  // the other buffer's area
    push(l, 13, {100, 100, 30, 30, 0x7FFF});
    push(l, 20, {0, kTop, 319, kTop + 239});
    push(l, 13, {100, kTop + 100, 30, 30, 0x7FFF});
    s_fg_places.clear();
    clear_surface();
    fg_replay(kOther, kList, 1.0, 0);
    u8 rgba[4], stencil;
    hr_at(110, 110, rgba, &stencil);
    EXPECT_EQ(rgba[0], 0) << "drawn while the area lay outside the display";
    EXPECT_TRUE(lit(110, 110));
}

// Reprojection of list a (buffer at y 256, green) against list b (y 0,
// red): two world triangles cover a's display, a small HUD piece moved 10
// pixels between the frames is a's only flat triangle.
class GlFrameGenReproject : public GlFrameGenReplay {
protected:
    void SetUp() override {
        GlFrameGenReplay::SetUp();
        if (IsSkipped()) return;
        unsetenv("PSX_RP_NOPREV");
        gl_renderer_set_frame_generation_method(1);
        rp_free();
        ASSERT_EQ(rp_resources(), 1);
        // A change of method drops the lists; these are whole again.
        s_fg_l[kOther].valid = s_fg_l[kList].valid = 1;
        s_fg_l[kOther].y = 0;
        FgList &a = s_fg_list[kList];
        const float tri[2][2][3] = {{{0, 320, 0}, {0, 0, 240}}, {{320, 320, 0}, {0, 240, 240}}};
        for (const auto &t : tri) {
            FgPrim p = prim_at(t[0], t[1], 400);
            p.view_key = 9;
            fg_prims_add(&a.prims, &p);
            push(a, 9, {s32(t[0][0]), kTop + s32(t[1][0]), s32(t[0][1]), kTop + s32(t[1][1]), s32(t[0][2]),
                        kTop + s32(t[1][2]), 0x7FFF},
                 s32(a.prims.count - 1));
            for (int k = 0; k < 3; ++k) s_fg_places.push_back(FgVertPlace{FG_PLACE_CAMERA, 0, 1, 0, 0, 0});
        }
        hud(a, 100, s32(a.prims.count));
        for (int k = 0; k < 3; ++k) s_fg_places.push_back(FgVertPlace{});
        hud(s_fg_list[kOther], 90, 0);
        s_fg_fit.views[0].view_key = 9;
        s_fg_fit.views[0].area[2] = 320, s_fg_fit.views[0].area[3] = 240;
        paint(0, 255, 0, 0);
        paint(kTop, 0, 255, 0);
    }
    void TearDown() override {
        unsetenv("PSX_RP_NOPREV");
        if (s_ctx) rp_free();
        GlFrameGenReplay::TearDown();
    }
    // A 20 x 20 unkeyed piece at (x, 50) of the list's display.
    static void hud(FgList &l, int x, s32 index) {
        const float xs[3] = {float(x), float(x + 20), float(x)}, ys[3] = {50, 50, 70};
        FgPrim p = prim_at(xs, ys, 400);
        p.keys[0] = p.keys[1] = p.keys[2] = 0;
        p.hash = 77, p.view_key = 5;
        fg_prims_add(&l.prims, &p);
        const int top = &l == &s_fg_list[kList] ? kTop : 0;
        push(l, 9, {x, top + 50, x + 20, top + 50, x, top + 70, 0x7FFF}, index);
    }
    static void paint(int y, u8 r, u8 g, u8 b) { paint_box(0, y, 320, 240, r, g, b); }
    static void paint_box(int x, int y, int w, int h, u8 r, u8 g, u8 b) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        p_glEnable(GL_SCISSOR_TEST);
        p_glScissor(x, y, w, h);
        p_glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1);
        p_glClear(GL_COLOR_BUFFER_BIT);
        p_glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // The colour reprojection leaves at (x, y) of a's display: 'r', 'g' or '?'.
    char at(int x, int y) {
        u8 rgba[4], stencil;
        hr_at(x, kTop + y, rgba, &stencil);
        if (rgba[0] > 200 && rgba[1] < 50) return 'r';
        if (rgba[1] > 200 && rgba[0] < 50) return 'g';
        return '?';
    }
    int reproject(double t) {
        paint(kTop, 0, 0, 0);
        return fg_reproject(kList, kOther, t, s_hr_fbo, 0, kTop, 320, 240, 0, 1);
    }
};

TEST_F(GlFrameGenReproject, TheTagBufferHoldsInverseDepthTagAndView) {
    // A second, small view: its camera-class triangle is copied unmoved.
    FgList &a = s_fg_list[kList];
    const float xs[3] = {200, 210, 200}, ys[3] = {150, 150, 160};
    FgPrim p = prim_at(xs, ys, 400);
    p.view_key = 11;
    fg_prims_add(&a.prims, &p);
    push(a, 9, {200, kTop + 150, 210, kTop + 150, 200, kTop + 160, 0x7FFF}, s32(a.prims.count - 1));
    for (int k = 0; k < 3; ++k) s_fg_places.push_back(FgVertPlace{FG_PLACE_CAMERA, 1, 1, 0, 0, 0});
    s_fg_fit.view_count = 2;
    s_fg_fit.views[1] = s_fg_fit.views[0];
    s_fg_fit.views[1].view_key = 11;
    s_fg_fit.views[1].area[0] = 200, s_fg_fit.views[1].area[1] = 150;
    s_fg_fit.views[1].area[2] = 210, s_fg_fit.views[1].area[3] = 160;
    fg_capture_live(kList);
    ASSERT_EQ(reproject(0.5), 1);
    const struct {
        int x, y;
        float iz, tag;
        float view;
    } texels[] = {{2 * 40, 2 * 200, 1 / 400.0f, 1, 0}, {2 * 112, 2 * 52, 0, 3, 0}, {2 * 202, 2 * 152, 0, 0, 0}};
    for (const auto &c : texels) {
        float texel[4] = {};
        ASSERT_EQ(rp_tag_texel(0, c.x, c.y, texel), 1);
        EXPECT_FLOAT_EQ(texel[0], c.iz) << c.x;
        EXPECT_FLOAT_EQ(texel[1], c.tag) << c.x;
        EXPECT_FLOAT_EQ(texel[2], c.view) << c.x;
        EXPECT_FLOAT_EQ(texel[3], 1) << c.x;
    }
    // Two world triangles, the HUD piece and the small view's triangle, then
    // the small view's triangle again and b's HUD piece as flat overlays.
    EXPECT_EQ(s_rp_zn, 4u * 3u + 2u * 3u);
}

TEST_F(GlFrameGenReproject, TheMovedHudTakesTheOtherFramesPixelWhenThereIsOne) {
    const struct {
        bool b_captured, noprev;
        double t;
        char world, hud;
        bool older;
    } cases[] = {
        {false, false, 0.5, 'g', 'g', false},   // no b: the source pixel
        {true, false, 0.6, 'g', 'r', true},     // b's image
        {true, true, 0.6, 'g', 'g', true},      // switched off
        {true, false, 0.9995, 'g', 'r', false},  // b's image only, never its warp
        {true, false, 0.0005, 'r', 'r', true},  // no warp: b's image resolved with b's tags
    };
    for (const auto &c : cases) {
        if (c.noprev) setenv("PSX_RP_NOPREV", "1", 1);
        rp_free();
        ASSERT_EQ(rp_resources(), 1);
        // Each case draws over a's buffer: the real images are painted again.
        paint(0, 255, 0, 0);
        paint(kTop, 0, 255, 0);
        if (c.b_captured) fg_capture_live(kOther);
        fg_capture_live(kList);
        const u64 older = s_rp_older_frames;
        ASSERT_EQ(reproject(c.t), 1) << c.t;
        EXPECT_EQ(at(40, 200), c.world) << c.b_captured << c.noprev << " t " << c.t;
        EXPECT_EQ(at(112, 52), c.hud) << c.b_captured << c.noprev << " t " << c.t;
        EXPECT_EQ(s_rp_older_frames - older, c.older ? 1u : 0u) << c.t;
        unsetenv("PSX_RP_NOPREV");
    }
}

// The world moves towards the camera between the frames: a mild approach
// warps every cell, one that doubles the picture stretches every cell beyond
// one and a half grid units, and the unwarped picture shows instead.
TEST_F(GlFrameGenReproject, ACellStretchedBeyondOneAndAHalfGridUnitsShowsTheBaseline) {
    const struct {
        double tz;  // camera-space z of the motion; half of it at phase 0.5
        char at205, at215;
    } cases[] = {
        {0, 'r', 'g'},    // no motion: the stripe stays at 200 to 210
        {160, 'g', 'r'},  // 1.25 times larger about column 160: 210 to 222
        {400, 'r', 'g'},  // 2 times: stretched, the baseline
    };
    for (const auto &c : cases) {
        s_fg_fit.views[0].t[0] = s_fg_fit.views[0].t[1] = 0;
        s_fg_fit.views[0].t[2] = c.tz;
        rp_free();
        ASSERT_EQ(rp_resources(), 1);
        paint(kTop, 0, 255, 0);
        paint_box(200, kTop, 10, 240, 255, 0, 0);
        fg_capture_live(kList);
        const u64 frames = s_rp_frames;
        ASSERT_EQ(reproject(0.5), 1) << c.tz;
        EXPECT_EQ(s_rp_frames, frames + 1);
        EXPECT_EQ(at(205, 120), c.at205) << "motion z " << c.tz;
        EXPECT_EQ(at(215, 120), c.at215) << "motion z " << c.tz;
    }
}

// A new context, as the next session makes, must not meet any name of the
// old one: the renderer's shutdown frees what frame generation holds.
TEST_F(GlFrameGenReproject, AfterAShutdownTheNextContextReprojectsAgain) {
    fg_capture_live(kList);
    ASSERT_EQ(reproject(0.5), 1);
    ASSERT_EQ(at(40, 200), 'g');
    ASSERT_EQ(fg_surfaces_ensure(0), 1);
    up(1);
    EXPECT_EQ(s_rp_wprog, 0u);
    EXPECT_EQ(s_rp_zprog, 0u);
    EXPECT_EQ(s_rp_ls_li[0], -1);
    EXPECT_EQ(s_rp_ls_li[1], -1);
    EXPECT_EQ(s_fg_gen_fbo, 0u);
    EXPECT_EQ(s_fg_l[kList].valid, 0) << "the old context's lists";
    ASSERT_EQ(rp_resources(), 1);
    s_fg_l[kOther].valid = s_fg_l[kList].valid = 1;
    paint(0, 255, 0, 0);
    paint(kTop, 0, 255, 0);
    fg_capture_live(kList);
    ASSERT_EQ(reproject(0.5), 1);
    EXPECT_EQ(at(40, 200), 'g');
    EXPECT_EQ(at(112, 52), 'g');
    ASSERT_EQ(fg_surfaces_ensure(0), 1);
}

}  // namespace gl_frame_gen_replay_test
