// The values of game.toml and settings.toml are not applied to the host yet.
#include "config_apply.h"

void host_apply_game_config(HostStartup &) {}
void host_apply_user_settings(HostStartup &) {}
