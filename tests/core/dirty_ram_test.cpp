/*
 * Checks how guest stores and explicit marks change what the core holds about pages of main RAM:
 * dirty code, game text that differs from its image, kernel bodies that match the ROM, executed
 * pages and watched pages. The tests store through the psx_write functions, then read bitmaps,
 * counters and verdicts back. Pages are 4 KiB and a bitmap word holds 32 of them, so page 0x21 is
 * bit 1 of word 1. This state is global, so the fixture resets the machine before and after each
 * test.
 */
#include "dirty_ram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core_test_util.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_memory.h"

namespace {

// Pins the two bounds that decide which unmarked addresses count as dirty, so that each test
// starts from the same layout: text from 64 KiB, overlays from 0x98000.
class DirtyRamTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        g_text_image_lo = 0x10000u;
        g_overlay_region_floor = 0x98000u;
    }
    void TearDown() override {
        g_text_image_lo = 0x10000u;
        g_overlay_region_floor = 0x98000u;
        psx_bios_activate(psx_bios_bundled());
        reset_machine();
    }
};

TEST_F(DirtyRamTest, DirtyWindowsAndMarkedPages) {
    const struct {
        u32 address;
        int dirty;
    } cases[] = {
        {0x80098000u, 1}, {0x801FFFFCu, 1}, {0x00100000u, 1},  // at and above the overlay floor, any segment
        {0x80020000u, 0}, {0x80000400u, 0},                     // game text and kernel: only when marked
        {0x80200000u, 0}, {0xBFC00000u, 0}, {0x1F800000u, 0},  // outside RAM: never here
    };
    for (const auto &c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.address), c.dirty) << std::hex << c.address;
    g_text_image_lo = 0x11000u;
    EXPECT_EQ(dirty_ram_is_dirty(0x80010800u), 1) << "between 64 KiB and the text";

    // The generation goes up when a page turns dirty, not on every store: 0x400, 0x404 and 0xFFC
    // share page 0, so the second store leaves it alone.
    const u32 gen = g_dirty_ram_code_gen;
    psx_write_word(0x80000400u, 1);  // a store into the kernel area marks its page
    EXPECT_EQ(dirty_ram_is_dirty(0x80000FFCu), 1);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    psx_write_word(0x80000404u, 1);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1) << "already dirty";
    psx_write_word(0x80020000u, 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80020000u), 0) << "stores above 64 KiB mark nothing";
    // The range's last byte is 0x20010 + 0x1000 - 1 = 0x2100F, so a mark that covered only the
    // starting page would miss page 0x21.
    dirty_ram_mark_executable_range(0x20010u, 0x1000u);
    EXPECT_EQ(dirty_ram_is_dirty(0x80021000u), 1) << "the range spans two pages";
    EXPECT_EQ((dirty_ram_get_bitmap_word(1) >> 0) & 3u, 3u) << "pages 0x20 and 0x21";
}

TEST_F(DirtyRamTest, RangesAreClampedToRam) {
    const u32 before[2] = {dirty_ram_get_bitmap_word(15), dirty_ram_get_bitmap_word(16)};
    // Page 0x7FF would fold onto page 0x1FF, bit 31 of word 15, if the range were mirrored; the
    // unchanged word shows that it is dropped instead.
    dirty_ram_mark_executable_range(0x7FF000u, 0x2000u);  // beyond 2 MiB
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), before[0]);
    // In 32 bits the end comes to 0x1FEFFF, below the start, so an end computed without care for
    // overflow would mark nothing.
    dirty_ram_mark_executable_range(0x1FF000u, 0xFFFFFFFFu);  // wraps: up to the last page only
    EXPECT_EQ(dirty_ram_get_bitmap_word(15) >> 31, 1u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), before[1]);
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
    psx_mod_set_main_ram_8mb(1);
    psx_ram_apply_size_request();
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 64u);
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
}

TEST_F(DirtyRamTest, TextGuardComparesChangedPagesExactly) {
    static u8 image[0x2000];
    for (u32 i = 0; i < sizeof image; ++i) image[i] = u8(i * 7);
    std::memcpy(memory_get_ram_ptr() + 0x20000u, image, sizeof image);
    dirty_ram_register_text_image(0x20000u, image, sizeof image);
    EXPECT_EQ(dirty_ram_text_image_registered(), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20100u), 1);

    u32 same;
    std::memcpy(&same, image + 0x100, 4);
    psx_write_word(0x80020100u, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u) << "the original value sets nothing";

    psx_write_word(0x80020100u, same ^ 1u);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20100u), 0);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    psx_write_word(0x80020100u, same);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20100u), 0) << "diverged until resync or bless";
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 1) << "the other page is untouched";

    const u32 ranges[] = {0x80020000u, 0x1000u};
    // The word at 0x20100 holds its original value again, so the exact comparison finds its first
    // difference here, at 0x20FF0. The lowest byte in little-endian order is 0xEF, against 0x90 in
    // the image (the low byte of 0xFF0 * 7).
    psx_write_word(0x80020FF0u, 0xDEADBEEFu);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
    u64 mismatches = 0;
    DirtyRamTextMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    EXPECT_EQ(mismatches, 1u);
    EXPECT_EQ(last.mismatch_offset, 0x20FF0u);
    EXPECT_EQ(last.live_byte, 0xEFu);
    EXPECT_EQ(last.ref_byte, image[0xFF0]);

    // The image ends at 0x22000, so there is nothing to compare this range with and the answer is
    // no.
    const u32 outside[] = {0x80030000u, 4u};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);

    std::memcpy(memory_get_ram_ptr() + 0x20000u, image, sizeof image);
    // The copy above bypasses the store path, so the guard would keep the page diverged; the
    // resync makes it look at RAM again.
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_native_ok(0x20100u), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 1);
}

TEST_F(DirtyRamTest, PatchRangesAreLeftOutOfTheComparison) {
    static u8 ram[0x2000], rom[0x2000];
    const PsxKernelPatchRange ranges[] = {{0x1000u, 0x1100u}, {0x1200u, 0x1300u}};
    u64 skips = 0;
    // The compared span 0x1080 to 0x1280 begins inside the first patch range and ends inside the
    // second, which leaves 0x1100 to 0x1200 to compare. Each range that is stepped over adds one
    // to the skip count.
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 0x1080u, 0x1280u, &skips), 0);
    EXPECT_EQ(skips, 2u);
    ram[0x10A0] = 1;  // inside a patch range
    ram[0x1250] = 1;
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 0x1080u, 0x1280u, nullptr), 0);
    ram[0x1150] = 1;  // between them
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 0x1080u, 0x1280u, nullptr), 1);
    EXPECT_EQ(psx_kernel_patch_cmp(ranges, 0, ram, rom, 0, 0, 0x1080u, 0x10A1u, nullptr), 1) << "no ranges";
    EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x1300u), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x1200u), 0);
}

TEST_F(DirtyRamTest, KernelBodiesAreVerifiedOnceAndAgainAfterAStore) {
    // Body [0x500, 0x700) of a window at RAM 0 copied from ROM offset 0.
    static const PsxBiosKernelBody bodies[] = {{0x500u, 0x500u, 0x700u}, {0x800u, 0x800u, 0x900u}};
    std::memcpy(memory_get_ram_ptr(), memory_get_bios_ptr(), 0x1000);
    psx_bios_image.kbless_ram_lo = 0;
    psx_bios_image.kbless_ram_hi = 0x1000u;
    psx_bios_image.kbless_rom_off = 0;
    psx_bios_kernel_bodies = bodies;
    psx_bios_kernel_body_count = 2;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
    psx_kernel_bless_reset_for_boot();

    EXPECT_EQ(psx_kernel_bless_dispatchable(0x80000500u), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x504u), 0) << "not a body entry";
    // The same body as 0x80000500 by its KUSEG address: it counts as a second hit but reuses the
    // first verdict, so one verification serves both.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500u), 1);
    u64 stats[8];
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[0], 2u);
    EXPECT_EQ(stats[1], 1u);
    EXPECT_EQ(stats[3], 2u) << "native hits";
    EXPECT_EQ(stats[4], 1u) << "verified once";

    psx_write_word(0x80000600u, 0x12345678u);  // changes the body
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500u), 0);
    psx_kernel_bless_stats(stats);
    EXPECT_EQ(stats[2], 1u);
    EXPECT_EQ(stats[4], 2u);
    EXPECT_EQ(stats[5], 1u) << "the store invalidated the verdict";
    // Address 0x800 is in the same 4 KiB page as the store at 0x600, so verdicts follow the bounds
    // of a body and not of its page.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x800u), 1) << "the other body is intact";
}

TEST_F(DirtyRamTest, StoresIntoExecutedPagesForgetTheirMarks) {
    // One bit stands for one instruction word, so a u32 spans 0x80 bytes and the index is the
    // address shifted right by 7. The segment bitmap holds more than one such map end to end.
    g_dirty_ram_exec_pc_bitmap[0x30000u >> 7] = 1;
    g_dirty_ram_dispatch_pc_bitmap[0x30000u >> 7] = 1;
    g_dirty_ram_dispatch_seg_bitmap[DIRTY_RAM_EXEC_PC_BITMAP_WORDS + (0x30000u >> 7)] = 1;
    g_dirty_ram_exec_page_bitmap[0x30000u >> 17] |= 1u << ((0x30000u >> 12) & 31);
    // A store to the last byte of the page clears the mark of its first word, so the whole page is
    // forgotten.
    psx_write_byte(0x80030FFFu, 1);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x30000u >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x30000u >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[DIRTY_RAM_EXEC_PC_BITMAP_WORDS + (0x30000u >> 7)], 0u);
}

TEST_F(DirtyRamTest, OverlayWatchCountsWritesPerPage) {
    overlay_watch_set_range(0x40000u, 0x2000u);
    const u32 before = overlay_watch_pagegen_sum(0x40000u, 0x2000u);
    psx_write_word(0x80040010u, 1);
    psx_write_word(0x80041010u, 1);
    psx_write_word(0x80042010u, 1);  // not watched
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000u, 0x2000u), before + 2);
    overlay_watch_clear_range(0x41000u, 0x1000u);
    psx_write_word(0x80041010u, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000u, 0x2000u), before + 2);
    // After a restore RAM has changed without a store, so the sum moves on by two for the two
    // pages, although one is no longer watched.
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000u, 0x2000u), before + 4);
}

// The store path skips the full note on pages outside every noted set; the
// edge pages of each set, reached through mirrors, must still get it.
TEST_F(DirtyRamTest, EdgePagesOfEveryNotedSetStillReachTheNote) {
    const auto page_of = [](u32 (*word)(u32), u32 page) { return (word(page >> 5) >> (page & 31)) & 1u; };

    psx_write_word(0x8000FFFCu, 1);
    psx_write_word(0x80010000u, 1);
    EXPECT_EQ(page_of(dirty_ram_get_bitmap_word, 0xF), 1u) << "the last kernel page";
    EXPECT_EQ(page_of(dirty_ram_get_bitmap_word, 0x10), 0u);

    static u8 image[0x1802] = {};  // ends two bytes into its second page
    dirty_ram_register_text_image(0x50000u, image, sizeof image);
    // Less 2 MiB this is 0x51800, the last half word of an image that covers 0x50000 to 0x51802.
    // The image is all zero, so storing 1 is a real change.
    psx_write_half(0x00251800u, 1);  // the RAM mirror above 2 MiB
    EXPECT_EQ(page_of(dirty_ram_text_modified_bitmap_word, 0x51), 1u) << "the image's partial last page";
    dirty_ram_register_text_image(0x60000u, image, sizeof image);
    g_dirty_ram_exec_pc_bitmap[0x60000u >> 7] = 1;
    g_dirty_ram_exec_page_bitmap[0x60000u >> 17] |= 1u << ((0x60000u >> 12) & 31);
    psx_write_byte(0xA0060FFFu, 1);
    EXPECT_EQ(page_of(dirty_ram_text_modified_bitmap_word, 0x60), 1u) << "a new image's pages are noted";
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x60000u >> 7], 0u) << "an executed image page also forgets its marks";

    const u32 last_page = 0x1FF000u;
    g_dirty_ram_exec_pc_bitmap[last_page >> 7] = 1;
    g_dirty_ram_exec_page_bitmap[last_page >> 17] |= 1u << ((last_page >> 12) & 31);
    psx_write_byte(0x801FFFFFu, 1);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[last_page >> 7], 0u) << "an executed page marked after the image";

    overlay_watch_set_range(last_page, 0x1000u);
    psx_write_word(0x803FFFFCu, 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(last_page, 0x1000u), 1u) << "the last watched page of 2 MiB";
    // The reset has to clear the count as well as the watch: the sum goes from 1 back to 0 and the
    // next store leaves it there.
    dirty_ram_reset_for_boot();
    psx_write_word(0x803FFFFCu, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(last_page, 0x1000u), 0u) << "the boot reset ends the watch";
    psx_write_word(0x80000400u, 1);
    EXPECT_EQ(page_of(dirty_ram_get_bitmap_word, 0), 1u) << "the boot reset keeps the kernel pages";

    psx_mod_set_main_ram_8mb(1);
    psx_ram_apply_size_request();
    // With 8 MiB this page is RAM of its own and no longer a mirror of 0x1FF000.
    overlay_watch_set_range(0x7FF000u, 0x1000u);
    psx_write_word(0x807FFFFCu, 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x7FF000u, 0x1000u), 1u) << "the last page of 8 MiB";
    overlay_watch_clear_range(0x7FF000u, 0x1000u);
    psx_write_word(0x807FFFFCu, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x7FF000u, 0x1000u), 1u) << "an ended watch counts nothing";
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
}

}  // namespace
