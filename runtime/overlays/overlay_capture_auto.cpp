// Automatic capture: one step per host frame; samples interpreter activity,
// snapshots RAM on a writer thread and hands written snapshots to the compiler.
#include <atomic>

#include "code_provider.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "overlay_capture.h"
#include "overlay_loader.h"
#include "plat_thread.h"
#include "platform.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

// The comparisons against the sampling and activity limits are strict, so a sample is due from the
// 120th frame or the 2000th millisecond on, and a sample counts as active from 128 dispatches or
// 100,000 instructions.
constexpr u64 SAMPLE_FRAMES = 119;
constexpr u64 SAMPLE_MS = 1999;
constexpr u64 CAPTURE_FRAMES = 300;
constexpr u64 CAPTURE_MS = 5000;
constexpr u64 ACTIVE_DISPATCHES = 127;
constexpr u64 ACTIVE_INSNS = 99'999;
constexpr u32 BACKOFF_MAX = 64;

OverlayAutocaptureSources s_sources{};
int s_autocap_enabled = 0;
// 0 means no writer runs, 1 that it is writing, 2 that it has finished and waits for its join. The
// release store of 2 pairs with the tick's acquire load, which makes the job's result visible
// there.
std::atomic<int> s_autocap_write_state{0};
// Stays set from the snapshot until its file is written, also between failed attempts. While the
// state is 1 the writer thread works on it, so the tick must not free or reuse it then.
OverlayCaptureSnapshot *s_autocap_write_job = nullptr;
PlatThread *s_autocap_write_thread = nullptr;
int s_autocap_gate_hit = 0;
u64 s_autocap_last_check = 0, s_autocap_last_check_ms = 0;
u64 s_autocap_last_sample_ms = 0;
u64 s_autocap_last_disp = 0, s_autocap_last_insns = 0;
u64 s_autocap_last_delta = 0, s_autocap_last_insns_delta = 0;
u64 s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
// Signature of a written snapshot that the provider has not yet accepted; 0 means none, which
// works because a written snapshot never has the signature 0.
u64 s_autocap_provider_sig_pending = 0;
u64 s_autocap_provider_retry_frame = 0;
u32 s_autocap_provider_attempts = 0;
u64 s_autocap_sig_at_req = 0;
// The start value stands for no accepted request yet, so a first signature is not taken for a
// repeat.
u32 s_autocap_reg_at_req = 0xFFFFFFFFu;
u32 s_autocap_backoff = 1;
u32 s_autocap_futile = 0;
u32 s_autocap_triggers = 0;

// Without any frame source this stays 0, and the sampling interval and the back-off then run on
// milliseconds alone.
u64 now_frame() {
    if (s_sources.frame) return s_sources.frame();
    return g_psx_hooks.host_frame_counter ? g_psx_hooks.host_frame_counter() : 0;
}
u64 now_ms() { return s_sources.now_ms ? s_sources.now_ms() : plat_mono_ms(); }
const CodeProvider *provider() { return s_sources.provider ? s_sources.provider() : code_provider_active(); }
bool provider_busy() {
    const CodeProvider *p = provider();
    return p && p->busy && p->busy();
}

// Grows by six frames per attempt up to 60: attempt 1 waits 6 frames, attempt 3 waits 18, and
// attempt 10 and later wait 60.
u64 retry_delay(u32 attempts) { return 6ull * attempts < 60 ? 6ull * attempts : 60; }

u64 window_dispatches() {
    DirtyRamDispatchStats stats{};
    dirty_ram_dispatch_stats(&stats);
    return stats.window_dispatches;
}

void drop_pending() {
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
}

// Leaves the signature pending while the provider is busy or the retry frame lies ahead; a busy
// provider does not count as an attempt.
void autocap_provider_request_try(u64 frame) {
    if (!s_autocap_provider_sig_pending || frame < s_autocap_provider_retry_frame) return;
    if (provider_busy()) return;
    const u32 registered = u32(overlay_loader_registered_count());
    // The same signature with the same number of registered overlays as at the last accepted
    // request means that another request would bring nothing new. It is dropped, and the next
    // capture moves away: the first repeat doubles the back-off from 1 to 2, which gives 600
    // frames or 10 seconds, and at 64 it is 19,200 frames or 320 seconds.
    if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && registered == s_autocap_reg_at_req) {
        ++s_autocap_futile;
        if (s_autocap_backoff < BACKOFF_MAX) s_autocap_backoff *= 2;
        s_autocap_next_ok = frame + u64(s_autocap_backoff) * CAPTURE_FRAMES;
        s_autocap_next_ok_ms = now_ms() + u64(s_autocap_backoff) * CAPTURE_MS;
        drop_pending();
        return;
    }
    const CodeProvider *p = provider();
    // A missing provider or request entry counts as a refusal, so the signature stays pending and
    // is tried again after the delay.
    if (p && p->request && p->request()) {
        ++s_autocap_triggers;
        s_autocap_backoff = 1;
        s_autocap_sig_at_req = s_autocap_provider_sig_pending;
        s_autocap_reg_at_req = registered;
        drop_pending();
        return;
    }
    ++s_autocap_provider_attempts;
    s_autocap_provider_retry_frame = frame + retry_delay(s_autocap_provider_attempts);
}

void autocap_write_thread_main(void *arg) {
    plat_thread_set_name("overlay-capture-write");
    plat_thread_lower_priority();
    auto *job = static_cast<OverlayCaptureSnapshot *>(arg);
    // The result must be stored before the state becomes 2, since the tick reads it as soon as it
    // sees that state.
    job->result = write_and_commit_snapshot(capture_snapshot_view(*job), "autocap", job->sequence);
    s_autocap_write_state.store(2, std::memory_order_release);
}

bool start_writer() {
    // Set before the thread exists: a quick writer could store 2 before the create call returns,
    // and a later store of 1 would overwrite it and the job would never be collected.
    s_autocap_write_state.store(1, std::memory_order_release);
    std::string reason;
    s_autocap_write_thread = plat_thread_create(autocap_write_thread_main, s_autocap_write_job, &reason);
    if (s_autocap_write_thread) return true;
    plat_thread_say_not_started("the periodic overlay snapshot writer", reason,
                                "the snapshot is tried again later; the game goes on");
    s_autocap_write_state.store(0, std::memory_order_release);
    return false;
}

// Keeps the job for another attempt. Its evidence was cleared from the live maps when the writer
// first started, so this copy can't be taken again.
void job_failed(u64 frame) {
    ++s_autocap_write_job->retry_count;
    s_autocap_write_job->retry_frame = frame + retry_delay(s_autocap_write_job->retry_count);
}

}  // namespace

void overlay_autocapture_set_sources(const OverlayAutocaptureSources *sources) {
    s_sources = sources ? *sources : OverlayAutocaptureSources{};
}

// Takes the first stage that applies and returns: collect a finished writer, retry a failed write,
// offer a pending signature, and only then sample. A new snapshot therefore waits until the
// previous one is written and its request is accepted or dropped.
void overlay_autocapture_tick() {
    const u64 frame = now_frame();
    const int state = s_autocap_write_state.load(std::memory_order_acquire);
    if (state == 2) {
        s_autocap_gate_hit = 1;
        plat_thread_join(s_autocap_write_thread);
        s_autocap_write_thread = nullptr;
        s_autocap_write_state.store(0, std::memory_order_release);
        if (!s_autocap_write_job) return;
        if (s_autocap_write_job->result) {
            s_autocap_provider_sig_pending = s_autocap_write_job->result;
            s_autocap_provider_attempts = 0;
            // Using the current frame lets the request below go out in this same tick.
            s_autocap_provider_retry_frame = frame;
            capture_snapshot_free(s_autocap_write_job);
            s_autocap_write_job = nullptr;
            autocap_provider_request_try(frame);
        } else {
            job_failed(frame);
        }
        return;
    }
    if (s_autocap_write_job) {
        s_autocap_gate_hit = 2;
        // A non-zero state here means that the writer still holds the job.
        if (state != 0 || frame < s_autocap_write_job->retry_frame) return;
        s_autocap_write_job->result = 0;
        if (!start_writer()) job_failed(frame);
        return;
    }
    if (s_autocap_provider_sig_pending) {
        s_autocap_gate_hit = 3;
        autocap_provider_request_try(frame);
        return;
    }
    if (!s_autocap_enabled || !overlay_capture_is_active()) {
        s_autocap_gate_hit = 4;
        return;
    }
    if (state != 0) {
        s_autocap_gate_hit = 5;
        return;
    }
    const u64 ms = now_ms();
    // Either clock is enough to end the interval, so a slow frame rate does not stretch it beyond
    // about two seconds.
    if (frame - s_autocap_last_check <= SAMPLE_FRAMES && ms - s_autocap_last_check_ms <= SAMPLE_MS) {
        s_autocap_gate_hit = 6;
        return;
    }
    s_autocap_last_check = frame;
    s_autocap_last_check_ms = ms;
    s_autocap_last_sample_ms = ms;
    s_autocap_gate_hit = 0;
    const u64 dispatches = window_dispatches();
    const u64 insns = g_dirty_ram_insns_run;
    // The baselines move with each sample, even if a later check returns. Activity does not add up
    // across samples: 100 dispatches in each of two samples stay below the limit both times.
    s_autocap_last_delta = dispatches - s_autocap_last_disp;
    s_autocap_last_insns_delta = insns - s_autocap_last_insns;
    s_autocap_last_disp = dispatches;
    s_autocap_last_insns = insns;
    if (s_autocap_last_delta <= ACTIVE_DISPATCHES && s_autocap_last_insns_delta <= ACTIVE_INSNS) return;
    if ((s_sources.cdrom_loading && s_sources.cdrom_loading()) || provider_busy()) return;
    // The wait is over as soon as one of the two clocks has passed its limit.
    if (frame < s_autocap_next_ok && ms < s_autocap_next_ok_ms) return;
    // Set before the copy is made, so that a failed allocation or thread start also waits a full
    // interval before RAM is copied again.
    s_autocap_next_ok = frame + CAPTURE_FRAMES;
    s_autocap_next_ok_ms = ms + CAPTURE_MS;
    OverlayCaptureSnapshot *snapshot = capture_snapshot_create(0, g_psx_ram_size);
    if (!snapshot) return;
    s_autocap_write_job = snapshot;
    snapshot->result = 0;
    if (start_writer()) {
        // The writer reads only the snapshot's copies, so the live maps can be cleared while it
        // runs, and the next snapshot then shows only what ran since. If the thread did not start,
        // the evidence stays live and the copy can be discarded.
        overlay_capture_clear_all_evidence();
    } else {
        capture_snapshot_free(snapshot);
        s_autocap_write_job = nullptr;
    }
}

// Turning this off stops new samples only; a running write, its retries and a pending request
// still go on in the tick.
void overlay_autocapture_set_enabled(int enabled) { s_autocap_enabled = enabled != 0; }

void overlay_autocapture_shutdown() {
    // A job that waits for its retry has state 0 and is left for overlay_autocapture_take_job; a
    // job whose writer was started is joined and freed here.
    if (s_autocap_write_state.load(std::memory_order_acquire) == 0) return;
    plat_thread_join(s_autocap_write_thread);
    s_autocap_write_thread = nullptr;
    capture_snapshot_free(s_autocap_write_job);
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(0, std::memory_order_release);
}

// The caller owns the returned job. Its result is non-zero if the file was already written, and 0
// if it still has to be.
OverlayCaptureSnapshot *overlay_autocapture_take_job() {
    if (s_autocap_write_thread) {
        plat_thread_join(s_autocap_write_thread);
        s_autocap_write_thread = nullptr;
    }
    s_autocap_write_state.store(0, std::memory_order_release);
    OverlayCaptureSnapshot *job = s_autocap_write_job;
    s_autocap_write_job = nullptr;
    return job;
}

void overlay_autocapture_reset() {
    capture_snapshot_free(overlay_autocapture_take_job());
    s_autocap_gate_hit = 0;
    s_autocap_last_check = s_autocap_last_check_ms = s_autocap_last_sample_ms = 0;
    // The current counters become the baselines, so the first sample after a reset counts only new
    // activity. The enabled flag and the sources are kept.
    s_autocap_last_disp = window_dispatches();
    s_autocap_last_insns = g_dirty_ram_insns_run;
    s_autocap_last_delta = s_autocap_last_insns_delta = 0;
    s_autocap_next_ok = s_autocap_next_ok_ms = 0;
    drop_pending();
    s_autocap_sig_at_req = 0;
    s_autocap_reg_at_req = 0xFFFFFFFFu;
    s_autocap_backoff = 1;
    s_autocap_futile = 0;
    s_autocap_triggers = 0;
}

// Each output may be null. The delta is that of the last sample, not a live count.
void overlay_autocapture_get_status(int *enabled, u32 *triggers, u64 *last_dispatch_delta) {
    if (enabled) *enabled = s_autocap_enabled;
    if (triggers) *triggers = s_autocap_triggers;
    if (last_dispatch_delta) *last_dispatch_delta = s_autocap_last_delta;
}

u64 overlay_autocapture_last_insns_delta() { return s_autocap_last_insns_delta; }

void overlay_autocapture_get_futility(u32 *backoff, u32 *futile) {
    if (backoff) *backoff = s_autocap_backoff;
    if (futile) *futile = s_autocap_futile;
}

const char *overlay_autocapture_gate_name() {
    static const char *const names[] = {"none",    "write-join", "write-retry", "provider-pending",
                                        "disabled", "write-busy", "interval"};
    // Gate 0 reads "none" for a tick that got as far as sampling, whether or not it took a
    // snapshot.
    return s_autocap_gate_hit >= 1 && s_autocap_gate_hit <= 6 ? names[s_autocap_gate_hit] : names[0];
}

u64 overlay_autocapture_ms_since_sample() {
    // Before the first sample the answer is 0 as well.
    if (!s_autocap_last_sample_ms) return 0;
    const u64 now = now_ms();
    return now > s_autocap_last_sample_ms ? now - s_autocap_last_sample_ms : 0;
}

void overlay_autocapture_get_gates(int *store_active, int *write_state, int *job_present, u32 *job_retry_count,
                                   u64 *sig_pending, u32 *request_attempts) {
    if (store_active) *store_active = overlay_capture_is_active();
    if (write_state) *write_state = s_autocap_write_state.load(std::memory_order_acquire);
    if (job_present) *job_present = s_autocap_write_job ? 1 : 0;
    if (job_retry_count) *job_retry_count = s_autocap_write_job ? s_autocap_write_job->retry_count : 0;
    if (sig_pending) *sig_pending = s_autocap_provider_sig_pending;
    if (request_attempts) *request_attempts = s_autocap_provider_attempts;
}
