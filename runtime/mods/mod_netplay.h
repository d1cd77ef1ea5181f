// Netplay content: the title netplay profile's session flags and loading
// feature, and the check that a plan installed during a netplay session
// matches the session's plan fingerprint.
#pragma once

#include <string>

#include "psx_types.h"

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

}  // namespace VexilCastV4
