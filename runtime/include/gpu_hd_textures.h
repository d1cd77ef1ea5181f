// The HD texture session: one pack folder configured at a time, its
// replacements and the dumping of textures for pack authoring. Shared by the
// session itself and the layers that drive it (mods, the host).
#pragma once

#include "psx_types.h"

struct GpuHdTexturesDiag {
    const char *pack_folder;  // null or empty without a pack
};

// Ends the session: pack destroyed, GL replacement cache cleared.
void gpu_hd_textures_shutdown();
// Nonzero when the folder became the session's pack, else 0 with a message.
int gpu_hd_textures_configure(const char *pack_folder, int replacements, int dumping, char *error, int error_size);
void gpu_hd_textures_set_dump_enabled(int on);
void gpu_hd_textures_get_diag(GpuHdTexturesDiag *out);
// Nonzero when the active pack was read again, else 0 with a message.
int gpu_hd_textures_reload(char *error, int error_size);
