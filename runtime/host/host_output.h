// What the player sees and hears: SDL with its hints, input, the audio stream
// and its resampling ring, the game window and its presenter, or one of the
// two headless variants.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <string>

#include "psx_types.h"

// The audio stream the host asks for.
inline constexpr int HOST_AUDIO_RATE = 44100;
inline constexpr int HOST_AUDIO_CHANNELS = 2;
inline constexpr int HOST_AUDIO_BUFFER_FRAMES = 1024;
inline constexpr SDL_AudioFormat HOST_AUDIO_FORMAT = SDL_AUDIO_S16LE;

// The resampling ring's configuration, in the ring's field order.
struct HostAudioRingConfig {
    int channels;
    double input_rate;
    double output_rate;
    int taps;
    int phases;
    double target_fill_ms;
    double max_fill_ms;
    double drift_gain;
    int drift_integrate;
    double drift_limit;
    double low_water_ms;
    double recover_fraction;
    double ratio_smoothing;
    double catch_up_ms;
    double high_water_ms;
};
HostAudioRingConfig host_audio_ring_config(double output_rate, double target_fill_ms);

extern SDL_Window *sdl_window;
extern SDL_Window *s_headless_gl_window;
extern SDL_Renderer *sdl_renderer;
extern SDL_Texture *sdl_present_texture;
extern SDL_AudioDeviceID sdl_audio_device;
extern int g_audio_host_rate;
extern int s_drc_ready;
extern int audio_bridge_inits;
extern int audio_stream_clears;
extern int audio_host_closes;
extern int g_video_hidpi_window;
extern int g_gl_active;
extern int g_vk_active;
extern int g_audio_buffer_ms;
// The audio ring's target this session opens with: what begin_game_session
// settled from the configured buffer and a plug-in's audio sync.
extern int g_audio_session_target_ms;
extern int g_video_win_w;
extern std::string g_window_title;
extern u32 *s_sdl_pixel_buf;
extern size_t s_sdl_pixel_buf_capacity;

// Initial window size for an aspect; display bounds of 0 mean unknown.
void clamp_window_aspect(int *w, int *h, int num, int den, int bounds_w, int bounds_h);
// The dead zone in force: configured clamped to 0..32767, negative gives `fallback`.
int host_clamp_deadzone(int configured, int fallback);
// The software presenter's logical width at a scale.
int host_logical_width(int num, int den, int scale);

// Opens the stream for the request; 0 when audio cannot start (the run goes on silent).
int host_audio_open(int *obtained_rate);
void host_audio_close();

// The whole set-up; returns -1 to go on to the guest boot, else the exit code.
int host_output_setup(const char *argv0);
// Destroys the presenter texture, the SDL renderer, both windows and the staging buffer.
void host_output_release();
// After the run: the OpenGL renderer, then the Vulkan one, where their
// contexts came up; then host_output_release and SDL itself.
void host_output_shutdown();
