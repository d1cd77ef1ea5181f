// The presented-image ring: 120-row RGB565 thumbnails of the last 600
// presented frames, so a tool can see what the player saw. The pixel store
// (about 100 MB) is allocated on first use; PSX_PRESENT_IMAGE_RING=0 turns
// the ring off. No presenter pushes into it yet.
#pragma once

#include "psx_types.h"

inline constexpr int PRESENT_IMAGE_RING_SLOTS = 600;
inline constexpr int PRESENT_IMAGE_RING_ROWS = 120;
inline constexpr int PRESENT_IMAGE_RING_MAX_W = 720;

// (w * 120 + h / 2) / h, within 1..720; 0 for a non-positive size.
int present_image_ring_thumb_w(int w, int h);
// 1 when not frozen and the ring is ready (allocating it on the first call).
int present_image_ring_accepting();
// A thumbnail already scaled: 120 rows of width RGBA8 pixels.
void present_image_ring_push(u32 frame, const u8 *rgba, int width, int stride, int flip);
// A full 0xAARRGGBB image, box-averaged down to a thumbnail.
void present_image_ring_push_argb(u32 frame, const u32 *argb, int width, int height, int stride);
void present_image_ring_set_frozen(int on);
int present_image_ring_frozen();
void present_image_ring_span(u32 *min_frame, u32 *max_frame, u32 *count);
void present_image_ring_sequence_span(u32 *min_seq, u32 *max_seq);
// A new RGB888 copy (width x 120 x 3 bytes) the caller frees with free();
// 0 when not found, never allocated or out of memory.
int present_image_ring_get_rgb(u32 frame, u8 **pixels, int *width, int *height);
int present_image_ring_get_sequence_rgb(u32 sequence, u8 **pixels, int *width, int *height, u32 *frame);
// 1 once the pixel store exists.
int present_image_ring_allocated();
// Forgets the thumbnails and the environment reading (tests).
void present_image_ring_reset();
