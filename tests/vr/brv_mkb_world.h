// Synthetic guest RAM for the mouse-and-keyboard layer: a player with its
// input block and a camera where the game keeps them, and the checked code
// ranges made known as they stand in RAM.
#pragma once

#include <cstring>

#include "brv_mkb_guest.h"
#include "cpu_state.h"
#include "fntrace.h"
#include "gpu_gl_renderer.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "psx_types.h"

namespace brv_mkb_world {

constexpr u32 kPlayer = 0x80100000u;
constexpr u32 kInput = kPlayer + 0x3CC;
constexpr u32 kCamera = 0x80120000u;

inline void w32(u32 address, u32 value) { std::memcpy(g_psx_ram + (address & 0x1FFFFFu), &value, 4); }
inline void w16(u32 address, u16 value) { std::memcpy(g_psx_ram + (address & 0x1FFFFFu), &value, 2); }
inline void w8(u32 address, u8 value) { g_psx_ram[address & 0x1FFFFFu] = value; }
inline u32 r32(u32 address) {
    u32 value;
    std::memcpy(&value, g_psx_ram + (address & 0x1FFFFFu), 4);
    return value;
}
inline u16 r16(u32 address) {
    u16 value;
    std::memcpy(&value, g_psx_ram + (address & 0x1FFFFFu), 2);
    return value;
}

// Every range's reference becomes what RAM holds there now.
inline void know_code() {
    for (int range = 0; range < BRV_MKB_RANGES; ++range)
        brv_mkb_guest_set_reference_for_test(range, brv_mkb_guest_signature(range), 1);
}

// Pattern words 0x24000000 + i in every range, then known.
inline void place_code() {
    for (int range = 0; range < BRV_MKB_RANGES; ++range) {
        const u32 start = brv_mkb_guest_range_start(range);
        for (u32 at = start; at < brv_mkb_guest_range_end(range); at += 4) w32(at, 0x24000000u + (at - start) / 4);
    }
    know_code();
}

inline void forget_code() {
    for (int range = 0; range < BRV_MKB_RANGES; ++range) brv_mkb_guest_set_reference_for_test(range, 0, 0);
}

inline void place_player(u32 p) {
    w32(p + 0x008, 1);
    w32(p + 0x388, p + 0x3CC);
    w32(p + 0x3CC + 0x1C8, 7);  // an input state that takes mouse look
    w32(0x8009D654u, p);
}

inline void place_camera() {
    w32(kCamera + 0x008, 2);
    w32(kCamera + 0x388, kCamera + 0x3CC);
    w32(kCamera + 0x36C, 0x800473DCu);
    w32(kCamera + 0x3D8, 3);
    w32(0x8009D678u + 4 * 3, kPlayer);
    w32(0x8009D638u, kCamera);
}

// The registers at the hooked sites where s2 holds the player, s1 its input
// block and v0 the value a hook may change.
inline CPUState player_site_regs(u32 v0 = 0) {
    CPUState ctx{};
    ctx.gpr[18] = kPlayer;
    ctx.gpr[17] = kInput;
    ctx.gpr[2] = v0;
    return ctx;
}

// The camera update as the game calls it for the camera.
inline CPUState camera_call_regs() {
    CPUState ctx{};
    ctx.gpr[4] = kCamera;
    ctx.gpr[31] = 0x8006BDF4u;
    return ctx;
}

// Stands for a running OpenXR session while set.
inline int g_xr_session = 0;
inline int xr_session_active() { return g_xr_session; }

// A started game in play: the objects and known code in otherwise empty RAM,
// no render pass, no OpenXR session (the renderer's entry asks g_xr_session).
inline void enter_play() {
    std::memset(g_psx_ram, 0, 0x200000);
    place_code();
    place_player(kPlayer);
    place_camera();
    fntrace_restore_game_started(1);
    g_psx_render_pass_active = 0;
    g_xr_session = 0;
    GlServices services{};
    services.psx_openxr_session_active = xr_session_active;
    gl_set_services(&services);
}

inline void leave_play() {
    forget_code();
    fntrace_restore_game_started(0);
    g_psx_render_pass_active = 0;
    gl_set_services(nullptr);
}

}  // namespace brv_mkb_world
