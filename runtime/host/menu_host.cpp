/*
 * Connects an in-game menu provider to the running session through the g_menu_host callback table.
 * Callbacks that change something post a request, in atomics or in slots under g_ovl_mu, and
 * answer from a snapshot of the video and netplay state. host_pause_service picks the requests up
 * on the main thread, carries them out and refreshes the snapshot. menu_host_attach must succeed
 * before that service does anything, and menu_host_detach undoes the hooks and any pause the menu
 * holds.
 */
#include "menu_host.h"

#include <SDL3/SDL.h>
#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_apply.h"
#include "disc_tray.h"
#include "game_options.h"
#include "host_audio.h"
#include "host_events.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_pause.h"
#include "host_services.h"
#include "host_state.h"
#include "host_video.h"
#include "input_config.h"
#include "launcher_callbacks.h"
#include "host_bindings.h"
#include "host_keymap.h"
#include "lodren_launcher.h"
#include "player_input.h"
#include "psx_menu_provider.h"
#include "psx_keybinds.h"
#include "runtime_menu.h"
#include "runtime_paths.h"
#include "scheduler.h"
#include "session_control.h"

// Filled by position, so the entries must keep the order of the fields in PsxMenuHost. The closing
// nullptr and 0 are placeholders for assets_dir, set in menu_host_attach, and builtin_provider,
// set in lodren_overlay_setup.
PsxMenuHost g_menu_host = {
    PSX_MENU_HOST_VERSION, mh_set_paused,       mh_netplay_active,      mh_video_get,
    mh_video_apply,        mh_mod_set,          mh_reload_bindings,     mh_request_exit,
    mh_disc_count,         mh_disc_mounted,     mh_disc_path,           mh_disc_insert,
    mh_launcher_game_info, mh_launcher_settings_get, mh_launcher_settings_apply, nullptr,
    0,
};
// Not recursive: a function that holds it must not call another that locks it, which is why
// restart_bits_locked expects it held. g_video_res_applied_mutex is taken inside it, so code
// holding that one must not then wait for this one.
std::mutex g_ovl_mu;

namespace {

constexpr const char *DISC_UNAVAILABLE = "Disc unavailable. Check files and choose again.";
// Vulkan stays last, because mh_launcher_game_info hides it by passing a count of 2 instead of 3.
const char *const kOvlRenderers[] = {"Software", "OpenGL", "Vulkan"};

// Borrowed, not owned: a registered provider must outlive its use here. Registration alone
// attaches nothing; g_ovl is the one in use.
const PsxMenuProvider *s_registered = nullptr;
const void *s_disc_ops = nullptr;

bool g_ovl_on = false;
const PsxMenuProvider *g_ovl = nullptr;
// Backing storage for the C strings handed to the provider, in assets_dir and the launcher game
// info. Assigning to them in a new attach can invalidate pointers given out earlier.
std::string g_ovl_name, g_ovl_argv0, g_ovl_keybinds, g_ovl_config, g_ovl_assets;

// Under g_ovl_mu.
PsxHostVideoSettings g_ovl_video_current{};
PsxHostVideoSettings g_ovl_video_boot{};
bool g_ovl_netplay = false;
// A single slot: a second post before the next service pass replaces the first. Mod changes queue
// up in g_ovl_mod_posts instead and are applied in the order posted.
PsxHostVideoSettings g_ovl_video_post{};
bool g_ovl_video_pending = false;
LodrenLauncherCSettings g_ovl_ls_post{};
bool g_ovl_ls_pending = false;
// An empty option means the post switches the whole feature on or off, with value "true" for on.
struct ModPost {
    std::string package, feature, option, value;
};
std::vector<ModPost> g_ovl_mod_posts;

// Main thread only.
bool g_ovl_pause_held = false;

// Posted from any thread by exchange.
std::atomic<int> g_ovl_pause_wanted{0};
std::atomic<int> g_ovl_exit{0};  // 1 quit, 2 back to the frontend, 3 relaunch
std::atomic<int> g_ovl_reload_binds{0};
// The disc number wanted, counted from 1, so that 0 can mean no request.
std::atomic<int> g_ovl_disc_req{0};

// Asks the service directly. The menu callbacks use the g_ovl_netplay copy instead, which is as
// fresh as the last mh_refresh_snapshot.
bool netplay_live() {
    const auto active = host_services().netplay_active;
    return active && active();
}

void set_exit_origin(const char *origin) {
    if (const auto set = host_services().crash_trace_set_exit_origin) set(origin);
}

// Inverse of vsync_to_launcher for the values 0, -1, 2 and 1; a live -1 is shown as 3 and read
// back as -1. Launcher values outside 2 to 4 all become 1, so 0 comes back as 1 after a round
// trip.
int vsync_from_launcher(int field) {
    switch (field) {
    case 2: return 0;
    case 3: return -1;
    case 4: return 2;
    default: return 1;
    }
}

int vsync_to_launcher(int vsync) {
    switch (vsync) {
    case 0: return 2;
    case -1: return 3;
    case 2: return 4;
    default: return 1;
    }
}

// Starts from the current settings so that what the launcher block does not supply here, such as
// internal resolution and supersampling, keeps its value.
PsxHostVideoSettings video_from_launcher(const PsxHostVideoSettings &current, const LodrenLauncherCSettings &ls) {
    PsxHostVideoSettings v = current;
    // The launcher's value counts only as windowed or not. With current mode 2 and fullscreen 1
    // the result stays 2; with current mode 0 and fullscreen 2 it becomes 1.
    v.window_mode = ls.fullscreen == 0 ? 0 : (current.window_mode == 0 ? 1 : current.window_mode);
    v.frame_generation = ls.frame_generation;
    v.renderer = ls.renderer;
    v.render_thread = ls.render_thread;
    v.present_thread = ls.present_thread;
    v.vsync = vsync_from_launcher(ls.vsync);
    return v;
}

// Under g_ovl_mu.
int restart_bits_locked(const PsxHostVideoSettings &wanted) {
    const PsxHostVideoSettings current = g_ovl_video_current;
    PsxHostVideoSettings boot = g_ovl_video_boot;
    {
        // Resolution and supersampling are compared with what was last applied, not with the boot
        // values, so the boot copy is patched first.
        std::lock_guard<std::mutex> res(g_video_res_applied_mutex);
        boot.internal_resolution = g_video_res_applied_preset;
        boot.supersampling = g_video_res_applied_ss;
    }
    // A restart-only setting counts only when it differs from both the boot
    // settings and what runs now.
    int bits = psx_host_video_restart_bits_backend(&boot, &wanted, 0) & psx_host_video_restart_bits(&current, &wanted);
    // For these two settings bit 0x2 rests on the comparison with the applied values alone; the
    // comparison with the current settings need not report it as well.
    if (wanted.internal_resolution != current.internal_resolution || wanted.supersampling != current.supersampling)
        bits |= psx_host_video_restart_bits_backend(&boot, &wanted, 0) & 0x2;
    // The netplay mark is the sign bit, so the result turns negative: callers must test bits, not
    // whether the value is above zero.
    if (g_ovl_netplay && psx_host_video_live_changes(&current, &wanted) > 1) bits |= int(0x80000000u);
    return bits;
}

void menu_host_apply_video(const PsxHostVideoSettings &v) {
    if (const auto apply = host_services().video_apply_live) apply(&v);
}

void provider_set_open(int open) {
    if (g_ovl && g_ovl->set_open) g_ovl->set_open(g_ovl->user_data, open);
}

int provider_is_open() { return g_ovl && g_ovl->is_open ? g_ovl->is_open(g_ovl->user_data) : 0; }

// Pops only what this code pushed, and only once, so repeated calls cannot release a pause that
// another holder pushed.
void pop_held_pause() {
    if (!g_ovl_pause_held) return;
    psx_host_pause_pop();
    g_ovl_pause_held = false;
}

void service_exit(int request) {
    // Going back to the frontend keeps the process alive, so the pause is released and the menu
    // closed before leaving.
    if (request == 2) {
        g_ovl_pause_wanted = 0;
        pop_held_pause();
        provider_set_open(0);
        if (netplay_live()) {
            if (const auto soft = host_services().netplay_soft_exit) soft("menu_to_frontend");
            return;
        }
        fmt::print("vexilcast: in-game menu -> frontend loop\n");
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    // Handled ahead of the netplay check below, so a relaunch does not go through the soft exit.
    if (request == 3) {
        mh_relaunch_for_restart();
        // Only a failed start returns here: a failure, as for the rebuild's relaunch.
        std::exit(1);
    }
    if (netplay_live()) {
        if (const auto soft = host_services().netplay_soft_exit) soft("menu_quit");
        return;
    }
    host_quit("menu_quit");
}

}  // namespace

// A version mismatch returns 0 and keeps the earlier registration. Null is accepted and clears it,
// after which lodren_overlay_setup falls back to the built-in provider.
int psx_menu_set_provider(const PsxMenuProvider *provider) {
    if (provider && provider->version != PSX_MENU_HOST_VERSION) return 0;
    s_registered = provider;
    return 1;
}
const PsxMenuProvider *psx_menu_provider() { return s_registered; }
void psx_menu_set_disc_ops(const void *ops) { s_disc_ops = ops; }
const void *psx_menu_disc_ops() { return s_disc_ops; }

// Posts the wish only; host_pause_service does the push or pop. A return of 1 means accepted, not
// yet paused. Netplay refuses a pause, but a request to resume still goes through.
int mh_set_paused(int paused) {
    if (paused) {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        if (g_ovl_netplay) return 0;
    }
    g_ovl_pause_wanted.exchange(paused ? 1 : 0);
    return 1;
}

int mh_netplay_active() {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return g_ovl_netplay ? 1 : 0;
}

// Gives the snapshot, so settings just posted through mh_video_apply do not show until a service
// pass has applied them.
void mh_video_get(PsxHostVideoSettings *out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    *out = g_ovl_video_current;
}

int mh_video_apply(const PsxHostVideoSettings *settings) {
    if (!settings) return 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_post = *settings;
    g_ovl_video_pending = true;
    return restart_bits_locked(*settings);
}

// A return of 1 means the option can take effect live. 0 covers both a refused request and one
// that was queued but is not live, so it cannot be read as failure. A null option asks to switch
// the feature itself.
int mh_mod_set(const char *package, const char *feature, const char *option, const char *value) {
    if (!package || !feature || !value) return 0;
    const HostServices &s = host_services();
    bool netplay;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        // The flag is copied so the lock is free while the service functions below run; one that
        // called back into this table would otherwise deadlock.
        netplay = g_ovl_netplay;
    }
    // During netplay feature switches are refused, and an option passes only if the service
    // reports it as live and host-only.
    if (netplay) {
        if (!option) return 0;
        if (!s.mod_option_live_host_only || !s.mod_option_live_host_only(package, feature)) return 0;
    }
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_mod_posts.push_back({package, feature, option ? option : "", value});
    }
    if (!option) return 0;
    return s.mod_option_live_capable && s.mod_option_live_capable(package, feature) ? 1 : 0;
}

void mh_reload_bindings() { g_ovl_reload_binds.exchange(1); }

void mh_request_exit(int code) {
    // Code 1 becomes request 2 (frontend), code 2 becomes 3 (relaunch), anything else 1 (quit).
    // The shift leaves 0 free for no request.
    const int request = code == 1 ? 2 : code == 2 ? 3 : 1;
    g_ovl_exit.exchange(request);
}

int mh_disc_count() { return psx_disc_tray_disc_count(); }
int mh_disc_mounted() { return psx_disc_tray_mounted_disc(); }
const char *mh_disc_path(int index) { return psx_disc_tray_disc_path(index); }

// Numbers start at 1: with three discs, 0 and 4 give -1. Netplay gives 3. A 0 means queued;
// whether the disc could be mounted is known only in host_pause_service, which reports a failure
// on screen.
int mh_disc_insert(int number) {
    if (number < 1 || number > psx_disc_tray_disc_count()) return -1;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        if (g_ovl_netplay) return 3;
    }
    g_ovl_disc_req.exchange(number);
    return 0;
}

// Fields whose source string is empty are left as the caller had them. The paths and title point
// into this file's strings, so the caller must not free them.
void mh_launcher_game_info(LodrenLauncherCGameInfo *info) {
    if (!info) return;
    if (!g_ovl_name.empty()) info->title = g_ovl_name.c_str();
    info->system_key = "psx";
    info->system_name = "PLAYSTATION";
    info->media_noun = "Disc";
    info->player_count = 2;
    if (!g_ovl_config.empty()) info->config_path = g_ovl_config.c_str();
    if (!g_ovl_keybinds.empty()) info->keybinds_path = g_ovl_keybinds.c_str();
    ae_fill_psx_system_profile(info);
    info->renderer_labels = kOvlRenderers;
    info->renderer_count = g_launcher_vulkan_available ? 3 : 2;
    info->render_pipeline_offered = 1;
    if (const auto mods = host_services().mod_launcher_provider) info->mod_provider = mods();
}

// Writes only the fields listed here; the caller's other values in the block stay untouched.
void mh_launcher_settings_get(LodrenLauncherCSettings *settings) {
    if (!settings) return;
    PsxHostVideoSettings v;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        v = g_ovl_video_current;
    }
    settings->fullscreen = v.window_mode;
    settings->frame_generation = v.frame_generation;
    settings->renderer = v.renderer;
    settings->render_thread = v.render_thread;
    settings->present_thread = v.present_thread;
    settings->vsync = vsync_to_launcher(v.vsync);
    for (int p = 0; p < 2; ++p) {
        settings->input_source[p] = g_players[p].kind;
        settings->pad_mode[p] = 1;
    }
}

int mh_launcher_settings_apply(const LodrenLauncherCSettings *settings) {
    if (!settings) return 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    // Used only for the returned restart bits. The block itself is posted, and the service pass
    // converts it again against the snapshot of that moment.
    const PsxHostVideoSettings wanted = video_from_launcher(g_ovl_video_current, *settings);
    g_ovl_ls_post = *settings;
    g_ovl_ls_pending = true;
    return restart_bits_locked(wanted);
}

// The live values are gathered before the lock is taken, so neither outside call runs under
// g_ovl_mu. g_video_boot is copied after psx_video_current because that call may be what fills it.
void mh_refresh_snapshot() {
    PsxHostVideoSettings live{};
    psx_video_current(&live);  // the first call also takes the boot snapshot
    const bool netplay = netplay_live();
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_current = live;
    g_ovl_video_boot = g_video_boot;
    g_ovl_netplay = netplay;
}

PsxHostVideoSettings mh_current_snapshot() {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return g_ovl_video_current;
}

PsxHostVideoSettings mh_boot_snapshot() {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return g_ovl_video_boot;
}

int mh_pause_held() { return g_ovl_pause_held ? 1 : 0; }

// Drops requests left from the previous session so the next one does not carry them out.
// g_ovl_pause_held is not touched: it mirrors a real push and has to be cleared by pop_held_pause
// together with the pop.
void mh_session_reset() {
    g_video_boot_valid = 0;
    g_ovl_pause_wanted = 0;
    g_ovl_exit = 0;
    g_ovl_reload_binds = 0;
    g_ovl_disc_req = 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_pending = g_ovl_ls_pending = false;
    g_ovl_mod_posts.clear();
}

int ovl_sink(const SDL_Event *event, void *) {
    return g_ovl && g_ovl->event ? g_ovl->event(g_ovl->user_data, event) : 0;
}

void ovl_draw(int width, int height, void *) {
    if (g_ovl && g_ovl->draw) g_ovl->draw(g_ovl->user_data, width, height);
}

int menu_host_attach(const PsxMenuProvider *provider, SDL_Window *window, void *gl_context, const char *name,
                     const char *argv0) {
    if (!provider || provider->version != PSX_MENU_HOST_VERSION || !provider->attach) return 0;
    g_ovl_name = name ? name : "";
    g_ovl_argv0 = argv0 ? argv0 : "";
    const std::filesystem::path dir = exe_dir_from_argv(g_ovl_argv0.empty() ? nullptr : g_ovl_argv0.c_str());
    g_ovl_keybinds = (dir / "keybinds.ini").string();
    g_ovl_config = (dir / "config.ini").string();
    g_ovl_assets = (dir / "assets").string();
    g_menu_host.assets_dir = g_ovl_assets.c_str();
    // The strings, assets_dir and snapshot are ready before the provider's attach runs, since it
    // receives g_menu_host and may call into it at once.
    mh_refresh_snapshot();
    if (!provider->attach(provider->user_data, window, gl_context, &g_menu_host)) return 0;
    // Set only after the provider accepted; a refusal leaves no input sink or draw callback
    // installed and the fallback menu as it was.
    g_ovl = provider;
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
    g_ovl_on = true;
    psx_runtime_menu_set_fallback_enabled(0);
    fmt::print("vexilcast: in-game menu ready ({})\n", provider->name ? provider->name : "provider");
    std::fflush(stdout);
    return 1;
}

// The draw and input hooks go first, so no event or frame reaches a provider that is being taken
// down. With nothing attached this still clears the hooks and UI capture, but leaves the fallback
// menu alone.
void menu_host_detach() {
    const bool was_on = g_ovl_on;
    pop_held_pause();
    g_ovl_pause_wanted = 0;
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    if (g_ovl && g_ovl->detach) g_ovl->detach(g_ovl->user_data);
    g_ovl = nullptr;
    g_ovl_on = false;
    if (was_on) psx_runtime_menu_set_fallback_enabled(1);
}

void lodren_overlay_setup(const char *argv0) {
    const char *env = std::getenv("PSX_OVERLAY");
    const PsxMenuProvider *provider = psx_menu_provider();
    g_menu_host.builtin_provider = 0;
    if (!provider) {
        provider = lodren_ui_psx_menu_provider();
        g_menu_host.builtin_provider = 1;
    }
    // PSX_OVERLAY turns the menu off when its first character is 0, so "01" does too; unset leaves
    // it on. A GL context is needed because the current one is passed to the provider.
    if (!provider || g_ovl_on || !g_gl_active || g_headless || (env && env[0] == '0')) return;
    menu_host_attach(provider, sdl_window, SDL_GL_GetCurrentContext(), s_picker_game_name.c_str(), argv0);
}

const PsxMenuProvider *menu_host_attached() { return g_ovl_on ? g_ovl : nullptr; }

// Runs on the main thread and must be called repeatedly, as posted requests wait until the next
// pass.
void host_pause_service() {
    if (!g_ovl_on || !g_ovl) return;
    const HostServices &s = host_services();
    mh_refresh_snapshot();

    // The exchange takes and clears the request in one step, so it is served once and a number
    // posted meanwhile waits for the next pass.
    if (const int disc = g_ovl_disc_req.exchange(0)) {
        const int result = psx_disc_tray_cycle(disc, 1);
        if (result != 0) {
            host_osd_push(DISC_UNAVAILABLE, 5000);
            provider_set_open(1);
        }
        fmt::print("vexilcast: in-game menu disc {} -> {}\n", disc, result);
        std::fflush(stdout);
    }

    // Read after the disc step, which may just have reopened the menu on a failed change.
    const int open = provider_is_open();
    psx_host_set_ui_capture(open);
    // The pause needs both the wish and an open menu. Closing the menu releases it even while the
    // wish is still 1, and opening it again takes it back.
    if (g_ovl_pause_wanted.load() && open) {
        // A refused push leaves the flag false, so nothing is popped later and the next pass tries
        // again.
        if (!g_ovl_pause_held) g_ovl_pause_held = psx_host_pause_push("overlay") != 0;
    } else {
        pop_held_pause();
    }

    bool video_pending, ls_pending;
    PsxHostVideoSettings video{}, current{};
    LodrenLauncherCSettings ls{};
    std::vector<ModPost> mods;
    {
        // Everything posted is moved to locals in one go and applied after the lock is released,
        // so the services may call back into the table and other threads can go on posting.
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        video_pending = g_ovl_video_pending;
        video = g_ovl_video_post;
        ls_pending = g_ovl_ls_pending;
        // Copies just the six fields video_from_launcher reads; the rest of ls stays zero and must
        // not be used.
        if (ls_pending) {
            ls.fullscreen = g_ovl_ls_post.fullscreen;
            ls.frame_generation = g_ovl_ls_post.frame_generation;
            ls.renderer = g_ovl_ls_post.renderer;
            ls.vsync = g_ovl_ls_post.vsync;
            ls.render_thread = g_ovl_ls_post.render_thread;
            ls.present_thread = g_ovl_ls_post.present_thread;
        }
        current = g_ovl_video_current;
        mods.swap(g_ovl_mod_posts);
        g_ovl_video_pending = g_ovl_ls_pending = false;
    }
    if (video_pending) menu_host_apply_video(video);
    if (ls_pending) menu_host_apply_video(video_from_launcher(current, ls));

    for (const ModPost &m : mods) {
        if (!m.option.empty()) {
            if (s.mod_feature_set_option)
                s.mod_feature_set_option(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
            if (s.mod_set_option_live)
                s.mod_set_option_live(m.package.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
        } else if (s.mod_feature_enable) {
            s.mod_feature_enable(m.package.c_str(), m.feature.c_str(), m.value == "true");
        }
    }
    // Saved once after the whole batch rather than after each change.
    if (!mods.empty() && s.mod_save_selection) s.mod_save_selection();

    if (g_ovl_reload_binds.exchange(0)) host_bindings_reread(g_ovl_argv0.empty() ? nullptr : g_ovl_argv0.c_str());

    // Second refresh of the pass, so the getters report what was just applied.
    mh_refresh_snapshot();
    // Last on purpose: settings and mod choices posted along with an exit are applied, and the mod
    // selection saved, before the process may end.
    if (const int request = g_ovl_exit.exchange(0)) service_exit(request);
}

// Does not return when the relaunch works. If it does return, the runtime is already shut down, so
// the caller must end the process, as service_exit does.
void mh_relaunch_for_restart() {
    fmt::print("vexilcast: in-game menu -> relaunch for restart-only settings\n");
    std::fflush(stdout);
    set_exit_origin("menu_relaunch");
    // The new instance reads what this one leaves behind, and this one ends
    // without exit handlers: save now what they would have saved.
    game_options_save_now();
    shutdown_runtime();
    fmt::print(stderr, "vexilcast: relaunching\n");
    std::fflush(stderr);
    psx_relaunch_self(g_main_argc, g_main_argv);
    fmt::print(stderr, "vexilcast: relaunch failed ({})\n", std::strerror(errno));
    std::fflush(stderr);
}
