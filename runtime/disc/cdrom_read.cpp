// Read side of the CD-ROM controller: read streams paced in guest cycles,
// the ring of eight sector slots, the data FIFO that the guest and DMA
// channel 3 drain, held data-ready interrupts, disc speed modes and warm routes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom.h"
#include "cdrom_internal.h"
#include "dma.h"
#include "iso.h"
#include "psx_interrupts.h"

namespace cdrom_impl {

namespace {

// Equals 564480 / 32, so a warm route whose index is out of range still runs at 32 sectors per
// frame.
constexpr s32 kWarmFallbackPeriod = 17640;

// Mode bit 0x80 selects double speed: 225792 cycles a sector, against 451584 at single speed.
s32 native_period() { return (g_cd.mode_reg & 0x80) ? kPeriodDouble : kPeriodSingle; }

// XA streams and streaming modes always run at the console's pace.
bool native_pace_forced() { return g_cd.xa_stream_active || (g_cd.mode_reg & 0x48); }

// Keeps very high rates from shrinking a period towards zero: 564480 / 4096 gives 137 cycles,
// which becomes 500.
s32 at_least_min(s32 v) { return v < kMinPeriod ? kMinPeriod : v; }

// The division relies on cdrom_register_warm_route having clamped the rate to at least 1.
s32 warm_period() {
    if (!warm_route_in_range()) return kWarmFallbackPeriod;
    return at_least_min(kFrameCycles / g_cd.warm_routes[g_cd.warm_active_index].rate);
}

// The divisor must be at least 1, which cdrom_set_instant_rate enforces. From 1128 sectors per
// frame upwards the result is 500 cycles.
s32 instant_period() { return at_least_min(kFrameCycles / g_cd.instant_max_per_frame); }

// A native or divided stream waits two sector periods before its first sector, while warm and
// instant streams wait one. At double speed with divisor 4 the delay is 451584 / 4 = 112896
// cycles. The order of the tests must match sector_period, or the first sector and the later ones
// would follow different pace rules.
s32 first_delay() {
    const s32 two_p = 2 * native_period();
    if (native_pace_forced()) return two_p;
    if (g_cd.warm_active) return warm_period();
    if (g_cd.disc_speed_divisor >= 1) return at_least_min(two_p / g_cd.disc_speed_divisor);
    return instant_period();
}

// The environment is read on the first call and the answer is kept, so a later change to the
// variable has no effect. Unset, or a value starting with 0, means off.
int dma_trace_enabled() {
    static int enabled = -1;
    if (enabled < 0) {
        const char *v = std::getenv("PSX_CD_DMA_TRACE");
        enabled = (v && v[0] != '0') ? 1 : 0;
    }
    return enabled;
}

bool bisect_log_enabled() {
    static int enabled = -1;
    if (enabled < 0) {
        const char *v = std::getenv("PSX_RB_CD_BISECT");
        enabled = (v && v[0] != '0') ? 1 : 0;
    }
    return enabled != 0;
}

void log_stream_start(s32 delay) {
    const u64 t = now();
    // A present time already reached is shown as 0, which keeps the unsigned subtraction from
    // wrapping.
    const s64 present = g_cd.irq_present_due > t ? s64(g_cd.irq_present_due - t) : 0;
    std::fprintf(stderr,
                 "vexilcast: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 static_cast<unsigned long long>(t), interrupts_get_cycles_since_vblank(), delay, g_cd.mode_reg,
                 g_cd.disc_speed_divisor, g_cd.read_cmd, read_position() - 150, g_cd.read_min, g_cd.read_sec,
                 g_cd.read_sect, g_cd.irq_flag, int(present > 0x7FFFFFFF ? 0x7FFFFFFF : present));
}

void note_burst() {
    const u32 frame = frame_now();
    // Sectors filed up to 30 frames apart belong to one burst. After a sector in frame 100, one in
    // frame 130 extends the burst and one in frame 131 starts a new one. cdrom_load_in_progress
    // uses the same 30 frames.
    if (g_cd.burst_count == 0 || g_cd.burst_last_frame + 30 < frame) ++g_cd.burst_count;
    g_cd.burst_last_frame = frame;
}

}  // namespace

// Forced native pace wins over a warm route, which wins over the divisor; a divisor below 1 means
// instant mode. Double speed with divisor 4 gives 225792 / 4 = 56448 cycles.
s32 sector_period() {
    const s32 p = native_period();
    if (native_pace_forced()) return p;
    if (g_cd.warm_active) return warm_period();
    if (g_cd.disc_speed_divisor >= 1) return at_least_min(p / g_cd.disc_speed_divisor);
    return instant_period();
}

bool ring_has_unread() {
    for (const SectorSlot &slot : g_cd.ring)
        if (slot_unread(slot)) return true;
    return false;
}

bool warm_route_in_range() { return g_cd.warm_active_index >= 0 && g_cd.warm_active_index < g_cd.warm_routes_count; }

// A standing interrupt does not count as falling behind while the CD-ROM DMA runs, because the
// guest is then draining data. A held data-ready counts in either case.
bool consumer_behind() { return g_cd.pending_dataready || (g_cd.irq_flag && !dma_cdrom_transfer_active()); }

// Drops only the match in progress. The registered routes and the configured and enabled flags
// stay, so the next Setloc to an arm LBA can start again.
void warm_route_disarm() {
    g_cd.warm_armed = 0;
    g_cd.warm_armed_lba = -1;
    g_cd.warm_active = 0;
    g_cd.warm_active_index = -1;
    g_cd.warm_next = 0;
    g_cd.warm_last_lba = -1;
}

// A route goes from armed, by a Setloc to its arm LBA, to active, by a Setloc to its first entry,
// and then has to see its entries in order. The arm LBAs are tested first, so one of them restarts
// the matching even in the middle of an active route.
void warm_route_on_setloc(s32 lba) {
    if (!g_cd.warm_configured || !g_cd.warm_enabled) return;
    for (int i = 0; i < g_cd.warm_routes_count; ++i) {
        if (g_cd.warm_routes[i].arm_lba != lba) continue;
        warm_route_disarm();
        g_cd.warm_armed = 1;
        g_cd.warm_armed_lba = lba;
        g_cd.warm_last_lba = lba;
        return;
    }
    if (g_cd.warm_active) {
        // A repeated Setloc to the same sector, such as a retry, neither advances the route nor
        // breaks it.
        if (lba == g_cd.warm_last_lba) return;
        if (warm_route_in_range()) {
            const WarmRoute &route = g_cd.warm_routes[g_cd.warm_active_index];
            if (g_cd.warm_next < route.count && route.lbas[g_cd.warm_next] == lba) {
                g_cd.warm_last_lba = lba;
                ++g_cd.warm_next;
                return;
            }
        }
        // Reached by an unexpected LBA, and also by any new LBA once all entries have been used,
        // so a finished route ends here too.
        ++g_cd.counters.warm_mismatches;
        warm_route_disarm();
        return;
    }
    if (!g_cd.warm_armed) return;
    for (int i = 0; i < g_cd.warm_routes_count; ++i) {
        const WarmRoute &route = g_cd.warm_routes[i];
        // Several routes may share one arm LBA; their first entries tell them apart, and the
        // earliest registered match wins.
        if (route.arm_lba != g_cd.warm_armed_lba || route.lbas[0] != lba) continue;
        g_cd.warm_active_index = i;
        ++g_cd.counters.warm_matches;
        g_cd.warm_armed = 0;
        g_cd.warm_armed_lba = -1;
        g_cd.warm_active = 1;
        // Entry 0 has just been matched, so the next Setloc is compared with entry 1.
        g_cd.warm_next = 1;
        g_cd.warm_last_lba = lba;
        return;
    }
    ++g_cd.counters.warm_mismatches;
    g_cd.warm_armed = 0;
    g_cd.warm_armed_lba = -1;
}

// The slot must be 0..7. Anything unread in the FIFO is overwritten, so callers first check that
// it is drained.
void load_fifo_from_slot(int slot) {
    SectorSlot &from = g_cd.ring[slot];
    std::memcpy(g_cd.data_fifo.data, from.data, size_t(from.size));
    g_cd.data_fifo.size = from.size;
    g_cd.data_fifo.pos = 0;
    // Marks the slot as consumed, so the same sector is not loaded twice and its later reuse is
    // not counted as a drop.
    from.pos = from.size;
}

// The automatic loads take a slot only while it holds an unread sector.
void auto_load(int slot) {
    // Request bit 0x80 is the guest asking for data. A partly read FIFO is left alone, since
    // replacing it would switch sectors in the middle of a transfer.
    if ((g_cd.request_reg & 0x80) && !slot_unread(g_cd.data_fifo) && slot_unread(g_cd.ring[slot]))
        load_fifo_from_slot(slot);
}

// Carries at 75 sectors and 60 seconds, so 02:59:74 is followed by 03:00:00. The fields are plain
// binary, not BCD.
void advance_read_position() {
    if (++g_cd.read_sect >= 75) {
        g_cd.read_sect = 0;
        if (++g_cd.read_sec >= 60) {
            g_cd.read_sec = 0;
            ++g_cd.read_min;
        }
    }
}

// Handles a read command sent while a stream already runs. If no Setloc is pending, or it names
// the very sector due next, the command is acknowledged here with interrupt 3 and the ring and
// delay stay as they are. A return of 0 means nothing was changed or answered.
int read_continues_current_stream() {
    if (!g_cd.reading) return 0;
    // setloc_lba counts from the start of the data area and read_position() is absolute, hence the
    // 150 sectors (two seconds) between them.
    if (g_cd.setloc_pending && g_cd.setloc_lba + 150 != read_position()) return 0;
    g_cd.setloc_pending = 0;
    response_push(g_cd.stat_reg);
    set_irq(3);
    return 1;
}

// Everything left from the previous stream is dropped before the new position and delay are set,
// so an old sector cannot be taken for one of the new stream.
void start_read_stream(u8 cmd) {
    stop_cdda();
    g_cd.stat_reg &= 0x7F;
    std::memset(&g_cd.data_fifo, 0, sizeof g_cd.data_fifo);
    g_cd.request_reg &= 0x7F;
    // Zero size is what marks a slot empty; the data bytes may stay because
    // read_sector_at_with_raw clears a slot before filling it.
    for (SectorSlot &slot : g_cd.ring) slot.size = slot.pos = 0;
    g_cd.ring_read = g_cd.ring_write = 0;
    drop_held_dataready();
    if (g_cd.mode_reg & 0x40) {
        xa_stream_reset();
        spu_reset();
    }
    // Without a pending Setloc the stream resumes at the current read position, just past the last
    // sector read.
    if (g_cd.setloc_pending) {
        g_cd.last_sector_header_stale = 1;
        g_cd.read_min = g_cd.seek_min;
        g_cd.read_sec = g_cd.seek_sec;
        g_cd.read_sect = g_cd.seek_sect;
    }
    g_cd.setloc_pending = 0;
    g_cd.read_cmd = cmd;
    const s32 delay = first_delay();
    g_cd.read_delay = delay;
    // Motor on (0x02) and reading (0x20).
    g_cd.stat_reg |= 0x22;
    g_cd.reading = 1;
    ++g_cd.counters.stream_starts;
    g_cd.next_sector_due = now() + u64(delay);
    probe_note(PROBE_READ_START, delay);
    if (bisect_log_enabled()) log_stream_start(delay);
    if (g_cd_services.event_ring_record_aux) g_cd_services.event_ring_record_aux(9, 18, delay);
}

// Reads one sector, classifies it by its XA subheader and files it in the ring unless it is audio.
// It raises no interrupt: the result tells the caller whether there is data to announce. A
// non-null `raw` must hold a full 2352-byte sector and replaces the disc read.
int read_sector_at_with_raw(s32 minute, s32 second, s32 sector, const u8 *raw) {
    // Turns an absolute position into an LBA: 00:02:16 is 2 * 75 + 16 - 150 = 16.
    const s32 lba = (minute * 60 + second) * 75 + sector - 150;
    u8 raw_buffer[2352];
    u8 cooked[2048];
    const u8 *source = raw;
    if (!source && g_cd.iso_handle && iso_read_raw_sector(g_cd.iso_handle, lba, raw_buffer, 2352)) source = raw_buffer;
    const u8 *user = cooked;
    XaSectorHeader header{};
    if (source) {
        // User data follows 12 sync bytes, 4 header bytes and 8 subheader bytes.
        user = source + 24;
        header.mode = source[15];
        if (header.mode == 2) {
            header.file = source[16];
            header.channel = source[17];
            header.submode = source[18];
            header.coding = source[19];
        }
    } else if (!g_cd.iso_handle || !iso_read_sector(g_cd.iso_handle, lba, cooked, 2048)) {
        // An empty drive or a failed read yields a sector of zeros that goes on through the normal
        // path, so the stream keeps its pace.
        std::memset(cooked, 0, sizeof cooked);
    }

    int decoded = 0;
    if (source && g_cd_services.maybe_deliver_xa_audio)
        decoded = g_cd_services.maybe_deliver_xa_audio(source, lba, &header);

    const bool filter = (g_cd.mode_reg & 0x08) != 0;
    const bool match = header.file == g_cd.filter_file && header.channel == g_cd.filter_channel;
    // Needs both the real-time (0x40) and audio (0x04) bits: submode 0x64 qualifies, 0x48 does
    // not.
    const bool realtime_audio = header.mode == 2 && (header.submode & 0x44) == 0x44;
    // With the filter on, real-time audio stays out of the ring even if nothing decoded it, as for
    // a channel that was not selected. With the filter off, undecoded audio is filed as data.
    const bool filed = !decoded && !(filter && realtime_audio);
    header.filed = filed;
    header.decoded = u8(decoded ? 1 : 0);
    header.audio = u8(decoded || (filter && realtime_audio));
    // End of file (0x80) on an audio sector (0x04). With the filter on, only the selected file and
    // channel can end the stream.
    if ((header.submode & 0x84) == 0x84 && (!filter || match)) {
        g_cd.xa_end_marker = 1;
        // Mode bit 0x02 is auto-pause. Clearing `reading` here is what makes pace_read_stream stop
        // before it schedules another sector.
        if (g_cd.mode_reg & 0x02) {
            g_cd.reading = 0;
            g_cd.read_cmd = 0;
            g_cd.read_delay = 0;
            drop_held_dataready();
        }
    }

    if (filed) {
        // ring_write names the newest filled slot, not the next free one, so after a reset the
        // first sector goes into slot 1.
        const int k = (g_cd.ring_write + 1) % kRingSlots;
        SectorSlot &slot = g_cd.ring[k];
        if (slot_unread(slot)) ++g_cd.counters.ring_dropped;
        // The tail must be zero because the whole slot is copied to last_sector_buffer below, even
        // when only 2048 bytes are valid.
        std::memset(slot.data, 0, sizeof slot.data);
        if (!(g_cd.mode_reg & 0x20)) {
            std::memcpy(slot.data, user, 2048);
            slot.size = 2048;
        } else if (source) {
            // Whole-sector mode (0x20) gives everything after the 12 sync bytes: 2352 - 12 = 2340.
            std::memcpy(slot.data, source + 12, 2340);
            slot.size = 2340;
        } else {
            // With no raw sector, a header is built from the position and mode 2. The 8 subheader
            // bytes stay zero and the data starts at 12, which gives 12 + 2048 = 2060 bytes.
            slot.data[0] = bcd(minute);
            slot.data[1] = bcd(second);
            slot.data[2] = bcd(sector);
            slot.data[3] = 2;
            std::memcpy(slot.data + 12, user, 2048);
            slot.size = 2060;
        }
        slot.pos = 0;
        g_cd.ring_write = k;
        std::memcpy(g_cd.last_sector_buffer, slot.data, sizeof slot.data);
        g_cd.last_sector_size = slot.size;
        note_burst();
        record_burst_sector();
        if (g_cd.warm_active) ++g_cd.counters.warm_sectors;
    } else {
        std::memcpy(g_cd.last_sector_buffer, user, 2048);
        std::memset(g_cd.last_sector_buffer + 2048, 0, kSlotBytes - 2048);
        g_cd.last_sector_size = 2048;
    }
    g_cd.last_sector_lba = lba;
    g_cd.last_sector_header_stale = 0;
    g_cd.last_sector_raw_mode = header.mode;
    g_cd.last_sector_xa_file = header.file;
    g_cd.last_sector_xa_channel = header.channel;
    g_cd.last_sector_xa_submode = header.submode;
    g_cd.last_sector_xa_coding = header.coding;
    g_cd.last_sector_mode = g_cd.mode_reg;
    g_cd.last_sector_have_raw = source ? 1 : 0;
    g_cd.last_sector_frame = frame_now();
    record_sector(lba, &header, g_cd.last_sector_buffer, u32(g_cd.last_sector_size));
    trace('S', 0, u32(lba));
    if (!filed)
        trace('s', 0, u32(header.file) << 24 | u32(header.channel) << 16 | u32(header.submode) << 8 | header.coding);
    return filed ? 1 : 0;
}

void deliver_read_sector_with_raw(const u8 *raw) {
    if (slot_unread(g_cd.data_fifo)) trace('O', 0, u32(g_cd.data_fifo.pos));
    const int filed = read_sector_at_with_raw(g_cd.read_min, g_cd.read_sec, g_cd.read_sect, raw);
    advance_read_position();
    // The end of an XA file is reported as interrupt 4 instead of data-ready, and ring_read does
    // not move.
    if (g_cd.xa_end_marker) {
        g_cd.xa_end_marker = 0;
        response_clear();
        response_push(g_cd.stat_reg);
        set_irq(4);
        return;
    }
    if (!filed) return;
    timing_mark_current(0x01);
    // The response must be in place before set_irq, since the guest's handler reads it.
    response_clear();
    response_push(g_cd.stat_reg);
    // Jumps straight to the newest sector; older unread slots are passed over.
    g_cd.ring_read = g_cd.ring_write;
    auto_load(g_cd.ring_read);
    timing_arm_current();
    set_irq(1);
    ++g_cd.counters.dataready_fires;
}

// Raises a data-ready that was held while another interrupt stood. The due time is used up even if
// the interrupt still cannot be raised, so a sector that stays held needs a new one.
void deliver_held_dataready() {
    if (g_cd.pending_present_due == 0 || now() < g_cd.pending_present_due) return;
    g_cd.pending_present_due = 0;
    if (!g_cd.pending_dataready || g_cd.irq_flag != 0) return;
    g_cd.pending_dataready = 0;
    response_clear();
    // Status and slot are those saved when the sector was read, as the stream may have moved on
    // since.
    response_push(g_cd.pending_dataready_stat);
    g_cd.ring_read = g_cd.pending_dataready_slot;
    auto_load(g_cd.ring_read);
    timing_arm_held();
    set_irq(1);
    ++g_cd.counters.dataready_fires;
}

// Takes the guest cycles since the last call and reads at most one sector, however large `elapsed`
// is.
void pace_read_stream(u32 elapsed) {
    const bool behind = consumer_behind();
    // A warm route waits for the guest without a limit; read_delay stands still meanwhile.
    if (g_cd.warm_active && behind) {
        ++g_cd.counters.warm_consumer_waits;
        g_cd.counters.warm_consumer_wait_cycles += elapsed;
        return;
    }
    const s32 p = native_period();
    // An accelerated plain data stream also waits for a slow guest, but only until about one
    // native period has been spent on this sector. Then the countdown resumes, so the wait cannot
    // stall the stream for good.
    if (!g_cd.xa_stream_active && !(g_cd.mode_reg & 0x68) && g_cd.disc_speed_divisor != 1 && behind &&
        g_cd.accel_block_accum < p) {
        g_cd.accel_block_accum += s32(elapsed);
        ++g_cd.counters.accel_consumer_waits;
        g_cd.counters.accel_consumer_wait_cycles += elapsed;
        return;
    }
    g_cd.read_delay -= s32(elapsed);
    if (g_cd.read_delay > 0) return;

    timing_begin(g_cd.next_sector_due);
    // A standing interrupt rules out a new one, but the disc keeps turning, so the sector is read
    // anyway. During a DMA it simply becomes the current sector with no interrupt; otherwise its
    // data-ready is held.
    if (g_cd.irq_flag) {
        const bool dma = dma_cdrom_transfer_active() != 0;
        const int filed = read_sector_at_with_raw(g_cd.read_min, g_cd.read_sec, g_cd.read_sect, nullptr);
        advance_read_position();
        if (filed) timing_mark_current(dma ? 0x03 : 0x01);
        if (filed && dma) {
            g_cd.ring_read = g_cd.ring_write;
            if ((g_cd.request_reg & 0x80) && !slot_unread(g_cd.data_fifo)) load_fifo_from_slot(g_cd.ring_read);
        } else if (filed) {
            // Only one data-ready can be held. A newer one replaces it, and the older is counted
            // as lost.
            if (g_cd.pending_dataready) {
                ++g_cd.counters.int1_lost;
                trace('P', 0, u32(g_cd.last_sector_lba));
            }
            g_cd.pending_dataready = 1;
            g_cd.pending_dataready_stat = g_cd.stat_reg;
            g_cd.pending_dataready_slot = g_cd.ring_write;
            ++g_cd.counters.int1_pended;
            timing_hold_current();
        }
    } else {
        deliver_read_sector_with_raw(nullptr);
    }
    if (!g_cd.reading) return;  // auto-paused at an end marker

    g_cd.accel_block_accum = 0;
    const s32 period = sector_period();
    const s32 sum = g_cd.read_delay + period;
    // Carries the overshoot so the average pace holds: -300 + 225792 gives 225492. If the
    // overshoot is a whole period or more, the backlog is dropped and a full period starts.
    g_cd.read_delay = sum > 0 ? sum : period;
    g_cd.next_sector_due = now() + u64(g_cd.read_delay);
}

}  // namespace cdrom_impl

using namespace cdrom_impl;

// 1 is the console's speed, larger values divide the sector period, and values below 1 select
// instant mode.
void cdrom_set_speed(int divisor) { g_cd.disc_speed_divisor = divisor; }
// Takes effect only when cdrom_notify_game_started copies it into the active divisor.
void cdrom_set_game_speed(int divisor) { g_cd.game_divisor = divisor; }
void cdrom_notify_game_started() { g_cd.disc_speed_divisor = g_cd.game_divisor; }
int cdrom_get_speed() { return g_cd.disc_speed_divisor; }

void cdrom_set_instant_rate(int sectors_per_frame) {
    g_cd.instant_max_per_frame = sectors_per_frame < 1 ? 1 : (sectors_per_frame > 4096 ? 4096 : sectors_per_frame);
}

int cdrom_get_instant_rate() { return g_cd.instant_max_per_frame; }

void cdrom_register_warm_route(s32 arm_lba, const s32 *lbas, int count, int rate) {
    // An invalid route, or one beyond the table's 16, is ignored without any report to the caller.
    if (count < 1 || count > kMaxWarmEntries || !lbas || arm_lba < 0 || g_cd.warm_routes_count >= kMaxWarmRoutes)
        return;
    WarmRoute &route = g_cd.warm_routes[g_cd.warm_routes_count++];
    route = WarmRoute{};
    route.arm_lba = arm_lba;
    std::memcpy(route.lbas, lbas, sizeof(s32) * size_t(count));
    route.count = count;
    route.rate = rate < 1 ? 1 : (rate > 4096 ? 4096 : rate);
    g_cd.warm_configured = 1;
    // Registering a route also turns warm routes back on after cdrom_warm_route_set_enabled(0),
    // and the disarm below abandons a match in progress.
    g_cd.warm_enabled = 1;
    warm_route_disarm();
}

void cdrom_warm_route_set_enabled(int on) {
    g_cd.warm_enabled = on != 0;
    if (!on) warm_route_disarm();
}

s32 cdrom_get_setloc_lba() { return g_cd.setloc_lba; }
// This is the last Setloc target. The -1 set by a disc change comes out as 0xFFFFFFFF.
u32 cdrom_get_stream_start_lba() { return u32(g_cd.setloc_lba); }
s32 cdrom_get_delivered_lba() { return g_cd.last_sector_lba; }
u64 cdrom_get_stream_generation() { return g_cd.stream_generation; }
u64 cdrom_get_dataready_fires() { return g_cd.counters.dataready_fires; }
int cdrom_xa_stream_active() { return g_cd.xa_stream_active ? 1 : 0; }

int cdrom_fmv_stream_pending() { return (g_cd.xa_stream_active || (g_cd.reading && (g_cd.mode_reg & 0x68))) ? 1 : 0; }

int cdrom_data_read_active() { return (g_cd.reading && !g_cd.xa_stream_active) ? 1 : 0; }

int cdrom_load_in_progress() {
    if (g_cd.xa_stream_active) return 0;
    if (g_cd.reading) return 1;
    // The burst count is tested first because a last frame of 0 would look recent during the first
    // 30 frames. The tail bridges short gaps between reads.
    return (g_cd.burst_count > 0 && g_cd.burst_last_frame + 30 >= frame_now()) ? 1 : 0;
}

u32 cdrom_dma_sector_word_count() {
    // Counts the whole sector in words, not what is left of it: 2340 bytes give 585, 2060 give 515
    // and 2048 give 512.
    if (g_cd.data_fifo.size > 0) return u32(g_cd.data_fifo.size + 3) / 4;
    return (g_cd.mode_reg & 0x20) ? 585u : 512u;
}

// More than a query: while the DMA runs, it refills a drained FIFO from the current slot.
int cdrom_dma_ready() {
    if (!(g_cd.request_reg & 0x80)) return 0;
    if (!slot_unread(g_cd.data_fifo) && slot_unread(g_cd.ring[g_cd.ring_read]) && dma_cdrom_transfer_active())
        load_fifo_from_slot(g_cd.ring_read);
    if (g_cd.data_fifo.size - g_cd.data_fifo.pos >= 4) return 1;
    // Counts polls that found nothing to give although a newer sector is already in the ring.
    if (g_cd.ring_read != g_cd.ring_write) ++g_cd.counters.ring_starved;
    return 0;
}

u32 cdrom_dma_read() {
    SectorSlot &fifo = g_cd.data_fifo;
    // With no data requested or less than a word left, returns 0 and leaves the position alone.
    if (!(g_cd.request_reg & 0x80) || fifo.size - fifo.pos < 4) return 0;
    const u8 *b = fifo.data + fifo.pos;
    // The first byte is the lowest: 01 02 03 04 becomes 0x04030201.
    const u32 word = u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
    fifo.pos += 4;
    if (dma_trace_enabled()) trace('D', 0, word, 4);
    return word;
}
