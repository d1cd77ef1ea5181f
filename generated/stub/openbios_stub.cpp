// The built-in BIOS backend without compiled bodies. No code is bound to a
// particular image, so it accepts any 512 KiB BIOS.
#include "psx_bios.h"
#include "psx_dispatch.h"

namespace {

void OpenBIOS_psx_dispatch(CPUState *ctx, u32 address) { psx_dispatch_impl(ctx, address, 0); }

void OpenBIOS_psx_dispatch_call(CPUState *ctx, u32 address, u32 stop) { psx_dispatch_impl(ctx, address, stop); }

}  // namespace

extern PsxBiosBackend OpenBIOS_psx_bios_backend;

const PsxBiosImage OpenBIOS_psx_bios_image = {
    0, 0, 0, 0, 0, 0x80000u, 0, 0, OpenBIOS_psx_bios_backend.text, OpenBIOS_psx_bios_backend.text + 65, 1,
};

PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_psx_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0, 0,
    "0000000000000000000000000000000000000000000000000000000000000000\0OPENBIOS",
};

PsxBiosBackend *const psx_bios_builtin_registry[] = {&OpenBIOS_psx_bios_backend};
const u32 psx_bios_builtin_registry_count = 1;

// The stand-in's backend matches any BIOS file of the right size.
extern const int psx_generated_stand_in = 1;

namespace {

[[maybe_unused]] const bool s_bios_table_registered = [] {
    psx_dispatch_set_bios_table(nullptr, 0);
    g_psx_cps_mode = 1;
    return true;
}();

}  // namespace
