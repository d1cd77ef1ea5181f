// The OpenGL test harness: backend traces (one slot call per line), a
// comparator that replays a trace into the software table and the OpenGL
// table and compares the whole of VRAM, and the conformance report.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "gpu_render.h"
#include "psx_types.h"

struct SDL_Window;

// One slot call: the slot's name and its arguments in slot order; a VRAM
// transfer carries its words too.
struct GlTraceCall {
    std::string name;
    std::vector<double> args;
    std::vector<u16> words;
};

struct GlTrace {
    std::string name;
    std::vector<GlTraceCall> calls;
};

// Text form: "name arg arg ...", transfers end with ": word word ..." (hex).
std::string gl_trace_format(const GlTrace &trace);
// False with a message naming the line that is wrong.
bool gl_trace_parse(const std::string &text, GlTrace *trace, std::string *error);

// Seeded random drawing: fills, copies, transfers, every primitive kind and
// the draw-state setters, inside VRAM.
GlTrace gl_trace_random(u32 seed, int count);

// Texture pages of the textured traces: 15-bit at x 640, 4-bit at 704 and
// 8-bit at 768, with palettes on row 500 at x 0 and 256.
inline constexpr u16 GL_TRACE_PAGE15 = 10 | (2 << 7);
inline constexpr u16 GL_TRACE_PAGE4 = 11;
inline constexpr u16 GL_TRACE_PAGE8 = 12 | (1 << 7);
// Random VRAM words, some made transparent (0) when asked.
std::vector<u16> gl_trace_random_words(std::mt19937 &rng, int count, bool transparent_holes);
// Appends the textures of every depth with their palettes and a draw area
// over the lower left of VRAM, away from the pages.
void gl_trace_add_textures(GlTrace &trace, std::mt19937 &rng);
// One of the three pages at random.
double gl_trace_pick_page(std::mt19937 &rng);
// Unmodulated nearest sprites: plain, mirrored, under texture windows, over
// every depth and both palettes ("sprites").
GlTrace gl_trace_sprites(u32 seed);

// A table that appends every state or VRAM-changing call to `out` and then
// forwards it to `inner`; reads are forwarded only. One recorder at a time.
const GpuRenderBackend *gl_trace_recorder(const GpuRenderBackend *inner, GlTrace *out);

// Runs a ROM from the reset vector for `frames` vertical blanks with the
// software table behind a recorder; false when the ROM does not boot.
bool gl_trace_record_rom(const char *rom, const char *disc, int frames, GlTrace *trace, std::vector<u16> *final_vram);

// A "mark" call of a trace calls this hook (when set) with its argument, so a
// test can change what the neighbouring subsystems answer between calls.
extern void (*g_gl_trace_mark)(int value);

// Calls init on `vram`, then every call of the trace. Returns the number of
// primitives drawn (triangles, rectangles, lines, fills and copies).
long gl_trace_replay(const GlTrace &trace, const GpuRenderBackend &backend, u16 *vram);

inline constexpr int GL_VRAM_WORDS = 1024 * 512;

struct GlVramSample {
    int x, y;
    u16 expected, actual;
};

struct GlVramDiff {
    long count = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // box of the differing words, inclusive
    std::vector<GlVramSample> samples;     // the first few
};

GlVramDiff gl_vram_diff(const u16 *expected, const u16 *actual, int max_samples = 8);

// Replays into SW_BACKEND, then into GL_BACKEND on a context made on `window`
// at `scale`, reads GL's VRAM back with one whole-VRAM vram_transfer_out and
// compares. `gl_up` tells whether the GL pipeline came up.
GlVramDiff gl_compare_trace(const GlTrace &trace, int scale, SDL_Window *window, bool *gl_up = nullptr);

// One line of the conformance report.
std::string gl_conformance_line(const std::string &trace, int scale, const GlVramDiff &diff);

// The committed ceilings file's text (empty when it cannot be read).
std::string gl_read_ceilings(const char *path);

// The committed ceilings: "trace scale ceiling" per line; -1 when none.
long gl_conformance_ceiling(const std::string &ceilings_text, const std::string &trace, int scale);

// ---- Widescreen surfaces

// Room for the widest surface a test makes (1024 columns at scale 2).
inline constexpr int GL_WIDE_DUMP_MAX = 2048 * 1024;

struct GlWideDiff {
    long count = 0;  // differing pixels; -1 when the two dumps differ in size
    long expected_pixels = 0, actual_pixels = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    std::vector<GlVramSample> samples;  // 15-bit colours, the first few
};

// The whole widescreen surface of a display start, as wide_dump_full gives it.
std::vector<u32> gl_wide_dump(const GpuRenderBackend &backend, int base, int *width, int *height);
// Compares two dumps in 15-bit colour (the surfaces keep no more).
GlWideDiff gl_wide_diff(const std::vector<u32> &expected, const std::vector<u32> &actual, int width);
// Replays into SW_BACKEND and GL_BACKEND, both at `scale`, and compares the
// widescreen surfaces of display start `base`; the OpenGL dump is kept when asked.
GlWideDiff gl_compare_wide_trace(const GlTrace &trace, int scale, SDL_Window *window, int base, bool *gl_up = nullptr,
                                 std::vector<u32> *gl_dump = nullptr);

// A native-wide picture of display start 0 on a 424-wide surface, offset 52:
// flat rectangles and clears into the margins, a feedback rectangle from
// display start 320 and a stretched backdrop between "mark 1" and "mark 0"
// ("wide-rects"), or flat and textured triangles into the margins
// ("wide-native").
GlTrace gl_trace_wide_rects();
GlTrace gl_trace_wide_native();
// The widescreen layer's backdrop answer follows the traces' marks.
void gl_trace_wide_arm_backdrop();
