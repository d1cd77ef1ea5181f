// HD replacement movies: a presented 24-bit frame is reduced to a grid of
// average luminance, matched against the fingerprint index of prepared movie
// folders, and the matching replacement frame (decoded ahead by worker
// threads) is handed to the renderer. Called only by the thread that holds
// the OpenGL renderer's context.
#pragma once

#include <cstddef>

#include "gpu_gl_renderer.h"
#include "psx_types.h"

// `pixels` holds rows of `row_length` 0x..RRGGBB values; `visible_width`
// 0, negative or not below `row_length` means all of the row. 1 with `frame`
// filled; 0 and the renderer shows the guest's own frame. The first call
// after start or shutdown loads the movie folder and starts the workers.
int gpu_fmv_hd_lookup(const u32 *pixels, int row_length, int height, int visible_width, const GlMoviePosition &at,
                      GlHdMovieFrame *frame);
// Forgets which movie and frame are showing.
void gpu_fmv_hd_reset_tracking();
// Stops the workers and frees everything; the next lookup loads again.
void gpu_fmv_hd_shutdown();
// Copies the counters to the pointers that are not null.
void gpu_fmv_hd_stats(u64 *hd_frames, u64 *queries, u64 *misses);
// The debug members without braces; the formatted length.
int gpu_fmv_hd_debug_json(char *buffer, std::size_t size);
