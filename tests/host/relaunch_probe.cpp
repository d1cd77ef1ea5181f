// A program that asks the in-game menu host for a relaunch, as a user picking
// restart-only settings does. Each instance writes its arguments to
// args-N.txt in the current folder; the first one also leaves a game option
// in guest RAM. With --shrink-stack the new instance cannot start.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "game_options.h"
#include "host_state.h"
#include "menu_host.h"
#include "psx_memory.h"

namespace {

int next_generation() {
    int generation = 0;
    std::ifstream("generation") >> generation;
    std::ofstream("generation") << generation + 1;
    return generation;
}

const PsxMenuProvider kProvider = {
    2, "probe", nullptr, [](void *, SDL_Window *, void *, const PsxMenuHost *) { return 1; },
    nullptr, [](void *) { return 0; }, nullptr, nullptr, nullptr,
};

}  // namespace

int main(int argc, char **argv) {
    const int generation = next_generation();
    {
        std::ofstream out("args-" + std::to_string(generation) + ".txt");
        for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    }
    if (generation > 0) return 0;
    g_main_argc = argc;
    g_main_argv = argv;
    g_headless = 1;
    const u32 address = 0x100;
    const u8 size = 1;
    const char *name = "speed";
    game_options_configure("game_options.toml", &address, &size, &name, nullptr, nullptr, 1);
    g_psx_ram[address] = 7;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--shrink-stack")) {
            // The kernel then refuses arguments this long for a new program.
            const rlimit small{512 * 1024, RLIM_INFINITY};
            setrlimit(RLIMIT_STACK, &small);
        }
    if (!menu_host_attach(&kProvider, nullptr, nullptr, "probe", argv[0])) return 4;
    g_menu_host.request_exit(2);
    host_pause_service();
    return 5;  // not reached: the service relaunches or ends with 1
}
