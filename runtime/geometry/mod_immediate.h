// Immediate-patch sites: a mod picks, per group, one of a few alternative
// 16-bit immediates for listed guest instructions without touching guest RAM.
#pragma once

#include "psx_types.h"

namespace VexilCastV4 {
struct ModImmediateSite;
}

inline constexpr int PSX_MOD_IMMEDIATE_MAX_SITES = 4096;
inline constexpr u32 PSX_MOD_IMMEDIATE_GROUPS = 64;

// A site stored and a selector set; the interpreter's hook is installed exactly then.
extern int g_psx_mod_immediate_live;

// Replaces the table (null or a negative count empties it); considers the
// first 4096, drops sites with a bad group or value count, sorts the rest by
// address, then expected word. Returns the number kept.
int psx_mod_immediate_set_sites(const VexilCastV4::ModImmediateSite *sites, int count);
int psx_mod_immediate_site_count();

// The group's selector; 0 for a group of 64 or more.
u32 psx_mod_immediate_select(u32 group);
u32 psx_mod_immediate_selector(u32 group);

// Mod interface: only during an activation, refused online unless 0.
// Returns whether sites exist when the selector was stored, else 0.
int psx_mod_set_immediate_selector(u32 group, u32 selector);
void psx_mod_immediate_begin_activation();
void psx_mod_immediate_end_activation();

// Session start: selectors, refusal and activation cleared; returns online as 0/1.
int psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_reset();
// 0 once a selection was refused in an online session.
int psx_mod_immediate_session_valid();

// The instruction to execute for the word fetched at pc.
u32 psx_mod_immediate_patch(u32 pc, u32 instruction);
