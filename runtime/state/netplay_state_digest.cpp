/*
 * Condenses the emulated machine into CRC-32 values that two runs can compare. CPU, clock, timer
 * and memory state is hashed straight from live data, while the device digests first serialise a
 * snapshot into a reusable buffer and hash that. Part digests are then hashed again, as words in a
 * fixed order, into the combined ones, so a changed order or field changes the result and both
 * runs must agree on it. The buffers are static and unlocked, which ties the calls to one thread.
 */
#include "netplay_state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom.h"
#include "crc32.h"
#include "dirty_ram.h"
#include "dma.h"
#include "gpu.h"
#include "mdec.h"
#include "memory.h"
#include "mod_runtime_gates.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "sio_state.h"
#include "spu.h"
#include "timers.h"

namespace {

// A device block serialised into a buffer that grows to fit and never shrinks.
struct Scratch {
    u8 *data = nullptr;
    u32 capacity = 0;
    // On failure realloc leaves the old block alone, so data and capacity still match and a later,
    // smaller request can succeed.
    bool fit(u32 size) {
        if (size <= capacity) return true;
        void *grown = std::realloc(data, size);
        if (!grown) return false;
        data = static_cast<u8 *>(grown);
        capacity = size;
        return true;
    }
};

// Shared by the SPU, MDEC and DMA digests. Each one finishes hashing before the next writes, so
// nothing in the buffer has to outlive a call.
Scratch &shared_scratch() {
    static Scratch s;
    return s;
}

// Running CRC-32: starts at all ones and is inverted at the end, so hashing nothing gives 0.
// Integers go in low byte first, which keeps the result independent of the host's byte order.
struct Crc {
    u32 v = 0xFFFFFFFFu;
    void add(const void *p, u64 n) { v = crc32_update(v, p, n); }
    void add32(u32 x) {
        const u8 b[4] = {u8(x), u8(x >> 8), u8(x >> 16), u8(x >> 24)};
        add(b, 4);
    }
    void add64(u64 x) {
        add32(u32(x));
        add32(u32(x >> 32));
    }
    void add16(u16 x) {
        const u8 b[2] = {u8(x), u8(x >> 8)};
        add(b, 2);
    }
    u32 done() const { return ~v; }
};

// Size, grow, write, hash; 0 for an empty block or a failed growth.
template <typename Write>
u32 block_digest(Scratch &s, u32 size, Write write) {
    if (size == 0 || !s.fit(size)) return 0;
    write(s.data);
    // Covers size bytes, not the capacity, because the buffer may still hold the tail of a larger
    // block.
    return crc32_compute(s.data, size);
}

// Reads the environment once and keeps the answer, so later changes have no effect. Only the exact
// value "1" turns it on. Runs being compared need the same setting, or their SPU digests cover
// different data.
bool spu_regs_only() {
    static int cached = -1;
    if (cached < 0) {
        const char *v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        cached = v && std::strcmp(v, "1") == 0;
        if (cached) {
            std::fputs("vexilcast: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n",
                       stderr);
            std::fflush(stderr);
        }
    }
    return cached == 1;
}

u32 crc_of_words(const u32 *w, int n) {
    Crc c;
    for (int i = 0; i < n; ++i) c.add32(w[i]);
    return c.done();
}

// Rising ends that finish at size guarantee that every section length is non-negative and lies
// inside the block.
bool sio_ends_fit(u32 size, const u32 e[5]) {
    return e[4] == size && e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= e[4];
}

}  // namespace

void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigestParts *out) {
    // Cleared first, so a null cpu or an absent part reads as 0 and not as leftovers.
    if (out) *out = {};
    if (!cpu || !out) return;
    {
        Crc c;
        for (u32 r : cpu->gpr) c.add32(r);
        c.add32(cpu->pc);
        c.add32(cpu->hi);
        c.add32(cpu->lo);
        // On this MIPS processor these are the status, cause and exception return registers; the
        // other cop0 registers are not covered.
        c.add32(cpu->cop0[12]);
        c.add32(cpu->cop0[13]);
        c.add32(cpu->cop0[14]);
        for (u32 r : cpu->cop2_data) c.add32(r);
        for (u32 r : cpu->cop2_ctrl) c.add32(r);
        out->cpu = c.done();
    }
    {
        Crc c;
        c.add64(psx_cycle_count);
        c.add32(g_i_stat);
        c.add32(g_i_mask);
        c.add32(interrupts_get_cycles_since_vblank());
        for (u32 w : g_psx_icache_tv) c.add32(w);
        out->clk = c.done();
    }
    {
        u16 counts[3], targets[3];
        u32 modes[3], states[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, states, fracs);
        Crc c;
        for (u16 v : counts) c.add16(v);
        for (u32 v : modes) c.add32(v);
        for (u16 v : targets) c.add16(v);
        for (u32 v : states) c.add32(v);
        for (u32 v : fracs) c.add32(v);
        out->tim = c.done();
    }
    if (const u8 *ram = memory_get_ram_ptr(); ram && memory_get_ram_bytes())
        out->ram = crc32_compute(ram, memory_get_ram_bytes());
    if (const u32 n = dirty_ram_get_bitmap_word_count()) {
        Crc c;
        for (u32 i = 0; i < n; ++i) c.add32(dirty_ram_get_bitmap_word(i));
        out->dirty = c.done();
    }
    const bool has_mod = psx_mod_netplay_has_state_digest() != 0;
    if (has_mod) out->mod = psx_mod_netplay_state_digest();
    // Reads the struct as an array from cpu onwards, so cpu, clk, tim, ram, dirty and mod must
    // stay adjacent and in this order. Without a mod digest only five words count; a mod digest
    // that happens to be 0 still counts as a sixth.
    out->core = crc_of_words(&out->cpu, has_mod ? 6 : 5);
}

u32 netplay_core_digest(const CPUState *cpu) {
    if (!cpu) return 0;
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(cpu, &parts);
    return parts.core;
}

u32 netplay_av_digest_of(const u8 *gpu_block, u32 size, const u16 *vram, u32 vram_bytes) {
    Crc c;
    if (gpu_block && size) {
        // A block of 100 bytes is hashed as its first 88 and then 12 zeros, so the length still
        // counts but the tail's content does not. Blocks under 12 bytes are hashed whole.
        const u32 kept = size >= 12 ? size - 12 : size;
        c.add(gpu_block, kept);
        if (kept != size) {
            static constexpr u8 zero[12] = {};
            c.add(zero, 12);
        }
    }
    if (vram) c.add(vram, vram_bytes);
    return c.done();
}

u32 netplay_av_digest() {
    static Scratch s;
    const u32 size = gpu_snapshot_bytes();
    // A failed growth gives up on VRAM too and returns 0. An empty GPU block does not: VRAM is
    // then hashed alone.
    if (size && !s.fit(size)) return 0;
    if (size) gpu_snapshot_write(s.data);
    return netplay_av_digest_of(size ? s.data : nullptr, size, gpu_get_vram(), gpu_get_vram() ? 1024u * 512u * 2u : 0);
}

u32 netplay_cdrom_digest() {
    static Scratch s;
    return block_digest(s, cdrom_snapshot_bytes(), cdrom_snapshot_write);
}

u32 netplay_spu_regs_digest() { return block_digest(shared_scratch(), spu_snapshot_bytes(), spu_snapshot_write); }

u32 netplay_spu_digest() {
    const bool regs_only = spu_regs_only();
    Crc c;
    // The registers enter as one word, their digest. Even in registers-only mode the result is
    // therefore a CRC of that word and differs in meaning from netplay_spu_regs_digest.
    c.add32(netplay_spu_regs_digest());
    if (!regs_only)
        if (const u8 *ram = spu_get_ram_ptr()) c.add(ram, spu_get_ram_bytes());
    return c.done();
}

u32 netplay_mdec_digest() { return block_digest(shared_scratch(), mdec_snapshot_bytes(), mdec_snapshot_write); }

u32 netplay_aux_digest() {
    const u32 words[2] = {netplay_spu_digest(), netplay_mdec_digest()};
    return crc_of_words(words, 2);
}

u32 netplay_spad_digest() {
    const u8 *spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, 1024) : 0;
}

u32 netplay_dma_digest() { return block_digest(shared_scratch(), dma_snapshot_bytes(), dma_snapshot_write); }

u32 netplay_sio_digest_of(const u8 *block, u32 size, const u32 ends[5]) {
    if (!block || size == 0) return 0;
    // Leaves out the remainder after the fourth end: with ends 10, 20, 30, 40, 50 and size 50 only
    // the first 40 bytes count. Ends that do not match the size fall back to the whole block.
    if (ends[4] == size && ends[3] <= size) return crc32_compute(block, ends[3]);
    return crc32_compute(block, size);
}

int netplay_sio_digest_parts_of(const u8 *block, u32 size, const u32 ends[5], NetplaySioDigestParts *out) {
    *out = {};
    if (!block || size == 0 || !sio_ends_fit(size, ends)) return 0;
    // Fills regs to rest through one pointer, so the five fields must keep the order of the ends.
    // With ends 10, 20, 30, 40, 50, pads covers bytes 10 to 19.
    u32 *words = &out->regs;
    u32 start = 0;
    for (int i = 0; i < 5; ++i) {
        words[i] = crc32_compute(block + start, ends[i] - start);
        start = ends[i];
    }
    return 1;
}

u32 netplay_sio_digest() {
    static Scratch s;
    const u32 size = sio_snapshot_bytes();
    if (size == 0 || !s.fit(size)) return 0;
    sio_snapshot_write(s.data);
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    return netplay_sio_digest_of(s.data, size, ends);
}

u32 netplay_sio_digest_parts(NetplaySioDigestParts *out) {
    static Scratch s;
    const u32 size = sio_snapshot_bytes();
    // A null out makes this a plain size query, with no snapshot taken. The size is also returned
    // when the buffer cannot grow, so a non-zero result does not prove that the parts were filled.
    if (!out) return size;
    *out = {};
    if (size == 0 || !s.fit(size)) return size;
    sio_snapshot_write(s.data);
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    netplay_sio_digest_parts_of(s.data, size, ends, out);
    return size;
}

u32 netplay_baseline_ext_digest() {
    const u32 words[5] = {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                          netplay_sio_digest()};
    return crc_of_words(words, 5);
}

// Covers the core parts and the CD-ROM only. A difference in video, sound or the serial port shows
// here only once it reaches one of those.
u32 netplay_master_digest(const CPUState *cpu) {
    if (!cpu) return 0;
    const u32 words[2] = {netplay_core_digest(cpu), netplay_cdrom_digest()};
    return crc_of_words(words, 2);
}
