// A new user's first run: the executable in a folder of its own, started on
// the demo's boot ROM and disc, opens the launcher with both checked; PLAY
// starts the demo from its disc in the game window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_env.h"
#include "launcher_imgui.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "x_window_grab.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1000, kHeight = 640;

// Where PLAY sits in a launcher of that size with the same fonts, read from
// ImGui's item hooks over a few frames of the real views.
bool play_point(const std::string &disc, int *x, int *y) {
    LauncherTheme theme = launcher_theme_by_name("psx");
    g_th = &theme;
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    apply_scale(theme, 1.0f, asset("assets/fonts/LatoLatin-Regular.ttf").c_str(), nullptr,
                asset("assets/fonts/NotoSansSymbols2-Regular.ttf").c_str(), nullptr);
    ImGui::GetCurrentContext()->TestEngineHookItems = true;
    LodrenLauncherCGameInfo game{};
    game.title = "VexilCast demo";
    game.system_name = "PLAYSTATION";
    game.media_noun = "Disc";
    game.uses_bios = 1;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &game, disc.c_str());
    const LauncherUiItem *play = nullptr;
    for (int frame = 0; frame < 4; ++frame) {
        launcher_ui_items_clear();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_ui(model.get(), theme, kWidth);
        ImGui::Render();
        play = launcher_ui_item("##play");
    }
    if (play) {
        *x = int((play->min.x + play->max.x) / 2);
        *y = int((play->min.y + play->max.y) / 2);
    }
    ImGui::DestroyContext();
    launcher_ui_items_clear();
    return play != nullptr;
}

std::string read_text(const fs::path &path) { return launcher_test::read(path); }

bool wait_for(const fs::path &file, const char *text, int seconds) {
    for (int tries = 0; tries < seconds * 20; ++tries) {
        if (read_text(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct Region {
    const char *name;
    int x0, y0, x1, y1;  // in the 320x240 reference
};

// Pixels of a still region with no close match in the window around their
// place: the scaler filters, so a thin white stroke spreads over its
// neighbours and peaks some way below white.
int region_misses(const Picture &window, const unsigned char *ref, const Region &r) {
    int misses = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const unsigned char *q = ref + (std::size_t(y) * 320 + x) * 3;
            const int wx0 = std::max(0, x * window.width / 320 - 1);
            const int wx1 = std::min(window.width - 1, (x + 1) * window.width / 320);
            const int wy0 = std::max(0, y * window.height / 240 - 1);
            const int wy1 = std::min(window.height - 1, (y + 1) * window.height / 240);
            bool close = false;
            for (int wy = wy0; wy <= wy1 && !close; ++wy)
                for (int wx = wx0; wx <= wx1 && !close; ++wx) {
                    const unsigned char *p = &window.rgb[(std::size_t(wy) * std::size_t(window.width) + wx) * 3];
                    close = std::abs(int(p[0]) - int(q[0])) <= 48 && std::abs(int(p[1]) - int(q[1])) <= 48 &&
                            std::abs(int(p[2]) - int(q[2])) <= 48;
                }
            misses += close ? 0 : 1;
        }
    return misses;
}

TEST(LauncherPlay, NewUserPlaysTheDemoFromItsDisc) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    // VX_KEEP_PICTURES names a folder to run in and keep, for a look at the pictures.
    const char *keep = std::getenv("VX_KEEP_PICTURES");
    const fs::path dir = keep && *keep ? fs::path(keep) : launcher_test::scratch("play");
    if (keep && *keep) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    const fs::path exe = dir / "vexilcast";
    fs::copy_file(VX_VEXILCAST_EXE, exe);
    fs::copy(fs::path(VX_VEXILCAST_EXE).parent_path() / "assets", dir / "assets", fs::copy_options::recursive);
    launcher_test::write(dir / "launcher-window.ini",
                         "logical_width=" + std::to_string(kWidth) + "\nlogical_height=" + std::to_string(kHeight) + "\n");

    int x = 0, y = 0;
    ASSERT_TRUE(play_point(VX_DEMO_DISC, &x, &y));
    const std::string script = "wait:20;shot:launcher.png;wait:2;click:" + std::to_string(x) + "," + std::to_string(y) + ";wait:600";

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const std::string env_script = "LNG_SCRIPT=" + script;
        const std::string env_display = std::string("DISPLAY=") + display;
        const std::string env_home = "HOME=" + dir.string();
        char *envp[] = {const_cast<char *>(env_script.c_str()), const_cast<char *>(env_display.c_str()),
                        const_cast<char *>(env_home.c_str()), const_cast<char *>("SDL_AUDIO_DRIVER=dummy"),
                        const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
        std::freopen("stdout.txt", "w", stdout);
        std::freopen("stderr.txt", "w", stderr);
        const char *argv[] = {exe.c_str(), "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, nullptr};
        ::execve(exe.c_str(), const_cast<char *const *>(argv), envp);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const bool booted = wait_for(dir / "stdout.txt", "executing from PC", 60);
    // The title and the scene are on screen well before this.
    if (booted) std::this_thread::sleep_for(std::chrono::seconds(2));
    const Picture window = booted ? grab_top_window() : Picture{};
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string out = read_text(dir / "stdout.txt"), err = read_text(dir / "stderr.txt");
    ASSERT_TRUE(booted) << out << err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;

    // The launcher showed, closed with play and remembered the choice.
    int w = 0, h = 0, n = 0;
    stbi_uc *launcher = stbi_load((dir / "launcher.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(launcher, nullptr) << err;
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    stbi_image_free(launcher);
    EXPECT_TRUE(fs::exists(dir / "settings.toml"));
    EXPECT_NE(read_text(dir / "bios.cfg").find("demo.rom"), std::string::npos);
    EXPECT_NE(read_text(dir / "disc.cfg").find("vexilcast_demo.cue"), std::string::npos);

    // The game window's still parts match the demo's picture from its disc.
    ASSERT_GT(window.width, 0);
    stbi_write_png((dir / "game.png").c_str(), window.width, window.height, 3, window.rgb.data(), window.width * 3);
    int rw = 0, rh = 0, rn = 0;
    stbi_uc *ref = stbi_load(VX_DEMO_FIXTURE, &rw, &rh, &rn, 3);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(rw, 320);
    ASSERT_EQ(rh, 240);
    const Region still[] = {
        {"title text", 14, 6, 250, 20},
        {"sky", 250, 40, 318, 100},
        {"floor", 2, 214, 60, 238},
    };
    bool matched = true;
    for (const Region &r : still) {
        const int misses = region_misses(window, ref, r);
        const int pixels = (r.x1 - r.x0) * (r.y1 - r.y0);
        EXPECT_LT(misses, pixels / 20) << r.name << ": " << misses << " of " << pixels << " pixels differ";
        matched = matched && misses < pixels / 20;
    }
    stbi_image_free(ref);
    if (matched && !::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

int32_t regional_verify(const char *, LodrenLauncherCDiscVerify *verify) {
    verify->verdict = 1;
    verify->regional = 1;
    return 1;
}

// A disc that another backend runs closes the launcher at once, unsaved.
TEST(LauncherPlay, RegionalDiscHandsTheRunOver) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path dir = launcher_test::scratch("regional");
    const std::string disc = (dir / "europe.cue").string();
    launcher_test::write(disc, "FILE");
    launcher_setenv("LNG_TEST_HIDDEN", "1");
    launcher_setenv("LNG_SCRIPT", "wait:100000");
    launcher_platform_set_quit_sdl(1);
    LodrenLauncherCGameInfo info{};
    info.title = "Game";
    info.system_name = "PLAYSTATION";
    info.media_noun = "Disc";
    info.disc_verify = regional_verify;
    LodrenLauncherCSettings settings{};
    settings.volume = 77;
    char out[512] = "untouched";
    EXPECT_EQ(lodren_launcher_run_window("regional", &settings, &info, nullptr, disc.c_str(), out, sizeof out), 4);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(settings.volume, 77);
    launcher_setenv("LNG_TEST_HIDDEN", nullptr);
    launcher_setenv("LNG_SCRIPT", nullptr);
}

}  // namespace
