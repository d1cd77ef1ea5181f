// Which geometry corrections a game session runs with: the user's video
// settings, environment variables, a mod's request for precise geometry and
// the session's own correction request, resolved once per session start.
#pragma once

#include "psx_types.h"

struct PsxPgxpSessionSettings {
    s32 geometry_correction;
    s32 perspective_texturing;
    s32 cpu_mode;
    float tolerance;
    s32 position_fallback;
    s32 tolerance_set;
    s32 position_fallback_set;
    s32 preserve_projection;
    s32 mod_only;  // corrections only when a mod asks
    s32 netplay;
};

struct PsxPgxpSessionArm {
    s32 geometry;
    s32 texture;
    s32 cpu_mode;
    s32 culling;
};

// What the arm saw. Environment values: -1 unset, 0 off, 1 on.
struct PsxPgxpSessionInputs {
    s32 settings_geometry;
    s32 settings_texture;
    s32 settings_cpu_mode;
    s32 env_geometry;
    s32 env_texture;
    s32 env_cpu_mode;
    s32 env_culling;
    s32 mod_request;
    s32 mod_cpu_mode;
    s32 mod_culling;
    s32 mod_only;
    s32 netplay;
    s32 session_request;
    s32 session_geometry;
    s32 session_texture;
};

// Returns texture as 0/1.
int psx_pgxp_session_request_corrections(int geometry, int texture);
// At session start, before mods activate: forgets every request.
void psx_pgxp_session_reset();
// Once mods are active: consumes the requests, decides, applies and returns result.
PsxPgxpSessionArm *psx_pgxp_session_arm(PsxPgxpSessionArm *result, const PsxPgxpSessionSettings *settings,
                                        PsxPgxpSessionInputs *report);
