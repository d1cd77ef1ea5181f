/*
 * Settles which compiler tier is used and remembers the answer. overlay_backend_resolve stores the
 * tier and a message line, and two getters return those until the next call replaces them.
 */
#include "overlay_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int s_backend_active = 0;
char s_backend_msg[256] = {};

const char *known_mode(const char *text) {
    for (const char *mode : {"gcc", "tcc", "auto-no-gcc", "auto"})
        if (text && std::strcmp(text, mode) == 0) return mode;
    return nullptr;
}

}  // namespace

int overlay_backend_resolve(const char *want, int gcc_toolchain) {
    const char *mode = known_mode(want);
    if (!mode || std::strcmp(mode, "auto") == 0) mode = "auto";
    // A recognised environment value overrides the caller's choice; an unknown one is ignored.
    // "gcc" is honoured even with gcc_toolchain 0, while "auto" then falls to tcc, as
    // "auto-no-gcc" does regardless.
    if (const char *forced = known_mode(std::getenv("PSX_OVERLAY_BACKEND"))) mode = forced;
    int type = OVERLAY_BACKEND_TCC;
    if (std::strcmp(mode, "gcc") == 0 || (std::strcmp(mode, "auto") == 0 && gcc_toolchain)) type = OVERLAY_BACKEND_GCC;
    s_backend_active = type;
    std::snprintf(s_backend_msg, sizeof s_backend_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)", mode,
                  overlay_backend_name(type), gcc_toolchain ? 1 : 0);
    return type;
}

int overlay_backend_active() { return s_backend_active; }

const char *overlay_backend_name(int type) {
    switch (type) {
    case OVERLAY_BACKEND_GCC: return "gcc";
    case OVERLAY_BACKEND_TCC: return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
    default: return "auto";
    }
}

const char *overlay_backend_last_msg() { return s_backend_msg; }
