// Boundary probes and their JSON reports.
#include "dirty_ram_probes.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "dirty_ram_calls.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_json.h"
#include "fntrace.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_fatal.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

// Gathers boundary diagnostics in fixed-size rings and prints them as JSON. Ring writers index by
// a running total modulo the size, and readers work back from that total. Per-frame counters close
// lazily: the first event of a later host frame pushes the previous frame's totals.
// dirty_ram_xprobe_call_note filters on the watch list, updates the frame counters, stores a
// detail record and only then tests the thresholds, so the rings already hold the crossing that
// stops the run.
DirtyRamSiteRecord g_site_dd954;
DirtyRamSiteRecord g_site_dd264;
DirtyRamSiteRecord g_site_interp;

DirtyRamCallRet g_callret_ring[DIRTY_CALLRET_ENTRIES];
u64 g_callret_seq = 0;
u32 g_insn_freeze_addr = 0, g_insn_freeze_nth = 0, g_insn_freeze_count = 0;
DirtyRamBlockLogRecord g_dirty_ram_block_log{};
u64 g_dirty_ram_block_log_seq = 0;
DirtyRamFlowLogRecord g_dirty_ram_flow_log{};
u64 g_dirty_ram_flow_log_seq = 0;
u32 g_callret_lo = 0, g_callret_hi = 0;

// Zero or less leaves a threshold off, and the stop needs a value strictly above it: with 100, the
// 101st watched crossing of a frame trips.
s32 g_xprobe_frame_trip = 0;
s32 g_xprobe_stk_kb = 0;
u32 g_xprobe_warmup = 0;

DirtyRamInsnLogRecord g_dirty_insn_log{};

namespace {

u32 s_xprobe_watch[DIRTY_XPROBE_WATCH_MAX];
u32 s_xprobe_watch_n = 0;
bool s_xprobe_watch_read = false;  // the list was set or taken from the environment
bool s_xprobe_env_read = false;    // the thresholds were taken from the environment
bool s_xprobe_tripped = false;
u32 s_xprobe_trip_frame = 0;

// Running totals of the frame that had the latest watched crossing. DIRTY_SITE_NO_FRAME means none
// has been seen, so there is nothing to push.
u32 s_xf_frame = DIRTY_SITE_NO_FRAME;
u64 s_xf_cyc_start = 0;
u32 s_xf_crossings = 0;
u32 s_xf_a954 = 0;
s32 s_xf_depth_max = 0;
u32 s_xf_stk_max_kb = 0;
u32 s_xf_first_depth_frame = 0;
u64 s_xf_first_depth_cycle = 0;
bool s_xf_first_depth_seen = false;

struct XSummary {
    u32 frame;
    u32 crossings;
    u32 a954;
    s32 dmax;
    u32 stk_kb;
    u64 cycles;
};
XSummary g_xsum[DIRTY_XSUM_ENTRIES];
u64 s_xsum_n = 0;

struct XDetail {
    u32 frame;
    u64 cycle;
    u32 source;
    u32 target;
    u32 data;
    u32 sp;
    u32 ra;
    u32 stk_kb;
    u32 i_stat;
    u32 i_mask;
    u16 depth;
    u8 op;
    u8 site;
};
XDetail g_xdet[DIRTY_XDET_ENTRIES];
u64 s_xdet_n = 0;
u64 s_xdet_frame_first = 0;  // index of the current frame's first record

constexpr const char *k_ops[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

void xsum_push() {
    if (s_xf_frame == DIRTY_SITE_NO_FRAME) return;
    // The cycle span starts at the frame's first watched crossing, not at the start of the frame.
    g_xsum[s_xsum_n % DIRTY_XSUM_ENTRIES] = {s_xf_frame,     s_xf_crossings, s_xf_a954, s_xf_depth_max,
                                             s_xf_stk_max_kb, psx_get_cycle_count() - s_xf_cyc_start};
    ++s_xsum_n;
}

// The two flags are separate so that a watch list set through dirty_ram_xprobe_watch_set is not
// replaced by PSX_XPROBE_WATCH at the first call note.
void read_env_once() {
    if (!s_xprobe_watch_read) {
        s_xprobe_watch_read = true;
        const char *w = std::getenv("PSX_XPROBE_WATCH");
        if (w) dirty_ram_xprobe_watch_set(w);
    }
    if (s_xprobe_env_read) return;
    s_xprobe_env_read = true;
    const auto num = [](const char *name, auto *out) {
        const char *v = std::getenv(name);
        // An unset or empty variable leaves the value alone. The unary plus makes decltype name
        // the plain value type instead of a reference.
        if (v && *v) *out = decltype(+*out)(std::strtol(v, nullptr, 0));
    };
    num("PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip);
    num("PSX_XPROBE_STK_KB", &g_xprobe_stk_kb);
    num("PSX_XPROBE_WARMUP", &g_xprobe_warmup);
}

// Masking makes the segment mirrors equal: 0x8001A954 and 0xA001A954 both compare as 0x0001A954.
// An empty list matches nothing, which leaves the probe idle.
bool watched(u32 target) {
    const u32 t = target & 0x1FFFFFFFu;
    for (u32 i = 0; i < s_xprobe_watch_n; ++i)
        if (s_xprobe_watch[i] == t) return true;
    return false;
}

void detail_json(DirtyRamJsonOut &out, const XDetail &d, bool with_irq, bool first) {
    out.put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
            first ? "" : ",", d.frame, (unsigned long long)d.cycle, d.op < std::size(k_ops) ? k_ops[d.op] : "?",
            unsigned(d.site), d.source, d.target, d.data, d.sp, d.ra, unsigned(d.depth), d.stk_kb);
    if (with_irq) out.put(",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\"", d.i_stat, d.i_mask);
    out.put("}");
}

}  // namespace

// Counts events per host frame without a frame-end call. Three events in frame 10 and then one in
// frame 12 push {10, 3} and restart the count at 1; frame 11 leaves no entry. max_per_frame is
// raised only at that push, so it leaves out the frame still being counted.
void dirty_ram_site_note(DirtyRamSiteRecord *r) {
    const u32 frame = psx_host_frame();
    if (frame == r->cur_frame) {
        ++r->cur_count;
        return;
    }
    if (r->cur_frame != DIRTY_SITE_NO_FRAME) {
        // The cycle stored is that of the event that closes the frame, not of the frame's own last
        // event.
        r->history[r->pushed & (DIRTY_SITE_HISTORY - 1)] = {r->cur_frame, r->cur_count, psx_get_cycle_count()};
        ++r->pushed;
        if (r->cur_count > r->max_per_frame) r->max_per_frame = r->cur_count;
    }
    r->cur_frame = frame;
    r->cur_count = 1;
}

// Writes a named member with a trailing comma, for placing inside a larger object; it is not
// complete JSON alone.
int site_json(char *buf, std::size_t size, const char *name, const DirtyRamSiteRecord *r) {
    DirtyRamJsonOut out(buf, size);
    out.put("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name, r->max_per_frame,
            r->cur_frame, r->cur_count);
    const u64 n = r->pushed < DIRTY_SITE_HISTORY ? r->pushed : DIRTY_SITE_HISTORY;
    for (u64 i = 0; i < n && out.left() >= 96; ++i) {
        // Oldest first. With 40 pushed, n is 32 and i runs over pushes 8 to 39, found in slots 8
        // to 31 and then 0 to 7.
        const DirtyRamSiteEntry &e = r->history[(r->pushed - n + i) & (DIRTY_SITE_HISTORY - 1)];
        out.put("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", e.frame, e.count, (unsigned long long)e.cycle);
    }
    out.put("]},\n");
    return out.finish();
}

int dirty_ram_re954_json(char *buf, std::size_t size) {
    if (!buf || size == 0) return 0;
    std::size_t n = 0;
    const struct {
        const char *name;
        const DirtyRamSiteRecord *record;
    } sites[] = {{"reentry_interp_8001A954", &g_site_interp},
                 {"dispatch_8001A954", &g_site_dd954},
                 {"dispatch_80046264", &g_site_dd264}};
    buf[0] = 0;
    for (const auto &s : sites) {
        const int w = site_json(buf + n, size - n, s.name, s.record);
        if (w <= 0) break;
        n += std::size_t(w);
    }
    return int(n);
}

// The pointer refers to a ring slot, so it must be closed before 64 further opens reuse that slot.
// Until the close, the two d_ fields set here hold starting counters, not differences.
DirtyRamCallRet *dirty_ram_callret_open(CPUState *ctx, u32 site, u32 target) {
    DirtyRamCallRet *e = &g_callret_ring[g_callret_seq % DIRTY_CALLRET_ENTRIES];
    ++g_callret_seq;
    *e = {};
    e->cycle = psx_get_cycle_count();
    e->frame = psx_host_frame();
    e->site = site;
    e->target = target;
    e->sp = ctx->gpr[29];
    e->ra = ctx->gpr[31];
    e->s0 = ctx->gpr[16];
    e->s3 = ctx->gpr[19];
    // Deltas are taken at close from these starting values.
    e->d_static_hits = u32(g_dispatch_static_hits);
    DirtyRamDispatchStats stats;
    dirty_ram_dispatch_stats(&stats);
    e->d_blocks_run = u32(stats.blocks_run);
    return e;
}

void dirty_ram_callret_close(DirtyRamCallRet *e, CPUState *ctx, u32 outcome) {
    if (!e) return;
    e->outcome = outcome;
    e->pc_after = ctx->pc;
    e->ra_after = ctx->gpr[31];
    e->sp_after = ctx->gpr[29];
    e->s0_after = ctx->gpr[16];
    e->s3_after = ctx->gpr[19];
    e->v0_after = ctx->gpr[2];
    e->bail = u32(g_psx_call_bail);
    e->rfe_escape_pending = u32(psx_rfe_escape_pending());
    e->escape_reason = u32(psx_exception_escape_reason());
    e->in_exception = u32(psx_get_in_exception());
    // Unsigned subtraction stays right across a 32-bit wrap: a start of 0xFFFFFFFE and an end of 3
    // give 5. Work done by nested calls is included.
    e->d_static_hits = u32(g_dispatch_static_hits) - e->d_static_hits;
    DirtyRamDispatchStats stats;
    dirty_ram_dispatch_stats(&stats);
    e->d_blocks_run = u32(stats.blocks_run) - e->d_blocks_run;
    e->d_freeze_diag = 0;  // no freeze-diagnostic counter in this build
    e->func = g_debug_current_func_addr;
}

// Clears the latch so the probe can stop the run again; the frame of the last trip stays on record
// until the next one.
void dirty_ram_xprobe_arm(s32 frame_trip, s32 stk_kb, u32 warmup) {
    s_xprobe_tripped = false;
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
}

// Replaces the whole list; null or empty text clears it, and addresses past the 32nd are dropped.
// "0x8001A954, 0x80046264" gives 0x0001A954 and 0x00046264, while "8001A954" without 0x is read as
// decimal 8001 and parsing stops at the A.
void dirty_ram_xprobe_watch_set(const char *text) {
    s_xprobe_watch_read = true;
    s_xprobe_watch_n = 0;
    if (!text) return;
    const char *p = text;
    while (s_xprobe_watch_n < DIRTY_XPROBE_WATCH_MAX) {
        while (*p == '\t' || *p == ' ' || *p == ',' || *p == ';') ++p;
        if (*p < '0' || *p > '9') break;
        char *end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) break;
        s_xprobe_watch[s_xprobe_watch_n++] = u32(v) & 0x1FFFFFFFu;
        p = end;
    }
}

bool dirty_ram_xprobe_watch_get(u32 index, u32 *out) {
    if (index >= s_xprobe_watch_n) return false;
    if (out) *out = s_xprobe_watch[index];
    return true;
}

u32 dirty_ram_xprobe_watch_count() { return s_xprobe_watch_n; }
int dirty_ram_xprobe_tripped() { return s_xprobe_tripped ? 1 : 0; }

void dirty_ram_xprobe_call_note(CPUState *ctx, u32 target, u32 source, u32 kind) {
    read_env_once();
    if (!watched(target)) return;
    const u32 frame = psx_host_frame();
    const bool a954 = (target & 0x1FFFFFFFu) == DIRTY_SITE_A954;
    if (frame != s_xf_frame) {
        // Must come before the resets below, since it saves the counters they overwrite.
        xsum_push();
        s_xf_frame = frame;
        s_xf_cyc_start = psx_get_cycle_count();
        s_xf_crossings = 1;
        s_xf_a954 = a954 ? 1 : 0;
        s_xf_depth_max = 0;
        s_xf_stk_max_kb = 0;
        // The shared depth restarts with each new frame, so the frame's first crossing is recorded
        // at depth 0.
        g_mixed_depth = 0;
        s_xdet_frame_first = s_xdet_n;
    } else {
        ++s_xf_crossings;
        if (a954) ++s_xf_a954;
        if (g_mixed_depth > s_xf_depth_max) s_xf_depth_max = g_mixed_depth;
    }
    if (g_mixed_depth != 0 && !s_xf_first_depth_seen) {
        s_xf_first_depth_seen = true;
        s_xf_first_depth_frame = frame;
        s_xf_first_depth_cycle = psx_get_cycle_count();
    }
    const u32 stk_kb = u32(dirty_ram_host_stack_in_use() / 1024);
    if (stk_kb > s_xf_stk_max_kb) s_xf_stk_max_kb = stk_kb;
    const s32 depth = g_mixed_depth < 0 ? 0 : g_mixed_depth;
    // kind picks the data word: r2 when nonzero, r4 when zero.
    g_xdet[s_xdet_n % DIRTY_XDET_ENTRIES] = {frame,
                                             psx_get_cycle_count(),
                                             source,
                                             target,
                                             kind ? ctx->gpr[2] : ctx->gpr[4],
                                             ctx->gpr[29],
                                             ctx->gpr[31],
                                             stk_kb,
                                             g_i_stat,
                                             g_i_mask,
                                             u16(depth > 0xFFFF ? 0xFFFF : depth),
                                             6,
                                             u8(kind + 20)};
    ++s_xdet_n;
    // The latch allows one stop per arming, and frames below the warm-up are recorded but not
    // judged.
    if (s_xprobe_tripped || frame < g_xprobe_warmup) return;
    const bool over_frame = g_xprobe_frame_trip > 0 && s_xf_crossings > u32(g_xprobe_frame_trip);
    const bool over_stack = g_xprobe_stk_kb > 0 && stk_kb > u32(g_xprobe_stk_kb);
    if (over_frame || over_stack) {
        s_xprobe_tripped = true;
        s_xprobe_trip_frame = frame;
        psx_fatal_halt(DIRTY_XPROBE_MESSAGE);
    }
}

int dirty_ram_xprobe_json(char *buf, std::size_t size) {
    // Pushes the unfinished frame so that the summary covers it. Its counters are not reset, so
    // the same frame is pushed again, with later totals, at the next report or frame change.
    if (s_xf_frame != DIRTY_SITE_NO_FRAME) {
        xsum_push();
    }
    DirtyRamJsonOut out(buf, size);
    out.put("{\"tripped\":%d,\"trip_frame\":%u,\"mixed_depth_now\":%d,\"first_depth_frame\":%u,\"first_depth_cycle\":%llu,"
            "\"frame_trip\":%d,\"stk_kb_trip\":%d,\"warmup\":%u,\"watched\":[",
            s_xprobe_tripped ? 1 : 0, s_xprobe_trip_frame, g_mixed_depth, s_xf_first_depth_frame,
            (unsigned long long)s_xf_first_depth_cycle, g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);
    const u64 nd = s_xdet_n < DIRTY_XDET_ENTRIES ? s_xdet_n : DIRTY_XDET_ENTRIES;
    // Newest first, so a short buffer drops the oldest crossings. The array holds crossings of
    // watched targets, not the address list.
    for (u64 i = 0; i < nd && out.left() >= 240; ++i)
        detail_json(out, g_xdet[(s_xdet_n - 1 - i) % DIRTY_XDET_ENTRIES], false, i == 0);
    out.put("],\"summary\":[");
    const u64 ns = s_xsum_n < DIRTY_XSUM_ENTRIES ? s_xsum_n : DIRTY_XSUM_ENTRIES;
    for (u64 i = 0; i < ns && out.left() >= 160; ++i) {
        const XSummary &s = g_xsum[(s_xsum_n - 1 - i) % DIRTY_XSUM_ENTRIES];
        out.put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", i ? "," : "", s.frame,
                s.crossings, s.a954, s.dmax, s.stk_kb, (unsigned long long)s.cycles);
    }
    out.put("],\"detail\":[");
    // From 24 before the current frame's first record (the last 24 when it has none) to the newest.
    const u64 oldest = s_xdet_n > nd ? s_xdet_n - nd : 0;
    const u64 anchor = s_xdet_frame_first < s_xdet_n ? s_xdet_frame_first : s_xdet_n;
    // With 130 records and the frame's first at index 100, output starts at 76. After 20000
    // records, those before 3616 are overwritten, so a first index of 3630 starts at 3616 rather
    // than 3606.
    u64 from = anchor >= oldest + 24 ? anchor - 24 : oldest;
    for (u64 i = from, k = 0; i < s_xdet_n && out.left() >= 240; ++i, ++k)
        detail_json(out, g_xdet[i % DIRTY_XDET_ENTRIES], true, k == 0);
    out.put("]}");
    return out.finish();
}

void dirty_ram_log_marker(u32 a, u32 b, s32 kind) {
    if (g_insn_log_frozen) return;
    // Carried across the wipe so that it goes on counting; the fields not set below read as zero
    // in a marker.
    const u64 seq = g_dirty_insn_log.seq + 1;
    g_dirty_insn_log = {};
    g_dirty_insn_log.seq = seq;
    g_dirty_insn_log.a = a;
    g_dirty_insn_log.b = b;
    g_dirty_insn_log.frame = psx_host_frame();
    g_dirty_insn_log.kind = kind - 56;
}

void dirty_ram_probes_reset_for_boot() {
    // Assigning {} restores cur_frame to DIRTY_SITE_NO_FRAME through its default initializer;
    // zeroed bytes would look as if frame 0 were being counted.
    g_site_dd954 = {};
    g_site_dd264 = {};
    g_site_interp = {};
    std::memset(g_callret_ring, 0, sizeof g_callret_ring);
    g_callret_seq = 0;
    g_callret_lo = g_callret_hi = 0;
    g_xprobe_frame_trip = g_xprobe_stk_kb = 0;
    g_xprobe_warmup = 0;
    s_xprobe_watch_n = 0;
    s_xprobe_watch_read = s_xprobe_env_read = false;
    s_xprobe_tripped = false;
    s_xprobe_trip_frame = 0;
    s_xf_frame = DIRTY_SITE_NO_FRAME;
    s_xf_cyc_start = 0;
    s_xf_crossings = s_xf_a954 = 0;
    s_xf_depth_max = 0;
    s_xf_stk_max_kb = 0;
    s_xf_first_depth_frame = 0;
    s_xf_first_depth_cycle = 0;
    s_xf_first_depth_seen = false;
    // Zero totals are enough to empty these rings, as the report takes no more entries than the
    // totals allow.
    s_xsum_n = s_xdet_n = s_xdet_frame_first = 0;
    g_dirty_insn_log = {};
}
