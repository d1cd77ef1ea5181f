// The OpenGL renderer with its render thread on a real context: what the
// recording table writes into the ring, how the records run, and the control
// of the thread (start, refusals, frame boundaries, hand-overs, costs).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gl_backend_fixture.h"
#include "gpu_services.h"

namespace {

// Shared between the test thread, which stores it, and the track-upload hook, which polls it on
// the render thread. Zero keeps that hook spinning, so records behind it stay queued.
std::atomic<int> g_gate{0};
// Written by the invalidate hook on the render thread and read by the test once rt_drain has
// returned.
std::atomic<int> g_invalidated[4];
std::vector<u32> g_osd;
int g_osd_w = 0, g_osd_h = 0;
int g_netplay = 0, g_openxr = 0;

class GlRenderThread : public GlBackendTest {
protected:
    // A skip raised in the base SetUp ends only that function, hence the IsSkipped test before the
    // renderer is touched. The two hooks read globals on each call, so a case can turn netplay or
    // OpenXR on after the table has been installed.
    void SetUp() override {
        GlBackendTest::SetUp();
        if (IsSkipped()) return;
        up_behind_facade(1);
        services = GlServices{};
        services.psx_netplay_active = [] { return g_netplay; };
        services.psx_openxr_session_active = [] { return g_openxr; };
        gl_set_services(&services);
    }
    // The render thread is stopped first, because records still running could call the services
    // that are cleared next. The statics set here outlive the fixture object, so whatever a case
    // changed has to go back: the ring size, for one, returns to 32 << 20 = 33554432 bytes.
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_set_services(nullptr);
        gl_renderer_render_thread_measure(0);
        s_rth_ring_bytes = u64(32) << 20;
        s_interp_enabled = s_pass_active = 0;
        g_netplay = g_openxr = 0;
        g_gpu_services = GpuServices{};
        leave_depth24();
        GlBackendTest::TearDown();
    }
    // The 24-bit upload guard is left by the next operation on a 15-bit display.
    static void leave_depth24() {
        gpu_write_gp1(0x08000000);
        // gtest calls TearDown even when SetUp skipped, so the policy is run only with s_raster_ok
        // set.
        if (s_raster_ok) depth24_upload_policy();
    }
    // A failed ASSERT here returns from this helper only, and the calling test goes on.
    void start(int frames = 2) {
        ASSERT_EQ(gl_renderer_render_thread_start(frames), 1);
        ASSERT_EQ(gl_backend_get(), &GL_RT_BACKEND);
    }
    static RtStats stats() {
        RtStats st{};
        rt_get_stats(&st);
        return st;
    }
    // Ring bytes a call takes.
    template <class F>
    static u64 bytes_of(F &&call) {
        // The counter moves when a record is written, not when it runs, so no drain is needed
        // around the call. A call that records nothing gives 0, and any extra record the call
        // writes is counted too.
        const u64 before = stats().bytes;
        call();
        return stats().bytes - before;
    }
    std::string json() {
        char buffer[8192];
        // The return value is taken as the text length, so the report has to fit in the 8192
        // bytes.
        const int n = gl_renderer_render_thread_json(buffer, sizeof buffer);
        return std::string(buffer, std::size_t(n));
    }
    GlServices services{};
};

// Apart from the uploads, each payload is four bytes per argument: fill_rect takes 5, so 20, and
// the textured triangle takes 15, so 60. An upload has 16 bytes for its rectangle and then two per
// pixel: 3x2 gives 16 + 12 = 28, and the whole VRAM gives 16 + 1024 * 512 * 2 = 1048592. A
// rectangle of zero width still records its 16 bytes.
TEST_F(GlRenderThread, EachOperationRecordsItsPayload) {
    start();
    const GpuRenderBackend &b = GL_RT_BACKEND;
    const u16 pixels[6] = {1, 2, 3, 4, 5, 6};
    const struct {
        const char *what;
        u32 payload;
        std::function<void()> call;
    } cases[] = {
        {"semi", 8, [&] { b.set_semi_transparency(1, 2); }},
        {"mask", 8, [&] { b.set_mask_bits(0, 0); }},
        {"window", 4, [&] { b.set_texture_window(0); }},
        {"modulation", 16, [&] { b.set_color_modulation(128, 128, 128, 0); }},
        {"precise", 28, [&] { b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0); }},
        {"perspective", 16, [&] { b.set_perspective_triangle(0, 1, 1, 1); }},
        {"fill", 20, [&] { b.fill_rect(0, 0, 8, 8, 0x1F); }},
        {"copy", 24, [&] { b.copy_rect(0, 0, 16, 0, 8, 8); }},
        {"flat triangle", 28, [&] { b.draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x3E0); }},
        {"gouraud", 36, [&] { b.draw_gouraud_triangle(0, 0, 1, 8, 0, 2, 0, 8, 3); }},
        {"textured triangle", 60, [&] { b.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, 0); }},
        {"shaded textured", 76,
         [&] { b.draw_shaded_textured_triangle(0, 0, 0, 0, 1, 8, 0, 8, 0, 2, 0, 8, 0, 8, 3, 0, 480, 0, 0); }},
        {"flat rect", 20, [&] { b.draw_flat_rect(0, 0, 4, 4, 1); }},
        {"textured rect", 36, [&] { b.draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 480, 0); }},
        {"scaled rect", 44, [&] { b.draw_textured_rect_scaled(0, 0, 4, 4, 0, 0, 8, 8, 0, 480, 0); }},
        {"line", 20, [&] { b.draw_line(0, 0, 8, 8, 1); }},
        {"shaded line", 24, [&] { b.draw_shaded_line(0, 0, 1, 8, 8, 2); }},
        {"word", 12, [&] { b.vram_write(3, 3, 7); }},
        {"upload 3x2", 16 + 2 * 6, [&] { b.vram_transfer_in(100, 100, 3, 2, pixels); }},
        {"upload 0 wide", 16, [&] { b.vram_transfer_in(100, 100, 0, 2, pixels); }},
        {"upload 1024x512", 1048592, [&] {
             // This vector is gone when the lambda returns, possibly before the record has run, so
             // the record must hold its own copy of the pixels. The 0x4210 read further down
             // depends on that.
             std::vector<u16> all(GL_VRAM_WORDS, 0x4210);
             b.vram_transfer_in(0, 0, 1024, 512, all.data());
         }},
        {"area", 16, [&] { b.set_draw_area(0, 0, 1023, 511); }},
        {"offset", 8, [&] { b.set_draw_offset(0, 0); }},
        {"depth", 16, [&] { b.set_depth_triangle(0, 1, 1, 1); }},
        {"dither", 4, [&] { b.set_dither(0); }},
        {"hd note", 28, [&] { b.hd_texture_note(1, 0, 0, 1, 1, 0, 0); }},
        {"feedback", 48, [&] { b.wide_feedback_rect(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }},
    };
    // rt_record_len turns the payload size into the ring space of the whole record, which is what
    // bytes_of measures.
    for (const auto &c : cases) EXPECT_EQ(bytes_of(c.call), rt_record_len(c.payload)) << c.what;
    EXPECT_EQ(stats().acquires, 0u) << "nothing took the context";
    // Kinds without a meaning run as nothing and the ring goes on.
    for (const u32 kind : {35u, 43u, 900u}) {
        // The record is written by hand: begin reserves the space, the payload is filled in, and
        // commit hands it over. Nothing may be recorded between the two.
        void *p = rt_cmd_begin(kind, 0, 4);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xFF, 4);
        rt_cmd_commit();
    }
    // This fill is queued behind the three unknown kinds, so reading its colour back shows that
    // the render thread got past them.
    b.fill_rect(200, 200, 4, 4, 0x7C00);
    EXPECT_EQ(b.vram_read(201, 201), 0x7C00);
    EXPECT_EQ(b.vram_read(500, 300), 0x4210) << "the whole-VRAM upload ran";
    // The 7 written by the table's word case was covered by the whole-VRAM upload that followed
    // it, so the word is written again before it is read.
    b.vram_write(3, 3, 7);
    EXPECT_EQ(b.vram_read(3, 3), 7);
}

TEST_F(GlRenderThread, AnUploadTheRingRefusesRunsDirectlyAfterAHandOver) {
    // The size has to be set before start, which creates the ring. The upload needs 1048592 bytes
    // of payload, more than this smallest ring takes in one record.
    s_rth_ring_bytes = RT_MIN_RING_BYTES;
    start();
    std::vector<u16> all(GL_VRAM_WORDS, 0x1234);
    // Zero bytes means that no part of the upload was recorded. The call took the context instead
    // and still holds it afterwards, which rt_held and the logged event confirm.
    EXPECT_EQ(bytes_of([&] { GL_RT_BACKEND.vram_transfer_in(0, 0, 1024, 512, all.data()); }), 0u);
    EXPECT_EQ(rt_held(), 1);
    RtAcquireEvent event{};
    ASSERT_EQ(rt_acquire_events(&event, 1), 1);
    EXPECT_STREQ(event.name, "oversize_upload");
    EXPECT_EQ(GL_RT_BACKEND.vram_read(1000, 500), 0x1234);
}

TEST_F(GlRenderThread, GettersAnswerFromTheMirrors) {
    start();
    GL_RT_BACKEND.set_draw_area(10, 20, 300, 200);
    int a[4] = {};
    GL_RT_BACKEND.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    // The four results are packed into one number so that one comparison covers them: 10, 20, 300
    // and 200 become 10 020 300 200. There is no drain before the getter, since the answer must
    // not depend on the record having run.
    EXPECT_EQ(a[0] * 1000000000LL + a[1] * 1000000LL + a[2] * 1000LL + a[3], 10020300200LL);
    EXPECT_EQ(GL_RT_BACKEND.scale(), 1);
    EXPECT_EQ(stats().acquires, 0u);
}

TEST_F(GlRenderThread, A24BitDisplayRecordsNothingAndTakesTheContextOnce) {
    start();
    gpu_write_gp1(0x08000010);
    ASSERT_EQ(gpu_display_is_depth24(), 1);
    const u64 records = stats().records;
    GL_RT_BACKEND.fill_rect(0, 0, 4, 4, 0x1F);
    GL_RT_BACKEND.draw_line(0, 0, 4, 4, 0x1F);
    EXPECT_EQ(stats().records, records);
    // Two draws but one acquire: the first takes the context, and the second finds it already held
    // and runs directly.
    EXPECT_EQ(stats().acquires, 1u);
    RtAcquireEvent event{};
    ASSERT_EQ(rt_acquire_events(&event, 1), 1);
    EXPECT_STREQ(event.name, "depth24");
    // Both the fill and the diagonal line cover (1, 1) with 0x1F.
    EXPECT_EQ(GL_RT_BACKEND.vram_read(1, 1), 0x1F);
}

TEST_F(GlRenderThread, HdNotesRunInOrderOnTheRenderThread) {
    g_gpu_services.gpu_hd_textures_invalidate = [](int x, int y, int w, int h) {
        // Calls made on other threads are ignored, so the values can only come from the record run
        // by the render thread.
        if (!rt_on_render_thread()) return;
        g_invalidated[0] = x, g_invalidated[1] = y, g_invalidated[2] = w, g_invalidated[3] = h;
    };
    for (auto &v : g_invalidated) v = 0;
    start();
    // A first argument of 0 ends in the invalidate hook; the cases that hold the render thread
    // pass 1 and reach the track-upload hook. The rectangle 5, 6, 7, 8 is then checked as the
    // digits of 5678.
    GL_RT_BACKEND.hd_texture_note(0, 5, 6, 7, 8, 0, 0);
    rt_drain();
    EXPECT_EQ(g_invalidated[0] * 1000 + g_invalidated[1] * 100 + g_invalidated[2] * 10 + g_invalidated[3], 5678);
}

// A present takes 80 bytes, plus four per pixel of the on-screen image: 320 * 240 * 4 = 307200.
// The last two sizes both multiply to 2^32 pixels, which is 0 in 32 bits. They must be recorded as
// a present without an image, because g_osd holds only 320 * 240 pixels and a copy of the claimed
// size would run past its end.
TEST_F(GlRenderThread, PresentRecordsCarryTheirImagesWhole) {
    services.host_osd_image = [](const u32 **pixels, int *w, int *h) {
        *pixels = g_osd.data(), *w = g_osd_w, *h = g_osd_h;
        return g_osd_w > 0 ? 1 : 0;
    };
    gl_set_services(&services);
    start();
    const struct {
        int w, h;
        u64 payload;
    } cases[] = {{0, 0, 80}, {320, 240, 80 + 307200}, {65536, 65536, 80}, {1 << 20, 1 << 12, 80}};
    g_osd.assign(320 * 240, 0xFF00FF00u);
    for (const auto &c : cases) {
        g_osd_w = c.w, g_osd_h = c.h;
        EXPECT_EQ(bytes_of([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); }), rt_record_len(c.payload))
            << c.w << "x" << c.h;
        rt_drain();
    }
    EXPECT_EQ(s_rth_presents.load() >= 4, true);
    EXPECT_EQ(stats().acquires, 0u);
}

// Both presents are queued while the render thread is held, and three frame boundaries follow.
// Once released, it must count the first as stale and swap only for the second, so each counter
// rises by exactly one.
TEST_F(GlRenderThread, TwoFramesBehindTheFirstOfTwoPresentsIsSkipped) {
    g_gpu_services.gpu_hd_textures_track_upload = [](int, int, int, int) {
        while (rt_on_render_thread() && !g_gate.load()) std::this_thread::yield();
    };
    // The gate stays at 1 after a run, so a repeated run in the same process has to close it
    // again. No ASSERT belongs between the held note and the opening of the gate: leaving early
    // would have TearDown stop a thread that is still spinning in the hook.
    g_gate = 0;
    // Eight frames in flight leave room for the three boundaries below. They are made while the
    // render thread stands still, and a wait for it there would never end, as the gate opens only
    // after them.
    start(8);
    const u64 stale = s_rth_presents_stale.load(), swaps = gl_renderer_swap_count();
    GL_RT_BACKEND.hd_texture_note(1, 0, 0, 1, 1, 0, 0);  // holds the render thread
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    for (int i = 0; i < 3; ++i) gl_renderer_render_thread_frame_boundary();
    g_gate = 1;
    rt_drain();
    EXPECT_EQ(s_rth_presents_stale.load(), stale + 1);
    EXPECT_EQ(gl_renderer_swap_count(), swaps + 1);
}

TEST_F(GlRenderThread, FrameSourceAndBoundaryRecordsDoNothingWhenUnwanted) {
    start();
    GlRenderThreadCosts before{}, after{};
    gl_renderer_render_thread_costs(&before);
    const u32 keys[3] = {1, 2, 3};
    const s32 cam[3][3] = {}, h[3] = {}, xs[3] = {}, ys[3] = {};
    gl_renderer_fg_source(keys, cam, h, xs, ys);
    // The boundary record is written directly with a zero payload, without the bookkeeping of
    // gl_renderer_render_thread_frame_boundary.
    void *p = rt_cmd_begin(RT_FRAME_BOUNDARY, 0, 4);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0, 4);
    rt_cmd_commit();
    rt_drain();
    gl_renderer_render_thread_costs(&after);
    EXPECT_EQ(s_fg_src_valid, 0);
    // The sum is compared so that a frame wrongly counted either as measured or as dropped would
    // show.
    EXPECT_EQ(after.frames + after.dropped, before.frames + before.dropped);
}

// Each row sets one obstacle, expects the start to be refused, and clears it before the next row,
// so that every refusal has a single cause. A refusal must leave the direct table in place, s_vram
// pointing where it did and no private VRAM behind.
TEST_F(GlRenderThread, AStartThatIsNotAllowedChangesNothing) {
    const struct {
        const char *what;
        std::function<void()> set, clear;
    } cases[] = {
        {"24-bit display", [] { gpu_write_gp1(0x08000010); }, [] { leave_depth24(); }},
        {"temporal blending", [] { s_interp_enabled = 1; }, [] { s_interp_enabled = 0; }},
        {"render pass", [] { s_pass_active = 1; }, [] { s_pass_active = 0; }},
        {"netplay", [] { g_netplay = 1; }, [] { g_netplay = 0; }},
        {"OpenXR", [] { g_openxr = 1; }, [] { g_openxr = 0; }},
        {"software backend",
         [] {
             // The capture keeps what the backend switch prints out of the test output.
             testing::internal::CaptureStdout();
             gr_set_backend(GPU_RENDERER_SOFTWARE);
             testing::internal::GetCapturedStdout();
         },
         [] {
             testing::internal::CaptureStdout();
             gr_set_backend(GPU_RENDERER_OPENGL);
             testing::internal::GetCapturedStdout();
         }},
    };
    u16 *const vram_before = s_vram;
    for (const auto &c : cases) {
        c.set();
        EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << c.what;
        EXPECT_EQ(s_rth_on, 0) << c.what;
        EXPECT_EQ(gl_backend_get(), &GL_BACKEND) << c.what;
        EXPECT_EQ(s_vram, vram_before) << c.what;
        EXPECT_EQ(s_rth_vram_priv, nullptr) << c.what;
        c.clear();
    }
    EXPECT_EQ(gl_renderer_render_thread_start(2), 1) << "allowed once all are cleared";
}

TEST_F(GlRenderThread, FramesInFlightAreClamped) {
    // Requests are held to the range 1 to 8: 0 becomes 1, 20 becomes 8, and 3 stays as it is.
    for (const auto &[asked, used] : {std::pair{0, 1}, {20, 8}, {3, 3}}) {
        start(asked);
        EXPECT_EQ(stats().frames_in_flight, used) << asked;
        // The comma in the searched text makes the number match whole, so 1 is not found inside
        // 18.
        EXPECT_NE(json().find("\"max_frames\":" + std::to_string(used) + ","), std::string::npos);
        gl_renderer_render_thread_stop();
        EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    }
}

// The context is taken by a sync, kept over a boundary while blending forbids threading, given
// back at the first boundary after that, and taken again by a boundary during a render pass.
TEST_F(GlRenderThread, AHeldContextStaysWhileIneligibleAndReturnsAfterwards) {
    start();
    gl_renderer_render_thread_sync("display_ring");
    ASSERT_EQ(rt_held(), 1);
    s_interp_enabled = 1;
    RtStats before = stats();
    gl_renderer_render_thread_frame_boundary();
    RtStats after = stats();
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(after.bytes, before.bytes) << "no frame marker";
    // With the context held here there is no marker for the render thread to consume, so the
    // boundary advances both counters itself and they stay level.
    EXPECT_EQ(after.frames_produced, before.frames_produced + 1);
    EXPECT_EQ(after.frames_consumed, before.frames_consumed + 1);
    const std::string text = json();
    EXPECT_NE(text.find("\"recent_acquires\":[{\"frame\":0,\"wait_us\":"), std::string::npos) << text;
    EXPECT_NE(text.find("\"reason\":\"display_ring\"}],\"present_thread\":{"), std::string::npos) << text;
    s_interp_enabled = 0;
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(stats().releases, 1u);
    // Ineligible again: the boundary takes the context itself.
    s_pass_active = 1;
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1);
    RtAcquireEvent event{};
    // Two acquires have been logged by now, display_ring and ineligible. With room for one event,
    // the latest is the one expected.
    ASSERT_EQ(rt_acquire_events(&event, 1), 1);
    EXPECT_STREQ(event.name, "ineligible");
}

TEST_F(GlRenderThread, WithoutGpuTimerTheCostIsTheCpuTime) {
    GlRenderThreadCosts before{};
    gl_renderer_render_thread_costs(&before);
    // The variable is set before the render thread starts and removed only after the drain, so it
    // covers all the measured frames.
    setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
    start();
    gl_renderer_render_thread_measure(1);
    for (int frame = 0; frame < 6; ++frame) {
        GL_RT_BACKEND.fill_rect(0, 0, 64, 64, u16(frame));
        gl_renderer_render_thread_frame_boundary();
    }
    rt_drain();
    unsetenv("PSX_DYNRES_GPU_TIMER");
    GlRenderThreadCosts costs{};
    gl_renderer_render_thread_costs(&costs);
    // Six frames are drawn and at least five must be counted, which leaves room for one that is
    // not closed as a measured frame.
    EXPECT_GE(costs.frames - before.frames, 5u);
    EXPECT_EQ(costs.gpu_frames, before.gpu_frames);
    EXPECT_EQ(costs.cost_ns - before.cost_ns, costs.cpu_ns - before.cpu_ns);
}

TEST_F(GlRenderThread, AFrameTheContextLeftIsCountedAsDropped) {
    GlRenderThreadCosts before{}, costs{};
    gl_renderer_render_thread_costs(&before);  // the counters run for the process
    start();
    gl_renderer_render_thread_measure(1);
    GL_RT_BACKEND.fill_rect(0, 0, 8, 8, 1);  // opens the frame's measurement
    // The fill must have run, and so opened the measurement, before the sync moves the context
    // away from the render thread.
    rt_drain();
    gl_renderer_render_thread_sync("display_ring");
    gl_renderer_render_thread_frame_boundary();  // hands it back and closes the frame
    rt_drain();
    gl_renderer_render_thread_costs(&costs);
    EXPECT_EQ(costs.dropped, before.dropped + 1);
    EXPECT_EQ(costs.frames, before.frames);
}

TEST_F(GlRenderThread, EightFramesBehindOnGpuResultsTheNextRunsWithoutAQuery) {
    // The measurement itself, on this thread's context.
    s_rthf_qok = -1;
    rthf_open();
    ASSERT_EQ(s_rthf_qok, 1) << "timer queries on this driver";
    EXPECT_EQ(s_rthf_has_q, 1);
    rthf_close();
    // Eight pending results are faked by moving the head alone; no queries stand behind them. Both
    // indices go back to 0 at the end so that nothing later tries to collect them.
    s_rthf_head = s_rthf_tail + 8;
    rthf_open();
    EXPECT_EQ(s_rthf_has_q, 0);
    rthf_close();
    s_rthf_head = s_rthf_tail = 0;
    s_rthf_qok = -1;
}

TEST_F(GlRenderThread, ADeferredPeekHasACompletionToWaitFor) {
    start();
    GL_RT_BACKEND.fill_rect(32, 32, 16, 16, 0x03E0);
    std::vector<u16> out(16 * 16, 0);
    // The render thread writes into out after this call has returned, so the vector must stay
    // alive and unread until the wait on the ticket is over.
    ASSERT_EQ(gl_renderer_fbo_peek_deferred(32, 32, 16, 16, out.data()), 1);
    const u64 ticket = gl_renderer_fbo_peek_ticket();
    EXPECT_EQ(gl_renderer_fbo_peek_wait(ticket), 1);
    EXPECT_GE(gl_renderer_fbo_peek_completed(), ticket);
    EXPECT_EQ(out[0], 0x03E0);
    EXPECT_EQ(out[255], 0x03E0);
    EXPECT_EQ(stats().acquires, 0u) << "the peek ran on the render thread";
    // Refused arguments complete at once.
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(1020, 0, 16, 16, out.data()), 0);
    EXPECT_EQ(gl_renderer_fbo_peek_wait(gl_renderer_fbo_peek_ticket()), 1);
}

// One trace drawn directly and through the render thread, with and without
// the present thread: the same VRAM and the same scaled picture.
TEST_F(GlRenderThread, ATraceDrawsTheSameDirectAndThreaded) {
    const GlTrace trace = gl_trace_random(53, 150);
    // Mode 0 draws directly, 1 through the render thread, and 2 adds the present thread. Each run
    // brings the renderer up again, so nothing drawn by one run reaches the next.
    auto run = [&](int mode, std::vector<u16> *vram_out, std::vector<u8> *picture) {
        up(2);
        gl_set_services(&services);
        gl_renderer_set_present_thread(mode == 2, 2);
        testing::internal::CaptureStdout();
        if (mode) {
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        }
        // Fetched after the start, because a successful start replaces the active table; an
        // earlier pointer would draw directly and the comparison would prove nothing.
        const GpuRenderBackend *table = gl_backend_get();
        gl_trace_replay(trace, *table, vram.data());
        table->set_draw_area(0, 0, 1023, 511);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        gl_renderer_render_thread_frame_boundary();
        vram_out->assign(GL_VRAM_WORDS, 0);
        table->vram_transfer_out(0, 0, 1024, 512, vram_out->data());
        // The stop brings the context back to this thread, which the glReadPixels below needs. At
        // scale 2 the picture is 2048 x 1024, four bytes a pixel.
        gl_renderer_render_thread_stop();
        testing::internal::GetCapturedStdout();
        picture->assign(2048 * 1024 * 4, 0);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glReadPixels(0, 0, 2048, 1024, GL_RGBA, GL_UNSIGNED_BYTE, picture->data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl_renderer_set_present_thread(0, 2);
    };
    std::vector<u16> direct_vram, threaded_vram, pt_vram;
    std::vector<u8> direct_pic, threaded_pic, pt_pic;
    run(0, &direct_vram, &direct_pic);
    run(1, &threaded_vram, &threaded_pic);
    run(2, &pt_vram, &pt_pic);
    const GlVramDiff d1 = gl_vram_diff(direct_vram.data(), threaded_vram.data());
    const GlVramDiff d2 = gl_vram_diff(direct_vram.data(), pt_vram.data());
    EXPECT_EQ(d1.count, 0);
    EXPECT_EQ(d2.count, 0);
    EXPECT_TRUE(direct_pic == threaded_pic);
    EXPECT_TRUE(direct_pic == pt_pic);
}

// ---- Widescreen records

struct SeenRecord {
    u32 kind, flags;
    std::vector<s32> words;
};
// Filled on the ring's thread without a lock; the test reads it only after rt_drain.
std::vector<SeenRecord> g_seen;
int g_backdrop_class = 0, g_tagged = 0, g_viewport_w = 0;

// A ring whose records are only collected: the recorders and their mirrors
// run as with the render thread, nothing is executed.
class GlWideRecords : public GlRenderThread {
protected:
    // Starts the ring with rt_start instead of the renderer's own start, so the mirrors and
    // s_rth_on have to be set by hand. The GL context never moves, as bind does nothing.
    void SetUp() override {
        GlRenderThread::SetUp();
        if (IsSkipped()) return;
        g_seen.clear();
        g_gpu_services.psx_ws_prim_in_backdrop = [] { return g_backdrop_class; };
        g_gpu_services.psx_ws_prim_is_tagged = [] { return g_tagged; };
        g_gpu_services.gpu_ws_netplay_local_viewport_width = [] { return g_viewport_w; };
        g_gpu_services.gpu_ws_nw_flat_backdrop_enabled = [] { return 1; };
        g_gpu_services.gpu_ws_background_requires_full_composite = [] { return 0; };
        RtConfig config{};
        config.ring_size = u64(1) << 20;
        config.frames_in_flight = 2;
        config.execute = [](void *, const RtCmdHeader *h, const void *payload) {
            SeenRecord r{h->kind, h->flags, std::vector<s32>(h->payload_len / 4)};
            std::memcpy(r.words.data(), payload, r.words.size() * 4);
            g_seen.push_back(std::move(r));
        };
        config.bind = [](void *, int) {};
        ASSERT_EQ(rt_start(&config), 1);
        rth_fill_mirrors();
        // These hold the modes last sent. No hook here answers -1, so the first primitive drawn
        // with a widescreen width has to send them.
        s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
        s_rth_on = 1;
    }
    // This ring was started directly, so it is stopped here before the base class runs its own
    // stop. The rt_running test covers a skipped SetUp, where no ring exists.
    void TearDown() override {
        s_rth_on = 0;
        if (rt_running()) rt_stop();
        g_ws_bd_phase_mode = 1;
        g_ws_bd_stretch_on = 1;
        g_backdrop_class = g_tagged = g_viewport_w = 0;
        GlRenderThread::TearDown();
    }
    // The records of the calls, in order.
    template <class F>
    static std::vector<SeenRecord> records(F &&calls) {
        // Each earlier use ended in a drain, so no record is still arriving when the list is
        // cleared.
        g_seen.clear();
        calls();
        rt_drain();
        return g_seen;
    }
};

TEST_F(GlWideRecords, PrimitivesCarryTheClassificationAndModesGoAheadOfThem) {
    const GpuRenderBackend &b = GL_RT_BACKEND;
    std::vector<SeenRecord> seen = records([&] { b.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].flags, 0u) << "no widescreen width, no classification";

    seen = records([&] { b.wide_configure(424, 52); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, u32(RT_WIDE_CONFIGURE));
    EXPECT_EQ(s_rthm_wide_w, 424);

    // 6 is binary 110, and its low two bits give class 2. The expected flags are then 1 for a
    // classified primitive plus 2 << 2, that is 9.
    g_backdrop_class = 6;  // only the low two bits travel
    g_viewport_w = 212;
    seen = records([&] { b.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, u32(RT_RECORD_MODE));
    // The words are the answers of the three mode hooks: flat backdrop 1, viewport width 212, full
    // composite 0.
    EXPECT_EQ(seen[0].words, (std::vector<s32>{1, 212, 0}));
    EXPECT_EQ(seen[1].kind, u32(RT_DRAW_FLAT_TRIANGLE));
    EXPECT_EQ(seen[1].flags, 1u | (2u << 2)) << "phase mode: the backdrop class";

    g_ws_bd_phase_mode = 0;
    g_tagged = 1;
    seen = records([&] { b.draw_line(0, 0, 8, 8, 1); });
    ASSERT_EQ(seen.size(), 1u) << "the same modes are not sent again";
    // Bit 0 marks the primitive as classified and bit 1 carries the tag, hence 3. The backdrop
    // class is left out although its hook still answers 6.
    EXPECT_EQ(seen[0].flags, 3u) << "placement mode: the HUD tag";

    g_ws_bd_stretch_on = 0;
    g_viewport_w = 0;
    seen = records([&] { b.draw_flat_rect(0, 0, 8, 8, 1); });
    // The viewport width fell from 212 to 0, so a mode record goes ahead again. The tag is still
    // set, but without stretch it no longer reaches the flags.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].words, (std::vector<s32>{1, 0, 0}));
    EXPECT_EQ(seen[1].flags, 0u) << "no stretch, no classification";
}

TEST_F(GlWideRecords, TheMirrorPredictsTheSurfacesTheRenderThreadWillHold) {
    const GpuRenderBackend &b = GL_RT_BACKEND;
    // The results are checked inside the recording lambda because they come from the mirror at the
    // time of the call; the execute hook only collects, so no surface is ever made.
    std::vector<SeenRecord> seen = records([&] {
        b.wide_configure(424, 52);
        for (int base : {0, 320, 640, 960}) EXPECT_EQ(b.wide_set_target(base), 1) << base;
        // The refused target is recorded all the same: the six 24s in the expected list are the
        // four bases, this one and the return to 320.
        EXPECT_EQ(b.wide_set_target(100), 0) << "a fifth display start finds no slot";
        EXPECT_EQ(s_rthm_cur, 0);
        EXPECT_EQ(b.wide_set_target(320), 1) << "a held display start";
        b.wide_disable_target();
        EXPECT_EQ(s_rthm_cur, 0);
        b.wide_configure(448, 64);
        EXPECT_EQ(s_rthm_base[0], -1) << "a width change frees them all";
        b.wide_clear(100, 0, 512, 0);
        EXPECT_EQ(s_rthm_base[0], 100) << "a clear makes its surface";
    });
    const std::vector<u32> kinds = [&] {
        std::vector<u32> k;
        for (const SeenRecord &r : seen) k.push_back(r.kind);
        return k;
    }();
    // 33 is the mode record. It comes once, after the first 22 sets the width, and the second 22
    // does not bring it back because the modes are unchanged.
    EXPECT_EQ(kinds, (std::vector<u32>{22, 33, 24, 24, 24, 24, 24, 24, 25, 22, 26}))
        << "the render modes go once the width is mirrored";
}

// A native-wide trace drawn directly and through the render thread: the same
// widescreen surface, classification and modes travelling with the records.
TEST_F(GlRenderThread, AWideTraceDrawsTheSameDirectAndThreaded) {
    gl_trace_wide_arm_backdrop();
    g_gpu_services.gpu_ws_background_requires_full_composite = [] { return 1; };
    // Both traces go through a direct and a threaded run, each on a renderer brought up afresh,
    // and only the dumps of the wide surface are compared.
    for (GlTrace trace : {gl_trace_wide_rects(), gl_trace_wide_native()}) {
        auto run = [&](int threaded, std::vector<u32> *dump) {
            up(2);
            gl_set_services(&services);
            testing::internal::CaptureStdout();
            if (threaded) ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
            const GpuRenderBackend *table = gl_backend_get();
            gl_trace_replay(trace, *table, vram.data());
            *dump = gl_wide_dump(*table, 0, nullptr, nullptr);
            gl_renderer_render_thread_stop();
            testing::internal::GetCapturedStdout();
        };
        std::vector<u32> direct, threaded;
        run(0, &direct);
        run(1, &threaded);
        // Two empty dumps would compare as equal, so the direct run must have produced a surface
        // first.
        ASSERT_FALSE(direct.empty()) << trace.name;
        EXPECT_EQ(gl_wide_diff(direct, threaded, 848).count, 0) << trace.name;
    }
    // This global outlives the fixture and TearDown does not reset it, so it is cleared here for
    // the tests that follow.
    g_gl_trace_mark = nullptr;
}

}  // namespace
