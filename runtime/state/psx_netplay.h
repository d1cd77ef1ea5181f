// Netplay session configuration, the START diagnostics that compare offline
// and online input paths, pad frames made ready for the wire, and the session
// transport's entry points. This build has no transport: every entry point
// answers as if no session ever runs, so callers take their single-player path.
#pragma once

#include <cstddef>

#include "psx_types.h"
#include "sio_pad.h"

struct CPUState;

struct PsxNetplayConfig {
    s32 enabled;
    s32 slot;
    // Copied from the launcher's launch request; only a transport reads them.
    s32 launch_flag_1;
    s32 launch_value_1;
    s32 host_spectates;
    s32 launch_flag_2;
    s32 slots;
    s32 launch_value_2;
    s32 seat_mask;
    s32 input_player;
    s32 delay;
    s32 prediction;
    s32 launch_flag_3;
    s32 launch_flag_4;
    s32 ice_hub;
    s32 force_turn;
    s32 transport;  // 0 default, 1 ICE, 2 LAN
    s32 mode;       // 0 delay sync, 1 rollback
    s32 guest_memcard;
    char content_fp[65];
    u32 session_id;
    char bind[64];
    char peer[64];
};
static_assert(offsetof(PsxNetplayConfig, content_fp) == 76);
static_assert(offsetof(PsxNetplayConfig, session_id) == 144);
static_assert(offsetof(PsxNetplayConfig, bind) == 148);
static_assert(sizeof(PsxNetplayConfig) == 276);

constexpr s32 PSX_NET_TRANSPORT_DEFAULT = 0;
constexpr s32 PSX_NET_TRANSPORT_ICE = 1;
constexpr s32 PSX_NET_TRANSPORT_LAN = 2;

void psx_netplay_config_defaults(PsxNetplayConfig *config);
void psx_netplay_apply_env(PsxNetplayConfig *config);
void psx_netplay_normalize_pad(PsxNetPad *pad);
void psx_netplay_release_pads();

// START diagnostics, each switched on by its variable being exactly "1".
int psx_start_bisect_enabled();
int psx_start_bisect_no_gc_update_in_admit();
int psx_start_bisect_no_tiphold_capture();
int psx_start_bisect_no_catchup();
int psx_start_bisect_no_replay_produce();
int psx_start_bisect_spin_log();
// sdl, cap, deb, sio: negative when that stage has no sample.
void psx_start_bisect_log(const char *path, u32 sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
int psx_start_consumer_enabled();
u32 psx_start_consumer_offline_frame();
void psx_start_consumer_note(int slot, u32 sim, u16 buttons);

// Session transport.
extern const char g_np_diag_arch[];

void psx_netplay_diag_tick();
void psx_netplay_present_local_view();
void psx_netplay_local_view_clear();
void psx_netplay_ice_stash_discard();
void psx_netplay_shutdown();
void psx_netplay_cold_reset();
void psx_netplay_stage_local(int slot, const PsxNetPad *pad);
void psx_netplay_pad_trace_dev(int port, const PsxNetPad *pad);
void psx_netplay_on_rb_snap_loaded();
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
void psx_netplay_cd_bisect_arm();
void psx_netplay_touch_peer_liveness();
void psx_netplay_bind_guest_saves();
void psx_netplay_pump();
void psx_netplay_finish_frame();
void psx_netplay_catchup_consume_frame();
void psx_netplay_wait_recv(u32 timeout_ms);
void psx_netplay_bind_cpu(CPUState *cpu);
void psx_netplay_poll_snap();

int psx_netplay_peer_seats();
int psx_netplay_active();
int psx_netplay_is_running();
int psx_netplay_ice_failed();
int psx_netplay_is_spectator();
int psx_netplay_host_spectates();
int psx_netplay_input_player();
u32 psx_netplay_sim_tick();
int psx_netplay_content_note(const char *fingerprint);
int psx_netplay_seat_count();
// 1 with the session's pad of that slot for this tick.
int psx_netplay_sim_pad(int slot, PsxNetPad *out);
int psx_netplay_local_view_shed();
// The local player's own view image; null without a session.
const u32 *psx_netplay_local_view(int *width, int *height);
int psx_netplay_ice_stash_from_lobby();
int psx_netplay_ice_stash_held();
int psx_netplay_cd_bisect_active();
int psx_netplay_needs_local_sample();
int psx_netplay_input_desync();
int psx_netplay_peer_disconnected();
int psx_netplay_is_host();
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier();
int psx_netplay_consume_load_apply_failed();
int psx_netplay_remote_lead();
int psx_netplay_catchup_budget();
u32 psx_netplay_resolved_through();
u32 psx_netplay_hash_confirm_through();
int psx_netplay_rollback_mode();
int psx_netplay_is_resimulating();

int psx_netplay_local_slot();
int psx_netplay_local_port();
// -1: the session cannot start.
int psx_netplay_start(const PsxNetplayConfig *config);
int psx_netplay_poll_admit();
int psx_netplay_input_delay();
int psx_netplay_running_liveness_timeout_ms();
const char *psx_netplay_transport_name();

int psx_netplay_live_pad_buttons(u16 *out);
void psx_netplay_link_diag(char *buf, std::size_t size);
int psx_netplay_diag_snapshot(char *buf, std::size_t size, int *max_players, int *players);
void psx_netplay_admit_wait_info(char *buf, std::size_t size, u32 *tick, int *lead);
