// The pad protocol through the serial port: bytes sent, replies and
// acknowledges per byte for each pad type and mode; the host's setters and
// the stick conversion.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sio.h"
#include "sio_pad.h"
#include "sio_test_util.h"

// Its own namespace: the program's sources also compile as one unit.
namespace sio_pad_test {

namespace {

// Active low, with bits 0, 3 and 15 clear. The halves 0xF6 and 0x7F differ, so swapped bytes show
// in the replies.
constexpr u16 BUTTONS = 0x7FF6;
constexpr u8 LO = BUTTONS & 0xFF;
constexpr u8 HI = BUTTONS >> 8;

// One selected run of bytes, where sent, replies and acks have equal length. The low digit of the
// ID in the second reply counts 16-bit words after the 0x5A: 0x41 has one, so 3 + 2 = 5 bytes, and
// 0x73 has three, so 3 + 6 = 9.
struct Exchange {
    std::vector<u8> sent;
    std::vector<u8> replies;
    const char *acks;  // '1' per acknowledged byte
};

// setup runs on a freshly reset port and must hold a callable; the exchanges then follow one
// another without a reset, so each sees the mode its predecessors left. check may be null.
struct PadCase {
    const char *name;
    std::function<void()> setup;
    std::vector<Exchange> exchanges;
    std::function<void()> check;
};

// 0x01 addresses the pad and 0x42 polls it. A digital pad takes all nine bytes only while it is in
// configuration mode.
const std::vector<u8> POLL9 = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The fourth byte decides: 0x01 enters configuration mode and 0x00 leaves it.
const std::vector<u8> ENTER_CONFIG = {0x01, 0x43, 0x00, 0x01, 0x00};
// Answered like a poll, with the ID 0x41, since the new mode shows from the next exchange on.
const Exchange DIGITAL_ENTER = {ENTER_CONFIG, {0xFF, 0x41, 0x5A, LO, HI}, "11110"};
const Exchange CONFIG_LEAVE = {{0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                               {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0},
                               "111111110"};

// p3 and p4 land in the fourth and fifth byte; for 0x44 they are the mode and the lock, so 0x01,
// 0x03 means analog and locked.
std::vector<u8> config_cmd(u8 cmd, u8 p3 = 0, u8 p4 = 0) { return {0x01, cmd, 0x00, p3, p4, 0x00, 0x00, 0x00, 0x00}; }

void digital() {
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, BUTTONS);
}

void analog() {
    digital();
    // The arguments are left X, left Y, right X, right Y, while the poll sends the right stick
    // first: 0x30, 0x40, 0x10, 0x20.
    sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
}

// Building the table just stores the setup and check functions; the port is touched when
// ProtocolTable calls them.
const std::vector<PadCase> &pad_cases() {
    static const std::vector<PadCase> cases = {
        {"digital poll", digital, {{{0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, LO, HI}, "11110"}}, nullptr},
        {"analog poll: right X, right Y, left X, left Y",
         analog,
         {{POLL9, {0xFF, 0x73, 0x5A, LO, HI, 0x30, 0x40, 0x10, 0x20}, "111111110"}},
         nullptr},
        {"configuration mode: entered, reported as F3 with eight bytes, left",
         digital,
         {DIGITAL_ENTER,
          {POLL9, {0xFF, 0xF3, 0x5A, LO, HI, 0x80, 0x80, 0x80, 0x80}, "111111110"},
          CONFIG_LEAVE,
          {{0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, LO, HI}, "11110"}},
         [] { EXPECT_EQ(sio_get_pad_config_mode(0), 0); }},
        {"0x44 switches to analog and locks",
         digital,
         {DIGITAL_ENTER,
          {config_cmd(0x44, 0x01, 0x03), {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, "111111110"},
          CONFIG_LEAVE,
          {POLL9, {0xFF, 0x73, 0x5A, LO, HI, 0x80, 0x80, 0x80, 0x80}, "111111110"}},
         [] {
             EXPECT_EQ(sio_get_pad_analog(0), 1);
             EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
             EXPECT_EQ(sio_toggle_pad_mode(0), 0) << "a locked pad refuses the host's toggle";
         }},
        {"0x45 on a digital and on an analog pad",
         digital,
         {DIGITAL_ENTER,
          {config_cmd(0x45), {0xFF, 0xF3, 0x5A, 0x00, 0x02, 0x01, 0x02, 0x01, 0x00}, "111111110"},
          {config_cmd(0x44, 0x01), {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, "111111110"},
          {config_cmd(0x45), {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x01, 0x02, 0x01, 0x00}, "111111110"}},
         nullptr},
        {"fixed rows of 0x46, 0x47 and 0x4C",
         digital,
         {DIGITAL_ENTER,
          {config_cmd(0x46), {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}, "111111110"},
          {config_cmd(0x47), {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, "111111110"},
          {config_cmd(0x4C), {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, "111111110"}},
         nullptr},
        {"0x4D maps the motors, the next poll drives them",
         analog,
         {{ENTER_CONFIG, {0xFF, 0x73, 0x5A, LO, HI}, "11111"},
          {{0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
           "111111110"},
          {{0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           "111111110"},
          CONFIG_LEAVE,
          {{0x01, 0x42, 0x00, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0x73, 0x5A, LO, HI, 0x30, 0x40, 0x10, 0x20},
           "111111110"}},
         [] {
             // The map 0x00, 0x01 ties the small motor to the fourth byte of a poll and the large
             // one to the fifth; the last poll sent 0xFF and 0x80 there.
             u8 small_motor = 0;
             u8 large_motor = 0;
             EXPECT_EQ(sio_get_pad_rumble(0, &small_motor, &large_motor), 0x80);
             EXPECT_EQ(small_motor, 0xFF);
             EXPECT_EQ(large_motor, 0x80);
         }},
        {"JogCon steering and direction bits",
         [] {
             digital();
             sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
         },
         {{POLL9, {0xFF, 0xE3, 0x5A, LO, HI, 0x00, 0x00, 0x00, 0x00}, "111111110"}},
         [] {
             // Steering is the distance of left X from 0x80 as a signed low-byte-first word: 0x90
             // gives 0x0010, and 0x70 further down gives 0xFFF0. The byte after it tells the
             // direction of the change since the last poll, 1 for up and 2 for down.
             sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80);
             SioExchange ex = sio_test_exchange(0, POLL9);
             EXPECT_EQ(ex.replies, (std::vector<u8>{0xFF, 0xE3, 0x5A, LO, HI, 0x10, 0x00, 0x01, 0x00}));
             ex = sio_test_exchange(0, POLL9);
             EXPECT_EQ(ex.replies[7], 0x00) << "same steering: no direction";
             sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
             ex = sio_test_exchange(0, POLL9);
             EXPECT_EQ(ex.replies[5], 0xF0);
             EXPECT_EQ(ex.replies[6], 0xFF) << "signed 16-bit steering";
             EXPECT_EQ(ex.replies[7], 0x02);
         }},
        {"NeGcon answers only the poll",
         [] {
             digital();
             // The 0x40 is the steering, passed in the place of left X; the other three values
             // come from the next call.
             sio_set_pad_type(0, 3, 0x40, 0x80, 0x80, 0x80);
             sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
         },
         {{POLL9, {0xFF, 0x23, 0x5A, LO, HI, 0x40, 0x11, 0x22, 0x33}, "111111110"},
          {{0x01, 0x43, 0x00, 0x00}, {0xFF, 0x23, 0xFF, 0xFF}, "1000"},
          // After the end only a new 0x01 is answered.
          {{0x01, 0x43, 0x00, 0x01, 0x42}, {0xFF, 0x23, 0xFF, 0xFF, 0x23}, "10011"}},
         nullptr},
        {"no pad: 0xFF without acknowledge", [] {}, {{{0x01, 0x42, 0x00}, {0xFF, 0xFF, 0xFF}, "000"}}, nullptr},
        {"legacy configuration: 0x43 always F3, 0x44 refused",
         [] {
             digital();
             sio_set_legacy_cfg(1);
         },
         {{config_cmd(0x43, 0x01), {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, "111111110"},
          {config_cmd(0x44, 0x02), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "100000000"}},
         [] { EXPECT_EQ(sio_get_pad_config_mode(0), 0); }},
        {"a pad without configuration commands answers its ID and ends",
         [] {
             digital();
             // Enters configuration mode first, so that the next call has a mode to end.
             sio_test_exchange(0, ENTER_CONFIG);
             sio_set_pad_config_capable(0, 0);
         },
         {{{0x01, 0x43, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0xFF, 0xFF, 0xFF}, "10000"},
          {{0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, LO, HI}, "11110"}},
         [] { EXPECT_EQ(sio_get_pad_config_mode(0), 0) << "switching the commands off left configuration mode"; }},
        {"no card: 0x81 goes unanswered, a following 0x01 reaches the pad",
         digital,
         {{{0x81, 0x01, 0x42}, {0xFF, 0xFF, 0x41}, "011"}},
         nullptr},
    };
    return cases;
}

// Turns the flags into the table's notation, so a mismatch prints as two short strings.
std::string acks_text(const std::vector<int> &acks) {
    std::string s;
    for (int a : acks) s += a ? '1' : '0';
    return s;
}

TEST(SioPadTest, ProtocolTable) {
    for (const PadCase &c : pad_cases()) {
        SCOPED_TRACE(c.name);
        sio_test_reset();
        c.setup();
        for (size_t i = 0; i < c.exchanges.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "exchange " << i);
            const Exchange &e = c.exchanges[i];
            const SioExchange got = sio_test_exchange(0, e.sent);
            EXPECT_EQ(got.replies, e.replies);
            EXPECT_EQ(acks_text(got.acks), e.acks);
        }
        if (c.check) c.check();
    }
    // Undoes the switch that the legacy case turned on.
    sio_set_legacy_cfg(0);
}

TEST(SioPadTest, HostTypeRequestsWaitForTheNextExchange) {
    sio_test_reset();
    digital();
    // Each toggle changes the pending type and not the pad: digital to analog, then back to
    // digital.
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    sio_test_exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "two toggles cancel";
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "not before the exchange starts";
    // The request is taken up at the start of the exchange, so the second reply already carries
    // the analog ID.
    EXPECT_EQ(sio_test_exchange(0, {0x01, 0x42}).replies[1], 0x73);

    // In configuration mode a type request stays pending.
    sio_test_exchange(0, ENTER_CONFIG);
    sio_request_pad_type(0, 0);
    sio_test_exchange(0, POLL9);
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    // The exchange that leaves the mode is followed by a short poll, whose start gives the request
    // its chance.
    sio_test_exchange(0, CONFIG_LEAVE.sent);
    sio_test_exchange(0, {0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), 0);

    // A locked pad takes only a switch into or out of NeGcon.
    sio_test_exchange(0, ENTER_CONFIG);
    sio_test_exchange(0, config_cmd(0x44, 0x01, 0x03));
    sio_test_exchange(0, CONFIG_LEAVE.sent);
    // Refused while locked: the pad remains analog after the next exchange.
    sio_request_pad_type(0, 0);
    sio_test_exchange(0, {0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    sio_request_pad_type(0, 3);
    sio_test_exchange(0, {0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), 3);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0) << "leaving the DualShock family unlocks";
}

TEST(SioPadTest, PressCountersSkipHeldButtonsAndClearOnConnectOrTypeChange) {
    sio_test_reset();
    SioPadInputHistory h{};
    EXPECT_EQ(sio_get_resolved_digital_pad(0, &h), 0) << "not connected";
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFFE);  // Select pressed
    sio_set_pad_state_slot(0, 0xFFFE);  // still held
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(0, 0xBFFE);  // Select again, Cross
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    // A press is a change from released to pressed: Select went down at the first and the fourth
    // call, the repeat in between being held.
    EXPECT_EQ(h.press_count[0], 2u);
    EXPECT_EQ(h.press_count[14], 1u);
    // The mask is the inverse of 0xBFFE: bits 0 and 14.
    EXPECT_EQ(h.pressed_mask, 0x4001u);
    const u32 generation = h.generation;

    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_EQ(h.generation, generation + 2);
    EXPECT_EQ(h.press_count[0], 0u);
    EXPECT_EQ(h.pressed_mask, 0x4001u) << "taken from the buttons held at the change";
    sio_set_pad_state_slot(0, 0xBFFE);
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_EQ(h.press_count[0], 0u) << "held across the change";

    sio_set_pad_connected(0, 0);
    // The press of Select happens while the pad is disconnected and is still down when it
    // connects.
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(0, 0xFFFE);
    sio_connect_pad(0);
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_EQ(h.press_count[0], 0u) << "connecting clears the counters";
}

TEST(SioPadTest, PortsAboveOneDoNothing) {
    sio_test_reset();
    sio_connect_pad(2);
    // All buttons pressed: if port 2 were folded onto port 0, the 0xFFFF check below would fail.
    sio_set_pad_state_slot(2, 0x0000);
    sio_set_pad_type(5, 1, 0, 0, 0, 0);
    sio_set_pad_sticks(-1, 0, 0, 0, 0);
    EXPECT_EQ(sio_get_pad_connected(0) + sio_get_pad_connected(1), 0);
    EXPECT_EQ(sio_get_pad_connected(2), 0);
    // -1 is no possible 16-bit button word, so it cannot be mistaken for a reading.
    EXPECT_EQ(sio_get_pad_buttons_slot(2), -1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_analog(2), 0);
    u8 sticks[4] = {};
    sio_get_pad_sticks(7, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    u8 small_motor = 1;
    EXPECT_EQ(sio_get_pad_rumble(3, &small_motor, nullptr), 0);
    // Cleared from 1 although the port does not exist, and a null pointer for the other motor is
    // accepted.
    EXPECT_EQ(small_motor, 0);
    EXPECT_EQ(sio_toggle_pad_mode(2), 0);
    const PsxNetPad frame = {0x0000, {1, 2, 3, 4}, 1, 1};
    psx_pad_apply_to_sio(2, &frame);
    psx_pad_apply_to_sio(0, nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST(SioPadTest, FramesApplyButtonsSticksAndTypeRequests) {
    sio_test_reset();
    sio_connect_pad(1);
    const PsxNetPad analog_frame = {BUTTONS, {0x10, 0x20, 0x30, 0x40}, 1, 1};
    psx_pad_apply_to_sio(1, &analog_frame);
    EXPECT_EQ(sio_get_pad_analog(1), 0) << "the type follows at the next exchange";
    const SioExchange ex = sio_test_exchange(1, POLL9);
    EXPECT_EQ(ex.replies, (std::vector<u8>{0xFF, 0x73, 0x5A, LO, HI, 0x30, 0x40, 0x10, 0x20}));

    // For a NeGcon the four stick bytes are reused: left X stays the steering, right X and right Y
    // become the first two values and left Y the third.
    const PsxNetPad negcon_frame = {0xFFFF, {0x44, 0x55, 0x66, 0x77}, 3, 1};
    psx_pad_apply_to_sio(1, &negcon_frame);
    u8 values[3] = {};
    sio_get_pad_negcon(1, values);
    EXPECT_EQ(values[0], 0x66);
    EXPECT_EQ(values[1], 0x77);
    EXPECT_EQ(values[2], 0x55);
    u8 sticks[4] = {};
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(sticks[0], 0x44);
    EXPECT_EQ(sticks[1], 0x80);
}

struct StickCase {
    int x, y, deadzone, anti_deadzone;
    u8 out_x, out_y;
};

// Expected bytes are 0x80 plus the scaled deflection, for positive input on a range of 127: 16384
// / 32767 * 127 is about 64, giving 0xC0. Past the deadzone the length starts at the
// anti-deadzone: 8000 of 32767 is about 31 steps, so 4001 gives 0x9F. At the corner the length is
// cut to 1 and each axis keeps 0.707, about 90 steps, or 0xDA.
TEST(SioPadTest, StickToDualshock) {
    // In the last row the deadzone of -50 acts as 0 and the anti-deadzone of 40000 as full range,
    // so a deflection of 100 already reaches 0xFF.
    const StickCase cases[] = {
        {0, 0, 0, 0, 0x80, 0x80},
        {32767, 0, 0, 0, 0xFF, 0x80},
        {-32768, 0, 0, 0, 0x00, 0x80},
        {0, 32767, 0, 0, 0x80, 0xFF},
        {16384, 0, 0, 0, 0xC0, 0x80},
        {32767, 32767, 0, 0, 0xDA, 0xDA},  // radial: the corner is cut to the circle
        {3000, 0, 4000, 0, 0x80, 0x80},    // inside the deadzone
        {32767, 0, 32767, 0, 0x80, 0x80},  // deadzone above 32766 turns the stick off
        {4001, 0, 4000, 8000, 0x9F, 0x80}, // just outside: about a quarter deflection
        {32767, 0, 4000, 8000, 0xFF, 0x80},
        {0, 100, -50, 40000, 0x80, 0xFF},  // clamped deadzone and anti-deadzone
    };
    for (const StickCase &c : cases) {
        u8 x = 0;
        u8 y = 0;
        psx_stick_to_dualshock(c.x, c.y, c.deadzone, c.anti_deadzone, &x, &y);
        EXPECT_EQ(x, c.out_x) << c.x << "," << c.y << " dz " << c.deadzone << " adz " << c.anti_deadzone;
        EXPECT_EQ(y, c.out_y) << c.x << "," << c.y << " dz " << c.deadzone << " adz " << c.anti_deadzone;
    }
}

}  // namespace

}  // namespace sio_pad_test
