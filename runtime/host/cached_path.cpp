#include "cached_path.h"

#include "atomic_file.h"
#include "bounded_file.h"
#include "config_loader.h"
#include "config_paths.h"
#include "runtime_paths.h"

std::filesystem::path read_cached_path(const char *argv0, const std::string &file_name) {
    // A path a line long: far below this bound; anything else is no cached path.
    std::string text;
    if (psx::read_bounded_file(sidecar_cfg_path(argv0, file_name), 64 * 1024, text) != psx::FileRead::ok) return {};
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return {};
    return anchor_on_exe_dir(argv0, VexilCastV4::path_from_utf8(line));
}

void write_cached_path(const char *argv0, const std::string &file_name, const std::filesystem::path &path) {
    const std::filesystem::path relative = VexilCastV4::relative_to_folder(path, exe_dir_from_argv(argv0));
    std::string text = VexilCastV4::path_to_utf8(relative);
    for (char &c : text)
        if (c == '\\') c = '/';
    psx::atomic_write_file(sidecar_cfg_path(argv0, file_name), text + "\n");
}
