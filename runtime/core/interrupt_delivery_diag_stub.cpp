// The interrupt check keeps no delivery counters yet: all read 0.
#include "interrupt_delivery_diag.h"

void psx_interrupt_delivery_diag(PsxInterruptDeliveryDiag *out) {
    if (out) *out = {};
}
