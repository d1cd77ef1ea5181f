// No HD texture session yet: no pack can be configured, so there is never a
// pack folder and nothing to reload.
#include <cstdio>

#include "gpu_hd_textures.h"

namespace {

void put_error(char *error, int error_size, const char *text) {
    if (error != nullptr && error_size > 0) std::snprintf(error, std::size_t(error_size), "%s", text);
}

}  // namespace

void gpu_hd_textures_shutdown() {}

int gpu_hd_textures_configure(const char *, int, int, char *error, int error_size) {
    put_error(error, error_size, "HD texture packs are not available in this build.");
    return 0;
}

void gpu_hd_textures_set_dump_enabled(int) {}

void gpu_hd_textures_get_diag(GpuHdTexturesDiag *out) {
    if (out != nullptr) *out = GpuHdTexturesDiag{};
}

int gpu_hd_textures_reload(char *error, int error_size) {
    put_error(error, error_size, "No texture-pack session is active.");
    return 0;
}
