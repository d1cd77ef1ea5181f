#include "guest_boot.h"

#include <fmt/core.h>

#include <cstdio>

#include "atomic_file.h"
#include "bios_hle.h"
#include "debug_server.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_slice.h"
#include "fntrace.h"
#include "freeze_heartbeat.h"
#include "gpu.h"
#include "gpu_gl_renderer.h"
#include "host_debug.h"
#include "host_env.h"
#include "host_frame.h"
#include "host_output.h"
#include "host_present.h"
#include "host_rewind.h"
#include "host_savestate.h"
#include "idle_skip.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_fatal.h"
#include "psx_ports.h"
#include "psx_rewind.h"
#include "psx_selfcheck.h"
#include "runtime_paths.h"
#include "savestate.h"
#include "scheduler.h"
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

// The self-check puts the host frame counter back with each reload.
void attach_selfcheck(CPUState *ctx, const HostStartup &startup) {
    s_session_cpu = ctx;
    g_psx_hooks.host_polls = safe_point_polls;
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
    present_session_reset();
    gpu_set_vblank_callback(sdl_vblank_present);

    static CPUState context;
    CPUState *ctx = &context;
    psx_cpu_reset(ctx);
    debug_server_set_cpu(ctx);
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

    // The game is set up: from here a still guest is a freeze.
    freeze_heartbeat_start("psx-runtime");
    const u32 end = psx_scheduler_run(ctx);
    if (end == PSX_SCHED_LOBBY) {
        teardown_game_session_keep_lobby();
        SDL_Quit();
        return 0;
    }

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
