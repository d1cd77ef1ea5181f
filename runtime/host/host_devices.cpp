/*
 * Wires the emulated devices and their helpers to the host by storing function pointers in shared
 * tables. host_attach_devices is the entry point: it fills the host services, then hands smaller
 * hook tables to the CD-ROM, pad, idle-skip and SPU-shadow modules. The small functions above it
 * are mostly adapters that change a signature, read a global at call time or chain two modules'
 * fill functions. Memory-card setup goes beyond plain wiring: it opens the two slots and turns
 * each failure into a warning with advice chosen from the reason text.
 */
#include "host_devices.h"

#include <fmt/core.h>

#include <cstdlib>

#include "audio_sync.h"
#include "audio_trace.h"
#include "bios_hle.h"
#include "cdrom.h"
#include "event_ring.h"
#include "bind_files.h"
#include "cdrom_xa.h"
#include "host_events.h"
#include "devices.h"
#include "host_audio.h"
#include "host_frame.h"
#include "host_frame_services.h"
#include "host_netplay.h"
#include "host_rumble.h"
#include "host_osd.h"
#include "host_pause.h"
#include "input_guard.h"
#include "launcher_callbacks.h"
#include "local_mouse.h"
#include "host_services.h"
#include "psx_bios_module.h"
#include "host_state.h"
#include "session_control.h"
#include "host_time.h"
#include "idle_skip.h"
#include "mdec.h"
#include "overlay_loader.h"
#include "pad_sampling.h"
#include "pgxp.h"
#include "memcard.h"
#include "psx_cycles.h"
#include "psx_ports.h"
#include "psx_selfcheck.h"
#include "runtime_menu.h"
#include "savestate.h"
#include "host_acceleration.h"
#include "config_apply.h"
#include "runtime_paths.h"
#include "sio.h"
#include "sio_pad.h"
#include "spu.h"
#include "spu_shadow.h"

namespace {

// BIOS modules get the same runtime table as native overlay libraries.
const void *bios_module_runtime_table() { return overlay_loader_callbacks(); }

// Reads the counter at each call, so the CD-ROM services and the SPU shadow, which are given this
// function, see the current frame. The BIOS module is given the counter's address instead.
u64 host_frame_count() { return s_frame_count; }

// Adapts the core hook's unsigned value to the signed one the trace takes: 0xFFFFFFFF arrives as
// -1.
void audio_trace_hook(u32 type, u32 value, u32 argument) { audio_trace_event(type, s32(value), argument); }

// The shadow mix follows the session's look: the title's "High-quality SPU"
// setting or a mod's Enhanced Audio.
void spu_init_with_shadow() {
    // Passed on when false as well, so a session without the setting turns off a shadow that an
    // earlier session enabled. It comes before spu_init, so initialisation already runs with the
    // chosen mode.
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq) fmt::print("vexilcast: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
}

// Matches the callback type in CdromServices, whose count is unsigned, to the SPU's int count.
void push_cd_audio(const s16 *frames, u32 count) { spu_cd_audio_push(frames, static_cast<int>(count)); }

// The CD-ROM controller lives in the disc library, beside the devices.
void fill_cdrom_ports(PsxDevicePorts *ports) {
    cdrom_fill_ports(ports);
    // This hook lives in the global core table, not in ports, so it is set when the ports are
    // filled and not when host_attach_devices runs.
    g_psx_hooks.cdrom_notify_game_started = cdrom_notify_game_started;
}

// The general devices go first and the CD-ROM second, so an entry that both set would keep the
// CD-ROM's function.
void fill_device_ports(PsxDevicePorts *ports) {
    devices_fill_ports(ports);
    fill_cdrom_ports(ports);
}

// Same order as the ports: the device library fills the table, then the disc library adds its
// part.
void fill_timed_devices(PsxTimedDevices *devices) {
    devices_fill_timed_devices(devices);
    cdrom_fill_timed_devices(devices);
}

// Whole NTSC frames since the decoder last produced a colour picture.
u32 mdec_frames_since_decode() {
    const s64 age = mdec_color_age_cycles();
    // A negative age means there is no picture to measure from and gives the largest u32. The test
    // must precede the cast to u64, which would turn a negative age into a huge count and make it
    // look like a very old picture.
    if (age < 0) return 0xFFFFFFFFu;
    // Integer division drops the part frame: an age of two and a half frames gives 2, and less
    // than one frame gives 0.
    const u64 frames = u64(age) / PSX_NTSC_FRAME_CYCLES;
    // Clamped one below the largest u32, so that a very old picture can't be mistaken for the "no
    // picture" result.
    return frames > 0xFFFFFFFEu ? 0xFFFFFFFEu : u32(frames);
}

namespace {

// A card write that starts failing is said on screen once; the card module
// says each change on standard error.
void card_notice(int slot, MemcardNoticeKind kind, const char *, const char *reason) {
    // Other kinds of notice are dropped here. Slots count from 0 in the code and from 1 in text
    // for the user, so slot 0 is shown as card 1.
    if (kind == MEMCARD_NOTICE_WRITE_FAILED)
        host_osd_push(fmt::format("Memory card {} not saved: {}", slot + 1, reason).c_str(), 5000);
}

// A card another copy of the program holds plays unsaved; the user is told why.
void say_cards_in_use() {
    for (int slot = 0; slot < 2; ++slot) {
        const char *path = nullptr;
        // An absent card is skipped here because init_memcards warns about it itself; a slot
        // therefore gets one of the two warnings, not both.
        if (!memcard_is_present(slot) || !memcard_in_use_elsewhere(slot)) continue;
        // Asks for the path alone; the null arguments decline the other details. The path stays
        // null if none is given, and the message then uses an empty string.
        memcard_debug_info(slot, &path, nullptr, nullptr, nullptr);
        const std::string text = fmt::format(
            "{}: memory card {} is in use by another copy of the program. This session plays with the card, but "
            "nothing the game saves on it is written; the other copy keeps writing it.",
            path ? path : "", slot + 1);
        launcher_warning_before_window("Memory Card In Use", text.c_str());
    }
}

}  // namespace

// The host's memory-card folder and slot settings. A plug-in's extension
// codec, installed while it activated, stays: the session start cleared the
// last session's before the activation.
void init_memcards(const std::filesystem::path &folder, const char *card1, int card1_enabled, const char *card2,
                   int card2_enabled) {
    const std::string dir = folder.string();
    const MemcardSlotConfig slots[2] = {{card1, card1_enabled}, {card2, card2_enabled}};
    // Installed before the slots are opened, so a notice raised while they open already has
    // somewhere to go.
    memcard_set_notice(card_notice);
    memcard_init_slots(dir.c_str(), slots);
    // Runs after memcard_init_slots because presence and the in-use state are known once the slots
    // have been opened. The static below it registers the exit flush once, however many sessions
    // call this function.
    say_cards_in_use();
    // A card whose last write failed stays dirty; an exit on any path tries it
    // once more.
    static const bool flush_at_exit = std::atexit(memcard_flush_all) == 0;
    (void)flush_at_exit;
    // A slot the guest sees empty although a card is wanted there is the user's to fix.
    for (int slot = 0; slot < 2; ++slot) {
        const char *path = nullptr;
        // A slot switched off in the settings is empty on purpose and gets no warning.
        if (!slots[slot].enabled || memcard_is_present(slot)) continue;
        memcard_debug_info(slot, &path, nullptr, nullptr, nullptr);
        // A path the slot could not take is named as the settings give it.
        const char *wanted = slots[slot].path && *slots[slot].path ? slots[slot].path : nullptr;
        // Picks the most exact location known: the path the card module reports, else the
        // configured one, else the folder. With no reported path and an empty setting, the message
        // names the folder.
        const std::string where = path && *path ? path : wanted ? wanted : dir;
        const std::string text = host_memcard_unavailable_text(where, slot, memcard_unavailable_reason(slot));
        launcher_warning_before_window("Memory Card Not Available", text.c_str());
    }
}

// These small readers give the pad hooks plain function pointers that look up the global on each
// call, so a later change of the flag is seen without attaching again.
int host_is_headless() { return g_headless; }
int host_offline_pad_count() { return g_offline_pad_count; }
u32 host_p1_claimed_buttons() { return g_p1_claimed_buttons; }
int host_controller_mode_locked() { return g_controller_mode_locked; }
int host_savestate_menu_open() { return savestate_menu_open; }
// The service is looked up on each call, not when the hooks are attached, so it may be filled in
// later. While it is null, the answer is 0, meaning closed.
int host_rewind_open() {
    const auto open = host_services().rewind_is_open;
    return open ? open() : 0;
}
// Null-tolerant like host_rewind_open: without a netplay service the session counts as offline.
int host_netplay_active() {
    const auto active = host_services().netplay_active;
    return active ? active() : 0;
}
int host_netplay_resimulating() {
    const auto resimulating = host_services().netplay_resimulating;
    return resimulating ? resimulating() : 0;
}

// Stores functions, not values, so the frame code gets the state at the moment it asks.
void fill_frame_sources(HostFrameSources &sources) {
    sources.cdrom_load_in_progress = cdrom_load_in_progress;
    sources.cdrom_savestate_cd_wait_active = cdrom_savestate_cd_wait_active;
    sources.cdrom_data_read_active = cdrom_data_read_active;
    sources.cdrom_xa_stream_active = cdrom_xa_stream_active;
    sources.mdec_get_decode_count = mdec_get_decode_count;
    sources.bios_boot_turbo_active = psx_bios_hle_boot_turbo_active;
    sources.sio_get_pad_rumble = sio_get_pad_rumble;
    sources.sio_get_multitap = sio_get_multitap;
    sources.sio_set_multitap = sio_set_multitap;
    sources.sio_pad_on_multitap = sio_pad_on_multitap;
    sources.audio_sync_enabled = psx_audio_sync_enabled;
    sources.audio_ring_levels = host_audio_ring_levels;
}

}  // namespace

// An empty result means that both the savestate and the memory-card check accepted the folder.
std::string host_writable_dir_problem(const std::filesystem::path &folder) {
    const std::string text = folder.string();
    // The savestates' names are the longer; the cards' are asked all the same.
    std::string problem = savestate_root_problem(text.c_str());
    // Asked if the savestate check found nothing, so the caller gets one problem at a time, the
    // savestates' first.
    if (problem.empty()) problem = memcard_dir_problem(text.c_str());
    return problem;
}

// Sorts the reason by case-sensitive pieces of its text, so rewording a reason in the card module
// or a system error message can change the advice. A text that matches nothing, including an empty
// one, gets the general advice at the end.
std::string host_memcard_unavailable_text(const std::string &where, int slot, const std::string &reason) {
    const auto has = [&reason](const char *part) { return reason.find(part) != std::string::npos; };
    const char *advice;
    // The order of the tests matters. A reason such as "is 100 bytes long" starts with "is " but
    // contains "bytes", so it skips the second branch and reaches the one about files that are no
    // card image.
    if (has("longer than"))
        advice = "Choose a folder with a shorter path (--memcard-dir, or the memory card settings).";
    else if ((reason.rfind("is ", 0) == 0 && !has("bytes")) || reason == "a folder" || has("not a regular file") ||
             has("chain of links"))
        advice = "Nothing is written over it: move it away, or choose another card file (the memory card settings).";
    else if (has("bytes"))
        advice = "It is not a memory card image; nothing is written over it. Move it away, or choose another card "
                 "file (the memory card settings).";
    else if (has("No such file or directory") || has("Not a directory"))
        advice = "Its folder is not there and cannot be made. Choose a folder that exists (--memcard-dir, or the "
                 "memory card settings).";
    else if (has("Operation not permitted"))
        advice = "The system lets nobody change it, not even its owner (a folder or file marked immutable, say). "
                 "Choose another folder (--memcard-dir, or the memory card settings), or lift that mark "
                 "(chattr -i).";
    else if (has("Read-only file system"))
        advice = "Its file system is mounted read-only. Choose a folder on another (--memcard-dir, or the memory "
                 "card settings).";
    else if (has("Permission denied") || has("read-only"))
        advice = "Choose a folder this user can write to (--memcard-dir, or the memory card settings), or give this "
                 "user the right to write there.";
    else
        advice = "Choose another folder (--memcard-dir, or the memory card settings), or fix that file.";
    // An empty reason has already taken the general advice above; this gives the sentence a cause
    // to print.
    const std::string cause = reason.empty() ? "could not be opened or created" : reason;
    return fmt::format("{}: {}. Memory card {} is not available, so the game sees no card in slot {} and cannot save "
                       "there. {}",
                       where, cause, slot + 1, slot + 1, advice);
}

// Fills tables and registers callbacks; the devices themselves are initialised later, through the
// stored init functions. A new device function that the host should reach has to be added here.
void host_attach_devices() {
    HostServices &services = host_services();
    pgxp_attach_hooks();
    services.fill_device_ports = fill_device_ports;
    services.bios_module_supported = psx_bios_module_supported;
    services.bios_module_known_id = psx_bios_module_known_id;
    services.bios_module_is_cached = psx_bios_module_is_cached;
    services.bios_module_acquire = psx_bios_module_acquire;
    // Passes the counter's address, so the module can read the current frame without a call.
    psx_bios_module_set_frame_counter(&s_frame_count);
    psx_bios_module_set_runtime_table(bios_module_runtime_table);
    services.mdec_init = mdec_init;
    services.mdec_frames_since_decode = mdec_frames_since_decode;
    services.fill_timed_devices = fill_timed_devices;
    services.sio_init = sio_init;
    services.spu_init = spu_init_with_shadow;
    services.cdrom_init = cdrom_init;
    services.cdrom_has_disc = cdrom_has_disc;
    // Value-initialised, so a callback not assigned below is null, not garbage.
    CdromServices cd{};
    cd.spu_cd_audio_reset = spu_cd_audio_reset;
    cd.spu_cd_audio_push = push_cd_audio;
    cd.maybe_deliver_xa_audio = maybe_deliver_xa_audio;
    cd.process_cdda_stream = process_cdda_stream;
    cd.frame_count = host_frame_count;
    cd.event_ring_record = event_ring_record;
    cd.event_ring_record_aux = event_ring_record_aux;
    cd.savestate_set_disc_scope = savestate_set_disc_scope;
    // Handed over once the fields are set; a new callback belongs above this line.
    cdrom_set_services(&cd);
    // The service points to the wrapper above, not to the card module's function of the same name,
    // so the warnings and the exit flush come with it.
    services.memcard_init_slots = init_memcards;
    services.refresh_player_devices = refresh_player_devices;
    services.close_players = close_players;
    services.sample_pad_into_sio = sample_pad_into_sio;
    services.apply_input_override_to_sio = apply_input_override_to_sio;
    services.set_pads_released = set_pads_released;
    services.apply_input_override_port2 = apply_input_override_port2;
    services.env_pad_hold_apply = env_pad_hold_apply;
    // Also starts with null callbacks. Some selfcheck functions go both into this table and into
    // the services, so a replacement has to be made in both places.
    PadHostHooks pad_hooks{};
    pad_hooks.osd_push = host_osd_push;
    pad_hooks.ui_capture_active = psx_host_ui_capture_active;
    pad_hooks.savestate_guard_predicate = savestate_input_guard_active;
    pad_hooks.headless = host_is_headless;
    pad_hooks.offline_pad_count = host_offline_pad_count;
    pad_hooks.p1_claimed_buttons = host_p1_claimed_buttons;
    pad_hooks.controller_mode_locked = host_controller_mode_locked;
    pad_hooks.netplay_active = host_netplay_active;
    pad_hooks.netplay_resimulating = host_netplay_resimulating;
    pad_hooks.selfcheck_input_locked = psx_selfcheck_input_locked;
    pad_hooks.selfcheck_resim_active = psx_selfcheck_resim_active;
    pad_hooks.selfcheck_mash_override = psx_selfcheck_mash_override;
    pad_hooks.selfcheck_note_pad = psx_selfcheck_note_pad;
    pad_hooks.savestate_menu_open = host_savestate_menu_open;
    pad_hooks.rewind_open = host_rewind_open;
    pad_hooks.runtime_menu_open = psx_runtime_menu_is_open;
    pad_hooks.start_consumer_enabled = psx_start_consumer_enabled;
    pad_hooks.start_consumer_offline_frame = psx_start_consumer_offline_frame;
    pad_hooks.start_consumer_note = psx_start_consumer_note;
    pad_hooks.start_bisect_enabled = psx_start_bisect_enabled;
    pad_hooks.start_bisect_log = psx_start_bisect_log;
    pad_hooks.netplay_start_held = netplay_sdl_start_held;
    services.selfcheck_finish_frame = psx_selfcheck_finish_frame;
    services.selfcheck_flush_load = psx_selfcheck_flush_load;
    services.selfcheck_resim_active = psx_selfcheck_resim_active;
    services.selfcheck_replay_input = psx_selfcheck_replay_input;
    services.selfcheck_input_locked = psx_selfcheck_input_locked;
    // A lambda without captures converts to a plain function pointer; it turns the result into
    // exactly 1 or 0.
    services.local_mouse_installed = [] { return psx_local_mouse_installed() ? 1 : 0; };
    services.selfcheck_mash_override = psx_selfcheck_mash_override;
    // The services set since pad_hooks was declared don't touch that table; what matters is that
    // its own fields are complete by now.
    pad_sampling_set_host_hooks(&pad_hooks);
    services.memcard_flush_all = memcard_flush_all;
    services.rumble_tick = host_rumble_tick;
    services.claim_shortcut_buttons = host_claim_shortcut_buttons;
    services.frame_toggles = host_frame_toggles;
    services.acceleration_tick = host_acceleration_tick;
    fill_frame_sources(host_frame_sources());
    services.jogcon_ffb_set_player_enabled = psx_jogcon_ffb_set_player_enabled;
    services.jogcon_ffb_stop_all = host_jogcon_ffb_stop_all;
    bind_files_set_exe_dir(exe_dir_from_argv);
    // Gives the idle skip the two CD-ROM facts it can ask for: whether a load is running, and how
    // many cycles remain until the interrupt.
    const PsxIdleCdrom idle_cd{cdrom_load_in_progress, cdrom_cycles_to_irq};
    psx_idle_skip_set_cdrom(&idle_cd);
    services.audio_ring_init = host_audio_ring_init;
    services.audio_ring_pull = host_audio_ring_pull;
    services.audio_ring_free = host_audio_ring_free;
    services.audio_pump = host_audio_frame_gate_and_pump;
    spu_shadow_install_hooks(host_frame_count);
    g_psx_hooks.audio_trace_event = audio_trace_hook;
}
