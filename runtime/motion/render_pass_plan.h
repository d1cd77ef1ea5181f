// What a render pass may change and how passes are planned and shown: guest
// store classes, the VRAM write policy and journal, generation slots, phase
// plans and selection, the cost model and stereo-pair freshness. Pure
// functions over records the caller owns.
#pragma once

#include <cstdint>

#include "psx_ports.h"
#include "psx_types.h"

// Store classes: accepted, or the device family a refused store was aimed at.
enum : int {
    RENDER_PASS_STORE_ACCEPTED = -1,
    RENDER_PASS_STORE_SPU = 0,
    RENDER_PASS_STORE_CD = 1,
    RENDER_PASS_STORE_TIMER = 2,
    RENDER_PASS_STORE_DMA = 3,
    RENDER_PASS_STORE_GPU = 4,
    RENDER_PASS_STORE_OTHER = 5,
};

// The memory map's view of a store during a pass.
using RenderPassStoreTarget = PsxRenderPassMemory;

inline constexpr int RENDER_PASS_JOURNAL_MAX = 64;

struct RenderPassJournal {
    int count;
    int x[RENDER_PASS_JOURNAL_MAX], y[RENDER_PASS_JOURNAL_MAX], w[RENDER_PASS_JOURNAL_MAX], h[RENDER_PASS_JOURNAL_MAX];
    u16 *pixels[RENDER_PASS_JOURNAL_MAX];
    u64 capacity[RENDER_PASS_JOURNAL_MAX];
};

struct RenderPassPlanInput {
    double first_present;
    double present_interval;
    double window_start;
    double window_length;
    double pass_cost;  // 0 = unknown
    double budget;     // negative = no limit
    u32 max_passes;
};

struct RenderPassCost {
    double estimate;
    double warm[3];
    u32 samples;
    u32 skipped;
    u32 plans_since_warm;
    u32 rewarm_interval;  // 0 = the default of 30
    double estimate_before_rewarm;
};

int render_pass_store_to(const RenderPassStoreTarget *target, u32 address, u32 value, u32 width);
int render_pass_mmio_class(u32 address, u32 value, u32 width);

// 0 allowed, 1 journal first, 2 refused; the rectangle is clipped in place.
int render_pass_vram_policy(const RenderPassJournal *journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int journal_allowed, int *x, int *y, int *w, int *h);
int render_pass_journal_add(RenderPassJournal *journal, const u16 *vram, int stride, int x, int y, int w, int h);
void render_pass_journal_rollback(RenderPassJournal *journal, u16 *vram, int stride);
void render_pass_journal_free(RenderPassJournal *journal);

int render_pass_generation_write(int current, u32 valid_mask, const u64 *serials, int n);
int render_pass_generation_oldest(u32 mask, const u64 *serials, int n);
int render_pass_gen_flip_matches(int flip_shown, int gen_x, int gen_y, int gen_wide, int gen_w, int gen_h, int frame_x,
                                 int frame_y, int frame_wide, int frame_w, int frame_h);

int render_pass_plan_phases(const RenderPassPlanInput *input, s32 *phases_out, u32 *candidates_out);

int render_pass_select(const s32 *phases, int count, double x, int *lo, int *hi, double *f);
int render_pass_gen_select(const s32 *phases, int count, double x, int *lo, int *hi, double *f);
int render_pass_gen_select_mode(const s32 *phases, int count, double x, int hold, int *lo, int *hi, double *f);

void render_pass_cost_add(RenderPassCost *cost, double ticks, int skip);
double render_pass_cost_estimate(const RenderPassCost *cost);
int render_pass_cost_note_plan(RenderPassCost *cost);
double render_pass_budget(double free_ticks, double pass_ticks, double window, double fraction);
double render_pass_ema(double average, double value);

int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 now_cycle, u64 frame_cycles);
