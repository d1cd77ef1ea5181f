// The host's sound: SPU frames pumped into the resampling ring (the pull
// path, "bridge-pull") or queued straight on the stream (the legacy path,
// "legacy-push"), the SPU's output gate, and the mute, sink and resync
// transitions the host frame drives. Main thread, except sdl_drc_callback.
#pragma once

#include "audio_ring.h"
#include "psx_types.h"

inline constexpr u32 HOST_AUDIO_PUMP_FRAMES = 2048;
inline constexpr int HOST_AUDIO_FADE_FRAMES = 1764;
inline constexpr int HOST_AUDIO_LEGACY_SKIP_BYTES = 35280;

enum : int { HOST_AUDIO_GATE_NORMAL = 0, HOST_AUDIO_GATE_MUTED = 1, HOST_AUDIO_GATE_SINK = 2 };

extern RabState s_drc;
extern int s_audio_gate;
extern int sdl_audio_fadein_left;
extern int g_audio_cycle_resync;
extern int g_audio_unmute_resync;
extern u64 g_turbo_audio_sink_frames;
extern u64 g_legacy_underruns;
extern int g_host_volume;
// 1 while this frame's audio is discarded.
extern int g_turbo_audio_sink_active;

// VEXILCAST_AUDIO_LEGACY, read once: on when set, not empty and not starting with "0".
int audio_legacy_mode();
// The host's master volume, 0..100.
int host_volume_get();

// The pull path's feed (SDL's audio thread).
void sdl_drc_callback(void *userdata, u8 *buffer, int bytes);
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
int spu_output_suppressed(u64 first_cycle, u32 frames);
int psx_audio_out_stats(double *fill_ms, double *target_ms, u64 *underruns, u64 *overflow_drops, double *correction,
                        int *legacy, int *host_rate);

// Start-up after the input configuration: trace reset, device, ring, pumps.
void host_audio_start(double target_ms);
// The mid-frame pump and the SPU gate, then one pump (also without a device).
void host_audio_install_pumps();
// Shutdown: clears and closes the stream and frees the ring.
void host_audio_stop();

// The pump for the current gate, with the unmute hangover.
void host_audio_frame_pump();
// The host service `audio_pump`: the frame's gate (movie-skip mute,
// acceleration and catch-up discard), then the pump.
void host_audio_frame_gate_and_pump();
// Forgets the catch-up and hangover state (a new session, tests).
void host_audio_frame_reset();
struct HostAudioRingLevels;
int host_audio_ring_levels(HostAudioRingLevels *levels);
// Mute and sink transitions; unmuting waits 8 host frames before the fade-in.
void host_audio_set_gate(int gate);
// After a state load, rewind, menu or pause: the next pump discards what was rendered across it.
void host_audio_request_resync(bool clear_fade);
void host_audio_set_paused(int paused);

// The host services behind the stream.
struct HostAudioRingConfig;
int host_audio_ring_init(const HostAudioRingConfig &config);
void host_audio_ring_pull(s16 *out, int frames);
void host_audio_ring_free();
