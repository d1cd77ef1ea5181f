/*
 * Runs the netplay host code without a network, a window or a real clock by replacing the entries
 * of host_netplay_layer() with lambdas that read and write one Fake object. A test sets fields in
 * the Fake, calls the code, then reads the lists and counters the lambdas filled. Time is a number
 * that the faked waits and the tests move on, so a stall of 90 seconds ends at once.
 * host_netplay_reset() drops the installed entries, so install() has to follow it before the fakes
 * are used again. The boot and stall-limit tests call plain functions and need none of this.
 */
#include "host_netplay.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "psx_netplay_internal.h"

namespace {

// A fake session layer and clock: every wait moves the clock on.
struct Fake {
    // In milliseconds. Starting above zero lets the boot mismatch case stamp the start of the
    // wait, 1000, since a stamp of 0 means no mismatch.
    u64 now = 1000;
    // admit_after is the number of polls refused before one is admitted: with 2, polls 1 and 2
    // answer 0 and poll 3 answers 1. The default -1 admits nothing, so a wait has to end for some
    // other reason.
    int active = 1, running = 1, peer_gone = 0, in_load = 0, load_failed = 0, lead = 0, admit_after = -1, polls = 0;
    // Only 32 bits wide, while `now` has 64, so the two differ in size once the clock passes 2^32
    // ms.
    u32 mismatch_since = 0;
    int headless = 1;
    std::deque<SDL_Event> events;
    std::vector<std::string> origins;
    std::vector<int> exits;
    int lobby_returns = 0, runtime_shutdowns = 0, netplay_shutdowns = 0, swap_restores = 0, presents = 0;
    std::vector<PsxNetPad> staged;
    double period = 16.7;
    int device = 0, gamepad_start = 0;
    // A pressed button is a 0 bit, so 0xFFFF means nothing is held.
    u16 keyboard_word = 0xFFFF;
    int presenter_ok = 0, gl = 0;
    std::vector<std::string> calls;
};
// The layer's entries are lambdas without captures and reach the current test's Fake through this
// pointer. It is valid only from SetUp to TearDown.
Fake *f = nullptr;

// Fills the layer with the fakes. Tests add or replace single entries afterwards, and a second
// call puts back the ones set here.
void install() {
    HostNetplayLayer &l = host_netplay_layer();
    l.active = [] { return f->active; };
    l.link_running = [] { return f->running; };
    l.peer_gone = [] { return f->peer_gone; };
    l.boot_mismatch_since_ms = [] { return f->mismatch_since; };
    l.in_load_barrier = [] { return f->in_load; };
    l.consume_load_failed = [] { return f->load_failed; };
    l.wait_info = [](char *stall, std::size_t size, u32 *tick, int *lead) {
        // The tick 77 written below reappears as sim=77 in the START trace.
        std::snprintf(stall, size, "peer");
        *tick = 77;
        *lead = f->lead;
    };
    l.needs_local_sample = [] { return 1; };
    l.stage_local = [](int, const PsxNetPad *pad) { f->staged.push_back(*pad); };
    // `polls` counts only while admit_after is not negative, because && stops at the first false
    // operand.
    l.poll_admit = [] { return f->admit_after >= 0 && ++f->polls > f->admit_after ? 1 : 0; };
    // Moves the clock by 100 ms whatever wait was asked for, so 20,000 ms pass in at most 200
    // calls.
    l.wait_recv = [](u32) { f->now += 100; };
    l.sleep_ms = [](u32 ms) { f->now += ms; };
    l.now_ms = [] { return f->now; };
    l.shutdown = [] { ++f->netplay_shutdowns; };
    l.input_desync = nullptr;
    l.rollback_holding = nullptr;
    // No test here fills the entries set to null in this function, so the waits run without them.
    l.pump = l.mark_peer_alive = l.lobby_pump = l.flush_resume = nullptr;
    l.link_diag = nullptr;
    l.headless = [] { return f->headless; };
    l.pump_host_events = nullptr;
    l.poll_event = [](SDL_Event *event) {
        if (f->events.empty()) return 0;
        *event = f->events.front();
        f->events.pop_front();
        return 1;
    };
    l.input_sink = nullptr;
    l.set_exit_origin = [](const char *origin) { f->origins.push_back(origin); };
    // Records the code and returns, so the caller goes on after an exit. The tests compare the
    // whole list and would see a second exit.
    l.exit_process = [](int code) { f->exits.push_back(code); };
    l.shutdown_runtime = [] { ++f->runtime_shutdowns; };
    l.request_lobby_return = [] { ++f->lobby_returns; };
    l.restore_swap_interval = [] { ++f->swap_restores; };
    l.frame_period_ms = [] { return f->period; };
    l.present_held = [] { ++f->presents; };
    l.player_device = [](int) { return f->device; };
    l.gamepad_start = [](int) { return f->gamepad_start; };
    l.keyboard_pad_word = [](int) { return f->keyboard_word; };
    l.ensure_sw_presenter = [] { return f->presenter_ok; };
    l.gl_active = [] { return f->gl; };
    // Above the limit of 32, so the OpenGL test can see the clamp.
    l.session_scale = [] { return 40; };
    l.set_render_scale = [](int scale) { f->calls.push_back("scale " + std::to_string(scale)); };
    l.set_local_viewport = [](int on, int port) {
        f->calls.push_back("view " + std::to_string(on) + " " + std::to_string(port));
    };
    l.local_port = [] { return 1; };
    l.set_fixed_aspect = [](int mode) { f->calls.push_back("fixed " + std::to_string(mode)); };
    l.set_adaptive_widening = [](int on) { f->calls.push_back("adaptive " + std::to_string(on)); };
    // This 2 shows up as "fixed 2" for view mode 4 and as "netplay 2" in the mod commit test.
    l.configured_aspect_mode = [] { return 2; };
}

class HostNetplayTest : public testing::Test {
protected:
    Fake fake;
    void SetUp() override {
        // Set before install(), since the entries read through f as soon as they are called.
        f = &fake;
        host_netplay_reset();
        install();
    }
    void TearDown() override {
        // The layer is reset before f is cleared, so no installed entry is left that would read
        // through a null pointer.
        host_netplay_reset();
        f = nullptr;
    }
};

// Both ends of 2000 to 600000 are included, and anything else gives the default of 20000. The
// whole text must be digits: a trailing letter, a sign or a leading space is not skipped but
// brings the default.
TEST(HostNetplayStall, LimitTakesOnlyTheAllowedRange) {
    const struct {
        const char *text;
        u32 limit;
    } cases[] = {{"1999", 20000}, {"600001", 20000}, {"2000", 2000},  {"600000", 600000}, {nullptr, 20000},
                 {"", 20000},     {"5000x", 20000},  {"-3000", 20000}, {" 3000", 20000}};
    for (const auto &c : cases) EXPECT_EQ(netplay_admit_stall_from_text(c.text), c.limit) << (c.text ? c.text : "null");
}

TEST_F(HostNetplayTest, PeerLossWithDifferingBootDigestsIsABootMismatch) {
    // The clock stands at 1000, so the mismatch is 500 ms old. That already changes the reason,
    // although the admit wait holds a mismatch for at least 3000 ms before it gives up.
    fake.mismatch_since = 500;
    g_netplay_vsync_forced_off = 1;
    netplay_soft_exit("netplay_peer_disconnect");
    EXPECT_EQ(fake.origins, std::vector<std::string>{"netplay_boot_mismatch"});
    EXPECT_EQ(fake.swap_restores, 1);
    EXPECT_EQ(g_netplay_vsync_forced_off, 0);
    EXPECT_EQ(fake.netplay_shutdowns, 1);
    EXPECT_EQ(fake.runtime_shutdowns, 1);
    EXPECT_EQ(fake.exits, std::vector<int>{0});

    // Clears the stamp and all the recordings in place, and f still points at this object.
    fake = Fake{};
    // A session that came from the lobby goes back there: no exit code is recorded and the runtime
    // stays up, but the reason text is kept.
    g_netplay_from_lobby = 1;
    netplay_soft_exit("netplay_peer_disconnect");
    EXPECT_EQ(fake.origins, std::vector<std::string>{"netplay_peer_disconnect"});
    EXPECT_EQ(fake.lobby_returns, 1);
    EXPECT_TRUE(fake.exits.empty());
    EXPECT_EQ(fake.runtime_shutdowns, 0);
    EXPECT_FALSE(g_netplay_exit_reason_text.empty());
}

// All zero at first. `key` is one member of the SDL_Event union, so for a window event the default
// key writes zeros over zeros.
SDL_Event event_of(SDL_EventType type, SDL_Keycode key = 0) {
    SDL_Event event{};
    event.type = type;
    event.key.key = key;
    return event;
}

// No case admits a frame, so the wait must end by itself, with one reason and exit code 0.
TEST_F(HostNetplayTest, EveryWaitEndsWithItsReason) {
    const struct {
        const char *reason;
        void (*setup)(Fake &);
    } cases[] = {
        {"netplay_peer_disconnect", [](Fake &x) { x.peer_gone = 1; }},
        {"netplay_boot_mismatch", [](Fake &x) { x.mismatch_since = 1000; }},
        // Past 2^32 ms the layer's 32-bit stamp of now is smaller than now.
        {"netplay_boot_mismatch",
         [](Fake &x) {
             // The stamp 1000 is the low 32 bits of this time. Subtracted in 32 bits the age is 0,
             // but in 64 bits it would be 2^32 ms and the wait would end at once, which the 3000
             // ms check below would catch.
             x.now = (u64(1) << 32) + 1000;
             x.mismatch_since = 1000;
         }},
        {"netplay_load_failed", [](Fake &x) { x.load_failed = 1; }},
        {"netplay_load_stall", [](Fake &x) { x.in_load = 1; }},
        {"netplay_link_stall", [](Fake &x) { x.running = 0; }},
        {"netplay_admit_stall", [](Fake &x) { x.lead = 3; }},
        {"sdl_window_close",
         [](Fake &x) {
             // The two cases with an SDL event turn headless off; the others leave it at 1.
             x.headless = 0;
             x.events.push_back(event_of(SDL_EVENT_WINDOW_CLOSE_REQUESTED));
         }},
        {"netplay_barrier_escape",
         [](Fake &x) {
             x.headless = 0;
             x.events.push_back(event_of(SDL_EVENT_KEY_DOWN, SDLK_ESCAPE));
         }},
    };
    for (const auto &c : cases) {
        fake = Fake{};
        c.setup(fake);
        // A load barrier outlasting the admit limit needs the lead to keep moving.
        if (fake.in_load) host_netplay_layer().wait_info = [](char *, std::size_t, u32 *, int *lead) {
            *lead = int(f->now / 100);
        };
        const u64 start = fake.now;
        netplay_barrier_admit(-1);
        // Puts back the wait_info that the load case replaced. With its moving lead still in
        // place, the later cases would no longer see the fixed one.
        install();
        EXPECT_EQ(fake.origins, std::vector<std::string>{c.reason}) << c.reason;
        EXPECT_EQ(fake.exits, std::vector<int>{0}) << c.reason;
        const u64 waited = fake.now - start;
        // 20000 ms is the default admit limit from the test above, reached here with a lead that
        // stays at 3.
        if (std::string(c.reason) == "netplay_admit_stall") {
            EXPECT_GE(waited, 20000u);
        }
        // A link that is not running is given 90 s. The 20 s admit limit must not end this wait
        // first, or the reason would be the admit stall.
        if (std::string(c.reason) == "netplay_link_stall") {
            EXPECT_GT(waited, 89999u);
        }
        if (std::string(c.reason) == "netplay_boot_mismatch") {
            EXPECT_GE(waited, 3000u);
        }
    }
}

TEST_F(HostNetplayTest, AdmittedFrameStagesTheOverrideWord) {
    // Two refused polls and one admission make three rounds, and the local pad is staged in each,
    // which gives the three entries checked below.
    fake.admit_after = 2;
    host_netplay_layer().pad_mode = [](int) { return 1; };
    // Left and up held (0 = pressed), START released.
    netplay_barrier_admit(0xFFFF & ~0x0080 & ~0x0010);
    EXPECT_TRUE(fake.origins.empty());
    ASSERT_EQ(fake.staged.size(), 3u);
    const PsxNetPad &pad = fake.staged.back();
    // 0xFFFF without 0x0080 is 0xFF7F, and without 0x0010 as well it is 0xFF6F.
    EXPECT_EQ(pad.buttons, 0xFF6F);
    // Left and up also push the first stick to its low end, 0 on both axes, while the other stick
    // stays centred at 0x80.
    EXPECT_EQ(pad.axis[0], 0);
    EXPECT_EQ(pad.axis[1], 0);
    EXPECT_EQ(pad.axis[2], 0x80);
    EXPECT_EQ(pad.type, 1);
    EXPECT_EQ(pad.valid, 1);
}

// The START trace follows the local capture and the admit wait's spins; its
// switch keeps the wait from updating the gamepads.
TEST_F(HostNetplayTest, StartTraceFollowsTheCaptureAndTheAdmitWait) {
    // Static so that the lambda below can count without a capture. It is set to 0 again in each
    // round.
    static int refreshes = 0;
    HostNetplayLayer &l = host_netplay_layer();
    l.refresh_gamepads = [] { ++refreshes; };
    // 0xFFF7 has only bit 3 clear, which is START held. The keyboard entry below gives the same
    // word.
    l.capture_pad = [](int, PsxNetPad *pad) {
        *pad = {0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        return 1;
    };
    l.local_slot = [] { return 0; };
    l.player_device = [](int) { return 2; };
    l.keyboard_pad_word = [](int) { return u16(0xFFF7); };
    const struct {
        bool on;
        int refreshes;
    } cases[] = {
        {true, 0},
        {false, 1},
    };
    // The round with the switches off comes second. The environment belongs to the whole process,
    // so the variables are unset again before later tests run.
    for (const auto &c : cases) {
        for (const char *name : {"PSX_START_BISECT", "PSX_START_BISECT_SPIN", "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT"})
            c.on ? (void)::setenv(name, "1", 1) : (void)::unsetenv(name);
        psx_start_diag_forget();
        fake.headless = 0;
        // The first poll is refused and the second admits, so the wait spins once. That is one
        // gamepad refresh without the switches and none with them.
        fake.admit_after = 1;
        fake.polls = 0;
        refreshes = 0;
        testing::internal::CaptureStderr();
        netplay_barrier_admit(-1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(refreshes, c.refreshes) << c.on;
        // With the switches off no trace line may appear at all, and the rest of the checks do not
        // apply.
        if (!c.on) {
            EXPECT_EQ(err.find("start-bisect"), std::string::npos) << err;
            continue;
        }
        EXPECT_NE(err.find(" path=cap wall_ms="), std::string::npos) << err;
        EXPECT_NE(err.find(" sim=77 sdl=1 cap=1 deb=na sio=na latch=0 tip_hold=0 resim=0\n"), std::string::npos) << err;
        EXPECT_NE(err.find(" path=admit_spin wall_ms="), std::string::npos) << err;
        EXPECT_NE(err.find("vexilcast: start-bisect NO GameControllerUpdate in admit spin\n"), std::string::npos) << err;
    }
    psx_start_diag_forget();
}

TEST_F(HostNetplayTest, HeldPictureKeepsItsSpacing) {
    const struct {
        double period;
        u64 spacing;
    } cases[] = {{5.0, 8}, {40.0, 33}, {16.7, 17}};
    for (const auto &c : cases) {
        // Starts each period afresh, so the tick of the last held picture under the former period
        // does not count. install() has to follow.
        host_netplay_reset();
        install();
        fake.period = c.period;
        fake.presents = 0;
        std::vector<u64> held;
        // The clock moves 1 ms per call, so a picture can be held on the exact millisecond it is
        // due. 200 steps cover several pictures even at 33 ms.
        for (int ms = 0; ms < 200; ++ms, ++fake.now) {
            const int before = fake.presents;
            const u64 tick = netplay_hold_last_present_tick();
            // A tick counts only when a picture was really presented in this call.
            if (fake.presents != before) held.push_back(tick);
        }
        ASSERT_GE(held.size(), 2u);
        for (std::size_t i = 1; i < held.size(); ++i) EXPECT_EQ(held[i] - held[i - 1], c.spacing) << c.period;
    }
}

TEST_F(HostNetplayTest, StartHeldByDevice) {
    EXPECT_EQ(netplay_sdl_start_held(2), 0);
    fake.device = 1;
    fake.gamepad_start = 1;
    EXPECT_EQ(netplay_sdl_start_held(0), 1);
    // START is held on the device that was just read as held for player 0, yet index 2 still
    // answers 0.
    EXPECT_EQ(netplay_sdl_start_held(2), 0);
    // gamepad_start is still 1, so the 0 on the next line shows that a keyboard player is not read
    // from the gamepad.
    fake.device = 2;
    EXPECT_EQ(netplay_sdl_start_held(1), 0);
    fake.keyboard_word = 0xFFF7;
    EXPECT_EQ(netplay_sdl_start_held(1), 1);
    // Both sources still report START, but a player with device 0 reads neither.
    fake.device = 0;
    EXPECT_EQ(netplay_sdl_start_held(0), 0);
}

TEST_F(HostNetplayTest, StartFailureLineCarriesTheDetail) {
    host_netplay_layer().start_failure_text = [](int, const char *, const char *, char *text, std::size_t size,
                                                 char *detail, std::size_t detail_size) {
        std::snprintf(text, size, "port in use");
        std::snprintf(detail, detail_size, "errno 98");
    };
    PsxNetplayConfig config{};
    config.slot = 1;
    std::snprintf(config.bind, sizeof config.bind, "0.0.0.0:7000");
    std::snprintf(config.peer, sizeof config.peer, "10.0.0.2:7000");
    testing::internal::CaptureStderr();
    // The caller gets only the short text. The system detail, the code, the slot and both
    // endpoints go to the line on standard error.
    EXPECT_EQ(netplay_start_failure(-3, config), "port in use");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: netplay start failed (-3) — port in use [system: errno 98] (slot=1 bind=0.0.0.0:7000 "
              "peer=10.0.0.2:7000)\n");
}

// The view is turned off with a single call when there is no netplay, no split or mode 0.
// Otherwise it is turned on for the local port before the aspect is set, and the order is part of
// the check.
TEST_F(HostNetplayTest, LocalViewFollowsTheAspectMode) {
    const struct {
        int netplay, split, mode;
        std::vector<std::string> calls;
    } cases[] = {
        {0, 1, 1, {"view 0 0"}},
        {1, 0, 1, {"view 0 0"}},
        {1, 1, 0, {"view 0 0"}},
        {1, 1, 1, {"view 1 1", "fixed 1"}},
        {1, 1, 2, {"view 1 1", "fixed 2"}},
        {1, 1, 3, {"view 1 1", "fixed 1", "adaptive 1"}},
        {1, 1, 4, {"view 1 1", "fixed 2"}},  // the configured aspect is 21:9
    };
    for (const auto &c : cases) {
        fake.calls.clear();
        g_netplay_local_viewport = c.split;
        g_netplay_local_viewport_aspect = c.mode;
        apply_netplay_local_viewport_aspect(c.netplay);
        EXPECT_EQ(fake.calls, c.calls) << c.mode;
    }
}

TEST_F(HostNetplayTest, SoftwareGpuIsForcedOnlyOnceThePresenterExists) {
    testing::internal::CaptureStderr();
    // The presenter is not available yet, so this call reports a failure and leaves the GPU choice
    // alone. The second call succeeds, so a failure does not block a later try.
    psx_frontend_netplay_force_sw_gpu();
    EXPECT_EQ(netplay_sw_gpu_forced(), 0);
    fake.presenter_ok = 1;
    psx_frontend_netplay_force_sw_gpu();
    EXPECT_EQ(netplay_sw_gpu_forced(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("present path failed"), std::string::npos) << err;
    EXPECT_NE(err.find("vexilcast: netplay software GPU (CPU-authoritative VRAM; sim scale 1)"), std::string::npos);

    // With OpenGL the session scale is clamped to 32, and kept on later calls.
    host_netplay_reset();
    install();
    fake.gl = 1;
    fake.calls.clear();
    testing::internal::CaptureStderr();
    psx_frontend_netplay_force_sw_gpu();
    psx_frontend_netplay_force_sw_gpu();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("OpenGL@32x present"), std::string::npos);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"scale 32", "scale 32"}));
}

TEST_F(HostNetplayTest, ModCommitChoosesItsPlan) {
    // Static, like the flags below, because the commit lambdas have no captures.
    static std::vector<std::string> commits;
    commits.clear();
    HostNetplayLayer &l = host_netplay_layer();
    l.mod_commit_netplay = [](int aspect, const std::string &, std::string *) {
        commits.push_back("netplay " + std::to_string(aspect));
        return true;
    };
    // The comma records the call first and then yields true, so the commit counts as a success.
    l.mod_commit_view = [](const std::string &, std::string *) { return commits.push_back("view"), true; };
    l.mod_commit_lobby = [](const std::string &, std::string *) { return commits.push_back("lobby"), true; };
    l.mod_commit_direct = [](const std::string &, std::string *) { return commits.push_back("direct"), true; };
    static int has_profile, accepts, match;
    l.mod_has_netplay_profile = [] { return has_profile; };
    l.mod_profile_accepts_aspect = [](int) { return accepts; };
    l.lobby_match_aspect = [] { return match; };
    // With a profile, the netplay plan gets the lobby's aspect, or the configured 2 when the match
    // is -1, or 0 when the profile refuses the aspect. Without one, no negotiation means the view
    // plan; with negotiation a match of 1 means the lobby plan and -1 the direct one.
    const struct {
        int profile, accepts, match, negotiation;
        const char *commit;
    } cases[] = {
        {1, 1, -1, 0, "netplay 2"}, {1, 1, 1, 0, "netplay 1"}, {1, 0, 1, 0, "netplay 0"},
        {0, 0, -1, 0, "view"},      {0, 0, 1, 1, "lobby"},     {0, 0, -1, 1, "direct"},
    };
    for (const auto &c : cases) {
        commits.clear();
        has_profile = c.profile;
        accepts = c.accepts;
        match = c.match;
        g_netplay_content_negotiation = c.negotiation;
        std::string error;
        EXPECT_TRUE(netplay_commit_mods("disc.cue", &error));
        EXPECT_EQ(commits, std::vector<std::string>{c.commit});
    }
}

TEST_F(HostNetplayTest, WithoutSessionTheDefaultsStayIdle) {
    // Drops the fakes that SetUp installed. The default active() can be called and answers 0,
    // although fake.active is 1.
    host_netplay_reset();
    EXPECT_EQ(host_netplay_layer().active(), 0);
    netplay_note_present();
    EXPECT_EQ(netplay_present_log(nullptr), 0);
}

// A configured 0 or 1 wins even when that player has no device, while -1 and 7 count as no choice.
// Then player 0 is taken if the first device is there, player 1 if only the second is, and 0 if
// neither is. Slot 1 with both devices still gives 0.
TEST(HostNetplayBoot, TheLocalInputPlayerFollowsTheDevices) {
    const struct {
        int configured, slot;
        bool p1, p2;
        int chosen;
    } cases[] = {
        {1, 0, true, true, 1},   {0, 1, false, true, 0},   {-1, 1, true, true, 0},   {-1, 1, false, true, 1},
        {-1, 0, false, true, 1}, {-1, 5, false, false, 0}, {-1, 1, false, false, 0}, {7, 0, false, true, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(netplay_choose_input_player(c.configured, c.slot, c.p1, c.p2), c.chosen)
            << c.configured << " slot " << c.slot << " devices " << c.p1 << c.p2;
}

// The tag folds into the last 8 digits only, so peers with different scales
// or batch profiles disagree on the fingerprint and on nothing else.
TEST(HostNetplayBoot, TheCycleScaleTagMarksThePlanFingerprint) {
    const std::string plan = std::string(56, 'a') + "0123abcd";
    EXPECT_EQ(netplay_cycle_scale_tag(1, 0), 1u);
    EXPECT_EQ(netplay_cycle_scale_tag(0, 1), 0u) << "no marker below 2";
    const u32 tag = netplay_cycle_scale_tag(3, 0);
    EXPECT_NE(tag, netplay_cycle_scale_tag(3, 1));
    EXPECT_NE(tag, netplay_cycle_scale_tag(4, 0));
    // The low byte carries the scale itself, while the batch profile changes other bits of the
    // tag.
    EXPECT_EQ(tag & 0xFFu, 3u);
    const std::string tagged = netplay_tag_plan_fp(plan, tag);
    ASSERT_EQ(tagged.size(), 64u);
    EXPECT_EQ(tagged.substr(0, 56), plan.substr(0, 56));
    // The last 8 digits are read as one 32-bit number and XORed with the tag, which is why
    // applying the same tag twice cancels out.
    EXPECT_EQ(std::stoul(tagged.substr(56), nullptr, 16), 0x0123ABCDu ^ tag);
    EXPECT_EQ(netplay_tag_plan_fp(tagged, tag), plan) << "the same tag again gives the plan back";
    const std::string fallback = netplay_tag_plan_fp("", tag);
    ASSERT_EQ(fallback.size(), 64u);
    EXPECT_EQ(std::stoul(fallback.substr(56), nullptr, 16), tag) << "a default whose last digits are zeros";
    // A plan that is too short gives the same default as an empty one and is not padded.
    EXPECT_EQ(netplay_tag_plan_fp("short", tag), fallback);
}

}  // namespace
