// The source of native overlay code: one provider, the gcc-tier compiler,
// behind four operations.
#pragma once

#include "psx_types.h"

struct CodeProvider {
    const char *name;
    int (*configured)();
    int (*request)();
    int (*busy)();
    void (*poll)();
};

// Resolves the backend, then makes the gcc provider the active one.
void code_provider_init(const char *requested_backend, int gcc_toolchain);
// Null before code_provider_init.
const CodeProvider *code_provider_active();
