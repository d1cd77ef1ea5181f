// Stand-in until the tracked weapon lands: every hook lets the guest run.
#include "brv_vr_aim.h"

s32 vr_head_frustum_filter(CPUState *, u32) { return 0; }
s32 vr_weapon_geometry_filter(CPUState *, u32) { return 0; }
s32 vr_weapon_vertices_filter(CPUState *, u32) { return 0; }
void vr_shot_basis_entry(CPUState *, u32) {}
void vr_mp_level_entry(CPUState *) {}
void brv_vr_aim_frame_begin() {}
void brv_vr_aim_set_laser_grip(int) {}
void brv_vr_aim_eye_begin() {}
void brv_vr_aim_frame_end() {}
void vr_laser_draw() {}
