/*
 * Records timed spans and frame stamps in two fixed arrays, both dated by host_clock_us. A writer
 * takes the next sequence number, tries the lock of the slot it maps to, and leaves the record out
 * if the lock is held. Readers first test the number against the ring's window, then take the same
 * lock and compare the stamp. host_frame_stamp also sets the frame and thread that later spans are
 * tagged with, so it has to run on the emulation thread.
 */
#include "host_span_ring.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "platform.h"

namespace {

struct SpanSlot {
    std::atomic<u32> lock{0};
    u64 stamp = 0;  // sequence + 1 of the record held
    HostSpan span{};
};

struct FrameSlot {
    std::atomic<u32> lock{0};
    u64 stamp = 0;
    u64 time_us = 0;
    u32 frame = 0, value_a = 0, value_b = 0, page_faults = 0, read_kib = 0;
};

SpanSlot s_spans[HOST_SPAN_SLOTS];
FrameSlot s_frames[HOST_FRAME_STAMP_SLOTS];
std::atomic<u64> s_span_seq{0};
std::atomic<u64> s_frame_seq{0};
std::atomic<u64> s_origin_us{0};
u32 s_cur_frame = 0;
// Until the first host_frame_stamp this matches no running thread, so spans get emu_thread 0 and
// frame 0.
std::thread::id s_emu_tid;

template <typename Slot>
bool try_lock(Slot &slot) {
    u32 expected = 0;
    return slot.lock.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

template <typename Slot>
void unlock(Slot &slot) {
    slot.lock.store(0, std::memory_order_release);
}

u64 raw_clock_us() {
    const u64 counter = plat_perf_counter();
    const u64 frequency = plat_perf_frequency();
    // Whole seconds and the remainder are scaled apart, since counter * 1000000 would overflow 64
    // bits after about five hours at 1 GHz. There, 2500000000 ticks give 2000000 + 500000 us.
    return (counter / frequency) * 1000000 + (counter % frequency) * 1000000 / frequency;
}

void store_span(u16 kind, u64 start_us, u64 duration_us, u32 detail) {
    const u64 n = s_span_seq.fetch_add(1, std::memory_order_relaxed);
    SpanSlot &slot = s_spans[n % HOST_SPAN_SLOTS];
    if (!try_lock(slot)) return;  // dropped; the number stays used
    // A writer delayed for a full lap may reach the slot after a newer record; the older one is
    // then discarded.
    if (n + 1 > slot.stamp) {
        slot.span.start_us = start_us;
        slot.span.duration_us = duration_us > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(duration_us);
        slot.span.frame = s_cur_frame;
        slot.span.detail = detail;
        slot.span.kind = kind;
        slot.span.emu_thread = std::this_thread::get_id() == s_emu_tid ? 1 : 0;
        slot.stamp = n + 1;
    }
    unlock(slot);
}

// Page faults and KiB read by the process, 0 when unavailable. The I/O
// counters file stays open; each stamp re-reads it from the start.
void process_counters(u32 *page_faults, u32 *read_kib) {
    rusage usage{};
    *page_faults = getrusage(RUSAGE_SELF, &usage) == 0 ? static_cast<u32>(usage.ru_majflt + usage.ru_minflt) : 0;
    *read_kib = 0;
    static const int io = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (io < 0) return;
    char text[512];
    const ssize_t size = ::pread(io, text, sizeof text - 1, 0);
    if (size <= 0) return;
    text[size] = '\0';
    // The 12 skips the matched text, newline and colon included; the shift turns bytes into KiB,
    // so 8192 reads as 8.
    if (const char *line = std::strstr(text, "\nread_bytes:"))
        *read_kib = static_cast<u32>(std::strtoull(line + 12, nullptr, 10) >> 10);
}

bool window_holds(u64 seq, u64 total, u64 capacity) { return seq < total && total - seq <= capacity; }

}  // namespace

u64 host_clock_us() {
    const u64 now = raw_clock_us();
    u64 origin = s_origin_us.load(std::memory_order_relaxed);
    if (origin == 0) {
        u64 expected = 0;
        // Zero means that no origin is set, so a clock reading of 0 is stored as 1.
        const u64 mine = now ? now : 1;
        // When two threads race for the first call, the loser finds the winner's origin in
        // expected.
        origin = s_origin_us.compare_exchange_strong(expected, mine) ? mine : expected;
    }
    // A reading taken before another thread set the origin may lie below it; 0 keeps the
    // subtraction from wrapping.
    return now > origin ? now - origin : 0;
}

u64 host_span_begin() { return host_clock_us(); }

void host_span_end(u16 kind, u64 start_us, u32 detail) {
    const u64 now = host_clock_us();
    if (start_us > now) return;
    host_span_record(kind, start_us, now - start_us, detail);
}

void host_span_record(u16 kind, u64 start_us, u64 duration_us, u32 detail) {
    // Short spans return before they take a number, so they push nothing out of the ring.
    if (duration_us < HOST_SPAN_MIN_US) return;
    store_span(kind, start_us, duration_us, detail);
}

u64 host_span_total() { return s_span_seq.load(); }

int host_span_get(u64 seq, HostSpan *out) {
    if (!out || !window_holds(seq, s_span_seq.load(), HOST_SPAN_SLOTS)) return 0;
    SpanSlot &slot = s_spans[seq % HOST_SPAN_SLOTS];
    if (!try_lock(slot)) return 0;
    // Being in the window is not enough: the record may have been dropped, leaving an older stamp,
    // or overwritten since the total was read.
    const bool held = slot.stamp == seq + 1;
    if (held) *out = slot.span;
    unlock(slot);
    return held ? 1 : 0;
}

const char *host_span_kind_name(u32 kind) {
    static const char *const names[] = {"none",          "autocapture_tick", "provider_poll",   "publish_commit",
                                        "loader_rescan", "dll_register",     "lazy_load",       "capture_on_dma",
                                        "capture_before_dma", "ac_request",  "ac_done_join",    "ac_prepare_image",
                                        "ac_child",      "overlay_dispatch", "mod_work",        "frame_present",
                                        "disc_read"};
    return kind < std::size(names) ? names[kind] : "?";
}

void host_frame_stamp(u32 frame, u32 value_a, u32 value_b) {
    s_emu_tid = std::this_thread::get_id();
    s_cur_frame = frame;
    const u64 n = s_frame_seq.fetch_add(1, std::memory_order_relaxed);
    FrameSlot &slot = s_frames[n % HOST_FRAME_STAMP_SLOTS];
    if (!try_lock(slot)) return;
    if (n + 1 > slot.stamp) {
        slot.time_us = host_clock_us();
        slot.frame = frame;
        slot.value_a = value_a;
        slot.value_b = value_b;
        process_counters(&slot.page_faults, &slot.read_kib);
        slot.stamp = n + 1;
    }
    unlock(slot);
}

u64 host_frame_stamp_total() { return s_frame_seq.load(); }

int host_frame_stamp_get(u64 seq, u32 *frame, u64 *time_us, u32 *value_a, u32 *value_b, u32 *page_faults,
                         u32 *read_kib) {
    if (!window_holds(seq, s_frame_seq.load(), HOST_FRAME_STAMP_SLOTS)) return 0;
    FrameSlot &slot = s_frames[seq % HOST_FRAME_STAMP_SLOTS];
    if (!try_lock(slot)) return 0;
    const bool held = slot.stamp == seq + 1;
    if (held) {
        if (frame) *frame = slot.frame;
        if (time_us) *time_us = slot.time_us;
        if (value_a) *value_a = slot.value_a;
        if (value_b) *value_b = slot.value_b;
        if (page_faults) *page_faults = slot.page_faults;
        if (read_kib) *read_kib = slot.read_kib;
    }
    unlock(slot);
    return held ? 1 : 0;
}

// Release with hold 0 after a hold that returned 1: the unlock clears the lock without checking
// who took it.
int host_span_hold_slot_for_test(u64 seq, int hold) {
    SpanSlot &slot = s_spans[seq % HOST_SPAN_SLOTS];
    if (hold) return try_lock(slot) ? 1 : 0;
    unlock(slot);
    return 1;
}
