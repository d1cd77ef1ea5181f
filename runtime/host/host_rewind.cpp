/*
 * Connects the rewind module to the host. Session start hands it the notice and state-loaded
 * callbacks, publishes its functions in the host services, and then applies the settings. After
 * that each frame step notes a frame and ticks the presentation, until session end shuts the
 * module down.
 */
#include "host_rewind.h"

#include <SDL3/SDL.h>

#include "host_events.h"
#include "host_osd.h"
#include "host_savestate.h"
#include "host_services.h"
#include "host_state.h"
#include "memory.h"
#include "psx_rewind.h"

void host_rewind_session_start(u32 entry_pc) {
    // Static, so the pointer stays valid after this function returns.
    static const PsxRewindFrontend frontend = {host_osd_push, psx_frontend_on_savestate_loaded};
    psx_rewind_set_frontend(&frontend);
    HostServices &services = host_services();
    services.rewind_is_open = psx_rewind_is_open;
    services.rewind_title_blocked = psx_rewind_title_blocked;
    services.rewind_toggle = [] { psx_rewind_toggle(); };
    services.rewind_overlay_image = psx_rewind_overlay_image;
    services.rewind_overlay_fit = psx_rewind_overlay_fit;
    services.rewind_slide = psx_rewind_slide;
    services.rewind_present_tick = [](u32 now_ms) { psx_rewind_present_tick(now_ms); };
    services.rewind_nav_held = [](int left, int right, int confirm, int cancel, u32 now_ms) {
        psx_rewind_nav_held(left, right, confirm, cancel, now_ms);
    };
    // The services above are filled in even without a game; only the settings and the history's
    // identity depend on an entry PC.
    if (entry_pc == 0) return;
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), entry_pc);
}

void host_rewind_frame_step() {
    psx_rewind_note_frame();
    psx_rewind_present_tick(SDL_GetTicks());
}

void host_rewind_session_end() { psx_rewind_shutdown(); }
