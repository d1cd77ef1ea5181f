// Scoped timers around the slow steps of a launch (committing mod content,
// the overlay worker, plugin activation), kept in one process-wide ring of
// the newest 256 records that diagnostics read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace VexilCastV4 {

enum class HostLaunchStage : std::uint32_t {
    provider_commit = 0,
    runtime_commit,
    commit,
    disc_hash,
    prepare_resources,
    media_provider,
    resolve,
    overlay_verify,
    derived_disc,
    save_state,
    build_disc_index,
    overlay_worker,
    overlay_join,
    plugin_activation,
    plugin_callback,
    provider_netplay_commit,
};

inline constexpr std::uint32_t HOST_LAUNCH_TIMING_SLOTS = 256;

struct HostLaunchTimingRecord {
    std::uint64_t seq;        // the ring's write count after this record; 1 for the first
    std::uint64_t scope_id;   // from 1, in the order scopes opened
    std::uint64_t parent_id;  // the scope open on this thread and ring at opening; 0 for none
    std::uint64_t start_us;
    std::uint64_t duration_us;
    std::uint32_t stage;
    std::uint32_t ok;
    std::uint32_t labels_truncated;
    char package[64];
    char feature[64];
};
static_assert(sizeof(HostLaunchTimingRecord) == 184);
static_assert(offsetof(HostLaunchTimingRecord, stage) == 40);
static_assert(offsetof(HostLaunchTimingRecord, package) == 52);

struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingRecord records[HOST_LAUNCH_TIMING_SLOTS] = {};
    std::uint64_t next_scope_id = 0;
    std::uint64_t written = 0;
};
HostLaunchTimingRing &host_launch_timing_ring();

// "unknown" for a value past the table.
const char *host_launch_timing_stage_name(std::uint32_t stage);
inline const char *host_launch_timing_stage_name(HostLaunchStage stage) {
    return host_launch_timing_stage_name(static_cast<std::uint32_t>(stage));
}

// Copies the newest min(written, 256, max) records of the process ring into
// `out`, oldest first, and returns how many (0 when `out` is null).
std::uint32_t host_launch_timing_snapshot(HostLaunchTimingRecord *out, std::uint32_t max, std::uint64_t *total,
                                          std::uint64_t *overwritten, HostLaunchTimingRing *ring = nullptr);

// Times one launch step from construction to destruction; a step that never
// calls set_ok(true) (an early return, an exception) is recorded with ok 0.
class HostLaunchTimingScope {
public:
    explicit HostLaunchTimingScope(HostLaunchStage stage, const char *package = nullptr,
                                   const char *feature = nullptr, HostLaunchTimingRing *ring = nullptr);
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
    HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;
    void set_ok(bool ok) { record_.ok = ok ? 1 : 0; }

private:
    HostLaunchTimingRing *ring_;
    HostLaunchTimingRecord record_{};
    HostLaunchTimingRing *previous_ring_;
    std::uint64_t previous_id_;
};

}  // namespace VexilCastV4
