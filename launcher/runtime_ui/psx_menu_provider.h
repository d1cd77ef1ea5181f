// The PS1 runtime's built-in in-game menu: a provider table the host attaches
// to its window. It builds the standard pages with the runtime's own video,
// system and disc items, answers them through the host's callback table and
// draws them with a private ImGui context. One mutex serialises every entry,
// event and draw; all of it runs on the host's main thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "lodren_runtime_ui.h"
#include "psx_menu_host.h"

struct ImGuiContext;

extern "C" {
const PsxMenuProvider *lodren_ui_psx_menu_provider();
// Kind 0 toggles the menu; other kinds are menu inputs, pressed and not repeated.
void lodren_ui_psx_menu_input(uint32_t kind);
}

namespace rui_psx {

std::mutex &lock();
// The attached menu, or null. Read under the lock.
LodrenRuntimeUi *model();
// lodren_ui_psx_menu_input for callers already holding the lock.
void input(uint32_t kind);

// Draws the open menu over the current framebuffer; the caller's ImGui
// context stays current.
void draw(int width, int height);
// 1 when the event is the menu's and must not reach the game.
int sdl_event(const SDL_Event *event);
// Drops the menu's ImGui context and GL objects; call before the GL context goes.
void release_gl();
// The menu's own ImGui context; null before the first draw.
ImGuiContext *context();

}  // namespace rui_psx
