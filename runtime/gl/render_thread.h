// The render thread: one producer (the emulation thread) writes command records
// into a byte ring, one consumer thread runs them through a callback. The
// producer may be at most a configured number of guest frames ahead, and can
// take the graphics context back for a while (rt_acquire / rt_release). Nothing
// here knows OpenGL; the renderer supplies the callbacks.
#pragma once

#include <cstddef>

#include "psx_types.h"

// Opens every entry of the ring; the payload follows it.
struct RtCmdHeader {
    u32 total_len;    // including this header, a multiple of 16
    u16 kind;         // 0: pad or frame marker
    u16 flags;        // RT_FLAG_FRAME_MARKER on frame markers
    u32 payload_len;  // as the recorder asked for
    u32 seq;
};
static_assert(sizeof(RtCmdHeader) == 16 && offsetof(RtCmdHeader, kind) == 4 && offsetof(RtCmdHeader, flags) == 6 &&
              offsetof(RtCmdHeader, payload_len) == 8 && offsetof(RtCmdHeader, seq) == 12);

inline constexpr u16 RT_FLAG_FRAME_MARKER = 0x8000;
inline constexpr u64 RT_MIN_RING_BYTES = 1u << 20;

// The length a record with this payload takes in the ring.
constexpr u64 rt_record_len(u64 payload_len) { return (payload_len + 31) & ~u64(15); }

struct RtConfig {
    u64 ring_size;         // a power of two, at least RT_MIN_RING_BYTES
    s32 frames_in_flight;  // 0 or less: 1
    void (*execute)(void *context, const RtCmdHeader *header, const void *payload);
    // on = 1: make the graphics context current on the calling thread; 0: release it.
    void (*bind)(void *context, int on);
    void *context;
    // Optional: runs between records once its time has come; returns the next
    // time in ns, 0 for none.
    u64 (*tick)(void *context, u64 now_ns);
};

struct RtStats {
    u64 records;
    u64 bytes;
    u64 frames_produced;
    u64 frames_consumed;
    u64 acquires;
    u64 releases;
    u64 oversize;
    u64 frame_waits;
    u64 space_waits;
    u64 frame_wait_ns;
    u64 space_wait_ns;
    u64 acquire_ns;
    u64 busy_ns;
    u64 idle_ns;
    u64 high_water;
    s32 frames_in_flight;
    s32 running;
    s32 held;
};

struct RtAcquireEvent {
    u64 frame;  // frames produced at the acquire
    u64 wait_ns;
    const char *name;  // "?" when the caller gave none
};
inline constexpr int RT_ACQUIRE_EVENTS = 64;

// Producer side (the emulation thread).
// 1 when the thread runs; 0 on refusal, with nothing left allocated.
int rt_start(const RtConfig *config);
// Drains and ends the thread. While held the caller keeps the context.
void rt_stop();
// The payload to fill, or null (not running, a record already open, kind 0,
// or longer than half the ring). Exactly payload_len bytes are then written
// and rt_cmd_commit follows with no other ring call between.
void *rt_cmd_begin(u32 kind, u32 flags, u32 payload_len);
void rt_cmd_commit();
void rt_frame_end();
// Returns once every committed record has run.
void rt_drain();
// Takes the context onto the caller; name says why (may be null).
void rt_acquire(const char *name);
void rt_release();

// Render thread only: arms a tick no later than ns; 0 is ignored.
void rt_tick_at(u64 ns);

// Any thread.
int rt_frames_ahead();
int rt_running();
int rt_held();
int rt_on_render_thread();
u64 rt_now_ns();
// Tests make the render thread's time deterministic; null restores the clock.
void rt_set_clock(u64 (*clock)());
u64 rt_render_idle_ns();
u64 rt_backpressure_events();
void rt_get_stats(RtStats *out);
// Newest first, at most min(capacity, 64, acquires so far); returns the count copied.
int rt_acquire_events(RtAcquireEvent *out, int capacity);
