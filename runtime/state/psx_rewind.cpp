// Rewind configuration, schedule, history and browser navigation.
#include "psx_rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot_state_capture_jobs.h"
#include "capture_ring.h"
#include "cdrom.h"
#include "gpu.h"
#include "mdec.h"
#include "mod_snapshot.h"
#include "netplay.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_rewind_internal.h"
#include "rbe_snap_ring.h"
#include "savestate.h"
#include "scheduler.h"

namespace {

constexpr u32 DEFAULT_INTERVAL = 15;
constexpr u32 DEFAULT_FMV_INTERVAL = 4;
constexpr u32 DEFAULT_DEPTH = 50;
constexpr u32 INTERVALS[] = {1, 4, 8, 12, 15};
constexpr u32 DEPTHS[] = {50, 100, 150, 200};
constexpr u64 SLIDE_MS = 180;
// Holding a direction steps at the press, again after 280 ms, and then every 70 ms.
constexpr u64 REPEAT_FIRST_MS = 280;
constexpr u64 REPEAT_NEXT_MS = 70;

// Configuration.
int s_enabled = -1;
u32 s_interval = DEFAULT_INTERVAL;
u32 s_fmv_interval = DEFAULT_FMV_INTERVAL;
u32 s_depth = DEFAULT_DEPTH;
// -1 means no preference was given, so the built-in default applies.
int s_enabled_pref = -1;
int s_interval_pref = -1;
int s_depth_pref = -1;
int s_enabled_from_env = 0;  // PSX_REWIND decided at resolution

// History. s_capacity is what the tables were allocated with; a depth set
// later takes effect at the next configuration.
RbeSnapRing *s_ring = nullptr;
u32 *s_ticks = nullptr;
PsxRewindThumb *s_thumbs = nullptr;
int s_capacity = 0;
int s_count = 0;
// Index into s_ticks and s_thumbs, where 0 is the oldest entry.
int s_sel = 0;
// Counts frames while history is running and doubles as the key of a snapshot in the ring.
u32 s_frame = 0;
// -1 means nothing captured yet, which makes the next counted frame due at once.
int s_last_capture_frame = -1;
int s_capture_due = 0;
int s_configured = 0;
u32 s_bios = 0, s_entry = 0;
int s_title_blocked = 0;

// Browser.
int s_open = 0;
// 1 while sliding in, -1 while sliding out, 0 at rest.
int s_anim_dir = 0;
// 0 means not started; the first present tick fills in its own time.
u64 s_anim_t0 = 0;
float s_slide = 0.0f;
int s_load_pending = 0;
u32 s_load_tick = 0;
// Button states of the previous call, from which psx_rewind_nav_held finds new presses.
int s_left_was = 0, s_right_was = 0, s_acc_was = 0, s_can_was = 0;
int s_rep_dir = 0;
u64 s_rep_next = 0;

PsxRewindFrontend s_frontend{};

void toast(const char *text, int ms) {
    if (s_frontend.osd_push) s_frontend.osd_push(text, ms);
}

// Nearest allowed value, the smaller one on a tie.
template <size_t N>
u32 snap_to(long long v, const u32 (&allowed)[N]) {
    u32 best = allowed[0];
    long long best_dist = -1;
    for (u32 a : allowed) {
        const long long d = v > a ? v - a : a - v;
        // The strict comparison keeps the first of two equal distances, so the tables must be in
        // ascending order: 10 is 2 away from both 8 and 12 and becomes 8.
        if (best_dist < 0 || d < best_dist) best = a, best_dist = d;
    }
    return best;
}

const char *env_value(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// atoi; values up to `low` become `low_to`, values above `max` and negative ones `max`.
u32 env_number(const char *v, int low, u32 low_to, u32 max) {
    const int n = std::atoi(v);
    // An interval of -5 therefore becomes 60, and snapping then makes it 15.
    if (n < 0 || u32(n) > max) return max;
    if (n <= low) return low_to;
    return u32(n);
}

// Settles the configuration once. A non-negative s_enabled marks it as done, so the public
// functions can call this freely, and the environment is read again only after psx_rewind_reset.
void rewind_wanted() {
    if (s_enabled >= 0) return;
    const char *env = env_value("PSX_REWIND");
    s_enabled_from_env = env ? 1 : 0;
    // The variable beats the preference both ways: PSX_REWIND=0 turns off what the preference
    // turned on.
    s_enabled = env ? (env[0] != '0' ? 1 : 0) : (s_enabled_pref > 0 ? 1 : 0);
    u32 interval = s_interval_pref >= 0 ? u32(s_interval_pref) : DEFAULT_INTERVAL;
    if (const char *v = env_value("PSX_REWIND_INTERVAL")) interval = env_number(v, 0, 1, 60);
    s_interval = snap_to(interval, INTERVALS);
    s_fmv_interval = DEFAULT_FMV_INTERVAL;
    // Not snapped to a table, so a value such as 6 is kept.
    if (const char *v = env_value("PSX_REWIND_FMV_INTERVAL")) s_fmv_interval = env_number(v, 0, 1, 16);
    u32 depth = s_depth_pref >= 0 ? u32(s_depth_pref) : DEFAULT_DEPTH;
    // The table has the last word: "10" ends as 50, and "130" as 150, which is nearer than 100.
    if (const char *v = env_value("PSX_REWIND_DEPTH")) depth = env_number(v, 3, 4, 200);
    s_depth = snap_to(depth, DEPTHS);
}

bool ready() { return s_enabled > 0 && s_configured && s_ring; }

void free_history() {
    rbe_snap_ring_destroy(s_ring);
    s_ring = nullptr;
    std::free(s_ticks);
    s_ticks = nullptr;
    std::free(s_thumbs);
    s_thumbs = nullptr;
    s_capacity = 0;
}

// Input stops at once because s_open drops here, while the panel still slides out and
// psx_rewind_needs_present stays 1 until it is gone.
void close_browser() {
    s_open = 0;
    s_anim_dir = -1;
    s_anim_t0 = 0;
}

// Stops at the ends instead of wrapping: with 5 entries, 5 becomes 4 and -1 becomes 0.
void select(int index) {
    if (s_count <= 0) return;
    s_sel = index < 0 ? 0 : index > s_count - 1 ? s_count - 1 : index;
    rewind_mark_panel_dirty();
}

bool movie_playing() { return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active(); }

u32 rewind_resolve_resume_pc(const CPUState *cpu, u32 pc) {
    // Ordered by preference, with the interrupt snapshot's own address first. The return address
    // register comes last, since it names a caller and not the current spot. A null context
    // contributes zeros.
    const u32 candidates[] = {
        psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0,
        pc,
        cpu ? cpu->pc : 0,
        psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(),
        psx_netplay_rb_sticky_bb_pc(),
        cpu ? cpu->gpr[31] : 0,
    };
    for (u32 candidate : candidates)
        if (savestate_resume_pc_ok(candidate)) return candidate;
    return 0;
}

void sample_thumbnail(u32 *out) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A disabled display gives all-zero pixels, alpha included, while sampled ones get full alpha.
    if (info.disabled) {
        std::memset(out, 0, sizeof(u32) * PSX_REWIND_THUMB_W * PSX_REWIND_THUMB_H);
        return;
    }
    // Falls back to 320 by 240 when the display reports no size, so that the scaling still spans a
    // picture.
    const int w = info.width ? info.width : 320;
    const int h = info.height ? info.height : 240;
    for (int r = 0; r < PSX_REWIND_THUMB_H; ++r)
        for (int c = 0; c < PSX_REWIND_THUMB_W; ++c)
            out[r * PSX_REWIND_THUMB_W + c] =
                gpu_display_pixel_argb(&info, c * w / PSX_REWIND_THUMB_W, r * h / PSX_REWIND_THUMB_H) | 0xFF000000u;
}

void do_capture(CPUState *cpu, u32 hint) {
    const u32 pc = rewind_resolve_resume_pc(cpu, hint);
    // Each early return leaves s_capture_due set, so the capture is tried again at the next poll
    // instead of being lost.
    if (!pc || !psx_irq_resume_context_snapshot_safe_at(pc) || !psx_is_dispatchable(pc)) return;
    // The chosen address goes into a copy, so the running context keeps its own pc.
    CPUState copy = *cpu;
    copy.pc = pc;
    if (!psx_capture_ring_save(s_ring, s_frame, &copy, s_bios, s_entry)) return;
    int index = -1;
    // A tick that is already listed is refreshed in place, which keeps ticks unique.
    for (int i = 0; i < s_count && index < 0; ++i)
        if (s_ticks[i] == s_frame) index = i;
    if (index < 0) {
        // When full, the oldest entry goes and the rest move down: with 50 entries, 1 to 49 become
        // 0 to 48 and the new one takes 49. The regions overlap, hence memmove.
        if (s_count == s_capacity) {
            std::memmove(s_ticks, s_ticks + 1, sizeof(u32) * size_t(s_count - 1));
            std::memmove(s_thumbs, s_thumbs + 1, sizeof(PsxRewindThumb) * size_t(s_count - 1));
            --s_count;
        }
        index = s_count++;
        s_ticks[index] = s_frame;
    }
    s_thumbs[index].tick = s_frame;
    sample_thumbnail(s_thumbs[index].pixels);
    s_sel = index;
    rewind_mark_panel_dirty();
    s_capture_due = 0;
    s_last_capture_frame = int(s_frame);
}

void do_load(CPUState *cpu, u32 hint) {
    const u32 pc = rewind_resolve_resume_pc(cpu, hint);
    // Returning here keeps the request pending for the next poll. Past this point it is used up,
    // whether the load succeeds or not.
    if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
    s_load_pending = 0;
    const u32 tick = s_load_tick;
    if (s_open) close_browser();
    if (!cpu || !s_ring) return;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "vexilcast: rewind load needs HLE scheduler\n");
        return;
    }
    size_t len = 0;
    // The ring keeps ownership of these bytes, so they are not freed here and must be used before
    // the ring is trimmed below.
    const u8 *snapshot = rbe_snap_ring_peek(s_ring, tick, &len);
    if (!snapshot) return;
    u8 *undo = nullptr;
    size_t undo_len = 0;
    // Saved first because a load that fails may already have changed part of the machine; the
    // failure branch puts this state back. The buffer is freed on both paths.
    if (!boot_state_save_buffer_raw(cpu, s_bios, s_entry, &undo, &undo_len)) return;
    if (!boot_state_load_buffer_checked(snapshot, len, s_bios, s_entry, cpu, savestate_resume_pc_ok)) {
        boot_state_load_buffer_quiet(undo, undo_len, s_bios, s_entry, cpu);
        std::free(undo);
        return;
    }
    std::free(undo);
    // Later snapshots belong to a future that no longer happens. The ring and the tables are cut
    // at the same tick, so that each listed entry still names a snapshot. With ticks 15, 30, 45
    // and 60, loading 30 keeps two.
    rbe_snap_ring_drop_after(s_ring, tick);
    int kept = 0;
    for (int i = 0; i < s_count; ++i) {
        if (s_ticks[i] > tick) continue;
        if (kept != i) {
            s_ticks[kept] = s_ticks[i];
            std::memcpy(&s_thumbs[kept], &s_thumbs[i], sizeof(PsxRewindThumb));
        }
        ++kept;
    }
    s_count = kept;
    s_sel = s_count > 0 ? (s_sel > s_count - 1 ? s_count - 1 : s_sel) : 0;
    // Counting goes on from the loaded tick: after loading 30 at interval 15, the next capture
    // falls due at 45.
    s_frame = tick;
    s_last_capture_frame = int(tick);
    rewind_mark_panel_dirty();
    // The timing, interrupt and disc code must catch up with the replaced state before execution
    // resumes at the end.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    if (s_frontend.on_savestate_loaded) s_frontend.on_savestate_loaded();
    toast("Rewind loaded", 1200);
    psx_scheduler_resume_at(cpu->pc);
}

// Only records the wish; psx_rewind_poll does the load later, when it has a context and an
// address. Callers must make sure that the history isn't empty, since the selected tick is read
// here.
void request_load() {
    s_load_pending = 1;
    s_load_tick = s_ticks[s_sel];
    close_browser();
}

}  // namespace

void psx_rewind_set_enabled(int on) {
    s_enabled_pref = on ? 1 : 0;
    // A decision made by PSX_REWIND stands; otherwise the change applies at once if the
    // configuration was already settled.
    if (s_enabled >= 0 && !s_enabled_from_env) s_enabled = s_enabled_pref;
}

void psx_rewind_set_depth(int depth) {
    const u32 snapped = snap_to(depth, DEPTHS);
    s_depth_pref = int(snapped);
    if (s_enabled >= 0) s_depth = snapped;
}

void psx_rewind_set_interval(int frames) {
    const u32 snapped = snap_to(frames, INTERVALS);
    s_interval_pref = int(snapped);
    if (s_enabled >= 0) s_interval = snapped;
}

void psx_rewind_configure(u32 bios_checksum, u32 entry_pc) {
    rewind_wanted();
    if (s_enabled <= 0) return;
    free_history();
    s_configured = 0;
    s_bios = bios_checksum;
    s_entry = entry_pc;
    s_ring = rbe_snap_ring_create(s_depth);
    s_ticks = static_cast<u32 *>(std::calloc(s_depth, sizeof(u32)));
    s_thumbs = static_cast<PsxRewindThumb *>(std::calloc(s_depth, sizeof(PsxRewindThumb)));
    // The tables and the ring must hold equally many entries, so a ring of another depth counts as
    // a failure.
    if (s_ring && s_ticks && s_thumbs && rbe_snap_ring_depth(s_ring) == s_depth) {
        s_capacity = int(s_depth);
        s_configured = 1;
        s_frame = 0;
        s_last_capture_frame = -1;
        s_capture_due = 0;
        s_count = 0;
        s_sel = 0;
        rewind_mark_panel_dirty();
        // The estimate assumes 60 frames per second and the normal interval: 15 times 50 over 60
        // is 12.5 seconds.
        std::fprintf(stderr, "vexilcast: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s_interval,
                     s_fmv_interval, s_depth, double(s_interval) * double(s_depth) / 60.0);
        return;
    }
    free_history();
    std::fprintf(stderr, "vexilcast: rewind alloc failed — disabled\n");
    // 0 and not -1, so that rewind_wanted does not settle the configuration anew.
    s_enabled = 0;
}

int psx_rewind_enabled() {
    rewind_wanted();
    return ready() ? 1 : 0;
}

// Drops the history and the browser but keeps the settings, so psx_rewind_configure can start
// again with them.
void psx_rewind_shutdown() {
    free_history();
    s_count = s_sel = 0;
    s_configured = 0;
    s_open = 0;
    s_slide = 0.0f;
    s_anim_dir = 0;
    s_anim_t0 = 0;
    s_load_pending = 0;
    s_capture_due = 0;
    s_last_capture_frame = -1;
    rewind_mark_panel_dirty();
}

int psx_rewind_discard_history() {
    if (!s_configured) return 0;
    const int previous = s_count;
    rbe_snap_ring_clear(s_ring);
    // Uses the allocated size, because s_depth may have been changed since the tables were made.
    std::memset(s_ticks, 0, sizeof(u32) * size_t(s_capacity));
    std::memset(s_thumbs, 0, sizeof(PsxRewindThumb) * size_t(s_capacity));
    s_count = s_sel = 0;
    // The requested snapshot has just been cleared from the ring.
    s_load_pending = 0;
    s_last_capture_frame = -1;
    rewind_mark_panel_dirty();
    return previous;
}

int psx_rewind_note_frame() {
    rewind_wanted();
    if (!ready() || s_open || psx_netplay_active() || s_title_blocked) return 0;
    // Frames skipped by the check above are not counted, so time in the browser adds no distance
    // between captures.
    ++s_frame;
    // Movies can only shorten the interval: with interval 1 and movie interval 4, it stays 1.
    const u32 interval = movie_playing() && s_fmv_interval < s_interval ? s_fmv_interval : s_interval;
    if (s_last_capture_frame < 0 || s_frame - u32(s_last_capture_frame) >= interval) s_capture_due = 1;
    return s_capture_due;
}

void psx_rewind_poll(CPUState *cpu, u32 pc) {
    rewind_wanted();
    if (!ready() || !psx_mod_snapshot_ready()) return;
    // A load goes before a capture, which would otherwise record a state about to be abandoned.
    if (s_load_pending) {
        do_load(cpu, pc);
        return;
    }
    // The conditions are tested again because the browser, a session or a title block may have
    // come up since the frame was noted.
    if (s_capture_due && cpu && !s_open && !psx_netplay_active() && !s_title_blocked) do_capture(cpu, pc);
}

int psx_rewind_toggle() {
    rewind_wanted();
    if (!ready()) {
        toast("Rewind is off — turn on the Rewind mod or PSX_REWIND=1", 1800);
        return 0;
    }
    if (psx_netplay_active()) {
        toast("Rewind off during netplay", 1500);
        return 0;
    }
    if (s_open) {
        close_browser();
        return 1;
    }
    if (s_title_blocked) {
        toast("Rewind is off in this mode", 1500);
        return 0;
    }
    s_open = 1;
    s_anim_dir = 1;
    s_anim_t0 = 0;
    // Treats all buttons as held, so the press that opened the browser does nothing until it is
    // released and pressed again.
    s_left_was = s_right_was = s_acc_was = s_can_was = 1;
    s_rep_dir = 0;
    if (s_count > 0) s_sel = s_count - 1;
    rewind_mark_panel_dirty();
    toast(s_count > 0 ? "Rewind" : "Rewind (no snaps yet)", 1200);
    return 1;
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, u64 now_ms) {
    if (!s_open) return;
    left = left ? 1 : 0, right = right ? 1 : 0, accept = accept ? 1 : 0, cancel = cancel ? 1 : 0;
    const bool new_left = left && !s_left_was, new_right = right && !s_right_was;
    const bool new_accept = accept && !s_acc_was, new_cancel = cancel && !s_can_was;
    if (accept) {
        // A new cancel wins over a new accept in the same call.
        if (new_cancel) {
            close_browser();
            return;
        }
        if (new_accept && s_count > 0) {
            request_load();
            return;
        }
    } else if (cancel && new_cancel) {
        close_browser();
        return;
    }
    // The returns above skip this update, which is harmless because opening the browser sets all
    // four again.
    s_left_was = left, s_right_was = right, s_acc_was = accept, s_can_was = cancel;
    if (new_left || new_right) {
        const int dir = new_left ? -1 : 1;
        select(s_sel + dir);
        s_rep_dir = dir;
        s_rep_next = now_ms + REPEAT_FIRST_MS;
        return;
    }
    const int dir = left ? -1 : right ? 1 : 0;
    if (dir == 0) {
        s_rep_dir = 0;
        return;
    }
    // Repeats only the direction that was armed by a press. If left is let go while right is still
    // held, nothing moves until right is pressed anew.
    if (dir == s_rep_dir && now_ms >= s_rep_next) {
        select(s_sel + dir);
        // Counted from now, so a late call makes one step and no burst.
        s_rep_next = now_ms + REPEAT_NEXT_MS;
    }
}

// Returns the number of entries, so 0 means either closed or empty.
int psx_rewind_move(int step) {
    if (!s_open) return 0;
    select(s_sel + step);
    return s_count;
}

int psx_rewind_accept() {
    if (!s_open || s_count <= 0) return 0;
    request_load();
    return 1;
}

int psx_rewind_cancel() {
    if (!s_open) return 0;
    close_browser();
    return 1;
}

void psx_rewind_set_title_blocked(int blocked) {
    s_title_blocked = blocked ? 1 : 0;
    // Lifting the block needs no more than the flag; psx_rewind_note_frame then schedules captures
    // again.
    if (!s_title_blocked) return;
    s_capture_due = 0;
    if (s_open) close_browser();
}

int psx_rewind_title_blocked() { return s_title_blocked; }
int psx_rewind_is_open() { return s_open; }
int psx_rewind_snap_count() { return s_count; }

void psx_rewind_present_tick(u64 now_ms) {
    if (s_anim_dir == 0) return;
    // A clock reading of 0 is stored as 1, since 0 means not started.
    if (s_anim_t0 == 0) s_anim_t0 = now_ms ? now_ms : 1;
    const u64 elapsed = now_ms > s_anim_t0 ? now_ms - s_anim_t0 : 0;
    const float p = elapsed >= SLIDE_MS ? 1.0f : float(elapsed) / float(SLIDE_MS);
    // Fast at first, then slowing: halfway, at 90 ms, this is 0.75, so an opening panel stands at
    // 0.75 and a closing one at 0.25.
    const float e = 1.0f - (1.0f - p) * (1.0f - p);
    if (s_anim_dir > 0) {
        s_slide = e;
        // Lands exactly on the end and stops the animation.
        if (e >= 0.999f) s_slide = 1.0f, s_anim_dir = 0;
    } else {
        s_slide = 1.0f - e;
        if (s_slide <= 0.001f) s_slide = 0.0f, s_anim_dir = 0;
    }
}

float psx_rewind_slide() { return s_slide; }

int psx_rewind_needs_present() { return s_slide > 0.01f || s_open || s_anim_dir != 0 ? 1 : 0; }

void psx_rewind_set_frontend(const PsxRewindFrontend *frontend) {
    // The table is copied, so the caller's need not live on; null removes the callbacks.
    s_frontend = frontend ? *frontend : PsxRewindFrontend{};
}
const PsxRewindFrontend &psx_rewind_frontend() { return s_frontend; }

// Does not settle the configuration, so s_enabled can be reported as -1.
void psx_rewind_get_status(PsxRewindStatus *status) {
    if (!status) return;
    *status = {s_enabled,      s_interval,   s_fmv_interval,  s_depth,        s_configured, s_count, s_sel,
               s_frame,        s_last_capture_frame, s_capture_due, s_load_pending, s_load_tick};
}

RbeSnapRing *rewind_ring() { return s_ring; }

// Points into the live table: a later capture may shift other data under it, and configuring or
// shutting down frees it.
const PsxRewindThumb *psx_rewind_entry(int i) { return i >= 0 && i < s_count ? &s_thumbs[i] : nullptr; }

// Also forgets settings and preferences, so the next use reads the environment again. The frontend
// callbacks stay.
void psx_rewind_reset() {
    psx_rewind_shutdown();
    s_enabled = -1;
    s_enabled_from_env = 0;
    s_enabled_pref = s_interval_pref = s_depth_pref = -1;
    s_interval = DEFAULT_INTERVAL;
    s_fmv_interval = DEFAULT_FMV_INTERVAL;
    s_depth = DEFAULT_DEPTH;
    s_title_blocked = 0;
    s_frame = 0;
    s_load_tick = 0;
    s_rep_dir = 0;
    s_rep_next = 0;
    s_left_was = s_right_was = s_acc_was = s_can_was = 0;
}
