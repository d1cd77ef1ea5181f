/*
 * Turns the text of PSX_ environment variables into host globals, override structs and return
 * values. Lookups go through a mutex-guarded cache, and small parsers then judge the text by one
 * rule per kind of value: switch, number, scale, slot or address list. The apply functions write
 * to host state and nearly always leave a target alone when its variable is absent or its text is
 * refused, so whatever was configured before them survives. They must therefore run after the step
 * that sets the defaults they override. Boot settings are gathered in a local struct and copied
 * out whole.
 */
#include "host_env.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "dirty_ram.h"
#include "host_state.h"
#include "psx_cycles.h"
#include "psx_ir.h"

namespace {

// Held for the whole lookup, insertion included, so two threads asking for the same new name
// cannot both change the map.
std::mutex s_env_mutex;
// Node-based, so the texts handed out stay where they are.
std::unordered_map<std::string, std::optional<std::string>> s_env_cache;

// An empty text is not a number here, which is how an empty slot variable ends up refused.
bool all_digits(const char *text, size_t length) {
    if (length == 0) return false;
    // The cast matters because isdigit is undefined for negative values, which a plain char above
    // 127 can be.
    for (size_t i = 0; i < length; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Reads a number in any base (strtoul base 0) as the environment rules do.
u32 any_base(const char *text) { return static_cast<u32>(std::strtoul(text, nullptr, 0)); }

// Gives -1, 0 or 1. Callers that compare with 1 treat unset and off alike; set_switch keeps them
// apart.
int env_switch(const char *name) { return host_env_switch(host_env_get(name)); }

// An unset variable leaves the target as it was, while "0" or an empty text forces it to 0.
void set_switch(const char *name, int *target) {
    const int on = env_switch(name);
    if (on >= 0) *target = on;
}

// Any set variable counts, even one without digits: atoi then gives 0 and the target becomes 0.
void set_number(const char *name, int *target) {
    int value = 0;
    if (host_env_number(host_env_get(name), &value)) *target = value;
}

}  // namespace

// The pointer stays valid after the lock is released because entries are never erased or
// rewritten. The name must not be null, as it becomes a std::string key. A change to the process
// environment after the first lookup of a name is not seen.
const char *host_env_get(const char *name) {
    std::lock_guard<std::mutex> lock(s_env_mutex);
    auto it = s_env_cache.find(name);
    if (it == s_env_cache.end()) {
        const char *value = std::getenv(name);
        // Absence is cached too, as an empty optional, so an unset variable is not looked up again
        // and stays distinct from one set to an empty text.
        it = s_env_cache.emplace(name, value ? std::optional<std::string>(value) : std::nullopt).first;
    }
    return it->second ? it->second->c_str() : nullptr;
}

int host_env_switch(const char *value) {
    if (!value) return -1;
    // Just the first character decides: "01" is 0, while "1", "yes" and "off" are all 1.
    return value[0] != '\0' && value[0] != '0' ? 1 : 0;
}

int host_env_digit_one(const char *value) {
    if (!value) return -1;
    // Stricter than the plain switch: "yes" is 0 here but 1 there.
    return value[0] == '1' ? 1 : 0;
}

// On 0 the output is untouched, so a caller may keep its old value there. The result says that the
// variable is set, not that its text was a number.
int host_env_number(const char *value, int *out) {
    if (!value) return 0;
    *out = std::atoi(value);
    return 1;
}

// Works in thousandths with integers, so no rounding enters: "1.5x" gives whole 1 and fraction 5,
// padded to 500, hence 1500. The output is written only once the whole text has passed.
int host_env_parse_supersample(const char *text, int *milli) {
    if (!text) return 0;
    const char *p = text;
    int whole = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        whole = whole * 10 + (*p - '0');
        // Stopping here keeps a long run of digits from overflowing the int; the real limit is
        // checked at the end.
        if (whole > 100) return 0;
        ++p;
        ++digits;
    }
    // A leading digit is required, so ".5" is refused.
    if (digits == 0) return 0;
    int fraction = 0;
    if (*p == '.') {
        ++p;
        int fraction_digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Digits past the third are read but dropped, so "1.2349" gives 1234 and "4.0009"
            // still passes as 4000.
            if (fraction_digits < 3) fraction = fraction * 10 + (*p - '0');
            ++fraction_digits;
            ++p;
        }
        // A point needs a digit after it, so "2." is refused.
        if (fraction_digits == 0) return 0;
        // Pads short fractions to thousandths: "2.25" holds 25 here and becomes 250. With three or
        // more digits the loop does not run.
        for (int i = fraction_digits; i < 3; ++i) fraction *= 10;
    }
    if (*p == 'x' || *p == 'X') ++p;
    // Anything left after the optional x refuses the text, so "2xx" and "2 " fail.
    if (*p != '\0') return 0;
    const int value = whole * 1000 + fraction;
    if (value < 1000 || value > 4000) return 0;
    *milli = value;
    return 1;
}

// Refuses empty text, trailing characters other than white space, and values outside the range
// above 0 up to 8; the scale is then left as it was.
int host_env_parse_fov_scale(const char *text, double *scale) {
    if (!text || !*text) return 0;
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would otherwise refuse a good number.
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || errno == ERANGE) return 0;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    // The finite test is needed for NaN, which strtod accepts as text and which passes both range
    // comparisons because they are false for it.
    if (*end != '\0' || !std::isfinite(value) || value <= 0.0 || value > 8.0) return 0;
    *scale = value;
    return 1;
}

// The match is exact and case-sensitive, and the mode is the position in the table: "fxaa" gives
// 1. Reordering the table changes the stored numbers.
int host_env_parse_aa_mode(const char *text, int *mode) {
    if (!text) return 0;
    static const char *const modes[] = {"off", "fxaa", "fxaa_hq"};
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(text, modes[i]) == 0) {
            *mode = i;
            return 1;
        }
    }
    return 0;
}

// The separate -1 for unset or empty text lets the caller warn about an unknown word without
// warning about a blank variable.
int host_env_parse_frame_gen_method(const char *text, int *method) {
    if (!text || !*text) return -1;
    if (std::strcmp(text, "reprojection") == 0) {
        *method = 1;
        return 1;
    }
    if (std::strcmp(text, "redraw") == 0) {
        *method = 0;
        return 1;
    }
    return 0;
}

// The top three address bits are dropped, so 0x80100000 and 0x00100000 give the same floor,
// 0x00100000. A value with nothing set in bits 16 to 28, such as 0x8000F000, is refused.
int host_env_parse_region_floor(const char *text, u32 *floor) {
    if (!text || !*text) return 0;
    const u32 value = any_base(text);
    if ((value & 0x1FFF0000u) == 0) return 0;
    *floor = value & 0x1FFFFFFFu;
    return 1;
}

// Accepts one or two digits up to 11: "7" and "07" both give 7, while "12", "007" and "-1" are
// refused. The null test must come first because the others read the text.
int host_env_parse_load_slot(const char *text, int *slot) {
    if (!text || !all_digits(text, std::strlen(text)) || std::strlen(text) > 2) return 0;
    const int value = std::atoi(text);
    if (value > 11) return 0;
    *slot = value;
    return 1;
}

// With room for 6, "0x10,,20" yields 16 and 20 and a count of 2. An item that is no number is
// stored as 0 and still counts. Items beyond max are dropped silently.
int host_env_parse_address_list(const char *text, u32 *out, int max) {
    if (!text) return 0;
    int count = 0;
    const char *p = text;
    while (*p && count < max) {
        const char *comma = std::strchr(p, ',');
        const size_t length = comma ? size_t(comma - p) : std::strlen(p);
        if (length > 0) out[count++] = any_base(std::string(p, length).c_str());
        if (!comma) break;
        p = comma + 1;
    }
    return count;
}

// A hidden window alone does not skip the launcher; only the headless switch does.
int host_env_apply_front_end() {
    int skip_launcher = 0;
    if (env_switch("PSX_HEADLESS") == 1) {
        g_headless = 1;
        skip_launcher = 1;
    }
    if (env_switch("PSX_HIDDEN_WINDOW") == 1) g_hidden_window = 1;
    return skip_launcher;
}

// The overrides are built locally, so the caller's struct is replaced as a whole. With a null out
// the present switch below still takes effect.
void host_env_apply_game_config(HostEnvGameOverrides *out) {
    HostEnvGameOverrides overrides;
    overrides.idle_skip = host_env_digit_one(host_env_get("PSX_IDLE_SKIP"));
    overrides.idle_skip_store_counters = host_env_digit_one(host_env_get("PSX_IDLE_SKIP_EXT"));
    overrides.guest_cycle_scale_batch = host_env_digit_one(host_env_get("PSX_GCS_BATCH"));
    int scale = 0;
    // A scale below 1 is treated like an unset one and leaves -1 in the override.
    if (host_env_number(host_env_get("PSX_GUEST_CYCLE_SCALE"), &scale) && scale >= 1) overrides.guest_cycle_scale = scale;
    if (env_switch("PSX_GL_FORCE_CPU_PRESENT") == 1) g_gl_fbo_present = 0;
    host_env_parse_region_floor(host_env_get("PSX_OVERLAY_REGION_FLOOR"), &overrides.overlay_region_floor);
    if (out) *out = overrides;
}

// A refused field-of-view text is reported and the configured scale stays.
void host_env_apply_settings() {
    if (const char *fov = host_env_get("PSX_GTE_FOV_SCALE")) {
        if (!host_env_parse_fov_scale(fov, &g_fov_scale))
            fmt::print(stderr, "vexilcast: PSX_GTE_FOV_SCALE=\"{}\" ignored (must be a number > 0 and <= 8)\n", fov);
    }
    // Shared by the reads below; each one uses it only after a successful read, so a number from
    // an earlier variable cannot leak into a later setting.
    int value = 0;
    if (host_env_number(host_env_get("PSX_LOW_LATENCY_INPUT"), &value)) g_low_latency_input = value != 0;
    set_number("PSX_VSYNC", &g_video_vsync);
    if (host_env_number(host_env_get("PSX_SMOOTH_60FPS"), &value)) g_smooth_60fps = value != 0;
    if (host_env_number(host_env_get("PSX_FRAME_INTERPOLATION"), &value)) g_frame_interpolation = value != 0;
    // Rates from 1 to 89 are dropped silently and the configured rate stays.
    if (host_env_number(host_env_get("PSX_FRAME_INTERPOLATION_FPS"), &value) && (value == 0 || value >= 90))
        g_frame_interpolation_fps = value;
}

void host_env_apply_resolution() {
    static const char *const IR_HINT = "(native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)";
    if (const char *text = host_env_get("PSX_INTERNAL_RESOLUTION")) {
        if (!psx_ir_parse(text, &g_video_internal_res_env))
            fmt::print(stderr, "vexilcast: PSX_INTERNAL_RESOLUTION={} not understood {}\n", text, IR_HINT);
    }
    if (const char *text = host_env_get("PSX_SUPERSAMPLE")) {
        if (!host_env_parse_supersample(text, &g_video_ss_milli))
            fmt::print(stderr, "vexilcast: PSX_SUPERSAMPLE={} not understood (1.0..4.0)\n", text);
    }
    if (const char *text = host_env_get("PSX_AA_MODE")) {
        if (!host_env_parse_aa_mode(text, &g_video_post_aa_env))
            fmt::print(stderr, "vexilcast: PSX_AA_MODE={} not understood (off, fxaa, fxaa_hq)\n", text);
    }
    // This one takes a plain on or off switch, so it has no text to refuse and no message.
    set_switch("PSX_DYNRES", &g_video_dynres_env);
    if (const char *text = host_env_get("PSX_DYNRES_MIN")) {
        if (!psx_ir_parse(text, &g_video_dynres_min_env))
            fmt::print(stderr, "vexilcast: PSX_DYNRES_MIN={} not understood {}\n", text, IR_HINT);
    }
}

void host_env_apply_texture_filter() { set_number("PSX_TEXTURE_FILTER", &g_video_texfilter); }

int host_env_apply_session() {
    set_switch("PSX_PGXP_DEPTH", &g_video_pgxp_depth_buffer);
    set_switch("PSX_PGXP_COLOR", &g_video_pgxp_color_correction);
    set_number("PSX_PGXP_SEAM", &g_video_pgxp_seam);
    set_switch("PSX_FMV_CHROMA", &g_video_fmv_chroma);
    set_number("PSX_TEXTURE_LOD", &g_video_texture_lod);
    set_number("PSX_ANISO", &g_video_aniso);
    set_switch("PSX_ACCURATE_BLENDING", &g_video_accurate_blending);
    if (const char *text = host_env_get("PSX_PGXP_DEPTH_THRESHOLD")) g_video_pgxp_depth_threshold = std::atof(text);
    const int texwin_batch = env_switch("PSX_GL_TEXWIN_BATCH");
    set_switch("PSX_RENDER_THREAD", &g_render_thread);
    set_switch("PSX_PRESENT_THREAD", &g_present_thread);
    int value = 0;
    // A set value below 1 selects 3 slots instead of being ignored; an unset variable keeps the
    // configured count.
    if (host_env_number(host_env_get("PSX_PRESENT_THREAD_SLOTS"), &value)) g_present_thread_slots = value < 1 ? 3 : value;
    set_switch("PSX_FRAME_GEN", &g_frame_generation);
    if (const char *text = host_env_get("PSX_FRAME_GEN_METHOD")) {
        // Compares with 0 alone, so a blank variable, which gives -1, passes without a message.
        if (host_env_parse_frame_gen_method(text, &g_frame_generation_method) == 0)
            fmt::print(stderr, "vexilcast: PSX_FRAME_GEN_METHOD={} ignored (redraw|reprojection)\n", text);
    }
    // Same rule as the slots, with 2 frames for a value below 1.
    if (host_env_number(host_env_get("PSX_RENDER_THREAD_FRAMES"), &value)) g_render_thread_frames = value < 1 ? 2 : value;
    set_switch("PSX_SCANLINES", &g_video_scanlines);
    if (const char *text = host_env_get("PSX_SCANLINE_STRENGTH")) {
        const double strength = std::atof(text);
        // Out-of-range strengths are ignored, and so is NaN, since both comparisons are false for
        // it.
        if (strength >= 0.0 && strength <= 1.0) g_video_scanline_strength = strength;
    }
    return texwin_batch;
}

// The caller's struct is overwritten whole, so values it held before the call are lost; out must
// not be null.
void host_env_read_boot(HostEnvBoot *out, int savestates_configured) {
    HostEnvBoot boot;
    boot.bios_hle = env_switch("PSX_BIOS_HLE");
    boot.bios_hle_keep_intro = env_switch("PSX_BIOS_HLE_KEEP_INTRO");
    // A refused slot text leaves the default of -1, which means no slot is loaded.
    if (savestates_configured) host_env_parse_load_slot(host_env_get("PSX_LOAD_SLOT"), &boot.load_slot);
    boot.parity_trace = env_switch("PSX_PARITY_TRACE") == 1;
    if (boot.parity_trace) {
        if (const char *text = host_env_get("PSX_PARITY_TCB")) boot.parity_tcb = any_base(text);
        if (const char *text = host_env_get("PSX_PARITY_TRIGGER")) boot.parity_trigger = any_base(text);
        // The limit of 6 is the size of the watch array and must change with it.
        boot.parity_watch_count = host_env_parse_address_list(host_env_get("PSX_PARITY_WATCH"), boot.parity_watch, 6);
        // Also reached when the variable is set but holds only empty items, such as ",".
        if (boot.parity_watch_count == 0) {
            static constexpr u32 kDefaultWatch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                                     0x800CD3FCu, 0x800CD404u, 0x800200F4u};
            std::copy(std::begin(kDefaultWatch), std::end(kDefaultWatch), boot.parity_watch);
            boot.parity_watch_count = 6;
        }
    }
    // A parity trace turns the device trace on by itself, whatever PSX_DEVTRACE says.
    boot.device_trace = boot.parity_trace || env_switch("PSX_DEVTRACE") == 1;
    *out = boot;
}

int host_env_exit_halt() { return env_switch("PSX_EXIT_HALT") == 1; }
