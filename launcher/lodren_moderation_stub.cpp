// Netplay moderation is not built yet: nobody is ignored or blocked.
#include "lodren_moderation.h"

void lodren_moderation_load(const char *) {}
void lodren_moderation_set(const char *, const char *, int) {}
int lodren_moderation_count() { return 0; }
int lodren_moderation_get(int, char *, int, char *, int, int *) { return 0; }
