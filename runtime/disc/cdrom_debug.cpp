// What the CD-ROM controller records for the debug server: the register and
// event trace, command and sector histories, delivery timing records, read
// bursts, and the statistics made from them. Nothing here changes what the
// guest sees.
#include <fmt/format.h>

#include <cstring>
#include <iterator>

#include "cdrom.h"
#include "cdrom_internal.h"
#include "memory.h"
#include "platform.h"
#include "psx_memory.h"

namespace {

using namespace cdrom_impl;

// Keeps fixed rings that the controller writes through the cdrom_impl functions and the debug
// server reads through the cdrom_debug and cdrom_timing functions. Each ring has a count that is
// both the next sequence number and, modulo the ring size, the next slot, so old entries are
// overwritten without notice. A timing record is opened by timing_begin and then followed by
// sequence number through the current, held and armed cursors until its interrupt is exposed. The
// statistics are worked out on request from the records still in the ring since the last
// cdrom_timing_reset.
CdromTraceEntry s_trace[kCdromTraceEntries];
u64 s_trace_seq = 0;
CdromCommandRecord s_commands[kCdromHistoryEntries];
u64 s_command_seq = 0;
CdromSectorRecord s_sectors[kCdromHistoryEntries];
u64 s_sector_seq = 0;
CdromTimingRecord s_timing[kCdromTimingEntries];
u64 s_timing_total = 0;
CdromReadBurst s_bursts[kCdromBurstEntries];
u64 s_burst_count = 0;

// Empties a ring written only at seq modulo its size: the slots past the
// first seq were never written since the last clear and are still zero, so
// a boot does not fault in pages of a ring it never used.
template <typename Entry, u32 N>
void clear_written(Entry (&ring)[N], u64 &seq) {
    std::memset(ring, 0, sizeof(Entry) * (seq < N ? seq : N));
    seq = 0;
}

// No sequence number reaches this value, and timing_at answers null for it, so the cursor
// functions need no separate test for an empty cursor.
constexpr u64 kNoRecord = ~u64(0);
u64 s_current_seq = kNoRecord;  // the sector being delivered
// The sector whose interrupt is waiting for its turn. There is one such place, so holding a second
// sector displaces the first.
u64 s_held_seq = kNoRecord;
// The sector whose interrupt is armed but not yet exposed.
u64 s_armed_seq = kNoRecord;

// The statistics window starts at this record number. Moving the start instead of emptying the
// ring keeps sequence numbers growing and older records readable.
u64 s_window_records = 0;
u64 s_window_cycle = 0;
u64 s_stream_starts_base = 0;
u64 s_probe_count[PROBE_COUNT];
u64 s_probe_cycles[PROBE_COUNT];

// Cycles left until a deadline, 0 when none is set or it has passed. The cap at 0x7FFFFFFF keeps a
// distant deadline from wrapping in 32 bits.
u32 remaining(u64 due) {
    const u64 t = now();
    if (due == 0 || due <= t) return 0;
    const u64 d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : u32(d);
}

CdromTimingRecord *timing_at(u64 seq) {
    // Refuses a number not yet issued or already overwritten. With 5000 records written, 904 is
    // the oldest kept (5000 - 904 = 4096), and 903 answers null.
    if (seq == kNoRecord || seq >= s_timing_total || s_timing_total - seq > kCdromTimingEntries) return nullptr;
    CdromTimingRecord &r = s_timing[seq % kCdromTimingEntries];
    return r.seq == seq ? &r : nullptr;
}

}  // namespace

namespace cdrom_impl {

// Copies the controller state as it stands at the call, so whether a caller traces before or after
// changing a register decides which value the entry shows.
void trace(u8 kind, u32 address, u32 value, u32 width) {
    CdromTraceEntry &e = s_trace[s_trace_seq % kCdromTraceEntries];
    e.seq = s_trace_seq++;
    e.address = address;
    e.value = value;
    e.func_addr = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.frame = frame_now();
    e.i_stat = g_i_stat;
    e.kind = kind;
    e.width = u8(width);
    e.index_reg = g_cd.index_reg;
    e.stat_reg = g_cd.stat_reg;
    e.irq_enable = g_cd.irq_enable;
    e.irq_flag = g_cd.irq_flag;
    e.param_count = g_cd.param_count;
    e.response_read = g_cd.response_read;
    e.response_count = g_cd.response_count;
    // A flag for unread data, not a byte count; fifo_pos and fifo_size give the amounts.
    e.fifo_unread = slot_unread(g_cd.data_fifo) ? 1 : 0;
    e.request_reg = g_cd.request_reg;
    e.mode_reg = g_cd.mode_reg;
    e.pending_cmd = g_cd.pending.cmd;
    e.pending_active = g_cd.pending.active;
    e.reading = g_cd.reading;
    e.read_cmd = g_cd.read_cmd;
    e.fifo_pos = g_cd.data_fifo.pos;
    e.fifo_size = g_cd.data_fifo.size;
    e.pending_remaining = g_cd.pending.active ? remaining(g_cd.pending.due) : 0;
    e.read_delay = g_cd.read_delay;
}

void record_command(u8 kind, u8 cmd, const u8 *params, u32 param_count) {
    CdromCommandRecord &r = s_commands[s_command_seq % kCdromHistoryEntries];
    // The slot may hold an older command, so it is cleared first; unused parameter and response
    // bytes then read as zero.
    r = CdromCommandRecord{};
    r.seq = s_command_seq++;
    r.cycle = now();
    r.frame = frame_now();
    r.func_addr = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.i_stat = g_i_stat;
    r.kind = kind;
    r.cmd = cmd;
    r.param_count = u8(param_count > 16 ? 16 : param_count);
    if (params) std::memcpy(r.params, params, r.param_count);
    r.stat_reg = g_cd.stat_reg;
    r.request_reg = g_cd.request_reg;
    r.irq_enable = g_cd.irq_enable;
    r.irq_flag = g_cd.irq_flag;
    r.mode_reg = g_cd.mode_reg;
    r.seek_min = g_cd.seek_min;
    r.seek_sec = g_cd.seek_sec;
    r.seek_sect = g_cd.seek_sect;
    r.read_min = u8(g_cd.read_min);
    r.read_sec = u8(g_cd.read_sec);
    r.read_sect = u8(g_cd.read_sect);
    r.read_cmd = g_cd.read_cmd;
    r.reading = g_cd.reading ? 1 : 0;
    r.pending_cmd = g_cd.pending.cmd;
    r.pending_active = g_cd.pending.active ? 1 : 0;
    r.queued_cmd = g_cd.queued_cmd.cmd;
    r.queued_busy = g_cd.queued_cmd.busy ? 1 : 0;
    r.response_count = u8(g_cd.response_count > 16 ? 16 : g_cd.response_count);
    // Copies from the start of the response FIFO and not from response_read, so the record does
    // not depend on how far the guest has read.
    std::memcpy(r.response, g_cd.response_fifo, r.response_count);
}

// Keeps the full length but only the first 128 data bytes. A null header leaves the XA fields
// zero. The raw flag comes from g_cd, so the last-sector fields must be up to date before the
// call.
void record_sector(s32 lba, const XaSectorHeader *header, const u8 *data, u32 size) {
    CdromSectorRecord &r = s_sectors[s_sector_seq % kCdromHistoryEntries];
    r = CdromSectorRecord{};
    r.seq = s_sector_seq++;
    r.lba = lba;
    r.length = size;
    r.frame = frame_now();
    r.mode_reg = g_cd.mode_reg;
    r.have_raw = g_cd.last_sector_have_raw;
    if (header) {
        r.header_mode = header->mode;
        r.xa_file = header->file;
        r.xa_channel = header->channel;
        r.xa_submode = header->submode;
        r.xa_coding = header->coding;
        r.filed = header->filed;
        r.decoded = header->decoded;
        r.audio = header->audio;
    }
    r.copied = u16(size < sizeof r.data ? size : sizeof r.data);
    if (data) std::memcpy(r.data, data, r.copied);
}

void record_burst_sector() {
    const u32 frame = frame_now();
    const u64 tick = plat_mono_ms();
    CdromReadBurst *newest = s_burst_count ? &s_bursts[(s_burst_count - 1) % kCdromBurstEntries] : nullptr;
    // A gap of more than 30 frames starts a new burst. After a sector at frame 100, one at frame
    // 130 still joins and one at 131 does not.
    if (!newest || newest->last_frame + 30 < frame) {
        newest = &s_bursts[s_burst_count++ % kCdromBurstEntries];
        *newest = CdromReadBurst{};
        newest->first_frame = frame;
        newest->first_tick = tick;
    }
    newest->last_frame = frame;
    newest->last_tick = tick;
    ++newest->sectors;
    // Rate and divisor are rewritten by each sector, so a burst shows those of its latest one. A
    // warm route reads at its own rate, shown with divisor 0 like the instant speed.
    if (g_cd.warm_active && warm_route_in_range()) {
        newest->rate = u32(g_cd.warm_routes[g_cd.warm_active_index].rate);
        newest->divisor = 0;
    } else {
        newest->rate = u32(g_cd.instant_max_per_frame);
        newest->divisor = u32(g_cd.disc_speed_divisor);
    }
}

// Timing records and bursts are kept; the timing window has its own reset.
void clear_debug_rings() {
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
}

// Opens the record for the sector being delivered and makes it current, so it must run before the
// mark, hold and arm calls for that sector.
void timing_begin(u64 due) {
    CdromTimingRecord &r = s_timing[s_timing_total % kCdromTimingEntries];
    r = CdromTimingRecord{};
    r.seq = s_timing_total++;
    // Without a deadline the sector counts as due now, which the statistics show as exactly on
    // schedule.
    r.due_cycle = due ? due : now();
    r.taken_cycle = now();
    r.frame = frame_now();
    r.lba = read_position() - 150;
    s_current_seq = r.seq;
}

void timing_mark_current(u8 flags) {
    if (CdromTimingRecord *r = timing_at(s_current_seq)) r->flags |= flags;
}

// A sector still held when the next one arrives loses its interrupt. If sector 10 is held and then
// 11, record 10 ends with flags 0x04 and 0x08, and 11 takes its place. The new sector is marked
// before the cursors move, because the mark goes through s_current_seq.
void timing_hold_current() {
    if (CdromTimingRecord *held = timing_at(s_held_seq)) held->flags |= 0x08;
    timing_mark_current(0x04);
    s_held_seq = s_current_seq;
    s_current_seq = kNoRecord;
}

namespace {

// The armed cursor is replaced even if the previous record was never exposed; that record then
// keeps 0x10 without 0x20.
void arm(u64 seq) {
    s_armed_seq = seq;
    if (CdromTimingRecord *r = timing_at(seq)) {
        r->flags |= 0x10;
        r->armed_cycle = now();
    }
}

}  // namespace

// For a sector whose interrupt is armed straight from delivery. Emptying the cursor keeps later
// marks off this record.
void timing_arm_current() {
    arm(s_current_seq);
    s_current_seq = kNoRecord;
}

// For a sector that waited: its record keeps 0x04 and gains 0x10, and the held place becomes free,
// so the next hold does not mark it lost.
void timing_arm_held() {
    arm(s_held_seq);
    s_held_seq = kNoRecord;
}

void timing_expose() {
    if (CdromTimingRecord *r = timing_at(s_armed_seq)) {
        r->flags |= 0x20;
        r->exposed_cycle = now();
    }
    // Cleared even when the record has been overwritten, so one arming gives at most one exposure.
    s_armed_seq = kNoRecord;
}

void probe_note(Probe probe, s64 cycles) {
    ++s_probe_count[probe];
    // A negative duration adds nothing to the sum but still counts as an occurrence.
    s_probe_cycles[probe] += u64(cycles < 0 ? 0 : cycles);
}

}  // namespace cdrom_impl

// Hands out the live ring, not a copy, and answers how many entries were written since the last
// clear. Once that passes the ring size, only the newest 65,536 are there. A null pointer asks for
// the count alone.
u64 cdrom_debug_get_trace(const CdromTraceEntry **out_ring) {
    if (out_ring) *out_ring = s_trace;
    return s_trace_seq;
}

u64 cdrom_debug_get_command_history(const CdromCommandRecord **out_ring) {
    if (out_ring) *out_ring = s_commands;
    return s_command_seq;
}

u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out_ring) {
    if (out_ring) *out_ring = s_sectors;
    return s_sector_seq;
}

void cdrom_debug_clear_trace() { clear_written(s_trace, s_trace_seq); }

void cdrom_debug_clear_command_history() { clear_written(s_commands, s_command_seq); }

void cdrom_debug_clear_sector_history() { clear_written(s_sectors, s_sector_seq); }

void cdrom_debug_snapshot(CdromDebugSnapshot *out) {
    if (!out) return;
    CdromDebugSnapshot &s = *out;
    s = CdromDebugSnapshot{};
    s.trace_count = s_trace_seq;
    s.index_reg = g_cd.index_reg;
    s.stat_reg = g_cd.stat_reg;
    s.request_reg = g_cd.request_reg;
    s.irq_enable = g_cd.irq_enable;
    s.irq_flag = g_cd.irq_flag;
    s.mode_reg = g_cd.mode_reg;
    s.seek_min = g_cd.seek_min;
    s.seek_sec = g_cd.seek_sec;
    s.seek_sect = g_cd.seek_sect;
    s.pending_cmd = g_cd.pending.cmd;
    s.queued_cmd = g_cd.queued_cmd.cmd;
    s.queued_busy = g_cd.queued_cmd.busy;
    s.queued_param_count = g_cd.queued_cmd.param_count;
    s.disc_present = cdrom_has_disc();
    s.param_count = g_cd.param_count;
    s.response_read = g_cd.response_read;
    s.response_count = g_cd.response_count;
    s.fifo_pos = g_cd.data_fifo.pos;
    s.fifo_unread = slot_unread(g_cd.data_fifo) ? 1 : 0;
    s.fifo_size = g_cd.data_fifo.size;
    s.reading = g_cd.reading;
    s.read_min = g_cd.read_min;
    s.read_sec = g_cd.read_sec;
    s.read_sect = g_cd.read_sect;
    s.read_cmd = g_cd.read_cmd;
    s.filter_file = g_cd.filter_file;
    s.filter_channel = g_cd.filter_channel;
    s.cd_muted = g_cd.cd_muted;
    s.read_delay = u32(g_cd.read_delay);
    s.irq_present_remaining = remaining(g_cd.irq_present_due);
    // The countdown is reported only while a second response is active, so an old deadline never
    // shows as time left.
    s.pending_active = g_cd.pending.active;
    s.pending_remaining = g_cd.pending.active ? remaining(g_cd.pending.due) : 0;
    s.pending_aux_flag = g_cd.pending.aux_flag;
    s.disc_speed_divisor = u32(g_cd.disc_speed_divisor);
    s.i_stat = g_i_stat;
    s.last_sector_lba = u32(g_cd.last_sector_lba);
    s.last_sector_size = u32(g_cd.last_sector_size);
    s.last_sector_frame = g_cd.last_sector_frame;
    s.last_sector_mode = g_cd.last_sector_mode;
    s.last_sector_have_raw = g_cd.last_sector_have_raw;
    s.int1_pended = g_cd.counters.int1_pended;
    s.int1_lost = g_cd.counters.int1_lost;
    s.ring_starved = g_cd.counters.ring_starved;
    s.ring_dropped = g_cd.counters.ring_dropped;
    s.accel_consumer_waits = g_cd.counters.accel_consumer_waits;
    s.accel_consumer_wait_cycles = g_cd.counters.accel_consumer_wait_cycles;
    s.pending_dataready = g_cd.pending_dataready;
}

u32 cdrom_debug_copy_last_sector(u32 offset, u32 length, u8 *dest, CdromLastSectorInfo *info) {
    // The info is filled before the range checks, so a caller can pass a null dest to learn the
    // size and position alone.
    if (info) {
        info->fifo_unread = slot_unread(g_cd.data_fifo) ? 1 : 0;
        info->fifo_pos = g_cd.data_fifo.pos;
        info->fifo_size = g_cd.data_fifo.size;
        info->last_sector_lba = g_cd.last_sector_lba;
        info->last_sector_size = g_cd.last_sector_size;
        info->last_sector_frame = g_cd.last_sector_frame;
        info->last_sector_mode = g_cd.last_sector_mode;
        info->last_sector_have_raw = g_cd.last_sector_have_raw;
    }
    const u32 size = g_cd.last_sector_size > 0 ? u32(g_cd.last_sector_size) : 0;
    if (!dest || offset >= size) return 0;
    // Comparing with size - offset avoids the overflow that offset + length could have. For a
    // 2048-byte sector, offset 2000 and length 100 copy 48 bytes.
    const u32 n = length < size - offset ? length : size - offset;
    std::memcpy(dest, g_cd.last_sector_buffer + offset, n);
    return n;
}

u32 cdrom_get_bursts(CdromReadBurst *out, u32 max) {
    if (!out) return 0;
    u64 n = s_burst_count < kCdromBurstEntries ? s_burst_count : kCdromBurstEntries;
    if (max < n) n = max;
    // Walks back from the last burst written. n never exceeds the burst count, so the subtraction
    // cannot go below zero.
    for (u64 i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_count - 1 - i) % kCdromBurstEntries];
    return u32(n);
}

u64 cdrom_get_burst_total() { return s_burst_count; }
u64 cdrom_timing_total() { return s_timing_total; }

int cdrom_timing_record(u64 seq, CdromTimingRecord *out) {
    // Answers 0 once the record has been overwritten; a null out only asks whether it is still
    // there.
    const CdromTimingRecord *r = timing_at(seq);
    if (!r) return 0;
    if (out) *out = *r;
    return 1;
}

// Starts a new window. Stream starts are counted on in g_cd, so their current value becomes the
// base to subtract, while the probe sums belong here and are zeroed.
void cdrom_timing_reset() {
    s_window_records = s_timing_total;
    s_window_cycle = now();
    s_stream_starts_base = g_cd.counters.stream_starts;
    std::memset(s_probe_count, 0, sizeof s_probe_count);
    std::memset(s_probe_cycles, 0, sizeof s_probe_cycles);
}

namespace {

// Works like snprintf: the text is cut to fit with its terminator, but the answer is the full
// length. 300 characters into a 256-byte buffer store 255 and answer 300, so an answer of size or
// more tells the caller it was cut.
int emit(char *buffer, int size, const fmt::memory_buffer &text) {
    if (buffer && size > 0) {
        const std::size_t n = text.size() < std::size_t(size - 1) ? text.size() : std::size_t(size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return int(text.size());
}

}  // namespace

int cdrom_timing_stats_json(char *buffer, int size) {
    using ull = unsigned long long;
    const u64 since = s_timing_total - s_window_records;
    // Records the ring has lost cannot be counted: 5000 since the reset give 4096 kept and 904
    // dropped.
    const u64 kept = since < kCdromTimingEntries ? since : kCdromTimingEntries;
    const u64 dropped = since - kept;
    u64 data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    u64 armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
    u64 pended = 0, lost = 0, refills = 0, min_due = ~u64(0), max_taken = 0;
    for (u64 seq = s_timing_total - kept; seq < s_timing_total; ++seq) {
        const CdromTimingRecord *r = timing_at(seq);
        // Only sectors filed for the guest count, so XA audio and filtered sectors do not affect
        // the delivery figures.
        if (!r || !(r->flags & 0x01)) continue;
        ++data;
        // The unsigned difference is read as signed, so a sector taken before its deadline comes
        // out negative.
        const s64 d = s64(r->taken_cycle - r->due_cycle);
        if (d == 0) ++exact;
        if (d < 0) ++early;
        if (d > 0) ++late;
        if (d >= 0) {
            late_sum += u64(d);
            if (u64(d) > late_max) late_max = u64(d);
            // The bins are 0, 1-64, 65-1024, 1025-5000 and more cycles late; 100 cycles late goes
            // to the third. Early sectors are in none.
            bins[d == 0 ? 0 : d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
        }
        if (r->flags & 0x10) {
            ++armed;
            // Arming and exposure delays both run from the moment the sector was taken, not from
            // its deadline, so schedule lateness is not counted again.
            const u64 a = r->armed_cycle - r->taken_cycle;
            arm_sum += a;
            if (a > arm_max) arm_max = a;
        }
        if (r->flags & 0x20) {
            ++exposed;
            const u64 e = r->exposed_cycle - r->taken_cycle;
            exp_sum += e;
            if (e > exp_max) exp_max = e;
            // One sector at single speed lasts 33,868,800 / 75 = 451,584 cycles.
            if (e > 451584) ++over;
        }
        if (r->flags & 0x04) ++pended;
        if (r->flags & 0x08) ++lost;
        if (r->flags & 0x02) ++refills;
        if (r->due_cycle < min_due) min_due = r->due_cycle;
        if (r->taken_cycle > max_taken) max_taken = r->taken_cycle;
    }
    // Runs from the earliest deadline to the latest delivery. With no data sector min_due is still
    // its starting maximum, so the span is set to 0.
    const u64 span = data ? max_taken - min_due : 0;
    u64 latency = 0;
    // A plain sum over the probes: cycles covered by two of them count twice.
    for (int p = 0; p < PROBE_COUNT; ++p) latency += s_probe_cycles[p];
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text),
                   "\"stream_starts\":{},\"records\":{},\"dropped\":{},\"data_sectors\":{},\"schedule_exact\":{},"
                   "\"schedule_early\":{},\"schedule_late\":{},\"late_cycles_avg\":{},\"late_cycles_max\":{},"
                   "\"late_bins\":[{},{},{},{},{}],\"irq_armed\":{},\"arm_delay_avg\":{},\"arm_delay_max\":{},",
                   ull(g_cd.counters.stream_starts - s_stream_starts_base), ull(kept), ull(dropped), ull(data),
                   ull(exact), ull(early), ull(late), ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]),
                   ull(bins[1]), ull(bins[2]), ull(bins[3]), ull(bins[4]), ull(armed),
                   ull(armed ? arm_sum / armed : 0), ull(arm_max));
    fmt::format_to(std::back_inserter(text),
                   "\"intc_exposed\":{},\"exposure_delay_avg\":{},\"exposure_delay_max\":{},"
                   "\"exposure_over_1x_sector\":{},\"pended\":{},\"lost\":{},\"dma_refills\":{},"
                   "\"data_span_cycles\":{},\"window_cycles\":{},",
                   ull(exposed), ull(exposed ? exp_sum / exposed : 0), ull(exp_max), ull(over), ull(pended), ull(lost),
                   ull(refills), ull(span), ull(now() - s_window_cycle));
    fmt::format_to(std::back_inserter(text),
                   "\"read_start_count\":{},\"read_start_cycles\":{},\"pause_count\":{},\"pause_cycles\":{},"
                   "\"seek_count\":{},\"seek_cycles\":{},\"motor_count\":{},\"motor_cycles\":{},\"stop_count\":{},"
                   "\"stop_cycles\":{},\"latency_upper_cycles\":{}",
                   ull(s_probe_count[PROBE_READ_START]), ull(s_probe_cycles[PROBE_READ_START]),
                   ull(s_probe_count[PROBE_PAUSE]), ull(s_probe_cycles[PROBE_PAUSE]), ull(s_probe_count[PROBE_SEEK]),
                   ull(s_probe_cycles[PROBE_SEEK]), ull(s_probe_count[PROBE_MOTOR]), ull(s_probe_cycles[PROBE_MOTOR]),
                   ull(s_probe_count[PROBE_STOP]), ull(s_probe_cycles[PROBE_STOP]), ull(latency));
    return emit(buffer, size, text);
}

int cdrom_warm_route_stats_json(char *buffer, int size) {
    using ull = unsigned long long;
    // Picks the route to describe: the active one, else the first configured, so its settings show
    // before any route has run. active_route still reports -1 in that case, and with no routes at
    // all arm_lba is -1 and the entry count and rate are 0.
    int shown = -1;
    if (warm_route_in_range())
        shown = g_cd.warm_active_index;
    else if (g_cd.warm_routes_count > 0)
        shown = 0;
    const WarmRoute *route = shown >= 0 ? &g_cd.warm_routes[shown] : nullptr;
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text),
                   "\"configured\":{},\"enabled\":{},\"armed\":{},\"active\":{},\"routes\":{},\"active_route\":{},"
                   "\"arm_lba\":{},\"route_entries\":{},\"next_entry\":{},\"rate\":{},\"matches\":{},"
                   "\"mismatches\":{},\"sectors\":{},\"consumer_waits\":{},\"consumer_wait_cycles\":{}",
                   int(g_cd.warm_configured), int(g_cd.warm_enabled), int(g_cd.warm_armed), int(g_cd.warm_active),
                   g_cd.warm_routes_count, warm_route_in_range() ? g_cd.warm_active_index : -1,
                   route ? route->arm_lba : -1, route ? route->count : 0, g_cd.warm_next, route ? route->rate : 0,
                   ull(g_cd.counters.warm_matches), ull(g_cd.counters.warm_mismatches), ull(g_cd.counters.warm_sectors),
                   ull(g_cd.counters.warm_consumer_waits), ull(g_cd.counters.warm_consumer_wait_cycles));
    return emit(buffer, size, text);
}
