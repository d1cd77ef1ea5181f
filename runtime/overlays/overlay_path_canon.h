// Final paths of cache files and folders, and the test that a path lies
// inside the overlay cache root. Paths compare exactly, as this file system
// does: a folder that only looks like the root (another letter case) is
// another folder.
#pragma once

#include <cstddef>

// The final path of an existing file or folder (links resolved); 1 when it
// has 1 to 1023 characters and fits the buffer.
int overlay_path_canonicalize(const char *path, char *out, std::size_t size);
// The same for an open descriptor; 0 for a bad descriptor, a null buffer or size <= 1.
int overlay_path_canonicalize_handle(int fd, char *out, std::size_t size);
int cache_path_equal(const char *a, const char *b);
// Some component of the path (text between separators) is the name.
int path_component_eq(const char *path, const char *name);
// The canonical cache root the next tests compare with (empty: no path is inside).
void overlay_path_set_root(const char *canonical_root);
int cache_path_has_root(const char *canonical_path);
