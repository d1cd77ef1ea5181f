// The host frame's per-frame services between host events and the present:
// the buttons shortcuts claim from the game, the gamepad toggles and the
// recovery of detached controllers, the multitap's automatic use, and what
// turbo loading, movie skipping and the audio decisions read of the devices.
// Main thread only.
#pragma once

#include "psx_types.h"

// The resampling ring's levels, read under the audio lock.
struct HostAudioRingLevels {
    u64 underruns;
    double buffered_ms;
    double target_ms;
    int rate;
};

// The device queries the frame services read; the attach fills them with the
// devices' own functions and tests with fakes. An empty entry reads as 0.
struct HostFrameSources {
    int (*cdrom_load_in_progress)();
    int (*cdrom_savestate_cd_wait_active)();
    int (*cdrom_data_read_active)();
    int (*cdrom_xa_stream_active)();
    u32 (*mdec_get_decode_count)();
    int (*bios_boot_turbo_active)();
    int (*sio_get_pad_rumble)(int port, u8 *small_motor, u8 *large_motor);
    int (*sio_get_multitap)();
    void (*sio_set_multitap)(int on);
    int (*sio_pad_on_multitap)(int port);
    int (*audio_sync_enabled)();
    // 1 with an audio device and a ready ring.
    int (*audio_ring_levels)(HostAudioRingLevels *levels);
};
HostFrameSources &host_frame_sources();

// The host service `claim_shortcut_buttons`: player 1's buttons a direct
// shortcut uses stay away from the game while held.
void host_claim_shortcut_buttons();
// The host service `frame_toggles`: the in-game menu chord, detached
// controllers, the save-state, rewind and fast-forward shortcuts.
void host_frame_toggles();
// More than two offline pads in a started game switch the multitap on.
void host_multitap_auto_enable();
// Forgets the press edges and the refresh throttle (a new session, tests).
void host_frame_services_reset();
