// Installing one interpreter hook field in place.
#pragma once

#include "psx_ports.h"

// `fn` (or null) into `field`; the core's hook gate is refreshed on a change.
template <typename Fn>
void psx_core_hook_set(Fn &field, Fn fn) {
    if (field == fn) return;
    field = fn;
    psx_core_hooks_changed();
}
