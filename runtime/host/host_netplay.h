// The host side of a netplay session: frame admission through the barrier,
// the held picture while waiting, match ends with their reasons, and what
// the session must agree on (mods, local view, software rendering).
#pragma once

#include <cstddef>
#include <string>

#include "disc_identity.h"
#include "psx_netplay.h"
#include "psx_types.h"

union SDL_Event;

// Everything the glue reaches outside itself. The netplay entries default to
// the session layer, the clock to the host's monotonic milliseconds, and the
// host actions to "feature off"; tests install their own.
struct HostNetplayLayer {
    // Session layer.
    int (*active)();
    int (*link_running)();
    int (*peer_gone)();
    u32 (*boot_mismatch_since_ms)();  // 0: digests agree
    int (*in_load_barrier)();
    int (*consume_load_failed)();
    void (*wait_info)(char *stall, std::size_t size, u32 *tick, int *lead);
    void (*pump)();
    void (*mark_peer_alive)();
    void (*link_diag)(char *buf, std::size_t size);
    void (*lobby_pump)();
    // 1 on an input desync, with the tick and the two input digests.
    int (*input_desync)(u32 *tick, u32 *local, u32 *remote);
    int (*needs_local_sample)();
    void (*stage_local)(int slot, const PsxNetPad *pad);
    int (*poll_admit)();
    void (*flush_resume)();
    void (*wait_recv)(u32 timeout_ms);
    int (*local_slot)();
    int (*local_port)();
    int (*is_spectator)();
    int (*rollback_holding)();  // tip hold, media keyframe or movie outside resimulation
    void (*shutdown)();
    void (*normalize_pad)(PsxNetPad *pad);
    // The failure text of a start code, and a detail text (may stay empty).
    void (*start_failure_text)(int code, const char *bind, const char *peer, char *text, std::size_t text_size,
                               char *detail, std::size_t detail_size);

    // Clock.
    u64 (*now_ms)();
    void (*sleep_ms)(u32 ms);

    // Host.
    int (*headless)();
    void (*pump_host_events)();  // and drops pending quit events
    int (*poll_event)(SDL_Event *event);
    bool (*input_sink)(const SDL_Event *event);
    void (*rescan_devices)();
    void (*refresh_gamepads)();
    void (*watchdog_pause)(int paused);
    void (*watchdog_beat)();
    void (*set_exit_origin)(const char *origin);
    void (*restore_swap_interval)();  // every presenter and the latency ring
    void (*request_lobby_return)();
    int (*lobby_return_pending)();
    void (*shutdown_runtime)();
    void (*exit_process)(int code);
    double (*frame_period_ms)();
    void (*present_held)();  // re-presents the last picture with the host overlays
    // The local player's pad: 1 with a frame of that slot's human device.
    int (*capture_pad)(int slot, PsxNetPad *pad);
    int (*pad_mode)(int player);      // 1 analog, 2 digital
    int (*mod_pad_mode)(int player);  // 0: no mod policy installed
    int (*player_is_wheel)(int player);
    int (*mods_change_input)();
    int (*mod_pad_transform)(int slot, PsxNetPad *pad);  // 1: pad replaced
    int (*player_device)(int player);                      // 0 none, 1 gamepad, 2 keyboard
    int (*gamepad_start)(int player);
    u16 (*keyboard_pad_word)(int player);  // the keyboard binds' pad word, 0 = pressed
    // Mod runtime.
    int (*mod_has_netplay_profile)();
    int (*mod_profile_accepts_aspect)(int mode);
    int (*lobby_match_aspect)();      // -1: no match capabilities
    int (*configured_aspect_mode)();  // 0 none, 1 16:9, 2 21:9
    bool (*mod_commit_netplay)(int aspect, const std::string &disc, std::string *error);
    bool (*mod_commit_view)(const std::string &disc, std::string *error);
    bool (*mod_commit_lobby)(const std::string &disc, std::string *error);
    bool (*mod_commit_direct)(const std::string &disc, std::string *error);
    // Widescreen setters.
    void (*set_local_viewport)(int on, int port);
    void (*set_fixed_aspect)(int mode);  // 1 16:9, 2 21:9
    void (*set_adaptive_widening)(int on);
    // Renderers.
    void (*sw_faithful_authority)(int on);
    int (*gl_active)();
    int (*gl_rendered_alone)();
    void (*gl_sync_to_cpu)();
    int (*vk_running)();
    void (*vk_sync_and_shutdown)();
    void (*gl_set_cpu_auth_dual)(int on);
    int (*session_scale)();
    void (*set_render_scale)(int scale);
    void (*gl_present_from_fbo)();
    void (*restage_vram)();
    void (*invalidate_present)();
    void (*set_software_backend)();
    int (*ensure_sw_presenter)();  // 1 when the SDL software presenter exists
    void (*latency_backend)(const char *name);
};

HostNetplayLayer &host_netplay_layer();
// Puts back the defaults and clears the glue's own state.
void host_netplay_reset();

extern std::string g_netplay_exit_reason_text;
extern int g_netplay_vsync_forced_off;
extern int g_netplay_from_lobby;
extern int g_netplay_local_viewport;         // 1 vertical split
extern int g_netplay_local_viewport_aspect;  // 0 none, 1 16:9, 2 21:9, 3 adaptive, 4 fixed
extern int g_netplay_content_negotiation;
// What the game's netplay section requires of a disc.
extern VexilCastV4::NetplayDiscExpect g_netplay_disc_expect;

// The admit stall limit a value of PSX_NET_ADMIT_STALL_MS gives.
u32 netplay_admit_stall_from_text(const char *text);
// The cached limit, read once.
u32 netplay_admit_stall_ms();

void netplay_barrier_admit(int override_word);
u64 netplay_hold_last_present_tick();
void netplay_note_present();
// Intervals the timing log holds (PSX_NETPLAY_TIMING only).
int netplay_present_log(const double **intervals);
void netplay_soft_exit(const char *reason);
std::string netplay_start_failure(int code, const PsxNetplayConfig &config);
bool netplay_commit_mods(const std::string &disc, std::string *error);
void apply_netplay_local_viewport_aspect(int netplay);
void psx_frontend_netplay_force_sw_gpu();
int netplay_sw_gpu_forced();
// The session's presentation locks go, with the renderers' CPU-authoritative VRAM.
void netplay_release_presentation();
int netplay_sdl_start_held(int player);

// The netplay start's choices at boot.
// The local input player: a configured 0 or 1 stays; otherwise player 1 when it
// has a device, else the local slot's player when it has one, else player 2
// when it has one, else player 1 (0-based numbers).
int netplay_choose_input_player(int input_player, int slot, bool player1_device, bool player2_device);
// The peers' compatibility tag for a guest cycle scale other than 1 with its batch profile.
u32 netplay_cycle_scale_tag(u32 scale, int batch);
// The plan fingerprint with the tag folded into its last 8 hexadecimal digits;
// a text that is not 64 characters long starts from a fixed default.
std::string netplay_tag_plan_fp(const std::string &fingerprint, u32 tag);

// Fills the host's side of the glue: the session's runtime, players, view and
// renderers, and the match end in the host services.
void host_attach_netplay();
