// Program start-up: from process entry to the session start. `main` is the
// only caller of host_startup_main.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    std::filesystem::path refused_disc;  // refused at the session's start: the launcher shows it with its verdict
    std::filesystem::path refused_bios;  // the named BIOS refused at the session's start
    std::filesystem::path card1;         // per-card paths from the settings
    std::filesystem::path card2;
    bool card1_enabled = true;
    bool card2_enabled = true;

    // What game.toml and settings.toml leave for the launcher and the session start.
    int player_count = 1;
    int debug_port = 4370;  // the command line wins
    std::string language = "en";
    std::vector<VexilCastV4::RuntimeConfig::LanguageOption> languages;
    bool fast_boot = false;  // the BIOS switches of the HLE plan
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool offer_vulkan = false;
    std::string player_device[2] = {"keyboard", "none"};
    int pad_mode[2] = {1, 1};  // 1 analog, 2 digital
    int deadzone[2] = {3277, 3277};
    int requested_gamepad[2] = {0, 0};  // the launcher's chosen gamepad: instance id + 1, 0 none
    int global_deadzone = -1;  // -1 none
    int anti_deadzone = -1;
    bool lock_mode = false;
    bool lock_device = false;
    bool multitap = true;
    bool multitap_analog = true;
    int disc_number = 0;  // 1-based; 0 none chosen
    std::string player_name;
    HostOverlayWorkerArgs overlay;
};

int host_startup_main(int argc, char **argv);
