// The access layer in front of the address decoding: guest and host entry
// points with their hooks, and the raw store path with its guards.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "dirty_ram.h"
#include "dma.h"
#include "fntrace.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "le_bytes.h"
#include "memory.h"
#include "mod_memory.h"
#include "psx_bios.h"
#include "psx_ports.h"

// Routes guest and host loads and stores through optional hooks to RAM or the address decoder. A
// write enters guest_write, which tests the rare flags together; if one is set, guest_write_full
// and hooked_write deal with render passes, recording and replay first. What remains reaches
// raw_store, which handles cache isolation and splits RAM from other addresses, and ram_store then
// applies the guards, traces and dirty notes before copying. Reads take the shorter way through
// guest_read and plain_read. Host writes share the guest path with g_host_store_depth raised, and
// the lower layers change behaviour on that depth.
u64 g_guest_store_count = 0;
int g_host_store_depth = 0;
u32 g_psx_track_last_store = 0;
// 0xFFFFFFFF means no word store is on record. A tracked sub-word store puts it back, so an older
// word address is not mistaken for the latest store.
u32 g_guest_last_store_addr = 0xFFFFFFFFu;
u32 g_guest_last_store_val = 0;
u64 g_render_pass_dropped_writes[8] = {};
D44RingEntry g_d44_ring[32] = {};
u64 g_d44_seq = 0;

static_assert(std::endian::native == std::endian::little, "RAM stores copy host words as guest words");

namespace {

// Set around the memory access of a recorded operation, so an access made from inside it is not
// recorded as a second one.
int s_ls_op_active = 0;

// A hook's bits, so that several hooks take one test.
template <typename F>
inline std::uintptr_t hook_bits(F *f) {
    return reinterpret_cast<std::uintptr_t>(f);
}

// Accepts the low 8 MiB of the segments below 0xC0000000: 0x80012434 passes, while 0x00800000 and
// 0x1F800000 fail on bits 23-28. Callers still have to mask the address to the RAM size.
inline bool is_ram(u32 address) { return address < 0xC0000000u && (address & 0x1F800000u) == 0; }

// Performs no masking or bounds check; the offset must already lie within the RAM buffer.
inline u32 memory_store_ram_word(u32 offset) { return le_get32(g_psx_ram + offset); }

inline u32 rom_word(u32 offset) { return le_get32(memory_get_bios_ptr() + offset); }

inline bool bios_is_scph1001() { return psx_bios_image.crc32 == PSX_BIOS_CRC_SCPH1001; }

// DMA and host stores ignore isolation, since the status bit governs the CPU's own stores. A null
// status pointer counts as not isolated.
inline bool cache_isolated() {
    return g_memory_sr_ptr && (*g_memory_sr_ptr & PSX_SR_ISC) && g_dma_exec_depth == 0 && g_host_store_depth == 0;
}

// Known stray null-pointer stores of the BIOS and the game that would clobber
// the low vector words once the game runs.
bool null_store_guard_drops(u32 offset) {
    if (!fntrace_is_game_started()) return false;
    const u32 pc = g_debug_last_store_pc;
    // A matching PC is not enough, because other code may occupy that RAM address; the word there
    // must still equal its ROM source before the store is dropped.
    if (pc == 0xF00u && bios_is_scph1001() && memory_store_ram_word(0xF00) == rom_word(0x10A00)) return true;
    if (offset == 0) {
        switch (pc) {
            case 0xBFC04E90u: case 0xBFC04EF0u: case 0xBFC05164u:
            case 0xBFC0D634u: case 0x80012434u: case 0x800125ACu:
                return true;
            default: break;
        }
    }
    switch (pc) {
        case 0x80056EB4u: case 0x800585E4u: case 0x80058788u: case 0x80059C50u: {
            // The ROM copy of this code lies 0x18000 lower: PC 0x80056EB4 gives RAM offset
            // 0x56EB4, compared with ROM offset 0x3EEB4. The lower bound keeps the subtraction
            // from wrapping.
            const u32 pc_off = pc & g_psx_ram_mask;
            return bios_is_scph1001() && pc_off >= 0x18000u && memory_store_ram_word(pc_off) == rom_word(pc_off - 0x18000u);
        }
        default: return false;
    }
}

bool card_event_guard_on() {
    // The static local reads the environment once, at the first call, so later changes have no
    // effect. The guard stays off unless the value starts with 1.
    static const bool on = [] {
        const char *v = std::getenv("PSX_KELD_CARD_EVCB_PROTECT");
        return v && v[0] == '1';
    }();
    return on;
}

// Keeps a fired memory-card event from being reset to active by the kernel.
bool card_event_guard_drops(u32 offset, u32 value) {
    // Value and PC are compared first because they reject nearly any other store before the
    // environment, BIOS and RAM checks are reached.
    if (value != 0x2000u || g_debug_last_store_pc != 0x1CE4u) return false;
    if (!card_event_guard_on() || !fntrace_is_game_started() || !bios_is_scph1001()) return false;
    if (memory_store_ram_word(0x1CE4) != rom_word(0x117E4)) return false;
    // The checks below read from offset - 4 up to offset + 11, so both ends are bounded before any
    // of those words is loaded.
    if (offset <= 3 || offset + 8 > 0x7FFFFFu || offset + 12 > PSX_RAM_BUFFER_BYTES) return false;
    // The store is dropped only when the target and its neighbours look like the expected entry:
    // the word before it, its current content and the word 8 bytes on must all match, and the word
    // at +4 must be one of the listed values.
    if (memory_store_ram_word(offset - 4) != 0xF0000011u || memory_store_ram_word(offset) != 0x4000u || memory_store_ram_word(offset + 8) != 0x2000u)
        return false;
    switch (memory_store_ram_word(offset + 4)) {
        case 0x4u: case 0x100u: case 0x200u: case 0x2000u: case 0x8000u: return true;
        default: return false;
    }
}

// Must run before the copy, since old_value is taken from RAM as it stands. The sequence number
// selects the slot, so entry 33 overwrites slot 1, and seq tells a reader the order after a wrap.
void d44_note(u32 offset, u32 value) {
    D44RingEntry &e = g_d44_ring[g_d44_seq & 31];
    e.seq = g_d44_seq;
    e.new_value = value;
    e.old_value = memory_store_ram_word(offset);
    e.store_pc = g_debug_last_store_pc;
    e.dma_depth = u32(g_dma_exec_depth);
    e.dma_channel = u32(g_dma_cur_ch);
    e.dma_madr = g_dma_cur_madr;
    e.dma_bcr = g_dma_cur_bcr;
    e.frame = psx_host_frame();
    ++g_d44_seq;
}

// Word stores that a guard may drop or the watch must see; 1 = drop the store.
[[gnu::noinline, gnu::cold]] bool ram_word_store_special(u32 offset, u32 value) {
    // Guards come before the watch, so a dropped store leaves no entry in the ring. The address
    // test spares other offsets the first guard.
    if (offset < 16 && null_store_guard_drops(offset)) return true;
    if (card_event_guard_drops(offset, value)) return true;
    if (offset == D44_WATCH_OFFSET) d44_note(offset, value);
    return false;
}

[[gnu::noinline, gnu::cold]] void ram_store_traces(u32 offset, u32 value, u32 width) {
    // A DMA write is attributed to the PC that started the transfer if one is known; otherwise the
    // last store PC is used.
    const u32 pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
    if (g_psx_hooks.parity_trace_note_write) g_psx_hooks.parity_trace_note_write(offset, width, pc);
    if (g_psx_hooks.card_data_writes_check) g_psx_hooks.card_data_writes_check(offset, value, width);
}

template <u32 W>
inline void ram_copy(u32 offset, u32 value) {
    u8 *p = g_psx_ram + offset;
    if constexpr (W == 4) {
        // memcpy allows any offset alignment, and the constant size lets it become a plain store.
        std::memcpy(p, &value, 4);  // the host is little-endian like the guest
    } else if constexpr (W == 2) {
        const u16 half = u16(value);
        std::memcpy(p, &half, 2);
    } else {
        p[0] = u8(value);
    }
}

// The store once its guard and trace tests have come out clear.
template <u32 W>
[[gnu::noinline]] void ram_store_noted(u32 offset, u32 value) {
    // Called ahead of the copy, while RAM still holds the old bytes.
    dirty_ram_note_store(offset, W, value);
    // Drops the record for the whole word even on a narrower store: a halfword at 0x1002
    // invalidates 0x1000.
    if ((g_dma_exec_depth | g_host_store_depth) && g_psx_hooks.pgxp_invalidate_word) [[unlikely]]
        g_psx_hooks.pgxp_invalidate_word(offset & ~3u);
    ram_copy<W>(offset, value);
}

template <u32 W>
[[gnu::noinline]] void ram_store_full(u32 offset, u32 value) {
    // Tested again here because ram_store also comes this way when just a trace hook is installed.
    // A dropped store returns before the traces, so they do not report it.
    if constexpr (W == 4) {
        if ((offset < 16 || offset == D44_WATCH_OFFSET || value == 0x2000u) && ram_word_store_special(offset, value))
            [[unlikely]]
            return;
    }
    if (g_psx_hooks.parity_trace_note_write || g_psx_hooks.card_data_writes_check) [[unlikely]]
        ram_store_traces(offset, value, W);
    ram_store_noted<W>(offset, value);
}

// ram_store_full with its tests up front. Every test only reads, and the full
// path calls nothing before them when they come out clear, so testing them
// together is the same as testing them in turn; a page the note must see
// goes on past the tests already made.
template <u32 W>
inline void ram_store(u32 offset, u32 value) {
    bool special = false;
    // The three conditions cover every case in which ram_word_store_special does something: the
    // low vector words, the watched offset, and 0x2000, the one value the card event guard can
    // drop. A new guard or watch needs its condition added both here and in ram_store_full.
    if constexpr (W == 4) special = offset < 16 || offset == D44_WATCH_OFFSET || value == 0x2000u;
    if (special || (hook_bits(g_psx_hooks.parity_trace_note_write) | hook_bits(g_psx_hooks.card_data_writes_check)))
        [[unlikely]] {
        ram_store_full<W>(offset, value);
        return;
    }
    // Reached with guards and traces already ruled out, so the remaining work is the dirty note
    // and the invalidation; if neither is due, the bytes are copied directly.
    if (!dirty_ram_note_is_noop(offset) ||
        ((g_dma_exec_depth | g_host_store_depth) && g_psx_hooks.pgxp_invalidate_word)) {
        ram_store_noted<W>(offset, value);
        return;
    }
    ram_copy<W>(offset, value);
}

template <u32 W>
[[gnu::noinline, gnu::cold]] void isolated_store(u32 address, u32 value) {
    // Isolated stores cannot be replayed, so a recording in mode 1 is told so before anything
    // changes.
    if (g_ls_mode == 1 && g_psx_hooks.ls_shadow_record_unreplayable) g_psx_hooks.ls_shadow_record_unreplayable();
    psx_icache_isc_store(g_cache_ctrl, address, value);
    // RAM is left untouched in this path. With bit 7 of the cache control set and bit 0 clear, the
    // bytes also land in the scratchpad; each byte address is masked separately, so a store at the
    // last byte wraps to the start.
    if ((g_cache_ctrl & 0x81u) == 0x80u) {
        u8 *sp = memory_get_scratchpad_ptr();
        for (u32 i = 0; i < W; ++i) sp[(address + i) & 0x3FFu] = u8(value >> (8 * i));
    }
}

template <u32 W>
[[gnu::noinline]] void non_ram_store(u32 address, u32 value) {
    if constexpr (W == 4) {
        // Comes before the upper-segment test, which would count and discard the write. Narrower
        // stores to this address are ignored in that way.
        if (address == PSX_CACHE_CTRL_ADDR) {
            g_cache_ctrl = value;
            return;
        }
    }
    if (address > 0xBFFFFFFFu) {
        ++g_kseg2_ignored_writes;
        return;
    }
    memory_store_decoded(address, value, W);
}

// Untracked: the caller has just read g_psx_track_last_store as 0.
template <u32 W, bool Untracked = false>
inline void raw_store(u32 address, u32 value) {
    // Counts stores on arrival, so those that isolation diverts or a guard drops are included.
    ++g_guest_store_count;
    if (!Untracked && g_psx_track_last_store) [[unlikely]] {
        if constexpr (W == 4) {
            g_guest_last_store_addr = address;
            g_guest_last_store_val = value;
        } else {
            g_guest_last_store_addr = 0xFFFFFFFFu;
        }
    }
    // Decided before the address is looked at, so an isolated store does not reach RAM, I/O or the
    // cache control register.
    if (cache_isolated()) [[unlikely]] {
        isolated_store<W>(address, value);
        return;
    }
    if (is_ram(address)) [[likely]] {
        ram_store<W>(address & g_psx_ram_mask, value);
        return;
    }
    non_ram_store<W>(address, value);
}

template <u32 W>
inline u32 plain_read(u32 address) {
    if (is_ram(address)) [[likely]] {
        const u32 offset = address & g_psx_ram_mask;
        const u8 *p = g_psx_ram + offset;
        if constexpr (W == 4) {
            const u32 v = u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
            // Just word reads of RAM feed the watch, and the hook gets the masked offset with the
            // value already loaded.
            if (g_ram_read_watch_active && g_psx_hooks.debug_server_trace_ram_read_watch) [[unlikely]]
                g_psx_hooks.debug_server_trace_ram_read_watch(offset, v);
            return v;
        } else if constexpr (W == 2) {
            return u32(p[0]) | (u32(p[1]) << 8);
        } else {
            return p[0];
        }
    }
    return memory_decode_read(address, W);
}

template <u32 W>
u32 hooked_read(u32 address) {
    // In mode 2 the hook supplies the value and memory is not read; with no hook installed the
    // result is 0.
    if (g_ls_mode == 2) return g_psx_hooks.ls_read_hook ? g_psx_hooks.ls_read_hook(address, W, 0) : 0;
    const bool in_exception = psx_get_in_exception() != 0;
    if (g_ds_recording && g_dma_exec_depth == 0 && !in_exception && g_psx_hooks.ds_note_read)
        g_psx_hooks.ds_note_read(address, W);
    // In mode 1 memory is read first and the value then passed to the hook. Reads by DMA, nested
    // reads and suppressed ones skip this block and go through plain_read unrecorded; a read
    // inside an exception is performed here but not reported.
    if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth == 0) {
        s_ls_op_active = 1;
        const u32 value = plain_read<W>(address);
        s_ls_op_active = 0;
        if (!in_exception && g_psx_hooks.ls_read_hook) g_psx_hooks.ls_read_hook(address, W, value);
        return value;
    }
    return plain_read<W>(address);
}

template <u32 W>
inline u32 guest_read(u32 address) {
    if (g_ls_mode | g_ds_recording) [[unlikely]]
        return hooked_read<W>(address);
    return plain_read<W>(address);
}

template <u32 W>
void hooked_write(u32 address, u32 value) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    // A render pass takes the write over completely, ahead of replay and recording. Mode 2 below
    // likewise ends the write at its hook, without changing memory.
    if (g_psx_render_pass_active) {
        render_pass_store(address, value, W);
        return;
    }
    if (g_ls_mode == 2) {
        if (g_psx_hooks.ls_write_hook) g_psx_hooks.ls_write_hook(address, W, value);
        return;
    }
    const bool in_exception = psx_get_in_exception() != 0;
    if (g_ds_recording) {
        if (g_dma_exec_depth > 0) {
            if (g_psx_hooks.ds_note_dma_write) g_psx_hooks.ds_note_dma_write();
        } else if (!in_exception && g_psx_hooks.ds_note_write) {
            g_psx_hooks.ds_note_write(address, W);
        }
    }
    // DMA and host stores are not guest instructions: a replay cannot reproduce them.
    if (g_ls_mode == 1 && (g_dma_exec_depth | g_host_store_depth) && g_psx_hooks.ls_shadow_record_unreplayable)
        g_psx_hooks.ls_shadow_record_unreplayable();
    // The write hook runs before the store, the reverse of the read side, so it still finds the
    // old memory content. The active flag goes up afterwards and covers the store itself,
    // including whatever device work it sets off.
    if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth == 0 && g_host_store_depth == 0) {
        if (!in_exception && g_psx_hooks.ls_write_hook) g_psx_hooks.ls_write_hook(address, W, value);
        s_ls_op_active = 1;
        raw_store<W>(address, value);
        s_ls_op_active = 0;
        return;
    }
    raw_store<W>(address, value);
}

template <u32 W>
[[gnu::noinline]] void guest_write_full(u32 address, u32 value) {
    // Tested again because guest_write also comes here when only last-store tracking is on; that
    // case goes to raw_store with its tracking branch enabled.
    if (g_overlay_flush_pending_cycles || g_psx_render_pass_active || (g_ls_mode | g_ds_recording)) {
        hooked_write<W>(address, value);
        return;
    }
    raw_store<W>(address, value);
}

// One test for every rarely set flag or hook ahead of the store: with all of
// them clear the full path runs raw_store with nothing tracked.
template <u32 W>
inline void guest_write(u32 address, u32 value) {
    if (hook_bits(g_overlay_flush_pending_cycles) |
        u32(g_psx_render_pass_active | g_ls_mode | g_ds_recording | int(g_psx_track_last_store))) [[unlikely]] {
        guest_write_full<W>(address, value);
        return;
    }
    raw_store<W, true>(address, value);
}

template <u32 W>
void host_write(u32 address, u32 value) {
    // A counter rather than a flag, so nested host writes keep the outer one marked. While it is
    // above zero, stores bypass cache isolation, invalidate PGXP words and mark a mode 1 recording
    // as unreplayable.
    ++g_host_store_depth;
    guest_write<W>(address, value);
    --g_host_store_depth;
}

}  // namespace

u32 psx_read_word(u32 address) { return guest_read<4>(address); }
u32 psx_read_half(u32 address) { return guest_read<2>(address); }
u32 psx_read_byte(u32 address) { return guest_read<1>(address); }
// The guest-named readers are the same calls as the three above.
u32 psx_guest_read_word(u32 address) { return guest_read<4>(address); }
u32 psx_guest_read_half(u32 address) { return guest_read<2>(address); }
u32 psx_guest_read_byte(u32 address) { return guest_read<1>(address); }

void psx_write_word(u32 address, u32 value) { guest_write<4>(address, value); }
// Trimmed at the entry because hooks further down receive the value as passed, not just the bytes
// stored.
void psx_write_half(u32 address, u32 value) { guest_write<2>(address, value & 0xFFFFu); }
void psx_write_byte(u32 address, u32 value) { guest_write<1>(address, value & 0xFFu); }

void psx_host_write_word(u32 address, u32 value) { host_write<4>(address, value); }
void psx_host_write_half(u32 address, u32 value) { host_write<2>(address, value & 0xFFFFu); }
void psx_host_write_byte(u32 address, u32 value) { host_write<1>(address, value & 0xFFu); }

// Skips the hooks of guest_write: no cycle flush, render pass or recording. Cache isolation,
// last-store tracking and the RAM guards still apply. A width other than 4 or 2 stores one byte.
void memory_raw_store(u32 address, u32 value, u32 width) {
    if (width == 4) raw_store<4>(address, value);
    else if (width == 2) raw_store<2>(address, value & 0xFFFFu);
    else raw_store<1>(address, value & 0xFFu);
}

int render_pass_store(u32 address, u32 value, u32 width) {
    const u32 phys = address & PSX_PHYS_MASK;
    u8 *host = nullptr;
    // Arena stores are settled here without the hook. The journal must accept the range before the
    // bytes change; if it refuses, the store is dropped with 0 and is not added to the
    // dropped-write counters.
    if (address < 0xC0000000u && mod_memory_used_range(phys, width, &host)) {
        const bool gpu_arena = phys < 0x01000000u;
        u8 *arena = gpu_arena ? mod_gpu_dma_memory : mod_memory;
        const u32 first_bit = gpu_arena ? RP_MOD_JOURNAL_GPU_FIRST_BIT : 0;
        if (!rp_mod_journal(arena, first_bit, u32(host - arena), width)) return 0;
        for (u32 i = 0; i < width; ++i) host[i] = u8(value >> (8 * i));
        return 1;
    }
    if (!g_psx_hooks.render_pass_store_to) return 0;
    const PsxRenderPassMemory mem{g_psx_ram, g_psx_ram_size, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_BYTES,
                                  cache_isolated() ? 1 : 0, render_pass_mmio_write};
    const int result = g_psx_hooks.render_pass_store_to(&mem, address, value, width);
    // A negative result means the hook dealt with the store, which is reported as 1. Otherwise the
    // result selects the drop counter, with anything above 7 sharing the last slot: 3 counts in
    // slot 3, 12 in slot 7.
    if (result >= 0) {
        const size_t slot = size_t(result) < 8 ? size_t(result) : 7;
        ++g_render_pass_dropped_writes[slot];
        return 0;
    }
    return 1;
}

void render_pass_mmio_write(u32 address, u32 value, u32 width) { memory_io_write(address, value, width); }
