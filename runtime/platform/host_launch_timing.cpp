/*
 * Measures launch steps with scope objects and keeps the finished records in a ring. A scope takes
 * its id and start time when it opens and writes its record when it closes, so a nested step
 * stands in the ring before the step around it. Two thread-local variables remember the innermost
 * open scope and its ring, from which the next scope learns its parent. The ring's mutex guards
 * the counters and records.
 */
#include "host_launch_timing.h"

#include <chrono>
#include <cstring>

namespace VexilCastV4 {

namespace {

std::uint64_t steady_us() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<std::uint64_t>(ns) / 1000;
}

// Parentage is per thread: a scope opened elsewhere never nests under ours.
thread_local HostLaunchTimingRing *t_current_ring = nullptr;
thread_local std::uint64_t t_current_scope = 0;

// Returns true when the label was cut: 70 characters keep the first 63 and a terminator. Null
// leaves the field untouched.
bool copy_label(char (&field)[64], const char *label) {
    if (!label) return false;
    const std::size_t n = std::strlen(label);
    const std::size_t kept = n < sizeof field - 1 ? n : sizeof field - 1;
    std::memcpy(field, label, kept);
    field[kept] = '\0';
    return kept < n;
}

}  // namespace

HostLaunchTimingRing &host_launch_timing_ring() {
    static HostLaunchTimingRing ring;  // created once, safely against concurrent first use
    return ring;
}

const char *host_launch_timing_stage_name(std::uint32_t stage) {
    // Indexed by the stage number, so the order must match HostLaunchStage; a new stage needs its
    // name at the same position.
    static const char *const names[] = {
        "provider_commit", "runtime_commit",    "commit",          "disc_hash",
        "prepare_resources", "media_provider",  "resolve",         "overlay_verify",
        "derived_disc",    "save_state",        "build_disc_index", "overlay_worker",
        "overlay_join",    "plugin_activation", "plugin_callback", "provider_netplay_commit",
    };
    return stage < sizeof names / sizeof names[0] ? names[stage] : "unknown";
}

std::uint32_t host_launch_timing_snapshot(HostLaunchTimingRecord *out, std::uint32_t max, std::uint64_t *total,
                                          std::uint64_t *overwritten, HostLaunchTimingRing *ring_in) {
    HostLaunchTimingRing &ring = ring_in ? *ring_in : host_launch_timing_ring();
    std::lock_guard<std::mutex> lock(ring.mutex);
    const std::uint64_t count = ring.written;
    if (total) *total = count;
    // After 300 writes, 44 records have been overwritten.
    if (overwritten) *overwritten = count < HOST_LAUNCH_TIMING_SLOTS ? 0 : count - HOST_LAUNCH_TIMING_SLOTS;
    if (!out) return 0;
    std::uint64_t n = count < HOST_LAUNCH_TIMING_SLOTS ? count : HOST_LAUNCH_TIMING_SLOTS;
    if (n > max) n = max;
    // With 300 written and max 10, this reads indices 290 to 299, which are slots 34 to 43.
    for (std::uint64_t i = 0; i < n; ++i) out[i] = ring.records[(count - n + i) % HOST_LAUNCH_TIMING_SLOTS];
    return static_cast<std::uint32_t>(n);
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char *package, const char *feature,
                                             HostLaunchTimingRing *ring)
    : ring_(ring ? ring : &host_launch_timing_ring()), previous_ring_(t_current_ring), previous_id_(t_current_scope) {
    {
        std::lock_guard<std::mutex> lock(ring_->mutex);
        record_.scope_id = ++ring_->next_scope_id;
    }
    // Ids count per ring, so an id from another ring would point at an unrelated record here.
    record_.parent_id = previous_ring_ == ring_ ? previous_id_ : 0;
    record_.stage = static_cast<std::uint32_t>(stage);
    record_.start_us = steady_us();
    const bool cut_package = copy_label(record_.package, package);
    const bool cut_feature = copy_label(record_.feature, feature);
    record_.labels_truncated = (cut_package || cut_feature) ? 1 : 0;
    t_current_ring = ring_;
    t_current_scope = record_.scope_id;
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    // Taken before the lock, so waiting for the ring is not counted as part of the step.
    record_.duration_us = steady_us() - record_.start_us;
    // Restoring works because scopes on a thread close in the reverse order of opening.
    t_current_ring = previous_ring_;
    t_current_scope = previous_id_;
    std::lock_guard<std::mutex> lock(ring_->mutex);
    record_.seq = ++ring_->written;
    // Record 1 goes to slot 0, and record 257 takes that slot over.
    ring_->records[(record_.seq - 1) % HOST_LAUNCH_TIMING_SLOTS] = record_;
}

}  // namespace VexilCastV4
