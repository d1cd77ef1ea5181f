// The PSX_ environment variables that start-up and the session start read.
// Each variable is read from the process environment once and cached; the
// parsing rules are plain functions so that every rule has one home.
#pragma once

#include "psx_types.h"

// The cached value of an environment variable; null when it is not set.
const char *host_env_get(const char *name);

// Switch: -1 not set, 1 when the first character is neither NUL nor '0', else 0.
int host_env_switch(const char *value);
// Digit-one switch: -1 not set, 1 when the first character is '1', else 0.
int host_env_digit_one(const char *value);
// Number (atoi): 1 with *out set when the variable is set, else 0.
int host_env_number(const char *value, int *out);

// The value parsers: 1 with the value written, 0 when the text is not understood.
int host_env_parse_supersample(const char *text, int *milli);
int host_env_parse_fov_scale(const char *text, double *scale);
int host_env_parse_aa_mode(const char *text, int *mode);
// 1 reprojection / 0 redraw written; 0 for another non-empty text; -1 for empty.
int host_env_parse_frame_gen_method(const char *text, int *method);
int host_env_parse_region_floor(const char *text, u32 *floor);
int host_env_parse_load_slot(const char *text, int *slot);
// Comma-separated numbers in any base, empty items skipped; returns the count (at most max).
int host_env_parse_address_list(const char *text, u32 *out, int max);

// After the command line: PSX_HEADLESS (sets g_headless, returns 1 to skip
// the launcher) and PSX_HIDDEN_WINDOW (sets g_hidden_window).
int host_env_apply_front_end();

// Overrides of game.toml values whose owners take them from here; -1 = not set.
struct HostEnvGameOverrides {
    int idle_skip = -1;
    int idle_skip_store_counters = -1;
    int guest_cycle_scale_batch = -1;
    int guest_cycle_scale = -1;  // used when at least 1
    u32 overlay_region_floor = 0;  // 0 not set
};
// Before game.toml is applied: fills the overrides, which the configuration
// application lays over the file's values, and applies PSX_GL_FORCE_CPU_PRESENT.
void host_env_apply_game_config(HostEnvGameOverrides *out);

// After settings.toml is applied: PSX_GTE_FOV_SCALE, then PSX_LOW_LATENCY_INPUT,
// PSX_VSYNC, PSX_SMOOTH_60FPS, PSX_FRAME_INTERPOLATION, PSX_FRAME_INTERPOLATION_FPS.
void host_env_apply_settings();

// At session start, before the internal scale is worked out and the look is
// merged: PSX_INTERNAL_RESOLUTION, PSX_SUPERSAMPLE, PSX_AA_MODE, PSX_DYNRES
// and PSX_DYNRES_MIN.
void host_env_apply_resolution();
// After the look is merged, before the filter reaches the renderer facade.
void host_env_apply_texture_filter();
// Then the remaining video and presentation overrides. The texture-window
// batching switch has no host target; it is returned (-1 not set).
int host_env_apply_session();

struct HostEnvBoot {
    int bios_hle = -1;
    int bios_hle_keep_intro = -1;
    int load_slot = -1;  // -1 none
    int parity_trace = 0;
    u32 parity_tcb = 0xA000E35Cu;
    u32 parity_trigger = 0x800CD3F8u;
    u32 parity_watch[6] = {};
    int parity_watch_count = 0;
    int device_trace = 0;
};
// At guest boot; PSX_LOAD_SLOT is read only when savestates are configured.
void host_env_read_boot(HostEnvBoot *out, int savestates_configured);

// After the run: stop in the fatal-halt path instead of ending normally.
int host_env_exit_halt();
