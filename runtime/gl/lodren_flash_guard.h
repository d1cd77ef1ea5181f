// Limits how fast the mean colour of the picture may change between presented
// frames, softening full-screen flashes: a large change is spread over a few
// frames, and after a flash (a large step one way, then back) every large
// step is limited for a while. In place on 32-bit pixels; no GL.
#pragma once

#include <cstdint>

struct FlashGuardState {
    uint32_t *held;  // the last output frame, rows packed at width x 4 bytes
    uint64_t capacity;
    int width;
    int height;
    int primed;
    int limit;  // largest change of a channel mean per frame; 0: off
    int out_mean[3];
    int in_mean[3];
    int run;        // consecutive limited frames
    int direction;  // of the last large step: +1 brighter, -1 darker, 0 none yet
    int hold;       // frames left in the flash window
    uint64_t frames;
    uint64_t limited;
    uint64_t flashes;
    int max_step;
};

struct FlashGuardStats {
    uint64_t frames;
    uint64_t limited;
    uint64_t flashes;
    int32_t max_step;
    int32_t active;  // 1 while a flash window is open
};
static_assert(sizeof(FlashGuardStats) == 32);

constexpr int FLASH_GUARD_DEFAULT_LIMIT = 12;
constexpr int FLASH_GUARD_WINDOW_FRAMES = 44;

FlashGuardState *lodren_flash_guard_create();
void lodren_flash_guard_destroy(FlashGuardState *state);
void lodren_flash_guard_set_limit(FlashGuardState *state, int limit);
int lodren_flash_guard_get_limit(const FlashGuardState *state);
void lodren_flash_guard_reset(FlashGuardState *state);
// 1 when the frame was limited (drawn only part of the way from the last output).
int lodren_flash_guard_apply(FlashGuardState *state, uint32_t *pixels, int width, int height, int stride);
void lodren_flash_guard_get_stats(const FlashGuardState *state, FlashGuardStats *stats);
