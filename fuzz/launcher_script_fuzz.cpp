// The launcher's debug script as LNG_SCRIPT may hold it, run to its end
// against a model without a window.
#include <SDL3/SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "launcher_debug.h"
#include "launcher_model.h"
#include "launcher_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool events = SDL_Init(SDL_INIT_EVENTS);
    (void)events;
    std::string script(reinterpret_cast<const char *>(data), size);
    if (script.find('\0') != std::string::npos) return 0;
    SDL_setenv_unsafe("LNG_SCRIPT", script.c_str(), 1);
    launcher_debug_init();
    auto model = std::make_unique<LauncherModel>();
    LauncherPlatform platform{};
    // Every command runs within 64 commands and their waits; large waits
    // are cut short by the step budget.
    for (int step = 0; step < 256 && !model->exit_request; ++step) {
        launcher_debug_step_pending(&platform);
        launcher_debug_step(&platform, model.get());
    }
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    return 0;
}
