// Stand-in until the mod runtime lands: no mod asks for anything, so every
// group is inactive and no applier is ever called.
#include "mod_host_enh.h"

#include <cstring>

void psx_host_enh_requests(PsxHostEnhRequests *out) {
    if (!out) return;
    std::memset(out, 0xFF, sizeof *out);  // every value -1: keep
    out->crt_active = out->image_active = out->enhanced_audio = out->rewind_active = 0;
    out->resolution = PsxHostEnhResolution{};
    out->post_active = 0;
    out->post_shader[0] = '\0';
}
int psx_mod_internal_resolution_request() { return 0; }
void psx_host_enh_set_live_applier(void (*)()) {}
void psx_host_enh_set_resolution_applier(int (*)()) {}
