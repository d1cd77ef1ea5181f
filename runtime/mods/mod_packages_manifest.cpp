// manifest.toml into a checked ModPackage. Every check throws its message;
// the one handler in read_manifest turns the first into the error text.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include "config_paths.h"
#include "config_toml.h"
#include "mod_packages.h"
#include "mod_packages_toml.h"

namespace VexilCastV4 {

namespace {

// Upper end of the format_version range that read_package_checks accepts; the lower end is 1.
// Single keys have their own gates through at_least, so raising this number admits newer manifests
// but opens or closes no key by itself.
constexpr int FORMAT_VERSION_MAX = 13;

// The noreturn mark lets a final else branch end in this call, as the unknown type and unknown
// kind branches do, without a return value or a failure flag to carry on.
[[noreturn]] void refuse(const std::string &message) { throw std::runtime_error(message); }

// Once this returns, the lines after it may rely on the condition. The condition is evaluated in
// full before the call, so a test that dereferences or indexes needs its guard earlier in the same
// && chain. Texts with a runtime part go through refuse behind an if, so they are built on failure
// only.
void need(bool ok, const char *message) {
    if (!ok) refuse(message);
}

// Type test behind fallback, with one branch for each type fallback is used with in this code:
// string, 64-bit integer and boolean. Another type needs its own branch, because without one no
// return statement is reached.
template <typename T>
bool holds(const toml::value &value) {
    if constexpr (std::is_same_v<T, std::string>) return value.is_string();
    if constexpr (std::is_same_v<T, std::int64_t>) return value.is_integer();
    if constexpr (std::is_same_v<T, bool>) return value.is_boolean();
}

// Absent key or another type: the TOML reader's message.
template <typename T>
T required(const toml::value &table, const char *key) {
    return toml::find<T>(table, key);
}

// Absent: the default; another type: the TOML reader's message.
template <typename T>
T optional(const toml::value &table, const char *key, T fallback_value) {
    return table.contains(key) ? toml::get<T>(table.at(key)) : fallback_value;
}

// Absent or another type: the default, silently.
template <typename T>
T fallback(const toml::value &table, const char *key, T fallback_value) {
    if (!table.contains(key)) return fallback_value;
    const toml::value &value = table.at(key);
    // The type is tested before the conversion, so a mismatch cannot throw. A patch with order =
    // "3" is treated like one without order and takes its position in the list.
    return holds<T>(value) ? toml::get<T>(value) : fallback_value;
}

// Lets callers loop without asking first whether the key exists: an absent key gives zero rounds.
// A key that holds something other than an array still throws from as_array. The empty array is
// static because a reference is returned and must outlive the call.
const toml::array &array_of(const toml::value &table, const char *key) {
    static const toml::array none;
    return table.contains(key) ? table.at(key).as_array() : none;
}

// Tables that name their keys refuse any other; the first in byte order is named.
void allow_only(const toml::value &table, std::initializer_list<std::string_view> keys, const std::string &what) {
    // All unknown keys are collected before one is named. The set sorts them, so the message does
    // not depend on the order in which the table yields its keys.
    std::set<std::string> unknown;
    for (const auto &[key, value] : table.as_table())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) unknown.insert(key);
    if (!unknown.empty()) refuse(what + " has unknown field: " + *unknown.begin());
}

bool begins_http(const std::string &url) { return url.starts_with("https://") || url.starts_with("http://"); }

// Names match exactly and with case. On an unknown name out is left as it was, so callers must act
// on the result; both wrap the call in need.
bool encoding_from_name(const std::string &name, ModValueEncoding &out) {
    static const std::pair<const char *, ModValueEncoding> names[] = {
        {"u8", ModValueEncoding::u8},
        {"u16le", ModValueEncoding::u16le},
        {"u32le", ModValueEncoding::u32le},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
    };
    for (const auto &[text, encoding] : names)
        if (name == text) {
            out = encoding;
            return true;
        }
    return false;
}

// Reads four bytes, lowest first: 34 12 02 3C gives 0x3C021234. Each byte is widened to unsigned
// before the shift, since a byte of 0x80 or more shifted by 24 as int would run into the sign bit.
// The caller must have made sure that at + 4 is within the vector.
std::uint32_t word_at(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// LUI r (from register 0, r not 0) followed by ORI r, r.
bool linked_lui_ori(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    // Eight bytes from at must exist. read_replace_from proves it by requiring an expected size of
    // 8, read_dynamic_field by calling ends_inside first.
    const std::uint32_t lui = word_at(bytes, at);
    const std::uint32_t ori = word_at(bytes, at + 4);
    const std::uint32_t reg = lui >> 16 & 31;
    // The two immediates form one 32-bit value only if both instructions work on the same
    // register. Example: 0x3C021234 has opcode 15, source 0 and target 2; 0x34425678 has opcode
    // 13, source 2 and target 2, so the pair is linked. Register 0 is excluded because writes to
    // it are discarded.
    return lui >> 26 == 15 && (lui >> 21 & 31) == 0 && reg != 0 && ori >> 26 == 13 && (ori >> 21 & 31) == reg &&
           (ori >> 16 & 31) == reg;
}

// start + length <= size without overflow; start is never negative here.
bool ends_inside(std::int64_t start, std::uint64_t length, std::size_t size) {
    const auto begin = static_cast<std::uint64_t>(start);
    // The length is compared with the room left instead of adding it to the start. With size 8,
    // start 6 and length 2 fits; start 7 leaves one byte and fails. The first test keeps the
    // subtraction from wrapping.
    return begin <= size && length <= size - begin;
}

// A package-relative name that stays inside the package once links are followed.
bool inside_package(const std::filesystem::path &package_dir, const std::string &name) {
    std::error_code ec;
    // A manifest path without a directory part has an empty parent, which is taken as the current
    // directory. weakly_canonical resolves links in the part of the path that exists and accepts a
    // tail that does not.
    const std::filesystem::path root =
        std::filesystem::weakly_canonical(package_dir.empty() ? std::filesystem::path(".") : package_dir, ec);
    if (ec) return false;
    // Resolved again after joining, so a link below the package folder is followed before the
    // comparison. An absolute name replaces root in the join and then fails the relative test
    // below.
    const std::filesystem::path joined = std::filesystem::weakly_canonical(root / path_from_utf8(name), ec);
    if (ec) return false;
    const std::filesystem::path relative = joined.lexically_relative(root);
    // Both paths are resolved, so comparing them as text is enough. With root /mods/a, a link
    // leading to /mods/b/y gives ../b/y and is refused. A result of "." is the package folder
    // itself, and an empty one means that no relative path exists; both are refused too.
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

// Fills one ModPackage from one parsed manifest. Each step appends to the package and later steps
// look up what earlier ones stored, so the package doubles as the symbol table for feature, option
// and resource references. A failed check leaves by exception with the package half filled, and
// read_manifest reports that as false.
class ManifestReader {
public:
    // Root, path and package are kept as references and must outlive the reader. The package
    // should be freshly reset, because the lists are appended to and never cleared here.
    ManifestReader(const toml::value &root, const std::filesystem::path &manifest_path, ModPackage &package)
        : root_(root), manifest_path_(manifest_path), p_(package) {}

    // The order is a dependency chain. Metadata sets format_, which at_least needs. The package
    // checks set package_dir and prepare. Features come before everything that names an owner,
    // options before all conditions, constraints and option-driven patches, and targets and
    // resources before overlays. close_host_only looks at the finished lists and must stay last.
    void read() {
        read_metadata();
        read_package_checks();
        read_targets();
        read_dependencies();
        read_features();
        read_options();
        read_resources();
        read_constraints();
        read_requirements();
        read_patches();
        read_overlays();
        read_plugins();
        read_derived_discs();
        close_host_only();
    }

private:
    const toml::value &root_;
    const std::filesystem::path &manifest_path_;
    ModPackage &p_;
    // Held in 64 bits as read from the manifest. It is 0 until read_metadata runs, so at_least
    // would be false for every gate before that.
    std::int64_t format_ = 0;
    // Set by read_features. Before that it is false, and owner_of would assign every entry to the
    // legacy feature.
    bool feature_style_ = false;

    bool at_least(int version) const { return format_ >= version; }

    // Packages without features put their entries under "legacy", the id of the one feature
    // read_features creates for them. Lookups by feature therefore work the same way for both
    // styles. In the legacy style a feature key in the entry is not read.
    std::string owner_of(const toml::value &entry) const {
        return feature_style_ ? required<std::string>(entry, "feature") : std::string("legacy");
    }

    // A missing option and an option of another type both give null, so callers report the two
    // cases with one message.
    const ModOption *integer_option(const std::string &feature, const std::string &id) const {
        const ModOption *option = find_option(p_, feature, id);
        return option != nullptr && option->type == ModOptionType::integer ? option : nullptr;
    }

    void read_metadata() {
        // The range of the version is tested later, in read_package_checks. A manifest with
        // version 14 and no id is therefore reported for the missing id, not for its version.
        format_ = required<std::int64_t>(root_, "format_version");
        p_.id = required<std::string>(root_, "id");
        p_.version = required<std::string>(root_, "version");
        p_.name = required<std::string>(root_, "name");
        p_.author = optional<std::string>(root_, "author", "");
        std::set<std::string> link_names;
        for (const toml::value &entry : array_of(root_, "author_link")) {
            ModAuthorLink link{required<std::string>(entry, "name"), required<std::string>(entry, "url")};
            // insert reports false for a name already seen, which catches duplicates in the same
            // step that records the name. Only names must differ; two links may share a URL.
            need(!link.name.empty() && link_names.insert(link.name).second, "empty or duplicate author link name");
            need(begins_http(link.url), "author link URL must use http or https");
            p_.author_links.push_back(std::move(link));
        }
        p_.description = optional<std::string>(root_, "description", "");
        p_.license = optional<std::string>(root_, "license", "");
        p_.source_name = optional<std::string>(root_, "source_name", "");
        p_.source_url = optional<std::string>(root_, "source_url", "");
        if (!p_.source_url.empty()) {
            need(begins_http(p_.source_url), "source URL must use http or https");
            if (p_.source_name.empty()) p_.source_name = "Project page";
        }
        p_.resolver = optional<std::string>(root_, "resolver", "declarative");
        p_.save_compatibility = optional<std::string>(root_, "save_compatibility", "shared");
        // Besides checking the text, the call stores the channel in the package. read_features
        // then hands that value to each feature as its starting channel.
        need(mod_channel_from_name(optional<std::string>(root_, "channel", "stable"), p_.channel),
             "channel must be stable, experimental or developer");
    }

    void read_package_checks() {
        // Base for overlay files and derived disc patches, so it has to be set before those steps
        // run.
        p_.package_dir = manifest_path_.parent_path();
        // Tested on the 64-bit value before the narrowing below. 4294967297 would otherwise become
        // 1 in 32 bits and pass as a known version.
        need(format_ >= 1 && format_ <= FORMAT_VERSION_MAX, "unsupported format_version");
        p_.format_version = static_cast<std::int32_t>(format_);
        need(valid_id(p_.id), "invalid package id");
        // The version names the install folder that removal deletes.
        need(valid_package_version(p_.version), "invalid semantic version");
        need(!p_.name.empty(), "package name is empty");
        need(p_.resolver == "declarative" || p_.resolver.starts_with("builtin:"),
             "resolver must be declarative or builtin:<id>");
        need(p_.save_compatibility == "shared" || p_.save_compatibility == "isolated",
             "save_compatibility must be shared or isolated");
        p_.prepare = fallback<std::string>(root_, "prepare", "");
        // Leaving prepare empty is fine in every version. A non-empty value implies version 9 from
        // here on, and read_resource_binding later asks for one before it accepts input resources.
        need(p_.prepare.empty() || (at_least(9) && valid_id(p_.prepare)),
             "media preparation requires format_version 9 and a valid provider id");
    }

    void read_targets() {
        for (const toml::value &entry : array_of(root_, "target")) {
            // Both hashes may be absent, and their form is not looked at here. read_overlays comes
            // back to disc_sha256 and demands a valid one on each target, but only when the
            // package has overlays.
            ModTarget target{required<std::string>(entry, "game_id"), optional<std::string>(entry, "exe_sha256", ""),
                             optional<std::string>(entry, "disc_sha256", "")};
            need(!target.game_id.empty(), "target game_id is empty");
            p_.targets.push_back(std::move(target));
        }
        need(!p_.targets.empty(), "package has no [[target]] entries");
    }

    void read_dependencies() {
        for (const toml::value &entry : array_of(root_, "dependency")) {
            ModRequirement dependency{required<std::string>(entry, "id"), optional<std::string>(entry, "version", "*")};
            need(valid_id(dependency.id), "invalid dependency id");
            p_.dependencies.push_back(std::move(dependency));
        }
        for (const toml::value &entry : array_of(root_, "conflicts")) {
            // Conflicts are plain strings, not tables like the dependencies, so the entry itself
            // is converted and carries no version range.
            std::string id = toml::get<std::string>(entry);
            need(valid_id(id), "invalid conflict id");
            p_.conflicts.push_back(std::move(id));
        }
    }

    void read_features() {
        // The presence of the key decides the style, not its content. An empty feature list is
        // thus a feature-style package that fails below, not a legacy one.
        feature_style_ = root_.contains("feature");
        if (!feature_style_) {
            // A legacy package gets one feature built from the package's own fields. It is what
            // find_feature returns for the owner "legacy", so the later steps need no special
            // case.
            ModFeature legacy;
            legacy.id = "legacy";
            legacy.name = p_.name;
            legacy.author = p_.author;
            legacy.description = p_.description;
            legacy.channel = p_.channel;
            legacy.legacy = true;
            p_.features.push_back(std::move(legacy));
            return;
        }
        const toml::array &entries = array_of(root_, "feature");
        need(!entries.empty(), "package has no [[feature]] entries");
        for (const toml::value &entry : entries) {
            ModFeature feature;
            feature.id = required<std::string>(entry, "id");
            feature.name = required<std::string>(entry, "name");
            feature.author = optional<std::string>(entry, "author", "");
            feature.description = optional<std::string>(entry, "description", "");
            feature.group = optional<std::string>(entry, "group", "General");
            feature.default_enabled = fallback<bool>(entry, "default_enabled", false);
            feature.hidden = fallback<bool>(entry, "hidden", false);
            feature.quick = fallback<bool>(entry, "quick", false);
            // The package channel comes first and is replaced further down only if the feature
            // names its own.
            feature.channel = p_.channel;
            if (entry.contains("vsync")) {
                const std::string vsync = toml::get<std::string>(entry.at("vsync"));
                need(at_least(11), "feature vsync requires format_version 11");
                // "off" is the one accepted value. A feature that does not want to touch vsync
                // leaves the key out.
                need(vsync == "off", "feature vsync must be \"off\"");
                feature.vsync_off = true;
            }
            if (entry.contains("channel")) {
                const std::string channel = toml::get<std::string>(entry.at("channel"));
                need(at_least(6), "per-feature channel requires format_version 6");
                // Writes straight into feature.channel, replacing the inherited value. An unknown
                // name throws, so the feature never gets stored with a doubtful channel.
                need(mod_channel_from_name(channel, feature.channel),
                     "channel must be stable, experimental or developer");
            }
            // The feature is appended after this test, so the lookup sees earlier entries only and
            // the second of two equal ids is the one refused.
            need(valid_id(feature.id) && find_feature(p_, feature.id) == nullptr, "invalid or duplicate feature id");
            need(!feature.name.empty(), "feature name is empty");
            p_.features.push_back(std::move(feature));
        }
    }

    // Handles the keys that arrived with format versions 12 and 13 and runs before the type's own
    // values are read. Three cases part here: a display_divisor is given, neither divisor nor
    // slider, and a slider alone. Only options with a slider reach the last two checks.
    void read_option_slider_rules(const toml::value &entry, const ModOption &option, const std::string &type) {
        // Presence counts, not the value, so even an explicit display_divisor = 1 needs version 13
        // and an integer slider.
        if (entry.contains("display_divisor")) {
            need(at_least(13) && type == "integer" && option.slider,
                 "display_divisor requires a format-13 integer slider");
            static const std::int64_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
            // 100 passes and 250 is refused, as the value must equal one of the listed powers.
            need(std::find(std::begin(powers), std::end(powers), option.display_divisor) != std::end(powers),
                 "display_divisor must be a power of ten from 1 to 1000000");
        } else if (!option.slider) {
            const char *version_message = "binding/slider options require format_version 12";
            if (type == "binding") need(at_least(12), version_message);
            // The version is tested before the type. A boolean option with allow_wheel is told
            // about version 12 in a version 11 manifest, and about the binding type from version
            // 12 on.
            if (type != "binding" && option.allow_wheel) {
                need(at_least(12), version_message);
                refuse("allow_wheel requires a binding option");
            }
            return;
        } else {
            need(at_least(12), "binding/slider options require format_version 12");
        }
        // The divisor branch has already settled the type, so this line matters for sliders
        // without a divisor. The check below applies to both, because a slider must be an integer
        // option and allow_wheel belongs to bindings.
        need(type == "integer", "slider requires an integer option");
        need(!option.allow_wheel, "allow_wheel requires a binding option");
    }

    // Turns the type name into option.type and reads the keys that type needs. Type, bounds and
    // choices are stored before valid_option_value is called, because that call judges the default
    // by the option it is given. The default is kept as text for every type.
    void read_option_value_rules(const toml::value &entry, ModOption &option, const std::string &type) {
        if (type == "boolean") {
            option.type = ModOptionType::boolean;
            option.default_value = fallback<std::string>(entry, "default", "false");
            need(option.default_value == "true" || option.default_value == "false",
                 "boolean default must be true or false");
        } else if (type == "choice") {
            option.type = ModOptionType::choice;
            option.default_value = required<std::string>(entry, "default");
            // toml::find is used instead of array_of so that a choice option without any choice
            // list is an error, not an empty list.
            for (const toml::value &choice : toml::find<toml::array>(entry, "choice"))
                option.choices.emplace_back(required<std::string>(choice, "value"),
                                            required<std::string>(choice, "label"));
            need(valid_option_value(option, option.default_value), "choice default is not declared");
        } else if (type == "decimal") {
            option.type = ModOptionType::decimal;
            // Decimal bounds are integers in the manifest while the default is a string, unlike
            // the integer type, where all of them are integers.
            option.min = required<std::int64_t>(entry, "min");
            option.max = required<std::int64_t>(entry, "max");
            option.default_value = required<std::string>(entry, "default");
            need(option.max >= option.min && valid_option_value(option, option.default_value),
                 "invalid decimal bounds/default");
        } else if (type == "binding") {
            option.type = ModOptionType::binding;
            option.default_value = required<std::string>(entry, "default");
            need(valid_option_value(option, option.default_value), "invalid input binding default");
        } else if (type == "integer") {
            option.type = ModOptionType::integer;
            option.min = required<std::int64_t>(entry, "min");
            option.max = required<std::int64_t>(entry, "max");
            option.step = fallback<std::int64_t>(entry, "step", 1);
            // Written as a number in the manifest and stored as text: 40 becomes "40". That way
            // the same validity check serves it as the other types.
            option.default_value = std::to_string(required<std::int64_t>(entry, "default"));
            need(option.max >= option.min && valid_option_value(option, option.default_value),
                 "invalid integer bounds/default");
        } else {
            refuse("unknown option type");
        }
    }

    void read_options() {
        for (const toml::value &entry : array_of(root_, "option")) {
            ModOption option;
            option.feature = owner_of(entry);
            option.id = required<std::string>(entry, "id");
            option.label = required<std::string>(entry, "label");
            option.description = optional<std::string>(entry, "description", "");
            option.group = optional<std::string>(entry, "group", "General");
            option.disabled_by = optional<std::string>(entry, "disabled_by", "");
            const std::string type = required<std::string>(entry, "type");
            option.slider = fallback<bool>(entry, "slider", false);
            option.allow_wheel = fallback<bool>(entry, "allow_wheel", false);
            option.display_divisor = fallback<std::int64_t>(entry, "display_divisor", 1);
            read_option_slider_rules(entry, option, type);
            need(find_feature(p_, option.feature) != nullptr, "option references unknown feature");
            // Ids are unique within a feature, not within the package, so two features may each
            // have an option with the same id.
            need(valid_id(option.id) && find_option(p_, option.feature, option.id) == nullptr,
                 "invalid or duplicate option id");
            read_option_value_rules(entry, option, type);
            p_.options.push_back(std::move(option));
        }
        // A second pass, because disabled_by may name an option that stands later in the manifest.
        // It is looked up in the option's own feature.
        for (const ModOption &option : p_.options) {
            if (option.disabled_by.empty()) continue;
            // Without this test a boolean option could name itself, and the lookup below would
            // accept it.
            need(option.disabled_by != option.id, "option disabled_by references itself");
            const ModOption *switcher = find_option(p_, option.feature, option.disabled_by);
            need(switcher != nullptr && switcher->type == ModOptionType::boolean,
                 "option disabled_by must name a boolean option in the same feature");
        }
    }

    void read_resource_media(const toml::value &entry, ModResource &resource) {
        const bool media_format =
            resource.format == "n64-rom" || resource.format == "psx-disc" || resource.format == "psx-mode2";
        // A resource with neither size nor sha256 passes without an identity unless its format is
        // one of the three media formats. Giving just one of the two keys goes on, and the other
        // then becomes required.
        if (!entry.contains("size") && !entry.contains("sha256") && !media_format) return;
        need(at_least(8), "verified media requires format_version 8");
        const std::int64_t size = required<std::int64_t>(entry, "size");
        resource.sha256 = required<std::string>(entry, "sha256");
        const std::int64_t largest = resource.format == "psx-mode2" ? 1051200000 : 536870912;
        // The size is tested while still signed, so a negative number cannot turn into a huge one
        // in the conversion below. A directory or folder with a size or hash fails on the format
        // part, since a single size and hash describe one file.
        need(size >= 1 && size <= largest && valid_sha256_text(resource.sha256) &&
                 (resource.format == "file" || media_format),
             "invalid verified media identity or format");
        resource.size = static_cast<std::uint64_t>(size);
    }

    // The branches sort resources by where their content comes from: a default inside the package,
    // an input, a hidden entry without default, or none of these. The first match decides, so a
    // resource with a default never reaches the input rules.
    void read_resource_binding(const ModResource &resource) {
        const char *version_message = "source bindings require format_version 9";
        const char *shared_message = "shared_source requires an input resource and valid id";
        if (!resource.default_value.empty()) {
            // A packaged default excludes input_only and shared_source, and it fits only file,
            // directory and folder. Media formats cannot have one.
            need(safe_archive_name(resource.default_value) && !resource.input_only && resource.shared_source.empty() &&
                     (resource.format == "file" || resource.format == "directory" || resource.format == "folder"),
                 "resource default must be a safe package-relative file or folder");
            if (resource.hidden) need(at_least(9), version_message);
        } else if (resource.input_only) {
            need(at_least(9), version_message);
            need(resource.shared_source.empty() || valid_id(resource.shared_source), shared_message);
            // Relies on read_package_checks having stored prepare. It comes after the version
            // test, so an old manifest is told about the version first.
            need(!p_.prepare.empty(), "source inputs require a trusted preparer");
        } else if (resource.hidden) {
            need(at_least(9), version_message);
            need(resource.shared_source.empty(), shared_message);
        } else if (!resource.shared_source.empty()) {
            // shared_source without input_only is refused in every version; the version only picks
            // the message.
            refuse(at_least(9) ? shared_message : version_message);
        }
    }

    void read_resources() {
        if (!root_.contains("resource")) return;
        // The gate applies as soon as the key exists, so even an empty resource list is refused
        // before version 5.
        need(at_least(5), "resources require format_version 5");
        for (const toml::value &entry : array_of(root_, "resource")) {
            ModResource resource;
            resource.feature = owner_of(entry);
            resource.id = required<std::string>(entry, "id");
            resource.label = required<std::string>(entry, "label");
            resource.description = fallback<std::string>(entry, "description", "");
            resource.file_patterns = fallback<std::string>(entry, "file_patterns", "");
            resource.file_description = fallback<std::string>(entry, "file_description", "");
            resource.texture_game_id = fallback<std::string>(entry, "texture_game_id", "");
            resource.format = fallback<std::string>(entry, "format", "file");
            resource.required = fallback<bool>(entry, "required", false);
            resource.shared_source = fallback<std::string>(entry, "shared_source", "");
            resource.input_only = fallback<bool>(entry, "input_only", false);
            resource.hidden = fallback<bool>(entry, "hidden", false);
            resource.default_value = fallback<std::string>(entry, "default", "");
            // Conditions are matched against the options already stored in the package, which is
            // why options are read before resources.
            read_conditions(entry, p_.options, resource.feature, resource.conditions, "resource");
            need(resource.conditions.empty() || at_least(10), "conditional resources require format_version 10");
            read_resource_media(entry, resource);
            read_resource_binding(resource);
            need(find_feature(p_, resource.feature) != nullptr, "resource references unknown feature");
            // Like options, resource ids need to be unique only within their feature.
            need(valid_id(resource.id) && find_resource(p_, resource.feature, resource.id) == nullptr,
                 "invalid or duplicate resource id");
            need(!resource.label.empty(), "resource label is empty");
            static const char *formats[] = {"file", "directory", "folder", "n64-rom", "psx-disc", "psx-mode2"};
            need(std::find(std::begin(formats), std::end(formats), resource.format) != std::end(formats),
                 "unsupported resource format");
            p_.resources.push_back(std::move(resource));
        }
    }

    void read_ordered_integer(const toml::value &entry, ModConstraint &constraint) {
        const std::string direction = required<std::string>(entry, "direction");
        for (const toml::value &id : toml::find<toml::array>(entry, "options"))
            constraint.options.push_back(toml::get<std::string>(id));
        need(direction == "nondecreasing" || direction == "nonincreasing",
             "ordered_integer direction must be nondecreasing or nonincreasing");
        constraint.nonincreasing = direction == "nonincreasing";
        need(constraint.options.size() >= 2, "ordered_integer requires at least two options");
        std::set<std::string> seen;
        // Proves that each listed id is an integer option of the constraint's feature before the
        // ids are used below. Duplicates are looked for afterwards, so an unknown id is reported
        // ahead of a repeated one.
        for (const std::string &id : constraint.options)
            need(integer_option(constraint.feature, id) != nullptr,
                 "ordered_integer must reference same-feature integer options");
        for (const std::string &id : constraint.options)
            need(seen.insert(id).second, "ordered_integer contains a duplicate option");
        std::string reason;
        // Dereferences the lookup without a null test, which holds because the loop above has
        // found every listed id. Keep that loop in front of this.
        const ModValueLookup defaults = [&](const std::string &id) {
            return find_option(p_, constraint.feature, id)->default_value;
        };
        // The rule is tried once with the options' own defaults, so a package whose defaults break
        // its own ordering is refused at load. The reason filled in by the check becomes part of
        // the message.
        if (!constraint_satisfied(p_, constraint, defaults, &reason))
            refuse("constraint defaults are invalid: " + reason);
    }

    void read_constraints() {
        if (!root_.contains("constraint")) return;
        need(at_least(3), "constraints require format_version 3");
        for (const toml::value &entry : array_of(root_, "constraint")) {
            ModConstraint constraint;
            constraint.feature = required<std::string>(entry, "feature");
            const std::string kind = required<std::string>(entry, "kind");
            need(find_feature(p_, constraint.feature) != nullptr, "constraint references unknown feature");
            if (kind == "ordered_integer") {
                constraint.kind = ModConstraintKind::ordered_integer;
                read_ordered_integer(entry, constraint);
            } else if (kind == "requires_feature") {
                constraint.kind = ModConstraintKind::requires_feature;
                // This kind has a later gate than constraints in general: a version 3 manifest may
                // use ordered_integer but not this.
                need(at_least(4), "requires_feature constraints require format_version 4");
                constraint.requires_feature = required<std::string>(entry, "requires_feature");
                need(find_feature(p_, constraint.requires_feature) != nullptr,
                     "requires_feature references unknown feature");
                constraint.requires_option = fallback<std::string>(entry, "requires_option", "");
                constraint.requires_value = fallback<std::string>(entry, "requires_value", "");
                // Both keys or neither: the comparison is between two booleans, so naming only one
                // of them fails.
                need(constraint.requires_option.empty() == constraint.requires_value.empty(),
                     "requires_feature option constraint requires both requires_option and requires_value");
                if (!constraint.requires_option.empty()) {
                    // The option is looked up in the required feature, not in the constraint's
                    // own. The value is then judged by that option's type and bounds.
                    const ModOption *option = find_option(p_, constraint.requires_feature, constraint.requires_option);
                    need(option != nullptr, "requires_feature references unknown option");
                    need(valid_option_value(*option, constraint.requires_value),
                         "requires_feature references invalid option value");
                }
            } else {
                refuse("unknown constraint kind");
            }
            p_.constraints.push_back(std::move(constraint));
        }
    }

    void read_requirements() {
        if (!root_.contains("requirement")) return;
        need(feature_style_, "requirements require explicit [[feature]] ownership");
        need(at_least(7), "requirements require format_version 7");
        for (const toml::value &entry : array_of(root_, "requirement")) {
            // The when keys are listed although this method does not read them itself; they belong
            // to the conditions read from the same entry below. A new key must be added here or
            // the entry is refused.
            allow_only(entry,
                       {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                       "requirement");
            ModFeatureRequirement requirement;
            requirement.feature = required<std::string>(entry, "feature");
            need(find_feature(p_, requirement.feature) != nullptr, "requirement references unknown feature");
            requirement.package = required<std::string>(entry, "package");
            requirement.requires_feature = required<std::string>(entry, "requires_feature");
            // Only the form of the ids is tested, because the other package is not at hand while
            // this manifest is read. The owner feature, being local, is looked up for real.
            need(valid_id(requirement.package) && valid_id(requirement.requires_feature),
                 "requirement references an invalid id");
            need(requirement.package != p_.id,
                 "requirement names its own package; use a requires_feature [[constraint]] instead");
            requirement.version = fallback<std::string>(entry, "version", "*");
            need(!requirement.version.empty(), "requirement version is empty");
            read_conditions(entry, p_.options, requirement.feature, requirement.conditions, "requirement");
            p_.requirements.push_back(std::move(requirement));
        }
    }

    // Describes a patch whose new bytes come from an integer option. It needs patch.target,
    // offset, expected and feature filled in beforehand, since it checks the option against them.
    // The plain encodings finish at the early return; the MIPS pair has further conditions.
    void read_replace_from(const toml::value &table, ModPatch &patch) {
        need(at_least(2), "replace_from requires format_version 2");
        allow_only(table, {"option", "encoding", "offset", "addend", "omit_when_default"}, "replace_from");
        patch.replace_from_option = required<std::string>(table, "option");
        const std::string encoding = required<std::string>(table, "encoding");
        patch.replace_from_offset = fallback<std::int64_t>(table, "offset", 0);
        patch.replace_from_addend = fallback<std::int64_t>(table, "addend", 0);
        patch.omit_when_default = fallback<bool>(table, "omit_when_default", false);
        need(patch.replace_from_offset >= 0, "replace_from offset must not be negative");
        need(encoding_from_name(encoding, patch.replace_from_encoding), "replace_from encoding is unsupported");
        const bool mips = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
        need(at_least(3) || (!mips && !patch.omit_when_default),
             "typed MIPS encodings and omit_when_default require format_version 3");
        const ModOption *option = integer_option(patch.feature, patch.replace_from_option);
        need(option != nullptr, "replace_from must reference a same-feature integer option");
        // The value may cover part of the expected bytes, but all of it must lie within them. The
        // offset was found not negative above, which ends_inside needs.
        need(ends_inside(patch.replace_from_offset, value_encoding_width(patch.replace_from_encoding),
                         patch.expected.size()),
             "replace_from value exceeds expected byte range");
        // The whole range from min to max is tested together with the addend, not just the
        // default, so a later choice within the bounds is covered as well.
        need(option_range_fits_encoding(option->min, option->max, patch.replace_from_encoding,
                                        patch.replace_from_addend),
             "replace_from option range/addend does not fit encoding");
        if (!mips) return;
        // In this form the pair must be the entire patch: eight expected bytes and offset zero. A
        // pair inside a longer guard is expressed through fields instead. The size test also
        // protects the eight bytes read by the check below.
        need(patch.target == ModPatchTarget::main_exe && patch.expected.size() == 8 && patch.replace_from_addend == 0 &&
                 patch.offset % 4 == 0 && patch.replace_from_offset == 0,
             "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
             "without an addend");
        need(linked_lui_ori(patch.expected, 0), "typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }

    void read_dynamic_field(const toml::value &table, const ModPatch &patch, ModPatchField &field) {
        field.option = required<std::string>(table, "option");
        const std::string encoding = required<std::string>(table, "encoding");
        field.addend = fallback<std::int64_t>(table, "addend", 0);
        need(encoding_from_name(encoding, field.encoding), "sparse dynamic field encoding is unsupported");
        // The option must belong to the patch's feature, so a field cannot draw its value from
        // another feature's settings.
        const ModOption *option = integer_option(patch.feature, field.option);
        need(option != nullptr, "sparse dynamic field must reference a same-feature integer option");
        need(option_range_fits_encoding(option->min, option->max, field.encoding, field.addend),
             "sparse dynamic field option range/addend does not fit encoding");
        if (field.encoding != ModValueEncoding::mips_lui_ori_u32) return;
        // The order of the tests matters: ends_inside comes before linked_lui_ori, which reads
        // eight bytes without a bounds check. Alignment is that of the sum, so a patch at
        // 0x80010002 with a field at offset 2 is aligned at 0x80010004. The sum is unsigned to
        // avoid signed overflow.
        need(patch.target == ModPatchTarget::main_exe && field.addend == 0 &&
                 (static_cast<std::uint64_t>(patch.offset) + static_cast<std::uint64_t>(field.offset)) % 4 == 0 &&
                 ends_inside(field.offset, 8, patch.expected.size()) &&
                 linked_lui_ori(patch.expected, static_cast<std::size_t>(field.offset)),
             "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    }

    // Splits one expected guard into several small replacements, each either literal bytes or an
    // option value. Fields must lie inside the guard and must not overlap. Bytes not covered by a
    // field are checked as expected but get no replacement here.
    void read_fields(const toml::value &patch_table, ModPatch &patch) {
        need(at_least(4), "sparse patch fields require format_version 4");
        const toml::array &tables = patch_table.at("fields").as_array();
        need(!tables.empty(), "sparse patch fields must not be empty");
        struct Span {
            std::int64_t start, length;
        };
        // Byte ranges taken by the fields read so far, as offsets within the expected bytes. Each
        // new field is compared with all of them.
        std::vector<Span> claimed;
        const char *kind_message = "sparse patch field requires exactly one of literal replace or option encoding";
        const char *dynamic_message = "sparse dynamic field requires option and encoding";
        for (const toml::value &table : tables) {
            allow_only(table, {"replace", "offset", "option", "encoding", "addend"}, "sparse patch field");
            ModPatchField field;
            field.offset = fallback<std::int64_t>(table, "offset", 0);
            need(field.offset >= 0, "sparse patch field offset must not be negative");
            const bool has_replace = table.contains("replace");
            const bool has_addend = table.contains("addend");
            std::uint64_t length = 0;
            // Either key marks the field as dynamic, and then both are required and replace is
            // forbidden. Testing them this way lets a half-written dynamic field get the message
            // that names both keys.
            if (table.contains("option") || table.contains("encoding")) {
                need(!has_replace, kind_message);
                need(table.contains("option") && table.contains("encoding"), dynamic_message);
                read_dynamic_field(table, patch, field);
                length = static_cast<std::uint64_t>(value_encoding_width(field.encoding));
            } else {
                // With neither replace nor addend, or with both, the two flags are equal and the
                // first message applies. An addend alone passes this line and is caught by the
                // next. Replace alone passes both.
                need(has_replace != has_addend, kind_message);
                need(has_replace, dynamic_message);
                need(parse_hex_bytes(required<std::string>(table, "replace"), field.replace) && !field.replace.empty(),
                     "sparse patch literal field must be non-empty hex");
                length = field.replace.size();
            }
            need(ends_inside(field.offset, length, patch.expected.size()), "sparse patch field exceeds expected guard");
            std::vector<Span> spans;
            // The empty replace separates a dynamic field from a literal one, whose encoding was
            // never set from the manifest. Only the immediates of the pair change, and these are
            // the low two bytes of each little-endian word. A field at offset 8 claims 8 to 9 and
            // 12 to 13, leaving 10 to 11 free for another field.
            if (field.encoding == ModValueEncoding::mips_lui_ori_u32 && field.replace.empty()) {
                spans = {{field.offset, 2}, {field.offset + 4, 2}};
            } else {
                spans = {{field.offset, static_cast<std::int64_t>(length)}};
            }
            // Ranges that only touch are allowed: start 0 length 2 and start 2 length 2 pass.
            // Start 0 length 4 and start 2 length 2 satisfy neither side of the test and are
            // refused.
            for (const Span &span : spans)
                for (const Span &earlier : claimed)
                    need(span.start >= earlier.start + earlier.length || earlier.start >= span.start + span.length,
                         "sparse patch fields overlap");
            // Added only after the comparison, or the field would collide with itself.
            claimed.insert(claimed.end(), spans.begin(), spans.end());
            patch.fields.push_back(std::move(field));
        }
    }

    void read_when_integer(const toml::value &table, ModPatch &patch) {
        need(at_least(4), "when_integer requires format_version 4");
        allow_only(table, {"option", "op", "value"}, "when_integer");
        patch.has_when_integer = true;
        patch.when_integer_option = required<std::string>(table, "option");
        const std::string op = required<std::string>(table, "op");
        patch.when_integer_value = required<std::int64_t>(table, "value");
        static const std::pair<const char *, ModIntegerPredicateOp> ops[] = {
            {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
            {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
        };
        // The search compares the text exactly, and the found entry is dereferenced only after the
        // check that it is not the end.
        const auto found =
            std::find_if(std::begin(ops), std::end(ops), [&](const auto &entry) { return op == entry.first; });
        need(found != std::end(ops), "when_integer op must be eq, ne, lt, le, gt, or ge");
        patch.when_integer_op = found->second;
        const ModOption *option = integer_option(patch.feature, patch.when_integer_option);
        need(option != nullptr, "when_integer must reference a same-feature integer option");
        // A limit outside the bounds would make the comparison the same for every selectable
        // value, or leave equality unreachable, so it is refused.
        need(patch.when_integer_value >= option->min && patch.when_integer_value <= option->max,
             "when_integer value is outside option bounds");
        // Equality needs a value the option can take, counted in steps from min. With min 10 and
        // step 5, 20 is 10 away and passes, while 22 is 12 away and fails. The other four
        // operators accept 22, since it still divides the range.
        if (patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne) {
            // Subtracted as unsigned, because a large value minus a very negative min may not fit
            // the signed type. The value is at least min here, so the result is the true distance.
            const std::uint64_t distance =
                static_cast<std::uint64_t>(patch.when_integer_value) - static_cast<std::uint64_t>(option->min);
            // The step is tested first to keep zero out of the division.
            need(option->step >= 1 && distance % static_cast<std::uint64_t>(option->step) == 0,
                 "when_integer equality value is not selectable");
        }
    }

    void read_patch_location(const ModPatch &patch) {
        const std::uint64_t length = patch.expected.size();
        if (patch.target == ModPatchTarget::main_exe) {
            // The end may equal the top of the 32-bit space: four bytes at 0xFFFFFFFC pass, five
            // do not. The first test also keeps the offset small enough for the sum.
            need(patch.offset <= 0xFFFFFFFF && static_cast<std::uint64_t>(patch.offset) + length <= 0x100000000ull,
                 "main_exe patch exceeds 32-bit guest address space");
            return;
        }
        const std::int64_t sector = patch.target == ModPatchTarget::disc_raw ? 2352 : 2048;
        // Only the position within the sector counts. A raw offset of 4700 lies 2348 bytes into
        // its 2352-byte sector, so four bytes fit and a fifth would cross.
        need(static_cast<std::uint64_t>(patch.offset % sector) + length <= static_cast<std::uint64_t>(sector),
             "disc patch may not cross a sector boundary");
        need(patch.offset / sector <= 0xFFFFFFFF, "disc patch LBA exceeds runtime index range");
    }

    void read_patches() {
        // Position in the manifest, used as the default order. It counts every patch, including
        // those that give their own order.
        std::int64_t index = 0;
        for (const toml::value &entry : array_of(root_, "patch")) {
            ModPatch patch;
            patch.feature = owner_of(entry);
            need(find_feature(p_, patch.feature) != nullptr, "patch references unknown feature");
            const std::string target = required<std::string>(entry, "target");
            if (target == "main_exe") {
                patch.target = ModPatchTarget::main_exe;
                patch.offset = required<std::int64_t>(entry, "address");
                need(patch.offset >= 0, "patch address is negative");
            } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
                // "disc" is accepted as another name for disc_raw. Only disc_user counts offsets
                // in 2048-byte sectors.
                patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
                patch.offset = required<std::int64_t>(entry, "offset");
                need(patch.offset >= 0, "patch offset is negative");
            } else {
                refuse("patch target must be main_exe, disc_raw, or disc_user");
            }
            need(parse_hex_bytes(required<std::string>(entry, "expected"), patch.expected) && !patch.expected.empty(),
                 "patch expected must be non-empty hex");
            // Each contains gives 0 or 1, so the sum is the number of forms present and exactly
            // one is allowed.
            const int forms = entry.contains("replace") + entry.contains("replace_from") + entry.contains("fields");
            need(forms == 1, "patch requires exactly one of replace, replace_from, or fields");
            if (entry.contains("replace")) {
                // A literal replacement keeps the length of the guard, so read_patch_location can
                // judge the patch by its expected size alone.
                need(parse_hex_bytes(required<std::string>(entry, "replace"), patch.replace) &&
                         patch.replace.size() == patch.expected.size(),
                     "patch expected/replace must be equal-length non-empty hex");
            } else if (entry.contains("replace_from")) {
                read_replace_from(entry.at("replace_from"), patch);
            } else {
                read_fields(entry, patch);
            }
            read_patch_location(patch);
            patch.order = fallback<std::int64_t>(entry, "order", index);
            read_conditions(entry, p_.options, patch.feature, patch.conditions, "patch");
            // The first condition is copied into the single when fields; the full set stays in
            // conditions. A patch with several conditions is therefore not fully described by the
            // when fields.
            if (!patch.conditions.empty()) {
                patch.when_option = patch.conditions.begin()->first;
                patch.when_value = patch.conditions.begin()->second;
            }
            if (entry.contains("when_integer")) read_when_integer(entry.at("when_integer"), patch);
            p_.patches.push_back(std::move(patch));
            ++index;
        }
    }

    void read_overlay_source(const toml::value &entry, ModOverlay &overlay, std::string &file_name) {
        const bool has_file = entry.contains("file");
        const bool has_resource = entry.contains("resource");
        need(has_file != has_resource, "overlay requires exactly one file or resource");
        if (has_file) {
            file_name = toml::get<std::string>(entry.at("file"));
            // Also through a link inside the package, the payload stays inside it.
            need(safe_archive_name(file_name) && inside_package(p_.package_dir, file_name),
                 "overlay file path is unsafe");
            overlay.file = p_.package_dir / path_from_utf8(file_name);
            return;
        }
        overlay.resource = toml::get<std::string>(entry.at("resource"));
        need(at_least(10), "resource overlays require format_version 10");
        overlay.resource_offset = fallback<std::int64_t>(entry, "resource_offset", 0);
        const std::int64_t size = required<std::int64_t>(entry, "size");
        const ModResource *resource = find_resource(p_, overlay.feature, overlay.resource);
        // Size and hash are filled only by read_resource_media, so these tests accept just
        // resources with a declared identity. Input resources are left out even when they have
        // one.
        need(resource != nullptr && !resource->input_only && resource->format == "file" && resource->size > 0 &&
                 valid_sha256_text(resource->sha256),
             "overlay requires a verified same-feature file resource");
        // The size is compared first, so the subtraction cannot wrap. In a resource of 100 bytes,
        // a slice of 40 may start at 60 at the latest.
        need(overlay.resource_offset >= 0 && size >= 1 && static_cast<std::uint64_t>(size) <= resource->size &&
                 static_cast<std::uint64_t>(overlay.resource_offset) <=
                     resource->size - static_cast<std::uint64_t>(size),
             "overlay resource slice is out of bounds");
        overlay.size = static_cast<std::uint64_t>(size);
    }

    void read_overlays() {
        if (!root_.contains("overlay")) return;
        need(feature_style_, "disc overlays require explicit [[feature]] ownership");
        std::int64_t index = 0;
        for (const toml::value &entry : array_of(root_, "overlay")) {
            ModOverlay overlay;
            overlay.feature = required<std::string>(entry, "feature");
            need(find_feature(p_, overlay.feature) != nullptr, "overlay references unknown feature");
            const std::string target = required<std::string>(entry, "target");
            need(target == "disc_raw" || target == "disc_user", "overlay target must be disc_raw or disc_user");
            overlay.target = target == "disc_raw" ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
            overlay.offset = required<std::int64_t>(entry, "offset");
            need(overlay.offset >= 0, "overlay offset is negative");
            std::string file_name;
            read_overlay_source(entry, overlay, file_name);
            overlay.sha256 = required<std::string>(entry, "sha256");
            overlay.expected_sha256 = optional<std::string>(entry, "expected_sha256", "");
            need(valid_sha256_text(overlay.sha256) &&
                     (overlay.expected_sha256.empty() || valid_sha256_text(overlay.expected_sha256)),
                 "overlay hashes must be lowercase SHA-256");
            // For a packaged file the hash of the bytes to be replaced is optional; for a resource
            // slice it is required.
            need(overlay.resource.empty() || !overlay.expected_sha256.empty(),
                 "resource overlay requires expected_sha256");
            // A packaged payload is read and hashed now, and its size is taken from the file. For
            // a resource the size came from the manifest and the content is not hashed here.
            if (overlay.resource.empty()) {
                std::string digest, message;
                std::uint64_t size = 0;
                if (!fingerprint_file(overlay.file, digest, size, &message)) refuse(message);
                need(size != 0, "overlay payload is empty");
                need(digest == overlay.sha256, "overlay payload checksum failed");
                overlay.size = size;
            }
            // Makes sure that offset plus size can be computed later without wrapping. It needs
            // the final size, so it follows both ways of setting it.
            need(static_cast<std::uint64_t>(overlay.offset) <= UINT64_MAX - overlay.size, "overlay range overflows");
            overlay.order = fallback<std::int64_t>(entry, "order", index);
            read_conditions(entry, p_.options, overlay.feature, overlay.conditions, "overlay");
            if (entry.contains("when_feature")) {
                const toml::value &table = entry.at("when_feature");
                need(at_least(4), "overlay when_feature requires format_version 4");
                allow_only(table, {"package", "feature", "enabled"}, "overlay when_feature");
                overlay.has_when_feature = true;
                overlay.when_feature_package = required<std::string>(table, "package");
                overlay.when_feature_feature = required<std::string>(table, "feature");
                need(valid_id(overlay.when_feature_package) && valid_id(overlay.when_feature_feature),
                     "overlay when_feature references an invalid id");
                // No default is applied, so the manifest has to say whether the other feature must
                // be on or off.
                overlay.when_feature_enabled = required<bool>(table, "enabled");
            }
            p_.overlays.push_back(std::move(overlay));
            ++index;
        }
        // The loop below asks for a disc hash on every target, and packages without overlays are
        // spared that. An empty overlay list counts as none.
        if (p_.overlays.empty()) return;
        for (const ModTarget &target : p_.targets)
            need(valid_sha256_text(target.disc_sha256),
                 "feature disc overlays require an exact disc_sha256 on every [[target]]");
    }

    void read_plugins() {
        if (!root_.contains("plugin")) return;
        need(feature_style_, "plugins require explicit [[feature]] ownership");
        need(at_least(5), "plugins require format_version 5");
        std::int64_t index = 0;
        for (const toml::value &entry : array_of(root_, "plugin")) {
            ModPlugin plugin;
            plugin.feature = required<std::string>(entry, "feature");
            need(find_feature(p_, plugin.feature) != nullptr, "plugin references unknown feature");
            plugin.id = required<std::string>(entry, "id");
            need(valid_id(plugin.id), "invalid plugin id");
            plugin.order = fallback<std::int64_t>(entry, "order", index);
            // An absent role sets none of the four flags, and each known role sets exactly one, so
            // a plugin never carries two.
            const std::string role = fallback<std::string>(entry, "netplay", "");
            read_conditions(entry, p_.options, plugin.feature, plugin.conditions, "plugin");
            if (role == "local_view") {
                plugin.local_view = true;
            } else if (role == "input") {
                plugin.input = true;
            } else if (role == "host_output") {
                plugin.host_output = true;
            } else if (role == "host_only") {
                // Only this role has a later gate; the other three come with plugins themselves in
                // version 5.
                need(at_least(11), "plugin netplay = \"host_only\" requires format_version 11");
                plugin.host_only = true;
            } else if (!role.empty()) {
                refuse("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
            }
            p_.plugins.push_back(std::move(plugin));
            ++index;
        }
    }

    void read_derived_discs() {
        if (!root_.contains("derived_disc")) return;
        // The reverse of the plugin and overlay rule: those require features, this forbids them.
        need(!feature_style_,
             "derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
        for (const toml::value &entry : array_of(root_, "derived_disc")) {
            ModDerivedDisc disc;
            disc.kind = fallback<std::string>(entry, "kind", "vcdiff");
            const std::string patch = required<std::string>(entry, "patch");
            disc.patch_sha256 = required<std::string>(entry, "patch_sha256");
            disc.output_size = required<std::int64_t>(entry, "output_size");
            disc.output_sha256 = required<std::string>(entry, "output_sha256");
            need(disc.kind == "vcdiff", "derived_disc kind must be vcdiff");
            need(safe_archive_name(patch) && inside_package(p_.package_dir, patch),
                 "derived_disc patch path is unsafe");
            need(valid_sha256_text(disc.patch_sha256) && valid_sha256_text(disc.output_sha256),
                 "derived_disc hashes must be lowercase SHA-256");
            need(disc.output_size >= 1, "derived_disc output_size must be positive");
            // These packages have the single feature "legacy", so conditions are looked up there
            // and the entry needs no owner key.
            read_conditions(entry, p_.options, "legacy", disc.conditions, "derived_disc");
            if (!disc.conditions.empty()) {
                disc.when_option = disc.conditions.begin()->first;
                disc.when_value = disc.conditions.begin()->second;
            }
            disc.patch = p_.package_dir / path_from_utf8(patch);
            std::error_code ec;
            // The error code form keeps the filesystem call from throwing, so a path that cannot
            // be examined gets the same message as one that is absent. The path checks above come
            // first.
            if (!std::filesystem::is_regular_file(disc.patch, ec))
                refuse("derived_disc patch asset is missing: " + patch);
            p_.derived_discs.push_back(std::move(disc));
        }
    }

    // Decides for each feature whether it is host_only as a whole. One host_only plugin is enough
    // to bind the feature: everything else it owns must then fit, or the manifest is refused.
    // Features without such a plugin are left as they are. Options and constraints are not
    // examined, so such a feature may still have them.
    void close_host_only() {
        for (ModFeature &feature : p_.features) {
            const auto owned = [&](const auto &record) { return record.feature == feature.id; };
            if (std::none_of(p_.plugins.begin(), p_.plugins.end(),
                             [&](const ModPlugin &plugin) { return owned(plugin) && plugin.host_only; }))
                continue;
            // Records of other features must not count, hence the "not owned or" form inside
            // all_of. Of the resources, plain files that are not inputs are allowed; any patch,
            // overlay or requirement of the feature breaks the rule.
            const bool local_only =
                std::all_of(p_.plugins.begin(), p_.plugins.end(),
                            [&](const ModPlugin &plugin) { return !owned(plugin) || plugin.host_only; }) &&
                std::all_of(p_.resources.begin(), p_.resources.end(),
                            [&](const ModResource &resource) {
                                return !owned(resource) || (resource.format == "file" && !resource.input_only);
                            }) &&
                std::none_of(p_.patches.begin(), p_.patches.end(), owned) &&
                std::none_of(p_.overlays.begin(), p_.overlays.end(), owned) &&
                std::none_of(p_.requirements.begin(), p_.requirements.end(), owned);
            if (!local_only)
                refuse("feature " + feature.id +
                       ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local "
                       "files");
            feature.host_only = true;
        }
    }
};

}  // namespace

bool ModPackageManager::read_manifest(const std::filesystem::path &manifest_path, ModPackage &out, std::string *error) {
    // Computed ahead of the try block because the handler needs it for the message.
    const std::string name = path_to_utf8(manifest_path);
    try {
        // Parsed before out is touched, so a file that cannot be parsed leaves the caller's
        // package as it was. A check that fails later leaves it reset and partly filled, and
        // callers must use it only on true.
        const toml::value root = parse_toml_file(manifest_path, TOML_MANIFEST_MAX_BYTES);
        // The reader appends to its lists, so entries from an earlier call would otherwise remain
        // and show up as duplicates.
        out = ModPackage{};
        ManifestReader(root, manifest_path, out).read();
        return true;
    } catch (const std::exception &failure) {
        if (error != nullptr) *error = file_failure_text(name, failure);
        return false;
    }
}

// Puts the file name in front unless the message already starts with it. For a file m.toml,
// "invalid package id" becomes "m.toml: invalid package id", while "m.toml: bad value" stays
// unchanged.
std::string file_failure_text(const std::string &name, const std::exception &failure) {
    const std::string message = failure.what();
    return message.starts_with(name + ": ") ? message : name + ": " + message;
}

}  // namespace VexilCastV4
