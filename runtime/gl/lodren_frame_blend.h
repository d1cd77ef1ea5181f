// Averages each frame with the one before it, in place, on 32-bit pixels in
// memory: softens the flicker of games that alternate content between frames.
// One state per caller thread; no GL.
#pragma once

#include <cstddef>
#include <cstdint>

struct FrameBlendState {
    uint32_t *held;  // the previous frame, rows packed at width x 4 bytes
    uint64_t capacity;  // pixels `held` can take
    int width;
    int height;
    int primed;  // 1 when `held` has a frame of the current size
};
static_assert(sizeof(FrameBlendState) == 32);
static_assert(offsetof(FrameBlendState, width) == 16 && offsetof(FrameBlendState, primed) == 24);

FrameBlendState *lodren_frame_blend_create();
void lodren_frame_blend_destroy(FrameBlendState *state);
void lodren_frame_blend_reset(FrameBlendState *state);
// Blends with the previous frame and keeps this one, unblended, as the next
// previous frame. 1 when it blended; 0 for the first frame of a size.
int lodren_frame_blend_apply(FrameBlendState *state, uint32_t *pixels, int width, int height, int stride);
// Blends with the held frame and leaves it held. 1 when it blended.
int lodren_frame_blend_apply_holding(FrameBlendState *state, uint32_t *pixels, int width, int height, int stride);
