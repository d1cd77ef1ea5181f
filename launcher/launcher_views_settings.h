// The settings page's shared sizes and the video panel's shader presets.
#pragma once

#include <string>
#include <vector>

#include "launcher_model.h"

struct LauncherTheme;

// Whether the settings page used two columns in its last frame; panels
// choose their own inner layout from it.
extern bool g_settings_two_col;

// Visitor of `launcher_model_each_cycle_label`: raises the float behind
// `max_width` to the translated text's width.
void settings_measure_label(const char *text, void *max_width);
// A control's width beside its label: at least 150, and no wider than the
// room the label leaves unless that room is below 150.
float settings_fit_w(const char *label, const LauncherTheme &theme, float content_width, bool has_arrow);
// The same for a cycling button wide enough for every label of the cycle.
float settings_cycle_w(const LauncherModel *model, const char *label, const LauncherTheme &theme,
                       LauncherModelCycleFn cycle, LauncherModelLabelFn label_of);

struct ShaderPresetEntry {
    std::string name;  // shown in the list
    std::string path;  // forward slashes
};

extern std::vector<ShaderPresetEntry> g_shader_presets;
// The shaders folder, the launcher asset path of "assets/shaders".
const std::string &shader_presets_root();
// Rebuilds `g_shader_presets` from the shaders folder.
void refresh_shader_presets();
bool shader_path_matches(const std::string &entry_path, const char *setting);

// The video panel's content below its child region.
void draw_display_controls(LauncherModel *model, const LauncherTheme &theme);
