#include "cached_path.h"

#include <cstdio>
#include <fstream>
#include <set>

#include "atomic_file.h"
#include "bounded_file.h"
#include "config_loader.h"
#include "config_paths.h"
#include "plat_path.h"
#include "runtime_paths.h"

std::filesystem::path read_cached_path(const char *argv0, const std::string &file_name) {
    // A path a line long: far below this bound; anything else is no cached path.
    std::string text;
    if (psx::read_bounded_file(sidecar_cfg_path(argv0, file_name), 64 * 1024, text) != psx::FileRead::ok) return {};
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return {};
    std::filesystem::path path = anchor_on_exe_dir(argv0, VexilCastV4::path_from_utf8(line));
    // Never a shortened or unusable stand-in: a path the system cannot take whole is none, said once a run.
    if (const std::string problem = plat_path_problem(path.native()); !problem.empty()) {
        static std::set<std::string> said;
        if (said.insert(file_name).second)
            std::fprintf(stderr, "vexilcast: %s: the remembered path is not used: %s\n",
                         VexilCastV4::path_to_utf8(sidecar_cfg_path(argv0, file_name)).c_str(), problem.c_str());
        return {};
    }
    return path;
}

bool write_cached_path(const char *argv0, const std::string &file_name, const std::filesystem::path &path,
                       std::string *error) {
    const std::filesystem::path relative = VexilCastV4::relative_to_folder(path, exe_dir_from_argv(argv0));
    std::string text = VexilCastV4::path_to_utf8(relative);
    for (char &c : text)
        if (c == '\\') c = '/';
    text += "\n";
    const std::filesystem::path file = sidecar_cfg_path(argv0, file_name);
    // A file that already remembers it is left alone: its folder may be read-only.
    std::string held;
    if (psx::read_bounded_file(file, text.size() + 1, held) == psx::FileRead::ok && held == text) return true;
    return psx::atomic_write_file(file, text, error);
}

void remember_cached_path(const char *argv0, const std::string &file_name, const std::filesystem::path &path) {
    std::string why;
    if (write_cached_path(argv0, file_name, path, &why)) return;
    std::fprintf(stderr, "vexilcast: %s: not saved: %s\n",
                 VexilCastV4::path_to_utf8(sidecar_cfg_path(argv0, file_name)).c_str(), why.c_str());
}
