// Helpers the GPU's own files share: their view of the service table (each
// call gives the "off" answer for an empty entry) and the fields of packet
// words. Only this folder's sources include it.
#pragma once

#include "gpu_services.h"
#include "gpu_state.h"

inline const GpuServices &S = g_gpu_services;

// gp0_cmd_source_addr of a command not read from guest memory.
inline constexpr u32 NO_SOURCE = 0xFFFFFFFFu;

inline u32 clut_x_of(u32 word) { return ((word >> 16) & 0x3F) * 16; }
inline u32 clut_y_of(u32 word) { return (word >> 22) & 0x1FF; }
inline int u_of(u32 word) { return int(word & 0xFF); }
inline int v_of(u32 word) { return int((word >> 8) & 0xFF); }

inline u32 page_from_globals() {
    return u32(texpage_x) | u32(texpage_y) << 4 | u32(semi_transparency) << 5 | u32(texpage_colors) << 7;
}

inline bool flag(const s32 *value) { return value && *value != 0; }
inline void timeline_note(int kind, s32 a, s32 b) {
    if (S.gpu_timeline_note) S.gpu_timeline_note(kind, a, b);
}
inline int ws_mode() { return S.ws_mode ? S.ws_mode() : 0; }
inline bool present_43() { return S.gpu_ws_present_native_43 && S.gpu_ws_present_native_43(); }
inline void hud_shift_vertices(s32 *xs, int n) {
    if (S.ws_nw_hud_shift_vertices) S.ws_nw_hud_shift_vertices(xs, n);
}
inline s32 hud_shift(s32 x, s32 w) { return S.ws_nw_hud_shift ? S.ws_nw_hud_shift(x, w) : 0; }
