// Wide pictures through the OpenGL renderer's later stages: the guest scenes
// of ws_scenes booted from their disc, native-wide through the mod
// interface's 16:9 choice, with frame generation, frame blending, post
// effects, the high-resolution window, the backdrop gate's counts and a
// savestate taken while an ordering table is being walked, each checked
// against pictures read back from the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "debug_server.h"
#include "dma.h"
#include "gl/fg_scripted_clock.h"
#include "gl_internal.h"
#include "host_dynres.h"
#include "host_savestate.h"
#include "host_time.h"
#include "savestate.h"
#include "test_temp_dir.h"
#include "wide_guest_session.h"
#include "ws_scenes.h"

namespace present_wide_effects_test {

using namespace wide_guest;
namespace fs = std::filesystem;

namespace {

#if defined(VX_GUEST_WS_SCENES_DISC) && defined(VX_DEMO_ROM)

// 16:9 over a 320-column display: 426 columns, the 4:3 picture 53 in.
constexpr int kWide = 426, kOff = 53;
// Guest frames and wall-clock seconds a run may take at most.
constexpr u64 kMaxVblanks = 1200;
constexpr int kMaxSeconds = 90;

// Squeezed pictures, interface elements anchored, and the game in play while
// the scene word holds the ordering-table scene.
static_assert(GUEST_RESULT_ADDR + 4 * WS_SCENE_WORD == 0x801FF030 && WS_SCENE_ORDER == 4);

std::string game_toml(bool native_wide) {
    const auto symbols = read_symbols(VX_GUEST_WS_SCENES_SYMS);
    return "[game]\nname = \"Scenes\"\nid = \"SLUS-00003\"\nexe = \"WSSCENES.EXE\"\n"
           "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
           "text_size = \"0x4000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n"
           "[widescreen]\ngte_game_mode = true\nnw_hud_corners = true\n" +
           std::string(native_wide ? ""
                                   : "native_wide = false\nauto_ui_squash = true\n"
                                     "gameplay_state_addr = \"0x801FF030\"\ngameplay_state_values = [\"0x4\"]\n") +
           "[widescreen.cull]\nslti_sites = [" + hex(symbols.at("ws_scene_slti")) + "]\nbltz_sites = [" +
           hex(symbols.at("ws_scene_bltz")) + "]\n";
}

u32 frames_drawn() { return guest_result_word(GUEST_RESULT_FIRST); }

// What every host frame of these runs starts with: the scene for the
// program, and the outer bounds on the run.
struct SceneRun {
    u32 scene = 0;
    u64 vblanks = 0;
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxSeconds);
    bool tick() {
        ++vblanks;
        if (frames_drawn() == 0) psx_host_write_word(GUEST_RESULT_ADDR + 4 * WS_SCENE_WORD, scene);
        if (vblanks > kMaxVblanks || std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "scene " << scene << " still running after " << vblanks << " frames";
            psx_request_return_to_lobby();
            return false;
        }
        return true;
    }
};

// The burst files of a folder in the order they were taken.
std::vector<fs::path> shots_in(const fs::path &dir, const std::string &prefix) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Mean picture column of the red pixels in `row` of the wide picture; -1 for none.
double red_column(const WindowShot &shot, int row) {
    double sum = 0;
    int n = 0;
    for (int x = 0; x < kWide; ++x)
        if (classify(shot.at(x, row, kWide, 240, 16, 9)) == kMargin) sum += x, ++n;
    return n ? sum / n : -1;
}

// The centres of the runs along `row` of pixels of pure red (c 0) or green
// (c 1) whose strength lies in [lo, hi], in picture columns.
std::vector<double> runs_of(const WindowShot &shot, int row, int c, int lo, int hi) {
    std::vector<double> centres;
    int start = -1;
    for (int x = 0; x <= kWide; ++x) {
        const u8 *p = x < kWide ? shot.at(x, row, kWide, 240, 16, 9) : nullptr;
        const bool in = p && p[c] >= lo && p[c] <= hi && 4 * p[(c + 1) % 3] < p[c] && 4 * p[(c + 2) % 3] < p[c];
        if (in && start < 0) start = x;
        if (!in && start >= 0) {
            centres.push_back((start + x - 1) / 2.0);
            start = -1;
        }
    }
    return centres;
}

class PresentWideEffects : public testing::Test {
protected:
    void SetUp() override {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display";
        dir_ = vx_test_process_dir("vx_wide_effects_") / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "game.toml") << game_toml(true);
        std::ofstream(dir_ / "squeeze.toml") << game_toml(false);
    }
    void TearDown() override {
        // The renderer keeps its switches from one session to the next.
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_interpolation(0, 60, 0, 60, 0);
        gl_renderer_set_interpolation_source(0);
        g_frame_generation = 0;
        g_frame_interpolation = g_frame_interpolation_fps = g_frame_interpolation_source = 0;
        g_video_bloom = 0;
        g_video_post_shader.clear();
        for (const char *name : {"PSX_FRAME_GEN_FORCE", "PSX_PRESENT_SHOT_BURST", "PSX_GL_HIRES_WINDOW",
                                 "PSX_GL_MAX_DIM", "PSX_HOST_REFRESH_HZ"})
            unsetenv(name);
        gl_env_reload();
        gl_shot_test_reset();
    }

    WideBoot boot(const char *toml = "game.toml") {
        WideBoot b;
        b.disc = VX_GUEST_WS_SCENES_DISC;
        b.dir = dir_;
        b.game_toml = dir_ / toml;
        return b;
    }

    // A run that shoots the present of the vertical blank after the scene's
    // last frame and ends; the window picture, empty when none was written.
    WindowShot last_frame(WideBoot b, u32 scene, u32 frames) {
        SceneRun run{scene};
        bool asked = false;
        b.frame = [&] {
            if (!run.tick()) return;
            if (!asked && frames_drawn() >= frames) asked = present_shot_request("last");
            sdl_vblank_present();
            guest_end_when_done();
        };
        EXPECT_EQ(wide_boot_run(b), u32(PSX_SCHED_LOBBY));
        WindowShot shot;
        EXPECT_TRUE(shot.load(dir_ / "last")) << "scene " << scene;
        return shot;
    }

    void expect_glow_effects(WideBoot masked, WideBoot bloom);

    fs::path dir_;
};

// ---- Generated frames

// Window shots around a series: among them real frame f, the three
// generated frames towards f + 1 and real frame f + 1, in a row. In each the
// wide picture: the HUD at its right edge, the block in the centre and the
// bar in the right margin, which a 4:3 picture does not have; the generated
// bars a quarter, a half and three quarters of the way between the real ones.
void expect_wide_series(const std::vector<fs::path> &files) {
    std::string kinds;
    for (const fs::path &file : files) {
        const std::string name = file.filename().string();
        kinds += name.find("_g_") != std::string::npos ? 'g' : 'r';
    }
    const std::size_t first = kinds.find("rgggr");
    ASSERT_NE(first, std::string::npos) << kinds;
    double bar[5];
    for (int i = 0; i < 5; ++i) {
        const fs::path &file = files[first + std::size_t(i)];
        SCOPED_TRACE(file.filename().string());
        WindowShot shot;
        ASSERT_TRUE(shot.load(file));
        const Picture picture = sample(shot, kWide, 240, 16, 9);
        const Box hud = box_of(picture, kHud), block = box_of(picture, kCentre);
        EXPECT_NEAR(hud.x1, WS_PAN_HUD_X + WS_PAN_HUD_W - 1 + 2 * kOff, 1) << hud;
        EXPECT_GT(block.pixels, 400) << block;
        EXPECT_GE(block.x0, kOff) << block;
        bar[i] = red_column(shot, (WS_PAN_BAR_Y0 + WS_PAN_BAR_Y1) / 2);
        EXPECT_GT(bar[i], kOff + 320);
    }
    EXPECT_NEAR(bar[0] - bar[4], WS_PAN_BAR_STEP, 1);
    for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(bar[k], bar[0] + (bar[4] - bar[0]) * k / 4.0, 1.0) << "generated frame " << k;
}

TEST_F(PresentWideEffects, GeneratedFramesBetweenWidePresentsAreWideAtBothMethods) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    setenv("PSX_PRESENT_SHOT_BURST", "8", 1);
    // The guest's frames show for two vertical blanks; at 120 Hz three
    // generated frames fit between. The panel's rate is what the host's own
    // probe finds, each second of the wall clock: a rate set on the host
    // alone lasts until the next probe of a display that reports none.
    setenv("PSX_HOST_REFRESH_HZ", "120", 1);
    gl_shot_test_reset();
    // Reprojection towards frame 4, then redraw towards frame 12, where the
    // camera is again.
    struct Series {
        int method, frame;
        u64 host_frame = 0;
    } series[2] = {{1, 3}, {0, 3 + WS_PAN_CYCLE}};
    SceneRun run{WS_SCENE_PAN};
    int shown_y = -1, frame = -1, repeats = 0;
    WideBoot b = boot();
    b.render_thread = true;
    b.video = [&] {
        g_frame_generation = 1;
        g_frame_generation_method = series[0].method;
    };
    b.started = [](CPUState *, const HostStartup &) {
        FgScriptedClock::now_ns() = FgScriptedClock::kStart;
        rt_set_clock(FgScriptedClock::now);
    };
    b.frame = [&] {
        if (!run.tick()) return;
        // The render thread's clock moves with the guest's vertical blanks.
        const u64 at = FgScriptedClock::vblank(run.vblanks);
        FgScriptedClock::ticks_before(at);
        FgScriptedClock::now_ns() = at;
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        if (frames_drawn() > 0 && info.y != shown_y) {
            ++frame;
            shown_y = info.y;
            repeats = 0;
        } else {
            ++repeats;
        }
        for (int i = 0; i < 2; ++i) {
            // Halfway between the two series the method changes.
            if (i == 1 && frame == series[1].frame - 5 && repeats == 0)
                gl_renderer_set_frame_generation_method(series[1].method);
            // From frame f's flip on: what follows f, f + 1, and the frames between.
            if (frame == series[i].frame && repeats == 0 &&
                present_shot_request(("series" + std::to_string(i)).c_str()))
                series[i].host_frame = s_frame_count;
        }
        sdl_vblank_present();
        rt_drain();
        guest_end_when_done();
    };
    b.ended = [] {
        FgScriptedClock::ticks_before(~0ull);
        rt_drain();
        rt_set_clock(nullptr);
    };
    ASSERT_EQ(wide_boot_run(b), u32(PSX_SCHED_LOBBY));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(series[i].method ? "reprojection" : "redraw");
        ASSERT_GT(series[i].host_frame, 0u);
        expect_wide_series(shots_in(dir_, "series" + std::to_string(i) + "_"));
    }
    // Every present from the first series on showed the wide surface at its width.
    GlPresentProbe probe{};
    int wide_presents = 0;
    for (u64 seq = 0; seq < gl_renderer_pres_total(); ++seq) {
        if (!gl_renderer_pres_get(seq, &probe) || probe.frame < series[0].host_frame) continue;
        EXPECT_EQ(probe.kind, 1) << "present " << seq;
        wide_presents += probe.kind == 1 && probe.vram[2] == kWide;
    }
    EXPECT_GE(wide_presents, 8);
}

// A host clock that moves only with the host's own waits, and a microsecond
// per reading so that a spin ends. On the wall clock a slow machine's host
// frame runs late: its blending phase has passed, and it presents once at
// the phase's end or not at all, so which blend a shot catches is chance.
std::atomic<u64> g_blend_clock_us{1000000};
const PsxHostClock kBlendClock = {[] { return ++g_blend_clock_us; }, [] { return u64(1000000); },
                                  [](u64 micros) { g_blend_clock_us += micros; }};

// A run of the pan scene with blending at 120 Hz from flip-aware sources;
// the shots that show two frames at once. Each frame shows for four vertical
// blanks and blending follows the flips. Each vertical blank holds two
// presents; the shot asked for in one is taken by the first, an eighth,
// three, five or seven eighths of the way from the frame before to the
// frame: each a blend.
int blended_wide_shots(WideBoot b, const fs::path &dir, const std::function<void()> &each_frame = {}) {
    SceneRun run{WS_SCENE_PAN | 4u << 8};
    u32 seq = 0;
    int asked = 0;
    const std::function<void()> video = b.video;
    b.video = [video] {
        EXPECT_EQ(psx_mod_set_frame_interpolation(120), 1);
        EXPECT_EQ(psx_mod_set_frame_interpolation_source(1), 1);
        if (video) video();
    };
    const auto started = b.started;
    b.started = [started](CPUState *ctx, const HostStartup &startup) {
        psx_host_set_clock(&kBlendClock);
        if (started) started(ctx, startup);
    };
    const std::function<void()> ended = b.ended;
    b.ended = [ended] {
        if (ended) ended();
        psx_host_set_clock(nullptr);
    };
    b.frame = [&] {
        if (!run.tick()) return;
        if (each_frame) each_frame();
        // From frame 3 on, each present that took the shot asked for is followed by a request for the next.
        if (frames_drawn() >= 4 && asked < 24 && (asked == 0 || present_shot_seq() != seq)) {
            seq = present_shot_seq();
            if (present_shot_request(("blend" + std::to_string(100 + asked)).c_str())) ++asked;
        }
        sdl_vblank_present();
        guest_end_when_done();
    };
    EXPECT_EQ(wide_boot_run(b), u32(PSX_SCHED_LOBBY));
    const std::vector<fs::path> files = shots_in(dir, "blend");
    EXPECT_FALSE(files.empty());
    // A present between two frames shows the block of each, where they do
    // not overlap, at part strength, and the bar of each in the right margin.
    int blended = 0;
    for (const fs::path &file : files) {
        WindowShot shot;
        if (!shot.load(file)) {
            ADD_FAILURE() << file;
            continue;
        }
        EXPECT_GT(box_of(sample(shot, kWide, 240, 16, 9), kHud).x0, 320 + kOff) << file.filename();
        const std::vector<double> blocks = runs_of(shot, 60, 1, 16, 239);
        std::vector<double> bars = runs_of(shot, (WS_PAN_BAR_Y0 + WS_PAN_BAR_Y1) / 2, 0, 16, 239);
        bars.erase(std::remove_if(bars.begin(), bars.end(), [](double x) { return x <= 320 + kOff; }), bars.end());
        if (blocks.size() >= 2 && blocks.back() - blocks.front() >= WS_PAN_BAR_STEP + WS_PAN_BLOCK_W / 2 &&
            !bars.empty())
            ++blended;
    }
    return blended;
}

TEST_F(PresentWideEffects, ABlendedWidePresentAtScaleTwoShowsBothFrames) {
    WideBoot b = boot();
    b.scale = 2;
    EXPECT_GE(blended_wide_shots(b, dir_), 1);
}

TEST_F(PresentWideEffects, ABlendedWidePresentBelowTheDynamicResolutionCeilingShowsBothFrames) {
    // Dynamic resolution from 1x to 2x, held at 1x once the wide surface
    // exists at 2x; the smaller surfaces cannot be had, so the wide one keeps
    // its size and holds the picture at the output scale.
    WideBoot b = boot();
    b.scale = 2;
    b.video = [] {
        g_video_dynres = 1;
        g_video_dynres_min = -101;
        g_video_internal_res = -102;
    };
    int out_scale = 0, surface_scale = 0;
    bool stepped = false;
    const int blended = blended_wide_shots(b, dir_, [&] {
        if (stepped || frames_drawn() < 2) return;
        stepped = true;
        ASSERT_EQ(g_dynres.enabled, 1);
        ASSERT_EQ(*std::max_element(std::begin(s_wide_as), std::end(s_wide_as)), 2);
        gl_test_fail_surface_allocs(2);
        EXPECT_EQ(psx_dynres_force(1), 1);
        gl_test_fail_surface_allocs(0);
        out_scale = s_out_scale;
        surface_scale = *std::max_element(std::begin(s_wide_as), std::end(s_wide_as));
    });
    EXPECT_TRUE(stepped);
    EXPECT_EQ(out_scale, 1);
    EXPECT_EQ(surface_scale, 2);
    EXPECT_GE(blended, 1);
}

// ---- Post effects

// Picture pixels of the glow scene, in columns of the wide picture: inside
// each of its three triangles.
struct GlowPoint {
    const char *what;
    int x, y;
};
constexpr GlowPoint kCentreAdditive{"centre additive triangle", (WS_GLOW_CENTRE_X0 + WS_GLOW_CENTRE_X1) / 2 + kOff, 130};
constexpr GlowPoint kMarginAdditive{"margin additive triangle", (WS_GLOW_MARGIN_X0 + WS_GLOW_MARGIN_X1) / 2 + kOff, 150};
constexpr GlowPoint kOpaque{"opaque triangle", (WS_GLOW_OPAQUE_X0 + WS_GLOW_OPAQUE_X1) / 2 + kOff, 140};

int brightness(const WindowShot &shot, const GlowPoint &p) {
    const u8 *c = shot.at(p.x, p.y, kWide, 240, 16, 9);
    return std::max({int(c[0]), int(c[1]), int(c[2])});
}

// The glow scene twice: under a preset that shows the bloom-class mask, and
// with bloom.
void PresentWideEffects::expect_glow_effects(WideBoot masked, WideBoot bloom) {
    // Without the backdrop stretch a primitive inside the 4:3 centre is drawn
    // only into the 4:3 surface: the wide picture's centre is copied from it.
    const s32 stretch_on = g_ws_bd_stretch_on;
    std::string reply;
    debug_server_run_request("{\"cmd\":\"ws_backdrop_stretch\",\"id\":1,\"on\":0}", &reply);
    ASSERT_EQ(g_ws_bd_stretch_on, 0) << reply;
    // A preset that shows the bloom-class mask: white where 3-D or additive
    // primitives were drawn.
    std::ofstream(dir_ / "mask.pfx") << "pfx 1\npass m\nshader mask.glsl\ninput u_m mask\n";
    std::ofstream(dir_ / "mask.glsl") << "void main() { o = vec4(texture(u_m, v_uv).r); }\n";
    masked.video = [this] { g_video_post_shader = (dir_ / "mask.pfx").string(); };
    const WindowShot mask = last_frame(masked, WS_SCENE_GLOW, WS_GLOW_FRAMES);
    ASSERT_FALSE(mask.rgb.empty());
    // The centre's mask comes from the 4:3 surface, the margin's from the wide one.
    EXPECT_GT(brightness(mask, kCentreAdditive), 200) << kCentreAdditive.what;
    EXPECT_GT(brightness(mask, kMarginAdditive), 200) << kMarginAdditive.what;
    EXPECT_LT(brightness(mask, kOpaque), 40) << kOpaque.what;

    g_video_post_shader.clear();
    bloom.video = [] { g_video_bloom = 2.0f; };
    const WindowShot glow = last_frame(bloom, WS_SCENE_GLOW, WS_GLOW_FRAMES);
    ASSERT_FALSE(glow.rgb.empty());
    g_ws_bd_stretch_on = stretch_on;
    // The same grey glows brighter where it was drawn additively.
    const int plain = brightness(glow, kOpaque);
    EXPECT_GT(plain, 150);
    for (const GlowPoint &p : {kCentreAdditive, kMarginAdditive}) EXPECT_GT(brightness(glow, p), plain + 6) << p.what;
}

TEST_F(PresentWideEffects, BloomAndAMaskReadingPresetActOnTheCentreOfAWideFrame) {
    expect_glow_effects(boot(), boot());
}

// With the high-resolution window, every batch is queued and replayed into
// the window's tiles: with its bloom-source passes too.
TEST_F(PresentWideEffects, BloomAndAMaskReadingPresetActOnTheWindowTilesOfAWideFrame) {
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    gl_env_reload();
    int tiles[2] = {0, 0};
    WideBoot runs[2] = {boot(), boot()};
    for (int i = 0; i < 2; ++i) {
        runs[i].scale = 2;
        runs[i].ended = [&tiles, i] { tiles[i] = s_hiw ? s_hiw_tiles : 0; };
    }
    expect_glow_effects(runs[0], runs[1]);
    EXPECT_GT(tiles[0], 0) << "the window's tiles drew the masked run";
    EXPECT_GT(tiles[1], 0) << "the window's tiles drew the bloom run";
}

// ---- A flat rectangle over the whole display

TEST_F(PresentWideEffects, AFlatRectangleOverTheWholeDisplayReachesBothMargins) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        WideBoot b = boot();
        b.scale = scale;
        const Picture picture = sample(last_frame(b, WS_SCENE_BAND, WS_BAND_FRAMES), kWide, 240, 16, 9);
        ASSERT_EQ(picture.width, kWide);
        // Every column of the band's rows, the margins' as the centre's; nothing above or below it.
        for (const int y : {WS_BAND_Y0 + 1, WS_BAND_Y0 + WS_BAND_H / 2, WS_BAND_Y0 + WS_BAND_H - 2}) {
            int red = 0;
            for (int x = 0; x < kWide; ++x) red += picture.at(x, y) == kMargin;
            EXPECT_EQ(red, kWide) << "row " << y;
        }
        const Box band = box_of(picture, kMargin);
        EXPECT_EQ(band.x0, 0) << band;
        EXPECT_EQ(band.x1, kWide - 1) << band;
        EXPECT_NEAR(band.y0, WS_BAND_Y0, 1) << band;
        EXPECT_NEAR(band.y1, WS_BAND_Y0 + WS_BAND_H - 1, 1) << band;
        // A wide picture: the triangle in its centre.
        const Box triangle = box_of(picture, kCentre);
        EXPECT_NEAR(triangle.x0, 130 + kOff, 2) << triangle;
        EXPECT_NEAR(triangle.x1, 190 + kOff, 2) << triangle;
    }
}

// ---- The high-resolution window

TEST_F(PresentWideEffects, HighResolutionWindowTilesShowTheBandClearedAfterAMovie) {
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    gl_env_reload();
    WideBoot b = boot();
    b.scale = 2;
    int tiles = 0;
    b.ended = [&] { tiles = s_hiw ? s_hiw_tiles : 0; };
    const WindowShot shot = last_frame(b, WS_SCENE_MOVIE, 1);
    ASSERT_FALSE(shot.rgb.empty());
    EXPECT_GT(tiles, 0) << "the window's tiles drew the picture";
    const PresentRingEntry entry = s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)];
    const bool wide = entry.kind == 2;
    const Picture picture = wide ? sample(shot, kWide, 240, 16, 9) : sample(shot, 320, 240, 4, 3);
    const int off = wide ? kOff : 0;
    // Over the display's columns only the square drawn after the movie: the
    // green screen and red triangle before it were cleared with the movie's
    // band. (A wide picture's margins keep what they held.)
    const Box square = box_of(picture, kHud);
    EXPECT_NEAR(square.x0, WS_MOVIE_SQUARE_X + off, 1) << square;
    EXPECT_NEAR(square.y0, WS_MOVIE_SQUARE_Y, 1) << square;
    EXPECT_GT(square.pixels, WS_MOVIE_SQUARE_W * WS_MOVIE_SQUARE_W * 3 / 4) << square;
    int stale = 0, black = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = off; x < off + 320; ++x) {
            const u8 c = picture.at(x, y);
            stale += c == kCentre || c == kMargin;
            black += c == kBlack;
        }
    EXPECT_EQ(stale, 0);
    EXPECT_GE(black, 320 * 240 - WS_MOVIE_SQUARE_W * WS_MOVIE_SQUARE_W - 320 * 2);
}

// ---- The backdrop gate's counts

// The number after "key": in a reply; -1 without one.
long reply_number(const std::string &reply, const std::string &key) {
    const std::size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stol(reply.substr(at + key.size() + 3));
}

// The debug server's gate rules in turn, one each second frame of the glow
// scene; each reply gives the counts of the frame presented last under the
// rule before.
constexpr int kGateModes[4] = {6, 7, 8, 0};  // textured, every primitive, untextured, off

void run_gate_modes(WideBoot b, std::string (&replies)[4]) {
    const s32 stretch_on = g_ws_bd_stretch_on, stretch_pct = g_ws_bd_stretch_pct, phase_mode = g_ws_bd_phase_mode;
    int step = 0;
    SceneRun run{WS_SCENE_GLOW};
    b.frame = [&] {
        if (!run.tick()) return;
        if (step < 4 && frames_drawn() >= u32(2 + 2 * step)) {
            std::string request = "{\"cmd\":\"ws_dbg_stretch\",\"id\":" + std::to_string(step + 1) +
                                  ",\"mode\":" + std::to_string(kGateModes[step]) + "}";
            debug_server_run_request(request.c_str(), &replies[step]);
            ++step;
        }
        sdl_vblank_present();
        guest_end_when_done();
    };
    EXPECT_EQ(wide_boot_run(b), u32(PSX_SCHED_LOBBY));
    g_ws_bd_stretch_on = stretch_on, g_ws_bd_stretch_pct = stretch_pct, g_ws_bd_phase_mode = phase_mode;
    EXPECT_EQ(step, 4);
}

// The glow scene draws untextured triangles only, none of them tagged.
void expect_glow_counts(const std::string (&replies)[4]) {
    EXPECT_EQ(reply_number(replies[1], "matched"), 0) << "textured: " << replies[1];
    const long every = reply_number(replies[2], "matched");
    EXPECT_GE(every, 3) << "every primitive: " << replies[2];
    EXPECT_EQ(reply_number(replies[3], "matched"), every) << "untextured: " << replies[3];
    for (const std::string &reply : replies) EXPECT_EQ(reply_number(reply, "matched_tagged"), 0) << reply;
}

TEST_F(PresentWideEffects, TheBackdropGateCountsTheMatchesOfEachPresentedFrame) {
    std::string replies[4];
    run_gate_modes(boot(), replies);
    expect_glow_counts(replies);
}

// A wide picture whose surface the renderer refuses is presented on the CPU
// path; the frame's counts are still published once, not emptied by it.
TEST_F(PresentWideEffects, TheBackdropGateCountsAFrameWhoseWideSurfaceWasRefused) {
    // At scale 2 the window's tiles fit a 1024 limit, a 21:9 surface does not.
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    setenv("PSX_GL_MAX_DIM", "1024", 1);
    gl_env_reload();
    WideBoot b = boot();
    b.scale = 2;
    b.wide = false;
    b.started = [](CPUState *, const HostStartup &) { EXPECT_EQ(psx_mod_set_fixed_display_aspect(21, 9), 1); };
    std::string replies[4];
    run_gate_modes(b, replies);
    const PresentRingEntry entry = s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)];
    EXPECT_EQ(entry.wide_fallback, 1) << "the wide surface was refused";
    expect_glow_counts(replies);
}

// ---- A savestate taken while an ordering table is walked

// What the loaded state held, seen as it is applied.
int g_walk_at_load = -1;

void host_savestates(CPUState *ctx, const HostStartup &startup) {
    host_savestate_session_start(startup);
    savestate_attach_core_hooks(ctx);
    static const SavestateFrontend frontend = {psx_frontend_on_savestate_refused, psx_frontend_on_savestate_notify, [] {
                                                   g_walk_at_load = dma_gpu_linked_list_active();
                                                   psx_frontend_on_savestate_loaded();
                                               }};
    savestate_set_frontend(&frontend);
}

// The HUD rectangle of a squeezed 4:3 picture shown at 16:9.
Box hud_of(const WindowShot &shot) { return box_of(sample(shot, 320, 240, 16, 9), kHud); }

TEST_F(PresentWideEffects, ASavestateTakenMidTransferLoadsWithItsHudAnchored) {
    constexpr int kSlot = 1;
    // Squeezed to 16:9, the interface element keeps its width and stays at
    // the right edge: x 320 - (320 - x) * 3 / 4 from its original 290..314.
    constexpr int kAnchoredX0 = 320 - (320 - WS_PAN_HUD_X) * 3 / 4, kAnchoredW = WS_PAN_HUD_W * 3 / 4;
    // The first run: the host walks the program's ordering table at each
    // vertical blank, as a mod's vertical-blank work may, and asks for a
    // save right after starting one walk; the save is made at the guest's
    // next safe point, with the walk going on.
    {
        SceneRun run{WS_SCENE_ORDER};
        bool save_asked = false, shot_asked = false;
        u32 save_frame = 0;
        WideBoot b = boot("squeeze.toml");
        b.started = host_savestates;
        b.frame = [&] {
            if (!run.tick()) return;
            const u32 table = guest_result_word(WS_ORDER_TABLE_WORD), frames = frames_drawn();
            if (table && frames >= 4) {
                psx_host_write_word(0x1F8010A0, table);
                psx_host_write_word(0x1F8010A4, 0);
                psx_host_write_word(0x1F8010A8, 0x01000401);
                if (!save_asked && frames >= 8) {
                    save_asked = savestate_request_save(kSlot) == 1;
                    save_frame = frames;
                }
            }
            // A walk of the running session, for the HUD as every frame shows it.
            if (save_asked && !shot_asked && frames >= save_frame + 2) shot_asked = present_shot_request("walked");
            sdl_vblank_present();
            if (save_asked && frames >= save_frame + 4)
                psx_host_write_word(GUEST_RESULT_ADDR + 4 * WS_SCENE_STOP_WORD, 1);
            guest_end_when_done();
        };
        EXPECT_EQ(wide_boot_run(b), u32(PSX_SCHED_LOBBY));
        const int saved = savestate_slot_exists(kSlot);
        savestate_set_frontend(nullptr);
        savestate_reset();
        ASSERT_TRUE(save_asked);
        ASSERT_EQ(saved, 1);
        WindowShot walked;
        ASSERT_TRUE(walked.load(dir_ / "walked"));
        const Box hud = hud_of(walked);
        EXPECT_NEAR(hud.x0, kAnchoredX0, 1) << "while walking: " << hud;
        EXPECT_NEAR(hud.x1 - hud.x0 + 1, kAnchoredW, 1) << "while walking: " << hud;
    }
    // The second run loads it: the walk goes on where it was, no other walk
    // has been made, and the next present shows the rest of the table drawn.
    SceneRun run{WS_SCENE_ORDER};
    bool load_asked = false, shot_asked = false;
    g_walk_at_load = -1;
    WideBoot b = boot("squeeze.toml");
    b.started = host_savestates;
    b.frame = [&] {
        if (!run.tick()) return;
        if (!load_asked && frames_drawn() >= 2) load_asked = savestate_request_load(kSlot) == 1;
        if (g_walk_at_load >= 0 && !shot_asked) shot_asked = present_shot_request("loaded");
        sdl_vblank_present();
        if (shot_asked) psx_host_write_word(GUEST_RESULT_ADDR + 4 * WS_SCENE_STOP_WORD, 1);
        guest_end_when_done();
    };
    EXPECT_EQ(wide_boot_run(b), u32(PSX_SCHED_LOBBY));
    savestate_set_frontend(nullptr);
    savestate_reset();
    EXPECT_EQ(g_walk_at_load, 1) << "the state was taken during a walk";
    WindowShot loaded;
    ASSERT_TRUE(loaded.load(dir_ / "loaded"));
    const Box hud = hud_of(loaded);
    EXPECT_NEAR(hud.x0, kAnchoredX0, 1) << "after the load: " << hud;
    EXPECT_NEAR(hud.x1 - hud.x0 + 1, kAnchoredW, 1) << "after the load: " << hud;
}

#endif

}  // namespace

}  // namespace present_wide_effects_test
