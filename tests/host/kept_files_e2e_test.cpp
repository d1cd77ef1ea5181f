// Files a user keeps, through the executable on the demo run headless with the
// debug server: the game options of a game whose name cannot be a file name,
// settings.toml saved after a disc swap, and the self-check's masher feeding
// the pads of a run without a window. The program runs from a copy in the
// test's own folder, so what it writes beside itself lands there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "selfcheck_verdict.h"
#include "debug_test_client.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace kept_files_e2e_test {

// The address of the demo's frame word, and RAM the demo never touches.
constexpr const char *FRAME_WORDS = "{\"cmd\":\"mem_words\",\"addr\":\"0x801FF010\",\"count\":1}";
constexpr const char *FREE_RAM = "0x80100000";

bool wait_until(const std::function<bool()> &done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// The build's game.toml with its [game] name and disc lines replaced.
std::string demo_game_toml(const std::string &name_line, const std::string &disc_line) {
    std::string text = child_read_file(VX_DEMO_GAME);
    const auto replace_line = [&text](const std::string &head, const std::string &line) {
        const size_t at = text.find("\n" + head);
        ASSERT_NE(at, std::string::npos) << head;
        text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
    };
    replace_line("name = ", name_line);
    replace_line("disc = ", disc_line);
    return text;
}

class KeptFiles : public testing::Test {
protected:
    void SetUp() override {
        root = vx_test_process_dir("vx_kept_files_") / testing::UnitTest::GetInstance()->current_test_info()->name();
        bin = root / "bin";
        exe = copy_program(VX_VEXILCAST_EXE, bin);
        fs::create_directories(root / "game");
    }
    void TearDown() override { stop(); }

    // The demo headless from the game configuration in <root>/game, seen
    // counting frames within `seconds`.
    void start(const std::vector<std::string> &extra_env = {}, int seconds = 60) {
        port = debug_free_port();
        out = root / ("out" + std::to_string(++runs) + ".txt");
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "SDL_VIDEO_DRIVER=dummy",
                                        "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        child = ChildProcess(start_child({exe.string(), "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--game",
                                          (root / "game" / "game.toml").string(), "--headless", "--debug-port",
                                          std::to_string(port)},
                                         env, root, out));
        ASSERT_TRUE(wait_until([&] { return frame() > 10; }, seconds)) << output();
    }
    // A tool's quit, which ends the run as closing the window does.
    void stop() {
        if (!child.started()) return;
        request("{\"cmd\":\"quit\",\"id\":99}");
        int status = 0;
        EXPECT_TRUE(child.wait_status(60, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
    }

    std::string request(const std::string &line) const { return debug_exchange(port, line + "\n"); }
    unsigned long frame() const {
        const std::string reply = request(FRAME_WORDS);
        const size_t at = reply.find("\"words\":[\"");
        return at == std::string::npos ? 0 : std::stoul(reply.substr(at + 10, 10), nullptr, 16);
    }
    std::string output() const { return child_read_file(out); }
    bool has(const std::string &text) const { return output().find(text) != std::string::npos; }

    fs::path root, bin, exe, out;
    int port = 0, runs = 0;
    ChildProcess child;
};

// A game without an id whose name holds a colon and a slash: its values file
// lies beside the program under the name made safe, and the value set in one
// run is remembered by the next.
TEST_F(KeptFiles, AGameNamedWithAColonAndASlashKeepsItsOptionsAcrossTwoRuns) {
    std::ofstream(root / "game" / "game.toml")
        << demo_game_toml("name = \"Vexilcast: Demo/Test\"", std::string("disc = \"") + VX_DEMO_DISC + "\"");
    std::ofstream(root / "game" / "game_options.toml")
        << "[[option]]\nname = \"difficulty\"\naddr = \"" << FREE_RAM << "\"\nsize = 1\nmin = 0\nmax = 3\n";
    const fs::path values = bin / "Vexilcast_ Demo_Test.options";

    start();
    EXPECT_TRUE(has("vexilcast: game options persistence armed (1 field(s)) -> " + values.string() + "\n"))
        << output();
    request(std::string("{\"cmd\":\"write_ram\",\"addr\":\"") + FREE_RAM + "\",\"val\":\"2\"}");
    stop();
    EXPECT_EQ(child_read_file(values),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\ndifficulty=2\n")
        << output();

    start();
    const std::string options = request("{\"cmd\":\"game_options\",\"id\":5}");
    EXPECT_NE(options.find("\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0"), std::string::npos) << options;
    EXPECT_NE(options.find("\"name\":\"difficulty\",\"addr\":\"0x80100000\",\"size\":1,\"min\":0,\"max\":3,\"loaded\":2,"
                           "\"valid\":1"),
              std::string::npos)
        << options;
    request(std::string("{\"cmd\":\"write_ram\",\"addr\":\"") + FREE_RAM + "\",\"val\":\"3\"}");
    stop();
    EXPECT_NE(child_read_file(values).find("\ndifficulty=3\n"), std::string::npos) << output();
    EXPECT_FALSE(fs::exists(bin / "Vexilcast: Demo"));
}

// The disc swap writes the inserted disc into settings.toml: the stale key and
// the refused value the start-up read are left out, what this version does not
// know stays.
TEST_F(KeptFiles, ASettingsSaveAfterADiscSwapLeavesOutStaleAndRefusedKeys) {
    fs::create_directories(root / "disc2");
    for (const char *name : {"vexilcast_demo.cue", "vexilcast_demo.bin"})
        fs::copy_file(fs::path(VX_DEMO_DISC).parent_path() / name, root / "disc2" / name);
    const fs::path second = root / "disc2" / "vexilcast_demo.cue";
    std::ofstream(root / "game" / "game.toml")
        << demo_game_toml("name = \"Vexilcast Demo\"",
                          std::string("discs = [\"") + VX_DEMO_DISC + "\", \"" + second.string() + "\"]");
    std::ofstream(bin / "settings.toml") << "# my notes\n[video]\nrenderer = \"software\"\nturbo_loads = true\n"
                                            "window_width = 100\nshader = \"crt\"\n[my_tools]\nlayout = \"wide\"\n";

    start();
    EXPECT_TRUE(has("vexilcast: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save."))
        << output();
    const std::string swapped = request("{\"cmd\":\"disc_select\",\"id\":6,\"n\":2}");
    EXPECT_NE(swapped.find("\"ok\":true,\"count\":2,\"selected\":2"), std::string::npos) << swapped;
    std::string saved;
    ASSERT_TRUE(wait_until(
        [&] {
            saved = child_read_file(bin / "settings.toml");
            return saved.find("selected = 2") != std::string::npos;
        },
        30))
        << saved << output();
    EXPECT_EQ(saved,
              "# vexilcast user settings - written by the launcher. Safe to hand-edit.\n"
              "# Overrides the bundled game.toml; the command line overrides this file.\n\n"
              "[video]\nrenderer          = \"software\"\nshader = \"crt\"\n\n"
              "[disc]\npath = \"" + second.string() + "\"\nselected = 2\n\n"
              "[my_tools]\nlayout = \"wide\"\n");
}

// A settings.toml nested ten thousand deep once crashed every start before
// it could be set aside. The run goes on without it, the file is kept aside
// byte for byte with a message naming it, and the next start is clean.
TEST_F(KeptFiles, ASettingsFileNestedTooDeepIsSetAsideAndTheNextStartIsClean) {
    std::ofstream(root / "game" / "game.toml")
        << demo_game_toml("name = \"Vexilcast Demo\"", std::string("disc = \"") + VX_DEMO_DISC + "\"");
    const fs::path settings = bin / "settings.toml", bad = bin / "settings.toml.bad";
    const std::string deep = "a = " + std::string(10000, '[') + std::string(10000, ']') + "\n";
    std::ofstream(settings, std::ios::binary) << deep;

    start();
    EXPECT_TRUE(has("vexilcast: " + settings.string() + ": is nested deeper than 1000 levels\n")) << output();
    EXPECT_TRUE(
        has("Settings file ignored: settings.toml is nested deeper than 1000 levels, so ALL settings in it "
            "were ignored this run (renderer, BIOS/disc paths, everything).\n\nThe broken file was "
            "preserved as:\n" +
            bad.string() + "\n"))
        << output();
    EXPECT_EQ(child_read_file(bad), deep);
    EXPECT_FALSE(fs::exists(settings));
    stop();

    start();
    EXPECT_FALSE(has("settings.toml")) << output();
    EXPECT_EQ(child_read_file(bad), deep);
}

// The game's own executable beside game.toml, kept in an odd way: a named
// pipe (which once held the start for good, waited on as it was read) and a
// file larger than the console's RAM holds. Each is refused by name, the
// guard takes the disc's copy, and the game starts.
TEST_F(KeptFiles, AGameExecutableThatCannotBeUsedIsRefusedAndTheGameStarts) {
    std::ofstream(root / "game" / "game.toml")
        << demo_game_toml("name = \"Vexilcast Demo\"", std::string("disc = \"") + VX_DEMO_DISC + "\"");
    // The folder is the project's root: the executable is looked for there.
    fs::create_directories(root / "game" / "licenses");
    std::ofstream(root / "game" / "licenses" / "vexilcast-LICENSE") << "licence\n";
    const fs::path local = root / "game" / "DEMO.EXE";
    const struct {
        const char *what;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(local.c_str(), 0600), 0); }, "is a named pipe, not a regular file"},
        {"larger than RAM and the header",
         [&] {
             std::ofstream(local, std::ios::binary) << "PS-X EXE";
             fs::resize_file(local, (2u << 20) + 2048 + 1);
         },
         "is larger than 2099200 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(local);
        c.make();
        start();
        EXPECT_TRUE(has("vexilcast: " + local.string() + ": " + c.reason + "; not used for the text image guard\n"))
            << output();
        EXPECT_TRUE(has("vexilcast: text image guard armed (")) << output();
        const unsigned long before = frame();
        EXPECT_TRUE(wait_until([&] { return frame() > before + 10; }, 60)) << output();
        stop();
        child = ChildProcess();
    }
}

// A save the next start would refuse is not written: a table this version
// does not know, of thousands of keys one a line, spelled out by the writer
// as one inline table, a line the reader would read again for every key. The
// disc swap says so and the file stays as it was, so the next start reads it.
TEST_F(KeptFiles, ASettingsSaveTheNextStartWouldRefuseLeavesTheFileAndSaysWhy) {
    fs::create_directories(root / "disc2");
    for (const char *name : {"vexilcast_demo.cue", "vexilcast_demo.bin"})
        fs::copy_file(fs::path(VX_DEMO_DISC).parent_path() / name, root / "disc2" / name);
    std::ofstream(root / "game" / "game.toml")
        << demo_game_toml("name = \"Vexilcast Demo\"", std::string("discs = [\"") + VX_DEMO_DISC + "\", \"" +
                                                            (root / "disc2" / "vexilcast_demo.cue").string() + "\"]");
    std::string compact = "[video]\nrenderer = \"software\"\n[my_tools.wide]\n";
    for (int i = 0; i < 8000; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "k%07d = %d\n", i, i);
        compact += key;
    }
    const fs::path settings = bin / "settings.toml";
    std::ofstream(settings, std::ios::binary) << compact;

    // A generous start bound for a slow machine.
    start({}, 180);
    const std::string swapped = request("{\"cmd\":\"disc_select\",\"id\":6,\"n\":2}");
    EXPECT_NE(swapped.find("\"ok\":true,\"count\":2,\"selected\":2"), std::string::npos) << swapped;
    const std::string said = "vexilcast: " + settings.string() +
                             ": could not save the inserted disc (the new text is too large for the TOML reader to "
                             "read at once: line ";
    const unsigned long before = frame();
    EXPECT_TRUE(wait_until([&] { return has(said) || frame() > before + 600; }, 60) && has(said)) << output();
    EXPECT_TRUE(has(", which the next start would refuse; the old file is kept)\n")) << output();
    EXPECT_TRUE(child_read_file(settings) == compact);
    EXPECT_FALSE(fs::exists(bin / "settings.toml.bad"));
    stop();

    start({}, 180);
    EXPECT_FALSE(has("settings.toml")) << output();
    EXPECT_TRUE(child_read_file(settings) == compact);
}

// Bytes the running program has read so far, as the kernel counts them.
unsigned long long bytes_read(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Temporaries beside the program, its cards and its slots: a gone writer's
// are swept at the next start, a slot's .hdres side file among them; a name
// in an older writer's form whose number is at or above pid_max was never a
// pid, and that file is kept byte for byte.
TEST_F(KeptFiles, TheStartSweepsGoneWritersTemporariesAndKeepsNumbersNoProcessHas) {
    std::ofstream(root / "game" / "game.toml")
        << demo_game_toml("name = \"Vexilcast Demo\"", std::string("disc = \"") + VX_DEMO_DISC + "\"");
    ChildProcess gone = ChildProcess::fork_run([] { std::_Exit(0); });
    const std::string dead = std::to_string(gone.pid());
    int status = 0;
    ASSERT_TRUE(gone.wait_status(60, status));
    unsigned long pid_max = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    ASSERT_GT(pid_max, 0ul);
    const std::string beyond = std::to_string(pid_max), far = std::to_string(pid_max + 52985);
    const fs::path states = bin / "openbios";
    fs::create_directories(states);
    const std::string slot = "state_80010000_slot01";
    const struct {
        fs::path path;
        bool swept;
    } files[] = {
        {bin / "settings.toml.tmp.20241230", false},
        {bin / ("card2.mcd.tmp." + beyond), false},
        {bin / ("card1.mcd.tmp." + far + ".1"), false},
        {bin / ("keybinds.ini." + beyond + ".tmp"), false},
        {states / (slot + ".hdres.tmp." + beyond), false},
        {bin / ("settings.toml.tmp." + dead), true},
        {bin / ("card1.mcd.tmp." + dead + ".2"), true},
        {states / (slot + ".hdres.vx-" + dead + "-1.tmp"), true},
        {states / (slot + ".pst.vx-" + dead + "-2.tmp"), true},
    };
    for (const auto &file : files) std::ofstream(file.path, std::ios::binary) << "kept " << file.path.filename().string();
    start();
    for (const auto &file : files) {
        EXPECT_EQ(fs::exists(file.path), !file.swept) << file.path << output();
        if (!file.swept) EXPECT_EQ(child_read_file(file.path), "kept " + file.path.filename().string());
    }
}

// A game executable of 3 GiB (sparse) beside game.toml is not read for its
// fingerprint: the run reaches its frames having read no more than a run
// without it, give or take what one frame's work reads.
TEST_F(KeptFiles, AnExecutableTooLargeForTheConsoleIsNotReadForItsFingerprint) {
    std::ofstream(root / "game" / "game.toml")
        << demo_game_toml("name = \"Vexilcast Demo\"", std::string("disc = \"") + VX_DEMO_DISC + "\"");
    fs::create_directories(root / "game" / "licenses");
    std::ofstream(root / "game" / "licenses" / "vexilcast-LICENSE") << "licence\n";
    const fs::path local = root / "game" / "DEMO.EXE";
    unsigned long long read_by[2] = {};
    for (int big = 0; big < 2; ++big) {
        SCOPED_TRACE(big ? "3 GiB executable" : "no executable beside game.toml");
        fs::remove(local);
        if (big) {
            std::ofstream(local, std::ios::binary) << "PS-X EXE";
            fs::resize_file(local, std::uintmax_t(3) << 30);
        }
        start();
        read_by[big] = bytes_read(child.pid());
        stop();
        child = ChildProcess();
    }
    ASSERT_GT(read_by[0], 0u);
    // Reading the file at all would add gigabytes; 16 MiB is under 0.2 s of reading.
    EXPECT_LT(read_by[1], read_by[0] + (16u << 20)) << read_by[0] << " then " << read_by[1];
}

// Without a window the masher's words are the pads: the verdict counts the
// edges between them.
TEST_F(KeptFiles, TheSelfChecksMasherFeedsThePadsOfARunWithoutAWindow) {
    std::ofstream(root / "game" / "game.toml")
        << demo_game_toml("name = \"Vexilcast Demo\"", std::string("disc = \"") + VX_DEMO_DISC + "\"");
    start({"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_SPAN=8", "PSX_RB_SELFCHECK_MASH=1", "PSX_RB_SELFCHECK_MASH_RATE=100"});
    std::string verdict;
    ASSERT_TRUE(debug_wait_until_frame(
        port, [&] { return !(verdict = selfcheck_verdict(output(), 1)).empty(); }, selfcheck_first_verdict_frame(8),
        150))
        << output();
    const std::string head = "vexilcast: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                             "restore-drift 0/8 (pass=1 fail=0) mash_edges=";
    ASSERT_EQ(verdict.rfind(head, 0), 0u) << verdict;
    EXPECT_GT(std::stol(verdict.substr(head.size())), 0) << verdict;
}

}  // namespace kept_files_e2e_test
