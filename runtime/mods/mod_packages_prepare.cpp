// Resource preparation: trusted preparers make a package's declared outputs
// from the user's own media before a session.
#include <stdexcept>
#include <utility>

#include "config_paths.h"
#include "host_launch_timing.h"
#include "mod_packages.h"

namespace VexilCastV4 {

namespace {

using PreparerPair = std::pair<ModMediaPreparer, ModMediaPreparer>;

// Filled by registrations, never emptied; not locked (registration happens
// before any preparation runs).
std::map<std::string, PreparerPair> &media_preparers() {
    // A function-local static is built on the first call, so a registration made during another
    // file's static initialization still finds a live map.
    static std::map<std::string, PreparerPair> registry;
    return registry;
}

// Returns a reference into the caller's map, or to a shared empty selection when the id has no
// entry, so the map must outlive the result; never pass a temporary.
const ModSelection &prepare_selection_of(const std::map<std::string, ModSelection> &selections, const std::string &id) {
    static const ModSelection none;
    const auto found = selections.find(id);
    return found != selections.end() ? found->second : none;
}

// A legacy feature has no switch of its own and follows the package's; feature_enabled applies the
// same rule to the stored selections, so change both together.
bool prepare_feature_on(const ModPackage &package, const ModSelection &selection, const ModFeature &feature) {
    return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

// Canceling means the callback returned false; with no callback installed nothing can cancel.
bool prepare_canceled(const ModProgress &progress, const std::string &label) {
    return progress && !progress(-1.0f, label);
}

// Throws to the handlers in prepare_resources, which turn the message into its error text. Being
// noreturn, it lets a failed check guard the lines after it, such as the use of the provider
// iterator.
[[noreturn]] void prepare_refuse(const std::string &message) { throw std::runtime_error(message); }

}  // namespace

// A target of "*" matches every game id; a package with no targets matches none.
bool package_targets_game(const ModPackage &package, const std::string &game_id) {
    for (const ModTarget &target : package.targets)
        if (target.game_id == game_id || target.game_id == "*") return true;
    return false;
}

// The first registration for an id wins: a second one for the same id returns false and leaves the
// stored pair alone. Only the first callable is mandatory; an empty second one is refused later,
// when a run asks for it.
bool mod_register_media_preparer(const std::string &provider_id, ModMediaPreparer first, ModMediaPreparer second) {
    if (!valid_id(provider_id) || !first) return false;
    return media_preparers().emplace(provider_id, PreparerPair(std::move(first), std::move(second))).second;
}

// All or nothing: results gather in a copy and replace the selections only after every enabled
// feature of every matching package succeeds. With nothing to prepare it still returns true. On
// failure the selections stay as they were.
bool ModPackageManager::prepare_resources(const std::string &game_id, const std::filesystem::path &disc_path,
                                          const std::filesystem::path &imports_root, std::string *error,
                                          bool second_function, const ModProgress &progress) {
    try {
        // What is on, and which conditions hold, comes from the effective selections; results go
        // into a copy of the stored ones, so the effective set itself is never saved as the user's
        // choice.
        const std::map<std::string, ModSelection> effective = effective_selections();
        std::map<std::string, ModSelection> working = selections;
        for (const auto &[package_id, versions] : catalog) {
            (void)versions;
            const ModPackage *package = selected_package(package_id);
            if (package == nullptr || package->prepare.empty() || !package_targets_game(*package, game_id)) continue;
            const ModSelection &selection = prepare_selection_of(effective, package_id);
            for (const ModFeature &feature : package->features) {
                if (!prepare_feature_on(*package, selection, feature)) continue;
                const auto provider = media_preparers().find(package->prepare);
                if (provider == media_preparers().end()) prepare_refuse(package->name + ": media preparer is not installed");
                if (prepare_canceled(progress, "Preparing " + feature.name)) prepare_refuse("Preparation canceled.");

                ModPrepareContext context;
                context.package = package;
                context.feature = feature.id;
                context.disc_path = disc_path;
                context.imports_root = imports_root;
                context.base_dir = root.parent_path();
                context.progress = progress;
                for (const ModResource &resource : package->resources) {
                    if (resource.feature != feature.id || !resource.input_only ||
                        !conditions_match(*package, selection, feature.id, resource.conditions))
                        continue;
                    // An unset optional input is still passed on, as an empty path under its id;
                    // only a required one stops the run.
                    std::filesystem::path path = feature_resource_path(package_id, feature.id, resource.id);
                    if (path.empty() && resource.required) prepare_refuse(package->name + ": select " + resource.label);
                    context.inputs[resource.id] = std::move(path);
                }

                const ModMediaPreparer &run = second_function ? provider->second.second : provider->second.first;
                std::map<std::string, std::filesystem::path> outputs;
                std::string preparer_error;
                {
                    // Times the preparer call alone. A refusal leaves the scope before set_ok, so
                    // success is marked only after the preparer returns true.
                    HostLaunchTimingScope scope(HostLaunchStage::media_provider, package_id.c_str(),
                                                feature.id.c_str());
                    if (!run || !run(context, outputs, preparer_error)) prepare_refuse(package->name + ": " + preparer_error);
                    scope.set_ok(true);
                }

                for (const auto &[resource_id, path] : outputs) {
                    const ModResource *resource = find_resource(*package, feature.id, resource_id);
                    // An output must be declared for this very feature, not be an input, and carry
                    // a sha256; its conditions must hold too. One conditioned on option "quality"
                    // being "high" is refused while the value is "low".
                    bool verified = resource != nullptr && !resource->input_only && !resource->sha256.empty();
                    if (verified)
                        for (const auto &[option_id, value] : resource->conditions)
                            verified = verified &&
                                       effective_option_value(*package, selection, feature.id, option_id) == value;
                    if (!verified) prepare_refuse("preparer returned an undeclared or unverified output");
                    // Indexing creates missing entries, which is needed when a feature is on only
                    // in the effective selections.
                    working[package_id].features[feature.id].resources[resource_id] = path_to_utf8(path);
                }
                // The reverse check: required outputs whose conditions hold must have been
                // returned, while optional or inactive ones may be absent.
                for (const ModResource &resource : package->resources)
                    if (resource.feature == feature.id && !resource.input_only && resource.required &&
                        conditions_match(*package, selection, feature.id, resource.conditions) &&
                        outputs.count(resource.id) == 0)
                        prepare_refuse(package->name + ": preparer omitted " + resource.label);
            }
        }
        // Last chance to cancel; past this point the results are committed.
        if (prepare_canceled(progress, "Verifying prepared content")) prepare_refuse("Preparation canceled.");
        selections = std::move(working);
        return true;
    } catch (const std::exception &failure) {
        if (error != nullptr) *error = failure.what();
        return false;
    } catch (...) {
        // Preparers are outside callables and may throw something other than a std::exception,
        // which carries no message to pass on.
        if (error != nullptr) *error = "media preparer failed";
        return false;
    }
}

}  // namespace VexilCastV4
