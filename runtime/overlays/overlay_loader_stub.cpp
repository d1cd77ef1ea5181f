// Stand-in until the native overlay cache lands: no candidates, so nothing runs natively.
#include "overlay_loader.h"

int overlay_loader_dispatch(CPUState *, u32) { return 0; }

int overlay_loader_call_native(CPUState *, u32) { return 0; }
