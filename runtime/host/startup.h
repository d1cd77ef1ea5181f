// Program start-up: from process entry to the session start. `main` is the
// only caller of host_startup_main.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config_loader.h"
#include "host_cli.h"
#include "host_env.h"
#include "host_services.h"

// What start-up collects for the launcher and the session start.
struct HostStartup {
    int argc = 0;
    char **argv = nullptr;
    const char *argv0 = nullptr;
    HostStartupOptions options;
    PsxNetplayConfig netplay{};
    std::optional<VexilCastV4::GameConfig> config;  // empty: the run has no game.toml
    VexilCastV4::UserSettings settings;
    HostEnvGameOverrides env_game;
    std::filesystem::path settings_path;
    std::filesystem::path writable_dir;
    std::filesystem::path default_disc;  // from the configuration and the settings
    std::filesystem::path card1;         // per-card paths from the settings
    std::filesystem::path card2;
};

int host_startup_main(int argc, char **argv);
