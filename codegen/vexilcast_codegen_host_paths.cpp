// Path and one-line file helpers of the regeneration host.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "atomic_file.h"
#include "plat_dir.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

std::string absolute_text(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path made = std::filesystem::absolute(path, ec);
    return ec ? std::string() : made.string();
}

}  // namespace

bool is_existing_file(const std::string &path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool join_path(std::string *out, std::string_view a, std::string_view b) {
    out->assign(a);
    if (!a.empty() && a.back() != '/') out->push_back('/');
    out->append(b);
    if (out->size() > kMaxSidecarPath) {
        out->clear();
        return false;
    }
    return true;
}

bool dirname_copy(std::string *out, std::size_t size, std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    while (end > 0 && path[end - 1] != '/') --end;
    while (end > 0 && path[end - 1] == '/') --end;
    // Dropping the only separator of "/x" would turn an absolute path relative.
    std::string_view parent = end > 0 ? path.substr(0, end) : (!path.empty() && path[0] == '/' ? "/" : ".");
    if (parent.size() + 1 > size) {
        out->clear();
        return false;
    }
    out->assign(parent);
    return true;
}

std::string_view first_line_trimmed(std::string_view bytes) {
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

int read_line_file(const std::string &path, std::string *out, std::size_t size) {
    out->clear();
    if (path.empty() || size == 0) return 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    // Only the first `size` characters are kept; past them only trailing
    // blanks may follow, else the line does not fit.
    std::string line;
    bool overflow = false;
    for (int c; (c = std::getc(file)) != EOF && c != '\n';) {
        if (line.size() < size)
            line.push_back(static_cast<char>(c));
        else if (c != ' ' && c != '\t' && c != '\r')
            overflow = true;
    }
    std::fclose(file);
    const std::string_view trimmed = first_line_trimmed(line);
    if (overflow || trimmed.empty() || trimmed.size() + 1 > size) return 0;
    out->assign(trimmed);
    return 1;
}

int write_line_file(const std::string &path, std::string_view text) {
    if (path.empty()) return 0;
    std::error_code ec;
    if (text.empty()) {
        std::filesystem::remove(path, ec);
        return ec ? 0 : 1;
    }
    std::string bytes(text);
    bytes.push_back('\n');
    return psx::atomic_write_file(path, bytes) ? 1 : 0;
}

void write_sidecar_near_exe(const std::string &exe, const char *name, std::string_view text) {
    if (exe.empty() || !name || !*name) return;
    std::string folder, target;
    if (!dirname_copy(&folder, kMaxPath + 1, exe) || !join_path(&target, folder, name)) return;
    write_line_file(target, text);
}

int mkdir_p(const std::string &path) {
    if (path.empty() || path.size() >= kMaxToolchainPath + 1) return 0;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec) ? 1 : 0;
}

int path_is_under_dir(const std::string &path, const std::string &dir) {
    const std::string full = absolute_text(path);
    std::string folder = absolute_text(dir);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (full.empty() || folder.empty() || full.size() > kMaxToolchainPath || folder.size() > kMaxToolchainPath)
        return 0;
    if (full.compare(0, folder.size(), folder) != 0) return 0;
    return full.size() == folder.size() || full[folder.size()] == '/' || folder == "/" ? 1 : 0;
}

int absolutize_existing_file(std::string *out, const std::string &path) {
    out->clear();
    if (path.empty()) return 0;
    std::string candidate;
    const bool relative = path[0] != '/';
    if (is_existing_file(path)) {
        candidate = path;
    } else if (relative && !g_project_root.empty() && join_path(&candidate, g_project_root.text, path) &&
               is_existing_file(candidate)) {
    } else {
        candidate.clear();
        std::string exe_folder;
        if (!relative || g_exe_path.empty() || !dirname_copy(&exe_folder, kMaxPath + 1, g_exe_path.text) ||
            !join_path(&candidate, exe_folder, path) || !is_existing_file(candidate))
            return 0;
    }
    std::error_code ec;
    const std::string full = std::filesystem::absolute(candidate, ec).lexically_normal().string();
    out->assign(!ec && full.size() <= kMaxPath ? full : candidate);
    return 1;
}

int store_python_localcache_mirror(const std::string &path, std::string *out) {
    out->clear();
    const char *local = std::getenv("LOCALAPPDATA");
    if (!local || !*local) return 0;
    const std::string_view base(local);
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/') return 0;
    std::size_t rest = base.size();
    while (rest < path.size() && path[rest] == '/') ++rest;
    if (rest == path.size()) return 0;
    std::string packages;
    if (!join_path(&packages, base, "Packages")) return 0;
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    plat_dir_list(packages, entries, ec);
    for (const PlatDirEntry &entry : entries) {
        const std::string &name = entry.name;
        if (name.rfind("PythonSoftwareFoundation.Python.", 0) != 0 || !entry.is_folder()) continue;
        const std::string candidate = packages + "/" + name + "/LocalCache/Local/" + path.substr(rest);
        if (candidate.size() > kMaxToolchainPath) continue;
        if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) {
            out->assign(candidate);
            return 1;
        }
    }
    return 0;
}

int resolve_existing_dir(const std::string &path, std::string *out) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_directory(path, ec)) {
        out->assign(path);
        return 1;
    }
    if (store_python_localcache_mirror(path, out) && std::filesystem::is_directory(*out, ec)) return 1;
    out->clear();
    return 0;
}

int python_path_is_store(std::string_view path) {
    std::string lower(path.substr(0, kMaxPath));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower.find("windowsapps") != std::string::npos || lower.find("pythonsoftwarefoundation") != std::string::npos
               ? 1
               : 0;
}

}  // namespace vx_codegen
