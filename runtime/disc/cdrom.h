// The CD-ROM controller the guest programs at 0x1F801800-0x1F801803: command
// and response FIFOs, the interrupt flag and enable registers on line 2, the
// one-slot command queue, second responses, and paced data reads into the
// sector ring and data FIFO that DMA channel 3 drains. Everything runs in
// guest cycles on the main thread.
#pragma once

#include "psx_types.h"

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
// XA decoder and CD-DA play, the lid cycle, the diagnostic rings and the host
// frame counter. An empty entry means "off": no audio, no XA sector is audio,
// the lid stays closed, nothing is recorded, frame 0.
struct CdromServices {
    void (*spu_cd_audio_reset)();
    void (*spu_cd_audio_push)(const s16 *frames, u32 count);
    // 1 when the sector was decoded and pushed as XA audio.
    int (*maybe_deliver_xa_audio)(const u8 *raw_sector, s32 lba, XaSectorHeader *header);
    void (*process_cdda_stream)(u32 elapsed);
    // Delivers a waiting lid interrupt and closes an open lid when its time has come.
    void (*process_lid_state)();
    void (*event_ring_record)(int kind, int sub);
    void (*event_ring_record_aux)(int kind, int sub, s32 value);
    u64 (*frame_count)();
    // One trace-ring entry: kind letter, address or first argument, value, width.
    void (*trace)(u8 kind, u32 address, u32 value, u32 width);
    // A command started ('C') or was queued ('Q'), with its parameters.
    void (*command_record)(u8 kind, u8 cmd, const u8 *params, u32 param_count);
    // A sector read by a data read, with the bytes delivered (or its user data).
    void (*sector_record)(s32 lba, const XaSectorHeader *header, const u8 *data, u32 size);
};

// Replaces the whole table; null restores "everything off".
void cdrom_set_services(const CdromServices *services);

// Resets the controller; with a path, mounts that image (a failed open leaves no disc).
void cdrom_init(const char *path);
int cdrom_has_disc();

u32 cdrom_read(u32 address);
void cdrom_write(u32 address, u32 value);

// Cycles to the controller's next event (PSX_NO_EVENT when mask lacks bit 2 or none is due).
u32 cdrom_cycles_to_irq(u32 mask);
void cdrom_advance(u32 elapsed);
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
