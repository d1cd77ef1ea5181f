// The savestate content scope and the session plan fingerprint.
#include <string>

#include "mod_immediate.h"
#include "mod_runtime.h"

namespace VexilCastV4 {

namespace {

bool scope_plan_verified(const ModResolution &plan) {
    if (!plan.ok || !valid_sha256_text(plan.fingerprint)) return false;
    for (const ModResolution::Resource &resource : plan.resources)
        if (!resource.bytes || resource.sha256.size() != 64) return false;
    return true;
}

}  // namespace

bool mod_runtime_savestate_scope(std::string &scope, std::string *error) {
    scope.clear();
    if (error) error->clear();
    const RuntimeMods &runtime = state();
    // A runtime that could not start runs no mods (its catalog is gone), so
    // the session's savestates are those of the game without mods.
    if (!runtime.initialized) return true;
    if (!runtime.plan_installed) {
        if (error) *error = "Save-state content plan has not been committed";
        return false;
    }
    bool isolated = false;
    for (const auto &package : runtime.committed.packages)
        isolated |= package && package->save_compatibility == "isolated";
    if (isolated) {
        if (!scope_plan_verified(runtime.committed)) {
            if (error && error->empty()) *error = "Isolated save states require a verified content plan";
            return false;
        }
        scope = runtime.committed.fingerprint;
    }
    if (g_psx_mod_immediate_live) {
        std::string text = "vexilcast/fixed-immediates/v1\n" + scope + "\n";
        for (u32 group = 0; group < PSX_MOD_IMMEDIATE_GROUPS; ++group)
            text += std::to_string(psx_mod_immediate_select(group)) + ",";
        scope = fingerprint_text(text);
    }
    return true;
}

std::string &session_plan_fp() {
    static std::string fingerprint;
    return fingerprint;
}

void mod_runtime_set_session_plan_fp(const std::string &fingerprint) { session_plan_fp() = fingerprint; }

const std::string &mod_runtime_session_plan_fp() { return session_plan_fp(); }

}  // namespace VexilCastV4
