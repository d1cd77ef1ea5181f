// Arming precise geometry for a session: settings, environment, a mod's
// request and the session's own request resolved into one decision.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu.h"
#include "gte_precision.h"
#include "pgxp.h"
#include "pgxp_session.h"

namespace {

const char *const kVars[4] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                              "PSX_PGXP_CULLING"};

// nullptr leaves a variable unset.
void set_env(const char *const values[4]) {
    for (int i = 0; i < 4; ++i) {
        if (values[i])
            setenv(kVars[i], values[i], 1);
        else
            unsetenv(kVars[i]);
    }
}

class PgxpSession : public ::testing::Test {
protected:
    void SetUp() override {
        const char *const none[4] = {};
        set_env(none);
        psx_pgxp_session_reset();
    }
    void TearDown() override {
        const char *const none[4] = {};
        set_env(none);
        psx_pgxp_session_reset();
        PsxPgxpSessionSettings off{};
        psx_pgxp_session_arm(nullptr, &off, nullptr);
    }
};

struct Row {
    const char *name;
    int g, t, c, o, n;               // settings: geometry, texture, CPU mode, mod-only, netplay
    int m, mc, mu;                   // mod request
    int s, sg, st;                   // session request
    const char *env[4];              // geometry, texture, CPU mode, culling
    int geometry, texture, cpu, culling;
};

const Row kRows[] = {
    {"nothing at all", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0},
    {"settings on their own", 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, {}, 1, 1, 1, 0},
    {"settings without geometry", 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, 1, 1, 0},
    {"variable turns geometry off and culling with it", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {"0", nullptr, nullptr, "1"},
     0, 0, 0, 0},
    {"mod-only, no mod, variables on", 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, {"1", nullptr, nullptr, "1"}, 1, 0, 0, 1},
    {"mod-only, no mod, no variables", 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0},
    {"netplay never culls", 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, {nullptr, nullptr, nullptr, "1"}, 1, 1, 1, 0},
    {"empty CPU-mode variable is off", 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, {nullptr, nullptr, "", nullptr}, 0, 0, 0, 0},
    {"mod and session request", 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, {}, 1, 0, 1, 1},
    {"mod and session request, no mod CPU mode, mod-only", 0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, {}, 0, 1, 0, 0},
    {"mod-only with a mod", 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, {}, 1, 1, 1, 0},
    {"geometry setting with a mod", 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, {}, 1, 1, 1, 1},
    {"a mod alone", 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, {}, 1, 1, 1, 0},
    {"a session request without a mod counts for nothing", 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, {}, 0, 0, 0, 0},
    {"culling variable with geometry by variable", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {"1", "1", "x", "yes"}, 1, 1, 1,
     1},
};

TEST_F(PgxpSession, DecisionTable) {
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        set_env(r.env);
        psx_pgxp_session_reset();
        if (r.m) pgxp_mod_request(1, r.mc, r.mu);
        if (r.s) psx_pgxp_session_request_corrections(r.sg, r.st);
        PsxPgxpSessionSettings in{};
        in.geometry_correction = r.g;
        in.perspective_texturing = r.t;
        in.cpu_mode = r.c;
        in.mod_only = r.o;
        in.netplay = r.n;
        PsxPgxpSessionArm arm{-1, -1, -1, -1};
        EXPECT_EQ(psx_pgxp_session_arm(&arm, &in, nullptr), &arm);
        EXPECT_EQ(arm.geometry, r.geometry);
        EXPECT_EQ(arm.texture, r.texture);
        EXPECT_EQ(arm.cpu_mode, r.cpu);
        EXPECT_EQ(arm.culling, r.culling);
        EXPECT_EQ(gte_geometry_correction_enabled(), r.geometry);
        EXPECT_EQ(gpu_texture_correction_enabled(), r.texture);
        EXPECT_EQ(pgxp_cpu_mode(), r.cpu);
        EXPECT_EQ(pgxp_culling(), r.culling);
    }
}

TEST_F(PgxpSession, TolerancePositionFallbackAndPreserveProjection) {
    PsxPgxpSessionSettings in{};
    in.tolerance = 0.75f;
    in.position_fallback = 1;
    psx_pgxp_session_arm(nullptr, &in, nullptr);
    EXPECT_EQ(pgxp_tolerance(), -1.0f) << "a tolerance nobody chose switches the check off";
    EXPECT_EQ(pgxp_position_fallback(), 0);
    EXPECT_EQ(pgxp_preserve_projection(), 0);
    in.tolerance_set = 1;
    in.position_fallback_set = 1;
    in.preserve_projection = 1;
    psx_pgxp_session_arm(nullptr, &in, nullptr);
    EXPECT_EQ(pgxp_tolerance(), 0.75f);
    EXPECT_EQ(pgxp_position_fallback(), 1);
    EXPECT_EQ(pgxp_preserve_projection(), 1);
}

TEST_F(PgxpSession, ReportAndConsumedRequests) {
    const char *const env[4] = {"1", nullptr, "0", ""};
    set_env(env);
    pgxp_mod_request(1, 1, 0);
    EXPECT_EQ(psx_pgxp_session_request_corrections(1, 7), 1);
    PsxPgxpSessionSettings in{};
    in.perspective_texturing = 1;
    in.mod_only = 1;
    PsxPgxpSessionInputs seen{};
    PsxPgxpSessionArm arm{};
    psx_pgxp_session_arm(&arm, &in, &seen);
    const s32 *got = &seen.settings_geometry;
    const s32 want[15] = {0, 1, 0, 1, -1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
    EXPECT_EQ(arm.geometry, 1);
    EXPECT_EQ(arm.cpu_mode, 0) << "the variable wins over the mod";

    psx_pgxp_session_arm(&arm, &in, &seen);
    EXPECT_EQ(seen.mod_request, 0) << "an arm consumes the requests";
    EXPECT_EQ(seen.session_request, 0);

    pgxp_mod_request(1, 0, 0);
    psx_pgxp_session_request_corrections(1, 1);
    psx_pgxp_session_reset();
    psx_pgxp_session_arm(&arm, &in, &seen);
    EXPECT_EQ(seen.mod_request, 0) << "reset forgets them too";
    EXPECT_EQ(seen.session_request, 0);
}

}  // namespace
