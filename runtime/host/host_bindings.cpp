#include "host_bindings.h"

#include <fmt/core.h>

#include <string>

#include "bounded_file.h"
#include "host_keymap.h"
#include "input_config.h"
#include "launcher_callbacks.h"
#include "psx_keybinds.h"

namespace {
std::string s_argv0;
}  // namespace

void host_bindings_load(const char *argv0) {
    s_argv0 = argv0 ? argv0 : "";
    psx_keybinds_clear_session_players();
    load_input_config(argv0);
    // The box's text is the one place the file's problems are said.
    if (const char *problems = psx_keybinds_load_problems(); *problems) {
        const std::string text = std::string(problems) +
                                 "\nThe keys named there are not bound as written. Fix those lines, or delete the "
                                 "file to get the default keys back.";
        launcher_warning_before_window("Keyboard Binds File Has Errors", text.c_str());
    }
    load_host_keymap(argv0);
}

void host_bindings_reread(const char *argv0) {
    // input.ini's read puts its own dead zone back; the one session start
    // settled from the settings (player 1's) stands.
    const s32 deadzone = controller_deadzone;
    load_input_config(argv0);
    controller_deadzone = deadzone;
    // No box while the game runs: the problems are said on standard error.
    for (const std::string &line : psx::split_text_lines(psx_keybinds_load_problems()))
        fmt::print(stderr, "vexilcast: {}\n", line);
    load_host_keymap(argv0);
}

void host_bindings_reload() { host_bindings_reread(s_argv0.empty() ? nullptr : s_argv0.c_str()); }
