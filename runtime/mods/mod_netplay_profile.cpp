// The title netplay profile: the one record a title mod may register, the
// session flags and settings identity the netplay commits keep beside it,
// the identities peers compare, and the title's own netplay entry hooks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_state.h"
#include "mod_host_services.h"
#include "mod_netplay.h"
#include "mod_packages.h"
#include "mod_runtime.h"
#include "mod_runtime_gates.h"

namespace {

constexpr u32 kFnvOffset = 2166136261u;
constexpr u32 kFnvPrime = 16777619u;
// Keeping the low 29 bits makes the mirrors of one address equal: 0x80012340, 0xA0012340 and
// 0x00012340 all become 0x00012340.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;

// Borrowed, not copied: the registrant's record must stay alive and unchanged, because later
// queries read through this pointer.
const VAVEreNetplayProfile *s_title_profile = nullptr;
int s_profile_aspect = 0;
int s_profile_active = 0;
int s_profile_loading = 0;
// Either empty or exactly 64 lower-case hexadecimal digits, plus the NUL.
char s_options_identity[65] = "";

struct TitleEntryHook {
    u32 address = 0;  // physical
    ModNetplayEntryCallback entry = nullptr;
    ModNetplayFilterCallback filter = nullptr;
};

// The list is built on the first call, so static initialisers in other source files can already
// register hooks. It is kept sorted by physical address, which first_title_hook relies on.
std::vector<TitleEntryHook> &title_hooks() {
    static std::vector<TitleEntryHook> hooks;
    return hooks;
}

// -1 means the environment has not been read yet; after that the answer is cached as 0 or 1.
int s_offline_probe = -1;

bool offline_probe() {
    if (s_offline_probe < 0) {
        const char *value = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        s_offline_probe = value != nullptr && std::string_view(value) == "1";
    }
    return s_offline_probe != 0;
}

bool present(const char *text) { return text != nullptr; }
bool filled(const char *text) { return text != nullptr && *text != '\0'; }

// Code further down uses the record without rechecking it, so the pairings enforced here matter.
// Settings package and feature come together or not at all, and so do renderer option and value;
// the option also needs a settings package and a renderer plug-in. The three loading texts come as
// a set and exclude a settings package.
bool profile_valid(const VAVEreNetplayProfile *p) {
    if (p == nullptr || !filled(p->simulation_plugin) || !filled(p->version) || std::strlen(p->version) >= 64)
        return false;
    // Bits 0 to 2 stand for aspect modes 0 to 2, so 7 allows all three.
    if (p->aspect_modes > 7) return false;
    if (present(p->renderer_plugin) && !filled(p->renderer_plugin)) return false;
    if (present(p->settings_package) != present(p->settings_feature)) return false;
    if (present(p->settings_package) && (!filled(p->settings_package) || !filled(p->settings_feature))) return false;
    if (present(p->renderer_option) != present(p->renderer_value)) return false;
    if (present(p->renderer_option) && (!filled(p->renderer_option) || !present(p->settings_package) ||
                                        !present(p->renderer_plugin) || !filled(p->renderer_value)))
        return false;
    if (present(p->loading_package))
        return filled(p->loading_package) && filled(p->loading_feature) && filled(p->loading_plugin) &&
               !present(p->settings_package);
    return !present(p->loading_feature) && !present(p->loading_plugin);
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lowered(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Each text with its NUL; an absent one is a lone NUL.
void append_text(std::string &bytes, const char *text) {
    if (text) bytes += text;
    bytes += '\0';
}

// Index of the first hook at this address, or -1. The hooks of one address are adjacent, so a
// caller can walk on from there.
int first_title_hook(u32 physical) {
    const std::vector<TitleEntryHook> &hooks = title_hooks();
    const auto it = std::lower_bound(hooks.begin(), hooks.end(), physical,
                                     [](const TitleEntryHook &hook, u32 address) { return hook.address < address; });
    return it != hooks.end() && it->address == physical ? int(it - hooks.begin()) : -1;
}

int add_title_hook(u32 address, ModNetplayEntryCallback entry, ModNetplayFilterCallback filter) {
    std::vector<TitleEntryHook> &hooks = title_hooks();
    const u32 physical = address & kPhysicalMask;
    // Registering the same address and callback again succeeds without adding a second call.
    for (const TitleEntryHook &hook : hooks)
        if (hook.address == physical && hook.entry == entry && hook.filter == filter) return 1;
    hooks.push_back({physical, entry, filter});
    // The sort must be stable: hooks sharing an address then run in the order they were
    // registered.
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const TitleEntryHook &a, const TitleEntryHook &b) { return a.address < b.address; });
    VexilCastV4::update_function_entry_count();
    return 1;
}

}  // namespace

int psx_mod_register_netplay_profile(const VAVEreNetplayProfile *profile) {
    if (!profile_valid(profile)) return 0;
    // The first registration wins. Repeating it with the same pointer succeeds; another record is
    // refused, even one with equal contents.
    if (s_title_profile != nullptr) return s_title_profile == profile ? 1 : 0;
    s_title_profile = profile;
    const u32 modes = profile->aspect_modes;
    // Starts on the lowest allowed mode: modes 6 (bits 1 and 2) gives 1, modes 4 gives 2, and
    // modes 0 or any value with bit 0 gives 0.
    s_profile_aspect = modes == 0 || (modes & 1u) ? 0 : (modes & 2u) ? 1 : 2;
    return 1;
}

const VAVEreNetplayProfile *psx_mod_netplay_profile() { return s_title_profile; }

const char *psx_mod_netplay_version(const char *fallback) {
    return s_title_profile ? s_title_profile->version : fallback;
}

int psx_mod_netplay_rollback_supported() { return !s_title_profile || s_title_profile->rollback ? 1 : 0; }

// Unlike rollback, which follows the profile as soon as it is registered, savestates are
// restricted only while the profile is active.
int psx_mod_netplay_savestates_supported() {
    if (s_profile_active && s_title_profile) return s_title_profile->savestates ? 1 : 0;
    return 1;
}

void psx_mod_netplay_set_active(int flag) { s_profile_active = flag && s_title_profile ? 1 : 0; }

int psx_mod_netplay_is_active() { return s_profile_active; }

// Runs FNV-1a over the version text, then folds in the aspect and loading choices when the profile
// has them, and XORs the result into the base id. Peers that differ in one of these normally get
// different session ids.
u32 psx_mod_netplay_session_id(u32 base_id) {
    if (!s_title_profile) return base_id;
    u32 h = kFnvOffset;
    for (const char *c = s_title_profile->version; *c; ++c) h = (h ^ u8(*c)) * kFnvPrime;
    if (s_title_profile->aspect_modes) h = (h ^ u32(s_profile_aspect)) * kFnvPrime;
    if (s_title_profile->loading_plugin) h = (h ^ u32(s_profile_loading)) * kFnvPrime;
    return base_id ^ h;
}

// Empty text clears the identity and needs no profile. Anything else must be 64 hexadecimal digits
// and needs a profile with settings or a loading plug-in. A refusal keeps the previous identity.
int psx_mod_netplay_set_options_identity(const char *text) {
    if (text == nullptr) return 0;
    if (*text == '\0') {
        s_options_identity[0] = '\0';
        return 1;
    }
    if (std::strlen(text) != 64 || !std::all_of(text, text + 64, hex_digit)) return 0;
    if (!s_title_profile || (!s_title_profile->settings_package && !s_title_profile->loading_plugin)) return 0;
    // Lower-casing lets two spellings of one hash count as the same identity.
    for (int i = 0; i < 64; ++i) s_options_identity[i] = lowered(text[i]);
    s_options_identity[64] = '\0';
    return 1;
}

const char *psx_mod_netplay_options_identity() { return s_options_identity; }

// Hashes the profile and the current session choices into one text for peers to compare. `out`
// needs room for 65 characters. The aspect, loading flag and options identity are read from the
// state above, so they must be set before the call.
int psx_mod_netplay_content_identity(const char *fingerprint, char *out) {
    if (out == nullptr) return 0;
    std::string lower;
    if (fingerprint != nullptr) {
        const std::size_t length = std::strlen(fingerprint);
        if (length != 0 && length != 64) return 0;
        if (!std::all_of(fingerprint, fingerprint + length, hex_digit)) return 0;
        for (std::size_t i = 0; i < length; ++i) lower += lowered(fingerprint[i]);
    }
    const VAVEreNetplayProfile *p = s_title_profile;
    // Without a profile the answer is the fingerprint itself in lower case, or empty text for a
    // null or empty one.
    if (!p) {
        std::memcpy(out, lower.c_str(), lower.size() + 1);
        return 1;
    }
    std::string bytes;
    // Field order, the NUL after each text and the single flag bytes are all part of the identity.
    // Changing any of them gives a different hash from peers still using the old layout. The NULs
    // keep "ab" then "c" apart from "a" then "bc".
    append_text(bytes, "psx-trusted-netplay-profile-v1");
    append_text(bytes, lower.c_str());
    append_text(bytes, p->simulation_plugin);
    append_text(bytes, p->version);
    const u8 modes = u8(p->aspect_modes);
    bytes += char(modes);
    bytes += char(modes ? s_profile_aspect : 0);
    bytes += char(p->rollback ? 1 : 0);
    bytes += char(p->savestates ? 1 : 0);
    bytes += char(p->boot_skip ? 1 : 0);
    bytes += char(p->requires_texture_banks ? 1 : 0);
    // At aspect 0 the renderer leaves only a NUL, so its name does not affect the hash here.
    append_text(bytes, s_profile_aspect != 0 && p->renderer_plugin ? p->renderer_plugin : "");
    if (p->settings_package) {
        // The renderer texts may be null here; append_text then writes just the NUL, which keeps
        // the fields in place.
        for (const char *text : {p->settings_package, p->settings_feature, static_cast<const char *>(s_options_identity),
                                 p->renderer_plugin, p->renderer_option, p->renderer_value})
            append_text(bytes, text);
    }
    if (p->loading_plugin) {
        bytes += char(s_profile_loading ? 1 : 0);
        for (const char *text : {p->loading_package, p->loading_feature, p->loading_plugin,
                                 static_cast<const char *>(s_options_identity)})
            append_text(bytes, text);
    }
    const std::string digest = VexilCastV4::fingerprint_text(std::string_view(bytes));
    std::memcpy(out, digest.c_str(), digest.size() + 1);
    return 1;
}

int psx_mod_netplay_set_aspect(int mode) {
    // The range check comes first so that the shift stays within the three mode bits. With modes
    // 5, aspects 0 and 2 are accepted and 1 is refused; with modes 0 every call is refused.
    if (mode < 0 || mode > 2 || !s_title_profile || !(s_title_profile->aspect_modes & (1u << mode))) return 0;
    s_profile_aspect = mode;
    return 1;
}

int psx_mod_netplay_aspect() { return s_profile_aspect; }

int psx_mod_netplay_has_state_digest() { return s_profile_active && s_title_profile && s_title_profile->state_digest; }

u32 psx_mod_netplay_state_digest() { return psx_mod_netplay_has_state_digest() ? s_title_profile->state_digest() : 0; }

int psx_mod_netplay_requires_texture_banks() { return s_title_profile && s_title_profile->requires_texture_banks; }

int psx_mod_netplay_renderer_allowed(int renderer_kind) {
    return !s_title_profile || !s_title_profile->requires_texture_banks || renderer_kind == 1;
}

int psx_mod_netplay_loading_feature(const char *package_id, const char *feature_id) {
    if (package_id == nullptr || feature_id == nullptr || !s_title_profile || !s_title_profile->loading_package)
        return 0;
    // Registration guarantees a loading feature wherever there is a loading package, so the second
    // comparison never sees null.
    return std::strcmp(package_id, s_title_profile->loading_package) == 0 &&
           std::strcmp(feature_id, s_title_profile->loading_feature) == 0;
}

void psx_mod_netplay_set_loading(int flag) { s_profile_loading = flag ? 1 : 0; }

int psx_mod_netplay_loading() { return s_profile_loading; }

int psx_game_register_netplay_function_entry(u32 address, ModNetplayEntryCallback callback) {
    if (address == 0 || callback == nullptr) return 0;
    return add_title_hook(address, callback, nullptr);
}

int psx_game_register_netplay_function_filter(u32 address, ModNetplayFilterCallback callback) {
    if (address == 0 || callback == nullptr) return 0;
    return add_title_hook(address, nullptr, callback);
}

// Runs the title's hooks for a function about to be entered. Returning 1 means a filter took over
// the call and the context already points at the caller; 0 means the function should run as usual.
// Hooks run only while the host reports netplay or the offline probe is on.
int mod_netplay_title_entry_hooks(CPUState *ctx, u32 address) {
    const std::vector<TitleEntryHook> &hooks = title_hooks();
    if (hooks.empty()) return 0;
    const auto netplay_active = mod_host_services().psx_netplay_active;
    if (!(netplay_active && netplay_active()) && !offline_probe()) return 0;
    const int first = first_title_hook(address & kPhysicalMask);
    if (first < 0) return 0;
    // A callback may register more hooks; walk a copy of this address's run.
    std::vector<TitleEntryHook> run;
    // Hooks registered by a callback can move or reorder the list, so they take effect from the
    // next entry only.
    for (std::size_t i = std::size_t(first); i < hooks.size() && hooks[i].address == hooks[first].address; ++i)
        run.push_back(hooks[i]);
    for (const TitleEntryHook &hook : run) {
        if (hook.entry) hook.entry(ctx, address);
        if (hook.filter && hook.filter(ctx, address) != 0) {
            // Register 31 holds the MIPS return address, so this skips the function body. Later
            // hooks in the run are skipped too, while earlier ones have already had their effect.
            ctx->pc = ctx->gpr[31];
            return 1;
        }
    }
    return 0;
}

int mod_netplay_title_entry_hook_count() { return int(title_hooks().size()); }

int mod_netplay_title_entry_holds(u32 physical) { return first_title_hook(physical & kPhysicalMask) >= 0; }

// Appends without clearing `out`; an address with two hooks appears twice.
void mod_netplay_title_entry_addresses(std::vector<u32> &out) {
    for (const TitleEntryHook &hook : title_hooks()) out.push_back(hook.address);
}

void mod_netplay_reset_profile_for_tests() {
    s_title_profile = nullptr;
    s_profile_aspect = 0;
    s_profile_active = 0;
    s_profile_loading = 0;
    s_options_identity[0] = '\0';
    s_offline_probe = -1;
    title_hooks().clear();
    VexilCastV4::update_function_entry_count();
}
