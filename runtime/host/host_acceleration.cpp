#include "host_acceleration.h"

#include <SDL3/SDL.h>

#include "config_apply.h"
#include "fntrace.h"
#include "host_events.h"
#include "host_frame.h"
#include "host_frame_services.h"
#include "host_keymap.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_services.h"
#include "host_state.h"
#include "psx_keybinds.h"
#include "psx_memory.h"
#include "session_control.h"
#include "sio_pad.h"

LoadTransitionEntry s_load_transitions[LOAD_TRANSITION_RING_SIZE];
u64 s_load_transition_total = 0;

namespace {

constexpr u32 kLoadRunLimit = 0xFFFFF;
constexpr int kTurboAfterFrames = 3;
constexpr int kXaMovieHold = 4;
constexpr u16 kStartHeld = 0xFFF7;

bool s_key_was_down = false;
bool s_pad_was_down = false;
bool s_toggle_pad_was_down = false;

u32 s_load_run = 0;
int s_release_run = 0;
LoadTransitionEntry s_last_transition{};

bool s_fmv_primed = false;
u32 s_fmv_skip_last_mdec = 0;
int s_fmv_skip_hold = 0;

int query(int (*entry)()) { return entry ? entry() : 0; }

bool resimulating() {
    const auto resim = host_services().selfcheck_resim_active;
    return resim && resim();
}

bool keys_window_focused() { return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0; }

// A key player 1 plays with is not the host's while the game holds it.
bool turbo_key_down() {
    if (!sdl_window || g_headless || !keys_window_focused()) return false;
    int count = 0;
    const bool *state = SDL_GetKeyboardState(&count);
    if (!state || count < SDL_SCANCODE_COUNT) return false;
    bool keys[SDL_SCANCODE_COUNT];
    psx_keybinds_host_keys(state, keys);
    return host_keymap_down(HOST_KEY_TURBO, keys, s32(SDL_GetModState())) != 0;
}

bool fast_forward_pad_down() {
    return hotkey_shortcut_down(HOST_PAD_HOTKEY_FAST_FORWARD, int(g_hotkey_pad_fast_forward));
}

void note_transition(u8 cd_data_read, u8 loading, u8 turbo) {
    if (cd_data_read == s_last_transition.cd_data_read && loading == s_last_transition.loading &&
        turbo == s_last_transition.turbo)
        return;
    LoadTransitionEntry &entry = s_load_transitions[s_load_transition_total & (LOAD_TRANSITION_RING_SIZE - 1)];
    entry.frame = u32(s_frame_count);
    entry.ticks_ms = u32(SDL_GetTicks());
    entry.load_run = u16(s_load_run > 0xFFFF ? 0xFFFF : s_load_run);
    entry.cd_data_read = cd_data_read;
    entry.loading = loading;
    entry.turbo = turbo;
    ++s_load_transition_total;
    s_last_transition = entry;
}

// The first few loading frames run normally; the turbo outlasts the load by the release frames.
void turbo_loading() {
    const HostFrameSources &sources = host_frame_sources();
    const bool loading = fntrace_is_game_started() &&
                         (query(sources.cdrom_load_in_progress) || query(sources.cdrom_savestate_cd_wait_active));
    bool turbo = false;
    if (!g_turbo_loads_enabled || resimulating()) {
        s_load_run = 0;
        s_release_run = 0;
    } else if (!loading) {
        s_load_run = 0;
        if (s_release_run > 0) {
            --s_release_run;
            turbo = true;
        }
    } else {
        if (s_load_run < kLoadRunLimit) ++s_load_run;
        if (s_load_run > kTurboAfterFrames || s_release_run > 0) {
            s_release_run = g_turbo_load_release_frames;
            turbo = true;
        }
    }
    if (query(sources.bios_boot_turbo_active)) turbo = true;
    g_turbo_load_active = turbo ? 1 : 0;
    note_transition(u8(query(sources.cdrom_data_read_active) ? 1 : 0), u8(loading), u8(turbo));
}

bool movie_skip_decision() {
    const HostFrameSources &sources = host_frame_sources();
    const u32 decodes = sources.mdec_get_decode_count ? sources.mdec_get_decode_count() : 0;
    const bool fresh = s_fmv_primed && decodes != s_fmv_skip_last_mdec;
    s_fmv_primed = true;
    s_fmv_skip_last_mdec = decodes;
    const bool xa = query(sources.cdrom_xa_stream_active) != 0;
    if (!fresh) {
        if (s_fmv_skip_hold <= 0 || --s_fmv_skip_hold <= 0) return false;
        return xa || g_fmv_skip_no_xa;
    }
    if (!xa) {
        if (!g_fmv_skip_no_xa) {
            if (s_fmv_skip_hold > 0) --s_fmv_skip_hold;
            return false;
        }
        s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
        return s_fmv_skip_hold > 0;
    }
    s_fmv_skip_hold = kXaMovieHold;
    return true;
}

// The game ends the movie itself when its frame total is reached; without the
// table, Start held on the first pad skips it.
void movie_skipping() {
    bool skip = false;
    if (g_auto_skip_fmv && !resimulating()) skip = movie_skip_decision();
    g_movie_skip_active = skip ? 1 : 0;
    if (!skip) return;
    if (g_fmv_skip_total_table) {
        const u32 movie = psx_read_byte(u32(g_fmv_skip_movie_id));
        psx_host_write_half(u32(g_fmv_skip_total_table) + 2 * movie, u16(g_fmv_skip_end_total));
    } else {
        sio_set_pad_state_slot(0, kStartHeld);
    }
}

}  // namespace

void host_acceleration_toggles() {
    const bool key = turbo_key_down();
    const bool pad = fast_forward_pad_down();
    const bool toggle_pad =
        hotkey_shortcut_down(HOST_PAD_HOTKEY_FAST_FORWARD_TOGGLE, int(g_hotkey_pad_fast_forward_toggle));
    if (g_fast_forward_toggle_mode && ((key && !s_key_was_down) || (pad && !s_pad_was_down))) fast_forward_toggle_flip();
    if (toggle_pad && !s_toggle_pad_was_down) fast_forward_toggle_flip();
    s_key_was_down = key;
    s_pad_was_down = pad;
    s_toggle_pad_was_down = toggle_pad;
}

void host_acceleration_tick() {
    turbo_loading();
    movie_skipping();
    g_fast_forward_held = !g_fast_forward_toggle_mode && (turbo_key_down() || fast_forward_pad_down()) ? 1 : 0;
}

void host_acceleration_reset() {
    s_load_run = 0;
    s_release_run = 0;
    s_last_transition = {};
    g_turbo_load_active = 0;
    host_movie_skip_reset();
}

void host_movie_skip_reset() {
    s_fmv_primed = false;
    s_fmv_skip_last_mdec = 0;
    s_fmv_skip_hold = 0;
    g_movie_skip_active = 0;
}
