// JogCon force feedback through a fake haptic layer: the effects the guest's
// motor commands become, the device's lifetime and the log lines.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config_apply.h"
#include "host_rumble.h"
#include "input_test_util.h"
#include "player_input.h"
#include "psx_haptic.h"
#include "psx_jogcon_ffb_sdl.h"

namespace {

// Drives the JogCon force feedback with a virtual wheel and a fake haptic layer that records calls
// instead of moving a motor. The fixture installs kFakeOps, wheel_frame binds the wheel to player
// 1 and sends one motor command, and the tests then read this record. The ops are lambdas without
// captures, so they reach the current test's record through g_haptic, which has to stay set while
// a device is open. An effect counts as played when an update is followed by a run.
struct FakeHaptic {
    u32 features = SDL_HAPTIC_CONSTANT | SDL_HAPTIC_SPRING;
    int opens = 0, closes = 0, stop_alls = 0;
    std::vector<SDL_HapticEffect> created;
    std::vector<std::pair<int, SDL_HapticEffect>> played;  // effect id and data
    std::vector<int> stopped;
};
FakeHaptic *g_haptic = nullptr;
// A recognisable non-null handle. The fake ops ignore the device they are given, so it is never
// dereferenced here.
SDL_Haptic *const kDevice = reinterpret_cast<SDL_Haptic *>(0x5A5A);
// Effect data from the latest update. The run call carries only an id, so the two are joined there
// to show what was playing with which values.
SDL_HapticEffect g_pending{};

const PsxHapticOps kFakeOps{
    [] { return true; },
    [](SDL_Joystick *) {
        ++g_haptic->opens;
        return kDevice;
    },
    [](SDL_Haptic *) { return g_haptic->features; },
    [](SDL_Haptic *, const SDL_HapticEffect *e) {
        g_haptic->created.push_back(*e);
        // Ids start at 7, not 0, so code that mixed up an id with a creation index would fail. The
        // constant effect is created first and gets 7, the spring gets 8.
        return int(g_haptic->created.size()) - 1 + 7;  // ids the device chose
    },
    [](SDL_Haptic *, int, const SDL_HapticEffect *e) {
        g_pending = *e;
        return true;
    },
    [](SDL_Haptic *, int id, u32 iterations) {
        EXPECT_EQ(iterations, 1u);
        g_haptic->played.emplace_back(id, g_pending);
        return true;
    },
    [](SDL_Haptic *, int id) {
        g_haptic->stopped.push_back(id);
        return true;
    },
    [](SDL_Haptic *) {
        ++g_haptic->stop_alls;
        return true;
    },
    [](SDL_Haptic *) { ++g_haptic->closes; },
};

class HostRumbleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { input_test_sdl_start(); }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        input_test_reset();
        g_haptic = &haptic;
        psx_haptic_set_ops(&kFakeOps);
        // Trace lines go to stdout, where they would break the exact comparisons of wheel_frame's
        // result.
        unsetenv("PSX_RUMBLE_TRACE");
        g_jogcon_ffb = 1;
        g_jogcon_ffb_invert = 0;
    }
    void TearDown() override {
        // Closing comes first because it calls back into the fake ops, which dereference g_haptic.
        close_players();
        psx_haptic_set_ops(nullptr);
        g_haptic = nullptr;
        g_jogcon_ffb = 0;
        g_jogcon_ffb_invert = 0;
        input_test_reset();
    }
    // Player 1 on a wheel, its haptic device opened by the first frame.
    std::string wheel_frame(u8 command, u8 strength) {
        // Binding happens once per test. Its own output is captured and dropped, so the returned
        // text holds only what the drive call printed.
        if (!g_players[0].gamepad) {
            set_player_device(g_players[0], "auto", 1);
            testing::internal::CaptureStdout();
            refresh_player_devices();
            testing::internal::GetCapturedStdout();
        }
        testing::internal::CaptureStdout();
        host_jogcon_ffb_drive(0, command, strength);
        return testing::internal::GetCapturedStdout();
    }
    FakeHaptic haptic;
    VirtualGamepad wheel{"Racing Wheel"};
};

TEST_F(HostRumbleTest, MotorCommandsBecomeEffects) {
    const std::string opened = wheel_frame(0, 0);
    EXPECT_EQ(opened, "vexilcast runtime: EXPERIMENTAL JogCon force feedback on slot 1 (constant yes, spring yes)\n");
    ASSERT_EQ(haptic.created.size(), 2u);
    EXPECT_EQ(haptic.created[0].type, SDL_HAPTIC_CONSTANT);
    EXPECT_EQ(haptic.created[0].constant.length, 120u);
    EXPECT_EQ(haptic.created[0].constant.direction.dir[0], 1);
    EXPECT_EQ(haptic.created[1].type, SDL_HAPTIC_SPRING);
    EXPECT_EQ(haptic.created[1].condition.right_sat[0], 0xFFFF);
    EXPECT_EQ(g_players[0].ffb.constant_effect, 7);
    EXPECT_EQ(g_players[0].ffb.spring_effect, 8);

    struct Row {
        u8 command, strength;
        int invert;
        int constant;  // played level, 0 = stopped
        int spring;    // played coefficient, 0 = stopped
    };
    // Strength runs to 15 and scales 32767 with the fraction dropped: 1 gives 32767 / 15 = 2184,
    // and 8 gives 17475. Command 1 pushes one way and 2 the other, invert flips the sign, and 3
    // and 7 use the spring, which has no sign.
    const Row rows[] = {
        {1, 15, 0, 32767, 0}, {1, 15, 1, -32767, 0}, {2, 15, 0, -32767, 0},
        {2, 1, 1, 2184, 0},   {3, 1, 0, 0, 2184},    {7, 8, 0, 0, 17475},
    };
    for (const Row &row : rows) {
        // Only the records are cleared, not the device, so each row also checks that the other
        // effect is stopped on the switch.
        haptic.played.clear();
        haptic.stopped.clear();
        g_jogcon_ffb_invert = row.invert;
        wheel_frame(row.command, row.strength);
        const int cmd = row.command, strength = row.strength;
        ASSERT_EQ(haptic.played.size(), 1u) << cmd << " " << strength;
        const auto &[id, effect] = haptic.played[0];
        if (row.constant) {
            EXPECT_EQ(id, 7);
            EXPECT_EQ(effect.constant.level, row.constant) << cmd << " " << strength;
            EXPECT_EQ(effect.constant.length, 120u);
            EXPECT_EQ(haptic.stopped, std::vector<int>{8}) << "no spring with a constant force";
        } else {
            EXPECT_EQ(id, 8);
            EXPECT_EQ(effect.condition.right_coeff[0], row.spring);
            EXPECT_EQ(effect.condition.left_coeff[0], row.spring);
            EXPECT_EQ(effect.condition.length, 120u);
            EXPECT_EQ(haptic.stopped, std::vector<int>{7});
        }
    }

    haptic.played.clear();
    wheel_frame(1, 0);
    EXPECT_TRUE(haptic.played.empty()) << "strength 0 plays nothing";
    EXPECT_EQ(haptic.stop_alls, 1) << "and stops what was playing";
    wheel_frame(0, 9);
    EXPECT_EQ(haptic.stop_alls, 1) << "nothing left to stop";

    close_player(g_players[0]);
    EXPECT_EQ(haptic.closes, 1);
    EXPECT_EQ(g_players[0].ffb.haptic, nullptr);
    EXPECT_EQ(g_players[0].ffb.constant_effect, -1);
}

// With no constant support a single effect is created, and the constant id keeps its -1. Command 1
// then plays nothing, while spring commands still work at full strength.
TEST_F(HostRumbleTest, SpringOnlyWheel) {
    haptic.features = SDL_HAPTIC_SPRING;
    EXPECT_NE(wheel_frame(1, 15).find("(constant no, spring yes)"), std::string::npos);
    EXPECT_EQ(g_players[0].ffb.constant_effect, -1);
    EXPECT_TRUE(haptic.played.empty()) << "constant commands do nothing";
    wheel_frame(3, 15);
    ASSERT_EQ(haptic.played.size(), 1u);
    EXPECT_EQ(haptic.played[0].second.condition.right_coeff[0], 32767);
}

TEST_F(HostRumbleTest, WheelWithoutEffectsIsClosedAndNotRetried) {
    haptic.features = SDL_HAPTIC_SINE;
    EXPECT_EQ(wheel_frame(1, 15), "") << "no line without a working open";
    EXPECT_EQ(haptic.closes, 1);
    EXPECT_EQ(g_players[0].ffb.haptic, nullptr);
    // A second frame must not open the device again: the failed attempt is remembered, so opens
    // stays at 1.
    wheel_frame(1, 15);
    EXPECT_EQ(haptic.opens, 1);
}

TEST_F(HostRumbleTest, TraceLinesAndThePlayerSetting) {
    setenv("PSX_RUMBLE_TRACE", "1", 1);
    wheel_frame(0, 0);
    EXPECT_EQ(wheel_frame(1, 15), "vexilcast ffb: slot=1 jogcon cmd=1 strength=15 constant=32767 spring=0 host=wheel\n");
    EXPECT_EQ(wheel_frame(1, 15), "") << "only changes are traced";
    // The variable is changed after tracing has already run, so a value kept from the first read
    // would still print a line for this new command.
    setenv("PSX_RUMBLE_TRACE", "0", 1);
    EXPECT_EQ(wheel_frame(3, 2), "");

    testing::internal::CaptureStdout();
    // The spring from the last frame is still playing, so turning the setting off has to stop it
    // and clear the remembered command. The tick afterwards must not start it again.
    psx_jogcon_ffb_set_player_enabled(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vexilcast: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
    EXPECT_EQ(haptic.stop_alls, 1);
    EXPECT_FALSE(g_players[0].ffb_playing);
    EXPECT_EQ(g_players[0].ffb_last.command, 0);
    EXPECT_EQ(g_jogcon_ffb, 0);
    haptic.played.clear();
    host_rumble_tick();
    EXPECT_TRUE(haptic.played.empty());
}

}  // namespace
