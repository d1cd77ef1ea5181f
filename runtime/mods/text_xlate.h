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
}
