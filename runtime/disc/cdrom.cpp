// Register side of the CD-ROM controller: FIFOs, commands with their first and
// second responses, the interrupt flag and its presentation on line 2, the
// advance step and the deadline the cycle model asks for.
#include "cdrom.h"

#include <cstring>
#include <initializer_list>

#include "cdrom_internal.h"
#include "cdrom_xa.h"
#include "iso.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

u64 g_cdrom_deliver_count = 0;

namespace cdrom_impl {

namespace {

State initial_state() {
    State s{};
    s.cd_pending_vol[0] = s.cd_decode_vol[0] = 0x80;
    s.cd_pending_vol[3] = s.cd_decode_vol[3] = 0x80;
    s.game_divisor = 1;
    s.disc_speed_divisor = 1;
    s.instant_max_per_frame = 32;
    s.stream_generation = 1;
    s.irq_enable = 0x1F;
    s.stat_reg = 0x10;
    // Sector 0 is a real position, so -1 means none yet; setloc, play and getloc test these fields
    // for >= 0.
    s.setloc_lba = -1;
    s.last_sector_lba = -1;
    s.warm_armed_lba = -1;
    s.warm_active_index = -1;
    s.warm_last_lba = -1;
    s.pending_dataready_slot = 0;
    s.xa_stream_file = s.xa_stream_channel = s.xa_stream_coding = 0xFF;
    return s;
}

}  // namespace

State g_cd = initial_state();
CdromServices g_cd_services{};

u64 now() { return psx_cycle_count; }

u32 frame_now() { return g_cd_services.frame_count ? u32(g_cd_services.frame_count()) : 0u; }

void response_clear() { g_cd.response_read = g_cd.response_count = 0; }

void response_push(u8 byte) {
    if (g_cd.response_count <= 15) g_cd.response_fifo[g_cd.response_count++] = byte;
}

void set_irq(u8 type) {
    g_cd.irq_flag = type;
    ++g_cd.irq_generation;
    g_cd.intc_request_latched = 0;
    g_cd.irq_present_due = now() + kPresentDelay;
    trace('I', 0, type);
    if (g_cd_services.event_ring_record_aux) g_cd_services.event_ring_record_aux(10, 19, type);
    fire_cdrom_irq();
}

namespace {

void raise_if_presentable(bool trace_masked) {
    if (!(g_cd.irq_flag & g_cd.irq_enable & 7)) {
        if (trace_masked && g_cd.irq_flag) trace('f', 0, g_cd.irq_flag);
        return;
    }
    if (g_cd.irq_present_due != 0 && now() < g_cd.irq_present_due) return;
    if (g_cd.intc_request_latched) return;
    psx_irq_raise(2, g_cd.irq_flag);
    ++g_cdrom_deliver_count;
    if (g_cd.irq_flag == 1) timing_expose();
    g_cd.intc_request_latched = 1;
    g_cd.intc_latched_generation = g_cd.irq_generation;
    if (g_cd_services.event_ring_record) g_cd_services.event_ring_record(3, 2);
    trace('F', 0, g_cd.irq_flag);
}

}  // namespace

void fire_cdrom_irq() { raise_if_presentable(true); }
void present_cdrom_irq() { raise_if_presentable(false); }

void xa_stream_reset() {
    g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
    g_cd.xa_stream_file = g_cd.xa_stream_channel = g_cd.xa_stream_coding = 0xFF;
    g_cd.xa_stream_active = 0;
}

void spu_reset() {
    if (g_cd_services.spu_cd_audio_reset) g_cd_services.spu_cd_audio_reset();
}

void drop_held_dataready() {
    g_cd.pending_dataready = 0;
    g_cd.pending_present_due = 0;
}

void stop_cdda() {
    g_cd.cdda_playing = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_delay = 0;
    g_cd.cdda_data_end_pending = 0;
}

// Leaves stat_reg to the caller. It clears reading and xa_stream_active, which pause_delay and
// motor_like_delay depend on, so commands work out their delay before calling this.
void stop_all_activity() {
    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
    drop_held_dataready();
    stop_cdda();
    xa_stream_reset();
    spu_reset();
}

// Counts absolute frames, 75 to the second and 4500 to the minute: 00:02:16 gives 166. Subtract
// 150 to get the LBA, here 16.
s32 read_position() { return g_cd.read_min * 4500 + g_cd.read_sec * 75 + g_cd.read_sect; }

// Motor and seek delays: as given while XA plays, else scaled by the disc speed.
s32 motor_like_delay(s32 base) {
    if (g_cd.xa_stream_active) return base;
    s32 d;
    // A divisor of 2 turns 30000 into 15000 before the clamp. A divisor below 1 ignores the base
    // and uses an even share of one frame instead.
    if (g_cd.disc_speed_divisor >= 1)
        d = base / g_cd.disc_speed_divisor;
    else
        d = kFrameCycles / g_cd.instant_max_per_frame;
    return d < kMinPeriod ? kMinPeriod : d;
}

}  // namespace cdrom_impl

using namespace cdrom_impl;

namespace {

constexpr u8 kGetIdType[3] = {0x00, 0x20, 0x00};

constexpr u32 kMotorDelay = 30000;
constexpr u32 kInitDelay = 131072;
constexpr u32 kGetIdDelay = 33868;
constexpr u32 kReadTocDelay = 30000000;
constexpr s32 kSeekFar = 1806336;
constexpr s32 kSeekNear = 2048;

// 0x59 gives 59. Bad digits are not rejected here (0x1A gives 20), so setloc checks with bcd_valid
// first.
s32 from_bcd(u8 value) { return (value >> 4) * 10 + (value & 0x0F); }
// Both sides of the comparison are BCD. 0x1A lies below 0x59 but fails on its low digit, while
// 0x60 fails on the limit.
bool bcd_valid(u8 value, u8 max) { return (value & 0x0F) <= 9 && value <= max; }

// An open lid counts as no disc even while an image stays mounted.
bool disc_present() { return g_cd.iso_handle != nullptr && !g_cd.lid.open; }

// Unlike read_position this is an LBA, with the 150 lead-in frames already taken off: 00:02:00
// gives 0 and 00:00:00 gives -150.
s32 seek_position() { return g_cd.seek_min * 4500 + g_cd.seek_sec * 75 + g_cd.seek_sect - 150; }

// Expects a non-negative absolute frame number: 166 splits into minute 0, second 2, frame 16.
void push_msf(s32 absolute) {
    response_push(bcd(absolute / 4500));
    response_push(bcd((absolute / 75) % 60));
    response_push(bcd(absolute % 75));
}

// Appends to the response FIFO without clearing it, so callers clear it first; exec_command and
// process_pending do so for their handlers. The bytes go in before set_irq so that the response is
// complete when the interrupt appears.
void answer(u8 type, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) response_push(b);
    set_irq(type);
}

// There is room for one second response. process_pending chooses its answer from cmd once due has
// passed, and a newly executed command cancels it.
void schedule_second(u8 cmd, u64 delay) {
    g_cd.pending.cmd = cmd;
    g_cd.pending.active = 1;
    g_cd.pending.aux_flag = 1;
    g_cd.pending.due = now() + delay;
}

// Pause waits longer the further out the head is; 64-bit so the far end of a disc does not wrap.
u64 pause_delay(u8 stat_before) {
    s64 base;
    if (g_cd.reading)
        base = read_position() - 150;
    else if (stat_before & 0xA0)
        base = g_cd.last_sector_lba;
    else
        return 5000;
    // At LBA 4500 this is 42596 + 1124584 = 1167180 cycles, doubled to 2334360 when mode bit 0x80
    // is clear.
    s64 delay = (base < 0 ? 0 : base) * 42596 / 4500 + 1124584;
    if (!(g_cd.mode_reg & 0x80)) delay *= 2;
    return delay < 0 ? 0 : u64(delay);
}

void cmd_getstat() {
    if (disc_present())
        g_cd.stat_reg |= 0x02;
    else
        g_cd.stat_reg |= 0x10;
    // The byte is pushed before bit 0x10 is cleared, so after the lid closes the guest still sees
    // that bit in one answer; with a disc present, the next getstat reports it clear.
    response_push(g_cd.stat_reg);
    if (!g_cd.lid.open && g_cd.lid.shell_latch) {
        g_cd.lid.shell_latch = 0;
        g_cd.stat_reg &= u8(~0x10);
    }
    set_irq(3);
}

void cmd_setloc(const u8 *p, int n) {
    // With fewer than three bytes the command is acknowledged but the target stays where it was.
    if (n < 3) return answer(3, {g_cd.stat_reg});
    if (!bcd_valid(p[0], 0x99) || !bcd_valid(p[1], 0x59) || !bcd_valid(p[2], 0x74))
        return answer(5, {u8(g_cd.stat_reg | 1), 0x10});
    // Must be read before the seek fields change, since the fallback is the old target.
    const s32 previous = g_cd.last_sector_lba >= 0 ? g_cd.last_sector_lba : seek_position();
    ++g_cd.stream_generation;
    g_cd.setloc_pending = 1;
    g_cd.seek_min = u8(from_bcd(p[0]));
    g_cd.seek_sec = u8(from_bcd(p[1]));
    g_cd.seek_sect = u8(from_bcd(p[2]));
    g_cd.setloc_lba = seek_position();
    const s32 distance = g_cd.setloc_lba - previous;
    // Exactly 16 sectors still counts as near: from LBA 100, 116 is near and 117 is far. cmd_seek
    // picks its delay from this flag.
    g_cd.setloc_seek_far = (distance > 16 || distance < -16) ? 1 : 0;
    warm_route_on_setloc(g_cd.setloc_lba);
    answer(3, {g_cd.stat_reg});
}

// Track 0 means that no audio track holds the position: reading still stops and the answer is the
// same, but no CD audio is started.
void start_play(s32 track, s32 lba) {
    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
    drop_held_dataready();
    if (track > 0) {
        spu_reset();
        g_cd.cdda_playing = 1;
        g_cd.cdda_track = track;
        g_cd.cdda_lba = lba;
        g_cd.cdda_delay = kPeriodSingle;
    }
    // The mask drops bits 0x20 and 0x40, left by a read or seek, before 0x82 goes in: 0x22 becomes
    // 0x82.
    g_cd.stat_reg = u8((g_cd.stat_reg & 0x1D) | 0x82);
    answer(3, {g_cd.stat_reg});
}

void cmd_play(const u8 *p, int n) {
    if (!disc_present()) return answer(5, {u8(g_cd.stat_reg | 1)});
    void *iso = g_cd.iso_handle;
    const int tracks = iso_cdda_track_count(iso);
    // A named track must exist and hold audio. Without a parameter, or with 0, play starts from
    // the last setloc target instead.
    if (n >= 1 && p[0] != 0 && from_bcd(p[0]) != 0) {
        const s32 track = from_bcd(p[0]);
        if (track > tracks || !iso_cdda_track_is_audio(iso, track)) return answer(5, {u8(g_cd.stat_reg | 1), 0x10});
        return start_play(track, iso_cdda_track_start_lba(iso, track));
    }
    s32 position = g_cd.setloc_lba >= 0 ? g_cd.setloc_lba : seek_position();
    if (position < 0) position = 0;
    // The loop has no early exit, so the last track starting at or before the position wins, which
    // relies on ascending tracks. With pregaps at 0, 1000 and 5000, position 3000 belongs to track
    // 2.
    s32 holder = 0;
    for (int t = 1; t <= tracks; ++t)
        if (iso_cdda_track_pregap_lba(iso, t) <= position) holder = t;
    if (holder > 0 && iso_cdda_track_is_audio(iso, holder)) return start_play(holder, position);
    start_play(0, 0);
}

void cmd_read(u8 cmd) {
    if (!disc_present()) return answer(5, {u8(g_cd.stat_reg | 1)});
    if (read_continues_current_stream()) return;
    start_read_stream(cmd);
    answer(3, {g_cd.stat_reg});
}

void cmd_getloc_l() {
    // No position is given while the last header is marked stale; the guest gets error 0x80
    // instead.
    if (g_cd.last_sector_header_stale) return answer(5, {u8(g_cd.stat_reg | 1), 0x80});
    s32 position = read_position();
    // A sector already seen takes precedence over the read position. Adding 150 turns its LBA into
    // the absolute frame number push_msf expects.
    if (g_cd.last_sector_lba >= 0) position = g_cd.last_sector_lba + 150 < 0 ? 0 : g_cd.last_sector_lba + 150;
    push_msf(position);
    response_push(g_cd.last_sector_raw_mode ? g_cd.last_sector_raw_mode : 2);
    response_push(g_cd.last_sector_xa_file);
    response_push(g_cd.last_sector_xa_channel);
    response_push(g_cd.last_sector_xa_submode);
    response_push(g_cd.last_sector_xa_coding);
    set_irq(3);
}

// Sends eight bytes: track, index, time within the track and absolute time. With CD audio at LBA
// 1075 in a track starting at 1000, the times are 00:01:00 and 00:16:25. Without CD audio the read
// position is reported as track 1 starting at 0.
void cmd_getloc_p() {
    s32 track = 1, start = 0, position = read_position() - 150;
    if (g_cd.cdda_playing) {
        track = g_cd.cdda_track;
        start = iso_cdda_track_start_lba(g_cd.iso_handle, track);
        position = g_cd.cdda_lba;
    }
    response_push(bcd(track));
    response_push(0x01);
    push_msf(position - start < 0 ? 0 : position - start);
    push_msf(position + 150 < 0 ? 0 : position + 150);
    set_irq(3);
}

void cmd_get_tn() {
    int tracks = 1;
    if (g_cd.iso_handle) {
        // At least one track is reported, even when no image is mounted or its count is zero.
        tracks = iso_cdda_track_count(g_cd.iso_handle);
        if (tracks < 1) tracks = 1;
    }
    answer(3, {g_cd.stat_reg, 0x01, bcd(tracks)});
}

void cmd_get_td(const u8 *p, int n) {
    if (!disc_present()) return answer(5, {u8(g_cd.stat_reg | 1), 0x80});
    s32 lba;
    // A missing parameter, 0 or 0xAA asks for the end of the disc instead of a track start. The
    // answer carries minute and second but no frame: LBA 1075 is absolute 1225, sent as 00:16.
    if (n < 1 || p[0] == 0xAA || from_bcd(p[0]) == 0)
        lba = iso_cdda_sector_count(g_cd.iso_handle);
    else
        lba = iso_cdda_track_start_lba(g_cd.iso_handle, from_bcd(p[0]));
    const s32 absolute = lba + 150 < 0 ? 0 : lba + 150;
    answer(3, {g_cd.stat_reg, bcd(absolute / 4500), bcd((absolute / 75) % 60)});
}

void cmd_seek(u8 cmd) {
    if (!disc_present()) return answer(5, {u8(g_cd.stat_reg | 5)});
    // Taken before stop_all_activity, which clears the xa_stream_active flag that motor_like_delay
    // reads.
    const s32 delay = motor_like_delay(g_cd.setloc_seek_far ? kSeekFar : kSeekNear);
    ++g_cd.stream_generation;
    stop_all_activity();
    g_cd.read_min = g_cd.seek_min;
    g_cd.read_sec = g_cd.seek_sec;
    g_cd.read_sect = g_cd.seek_sect;
    // Bit 0x40 stands for the seek in progress; process_pending swaps it for 0x20 when the seek
    // completes.
    g_cd.stat_reg = u8((g_cd.stat_reg & 0x7F) | 0x40);
    answer(3, {g_cd.stat_reg});
    probe_note(PROBE_SEEK, delay);
    schedule_second(cmd, u64(delay));
}

// Gives the first response. A command that also calls schedule_second needs a matching case in
// process_pending, whose default sends nothing and would leave the guest without its second
// interrupt. Unknown codes are answered with interrupt 5.
void run_command(u8 cmd, const u8 *p, int n) {
    switch (cmd) {
        case 0x01: return cmd_getstat();
        case 0x02: return cmd_setloc(p, n);
        case 0x03: return cmd_play(p, n);
        case 0x06:
        case 0x1B: return cmd_read(cmd);
        case 0x07:
            if (g_cd.stat_reg & 0x02) return answer(5, {u8(g_cd.stat_reg | 1), 0x20});
            answer(3, {g_cd.stat_reg});
            probe_note(PROBE_MOTOR, motor_like_delay(kMotorDelay));
            return schedule_second(cmd, u64(motor_like_delay(kMotorDelay)));
        case 0x08: {
            const s32 delay = motor_like_delay(kMotorDelay);
            g_cd.stat_reg &= 0x7F;
            stop_all_activity();
            // Bit 0x02 survives into the first answer; the second one, in process_pending, clears
            // it.
            g_cd.stat_reg &= 0x1F;
            answer(3, {g_cd.stat_reg});
            probe_note(PROBE_STOP, delay);
            return schedule_second(cmd, u64(delay));
        }
        case 0x09: {
            // Has to come before stop_all_activity and the status mask, because the delay depends
            // on whether a read is running and on bits 0xA0 of the status.
            const u64 delay = pause_delay(g_cd.stat_reg);
            stop_all_activity();
            g_cd.stat_reg &= 0x5F;
            answer(3, {g_cd.stat_reg});
            probe_note(PROBE_PAUSE, s64(delay));
            return schedule_second(cmd, delay);
        }
        case 0x0A:
            g_cd.stat_reg &= 0x7F;
            stop_all_activity();
            g_cd.stat_reg = disc_present() ? 0x02 : 0x10;
            answer(3, {g_cd.stat_reg});
            return schedule_second(cmd, kInitDelay);
        case 0x0B: g_cd.cd_muted = 1; return answer(3, {g_cd.stat_reg});
        case 0x0C: g_cd.cd_muted = 0; return answer(3, {g_cd.stat_reg});
        case 0x0D:
            if (n >= 2) {
                g_cd.filter_file = p[0];
                g_cd.filter_channel = p[1];
                // Forgets the file, channel and decoder history of the old stream, so nothing of
                // it carries over to the new filter.
                xa_stream_reset();
            }
            return answer(3, {g_cd.stat_reg});
        case 0x0E:
            if (n >= 1) {
                g_cd.mode_reg = p[0];
                // Clearing mode bit 0x40 ends XA playback, so both the stream state and the SPU
                // side are reset.
                if (!(p[0] & 0x40)) {
                    xa_stream_reset();
                    spu_reset();
                }
            }
            return answer(3, {g_cd.stat_reg});
        case 0x0F: return answer(3, {g_cd.stat_reg, g_cd.mode_reg, 0x00, g_cd.filter_file, g_cd.filter_channel});
        case 0x10: return cmd_getloc_l();
        case 0x11: return cmd_getloc_p();
        case 0x13: return cmd_get_tn();
        case 0x14: return cmd_get_td(p, n);
        case 0x15:
        case 0x16: return cmd_seek(cmd);
        case 0x19:
            if (n >= 1 && p[0] == 0x20) return answer(3, {0x94, 0x09, 0x19, 0xC0});
            return answer(3, {g_cd.stat_reg});
        case 0x1A: answer(3, {g_cd.stat_reg}); return schedule_second(cmd, kGetIdDelay);
        case 0x1E: answer(3, {g_cd.stat_reg}); return schedule_second(cmd, kReadTocDelay);
        default: return answer(5, {u8(g_cd.stat_reg | 1)});
    }
}

void exec_command(u8 cmd) {
    trace('C', 0, cmd);
    if (g_cd_services.event_ring_record_aux) g_cd_services.event_ring_record_aux(9, 17, cmd);
    // A new command cancels a second response that has not been delivered yet; the guest never
    // receives it.
    if (g_cd.pending.active) {
        g_cd.pending.active = 0;
        trace('X', 0, g_cd.pending.cmd);
    }
    u8 params[16];
    const int n = g_cd.param_count > 16 ? 16 : g_cd.param_count;
    std::memcpy(params, g_cd.param_fifo, size_t(n));
    response_clear();
    run_command(cmd, params, n);
    g_cd.param_count = 0;
    fire_cdrom_irq();
    record_command('C', cmd, params, u32(n));
}

// Used while an interrupt is unacknowledged. There is one slot, so a further command written
// before it runs replaces it. Emptying param_count lets the guest start the next parameter list at
// once.
void queue_command(u8 cmd) {
    const int n = g_cd.param_count > 16 ? 16 : g_cd.param_count;
    g_cd.queued_cmd.cmd = cmd;
    g_cd.queued_cmd.param_count = u8(n);
    std::memcpy(g_cd.queued_cmd.params, g_cd.param_fifo, size_t(n));
    g_cd.queued_cmd.busy = 1;
    g_cd.param_count = 0;
    trace('Q', 0, cmd);
    record_command('Q', cmd, g_cd.queued_cmd.params, u32(n));
}

void run_queued() {
    const u8 cmd = g_cd.queued_cmd.cmd;
    g_cd.param_count = g_cd.queued_cmd.param_count;
    std::memcpy(g_cd.param_fifo, g_cd.queued_cmd.params, sizeof g_cd.param_fifo);
    // The slot is freed before the command executes, which is why cmd and the parameters are
    // copied out first.
    std::memset(&g_cd.queued_cmd, 0, sizeof g_cd.queued_cmd);
    exec_command(cmd);
}

// Callers must make sure irq_flag is 0, since the answer overwrites it and an unacknowledged
// interrupt would be lost. Both acknowledge and cdrom_advance check this.
void process_pending() {
    const u8 cmd = g_cd.pending.cmd;
    g_cd.pending.active = 0;
    g_cd.pending.due = 0;
    response_clear();
    switch (cmd) {
        case 0x07:
            g_cd.stat_reg |= 0x02;
            answer(2, {g_cd.stat_reg});
            break;
        case 0x08:
            g_cd.stat_reg &= 0x1D;
            answer(2, {g_cd.stat_reg});
            break;
        case 0x09:
            g_cd.stat_reg &= 0xDF;
            answer(2, {g_cd.stat_reg});
            break;
        case 0x0A:
        case 0x1E: answer(2, {g_cd.stat_reg}); break;
        case 0x15:
        case 0x16:
            // The completed seek uses up the setloc, so another seek without a new target takes
            // the near delay.
            g_cd.setloc_seek_far = 0;
            g_cd.setloc_pending = 0;
            g_cd.stat_reg = u8((g_cd.stat_reg & 0xBF) | 0x20);
            answer(2, {g_cd.stat_reg});
            break;
        case 0x1A:
            // The disc is checked when the response falls due, not when the command was given, so
            // opening the lid in between yields the error.
            if (!disc_present()) {
                answer(5, {u8(g_cd.stat_reg | 0x08), 0x80});
                break;
            }
            answer(2, {g_cd.stat_reg, kGetIdType[0], kGetIdType[1], kGetIdType[2], g_cd.getid_region[0],
                       g_cd.getid_region[1], g_cd.getid_region[2], g_cd.getid_region[3]});
            break;
        case 0x06:
        case 0x1B:
            // Only a restored savestate leaves a read as the pending second response.
            if (g_cd.reading) deliver_read_sector_with_raw(nullptr);
            break;
        default: break;
    }
}

void acknowledge(u8 value) {
    const u8 before = g_cd.irq_flag;
    // Written ones clear flag bits: flag 3 with value 7 becomes 0, but with value 1 it becomes 2
    // and still counts as unacknowledged.
    g_cd.irq_flag &= u8(~(value & 0x1F));
    // Runs just on the change from flagged to clear, so repeated acknowledges do nothing here. The
    // tests further down read irq_flag again instead of relying on this result.
    if ((before & 0x1F) && !(g_cd.irq_flag & 0x1F)) {
        g_cd.intc_request_latched = 0;
        lid_deliver_irq();
    }
    if (value & 0x40) g_cd.param_count = 0;
    // A held data-ready has no due time until the guest writes an acknowledge; 0 means that its
    // delay has not started.
    if (g_cd.pending_dataready && g_cd.pending_present_due == 0) g_cd.pending_present_due = now() + kHeldDataReadyDelay;
    // A due second response goes ahead of a queued command, because executing the command would
    // cancel it. Its own interrupt then keeps the queued command waiting for another acknowledge.
    if (g_cd.pending.active && g_cd.pending.due <= now()) {
        if (g_cd.irq_flag) return;
        process_pending();
    }
    if (g_cd.queued_cmd.busy && g_cd.irq_flag == 0) run_queued();
}

void write_request(u8 value) {
    g_cd.request_reg = value;
    if (value & 0x80) {
        // A sector is loaded only when the FIFO holds nothing unread, so repeating the request
        // does not restart one that is half read. Writing without bit 0x80 discards what is left.
        if (!slot_unread(g_cd.data_fifo) && g_cd.ring[g_cd.ring_read].size > 0) load_fifo_from_slot(g_cd.ring_read);
        return;
    }
    g_cd.data_fifo.size = 0;
    g_cd.data_fifo.pos = 0;
}

// A time already past gives 0, and a far one is capped at 0x7FFFFFFF, so the 64-bit difference
// cannot wrap when narrowed.
u32 remaining_until(u64 due) {
    const u64 t = now();
    if (due <= t) return 0;
    const u64 d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : u32(d);
}

inline u32 umin(u32 a, u32 b) { return a < b ? a : b; }

// A command or acknowledge can bring the next event nearer than the deadline computed before it.
void reschedule() {
    if (psx_in_device_service || g_psx_guest_time_frozen) return;
    const u64 old = psx_next_service_cycle;
    psx_cycles_compute_deadline();
    // The deadline may move nearer here but not further away: with 1000 stored and 1500 computed,
    // 1000 stays.
    if (old < psx_next_service_cycle) psx_next_service_cycle = old;
}

}  // namespace

// The table is copied, so the caller's need not outlive the call. Null empties every hook, which
// is why callers test each pointer before use.
void cdrom_set_services(const CdromServices *services) { g_cd_services = services ? *services : CdromServices{}; }
const CdromServices &cdrom_services() { return g_cd_services; }

void cdrom_init(const char *path) {
    State &s = g_cd;
    // A reset starts from the initial state and carries over what must outlast it, such as the
    // mounted image and the volumes. The stream generation is kept because starting again at 1
    // would repeat numbers already used.
    State kept = initial_state();
    kept.iso_handle = s.iso_handle;
    std::memcpy(kept.getid_region, s.getid_region, 4);
    std::memcpy(kept.cd_pending_vol, s.cd_pending_vol, 4);
    std::memcpy(kept.cd_decode_vol, s.cd_decode_vol, 4);
    kept.game_divisor = s.game_divisor;
    kept.instant_max_per_frame = s.instant_max_per_frame;
    kept.stream_generation = s.stream_generation;
    kept.burst_last_frame = s.burst_last_frame;
    kept.burst_count = s.burst_count;
    s = kept;
    // A null path resets the controller but keeps the image that is already mounted.
    if (path) mount_image(path);
    if (!s.iso_handle) std::memcpy(s.getid_region, kGetIdUnknownRegion, 4);
    clear_debug_rings();
    spu_reset();
    s.stat_reg = disc_present() ? 0x02 : 0x10;
    trace('N', 0, disc_present() ? 1u : 0u);
}

int cdrom_has_disc() { return disc_present() ? 1 : 0; }

u32 cdrom_read(u32 address) {
    u8 value = 0;
    switch (address) {
        case 0x1F801800u:
            value = g_cd.index_reg;
            // An empty parameter FIFO sets both 0x08 and 0x10, one with 3 bytes sets just 0x10,
            // and a full one sets neither.
            if (g_cd.param_count == 0) value |= 0x08;
            if (g_cd.param_count < 16) value |= 0x10;
            if (g_cd.response_read < g_cd.response_count) value |= 0x20;
            if ((g_cd.request_reg & 0x80) && slot_unread(g_cd.data_fifo)) value |= 0x40;
            if (g_cd.queued_cmd.busy) value |= 0x80;
            if (!slot_unread(g_cd.data_fifo) && ring_has_unread()) ++g_cd.counters.ring_starved;
            break;
        case 0x1F801801u:
            // Reading past the end gives 0 and leaves the read index alone.
            if (g_cd.response_read < g_cd.response_count) value = g_cd.response_fifo[g_cd.response_read++];
            break;
        case 0x1F801802u:
            if ((g_cd.request_reg & 0x80) && slot_unread(g_cd.data_fifo)) {
                value = g_cd.data_fifo.data[g_cd.data_fifo.pos++];
            } else if (ring_has_unread()) {
                ++g_cd.counters.ring_starved;
            }
            break;
        // Index 1 and 3 read the interrupt flag with its top three bits set, so flag 3 reads as
        // 0xE3; index 0 and 2 read the enable mask.
        case 0x1F801803u: value = (g_cd.index_reg & 1) ? u8(g_cd.irq_flag | 0xE0) : g_cd.irq_enable; break;
        default: return 0;
    }
    trace('R', address, value, 1);
    return value;
}

void cdrom_write(u32 address, u32 value) {
    if (address < 0x1F801800u || address > 0x1F801803u) return;
    const u8 v = u8(value);
    trace('W', address, v, 1);
    const u8 index = g_cd.index_reg;
    switch (address) {
        case 0x1F801800u: g_cd.index_reg = v & 3; break;
        case 0x1F801801u:
            if (index == 0) {
                // A command written over an unacknowledged interrupt is queued, so its response
                // cannot overwrite the one the guest has still to read.
                if (g_cd.irq_flag == 0)
                    exec_command(v);
                else
                    queue_command(v);
            } else if (index == 3) {
                g_cd.cd_pending_vol[3] = v;
            }
            break;
        case 0x1F801802u:
            if (index == 0) {
                if (g_cd.param_count < 16) g_cd.param_fifo[g_cd.param_count++] = v;
            } else if (index == 1) {
                g_cd.irq_enable = v & 0x1F;
            } else if (index == 2) {
                g_cd.cd_pending_vol[0] = v;
            } else {
                g_cd.cd_pending_vol[2] = v;
            }
            break;
        default:
            // Volume writes collect in cd_pending_vol. Bit 0x20 at index 3 copies all four at
            // once, so the decoder gets a whole set instead of one byte at a time.
            if (index == 0)
                write_request(v);
            else if (index == 1)
                acknowledge(v);
            else if (index == 2)
                g_cd.cd_pending_vol[1] = v;
            else if (v & 0x20)
                std::memcpy(g_cd.cd_decode_vol, g_cd.cd_pending_vol, 4);
            break;
    }
    reschedule();
}

// Non-zero enables the idle shortcut. With 0, cdrom_advance runs its full sequence each time and
// cdrom_advance_idle answers 0.
int g_cdrom_idle_step = 1;

namespace {

// Every step of an advance finds nothing to do: no lid interrupt or close
// due, no interrupt to present, no response due or command queued, no held
// data-ready due, no read, no CD audio and no XA end. Each step would then
// leave the state as it found it, the repeated lid and present steps too.
[[gnu::always_inline]] inline bool cdda_idle() {
    const auto cdda = g_cd_services.process_cdda_stream;
    // The idle condition is known just for process_cdda_stream. Any other hook may have work on
    // each call, so it counts as busy.
    return !cdda || (cdda == process_cdda_stream && !g_cd.cdda_playing && !(g_cd.cdda_data_end_pending && g_cd.irq_flag == 0));
}

[[gnu::always_inline]] inline bool advance_is_idle() {
    // With none of the flags below raised and no due time held, every test
    // but the CD audio one answers idle whatever the time.
    if ((g_cd.lid_irq_pending | g_cd.lid.open | (g_cd.irq_flag & g_cd.irq_enable & 7) | g_cd.pending.active |
         g_cd.queued_cmd.busy | g_cd.reading | g_cd.xa_end_marker) == 0 &&
        g_cd.pending_present_due == 0) [[likely]]
        return cdda_idle();
    // The tests from here on mirror the steps of cdrom_advance. A step added there needs its
    // condition here too, or the shortcut will skip it.
    const u64 t = now();
    if (g_cd.lid_irq_pending || (g_cd.lid.open && g_cd.lid.close_due != 0 && t >= g_cd.lid.close_due)) return false;
    if ((g_cd.irq_flag & g_cd.irq_enable & 7) && !g_cd.intc_request_latched &&
        !(g_cd.irq_present_due != 0 && t < g_cd.irq_present_due))
        return false;
    if (g_cd.pending.active && g_cd.pending.due <= t) return false;
    if (g_cd.queued_cmd.busy && g_cd.irq_flag == 0) return false;
    if (g_cd.pending_present_due != 0 && t >= g_cd.pending_present_due) return false;
    if (g_cd.reading || (g_cd.xa_end_marker && g_cd.irq_flag == 0)) return false;
    return cdda_idle();
}

}  // namespace

int cdrom_advance_idle() { return g_cdrom_idle_step && advance_is_idle() ? 1 : 0; }

void cdrom_advance(u32 elapsed) {
    if (g_cdrom_idle_step && advance_is_idle()) [[likely]]
        return;
    process_lid_state();
    present_cdrom_irq();
    bool waits_for_ack = false;
    // A due second response is tried before the queued command, which would cancel it. If it is
    // delivered, irq_flag is set and the queued command waits for the acknowledge.
    if (g_cd.pending.active && g_cd.pending.due <= now()) {
        if (g_cd.irq_flag != 0)
            waits_for_ack = true;
        else
            process_pending();
    }
    if (!waits_for_ack && g_cd.queued_cmd.busy && g_cd.irq_flag == 0) run_queued();
    deliver_held_dataready();
    if (g_cd.reading) pace_read_stream(elapsed);
    if (g_cd_services.process_cdda_stream) g_cd_services.process_cdda_stream(elapsed);
    // The end marker stays set until irq_flag is 0, so interrupt 4 does not replace one the guest
    // has yet to acknowledge.
    if (g_cd.xa_end_marker && g_cd.irq_flag == 0) {
        g_cd.xa_end_marker = 0;
        response_clear();
        answer(4, {g_cd.stat_reg});
    }
    // Repeated so that lid changes and interrupts arising in the steps above are handled in this
    // advance if already due.
    process_lid_state();
    present_cdrom_irq();
}

void cdrom_tick() { cdrom_advance(33868); }

u32 cdrom_cycles_to_irq(u32 mask) {
    if (!(mask & 4u)) return PSX_NO_EVENT;
    u32 r = PSX_NO_EVENT;
    const bool pending_not_due = g_cd.pending.active && g_cd.pending.due > now();
    if (g_cd.irq_flag & g_cd.irq_enable & 7) {
        // Once raised, the present time is behind us: asking again every cycle would only spin.
        if (!g_cd.intc_request_latched) r = remaining_until(g_cd.irq_present_due);
        if (pending_not_due) r = umin(r, remaining_until(g_cd.pending.due));
    } else if (g_cd.pending.active) {
        // A due response gives 0, meaning now, if nothing is unacknowledged. Otherwise it gives no
        // event, since the guest's acknowledge releases it and not the passing of time.
        if (!pending_not_due)
            r = g_cd.irq_flag == 0 ? 0 : PSX_NO_EVENT;
        else
            r = remaining_until(g_cd.pending.due);
    }
    if (g_cd.pending_dataready && g_cd.pending_present_due != 0) r = umin(r, remaining_until(g_cd.pending_present_due));
    // A warm stream whose consumer is behind gives no read deadline. Requiring read_delay above 0
    // also keeps a negative value from turning into a huge unsigned one.
    if (g_cd.reading && g_cd.read_delay > 0 && !(g_cd.warm_active && consumer_behind()))
        r = umin(r, u32(g_cd.read_delay));
    return r;
}

// Sets just the CD-ROM entries and leaves the rest of the table to other devices; ports must not
// be null.
void cdrom_fill_ports(PsxDevicePorts *ports) {
    ports->cdrom_read = cdrom_read;
    ports->cdrom_write = cdrom_write;
    ports->cdrom_dma_ready = cdrom_dma_ready;
    ports->cdrom_dma_read = cdrom_dma_read;
    ports->cdrom_dma_sector_word_count = cdrom_dma_sector_word_count;
    ports->cdrom_get_setloc_lba = cdrom_get_setloc_lba;
}

void cdrom_fill_timed_devices(PsxTimedDevices *devices) {
    devices->cdrom_cycles_to_irq = cdrom_cycles_to_irq;
    devices->cdrom_advance = cdrom_advance;
    devices->cdrom_advance_idle = cdrom_advance_idle;
}
