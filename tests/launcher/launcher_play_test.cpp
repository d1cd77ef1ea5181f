// A new user's first run: the executable in a folder of its own, started on
// the demo's boot ROM and disc, opens the launcher with both checked; PLAY
// starts the demo from its disc in the game window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "child_guard.h"
#include "launcher_binds.h"
#include "launcher_env.h"
#include "launcher_files.h"
#include "launcher_imgui.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_pickers.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "psx_host_offers.h"
#include "x_window_grab.h"
#include "imgui_headless.h"
#include "atomic_file.h"
#include "launcher_file_notice.h"
#include "debug/debug_test_client.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include "x_drawn_text.h"
#include "x_box_fits.h"
#include "x_window.h"

// Its own namespace: the program's sources also compile as one unit.
namespace launcher_play_test {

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

// SDL's dialog is out of reach in-process too: the built-in browser answers.
void no_dialog(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *,
               const SDL_DialogFileFilter *, int, const char *) {
    done(userdata, nullptr, -1);
}
void no_warning(const char *, const char *) {}

// The program's line for an empty BIOS field, since it ships none (the
// layout in process must match the program's).
constexpr const char *kNoBiosLine =
    "No BIOS chosen, and none ships with the program. This build accepts: any 524288-byte (512 KiB) image (this "
    "build has no compiled BIOS code).";

// Any file, as the demo's build takes; the empty field as the program answers it.
int32_t usable_bios(const char *path, LodrenLauncherCBiosVerify *verify) {
    if (path && *path) {
        verify->usable = 1;
        return 1;
    }
    std::snprintf(verify->message, sizeof verify->message, "%s", kNoBiosLine);
    return 1;
}

int32_t accepted_disc(const char *, LodrenLauncherCDiscVerify *verify) {
    verify->verdict = 1;
    verify->identified = 1;
    return 1;
}

// A launcher of the test's size with the real views, the fonts and what the
// PS1 host offers, driven by ImGui's own mouse input; each step records
// where the item it clicks sits, for a script to click there again.
class InProcessLauncher {
public:
    // `setup_host`: the game information says the regeneration host is linked,
    // as the program's does, so a launcher with no disc opens its setup wizard.
    explicit InProcessLauncher(const char *disc, bool setup_host = false, int height = kHeight) {
        static const LauncherFileDialogs dialogs{no_dialog, no_warning};
        launcher_files_set_dialogs(&dialogs);
        builtin_picker_finish(nullptr);
        theme_ = launcher_theme_by_name("psx");
        g_th = &theme_;
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, float(height));
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        apply_scale(theme_, 1.0f, asset("assets/fonts/LatoLatin-Regular.ttf").c_str(), nullptr,
                    asset("assets/fonts/NotoSansSymbols2-Regular.ttf").c_str(), nullptr);
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        LodrenLauncherCGameInfo game{};
        game.title = "VexilCast demo";
        psx_host_offers::fill(game, 2);
        game.bios_verify = usable_bios;
        game.disc_verify = accepted_disc;
        game.codegen_host_present = setup_host ? 1 : 0;
        LodrenLauncherCSettings settings{};
        settings.renderer = 1;
        settings.vsync = 1;
        settings.input_source[0] = 1;
        settings.fast_forward_speed = 40;
        model_ = std::make_unique<LauncherModel>();
        launcher_model_init(model_.get(), &settings, &game, disc ? disc : "");
        model_->host_persists_setup = 1;  // no remembered-path files beside the test programs
    }
    ~InProcessLauncher() {
        builtin_picker_finish(nullptr);
        ImGui::DestroyContext();
        launcher_ui_items_clear();
        launcher_files_set_dialogs(nullptr);
    }
    void frame() {
        launcher_ui_items_clear();
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_ui(model_.get(), theme_, kWidth);
        ImGui::Render();
    }
    // The item labelled `label`, else the first whose label begins with it,
    // after a few frames.
    const LauncherUiItem *find(const char *label) {
        for (int f = 0; f < 3; ++f) frame();
        if (const LauncherUiItem *item = launcher_ui_item(label)) return item;
        for (const LauncherUiItem &item : launcher_ui_items())
            if (item.label.rfind(label, 0) == 0) return &item;
        return nullptr;
    }
    // Clicks the item and adds its centre to the script; false when absent.
    bool click(const char *label, std::string &script, int settle_frames) {
        const LauncherUiItem *item = find(label);
        if (!item) return false;
        const int x = int((item->min.x + item->max.x) / 2), y = int((item->min.y + item->max.y) / 2);
        imgui_click_rect(ImVec2(float(x), float(y)), ImVec2(float(x), float(y)), [&] { frame(); });
        script += ";click:" + std::to_string(x) + "," + std::to_string(y) + ";wait:" + std::to_string(settle_frames);
        return true;
    }
    // The same at a point near the item's left end, for rows wider than
    // their list.
    bool click_left(const char *label, std::string &script, int settle_frames) {
        const LauncherUiItem *item = find(label);
        if (!item) return false;
        const int x = int(item->min.x) + 24, y = int((item->min.y + item->max.y) / 2);
        imgui_click_rect(ImVec2(float(x), float(y)), ImVec2(float(x), float(y)), [&] { frame(); });
        script += ";click:" + std::to_string(x) + "," + std::to_string(y) + ";wait:" + std::to_string(settle_frames);
        return true;
    }
    // Typed text, in process and in the script.
    void type(const std::string &text, std::string &script, int settle_frames) {
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        for (int f = 0; f < 3; ++f) frame();
        script += ";text:" + text + ";wait:" + std::to_string(settle_frames);
    }
    LauncherModel &model() { return *model_; }
    // The binding labels from the files the program keeps in `folder`.
    void load_binds(const fs::path &folder) {
        launcher_binds_load(model_.get(), (folder / "config.ini").c_str(), (folder / "keybinds.ini").c_str());
    }

private:
    LauncherTheme theme_{};
    std::unique_ptr<LauncherModel> model_;
};

std::string read_text(const fs::path &path) { return launcher_test::read(path); }

// Gives up early once `child`, when given, has ended.
bool wait_for(const fs::path &file, const char *text, int seconds, const ChildProcess *child = nullptr) {
    for (int tries = 0; tries < seconds * 20; ++tries) {
        if (read_text(file).find(text) != std::string::npos) return true;
        if (child && child->ended()) return read_text(file).find(text) != std::string::npos;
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

// A scratch folder holding a copy of the executable and its assets, with a
// launcher window of the test's size; VX_KEEP_PICTURES names a folder to run
// in and keep instead, for a look at the pictures.
fs::path program_folder(const char *name) {
    const char *keep = std::getenv("VX_KEEP_PICTURES");
    const fs::path dir = keep && *keep ? fs::path(keep) / name : launcher_test::scratch(name);
    if (keep && *keep) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    fs::copy_file(VX_VEXILCAST_EXE, dir / "vexilcast");
    fs::copy(fs::path(VX_VEXILCAST_EXE).parent_path() / "assets", dir / "assets", fs::copy_options::recursive);
    launcher_test::write(dir / "launcher-window.ini",
                         "logical_width=" + std::to_string(kWidth) + "\nlogical_height=" + std::to_string(kHeight) + "\n");
    return dir;
}

// The demo's disc (its cue sheet and image) copied into `dir`; the sheet's path.
std::string copy_demo_disc(const fs::path &dir) {
    const fs::path demo = fs::path(VX_DEMO_DISC).parent_path();
    for (const char *file : {"vexilcast_demo.cue", "vexilcast_demo.bin"}) fs::copy_file(demo / file, dir / file);
    return (dir / "vexilcast_demo.cue").string();
}

struct ChildRun {
    bool booted = false;
    int status = 0;
    Picture window;
    std::string out, err;
};

// Starts the copy in `dir` with the script, options and any more of the
// environment, its output in stdout.txt and stderr.txt there.
ChildProcess start_program(const fs::path &dir, const std::string &script, const std::vector<std::string> &options,
                           const std::vector<std::string> &more_env = {}) {
    const fs::path exe = dir / "vexilcast";
    std::vector<std::string> env = {"LNG_SCRIPT=" + script,
                                    std::string("DISPLAY=") + std::getenv("DISPLAY"),
                                    "HOME=" + dir.string(),
                                    "SDL_AUDIO_DRIVER=dummy",
                                    "SDL_FILE_DIALOG_DRIVER=none",
                                    "PATH=/usr/bin:/bin",
                                    "PSX_DEBUG_SERVER=1"};
    env.insert(env.end(), more_env.begin(), more_env.end());
    std::vector<const char *> envp;
    for (const std::string &entry : env) envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    std::vector<const char *> argv = {exe.c_str()};
    for (const std::string &option : options) argv.push_back(option.c_str());
    argv.push_back(nullptr);
    return ChildProcess::fork_run([&] {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        std::freopen("stdout.txt", "w", stdout);
        std::freopen("stderr.txt", "w", stderr);
        ::execve(exe.c_str(), const_cast<char *const *>(argv.data()), const_cast<char *const *>(envp.data()));
        return 127;
    });
}

// Runs the copy in `dir` with the script and options until the guest runs
// and has shown some frames, grabs the game window, then ends it with SIGTERM.
ChildRun run_program(const fs::path &dir, const std::string &script, std::vector<std::string> options) {
    // The debug server counts the frames shown.
    const int port = debug_free_port();
    options.insert(options.end(), {"--debug-port", std::to_string(port)});
    ChildProcess child = start_program(dir, script, options);
    ChildRun run;
    if (!child.started()) return run;
    run.booted = wait_for(dir / "stdout.txt", "executing from PC", 60, &child);
    // The title and the scene are on screen well before this.
    if (run.booted) debug_wait_frames(port, 120);
    if (run.booted) run.window = grab_top_window();
    child.signal(SIGTERM);
    child.wait_status(60, run.status);
    run.out = read_text(dir / "stdout.txt");
    run.err = read_text(dir / "stderr.txt");
    return run;
}

// The launcher's capture has the window's size.
void expect_launcher_shot(const fs::path &png, const std::string &err, int height = kHeight) {
    int w = 0, h = 0, n = 0;
    stbi_uc *launcher = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(launcher, nullptr) << err;
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, height);
    stbi_image_free(launcher);
}

// The game window's still parts match the demo's picture from its disc; the
// window is kept beside the run as game.png.
bool expect_demo_window(const Picture &window, const fs::path &dir) {
    EXPECT_GT(window.width, 0);
    if (window.width <= 0) return false;
    stbi_write_png((dir / "game.png").c_str(), window.width, window.height, 3, window.rgb.data(), window.width * 3);
    int rw = 0, rh = 0, rn = 0;
    stbi_uc *ref = stbi_load(VX_DEMO_FIXTURE, &rw, &rh, &rn, 3);
    EXPECT_NE(ref, nullptr);
    if (!ref) return false;
    EXPECT_EQ(rw, 320);
    EXPECT_EQ(rh, 240);
    const Region still[] = {
        {"title text", 14, 6, 250, 20},
        {"sky", 250, 40, 318, 100},
        {"floor", 2, 214, 60, 238},
    };
    bool matched = rw == 320 && rh == 240;
    for (const Region &r : still) {
        if (!matched) break;
        const int misses = region_misses(window, ref, r);
        const int pixels = (r.x1 - r.x0) * (r.y1 - r.y0);
        EXPECT_LT(misses, pixels / 20) << r.name << ": " << misses << " of " << pixels << " pixels differ";
        matched = matched && misses < pixels / 20;
    }
    stbi_image_free(ref);
    return matched;
}

TEST(LauncherPlay, NewUserPlaysTheDemoFromItsDisc) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path dir = program_folder("play");
    // The launcher reads the host's keys, and the game after it: a wrong one is said once.
    launcher_test::write(dir / "config.ini", "[KeyMap]\nRewind = Bogus\n");
    int x = 0, y = 0;
    ASSERT_TRUE(play_point(VX_DEMO_DISC, &x, &y));
    const std::string script = "wait:20;shot:launcher.png;wait:2;click:" + std::to_string(x) + "," + std::to_string(y) + ";wait:600";
    const ChildRun run = run_program(dir, script, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.booted) << run.out << run.err;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.err;
    const std::size_t said = run.err.find("host_keymap: unknown key 'Bogus'\n");
    EXPECT_NE(said, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("host_keymap: unknown key 'Bogus'\n", said + 1), std::string::npos) << "said once\n"
                                                                                               << run.err;

    // The launcher showed, closed with play and remembered the choice.
    expect_launcher_shot(dir / "launcher.png", run.err);
    EXPECT_TRUE(fs::exists(dir / "settings.toml"));
    EXPECT_NE(read_text(dir / "bios.cfg").find("demo.rom"), std::string::npos);
    EXPECT_NE(read_text(dir / "disc.cfg").find("vexilcast_demo.cue"), std::string::npos);

    const bool matched = expect_demo_window(run.window, dir);
    if (matched && !::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// A binding file the program cannot use as it stands, and what must be said
// of it: each line exactly once on standard error, and nothing else naming
// the file there, whether the launcher shown first ends with PLAY or is
// closed. A box says it before the launcher where the keys are wrong.
struct BindingProblem {
    const char *name;
    const char *file;               // beside the program
    const char *contents;           // "<folder>", "<pipe>", or the file's text
    const char *box;                // the box's title; null: none
    std::vector<std::string> said;  // "%s" stands for the file's path
    bool named = true;              // every line names the file
};

void PrintTo(const BindingProblem &problem, std::ostream *out) { *out << problem.name; }

std::string with_path(const std::string &line, const std::string &path) {
    const std::size_t at = line.find("%s");
    return at == std::string::npos ? line : line.substr(0, at) + path + line.substr(at + 2);
}

std::size_t occurrences(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

const BindingProblem kBindingProblems[] = {
    {"keybinds_folder",
     "keybinds.ini",
     "<folder>",
     "Keyboard Binds File Not Read",
     {"Keyboard Binds File Not Read: %s: keyboard binds not read (is a folder); using the defaults"}},
    {"keybinds_pipe",
     "keybinds.ini",
     "<pipe>",
     "Keyboard Binds File Not Read",
     {"Keyboard Binds File Not Read: %s: keyboard binds not read (is a named pipe, not a regular file); using the "
      "defaults"}},
    {"keybinds_three_lines",
     "keybinds.ini",
     "[player1]\ncross = Kross\ncrosss = Z\njunk line\ncircle = Z\n",
     "Keyboard Binds File Has Errors",
     {"%s: line 2: \"Kross\" is not a key name; cross of player 1 is unbound there",
      "%s: line 3: \"crosss\" is not a pad control; ignored",
      "%s: line 4: \"junk line\" is not a control = key line; ignored"}},
    // Without the stick lines the launcher rewrites the file as it loads, the
    // wrong source kept on another line: the game's read still says nothing more.
    {"input_line",
     "input.ini",
     "[mapping]\ncross = Kross\n",
     nullptr,
     {"vexilcast: %s: line 2: \"kross\" is not a gamepad button or a signed axis; cross is not pressed by it"}},
    {"input_folder",
     "input.ini",
     "<folder>",
     nullptr,
     {"vexilcast: %s: controller map not read (is a folder); using the defaults"}},
    {"keymap_key", "config.ini", "[KeyMap]\nRewind = Bogus\n", nullptr, {"host_keymap: unknown key 'Bogus'\n"}, false},
    {"keymap_folder", "config.ini", "<folder>", nullptr, {"vexilcast: %s: not read (is a folder)\n"}},
};

class BindingProblemSaidOnce : public testing::TestWithParam<std::tuple<BindingProblem, bool>> {};

TEST_P(BindingProblemSaidOnce, WhetherTheLauncherPlaysOrIsClosed) {
    const char *display_name = std::getenv("DISPLAY");
    if (!display_name || !*display_name) GTEST_SKIP() << "no display";
    const auto &[c, played] = GetParam();
    Display *display = XOpenDisplay(display_name);
    ASSERT_NE(display, nullptr);
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    const fs::path dir = program_folder((std::string("said_once_") + c.name + (played ? "_play" : "_close")).c_str());
    const fs::path file = dir / c.file;
    if (std::string(c.contents) == "<folder>") {
        fs::create_directories(file / "inside");
    } else if (std::string(c.contents) == "<pipe>") {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
        launcher_test::write(file, c.contents);
    }
    std::string script = "wait:20";
    if (played) {
        int x = 0, y = 0;
        ASSERT_TRUE(play_point(VX_DEMO_DISC, &x, &y));
        script += ";click:" + std::to_string(x) + "," + std::to_string(y) + ";wait:600";
    }
    const int port = debug_free_port();
    ChildProcess child = start_program(
        dir, script, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--debug-port", std::to_string(port)});
    ASSERT_TRUE(child.started());
    if (c.box) {
        // Said before the launcher opens: answered, the launcher follows.
        Window box = 0;
        for (int tries = 0; tries < 60 * 20 && !box && !child.ended(); ++tries) {
            box = x_find_shown_window(display, DefaultRootWindow(display), c.box);
            if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(box, 0u) << read_text(dir / "stderr.txt");
        x_close_window(display, box);
    }
    int status = -1;
    if (played) {
        ASSERT_TRUE(wait_for(dir / "stdout.txt", "executing from PC", 60, &child)) << read_text(dir / "stderr.txt");
        EXPECT_TRUE(debug_wait_frames(port, 30)) << "the demo runs";
        child.signal(SIGTERM);
    }
    ASSERT_TRUE(child.wait_status(60, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (!played) EXPECT_NE(read_text(dir / "stdout.txt").find("launcher closed"), std::string::npos);
    XCloseDisplay(display);

    const std::string err = read_text(dir / "stderr.txt");
    for (const std::string &line : c.said)
        EXPECT_EQ(occurrences(err, with_path(line, file.string())), 1u) << with_path(line, file.string()) << "\n"
                                                                        << err;
    if (c.named) EXPECT_EQ(occurrences(err, file.string()), c.said.size()) << "nothing else names the file\n" << err;
    if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Files, BindingProblemSaidOnce,
                         testing::Combine(testing::ValuesIn(kBindingProblems), testing::Values(false, true)),
                         [](const testing::TestParamInfo<std::tuple<BindingProblem, bool>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_played" : "_closed");
                         });

// Tall enough for the wizard's file browser to show its buttons.
constexpr int kWizardHeight = 800;

// A first run: a copy of the program with the demo's disc and boot ROM beside
// it, and the start of its script. While it lives HOME is that folder, so the
// browser in process starts where the program's does.
struct FirstRun {
    fs::path dir;
    std::string disc, rom, script;
    std::string saved_home;
    bool had_home = false;
    explicit FirstRun(const char *name) : dir(program_folder(name)) {
        const fs::path demo = fs::path(VX_DEMO_DISC).parent_path();
        for (const char *file : {"vexilcast_demo.cue", "vexilcast_demo.bin"}) fs::copy_file(demo / file, dir / file);
        fs::copy_file(VX_DEMO_ROM, dir / "demo.rom");
        disc = (dir / "vexilcast_demo.cue").string();
        rom = (dir / "demo.rom").string();
        script = "wait:20;size:" + std::to_string(kWidth) + "x" + std::to_string(kWizardHeight) + ";wait:10";
        const char *home = std::getenv("HOME");
        had_home = home != nullptr;
        saved_home = home ? home : "";
        launcher_setenv("HOME", dir.c_str());
    }
    ~FirstRun() { launcher_setenv("HOME", had_home ? saved_home.c_str() : nullptr); }
    // Picks `file` with the wizard's `browse` button through the built-in
    // browser, from HOME: the browser may open elsewhere in process (the BIOS
    // one opens in the program's folder, which is the test's here).
    bool pick(InProcessLauncher &launcher, const char *browse, const char *file, int settle_frames) {
        return launcher.click(browse, script, 10) && launcher.click("Home", script, 5) &&
               launcher.click(file, script, 5) && launcher.click("Use selected file", script, settle_frames);
    }
};

// A new user with nothing but the program: no options, no settings or
// remembered paths, no desktop file dialog. The launcher opens on its
// first-run setup; the BIOS and the disc come from its Browse buttons through
// the built-in browser, "Continue to launcher" leads to the dashboard and PLAY
// starts the demo with them.
TEST(LauncherPlay, NewUserChoosesDiscAndBiosInTheLauncher) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    FirstRun first("new_user");
    const fs::path &dir = first.dir;
    std::string &script = first.script;
    {
        // The points come from the same views in-process.
        InProcessLauncher launcher(nullptr, true, kWizardHeight);
        ASSERT_TRUE(launcher.model().wizard_open);
        ASSERT_TRUE(first.pick(launcher, "Browse BIOS", "demo.rom", 10));
        EXPECT_EQ(std::string(launcher.model().settings.bios_path), first.rom);
        ASSERT_TRUE(first.pick(launcher, "Browse Disc", "vexilcast_demo.cue", 20));
        EXPECT_EQ(std::string(launcher.model().media_path), first.disc);
        script += ";log:both_chosen.txt;wait:2";
        ASSERT_TRUE(launcher.click("Continue to launcher", script, 10));
        EXPECT_FALSE(launcher.model().wizard_open);
        script += ";shot:launcher.png;wait:2";
        ASSERT_TRUE(launcher.click("##play", script, 600));
    }

    const ChildRun run = run_program(dir, script, {});
    ASSERT_TRUE(run.booted) << script << "\n" << run.out << run.err;
    // With both chosen and checked the setup's heading names nothing missing.
    const std::string chosen = read_text(dir / "both_chosen.txt");
    EXPECT_NE(chosen.find("Disc verified"), std::string::npos) << chosen;
    EXPECT_NE(chosen.find("Setup complete"), std::string::npos) << chosen;
    EXPECT_NE(chosen.find("has what it needs to launch: the PlayStation BIOS and the Disc are ready. Nothing is "
                          "missing"),
              std::string::npos)
        << chosen;
    for (const char *stale : {"Setup required", "needs a", "Needed"})
        EXPECT_EQ(chosen.find(stale), std::string::npos) << stale << "\n" << chosen;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.err;
    expect_launcher_shot(dir / "launcher.png", run.err, kWizardHeight);
    const std::string settings = read_text(dir / "settings.toml");
    EXPECT_NE(settings.find("path = \"demo.rom\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("path = \"vexilcast_demo.cue\""), std::string::npos) << settings;
    EXPECT_NE(read_text(dir / "bios.cfg").find("demo.rom"), std::string::npos) << run.err;
    EXPECT_NE(read_text(dir / "disc.cfg").find("vexilcast_demo.cue"), std::string::npos);
    EXPECT_NE(run.out.find("loading BIOS from " + first.rom), std::string::npos) << run.out;

    const bool matched = expect_demo_window(run.window, dir);
    if (matched && !::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// "click:x,y" at the centre of the item labelled `label` (or the first whose
// label begins with it) after a few frames of the launcher in process.
bool point_at(InProcessLauncher &launcher, const char *label, std::string &script, int settle_frames) {
    const LauncherUiItem *item = launcher.find(label);
    if (!item) return false;
    script += ";click:" + std::to_string(int((item->min.x + item->max.x) / 2)) + "," +
              std::to_string(int((item->min.y + item->max.y) / 2)) + ";wait:" + std::to_string(settle_frames);
    return true;
}

// Why the writer refuses `file` (as the program's launcher and host say it),
// leaving the file as it is.
std::string refusal(const fs::path &file) {
    std::string error;
    const std::string before = read_text(file);
    EXPECT_FALSE(psx::atomic_write_file(file, "refused?\n", &error)) << file;
    EXPECT_EQ(read_text(file), before);
    return error;
}

// A new user whose program folder cannot take what the launcher saves: its
// bios.cfg and settings.toml exist empty and read-only, which the writers
// refuse even to root. The BIOS picked in the first-run setup is used for the
// session with its "Not saved" line, as the disc is: "Continue to launcher"
// goes on, PLAY says what it could not save in its dialog, and "Play Anyway"
// starts the game with that BIOS, its frames advancing, with no box after it
// about the same files. Before, the empty BIOS came back and setup could not
// finish.
TEST(LauncherPlay, AFolderThatCannotTakeTheChoicesStillPlaysThePickedBios) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    FirstRun first("unwritable");
    const fs::path &dir = first.dir;
    std::string &script = first.script;
    const fs::path bios_cfg = dir / "bios.cfg", settings = dir / "settings.toml";
    for (const fs::path &file : {bios_cfg, settings}) {
        launcher_test::write(file, "");
        fs::permissions(file, fs::perms(0444));
    }
    const std::string bios_line = bios_cfg.string() + ": " + refusal(bios_cfg);
    const std::string settings_line = settings.string() + ": " + refusal(settings);
    {
        // The same views in process. They keep no files and judge the BIOS
        // without the program's check, so its one line on the image and what
        // the program's files refuse are put in their places here.
        InProcessLauncher launcher(nullptr, true, kWizardHeight);
        LauncherModel &model = launcher.model();
        ASSERT_TRUE(model.wizard_open);
        ASSERT_TRUE(first.pick(launcher, "Browse BIOS", "demo.rom", 10));
        ASSERT_EQ(std::string(model.settings.bios_path), first.rom);
        std::snprintf(model.bios_status_text, sizeof model.bios_status_text, "%s", "The check's line on the image.");
        launcher_file_notice_note(&model, LAUNCHER_FILE_BIOS, bios_cfg.string(), refusal(bios_cfg));
        ASSERT_TRUE(first.pick(launcher, "Browse Disc", "vexilcast_demo.cue", 20));
        ASSERT_EQ(std::string(model.media_path), first.disc);
        script += ";shot:wizard.png;wait:2";
        ASSERT_TRUE(launcher.click("Continue to launcher", script, 10));
        ASSERT_FALSE(model.wizard_open);
        ASSERT_TRUE(point_at(launcher, "##play", script, 20));
        // What the host could not save at PLAY, in the dialog over the page.
        std::snprintf(model.play_notice, sizeof model.play_notice, "%s\n%s", bios_line.c_str(),
                      settings_line.c_str());
        model.play_notice_open = 1;
        script += ";shot:not_saved.png;wait:2";
        ASSERT_TRUE(point_at(launcher, "Play Anyway", script, 600));
    }

    const ChildRun run = run_program(dir, script, {});
    ASSERT_TRUE(run.booted) << script << "\n" << run.out << run.err;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.err;
    EXPECT_NE(run.out.find("loading BIOS from " + first.rom), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("[launcher] " + bios_cfg.string() + ": not saved: "), std::string::npos) << run.err;
    for (const std::string &line : {bios_line, settings_line})
        EXPECT_NE(run.err.find("vexilcast: " + line + ": not saved\n"), std::string::npos) << line << "\n" << run.err;
    EXPECT_EQ(run.err.find("Settings Not Saved"), std::string::npos) << "the PLAY dialog said it\n" << run.err;
    EXPECT_EQ(read_text(bios_cfg), "");
    EXPECT_EQ(read_text(settings), "");
    EXPECT_NE(read_text(dir / "disc.cfg").find("vexilcast_demo.cue"), std::string::npos);
    expect_launcher_shot(dir / "wizard.png", run.err, kWizardHeight);
    expect_launcher_shot(dir / "not_saved.png", run.err, kWizardHeight);
    const bool matched = expect_demo_window(run.window, dir);
    for (const fs::path &file : {bios_cfg, settings}) fs::permissions(file, fs::perms(0644));
    if (matched && !::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

struct ClosedRun {
    bool ended = false;
    int status = 0;
    std::string out, err;
};

// Runs the copy in `dir` with the script, whose end closes the launcher
// (no PLAY), until the program ends by itself.
ClosedRun run_to_close(const fs::path &dir, const std::string &script, const std::vector<std::string> &options = {}) {
    ChildProcess child = start_program(dir, script, options);
    ClosedRun run;
    if (!child.started()) return run;
    run.ended = child.wait_status(90, run.status);
    run.out = read_text(dir / "stdout.txt");
    run.err = read_text(dir / "stderr.txt");
    return run;
}

// The launcher's BIOS card on a first run, for no BIOS and for a BIOS named
// on the command line that is a folder, a pipe or an empty file: the text the
// program's window shows says why, by the cause, and that this build takes
// any 512 KiB image; nothing names a bundled BIOS, which this build does not
// ship.
TEST(LauncherPlay, TheBiosCardSaysTheCauseAndWhatThisBuildAccepts) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path dir = program_folder("bios_card");
    const std::string disc = copy_demo_disc(dir);
    fs::create_directories(dir / "folder.bin");
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    launcher_test::write(dir / "empty.bin", "");
    const std::string accepts = "This build accepts: any 524288-byte (512 KiB) image";
    const struct {
        const char *what;
        const char *bios;  // null: none named
        const char *says;
    } cases[] = {
        {"no BIOS", nullptr, "No BIOS chosen, and none ships with the program."},
        {"a folder", "folder.bin", "Is a folder, not a file."},
        {"a pipe", "pipe.bin", "Is a named pipe, not a regular file."},
        {"a zero-byte file", "empty.bin", "Is empty (0 bytes)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *file : {"bios.cfg", "disc.cfg", "settings.toml", "card.txt"}) fs::remove(dir / file);
        std::vector<std::string> options;
        if (c.bios) options = {"--bios", (dir / c.bios).string(), "--disc", disc};
        const ClosedRun run = run_to_close(dir, "wait:20;log:card.txt;wait:2", options);
        ASSERT_TRUE(run.ended) << run.out << run.err;
        const std::string card = read_text(dir / "card.txt");
        ASSERT_NE(card.find("1. PlayStation BIOS"), std::string::npos) << "the setup shows the BIOS card\n"
                                                                         << card << run.err;
        EXPECT_NE(card.find(std::string(c.says) + " " + accepts), std::string::npos) << card;
        for (const std::string &text : {card, run.err}) {
            EXPECT_EQ(text.find("bundled"), std::string::npos) << text;
            EXPECT_EQ(text.find("openbios.bin"), std::string::npos) << text;
            EXPECT_EQ(text.find("BIOS file not found"), std::string::npos) << text;
            EXPECT_EQ(text.find("must be exactly"), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.bin"));
    if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// The program's line for a BIOS file that is not there.
constexpr const char *kGoneBiosLine =
    "No such file. This build accepts: any 524288-byte (512 KiB) image (this build has no compiled BIOS code).";

// No BIOS usable: the empty field and a file that is gone, as the program answers them.
int32_t gone_bios(const char *path, LodrenLauncherCBiosVerify *verify) {
    std::snprintf(verify->message, sizeof verify->message, "%s", path && *path ? kGoneBiosLine : kNoBiosLine);
    return 1;
}

// Where "Browse BIOS" of the first-run setup sits, from the same views in
// process with the BIOS field holding `bios`, gone (empty: none chosen), and a disc.
bool browse_bios_point(const std::string &bios, std::string &script) {
    InProcessLauncher launcher(VX_DEMO_DISC, false, kWizardHeight);
    launcher.model().bios_verify = gone_bios;
    if (!bios.empty()) launcher_model_set_bios_path(&launcher.model(), bios.c_str());
    launcher.model().wizard_open = 1;
    const LauncherUiItem *item = launcher.find("Browse BIOS");
    if (!item) return false;
    script += ";click:" + std::to_string(int((item->min.x + item->max.x) / 2)) + "," +
              std::to_string(int((item->min.y + item->max.y) / 2)) + ";wait:10";
    return true;
}

// The first-run setup's BIOS browser, opened with a disc chosen: in the
// folder of the BIOS chosen, there or gone, and with none chosen in the
// program's folder. Its file field never holds the disc, which is no BIOS
// (before, it opened at the disc, its path in the field).
TEST(LauncherPlay, TheBiosBrowserOpensWhereTheBiosIsAndNeverAtTheDisc) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path dir = program_folder("bios_browser");
    const std::string disc = copy_demo_disc(dir);
    fs::create_directories(dir / "dumps");
    const std::string gone = (dir / "dumps" / "gone.bin").string();
    const struct {
        const char *what;
        std::string bios;  // in settings.toml; empty: none
        std::string folder;
    } cases[] = {
        {"no BIOS chosen", "", dir.string()},
        {"a BIOS chosen that is gone", gone, (dir / "dumps").string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *file : {"bios.cfg", "disc.cfg", "settings.toml", "card.txt", "browser.txt"})
            fs::remove(dir / file);
        if (!c.bios.empty()) launcher_test::write(dir / "settings.toml", "[bios]\npath = \"" + c.bios + "\"\n");
        std::string script = "wait:20;size:" + std::to_string(kWidth) + "x" + std::to_string(kWizardHeight) +
                             ";wait:10;log:card.txt;wait:2";
        ASSERT_TRUE(browse_bios_point(c.bios, script));
        script += ";log:browser.txt;wait:2";
        const ClosedRun run = run_to_close(dir, script, {"--disc", disc});
        ASSERT_TRUE(run.ended) << run.out << run.err;
        const std::string card = read_text(dir / "card.txt"), browser = read_text(dir / "browser.txt");
        ASSERT_NE(card.find("1. PlayStation BIOS"), std::string::npos) << "the setup shows the BIOS card\n" << card;
        ASSERT_NE(browser.find("Built-in browser"), std::string::npos) << "the browser opened\n" << script << "\n"
                                                                      << browser << card;
        EXPECT_NE(browser.find("Folder { " + c.folder + " }"), std::string::npos) << browser;
        EXPECT_NE(browser.find("File\n{ }"), std::string::npos) << "nothing in the file field\n" << browser;
        EXPECT_EQ(browser.find(disc), std::string::npos) << "the disc is in the file field\n" << browser;
    }
    if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// A BIOS remembered from an earlier run that is gone now, and the launcher
// closed without PLAY. The launcher shows it with its cause (not "(none
// selected)"), settings.toml still names it after the close and bios.cfg is
// as it was, and the next run without the launcher says it is not found,
// never that no BIOS is chosen. Remembered in bios.cfg alone, a run without
// the launcher says the same before the launcher ever opens. Before, the
// launcher showed none, its close dropped the [bios] table and the next run
// said "No BIOS is chosen".
TEST(LauncherPlay, ARememberedBiosThatIsGoneStaysTheChoiceThroughAClose) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path dir = program_folder("bios_gone");
    const std::string disc = copy_demo_disc(dir);
    fs::create_directories(dir / "dumps");
    const std::string gone = (dir / "dumps" / "gone.bin").string();
    const std::string not_found = "BIOS Not Found: " + gone + ": no such file";
    const struct {
        const char *what;
        bool in_settings;  // else in bios.cfg alone
    } cases[] = {{"in settings.toml and bios.cfg", true}, {"in bios.cfg alone", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *file : {"bios.cfg", "disc.cfg", "settings.toml", "card.txt"}) fs::remove(dir / file);
        launcher_test::write(dir / "bios.cfg", gone + "\n");
        if (c.in_settings) launcher_test::write(dir / "settings.toml", "[bios]\npath = \"" + gone + "\"\n");
        const auto direct_run = [&](const char *when) {
            SCOPED_TRACE(when);
            const ClosedRun run = run_to_close(dir, "", {"--headless", "--disc", disc});
            ASSERT_TRUE(run.ended) << run.out << run.err;
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status << "\n" << run.err;
            EXPECT_NE(run.err.find(not_found), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("No BIOS is chosen"), std::string::npos) << run.err;
            EXPECT_EQ(run.out.find("executing from PC"), std::string::npos) << run.out;
        };
        if (!c.in_settings) direct_run("without the launcher, before it");

        const ClosedRun closed = run_to_close(dir, "wait:20;log:card.txt;wait:2", {"--disc", disc});
        ASSERT_TRUE(closed.ended) << closed.out << closed.err;
        EXPECT_NE(closed.out.find("vexilcast: launcher closed; exiting.\n"), std::string::npos) << closed.out;
        const std::string card = read_text(dir / "card.txt");
        ASSERT_NE(card.find("1. PlayStation BIOS"), std::string::npos) << "the setup shows the BIOS card\n" << card;
        EXPECT_NE(card.find("/dumps/gone.bin Needed"), std::string::npos) << card;
        EXPECT_NE(card.find("No such file."), std::string::npos) << card;
        const std::size_t bios_card = card.find("1. PlayStation BIOS"), disc_card = card.find("2. Disc image");
        EXPECT_EQ(card.substr(bios_card, disc_card - bios_card).find("(none selected)"), std::string::npos) << card;
        const std::string settings = read_text(dir / "settings.toml");
        EXPECT_NE(settings.find("[bios]\npath = \"dumps/gone.bin\"\n"), std::string::npos) << settings;
        EXPECT_EQ(read_text(dir / "bios.cfg"), gone + "\n");

        direct_run("without the launcher, after its close");
    }
    if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// Seconds from closing the launcher of a run in `dir` (its window's close,
// or a signal) as soon as its window shows to the end of the run; -1 when
// the window never showed or the run did not end.
double seconds_to_close(Display *display, const fs::path &dir, const std::vector<std::string> &options,
                        bool by_signal) {
    // A screen too small for the launcher's first size, as a laptop's is.
    ChildProcess child = start_program(dir, "", options, {"LNG_FORCE_USABLE_BOUNDS=1000x700"});
    if (!child.started()) return -1;
    Window window = 0;
    for (int tries = 0; tries < 60 * 200 && !window && !child.ended(); ++tries) {
        window = x_find_shown_window(display, DefaultRootWindow(display), "PSX - Launcher");
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!window) return -1;
    const auto asked = std::chrono::steady_clock::now();
    if (by_signal) child.signal(SIGTERM);
    else x_close_window(display, window);
    int status = 0;
    if (!child.wait_status(60, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
}

// A first run opens the launcher on its first-run setup at a size too large
// for the screen, and maximises it; a later run opens on its dashboard at
// the size the first one kept, which fits. Closed by its window or by a
// signal as soon as it shows, the first run ends about as soon as the later
// one, measured in this run (the shortest of three of each). Before, with no
// window manager to answer the maximise, the launcher waited a second for it
// before its loop and again as its window closed.
TEST(LauncherPlay, ClosingTheFirstRunSetupEndsAsSoonAsClosingTheDashboard) {
    const char *display_name = std::getenv("DISPLAY");
    if (!display_name || !*display_name) GTEST_SKIP() << "no display";
    Display *display = XOpenDisplay(display_name);
    ASSERT_NE(display, nullptr);
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    const fs::path dir = program_folder("close_first_run");
    const std::string disc = copy_demo_disc(dir);
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "a signal" : "the window's close");
        double first = 1e9, later = 1e9;
        for (int turn = 0; turn < 3; ++turn) {
            for (const char *file : {"bios.cfg", "disc.cfg", "settings.toml", "launcher-window.ini"}) fs::remove(dir / file);
            const double setup = seconds_to_close(display, dir, {}, by_signal);
            ASSERT_GE(setup, 0) << read_text(dir / "stderr.txt");
            ASSERT_TRUE(fs::exists(dir / "launcher-window.ini")) << "the first run keeps its size";
            const double dashboard = seconds_to_close(display, dir, {"--bios", VX_DEMO_ROM, "--disc", disc}, by_signal);
            ASSERT_GE(dashboard, 0) << read_text(dir / "stderr.txt");
            first = std::min(first, setup);
            later = std::min(later, dashboard);
        }
        std::printf("%s: the first run's setup ends in %.3f s, a later run's dashboard in %.3f s\n",
                    by_signal ? "a signal" : "the window's close", first, later);
        std::fflush(stdout);
        EXPECT_LE(first, 4 * later);
    }
    XCloseDisplay(display);
    if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// PLAY pressed and a signal as the launcher closes for it: the run ends as
// a close does, status 0 with the signal in the run report, and the game
// never starts (no BIOS loaded, no guest code run). A seam of the program
// raises the signal at each moment, so it comes there on every machine:
// while the launcher's loop still runs after PLAY, and once the launcher has
// returned PLAY and before the game's start.
TEST(LauncherPlay, ASignalAsTheLauncherClosesForPlayEndsTheRunBeforeTheGame) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    int x = 0, y = 0;
    ASSERT_TRUE(play_point(VX_DEMO_DISC, &x, &y));
    const std::string script = "wait:20;click:" + std::to_string(x) + "," + std::to_string(y) + ";wait:600";
    for (const char *moment : {"launcher", "host"}) {
        SCOPED_TRACE(moment);
        const fs::path dir = program_folder((std::string("signal_at_play_") + moment).c_str());
        ChildProcess child = start_program(dir, script, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC},
                                           {std::string("PSX_TEST_SIGNAL_AT_PLAY=") + moment});
        ASSERT_TRUE(child.started());
        // Found, the game started: the run is ended here at once.
        EXPECT_FALSE(wait_for(dir / "stdout.txt", "vexilcast runtime: loading BIOS from", 60, &child))
            << read_text(dir / "stdout.txt") << read_text(dir / "stderr.txt");
        int status = -1;
        EXPECT_TRUE(child.wait_status(child.ended() ? 10 : 0, status)) << "the run went on";
        const std::string out = read_text(dir / "stdout.txt"), err = read_text(dir / "stderr.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
        EXPECT_EQ(out.find("executing from PC"), std::string::npos) << out;
        EXPECT_NE(read_text(dir / "psx_last_run_report.json").find("\"exit_origin\": \"signal_sigterm\""),
                  std::string::npos)
            << read_text(dir / "psx_last_run_report.json");
        if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
    }
}

// A disc checked by the launcher and then deleted is shown as not found
// the next time the launcher looks, without PLAY.
TEST(LauncherPlay, ADiscDeletedAfterItsCheckIsShownMissing) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path dir = program_folder("disc_deleted");
    const std::string disc = copy_demo_disc(dir);
    ChildProcess child = start_program(dir, "wait:20;log:checked.txt;wait-file:deleted;wait:3;log:after.txt;wait:2",
                                       {"--bios", VX_DEMO_ROM, "--disc", disc});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(wait_for(dir / "checked.txt", "Disc verified", 60, &child)) << read_text(dir / "stderr.txt");
    fs::remove(dir / "vexilcast_demo.cue");
    fs::remove(dir / "vexilcast_demo.bin");
    launcher_test::write(dir / "deleted", "");
    int status = 0;
    ASSERT_TRUE(child.wait_status(90, status)) << read_text(dir / "stderr.txt");
    const std::string after = read_text(dir / "after.txt");
    EXPECT_NE(after.find("Disc not found"), std::string::npos) << after;
    EXPECT_EQ(after.find("Disc verified"), std::string::npos) << after;
    EXPECT_NE(after.find("ISO header | Not read"), std::string::npos) << after;
    if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// First-run setup finished with "Continue to launcher" and the launcher
// closed without PLAY: the next start, with the BIOS and the disc still
// where the setup found them, opens the launcher itself, whose PLAY (at its
// place on the dashboard) starts the demo; the setup would have had no PLAY
// there. Before, the setup came back, as the disc was only in disc.cfg.
TEST(LauncherPlay, AFinishedFirstRunSetupDoesNotComeBackAtTheNextStart) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    FirstRun first("setup_once");
    const fs::path &dir = first.dir;
    {
        InProcessLauncher launcher(nullptr, true, kWizardHeight);
        ASSERT_TRUE(launcher.model().wizard_open);
        ASSERT_TRUE(first.pick(launcher, "Browse BIOS", "demo.rom", 10));
        ASSERT_TRUE(first.pick(launcher, "Browse Disc", "vexilcast_demo.cue", 20));
        ASSERT_TRUE(launcher.click("Continue to launcher", first.script, 10));
        ASSERT_FALSE(launcher.model().wizard_open);
        first.script += ";shot:dashboard.png;wait:2";
    }
    const ClosedRun closed = run_to_close(dir, first.script);
    ASSERT_TRUE(closed.ended) << "the launcher did not close\n" << closed.out << closed.err;
    EXPECT_TRUE(WIFEXITED(closed.status) && WEXITSTATUS(closed.status) == 0) << closed.status << "\n" << closed.err;
    EXPECT_NE(closed.out.find("vexilcast: launcher closed; exiting.\n"), std::string::npos) << closed.out;
    EXPECT_EQ(closed.out.find("executing from PC"), std::string::npos) << closed.out;
    expect_launcher_shot(dir / "dashboard.png", closed.err, kWizardHeight);
    ASSERT_NE(read_text(dir / "disc.cfg").find("vexilcast_demo.cue"), std::string::npos) << closed.err;

    // The dashboard's PLAY at the launcher's own size.
    int x = 0, y = 0;
    ASSERT_TRUE(play_point(first.disc, &x, &y));
    const std::string again = "wait:20;size:" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                              ";wait:10;shot:again.png;wait:2;click:" + std::to_string(x) + "," + std::to_string(y) +
                              ";wait:600";
    const ChildRun run = run_program(dir, again, {});
    ASSERT_TRUE(run.booted) << "PLAY was not on screen: the setup came back\n" << run.out << run.err;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.err;
    expect_launcher_shot(dir / "again.png", run.err);
    EXPECT_NE(run.out.find("loading BIOS from " + first.rom), std::string::npos) << run.out;
    const bool matched = expect_demo_window(run.window, dir);
    if (matched && !::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// A BIOS in real folders 600 bytes deep, picked through the built-in browser
// of the first-run setup, is used whole: remembered whole in bios.cfg and
// settings.toml, and the game starts with it. Before, the launcher kept the
// first 511 bytes, a path to nothing. A path of 4,200 bytes typed into the
// browser is refused by name on its status line, and nothing is made for it.
TEST(LauncherPlay, ABiosAtALongPathIsUsedWholeAndOneTooLongIsRefusedByName) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    FirstRun first("long_bios");
    const fs::path &dir = first.dir;
    std::string &script = first.script;
    fs::path deep = dir;
    for (const char letter : {'l', 'i', 'j'}) deep /= std::string(200, letter);
    fs::create_directories(deep);
    const std::string rom = (deep / "demo.rom").string();
    fs::copy_file(VX_DEMO_ROM, rom);
    ASSERT_GE(rom.size(), 600u);
    std::string typed = (dir / std::string(200, 't')).string();
    while (typed.size() < 4200) typed += "/" + std::string(200, 'u');
    typed.resize(4200);
    {
        InProcessLauncher launcher(nullptr, true, kWizardHeight);
        LauncherModel &model = launcher.model();
        ASSERT_TRUE(model.wizard_open);
        ASSERT_TRUE(launcher.click("Browse BIOS", script, 10));
        ASSERT_TRUE(launcher.click("##builtin_picker_selected", script, 3));
        launcher.type(typed, script, 5);
        ASSERT_EQ(g_picker.name, typed) << "typed whole into the browser's field";
        ASSERT_TRUE(launcher.click("Use selected file", script, 5));
        ASSERT_NE(g_picker.status.find("longer than 4,095 bytes"), std::string::npos) << g_picker.status;
        script += ";log:refused.txt;wait:2";
        ASSERT_TRUE(launcher.click("Home", script, 5));
        for (const char *folder : {"[Folder] lll", "[Folder] iii", "[Folder] jjj"})
            ASSERT_TRUE(launcher.click_left(folder, script, 5)) << folder;
        ASSERT_TRUE(launcher.click("demo.rom", script, 5));
        ASSERT_TRUE(launcher.click("Use selected file", script, 10));
        ASSERT_EQ(std::string(model.settings.bios_path), rom);
        ASSERT_TRUE(first.pick(launcher, "Browse Disc", "vexilcast_demo.cue", 20));
        ASSERT_TRUE(launcher.click("Continue to launcher", script, 10));
        ASSERT_FALSE(model.wizard_open);
        ASSERT_TRUE(launcher.click("##play", script, 600));
    }

    const ChildRun run = run_program(dir, script, {});
    ASSERT_TRUE(run.booted) << script.substr(0, 400) << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find("loading BIOS from " + rom + "\n"), std::string::npos) << run.out;
    // Whole, as the program's folder names it or absolute.
    const std::string relative = fs::relative(rom, dir).string();
    const std::string cfg = read_text(dir / "bios.cfg");
    EXPECT_TRUE(cfg == rom + "\n" || cfg == relative + "\n") << cfg;
    const std::string settings = read_text(dir / "settings.toml");
    EXPECT_NE(settings.find("path = \"" + relative + "\""), std::string::npos) << settings;
    const std::string refused = read_text(dir / "refused.txt");
    EXPECT_NE(refused.find(typed.substr(0, 100)), std::string::npos) << refused.substr(0, 600);
    EXPECT_NE(refused.find(": longer than 4,095 bytes"), std::string::npos) << refused.substr(0, 600);
    EXPECT_NE(run.err.find("[launcher] " + typed + ": not used: longer than 4,095 bytes\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / std::string(200, 't'))) << "nothing made for the refused path";
    const bool matched = expect_demo_window(run.window, dir);
    if (matched && !::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// A run of the copy in `dir` held by a guard: the guest's start is awaited,
// the game plays on for `frames` frames as its debug server counts them, then
// the guard ends it. The audio goes to `audio.raw` through SDL's disk driver.
struct GuardedRun {
    bool booted = false;
    std::string out, err;
};
GuardedRun run_guarded(const fs::path &dir, const std::string &script, const std::vector<std::string> &options,
                       int frames) {
    const fs::path exe = dir / "vexilcast";
    const std::string env_script = "LNG_SCRIPT=" + script;
    const std::string env_display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const std::string env_home = "HOME=" + dir.string();
    const std::string env_audio = "SDL_AUDIO_DISK_OUTPUT_FILE=" + (dir / "audio.raw").string();
    const int port = debug_free_port();
    const std::string port_text = std::to_string(port);
    std::vector<const char *> argv = {exe.c_str()};
    for (const std::string &option : options) argv.push_back(option.c_str());
    argv.insert(argv.end(), {"--debug-port", port_text.c_str(), nullptr});
    ChildProcess child(fork_tied_to_parent());
    if (child.pid() == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const char *envp[] = {env_script.c_str(), env_display.c_str(), env_home.c_str(), "SDL_AUDIO_DRIVER=disk",
                              env_audio.c_str(), "SDL_FILE_DIALOG_DRIVER=none", "PATH=/usr/bin:/bin",
                              "PSX_DEBUG_SERVER=1", nullptr};
        std::freopen("stdout.txt", "w", stdout);
        std::freopen("stderr.txt", "w", stderr);
        ::execve(exe.c_str(), const_cast<char *const *>(argv.data()), const_cast<char *const *>(envp));
        ::_exit(127);
    }
    GuardedRun run;
    run.booted = child.started() && wait_for(dir / "stdout.txt", "executing from PC", 90);
    // A loaded machine runs the guest well below its rate.
    if (run.booted && frames > 0) debug_wait_frames(port, frames, 90);
    child = ChildProcess();
    run.out = read_text(dir / "stdout.txt");
    run.err = read_text(dir / "stderr.txt");
    return run;
}

// The loudness of the second half of what the device got (16-bit stereo):
// the median loudness of its 1,024-sample windows that are not silent, so
// that gaps a loaded machine leaves in the stream do not count.
double output_rms(const fs::path &raw) {
    const std::string bytes = read_text(raw);
    const std::size_t samples = bytes.size() / 2;
    constexpr std::size_t kWindow = 1024;
    std::vector<double> windows;
    for (std::size_t start = samples / 2; start + kWindow <= samples; start += kWindow) {
        double sum = 0;
        for (std::size_t i = start; i < start + kWindow; ++i) {
            int16_t v = 0;
            std::memcpy(&v, bytes.data() + i * 2, 2);
            sum += double(v) * v;
        }
        windows.push_back(std::sqrt(sum / double(kWindow)));
    }
    if (windows.empty()) return 0.0;
    const double loudest = *std::max_element(windows.begin(), windows.end());
    std::erase_if(windows, [&](double rms) { return rms < loudest * 0.05; });
    std::nth_element(windows.begin(), windows.begin() + windows.size() / 2, windows.end());
    return windows[windows.size() / 2];
}

// "click:x,y" at the centre of an item of the launcher in process.
std::string click_at(const LauncherUiItem &item) {
    return "click:" + std::to_string(int((item.min.x + item.max.x) / 2)) + "," +
           std::to_string(int((item.min.y + item.max.y) / 2));
}

// The volume set in the launcher is the volume the game plays at: ten steps
// of "-" on the settings page, then PLAY, halve the demo's sound against a
// run that skips the launcher.
TEST(LauncherPlay, TheLaunchersVolumeIsTheGamesVolume) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    std::string script = "wait:20;view:settings;wait:10";
    {
        InProcessLauncher launcher(VX_DEMO_DISC);
        launcher_model_set_view(&launcher.model(), 1);
        const LauncherUiItem *minus = launcher.find("-");
        ASSERT_NE(minus, nullptr);
        const std::string at = click_at(*minus);
        for (int step = 0; step < 10; ++step) script += ";" + at + ";wait:3";
        script += ";shot:settings.png;view:dashboard;wait:10";
        launcher_model_set_view(&launcher.model(), 0);
        const LauncherUiItem *play = launcher.find("##play");
        ASSERT_NE(play, nullptr);
        script += ";" + click_at(*play) + ";wait:600";
    }
    const std::vector<std::string> demo = {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC};
    const fs::path full = program_folder("volume_full"), half = program_folder("volume_half");
    std::vector<std::string> direct = demo;
    direct.push_back("--no-launcher");
    const GuardedRun reference = run_guarded(full, "", direct, 240);
    ASSERT_TRUE(reference.booted) << reference.out << reference.err;
    const GuardedRun played = run_guarded(half, script, demo, 240);
    ASSERT_TRUE(played.booted) << played.out << played.err;
    const double loud = output_rms(full / "audio.raw"), quiet = output_rms(half / "audio.raw");
    ASSERT_GT(loud, 500.0) << "the demo plays its tone";
    EXPECT_NEAR(quiet / loud, 0.5, 0.1) << loud << " and " << quiet << "\n" << played.err;
    if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) {
        fs::remove_all(full);
        fs::remove_all(half);
    }
}

// Opening the launcher and playing keeps each player's own dead zone: player
// 2's 70 % is not replaced by player 1's 20 % in the settings the game reads.
TEST(LauncherPlay, PlayKeepsEachPlayersOwnDeadZone) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path dir = program_folder("dead_zones");
    launcher_test::write(dir / "settings.toml", "[controller]\np1_deadzone = 6553\np2_deadzone = 22937\n");
    int x = 0, y = 0;
    ASSERT_TRUE(play_point(VX_DEMO_DISC, &x, &y));
    const std::string script = "wait:20;click:" + std::to_string(x) + "," + std::to_string(y) + ";wait:600";
    const GuardedRun run = run_guarded(dir, script, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC}, 0);
    ASSERT_TRUE(run.booted) << run.out << run.err;
    const std::string settings = read_text(dir / "settings.toml");
    EXPECT_NE(settings.find("p1_deadzone = 6553"), std::string::npos) << settings;
    EXPECT_NE(settings.find("p2_deadzone = 22936"), std::string::npos) << settings;
    if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
}

// A key held in the game window through XTest, let go on every way out.
struct HeldKey {
    std::string title;
    const char *keysym;
    HeldKey(std::string window, const char *key) : title(std::move(window)), keysym(key) {
        EXPECT_TRUE(key_in_window_titled(title, keysym, true)) << title;
    }
    ~HeldKey() { key_in_window_titled(title, keysym, false); }
};

// Presented frames so far, as the debug server counts them; -1 without an answer.
long long presents(int port) {
    const std::string reply = debug_exchange(port, "{\"cmd\":\"present_ring\",\"id\":1,\"n\":1}\n");
    const std::size_t at = reply.find("\"total\":");
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + 8);
}

// With `key` (or nothing) held from a moment before, over the next 120
// guest frames as the debug server counts them (a wall-clock bound only as
// the outer limit): guest frames a presented frame, the same at any speed
// of the machine, and for the log guest frames a wall-clock second.
struct Pace {
    double rate = 0, per_present = 0;
};
Pace frame_pace(int port, const std::string &title, const char *key) {
    std::unique_ptr<HeldKey> held;
    if (key) held = std::make_unique<HeldKey>(title, key);
    debug_wait_frames(port, 20);
    const long long first = debug_guest_frame(port), first_presents = presents(port);
    const auto start = std::chrono::steady_clock::now();
    if (!debug_wait_frames(port, 120, 60)) return {};
    const long long last = debug_guest_frame(port), last_presents = presents(port);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (first < 0 || last < first || first_presents < 0 || last_presents <= first_presents) return {};
    return {double(last - first) / seconds, double(last - first) / double(last_presents - first_presents)};
}

double mean(const std::vector<Pace> &paces, double Pace::*member) {
    double sum = 0;
    for (const Pace &p : paces) sum += p.*member;
    return paces.empty() ? 0.0 : sum / double(paces.size());
}

// A copy of the program with only its assets and mods folders: the launcher
// window and the game window both carry the icon from the assets. On its
// controller page Fast-forward is rebound from Tab to K; after PLAY, K held
// in the game window fast-forwards the guest (one frame in four presented
// against every one at normal speed, in the same run) and Tab no longer
// does. Before, the page kept the key where the game never looked (K did
// nothing, Tab still fast-forwarded) and a copy had no icon.
TEST(LauncherPlay, ACopyKeepsItsIconAndTheControllerPagesFastForwardKeyReachesTheGame) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path dir = program_folder("shortcut");
    fs::copy(fs::path(VX_VEXILCAST_EXE).parent_path() / "mods", dir / "mods", fs::copy_options::recursive);
    // The software presenter in a small window: llvmpipe, or a large picture, on a busy
    // machine would cap the held rate itself.
    launcher_test::write(dir / "settings.toml", "[video]\nrenderer = \"software\"\nwindow_width = 640\n");
    int icon_w = 0, icon_h = 0, channels = 0;
    stbi_uc *icon = stbi_load((dir / "assets" / "vexilcast.png").c_str(), &icon_w, &icon_h, &channels, 4);
    ASSERT_NE(icon, nullptr) << "the build draws the icon into the program's assets";
    stbi_image_free(icon);

    // The points come from the same views in-process, tall enough to show the whole controller page.
    constexpr int kTall = 1300;
    std::string script =
        "wait:150;size:" + std::to_string(kWidth) + "x" + std::to_string(kTall) + ";wait:10;view:controller;wait:10";
    {
        InProcessLauncher launcher(VX_DEMO_DISC, false, kTall);
        launcher.load_binds(dir);
        launcher_model_set_view(&launcher.model(), 2);
        ASSERT_TRUE(launcher.click("Tab##key", script, 5)) << "the Fast-forward row shows Tab";
        ASSERT_TRUE(launcher.model().capturing && launcher.model().assist_capture &&
                    launcher.model().capture_index == 2);
        script += ";key:K;wait:10;shot:controller.png;wait:2";
        launcher_model_cancel_capture(&launcher.model());
        ASSERT_TRUE(launcher.click("##play", script, 600));
    }

    const std::string title = "vx-shortcut-" + std::to_string(::getpid());
    const int port = debug_free_port();
    const std::string port_text = std::to_string(port);
    const fs::path exe = dir / "vexilcast";
    ChildProcess child = ChildProcess::fork_run([&] {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const std::string env_script = "LNG_SCRIPT=" + script;
        const std::string env_display = std::string("DISPLAY=") + display;
        const std::string env_home = "HOME=" + dir.string();
        const char *envp[] = {env_script.c_str(),
                              env_display.c_str(),
                              env_home.c_str(),
                              "SDL_AUDIO_DRIVER=dummy",
                              "SDL_FILE_DIALOG_DRIVER=none",
                              "PATH=/usr/bin:/bin",
                              "PSX_DEBUG_SERVER=1",
                              nullptr};
        std::freopen("stdout.txt", "w", stdout);
        std::freopen("stderr.txt", "w", stderr);
        const char *argv[] = {exe.c_str(),      "--bios",      VX_DEMO_ROM,    "--disc",          VX_DEMO_DISC,
                              "--window-title", title.c_str(), "--debug-port", port_text.c_str(), nullptr};
        ::execve(exe.c_str(), const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        return 127;
    });
    ASSERT_TRUE(child.started());
    debug_quit_on_end(child, port);
    const auto log = [&] { return read_text(dir / "stdout.txt") + read_text(dir / "stderr.txt"); };
    // The launcher window is there from its start until PLAY.
    std::vector<unsigned long> launcher_icon;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (launcher_icon.empty() && std::chrono::steady_clock::now() < until &&
           read_text(dir / "stdout.txt").find("executing from PC") == std::string::npos) {
        launcher_icon = window_icon_titled(" - Launcher");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(wait_for(dir / "stdout.txt", "executing from PC", 90)) << script << "\n" << log();
    ASSERT_TRUE(debug_wait_frames(port, 60, 90)) << log();
    const std::vector<unsigned long> game_icon = window_icon_titled(title);
    for (const std::vector<unsigned long> *shown : {&std::as_const(launcher_icon), &game_icon}) {
        SCOPED_TRACE(shown == &launcher_icon ? "the launcher window" : "the game window");
        ASSERT_EQ(shown->size(), 2u + std::size_t(icon_w) * std::size_t(icon_h));
        EXPECT_EQ((*shown)[0], unsigned(icon_w));
        EXPECT_EQ((*shown)[1], unsigned(icon_h));
    }
    const std::string config = read_text(dir / "config.ini");
    EXPECT_NE(config.find("[KeyMap]\nTurbo = K\n"), std::string::npos) << config << log();

    // Turns of no key, K and Tab: each key sees the same stretches of a busy machine.
    std::vector<Pace> none, k, tab;
    for (int turn = 0; turn < 2; ++turn) {
        none.push_back(frame_pace(port, title, nullptr));
        k.push_back(frame_pace(port, title, "k"));
        tab.push_back(frame_pace(port, title, "Tab"));
    }
    const double normal = mean(none, &Pace::rate), held_k = mean(k, &Pace::rate), held_tab = mean(tab, &Pace::rate);
    const double normal_per = mean(none, &Pace::per_present), k_per = mean(k, &Pace::per_present),
                 tab_per = mean(tab, &Pace::per_present);
    std::printf("frames a second: none %.1f, K %.1f, Tab %.1f; frames a present: none %.2f, K %.2f, Tab %.2f\n",
                normal, held_k, held_tab, normal_per, k_per, tab_per);
    EXPECT_EQ(child.end(), 0) << log();
    // Fast-forward at the default four times the speed presents one frame
    // in four against every one at normal speed, at any speed of the
    // machine: K does, Tab and no key do not.
    ASSERT_GT(normal_per, 0.0) << "the debug server counted the frames";
    EXPECT_LT(normal_per, 1.5);
    EXPECT_GT(k_per, 3.0) << "K fast-forwards";
    EXPECT_GT(k_per, 2.5 * normal_per) << "K fast-forwards";
    EXPECT_LT(tab_per, 1.5 * normal_per) << "Tab no longer fast-forwards";
    if (!::testing::Test::HasFailure() && !std::getenv("VX_KEEP_PICTURES")) fs::remove_all(dir);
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
    // The binds it loads (and writes when none are there) in the test's own folder.
    const std::string keybinds = (dir / "keybinds.ini").string(), config = (dir / "config.ini").string();
    info.keybinds_path = keybinds.c_str();
    info.config_path = config.c_str();
    LodrenLauncherCSettings settings{};
    settings.volume = 77;
    char out[512] = "untouched";
    EXPECT_EQ(lodren_launcher_run_window("regional", &settings, &info, nullptr, disc.c_str(), out, sizeof out), 4);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(settings.volume, 77);
    launcher_setenv("LNG_TEST_HIDDEN", nullptr);
    launcher_setenv("LNG_SCRIPT", nullptr);
}

// The longest box a disc refusal gives: a verified disc whose sheet, when
// PLAY is pressed, names 99 files with long names that are not there (and
// whose image is gone). The
// box fits the smallest screen the launcher supports, lies on the screen and
// names the disc; its text is cut, says so, and stands whole on standard
// error.
TEST(LauncherPlay, TheLongestDiscRefusalBoxFitsTheSmallestScreen) {
    const char *display_name = std::getenv("DISPLAY");
    if (!display_name || !*display_name) GTEST_SKIP() << "no display";
    Display *display = XOpenDisplay(display_name);
    ASSERT_NE(display, nullptr);
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    const fs::path dir = program_folder("disc_refusal_box");
    const fs::path demo = fs::path(VX_DEMO_DISC).parent_path();
    for (const char *file : {"vexilcast_demo.cue", "vexilcast_demo.bin"}) fs::copy_file(demo / file, dir / file);
    const fs::path cue = dir / "vexilcast_demo.cue";
    std::string sheet, last_name;
    for (int track = 1; track <= 99; ++track) {
        char name[96];
        std::snprintf(name, sizeof name, "track-%02d-of-the-long-named-dump-of-the-whole-game-disc.bin", track);
        last_name = name;
        char lines[160];
        std::snprintf(lines, sizeof lines, "FILE \"%s\" BINARY\n  TRACK %02d MODE2/2352\n    INDEX 01 00:00:00\n", name,
                      track);
        sheet += lines;
    }
    int x = 0, y = 0;
    ASSERT_TRUE(play_point(cue.string(), &x, &y));
    XDrawnText drawn(display_name);
    ASSERT_TRUE(drawn.recording()) << "the X server records drawn text";
    const std::string script = "wait:20;shot:verified.png;wait:360;click:" + std::to_string(x) + "," +
                               std::to_string(y) + ";wait:600";
    const std::string exe = (dir / "vexilcast").string(), disc = cue.string();
    ChildProcess child = ChildProcess::fork_run([&] {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const std::string env_script = "LNG_SCRIPT=" + script, env_home = "HOME=" + dir.string();
        const std::string env_display = std::string("DISPLAY=") + display_name;
        char *envp[] = {const_cast<char *>(env_script.c_str()), const_cast<char *>(env_display.c_str()),
                        const_cast<char *>(env_home.c_str()), const_cast<char *>("SDL_AUDIO_DRIVER=dummy"),
                        const_cast<char *>("SDL_FILE_DIALOG_DRIVER=none"), const_cast<char *>("PATH=/usr/bin:/bin"),
                        nullptr};
        std::freopen("stdout.txt", "w", stdout);
        std::freopen("stderr.txt", "w", stderr);
        const char *argv[] = {exe.c_str(), "--bios", VX_DEMO_ROM, "--disc", disc.c_str(), nullptr};
        ::execve(exe.c_str(), const_cast<char *const *>(argv), envp);
        return 127;
    });
    ASSERT_TRUE(child.started());
    // The launcher has verified the disc: the sheet changes before PLAY.
    bool verified = false;
    for (int tries = 0; tries < 60 * 20 && !verified; ++tries) {
        verified = fs::exists(dir / "verified.png");
        if (!verified) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(verified) << read_text(dir / "stderr.txt");
    // Its image goes too, so nothing is mounted in the sheet's place.
    launcher_test::write(dir / "sheet.tmp", sheet);
    fs::rename(dir / "sheet.tmp", cue);
    fs::remove(dir / "vexilcast_demo.bin");

    const char *title = "Disc Image Not Found";
    Window box = 0;
    for (int tries = 0; tries < 60 * 20 && !box; ++tries) {
        box = x_find_shown_window(display, DefaultRootWindow(display), title);
        if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(box, 0u) << read_text(dir / "stderr.txt");
    expect_box_fits_the_smallest_screen(display, box);
    // Its lines joined again: a path broken at its separators reads whole.
    std::string text;
    bool named = false;
    for (int tries = 0; tries < 10 * 20 && !named; ++tries) {
        text.clear();
        for (const std::string &line : drawn.strings_of(box)) text += line;
        named = text.find(disc) != std::string::npos &&
                text.find("(The whole text is on standard error.)") != std::string::npos;
        if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(named) << "the box names " << disc << " and says where the whole text is; it shows: " << text;
    EXPECT_EQ(text.find(last_name), std::string::npos) << "the list is cut in the box";
    const std::string err = read_text(dir / "stderr.txt");
    EXPECT_NE(err.find(std::string(title) + ": The cue sheet \"vexilcast_demo.cue\" references files that are not "
                       "next to it: \"track-01"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\"" + last_name + "\".\n\nSelected path:\n" + disc), std::string::npos)
        << "the whole text is on standard error: " << err;
    EXPECT_EQ(err.find("message box could not be shown"), std::string::npos) << err;
    // Every box of the refusal answered; the run is ended on the way out.
    for (int tries = 0; tries < 10 * 20; ++tries) {
        if (const Window shown = x_find_shown_window(display, DefaultRootWindow(display), title)) x_close_window(display, shown);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child.signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(child.wait_status(60, status));
    XCloseDisplay(display);
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace

}  // namespace launcher_play_test
