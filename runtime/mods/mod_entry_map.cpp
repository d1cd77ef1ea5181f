/*
 * Keeps the byte map that the inline tests in the header read, and answers the lookups they cannot
 * settle. A rebuild replaces the whole content; a lookup trusts the byte's flags for RAM words and
 * searches the sorted list for words beyond.
 */
#include "mod_entry_map.h"

#include <algorithm>

u8 g_mod_entry_map_words[MOD_ENTRY_MAP_DENSE / 4];

namespace {

// The physical words set now: a rebuild clears only their bytes.
std::vector<u32> s_set;
// The words beyond the dense part, sorted.
std::vector<u32> s_sparse;

// Words 8 MiB apart share a byte: physical 0x801000 and 0x1000 both give index 0x400.
u8 &word_byte(u32 physical) { return g_mod_entry_map_words[(physical >> 2) & (MOD_ENTRY_MAP_DENSE / 4 - 1)]; }

}  // namespace

int mod_entry_map_resolve(u32 address) {
    const u32 physical = address & MOD_ENTRY_MAP_PHYSICAL & ~3u;
    const u8 flags = word_byte(physical);
    if (physical < MOD_ENTRY_MAP_DENSE) return flags & MOD_ENTRY_MAP_RAM;
    return (flags & MOD_ENTRY_MAP_BEYOND) && std::binary_search(s_sparse.begin(), s_sparse.end(), physical) ? 1 : 0;
}

void mod_entry_map_rebuild(const std::vector<u32> &addresses) {
    // Must run before s_set is cleared, as that list alone tells which bytes are in use.
    for (const u32 physical : s_set) word_byte(physical) = 0;
    s_set.clear();
    s_sparse.clear();
    for (const u32 address : addresses) {
        const u32 physical = address & MOD_ENTRY_MAP_PHYSICAL & ~3u;
        s_set.push_back(physical);
        if (physical < MOD_ENTRY_MAP_DENSE) {
            word_byte(physical) |= MOD_ENTRY_MAP_RAM;
        } else {
            word_byte(physical) |= MOD_ENTRY_MAP_BEYOND;
            s_sparse.push_back(physical);
        }
    }
    // The binary search in mod_entry_map_resolve needs this order; duplicate addresses do no harm.
    std::sort(s_sparse.begin(), s_sparse.end());
}
