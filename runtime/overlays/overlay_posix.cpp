#include "overlay_posix.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "overlay_path_canon.h"
#include "plat_proc.h"

namespace {

struct PosixLibrary {
    void *handle;
    int fd;
};

bool library_pattern(const char *name) {
    const std::size_t n = std::strlen(name);
    return n >= 4 && std::strchr(name, '_') && std::strcmp(name + n - 3, ".so") == 0 && name[0] != '.';
}

std::vector<std::string> list_folder(const char *folder, bool (*keep)(const char *name, unsigned char type)) {
    std::vector<std::string> names;
    DIR *dir = folder ? opendir(folder) : nullptr;
    if (!dir) return names;
    while (const dirent *e = readdir(dir))
        if (keep(e->d_name, e->d_type)) names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void put(char *why, std::size_t size, const std::string &text) {
    if (why && size) std::snprintf(why, size, "%s", text.c_str());
}

}  // namespace

int psx_overlay_posix_scan_cache_dir(const char *folder, void (*each)(void *user, const char *name), void *user) {
    const auto names = list_folder(folder, [](const char *name, unsigned char) { return library_pattern(name); });
    for (const std::string &name : names) each(user, name.c_str());
    return int(names.size());
}

int psx_overlay_posix_find_other_cache_tag(const char *platform_dir, const char *own_name,
                                           void (*each)(void *user, const char *folder_name), void *user) {
    const auto folders = list_folder(platform_dir, [](const char *name, unsigned char type) {
        return std::strncmp(name, "cg", 2) == 0 && (type == DT_DIR || type == DT_UNKNOWN);
    });
    int found = 0;
    for (const std::string &name : folders) {
        if (own_name && name == own_name) continue;
        const std::string folder = std::string(platform_dir) + "/" + name;
        if (psx_overlay_posix_scan_cache_dir(folder.c_str(), [](void *, const char *) {}, nullptr) == 0) continue;
        each(user, name.c_str());
        ++found;
    }
    return found;
}

void *psx_overlay_posix_library_open(const char *path, char *why, std::size_t why_size) {
    int fd = -1;
    std::string reason;
    if (!plat_safe_library_fd(path, &fd, &reason)) {
        put(why, why_size, reason);
        return nullptr;
    }
    // Checked on the open file: a linked folder on the way cannot lead outside the root.
    char final_path[1024];
    if (!overlay_path_canonicalize_handle(fd, final_path, sizeof final_path) || !cache_path_has_root(final_path)) {
        close(fd);
        put(why, why_size, "library file outside the overlay cache root");
        return nullptr;
    }
    void *handle = plat_dl_open_fd(fd, &reason);
    if (!handle) {
        close(fd);
        put(why, why_size, "cannot load (" + reason + ")");
        return nullptr;
    }
    return new PosixLibrary{handle, fd};
}

void *psx_overlay_posix_library_symbol(void *library, const char *name) {
    return library && name ? plat_dl_symbol(static_cast<PosixLibrary *>(library)->handle, name) : nullptr;
}

void *psx_overlay_posix_library_entry(void *library, u32 entry) {
    char name[16];
    std::snprintf(name, sizeof name, "func_%08X", entry);
    return psx_overlay_posix_library_symbol(library, name);
}

void psx_overlay_posix_library_close(void *library) {
    if (!library) return;
    auto *lib = static_cast<PosixLibrary *>(library);
    plat_dl_close(lib->handle);
    close(lib->fd);
    delete lib;
}
