// Probes and watches: the PC probe, the cycle watch (fed by the dirty-break
// check at dispatch), the probe trace, the call-return watch and the
// cross-boundary probe of the interpreter, and the ra-load and s3-smear
// watches. Only the cycle watch, the call-return watch and the cross-boundary
// probe have recorders; the others report what was armed.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "debug_server_options.h"
#include "dirty_ram_probes.h"
#include "psx_cycles.h"

namespace {

// Upper bound for the sample limit a request may ask for; the sample array has exactly this many
// places, so the limit can't exceed it there.
constexpr int PC_SAMPLE_SLOTS = 64;
// Serves both as the ring size and as the cap on max_hits, so one arming stops before the ring
// could wrap and overwrite its own first hits.
constexpr u32 CYC_HIT_SLOTS = 1024;
constexpr u32 PROBE_TRACE_SLOTS = 65536;
// Used twice in debug_cmd_xprobe, for the allocation and for the capacity passed to the writer;
// the two must stay equal.
constexpr std::size_t XPROBE_BYTES = 56000;

// One slot belongs to one probed address, and the dump prints the slots in the order the addresses
// were taken.
struct PcProbeSlot {
    u32 pc;
    u64 count;
    u32 last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    u32 t0_zero, t0_nonzero;
};
struct PcProbeSample {
    u32 pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};

PcProbeSlot s_pc_probe[DEBUG_PC_PROBE_SLOTS];
// Number of leading slots that hold an address; slots from this index on are zero after a reset
// and are not dumped.
int s_pc_probe_n = 0;
int s_pc_probe_armed = 0;
PcProbeSample s_pc_probe_samples[PC_SAMPLE_SLOTS];
u32 s_pc_probe_sample_n = 0;
// Not touched by pr_pc_probe_reset, so a clear keeps the last limit and the dump goes on reporting
// it.
u32 s_pc_probe_sample_max = 32;

// The meaning of cycles depends on the watch's mode: the absolute cycle count of the visit when
// one address is watched, or the cycles elapsed between anchor and end when a region is timed.
struct CycHit {
    u32 hit_index, pc;
    u64 cycles;
};
// Has two modes, told apart by end_phys alone: zero records each visit to the anchor, anything
// else times the stretch from anchor to end. The raw addresses are kept for the replies, while
// comparisons use the phys ones.
struct CycWatch {
    int armed;
    u32 anchor_raw, anchor_phys, end_raw, end_phys;
    // The same 16 that debug_cmd_cyc_watch takes when n is left out; a dump before the first
    // arming reports this value.
    u32 max_hits = 16;
    u32 hits;
    // Set between a visit to the anchor and the next visit to the end; region_start has meaning
    // only while this is set.
    int in_region;
    u64 region_start;
    // Together with last_cycle this remembers the previous observation, so that a repeat of it can
    // be dropped.
    u32 last_phys;
    u64 last_cycle;
};
CycWatch s_cyc_watch;
CycHit s_cyc_watch_ring[CYC_HIT_SLOTS];

struct ProbeTraceRecord {
    u64 seq;
    u32 pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    u8 in_exc;
};
ProbeTraceRecord s_probe_trace[PROBE_TRACE_SLOTS];
// Total of records since the last clear, not an index: the slot of a record is its number modulo
// PROBE_TRACE_SLOTS, and the readers derive from this how many slots hold data.
u64 s_probe_trace_seq = 0;

// No recorder takes these snapshots yet, so they stay invalid.
struct RaLoadWatch {
    // Setting a new value drops valid, because a snapshot belongs to the value that was watched
    // when it was taken.
    u32 watch;
    int valid;
    u32 pc, insn, before_ra, src_addr;
    u32 gpr[32];
} s_ra_load{};
struct S3SmearWatch {
    // There is no separate armed flag: the window counts as armed while lo < hi, so hi = 0
    // switches it off.
    u32 lo, hi, excl;
    int valid;
    u32 pc, insn, old_value, new_value, target, frame;
} s_s3_smear{};

// Disarms and forgets both addresses and counters. The armers call it before pr_pc_probe_take,
// which writes nothing but the addresses and the count and relies on the rest being zero.
void pr_pc_probe_reset() {
    s_pc_probe_armed = 0;
    s_pc_probe_n = 0;
    s_pc_probe_sample_n = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
}

// Takes addresses into the slots through the shared list rules.
void pr_pc_probe_take(const u32 *pcs, int count) {
    // The caller must not pass more than DEBUG_PC_PROBE_SLOTS addresses, since the loop writes one
    // slot for each without a check of its own.
    for (int i = 0; i < count; ++i) s_pc_probe[i].pc = pcs[i];
    s_pc_probe_n = count;
}

// Starts over completely: hits, an open region and the ring of an earlier arming are lost. The
// armed flag is set last, when the addresses, limit and ring are ready, and the hook update
// follows it so that it sees the watch in its new state.
void pr_cyc_watch_arm(u32 pc, u32 end, u32 max_hits) {
    s_cyc_watch = {};
    s_cyc_watch.anchor_raw = pc;
    // Dropping the top three bits makes the mirrored MIPS segments compare equal: 0x80010000 and
    // 0xA0010000 both become 0x00010000, so the watch fires whichever alias the code runs through.
    s_cyc_watch.anchor_phys = pc & 0x1FFFFFFFu;
    s_cyc_watch.end_raw = end;
    s_cyc_watch.end_phys = end & 0x1FFFFFFFu;
    // Keeps the limit between 1 and the ring size: 0 becomes 1, and 5000 becomes 1024.
    s_cyc_watch.max_hits = std::clamp<u32>(max_hits, 1, CYC_HIT_SLOTS);
    // No masked address can equal this value, so the first observation after arming is never
    // mistaken for a repeat.
    s_cyc_watch.last_phys = 0xFFFFFFFFu;
    s_cyc_watch.last_cycle = ~0ull;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    s_cyc_watch.armed = 1;
    debug_dirty_break_hook_update();
}

// Appends one hit and disarms at the limit. hit_index counts from 0, so with max_hits 16 the hit
// with index 15 is the last one stored. The ring and the count stay as they are after that, ready
// for the dump.
void pr_cyc_store_hit(u32 p, u64 cycles) {
    CycWatch &w = s_cyc_watch;
    s_cyc_watch_ring[w.hits % CYC_HIT_SLOTS] = {w.hits, p, cycles};
    if (++w.hits >= w.max_hits) w.armed = 0;
}

// The line feed goes into the caller's own buffer ahead of the send, so that buffer needs room for
// one more character than the JSON.
void pr_send_line_with_feed(DebugText &out) {
    out.put("\n");
    debug_server_send_line(out.data);
}

// Expects body to be bare JSON members without the outer braces, and adds the id in front. It is
// passed as an argument and not as the format, so a percent sign in it would stay literal.
void pr_callret_reply(int id, const char *body) {
    char buffer[512];
    DebugText out(buffer, sizeof buffer);
    out.put("{\"id\":%d,%s}", id, body);
    pr_send_line_with_feed(out);
}

// Lists the newest records, oldest first, as one line built on the heap. When the reply can't be
// allocated it stops after debug_reply_ready.
void pr_callret_dump(int id) {
    // Read once, so that the reported total, the number of entries and the ring positions below
    // all rest on the same count.
    const u64 total = g_callret_seq;
    const u32 shown = static_cast<u32>(std::min<u64>(total, DIRTY_CALLRET_ENTRIES));
    // Allows 512 bytes for each entry and one more share for the header and the closing brackets;
    // an empty ring thus still gets a buffer of 512 bytes.
    const std::size_t size = (std::size_t(shown) + 1) * 512;
    DebugHeapText reply(size);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
            callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, debug_ull(total));
    // Stops while there is still room for the closing brackets, so a long reply stays complete
    // JSON. As the walk goes from old to new, the entries left out in that case are the newest.
    for (u32 i = 0; i < shown && size - out.length >= 600; ++i) {
        // Turns a running number into a ring position. With a ring of 4 and a total of 10, shown
        // is 4, the numbers are 6 to 9 and the slots read are 2, 3, 0 and 1.
        const DirtyRamCallRet &r = g_callret_ring[(total - shown + i) % DIRTY_CALLRET_ENTRIES];
        out.put("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
                "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
                i ? "," : "", debug_ull(r.cycle), r.frame, r.site, r.target, r.outcome, r.sp, r.ra, r.s0, r.s3, r.pc_after,
                r.ra_after, r.sp_after, r.s0_after, r.s3_after, r.v0_after, r.bail, r.rfe_escape_pending,
                r.escape_reason, r.in_exception, r.d_static_hits, r.d_blocks_run, r.d_freeze_diag, r.func);
    }
    out.put("]}");
    debug_server_send_line(out.data);
}

}  // namespace

// Takes one observed pc and decides whether it is a hit. It returns at once while the watch is
// disarmed, before the cycle counter is read. In region mode an anchor visit at cycle 1000 and an
// end visit at 1250 store one hit of 250, with the end's address as its pc.
void debug_cycle_watch_observe(u32 pc) {
    CycWatch &w = s_cyc_watch;
    if (!w.armed) return;
    const u32 p = pc & 0x1FFFFFFFu;
    const u64 c = psx_get_cycle_count();
    // The same address at the same cycle count is one visit reported twice and must count once. A
    // loop that comes back to the address later has a higher cycle count and passes.
    if (p == w.last_phys && c == w.last_cycle) return;
    w.last_phys = p;
    w.last_cycle = c;
    // Tests the masked address, so an end such as 0x80000000 masks to zero and selects the
    // single-address mode, just as a missing end does; the reply's region field shows which mode
    // is in force.
    if (w.end_phys != 0) {
        // The end closes a region only after an anchor opened it, so an end reached by another way
        // is ignored. If anchor and end are the same address, visits alternate between opening and
        // closing.
        if (w.in_region && p == w.end_phys) {
            w.in_region = 0;
            pr_cyc_store_hit(p, c - w.region_start);
        } else if (!w.in_region && p == w.anchor_phys) {
            // Further anchor visits inside an open region don't reach this line, so the time runs
            // from the first one.
            w.region_start = c;
            w.in_region = 1;
        }
        // Leaves here in region mode whether or not something matched, so that an anchor visit is
        // not stored as a single-address hit as well.
        return;
    }
    if (p != w.anchor_phys) return;
    if (w.hits < w.max_hits) pr_cyc_store_hit(p, c);
    else w.armed = 0;
}

int debug_cycle_watch_armed() { return s_cyc_watch.armed; }

void debug_server_cyc_observe() {}
void debug_server_log_probe() {}

void debug_probes_start() {
    const DebugStartupOptions &options = debug_server_startup_options();
    // A positive sample limit is what marks the probe as configured at startup; without it the
    // probe's state is left alone.
    if (options.pc_probe_sample_limit > 0) {
        pr_pc_probe_reset();
        s_pc_probe_sample_max = u32(options.pc_probe_sample_limit);
        pr_pc_probe_take(options.pc_probe_pcs, options.pc_probe_count);
        // Taken from the options and not simply set, so addresses can be loaded at startup while
        // the probe stays disarmed.
        s_pc_probe_armed = options.pc_probe_armed;
    }
    if (options.cyc_watch_armed) pr_cyc_watch_arm(options.cyc_watch_pc, options.cyc_watch_end, options.cyc_watch_max_hits);
}

// Replaces the whole probe set: the addresses come from a numbered built-in set, from a list in
// the request, or from both.
void debug_cmd_pc_probe_arm(int id, const char *request) {
    const int n = json_get_int(request, "n", 32);
    const int nd_intro = json_get_int(request, "nd_intro", 0);
    char list[512];
    // An empty list counts as no list, so it can't satisfy the need for at least one address.
    const bool has_list = json_get_str(request, "pcs", list, sizeof list) && list[0];
    // Happens before it is known whether the request names a usable address, so a request refused
    // below has already disarmed the probe and dropped the earlier addresses.
    pr_pc_probe_reset();
    // Clamped while still signed, so a negative n becomes 1 and not a huge unsigned limit; 100
    // becomes 64.
    s_pc_probe_sample_max = u32(std::clamp(n, 1, PC_SAMPLE_SLOTS));
    u32 pcs[DEBUG_PC_PROBE_SLOTS];
    int count = 0;
    // The set and the list share one array and one count: the set's addresses come first and the
    // list goes on behind them.
    if (nd_intro != 0) debug_pc_probe_add_set(pcs, &count, nd_intro);
    if (has_list) debug_pc_probe_add_list(pcs, &count, list);
    if (count == 0) return debug_reply_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    pr_pc_probe_take(pcs, count);
    s_pc_probe_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"nd_intro\":%d}", id,
                          s_pc_probe_n, s_pc_probe_sample_max, nd_intro);
}

// The reply is one JSON object sent in pieces, with no buffer holding it whole. The pieces only
// make valid JSON in this order, so no other reply may be sent between them.
void debug_cmd_pc_probe_dump(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,"
                          "\"slots\":[",
                          id, s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
    for (int i = 0; i < s_pc_probe_n; ++i) {
        const PcProbeSlot &s = s_pc_probe[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\","
                              "\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\","
                              "\"last_frame\":%u}",
                              i ? "," : "", s.pc, debug_ull(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp,
                              s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    // Closes the slots array and opens the samples array; it is sent even when there are no slots.
    debug_server_send_line("],\"samples\":[");
    for (u32 i = 0; i < s_pc_probe_sample_n; ++i) {
        const PcProbeSample &s = s_pc_probe_samples[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

void debug_cmd_pc_probe_clear(int id, const char *) {
    pr_pc_probe_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_cmd_cyc_watch(int id, const char *request) {
    u32 pc = 0, end = 0;
    // The result has three cases: 0 for a missing field, negative for one that can't be read,
    // otherwise the value was stored.
    const int has_pc = json_get_u32_strict(request, "pc", 16, &pc);
    if (has_pc == 0) return debug_reply_error(id, "cyc_watch requires pc");
    // Armed at 0 an unreadable address would watch the wrong place silently.
    if (has_pc < 0) return debug_reply_error(id, "pc is not a hexadecimal address");
    // Only an unreadable end is refused; a missing one leaves 0 and so watches a single address.
    // Both address checks come before the arming, which means that a refused request leaves a
    // running watch undisturbed.
    if (json_get_u32_strict(request, "end", 16, &end) < 0) return debug_reply_error(id, "end is not a hexadecimal address");
    pr_cyc_watch_arm(pc, end, u32(std::clamp(json_get_int(request, "n", 16), 1, int(CYC_HIT_SLOTS))));
    // The reply is made from the stored watch, so it shows the masked addresses and the limit
    // after clamping.
    const CycWatch &w = s_cyc_watch;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, w.anchor_raw, w.anchor_phys, w.end_raw, w.end_phys, w.end_phys ? 1 : 0, w.max_hits);
}

void debug_cmd_cyc_watch_dump(int id, const char *) {
    const CycWatch &w = s_cyc_watch;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, w.anchor_raw, w.anchor_phys, w.end_raw, w.end_phys, w.end_phys ? 1 : 0, w.armed,
                          w.max_hits, w.hits);
    // Starting at slot 0 gives the hits in the order they came, because an arming ends before the
    // ring wraps.
    for (u32 i = 0; i < std::min(w.hits, CYC_HIT_SLOTS); ++i)
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "",
                              s_cyc_watch_ring[i].hit_index, s_cyc_watch_ring[i].pc, debug_ull(s_cyc_watch_ring[i].cycles));
    debug_server_send_line("]}");
}

// Disarms and empties the watch but keeps max_hits. The remembered last visit may stay too, since
// arming sets it afresh.
void debug_cmd_cyc_watch_clear(int id, const char *) {
    CycWatch &w = s_cyc_watch;
    w.armed = 0;
    w.hits = 0;
    w.anchor_raw = w.anchor_phys = w.end_raw = w.end_phys = 0;
    w.in_region = 0;
    w.region_start = 0;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    // Must follow the change of the armed flag, as in pr_cyc_watch_arm.
    debug_dirty_break_hook_update();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_cmd_probe_trace(int id, const char *request) {
    // A count of 0 is allowed and returns just the totals with an empty list.
    const u32 count = u32(std::clamp(json_get_int(request, "count", 200), 0, int(PROBE_TRACE_SLOTS)));
    const u64 total = s_probe_trace_seq;
    const u64 available = std::min<u64>(total, PROBE_TRACE_SLOTS);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, debug_ull(total),
                          debug_ull(available));
    const u64 shown = std::min<u64>(count, available);
    for (u64 i = 0; i < shown; ++i) {
        // Walks the newest records from old to new. With a total of 70000 and a count of 200, the
        // first number is 69800 and its slot is 69800 - 65536 = 4264.
        const ProbeTraceRecord &r = s_probe_trace[(total - shown + i) % PROBE_TRACE_SLOTS];
        debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                              "\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                              "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                              i ? "," : "", debug_ull(r.seq), r.pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.v0, r.v1,
                              r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.frame, unsigned(r.in_exc));
    }
    debug_server_send_line("]}\n");
}

void debug_cmd_probe_clear(int id, const char *) {
    // Clears just the slots that were used, or the whole ring once it has wrapped. It has to run
    // before the counter is reset, because the size comes from that counter.
    std::memset(s_probe_trace, 0, sizeof(ProbeTraceRecord) * std::min<u64>(s_probe_trace_seq, PROBE_TRACE_SLOTS));
    s_probe_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Answers in the same envelope as the probe trace, with zero totals and an empty list whatever
// count is given.
void debug_cmd_chain_trace(int id, const char *request) {
    (void)json_get_int(request, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

// One command with four meanings, tested in this order: a non-zero disarm, a full window, lo
// alone, and otherwise the dump. A request with hi but no lo therefore gets the dump and changes
// nothing.
void debug_cmd_callret_watch(int id, const char *request) {
    u32 lo = 0, hi = 0;
    const bool has_lo = json_get_hex(request, "lo", &lo) != 0;
    const bool has_hi = json_get_hex(request, "hi", &hi) != 0;
    char body[400];
    // Resets the counter along with the window, so a later dump shows no records from before.
    const auto disarm = [] { g_callret_lo = g_callret_hi = 0, g_callret_seq = 0; };
    if (json_get_int(request, "disarm", 0) != 0) {
        disarm();
        return pr_callret_reply(id, "\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"");
    }
    if (has_lo && has_hi) {
        // The window is stored even when it is empty, and the old records are dropped with it. A
        // window with lo = hi thus replaces a working one, and the reply says that it does not
        // record.
        g_callret_lo = lo, g_callret_hi = hi, g_callret_seq = 0;
        std::snprintf(body, sizeof body, "\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s", lo, hi,
                      lo < hi ? "true" : "false", lo < hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        return pr_callret_reply(id, body);
    }
    // A non-zero lo without hi is too ambiguous to act on: the reply is an error that carries the
    // window still in force.
    if (has_lo && lo != 0) {
        std::snprintf(body, sizeof body,
                      "\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                      "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"",
                      callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
        return pr_callret_reply(id, body);
    }
    if (has_lo) {
        disarm();
        return pr_callret_reply(id, "\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                                 "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"");
    }
    pr_callret_dump(id);
}

// Without a value this only reads the state; with one it sets the watch first and then reports it
// in the same reply.
void debug_cmd_ra_load_watch(int id, const char *request) {
    u32 value = 0;
    if (json_get_hex(request, "value", &value)) {
        s_ra_load.watch = value;
        s_ra_load.valid = 0;
    }
    char buffer[2048];
    DebugText out(buffer, sizeof buffer);
    const RaLoadWatch &w = s_ra_load;
    out.put("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
            "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
            id, w.watch, w.valid, w.pc, w.insn, w.before_ra, w.src_addr);
    for (int i = 0; i < 32; ++i) out.put("%s\"%s\":\"0x%08X\"", i ? "," : "", DEBUG_REGISTER_NAMES[i], w.gpr[i]);
    out.put("}}");
    pr_send_line_with_feed(out);
}

void debug_cmd_s3_smear_watch(int id, const char *request) {
    u32 lo = 0;
    if (json_get_hex(request, "lo", &lo)) {
        s_s3_smear.lo = lo;
        // The optional fields are zeroed before they are read, so one left out of the request
        // can't keep the bound of an earlier window. Passing lo alone therefore disarms the watch.
        s_s3_smear.hi = 0;
        s_s3_smear.excl = 0;
        json_get_hex(request, "hi", &s_s3_smear.hi);
        json_get_hex(request, "excl", &s_s3_smear.excl);
        s_s3_smear.valid = 0;
    }
    const S3SmearWatch &w = s_s3_smear;
    char buffer[512];
    DebugText out(buffer, sizeof buffer);
    out.put("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
            "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
            "\"frame\":%u}",
            id, w.lo < w.hi ? "true" : "false", w.lo, w.hi, w.excl, w.valid, w.pc, w.insn, w.old_value, w.new_value,
            w.target, w.frame);
    pr_send_line_with_feed(out);
}

void debug_cmd_xprobe(int id, const char *) {
    DebugHeapText report(XPROBE_BYTES);
    if (!debug_reply_ready(id, report)) return;
    const int n = dirty_ram_xprobe_json(report.buffer, XPROBE_BYTES);
    // Nothing written means the buffer's content can't be relied on, so it is cut to an empty
    // string and the reply carries null. Otherwise the text goes in unquoted, as a nested JSON
    // value.
    if (n <= 0) report.buffer[0] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, report.buffer[0] ? report.buffer : "null");
}

// A field left out is sent on as 0, so each request carries the complete setting and can't change
// one part of it alone.
void debug_cmd_xprobe_arm(int id, const char *request) {
    const int frame_trip = json_get_int(request, "frame_trip", 0);
    const int stk_kb = json_get_int(request, "stk_kb", 0);
    const int warmup = json_get_int(request, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, u32(warmup));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void debug_cmd_xprobe_watch(int id, const char *request) {
    char targets[512];
    // Without targets the watched set stays as it is and the command just lists it; the count is
    // read afterwards so that it covers a new set.
    if (json_get_str(request, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const u32 count = dirty_ram_xprobe_watch_count();
    char list[768];
    DebugText out(list, sizeof list);
    // An entry with its comma takes 13 characters, so starting one at 743 at the latest ends at
    // 756 and fits the 768 bytes with its terminator. That allows 58 addresses; count still
    // reports the full number.
    for (u32 i = 0; i < count && out.length <= 743; ++i) {
        u32 address = 0;
        if (dirty_ram_xprobe_watch_get(i, &address)) out.put("%s\"0x%08X\"", i ? "," : "", address);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"watching\":[%s]%s}", id, count, list,
                          count ? ""
                                : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of "
                                  "what the game calls; pass targets=0x... to watch\"");
}
