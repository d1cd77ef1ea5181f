/*
 * Connects a generic settings menu to the host runtime through a table of function pointers.
 * Attaching stores the host table, fits the extra items to what that host offers and creates the
 * menu with the cb_ functions as its callbacks. Values are then read from and written to a local
 * copy of the video settings, which is handed to the host after each video change, while opening
 * and closing drive refresh, pause and restart. This state is file-wide and guarded by one
 * non-recursive mutex: the p_ functions take it or call something that does, and the cb_ functions
 * do not lock it themselves.
 */
#include "psx_menu_provider.h"

#include <cstdio>
#include <cstring>

#include "lodren_launcher.h"
#include "lodren_runtime_settings.h"

namespace rui_psx {
namespace {

const PsxMenuHost *g_host = nullptr;
LodrenRuntimeUi *g_ui = nullptr;
PsxHostVideoSettings g_video{};
// Non-zero while an applied video change waits for a restart; cb_visibility turns it into an exit
// request when the menu closes.
int32_t g_restart = 0;
// Set only when the host answered a pause request from here with non-zero. The close path resumes
// the game only if this is set.
uint8_t g_paused = 0;
uint8_t g_pause_in_menu = 1;
int32_t g_disc = 1;
int32_t g_renderers = 2;
uint8_t g_vsync_overridden = 0;
char g_subtitle[96] = "";
char g_status[160] = "";
// The model follows every accepted change with its own "Saved"; a note the
// provider posted while applying is put back over it.
bool g_status_pending = false;

const char *const kRenderers[] = {"Software", "OpenGL", "Vulkan"};
const int32_t kRendererValues[] = {0, 1, 2};
// Runs parallel to kVsyncValues, so both must keep the same order: "Adaptive" stands for -1 and
// "VRR" for 2. VRR has to stay last, because it is hidden simply by offering three choices instead
// of four.
const char *const kVsync[] = {"Off", "On", "Adaptive", "VRR"};
const int32_t kVsyncValues[] = {0, 1, -1, 2};

constexpr int32_t CHOICE = LODREN_RUNTIME_UI_CHOICE, TOGGLE = LODREN_RUNTIME_UI_TOGGLE, RANGE = LODREN_RUNTIME_UI_RANGE,
                  ACTION = LODREN_RUNTIME_UI_ACTION;

// The order matters. The references below pick entries 0, 3 and 4 by index, and the two disc items
// must stay last because p_attach leaves them out by passing a count of 4 instead of 6.
LodrenRuntimeUiItem g_extra[6] = {
    {"graphics.renderer", "Graphics", "Renderer", "Applies with a restart when the menu closes.", CHOICE, 0, 1, 1,
     kRenderers, 2, kRendererValues},
    {"graphics.render_thread", "Graphics", "Render thread",
     "Use a second CPU thread for OpenGL; restarts when this menu closes.", TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"graphics.present_thread", "Graphics", "Present thread",
     "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu closes.", TOGGLE, 0, 1,
     1, nullptr, 0, nullptr},
    {"graphics.vsync", "Graphics", "VSync", "Driver synchronization and variable-refresh presentation.", CHOICE, 0, 2,
     1, kVsync, 3, kVsyncValues},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", RANGE, 1, 1, 1, nullptr, 0,
     nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.", ACTION, 0, 0, 0,
     nullptr, 0, nullptr},
};
LodrenRuntimeUiItem &item_renderer = g_extra[0];
LodrenRuntimeUiItem &item_vsync = g_extra[3];
LodrenRuntimeUiItem &item_disc = g_extra[4];

bool is(const LodrenRuntimeUiItem *item, const char *id) { return std::strcmp(item->id, id) == 0; }

int disc_count() { return g_host && g_host->disc_count ? g_host->disc_count() : 0; }

void set_status(const char *text) {
    std::snprintf(g_status, sizeof g_status, "%s", text);
    if (g_ui) lodren_runtime_ui_set_status(g_ui, g_status);
}

void close_menu() {
    if (g_ui) lodren_runtime_ui_close(g_ui);
}

// Hands the whole of g_video to the host and reports the change as accepted on every path. A
// negative answer means the change is deferred, and g_restart keeps its earlier value. Otherwise
// the low three bits decide: an answer of 8 gives 0 and no restart, while 5 leaves g_restart at 5
// and posts the restart note.
int apply_video() {
    if (!g_host || !g_host->video_apply) return 1;
    const int r = g_host->video_apply(&g_video);
    if (r < 0) {
        set_status("Applies after the match");
        g_status_pending = true;
        return 1;
    }
    g_restart = r & 7;
    if (g_restart) {
        set_status("Applies with a quick restart when you close the menu");
        g_status_pending = true;
    }
    return 1;
}

int cb_get(void *, const LodrenRuntimeUiItem *item, int32_t *out) {
    if (!item || !item->id || !out) return 0;
    if (is(item, "display.fullscreen"))
        *out = g_video.window_mode;
    else if (is(item, "graphics.renderer"))
        *out = g_video.renderer;
    else if (is(item, "graphics.render_thread"))
        *out = g_video.render_thread;
    else if (is(item, "graphics.present_thread"))
        *out = g_video.present_thread;
    else if (is(item, "graphics.vsync"))
        *out = g_video.vsync;
    else if (is(item, "system.pause_in_menu"))
        *out = g_pause_in_menu;
    else if (is(item, "media.disc"))
        *out = g_disc;
    else
        return 0;
    return 1;
}

int cb_set(void *, const LodrenRuntimeUiItem *item, int32_t value) {
    if (!item || !item->id) return 0;
    // Drops any note left from an earlier change, so that cb_changed can only repost one that this
    // change produced.
    g_status_pending = false;
    if (is(item, "display.fullscreen")) {
        g_video.window_mode = value;
        return apply_video();
    }
    if (is(item, "graphics.vsync")) {
        g_video.vsync = value;
        return apply_video();
    }
    if (is(item, "graphics.renderer")) {
        // Checked against the number of renderers read at attach: with 2 offered, 0 and 1 pass and
        // 2 is refused before g_video is touched.
        if (value < 0 || value >= g_renderers) return 0;
        g_video.renderer = value;
        return apply_video();
    }
    if (is(item, "graphics.render_thread")) {
        g_video.render_thread = value != 0;
        return apply_video();
    }
    if (is(item, "graphics.present_thread")) {
        g_video.present_thread = value != 0;
        return apply_video();
    }
    if (is(item, "system.pause_in_menu")) {
        g_pause_in_menu = value != 0;
        const bool open = lodren_runtime_ui_is_open(g_ui);
        // The setting takes effect at once if the menu is open: switching it on pauses a game that
        // is still running, and switching it off resumes one paused from here. Otherwise it waits
        // for the next opening.
        if (g_host && g_host->set_paused) {
            if (g_pause_in_menu && open && !g_paused) {
                g_paused = g_host->set_paused(1) != 0;
            } else if (!g_pause_in_menu && g_paused) {
                g_host->set_paused(0);
                g_paused = 0;
            }
        }
        return 1;
    }
    if (is(item, "media.disc")) {
        // Disc numbers start at 1. This only records the selection; the host is not asked to
        // change discs until "media.insert" runs.
        if (value < 1 || !g_host || disc_count() < value) return 0;
        g_disc = value;
        return 1;
    }
    return 0;
}

void cb_changed(void *) {
    if (!g_status_pending) return;
    g_status_pending = false;
    if (g_ui) lodren_runtime_ui_set_status(g_ui, g_status);
}

// The number given to request_exit selects the outcome: 0 quits and 1 returns to the launcher,
// while cb_visibility uses 2 for a restart. The menu is closed before either exit request is made.
int cb_action(void *, const LodrenRuntimeUiItem *item) {
    if (!g_host || !item || !item->id) return 0;
    if (is(item, "system.resume")) {
        close_menu();
    } else if (is(item, "system.return_to_launcher")) {
        close_menu();
        if (g_host->request_exit) g_host->request_exit(1);
    } else if (is(item, "system.quit")) {
        close_menu();
        if (g_host->request_exit) g_host->request_exit(0);
    } else if (is(item, "media.insert")) {
        // Without a disc_insert callback the answer is -1, which ends in the general failure
        // message. Only 0 closes the menu; after a refusal it stays open so the message can be
        // read.
        const int answer = g_host->disc_insert ? g_host->disc_insert(g_disc) : -1;
        if (answer == 0)
            close_menu();
        else if (answer == 3)
            set_status("Disc changes are unavailable in this game mode.");
        else
            set_status("That disc could not be inserted.");
    }
    return 0;
}

// The thread options depend on renderer value 1, which is OpenGL in kRenderers, and the present
// thread also needs the render thread. Disabling an item does not clear its value in g_video, so
// an earlier choice reappears once its condition holds again.
int cb_enabled(void *, const LodrenRuntimeUiItem *item) {
    if (!item || !item->id) return 1;
    if (is(item, "graphics.render_thread")) return g_video.renderer == 1;
    if (is(item, "graphics.present_thread")) return g_video.renderer == 1 && g_video.render_thread;
    if (is(item, "graphics.vsync")) return !g_vsync_overridden;
    // The prefix covers both disc items. They need at least two discs and no active netplay
    // session; a host without netplay_active counts as offline.
    if (std::strncmp(item->id, "media.", 6) == 0)
        return g_host && disc_count() > 1 && !(g_host->netplay_active && g_host->netplay_active());
    return 1;
}

void cb_visibility(void *, int open) {
    if (!g_host) return;
    if (open) {
        lodren_runtime_ui_enter_section(g_ui, 0);
        lodren_runtime_ui_leave_section(g_ui);
        // Reloads the local copy, so the menu shows settings that changed elsewhere while it was
        // closed and a later apply does not send back old ones.
        if (g_host->video_get) g_host->video_get(&g_video);
        g_restart = 0;
        const int mounted = g_host->disc_mounted ? g_host->disc_mounted() : 1;
        // Selects the mounted disc at each opening, discarding a choice that was never inserted.
        // An answer of 0 or less becomes 1, the lowest valid number.
        g_disc = mounted > 1 ? mounted : 1;
        if (disc_count() > 1)
            std::snprintf(g_subtitle, sizeof g_subtitle, "Mounted: Disc %d", g_disc);
        else
            g_subtitle[0] = '\0';
        g_paused = 0;
        if (g_pause_in_menu && g_host->set_paused) {
            g_paused = g_host->set_paused(1) != 0;
            if (!g_paused) set_status("Online: the game keeps running");
        }
        return;
    }
    if (g_paused && g_host->set_paused) g_host->set_paused(0);
    g_paused = 0;
    if (g_restart) {
        // Cleared before the request, so one pending change asks for a restart only once.
        g_restart = 0;
        if (g_host->request_exit) g_host->request_exit(2);
    }
}

// Renderer and VSync choices from the host's launcher description, and
// whether an enabled mod feature owns VSync.
void read_game_info() {
    // The items are static and outlive an attachment, so the defaults are restored first;
    // otherwise a host that describes nothing would inherit the limits of the previous one. Needs
    // g_host to be set.
    item_renderer.choices = kRenderers;
    item_renderer.choice_count = 2;
    item_renderer.max = 1;
    g_renderers = 2;
    item_vsync.choice_count = 3;
    item_vsync.max = 2;
    g_vsync_overridden = 0;
    if (!g_host->launcher_game_info) return;
    LodrenLauncherCGameInfo info{};
    g_host->launcher_game_info(&info);
    // Counts outside 1 to 3 fall back to 2. A count of 3 gives a highest index of 2, while 0 or 7
    // gives two choices and a highest index of 1.
    const int32_t count = info.renderer_count >= 1 && info.renderer_count <= 3 ? info.renderer_count : 2;
    item_renderer.choices = info.renderer_labels ? info.renderer_labels : kRenderers;
    item_renderer.choice_count = uint64_t(count);
    item_renderer.max = count - 1;
    g_renderers = count;
    if (info.vsync_vrr_offered) {
        item_vsync.choice_count = 4;
        item_vsync.max = 3;
    }
    const LodrenLauncherCModProvider *mods = info.mod_provider;
    if (!mods || !mods->feature_count || !mods->feature_get) return;
    const int32_t features = mods->feature_count(mods->user_data);
    // One enabled feature with vsync_off is enough, so the search stops at the first match.
    // cb_enabled then greys out VSync.
    for (int32_t i = 0; i < features && !g_vsync_overridden; ++i) {
        static LodrenLauncherCModFeature feature;  // over 4 KiB: kept off the stack
        // The static storage is reused on each pass, so it is cleared to keep fields of the
        // previous feature from being read as this one's. Sharing it relies on p_attach holding
        // the lock.
        std::memset(&feature, 0, sizeof feature);
        if (mods->feature_get(mods->user_data, i, &feature) && feature.enabled && feature.vsync_off)
            g_vsync_overridden = 1;
    }
}

int p_attach(void *, SDL_Window *, void *, const PsxMenuHost *host) {
    std::lock_guard<std::mutex> guard(lock());
    if (!host || host->version != PSX_MENU_HOST_VERSION) return 0;
    // A host with a built-in provider gets this menu only if it has two or more discs. Both
    // refusals come before g_host changes, so an earlier attachment is left as it was.
    if (host->builtin_provider && !(host->disc_count && host->disc_count() >= 2)) return 0;
    g_host = host;
    if (g_ui) {
        LodrenRuntimeUi *old = g_ui;
        // Cleared before the destroy, so callbacks and helpers that run meanwhile find no menu
        // instead of one being torn down.
        g_ui = nullptr;
        lodren_runtime_ui_destroy(old);
    }
    const int discs = disc_count();
    // Limits and choices must be settled before the menu is created from g_extra below. The
    // maximum stays at 1 or more to match the item's minimum.
    item_disc.max = discs > 1 ? discs : 1;
    read_game_info();

    LodrenRuntimeUiStandardDesc desc{};
    desc.title = "Game menu";
    desc.subtitle = g_subtitle;
    desc.get_value = cb_get;
    desc.set_value = cb_set;
    desc.run_action = cb_action;
    desc.is_enabled = cb_enabled;
    desc.on_changed = cb_changed;
    desc.on_open_changed = cb_visibility;
    desc.theme = "psx";
    desc.accept_label = "Enter / Cross";
    desc.back_label = "Esc / Circle";
    desc.features = LODREN_RUNTIME_FEATURE_FULLSCREEN | LODREN_RUNTIME_FEATURE_RESUME |
                    LODREN_RUNTIME_FEATURE_RETURN_TO_LAUNCHER | LODREN_RUNTIME_FEATURE_QUIT |
                    LODREN_RUNTIME_FEATURE_PAUSE_IN_MENU;
    desc.extra_items = g_extra;
    desc.extra_item_count = discs >= 2 ? 6 : 4;
    g_ui = lodren_runtime_ui_create_standard(&desc);
    if (!g_ui) {
        g_host = nullptr;
        return 0;
    }
    return 1;
}

void p_detach(void *) {
    // Must run before the guard is taken, because release_gl locks the same mutex and would
    // otherwise deadlock.
    release_gl();
    std::lock_guard<std::mutex> guard(lock());
    if (g_ui) {
        lodren_runtime_ui_close(g_ui);
        LodrenRuntimeUi *old = g_ui;
        g_ui = nullptr;
        lodren_runtime_ui_destroy(old);
    }
    g_host = nullptr;
}

void p_set_open(void *, int open) {
    std::lock_guard<std::mutex> guard(lock());
    if (!g_ui) return;
    if (open)
        lodren_runtime_ui_open(g_ui);
    else
        lodren_runtime_ui_close(g_ui);
}

int p_is_open(void *) {
    std::lock_guard<std::mutex> guard(lock());
    return lodren_runtime_ui_is_open(g_ui);
}

// Takes no lock here, and neither does p_event: draw and sdl_event lock for themselves, and the
// mutex cannot be taken twice by one thread.
void p_draw(void *, int width, int height) { draw(width, height); }

int p_event(void *, const SDL_Event *event) { return sdl_event(event); }

const PsxMenuProvider g_provider = {
    PSX_MENU_HOST_VERSION, "lodren-ui", nullptr, p_attach, p_event, p_is_open, p_set_open, p_draw, p_detach,
};

}  // namespace

std::mutex &lock() {
    // A function-local static is constructed on first use, so the mutex is ready even for a caller
    // that runs during static initialisation.
    static std::mutex m;
    return m;
}

LodrenRuntimeUi *model() { return g_ui; }

void input(uint32_t kind) {
    if (!g_ui) return;
    if (kind == LODREN_RUNTIME_UI_INPUT_MENU) {
        if (lodren_runtime_ui_is_open(g_ui))
            lodren_runtime_ui_close(g_ui);
        else
            lodren_runtime_ui_open(g_ui);
        return;
    }
    lodren_runtime_ui_handle_input(g_ui, kind, 1, 0);
}

}  // namespace rui_psx

extern "C" const PsxMenuProvider *lodren_ui_psx_menu_provider() { return &rui_psx::g_provider; }

extern "C" void lodren_ui_psx_menu_input(uint32_t kind) {
    std::lock_guard<std::mutex> guard(rui_psx::lock());
    rui_psx::input(kind);
}
