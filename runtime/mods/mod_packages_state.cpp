// state.toml: the user's selection, quick-mods list and shared sources.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>

#include "atomic_file.h"
#include "bounded_file.h"
#include "config_paths.h"
#include "config_toml.h"
#include "kept_files.h"
#include "mod_packages.h"
#include "mod_packages_toml.h"
namespace VexilCastV4 {

namespace fs = std::filesystem;

namespace {

// The newest format load_state accepts. The writer spells the number out in EMPTY_STATE and in
// state_text, so all three must change together.
constexpr std::int64_t STATE_FORMAT_VERSION = 2;
// Must equal, byte for byte, what state_text gives for a manager with nothing to store, as
// state_changed compares the two.
constexpr const char *EMPTY_STATE = "format_version = 2\n";
// A selection file is text of a few kilobytes; far larger is not ours to compare.
constexpr std::size_t STATE_COMPARE_BYTES = std::size_t(16) << 20;

enum class StateOnDisk { missing, same, different };

// A file that exists but can't be read, or that exceeds the limit of 16 times 1048576 bytes,
// counts as different. An unreadable file is thus never taken for an up-to-date one.
StateOnDisk state_on_disk(const fs::path &path, const std::string &text) {
    std::string held;
    switch (psx::read_bounded_file(path, STATE_COMPARE_BYTES, held)) {
        case psx::FileRead::missing: return StateOnDisk::missing;
        case psx::FileRead::ok: return held == text ? StateOnDisk::same : StateOnDisk::different;
        default: return StateOnDisk::different;
    }
}

bool state_fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

// Meant for use inside the try block of load_state, whose last handler clears the maps and marks
// the file as damaged.
[[noreturn]] void refuse_state(const char *message) { throw std::runtime_error(message); }

const char *bool_text(bool value) { return value ? "true" : "false"; }

// True only for a package with a single legacy feature named "legacy". For such a package
// state_text writes the switch and values in the package row.
bool whole_package(const ModPackage &package) {
    return package.features.size() == 1 && package.features[0].legacy && package.features[0].id == "legacy";
}

// Must directly follow the row it belongs to, because in TOML a header such as [package.values]
// attaches to the latest [[package]]. An empty map writes no header.
void write_values(std::string &out, const char *header, const std::map<std::string, std::string> &values) {
    if (values.empty()) return;
    out += header;
    out += '\n';
    for (const auto &[key, value] : values)
        out += ModPackageManager::quote_toml(key) + " = " + ModPackageManager::quote_toml(value) + "\n";
}

// The result is compared with the file byte for byte, so any change of layout or spacing here
// makes every existing state file count as different.
std::string state_text(const ModPackageManager &manager) {
    const auto quote = ModPackageManager::quote_toml;
    std::string out = "format_version = 2\n";
    if (!manager.quick_mods.empty()) {
        out += "\n[quick_mods]\n";
        for (const auto &[key, shown] : manager.quick_mods) out += quote(key) + " = " + bool_text(shown) + "\n";
    }
    if (!manager.sources.empty()) {
        out += "\n[sources]\n";
        for (const auto &[binding, path] : manager.sources)
            out += quote(binding) + " = " + quote(path_to_utf8(path)) + "\n";
    }
    for (const auto &[id, selection] : manager.selections) {
        out += "\n[[package]]\nid = " + quote(id) + "\n";
        if (!selection.version.empty()) out += "version = " + quote(selection.version) + "\n";
        // A package that is missing right now (a manifest that failed once)
        // keeps its switch and values until it is back.
        const ModPackage *package = find_selected(manager.catalog, id, selection);
        // An installed package with separate features gets no switch or values here, since its
        // feature rows below carry them.
        if (package == nullptr || whole_package(*package)) {
            out += std::string("enabled = ") + bool_text(selection.enabled) + "\n";
            write_values(out, "[package.values]", selection.values);
        }
    }
    for (const auto &[id, selection] : manager.selections) {
        const ModPackage *package = find_selected(manager.catalog, id, selection);
        for (const auto &[feature_id, feature] : selection.features) {
            // Loading marks every feature row as explicit, so the value written must be the one in
            // force. A feature that is on by default and has only a changed option may hold
            // enabled false without the explicit mark; it is written as true. Without the package
            // the default is unknown and the stored flag is written.
            bool enabled = feature.enabled;
            if (!feature.explicit_enabled && package != nullptr)
                if (const ModFeature *declared = find_feature(*package, feature_id))
                    enabled = declared->default_enabled;
            out += "\n[[feature]]\npackage_id = " + quote(id) + "\nid = " + quote(feature_id) +
                   "\nenabled = " + bool_text(enabled) + "\n";
            write_values(out, "[feature.values]", feature.values);
            if (!feature.resources.empty()) {
                out += "[feature.resources]\n";
                for (const auto &[resource, path] : feature.resources) out += quote(resource) + " = " + quote(path) + "\n";
            }
        }
    }
    return out;
}

// A missing key reads as no rows. A key that isn't an array makes as_array throw, which load_state
// treats as damage.
const toml::array &state_array(const toml::value &table, const char *key) {
    static const toml::array none;
    return table.contains(key) ? table.at(key).as_array() : none;
}

// A value of the wrong type gives the fallback, just as a missing one does. Fields read with
// toml::find are stricter and throw in both cases.
template <typename T>
T state_fallback(const toml::value &table, const char *key, T fallback_value) {
    if (!table.contains(key)) return fallback_value;
    const toml::value &value = table.at(key);
    if constexpr (std::is_same_v<T, bool>) return value.is_boolean() ? value.as_boolean() : fallback_value;
    else return value.is_string() ? value.as_string().str : fallback_value;
}

// Options are held as text, so true becomes "true" and 5 becomes "5". Other types, such as floats,
// dates and arrays, are refused with the caller's message.
std::map<std::string, std::string> scalar_values(const toml::value &table, const char *refusal) {
    std::map<std::string, std::string> out;
    if (!table.contains("values")) return out;
    for (const auto &[key, value] : table.at("values").as_table()) {
        if (value.is_string()) out[key] = value.as_string().str;
        else if (value.is_boolean()) out[key] = bool_text(value.as_boolean());
        else if (value.is_integer()) out[key] = std::to_string(value.as_integer());
        else refuse_state(refusal);
    }
    return out;
}

// The file's bytes; false when it cannot be read, which leaves it where it
// is: only a file that was read and did not make sense counts as damaged. A
// state file larger than any selection needs is damaged too.
bool read_state_text(const fs::path &path, const std::string &name, std::string &text, bool &damaged,
                     std::string *error) {
    std::string why;
    const psx::FileRead read = psx::read_bounded_file(path, TOML_MOD_STATE_MAX_BYTES, text, &why);
    if (read == psx::FileRead::ok) return true;
    // This rests on the wording of the bounded reader's message: if its opening words change, an
    // oversized file is no longer reported as damaged.
    damaged = why.rfind("is larger than", 0) == 0;
    return state_fail(error, name + ": " + why);
}

}  // namespace

// Produces a TOML basic string, used for keys as well as values. A tab may stand raw in one, and
// bytes from 0x80 up pass through unchanged, which keeps UTF-8 text intact. The unsigned cast
// stops those bytes from comparing as less than 0x20.
std::string ModPackageManager::quote_toml(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            // TOML forbids these raw; one of them would leave a file no start can read.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Leaves the disk alone when the file already holds this text, so repeated saves cost one read. On
// failure it returns false, with the path and cause in error.
bool ModPackageManager::save_state(std::string *error) const {
    const std::string text = state_text(*this);
    const fs::path path = root / "state.toml";
    if (state_on_disk(path, text) == StateOnDisk::same) return true;
    std::error_code ec;
    // A directory that already exists is no error here. The second test catches a root that still
    // isn't a directory, and supplies its own reason when the system reported none.
    fs::create_directories(root, ec);
    if (ec || !fs::is_directory(root, ec))
        return state_fail(error, path_to_utf8(path) + ": cannot create mods directory: " +
                                     (ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message()));
    std::string why;
    if (!psx::atomic_write_file(path, text, &why))
        return state_fail(error, path_to_utf8(path) + ": cannot publish state: " + why);
    return true;
}

// A missing file counts as unchanged while there is nothing to store, so a fresh start isn't
// reported as a change. save_state makes no such exception and creates the file.
bool ModPackageManager::state_changed() const {
    const std::string text = state_text(*this);
    const StateOnDisk held = state_on_disk(root / "state.toml", text);
    return held == StateOnDisk::different || (held == StateOnDisk::missing && text != EMPTY_STATE);
}

// Replaces the selections, quick mods and sources, and leaves all three empty on every failure.
// damaged is set only when the file itself is at fault, so a caller can tell bad content from a
// read that failed for another reason.
bool ModPackageManager::load_state(std::string *error, bool *damaged) {
    bool unusable = false;
    if (damaged != nullptr) *damaged = false;
    selections.clear();
    quick_mods.clear();
    sources.clear();
    const fs::path path = root / "state.toml";
    psx::kept_file_claim("mod selection", path);
    std::error_code ec;
    // Only a definite "not found" is a good, empty start. Any other trouble with the status goes
    // on to the read, which reports it.
    if (fs::status(path, ec).type() == fs::file_type::not_found) return true;
    const std::string name = path_to_utf8(path);
    std::string text;
    if (!read_state_text(path, name, text, unusable, error)) {
        if (damaged != nullptr) *damaged = unusable;
        return false;
    }
    try {
        const toml::value doc = parse_toml_text(text, name);
        const std::int64_t format_version = toml::find<std::int64_t>(doc, "format_version");
        // Format 1 is still accepted. Any other number, such as 3, is refused and reported as a
        // damaged file.
        if (format_version != 1 && format_version != STATE_FORMAT_VERSION)
            refuse_state("unsupported state format_version");
        // An entry that isn't a boolean is skipped, whereas one bad shared source below refuses
        // the whole file.
        if (doc.contains("quick_mods"))
            for (const auto &[key, value] : doc.at("quick_mods").as_table())
                if (value.is_boolean()) quick_mods[key] = value.as_boolean();
        if (doc.contains("sources"))
            for (const auto &[key, value] : doc.at("sources").as_table()) {
                if (!valid_id(key) || !value.is_string()) refuse_state("invalid shared source binding");
                sources[key] = path_from_utf8(value.as_string().str);
            }
        // Package rows must be read before feature rows: insert_or_assign replaces the whole
        // selection and would throw away features already stored in it. If an id appears twice,
        // the last row wins.
        for (const toml::value &table : state_array(doc, "package")) {
            const std::string id = toml::find<std::string>(table, "id");
            if (!valid_id(id)) refuse_state("invalid state package id");
            ModSelection selection;
            selection.enabled = state_fallback<bool>(table, "enabled", false);
            selection.version = state_fallback<std::string>(table, "version", "");
            selection.values = scalar_values(table, "state option values must be scalar");
            selections.insert_or_assign(id, std::move(selection));
        }
        // Feature rows are read only from format 2; in a format 1 file they are ignored.
        if (format_version == STATE_FORMAT_VERSION)
            for (const toml::value &table : state_array(doc, "feature")) {
                const std::string package_id = toml::find<std::string>(table, "package_id");
                const std::string id = toml::find<std::string>(table, "id");
                if (!valid_id(package_id) || !valid_id(id)) refuse_state("invalid state feature identity");
                ModFeatureSelection feature;
                feature.enabled = toml::find<bool>(table, "enabled");
                // A row in the file counts as the user's choice, so later changes to the declared
                // default don't affect it.
                feature.explicit_enabled = true;
                feature.values = scalar_values(table, "state feature option values must be scalar");
                if (table.contains("resources"))
                    for (const auto &[key, value] : table.at("resources").as_table()) {
                        if (!valid_id(key)) refuse_state("invalid state feature resource id");
                        if (!value.is_string()) refuse_state("state feature resource paths must be strings");
                        feature.resources[key] = value.as_string().str;
                    }
                // The subscript creates a selection when the package has no row of its own, so its
                // feature settings are still kept. A repeated feature row replaces the earlier
                // one.
                selections[package_id].features.insert_or_assign(id, std::move(feature));
            }
        return true;
    } catch (const TomlNoThreadError &failure) {
        // The program could not read it now: the file is not damaged.
        selections.clear();
        quick_mods.clear();
        sources.clear();
        if (error != nullptr) *error = failure.what();
        return false;
    } catch (const std::bad_alloc &) {
        // Nor is it when the memory to read it ran out.
        selections.clear();
        quick_mods.clear();
        sources.clear();
        if (error != nullptr) *error = name + ": not read: out of memory";
        return false;
    } catch (const std::exception &failure) {
        // Syntax errors, missing or mistyped fields and every refuse_state call end here. Nothing
        // read before the fault is kept, so half a selection is never used.
        selections.clear();
        quick_mods.clear();
        sources.clear();
        if (damaged != nullptr) *damaged = true;
        if (error != nullptr) *error = file_failure_text(name, failure);
        return false;
    }
}

}  // namespace VexilCastV4
