/*
 * Re-mixes each SPU chunk in floating point from recorded voice samples, envelopes and volumes,
 * and swaps it in for the integer mix once the two have proved close enough. While the SPU
 * renders, the tap hooks fill one record per frame; spu_shadow_process then mixes those records,
 * feeds both mixes to the verifier frame by frame, and overwrites the chunk if the verifier is
 * proven. The verifier compares loudness envelopes rather than waveforms, and can correct a steady
 * level difference through its gain. The state is file-static and unlocked, so recording,
 * processing and reset must not overlap.
 */
#include "spu_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_trace.h"
#include "spu.h"
#include "spu_internal.h"

namespace {

ShadowFrameRecord s_shadow_tap[SHADOW_TAP_FRAMES];
// One past the highest frame index tapped, so it is a count rather than the current index.
u32 s_shadow_tap_frame;
// -1 means undecided: the next spu_shadow_enabled call settles it to 0 or 1.
int s_spu_shadow_enabled = -1;
int s_cfg;
float shadow_l[SHADOW_TAP_FRAMES];
float shadow_r[SHADOW_TAP_FRAMES];
int s_cd_bypass;
u64 s_cd_consumed;
ShadowVerifier s_verifier;
ShadowInfo s_info;

void set_message(char (&dst)[160], const char *text) { std::snprintf(dst, sizeof dst, "%s", text); }

// Pearson correlation of canonical entries 56.. against shadow entries 56 - lag..
double lag_correlation(const ShadowVerifier &v, u32 lag, bool *any) {
    double total = 0;
    int channels = 0;
    // Starting at 56 leaves room for the largest lag: at lag 56 the shadow side begins at entry 0,
    // and both sides still span 968 entries.
    constexpr u32 kFirst = 56, kCount = SHADOW_HISTORY - kFirst;
    for (int c = 0; c < 2; ++c) {
        double ma = 0, mb = 0;
        for (u32 i = 0; i < kCount; ++i) {
            ma += v.canon_hist[kFirst + i][c];
            mb += v.shadow_hist[kFirst - lag + i][c];
        }
        ma /= kCount;
        mb /= kCount;
        double sab = 0, saa = 0, sbb = 0;
        for (u32 i = 0; i < kCount; ++i) {
            const double a = v.canon_hist[kFirst + i][c] - ma;
            const double b = v.shadow_hist[kFirst - lag + i][c] - mb;
            sab += a * b;
            saa += a * a;
            sbb += b * b;
        }
        // A flat channel has no shape to correlate and would bring the divisor to zero, so it is
        // left out.
        if (saa / kCount <= 1e-12 || sbb / kCount <= 1e-12) continue;
        total += sab / std::sqrt(saa * sbb);
        ++channels;
    }
    *any = channels > 0;
    return channels ? total / channels : 0;
}

// Returns 0 for no verdict, 1 for a pass, 2 for a failure. Level is judged by the ratio of the
// means, shape by the best correlation over the lags. Becoming proven takes required_passes passes
// with no failure between them.
int judge_window(ShadowVerifier &v) {
    double cl = 0, cr = 0, sl = 0, sr = 0;
    for (u32 i = 0; i < SHADOW_HISTORY; ++i) {
        cl += v.canon_hist[i][0];
        cr += v.canon_hist[i][1];
        sl += v.shadow_hist[i][0];
        sr += v.shadow_hist[i][1];
    }
    cl /= SHADOW_HISTORY;
    cr /= SHADOW_HISTORY;
    sl /= SHADOW_HISTORY;
    sr /= SHADOW_HISTORY;
    const double cm = (cl + cr) / 2;
    // Near silence says nothing about the match, and dividing by such a small mean would make the
    // ratio meaningless.
    if (cm < 0.002) return 0;
    const double t = (sl + sr) / 2 / cm;

    double variance = 0;
    for (u32 i = 0; i < SHADOW_HISTORY; ++i) {
        variance += (v.canon_hist[i][0] - cl) * (v.canon_hist[i][0] - cl);
        variance += (v.canon_hist[i][1] - cr) * (v.canon_hist[i][1] - cr);
    }
    variance /= SHADOW_HISTORY;
    double l = 0;
    // A steady level has no shape to compare, so it counts as perfectly correlated and the level
    // ratio alone decides.
    if (variance <= 1e-10) {
        l = 1;
    } else {
        bool found = false;
        // History entries are 64 frames apart, so this accepts a canonical mix that trails the
        // shadow by up to 3584 frames.
        for (u32 lag = 0; lag <= 56; lag += 2) {
            bool any = false;
            const double value = lag_correlation(v, lag, &any);
            if (any && (!found || value > l)) {
                l = value;
                found = true;
            }
        }
        if (!found) l = 0;
    }
    v.last_correlation = float(l);
    v.last_level_ratio = float(t);

    bool pass;
    // Good shape with a wrong level suggests a constant scale error, so up to six such windows are
    // measured instead of judged. After those, the wider level range decides.
    if (!v.calibrated && l >= 0.7) {
        if (t >= 0.85 && t <= 1.15) {
            pass = true;
        } else if (t < 0.2 || t > 5) {
            pass = false;
        } else if (v.calibration_count < 6) {
            v.calibration[v.calibration_count % 3] = float(t);
            ++v.calibration_count;
            if (v.calibration_count >= 3) {
                // Ratios of 0.48, 0.50 and 0.52 average 0.50 and lie within 0.05 of it, so a gain
                // of 1 becomes 2.
                const double w = (double(v.calibration[0]) + v.calibration[1] + v.calibration[2]) / 3;
                bool close = true;
                for (float sample : v.calibration) close = close && std::fabs(sample - w) <= 0.1 * w;
                if (close) {
                    v.gain = std::clamp(float(v.gain / w), 0.25f, 4.0f);
                    v.calibrated = 1;
                    v.fail_streak = 0;
                }
            }
            return 0;
        } else {
            pass = t >= 0.55 && t <= 1.6;
        }
    } else {
        pass = t >= 0.55 && t <= 1.6 && l >= 0.5;
    }

    if (pass) {
        if (v.proven) {
            // Passes work failures off one at a time, so scattered bad windows do not add up to a
            // revert.
            if (v.fail_streak > 0) --v.fail_streak;
        } else if (++v.pass_count >= v.required_passes) {
            v.proven = 1;
            v.fail_streak = 0;
        }
        return 1;
    }
    if (!v.proven) {
        v.pass_count = 0;
    } else if (++v.fail_streak > 2) {
        std::snprintf(v.message, sizeof v.message,
                      "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", l, t);
        // Each revert doubles the passes needed to be proven again: 1, 2, 4, 8, then 16 at most.
        v.required_passes = std::min<u32>(v.required_passes * 2, 16);
        v.proven = 0;
        v.pass_count = 0;
        v.fail_streak = 0;
        ++v.reverts;
    }
    return 2;
}

// Also moves the consumed marker, so each call compares against the one before. Movement counts as
// active even when the queue has just run empty.
bool cd_audio_active() {
    u32 queued = 0;
    u64 pushed = 0, overflow = 0, underflow = 0;
    spu_internal::spu_cd_stats(&queued, &pushed, &overflow, &underflow);
    const u64 consumed = pushed - queued;
    const bool active = queued != 0 || consumed != s_cd_consumed;
    s_cd_consumed = consumed;
    return active;
}

// Passes through s[1] at t = 0 and s[2] at t = 1; s[0] and s[3] only shape the slope.
float catmull_rom(const s16 *s, float t) {
    const float s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    return s1 + t * ((s2 - s0) / 2 +
                     t * ((s0 - 2.5f * s1 + 2 * s2 - s3 / 2) + t * (1.5f * s1 - s0 / 2 - 1.5f * s2 + s3 / 2)));
}

void hook_trace_event(u32 type, u32 value, u32 arg) { audio_trace_event(type, s32(value), arg); }
void hook_trace_pcm(u32 tap, const s16 *frames, u32 count) { audio_trace_pcm(int(tap), frames, int(count)); }
void hook_process(s16 *frames, u32 count, u16 control) { spu_shadow_process(frames, count, control); }

void hook_tap_frame(u32 frame, int spu_enabled, s16 main_l, s16 main_r) {
    if (frame >= SHADOW_TAP_FRAMES) return;
    ShadowFrameRecord &r = s_shadow_tap[frame];
    // Must run before the frame's voices are tapped, or voices from an earlier chunk would stay
    // valid in this record.
    for (ShadowVoiceEntry &e : r.voices) e.valid = 0;
    // Volumes are stored halved, which is why spu_shadow_process divides them by 16384 and not
    // 32768.
    r.main_l = s16(main_l / 2);
    r.main_r = s16(main_r / 2);
    r.spu_enabled = spu_enabled;
    s_shadow_tap_frame = std::max(s_shadow_tap_frame, frame + 1);
}

void hook_tap_voice(u32 frame, u32 voice, const s16 *src4, u32 phase, s16 env, s16 vol_l, s16 vol_r) {
    if (frame >= SHADOW_TAP_FRAMES || voice >= 48) return;
    ShadowVoiceEntry &e = s_shadow_tap[frame].voices[voice];
    std::memcpy(e.src, src4, sizeof e.src);
    e.frac = float(phase) / 4096.0f;
    e.env = env;
    e.vol_l = s16(vol_l / 2);
    e.vol_r = s16(vol_r / 2);
    e.valid = 1;
}

}  // namespace

void spu_shadow_set_enabled(int on) {
    s_cfg = on != 0;
    s_spu_shadow_enabled = -1;
}

int spu_shadow_enabled() {
    if (s_spu_shadow_enabled < 0) {
        const char *env = std::getenv("PSX_AUDIO_SHADOW");
        // A set environment variable overrides the configured value. Its first character is tested
        // before strchr because strchr would match the terminator of an empty string.
        s_spu_shadow_enabled = env ? (env[0] && std::strchr("1OTYoty", env[0]) ? 1 : 0) : s_cfg;
    }
    return s_spu_shadow_enabled;
}

void spu_shadow_reset() {
    s_cd_bypass = 0;
    s_cd_consumed = 0;
    s_shadow_tap_frame = 0;
    shadow_verifier_init(&s_verifier);
    s_info = ShadowInfo{};
    s_info.enabled = spu_shadow_enabled();
    s_info.gain = 1.0f;
}

void spu_shadow_process(s16 *frames, u32 count, u16 control) {
    // Taken and cleared ahead of the early returns, so a skipped chunk leaves no stale count
    // behind.
    const u32 recorded = s_shadow_tap_frame;
    s_shadow_tap_frame = 0;  // the next chunk records afresh
    if (!frames || count == 0 || !spu_shadow_enabled()) return;
    // The CD check stands first so that its marker keeps moving even while the control bit is off.
    if (cd_audio_active() && (control & 1u)) {
        if (!s_cd_bypass) {
            // Proof gathered before CD audio is dropped, so the shadow has to earn its place again
            // afterwards.
            shadow_verifier_init(&s_verifier);
            s_info.proven = 0;
            s_info.correlation = s_info.level_ratio = 0;
            s_info.gain = 1.0f;
            set_message(s_info.message, "CD/XA input uses the complete canonical mix");
            std::fputs("[spu_shadow] CD/XA input: canonical mix immediately\n", stderr);
        }
        s_cd_bypass = 1;
        return;
    }
    s_cd_bypass = 0;

    // An idle chunk records no frames, so n is 0 and the canonical output passes through unjudged.
    const u32 n = std::min(recorded, count);
    const bool was_proven = s_verifier.proven != 0;
    for (u32 k = 0; k < n; ++k) {
        const ShadowFrameRecord &r = s_shadow_tap[k];
        float left = 0, right = 0;
        if (r.spu_enabled) {
            for (const ShadowVoiceEntry &e : r.voices) {
                if (!e.valid) continue;
                const float y = catmull_rom(e.src, e.frac) * (float(e.env) / 32768.0f);
                left += y * float(e.vol_l) / 16384.0f;
                right += y * float(e.vol_r) / 16384.0f;
            }
            left *= float(r.main_l) / 16384.0f;
            right *= float(r.main_r) / 16384.0f;
        }
        shadow_l[k] = left * s_verifier.gain / 32768.0f;
        shadow_r[k] = right * s_verifier.gain / 32768.0f;
        // frames still holds the canonical mix here; overwriting it has to wait for the second
        // loop. A gain change made by the verifier applies from the next frame on.
        shadow_verifier_judge(&s_verifier, float(frames[2 * k]) / 32768.0f, float(frames[2 * k + 1]) / 32768.0f,
                              shadow_l[k], shadow_r[k]);
    }
    s_info.enabled = 1;
    s_info.proven = s_verifier.proven;
    s_info.reverts = s_verifier.reverts;
    s_info.correlation = s_verifier.last_correlation;
    s_info.level_ratio = s_verifier.last_level_ratio;
    s_info.gain = s_verifier.gain;
    // Reported on the chunk that loses the proof, then cleared so that it is not repeated.
    if (was_proven && !s_verifier.proven && s_verifier.message[0]) {
        set_message(s_info.message, s_verifier.message);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \u2014 %s\n", s_verifier.message);
        s_verifier.message[0] = 0;
    }
    if (!s_verifier.proven) return;
    for (u32 k = 0; k < n; ++k) {
        frames[2 * k] = s16(std::clamp(shadow_l[k] * 32768.0f, -32768.0f, 32767.0f));
        frames[2 * k + 1] = s16(std::clamp(shadow_r[k] * 32768.0f, -32768.0f, 32767.0f));
    }
}

void spu_shadow_get_info(ShadowInfo *out) {
    if (out) *out = s_info;
}

const ShadowFrameRecord *spu_shadow_tap_buffer() { return s_shadow_tap; }
// Falls back to 0 once spu_shadow_process or a reset runs, though the buffer keeps its contents.
u32 spu_shadow_tap_count() { return s_shadow_tap_frame; }

void shadow_verifier_init(ShadowVerifier *v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->required_passes = 1;
}

int shadow_verifier_judge(ShadowVerifier *v, float canon_l, float canon_r, float shadow_l_in, float shadow_r_in) {
    const float in[4] = {canon_l, canon_r, shadow_l_in, shadow_r_in};
    // A one-pole follower of the absolute level with a time constant of about 133 frames, in the
    // order canonical left, right, shadow left, right.
    for (int i = 0; i < 4; ++i) v->env[i] += (std::fabs(in[i]) - v->env[i]) * 0.0075f;
    // One history entry per 64 frames and 1024 entries per window make a verdict possible every
    // 65536 frames; windows do not overlap.
    if (++v->sub_count < 64) return 0;
    v->sub_count = 0;
    v->canon_hist[v->hist_count][0] = v->env[0];
    v->canon_hist[v->hist_count][1] = v->env[1];
    v->shadow_hist[v->hist_count][0] = v->env[2];
    v->shadow_hist[v->hist_count][1] = v->env[3];
    if (++v->hist_count < SHADOW_HISTORY) return 0;
    v->hist_count = 0;
    return judge_window(*v);
}

void spu_shadow_install_hooks(u64 (*frame_count)()) {
    SpuDiagHooks hooks{};
    hooks.audio_trace_event = hook_trace_event;
    hooks.audio_trace_pcm = hook_trace_pcm;
    hooks.shadow_reset = spu_shadow_reset;
    hooks.shadow_process = hook_process;
    hooks.shadow_tap_enabled = spu_shadow_enabled;
    hooks.shadow_tap_frame = hook_tap_frame;
    hooks.shadow_tap_voice = hook_tap_voice;
    hooks.frame_count = frame_count;
    spu_set_diag_hooks(&hooks);
}
