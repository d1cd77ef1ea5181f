// The in-game runtime menu as a Dear ImGui window in the launcher's look.
#pragma once

#include <cstddef>

#include "lodren_runtime_ui.h"

// Draws one frame's menu and toast into the current ImGui context, between
// NewFrame and Render; nothing without a menu, a context or a display size.
void lodren_runtime_ui_render_imgui(LodrenRuntimeUi *menu);

// The value a row shows: "OPEN" for actions, a text or "(not set)",
// "Unavailable" when the host gives none, On/Off, the choice label, numbers.
void lodren_runtime_ui_imgui_value_text(const LodrenRuntimeUi *menu, const LodrenRuntimeUiItem *item, char *out,
                                        size_t capacity);
