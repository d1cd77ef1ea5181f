// Disc speed and fast loading: the host applies both at session start.
#include "mod_builtins.h"
#include "mod_host_services.h"
#include "mod_live_options.h"
#include "mod_plugins.h"

namespace {

// Chooses between two exclusive modes: instant with a budget, or a speed multiplier.
void cd_speed_activate() {
    constexpr const char *kPackage = "psx.enhancement.cd-speed";
    constexpr const char *kFeature = "cd-speed";
    char instant[16], budget[32], multiplier[32];
    psx_mod_option_value(kPackage, kFeature, "instant", instant, sizeof instant);
    psx_mod_option_value(kPackage, kFeature, "instant_budget", budget, sizeof budget);
    psx_mod_option_value(kPackage, kFeature, "multiplier", multiplier, sizeof multiplier);
    const auto set_disc_speed = mod_host_services().psx_mod_set_disc_speed;
    // A host without this service leaves the disc speed untouched.
    if (!set_disc_speed) return;
    // The unused argument is 0, a value mod_builtin_positive cannot return with these fallbacks.
    // Instant "true" with budget "64" sends (0, 64); instant "false" with multiplier "8" sends (8,
    // 0). An unusable number becomes 32 or 4.
    if (mod_builtin_true(instant))
        set_disc_speed(0, mod_builtin_positive(budget, 32));
    else
        set_disc_speed(mod_builtin_positive(multiplier, 4), 0);
}

// Works like the disc speed plugin, but with one mode switch and one number.
void fast_loading_activate() {
    constexpr const char *kPackage = "psx.enhancement.fast-loading";
    constexpr const char *kFeature = "fast-loading";
    char uncapped[16], multiplier[32];
    psx_mod_option_value(kPackage, kFeature, "uncapped", uncapped, sizeof uncapped);
    psx_mod_option_value(kPackage, kFeature, "multiplier", multiplier, sizeof multiplier);
    const auto set_load_acceleration = mod_host_services().psx_mod_set_load_acceleration;
    if (!set_load_acceleration) return;
    // A first argument of 0 stands for uncapped. A multiplier text of "0" cannot produce it by
    // accident, since it falls back to 4.
    set_load_acceleration(mod_builtin_true(uncapped) ? 0 : mod_builtin_positive(multiplier, 4), 0);
}

[[maybe_unused]] const bool s_speed_registered = (psx_register_builtin_speed_plugins(), true);

}  // namespace

void psx_register_builtin_speed_plugins() {
    psx_mod_register_activation_plugin("psx.fast-loading", fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", cd_speed_activate);
}
