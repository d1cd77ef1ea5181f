/*
 * Keeps a 512-bit map of touched rows in eight words, plus a flag that overrides the map and makes
 * every row count as changed. Writers set bits; the consumer reads the queries or the mask and
 * then clears, which drops the flag too. Marking and clearing do nothing while tracking is off,
 * except the single-row mark, which leaves that test to its caller.
 */
#include "vram_dirty.h"

#include <bit>
#include <cstdlib>

s32 g_psx_vram_dirty_tracking = 0;

namespace {

u64 s_mask[8] = {};
s32 s_all = 1;
s32 s_verify = -1;

void fill_mask(u64 value) {
    for (u64 &word : s_mask) word = value;
}

// Row numbers wrap at 512: row 513 goes to word (513 >> 6) & 7 = 0, bit 1.
void set_row(u32 row) { s_mask[(row >> 6) & 7] |= u64(1) << (row & 63); }

}  // namespace

void gpu_vram_dirty_set_tracking(int on) {
    // Switching on starts with every row marked, since earlier writes went unrecorded.
    g_psx_vram_dirty_tracking = on ? 1 : 0;
    s_all = on ? 1 : 0;
    fill_mask(on ? ~u64(0) : 0);
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(u32 row) { set_row(row); }

void gpu_vram_dirty_mark_rows(u32 first, u32 count) {
    if (!g_psx_vram_dirty_tracking || count == 0) return;
    if (count >= 512) {
        gpu_vram_dirty_mark_all();
        return;
    }
    for (u32 i = 0; i < count; ++i) set_row(first + i);
}

void gpu_vram_dirty_mark_rect(int, int y, int w, int h) {
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
    if (h >= 512) {
        gpu_vram_dirty_mark_all();
        return;
    }
    // A negative y wraps through the cast: -1 becomes row 511.
    for (int i = 0; i < h; ++i) set_row(u32(y + i));
}

void gpu_vram_dirty_mark_all() {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 1;
    fill_mask(~u64(0));
}

void gpu_vram_dirty_clear() {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 0;
    fill_mask(0);
}

int gpu_vram_dirty_any() {
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (u64 word : s_mask)
        if (word) return 1;
    return 0;
}

int gpu_vram_dirty_row_count() {
    if (!g_psx_vram_dirty_tracking || s_all) return 512;
    int count = 0;
    for (u64 word : s_mask) count += std::popcount(word);
    return count;
}

const u64 *gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
    if (s_verify < 0) {
        const char *value = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = (value && value[0] != '\0' && value[0] != '0') ? 1 : 0;
    }
    return s_verify;
}
