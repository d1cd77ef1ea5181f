// The values of game.toml and settings.toml are not applied to the host yet.
#include "config_apply.h"

#include "pad_sampling.h"

void host_apply_game_config(HostStartup &) {}
void host_apply_user_settings(HostStartup &) {}

void host_apply_player_settings(const VexilCastV4::UserSettings &settings) {
    const char *const devices[2] = {settings.port_device[0].c_str(), settings.port_device[1].c_str()};
    const int modes[2] = {settings.port_mode[0], settings.port_mode[1]};
    const int deadzones[2] = {int(settings.port_deadzone[0]), int(settings.port_deadzone[1])};
    pad_players_from_settings(devices, modes, deadzones);
}
