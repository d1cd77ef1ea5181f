// Resolution: the effective selection turned into one checked content plan
// for a game, executable and disc, with its fingerprint.
#include <algorithm>

#include "mod_media.h"
#include "mod_packages.h"
#include "mod_plugins.h"

namespace VexilCastV4 {

namespace {

using Participants = std::map<std::string, const ModPackage *>;

// Gives a reference, never a copy: into the map when the id has a selection, otherwise to one
// shared default-built selection that lives as long as the program. Callers can therefore read an
// unselected package the same way as a selected one, but must not keep a reference past the life
// of the map.
const ModSelection &plan_selection(const std::map<std::string, ModSelection> &selections, const std::string &id) {
    static const ModSelection none;
    const auto found = selections.find(id);
    return found != selections.end() ? found->second : none;
}

// An id the package doesn't declare counts as off. A legacy feature follows the package-wide
// switch, while others follow their own stored state or declared default through
// is_feature_enabled.
bool plan_feature_enabled(const ModPackage &package, const ModSelection &selection, const std::string &feature_id) {
    const ModFeature *feature = find_feature(package, feature_id);
    if (feature == nullptr) return false;
    return feature->legacy ? selection.enabled : is_feature_enabled(package, selection, *feature);
}

// Shared gate for patches, overlays, plugins and resources: the owning feature must be on and
// every option condition must hold. An entry without conditions depends on its feature alone.
bool applies(const ModPackage &package, const ModSelection &selection, const std::string &feature,
             const ModConditions &conditions) {
    return plan_feature_enabled(package, selection, feature) && conditions_match(package, selection, feature, conditions);
}

// One matching target is enough, but all three parts must match within that same target. "*"
// accepts any game and an empty digest accepts any image, so a target of "*" with both digests
// empty matches everything. A package with no targets matches nothing.
bool targets_match(const ModPackage &package, const std::string &game_id, const std::string &exe_sha256,
                   const std::string &disc_sha256) {
    for (const ModTarget &target : package.targets)
        if ((target.game_id == "*" || target.game_id == game_id) &&
            (target.exe_sha256.empty() || target.exe_sha256 == exe_sha256) &&
            (target.disc_sha256.empty() || target.disc_sha256 == disc_sha256))
            return true;
    return false;
}

// Adds to the error list and keeps going, so one pass can report several problems of a package. It
// needs the complete participants map, because dependencies and conflicts are looked up among the
// enabled packages and not in the catalog.
void check_package(const ModPackage &package, const ModSelection &selection, bool has_entry,
                   const Participants &participants, std::vector<std::string> &errors) {
    for (const ModRequirement &dependency : package.dependencies) {
        const auto found = participants.find(dependency.id);
        if (found == participants.end())
            errors.push_back(package.id + " requires enabled package " + dependency.id);
        else if (!version_satisfies(found->second->version, dependency.version))
            errors.push_back(package.id + " requires " + dependency.id + " " + dependency.version);
    }
    for (const std::string &other : package.conflicts)
        if (participants.count(other) != 0) errors.push_back(package.id + " conflicts with " + other);
    std::string constraint_feature, message;
    if (!package_constraints_satisfied(package, selection, &constraint_feature, &message))
        errors.push_back(package.id + "/" + constraint_feature + ": " + message);
    // Stored option values exist only where the selection has an entry for the package. Without
    // one, defaults are in force and there is nothing to check.
    if (has_entry)
        for (const ModOption &option : package.options) {
            const ModFeature *feature = find_feature(package, option.feature);
            // Values kept for a feature that is off are not checked, so a stale value there can't
            // block the whole plan.
            if (feature == nullptr || !plan_feature_enabled(package, selection, feature->id)) continue;
            const std::map<std::string, std::string> *values = nullptr;
            // Legacy features keep their values on the selection itself, others in their own
            // feature entry. A feature with no entry leaves the pointer null and is skipped below.
            if (feature->legacy) {
                values = &selection.values;
            } else {
                const auto chosen = selection.features.find(feature->id);
                if (chosen != selection.features.end()) values = &chosen->second.values;
            }
            if (values == nullptr) continue;
            const auto stored = values->find(option.id);
            if (stored != values->end() && !valid_option_value(option, stored->second))
                errors.push_back(package.id + "/" + feature->id + ": invalid value for " + option.id);
        }
    constexpr std::string_view builtin = "builtin:";
    // rfind with position 0 is a prefix test. "builtin:abc" gives the id "abc", and the lookup
    // here reports an unknown id before contribute would have to run it.
    if (package.resolver.rfind(builtin, 0) == 0) {
        const std::string id = package.resolver.substr(builtin.size());
        if (mod_builtin_resolver(id) == nullptr)
            errors.push_back(package.id + ": built-in resolver is unavailable: " + id);
    }
}

// unvisited must stay zero: visit_dependencies creates missing marks through operator[], which
// zero-initialises them.
enum class Visit { unvisited = 0, visiting = 1, done = 2 };

// Depth-first walk that appends a package only after its dependencies, so contribute later sees
// dependencies first. If a needs b, visiting a appends b and then a, and a later visit to b
// returns at once because it is done.
void visit_dependencies(const std::string &id, const Participants &participants, std::map<std::string, Visit> &state,
                        std::vector<const ModPackage *> &order, std::vector<std::string> &errors) {
    // A std::map reference stays valid while the recursion below inserts more marks.
    Visit &mark = state[id];
    if (mark == Visit::done) return;
    // Meeting a package that is still being visited means the path has come back to it. With a
    // needing b and b needing a, a visit started at a reports a once and the recursion ends. The
    // order is then meaningless, but resolve stops on the error before using it.
    if (mark == Visit::visiting) {
        errors.push_back("dependency cycle includes " + id);
        return;
    }
    mark = Visit::visiting;
    // at() finds the id because callers pass only participants: resolve iterates over them, and
    // the list below is filtered by them.
    const ModPackage *package = participants.at(id);
    std::vector<std::string> next;
    // Dependencies that aren't taking part are passed over here, since check_package has already
    // reported them.
    for (const ModRequirement &dependency : package->dependencies)
        if (participants.count(dependency.id) != 0) next.push_back(dependency.id);
    // Sorting makes the order depend on ids and not on how a manifest lists its dependencies. A
    // dependency listed twice is harmless, as the second visit finds it done.
    std::sort(next.begin(), next.end());
    for (const std::string &dependency : next) visit_dependencies(dependency, participants, state, order, errors);
    state[id] = Visit::done;
    order.push_back(package);
}

// A patch without an integer condition passes. Otherwise the option's effective text must parse as
// a canonical integer. Text that doesn't parse drops the patch under every operator, so even "ne
// 5" fails for an empty value.
bool integer_predicate_holds(const ModPackage &package, const ModSelection &selection, const ModPatch &patch) {
    if (!patch.has_when_integer) return true;
    std::int64_t value = 0;
    if (!parse_canonical_int64(effective_option_value(package, selection, patch.feature, patch.when_integer_option),
                               value))
        return false;
    const std::int64_t other = patch.when_integer_value;
    switch (patch.when_integer_op) {
        case ModIntegerPredicateOp::eq: return value == other;
        case ModIntegerPredicateOp::ne: return value != other;
        case ModIntegerPredicateOp::lt: return value < other;
        case ModIntegerPredicateOp::le: return value <= other;
        case ModIntegerPredicateOp::gt: return value > other;
        case ModIntegerPredicateOp::ge: return value >= other;
    }
    return false;
}

// The sort is stable, so entries with equal order keep their manifest sequence: orders 5, 1, 5
// become 1, first 5, second 5. Only the pointers move, and the entries must outlive the returned
// list.
template <typename Entry>
std::vector<const Entry *> sorted_by_order(std::vector<const Entry *> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry *a, const Entry *b) { return a->order < b->order; });
    return entries;
}

// The payload of one applying overlay, checked against its manifest digest.
void overlay_payload(const ModPackage &package, const ModOverlay &entry, ModResourceLoader &loader,
                     std::vector<ModResolution::Overlay> &overlays, std::vector<std::string> &errors) {
    const std::string side = package.id + "/" + entry.feature + ": ";
    std::vector<std::uint8_t> bytes;
    // An overlay without a resource id is a whole file of its own. One with an id is a slice of
    // that resource, starting at resource_offset and entry.size bytes long.
    if (entry.resource.empty()) {
        std::string message;
        if (!read_file(entry.file, bytes, &message)) {
            errors.push_back(side + message);
            return;
        }
    } else {
        const ModResource *resource = find_resource(package, entry.feature, entry.resource);
        ModMediaBytes loaded;
        std::string message;
        // A load that fails without a message isn't returned from here; the null bytes lead to the
        // general message below.
        if (resource != nullptr && !loader.load_resource_bytes(*resource, loaded, &message) && !message.empty()) {
            errors.push_back(side + message);
            return;
        }
        // The cast of a negative offset would wrap, so the sign is tested in the condition below
        // before start is used. The size is compared with start before the subtraction, which
        // keeps that from wrapping. With 100 bytes, offset 90 and size 20, 10 bytes remain and the
        // slice is refused.
        const std::uint64_t start = std::uint64_t(entry.resource_offset);
        if (resource == nullptr || loaded == nullptr || entry.resource_offset < 0 || loaded->size() < start ||
            loaded->size() - start < entry.size) {
            errors.push_back(side + "overlay resource is unavailable or out of bounds");
            return;
        }
        bytes.assign(loaded->begin() + std::ptrdiff_t(start), loaded->begin() + std::ptrdiff_t(start + entry.size));
    }
    // Both sources meet here. The size is compared first, so a file of the wrong length is refused
    // without hashing it.
    if (bytes.size() != entry.size || fingerprint_text(bytes) != entry.sha256) {
        errors.push_back(side + "overlay payload changed after installation");
        return;
    }
    overlays.push_back({entry.target, std::uint64_t(entry.offset), std::move(bytes), entry.sha256,
                        entry.expected_sha256, package.id, entry.feature});
}

// Carries references to locals of resolve, so it must not outlive that call. The plan can be
// changed through a const Contribution because const doesn't reach through a reference member.
struct Contribution {
    const Participants &participants;
    const std::map<std::string, ModSelection> &selections;
    const ModPackageManager &manager;
    bool skip_prepared_media;
    ModResolution &plan;
};

// Adds one package's content to the shared plan. Errors don't stop it, so later entries are still
// looked at and resolve discards the content at the end. It must be called in dependency order, as
// the plan's lists keep the order in which packages contribute.
void contribute(const ModPackage &package, const Contribution &with) {
    ModResolution &plan = with.plan;
    const ModSelection &selection = plan_selection(with.selections, package.id);
    constexpr std::string_view builtin = "builtin:";
    // A built-in resolver takes the place of the derived discs and patches in the manifest.
    // Overlays, plugins and resources further down are handled for both kinds of package.
    if (package.resolver.rfind(builtin, 0) == 0) {
        const ModBuiltinResolver *resolver = mod_builtin_resolver(package.resolver.substr(builtin.size()));
        const ModBuiltinResolverContext context{&with.participants, &with.selections};
        // The general message is added only when the plan holds no error at all, so a refusal
        // can't go unreported and a more exact message isn't followed by a vague one.
        if (resolver != nullptr && !(*resolver)(package, selection, context, plan.writes, plan.errors) &&
            plan.errors.empty())
            plan.errors.push_back(package.id + ": built-in resolver failed");
    } else {
        // Derived discs are read only for a package whose first feature is legacy, and they follow
        // the package-wide switch. Their conditions are looked up under the feature id "legacy".
        if (!package.features.empty() && package.features.front().legacy && selection.enabled)
            for (const ModDerivedDisc &disc : package.derived_discs)
                if (conditions_match(package, selection, "legacy", disc.conditions))
                    plan.derived_discs.push_back({disc.kind, disc.patch, disc.patch_sha256,
                                                  std::uint64_t(disc.output_size), disc.output_sha256, package.id});
        std::vector<const ModPatch *> patches;
        for (const ModPatch &patch : package.patches)
            if (applies(package, selection, patch.feature, patch.conditions) &&
                integer_predicate_holds(package, selection, patch))
                patches.push_back(&patch);
        for (const ModPatch *patch : sorted_by_order(std::move(patches)))
            convert_patch(package, selection, *patch, plan.writes, plan.errors);
    }
    // Skipping touches only packages that declare preparation steps. Their overlays taken from
    // resources and their resource list are left out, while patches, plugins and overlays from
    // plain files stay.
    const bool skip_media = with.skip_prepared_media && !package.prepare.empty();
    ModResourceLoader loader(package, selection, with.manager.resource_base());
    std::vector<const ModOverlay *> overlays;
    for (const ModOverlay &overlay : package.overlays) {
        if (!applies(package, selection, overlay.feature, overlay.conditions)) continue;
        if (skip_media && !overlay.resource.empty()) continue;
        // The condition may name a feature of another package. A package that isn't taking part
        // counts as off, so an overlay with when_feature_enabled false applies when the other
        // package is absent.
        if (overlay.has_when_feature) {
            const auto other = with.participants.find(overlay.when_feature_package);
            const bool on = other != with.participants.end() &&
                            plan_feature_enabled(*other->second, plan_selection(with.selections, other->first),
                                                 overlay.when_feature_feature);
            if (on != overlay.when_feature_enabled) continue;
        }
        overlays.push_back(&overlay);
    }
    // Sorting follows filtering, so only overlays that apply have their payload read and checked.
    for (const ModOverlay *overlay : sorted_by_order(std::move(overlays)))
        overlay_payload(package, *overlay, loader, plan.overlays, plan.errors);
    std::vector<const ModPlugin *> plugins;
    for (const ModPlugin &plugin : package.plugins)
        if (applies(package, selection, plugin.feature, plugin.conditions)) plugins.push_back(&plugin);
    for (const ModPlugin *plugin : sorted_by_order(std::move(plugins))) {
        // Only plugins that apply are looked up, so an unregistered plugin behind a disabled
        // feature doesn't stop the plan.
        if (!mod_plugin_registered(plugin->id)) {
            plan.errors.push_back(package.id + "/" + plugin->feature + ": trusted plugin is unavailable: " + plugin->id);
            continue;
        }
        plan.plugins.push_back({plugin->id, package.id, plugin->feature, plugin->local_view, plugin->input,
                                plugin->host_output, plugin->host_only});
    }
    // Leaving here also skips the check for required resources, so none of them can be reported as
    // not selected in this mode.
    if (skip_media) return;
    for (const ModResource &resource : package.resources) {
        if (resource.input_only || !applies(package, selection, resource.feature, resource.conditions)) continue;
        // The path comes from the selection and the declared resource, with the manager's
        // generated default passed in as well. It is then placed against the resource base before
        // use.
        const std::filesystem::path chosen =
            effective_resource_path(package, selection, resource.feature, resource.id,
                                    with.manager.generated_resource_default(package.id, resource.feature, resource.id));
        const std::filesystem::path path = resource_path_in(with.manager.resource_base(), chosen);
        const std::string side = package.id + "/" + resource.feature + ": ";
        // No path means nothing was chosen. That is an error for a required resource, while an
        // optional one is quietly left out.
        if (path.empty()) {
            if (resource.required) plan.errors.push_back(side + "required resource not selected: " + resource.id);
            continue;
        }
        ModResolution::Resource record{package.id, resource.feature, resource.id, path, resource.format,
                                       resource.sha256, nullptr};
        // With a declared digest the bytes are loaded now and kept in the record. Without one the
        // record carries the path and null bytes, so readers of the plan must handle both.
        if (!resource.sha256.empty()) {
            ModMediaBytes bytes;
            std::string message;
            if (!loader.load_resource_bytes(resource, bytes, &message)) {
                plan.errors.push_back(side + resource.id + ": " + message);
                continue;
            }
            record.bytes = std::move(bytes);
        }
        plan.resources.push_back(std::move(record));
    }
}

// The first plugin with an id is kept, in contribution order. A repeat from the same package and
// feature is dropped quietly, while one from elsewhere gives a diagnostic and an error, which
// makes resolve fail.
void one_plugin_per_id(ModResolution &plan) {
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin &plugin : plan.plugins) {
        const auto first = std::find_if(kept.begin(), kept.end(),
                                        [&](const ModResolution::Plugin &other) { return other.id == plugin.id; });
        if (first == kept.end()) {
            kept.push_back(std::move(plugin));
            continue;
        }
        if (first->package == plugin.package && first->feature == plugin.feature) continue;
        const std::string message = plugin.package + "/" + plugin.feature + " collides at plugin:" + plugin.id +
                                    " with " + first->package + "/" + first->feature;
        plan.diagnostics.push_back(
            {message, "plugin:" + plugin.id, plugin.package, plugin.feature, first->package, first->feature});
        plan.errors.push_back(message);
    }
    plan.plugins = std::move(kept);
}

// Clears the content lists but leaves errors, diagnostics and implicit features, so a failed plan
// still explains itself. A new content list in the plan has to be cleared here too.
void drop_content(ModResolution &plan) {
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
}

}  // namespace

// Works in stages: pick the participants, check them against each other, order them, collect
// content, settle collisions, then fingerprint. Errors are gathered throughout and tested twice.
// ok is set to true only at the very end, so callers must test it before using the content.
ModResolution ModPackageManager::resolve(const std::string &game_id, const std::string &exe_sha256,
                                         const std::string &disc_sha256, bool skip_prepared_media) const {
    ModResolution plan;
    // These effective selections are used for every later lookup, so all stages judge the same
    // state.
    const std::map<std::string, ModSelection> effective =
        effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);

    Participants participants;
    for (const auto &[id, versions] : catalog) {
        (void)versions;
        const ModSelection &selection = plan_selection(effective, id);
        const ModPackage *package = find_selected(catalog, id, selection);
        if (package == nullptr) {
            // Reported only when there is a selection for the id; a catalog entry that yields no
            // package and was never selected is passed over.
            if (effective.count(id) != 0) plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // Tested before the targets, so a package that is wholly off raises no error for being
        // made for another game.
        if (!has_enabled_feature(*package, selection)) continue;
        if (targets_match(*package, game_id, exe_sha256, disc_sha256))
            participants.emplace(id, package);
        else
            plan.errors.push_back("package does not target this game/image: " + id);
    }
    // Runs after the map is complete. Checked during the loop above, a package could miss a
    // dependency whose id sorts later.
    for (const auto &[id, package] : participants)
        check_package(*package, plan_selection(effective, id), effective.count(id) != 0, participants, plan.errors);

    std::vector<const ModPackage *> order;
    std::map<std::string, Visit> state;
    // Participants iterate by id, so independent packages are ordered by name and the same set
    // gives the same order.
    for (const auto &[id, package] : participants) {
        (void)package;
        visit_dependencies(id, participants, state, order, plan.errors);
    }
    // Stops before payloads are read or resolvers run. The content lists are still empty at this
    // point, so there is nothing to drop.
    if (!plan.errors.empty()) return plan;

    const Contribution with{participants, effective, *this, skip_prepared_media, plan};
    for (const ModPackage *package : order) contribute(*package, with);

    // Counts providers and not packages, so two active discs from one package also fail. Packages
    // a and b give the list "a, b".
    if (plan.derived_discs.size() > 1) {
        std::string ids;
        for (const ModResolution::DerivedDisc &disc : plan.derived_discs)
            ids += (ids.empty() ? "" : ", ") + disc.package;
        plan.errors.push_back("more than one derived-disc provider is active: " + ids);
    }
    one_plugin_per_id(plan);
    // Writes are admitted first because the overlay step is handed the plan's writes.
    admit_writes(plan.writes, plan.diagnostics, plan.errors);
    admit_overlays(plan.writes, plan.overlays, plan.diagnostics, plan.errors);

    // The plan keeps its own packages: the catalog may be rescanned while a
    // committed plan is still read.
    for (const ModPackage *package : order) plan.packages.push_back(std::make_shared<const ModPackage>(*package));
    // Needs plan.packages filled and collisions settled, and may add errors of its own. The error
    // test therefore comes after it, and a plan with errors never gets a fingerprint.
    const std::string text = canonical_resolution(plan.packages, effective, plan.writes, plan.overlays,
                                                  plan.derived_discs, plan.plugins, plan.resources, disc_sha256,
                                                  &plan.errors);
    if (!plan.errors.empty()) {
        drop_content(plan);
        return plan;
    }
    plan.fingerprint = fingerprint_text(text);
    plan.selections = effective;
    plan.ok = true;
    return plan;
}

}  // namespace VexilCastV4
