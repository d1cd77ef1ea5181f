// The overlay cache on a system of shared objects: folder scans and the one
// checked way a cache library is mapped.
#pragma once

#include <cstddef>

#include "psx_types.h"

// Calls `each` with every name in the folder matching "*_*.so", in name
// order; the number of names, -1 when memory ran out. A folder that cannot
// be listed has none.
int psx_overlay_posix_scan_cache_dir(const char *folder, void (*each)(void *user, const char *name), void *user);
// Calls `each` with every "cg*" folder of platform_dir other than own_name
// that holds at least one "*_*.so"; the number of such folders, -1 when
// memory ran out.
int psx_overlay_posix_find_other_cache_tag(const char *platform_dir, const char *own_name,
                                           void (*each)(void *user, const char *folder_name), void *user);
// Maps a cache library: a regular file, not a link, owned by this user (or
// root), writable by nobody else, an ELF shared object for this machine, and
// its final path inside the cache root. The checked descriptor itself is
// mapped and stays open while the library is loaded. Null with the reason.
void *psx_overlay_posix_library_open(const char *path, char *why, std::size_t why_size);
void *psx_overlay_posix_library_symbol(void *library, const char *name);
// The export "func_%08X" of a guest entry as the manifest writes it.
void *psx_overlay_posix_library_entry(void *library, u32 entry);
void psx_overlay_posix_library_close(void *library);
// Calls `each` with the name of every function the library defines in its
// dynamic symbol table; the number of names, or -1 without such a table.
int psx_overlay_posix_library_exports(void *library, void (*each)(void *user, const char *name), void *user);
