// Where the host's runtime files are: the executable's folder and its parents,
// one-line setting files beside it and path-valued options.
#pragma once

#include <filesystem>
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

}  // namespace VexilCastV4
