// Whether to skip ("shed") the second eye of a stereo pair: a running
// average of full-pair render times against a budget, with a full pair
// forced at intervals to see whether pairs fit again. No clock of its own:
// callers pass host milliseconds. Every function takes a null policy and
// then does nothing (returning 0).
#pragma once

#include "psx_types.h"

struct StereoShedPolicy {
    u32 enabled;
    double budget_ms;
    double probe_ms;    // longest shedding window before a full pair is forced
    u32 max_streak;     // most sheds in one window
    double hysteresis;  // shedding ends below budget x this
    double avg_ms;
    u32 shedding;
    u32 probe_pending;  // the next noted pair is a forced full pair
    u32 streak_sheds;
    u64 streak_start_ms;
    u64 last_pair_ms;
    u32 last_pair_valid;
    u64 pairs_noted;
    u64 total_sheds;
};

void stereo_shed_policy_init(StereoShedPolicy *policy);
// PSX_STEREO_SHED, PSX_STEREO_SHED_PROBE_MS, PSX_STEREO_SHED_MAX_STREAK and
// PSX_STEREO_SHED_HYSTERESIS, when set.
void stereo_shed_policy_configure_from_env(StereoShedPolicy *policy);
void stereo_shed_policy_set_budget(StereoShedPolicy *policy, double ms);
// Back to idle with an empty average; settings, budget, last pair time and total kept.
void stereo_shed_policy_reset(StereoShedPolicy *policy);
// 1: skip the second eye of this pair.
int stereo_shed_policy_should_shed(StereoShedPolicy *policy, u64 now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy *policy, double pair_ms, u64 now_ms, int have_time);
u32 stereo_shed_policy_streak_sheds(const StereoShedPolicy *policy);
u32 stereo_shed_policy_streak_ms(const StereoShedPolicy *policy, u64 now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy *policy);
u64 stereo_shed_policy_pair_age_ms(const StereoShedPolicy *policy, u64 now_ms);
