// A netplay match handed over by another process: the launch record read,
// the game's callbacks asked, and the status file the other process reads.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "launcher_fakes.h"
#include "launcher_test_util.h"
#include "lodren_launcher.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// The script and the log of the fake game. The results and error texts are what the callbacks
// answer; the two sizes and the counter are what they saw. The defaults describe a match that
// succeeds, and the two results read opposite ways: 0 is success for parse_result but failure for
// take_result.
struct FakeNetplay {
    int parse_result = 0;
    const char *parse_error = "";
    int take_result = 1;
    int active = 1;
    const char *last_error = nullptr;
    std::size_t record_length = 0;
    std::size_t error_size = 0;
    int consumed = 0;
};
// Global because the callbacks ignore their user pointer; SetUp resets it.
FakeNetplay g_netplay;

int32_t parse(void *, const char *record, char *error, std::size_t error_size) {
    // Counts up to the terminating zero, so the record has to arrive as a terminated string.
    g_netplay.record_length = std::strlen(record);
    g_netplay.error_size = error_size;
    std::snprintf(error, error_size, "%s", g_netplay.parse_error);
    return g_netplay.parse_result;
}
// Fills the launch even when it is about to report failure. That lets the refusal cases prove that
// a failed take does not reach the caller's settings.
int32_t take(void *, LodrenLauncherCNetplayLaunch *launch) {
    launch->active = g_netplay.active;
    launch->slot = 2;
    launch->session_id = 4242;
    std::strcpy(launch->peer_address, "10.0.0.2:7777");
    return g_netplay.take_result;
}
// May return null or an empty text; with an empty one the message ends without a colon and reason.
const char *last_error(void *) { return g_netplay.last_error; }
void consumed(void *) { ++g_netplay.consumed; }

class NetplayHandoff : public testing::Test {
protected:
    // The refusal test also calls this by hand between cases, so it must restore everything a case
    // can change: the record, the callbacks and the pointer to them.
    void SetUp() override {
        fakes() = LauncherFakes{};
        g_netplay = FakeNetplay{};
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        record = (dir / "launch.json").string();
        write(record, "{\"session\":4242}");
        callbacks.parse_launch_record = parse;
        callbacks.take_launch = take;
        callbacks.last_error = last_error;
        callbacks.launch_taken = consumed;
        info.netplay_callbacks = &callbacks;
        settings.volume = 33;
    }
    // Sets the variable on each call, because a successful run removes it. Returns 0 for a settled
    // match and 1 for a refusal, with stderr kept in err.
    int run(const char *disc = "/d/game.cue") {
        ::setenv("LODREN_NETPLAY_LAUNCH", record.c_str(), 1);
        // A known filler, so a run that leaves the buffer alone can be told from one that writes
        // an empty path.
        std::memset(out, '#', sizeof out);
        testing::internal::CaptureStderr();
        const int result = lodren_launcher_run_window("t", &settings, &info, nullptr, disc, out, sizeof out);
        err = testing::internal::GetCapturedStderr();
        return result;
    }
    std::string status() { return read(record + ".status"); }

    fs::path dir;
    std::string record, err;
    LodrenLauncherCNetplayCallbacks callbacks{};
    LodrenLauncherCGameInfo info{};
    LodrenLauncherCSettings settings{};
    char out[64];
};

TEST_F(NetplayHandoff, SettlesTheMatchWithoutAWindow) {
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(fakes().open_calls, 0);
    EXPECT_EQ(err, "netplay handoff: " + record + " -> session 4242, slot 2\n");
    EXPECT_EQ(status(), "{\"ok\":true}\n");
    // Eleven characters and the newline, so a stray terminating zero in the file would show.
    EXPECT_EQ(status().size(), 12u);
    EXPECT_EQ(settings.netplay_launch.session_id, 4242u);
    EXPECT_STREQ(settings.netplay_launch.peer_address, "10.0.0.2:7777");
    EXPECT_EQ(settings.volume, 33) << "only the launch record is written";
    EXPECT_STREQ(out, "/d/game.cue");
    EXPECT_EQ(g_netplay.consumed, 1);
    EXPECT_EQ(g_netplay.error_size, 512u);
    EXPECT_EQ(std::getenv("LODREN_NETPLAY_LAUNCH"), nullptr) << "a later process must not repeat it";
    // SDL keeps its own copy of the environment, so the variable has to be gone from both.
    EXPECT_EQ(SDL_getenv("LODREN_NETPLAY_LAUNCH"), nullptr);

    // The mod table's netplay commit is asked with the disc (or "").
    fakes().mods_netplay = 1;
    // run sets the variable again, which the first hand-off removed. With a null disc, both the
    // mod table and the output buffer must get an empty text.
    ASSERT_EQ(run(nullptr), 0);
    EXPECT_EQ(fakes().mods_disc, "");
    EXPECT_STREQ(out, "");
}

TEST_F(NetplayHandoff, RecordSizes) {
    // 4194304 bytes is 4 x 1024 x 1024, the largest size accepted; one byte more is refused below.
    write(record, std::string(4194304, 'r'));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(g_netplay.record_length, 4194304u);

    write(record, std::string(4194305, 'r'));
    // Clears the length left by the accepted run, so the 0 checked below proves that parse was not
    // called.
    g_netplay.record_length = 0;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(err, "netplay handoff: the launch record " + record + " is empty or too large\n");
    EXPECT_EQ(g_netplay.record_length, 0u) << "the game never sees it";
    write(record, "");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(err, "netplay handoff: the launch record " + record + " is empty or too large\n");
}

TEST_F(NetplayHandoff, EachRefusalEndsTheRunWithItsReason) {
    // Taken after the first SetUp, to compare byte for byte after each refusal.
    const LodrenLauncherCSettings before = settings;
    struct Case {
        const char *what;
        std::function<void()> arrange;
        // The exact reason, expected both on stderr after the prefix and in the status file.
        std::string why;
    };
    // The texts with a path take it when this table is built, so SetUp must arrive at the same
    // path for each case.
    const Case cases[] = {
        {"no callbacks", [&] { info.netplay_callbacks = nullptr; },
         "this build of the game cannot start a match it did not negotiate itself; update the game"},
        {"no take", [&] { callbacks.take_launch = nullptr; },
         "this build of the game cannot start a match it did not negotiate itself; update the game"},
        {"missing record", [&] { fs::remove(record); }, "cannot read the launch record " + record},
        {"record is a folder", [&] { fs::remove(record); fs::create_directory(record); },
         "cannot read the launch record " + record},
        {"parse refused", [] { g_netplay.parse_result = 5, g_netplay.parse_error = "bad version 9"; }, "bad version 9"},
        {"parse refused silently", [] { g_netplay.parse_result = -1; }, "the game refused the launch record"},
        {"take failed", [] { g_netplay.take_result = 0, g_netplay.last_error = "peer left"; },
         "the game could not settle the match: peer left"},
        {"take inactive", [] { g_netplay.active = 0, g_netplay.last_error = ""; }, "the game could not settle the match"},
        {"take without last_error", [&] { g_netplay.take_result = 0, callbacks.last_error = nullptr; },
         "the game could not settle the match"},
        {"mods refused", [] { fakes().mods_netplay = 0; }, "the game's mods could not be cleared for the match"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One case leaves a folder at the record's path, where SetUp could not write a file.
        fs::remove_all(record);
        SetUp();
        // Comes after SetUp, which would otherwise undo the case's change.
        c.arrange();
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(err, "netplay handoff: " + c.why + "\n");
        EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"" + c.why + "\"}\n");
        EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
        EXPECT_EQ(out[0], '#');
        EXPECT_EQ(g_netplay.consumed, 0);
        EXPECT_EQ(fakes().open_calls, 0);
    }
}

// Quotes and backslashes get a backslash, while the tab and the newline each become a space, so
// the status stays on one line of valid JSON.
TEST_F(NetplayHandoff, ReasonIsEscapedInTheStatusFile) {
    g_netplay.parse_result = 1;
    g_netplay.parse_error = "bad \"slot\"\tat C:\\net\n";
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"bad \\\"slot\\\" at C:\\\\net \"}\n");

    // An empty variable is no hand-off.
    ::setenv("LODREN_NETPLAY_LAUNCH", "", 1);
    fakes().loop_result = 1;
    // Called directly, since run would set the variable again. The one open call shows that the
    // ordinary window path was taken.
    EXPECT_EQ(lodren_launcher_run_window("t", &settings, &info, nullptr, "/d.cue", out, sizeof out), 0);
    EXPECT_EQ(fakes().open_calls, 1);
    ::unsetenv("LODREN_NETPLAY_LAUNCH");
}

}  // namespace
