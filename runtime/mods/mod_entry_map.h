// The guest words at which a mod entry hook, a title netplay entry hook or a
// function replacement stands, for the tests made at every transfer of
// interpreted code: a flag per 4 KiB page of every view of the physical
// space (the 32-bit address shifted by 12, so no masking comes first), then
// one bit per word, dense over RAM's largest size and from a sorted list
// beyond it. Rebuilt whenever a hook or a replacement is added or removed,
// so a transfer to a page without either costs one byte test.
#pragma once

#include <vector>

#include "psx_types.h"

inline constexpr u32 MOD_ENTRY_MAP_PHYSICAL = 0x1FFFFFFFu;  // every view's physical address
inline constexpr u32 MOD_ENTRY_MAP_DENSE = 0x800000u;       // words of these bytes have their own bit
extern u8 g_mod_entry_map_pages[0x100000];
extern u64 g_mod_entry_map_words[MOD_ENTRY_MAP_DENSE / 4 / 64];

// A word beyond the dense part, looked up in the list.
int mod_entry_map_holds_sparse(u32 physical);

// 1 when a hook or replacement stands at the word of address, in any view.
[[gnu::always_inline]] inline int mod_entry_map_holds(u32 address) {
    if (g_mod_entry_map_pages[address >> 12] == 0) [[likely]]
        return 0;
    const u32 physical = address & MOD_ENTRY_MAP_PHYSICAL;
    if (physical >= MOD_ENTRY_MAP_DENSE) return mod_entry_map_holds_sparse(physical);
    return int((g_mod_entry_map_words[physical >> 8] >> ((physical >> 2) & 63u)) & 1u);
}

// The map holds the words of exactly these addresses afterwards.
void mod_entry_map_rebuild(const std::vector<u32> &addresses);
