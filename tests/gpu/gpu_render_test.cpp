/*
 * Checks the gr_ calls through which the GPU reaches a renderer table: which table becomes active,
 * what empty optional slots do, and when the HD texture hooks hear of VRAM changes and draws. The
 * service getters offer the tables, and select switches to one and then clears the log. Recording
 * tables and HD hooks append to the same g_backend_calls, so one expected list fixes both the
 * calls and their order. A table must be in its getter's variable before gr_set_backend or
 * gr_refresh_backend runs.
 */
#include <fmt/format.h>

#include "gpu_test_util.h"

namespace {

// What the two getters answer; null means the renderer is unavailable.
const GpuRenderBackend *s_gl_table = nullptr;
const GpuRenderBackend *s_vk_table = nullptr;
int s_hd_active = 0;
int s_hd_dump = 0;

// Installs getters and HD hooks that read the file-level variables, so a test can change its mind
// afterwards without installing them again.
void use_services() {
    GpuServices s{};
    s.gl_backend_get = [] { return s_gl_table; };
    s.vk_backend_get = [] { return s_vk_table; };
    s.gpu_hd_textures_active = [] { return s_hd_active; };
    s.gpu_hd_textures_dump_enabled = [] { return s_hd_dump; };
    s.gpu_hd_textures_invalidate = [](int x, int y, int w, int h) {
        g_backend_calls.push_back(fmt::format("hd_invalidate {} {} {} {}", x, y, w, h));
    };
    s.gpu_hd_textures_begin_upload = [](int x, int y, int w, int h) {
        g_backend_calls.push_back(fmt::format("hd_begin_upload {} {} {} {}", x, y, w, h));
    };
    s.gpu_hd_textures_track_upload = [](int x, int y, int w, int h) {
        g_backend_calls.push_back(fmt::format("hd_track_upload {} {} {} {}", x, y, w, h));
    };
    s.gpu_hd_textures_begin_copy = [](int sx, int sy, int dx, int dy, int w, int h) {
        g_backend_calls.push_back(fmt::format("hd_begin_copy {} {} {} {} {} {}", sx, sy, dx, dy, w, h));
    };
    s.gpu_hd_textures_end_copy = [] { g_backend_calls.push_back("hd_end_copy"); };
    // The line reads texture page, palette x and y, then lowest u, lowest v, highest u and highest
    // v, both ends included, then the texture window and the semi-transparency flag.
    s.gpu_hd_textures_observe_draw = [](u16 texpage, u16 cx, u16 cy, const int rect[4], u32 tw, int semi) {
        g_backend_calls.push_back(fmt::format("observe {} {} {} {} {} {} {} {} {}", texpage, cx, cy, rect[0], rect[1],
                                              rect[2], rect[3], tw, semi));
    };
    gpu_set_services(&s);
}

class FacadeTest : public GpuTest {
protected:
    // Until a test says otherwise no hardware table is on offer and both HD switches are off.
    void SetUp() override {
        GpuTest::SetUp();
        s_gl_table = s_vk_table = nullptr;
        s_hd_active = s_hd_dump = 0;
        use_services();
    }
    // Any kind but OpenGL goes into the Vulkan slot. The selection message is captured only to
    // keep it out of the test output, and the log is cleared last so a test sees nothing from the
    // switch itself.
    void select(GpuRendererKind kind, const GpuRenderBackend *table) {
        (kind == GPU_RENDERER_OPENGL ? s_gl_table : s_vk_table) = table;
        testing::internal::CaptureStdout();
        gr_set_backend(kind);
        testing::internal::GetCapturedStdout();
        gr_init(vram);
        g_backend_calls.clear();
    }
};

// With no selection made, a fill must reach VRAM through the software table.
TEST_F(FacadeTest, SoftwareIsActiveWithoutSelection) {
    EXPECT_EQ(gr_backend(), GPU_RENDERER_SOFTWARE);
    EXPECT_EQ(gr_active_table(), &SW_BACKEND);
    EXPECT_STREQ(SW_BACKEND.name, "software");
    gr_fill_rect(0, 0, 2, 2, 0x1234);
    EXPECT_EQ(vram_at(1, 1), 0x1234);
}

TEST_F(FacadeTest, SelectionMessages) {
    struct Case {
        GpuRendererKind kind;
        bool table_offered;
        const char *expected_output;
        GpuRendererKind expected_kind;
    };
    // The last two rows expect no message: software needs none, and the unknown kind 3 falls back
    // to it silently, even with tables on offer.
    const Case cases[] = {
        {GPU_RENDERER_OPENGL, true, "vexilcast: renderer = opengl (recording)\n", GPU_RENDERER_OPENGL},
        {GPU_RENDERER_VULKAN, true, "vexilcast: renderer = vulkan (recording)\n", GPU_RENDERER_VULKAN},
        {GPU_RENDERER_OPENGL, false,
         "vexilcast: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n",
         GPU_RENDERER_SOFTWARE},
        {GPU_RENDERER_VULKAN, false,
         "vexilcast: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n",
         GPU_RENDERER_SOFTWARE},
        {3, true, "", GPU_RENDERER_SOFTWARE},
        {GPU_RENDERER_SOFTWARE, true, "", GPU_RENDERER_SOFTWARE},
    };
    for (const Case &c : cases) {
        s_gl_table = s_vk_table = c.table_offered ? recording_backend(false, false) : nullptr;
        // Start from the OpenGL choice. Where a table is offered, ending on software then has to
        // be the work of the second call.
        gr_set_backend(GPU_RENDERER_OPENGL);
        testing::internal::CaptureStdout();
        gr_set_backend(c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected_output) << "kind " << c.kind;
        EXPECT_EQ(gr_backend(), c.expected_kind);
        // recording_backend returns the same address for the same flags, which is why comparing
        // pointers works.
        EXPECT_EQ(gr_active_table(), c.expected_kind == 0 ? &SW_BACKEND : recording_backend(false, false));
    }
}

// A refresh asks the OpenGL getter again and takes the table it now offers. With Vulkan selected
// the same change must have no effect.
TEST_F(FacadeTest, RefreshFollowsTheOpenGlTable) {
    select(GPU_RENDERER_OPENGL, recording_backend(false, false));
    s_gl_table = recording_backend(true, true);
    gr_refresh_backend();
    EXPECT_EQ(gr_active_table(), recording_backend(true, true));
    select(GPU_RENDERER_VULKAN, recording_backend(false, false));
    s_gl_table = recording_backend(true, false);
    gr_refresh_backend();
    EXPECT_EQ(gr_active_table(), recording_backend(false, false));
}

TEST_F(FacadeTest, NullOptionalSlotsDoNothing) {
    EXPECT_EQ(gr_wide_supported(), 1);
    // The active table is used through its address, so this copy has to outlive each gr_ call
    // below.
    GpuRenderBackend bare = SW_BACKEND;
    bare.set_precise_triangle = nullptr;
    bare.set_perspective_triangle = nullptr;
    bare.render_wide_display = nullptr;
    bare.wide_dump_full = nullptr;
    bare.wide_set_target = nullptr;
    select(GPU_RENDERER_OPENGL, &bare);
    gr_set_dither(1);
    gr_set_depth_triangle(1, 1, 2, 3);
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(1, 1, 1, 1);
    u32 pixel = 0;
    // Start from a size that isn't 0, so the check on w shows that the failed call really wrote to
    // it.
    int w = 7, h = 7;
    const GpuPixelBuffer one{&pixel, 1, 1, 4};
    EXPECT_EQ(gr_render_wide_display(&one, 0, 0, 1, &w, &h), 0);
    EXPECT_EQ(w, 0) << "no surface, no size";
    EXPECT_EQ(gr_wide_dump_full(&pixel, 1, &w, &h, 0), 0);
    EXPECT_EQ(gr_wide_set_target(0), 0);
    // The answer follows the active table: 1 for software at the top, 0 now that the wide slots
    // are empty.
    EXPECT_EQ(gr_wide_supported(), 0);
    gr_vram_upload_begin(0, 0, 1, 1);
    gr_vram_upload_set_open(1);
}

// Without an hd_texture_note slot the facade calls the HD hooks itself; with one it sends notes to
// the backend and leaves the hooks alone.
TEST_F(FacadeTest, HdNoticesGoDirectOrThroughTheBackend) {
    s_hd_active = 1;
    select(GPU_RENDERER_OPENGL, recording_backend(false, true));
    gr_fill_rect(4, 5, 6, 7, 0);
    // A single pixel is reported as a 1 x 1 rectangle. The write itself leaves no line, since the
    // recording table doesn't replace that slot.
    gr_vram_write(1, 2, 0);
    gr_vram_upload_begin(8, 9, 2, 2);
    const u16 pixels[4] = {};
    gr_vram_upload_commit(8, 9, 2, 2, pixels);
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    // Order matters here: a fill is reported after it is done, while a copy or an upload is
    // wrapped between its begin hook and its end or track hook. The open flag encloses the whole
    // upload.
    EXPECT_EQ(g_backend_calls,
              (std::vector<std::string>{"fill 4 5 6 7 0000", "hd_invalidate 4 5 6 7", "hd_invalidate 1 2 1 1",
                                        "upload_open 1", "hd_begin_upload 8 9 2 2", "transfer_in 8 9 2 2",
                                        "hd_track_upload 8 9 2 2", "upload_open 0", "hd_begin_copy 1 2 3 4 5 6",
                                        "copy 1 2 3 4 5 6", "hd_end_copy"}));

    select(GPU_RENDERER_OPENGL, recording_backend(true, false));
    gr_fill_rect(4, 5, 6, 7, 0);
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    // Note 0 carries the filled rectangle. Note 3 precedes the copy and names the destination
    // first: 3 4, then size 5 6, then source 1 2. Note 4 follows the copy and carries only zeros.
    EXPECT_EQ(g_backend_calls,
              (std::vector<std::string>{"fill 4 5 6 7 0000", "note 0 4 5 6 7 0 0", "note 3 3 4 5 6 1 2",
                                        "copy 1 2 3 4 5 6", "note 4 0 0 0 0 0 0"}));

    // With the HD switch off the same calls leave just the drawing itself, though the note slot is
    // still filled.
    s_hd_active = 0;
    g_backend_calls.clear();
    gr_fill_rect(4, 5, 6, 7, 0);
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(g_backend_calls, (std::vector<std::string>{"fill 4 5 6 7 0000", "copy 1 2 3 4 5 6"}));
}

// On Vulkan a vram_read comes before each of the two copy hooks: once ahead of the begin hook, and
// again between the copy and the end hook.
TEST_F(FacadeTest, VulkanCopySynchronisesAroundTheCopy) {
    s_hd_active = 1;
    select(GPU_RENDERER_VULKAN, recording_backend(false, false));
    gr_copy_rect(0, 0, 16, 0, 4, 4);
    EXPECT_EQ(g_backend_calls, (std::vector<std::string>{"read 0 0", "hd_begin_copy 0 0 16 0 4 4", "copy 0 0 16 0 4 4",
                                                         "read 0 0", "hd_end_copy"}));
}

TEST_F(FacadeTest, DrawInvalidationClipsToTheDrawingArea) {
    s_hd_active = 1;
    select(GPU_RENDERER_OPENGL, recording_backend(false, false));
    gr_set_draw_area(10, 10, 100, 100);
    gr_draw_flat_rect(0, 0, 20, 30, 0);    // clipped to 10..19 x 10..29
    gr_draw_flat_rect(200, 200, 5, 5, 0);  // wholly outside
    gr_draw_flat_rect(20, 20, 0, 5, 0);    // empty: passed on, not invalidated
    gr_draw_line(50, 60, 40, 30, 0);       // box of the end points
    gr_fill_rect(200, 200, 5, 5, 0);       // fills are not clipped
    // The first rectangle covers x 0 to 19 and y 0 to 29, so inside the area 10 x 20 pixels
    // remain. The line includes both end points: 50 - 40 + 1 is 11 wide and 60 - 30 + 1 is 31
    // high.
    EXPECT_EQ(g_backend_calls,
              (std::vector<std::string>{"rect 0 0 20 30 0000", "hd_invalidate 10 10 10 20", "rect 200 200 5 5 0000",
                                        "rect 20 20 0 5 0000", "line 50 60 40 30 0000", "hd_invalidate 40 30 11 31",
                                        "fill 200 200 5 5 0000", "hd_invalidate 200 200 5 5"}));
}

// Dumping alone is enough to turn observation on; the HD switch stays off here.
TEST_F(FacadeTest, TextureObservationOfRectangles) {
    s_hd_dump = 1;
    gr_set_texture_window(0x12345);
    gr_set_semi_transparency(1, 2);
    // u runs from 248 to 263, past the page's last texel at 255, so the whole range 0 to 255 is
    // reported. The next call ends exactly at 255 and keeps 240 to 255.
    gr_draw_textured_rect(0, 0, 16, 16, 248, 8, 1, 2, 3);
    gr_draw_textured_rect(0, 0, 16, 16, 240, 8, 1, 2, 3);
    // u runs backwards from 115 to an excluded 99, so the texels used are 100 to 115; v runs
    // forwards over 50 to 65.
    gr_draw_textured_rect_scaled(0, 0, 16, 16, 100 + 15, 50, 100 - 1, 50 + 16, 1, 2, 3);
    EXPECT_EQ(g_backend_calls,
              (std::vector<std::string>{"observe 3 1 2 0 8 255 23 74565 1", "observe 3 1 2 240 8 255 23 74565 1",
                                        "observe 3 1 2 100 50 115 65 74565 1"}));
    g_backend_calls.clear();
    select(GPU_RENDERER_OPENGL, recording_backend(false, false));
    gr_draw_textured_rect(0, 0, 16, 16, 0, 0, 1, 2, 3);
    EXPECT_TRUE(g_backend_calls.empty()) << "the OpenGL renderer observes its own draws";
}

// Over 16 pixels u goes from 0 to 16, and the last pixel drawn samples 15, so 15 is the highest
// texel reported.
TEST_F(FacadeTest, TextureObservationOfTriangles) {
    s_hd_dump = 1;
    // u grows along x only, v along y only: both maxima lose their far texel.
    gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 0);
    // With perspective weights set the far texel is kept and the maxima stay at 16, even though
    // these weights are equal.
    gr_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 0);
    // The perspective hand-off lasts for one triangle only.
    gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 0);
    EXPECT_EQ(g_backend_calls, (std::vector<std::string>{"observe 0 0 0 0 0 15 15 0 0", "observe 0 0 0 0 0 16 16 0 0",
                                                         "observe 0 0 0 0 0 15 15 0 0"}));
}

}  // namespace
