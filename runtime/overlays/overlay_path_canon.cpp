/*
 * Resolves cache paths to their final form and tests path text against one root shared by the
 * process. Both canonicalize calls end in copy_final, which writes the whole path or nothing. Call
 * overlay_path_set_root first: until then cache_path_has_root turns every path down.
 */
#include "overlay_path_canon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_path.h"
#include "plat_proc.h"

namespace {

char s_canon_root[1024] = {};

int copy_final(const std::string &path, char *out, std::size_t size) {
    if (path.empty() || path.size() > 1023 || path.size() + 1 > size) return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

}  // namespace

int overlay_path_canonicalize(const char *path, char *out, std::size_t size) {
    if (!path || !*path || !out || size <= 1) return 0;
    char *resolved = realpath(path, nullptr);
    if (!resolved) return 0;
    const std::string final_path = resolved;
    std::free(resolved);
    return copy_final(final_path, out, size);
}

int overlay_path_canonicalize_handle(int fd, char *out, std::size_t size) {
    if (fd < 0 || !out || size <= 1) return 0;
    std::string final_path;
    return plat_fd_path(fd, &final_path) ? copy_final(final_path, out, size) : 0;
}

int cache_path_equal(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0 ? 1 : 0; }

int path_component_eq(const char *path, const char *name) {
    if (!path || !name || !*name) return 0;
    const std::size_t n = std::strlen(name);
    for (const char *p = path; *p;) {
        while (*p == '/') ++p;
        const char *end = p;
        while (*end && *end != '/') ++end;
        // The length is compared first, so "cg" does not match a component "cg1".
        if (std::size_t(end - p) == n && std::memcmp(p, name, n) == 0) return 1;
        p = end;
    }
    return 0;
}

void overlay_path_set_root(const char *canonical_root) {
    // Whole or none: a cut root would take in folders beside the real one.
    plat_path_copy(s_canon_root, canonical_root ? canonical_root : "");
}

int cache_path_has_root(const char *path) {
    if (!path || !s_canon_root[0]) return 0;
    std::size_t n = std::strlen(s_canon_root);
    while (n > 0 && s_canon_root[n - 1] == '/') --n;
    // A root made of slashes alone trims to nothing, and every absolute path then counts as
    // inside.
    if (n == 0) return path[0] == '/' ? 1 : 0;
    // The slash after the prefix keeps siblings out: with root /a/cache, /a/cache/x.so passes,
    // while /a/cache2/x.so and /a/cache itself fail.
    return std::strncmp(path, s_canon_root, n) == 0 && path[n] == '/' ? 1 : 0;
}
