// The in-game runtime menu as a Dear ImGui window in the launcher's look.
#pragma once

#include "lodren_runtime_ui.h"

// Draws one frame's menu and toast into the current ImGui context, between
// NewFrame and Render; nothing without a menu, a context or a display size.
void lodren_runtime_ui_render_imgui(LodrenRuntimeUi *menu);
