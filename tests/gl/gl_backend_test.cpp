// The OpenGL backend without a context: its table, the setters, the draw
// authority rule, the batch break, the scale choice and the environment rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_internal.h"
#include "gpu.h"
#include "sw_renderer.h"

namespace {

// The vram member is built anew for each test, but the renderer's s_ variables live for the whole
// process. SetUp therefore points the backend at the new VRAM and clears the state that an earlier
// test may have left.
class GlBackend : public testing::Test {
protected:
    void SetUp() override {
        GL_BACKEND.init(vram.data());
        s_raster_ok = 0;
        s_cpu_auth_dual = s_hd_native_authority = s_pass_active = s_fg_drawing = s_depth24_skip_up = 0;
        // Counts left over from an earlier test would make the next batch break act on vertices
        // this test never queued.
        s_fb_n = s_tb_n = s_hiw_queue_count = 0;
        s_depth_used = 0;
        s_depth_need_clear = 0;
        s_depth_need_reason = 0;
    }
    // The rasteriser keeps this switch in its own state, which SetUp does not reset.
    void TearDown() override { sw_set_faithful_authority(0); }
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
};

TEST_F(GlBackend, TableCarriesEverySlotButTheTwoEmptyOnes) {
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_STREQ(GL_BACKEND.name, "opengl");
    // Reads the table as an array of pointers, which needs every member up to slot 44 to be
    // pointer-sized. Adding or moving a member shifts the numbers, so the two empty slots below
    // must be updated with it.
    const void *const *slots = reinterpret_cast<const void *const *>(&GL_BACKEND);
    for (int slot = 1; slot <= 44; ++slot) {
        if (slot == 42 || slot == 43)
            EXPECT_EQ(slots[slot], nullptr) << "slot " << slot;
        else
            EXPECT_NE(slots[slot], nullptr) << "slot " << slot;
    }
    EXPECT_EQ(GL_BACKEND.hd_texture_note, nullptr);
    EXPECT_EQ(GL_BACKEND.vram_upload_open, nullptr);
}

TEST_F(GlBackend, ScaleRequestIsClampedAndTheRasteriserStaysAtOne) {
    // Requests are held to 1..32: 0 and -5 are stored as 1, 33 and 1000 as 32. The software
    // rasteriser keeps scale 1 whatever was asked for.
    const struct {
        int request, stored;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {7, 7}, {32, 32}, {33, 32}, {1000, 32}};
    for (const auto &c : cases) {
        GL_BACKEND.set_scale(c.request);
        EXPECT_EQ(s_req_scale, c.stored) << c.request;
        EXPECT_EQ(sw_renderer_scale(), 1);
    }
    // The getter reports the scale in effect and not the request, which is 32 after the last case.
    EXPECT_EQ(GL_BACKEND.scale(), s_out_scale);
    GL_BACKEND.set_scale(1);
}

TEST_F(GlBackend, FilterOutOfRangeStoresZeroButTellsTheRasteriserOn) {
    // The stored filter and the rasteriser's switch are derived separately: 7 is out of range and
    // stored as 0, yet being nonzero it still turns the rasteriser's filter on.
    EXPECT_EQ(GL_BACKEND.set_texture_filter(7), 0);
    EXPECT_EQ(GL_BACKEND.texture_filter(), 0);
    EXPECT_EQ(sw_texture_filter(), 1);
    EXPECT_EQ(GL_BACKEND.set_texture_filter(3), 3);
    EXPECT_EQ(GL_BACKEND.set_texture_filter(0), 0);
    EXPECT_EQ(sw_texture_filter(), 0);
}

TEST_F(GlBackend, SettersStoreTheirFields) {
    GL_BACKEND.set_semi_transparency(1, 7);
    EXPECT_EQ(s_semi_en, 1);
    // Mode 7 does not fit the two-bit range 0..3 and must be stored as 3.
    EXPECT_EQ(s_semi_mode, 3);
    // Four five-bit fields in one word: mask x in bits 0 to 4, mask y in 5 to 9, offset x in 10 to
    // 14, offset y in 15 to 19. The four values differ, so swapped fields would show.
    GL_BACKEND.set_texture_window(3u | 5u << 5 | 17u << 10 | 31u << 15);
    EXPECT_EQ(s_tw_mask_x, 3);
    EXPECT_EQ(s_tw_mask_y, 5);
    EXPECT_EQ(s_tw_off_x, 17);
    EXPECT_EQ(s_tw_off_y, 31);
    GL_BACKEND.set_color_modulation(10, 20, 255, 1);
    EXPECT_EQ(s_mod_r, 10);
    EXPECT_EQ(s_mod_g, 20);
    EXPECT_EQ(s_mod_b, 255);
    EXPECT_EQ(s_mod_raw, 1);
    GL_BACKEND.set_dither(5);
    EXPECT_EQ(s_dither_bit, 1);
    GL_BACKEND.set_dither(0);
    EXPECT_EQ(s_dither_bit, 0);
}

TEST_F(GlBackend, PreciseVerticesAreFixedPointAndKeptWhenInvalid) {
    // Coordinates are 16.16 fixed point, x before y for each vertex: 98304 / 65536 is 1.5, and a
    // raw 1 is the smallest step, 1/65536.
    GL_BACKEND.set_precise_triangle(1, 65536 * 3 / 2, -65536, 0, 1, 65536 * 1023, 32768);
    EXPECT_EQ(s_pc_valid, 1);
    EXPECT_FLOAT_EQ(s_pc_x[0], 1.5f);
    EXPECT_FLOAT_EQ(s_pc_y[0], -1.0f);
    EXPECT_FLOAT_EQ(s_pc_y[1], 1.0f / 65536.0f);
    EXPECT_FLOAT_EQ(s_pc_x[2], 1023.0f);
    EXPECT_FLOAT_EQ(s_pc_y[2], 0.5f);
    // An invalid call clears only the flag. The old coordinates remain, so s_pc_valid must be
    // checked before they are used.
    GL_BACKEND.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(s_pc_valid, 0);
    EXPECT_FLOAT_EQ(s_pc_x[0], 1.5f);
}

TEST_F(GlBackend, PerspectiveAndDepthAreValidOnlyWithThreePositiveValues) {
    // Valid needs the enable flag and three values above zero; a single 0 or -1 is enough to
    // refuse. The values are stored even then, so only the flag tells whether they may be used.
    const struct {
        int enable;
        float a, b, c;
        int valid;
    } cases[] = {{1, 1.0f, 0.0f, 2.0f, 0}, {1, 1.0f, 2.0f, 3.0f, 1}, {0, 1.0f, 2.0f, 3.0f, 0}, {1, -1.0f, 2.0f, 3.0f, 0}};
    for (const auto &c : cases) {
        GL_BACKEND.set_perspective_triangle(c.enable, c.a, c.b, c.c);
        EXPECT_EQ(s_pq_valid, c.valid);
        EXPECT_FLOAT_EQ(s_pq[0], c.a);
        EXPECT_FLOAT_EQ(s_pq[1], c.b);
        EXPECT_FLOAT_EQ(s_pq[2], c.c);
        GL_BACKEND.set_depth_triangle(c.enable, c.a, c.b, c.c);
        EXPECT_EQ(s_pz_valid, c.valid);
        EXPECT_FLOAT_EQ(s_pz[1], c.b);
    }
}

TEST_F(GlBackend, TriangleFlagsLastOneTriangle) {
    GL_BACKEND.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    GL_BACKEND.set_depth_triangle(1, 1.0f, 1.0f, 1.0f);
    GL_BACKEND.set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    GL_BACKEND.draw_flat_rect(0, 0, 4, 4, 0x7FFF);
    GL_BACKEND.draw_line(0, 0, 4, 4, 0x7FFF);
    // Rectangles and lines leave the three flags alone; the next triangle uses them up. A caller
    // must therefore set them again before each triangle that needs them.
    EXPECT_EQ(s_pq_valid + s_pz_valid + s_pc_valid, 3);
    GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x001F);
    EXPECT_EQ(s_pq_valid + s_pz_valid + s_pc_valid + s_projected_uv_valid, 0);
}

TEST_F(GlBackend, DrawAreaAlwaysBreaksAndClearsDepthOnlyOnAChange) {
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    // Pretends that vertices are pending in both batches. With the raster off nothing is drawn,
    // but the break must still empty the counts and be noted.
    s_fb_n = 3;
    s_tb_n = 2;
    // The site table is shared by the whole process, so the break is measured as a difference from
    // these counts.
    const u64 flat_before = gl_batch_site_count(GL_HALF_FLAT, 5426);
    const u64 tex_before = gl_batch_site_count(GL_HALF_TEXTURED, 5426);
    s_depth_used = 1;
    GL_BACKEND.set_draw_area(0, 0, 319, 239);  // unchanged
    EXPECT_EQ(s_fb_n, 0);
    EXPECT_EQ(s_tb_n, 0);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 5426), flat_before + 1);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_TEXTURED, 5426), tex_before + 1);
    EXPECT_EQ(s_depth_need_clear, 0);
    // Moving the bottom edge from 239 to 240 is a real change, and since s_depth_used is set it
    // requests a depth clear with reason 1.
    GL_BACKEND.set_draw_area(0, 0, 319, 240);
    EXPECT_EQ(s_depth_need_clear, 1);
    EXPECT_EQ(s_depth_need_reason, 1);
    int a[4] = {};
    GL_BACKEND.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(a[3], 240);
    // With no depth in use, even a changed area must not request a clear.
    s_depth_used = 0;
    s_depth_need_clear = 0;
    GL_BACKEND.set_draw_area(1, 1, 2, 2);
    EXPECT_EQ(s_depth_need_clear, 0);
    s_fb_n = 1;
    GL_BACKEND.set_draw_offset(5, -3);
    EXPECT_EQ(s_off_x, 5);
    EXPECT_EQ(s_off_y, -3);
    // This is an absolute count, so no flat batch may have been broken at site 5428 earlier in the
    // process.
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 5428), 1u);
}

TEST_F(GlBackend, DrawAuthorityRule) {
    // Without the raster the route is software whatever else is set. Otherwise dual or hd asks for
    // both routes, an active pass or frame generation drawing overrides that and leaves the GPU
    // alone, and 24-bit display brings both back even during a pass, as the last row shows.
    const struct {
        int raster_ok, dual, hd, pass, fg, depth24;
        int route;
    } cases[] = {
        {0, 1, 1, 1, 1, 1, GL_ROUTE_SOFTWARE}, {1, 0, 0, 0, 0, 0, GL_ROUTE_GPU},  {1, 1, 0, 0, 0, 0, GL_ROUTE_BOTH},
        {1, 0, 1, 0, 0, 0, GL_ROUTE_BOTH},     {1, 1, 0, 1, 0, 0, GL_ROUTE_GPU},  {1, 0, 1, 0, 1, 0, GL_ROUTE_GPU},
        {1, 0, 0, 0, 0, 1, GL_ROUTE_BOTH},     {1, 1, 0, 1, 0, 1, GL_ROUTE_BOTH},
    };
    for (const auto &c : cases) {
        s_raster_ok = c.raster_ok;
        s_cpu_auth_dual = c.dual;
        s_hd_native_authority = c.hd;
        s_pass_active = c.pass;
        s_fg_drawing = c.fg;
        // The 24-bit step follows the display mode.
        gpu_write_gp1(c.depth24 ? 0x08000010 : 0x08000000);
        // With nothing queued for upload and nothing to read back, the route can be asked for
        // while s_raster_ok is only pretended and no context exists.
        s_up_nrects = 0;
        s_gpu_dirty = 0;
        EXPECT_EQ(gl_draw_route(), c.route) << c.raster_ok << c.dual << c.hd << c.pass << c.fg << c.depth24;
        // The loop never sets this flag itself; it has to follow the display mode, and it stays 0
        // in the first row, where the raster is off.
        EXPECT_EQ(s_depth24_skip_up, c.depth24 && c.raster_ok);
    }
    // The raster goes off before the display mode is put back. The mode belongs to the GPU state,
    // which SetUp does not reset, so it would otherwise reach later tests.
    s_raster_ok = 0;
    gpu_write_gp1(0x08000000);
    s_depth24_skip_up = 0;
}

TEST_F(GlBackend, SoftwareStepIsFaithfulUnderHdAuthorityAndRestores) {
    sw_set_faithful_authority(0);
    s_hd_native_authority = 1;
    // A value the switch never takes, so a step that did not run its callback would fail the
    // check.
    int seen = -1;
    gl_software_step([&] { seen = sw_faithful_authority(); });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(sw_faithful_authority(), 0);
    s_hd_native_authority = 0;
    gl_software_step([&] { seen = sw_faithful_authority(); });
    EXPECT_EQ(seen, 0);
}

TEST_F(GlBackend, WithoutAPipelineDrawsReachCpuVram) {
    GL_BACKEND.fill_rect(16, 16, 8, 8, 0x1234);
    GL_BACKEND.draw_flat_rect(100, 100, 2, 2, 0x7C00);
    EXPECT_EQ(vram[16 * 1024 + 16], 0x1234);
    // VRAM is 1024 words a row, so y * 1024 + x addresses a pixel. Column 101 is the second of the
    // 2 by 2 rectangle, and (23, 23) below is the last pixel of the 8 by 8 fill.
    EXPECT_EQ(vram[100 * 1024 + 101], 0x7C00);
    EXPECT_EQ(GL_BACKEND.vram_read(23, 23), 0x1234);
}

// The service hooks are plain function pointers, so their lambdas cannot capture anything and must
// record into a variable at namespace scope.
std::string g_calls;

TEST(GlShutdown, CallsTheNeighboursInOrderEvenWithoutAContext) {
    GlServices services{};
    services.gpu_fmv_hd_shutdown = [] { g_calls += "fmv "; };
    services.psx_host_set_hud_draw_cb = [](void (*fn)(void *, int, int), void *user) {
        g_calls += (fn || user) ? "hud-set " : "hud-clear ";
    };
    services.psx_openxr_shutdown = [] { g_calls += "openxr "; };
    services.gte_postfx_projection_enable = [](int on) { g_calls += on ? "gte-on " : "gte-off "; };
    gl_set_services(&services);
    gl_renderer_shutdown();
    // services is local to this test, so it is detached before it goes out of scope. The second
    // shutdown then shows that no hook is called.
    gl_set_services(nullptr);
    EXPECT_EQ(g_calls, "fmv hud-clear openxr gte-off ");
    EXPECT_EQ(s_raster_ok, 0);
    g_calls.clear();
    gl_renderer_shutdown();  // nothing attached: nothing called
    EXPECT_EQ(g_calls, "");
}

TEST(GlScale, PlanFollowsLimitsBudgetAndWindowRule) {
    constexpr u64 MIB = u64(1) << 20;
    // A limit or budget of 0 means none. hires is 0 for no window, 1 for forced and -1 for only
    // when the full surface falls short. VRAM is 1024 pixels wide, so a limit of 4096 stops the
    // full surface at 4x; with a window VRAM stays at 1x. Reason 1 is the texture limit, 2 the
    // budget, 3 both, and 0 means the request was met.
    const struct {
        int request, max_dim;
        u64 budget;
        int hires;
        GlScalePlan plan;
    } cases[] = {
        {8, 4096, 2048 * MIB, 0, {4, 4, 0, 1}},     // texture limit
        {8, 4096, 2048 * MIB, -1, {8, 1, 1, 0}},    // the window reaches the request
        {2, 16384, 2048 * MIB, 1, {2, 1, 1, 0}},    // forced although the surface fits
        {2, 16384, 2048 * MIB, -1, {2, 2, 0, 0}},   // allowed, not needed
        {4, 0, 32 * MIB, 0, {2, 2, 0, 2}},          // memory budget
        {32, 0, 0, 0, {32, 32, 0, 0}},              // no limits at all
        {16, 4096, 16 * MIB, 0, {2, 2, 0, 3}},      // both reasons
        {16, 2048, 2048 * MIB, 1, {4, 1, 1, 1}},    // the window below the request
        {1, 512, 1 * MIB, 1, {1, 1, 0, 0}},         // 1x never shrinks nor windows
    };
    for (const auto &c : cases) {
        const GlScalePlan p = gl_scale_plan(c.request, c.max_dim, c.budget, c.hires);
        EXPECT_EQ(p.out_scale, c.plan.out_scale) << c.request << " " << c.max_dim;
        EXPECT_EQ(p.hr_scale, c.plan.hr_scale) << c.request << " " << c.max_dim;
        EXPECT_EQ(p.hiw, c.plan.hiw) << c.request << " " << c.max_dim;
        EXPECT_EQ(p.reason, c.plan.reason) << c.request << " " << c.max_dim;
    }
}

TEST(GlEnvironment, BudgetAndLimitParsing) {
    // Only plain digits are accepted, up to eight of them: a sign, a trailing letter, an empty
    // text or a ninth digit refuses the whole text.
    const struct {
        const char *text;
        int valid;
        u64 mib;
    } budgets[] = {{"0", 1, 0}, {"12a", 0, 0}, {"", 0, 0}, {"512", 1, 512}, {"99999999", 1, 99999999},
                   {"999999999", 0, 0}, {"-5", 0, 0}};
    for (const auto &b : budgets) {
        u64 bytes = 77;
        EXPECT_EQ(gl_parse_budget_mb(b.text, &bytes), b.valid) << b.text;
        if (b.valid) {
            EXPECT_EQ(bytes, b.mib << 20) << b.text;
        }
    }
    EXPECT_EQ(gl_parse_positive("4096"), 4096);
    EXPECT_EQ(gl_parse_positive("0"), 0);
    EXPECT_EQ(gl_parse_positive("-3"), 0);
    EXPECT_EQ(gl_parse_positive(nullptr), 0);

    // A malformed budget falls back to 2048 MiB, while "0" further down is valid and is kept as 0.
    // For the window, "0yes" counts as 0 and "yes" as the automatic -1.
    setenv("PSX_GL_VRAM_BUDGET_MB", "12a", 1);
    setenv("PSX_GL_HIRES_WINDOW", "0yes", 1);
    gl_env_reload();
    EXPECT_EQ(gl_env().budget, u64(2048) << 20);
    EXPECT_EQ(gl_env().hires_window, 0);
    setenv("PSX_GL_VRAM_BUDGET_MB", "0", 1);
    setenv("PSX_GL_HIRES_WINDOW", "yes", 1);
    gl_env_reload();
    EXPECT_EQ(gl_env().budget, 0u);
    EXPECT_EQ(gl_env().hires_window, -1);
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    unsetenv("PSX_GL_HIRES_WINDOW");
    // gl_env() answers from stored values, so clearing the variables has no effect on later tests
    // until they are read again.
    gl_env_reload();
}

}  // namespace
