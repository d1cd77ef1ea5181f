// Laying game.toml and settings.toml over the host's start-up state.
#pragma once

#include "startup.h"

void host_apply_game_config(HostStartup &startup);
// Applies a settings record that parsed.
void host_apply_user_settings(HostStartup &startup);
