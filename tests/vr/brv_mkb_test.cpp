// The action table, the binding grammar and the wheel of the
// mouse-and-keyboard layer.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "brv_mkb.h"

namespace brv_mkb_test {

// Exercises the mouse-and-keyboard controls without a window or a game. Tests that need a control
// set start from this fresh default one, rebind an action through its text form where needed, then
// either ask whether the action is held for a given key array and mouse mask, or feed wheel
// amounts and take the resulting steps back out. Held state is passed in on each query, while
// wheel steps stay pending inside the controls until they are taken.
BrvMkbControls defaults() {
    BrvMkbControls controls;
    brv_mkb_controls_reset(&controls);
    return controls;
}

// Rows 0 and 19 are the ends of the table, so 20 and -1 are the first indices outside it and give
// null. A wheel slot stores its direction in the value: -1 for down, 1 for up.
TEST(BrvMkbActions, TableHasTwentyRowsAndEveryDefaultParses) {
    EXPECT_STREQ(brv_mkb_action_id(0), "forward");
    EXPECT_STREQ(brv_mkb_action_id(19), "menu_back");
    EXPECT_STREQ(brv_mkb_action_default(18), "key:8,key:40,mouse:1");
    EXPECT_EQ(brv_mkb_action_id(20), nullptr);
    EXPECT_EQ(brv_mkb_action_default(-1), nullptr);
    BrvMkbControls controls = defaults();
    EXPECT_EQ(controls.actions[BRV_MKB_FIRE].count, 2);
    EXPECT_EQ(controls.actions[BRV_MKB_FIRE].slots[0].kind, BRV_MKB_MOUSE);
    EXPECT_EQ(controls.actions[BRV_MKB_FIRE].slots[1].value, 40);
    EXPECT_EQ(controls.actions[BRV_MKB_NEXT_WEAPON].slots[1].kind, BRV_MKB_WHEEL);
    EXPECT_EQ(controls.actions[BRV_MKB_NEXT_WEAPON].slots[1].value, -1);
    EXPECT_EQ(controls.actions[BRV_MKB_PREV_WEAPON].slots[0].value, 1);
}

TEST(BrvMkbGrammar, AcceptsAndRejectsAsTheGrammarSays) {
    struct Case {
        int action;
        const char *text;
        bool accepted;
    };
    // Numbers start at 1 and carry no leading zero; 511 is the last key and 5 the last mouse
    // button. Three slots fit and a fourth refuses the whole text. Wheel slots are taken for the
    // two weapon-change actions but refused for fire, even behind a valid key.
    const Case cases[] = {
        {BRV_MKB_JUMP, "key:1,key:2,key:3,key:4", false},
        {BRV_MKB_JUMP, "key:1,key:2,key:3", true},
        {BRV_MKB_FIRE, "wheel:up", false},
        {BRV_MKB_FIRE, "key:4,wheel:down", false},
        {BRV_MKB_PREV_WEAPON, "wheel:up,key:20", true},
        {BRV_MKB_NEXT_WEAPON, "wheel:down", true},
        {BRV_MKB_USE, "key:0", false},
        {BRV_MKB_USE, "key:512", false},
        {BRV_MKB_USE, "key:07", false},
        {BRV_MKB_USE, "key:1000", false},
        {BRV_MKB_USE, "key:", false},
        {BRV_MKB_USE, "key:5x", false},
        {BRV_MKB_USE, "key:-5", false},
        {BRV_MKB_USE, "mouse:6", false},
        {BRV_MKB_USE, "mouse:0", false},
        {BRV_MKB_USE, "key:511", true},
        {BRV_MKB_USE, "mouse:5", true},
        {BRV_MKB_USE, "none", true},
        {BRV_MKB_USE, "none,none,none", true},
        {BRV_MKB_USE, "", false},
        {BRV_MKB_USE, "key:4,", false},
        {BRV_MKB_USE, ",key:4", false},
        {BRV_MKB_USE, "key:4,,key:5", false},
        {BRV_MKB_USE, "Key:4", false},
        {BRV_MKB_USE, " key:4", false},
        {BRV_MKB_USE, "wheel:left", false},
        {BRV_MKB_USE, "nonenonenonenonenonenone", false},
    };
    for (const Case &c : cases) {
        BrvMkbControls controls = defaults();
        // Copied before the call because a refused text must leave the old binding in place,
        // including when its first slot was valid, as in "key:4,wheel:down".
        const BrvMkbActionBinding before = controls.actions[c.action];
        EXPECT_EQ(brv_mkb_controls_set(&controls, c.action, c.text), c.accepted ? 1 : 0) << c.text;
        if (!c.accepted) {
            EXPECT_EQ(controls.actions[c.action].count, before.count) << c.text;
            EXPECT_EQ(controls.actions[c.action].slots[0].value, before.slots[0].value) << c.text;
        }
    }
}

TEST(BrvMkbGrammar, RejectedJumpKeepsSpaceAndBackspace) {
    BrvMkbControls controls = defaults();
    EXPECT_EQ(brv_mkb_controls_set(&controls, BRV_MKB_JUMP, "key:4,key:5,key:6,key:7"), 0);
    bool keys[512] = {};
    keys[44] = true;
    EXPECT_TRUE(brv_mkb_action_down(&controls, BRV_MKB_JUMP, keys, 512, 0));
    keys[44] = false;
    keys[42] = true;
    EXPECT_TRUE(brv_mkb_action_down(&controls, BRV_MKB_JUMP, keys, 512, 0));
    keys[42] = false;
    // Key 4 stood first in the refused text, so a parser that stored slots as it read them would
    // report jump as held here.
    keys[4] = true;
    EXPECT_FALSE(brv_mkb_action_down(&controls, BRV_MKB_JUMP, keys, 512, 0));
}

TEST(BrvMkbGrammar, NoneCountsAsASlotAndStoresNothingHeld) {
    BrvMkbControls controls = defaults();
    ASSERT_EQ(brv_mkb_controls_set(&controls, BRV_MKB_USE, "none,key:9"), 1);
    // The empty slot keeps its place, so key 9 sits in slot 1 and the lookup has to go on past
    // slot 0 to find it.
    EXPECT_EQ(controls.actions[BRV_MKB_USE].count, 2);
    EXPECT_EQ(controls.actions[BRV_MKB_USE].slots[0].kind, BRV_MKB_NONE);
    bool keys[512] = {};
    keys[9] = true;
    EXPECT_TRUE(brv_mkb_action_down(&controls, BRV_MKB_USE, keys, 512, 0));
}

TEST(BrvMkbControls, HeldKeysMouseButtonsAndShortKeyArrays) {
    BrvMkbControls controls = defaults();
    bool keys[512] = {};
    EXPECT_TRUE(brv_mkb_action_down(&controls, BRV_MKB_FIRE, keys, 512, 1u << 0));
    EXPECT_FALSE(brv_mkb_action_down(&controls, BRV_MKB_FIRE, keys, 512, 1u << 2));
    EXPECT_TRUE(brv_mkb_action_down(&controls, BRV_MKB_AIM, keys, 512, 1u << 2));
    ASSERT_EQ(brv_mkb_controls_set(&controls, BRV_MKB_USE, "key:300"), 1);
    keys[300] = true;
    // The length is a count of entries: key 300 needs at least 301 of them. With 300 the entry
    // must not be read, although this array is longer and holds true there.
    EXPECT_FALSE(brv_mkb_action_down(&controls, BRV_MKB_USE, keys, 300, 0));
    EXPECT_TRUE(brv_mkb_action_down(&controls, BRV_MKB_USE, keys, 301, 0));
    EXPECT_FALSE(brv_mkb_action_down(&controls, BRV_MKB_USE, nullptr, 512, 0));
    // Wheel slots are never held.
    EXPECT_FALSE(brv_mkb_action_down(&controls, BRV_MKB_PREV_WEAPON, keys, 512, 0xFFFFFFFFu));
}

// Adds up the signed steps until a take returns 0, which gives the net count.
int drain(BrvMkbControls *controls) {
    int total = 0;
    for (int step; (step = brv_mkb_controls_take_wheel(controls)) != 0;) total += step;
    return total;
}

TEST(BrvMkbWheel, StepsFromAmounts) {
    struct Case {
        const char *next_binding;
        const char *prev_binding;
        double amounts[3];
        int steps;  // net pending steps, + toward the next weapon
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Amounts add up and whole steps are split off: 0.4 + 0.7 = 1.1 gives one step, while 0.4 -
    // 0.3 + 0.5 = 0.6 gives none. Pending steps stop at 16 either way. An amount that is not
    // finite is dropped without losing the fraction: 0.6, NaN, 0.6 still makes 1.2. With both
    // actions on wheel up the net is zero.
    const Case cases[] = {
        {nullptr, nullptr, {0.4, 0.7, 0.0}, -1},  // wheel up = previous weapon
        {nullptr, nullptr, {-0.4, -0.7, 0.0}, 1},
        {nullptr, nullptr, {0.4, -0.3, 0.5}, 0},
        {nullptr, nullptr, {-40.0, 0.0, 0.0}, 16},
        {nullptr, nullptr, {40.0, 0.0, 0.0}, -16},
        {nullptr, nullptr, {nan, inf, -inf}, 0},
        {nullptr, nullptr, {0.6, nan, 0.6}, -1},
        {"wheel:down", "key:20", {3.0, 0.0, 0.0}, 0},
        {"wheel:down", "key:20", {-3.0, 0.0, 0.0}, 3},
        {"wheel:up", "wheel:up", {2.0, 0.0, 0.0}, 0},
    };
    for (const Case &c : cases) {
        BrvMkbControls controls = defaults();
        if (c.next_binding) {
            ASSERT_EQ(brv_mkb_controls_set(&controls, BRV_MKB_NEXT_WEAPON, c.next_binding), 1);
        }
        if (c.prev_binding) {
            ASSERT_EQ(brv_mkb_controls_set(&controls, BRV_MKB_PREV_WEAPON, c.prev_binding), 1);
        }
        for (double amount : c.amounts) brv_mkb_controls_wheel(&controls, amount);
        EXPECT_EQ(drain(&controls), c.steps) << c.amounts[0];
        EXPECT_EQ(brv_mkb_controls_take_wheel(&controls), 0);
    }
}

TEST(BrvMkbWheel, TakeGoesTowardZeroOneStepAtATime) {
    BrvMkbControls controls = defaults();
    brv_mkb_controls_wheel(&controls, -2.0);
    // An amount of -2.0 leaves two steps pending toward the next weapon; each take returns 1 and
    // lowers the count by one.
    EXPECT_EQ(brv_mkb_controls_take_wheel(&controls), 1);
    EXPECT_EQ(controls.wheel_steps, 1);
    EXPECT_EQ(brv_mkb_controls_take_wheel(&controls), 1);
    EXPECT_EQ(brv_mkb_controls_take_wheel(&controls), 0);
}

}  // namespace brv_mkb_test
