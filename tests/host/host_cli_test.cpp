/*
 * Runs made-up command lines through host_cli_parse and checks the options, the netplay settings
 * and the exact standard error text that come out. Nearly all of it goes through one helper that
 * builds argv and captures the log, so a test can also require silence. Some flags write
 * process-wide globals or an environment variable instead of the returned structs, and those
 * outlive a single parse.
 */
#include "host_cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_state.h"

namespace fs = std::filesystem;

namespace {

// What one run of the parser leaves behind. The braces on netplay matter: without them, plain
// fields that the parser does not touch could hold indeterminate values.
struct Parsed {
    HostStartupOptions options;
    PsxNetplayConfig netplay{};
    std::string log;
};

// Puts the program name in front, so the given arguments start at argv[1] as in a real process. It
// has to go in before the pointers are taken, since inserting into the vector can move its
// strings. The arguments are taken by value because argv needs writable characters. Standard error
// is captured here, so a caller must not have its own capture of it open.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vexilcast");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    Parsed parsed;
    testing::internal::CaptureStderr();
    host_cli_parse(int(argv.size()), argv.data(), &parsed.options, &parsed.netplay);
    parsed.log = testing::internal::GetCapturedStderr();
    return parsed;
}

// For renderer and game_mode, -1 means that nothing was chosen. It has to differ from 0, which is
// a real choice: software, or game mode switched off.
TEST(HostCli, DefaultsWithNoArguments) {
    const Parsed p = parse({});
    EXPECT_EQ(p.options.bios_path, "bios/OpenBIOS.BIN");
    EXPECT_FALSE(p.options.bios_given);
    EXPECT_EQ(p.options.renderer, -1);
    EXPECT_EQ(p.options.debug_port, -1);
    EXPECT_EQ(p.options.game_mode, -1);
    EXPECT_FALSE(p.options.force_launcher);
    EXPECT_FALSE(p.options.no_launcher);
    EXPECT_EQ(p.netplay.enabled, 0);
}

TEST(HostCli, ValueOptions) {
    const Parsed p = parse({"--renderer", "vulkan", "--window-title", "My Game", "--debug-port", "4371", "--game",
                            "g.toml", "--disc", "d.cue", "--memcard-dir", "cards", "--bios", "b.bin"});
    EXPECT_EQ(p.options.renderer, 2);
    EXPECT_TRUE(p.options.has_window_title);
    EXPECT_EQ(p.options.window_title, "My Game");
    EXPECT_EQ(p.options.debug_port, 4371);
    EXPECT_EQ(p.options.game_path, "g.toml");
    EXPECT_EQ(p.options.disc_path, "d.cue");
    EXPECT_EQ(p.options.memcard_dir, "cards");
    EXPECT_EQ(p.options.bios_path, "b.bin");
    // bios_path has a default, so this flag is what tells a given path from the built-in one.
    EXPECT_TRUE(p.options.bios_given);
    EXPECT_EQ(p.log, "");

    struct Case {
        const char *name;
        int renderer;
    };
    // Renderer names compare by exact case: opengl is 1, while OpenGL is unknown and leaves -1.
    for (const Case c : {Case{"software", 0}, Case{"opengl", 1}, Case{"OpenGL", -1}, Case{"dx12", -1}})
        EXPECT_EQ(parse({"--renderer", c.name}).options.renderer, c.renderer) << c.name;
}

TEST(HostCli, UnknownRendererIsConsumedNotABareArgument) {
    // metal is refused but still taken as the option's value. Otherwise it would be the first bare
    // argument and become the BIOS path, with bios.bin left over as a stray.
    const Parsed p = parse({"--renderer", "metal", "bios.bin"});
    EXPECT_EQ(p.options.renderer, -1);
    EXPECT_EQ(p.options.bios_path, "bios.bin");
    EXPECT_EQ(p.log, "vexilcast: --renderer metal is not a renderer (software, opengl, vulkan); ignored\n");
}

TEST(HostCli, ValueOptionInLastPositionIsIgnored) {
    // With no value after it, an option must change nothing and be named in the log. That includes
    // --netplay-query, which turns the launcher on when it does have a value.
    for (const char *option : {"--bios", "--game", "--disc", "--memcard-dir", "--renderer", "--window-title",
                               "--debug-port", "--netplay-query", "--net-slot", "--net-bind"}) {
        const Parsed p = parse({option});
        EXPECT_FALSE(p.options.bios_given) << option;
        EXPECT_EQ(p.options.renderer, -1) << option;
        EXPECT_FALSE(p.options.has_window_title) << option;
        EXPECT_FALSE(p.options.force_launcher) << option;
        EXPECT_EQ(p.netplay.enabled, 0) << option;
        EXPECT_EQ(p.log, std::string("vexilcast: option ") + option + " needs a value; ignored\n") << option;
    }
}

TEST(HostCli, BareArgumentsAndStrayPositionals) {
    // The first bare argument selects the BIOS and a later one is only reported. A path from
    // --bios counts as that selection too.
    Parsed p = parse({"first.bin", "second.bin"});
    EXPECT_EQ(p.options.bios_path, "first.bin");
    EXPECT_EQ(p.log, "vexilcast: ignoring unexpected positional argument after BIOS selection: second.bin\n");
    p = parse({"--bios", "a.bin", "b.bin"});
    EXPECT_EQ(p.options.bios_path, "a.bin");
    EXPECT_EQ(p.log, "vexilcast: ignoring unexpected positional argument after BIOS selection: b.bin\n");
    // Each unknown option is named on a line of its own; options compare case-sensitively.
    p = parse({"-x", "--unknown", "--Bios", "c.bin"});
    // None of the three unknown options takes a value, so c.bin after --Bios is still a bare
    // argument and becomes the BIOS.
    EXPECT_EQ(p.options.bios_path, "c.bin");
    EXPECT_EQ(p.log, "vexilcast: unknown option -x (ignored)\nvexilcast: unknown option --unknown (ignored)\n"
                     "vexilcast: unknown option --Bios (ignored)\n");
}

// A path with an unquoted space arrives as two arguments, "my" and "bios.bin". They are joined
// with a space into the name of the file created here, and the empty log shows that the second
// piece was not reported as a stray. Reading then goes on at --disc.
TEST(HostCli, SplitBiosPathIsJoinedAndDiscStillRead) {
    const fs::path dir = fs::temp_directory_path() / ("vx_cli_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path bios = dir / "my bios.bin";
    std::ofstream(bios) << "x";
    const Parsed p = parse({"--bios", (dir / "my").string(), "bios.bin", "--disc", "game.cue"});
    fs::remove_all(dir);
    EXPECT_EQ(p.options.bios_path, bios.string());
    EXPECT_EQ(p.options.disc_path, "game.cue");
    EXPECT_EQ(p.log, "");
}

TEST(HostCli, FlagsAndFrontEndModes) {
    // These globals keep their values between parses, so the flag checks start from zero.
    g_headless = g_headless_opengl = g_hidden_window = 0;
    ::unsetenv("LODREN_LAUNCHER_PREGAME");
    Parsed p = parse({"--launcher", "--launcher-disc-check", "--game-mode"});
    EXPECT_TRUE(p.options.force_launcher);
    EXPECT_TRUE(p.options.disc_check);
    EXPECT_EQ(p.options.game_mode, 1);
    ASSERT_NE(std::getenv("LODREN_LAUNCHER_PREGAME"), nullptr);
    EXPECT_STREQ(std::getenv("LODREN_LAUNCHER_PREGAME"), "1");

    p = parse({"--netplay-query", "anything", "--no-game-mode"});
    EXPECT_TRUE(p.options.force_launcher);
    EXPECT_EQ(p.options.game_mode, 0);
    EXPECT_FALSE(p.options.bios_given);  // the query's argument is not a BIOS

    EXPECT_TRUE(parse({"--no-launcher"}).options.no_launcher);
    EXPECT_TRUE(parse({"--headless"}).options.no_launcher);
    // Checked before --headless-opengl is parsed, because that run sets the other global and
    // nothing clears it in between.
    EXPECT_EQ(g_headless, 1);
    EXPECT_EQ(g_headless_opengl, 0);
    EXPECT_TRUE(parse({"--headless-opengl"}).options.no_launcher);
    EXPECT_EQ(g_headless_opengl, 1);
    EXPECT_TRUE(parse({"--hidden-window"}).options.no_launcher);
    EXPECT_EQ(g_hidden_window, 1);
    g_headless = g_headless_opengl = g_hidden_window = 0;
}

TEST(HostCli, NetplayOptions) {
    // The 100-character address is longer than the bind field holds; the first 63 characters are
    // kept and still end in a terminator.
    const std::string long_bind(100, 'b');
    const Parsed p = parse({"--net-slot", "1", "--net-input-player", "2", "--net-bind", long_bind, "--net-peer",
                            "10.0.0.2:7000", "--net-delay", "3", "--net-session-id", "4000000000"});
    // --netplay is not among these arguments, so the --net options switch netplay on by
    // themselves.
    EXPECT_EQ(p.netplay.enabled, 1);
    EXPECT_EQ(p.netplay.slot, 1);
    EXPECT_EQ(p.netplay.input_player, 2);
    EXPECT_EQ(std::string(p.netplay.bind), long_bind.substr(0, 63));
    EXPECT_STREQ(p.netplay.peer, "10.0.0.2:7000");
    EXPECT_EQ(p.netplay.delay, 3);
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so the id must be read as
    // unsigned.
    EXPECT_EQ(p.netplay.session_id, 4000000000u);
    EXPECT_EQ(parse({"--netplay"}).netplay.enabled, 1);
}

}  // namespace
