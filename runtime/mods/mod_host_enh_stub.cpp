// No mod runtime: nothing is requested of the host's enhancements.
#include "mod_host_enh.h"

void psx_host_enh_requests(PsxHostEnhRequests *out) {
    if (out) *out = PsxHostEnhRequests{};
}

int psx_mod_internal_resolution_request() { return 0; }
