// Netplay configuration from defaults and the environment, pad frames for the
// wire, the START diagnostics, and the answers of a build without a transport.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "psx_lobby_client.h"
#include "psx_netplay.h"
#include "psx_netplay_internal.h"
#include "psx_netplay_rb.h"
#include "psx_netplay_sched.h"
#include "sio.h"
#include "sio_pad.h"

namespace {

// Sets variables for one scope and removes them afterwards.
class ScopedEnv {
public:
    // setenv copies the strings it is given, but names_ keeps bare pointers, so each name must
    // outlive the object. The string literals and the case tables used in these tests do.
    ScopedEnv(std::initializer_list<std::pair<const char *, const char *>> vars) {
        for (const auto &[name, value] : vars) {
            names_.push_back(name);
            // The last argument 1 replaces a value that already exists, so a variable set in the
            // shell that runs the tests cannot change a case.
            setenv(name, value, 1);
        }
    }
    // Variables are unset, not put back to an earlier value. After the scope the program sees no
    // such variable at all, which the last check of the lobby URL test depends on.
    ~ScopedEnv() {
        for (const char *name : names_) unsetenv(name);
    }

private:
    std::vector<const char *> names_;
};

// The memory is filled with 0x5A before the defaults are written. An int that the defaults
// function skipped would then read 0x5A5A5A5A, not a zero that happens to pass. For that reason a
// new field needs a check in the test below.
PsxNetplayConfig defaults() {
    PsxNetplayConfig config;
    std::memset(&config, 0x5A, sizeof config);
    psx_netplay_config_defaults(&config);
    return config;
}

TEST(NetplayConfig, DefaultsFillEveryField) {
    const PsxNetplayConfig c = defaults();
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slot, 0);
    EXPECT_EQ(c.slots, 2);
    EXPECT_EQ(c.delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    EXPECT_STREQ(c.content_fp, "");
    EXPECT_EQ(c.transport, 0);
    EXPECT_EQ(c.mode, 0);
    // One expression covers eleven fields that default to zero: the OR is zero only when each of
    // them is. A failure shows the combined bits, so the field at fault has to be looked up by
    // hand.
    EXPECT_EQ(c.launch_flag_1 | c.launch_value_1 | c.launch_flag_2 | c.launch_value_2 | c.launch_flag_3 |
                  c.launch_flag_4 | c.seat_mask | c.ice_hub | c.force_turn | c.guest_memcard | c.host_spectates,
              0);
    // Both calls must simply return when given null; there is no result to compare.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

TEST(NetplayConfig, EnvironmentOverrides) {
    // This is longer than the 63 characters the bind row expects to survive. The check of that row
    // captures it by reference, so it has to stay alive as long as the table.
    const std::string long_bind(100, 'b');
    // One row is one variable. The before step changes the defaults where a row must show that a
    // value is kept or reset, and check looks at the field afterwards. Rollback support defaults
    // to 1, so a row has to name it just to turn it off.
    struct Case {
        const char *variable;
        std::string value;
        std::function<void(PsxNetplayConfig &)> before;
        std::function<void(const PsxNetplayConfig &)> check;
        int rollback_supported = 1;
    };
    const auto none = [](PsxNetplayConfig &) {};
    // Several rows start from a value other than the default, because otherwise "left alone" and
    // "set to the default" look the same. PSX_NETPLAY=0 leaves enabled at 1, whereas
    // PSX_NET_GUEST_MEMCARD=0 does clear its field and an empty text keeps it. The slot "3x" reads
    // as 3, the unlisted spelling "Ice" leaves transport at 2, and "rbx" does not count as "rb".
    // The session id 4000000000 lies above 2147483647, so it would not survive a signed 32-bit
    // read.
    const std::vector<Case> cases = {
        {"PSX_NETPLAY", "0", [](PsxNetplayConfig &c) { c.enabled = 1; },
         [](const PsxNetplayConfig &c) { EXPECT_EQ(c.enabled, 1); }},
        {"PSX_NETPLAY", "", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.enabled, 0); }},
        {"PSX_NETPLAY", "yes", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.enabled, 1); }},
        {"PSX_NET_SLOT", "3x", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.slot, 3); }},
        {"PSX_NET_SLOT", "", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.slot, 0); }},
        {"PSX_NET_SLOTS", "4", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.slots, 4); }},
        {"PSX_NET_INPUT_PLAYER", "-2", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.input_player, -2); }},
        {"PSX_NET_DELAY", "7", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.delay, 7); }},
        {"PSX_NET_PREDICTION", "9", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.prediction, 9); }},
        {"PSX_NET_SESSION_ID", "4000000000", none,
         [](const PsxNetplayConfig &c) { EXPECT_EQ(c.session_id, 4000000000u); }},
        {"PSX_NET_BIND", long_bind, none,
         [&](const PsxNetplayConfig &c) { EXPECT_EQ(std::string(c.bind), long_bind.substr(0, 63)); }},
        {"PSX_NET_PEER", "10.0.0.2:7000", none, [](const PsxNetplayConfig &c) { EXPECT_STREQ(c.peer, "10.0.0.2:7000"); }},
        {"PSX_NET_TRANSPORT", "ice", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.transport, 1); }},
        {"PSX_NET_TRANSPORT", "LAN", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.transport, 2); }},
        {"PSX_NET_TRANSPORT", "Ice", [](PsxNetplayConfig &c) { c.transport = 2; },
         [](const PsxNetplayConfig &c) { EXPECT_EQ(c.transport, 2); }},
        {"PSX_NET_FORCE_TURN", "1", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.force_turn, 1); }},
        {"PSX_NET_FORCE_TURN", "0", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.force_turn, 0); }},
        {"PSX_NET_MODE", "rb", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.mode, 1); }},
        {"PSX_NET_MODE", "rollback", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.mode, 1); }},
        {"PSX_NET_MODE", "rb", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.mode, 0); }, 0},
        {"PSX_NET_MODE", "rbx", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.mode, 0); }},
        {"PSX_NET_MODE", "delay-sync", [](PsxNetplayConfig &c) { c.mode = 1; },
         [](const PsxNetplayConfig &c) { EXPECT_EQ(c.mode, 0); }},
        {"PSX_NET_GUEST_MEMCARD", "0", [](PsxNetplayConfig &c) { c.guest_memcard = 1; },
         [](const PsxNetplayConfig &c) { EXPECT_EQ(c.guest_memcard, 0); }},
        {"PSX_NET_GUEST_MEMCARD", "", [](PsxNetplayConfig &c) { c.guest_memcard = 1; },
         [](const PsxNetplayConfig &c) { EXPECT_EQ(c.guest_memcard, 1); }},
        {"PSX_NET_HOST_SPECTATES", "on", none, [](const PsxNetplayConfig &c) { EXPECT_EQ(c.host_spectates, 1); }},
    };
    for (const Case &k : cases) {
        // Puts the variable and its value into each failure message, since the checks themselves
        // sit in lambdas far from this loop.
        SCOPED_TRACE(std::string(k.variable) + "=\"" + k.value + "\"");
        PsxNetplayConfig config = defaults();
        k.before(config);
        // The object needs a name: an unnamed temporary would be destroyed at the end of this
        // statement, and the variable would be gone before the next line reads it. It goes away at
        // the end of the pass, so one row cannot affect the next.
        ScopedEnv env{{k.variable, k.value.c_str()}};
        psx_netplay_apply_env_with_profile(&config, k.rollback_supported);
        k.check(config);
    }
}

TEST(NetplayConfig, RollbackKeptWithoutTitleProfile) {
    PsxNetplayConfig config = defaults();
    ScopedEnv env{{"PSX_NET_MODE", "rb"}};
    // This form takes no word on rollback support and accepts "rb" as mode 1. The form with a
    // profile argument turns the same text into mode 0 when that argument is 0, as a row in the
    // table above shows.
    psx_netplay_apply_env(&config);
    EXPECT_EQ(config.mode, 1);
}

TEST(NetplayPad, NormalisedForTheWire) {
    struct Case {
        u8 kind;
        u8 sticks[4];
        u8 want_kind;
        u8 want_sticks[4];
    };
    // For kind 2, values from 105 to 151 snap to the centre 128, while 104 and 152 stay: a dead
    // zone of 23 on either side of 128. Kind 1 shows the same, with 127 becoming 128 and 200 kept.
    // In the kind 3 row just the first value is centred: 105 turns into 128 there but stays 105 in
    // second place. Kind 7 is not a known one, so it becomes 0, and kind 0 has all four sticks
    // centred.
    const Case cases[] = {
        {2, {104, 105, 151, 152}, 2, {104, 128, 128, 152}},
        {1, {0, 127, 200, 255}, 1, {0, 128, 200, 255}},
        {7, {1, 2, 3, 4}, 0, {128, 128, 128, 128}},
        {0, {0, 255, 0, 255}, 0, {128, 128, 128, 128}},
        {3, {105, 105, 151, 10}, 3, {128, 105, 151, 10}},
    };
    for (const Case &k : cases) {
        // A u8 would be streamed as a character; the cast makes the trace show a number.
        SCOPED_TRACE(int(k.kind));
        // The valid field starts at 0, so the check for 1 below proves that normalising sets it.
        // The button word has a mixed pattern to show that it passes through unchanged.
        PsxNetPad pad{0x1234, {k.sticks[0], k.sticks[1], k.sticks[2], k.sticks[3]}, k.kind, 0};
        psx_netplay_normalize_pad(&pad);
        EXPECT_EQ(pad.buttons, 0x1234);
        EXPECT_EQ(pad.type, k.want_kind);
        EXPECT_EQ(pad.valid, 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.axis[i], k.want_sticks[i]) << "stick " << i;
    }
    psx_netplay_normalize_pad(nullptr);
}

TEST(NetplayPad, ReleaseLeavesBothPortsNeutralAndDigital) {
    sio_init();
    for (int port = 0; port < 2; ++port) {
        // Each part differs from what the release must leave behind. Button bits are active low,
        // so 0x0000 means everything is held; the sticks are off centre and the pad is analogue. A
        // release that missed one part would fail the matching check.
        const PsxNetPad held{0x0000, {10, 20, 30, 40}, 1, 1};
        psx_pad_apply_to_sio(port, &held);
    }
    psx_netplay_release_pads();
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFF);
        EXPECT_EQ(sio_get_pad_analog(port), 0);
        // Releasing lets go of the controls but does not unplug the pad: the port still reports a
        // controller.
        EXPECT_EQ(sio_get_pad_connected(port), 1);
        u8 sticks[4];
        sio_get_pad_sticks(port, sticks);
        for (u8 s : sticks) EXPECT_EQ(s, 0x80);
    }
}

// The switches are read from the environment once and then remembered, so each test has to start
// and end with that memory cleared. TearDown needs both steps: unsetting the variables alone would
// leave the remembered answer, and forgetting alone would let the next test read them again.
class StartDiagnostics : public ::testing::Test {
protected:
    void SetUp() override { psx_start_diag_forget(); }
    void TearDown() override {
        unsetenv("PSX_START_BISECT");
        unsetenv("PSX_START_CONSUMER");
        psx_start_diag_forget();
    }
    // Splits at line feeds without adding an empty piece for the one that ends the text. For
    // "ab\ncd\n" the start moves from 0 to 3 to 6, which is the size, and the result is "ab" and
    // "cd". Empty text gives an empty list, but a blank line in the middle is kept.
    static std::vector<std::string> lines(const std::string &text) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            // Without a further line feed, end is npos and the length becomes a huge number.
            // substr cuts that to what is left, so an unfinished last line is returned whole.
            out.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
};

TEST_F(StartDiagnostics, OnlyTheExactValueOneSwitchesOn) {
    // Near misses of "1", among them one with a trailing space, to show that the value is neither
    // trimmed nor read as a number.
    for (const char *value : {"1 ", "true", "0", ""}) {
        SCOPED_TRACE(std::string("\"") + value + "\"");
        // Needed in every pass; otherwise the answer found for the first value would be reused for
        // the rest and their rows would test nothing.
        psx_start_diag_forget();
        setenv("PSX_START_BISECT", value, 1);
        setenv("PSX_START_CONSUMER", value, 1);
        // Only one stderr capture may be open at a time in googletest, so each pass has to close
        // its own with GetCapturedStderr before the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_start_bisect_enabled(), 0);
        psx_start_bisect_log("sdl", 1, 1, 1, 1, 1, 1, 1, 1);
        EXPECT_EQ(psx_start_consumer_offline_frame(), 0u);
        // Start is bit 3 and active low: 0xFFFF with 0x0008 cleared is 0xFFF7, so this is a press
        // that would be worth a line if the switch were on.
        psx_start_consumer_note(0, 1, 0xFFF7);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(StartDiagnostics, BisectAnnouncesOnceAndLogsEverySample) {
    setenv("PSX_START_BISECT", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_bisect_enabled(), 1);
    // The second call must add no second announcement; the count of three lines below depends on
    // it.
    EXPECT_EQ(psx_start_bisect_enabled(), 1);
    // A null path is printed as "?", a negative sample as "na", and another nonzero sample as 1.
    // So -1 and -3 show up as sdl=na and sio=na, while 5 and 7 become cap=1 and latch=1.
    psx_start_bisect_log(nullptr, 42, -1, 5, 0, -3, 7, 0, 1);
    psx_start_bisect_log("cap", 43, 0, 0, 0, 0, 0, 0, 0);
    unsetenv("PSX_START_BISECT");  // cached: still on
    EXPECT_EQ(psx_start_bisect_enabled(), 1);
    const auto out = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "vexilcast: start-bisect ON (PSX_START_BISECT=1 \u2014 every SDL/cap/stage/sio Start sample; "
                      "hold Start 1s offline + online; compare streams)");
    // rfind with position 0 can match only at the start, which makes it a prefix test. The wall
    // clock value that follows changes from run to run, so the rest of the line is searched for
    // separately.
    EXPECT_EQ(out[1].rfind("vexilcast: start-bisect n=1 mode=offline path=? wall_ms=", 0), 0u) << out[1];
    EXPECT_NE(out[1].find(" sim=42 sdl=na cap=1 deb=0 sio=na latch=1 tip_hold=0 resim=1"), std::string::npos)
        << out[1];
    EXPECT_NE(out[2].find("n=2 mode=offline path=cap "), std::string::npos) << out[2];
}

TEST_F(StartDiagnostics, ConsumerWritesOneLinePerChangeOfStart) {
    setenv("PSX_START_CONSUMER", "1", 1);
    testing::internal::CaptureStderr();
    // While the switch is on, each call counts one frame further, from 1. In the test above, with
    // the switch off, the same call answered 0.
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
    psx_start_consumer_note(0, 10, 0xFFFF);  // first sample
    psx_start_consumer_note(0, 10, 0xFFFF);  // same tick, same state
    psx_start_consumer_note(0, 11, 0xFFFF);  // new tick, unchanged
    psx_start_consumer_note(0, 12, 0xFFF7);  // press
    psx_start_consumer_note(0, 12, 0xFFFF);  // release in the same tick
    psx_start_consumer_note(1, 13, 0xFFF7);  // another slot's first sample
    psx_start_consumer_note(1, 13, 0xFFF7);  // held at one tick
    psx_start_consumer_note(3, 13, 0xFFF7);  // no such slot
    const auto out = lines(testing::internal::GetCapturedStderr());
    // One announcement and five of the eight notes. A note is dropped when both tick and Start
    // state match the last one of its slot, or when the slot does not exist. A new tick is enough
    // for a line even if Start has not moved, as tick 11 shows, and so is a change within one
    // tick, as at tick 12.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].rfind("vexilcast: start-consumer ON (PSX_START_CONSUMER=1 \u2014 per-sim Start bit", 0), 0u);
    // The edge mark compares with the previous sample of the same slot. Slot 1 begins with Start
    // held and still shows "-", because there is nothing earlier to compare with. Dropped notes do
    // not use up a number, so n runs from 1 to 5 without a gap.
    const char *expected[] = {
        "n=1 mode=offline sim=10 slot=0 start=0 edge=- buttons=ffff wall_ms=",
        "n=2 mode=offline sim=11 slot=0 start=0 edge=- buttons=ffff wall_ms=",
        "n=3 mode=offline sim=12 slot=0 start=1 edge=\u2193 buttons=fff7 wall_ms=",
        "n=4 mode=offline sim=12 slot=0 start=0 edge=\u2191 buttons=ffff wall_ms=",
        "n=5 mode=offline sim=13 slot=1 start=1 edge=- buttons=fff7 wall_ms=",
    };
    for (int i = 0; i < 5; ++i) {
        // The first captured line is the announcement, so sample i is found one place further on.
        const std::string &line = out[std::size_t(i) + 1];
        EXPECT_EQ(line.rfind(std::string("vexilcast: start-consumer ") + expected[i], 0), 0u) << line;
        // " resim=0" is exactly eight characters. It is compared from the end because the clock
        // value before it has no fixed length.
        EXPECT_EQ(line.substr(line.size() - 8), " resim=0") << line;
    }
}

// Wraps calls with different signatures into one table. The results are widened to long long, so
// an int -1 and an unsigned tick can share one column without changing value.
struct Answer {
    const char *name;
    std::function<long long()> call;
    long long expected;
};
// The lambda postpones the call until the loop runs it, and #fn keeps the function's name for the
// failure message.
#define ANSWER(fn, value) Answer{#fn, [] { return (long long)fn(); }, value}
#define ANSWER_ARGS(fn, value, ...) Answer{#fn, [] { return (long long)fn(__VA_ARGS__); }, value}

TEST(NetplayEntryPoints, AnswerAsWithoutATransport) {
    // Slots and ports answer -1 here, since 0 would name a real one. Admission answers 1, so a
    // game loop that polls it is not held up. The mapping from simulation to wire tick returns its
    // input unchanged, and seats are valid from 0 to 7, with 8 and -1 testing the two edges.
    const Answer answers[] = {
        ANSWER(psx_netplay_active, 0), ANSWER(psx_netplay_is_running, 0), ANSWER(psx_netplay_is_host, 0),
        ANSWER(psx_netplay_is_spectator, 0), ANSWER(psx_netplay_sim_tick, 0), ANSWER(psx_netplay_seat_count, 0),
        ANSWER(psx_netplay_is_resimulating, 0), ANSWER(psx_netplay_rollback_mode, 0),
        ANSWER_ARGS(psx_netplay_request_save, 0, 1), ANSWER_ARGS(psx_netplay_request_load, 0, 1),
        ANSWER_ARGS(psx_netplay_sim_pad, 0, 0, nullptr), ANSWER(psx_netplay_input_player, 0),
        ANSWER_ARGS(psx_netplay_local_view, 0, nullptr, nullptr),
        ANSWER(psx_netplay_local_slot, -1), ANSWER(psx_netplay_local_port, -1),
        ANSWER_ARGS(psx_netplay_start, -1, nullptr), ANSWER(psx_netplay_poll_admit, 1),
        ANSWER(psx_netplay_input_delay, 2), ANSWER(psx_netplay_running_liveness_timeout_ms, 1500),
        ANSWER(psx_netplay_rb_active, 0), ANSWER(psx_netplay_rb_is_resimulating, 0),
        ANSWER(psx_netplay_rb_sticky_bb_pc, 0), ANSWER(psx_netplay_rb_snap_count, 0),
        ANSWER(psx_netplay_rb_replay_ticks_total, 0), ANSWER(psx_netplay_rb_try_admit, 0),
        ANSWER_ARGS(np_sched_pre_admit, 0, 5), ANSWER(np_sched_real_delay_enabled, 1),
        ANSWER_ARGS(np_sched_wire_for_sim, 1234567, 1234567u),
        ANSWER(psx_lobby_connected, 0), ANSWER(psx_lobby_list_count, 0), ANSWER_ARGS(psx_lobby_list_get, 0, 0),
        ANSWER_ARGS(psx_lobby_connect, -1, "ws://x"), ANSWER_ARGS(psx_lobby_join, -1, "room"),
        ANSWER(psx_lobby_request_start, -1), ANSWER(psx_lobby_local_wire_slot, -1),
        ANSWER(psx_lobby_spectator_slot_base, 64), ANSWER(psx_lobby_ice_take_guest_agent, 0),
        ANSWER_ARGS(psx_lobby_seat_valid, 1, 0), ANSWER_ARGS(psx_lobby_seat_valid, 1, 7),
        ANSWER_ARGS(psx_lobby_seat_valid, 0, 8), ANSWER_ARGS(psx_lobby_seat_valid, 0, -1),
    };
    for (const Answer &a : answers) EXPECT_EQ(a.call(), a.expected) << a.name;

    const std::pair<const char *, const char *> texts[] = {
        {psx_netplay_transport_name(), "none"}, {psx_lobby_game_version(), "0.1.7"},
        {np_sched_admit_stall_tag(), ""},      {psx_lobby_display_name(), ""},
        {psx_lobby_player_id(), ""},           {psx_lobby_automatch_error(), ""},
    };
    // EXPECT_STREQ tells a null pointer from an empty text, so the rows with "" also require a
    // real string.
    for (const auto &[got, want] : texts) EXPECT_STREQ(got, want);

    const PsxLobbyJoinInfo *join = psx_lobby_join_info();
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->ice_hub, 0);
    // Repeated calls must give the same object, so its address can be kept between them.
    EXPECT_EQ(psx_lobby_join_info(), join);
    EXPECT_EQ(psx_lobby_bios_offer()->present, 0u);
}

TEST(NetplayEntryPoints, OutParametersAndTextBuffers) {
    // Zero would mean that all buttons are held. Getting 0xFFFF back proves that the neutral state
    // is written even though the call reports 0 for no live pad.
    u16 buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
    EXPECT_EQ(psx_netplay_live_pad_buttons(nullptr), 0);

    char buf[16];
    // The odd starting values show that the counters are reset and not merely left at zero.
    int max_players = 9, players = 9;
    EXPECT_EQ(psx_netplay_diag_snapshot(buf, sizeof buf, &max_players, &players), 0);
    EXPECT_STREQ(buf, "off");
    EXPECT_EQ(max_players, 0);
    EXPECT_EQ(players, 0);
    // Every output may be left out, the text buffer included.
    EXPECT_EQ(psx_netplay_diag_snapshot(nullptr, 0, nullptr, nullptr), 0);

    u32 tick = 9;
    int lead = 9;
    // The size includes the terminator: three bytes hold two letters, so "off" is cut to "of".
    psx_netplay_admit_wait_info(buf, 3, &tick, &lead);
    EXPECT_STREQ(buf, "of");
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(lead, 0);
    psx_netplay_link_diag(buf, sizeof buf);
    EXPECT_STREQ(buf, "off");

    // A one-byte buffer has room for the terminator and nothing else. The 'x' in it shows that the
    // failing call still writes there.
    char err[1] = {'x'};
    EXPECT_EQ(psx_lobby_replay_room("room", err, sizeof err), -1);
    EXPECT_EQ(err[0], '\0');
    char long_err[64];
    EXPECT_EQ(psx_lobby_ingest_record("{}", long_err, sizeof long_err), -1);
    EXPECT_STREQ(long_err, "this build has no lobby client");

    // Nine bytes are just enough for the eight letters of "openbios" and the terminator. The CRC
    // and the description start with other values, so both must be cleared by the call.
    char token[9], desc[8] = "x";
    u32 crc = 7;
    EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, desc, sizeof desc), 0);
    EXPECT_STREQ(token, "openbios");
    EXPECT_EQ(crc, 0u);
    EXPECT_STREQ(desc, "");

    const char *reason = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 0, 0, 0, &reason), 1);
    EXPECT_STREQ(reason, "stub");
}

TEST(NetplayEntryPoints, CpuForPresentDigestClearsTheResumeCell) {
    CPUState src{};
    // Gives each register its own nonzero value, from 1 to 94, so a register that was skipped,
    // swapped or cleared is noticed.
    for (int i = 0; i < 32; ++i) src.gpr[i] = u32(i * 3 + 1);
    src.pc = 0x80010000u;
    CPUState dst{};
    dst.gpr[5] = 0xDEADBEEFu;
    // A null source must leave the destination as it was; the marker in register 5 shows that
    // nothing was copied or cleared.
    psx_netplay_rb_cpu_for_present_digest(&dst, nullptr);
    EXPECT_EQ(dst.gpr[5], 0xDEADBEEFu);
    // The registers are copied over the marker, while pc ends up 0 although the source holds
    // 0x80010000. Two states that differ in pc alone thus give the same copy.
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    EXPECT_EQ(dst.pc, 0u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(dst.gpr[i], src.gpr[i]);
    psx_netplay_rb_cpu_for_present_digest(nullptr, &src);
}

TEST(NetplayEntryPoints, LobbyUrlFromTheEnvironment) {
    {
        // An empty variable counts as not set, so the built-in address is used.
        ScopedEnv env{{"PSX_NET_LOBBY_URL", ""}};
        EXPECT_STREQ(psx_lobby_default_url(), "ws://lobby.invalid:8765/");
    }
    {
        ScopedEnv env{{"PSX_NET_LOBBY_URL", "ws://127.0.0.1:9000/"}};
        EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:9000/");
    }
    // Both scopes have ended and the variable is gone, yet the default returns. The address is
    // therefore looked up anew and not remembered, unlike the START switches above.
    EXPECT_STREQ(psx_lobby_default_url(), "ws://lobby.invalid:8765/");
}

}  // namespace
