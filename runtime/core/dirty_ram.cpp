// Which RAM pages may hold code other than what was compiled: the dirty-page
// map, the exact guard over the game's code image, the one-time check of
// compiled kernel bodies against the ROM, and the overlay page generations.
#include "dirty_ram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory.h"
#include "psx_bios.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Decides whether compiled code may still run for an address, by marking writes to RAM per 4 KB
// page and comparing bytes where the marks leave doubt. Stores arrive through
// dirty_ram_note_store_full, which sets dirty and modified bits, drops kernel verdicts and bumps
// page generations. The native_ok and dispatchable queries turn those marks into a yes or no,
// against the registered code image or the BIOS ROM. Verdicts are kept between queries, so RAM
// changed by another route, such as a restore, must be followed by the resync functions. The state
// is file-wide and accessed without locks.
u32 g_dirty_ram_code_gen = 1;
// RAM from 0x10000 up to this offset counts as dirty; at the default value that gap is empty.
u32 g_text_image_lo = 0x10000u;
u32 g_overlay_region_floor = 0x98000u;
u32 g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_EXEC_PC_BITMAP_WORDS];
u32 g_dirty_ram_exec_page_bitmap[DIRTY_RAM_EXEC_PAGE_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_EXEC_PC_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_seg_bitmap[3 * DIRTY_RAM_EXEC_PC_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_clear_pages[DIRTY_RAM_EXEC_PAGE_BITMAP_WORDS];
// Nonzero lets clear_exec_page skip dispatch maps it has already cleared; zero makes it clear them
// each time.
int g_dirty_ram_skip_clear_maps = 1;
u32 g_dirty_ram_note_pages[DIRTY_RAM_PAGE_WORDS] = {0xFFFFu};

namespace {

constexpr u32 PAGES = DIRTY_RAM_PAGE_WORDS * 32;
// Last byte of kernel RAM, inclusive, so tests read "<= KERNEL_TOP" or "> KERNEL_TOP".
constexpr u32 KERNEL_TOP = 0xFFFFu;
constexpr u32 SHELL_WINDOW_LO = 0x30000u, SHELL_WINDOW_HI = 0x5AFFFu;
constexpr u32 MAX_BODIES = 0x1000u;
constexpr u32 COMPARE_BYTES = 256;

u32 s_dirty[DIRTY_RAM_PAGE_WORDS];

// Borrowed pointer to the caller's buffer, not a copy. It must stay alive and writable while
// registered, because dirty_ram_text_bless writes through it.
u8 *s_text_ref = nullptr;
u32 s_text_lo = 0, s_text_hi = 0;
// A set bit means a store may have changed the page, so queries compare bytes. Writing the
// original value back does not clear it.
u32 s_text_modified[DIRTY_RAM_PAGE_WORDS];
// A set bit means a compare in dirty_ram_text_native_ok has failed, and that function refuses the
// page without comparing again.
u32 s_text_diverged[DIRTY_RAM_PAGE_WORDS];
u64 s_text_native_blocked = 0;
u32 s_text_diverged_pages = 0;
u64 s_text_exact_mismatches = 0;
DirtyRamTextMismatch s_text_last{};

u32 s_watch[DIRTY_RAM_PAGE_WORDS];
// Counts stores per page, but only while the page is watched; a restore bumps every entry.
u32 s_page_gen[PAGES];

// -1 is undecided, 0 is off, 1 is on; kbless_decide settles it on first use.
int s_kbless_on = -1;
u32 s_kb_lo = 0, s_kb_span = 0, s_kb_rom_off = 0;
const PsxKernelPatchRange *s_kb_patches = nullptr;
u32 s_kb_patch_count = 0;
// One verdict per kernel body: 0 not yet compared, 1 matches the ROM, 2 differs.
u8 s_kbless_state[MAX_BODIES];
u64 s_kb_native_hits = 0, s_kb_verifies = 0, s_kb_mismatches = 0, s_kb_invalidations = 0, s_kb_patch_skips = 0;

// On when the variable is non-empty and does not start with '0', so "1" and "yes" switch it on
// while "0" and "" do not.
bool env_switch(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

bool force_interp() {
    // Read once per process; later changes to the environment have no effect.
    static const bool on = env_switch("PSX_FORCE_INTERP");
    return on;
}

bool shellwin_interp() {
    static const bool on = env_switch("PSX_SHELLWIN_INTERP");
    return on;
}

// Page 37, for example, lives in word 1, bit 5.
inline bool page_bit(const u32 *set, u32 page) { return (set[page >> 5] >> (page & 31)) & 1u; }
inline void set_page(u32 *set, u32 page) { set[page >> 5] |= 1u << (page & 31); }
inline void clear_page(u32 *set, u32 page) { set[page >> 5] &= ~(1u << (page & 31)); }

u32 ram_bytes() { return g_psx_ram_size; }

// The pages of (start, len) clamped to RAM; false when nothing is left.
bool clamp_pages(u32 start, u32 len, u32 *first, u32 *last) {
    // On false the outputs stay unwritten, so callers must test the result before using them. The
    // last page is inclusive: start 0x1FF0 with length 0x20 ends at 0x200F and gives pages 1 and
    // 2.
    if (len == 0 || start >= ram_bytes()) return false;
    u32 end = start + len - 1;
    // The first test catches a sum that wrapped past 32 bits; both cases end at the last byte of
    // RAM.
    if (end < start || end >= ram_bytes()) end = ram_bytes() - 1;
    *first = start >> 12;
    *last = end >> 12;
    return true;
}

// The three "always dirty" windows of a RAM offset.
bool always_dirty(u32 phys) {
    if (force_interp() && phys > KERNEL_TOP) return true;
    if (shellwin_interp() && phys >= SHELL_WINDOW_LO && phys <= SHELL_WINDOW_HI) return true;
    return phys >= g_overlay_region_floor || (phys > KERNEL_TOP && phys < g_text_image_lo);
}

// 128 bytes in plain vector stores: code and data sharing a page clear it on
// every store, where a string store's start-up cost would dominate.
inline void clear_page_words(u32 *words) {
    using V = u32 __attribute__((vector_size(16), aligned(4), may_alias));
    // The bitmaps are only known to be u32-aligned, hence the vector type's 4-byte alignment and
    // may_alias.
    V *v = reinterpret_cast<V *>(words);
    v[0] = v[1] = v[2] = v[3] = v[4] = v[5] = v[6] = v[7] = V{};
}

void clear_exec_page(u32 page) {
    // A 4 KB page holds 1024 instruction words with one bit each.
    const u32 first = page * 32;  // 1024 bits = 32 words per page
    clear_page_words(&g_dirty_ram_exec_pc_bitmap[first]);
    // The page bit records that the dispatch maps are already empty here, which spares four clears
    // on repeated stores. That holds only while nothing puts a dispatch bit back without also
    // dropping the page bit.
    if (!g_dirty_ram_skip_clear_maps || !page_bit(g_dirty_ram_dispatch_clear_pages, page)) {
        clear_page_words(&g_dirty_ram_dispatch_pc_bitmap[first]);
        for (u32 seg = 0; seg < 3; ++seg)
            clear_page_words(&g_dirty_ram_dispatch_seg_bitmap[seg * DIRTY_RAM_EXEC_PC_BITMAP_WORDS + first]);
        if (g_dirty_ram_skip_clear_maps) set_page(g_dirty_ram_dispatch_clear_pages, page);
    }
    // With this bit gone, further stores to the page bypass this function until the bit is set
    // again.
    clear_page(g_dirty_ram_exec_page_bitmap, page);
}

void note_overlay_write(u32 page, u32 offset, u32 width) {
    // Bumped before the hooks run, so a hook that sums generations already sees the new value.
    ++s_page_gen[page];
    if (g_psx_hooks.overlay_loader_note_code_write) g_psx_hooks.overlay_loader_note_code_write();
    if (g_psx_hooks.overlay_loader_active_write_check) g_psx_hooks.overlay_loader_active_write_check(offset, width);
}

u32 ref_value(u32 offset, u32 width) {
    // Starts at zero because only width bytes are copied. On a little-endian host a one-byte store
    // is thus compared as 0x000000NN, so the stored value must arrive zero-extended.
    u32 v = 0;
    std::memcpy(&v, s_text_ref + (offset - s_text_lo), width);
    return v;
}

bool text_registered() { return s_text_ref != nullptr; }

// Rebuilt whenever the code image or the watch changes: kernel pages 0-15,
// every page the image touches, and the watched pages.
void rebuild_note_pages() {
    // Copying s_watch over the whole map drops bits left by an earlier image or watch, so the
    // kernel and image pages have to be added afterwards.
    std::memcpy(g_dirty_ram_note_pages, s_watch, sizeof s_watch);
    for (u32 p = 0; p <= KERNEL_TOP >> 12; ++p) set_page(g_dirty_ram_note_pages, p);
    if (text_registered())
        for (u32 p = s_text_lo >> 12; p <= (s_text_hi - 1) >> 12 && p < PAGES; ++p) set_page(g_dirty_ram_note_pages, p);
}

// --- kernel bodies ---

void kbless_decide() {
    if (s_kbless_on >= 0) return;
    // Set to off first, so that each early return below leaves the feature disabled.
    s_kbless_on = 0;
    const char *v = std::getenv("PSX_KERNEL_BLESS");
    // Unlike env_switch, an unset variable means on; only a value starting with '0' turns it off.
    if (v && v[0] == '0') return;
    // s_kbless_state has one slot per body, so a larger table disables the feature rather than
    // indexing past the end.
    if (psx_bios_kernel_body_count > MAX_BODIES) return;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    const char *p = std::getenv("PSX_KERNEL_PATCH_RANGES");
    const bool patches_off = p && p[0] == '0';
    // Without patch ranges, psx_kernel_patch_cmp compares every byte of a body.
    s_kb_patches = patches_off ? nullptr : psx_bios_kernel_patch_ranges;
    s_kb_patch_count = s_kb_patches ? psx_bios_kernel_patch_range_count : 0;
    if (s_kb_span == 0) return;
    // Summed in 64 bits so that a large offset cannot wrap and pass the check.
    if (u64(s_kb_rom_off) + s_kb_span > PSX_BIOS_BYTES) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                     s_kb_span, PSX_BIOS_BYTES);
        std::exit(1);
    }
    s_kbless_on = 1;
}

u32 body_count() { return psx_bios_kernel_body_count < MAX_BODIES ? psx_bios_kernel_body_count : MAX_BODIES; }

void kbless_invalidate_all_counted() {
    const u32 n = body_count();
    for (u32 i = 0; i < n; ++i) {
        if (s_kbless_state[i] != 0) {
            s_kbless_state[i] = 0;
            ++s_kb_invalidations;
        }
    }
}

// Both ranges are half-open, so ranges that merely touch do not overlap. A wrapped end is raised
// to the top of the address space.
bool overlaps_window(u32 start, u32 len) {
    u32 end = start + len;
    if (end < start) end = 0xFFFFFFFFu;
    return start < s_kb_lo + s_kb_span && end > s_kb_lo;
}

}  // namespace

// --- dirty map ---

void dirty_ram_note_store_full(u32 offset, u32 width, u32 value) {
    if (offset <= KERNEL_TOP) {
        if (offset < ram_bytes()) {
            const u32 page = offset >> 12;
            // Only the first store to a clean kernel page bumps the code generation; later ones
            // leave it alone.
            if (!page_bit(s_dirty, page)) {
                set_page(s_dirty, page);
                ++g_dirty_ram_code_gen;
            }
        }
        // The unsigned subtraction checks both bounds at once, since an offset below s_kb_lo wraps
        // to a huge number. Before kbless_decide has run there are no verdicts to drop.
        if (s_kbless_on == 1 && offset - s_kb_lo < s_kb_span) {
            const u32 n = psx_bios_kernel_body_count;
            if (n >= 1 && n <= MAX_BODIES) {
                // Runs through the whole table, so each body covering the offset loses its
                // verdict. A mismatch is dropped as well, which gives the body a fresh compare at
                // its next dispatch.
                for (u32 i = 0; i < n; ++i) {
                    const PsxBiosKernelBody &b = psx_bios_kernel_bodies[i];
                    if (offset >= b.first && offset < b.end && s_kbless_state[i] != 0) {
                        s_kbless_state[i] = 0;
                        ++s_kb_invalidations;
                    }
                }
            }
        }
    }
    // Compares the value being stored, not RAM, so rewriting identical code leaves the page
    // unmarked.
    if (s_text_ref && offset >= s_text_lo && offset + width <= s_text_hi && ref_value(offset, width) != value) [[unlikely]]
        set_page(s_text_modified, offset >> 12);
    if (offset < ram_bytes()) {
        const u32 page = offset >> 12;
        if (page_bit(g_dirty_ram_exec_page_bitmap, page)) [[unlikely]]
            clear_exec_page(page);
        if (page_bit(s_watch, page)) [[unlikely]]
            note_overlay_write(page, offset, width);
    }
}

void dirty_ram_note_executed_page(u32 page) { clear_exec_page(page); }

int dirty_ram_is_dirty(u32 address) {
    u32 phys = address & PSX_PHYS_MASK;
    // Addresses with bits 23 to 28 clear are RAM mirrors. With a RAM mask of 0x1FFFFF, 0x210000
    // folds to 0x10000; other regions stay above RAM and report clean.
    if ((phys & 0x1F800000u) == 0) phys &= g_psx_ram_mask;
    if (phys >= ram_bytes()) return 0;
    if (always_dirty(phys)) return 1;
    return page_bit(s_dirty, phys >> 12) ? 1 : 0;
}

// Kernel verdicts go first, and all of them at once if the range touches the window. The
// generation is bumped even when the range lies wholly outside RAM.
void dirty_ram_mark_executable_range(u32 start, u32 len) {
    if (s_kbless_on == 1 && len > 0 && overlaps_window(start, len)) kbless_invalidate_all_counted();
    u32 first, last;
    if (clamp_pages(start, len, &first, &last))
        for (u32 p = first; p <= last; ++p) set_page(s_dirty, p);
    ++g_dirty_ram_code_gen;
}

// Makes the pages between the image start and the overlay floor clean again, without touching
// kernel pages. With the defaults 0x10000 and 0x98000 and enough RAM, that is pages 16 to 151.
void dirty_ram_clear_image_baseline() {
    if (g_overlay_region_floor <= 0x10000u) return;
    const u32 lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    const u32 hi = g_overlay_region_floor < ram_bytes() ? g_overlay_region_floor : ram_bytes();
    if (hi == 0 || lo > hi - 1) return;
    for (u32 p = lo >> 12; p <= (hi - 1) >> 12; ++p) clear_page(s_dirty, p);
}

u32 dirty_ram_get_bitmap() { return s_dirty[0]; }

u32 dirty_ram_get_bitmap_word(u32 i) { return i < DIRTY_RAM_PAGE_WORDS ? s_dirty[i] : 0; }

// Rounds up to whole words: 2 MB of RAM has 512 pages and needs 16 words.
u32 dirty_ram_get_bitmap_word_count() { return ((ram_bytes() >> 12) + 31) >> 5; }

void dirty_ram_set_bitmap_words(const u32 *words, u32 count) {
    // Cleared first, so a null or short input leaves the remaining pages clean.
    std::memset(s_dirty, 0, sizeof s_dirty);
    const u32 n = count < dirty_ram_get_bitmap_word_count() ? count : dirty_ram_get_bitmap_word_count();
    if (words) std::memcpy(s_dirty, words, n * 4);
    ++g_dirty_ram_code_gen;
}

// --- code-image guard ---

void dirty_ram_register_text_image(u32 base, u8 *data, u32 size) {
    // A rejected call leaves any earlier image registered.
    if (!data || size == 0 || base >= ram_bytes()) return;
    s_text_lo = base;
    s_text_ref = data;
    // The end is exclusive and clamped to RAM; comparing size with the room left avoids overflow
    // in base + size.
    s_text_hi = base + (size < ram_bytes() - base ? size : ram_bytes() - base);
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    s_text_native_blocked = 0;
    s_text_diverged_pages = 0;
    s_text_exact_mismatches = 0;
    s_text_last = {};
    rebuild_note_pages();
}

int dirty_ram_text_image_registered() { return text_registered() ? 1 : 0; }

int dirty_ram_text_native_ok(u32 address) {
    if (force_interp() && address > KERNEL_TOP) return 0;
    if (text_registered() && address >= s_text_lo && address < s_text_hi) {
        const u32 page = address >> 12;
        // Checked first because the refusal covers the whole page: one failed compare blocks its
        // other addresses too, until a bless with new bytes, a restore, a reset or a new image
        // clears the bit.
        if (page_bit(s_text_diverged, page)) {
            ++s_text_native_blocked;
            return 0;
        }
        if (!page_bit(s_text_modified, page) && !dirty_ram_is_dirty(address)) return 1;
        // Only the bytes from the address onwards are compared, up to 256 or the end of the image.
        // A match is not remembered, so a marked page is compared on each query.
        const u32 n = s_text_hi - address < COMPARE_BYTES ? s_text_hi - address : COMPARE_BYTES;
        if (std::memcmp(g_psx_ram + address, s_text_ref + (address - s_text_lo), n) == 0) return 1;
        set_page(s_text_diverged, page);
        ++s_text_diverged_pages;
        ++s_text_native_blocked;
        return 0;
    }
    return dirty_ram_is_dirty(address) ? 0 : 1;
}

// Takes (start, length) pairs and demands that each lies fully inside the image and matches it. It
// neither reads nor sets the diverged bits, so a failure here does not stick.
int dirty_ram_text_native_ok_ranges(const u32 *ranges, u32 count) {
    if (!text_registered() || !ranges || count == 0 || force_interp()) return 0;
    for (u32 i = 0; i < count; ++i) {
        const u32 start = ranges[2 * i] & PSX_PHYS_MASK;
        const u32 len = ranges[2 * i + 1];
        // Comparing len with the room left keeps start + len from wrapping.
        if (len == 0 || start < s_text_lo || start >= s_text_hi || len > s_text_hi - start) {
            ++s_text_native_blocked;
            return 0;
        }
        bool compare = false;
        // One marked or always-dirty page is enough to compare the entire range; if there is none,
        // the bytes are taken as unchanged.
        for (u32 p = start >> 12; p <= (start + len - 1) >> 12 && !compare; ++p) {
            const u32 off = p << 12;
            if (page_bit(s_text_modified, p)) compare = true;
            else if (off < ram_bytes())
                compare = (shellwin_interp() && off >= SHELL_WINDOW_LO && off <= SHELL_WINDOW_HI) ||
                          off >= g_overlay_region_floor || (off > KERNEL_TOP && off < g_text_image_lo) ||
                          page_bit(s_dirty, p);
        }
        if (!compare) continue;
        const u8 *live = g_psx_ram + start;
        const u8 *ref = s_text_ref + (start - s_text_lo);
        // Goes byte by byte to record the first differing address with its live and expected
        // values.
        for (u32 k = 0; k < len; ++k) {
            if (live[k] == ref[k]) continue;
            s_text_last = {start, len, start + k, live[k], ref[k]};
            ++s_text_exact_mismatches;
            ++s_text_native_blocked;
            return 0;
        }
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges_from(const u32 *ranges, u32 count, u32) {
    return dirty_ram_text_native_ok_ranges(ranges, count);
}

// Makes the given bytes the new reference for the part that overlaps the image. For an image at
// 0x10000, address 0xFF00 with length 0x200 skips 0x100 bytes and updates 0x10000 to 0x100FF.
void dirty_ram_text_bless(u32 address, const u8 *data, u32 len) {
    if (!text_registered() || !data || len == 0) return;
    u32 lo = address & PSX_PHYS_MASK;
    u64 hi = u64(lo) + len;
    const u32 skip = lo < s_text_lo ? s_text_lo - lo : 0;
    lo += skip;
    if (hi > s_text_hi) hi = s_text_hi;
    if (lo >= hi) return;
    const u32 n = u32(hi - lo);
    u8 *ref = s_text_ref + (lo - s_text_lo);
    if (std::memcmp(ref, data + skip, n) == 0) return;
    std::memcpy(ref, data + skip, n);
    // Lifts the refusal so the next query compares against the new reference; the modified bits
    // stay set to force that compare.
    for (u32 p = lo >> 12; p <= (lo + n - 1) >> 12; ++p) clear_page(s_text_diverged, p);
}

u64 dirty_ram_text_native_blocked() { return s_text_native_blocked; }
u32 dirty_ram_text_diverged_pages() { return s_text_diverged_pages; }
u32 dirty_ram_text_modified_bitmap_word(u32 i) { return i < DIRTY_RAM_PAGE_WORDS ? s_text_modified[i] : 0; }
u32 dirty_ram_text_diverged_bitmap_word(u32 i) { return i < DIRTY_RAM_PAGE_WORDS ? s_text_diverged[i] : 0; }

void dirty_ram_text_exact_mismatch_stats(u64 *count, DirtyRamTextMismatch *last) {
    if (count) *count = s_text_exact_mismatches;
    if (last) *last = s_text_last;
}

// Rebuilds the modified bits from RAM itself, because a restore does not go through the store
// hook. Call it once RAM holds its final contents.
void dirty_ram_text_guard_resync_after_restore() {
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    s_text_diverged_pages = 0;
    if (!text_registered()) return;
    const u32 hi = s_text_hi < ram_bytes() ? s_text_hi : ram_bytes();
    for (u32 lo = s_text_lo; lo < hi;) {
        // The first and last pieces may be partial pages: an image starting at 0x10800 is first
        // compared up to 0x11000.
        const u32 page_end = ((lo >> 12) + 1) << 12;
        const u32 end = page_end < hi ? page_end : hi;
        if (std::memcmp(g_psx_ram + lo, s_text_ref + (lo - s_text_lo), end - lo) != 0) set_page(s_text_modified, lo >> 12);
        lo = end;
    }
}

// --- kernel bodies ---

int psx_kernel_patch_cmp(const PsxKernelPatchRange *ranges, u32 count, const u8 *ram, const u8 *rom, u32 window_lo,
                         u32 rom_off, u32 start, u32 end, u64 *skip_counter) {
    // Translates a RAM address into the ROM copy: window_lo corresponds to rom_off.
    const auto differs = [&](u32 a, u32 b) {
        return std::memcmp(ram + a, rom + rom_off + (a - window_lo), b - a) != 0;
    };
    if (start >= end) return 0;
    // Compares the gaps between patch ranges and skips the ranges themselves. For a body 0x500 to
    // 0x540 with a patch 0x510 to 0x520, it checks 0x500 to 0x50F and 0x520 to 0x53F. Ranges must
    // be sorted by address, since the first one at or past the end stops the loop.
    for (u32 i = 0; i < count && start < end; ++i) {
        const PsxKernelPatchRange &r = ranges[i];
        if (start >= r.hi) continue;
        if (r.lo >= end) break;
        if (start < r.lo && differs(start, r.lo)) return 1;
        if (skip_counter) ++*skip_counter;
        start = r.hi < end ? r.hi : end;
    }
    if (start >= end) return 0;
    return differs(start, end) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange *ranges, u32 count, u32 address) {
    // hi is exclusive, so a match means the address directly follows a patch.
    for (u32 i = 0; ranges && i < count; ++i)
        if (ranges[i].hi == address) return 1;
    return 0;
}

int psx_kernel_patch_range_ends_at(u32 address) {
    kbless_decide();
    return psx_kernel_patch_ends_at(s_kb_patches, s_kb_patch_count, address);
}

// Returns 1 only for the exact entry of a body whose RAM matches the ROM outside the patch ranges.
// The compare runs once, and its verdict is reused until an invalidation, restore or boot reset
// clears it.
int psx_kernel_bless_dispatchable(u32 address) {
    kbless_decide();
    address &= PSX_PHYS_MASK;
    if (s_kbless_on != 1 || address - s_kb_lo >= s_kb_span) return 0;
    const PsxBiosKernelBody *bodies = psx_bios_kernel_bodies;
    const u32 n = body_count();
    u32 lo = 0, hi = n;
    // Lower-bound search: it stops at the first entry not below the address, so the table must be
    // sorted by entry.
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (bodies[mid].entry < address) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= n || bodies[lo].entry != address) return 0;
    u8 &verdict = s_kbless_state[lo];
    if (verdict == 1) {
        ++s_kb_native_hits;
        return 1;
    }
    if (verdict == 2) return 0;
    ++s_kb_verifies;
    const PsxBiosKernelBody &b = bodies[lo];
    if (psx_kernel_patch_cmp(s_kb_patches, s_kb_patch_count, g_psx_ram, memory_get_bios_ptr(), s_kb_lo, s_kb_rom_off,
                             b.first, b.end, &s_kb_patch_skips)) {
        verdict = 2;
        ++s_kb_mismatches;
        return 0;
    }
    verdict = 1;
    ++s_kb_native_hits;
    return 1;
}

void psx_kernel_bless_note_range(u32 start, u32 len) {
    if (s_kbless_on == 1 && len > 0 && overlaps_window(start, len)) kbless_invalidate_all_counted();
}

// Needs room for eight values. Slots 1 and 2 count current verdicts, while the hit, verify,
// invalidation and skip totals are not zeroed by a boot reset.
void psx_kernel_bless_stats(u64 out[8]) {
    u64 verified = 0, mismatched = 0;
    const u32 n = body_count();
    for (u32 i = 0; i < n; ++i) {
        verified += s_kbless_state[i] == 1;
        mismatched += s_kbless_state[i] == 2;
    }
    out[0] = n;
    out[1] = verified;
    out[2] = mismatched;
    out[3] = s_kb_native_hits;
    out[4] = s_kb_verifies;
    out[5] = s_kb_invalidations;
    out[6] = s_kb_patch_count;
    out[7] = s_kb_patch_skips;
}

void psx_kernel_bless_resync_after_restore() { std::memset(s_kbless_state, 0, sizeof s_kbless_state); }

void psx_kernel_bless_reset_for_boot() {
    // Back to undecided, so the next query reads the environment and the BIOS image fields again.
    s_kbless_on = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_patches = nullptr;
    s_kb_patch_count = 0;
    std::memset(s_kbless_state, 0, sizeof s_kbless_state);
}

// --- overlay watch ---

void overlay_watch_set_range(u32 start, u32 len) {
    u32 first, last;
    if (clamp_pages(start, len, &first, &last))
        for (u32 p = first; p <= last; ++p) set_page(s_watch, p);
    rebuild_note_pages();
}

// Watching works on whole pages and is not counted: clearing part of a page ends the watch for all
// of it.
void overlay_watch_clear_range(u32 start, u32 len) {
    u32 first, last;
    if (clamp_pages(start, len, &first, &last))
        for (u32 p = first; p <= last; ++p) clear_page(s_watch, p);
    rebuild_note_pages();
}

// A caller can keep the sum and compare it later: each store to a watched page raises it by one. A
// range outside RAM gives 0.
u32 overlay_watch_pagegen_sum(u32 start, u32 len) {
    u32 first, last, sum = 0;
    if (clamp_pages(start, len, &first, &last))
        for (u32 p = first; p <= last; ++p) sum += s_page_gen[p];
    return sum;
}

void overlay_watch_invalidate_after_ram_restore() {
    // Bumps unwatched pages too, so a sum saved before the restore no longer matches.
    for (u32 &g : s_page_gen) ++g;
    if (g_psx_hooks.overlay_loader_note_code_write) g_psx_hooks.overlay_loader_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    std::memset(s_kbless_state, 0, sizeof s_kbless_state);
    // Runs last, when the generations, text guard and kernel verdicts already reflect the restored
    // RAM.
    if (g_psx_hooks.overlay_loader_resync_validation_after_restore)
        g_psx_hooks.overlay_loader_resync_validation_after_restore();
}

void dirty_ram_reset_for_boot() {
    std::memset(s_dirty, 0, sizeof s_dirty);
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    s_text_diverged_pages = 0;
    std::memset(s_watch, 0, sizeof s_watch);
    // Must follow the clearing of s_watch, which it reads. The image stays registered across a
    // boot, so its pages are put back in the map.
    rebuild_note_pages();
    std::memset(s_page_gen, 0, sizeof s_page_gen);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_dispatch_clear_pages, 0, sizeof g_dirty_ram_dispatch_clear_pages);
    // Bumped rather than zeroed, so a generation remembered from before the reset does not look
    // current.
    ++g_dirty_ram_code_gen;
}
