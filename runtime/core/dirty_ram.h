// Code-text and dirty-RAM tracking: whether compiled code for a RAM address may still run.
#pragma once

#include "psx_memory.h"
#include "psx_types.h"

void dirty_ram_reset_for_boot();
void psx_kernel_bless_reset_for_boot();
// Store-side bookkeeping, run for every RAM store before its bytes are written.
// The full note; dirty_ram_note_store below skips it where it would do nothing.
void dirty_ram_note_store_full(u32 offset, u32 width, u32 value);
// The full note's executed-page step alone: forgets the marks of a RAM page.
void dirty_ram_note_executed_page(u32 page);
// Forgets every kernel-body verdict touched by [start, start + len).
void psx_kernel_bless_note_range(u32 start, u32 len);
// RAM that DMA, CD delivery, data shards or mods filled may hold code.
void dirty_ram_mark_executable_range(u32 start, u32 len);
void overlay_watch_invalidate_after_ram_restore();

// Dispatcher queries.
int dirty_ram_is_dirty(u32 address);
int dirty_ram_text_native_ok(u32 address);
int dirty_ram_text_native_ok_ranges(const u32 *ranges, u32 count);
int dirty_ram_text_native_ok_ranges_from(const u32 *ranges, u32 count, u32 unused);
int psx_kernel_bless_dispatchable(u32 address);

// Game start: code the BIOS loaded before it no longer counts as modified.
void dirty_ram_clear_image_baseline();
// 1 once the game's code image is registered for exact comparison.
int dirty_ram_text_image_registered();

// The dirty-page map: one bit per 4 KiB page of RAM, 64 words for 8 MiB.
inline constexpr u32 DIRTY_RAM_PAGE_WORDS = 64u;
extern u32 g_dirty_ram_code_gen;
u32 dirty_ram_get_bitmap();
u32 dirty_ram_get_bitmap_word(u32 i);
u32 dirty_ram_get_bitmap_word_count();
void dirty_ram_set_bitmap_words(const u32 *words, u32 count);

// Where the game's code lives and where the overlay region begins (RAM offsets).
extern u32 g_text_image_lo;
extern u32 g_overlay_region_floor;

// The code-image guard. The caller keeps data alive; a text bless may overwrite parts of it.
void dirty_ram_register_text_image(u32 base, u8 *data, u32 size);
void dirty_ram_text_bless(u32 address, const u8 *data, u32 len);
u64 dirty_ram_text_native_blocked();
u32 dirty_ram_text_diverged_pages();
u32 dirty_ram_text_modified_bitmap_word(u32 i);
u32 dirty_ram_text_diverged_bitmap_word(u32 i);
struct DirtyRamTextMismatch {
    u32 range_lo;
    u32 range_len;
    u32 mismatch_offset;
    u32 live_byte;
    u32 ref_byte;
};
void dirty_ram_text_exact_mismatch_stats(u64 *count, DirtyRamTextMismatch *last);
void dirty_ram_text_guard_resync_after_restore();

// Kernel bodies compiled from the BIOS kernel, verified once against the ROM.
void psx_kernel_bless_stats(u64 out[8]);
void psx_kernel_bless_resync_after_restore();
// 1 when [start, end) of the kernel window differs from the ROM outside the patch ranges.
struct PsxKernelPatchRange;
int psx_kernel_patch_cmp(const PsxKernelPatchRange *ranges, u32 count, const u8 *ram, const u8 *rom, u32 window_lo,
                         u32 rom_off, u32 start, u32 end, u64 *skip_counter);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange *ranges, u32 count, u32 address);
int psx_kernel_patch_range_ends_at(u32 address);

// Pages holding natively loaded overlays and their generation counters.
void overlay_watch_set_range(u32 start, u32 len);
void overlay_watch_clear_range(u32 start, u32 len);
u32 overlay_watch_pagegen_sum(u32 start, u32 len);

// Executed-code maps of the interpreter and the dirty-RAM dispatcher, one bit
// per RAM word (by physical address >> 2) over 8 MiB; a store into a page
// marked executed clears that page's bits.
inline constexpr u32 DIRTY_RAM_EXEC_PC_BITMAP_WORDS = 0x10000u;
inline constexpr u32 DIRTY_RAM_EXEC_PAGE_BITMAP_WORDS = DIRTY_RAM_PAGE_WORDS;
extern u32 g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_EXEC_PC_BITMAP_WORDS];
extern u32 g_dirty_ram_exec_page_bitmap[DIRTY_RAM_EXEC_PAGE_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_EXEC_PC_BITMAP_WORDS];
// KUSEG, KSEG0, KSEG1 entries in a row.
extern u32 g_dirty_ram_dispatch_seg_bitmap[3 * DIRTY_RAM_EXEC_PC_BITMAP_WORDS];
// A page bit: the page's dispatch maps were cleared by a store and nothing
// has been dispatched on it since, so the next store need not clear them
// again. Whoever marks a dispatch clears the page's bit.
extern u32 g_dirty_ram_dispatch_clear_pages[DIRTY_RAM_EXEC_PAGE_BITMAP_WORDS];
// 0 clears every map of a page on every store (for comparisons).
extern int g_dirty_ram_skip_clear_maps;

// The pages whose stores the full note must see besides the executed ones:
// the kernel pages, the pages of the registered code image and the watched
// overlay pages. Only dirty_ram.cpp writes it, next to each of those sets.
extern u32 g_dirty_ram_note_pages[DIRTY_RAM_PAGE_WORDS];

// True when the full note would do nothing for a store at offset: it marks
// only kernel pages, compares only inside the code image, and clears or
// counts only executed or watched pages. The executed map is read live.
inline bool dirty_ram_note_is_noop(u32 offset) {
    const u32 word = offset >> 17;
    return word < DIRTY_RAM_PAGE_WORDS &&
           !((g_dirty_ram_note_pages[word] | g_dirty_ram_exec_page_bitmap[word]) >> ((offset >> 12) & 31) & 1u);
}

// Outside the noted pages the full note only clears an executed page in RAM.
inline void dirty_ram_note_store(u32 offset, u32 width, u32 value) {
    const u32 word = offset >> 17;
    if (word < DIRTY_RAM_PAGE_WORDS) {
        const u32 bit = 1u << ((offset >> 12) & 31);
        if (!(g_dirty_ram_note_pages[word] & bit)) {
            if (!(g_dirty_ram_exec_page_bitmap[word] & bit)) [[likely]]
                return;
            if (offset < g_psx_ram_size) {
                dirty_ram_note_executed_page(offset >> 12);
                return;
            }
        }
    }
    dirty_ram_note_store_full(offset, width, value);
}
