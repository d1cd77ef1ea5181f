// The interrupt controller, the devices' next interrupts, the vblank rate and
// the I_MASK write trace as a tool reads them.
#include <algorithm>
#include <cstdio>

#include "cdrom.h"
#include "cpu_state.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "dma.h"
#include "gpu.h"
#include "gpu_state.h"
#include "host_time.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "sio.h"
#include "timers.h"

// Each command here takes a snapshot of emulator state and sends it as a JSON reply, changing none
// of that state itself. The first three read globals and ask the device modules for their figures.
// The last walks the ring of I_MASK writes from older to newer and sends it in pieces.
void debug_cmd_irq_state(int id, const char *) {
    // Reads as 0 when there is no CPU state to look at yet.
    const u32 sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0;
    DmaDebugState dma{};
    dma_debug_get_state(&dma);
    // Pending is the AND of status and mask: 0x5 with mask 0x4 leaves 0x4. From SR come bit 0
    // (IEc), bit 10 (IM2) and bit 22 (BEV), so 0x00400401 shows all three as 1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                          id, g_i_stat, g_i_mask, g_i_stat & g_i_mask, sr, sr & 1, (sr >> 10) & 1, (sr >> 22) & 1,
                          dma.dpcr, dma.dicr);
}

void debug_cmd_cycles_to_next_event(int id, const char *) {
    // Taken once so that the reply and all four device counts refer to the same mask.
    const u32 mask = g_i_mask;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, g_i_stat, mask, psx_idle_cycles_to_next_observable_event(), timers_cycles_to_irq(mask),
                          cdrom_cycles_to_irq(mask), dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

// The raise and delivery counts come from one statistics snapshot; the remaining figures are read
// from globals and the video timing as the reply is built.
void debug_cmd_vblank_rate(int id, const char *) {
    PsxInterruptStats stats{};
    psx_interrupt_stats(&stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                          "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%d,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
                          "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
                          id, static_cast<unsigned long long>(stats.vblank_raises),
                          static_cast<unsigned long long>(stats.vblank_deliveries),
                          static_cast<unsigned long long>(g_pollhack_vblank_count), g_doff_min_last, g_doff_max_last,
                          g_doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
                          g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation());
}

void debug_cmd_imask_trace(int id, const char *request) {
    int head = 0, total = 0;
    const MemoryImaskTraceEntry *ring = memory_get_imask_trace(&head, &total);
    const bool only_b7c = json_get_int(request, "only_b7c", 0) != 0;
    // At least 1 and at most what the ring holds, or 0 when nothing was written, which also keeps
    // the loop from touching the ring.
    const int n = total > 0 ? std::min({std::max(json_get_int(request, "count", 64), 1), total, MEMORY_IMASK_TRACE_ENTRIES}) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%d,\"count\":%d,\"entries\":[",
                          id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, n);
    bool first = true;
    for (int k = 0; k < n; ++k) {
        const MemoryImaskTraceEntry &e =
            ring[(head - n + k + MEMORY_IMASK_TRACE_ENTRIES) % MEMORY_IMASK_TRACE_ENTRIES];
        // Filters within the n newest writes, so the count sent above is the number examined, not
        // the number listed.
        if (only_b7c && !e.bit7_cleared) continue;
        if (!first) debug_server_send_fmt(",");
        // A flag rather than k == 0, since the filter may skip the first entries.
        first = false;
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,"
                              "\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                              e.old_mask, e.new_mask, e.func_addr, e.store_pc, e.width_bits, e.bit7_set, e.bit7_cleared,
                              e.in_exception);
    }
    debug_server_send_fmt("]}\n");
}
