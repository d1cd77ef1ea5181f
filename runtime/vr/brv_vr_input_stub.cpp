// Stand-in until VR controller input lands: no usable input, no override.
#include "brv_vr_input.h"

int vr_controller_source(VAVEreControllerState *) { return 0; }
int vr_synthetic_controller_tick() { return 0; }
