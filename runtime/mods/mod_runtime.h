// The mod runtime: the one process-wide state that carries the mod system
// from start-up to the running game (the catalog with the user's selection,
// the installed content plan, the disc data mods add and the indexes the
// CD-ROM layer finds patched sectors through), its lifecycle from
// initialisation to the commit before boot, and the savestate scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mod_guest_hooks.h"
#include "mod_packages.h"

struct CPUState;
namespace PS1 {
class ISOReader;
}

namespace VexilCastV4 {

struct RuntimeMods {
    // A run of Mode 2 sector bodies (2336 bytes: a raw sector without sync
    // and header) appended behind the end of the disc.
    struct DiscExtent {
        std::uint32_t first_lba = 0;
        std::uint32_t sector_count = 0;
        const std::uint8_t *sectors = nullptr;  // held alive by a resource or replacement_sectors
    };
    // A CD audio track appended in the CD audio view: own 2352-byte sectors
    // from a resource, or (null `sectors`) a track of the image from `source_lba`.
    struct AudioTrack {
        std::uint32_t first_lba = 0;
        std::uint32_t sector_count = 0;
        std::uint32_t source_lba = 0;
        const std::uint8_t *sectors = nullptr;
    };
    // An unguarded user-data write made by file replacement.
    struct DiscFileWrite {
        std::uint64_t user_offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    using DiscIndex = std::map<std::uint32_t, std::vector<std::uint64_t>>;

    std::vector<DiscExtent> disc_extents;
    std::vector<DiscFileWrite> disc_file_writes;
    std::vector<std::vector<std::uint8_t>> replacement_sectors;
    std::vector<AudioTrack> audio_tracks;
    std::uint32_t extent_base_lba = 0;
    bool activating = false;
    ModPackageManager manager{std::filesystem::path()};
    ModResolution committed;  // what is applied, served and activated
    ModResolution preview;    // the last resolved plan, for the launcher
    DiscIndex raw_write_index, user_write_index, raw_overlay_index, user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string measured_disc_sha256;
    std::filesystem::path measured_disc_path;   // the stock image the plan was committed for
    std::filesystem::path effective_disc_path;  // the derived image, empty when the plan derives none
    std::uint32_t trigger_address = 0;
    std::map<std::filesystem::path, std::string> selection_files;
    // Why the last initialisation left the run without mods (empty when it
    // succeeded); whether a state.toml was there and could not be used (read
    // or made sense of), whether it was damaged and where it was kept.
    std::string unavailable;
    bool state_refused = false;
    bool state_damaged = false;
    std::filesystem::path state_kept_at;
    // Why the last offline commit could not save the selection (it plays
    // from memory then), and the text already said to the user.
    std::string selection_notice;
    std::string selection_notice_said;
    bool initialized = false;
    bool plan_installed = false;
    bool plan_applied = false;
    // Refused at the trigger: the game runs without the plan's RAM writes,
    // and no savestate restore brings them in later.
    bool plan_rejected = false;
    // The gate: the CD-ROM sees appended sectors and disc patches only once open.
    bool disc_patches_enabled = false;
    // A disc guard failed: no disc patch of the plan is applied any more.
    bool disc_plan_rejected = false;
    bool netplay_own_view = false;
    const ModResolution::Plugin *current_plugin = nullptr;
    CPUState *current_cpu = nullptr;
    bool finish_flag = false;

    // What a plan added to the disc, and the sector indexes into its patches.
    void clear_disc_data();
    void clear_disc_indexes();
};

RuntimeMods &state();

// Scans the catalog under `mods_root`, reads state.toml, carries older
// settings over, prepares texture-pack folders and hashes the executable
// image. False when the catalog or the state file cannot be read: the
// runtime is then reset and the run has no mods, and a damaged state file is
// moved aside to "state.toml.bad" (never over an older copy).
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id,
                            std::uint32_t entry_address, const std::filesystem::path &executable_image,
                            std::string *error = nullptr);
// Measures the disc, prepares resources, resolves the selection and installs
// the plan. `reuse_measurement` (offline) keeps the last digest of the same
// disc and saves the selection; without it (netplay) the disc is measured
// again and the plan must be verified. True without a plan when uninitialised.
bool mod_runtime_commit(const std::filesystem::path &disc, std::string *error, bool reuse_measurement);
// The offline commit, reporting to `progress` on this thread.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path &disc, std::string *error,
                                      const ModProgress &progress);
bool mod_runtime_prepare_resources(const std::filesystem::path &disc, std::string *error);
bool prepare_resources(const std::filesystem::path &disc, std::string *error, bool measure);
// No prepared plan is ever reused.
bool mod_runtime_try_prepare_cached(const std::filesystem::path &disc);
// What the user is to be told when the last offline commit could not save the
// selection (its file and the reason): the text once, then empty until the
// text changes; empty while the selection is saved.
std::string mod_runtime_take_selection_notice();

const std::filesystem::path &mod_runtime_root();
const std::string &mod_runtime_fingerprint();
const std::filesystem::path &mod_runtime_effective_disc_path();
// Called during long mod disc-file reads; null removes it.
void mod_runtime_set_progress_hook(void (*hook)());
void (*mod_runtime_progress_hook())();
// ---- The modded disc: appended extents and CD audio tracks, the gate, the
// committed disc patches, and disc files as mod code reads them ----

// Opens the gate: from now on the CD-ROM sees appended sectors, appended
// audio tracks and the disc patches. The host opens it once the disc is mounted.
void mod_runtime_enable_disc_patches();
// Puts the modded disc's answers into the disc view's hook table.
void mod_runtime_attach_disc_hooks();
// Applies the committed disc patches to one sector just read, whether or not
// the gate is open. Guards are checked on a copy: the sector changes only
// when every guard of both passes held.
void patch_committed_disc_sector(std::uint32_t lba, int raw, std::uint8_t *sector, std::uint32_t length);

// A fresh reader on the image the plan plays: derived, else stock.
bool open_played_image(const RuntimeMods &runtime, PS1::ISOReader &reader);
std::uint32_t extent_end(const RuntimeMods::DiscExtent &extent);
// Where the next extent goes: behind the last one, else behind the played
// image (refused past `max_image_tracks` tracks unless 0). `base` is where
// the appended track begins. False when there is no image to append to.
bool next_extent_lbas(const RuntimeMods &runtime, std::uint32_t max_image_tracks, std::uint32_t &base,
                      std::uint32_t &start);

// Where the host says the mounted disc is: its image path and its 1-based
// roster number. Null callbacks clear them.
void mod_runtime_set_mounted_disc_resolver(const char *(*path_fn)(), int (*index_fn)());
// The image mod file reads use: the derived image in place of the stock one.
std::filesystem::path mounted_disc_path(const RuntimeMods &runtime);
// 2048 bytes of the modded disc at `lba` (extents and patches included);
// false when unreadable or once the disc plan is rejected.
bool read_effective_user_sector(PS1::ISOReader &reader, std::uint32_t lba, std::uint8_t *dst);
// ISO9660 lookup over effective sectors; '/' and '\\' separate, case is ignored.
// `record_offset` receives the directory record's user-data byte address.
bool find_effective_file(PS1::ISOReader &reader, const std::string &path, std::uint32_t &lba, std::uint32_t &size,
                         bool &is_dir, std::uint64_t *record_offset = nullptr);
// The reader for `image_path`: the thread's session reader inside a
// ModDiscReadSession, else `fallback` opened on it. Null when it does not open.
PS1::ISOReader *mod_disc_read_reader(const std::string &image_path, PS1::ISOReader &fallback);
// The whole sectors of a disc file (at most `max_bytes` when not 0); on
// failure `error` reads "<path>: <reason>".
bool mod_runtime_read_disc_file_sectors(const std::string &path, std::uint32_t max_bytes,
                                        std::vector<std::uint8_t> &out, std::uint32_t &lba, std::uint32_t &size,
                                        std::string *error);

// While one is alive on a thread, mod disc-file reads there share one open
// reader; sessions nest and the outermost end closes it.
class ModDiscReadSession {
public:
    ModDiscReadSession();
    ~ModDiscReadSession();
    ModDiscReadSession(const ModDiscReadSession &) = delete;
    ModDiscReadSession &operator=(const ModDiscReadSession &) = delete;
};

// A copy of `catalog` whose selection keeps only the title's loading feature.
ModPackageManager title_loading_selection(const ModPackageManager &catalog);

// The progress protocol: true when there is no callback on this thread or
// it goes on; a cancel sets `error` to "Preparation canceled.".
bool preparation_continues(float fraction, const std::string &label, std::string *error);

// The launcher's preview of the selection: resolved with the last measured
// disc, and before any measurement without one, so that what needs no disc
// (a conflict, a missing requirement) shows before the first commit.
void refresh_preview(RuntimeMods &runtime);

// Checks a resolved plan and makes it the installed one; a failing plan
// leaves the installed plan, its disc data and state.toml untouched.
bool install_plan(RuntimeMods &runtime, ModResolution resolution, bool save_selection, bool netplay_checks,
                  std::string *error);

// The trigger: at the first dispatch of the game's entry address every
// guard byte of the plan's RAM writes is checked, then all of them are
// applied, or none.
void mod_runtime_on_dispatch(std::uint32_t address);
// After a savestate replaced guest RAM: re-applies the plan's RAM writes
// over bytes that hold their guards or their final image, and runs the
// plan plugins' savestate callbacks.
void mod_runtime_on_savestate_loaded();
// 1 when the running plan holds the package `name` (in a title netplay
// session: when it is the profile's simulation plugin), else 0.
int mod_runtime_snapshot_package_active(const char *name);

// Makes the installed plan live for a session: resets what the last
// session's plugins left, arms the plan's function overrides, runs the
// plugins' activation callbacks and builds the active hook tables.
void mod_runtime_activate_plugins();
// The last override arming failure, or null when the last activation armed all.
const char *mod_runtime_activation_error();
// Empties the active hook tables and removes the PCM mixer.
void clear_function_entry_hooks();
void update_function_entry_count();
// The active hook tables from the registrations of the plan's plugins.
void build_active_hooks(const ModResolution &plan);
// The core's hook entries the mod runtime answers.
void mod_runtime_attach_core_hooks();

// One call into plugin code: `owner` is current (with `cpu` for entry hooks,
// filters, guest functions and overrides) until it ends, also by an exception.
class ModPluginCall {
public:
    ModPluginCall(const ModResolution::Plugin *owner, CPUState *cpu, bool entry_hook);
    ~ModPluginCall();
    ModPluginCall(const ModPluginCall &) = delete;
    ModPluginCall &operator=(const ModPluginCall &) = delete;

private:
    ModCallContext saved_;
};

// Which mod content a savestate belongs to: empty (shared with sessions
// without mods), the plan fingerprint for an isolated package, or a hash
// that also covers live immediate-patch selectors. False with a message
// when no scope can be established.
bool mod_runtime_savestate_scope(std::string &scope, std::string *error);
// The plan fingerprint every plan of a netplay session must have; empty for none.
std::string &session_plan_fp();
void mod_runtime_set_session_plan_fp(const std::string &fingerprint);
const std::string &mod_runtime_session_plan_fp();

}  // namespace VexilCastV4

// What mod code calls (no caller inside the program): appends at activation,
// the mounted disc's roster number and disc-file reads.
extern "C" {

// One CD audio track a mod appends: `resource` bytes from `offset`, or (null
// `resource`, zero offset and count) the image's track `stock_track`.
struct VAVEreCddaTrack {
    const char *resource;
    std::uint64_t offset;
    std::uint32_t sector_count;
    std::uint32_t stock_track;
};
static_assert(sizeof(VAVEreCddaTrack) == 24 && offsetof(VAVEreCddaTrack, stock_track) == 20);

// Appends `sector_count` 2336-byte Mode 2 bodies of the running feature's
// resource as an extent behind the disc; 1 with its first LBA.
int psx_mod_append_disc_extent(const char *resource, std::uint64_t offset, std::uint32_t sector_count,
                               std::uint32_t *first_lba);
// Appends `count` audio tracks, all or none.
int psx_mod_append_cdda_tracks(const VAVEreCddaTrack *tracks, std::uint32_t count, std::uint32_t *first_lbas,
                               std::uint32_t *sector_counts);
int psx_mod_mounted_disc();
// A whole file into `dst`, or (null `dst`, zero capacity) only its size.
int psx_mod_read_disc_file(const char *path, void *dst, std::uint32_t capacity, std::uint32_t *size_out);
int psx_mod_disc_file_extent(const char *path, std::uint32_t *lba_out, std::uint32_t *size_out);
// Replaces the disc file at `path` by `size` bytes of `data`, as a new extent
// its directory record points at; 1 with the extent's first LBA.
int psx_mod_replace_disc_file(const char *path, const void *data, std::uint32_t size, std::uint32_t *first_lba);

// Which roster disc (1-based; 0 or below: none) a mod wants, and through
// `insert_now` whether to insert it now.
typedef int (*PsxModDiscRequestProvider)(std::uint32_t *insert_now);
// Installs the running package's provider at activation; null clears it.
void psx_mod_set_disc_request_provider(PsxModDiscRequestProvider provider);
// Asked by the host once per vblank; 0 with `insert_now` 0 when nothing is wanted.
int mod_runtime_disc_request(std::uint32_t *insert_now);

// The disc view's questions (IsoHooks); all answer "nothing" until the gate opens.
std::uint32_t mod_runtime_disc_extent_start();
std::uint32_t mod_runtime_disc_sector_count(std::uint32_t image_sectors);
int mod_runtime_read_disc_extent(std::uint32_t lba, int raw, std::uint8_t *dst, std::uint32_t capacity);
int mod_runtime_cdda_track_count();
std::uint32_t mod_runtime_cdda_track_start(int track);
int mod_runtime_read_cdda_sector(std::uint32_t lba, std::uint8_t *dst, std::uint32_t capacity,
                                 std::uint32_t *stock_lba);
void mod_runtime_patch_disc_sector(std::uint32_t lba, int raw, std::uint8_t *sector, std::uint32_t length);
}
