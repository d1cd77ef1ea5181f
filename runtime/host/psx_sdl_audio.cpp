/*
 * Keeps a single SDL playback stream in file-level state, together with the pull function and
 * userdata that feed it. Opening fills all three and closing clears them; the calls in between act
 * on that stream and ignore the device id they are given. Sound arrives either through the feed
 * callback or, when no pull function was given, through psx_sdl_audio_queue.
 */
#include "psx_sdl_audio.h"

#include <algorithm>

namespace {

SDL_AudioStream *s_audio_stream = nullptr;
PsxSdlAudioPull s_audio_callback = nullptr;
void *s_audio_userdata = nullptr;

}  // namespace

// Checking first avoids raising SDL's reference count on a subsystem that is already running.
int psx_sdl_audio_start() { return (SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO)) ? 1 : 0; }

SDL_AudioDeviceID psx_sdl_audio_open(const PsxSdlAudioRequest *request, PsxSdlAudioObtained *obtained) {
    if (!request || s_audio_stream) return 0;
    // Stored before the stream exists, because the feed reads both from the audio thread.
    s_audio_callback = request->pull;
    s_audio_userdata = request->userdata;
    // SDL takes this hint as text and reads it when the device opens, so it must precede the open.
    if (request->buffer_frames > 0) {
        char frames[16];
        SDL_snprintf(frames, sizeof frames, "%d", request->buffer_frames);
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, frames);
    }
    const SDL_AudioSpec spec = {request->format, request->channels, request->rate};
    s_audio_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec,
                                               request->pull ? psx_sdl3_audio_feed : nullptr, nullptr);
    if (!s_audio_stream) {
        s_audio_callback = nullptr;
        s_audio_userdata = nullptr;
        return 0;
    }
    // Echoes the request rather than measuring the device; SDL converts between the two formats.
    if (obtained) *obtained = {request->rate, request->format, request->channels, request->buffer_frames};
    // The device starts paused, so nothing plays until psx_sdl_audio_resume.
    return SDL_GetAudioStreamDevice(s_audio_stream);
}

SDL_AudioStream *psx_sdl_audio_stream() { return s_audio_stream; }

void SDLCALL psx_sdl3_audio_feed(void *, SDL_AudioStream *stream, int additional_amount, int) {
    alignas(8) u8 buffer[16384];
    while (additional_amount > 0 && s_audio_callback) {
        // Rounds up to whole 4-byte units. A need of 20001 takes 16384, leaving 3617, then 3620;
        // the 3 extra bytes stay queued.
        const int bytes = std::min<int>(int(sizeof buffer), (additional_amount + 3) & ~3);
        s_audio_callback(s_audio_userdata, buffer, bytes);
        if (!SDL_PutAudioStreamData(stream, buffer, bytes)) break;
        additional_amount -= bytes;
    }
}

int psx_sdl_audio_resume(SDL_AudioDeviceID) {
    return s_audio_stream && SDL_ResumeAudioStreamDevice(s_audio_stream) ? 0 : -1;
}

void psx_sdl_audio_set_paused(SDL_AudioDeviceID, int paused) {
    if (!s_audio_stream) return;
    if (paused)
        SDL_PauseAudioStreamDevice(s_audio_stream);
    else
        SDL_ResumeAudioStreamDevice(s_audio_stream);
}

void psx_sdl_audio_close(SDL_AudioDeviceID) {
    // Destroying the stream also closes its device and ends the feed calls, so the fields are
    // cleared afterwards.
    if (s_audio_stream) SDL_DestroyAudioStream(s_audio_stream);
    s_audio_stream = nullptr;
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(SDL_AudioDeviceID) {
    if (s_audio_stream) SDL_ClearAudioStream(s_audio_stream);
}

int psx_sdl_audio_queued_size(SDL_AudioDeviceID) {
    if (!s_audio_stream) return 0;
    // SDL reports failure as -1, which becomes 0.
    return std::max(SDL_GetAudioStreamQueued(s_audio_stream), 0);
}

int psx_sdl_audio_queue(SDL_AudioDeviceID, const void *data, int bytes) {
    return s_audio_stream && SDL_PutAudioStreamData(s_audio_stream, data, bytes) ? 0 : -1;
}

// Holds off the feed callback until the matching unlock.
void psx_sdl_audio_lock(SDL_AudioDeviceID) {
    if (s_audio_stream) SDL_LockAudioStream(s_audio_stream);
}

void psx_sdl_audio_unlock(SDL_AudioDeviceID) {
    if (s_audio_stream) SDL_UnlockAudioStream(s_audio_stream);
}
