// Plan installation: every check a plan must pass before anything of it may
// reach the guest, then the plan replaces the installed one in one step and
// the disc lookup indexes are built.
#include <fmt/core.h>

#include <cstdio>

#include "host_launch_timing.h"
#include "mod_content.h"
#include "mod_function_replacements.h"
#include "mod_live_options.h"
#include "mod_netplay.h"
#include "mod_runtime.h"
#include "mod_texture_install.h"

namespace VexilCastV4 {

namespace {

constexpr std::uint64_t kRawSector = 2352;
constexpr std::uint64_t kUserSector = 2048;

bool install_refuse(RuntimeMods &runtime, std::string *error) {
    if (error) *error = runtime.last_error;
    return false;
}

// The selection is only recorded for the next start: one that cannot be
// written leaves this session playing it from memory, and the user is told.
void save_selection_or_note(RuntimeMods &runtime) {
    std::string why;
    if (!runtime.manager.state_changed() || runtime.manager.save_state(&why)) {
        runtime.selection_notice.clear();
        runtime.selection_notice_said.clear();
        return;
    }
    runtime.selection_notice = why + "; the mod selection applies to this session only";
}

std::string install_joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

bool overlays_match_stock(RuntimeMods &runtime, const ModResolution &resolution) {
    for (const ModResolution::Overlay &overlay : resolution.overlays) {
        if (overlay.expected_sha256.empty()) continue;
        std::string digest;
        runtime.last_error.clear();
        if (sha256_disc_range(runtime.measured_disc_path, overlay.target, overlay.offset, overlay.bytes.size(), digest,
                              &runtime.last_error) &&
            digest == overlay.expected_sha256)
            continue;
        if (runtime.last_error.empty())
            runtime.last_error = overlay.package + "/" + overlay.feature + ": stock overlay range checksum failed";
        return false;
    }
    return true;
}

// The patcher checks a disc write only inside the sector of its first byte,
// so a write that runs on into the next sector would never be applied.
bool disc_writes_fit_their_sectors(RuntimeMods &runtime, const ModResolution &resolution) {
    for (const ModResolution::Write &write : resolution.writes) {
        if (write.target != ModPatchTarget::disc_raw && write.target != ModPatchTarget::disc_user) continue;
        const std::uint64_t unit = write.target == ModPatchTarget::disc_raw ? kRawSector : kUserSector;
        if (write.offset % unit + write.expected.size() <= unit) continue;
        runtime.last_error = fmt::format("{}/{}: {} disc write at offset {} runs past the end of its sector",
                                         write.package, write.feature, patch_target_name(write.target), write.offset);
        return false;
    }
    return true;
}

void build_disc_indexes(RuntimeMods &runtime) {
    runtime.clear_disc_indexes();
    const ModResolution &plan = runtime.committed;
    for (std::uint64_t i = 0; i < plan.writes.size(); ++i) {
        const ModResolution::Write &write = plan.writes[i];
        if (write.target == ModPatchTarget::disc_raw)
            runtime.raw_write_index[std::uint32_t(write.offset / kRawSector)].push_back(i);
        else if (write.target == ModPatchTarget::disc_user)
            runtime.user_write_index[std::uint32_t(write.offset / kUserSector)].push_back(i);
    }
    for (std::uint64_t j = 0; j < plan.overlays.size(); ++j) {
        const ModResolution::Overlay &overlay = plan.overlays[j];
        const bool raw = overlay.target == ModPatchTarget::disc_raw;
        const std::uint64_t unit = raw ? kRawSector : kUserSector;
        // An empty overlay on a sector boundary covers nothing (and at offset 0
        // the last byte would lie before the disc).
        if (overlay.bytes.empty() && overlay.offset % unit == 0) continue;
        const std::uint64_t first = overlay.offset / unit;
        const std::uint64_t last = (overlay.offset + overlay.bytes.size() - (overlay.bytes.empty() ? 0 : 1)) / unit;
        RuntimeMods::DiscIndex &index = raw ? runtime.raw_overlay_index : runtime.user_overlay_index;
        for (std::uint64_t sector = first; sector <= last; ++sector) index[std::uint32_t(sector)].push_back(j);
    }
}

}  // namespace

bool install_plan(RuntimeMods &runtime, ModResolution resolution, bool save_selection, bool netplay_checks,
                  std::string *error) {
    runtime.preview = resolution;
    for (const ModResolution::ImplicitFeature &implicit : resolution.implicit_features)
        fmt::print("vexilcast: mod feature {}/{} activated implicitly (required by {}/{})\n", implicit.package,
                   implicit.feature, implicit.required_by_package, implicit.required_by_feature);
    std::fflush(stdout);
    if (!resolution.ok) {
        runtime.last_error = install_joined(resolution.errors);
        return install_refuse(runtime, error);
    }
    if (!disc_writes_fit_their_sectors(runtime, resolution)) return install_refuse(runtime, error);

    for (const ModResolution::Plugin &plugin : resolution.plugins) {
        if (plugin.id != "psx.hd-textures") continue;
        const ModPackage *package = runtime.manager.selected_package(plugin.package);
        if (package != nullptr && !texture_install_check(*package, plugin.feature, runtime.last_error, true))
            return install_refuse(runtime, error);
    }

    if (netplay_checks) {
        for (const ModResolution::Resource &resource : resolution.resources)
            if (!resource.bytes || resource.sha256.size() != 64) {
                runtime.last_error = resource.package + "/" + resource.feature +
                                     ": netplay requires a verified size and SHA-256 for resource " + resource.id;
                return install_refuse(runtime, error);
            }
        if (!mod_runtime_verify_session_plan_fp(&runtime.last_error)) return install_refuse(runtime, error);
    }

    {
        HostLaunchTimingScope scope(HostLaunchStage::overlay_verify);
        if (!overlays_match_stock(runtime, resolution)) return install_refuse(runtime, error);
        scope.set_ok(true);
    }

    std::filesystem::path derived;
    {
        HostLaunchTimingScope scope(HostLaunchStage::derived_disc);
        if (!materialize_derived_disc(runtime, resolution, derived, &runtime.last_error)) return install_refuse(runtime, error);
        scope.set_ok(true);
    }

    if (!preparation_continues(1.0f, "Content ready", &runtime.last_error)) return install_refuse(runtime, error);

    if (save_selection) {
        HostLaunchTimingScope scope(HostLaunchStage::save_state);
        save_selection_or_note(runtime);
        record_selection_file(runtime, runtime.selection_files);
        scope.set_ok(true);
    }

    runtime.clear_disc_data();
    // Its owner is an entry of the plan being replaced.
    forget_disc_request_provider();
    // The old plan's hooks point into it.
    clear_function_entry_hooks();
    psx_mod_clear_function_replacements();
    // A new plan starts from the stored selection.
    reset_live_option_overrides();
    runtime.committed = std::move(resolution);
    runtime.plan_installed = true;

    {
        HostLaunchTimingScope scope(HostLaunchStage::build_disc_index);
        build_disc_indexes(runtime);
        scope.set_ok(true);
    }
    runtime.effective_disc_path = std::move(derived);
    runtime.plan_applied = false;
    runtime.plan_rejected = false;
    // A rejection belongs to the plan it named.
    runtime.disc_plan_rejected = false;
    runtime.last_error.clear();
    return true;
}

}  // namespace VexilCastV4
