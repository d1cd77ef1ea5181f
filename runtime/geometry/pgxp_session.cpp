/*
 * Settles each correction switch once per arm, with a set environment variable winning over mod,
 * session and user choices. Requests wait in the statics here and behind pgxp_mod_request until
 * psx_pgxp_session_arm takes them, so they must come after the reset and before the arm. The arm
 * picks defaults by who asked, then pushes the results into the PGXP, GTE and GPU setters.
 */
#include "pgxp_session.h"

#include <cstdlib>

#include "gpu.h"
#include "gte_precision.h"
#include "pgxp.h"

namespace {

int s_corrections_set = 0;
int s_geometry = 0;
int s_texture = 0;

// Read at every arm: -1 unset, 0 empty or beginning with '0', else 1.
int env_switch(const char *name) {
    const char *text = std::getenv(name);
    if (!text) return -1;
    // Only the first character counts: "off" gives 1 and "01" gives 0.
    return (text[0] == '\0' || text[0] == '0') ? 0 : 1;
}

int or_default(int env, bool fallback) { return env >= 0 ? env : (fallback ? 1 : 0); }

}  // namespace

int psx_pgxp_session_request_corrections(int geometry, int texture) {
    s_corrections_set = 1;
    s_geometry = geometry != 0;
    s_texture = texture != 0;
    return s_texture;
}

void psx_pgxp_session_reset() {
    pgxp_mod_request(0, 0, 0);
    s_corrections_set = 0;
}

PsxPgxpSessionArm *psx_pgxp_session_arm(PsxPgxpSessionArm *result, const PsxPgxpSessionSettings *settings,
                                        PsxPgxpSessionInputs *report) {
    const PsxPgxpSessionSettings none{};
    const PsxPgxpSessionSettings &in = settings ? *settings : none;
    int mc = 0, mu = 0;
    const bool m = pgxp_mod_request_take(&mc, &mu) != 0;
    const bool s = s_corrections_set != 0;
    const bool sg = s_geometry != 0, st = s_texture != 0;
    // The two values stay behind but mean nothing while this flag is 0.
    s_corrections_set = 0;

    const int eg = env_switch("PSX_GEOMETRY_CORRECTION");
    const int et = env_switch("PSX_PERSPECTIVE_TEXTURING");
    const int ec = env_switch("PSX_PGXP_CPU_MODE");
    const int eu = env_switch("PSX_PGXP_CULLING");
    const bool g = in.geometry_correction != 0, t = in.perspective_texturing != 0, c = in.cpu_mode != 0;
    const bool o = in.mod_only != 0, n = in.netplay != 0;

    int geometry, texture, cpu, cull_wanted;
    // A session request changes the outcome only together with a mod request; alone it is merely
    // reported. Its values replace the user's, so a request of 1, 0 leaves texturing off even with
    // perspective_texturing set, unless the environment says otherwise.
    if (m && s) {
        geometry = or_default(eg, sg);
        texture = or_default(et, st);
        cpu = mc ? or_default(ec, true) : or_default(ec, c && !o);
        cull_wanted = or_default(eu, mu);
    } else if (o && m) {
        geometry = or_default(eg, true);
        texture = or_default(et, true);
        cpu = or_default(ec, mc);
        cull_wanted = or_default(eu, mu);
    } else if (o) {
        geometry = or_default(eg, false);
        texture = or_default(et, false);
        cpu = or_default(ec, false);
        cull_wanted = or_default(eu, false);
    } else if (g) {
        geometry = or_default(eg, true);
        texture = or_default(et, t || m);
        cpu = or_default(ec, c || (m && mc));
        cull_wanted = or_default(eu, m && mu);
    } else {
        // With the geometry setting off, a mod request still turns both corrections on, while
        // perspective_texturing alone gives geometry 0 and texture 1.
        geometry = or_default(eg, m);
        texture = or_default(et, m || t);
        cpu = or_default(ec, m ? (mc || c) : c);
        cull_wanted = or_default(eu, m && mu);
    }
    // Netplay or disabled geometry forces culling off, even with PSX_PGXP_CULLING=1.
    const int culling = geometry && !n && cull_wanted;

    pgxp_set_tolerance(in.tolerance_set ? in.tolerance : -1.0f);
    pgxp_set_position_fallback(in.position_fallback_set ? in.position_fallback : 0);
    pgxp_set_preserve_projection(in.preserve_projection);
    pgxp_set_culling(culling);
    gte_geometry_correction_set(geometry);
    gpu_texture_correction_set(texture);
    pgxp_set_cpu_mode(cpu);

    // The initializer is positional and must follow the field order of PsxPgxpSessionInputs.
    if (report)
        *report = PsxPgxpSessionInputs{g, t, c, eg, et, ec, eu, m, mc, mu, o, n, s, s && sg, s && st};
    PsxPgxpSessionArm out{geometry, texture, cpu, culling};
    if (result) *result = out;
    return result;
}
