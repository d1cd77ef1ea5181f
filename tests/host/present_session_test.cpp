// The present step and the frame-rate figures of a running session: the demo
// boots in a child process as the program starts it, and each test reads what
// the session shows (window pictures, the window title, the cadence report,
// the readiness receipt, the debug server's replies) against the session's
// own sources.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug_server.h"
#include "demo_child_session.h"
#include "fntrace.h"
#include "gpu_gl_renderer.h"
#include "gpu_hd_textures.h"
#include "host_frame.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_state.h"
#include "host_pause.h"
#include "host_present.h"
#include "host_services.h"
#include "host_time.h"
#include "psx_memory.h"
#include "cpu_state.h"
#include "psx_openxr.h"
#include "render_pass.h"
#include "render_thread.h"
#include "savestate.h"
#include "spu_shadow.h"
#include "xr_testdouble.h"

namespace present_session_test {

namespace {

namespace fs = std::filesystem;
using demo_child_session::Options;
using demo_child_session::report;
using demo_child_session::SessionRun;

bool has_display() {
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}

// The demo as a configured game (its entry starts the game, savestates work)
// with extra lines of its own.
fs::path write_game(const fs::path &root, const std::string &extra = "") {
    const fs::path path = root / "game.toml";
    std::ofstream(path) << "[game]\nname = \"Demo\"\nid = \"VXDEMO01\"\nexe = \"DEMO.EXE\"\n"
                        << "load_address = \"0x80010000\"\ntext_size = \"0x10000\"\nentry_pc = \"0x80010000\"\n"
                        << "discs = [\"" << VX_DEMO_DISC << "\"]\n[recompiler]\nseeds = \"seeds.toml\"\n"
                        << extra;
    return path;
}

// The demo as the configured game on OpenGL, with the configuration's extra lines.
Options game_on_opengl(const fs::path &root, const std::string &extra = "") {
    Options options;
    options.args = {"--renderer", "opengl", "--game", write_game(root, extra).string()};
    return options;
}

const char *const kFrameGeneration = "[video]\nrender_thread = true\nframe_generation = true\n";

std::string ask(const std::string &request) {
    std::string reply;
    debug_server_run_request(request.c_str(), &reply);
    return reply;
}

// The number after "key": in a reply or a log line (key=value lines too), or -1.
double figure(const std::string &text, const std::string &key) {
    const std::regex pattern("\"?" + key + "\"?[:=]([-+0-9.]+)");
    std::smatch match;
    return std::regex_search(text, match, pattern) ? std::stod(match[1].str()) : -1.0;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &marker) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(marker) != std::string::npos) lines.push_back(line);
    return lines;
}

// ---- the movie filter of the configuration ----

struct Picture {
    int width = 0, height = 0;
    std::vector<u8> rgb;
};

Picture load_png(const fs::path &path) {
    Picture p;
    int channels = 0;
    stbi_uc *data = stbi_load(path.string().c_str(), &p.width, &p.height, &channels, 3);
    if (!data) return {};
    p.rgb.assign(data, data + size_t(p.width) * size_t(p.height) * 3);
    stbi_image_free(data);
    return p;
}

size_t distinct_colours(const Picture &p) {
    std::set<u32> colours;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) colours.insert(u32(p.rgb[i]) << 16 | u32(p.rgb[i + 1]) << 8 | p.rgb[i + 2]);
    return colours.size();
}

// The window's picture of frame 90 when every frame goes through the CPU
// present and the configuration names the movie filter.
Picture cpu_present_picture(const char *name, const char *filter) {
    const fs::path root = demo_child_session::fresh_root(name);
    Options options = game_on_opengl(root, std::string("[video]\nfmv_filter = \"") + filter + "\"\n");
    options.env = {{"PSX_GL_FORCE_CPU_PRESENT", "1"}, {"PSX_RENDER_THREAD", "0"}};
    static u32 s_seq = 0;
    const SessionRun run = demo_child_session::run(root, options, [root](int frame) {
        if (frame == 90) {
            s_seq = present_shot_seq();
            present_shot_set_folder(root);
            EXPECT_TRUE(present_shot_request("frame.png"));
        }
        return frame > 90 && present_shot_seq() != s_seq;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    Picture picture = load_png(root / "frame.png");
    fs::remove_all(root);
    return picture;
}

TEST(PresentSession, TheConfiguredMovieFilterScalesTheCpuPresent) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const Picture nearest = cpu_present_picture("fmv_nearest", "nearest");
    const Picture bicubic = cpu_present_picture("fmv_bicubic", "bicubic");
    ASSERT_GT(nearest.width, 320) << "the window shows the picture enlarged";
    ASSERT_EQ(nearest.width, bicubic.width);
    ASSERT_EQ(nearest.height, bicubic.height);
    // Nearest sampling repeats the guest's own colours; bicubic mixes neighbours.
    const size_t nearest_colours = distinct_colours(nearest), bicubic_colours = distinct_colours(bicubic);
    EXPECT_LT(nearest_colours * 2, bicubic_colours) << nearest_colours << " against " << bicubic_colours;
    EXPECT_NE(nearest.rgb, bicubic.rgb);
}

// ---- temporal blending held and let run ----

struct BlendCase {
    const char *name;
    bool game;      // with the game's configuration its entry starts the game and engages the widescreen layer
    int suspended;  // gl_interp at frame 120
    bool blended;   // frames went into blending's history and were presented blended
};

// Blending presents fewer in-between pictures the further the host falls
// behind; that it runs shows in its history and its first blended presents.
TEST(PresentSession, BlendingIsHeldForPicturesTheWidescreenLayerDoesNotWiden) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const BlendCase cases[] = {
        {"blend_boot", false, 1, false},  // the layer never engages: every picture is native 4:3
        {"blend_game", true, 0, true},    // the game runs with the layer engaged
    };
    for (const BlendCase &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = demo_child_session::fresh_root(c.name);
        Options options;
        options.args = {"--renderer", "opengl"};
        if (c.game) options.args.insert(options.args.end(), {"--game", write_game(root).string()});
        options.env = {{"PSX_FRAME_INTERPOLATION", "1"}, {"PSX_FRAME_INTERPOLATION_FPS", "120"}};
        const SessionRun run = demo_child_session::run(root, options, [c](int frame) {
            if (frame < 120) return false;
            const std::string reply = ask(R"({"cmd":"gl_interp","id":1})");
            EXPECT_EQ(figure(reply, "enabled"), 1) << reply;
            EXPECT_EQ(figure(reply, "suspended"), c.suspended) << reply;
            if (c.blended) {
                EXPECT_GT(figure(reply, "captures"), 30) << reply;
                EXPECT_GT(figure(reply, "swaps"), 0) << reply;
            } else {
                EXPECT_EQ(figure(reply, "captures"), 0) << reply;
                EXPECT_EQ(figure(reply, "swaps"), 0) << reply;
            }
            return true;
        });
        EXPECT_EQ(run.code, 0) << report(run);
        fs::remove_all(root);
    }
}

// A colour decode of the MDEC through its ports: one empty macroblock.
void mdec_decode_now() {
    psx_write_word(0x1F801824, 0x80000000u);  // reset
    psx_write_word(0x1F801820, 0x38000001u);  // decode, 15-bit output, one parameter word
    psx_write_word(0x1F801820, 0xFE00FE00u);  // two end-of-block codes
}

// With the layer engaged the game's pictures blend, except the three
// presents from a movie decode's frame on.
TEST(PresentSession, BlendingIsHeldForTheTwoFramesAfterAMovieDecode) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("blend_movie");
    Options options = game_on_opengl(root);
    options.env = {{"PSX_FRAME_INTERPOLATION", "1"}, {"PSX_FRAME_INTERPOLATION_FPS", "120"},
                   {"PSX_RENDER_THREAD", "0"}};
    const SessionRun run = demo_child_session::run(root, options, [](int frame) {
        constexpr int kDecodeAt = 120, kSeen = 10;
        static std::string held;
        if (frame < kDecodeAt - 2) return false;
        if (frame == kDecodeAt) mdec_decode_now();
        const std::string reply = ask(R"({"cmd":"gl_interp","id":1})");
        EXPECT_EQ(figure(reply, "enabled"), 1) << reply;
        held += figure(reply, "suspended") == 1 ? '1' : '0';
        // Not held for being narrow.
        EXPECT_NE(s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)].kind, 1) << "frame " << frame;
        if (frame < kDecodeAt + kSeen) return false;
        // Replies before, at and after the decode: the presents of its frame and the next two held.
        EXPECT_EQ(held.substr(0, 3), "000") << held;
        EXPECT_NE(held.find("0111"), std::string::npos) << held;
        EXPECT_EQ(std::count(held.begin(), held.end(), '1'), 3) << held;
        EXPECT_EQ(held.back(), '0') << held;
        return true;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// A host pause shows the frozen picture as it is: blending is held while
// the pause loop re-presents, and runs again once the game goes on.
std::atomic<int> s_frozen_presents{0}, s_frozen_blending{0};
u64 s_swaps_first_frozen = 0, s_swaps_last_frozen = 0, s_captures_after_pause = 0;

u64 s_pause_pushed_in = 0;  // the host frame that pushed the pause, which still presents as usual

void frozen_present_seen(int, int, void *) {
    if (s_frame_count == s_pause_pushed_in) return;
    int suspended = 0;
    u64 swaps = 0;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, &swaps);
    if (!suspended) ++s_frozen_blending;
    if (s_frozen_presents == 0) s_swaps_first_frozen = swaps;
    s_swaps_last_frozen = swaps;
    if (++s_frozen_presents == 4) psx_host_pause_pop();
}

TEST(PresentSession, APauseLoopHoldsBlendingWhileItReshowsTheFrozenPicture) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("blend_pause");
    Options options = game_on_opengl(root);
    options.env = {{"PSX_FRAME_INTERPOLATION", "1"}, {"PSX_FRAME_INTERPOLATION_FPS", "120"}};
    const SessionRun run = demo_child_session::run(root, options, [](int frame) {
        static int paused_at = 0;
        if (!paused_at && frame >= 60 && fntrace_is_game_started()) {
            u64 captures = 0;
            gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, nullptr);
            EXPECT_GT(captures, 0u) << "blending runs before the pause";
            s_pause_pushed_in = s_frame_count;
            psx_host_set_hud_draw_cb(frozen_present_seen, nullptr);
            EXPECT_EQ(psx_host_pause_push("test"), 1);
            paused_at = frame;
            return false;
        }
        if (!paused_at || frame < paused_at + 1) return false;
        if (frame == paused_at + 1) {
            psx_host_set_hud_draw_cb(nullptr, nullptr);
            gl_renderer_interpolation_source_diag(nullptr, nullptr, &s_captures_after_pause, nullptr);
            EXPECT_EQ(s_frozen_presents.load(), 4) << "the pause loop re-presented the frozen picture";
            EXPECT_EQ(s_frozen_blending.load(), 0) << "no frozen present was blended";
            EXPECT_EQ(s_swaps_last_frozen, s_swaps_first_frozen) << "the pause presented nothing blended";
            return false;
        }
        if (frame < paused_at + 30) return false;
        const std::string reply = ask(R"({"cmd":"gl_interp","id":3})");
        EXPECT_EQ(figure(reply, "suspended"), 0) << reply;
        EXPECT_GT(figure(reply, "captures"), double(s_captures_after_pause) + 20) << "the game's frames blend again";
        return true;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

TEST(PresentSession, BlendingTakesTheGuestRateOfANewVideoStandard) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("blend_pal");
    Options options = game_on_opengl(root);
    options.env = {{"PSX_FRAME_INTERPOLATION", "1"}, {"PSX_FRAME_INTERPOLATION_FPS", "120"}};
    const SessionRun run = demo_child_session::run(root, options, [](int frame) {
        if (frame == 60) psx_write_word(0x1F801814u, 0x08000009u);  // 320 wide, PAL
        if (frame < 70) return false;
        const std::string reply = ask(R"({"cmd":"gl_interp","id":1})");
        EXPECT_EQ(figure(reply, "enabled"), 1) << reply;
        EXPECT_EQ(figure(reply, "target_hz"), 120.0) << reply;
        EXPECT_EQ(figure(ask(R"({"cmd":"display_timing","id":2})"), "guest_hz"), 50.0);
        return true;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    EXPECT_NE(run.out.find("vexilcast: guest video standard PAL: pacing 50.00 Hz"), std::string::npos) << report(run);
    // Blending is told of the new guest rate, which fills its periods.
    EXPECT_NE(run.err.find("blending enabled: 120.0 presents/s from 50.000 guest frames/s"), std::string::npos)
        << report(run);
    fs::remove_all(root);
}

// ---- the frame-rate figures ----

TEST(PresentSession, TheWindowTitleShowsTheDisplayRateOfBlending) {
    if (!has_display()) GTEST_SKIP() << "no display";
    struct Case {
        const char *name, *fps, *panel, *shown;
    };
    const Case cases[] = {
        {"title_asked", "120", "", "| Display 120 fps]"},  // the rate asked for
        {"title_panel", "0", "75", "| Display 75 fps]"},   // the display's own rate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = demo_child_session::fresh_root(c.name);
        Options options;
        options.args = {"--renderer", "opengl", "--window-title", "Vexil"};
        options.env = {{"PSX_FRAME_INTERPOLATION", "1"}, {"PSX_FRAME_INTERPOLATION_FPS", c.fps},
                       {"PSX_FPS_TELEMETRY", "1"}};
        if (*c.panel) options.env.push_back({"PSX_HOST_REFRESH_HZ", c.panel});
        const SessionRun run = demo_child_session::run(root, options, [c](int) {
            const std::string title = SDL_GetWindowTitle(sdl_window);
            if (title.find("[Game ") == std::string::npos) return false;
            const size_t game = title.find("  [Game "), display = title.find(c.shown);
            EXPECT_EQ(game, 5u) << title;
            EXPECT_NE(display, std::string::npos) << title << " should show " << c.shown;
            EXPECT_EQ(title.find(" [Present ", display), display + std::strlen(c.shown)) << title;
            return true;
        });
        EXPECT_EQ(run.code, 0) << report(run);
        fs::remove_all(root);
    }
}

// A host clock in microseconds: the upload path's SDL counter (nanoseconds)
// then has to be converted for the report.
u64 micro_counter() {
    return u64(std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}
u64 micro_frequency() { return 1000000; }
void micro_sleep(u64 micros) { std::this_thread::sleep_for(std::chrono::microseconds(micros)); }

// The session's own auto-capture and provider-poll steps, each followed by a
// millisecond of work, so that their slots' times show.
void (*g_autocapture)() = nullptr;
void (*g_provider_poll)() = nullptr;
void one_ms() {
    const u64 until = psx_host_perf_counter() + psx_host_perf_frequency() / 1000;
    while (psx_host_perf_counter() < until) {
    }
}
void slow_autocapture() {
    if (g_autocapture) g_autocapture();
    one_ms();
}
void slow_provider_poll() {
    if (g_provider_poll) g_provider_poll();
    one_ms();
}

// The pacer's waits, the present step, the host steps, the audio path and the
// upload path in the cadence report, against the session that produced them.
TEST(PresentSession, TheCadenceReportCarriesWaitsPresentsAudioAndUploads) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("cadence");
    Options options = game_on_opengl(root);
    options.env = {{"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_RUNTIME_PERF_DIAG_MS", "250"}, {"PSX_RENDER_THREAD", "0"}};
    options.before_start = [] {
        static const PsxHostClock clock{micro_counter, micro_frequency, micro_sleep};
        psx_host_set_clock(&clock);
    };
    const SessionRun run = demo_child_session::run(root, options, [root](int frame) {
        if (frame == 1) {
            HostServices &services = host_services();
            g_autocapture = services.overlay_autocapture_tick;
            g_provider_poll = services.code_provider_poll;
            services.overlay_autocapture_tick = slow_autocapture;
            services.code_provider_poll = slow_provider_poll;
        }
        // Each frame is ready half a period early, so the pacer waits that long.
        const u64 half = u64(g_frame_period_ms / 2000.0 * double(psx_host_perf_frequency()));
        s_frame_pacer = psx_host_perf_counter() + half;
        // A savestate load stages all of VRAM through the upload path.
        if (frame == 30) EXPECT_EQ(savestate_request_save(2), 1);
        if (frame == 40) EXPECT_EQ(savestate_request_load(2), 1);
        const std::string out = demo_child_session::read_text(root / "stdout.txt");
        return frame > 40 && lines_with(out, "runtime cadence:").size() >= 4;
    });
    ASSERT_EQ(run.code, 0) << report(run);
    const std::vector<std::string> lines = lines_with(run.out, "runtime cadence:");
    ASSERT_GE(lines.size(), 4u) << report(run);
    // Each line's figures over its own interval; a slow machine has few frames in one.
    double guest = 0, pacer = 0, presents = 0, spu = 0, fill = 0, uploads = 0, autocapture = 0, poll = 0,
           upload_ms = 0;
    for (const std::string &line : lines) {
        guest += figure(line, "guest");
        pacer += figure(line, "pacer");
        presents += figure(line, "canonical");
        spu += figure(line, "spu");
        fill += figure(line, "audio_fill");
        uploads += figure(line, "upload");
        autocapture += figure(line, "autocapture");
        poll += figure(line, "provider_poll");
        // Parts of wall time: a figure left in the upload path's own ticks is a thousand times too large.
        for (const char *key : {"cpu", "tex", "draw"}) {
            const double ms = figure(line, key);
            EXPECT_GE(ms, 0) << key << ": " << line;
            EXPECT_LE(ms, 1000) << key << ": " << line;
            upload_ms += ms;
        }
    }
    ASSERT_GT(guest, 0);
    EXPECT_GT(pacer, 0.5 * guest * (1000.0 / 59.94) / 2) << "half a period per frame";
    EXPECT_GT(presents, 0) << "presents take time";
    // A millisecond in each step per frame.
    EXPECT_GT(autocapture, 0.5 * guest) << "auto-capture";
    EXPECT_GT(poll, 0.5 * guest) << "provider poll";
    EXPECT_GT(upload_ms, 0) << "the load's upload takes time";
    // 44100 samples per second of guest time, 59.94 guest frames to it.
    EXPECT_NEAR(spu / guest, 44100.0 / 59.94, 0.15 * 44100.0 / 59.94);
    EXPECT_GT(fill, 0);
    EXPECT_GT(uploads, 0) << "the load's upload is counted";
    EXPECT_NE(run.out.find("Mpix/s, cpu="), std::string::npos);
    fs::remove_all(root);
}

// The VR line of the cadence report: the stereo pairs of the session with a
// headset (the scripted OpenXR runtime behind the real loader).
int red_square_eye(CPUState *, void *, int eye) {
    for (u32 word : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u, 0x60000000u, 0u, 240u << 16 | 320u,
                     0x600000FFu, 100u << 16 | (100u + u32(eye) * 16), 32u << 16 | 32u})
        psx_write_word(0x1F801810u, word);
    return 1;
}

TEST(PresentSession, TheVrLineReadsTheSessionsStereoPairs) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("vr_line");
    Options options;
    options.args = {"--renderer", "opengl"};
    options.env = {{"XR_RUNTIME_JSON", VX_XR_TESTDOUBLE_MANIFEST}, {"PSX_RENDER_THREAD", "0"},
                   {"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_RUNTIME_PERF_DIAG_MS", "250"},
                   {"PSX_RENDER_PASS_VERIFY", "1"}};
    const SessionRun run = demo_child_session::run(root, options, [root](int frame) {
        if (frame == 2) {
            xrtd_reset();
            psx_openxr_enable(1);
            EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
            xrtd_push_state(XR_SESSION_STATE_READY);
        }
        if (frame == 3) {
            EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 1);
            EXPECT_EQ(psx_openxr_end(1, [](int, u32, int, int) { return 1; }), 1);
        }
        if (frame >= 4 && frame <= 9) {
            // A pair over the headset's budget is shed: some of these may be.
            static CPUState cpu;
            psx_cpu_reset(&cpu);
            const VAVEreRenderPass pair{16, 1, 0, 0, 320, 240};
            psx_mod_render_stereo(&cpu, &pair, red_square_eye, nullptr);
        }
        if (frame <= 9) return false;
        // The newest VR line, printed at this frame's start from the same statistics.
        const std::vector<std::string> lines =
            lines_with(demo_child_session::read_text(root / "stdout.txt"), "vexilcast: VR pairs=");
        if (lines.size() < 2) return false;
        RenderStereoStats stereo{};
        render_stereo_get_stats(&stereo);
        const std::string &line = lines.back();
        EXPECT_EQ(figure(line, "pairs"), double(stereo.pairs)) << line;
        EXPECT_GE(stereo.pairs, 1u);
        EXPECT_EQ(figure(line, "shed"), double(stereo.shed)) << line;
        EXPECT_NEAR(figure(line, "avg_pair_ms"), stereo.avg_pair_ms, 0.0006) << line;
        EXPECT_NEAR(figure(line, "last_pair_ms"), stereo.last_pair_ms, 0.0006) << line;
        EXPECT_GT(stereo.avg_pair_ms, 0.0);
        // Each eye's pass is checked against the state it restored.
        RenderPassStats passes{};
        render_pass_get_stats(&passes);
        EXPECT_EQ(figure(line, "verify"), double(passes.verify_checks)) << line;
        EXPECT_GE(passes.verify_checks, 2u);
        EXPECT_EQ(figure(line, "mismatch"), double(passes.verify_mismatch)) << line;
        return true;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// A load of PSX_LOAD_SLOT that was staged and then failed is reported as a failure.
TEST(PresentSession, AFailedStartupLoadPublishesAFailedReadinessReceipt) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("receipt");
    const fs::path receipt = root / "receipt.json";
    Options options;
    options.args = {"--game", write_game(root).string()};
    options.env = {{"PSX_OPENXR_READY_FILE", receipt.string()}, {"PSX_LOAD_SLOT", "3"}};
    options.max_frames = 300;
    const SessionRun run = demo_child_session::run(root, options, [receipt](int) { return fs::exists(receipt); });
    EXPECT_EQ(run.code, 0) << report(run);
    EXPECT_NE(run.out.find("PSX_LOAD_SLOT=3 staged"), std::string::npos) << report(run);
    const std::string text = demo_child_session::read_text(receipt);
    EXPECT_NE(text.find(R"("ready":0,"error":"state_load_failed")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("last_ok":0,"last_op":"load","last_slot":3)"), std::string::npos) << text;
    fs::remove_all(root);
}

// The swap gaps and the SPU's shadow mix in the display timing reply.
TEST(PresentSession, DisplayTimingCarriesTheSwapGapsAndTheSpuShadow) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("display_timing");
    Options options = game_on_opengl(root, "[audio]\nspu_hq = true\n");
    options.env = {{"PSX_PRESENT_TIMING", "1"}, {"PSX_RENDER_THREAD", "0"}};
    const SessionRun run = demo_child_session::run(root, options, [](int frame) {
        if (frame < 60) return false;
        const std::string reply = ask(R"({"cmd":"display_timing","id":1})");
        const u64 swaps = gl_renderer_swap_count();
        std::smatch gaps;
        EXPECT_TRUE(std::regex_search(reply, gaps, std::regex(R"("swaps":\{"measured":1,"gap_ms":\[([0-9,]+)\]\})")))
            << reply;
        u64 counted = 0;
        std::istringstream list(gaps[1].str());
        for (std::string n; std::getline(list, n, ',');) counted += std::stoull(n);
        EXPECT_EQ(counted + 1, swaps) << "every swap after the first has its gap: " << reply;
        ShadowInfo shadow{};
        spu_shadow_get_info(&shadow);
        EXPECT_EQ(figure(reply, "spu_hq_enabled"), 1) << reply;
        EXPECT_EQ(figure(reply, "spu_hq_proven"), shadow.proven) << reply;
        EXPECT_NEAR(figure(reply, "spu_hq_gain"), shadow.gain, 1e-6) << reply;
        EXPECT_GT(shadow.gain, 0.0f);
        return true;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// ---- frame generation's figures and history ----

// The swap average comes from the render thread's own swaps and the source
// count from the frame sources the GPU core sends.
TEST(PresentSession, FrameGenerationReportsTheSwapsAndSourcesOfTheSession) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("fg_figures");
    Options options = game_on_opengl(root, kFrameGeneration);
    const SessionRun run = demo_child_session::run(root, options, [](int frame) {
        static double s_sources_at_60 = 0;
        if (frame == 60) {
            const std::string reply = ask(R"({"cmd":"frame_gen","id":1})");
            EXPECT_EQ(figure(reply, "enabled"), 1) << reply;
            EXPECT_GT(figure(reply, "swaps"), 20) << reply;
            EXPECT_GT(figure(reply, "swap_ms"), 0.0) << "the render thread's swaps feed the average: " << reply;
            EXPECT_LT(figure(reply, "swap_ms"), 1000.0) << reply;
            s_sources_at_60 = figure(reply, "src_triangles");
            EXPECT_GT(s_sources_at_60, 0) << "the cube's triangles come with frame sources: " << reply;
        }
        if (frame < 90) return false;
        const std::string reply = ask(R"({"cmd":"frame_gen","id":2})");
        EXPECT_GT(figure(reply, "src_triangles"), s_sources_at_60 + 30 * 6) << "at least a cube face a frame: " << reply;
        return true;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// Frame lists that reach planning are counted as not planned (the demo's
// real frames leave no room); lists that history no longer trusts never get
// that far. Every third frame the emulation thread takes the context (that
// frame is then drawn and presented without the render thread): a take keeps
// the lists, a switch of HD native authority breaks them.
TEST(PresentSession, FrameListsSurviveContextTakesAndBreakAtAnAuthoritySwitch) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("fg_lists");
    Options options = game_on_opengl(root, kFrameGeneration);
    const SessionRun run = demo_child_session::run(root, options, [](int frame) {
        struct Mark {
            double flips, not_planned;
        };
        const auto mark = [] {
            const std::string reply = ask(R"({"cmd":"frame_gen","id":1})");
            return Mark{figure(reply, "flips"), figure(reply, "not_planned")};
        };
        static Mark s_start{};
        static int s_authority = 0;
        if (frame == 40 || frame == 130) s_start = mark();
        if (frame % 3 == 0 && frame > 40 && frame <= 100) ask(R"({"cmd":"gl_interp","id":2})");
        if (frame % 3 == 0 && frame > 130 && frame <= 190) gl_renderer_set_hd_texture_mode(s_authority ^= 1);
        if (frame == 100) {
            const Mark end = mark();
            EXPECT_GE(end.flips - s_start.flips, 15);
            EXPECT_GE(end.not_planned - s_start.not_planned, end.flips - s_start.flips - 4)
                << "the lists stay whole while the context is taken";
        }
        if (frame == 190) {
            const Mark end = mark();
            EXPECT_GE(end.flips - s_start.flips, 15);
            // Frames still in flight at the marks may pass.
            EXPECT_LE(end.not_planned - s_start.not_planned, (end.flips - s_start.flips) / 4)
                << "each switch drops the history";
            gl_renderer_set_hd_texture_mode(0);
        }
        return frame >= 190;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// Generated frames draw the recorded textured triangles again; an HD dump
// session is not offered them. The renderer's table is watched on the way to
// the session. The render thread's clock runs at an eighth of the wall
// clock, so that a generated frame is due before the next real one however
// slow the machine.
std::atomic<int> s_suppressed{0}, s_offered_suppressed{0}, s_offered_real{0}, s_suppress_calls{0};
GlServices s_real_services{};
u64 s_generated_before = 0;

TEST(PresentSession, GeneratedFramesAreNotOfferedToTheTextureDumps) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("fg_dumps");
    fs::create_directories(root / "pack");
    Options options = game_on_opengl(root, kFrameGeneration);
    options.env = {{"PSX_FRAME_GEN_FORCE", "1"}, {"PSX_HOST_REFRESH_HZ", "240"}};
    options.before_start = [] {
        rt_set_clock([] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 8;
        });
    };
    const SessionRun run = demo_child_session::run(root, options, [root](int frame) {
        if (frame == 30) {
            char error[256] = "";
            EXPECT_EQ(gpu_hd_textures_configure((root / "pack").string().c_str(), 0, 1, error, int(sizeof error)), 1)
                << error;
            gl_renderer_render_thread_sync("test_services");
            s_real_services = gl_services();
            GlServices watched = s_real_services;
            watched.gpu_hd_textures_suppress_dumps = [](int on) {
                ++s_suppress_calls;
                s_suppressed = on;
                s_real_services.gpu_hd_textures_suppress_dumps(on);
            };
            watched.gpu_hd_textures_acquire_gl_draw = [](u16 page, u16 cx, u16 cy, const int limits[4], u32 window,
                                                         int semi, GlHdTextureImage *image) {
                ++(s_suppressed ? s_offered_suppressed : s_offered_real);
                return s_real_services.gpu_hd_textures_acquire_gl_draw(page, cx, cy, limits, window, semi, image);
            };
            gl_set_services(&watched);
            gl_renderer_frame_gen_counts(&s_generated_before, nullptr);
        }
        if (frame < 60) return false;
        u64 generated = 0, real = 0;
        gl_renderer_frame_gen_counts(&generated, &real);
        if (generated == s_generated_before) return false;
        gl_renderer_render_thread_sync("test_services");
        gl_set_services(&s_real_services);
        gl_renderer_frame_gen_counts(&generated, &real);
        EXPECT_GT(s_offered_real.load(), 0) << "the guest's frames go to the session";
        EXPECT_GT(s_offered_suppressed.load(), 0) << "the redraws reached the lookup with dumps held";
        EXPECT_GE(u64(s_suppress_calls.load()), 2 * (generated - s_generated_before)) << "a hold and a release each";
        EXPECT_EQ(s_suppressed.load(), 0) << "every hold is released";
        return true;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// Frame generation forced on a 240 Hz panel with FXAA and a preset whose
// first pass is reused on generated frames: the post effects take each
// generated frame as one, so FXAA runs on the real presents only and the
// reused pass is skipped once per generated frame. A series' generated frames
// must fit in the real frame's period as the render thread's clock measures
// it, and on a slow machine a real present of the demo alone takes longer
// than that period: this clock runs at a thousandth of the wall clock, so the
// first generated frame of each series is drawn right after its real present.
u64 render_clock_crawling() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1000;
}

TEST(PresentSession, GeneratedFramesSkipFxaaAndReuseTheirPasses) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("fg_effects");
    std::ofstream(root / "reuse.pfx") << "pfx 1\npass small\nscale 0.5\ngenerated reuse\nshader copy.glsl\n"
                                         "input u_in source_down\npass out\nshader copy.glsl\ninput u_in small\n";
    std::ofstream(root / "copy.glsl") << "void main() { o = texture(u_in, v_uv); }\n";
    Options options = game_on_opengl(root, kFrameGeneration);
    options.env = {{"PSX_FRAME_GEN_FORCE", "1"},
                   {"PSX_HOST_REFRESH_HZ", "240"},
                   {"PSX_AA_MODE", "fxaa"},
                   {"PSX_POST_SHADER", (root / "reuse.pfx").string()}};
    options.timeout_seconds = 200;
    options.before_start = [] { rt_set_clock(render_clock_crawling); };
    const SessionRun run = demo_child_session::run(root, options, [](int frame) {
        struct Counts {
            double generated, fxaa, presents, reused;
        };
        // Read with the context taken (the first request takes it): the
        // render thread has run everything queued and waits, so the four
        // figures belong together.
        const auto counts = [] {
            Counts c{};
            c.fxaa = figure(ask(R"({"cmd":"post_aa","id":1})"), "passes");
            c.presents = figure(ask(R"({"cmd":"gl_present_ring","id":2,"n":1})"), "total");
            c.reused = figure(ask(R"({"cmd":"bloom","id":3})"), "reused");
            c.generated = figure(ask(R"({"cmd":"frame_gen","id":4})"), "generated");
            return c;
        };
        // Taken as real, the generated frames would stand far out of the slack.
        constexpr double kGenerated = 50, kSlack = 5;
        constexpr int kStart = 20, kEnd = kStart + 300;
        static Counts s_start{};
        if (frame < kStart) return false;
        if (frame == kStart) {
            EXPECT_NE(ask(R"({"cmd":"post_shader","id":5})").find("\"loaded\":1"), std::string::npos);
            s_start = counts();
            return false;
        }
        // Taking the context ends a pending series: until the generated
        // frames are there only the generator's own figures are read.
        const std::string fg = ask(R"({"cmd":"frame_gen","id":6})");
        if (figure(fg, "generated") - s_start.generated < kGenerated && frame < kEnd) return false;
        const Counts end = counts();
        const double generated = end.generated - s_start.generated;
        const double real = end.presents - s_start.presents - generated;
        EXPECT_GE(generated, kGenerated) << fg;
        EXPECT_GT(real, 0);
        EXPECT_NEAR(end.fxaa - s_start.fxaa, real, kSlack) << "FXAA runs on real frames only";
        EXPECT_NEAR(end.reused - s_start.reused, generated, kSlack)
            << "each generated frame keeps the reused pass of the last real one";
        return true;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// With the render thread on, its swap draws the HUD a plug-in set, as the
// emulation thread's swap does: the callback runs there, for the window's
// size, and once removed it is not called again.
std::atomic<int> s_hud_calls{0}, s_hud_on_render_thread{0}, s_hud_unsized{0};

void hud_seen(int width, int height, void *) {
    ++s_hud_calls;
    if (rt_on_render_thread()) ++s_hud_on_render_thread;
    if (width < 1 || height < 1) ++s_hud_unsized;
}

TEST(PresentSession, TheRenderThreadDrawsAPlugInsHud) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = demo_child_session::fresh_root("rt_hud");
    Options options = game_on_opengl(root);
    options.env = {{"PSX_RENDER_THREAD", "1"}};
    const SessionRun run = demo_child_session::run(root, options, [](int frame) {
        static int set_at = 0, calls_at_removal = -1;
        if (!set_at && frame >= 20) {
            EXPECT_EQ(gl_renderer_render_thread_active(), 1) << "the render thread runs";
            psx_host_set_hud_draw_cb(hud_seen, nullptr);
            set_at = frame;
            return false;
        }
        if (!set_at || frame < set_at + 30) return false;
        if (calls_at_removal < 0) {
            psx_host_set_hud_draw_cb(nullptr, nullptr);
            calls_at_removal = s_hud_calls.load();
            EXPECT_GE(calls_at_removal, 10) << "the HUD is drawn frame after frame";
            EXPECT_EQ(s_hud_on_render_thread.load(), calls_at_removal) << "on the render thread";
            EXPECT_EQ(s_hud_unsized.load(), 0);
            return false;
        }
        if (frame < set_at + 40) return false;
        EXPECT_EQ(s_hud_calls.load(), calls_at_removal) << "a removed HUD is not drawn again";
        return true;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

}  // namespace

}  // namespace present_session_test
