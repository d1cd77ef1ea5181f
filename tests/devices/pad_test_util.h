// Shared set-up of the pad sampling tests: a fresh serial port, fresh
// players, no mod records and an all-released keyboard.
#pragma once

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "bind_test_util.h"
#include "mod_pad_input.h"
#include "pad_sampling.h"
#include "sio.h"

struct PadTestKeys {
    std::array<bool, 512> held{};
};

// Samples both ports and runs the pad transform on an idle frame, throwing the results away, so
// that a release left pending by an earlier test comes out here and not in the next test.
inline void pad_test_drain_releases() {
    mod_controller_source_begin_frame();
    VAVEreControllerState state{};
    int released = 0;
    for (int p = 0; p < 2; ++p) mod_controller_source_sample(p, &state, &released);
    mod_controller_source_begin_frame();
    VAVErePadFrame frame{44, 0, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0};
    VAVErePadOutput out{};
    for (int p = 0; p < 2; ++p) mod_pad_transform_run(p, &frame, nullptr, &out);
}

// The built-in controller map and key binds, from a scratch folder.
inline void pad_test_load_defaults() {
    bind_test_reset_tables();
    const std::filesystem::path dir = bind_test_folder("pad_defaults");
    const std::string argv0 = bind_test_argv0(dir);
    testing::internal::CaptureStdout();
    load_input_config(argv0.c_str());
    testing::internal::GetCapturedStdout();
    // Comes after the load so that a configured value cannot survive; the stick checks compare
    // with an anti-deadzone of 0.
    controller_anti_deadzone = 0;
}

inline void pad_test_reset(PadTestKeys &keys) {
    pad_test_load_defaults();
    close_players();
    player_input_reset_records();
    pad_sampling_session_reset();
    pad_test_drain_releases();
    pad_sampling_set_host_hooks(nullptr);
    keys.held.fill(false);
    // The array itself is handed over: a test presses a key afterwards by writing to held.
    pad_key_state_set(keys.held.data());
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    sio_init();
}

inline int pad_test_count(const std::string &text, const std::string &needle) {
    int n = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}
