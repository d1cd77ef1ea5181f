// The demo's boot ROM booted from the reset vector with the demo disc in the
// drive for a fixed number of frames: the loader reads the demo from the disc,
// and the displayed picture is saved as a PNG and must show the scene. Without
// a usable disc the loader shows its message.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <stb_image.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "demo_session.h"
#include "psx_ports.h"
#include "session_boot.h"
#include "gpu.h"
#include "gte_projection.h"
#include "host_projection.h"
#include "host_state.h"
#include "host_png.h"
#include "bind_files.h"
#include "input_config.h"
#include "mkdisc.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "psx_keybinds.h"
#include "sio_pad.h"
#include "scheduler.h"
#include "test_temp_dir.h"

namespace {

// What the runs write: this process's folder, removed when it ends.
std::string boot_out() { return vx_test_process_dir("vx_demo_boot_").string(); }

int g_frames = 0;
int g_stop_after = 0;

// Per-frame host work a test adds (pad sampling), run before the count.
void (*g_each_frame)(int frame) = nullptr;

void count_frame() {
    if (g_each_frame) g_each_frame(g_frames);
    if (++g_frames >= g_stop_after) psx_request_return_to_lobby();
}

struct Picture {
    int width = 0, height = 0;
    std::vector<u32> argb;
    u32 at(int x, int y) const { return argb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

class DemoBoot : public testing::Test {
public:
    void SetUp() override {
#ifndef VX_DEMO_OUT
        GTEST_SKIP() << "guest toolchain not available";
#endif
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        psx_set_core_hooks(nullptr);
        psx_clear_return_to_lobby();
    }

    // Boots the ROM with `disc` in the drive (none when empty) and runs it
    // until `frames` vertical blanks have passed.
    u32 run(const std::string &rom, const std::string &disc, int frames, const char *cards = nullptr) {
        demo_session_reset_headless();
        if (!demo_session_prepare(&ctx, rom.c_str(), disc.c_str(), cards)) return 0;
        g_frames = 0;
        g_stop_after = frames;
        gpu_set_vblank_callback(count_frame);
        return psx_session_run(&ctx);
    }

    static Picture capture() {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        Picture p;
        p.width = info.width;
        p.height = info.height;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.argb.push_back(gpu_display_pixel_argb(&info, x, y));
        return p;
    }

    static bool write_png(const Picture &p, const std::string &path) {
        std::vector<u8> rgb;
        for (u32 c : p.argb) {
            rgb.push_back(u8(c >> 16));
            rgb.push_back(u8(c >> 8));
            rgb.push_back(u8(c));
        }
        return host_png_write_rgb(path, rgb.data(), p.width, p.height) != 0;
    }

    CPUState ctx;
};

TEST_F(DemoBoot, ShowsTheAnimatedSceneAndItsText) {
#ifdef VX_DEMO_OUT
    const std::string cards = boot_out() + "/cards";
    std::filesystem::remove_all(cards);
    std::filesystem::create_directories(cards);
    ASSERT_EQ(run(VX_DEMO_OUT "/demo.rom", VX_DEMO_OUT "/vexilcast_demo.cue", 60, cards.c_str()), u32(PSX_SCHED_LOBBY));
    EXPECT_GE(g_frames, 60);
    const Picture first = capture();
    ASSERT_EQ(first.width, 320);
    ASSERT_EQ(first.height, 240);
    ASSERT_TRUE(write_png(first, boot_out() + "/demo_frame.png"));

    // The screenshot, written by the system's own PNG writer, equals the stored
    // reference picture pixel for pixel (the machine is deterministic).
    int ref_w = 0, ref_h = 0, ref_n = 0;
    stbi_uc *ref = stbi_load(VX_DEMO_FIXTURES "/frame60.png", &ref_w, &ref_h, &ref_n, 3);
    int shot_w = 0, shot_h = 0, shot_n = 0;
    stbi_uc *shot = stbi_load((boot_out() + "/demo_frame.png").c_str(), &shot_w, &shot_h, &shot_n, 3);
    ASSERT_NE(ref, nullptr) << "reference picture missing";
    ASSERT_NE(shot, nullptr) << "screenshot does not decode";
    ASSERT_EQ(ref_w, shot_w);
    ASSERT_EQ(ref_h, shot_h);
    int differing = 0;
    for (int i = 0; i < ref_w * ref_h * 3; ++i) differing += ref[i] != shot[i];
    stbi_image_free(ref);
    stbi_image_free(shot);
    EXPECT_EQ(differing, 0) << "frame 60 no longer matches tests/fixtures/demo/frame60.png";

    std::set<u32> colours(first.argb.begin(), first.argb.end());
    EXPECT_GE(colours.size(), 50u) << "gradients, texture and text give many colours";

    // The text rows: white glyph pixels on the sky, which itself is never white.
    int white = 0;
    for (int y = 12; y < 32; ++y)
        for (int x = 16; x < 260; ++x) white += (first.at(x, y) & 0xF8F8F8u) == 0xF8F8F8u;
    EXPECT_GT(white, 150) << "the title line is drawn";
    int white_elsewhere = 0;
    for (int y = 48; y < 240; ++y)
        for (int x = 0; x < 320; ++x) white_elsewhere += (first.at(x, y) & 0xF8F8F8u) == 0xF8F8F8u;
    EXPECT_LT(white_elsewhere, 20);

    // The floor is the flat green.
    const u32 floor = first.at(10, 230);
    EXPECT_GT((floor >> 8) & 0xFF, (floor >> 16) & 0xFF) << std::hex << floor;
    EXPECT_GT((floor >> 8) & 0xFF, floor & 0xFF) << std::hex << floor;
    // A few frames on, the cube has turned.
    ASSERT_EQ(run(VX_DEMO_OUT "/demo.rom", VX_DEMO_OUT "/vexilcast_demo.cue", 70, cards.c_str()), u32(PSX_SCHED_LOBBY));
    const Picture later = capture();
    // The second run counts itself on the card: only the "RUNS" line's digits and the cube differ.
    int runs_line = 0;
    for (int y = 36; y < 44; ++y)
        for (int x = 16 + 5 * 8; x < 16 + 8 * 8; ++x) runs_line += later.at(x, y) != first.at(x, y);
    EXPECT_GT(runs_line, 5) << "RUNS 001 became RUNS 002";
    int changed = 0;
    for (int y = 60; y < 200; ++y)
        for (int x = 80; x < 240; ++x) changed += later.at(x, y) != first.at(x, y);
    EXPECT_GT(changed, 500) << "the cube turns; nothing else there moves";
#endif
}

// The loader's message line: glyph pixels in the row it is drawn at.
int message_pixels(const Picture &p) {
    int lit = 0;
    for (int y = 112; y < 120; ++y)
        for (int x = 16; x < 320; ++x) lit += (p.at(x, y) & 0xF8F8F8u) != (p.at(0, y) & 0xF8F8F8u);
    return lit;
}

TEST_F(DemoBoot, WithoutAUsableDiscTheLoaderShowsWhatIsWrong) {
#ifdef VX_DEMO_OUT
    const std::string dir = boot_out();
    std::vector<u8> program(4096, 0);
    std::vector<u8> exe = mkdisc::make_exe(program, 0x80010000u, 0x801FFF00u);
    std::string message;
    ASSERT_TRUE(mkdisc::write_disc(dir + "/no_cnf.cue", "NO_CNF", {{"DEMO.EXE", exe}}, message)) << message;
    exe[0] = 'X';  // magic broken
    const std::string cnf = "BOOT = cdrom:\\DEMO.EXE;1\r\n";
    ASSERT_TRUE(mkdisc::write_disc(dir + "/bad_exe.cue", "BAD_EXE",
                                   {{"SYSTEM.CNF", std::vector<u8>(cnf.begin(), cnf.end())}, {"DEMO.EXE", exe}},
                                   message))
        << message;

    std::vector<Picture> pictures;
    for (const std::string &disc : {std::string(), dir + "/no_cnf.cue", dir + "/bad_exe.cue"}) {
        ASSERT_EQ(run(VX_DEMO_OUT "/demo.rom", disc, 40), u32(PSX_SCHED_LOBBY)) << disc;
        pictures.push_back(capture());
        EXPECT_GT(message_pixels(pictures.back()), 60) << "a message is shown for " << (disc.empty() ? "no disc" : disc);
        ASSERT_TRUE(write_png(pictures.back(), dir + "/boot_message_" + std::to_string(pictures.size()) + ".png"));
    }
    // Each case says something else.
    EXPECT_NE(pictures[0].argb, pictures[1].argb);
    EXPECT_NE(pictures[1].argb, pictures[2].argb);
    EXPECT_NE(pictures[0].argb, pictures[2].argb);
#endif
}

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    void add(int x, int y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    int width() const { return x1 - x0 + 1; }
};

TEST_F(DemoBoot, FieldOfViewScaleTwoHalvesTheCubeOnly) {
#ifdef VX_DEMO_OUT
    // The host's projection refresh turns fov_scale 2 into H' = H / 2.
    const auto frame_at = [&](double fov_scale) {
        g_fov_scale = fov_scale;
        refresh_widescreen_projection();
        EXPECT_EQ(run(VX_DEMO_OUT "/demo.rom", VX_DEMO_OUT "/vexilcast_demo.cue", 60), u32(PSX_SCHED_LOBBY));
        g_fov_scale = 1.0;
        refresh_widescreen_projection();
        return capture();
    };
    const Picture faithful = frame_at(1.0);
    const Picture halved = frame_at(2.0);
    const Picture backdrop = frame_at(8.0 * 1000);  // H' clamps to 1: the cube shrinks to a dot
    ASSERT_EQ(halved.argb.size(), faithful.argb.size());
    Box cube, small_cube;
    for (int y = 0; y < faithful.height; ++y)
        for (int x = 0; x < faithful.width; ++x) {
            if (faithful.at(x, y) != backdrop.at(x, y)) cube.add(x, y);
            if (halved.at(x, y) != backdrop.at(x, y)) small_cube.add(x, y);
        }
    int outside = 0, differing = 0;
    for (int y = 0; y < faithful.height; ++y)
        for (int x = 0; x < faithful.width; ++x)
            if (halved.at(x, y) != faithful.at(x, y)) {
                ++differing;
                outside += !cube.contains(x, y);
            }
    EXPECT_GT(differing, 100);
    EXPECT_EQ(outside, 0) << "only the cube changes";
    EXPECT_GT(cube.width(), 40);
    EXPECT_NEAR(small_cube.width(), cube.width() / 2.0, 2.0) << cube.width();
#endif
}

// Player 1 as a keyboard or a gamepad with the default binds; "right" held
// from frame 40.
bool g_keys[512];
bool g_hold_right = false;
SDL_Joystick *g_virtual_pad = nullptr;

void sample_player(int frame) {
    if (frame == 0) {  // as session start does: the serial port starts with no pad plugged in
        pad_sampling_session_reset();
        refresh_player_devices();
    }
    const bool right = g_hold_right && frame >= 40;
    if (g_virtual_pad) {
        SDL_SetJoystickVirtualButton(g_virtual_pad, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, right);
        SDL_UpdateJoysticks();
        SDL_UpdateGamepads();
    } else {
        g_keys[79] = right;  // the right arrow: d-pad right by default
    }
    sample_pad_into_sio(0xFFFFFFFFu);
}

// Runs the demo for 90 frames three times with player 1 on `device`: idle,
// right held, right held again. The same input gives the same picture, and
// the held d-pad turns the cube: its bounding box against the backdrop moves
// while the text above it stays.
void expect_right_turns_the_cube(DemoBoot &test, const char *device, const std::string &name) {
    const std::string dir = boot_out() + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    static std::string exe_dir;
    exe_dir = dir;
    bind_files_set_exe_dir([](const char *) { return std::filesystem::path(exe_dir); });
    psx_keybinds_init((dir + "/demo").c_str());
    load_input_config((dir + "/demo").c_str());
    const char *const devices[2] = {device, "none"};
    const int modes[2] = {1, 1}, deadzones[2] = {3277, 3277};
    pad_players_from_settings(devices, modes, deadzones, nullptr);
    pad_key_state_set(g_keys);
    g_each_frame = sample_player;
    const auto frame_with = [&](bool right) {
        g_hold_right = right;
        std::filesystem::remove_all(dir + "/cards");
        std::filesystem::create_directories(dir + "/cards");
        EXPECT_EQ(test.run(VX_DEMO_OUT "/demo.rom", VX_DEMO_OUT "/vexilcast_demo.cue", 90, (dir + "/cards").c_str()),
                  u32(PSX_SCHED_LOBBY));
        return DemoBoot::capture();
    };
    const Picture idle = frame_with(false);
    const Picture turned = frame_with(true);
    const Picture again = frame_with(true);
    // The backdrop: the same frame with the cube shrunk to a dot.
    g_fov_scale = 8.0 * 1000;
    refresh_widescreen_projection();
    const Picture backdrop = frame_with(false);
    g_fov_scale = 1.0;
    refresh_widescreen_projection();
    g_each_frame = nullptr;
    pad_key_state_set(nullptr);
    bind_files_set_exe_dir(nullptr);
    ASSERT_TRUE(DemoBoot::write_png(turned, dir + "/demo_turned.png"));
    EXPECT_EQ(turned.argb, again.argb) << "the same input gives the same picture";
    Box idle_cube, turned_cube;
    int changed_in_text = 0;
    for (int y = 0; y < idle.height; ++y)
        for (int x = 0; x < idle.width; ++x) {
            if (y < 48) {
                changed_in_text += idle.at(x, y) != turned.at(x, y);
                continue;
            }
            if (idle.at(x, y) != backdrop.at(x, y)) idle_cube.add(x, y);
            if (turned.at(x, y) != backdrop.at(x, y)) turned_cube.add(x, y);
        }
    EXPECT_EQ(changed_in_text, 0) << "only the cube turns";
    EXPECT_GT(idle_cube.width(), 40);
    const int moved = std::abs(turned_cube.x0 - idle_cube.x0) + std::abs(turned_cube.x1 - idle_cube.x1) +
                      std::abs(turned_cube.y0 - idle_cube.y0) + std::abs(turned_cube.y1 - idle_cube.y1);
    EXPECT_GE(moved, 4) << "the cube's box moves: idle x " << idle_cube.x0 << ".." << idle_cube.x1 << ", turned x "
                        << turned_cube.x0 << ".." << turned_cube.x1;
}

TEST_F(DemoBoot, AHeldKeyTurnsTheCubeTheSameWayEveryRun) {
#ifdef VX_DEMO_OUT
    expect_right_turns_the_cube(*this, "keyboard", "keys");
#endif
}

TEST_F(DemoBoot, AVirtualGamepadTurnsTheCubeTheSameWayEveryRun) {
#ifdef VX_DEMO_OUT
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Demo Test Pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    g_virtual_pad = SDL_OpenJoystick(id);
    ASSERT_NE(g_virtual_pad, nullptr) << SDL_GetError();
    SDL_UpdateJoysticks();
    expect_right_turns_the_cube(*this, "gamepad", "gamepad");
    close_players();
    SDL_CloseJoystick(g_virtual_pad);
    g_virtual_pad = nullptr;
    SDL_DetachVirtualJoystick(id);
    SDL_Quit();
#endif
}

TEST_F(DemoBoot, RomIsTheFullSizeImage) {
#ifdef VX_DEMO_OUT
    std::FILE *f = std::fopen(VX_DEMO_OUT "/demo.rom", "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 512 * 1024);
    std::fclose(f);
#endif
}

}  // namespace
