/*
 * Lists cache libraries and tag folders, maps a library through a checked descriptor and looks up
 * its functions. psx_overlay_posix_library_open hands out a PosixLibrary as an opaque pointer,
 * which the symbol, entry and exports calls cast back and psx_overlay_posix_library_close frees.
 * The cache root must be set before the first open, or the root test refuses every file. Scans
 * gather their names before the first callback, so a result of -1 means none was made.
 */
#include "overlay_posix.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "overlay_path_canon.h"
#include "plat_dir.h"
#include "plat_proc.h"

namespace {

// Owns the loader handle and the descriptor it was mapped from; both are released together in
// psx_overlay_posix_library_close.
struct PosixLibrary {
    void *handle;
    int fd;
};

bool library_pattern(const char *name) {
    const std::size_t n = std::strlen(name);
    // The shortest match is "_.so"; the length test also keeps name + n - 3 inside the string.
    // Names starting with a dot are left out.
    return n >= 4 && std::strchr(name, '_') && std::strcmp(name + n - 3, ".so") == 0 && name[0] != '.';
}

// The names of `folder` that `keep` takes, in name order; false when memory ran out.
bool kept_names(const char *folder, bool (*keep)(const PlatDirEntry &entry), std::vector<std::string> &names) {
    std::vector<PlatDirEntry> entries;
    std::error_code error;
    if (!folder) return true;
    // Other listing errors fall through to success, so a folder that does not exist is not
    // reported as a failure.
    if (!plat_dir_list(folder, entries, error) && plat_dir_no_memory(error)) return false;
    try {
        for (PlatDirEntry &entry : entries)
            if (keep(entry)) names.push_back(std::move(entry.name));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void put(char *why, std::size_t size, const std::string &text) {
    if (why && size) std::snprintf(why, size, "%s", text.c_str());
}

bool cache_library(const PlatDirEntry &entry) { return library_pattern(entry.name.c_str()); }

bool cache_tag_folder(const PlatDirEntry &entry) {
    return entry.name.compare(0, 2, "cg") == 0 && entry.type == PlatDirType::folder;
}

void ignore_name(void *, const char *) {}

}  // namespace

int psx_overlay_posix_scan_cache_dir(const char *folder, void (*each)(void *user, const char *name), void *user) {
    std::vector<std::string> names;
    if (!kept_names(folder, cache_library, names)) return -1;
    for (const std::string &name : names) each(user, name.c_str());
    return int(names.size());
}

int psx_overlay_posix_find_other_cache_tag(const char *platform_dir, const char *own_name,
                                           void (*each)(void *user, const char *folder_name), void *user) {
    std::vector<std::string> folders;
    if (!kept_names(platform_dir, cache_tag_folder, folders)) return -1;
    int found = 0;
    for (const std::string &name : folders) {
        if (own_name && name == own_name) continue;
        const std::string folder = std::string(platform_dir) + "/" + name;
        // Only the count matters here, hence the callback that does nothing; a folder without a
        // matching library is passed over.
        if (psx_overlay_posix_scan_cache_dir(folder.c_str(), ignore_name, nullptr) <= 0) continue;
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
    // This has to come before plat_dl_open_fd, because loading a shared object runs its
    // constructors.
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
    // The descriptor now belongs to the PosixLibrary; the refusals above close it themselves.
    return new PosixLibrary{handle, fd};
}

void *psx_overlay_posix_library_symbol(void *library, const char *name) {
    return library && name ? plat_dl_symbol(static_cast<PosixLibrary *>(library)->handle, name) : nullptr;
}

void *psx_overlay_posix_library_entry(void *library, u32 entry) {
    char name[16];
    // "func_", eight digits and the terminator take 14 bytes; entry 0x80010000 gives
    // "func_80010000".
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

namespace {

// Dynamic-section addresses are relocated by the dynamic loader on this
// machine; a value still below the load base is an offset.
const void *dyn_address(const link_map *map, ElfW(Addr) value) {
    // With a load base of 0x7f0000000000, 0x2a8 becomes 0x7f00000002a8, while 0x7f00000002a8 is
    // returned unchanged.
    return reinterpret_cast<const void *>(value < map->l_addr ? map->l_addr + value : value);
}

// The number of symbols a GNU hash table covers: past the last chain end.
u32 gnu_hash_symbol_count(const u32 *table) {
    const u32 buckets = table[0], offset = table[1], bloom_words = table[2];
    // Four header words come first, then the bloom filter, whose entries are address-sized: two
    // u32 each on a 64-bit machine.
    const u32 *bucket = table + 4 + bloom_words * (sizeof(ElfW(Addr)) / 4);
    const u32 *chain = bucket + buckets;
    u32 last = 0;
    // A bucket holds the lowest symbol index of its chain, or 0 when empty, so the largest value
    // starts the last chain.
    for (u32 b = 0; b < buckets; ++b) last = std::max(last, bucket[b]);
    // With every bucket empty, only the symbols below the first hashed index remain to be counted.
    if (last < offset) return offset;
    while ((chain[last - offset] & 1u) == 0) ++last;
    // A set low bit ends a chain. With offset 5 and highest bucket 9, an even chain[4] and an odd
    // chain[5] stop at symbol 10, so the count is 11.
    return last + 1;
}

}  // namespace

int psx_overlay_posix_library_exports(void *library, void (*each)(void *user, const char *name), void *user) {
    if (!library) return -1;
    link_map *map = nullptr;
    if (dlinfo(static_cast<PosixLibrary *>(library)->handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld)
        return -1;
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    const u32 *sysv_hash = nullptr, *gnu_hash = nullptr;
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = static_cast<const ElfW(Sym) *>(dyn_address(map, d->d_un.d_ptr)); break;
        case DT_STRTAB: strings = static_cast<const char *>(dyn_address(map, d->d_un.d_ptr)); break;
        case DT_HASH: sysv_hash = static_cast<const u32 *>(dyn_address(map, d->d_un.d_ptr)); break;
        case DT_GNU_HASH: gnu_hash = static_cast<const u32 *>(dyn_address(map, d->d_un.d_ptr)); break;
        default: break;
        }
    }
    if (!symbols || !strings || (!sysv_hash && !gnu_hash)) return -1;
    // The second word of a DT_HASH table is its chain count, which equals the number of symbols.
    const u32 count = gnu_hash ? gnu_hash_symbol_count(gnu_hash) : sysv_hash[1];
    int named = 0;
    // Symbol 0 is the reserved null entry.
    for (u32 i = 1; i < count; ++i) {
        const ElfW(Sym) &s = symbols[i];
        // Undefined symbols are imports from other libraries, so they are not exports of this one.
        if (s.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(s.st_info) != STT_FUNC || !s.st_name) continue;
        // The name points into the mapped string table and is valid only while the library stays
        // loaded.
        each(user, strings + s.st_name);
        ++named;
    }
    return named;
}
