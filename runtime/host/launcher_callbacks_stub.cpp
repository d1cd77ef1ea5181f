// Disc verification is not built yet: it never runs. Warnings go to standard error.
#include <fmt/core.h>

#include <cstdio>

#include "launcher_callbacks.h"

int ae_disc_verify(const char *, HostDiscVerify *) { return 0; }

void launcher_warning(const char *title, const char *text) { fmt::print(stderr, "{}: {}\n", title, text); }
