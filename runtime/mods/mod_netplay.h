// Mods in netplay: the title netplay profile a title mod registers, the
// lobby offer as the runtime reads it, the commits that give a netplay
// session its content plan (lobby, LAN, view-only and title), their undoing
// at the end of the session, and the feature lists peers exchange.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mod_packages.h"
#include "psx_types.h"

struct CPUState;
struct PsxLobbyMatchCaps;

// How a title mod wants its game played in netplay. Registered by pointer:
// the record and its texts stay valid and unchanged for the process.
struct VAVEreNetplayProfile {
    const char *simulation_plugin;
    const char *version;  // 1 to 63 bytes
    u32 rollback;
    u32 savestates;
    u32 boot_skip;
    u32 aspect_modes;  // bit 0 4:3, bit 1 16:9, bit 2 21:9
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

using ModNetplayEntryCallback = void (*)(CPUState *ctx, u32 address);
using ModNetplayFilterCallback = int (*)(CPUState *ctx, u32 address);

// 1 registered (or this same record again), 0 refused.
int psx_mod_register_netplay_profile(const VAVEreNetplayProfile *profile);
const VAVEreNetplayProfile *psx_mod_netplay_profile();
const char *psx_mod_netplay_version(const char *fallback);
void psx_mod_netplay_set_active(int flag);
int psx_mod_netplay_is_active();
u32 psx_mod_netplay_session_id(u32 base_id);
// Empty clears the agreed settings identity (always 1).
int psx_mod_netplay_set_options_identity(const char *text);
const char *psx_mod_netplay_options_identity();
// `out` takes at least 65 bytes.
int psx_mod_netplay_content_identity(const char *fingerprint, char *out);
int psx_mod_netplay_set_aspect(int mode);
int psx_mod_netplay_aspect();
int psx_mod_netplay_requires_texture_banks();
// 0 software, 1 OpenGL, 2 Vulkan.
int psx_mod_netplay_renderer_allowed(int renderer_kind);
// 1 when the ids name the registered profile's loading feature.
int psx_mod_netplay_loading_feature(const char *package_id, const char *feature_id);
void psx_mod_netplay_set_loading(int flag);
int psx_mod_netplay_loading();
int psx_game_register_netplay_function_entry(u32 address, ModNetplayEntryCallback callback);
int psx_game_register_netplay_function_filter(u32 address, ModNetplayFilterCallback callback);

// The title netplay profile's entry hooks: 1 when one skipped the function.
int mod_netplay_title_entry_hooks(CPUState *ctx, u32 address);
int mod_netplay_title_entry_hook_count();
// 1 when a title entry hook is registered at the physical address.
int mod_netplay_title_entry_holds(u32 physical);
// Appends the physical address of every title entry hook.
void mod_netplay_title_entry_addresses(std::vector<u32> &out);

// Only tests: forget the profile, its session flags and the title hooks, and
// read PSX_GAME_FILTER_OFFLINE_PROBE again.
void mod_netplay_reset_profile_for_tests();

namespace VexilCastV4 {

// --- Feature lists: "a,b=x~1+y~off" ---

// Splits at the first "="; without one the whole token is the name.
void feat_token_split(const std::string &token, std::string &name, std::string &value);
// Some token of the list (null: none) is named `feature_id`.
bool feat_csv_wants(const char *list, const std::string &feature_id);
// Sets the options the first token of `feature_id` with a value assigns.
bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package_id,
                            const std::string &feature_id, const char *list, std::string *error = nullptr);

// --- The lobby offer as read from a peer's record ---

struct ModNetplayOffer {
    struct Package {
        std::string id;
        std::string version;
        std::string features;
    };
    // Empty when the peer offered none or something other than 64
    // lower-case hexadecimal digits. A claim only: nothing signs it.
    std::string fingerprint;
    std::vector<Package> packages;  // at most 12
};

// Nothing when the record is null or holds no offer; false with
// "Netplay mod offer is malformed." when a text lacks its NUL.
bool mod_netplay_read_offer(const PsxLobbyMatchCaps *caps, std::optional<ModNetplayOffer> &out,
                            std::string *error);
// The host's offer through the mod host services.
bool mod_netplay_current_offer(std::optional<ModNetplayOffer> &out, std::string *error);

// --- Commits ---

bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_netplay_view(const std::filesystem::path &disc, std::string *error);
// The title profile's plan; true without a profile (after the clearing).
bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps *caps, std::string &fingerprint,
                                              std::string *error);
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan);
bool mod_runtime_clear_for_netplay(std::string *error);
void mod_runtime_end_netplay();
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path &disc, std::string *error);
std::string mod_runtime_plan_fingerprint_portable();

// True without a session plan fingerprint, else when this machine's plan has it.
bool mod_runtime_verify_session_plan_fp(std::string *error);
void mod_runtime_set_netplay_lobby_view(bool on);
bool mod_runtime_netplay_lobby_view();
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
// The selected package's feature is marked host-only (a change to it stays on this machine).
bool mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id);
bool mod_runtime_netplay_input_active();
bool mod_runtime_netplay_view_active();

// The live selection as it was before the session's first netplay commit.
std::optional<ModPackageManager> &offline_manager_before_netplay();

}  // namespace VexilCastV4
