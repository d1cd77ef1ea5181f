// Colour emoji for the launcher's text, which its font atlas cannot draw:
// finding emoji sequences in UTF-8 text and rendering one to RGBA. Flags come
// from the launcher's own sheet; no colour emoji font renderer is built here,
// so every other sequence renders nothing and the backend reports "none".
#pragma once

#include <cstddef>
#include <cstdint>

// Straight-alpha RGBA rows, top to bottom, no padding. The pixels belong to
// the caller and are released with lodren_emoji_free.
struct LodrenEmojiBitmap {
    int32_t width;
    int32_t height;
    uint8_t *pixels;
};

// The first emoji sequence in text[start..len): 1 with its byte offset and
// length, 0 when there is none or an argument is absent.
int lodren_emoji_scan(const char *text, std::size_t len, std::size_t start, std::size_t *out_offset,
                      std::size_t *out_length);
// Renders one sequence of len bytes at px pixels into out: 1, or 0 with out empty.
int lodren_emoji_render(const char *text, std::size_t len, int px, LodrenEmojiBitmap *out);
void lodren_emoji_free(LodrenEmojiBitmap *bitmap);
// The colour emoji font backend, probed on first use.
const char *lodren_emoji_backend_name();
int lodren_emoji_backend_available();
// The system font renderer; absent here, so it answers 0 with out empty.
int lodren_emoji_render_win32(const char *text, std::size_t len, int px, LodrenEmojiBitmap *out);
int lodren_emoji_render_freetype(const char *text, std::size_t len, int px, LodrenEmojiBitmap *out);
const char *lodren_emoji_freetype_name();

// The flag sheet: a 26 x 26 grid of equal cells, row = first letter, column =
// second. 1 when the image at `path` loaded; a failed load keeps the old sheet.
int lodren_emoji_flags_load(const char *path);
int lodren_emoji_flags_available();
// 1 when the sheet has a drawn cell for the code (A-Z, either case).
int lodren_emoji_flags_has(char first, char second);
// 1 when text is exactly two regional indicators, with their letters in upper
// case in first and second (each optional).
int lodren_emoji_flags_code(const char *text, std::size_t len, char *first, char *second);
// The code's flag at height px, box-filtered from its cell: 1 or 0.
int lodren_emoji_flags_render(char first, char second, int px, LodrenEmojiBitmap *out);
