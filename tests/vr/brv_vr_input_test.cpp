// The controllers mapped to the guest's pad: menu and play layouts, the
// inverse of the game's analog response, the source on synthetic guest
// tables, and the synthetic controllers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "brv_vr_input.h"
#include "psx_openxr.h"
#include "vr_aim_world.h"
#include "vr_tree_world.h"

namespace brv_vr_input_test {

using namespace vr_aim_world;
using vr_tree_world::w32;

// Centre 128, both scales 256 and gain 1: a byte b gives level |b - 128|,
// and the curve returns the level itself.
BrvVrAxisTables linear_tables() {
    // Zero-initialised first, so whatever the two loops leave alone stays 0. Tests that need a
    // faulty or uneven table copy this one and change a single field or part of the curve, which
    // keeps the cause of a different result plain.
    BrvVrAxisTables t{};
    for (auto &axis : t.axis) axis = BrvVrAxisEntry{128, 256, 256, 1};
    for (int i = 0; i < 128; ++i) t.curve[i] = static_cast<u8>(i);
    return t;
}

// The byte nearest 128 whose forward response is r (first on a tie, scanning upward).
int nearest_byte_with(const BrvVrAxisTables &t, int axis, int r) {
    // 128 doubles as the mark for "nothing found yet" and is also what comes back when no byte
    // gives r. Callers therefore ask for nonzero responses, where byte 128 itself can't be the
    // answer.
    int found = 128;
    for (int b = 0; b < 256; ++b)
        if (brv_vr_analog_response(&t, axis, b) == r && (found == 128 || std::abs(b - 128) < std::abs(found - 128)))
            found = b;
    return found;
}

// A record with focus but every active flag 0, so the mapper sees no stick, trigger or button
// until a test row switches one on. The size field has to be filled in, since the record carries
// its own length.
PsxOpenXrInput focused_input() {
    PsxOpenXrInput s{};
    s.size = sizeof(s);
    s.focused = 1;
    return s;
}

// The pad word is active low: 0xFFFF means nothing is held, and a held button clears its bit.
bool pressed(const VAVEreControllerState &s, u32 bit) { return (s.buttons & bit) == 0; }

TEST(BrvVrInput, ForwardRuleAndItsInverse) {
    const BrvVrAxisTables t = linear_tables();
    // 80 lies 48 below the centre, hence -48. Upward, 165 is 37 above the centre and still reads
    // 0, while 166 gives the first level past the band, 38.
    EXPECT_EQ(brv_vr_analog_response(&t, 1, 80), -48);
    EXPECT_EQ(brv_vr_analog_response(&t, 1, 165), 0) << "positive dead band";
    EXPECT_EQ(brv_vr_analog_response(&t, 1, 166), 38);
    // Axis 3, byte 256 and a null table all answer 0, the response of a stick at rest, instead of
    // reading outside the tables.
    EXPECT_EQ(brv_vr_analog_response(&t, 3, 80), 0);
    EXPECT_EQ(brv_vr_analog_response(&t, 1, 256), 0);
    EXPECT_EQ(brv_vr_analog_response(nullptr, 1, 80), 0);
    // Levels 38..127 are reachable both ways, so 127 is the largest.
    struct Case {
        double wanted;
        int level;  // signed
    };
    // The wanted share is scaled by the largest reachable level and the nearest level wins: 0.375
    // * 127 = 47.6 gives 48. A small nonzero wish never falls back to rest, so 0.1 * 127 = 12.7
    // still gives 38, the smallest level there is. A wish of 2.0 ends at 127.
    const Case cases[] = {{-0.375, -48}, {0.375, 48}, {1.0, 127}, {-1.0, -127}, {0.1, 38}, {2.0, 127}};
    for (const Case &c : cases) {
        const int b = inverse_axis(&t, 1, c.wanted);
        EXPECT_EQ(brv_vr_analog_response(&t, 1, b), c.level) << c.wanted;
        EXPECT_EQ(b, nearest_byte_with(t, 1, c.level)) << c.wanted;
    }
    // Zero and NaN both mean centre, so a bad value can't turn into a deflection.
    EXPECT_EQ(inverse_axis(&t, 1, 0.0), 128);
    EXPECT_EQ(inverse_axis(&t, 1, std::nan("")), 128);

    // A curve with plateaus: levels 32, 40 .. 120 both ways; half of 120 lies
    // between 56 and 64, the smaller wins, and of its bytes 65..72 the one
    // nearest 128.
    BrvVrAxisTables p = linear_tables();
    // i / 8 * 8 rounds down to a multiple of 8. Index 38, the first past the dead band, falls to
    // 32, which is why 32 is the smallest level. The wish of -0.5 is -60, exactly as far from 56
    // as from 64, and 128 - 56 = 72 is the expected byte.
    for (int i = 0; i < 128; ++i) p.curve[i] = static_cast<u8>(i / 8 * 8);
    const int b = inverse_axis(&p, 0, -0.5);
    EXPECT_EQ(b, nearest_byte_with(p, 0, brv_vr_analog_response(&p, 0, b)));
    EXPECT_EQ(b, 72);

    // Nothing reachable on the positive side: no level is wanted.
    BrvVrAxisTables n = linear_tables();
    // Indices below 38 are already silent on the positive side because of the dead band, so
    // clearing the rest leaves no positive response at all. The inverse then answers centre
    // instead of picking a byte that does nothing.
    for (int i = 38; i < 128; ++i) n.curve[i] = 0;
    EXPECT_EQ(inverse_axis(&n, 2, 0.5), 128);
}

TEST(BrvVrInput, MenuLayout) {
    struct Case {
        const char *what;
        void (*set)(PsxOpenXrInput &);
        u32 buttons;  // pressed
    };
    // The rows fix the rules from both sides. A stick counts as a direction somewhere between 0.5
    // and 0.6, and a trigger of 0.55 is a press. A trigger of 1.2 is out of range and ignored, not
    // clamped to a press. A value whose active flag is 0 counts for nothing, however large it is.
    const Case cases[] = {
        {"stick 0.5 right", [](PsxOpenXrInput &s) { s.active[0] = 1, s.stick[0][0] = 0.5f; }, 0},
        {"stick 0.6 right", [](PsxOpenXrInput &s) { s.active[0] = 1, s.stick[0][0] = 0.6f; }, BRV_PAD_RIGHT},
        {"stick left and up", [](PsxOpenXrInput &s) { s.active[0] = 1, s.stick[0][0] = -0.9f, s.stick[0][1] = 0.9f; },
         BRV_PAD_LEFT | BRV_PAD_UP},
        {"stick down, inactive", [](PsxOpenXrInput &s) { s.stick[0][1] = -1.0f; }, 0},
        {"trigger 1.2", [](PsxOpenXrInput &s) { s.trigger_active[1] = 1, s.trigger[1] = 1.2f; }, 0},
        {"trigger 0.55", [](PsxOpenXrInput &s) { s.trigger_active[1] = 1, s.trigger[1] = 0.55f; }, BRV_PAD_CROSS},
        {"trigger not active", [](PsxOpenXrInput &s) { s.trigger[1] = 0.9f; }, 0},
        {"A and B", [](PsxOpenXrInput &s) { s.buttons[1] = s.buttons_active[1] = 3; }, BRV_PAD_CROSS | BRV_PAD_TRIANGLE},
        {"B not active", [](PsxOpenXrInput &s) { s.buttons[1] = 2; }, 0},
        {"menu", [](PsxOpenXrInput &s) { s.buttons[0] = s.buttons_active[0] = 4; }, BRV_PAD_START},
    };
    for (const Case &c : cases) {
        PsxOpenXrInput s = focused_input();
        c.set(s);
        VAVEreControllerState out;
        ASSERT_EQ(brv_vr_menu_input_map(&s, 0.2, &out), 1) << c.what;
        EXPECT_EQ(out.buttons, 0xFFFFu & ~c.buttons) << c.what;
        // The menu layout turns the stick into direction buttons only. The analog axis stays at
        // its centre even in the rows that push the stick.
        EXPECT_EQ(out.lx, 128u);
        EXPECT_EQ(out.analog, 1u);
    }
    PsxOpenXrInput s = focused_input();
    VAVEreControllerState out;
    EXPECT_EQ(brv_vr_menu_input_map(&s, 1.0, &out), 0) << "dead zone 1";
    // Losing focus is no error: the call still returns 1, but a button that is held and active
    // must come out released.
    s.focused = 0;
    s.buttons[1] = s.buttons_active[1] = 1;
    EXPECT_EQ(brv_vr_menu_input_map(&s, 0.2, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFFu) << "no focus is a neutral pad";
}

// Left stick 0.3 and right stick 0.9 forward.
void both_sticks_forward(PsxOpenXrInput &s) {
    s.active[0] = s.active[1] = 1;
    // Forward is positive on the headset's stick and negative on the pad's vertical axis, so the
    // expected ly values below change sign.
    s.stick[0][1] = 0.3f;
    s.stick[1][1] = 0.9f;
}

TEST(BrvVrInput, PlayLayout) {
    const BrvVrAxisTables t = linear_tables();
    struct Case {
        const char *what;
        void (*set)(PsxOpenXrInput &);
        int move;
        double lx, ly, rx;  // wanted values, 0 = centred
        u32 buttons;
    };
    // A deflection is rescaled past the dead zone of 0.2: (0.5 - 0.2) / 0.8 = 0.375, 0.3 gives
    // 0.125 and 0.9 gives 0.875. Right x is then multiplied by the turn factor 0.78 and lands on
    // lx, while left x lands on rx. Right x at 0.1 is inside the dead zone and stays centred.
    const Case cases[] = {
        {"left stick half forward", [](PsxOpenXrInput &s) { s.active[0] = 1, s.stick[0][1] = 0.5f; }, 0, 0, -0.375, 0, 0},
        {"right x 0.1", [](PsxOpenXrInput &s) { s.active[1] = 1, s.stick[1][0] = 0.1f; }, 0, 0, 0, 0, 0},
        {"right x 1.0", [](PsxOpenXrInput &s) { s.active[1] = 1, s.stick[1][0] = 1.0f; }, 0, 0.78, 0, 0, 0},
        {"right forward wins with the move flag", both_sticks_forward, 1, 0, -0.875, 0, 0},
        {"left forward stays without it", both_sticks_forward, 0, 0, -0.125, 0, 0},
        {"strafe", [](PsxOpenXrInput &s) { s.active[0] = 1, s.stick[0][0] = -1.0f; }, 0, 0, 0, -1.0, 0},
        {"buttons", [](PsxOpenXrInput &s) {
             // Nine inputs are held at once and six pad buttons are expected, so this row checks
             // the combined result and not which input gives which button.
             s.buttons[1] = s.buttons_active[1] = 1 | 2 | 8;
             s.buttons[0] = s.buttons_active[0] = 1 | 2 | 4 | 8;
             s.trigger_active[1] = 1, s.trigger[1] = 1.0f;
             s.squeeze_active[0] = 1, s.squeeze[0] = 1.0f;
         }, 0, 0, 0, 0,
         BRV_PAD_CROSS | BRV_PAD_SQUARE | BRV_PAD_CIRCLE | BRV_PAD_L2 | BRV_PAD_TRIANGLE | BRV_PAD_START},
        {"trigger 1.2", [](PsxOpenXrInput &s) { s.trigger_active[1] = 1, s.trigger[1] = 1.2f; }, 0, 0, 0, 0, 0},
    };
    // A wanted 0 means the centre byte. Other values go through the same inverse as the mapper, so
    // the rows can be written as deflections instead of bytes.
    auto byte = [&](int axis, double wanted) { return static_cast<u32>(wanted == 0 ? 128 : inverse_axis(&t, axis, wanted)); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PsxOpenXrInput s = focused_input();
        c.set(s);
        VAVEreControllerState out;
        ASSERT_EQ(brv_vr_input_map(&s, 0.2, 0.78, &t, c.move, &out), 1);
        EXPECT_EQ(out.lx, byte(0, c.lx));
        EXPECT_EQ(out.ly, byte(1, c.ly));
        EXPECT_EQ(out.rx, byte(2, c.rx));
        EXPECT_EQ(out.ry, 128u);
        EXPECT_EQ(out.buttons, 0xFFFFu & ~c.buttons);
    }
    EXPECT_EQ(byte(0, 0.78), 128u + 99u) << "0.78 of level 127";

    // The menu button is held in each refused call below, so that a refusal can be told apart from
    // a call that wrote nothing.
    PsxOpenXrInput s = focused_input();
    s.buttons[0] = s.buttons_active[0] = 4;
    VAVEreControllerState out;
    BrvVrAxisTables bad = t;
    bad.axis[2].centre = 129;
    EXPECT_EQ(brv_vr_input_map(&s, 0.2, 0.78, &bad, 0, &out), 0);
    EXPECT_TRUE(pressed(out, BRV_PAD_START)) << "buttons are stored before the checks";
    bad = t;
    bad.axis[0].gain = 0;
    EXPECT_EQ(brv_vr_input_map(&s, 0.2, 0.78, &bad, 0, &out), 0);
    // The turn factor 2.5 and the dead zone -0.1 are refused although the tables are good.
    EXPECT_EQ(brv_vr_input_map(&s, 0.2, 2.5, &t, 0, &out), 0);
    EXPECT_EQ(brv_vr_input_map(&s, -0.1, 0.78, &t, 0, &out), 0);
}

// The game's default controls and axis records in single-player RAM.
void place_guest_tables() {
    // The nine control words lie one after another. The source compares them with the defaults, so
    // a single changed word makes it give no input.
    static const u32 kControls[9] = {0x40, 0x10, 0x20, 0x01, 0x80, 0x80, 0x800, 0x200, 0x02};
    for (u32 i = 0; i < 9; ++i) w32(0x800B7790u + 4 * i, kControls[i]);
    // The three axes aren't stored in order: axis 0 uses record 3, at 0x800B74B0 + 120, axis 1
    // record 0 and axis 2 record 1. kFirst holds the word each of these records starts with. The
    // other fields are chosen so that the result equals linear_tables(), which the grip test uses
    // as its reference.
    static const u32 kRecord[3] = {3, 0, 1}, kFirst[3] = {2, 3, 0};
    for (int a = 0; a < 3; ++a) {
        const u32 r = 0x800B74B0u + 40u * kRecord[a];
        w32(r, kFirst[a]);
        g_psx_ram[(r + 0x0E) & 0x1FFFFF] = 128;
        w32(r + 0x14, 256);
        w32(r + 0x18, 256);
        w32(r + 0x20, 256);
    }
    for (u32 i = 0; i < 128; ++i) g_psx_ram[(0x8009E3ACu + i) & 0x1FFFFF] = static_cast<u8>(i);
}

class BrvVrSource : public ::testing::Test {
protected:
    void SetUp() override {
        // RAM is cleared before the tables are placed. The words around them must read 0, since a
        // stray nonzero word next to a table makes the source refuse it.
        std::memset(g_psx_ram, 0, 0x200000);
        install_services();
        VrStereoOptions o = aim_options();
        vr_stereo_reset_for_test(o);
        vr_stereo_state_for_test().native_state = 0;
        place_guest_tables();
        g_input = focused_input();
    }
};

TEST_F(BrvVrSource, TheLeftGripLetsTheRightStickMove) {
    const BrvVrAxisTables t = linear_tables();
    both_sticks_forward(g_input);
    VAVEreControllerState out;
    ASSERT_EQ(vr_controller_source(&out), 1);
    EXPECT_EQ(out.ly, static_cast<u32>(inverse_axis(&t, 1, -0.125)));
    // A squeeze of 0.55 on the left grip sets the move flag, and the stronger right stick takes
    // over forward motion: -0.125 becomes -0.875.
    g_input.squeeze_active[0] = 1;
    g_input.squeeze[0] = 0.55f;
    ASSERT_EQ(vr_controller_source(&out), 1);
    EXPECT_EQ(out.ly, static_cast<u32>(inverse_axis(&t, 1, -0.875)));
    vr_stereo_state_for_test().opt.one_stick = 2;
    // With the squeeze inactive the result has to come from the mode alone.
    g_input.squeeze_active[0] = 0;
    ASSERT_EQ(vr_controller_source(&out), 1);
    EXPECT_EQ(out.ly, static_cast<u32>(inverse_axis(&t, 1, -0.875))) << "mode 2 always moves";
}

TEST_F(BrvVrSource, UnexpectedGuestTablesOrNoInputGiveNothing) {
    VAVEreControllerState out;
    struct Case {
        const char *what;
        void (*change)();
        int result;
    };
    const Case cases[] = {
        {"default controls", [] {}, 1},
        {"a changed control", [] { w32(0x800B7790u + 4 * 6, 0x400); }, 0},
        {"a word after a control", [] { w32(0x800B7790u + 80, 1); }, 0},
        {"an axis record's kind", [] { w32(0x800B74B0u + 40 * 3, 1); }, 0},
        {"an axis record's flag", [] { w32(0x800B74B0u + 0x24, 1); }, 0},
        {"no controller record", [] { g_input_ok = 0; }, 0},
        {"menu ignores the tables", [] {
             // The first control word is broken on purpose. The result is still 1 because the menu
             // layout needs none of the guest tables.
             w32(0x800B7790u, 0);
             vr_stereo_state_for_test().native_state = 1;
         }, 1},
    };
    for (const Case &c : cases) {
        // Each row starts from a fresh world, otherwise the first changed word would make all
        // later rows fail.
        SetUp();
        c.change();
        EXPECT_EQ(vr_controller_source(&out), c.result) << c.what;
    }
}

TEST_F(BrvVrSource, SyntheticControllersPressStartForFourVblanks) {
    // The fixture's canned input is replaced by the real OpenXR entry points, because the
    // synthetic controllers are seen through those.
    GlServices services{};
    services.psx_openxr_input = psx_openxr_input;
    services.psx_openxr_hands = psx_openxr_hands;
    gl_set_services(&services);
    vr_stereo_state_for_test().native_state = 1;  // menu layout
    brv_vr_input_reset_for_test();
    unsetenv("PSX_VR_SYNTHETIC_CONTROLLERS");
    EXPECT_EQ(vr_synthetic_controller_tick(), 0);
    setenv("PSX_VR_SYNTHETIC_CONTROLLERS", "1", 1);
    // The tick comes before the read in each vblank. Counting from 0, START is down in vblanks 30,
    // 31, 32 and 33 and up in the rest of the 40.
    for (int vblank = 0; vblank < 40; ++vblank) {
        ASSERT_EQ(vr_synthetic_controller_tick(), 1);
        VAVEreControllerState out;
        ASSERT_EQ(vr_controller_source(&out), 1);
        EXPECT_EQ(pressed(out, BRV_PAD_START), vblank >= 30 && vblank <= 33) << vblank;
    }
    PsxOpenXrHands hands{};
    hands.size = sizeof(hands);
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    EXPECT_EQ(hands.focused, 1u);
    EXPECT_FLOAT_EQ(hands.pose[1][0].position_m[0], 0.18f);
    EXPECT_FLOAT_EQ(hands.pose[0][1].orientation_xyzw[2], 0.70710677f);
    EXPECT_EQ(hands.pose[0][0].flags, 15u);
    // The variable and both overrides belong to the process, so they are undone here to keep
    // synthetic controllers out of later tests.
    unsetenv("PSX_VR_SYNTHETIC_CONTROLLERS");
    psx_openxr_input_override(nullptr);
    psx_openxr_hands_override(nullptr);
}

}  // namespace brv_vr_input_test
