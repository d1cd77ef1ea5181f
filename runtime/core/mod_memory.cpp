// Mod memory arenas with their render-pass page journal and savestate payload.
#include "mod_memory.h"

#include <cstdlib>
#include <cstring>

#include "le_bytes.h"
#include "memory.h"
#include "psx_ports.h"

alignas(64) u8 mod_memory[MOD_MEMORY_BYTES];
u32 mod_memory_used = 0;
alignas(64) u8 mod_gpu_dma_memory[MOD_GPU_DMA_MEMORY_BYTES];
u32 mod_gpu_dma_memory_used = 0;
// Counts pages saved by rp_mod_journal. A rollback leaves it alone, so it keeps growing across
// passes until a session reset zeroes it.
u64 g_render_pass_mod_pages = 0;

namespace {

constexpr u32 PAGE_BYTES = 4096;
// One bit per 4 KiB page: 1 MiB of mod_memory needs 256 and the 8 MiB GPU arena needs 2048. GPU
// pages start at RP_MOD_JOURNAL_GPU_FIRST_BIT, so a larger mod_memory would have to move that base
// too.
constexpr u32 JOURNAL_BITS = 256 + 2048;

struct JournalEntry {
    u8 *page;
    u32 bit;
    u8 bytes[PAGE_BYTES];
};
// Holds with 8-byte pointers: 8 + 4 + 4096 is 4108, padded to 4112 for alignment.
static_assert(sizeof(JournalEntry) == 4112);

u8 s_journal_bits[JOURNAL_BITS / 8];
JournalEntry *s_journal = nullptr;
u32 s_journal_count = 0;
u32 s_journal_capacity = 0;

constexpr u32 SNAPSHOT_VERSION = 1;
constexpr u32 SNAPSHOT_HEADER = 16;

inline bool bit_set(u32 bit) { return (s_journal_bits[bit >> 3] >> (bit & 7)) & 1u; }
inline void set_bit(u32 bit) { s_journal_bits[bit >> 3] |= u8(1u << (bit & 7)); }
inline void clear_bit(u32 bit) { s_journal_bits[bit >> 3] &= u8(~(1u << (bit & 7))); }


// Capacity goes 64, 128, 256 and so on. If realloc fails, the old block and its entries stay
// valid, so a rollback still works; if it succeeds, the entries may have moved.
bool journal_grow() {
    const u32 next = s_journal_capacity ? s_journal_capacity * 2 : 64;
    void *grown = std::realloc(s_journal, size_t(next) * sizeof(JournalEntry));
    if (!grown) return false;
    s_journal = static_cast<JournalEntry *>(grown);
    s_journal_capacity = next;
    return true;
}

// Bump allocator without a free: with used at 10, align 16 and len 0x20, the block starts at
// offset 16 and used becomes 0x30. A failed request leaves used as it was. Both callers pass a
// nonzero base, so 0 is free to mean failure.
u32 arena_alloc(u8 *arena, u32 &used, u32 capacity, u32 base, u32 len, u32 align) {
    if (len == 0 || align > 4096 || (align & (align - 1)) != 0) return 0;
    if (align == 0) align = 1;
    // Rounds up in 64 bits so that a used count near the u32 limit cannot wrap to a low offset.
    const u64 offset = (u64(used) + align - 1) & ~u64(align - 1);
    if (offset > capacity || capacity - offset < len) return 0;
    std::memset(arena + offset, 0, len);
    used = u32(offset + len);
    return base + u32(offset);
}

bool gpu_arena_visible() { return mod_gpu_dma_memory_used <= MOD_GPU_DMA_MEMORY_BYTES; }

bool journal_used_ranges() {
    return rp_mod_journal(mod_memory, 0, 0, mod_memory_used) &&
           rp_mod_journal(mod_gpu_dma_memory, RP_MOD_JOURNAL_GPU_FIRST_BIT, 0, mod_gpu_dma_memory_used);
}

}  // namespace

u32 psx_mod_memory_alloc(u32 len, u32 align) {
    // The base is the KSEG0 view of MOD_MEMORY_PHYS.
    return arena_alloc(mod_memory, mod_memory_used, MOD_MEMORY_BYTES, 0x9F000000u, len, align);
}

u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align) {
    return arena_alloc(mod_gpu_dma_memory, mod_gpu_dma_memory_used, MOD_GPU_DMA_MEMORY_BYTES, 0x80800000u, len,
                       align);
}

// Keeps 24 address bits, word-aligned. With 0x100 bytes used, 0x8000FC resolves to itself, while
// 0x800100 is past the used part and becomes RAM offset 0x100 under g_psx_ram_mask.
u32 psx_mod_gpu_dma_resolve_address(u32 address) {
    const u32 a = address & 0xFFFFFCu;
    if (a >= MOD_GPU_DMA_MEMORY_PHYS && gpu_arena_visible() && a - MOD_GPU_DMA_MEMORY_PHYS + 4 <= mod_gpu_dma_memory_used)
        return a;
    return a & g_psx_ram_mask & 0x7FFFFFu;
}

// Drops just the top three segment bits, unlike the 24-bit mask above, so 0x80800010 and
// 0x00800010 share one key when that word is in use.
u32 psx_gpu_packet_key(u32 address) {
    const u32 a = address & 0x1FFFFFFCu;
    if (psx_mod_gpu_dma_memory_contains(a, 4)) return a;
    return a & g_psx_ram_mask & 0x7FFFFFu;
}

int psx_mod_gpu_dma_memory_contains(u32 address, u32 len) {
    if (len == 0 || !gpu_arena_visible()) return 0;
    const u32 phys = address & PSX_PHYS_MASK;
    if (phys < MOD_GPU_DMA_MEMORY_PHYS) return 0;
    const u64 off = phys - MOD_GPU_DMA_MEMORY_PHYS;
    // The sum is 64-bit, so a huge len cannot wrap and pass.
    return off + len <= mod_gpu_dma_memory_used ? 1 : 0;
}

const u8 *psx_mod_gpu_dma_read_view(u32 address, u32 len) {
    if (!psx_mod_gpu_dma_memory_contains(address, len)) return nullptr;
    return mod_gpu_dma_memory + ((address & PSX_PHYS_MASK) - MOD_GPU_DMA_MEMORY_PHYS);
}

int mod_memory_used_range(u32 phys, u32 len, u8 **host_out) {
    // phys must already be physical: the pointer below is computed from it unmasked.
    if (psx_mod_gpu_dma_memory_contains(phys, len)) {
        *host_out = mod_gpu_dma_memory + (phys - MOD_GPU_DMA_MEMORY_PHYS);
        return 1;
    }
    // The lower bound is tested first so that the unsigned subtraction cannot wrap. A zero len can
    // match here, but never in the GPU arena.
    if (phys >= MOD_MEMORY_PHYS && phys < 0x1F800000u && u64(phys - MOD_MEMORY_PHYS) + len <= mod_memory_used) {
        *host_out = mod_memory + (phys - MOD_MEMORY_PHYS);
        return 1;
    }
    return 0;
}

int psx_mod_write_gpu_draw_memory(u32 address, const void *src, u32 len) {
    if (g_psx_hooks.mod_host_output_scope && g_psx_hooks.mod_host_output_scope() != 0) return 0;
    if (address >= 0xC0000000u || src == nullptr || len == 0) return 0;
    if (!psx_mod_gpu_dma_memory_contains(address, len)) return 0;
    const u32 off = (address & PSX_PHYS_MASK) - MOD_GPU_DMA_MEMORY_PHYS;
    // The old bytes must be journaled before they change, or a rollback could not bring them back.
    // If the journal cannot grow, the write is refused with the arena untouched.
    if (g_psx_render_pass_active && !rp_mod_journal(mod_gpu_dma_memory, RP_MOD_JOURNAL_GPU_FIRST_BIT, off, len))
        return 0;
    // memmove allows src to lie inside the arena itself.
    std::memmove(mod_gpu_dma_memory + off, src, len);
    return 1;
}

u32 psx_mod_memory_snapshot_bytes() {
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
    return SNAPSHOT_HEADER + mod_memory_used + mod_gpu_dma_memory_used;
}

u32 psx_mod_memory_layout_cookie() {
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
    u8 counts[8];
    le_put32(counts, mod_memory_used);
    le_put32(counts + 4, mod_gpu_dma_memory_used);
    const u64 h = psx_fnv1a64(counts, sizeof counts);
    const u32 cookie = u32(h ^ (h >> 32));
    // Zero is reserved for two empty arenas, so a folded hash of 0 becomes 1.
    return cookie ? cookie : 1;
}

// Layout is four little-endian words, then the used bytes of mod_memory, then those of the GPU
// arena. Call it only when psx_mod_memory_snapshot_bytes() is nonzero and with a buffer of that
// size, as the header is written regardless.
void psx_mod_memory_snapshot_write(u8 *buffer) {
    le_put32(buffer, SNAPSHOT_VERSION);
    le_put32(buffer + 4, MOD_GPU_DMA_MEMORY_BYTES);
    le_put32(buffer + 8, mod_memory_used);
    le_put32(buffer + 12, mod_gpu_dma_memory_used);
    std::memcpy(buffer + SNAPSHOT_HEADER, mod_memory, mod_memory_used);
    std::memcpy(buffer + SNAPSHOT_HEADER + mod_memory_used, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

// A payload fits only the current layout: both used counts must match exactly, because reading
// restores bytes and not the counters. The same amounts must therefore be allocated before a load.
int psx_mod_memory_snapshot_validate(const u8 *buffer, u32 size) {
    if (!buffer || size < SNAPSHOT_HEADER) return 0;
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
    if (u64(size) != u64(SNAPSHOT_HEADER) + mod_memory_used + mod_gpu_dma_memory_used) return 0;
    if (le_get32(buffer) != SNAPSHOT_VERSION || le_get32(buffer + 4) != MOD_GPU_DMA_MEMORY_BYTES) return 0;
    if (le_get32(buffer + 8) != mod_memory_used || le_get32(buffer + 12) != mod_gpu_dma_memory_used) return 0;
    return 1;
}

int psx_mod_memory_snapshot_read(const u8 *buffer, u32 size) {
    if (!psx_mod_memory_snapshot_validate(buffer, size)) return 0;
    if (g_psx_render_pass_active && !journal_used_ranges()) return 0;
    std::memcpy(mod_memory, buffer + SNAPSHOT_HEADER, mod_memory_used);
    std::memcpy(mod_gpu_dma_memory, buffer + SNAPSHOT_HEADER + mod_memory_used, mod_gpu_dma_memory_used);
    return 1;
}

int psx_mod_memory_begin_session(int reset) {
    if (!reset) return 1;
    if (g_psx_render_pass_active) return 0;
    // Empties the journal before the arenas are cleared; entries left behind would later copy old
    // bytes over the new session.
    render_pass_mod_arenas_rollback();
    std::memset(s_journal_bits, 0, sizeof s_journal_bits);
    std::memset(mod_memory, 0, sizeof mod_memory);
    std::memset(mod_gpu_dma_memory, 0, sizeof mod_gpu_dma_memory);
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
    g_render_pass_mod_pages = 0;
    return 1;
}

int psx_mod_memory_reset_session() { return psx_mod_memory_begin_session(1); }

// Saves each touched page once, before its first write, so the entry holds the bytes a rollback
// needs. Offset 0xFFE with len 4 covers pages 0 and 1. Returns 0 when the journal cannot grow;
// pages saved up to then stay journaled.
int rp_mod_journal(u8 *arena, u32 first_bit, u32 offset, u32 len) {
    if (len == 0) return 1;
    if (u64(offset) + len > 0x100000000ull) return 1;
    const u32 first_page = offset >> 12;
    const u32 last_page = (offset + len - 1) >> 12;
    for (u32 p = first_page; p <= last_page; ++p) {
        const u32 bit = first_bit + p;
        if (bit >= JOURNAL_BITS || bit_set(bit)) continue;
        if (s_journal_count == s_journal_capacity && !journal_grow()) return 0;
        JournalEntry &e = s_journal[s_journal_count++];
        e.page = arena + size_t(p) * PAGE_BYTES;
        e.bit = bit;
        std::memcpy(e.bytes, e.page, PAGE_BYTES);
        set_bit(bit);
        ++g_render_pass_mod_pages;
    }
    return 1;
}

// Restores page bytes and clears their bits so the next pass can journal them again. The used
// counters are not restored, and the journal's allocation is kept for reuse.
void render_pass_mod_arenas_rollback() {
    while (s_journal_count > 0) {
        const JournalEntry &e = s_journal[--s_journal_count];
        std::memcpy(e.page, e.bytes, PAGE_BYTES);
        clear_bit(e.bit);
    }
}

u64 render_pass_mod_arenas_hash() {
    u64 h = psx_fnv1a64(mod_memory, mod_memory_used);
    const u32 gpu_used = gpu_arena_visible() ? mod_gpu_dma_memory_used : 0;
    // Seeding with h chains both arenas into one value.
    return psx_fnv1a64(mod_gpu_dma_memory, gpu_used, h);
}
