/*
 * Times the stages of presented frames and turns them into JSON statistics or a per-frame list.
 * latency_ring_frame_begin opens a frame and advances the head; later marks go to the newest
 * frame, so they must come before the next begin. Readers copy a frame by its number and skip it
 * when the slot's number differs. A mark of 0 means not reached. Both JSON functions work on a
 * window of the newest frames and convert ticks to microseconds with the clock set at that moment.
 */
#include "latency_ring.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform.h"

namespace {

struct LatSlot {
    // ~0 marks a slot that is empty or being refilled; no real frame has that number.
    std::atomic<u64> seq{~0ull};
    std::atomic<u64> marks[4] = {};  // input, paced, swap_begin, swap_end
};

LatSlot s_lat_ring[LATENCY_RING_CAPACITY];
std::atomic<u64> s_lat_head{0};
char s_lat_backend[16] = "?";
std::atomic<int> s_lat_present_mode{1};
u64 (*s_lat_counter)() = plat_perf_counter;
u64 (*s_lat_frequency)() = plat_perf_frequency;

constexpr std::memory_order lat_relaxed = std::memory_order_relaxed;

LatSlot &lat_slot_of(u64 seq) { return s_lat_ring[seq & (LATENCY_RING_CAPACITY - 1)]; }

bool lat_read_frame(u64 seq, LatencyFrame *out) {
    const LatSlot &slot = lat_slot_of(seq);
    if (slot.seq.load(std::memory_order_acquire) != seq) return false;
    out->seq = seq;
    out->input = slot.marks[0].load(lat_relaxed);
    out->paced = slot.marks[1].load(lat_relaxed);
    out->swap_begin = slot.marks[2].load(lat_relaxed);
    out->swap_end = slot.marks[3].load(lat_relaxed);
    // The number is checked again after the copy, because the slot may have been refilled for a
    // later frame meanwhile.
    return slot.seq.load(std::memory_order_acquire) == seq;
}

double lat_us_per_tick() {
    const u64 frequency = s_lat_frequency();
    return frequency > 0 ? 1e6 / double(frequency) : 1.0;
}

struct LatStat {
    std::vector<double> values;
    void add_span(u64 from, u64 to, double scale) {
        // Unset marks and spans that run backwards are left out, so n can differ between the
        // statistics.
        if (from && to && to >= from && values.size() < LATENCY_RING_CAPACITY) values.push_back(double(to - from) * scale);
    }
};

std::size_t lat_put_stat(char *out, std::size_t size, const char *name, LatStat &stat, bool comma) {
    std::vector<double> &v = stat.values;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    double mean = 0;
    for (double x : v) mean += x;
    if (n) mean /= double(n);
    // Percentiles index the sorted values without interpolating: with 10 values p50 is v[5] and
    // p95 is v[9], the largest. Both indices stay below n, and an empty set prints zeros.
    const int written = std::snprintf(
        out, size, "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
        comma ? "," : "", name, mean, n ? v.front() : 0.0, n ? v.back() : 0.0, n ? v[std::size_t(0.5 * double(n))] : 0.0,
        n ? v[std::size_t(0.95 * double(n))] : 0.0, int(n));
    return written < 0 ? 0 : std::min<std::size_t>(std::size_t(written), size ? size - 1 : 0);
}

// The newest `frames` frame numbers the ring may still hold: [first, head).
u64 lat_first_frame(u64 head, int frames) {
    const u64 window = std::min<u64>(u64(frames), std::min<u64>(head, LATENCY_RING_CAPACITY));
    return head - window;
}

}  // namespace

void latency_ring_frame_begin() {
    // Load and later store, not an atomic increment: one thread at a time may begin frames.
    const u64 seq = s_lat_head.load(lat_relaxed);
    LatSlot &slot = lat_slot_of(seq);
    // The slot is made invalid before its marks are cleared, and the head moves last, so a reader
    // that sees the new head finds the frame numbered.
    slot.seq.store(~0ull, std::memory_order_release);
    for (std::atomic<u64> &mark : slot.marks) mark.store(0, lat_relaxed);
    slot.marks[0].store(s_lat_counter(), lat_relaxed);
    slot.seq.store(seq, std::memory_order_release);
    s_lat_head.store(seq + 1, std::memory_order_release);
}

void latency_ring_mark(int which) {
    const u64 head = s_lat_head.load(std::memory_order_acquire);
    // Mark 0 belongs to latency_ring_frame_begin and latency_ring_restamp_input; with head 0 there
    // is no frame and head - 1 would wrap.
    if (which < 1 || which > 3 || head == 0) return;
    lat_slot_of(head - 1).marks[which].store(s_lat_counter(), lat_relaxed);
}

void latency_ring_restamp_input() {
    const u64 head = s_lat_head.load(std::memory_order_acquire);
    if (head) lat_slot_of(head - 1).marks[0].store(s_lat_counter(), lat_relaxed);
}

void latency_ring_set_backend(const char *name) {
    std::snprintf(s_lat_backend, sizeof s_lat_backend, "%s", name ? name : "");
}

void latency_ring_set_present_mode(int mode) { s_lat_present_mode.store(mode); }
u64 latency_ring_frames() { return s_lat_head.load(); }

int latency_ring_get(u64 seq, LatencyFrame *out) { return out && lat_read_frame(seq, out) ? 1 : 0; }

int latency_ring_summary_json(char *buffer, std::size_t size, int frames) {
    if (!buffer || size == 0) return 0;
    const u64 head = s_lat_head.load(std::memory_order_acquire);
    const double scale = lat_us_per_tick();
    LatStat period, to_swap, block, to_paced;
    LatencyFrame previous{}, frame{};
    bool have_previous = false;
    const u64 first = lat_first_frame(head, frames <= 0 ? 240 : frames);
    // The frame before the window counts for the first period when still held.
    if (first > 0) have_previous = lat_read_frame(first - 1, &previous);
    for (u64 seq = first; seq < head; ++seq) {
        if (!lat_read_frame(seq, &frame)) {
            // After an unreadable frame the next period is skipped, as it would cover more than
            // one frame.
            have_previous = false;
            continue;
        }
        if (have_previous && previous.input && frame.input >= previous.input)
            period.values.push_back(double(frame.input - previous.input) * scale);
        to_swap.add_span(frame.input, frame.swap_begin, scale);
        block.add_span(frame.swap_begin, frame.swap_end, scale);
        to_paced.add_span(frame.input, frame.paced, scale);
        previous = frame;
        have_previous = true;
    }
    std::size_t at = 0;
    const int head_text = std::snprintf(buffer, size, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,",
                                        s_lat_backend, s_lat_present_mode.load(), static_cast<unsigned long long>(head));
    at = std::min<std::size_t>(head_text < 0 ? 0 : std::size_t(head_text), size - 1);
    at += lat_put_stat(buffer + at, size - at, "frame_period", period, false);
    at += lat_put_stat(buffer + at, size - at, "input_to_swap", to_swap, true);
    at += lat_put_stat(buffer + at, size - at, "swap_block", block, true);
    at += lat_put_stat(buffer + at, size - at, "input_to_paced", to_paced, true);
    // The brace needs a spare byte for the terminator; a text that filled the buffer ends without
    // it.
    if (at + 1 < size) buffer[at++] = '}';
    buffer[at] = '\0';
    return int(at);
}

int latency_ring_dump_json(char *buffer, std::size_t size, int frames) {
    if (!buffer || size < 2) return 0;
    const u64 head = s_lat_head.load(std::memory_order_acquire);
    const double scale = lat_us_per_tick();
    std::size_t at = 0;
    buffer[at++] = '[';
    bool have_base = false;
    u64 base = 0;
    LatencyFrame frame{};
    // The difference is signed, so a mark older than base gives a negative time; an unset mark
    // gives -1. At 10 MHz, 20000 ticks past base print as 2000.0.
    const auto rel = [&](u64 mark) { return mark ? double(s64(mark - base)) * scale : -1.0; };
    for (u64 seq = lat_first_frame(head, frames <= 0 ? 120 : frames); seq < head && size - at >= 128; ++seq) {
        if (!lat_read_frame(seq, &frame)) continue;
        if (!have_base) base = frame.input, have_base = true;
        const int n = std::snprintf(buffer + at, size - at,
                                    "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                                    at > 1 ? "," : "", static_cast<unsigned long long>(frame.seq),
                                    frame.input ? double(s64(frame.input - base)) * scale : -1.0,
                                    rel(frame.paced), rel(frame.swap_begin), rel(frame.swap_end));
        // Stopping at size - 2 keeps room for the bracket and the terminator.
        if (n > 0) at = std::min<std::size_t>(at + std::size_t(n), size - 2);
    }
    buffer[at++] = ']';
    buffer[at] = '\0';
    return int(at);
}

void latency_ring_set_clock(u64 (*counter)(), u64 (*frequency)()) {
    // Replace both together, since the ticks of one are scaled by the other; null brings back the
    // platform clock.
    s_lat_counter = counter ? counter : plat_perf_counter;
    s_lat_frequency = frequency ? frequency : plat_perf_frequency;
}

// The clock set by latency_ring_set_clock survives a reset.
void latency_ring_reset() {
    for (LatSlot &slot : s_lat_ring) {
        slot.seq.store(~0ull);
        for (std::atomic<u64> &mark : slot.marks) mark.store(0);
    }
    s_lat_head.store(0);
    std::snprintf(s_lat_backend, sizeof s_lat_backend, "?");
    s_lat_present_mode.store(1);
}
