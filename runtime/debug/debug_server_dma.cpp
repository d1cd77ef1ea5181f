// The DMA controller as a tool sees it: channel registers, the transfer
// trace, the CD-ROM transfer history and the GPU-DMA holds.
#include <algorithm>
#include <cstdio>
#include <string>

#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "dma.h"

namespace {

// A negative bound leaves that side open, and both ends are inclusive: lo 100 with hi -1 accepts
// frame 100 and everything after it. The sign is tested before the cast, because -1 cast to u32
// would become the largest frame number.
bool dma_in_frames(u32 frame, int lo, int hi) {
    return (lo < 0 || frame >= static_cast<u32>(lo)) && (hi < 0 || frame <= static_cast<u32>(hi));
}

// The ring stores the kind as a character code, so any value besides these three letters is
// printed as "unknown" rather than dropped.
const char *dma_kind_name(u32 kind) { return kind == 'S' ? "start" : kind == 'W' ? "write" : kind == 'C' ? "complete" : "unknown"; }

// Builds the JSON array in a fixed 512-byte buffer, so a caller has to keep count small; the
// CD-ROM history passes at most 16 words. The string is cut at the length the append reports, not
// at a terminator.
std::string words_array(const u32 *words, std::size_t count) {
    char text[512];
    std::size_t at = 0;
    append_word_array(text, sizeof text, &at, words, count);
    return std::string(text, at);
}

}  // namespace

// Takes two snapshots, registers and GPU list counters, and joins them in one reply. The live flag
// of the GPU walk comes from channel 2 of the register snapshot, not from the counters.
void debug_cmd_dma_state(int id, const char *) {
    DmaDebugState s{};
    dma_debug_get_state(&s);
    DmaGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
    for (int ch = 0; ch < 7; ++ch) {
        const DmaDebugChannel &c = s.channels[ch];
        reply += debug_format("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                         "\"remaining_words\":%u,\"cycles_accum\":%u}",
                         ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.in_progress, c.remaining, c.pending);
    }
    // The cancel ring has 8 slots while ot.cancels keeps counting, so this is the number of
    // entries that can still be read: 3 cancels give 3, 11 give 8.
    const u64 held = std::min<u64>(ot.cancels, 8);
    // Several keys differ from the fields behind them: starts is walks and starts_dropped is
    // restarts. The initiator PC is the newest cancel's, found at (cancels - 1) % 8; testing held
    // first keeps that subtraction from wrapping when there has been no cancel.
    reply += debug_format("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                     "\"nodes_last\":%llu,\"nodes_max\":%llu,\"words_last\":%llu,\"words_max\":%llu,\"cycles_last\":%llu,"
                     "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
                     "\"cancel_ring_count\":%llu,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                     debug_ull(ot.walks), debug_ull(ot.restarts), debug_ull(ot.completions), debug_ull(ot.cancels),
                     debug_ull(ot.nodes), debug_ull(ot.max_nodes), debug_ull(ot.words), debug_ull(ot.max_words),
                     debug_ull(ot.last_cycles), debug_ull(ot.max_cycles), s.channels[2].in_progress,
                     debug_ull(ot.chcr_reads), debug_ull(ot.chcr_reads_in_walk), debug_ull(held),
                     held ? ot.cancel_ring[(ot.cancels - 1) % 8].store_pc : 0u);
    // Lists the cancels from oldest to newest. With 11 cancels the index starts at 11 - 8 = 3 and
    // runs through slots 3 to 7, then 0 to 2.
    for (u64 k = 0; k < held; ++k) {
        const DmaGpuCancelEntry &e = ot.cancel_ring[(ot.cancels - held + k) % 8];
        reply += debug_format("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                         k ? "," : "", e.store_pc, e.chcr, e.nodes, e.words, e.cycles, e.polls);
    }
    debug_server_send_line((reply + "]}").c_str());
}

// Sends the newest count trace entries in ascending sequence order. Sequence numbers grow without
// wrapping at the capacity, and the remainder by the capacity gives the slot.
void debug_cmd_dma_trace_dump(int id, const char *request) {
    DmaTraceRing ring{};
    dma_debug_get_trace(&ring);
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 256), 1, 16384));
    const u64 total = ring.seq;
    const u64 oldest = total > ring.capacity ? total - ring.capacity : 0;
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, debug_ull(total),
                                debug_ull(oldest));
    u64 emitted = 0;
    // The inner min keeps the unsigned subtraction from going below zero when fewer than count
    // entries exist. With total 5000, capacity 1000 and count 2000, it gives 3000, which max
    // raises to the oldest kept entry, 4000. A null entries pointer ends the loop before the
    // remainder is taken.
    for (u64 seq = std::max(total - std::min(total, count), oldest); seq < total && ring.entries; ++seq) {
        const DmaTraceEntry &e = ring.entries[seq % ring.capacity];
        // A slot that holds another sequence number is passed over, so emitted can be lower than
        // the count asked for.
        if (e.seq != seq) continue;
        reply += debug_format("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
                         "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                         "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                         "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                         emitted ? "," : "", debug_ull(e.seq), e.frame, dma_kind_name(e.kind), e.channel, e.words, e.madr,
                         e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func,
                         e.store_pc);
        ++emitted;
    }
    debug_server_send_line((reply + "],\"emitted\":" + std::to_string(emitted) + "}").c_str());
}

void debug_cmd_dma_trace_clear(int id, const char *) {
    dma_debug_clear_trace();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// The controller keeps one frame, the destination, the length and the
// registers at the start of each transfer; the end-of-transfer and CD-side
// fields it does not keep answer 0.
void debug_cmd_dma_cdrom_history(int id, const char *request) {
    CdDmaHistoryRing ring{};
    dma_debug_get_cdrom_history(&ring);
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 256), 1, 8192));
    const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const u64 total = ring.seq;
    const u64 oldest = total > ring.capacity ? total - ring.capacity : 0;
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, debug_ull(total),
                                debug_ull(oldest));
    u64 emitted = 0;
    // The two modes differ in more than their start. By default the scan begins at the oldest
    // entry and goes on until count entries have matched. With newest set, only the last count
    // entries are looked at, and the frame filter then thins them, so fewer may come back.
    const u64 start = newest ? std::max(oldest, total - std::min(total, count)) : oldest;
    for (u64 seq = start; seq < total && emitted < count && ring.entries; ++seq) {
        const CdDmaHistoryEntry &e = ring.entries[seq % ring.capacity];
        if (e.seq != seq || !dma_in_frames(e.frame, lo, hi)) continue;
        // The length is in bytes and the reply in 32-bit words: 2048 bytes give 512 words.
        const u32 words = e.length / 4;
        // The final address is worked out as destination plus length, one past the last byte, and
        // is printed even for an unfinished transfer. Moved words stay 0 until completed is set,
        // then equal the requested words; no partial progress is shown.
        reply += debug_format("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
                         "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
                         "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
                         "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%u,\"sector_read_pos_start\":%u,"
                         "\"sector_read_pos_end\":%u,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
                         "\"sector_available_end\":%u,\"completed\":%u,",
                         emitted ? "," : "", debug_ull(e.seq), e.frame, e.frame, e.destination, e.destination + e.length,
                         words, e.completed ? words : 0u, e.bcr, 0u, e.dpcr, e.dicr, 0u, e.i_stat, 0u, e.func,
                         e.store_pc, 0, 0u, 0u, 0u, 0u, 0u, 0u, e.completed);
        // At most 16 words are printed from each sample, and fewer for a shorter transfer: 32
        // bytes give 8 in both arrays.
        reply += "\"first_words\":" + words_array(e.first_words, std::min<u32>(words, 16)) +
                 ",\"last_words\":" + words_array(e.last_words, std::min<u32>(words, 16)) + "}";
        ++emitted;
    }
    debug_server_send_line((reply + "],\"emitted\":" + std::to_string(emitted) + "}").c_str());
}

// No host time is kept for holds inside an exception: it answers 0.
void debug_cmd_dma_hold_stats(int id, const char *) {
    DmaGpuHoldStats s{};
    dma_debug_get_gpu_hold(&s, nullptr);
    u64 nodes = 0, words = 0;
    dma_debug_host_draw(&nodes, &words);
    // The words key is filled from s.nodes and steps from s.iterations, the same pairing as in the
    // ring dump, so the two replies can be compared key by key.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                          "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":0,"
                          "\"host_draw_nodes\":%llu,\"host_draw_words\":%llu}",
                          id, debug_ull(debug_server_frame()), debug_ull(s.holds), debug_ull(s.cycles), debug_ull(s.host_us),
                          debug_ull(s.nodes), debug_ull(s.iterations), debug_ull(s.exception_holds),
                          debug_ull(s.exception_cycles), debug_ull(nodes), debug_ull(words));
}

// The hold records keep no kicking PC: it answers 0.
void debug_cmd_dma_hold_ring(int id, const char *request) {
    DmaGpuHoldStats stats{};
    DmaGpuHoldRing ring{};
    dma_debug_get_gpu_hold(&stats, &ring);
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 256), 1, 4096));
    const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
    const u64 total = ring.seq;
    // The window is the smallest of the request, the holds recorded and the slots available, so
    // total - n cannot go below zero or reach back to an overwritten slot. With count 256 and 100
    // recorded, n is 100 and the walk starts at 0.
    const u64 n = std::min({count, total, u64(ring.capacity)});
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, debug_ull(stats.holds));
    u64 emitted = 0;
    for (u64 seq = total - n; seq < total && ring.entries; ++seq) {
        const DmaGpuHoldEntry &e = ring.entries[seq % ring.capacity];
        // The frame filter works inside the window already chosen; older holds are not fetched to
        // replace those it rejects.
        if (!dma_in_frames(e.frame, lo, hi)) continue;
        reply += debug_format("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                         "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                         emitted ? "," : "", debug_ull(e.seq), debug_ull(e.start_cycle), e.frame, e.cycles_held, e.nodes,
                         e.iterations, e.host_us, 0u, e.madr, e.in_exception, e.walk_active);
        ++emitted;
    }
    debug_server_send_line((reply + "],\"emitted\":" + std::to_string(emitted) + "}").c_str());
}
