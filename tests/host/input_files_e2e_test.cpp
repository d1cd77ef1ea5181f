// What a user sets reaches the running demo, read back through the debug
// server: a tool's pad input in a headless run, and a key rebound in the
// launcher when the program is started by name through PATH from another
// folder or through a symbolic link. Each run is a copy of the program in a
// temporary folder, held by a ChildProcess guard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "debug_test_client.h"
#include "x_window.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include "x_input.h"

namespace input_files_e2e_test {

namespace {

namespace fs = std::filesystem;

constexpr unsigned CROSS = 0x4000;  // the pad word's bit; 0 is pressed

std::string request(int port, const std::string &line) { return debug_exchange(port, line + "\n"); }

// The demo's frame word; 0 until the debug server answers.
unsigned demo_frame(int port) {
    const std::string reply = request(port, "{\"cmd\":\"mem_words\",\"addr\":\"0x801FF010\",\"count\":1}");
    const size_t at = reply.find("\"words\":[\"");
    return at == std::string::npos ? 0 : unsigned(std::stoul(reply.substr(at + 10, 10), nullptr, 16));
}

// Port 1's line of pad_status: its button word and whether it is connected.
struct PortOne {
    unsigned buttons = 0xFFFF;
    int connected = -1;
};
PortOne port_one(int port) {
    const std::string reply = request(port, "{\"cmd\":\"pad_status\"}");
    PortOne p;
    const size_t slot = reply.find("\"slot0\":{\"buttons\":\"");
    if (slot == std::string::npos) return p;
    p.buttons = unsigned(std::stoul(reply.substr(slot + 20, 6), nullptr, 16));
    const size_t connected = reply.find("\"connected\":", slot);
    if (connected != std::string::npos) p.connected = std::atoi(reply.c_str() + connected + 12);
    return p;
}

// Polls until `done` holds, counting demo frames: at most `frames` of them,
// and never longer than `seconds` of wall time on a loaded machine.
bool within_frames(int port, unsigned frames, int seconds, const std::function<bool()> &done) {
    const unsigned start = demo_frame(port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        const unsigned now = demo_frame(port);
        if (start && now > start + frames) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

fs::path scratch(const char *name) {
    const fs::path dir = fs::temp_directory_path() /
                         ("vx_input_files_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Starts `argv` in `cwd`; a program named without a folder is looked up in
// `path` as a shell would.
pid_t start_in(const std::vector<std::string> &argv_text, const std::vector<std::string> &env_text,
               const fs::path &cwd, const std::string &path, const fs::path &out) {
    std::vector<std::string> argv_copy = argv_text, env_copy = env_text;
    std::vector<char *> argv, envp;
    for (auto &a : argv_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork_tied_to_parent();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("PATH", path.c_str(), 1);  // execvpe searches the caller's PATH
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// The demo, headless, from the copy `exe`, with the debug server on `port`;
// its output in <dir>/out.txt.
ChildProcess start_headless_demo(const fs::path &dir, const fs::path &exe, int port) {
    return ChildProcess(start_child({exe.string(), "--headless", "--no-launcher", "--bios", VX_DEMO_ROM, "--disc",
                                     VX_DEMO_DISC, "--debug-port", std::to_string(port)},
                                    {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "SDL_AUDIO_DRIVER=dummy",
                                     "PSX_DEBUG_SERVER=1"},
                                    dir, dir / "out.txt"));
}

}  // namespace

// A headless run connects port 1 as the keyboard player's would be, so a
// tool's press reaches the guest's pad port.
TEST(InputFilesEndToEnd, AToolsPressReachesPortOneInAHeadlessRun) {
    const fs::path dir = scratch("headless");
    const fs::path exe = copy_program(VX_VEXILCAST_EXE, dir / "bin");
    const int port = debug_free_port();
    ChildProcess game = start_headless_demo(dir, exe, port);
    ASSERT_TRUE(x_wait_for([&] { return demo_frame(port) > 30; }, 60)) << child_read_file(dir / "out.txt");
    EXPECT_EQ(port_one(port).connected, 1);
    ASSERT_NE(request(port, "{\"cmd\":\"press\",\"buttons\":" + std::to_string(0xFFFF & ~CROSS) + ",\"frames\":600}")
                  .find("\"ok\":true"),
              std::string::npos);
    EXPECT_TRUE(within_frames(port, 120, 30, [&] {
        const PortOne p = port_one(port);
        return p.connected == 1 && (p.buttons & CROSS) == 0;
    })) << child_read_file(dir / "out.txt");
    // Ended first: a running program still writes into the folder.
    game = ChildProcess();
    if (!testing::Test::HasFailure()) fs::remove_all(dir);
}

// A keybinds.ini with wrong lines: each is said once on standard error, in
// the text of the box that says the file has errors (whose window shows the
// first eight), and the game plays on with the lines it could read. A file of
// fifteen has every one of them named.
TEST(InputFilesEndToEnd, EachWrongKeybindsLineIsSaidOnce) {
    std::string fifteen = "[player1]\n";
    std::vector<std::string> fifteen_said;
    for (int n = 1; n <= 15; ++n) {
        fifteen += "junk line " + std::to_string(n) + "\n";
        fifteen_said.push_back(": line " + std::to_string(n + 1) + ": \"junk line " + std::to_string(n) +
                               "\" is not a control = key line; ignored");
    }
    const struct {
        const char *what;
        std::string text;
        std::vector<std::string> said;  // after the file's path
    } cases[] = {
        {"three",
         "[player1]\ncross = Kross\ncrosss = Z\njunk line\ncircle = Z\n",
         {": line 2: \"Kross\" is not a key name; cross of player 1 is unbound there",
          ": line 3: \"crosss\" is not a pad control; ignored",
          ": line 4: \"junk line\" is not a control = key line; ignored"}},
        {"fifteen", fifteen, fifteen_said},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = scratch(c.what);
        const fs::path exe = copy_program(VX_VEXILCAST_EXE, dir / "bin");
        const fs::path binds = dir / "bin" / "keybinds.ini";
        std::ofstream(binds) << c.text;
        const int port = debug_free_port();
        ChildProcess game = start_headless_demo(dir, exe, port);
        ASSERT_TRUE(x_wait_for([&] { return demo_frame(port) > 30; }, 60)) << child_read_file(dir / "out.txt");
        game = ChildProcess();
        const std::string out = child_read_file(dir / "out.txt");
        const auto count = [&](const std::string &text) {
            std::size_t n = 0;
            for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
            return n;
        };
        const std::string file = binds.string();
        for (const std::string &line : c.said) EXPECT_EQ(count(file + line + "\n"), 1u) << line << "\n" << out;
        EXPECT_EQ(count(file + ": line "), c.said.size()) << "no other line named\n" << out;
        EXPECT_EQ(count("more lines are wrong"), 0u) << out;
        EXPECT_EQ(count("Keyboard Binds File Has Errors: " + file + c.said.front()), 1u)
            << "in the box's text\n" << out;
        EXPECT_EQ(child_read_file(binds), c.text);
        if (!testing::Test::HasFailure()) fs::remove_all(dir);
    }
}

// The launcher's own script rebinds cross to J; the program, started by name
// through PATH from another folder or through a link in a third one, writes
// keybinds.ini beside the executable, the game that follows reads it there
// and J presses cross. Nothing is written into the folders it was started from.
TEST(InputFilesEndToEnd, AKeyReboundInTheLauncherPressesItsButtonHoweverTheProgramIsStarted) {
    const char *shown = std::getenv("DISPLAY");
    if (!shown || !*shown) GTEST_SKIP() << "no display";
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    struct Case {
        const char *name;
        bool through_link;
    };
    for (const Case &c : {Case{"by name through PATH", false}, Case{"through a symbolic link", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratch(c.through_link ? "link" : "path");
        const fs::path package = dir / "package", work = dir / "work", links = dir / "links";
        fs::create_directories(work);
        fs::create_directories(links);
        copy_program(VX_VEXILCAST_EXE, package, true);
        fs::create_symlink(package / "vexilcast", links / "vexilcast");
        const std::string program = c.through_link ? (links / "vexilcast").string() : "vexilcast";
        const std::string search = c.through_link ? "/usr/bin:/bin" : package.string() + ":/usr/bin:/bin";
        const std::vector<std::string> env = {"HOME=" + dir.string(), "DISPLAY=" + std::string(shown),
                                              "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1",
                                              "SDL_FILE_DIALOG_DRIVER=none"};
        const std::vector<std::string> demo = {program, "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC};
        // The launcher: its script rebinds player 1's cross, and the window closes when the script ends.
        std::vector<std::string> launcher_env = env;
        launcher_env.push_back("LNG_SCRIPT=wait:30;view:controller;player:0;capbtn:6;wait:5;key:J;wait:20");
        ChildProcess launcher(start_in(demo, launcher_env, work, search, dir / "launcher.txt"));
        int status = 0;
        ASSERT_TRUE(launcher.wait_status(90, status)) << child_read_file(dir / "launcher.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child_read_file(dir / "launcher.txt");

        // The game, started the same way.
        const int port = debug_free_port();
        const std::string title = "vx-input-files-" + std::to_string(::getpid());
        std::vector<std::string> args = demo;
        args.insert(args.end(), {"--no-launcher", "--debug-port", std::to_string(port), "--window-title", title});
        ChildProcess game(start_in(args, env, work, search, dir / "out.txt"));
        const auto output = [&] { return child_read_file(dir / "out.txt"); };
        Window window = 0;
        ASSERT_TRUE(x_wait_for([&] { return (window = x_find_shown_window(display, DefaultRootWindow(display), title)) != 0; },
                               90))
            << output();
        ASSERT_TRUE(x_wait_for([&] { return demo_frame(port) > 30; }, 60)) << output();

        const std::string binds = child_read_file(package / "keybinds.ini");
        EXPECT_NE(binds.find("\ncross     = J\n"), std::string::npos) << binds;
        EXPECT_FALSE(fs::exists(work / "keybinds.ini"));
        EXPECT_FALSE(fs::exists(links / "keybinds.ini"));
        EXPECT_NE(output().find("[Keybinds] Loaded " + (package / "keybinds.ini").string()), std::string::npos)
            << output();

        window = x_current_window(display, title, window);
        x_to_front(display, window);
        const KeyCode j = XKeysymToKeycode(display, XK_j);
        XTestFakeKeyEvent(display, j, True, 0);
        XFlush(display);
        EXPECT_TRUE(within_frames(port, 180, 30, [&] { return (port_one(port).buttons & CROSS) == 0; }))
            << "J does not press cross\n" << output();
        XTestFakeKeyEvent(display, j, False, 0);
        XFlush(display);
        game = ChildProcess();
        if (!testing::Test::HasFailure()) fs::remove_all(dir);
    }
    XCloseDisplay(display);
}

}  // namespace input_files_e2e_test
