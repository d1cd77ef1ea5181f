// The mouse policy's rules over fake host operations: when the pointer may be
// captured, which events reach the mod, and what resets or suspends the layer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "local_mouse.h"

using namespace psx;

namespace {

// Times given to the policy are in nanoseconds, so 16 * MS is a frame step of 16 ms.
constexpr u64 MS = 1'000'000;

// Stands in for both sides of the policy: the host operations and the mod's callbacks write their
// calls here, and capture_ok, allowed_answer and sample set what they answer.
struct Fake {
    bool capture_ok = true;
    std::vector<bool> captures;
    std::vector<MouseControl> suppressed;
    std::vector<std::string> notices;
    std::vector<LocalMouseEvent> events;
    int allowed_answer = 1;
    LocalMouseSample sample{16, 1, 0x10, 0xF0};
};
// The mod callbacks have no context argument, so they find their recorder through this pointer. It
// must point to a live Fake whenever a policy can call out; tests that build a Fake per case
// redirect it first.
Fake *g_fake = nullptr;

// The leading context pointer stays null because the lambdas go through g_fake. A capture attempt
// is recorded before its answer is chosen, so a refused one still leaves a true in captures.
// Turning capture off succeeds whatever capture_ok says.
LocalMouseHostOps fake_ops() {
    return {nullptr,
            [](void *, bool on) {
                g_fake->captures.push_back(on);
                return on ? g_fake->capture_ok : true;
            },
            [](void *, MouseControl control) { g_fake->suppressed.push_back(control); },
            [](void *, const char *text) { g_fake->notices.emplace_back(text); }};
}

// The hold kinds used here are 0 (the default), 1 for the right button and 2 for left Alt; 3 is
// refused. The lambdas read g_fake when called, so answers can be changed after installation.
VAVEreMousePolicy mod_policy(u32 hold = 0) {
    return {32, hold, [](u32) { return g_fake->allowed_answer; },
            [](const LocalMouseEvent *e) { g_fake->events.push_back(*e); },
            [](u64, LocalMouseSample *s) { *s = g_fake->sample; }};
}

// The baseline in which a click may capture. Tests change a single field of it, so a different
// outcome can be traced to that field.
LocalMouseHost playing() {
    LocalMouseHost host;
    host.live = host.focused = host.pad_valid = host.analog = true;
    return host;
}

std::vector<u32> kinds(const std::vector<LocalMouseEvent> &events) {
    std::vector<u32> out;
    for (const auto &e : events) out.push_back(e.kind);
    return out;
}

class LocalMousePolicyTest : public ::testing::Test {
protected:
    void SetUp() override { g_fake = &fake; }
    void TearDown() override { g_fake = nullptr; }

    // Installed, updated at `now` with the host playing, events cleared.
    void start(u32 hold = 0, LocalMouseHost host = playing()) {
        const VAVEreMousePolicy p = mod_policy(hold);
        ASSERT_TRUE(layer.install(&p));
        layer.update(now, host);
        // Installing sends a reset event of its own; clearing here leaves only what the test
        // itself causes.
        clear();
    }
    // Notices are kept on purpose, so that a test can count them over its whole run.
    void clear() {
        fake.events.clear();
        fake.captures.clear();
        fake.suppressed.clear();
    }
    // t is when the click happened and now is when it is handled. They are separate so that tests
    // can deliver late events.
    bool click(u64 t) { return layer.control(t, now, MOUSE_CONTROL_LEFT, true, false); }
    // Time moves before the update, so the policy sees a gap of exactly step since the last frame.
    void tick(u64 step = 16 * MS, LocalMouseHost host = playing()) {
        now += step;
        layer.update(now, host);
    }

    Fake fake;
    LocalMousePolicy layer{fake_ops()};
    // Starting at 10,000 ms leaves room to subtract: 251 ms before now is still a valid unsigned
    // time.
    u64 now = 10'000 * MS;
};

TEST_F(LocalMousePolicyTest, InstallRefusesBadRecordsAndKeepsTheFirst) {
    // Yields a record that is valid apart from one null callback, so each of the three is shown to
    // be required by itself.
    auto missing = [](int which) {
        VAVEreMousePolicy p = mod_policy();
        if (which == 0) p.allowed = nullptr;
        if (which == 1) p.event = nullptr;
        if (which == 2) p.sample = nullptr;
        return p;
    };
    VAVEreMousePolicy wrong_size = mod_policy();
    wrong_size.struct_size = 24;
    const VAVEreMousePolicy bad_hold = mod_policy(3);
    const VAVEreMousePolicy no_allowed = missing(0), no_event = missing(1), no_sample = missing(2);
    EXPECT_FALSE(layer.install(nullptr));
    for (const VAVEreMousePolicy *p : {static_cast<const VAVEreMousePolicy *>(&wrong_size), &bad_hold, &no_allowed, &no_event, &no_sample})
        EXPECT_FALSE(layer.install(p));
    EXPECT_FALSE(layer.installed());

    const VAVEreMousePolicy first = mod_policy(1);
    ASSERT_TRUE(layer.install(&first));
    EXPECT_EQ(kinds(fake.events), std::vector<u32>{LOCAL_MOUSE_RESET}) << "a new policy starts from a reset";
    // This record is valid on its own, so only the policy already installed can cause the refusal.
    // Had it replaced the first, hold_control() would report left Alt and not the right button.
    const VAVEreMousePolicy second = mod_policy(2);
    EXPECT_FALSE(layer.install(&second));
    EXPECT_EQ(layer.hold_control(), MOUSE_CONTROL_RIGHT) << "the first policy stays";
}

TEST_F(LocalMousePolicyTest, NoCaptureWhileThePlayerIsNotFreeToAim) {
    struct Case {
        const char *what;
        void (*change)(LocalMouseHost &);
        int allowed_answer;
    };
    const Case cases[] = {
        {"Start held", [](LocalMouseHost &h) { h.start_pressed = true; }, 1},
        {"right stick off centre", [](LocalMouseHost &h) { h.sticks_moved = true; }, 1},
        {"window without focus", [](LocalMouseHost &h) { h.focused = false; }, 1},
        {"digital pad", [](LocalMouseHost &h) { h.analog = false; }, 1},
        {"input not live", [](LocalMouseHost &h) { h.live = false; }, 1},
        {"the mod refuses", [](LocalMouseHost &) {}, 0},
    };
    for (const Case &c : cases) {
        // Each case gets its own recorder and policy, so nothing carries over from the case
        // before. fresh is declared ahead of policy and therefore outlives it, which keeps g_fake
        // valid for as long as the policy exists.
        Fake fresh;
        g_fake = &fresh;
        LocalMousePolicy policy(fake_ops());
        const VAVEreMousePolicy p = mod_policy();
        ASSERT_TRUE(policy.install(&p));
        LocalMouseHost host = playing();
        c.change(host);
        // Set after installation but before the update and the click, which are the calls whose
        // outcome it has to change.
        fresh.allowed_answer = c.allowed_answer;
        policy.update(now, host);
        EXPECT_FALSE(policy.control(now, now, MOUSE_CONTROL_LEFT, true, false)) << c.what;
        EXPECT_FALSE(policy.captured()) << c.what;
        EXPECT_TRUE(fresh.captures.empty()) << c.what;
        EXPECT_TRUE(fresh.suppressed.empty()) << c.what << ": the click reaches the binds";
    }
}

TEST_F(LocalMousePolicyTest, ClickCapturesWhileHeldAndReleaseFrees) {
    start();
    EXPECT_TRUE(click(now - MS)) << "the capturing click never reaches the binds";
    EXPECT_TRUE(layer.captured());
    EXPECT_EQ(fake.captures, std::vector<bool>{true});
    EXPECT_EQ(fake.suppressed, std::vector<MouseControl>{MOUSE_CONTROL_LEFT});
    ASSERT_EQ(kinds(fake.events), std::vector<u32>{LOCAL_MOUSE_CAPTURE});
    // The capture event carries the time of the click, 1 ms before now, and not the time at which
    // it was handled.
    EXPECT_EQ(fake.events[0].time_ns, now - MS);
    EXPECT_EQ(fake.events[0].struct_size, 32u);

    layer.motion(now, now, 3.5, -2);
    ASSERT_EQ(kinds(fake.events).back(), LOCAL_MOUSE_MOTION);
    EXPECT_EQ(fake.events.back().a, 3.5);
    EXPECT_EQ(fake.events.back().b, -2);

    clear();
    // The policy does not claim the release itself. It named the left button through the suppress
    // operation at capture, and that is what the binds use to swallow the release.
    EXPECT_FALSE(layer.control(now, now, MOUSE_CONTROL_LEFT, false, false));
    EXPECT_FALSE(layer.captured()) << "without persistent capture the pointer is held only with the button";
    EXPECT_EQ(fake.captures, std::vector<bool>{false});
    EXPECT_EQ(kinds(fake.events), std::vector<u32>{LOCAL_MOUSE_RESET});
}

TEST_F(LocalMousePolicyTest, PersistentCaptureStaysUntilEscape) {
    start();
    // Has to follow start(), since the setting belongs to an installed policy.
    ASSERT_TRUE(layer.persistent_capture(true));
    ASSERT_TRUE(click(now));
    layer.control(now, now, MOUSE_CONTROL_LEFT, false, false);
    EXPECT_TRUE(layer.captured()) << "released button, capture kept";
    tick();
    EXPECT_FALSE(click(now)) << "a click while captured is the game's";

    clear();
    EXPECT_TRUE(layer.control(now, now, MOUSE_CONTROL_ESCAPE, true, false)) << "Escape is unseen by the binds";
    EXPECT_FALSE(layer.captured());
    EXPECT_EQ(fake.suppressed, std::vector<MouseControl>{MOUSE_CONTROL_ESCAPE});
    EXPECT_EQ(fake.captures, std::vector<bool>{false});
    // The same key press gives the opposite answer once the pointer is free, so Escape is claimed
    // only when it ends a capture.
    EXPECT_FALSE(layer.control(now, now, MOUSE_CONTROL_ESCAPE, true, false)) << "uncaptured Escape is the game's";
}

TEST_F(LocalMousePolicyTest, HoldPressAndReleaseReachTheMod) {
    start(1);
    ASSERT_TRUE(click(now));
    clear();
    EXPECT_FALSE(layer.control(now, now, MOUSE_CONTROL_RIGHT, true, false));
    EXPECT_FALSE(layer.control(now, now, MOUSE_CONTROL_RIGHT, true, true)) << "a repeat is no second hold";
    EXPECT_FALSE(layer.control(now, now, MOUSE_CONTROL_RIGHT, false, false));
    EXPECT_EQ(kinds(fake.events), (std::vector<u32>{LOCAL_MOUSE_HOLD_PRESS, LOCAL_MOUSE_HOLD_RELEASE}));

    // A release missed by the event queue is delivered by the frame's sync.
    clear();
    layer.control(now, now, MOUSE_CONTROL_RIGHT, true, false);
    // The press is stamped with the old time and the frame moves on 16 ms, so the release that the
    // sync delivers comes later than the press.
    tick();
    layer.sync_hold_released(now);
    EXPECT_EQ(kinds(fake.events), (std::vector<u32>{LOCAL_MOUSE_HOLD_PRESS, LOCAL_MOUSE_HOLD_RELEASE}));
    clear();
    // If the press was at T, the sync ran at T+16 ms and this motion is from T+15 ms. Had the sync
    // counted as the newest event, the motion would be out of order and cause a reset; it is
    // measured against the press and gets through.
    layer.motion(now - MS, now, 1, 1);
    EXPECT_EQ(kinds(fake.events), std::vector<u32>{LOCAL_MOUSE_MOTION}) << "the sync does not reorder queued events";

    // The left Alt key is the hold of policy kind 2; the right button is then nobody's.
    LocalMousePolicy alt_layer(fake_ops());
    const VAVEreMousePolicy alt = mod_policy(2);
    ASSERT_TRUE(alt_layer.install(&alt));
    alt_layer.update(now, playing());
    ASSERT_TRUE(alt_layer.control(now, now, MOUSE_CONTROL_LEFT, true, false));
    clear();
    // Sends nothing under kind 2, so the one press expected below belongs to left Alt.
    alt_layer.control(now, now, MOUSE_CONTROL_RIGHT, true, false);
    alt_layer.control(now, now, MOUSE_CONTROL_LEFT_ALT, true, false);
    EXPECT_EQ(kinds(fake.events), std::vector<u32>{LOCAL_MOUSE_HOLD_PRESS});
}

TEST_F(LocalMousePolicyTest, HoldBoundToThePadShowsTheNoticeOnceAndHoldsNothing) {
    LocalMouseHost bound = playing();
    bound.hold_bound = true;
    start(1, bound);
    // The second update with the bind still in place. start() already ran the first, and one
    // notice for the two shows that it is not repeated every frame.
    tick(16 * MS, bound);
    ASSERT_EQ(fake.notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
    ASSERT_TRUE(click(now));
    clear();
    layer.control(now, now, MOUSE_CONTROL_RIGHT, true, false);
    EXPECT_TRUE(fake.events.empty());
    // A frame without the bind re-arms the notice, and the bound frame after it shows the second
    // one.
    tick();
    tick(16 * MS, bound);
    EXPECT_EQ(fake.notices.size(), 2u) << "shown again after the bind went away in between";
}

TEST_F(LocalMousePolicyTest, CaptureFailureIsShownOncePerPolicy) {
    fake.capture_ok = false;
    start();
    EXPECT_TRUE(click(now)) << "an attempted capture consumes the click";
    EXPECT_FALSE(layer.captured());
    EXPECT_EQ(fake.captures, (std::vector<bool>{true, false})) << "relative mode is turned off again";
    EXPECT_EQ(kinds(fake.events), std::vector<u32>{LOCAL_MOUSE_RESET});
    // Release, new frame, new click: a complete second attempt that fails as well, yet the list
    // still holds one notice.
    layer.control(now, now, MOUSE_CONTROL_LEFT, false, false);
    tick();
    click(now);
    EXPECT_EQ(fake.notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});

    // Clearing is needed before another install is accepted, and the new installation brings back
    // the right to show the notice.
    layer.clear();
    const VAVEreMousePolicy again = mod_policy();
    ASSERT_TRUE(layer.install(&again));
    layer.update(now, playing());
    click(now);
    EXPECT_EQ(fake.notices.size(), 2u) << "a newly installed policy may show it again";
}

TEST_F(LocalMousePolicyTest, EventsOutsideTheTimeWindowReset) {
    struct Case {
        const char *what;
        s64 offset_ms;  // from now
    };
    const Case cases[] = {{"future", 1}, {"older than 250 ms", -251}, {"older than the last event", -5}};
    for (const Case &c : cases) {
        Fake fresh;
        g_fake = &fresh;
        LocalMousePolicy policy(fake_ops());
        const VAVEreMousePolicy p = mod_policy();
        ASSERT_TRUE(policy.install(&p));
        policy.update(now, playing());
        // Stamped 2 ms before now, so that the policy already has a newest event time to compare
        // the next one with.
        ASSERT_TRUE(policy.control(now - 2 * MS, now, MOUSE_CONTROL_LEFT, true, false));
        fresh.events.clear();
        // Zero motion is checked and accepted but not sent. It moves the newest time from now - 2
        // ms to now, so the following motion at now - 5 ms is out of order although it is far
        // younger than 250 ms.
        if (c.offset_ms == -5) policy.motion(now, now, 0, 0);  // accepted: the newest time moves on
        EXPECT_TRUE(fresh.events.empty()) << "zero motion sends nothing";
        // Worked out in signed arithmetic because offsets may be negative: from 10,000 ms, -251
        // gives 9,749 ms and 1 gives 10,001 ms.
        policy.motion(u64(s64(now) + c.offset_ms * s64(MS)), now, 1, 1);
        EXPECT_EQ(kinds(fresh.events), std::vector<u32>{LOCAL_MOUSE_RESET}) << c.what;
        EXPECT_FALSE(policy.captured()) << c.what;
    }
    // The last case's recorder is gone with its loop iteration, so the callbacks must be pointed
    // back at the fixture's before its layer is used.
    g_fake = &fake;
    start();
    ASSERT_TRUE(click(now));
    clear();
    layer.motion(now, now, NAN, 1);
    EXPECT_EQ(kinds(fake.events), std::vector<u32>{LOCAL_MOUSE_RESET}) << "non-finite motion";
}

TEST_F(LocalMousePolicyTest, KeepCaptureFlagsSuspendAcrossTransitions) {
    start();
    ASSERT_TRUE(layer.persistent_capture(true));
    ASSERT_TRUE(layer.capture_across_transitions(true));
    ASSERT_TRUE(click(now));
    clear();

    LocalMouseHost paused = playing();
    paused.start_pressed = true;
    tick(16 * MS, paused);
    // The repeated paused frame is the point: entering suspension sends the reset, staying in it
    // sends nothing.
    tick(16 * MS, paused);
    EXPECT_TRUE(layer.suspended());
    EXPECT_TRUE(layer.captured()) << "relative mode stays on";
    EXPECT_TRUE(fake.captures.empty());
    EXPECT_EQ(kinds(fake.events), std::vector<u32>{LOCAL_MOUSE_RESET}) << "one reset, not one per frame";
    layer.motion(now, now, 4, 4);
    EXPECT_EQ(fake.events.size(), 1u) << "no motion while suspended";

    tick();
    EXPECT_FALSE(layer.suspended());
    // This motion is 1 ms older than the frame that resumed. It is dropped quietly, with no reset
    // and no loss of capture, so movement made during the pause cannot turn the view.
    layer.motion(now - MS, now, 1, 0);
    EXPECT_TRUE(fake.events.size() == 1) << "events from before the resume are dropped";
    layer.motion(now, now, 1, 0);
    EXPECT_EQ(kinds(fake.events).back(), LOCAL_MOUSE_MOTION);

    tick(300 * MS);
    EXPECT_TRUE(layer.suspended()) << "a long gap between frames suspends too";
    LocalMouseHost unfocused = playing();
    unfocused.focused = false;
    // Focus loss overrides both keep flags. The false recorded here is the first capture call
    // since the clear() above, so neither suspension touched relative mode.
    tick(16 * MS, unfocused);
    EXPECT_FALSE(layer.captured()) << "losing focus releases";
    EXPECT_EQ(fake.captures, std::vector<bool>{false});
}

TEST_F(LocalMousePolicyTest, WithoutKeepFlagsALongGapReleases) {
    start();
    ASSERT_TRUE(click(now));
    // A frame gap of 251 ms already releases, whereas with both keep flags set a gap of 300 ms
    // only suspends.
    tick(251 * MS);
    EXPECT_FALSE(layer.captured());
}

TEST_F(LocalMousePolicyTest, SampleFillsTheRightStickOrResets) {
    start();
    ASSERT_TRUE(click(now));
    u8 rx = 0x80, ry = 0x80;
    layer.sample(now, rx, ry);
    EXPECT_EQ(rx, 0x10);
    EXPECT_EQ(ry, 0xF0);

    // The second member marks the sample inactive. Its zeros differ from the 0x77 set below, so a
    // copy made by mistake would show.
    fake.sample = {16, 0, 0x00, 0x00};
    rx = ry = 0x77;
    layer.sample(now, rx, ry);
    EXPECT_EQ(rx, 0x77) << "an inactive sample leaves the stick alone";

    clear();
    // 256 is one more than a stick byte can hold and would turn into 0 if narrowed, so the whole
    // sample is rejected and neither axis is written.
    fake.sample = {16, 1, 256, 0};
    layer.sample(now, rx, ry);
    EXPECT_EQ(rx, 0x77);
    EXPECT_FALSE(layer.captured()) << "a malformed sample resets";
    EXPECT_EQ(kinds(fake.events), std::vector<u32>{LOCAL_MOUSE_RESET});
}

TEST_F(LocalMousePolicyTest, WheelIsDeliveredOnlyWhileCaptured) {
    start();
    EXPECT_FALSE(layer.wheel(now, now, 0, 1));
    ASSERT_TRUE(click(now));
    EXPECT_FALSE(layer.wheel(now, now, 0, 0));
    // An out-of-range amount is refused without a reset: the capture survives, as the next call is
    // still delivered.
    EXPECT_FALSE(layer.wheel(now, now, 0, 2e6));
    EXPECT_TRUE(layer.wheel(now, now, 0, -1));
    EXPECT_EQ(fake.events.back().kind, LOCAL_MOUSE_WHEEL);
    EXPECT_EQ(fake.events.back().b, -1);
}

}  // namespace
