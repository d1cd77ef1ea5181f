// The built executable run as a child process in a scratch folder: a copy of
// it lives in <root>/bin, so its runtime files (settings.toml, bios/) are ours.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "child_run.h"
#include "disc/disc_test_util.h"
#include "mod_plugins.h"
#include "plat_sanitizers.h"
#include "startup.h"
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *GAME_TOML = "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nexe = \"MAIN.EXE\"\n"
                                  "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
                                  "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
                                  "[recompiler]\nseeds = \"seeds.toml\"\n";

void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }


// A BIOS whose reset code returns at once ("jr $zero"), so each run ends.
void write_bios(const fs::path &path) {
    fs::create_directories(path.parent_path());
    std::string image(512 * 1024, '\0');
    image[0] = 0x08;
    write_file(path, image);
}

// The exit code of a run whose guest code returned: the run ended normally.
constexpr int GUEST_RETURNED = 0;

class Startup : public testing::Test {
protected:
    void SetUp() override {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() / ("vx_startup_" + std::to_string(::getpid())) / info->name();
        fs::remove_all(root);
        bin = root / "bin";
        exe = copy_program(VX_VEXILCAST_EXE, bin);
        write_bios(bin / "bios" / "openbios.bin");
    }
    void TearDown() override { fs::remove_all(root.parent_path()); }

    // Runs the copy in `root` with a clean environment plus `env`.
    ChildResult run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        std::vector<std::string> all_env = {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy"};
        all_env.insert(all_env.end(), env.begin(), env.end());
        return run_child(exe, args, all_env, root);
    }

    static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

    // The disc check of an absent disc, which ends the run right after the
    // settings are read, under an address-space limit: what the run said; its
    // wait status in `status`.
    std::string limited_disc_check(rlim_t megabytes, int &status) {
        const rlim_t limit = megabytes << 20;
        const fs::path out = root / "limited.txt";
        ChildProcess child(start_child({exe.string(), "--launcher-disc-check", "--disc", "absent.cue"},
                                       {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "SDL_VIDEO_DRIVER=dummy",
                                        "SDL_AUDIO_DRIVER=dummy"},
                                       root, out, {}, [limit] {
                                           const rlimit space{limit, limit};
                                           return ::setrlimit(RLIMIT_AS, &space) == 0;
                                       }));
        EXPECT_TRUE(child.wait_status(120, status)) << "the check ends";
        return child_read_file(out);
    }

    fs::path root;
    fs::path bin;
    fs::path exe;
};

TEST_F(Startup, DirectBootLoadsTheReplacementBiosAndEndsCleanly) {
    const ChildResult r = run({});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    EXPECT_TRUE(has(r.err, "vexilcast: main() entered\n")) << r.err;
    const size_t at = r.err.find("vexilcast: execution=ENHANCED identity=");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string identity = r.err.substr(at + 39, r.err.find('\n', at) - at - 39);
    EXPECT_EQ(identity.size(), 64u);
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos) << identity;
    EXPECT_TRUE(has(r.out, "vexilcast runtime: loading BIOS from " + (bin / "bios" / "openbios.bin").string() + "\n")) << r.out;

    fs::remove(bin / "bios" / "openbios.bin");
    const ChildResult missing = run({});
    EXPECT_EQ(missing.code, 1);
    // Nothing in its place is nothing to name: this build ships no BIOS.
    EXPECT_TRUE(has(missing.err, "BIOS Needed: No BIOS is chosen, and this build ships none.\n\nChoose a PlayStation "
                                 "BIOS image with --bios or in the launcher."))
        << missing.err;
    EXPECT_FALSE(has(missing.err, "openbios.bin: no such file")) << missing.err;
    EXPECT_FALSE(has(missing.err, "ships its own")) << missing.err;
    EXPECT_TRUE(has(missing.err, "vexilcast: no BIOS selected; exiting.\n")) << missing.err;
}

TEST_F(Startup, OptionErrorsAreIgnoredOrLoggedAsTheRulesSay) {
    write_bios(root / "mine.bin");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *loaded;  // relative to root; null: the replacement BIOS
        bool positional_logged;
        const char *line;  // on standard error; null: none of these
    };
    const Case cases[] = {
        {"unknown renderer is consumed", {"--renderer", "metal", "mine.bin"}, "mine.bin", false,
         "vexilcast: --renderer metal is not a renderer (software, opengl, vulkan); ignored\n"},
        {"value option in last position", {"mine.bin", "--window-title"}, "mine.bin", false,
         "vexilcast: option --window-title needs a value; ignored\n"},
        {"BIOS option in last position", {"--bios"}, nullptr, false, "vexilcast: option --bios needs a value; ignored\n"},
        {"unknown option", {"--frobnicate", "mine.bin"}, "mine.bin", false,
         "vexilcast: unknown option --frobnicate (ignored)\n"},
        {"positional after the BIOS", {"--bios", "mine.bin", "extra.bin"}, "mine.bin", true, nullptr},
        {"options read before the command line", {"--regional-probe", "mine.bin"}, "mine.bin",
         false, nullptr},
    };
    for (const Case &c : cases) {
        const ChildResult r = run(c.args);
        EXPECT_EQ(r.code, GUEST_RETURNED) << c.what << "\n" << r.err;
        const std::string bios = c.loaded ? (root / c.loaded).string() : (bin / "bios" / "openbios.bin").string();
        EXPECT_TRUE(has(r.out, "vexilcast runtime: loading BIOS from " + bios + "\n")) << c.what << "\n" << r.out;
        EXPECT_EQ(has(r.err, "vexilcast: ignoring unexpected positional argument after BIOS selection: extra.bin\n"),
                  c.positional_logged)
            << c.what << "\n" << r.err;
        if (c.line) {
            EXPECT_TRUE(has(r.err, c.line)) << c.what << "\n" << r.err;
        } else {
            EXPECT_FALSE(has(r.err, "option")) << c.what << "\n" << r.err;
        }
    }
}

TEST_F(Startup, RememberedBiosIsUsedUnlessOneIsGiven) {
    write_bios(root / "remembered.bin");
    write_bios(root / "given.bin");
    write_file(bin / "bios.cfg", (root / "remembered.bin").string() + "\n");
    ChildResult r = run({});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    EXPECT_TRUE(has(r.out, "vexilcast runtime: loading BIOS from " + (root / "remembered.bin").string() + "\n"))
        << r.out;
    r = run({"--bios", "given.bin"});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    EXPECT_TRUE(has(r.out, "vexilcast runtime: loading BIOS from " + (root / "given.bin").string() + "\n")) << r.out;

    // A remembered file that is gone falls back to the replacement BIOS without a word.
    fs::remove(root / "remembered.bin");
    r = run({});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    EXPECT_TRUE(has(r.out, "vexilcast runtime: loading BIOS from " + (bin / "bios" / "openbios.bin").string() + "\n"))
        << r.out;
    EXPECT_FALSE(has(r.err, "BIOS Mismatch")) << r.err;
}

TEST_F(Startup, MemcardDirIsCreatedBesideTheExecutableOrFailsWithOne) {
    ChildResult r = run({"--memcard-dir", "state/cards"});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    EXPECT_TRUE(fs::is_directory(bin / "state" / "cards"));
    EXPECT_TRUE(has(r.out, "vexilcast: CLI writable-state directory = " + (bin / "state" / "cards").string() + "\n"))
        << r.out;

    write_file(root / "blocker", "a file, not a folder");
    r = run({"--memcard-dir", (root / "blocker" / "cards").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "vexilcast: cannot create --memcard-dir " + (root / "blocker" / "cards").string() +
                               ": Not a directory\n"))
        << r.err;
    EXPECT_FALSE(has(r.out, "loaded")) << r.out;
}

// A card that cannot be made leaves its slot empty, and a run without a
// window says so on standard error; the run goes on.
TEST_F(Startup, AMemoryCardThatCannotBeMadeIsSaid) {
    write_file(bin / "settings.toml", "[memcard]\ncard1 = \"/proc/vx_no_such_folder/card1.mcd\"\n");
    const ChildResult r = run({});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    EXPECT_TRUE(has(r.err, "Memory Card Not Available: /proc/vx_no_such_folder/card1.mcd: No such file or directory. "
                           "Memory card 1 is not available, so the game sees no card in slot 1"))
        << r.err;
    EXPECT_FALSE(has(r.err, "Memory card 2 is not available")) << "the other slot's card is there";
}

TEST_F(Startup, BrokenGameTomlEndsBeforeSettingsAreRead) {
    write_file(bin / "game.toml", "[game\nname = \"x\"\n");
    write_file(bin / "settings.toml", "[video\nrenderer = 1\n");
    ChildResult r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "vexilcast: failed to load --game " + (bin / "game.toml").string() + ": ")) << r.err;
    EXPECT_EQ(child_read_file(bin / "settings.toml"), "[video\nrenderer = 1\n");
    EXPECT_FALSE(fs::exists(bin / "settings.toml.bad"));

    // Without the broken game.toml the same settings file is read and set aside.
    fs::remove(bin / "game.toml");
    r = run({});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    EXPECT_TRUE(has(r.err, "Settings file ignored: settings.toml has a TOML syntax error")) << r.err;
    EXPECT_FALSE(fs::exists(bin / "settings.toml"));
    EXPECT_TRUE(fs::exists(bin / "settings.toml.bad"));
}

// A settings file the run cannot use is set aside and said by its real
// cause, the cause standard error names; only a syntax error is said as one.
TEST_F(Startup, ASettingsFileThatCannotBeUsedIsSaidByItsCause) {
    struct Case {
        const char *what;
        std::string text;  // "<folder>": a folder of that name
        std::string logged;  // after "vexilcast: <path>: "; empty: none
        std::string cause;   // after "settings.toml "
        const char *fix;
    };
    const Case cases[] = {
        {"syntax error", "[video\nrenderer = 1\n", "", "has a TOML syntax error", "Fix the syntax error"},
        {"invalid UTF-8", "[video]\nrenderer = \"soft\xFFware\"\n",
         "invalid UTF-8 at byte offset 24 (TOML files must be UTF-8)",
         "has invalid UTF-8 at byte offset 24 (TOML files must be UTF-8)", "Fix it"},
        {"a folder", "<folder>", "", "is a folder", "Fix it"},
    };
    const fs::path settings = bin / "settings.toml", bad = bin / "settings.toml.bad";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(settings);
        fs::remove_all(bad);
        if (c.text == "<folder>") fs::create_directories(settings / "inside");
        else write_file(settings, c.text);
        const ChildResult r = run({});
        EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
        if (!c.logged.empty())
            EXPECT_TRUE(has(r.err, "vexilcast: " + settings.string() + ": " + c.logged + "\n")) << r.err;
        EXPECT_TRUE(has(r.err, "Settings file ignored: settings.toml " + c.cause +
                                   ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, "
                                   "everything).\n\nThe broken file was preserved as:\n" + bad.string() + "\n\n" +
                                   c.fix + " and restore the file"))
            << r.err;
        if (c.cause != "has a TOML syntax error") EXPECT_FALSE(has(r.err, "syntax error")) << r.err;
        EXPECT_TRUE(fs::exists(bad)) << "kept aside";
    }
}

// A valid settings file whose parse needs much memory (inline tables nested
// as deep as read), read at start under address-space limits from tight to
// ample: wherever the memory runs out, it is the program's failure and is
// said as one; the file is never set aside, never called a syntax error, and
// keeps its bytes.
TEST_F(Startup, RunningOutOfMemoryWhileReadingSettingsNeverBlamesTheFile) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    std::string deep = "[video]\nrenderer = \"software\"\n[my_tools]\ndeep = ";
    for (int i = 2; i < 1000; ++i) deep += "{ a = ";
    deep += "{}" + std::string(998, '}') + "\n";
    const fs::path settings = bin / "settings.toml", bad = bin / "settings.toml.bad";
    const std::string unread = "settings.toml could not be read this run";
    int told = 0;
    for (int megabytes = 380; megabytes <= 700; megabytes += 10) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        write_file(settings, deep);
        int status = 0;
        const std::string said = limited_disc_check(rlim_t(megabytes), status);
        EXPECT_FALSE(has(said, "syntax error")) << said;
        EXPECT_FALSE(fs::exists(bad)) << said;
        EXPECT_EQ(child_read_file(settings), deep) << said;
        if (has(said, unread)) {
            ++told;
            EXPECT_TRUE(has(said, "The file itself was left as it is:\n" + settings.string() + ": ")) << said;
        }
        fs::remove(bad);
    }
    // The limits reach the parse: at some of them it cannot get what it needs.
    EXPECT_GT(told, 0);
    // With room enough, the same file is read.
    write_file(settings, deep);
    const ChildResult ample = run({"--launcher-disc-check", "--disc", "absent.cue"});
    EXPECT_FALSE(has(ample.err, "Settings file ignored")) << ample.err;
    EXPECT_EQ(child_read_file(settings), deep);
#endif
}

// A valid settings file of long strings, whose parse takes several times
// its size in memory, read under address-space limits in steps of 1 MiB up
// to the least limit that reads it (found by halving): at the lowest steps the
// start cannot even load, then the read or the parse itself runs out of
// memory, then the file is read. Wherever the memory runs out it is said as
// the program's failure; the file is never set aside nor changed.
TEST_F(Startup, ASettingsParseThatRunsOutOfMemoryKeepsTheFile) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    std::string text = "[video]\nrenderer = \"software\"\n[my_tools]\n";
    for (int i = 0; i < 4; ++i) text += "note" + std::to_string(i) + " = \"" + std::string(256 << 10, 'n') + "\"\n";
    const fs::path settings = bin / "settings.toml", bad = bin / "settings.toml.bad";
    const std::string unread = "settings.toml could not be read this run";
    const std::string kept = "The file itself was left as it is:\n" + settings.string() + ": ";
    struct Outcome {
        bool loaded = false;  // the program itself ran
        bool read = false;    // its settings were read
        std::string said;
    };
    const auto start = [&](rlim_t megabytes) {
        SCOPED_TRACE(std::to_string(megabytes) + " MiB");
        write_file(settings, text);
        int status = 0;
        Outcome outcome;
        outcome.said = limited_disc_check(megabytes, status);
        outcome.loaded = has(outcome.said, "vexilcast: main() entered\n");
        EXPECT_TRUE(WIFEXITED(status) || !outcome.loaded) << "status " << status << ": " << outcome.said;
        EXPECT_FALSE(has(outcome.said, "terminate called")) << outcome.said;
        EXPECT_FALSE(has(outcome.said, "syntax error")) << outcome.said;
        EXPECT_FALSE(fs::exists(bad)) << outcome.said;
        EXPECT_EQ(child_read_file(settings), text) << outcome.said;
        outcome.read = has(outcome.said, "launcher-disc-check expected=") && !has(outcome.said, unread);
        if (has(outcome.said, unread)) EXPECT_TRUE(has(outcome.said, kept)) << outcome.said;
        fs::remove(bad);
        return outcome;
    };
    rlim_t low = 64, high = 4096;
    ASSERT_TRUE(start(high).read) << "with room enough the file is read";
    while (high - low > 1) {
        const rlim_t middle = (low + high) / 2;
        (start(middle).read ? high : low) = middle;
    }
    int parse_failures = 0, read_failures = 0;
    const rlim_t lowest = high > 64 ? high - 64 : 1;
    for (rlim_t megabytes = lowest; megabytes <= high; ++megabytes) {
        const Outcome outcome = start(megabytes);
        if (megabytes == lowest) EXPECT_FALSE(outcome.loaded) << "the steps begin where the program cannot load";
        if (has(outcome.said, kept + "not read: out of memory")) ++parse_failures;
        if (has(outcome.said, kept + "cannot read it: out of memory")) ++read_failures;
    }
    SCOPED_TRACE("read first at " + std::to_string(high) + " MiB; " + std::to_string(read_failures) +
                 " reads without memory");
    // The steps reach the parse: at some of them it cannot get what it needs.
    EXPECT_GT(parse_failures, 0);
#endif
}

TEST_F(Startup, BadRuntimeValueEndsStartUpNamingTheFile) {
    write_file(bin / "game.toml", std::string(GAME_TOML) + "[audio]\nbuffer_ms = 29\n");
    write_file(bin / "settings.toml", "[video]\nrenderer = \"software\"\n");
    const ChildResult r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "\nvexilcast: failed to load --game " + (bin / "game.toml").string() +
                               ": [audio] buffer_ms out of range (30..500): 29\n"))
        << r.err;
    EXPECT_EQ(child_read_file(bin / "settings.toml"), "[video]\nrenderer = \"software\"\n");
    EXPECT_FALSE(fs::exists(bin / "settings.toml.bad"));

    // A widescreen site the layer would patch at a half-word.
    write_file(bin / "game.toml", std::string(GAME_TOML) +
                                      "[[widescreen.cull.angle]]\naddress = \"0x80070002\"\nexpected = \"0x24080064\"\n");
    const ChildResult angle = run({});
    EXPECT_EQ(angle.code, 1);
    EXPECT_TRUE(has(angle.err, "vexilcast: failed to load --game " + (bin / "game.toml").string() + ": " +
                                   (bin / "game.toml").string() +
                                   ": cull-angle address 0x80070002 is not instruction-aligned\n"))
        << angle.err;
}

TEST_F(Startup, GameConfigIsFoundGivenOrMissing) {
    fs::create_directories(root / "project");
    write_file(root / "project" / "game.toml", GAME_TOML);
    write_file(root / "project" / "game_options.toml",
               "[[option]]\nname = \"difficulty\"\naddr = \"0x800A1234\"\nsize = 1\nmin = 0\nmax = 3\n");
    // game.toml above the executable's folder is found by the upward search.
    ChildResult r = run({"--memcard-dir", "cards"});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    EXPECT_FALSE(has(r.out, "loaded game config")) << "a sibling folder is not searched: " << r.out;
    fs::rename(root / "project" / "game.toml", root / "game.toml");
    fs::rename(root / "project" / "game_options.toml", root / "game_options.toml");
    // A game configuration needs a disc, and there is none. The values file
    // is named after the id; one an earlier run named after the game is kept.
    fs::create_directories(bin / "cards");
    write_file(bin / "cards" / "Demo.options", "difficulty=2\n");
    r = run({"--memcard-dir", "cards"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "vexilcast: no disc image selected; exiting.\n")) << r.err;
    EXPECT_TRUE(has(r.out, "vexilcast: loaded game config " + (root / "game.toml").string() + " (Demo, SLUS-00001)\n"))
        << r.out;
    const fs::path values = bin / "cards" / "SLUS-00001.options";
    EXPECT_TRUE(has(r.out, "vexilcast: " + (bin / "cards" / "Demo.options").string() + ": game options now kept as " +
                               values.string() + "\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "vexilcast: game options persistence armed (1 field(s)) -> " + values.string() + "\n"))
        << r.out;
    EXPECT_EQ(child_read_file(values), "difficulty=2\n");
    EXPECT_FALSE(fs::exists(bin / "cards" / "Demo.options"));

    // A relative --game is looked up from the executable's folder.
    fs::create_directories(bin / "alt");
    write_file(bin / "alt" / "other.toml", "[game\n");
    r = run({"--game", "alt/other.toml"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "vexilcast: failed to load --game " + (bin / "alt" / "other.toml").string() + ": "))
        << r.err;
    r = run({"--game", (root / "absent.toml").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "vexilcast: failed to load --game " + (root / "absent.toml").string() + ": ")) << r.err;
}

// The built-in plug-ins and the guest game's compiled-in one, in the audit's
// order, as no manifest declares them.
std::string undeclared_builtins() {
    std::string lines;
    for (const char *id : {"brv.input.mouse-keyboard", "brv.vr.stereo", "psx.8mb-ram", "psx.bezel", "psx.cd-speed", "psx.crt-filter",
                           "psx.debug-server", "psx.enhanced-audio", "psx.fast-loading", "psx.hd-textures",
                           "psx.image-filtering", "psx.internal-resolution", "psx.pgxp", "psx.post-processing",
                           "psx.rewind"})
        lines += std::string("  UNDECLARED (can never run): ") + id + "\n";
    return lines;
}

// Without a folder (also when the next argument is an option) the audit
// fails as before, and one line on standard error says why.
TEST_F(Startup, PluginAuditAndDiscCheckProbesEndTheRun) {
    const std::string no_folder =
        "vexilcast: --audit-mod-plugins: no manifest folder given, so every plug-in counts as undeclared (the shipped "
        "manifests are in the mods folder beside the program)\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--audit-mod-plugins"}, std::vector<std::string>{"--audit-mod-plugins", "--headless"}}) {
        SCOPED_TRACE(args.size());
        const ChildResult r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 15 registered id(s)\n" +
                             undeclared_builtins() + "mod plugin audit: FAIL\n");
        // Once, the last line there.
        EXPECT_EQ(r.err.find("no manifest folder"), r.err.rfind("no manifest folder")) << r.err;
        EXPECT_TRUE(r.err.size() >= no_folder.size() &&
                    r.err.compare(r.err.size() - no_folder.size(), no_folder.size(), no_folder) == 0)
            << r.err;
    }

    ChildResult r = run({"--audit-mod-plugins", "m.toml", "--bios", "x.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "  manifest error: m.toml: ")) << r.out;
    EXPECT_FALSE(has(r.out, "loaded")) << r.out;
    EXPECT_FALSE(has(r.err, "no manifest folder")) << r.err;

    r = run({"--launcher-disc-check", "--disc", "absent.cue"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "launcher-disc-check expected= serial= verdict=3 iso=0 handoff=0 crc_required=0 config=\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "BIOS")) << r.out;
}

TEST_F(Startup, OverlayWorkerRunsWhenTheGameTurnsTheCacheOnAndIsJoinedFirst) {
    const std::string cache_on = std::string(GAME_TOML) + "[runtime]\noverlay_cache = true\n";
    write_file(bin / "game.toml", cache_on);
    ChildResult r = run({"--no-launcher"}, {"PSX_OVERLAY_AUTOCOMPILE_CMD=/bin/true \"a b\""});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.out, "vexilcast: additive overlay capture store = " + (bin / "overlay_captures.json").string() +
                               " (+ .d history)\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "vexilcast: overlay autocompile command overridden by environment\n")) << r.out;
    EXPECT_TRUE(has(r.out, "vexilcast: overlay autocompile interpreter: /bin/true\n")) << r.out;
    EXPECT_TRUE(has(r.out, "; cache=" + (bin / "cache").string() + "; captures=")) << r.out;
    // Joined before the session: its lines come before the session's first failure.
    EXPECT_TRUE(has(r.err, "vexilcast: no disc image selected; exiting.\n")) << r.err;

    write_file(bin / "game.toml", GAME_TOML);
    r = run({"--no-launcher"}, {"PSX_OVERLAY_AUTOCOMPILE_CMD=/bin/true"});
    EXPECT_FALSE(has(r.out, "overlay capture store")) << "overlay_cache off: no worker\n" << r.out;

    // Neither the chosen capture file nor the one beside the executable fits: start-up ends.
    const fs::path deep = root / std::string(250, 'd') / std::string(250, 'e') / std::string(250, 'f') / "bin";
    const fs::path deep_exe = copy_program(VX_VEXILCAST_EXE, deep);
    write_file(deep / "game.toml", cache_on);
    r = run_child(deep_exe, {"--no-launcher"},
                  {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy", "PSX_OVERLAY_CAPTURES=/" + std::string(800, 'c')},
                  root);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "vexilcast: overlay cache init failed: overlay capture path exceeds runtime limit\n")) << r.err;
    EXPECT_FALSE(has(r.err, "no disc image selected")) << r.err;
    r = run_child(deep_exe, {"--launcher-disc-check"}, {"PSX_OVERLAY_CAPTURES=/" + std::string(800, 'c')}, root);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "vexilcast: overlay cache init failed: overlay capture path exceeds runtime limit\n")) << r.err;
}

TEST_F(Startup, PluginAuditReadsTheRootsUpToTheNextOption) {
    ChildResult r = run({"--audit-mod-plugins", "absent"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 15 registered id(s)\n"
                     "  manifest error: absent: not a directory\n" + undeclared_builtins() + "mod plugin audit: FAIL\n");

    fs::create_directories(root / "mods" / "installed" / "demo.mod" / "1.0.0");
    write_file(root / "mods" / "installed" / "demo.mod" / "1.0.0" / "manifest.toml",
               "format_version = 5\nid = \"demo.mod\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
               "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + std::string(64, 'd') +
                   "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                   "[[plugin]]\nfeature = \"main\"\nid = \"demo.tool\"\n");
    // The roots end at the first option; "x.bin" is no root. The shipped
    // packages declare every built-in.
    fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled", root / "mods" / "bundled", fs::copy_options::recursive);
    r = run({"--audit-mod-plugins", "mods", "--bios", "x.bin"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "mod plugin audit: 16 manifest(s), 16 declared id(s), 15 registered id(s)\nmod plugin audit: PASS\n");
    EXPECT_FALSE(has(r.err, "no manifest folder")) << r.err;
}

// The build puts the shipped packages beside the program.
TEST_F(Startup, PluginAuditOfTheShippedModsFolderPasses) {
    const fs::path mods = fs::path(VX_VEXILCAST_EXE).parent_path() / "mods";
    const ChildResult r = run_child(VX_VEXILCAST_EXE, {"--audit-mod-plugins", mods.string()}, {}, root);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "mod plugin audit: 15 manifest(s), 15 declared id(s), 15 registered id(s)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "mod plugin audit: PASS\n")) << r.out;
}

void audit_plugin_activation() {}

// Start-up in a child of this process, with a plug-in of its own compiled in:
// the host's audit lists what no manifest declares.
TEST_F(Startup, PluginAuditNamesRegisteredIdsNoManifestDeclares) {
    fs::create_directories(root / "empty");
    const fs::path out = root / "audit.txt";
    ChildProcess child = ChildProcess::fork_run([&] {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        VexilCastV4::mod_register_activation_plugin("title.unlisted", audit_plugin_activation);
        VexilCastV4::mod_register_function_override_marker("title.overrides");
        std::string args[] = {exe.string(), "--audit-mod-plugins", (root / "empty").string()};
        char *argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
        const int code = host_startup_main(3, argv);
        std::fflush(stdout);
        return code;
    });
    EXPECT_EQ(child.wait_exit(120), 1);
    EXPECT_EQ(child_read_file(out), "mod plugin audit: 0 manifest(s), 0 declared id(s), 16 registered id(s)\n" +
                                        undeclared_builtins() +
                                        "  UNDECLARED (can never run): title.unlisted\nmod plugin audit: FAIL\n");
}

// A disc whose SYSTEM.CNF boots the game's serial, listed in game.toml.
void write_game_with_disc(const fs::path &bin, const std::string &video) {
    const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n";
    std::vector<u8> iso = disc_test::build_iso9660({{"", "SYSTEM.CNF", std::vector<u8>(cnf.begin(), cnf.end())},
                                                    {"", "SLUS_000.01", disc_test::pattern_bytes(6000, 9)}},
                                                   "GAME");
    iso.resize(40 * 2048, 0);
    disc_test::write_file(bin / "game.iso", iso);
    std::string game = GAME_TOML;
    game.insert(game.find("[recompiler]"), "discs = [\"game.iso\"]\n");
    write_file(bin / "game.toml", game + video);
}

TEST_F(Startup, DiscCheckAcceptsTheGamesDisc) {
    write_game_with_disc(bin, "");
    const ChildResult r = run({"--launcher-disc-check"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "launcher-disc-check expected= serial=SLUS-00001 verdict=1 iso=1 handoff=0 "
                           "crc_required=0 config=" + (bin / "game.toml").string() + "\n"))
        << r.out;
}

TEST_F(Startup, RendererSourcesLaterOneWinsAndNoFileChanges) {
    // game.toml, then settings.toml, then --renderer.
    const std::string game_video = "[video]\nrenderer = \"software\"\n";
    struct Case {
        const char *settings;  // null: no settings.toml
        std::vector<std::string> args;
        const char *winner;
    };
    const Case cases[] = {
        {nullptr, {}, "software"},
        {"[video]\nrenderer = \"opengl\"\n", {}, "opengl"},
        {"[video]\nrenderer = \"opengl\"\n", {"--renderer", "software"}, "software"},
        {"[video]\nrenderer = \"vulkan\"\n", {}, "opengl"},  // the game does not offer Vulkan
    };
    for (const Case &c : cases) {
        fs::remove(bin / "settings.toml");
        write_game_with_disc(bin, game_video);
        const std::string game_text = child_read_file(bin / "game.toml");
        if (c.settings) write_file(bin / "settings.toml", c.settings);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--disc", (bin / "game.iso").string()});
        const ChildResult r = run(args, {"PSX_NO_LAUNCHER=1"});
        EXPECT_TRUE(has(r.out, std::string("vexilcast: renderer backend requested: ") + c.winner + "\n"))
            << c.winner << "\n" << r.out << r.err;
        EXPECT_EQ(child_read_file(bin / "game.toml"), game_text);
        if (c.settings) {
            EXPECT_EQ(child_read_file(bin / "settings.toml"), c.settings);
        }
    }
}

TEST_F(Startup, EnvironmentSwitchesAndGameMode) {
    ChildResult r = run({}, {"PSX_GTE_FOV_SCALE=9"});
    EXPECT_EQ(r.code, GUEST_RETURNED);
    EXPECT_TRUE(has(r.err, "vexilcast: PSX_GTE_FOV_SCALE=\"9\" ignored (must be a number > 0 and <= 8)\n")) << r.err;
    r = run({}, {"PSX_GTE_FOV_SCALE=4"});
    EXPECT_FALSE(has(r.err, "PSX_GTE_FOV_SCALE")) << r.err;

    r = run({}, {"PSX_GAME_MODE=1"});
    EXPECT_TRUE(has(r.err, "vexilcast: game mode (PSX_GAME_MODE): launcher first (no disc set up yet)\n")) << r.err;
    r = run({"--disc", "game.cue"}, {"PSX_GAME_MODE=yes"});
    EXPECT_TRUE(has(r.err, "vexilcast: game mode (PSX_GAME_MODE): fullscreen, no launcher\n")) << r.err;
    EXPECT_EQ(r.code, 1) << "the named disc is missing\n" << r.err;
    r = run({"--game-mode", "--no-launcher"});
    EXPECT_TRUE(has(r.err, "vexilcast: game mode (--game-mode): fullscreen, no launcher\n")) << r.err;
    for (const char *off : {"PSX_GAME_MODE=0", "PSX_HEADLESS=1", "PSX_HIDDEN_WINDOW=1"}) {
        r = run({"--disc", "game.cue"}, {off, off[4] == 'G' ? "X=1" : "PSX_GAME_MODE=1"});
        EXPECT_FALSE(has(r.err, "game mode")) << off << "\n" << r.err;
        EXPECT_TRUE(has(r.err, "vexilcast: exiting: the disc image named was refused\n")) << off << "\n" << r.err;
        EXPECT_EQ(r.code, 1) << off << "\n" << r.err;
    }
}

}  // namespace
