// Netplay content: the title netplay profile's session flags and loading
// feature, and the check that a plan installed during a netplay session
// matches the session's plan fingerprint.
#pragma once

#include <string>

void psx_mod_netplay_set_active(int flag);
// Empty clears the agreed settings identity (always 1).
int psx_mod_netplay_set_options_identity(const char *text);
// 1 when the ids name the registered profile's loading feature.
int psx_mod_netplay_loading_feature(const char *package_id, const char *feature_id);

namespace VexilCastV4 {

// True without a session plan fingerprint, else when this machine's plan has it.
bool mod_runtime_verify_session_plan_fp(std::string *error);

}  // namespace VexilCastV4
