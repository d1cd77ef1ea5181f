#include "guest_boot.h"

#include <fmt/core.h>

#include <cstdio>

#include "atomic_file.h"
#include "bios_hle.h"
#include "config_paths.h"
#include "debug_server.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_slice.h"
#include "disc_launch.h"
#include "fntrace.h"
#include "freeze_heartbeat.h"
#include "gpu.h"
#include "gpu_gl_renderer.h"
#include "host_debug.h"
#include "host_env.h"
#include "host_frame.h"
#include "host_netplay.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_present.h"
#include "host_rewind.h"
#include "host_savestate.h"
#include "idle_skip.h"
#include "launcher_callbacks.h"
#include "memory.h"
#include "mod_netplay.h"
#include "mod_runtime.h"
#include "player_input.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_fatal.h"
#include "psx_lobby_client.h"
#include "psx_netplay.h"
#include "psx_ports.h"
#include "psx_rewind.h"
#include "psx_selfcheck.h"
#include "runtime_paths.h"
#include "savestate.h"
#include "scheduler.h"
#include "session.h"
#include "session_control.h"

namespace {

constexpr u32 EXIT_TRACE_TAIL = 128;
constexpr u32 EXIT_TRACE_STACK_WORDS = 40;

const char *bios_image_name() {
    const PsxBiosImage *image = psx_bios_active ? psx_bios_active->image : nullptr;
    return image && image->image_id && *image->image_id ? image->image_id : "?";
}

CPUState *s_session_cpu = nullptr;

// The host's polls at the guest's safe point, after the savestate poll and in
// this order (no netplay snapshot poll: there is no transport).
void safe_point_polls(u32 resume) {
    psx_selfcheck_poll(s_session_cpu, resume);
    psx_rewind_poll(s_session_cpu, resume);
}

int session_sync_active() { return psx_netplay_active() || psx_selfcheck_enabled() ? 1 : 0; }

// The self-check puts the host frame counter back with each reload.
void attach_selfcheck(CPUState *ctx, const HostStartup &startup) {
    s_session_cpu = ctx;
    g_psx_hooks.host_polls = safe_point_polls;
    g_psx_hooks.session_sync_active = session_sync_active;
    SelfCheckFrontend frontend{};
    frontend.on_rb_snap_loaded = psx_frontend_on_rb_snap_loaded;
    frontend.set_host_frame = [](u64 frame) { s_frame_count = frame; };
    psx_selfcheck_set_frontend(&frontend);
    psx_selfcheck_init(ctx, memory_get_bios_checksum(), startup.config ? startup.config->entry_pc : 0);
}

int env_or(int env, bool configured) { return env >= 0 ? env : configured ? 1 : 0; }

void plan_bios_hle(const HostStartup &startup) {
    HostEnvBoot boot;
    host_env_read_boot(&boot, 0);
    const VexilCastV4::GameConfig defaults;
    const VexilCastV4::GameConfig &game = startup.config ? *startup.config : defaults;
    PsxBiosHlePlanRequest request{};
    request.hle_wanted = u32(env_or(boot.bios_hle, startup.bios_hle));
    request.keep_intro = u32(env_or(boot.bios_hle_keep_intro, startup.bios_hle_keep_intro));
    request.fast_boot = startup.fast_boot ? 1 : 0;
    // Every peer boots the same way when the title's netplay profile says how.
    const VAVEreNetplayProfile *profile = psx_mod_netplay_profile();
    if (psx_netplay_active() && profile && profile->boot_skip) {
        request.fast_boot = 1;
        request.hle_wanted = 0;
        request.keep_intro = 0;
    }
    request.image_has_deliver_event = psx_bios_image.deliver_event_ret != 0;
    request.image_has_shell_entry = psx_bios_image.shell_entry_phys != 0;
    request.game_configured = game.entry_pc != 0;
    PsxBiosHlePlan plan{};
    psx_bios_hle_plan(&plan, &request);
    if (plan.call_hle_unavailable)
        fmt::print(
            "vexilcast: bios_hle kernel-call tier unavailable on {} (no DeliverEvent anchor); kernel calls stay LLE\n",
            bios_image_name());
    if (plan.boot_skip_unavailable)
        fmt::print("vexilcast: BIOS boot-skip unavailable on {} (no shell entry anchor); playing the real intro\n",
                   bios_image_name());
    psx_bios_hle_configure(int(plan.call_hle_on), int(plan.boot_skip_on));
    fmt::print("vexilcast: bios_backend={}  bios_boot={}  image={}\n", psx_bios_hle_backend_name(),
               psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", bios_image_name());
}

// The netplay session the configuration asks for, started before the guest
// boots: -1 when the boot goes on, else the process exit status.
int start_netplay(HostStartup &startup) {
    PsxNetplayConfig &net = startup.netplay;
    const VexilCastV4::GameConfig *game = startup.config ? &*startup.config : nullptr;
    if (g_session_disc_path.empty()) {
        fmt::print(stderr,
                   "vexilcast: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue "
                   "dump)\n");
        return 1;
    }
    const std::filesystem::path disc = VexilCastV4::path_from_utf8(g_session_disc_path);
    const std::string game_serial = game && !game->disc_serials.empty() ? game->disc_serials.front() : std::string();
    const VexilCastV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
    const VexilCastV4::DiscIdentity identity =
        VexilCastV4::identify_disc(disc, expected_serial_for_disc(disc, game_serial), game ? game->disc_crc : 0,
                                   game && game->has_disc_crc, false, &expect);
    g_session_disc_fp = identity.toc_fingerprint;
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    g_session_netplay_disc_ok = identity.netplay_ok && !g_session_disc_fp.empty() ? 1 : 0;
    if (!g_session_netplay_disc_ok) {
        fmt::print(stderr, "vexilcast: netplay refused \xE2\x80\x94 disc mount not valid for online ({})\n",
                   identity.netplay_message.empty() ? "TOC fingerprint missing or policy failed"
                                                    : identity.netplay_message);
        return 1;
    }
    if (!net.bind[0]) {
        fmt::print(stderr, "vexilcast: netplay refused \xE2\x80\x94 empty bind (bind='{}' peer='{}' session={})\n",
                   net.bind, net.peer, net.session_id);
        return 1;
    }
    net.input_player = netplay_choose_input_player(net.input_player, net.slot, g_players[0].kind != PLAYER_NONE,
                                                   g_players[1].kind != PLAYER_NONE);
    net.slots = 2;

    // The session's content: the mod plan every peer must resolve to.
    std::string plan;
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    if (g_netplay_content_negotiation && !(net.mode != 2 && caps && caps->caps != 0))
        plan = VexilCastV4::mod_runtime_session_plan_fp();
    const u32 scale = u32(psx_guest_cycle_scale_config());
    if (scale != 1) {
        plan = netplay_tag_plan_fp(plan, netplay_cycle_scale_tag(scale, g_psx_gcs_batch));
        fmt::print("vexilcast: netplay requires guest_cycle_scale {}, batch profile {} on every peer\n", scale,
                   g_psx_gcs_batch ? 1 : 0);
    }
    std::snprintf(net.content_fp, sizeof net.content_fp, "%s", plan.c_str());

    const int started = psx_netplay_start(&net);
    if (started <= 0) {
        const std::string text = netplay_start_failure(started, net);
        if (!g_netplay_from_lobby) return 1;
        netplay_soft_exit("netplay_start_failed");
        g_netplay_exit_reason_text = text;
        return -1;
    }
    apply_netplay_local_viewport_aspect(1);
    fmt::print("vexilcast: netplay transport={} slot={} input_player={} delay={} force_turn={} bind={} peer={} "
               "session={}\n",
               psx_netplay_transport_name(), net.slot, net.input_player, net.delay, net.force_turn, net.bind, net.peer,
               net.session_id);
    return -1;
}

// The first guest frame waits for the peer; from then on the session runs in lockstep.
void arm_netplay_lockstep() {
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_EVENT_QUIT);
    fmt::print("vexilcast: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
    std::fflush(stdout);
    netplay_barrier_admit(-1);
    if (psx_return_to_lobby_requested()) return;
    g_netplay_vsync_forced_off = 1;
    apply_present_cadence();
    if (g_idle_skip_enabled > 0) {
        g_idle_skip_enabled = 0;
        fmt::print("vexilcast: netplay \xE2\x80\x94 idle_skip forced off\n");
    }
    g_auto_skip_fmv = 0;
    fmt::print("vexilcast: netplay lockstep armed (sim_tick={}, vsync off)\n", psx_netplay_sim_tick());
}

// Back to the lobby: the session goes, the lobby client and SDL with it.
int return_to_lobby() {
    teardown_game_session_keep_lobby();
    VexilCastV4::mod_runtime_end_netplay();
    psx_lobby_disconnect();
    SDL_Quit();
    return 0;
}

}  // namespace

std::string host_exit_trace_json(const CPUState *ctx) {
    std::string out = fmt::format(
        "{{\n  \"final_pc\": \"0x{:08X}\",\n  \"final_ra\": \"0x{:08X}\",\n  \"final_sp\": \"0x{:08X}\",\n"
        "  \"fntrace_seq\": {},\n  \"tail\": [\n",
        ctx->pc, ctx->gpr[31], ctx->gpr[29], g_fntrace_seq);
    if (g_fntrace_ring) {
        const u64 count = g_fntrace_seq < EXIT_TRACE_TAIL ? g_fntrace_seq : EXIT_TRACE_TAIL;
        for (u64 seq = g_fntrace_seq - count; seq < g_fntrace_seq; ++seq) {
            const PsxFntraceEntry &e = g_fntrace_ring[seq % PSX_FNTRACE_ENTRIES];
            out += fmt::format(
                "    {{\"seq\":{},\"frame\":{},\"target\":\"0x{:08X}\",\"ra\":\"0x{:08X}\",\"sp\":\"0x{:08X}\","
                "\"a0\":\"0x{:08X}\",\"a1\":\"0x{:08X}\"}}{}\n",
                seq, e.frame, e.address, e.r31, e.r29, e.a0, e.a1, seq + 1 < g_fntrace_seq ? "," : "");
        }
    }
    out += "  ],\n  \"stack\": [\n";
    const u32 base = (ctx->gpr[29] - 64u) & ~3u;
    for (u32 i = 0; i < EXIT_TRACE_STACK_WORDS; ++i) {
        const u32 address = base + 4 * i;
        const u32 value = ctx->read_word ? ctx->read_word(address) : 0;
        out += fmt::format("    {{\"addr\":\"0x{:08X}\",\"val\":\"0x{:08X}\"}}{}\n", address, value,
                           i + 1 < EXIT_TRACE_STACK_WORDS ? "," : "");
    }
    out += "  ]\n}\n";
    return out;
}

bool host_write_exit_trace(const CPUState *ctx, const char *path) {
    return psx::atomic_write_file(path, host_exit_trace_json(ctx));
}

int host_guest_boot(HostStartup &startup) {
    const bool netplay = startup.netplay.enabled != 0;
    if (netplay && psx_mod_netplay_requires_texture_banks() && !psx_mod_texture_banks_supported()) {
        fmt::print(stderr,
                   "vexilcast: this title's netplay profile requires OpenGL retained texture banks; the backend is "
                   "unavailable\n");
        shutdown_runtime();
        host_output_shutdown();
        return 1;
    }
    present_session_reset();
    host_frame_session_start();
    gpu_set_vblank_callback(sdl_vblank_present);
    g_psx_hooks.gpu_vblank_clear_deferred_present = gpu_vblank_clear_deferred_present;
    if (netplay) {
        const int refused = start_netplay(startup);
        if (refused >= 0) {
            // Nothing of the guest ran: no card or setting has changed.
            shutdown_runtime();
            host_output_shutdown();
            return refused;
        }
    }

    static CPUState context;
    CPUState *ctx = &context;
    psx_cpu_reset(ctx);
    debug_server_set_cpu(ctx);
    psx_netplay_bind_cpu(ctx);
    psx_netplay_bind_guest_saves();
    savestate_attach_core_hooks(ctx);
    host_rewind_session_start(startup.config ? startup.config->entry_pc : 0);
    host_savestate_session_start(startup);
    attach_selfcheck(ctx, startup);
    plan_bios_hle(startup);
    HostEnvBoot boot;
    host_env_read_boot(&boot, 0);
    host_apply_boot_traces(boot);

    fmt::print("vexilcast runtime: executing from PC=0x{:08X}\n", ctx->pc);
    fmt::print("vexilcast: thread scheduler = {} (PSX_HLE_SCHEDULER)\n",
               psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);

    if (psx_netplay_active()) arm_netplay_lockstep();
    if (g_netplay_from_lobby && psx_return_to_lobby_requested()) return return_to_lobby();

    // The game is set up: from here a still guest is a freeze.
    freeze_heartbeat_start("psx-runtime");
    const u32 end = psx_scheduler_run(ctx);
    if (end == PSX_SCHED_LOBBY) return return_to_lobby();

    host_write_exit_trace(ctx, HOST_EXIT_TRACE_FILE);
    if (host_env_exit_halt()) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");

    fmt::print("vexilcast runtime: execution completed, PC=0x{:08X}\n", ctx->pc);
    fmt::print(
        "vexilcast runtime: [slice diag] slice_fired={} slice_irq_taken={} dirty_insns={} exit_pc=0x{:08X} "
        "reason={} iter={} dispatchable={} dirty={} in_text={} want={}\n",
        g_slice_fired, g_slice_irq_taken, g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason,
        g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
    std::fflush(stdout);

    shutdown_runtime();
    host_output_shutdown();
    return 0;
}
