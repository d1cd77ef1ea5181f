// The debug script: splitting, the commands that change the model, the
// events it queues, and which names a capture may be written to.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "launcher_debug.h"
#include "launcher_env.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"

namespace {

// Runs debug scripts without a window or a frame loop. start() hands over a script through the
// environment, each step() call stands for one frame, and the tests then look at the model, at
// what was printed and at SDL's event queue.
class Script : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
        // Drops what SDL queued while starting, so the counts below see only the script's events.
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
        model = std::make_unique<LauncherModel>();
    }
    void TearDown() override {
        launcher_setenv("LNG_SCRIPT", nullptr);
        SDL_Quit();
    }
    // Starts a script and returns what it announced on standard error.
    std::string start(const std::string &script) {
        // Must be set before launcher_debug_init, which takes the script from it. Starting again
        // replaces the script before it.
        launcher_setenv("LNG_SCRIPT", script.c_str());
        testing::internal::CaptureStderr();
        launcher_debug_init();
        return testing::internal::GetCapturedStderr();
    }
    std::string step(int times = 1) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < times; ++i) launcher_debug_step(&platform, model.get());
        return testing::internal::GetCapturedStderr();
    }
    int queued(SDL_EventType type) {
        // Peeking with no buffer counts the matching events and leaves them in the queue.
        return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type);
    }
    LauncherPlatform platform{};
    std::unique_ptr<LauncherModel> model;
};

TEST_F(Script, SplitsAtSeparatorsAndKeepsSixtyFour) {
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += "wait:0;";
    // 70 commands less the 64 kept leaves 6 to report as ignored.
    EXPECT_EQ(start(seventy), "[dbg] script: 6 commands past the first 64 ignored\n[dbg] script: 64 commands\n");
    // Empty and blank pieces are dropped and do not count, which leaves two commands. A script of
    // nothing else announces nothing and is not active.
    EXPECT_EQ(start("view:settings;;  ;  shot:a.png"), "[dbg] script: 2 commands\n");
    EXPECT_EQ(start(" ; ;"), "");
    EXPECT_FALSE(launcher_debug_active());
    EXPECT_EQ(start(""), "");
}

TEST_F(Script, ModelCommandsAndTheEnd) {
    // One command runs per step. Player 12 is clamped to 7 and -3 to 0, and an unknown view leaves
    // the current one in place.
    start("player:12;view:settings;player:-3;view:nowhere;bogus;key:nosuchkey;quit;view:mods");
    step();
    EXPECT_EQ(model->config_player, 7);
    step();
    EXPECT_EQ(model->view, 1);
    step();
    EXPECT_EQ(model->config_player, 0);
    step();
    EXPECT_EQ(model->view, 1);
    EXPECT_EQ(step(), "[dbg] unknown command: bogus\n");
    EXPECT_EQ(step(), "[dbg] unknown key: nosuchkey\n");
    EXPECT_EQ(model->exit_request, 0);
    step();
    EXPECT_EQ(model->exit_request, 2);  // "quit" closes the launcher
    step();
    EXPECT_EQ(model->view, 1);  // nothing runs once the launcher is closing
}

TEST_F(Script, PadCommandsQueueOnlyValidEvents) {
    // The first four are refused: axis 6 is past the last axis, 5; 40000 does not fit a signed
    // 16-bit value; "bad" is no number; button 32 is out of range. Each still uses up its step.
    // The fifth shows that the lowest value, -32768, is accepted.
    start("padaxis:6,100;padaxis:0,40000;padaxis:0,bad;padbutton:32;padaxis:5,-32768;padbutton:3");
    step(4);
    EXPECT_EQ(queued(SDL_EVENT_GAMEPAD_AXIS_MOTION), 0);
    EXPECT_EQ(queued(SDL_EVENT_GAMEPAD_BUTTON_DOWN), 0);
    step(2);
    SDL_Event events[4];
    // The type range also covers button-down, so this takes one axis event and the press and
    // release that a single padbutton queues.
    ASSERT_EQ(SDL_PeepEvents(events, 4, SDL_GETEVENT, SDL_EVENT_GAMEPAD_AXIS_MOTION, SDL_EVENT_GAMEPAD_BUTTON_UP), 3);
    EXPECT_EQ(events[0].type, SDL_EVENT_GAMEPAD_AXIS_MOTION);
    EXPECT_EQ(events[0].gaxis.axis, 5);
    EXPECT_EQ(events[0].gaxis.value, -32768);
    EXPECT_EQ(events[0].gaxis.which, 42u);
    EXPECT_EQ(events[1].type, SDL_EVENT_GAMEPAD_BUTTON_DOWN);
    EXPECT_EQ(events[2].type, SDL_EVENT_GAMEPAD_BUTTON_UP);
    EXPECT_EQ(events[2].gbutton.button, 3);
}

TEST_F(Script, KeysTextAndWaits) {
    // Key names match in any letter case. The text holds a two-byte UTF-8 letter, which must
    // arrive unbroken.
    start("wait:2;key:escape;key:Return;text:h\xC3\xA9llo");
    step();
    // wait:2 takes three steps in all: one to read the command and two to sit out. The keys follow
    // in steps four and five, each queuing a press and a release.
    step(2);  // the two frames the wait holds back
    EXPECT_EQ(queued(SDL_EVENT_KEY_DOWN), 0);
    step(2);
    SDL_Event keys[4];
    ASSERT_EQ(SDL_PeepEvents(keys, 4, SDL_GETEVENT, SDL_EVENT_KEY_DOWN, SDL_EVENT_KEY_UP), 4);
    EXPECT_EQ(keys[0].key.scancode, SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(keys[0].key.down);
    EXPECT_FALSE(keys[1].key.down);
    EXPECT_EQ(keys[2].key.key, SDLK_RETURN);
    step();
    SDL_Event text;
    ASSERT_EQ(SDL_PeepEvents(&text, 1, SDL_GETEVENT, SDL_EVENT_TEXT_INPUT, SDL_EVENT_TEXT_INPUT), 1);
    EXPECT_STREQ(text.text.text, "h\xC3\xA9llo");
    EXPECT_EQ(model->exit_request, 0);
    // The end is noticed one step after the last command, not together with it.
    step();
    EXPECT_EQ(model->exit_request, 2);  // the script is over
}

TEST_F(Script, WhileAJobRunsOnlyModelFreeCommandsProceed) {
    start("wait:1;view:settings;key:a;wait-ready;view:mods");
    // This variant gets no model, so it stops at the first command that needs one and keeps the
    // order of those behind it. It returns 0 while commands are left and 1 once the script is used
    // up.
    EXPECT_EQ(launcher_debug_step_pending(&platform), 0);  // wait
    EXPECT_EQ(launcher_debug_step_pending(&platform), 0);  // its frame
    for (int i = 0; i < 3; ++i) EXPECT_EQ(launcher_debug_step_pending(&platform), 0);
    EXPECT_EQ(model->view, 0);
    EXPECT_EQ(queued(SDL_EVENT_KEY_DOWN), 0);  // the view command holds the key back
    model->job_running = 1;
    step();  // view:settings
    step();  // key:a
    EXPECT_EQ(model->view, 1);
    EXPECT_EQ(queued(SDL_EVENT_KEY_DOWN), 1);
    // With the wait still in place, view:mods behind it must not run, so the view stays at 1.
    step(3);  // wait-ready stays while the job runs
    EXPECT_EQ(model->view, 1);
    model->job_running = 0;
    // One step gets past wait-ready now that the job has ended, and the next runs view:mods.
    step(2);
    EXPECT_EQ(model->view, 4);
    EXPECT_EQ(launcher_debug_step_pending(&platform), 1);
}

TEST(ShotPath, OnlyPlainNamesBelowTheWorkingFolder) {
    const auto dir = launcher_test::scratch("shot_path");
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    std::filesystem::create_directories("sub");
    // Links that lead out of the folder, one as a directory and one as the file itself. Their
    // names look plain, so the check has to notice the link and not just read the text.
    std::filesystem::create_symlink("/tmp", "out");
    std::filesystem::create_symlink("/tmp/x.png", "link.png");
    // "new" does not exist yet and is still allowed. The refused paths climb out with "..", are
    // absolute, pass through a link, are empty or start with a backslash.
    const struct {
        const char *path;
        bool allowed;
    } cases[] = {
        {"shot.png", true},      {"sub/shot.png", true}, {"./sub/shot.png", true}, {"new/shot.png", true},
        {"../shot.png", false},  {"sub/../../x.png", false}, {"/tmp/shot.png", false}, {"out/shot.png", false},
        {"link.png", false},     {"", false},            {"\\x.png", false},
    };
    for (const auto &c : cases) EXPECT_EQ(launcher_debug_shot_path_allowed(c.path), c.allowed) << c.path;
    EXPECT_FALSE(launcher_debug_shot_path_allowed(nullptr));
}

}  // namespace
