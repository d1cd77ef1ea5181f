// The resampling ring between the SPU's 44,100 Hz output and the host device:
// the main thread pushes frames, the audio thread pulls them through a
// windowed-sinc interpolator whose step a drift controller trims so the fill
// stays near its target. Both sides run under the audio stream's lock; the
// statistics may be read without it.
#pragma once

#include <atomic>

#include "psx_types.h"

struct RabConfig {
    s32 channels;
    double in_rate;
    double out_rate;
    s32 taps;
    s32 phases;
    double target_ms;
    double min_ring_ms;
    double kp;
    double ki;
    double limit;
    double tau_ms;
    double slew;  // percent per second
    double deadband_ms;
};

struct RabStats {
    u64 pushed;
    u64 pulled;
    u64 underruns;
    u64 overflow_drops;
    double fill_ms;
    double correction;
};

struct RabState {
    RabConfig config;
    s32 half;
    float *table;  // phases x taps
    float *ring;   // ring_frames x channels
    u32 ring_frames;
    u64 write_pos;
    double read_pos;
    double ratio;
    double err_filtered;
    double correction;
    double integral;
    double gain;
    s32 primed;
    float last_l, last_r;
    struct {
        float start_l, start_r;
        s32 remaining;
        s32 length;
    } fade;
    // Read by reporting code without the lock.
    std::atomic<u64> pushed;
    std::atomic<u64> pulled;
    std::atomic<u64> underruns;
    std::atomic<u64> overflow_drops;
    std::atomic<double> fill_ms;
    std::atomic<double> correction_out;
};

// Error codes of rab_init.
enum : int {
    RAB_OK = 0,
    RAB_ERR_NULL = 1,
    RAB_ERR_CHANNELS = 2,
    RAB_ERR_TAPS = 3,
    RAB_ERR_PHASES = 4,
    RAB_ERR_RATE = 5,
    RAB_ERR_TABLE = 6,
    RAB_ERR_RING = 7,
};
// The reason for a rab_init code, for the one-line message.
const char *rab_error_text(int code);

void rab_config_defaults(RabConfig *config);
int rab_init(RabState *state, const RabConfig *config);
void rab_free(RabState *state);
void rab_push(RabState *state, const s16 *frames, u32 count);
u32 rab_pull(RabState *state, s16 *out, u32 count);
double rab_fill_ms(const RabState *state);
void rab_resume_after_sink(RabState *state);
void rab_get_stats(const RabState *state, RabStats *stats);
