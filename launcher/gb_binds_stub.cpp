// The Game Boy bind store is not built: nothing is stored, every key is unbound.
#include "gb_binds.h"

void rui_gb_binds_init(const char *) {}
int rui_gb_binds_get_slot(const char *, int, int) { return 0; }
void rui_gb_binds_set_slot(const char *, int, int, int) {}
void rui_gb_binds_reset(const char *) {}
