// No mod services yet: counts are dropped.
#include "mod_services.h"

void psx_mod_counter_add(const char *, s64) {}
