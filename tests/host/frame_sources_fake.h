// Fake devices behind the host frame services: the CD-ROM, MDEC, serial-port
// and audio queries answer from one record the test scripts.
#pragma once

#include <vector>

#include "host_frame_services.h"

// The hooks read these fields at each query, so a change made after installing shows at the next
// one.
struct FakeFrameDevices {
    int loading = 0, cd_wait = 0, data_read = 0, xa = 0;
    u32 decodes = 0;
    int boot_turbo = 0;
    u8 small = 0, large = 0;  // the guest pad's motors on both ports
    int multitap = 0, multitap_ports = 1;
    std::vector<int> multitap_sets;
    int audio_sync = 0, ring_ready = 0;
    HostAudioRingLevels levels{};
};

// The static in an inline function gives all files that include this header one shared pointer. It
// is returned by reference so the installer can set it, and is null until then.
inline FakeFrameDevices *&fake_frame_devices() {
    static FakeFrameDevices *devices = nullptr;
    return devices;
}

// Keeps only the address, so the record must outlive every query made through the hooks.
inline void install_fake_frame_devices(FakeFrameDevices &devices) {
    fake_frame_devices() = &devices;
    HostFrameSources &s = host_frame_sources();
    // Starts from defaults, so a hook an earlier test set and this function does not is dropped.
    s = HostFrameSources{};
    s.cdrom_load_in_progress = [] { return fake_frame_devices()->loading; };
    s.cdrom_savestate_cd_wait_active = [] { return fake_frame_devices()->cd_wait; };
    s.cdrom_data_read_active = [] { return fake_frame_devices()->data_read; };
    s.cdrom_xa_stream_active = [] { return fake_frame_devices()->xa; };
    s.mdec_get_decode_count = [] { return fake_frame_devices()->decodes; };
    s.bios_boot_turbo_active = [] { return fake_frame_devices()->boot_turbo; };
    s.sio_get_pad_rumble = [](int, u8 *small, u8 *large) {
        *small = fake_frame_devices()->small;
        *large = fake_frame_devices()->large;
        // The return value follows the large motor alone: small 1 with large 0 returns 0.
        return int(*large);
    };
    s.sio_get_multitap = [] { return fake_frame_devices()->multitap; };
    s.sio_set_multitap = [](int on) {
        fake_frame_devices()->multitap = on;
        // Keeps repeated settings too, so a test can check how often and in what order the host
        // switched it.
        fake_frame_devices()->multitap_sets.push_back(on);
    };
    s.sio_pad_on_multitap = [](int) { return fake_frame_devices()->multitap_ports; };
    s.audio_sync_enabled = [] { return fake_frame_devices()->audio_sync; };
    s.audio_ring_levels = [](HostAudioRingLevels *levels) {
        // Until the ring is ready the caller's levels are left untouched.
        if (!fake_frame_devices()->ring_ready) return 0;
        *levels = fake_frame_devices()->levels;
        return 1;
    };
}
