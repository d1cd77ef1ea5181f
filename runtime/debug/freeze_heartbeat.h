// The freeze watchdog: a host thread that every 100 ms samples the guest's
// counters into a ring, decides from the last 20 samples whether the guest is
// wedged and, when the dump policy lets it, writes a freeze dump with the
// trace rings and native stack samples. psx_freeze_heartbeat.json is rewritten
// at most once a second, and at once when a wedge kind or a fatal stop shows.
#pragma once

#include <cstddef>

#include "psx_types.h"

inline constexpr u32 FREEZE_RING_SLOTS = 64;
inline constexpr u32 FREEZE_WINDOW = 20;
inline constexpr const char *FREEZE_HEARTBEAT_FILE = "psx_freeze_heartbeat.json";
inline constexpr long long FREEZE_HEARTBEAT_FILE_PERIOD_MS = 1000;
// The warm-up after the first frame that goes out following the renderer's
// set-up: this long, and until the guest has shown this many frames more, so
// that a start a loaded machine slows stays in it while the guest advances.
inline constexpr long long FREEZE_WARMUP_MS = 2000;
inline constexpr u64 FREEZE_WARMUP_FRAMES = 120;

enum FreezeWedgeKind : int {
    FREEZE_NONE = 0,
    FREEZE_HARD = 1,
    FREEZE_REENTRY_STORM = 2,
    FREEZE_SLOW_FRAMES = 3,
    FREEZE_FATAL = 4,
    FREEZE_SPIN = 5,
};
const char *freeze_wedge_kind_name(int kind);

struct FreezeSample {
    u64 frame, cycles, exc_re, dirty_insns;
    u32 cur_fn, store_pc, i_stat;
    u16 sio_stat, sio_ctrl;
    u8 in_exc, mc_max;
    s64 wall;
    u64 tcp_ms;
    u16 t1_count;
    u64 t1_irq_fired;
    u64 gcp_total;
    u8 warming;  // taken during the renderer's start-up warm-up: not a slow frame
};

struct FreezeDumpPolicy {
    u32 dumps_written, dumps_failed, suppressed, clear_streak, episode_kind, pending_kind;
    u32 failures_other, failures_hard, other_done, hard_done, in_episode;
};

// recent_decode(units) says whether MDEC decoded within that many frames; null: no test.
// A window that holds a warm-up sample is never "slow_frames" (a hard freeze still is).
int freeze_wedge_classify(const FreezeSample *samples, u32 count, int diversity, int (*recent_decode)(u32 units));
// Distinct guest functions among profile samples [max(first, oldest), end): 1..8, 9 when
// more, -1 when none counted.
int freeze_window_fn_diversity(u64 first, u64 end, u64 oldest, int (*read_sample)(u64 seq, u32 *fn, int *in_exc));
struct FreezeDistinctSet {
    u32 values[9];
    u32 count;
};
int freeze_distinct_add(FreezeDistinctSet *set, u32 value);

int freeze_dump_policy_observe(FreezeDumpPolicy *policy, int kind, int fatal);
void freeze_dump_policy_record_result(FreezeDumpPolicy *policy, int ok);
int freeze_dump_format_path(char *buffer, std::size_t size, const char *backend, long long wall_clock, u32 sequence);

// The ring and its warm-up: push one sample, then the kind of the moment (0 while
// paused or warming up). diversity(first_gcp, end_gcp) is asked only for a spin.
struct FreezeRing {
    FreezeSample slots[FREEZE_RING_SLOTS];
    u32 head, count;
};
void freeze_ring_push(FreezeRing *ring, const FreezeSample &sample);
int freeze_ring_kind(FreezeRing *ring, int paused, int (*diversity)(u64 first, u64 end), int (*recent_decode)(u32));

void freeze_heartbeat_start(const char *name);
int freeze_heartbeat_set_paused(int paused);
// The host set its renderer up: until the first frame out after it, and for
// FREEZE_WARMUP_MS and FREEZE_WARMUP_FRAMES after that, slow start-up frames
// (shaders compiling, a busy machine) are no wedge.
void freeze_heartbeat_renderer_set_up();
// The host put a frame out (presented, or ended headless with nothing to present).
void freeze_heartbeat_frame_out();
// Whether a sample taken at now_ms (steady clock) at guest frame `frame`
// (the debug server's counter) falls in the warm-up.
int freeze_heartbeat_warming(long long now_ms, u64 frame);
void freeze_heartbeat_fatal_dump(const char *reason);
// The host's present counters, shown in dumps.
void freeze_heartbeat_set_present_counters(const int *slow_count, const int *vsync_disabled);
// One heartbeat on the calling thread at now_ms on the steady clock, as the
// watchdog runs it (tests and benchmarks may step the clock).
void freeze_heartbeat_beat_once(long long now_ms);
long long freeze_heartbeat_now_ms();
// Called in each dump between making its CPU lines and writing them, with the
// dump marked in progress (tests hold one open there).
void freeze_heartbeat_set_dump_hook(void (*hook)());
// The role name in JSON and dump names: at most 31 characters of name; empty keeps it.
void freeze_heartbeat_set_backend(const char *name);

// One stack sample of the emulation thread as a JSON array, into text; the
// thread's pause in microseconds goes to paused_us when not null. "[]" when it
// cannot be sampled (no thread, the caller is that thread, no answer in 50 ms).
std::size_t freeze_stack_sample_json(char *text, std::size_t size, double *paused_us);
