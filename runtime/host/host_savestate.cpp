/*
 * Carries save and load requests from the menu, the host services and PSX_LOAD_SLOT to the
 * savestate module or to netplay, and puts the host back in step after a load.
 * host_savestate_session_start installs the callbacks and configures the module before it stages a
 * load. A request only reports whether it was accepted; the outcome comes later through
 * psx_frontend_on_savestate_notify. The menu drains its events first and then reads held keys and
 * pad, and both ways end in savestate_menu_submit. Menu changes are followed by
 * savestate_menu_sync_overlay, since the overlay is told of the state and does not read it here.
 */
#include "host_savestate.h"

#include <fmt/core.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "cdrom.h"
#include "debug_server.h"
#include "font8.h"
#include "gpu.h"
#include "gpu_gl_renderer.h"
#include "host_env.h"
#include "host_audio.h"
#include "host_events.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_present.h"
#include "host_services.h"
#include "host_state.h"
#include "input_guard.h"
#include "local_mouse.h"
#include "mdec.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_netplay.h"
#include "psx_rewind.h"
#include "runtime_diag.h"
#include "savestate.h"
#include "savestate_menu.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "psx_keybinds.h"
#include "session_control.h"
#include "startup.h"

u32 s_fmv_timeline_epoch = 0;

namespace {

// The slot PSX_LOAD_SLOT staged, until its load has finished; -1 none.
int s_startup_load_slot = -1;

// The most characters a notice takes: every one of them stays on screen.
constexpr std::size_t SAVESTATE_NOTICE_MOST = 63;

// Whether anything is where the slot's state would be: a file that is no
// state (a folder, an empty or a foreign file) is loaded to say why, never
// called empty.
bool slot_file_present(int slot) {
    std::string path;
    if (!savestate_slot_file(slot, "pst", &path)) return false;
    std::error_code ec;
    // symlink_status does not follow links, so a link to a missing target still counts as present.
    // A query that fails counts as empty.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

// `text` cut to the notice's length, the cut marked; never inside a character.
std::string notice_within_bound(std::string text) {
    // The length is counted in font cells, not bytes, so a character of several bytes is not
    // charged for each of them.
    if (font8_cells(text).size() <= SAVESTATE_NOTICE_MOST) return text;
    // Cut to 62 cells, which leaves the last of the 63 for the ellipsis.
    while (!text.empty() && font8_cells(text).size() > SAVESTATE_NOTICE_MOST - 1) {
        while (text.size() > 1 && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        // The continuation bytes are gone by now, so this removes the lead byte and the character
        // disappears as a whole.
        text.pop_back();
    }
    return text + "\u2026";
}

// The notice of a finished save or load. The slot is named as the player
// chose it: the menu's number (one more than the file's), the quick slot, or
// PSX_LOAD_SLOT's own number for the load it asked for at start. A failure
// says its cause after the slot.
std::string savestate_outcome_notice(int is_load, int slot, int ok, bool at_start, const std::string &cause) {
    const bool quick = slot == SAVESTATE_QUICK_SLOT;
    if (ok) {
        if (at_start) return fmt::format("Loaded PSX_LOAD_SLOT={}", slot);
        if (quick) return is_load ? "Quick loaded" : "Quick saved";
        return fmt::format("{} slot {}", is_load ? "Loaded" : "Saved", slot + 1);
    }
    const std::string the_slot_is = cause.empty() ? std::string() : ": the slot " + cause;
    if (at_start) return fmt::format("PSX_LOAD_SLOT={} failed{}", slot, the_slot_is);
    if (quick) return fmt::format("Quick {} failed{}", is_load ? "load" : "save", the_slot_is);
    return fmt::format("{} failed: slot {}{}", is_load ? "Load" : "Save", slot + 1, cause.empty() ? "" : " " + cause);
}

// A service entry may be unset; the fallback then stands for its answer.
int savestate_ask(int (*entry)(), int fallback) { return entry ? entry() : fallback; }

bool savestate_netplay() { return savestate_ask(host_services().netplay_active, 0) != 0; }

// Either a blocked title or a mod without support is enough. With no mod entry in the services,
// support is assumed.
bool savestates_unavailable() {
    return savestate_ask(host_services().savestate_title_blocked, savestate_title_blocked()) != 0 ||
           savestate_ask(host_services().mod_netplay_savestates_supported, 1) == 0;
}

void after_load_resync() {
    ++s_fmv_timeline_epoch;
    g_audio_cycle_resync = 1;
}

// After a load the video memory differs from what the presenters last received, so each active one
// has to take it over again. The Vulkan way is a service and may be unset.
void restage_presenters() {
    if (g_gl_active) {
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
    }
    if (g_vk_active) {
        if (const auto restage = host_services().vk_renderer_restage_vram_after_savestate) restage();
    }
}

}  // namespace

// Returns nonzero when the request was accepted, not when it has finished. A netplay client falls
// through to the notice at the end, except that a load of an empty slot is reported as empty
// first.
int savestate_submit_slot(int slot, int save) {
    const bool np = savestate_netplay();
    if (save) {
        if (!np) return savestate_request_save(slot);
        if (psx_netplay_is_host()) return psx_netplay_request_save(slot);
    } else {
        if (!slot_file_present(slot)) {
            if (slot == SAVESTATE_QUICK_SLOT)
                host_osd_push("No quick save exists", 1200);
            else
                host_osd_push(fmt::format("Slot {} is empty", slot + 1).c_str(), 1200);
            return 0;
        }
        if (!np || psx_netplay_is_host()) {
            // Done at the request and again in psx_frontend_on_savestate_notify once the load has
            // succeeded, so the time until the load is covered as well as the moment after it.
            psx_local_mouse_reset();
            host_input_guard_arm();
            return np ? psx_netplay_request_load(slot) : savestate_request_load(slot);
        }
    }
    host_osd_push("Save states are host-only in netplay", 1500);
    return 0;
}

// A null text means the menu is usable. The block on the whole game mode is tested first and hides
// the netplay reason.
void savestate_menu_sync_overlay() {
    const char *text = nullptr;
    if (savestates_unavailable())
        text = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    else if (savestate_netplay() && !psx_netplay_is_host())
        text = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
    psx_savestate_menu_set_unavailable(text);
    psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

void savestate_menu_close() {
    savestate_menu_open = 0;
    savestate_menu_key_direction = 0;
    savestate_menu_sync_overlay();
    host_osd_push("Save states closed", 800);
}

void savestate_menu_submit(int save) {
    if (savestates_unavailable()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return;
    }
    // The quick slot is refused here before it reaches netplay; during netplay only the menu's
    // numbered slots go through.
    if (savestate_menu_slot == SAVESTATE_QUICK_SLOT && savestate_netplay()) {
        host_osd_push("Use the Save states menu during netplay", 1800);
        return;
    }
    // A refused request leaves the menu open for another try. An accepted one closes it here and
    // not through savestate_menu_close, whose own notice would be wrong for a save or load.
    if (savestate_submit_slot(savestate_menu_slot, save) && savestate_menu_open) {
        savestate_menu_open = 0;
        savestate_menu_key_direction = 0;
        savestate_menu_sync_overlay();
    }
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    // Cleared at the first finished load of that slot, so a later load of the same slot gets the
    // ordinary notice with the menu's number.
    const bool at_start = is_load && slot == s_startup_load_slot;
    if (at_start) {
        s_startup_load_slot = -1;
        if (!ok) {
            fmt::print("vexilcast: PSX_LOAD_SLOT={} did not load; the game starts as without it\n", slot);
            std::fflush(stdout);
        }
    }
    // Only a successful save to a numbered slot changes what the menu lists.
    if (ok && !is_load && slot != SAVESTATE_QUICK_SLOT) psx_savestate_menu_note_slots_changed();
    if (ok && is_load) {
        psx_local_mouse_reset();
        host_input_guard_arm();
    }
    // A failure stays up long enough to read its cause.
    const std::string cause = ok ? "" : savestate_last_failure_cause();
    const std::string text = notice_within_bound(savestate_outcome_notice(is_load, slot, ok, at_start, cause));
    host_osd_push(text.c_str(), ok ? 2000 : 3000);
}

void psx_frontend_on_savestate_refused(int, int, const char *message) { host_osd_push(message, 3000); }

// Also handed to the rewind module as its callback, so it must not assume that a slot was
// involved. Service entries are tested one by one because a session may not have filled them.
void psx_frontend_on_savestate_loaded() {
    const HostServices &s = host_services();
    ++s_fmv_timeline_epoch;
    if (s.projection_session_reset) s.projection_session_reset();
    psx_local_mouse_reset();
    if (s.mod_runtime_on_savestate_loaded) s.mod_runtime_on_savestate_loaded();
    // Pacer, smooth-60 history, FPS and the 24-bit cut-over counters start over.
    present_session_reset();
    s_force_present_after_load = 1;
    if (s.dynres_hold_pending) s.dynres_hold_pending(2.0);
    g_audio_cycle_resync = 1;
    if (s.gpu_depth24_on_savestate_loaded) s.gpu_depth24_on_savestate_loaded();
    // The depth comes from the display state after the load, and the renderer is told before its
    // video memory is restaged.
    if (g_gl_active) gl_renderer_note_present_depth24(gpu_display_is_depth24());
    restage_presenters();
    if (g_gl_active) gl_renderer_present_probe_reset();
    post_load_probe_arm();
    // A debug input route may be waiting to play from the loaded state.
    debug_server_note_savestate_loaded();
}

// The lighter counterpart for rollback snapshots: the mouse, the mods and the probes are left
// alone.
void psx_frontend_on_rb_snap_loaded() {
    after_load_resync();
    const bool streaming = cdrom_xa_stream_active() || cdrom_fmv_stream_pending();
    // Presentation starts over only around video playback: a 24-bit display, recent MDEC work or a
    // running or pending stream. Other rollbacks keep their pacing history.
    if (gpu_display_is_depth24() || mdec_recently_active(8) || streaming) {
        present_session_reset();
        s_force_present_after_load = 1;
    }
    restage_presenters();
}

int host_mounted_disc_number(const HostStartup &startup) {
    // A disc selected in the drive wins; with none selected yet, the number from the startup
    // applies.
    return cdrom_disc_selected() > 0 ? cdrom_disc_selected() : startup.disc_number;
}

void host_savestate_session_start(const HostStartup &startup) {
    static const SavestateFrontend frontend = {psx_frontend_on_savestate_refused, psx_frontend_on_savestate_notify,
                                               psx_frontend_on_savestate_loaded};
    savestate_set_frontend(&frontend);
    // A slot left from an earlier session must not turn this session's first load into a start
    // load.
    s_startup_load_slot = -1;
    HostServices &s = host_services();
    s.savestate_title_blocked = savestate_title_blocked;
    s.savestate_submit_slot = savestate_submit_slot;
    s.savestate_menu_sync_overlay = savestate_menu_sync_overlay;
    s.state_overlays_need_present = [] {
        return psx_savestate_menu_needs_present() || psx_rewind_is_open() ? 1 : 0;
    };

    const u32 entry = startup.config ? startup.config->entry_pc : 0;
    // Without a configured game the callbacks and services above stay in place, but no states are
    // set up and PSX_LOAD_SLOT is not read.
    if (entry == 0) return;
    const auto &discs = startup.config->discs;
    // Only a game with several discs gets a scope by disc number; a single disc uses 0.
    savestate_set_disc_scope(discs.size() > 1 ? host_mounted_disc_number(startup) : 0);
    const PsxBiosBackend *bundled = psx_bios_bundled();
    const bool openbios = psx_bios_active && bundled && psx_bios_active == bundled;
    // The active copy holds the sum of the image actually loaded; a build without
    // compiled BIOS code leaves the bundled record's sum blank.
    const u32 wordsum = openbios ? psx_bios_image.image_wordsum
                                 : bundled && bundled->image ? bundled->image->image_wordsum : 0;
    // Has to come before the load request below, which needs to know the folder and the game's
    // identity.
    savestate_configure(startup.writable_dir.string().c_str(), memory_get_bios_checksum(), entry,
                        openbios ? "openbios" : "scph1001", wordsum);

    const char *text = std::getenv("PSX_LOAD_SLOT");
    if (!text || !*text) return;
    int slot = -1;
    // A value that does not parse is recorded with slot -1; the later refusals record the slot
    // that was asked for.
    if (!host_env_parse_load_slot(text, &slot)) {
        fmt::print("vexilcast: PSX_LOAD_SLOT={} ignored (expected 0..{})\n", text, SAVESTATE_SLOT_COUNT - 1);
        openxr_ready_record_load_request(-1, "state_load_request_invalid");
    } else if (savestate_netplay()) {
        fmt::print("vexilcast: PSX_LOAD_SLOT={} ignored (use the save-state menu after netplay starts)\n", slot);
        openxr_ready_record_load_request(slot, "state_load_unavailable_netplay");
    } else if (savestate_request_load(slot)) {
        // Remembered only once the request is accepted, so that the outcome notice can name the
        // variable.
        s_startup_load_slot = slot;
        fmt::print("vexilcast: PSX_LOAD_SLOT={} staged\n", slot);
        openxr_ready_record_load_request(slot, nullptr);
    } else {
        fmt::print("vexilcast: PSX_LOAD_SLOT={} could not be staged\n", slot);
        openxr_ready_record_load_request(slot, "state_load_request_refused");
    }
    std::fflush(stdout);
}

namespace {

bool host_hotkey(int action, const SDL_KeyboardEvent &key) {
    return host_keymap_match_event(action, s32(key.key), s32(key.scancode), s32(key.mod)) != 0;
}

// Player 1's pad buttons (active-low PS1 word) from the binds or the gamepad.
u16 p1_pad_word() {
    const PlayerInput &p = g_players[0];
    if (p.kind == PLAYER_KEYBOARD) return u16(psx_keybinds_pad_word(pad_key_state(), 1));
    if (p.kind == PLAYER_GAMEPAD && p.gamepad)
        return u16(controller_pad_buttons(controller_map_for(p), p.gamepad, false, p.deadzone, 0));
    // The word is active-low, so all bits set means that nothing is pressed.
    return 0xFFFF;
}

}  // namespace

bool host_loop_common_event(const SDL_Event &event) {
    const HostServices &s = host_services();
    switch (event.type) {
    case SDL_EVENT_QUIT:
        host_quit("sdl_window_close");
    case SDL_EVENT_GAMEPAD_ADDED:
        if (s.refresh_player_devices) s.refresh_player_devices();
        return true;
    case SDL_EVENT_GAMEPAD_REMOVED:
        // The players are closed before the refresh, so the devices are assigned anew without the
        // handle of the removed gamepad.
        if (s.close_players) s.close_players();
        if (s.refresh_player_devices) s.refresh_player_devices();
        return true;
    default:
        return false;
    }
}

// ---- the savestate menu ----

namespace {

// What the last pass saw as held. A button acts only when it is down now and was up here, so
// holding it does not repeat the action.
struct MenuPadState {
    int held_direction = 0;
    u32 last_step = 0;
    bool toggle = false, cancel = false, save = false, load = false;
};
MenuPadState s_menu_pad;

void menu_select(int slot) {
    savestate_menu_slot = slot;
    savestate_menu_sync_overlay();
}

void menu_key_down(const SDL_KeyboardEvent &key) {
    if (key.repeat) return;
    // The key that opened the menu may still be down and must not act until
    // savestate_menu_loop_pass sees it released.
    if (savestate_menu_open_key != 0 && s32(key.key) == savestate_menu_open_key) return;
    const SDL_Keycode k = key.key;
    // Keys 1 to 9 choose slots 0 to 8; 0, minus and equals continue with 9, 10 and 11.
    if (k >= SDLK_1 && k <= SDLK_9) return menu_select(int(k - SDLK_1));
    switch (k) {
    case SDLK_0: return menu_select(9);
    case SDLK_MINUS: return menu_select(10);
    case SDLK_EQUALS: return menu_select(11);
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE: return savestate_menu_close();
    case SDLK_LEFT:
    // Only noted here; menu_pad takes the step. A tap that is released before the key state is
    // read is therefore not lost.
    case SDLK_UP: savestate_menu_key_direction = -1; return;
    case SDLK_RIGHT:
    case SDLK_DOWN: savestate_menu_key_direction = 1; return;
    case SDLK_RETURN:
    case SDLK_SPACE: return savestate_menu_submit((key.mod & SDL_KMOD_SHIFT) ? 1 : 0);
    case SDLK_L: return savestate_menu_submit(0);
    case SDLK_S: return savestate_menu_submit(1);
    default: break;
    }
    // Reached only by keys the switch does not use, so a menu hotkey bound to one of those keeps
    // its menu meaning.
    if (host_hotkey(HOST_KEY_SAVESTATE_MENU, key)) savestate_menu_close();
}

void menu_pad(u32 now) {
    const bool *keys = pad_key_state();
    const auto key = [keys](SDL_Scancode code) { return keys && keys[code]; };
    const u16 pad = p1_pad_word();
    // A clear bit is a pressed button: with 0xBFFF only bit 14 is down, which is load.
    const auto button = [pad](int bit) { return !(pad >> bit & 1); };
    int axis = 0;
    SDL_Gamepad *gamepad = g_players[0].gamepad;
    if (gamepad) axis = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTX);
    const bool previous = key(SDL_SCANCODE_LEFT) || key(SDL_SCANCODE_UP) || button(4) || button(7) || axis < -16000 ||
                          savestate_menu_key_direction < 0;
    const bool next = key(SDL_SCANCODE_RIGHT) || key(SDL_SCANCODE_DOWN) || button(5) || button(6) || axis > 16000 ||
                      savestate_menu_key_direction > 0;
    // Used up by this pass, so one key event does not count as a held direction.
    savestate_menu_key_direction = 0;

    bool close = false;
    const bool chord = gamepad && g_hotkey_pad_save_state_menu != 0 &&
                       hotkey_shortcut_down(HOST_PAD_HOTKEY_SAVESTATE_MENU, int(g_hotkey_pad_save_state_menu));
    // The shortcut that opened the menu is often still held; it has to be let go once before it
    // can close the menu.
    if (savestate_menu_ignore_toggle_release) {
        if (!chord) savestate_menu_ignore_toggle_release = 0;
    } else if (chord && !s_menu_pad.toggle) {
        close = true;
    }
    s_menu_pad.toggle = chord;

    const bool load = button(14), save = button(15), cancel = button(13);
    const bool load_edge = load && !s_menu_pad.load, save_edge = save && !s_menu_pad.save;
    const bool cancel_edge = cancel && !s_menu_pad.cancel;
    s_menu_pad.load = load;
    s_menu_pad.save = save;
    s_menu_pad.cancel = cancel;
    if (load_edge) savestate_menu_submit(0);
    // The open flag is tested again because an accepted load has just closed the menu. Load
    // therefore wins over save, and save over cancel, when they are pressed together.
    if (savestate_menu_open && save_edge) savestate_menu_submit(1);
    if (savestate_menu_open && (cancel_edge || close)) savestate_menu_close();
    if (!savestate_menu_open) return;

    // When both directions are held, next wins.
    const int direction = next ? 1 : previous ? -1 : 0;
    if (direction == 0) {
        s_menu_pad.held_direction = 0;
        return;
    }
    // A new direction steps at once, a held one again after 160 ticks of now. The unsigned
    // difference survives a wrap of the clock.
    if (direction != s_menu_pad.held_direction || now - s_menu_pad.last_step >= 160) {
        s_menu_pad.held_direction = direction;
        s_menu_pad.last_step = now;
        // Adding 12 keeps the remainder from going negative: slot 0 with -1 gives 11, and slot 11
        // with +1 gives 0. The first remainder brings a slot beyond the twelve into range.
        menu_select((savestate_menu_slot % 12 + direction + 12) % 12);
    }
}

}  // namespace

void savestate_menu_pad_reset() {
    // Also clears the held direction, so the first one after the reset steps at once. The shortcut
    // starts as not held; savestate_menu_ignore_toggle_release covers one that is still down.
    s_menu_pad = MenuPadState{};
    // Buttons already down when the menu opens are not presses.
    const u16 pad = p1_pad_word();
    s_menu_pad.load = !(pad >> 14 & 1);
    s_menu_pad.save = !(pad >> 15 & 1);
    s_menu_pad.cancel = !(pad >> 13 & 1);
}

void savestate_menu_loop_pass(u32 now) {
    SDL_Event event;
    bool drained = false;
    // Stops as soon as an event closes the menu, so the events behind it stay in the queue for the
    // next reader.
    while (savestate_menu_open) {
        if (!SDL_PollEvent(&event)) {
            drained = true;
            break;
        }
        if (host_loop_common_event(event)) continue;
        if (event.type == SDL_EVENT_KEY_UP) {
            if (s32(event.key.key) == savestate_menu_open_key) savestate_menu_open_key = 0;
        } else if (event.type == SDL_EVENT_KEY_DOWN) {
            menu_key_down(event.key);
        }
    }
    // Held input is read only after the queue is empty, so key events of this pass have already
    // set the direction and the slot.
    if (savestate_menu_open && drained) menu_pad(now);
}

