/*
 * Carries audio from a producer to a consumer at a slightly adjustable speed, converting the
 * sample rate on the way. Pushes store float frames in a ring; pulls interpolate them through a
 * windowed-sinc table built at init, while a control loop nudges the read speed to hold the fill
 * near its target. Output starts only once the target fill is reached, and starvation fades it out
 * and waits for that fill again. Positions keep counting up and are reduced modulo the ring size
 * only when indexing.
 */
#include "audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Overwrites the buffer pointers without freeing them, so a state that already owns buffers must
// go through rab_free before another rab_init.
void reset_state(RabState *s) {
    s->half = 0;
    s->table = nullptr;
    s->ring = nullptr;
    s->ring_frames = 0;
    s->write_pos = 0;
    s->read_pos = 0;
    s->ratio = 1;
    s->err_filtered = s->correction = s->integral = s->gain = 0;
    s->primed = 0;
    s->last_l = s->last_r = 0;
    s->fade = {};
    s->pushed.store(0, std::memory_order_relaxed);
    s->pulled.store(0, std::memory_order_relaxed);
    s->underruns.store(0, std::memory_order_relaxed);
    s->overflow_drops.store(0, std::memory_order_relaxed);
    s->fill_ms.store(0, std::memory_order_relaxed);
    s->correction_out.store(0, std::memory_order_relaxed);
}

// A separate load and store, not an atomic add, so each counter needs a single writing thread.
// Push writes pushed and overflow_drops; pull writes pulled and underruns.
void bump(std::atomic<u64> &counter, u64 by) {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

// The reader starts ahead of an empty ring, at half - 1, so the difference can be negative and is
// held at 0.
double fill_frames(const RabState *s) { return std::max(double(s->write_pos) - s->read_pos, 0.0); }

}  // namespace

const char *rab_error_text(int code) {
    switch (code) {
        case RAB_OK: return "ok";
        case RAB_ERR_NULL: return "no state or configuration";
        case RAB_ERR_CHANNELS: return "channels must be 1 or 2";
        case RAB_ERR_TAPS: return "taps must be even and at least 4";
        case RAB_ERR_PHASES: return "phases must be at least 16";
        case RAB_ERR_RATE: return "a sample rate is 0 or less";
        case RAB_ERR_TABLE: return "the interpolation table could not be allocated";
        case RAB_ERR_RING: return "the sample ring could not be allocated";
        default: return "unknown error";
    }
}

void rab_config_defaults(RabConfig *c) {
    if (!c) return;
    c->channels = 2;
    c->in_rate = 48000;
    c->out_rate = 48000;
    c->taps = 32;
    c->phases = 512;
    c->target_ms = 180;
    c->min_ring_ms = 280;
    c->kp = 0.02;
    c->limit = 0.005;
    c->tau_ms = 75;
    c->slew = 0.75;
    c->deadband_ms = 1;
}

int rab_init(RabState *s, const RabConfig *c) {
    if (!s || !c) return RAB_ERR_NULL;
    if (c->channels != 1 && c->channels != 2) return RAB_ERR_CHANNELS;
    if (c->taps < 4 || (c->taps & 1)) return RAB_ERR_TAPS;
    if (c->phases < 16) return RAB_ERR_PHASES;
    if (c->in_rate <= 0 || c->out_rate <= 0) return RAB_ERR_RATE;
    reset_state(s);
    s->config = *c;
    s->half = c->taps / 2;

    const size_t entries = size_t(c->phases) * size_t(c->taps);
    s->table = new (std::nothrow) float[entries];
    if (!s->table) return RAB_ERR_TABLE;
    // The cutoff falls with the output rate to limit aliasing: 48000 to 44100 gives 0.92 *
    // 0.91875, about 0.845, while equal rates give 0.92.
    const double fc = 0.92 * std::min(1.0, c->out_rate / c->in_rate);
    for (int p = 0; p < c->phases; ++p) {
        float *row = s->table + size_t(p) * size_t(c->taps);
        double sum = 0;
        for (int k = 0; k < c->taps; ++k) {
            // Distance in input frames from the read point to tap k. In phase 0 it is zero at k =
            // half - 1, the frame that the whole part of read_pos names.
            const double x = double(k + 1 - s->half) - double(p) / double(c->phases);
            const double r = x / s->half;
            const double w =
                (r > -1 && r < 1) ? 0.42 - 0.5 * std::cos(kPi * (r + 1)) + 0.08 * std::cos(2 * kPi * (r + 1)) : 0.0;
            const double a = kPi * x * fc;
            // Uses the limit value at the centre, where sin(a) / a would be 0 / 0.
            const double sinc = std::fabs(x * fc) < 1e-9 ? fc : std::sin(a) / a * fc;
            row[k] = float(w * sinc);
            sum += double(row[k]);
        }
        // Scales each row to sum to 1; otherwise the level would vary with the fractional read
        // position.
        if (sum > 1e-12)
            for (int k = 0; k < c->taps; ++k) row[k] = float(double(row[k]) / sum);
    }

    const double ring_ms = std::max(c->target_ms + 40, c->min_ring_ms);
    // With the defaults the ring lasts 280 ms: 13440 frames at 48000, plus 32 taps and 2, makes
    // 13474.
    s->ring_frames = u32(std::floor(ring_ms * c->in_rate / 1000)) + u32(c->taps) + 2;
    s->ring = new (std::nothrow) float[size_t(s->ring_frames) * size_t(c->channels)]();
    if (!s->ring) {
        delete[] s->table;
        s->table = nullptr;
        return RAB_ERR_RING;
    }
    // Puts the first tap of the first window on frame 0: with 32 taps, 15 - 16 + 1 = 0.
    s->read_pos = s->half - 1;
    s->ratio = c->in_rate / c->out_rate;
    return RAB_OK;
}

void rab_free(RabState *s) {
    if (!s) return;
    delete[] s->table;
    delete[] s->ring;
    s->table = nullptr;
    s->ring = nullptr;
    s->ring_frames = 0;
}

void rab_push(RabState *s, const s16 *frames, u32 count) {
    if (!s || !s->ring || !frames) return;
    const int ch = s->config.channels;
    u64 drops = 0;
    for (u32 i = 0; i < count; ++i) {
        // A full ring gives up its oldest frame by moving the reader on; the new frame is still
        // stored and counted as pushed.
        if (double(s->write_pos) - s->read_pos >= double(s->ring_frames) - 1) {
            ++drops;
            s->read_pos += 1;
        }
        float v[2];
        for (int c = 0; c < ch; ++c) v[c] = float(frames[size_t(i) * ch + c]) * (1.0f / 32768.0f);
        if (s->fade.remaining >= 1) {
            // Runs from 0 on the first faded frame towards 1, so the signal leaves the old sample
            // smoothly after a resume.
            const float t = 1.0f - float(s->fade.remaining) / float(s->fade.length);
            const float start[2] = {s->fade.start_l, s->fade.start_r};
            for (int c = 0; c < ch; ++c) v[c] = start[c] + (v[c] - start[c]) * t;
            --s->fade.remaining;
        }
        float *slot = s->ring + size_t(s->write_pos % s->ring_frames) * ch;
        for (int c = 0; c < ch; ++c) slot[c] = v[c];
        ++s->write_pos;
    }
    if (drops) bump(s->overflow_drops, drops);
    bump(s->pushed, count);
}

u32 rab_pull(RabState *s, s16 *out, u32 count) {
    if (!s || !out) return 0;
    const RabConfig &c = s->config;
    const int ch = c.channels;
    if (!s->ring) {
        std::memset(out, 0, size_t(count) * ch * sizeof(s16));
        return count;
    }
    const double fill = fill_frames(s) * 1000 / c.in_rate;
    s->fill_ms.store(fill, std::memory_order_relaxed);
    // Tested once per pull, before any output; at 48000 a target of 180 ms is 8640 frames.
    if (!s->primed && fill >= c.target_ms) s->primed = 1;

    double dt = double(count) * 1000 / c.out_rate;
    // The block's length in seconds, held to 0.1 to 100 ms so that an odd block size cannot jolt
    // the control loop. 480 frames at 48000 give 0.01.
    const double h = dt < 0.1 ? 0.0001 : std::min(dt, 100.0) / 1000;
    dt = std::clamp(dt, 0.1, 100.0);
    // The error is relative to the target: a fill of 198 ms against 180 gives 0.1. Inside the
    // deadband it counts as zero.
    const double err = (fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms)
                           ? 0
                           : (fill - c.target_ms) / c.target_ms;
    s->err_filtered += dt / (c.tau_ms + dt) * (err - s->err_filtered);
    double u = c.kp * s->err_filtered + s->integral;
    // The integral moves only while the output is within its limit or the error pulls it back, so
    // it does not wind up during a long excursion.
    if ((u >= -c.limit && u <= c.limit) || (u > c.limit && s->err_filtered < 0) ||
        (u < -c.limit && s->err_filtered > 0))
        s->integral = std::clamp(s->integral + c.ki * h * s->err_filtered, -c.limit, c.limit);
    u = std::clamp(u, -c.limit, c.limit);
    // The slew is in percent per second: 0.75 allows a change of 0.000075 per 10 ms block, so
    // reaching a 0.005 limit takes about 67 blocks.
    const double step = c.slew / 100 * h;
    s->correction += std::clamp(u - s->correction, -step, step);
    s->correction_out.store(s->correction, std::memory_order_relaxed);
    // Too full a ring gives a positive correction and faster reading, which drains it.
    s->ratio = c.in_rate / c.out_rate * (1 + s->correction);

    // A full fade takes 3 ms, 144 output frames at 48000.
    const double gain_step = 1 / (c.out_rate * 0.003);
    const int taps = c.taps;
    const int half = s->half;
    u64 underruns = 0;
    for (u32 i = 0; i < count; ++i) {
        const double fpos = std::floor(s->read_pos);
        const s64 f = s64(fpos);
        // All taps must lie on written frames. At read position 15 with 32 taps, that needs frames
        // 0 to 31, so write_pos must be at least 32.
        const bool window = double(f + half) < double(s->write_pos) && f - half >= -1;
        if (s->primed && window) {
            int phase = int((s->read_pos - fpos) * c.phases);
            phase = std::min(phase, c.phases - 1);
            const float *row = s->table + size_t(phase) * taps;
            float acc[2] = {0, 0};
            const s64 base = f - half + 1;
            for (int k = 0; k < taps; ++k) {
                const float *slot = s->ring + size_t(u64(base + k) % s->ring_frames) * ch;
                for (int cc = 0; cc < ch; ++cc) acc[cc] += slot[cc] * row[k];
            }
            s->last_l = acc[0];
            s->last_r = ch == 2 ? acc[1] : acc[0];
            s->read_pos += s->ratio;
            s->gain = s->gain > 1 ? 1 : std::min(1.0, s->gain + gain_step);
        } else {
            // The last sample is repeated at falling gain, so a gap decays to silence instead of
            // clicking.
            s->gain = std::max(0.0, s->gain - gain_step);
            if (s->primed && !window) {
                ++underruns;
                // Clearing this makes one starvation count as one underrun, and reading waits
                // until a later pull finds the target fill.
                s->primed = 0;
            }
        }
        const float values[2] = {s->last_l, s->last_r};
        for (int cc = 0; cc < ch; ++cc) {
            // Clamped before narrowing, because the filter can overshoot full scale and s16 would
            // wrap.
            const double v = std::clamp(double(values[cc]) * s->gain * 32768.0, -32768.0, 32767.0);
            out[size_t(i) * ch + cc] = s16(std::lround(v));
        }
    }
    if (underruns) bump(s->underruns, underruns);
    bump(s->pulled, count);
    return count;
}

double rab_fill_ms(const RabState *s) { return s ? fill_frames(s) * 1000 / s->config.in_rate : 0; }

void rab_resume_after_sink(RabState *s) {
    if (!s) return;
    // If a full window is still buffered, playback goes on and the next pushed frames blend in
    // from the last stored one over 3 ms. Otherwise the ring must fill to its target again.
    if (s->primed && double(s64(std::floor(s->read_pos)) + s->half) < double(s->write_pos)) {
        if (s->write_pos > 0 && s->ring) {
            const float *last = s->ring + size_t((s->write_pos - 1) % s->ring_frames) * s->config.channels;
            s->fade.start_l = last[0];
            s->fade.start_r = s->config.channels == 2 ? last[1] : last[0];
            const s32 length = std::max<s32>(1, s32(std::floor(0.003 * s->config.in_rate)));
            s->fade.length = s->fade.remaining = length;
        }
    } else {
        s->primed = 0;
        s->fade = {};
    }
    // Drops the control loop's history so that the fill error from the pause does not bend the
    // speed afterwards.
    s->integral = s->correction = s->err_filtered = 0;
    s->correction_out.store(0, std::memory_order_relaxed);
    s->ratio = s->config.in_rate / s->config.out_rate;
}

// Each value is loaded on its own, so the set is not one consistent snapshot. The fill is the one
// stored by the latest pull, whereas rab_fill_ms works it out from the current positions.
void rab_get_stats(const RabState *s, RabStats *out) {
    if (!s || !out) return;
    out->pushed = s->pushed.load(std::memory_order_relaxed);
    out->pulled = s->pulled.load(std::memory_order_relaxed);
    out->underruns = s->underruns.load(std::memory_order_relaxed);
    out->overflow_drops = s->overflow_drops.load(std::memory_order_relaxed);
    out->fill_ms = s->fill_ms.load(std::memory_order_relaxed);
    out->correction = s->correction_out.load(std::memory_order_relaxed);
}
