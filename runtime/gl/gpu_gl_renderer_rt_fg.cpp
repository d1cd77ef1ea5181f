// Frame generation at presents: with frame generation on, every present
// record passes through here on the render thread. It follows which buffer
// the guest shows, recognises flips, keeps the safety valves, plans the
// generated frames up to the next real one and presents the real frame.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame_gen.h"
#include "gl_internal.h"

// Turns a present record into a plain present, a skip or a plan for generated frames.
// fg_present_step detects a flip by the origin of the shown rectangle, chooses two captured lists,
// counts the frames that fit before the next flip, fits the camera motion between the lists and
// shows the real frame. The plan then lives in s_fg_pending, s_fg_n, s_fg_k, s_fg_pa, s_fg_pb and
// the times beside them, and ticks carry it on. s_fg_cur, s_fg_newer and s_fg_older index s_fg_l
// and s_fg_list, so a pending plan is settled before fg_rotate runs here.
int s_fg_on = 0, s_fg_method = 0, s_fg_force = 0, s_fg_broken = 0, s_fg_partial = 0;
double s_fg_guest_hz = 0, s_fg_refresh_hz = 60;
FgBufRect s_fg_buf[4] = {};
int s_fg_nbuf = 0, s_fg_cur_buf = -1;
int s_fg_last_dx = 0, s_fg_last_dy = 0, s_fg_have_last = 0, s_fg_vblanks = 0, s_fg_flip_vb = 1;
u64 s_fg_flips = 0, s_fg_dups = 0;
int s_fg_presenting = 0;
FgListInfo s_fg_l[4] = {};
int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0;
int s_fg_pending = 0, s_fg_n = 0, s_fg_k = 0, s_fg_pa = -1, s_fg_pb = -1;
u64 s_fg_t0 = 0, s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_due = 0;
int s_fg_late = 0, s_fg_real_kept = 0, s_fg_capture_real = 0;
double s_fg_real_ema = 0, s_fg_real_gpu_ema = 0, s_fg_swap_ema = 0, s_fg_fit_s = 0;
u64 s_fg_src_seen = 0;
int s_fg_src_valid = 0;
u64 s_fg_ignored_late = 0, s_fg_ignored_bp = 0, s_fg_trip_behind = 0, s_fg_flushed = 0, s_fg_skipped_plan = 0,
    s_fg_np_held = 0, s_fg_np_room = 0, s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_rejected = 0;
int s_fg_last_n = 0, s_fg_last_slots = 0;
const char *s_fg_noplan_why = "";
const char *s_fg_reject_why = "";
char s_fg_size_why[96] = {};

namespace {

constexpr double FG_FILL = 0.85;
constexpr u64 FG_RECENT_NS = 500000000;

u64 s_fg_bp_ns_seen = 0;

// Room for the classes of every vertex; false when it cannot be had.
bool fit_places_ready(u32 prims) {
    try {
        // Three entries for each primitive, with the count widened before the multiplication so a
        // large u32 does not wrap on a 64-bit build. Zero primitives still give one entry, which
        // keeps data() on real storage.
        s_fg_places.resize(std::max<size_t>(3 * size_t(prims), 1));
    } catch (...) {
        return false;
    }
    return true;
}

// The fallback also keeps the period and wait-limit divisions away from zero: an unset rate of 0
// gives 59.94, so a flip after two vblanks has a period of 33.4 ms.
double guest_rate() { return s_fg_guest_hz > 1.0 ? s_fg_guest_hz : 59.94; }

void ceiling_ready() {
    if (s_fg_ceil_init) return;
    fg_ceiling_init(&s_fg_ceil, 15, 2);
    s_fg_ceil_init = 1;
}

void skip_late() {
    s_rth_presents_stale.fetch_add(1, std::memory_order_relaxed);
    s_rth_prev_skipped = 1;
}

// An exact match changes nothing, and a known origin with a new size is replaced in place so its
// index stays the same. An unknown origin is appended, which leaves the entries oldest first.
void note_buffer(const FgBufRect &r) {
    for (int i = 0; i < s_fg_nbuf; ++i) {
        const FgBufRect &b = s_fg_buf[i];
        if (b.x == r.x && b.y == r.y && b.w == r.w && b.h == r.h) return;
    }
    for (int i = 0; i < s_fg_nbuf; ++i) {
        if (s_fg_buf[i].x == r.x && s_fg_buf[i].y == r.y) {
            s_fg_buf[i] = r;
            return;
        }
    }
    if (s_fg_nbuf == 4) {
        // Entries 1 to 3 move down to 0 to 2, so a kept s_fg_cur_buf would name a different
        // rectangle; it is set to -1 instead.
        std::memmove(s_fg_buf, s_fg_buf + 1, 3 * sizeof(FgBufRect));
        s_fg_nbuf = 3;
        s_fg_cur_buf = -1;
    }
    s_fg_buf[s_fg_nbuf++] = r;
}

// The reason there is no usable pair of lists, or null.
const char *pair_check(bool have_pair) {
    if (!have_pair) return "newer list is another buffer";
    if (s_fg_older < 0 || !s_fg_l[s_fg_older].valid) return "older list invalid";
    if (s_fg_newer < 0 || !s_fg_l[s_fg_newer].valid) return "newer list invalid";
    const FgListInfo &o = s_fg_l[s_fg_older], &n = s_fg_l[s_fg_newer];
    if (o.w != n.w || o.h != n.h) {
        std::snprintf(s_fg_size_why, sizeof s_fg_size_why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", o.w,
                      o.h, o.x, o.y, n.w, n.h, n.x, n.y);
        return s_fg_size_why;
    }
    if (o.wide_w != n.wide_w) return "wide width changed";
    if (n.scale <= 0) return "no scale";
    return nullptr;
}

void present_or_skip(int kind, const void *payload, int late) {
    if (late)
        skip_late();
    else
        rth_present_payload(kind, payload);
}

}  // namespace

// Clearing s_fg_have_last makes the next present count as a flip of one vblank, whatever origin it
// has. ceiling_ready sets the ceiling up again because s_fg_ceil_init is 0. The captured lists and
// the cost averages are left as they are.
void fg_present_reset() {
    s_fg_nbuf = 0;
    s_fg_cur_buf = -1;
    s_fg_have_last = 0;
    s_fg_vblanks = 0;
    s_fg_flip_vb = 1;
    s_fg_pending = s_fg_n = s_fg_k = 0;
    s_fg_real_kept = s_fg_capture_real = 0;
    s_fg_late = 0;
    s_fg_broken = s_fg_partial = 0;
    s_fg_last_gen_ns = 0;
    s_fg_bp_ns_seen = 0;
    s_fg_brk_init = s_fg_ceil_init = 0;
    s_fg_src_valid = 0;
}

// s_fg_k starts at 1, so k at or below n means the plan had not run through its n frames and
// counts as flushed. The pending flag falls before the real frame is presented.
void fg_settle_plan() {
    if (!s_fg_pending) return;
    if (s_fg_k <= s_fg_n) ++s_fg_flushed;
    s_fg_pending = 0;
    fg_present_real();
}

void fg_present_step(int kind, const void *payload, int late) {
    RthPresentHead head;
    std::memcpy(&head, payload, sizeof head);
    const u64 start_ns = rt_now_ns();
    const double now = double(start_ns) * 1e-9;

    // 1. The displayed rectangle.
    FgBufRect r{s32(head.args[0]), s32(head.args[1]), 0, 0};
    if (kind == RT_PRESENT_VRAM) {
        r.w = s32(head.args[2]);
        r.h = s32(head.args[3]);
    } else {
        // The 4:3 centre of the wide surface is the displayed buffer.
        const int centre = g_wide_w - 2 * g_wide_off;
        r.w = centre > 0 ? centre : 320;
        r.h = s32(head.args[2]);
    }

    // 2. A broken history keeps only the list being captured.
    if (s_fg_broken) {
        s_fg_broken = 0;
        for (int i = 0; i < 4; ++i)
            if (i != s_fg_cur) s_fg_l[i].valid = 0;
        s_fg_have_last = 0;
        s_fg_partial = 1;
    }

    // 3. Known buffers.
    note_buffer(r);

    // 4. Flips.
    ++s_fg_vblanks;
    // Repeats of one origin still raise s_fg_vblanks. After a flip to A, the records A and B leave
    // it at 2 when B arrives, so s_fg_flip_vb becomes 2 and the planned period covers two vblanks.
    if (s_fg_have_last && r.x == s_fg_last_dx && r.y == s_fg_last_dy) {
        ++s_fg_dups;
        if (s_fg_pending) return;  // the plan keeps presenting
        return present_or_skip(kind, payload, late);
    }
    // The old plan refers to lists by index through s_fg_pa and s_fg_pb, so it is finished before
    // the rotation below can change what those slots hold.
    if (s_fg_pending) fg_settle_plan();
    ++s_fg_flips;
    s_fg_flip_vb = s_fg_have_last ? std::min(s_fg_vblanks, 4) : 1;
    s_fg_vblanks = 0;
    s_fg_last_dx = r.x;
    s_fg_last_dy = r.y;
    s_fg_have_last = 1;
    if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf && s_fg_buf[s_fg_cur_buf].x == r.x &&
        s_fg_buf[s_fg_cur_buf].y == r.y) {
        fg_rotate();
        s_fg_cur_buf = -1;
    }

    // 5. The pair of lists.
    bool have_pair = false;
    // An invalid newer list also passes here, so pair_check can report it as invalid rather than
    // as belonging to another buffer.
    if (s_fg_newer < 0 || !s_fg_l[s_fg_newer].valid || (s_fg_l[s_fg_newer].x == r.x && s_fg_l[s_fg_newer].y == r.y)) {
        if (s_fg_newer >= 0) {
            FgListInfo &n = s_fg_l[s_fg_newer];
            n.wide = kind == RT_PRESENT_WIDE_FBO;
            n.linear = s32(kind == RT_PRESENT_VRAM ? head.args[4] : head.args[3]);
            n.force43 = kind == RT_PRESENT_VRAM ? s32(head.args[5]) : 0;
        }
        have_pair = true;
    }

    // The reprojection keeps the image of every real frame it may warp.
    if (s_fg_method == 1 && have_pair && s_fg_newer >= 0 && s_fg_l[s_fg_newer].valid) fg_capture_live(s_fg_newer);

    // 6. Trips.
    const bool recent = s_fg_last_gen_ns && start_ns - s_fg_last_gen_ns < FG_RECENT_NS;
    if (__atomic_exchange_n(&s_fg_late, 0, __ATOMIC_RELAXED)) {
        if ((s_fg_method == 1 && s_fg_gen_cpu_ms < 3.0) || !recent)
            ++s_fg_ignored_late;
        else
            fg_trip("guest late");
    }
    RtStats st{};
    rt_get_stats(&st);
    const u64 bp_ns = st.frame_wait_ns + st.space_wait_ns;
    // The min keeps the unsigned difference at 0 when the total is lower than the last one seen.
    // Growth above a quarter of the flip time counts as a backed-up queue: 8.3 ms for two vblanks
    // at 59.94 Hz.
    const double grown = double(bp_ns - std::min(bp_ns, s_fg_bp_ns_seen)) * 1e-9;
    s_fg_bp_ns_seen = bp_ns;
    if (grown > s_fg_flip_vb * 0.25 / guest_rate()) {
        if (recent)
            fg_trip("queue backed up");
        else
            ++s_fg_ignored_bp;
    } else if (grown > 0) {
        ++s_fg_ignored_bp;
    }
    if (recent && late) {
        ++s_fg_trip_behind;
        ceiling_ready();
        fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, now);
    }

    // 7. The breaker follows the method.
    fg_breaker_ready();

    // 8. Period, slots and budget.
    const double period = s_fg_flip_vb / guest_rate();
    const int slots = fg_slots(period, s_fg_refresh_hz);
    s_fg_last_slots = slots;
    // s_fg_real_ema counts once per vblank of the flip, the swap once. With 5 ms per vblank, a 1
    // ms swap and a 33.4 ms period, real_cost is 11 ms and s_fg_fit_s is 28.4 - 11 - 1 = 16.4 ms.
    const double real_cost = s_fg_flip_vb * s_fg_real_ema + s_fg_swap_ema;
    s_fg_fit_s = FG_FILL * period - real_cost - s_fg_swap_ema;

    // 9. Costs of generated frames measured since.
    fg_collect_costs(s_fg_fit_s);

    // 10. Pair checks.
    if (const char *why = pair_check(have_pair)) {
        s_fg_noplan_why = why;
        s_fg_last_n = 0;
        return present_or_skip(kind, payload, late);
    }

    // 11. Planning.
    const FgListInfo &newer = s_fg_l[s_fg_newer];
    if (!s_hiw) fg_surfaces_ensure(newer.wide);
    int count = 0;
    if (s_fg_force) {
        count = std::max(slots - 1, 1);
    } else {
        // Nonzero means planning may go on; zero ends below as s_fg_np_brk.
        const int open = fg_breaker_open(&s_fg_brk, now);
        const bool hold = start_ns < fg_hold_until();
        if (open && !hold && !late) {
            s_fg_cost.spike_clamp = s_fg_method == 1;
            const double estimate = fg_cost_estimate(&s_fg_cost, now, s_fg_fit_s);
            ceiling_ready();
            const int ceiling = fg_ceiling_get(&s_fg_ceil, now);
            const double generated = estimate > 0 ? s_fg_swap_ema + estimate : 0;
            count = fg_plan(period, fg_plan_hz(period, s_fg_refresh_hz), real_cost, generated, FG_FILL, ceiling);
            if (count) s_fg_last_n = count;
        }
        if (count <= 0) {
            ++s_fg_skipped_plan;
            if (!open) {
                ++s_fg_np_brk;
                return present_or_skip(kind, payload, late);
            }
            if (late) {
                ++s_fg_np_stale;
                return skip_late();
            }
            if (hold)
                ++s_fg_np_held;
            else
                ++s_fg_np_room;
            return rth_present_payload(kind, payload);
        }
    }

    // c, d. The camera motion between the two lists.
    FgCamParams params{};
    fg_cam_defaults(&params);
    params.method_tag = s_fg_method == 1;
    FgCamFit &fit = s_fg_fit;
    fit = FgCamFit{};
    const u64 match_t0 = rt_now_ns();
    int source = s_fg_newer;
    const FgPrimList *older_prims = &s_fg_list[s_fg_older].prims, *newer_prims = &s_fg_list[s_fg_newer].prims;
    // Without room for the vertex classes this real frame is shown as it is.
    if (!fit_places_ready(std::max(older_prims->count, newer_prims->count))) return rth_present_payload(kind, payload);
    if (s_fg_method == 1) {
        params.min_inlier_frac = 0.3f;
        fg_cam_fit(older_prims, newer_prims, &params, &fit, s_fg_places.data());
    } else {
        bool from_older = false;
        // The reverse fit runs first. If its strongest view moves forward, the older list becomes
        // the source; otherwise the result is cleared and the fit is done from older to newer.
        if (fg_cam_fit(newer_prims, older_prims, &params, &fit, s_fg_places.data())) {
            // The view that gathered most points must move forward.
            u32 best = 0;
            for (u32 v = 1; v < std::min<u32>(fit.view_count, 4); ++v)
                if (fit.views[v].gathered > fit.views[best].gathered) best = v;
            from_older = fit.views[best].t[2] > 0;
        }
        if (from_older) {
            source = s_fg_older;
        } else {
            fit = FgCamFit{};
            fg_cam_fit(older_prims, newer_prims, &params, &fit, s_fg_places.data());
        }
    }
    s_fg_match_ms = double(rt_now_ns() - match_t0) * 1e-6;
    s_fg_src_older = source == s_fg_older;
    if (s_fg_l[source].wide) {
        // A view spanning the display also spans the wide margins.
        for (u32 v = 0; v < std::min<u32>(fit.view_count, 4); ++v) {
            float *area = fit.views[v].area;
            // Only a view that reaches both display edges grows. With w 320 and wide_off 53, an
            // area from 0 to 319 becomes -53 to 372.
            if (area[0] > 0 || area[2] < float(s_fg_l[source].w - 1)) continue;
            area[0] -= float(s_fg_l[source].wide_off);
            area[2] += float(s_fg_l[source].wide_off);
        }
    }
    if (fit.ok) {
        // The probe uses the position of the first generated frame, 1/3 of the way when count is
        // 2. It comes before the clamped test, which ends the plan unless generation is forced.
        if (!fg_place_probe(source, 1.0f / float(count + 1))) return rth_present_payload(kind, payload);
        if (fit.clamped) {
            fit.ok = 0;
            fit.message = "camera passes through geometry";
        }
    }
    if (!fit.ok && !s_fg_force) {
        ++s_fg_rejected;
        s_fg_last_n = 0;
        s_fg_reject_why = fit.message ? fit.message : "";
        return present_or_skip(kind, payload, late);
    }

    // f. The real frame now, kept for the generated ones.
    const u64 bytes = 80 + [&] {
        u64 n = 0;
        for (int t = 0; t < 4; ++t)
            if (head.image_mask & (1u << t)) n += u64(head.widths[t]) * u64(head.heights[t]) * 4;
        return n;
    }();
    try {
        s_fg_real_p.assign(static_cast<const u8 *>(payload), static_cast<const u8 *>(payload) + bytes);
    } catch (...) {
        return rth_present_payload(kind, payload);
    }
    s_fg_real_kept = 0;
    s_fg_capture_real = 1;
    rth_present_payload(kind, payload);
    s_fg_capture_real = 0;

    // g. The plan runs until the next flip.
    s_fg_k = 1;
    s_fg_pa = s_fg_older;
    s_fg_pb = s_fg_newer;
    s_fg_n = count;
    s_fg_t0 = start_ns;
    s_fg_flip_ns = u64(period * 1e9);
    s_fg_step_ns = u64(fg_step_s(period, s_fg_refresh_hz, count) * 1e9);
    // A due time from an earlier plan is kept while it lies within one step of this start; outside
    // that range the schedule restarts at s_fg_t0.
    if (s_fg_due < s_fg_t0 || s_fg_due > s_fg_t0 + s_fg_step_ns) s_fg_due = s_fg_t0;
    s_fg_pending = 1;
    s_fg_bp_ns_seen = bp_ns;
    if (const u64 next = fg_tick(nullptr, rt_now_ns())) rt_tick_at(next);
}
