// A quit asked by a signal, from every place the program can be: playing,
// each loop that holds the frozen guest (opened by its own key or debug
// command and seen open before the signal), a message box waiting for its
// answer, and the launcher. Each ends the run as closing its window does,
// as soon as it would while playing: the run report names the signal, and
// the shutdown's last files are written (the overlay captures of a game
// whose capture is on; the launcher's window file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "demo_session.h"
#include "exe_run_util.h"
#include "report_check.h"
#include "x_window.h"

namespace quit_e2e {

namespace fs = std::filesystem;
using demo_session::DemoRun;

// The demo with two discs (the disc menu needs a roster) and the overlay
// capture on. The game's entry is the loader's start, so the game counts as
// started before the loader reads DEMO.EXE from the disc: the capture then
// holds that read, which only the shutdown writes to overlay_captures.json.
fs::path write_game(const fs::path &root) {
    const fs::path path = root / "game.toml";
    std::ofstream(path) << "[game]\nname = \"Quit Demo\"\nid = \"VXDEMO01\"\nexe = \"DEMO.EXE\"\n"
                        << "load_address = \"0x80010000\"\ntext_size = \"0x10000\"\nentry_pc = \"0x801C0000\"\n"
                        << "discs = [\"" << VX_DEMO_DISC << "\", \"" << VX_DEMO_DISC << "\"]\n"
                        << "[runtime]\noverlay_cache = true\n[recompiler]\nseeds = \"seeds.toml\"\n";
    return path;
}

std::string key(const char *name) { return std::string("{\"cmd\":\"host_key\",\"id\":2,\"name\":\"") + name + "\"}\n"; }

const char *signal_name(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }
std::string origin_of(int signal) {
    return signal == SIGINT ? "signal_sigint" : signal == SIGTERM ? "signal_sigterm" : "signal_sighup";
}

// How a run ended after its signal.
struct Ending {
    bool ended = false;
    int status = 0;
    double seconds = 0;  // from the signal to the end
};

Ending end_by(ChildProcess &child, int signal) {
    Ending e;
    const auto sent = std::chrono::steady_clock::now();
    child.signal(signal);
    e.ended = child.wait_status(60, e.status);
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    return e;
}

std::string status_text(const Ending &e) {
    if (!e.ended) return "still running after 60 s (killed)";
    if (WIFSIGNALED(e.status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(e.status));
    return "exit " + std::to_string(WEXITSTATUS(e.status));
}

// A loop of the frozen guest: the request that opens it (a key or a debug
// command) and the state request whose reply says it is open, after the
// frames it needs (rewind keeps moments of the seconds that ran) and, for
// the in-game menu's key, once the menu is attached.
struct Loop {
    const char *name;
    std::vector<std::string> env;
    long long frames;
    bool menu_attached;
    std::string open;
    std::string state;
    const char *open_reply;
};

const char kMenuHost[] = "{\"cmd\":\"menu_host\",\"id\":3}\n";
const char kOverlays[] = "{\"cmd\":\"overlay_status\",\"id\":3}\n";
const char kDiscMenu[] = "{\"cmd\":\"runtime_menu\",\"id\":3,\"op\":\"status\"}\n";

const Loop kLoops[] = {
    {"pause", {}, 30, false, "{\"cmd\":\"host_pause\",\"id\":2,\"on\":1}\n", kMenuHost, "\"pause_depth\":1,"},
    {"in-game menu", {}, 30, true, key("F10"), kMenuHost, "\"open\":1,"},
    {"savestate menu", {}, 30, false, key("F7"), kOverlays, "\"save_menu_open\":true"},
    {"rewind browser", {"PSX_REWIND=1"}, 240, false, key("F8"), kOverlays, "\"rewind_open\":true"},
    // Without the in-game menu, its key opens the disc menu of the roster.
    {"disc menu", {"PSX_OVERLAY=0"}, 30, false, key("F10"), kDiscMenu, "\"open\":true"},
};

// One run of the demo in a window with OpenGL: playing when `loop` is
// null, else with the loop open, then the signal. Every check of the
// run's ending is made here; the time it took comes back.
double signalled_run(const fs::path &root, const Loop *loop, int signal) {
    SCOPED_TRACE(std::string(signal_name(signal)) + " " + (loop ? loop->name : "playing"));
    fs::create_directories(root);
    const fs::path game = write_game(root);
    DemoRun run(root, true, {"--game", game.string(), "--renderer", "opengl"},
                loop ? loop->env : std::vector<std::string>{});
    if (!run.answering()) {
        ADD_FAILURE() << "no debug server\n" << run.output();
        return 0;
    }
    EXPECT_TRUE(run.run_frames(loop ? loop->frames : 30)) << run.output();
    if (loop) {
        if (loop->menu_attached)
            EXPECT_NE(run.ask_until(kMenuHost, "\"attached\":1,").find("\"attached\":1,"), std::string::npos)
                << run.output();
        run.ask(loop->open);
        const std::string reply = run.ask_until(loop->state, loop->open_reply);
        EXPECT_NE(reply.find(loop->open_reply), std::string::npos) << "the loop is open\n" << reply << run.output();
        EXPECT_TRUE(run.holds_frame()) << "the loop holds the guest\n" << run.output();
    }
    const fs::path captures = run.folder() / "overlay_captures.json";
    fs::remove(captures);
    const Ending e = end_by(run.process(), signal);
    EXPECT_TRUE(e.ended && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << status_text(e) << "\n" << run.output();
    auto report = report_fields(run.folder() / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"] + " " + report["exit_origin"], "atexit " + origin_of(signal)) << report["error"];
    EXPECT_TRUE(fs::exists(captures)) << "the shutdown wrote the overlay captures\n" << run.output();
    return e.seconds;
}

// The seconds a case took, measured again once when the first time was over
// `bound`: a stall of a loaded machine seldom comes twice, while a run that
// waits for something else before it ends waits every time.
double seconds_within(double bound, const std::function<double()> &measure) {
    const double first = measure();
    if (first <= bound) return first;
    std::printf("  %.2f s, over %.2f s: measured again\n", first, bound);
    return std::min(first, measure());
}

// Playing, then in each loop, for each signal: the same ending, about as
// soon. A loaded machine slows both alike, so the bound is the playing
// time measured in this run, twice over and half a second more; a loop
// that left its signal to the one-second fallback missed the captures file
// whatever the load.
TEST(QuitEndToEnd, ASignalEndsTheRunFromEveryLoopAsSoonAsWhilePlaying) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!demo_session::has_display()) GTEST_SKIP() << "no display";
    const fs::path base = vx_test_process_dir("vx_quit_e2e_");
    std::map<int, double> playing;
    int number = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        playing[signal] = signalled_run(base / std::to_string(++number), nullptr, signal);

    struct Case {
        const Loop *loop;
        int signal;
    };
    std::vector<Case> cases;
    for (const Loop &loop : kLoops)
        for (int signal : {SIGINT, SIGTERM}) cases.push_back({&loop, signal});
    cases.push_back({&kLoops[0], SIGHUP});
    for (const Case &c : cases) {
        const double bound = 2 * playing[c.signal] + 0.5;
        const double seconds =
            seconds_within(bound, [&] { return signalled_run(base / std::to_string(++number), c.loop, c.signal); });
        std::printf("%s in the %s: %.2f s (playing %.2f s)\n", signal_name(c.signal), c.loop->name, seconds,
                    playing[c.signal]);
        EXPECT_LE(seconds, bound) << signal_name(c.signal) << " in the " << c.loop->name;
    }
    if (!HasFailure()) fs::remove_all(base);
}

// A program started in a window of its own, outside the demo runs above.
struct WindowRun {
    fs::path bin, out;
    ChildProcess child;
    Display *display = nullptr;

    WindowRun(const fs::path &root, const std::vector<std::string> &args) : bin(root / "bin"), out(root / "out.txt") {
        const fs::path exe = copy_program(VX_VEXILCAST_EXE, bin, true);
        std::vector<std::string> argv = {exe.string(), "--bios", VX_DEMO_ROM, "--game", write_game(root).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        child = ChildProcess(start_child(argv,
                                         {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                          std::string("DISPLAY=") + std::getenv("DISPLAY"), "SDL_AUDIO_DRIVER=dummy"},
                                         bin, out));
        display = XOpenDisplay(nullptr);
    }
    ~WindowRun() {
        if (display) XCloseDisplay(display);
    }
    std::string output() const { return child_read_file(out); }
    Window shown(const std::string &title) const {
        return display ? x_find_shown_window(display, DefaultRootWindow(display), title) : 0;
    }
    bool wait_shown(const std::string &title, bool shown_wanted, int seconds) const {
        return exe_wait_for([&] { return (shown(title) != 0) == shown_wanted; }, seconds);
    }
};

// A box waiting for its answer (a memory card another copy holds) when
// Ctrl-C comes: the box goes, and the run ends at once as from a loop, the
// game never started. The seconds it took.
double box_run(const fs::path &root) {
    const fs::path cards = root / "cards", card1 = cards / "card1.mcd";
    fs::create_directories(cards);
    const std::string blank(131072, '\0');
    std::ofstream(card1, std::ios::binary) << blank;
    const int held = ::open(card1.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << "another copy's lock, held here";
    WindowRun run(root, {"--no-launcher", "--memcard-dir", cards.string()});
    const bool shown = run.wait_shown("Memory Card In Use", true, 60);
    EXPECT_TRUE(shown) << run.output();
    StrayProcesses helpers;
    for (pid_t pid : StrayProcesses::descendants(run.child.pid())) helpers.watch(pid);
    EXPECT_FALSE(helpers.running().empty()) << "the box waits on its helper process";

    const Ending e = end_by(run.child, SIGINT);
    const std::string out = run.output();
    EXPECT_TRUE(e.ended && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << status_text(e) << "\n" << out;
    EXPECT_NE(out.find("vexilcast: the \"Memory Card In Use\" message box could not be shown or was ended unanswered: "
                       "the program was asked to quit\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("executing from PC"), std::string::npos) << out;
    auto report = report_fields(run.bin / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"] + " " + report["exit_origin"], "atexit signal_sigint") << report["error"];
    EXPECT_TRUE(exe_wait_for([&] { return helpers.running().empty(); }, 10)) << "no helper left";
    EXPECT_TRUE(run.wait_shown("Memory Card In Use", false, 10)) << "the box is gone";
    EXPECT_EQ(child_read_file(card1), blank) << "the other copy's card is left alone";
    EXPECT_EQ(fs::file_size(cards / "card2.mcd"), 131072u) << "the program's own card is there";
    ::close(held);
    return shown ? e.seconds : 0;
}

TEST(QuitEndToEnd, ASignalEndsTheBoxThatIsUpAndThenTheRun) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!demo_session::has_display()) GTEST_SKIP() << "no display";
    const fs::path base = vx_test_process_dir("vx_quit_box_");
    const double playing = signalled_run(base / "playing", nullptr, SIGINT);
    int number = 0;
    const double bound = 2 * playing + 0.5;
    const double seconds = seconds_within(bound, [&] { return box_run(base / ("box" + std::to_string(++number))); });
    std::printf("SIGINT with a box up: %.2f s (playing %.2f s)\n", seconds, playing);
    EXPECT_LE(seconds, bound);
    if (!HasFailure()) fs::remove_all(base);
}

// The launcher, open and idle, receiving SIGTERM: it closes as its window's
// close would (its window file written, "launcher closed") and the game
// never starts.
TEST(QuitEndToEnd, ASignalClosesTheLauncherAndTheGameNeverStarts) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!demo_session::has_display()) GTEST_SKIP() << "no display";
    const fs::path root = vx_test_process_dir("vx_quit_launcher_");
    WindowRun run(root, {"--launcher", "--disc", VX_DEMO_DISC, "--memcard-dir", (root / "cards").string()});
    ASSERT_NE(run.display, nullptr);
    const std::string title = "Quit Demo - Launcher";
    ASSERT_TRUE(run.wait_shown(title, true, 60)) << run.output();
    // Left alone, the launcher waits longest between its frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const Ending e = end_by(run.child, SIGTERM);
    const std::string out = run.output();
    EXPECT_TRUE(e.ended && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << status_text(e) << "\n" << out;
    std::printf("SIGTERM in the launcher: %.2f s\n", e.seconds);
    EXPECT_NE(out.find("vexilcast: launcher closed; exiting.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("executing from PC"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(run.bin / "launcher-window.ini")) << "the close wrote the window's size";
    auto report = report_fields(run.bin / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"] + " " + report["exit_origin"], "atexit signal_sigterm") << report["error"];
    EXPECT_TRUE(run.wait_shown(title, false, 10));
    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace quit_e2e
