/*
 * Counts frames and levels at four taps and logs events into a fixed ring, with running totals
 * beside it. audio_trace_pcm feeds the taps, and audio_trace_event stamps each event with tap 0's
 * frame count and the frame number noted last, so audio_trace_note_frame has to run before the
 * events it should label. Tap counters and rates are relaxed atomics that other threads may read;
 * the ring, its head and the event totals are plain variables and belong to one thread.
 */
#include "audio_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

// One writer per tap; readers on other threads see relaxed values.
struct Tap {
    std::atomic<u64> frames;
    std::atomic<u64> nonzero;
    std::atomic<u64> audible;
    std::atomic<s32> peak;
};

Tap s_taps[4];
std::atomic<s32> s_tap_rate[4] = {44100, 44100, 44100, 44100};
AudioTraceEvent s_events[AUDIO_TRACE_EVENTS];
u64 s_event_head;
u32 s_noted_frame;
u64 s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
u32 s_queue_hiwater;
u32 s_queue_lowater = 0xFFFFFFFFu;

// A separate load and store instead of an atomic read-modify-write, which loses no counts only
// while each tap has a single writer; a second writer on one tap would need fetch_add.
void add(std::atomic<u64> &counter, u64 by) {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

void audio_trace_init() {
    for (Tap &t : s_taps) {
        t.frames.store(0, std::memory_order_relaxed);
        t.nonzero.store(0, std::memory_order_relaxed);
        t.audible.store(0, std::memory_order_relaxed);
        t.peak.store(0, std::memory_order_relaxed);
    }
    s_event_head = 0;
    s_noted_frame = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_pcm(int tap, const s16 *frames, int count) {
    if (!frames || count <= 0 || tap < 0 || tap > 3) return;
    Tap &t = s_taps[tap];
    u64 nonzero = 0, audible = 0;
    s32 peak = t.peak.load(std::memory_order_relaxed);
    for (int k = 0; k < count; ++k) {
        // The louder of the two channels stands for the frame. It is held in 32 bits because
        // -32768 gives 32768, which an s16 could not hold.
        const s32 m = std::max(std::abs(s32(frames[2 * k])), std::abs(s32(frames[2 * k + 1])));
        nonzero += m != 0;
        audible += m > 256;
        peak = std::max(peak, m);
    }
    add(t.nonzero, nonzero);
    add(t.audible, audible);
    t.peak.store(peak, std::memory_order_relaxed);
    add(t.frames, u64(count));
}

void audio_trace_event(u32 type, s32 value, u32 arg) {
    AudioTraceEvent &e = s_events[s_event_head % AUDIO_TRACE_EVENTS];
    e.seq = s_event_head;
    e.smp = s_taps[0].frames.load(std::memory_order_relaxed);
    e.frame = s_noted_frame;
    e.type = u16(type);
    e.zero = 0;
    e.value = value;
    e.arg = arg;
    ++s_event_head;
    switch (type) {
        case AUDIO_EV_RENDER:
            ++s_pump_calls;
            s_queue_hiwater = std::max(s_queue_hiwater, arg);
            s_queue_lowater = std::min(s_queue_lowater, arg);
            break;
        case AUDIO_EV_SKIP: ++s_pump_skips; break;
        case AUDIO_EV_UNDERRUN: ++s_underruns; break;
        case AUDIO_EV_MUTE: ++s_mute_events; break;
        case AUDIO_EV_UNMUTE: ++s_unmute_events; break;
        default: break;
    }
}

void audio_trace_note_frame(u32 frame) { s_noted_frame = frame; }

void audio_trace_set_tap_rate(int tap, int rate) {
    if (tap < 0 || tap > 3 || rate == 0) return;
    s_tap_rate[tap].store(rate, std::memory_order_relaxed);
}

int audio_trace_tap_rate(int tap) {
    return (tap < 0 || tap > 3) ? 44100 : s_tap_rate[tap].load(std::memory_order_relaxed);
}

u64 audio_trace_tap_total(int tap) {
    return (tap < 0 || tap > 3) ? 0 : s_taps[tap].frames.load(std::memory_order_relaxed);
}

u64 audio_trace_events_total() { return s_event_head; }

u32 audio_trace_events_get(AudioTraceEvent *out, u32 count) {
    if (!out || count == 0) return 0;
    // After 524290 events, a request for 3 gives n = 3 and first = 524287, so the copy reads slots
    // 524287, 0 and 1. The ring size in the min keeps overwritten events from being asked for.
    const u64 n = std::min<u64>({count, s_event_head, AUDIO_TRACE_EVENTS});
    const u64 first = s_event_head - n;
    for (u64 i = 0; i < n; ++i) out[i] = s_events[(first + i) % AUDIO_TRACE_EVENTS];
    return u32(n);
}

void audio_trace_get_stats(AudioTraceStats *out) {
    if (!out) return;
    for (int t = 0; t < 4; ++t) {
        out->frames[t] = s_taps[t].frames.load(std::memory_order_relaxed);
        out->nonzero[t] = s_taps[t].nonzero.load(std::memory_order_relaxed);
        out->audible[t] = s_taps[t].audible.load(std::memory_order_relaxed);
        out->peak[t] = s_taps[t].peak.load(std::memory_order_relaxed);
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_hiwater = s_queue_hiwater;
    // The low-water mark starts at the largest u32 so that the first render event sets it; until
    // then 0 is reported.
    out->queue_lowater = s_queue_lowater == 0xFFFFFFFFu ? 0 : s_queue_lowater;
    out->mutes = s_mute_events;
    out->unmutes = s_unmute_events;
    out->events_total = s_event_head;
}

int audio_trace_dump_wav(int) { return -1; }
