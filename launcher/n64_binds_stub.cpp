// The N64 bind store is not built: nothing is stored, every input is unbound.
#include "n64_binds.h"

#include <cstdio>

void rui_n64_binds_init(const char *) {}

void rui_n64_binds_get(const char *, int, int, int, int *kind_out, int *value_out) {
    if (kind_out) *kind_out = 0;
    if (value_out) *value_out = -1;
}

void rui_n64_binds_set(const char *, int, int, int, int, int) {}
void rui_n64_binds_reset_device(const char *, int) {}

void rui_n64_binds_label(int, int, char *buf, std::size_t size) {
    if (buf && size) std::snprintf(buf, size, "%s", "(unbound)");
}
