// Overlay capture: the evidence of which RAM words the interpreter ran and
// entered, kept as snapshots in overlay_captures.json for the compile command,
// with an additive history beside it; and the automatic capture that takes
// such snapshots while overlays run interpreted.
#pragma once

#include <memory>
#include <string>

#include "psx_types.h"

struct PsxCoreHooks;
struct CodeProvider;

// ---- The store and the capture file ----

// The two capture keys an environment file may set.
struct OverlayCaptureEnvValues {
    std::string captures;
    std::string capture_root;
};
// One ".env" text; true when it gave either key a value.
bool overlay_capture_env_parse(const std::string &text, OverlayCaptureEnvValues *out);

// Null or empty selects "overlay_captures.json"; 0 (with a message, the old
// path kept) when longer than 767 bytes. Starts the preserve writer.
int overlay_capture_set_path(const char *path);
// The path becomes folder (or ".") + "/overlay_captures.json".
void overlay_capture_init(const char *folder);
void overlay_capture_set_out_dir(const char *folder);
const char *overlay_capture_path();
void overlay_capture_set_enabled(int enabled);
// Call after the path is set. game_id null or empty reads "UNKNOWN".
void overlay_capture_configure_history(int enabled, const char *immutable_dir, const char *game_id);
// Around each CD-ROM DMA block into RAM (main thread).
void overlay_capture_before_dma(u32 address, u32 count);
void overlay_capture_on_dma(u32 address, u32 count, const u8 *bytes);
// A synchronous snapshot of the live state; nothing before the game started.
void overlay_capture_write_json();
u32 overlay_capture_count();
u32 overlay_capture_get_region_crc(u32 address, u32 size);
// Shutdown: hands an unwritten periodic snapshot to the preserve writer, then
// stops that writer once its queue drained (with a retry limit).
void overlay_capture_wait_pending();
// 1 once a DMA load was seen after the game proper started.
int overlay_capture_is_active();
// A new session: no loads recorded, not active.
void overlay_capture_reset_for_boot();
void overlay_capture_fill_core_hooks(PsxCoreHooks *hooks);

// Queued preserve records waiting for the disk; each holds a whole RAM copy.
inline constexpr u32 OVERLAY_CAPTURE_PRESERVE_QUEUE_CAP = 4;

struct OverlayCaptureSnapshot {
    std::unique_ptr<u8[]> ram;
    u32 ram_size = 0;
    std::unique_ptr<u32[]> dispatch;  // 256 KiB
    std::unique_ptr<u32[]> segments;  // three planes of 256 KiB
    std::unique_ptr<u32[]> executed;  // 256 KiB
    std::unique_ptr<u32[]> pages;
    u32 page_words = 0;
    u64 result = 0;  // signature; 0 not (yet) written
    u64 sequence = 0;
    u64 retry_frame = 0;
    u32 retry_count = 0;
    OverlayCaptureSnapshot *next = nullptr;
    u32 write_attempts = 0;
};

// What one snapshot file is written from: a snapshot's copies or the live maps.
struct OverlayCaptureView {
    const u8 *ram;
    u32 ram_size;
    const u32 *dispatch;
    const u32 *segments;
    const u32 *executed;
    const u32 *pages;
    u32 page_words;
};

// A copy of RAM and the maps with the pages of [first, end) that ran, one
// page wider on each side; null when memory runs out.
OverlayCaptureSnapshot *capture_snapshot_create(u32 first, u32 end);
void capture_snapshot_free(OverlayCaptureSnapshot *snapshot);
OverlayCaptureView capture_snapshot_view(const OverlayCaptureSnapshot &snapshot);
// Writes the file beside the capture path and commits it; its signature, or 0.
u64 write_and_commit_snapshot(const OverlayCaptureView &view, const char *reason, u64 sequence);
// Clears every executed, dispatch and segment bit and every executed page.
void overlay_capture_clear_all_evidence();

// ---- Automatic capture ----

// Where the tick reads frames, time, the CD-ROM and the compiler; an empty
// entry falls back to the core's frame hook, the monotonic clock, "not
// loading" and the active code provider.
struct OverlayAutocaptureSources {
    u64 (*frame)();
    u64 (*now_ms)();
    int (*cdrom_loading)();
    const CodeProvider *(*provider)();
};
void overlay_autocapture_set_sources(const OverlayAutocaptureSources *sources);
void overlay_autocapture_tick();
void overlay_autocapture_set_enabled(int enabled);
void overlay_autocapture_shutdown();
void overlay_autocapture_get_status(int *enabled, u32 *triggers, u64 *last_dispatch_delta);
u64 overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(u32 *backoff, u32 *futile);
const char *overlay_autocapture_gate_name();
u64 overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int *store_active, int *write_state, int *job_present, u32 *job_retry_count,
                                   u64 *sig_pending, u32 *request_attempts);
// Shutdown: the job left by the periodic writer (its thread joined), or null.
OverlayCaptureSnapshot *overlay_autocapture_take_job();
// Back to the start-up state (no job, no back-off); the writer must be idle.
void overlay_autocapture_reset();
