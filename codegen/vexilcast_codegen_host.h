// The port regeneration host's process-wide state and the places every one
// of its actions needs: the project root, the generator script, the build
// folder and the executable a rebuild produces, a Python interpreter, the
// disc list of the game configuration and the remembered BIOS and disc.
//
// Paths follow the system here: only "/" separates, comparisons are exact.
// Every text has a fixed capacity; a value that does not fit counts as absent.
// Paths hold what the system takes (4,095 bytes), so a path the system can
// use is used whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codegen_setup.h"
#include "lodren_launcher.h"
#include "plat_path.h"

namespace vx_codegen {

template <std::size_t Capacity>
struct HostText {
    std::string text;
    // false, leaving the text empty, when the value does not fit.
    bool set(std::string_view value) {
        if (value.size() > Capacity) {
            text.clear();
            return false;
        }
        text.assign(value);
        return true;
    }
    void clear() { text.clear(); }
    bool empty() const { return text.empty(); }
    const char *c_str() const { return text.c_str(); }
    static constexpr std::size_t capacity = Capacity;
};

inline constexpr int kMaxDiscs = 8;
// The capacity of every path the host keeps: the system's own limit.
inline constexpr std::size_t kMaxHostPath = PLAT_PATH_MAX_BYTES;

extern const PsxCodegenConfig *g_cfg;
extern bool g_ready;
extern bool g_relaunch_is_helper;
extern HostText<127> g_display;
extern HostText<255> g_cmake_target;
extern HostText<255> g_exe_basename;
extern HostText<kMaxHostPath> g_project_root;
extern HostText<kMaxHostPath> g_cli_path;
extern HostText<kMaxHostPath> g_game_toml;
extern HostText<kMaxHostPath> g_python;
extern HostText<kMaxHostPath> g_cmake;
extern HostText<kMaxHostPath> g_build_dir;
extern HostText<kMaxHostPath> g_exe_path;
extern HostText<kMaxHostPath> g_helper_path;
extern HostText<kMaxHostPath> g_toolchain_bin;
extern HostText<kMaxHostPath> g_cli_toolchain_bin;
extern HostText<kMaxHostPath> g_wizard_bios;
extern bool g_wizard_bios_explicit;
extern std::array<HostText<kMaxHostPath>, kMaxDiscs> g_wizard_discs;
extern int g_wizard_disc_count;
extern std::array<HostText<kMaxHostPath>, kMaxDiscs> g_disc_paths;
extern int g_num_discs;
extern std::array<LodrenLauncherCDiscRosterEntry, kMaxDiscs> g_disc_roster;
extern HostText<319> g_tc_repair_note;
extern HostText<1023> g_loop_breaker_note;

// Clears the whole state and takes `config` (null: the game's record). false
// when the record lacks its build target or executable name: the host is off.
bool codegen_host_reset(const PsxCodegenConfig *config);
// A field of the record in use, or its default.
const char *codegen_cfg(const char *PsxCodegenConfig::*field, const char *fallback);

// A launcher callback's texts: `text` cut to the buffer; a failure copies it
// and returns 0; a report goes to the progress callback when there is one.
// A result path goes whole or fails: 0 with the reason in `message`.
void codegen_copy_text(char *out, std::size_t size, std::string_view text);
int codegen_copy_result_path(char *out, std::size_t size, std::string_view path, char *message,
                             std::size_t message_size);
int codegen_fail(char *message, std::size_t size, std::string_view text);
void codegen_report(LodrenLauncherProgressFn progress, void *user, float fraction, const char *text);

// Paths. Formed paths fail (false, `out` empty) beyond their maximum length.
inline constexpr std::size_t kMaxPath = kMaxHostPath;
inline constexpr std::size_t kMaxSidecarPath = kMaxHostPath;
inline constexpr std::size_t kMaxToolchainPath = kMaxHostPath;
// An existing regular file (through links).
bool is_existing_file(const std::string &path);
bool join_path(std::string *out, std::string_view a, std::string_view b);
bool dirname_copy(std::string *out, std::size_t size, std::string_view path);
// The first line of `bytes` without trailing spaces, tabs, CR and LF.
std::string_view first_line_trimmed(std::string_view bytes);
// 1 when a non-empty first line shorter than `size` was read.
int read_line_file(const std::string &path, std::string *out, std::size_t size);
// The text and a line break, through a temporary renamed over the file; an
// empty text deletes the file; an empty path does nothing. 1 when done.
int write_line_file(const std::string &path, std::string_view text);
void write_sidecar_near_exe(const std::string &exe, const char *name, std::string_view text);
int mkdir_p(const std::string &path);
int path_is_under_dir(const std::string &path, const std::string &dir);
int absolutize_existing_file(std::string *out, const std::string &path);
// Where a Store edition of Python would have redirected a path under
// LOCALAPPDATA; 1 with the first such entry that exists.
int store_python_localcache_mirror(const std::string &path, std::string *out);
int resolve_existing_dir(const std::string &path, std::string *out);
int python_path_is_store(std::string_view path);

// The variables the host changes live in its own table under a lock: any
// thread may set them, children get them, and only the main thread copies
// them into the process environment. A name the host never set reads the
// process environment; empty when unset.
std::string codegen_env_get(std::string_view name);
// The process's value from before the host first set the variable.
std::string codegen_env_before(std::string_view name);
void codegen_env_set(std::string_view name, std::string_view value);
// The process environment with the host's changes over it, for a child.
std::vector<std::string> codegen_environment();
// Main thread only: setenv for every change not copied yet.
void codegen_env_publish();
// Drops the table: the process environment is read again.
void codegen_env_forget();

// Children: argument vectors, never a shell; `folder` empty keeps ours.
// Waits without a limit; 1 with the exit code, 0 when it could not start.
int run_cmdline_wait(const std::vector<std::string> &argv, const std::string &folder,
                     const std::vector<std::string> &environment, int *exit_code);
// The first line of the child's standard output (CR dropped); the child gets
// 8 seconds to end after that and is killed then. 1 when the line is not empty.
int capture_cmd_first_line(const std::vector<std::string> &argv, const std::string &folder,
                           const std::vector<std::string> &environment, std::string *out);

// Project and build.
// TMPDIR, else "/tmp", without trailing separators.
std::string codegen_temp_folder();
int resolve_cli_path(const std::string &root, std::string *out);
int looks_like_project_root(const std::string &dir);
// 1 with the first folder from `start` up (at most 10) that passes the test.
int walk_up_for_project_root(const std::string &start, std::string *found);
int try_hadrova_src_current(const std::string &start, std::string *found);
// Sets g_project_root and g_cli_path; the last route walks up from `exe_dir`
// (empty: the running executable's folder).
int discover_project_root(const std::string &exe_dir = {});
int host_preflight_project_root(std::string *message);
int resolve_build_paths();
// The entries of the `discs` list of the [game] section, at most eight.
std::vector<std::string> scan_game_toml_disc_list(std::string_view text);
int load_game_toml_disc_roster();

// Python.
std::string find_on_path(std::string_view name);
// On the search path as the user set it, before any activation put a pack's
// bin in front: the programs the installer runs are never the pack's own.
std::string find_on_user_path(std::string_view name);
std::string find_on_search_path(std::string_view name, const std::string &search);
int python_exe_under_py_root(const std::string &root, std::string *out, std::size_t size);
int find_toolchain_python(std::string *out);
int find_python();

// The portable toolchain (cmake, clang, an lld linker and a Python in one
// pack, kept in per-user cache folders).
inline constexpr const char *kToolchainMinVersion = "1.0.14";
inline constexpr const char *kToolchainRepairRemoved =
    "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest pack to "
    "continue.";
inline constexpr const char *kToolchainRepairBroken =
    "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest pack.";
// The file the host writes into every pack folder it installs or copies; only
// such folders are ever moved or deleted by the repairs.
inline constexpr const char *kToolchainHostMarker = ".vexilcast-host-pack";
inline constexpr std::size_t kMaxCacheBases = 12;
inline constexpr const char *kToolchainVersionFile = "hadrova-toolchain.json";
// The longest temporary folder the toolchain code works in.
inline constexpr std::size_t kMaxToolchainTemp = 511;
int version_cmp(const char *a, const char *b);
// The "version" member of a version file's text (first 4,095 bytes, no parser).
std::string pack_version_from_text(std::string_view text);
int read_pack_version(const std::string &root, std::string *out);
// The minimum version in force; empty when the check is off.
std::string toolchain_min_version();
int collect_toolchain_cache_bases(std::vector<std::string> *out);
int pack_root_has_cmake_direct(const std::string &dir);
int resolve_toolchain_bin_under(const std::string &dir, std::string *out, std::size_t size);
int unwrap_toolchain_pack_root(const std::string &dir, std::string *out);
// Sets g_toolchain_bin; bins set aside by a repair of this query are passed over.
int resolve_toolchain_bin(std::string *out, std::size_t size);
int activate_toolchain_path();
int active_toolchain_meets_min();
int find_cmake();
int cmake_path_runs(const std::string &path);
int toolchain_bin_is_healthy(const std::string &bin);
int host_portable_cmake_ready();
int host_toolchain_is_ready();
// The repair note, or null when there is none.
const char *host_toolchain_repair_note();
int heal_broken_toolchain_pointers();
int discard_unhealthy_active_toolchain();
int path_is_toolchain_latest_leaf(std::string_view path);
int write_project_toolchain_stamp(const std::string &bin);
int clear_project_toolchain_stamp();
// Tree helpers of the toolchain code. Formed paths are empty beyond the
// toolchain path capacity.
bool is_folder(const std::string &path);
bool is_link(const std::string &path);
// Anything at the path, a dangling link too.
bool entry_exists(const std::string &path);
std::string toolchain_joined(std::string_view a, std::string_view b);
std::string toolchain_parent(const std::string &path);
// A real folder (not a link) holding the host's marker.
bool host_owns_folder(const std::string &folder);
bool quarantined_name(std::string_view name);
// The sub-folders not starting with ".", in name order; a quarantined pack
// is no candidate, or the next query would take it up again.
std::vector<std::string> visible_subfolders(const std::string &dir);
// Runs a program with its output thrown away; true on exit code 0.
bool run_quiet(const std::vector<std::string> &argv, const std::vector<std::string> &environment);
// Marks a pack folder as the host's own.
int mark_host_toolchain_pack(const std::string &root);

// Installing, downloading and updating the toolchain pack.
inline constexpr const char *kToolchainPackName = "cmake-clang-v1-linux-x64.zip";
inline constexpr const char *kToolchainNoPackFound =
    "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
    "HADROVA_TOOLCHAIN_DIR.";
// Where releases are asked about and fetched from: settings, each only an
// https:// address (or http://127.0.0.1, a server on this machine).
struct ToolchainRelease {
    std::string api;       // release-information service
    std::string download;  // release download location
    std::string repo;      // owner/name
};
bool toolchain_address_allowed(std::string_view address);
// false with a sentence naming the setting that is wrong.
bool toolchain_release_settings(ToolchainRelease *out, std::string *message);
// The first cache base naming "hadrova", else the first; false without any.
bool shared_toolchain_cache_base(std::string *out);
// The folder name a pack version installs under.
std::string toolchain_version_folder_name(std::string_view version);
// The released version in a release record or a redirect address; empty when none.
std::string release_version_from_text(std::string_view text);
// The digest of a "<pack>.sha256" text: 64 hex digits, optionally followed by
// the file name it is for, which then must be `pack`.
bool published_digest_from_text(std::string_view text, std::string_view pack, unsigned char out[32]);
// The unpacker's listing: false with the first entry that would land outside
// the folder it is unpacked into (absolute, or through "..").
bool pack_listing_is_contained(std::string_view listing, std::string *bad_entry);
// A folder of our own in the temporary folder, made afresh; empty on failure.
std::string codegen_private_temp_folder(std::string_view stem);
// curl from the user's own search path with these arguments; empty when
// there is none.
std::vector<std::string> curl_command(std::initializer_list<std::string> arguments);
// Runs a fetch to its end; its standard output goes to `stdout_file` unless
// that is empty. The exit code, -1 when it could not start.
int run_fetch(const std::vector<std::string> &argv, const std::string &stdout_file,
              const std::vector<std::string> &environment);
int junction_dir(const std::string &link, const std::string &target);
int activate_installed_pack_root(const std::string &dir);
int host_install_toolchain_from_zip(const char *pack_file, LodrenLauncherProgressFn progress, void *user, char *message,
                                    std::size_t size);
int host_download_and_install_toolchain(LodrenLauncherProgressFn progress, void *user, char *message, std::size_t size);
int32_t host_ensure_toolchain_with_progress(int32_t mode, const char *pack_file, char *message, std::size_t size,
                                            LodrenLauncherProgressFn progress, void *user);
int harvest_store_python_toolchain(bool copy);
void migrate_legacy_vexilcast_toolchain();
int host_local_toolchain_version(char *out, std::size_t size);
int host_remote_toolchain_version(char *out, std::size_t size);
// The released version is fetched on a thread of its own, so the launcher
// never waits for the network: start it (setup apply does), and the query
// answers "no update" while the fetch is still under way.
void host_toolchain_update_fetch_start();
// Waits for a started fetch to end (shutdown, tests).
void host_toolchain_update_fetch_wait();
// Forgets the fetched answer, so the next start asks again.
void host_toolchain_update_fetch_reset();
int host_toolchain_update_available(char *local, std::size_t local_size, char *remote, std::size_t remote_size);

// The generated sources and the setup self-check.
int bios_backends_missing();
int vexilcast_codegen_host_sources_missing(const char *dispatch_marker);
// What the overlay_cache lines of a game.toml text say; the last one decides.
bool selfcheck_overlay_cache_scan(std::string_view text);
// The self-check's JSON string form: only backslash and double quote escaped.
std::string selfcheck_json_string(std::string_view text);
// Prints the report and ends the process on "--setup-selfcheck"; else returns.
void host_selfcheck_or_return(const PsxCodegenConfig *config, int argc, char **argv);
void vexilcast_codegen_host_forward_if_built(const PsxCodegenConfig *config, int argc, char **argv);

// The generator's output. Members of a progress record are found as
// "key":" with nothing between; a backslash makes the next character literal.
// The value, cut to `limit` characters; empty when the member is absent.
std::string json_get_string(std::string_view text, std::string_view key, std::size_t limit);
// One output line: a "result" record takes its toolchain folder; "phase",
// "log" and "error" records are reported (fraction -1: text only).
void handle_progress_line(std::string_view line, LodrenLauncherProgressFn progress, void *user);
inline constexpr std::size_t kMaxCliNote = 479;
inline constexpr std::size_t kMaxCliLine = 16383;
// The latest output line or record message, and the latest that looks like
// an error: what a failed run is explained with.
struct CliNotes {
    std::string last;
    std::string error;
};
void cli_tail_note(CliNotes *notes, std::string_view line);
// Splits the output into lines as it arrives: CR dropped, LF ends a line, a
// longer line is cut to kMaxCliLine characters.
class CliLineReader {
public:
    void feed(std::string_view bytes, const std::function<void(std::string_view)> &on_line);
    // The last line when it had no line feed.
    void finish(const std::function<void(std::string_view)> &on_line);

private:
    std::string line_;
};

// The generator's command line: every value one argument, never a shell line.
struct GenerateCommand {
    std::string python;
    std::string script;
    std::string project_root;
    std::string config;
    std::string disc;
    std::string bios;         // absolute; empty: none
    std::string marker_name;  // the dispatch marker's file name
};
std::vector<std::string> generate_argv(const GenerateCommand &command);
// What a run that ended with a non-zero exit code tells the user.
std::string generate_failure_text(int exit_code, const CliNotes &notes);
// Runs the generator in `folder` with the host's environment, its output
// read line by line into progress and `notes` as it arrives. 1 with the exit
// code; 0 with a sentence when it could not start or was cancelled.
int run_generator(const std::vector<std::string> &argv, const std::string &folder, LodrenLauncherProgressFn progress,
                  void *user, CliNotes *notes, int *exit_code, std::string *message);
// From any thread: ends a running generator and every child of it; the run
// fails as cancelled.
void host_cancel_generate();

// The launcher's generate action: 1 with the disc path in `result`, else 0
// with the reason in `message`.
int32_t host_prepare_generate(const char *disc, char *result, std::size_t result_size, char *message,
                              std::size_t message_size, LodrenLauncherProgressFn progress, void *user);
// The last-generate stamp in the project root: seconds since 1970 of the
// last successful generation. 1 when written.
int host_write_generate_stamp(long long now);
void host_clear_generate_stamp();
// Within six hours of a successful generation that left the sources missing:
// the explanation (also on standard error), else null.
const char *host_loop_breaker_note();

// The deferred rebuild. The script in the build folder, written by the
// rebuild and optimisation actions and started by relaunch-or-exit.
inline constexpr const char *kDeferredRebuildScript = "lodren_deferred_rebuild.sh";
struct RebuildScriptValues {
    bool pgo = false;
    long parent_pid = 0;
    std::string parent_start;  // start time of the parent in clock ticks (sh only)
    std::string python, cli, root, config, build_dir, target, exe_base, exe, display;
    std::string gen_marker;     // empty: not checked
    std::string disc;           // optimisation only
    std::string toolchain_bin;  // empty: no toolchain active
};
// The other platform's command-interpreter script, CR-LF lines; none when a
// value holds a double quote or a line break, which would end its quoting.
std::optional<std::string> deferred_rebuild_cmd_text(const RebuildScriptValues &values);
// The POSIX sh script run here; every value single-quoted.
std::string deferred_rebuild_sh_text(const RebuildScriptValues &values);
// Writes the script for the host state (mode 0755) and sets g_helper_path.
int write_deferred_rebuild_helper(bool pgo, const char *disc, char *message, std::size_t size);
// The launcher's rebuild and optimisation actions: 1 with the script path in
// `result`, else 0 with the reason in `message`.
int32_t host_rebuild_game(const char *disc, char *result, std::size_t result_size, char *message,
                          std::size_t message_size, LodrenLauncherProgressFn progress, void *user);
int32_t host_pgo_optimize(const char *disc, char *result, std::size_t result_size, char *message,
                          std::size_t message_size, LodrenLauncherProgressFn progress, void *user);

// Setup apply: the project, toolchain and actions written into the launcher's
// game information (its other members are left as the host set them).
void vexilcast_codegen_host_apply(LodrenLauncherCGameInfo *info, const PsxCodegenConfig *cfg);

// Relaunch: writes the disc and BIOS for the next process, then starts,
// detached and in the project root, the rebuild script this run wrote (when
// `relaunch_path` names it) or a program in the build folder or beside this
// one with "--launcher". The exit code the process should end with: 0 when
// started, 1 with a line on standard error otherwise.
int vexilcast_codegen_host_relaunch(const char *relaunch_path, const char *disc);
// The same with the launcher's chosen path; ends the process.
[[noreturn]] void vexilcast_codegen_host_relaunch_or_exit(const char *disc);

// The launcher's persist callbacks; both return 0, which it ignores.
int32_t host_persist_setup(void *user, const char *disc, const char *bios);
int32_t host_persist_setup_discs(void *user, const char *const *discs, int32_t count, const char *bios);

}  // namespace vx_codegen
