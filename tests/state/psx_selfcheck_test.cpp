// The self-check's options, its window schedule without a machine, the
// refusal without the HLE scheduler, and the masher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fntrace.h"
#include "psx_selfcheck.h"

namespace {

// Checks the self-check's options, its timing and its random pad input without running a game.
// Options come from environment variables that the init call reads, and the line it prints to
// stderr shows the values in force. Timing is driven by finishing frames one at a time and asking
// whether presentation is deferred, which marks an open window. Environment and module state last
// for the whole process, so this list is cleared around each test.
const char *const OPTION_VARS[] = {"PSX_RB_SELFCHECK",      "PSX_RB_SELFCHECK_INTERVAL",  "PSX_RB_SELFCHECK_SPAN",
                                   "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                                   "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

// Clearing on both sides keeps a test independent of the shell's variables and of the tests before
// it, including the helper that sets variables and leaves them for TearDown.
class SelfCheck : public testing::Test {
protected:
    void SetUp() override {
        for (const char *v : OPTION_VARS) unsetenv(v);
        psx_selfcheck_reset();
        fntrace_restore_game_started(1);
    }
    void TearDown() override {
        psx_selfcheck_reset();
        fntrace_restore_game_started(0);
        for (const char *v : OPTION_VARS) unsetenv(v);
    }
    // Returns what init wrote to stderr, which is empty when the self-check is not asked for.
    static std::string init_line() {
        testing::internal::CaptureStderr();
        psx_selfcheck_init(&cpu, 1, 0x80010000u);
        return testing::internal::GetCapturedStderr();
    }
    static CPUState cpu;
};
CPUState SelfCheck::cpu;

TEST_F(SelfCheck, OptionsAreClampedAsTheTableSays) {
    // Rows show both limits where there are two: span is held to 4 to 120, interval to 120 to
    // 1000000 and rate to 1 to 100. An empty value gives the default, and a switch such as fault
    // turns 3 into 1.
    struct Case {
        const char *var, *value, *shown;
    } cases[] = {
        {"PSX_RB_SELFCHECK_SPAN", "200", "span=120"},         {"PSX_RB_SELFCHECK_SPAN", "1", "span=4"},
        {"PSX_RB_SELFCHECK_SPAN", "", "span=32"},             {"PSX_RB_SELFCHECK_INTERVAL", "10", "interval=120"},
        {"PSX_RB_SELFCHECK_INTERVAL", "5000000", "interval=1000000"},
        {"PSX_RB_SELFCHECK_PRIME", "9", "prime=4"},           {"PSX_RB_SELFCHECK_PRIME", "0", "prime=0"},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", "rate=1"},        {"PSX_RB_SELFCHECK_MASH_RATE", "250", "rate=100"},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", "seed=1"},        {"PSX_RB_SELFCHECK_FAULT", "3", "fault=1"},
        {"PSX_RB_SELFCHECK_MASH", "7", "mash=1"},
    };
    setenv("PSX_RB_SELFCHECK", "1", 1);
    EXPECT_NE(init_line().find("vexilcast: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=0 rate=75 "
                               "seed=12648430\n"),
              std::string::npos);
    for (const Case &c : cases) {
        setenv(c.var, c.value, 1);
        const std::string line = init_line();
        // The leading space makes the match begin at an option's name.
        EXPECT_NE(line.find(std::string(" ") + c.shown), std::string::npos) << c.var << "=" << c.value << ": " << line;
        // Without this the next row would run with two options changed.
        unsetenv(c.var);
    }
}

TEST_F(SelfCheck, SwitchFollowsTheCommonRule) {
    // The first character decides: "0yes" is off because it starts with 0, "yes" is on, and an
    // empty value is off.
    struct Case {
        const char *value;
        bool on;
    } cases[] = {{"0", false}, {"0yes", false}, {"", false}, {"yes", true}, {"1", true}};
    for (const Case &c : cases) {
        psx_selfcheck_reset();
        setenv("PSX_RB_SELFCHECK", c.value, 1);
        init_line();
        EXPECT_EQ(psx_selfcheck_enabled() != 0, c.on) << '"' << c.value << '"';
    }
    psx_selfcheck_reset();
    unsetenv("PSX_RB_SELFCHECK");
    EXPECT_EQ(init_line(), "");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
}

TEST_F(SelfCheck, FirstWindowAtFrame900AndTheNextOneIntervalLater) {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    init_line();
    int frame = 0;
    // Finishes frames until a window opens and returns the running count, which carries over
    // between calls. The limit of 5000 ends the loop if no window comes.
    const auto run_to_window = [&frame] {
        while (!psx_selfcheck_defer_present() && frame < 5000) {
            ++frame;
            psx_selfcheck_finish_frame(0);
        }
        return frame;
    };
    EXPECT_EQ(run_to_window(), 900);
    // Without a safe point the snapshot never comes: the window gives up
    // after 10 frames and the next one waits a whole interval.
    testing::internal::CaptureStderr();
    while (psx_selfcheck_defer_present()) {
        ++frame;
        psx_selfcheck_finish_frame(0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: selfcheck win#1 aborted (no BB-edge save opportunity)\n");
    EXPECT_EQ(frame, 911);
    // The interval counts from the frame where the window gave up and not from where it opened:
    // 911 + 600 = 1511.
    EXPECT_EQ(run_to_window(), 911 + 600);
    // A frame held by the host starts no window.
    psx_selfcheck_reset();
    init_line();
    // Held frames still count. After 1000 of them the first window is overdue, so the single free
    // frame that follows opens it.
    for (int f = 0; f < 1000; ++f) psx_selfcheck_finish_frame(1);
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 1);
}

TEST_F(SelfCheck, RefusedWithoutTheHleScheduler) {
    // The scheduler switch is read once per process: the child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 when the self-check stayed off. The message is matched as a regular
    // expression, hence the escaped brackets.
    EXPECT_EXIT(
        {
            setenv("PSX_HLE_SCHEDULER", "0", 1);
            setenv("PSX_RB_SELFCHECK", "1", 1);
            psx_selfcheck_init(&cpu, 1, 2);
            std::exit(psx_selfcheck_enabled() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "vexilcast: selfcheck disabled — requires the HLE scheduler \\(rewind longjmp\\)");
}

// Collects one pad word for each frame from a fresh masher, so equal seeds and rates can be
// compared word by word.
std::vector<u32> mash_words(const char *seed, const char *rate, int frames) {
    psx_selfcheck_reset();
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH_SEED", seed, 1);
    setenv("PSX_RB_SELFCHECK_MASH_RATE", rate, 1);
    testing::internal::CaptureStderr();
    psx_selfcheck_init(nullptr, 1, 2);
    testing::internal::GetCapturedStderr();
    std::vector<u32> words;
    for (int f = 0; f < frames; ++f) {
        // Different starting values, so the two can agree only if the override writes them.
        u32 w = 0, again = 1;
        EXPECT_EQ(psx_selfcheck_mash_override(&w), 1);
        psx_selfcheck_mash_override(&again);
        EXPECT_EQ(again, w) << "one word per frame";
        words.push_back(w);
        // Moves on to the next word. Passing 1 marks the frame as held, so no window opens.
        psx_selfcheck_finish_frame(1);
    }
    return words;
}

TEST_F(SelfCheck, MasherAtFullRatePressesTableButtonsOnly) {
    // The buttons the masher picks from, as bits of the pad word; 0x0008 is Start and is checked
    // separately.
    const u32 table = 0x0010 | 0x0040 | 0x0080 | 0x0020 | 0xF000 | 0x0F00;
    const std::vector<u32> words = mash_words("12345", "100", 400);
    int with_start = 0, changes = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        // Pad words are active low: a 0 bit is a pressed button and 0xFFFF means nothing is
        // pressed.
        const u32 pressed = ~words[i] & 0xFFFFu;
        ASSERT_NE(words[i], 0xFFFFu) << "frame " << i;
        EXPECT_NE(pressed & table, 0u);
        EXPECT_EQ(pressed & ~(table | 0x0008u), 0u);
        // At most three buttons from the table at once; Start may come on top.
        EXPECT_LE(__builtin_popcount(pressed & table), 3);
        with_start += (pressed & 0x0008u) != 0;
        // The first word has no predecessor, so the index is tested before looking back.
        changes += i && words[i] != words[i - 1];
    }
    EXPECT_GT(with_start, 0);
    EXPECT_GT(changes, 50);
    // Seed 0 is seed 1; at the default rate some words release everything.
    EXPECT_EQ(mash_words("0", "75", 200), mash_words("1", "75", 200));
    const std::vector<u32> mixed = mash_words("1", "75", 200);
    EXPECT_NE(std::count(mixed.begin(), mixed.end(), 0xFFFFu), 0);
    // Off: no override.
    psx_selfcheck_reset();
    u32 w = 0;
    // The variables are still set here, yet after a reset the masher stays off until init runs
    // again.
    EXPECT_EQ(psx_selfcheck_mash_override(&w), 0);
}

}  // namespace
