// Memory cards, accessory paks, game passwords and the display extras are
// not built yet: nothing is inspected, no password is shown and integer
// scaling and HD packs stay as they are.
#include "launcher_model.h"

void launcher_model_inspect_memcard(LauncherModel *, int) {}
void launcher_model_inspect_tpak(LauncherModel *, int) {}
void launcher_model_password_reload(LauncherModel *model) {
    if (model) model->password_text[0] = '\0';
}
int launcher_model_pak_ports(const LauncherModel *) { return 0; }
// Without the multitap rules every configured player is shown.
int launcher_model_visible_player_count(const LauncherModel *model) {
    if (!model) return 1;
    return model->player_count < 1 ? 1 : model->player_count > 8 ? 8 : model->player_count;
}
int launcher_model_netplay_room_max_players(const LauncherModel *, int) { return 2; }
// No ROM patch can be applied: a launch with one switched on waits.
bool launcher_model_prepare_rom_patch(LauncherModel *model) {
    return model && !(model->rom_patch_offered && model->settings.rom_patch_enabled);
}
void launcher_model_toggle_rom_patch(LauncherModel *) {}
void launcher_model_set_rom_patch(LauncherModel *, const char *) {}
void launcher_model_clear_rom_patch(LauncherModel *) {}
void launcher_model_toggle_integer_scale(LauncherModel *) {}
void launcher_model_toggle_hdpack(LauncherModel *) {}
void launcher_model_set_hdpack_dir(LauncherModel *, const char *) {}
