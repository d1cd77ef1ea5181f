// Netplay moderation is not built yet: nobody is ignored or blocked.
#include "lodren_moderation.h"

void lodren_moderation_load(const char *) {}
