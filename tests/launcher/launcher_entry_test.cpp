// A launcher run with stand-ins for the window and views: what each way the
// frame loop ends hands back to the host, and the window-size file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "launcher_fakes.h"
#include "launcher_ng_capi.h"
#include "launcher_test_util.h"
#include "lodren_launcher.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

class LauncherRun : public testing::Test {
protected:
    void SetUp() override {
        fakes() = LauncherFakes{};
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        config = (dir / "config.ini").string();
        info.system_name = "PLAYSTATION";
        info.system_key = "psx";
        // info keeps only a pointer into config, so config must stay unchanged while a run uses
        // it. The window-size file goes beside this path.
        info.config_path = config.c_str();
        info.keybinds_path = "/k/keybinds.ini";
        settings.volume = 40;
        // A pending netplay launch, there to show which results keep it and which clear it.
        settings.netplay_launch.active = 1;
        settings.netplay_launch.session_id = 77;
    }
    int run(const char *disc = "/d/game.cue") {
        // The fill tells an untouched buffer, which still begins with '#', from an empty path,
        // which begins with a terminator.
        std::memset(out, '#', sizeof out);
        return lodren_launcher_run_window("Demo - Launcher", &settings, &info, "/exe", disc, out, sizeof out);
    }

    fs::path dir;
    std::string config;
    LodrenLauncherCGameInfo info{};
    LodrenLauncherCSettings settings{};
    char out[256];
};

TEST_F(LauncherRun, FrameLoopResultsAsTheHostSeesThem) {
    struct Case {
        int loop;
        const char *media, *patched, *built, *disc;
        int result;
        const char *out, *relaunch;
        bool netplay_kept;
    };
    // Loop result 1 plays and returns 0, 3 relaunches and returns 3, and the other values tried
    // return 1 as a closed window. The path handed back is the patched file if there is one, then
    // the chosen media, then the disc the host passed in, then an empty string.
    const Case cases[] = {
        {1, "/m/chosen.cue", "", "", "/d/game.cue", 0, "/m/chosen.cue", nullptr, true},
        {1, "/m/chosen.cue", "/p/patched.bin", "", "/d/game.cue", 0, "/p/patched.bin", nullptr, true},
        {1, "", "", "", "/d/game.cue", 0, "/d/game.cue", nullptr, true},
        {1, "", "", "", nullptr, 0, "", nullptr, true},
        {3, "/m/chosen.cue", "", "/b/vexilcast", "/d/game.cue", 3, "/m/chosen.cue", "/b/vexilcast", true},
        {3, "", "", "", "/d/game.cue", 3, "/d/game.cue", nullptr, true},
        {0, "/m/chosen.cue", "", "", "/d/game.cue", 1, nullptr, nullptr, false},
        {2, "/m/chosen.cue", "", "", "/d/game.cue", 1, nullptr, nullptr, false},
        {7, "/m/chosen.cue", "", "/b/vexilcast", "/d/game.cue", 1, nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.loop << " media " << c.media << " disc " << (c.disc ? c.disc : "-"));
        // Run again for each row, because the row before changed the volume and may have cleared
        // the netplay block.
        SetUp();
        fakes().loop_result = c.loop;
        fakes().edit = [&](LauncherModel &model) {
            model.settings.volume = 90;
            // Model setup has already copied the disc argument here, so a row with empty media
            // erases it. The disc that comes back in such a row is therefore the entry's own
            // fallback, not the model's value.
            std::snprintf(model.media_path, sizeof model.media_path, "%s", c.media);
            std::snprintf(model.patched_rom_path, sizeof model.patched_rom_path, "%s", c.patched);
            std::snprintf(model.built_output_path, sizeof model.built_output_path, "%s", c.built);
        };
        EXPECT_EQ(run(c.disc), c.result);
        // Settings are committed for a closed window too; only the path and the netplay launch are
        // withheld.
        EXPECT_EQ(settings.volume, 90) << "the user's edits are committed";
        if (c.out) EXPECT_STREQ(out, c.out);
        else EXPECT_EQ(out[0], '#') << "no path for a closed window";
        if (c.netplay_kept) {
            EXPECT_EQ(settings.netplay_launch.session_id, 77u);
        } else {
            const LodrenLauncherCNetplayLaunch zero{};
            EXPECT_EQ(std::memcmp(&settings.netplay_launch, &zero, sizeof zero), 0);
        }
        char exe[64] = "untouched";
        // A rebuilt executable is offered only after loop result 3 with a built path. Result 7
        // with one set gives 0, and the caller's buffer is left as it was.
        EXPECT_EQ(lodren_launcher_relaunch_exe(exe, sizeof exe), c.relaunch ? 1 : 0);
        EXPECT_STREQ(exe, c.relaunch ? c.relaunch : "untouched");
    }

    // A run that plays after a relaunch forgets the rebuilt executable.
    char exe[8] = {};
    EXPECT_EQ(lodren_launcher_relaunch_exe(exe, sizeof exe), 0);
    SetUp();
    fakes().loop_result = 3;
    // The path has 22 characters and needs 23 bytes, so the 8-byte buffer is refused and the
    // 64-byte one is filled.
    fakes().edit = [](LauncherModel &model) { std::strcpy(model.built_output_path, "/b/long/name/vexilcast"); };
    ASSERT_EQ(run(), 3);
    EXPECT_EQ(lodren_launcher_relaunch_exe(exe, sizeof exe), 0) << "never cut to the buffer";
    EXPECT_STREQ(exe, "");
    char whole[64] = {};
    // The refused call did not use the path up; it can still be read with a larger buffer.
    EXPECT_EQ(lodren_launcher_relaunch_exe(whole, sizeof whole), 1);
    EXPECT_STREQ(whole, "/b/long/name/vexilcast");
    EXPECT_EQ(lodren_launcher_relaunch_exe(nullptr, 8), 0);
    EXPECT_EQ(lodren_launcher_relaunch_exe(exe, 0), 0);
    fakes().loop_result = 1;
    fakes().edit = nullptr;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(lodren_launcher_relaunch_exe(exe, sizeof exe), 0);
}

TEST_F(LauncherRun, RegionalDiscCommitsNothing) {
    const LodrenLauncherCSettings before = settings;
    fakes().loop_result = 1;
    fakes().logical_width = 1000;
    fakes().logical_height = 700;
    fakes().edit = [](LauncherModel &model) {
        model.settings.volume = 5;
        // Set from inside the frame loop, so the lock has to be looked at after the loop ends. It
        // overrides loop result 1, which would otherwise return 0.
        model.mods_locked = 1;
    };
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0) << "the block stays as the host filled it";
    EXPECT_EQ(out[0], '#');
    EXPECT_TRUE(fs::exists(dir / "launcher-window.ini")) << "the window size is still kept";
}

TEST_F(LauncherRun, WhatTheWindowIsOpenedWith) {
    info.icon_path = "/i/icon.png";
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(fakes().opened_title, "Demo - Launcher");
    EXPECT_EQ(fakes().icon, "/i/icon.png");
    EXPECT_EQ(fakes().theme_key, "psx");
    EXPECT_EQ(fakes().binds_config, config);
    EXPECT_EQ(fakes().binds_keys, "/k/keybinds.ini");

    fakes() = LauncherFakes{};
    EXPECT_EQ(lodren_launcher_run_window(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(fakes().opened_title, "Launcher");
    EXPECT_EQ(fakes().binds_config, "(null)");
    EXPECT_EQ(fakes().theme_key, "(null)");

    // A window that cannot open, or a picker self-test, ends the run before anything is read or written.
    for (const bool selftest : {false, true}) {
        // Opening is set to fail in both rounds. With the self-test on, the open count stays 0,
        // which shows that the self-test is asked before a window is tried.
        fakes() = LauncherFakes{};
        fakes().open_ok = false;
        fakes().selftest = selftest;
        const LodrenLauncherCSettings before = settings;
        EXPECT_EQ(run(), 2);
        EXPECT_EQ(fakes().open_calls, selftest ? 0 : 1);
        EXPECT_EQ(fakes().loop_calls, 0);
        EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
        EXPECT_EQ(out[0], '#');
    }
}

TEST_F(LauncherRun, WindowSizeFile) {
    const fs::path file = dir / "launcher-window.ini";
    // Both values must be good or the pair is dropped for 1100 x 880: a width of 150 also discards
    // the valid height of 900. Line order does not matter, trailing blanks and carriage returns
    // are accepted, and a key with a space before it is not recognised.
    const struct {
        const char *text;  // null: no file
        int width, height;
    } reads[] = {
        {nullptr, 1100, 880},
        {"logical_width=150\nlogical_height=900\n", 1100, 880},
        {"logical_width=1200 \r\nlogical_height=700\r\n", 1200, 700},
        {"logical_width=1200px\nlogical_height=700\n", 1100, 880},
        {"# Launcher dimensions in logical UI units.\nlogical_height=640\nlogical_width=960", 960, 640},
        {"logical_width=960\n", 1100, 880},
        {" logical_width=960\nlogical_height=640\n", 1100, 880},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.text ? r.text : "(missing)");
        fs::remove(file);
        if (r.text) write(file, r.text);
        // A width of 0 is not stored at close, so the run leaves the row's file as it was written.
        fakes().logical_width = 0;
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(fakes().opened_width, r.width);
        EXPECT_EQ(fakes().opened_height, r.height);
    }

    fakes().logical_width = 1024;
    fakes().logical_height = 768;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(read(file), "# Launcher dimensions in logical UI units.\nlogical_width=1024\nlogical_height=768\n");
    // Each pair has at least one side outside 200 to 16384, and one bad side is enough to keep the
    // stored size.
    const struct {
        int width, height;
    } unstored[] = {{199, 768}, {1024, 16385}, {0, 0}, {-5, 700}};
    for (const auto &u : unstored) {
        fakes().logical_width = u.width;
        fakes().logical_height = u.height;
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(read(file), "# Launcher dimensions in logical UI units.\nlogical_width=1024\nlogical_height=768\n")
            << u.width << "x" << u.height;
    }

    // A file the program may not write keeps the old size and is said as the window closes.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    fakes().logical_width = 1280;
    fakes().logical_height = 720;
    // The refusal is reported on stderr only; the run still returns 0.
    testing::internal::CaptureStderr();
    ASSERT_EQ(run(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    ::chmod(file.c_str(), 0644);
    EXPECT_NE(said.find("[launcher] Window Size Not Saved: " + file.string() + ": is read-only (mode 0444)\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(read(file), "# Launcher dimensions in logical UI units.\nlogical_width=1024\nlogical_height=768\n");

    // Beside a bare config name: the working folder; without a config path: no file.
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so the old one is saved above and put back
    // for the tests that follow.
    fs::current_path(dir);
    fs::remove(file);
    info.config_path = "config.ini";
    fakes().logical_width = 800;
    fakes().logical_height = 600;
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(fs::exists(file));
    fs::remove(file);
    info.config_path = nullptr;
    ASSERT_EQ(run(), 0);
    EXPECT_FALSE(fs::exists(file));
    fs::current_path(cwd);
    // The folder is 1011 characters long, and "/launcher-window.ini" adds 20, making 1031.
    const std::string deep = "/" + std::string(1010, 'd') + "/config.ini";
    info.config_path = deep.c_str();
    ASSERT_EQ(run(), 0) << "a folder too long for the file: no file, the run goes on";
}

TEST(LauncherWindowDimension, ReadsOneValue) {
    const struct {
        const char *text;
        int value;
    } cases[] = {{"1200", 1200}, {"1200 \r\n", 1200}, {"1200\t", 1200}, {"200", 200}, {"16384", 16384},
                 {"199", 0}, {"16385", 0}, {"1200px", 0}, {"", 0}, {"px", 0}, {"-300", 0},
                 {"99999999999999999999999", 0}, {"12 00", 0}};
    // Valid values run from 200 to 16384 with both ends included, and 0 stands for anything else.
    // Digits may be followed by blanks or line ends only, so "12 00" is refused, and a number too
    // large for an integer gives 0 instead of wrapping.
    for (const auto &c : cases) EXPECT_EQ(launcher_window_dimension(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(launcher_window_dimension(nullptr), 0);
}

}  // namespace
