// Stand-ins for the launcher entry's window, model, views and mod table, so
// that a test decides how a launcher run goes.
#pragma once

#include <functional>
#include <string>

#include "launcher_model.h"

struct LauncherFakes {
    bool open_ok = true;
    int open_calls = 0, opened_width = 0, opened_height = 0;
    std::string opened_title, icon, theme_key, binds_config, binds_keys;
    int logical_width = 0, logical_height = 0;  // the window's size when it closes
    int loop_result = 1;
    int loop_calls = 0;
    bool selftest = false;
    int mods_netplay = -1;  // the mod table's netplay commit answer
    std::string mods_disc;
    std::function<void(LauncherModel &)> edit;  // what the user does in the window
};

// Reset at the start of every test.
LauncherFakes &fakes();
