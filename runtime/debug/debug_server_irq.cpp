// Interrupt context and freeze diagnostics: the core's delivery ring and
// handler statistics, the watched game word's store ring, and one snapshot of
// where a frozen guest stands. All read-only.
#include <cstring>
#include <utility>

#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_slice.h"
#include "dirty_ram_calls.h"
#include "memory.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "sio.h"
#include "sio_card.h"

namespace {

// Each command reads counters and rings filled by other modules, formats them as one JSON line and
// sends it. The two ring commands work alike: the running total marks the end of the window, the
// start is counted back from it, and a sequence number modulo the ring size finds the slot. The
// freeze snapshot polls several modules in turn and adds a histogram of the functions entered
// last. The names below are indexed by source number alongside the per-source counters, so their
// order matters and a new source needs a name, or its entry is a null pointer.
constexpr const char *SOURCE_NAMES[PSX_EXC_SOURCES] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                                       "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};

// How many of the latest function entries are taken as still readable; the freeze snapshot starts
// no further back than this.
constexpr u64 FN_ENTRY_SLOTS = 262144;

// Scratch copy of the scanned window, static because 256 KiB is a lot for a stack. Its length is
// also the upper limit of the window, so the two must change together. Each snapshot overwrites it
// from the start.
u32 s_recent_funcs[65536];

}  // namespace

// Counts how often each function occurs, using a fixed table of DEBUG_HIST_SLOTS that the caller
// supplies. Once the table has filled, the counts are lower bounds: a function that was pushed out
// and comes back starts again at 1. Returns the number of slots in use; slots beyond that are left
// unwritten.
int debug_recent_func_histogram(const u32 *funcs, std::size_t count, DebugFuncCount *slots, u32 *func_min,
                                u32 *func_max) {
    int used = 0;
    *func_min = *func_max = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const u32 func = funcs[k];
        // The range covers every sample, including functions that never win a slot, so it can be
        // wider than the functions listed. The k == 0 test seeds both ends; without it the minimum
        // would stay at the initial 0.
        if (k == 0 || func < *func_min) *func_min = func;
        if (k == 0 || func > *func_max) *func_max = func;
        int held = -1;
        for (int i = 0; i < used && held < 0; ++i)
            if (slots[i].func == func) held = i;
        if (held >= 0) {
            ++slots[held].count;
        } else if (used < DEBUG_HIST_SLOTS) {
            slots[used++] = {func, 1};
        } else {
            // Full: a function seen once gives way; past that the newcomer is dropped.
            int smallest = 0;
            // The strict comparison keeps the lowest index among equal counts, so the earliest of
            // several single-hit slots is replaced.
            for (int i = 1; i < DEBUG_HIST_SLOTS; ++i)
                if (slots[i].count < slots[smallest].count) smallest = i;
            if (slots[smallest].count <= 1) slots[smallest] = {func, 1};
        }
    }
    // Highest count first; equal counts keep their slot order.
    for (int i = 1; i < used; ++i)
        for (int j = i; j > 0 && slots[j].count > slots[j - 1].count; --j) std::swap(slots[j], slots[j - 1]);
    return used;
}

// Lists the newest deliveries, oldest first. The count picks the window before the frame limits
// are applied, so a frame range can return fewer records than asked for, or none, even when older
// records in the ring would match.
void debug_cmd_irqctx_ring(int id, const char *request) {
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    int count = json_get_int(request, "count", 128);
    // The limit is cast to int so that the comparison is signed; a negative count then becomes 1
    // rather than a huge unsigned number.
    count = count < 1 ? 1 : count > int(PSX_IRQCTX_ENTRIES) ? int(PSX_IRQCTX_ENTRIES) : count;
    const u64 total = g_irqctx_seq;
    const u64 available = total < PSX_IRQCTX_ENTRIES ? total : PSX_IRQCTX_ENTRIES;
    const u64 n = available < u64(count) ? available : u64(count);
    // Budget of 480 characters per record. The loop tests it before a record starts, so the last
    // one may run past it; the extra 512 bytes below take that overrun, the header and the closing
    // text.
    const std::size_t stop = static_cast<std::size_t>(n) * 480;
    DebugHeapText reply(stop + 512);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
    int emitted = 0;
    // With a total of 1000 and n at 128 this walks sequences 872 to 999. An empty ring gives n = 0
    // and an empty list.
    for (u64 seq = total - n; seq < total && out.length < stop; ++seq) {
        const PsxIrqCtxRecord &r = g_irqctx_ring[seq % PSX_IRQCTX_ENTRIES];
        // A negative bound means no limit on that side. Widening the frame to signed 64 bits keeps
        // large unsigned frame numbers from turning negative in the comparison.
        if (frame_lo >= 0 && s64(r.frame) < frame_lo) continue;
        if (frame_hi >= 0 && s64(r.frame) > frame_hi) continue;
        out.put("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
                "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
                "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
                "\"pump_site\":%u,\"exit_cycle\":%llu}",
                emitted ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                r.frame, r.vblank, r.d44, r.cdrom_active, r.dma_depth, r.sr, r.istat, r.imask, r.take_pc, r.real_epc,
                r.exit_pc, r.exit_reason, r.same_thread, r.restored, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved,
                r.ra_exit, r.ra_saved, r.redirects, r.entry_sp, r.pump_site, static_cast<unsigned long long>(r.exit_cycle));
        // Counts records written rather than visited, because the comma depends on it: the first
        // record visited may have been filtered out.
        ++emitted;
    }
    out.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(out.data);
}

// Reports the totals since counting began, then deliveries and cycles per source. The deliveries
// figure is the same counter that numbers the records of the delivery ring, so the two replies can
// be matched.
void debug_cmd_irq_exc_stats(int id, const char *) {
    char buffer[2048];
    DebugText out(buffer, sizeof buffer);
    out.put("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,"
            "\"src\":{",
            id, static_cast<unsigned long long>(psx_get_cycle_count()),
            static_cast<unsigned long long>(debug_server_frame()), static_cast<unsigned long long>(g_irqctx_seq),
            static_cast<unsigned long long>(g_exc_exits_total), static_cast<unsigned long long>(g_exc_cycles_total));
    for (u32 i = 0; i < PSX_EXC_SOURCES; ++i)
        out.put("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", SOURCE_NAMES[i],
                static_cast<unsigned long long>(g_exc_src_deliveries[i]),
                static_cast<unsigned long long>(g_exc_src_cycles[i]));
    out.put("}}");
    debug_server_send_line(out.data);
}

// Lists up to 32 stores, oldest first. The 32 appears both as the window limit and as the modulus,
// and both must equal the ring's length.
void debug_cmd_d44_ring(int id, const char *) {
    char buffer[8192];
    DebugText out(buffer, sizeof buffer);
    const u64 total = g_d44_seq;
    const u64 n = total < 32 ? total : 32;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
    // Stopping at 7936 leaves 256 of the 8192 bytes for the record in progress and the closing
    // brackets.
    for (u64 seq = total - n; seq < total && out.length < 7936; ++seq) {
        const D44RingEntry &e = g_d44_ring[seq % 32];
        // Nothing is filtered here, so the first sequence of the window is also the first record
        // written and can decide the comma.
        out.put("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                seq == total - n ? "" : ",", static_cast<unsigned long long>(e.seq), e.frame, e.old_value, e.new_value,
                e.store_pc, static_cast<s32>(e.dma_depth), static_cast<s32>(e.dma_channel), e.dma_madr, e.dma_bcr);
    }
    out.put("]}");
    debug_server_send_line(out.data);
}

// Gathers everything into locals first and formats afterwards. The window argument sets how many
// recent function entries feed the histogram, and the value actually used is echoed in the reply.
void debug_cmd_freeze_check(int id, const char *request) {
    int window = json_get_int(request, "window", 256);
    window = window < 1 ? 1 : window > 65536 ? 65536 : window;

    // Read once and reused, so the scan range and the reported fn_entry_total agree even if the
    // counter moves on.
    const u64 entries = debug_fn_entry_total();
    const u64 oldest = entries > FN_ENTRY_SLOTS ? entries - FN_ENTRY_SLOTS : 0;
    // The first test guards the unsigned subtraction. With 300000 entries and a window of 256,
    // oldest is 37856 and the scan starts at 299744; with only 100 entries it starts at 0 and
    // covers them all. The scan therefore never exceeds the window, which the scratch array relies
    // on.
    const u64 from = entries > u64(window) && entries - u64(window) > oldest ? entries - u64(window) : oldest;
    std::size_t scanned = 0;
    for (u64 seq = from; seq < entries; ++seq) s_recent_funcs[scanned++] = debug_fn_entry_func(seq);
    DebugFuncCount slots[DEBUG_HIST_SLOTS];
    u32 func_min = 0, func_max = 0;
    const int used = debug_recent_func_histogram(s_recent_funcs, scanned, slots, &func_min, &func_max);

    u64 total_checks = 0, cooldown = 0, exc_entries = 0, reentry_blocks = 0;
    s32 dispatch_count = 0;
    int in_exception = 0;
    psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exception, &cooldown, &exc_entries, &reentry_blocks);
    int sio_pending = 0, card_active = 0;
    u32 sio_countdown = 0;
    u16 sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    DirtyRamDispatchStats dirty{};
    dirty_ram_dispatch_stats(&dirty);
    DirtyRamPcZero pczero{};
    dirty_ram_pczero_latch(&pczero);

    char buffer[8192];
    DebugText out(buffer, sizeof buffer);
    out.put("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
            "\"dispatch_count\":%d,\"in_exception\":%d,\"post_exception_cooldown\":%llu,\"exception_entries\":%llu,"
            "\"exception_reentry_blocks\":%llu,",
            id, g_debug_current_func_addr, g_debug_last_store_pc, static_cast<unsigned long long>(total_checks),
            dispatch_count, in_exception, static_cast<unsigned long long>(cooldown),
            static_cast<unsigned long long>(exc_entries), static_cast<unsigned long long>(reentry_blocks));
    out.put("\"sio_irq_pending\":%d,\"sio_irq_countdown\":%u,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
            "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
            sio_pending, sio_countdown, sio_stat, sio_ctrl, card_active, g_i_stat, g_i_mask);
    // No count of asynchronous resume addresses set is kept: async_rfe_set stays 0.
    out.put("\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":0,"
            "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\",",
            psx_compiled_irq_resume_pc(), g_dirty_safe_resume_pc, static_cast<unsigned long long>(g_async_rfe_fire_count),
            static_cast<unsigned long long>(dirty.sentinel_reach_dirty),
            static_cast<unsigned long long>(dirty.sentinel_reach_traps), dirty.sentinel_reach_async);
    out.put("\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
            "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
            "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
            "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,",
            static_cast<unsigned long long>(dirty.blocks_run), static_cast<unsigned long long>(g_dirty_ram_insns_run),
            static_cast<unsigned long long>(g_dirty_ram_aborts), static_cast<unsigned long long>(dirty.guard_yields),
            static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
            g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed,
            g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable,
            static_cast<unsigned long long>(entries));
    // The fields paused, step_count and run_to are literal zeros in the format, not readings. From
    // the SIO interrupt ring only the returned total is wanted, hence the null arguments.
    out.put("\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,\"mc_read_done\":%u,"
            "\"tx_writes\":%u,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
            "\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
            "\"recent_total\":%llu,",
            sio_get_irq_ring(nullptr, nullptr), sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(),
            sio_get_mc_read_done(), sio_get_tx_writes(), static_cast<unsigned long long>(psx_get_cycle_count()),
            static_cast<unsigned long long>(debug_server_frame()), debug_server_is_connected(), window, func_min,
            func_max, static_cast<unsigned long long>(scanned));
    out.put("\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
            "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
            "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
            static_cast<unsigned long long>(dirty.pczero_count), pczero.address, pczero.ra, pczero.in_exception,
            pczero.async_rfe, pczero.safe, static_cast<unsigned long long>(g_nestgate_depth),
            static_cast<unsigned long long>(g_nestgate_rfepend), static_cast<unsigned long long>(g_nestgate_escreason),
            static_cast<unsigned long long>(g_nestgate_iec));
    // A further entry needs at most 41 characters, comma included, so starting one at 8127 or
    // below still leaves room for the closing brackets in the 8192 bytes.
    for (int i = 0; i < used && out.length <= 8127; ++i)
        out.put("%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", slots[i].func, slots[i].count);
    out.put("]}");
    debug_server_send_line(out.data);
}
