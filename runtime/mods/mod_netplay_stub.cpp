// No netplay content yet: no title profile is ever registered (so it has no
// entry hooks) and no plan can be proven equal to another machine's.
#include "mod_netplay.h"
#include "mod_runtime.h"

void psx_mod_netplay_set_active(int) {}

int psx_mod_netplay_set_options_identity(const char *text) { return text && !*text ? 1 : 0; }

int psx_mod_netplay_loading_feature(const char *, const char *) { return 0; }

int mod_netplay_title_entry_hooks(CPUState *, u32) { return 0; }
int mod_netplay_title_entry_hook_count() { return 0; }
int mod_netplay_title_entry_holds(u32) { return 0; }

namespace VexilCastV4 {

bool mod_runtime_verify_session_plan_fp(std::string *error) {
    if (mod_runtime_session_plan_fp().empty()) return true;
    if (error) *error = "this machine resolves the session's mods differently from the host";
    return false;
}

}  // namespace VexilCastV4
