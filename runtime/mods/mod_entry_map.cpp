#include "mod_entry_map.h"

#include <algorithm>

u8 g_mod_entry_map_pages[0x100000];
u64 g_mod_entry_map_words[MOD_ENTRY_MAP_DENSE / 4 / 64];

namespace {

// The physical words set now: a rebuild clears only what they set.
std::vector<u32> s_set;
// The words beyond the dense part, sorted.
std::vector<u32> s_sparse;

// The page's flag in each of the eight views that mask to it.
void set_page(u32 physical, u8 on) {
    for (u32 view = 0; view < 8; ++view) g_mod_entry_map_pages[((view << 29) | physical) >> 12] = on;
}

void set_word(u32 physical, bool on) {
    u64 &word = g_mod_entry_map_words[physical >> 8];
    const u64 bit = u64(1) << ((physical >> 2) & 63u);
    word = on ? word | bit : word & ~bit;
}

}  // namespace

int mod_entry_map_holds_sparse(u32 physical) {
    return std::binary_search(s_sparse.begin(), s_sparse.end(), physical & ~3u) ? 1 : 0;
}

void mod_entry_map_rebuild(const std::vector<u32> &addresses) {
    for (const u32 physical : s_set) {
        set_page(physical, 0);
        if (physical < MOD_ENTRY_MAP_DENSE) set_word(physical, false);
    }
    s_set.clear();
    s_sparse.clear();
    for (const u32 address : addresses) {
        const u32 physical = address & MOD_ENTRY_MAP_PHYSICAL & ~3u;
        s_set.push_back(physical);
        set_page(physical, 1);
        if (physical < MOD_ENTRY_MAP_DENSE) set_word(physical, true);
        else s_sparse.push_back(physical);
    }
    std::sort(s_sparse.begin(), s_sparse.end());
}
