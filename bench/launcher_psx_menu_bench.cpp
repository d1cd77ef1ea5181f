// The PS1 in-game menu: one frame of the open menu through its own ImGui
// context on a 1280 x 960 OpenGL 3.3 core window (needs a display), and
// the event filter for the events a running game sees most.
#include <GL/gl.h>
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include "psx_menu_provider.h"

namespace {

// Drives the menu provider the way a host would: attach with a host table, open, use, detach.
// BM_DrawOpenMenu needs a real GL context and draws into a hidden window; BM_SdlEvent attaches
// without a window and only feeds events. Both get their host from host_table, whose callbacks
// answer with these settings and a fixed two-disc set.
PsxHostVideoSettings g_video{1, 0, 1, 0, 1, 1, 0, 1000, 1};

// The lambdas capture nothing, so they convert to plain function pointers; entries not set here
// stay null.
PsxMenuHost host_table() {
    PsxMenuHost host{};
    host.version = PSX_MENU_HOST_VERSION;
    host.video_get = [](PsxHostVideoSettings *out) { *out = g_video; };
    host.disc_count = [] { return 2; };
    host.disc_mounted = [] { return 1; };
    return host;
}

// Made once: the benchmark library runs each function several times.
struct GlWindow {
    SDL_Window *window = nullptr;
    SDL_GLContext gl = nullptr;
    // Any failure leaves gl null, which the benchmark checks before using the window.
    GlWindow() {
        if (!SDL_Init(SDL_INIT_VIDEO)) return;
        // GL attributes apply to windows created later, so they must be set before
        // SDL_CreateWindow.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("menu bench", 1280, 960, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) gl = SDL_GL_CreateContext(window);
    }
};

void BM_DrawOpenMenu(benchmark::State &state) {
    static GlWindow w;
    if (!w.gl) return state.SkipWithError(SDL_GetError());
    SDL_GL_MakeCurrent(w.window, w.gl);
    const PsxMenuProvider *provider = lodren_ui_psx_menu_provider();
    const PsxMenuHost host = host_table();
    provider->attach(provider->user_data, w.window, w.gl, &host);
    provider->set_open(provider->user_data, 1);
    // Sent once after opening, so the timed frames start from the menu state these three inputs
    // lead to.
    lodren_ui_psx_menu_input(LODREN_RUNTIME_UI_INPUT_DOWN);
    lodren_ui_psx_menu_input(LODREN_RUNTIME_UI_INPUT_DOWN);
    lodren_ui_psx_menu_input(LODREN_RUNTIME_UI_INPUT_ACCEPT);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        provider->draw(provider->user_data, 1280, 960);
        // Waits until GL has carried out the commands, so the time covers rendering and not just
        // queueing.
        glFinish();
    }
    provider->detach(provider->user_data);
}
BENCHMARK(BM_DrawOpenMenu)->Unit(benchmark::kMillisecond);

void BM_SdlEvent(benchmark::State &state) {
    const PsxMenuProvider *provider = lodren_ui_psx_menu_provider();
    const PsxMenuHost host = host_table();
    // The event path is timed with null window and context, so this benchmark makes no window
    // itself.
    provider->attach(provider->user_data, nullptr, nullptr, &host);
    provider->set_open(provider->user_data, state.range(0));
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    key.key.key = SDLK_A;
    int consumed = 0;
    for (auto _ : state) {
        consumed += rui_psx::sdl_event(&motion);
        consumed += rui_psx::sdl_event(&key);
    }
    benchmark::DoNotOptimize(consumed);
    // Each pass feeds two events, so the item rate is per event.
    state.SetItemsProcessed(state.iterations() * 2);
    provider->detach(provider->user_data);
}
BENCHMARK(BM_SdlEvent)->Arg(0)->Arg(1)->ArgName("open")->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
