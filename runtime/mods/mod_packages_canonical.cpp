// The canonical text of a plan: what peers compare, so every byte of it is
// fixed. Host-only content stays out because it changes nothing they compute.
#include <fmt/format.h>

#include "mod_packages.h"

namespace VexilCastV4 {

namespace {

// A package with no features also returns true, as no feature speaks against it, and
// canonical_resolution then writes no id@version line for it.
bool all_host_only(const ModPackage &package) {
    for (const ModFeature &feature : package.features)
        if (!feature.host_only) return false;
    return true;
}

// The first package with this id decides. An unknown package or feature gives false, so the
// resource that asked is kept in the text rather than dropped.
bool host_only_feature(const std::vector<std::shared_ptr<const ModPackage>> &packages, const std::string &package_id,
                       const std::string &feature_id) {
    for (const auto &package : packages) {
        if (package->id != package_id) continue;
        const ModFeature *feature = find_feature(*package, feature_id);
        return feature != nullptr && feature->host_only;
    }
    return false;
}

// A line feed in a value would end its line early and let another plan
// write the same text.
void refuse_line_feed(const std::string &text, const std::string &what, std::vector<std::string> *refusals) {
    // A null `refusals` turns the check off. A refusal is reported beside the text and does not
    // stop it: the callers append the value either way.
    if (refusals != nullptr && text.find('\n') != std::string::npos)
        refusals->push_back(what + " holds a line feed the content fingerprint cannot tell apart");
}

void package_lines(const ModPackage &package, const ModSelection *entry, std::string &text,
                   std::vector<std::string> *refusals) {
    text += package.id + "@" + package.version + "\n";
    for (const ModFeature &feature : package.features) {
        // This skips the feature's option lines as well as its switch.
        if (feature.host_only) continue;
        const ModFeatureSelection *chosen = nullptr;
        // A legacy feature keeps its switch and values on the selection itself, so `chosen` stays
        // null for it; a declared feature has its own entry under `features`.
        if (entry != nullptr && !feature.legacy) {
            const auto found = entry->features.find(feature.id);
            if (found != entry->features.end()) chosen = &found->second;
        }
        // The manifest default holds unless the selection overrides it. An entry for a declared
        // feature may exist merely because an option was stored, so it decides the switch only
        // when `explicit_enabled` is set.
        bool enabled = feature.default_enabled;
        if (entry != nullptr && feature.legacy)
            enabled = entry->enabled;
        else if (chosen != nullptr && chosen->explicit_enabled)
            enabled = chosen->enabled;
        text += "feature:" + feature.id + "=" + (enabled ? "enabled" : "disabled") + "\n";
        const std::map<std::string, std::string> *values =
            feature.legacy ? (entry != nullptr ? &entry->values : nullptr) : (chosen != nullptr ? &chosen->values : nullptr);
        // Walking the declared options, not the stored values, fixes the line order and leaves out
        // stored values the package does not declare. Writing defaults out makes an unset option
        // and one set to its default give the same line.
        for (const ModOption &option : package.options) {
            if (option.feature != feature.id) continue;
            std::string value = option.default_value;
            if (values != nullptr) {
                const auto stored = values->find(option.id);
                if (stored != values->end()) value = stored->second;
            }
            refuse_line_feed(value, package.id + "/" + feature.id + ": option " + option.id, refusals);
            text += "feature:" + feature.id + ":" + option.id + "=" + value + "\n";
        }
    }
}

}  // namespace

// The lists are written in the order they arrive, with no sorting here, so peers agree only if
// each passes them in the same order.
std::string canonical_resolution(const std::vector<std::shared_ptr<const ModPackage>> &packages,
                                 const std::map<std::string, ModSelection> &selections,
                                 const std::vector<ModResolution::Write> &writes,
                                 const std::vector<ModResolution::Overlay> &overlays,
                                 const std::vector<ModResolution::DerivedDisc> &derived_discs,
                                 const std::vector<ModResolution::Plugin> &plugins,
                                 const std::vector<ModResolution::Resource> &resources,
                                 const std::string &disc_digest, std::vector<std::string> *refusals) {
    std::string text = "source_disc=" + disc_digest + "\n";
    for (const auto &package : packages) {
        if (all_host_only(*package)) continue;
        const auto entry = selections.find(package->id);
        package_lines(*package, entry != selections.end() ? &entry->second : nullptr, text, refusals);
    }
    for (const ModResolution::Write &write : writes) {
        // Without fields the write replaces its whole range. Offsets are bare hexadecimal: 4096 is
        // written as 1000.
        if (write.fields.empty()) {
            text += fmt::format("{}@{:x}:{}>{}:{}:{}\n", patch_target_name(write.target), write.offset,
                                hex_bytes(write.expected), hex_bytes(write.replace), write.package, write.feature);
            continue;
        }
        // A sparse write gives its expected bytes once as the guard, then the offset and bytes of
        // each field it owns. Fields at 2 and 10 start with 2= and a=, and each ends in a comma,
        // the last one too.
        text += fmt::format("sparse_{}@{:x}:guard={}:owned=", patch_target_name(write.target), write.offset,
                            hex_bytes(write.expected));
        for (const ModResolution::Write::Field &field : write.fields)
            text += fmt::format("{:x}={},", field.offset, hex_bytes(field.bytes));
        text += ":" + write.package + ":" + write.feature + "\n";
    }
    for (const ModResolution::Overlay &overlay : overlays)
        text += fmt::format("{}@{:x}:{}:{}:{}:{}\n",
                            overlay.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay",
                            overlay.offset, overlay.sha256, overlay.expected_sha256, overlay.package, overlay.feature);
    for (const ModResolution::DerivedDisc &disc : derived_discs)
        text += fmt::format("derived_disc:{}:{}:{}:{}:{}\n", disc.kind, disc.patch_sha256, disc.output_size,
                            disc.output_sha256, disc.package);
    // A plugin carries its own host-only flag; a resource does not, so its feature is looked up
    // below.
    for (const ModResolution::Plugin &plugin : plugins)
        if (!plugin.host_only) text += "plugin:" + plugin.id + ":" + plugin.package + ":" + plugin.feature + "\n";
    for (const ModResolution::Resource &resource : resources) {
        if (host_only_feature(packages, resource.package, resource.feature)) continue;
        std::string value;
        // With the bytes loaded, format, size and digest identify the resource, and where the file
        // lies on a peer's disk makes no difference. Without them the path itself is compared.
        if (resource.bytes != nullptr) {
            value = fmt::format("{}:{}:{}", resource.format, resource.bytes->size(), resource.sha256);
        } else {
            // u8string() gives char8_t text, which does not convert to std::string, so it is
            // copied unit by unit.
            const std::u8string path = resource.path.u8string();
            value.assign(path.begin(), path.end());
            refuse_line_feed(value, resource.package + "/" + resource.feature + ": resource " + resource.id, refusals);
        }
        text += "resource:" + resource.package + ":" + resource.feature + ":" + resource.id + "=" + value + "\n";
    }
    return text;
}

}  // namespace VexilCastV4
