#include "stereo_shed_policy.h"

#include <cmath>
#include <cstdlib>

namespace {

double env_number(const char *text, double low, double high) {
    // No number reads as 0, which the lower limit then takes.
    const double value = std::strtod(text, nullptr);
    if (std::isnan(value) || value < low) return low;
    return value > high ? high : value;
}

}  // namespace

void stereo_shed_policy_init(StereoShedPolicy *policy) {
    if (policy) *policy = StereoShedPolicy{1, 0, 250.0, 8, 0.9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy *policy) {
    if (!policy) return;
    if (const char *text = std::getenv("PSX_STEREO_SHED")) policy->enabled = text[0] && text[0] != '0' ? 1 : 0;
    if (const char *text = std::getenv("PSX_STEREO_SHED_PROBE_MS")) policy->probe_ms = env_number(text, 10, 5000);
    if (const char *text = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) {
        const long long value = std::strtoll(text, nullptr, 0);
        policy->max_streak = value <= 0 ? 1 : value > 240 ? 240 : u32(value);
    }
    if (const char *text = std::getenv("PSX_STEREO_SHED_HYSTERESIS")) policy->hysteresis = env_number(text, 0.5, 1.0);
}

void stereo_shed_policy_set_budget(StereoShedPolicy *policy, double ms) {
    if (policy) policy->budget_ms = ms > 0 ? ms : 0;
}

void stereo_shed_policy_reset(StereoShedPolicy *policy) {
    if (!policy) return;
    policy->avg_ms = 0;
    policy->shedding = 0;
    policy->probe_pending = 0;
    policy->streak_sheds = 0;
    policy->streak_start_ms = 0;
    policy->pairs_noted = 0;
}

int stereo_shed_policy_should_shed(StereoShedPolicy *policy, u64 now_ms) {
    if (!policy || !policy->enabled) return 0;
    u32 count = 0;
    u64 elapsed = 0;
    if (policy->avg_ms > policy->budget_ms) {
        if (!policy->shedding) {
            policy->shedding = 1;
            policy->streak_start_ms = now_ms;
            policy->streak_sheds = 0;
        } else {
            count = policy->streak_sheds;
            elapsed = now_ms >= policy->streak_start_ms ? now_ms - policy->streak_start_ms : 0;
        }
    } else {
        if (policy->avg_ms < policy->budget_ms * policy->hysteresis) {
            policy->shedding = 0;
            policy->streak_sheds = 0;
            return 0;
        }
        if (!policy->shedding) return 0;
        count = policy->streak_sheds;
        elapsed = now_ms >= policy->streak_start_ms ? now_ms - policy->streak_start_ms : 0;
    }
    if (count < policy->max_streak && elapsed < u64(policy->probe_ms)) {
        ++policy->total_sheds;
        policy->streak_sheds = count + 1;
        return 1;
    }
    // A full pair shows whether pairs fit again; a new window starts with it.
    policy->probe_pending = 1;
    policy->streak_sheds = 0;
    policy->streak_start_ms = now_ms;
    return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy *policy, double pair_ms, u64 now_ms, int have_time) {
    if (!policy) return;
    const double t = pair_ms < 0 ? 0 : pair_ms;
    if (policy->probe_pending) {
        policy->probe_pending = 0;
        policy->avg_ms = t;
        if (t <= policy->budget_ms) {
            policy->shedding = 0;
            policy->streak_sheds = 0;
        }
    } else {
        policy->avg_ms = policy->pairs_noted == 0 ? t : 0.1 * t + 0.9 * policy->avg_ms;
    }
    ++policy->pairs_noted;
    if (have_time) {
        policy->last_pair_ms = now_ms;
        policy->last_pair_valid = 1;
    }
}

u32 stereo_shed_policy_streak_sheds(const StereoShedPolicy *policy) { return policy ? policy->streak_sheds : 0; }

u32 stereo_shed_policy_streak_ms(const StereoShedPolicy *policy, u64 now_ms) {
    if (!policy || !policy->shedding || now_ms < policy->streak_start_ms) return 0;
    const u64 elapsed = now_ms - policy->streak_start_ms;
    return elapsed > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(elapsed);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy *policy) { return policy ? policy->avg_ms : 0.0; }

u64 stereo_shed_policy_pair_age_ms(const StereoShedPolicy *policy, u64 now_ms) {
    if (!policy || !policy->last_pair_valid || now_ms < policy->last_pair_ms) return 0;
    return now_ms - policy->last_pair_ms;
}
