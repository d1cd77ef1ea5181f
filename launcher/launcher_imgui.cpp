// The launcher window's frame loop: Dear ImGui over SDL 3 and OpenGL 3.3,
// the launcher's artwork and fonts, and one frame after another until the
// window ends with a result.
#include <GL/gl.h>
#include <SDL3/SDL.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "card_manager_ui.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"
#include "launcher_bind_capture.h"
#include "launcher_binds.h"
#include "launcher_boot_timing.h"
#include "launcher_debug.h"
#include "launcher_gl.h"
#include "launcher_imgui.h"
#include "launcher_input.h"
#include "launcher_model.h"
#include "launcher_mods.h"
#include "launcher_panel_game.h"
#include <mutex>
#include "launcher_platform.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "launcher_emoji.h"
#include "lodren_emoji.h"
#include "lodren_moderation.h"
#include "plat_quit.h"
#include "psx_pad_binds.h"

// Runs the launcher window from the creation of the ImGui context to its teardown and returns the
// window's result. `launcher_backend_run` holds the loop: a pass takes a quit request, checks the
// exits, waits for input, refreshes scale, fonts and pads, then draws and presents a frame. Input
// goes through `handle_event`, which offers it to running captures before ImGui. A background
// commit, reached through `s_launch_commit`, takes over the screen while its job is active, and a
// close then waits for its worker. The textures and the pad list are globals filled here.
LauncherTexture g_brand, g_wordmark;
LauncherTexture g_pad, g_pad_analog, g_pad_digital;
LauncherPadInfo g_pads[8];
int g_pad_count = 0;
LauncherTexture g_boxart, g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
LauncherTexture g_cart[5], g_tpak;

LauncherTexture g_memcard;

namespace {

// Gamepad navigation stays off until a pad button press gets past the captures in `handle_event`;
// stick motion alone does not arm it.
bool s_pad_nav_armed = false;
// The SDL gamepad buttons of the PlayStation D-pad bindings 0-3.
const int kExpect[4] = {SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_LEFT,
                        SDL_GAMEPAD_BUTTON_DPAD_RIGHT};

// State of the single mod-option capture. `binding` outlives `active`, so the result can be read
// after the capture ends; an empty text with `active` false means it was cancelled or never begun.
struct ModBindingCapture {
    bool active;
    bool wheel;
    std::string binding;
};
ModBindingCapture s_mod_binding_capture;

const char *const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};

// Tries a real open, so a font that exists but cannot be read is skipped too. ImGui treats a font
// file it cannot load as a usage error, so `apply_scale` asks here first.
bool file_opens(const std::string &path) {
    if (path.empty()) return false;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Pixel depth of a TGA header (byte 16); 0 when unreadable.
int tga_depth(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    unsigned char header[18] = {};
    const bool ok = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    // A short or missing file gives 0, which sends `launcher_pad_art_load` down its colour-key
    // path.
    return ok ? header[16] : 0;
}

LauncherTexture load_pad_art(const char *name) {
    return launcher_pad_art_load(asset(("assets/img/" + std::string(name)).c_str()));
}

LauncherTexture load_img(const char *name) {
    return launcher_texture_load(asset(("assets/img/" + std::string(name)).c_str()).c_str());
}

void load_textures(const LauncherModel *model) {
    const LauncherSystemProfile *profile = model ? model->system : nullptr;
    // The default picture stands in only when the model names none; a named file that fails to
    // load leaves the box art empty.
    g_boxart = model && model->boxart_path && *model->boxart_path
                   ? launcher_texture_load(asset(model->boxart_path).c_str())
                   : load_img("boxart.tga");
    g_pad = load_pad_art(profile && profile->pad_image ? profile->pad_image : "pad.tga");
    if (profile && profile->pad_image_analog) g_pad_analog = load_pad_art(profile->pad_image_analog);
    if (profile && profile->pad_image_digital) g_pad_digital = load_pad_art(profile->pad_image_digital);
    // A null brand name selects the default mark, while an empty one means no mark at all.
    const char *brand = profile && profile->brand_image ? profile->brand_image : "brand_mark.tga";
    if (*brand) g_brand = load_img(brand);
    if (profile && profile->wordmark_image) g_wordmark = load_img(profile->wordmark_image);
    if (launcher_model_pak_ports(model) > 0) {
        for (int i = 0; i < 5; ++i) g_cart[i] = load_img(kCartFiles[i]);
        g_tpak = load_img("tpak_empty.tga");
    }
    g_verdict_ok = load_img("verdict_ok.tga");
    g_verdict_warn = load_img("verdict_warn.tga");
    g_verdict_bad = load_img("verdict_bad.tga");
    g_verdict_none = load_img("verdict_none.tga");
    g_memcard = load_img("memcard.tga");
    if (!lodren_emoji_flags_load(asset("assets/img/flags.png").c_str()))
        std::fprintf(stderr, "[rui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void free_textures() {
    LauncherTexture *all[] = {&g_boxart,     &g_pad,          &g_pad_analog,  &g_pad_digital,  &g_brand,
                              &g_wordmark,   &g_tpak,         &g_verdict_ok,  &g_verdict_warn, &g_verdict_bad,
                              &g_verdict_none, &g_memcard,    &g_cart[0],     &g_cart[1],      &g_cart[2],
                              &g_cart[3],    &g_cart[4]};
    for (LauncherTexture *texture : all) {
        // The free clears just the id, so the whole struct is reset afterwards; a later run in the
        // same process then starts without stale sizes or optional images.
        launcher_texture_free(texture);
        *texture = LauncherTexture{};
    }
    launcher_cover_gallery_free();
}

// A mod-option binding capture takes key, mouse-button and wheel events.
bool mod_binding_capture_takes(const SDL_Event &e) {
    // True means the event is swallowed, even if it bound nothing, as with mouse button 6. False
    // lets it go on to `try_capture` and ImGui.
    ModBindingCapture &cap = s_mod_binding_capture;
    switch (e.type) {
    case SDL_EVENT_KEY_DOWN:
        // Key repeats do not bind, so a key still held from before the capture cannot become the
        // binding by itself.
        if (e.key.repeat) return false;
        if (e.key.scancode == SDL_SCANCODE_ESCAPE) cap.active = false;
        else if (e.key.scancode >= 1 && e.key.scancode <= 511) {
            // The scancode names a key by position, not by letter: the key at A on a US layout
            // gives "key:4".
            cap.binding = "key:" + std::to_string(int(e.key.scancode));
            cap.active = false;
        }
        return true;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (e.button.button >= 1 && e.button.button <= 5) {
            cap.binding = "mouse:" + std::to_string(int(e.button.button));
            cap.active = false;
        }
        return true;
    case SDL_EVENT_MOUSE_WHEEL: {
        float amount = e.wheel.y;
        // Flipped scrolling reports the opposite sign; turning it back makes "wheel:up" mean the
        // same physical turn under either setting.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
        if (cap.wheel && amount != 0.0f) {
            cap.binding = amount > 0 ? "wheel:up" : "wheel:down";
            cap.active = false;
        }
        return true;
    }
    // Releases are swallowed while the capture still waits. The release of the input just bound
    // comes after `active` fell, so it passes on normally.
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_MOUSE_BUTTON_UP: return true;
    default: return false;
    }
}

// Converts pointer positions from window units to the logical units the UI is laid out in: at
// scale 1.5, x 300 becomes 200. The wheel's amount is left alone, as it is not a position. `scale`
// must not be zero.
void unscale_mouse(SDL_Event &e, float scale) {
    switch (e.type) {
    case SDL_EVENT_MOUSE_MOTION:
        e.motion.x /= scale;
        e.motion.y /= scale;
        e.motion.xrel /= scale;
        e.motion.yrel /= scale;
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
        e.button.x /= scale;
        e.button.y /= scale;
        break;
    case SDL_EVENT_MOUSE_WHEEL:
        e.wheel.mouse_x /= scale;
        e.wheel.mouse_y /= scale;
        break;
    default: break;
    }
}

// The pointer is null outside the loop and for providers without a background commit, so a true
// result is also what allows callers to dereference it.
bool commit_active() { return s_launch_commit && s_launch_commit->job.active; }

// How long the event wait may sleep before the next frame. A frame each
// refresh while something moves by itself (jobs, captures that poll the
// pads, the card manager's icons, netplay, scripted and counted runs) and
// while input settles (hover delays, popups, windows that fit themselves
// over a few frames); a cursor blink while a text field is edited; else
// long enough that a window nobody uses costs next to nothing, while timed
// texts still go away.
constexpr int kFrameWaitMs = 16;
// Counted from the last event the loop handled, not from the last frame drawn.
constexpr Uint64 kInputSettleMs = 750;
constexpr int kCursorBlinkWaitMs = 200;
constexpr int kIdleWaitMs = 500;

int frame_wait_ms(const LauncherModel *model, bool counted_frames, Uint64 since_event_ms) {
    const bool moving = counted_frames || launcher_debug_active() || commit_active() || card_manager_ui::is_open() ||
                        s_mod_binding_capture.active ||
                        (model && (model->job_running || model->capturing || model->camera_capture ||
                                   model->hotkey_capture || model->netplay_view_active));
    // With nothing moving, 700 ms after the last event still waits 16 ms at most; from 750 ms on
    // it is 200 ms in a text field and 500 ms elsewhere.
    if (moving || since_event_ms < kInputSettleMs) return kFrameWaitMs;
    return ImGui::GetIO().WantTextInput ? kCursorBlinkWaitMs : kIdleWaitMs;
}

// A D-pad press the capture's events missed still binds a PlayStation D-pad
// input, and map-all waits here too for the pad to come back to rest.
void dpad_capture_fallback(LauncherModel *model) {
    if (!model || !model->capturing || !model->capture_pad) return;
    // Kept within 0 to 7 before it is used as an index into the players' pads.
    const int player = model->config_player < 0 ? 0 : model->config_player > 7 ? 7 : model->config_player;
    const int instance = model->player_pad_instance[player];
    if (model->map_all_pad) {
        // The pass that clears the wait returns as well, so the next input can bind here one frame
        // later at the earliest. Without the wait, a D-pad direction still held would bind again
        // to the next input.
        if (instance && launcher_input_gamepad_at_rest(uint32_t(instance))) model->map_all_pad = 0;
        return;
    }
    const int index = model->capture_index;
    const bool psx = model->system && model->system->platform_key && std::strcmp(model->system->platform_key, "psx") == 0;
    if (!psx || index < 0 || index > 3 || !instance) return;
    // The mask has one bit per SDL button number. For index 2 the expected button is D-pad left,
    // number 13, so bit 1 << 13 is tested.
    if (!(launcher_input_gamepad_button_mask(uint32_t(instance)) & (1u << kExpect[index]))) return;
    launcher_binds_set_pad_button(model, player + 1, index, 1, kExpect[index], 0);
    // Map-all goes on to its next input; a single capture has its binding now and ends.
    if (model->map_all) launcher_model_map_all_advance(model);
    else launcher_model_cancel_capture(model);
}

void handle_event(LauncherPlatform *platform, LauncherModel *model, SDL_Event &e) {
    // The event is changed in place and first of all, so the captures and ImGui see the same
    // logical coordinates.
    if (platform->ui_scale != 1.0f) unscale_mouse(e, platform->ui_scale);
    if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) {
        // A close during a commit is only noted in the job. Setting `close_requested` is left to
        // `commit_check`, once the worker has been joined.
        if (commit_active()) s_launch_commit->job.quit_pending = true;
        else platform->close_requested = 1;
    }
    // ImGui still gets input so that the dialog's Cancel button works, but captures and the arming
    // of pad navigation are passed over.
    if (commit_active()) {
        ImGui_ImplSDL3_ProcessEvent(&e);
        return;
    }
    if (s_mod_binding_capture.active && mod_binding_capture_takes(e)) return;
    if (try_capture(model, e)) return;
    // Reached only when no capture took the press, so a button pressed to bind it does not switch
    // navigation on.
    if (e.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN || e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) s_pad_nav_armed = true;
    ImGui_ImplSDL3_ProcessEvent(&e);
}

// A signal's quit: the signal's watcher wakes the event wait, and the loop
// then closes the launcher as the window's close does.
std::atomic<bool> s_quit_wake_armed{false};
// Replaced by a registered type on the first run; if SDL has none left, the general user event
// serves.
Uint32 s_quit_wake_event = SDL_EVENT_USER;

void wake_for_quit() {
    // The waker stays registered after the loop ends, so this flag is what keeps a late signal
    // from pushing events nobody reads.
    if (!s_quit_wake_armed.load()) return;
    SDL_Event event{};
    // The event carries no data. Its arrival ends the wait, and the next pass finds the request
    // through `plat_quit_raised`.
    event.type = s_quit_wake_event;
    SDL_PushEvent(&event);
}

// Once the request is raised: the close is asked for and the program's end
// taken, so no fallback ends the program while the launcher closes.
void take_quit_request(LauncherPlatform *platform, bool &taken) {
    // Acts once per run. `taken` stays set, and it later skips the unsaved-cards question and
    // makes `final_result` report a close.
    if (taken || !plat_quit_raised()) return;
    taken = true;
    plat_quit_claim();
    if (commit_active()) s_launch_commit->job.quit_pending = true;
    else platform->close_requested = 1;
}

bool nav_blocked(const LauncherModel *model) {
    return model && (model->capturing || model->camera_capture || model->hotkey_capture);
}

// The window uses the platform's own mouse position where SDL reports
// window-relative motion late or not at all.
bool global_mouse_driver() {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    // Matched by prefix. Wayland is not listed because it gives clients no global pointer
    // position.
    for (const char *prefix : {"windows", "cocoa", "x11", "DIVE", "VMAN"})
        if (std::strncmp(driver, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

void new_frame(LauncherPlatform *platform, LauncherModel *model) {
    ImGuiIO &io = ImGui::GetIO();
    ImGui_ImplOpenGL3_NewFrame();
    // Worked out afresh for each frame, before `ImGui::NewFrame` reads the flags, so navigation
    // pauses during a capture or commit and comes back by itself.
    const bool pad_nav = s_pad_nav_armed && !nav_blocked(model) && !commit_active();
    if (pad_nav) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    ImGui_ImplSDL3_NewFrame();
    // The SDL backend has just stored the window's own size. It is replaced here, after that call
    // and before `ImGui::NewFrame`, which fixes the layout size for the frame.
    if (platform->ui_scale != 1.0f && platform->logical_width > 0 && platform->logical_height > 0) {
        if (SDL_GetWindowFlags(platform->window) & SDL_WINDOW_MINIMIZED) {
            // An empty display makes ImGui draw nothing while the window is minimized.
            io.DisplaySize = ImVec2(0, 0);
        } else {
            io.DisplaySize = ImVec2(float(platform->logical_width), float(platform->logical_height));
            io.DisplayFramebufferScale = ImVec2(platform->display_scale, platform->display_scale);
            if (global_mouse_driver() && (SDL_GetWindowFlags(platform->window) & SDL_WINDOW_INPUT_FOCUS)) {
                float gx = 0, gy = 0;
                int wx = 0, wy = 0;
                SDL_GetGlobalMouseState(&gx, &gy);
                SDL_GetWindowPosition(platform->window, &wx, &wy);
                // Queued after the SDL backend's own position, so this scaled one is what counts.
                // A global x of 700 with the window at 100 and scale 1.5 gives 400.
                io.AddMousePosEvent((gx - float(wx)) / platform->ui_scale, (gy - float(wy)) / platform->ui_scale);
            }
        }
    }
    ImGui::NewFrame();
    launcher_debug_log_begin();
}

// The worker is done: collect it. True when the loop ends now.
bool commit_check(LauncherPlatform *platform, LauncherModel *model) {
    LauncherModCommitJob &job = s_launch_commit->job;
    // Polling keeps frames coming while the worker runs. Joining once it is done is short, and
    // afterwards the job's plain fields can be read without its mutex.
    if (!job.done.load(std::memory_order_acquire)) return false;
    if (job.worker.joinable()) job.worker.join();
    job.active = false;
    // A close outranks the job's outcome: even a successful commit meant to launch does not start
    // the game.
    if (job.quit_pending || platform->close_requested) {
        platform->close_requested = 1;
        return true;
    }
    // Tested before success, so a job that finished in spite of a cancel is still treated as
    // cancelled and does not launch.
    if (job.canceled.load()) {
        std::snprintf(model->mod_import_status, sizeof model->mod_import_status, "%s",
                      launcher_i18n_text("Preparation canceled."));
        launcher_model_set_view(model, 4);
    } else if (!job.succeeded) {
        // The notice goes before the error text, and either is cut to 255 characters.
        std::snprintf(model->mod_import_status, sizeof model->mod_import_status, "%.255s",
                      job.notice[0] ? job.notice : job.error_text);
        launcher_model_set_view(model, 4);
    } else {
        model->mod_import_status[0] = '\0';
        if (job.launch_after) launcher_model_play_committed(model);
    }
    // Read after the launch call above, so an exit it requests ends the loop in this same pass.
    return platform->close_requested || model->exit_request;
}

// Content preparation of a table that offers it, re-requested when the
// content key's revision changes.
void observe_preparation(LauncherPlatform *platform, LauncherModel *model) {
    if (!s_launch_commit || commit_active() || model->exit_request || platform->close_requested) return;
    const LodrenLauncherCModProvider *mods = model->mod_provider;
    if (!mods || !mods->prepare || !mods->revision || !model->media_selected || model->job_running ||
        model->in_game)
        return;
    if (model->view == 3 || model->view == 7 || model->view == 8 || model->view == 9) return;
    // Holds off while a widget is in use or a popup is open, since a failed request below switches
    // the view. The check comes round again next frame.
    if (ImGui::IsAnyItemActive() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
    const char *key = launcher_model_effective_rom_path(model);
    if (!key || !*key) return;
    LauncherModPreparation &prep = *s_launch_commit;
    uint64_t revision = 0;
    // A revision that cannot be read changes nothing; the next frame tries again.
    if (!prep.read_revision(mods, &revision)) return;
    // Provider, key and revision must all match what was last observed. This keeps the request
    // from being repeated every frame, while a change in one of the three starts a new one.
    if (prep.observing && prep.provider == mods && prep.key == key && prep.revision == revision) return;
    if (!prep.observe(mods, key, revision)) return;
    const int result = prep.request(mods, key, false);
    // Only a failure changes the view. Result 1 clears an older message, and other results leave
    // the status text as it was.
    if (result == 3) {
        std::snprintf(model->mod_import_status, sizeof model->mod_import_status, "%.255s", prep.error_text);
        launcher_model_set_view(model, 4);
    } else if (result == 1) {
        model->mod_import_status[0] = '\0';
    }
}

// Settles the return value after teardown and keeps `exit_request` in step with it where it
// overrides. Without a model there is just closed (2) or nothing (0).
int final_result(LauncherPlatform *platform, LauncherModel *model, bool quit) {
    if (!model) return platform->close_requested ? 2 : 0;
    // A quit closes, even after a PLAY in the same frame: the game never starts.
    if (quit) {
        model->exit_request = 2;
        return 2;
    }
    int result;
    // An exit request wins over a window close from the same frame, but while a job is still
    // running the answer is 0.
    if (!platform->close_requested || model->exit_request) {
        result = model->job_running ? 0 : model->exit_request;
    } else if (model->in_game) {
        // Closing the window over a running game means going back to it: the mod choices are
        // committed and the result is 1, not 2.
        mod_commit_launch(model);
        model->exit_request = 1;
        result = 1;
    } else if (model->job_running) {
        result = 0;
    } else {
        model->exit_request = 2;
        result = 2;
    }
    // `g_pads` still holds the last poll's entries here, although input has already been shut
    // down.
    if (result == 1 || result == 3) launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
    return result;
}

}  // namespace

// Art with 32 bits a pixel brings its own alpha and loads as it is. Other depths have none to rely
// on, so the corner colour is removed with tolerance 24.
LauncherTexture launcher_pad_art_load(const std::string &path) {
    return tga_depth(path) == 32 ? launcher_texture_load(path.c_str())
                                 : launcher_texture_load_colorkey(path.c_str(), 24);
}

// Joins a relative name to the program's folder and gives an absolute one back with forward
// slashes. With the base "C:\App\", "img\pad.tga" becomes "C:/App/img/pad.tga", while
// "D:\art\box.tga" becomes "D:/art/box.tga".
std::string asset(const char *relative) {
    std::string path = relative ? relative : "";
    for (char &c : path)
        if (c == '\\') c = '/';
    // The slash after the colon is required: "D:box.tga" counts as relative and is joined to the
    // folder.
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       path[2] == '/';
    if (path.empty() || path[0] == '/' || drive) return path;
    const char *base = SDL_GetBasePath();
    // Without a known program folder the name stays relative, to be resolved against the working
    // directory.
    if (!base || !*base) return path;
    std::string folder = base;
    for (char &c : folder)
        if (c == '\\') c = '/';
    if (folder.back() != '/') folder += '/';
    return folder + path;
}

// Rebuilds the whole font atlas and the style. It drops all fonts in use, so it must run between
// frames; the loop calls it ahead of `new_frame`.
void apply_scale(const LauncherTheme &theme, float scale, const char *font, const char *cjk_font,
                 const char *symbol_font, const char *emoji_font) {
    (void)scale;  // glyph density follows io.DisplayFramebufferScale, see below
    ImGuiIO &io = ImGui::GetIO();
    io.Fonts->Clear();
    // ImGui 1.92 bakes glyphs on demand at the font size times the frame's
    // framebuffer scale, which the loop sets to the display scale: the
    // sources keep a density of 1 so that the scale is not applied twice.
    ImFontConfig config;
    config.OversampleH = config.OversampleV = 2;
    config.RasterizerDensity = 1.0f;
    config.SizePixels = theme.font_px;
    // Pairs of first and last code point, ended by 0. They are static because ImGui keeps the
    // pointer instead of copying the ranges.
    static const ImWchar kMain[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
    static const ImWchar kSymbols[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                       0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
    static const ImWchar kEmoji[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
    config.GlyphRanges = kMain;
    ImFont *main_font = nullptr;
    if (font && file_opens(font)) main_font = io.Fonts->AddFontFromFileTTF(font, theme.font_px, &config);
    // A base font must exist whatever happens to the file, since the sources below can merge only
    // into a font already added.
    if (!main_font) io.Fonts->AddFontDefault(&config);
    // From here on each source adds glyphs to the main font instead of making a new one. Where two
    // sources hold the same character, the earlier one is used.
    config.MergeMode = true;
    config.PixelSnapH = true;
    const struct {
        const char *path;
        const ImWchar *ranges;
    } merged[] = {{cjk_font, io.Fonts->GetGlyphRangesJapanese()}, {symbol_font, kSymbols}, {emoji_font, kEmoji}};
    for (const auto &m : merged) {
        if (!m.path || !file_opens(m.path)) continue;
        config.GlyphRanges = m.ranges;
        io.Fonts->AddFontFromFileTTF(m.path, theme.font_px, &config);
    }
    // Colour emoji come as sprites of private-use code points, each drawn
    // from its own bitmap.
    emoji_set_px(int(std::lround(theme.font_px)));
    emoji_add_font_source(io.Fonts, theme.font_px);
    static bool announced = false;
    if (!announced) {
        std::fprintf(stderr, "[rui] color emoji backend: %s; flags: %s\n", lodren_emoji_backend_name(),
                     lodren_emoji_flags_available() ? "bundled sheet" : "provider");
        announced = true;
    }
    // Starts from a fresh style instead of the current one, so that repeated rebuilds do not pile
    // changes on top of each other.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    theme_apply_style(theme, style);
    // Replacing the style outright also replaces this pending value, so the new base size is put
    // there for the next frame to take up.
    style._NextFrameFontSizeBase = style.FontSizeBase;
    ImGui::GetStyle() = style;
}

// Needs a window and a theme, else returns 0 at once; the model may be null. The window's GL
// context must be current, as textures are uploaded before the first frame. Blocks until the
// launcher ends.
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme) {
    if (!platform || !platform->window || !theme) return 0;
    launcher_boot_timing_mark("rui:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // No settings file is read or written, so window positions are not carried between runs.
    io.IniFilename = nullptr;
    // Statics survive a return, so a second run in the same process has to disarm navigation
    // again.
    s_pad_nav_armed = false;
    const char *nav_always = SDL_getenv("LNG_NAV_ALWAYS");
    if (nav_always && nav_always[0] == '1') io.ConfigNavCursorVisibleAlways = true;
    g_th = theme;
    ImGui_ImplSDL3_InitForOpenGL(platform->window, platform->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("rui:imgui_gl_ready");
    load_textures(model);
    launcher_boot_timing_mark("rui:textures_loaded");
    const std::string font = asset("assets/fonts/LatoLatin-Regular.ttf");
    const std::string cjk_font = asset("assets/fonts/NotoSansJP-Subset.ttf");
    const std::string symbol_font = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    const std::string emoji_font = asset("assets/fonts/OpenMoji-black-glyf.ttf");
    launcher_debug_init();
    const char *base = SDL_GetBasePath();
    lodren_moderation_load(base ? base : "");
    const char *smoke = SDL_getenv("LNG_SMOKE_FRAMES");
    // Absent, zero or unreadable text gives 0, which means no frame limit.
    const long smoke_frames = smoke ? std::strtol(smoke, nullptr, 10) : 0;

    long frames = 0;
    Uint64 last_event_ms = SDL_GetTicks();
    // No real scale equals 0, so the first pass is certain to build the fonts before a frame is
    // begun.
    float fonts_scale = 0.0f;
    bool swapped = false;
    LauncherModPreparation launch_commit;
    // Points at a local, so it must be null again before this function returns. Without a
    // background commit it stays null and `commit_active` is false throughout.
    s_launch_commit = model && model->mod_provider && model->mod_provider->background_commit ? &launch_commit
                                                                                             : nullptr;
    // A static initializer runs once per process, so repeated runs share one event type and do not
    // register the waker again.
    static const bool quit_waker = [] {
        if (const Uint32 type = SDL_RegisterEvents(1)) s_quit_wake_event = type;
        return plat_quit_add_waker(wake_for_quit) != 0;
    }();
    (void)quit_waker;
    s_quit_wake_armed.store(true);
    bool quit_taken = false;
    for (;;) {
        take_quit_request(platform, quit_taken);
        if (commit_active()) {
            if (commit_check(platform, model)) break;
        } else if (model && (model->exit_request || platform->close_requested)) {
            // An exit waits for the running job: frames go on being drawn, and the test repeats
            // until the job ends.
            if (!model->job_running) break;
        } else if (!model && platform->close_requested) {
            break;
        }
        // With a limit of 3, three frames are drawn and the fourth pass asks for the end. If a
        // commit or job holds it up, later passes ask again.
        if (smoke_frames > 0 && ++frames > smoke_frames) {
            if (commit_active()) {
                s_launch_commit->job.quit_pending = true;
            } else {
                platform->close_requested = 1;
                if (!model || !model->job_running) break;
            }
        }
        SDL_Event event;
        // The first call sleeps until an event or the timeout; the inner loop then empties the
        // queue, so a burst of input costs one frame rather than one per event.
        if (SDL_WaitEventTimeout(&event, frame_wait_ms(model, smoke_frames > 0, SDL_GetTicks() - last_event_ms))) {
            handle_event(platform, model, event);
            while (SDL_PollEvent(&event)) handle_event(platform, model, event);
            last_event_ms = SDL_GetTicks();
        }
        // A quit cannot wait for the question about unsaved cards.
        if (!commit_active() && platform->close_requested && !quit_taken && card_manager_ui::has_unsaved()) {
            // The close is withdrawn while the card manager asks; `may_exit` raises it again at
            // the end of a later pass.
            platform->close_requested = 0;
            card_manager_ui::guard_close();
        }
        launcher_platform_refresh_metrics(platform);
        // Done before `new_frame`, because fonts cannot be replaced in the middle of a frame.
        if (platform->display_scale != fonts_scale || g_emoji_atlas_dirty) {
            const bool first = fonts_scale == 0.0f;
            apply_scale(*theme, platform->display_scale, font.c_str(), cjk_font.c_str(), symbol_font.c_str(),
                        emoji_font.c_str());
            fonts_scale = platform->display_scale;
            if (first) launcher_boot_timing_mark("rui:fonts_built");
        }
        // Polling, bindings and media watching rest during a commit, so these steps do not change
        // the model while its worker runs.
        if (!commit_active()) {
            g_pad_count = launcher_input_poll(g_pads, 8, model && model->gyro_offered);
            launcher_binds_sync_psx_pad_sources(model, g_pads, g_pad_count);
            launcher_binds_hydrate_snes_pad_names(model, g_pads, g_pad_count);
            dpad_capture_fallback(model);
            launcher_model_watch_media(model);
        }

        new_frame(platform, model);
        if (commit_active()) {
            LauncherModCommitJob &job = s_launch_commit->job;
            // A close cancels only a job that supports it; any other runs to its end with the
            // dialog still on screen.
            if ((job.quit_pending || platform->close_requested) && job.commit_async) job.canceled.store(true);
            const ImGuiViewport *viewport = ImGui::GetMainViewport();
            draw_crt_background(viewport->Pos, viewport->Size);
            draw_launch_commit_dialog(job, *theme);
        } else if (model && model->job_running) {
            draw_setup_wizard_modal(model, *theme);
        } else {
            draw_ui(model, *theme, platform->logical_width);
            if (card_manager_ui::is_open()) card_manager_ui::draw(model, *theme);
        }
        launcher_debug_log_end();
        ImGui::Render();
        // Placed after the frame is built, so a view it switches to appears whole in the next
        // frame.
        if (model) observe_preparation(platform, model);
        // A start asked for while drawing is carried out only now, so one frame does not mix the
        // normal screen with the commit dialog. A close from the same frame is handed to the job.
        if (s_launch_commit && s_launch_commit->job.start_requested) {
            if (platform->close_requested) s_launch_commit->job.quit_pending = true;
            s_launch_commit->job.start();
        }

        // The viewport is in physical pixels, unlike the logical size used for layout.
        glViewport(0, 0, platform->pixel_width, platform->pixel_height);
        glClearColor(theme->bg[0], theme->bg[1], theme->bg[2], theme->bg[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (commit_active()) {
            // The debug script's end becomes a pending quit here, because the worker must be
            // collected before the loop may stop.
            if (launcher_debug_step_pending(platform)) s_launch_commit->job.quit_pending = true;
        } else if (!model || model->job_running) {
            if (launcher_debug_step_pending(platform)) platform->close_requested = 1;
        } else {
            launcher_debug_step(platform, model);
        }
        launcher_model_start_pending_mod_import(model);
        launcher_platform_present(platform);
        card_manager_ui::run_pick();
        if (card_manager_ui::may_exit()) platform->close_requested = 1;
        if (model && model->exit_request == 1) plat_quit_test_signal_at("launcher");
        if (!swapped) {
            swapped = true;
            launcher_boot_timing_mark("rui:first_swap");
        }
    }

    // Disarmed first, so a signal during teardown no longer pushes events.
    s_quit_wake_armed.store(false);
    // Destroying a thread that is still joinable would end the program, so a worker left over is
    // told to cancel and waited for.
    if (launch_commit.job.worker.joinable()) {
        launch_commit.job.canceled.store(true);
        launch_commit.job.worker.join();
    }
    s_launch_commit = nullptr;
    launcher_boot_timing_mark("rui:action_requested");
    card_manager_ui::shutdown();
    launcher_input_shutdown();
    launcher_boot_timing_mark("rui:input_closed");
    // Textures go while the GL context is still there, and the two ImGui backends shut down before
    // the ImGui context they belong to.
    free_textures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    launcher_boot_timing_mark("rui:backend_closed");
    return final_result(platform, model, quit_taken);
}

const char *launcher_backend_name() { return "Dear ImGui"; }

void draw_launch_commit_dialog(LauncherModCommitJob &job, const LauncherTheme &theme) {
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle, not its corner, at the centre. The height of 0
    // below lets it grow with its text.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(theme.bg[0], theme.bg[1], theme.bg[2], theme.bg[3]));
    ImGui::Begin(launcher_i18n_text("Preparing game##launch_commit"), nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
    float progress;
    char text[1024];
    {
        // Progress and text are copied together under the lock and drawn after it is released, so
        // the worker is not held up by drawing.
        std::lock_guard<std::mutex> lock(job.mutex);
        progress = job.progress;
        std::snprintf(text, sizeof text, "%s", job.progress_text);
    }
    // Negative progress means the amount is unknown. ImGui shows a moving bar for a negative
    // fraction, and the running time supplies the motion.
    if (progress >= 0.0f) ImGui::ProgressBar(progress, ImVec2(-1, 12), "");
    else ImGui::ProgressBar(-1.0f * float(ImGui::GetTime()), ImVec2(-1, 12), "");
    const char *line = text[0]          ? text
                       : job.quit_pending ? launcher_i18n_text("Closing when preparation finishes.")
                                          : launcher_i18n_text("Checking and preparing your selected content. Please wait.");
    ImGui::TextWrapped("%s", line);
    const bool canceled = job.canceled.load();
    // The button only raises the flag. The dialog stays up, without the button, until the worker
    // finishes and `commit_check` collects it.
    if (job.commit_async && !canceled && ImGui::Button(launcher_i18n_text("Cancel"))) job.canceled.store(true);
    if (canceled) ImGui::TextUnformatted(launcher_i18n_text("Canceling preparation..."));
    ImGui::End();
    ImGui::PopStyleColor();
}

void launcher_mod_binding_capture_begin(bool accept_wheel) {
    // Starting again drops an earlier result, so an old binding cannot be taken for the new one.
    s_mod_binding_capture = ModBindingCapture{true, accept_wheel, {}};
}

bool launcher_mod_binding_capture_active() { return s_mod_binding_capture.active; }

void launcher_mod_binding_capture_cancel() { s_mod_binding_capture = ModBindingCapture{false, false, {}}; }

// Empty while waiting and after a cancel. The pointer is into the shared state, so copy the text
// before another capture begins or is cancelled.
const char *launcher_mod_binding_capture_result() { return s_mod_binding_capture.binding.c_str(); }
