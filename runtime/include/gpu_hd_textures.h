// The HD texture session: one pack folder configured at a time, its
// replacements and the dumping of textures for pack authoring. Shared by the
// session itself and the layers that drive it (mods, the host).
#pragma once

#include "psx_types.h"

// Filled by gpu_hd_textures_get_diag; the texts stay valid while the session
// keeps them (its root for its life, the last 64 diagnostic texts).
struct GpuHdTexturesDiag {
    const char *root;  // empty without a session
    s32 active;        // replacements or dumping on
    s32 replacements;
    s32 dump;    // on and not stopped by a failed write
    s32 format;  // 1 replacement-folder pack, 2 hash-named pack
    u64 draw_queries;
    u64 matched_draws;
    u64 ready_draws;
    u64 applied_draws;
    u64 dumped_textures;
    u64 replacement_count;
    const char *diagnostic;
    u64 pending_dump_sources;
    u64 composition_hits;
    u64 composition_builds;
    u64 composition_pixels;
    u64 gl_uploads;
    u64 gl_evictions;
    u64 decoded_images;
    u64 decode_evictions;
    u64 decoded_bytes;
};

// Ends the session: packs destroyed, GL replacement cache cleared.
void gpu_hd_textures_shutdown();
// 1 when the folder became the session's pack, else 0 with a message (an
// empty folder with both switches off ends the session and answers 1).
int gpu_hd_textures_configure(const char *pack_folder, int replacements, int dumping, char *error, int error_size);
// The same; with `make_folders` 0 a hash-named folder's "replacements" and
// "dumps" are never made (dumping then needs "dumps" to exist).
int gpu_hd_textures_configure_pack(const char *pack_folder, int replacements, int dumping, int make_folders,
                                   char *error, int error_size);
void gpu_hd_textures_set_dump_enabled(int on);
void gpu_hd_textures_get_diag(GpuHdTexturesDiag *out);
// 1 when the session's folder was configured again, else 0 with a message.
int gpu_hd_textures_reload(char *error, int error_size);
