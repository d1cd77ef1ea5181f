// End to end: a virtual gamepad, then a keyboard player, sampled by the host
// frame's pad step and polled by guest code through the serial port.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <vector>

#include "guest_devices_util.h"
#include "pad_test_util.h"
#include "sio_pad.h"

namespace {

// Boots the polling program with the players as they are, sampled once the
// way the host frame does, and returns port 1's button word as the guest read it.
int guest_polled_buttons(const char *rom, const char *device, int mode) {
    close_players();
    player_input_reset_records();
    set_player_device(g_players[0], device, mode);
    CPUState ctx;
    if (!guest_devices_boot(&ctx, rom)) return -1;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    guest_devices_attach();
    SDL_UpdateGamepads();
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0xFFFFFFFFu);
    apply_input_override_port2(0xFFFFFFFFu);
    env_pad_hold_apply();
    const u32 end = guest_devices_run(&ctx);
    if (end != u32(PSX_SCHED_LOBBY) || guest_result_word(GUEST_RESULT_STATUS) != GUEST_RESULT_DONE) return -2;
    const u32 lo = guest_result_word(GUEST_RESULT_FIRST + 3) & 0xFF;
    const u32 hi = guest_result_word(GUEST_RESULT_FIRST + 4) & 0xFF;
    return int(lo | hi << 8);
}

TEST(PadGuestTest, AGamepadThenAKeyboardPlayerReachTheGuest) {
#ifndef VX_GUEST_SIO_PAD_POLL_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("vexilcast pad test", 320, 240, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    PadTestKeys keys;
    pad_test_reset(keys);

    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Test Pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    SDL_Joystick *joystick = SDL_OpenJoystick(id);
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_UpdateJoysticks();

    EXPECT_EQ(guest_polled_buttons(VX_GUEST_SIO_PAD_POLL_ROM, "gamepad", 1), 0xBFFF) << "Cross on the gamepad";
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, false);
    SDL_UpdateJoysticks();
    EXPECT_EQ(guest_polled_buttons(VX_GUEST_SIO_PAD_POLL_ROM, "gamepad", 1), 0xFFFF);

    keys.held[psx_keybinds_get_button(1, 4)] = true;
    EXPECT_EQ(guest_polled_buttons(VX_GUEST_SIO_PAD_POLL_ROM, "keyboard", 2), 0xBFFF) << "Cross on the keyboard";
    keys.held.fill(false);
    EXPECT_EQ(guest_polled_buttons(VX_GUEST_SIO_PAD_POLL_ROM, "keyboard", 2), 0xFFFF);

    SDL_CloseJoystick(joystick);
    SDL_DetachVirtualJoystick(id);
    pad_test_reset(keys);
    SDL_DestroyWindow(window);
    SDL_Quit();
#endif
}

}  // namespace
