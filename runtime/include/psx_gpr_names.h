// The R3000A's general registers by their ABI names, as indices into
// CPUState::gpr, for the code that reads and writes guest calling conventions.
#pragma once

#include "psx_types.h"

inline constexpr u32 V0 = 2, V1 = 3;
inline constexpr u32 A0 = 4, A1 = 5, A2 = 6, A3 = 7;
inline constexpr u32 T1 = 9;
inline constexpr u32 S0 = 16, S1 = 17, S2 = 18, S3 = 19, S4 = 20, S5 = 21, S6 = 22, S7 = 23;
inline constexpr u32 SP = 29, RA = 31;
