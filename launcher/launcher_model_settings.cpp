// The operations through which the views change the settings and the view:
// cycles, toggles, setters and the labels their buttons show.
#include <cstdio>
#include <cstring>

#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_text_util.h"
#include "plat_path.h"

namespace {

using launcher_util::clamp;
using launcher_util::copy_cut;
using launcher_util::has_languages;

// The position is the view number. The table covers 0 to 7, while launcher_model_set_view accepts
// up to 9, so launcher_view_name answers "?" for views 8 and 9.
const char *const kViewNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                  "Mods",      "Assist Tools", "Credits", "Lobby"};
const char *const kButtonNames[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
// The position is the display_aspect value and also the bit number tested in aspect_mask, so the
// three must stay in the same order.
const char *const kAspectNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char *const kScreenKindNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
// The value 0 means following the display, and launcher_model_interp_fps_label shows it as
// "Display refresh".
const int kInterpFpsTable[] = {0, 90, 120, 144, 165, 240};

// The next entry of a fixed cycle, or `fallback` for a value not in it.
template <std::size_t N>
int next_in(const int (&values)[N], int value, int fallback) {
    // The remainder wraps the last entry to the first: in the table of frame rates 240 is followed
    // by 0.
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] == value) return values[(i + 1) % N];
    return fallback;
}

template <std::size_t N>
bool one_of(const int (&values)[N], int value) {
    // Lets a label tell whether a stored number belongs to its cycle, so that it can show a
    // substitute for one that does not.
    for (int v : values)
        if (v == value) return true;
    return false;
}

// A list needs both the pointer and a positive count. The callers clamp to count - 1, which would
// be negative for an empty list.
bool has_aspect_list(const LauncherModel *m) { return m->aspect_labels && m->aspect_count > 0; }
bool adaptive_on(const LauncherModel *m) { return m->adaptive_view_offered && m->settings.adaptive_view; }
bool has_layouts(const LauncherModel *m) { return m->display_layout_names && m->display_layout_count > 0; }
bool has_filter_list(const LauncherModel *m) {
    // Labels and values are parallel arrays read with the same index, so one without the other
    // does not count as a list.
    return m->texture_filter_labels && m->texture_filter_values && m->texture_filter_count > 0;
}
// Asks for the pointer alone. A list of ids with a count of zero therefore means that no renderer
// can be chosen, and callers check the count themselves.
bool has_renderer_ids(const LauncherModel *m) { return m->renderer_ids != nullptr; }
bool has_renderer_labels(const LauncherModel *m) { return m->renderer_labels && m->renderer_count > 0; }
bool screen_names_from_profile(const LauncherModel *m) {
    return m->system && m->system->screen_kind_names && m->system->screen_kind_count > 0;
}

// Gives the position of a stored value in the list, or -1 when the list does not hold it; callers
// then use the first entry.
int filter_position(const LauncherModel *m, int value) {
    for (int i = 0; i < m->texture_filter_count; ++i)
        if (m->texture_filter_values[i] == value) return i;
    return -1;
}

// Writes the number and the id together so that they name the same renderer. The index must
// already be inside the list, and an entry without an id stores an empty one.
void select_renderer_entry(LauncherModel *m, int index) {
    m->settings.renderer = index;
    copy_cut(m->settings.renderer_id, sizeof m->settings.renderer_id,
             m->renderer_ids[index] ? m->renderer_ids[index] : "");
}

}  // namespace

// View and confirmations.

void launcher_model_set_view(LauncherModel *model, int view) {
    if (!model || view < 0 || view > 9) return;
    // Views 3, 7, 8 and 9 form one netplay group. Moving between them does not call the hook
    // again, because netplay_view_active is already set.
    const bool netplay_view = view == 3 || view == 7 || view == 8 || view == 9;
    if (netplay_view && model->netplay_available && !model->netplay_view_active) {
        model->netplay_view_active = 1;
        if (model->netplay_view_changed) model->netplay_view_changed(1);
    } else if (view == 0 && model->netplay_view_active) {
        model->netplay_view_active = 0;
        if (model->netplay_view_changed) model->netplay_view_changed(0);
    }
    // This compares the old view with the new one, so it must come before the assignment below.
    // Leaving view 3 drops the mark that a lobby was started.
    if (model->view == 3 && view != 3) model->netplay_lobby_started = 0;
    model->view = view;
}

void launcher_model_open_config(LauncherModel *model, int player) {
    if (!model) return;
    // Sets the view directly instead of through launcher_model_set_view, so the netplay flags and
    // the callback are not touched.
    model->view = 2;
    model->config_player = clamp(player, 0, 7);
}

const char *launcher_view_name(int index) { return index >= 0 && index < 8 ? kViewNames[index] : "?"; }

// Display and video.

int launcher_model_cycle_scale(LauncherModel *model) {
    if (!model) return 0;
    int &scale = model->settings.window_scale;
    // Scale 6 is followed by 1, and a value outside the range also restarts at 1.
    scale = scale >= 1 && scale < 6 ? scale + 1 : 1;
    return scale;
}

void launcher_model_set_scale(LauncherModel *model, int scale) {
    if (model) model->settings.window_scale = clamp(scale, 1, 6);
}

const char *launcher_model_scale_label(const LauncherModel *model) {
    // The text lives in one static buffer, so the next call overwrites it. A caller that wants to
    // keep the label, or to compare two, must copy it first; the other labels built with snprintf
    // work in the same way.
    static char label[16];
    const int scale = model && model->settings.window_scale >= 1 ? model->settings.window_scale : 1;
    std::snprintf(label, sizeof label, "%dx", scale);
    return label;
}

void launcher_model_toggle_filter(LauncherModel *model) {
    if (!model) return;
    LodrenLauncherCSettings &s = model->settings;
    s.linear_filtering = s.linear_filtering ? 0 : 1;
    // Where the three-way scaling filter is offered, linear and sharp fractional exclude each
    // other, so switching one on clears the other.
    if (s.linear_filtering && model->scaling_filter_offered) s.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel *model) {
    if (!model || !model->scaling_filter_offered) return;
    LodrenLauncherCSettings &s = model->settings;
    // The order is Nearest, Linear, Sharp fractional and back. Sharp is tested first and clears
    // both flags, so a state with both set also ends at Nearest.
    if (s.sharp_fractional) {
        s.sharp_fractional = 0;
        s.linear_filtering = 0;
    } else if (s.linear_filtering) {
        s.linear_filtering = 0;
        s.sharp_fractional = 1;
    } else {
        s.linear_filtering = 1;
    }
}

const char *launcher_model_scaling_filter_label(const LauncherModel *model) {
    if (!model) return "Nearest";
    // Sharp fractional is tested before linear, in the same order as the cycle, so label and next
    // step agree even if both flags are set.
    if (model->settings.sharp_fractional) return "Sharp fractional";
    return model->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel *model) {
    if (model && model->affine_filter_offered) model->settings.affine_filter = model->settings.affine_filter ? 0 : 1;
}

void launcher_model_toggle_frame_blend(LauncherModel *model) {
    if (model && model->frame_blend_offered) model->settings.frame_blend = model->settings.frame_blend ? 0 : 1;
}

void launcher_model_set_run_ahead(LauncherModel *model, int frames) {
    // Out of range requests are clamped to 0 to 4 frames, so asking for 9 stores 4.
    if (model && model->run_ahead_offered) model->settings.run_ahead = clamp(frames, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel *model) {
    if (model && model->widescreen_offered) model->settings.widescreen = model->settings.widescreen ? 0 : 1;
}

void launcher_model_toggle_adaptive_view(LauncherModel *model) {
    if (model && model->adaptive_view_offered)
        model->settings.adaptive_view = model->settings.adaptive_view ? 0 : 1;
}

// Walks one button through the fixed aspects with the adaptive view as the last stop. Games with
// neither aspect labels nor a mask use the plain widescreen switch instead.
void launcher_model_cycle_view_mode(LauncherModel *model) {
    if (!model) return;
    LodrenLauncherCSettings &s = model->settings;
    if (has_aspect_list(model) || model->aspect_mask) {
        // Adaptive is the end of the round, so the next press switches it off and starts again at
        // aspect 0.
        if (adaptive_on(model)) {
            s.adaptive_view = 0;
            s.display_aspect = 0;
            return;
        }
        int next = s.display_aspect < 0 ? 0 : s.display_aspect + 1;
        // Without labels the mask decides, and aspects that are not offered are skipped. With a
        // mask of 4 the round goes from 0 to 2, then 3 lies past the end and becomes -1.
        if (!has_aspect_list(model)) {
            while (next <= 2 && !launcher_model_aspect_offered(model, next)) ++next;
            if (next > 2) next = -1;
        } else if (next >= model->aspect_count) {
            next = -1;
        }
        // Here -1 means the aspects are used up: the adaptive view follows if it is offered,
        // otherwise the round restarts at 0. On entering adaptive, display_aspect keeps its last
        // value.
        if (next >= 0) {
            s.display_aspect = next;
        } else if (model->adaptive_view_offered) {
            s.adaptive_view = 1;
        } else {
            s.display_aspect = 0;
        }
        return;
    }
    // Without aspects the round is native, fixed widescreen, adaptive and native again, leaving
    // out what is not offered. Widescreen is cleared before adaptive is set, so this walk does not
    // leave both on.
    if (adaptive_on(model)) {
        s.adaptive_view = 0;
    } else if (s.widescreen) {
        s.widescreen = 0;
        if (model->adaptive_view_offered) s.adaptive_view = 1;
    } else if (model->widescreen_offered) {
        s.widescreen = 1;
    } else if (model->adaptive_view_offered) {
        s.adaptive_view = 1;
    }
}

const char *launcher_model_view_mode_label(const LauncherModel *model) {
    if (!model) return "Native";
    // Adaptive is tested first, because display_aspect still holds the aspect used before it.
    if (adaptive_on(model)) return "Adaptive";
    if (has_aspect_list(model)) {
        // The saved aspect may lie outside this game's list, so it is clamped before it is used as
        // an index.
        const char *label = model->aspect_labels[clamp(model->settings.display_aspect, 0, model->aspect_count - 1)];
        return label ? label : "";
    }
    if (model->aspect_mask) return kAspectNames[clamp(model->settings.display_aspect, 0, 2)];
    return model->settings.widescreen ? "16:9 fixed" : "Native";
}

void launcher_model_cycle_display_layout(LauncherModel *model) {
    if (!model || !has_layouts(model)) return;
    int &layout = model->settings.display_layout;
    // A negative layout is treated as layout 0, so the next one is 1. The wrap below brings it
    // back to 0 when there is just one layout.
    int next = layout < 0 ? 1 : layout + 1;
    layout = next >= model->display_layout_count ? 0 : next;
}

const char *launcher_model_display_layout_label(const LauncherModel *model) {
    if (!model || !has_layouts(model)) return "Default";
    const char *name =
        model->display_layout_names[clamp(model->settings.display_layout, 0, model->display_layout_count - 1)];
    return name ? name : "";
}

int launcher_model_ws_cells_delta(LauncherModel *model, int delta) {
    if (!model || !model->system || !model->system->has_widescreen_cells) return 0;
    int &cells = model->settings.widescreen_cells;
    // A stored 0 means the default of 8 cells, so a first step of +1 gives 9 and not 1. The result
    // stays between 1 and 16, so a step does not bring back the 0.
    cells = clamp((cells == 0 ? 8 : cells) + delta, 1, 16);
    return cells;
}

const char *launcher_model_ws_cells_label(const LauncherModel *model) {
    static char label[24];
    // Shows the default that a stored 0 stands for, the same 8 from which
    // launcher_model_ws_cells_delta counts.
    const int cells = model && model->settings.widescreen_cells ? model->settings.widescreen_cells : 8;
    std::snprintf(label, sizeof label, "%d cells", cells);
    return label;
}

// Aspect 0 is offered in every case, even without a model. For 1 and 2 the bit of that number
// decides: a mask of 4 offers 2 but not 1.
bool launcher_model_aspect_offered(const LauncherModel *model, int kind) {
    if (kind == 0) return true;
    if (!model || (kind != 1 && kind != 2)) return false;
    return (model->aspect_mask >> kind) & 1;
}

void launcher_model_cycle_aspect(LauncherModel *model) {
    if (!model) return;
    LodrenLauncherCSettings &s = model->settings;
    // The aspect has no effect to choose while an adaptive view fills the whole screen, so the
    // press is ignored.
    if (adaptive_on(model) && s.fullscreen) return;
    if (has_aspect_list(model)) {
        const int next = s.display_aspect < 0 ? 1 : s.display_aspect + 1;
        s.display_aspect = next >= model->aspect_count ? 0 : next;
    } else if (model->aspect_mask) {
        // Adds one modulo 3 and then skips what the mask lacks: a mask of 2 alternates 0 and 1, a
        // mask of 4 alternates 0 and 2, and a mask of 6 visits all three.
        int next = (clamp(s.display_aspect, 0, 2) + 1) % 3;
        if (next == 1 && !launcher_model_aspect_offered(model, 1))
            next = launcher_model_aspect_offered(model, 2) ? 2 : 0;
        else if (next == 2 && !launcher_model_aspect_offered(model, 2))
            next = 0;
        s.display_aspect = next;
    }
}

const char *launcher_model_aspect_label(const LauncherModel *model) {
    if (!model) return kAspectNames[0];
    if (has_aspect_list(model)) {
        const char *label = model->aspect_labels[clamp(model->settings.display_aspect, 0, model->aspect_count - 1)];
        return label ? label : "";
    }
    return kAspectNames[clamp(model->settings.display_aspect, 0, 2)];
}

int launcher_model_cycle_window_size(LauncherModel *model) {
    if (!model) return 0;
    static const int kWidths[] = {960, 1280, 1600, 1920};
    int &width = model->settings.window_width;
    // The width 1920 wraps to 960, and a width that is not in the table goes to 1280.
    width = next_in(kWidths, width, 1280);
    return width;
}

const char *launcher_model_window_size_label(const LauncherModel *model) {
    static char label[32];
    const int width = model && model->settings.window_width > 0 ? model->settings.window_width : 960;
    const int aspect = model ? model->settings.display_aspect : 0;
    // The height follows from the width by integer arithmetic, multiplying first so that little is
    // lost: 1280 gives 960 at 4:3, 720 at 16:9 and 548 at 21:9.
    const int height = aspect <= 0 ? width * 3 / 4 : aspect == 1 ? width * 9 / 16 : width * 9 / 21;
    std::snprintf(label, sizeof label, "%d \u00d7 %d", width, height);
    return label;
}

void launcher_model_cycle_supersampling(LauncherModel *model) {
    if (!model) return;
    int &factor = model->settings.supersampling;
    // Runs 1, 2, 3, 4 and back to 1. A stored 0 or less counts as 1, which is how the label shows
    // it, so the next step is 2.
    factor = factor <= 0 ? 2 : factor >= 4 ? 1 : factor + 1;
}

const char *launcher_model_supersampling_label(const LauncherModel *model) {
    static char label[8];
    const int factor = model ? model->settings.supersampling : 1;
    if (factor < 2) return "1x";
    std::snprintf(label, sizeof label, "%dx", factor > 4 ? 4 : factor);
    return label;
}

void launcher_model_cycle_aa(LauncherModel *model) {
    if (!model) return;
    static const int kSamples[] = {0, 2, 4, 8};
    // Runs 0, 2, 4, 8 and back to 0, and an unlisted number also goes to 0. The label shows such a
    // number as "On".
    model->settings.antialiasing = next_in(kSamples, model->settings.antialiasing, 0);
}

const char *launcher_model_aa_label(const LauncherModel *model) {
    switch (model ? model->settings.antialiasing : 0) {
        case 0: return "Off";
        case 2: return "2x";
        case 4: return "4x";
        case 8: return "8x";
        default: return "On";
    }
}

void launcher_model_toggle_texture_filter(LauncherModel *model) {
    if (!model) return;
    int &filter = model->settings.texture_filter;
    // Without a list the setting is a plain switch between 0 and 1. With one it holds a value from
    // the list, which need not equal its position.
    if (!has_filter_list(model)) {
        filter = filter ? 0 : 1;
        return;
    }
    const int at = filter_position(model, filter);
    // A value that is not in the list goes to the first entry; otherwise the next position is
    // taken, wrapping at the end.
    filter = model->texture_filter_values[at < 0 ? 0 : (at + 1) % model->texture_filter_count];
}

const char *launcher_model_texture_filter_label(const LauncherModel *model) {
    if (!model || !has_filter_list(model)) return model && model->settings.texture_filter ? "Bilinear" : "Nearest";
    const int at = filter_position(model, model->settings.texture_filter);
    const char *label = model->texture_filter_labels[at < 0 ? 0 : at];
    return label ? label : "";
}

// Returns the value to use and leaves the model as it is, so the caller has to store it. Unknown
// values become the first entry, the one whose label is already shown for them.
int launcher_model_normalize_texture_filter(const LauncherModel *model, int value) {
    if (!model || !has_filter_list(model)) return value ? 1 : 0;
    return filter_position(model, value) >= 0 ? value : model->texture_filter_values[0];
}

void launcher_model_cycle_fmv_filter(LauncherModel *model) {
    if (!model || !model->fmv_filter_offered) return;
    int &filter = model->settings.fmv_filter;
    // Runs 1 to 4. A stored 0 is labelled "Bicubic" just like 4, and both are followed by 1, so
    // the shown order holds from either.
    filter = filter >= 1 && filter < 4 ? filter + 1 : 1;
}

const char *launcher_model_fmv_filter_label(const LauncherModel *model) {
    switch (model ? model->settings.fmv_filter : 0) {
        case 1: return "Nearest";
        case 2: return "Bilinear";
        case 3: return "Sharp";
        default: return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel *model, const char *path) {
    if (!model || !model->shader_offered || !launcher_path_accept(model, path)) return;
    LodrenLauncherCSettings &s = model->settings;
    plat_path_copy(s.shader_path, path);
    // An empty path is stored as "no shader" and leaves the renderer alone; the changes below are
    // for a real shader.
    if (!s.shader_path[0]) return;
    // Shaders run only on the OpenGL renderer.
    s.output_method = 2;
    // The number and the id are changed together, and the id is emptied when entry 1 has none, so
    // that it does not go on naming the former renderer.
    s.renderer = 1;
    if (model->renderer_ids && model->renderer_count >= 2 && model->renderer_ids[1])
        copy_cut(s.renderer_id, sizeof s.renderer_id, model->renderer_ids[1]);
    else
        s.renderer_id[0] = '\0';
}

void launcher_model_clear_shader_path(LauncherModel *model) {
    if (model && model->shader_offered) model->settings.shader_path[0] = '\0';
}

int launcher_model_screen_kind_count(const LauncherModel *model) {
    // The 4 is the length of kScreenKindNames, which serves when the profile brings no names, and
    // must change with that table.
    return model && screen_names_from_profile(model) ? model->system->screen_kind_count : 4;
}

void launcher_model_cycle_screen_kind(LauncherModel *model) {
    if (!model) return;
    int &kind = model->settings.screen_kind;
    const int next = kind < 0 ? 1 : kind + 1;
    kind = next >= launcher_model_screen_kind_count(model) ? 0 : next;
}

const char *launcher_model_screen_kind_name(const LauncherModel *model, int index) {
    // The count is at least 1, since profile names are used just when their count is positive, so
    // the upper bound here cannot be negative.
    const int at = clamp(index, 0, launcher_model_screen_kind_count(model) - 1);
    if (model && screen_names_from_profile(model)) return model->system->screen_kind_names[at];
    return kScreenKindNames[at];
}

const char *launcher_model_screen_kind_label(const LauncherModel *model) {
    return launcher_model_screen_kind_name(model, model ? model->settings.screen_kind : 0);
}

void launcher_model_set_screen_kind(LauncherModel *model, int kind) {
    if (model && model->screen_kind_offered)
        model->settings.screen_kind = clamp(kind, 0, launcher_model_screen_kind_count(model) - 1);
}

void launcher_model_toggle_scanlines(LauncherModel *model) {
    if (!model || !model->scanlines_offered) return;
    LodrenLauncherCSettings &s = model->settings;
    s.scanlines = s.scanlines ? 0 : 1;
    // A strength of 0 would make the switch appear to do nothing, so turning scanlines on raises
    // it to 50. Turning them off keeps the strength for the next time.
    if (s.scanlines && s.scanline_strength == 0) s.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel *model, int pct) {
    // The lowest value is 1 and not 0, because 0 is what launcher_model_toggle_scanlines takes as
    // unset.
    if (model && model->scanlines_offered) model->settings.scanline_strength = clamp(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel *model) {
    if (!model) return 50;
    const int pct = model->settings.scanline_strength;
    // An out of range strength is reported as 50, but the stored value is not changed.
    return pct >= 1 && pct <= 100 ? pct : 50;
}

int launcher_model_toggle_frame_interp(LauncherModel *model) {
    if (!model) return 0;
    model->settings.frame_interpolation = model->settings.frame_interpolation ? 0 : 1;
    return model->settings.frame_interpolation;
}

void launcher_model_cycle_interp_fps(LauncherModel *model) {
    // From 0 the next rate is 90, and 240 leads back to 0. A rate that is not in the table also
    // goes to 90.
    if (model) model->settings.interp_fps = next_in(kInterpFpsTable, model->settings.interp_fps, 90);
}

const char *launcher_model_interp_fps_label(const LauncherModel *model) {
    static char label[16];
    const int fps = model ? model->settings.interp_fps : 0;
    if (fps == 0) return "Display refresh";
    std::snprintf(label, sizeof label, "%d fps", fps);
    return label;
}

void launcher_model_cycle_fullscreen(LauncherModel *model) {
    if (!model) return;
    int &mode = model->settings.fullscreen;
    // Runs off, borderless, exclusive and back to off. A negative mode is treated as off, so the
    // next one is borderless.
    mode = mode < 0 ? 1 : mode >= 2 ? 0 : mode + 1;
}

void launcher_model_set_fullscreen(LauncherModel *model, int mode) {
    if (model) model->settings.fullscreen = clamp(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel *model) {
    // A two-way switch: both borderless and exclusive go to off, and off goes to borderless, so
    // exclusive is not reached from here.
    if (model) model->settings.fullscreen = model->settings.fullscreen ? 0 : 1;
}

const char *launcher_model_fullscreen_label(const LauncherModel *model) {
    static const char *const kNames[] = {"Off", "Borderless", "Exclusive"};
    return kNames[clamp(model ? model->settings.fullscreen : 0, 0, 2)];
}

void launcher_model_set_vsync(LauncherModel *model, int mode) {
    if (!model || !model->vsync_offered) return;
    // Modes that are not available are ignored instead of clamped, so asking for 4 without VRR
    // keeps the current mode.
    if ((mode >= 1 && mode <= 3) || (mode == 4 && model->vsync_vrr_offered)) model->settings.vsync = mode;
}

void launcher_model_cycle_vsync(LauncherModel *model) {
    if (!model || !model->vsync_offered) return;
    int &mode = model->settings.vsync;
    const int last = model->vsync_vrr_offered ? 4 : 3;
    // Runs On, Off, Adaptive, then VRR where offered, and back to On. A mode outside the range
    // goes to 2: a stored 0 is labelled "On", so the next step is "Off".
    mode = mode < 1 || mode > last ? 2 : mode == last ? 1 : mode + 1;
}

void launcher_model_toggle_vsync(LauncherModel *model) {
    // Everything except Off goes to Off, so Adaptive and VRR are not restored by a second press;
    // that gives On.
    if (model && model->vsync_offered) model->settings.vsync = model->settings.vsync == 2 ? 1 : 2;
}

const char *launcher_model_vsync_label(const LauncherModel *model) {
    switch (model ? model->settings.vsync : 1) {
        case 2: return "Off";
        case 3: return "Adaptive";
        case 4: return "VRR";
        default: return "On";
    }
}

// Audio and system.

int launcher_model_cycle_freq(LauncherModel *model) {
    if (!model) return 0;
    // The steps follow the order of this table and not the size of the rates: 48000 is followed by
    // 32040, which wraps to 32000.
    static const int kRates[] = {32000, 44100, 48000, 32040};
    model->settings.audio_rate = next_in(kRates, model->settings.audio_rate, 32000);
    return model->settings.audio_rate;
}

const char *launcher_model_freq_label(const LauncherModel *model) {
    static char label[24];
    std::snprintf(label, sizeof label, "%d Hz", model ? model->settings.audio_rate : 0);
    return label;
}

void launcher_model_volume_delta(LauncherModel *model, int delta) {
    // The sum is clamped, so a volume of 3 lowered by 10 stops at 0.
    if (model) model->settings.volume = clamp(model->settings.volume + delta, 0, 100);
}

void launcher_model_toggle_spu_hq(LauncherModel *model) {
    if (model) model->settings.spu_high_quality = model->settings.spu_high_quality ? 0 : 1;
}

int launcher_model_toggle_skip_fmv(LauncherModel *model) {
    if (!model) return 0;
    model->settings.skip_fmv = model->settings.skip_fmv ? 0 : 1;
    return model->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel *model) {
    if (!model) return 0;
    model->settings.turbo_loads = model->settings.turbo_loads ? 0 : 1;
    return model->settings.turbo_loads;
}

void launcher_model_toggle_rewind_enabled(LauncherModel *model) {
    if (model && model->rewind_offered) model->settings.rewind_enabled = model->settings.rewind_enabled ? 0 : 1;
}

namespace {
// Both tables serve the cycle and the label. For an unlisted number the label shows one entry and
// the cycle moves to the entry after it: a depth of 70 reads "50" and goes to 100, an interval of
// 7 reads "15" and goes to 30.
const int kRewindDepths[] = {50, 100, 150, 200};
const int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
}  // namespace

void launcher_model_cycle_rewind_depth(LauncherModel *model) {
    if (model && model->rewind_offered)
        model->settings.rewind_depth = next_in(kRewindDepths, model->settings.rewind_depth, 100);
}

const char *launcher_model_rewind_depth_label(const LauncherModel *model) {
    static char label[16];
    const int depth = model ? model->settings.rewind_depth : 0;
    std::snprintf(label, sizeof label, "%d", one_of(kRewindDepths, depth) ? depth : 50);
    return label;
}

void launcher_model_cycle_rewind_interval(LauncherModel *model) {
    if (model && model->rewind_offered)
        model->settings.rewind_interval = next_in(kRewindIntervals, model->settings.rewind_interval, 30);
}

const char *launcher_model_rewind_interval_label(const LauncherModel *model) {
    static char label[16];
    const int interval = model ? model->settings.rewind_interval : 0;
    std::snprintf(label, sizeof label, "%d", one_of(kRewindIntervals, interval) ? interval : 15);
    return label;
}

void launcher_model_cycle_language(LauncherModel *model) {
    if (!model || !has_languages(model)) return;
    int &language = model->settings.language;
    // A negative language means none has been chosen yet, so the first press picks entry 0 instead
    // of skipping it.
    const int next = language < 0 ? 0 : language + 1;
    language = next >= model->language_count ? 0 : next;
}

const char *launcher_model_language_label(const LauncherModel *model) {
    if (!model || !has_languages(model)) return "";
    const char *name = model->language_names[clamp(model->settings.language, 0, model->language_count - 1)];
    return name ? name : "";
}

int launcher_model_cycle_deadzone_pct(LauncherModel *model) {
    if (!model) return 0;
    // The integer division rounds down to a multiple of 5 before adding 5, so 12 becomes 15. At
    // 50, or a larger value clamped to it, the sum is 55 and wraps to 0.
    int next = clamp(model->settings.deadzone_pct[0], 0, 50) / 5 * 5 + 5;
    if (next > 50) next = 0;
    // One button sets players 0 and 1 together, and player 0's value is the one that is read for
    // the next step.
    model->settings.deadzone_pct[0] = next;
    model->settings.deadzone_pct[1] = next;
    return next;
}

const char *launcher_model_deadzone_pct_label(const LauncherModel *model) {
    static char label[8];
    // Limited to 50 like the cycle, so a dead zone of 80, which launcher_model_set_deadzone
    // allows, reads "50%" here.
    std::snprintf(label, sizeof label, "%d%%", clamp(model ? model->settings.deadzone_pct[0] : 0, 0, 50));
    return label;
}

// Renderer.

void launcher_model_apply_renderer_settings(LauncherModel *model) {
    // Brings the stored choice in line with the renderers this game offers. It depends on whether
    // there are ids, just labels, or neither.
    if (!model || !model->renderer_offered) return;
    LodrenLauncherCSettings &s = model->settings;
    if (has_renderer_ids(model)) {
        if (model->renderer_count <= 0) {
            s.renderer = 0;
            s.renderer_id[0] = '\0';
            return;
        }
        // With ids the saved id decides and the saved number is ignored, so the choice survives a
        // reordered list. An empty or unknown id selects entry 0.
        int chosen = 0;
        if (s.renderer_id[0])
            for (int i = 0; i < model->renderer_count; ++i)
                if (model->renderer_ids[i] && std::strcmp(model->renderer_ids[i], s.renderer_id) == 0) {
                    chosen = i;
                    break;
                }
        select_renderer_entry(model, chosen);
    } else if (has_renderer_labels(model)) {
        // A number inside the list is kept. Otherwise the first label containing "OpenGL" is
        // taken, and entry 0 if there is none.
        if (s.renderer >= 0 && s.renderer < model->renderer_count) return;
        s.renderer = 0;
        for (int i = 0; i < model->renderer_count; ++i)
            if (model->renderer_labels[i] && std::strstr(model->renderer_labels[i], "OpenGL")) {
                s.renderer = i;
                break;
            }
    } else {
        s.renderer = s.renderer ? 1 : 0;
    }
}

void launcher_model_set_renderer(LauncherModel *model, int index) {
    if (!model || !model->renderer_offered) return;
    LodrenLauncherCSettings &s = model->settings;
    if (has_renderer_ids(model)) {
        if (model->renderer_count >= 1) select_renderer_entry(model, clamp(index, 0, model->renderer_count - 1));
        return;
    }
    // Without a list there are two renderers, 0 and 1, so the last index is 1.
    const int last = has_renderer_labels(model) ? model->renderer_count - 1 : 1;
    s.renderer = clamp(index, 0, last);
    // Without a list of ids the number alone names the renderer, so an id left in the settings is
    // emptied.
    s.renderer_id[0] = '\0';
}

// An id that is not in the list changes nothing, unlike launcher_model_apply_renderer_settings,
// which falls back to entry 0.
void launcher_model_set_renderer_id(LauncherModel *model, const char *id) {
    if (!model || !model->renderer_offered || !has_renderer_ids(model) || !id || !*id) return;
    for (int i = 0; i < model->renderer_count; ++i)
        if (model->renderer_ids[i] && std::strcmp(model->renderer_ids[i], id) == 0) {
            select_renderer_entry(model, i);
            return;
        }
}

void launcher_model_toggle_renderer(LauncherModel *model) {
    if (!model || !model->renderer_offered) return;
    LodrenLauncherCSettings &s = model->settings;
    if (has_renderer_ids(model)) {
        if (model->renderer_count <= 0) return;
        // Steps from the stored number, taking a negative one as the place before entry 0. Going
        // through select_renderer_entry keeps the id in step.
        const int next = s.renderer < 0 ? 0 : s.renderer + 1;
        select_renderer_entry(model, next >= model->renderer_count ? 0 : next);
    } else if (has_renderer_labels(model)) {
        const int next = s.renderer < 0 ? 0 : s.renderer + 1;
        s.renderer = next >= model->renderer_count ? 0 : next;
    } else {
        s.renderer = s.renderer ? 0 : 1;
    }
}

int launcher_model_renderer_count(const LauncherModel *model) {
    if (!model) return 0;
    // A list of ids with no entries gives 0. Without ids the fallback is 2, the software and
    // OpenGL pair named in launcher_model_renderer_label_at.
    if (has_renderer_ids(model)) return model->renderer_count > 0 ? model->renderer_count : 0;
    return model->renderer_count > 0 ? model->renderer_count : 2;
}

bool launcher_model_renderer_offered(const LauncherModel *model) {
    // A list of ids that is empty hides the choice, while without ids the built-in pair is still
    // there to choose from.
    return model && model->renderer_offered && (!has_renderer_ids(model) || model->renderer_count > 0);
}

const char *launcher_model_renderer_id(const LauncherModel *model) { return model ? model->settings.renderer_id : ""; }

const char *launcher_model_renderer_note(const LauncherModel *model) { return model ? model->renderer_note : nullptr; }

const char *launcher_model_renderer_label_at(const LauncherModel *model, int index) {
    if (!model) return "";
    if (has_renderer_ids(model)) {
        if (index < 0 || index >= model->renderer_count) return "";
        // The label is optional where ids exist: a null or empty one is replaced by the id, so the
        // entry still has a name.
        const char *label = model->renderer_labels ? model->renderer_labels[index] : nullptr;
        if (label && *label) return label;
        return model->renderer_ids[index] ? model->renderer_ids[index] : "";
    }
    if (has_renderer_labels(model)) {
        if (index < 0 || index >= model->renderer_count) return "";
        return model->renderer_labels[index] ? model->renderer_labels[index] : "";
    }
    // The profile's own names come before the built-in pair. Any index other than 0 picks the
    // second name, so no bounds check is needed.
    if (model->system && model->system->renderer_labels) return model->system->renderer_labels[index ? 1 : 0];
    return index ? "OpenGL" : "Software";
}

const char *launcher_model_renderer_label(const LauncherModel *model) {
    if (!model) return "";
    int index = model->settings.renderer;
    // The stored number is clamped for a plain label list. With ids it is passed on as it is, and
    // a number out of range gives an empty label.
    if (!has_renderer_ids(model) && has_renderer_labels(model)) index = clamp(index, 0, model->renderer_count - 1);
    return launcher_model_renderer_label_at(model, index);
}

bool launcher_model_render_pipeline_offered(const LauncherModel *model) {
    // Depends on the current choice as well as on the game: the options appear with renderer 1 and
    // vanish when another is selected.
    return model && model->render_pipeline_offered && model->settings.renderer == 1;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel *model) {
    return launcher_model_render_pipeline_offered(model) && model->settings.render_thread;
}

// Internal resolution.

bool launcher_model_internal_resolution_offered(const LauncherModel *model) {
    // Needs both parallel arrays and a positive count, so code that has passed this test may read
    // entry 0 of either.
    return model && model->supersampling_offered && model->internal_resolution_labels &&
           model->internal_resolution_values && model->internal_resolution_count > 0;
}

int launcher_model_internal_resolution_count(const LauncherModel *model) {
    // Answers 0 when nothing is offered, a null model included. Callers that test their index
    // against this count therefore need no check of their own before using the model.
    return launcher_model_internal_resolution_offered(model) ? model->internal_resolution_count : 0;
}

const char *launcher_model_internal_resolution_label_at(const LauncherModel *model, int index) {
    if (index < 0 || index >= launcher_model_internal_resolution_count(model)) return "";
    const char *label = model->internal_resolution_labels[index];
    return label ? label : "";
}

// Looks up the stored value, not a position. The result is -1 when nothing is offered or the value
// is not in the list, and launcher_model_internal_resolution_label then gives an empty text.
int launcher_model_internal_resolution_index(const LauncherModel *model) {
    const int count = launcher_model_internal_resolution_count(model);
    for (int i = 0; i < count; ++i)
        if (model->internal_resolution_values[i] == model->settings.internal_resolution) return i;
    return -1;
}

const char *launcher_model_internal_resolution_label(const LauncherModel *model) {
    return launcher_model_internal_resolution_label_at(model, launcher_model_internal_resolution_index(model));
}

// Takes a position in the list but stores the value found there, so the setting keeps its meaning
// if the list is reordered.
void launcher_model_set_internal_resolution(LauncherModel *model, int index) {
    if (index < 0 || index >= launcher_model_internal_resolution_count(model)) return;
    model->settings.internal_resolution = model->internal_resolution_values[index];
}

const char *launcher_model_internal_resolution_note(const LauncherModel *model) {
    return launcher_model_internal_resolution_offered(model) ? model->internal_resolution_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel *model) {
    // Replaces a stored value that the list does not contain with the first one; a value that is
    // listed stays untouched.
    if (launcher_model_internal_resolution_offered(model) && launcher_model_internal_resolution_index(model) < 0)
        model->settings.internal_resolution = model->internal_resolution_values[0];
}

// Enumeration and text.

int launcher_model_each_cycle_label(const LauncherModel *model, LauncherModelCycleFn cycle,
                                    LauncherModelLabelFn label, void (*callback)(const char *label, void *user),
                                    void *user) {
    if (!model || !cycle || !label || !callback) return 0;
    // The cycle runs on a copy, so the user's settings do not change, though the copy shares the
    // pointers held in the model. Being static, the copy and the table serve one call at a time,
    // and the callback must not call this function again.
    static LauncherModel s_cycle_probe;
    static char seen[64][64];
    s_cycle_probe = *model;
    int count = 0;
    const char *text = label(&s_cycle_probe);
    while (count < 64) {
        // The text must be copied at once, because many labels reuse one static buffer that the
        // next call overwrites.
        copy_cut(seen[count], sizeof seen[count], text ? text : "");
        callback(seen[count], user);
        ++count;
        cycle(&s_cycle_probe);
        text = label(&s_cycle_probe);
        char next[64];
        // Cut to the same 64 bytes as the stored labels, so that a long label still matches its
        // own earlier copy.
        copy_cut(next, sizeof next, text ? text : "");
        bool repeated = false;
        // Compared with all labels so far and not just the first, since a cycle may not return to
        // its start. Antialiasing 3 gives "On", "Off", "2x", "4x", "8x" and then "Off" again, so
        // it stops after five.
        for (int i = 0; i < count && !repeated; ++i) repeated = std::strcmp(seen[i], next) == 0;
        if (repeated) break;
    }
    return count;
}

const char *launcher_i18n_language() { return "en"; }

const char *launcher_i18n_text(const char *text) { return text ? text : ""; }

const char *launcher_button_name(int index) { return index >= 0 && index < 12 ? kButtonNames[index] : "?"; }

// Gives the title of the first enabled feature that switches vsync off, in the provider's order,
// or null when there is none. The text stays valid until the next call.
const char *launcher_model_vsync_forced_off_by(const LauncherModel *model) {
    static char reason[128];
    const LodrenLauncherCModProvider *mods = model ? model->mod_provider : nullptr;
    if (!mods || !mods->feature_count || !mods->feature_get) return nullptr;
    const int count = mods->feature_count(mods->user_data);
    LodrenLauncherCModFeature feature;
    for (int i = 0; i < count; ++i) {
        // Cleared for each feature, so that fields a provider does not fill read as zero instead
        // of keeping the values of the feature before.
        std::memset(&feature, 0, sizeof feature);
        if (!mods->feature_get(mods->user_data, i, &feature)) continue;
        if (!feature.enabled || !feature.vsync_off) continue;
        // Copied to the static buffer because the feature is a local variable that ends with the
        // function. The id stands in for an empty title.
        copy_cut(reason, sizeof reason, feature.title[0] ? feature.title : feature.id);
        return reason;
    }
    return nullptr;
}
