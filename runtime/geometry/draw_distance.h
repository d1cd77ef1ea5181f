// Draw-distance clamps: before a listed guest instruction runs, the register
// it reads is bounded, so a mod can shorten how far the game draws.
#pragma once

#include "psx_types.h"

struct PsxDrawDistanceClampSite {
    u32 address;   // masked with 0x1FFFFFFF
    u32 expected;  // the instruction word that must stand there
    u32 reg;       // 1..31
    s32 max;
};

inline constexpr int PSX_DRAW_DISTANCE_MAX_SITES = 256;

// Switched on and at least one site; the interpreter's hook is installed exactly then.
extern int g_psx_draw_distance_clamp;
extern int g_psx_draw_distance_clamp_live;

// Replaces the table (null or a negative count empties it); keeps the first
// 256, sorted by address. Returns the number kept.
int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite *sites, int count);
int psx_draw_distance_clamp_site_count();
// The site at pc whose expected word is `instruction`, else null.
const PsxDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 pc, u32 instruction);
// Mod switch; returns whether sites exist.
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled();
