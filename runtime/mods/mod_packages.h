// One version of one mod package as its manifest declares it, and the small
// textual rules and file helpers every part of the mod system shares. Records
// refer to each other by id; every vector keeps the manifest's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace VexilCastV4 {

enum class ModChannel : int { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int { bundled = 0, installed = 1 };
enum class ModPatchTarget : int { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int { boolean = 0, choice = 1, integer = 2, decimal = 3, binding = 4 };
enum class ModConstraintKind : int { ordered_integer = 0, requires_feature = 1 };

using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;
    bool quick = false;
    bool host_only = false;
    bool vsync_off = false;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;  // the manifest's `default`, in the option's text form
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t step = 1;
    bool slider = false;
    bool allow_wheel = false;
    std::int64_t display_divisor = 1;
    std::vector<std::pair<std::string, std::string>> choices;  // value, label
    std::string disabled_by;
};

struct ModResource {
    std::string feature;
    ModConditions conditions;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string texture_game_id;
    std::string format = "file";
    bool required = false;
    std::uint64_t size = 0;  // 0: not verified
    std::string sha256;
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_value;  // the manifest's `default`, package-relative
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    bool nonincreasing = false;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions conditions;
};

struct ModPatchField {
    std::int64_t offset = 0;
    std::vector<std::uint8_t> replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    std::int64_t addend = 0;
};

struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    std::int64_t offset = 0;
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    std::int64_t replace_from_offset = 0;
    std::int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    std::int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    std::int64_t order = 0;
};

struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    std::int64_t offset = 0;
    std::filesystem::path file;
    std::string resource;
    std::int64_t resource_offset = 0;
    std::string sha256;
    std::string expected_sha256;
    std::uint64_t size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_feature;
    bool when_feature_enabled = true;
    std::int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    std::int64_t order = 0;
    // Netplay role: at most one is set.
    bool local_view = false;
    bool input = false;
    bool host_output = false;
    bool host_only = false;
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    std::int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
};

struct ModPackage {
    std::int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    bool has_bundled_counterpart = false;
    std::filesystem::path package_dir;
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// "experimental", "developer", and "stable" for anything else.
const char *mod_channel_name(ModChannel channel);
// Exactly one of the three names; `out` is left alone otherwise.
bool mod_channel_from_name(std::string_view text, ModChannel &out);

// First match in manifest order, or null.
const ModFeature *find_feature(const ModPackage &package, std::string_view feature_id);
const ModOption *find_option(const ModPackage &package, std::string_view feature_id, std::string_view option_id);
const ModResource *find_resource(const ModPackage &package, std::string_view feature_id, std::string_view resource_id);

// Bytes an encoding writes, and the largest value it holds.
int value_encoding_width(ModValueEncoding encoding);
std::uint64_t value_encoding_max(ModValueEncoding encoding);

// --- Textual rules ---

bool valid_id(std::string_view text);

struct ModSemver {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};

ModSemver parse_semver(std::string_view text);
// Negative, zero or positive; invalid texts compare as plain bytes.
int compare_semver(std::string_view a, std::string_view b);
bool version_satisfies(std::string_view version, std::string_view requirement);
// A package version names its install folder, so beyond a valid version its
// pre-release may hold only letters, digits, "." and "-".
bool valid_package_version(std::string_view text);

// Only the text the value prints back as; `out` holds the converted value
// even when the text is refused for not being canonical.
bool parse_canonical_int64(std::string_view text, std::int64_t &out);
// White space and "_" are dropped; `out` is cleared first.
bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t> &out);
// 64 characters of 0-9 and a-f.
bool valid_sha256_text(std::string_view text);

// One input of a binding value: "none", "key:N" (1..511), "mouse:N" (1..5),
// "wheel:up" (+1) or "wheel:down" (-1).
enum class ModBindingKind { none, key, mouse, wheel };
struct ModBindingInput {
    ModBindingKind kind = ModBindingKind::none;
    int value = 0;
};
inline constexpr int kModBindingInputs = 3;
// One to three comma-separated inputs; false unless the whole text holds.
// `out` and `count` are unspecified after a refusal.
bool parse_binding_list(std::string_view text, bool allow_wheel, ModBindingInput (&out)[kModBindingInputs], int &count);

bool valid_option_value(const ModOption &option, std::string_view text);
bool option_range_fits_encoding(std::int64_t min, std::int64_t max, ModValueEncoding encoding, std::int64_t addend);

// Removes developer-channel features with everything they own; true while
// any feature is left.
bool strip_developer_features(ModPackage &package);

// --- Package files ---

inline constexpr std::uint64_t MOD_READ_FILE_LIMIT = 268435456;  // 256 MiB

// Reads a whole file of at most MOD_READ_FILE_LIMIT bytes.
bool read_file(const std::filesystem::path &path, std::vector<std::uint8_t> &out, std::string *error = nullptr);
// SHA-256 text and size of a file under the same limit and messages as
// read_file, without holding the whole file in memory.
bool fingerprint_file(const std::filesystem::path &path, std::string &digest, std::uint64_t &size,
                      std::string *error = nullptr);
// A package-relative name that cannot leave the package folder.
bool safe_archive_name(std::string_view name);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string fingerprint_text(std::string_view bytes);
std::string fingerprint_text(const std::vector<std::uint8_t> &bytes);

using ModValueLookup = std::function<std::string(const std::string &option_id)>;
// Evaluates an ordered_integer constraint; any other kind answers false
// without a message. `message` is written only for a failing pair.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueLookup &lookup,
                          std::string *message = nullptr);

// --- Archives ---

// One central directory record of a ZIP archive, in directory order.
struct ZipEntry {
    std::string name;  // backslashes made slashes; a directory keeps its trailing slash
    std::uint16_t method = 0;  // 0 stored, 8 deflate
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t local_offset = 0;
    bool is_directory = false;
};

// Input of the DEFLATE decoder: bits are taken least significant first.
struct DeflateBits {
    const std::uint8_t *next = nullptr;
    const std::uint8_t *end = nullptr;
    std::uint64_t buffer = 0;
    int count = 0;
};

// A canonical Huffman code: the number of codes of each length 0 to 15 and
// the symbols ordered by code length, then by value.
struct DeflateHuffman {
    std::uint16_t counts[16] = {};
    std::vector<std::uint16_t> symbols;
};

// Decodes one raw DEFLATE stream that must come out exactly expected_size
// bytes long; false (with a partial `out`) on any fault.
bool inflate_deflate(const std::uint8_t *data, std::size_t size, std::size_t expected_size,
                     std::vector<std::uint8_t> &out);

inline constexpr std::uint32_t MOD_ARCHIVE_MAX_ENTRIES = 4096;
inline constexpr std::uint64_t MOD_ARCHIVE_EXPANDED_LIMIT = 268435456;  // 256 MiB

// --- Selections ---

struct ModFeatureSelection {
    bool enabled = false;
    bool explicit_enabled = false;  // clear: the manifest's default_enabled counts
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;  // resource id to UTF-8 path text
};

// The empty selection stands for a package without an entry.
struct ModSelection {
    bool enabled = false;  // the switch of a whole-package package
    std::string version;   // empty: the highest installed version
    std::map<std::string, std::string> values;
    std::map<std::string, ModFeatureSelection> features;
};

// Package id to version text to package, both levels in byte order.
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// The installed package a selection means: its pinned version only, else the
// highest by semantic version; null when there is none.
const ModPackage *find_selected(const ModCatalog &catalog, const std::string &package_id,
                                const ModSelection &selection);
// For a feature other than the synthetic legacy one.
bool is_feature_enabled(const ModPackage &package, const ModSelection &selection, const ModFeature &feature);
bool has_enabled_feature(const ModPackage &package, const ModSelection &selection);
// A stored value, even an empty one, else the option's default, else "".
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   std::string_view feature_id, std::string_view option_id);
bool conditions_match(const ModPackage &package, const ModSelection &selection, std::string_view feature_id,
                      const ModConditions &conditions);

// A constraint binds only while its own feature is on. `message` is written
// only when the answer is false.
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *message = nullptr);
// The first broken constraint in declaration order gives its feature and message.
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection, std::string *feature,
                                   std::string *message);

// One guarded byte write: `expected` must stand at `offset` first. A plain
// write replaces the whole guard; a sparse one only its fields.
struct ModResolutionWrite {
    struct Field {
        std::uint64_t offset = 0;  // inside the guard
        std::vector<std::uint8_t> bytes;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> replace;
    std::vector<Field> fields;
    std::string package;
    std::string feature;
};

// The content plan: what the selected mods do to one game and one disc,
// checked before anything is applied. A plain value.
struct ModResolution {
    using Write = ModResolutionWrite;
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        std::string sha256;
        std::string expected_sha256;
        std::string package;
        std::string feature;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        std::uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        bool local_view = false;
        bool input = false;
        bool host_output = false;
        bool host_only = false;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // verified media only
    };
    struct Diagnostic {
        std::string message;
        std::string source;
        std::string package;
        std::string feature;
        std::string related_package;
        std::string related_feature;
    };
    // A feature switched on because another package's feature requires it.
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };
    bool ok = false;
    std::string fingerprint;
    // Shared with no catalog: a rescan or a removed version leaves a kept
    // plan's packages intact.
    std::vector<std::shared_ptr<const ModPackage>> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;
    std::vector<std::string> errors;
};

// "main_exe", "disc_raw", and "disc_user" for anything else.
const char *patch_target_name(ModPatchTarget target);
// Every byte as two lower-case hexadecimal digits.
std::string hex_bytes(const std::vector<std::uint8_t> &bytes);
// The one contested byte at `address`, e.g. "main_exe:0x80-0x81".
std::string overlap_resource(ModPatchTarget target, std::uint64_t address);
// The text the content fingerprint hashes. A value or path holding a line
// feed would let two plans write one text; each such one adds an error to
// `refusals` when asked.
std::string canonical_resolution(const std::vector<std::shared_ptr<const ModPackage>> &packages,
                                 const std::map<std::string, ModSelection> &selections,
                                 const std::vector<ModResolution::Write> &writes,
                                 const std::vector<ModResolution::Overlay> &overlays,
                                 const std::vector<ModResolution::DerivedDisc> &derived_discs,
                                 const std::vector<ModResolution::Plugin> &plugins,
                                 const std::vector<ModResolution::Resource> &resources,
                                 const std::string &disc_digest, std::vector<std::string> *refusals = nullptr);

// The write one applying declarative patch gives, if any; an option that
// cannot be encoded adds an error instead.
void convert_patch(const ModPackage &package, const ModSelection &selection, const ModPatch &patch,
                   std::vector<ModResolution::Write> &writes, std::vector<std::string> &errors);
// Drops invalid writes, exact duplicates and writes that disagree with one
// admitted before about a guard or an owned byte.
void admit_writes(std::vector<ModResolution::Write> &writes, std::vector<ModResolution::Diagnostic> &diagnostics,
                  std::vector<std::string> &errors);
// Drops overlays that disagree with an admitted write or overlay.
void admit_overlays(const std::vector<ModResolution::Write> &writes, std::vector<ModResolution::Overlay> &overlays,
                    std::vector<ModResolution::Diagnostic> &diagnostics, std::vector<std::string> &errors);

// Switches on, in `selection`, every feature that `feature_id` requires
// inside its package, with the required option values. `visiting` holds the
// features on the current path and is as it was on return. False (with
// `error`) for a requirement naming a missing or legacy feature; changes
// made before that stay.
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                std::set<std::string> &visiting, std::string *error = nullptr);
// Switches off every feature whose in-package requirements are no longer met.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection);

// Progress of a long step: a fraction (-1 for an indeterminate step, 1 at
// the end) and a label; false asks the work to stop.
using ModProgress = std::function<bool(float fraction, const std::string &label)>;

// What a media preparer gets for one enabled feature of its package.
struct ModPrepareContext {
    const ModPackage *package = nullptr;  // valid during the call only
    std::string feature;
    std::filesystem::path disc_path;
    std::filesystem::path imports_root;  // where prepared files may be cached
    std::filesystem::path base_dir;      // the folder holding the mods root
    std::map<std::string, std::filesystem::path> inputs;  // empty: an optional input left unset
    ModProgress progress;                                 // may be empty
};

// Fills `outputs` (resource id to produced file) or returns false with `error`.
using ModMediaPreparer = std::function<bool(const ModPrepareContext &context,
                                            std::map<std::string, std::filesystem::path> &outputs,
                                            std::string &error)>;

// A target names the game id or "*".
bool package_targets_game(const ModPackage &package, const std::string &game_id);

// Registers the preparer a manifest names by `prepare`; false, keeping any
// earlier entry, for an invalid or taken id or an empty first function.
bool mod_register_media_preparer(const std::string &provider_id, ModMediaPreparer first, ModMediaPreparer second);

// The catalog of package versions under the mods folder and the user's
// selection, kept in the folder's state.toml.
class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path root_dir);

    // A new root: catalog, selections, sources and generated defaults emptied.
    void set_root(std::filesystem::path root_dir);
    // Rebuilds the catalog from `bundled`, then `installed`; manifests that
    // cannot be taken become messages in ignored_manifests.
    bool scan(std::string *error = nullptr);
    bool scan_root(const std::filesystem::path &dir, ModPackageOrigin origin, std::string *error = nullptr);
    // Moves the older `packages` layout into `installed`; problems become one
    // message in ignored_manifests.
    void migrate_legacy_root();
    std::filesystem::path installed_root() const;

    // Writes state.toml when its text differs from the file's (an unchanged
    // file is left alone); a failure's text starts with the file's path.
    bool save_state(std::string *error = nullptr) const;
    // True when a save would change what the next start reads: the file's
    // text differs, or no file stands for a selection that is not empty.
    bool state_changed() const;
    // `damaged`: the file was read but is no selection (a syntax error, a
    // value of the wrong type, an unknown format), rather than unreadable.
    bool load_state(std::string *error = nullptr, bool *damaged = nullptr);
    // The text as a TOML basic string.
    static std::string quote_toml(std::string_view text);

    // Reads and checks one manifest.toml into `out`; on failure `error` holds
    // the manifest path, ": " and the first problem, and `out` is not to be used.
    static bool read_manifest(const std::filesystem::path &manifest_path, ModPackage &out,
                              std::string *error = nullptr);

    // Installs a ZIP archive (stored and deflate entries) as
    // installed/<id>/<version>: every record is checked before the first
    // write, the entries are extracted into a staging folder under .staging
    // and published in one move that never replaces an existing folder.
    // On failure the catalog is unchanged and no staging folder is left.
    bool install_archive(const std::filesystem::path &archive_path, std::string *id_out = nullptr,
                         std::string *version_out = nullptr, std::string *error = nullptr);

    // The stored selection with every feature that another package's enabled
    // feature requires switched on; requirements that cannot be met become
    // reports in the lists asked for (appended, never cleared).
    std::map<std::string, ModSelection> effective_selections(
        std::vector<ModResolution::ImplicitFeature> *implicit_features = nullptr,
        std::vector<ModResolution::Diagnostic> *diagnostics = nullptr,
        std::vector<std::string> *errors = nullptr) const;

    // The content plan for one game, executable and disc; never throws.
    // `skip_prepared_media` leaves out what a preparing package takes from
    // its resources, for a preview before preparation.
    ModResolution resolve(const std::string &game_id, const std::string &exe_sha256, const std::string &disc_sha256,
                          bool skip_prepared_media = false) const;

    // Runs the registered preparer of every enabled feature of a preparing
    // package that targets the game and records the files it reports as the
    // feature's resource paths, all or nothing: on failure `selections` is
    // exactly as before. Does not write state.toml.
    bool prepare_resources(const std::string &game_id, const std::filesystem::path &disc_path,
                           const std::filesystem::path &imports_root, std::string *error, bool second_function,
                           const ModProgress &progress);

    // --- Queries of the stored selection ---
    const ModPackage *selected_package(const std::string &package_id) const;
    const ModFeature *selected_feature(const std::string &package_id, const std::string &feature_id) const;
    bool feature_enabled(const std::string &package_id, const std::string &feature_id) const;
    // Off as stored, on only because another package's feature requires it.
    bool feature_implicitly_enabled(const std::string &package_id, const std::string &feature_id) const;
    bool quick_visible(const std::string &package_id, const std::string &feature_id) const;
    std::string feature_option_value(const std::string &package_id, const std::string &feature_id,
                                     const std::string &option_id) const;
    // The value inside a resolved plan's effective selection.
    std::string feature_option_value(const ModResolution &resolution, const std::string &package_id,
                                     const std::string &feature_id, const std::string &option_id) const;
    // Whether the resource's conditions hold, whatever the feature's own switch.
    bool feature_resource_active(const std::string &package_id, const std::string &feature_id,
                                 const std::string &resource_id) const;
    std::filesystem::path generated_resource_default(const std::string &package_id, const std::string &feature_id,
                                                     const std::string &resource_id) const;
    // A shared source's path first, else the resource's own choice or
    // default; a relative one lies in resource_base().
    std::filesystem::path feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id) const;
    // Selections of ids the catalog holds no version of.
    std::vector<std::string> dormant_selections() const;

    // --- Checked edits: each refuses with a short message and then leaves
    // the selection as it was; only set_quick_visible saves. ---
    bool set_enabled(const std::string &package_id, bool enabled, std::string *error = nullptr);
    bool select_version(const std::string &package_id, const std::string &version, std::string *error = nullptr);
    bool set_option(const std::string &package_id, const std::string &option_id, const std::string &value,
                    std::string *error = nullptr);
    bool set_feature_enabled(const std::string &package_id, const std::string &feature_id, bool enabled,
                             std::string *error = nullptr);
    bool set_feature_option(const std::string &package_id, const std::string &feature_id,
                            const std::string &option_id, const std::string &value, std::string *error = nullptr);
    bool set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                   const std::string &resource_id, const std::filesystem::path &chosen,
                                   std::string *error = nullptr);
    // Forgets the user's choice: the resource's path is its default again.
    bool clear_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                     const std::string &resource_id, std::string *error = nullptr);
    bool set_quick_visible(const std::string &package_id, const std::string &feature_id, bool visible,
                           std::string *error = nullptr);
    // Deletes installed/<id>/<version> and its catalog entry; never a
    // version in use, required, bundled, or a folder elsewhere.
    bool remove_version(const std::string &package_id, const std::string &version, std::string *error = nullptr);
    // Records root / relative as the resource's generated default.
    bool set_generated_feature_resource_default(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id,
                                                const std::filesystem::path &relative, std::string *error = nullptr);

    // Never written to state.toml.
    std::map<std::tuple<std::string, std::string, std::string>, std::filesystem::path> generated_resource_defaults;
    std::filesystem::path root;
    // The folder a relative resource path is read from: the one holding the
    // mods root (beside the program); empty without a root.
    std::filesystem::path resource_base() const;
    bool keep_developer_features = false;
    std::vector<std::string> ignored_manifests;
    ModCatalog catalog;
    std::vector<std::string> excluded_package_ids;
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_mods;  // "package/feature" to shown
    std::map<std::string, std::filesystem::path> sources;
};

// Carries the older settings.toml video, audio and rewind keys into the
// selection of the six built-in features that replaced them, once per
// feature: a feature with an entry in state.toml is never touched. Saves
// state.toml when something changed; on any failure the selection is as before.
bool migrate_legacy_video_settings(ModPackageManager &manager, const std::filesystem::path &settings_path,
                                   std::string *error = nullptr);

}  // namespace VexilCastV4
