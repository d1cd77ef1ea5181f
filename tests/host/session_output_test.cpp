// Session start and output set-up seen from outside: the real program (or the
// probe around its start-up) runs the demo from a folder of its own, headless
// or in a window on the test display, and each setting the host takes is
// looked for where it lands: the debug server's replies, the log, the
// window's pixels and properties on the X server.
#include <gtest/gtest.h>

#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_guard.h"
#include "child_run.h"
#include "debug/debug_test_client.h"
#include "test_temp_dir.h"
#include "x_window.h"

// Last: Xlib's macros clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

namespace fs = std::filesystem;

namespace session_output_test {

#ifdef VX_DEMO_ROM

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A whole number after "key": in a reply, or LLONG_MIN when absent.
long long number(const std::string &reply, const std::string &key) {
    const std::size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return LLONG_MIN;
    return std::atoll(reply.c_str() + at + key.size() + 3);
}

double real(const std::string &reply, const std::string &key) {
    const std::size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1.0 : std::atof(reply.c_str() + at + key.size() + 3);
}

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned> rgb;  // 0xRRGGBB
    unsigned at(int x, int y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Share of the pixels in a column band that are not black.
double lit_share(const Picture &p, int x0, int x1) {
    int lit = 0, all = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = x0; x < x1; ++x, ++all) lit += (p.at(x, y) & 0xF0F0F0) != 0;
    return all ? double(lit) / all : 0.0;
}

class SessionOutput : public testing::Test {
protected:
    void SetUp() override {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display";
        if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo not built";
        display_ = display;
        folder_ =
            vx_test_process_dir("vx_session_output_") / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }

    // A run in a folder of its own, beside its own copy of the program.
    struct Run {
        fs::path dir;
        ChildProcess child;
        int port = 0;
        std::string title;
        std::string log() const { return child_read_file(dir / "log.txt"); }
    };

    Run start(const std::string &name, const fs::path &program, std::vector<std::string> args,
              const std::vector<std::string> &env, bool with_mods = false) {
        Run run;
        run.dir = folder_ / name;
        fs::create_directories(run.dir / "bin");
        const fs::path exe = run.dir / "bin" / program.filename();
        fs::copy_file(program, exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all);
        if (with_mods) fs::create_directories(run.dir / "bin" / "mods");
        run.port = debug_free_port();
        run.title = "vx-output-" + std::to_string(::getpid()) + "-" + name;
        std::vector<std::string> argv = {exe.string(),     "--no-launcher", "--debug-port", std::to_string(run.port),
                                         "--window-title", run.title};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + run.dir.string(), "DISPLAY=" + display_,
                                                "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1"};
        environment.insert(environment.end(), env.begin(), env.end());
        run.child = ChildProcess(start_child(argv, environment, run.dir, run.dir / "log.txt"));
        return run;
    }

    Run start_demo(const std::string &name, std::vector<std::string> args, const std::vector<std::string> &env = {},
                   bool with_mods = false) {
        args.insert(args.end(), {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC});
        return start(name, VX_VEXILCAST_EXE, args, env, with_mods);
    }

    // Waits until the host has run `frames` guest frames (the debug server's
    // frame counter); a generous wall-clock bound is only the outer limit.
    static bool wait_frames(const Run &run, long long frames) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            const long long seen = number(debug_exchange(run.port, "ping\n"), "frame");
            if (seen >= frames) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static std::string ask(const Run &run, const std::string &request) {
        return debug_exchange(run.port, request + "\n");
    }

    // Ends a run as a tool does; its exit code.
    static ChildExit quit(Run &run) {
        debug_exchange(run.port, "{\"cmd\":\"quit\",\"id\":99}\n");
        return run.child.wait_exit(30);
    }

    // The run's window as the X server shows it.
    Picture grab(const Run &run) {
        Picture picture;
        Display *display = XOpenDisplay(nullptr);
        if (!display) return picture;
        {
            XGoneWindowsPassedOver passed_over(display);
            const Window window = x_current_window(display, run.title, 0);
            XWindowAttributes attributes{};
            XImage *image =
                window && XGetWindowAttributes(display, window, &attributes)
                    ? XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)
                    : nullptr;
            if (image) {
                picture.width = attributes.width;
                picture.height = attributes.height;
                for (int y = 0; y < picture.height; ++y)
                    for (int x = 0; x < picture.width; ++x) picture.rgb.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
                XDestroyImage(image);
            }
        }
        XCloseDisplay(display);
        return picture;
    }

    // The _NET_WM_ICON property of the run's window: width, height, then ARGB words.
    std::vector<unsigned long> window_icon(const Run &run) {
        Display *display = XOpenDisplay(nullptr);
        if (!display) return {};
        std::vector<unsigned long> icon = x_window_icon(display, x_current_window(display, run.title, 0));
        XCloseDisplay(display);
        return icon;
    }

    // Before the run starts: `name`'s run finds them.
    void select_bundled(const std::string &name, const std::string &package, const std::string &feature,
                        const std::string &resources = "", const std::string &values = "") {
        const fs::path mods = folder_ / name / "bin" / "mods";
        fs::create_directories(mods / "bundled");
        fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled" / package, mods / "bundled" / package,
                 fs::copy_options::recursive);
        std::ofstream(mods / "state.toml")
            << "format_version = 2\n[[feature]]\npackage_id = \"" << package << "\"\nid = \"" << feature
            << "\"\nenabled = true\nvalues = { " << values << " }\nresources = { " << resources << " }\n";
    }

    std::string display_;
    fs::path folder_;
};

// The session's float shadow of the SPU follows the look the session merged:
// the title's setting or the Enhanced Audio package.
TEST_F(SessionOutput, EnhancedAudioTurnsTheShadowMixOn) {
    struct Case {
        const char *name;
        bool package, title;
        int enabled;
    };
    const Case cases[] = {{"package", true, false, 1}, {"title", false, true, 1}, {"neither", false, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = folder_ / (std::string(c.name) + ".toml");
        std::ofstream(game) << child_read_file(fs::path(VX_DEMO_ROM).parent_path() / "game.toml")
                            << (c.title ? "\n[audio]\nspu_hq = true\n" : "");
        if (c.package) select_bundled(c.name, "psx.enhancement.enhanced-audio", "enhanced-audio");
        Run run =
            start(c.name, VX_VEXILCAST_EXE, {"--headless", "--bios", VX_DEMO_ROM, "--game", game.string()}, {}, true);
        ASSERT_TRUE(wait_frames(run, 30)) << run.log();
        const std::string timing = ask(run, "{\"cmd\":\"display_timing\",\"id\":2}");
        EXPECT_EQ(number(timing, "spu_hq_enabled"), c.enabled) << timing;
        EXPECT_EQ(quit(run), 0) << run.log();
        EXPECT_EQ(has(run.log(), "vexilcast: SPU float-shadow enabled (verified-enhancement)\n"), c.enabled == 1)
            << run.log();
        if (c.package) EXPECT_TRUE(has(run.log(), "vexilcast: host enhancements: Enhanced Audio\n")) << run.log();
    }
}

// PSX_TEXTURE_FILTER and PSX_AA_MODE override the title's look: the renderer
// facade filters and the OpenGL renderer's post pass runs as they say.
TEST_F(SessionOutput, EnvironmentFilterAndAntialiasingReachTheRenderer) {
    struct Case {
        const char *name;
        const char *output;
        std::vector<std::string> env;
        int filter, post_aa;
    };
    // The software rasteriser's filter outlives the guest's GPU reset at boot.
    const Case cases[] = {
        {"overridden", "--headless-opengl", {"PSX_TEXTURE_FILTER=1", "PSX_AA_MODE=fxaa_hq"}, 1, 2},
        {"title", "--headless-opengl", {}, 0, 0},
        {"software", "--headless", {"PSX_TEXTURE_FILTER=1"}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Run run = start_demo(c.name, {c.output}, c.env);
        ASSERT_TRUE(wait_frames(run, 30)) << run.log();
        const std::string video = ask(run, "{\"cmd\":\"video_info\",\"id\":2}");
        EXPECT_EQ(number(video, "texture_filter"), c.filter) << video;
        const std::string post = ask(run, "{\"cmd\":\"post_aa\",\"id\":3}");
        EXPECT_EQ(number(post, "mode"), c.post_aa) << post;
        EXPECT_EQ(quit(run), 0) << run.log();
    }
}

// The Bezel Artwork package's image is decoded and framed around the OpenGL
// picture; a file that is no image or no regular file, or an image larger
// than the renderer can hold (here with the renderer's limit lowered to
// 1024), is said so with the file (and its size), nothing is drawn and the
// game runs on.
TEST_F(SessionOutput, BezelArtworkFramesThePicture) {
    const auto magenta_png = [&](const char *name, int w, int h) {
        const fs::path image = folder_ / name;
        std::vector<unsigned char> magenta(std::size_t(w) * std::size_t(h) * 4);
        for (std::size_t i = 0; i < magenta.size(); i += 4)
            magenta[i] = 255, magenta[i + 2] = 255, magenta[i + 3] = 255;
        EXPECT_TRUE(stbi_write_png(image.c_str(), w, h, 4, magenta.data(), w * 4));
        return image;
    };
    const fs::path image = magenta_png("bezel.png", 64, 48), oversized = magenta_png("wide.png", 1100, 8);
    const fs::path broken = folder_ / "broken.png";
    std::ofstream(broken) << "not an image";
    const fs::path pipe = folder_ / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    struct Case {
        const char *name;
        fs::path file;
        std::string line;
        bool framed;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"image", image, "vexilcast: bezel artwork 64x48 from " + image.string() + "\n", true, {}},
        {"broken",
         broken,
         "vexilcast: bezel artwork not loaded: " + broken.string() + ": not a PNG or JPEG image",
         false,
         {}},
        {"pipe",
         pipe,
         "vexilcast: bezel artwork not loaded: " + pipe.string() + ": is a named pipe, not a regular file\n",
         false,
         {}},
        {"oversized",
         oversized,
         "vexilcast: bezel artwork not loaded: " + oversized.string() +
             ": 1100x8 is larger than the renderer's limit of 1024 pixels a side\n",
         false,
         {"PSX_GL_MAX_DIM=1024"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        select_bundled(c.name, "psx.enhancement.bezel", "bezel", "artwork = \"" + c.file.string() + "\"");
        Run run = start_demo(c.name, {"--renderer", "opengl"}, c.env);
        ASSERT_TRUE(wait_frames(run, 5)) << run.log();
        // A window wider than the picture leaves bars for the artwork.
        ASSERT_TRUE(has(ask(run, "{\"cmd\":\"window_size\",\"id\":2,\"w\":960,\"h\":480}"), "\"ok\":true"));
        const long long at = number(ask(run, "ping"), "frame");
        ASSERT_TRUE(wait_frames(run, at + 30)) << run.log();
        const Picture picture = grab(run);
        ASSERT_EQ(picture.width, 960) << run.log();
        const unsigned bar = picture.at(40, picture.height / 2);
        if (c.framed)
            EXPECT_EQ(bar & 0xF0F0F0, 0xF000F0u) << std::hex << bar;
        else
            EXPECT_EQ(bar & 0xF0F0F0, 0u) << std::hex << bar;
        EXPECT_GT(lit_share(picture, 200, 760), 0.9) << "the picture itself is shown";
        EXPECT_EQ(quit(run), 0) << run.log();
        EXPECT_TRUE(has(run.log(), c.line)) << run.log();
    }
}

// The Post-Processing package's preset chosen as a path beside the program
// is found there when the program starts from another folder, and its pass
// draws over the picture.
TEST_F(SessionOutput, PostProcessingPresetBesideTheProgramLoadsFromAnotherFolder) {
    const fs::path presets = folder_ / "preset" / "bin" / "presets";
    fs::create_directories(presets);
    std::ofstream(presets / "tint.pfx") << "pfx 1\r\npass tint\r\nshader tint.glsl\r\n";
    std::ofstream(presets / "tint.glsl") << "void main() { o = vec4(1.0, 0.0, 1.0, 1.0); }\n";
    select_bundled("preset", "psx.enhancement.post-processing", "post-processing", "shader = \"presets/tint.pfx\"",
                   "shader = \"on\"");
    Run run = start_demo("preset", {"--renderer", "opengl"});
    ASSERT_TRUE(wait_frames(run, 10)) << run.log();
    const std::string reply = ask(run, "{\"cmd\":\"post_shader\",\"id\":2}");
    EXPECT_EQ(number(reply, "loaded"), 1) << reply;
    EXPECT_TRUE(has(reply, "\"path\":\"" + (presets / "tint.pfx").string() + "\",\"status\":\"parsed: 1 passes\""))
        << reply;
    // The window shows a present some frames after the guest drew it: look
    // again every few guest frames, for up to two seconds of the game.
    const long long at = number(ask(run, "ping"), "frame");
    Picture picture;
    for (long long frame = at + 5; frame <= at + 120; frame += 5) {
        ASSERT_TRUE(wait_frames(run, frame)) << run.log();
        picture = grab(run);
        if (picture.width > 0 && picture.at(picture.width / 2, picture.height / 2) == 0xFF00FFu) break;
    }
    ASSERT_GT(picture.width, 0) << run.log();
    EXPECT_EQ(picture.at(picture.width / 2, picture.height / 2), 0xFF00FFu) << "the preset's pass drew the picture";
    EXPECT_EQ(quit(run), 0) << run.log();
    EXPECT_TRUE(has(run.log(), "vexilcast: post shader '" + (presets / "tint.pfx").string() + "' (1 passes)\n"))
        << run.log();
}

// "Match display" measures the display the window opened on, and the OpenGL
// renderer draws at the scale that display asks for.
TEST_F(SessionOutput, MatchDisplayMeasuresTheWindowsDisplay) {
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int lines = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    const int scale = std::min(32, std::max(1, (lines + 239) / 240));
    Run run = start_demo("display", {"--renderer", "opengl"}, {"PSX_INTERNAL_RESOLUTION=display"});
    ASSERT_TRUE(wait_frames(run, 10)) << run.log();
    const std::string video = ask(run, "{\"cmd\":\"video_info\",\"id\":2}");
    EXPECT_EQ(number(video, "effective_scale"), scale) << video;
    EXPECT_EQ(number(video, "requested_scale"), scale) << video;
    EXPECT_EQ(quit(run), 0) << run.log();
    EXPECT_TRUE(has(run.log(), "vexilcast: internal resolution Match display: " + std::to_string(lines) + " px -> " +
                                   std::to_string(scale) + "x requested (supersample 1x)\n"))
        << run.log();
}

// Temporal blending is set up with the panel's refresh once the window
// exists, and takes the guest's new rate when the video standard changes.
TEST_F(SessionOutput, BlendingFollowsThePanelAndTheVideoStandard) {
    Run run = start("blend", VX_SESSION_PROBE, {"--renderer", "opengl", "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC},
                    {"PSX_HOST_REFRESH_HZ=144", "PSX_FRAME_INTERPOLATION=1", "VX_PROBE_PAL=40"});
    ASSERT_TRUE(wait_frames(run, 60)) << run.log();
    const std::string interp = ask(run, "{\"cmd\":\"gl_interp\",\"id\":2}");
    EXPECT_EQ(number(interp, "enabled"), 1) << interp;
    EXPECT_NEAR(real(interp, "target_hz"), 144.0, 0.01) << interp;
    EXPECT_EQ(quit(run), 0) << run.log();
    const std::string log = run.log();
    const std::size_t ntsc =
        log.find("vexilcast: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest");
    const std::size_t pal =
        log.find("vexilcast: GL temporal frame blending enabled: 144.0 presents/s from 50.000 guest");
    ASSERT_NE(ntsc, std::string::npos) << log;
    ASSERT_NE(pal, std::string::npos) << log;
    EXPECT_LT(ntsc, log.find("probe pal frame=40")) << log;
    EXPECT_GT(pal, log.find("probe pal frame=40")) << log;
}

// The latency ring names the presenter that came up, not the one asked for.
TEST_F(SessionOutput, TheLatencyRingNamesTheBackendThatRuns) {
    struct Case {
        const char *name;
        const char *renderer;
        std::vector<std::string> env;
        const char *backend;
    };
    const Case cases[] = {
        {"no_vulkan_driver",
         "vulkan",
         {"VK_DRIVER_FILES=/nonexistent.json", "VK_ICD_FILENAMES=/nonexistent.json"},
         "software"},
        {"opengl", "opengl", {}, "opengl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Run run = start_demo(c.name, {"--renderer", c.renderer}, c.env);
        ASSERT_TRUE(wait_frames(run, 10)) << run.log();
        const std::string latency = ask(run, "{\"cmd\":\"latency\",\"id\":2}");
        EXPECT_TRUE(has(latency, std::string("\"backend\":\"") + c.backend + "\"")) << latency;
        EXPECT_EQ(quit(run), 0) << run.log();
    }
}

// What the set-up did, in the lines it names: the internal resolution, the
// supersampling and the screen colour, the present cadence, the parity trace
// with its default watch list, and the mod commit's launch-timing record.
TEST_F(SessionOutput, TheSetUpSaysWhatItDid) {
    const fs::path game = folder_ / "game.toml";
    std::ofstream(game) << child_read_file(fs::path(VX_DEMO_ROM).parent_path() / "game.toml")
                        << "\n[video]\ncrt_filter = \"composite\"\n";
    Run run = start("lines", VX_VEXILCAST_EXE, {"--hidden-window", "--bios", VX_DEMO_ROM, "--game", game.string()},
                    {"PSX_INTERNAL_RESOLUTION=2x", "PSX_PARITY_TRACE=1"}, true);
    ASSERT_TRUE(wait_frames(run, 5)) << run.log();
    const std::string timings = ask(run, "{\"cmd\":\"host_launch_timings\",\"id\":2}");
    const std::size_t commit = timings.find("\"stage\":\"runtime_commit\"");
    ASSERT_NE(commit, std::string::npos) << timings;
    const std::size_t record = timings.rfind('{', commit);
    EXPECT_EQ(number(timings.substr(record, timings.find('}', commit) - record), "ok"), 1) << timings;
    EXPECT_EQ(quit(run), 0) << run.log();
    const std::string log = run.log();
    for (const char *line : {"vexilcast: internal resolution 2x (reference 240 lines): 2x requested\n",
                             "vexilcast: supersampling 2x (antialiasing ", ", texture filter nearest)\n",
                             "vexilcast: screen-colour model composite\n", "vexilcast: present cadence: ",
                             "vexilcast: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)\n",
                             "vexilcast: device-event trace ARMED\n"})
        EXPECT_TRUE(has(log, line)) << line << "\n" << log;
}

// With no BIOS given or remembered, the prompt opens the desktop's file
// dialog when a window can be shown and boots the file chosen there; behind
// a hidden window it says how to name the file instead.
TEST_F(SessionOutput, TheBiosPromptOpensAFileDialogWhenAWindowCanBeShown) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool asked;
    };
    // A title that does not boot the replacement BIOS asks for one.
    const fs::path game = folder_ / "game.toml";
    std::ofstream(game) << child_read_file(fs::path(VX_DEMO_ROM).parent_path() / "game.toml")
                        << "\n[runtime]\nopenbios = false\n";
    const Case cases[] = {{"window", {}, true}, {"hidden", {"--hidden-window"}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--game", game.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Run run =
            start(c.name, VX_SESSION_PROBE, args, {std::string("VX_PROBE_PICK=") + VX_DEMO_ROM, "VX_PROBE_STOP=20"});
        const int code = run.child.wait_exit(90);
        const std::string log = run.log();
        EXPECT_EQ(has(log, "probe dialog title="), c.asked) << log;
        if (c.asked) {
            EXPECT_EQ(code, 0) << log;
            EXPECT_TRUE(has(log, "patterns=bin;*\n")) << log;
            EXPECT_TRUE(has(log, std::string("vexilcast runtime: loading BIOS from ") + VX_DEMO_ROM + "\n")) << log;
            EXPECT_TRUE(has(child_read_file(run.dir / "bin" / "bios.cfg"), VX_DEMO_ROM)) << "the choice is remembered";
        } else {
            EXPECT_EQ(code, 1) << log;
            EXPECT_TRUE(has(log, "vexilcast: headless \u2014 cannot prompt for '")) << log;
            EXPECT_TRUE(has(log, "vexilcast: no BIOS selected; exiting.\n")) << log;
        }
    }
}

// The window shows the icon the build draws into the assets folder beside
// the executable; without the file the window keeps the default.
TEST_F(SessionOutput, TheWindowCarriesTheIconOfItsAssetsFolder) {
    const fs::path icon = fs::path(VX_VEXILCAST_EXE).parent_path() / "assets" / "vexilcast.png";
    ASSERT_TRUE(fs::exists(icon)) << "the build draws the icon into the program's assets";
    int width = 0, height = 0, channels = 0;
    unsigned char *pixels = stbi_load(icon.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    std::vector<unsigned char> rgba(pixels, pixels + std::size_t(width) * height * 4);
    stbi_image_free(pixels);
    for (const bool in_assets : {true, false}) {
        SCOPED_TRACE(in_assets ? "in assets" : "missing");
        const std::string name = in_assets ? "assets" : "missing";
        fs::create_directories(folder_ / name / "bin" / "assets");
        if (in_assets) fs::copy_file(icon, folder_ / name / "bin" / "assets" / "vexilcast.png");
        Run run = start_demo(name, {"--renderer", "software"});
        ASSERT_TRUE(wait_frames(run, 5)) << run.log();
        const std::vector<unsigned long> property = window_icon(run);
        EXPECT_EQ(quit(run), 0) << run.log();
        if (!in_assets) {
            EXPECT_TRUE(property.empty());
            continue;
        }
        ASSERT_GE(property.size(), 2u);
        ASSERT_EQ(property[0], unsigned(width));
        ASSERT_EQ(property[1], unsigned(height));
        ASSERT_EQ(property.size(), 2u + std::size_t(width) * height);
        int differing = 0;
        for (int i = 0; i < width * height; ++i) {
            const unsigned char *p = &rgba[std::size_t(i) * 4];
            const unsigned long argb = (unsigned long)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2];
            differing += (property[2 + i] & 0xFFFFFFFFul) != argb;
        }
        EXPECT_EQ(differing, 0);
    }
}

#endif

}  // namespace session_output_test
