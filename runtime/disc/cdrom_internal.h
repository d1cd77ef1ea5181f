// The controller's state and the steps its register side and read side share.
// Only the controller's own files (and its tests) include this.
#pragma once

#include "cdrom.h"
#include "psx_types.h"

namespace cdrom_impl {

inline constexpr int kRingSlots = 8;
inline constexpr int kSlotBytes = 2340;
inline constexpr u32 kPresentDelay = 5000;
inline constexpr u32 kHeldDataReadyDelay = 500;
inline constexpr s32 kMinPeriod = 500;
inline constexpr s32 kFrameCycles = 564480;
inline constexpr s32 kPeriodDouble = 225792;
inline constexpr s32 kPeriodSingle = 451584;
inline constexpr int kMaxWarmRoutes = 16;
inline constexpr int kMaxWarmEntries = 64;

// Two BCD digits of 0..99, as positions and timecodes are reported.
inline u8 bcd(s32 value) { return u8(((value / 10) % 10) << 4 | (value % 10)); }
// GetID's last four bytes for a disc whose region is unknown.
inline constexpr u8 kGetIdUnknownRegion[4] = {'V', 'X', 'C', 'A'};

struct SectorSlot {
    u8 data[kSlotBytes];
    s32 size;  // valid bytes, 0 = empty
    s32 pos;   // bytes consumed
};

inline bool slot_unread(const SectorSlot &slot) { return slot.size > 0 && slot.pos < slot.size; }

struct WarmRoute {
    s32 arm_lba;
    s32 lbas[kMaxWarmEntries];
    s32 count;
    s32 rate;
};

struct Counters {
    u64 dataready_fires;
    u64 int1_pended;
    u64 int1_lost;
    u64 ring_starved;
    u64 ring_dropped;
    u64 accel_consumer_waits;
    u64 accel_consumer_wait_cycles;
    u64 warm_matches;
    u64 warm_mismatches;
    u64 warm_sectors;
    u64 warm_consumer_waits;
    u64 warm_consumer_wait_cycles;
    u64 stream_starts;
};

struct State {
    void *iso_handle;
    u8 getid_region[4];

    u8 index_reg;
    u8 stat_reg;
    u8 request_reg;
    u8 irq_enable;
    u8 irq_flag;
    u8 mode_reg;
    u8 param_fifo[16];
    u8 param_count;
    u8 response_fifo[16];
    u8 response_count;
    u8 response_read;

    struct {
        u8 cmd;
        u8 active;
        u8 aux_flag;
        u64 due;
    } pending;
    struct {
        u8 cmd;
        u8 params[16];
        u8 param_count;
        u8 busy;
    } queued_cmd;

    u64 irq_present_due;
    u8 intc_request_latched;
    u32 irq_generation;
    u32 intc_latched_generation;

    u8 seek_min, seek_sec, seek_sect;
    s32 setloc_lba;
    u8 setloc_pending;
    u8 setloc_seek_far;
    s32 read_min, read_sec, read_sect;
    u8 reading;
    u8 read_cmd;
    s32 read_delay;
    u64 next_sector_due;  // 0 = none recorded

    // The last sector read.
    s32 last_sector_lba;
    u8 last_sector_header_stale;
    u8 last_sector_buffer[kSlotBytes];
    s32 last_sector_size;
    u32 last_sector_frame;
    u8 last_sector_mode;
    u8 last_sector_have_raw;
    u8 last_sector_raw_mode, last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;

    SectorSlot ring[kRingSlots];
    int ring_read;
    int ring_write;
    SectorSlot data_fifo;

    u8 pending_dataready;
    u8 pending_dataready_stat;
    int pending_dataready_slot;
    u64 pending_present_due;

    u8 xa_end_marker;

    // CD-DA play and the XA stream, driven by the CD-audio side.
    u8 cdda_playing;
    s32 cdda_track;
    s32 cdda_lba;
    s32 cdda_delay;
    u8 cdda_data_end_pending;
    u64 cdda_sectors_played;
    u8 xa_stream_active;
    u8 xa_stream_file, xa_stream_channel, xa_stream_coding;
    s32 xa_hist_l[2], xa_hist_r[2];
    u8 filter_file, filter_channel;
    u8 cd_muted;
    u8 cd_pending_vol[4];
    u8 cd_decode_vol[4];

    struct {
        u64 close_due;
        u8 open;
        u8 shell_latch;
    } lid;
    u8 lid_irq_pending;

    // Speed.
    s32 disc_speed_divisor;
    s32 game_divisor;
    s32 instant_max_per_frame;
    s32 accel_block_accum;

    WarmRoute warm_routes[kMaxWarmRoutes];
    int warm_routes_count;
    u8 warm_configured, warm_enabled, warm_armed, warm_active;
    s32 warm_armed_lba;
    int warm_active_index;
    int warm_next;
    s32 warm_last_lba;

    u64 stream_generation;
    u32 burst_last_frame;
    u64 burst_count;
    Counters counters;
};

extern State g_cd;
extern CdromServices g_cd_services;

u64 now();
u32 frame_now();
void trace(u8 kind, u32 address, u32 value, u32 width = 0);

// Mounting and the lid.
void mount_image(const char *path);  // null: an empty drive
void lid_deliver_irq();
void process_lid_state();

// Diagnostic records.
void record_command(u8 kind, u8 cmd, const u8 *params, u32 param_count);
void record_sector(s32 lba, const XaSectorHeader *header, const u8 *data, u32 size);
void record_burst_sector();
void clear_debug_rings();
// Timing of data delivery: a due sector begins a record that the next steps mark.
void timing_begin(u64 due);
void timing_mark_current(u8 flags);
void timing_hold_current();  // held back; a held one it replaces is marked lost
void timing_arm_current();
void timing_arm_held();
void timing_expose();
enum Probe { PROBE_READ_START, PROBE_PAUSE, PROBE_SEEK, PROBE_MOTOR, PROBE_STOP, PROBE_COUNT };
void probe_note(Probe probe, s64 cycles);

// Interrupts and responses.
void response_clear();
void response_push(u8 byte);
// Sets a new interrupt type (present 5000 cycles later) and tries to raise it.
void set_irq(u8 type);
void fire_cdrom_irq();
void present_cdrom_irq();

void xa_stream_reset();
void spu_reset();
void drop_held_dataready();
void stop_cdda();
void stop_all_activity();

// Read side.
int read_continues_current_stream();
void start_read_stream(u8 cmd);
void pace_read_stream(u32 elapsed);
void deliver_held_dataready();
int read_sector_at_with_raw(s32 minute, s32 second, s32 sector, const u8 *raw);
void deliver_read_sector_with_raw(const u8 *raw);
void advance_read_position();
void load_fifo_from_slot(int slot);
void warm_route_on_setloc(s32 lba);
void warm_route_disarm();
bool warm_route_in_range();
bool consumer_behind();
s32 read_position();
s32 motor_like_delay(s32 base);
s32 sector_period();  // the pace of the next sector, without carry
bool ring_has_unread();

}  // namespace cdrom_impl
