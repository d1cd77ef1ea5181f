// The guest words at which a mod entry hook, a title netplay entry hook or a
// function replacement stands, for the tests made at every transfer of
// interpreted code: a byte per word of an 8 MiB window (RAM's largest size),
// picked by the address's bits 2 to 22, so that the KUSEG, KSEG0 and KSEG1
// views of a word find one byte by a shift and a mask, with no test of the
// region first. A transfer to a word without a hook costs that one byte test
// wherever it lies, on a page of hooked code too. A word beyond RAM's 8 MiB
// shares its byte with the word of RAM at the same offset; its own flag
// there sends the lookup to a sorted list. Rebuilt whenever a hook or a
// replacement is added or removed.
#pragma once

#include <vector>

#include "psx_types.h"

inline constexpr u32 MOD_ENTRY_MAP_PHYSICAL = 0x1FFFFFFFu;  // every view's physical address
inline constexpr u32 MOD_ENTRY_MAP_DENSE = 0x800000u;       // physical words below this stand for themselves
inline constexpr u8 MOD_ENTRY_MAP_RAM = 1u;                 // the byte's own word (below MOD_ENTRY_MAP_DENSE) is hooked
inline constexpr u8 MOD_ENTRY_MAP_BEYOND = 2u;              // a word above MOD_ENTRY_MAP_DENSE with this byte is hooked
extern u8 g_mod_entry_map_words[MOD_ENTRY_MAP_DENSE / 4];

// 0 when no hook or replacement stands at the word of address in any view;
// otherwise mod_entry_map_resolve tells.
[[gnu::always_inline]] inline int mod_entry_map_may_hold(u32 address) {
    return g_mod_entry_map_words[(address >> 2) & (MOD_ENTRY_MAP_DENSE / 4 - 1)];
}

// Whether a word whose byte is set is itself hooked: the byte's own word in
// RAM, or one beyond found in the list.
int mod_entry_map_resolve(u32 address);

// 1 when a hook or replacement stands at the word of address, in any view.
[[gnu::always_inline]] inline int mod_entry_map_holds(u32 address) {
    if (!mod_entry_map_may_hold(address)) [[likely]]
        return 0;
    return mod_entry_map_resolve(address);
}

// The map holds the words of exactly these addresses afterwards.
void mod_entry_map_rebuild(const std::vector<u32> &addresses);
