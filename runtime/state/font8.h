// The 8x8 bitmap font of the savestate screens and the on-screen display,
// characters 32 to 126: one byte per row from the top, bit 0 the leftmost pixel.
#pragma once

#include "psx_types.h"

inline constexpr int FONT8_FIRST = 32;
inline constexpr int FONT8_COUNT = 95;
extern const u8 FONT8[FONT8_COUNT][8];
