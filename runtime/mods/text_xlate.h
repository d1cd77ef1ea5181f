// Translation of the guest game's text while it runs: tables of translated
// records read from the "translations" folder, applied at every guest function
// dispatch to the text records the game hands its routines and to text at
// fixed guest addresses. Everything runs on the emulation thread.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {
// Start-up, before the guest runs: the folder that holds "translations" and
// the configured language (either may be null); PSX_LANG wins over the language.
void text_xlate_init(const char *base_dir, const char *language);
// Later in start-up: reloads the tables when the language (or PSX_LANG) differs.
void text_xlate_set_language(const char *language);
// The function-entry hook: may point a0..a3 at translated copies below sp.
void text_xlate_on_dispatch(CPUState *ctx, uint32_t function_address);
// After each CPU-to-VRAM transfer: rewrites the glyph pictures of the VRAM
// patches that lie wholly inside the rectangle and still hold their pixels.
void text_xlate_vram_upload(int left, int top, int width, int height);
// The translation's state as JSON for the debug server: "stats" (also for a
// null sub), "reload", "vpatch", "glyph", "todo", anything else the whole
// capture list. Returns the length, always below size; 0 for no buffer.
int text_xlate_debug_json(const char *sub, char *buf, int size);
}
