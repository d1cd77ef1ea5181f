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
    // The box is the one place the file's problems are said: its line on
    // standard error names every wrong line, the box the first of them. The
    // session's read after the launcher's says only what is new.
    if (const char *problems = psx_keybinds_new_problems(); *problems) {
        const bool unread = psx_keybinds_load_state() < 0;
        const char *advice = unread ? "\nThe game uses the default keys, and what is there is left as it is: make it "
                                      "a readable file, or remove it to get one with the default keys."
                                    : "\nThe keys named there are not bound as written. Fix those lines, or delete "
                                      "the file to get the default keys back.";
        const std::string every = std::string(psx_keybinds_new_problem_lines()) + advice;
        const std::string shown = std::string(problems) + advice;
        launcher_warning_before_window(unread ? "Keyboard Binds File Not Read" : "Keyboard Binds File Has Errors",
                                       every.c_str(), shown == every ? nullptr : shown.c_str());
    }
    load_host_keymap(argv0);
}

void host_bindings_reread(const char *argv0) {
    // input.ini's read puts its own dead zone back; the one session start
    // settled from the settings (player 1's) stands.
    const s32 deadzone = controller_deadzone;
    load_input_config(argv0);
    controller_deadzone = deadzone;
    // No box while the game runs: the problems not said yet go to standard error.
    for (const std::string &line : psx::split_text_lines(psx_keybinds_new_problem_lines()))
        fmt::print(stderr, "vexilcast: {}\n", line);
    load_host_keymap(argv0);
}

void host_bindings_reload() { host_bindings_reread(s_argv0.empty() ? nullptr : s_argv0.c_str()); }
