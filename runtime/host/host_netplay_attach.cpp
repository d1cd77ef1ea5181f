// The host's side of the netplay glue: what the match end, the admission
// wait and the local view reach in the running host.
#include <SDL3/SDL.h>

#include "gpu_gl_renderer.h"
#include "gpu_render.h"
#include "host_aspect.h"
#include "host_netplay.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_present.h"
#include "host_services.h"
#include "host_state.h"
#include "menu_host.h"
#include "mod_netplay.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "psx_keybinds.h"
#include "scheduler.h"
#include "session_control.h"
#include "sw_renderer.h"
#include "widescreen.h"

namespace {

// Gives the 0, 1 and 2 codes the layer's player_device promises; a kind other than gamepad or
// keyboard counts as no device. The index is used unmasked, so player must already be a valid slot
// of g_players.
int player_device_kind(int player) {
    const int kind = g_players[player].kind;
    return kind == PLAYER_GAMEPAD ? 1 : kind == PLAYER_KEYBOARD ? 2 : 0;
}

// The last picture again while the guest is held: OpenGL re-presents its last
// frame, the SDL presenter its held picture with the host overlays.
void present_held_picture() {
    // An active OpenGL renderer without the re-present hook draws nothing, and it never falls
    // through to the SDL path. With Vulkan active, or before a held picture is valid, the call
    // does nothing.
    if (g_gl_active) {
        if (const auto again = host_services().gl_renderer_represent_last) again();
    } else if (!g_vk_active && s_sw_hold_valid) {
        rewind_pause_present();
    }
}

// Cross-multiplying compares the ratios exactly, without rounding: 16:9 gives 144 == 144 and
// returns 1, while 64:27 gives 576 against 567 and 432 and returns 0.
int configured_aspect_mode() {
    const long long num = g_video_aspect_num, den = g_video_aspect_den;
    if (num * 9 == den * 21) return 2;
    return num * 9 == den * 16 ? 1 : 0;
}

}  // namespace

// Replaces only the entries set here; the rest keep what the layer already holds. Since
// host_netplay_reset puts the defaults back, this has to run again after it.
void host_attach_netplay() {
    HostNetplayLayer &l = host_netplay_layer();
    l.shutdown_runtime = shutdown_runtime;
    l.request_lobby_return = psx_request_return_to_lobby;
    l.lobby_return_pending = psx_return_to_lobby_requested;
    l.restore_swap_interval = apply_present_cadence;
    // The hook is looked up on each call, so one installed after this attach still takes effect,
    // and an empty one is skipped.
    l.watchdog_pause = [](int paused) {
        if (const auto set = host_services().watchdog_set_host_paused) set(paused);
    };
    l.watchdog_beat = [] {
        if (const auto beat = host_services().watchdog_beat) beat();
    };
    l.rescan_devices = refresh_player_devices;
    l.refresh_gamepads = SDL_UpdateGamepads;
    l.present_held = present_held_picture;
    l.capture_pad = [](int slot, PsxNetPad *pad) { return capture_pad_slot_exclusive(slot, pad, 0); };
    // The mask keeps the index at 0 or 1 whatever number comes in.
    l.pad_mode = [](int player) { return g_players[player & 1].mode; };
    l.player_is_wheel = [](int player) { return g_players[player & 1].wheel ? 1 : 0; };
    l.mods_change_input = [] { return VexilCastV4::mod_runtime_netplay_input_active() ? 1 : 0; };
    l.player_device = player_device_kind;
    l.gamepad_start = [](int player) {
        SDL_Gamepad *pad = g_players[player & 1].gamepad;
        return pad && SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_START) ? 1 : 0;
    };
    // The keybinds count players from 1, the layer from 0.
    l.keyboard_pad_word = [](int player) { return u16(psx_keybinds_pad_word(pad_key_state(), player + 1)); };
    l.configured_aspect_mode = configured_aspect_mode;
    l.set_local_viewport = gpu_ws_set_netplay_local_viewport;
    // Any mode but 2 selects 16:9, including 0.
    l.set_fixed_aspect = [](int mode) { psx_debug_display_aspect(mode == 2 ? 21 : 16, 9, 0); };
    l.set_adaptive_widening = [](int on) {
        if (on) psx_debug_display_aspect(21, 9, 1);
    };
    l.sw_faithful_authority = sw_set_faithful_authority;
    l.gl_active = [] { return g_gl_active; };
    l.vk_running = [] { return g_vk_active; };
    l.gl_set_cpu_auth_dual = gl_renderer_set_cpu_auth_dual;
    l.session_scale = [] { return g_video_scale; };
    l.set_render_scale = [](int scale) { gr_set_scale(scale); };
    l.set_software_backend = [] { gr_set_backend(GPU_RENDERER_SOFTWARE); };
    l.latency_backend = [](const char *name) {
        if (const auto set = host_services().latency_ring_set_backend) set(name);
    };
    // The one link in the other direction: host code ends a match through this service.
    host_services().netplay_soft_exit = netplay_soft_exit;
}
