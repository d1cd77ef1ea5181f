// Laying game.toml and settings.toml over the host's start-up state.
#pragma once

#include "startup.h"

void host_apply_game_config(HostStartup &startup);
// Applies a settings record that parsed.
void host_apply_user_settings(HostStartup &startup);
// Both players' devices, modes and dead zones from the settings' ports 1 and 2.
void host_apply_player_settings(const VexilCastV4::UserSettings &settings);
