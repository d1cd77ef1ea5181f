// The config.ini the launcher keeps for consoles with their own settings
// file, and the one-key INI writer under it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

#include "child_guard.h"
#include "launcher_ini.h"
#include "launcher_ng_capi.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// Checks, on real files in a scratch directory, that launcher settings load from and save to INI
// text, and that the one-key writer beneath changes one entry and keeps the rest. The fixture's
// tests start from one shared baseline, `settings`: a load works on a copy of it, so a line that
// was ignored shows up as the baseline value. Save tests pass the earlier state beside the new
// one, then look at the resulting file text. The LauncherIniWrite tests need no fixture and call
// the writer directly, once in a child process that is killed mid-write.
class LauncherConfigIni : public testing::Test {
protected:
    void SetUp() override {
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        path = (dir / "config.ini").string();
        info.system_name = "Super Nintendo";
        // Points into `path`, so `path` must not be reassigned while `info` is in use.
        info.config_path = path.c_str();
        info.vsync_offered = info.display_aspect_offered = info.renderer_offered = 1;
        // Nonzero baselines tell an ignored line from one that stored zero: a rejected WindowScale
        // leaves 3, not 0.
        settings.window_scale = 3;
        settings.audio_rate = 44100;
        settings.vsync = 1;
        settings.volume = 70;
    }
    LodrenLauncherCSettings loaded(const std::string &text) {
        write(path, text);
        LodrenLauncherCSettings s = settings;
        launcher_settings_load(&s, &info);
        return s;
    }

    fs::path dir;
    std::string path;
    // Starts zeroed, so the features SetUp does not switch on, such as run-ahead and MSU-1, count
    // as not offered.
    LodrenLauncherCGameInfo info{};
    LodrenLauncherCSettings settings{};
};

TEST_F(LauncherConfigIni, ReadsTheKnownKeys) {
    // A row that expects the baseline proves its line was ignored: scale 8 is accepted but 9 is
    // out of range, "2x" has trailing text, and the twenty-digit number overflows. A key counts
    // only under its own section, and when that section is repeated the last value wins, so 6 then
    // 7 gives 7. VSync's stored numbers are not those of the file: false becomes 2 and adaptive
    // becomes 3, while 4 is refused and leaves 1.
    const struct {
        const char *lines;
        // A pointer to member lets one table check different fields; `s.*c.field` reads the one
        // the row names.
        int32_t LodrenLauncherCSettings::*field;
        int32_t value;
    } cases[] = {
        {"[Graphics]\nWindowScale = 5\n", &LodrenLauncherCSettings::window_scale, 5},
        {"[graphics]\nwindowscale=8 # biggest\n", &LodrenLauncherCSettings::window_scale, 8},
        {"[Graphics]\nWindowScale = 9\n", &LodrenLauncherCSettings::window_scale, 3},
        {"[Graphics]\nWindowScale = 2x\n", &LodrenLauncherCSettings::window_scale, 3},
        {"[Graphics]\nWindowScale = 99999999999999999999\n", &LodrenLauncherCSettings::window_scale, 3},
        {"[Sound]\nWindowScale = 5\n", &LodrenLauncherCSettings::window_scale, 3},
        {"WindowScale = 5\n", &LodrenLauncherCSettings::window_scale, 3},
        {"[Graphics]\n#WindowScale = 5\n; WindowScale = 6\n", &LodrenLauncherCSettings::window_scale, 3},
        {"[ Graphics ]\r\n  WindowScale\t=\t4\r\n", &LodrenLauncherCSettings::window_scale, 4},
        {"[Graphics]\nWindowScale = 5\n[Sound]\nWindowScale = 6\n", &LodrenLauncherCSettings::window_scale, 5},
        {"[Graphics]\nIgnoreAspectRatio = TRUE\n", &LodrenLauncherCSettings::ignore_aspect_ratio, 1},
        {"[Graphics]\nIgnoreAspectRatio = 2\n", &LodrenLauncherCSettings::ignore_aspect_ratio, 0},
        {"[Graphics]\nOutputMethod = sdl-software\n", &LodrenLauncherCSettings::output_method, 1},
        {"[Graphics]\nOutputMethod = 2\n", &LodrenLauncherCSettings::output_method, 0},
        {"[Graphics]\nVSync = adaptive\n", &LodrenLauncherCSettings::vsync, 3},
        {"[Graphics]\nVSync = false\n", &LodrenLauncherCSettings::vsync, 2},
        {"[Graphics]\nVSync = 4\n", &LodrenLauncherCSettings::vsync, 1},
        {"[Graphics]\nDisplayAspect = SquarePixels\n", &LodrenLauncherCSettings::display_aspect, 1},
        {"[Graphics]\nDisplayAspect = 1:1 ; square\n", &LodrenLauncherCSettings::display_aspect, 2},
        {"[Graphics]\nDisplayAspect = 16:9\n", &LodrenLauncherCSettings::display_aspect, 0},
        {"[Sound]\nAudioFreq = 7999\n", &LodrenLauncherCSettings::audio_rate, 44100},
        {"[Sound]\nAudioFreq = 96000\n", &LodrenLauncherCSettings::audio_rate, 96000},
        {"[Sound]\nVolume = -1\n", &LodrenLauncherCSettings::volume, 70},
        {"[General]\nRunAhead = 2\n", &LodrenLauncherCSettings::run_ahead, 0},
        {"[Graphics]\nWindowScale = 6\n" "[Graphics]\nWindowScale = 7\n", &LodrenLauncherCSettings::window_scale, 7},
    };
    for (const auto &c : cases) {
        const LodrenLauncherCSettings s = loaded(c.lines);
        EXPECT_EQ(s.*c.field, c.value) << c.lines;
    }

    const LodrenLauncherCSettings s = loaded(
        "[Controller]\nSourceP2 = 2\nGuidP1 = 03000000de280000ff11000001000000\n[GamepadMap]\nDeadzoneP2 = 25\n"
        "[Graphics]\nRenderer = gl # not a comment in a text\n[Sound]\nMsu1Dir = /msu\n");
    // Player numbers in keys start at 1 and array indexes at 0, so SourceP2 lands in element 1.
    EXPECT_EQ(s.input_source[1], 2);
    EXPECT_EQ(s.deadzone_pct[1], 25);
    EXPECT_STREQ(s.pad_device[0], "03000000de280000ff11000001000000");
    // Free text keeps everything after the equals sign, unlike the number row above where "8 #
    // biggest" reads as 8.
    EXPECT_STREQ(s.renderer_id, "gl # not a comment in a text");
    EXPECT_STREQ(s.msu1_dir, "") << "MSU-1 is not offered";
    // The baseline needs a text here, or an empty result would not show that the load cleared it.
    std::strcpy(settings.renderer_id, "gl");
    EXPECT_STREQ(loaded("[Graphics]\nRenderer =\n").renderer_id, "") << "an empty text clears the field";
    EXPECT_STREQ(loaded("[Controller]\nGuidP1 = " + std::string(40, 'g') + "\n").pad_device[0], "")
        << "a text that does not fit is ignored";
    // The longest text that fits: 39 characters are stored whole, while 40 are dropped rather than
    // cut.
    EXPECT_STREQ(loaded("[Controller]\nGuidP1 = " + std::string(39, 'g') + "\n").pad_device[0],
                 std::string(39, 'g').c_str());
    // An overlong comment must be skipped up to its line feed, so that the key after it is still
    // read.
    EXPECT_EQ(loaded("[Graphics]\n; " + std::string(3000, 'x') + "\nWindowScale = 2\n").window_scale, 2);
    // The key and value take 15 characters, and 2100 spaces make 2115. The value alone would be
    // valid, so only the length rejects it.
    EXPECT_EQ(loaded("[Graphics]\nWindowScale = 2" + std::string(2100, ' ') + "\n").window_scale, 3)
        << "a line over 2047 characters is skipped";
}

TEST_F(LauncherConfigIni, SavesOnlyWhatChanged) {
    write(path, "; mine\n[Graphics]\nWindowScale = 3\n\n[Sound]\nVolume = 70\n");
    LodrenLauncherCSettings current = settings;
    current.window_scale = 6;
    current.volume = 101;              // out of range: not written
    current.vsync = 3;
    current.display_aspect = 1;
    current.output_method = 1;
    // One field drives two keys: source 2 writes SourceP1 = 2 and also EnableGamepad1 = true.
    current.input_source[0] = 2;
    std::strcpy(current.renderer_id, "vulkan");
    // A line feed inside a value would start a new line in the file.
    std::strcpy(current.pad_device[1], "two\nlines");  // never written
    current.run_ahead = 3;  // not offered
    launcher_settings_save(&current, &settings, &info);
    // The comment and the untouched Volume survive, WindowScale is replaced in place, new keys go
    // before the blank line that ends their section, and missing sections are appended after a
    // blank line.
    EXPECT_EQ(read(path),
              "; mine\n[Graphics]\nWindowScale = 6\nOutputMethod = SDL-Software\nDisplayAspect = 8:7\n"
              "VSync = adaptive\nRenderer = vulkan\n\n[Sound]\nVolume = 70\n\n[Controller]\nSourceP1 = 2\n\n"
              "[GamepadMap]\nEnableGamepad1 = true\n");

    const std::string saved = read(path);
    // With the same state on both sides nothing differs, not even the values refused above.
    launcher_settings_save(&current, &current, &info);
    EXPECT_EQ(read(path), saved) << "nothing changed, nothing written";

    LodrenLauncherCSettings back = current;
    back.input_source[0] = 1;
    back.vsync = 2;
    launcher_settings_save(&back, &current, &info);
    // Stored 2 goes out as 0, the reverse of the load table, where false comes in as 2.
    EXPECT_NE(read(path).find("VSync = 0\n"), std::string::npos);
    EXPECT_NE(read(path).find("SourceP1 = 1\n"), std::string::npos);
    EXPECT_NE(read(path).find("EnableGamepad1 = false\n"), std::string::npos);
}

TEST_F(LauncherConfigIni, OtherConsolesReadAndWriteNothing) {
    write(path, "[Graphics]\nWindowScale = 5\n");
    // The second name begins with a supported one, so a prefix match would fail here.
    const char *const names[] = {"PLAYSTATION", "SUPER NINTENDO 2", "", nullptr};
    for (const char *name : names) {
        info.system_name = name;
        // Streaming a null `const char *` is undefined, hence the substitute text.
        EXPECT_EQ(launcher_settings_supported(&info), 0) << (name ? name : "(null)");
        LodrenLauncherCSettings s = settings;
        launcher_settings_load(&s, &info);
        EXPECT_EQ(s.window_scale, 3);
        // Real differences from the baseline, so a save that ignored the console name would alter
        // the file.
        s.window_scale = 7;
        s.input_source[0] = 2;
        launcher_settings_save(&s, &settings, &info);
        EXPECT_EQ(read(path), "[Graphics]\nWindowScale = 5\n");
    }
    EXPECT_EQ(launcher_settings_supported(nullptr), 0);
    // The same `info` is accepted once the name fits, in any case, so the zeros above came from
    // the name alone.
    info.system_name = "super nintendo";
    EXPECT_EQ(launcher_settings_supported(&info), 1);
}

TEST(LauncherIniWrite, SetsOneKeyAndKeepsTheRest) {
    const fs::path dir = launcher_test::scratch("ini");
    const std::string path = (dir / "config.ini").string();
    // A replaced line is rewritten in the caller's spelling: "  PAUSE\t= O" becomes "Pause = P".
    // Carriage returns vanish from the whole file, also on lines that are otherwise kept. A
    // commented-out key gives up its place only if the section has no active one.
    const struct {
        const char *what;
        const char *before;  // null: no file
        const char *section, *key, *value;
        const char *after;
    } cases[] = {
        {"missing file", nullptr, "KeyMap", "Pause", "P", "[KeyMap]\nPause = P\n"},
        {"empty file", "", "KeyMap", "Pause", "P", "[KeyMap]\nPause = P\n"},
        {"replaces the key, any case", "[keymap]\r\n  PAUSE\t= O\r\nQuit = Q\r\n", "KeyMap", "Pause", "P",
         "[keymap]\nPause = P\nQuit = Q\n"},
        {"commented-out key", "[KeyMap]\n# Pause = O\nQuit = Q\n", "KeyMap", "Pause", "P",
         "[KeyMap]\nPause = P\nQuit = Q\n"},
        {"active key wins over a comment", "[KeyMap]\n#Pause=O\nPause = Q\n", "KeyMap", "Pause", "P",
         "[KeyMap]\n#Pause=O\nPause = P\n"},
        {"new key before the blank line", "[KeyMap]\nQuit = Q\n\n[Other]\nA = 1\n", "KeyMap", "Pause", "P",
         "[KeyMap]\nQuit = Q\nPause = P\n\n[Other]\nA = 1\n"},
        {"empty section", "[KeyMap]\n\n[Other]\n", "KeyMap", "Pause", "P", "[KeyMap]\nPause = P\n\n[Other]\n"},
        {"a longer key is another key", "[KeyMap]\nPauseMenu = M\n", "KeyMap", "Pause", "P",
         "[KeyMap]\nPauseMenu = M\nPause = P\n"},
        {"only in its section", "[Other]\nPause = O\n", "KeyMap", "Pause", "P",
         "[Other]\nPause = O\n\n[KeyMap]\nPause = P\n"},
        {"no blank after an empty last line", "[Other]\nA = 1\n\n", "KeyMap", "Pause", "P",
         "[Other]\nA = 1\n\n[KeyMap]\nPause = P\n"},
        {"first header wins", "[KeyMap]\nA = 1\n[KeyMap]\nPause = O\n", "KeyMap", "Pause", "P",
         "[KeyMap]\nA = 1\nPause = P\n[KeyMap]\nPause = O\n"},
        {"no final line feed", "[KeyMap]\nPause = O", "KeyMap", "Quit", "Q", "[KeyMap]\nPause = O\nQuit = Q\n"},
        {"header without a bracket", "  [KeyMap\nPause = O\n", "keymap", "Pause", "P", "  [KeyMap\nPause = P\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous row's result, so a row with a null `before` really starts without a
        // file.
        fs::remove(path);
        if (c.before) write(path, c.before);
        EXPECT_EQ(launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value), 1);
        EXPECT_EQ(read(path), c.after);
    }

    fs::remove(path);
    // "K = " takes 4 bytes, which leaves 763 of the 900 for the value; the call still reports
    // success.
    ASSERT_EQ(launcher_ini_kv_write(path.c_str(), "S", "K", std::string(900, 'v').c_str()), 1);
    EXPECT_EQ(read(path), "[S]\nK = " + std::string(763, 'v') + "\n") << "the line is cut at 767 bytes";
}

TEST(LauncherIniWrite, NeverReplacesAFileItCannotRead) {
    const fs::path dir = launcher_test::scratch("unreadable");
    const fs::path folder = dir / "config.ini";
    fs::create_directory(folder);
    // Content inside the directory shows that it was not removed and made anew.
    write(folder / "inside", "kept");
    EXPECT_EQ(launcher_ini_kv_write(folder.c_str(), "KeyMap", "Pause", "P"), 0);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(read(folder / "inside"), "kept");
    // Missing parent directories make the write fail with 0.
    EXPECT_EQ(launcher_ini_kv_write((dir / "no" / "such" / "config.ini").c_str(), "S", "K", "V"), 0);
    EXPECT_EQ(launcher_ini_kv_write(nullptr, "S", "K", "V"), 0);
}

// A writer killed in the middle (the file-size limit kills it, as nothing
// catches SIGXFSZ) leaves the old file whole. The old file is within what
// the writer reads, and its new text far past the limit.
TEST(LauncherIniWrite, WriterKilledPartWayLeavesTheOldFile) {
    const fs::path dir = launcher_test::scratch("killed");
    const fs::path path = dir / "config.ini";
    std::string old = "[KeyMap]\nPause = O\n";
    // Each line has at least 37 bytes, so the text passes 740000 bytes, over eleven times the
    // 65536 limit set below.
    for (int i = 0; i < 20000; ++i) old += "; a comment the writer keeps, line " + std::to_string(i) + "\n";
    write(path, old);
    // The limits and the signal setting apply to a whole process, so they are confined to a child.
    ChildProcess child = ChildProcess::fork_run([&] {
        const rlimit no_core{0, 0}, limit{65536, 65536};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal is inherited across fork, and the write would then return an error
        // instead of killing the child.
        std::signal(SIGXFSZ, SIG_DFL);
        launcher_ini_kv_write(path.c_str(), "KeyMap", "Pause", "P");
    });
    ASSERT_TRUE(child.started());
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status));
    // Without this check, a child that ended before writing would also leave the old text and pass
    // the comparison below.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not stopped mid-write";
    // Equality after a death mid-write means the new text was not being written over the old file
    // in place.
    EXPECT_EQ(read(path), old);
}

}  // namespace
