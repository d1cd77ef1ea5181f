// The software presenter in a real window: a known picture drawn through the
// GPU ports reaches the window, and the windowed host frame paces and presents
// in its step order.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "host_frame.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_present.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "session_control.h"
#include "video_telemetry.h"
#include "widescreen.h"
#include "window_test_video.h"

namespace fs = std::filesystem;

namespace {

void gp0(std::initializer_list<u32> words) {
    for (u32 w : words) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(w);
    }
}

// Four quadrants of 320 x 240 in four colours, with a 15-bit ramp along the top.
void draw_known_picture() {
    gpu_init();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    for (u32 word : {0x00000000u, 0x03000000u, 0x05000000u, 0x08000001u, 0x06000000u | 0x260 | 0xC60 << 12,
                     0x07000000u | 16 | 256 << 10})
        gpu_write_gp1(word);
    gp0({0x020000F8, 0x00000000, 0x007800A0});  // red
    gp0({0x0200F800, 0x000000A0, 0x007800A0});  // green
    gp0({0x02F80000, 0x00780000, 0x007800A0});  // blue
    gp0({0x02F8F8F8, 0x007800A0, 0x007800A0});  // white
    for (int x = 0; x < 320; x += 16) {
        const u32 shade = u32(x / 16 * 12);
        gp0({0x02000000 | shade << 16 | shade, u32(x), 0x00100010});
    }
}

// Window pixels (RGB, w x h) that differ from the picture pixel whose area
// they lie in the centre of; the first five are reported.
int window_mismatches(const u8 *window, int w, int h, const std::vector<u32> &picture, int pw, int ph) {
    int mismatches = 0;
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const u32 want = picture[size_t(y) * size_t(pw) + size_t(x)] & 0xFFFFFF;
            const int wx = int((x + 0.5) * w / pw);
            const int wy = int((y + 0.5) * h / ph);
            const u8 *p = window + (size_t(wy) * w + wx) * 3;
            const u32 got = u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
            if (got != want && ++mismatches <= 5)
                ADD_FAILURE() << x << "," << y << " window " << std::hex << got << " picture " << want;
        }
    return mismatches;
}

class PresentWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display";
        window_test_video_settings("VexilCast present test");
        ASSERT_EQ(host_output_setup(nullptr), -1) << SDL_GetError();
        ASSERT_NE(sdl_renderer, nullptr);
        shots_ = fs::temp_directory_path() / ("vx_present_gui_" + std::to_string(::getpid()));
        present_shot_set_folder(shots_);
        present_session_reset();
    }
    void TearDown() override {
        present_shot_set_folder({});
        if (!shots_.empty()) fs::remove_all(shots_);
        host_output_shutdown();
    }
    fs::path shots_;
};

TEST_F(PresentWindow, KnownPictureReachesTheWindow) {
    draw_known_picture();
    ASSERT_TRUE(present_shot_request("window.png"));
    const u32 seq = present_shot_seq();
    psx_video_telemetry_reset_all();
    ASSERT_EQ(host_present_frame(), 1);
    ASSERT_EQ(present_shot_seq(), seq + 1);
    ASSERT_TRUE(present_shot_ok());

    int w = 0, h = 0, n = 0;
    u8 *window = stbi_load((shots_ / "window.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(window, nullptr) << stbi_failure_reason();
    int out_w = 0, out_h = 0;
    SDL_GetCurrentRenderOutputSize(sdl_renderer, &out_w, &out_h);
    EXPECT_EQ(w, out_w);
    EXPECT_EQ(h, out_h);

    // The 4:3 picture fills the window; compare each guest pixel with the
    // window pixel at the centre of the area it covers.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    std::vector<u32> display(size_t(info.width) * size_t(info.height));
    for (int y = 0; y < info.height; ++y)
        for (int x = 0; x < info.width; ++x) display[size_t(y) * 320 + size_t(x)] = gpu_display_pixel_argb(&info, x, y);
    EXPECT_EQ(window_mismatches(window, w, h, display, info.width, info.height), 0);
    stbi_image_free(window);

    PsxVideoTelemetrySnapshot snap{};
    psx_video_telemetry_snapshot(&snap);
    EXPECT_EQ(snap.presents, 1u);
    EXPECT_EQ(snap.presenter, 1u);
    EXPECT_EQ(s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)].kind, 1);
}

// At internal scale 2 the software presenter shows the high-resolution
// surface, where primitives are drawn on the finer grid: a diagonal edge moves
// one pixel every row, not two every second row as the native picture would.
TEST_F(PresentWindow, ScaledPictureShowsPrimitivesOnTheFinerGrid) {
    // The window as a session at internal scale 2 opens it.
    host_output_shutdown();
    g_video_scale = 2;
    ASSERT_EQ(host_output_setup(nullptr), -1) << SDL_GetError();
    draw_known_picture();
    ASSERT_EQ(gr_set_scale(2), 2);
    gp0({0x02000000, 0x00000000, 0x00F00140});              // black, on both surfaces
    gp0({0xE3000000, 0xE4000000 | 319 | 239 << 10, 0xE5000000});
    gp0({0x20F8F8F8, 0x00000000, 0x00000050, 0x00500000});  // white triangle (0,0) (80,0) (0,80)
    gp0({0x6000F800, 0x00A000A0, 0x00200020});              // green tile at (160, 160)
    ASSERT_TRUE(present_shot_request("scaled.png"));
    ASSERT_EQ(host_present_frame(), 1);
    ASSERT_TRUE(present_shot_ok());
    int w = 0, h = 0, n = 0;
    u8 *window = stbi_load((shots_ / "scaled.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(window, nullptr) << stbi_failure_reason();

    std::vector<u32> scaled(size_t(640) * 480);
    const GpuPixelBuffer out{scaled.data(), 640, 480, 640 * 4};
    gr_render_display_hires(&out, 0, 0, 320, 240);
    // The high-resolution row 1 ends a pixel short of row 0: the 2x grid.
    const auto white_run = [&](int row) {
        int x = 0;
        while (x < 640 && (scaled[size_t(row) * 640 + size_t(x)] & 0xFFFFFF) == 0xFFFFFF) ++x;
        return x;
    };
    EXPECT_EQ(white_run(0), 160);
    EXPECT_EQ(white_run(1), 159);
    EXPECT_EQ(scaled[size_t(330) * 640 + 330] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(window_mismatches(window, w, h, scaled, 640, 480), 0) << w << "x" << h;
    stbi_image_free(window);
    gr_set_scale(1);
    g_video_scale = 1;
}

int world_scene_yes() { return 1; }

// Native-wide at 16:9: a rectangle drawn right of the 4:3 screen is kept by
// the wider surface, which the presenter shows across the window.
TEST_F(PresentWindow, NativeWidePictureIsPresentedWiderWithItsMargin) {
    draw_known_picture();
    const GpuServices saved = g_gpu_services;
    ws_fill_gpu_services(&g_gpu_services);
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_mod_set_world_scene_predicate(world_scene_yes);
    g_ws_engaged = 1;
    g_ws_native_wide = 1;
    ws_nw_sync_target();
    gp0({0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000});
    gp0({0x60F800F8, 0x00600150, 0x00200014});  // magenta tile at (336, 96), off the 4:3 screen
    ASSERT_EQ(ws_native_wide_active(), 1);
    ASSERT_TRUE(present_shot_request("wide.png"));
    ASSERT_EQ(host_present_frame(), 1);
    ASSERT_TRUE(present_shot_ok());
    const PresentRingEntry e = s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)];
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_configure(4, 3, 0, 0, 0);
    g_ws_engaged = 0;
    g_gpu_services = saved;
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.wide_fallback, 0);
    EXPECT_EQ(e.present_width, 426);
    EXPECT_EQ(e.nw_extra, 106);
    int w = 0, h = 0, n = 0;
    u8 *window = stbi_load((shots_ / "wide.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(window, nullptr) << stbi_failure_reason();
    // Surface column 53 + 346 of 426, row 106 of 240.
    const u8 *p = window + (size_t(106 * h / 240) * w + size_t(399 * w / 426)) * 3;
    EXPECT_EQ(u32(p[0]) << 16 | u32(p[1]) << 8 | p[2], 0xFF00FFu) << w << "x" << h;
    stbi_image_free(window);
}

std::vector<std::string> g_steps;
u64 g_fake_now = 0;
u64 fake_counter() { return g_fake_now; }
u64 fake_frequency() { return 1000000; }
void fake_sleep(u64 micros) {
    g_steps.emplace_back("sleep");
    g_fake_now += micros + 200;  // the wait wakes 200 us early; land on the deadline
}
const PsxHostClock kFakeClock = {fake_counter, fake_frequency, fake_sleep};

TEST_F(PresentWindow, WindowedFrameSamplesPacesThenPresents) {
    draw_known_picture();
    const HostServices saved = host_services();
    HostServices &s = host_services();
    s.drain_host_events = [] { g_steps.emplace_back("drain_events"); return 1; };
    s.host_pause_service = [] { g_steps.emplace_back("pause_service"); };
    s.sample_pad_into_sio = [](u32) { g_steps.emplace_back("sample_pads"); };
    s.set_pads_released = [] { g_steps.emplace_back("pads_released"); };
    s.rumble_tick = [] { g_steps.emplace_back("rumble"); };
    s.audio_pump = [] { g_steps.emplace_back("audio_pump"); };
    s.mod_frame_hooks = [] { g_steps.emplace_back("mod_hooks"); };
    s.latency_ring_mark = [](int point) { g_steps.emplace_back("mark" + std::to_string(point)); };
    s.dynres_tick = [] { g_steps.emplace_back("dynres"); };
    psx_host_set_clock(&kFakeClock);
    g_fake_now = 5000000;
    g_frame_period_ms = 10.0;
    g_guest_frame_period_ms = 10.0;
    ::setenv("PSX_HOST_REFRESH_HZ", "30", 1);  // no match: keep the guest period
    g_low_latency_input = 1;                   // input is sampled again after the wait

    sdl_vblank_present();  // the first frame only starts the pacer
    g_steps.clear();
    sdl_vblank_present();
    const std::vector<std::string> want = {"drain_events", "pause_service", "sample_pads", "rumble",
                                           "audio_pump",   "mod_hooks",     "sleep",       "mark1",
                                           "sample_pads",  "mark2",         "mark3",       "dynres"};
    std::vector<std::string> merged;
    for (const std::string &step : g_steps)
        if (merged.empty() || merged.back() != step || step != "sleep") merged.push_back(step);
    EXPECT_EQ(merged, want);

    // Fast-forward at 2.5x: paced at the period over 2.5, one present in 3; "max" never waits.
    ::setenv("PSX_FAST_FORWARD_SPEED", "2.5", 1);
    g_fast_forward_held = 1;
    const u64 ring = s_pres_ring_total;
    u64 start = g_fake_now;
    for (int i = 0; i < 6; ++i) sdl_vblank_present();
    EXPECT_EQ(s_pres_ring_total - ring, 2u);
    EXPECT_NEAR(double(g_fake_now - start), 6 * 4000.0, 4000.0);
    ::setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    const u64 ring_max = s_pres_ring_total;
    start = g_fake_now;
    for (int i = 0; i < 8; ++i) sdl_vblank_present();
    EXPECT_EQ(s_pres_ring_total - ring_max, 2u);
    EXPECT_EQ(g_fake_now, start);
    g_fast_forward_held = 0;
    ::unsetenv("PSX_FAST_FORWARD_SPEED");
    ::unsetenv("PSX_HOST_REFRESH_HZ");
    psx_host_set_clock(nullptr);
    host_services() = saved;
}

TEST_F(PresentWindow, EndedNetplaySessionStopsTheFrameAfterTheEventPump) {
    draw_known_picture();
    const HostServices saved = host_services();
    HostServices &s = host_services();
    s.drain_host_events = [] {
        g_steps.emplace_back("drain_events");
        return 0;
    };
    s.sample_pad_into_sio = [](u32) { g_steps.emplace_back("sample_pads"); };
    s.audio_pump = [] { g_steps.emplace_back("audio_pump"); };
    s.dynres_tick = [] { g_steps.emplace_back("dynres"); };
    const u64 ring = s_pres_ring_total;
    g_steps.clear();
    sdl_vblank_present_body();
    EXPECT_EQ(g_steps, std::vector<std::string>{"drain_events"});
    EXPECT_EQ(s_pres_ring_total, ring) << "nothing is presented";
    host_services() = saved;
}

}  // namespace
