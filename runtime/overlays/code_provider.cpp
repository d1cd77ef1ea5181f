/*
 * Wraps the autocompile functions in one constant table that callers reach through a pointer.
 * Initialisation sets that pointer whichever backend was requested, once overlay_backend_resolve
 * has returned.
 */
#include "code_provider.h"

#include "autocompile.h"
#include "overlay_backend.h"

namespace {

constexpr CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                autocompile_poll_main};
const CodeProvider *s_provider_active = nullptr;

}  // namespace

void code_provider_init(const char *requested_backend, int gcc_toolchain) {
    overlay_backend_resolve(requested_backend, gcc_toolchain);
    s_provider_active = &s_gcc;
}

const CodeProvider *code_provider_active() { return s_provider_active; }
