// Mono render passes end to end: a guest program draws a moving bar through
// GP0, the GPU core and the OpenGL renderer; the mods' plan asks the
// renderer for phases, each phase runs the guest's own drawing code again in
// a render transaction, and the real present path then shows the promoted
// generation, whose images lie between the two real frames. With projection
// replay the guest's GTE-projected triangle is drawn again at the blended
// matrices of the frame driver's phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "gl_held_pixel.h"
#include "gl_internal.h"
#include "gl_test_window.h"
#include "gl_xr_test_services.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "host_time.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "render_pass.h"
#include "render_pass_frame.h"
#include "render_pass_plan.h"
#include "render_pass_span_machine.h"
#include "render_pass_projection.h"
#include "state_test_util.h"

namespace gl_render_pass_guest_test {

#ifdef VX_GUEST_RENDER_PASS_SPAN_BIN

constexpr u32 kStop = 0x80100F00u;
constexpr int kEndlessSpan = 3;
constexpr int kBarSpan = 4;
constexpr int kEyeBarSpan = 5;
constexpr int kTurnSpan = 6;
constexpr int kBarWidth = 16;

u32 g_spans[7] = {};

u64 g_clock_us = 1000000;
const PsxHostClock kStepClock = {[] { return ++g_clock_us; }, [] { return u64(1000000); },
                                 [](u64 micros) { g_clock_us += micros; }};

// The guest's scene at a time in 16.16 frames; the bar's left edge is 40 + 100 * time.
int draw_bar(CPUState *ctx, u32 time_q16) {
    ctx->gpr[4] = time_q16;
    ctx->gpr[31] = kStop;
    psx_dispatch_call(ctx, g_spans[kBarSpan], kStop);
    return ctx->gpr[2] != 0;
}

int bar_x(u32 time_q16) { return 40 + int((u64(time_q16) * 100) >> 16); }

// A mono pass draws the frame being shown, moved on by the pass's phase.
int draw_phase(CPUState *ctx, void *frame, int alpha_q16) {
    return draw_bar(ctx, *static_cast<const u32 *>(frame) + u32(alpha_q16));
}

// The left edge of the first white run in a row of an RGB image.
int white_edge(const std::vector<u8> &rgb, int width, int row) {
    for (int x = 0; x < width; ++x) {
        const u8 *p = &rgb[(std::size_t(row) * width + x) * 3];
        if (p[0] > 0xC0 && p[1] > 0xC0 && p[2] > 0xC0) return x;
    }
    return -1;
}

// The bar's left edge in the window as the last present left it.
int shown_edge(SDL_Window *window) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    for (int x = 0; x < w; ++x)
        if ((gl_held_rgb(window, x, h / 2) & 0xFF) > 0xC0) return x;
    return -1;
}

class GlRenderPassGuest : public testing::Test {
protected:
    void SetUp() override {
        window = gl_test_window(3, 3, 320, 240);
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        render_pass_span_machine::set_up(VX_GUEST_RENDER_PASS_SPAN_BIN, g_spans, 7);
        if (HasFatalFailure()) return;

        gpu_services = GpuServices{};
        gpu_services.gl_backend_get = gl_backend_get;
        gpu_set_services(&gpu_services);
        testing::internal::CaptureStdout();
        gr_set_backend(GPU_RENDERER_OPENGL);
        gpu_init();
        const int ok = gl_renderer_init_context(window);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1);
        gl_renderer_pass_journal_services(&gl_services_table);
        gl_set_services(&gl_services_table);
        render_pass_set_renderer(gl_renderer_render_passes());
        render_pass_reset_session();
        psx_host_set_clock(&kStepClock);
    }
    void TearDown() override {
        if (!window) return;
        psx_host_set_clock(nullptr);
        g_overlay_flush_pending_cycles = nullptr;
        render_pass_set_renderer(nullptr);
        testing::internal::CaptureStderr();
        gl_renderer_set_interpolation(0, 60, 0, 30, 0);
        gl_renderer_set_interpolation_source(0);
        testing::internal::GetCapturedStderr();
        gl_set_services(nullptr);
        gl_renderer_shutdown();
        gpu_set_services(nullptr);
        testing::internal::CaptureStdout();
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        testing::internal::GetCapturedStdout();
        render_pass_span_machine::tear_down();
        SDL_DestroyWindow(window);
    }
    // A real frame: drawn by the guest, then presented as the host does at a vertical blank.
    void real_frame(u32 time_q16) {
        ASSERT_EQ(draw_bar(&g_state_cpu, time_q16), 1);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    }
    SDL_Window *window = nullptr;
    GpuServices gpu_services{};
    GlServices gl_services_table{};
};

TEST_F(GlRenderPassGuest, PlannedMonoPassesAreShownBetweenTheTwoRealFrames) {
    // 30 guest frames a second shown at 120 Hz, held rather than blended.
    testing::internal::CaptureStderr();
    gl_renderer_set_interpolation(1, 60, 120, 30, 2);
    gl_renderer_set_interpolation_source(1);
    testing::internal::GetCapturedStderr();
    real_frame(0);
    ASSERT_EQ(psx_mod_render_pass_status(), 0);
    // Passes are known to be cheap, so the plan takes more than one phase.
    for (int i = 0; i < 3; ++i) gl_renderer_pass_note_cost(10);

    // The next real frame is built; before it is shown, the passes draw on from it.
    const u32 frame = 65536;
    ASSERT_EQ(draw_bar(&g_state_cpu, frame), 1);
    const Bytes before = state_raw_capture();
    s32 phases[16] = {};
    const int planned = psx_mod_render_pass_plan(1, 0, phases, 16);
    ASSERT_GE(planned, 2);
    for (int i = 0; i < planned; ++i) {
        SCOPED_TRACE(phases[i]);
        const VAVEreRenderPass request{16, phases[i], 0, 0, 320, 240};
        ASSERT_EQ(psx_mod_render_pass(&g_state_cpu, &request, draw_phase, const_cast<u32 *>(&frame)), 1);
    }
    EXPECT_EQ(state_raw_capture(), before) << "the passes left the machine as it was";
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.passes, u64(planned));
    EXPECT_EQ(stats.plans, 1u);

    PassDiag diag_before{};
    gl_renderer_pass_diag(&diag_before);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    PassDiag diag_after{};
    gl_renderer_pass_diag(&diag_after);
    EXPECT_EQ(diag_after.promotions - diag_before.promotions, 1u);
    EXPECT_GE(diag_after.pass_presents - diag_before.pass_presents, 2u) << "the interval is shown from the generation";
    EXPECT_EQ(diag_after.frame_images, u64(planned) + 1);

    // The generation: the real frame first, then each phase's image, the bar moving on.
    const GlPassGeneration &g = s_pgen[s_pgen_cur];
    ASSERT_EQ(g.promoted, 1);
    ASSERT_EQ(g.count, u32(planned) + 1);
    const int scale = std::max(1, s_hr_scale);
    for (u32 i = 0; i < g.count; ++i) {
        SCOPED_TRACE(i);
        const u32 phase = i == 0 ? 0 : u32(phases[i - 1]);
        EXPECT_EQ(g.phases[i], phase);
        const std::vector<u8> rgb = gl_texture_pixels(gl_pass_gen_texture(s_pgen_cur, int(i)), g.out_w, g.out_h, GL_RGB);
        const int edge = white_edge(rgb, g.out_w, g.out_h / 2);
        EXPECT_EQ(edge, bar_x(frame + phase) * scale);
        if (i > 0) {
            EXPECT_GT(edge, bar_x(frame) * scale);
            EXPECT_LT(edge, bar_x(2 * frame) * scale);
        }
    }
    // Each present of the interval shows the image of its phase, between the two real frames.
    for (u32 i = 0; i < g.count; ++i) {
        SCOPED_TRACE(i);
        const double x = double(g.phases[i]) / 65536.0 + 0.01;
        ASSERT_EQ(pass_gen_present(u64(g.start + g.duration * x), 0, g.out_w, g.out_h, 1), 1);
        const int edge = shown_edge(window);
        EXPECT_NEAR(edge, bar_x(frame + g.phases[i]), 1);
        EXPECT_GE(edge, bar_x(frame) - 1);
        EXPECT_LT(edge, bar_x(2 * frame));
    }
    // The second real frame has the bar at its own place.
    real_frame(2 * frame);
    EXPECT_NEAR(shown_edge(window), bar_x(2 * frame), 1);
}

// ---- Pairs on the renderer: each eye's view offset moves the GTE's projection ----

// What the eyes of a pair do: decline, spin, or take host time.
struct EyeScript {
    int decline_eye = -1;
    int endless_eye = -1;
    u64 us_per_eye = 0;
};

int run_eye(CPUState *ctx, int eye, int span) {
    EXPECT_EQ(psx_mod_render_view_offset(16 * eye, 0, 0), 1);
    ctx->gpr[31] = kStop;
    psx_dispatch_call(ctx, g_spans[span], kStop);
    return ctx->gpr[2] != 0;
}

int scripted_eye(CPUState *ctx, void *user, int eye) {
    const EyeScript &script = *static_cast<const EyeScript *>(user);
    g_clock_us += script.us_per_eye;
    const int drawn = run_eye(ctx, eye, eye == script.endless_eye ? kEndlessSpan : kEyeBarSpan);
    return eye == script.decline_eye ? 0 : drawn;
}

int capture_eye(CPUState *ctx, void *user, int) { return run_eye(ctx, *static_cast<const int *>(user), kEyeBarSpan); }

// The bar's left edge in a row of RGBA pixels.
int rgba_edge(const std::vector<u8> &rgba, int width, int row) {
    for (int x = 0; x < width; ++x)
        if (rgba[(std::size_t(row) * width + x) * 4] > 0xC0) return x;
    return -1;
}

const VAVEreRenderPass kPair{16, 1, 0, 0, 320, 240};

RenderStereoStats stereo() {
    RenderStereoStats out{};
    render_stereo_get_stats(&out);
    return out;
}

TEST_F(GlRenderPassGuest, AStereoPairIsPublishedAndTheCapturePairReadsBothEyesBack) {
    ASSERT_EQ(psx_mod_render_stereo_status(), 0);
    EyeScript script;
    // The digest covers the DMA snapshot once a first checkpoint made its buffer.
    ASSERT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, scripted_eye, &script), 1);
    const Bytes before = state_raw_capture();
    const u64 hash = state_hash(&g_state_cpu);
    ASSERT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, scripted_eye, &script), 1);
    EXPECT_EQ(state_raw_capture(), before);
    EXPECT_EQ(state_hash(&g_state_cpu), hash);
    GlStereoDiag diag{};
    gl_renderer_stereo_diag(&diag);
    EXPECT_EQ(diag.valid, 1u);
    EXPECT_EQ(diag.pair_id, stereo().last_pair_id);
    EXPECT_EQ(diag.guest_cycle, psx_get_cycle_count());
    EXPECT_EQ(diag.width, u32(320 * std::max(1, s_hr_scale)));
    const RenderStereoStats s = stereo();
    EXPECT_EQ(s.pairs, 2u);
    EXPECT_EQ(s.eye_view[1][0], 16) << "the right eye's view offset";

    const int eyes[2] = {0, 1};
    std::vector<u8> rgba(320 * 240 * 8);
    ASSERT_EQ(psx_mod_render_capture_rgba_pair(&g_state_cpu, &kPair, capture_eye, const_cast<int *>(&eyes[0]),
                                               const_cast<int *>(&eyes[1]), rgba.data(), u32(rgba.size())),
              1);
    EXPECT_EQ(rgba_edge(rgba, 320, 120), 160) << "the left eye";
    EXPECT_EQ(rgba_edge(rgba, 320, 240 + 120), 176) << "the right eye, 16 to the right";
    EXPECT_EQ(state_raw_capture(), before);
    gl_renderer_stereo_diag(&diag);
    EXPECT_EQ(diag.pair_id, 2u) << "the capture pair publishes nothing";
}

int g_moving_flushes = 0;

TEST_F(GlRenderPassGuest, FailedPairsNameTheirReasonAndThePublishedPairStays) {
    EyeScript fine;
    ASSERT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, scripted_eye, &fine), 1);
    struct Case {
        const char *name;
        EyeScript script;
        bool moving_flush;
        const char *reason;
        int failed_eye;
    };
    const Case cases[] = {
        {"the watchdog cuts the right eye", {-1, 1, 0}, false, "eye_abort", 1},
        {"the left eye declines", {0, -1, 0}, false, "eye_refused_or_discarded", 0},
        {"guest time moves between the eyes", {}, true, "checkpoint_changed", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cycles still to hand over at every flush move guest time on.
        if (c.moving_flush) g_overlay_flush_pending_cycles = [] { psx_advance_cycles(u32(++g_moving_flushes)); };
        const Bytes before = state_raw_capture();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, scripted_eye, const_cast<EyeScript *>(&c.script)), 0);
        testing::internal::GetCapturedStderr();
        g_overlay_flush_pending_cycles = nullptr;
        if (!c.moving_flush) EXPECT_EQ(state_raw_capture(), before);
        const RenderStereoStats s = stereo();
        EXPECT_STREQ(s.last_failed_reason, c.reason);
        EXPECT_EQ(s.last_failed_eye, c.failed_eye);
        EXPECT_EQ(s.retained_pair_id, 1u);
        GlStereoDiag diag{};
        gl_renderer_stereo_diag(&diag);
        EXPECT_EQ(diag.valid, 1u);
        EXPECT_EQ(diag.pair_id, 1u) << "the first pair stays on show";
        EXPECT_EQ(diag.staged_mask, 0u) << "the half-staged pair was dropped";
    }
}

TEST_F(GlRenderPassGuest, PairsSlowerThanTheBudgetShedUntilTheStreakEnds) {
    psx_mod_stereo_set_budget_ms(5.0);
    EyeScript slow;
    slow.us_per_eye = 10000;
    EyeScript fast;
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, scripted_eye, &slow), 1);
    int sheds = 0;
    for (int pair = 0; pair < 8; ++pair) {
        g_clock_us += 10000;
        sheds += psx_mod_render_stereo(&g_state_cpu, &kPair, scripted_eye, &slow) == 0;
    }
    EXPECT_EQ(sheds, 8);
    const RenderStereoStats during = stereo();
    EXPECT_EQ(during.shed, 8u);
    EXPECT_GE(during.shed_streak_ms, 70u);
    g_clock_us += 10000;
    EXPECT_EQ(psx_mod_render_stereo(&g_state_cpu, &kPair, scripted_eye, &fast), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "vexilcast: stereo shed streak ended after 8 skipped, " + std::to_string(during.shed_streak_ms) +
                       " ms\n");
    EXPECT_EQ(stereo().pairs, 2u);
    GlStereoDiag diag{};
    gl_renderer_stereo_diag(&diag);
    EXPECT_EQ(diag.pair_id, stereo().last_pair_id);
}

// The guest's matrix variable: eight GTE control words, a turn about the
// view axis and the triangle 1000 units in front.
constexpr u32 kTurnMatrix = 0x80100200u;

void write_turn(double angle) {
    const s16 c = s16(std::lround(std::cos(angle) * 4096)), s = s16(std::lround(std::sin(angle) * 4096));
    const auto pair = [](s16 lo, s16 hi) { return u32(u16(lo)) | u32(u16(hi)) << 16; };
    const u32 words[8] = {pair(c, s16(-s)), pair(0, s), pair(c, 0), 0, 4096, 0, 0, 1000};
    std::memcpy(memory_get_ram_ptr() + (kTurnMatrix & 0x1FFFFFu), words, sizeof words);
}

int draw_turn(CPUState *ctx) {
    ctx->gpr[4] = kTurnMatrix;
    ctx->gpr[31] = kStop;
    psx_dispatch_call(ctx, g_spans[kTurnSpan], kStop);
    return ctx->gpr[2] != 0;
}

struct Replay {
    ProjectionHistory *history;
    std::vector<int> phases;
};

int replay_turn(CPUState *ctx, void *user, int alpha_q16) {
    auto *replay = static_cast<Replay *>(user);
    replay->phases.push_back(alpha_q16);
    psx_projection_replay_begin(replay->history, u32(alpha_q16));
    const int drawn = draw_turn(ctx);
    psx_projection_replay_end(replay->history);
    return drawn;
}

// The angle of the white pixels' centre about the screen centre, y down.
double shown_angle(const std::vector<u8> &rgb, int w, int h) {
    double sx = 0, sy = 0, n = 0;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const u8 *p = &rgb[(std::size_t(row) * w + x) * 3];
            if (p[0] < 0x80) continue;
            sx += x + 0.5;
            sy += row + 0.5;
            n += 1;
        }
    if (n == 0) return -100;
    return std::atan2(sy / n - h / 2.0, sx / n - w / 2.0);
}

TEST_F(GlRenderPassGuest, ReplayedProjectionsTurnTheTriangleBetweenTheTwoRealFrames) {
    testing::internal::CaptureStderr();
    gl_renderer_set_interpolation(1, 60, 120, 30, 2);
    gl_renderer_set_interpolation_source(1);
    testing::internal::GetCapturedStderr();
    g_state_cpu.cop0[12] |= 0x40000000u;  // COP2 usable
    Replay replay{psx_projection_create(64), {}};
    ASSERT_NE(replay.history, nullptr);
    constexpr double kFrom = 0.2, kTo = 0.6;

    // Two real frames, the triangle turned by 0.4 rad between them.
    write_turn(kFrom);
    psx_projection_capture_begin(replay.history);
    ASSERT_EQ(draw_turn(&g_state_cpu), 1);
    psx_projection_capture_end(replay.history, 1, 100.0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    for (int i = 0; i < 3; ++i) gl_renderer_pass_note_cost(10);
    write_turn(kTo);
    psx_projection_capture_begin(replay.history);
    ASSERT_EQ(draw_turn(&g_state_cpu), 1);
    psx_projection_capture_end(replay.history, 1, 100.0);
    VAVEreProjectionStats stats{};
    psx_projection_stats(replay.history, &stats);
    ASSERT_EQ(stats.moved, 1u);

    const Bytes before = state_raw_capture();
    const VAVEreRenderPassFrame request{20, 1, 0, 0, 0, 320, 240};
    const int passes = psx_mod_render_pass_frame(&g_state_cpu, &request, replay_turn, &replay);
    ASSERT_GE(passes, 2);
    EXPECT_EQ(passes, int(replay.phases.size()));
    EXPECT_EQ(state_raw_capture(), before) << "the passes left the machine as it was";
    EXPECT_EQ(g_psx_projection_command, nullptr);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);

    // The generation: the real frame at its own angle, then each phase's image at the blended one.
    const GlPassGeneration &g = s_pgen[s_pgen_cur];
    ASSERT_EQ(g.promoted, 1);
    ASSERT_EQ(g.count, u32(passes) + 1);
    for (u32 i = 0; i < g.count; ++i) {
        SCOPED_TRACE(i);
        const double t = i == 0 ? 1.0 : double(replay.phases[i - 1]) / 65536.0;
        const std::vector<u8> rgb = gl_texture_pixels(gl_pass_gen_texture(s_pgen_cur, int(i)), g.out_w, g.out_h, GL_RGB);
        const double angle = shown_angle(rgb, g.out_w, g.out_h);
        EXPECT_NEAR(angle, kFrom + (kTo - kFrom) * t, 0.025);
        if (t > 0.1 && t < 0.9) {
            EXPECT_GT(angle, kFrom + 0.02);
            EXPECT_LT(angle, kTo - 0.02);
        }
    }
    psx_projection_destroy(replay.history);
}

#endif

}  // namespace gl_render_pass_guest_test
