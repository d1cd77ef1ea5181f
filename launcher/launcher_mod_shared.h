// What the mods page's package view shares with its features view and the
// option widgets.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LodrenLauncherCModProvider;

namespace mod_packages {

// Re-checks the BIOS when the game uses one and supplied a check.
void refresh_bios(LauncherModel *model);
// Every changing operation reports through here: nonzero is success.
bool checked(LauncherModel *model, int32_t result);
// A link that opens only web addresses.
void link(const char *label, const char *url);
// The "Install" button of mod archives and its picker.
void draw_install(LauncherModel *model, const LodrenLauncherCModProvider *mods);
// The text as a tooltip of the last item, wrapped at 420 pixels.
void tooltip_wrapped(const char *text);

}  // namespace mod_packages
