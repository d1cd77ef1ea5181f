// Settings and diagnostics of the post effects: bloom, FXAA, the user's
// preset and its live uniforms, scanlines, output gamma and sharpening.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"

// Holds the post effect settings and turns them into what the renderer must supply. Setters clamp
// their input and store it; those for bloom and the user preset then call pfx_mask_wanted_update,
// which decides whether mask, depth and projection data are collected. Live uniforms sit in a
// small table behind a spin lock, filled by psx_host_set_post_uniform and read by the pass runner
// through pfx_live_lookup. The present_set functions write to whichever program is current, so the
// present program must be bound first.
float s_bloom = 0.0f, s_bloom_thr = 0.55f;
int s_post_aa = 0;
std::string s_pfx_user_path;
// Set once the environment has supplied the path; from then on path arguments are ignored.
int s_pfx_user_env = 0;
char s_pfx_user_status[192] = "";
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
float s_present_gamma = 1.0f;
int s_pfx_depth_on = 0;
u64 s_bloom_us_n = 0, s_bloom_gus_n = 0;
double s_bloom_us_sum = 0.0, s_bloom_gus_sum = 0.0;

namespace {

// The name holds up to 31 characters and the terminator. All four values are kept, whatever size
// the shader's uniform has.
struct PfxLive {
    char name[32];
    float values[4];
};
PfxLive s_pfx_live[16] = {};
// Grows up to 16 and never shrinks: entries are updated in place but not removed.
int s_pfx_nlive = 0;
std::atomic_flag s_pfx_live_lock = ATOMIC_FLAG_INIT;

// Spins while another holder is inside, so the guarded work has to stay short. The acquire and
// release pair makes the values written under the lock visible to the next holder.
struct LiveLock {
    LiveLock() {
        while (s_pfx_live_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~LiveLock() { s_pfx_live_lock.clear(std::memory_order_release); }
};

// A stage that isn't loaded, or has failed, counts as using nothing.
int slot_uses(int stage, int PfxChain::*flag) {
    const PfxSlot &slot = s_pfx[stage];
    return slot.loaded && !slot.failed && slot.chain.*flag;
}

// Appends while the piece leaves room for the terminator.
struct JsonOut {
    char *buf;
    std::size_t size, n;
    bool ok;
    // A piece that doesn't fit sets ok to false and later calls do nothing, so the caller checks
    // once at the end. n counts written characters without the terminator.
    void add(const char *format, ...) {
        if (!ok) return;
        va_list args;
        va_start(args, format);
        const int wrote = std::vsnprintf(buf + n, size - n, format, args);
        va_end(args);
        if (wrote < 0 || std::size_t(wrote) >= size - n) ok = false;
        else n += std::size_t(wrote);
    }
    void string(const char *text) {
        add("\"");
        for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c && ok; ++c) {
            if (*c == '"' || *c == '\\') add("\\%c", *c);
            else if (*c < 32) add("\\u%04x", *c);
            else add("%c", *c);
        }
        add("\"");
    }
};

}  // namespace

// Copies under the lock, so a reader never gets half of an update. On a miss, out is left
// untouched.
int pfx_live_lookup(const char *name, float out[4]) {
    LiveLock lock;
    for (int i = 0; i < s_pfx_nlive; ++i)
        if (std::strcmp(s_pfx_live[i].name, name) == 0) {
            std::copy(s_pfx_live[i].values, s_pfx_live[i].values + 4, out);
            return 1;
        }
    return 0;
}

// The user chain's needs are known only after it has been loaded, so loading has to come before
// this call.
void pfx_mask_wanted_update() {
    const int bloom = s_bloom > 0.0f;
    const int user = !s_pfx_user_path.empty();
    const GlServices &services = gl_services();
    if (services.gte_postfx_projection_enable)
        services.gte_postfx_projection_enable(bloom || user || s_post_aa == 1 || s_post_aa == 2);
    const int aa_stage = s_post_aa == 1 ? PFX_STAGE_FXAA : s_post_aa == 2 ? PFX_STAGE_FXAA_HQ : -1;
    // Bloom asks for the mask whether or not its chain is loaded yet; the other stages ask
    // according to what their chain declares.
    const int mask = bloom || (user && slot_uses(PFX_STAGE_USER, &PfxChain::uses_mask)) ||
                     (aa_stage >= 0 && slot_uses(aa_stage, &PfxChain::uses_mask));
    s_pfx_depth_on = (bloom && slot_uses(PFX_STAGE_BLOOM, &PfxChain::uses_depth)) ||
                     (user && slot_uses(PFX_STAGE_USER, &PfxChain::uses_depth)) ||
                     (aa_stage >= 0 && slot_uses(aa_stage, &PfxChain::uses_depth));
    if (mask != s_bcls_on) {
        s_bcls_on = mask;
        // The mask is one of several reasons for this flag, so it is worked out again from all of
        // them and not simply set to mask.
        s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on) ? 1 : 0;
    }
}

void gl_renderer_set_bloom(float strength) {
    gl_direct_access("set_bloom");
    // A non-empty environment value overrides the argument on every call. Text that isn't a number
    // reads as 0 and turns bloom off; 5 is held at 2.
    const char *env = std::getenv("PSX_BLOOM");
    if (env && *env) strength = float(std::atof(env));
    s_bloom = std::isnan(strength) ? 0.0f : std::max(0.0f, std::min(strength, 2.0f));
    pfx_mask_wanted_update();
}

float gl_renderer_get_bloom() { return s_bloom; }

// Out-of-range arguments leave the settings alone, so a strength of -1 with a threshold of 0 only
// reads. Reading restarts the timing averages, while the pass counters run on.
void gl_renderer_bloom_debug(float strength, float threshold, int, BloomDebug *out) {
    gl_direct_access("bloom_debug");
    if (strength >= 0.0f && strength <= 2.0f) {
        s_bloom = strength;
        pfx_mask_wanted_update();
    }
    if (threshold > 0.0f) s_bloom_thr = threshold;
    if (!out) return;
    *out = BloomDebug{s_bloom,
                        s_bloom_thr,
                        s_bloom_passes,
                        s_bloom_us_n,
                        s_bloom_us_n ? s_bloom_us_sum / double(s_bloom_us_n) : 0.0,
                        s_bloom_gus_n ? s_bloom_gus_sum / double(s_bloom_gus_n) : 0.0,
                        s_bloom_gus_n,
                        s_pfx_reused};
    s_bloom_us_n = s_bloom_gus_n = 0;
    s_bloom_us_sum = s_bloom_gus_sum = 0.0;
}

int gl_renderer_set_post_aa(int mode) {
    gl_direct_access("post_aa");
    // Unknown modes switch anti-aliasing off.
    s_post_aa = (mode == 1 || mode == 2) ? mode : 0;
    return 1;
}

int gl_renderer_post_aa() {
    gl_direct_access("post_aa");
    return s_post_aa;
}

u64 gl_renderer_post_aa_passes() {
    gl_direct_access("post_aa_stats");
    return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us() { return 0.0; }

void gl_renderer_set_post_shader(const char *path) {
    gl_direct_access("post_shader");
    if (!s_pfx_user_env) {
        // The variable wins even when it is set but empty, which leaves the effect off. Without
        // it, each call resets the slot, so passing the same path again reloads the file.
        if (const char *env = std::getenv("PSX_POST_SHADER")) {
            s_pfx_user_path = env;
            s_pfx_user_env = 1;
            pfx_slot_reset(PFX_STAGE_USER);
        } else {
            pfx_slot_reset(PFX_STAGE_USER);
            s_pfx_user_path = path ? path : "";
        }
    }
    // Loads now and not at the next present, because the update below reads the chain's mask and
    // depth flags.
    if (!s_pfx_user_path.empty() && !s_pfx[PFX_STAGE_USER].loaded) pfx_stage_load(PFX_STAGE_USER);
    pfx_mask_wanted_update();
}

int gl_renderer_post_shader_loaded() {
    gl_direct_access("post_shader");
    const PfxSlot &slot = s_pfx[PFX_STAGE_USER];
    // Can go back to 0 later, when a pass fails to compile at its first run.
    return slot.loaded && !slot.failed;
}

int gl_renderer_post_shader_debug(char *buf, int size) {
    gl_direct_access("post_shader_debug");
    if (!buf || size <= 0) return 0;
    PfxLive live[16];
    int count = 0;
    {
        // The table is copied so that the formatting below runs without holding the lock.
        LiveLock lock;
        count = s_pfx_nlive;
        std::copy(s_pfx_live, s_pfx_live + count, live);
    }
    JsonOut out{buf, std::size_t(size), 0, true};
    buf[0] = 0;
    // Writes members without outer braces, for the caller to place inside an object. Nine digits
    // are enough to restore a float exactly.
    out.add("\"path\":");
    out.string(s_pfx_user_path.c_str());
    out.add(",\"status\":");
    out.string(s_pfx_user_status);
    out.add(",\"uniforms\":{");
    for (int i = 0; i < count; ++i) {
        out.add(i ? "," : "");
        out.string(live[i].name);
        out.add(":[%.9g,%.9g,%.9g,%.9g]", live[i].values[0], live[i].values[1], live[i].values[2],
                live[i].values[3]);
    }
    out.add("}");
    // Cut-off JSON would be useless, so the result is all or nothing: an empty string and 0.
    if (!out.ok) {
        buf[0] = 0;
        return 0;
    }
    return int(out.n);
}

void psx_host_set_post_uniform(const char *name, float x, float y, float z, float w) {
    // A longer name would be cut when stored and then never match its uniform. Values that aren't
    // finite are refused as a whole, before the lock is taken.
    if (!name || !*name || std::strlen(name) >= 32) return;
    const float values[4] = {x, y, z, w};
    for (float v : values)
        if (!std::isfinite(v)) return;
    LiveLock lock;
    for (int i = 0; i < s_pfx_nlive; ++i)
        if (std::strcmp(s_pfx_live[i].name, name) == 0) {
            std::copy(values, values + 4, s_pfx_live[i].values);
            return;
        }
    // With the table full, new names are dropped while known ones can still be changed.
    if (s_pfx_nlive >= 16) return;
    PfxLive &entry = s_pfx_live[s_pfx_nlive++];
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::copy(values, values + 4, entry.values);
}

void gl_renderer_set_scanlines(int on, float strength) {
    gl_direct_access("set_scanlines");
    s_scanline_on = on != 0;
    // NaN needs its own test because std::clamp would let it through.
    s_scanline_strength = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
}

int gl_renderer_get_scanlines(float *strength_out) {
    if (strength_out) *strength_out = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_post_gamma(float gamma) {
    gl_direct_access("set_post_gamma");
    if (!std::isfinite(gamma)) gamma = 1.0f;
    gamma = std::clamp(gamma, 0.5f, 3.0f);
    // Snaps values near neutral, such as 1.004, to exactly 1, so the comparison below can see that
    // nothing changed and skip the invalidation.
    if (std::fabs(gamma - 1.0f) < 0.005f) gamma = 1.0f;
    if (gamma == s_present_gamma) return;
    s_present_gamma = gamma;
    gl_present_invalidate(2);
}

float gl_renderer_get_post_gamma() { return s_present_gamma; }

void present_set_sharp(int mode, int tex_w, int tex_h, int out_w, int out_h) {
    if (s_present_uSharp < 0) return;
    if (mode <= 0 || tex_w <= 0 || tex_h <= 0) {
        // A uniform keeps its value between draws, so off has to be written too.
        p_glUniform1i(s_present_uSharp, 0);
        return;
    }
    p_glUniform1i(s_present_uSharp, mode);
    if (s_present_uTexSize >= 0) p_glUniform2f(s_present_uTexSize, float(tex_w), float(tex_h));
    // The present shader takes one footprint scale: the tighter axis decides it.
    if (s_present_uSharpScale >= 0)
        p_glUniform1f(s_present_uSharpScale, std::min(float(out_w) / float(tex_w), float(out_h) / float(tex_h)));
}

void present_set_scanline(int loc_on, int loc_strength, int loc_lines, int loc_scale, int lines, int src_h,
                          int dst_h) {
    if (loc_on < 0) return;
    // Without usable sizes the effect is switched off, which also keeps the division below from
    // meeting a zero src_h.
    if (!s_scanline_on || lines <= 0 || src_h <= 0 || dst_h <= 0) {
        p_glUniform1i(loc_on, 0);
        return;
    }
    p_glUniform1i(loc_on, 1);
    if (loc_strength >= 0) p_glUniform1f(loc_strength, s_scanline_strength);
    if (loc_lines >= 0) p_glUniform1f(loc_lines, float(lines));
    // Output rows per source row: 1080 over 240 gives 4.5.
    if (loc_scale >= 0) p_glUniform1f(loc_scale, float(dst_h) / float(src_h));
}
