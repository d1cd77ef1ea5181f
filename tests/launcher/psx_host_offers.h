// What the PlayStation host offers in its game information, for tests that
// lay out the launcher's views as the program shows them: its profile, the
// renderers, and its four shortcuts whose keys are KeyMap hotkeys.
#pragma once

#include "lodren_launcher.h"

namespace psx_host_offers {

inline const char *const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
inline const char *const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
inline const int32_t kShortcutHotkeys[8] = {15, 16, 5, 18};

// Fills what the host sets for every PlayStation game; `renderers` is 3 when
// the build offers Vulkan.
inline void fill(LodrenLauncherCGameInfo &game, int renderers) {
    game.system_key = "psx";
    game.system_name = "PLAYSTATION";
    game.media_noun = "Disc";
    game.uses_bios = 1;
    game.input_source_offered = 1;
    game.pad_mode_offered = 1;
    game.window_size_offered = 1;
    game.renderer_offered = 1;
    game.renderer_labels = kRenderers;
    game.renderer_count = renderers;
    game.vsync_offered = 1;
    game.vsync_vrr_offered = 1;
    game.linear_filter_hidden = 1;
    game.frame_generation_hidden = 1;
    game.render_pipeline_offered = 1;
    game.host_shortcuts_offered = 1;
    game.host_shortcut_labels = kShortcuts;
    game.host_shortcut_count = 4;
    game.host_shortcut_hotkeys = kShortcutHotkeys;
    game.fast_forward_min = 10;
    game.fast_forward_max = 50;
    game.fast_forward_divisor = 10;
}

}  // namespace psx_host_offers
