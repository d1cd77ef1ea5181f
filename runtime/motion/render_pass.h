// Render transactions: checkpoint the whole machine, run a span of the game's
// own drawing code for another view, let the renderer capture it and put the
// machine back exactly. Main thread only, between two guest instructions.
#pragma once

#include <cstddef>

#include "cpu_state.h"
#include "psx_types.h"
#include "render_pass_projection.h"

struct VAVEreRenderView;

// A pass request as a mod hands it over.
struct VAVEreRenderPass {
    u32 struct_size;
    s32 alpha_q16;  // mono pass: 16.16 phase 1..65535; pairs: the frame period
    u16 x, y, w, h;
};
static_assert(sizeof(VAVEreRenderPass) == 16);

// Status codes shared by every status check.
enum : int {
    RENDER_PASS_OK = 0,
    RENDER_PASS_NOT_SET_UP = 1,
    RENDER_PASS_REFUSED = 2,
    RENDER_PASS_DISABLED = 3,
    RENDER_PASS_FORBIDDEN = 4,
    RENDER_PASS_FAST_FORWARD = 5,
    RENDER_PASS_BUSY = 6,
};

// Transaction kinds: -1 mono pass, -2 local view, 0/1 stereo eyes, 2/3 local-pair eyes.
enum : int {
    RENDER_PASS_KIND_MONO = -1,
    RENDER_PASS_KIND_LOCAL_VIEW = -2,
};

// Why the renderer refused to begin.
struct PassBeginDiag {
    const char *reason;
    s32 code;
};

struct RenderPassAttempt {
    const char *reason;
    u64 attempt;
    u64 plan;
    u64 guest_cycle;
    s32 status;
    s32 alpha_q16;
    u32 struct_size;
    u16 x, y, w, h;
    PassBeginDiag gl;
};

struct RenderPassStats {
    u64 plans, planned, wanted, refused;
    u64 pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    RenderPassAttempt last_failure;
    u64 passes, local_views, local_attempts;
    u64 aborted, discarded, watchdog, vram_leaks, device_reads;
    u32 last_device_read, last_device_read_width;
    u64 nesting_repairs;
    char last_abort_detail[192];
    u64 verify_checks, verify_mismatch;
    u64 spans, span_failures;
    u64 dropped[6];  // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    u64 guest_cycles_last;
    s32 disabled;
    s32 watchdog_fired;
};

// The renderer's side of a transaction, registered by the renderer; with no
// table every status check answers "not set up". Empty entries are skipped.
struct RenderPassRenderer {
    int (*pass_unavailable)();
    int (*stereo_unavailable)();
    int (*local_view_unavailable)();
    int (*local_pair_unavailable)();
    int (*pass_begin)(int x, int y, int w, int h, int reuse, int open_generation, int period);
    void (*pass_end)(int phase, int ok);
    int (*local_view_begin)(int x, int y, int w, int h);
    int (*local_view_end)(int ok);
    int (*stereo_begin)(int eye, int x, int y, int w, int h, int reuse);
    int (*local_pair_begin)(int eye, int x, int y, int w, int h, int reuse);
    int (*stereo_end)(int eye, int ok);
    u64 (*pass_leaks)();
    int (*pass_verify_vram)();
    void (*pass_note_cost)(u64 ticks);
    void (*pass_service_presents)();
    void (*pass_begin_diag)(PassBeginDiag *out);
    u64 (*perf_ticks)();
    u64 (*perf_frequency)();
    // Planning, the shown-flip flag and the stereo stage of pairs.
    int (*pass_plan)(int count, int offset, s32 *phases, int capacity, u32 *candidates_out);
    int (*pass_set_flip_shown)(int flag);
    void (*stereo_stage_reset)();
    int (*stereo_publish)(u64 pair_id, u64 guest_cycle, const s32 *view_offsets);
    int (*stereo_stage_readback_pair)(int w, int h, u8 *rgba);
    int (*stereo_set_presentation)(int mode);
    int (*local_pair_set_presentation)(int on);
    void (*stereo_reset)();
    // Frame-trace figures of an eye: primitives drawn, upload diagnostics, the GPU timing.
    void (*scene_prim_counts)(u64 *all, u64 *textured);
    void (*runtime_diag)(u64 out[6]);
    int (*perf_latest_gpu)(double *scene_ms, double *present_ms, int *age);
};
void render_pass_set_renderer(const RenderPassRenderer *renderer);

// What the host knows that forbids a pass; filled at session start, empty = no.
struct RenderPassHostSources {
    int (*netplay_active)();
    int (*netplay_resimulating)();
    int (*selfcheck_resimulating)();
    int (*rewind_browser_open)();
    int (*fast_forward)();
    void (*netplay_local_view_clear)();
};
void render_pass_set_host_sources(const RenderPassHostSources *sources);

struct RenderStereoStats {
    u64 attempts;
    u64 pairs, refused, failed, shed;
    u64 last_pair_id, last_guest_cycle;
    u64 eye_cycles[2], eye_hashes[2];
    s32 eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    s32 last_eye;
    const char *last_failure;
    u64 last_failed_attempt, retained_pair_id;
    s32 last_failed_eye;
    const char *last_failed_reason;
    u64 shed_streak, shed_streak_max;
    u32 shed_streak_ms;
    u64 stale_frames;
    u64 budget_resets;
    double budget_ms;
    s32 budget_source;  // 0 from the frame period, 1 set by the VR runtime, 2 PSX_STEREO_SHED_BUDGET_MS
    u64 last_pair_age_ms;
    s32 shedding;
    u64 checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
};

using RenderPassDraw = int (*)(CPUState *ctx, void *user, int alpha_q16);

// 1 when the view was drawn, captured and the machine restored.
int render_transaction(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassDraw draw, void *user, int kind);
// Status type: 0 mono, 1 stereo, 2 local view, 3 local pair.
int transaction_status(int type);
u64 state_hash(const CPUState *ctx);

// The memory map's gate for device reads while a pass runs (1 = allowed).
int render_pass_mmio_read_allowed(u32 address, u32 width);
int render_pass_verification_enabled();
void render_pass_get_stats(RenderPassStats *out);
void render_stereo_get_stats(RenderStereoStats *out);
void render_pass_reset_session();
int render_pass_netplay_enabled();

// ---- The interface mods call (main thread, inside guest execution) ----
// A mod's eye draw for pairs: non-zero when the eye was drawn.
using RenderPassEyeDraw = int (*)(CPUState *ctx, void *user, int eye);

int psx_mod_render_pass_status();
int psx_mod_render_stereo_status();
int psx_mod_render_local_view_status();
// Phases (16.16) of mono passes for `count` (1..8) frame intervals from
// `offset` (0..8) on; the next mono pass opens a generation of that period.
int psx_mod_render_pass_plan(u32 count, u32 offset, s32 *phases, u32 capacity);
int psx_mod_render_pass(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassDraw draw, void *user);
// Only while a pass runs: the pose (checked) or the view offset the GTE applies.
int psx_mod_render_view(const VAVEreRenderView *view);
int psx_mod_render_view_offset(s32 x, s32 y, s32 flags);
// Pairs: `alpha_q16` carries the frame period 1..8.
int psx_mod_render_stereo(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassEyeDraw draw_eye, void *user);
int psx_mod_render_local_pair(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassEyeDraw draw_eye, void *user);
int psx_mod_render_local_view(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassDraw draw, void *user);
// Both eyes rendered and read back: the left eye's w x h RGBA rows, then the right eye's.
int psx_mod_render_capture_rgba_pair(CPUState *ctx, const VAVEreRenderPass *pass, RenderPassDraw draw, void *user0,
                                     void *user1, u8 *rgba, u32 bytes);
// 1 while a local-view render pass runs.
int psx_mod_local_view_scope();
int psx_mod_set_render_pass_netplay(int on);
int psx_mod_set_render_pass_flip(int flag);
int psx_mod_set_stereo_presentation(int mode);
int psx_mod_set_local_pair_presentation(int mode);
void psx_mod_stereo_set_budget_ms(double ms);
void psx_mod_stereo_reset_budget();
void psx_mod_frame_trace_note(const char *text);
void psx_mod_frame_trace_stage_begin(int stage);
void psx_mod_frame_trace_stage_end(int stage);
int psx_mod_run_guest_span(CPUState *ctx, u32 start, u32 end);
