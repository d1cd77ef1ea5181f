// What brackets one session: the reset of session-scoped host settings before
// the devices start, and the ordered shutdown at the end of the run.
#pragma once

#include <string>

#include "psx_types.h"

// The presentation settings as the user configured them, captured before any
// plug-in may change them for the session.
struct HostModOwnedBaseline {
    s32 valid;
    s32 vsync;
    s32 frame_interpolation;
    s32 frame_interpolation_fps;
    s32 auto_skip_fmv;
    double guest_frame_period_ms;
    double frame_period_ms;
};

extern HostModOwnedBaseline g_mod_owned_baseline;
extern int g_auto_skip_fmv;
extern double g_guest_frame_period_ms;
extern int g_mod_load_wall_multiplier;
extern int g_mod_load_release_frames;
extern int g_turbo_loads_enabled;
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_load_release_frames;
extern int g_turbo_audio_sink_enabled;
extern int g_turbo_audio_sink_config_enabled;
extern int g_frame_interpolation_blend;
extern int g_frame_interpolation_source;
extern int g_mod_native_vblank_rate;
// A mod changed the session's pacing, vsync, interpolation, renderer or
// display aspect: the next session start puts the user's back.
extern int g_mod_presentation_chosen;
extern int g_direct_shortcut_allowed;
// Player 1's buttons withheld from the game: a shortcut uses them, or they were held when it did.
extern u32 g_p1_claim_latched;
extern u32 g_p1_claimed_buttons;
// A mod's rumble for a player's device: counted while set within the last 8 rumble frames.
struct HostModRumble {
    u8 small_on;
    u8 large;
    u8 valid;
    u8 reserved;
    u32 frame;  // g_rumble_vblank when it was set
};
static_assert(sizeof(HostModRumble) == 8);
extern HostModRumble g_mod_rumble[2];
extern std::string g_bezel_path;

// What the session start hands begin_game_session and gets back.
struct HostSessionBegin {
    int audio_sync_target_config = 0;  // read
    int audio_sync_target = 0;         // written
    int *pad_modes = nullptr;          // two players; written where a mod overrides
};

// Returns every session-scoped host setting to its start value and activates
// the mod plug-ins. False (after one line on standard error) stops the session.
bool begin_game_session(bool netplay, HostSessionBegin &session);

// The common exit path: cards flushed, compilers and captures stopped, audio
// and players closed. The renderer, the window and SDL are left to the caller.
void shutdown_runtime();
// The one orderly end of a run, whatever asked for it (the window's close, a
// signal, the debug server's quit, the in-game menu's quit): the exit origin
// when one is given (a signal's is set already), the shutdown above, the
// renderers, the window and SDL, then exit with `code`.
[[noreturn]] void host_quit(const char *origin, int code = 0);
// Releases the session's window, renderer, audio and players; the lobby stays.
void teardown_game_session_keep_lobby();

// Little-endian bytes of guest RAM, the offset wrapped into RAM; 0 when there is none.
u32 gcs_gate_read_ram(u32 offset, u32 count);
