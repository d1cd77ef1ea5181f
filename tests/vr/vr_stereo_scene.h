// A synthetic scene of the guest game for the stereo plug-in: guest RAM that
// holds the game's display, world, camera and ordering-table records, and a
// dispatch table that stands in for the game's routines. Each routine logs
// its arguments outside guest memory; the world routine reaches the hooked
// culling and weapon routines and leaves a marker per eye through GP0.
// Shared by the plug-in's tests and its benchmark.
#pragma once

#include <vector>

#include "brv_mkb_world.h"
#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "gl_internal.h"
#include "gl_xr_test_services.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "host_time.h"
#include "mod_plugins.h"
#include "mod_services.h"
#include "pgxp.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_openxr.h"
#include "psx_ports.h"
#include "psx_vr_stereo.h"
#include "render_pass.h"
#include "render_pass_plan.h"
#include "state_test_util.h"
#include "vr_head_frustum.h"

namespace vr_stereo_scene {

inline constexpr u32 kWorld = 0x80110000u, kCamera = 0x80120000u, kPlayer = 0x80130000u, kScene = 0x80140000u;
inline constexpr u32 kWorldList = 0x80150000u, kOt = 0x80160000u;
inline constexpr u32 kMpCamera = 0x80170000u, kMpList = 0x80180000u, kMpWorld = 0x80190000u, kMpOt = 0x801A0000u;
inline constexpr u32 kEntity = 0x801B0000u;
inline constexpr u32 kWorldRoutine = 0x8006C714u, kMpWorldRoutine = 0x800677FCu;

struct Call {
    u32 address, a0, a1, a2;
    int eye;
    u32 ofx = 0, ofy = 0;
};
inline std::vector<Call> g_calls;

inline u32 kseg0(u32 address) { return (address & 0x1FFFFFFFu) | 0x80000000u; }

// The plug-in's registered hook at an address, as the mod runtime would run it.
inline const VexilCastV4::ModFunctionEntryHook *hook_at(u32 address) {
    static std::vector<VexilCastV4::ModFunctionEntryHook> hooks;
    hooks = VexilCastV4::mod_function_entry_hooks(PSX_VR_STEREO_PLUGIN_ID);
    for (const VexilCastV4::ModFunctionEntryHook &h : hooks)
        if (kseg0(h.address) == address) return &h;
    return nullptr;
}

// Each eye leaves a 32 x 40 block at its own place: red left, blue right.
inline void draw_marker(int eye) {
    psx_mod_write_word(0x1F801810u, 0x02000000u | (eye == 0 ? 0x0000FFu : 0xFF0000u));
    psx_mod_write_word(0x1F801810u, u32(eye == 0 ? 64 : 320) | 100u << 16);
    psx_mod_write_word(0x1F801810u, 32u | 40u << 16);
}

// Routines the world routine reaches through the plug-in's filters. They are
// not logged; the game's culling leaves a list of its own.
inline constexpr u32 kWeaponDraw = 0x80080DD4u, kWeaponVertices = 0x80084718u;
inline constexpr u32 kGameCullLeaf = 0x801C0F00u;
inline int g_game_culls = 0;

// What the world routine found once the culling was done, per eye.
struct CullSeen {
    int eye;
    int game_routine;  // the game's own culling ran
    u32 count, cleared, h;
    std::vector<u32> leaves;  // the first entries of the visible-leaf list
};
inline std::vector<CullSeen> g_culls;

// As the mod runtime runs a hooked routine: the filter first, the routine when it declines.
inline void call_hooked(CPUState *ctx, u32 address) {
    const VexilCastV4::ModFunctionEntryHook *hook = hook_at(address);
    if (!hook || !hook->filter || !hook->filter(ctx, address)) psx_dispatch_call(ctx, address, ctx->gpr[31]);
}

// The game's buffer set-up: drawing area (0, 0)-(511, 239), no offset.
inline void draw_environment() {
    psx_mod_write_word(0x1F801810u, 0xE3000000u);
    psx_mod_write_word(0x1F801810u, 0xE4000000u | 239u << 10 | 511u);
    psx_mod_write_word(0x1F801810u, 0xE5000000u);
}

inline void game_cull() {
    ++g_game_culls;
    psx_mod_write_word(kVrCullList, kGameCullLeaf);
    psx_mod_write_word(kVrCullCount, 1);
}

// The world routine culls the level tree whose root the world record holds at
// +0x10, then draws the player's weapon (the camera's word at +0x100).
inline void world_routine(CPUState *ctx) {
    const int eye = psx_vr_stereo_current_eye();
    const u32 a0 = ctx->gpr[4];
    ctx->gpr[4] = psx_mod_read_word(kWorld + 0x10);
    const int game_culls = g_game_culls;
    call_hooked(ctx, kVrCullRoutine);
    CullSeen seen{};
    seen.eye = eye;
    seen.game_routine = g_game_culls != game_culls;
    seen.count = psx_mod_read_word(kVrCullCount);
    seen.cleared = psx_mod_read_word(kVrCullCleared);
    seen.h = ctx->cop2_ctrl[26];
    for (u32 i = 0; i < seen.count && i < 8; ++i) seen.leaves.push_back(psx_mod_read_word(kVrCullList + 4 * i));
    g_culls.push_back(seen);
    ctx->gpr[4] = kEntity;
    call_hooked(ctx, kWeaponVertices);
    ctx->gpr[4] = psx_mod_read_word(kCamera + 0x100);
    call_hooked(ctx, kWeaponDraw);
    ctx->gpr[4] = a0;
    draw_marker(eye);
}

inline void guest_routine(CPUState *ctx, u32 address, u32) {
    address = kseg0(address);
    if (address == kVrCullRoutine) return game_cull();
    if (address == kWeaponDraw || address == kWeaponVertices) return;
    g_calls.push_back({address, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], psx_vr_stereo_current_eye(), ctx->cop2_ctrl[24],
                       ctx->cop2_ctrl[25]});
    if (address == 0x80017348u) draw_environment();
    if (address == kWorldRoutine || address == kMpWorldRoutine) world_routine(ctx);
}

inline void dispatch(CPUState *ctx, u32 address) { guest_routine(ctx, address, 0); }

inline PsxBiosBackend &backend() {
    static PsxBiosImage image{};
    static PsxBiosBackend b{&image, dispatch, guest_routine, nullptr, 0, nullptr, 0, 0, "TEST"};
    image.size = PSX_BIOS_BYTES;
    image.image_id = "TEST";
    return b;
}

using brv_mkb_world::w16;
using brv_mkb_world::w32;

inline void display_record(u32 record, u16 w, u16 h) {
    w16(record, 0);
    w16(record + 2, 0);
    w16(record + 4, w);
    w16(record + 6, h);
}

// The single-player scene: display index 1 selects the first record.
inline void single_player_world(u16 height = 240) {
    w32(0x8009C824u, 1);
    display_record(0x8009A7A0u, 512, height);
    w32(0x8009CC64u, kWorld);
    g_psx_ram[(kWorld + 0x58F) & 0x1FFFFF] = 1;
    w32(kWorld + 0x58C, 0x01000001u);
    w32(0x8009D654u, kCamera);
    w32(kCamera + 0x388, kPlayer);
    w32(0x8009D638u, kScene);
    w32(0x8009D64Cu, kWorldList);
    w32(0x8009C838u, kOt);
    w32(0x8009C83Cu, 1);
    w32(kOt, 0x00FFFFFFu);
}

inline void multiplayer_world() {
    w32(0x8008CE50u, 0x27BDFFE0u);
    w32(0x80045908u, 0x0C019647u);
    w32(0x8009943Cu, kMpCamera);
    w32(kMpCamera + 8, 1);
    w32(0x8009942Cu, kMpCamera);
    w32(0x80099418u, kMpList);
    w32(0x80099434u, kMpWorld);
    w32(0x80098B84u, kMpOt);
    w32(0x80098B70u, 1);
    display_record(0x80096AECu, 512, 120);
}

inline u64 g_clock_us = 1000000;
inline const PsxHostClock kStepClock = {[] { return ++g_clock_us; }, [] { return u64(1000000); },
                                        [](u64 micros) { g_clock_us += micros; }};

// The whole machine with the test dispatch table, the GPU core on the OpenGL
// renderer with the OpenXR session behind it, and the render-pass engine.
struct Machine {
    GpuServices gpu_services{};
    GlServices gl_services{};

    // 0 when the renderer cannot start on the window.
    int set_up(SDL_Window *window) {
        state_machine_reset();
        if (!psx_bios_activate(&backend())) return 0;
        dirty_ram_dispatch_reset_for_boot();
        dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
        g_psx_hooks.render_pass_store_to = render_pass_store_to;
        g_psx_hooks.render_pass_mmio_read_allowed = render_pass_mmio_read_allowed;
        g_state_cpu.gpr[29] = 0x801FEF00u;
        g_state_cpu.gpr[31] = 0x80010000u;
        gpu_services = GpuServices{};
        gpu_services.gl_backend_get = gl_backend_get;
        pgxp_fill_gpu_services(&gpu_services);
        gpu_set_services(&gpu_services);
        gr_set_backend(GPU_RENDERER_OPENGL);
        gpu_init();
        if (!gl_renderer_init_context(window)) return 0;
        gl_renderer_pass_journal_services(&gl_services);
        psx_openxr_fill_gl_services(&gl_services);
        gl_set_services(&gl_services);
        render_pass_set_renderer(gl_renderer_render_passes());
        render_pass_reset_session();
        gl_renderer_stereo_reset();
        psx_host_set_clock(&kStepClock);
        g_calls.clear();
        g_culls.clear();
        g_game_culls = 0;
        return 1;
    }
    // The renderer's shutdown ends an OpenXR session through its services.
    void tear_down() {
        psx_host_set_clock(nullptr);
        gl_renderer_stereo_reset();
        render_pass_set_renderer(nullptr);
        gl_renderer_shutdown();
        gl_set_services(nullptr);
        gpu_set_services(nullptr);
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        psx_bios_activate(psx_bios_bundled());
        dirty_ram_dispatch_reset_for_boot();
        psx_set_core_hooks(nullptr);
    }
};

// Registers the plug-in with the options in the environment and activates it.
inline void start_plugin() {
    VexilCastV4::mod_clear_registered_plugins();
    psx_register_brv_vr_stereo_plugin();
    VexilCastV4::mod_invoke_activation_plugin(PSX_VR_STEREO_PLUGIN_ID);
}

// The game reaches its frame-wait routine; the stereo successes it added.
inline u32 run_frame(u32 address = 0x80090B80u) {
    const u32 before = psx_vr_stereo_success_count();
    if (const auto *wait = hook_at(address)) wait->entry(&g_state_cpu, address);
    return psx_vr_stereo_success_count() - before;
}

}  // namespace vr_stereo_scene
