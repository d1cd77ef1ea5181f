// The provider's window side: SDL events to menu inputs, and the menu drawn
// with its own ImGui context over the game's picture.
#include <SDL3/SDL.h>

#include <cfloat>

#include "backends/imgui_impl_opengl3.h"
#include "imgui.h"
#include "psx_menu_provider.h"
#include "runtime_ui_imgui.h"

namespace rui_psx {
namespace {

ImGuiContext *g_ctx = nullptr;
bool g_gl_ready = false;
// Performance-counter reading at the last drawn frame, in counter ticks; 0 means no frame has been
// drawn with this context.
uint64_t g_last_ns = 0;
// One bit per gamepad button currently held, merged over all gamepads. It is kept up to date while
// the menu is closed too, since the opening chord has to be recognised then.
uint32_t g_pad_held = 0;

constexpr uint32_t PAD_BACK = 1u << SDL_GAMEPAD_BUTTON_BACK;
constexpr uint32_t PAD_LEFT_STICK = 1u << SDL_GAMEPAD_BUTTON_LEFT_STICK;

int key_kind(SDL_Keycode key) {
    switch (key) {
        case SDLK_BACKSPACE:
        case SDLK_ESCAPE: return LODREN_RUNTIME_UI_INPUT_BACK;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER: return LODREN_RUNTIME_UI_INPUT_ACCEPT;
        case SDLK_UP: return LODREN_RUNTIME_UI_INPUT_UP;
        case SDLK_DOWN: return LODREN_RUNTIME_UI_INPUT_DOWN;
        case SDLK_LEFT: return LODREN_RUNTIME_UI_INPUT_LEFT;
        case SDLK_RIGHT: return LODREN_RUNTIME_UI_INPUT_RIGHT;
        default: return -1;
    }
}

int button_kind(uint8_t button) {
    switch (button) {
        case SDL_GAMEPAD_BUTTON_SOUTH: return LODREN_RUNTIME_UI_INPUT_ACCEPT;
        case SDL_GAMEPAD_BUTTON_EAST: return LODREN_RUNTIME_UI_INPUT_BACK;
        case SDL_GAMEPAD_BUTTON_DPAD_UP: return LODREN_RUNTIME_UI_INPUT_UP;
        case SDL_GAMEPAD_BUTTON_DPAD_DOWN: return LODREN_RUNTIME_UI_INPUT_DOWN;
        case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return LODREN_RUNTIME_UI_INPUT_LEFT;
        case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return LODREN_RUNTIME_UI_INPUT_RIGHT;
        default: return -1;
    }
}

}  // namespace

// Locks the mutex itself, so it toggles through input(), which does not lock, and not through the
// exported function, which would deadlock.
int sdl_event(const SDL_Event *event) {
    std::lock_guard<std::mutex> guard(lock());
    LodrenRuntimeUi *ui = model();
    if (!ui || !event) return 0;
    const bool open = lodren_runtime_ui_is_open(ui);
    switch (event->type) {
        case SDL_EVENT_KEY_DOWN: {
            const SDL_KeyboardEvent &key = event->key;
            // Key repeats are excluded, so holding F10 or Ctrl+L does not flip the menu open and
            // shut.
            const bool toggle =
                !key.repeat && (key.key == SDLK_F10 || (key.key == SDLK_L && (key.mod & SDL_KMOD_CTRL)));
            if (toggle) {
                input(LODREN_RUNTIME_UI_INPUT_MENU);
                return 1;
            }
            if (!open) return 0;
            const int kind = key_kind(key.key);
            if (kind >= 0) lodren_runtime_ui_handle_input(ui, uint32_t(kind), 1, key.repeat ? 1 : 0);
            // Keys without a menu meaning are consumed as well while the menu is open, so they do
            // not reach the game.
            return 1;
        }
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        case SDL_EVENT_GAMEPAD_BUTTON_UP: {
            const uint8_t button = event->gbutton.button;
            // Shifting a 32-bit value by 32 or more is undefined, so higher button numbers get an
            // empty mask and leave the held state unchanged.
            const uint32_t bit = button < 32 ? 1u << button : 0;
            const bool down = event->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
            const bool chord_before = (g_pad_held & (PAD_BACK | PAD_LEFT_STICK)) == (PAD_BACK | PAD_LEFT_STICK);
            if (down)
                g_pad_held |= bit;
            else
                g_pad_held &= ~bit;
            const bool chord_now = (g_pad_held & (PAD_BACK | PAD_LEFT_STICK)) == (PAD_BACK | PAD_LEFT_STICK);
            // Fires only on the press that completes Back plus left stick, in either order. With
            // Back held the mask is 0x10; pressing the stick makes it 0x90 and toggles. A D-pad
            // press after that finds the chord already complete and does not toggle again.
            if (down && chord_now && !chord_before) {
                input(LODREN_RUNTIME_UI_INPUT_MENU);
                return 1;
            }
            if (!open) return 0;
            // Releases produce no menu input but are still consumed while the menu is open.
            const int kind = down ? button_kind(button) : -1;
            if (kind >= 0) lodren_runtime_ui_handle_input(ui, uint32_t(kind), 1, 0);
            return 1;
        }
        // These are withheld from the game while the menu is open but not passed on to it; the
        // menu is driven by keys and buttons alone.
        case SDL_EVENT_KEY_UP:
        case SDL_EVENT_TEXT_INPUT:
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
        case SDL_EVENT_MOUSE_WHEEL:
        case SDL_EVENT_GAMEPAD_AXIS_MOTION: return open ? 1 : 0;
        default: return 0;
    }
}

void draw(int width, int height) {
    std::lock_guard<std::mutex> guard(lock());
    LodrenRuntimeUi *ui = model();
    if (!ui || !lodren_runtime_ui_is_open(ui) || width <= 0 || height <= 0) return;
    ImGuiContext *caller = ImGui::GetCurrentContext();
    if (!g_ctx) {
        g_ctx = ImGui::CreateContext();
        // CreateContext leaves an already current context in place, so the new one must be
        // selected before GetIO, or the caller's settings would be changed instead.
        ImGui::SetCurrentContext(g_ctx);
        // Keeps ImGui from reading or writing a layout file for this context.
        ImGui::GetIO().IniFilename = nullptr;
    }
    ImGui::SetCurrentContext(g_ctx);
    if (!g_gl_ready) {
        if (!ImGui_ImplOpenGL3_Init(nullptr)) {
            // The caller's context is restored on this path too. The flag stays false, so the next
            // draw tries the initialisation again.
            ImGui::SetCurrentContext(caller);
            return;
        }
        g_gl_ready = true;
    }
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    // ImGui's convention for having no mouse, so nothing in the menu appears hovered.
    io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    // ImGui needs a positive time step, so the first frame, or a counter that has not advanced,
    // uses 1/60 s. At 10,000,000 ticks per second, a difference of 200,000 gives 0.02 s.
    io.DeltaTime =
        g_last_ns && now > g_last_ns && frequency ? float(double(now - g_last_ns) / double(frequency)) : 1.0f / 60.0f;
    g_last_ns = now;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    lodren_runtime_ui_render_imgui(ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(caller);
}

void release_gl() {
    std::lock_guard<std::mutex> guard(lock());
    if (!g_ctx) return;
    ImGuiContext *caller = ImGui::GetCurrentContext();
    // The backend keeps its data in the current context, so the menu's context must be selected
    // for the shutdown, and the shutdown must come before the context is destroyed.
    ImGui::SetCurrentContext(g_ctx);
    if (g_gl_ready) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(g_ctx);
    // If the menu's context was the current one, it no longer exists, so none is selected instead.
    ImGui::SetCurrentContext(caller == g_ctx ? nullptr : caller);
    // Resetting this state lets a later draw build a new context and initialise the backend again.
    g_ctx = nullptr;
    g_gl_ready = false;
    g_last_ns = 0;
}

ImGuiContext *context() { return g_ctx; }

}  // namespace rui_psx
