// No netplay content yet: no title profile is ever registered (so it has no
// entry hooks), no plan can be proven equal to another machine's, no host
// plan can be adopted and clearing for a session without mods drops nothing.
#include "mod_netplay.h"
#include "mod_runtime.h"

void psx_mod_netplay_set_active(int) {}

int psx_mod_netplay_set_options_identity(const char *text) { return text && !*text ? 1 : 0; }

int psx_mod_netplay_loading_feature(const char *, const char *) { return 0; }

const VAVEreNetplayProfile *psx_mod_netplay_profile() { return nullptr; }

int mod_netplay_title_entry_hooks(CPUState *, u32) { return 0; }
int mod_netplay_title_entry_hook_count() { return 0; }
int mod_netplay_title_entry_holds(u32) { return 0; }

namespace VexilCastV4 {

namespace {

bool g_lobby_view = false;
bool g_content_negotiation = false;

}  // namespace

bool mod_runtime_clear_for_netplay(std::string *error) {
    if (error) error->clear();
    return true;
}

// Without a profile the title commit only clears.
bool mod_runtime_commit_netplay(const std::filesystem::path &, std::string *error) {
    return mod_runtime_clear_for_netplay(error);
}

bool mod_runtime_commit_for_netplay(const std::filesystem::path &, std::string *error) {
    if (error) *error = "netplay mod plans are not available in this build";
    return false;
}

void mod_runtime_set_netplay_lobby_view(bool on) { g_lobby_view = on; }
bool mod_runtime_netplay_lobby_view() { return g_lobby_view; }
void mod_runtime_set_netplay_content_negotiation(bool on) { g_content_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return g_content_negotiation; }

bool mod_runtime_verify_session_plan_fp(std::string *error) {
    if (mod_runtime_session_plan_fp().empty()) return true;
    if (error) *error = "this machine resolves the session's mods differently from the host";
    return false;
}

}  // namespace VexilCastV4
