// Stand-in until the widescreen layer lands: projections are not counted.
#include "widescreen.h"

void psx_ws_note_gte_project(int) {}
int gpu_ws_present_native_43() { return 0; }
void gpu_ws_note_gte_sxy(s32, s32) {}
int gpu_ws_precise_nclip_enabled() { return 0; }
void gpu_ws_configure(int, int, u32, int, int) {}
int gpu_ws_local_view_only() { return 0; }
int gpu_ws_display_width() { return 0; }
void gpu_ws_set_local_viewport_width_sites(const u32 *, int) {}
void gpu_ws_set_local_viewport_native_wide(int) {}
void gpu_ws_set_local_viewport_state_gate(u32, const u32 *, int) {}
