// The renderer's side of VR output on a real context, with the OpenXR session
// brought up through the real loader against the scripted runtime: the mod
// functions' gates, the eye and native-picture copies read back from the
// swapchain images, world-locked surfaces and the desktop mirror.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "gl_backend_fixture.h"
#include "gl_held_pixel.h"
#include "gl_xr_test_services.h"
#include "gpu.h"
#include "psx_cycles.h"
#include "psx_openxr.h"
#include "render_pass.h"
#include "xr_testdouble.h"

namespace gl_openxr_test {

// Drives VR output through the mod functions and checks the swapchain images, the window and the
// statistics against values worked out here. start_session brings a session up to the point where
// the next begin can open a frame, publish draws and publishes a stereo pair, and
// psx_mod_openxr_begin and psx_mod_openxr_end bracket a frame, with end's argument choosing
// whether it is submitted. The xrtd_ functions script the runtime's side: views, formats and
// session states go in, released textures and the last frame come out. This state outlives a test,
// so SetUp resets it.
constexpr int kEyeW = 128, kEyeH = 64;  // the pass at scale 1
constexpr int64_t kSrgb = 0x8C43, kRgba = 0x8058;

// An eye's picture: a band of `top` colour over the first 16 rows, `fill`
// below it (GP0 colours, 0xBBGGRR).
struct Scene {
    u32 top, fill;
};

// Acts as the guest's draw routine inside a render transaction: user points to the Scene to draw,
// and publish passes a different one for each eye, so the last argument is ignored.
int draw_scene(CPUState *, void *user, int) {
    const Scene &scene = *static_cast<const Scene *>(user);
    // Opens the drawing area to all of VRAM, corners (0,0) and (1023,511), and sets the drawing
    // offset to zero, so that the rectangles' positions count from the origin.
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);
    gpu_write_gp0(0xE5000000u);
    // Opcode 0x60 draws an opaque single-colour rectangle from three words: colour, position, and
    // height << 16 | width, here 0x00400080 for 128 x 64.
    gpu_write_gp0(0x60000000u | scene.fill);
    gpu_write_gp0(0);
    gpu_write_gp0(u32(kEyeH) << 16 | u32(kEyeW));
    gpu_write_gp0(0x60000000u | scene.top);
    gpu_write_gp0(0);
    gpu_write_gp0(16u << 16 | u32(kEyeW));
    return 1;
}

// Returns the four bytes of a pixel, with y counted in memory order, which in a GL image runs from
// the bottom: x=4, y=62 at width 128 is byte (62 x 128 + 4) x 4 = 31760. The caller keeps x and y
// in range, and the pointer lasts as long as the vector.
const u8 *at(const std::vector<u8> &rgba, int w, int x, int y) { return &rgba[(std::size_t(y) * w + x) * 4]; }

// The sRGB transfer curve decoded, as the IEC 61966-2-1 standard gives it.
double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

class GlOpenXr : public GlBackendTest {
protected:
    GlOpenXr() {
        window_w = 256;
        window_h = 192;
    }
    // The OpenXR loader takes the runtime from this variable, so it is set before the first test
    // creates an instance.
    static void SetUpTestSuite() { setenv("XR_RUNTIME_JSON", VX_XR_TESTDOUBLE_MANIFEST, 1); }
    void SetUp() override {
        GlBackendTest::SetUp();
        // The base SetUp may leave without a window, and its return doesn't end this function, so
        // the GL calls below need this check.
        if (!window) return;
        up_behind_facade(1);
        psx_openxr_fill_gl_services(&services);
        gl_set_services(&services);
        render_pass_set_renderer(gl_renderer_render_passes());
        render_pass_set_host_sources(nullptr);
        psx_cpu_reset(&cpu);
        gl_renderer_stereo_reset();
        gl_renderer_set_post_gamma(1.0f);
        xrtd_reset();
        xrtd_set_recommended_size(kEyeW, kEyeH);
    }
    void TearDown() override {
        if (window) {
            gl_renderer_set_post_gamma(1.0f);
            gl_renderer_stereo_reset();
            render_pass_set_renderer(nullptr);
            // The services are withdrawn after the shutdown, which has to end the session too; the
            // handle count below proves that it did.
            if (s_ctx) gl_renderer_shutdown();
            EXPECT_EQ(xrtd_live_handles(), 0u) << "the renderer's shutdown ends the session";
            EXPECT_EQ(s_native_surface_enabled, 0);
            gl_set_services(nullptr);
        }
        GlBackendTest::TearDown();
    }
    // Enabled, brought up and READY: the next begin locates.
    void start_session(std::vector<int64_t> formats = {kSrgb}) {
        xrtd_set_formats(formats.data(), u32(formats.size()));
        ASSERT_EQ(psx_mod_openxr_enable(1), 1);
        // The first begin returns 0: it brings the session up but has no READY state yet. The
        // state pushed below is for the next begin to pick up, which can then return 1.
        ASSERT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 0);
        ASSERT_STREQ(gl_xr_test_stats().stage, "waiting_session");
        xrtd_push_state(XR_SESSION_STATE_READY);
    }
    // A pair of both eyes through render transactions, published as `id`.
    void publish(u64 id, Scene left = {0x0000FF, 0x808080}, Scene right = {0xFF0000, 0x404040}) {
        gl_renderer_stereo_stage_reset();
        const VAVEreRenderPass request{16, 0, 0, 0, u16(kEyeW), u16(kEyeH)};
        ASSERT_EQ(render_transaction(&cpu, &request, draw_scene, &left, 0), 1);
        ASSERT_EQ(render_transaction(&cpu, &request, draw_scene, &right, 1), 1);
        const s32 offsets[6] = {};
        ASSERT_EQ(gl_renderer_stereo_publish(id, psx_get_cycle_count(), offsets), 1);
    }
    const GlStereoPair &shown() const { return s_stereo_pair[s_stereo_current]; }
    GlServices services{};
    CPUState cpu{};
};

TEST_F(GlOpenXr, ModBeginEndAndNativeSurfaceGates) {
    start_session();
    publish(5);
    struct Size {
        int w, h, accepted;
    };
    for (const Size &s : {Size{1025, 512, 0}, Size{1024, 513, 0}, Size{0, 240, 0}, Size{1024, 512, 1}}) {
        EXPECT_EQ(psx_mod_openxr_begin(s.w, s.h, 1000), s.accepted) << s.w << "x" << s.h;
        if (s.accepted) {
            // An accepted begin leaves a frame open and needs its end; with 0 nothing is
            // submitted, and the frame counts as empty in the total checked below.
            EXPECT_EQ(psx_mod_openxr_end(0), 0);
        }
    }

    // The pair current at begin is a repeated image; one published during the
    // frame is marked with its id and cycle.
    ASSERT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 1);
    EXPECT_EQ(psx_mod_openxr_enable(0), 0) << "refused while a frame is open";
    EXPECT_EQ(psx_mod_openxr_native_surface(2, 1, 1000), 0) << "refused while a frame is open";
    ASSERT_EQ(psx_mod_openxr_end(1), 1);
    PsxOpenXrStats s = gl_xr_test_stats();
    EXPECT_EQ(s.submitted_source, 0u);
    EXPECT_EQ(s.submitted_layer, 1u);
    ASSERT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 1);
    publish(9);
    ASSERT_EQ(psx_mod_openxr_end(1), 1);
    s = gl_xr_test_stats();
    EXPECT_EQ(s.submitted_source, 1u);
    EXPECT_EQ(s.submitted_pair_id, 9u);
    EXPECT_EQ(s.submitted_guest_cycle, shown().guest_cycle);
    ASSERT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 1);
    ASSERT_EQ(psx_mod_openxr_end(0), 0);
    EXPECT_EQ(gl_xr_test_stats().empty, 1u + 1u) << "the 1024 x 512 frame and this one";

    // While a render pass runs the mod functions that change the frame refuse.
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 48, 0), 1);
    EXPECT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 0);
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    EXPECT_EQ(psx_mod_openxr_native_surface(2, 1, 1000), 0);
    PsxOpenXrInput in{};
    in.size = sizeof in;
    EXPECT_EQ(psx_mod_openxr_input(&in), 0);
    ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
    EXPECT_EQ(psx_mod_openxr_input(&in), 1);

    struct Native {
        double distance, width_m, units;
        int accepted, enabled;
    } natives[] = {
        {0.2, 1, 1000, 0, 0},   {2, 11, 1000, 0, 0},       {2, 1, 0.5, 0, 0},   {2, std::nan(""), 1000, 0, 0},
        {20.5, 1, 1000, 0, 0},  {2, 10, 65536, 1, 1},      {0, 99, -5, 1, 0},   {0.25, 1, 1, 1, 1},
    };
    // The rows mark the ranges: distance 0.25 passes but 0.2 and 20.5 don't, width 10 passes but
    // 11 doesn't, units pass at 1 and 65536 but not at 0.5, and NaN fails. Distance 0 turns the
    // mode off whatever the other values are, even a width of 99 and units of -5.
    for (const Native &n : natives) {
        EXPECT_EQ(psx_mod_openxr_native_surface(n.distance, n.width_m, n.units), n.accepted)
            << n.distance << " " << n.width_m << " " << n.units;
        if (n.accepted) {
            EXPECT_EQ(s_native_surface_enabled, n.enabled) << n.distance;
        }
    }
    EXPECT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 0) << "refused in native-surface mode";
    EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);
    EXPECT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 1);
    EXPECT_EQ(psx_mod_openxr_end(1), 1);

    // Without a published pair nothing is submitted.
    gl_renderer_stereo_reset();
    ASSERT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 1);
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
}

// The swapchain image of each eye after one submitted frame.
TEST_F(GlOpenXr, EyeCopiesFlipTheEyeImageAndConvertWhereNeeded) {
    struct Case {
        const char *what;
        int64_t format;
        float gamma;
    } cases[] = {
        {"sRGB swapchain, gamma 1: the blit", kSrgb, 1.0f},
        {"sRGB swapchain, gamma 2.2: the program", kSrgb, 2.2f},
        {"RGBA8 swapchain: sRGB decoded", kRgba, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        xrtd_reset();
        xrtd_set_recommended_size(kEyeW, kEyeH);
        gl_renderer_set_post_gamma(1.0f);
        start_session({c.format});
        ASSERT_EQ(gl_xr_test_stats().swapchain_format, c.format);
        publish(1);
        // Gamma is set after the pair was drawn and published, so that it acts on the copy to the
        // swapchain while the source read below keeps its plain values.
        gl_renderer_set_post_gamma(c.gamma);
        ASSERT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 1);
        ASSERT_EQ(psx_mod_openxr_end(1), 1);
        for (int eye = 0; eye < 2; ++eye) {
            const std::vector<u8> image = gl_texture_pixels(xrtd_released_texture(eye), kEyeW, kEyeH);
            const std::vector<u8> source = gl_texture_pixels(shown().tex[eye], kEyeW, kEyeH);
            int worst = 0;
            for (int y = 0; y < kEyeH; ++y) {
                for (int x = 0; x < kEyeW; ++x) {
                    const u8 *got = at(image, kEyeW, x, y);
                    const u8 *src = at(source, kEyeW, x, kEyeH - 1 - y);  // picture top row last
                    for (int k = 0; k < 3; ++k) {
                        double want = src[k] / 255.0;
                        // A source value of 128 is 0.502; gamma 2.2 gives 0.502^(1/2.2) = 0.731,
                        // or 186.
                        if (c.gamma != 1.0f) want = std::pow(want, 1.0 / c.gamma);
                        // The RGBA8 image has to hold linear values, so 128 becomes 0.216, or 55.
                        if (c.format == kRgba) want = srgb_to_linear(want);
                        worst = std::max(worst, std::abs(int(got[k]) - int(std::lround(want * 255.0))));
                    }
                }
            }
            if (c.format == kSrgb && c.gamma == 1.0f)
                EXPECT_EQ(worst, 0) << "eye " << eye << ": bit for bit";
            else
                EXPECT_LE(worst, 1) << "eye " << eye;
            // The band at the picture's top lands in the image's top rows.
            EXPECT_GT(at(image, kEyeW, 4, kEyeH - 2)[eye == 0 ? 0 : 2], 200) << eye;
            EXPECT_LT(at(image, kEyeW, 4, kEyeH - 2)[1], 40) << eye;
            // Row 2 lies in the fill. The right eye's green 0x40 decodes to about 13 in the RGBA8
            // case, which is why the bound is as low as 8.
            EXPECT_GT(at(image, kEyeW, 4, 2)[1], 8) << eye;
        }
        gl_renderer_set_post_gamma(1.0f);
        psx_openxr_shutdown();
    }
}

// Where the test expects a surface point of the panel in eye `eye`'s
// swapchain image: the column and row from the field-of-view tangents.
struct Spot {
    double x, y;
};
// Divides the point's offset from the eye by its depth to get tangents and scales them over the
// image, with y up. The eye's rotation is left out, so this holds for unrotated views alone, and
// the point must lie ahead (vz < 0). For the left eye the panel's lower left corner (-0.15, -0.2,
// -1) has tangent -0.118, and (-0.118 + 1.030) / 2.059 x 128 = 56.7; its row is 24.4.
Spot project(const XrtdView &view, double wx, double wy, double wz) {
    const double vx = wx - view.position[0], vy = wy - view.position[1], vz = wz - view.position[2];
    const double tl = std::tan(view.fov[0]), tr = std::tan(view.fov[1]);
    const double tu = std::tan(view.fov[2]), td = std::tan(view.fov[3]);
    return {(vx / -vz - tl) / (tr - tl) * kEyeW, (vy / -vz - td) / (tu - td) * kEyeH};
}

TEST_F(GlOpenXr, SurfacesLandWhereTheFieldOfViewPutsThem) {
    const XrtdView left = {{0, 0, 0, 1}, {-0.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}};
    const XrtdView right = {{0, 0, 0, 1}, {0.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}};
    xrtd_set_view(0, &left);
    xrtd_set_view(1, &right);
    start_session();
    publish(1, {0x000000, 0x000000}, {0x000000, 0x000000});
    // A 64 x 64 panel 1 m ahead, 0.4 m square: its lower half green, upper half white.
    std::vector<u8> pixels(64 * 64 * 4);
    for (int row = 0; row < 64; ++row)
        for (int x = 0; x < 64; ++x) {
            u8 *p = &pixels[(std::size_t(row) * 64 + x) * 4];
            p[0] = p[2] = row < 32 ? 0 : 255;
            p[1] = p[3] = 255;
        }
    PsxOpenXrSurface panel{};
    panel.size = sizeof panel;
    panel.width = panel.height = 64;
    panel.position[0] = 0.05f;
    panel.position[2] = -1;
    panel.orientation[3] = 1;
    panel.width_m = panel.height_m = 0.4f;
    panel.pixels = pixels.data();
    ASSERT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 1);
    ASSERT_EQ(psx_mod_openxr_surface(&panel), 1);
    // A billboard at the eyes' midpoint is closer than 2 cm: skipped.
    PsxOpenXrSurface midpoint = panel;
    midpoint.slot = 1;
    midpoint.flags = 1;
    midpoint.position[0] = midpoint.position[2] = 0;
    ASSERT_EQ(psx_mod_openxr_surface(&midpoint), 1);
    ASSERT_EQ(psx_mod_openxr_end(1), 1);
    // The skipped billboard counts too: the number covers accepted surfaces, drawn or not.
    EXPECT_EQ(gl_xr_test_stats().submitted_surfaces, 2u);
    const XrtdView views[2] = {left, right};
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye);
        const std::vector<u8> image = gl_texture_pixels(xrtd_released_texture(eye), kEyeW, kEyeH);
        const Spot lo = project(views[eye], 0.05 - 0.2, -0.2, -1), hi = project(views[eye], 0.05 + 0.2, 0.2, -1);
        const auto rgb = [&](double x, double y) {
            const u8 *p = at(image, kEyeW, int(x), int(y));
            return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
        };
        const double mx = (lo.x + hi.x) / 2;
        EXPECT_EQ(rgb(mx, lo.y + 2), 0x00FF00u) << "the panel's lower edge, its first pixel rows";
        // Samples keep 1.5 pixels or more from the computed edges, so rounding at an edge can't
        // decide the result. In the left eye the panel covers columns 56.7 to 81.5 and rows 24.4
        // to 39.6.
        EXPECT_EQ(rgb(mx, hi.y - 2), 0xFFFFFFu);
        EXPECT_EQ(rgb(lo.x + 1.5, (lo.y + hi.y) / 2 - 3), 0x00FF00u);
        EXPECT_EQ(rgb(hi.x - 1.5, (lo.y + hi.y) / 2 + 3), 0xFFFFFFu);
        EXPECT_EQ(rgb(lo.x - 1.5, (lo.y + hi.y) / 2), 0u) << "left of the panel";
        EXPECT_EQ(rgb(hi.x + 1.5, (lo.y + hi.y) / 2), 0u) << "right of the panel";
        EXPECT_EQ(rgb(mx, lo.y - 1.5), 0u) << "below the panel";
        EXPECT_EQ(rgb(mx, hi.y + 1.5), 0u) << "above the panel";
    }

    // The right eye turned round: the panel is behind it and drawn only in the left eye.
    const XrtdView back = {{0, 1, 0, 0}, {0.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}};
    // The quaternion (0, 1, 0, 0) is a half turn about the vertical axis, so this eye looks along
    // +z.
    xrtd_set_view(1, &back);
    publish(2, {0x000000, 0x000000}, {0x000000, 0x000000});
    ASSERT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 1);
    ASSERT_EQ(psx_mod_openxr_surface(&panel), 1);
    ASSERT_EQ(psx_mod_openxr_end(1), 1);
    int lit[2] = {};
    for (int eye = 0; eye < 2; ++eye) {
        const std::vector<u8> image = gl_texture_pixels(xrtd_released_texture(eye), kEyeW, kEyeH);
        // Both panel colours have full green and the background has none, so a non-zero green byte
        // marks a panel pixel; about 25 x 15 of them are expected in the left eye.
        for (std::size_t i = 0; i < image.size(); i += 4) lit[eye] += image[i + 1] != 0;
    }
    EXPECT_GT(lit[0], 100);
    EXPECT_EQ(lit[1], 0);
}

TEST_F(GlOpenXr, NativeSurfaceFramesCarryThePresentedPicture) {
    start_session();
    ASSERT_EQ(psx_mod_openxr_native_surface(1.5, 2, 1000), 1);
    // A picture of two halves, red and green, shown at the whole 256 x 192 window.
    GL_BACKEND.fill_rect(0, 0, 160, 240, 0x001F);
    GL_BACKEND.fill_rect(160, 0, 160, 240, 0x03E0);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    PsxOpenXrStats s = gl_xr_test_stats();
    ASSERT_EQ(s.native_submitted, 1u) << s.stage;
    EXPECT_EQ(s.submitted_layer, 2u);
    EXPECT_EQ(s.submitted_source, 2u);
    EXPECT_DOUBLE_EQ(s.quad_distance_m, 1.5);
    EXPECT_DOUBLE_EQ(s.quad_width_m, 2.0);
    EXPECT_DOUBLE_EQ(s.quad_height_m, 1.5) << "the picture's 4:3 aspect";
    const XrtdEndFrame end = xrtd_last_end_frame();
    EXPECT_EQ(end.layer_type, XR_TYPE_COMPOSITION_LAYER_QUAD);
    EXPECT_EQ(end.space_is_view, 1);
    EXPECT_FLOAT_EQ(end.quad_position[2], -1.5f);
    const std::vector<u8> image = gl_texture_pixels(xrtd_released_texture(0), kEyeW, kEyeH);
    const u8 *left = at(image, kEyeW, kEyeW / 4, kEyeH / 2), *right = at(image, kEyeW, kEyeW * 3 / 4, kEyeH / 2);
    EXPECT_EQ(left[0], 0xF8);
    EXPECT_EQ(left[1], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[1], 0xF8);
    EXPECT_EQ(xrtd_acquires(1), 0u) << "a quad takes the left swapchain only";

    // A blended image is no game picture: nothing is pending at its swap.
    pres_record(4, 0, 0, 320, 240, 0, 0, 256, 192);
    EXPECT_EQ(s_native_surface_pending, 0);
    // Width 300 runs past the 256-pixel window. The record still marks a pending frame; the swap
    // below drops it and clears the mark without submitting.
    pres_record(0, 0, 0, 320, 240, 0, 0, 300, 192);
    EXPECT_EQ(s_native_surface_pending, 1);
    gl_swap_with_osd();
    EXPECT_EQ(gl_xr_test_stats().native_submitted, 1u) << "a rectangle outside the window runs no frame";
    EXPECT_EQ(s_native_surface_pending, 0);
}

// A value that begins with 0 turns the mirror off; the others must match in full and in lower
// case, so "22", "R" and "rightmost" fall back to mode 1.
TEST(GlXrMirror, ModesFromTheVariable) {
    struct Row {
        const char *value;
        int mode;
    } rows[] = {{nullptr, 1}, {"", 1},     {"0x", 0},    {"0", 0}, {"R", 1}, {"left", 1}, {"sbs", 2},
                {"both", 2},  {"2", 2},    {"22", 1},    {"3", 3}, {"r", 3}, {"right", 3}, {"rightmost", 1}};
    for (const Row &r : rows) EXPECT_EQ(gl_xr_mirror_mode(r.value), r.mode) << (r.value ? r.value : "unset");
}

TEST_F(GlOpenXr, TheDesktopMirrorsTheHeadsetWhileTheSessionRuns) {
    ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    start_session();
    ASSERT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 1);
    // This first frame gets the session running; it ends before the pair exists and submits
    // nothing.
    ASSERT_EQ(psx_mod_openxr_end(0), 0);
    // Left eye red, right eye blue.
    publish(1, {0x0000FF, 0x0000FF}, {0xFF0000, 0xFF0000});
    // Colours have 5 bits a channel, 31 << 3 = 0xF8, and gl_held_rgb puts red in the top byte,
    // where Scene has it in the low one.
    const u32 red = 0xF80000, blue = 0x0000F8;
    struct Case {
        const char *value;
        bool running;
        u32 left, right;  // window colours at a quarter and three quarters of the width
    } cases[] = {
        {"sbs", true, red, blue},
        {nullptr, true, red, red},
        {"right", true, blue, blue},
        {"0", true, red, blue},
        {nullptr, false, red, blue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("PSX_VR_DESKTOP_MIRROR", c.value, 1);
        else
            unsetenv("PSX_VR_DESKTOP_MIRROR");
        gl_xr_mirror_reread();
        if (!c.running) {
            // This must stay the last case, since nothing restarts the session; the next begin
            // takes the state in and refuses.
            xrtd_push_state(XR_SESSION_STATE_STOPPING);
            EXPECT_EQ(psx_mod_openxr_begin(kEyeW, kEyeH, 1000), 0);
        }
        // The "0" and stopped cases show the same colours as "sbs", because the stereo
        // presentation also puts the eyes side by side, so this check is what tells them apart.
        ASSERT_EQ(xr_mirror_active(), c.running && gl_xr_mirror() != 0 ? 1 : 0);
        const u64 before = s_stereo_presents;
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, kEyeW, kEyeH, 0, 0);
        EXPECT_EQ(s_stereo_presents, before + 1);
        EXPECT_EQ(gl_held_rgb(window, window_w / 4, window_h / 2), c.left);
        EXPECT_EQ(gl_held_rgb(window, window_w * 3 / 4, window_h / 2), c.right);
    }
    unsetenv("PSX_VR_DESKTOP_MIRROR");
    gl_xr_mirror_reread();
}

}  // namespace gl_openxr_test
