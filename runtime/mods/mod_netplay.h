// Netplay content: the title netplay profile's session flags and loading
// feature, and the check that a plan installed during a netplay session
// matches the session's plan fingerprint.
#pragma once

#include <filesystem>
#include <string>

#include "psx_types.h"

// A title mod's netplay profile, registered by pointer; texts may be null.
struct VAVEreNetplayProfile {
    const char *simulation_plugin;
    const char *version;
    u32 rollback;
    u32 savestates;
    u32 boot_skip;
    u32 aspect_modes;
    const char *renderer_plugin;
    u32 (*state_digest)();
    u32 requires_texture_banks;
    const char *settings_package;
    const char *settings_feature;
    const char *renderer_option;
    const char *renderer_value;
    const char *loading_package;
    const char *loading_feature;
    const char *loading_plugin;
};

// The registered profile, or null.
const VAVEreNetplayProfile *psx_mod_netplay_profile();

void psx_mod_netplay_set_active(int flag);
// Empty clears the agreed settings identity (always 1).
int psx_mod_netplay_set_options_identity(const char *text);
// 1 when the ids name the registered profile's loading feature.
int psx_mod_netplay_loading_feature(const char *package_id, const char *feature_id);

struct CPUState;

// The title netplay profile's entry hooks: 1 when one skipped the function.
int mod_netplay_title_entry_hooks(CPUState *ctx, u32 address);
int mod_netplay_title_entry_hook_count();
// 1 when a title entry hook is registered at the physical address.
int mod_netplay_title_entry_holds(u32 physical);

namespace VexilCastV4 {

// True without a session plan fingerprint, else when this machine's plan has it.
bool mod_runtime_verify_session_plan_fp(std::string *error);
// The selected package's feature is marked host-only (a change to it stays on this machine).
bool mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id);

// The netplay commits: the title plan from the registered profile, the
// lobby plan from the host's offer, and a session without mods (always true).
bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_clear_for_netplay(std::string *error);
// While the launcher shows the netplay lobby; the mod table reads it.
void mod_runtime_set_netplay_lobby_view(bool on);
bool mod_runtime_netplay_lobby_view();
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();

}  // namespace VexilCastV4
