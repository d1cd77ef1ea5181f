/*
 * Emulates the seven DMA channels: their registers, the data they move, and the completion flags
 * and interrupt that follow. A CHCR store that covers the busy bit starts or cancels a channel.
 * GPU blocks, SPU, PIO and ordering-table clears move their data at once, some with a delayed
 * completion, while MDEC, CD-ROM and GPU linked lists progress through dma_advance as guest cycles
 * pass. The completion paths meet in complete_channel, which alone sets DICR flags. The next_event
 * queries tell the scheduler when to call again, so a change in how a transfer is paced must be
 * made in both places. Ring logs, statistics and snapshots sit on the same shared state.
 */
#include "dma.h"

#include <cstring>

#include <fmt/core.h>

#include "dirty_ram.h"
#include "host_time.h"
#include "memory.h"
#include "mod_memory.h"
#include "psx_fatal.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Above 0 while a transfer is storing to memory, which lets store tracking tell DMA writes from
// CPU writes. ExecScope keeps it and the four values below in step.
int g_dma_exec_depth = 0;
u32 g_dma_initiator_pc = 0;
int g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;

namespace {

constexpr u32 CHCR_FROM_RAM = 1u << 0;
constexpr u32 CHCR_STEP_BACK = 1u << 1;
constexpr u32 CHCR_BUSY = 1u << 24;
constexpr u32 CHCR_TRIGGER = 1u << 28;
// Plain writable bits of DICR: 0 to 6, 15 and 16 to 23. Flags 24 to 30 are cleared by writing 1,
// and bit 31 is computed on read.
constexpr u32 DICR_STORE = 0x7Fu | 0x8000u | 0xFF0000u;
constexpr u32 DICR_FLAGS = 0x7F000000u;
constexpr u32 DICR_FORCE = 1u << 15;
constexpr u32 DICR_MASTER_ENABLE = 1u << 23;
constexpr u32 DMA_IRQ = 3;
// Keeps addresses word-aligned and inside 8 MiB; the RAM mask narrows them further.
constexpr u32 ADDR_MASK = 0x7FFFFCu;
// RAM the BIOS keeps for itself; loads there are not overlays.
constexpr u32 KERNEL_WINDOW_LO = 0x1C0000u;
constexpr u32 KERNEL_WINDOW_HI = 0x1FFFFFu;

constexpr u32 TRACE_ENTRIES = 16384;
constexpr u32 CD_HISTORY_ENTRIES = 8192;
// Must stay 65536: the u16 write index wraps by itself at exactly this size.
constexpr u32 CD_LOG_ENTRIES = 65536;
constexpr u32 HOLD_RING_ENTRIES = 4096;

struct Channel {
    u32 madr;
    u32 bcr;
    u32 chcr;
};

// A transfer that moves its words over time. The total and remaining fields count words, and
// credit holds cycles that have passed but not yet been spent on words. The current address lives
// in the channel's MADR; destination keeps the CD transfer's start for logging and capture.
struct AsyncTransfer {
    u8 active;
    u8 started;
    u32 total;
    u32 remaining;
    u32 credit;
    u32 destination;
};

// A transfer whose data has already moved but whose busy bit and interrupt must still wait the
// given cycles.
struct DelayedComplete {
    u8 active;
    u32 words;
    u32 cycles;
};

struct CdLogEntry {
    s32 lba;
    u32 address;
    u32 length;
};

// The reset value holds channel priorities 1 to 7 with each enable bit, the top bit of a channel's
// nibble, clear.
u32 dpcr = 0x07654321u;
// Bit 31 is not kept here. Everything that needs the master flag must go through dicr_read_value.
u32 dicr = 0;
Channel channels[7];
AsyncTransfer mdec_async[2];
AsyncTransfer cdrom_async;
DelayedComplete delayed_complete[7];
u8 s_delayed_any = 0;  // some entry of delayed_complete is active; kept by every writer

// Clearing one entry does not mean the others are idle, so the flag is rebuilt from all seven.
void recount_delayed() {
    u8 any = 0;
    for (const DelayedComplete &d : delayed_complete) any |= d.active;
    s_delayed_any = any;
}
DmaGpuLinkedList gpu_linked_list;

DmaTraceEntry dma_trace[TRACE_ENTRIES];
u64 dma_trace_seq = 0;
CdDmaHistoryEntry cdrom_dma_history[CD_HISTORY_ENTRIES];
u64 cdrom_dma_history_seq = 0;
// The CD transfer in progress is recorded here and copied into the ring only when it closes, so
// the ring holds no half-filled entries.
CdDmaHistoryEntry cdrom_dma_active_entry;
int cdrom_dma_history_active = 0;
u32 cdrom_dma_history_moved = 0;
CdLogEntry cd_dma_log[CD_LOG_ENTRIES];
u64 cd_dma_log_total = 0;
u16 cd_dma_log_index = 0;
// The guest store that started each channel. Paced transfers run long after that store, when the
// last-store variable already names another instruction.
u32 s_dma_ch_initiator_pc[7];

DmaGpuOtStats gpu_ot_stats;
u32 gpu_ot_polls_this_walk = 0;
u64 gpu_ot_start_cycle = 0;
DmaGpuHoldStats s_hold_stats;
DmaGpuHoldEntry s_hold_ring[HOLD_RING_ENTRIES];
u64 s_hold_seq = 0;

// Wraps to the RAM size and aligns down: with 2 MiB of RAM, 0x80200006 becomes 0x4.
inline u32 transfer_address(u32 address) { return address & g_psx_ram_mask & ADDR_MASK; }
// Both directions wrap at the ends of RAM, so stepping back from 0 lands on the last word.
inline u32 step_address(u32 address, u32 chcr) {
    return transfer_address((chcr & CHCR_STEP_BACK) ? address - 4u : address + 4u);
}
inline bool channel_enabled(int c) { return (dpcr >> (4 * c + 3)) & 1u; }
inline bool in_kernel_window(u32 address) { return address >= KERNEL_WINDOW_LO && address <= KERNEL_WINDOW_HI; }

// The master flag is on when forced, or when the master enable is set and some channel flag is
// pending. Per-channel enables need no test, since complete_channel sets a flag only for an
// enabled channel.
u32 dicr_read_value() {
    const bool master = (dicr & DICR_FORCE) || ((dicr & DICR_MASTER_ENABLE) && (dicr & DICR_FLAGS));
    return dicr | (master ? 0x80000000u : 0u);
}

// The 128-bit product keeps a large counter from overflowing before the division. A frequency of 0
// yields 0 rather than a division by zero.
u64 host_micros() {
    const u64 freq = psx_host_perf_frequency();
    return freq ? u64((unsigned __int128)psx_host_perf_counter() * 1000000u / freq) : 0;
}

u32 ram_word(u32 address) {
    u32 word;
    std::memcpy(&word, g_psx_ram + transfer_address(address), 4);
    return word;
}

// Must run after the change it records: the caller passes in the earlier DICR and I_STAT, and the
// later values are sampled here. Channel -1 stands for a register write with no channel of its
// own.
void trace(u32 kind, int c, u32 words, u32 address, u32 value, u32 mask, u32 dicr_before, u32 i_stat_before) {
    DmaTraceEntry &e = dma_trace[dma_trace_seq % TRACE_ENTRIES];
    e.seq = dma_trace_seq++;
    e.frame = psx_host_frame();
    e.kind = kind;
    e.channel = c;
    e.words = words;
    e.address = address;
    e.value = value;
    e.mask = mask;
    if (c >= 0) {
        e.madr = channels[c].madr;
        e.bcr = channels[c].bcr;
        e.chcr = channels[c].chcr;
    } else {
        e.madr = e.bcr = e.chcr = 0;
    }
    e.dpcr = dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_read_value();
    e.i_stat_before = i_stat_before;
    e.i_stat_after = g_i_stat;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
}

// Stores made while a transfer runs belong to it.
// The context alone (stores = false) names the channel without making stores DMA stores.
struct ExecScope {
    // The previous context is saved because scopes nest: a transfer serviced during another must
    // hand back the outer one's channel and address when it ends.
    int saved_ch;
    u32 saved_madr, saved_bcr, saved_pc;
    int depth_step;
    explicit ExecScope(int c, bool stores = true)
        : saved_ch(g_dma_cur_ch), saved_madr(g_dma_cur_madr), saved_bcr(g_dma_cur_bcr), saved_pc(g_dma_initiator_pc),
          depth_step(stores ? 1 : 0) {
        g_dma_exec_depth += depth_step;
        g_dma_cur_ch = c;
        g_dma_cur_madr = channels[c].madr;
        g_dma_cur_bcr = channels[c].bcr;
        g_dma_initiator_pc = s_dma_ch_initiator_pc[c];
    }
    ~ExecScope() {
        g_dma_exec_depth -= depth_step;
        g_dma_cur_ch = saved_ch;
        g_dma_cur_madr = saved_madr;
        g_dma_cur_bcr = saved_bcr;
        g_dma_initiator_pc = saved_pc;
    }
    ExecScope(const ExecScope &) = delete;
    ExecScope &operator=(const ExecScope &) = delete;
};

// A new or nearer device event must not wait for a deadline computed before it existed.
void reschedule() {
    // The deadline is left alone during device service or frozen guest time.
    if (psx_in_device_service || g_psx_guest_time_frozen) return;
    const u64 old = psx_next_service_cycle;
    psx_cycles_compute_deadline();
    // Only an earlier deadline may result: if the old one was nearer, something else still depends
    // on it.
    if (old < psx_next_service_cycle) psx_next_service_cycle = old;
}

void raise_dma_irq() {
    psx_irq_raise(DMA_IRQ, 0);
    psx_event_record(PSX_EVENT_ISTAT_RAISE, int(DMA_IRQ), 1);
}

void complete_channel(int c) {
    const u32 dicr_before = dicr_read_value();
    const u32 i_stat_before = g_i_stat;
    // The busy and trigger bits drop even when no interrupt is enabled, since guest code may poll
    // CHCR instead.
    channels[c].chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
    if ((dicr & (1u << (16 + c))) && (dicr & DICR_MASTER_ENABLE)) {
        // Sampled before the new flag is set, because the interrupt fires only when the line
        // rises. If channel 3's flag is still pending when channel 2 completes, bit 26 is set but
        // no second interrupt is raised.
        const bool was_signalled = (dicr & (DICR_FLAGS | DICR_FORCE)) != 0;
        dicr |= 1u << (24 + c);
        if (!was_signalled) raise_dma_irq();
    }
    trace('C', c, 0, 0, 0, 0, dicr_before, i_stat_before);
    psx_event_record(PSX_EVENT_DMA_DONE, c, 0);
}

void delay_completion(int c, u32 words, u64 cycles) {
    // Cycles are clamped to 32 bits instead of wrapping into a short delay.
    delayed_complete[c] = DelayedComplete{1, words, cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(cycles)};
    s_delayed_any = 1;
}

// ---- CD-ROM history and data log ----

void cd_history_open(u32 destination, u32 words) {
    CdDmaHistoryEntry &e = cdrom_dma_active_entry;
    e = CdDmaHistoryEntry{};
    // The number is the one the entry will have in the ring, which advances only on closing.
    e.seq = cdrom_dma_history_seq;
    e.frame = psx_host_frame();
    e.destination = destination;
    e.length = words * 4u;
    e.bcr = channels[3].bcr;
    e.dpcr = dpcr;
    e.dicr = dicr_read_value();
    e.i_stat = g_i_stat;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    cdrom_dma_history_active = 1;
    cdrom_dma_history_moved = 0;
}

void cd_history_word(u32 word) {
    if (!cdrom_dma_history_active) return;
    CdDmaHistoryEntry &e = cdrom_dma_active_entry;
    // The first 16 words stay fixed, while the last 16 are kept in a rolling buffer that
    // cd_history_close puts in order.
    if (cdrom_dma_history_moved < 16) e.first_words[cdrom_dma_history_moved] = word;
    e.last_words[cdrom_dma_history_moved % 16] = word;
    ++cdrom_dma_history_moved;
}

void cd_history_close(int completed) {
    if (!cdrom_dma_history_active) return;
    CdDmaHistoryEntry &e = cdrom_dma_active_entry;
    // The rolling tail becomes oldest-first.
    if (cdrom_dma_history_moved > 16) {
        // After 20 words, slot 4 holds word 4, the oldest kept, and slots 0 to 3 hold words 16 to
        // 19; reading from slot 20 % 16 = 4 restores the order. With 16 words or fewer the buffer
        // is already in order.
        u32 tail[16];
        for (u32 i = 0; i < 16; ++i) tail[i] = e.last_words[(cdrom_dma_history_moved + i) % 16];
        std::memcpy(e.last_words, tail, sizeof tail);
    }
    e.completed = u32(completed);
    cdrom_dma_history[cdrom_dma_history_seq % CD_HISTORY_ENTRIES] = e;
    ++cdrom_dma_history_seq;
    cdrom_dma_history_active = 0;
}

void cd_log_add(s32 lba, u32 address, u32 length) {
    cd_dma_log[cd_dma_log_index] = CdLogEntry{lba, address, length};
    ++cd_dma_log_index;
    ++cd_dma_log_total;
}

// A contiguous view of RAM for the overlay capture, or null when the range wraps.
const u8 *ram_span(u32 address, u32 length) {
    // The sum is taken in 64 bits so that a huge length cannot wrap and pass the test.
    if (u64(address) + length > u64(g_psx_ram_mask) + 1) return nullptr;
    return g_psx_ram + address;
}

void capture_before(u32 address, u32 length) {
    if (g_psx_hooks.overlay_capture_before_dma) g_psx_hooks.overlay_capture_before_dma(address, length);
}

void capture_after(u32 address, u32 length) {
    const u8 *data = ram_span(address, length);
    if (data && g_psx_hooks.overlay_capture_on_dma) g_psx_hooks.overlay_capture_on_dma(address, length, data);
}

// ---- GPU linked list: the controller's side of the walker ----

u32 ll_resolve(void *, u32 address) { return psx_mod_gpu_dma_resolve_address(address); }

u32 ll_read(void *, u32 address) {
    u32 word;
    // Words supplied by the host-draw side take precedence over guest memory at the same address.
    if (dma_host_draw_read(address, &word)) return word;
    return psx_read_word(address);
}

void ll_observe_header(void *, u32 address, u32 header) {
    if (g_psx_hooks.gpu_ws_validate_linked_list_header) g_psx_hooks.gpu_ws_validate_linked_list_header(address, header);
}

int ll_begin_node(void *, u32 address, u32 words) {
    if (g_psx_hooks.gpu_ws_validate_linked_list_node) g_psx_hooks.gpu_ws_validate_linked_list_node(address, words);
    if (g_psx_ports.gpu_set_gp0_linked_list_node) g_psx_ports.gpu_set_gp0_linked_list_node(address, words);
    return 1;
}

void ll_emit(void *, u32 address, u32 word) {
    if (g_psx_ports.gpu_set_gp0_source) g_psx_ports.gpu_set_gp0_source(address);
    if (g_psx_ports.gpu_write_gp0) g_psx_ports.gpu_write_gp0(word);
}

void ll_complete(void *, int error) {
    DmaGpuOtStats &s = gpu_ot_stats;
    const DmaGpuLinkedList &w = gpu_linked_list;
    // Measured from the cycle ll_start noted, so a CPU hold and any pause of the channel are
    // included.
    const u64 cycles = psx_get_cycle_count() - gpu_ot_start_cycle;
    ++s.completions;
    s.nodes += w.nodes;
    s.words += w.words_total;
    if (w.nodes > s.max_nodes) s.max_nodes = w.nodes;
    if (w.words_total > s.max_words) s.max_words = w.words_total;
    s.last_cycles = cycles;
    if (cycles > s.max_cycles) s.max_cycles = cycles;
    if (g_psx_hooks.gpu_timeline_note) g_psx_hooks.gpu_timeline_note(5, w.nodes, w.words_total);
    // A walk cut short leaves MADR on the node it stopped at.
    channels[2].madr = error ? w.current : DMA_LL_END;
    // MADR is already final at this point, because complete_channel writes it into the trace.
    if (g_psx_hooks.gpu_ws_end_linked_list) g_psx_hooks.gpu_ws_end_linked_list();
    complete_channel(2);
}

constexpr DmaGpuLlOps s_ll_ops = {ll_resolve, ll_read, ll_observe_header, ll_begin_node, ll_emit, ll_complete};

void ll_advance(u32 cycles) {
    // The walk reads memory and feeds the GPU under channel 2's context, whether it is driven by
    // the CPU hold, a device service or a render pass.
    ExecScope scope(2);
    dma_gpu_ll_advance(&gpu_linked_list, cycles, &s_ll_ops, nullptr);
}

bool ll_running() {
    // Clearing the channel's enable bit in DPCR pauses a walk without dropping it: the walker
    // stays active and continues once the bit is set again.
    return gpu_linked_list.active && (channels[2].chcr & CHCR_BUSY) && channel_enabled(2);
}

void ll_cancel() {
    DmaGpuOtStats &s = gpu_ot_stats;
    const DmaGpuLinkedList &w = gpu_linked_list;
    // The counters are copied out before the walker is cancelled. The ring keeps the latest eight
    // cancels.
    s.cancel_ring[s.cancels % 8] = DmaGpuCancelEntry{g_debug_last_store_pc, channels[2].chcr, w.nodes, w.words_total,
                                                     u32(psx_get_cycle_count() - gpu_ot_start_cycle),
                                                     gpu_ot_polls_this_walk};
    ++s.cancels;
    if (g_psx_hooks.gpu_ws_end_linked_list) g_psx_hooks.gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&gpu_linked_list);
}

// The CPU waits while the list is walked: guest time runs to the walk's end,
// with every device serviced on the way.
void ll_hold() {
    const u64 host_start = host_micros();
    const u64 start_cycle = psx_get_cycle_count();
    const u32 start_nodes = gpu_linked_list.nodes;
    u32 iterations = 0;
    // The condition is tested each round because a device serviced below may let the list finish
    // or change the channel.
    while ((channels[2].chcr & CHCR_BUSY) && channel_enabled(2) && gpu_linked_list.active) {
        ++iterations;
        // Nodes drawn by the host are walked without advancing guest time; control falls through
        // to the timed path when no such steps are available.
        if (dma_host_draw_any()) {
            const u32 steps = dma_gpu_ll_host_steps(&gpu_linked_list);
            if (steps) {
                const u32 words_before = gpu_linked_list.words_total;
                const u32 nodes_before = gpu_linked_list.nodes;
                ll_advance(steps);
                // One word per node is taken off the word count: 3 nodes and 15 words are reported
                // as 3 and 12.
                dma_host_draw_count(gpu_linked_list.nodes - nodes_before,
                                    gpu_linked_list.words_total - words_before - (gpu_linked_list.nodes - nodes_before));
                continue;
            }
        }
        const u32 nodes_before = gpu_linked_list.nodes;
        const u32 words_before = gpu_linked_list.words_total;
        // Time moves only to the walker's next event, and the service call then lets the list and
        // the other devices catch up to it.
        psx_advance_cycles(dma_gpu_ll_cycles_to_event(&gpu_linked_list));
        psx_devices_service_to_now();
        // A round without a new node or word means the walk is stuck, and waiting longer would
        // hang the host.
        if (gpu_linked_list.nodes == nodes_before && gpu_linked_list.words_total == words_before) break;
    }
    const u64 held = psx_get_cycle_count() - start_cycle;
    const u64 host_us = host_micros() - host_start;
    DmaGpuHoldEntry &e = s_hold_ring[s_hold_seq % HOLD_RING_ENTRIES];
    const int in_exception = psx_get_in_exception() != 0;
    e = DmaGpuHoldEntry{s_hold_seq,
                        start_cycle,
                        u32(held),
                        gpu_linked_list.nodes - start_nodes,
                        iterations,
                        u32(host_us),
                        psx_host_frame(),
                        channels[2].chcr,
                        channels[2].madr,
                        u8(in_exception),
                        gpu_linked_list.active};
    ++s_hold_seq;
    ++s_hold_stats.holds;
    s_hold_stats.cycles += held;
    s_hold_stats.nodes += e.nodes;
    s_hold_stats.iterations += iterations;
    s_hold_stats.host_us += host_us;
    // Holds taken inside an exception handler are also counted apart, on top of the totals above.
    if (in_exception) {
        ++s_hold_stats.exception_holds;
        s_hold_stats.exception_cycles += held;
    }
}

void ll_start() {
    // A second start during a walk is counted and otherwise ignored; the walk in progress keeps
    // its place.
    if (gpu_linked_list.active) {
        ++gpu_ot_stats.restarts;
        return;
    }
    const u32 address = psx_mod_gpu_dma_resolve_address(channels[2].madr);
    if (g_psx_hooks.gpu_ws_begin_linked_list) g_psx_hooks.gpu_ws_begin_linked_list();
    if (g_psx_hooks.gpu_ws_prepass_linked_list) g_psx_hooks.gpu_ws_prepass_linked_list(address);
    // The node limit bounds a list that loops back on itself and would otherwise not end.
    dma_gpu_ll_start(&gpu_linked_list, address, DMA_GPU_LL_NODE_LIMIT);
    if (g_psx_hooks.gpu_timeline_note) g_psx_hooks.gpu_timeline_note(4, address, 0);
    gpu_ot_polls_this_walk = 0;
    ++gpu_ot_stats.walks;
    gpu_ot_start_cycle = psx_get_cycle_count();
    // During a render pass the list is walked in one go with the largest cycle budget, since no
    // guest time passes to pace it.
    if (g_psx_render_pass_active) {
        ll_advance(PSX_NO_EVENT);
        return;
    }
    // Holding the CPU advances guest time and services devices, so it must not start from within a
    // device service, a replay or frozen time. The list then progresses through dma_advance
    // instead.
    if (!psx_in_device_service && !g_ls_replay_active && !g_psx_guest_time_frozen) ll_hold();
}

// ---- Channel starts ----

u32 block_size(u32 bcr) { return (bcr & 0xFFFFu) ? (bcr & 0xFFFFu) : 0x10000u; }

void start_gpu(u32 mode) {
    Channel &ch = channels[2];
    const u32 bs = ch.bcr & 0xFFFFu, ba = ch.bcr >> 16;
    u32 words = 0;
    // In block mode a zero in either half moves nothing: BCR 0x00040010 gives 4 blocks of 16, or
    // 64 words, while 0x00040000 gives none.
    if (mode == 1) words = (bs && ba) ? bs * ba : 0u;
    else if (mode != 2) words = block_size(ch.bcr);
    u32 address = transfer_address(ch.madr);
    u32 moved = 0;
    {
        // The scope closes before the completion below, so completing the channel is not counted
        // as part of the storing phase.
        ExecScope scope(2);
        if (ch.chcr & CHCR_FROM_RAM) {
            for (; moved < words; ++moved) {
                if (g_psx_ports.gpu_set_gp0_source) g_psx_ports.gpu_set_gp0_source(address);
                const u32 word = ram_word(address);
                if (g_psx_ports.gpu_write_gp0) g_psx_ports.gpu_write_gp0(word);
                address = step_address(address, ch.chcr);
            }
        } else if (mode == 1) {
            for (; moved < words; ++moved) {
                const u32 word = g_psx_ports.gpu_read_gpuread ? g_psx_ports.gpu_read_gpuread() : 0u;
                psx_write_word(address, word);
                address = step_address(address, ch.chcr);
            }
        }
    }
    // MADR ends one step past the last word moved, in the direction of travel.
    ch.madr = address;
    // All words have moved by now, so completion is delayed by one cycle per word to keep the
    // channel busy for a plausible time. An empty transfer or a render pass completes at once.
    if (moved == 0 || g_psx_render_pass_active) complete_channel(2);
    else delay_completion(2, moved, moved);
}

void start_spu(u32 words) {
    Channel &ch = channels[4];
    // Kept apart from the moving address because the audio trace below reports where the transfer
    // began.
    const u32 start = transfer_address(ch.madr);
    u32 address = start;
    {
        ExecScope scope(4);
        if (ch.chcr & CHCR_FROM_RAM) {
            for (u32 i = 0; i < words; ++i) {
                const u32 word = ram_word(address);
                if (g_psx_ports.spu_dma_write) g_psx_ports.spu_dma_write(word);
                address = step_address(address, ch.chcr);
            }
        } else {
            for (u32 i = 0; i < words; ++i) {
                psx_write_word(address, g_psx_ports.spu_dma_read ? g_psx_ports.spu_dma_read() : 0u);
                address = step_address(address, ch.chcr);
            }
        }
    }
    if (g_psx_hooks.audio_trace_event) g_psx_hooks.audio_trace_event((ch.chcr & CHCR_FROM_RAM) ? 8u : 11u, words, start);
    ch.madr = address;
    // The data moves at once but the channel stays busy for 48 cycles a word: 256 words complete
    // after 12288 cycles.
    if (g_psx_render_pass_active) complete_channel(4);
    else delay_completion(4, words, u64(words) * 48u);
}

void start_pio(u32 words) {
    Channel &ch = channels[5];
    u32 address = transfer_address(ch.madr);
    {
        ExecScope scope(5);
        for (u32 i = 0; i < words; ++i) {
            // No device supplies data, so a transfer into RAM stores zeros and one out of RAM only
            // moves the address.
            if (!(ch.chcr & CHCR_FROM_RAM)) psx_write_word(address, 0);
            address = step_address(address, ch.chcr);
        }
    }
    ch.madr = address;
    complete_channel(5);
}

void start_otc() {
    Channel &ch = channels[6];
    const u32 words = block_size(ch.bcr);
    u32 address = transfer_address(ch.madr);
    {
        ExecScope scope(6);
        for (u32 i = 0; i < words; ++i) {
            // Builds an empty ordering table downwards, each word linking to the one below. MADR
            // 0x1000 with 3 words stores 0xFFC at 0x1000, 0xFF8 at 0xFFC and the end marker at
            // 0xFF8. The direction and step bits are not consulted, and MADR keeps its value.
            const u32 below = (address - 4u) & 0xFFFFFFu;
            psx_write_word(address, i + 1 == words ? DMA_LL_END : below);
            address = transfer_address(address - 4u);
        }
    }
    complete_channel(6);
}

void start_channel(int c) {
    Channel &ch = channels[c];
    // A disabled channel keeps the CHCR value just written, busy bit included, but nothing starts.
    if (!channel_enabled(c)) return;
    ch.chcr &= ~CHCR_TRIGGER;
    const u32 mode = (ch.chcr >> 9) & 3u;
    const u32 bs = ch.bcr & 0xFFFFu, ba = ch.bcr >> 16;
    // In block mode a zero block count is taken as one block, and a zero block size as 0x10000
    // words.
    u64 words = mode == 1 ? u64(block_size(ch.bcr)) * (ba ? ba : 1u) : block_size(ch.bcr);
    // For the CD a zero block size asks for the drive's current sector size, or 512 words without
    // that port; this replaces the block count as well.
    if (c == 3 && bs == 0) words = g_psx_ports.cdrom_dma_sector_word_count ? g_psx_ports.cdrom_dma_sector_word_count() : 512u;
    // Only block mode multiplies two fields and can reach absurd sizes; the other modes stop at
    // 0x10000 words.
    if (mode == 1 && words > DMA_BLOCK_WORD_LIMIT)
        psx_fatal_haltf("DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", c,
                        u32(words), ch.madr, ch.bcr, ch.chcr);
    trace('S', c, u32(words), 0, 0, 0, dicr_read_value(), g_i_stat);
    psx_event_record(PSX_EVENT_DMA_KICK, c, u32(words));
    // Must be stored before the scope below is opened, as ExecScope reads it from this table.
    s_dma_ch_initiator_pc[c] = g_debug_last_store_pc;
    // Names the channel for the code called below without marking stores as DMA; the functions
    // that move data open a storing scope of their own.
    ExecScope context(c, false);
    switch (c) {
        case 0:
        case 1: {
            AsyncTransfer &t = mdec_async[c];
            // A start while the channel is still transferring leaves the running transfer alone.
            if (t.active) break;
            t = AsyncTransfer{1, 1, u32(words), u32(words), 0, 0};
            const u32 address = transfer_address(ch.madr);
            if (c == 0 && g_psx_ports.mdec_debug_dma_in_start) g_psx_ports.mdec_debug_dma_in_start(address);
            if (c == 1 && g_psx_ports.mdec_debug_dma_out_start) g_psx_ports.mdec_debug_dma_out_start(address);
            break;
        }
        case 2:
            if (mode == 2) ll_start();
            else start_gpu(mode);
            break;
        case 3:
            // The CD channel only writes to RAM here. The other direction drops the busy bit
            // without setting a flag or raising an interrupt.
            if (ch.chcr & CHCR_FROM_RAM) {
                ch.chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
                break;
            }
            if (cdrom_async.active) break;
            cdrom_async = AsyncTransfer{1, 0, u32(words), u32(words), 0, transfer_address(ch.madr)};
            cd_history_open(cdrom_async.destination, u32(words));
            // An empty transfer is completed on the spot, because next_event schedules no internal
            // event for a CD transfer with no words left.
            if (words == 0) {
                cd_history_close(1);
                cdrom_async = AsyncTransfer{};
                complete_channel(3);
            }
            break;
        case 4: start_spu(u32(words)); break;
        case 5: start_pio(u32(words)); break;
        default: start_otc(); break;
    }
    // The new transfer may need service sooner than the deadline already computed.
    reschedule();
}

void cancel_channel(int c) {
    if (c <= 1) mdec_async[c] = AsyncTransfer{};
    // Closes the history entry as incomplete. Words already stored stay in RAM, and cancelling
    // sets no flag and raises no interrupt.
    if (c == 3 && cdrom_async.active) {
        cd_history_close(0);
        cdrom_async = AsyncTransfer{};
    }
    if (c == 2 && gpu_linked_list.active) ll_cancel();
    // Also drops a pending delayed completion, so an SPU or GPU block transfer stopped early does
    // not signal later.
    delayed_complete[c] = DelayedComplete{};
    recount_delayed();
}

void write_chcr(int c, u32 value) {
    channels[c].chcr = value;
    if (value & CHCR_BUSY) start_channel(c);
    else cancel_channel(c);
}

void write_dicr(u32 value, u32 mask) {
    const u32 before = dicr_read_value();
    const u32 i_stat_before = g_i_stat;
    // Only bits covered by both the store and the writable set change. Enables are replaced by the
    // same write that acknowledges flags: 0x04840000 clears flag 26 while keeping channel 2's
    // enable and the master enable set.
    const u32 store = DICR_STORE & mask;
    dicr = (dicr & ~store) | (value & store);
    dicr &= ~(value & mask & DICR_FLAGS);
    const u32 after = dicr_read_value();
    // The interrupt is edge-triggered: a write raises it only when it turns the master flag from
    // off to on, for instance through the force bit.
    if (!(before & 0x80000000u) && (after & 0x80000000u)) raise_dma_irq();
    trace('W', -1, 0, 0x1F8010F4u, value, mask, before, i_stat_before);
}

// ---- Paced transfers ----

constexpr u32 MDEC_WORD_CYCLES[2] = {1, 14};
// MDEC words move in bursts of up to this many, which limits how often the channel needs service.
constexpr u32 MDEC_RUN_WORDS = 32;

bool mdec_ready(int c) {
    // Without the port the channel counts as not ready, so its transfer waits instead of moving
    // made-up data.
    if (c == 0) return g_psx_ports.mdec_dma_write_ready && g_psx_ports.mdec_dma_write_ready();
    return g_psx_ports.mdec_dma_read_ready && g_psx_ports.mdec_dma_read_ready();
}

bool mdec_direction_wrong(int c) {
    // Channel 0 feeds the decoder from RAM and channel 1 writes its output to RAM; the opposite
    // setting is ended by mdec_advance without moving a word.
    const bool from_ram = (channels[c].chcr & CHCR_FROM_RAM) != 0;
    return c == 0 ? !from_ram : from_ram;
}

void mdec_finish(int c) {
    // Copied because the slot is cleared before completion, and the debug ports still need the
    // total. The address they get is where the transfer ended.
    const AsyncTransfer t = mdec_async[c];
    const u32 address = transfer_address(channels[c].madr);
    if (c == 0 && g_psx_ports.mdec_debug_dma_in_end) g_psx_ports.mdec_debug_dma_in_end(address, t.total);
    if (c == 1 && g_psx_ports.mdec_debug_dma_out_end) g_psx_ports.mdec_debug_dma_out_end(address, t.total);
    mdec_async[c] = AsyncTransfer{};
    complete_channel(c);
}

void mdec_advance(int c, u32 n) {
    AsyncTransfer &t = mdec_async[c];
    Channel &ch = channels[c];
    if (!t.active || !(ch.chcr & CHCR_BUSY) || !channel_enabled(c)) return;
    if (mdec_direction_wrong(c)) {
        mdec_finish(c);
        return;
    }
    const u32 w = MDEC_WORD_CYCLES[c];
    // Saturates instead of wrapping, so a long wait for the device cannot turn into a small
    // credit.
    t.credit = t.credit + n < t.credit ? 0xFFFFFFFFu : t.credit + n;
    u32 affordable = t.credit / w;
    const u32 threshold = t.remaining < MDEC_RUN_WORDS ? t.remaining : MDEC_RUN_WORDS;
    // Nothing moves until a full burst, or the rest of the transfer, is paid for. On channel 1 at
    // 14 cycles a word that is 448 cycles; a credit of 460 then moves 32 words and leaves 12.
    if (affordable < threshold) return;
    if (affordable > t.remaining) affordable = t.remaining;
    u32 moved = 0;
    {
        ExecScope scope(c);
        u32 address = transfer_address(ch.madr);
        // The bulk port takes words gathered at rising addresses, so backward transfers must use
        // the single-word loop below.
        if (c == 0 && !(ch.chcr & CHCR_STEP_BACK) && g_psx_ports.mdec_dma_write_words) {
            u32 run[MDEC_RUN_WORDS];
            while (moved < affordable && mdec_ready(0)) {
                const u32 want = affordable - moved < MDEC_RUN_WORDS ? affordable - moved : MDEC_RUN_WORDS;
                for (u32 i = 0; i < want; ++i) run[i] = ram_word(address + 4u * i);
                const u32 taken = g_psx_ports.mdec_dma_write_words(run, want);
                // Stepping word by word keeps the RAM wrap identical to the addresses ram_word
                // read above.
                for (u32 i = 0; i < taken; ++i) address = step_address(address, ch.chcr);
                moved += taken;
                // A short count means the decoder accepts no more for now; the rest waits for a
                // later advance.
                if (taken < want) break;
            }
        } else if (c == 0) {
            while (moved < affordable && mdec_ready(0)) {
                if (g_psx_ports.mdec_dma_write_word) g_psx_ports.mdec_dma_write_word(ram_word(address));
                address = step_address(address, ch.chcr);
                ++moved;
            }
        } else {
            while (moved < affordable && mdec_ready(1)) {
                psx_write_word(address, g_psx_ports.mdec_dma_read_word ? g_psx_ports.mdec_dma_read_word() : 0u);
                address = step_address(address, ch.chcr);
                ++moved;
            }
        }
        ch.madr = address;
    }
    // Only words really moved are paid for, so time spent waiting for the decoder stays as credit
    // and is caught up later.
    t.credit -= moved * w;
    t.remaining -= moved;
    if (t.remaining == 0) mdec_finish(c);
}

void cdrom_finish() {
    const AsyncTransfer t = cdrom_async;
    cd_history_close(1);
    // The start address marks the low end of the data only when stepping forward, so backward
    // transfers are neither logged nor captured. Kernel loads are skipped as well.
    if (!(channels[3].chcr & CHCR_STEP_BACK) && !in_kernel_window(t.destination)) {
        const s32 lba = g_psx_ports.cdrom_get_setloc_lba ? g_psx_ports.cdrom_get_setloc_lba() : -1;
        if (lba >= 0) cd_log_add(lba, t.destination, t.total * 4u);
        capture_after(t.destination, t.total * 4u);
    }
    cdrom_async = AsyncTransfer{};
    complete_channel(3);
}

bool cdrom_ready() { return g_psx_ports.cdrom_dma_ready && g_psx_ports.cdrom_dma_ready(); }

void cdrom_advance(u32 n) {
    AsyncTransfer &t = cdrom_async;
    Channel &ch = channels[3];
    // This return comes before credit is added, so time spent waiting for the drive does not build
    // up into a burst.
    if (!t.active || !(ch.chcr & CHCR_BUSY) || (ch.chcr & CHCR_FROM_RAM) || !channel_enabled(3) || !cdrom_ready())
        return;
    t.credit = t.credit + n < t.credit ? 0xFFFFFFFFu : t.credit + n;
    {
        ExecScope scope(3);
        u32 address = transfer_address(ch.madr);
        while (t.credit > 0 && t.remaining > 0 && cdrom_ready()) {
            // True just before the first word is stored, the last moment at which the old contents
            // of the whole range can be captured.
            if (t.remaining == t.total && !in_kernel_window(t.destination)) capture_before(t.destination, t.total * 4u);
            const u32 word = g_psx_ports.cdrom_dma_read ? g_psx_ports.cdrom_dma_read() : 0u;
            psx_write_word(address, word);
            // Marked word by word, so code tracking covers even a transfer that is cancelled
            // halfway.
            dirty_ram_mark_executable_range(address, 4);
            cd_history_word(word);
            --t.remaining;
            --t.credit;
            address = step_address(address, ch.chcr);
        }
        // Written back on each advance: a pause or a snapshot resumes from here, and a guest store
        // to MADR redirects the rest.
        ch.madr = address;
    }
    if (t.remaining == 0) cdrom_finish();
}

// No transfer in flight and no completion pending: no events, nothing to advance.
// Asked on every device service, so worth its own short test.
bool dma_quiet() {
    if (mdec_async[0].active | mdec_async[1].active | cdrom_async.active | gpu_linked_list.active) return false;
    // Relies on s_delayed_any being refreshed wherever delayed_complete changes; a stale 0 would
    // leave a channel busy forever.
    return s_delayed_any == 0;
}

// Cycles to the next event of each kind; deliverable_only keeps channels whose flag would be set.
u32 next_event(bool for_irq, bool deliverable_only) {
    if (dma_quiet()) return PSX_NO_EVENT;
    u32 best = PSX_NO_EVENT;
    auto consider = [&](int c, u32 cycles) {
        // A channel without its own enable and the master enable sets no flag on completion, so it
        // cannot produce a deliverable interrupt.
        if (deliverable_only && !((dicr & (1u << (16 + c))) && (dicr & DICR_MASTER_ENABLE))) return;
        if (cycles < best) best = cycles;
    };
    for (int c = 0; c < 2; ++c) {
        const AsyncTransfer &t = mdec_async[c];
        if (!t.active) continue;
        if (for_irq) {
            // The interrupt estimate assumes one cycle for each remaining word, less the credit,
            // and does not ask whether the device is ready.
            consider(c, t.remaining > t.credit ? t.remaining - t.credit : 0u);
            continue;
        }
        if (!(channels[c].chcr & CHCR_BUSY) || !channel_enabled(c)) continue;
        if (mdec_direction_wrong(c)) {
            consider(c, 1);
        } else if (mdec_ready(c)) {
            // Mirrors the burst threshold of mdec_advance: 32 words on channel 1 need 448 cycles,
            // so a credit of 100 gives 348. The result is at least 1, which keeps the scheduler
            // moving.
            const u32 run = t.remaining < MDEC_RUN_WORDS ? t.remaining : MDEC_RUN_WORDS;
            const u64 need = u64(run) * MDEC_WORD_CYCLES[c];
            consider(c, need > t.credit + 1ull ? u32(need - t.credit) : 1u);
        }
    }
    if (cdrom_async.active) {
        const AsyncTransfer &t = cdrom_async;
        if (for_irq) {
            consider(3, t.remaining > t.credit ? t.remaining - t.credit : 0u);
        } else if (t.remaining > 0 && (channels[3].chcr & CHCR_BUSY) && channel_enabled(3)) {
            if ((channels[3].chcr & CHCR_FROM_RAM) || cdrom_ready()) consider(3, 1);
        }
    }
    // The interrupt query also counts a paused walk, while the internal one needs the channel busy
    // and enabled.
    if (for_irq ? gpu_linked_list.active : ll_running()) consider(2, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int c = 0; c < 7; ++c)
        if (delayed_complete[c].active) consider(c, delayed_complete[c].cycles);
    return best;
}

// ---- Snapshot encoding ----

struct Writer {
    // Bytes go out lowest first whatever the host's byte order. There is no bounds check, so the
    // buffer must hold the whole snapshot.
    u8 *p;
    void u8v(u8 v) { *p++ = v; }
    void u32v(u32 v) {
        for (int k = 0; k < 4; ++k) *p++ = u8(v >> (8 * k));
    }
};

struct Reader {
    const u8 *p;
    // Bytes still unread; a read that would pass the end fails and leaves the position unchanged.
    u32 left;
    bool u8v(u8 *v) {
        if (left < 1) return false;
        *v = *p++;
        --left;
        return true;
    }
    bool u32v(u32 *v) {
        if (left < 4) return false;
        *v = u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
        p += 4;
        left -= 4;
        return true;
    }
};

void write_async(Writer &w, const AsyncTransfer &t) {
    // The field order is the format: read_async must follow it exactly.
    w.u8v(t.active);
    w.u8v(t.started);
    w.u32v(t.total);
    w.u32v(t.remaining);
    w.u32v(t.credit);
    w.u32v(t.destination);
}

bool read_async(Reader &r, AsyncTransfer *t) {
    return r.u8v(&t->active) && r.u8v(&t->started) && r.u32v(&t->total) && r.u32v(&t->remaining) &&
           r.u32v(&t->credit) && r.u32v(&t->destination);
}

}  // namespace

void dma_init() {
    dpcr = 0x07654321u;
    dicr = 0;
    std::memset(channels, 0, sizeof channels);
    mdec_async[0] = mdec_async[1] = cdrom_async = AsyncTransfer{};
    for (DelayedComplete &d : delayed_complete) d = DelayedComplete{};
    // Set directly, as all seven entries have just been cleared.
    s_delayed_any = 0;
    gpu_linked_list = DmaGpuLinkedList{};
    // The rings fill from slot 0: only the slots written since the last clear need it.
    std::memset(dma_trace, 0, sizeof dma_trace[0] * (dma_trace_seq < TRACE_ENTRIES ? dma_trace_seq : TRACE_ENTRIES));
    dma_trace_seq = 0;
    std::memset(cdrom_dma_history, 0,
                sizeof cdrom_dma_history[0] *
                    (cdrom_dma_history_seq < CD_HISTORY_ENTRIES ? cdrom_dma_history_seq : CD_HISTORY_ENTRIES));
    cdrom_dma_history_seq = 0;
    cdrom_dma_active_entry = CdDmaHistoryEntry{};
    cdrom_dma_history_active = 0;
    std::memset(cd_dma_log, 0, sizeof cd_dma_log[0] * (cd_dma_log_total < CD_LOG_ENTRIES ? cd_dma_log_total : CD_LOG_ENTRIES));
    cd_dma_log_total = 0;
    cd_dma_log_index = 0;
    std::memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
    gpu_ot_stats = DmaGpuOtStats{};
    gpu_ot_polls_this_walk = 0;
    gpu_ot_start_cycle = 0;
    s_hold_stats = DmaGpuHoldStats{};
    // Resetting the count is enough to empty the hold ring; its old slots are not erased.
    s_hold_seq = 0;
    dma_host_draw_reset();
    // Must not run inside an ExecScope: its destructor would take one from this 0 and leave the
    // depth at -1.
    g_dma_exec_depth = 0;
    g_dma_initiator_pc = 0;
    g_dma_cur_ch = -1;
    g_dma_cur_madr = 0;
    g_dma_cur_bcr = 0;
}

u32 dma_read(u32 address) {
    const u32 a = address & PSX_PHYS_MASK;
    if (a == 0x1F8010F0u) return dpcr;
    if (a == 0x1F8010F4u) return dicr_read_value();
    if (a >= 0x1F801080u && a < 0x1F8010F0u) {
        // Each channel owns 16 bytes: 0x1F8010A8 is 0x28 past the base, so channel 2, register 8,
        // its CHCR.
        const int c = int((a - 0x1F801080u) >> 4);
        switch (a & 0xFu) {
            case 0x0: return channels[c].madr;
            case 0x4: return channels[c].bcr;
            case 0x8:
                if (c == 2) {
                    ++gpu_ot_stats.chcr_reads;
                    // Counts guest polling of the list's busy bit; the per-walk figure ends up in
                    // the cancel ring.
                    if (gpu_linked_list.active) {
                        ++gpu_ot_stats.chcr_reads_in_walk;
                        ++gpu_ot_polls_this_walk;
                    }
                }
                return channels[c].chcr;
            case 0xC: return 0;
            default: break;
        }
    }
    ++g_io_openbus_reads;
    return 0;
}

void dma_write(u32 address, u32 value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

void dma_write_masked(u32 address, u32 value, u32 mask) {
    const u32 a = address & PSX_PHYS_MASK;
    if (a == 0x1F8010F0u) {
        dpcr = (dpcr & ~mask) | (value & mask);
        return;
    }
    if (a == 0x1F8010F4u) {
        write_dicr(value, mask);
        return;
    }
    if (a >= 0x1F801080u && a < 0x1F8010F0u) {
        const int c = int((a - 0x1F801080u) >> 4);
        Channel &ch = channels[c];
        switch (a & 0xFu) {
            // Paced transfers read MADR afresh on each advance, so a store here in mid-transfer
            // changes where the next words go.
            case 0x0: ch.madr = (ch.madr & ~mask) | (value & mask); return;
            case 0x4: ch.bcr = (ch.bcr & ~mask) | (value & mask); return;
            case 0x8: {
                const u32 merged = (ch.chcr & ~mask) | (value & mask);
                // Only a store that covers bit 24 may start or cancel. A byte store to the low
                // bits just merges, which keeps it from restarting a channel whose busy bit is
                // already set.
                if (mask & CHCR_BUSY) write_chcr(c, merged);
                else ch.chcr = merged;
                return;
            }
            case 0xC: return;
            default: break;
        }
    }
    ++g_io_openbus_writes;
}

void dma_advance(u32 n) {
    if (n == 0 || dma_quiet()) return;
    mdec_advance(0, n);
    mdec_advance(1, n);
    if (ll_running()) ll_advance(n);
    cdrom_advance(n);
    for (int c = 0; c < 7; ++c) {
        DelayedComplete &d = delayed_complete[c];
        if (!d.active) continue;
        // A completion due within these cycles fires now. The entry is cleared first so that the
        // channel counts as idle when it completes.
        if (d.cycles <= n) {
            d = DelayedComplete{};
            complete_channel(c);
        } else {
            d.cycles -= n;
        }
    }
    // Needed after the loop, since completions may have emptied the list and dma_quiet would
    // otherwise keep reporting work.
    recount_delayed();
}

// The quiet test stays out here, ahead of the full search's set-up.
int dma_is_quiet() { return dma_quiet() ? 1 : 0; }

u32 dma_cycles_to_internal_event() { return dma_quiet() ? PSX_NO_EVENT : next_event(false, false); }

u32 dma_cycles_to_irq(u32 mask) {
    return (mask & (1u << DMA_IRQ)) && !dma_quiet() ? next_event(true, false) : PSX_NO_EVENT;
}

u32 dma_cycles_to_deliverable_irq(u32 mask) {
    return (mask & (1u << DMA_IRQ)) && !dma_quiet() ? next_event(true, true) : PSX_NO_EVENT;
}

void dma_fill_timed_devices(PsxTimedDevices *devices) {
    devices->dma_cycles_to_internal_event = dma_cycles_to_internal_event;
    devices->dma_advance = dma_advance;
    devices->dma_quiet = dma_is_quiet;
}

u32 dma_get_dicr() { return dicr_read_value(); }
u32 dma_get_dpcr() { return dpcr; }
int dma_gpu_linked_list_active() { return gpu_linked_list.active ? 1 : 0; }

int dma_cdrom_transfer_active() {
    const u32 chcr = channels[3].chcr;
    return cdrom_async.active && (chcr & CHCR_BUSY) && channel_enabled(3) ? 1 : 0;
}

int dma_host_cdrom_write(u32 address, const void *data, u32 length, s32 lba) {
    // Refusals return 0 before any byte is written. The range must be word-aligned and lie within
    // RAM, as this delivery does not wrap the way channel transfers do.
    if ((address & 3u) || (length & 3u)) {
        fmt::print(stderr, "vexilcast: host CD delivery to 0x{:08X} ({} bytes) refused: not word-aligned\n", address,
                   length);
        return 0;
    }
    if (data == nullptr && length > 0) {
        fmt::print(stderr, "vexilcast: host CD delivery to 0x{:08X} ({} bytes) refused: no data\n", address, length);
        return 0;
    }
    const u32 start = transfer_address(address);
    if (u64(start) + length > u64(g_psx_ram_mask) + 1) {
        fmt::print(stderr, "vexilcast: host CD delivery to 0x{:08X} ({} bytes) refused: the range does not fit in RAM\n",
                   address, length);
        return 0;
    }
    // An empty delivery succeeds, even with null data, once its address has passed the checks.
    if (length == 0) return 1;
    const bool kernel = start >= KERNEL_WINDOW_LO && start <= 0x1FFFFEu;
    const u8 *bytes = static_cast<const u8 *>(data);
    {
        ExecScope scope(3);
        // The delivery does not use channel 3's own MADR, so the context is pointed at the real
        // destination; the scope restores the outer value at its end.
        g_dma_cur_madr = start;
        // The old contents must be captured before the loop overwrites them.
        if (!kernel) capture_before(start, length);
        for (u32 off = 0; off < length; off += 4) {
            u32 word;
            // The copy allows host data at any alignment.
            std::memcpy(&word, bytes + off, 4);
            psx_write_word(start + off, word);
        }
        dirty_ram_mark_executable_range(start, length);
    }
    if (!kernel) {
        if (lba >= 0) cd_log_add(lba, start, length);
        capture_after(start, length);
    }
    // The channel's registers, flags and interrupt are not touched by this function; only the
    // data, the CD log and the tracking change.
    return 1;
}

u32 dma_snapshot_bytes() { return DMA_SNAPSHOT_BYTES; }

void dma_snapshot_write(u8 *buffer) {
    // Fields are written in the order dma_snapshot_read expects: 84 bytes of channels, 8 of
    // control registers, 54 of paced transfers, 44 of walker and 63 of delayed completions, 253 in
    // all. Logs and statistics are left out.
    Writer w{buffer};
    for (const Channel &ch : channels) {
        w.u32v(ch.madr);
        w.u32v(ch.bcr);
        w.u32v(ch.chcr);
    }
    w.u32v(dpcr);
    w.u32v(dicr);
    write_async(w, mdec_async[0]);
    write_async(w, mdec_async[1]);
    write_async(w, cdrom_async);
    const DmaGpuLinkedList &g = gpu_linked_list;
    w.u8v(g.active);
    w.u8v(g.state);
    w.u8v(g.emit);
    w.u8v(g.error);
    for (u32 v : {g.start, g.current, g.next, g.node_words, g.words_sent, g.countdown, g.nodes, g.node_limit,
                  g.words_total, u32(g.rank)})
        w.u32v(v);
    for (const DelayedComplete &d : delayed_complete) {
        w.u8v(d.active);
        w.u32v(d.words);
        w.u32v(d.cycles);
    }
}

int dma_snapshot_read(const u8 *buffer, u32 size) {
    if (buffer == nullptr || size != DMA_SNAPSHOT_BYTES) {
        fmt::print(stderr, "vexilcast: DMA state of {} bytes refused (expected {})\n", size, DMA_SNAPSHOT_BYTES);
        return 0;
    }
    // Everything is decoded into locals and checked before the first global is assigned, so a
    // refused snapshot leaves the running state as it was.
    Reader r{buffer, size};
    Channel ch[7];
    for (Channel &c : ch)
        if (!r.u32v(&c.madr) || !r.u32v(&c.bcr) || !r.u32v(&c.chcr)) return 0;
    u32 new_dpcr = 0, new_dicr = 0;
    if (!r.u32v(&new_dpcr) || !r.u32v(&new_dicr)) return 0;
    AsyncTransfer async[3];
    for (AsyncTransfer &t : async)
        if (!read_async(r, &t)) return 0;
    DmaGpuLinkedList g{};
    u32 fields[10];
    if (!r.u8v(&g.active) || !r.u8v(&g.state) || !r.u8v(&g.emit) || !r.u8v(&g.error)) return 0;
    for (u32 &f : fields)
        if (!r.u32v(&f)) return 0;
    g.start = fields[0];
    g.current = fields[1];
    g.next = fields[2];
    g.node_words = fields[3];
    g.words_sent = fields[4];
    g.countdown = fields[5];
    g.nodes = fields[6];
    g.node_limit = fields[7];
    g.words_total = fields[8];
    g.rank = s32(fields[9]);
    DelayedComplete delayed[7];
    for (DelayedComplete &d : delayed)
        if (!r.u8v(&d.active) || !r.u32v(&d.words) || !r.u32v(&d.cycles)) return 0;
    // More words sent than the node holds would make the remaining count wrap below zero, and
    // states above 3 are refused as well.
    const bool walker_ok = g.words_sent <= g.node_words && g.state <= 3;
    if (!walker_ok) {
        fmt::print(stderr, "vexilcast: DMA state refused: GPU linked-list walker is inconsistent (state {}, {} of {} words)\n",
                   g.state, g.words_sent, g.node_words);
        return 0;
    }
    // Sampled before the walker is replaced, since the hooks below must end the old walk before a
    // restored one begins.
    const bool was_walking = gpu_linked_list.active != 0;
    std::memcpy(channels, ch, sizeof channels);
    dpcr = new_dpcr;
    // Bit 31 is derived on read; stored here, it would keep the master flag on after every channel
    // flag was cleared.
    dicr = new_dicr & ~0x80000000u;
    mdec_async[0] = async[0];
    mdec_async[1] = async[1];
    cdrom_async = async[2];
    std::memcpy(delayed_complete, delayed, sizeof delayed_complete);
    // The summary flag is not part of the snapshot and must be rebuilt from the restored entries.
    recount_delayed();
    gpu_linked_list = g;
    // The recorded transfer no longer exists, so its entry closes as incomplete. A restored CD
    // transfer continues without a history entry.
    if (cdrom_dma_history_active) cd_history_close(0);
    if (was_walking && g_psx_hooks.gpu_ws_end_linked_list) g_psx_hooks.gpu_ws_end_linked_list();
    if (g.active) {
        if (g_psx_hooks.gpu_ws_begin_linked_list) g_psx_hooks.gpu_ws_begin_linked_list();
        if (g_psx_hooks.gpu_ws_restore_linked_list_rank) g_psx_hooks.gpu_ws_restore_linked_list_rank(g.rank);
    }
    return 1;
}

void dma_debug_get_state(DmaDebugState *state) {
    state->dpcr = dpcr;
    state->dicr = dicr_read_value();
    for (int c = 0; c < 7; ++c) {
        DmaDebugChannel &d = state->channels[c];
        d.madr = channels[c].madr;
        d.bcr = channels[c].bcr;
        d.chcr = channels[c].chcr;
        d.in_progress = 0;
        d.remaining = 0;
        d.pending = 0;
        // Channels 2, 4, 5 and 6 have no paced slot. What pending means depends on the source:
        // unspent credit here, the walker's countdown for a linked list, or cycles left until a
        // delayed completion.
        const AsyncTransfer *t = c <= 1 ? &mdec_async[c] : (c == 3 ? &cdrom_async : nullptr);
        if (t && t->active) {
            d.in_progress = 1;
            d.remaining = t->remaining;
            d.pending = t->credit;
        } else if (c == 2 && gpu_linked_list.active) {
            d.in_progress = 1;
            d.remaining = gpu_linked_list.node_words - gpu_linked_list.words_sent;
            d.pending = gpu_linked_list.countdown;
        } else if (delayed_complete[c].active) {
            d.in_progress = 1;
            d.pending = delayed_complete[c].cycles;
        }
    }
}

// The ring points at the live entries, not a copy, so it changes as further events are traced.
void dma_debug_get_trace(DmaTraceRing *ring) { *ring = DmaTraceRing{dma_trace, TRACE_ENTRIES, dma_trace_seq}; }

void dma_debug_clear_trace() {
    std::memset(dma_trace, 0, sizeof dma_trace);
    dma_trace_seq = 0;
}

void dma_debug_get_cdrom_history(CdDmaHistoryRing *ring) {
    *ring = CdDmaHistoryRing{cdrom_dma_history, CD_HISTORY_ENTRIES, cdrom_dma_history_seq};
}

void dma_debug_clear_cdrom_history() {
    std::memset(cdrom_dma_history, 0, sizeof cdrom_dma_history);
    // An entry still being recorded is kept and lands in slot 0 when it closes.
    cdrom_dma_history_seq = 0;
}

void dma_debug_get_gpu_hold(DmaGpuHoldStats *stats, DmaGpuHoldRing *ring) {
    if (stats) *stats = s_hold_stats;
    if (ring) *ring = DmaGpuHoldRing{s_hold_ring, HOLD_RING_ENTRIES, s_hold_seq};
}

// The caller's buffer must hold a whole DmaGpuOtStats; no size is passed or checked.
void dma_debug_get_gpu_ot_stats(void *buffer) { std::memcpy(buffer, &gpu_ot_stats, sizeof gpu_ot_stats); }

u64 cd_dma_log_get_total() { return cd_dma_log_total; }

int cd_dma_log_get_entry(u32 index, s32 *lba, u32 *address, u32 *length) {
    // Once the log has wrapped, only the newest 65536 entries can be read. After 65546 additions
    // the write index is 10, and slot 10 is the oldest, as the u16 cast below works out.
    const u64 kept = cd_dma_log_total < CD_LOG_ENTRIES ? cd_dma_log_total : CD_LOG_ENTRIES;
    if (index >= kept) return 0;
    // Index 0 is the oldest entry still kept.
    const CdLogEntry &e = cd_dma_log[u16(cd_dma_log_index - kept + index)];
    if (lba) *lba = e.lba;
    if (address) *address = e.address;
    if (length) *length = e.length;
    return 1;
}
