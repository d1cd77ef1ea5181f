// The panel registry: every panel the pages are composed from, its page,
// width class, availability and draw function.
#include <cstring>

#include "launcher_model.h"
#include "launcher_panels.h"

namespace {

bool avail_identity(const LauncherModel *model) { return model && model->identity_offered; }

// Save kind 2 is enough by itself, while kind 1 also needs `sram_offered`. Any other kind, or a
// model without a system, hides the panel.
bool avail_save(const LauncherModel *model) {
    if (!model || !model->system) return false;
    return model->system->save_kind == 2 || (model->system->save_kind == 1 && model->sram_offered);
}

}  // namespace

// The row with the null id ends the table, and `launcher_panel_find` stops there. New rows must go
// above it, since a row placed below could not be found by id.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

extern "C" const LauncherPanel *launcher_panels_all() { return kPanelRegistry; }

extern "C" const LauncherPanel *launcher_panel_find(const char *id) {
    if (!id) return nullptr;
    for (const LauncherPanel *row = kPanelRegistry; row->id; ++row)
        if (std::strcmp(row->id, id) == 0) return row;
    return nullptr;
}

// The model goes to the row's own test unchecked, so each test has to cope with a null model
// itself. A row without a test is available even then.
extern "C" bool launcher_panel_available(const LauncherPanel *row, const LauncherModel *model) {
    if (!row) return false;
    return !row->available || row->available(model);
}
