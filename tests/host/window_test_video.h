// Video settings for tests that open a real window: the software presenter,
// native 4:3, no vsync, dummy audio.
#pragma once

#include <cstdlib>

#include "host_state.h"

inline void window_test_video_settings(const char *title) {
    ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    g_headless = 0;
    g_hidden_window = 0;
    g_video_renderer = 0;
    g_video_scale = 1;
    g_video_aa = 0;
    g_video_vsync = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_video_win_w = 0;
    g_ws_engaged = 0;  // no widescreen layer: the picture is native 4:3
    g_window_title = title;
}
