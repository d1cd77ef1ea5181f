// The audio trace: four frame-counting taps along the audio path (0 SPU out,
// 1 CD in, 2 host device, 3 the voices' own mix) and a ring of audio events
// read by the debug server and the host's diagnostics. Main thread, except
// tap 2, which the pull path counts on the audio thread.
#pragma once

#include "psx_types.h"

inline constexpr u32 AUDIO_TRACE_EVENTS = 524288u;

enum : u16 {
    AUDIO_EV_REG = 1,
    AUDIO_EV_RENDER = 2,
    AUDIO_EV_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_DMA = 8,
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
};

struct AudioTraceEvent {
    u64 seq;
    u64 smp;
    u32 frame;
    u16 type;
    u16 zero;
    s32 value;
    u32 arg;
};
static_assert(sizeof(AudioTraceEvent) == 32);

struct AudioTraceStats {
    u64 frames[4];
    u64 nonzero[4];
    u64 audible[4];
    s32 peak[4];
    u64 pump_calls;
    u64 pump_skips;
    u64 underruns;
    u32 queue_hiwater;
    u32 queue_lowater;
    u64 mutes;
    u64 unmutes;
    u64 events_total;
};

void audio_trace_init();
void audio_trace_pcm(int tap, const s16 *frames, int count);
void audio_trace_event(u32 type, s32 value, u32 arg);
void audio_trace_note_frame(u32 frame);
void audio_trace_set_tap_rate(int tap, int rate);
int audio_trace_tap_rate(int tap);
u64 audio_trace_tap_total(int tap);
u64 audio_trace_events_total();
// The newest min(count, total, ring) events, oldest first.
u32 audio_trace_events_get(AudioTraceEvent *out, u32 count);
void audio_trace_get_stats(AudioTraceStats *out);
// No WAV dump is produced: always -1.
int audio_trace_dump_wav(int tap);
