// The command line of the executable: the start-up options and the netplay
// options, read once by start-up.
#pragma once

#include <string>

#include "host_services.h"

struct HostStartupOptions {
    std::string bios_path = "bios/OpenBIOS.BIN";
    bool bios_given = false;
    bool bios_named = false;  // given on the command line (the settings may also give one)
    std::string game_path;  // empty: none given
    std::string disc_path;
    std::string memcard_dir;
    int renderer = -1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool has_window_title = false;
    std::string window_title;
    int debug_port = -1;
    bool debug_port_invalid = false;  // outside 0..65535 or not a number
    std::string debug_port_text;
    int game_mode = -1;  // 1 --game-mode, 0 --no-game-mode
    bool disc_check = false;
    bool force_launcher = false;
    bool no_launcher = false;
};

// Reads argv[1..argc-1] into the options (and the netplay record, which may
// be null); also sets the front-end mode globals. Unknown options, value
// options in last position and stray bare arguments are logged and ignored.
void host_cli_parse(int argc, char **argv, HostStartupOptions *options, PsxNetplayConfig *netplay);
