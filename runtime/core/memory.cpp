// Address decoding, the I/O register table, memory_init and the small
// registers the memory map owns itself.
#include "memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "dirty_ram.h"
#include "dma.h"
#include "psx_interrupts.h"
#include "mod_memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_ports.h"
#include "timers.h"

namespace {

// Backs the guest's RAM, scratchpad and BIOS image with static byte buffers and turns guest
// addresses into accesses to them, to the mod arenas or to the I/O register table.
// memory_decode_read and memory_store_decoded mask the address and test ranges in ascending order,
// so a branch relies on the ones before it. Register accesses of both directions pass through
// io_prologue, which syncs the devices, and then split into a word table and a sub-word table.
// memory_init must run first: it applies the requested RAM size, resets the shared state and loads
// the BIOS. The tail holds the savestate loaders and the guest console.
alignas(64) u8 s_ram[PSX_RAM_BUFFER_BYTES];
alignas(64) u8 s_scratchpad[PSX_SCRATCHPAD_BYTES];
alignas(64) u8 s_bios[PSX_BIOS_BYTES];

// Plain storage for the sixteen words at 0x1F801000-0x1F80103F, indexed by (address - 0x1F801000)
// >> 2, so 0x1F80103C is entry 15. Writing one has no effect beyond the value read back.
u32 s_mem_ctrl[16];
u32 s_ram_size_reg;
u32 s_bios_checksum;
int s_ram_8mb_request;

MemoryImaskTraceEntry s_imask_trace[MEMORY_IMASK_TRACE_ENTRIES];
int s_imask_trace_index;
// Counts mask writes, not entries held, so it keeps growing past the ring's 4096 entries; a reader
// takes the smaller of the two as the number of filled entries.
int s_imask_trace_count;
u32 s_imask_bit7_set;
u32 s_imask_bit7_clear;

// Must stay a power of two, because ring positions are taken by masking with TTY_RING_BYTES - 1.
constexpr u32 TTY_RING_BYTES = 0x10000;
constexpr size_t TTY_LINE_MAX = 256;
u8 s_tty_ring[TTY_RING_BYTES];
u64 s_tty_total;
// The extra byte leaves room for the terminator when a line holds exactly TTY_LINE_MAX characters.
char s_tty_line[TTY_LINE_MAX + 1];
size_t s_tty_line_len;

// Builds the value byte by byte, so p needs no alignment. A width other than 4 or 2 reads one
// byte.
inline u32 load_le(const u8 *p, u32 width) {
    switch (width) {
        case 4: return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
        case 2: return u32(p[0]) | (u32(p[1]) << 8);
        default: return p[0];
    }
}

inline void store_le(u8 *p, u32 value, u32 width) {
    for (u32 i = 0; i < width; ++i) p[i] = u8(value >> (8 * i));
}

inline u32 width_ones(u32 width) { return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu); }

// Lane shift of a sub-word access inside its 32-bit register.
inline u32 lane_shift(u32 address, u32 width) {
    // A halfword at an address ending in 2 sits 16 bits up; a byte at an address ending in 3 sits
    // 24 bits up. Bit 0 of a halfword address is ignored.
    if (width == 2) return 16 * ((address >> 1) & 1);
    if (width == 1) return 8 * (address & 3);
    return 0;
}

// With word 0x11223344, a byte read at an address ending in 2 shifts by 16 and gives 0x22.
inline u32 lane_of(u32 word, u32 address, u32 width) { return (word >> lane_shift(address, width)) & width_ones(width); }

// Replaces just the addressed lane: writing byte 0xAB at an address ending in 1 turns 0x11223344
// into 0x1122AB44. Value bits outside the width are masked off.
inline u32 merge_lane(u32 word, u32 address, u32 value, u32 width) {
    const u32 shift = lane_shift(address, width);
    const u32 mask = width_ones(width) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

inline u32 open_bus_read() {
    ++g_io_openbus_reads;
    return 0;
}

inline void open_bus_write() { ++g_io_openbus_writes; }

// Ports are optional function pointers. With none installed a read gives 0 and the matching write
// is dropped, so the tables below can pass them on untested.
u32 port_read(u32 (*fn)(u32), u32 address) { return fn ? fn(address) : 0; }

void port_write(void (*fn)(u32, u32), u32 address, u32 value) {
    if (fn) fn(address, value);
}

// The serial tick comes before g_i_stat is loaded, so a bit it raises shows up in this same read.
// During a render pass the tick is skipped and the read leaves the serial port alone.
u32 read_i_stat() {
    if (!g_psx_render_pass_active && g_psx_ports.sio_tick) g_psx_ports.sio_tick(0);
    return g_i_stat;
}

// Acknowledge: bits written as 0 inside the lane (and bits 0-10) clear I_STAT.
void write_i_stat(u32 address, u32 value, u32 width) {
    // With I_STAT at 0x005, a halfword write of 0xFFFE to 0x1F801070 gives clear = 0x001 and
    // leaves 0x004. Lanes outside the access contribute no clear bits, so a byte write cannot
    // acknowledge interrupts in its neighbours.
    const u32 shift = lane_shift(address, width);
    const u32 lane = width_ones(width) << shift;
    const u32 clear = ~(value << shift) & lane & 0x7FFu;
    const u32 old = g_i_stat;
    g_i_stat = old & ~clear;
    // Counts the 1-to-0 change of bit 0; writing 0 to a bit that is already clear adds nothing.
    if ((old & 1u) && !(g_i_stat & 1u)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

// Moves value and mask into the register's lane before the merge: byte 0x02 written to 0x1F801075
// becomes value 0x200 with lane mask 0xFF00 and a trace width of 8.
void write_i_mask(u32 address, u32 value, u32 width) {
    const u32 shift = lane_shift(address, width);
    interrupt_write_mask_masked(value << shift, width_ones(width) << shift, width * 8);
}

// The SCPH-1001 shell feeds GP0 from a RAM loop; key its words by the packet they came from.
u32 gp0_source_address() {
    // Falls back to the GP0 register address unless the last store PC, the BIOS checksum and the
    // code in RAM all agree. The PC alone proves little, because other code may have been loaded
    // at that address since; hence the comparison of the RAM word with its ROM source.
    const CPUState *cpu = g_psx_debug_cpu;
    if (g_debug_last_store_pc != 0x80050B1Cu || cpu == nullptr || psx_bios_image.crc32 != PSX_BIOS_CRC_SCPH1001)
        return 0x1F801810u;
    if (load_le(s_ram + 0x50B1C, 4) != load_le(s_bios + 0x38B1C, 4)) return 0x1F801810u;
    u32 source = (cpu->gpr[4] - 4) & 0x1FFFFFFCu;
    // An address inside the GPU arena is kept as it is; others are folded onto the RAM size in
    // force, so mirrors of one word yield the same key.
    if (!psx_mod_gpu_dma_memory_contains(source, 4)) source &= g_psx_ram_mask & 0x7FFFFFu;
    return source;
}

// The source address goes out before the word, so the port already has it when the word arrives.
void gp0_write(u32 value) {
    if (g_psx_ports.gpu_set_gp0_source) g_psx_ports.gpu_set_gp0_source(gp0_source_address());
    if (g_psx_ports.gpu_write_gp0) g_psx_ports.gpu_write_gp0(value);
}

// Expects a at or above 0x1F801000: the first test has no lower bound, and a smaller address would
// index outside s_mem_ctrl. The second test likewise leans on the first. Addresses at
// 0x1F802000-0x1F802FFF read 0 without being counted as open bus, unlike gaps that reach the last
// line.
u32 io_read_word(u32 a) {
    if (a <= 0x1F80103Cu) return s_mem_ctrl[(a - 0x1F801000u) >> 2];
    if (a <= 0x1F80105Fu) return port_read(g_psx_ports.sio_read, a);
    if (a == 0x1F801060u) return s_ram_size_reg;
    if (a == 0x1F801070u) return read_i_stat();
    if (a == 0x1F801074u) return g_i_mask;
    if (a >= 0x1F801080u && a <= 0x1F8010FFu) return dma_read(a);
    if (a >= 0x1F801100u && a <= 0x1F80112Fu) return timers_read(a);
    if (a >= 0x1F801800u && a <= 0x1F801824u) {
        switch (a) {
            case 0x1F801800u: case 0x1F801801u: case 0x1F801802u: case 0x1F801803u:
                return port_read(g_psx_ports.cdrom_read, a);
            case 0x1F801810u: return g_psx_ports.gpu_read_gpuread ? g_psx_ports.gpu_read_gpuread() : 0;
            case 0x1F801814u: return g_psx_ports.gpu_read_gpustat ? g_psx_ports.gpu_read_gpustat() : 0;
            case 0x1F801820u: case 0x1F801824u: return port_read(g_psx_ports.mdec_read, a);
            default: return open_bus_read();
        }
    }
    if (a >= 0x1F801C00u && a <= 0x1F801FFFu) return port_read(g_psx_ports.spu_read, a);
    if (a >= 0x1F802000u && a <= 0x1F802FFFu) return 0;
    return open_bus_read();
}

// Uses the same range order as io_read_word, with the same lower bound on a. I_STAT and I_MASK go
// through their own functions, since a write to them acknowledges or merges bits instead of
// replacing the register.
void io_write_word(u32 a, u32 v) {
    if (a <= 0x1F80103Cu) { s_mem_ctrl[(a - 0x1F801000u) >> 2] = v; return; }
    if (a <= 0x1F80105Fu) { port_write(g_psx_ports.sio_write, a, v); return; }
    if (a == 0x1F801060u) { s_ram_size_reg = v; return; }
    if (a == 0x1F801070u) { write_i_stat(a, v, 4); return; }
    if (a == 0x1F801074u) { write_i_mask(a, v, 4); return; }
    if (a >= 0x1F801080u && a <= 0x1F8010FFu) { dma_write(a, v); return; }
    if (a >= 0x1F801100u && a <= 0x1F80112Fu) { timers_write(a, v); return; }
    if (a >= 0x1F801800u && a <= 0x1F801824u) {
        switch (a) {
            case 0x1F801800u: case 0x1F801801u: case 0x1F801802u: case 0x1F801803u:
                port_write(g_psx_ports.cdrom_write, a, v);
                return;
            case 0x1F801810u: gp0_write(v); return;
            case 0x1F801814u:
                if (g_psx_ports.gpu_write_gp1) g_psx_ports.gpu_write_gp1(v);
                return;
            case 0x1F801820u: case 0x1F801824u: port_write(g_psx_ports.mdec_write, a, v); return;
            default: open_bus_write(); return;
        }
    }
    if (a >= 0x1F801C00u && a <= 0x1F801FFFu) { port_write(g_psx_ports.spu_write, a, v); return; }
    if (a >= 0x1F802000u && a <= 0x1F802FFFu) return;
    open_bus_write();
}

// Sub-word reads (width 2 or 1).
u32 io_read_sub(u32 a, u32 w) {
    // Registers handled by lane are read as a whole word at the aligned address and then cut. The
    // halfword serial, timer and SPU branches hand the port the address unaligned to a word and
    // just trim the result. Combinations without a branch, such as a halfword read of the CD-ROM
    // registers, count as open bus and give 0.
    if (a <= 0x1F80103Fu) return lane_of(s_mem_ctrl[(a - 0x1F801000u) >> 2], a, w);
    if (a >= 0x1F801060u && a <= 0x1F801063u) return lane_of(s_ram_size_reg, a, w);
    if (a >= 0x1F801070u && a <= 0x1F801073u) return lane_of(read_i_stat(), a, w);
    if (a >= 0x1F801074u && a <= 0x1F801077u) return lane_of(g_i_mask, a, w);
    if (a >= 0x1F801080u && a <= 0x1F8010FFu) return lane_of(dma_read(a & ~3u), a, w);
    if (a >= 0x1F801820u && a <= 0x1F801827u) return lane_of(port_read(g_psx_ports.mdec_read, a & ~3u), a, w);
    if (w == 2) {
        if (a >= 0x1F801040u && a <= 0x1F80105Fu) return port_read(g_psx_ports.sio_read, a) & 0xFFFFu;
        if (a >= 0x1F801100u && a <= 0x1F80112Fu) return timers_read(a) & 0xFFFFu;
        if (a >= 0x1F801C00u && a <= 0x1F801FFFu) return port_read(g_psx_ports.spu_read, a) & 0xFFFFu;
        return open_bus_read();
    }
    if (a >= 0x1F801040u && a <= 0x1F80104Fu) return port_read(g_psx_ports.sio_read, a & ~3u) & 0xFFu;
    if (a >= 0x1F801800u && a <= 0x1F801803u) return port_read(g_psx_ports.cdrom_read, a) & 0xFFu;
    if (a >= 0x1F802000u && a <= 0x1F802FFFu) return 0;
    return open_bus_read();
}

void io_write_sub(u32 a, u32 v, u32 w) {
    // Trimmed once here, so ports that receive v directly do not see bits above the access width.
    v &= width_ones(w);
    if (a <= 0x1F80103Fu) {
        u32 &reg = s_mem_ctrl[(a - 0x1F801000u) >> 2];
        reg = merge_lane(reg, a, v, w);
        return;
    }
    if (a >= 0x1F801060u && a <= 0x1F801063u) { s_ram_size_reg = merge_lane(s_ram_size_reg, a, v, w); return; }
    if (a >= 0x1F801070u && a <= 0x1F801073u) { write_i_stat(a, v, w); return; }
    if (a >= 0x1F801074u && a <= 0x1F801077u) { write_i_mask(a, v, w); return; }
    if (a >= 0x1F801040u && a <= 0x1F80105Fu) {
        if (w == 2) port_write(g_psx_ports.sio_write, a, v);
        else port_write(g_psx_ports.sio_write, a & ~3u, v & 0xFFu);
        return;
    }
    if (a >= 0x1F801080u && a <= 0x1F8010FFu) {
        // The DMA side gets the lane mask and does the merge itself: byte 0x12 at 0x1F8010F6 goes
        // out as address 0x1F8010F4, value 0x120000, mask 0xFF0000.
        const u32 shift = lane_shift(a, w);
        dma_write_masked(a & ~3u, v << shift, width_ones(w) << shift);
        return;
    }
    if (a >= 0x1F801100u && a <= 0x1F80112Fu) {
        // timers_write takes a full register value, so a byte write first reads the register and
        // merges its lane into it. A halfword is passed on directly.
        if (w == 2) timers_write(a, v);
        else timers_write(a & ~3u, merge_lane(timers_read(a & ~3u), a, v, 1));
        return;
    }
    if (a >= 0x1F801820u && a <= 0x1F801827u) {
        const u32 reg = a & ~3u;
        port_write(g_psx_ports.mdec_write, reg, merge_lane(port_read(g_psx_ports.mdec_read, reg), a, v, w));
        return;
    }
    if (w == 2) {
        if (a >= 0x1F801C00u && a <= 0x1F801FFFu) { port_write(g_psx_ports.spu_write, a, v); return; }
        open_bus_write();
        return;
    }
    if (a >= 0x1F801800u && a <= 0x1F801803u) { port_write(g_psx_ports.cdrom_write, a, v); return; }
    if (a >= 0x1F802000u && a <= 0x1F802FFFu) return;
    open_bus_write();
}

// Steps every I/O access takes first; returns 0 when a render pass refuses the read.
inline int io_prologue(u32 phys, u32 width, bool is_read) {
    // The refusal test precedes the device sync and the counters, so a refused read changes
    // neither. Without a hook the read is allowed; writes are not refused here.
    if (is_read && g_psx_render_pass_active && g_psx_hooks.render_pass_mmio_read_allowed &&
        !g_psx_hooks.render_pass_mmio_read_allowed(phys, width))
        return 0;
    if (is_read) psx_devices_mmio_sync_read();
    else psx_devices_mmio_sync();
    ++g_mmio_access_count;
    // Adds the watch value instead of testing it: 0 leaves the counter as it was, 1 counts the
    // access.
    g_shadow_mmio_hits += u64(s64(g_shadow_mmio_watch));
    return 1;
}

u32 io_read(u32 phys, u32 width) {
    if (!io_prologue(phys, width, true)) return 0;
    // The register polled most, ahead of the table; its read leaves the
    // stepped devices as they were.
    if (phys == 0x1F801070u && width == 4) return read_i_stat();
    const u32 v = width == 4 ? io_read_word(phys) : io_read_sub(phys, width);
    psx_devices_note_register_read(phys);
    return v;
}

}  // namespace

u8 *const g_psx_ram = s_ram;
u32 g_psx_ram_size = PSX_RAM_2MB;
// Kept equal to g_psx_ram_size - 1. Change the two together through psx_ram_apply_size_request, or
// masked offsets and size checks disagree.
u32 g_psx_ram_mask = PSX_RAM_2MB - 1;
u32 g_debug_last_store_pc = 0;
u32 g_debug_current_func_addr = 0;

u32 g_i_stat = 0;
u32 g_i_mask = 0;
u32 g_cache_ctrl = 0;

u64 g_kseg2_ignored_reads = 0;
u64 g_kseg2_ignored_writes = 0;
u64 g_io_openbus_reads = 0;
u64 g_io_openbus_writes = 0;
u64 g_mmio_access_count = 0;
u64 g_shadow_mmio_hits = 0;
s32 g_shadow_mmio_watch = 0;
u64 g_vblank_ack_count = 0;

void memory_io_write(u32 address, u32 value, u32 width) {
    // Masks the address itself, so segmented addresses are accepted, whereas memory_io_read
    // expects a physical one. The catch-up call comes last so that it runs with the new register
    // value in place.
    const u32 phys = address & PSX_PHYS_MASK;
    io_prologue(phys, width, false);
    if (width == 4) io_write_word(phys, value);
    else io_write_sub(phys, value, width);
    psx_devices_catch_up();
}

u32 memory_io_read(u32 phys, u32 width) { return io_read(phys, width); }

u32 memory_decode_read(u32 address, u32 width) {
    // Has to come ahead of the next test, which discards the upper segment. A narrower read of the
    // same address is counted as ignored.
    if (address == PSX_CACHE_CTRL_ADDR && width == 4) return g_cache_ctrl;
    if (address > 0xBFFFFFFFu) {
        ++g_kseg2_ignored_reads;
        return 0;
    }
    const u32 phys = address & PSX_PHYS_MASK;
    // RAM repeats through the low 8 MiB: at the 2 MiB size, 0x00200010 is masked to offset 0x10.
    if (phys < 0x00800000u) return load_le(s_ram + (phys & g_psx_ram_mask), width);
    if (phys < 0x01000000u) {
        const u32 off = phys - MOD_GPU_DMA_MEMORY_PHYS;
        if (mod_gpu_dma_memory_used <= MOD_GPU_DMA_MEMORY_BYTES && off + width <= mod_gpu_dma_memory_used)
            return load_le(mod_gpu_dma_memory + off, width);
        return 0;
    }
    if (phys < 0x1F000000u) return 0;
    if (phys < 0x1F800000u) {
        const u32 off = phys - MOD_MEMORY_PHYS;
        if (off + width <= mod_memory_used) return load_le(mod_memory + off, width);
        // Space past the used part of this arena answers all ones (0xFF, 0xFFFF or 0xFFFFFFFF by
        // width), while the GPU arena above answers 0. Keep the difference when touching either
        // branch.
        return width_ones(width);
    }
    if (phys < 0x1F800400u) return load_le(s_scratchpad + (phys & 0x3FFu), width);
    if (phys < 0x1F801000u) return 0;
    if (phys < 0x1F804000u) return io_read(phys, width);
    if (phys < 0x1FC00000u) return 0;
    if (phys < 0x1FC80000u) return load_le(s_bios + (phys - 0x1FC00000u), width);
    return 0;
}

// Non-RAM part of a raw store: arenas, scratchpad, I/O and the unmapped rest.
void memory_store_decoded(u32 address, u32 value, u32 width) {
    // RAM has no branch here, and callers are expected to have handled it along with the upper
    // segment. Stores to the BIOS range match no branch either and fall off the end, which leaves
    // the ROM image unchanged.
    const u32 phys = address & PSX_PHYS_MASK;
    if (phys < 0x01000000u) {
        const u32 off = phys - MOD_GPU_DMA_MEMORY_PHYS;
        if (mod_gpu_dma_memory_used <= MOD_GPU_DMA_MEMORY_BYTES && off + width <= mod_gpu_dma_memory_used)
            store_le(mod_gpu_dma_memory + off, value, width);
        return;
    }
    if (phys < 0x1F000000u) return;
    if (phys < 0x1F800000u) {
        const u32 off = phys - MOD_MEMORY_PHYS;
        if (off + width <= mod_memory_used) store_le(mod_memory + off, value, width);
        return;
    }
    if (phys < 0x1F800400u) {
        // DMA and host stores invalidate the whole word containing the address before the bytes
        // change. Ordinary guest stores do not make this call.
        if ((g_dma_exec_depth > 0 || g_host_store_depth > 0) && g_psx_hooks.pgxp_invalidate_word)
            g_psx_hooks.pgxp_invalidate_word(phys & ~3u);
        store_le(s_scratchpad + (phys & 0x3FFu), value, width);
        return;
    }
    if (phys < 0x1F801000u) return;
    if (phys < 0x1F804000u) {
        memory_io_write(phys, value, width);
        return;
    }
}

void interrupt_write_mask_masked(u32 value, u32 lane_mask, u32 width_bits) {
    const u32 old = g_i_mask;
    // Merges one lane and keeps 11 bits: old 0x00C, value 0x200 and lane mask 0xFF00 give 0x20C.
    // The global is set before the port call and the refresh below, so both run with the new mask.
    const u32 next = ((old & ~lane_mask) | (value & lane_mask)) & 0x7FFu;
    g_i_mask = next;
    MemoryImaskTraceEntry &e = s_imask_trace[s_imask_trace_index];
    e.old_mask = old;
    e.new_mask = next;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width_bits = u8(width_bits);
    // These flags record edges: a write that leaves bit 7 as it was sets neither, and the running
    // totals below stay unchanged.
    e.bit7_set = u8(!(old & 0x80u) && (next & 0x80u));
    e.bit7_cleared = u8((old & 0x80u) && !(next & 0x80u));
    e.in_exception = u8(psx_get_in_exception() != 0);
    s_imask_trace_index = (s_imask_trace_index + 1) % MEMORY_IMASK_TRACE_ENTRIES;
    ++s_imask_trace_count;
    s_imask_bit7_set += e.bit7_set;
    s_imask_bit7_clear += e.bit7_cleared;
    if (g_psx_ports.sio_card_handoff_on_imask) g_psx_ports.sio_card_handoff_on_imask(old, next);
    psx_irq_refresh_cause_ip2();
}

// Hands out the live ring, not a copy, so later mask writes alter it. The index is the next slot
// to be written, which after a wrap holds the oldest entry. Either output pointer may be null.
const MemoryImaskTraceEntry *memory_get_imask_trace(int *index_out, int *count_out) {
    if (index_out) *index_out = s_imask_trace_index;
    if (count_out) *count_out = s_imask_trace_count;
    return s_imask_trace;
}

u32 memory_get_imask_bit7_set_count() { return s_imask_bit7_set; }
u32 memory_get_imask_bit7_clear_count() { return s_imask_bit7_clear; }

// Reads without touching devices: I/O addresses have no source here and return 0, as do misaligned
// ones. RAM mirrors are refused as well, because the physical address is compared with the RAM
// size unfolded. On failure *out is left alone; a null out just asks whether the address can be
// peeked.
int psx_peek_word(u32 address, u32 *out) {
    if (address > 0xBFFFFFFFu || (address & 3u)) return 0;
    const u32 phys = address & PSX_PHYS_MASK;
    const u8 *src = nullptr;
    if (phys + 4 <= g_psx_ram_size) src = s_ram + phys;
    else if (phys >= 0x1F800000u && phys <= 0x1F8003FCu) src = s_scratchpad + (phys - 0x1F800000u);
    else if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFCu) src = s_bios + (phys - 0x1FC00000u);
    if (!src) return 0;
    if (out) *out = load_le(src, 4);
    return 1;
}

// Unlike psx_peek_word this runs the full decode, so an I/O address still syncs devices, counts
// the access and performs the register read.
u32 psx_peek_word_untraced(u32 address) { return memory_decode_read(address, 4); }

u8 *memory_get_ram_ptr() { return s_ram; }
u8 *memory_get_scratchpad_ptr() { return s_scratchpad; }
u8 *memory_get_bios_ptr() { return s_bios; }
u32 memory_get_ram_bytes() { return g_psx_ram_size; }
int psx_ram_8mb_active() { return g_psx_ram_size > PSX_RAM_2MB; }
u32 memory_get_bios_checksum() { return s_bios_checksum; }

u32 *g_memory_sr_ptr = nullptr;

// Keeps the pointer, not the value, so later changes to the register are seen at once; the
// pointed-to word must outlive its use here.
void memory_set_sr_ptr(u32 *sr) { g_memory_sr_ptr = sr; }
u32 memory_get_sr() { return g_memory_sr_ptr ? *g_memory_sr_ptr : 0; }

int psx_mod_set_main_ram_8mb(int on) {
    s_ram_8mb_request = on != 0;
    return 1;
}

void psx_ram_reset_size_request() { s_ram_8mb_request = 0; }

// The highest RAM size applied since the buffer was last cleared: guest and
// device accesses are masked to the size in force, so nothing above it was
// written since, and those pages are still untouched zero pages.
namespace {
u32 s_ram_used_top = 0;
}  // namespace

// The mask works because both sizes are powers of two. The used top can only rise here;
// memory_init lowers it again once the buffer has been cleared.
void psx_ram_apply_size_request() {
    g_psx_ram_size = s_ram_8mb_request ? PSX_RAM_8MB : PSX_RAM_2MB;
    g_psx_ram_mask = g_psx_ram_size - 1;
    if (g_psx_ram_size > s_ram_used_top) s_ram_used_top = g_psx_ram_size;
}

void memory_clear_low_boot_scratch() { std::memset(s_ram, 0, 16); }

void memory_init(const char *bios_path) {
    psx_ram_apply_size_request();
    // Clearing the untouched pages too would only fault them in.
    std::memset(s_ram, 0, s_ram_used_top);
    // Lowered only after the clear. Going from 8 MiB to 2 MiB, the top is still 8 MiB at the
    // memset, so the upper 6 MiB are wiped too, and then it drops to 2 MiB.
    s_ram_used_top = g_psx_ram_size;
    std::memset(s_scratchpad, 0, sizeof s_scratchpad);
    s_ram_size_reg = 0;
    std::memset(s_mem_ctrl, 0, sizeof s_mem_ctrl);
    g_i_stat = 0;
    g_i_mask = 0;
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();

    std::FILE *f = std::fopen(bios_path, "rb");
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path);
        std::exit(1);
    }
    const size_t got = std::fread(s_bios, 1, PSX_BIOS_BYTES, f);
    // errno is saved before fclose, which may overwrite it.
    const int read_errno = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (read_errno != 0) {
        std::fprintf(stderr, "FATAL: cannot read BIOS file: %s (%s)\n", bios_path, std::strerror(read_errno));
        std::exit(1);
    }
    // A longer file passes: its first PSX_BIOS_BYTES bytes are used and the rest is not read.
    if (got < PSX_BIOS_BYTES) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got, int(PSX_BIOS_BYTES));
        std::exit(1);
    }
    u32 sum = 0;
    // Sums little-endian words modulo 2^32.
    for (u32 i = 0; i < PSX_BIOS_BYTES; i += 4) sum += load_le(s_bios + i, 4);
    s_bios_checksum = sum;
}

int memory_ram_section_load(const u8 *data, size_t size) {
    // Compares against the size in force, so the RAM size a savestate was made with has to be
    // applied before its section is loaded.
    if (size != g_psx_ram_size) {
        std::fprintf(stderr, "vexilcast: savestate RAM section is %zu bytes (expected %u)\n", size, g_psx_ram_size);
        return 0;
    }
    std::memcpy(s_ram, data, size);
    // The memcpy goes around the store path, so the replaced range is reported here in one call.
    psx_kernel_bless_note_range(0, u32(size));
    return 1;
}

int memory_scratchpad_section_load(const u8 *data, size_t size) {
    if (size != PSX_SCRATCHPAD_BYTES) {
        std::fprintf(stderr, "vexilcast: savestate scratchpad section is %zu bytes (expected %u)\n", size,
                     PSX_SCRATCHPAD_BYTES);
        return 0;
    }
    std::memcpy(s_scratchpad, data, size);
    return 1;
}

void psx_guest_tty_putchar(int ch) {
    // s_tty_total doubles as the write position: at 65537 the next byte lands in slot 1. The ring
    // keeps every byte, including the carriage returns that the line buffer drops.
    s_tty_ring[s_tty_total & (TTY_RING_BYTES - 1)] = u8(ch);
    ++s_tty_total;
    if (ch == '\n') {
        s_tty_line[s_tty_line_len] = '\0';
        std::fprintf(stderr, "tty: %s\n", s_tty_line);
        s_tty_line_len = 0;
        return;
    }
    if (ch == '\r') return;
    // Flushes a full line before appending, so character 257 starts a new one. A newline straight
    // after 256 characters is handled above and prints the line once.
    if (s_tty_line_len == TTY_LINE_MAX) {
        s_tty_line[s_tty_line_len] = '\0';
        std::fprintf(stderr, "tty: %s\n", s_tty_line);
        s_tty_line_len = 0;
    }
    s_tty_line[s_tty_line_len++] = char(ch);
}

// A null buffer asks for the number of bytes available. Otherwise the newest bytes that fit are
// copied, oldest first: with a total of 70000 and size 100, count is 100 and first is 69900. The
// total lets a caller work out how much is new since its last call.
size_t psx_guest_tty_snapshot(u8 *buffer, size_t size, u64 *total_out) {
    if (total_out) *total_out = s_tty_total;
    u64 count = s_tty_total < TTY_RING_BYTES ? s_tty_total : TTY_RING_BYTES;
    if (!buffer) return size_t(count);
    if (size < count) count = size;
    const u64 first = s_tty_total - count;
    for (u64 i = 0; i < count; ++i) buffer[i] = s_tty_ring[(first + i) & (TTY_RING_BYTES - 1)];
    return size_t(count);
}

void psx_guest_tty_reset() {
    // The ring's bytes stay in place, but a total of 0 makes them unreachable. A partly collected
    // line is discarded unprinted.
    s_tty_total = 0;
    s_tty_line_len = 0;
}
