/*
 * Counts presented frames and failures, keeps a ring of the times between presents, and holds the
 * latest composition values for other threads to read without a lock. The presenting side writes,
 * and the cadence and snapshot calls read. Two counters guard the two groups: a writer raises its
 * counter before and after a change, so a reader that sees an odd or changed value drops its copy
 * and tries again, three times at most. This pairing holds for one writer at a time per group.
 */
#include "video_telemetry.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace {

std::atomic<u64> vt_presents{0};
std::atomic<u64> vt_errors{0};
std::atomic<u32> vt_status_available{0};

// Intervals in microseconds, indexed by the running count masked with the ring size, which must
// therefore be a power of two.
std::atomic<u32> vt_intervals[VIDEO_TELEMETRY_RING];
std::atomic<u64> vt_cadence_count{0};
std::atomic<u64> vt_last_present_us{0};
std::atomic<u8> vt_has_last{0};
// Set by a reader and consumed by the next successful present, so the count and the ring have a
// single writer during normal running.
std::atomic<u8> vt_cadence_reset{0};
std::atomic<u64> vt_cadence_version{0};

std::atomic<u32> vt_fields[8];
std::atomic<u32> vt_generation{0};

u64 vt_steady_us() {
    using namespace std::chrono;
    return static_cast<u64>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

u64 psx_video_telemetry_present_at(int ok, u64 now_us) {
    // A negative result means the status is unknown; it still counts as a present, as only 0 is an
    // error.
    vt_status_available.store(ok >= 0 ? 1u : 0u, std::memory_order_relaxed);
    // A failure leaves the last present time alone, so the next interval spans the failed attempt
    // too.
    if (ok == 0) {
        vt_errors.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    vt_presents.fetch_add(1, std::memory_order_relaxed);
    vt_cadence_version.fetch_add(1, std::memory_order_acq_rel);
    const u64 before = vt_cadence_count.load(std::memory_order_relaxed);
    u64 recorded_before = 0;
    // The present that consumes a reset records no interval; its time becomes the base for the
    // next one.
    if (vt_cadence_reset.exchange(0, std::memory_order_acq_rel)) {
        vt_cadence_count.store(0, std::memory_order_relaxed);
    } else if (vt_has_last.load(std::memory_order_relaxed) &&
               vt_last_present_us.load(std::memory_order_relaxed) < now_us) {
        const u64 delta = now_us - vt_last_present_us.load(std::memory_order_relaxed);
        // Clamped to 32 bits, so a pause beyond about 71 minutes does not wrap to a short
        // interval.
        vt_intervals[before & (VIDEO_TELEMETRY_RING - 1)].store(static_cast<u32>(std::min<u64>(delta, 0xFFFFFFFFu)),
                                                                std::memory_order_relaxed);
        vt_cadence_count.store(before + 1, std::memory_order_relaxed);
        recorded_before = before;
    }
    vt_last_present_us.store(now_us, std::memory_order_relaxed);
    vt_has_last.store(1, std::memory_order_relaxed);
    vt_cadence_version.fetch_add(1, std::memory_order_acq_rel);
    return recorded_before;
}

u64 psx_video_telemetry_present(int ok) { return psx_video_telemetry_present_at(ok, vt_steady_us()); }

void psx_video_telemetry_compose(u32 presenter, u32 scale, u32 a, u32 b, u32 out_w, u32 out_h, u32 c, u32 d) {
    const u32 values[8] = {presenter, scale, a, b, out_w, out_h, c, d};
    vt_generation.fetch_add(1, std::memory_order_acq_rel);
    for (int i = 0; i < 8; ++i) vt_fields[i].store(values[i], std::memory_order_relaxed);
    vt_generation.fetch_add(1, std::memory_order_acq_rel);
}

void psx_video_telemetry_cadence(double window_ms, int reset, PsxVideoCadenceStats *stats) {
    *stats = PsxVideoCadenceStats{};
    u32 copied[VIDEO_TELEMETRY_RING];
    u32 n = 0;
    u64 sum = 0;
    bool ok = false;
    const double limit_us = window_ms * 1000.0;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        const u64 version = vt_cadence_version.load(std::memory_order_acquire);
        if (version & 1) continue;
        n = 0;
        sum = 0;
        // A pending reset already counts as an empty ring: the result is valid with no swaps.
        if (vt_cadence_reset.load(std::memory_order_acquire)) {
            ok = true;
            break;
        }
        const u64 count = vt_cadence_count.load(std::memory_order_relaxed);
        const u64 available = std::min<u64>(count, VIDEO_TELEMETRY_RING);
        for (u64 i = 0; i < available; ++i) {
            const u32 value =
                vt_intervals[(count - 1 - i) & (VIDEO_TELEMETRY_RING - 1)].load(std::memory_order_relaxed);
            // Walks from the newest interval back and stops before the window is exceeded: at 50
            // ms, intervals of 16667 take two, since three make 50001. A window of 0 or less takes
            // the whole ring.
            if (window_ms > 0 && static_cast<double>(sum + value) > limit_us) break;
            sum += value;
            copied[n++] = value;
        }
        ok = vt_cadence_version.load(std::memory_order_acquire) == version;
    }
    // Requested after the copy, so this call still reports the intervals being discarded, and
    // requested even if the copy failed.
    if (reset) vt_cadence_reset.store(1, std::memory_order_release);
    if (!ok) {
        n = 0;
        return;
    }
    stats->valid = 1;
    if (n == 0) return;
    std::sort(copied, copied + n);
    stats->swaps = n;
    stats->mean_us = static_cast<u32>(sum / n);
    stats->p50_us = copied[n / 2];
    // The index rounds down: with n = 10, both p95 and p99 read element 8 and the maximum is
    // element 9.
    stats->p95_us = copied[(n - 1) * 95 / 100];
    stats->p99_us = copied[(n - 1) * 99 / 100];
    stats->max_us = copied[n - 1];
    // A hitch is longer than one and a half medians, in whole numbers: with a median of 16667,
    // 25001 counts and 25000 does not.
    for (u32 i = 0; i < n; ++i)
        if (2ull * copied[i] > 3ull * stats->p50_us) ++stats->hitches;
    stats->span_ms = static_cast<double>(sum) / 1000.0;
    stats->fps = sum ? static_cast<double>(n) * 1000000.0 / static_cast<double>(sum) : 0.0;
}

int psx_video_telemetry_cadence_json(double window_ms, int reset, char *buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    PsxVideoCadenceStats s{};
    psx_video_telemetry_cadence(window_ms, reset, &s);
    // Writes members without enclosing braces, for a caller to place in an object; text that does
    // not fit is cut, and the length returned is what was written.
    const auto result = fmt::format_to_n(
        buffer, size - 1,
        "\"valid\":{},\"measurement\":\"host_api_completion\",\"swaps\":{},\"span_ms\":{:.1f},\"fps\":{:.2f},"
        "\"mean_us\":{},\"p50_us\":{},\"p95_us\":{},\"p99_us\":{},\"max_us\":{},\"hitches\":{}",
        s.valid ? "true" : "false", s.swaps, s.span_ms, s.fps, s.mean_us, s.p50_us, s.p95_us, s.p99_us, s.max_us,
        s.hitches);
    *result.out = '\0';
    return static_cast<int>(result.out - buffer);
}

void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot *snapshot) {
    *snapshot = PsxVideoTelemetrySnapshot{};
    snapshot->presents = vt_presents.load(std::memory_order_relaxed);
    snapshot->errors = vt_errors.load(std::memory_order_relaxed);
    snapshot->status_available = vt_status_available.load(std::memory_order_relaxed);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const u32 generation = vt_generation.load(std::memory_order_acquire);
        // Zero means nothing has been composed since the start or the last full reset.
        if (generation == 0 || (generation & 1)) continue;
        u32 values[8];
        for (int i = 0; i < 8; ++i) values[i] = vt_fields[i].load(std::memory_order_relaxed);
        if (vt_generation.load(std::memory_order_acquire) != generation) continue;
        snapshot->composition_valid = 1;
        snapshot->presenter = values[0];
        snapshot->output_scale = values[1];
        // Skips the first two values; the rest keep the order in which compose stored them.
        std::memcpy(snapshot->fields, values + 2, sizeof snapshot->fields);
        return;
    }
}

// Old intervals stay in the ring, hidden by the zero count.
void psx_video_telemetry_reset_all() {
    vt_presents = 0;
    vt_errors = 0;
    vt_status_available = 0;
    vt_cadence_count = 0;
    vt_last_present_us = 0;
    vt_has_last = 0;
    vt_cadence_reset = 0;
    vt_cadence_version = 0;
    vt_generation = 0;
    for (auto &field : vt_fields) field = 0;
}
