/*
 * Holds the calculations behind render passes, with all state passed in by the caller. Stores made
 * during a pass are sorted into those that may go ahead and those that report a device class, and
 * VRAM outside the pass rectangle is saved in a journal and copied back by rollback. Planning
 * turns present times into phases within a frame, limited by a budget and a measured pass cost,
 * and selection later maps a time to one or two of the resulting images. The cost estimate warms
 * up on three samples and starts over when too many plans go by without a new one.
 */
#include "render_pass_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr u32 kGp0 = 0x1F801810u, kGp1 = 0x1F801814u;
constexpr int kMaxCandidates = 64, kMaxPasses = 16;
constexpr u32 kDefaultRewarm = 30;

bool in(u32 a, u32 lo, u32 hi) { return a >= lo && a <= hi; }

// Device stores by the same rules whether the memory map or a caller asks.
int device_class(u32 phys, u32 value, u32 width) {
    // Only full-word stores are accepted here; narrower ones are reported as GPU stores.
    if (phys == kGp0) return width == 4 ? RENDER_PASS_STORE_ACCEPTED : RENDER_PASS_STORE_GPU;
    if (phys == kGp1) {
        // The command is the top byte, so 0x04000002 is accepted while 0x05000000 is reported.
        const u32 command = value >> 24;
        return width == 4 && (command == 0x04u || command == 0x10u) ? RENDER_PASS_STORE_ACCEPTED
                                                                     : RENDER_PASS_STORE_GPU;
    }
    // Has to come before the next test, whose range 0x1F801080 to 0x1F8010FF contains two of these
    // accepted ranges.
    if (in(phys, 0x1F801070u, 0x1F801077u) || in(phys, 0x1F8010A0u, 0x1F8010AFu) || in(phys, 0x1F8010E0u, 0x1F8010F7u))
        return RENDER_PASS_STORE_ACCEPTED;
    if (in(phys, 0x1F801080u, 0x1F8010FFu)) return RENDER_PASS_STORE_DMA;
    if (in(phys, 0x1F801C00u, 0x1F801FFFu)) return RENDER_PASS_STORE_SPU;
    if (in(phys, 0x1F801800u, 0x1F801803u)) return RENDER_PASS_STORE_CD;
    if (in(phys, 0x1F801100u, 0x1F80112Fu)) return RENDER_PASS_STORE_TIMER;
    return RENDER_PASS_STORE_OTHER;
}

bool inside(int x, int y, int w, int h, int ox, int oy, int ow, int oh) {
    return x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh;
}

// Finds the images around x, given in frames, among ascending phases in 1/65536 of a frame. With
// phases 16384 and 49152, x = 0.5 gives lo 0, hi 1 and f 0.5. Before the first or after the last
// phase both indices name that end image.
int select_phase(const s32 *phases, int count, double x, int *lo, int *hi, double *f) {
    const double at = x * 65536.0;
    *lo = *hi = 0;
    *f = 0.0;
    if (at <= phases[0]) return 1;
    int i = 0;
    while (i + 1 < count && phases[i + 1] <= at) ++i;
    if (i + 1 >= count) {
        *lo = *hi = count - 1;
        return 1;
    }
    const double a = phases[i], b = phases[i + 1];
    *lo = *hi = i;
    if (a >= b) return 1;
    const double t = (at - a) / (b - a);
    // Within 1/256 of a neighbour that image is used alone, since a blend would hardly differ from
    // it.
    if (t <= 1.0 / 256.0) return 1;
    if (t >= 255.0 / 256.0) {
        *lo = *hi = i + 1;
        return 1;
    }
    *hi = i + 1;
    *f = t;
    return 1;
}

}  // namespace

int render_pass_store_to(const RenderPassStoreTarget *target, u32 address, u32 value, u32 width) {
    if (address > 0xBFFFFFFFu) return RENDER_PASS_STORE_OTHER;
    // With the cache isolated a store doesn't reach memory, so it counts as accepted and nothing
    // is written.
    if (target->cache_isolated) return RENDER_PASS_STORE_ACCEPTED;
    const u32 phys = address & 0x1FFFFFFFu;
    if ((address & 0x1F800000u) == 0) {
        // RAM repeats through its window, and the mask needs ram_size to be a power of two. With 2
        // MB, 0x80200010 lands at offset 0x10. Masking each byte also wraps a store that crosses
        // the end.
        const u32 mask = target->ram_size - 1;
        for (u32 i = 0; i < width; ++i) target->ram[(phys + i) & mask] = u8(value >> (8 * i));
        return RENDER_PASS_STORE_ACCEPTED;
    }
    if (phys < 0x1F800000u) return RENDER_PASS_STORE_OTHER;
    if (phys < 0x1F800000u + target->scratchpad_size) {
        const u32 offset = phys - 0x1F800000u;
        // Unlike RAM, the scratchpad doesn't wrap: bytes past its end are dropped.
        for (u32 i = 0; i < width && offset + i < target->scratchpad_size; ++i)
            target->scratchpad[offset + i] = u8(value >> (8 * i));
        return RENDER_PASS_STORE_ACCEPTED;
    }
    if (phys < 0x1F801000u || phys > 0x1F803FFFu) return RENDER_PASS_STORE_OTHER;
    const int store_class = device_class(phys, value, width);
    // The callback is optional and sees accepted stores only; the rest are left to the caller
    // through the returned class.
    if (store_class == RENDER_PASS_STORE_ACCEPTED && target->mmio_write) target->mmio_write(phys, value, width);
    return store_class;
}

int render_pass_mmio_class(u32 address, u32 value, u32 width) {
    const u32 phys = address & 0x1FFFFFFFu;
    if (phys < 0x1F801000u || phys > 0x1F803FFFu) return RENDER_PASS_STORE_OTHER;
    return device_class(phys, value, width);
}

// Decides what a VRAM write needs: 0 for nothing, 1 for saving the returned rectangle first, 2 for
// refusal. The rectangle is clipped to VRAM in place, and one lying inside the pass area or an
// existing journal entry needs no saving.
int render_pass_vram_policy(const RenderPassJournal *journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int journal_allowed, int *x, int *y, int *w, int *h) {
    if (*w <= 0 || *h <= 0) return 0;
    // The part left of VRAM is cut off, so x = -8 with w = 24 becomes x = 0 with w = 16.
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    *w = std::min(*w, vram_w - *x);
    *h = std::min(*h, vram_h - *y);
    if (*w <= 0 || *h <= 0) return 0;
    if (inside(*x, *y, *w, *h, pass_x, pass_y, pass_w, pass_h)) return 0;
    if (!journal_allowed) return 2;
    const int count = journal ? journal->count : 0;
    for (int i = 0; i < count; ++i)
        if (inside(*x, *y, *w, *h, journal->x[i], journal->y[i], journal->w[i], journal->h[i])) return 0;
    if (count >= RENDER_PASS_JOURNAL_MAX) return 2;
    // The last free slot saves all of VRAM, so every later write is covered and the journal can't
    // run out during the pass.
    if (count == RENDER_PASS_JOURNAL_MAX - 1) {
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}

// Must run before the write it protects, with a rectangle already clipped to VRAM. Returns the
// entry's index, or -1 with the count unchanged.
int render_pass_journal_add(RenderPassJournal *journal, const u16 *vram, int stride, int x, int y, int w, int h) {
    if (!journal || w <= 0 || h <= 0 || journal->count >= RENDER_PASS_JOURNAL_MAX) return -1;
    const int i = journal->count;
    const u64 need = u64(w) * u64(h);
    // Capacity counts pixels and outlives a rollback, so later passes reuse the buffer unless they
    // need a larger one.
    if (journal->capacity[i] < need) {
        void *grown = std::realloc(journal->pixels[i], need * sizeof(u16));
        if (!grown) return -1;
        journal->pixels[i] = static_cast<u16 *>(grown);
        journal->capacity[i] = need;
    }
    for (int row = 0; row < h; ++row)
        std::memcpy(journal->pixels[i] + size_t(row) * size_t(w), vram + size_t(y + row) * size_t(stride) + size_t(x),
                    size_t(w) * sizeof(u16));
    journal->x[i] = x;
    journal->y[i] = y;
    journal->w[i] = w;
    journal->h[i] = h;
    journal->count = i + 1;
    return i;
}

void render_pass_journal_rollback(RenderPassJournal *journal, u16 *vram, int stride) {
    if (!journal) return;
    // Newest first, so overlapping entries end with the oldest contents.
    for (int i = journal->count - 1; i >= 0; --i)
        for (int row = 0; row < journal->h[i]; ++row)
            std::memcpy(vram + size_t(journal->y[i] + row) * size_t(stride) + size_t(journal->x[i]),
                        journal->pixels[i] + size_t(row) * size_t(journal->w[i]), size_t(journal->w[i]) * sizeof(u16));
    // Only the count is reset; the buffers stay allocated until render_pass_journal_free.
    journal->count = 0;
}

void render_pass_journal_free(RenderPassJournal *journal) {
    if (!journal) return;
    for (int i = 0; i < RENDER_PASS_JOURNAL_MAX; ++i) {
        std::free(journal->pixels[i]);
        journal->pixels[i] = nullptr;
        journal->capacity[i] = 0;
    }
    journal->count = 0;
}

// Picks the slot to overwrite: an invalid one if there is one, otherwise the one with the lowest
// serial. The current slot is never chosen, so a single slot that is current gives -1. At most 32
// slots are considered, one for each mask bit.
int render_pass_generation_write(int current, u32 valid_mask, const u64 *serials, int n) {
    if (n <= 0) return -1;
    const int slots = std::min(n, 32);
    for (int i = 0; i < slots; ++i)
        if (i != current && !(valid_mask & (1u << i))) return i;
    int best = -1;
    for (int i = 0; i < slots; ++i)
        if (i != current && (best < 0 || serials[i] < serials[best])) best = i;
    return best;
}

int render_pass_generation_oldest(u32 mask, const u64 *serials, int n) {
    int best = -1;
    for (int i = 0; i < std::min(n, 32); ++i)
        if ((mask & (1u << i)) && (best < 0 || serials[i] < serials[best])) best = i;
    return best;
}

int render_pass_gen_flip_matches(int flip_shown, int gen_x, int gen_y, int gen_wide, int gen_w, int gen_h, int frame_x,
                                 int frame_y, int frame_wide, int frame_w, int frame_h) {
    if (gen_wide != frame_wide || gen_w != frame_w || gen_h != frame_h) return 0;
    const int same_origin = gen_x == frame_x && gen_y == frame_y;
    // When the flip has been shown the origins must differ, and when it hasn't they must be equal.
    return same_origin ^ (flip_shown ? 1 : 0);
}

// Writes ascending phases in 1/65536 of the window and returns how many. The candidate count
// reports how many presents fell in the window before the budget cut them down.
int render_pass_plan_phases(const RenderPassPlanInput *input, s32 *phases_out, u32 *candidates_out) {
    if (candidates_out) *candidates_out = 0;
    if (!input || !phases_out || input->max_passes == 0 || !(input->window_length > 0) ||
        !(input->present_interval > 0))
        return 0;
    if (!std::isfinite(input->first_present) || !std::isfinite(input->present_interval) ||
        !std::isfinite(input->window_start) || !std::isfinite(input->window_length))
        return 0;
    const double start = input->window_start, length = input->window_length, interval = input->present_interval;
    double t = input->first_present;
    // Moves to the first present strictly after the start. With start 100, t 70 and interval 20,
    // two steps lead to 110.
    if (!(t > start)) t += (std::floor((start - t) / interval) + 1.0) * interval;
    double candidates[kMaxCandidates];
    int found = 0;
    for (; t < start + length && found < kMaxCandidates; t += interval) {
        const double phase = (t - start) / length;
        if (phase >= 1.0) break;
        // A present this close to the window start would show practically the real frame, so no
        // pass is spent on it.
        if (phase < 1.0 / 64.0) continue;
        candidates[found++] = phase;
    }
    if (found == 0) return 0;
    if (candidates_out) *candidates_out = u32(found);
    long n = std::min<long>({found, kMaxPasses, long(input->max_passes)});
    // A negative budget means no limit. Otherwise a budget of 10 at a cost of 4 allows 2 passes,
    // and an unknown cost allows a single one, which can then be measured.
    if (input->budget >= 0) {
        if (input->pass_cost > 0)
            n = std::min<long>(n, std::max<long>(0, long(std::floor(input->budget / input->pass_cost))));
        else if (input->budget > 0)
            n = std::min<long>(n, 1);
        else
            return 0;
    }
    if (n <= 0) return 0;
    int written = 0, previous = -1;
    for (long k = 0; k < n; ++k) {
        int index = int(k);
        if (n != found) {
            // Spreads the passes over the candidates by taking the middle of equal shares: 2 out
            // of 5 picks indices 1 and 3.
            index = std::min(int((double(k) + 0.5) * found / double(n)), found - 1);
            if (index == previous) continue;
        }
        previous = index;
        const double q16 = std::round(65536.0 * candidates[index]);
        // Rounding must not reach 0 or 65536, which would be the real frames at either end.
        phases_out[written++] = s32(std::clamp(q16, 1.0, 65535.0));
    }
    return written;
}

int render_pass_select(const s32 *phases, int count, double x, int *lo, int *hi, double *f) {
    if (!phases || count <= 0) return 0;
    return select_phase(phases, count, x, lo, hi, f);
}

int render_pass_gen_select(const s32 *phases, int count, double x, int *lo, int *hi, double *f) {
    if (!phases || count <= 0 || x > 4.0) return 0;
    return select_phase(phases, count, x, lo, hi, f);
}

int render_pass_gen_select_mode(const s32 *phases, int count, double x, int hold, int *lo, int *hi, double *f) {
    if (!render_pass_gen_select(phases, count, x, lo, hi, f)) return 0;
    // Hold shows the earlier image unblended. The snapping in select_phase has already moved on to
    // the next image if x is nearly there.
    if (hold) {
        *hi = *lo;
        *f = 0.0;
    }
    return 1;
}

// Feeds one measured pass into the estimate. Negative and non-finite times are ignored.
void render_pass_cost_add(RenderPassCost *cost, double ticks, int skip) {
    if (!cost || !(ticks >= 0) || !std::isfinite(ticks)) return;
    // Up to 8 flagged samples in a row are dropped; the ninth is taken so that the estimate can't
    // starve.
    if (skip && cost->skipped < 8) {
        ++cost->skipped;
        return;
    }
    cost->skipped = 0;
    cost->plans_since_warm = 0;
    if (cost->samples < 3) {
        cost->warm[cost->samples++] = ticks;
        if (cost->samples < 3) return;
        double sorted[3] = {cost->warm[0], cost->warm[1], cost->warm[2]};
        std::sort(sorted, sorted + 3);
        // The median ignores one outlier: 10, 50 and 12 give 12.
        cost->estimate = sorted[1];
        if (cost->estimate_before_rewarm > 0) {
            const u32 interval = cost->rewarm_interval;
            // If the cost fell by at least a quarter, the restart paid off and the default
            // interval returns. Otherwise restarts become rarer: 60, 120, 240, 480 and then 960
            // plans.
            if (0.75 * cost->estimate_before_rewarm >= cost->estimate) cost->rewarm_interval = 0;
            else if (interval == 0) cost->rewarm_interval = 60;
            else if (interval >= 480) cost->rewarm_interval = 960;
            else cost->rewarm_interval = interval * 2;
            cost->estimate_before_rewarm = 0;
        }
        return;
    }
    cost->estimate = cost->estimate > 0 ? 0.75 * cost->estimate + 0.25 * ticks : ticks;
}

// Zero until three samples are in, which render_pass_plan_phases treats as an unknown cost.
double render_pass_cost_estimate(const RenderPassCost *cost) { return cost && cost->samples >= 3 ? cost->estimate : 0.0; }

// Counts plans since the last accepted sample, as render_pass_cost_add resets the counter. An
// estimate too high for the budget would stop all passes and so never be corrected; after the
// interval the warm-up restarts and 1 is returned.
int render_pass_cost_note_plan(RenderPassCost *cost) {
    if (!cost || cost->samples < 3) return 0;
    ++cost->plans_since_warm;
    const u32 interval = cost->rewarm_interval ? cost->rewarm_interval : kDefaultRewarm;
    if (cost->plans_since_warm < interval) return 0;
    cost->estimate_before_rewarm = cost->estimate;
    cost->samples = 0;
    cost->skipped = 0;
    cost->plans_since_warm = 0;
    return 1;
}

double render_pass_budget(double free_ticks, double pass_ticks, double window, double fraction) {
    if (!(window > 0) || !(fraction > 0)) return 0.0;
    // The time passes already take is added to the free time, since it is available to them again.
    // With 6 free, 4 in passes, a fraction of 0.5 and a window of 8 the budget is 5.
    return std::min(window, (std::max(free_ticks, 0.0) + std::max(pass_ticks, 0.0)) * std::min(1.0, fraction));
}

double render_pass_ema(double average, double value) {
    if (!(value >= 0) || !std::isfinite(value)) return average;
    // The first usable value is taken whole; later ones count a quarter, so 100 followed by 200
    // gives 125.
    return average > 0 ? 0.75 * average + 0.25 * value : value;
}

int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 now_cycle, u64 frame_cycles) {
    // The order test comes first because the unsigned difference would wrap for a pair later than
    // now. A pair stays fresh for 24 frames.
    return now_cycle >= pair_cycle && now_cycle - pair_cycle <= 24 * frame_cycles ? 1 : 0;
}
