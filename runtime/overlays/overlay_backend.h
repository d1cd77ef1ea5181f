// Which compiler tier builds native overlays: gcc when asked for or when
// "auto" finds a gcc toolchain, tcc otherwise.
#pragma once

inline constexpr int OVERLAY_BACKEND_GCC = 1;
inline constexpr int OVERLAY_BACKEND_TCC = 3;
inline constexpr int OVERLAY_BACKEND_AUTO_NO_GCC = 4;

// want: "gcc", "tcc", "auto-no-gcc"; anything else (or null) is "auto".
// PSX_OVERLAY_BACKEND, when it names one of those or "auto", replaces it.
int overlay_backend_resolve(const char *want, int gcc_toolchain);
// The last resolved backend; 0 before any.
int overlay_backend_active();
const char *overlay_backend_name(int type);
// The backend choice's own last message.
const char *overlay_backend_last_msg();
