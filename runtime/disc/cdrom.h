// The CD-ROM controller the guest programs at 0x1F801800-0x1F801803: command
// and response FIFOs, the interrupt flag and enable registers on line 2, the
// one-slot command queue, second responses, and paced data reads into the
// sector ring and data FIFO that DMA channel 3 drains. Everything runs in
// guest cycles on the main thread.
#pragma once

#include "psx_types.h"

struct PsxDevicePorts;
struct PsxTimedDevices;

// What the controller learns of each sector it reads; handed to the XA
// decoder and the sector records.
struct XaSectorHeader {
    u8 mode;  // raw byte 15
    u8 file;
    u8 channel;
    u8 submode;
    u8 coding;
    u8 filed;    // filed for the guest
    u8 decoded;  // decoded as XA audio
    u8 audio;    // decoded, or a real-time audio sector the filter dropped
};

// Neighbours built beside or above the controller: CD audio into the SPU, the
// XA decoder and CD-DA play, the event ring, the host frame counter and the
// savestate names. An empty entry means "off": no audio, no XA sector is
// audio, nothing is recorded, frame 0, one savestate scope for every disc.
struct CdromServices {
    void (*spu_cd_audio_reset)();
    void (*spu_cd_audio_push)(const s16 *frames, u32 count);
    // 1 when the sector was decoded and pushed as XA audio.
    int (*maybe_deliver_xa_audio)(const u8 *raw_sector, s32 lba, XaSectorHeader *header);
    void (*process_cdda_stream)(u32 elapsed);
    void (*event_ring_record)(int kind, int sub);
    void (*event_ring_record_aux)(int kind, int sub, s32 value);
    u64 (*frame_count)();
    // n > 0: savestate slots carry the suffix of disc n; 0: no suffix.
    void (*savestate_set_disc_scope)(int n);
};

// The controller's register and DMA entries, and its timed-device entries,
// as a session wires them.
void cdrom_fill_ports(PsxDevicePorts *ports);
void cdrom_fill_timed_devices(PsxTimedDevices *devices);

// Replaces the whole table; null restores "everything off".
void cdrom_set_services(const CdromServices *services);
const CdromServices &cdrom_services();

// Resets the controller; with a path, mounts that image (a failed open leaves no disc).
void cdrom_init(const char *path);
int cdrom_has_disc();

u32 cdrom_read(u32 address);
void cdrom_write(u32 address, u32 value);

// Cycles to the controller's next event (PSX_NO_EVENT when mask lacks bit 2 or none is due).
u32 cdrom_cycles_to_irq(u32 mask);
void cdrom_advance(u32 elapsed);
// 1 when cdrom_advance would now return at once, having nothing to do.
int cdrom_advance_idle();
// 0 runs every step of an advance even when none has anything to do (for comparisons).
extern int g_cdrom_idle_step;
void cdrom_tick();

// Disc speed: divisor 1 native, 2 and 4 faster, 0 instant (a per-frame budget).
void cdrom_set_speed(int divisor);
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started();
void cdrom_set_instant_rate(int sectors_per_frame);
int cdrom_get_instant_rate();
int cdrom_get_speed();

// Recorded Setloc sequences read at a fixed rate in sectors per frame.
void cdrom_register_warm_route(s32 arm_lba, const s32 *lbas, int count, int rate);
void cdrom_warm_route_set_enabled(int on);

s32 cdrom_get_setloc_lba();
u32 cdrom_get_stream_start_lba();
s32 cdrom_get_delivered_lba();
u64 cdrom_get_stream_generation();
u64 cdrom_get_dataready_fires();
// CD-ROM interrupts raised to the interrupt controller since the process started.
extern u64 g_cdrom_deliver_count;
int cdrom_xa_stream_active();
int cdrom_fmv_stream_pending();
int cdrom_data_read_active();
int cdrom_load_in_progress();

// DMA channel 3.
u32 cdrom_dma_sector_word_count();
int cdrom_dma_ready();
u32 cdrom_dma_read();

// Savestate section: 23,745 bytes written; 4,935 (base only), 23,739 (with the
// sector ring) and 23,745 accepted. A refused section changes nothing.
u32 cdrom_snapshot_bytes();
void cdrom_snapshot_write(u8 *buffer);
int cdrom_snapshot_validate(const u8 *blob, u32 size);
int cdrom_snapshot_read(const u8 *blob, u32 size);
void cdrom_resync_deadlines_after_restore();

// After a savestate or rewind load: every delay capped at 4,096 cycles, and
// again at each of the next 180 vblanks.
void cdrom_accelerate_after_savestate();
void cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int cdrom_savestate_boost_vblanks_remaining();

// The multi-disc roster: up to 8 image paths, disc numbers from 1. A path of
// 1024 characters or more leaves its entry empty (never selectable), so the
// later discs keep their numbers.
void cdrom_disc_roster_set(const char *const *paths, int count, int selected);
int cdrom_disc_roster_count();
int cdrom_disc_selected();  // 0 = none
const char *cdrom_disc_roster_path(int n);  // null when out of range or empty
int cdrom_mounted_sector_count();
int cdrom_mounted_track_count();
// Opens the lid, swaps in roster disc n; 1 when it is mounted, else 0 (a
// failed open leaves an empty drive and no selection).
int cdrom_disc_select(int n);

// The lid cycle: INT5 (0x11, 0x08) now or after the pending acknowledge, and
// the lid closes 2 seconds of guest time later without an interrupt.
void begin_tray_open_cycle();
void debug_force_cd_reinsert();

// Sectors a mod already holds for the active data read, checked against the
// disc: 1 when taken, 0 with nothing changed.
int cdrom_resident_feed_sector(s32 lba, const u8 *data);
// `copy(context)` puts all `count` sectors into guest memory, 1 on success.
int cdrom_resident_complete_read(s32 lba, s32 count, const u8 *last_data, int (*copy)(void *context),
                                 void *context);

// Diagnostics: rings in static storage, written on the main thread. Entry n of
// a ring lives at n modulo its size and carries n as its sequence number.
struct CdromTraceEntry {
    u64 seq;
    u32 address;
    u32 value;
    u32 func_addr;
    u32 last_store_pc;
    u32 frame;
    u32 i_stat;
    u8 kind;
    u8 width;
    u8 index_reg;
    u8 stat_reg;
    u8 irq_enable;
    u8 irq_flag;
    u8 param_count;
    u8 response_read;
    u8 response_count;
    u8 fifo_unread;
    u8 request_reg;
    u8 mode_reg;
    u8 pending_cmd;
    u8 pending_active;
    u8 reading;
    u8 read_cmd;
    s32 fifo_pos;
    s32 fifo_size;
    u32 pending_remaining;
    s32 read_delay;
};

struct CdromCommandRecord {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 func_addr;
    u32 last_store_pc;
    u32 i_stat;
    u8 kind;
    u8 cmd;
    u8 param_count;
    u8 params[16];
    u8 stat_reg;
    u8 request_reg;
    u8 irq_enable;
    u8 irq_flag;
    u8 mode_reg;
    u8 seek_min, seek_sec, seek_sect;
    u8 read_min, read_sec, read_sect;
    u8 read_cmd;
    u8 reading;
    u8 pending_cmd;
    u8 pending_active;
    u8 queued_cmd;
    u8 queued_busy;
    u8 response_count;
    u8 response[16];
};

struct CdromSectorRecord {
    u64 seq;
    s32 lba;
    u32 length;
    u32 frame;
    u8 mode_reg;
    u8 have_raw;
    u8 header_mode;
    u8 xa_file;
    u8 xa_channel;
    u8 xa_submode;
    u8 xa_coding;
    u8 filed;
    u8 decoded;
    u8 audio;
    u16 copied;
    u8 data[128];
};

struct CdromTimingRecord {
    u64 seq;
    u64 due_cycle;
    u64 taken_cycle;
    u64 armed_cycle;
    u64 exposed_cycle;
    u32 frame;
    s32 lba;
    u8 flags;  // 0x01 filed, 0x02 during DMA, 0x04 held, 0x08 held then lost, 0x10 armed, 0x20 exposed
};

struct CdromReadBurst {
    u32 first_frame;
    u32 last_frame;
    u64 first_tick;  // milliseconds of the monotonic clock
    u64 last_tick;
    u32 sectors;
    u32 rate;
    u32 divisor;
};

struct CdromDebugSnapshot {
    u64 trace_count;
    u8 index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg, seek_min, seek_sec, seek_sect, pending_cmd,
        queued_cmd, queued_busy, queued_param_count;
    s32 disc_present, param_count, response_read, response_count, fifo_pos, fifo_unread, fifo_size, reading, read_min,
        read_sec, read_sect;
    u8 read_cmd, filter_file, filter_channel, cd_muted;
    u32 read_delay, irq_present_remaining, pending_active, pending_remaining, pending_aux_flag, disc_speed_divisor,
        i_stat, last_sector_lba, last_sector_size, last_sector_frame;
    u8 last_sector_mode, last_sector_have_raw;
    u64 int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    u8 pending_dataready;
};

struct CdromLastSectorInfo {
    u32 fifo_unread;
    s32 fifo_pos;
    s32 fifo_size;
    s32 last_sector_lba;
    s32 last_sector_size;
    u32 last_sector_frame;
    u8 last_sector_mode;
    u8 last_sector_have_raw;
};

inline constexpr u32 kCdromTraceEntries = 65536;
inline constexpr u32 kCdromHistoryEntries = 8192;
inline constexpr u32 kCdromTimingEntries = 4096;
inline constexpr u32 kCdromBurstEntries = 128;

u64 cdrom_debug_get_trace(const CdromTraceEntry **out_ring);
u64 cdrom_debug_get_command_history(const CdromCommandRecord **out_ring);
u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out_ring);
void cdrom_debug_clear_trace();
void cdrom_debug_clear_command_history();
void cdrom_debug_clear_sector_history();
void cdrom_debug_snapshot(CdromDebugSnapshot *out);
u32 cdrom_debug_copy_last_sector(u32 offset, u32 length, u8 *dest, CdromLastSectorInfo *info);
u32 cdrom_get_bursts(CdromReadBurst *out, u32 max);  // newest first
u64 cdrom_get_burst_total();
u64 cdrom_timing_total();
int cdrom_timing_record(u64 seq, CdromTimingRecord *out);
void cdrom_timing_reset();
// JSON members without the enclosing braces; answers the formatted length.
int cdrom_timing_stats_json(char *buffer, int size);
int cdrom_warm_route_stats_json(char *buffer, int size);
