// The accessory paks' picker and card are not built yet: no kind has a body
// and nothing is drawn.
#include "launcher_paks.h"

bool pak_kind_has_body(const LauncherModel *, int) { return false; }
void pak_kind_picker(LauncherModel *, int, float) {}
void draw_pak_card(LauncherModel *, const LauncherTheme &, int, float) {}
