// The only code that calls SDL's audio functions: one playback stream on the
// default device, optionally fed by a pull function on SDL's audio thread.
// Every call does nothing harmful without an open stream.
#pragma once

#include <SDL3/SDL.h>

#include "psx_types.h"

// Fills `bytes` bytes of `buffer` for the device (audio thread).
using PsxSdlAudioPull = void (*)(void *userdata, u8 *buffer, int bytes);

struct PsxSdlAudioRequest {
    int rate;
    SDL_AudioFormat format;
    int channels;
    int buffer_frames;
    PsxSdlAudioPull pull;  // null: the caller queues
    void *userdata;
};

struct PsxSdlAudioObtained {
    int rate;
    SDL_AudioFormat format;
    int channels;
    int buffer_frames;
};

// Starts SDL's audio subsystem; 0 when it cannot start.
int psx_sdl_audio_start();
// The stream's device id, or 0 (a null request, a stream already open, or SDL refused).
SDL_AudioDeviceID psx_sdl_audio_open(const PsxSdlAudioRequest *request, PsxSdlAudioObtained *obtained);
// The open stream, for diagnostics; null without one.
SDL_AudioStream *psx_sdl_audio_stream();
// SDL's stream callback: pulls 16 KiB at a time until the need is met.
void SDLCALL psx_sdl3_audio_feed(void *userdata, SDL_AudioStream *stream, int additional_amount, int total_amount);
int psx_sdl_audio_resume(SDL_AudioDeviceID device);
void psx_sdl_audio_set_paused(SDL_AudioDeviceID device, int paused);
void psx_sdl_audio_close(SDL_AudioDeviceID device);
void psx_sdl_audio_clear(SDL_AudioDeviceID device);
int psx_sdl_audio_queued_size(SDL_AudioDeviceID device);
int psx_sdl_audio_queue(SDL_AudioDeviceID device, const void *data, int bytes);
void psx_sdl_audio_lock(SDL_AudioDeviceID device);
void psx_sdl_audio_unlock(SDL_AudioDeviceID device);
