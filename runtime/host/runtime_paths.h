// Where the host's runtime files are: the executable's folder and its parents,
// one-line setting files beside it, path-valued options,
// and the process-wide ring of launch-timing records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

std::filesystem::path exe_dir_from_argv(const char *argv0);
std::filesystem::path anchor_on_exe_dir(const char *argv0, const std::filesystem::path &path);
std::filesystem::path find_upward(const std::filesystem::path &start, const std::filesystem::path &relative);
// As find_upward, but the walk ends at the project root (the first folder
// holding game.toml); without one only `start` itself is searched. For files
// that are then run, so that one planted in a folder above is never found.
std::filesystem::path find_upward_to_project_root(const std::filesystem::path &start,
                                                  const std::filesystem::path &relative);
std::filesystem::path resolve_existing_runtime_path(const char *name, const char *argv0);
std::filesystem::path sidecar_cfg_path(const char *argv0, const std::string &file_name);

// Asks the user for an existing file. `filter` is pairs of NUL-terminated
// texts (description, patterns) ended by an empty text. False, with `out`
// unchanged, when cancelled or when no dialog may be shown (headless, hidden
// window, or no file dialog on this host); `option` names the command-line
// option that supplies the file instead.
bool pick_runtime_file(const char *title, const char *filter, std::string &out, const char *option);

// The value of a path option at args[index]: the longest run of following
// arguments (joined by spaces) that names an existing file or folder, else the
// next argument alone. `index` ends on the last argument consumed; the value
// is kept in `storage` for the whole run.
const char *take_path_argument(int argc, char **argv, int &index, std::vector<std::string> &storage);

namespace VexilCastV4 {

bool host_path_is_absolute(const std::filesystem::path &path);
std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &path);
std::filesystem::path host_absolute(const std::filesystem::path &path, std::error_code &error);

enum class HostLaunchStage : std::int32_t {
    provider_commit = 0,
    runtime_commit,
    commit,
    disc_hash,
    prepare_resources,
    media_provider,
    resolve,
    overlay_verify,
    derived_disc,
    save_state,
    build_disc_index,
    overlay_worker,
    overlay_join,
    plugin_activation,
    plugin_callback,
    provider_netplay_commit,
};
const char *host_launch_stage_name(HostLaunchStage stage);

struct HostLaunchTimingRecord {
    std::uint64_t seq;
    std::uint64_t scope_id;
    std::uint64_t parent_id;
    std::int64_t start_us;
    std::int64_t duration_us;
    HostLaunchStage stage;
    std::int32_t ok;
    char package[64];
    char feature[64];
    std::int32_t labels_truncated;
};

struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingRecord records[256];
    std::uint64_t next_scope_id = 0;
    std::uint64_t written = 0;
};
HostLaunchTimingRing &host_launch_timing_ring();

// Times one launch step from construction to destruction; set ok when the step completed.
class HostLaunchTimingScope {
public:
    HostLaunchTimingScope(HostLaunchStage stage, const char *package = nullptr, const char *feature = nullptr,
                          HostLaunchTimingRing *ring = nullptr);
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope &) = delete;
    HostLaunchTimingScope &operator=(const HostLaunchTimingScope &) = delete;
    void set_ok(bool ok) { record_.ok = ok ? 1 : 0; }

private:
    HostLaunchTimingRing *ring_;
    HostLaunchTimingRecord record_{};
    HostLaunchTimingRing *previous_ring_;
    std::uint64_t previous_id_;
};

}  // namespace VexilCastV4
