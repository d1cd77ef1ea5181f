// The Genesis bind store is not built: nothing is stored, everything is unbound.
#include "genesis_binds.h"

void rui_genesis_binds_init(const char *) {}
int rui_genesis_binds_get_key(const char *, int, int) { return 0; }

int rui_genesis_binds_get_pad(const char *, int, int, int *kind_out, int *index_out, int *sign_out) {
    if (kind_out) *kind_out = 0;
    if (index_out) *index_out = 0;
    if (sign_out) *sign_out = 0;
    return 0;
}

void rui_genesis_binds_set_key(const char *, int, int, int) {}
void rui_genesis_binds_set_pad(const char *, int, int, int, int, int) {}
void rui_genesis_binds_reset(const char *, int) {}
