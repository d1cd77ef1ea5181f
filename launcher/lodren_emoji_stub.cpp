// Colour emoji are not built yet: no backend renders them and no flag sheet
// loads.
#include "lodren_emoji.h"

int lodren_emoji_flags_load(const char *) { return 0; }
int lodren_emoji_flags_available() { return 0; }
const char *lodren_emoji_backend_name() { return "none"; }
