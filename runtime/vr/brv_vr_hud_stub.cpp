// Stand-in until the wrist HUD lands: nothing replaced, no native HUD
// wanted, nothing drawn.
#include "brv_vr_hud.h"

void brv_vr_hud_frame(float) {}
u32 brv_vr_hud_replacement_mask() { return 0; }
int brv_vr_hud_wants_native() { return 0; }
int brv_vr_hud_set_native(const u8 *, const u8 *) { return 0; }
void brv_vr_hud_prepare() {}
