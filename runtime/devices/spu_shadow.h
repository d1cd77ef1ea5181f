// The SPU's float shadow mix: a cubic-interpolated re-mix of the voices from
// what the SPU recorded while rendering (the shadow tap). It replaces the
// canonical chunk only once the verifier has proven, window by window, that it
// follows the canonical mix; CD/XA audio bypasses it entirely. Main thread.
#pragma once

#include "psx_types.h"

inline constexpr u32 SHADOW_TAP_FRAMES = 2048u;
inline constexpr u32 SHADOW_HISTORY = 1024u;

struct ShadowVoiceEntry {
    s16 src[4];
    float frac;
    s16 env;
    s16 vol_l;
    s16 vol_r;
    u8 valid;
};

struct ShadowFrameRecord {
    ShadowVoiceEntry voices[48];
    s16 main_l;
    s16 main_r;
    s32 spu_enabled;
};

struct ShadowInfo {
    s32 enabled;
    s32 proven;
    u64 reverts;
    float correlation;
    float level_ratio;
    float gain;
    char message[160];
};

struct ShadowVerifier {
    float env[4];
    float canon_hist[SHADOW_HISTORY][2];
    float shadow_hist[SHADOW_HISTORY][2];
    u32 hist_count;
    u32 sub_count;
    u32 fail_streak;
    float gain;
    u8 calibrated;
    float calibration[3];
    u32 calibration_count;
    u8 proven;
    u32 required_passes;
    u32 pass_count;
    u64 reverts;
    char message[160];
    float last_correlation;
    float last_level_ratio;
};

void spu_shadow_set_enabled(int on);
int spu_shadow_enabled();
void spu_shadow_reset();
void spu_shadow_process(s16 *frames, u32 count, u16 control);
void spu_shadow_get_info(ShadowInfo *out);
const ShadowFrameRecord *spu_shadow_tap_buffer();
u32 spu_shadow_tap_count();

void shadow_verifier_init(ShadowVerifier *v);
// 0 no verdict yet, 1 the window passed, 2 it failed.
int shadow_verifier_judge(ShadowVerifier *v, float canon_l, float canon_r, float shadow_l, float shadow_r);

// Registers the shadow and the audio trace with the SPU; `frame_count` stamps its events.
void spu_shadow_install_hooks(u64 (*frame_count)());
