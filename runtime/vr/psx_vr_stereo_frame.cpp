// The stereo frame: at the game's frame-wait routine both eyes are drawn
// again by replaying the game's own draw routines inside a render-pass pair.
#include <cmath>
#include <cstring>

#include "brv_vr_aim.h"
#include "brv_vr_hud.h"
#include "cpu_state.h"
#include "gpu.h"
#include "gpu_gl_renderer.h"
#include "mod_services.h"
#include "psx_dispatch.h"
#include "psx_openxr_records.h"
#include "psx_vr_stereo_internal.h"
#include "vr_pose_math.h"

namespace {

constexpr double kLeftFov[4] = {-0.890127, 0.645328, 0.716254, -0.910357};
constexpr double kRightFov[4] = {-0.645328, 0.890127, 0.716254, -0.910357};
constexpr u32 kGuestViewH = 400;

u8 s_hud_capture[kVrHudCaptureBytes];

struct HudDrawUser {
    const VAVEreRenderPass *request;
    u32 colour;
};

u32 rd(u32 address) { return psx_mod_read_word(address); }

void stage_begin(int stage) {
    if (g_vr.opt.frame_trace) psx_mod_frame_trace_stage_begin(stage);
}
void stage_end(int stage) {
    if (g_vr.opt.frame_trace) psx_mod_frame_trace_stage_end(stage);
}

VAVEreRenderView identity_view() {
    VAVEreRenderView v{};
    v.struct_size = sizeof(VAVEreRenderView);
    v.rotation[0] = v.rotation[4] = v.rotation[8] = 4096;
    return v;
}

// The game's own HUD panels leave the ordering table, walked from its first entry.
void unlink_hud_panels() {
    const u32 m = rd(0x8009C83Cu);
    u32 prev = rd(0x8009C838u);
    const u32 list_lo = 0x800AB970u + 3072u * m, list_hi = 0x800ABC70u + 3072u * m;
    const u32 panel = 0x800AD170u + 40u * m;
    for (int step = 0; step < 4096; ++step) {
        const u32 prev_word = rd(prev);
        const u32 link = prev_word & 0xFFFFFFu;
        if (link == 0xFFFFFFu || (link & 3u) || link >= 0x200000u) break;
        const u32 u = link | 0x80000000u;
        const u32 word = rd(u);
        const u32 length = word >> 24;
        const u32 command = psx_mod_read_byte(u + 7);
        const bool listed = u >= list_lo && u < list_hi && (u - list_lo) % 48u == 0 && length == 11 &&
                            (command & 0xFCu) == 0x28u;
        const bool boxed = u == panel && length == 9 && (command & 0xFCu) == 0x2Cu;
        if (listed || boxed) {
            psx_mod_write_word(prev, (prev_word & 0xFF000000u) | (word & 0xFFFFFFu));
            continue;
        }
        prev = u;
    }
}

// Player HUD text entries: the first word names one of the player's two text slots.
bool own_text(u32 entry, u32 player) {
    const u32 first = rd(entry);
    return first == player + 0x108u || first == player + 0x10Cu;
}

int build_openxr_views(const VAVEreRenderPass &r) {
    const VrStereoOptions &o = g_vr.opt;
    if (!psx_mod_openxr_begin(r.w, r.h, o.units_per_meter)) return 0;
    if (!psx_mod_openxr_view(0, &g_vr.views[0]) || !psx_mod_openxr_view(1, &g_vr.views[1])) {
        psx_mod_openxr_end(0);
        return 0;
    }
    for (VAVEreRenderView &v : g_vr.views) {
        if (o.authored_focal) v.view_h = kGuestViewH;
        if (o.eye_scale != 1.0)
            for (int i = 0; i < 3; ++i) {
                v.translation_d[i] *= o.eye_scale;
                v.translation[i] = s32(std::llround(double(v.translation[i]) * o.eye_scale));
            }
    }
    if (o.eye_profile_quest3)
        for (int eye = 0; eye < 2; ++eye) {
            VAVEreRenderView &v = g_vr.views[eye];
            v.scale_x = 16880361;
            v.scale_y = 7289275;
            v.offset_y = -1519288;
            v.offset_x = eye == 0 ? 4068688 : -4068688;
        }
    return 1;
}

int build_desktop_views(const VAVEreRenderPass &r) {
    const VrStereoOptions &o = g_vr.opt;
    const double yaw = o.head_yaw_deg * M_PI / 180.0;
    const double head_q[4] = {0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
    const double identity_q[4] = {0, 0, 0, 1};
    const double origin[3] = {0, 0, 0};
    for (int eye = 0; eye < 2; ++eye) {
        const double d = (eye == 0 ? -1.0 : 1.0) * o.eye_offset / o.units_per_meter;
        const double position[3] = {o.head_position[0] + d * std::cos(yaw), o.head_position[1],
                                    o.head_position[2] - d * std::sin(yaw)};
        if (!vr_pose_to_view(head_q, position, identity_q, origin, eye == 0 ? kLeftFov : kRightFov,
                             o.units_per_meter, r.w, r.h, &g_vr.views[eye]))
            return 0;
        g_vr.views[eye].view_mode = u32(o.desktop_fov);
        if (o.authored_focal) g_vr.views[eye].view_h = kGuestViewH;
    }
    return 1;
}

// The native HUD over black and over white, for the wrist HUD.
void capture_native_hud(CPUState *ctx, const VAVEreRenderPass &r) {
    if (!brv_vr_hud_wants_native() || g_vr.mp_scene || r.w != 512 || r.h != 240) return;
    if (rd(0x80060AFCu) != 0x3C02800Au || rd(0x80060B00u) != 0x8C42A5E0u) return;
    g_vr.current_eye = 0;
    HudDrawUser black{&g_vr.eye_request, 0x000000u}, white{&g_vr.eye_request, 0xFFFFFFu};
    g_vr.in_pass = 1;
    const int ok =
        psx_mod_render_capture_rgba_pair(ctx, &r, vr_hud_only_draw, &black, &white, s_hud_capture, kVrHudCaptureBytes);
    g_vr.in_pass = 0;
    if (ok)
        brv_vr_hud_set_native(s_hud_capture, s_hud_capture + kVrHudCaptureBytes / 2);
    else
        brv_vr_hud_set_native(nullptr, nullptr);
}

}  // namespace

void vr_call(CPUState *ctx, u32 address, u32 a0, u32 a1, u32 a2) {
    ctx->gpr[4] = a0;
    ctx->gpr[5] = a1;
    ctx->gpr[6] = a2;
    psx_dispatch_call(ctx, address, ctx->gpr[31]);
}

void vr_fill_rect(const VAVEreRenderPass &r, u32 colour) {
    psx_mod_write_word(0x1F801810u, 0x02000000u | (colour & 0xFFFFFFu));
    psx_mod_write_word(0x1F801810u, u32(r.x) | u32(r.y) << 16);
    psx_mod_write_word(0x1F801810u, u32(r.w) | u32(r.h) << 16);
}

void vr_wait_entry(CPUState *ctx, u32 address) {
    const VrStereoOptions &o = g_vr.opt;
    if ((!o.stereo && !o.pass_probe) || g_vr.in_pass) return;
    const bool mp = address == kVrMpWaitAddress;
    if (mp && !(o.mp_control && psx_vr_mp_resident())) return;
    brv_vr_aim_frame_begin();
    g_vr.mp_scene = mp;

    if (o.laser) {
        PsxOpenXrInput input{};
        input.size = sizeof(input);
        const int read = psx_mod_openxr_input(&input);
        brv_vr_aim_set_laser_grip(read && input.squeeze_active[1] && input.squeeze[1] >= 0.55f &&
                                  input.squeeze[1] <= 1.0f);
    }
    if (o.stereo && g_vr.stereo_fault_injected && o.stereo_fault_hold) return;

    const u32 index = rd(mp ? 0x80098B70u : 0x8009C824u);
    if (index > 1) return;
    const u32 record = (mp ? 0x80096AECu : 0x8009A7A0u) + (index == 1 ? 0u : 0x14u);
    const u32 x = psx_mod_read_half(record), y = psx_mod_read_half(record + 2);
    const u32 w = psx_mod_read_half(record + 4), h = psx_mod_read_half(record + 6);
    if (w != 512 || h != (mp ? 120u : 240u) || x > 512 || y + h > 512) return;
    VAVEreRenderPass &r = g_vr.eye_request;
    r = VAVEreRenderPass{16, 0, u16(x), u16(y), u16(w), u16(h)};

    if (!o.stereo) {
        s32 phase = 0;
        if (psx_mod_render_pass_plan(2, 1, &phase, 1) < 1) return;
        r.alpha_q16 = phase;
        g_vr.in_pass = 1;
        psx_mod_render_pass(ctx, &r, vr_pass_fn, &r);
        g_vr.in_pass = 0;
        return;
    }
    if (!vr_guest_ram(rd(mp ? 0x80099434u : 0x8009CC64u)) || !vr_guest_ram(psx_vr_active_camera())) return;

    g_vr.scene_age = 0;
    if (g_vr.native_state != 0 && (!o.openxr || psx_mod_openxr_native_surface(0, 0, 0))) vr_set_native_state(0);
    g_vr.menu_flat = !mp && o.menu_surface && rd(0x8009A61Cu) == 1;

    VAVEreRenderPass &s = g_vr.stereo_request;
    s = r;
    s.alpha_q16 = 2;
    if (o.projective) psx_mod_set_render_projective(1);

    if (!(o.openxr ? build_openxr_views(r) : build_desktop_views(r))) return;
    if (!o.projective)
        for (VAVEreRenderView &v : g_vr.views) v.projective = 0;
    if (g_vr.menu_flat) {
        if (o.openxr && !psx_mod_openxr_quad(o.menu_distance, o.menu_width, 0.75 * o.menu_width))
            g_vr.menu_flat = 0;
        if (g_vr.menu_flat) g_vr.views[0] = g_vr.views[1] = identity_view();
    }
    const VAVEreRenderView &left = g_vr.views[0];
    brv_vr_hud_frame(left.scale_y < 1 ? 1.0f : float(double(left.scale_x) / double(left.scale_y)));
    if (o.openxr && !g_vr.menu_flat) {
        capture_native_hud(ctx, r);
        brv_vr_hud_prepare();
    }
    if (g_vr.menu_flat != g_vr.prev_menu_flat || g_vr.mp_scene != g_vr.prev_mp_scene) {
        g_vr.prev_menu_flat = g_vr.menu_flat;
        g_vr.prev_mp_scene = g_vr.mp_scene;
        if (o.openxr) psx_mod_frame_trace_note(g_vr.menu_flat ? "menu" : "scene");
        psx_mod_stereo_reset_budget();
    }

    g_vr.in_pass = 1;
    const int result = psx_mod_render_stereo(ctx, &s, vr_stereo_fn, &r);
    if (result) ++g_vr.stereo_successes;
    if (o.openxr) psx_mod_openxr_end(result);
    g_vr.in_pass = 0;
    brv_vr_aim_frame_end();
    g_vr.current_eye = 0;
}

int vr_stereo_fn(CPUState *ctx, void *user, int eye) {
    brv_vr_aim_eye_begin();
    g_vr.current_eye = eye;
    if (g_vr.opt.stereo_fault == 1 && g_vr.stereo_successes >= 1 && eye == 1 && !g_vr.stereo_fault_injected) {
        g_vr.stereo_fault_injected = 1;
        return 0;
    }
    if (!psx_mod_render_view(&g_vr.views[eye & 1]) || !user) return 0;
    const auto *request = static_cast<const VAVEreRenderPass *>(user);
    const int drawn = g_vr.mp_scene ? vr_draw_mp_control(ctx, request) : vr_draw_scene(ctx, request);
    if (!drawn) return 0;
    stage_begin(27);
    vr_laser_draw();
    stage_end(27);
    return drawn;
}

int vr_draw_scene(CPUState *ctx, const VAVEreRenderPass *request) {
    const VrStereoOptions &o = g_vr.opt;
    const u32 index = rd(0x8009C824u);
    const u32 world = rd(0x8009CC64u), camera = rd(0x8009D654u);
    if (index > 1 || !vr_guest_ram(world) || !vr_guest_ram(camera)) return 0;
    const int mode = o.pass_draw;
    stage_begin(21);
    vr_call(ctx, 0x80017348u, 0x8009A630u + 184u * index);
    vr_fill_rect(*request, 0);
    if (mode == 2) {
        stage_end(21);
        return 1;
    }
    vr_call(ctx, 0x80050548u, rd(0x8009D638u));
    stage_end(21);

    u32 replaced = 0;
    if (mode == 3) {
        u32 node = rd(0x8009D64Cu), found = 0;
        for (int i = 0; i < 512 && vr_guest_ram(node) && node < 0x801FF000u; ++i, node = rd(node + 4))
            if (rd(node + 0x370u) == 0x80053C20u) {
                found = node;
                break;
            }
        if (!found) return 0;
        stage_begin(24);
        vr_call(ctx, 0x80053C20u, found, 0x8009A620u);
        stage_end(24);
    } else {
        stage_begin(22);
        if ((o.draw_mask & 1u) && psx_mod_read_byte(world + 0x58Fu)) vr_call(ctx, 0x80088368u, 0x8009A620u);
        if ((o.draw_mask & 2u) && (rd(world + 0x58Cu) & 0xFFFFFFu)) vr_call(ctx, 0x80089A0Cu, 0x8009A620u);
        vr_call(ctx, 0x80064550u);
        stage_end(22);

        stage_begin(23);
        replaced = g_vr.menu_flat ? 0u : brv_vr_hud_replacement_mask();
        u32 kept_at[64], kept[64], kept_count = 0;
        if (replaced & 2u) {
            const u32 player = rd(camera + 0x388u);
            const u32 count = rd(0x80099ED0u);
            if (count >= 1 && count <= 64)
                for (u32 i = 0; i < count; ++i) {
                    const u32 entry = 0x80099F4Cu + 32u * i;
                    if (!own_text(entry, player)) continue;
                    kept_at[kept_count] = entry + 0x18u;
                    kept[kept_count] = rd(entry + 0x18u);
                    psx_mod_write_word(entry + 0x18u, kept[kept_count] & ~1u);
                    ++kept_count;
                }
        }
        if (o.text && (o.draw_mask & 4u)) vr_call(ctx, 0x8005F86Cu, rd(0x8009C838u), rd(0x8009C83Cu));
        for (u32 i = 0; i < kept_count; ++i) psx_mod_write_word(kept_at[i], kept[i]);
        stage_end(23);

        stage_begin(24);
        vr_call(ctx, 0x8006C714u, 0x8009A620u, rd(0x8009D64Cu));
        stage_end(24);
        stage_begin(25);
        if (o.hud_icon && (o.draw_mask & 8u) && !(replaced & 2u)) vr_call(ctx, 0x8008019Cu, camera, 0x8009A620u);
        stage_end(25);
    }
    stage_begin(26);
    if ((replaced & 1u) && mode != 3) unlink_hud_panels();
    vr_call(ctx, 0x800172D8u, rd(0x8009C838u) + 0x7FCu);
    stage_end(26);
    return 1;
}

int vr_draw_mp_control(CPUState *ctx, const VAVEreRenderPass *request) {
    const u32 index = rd(0x80098B70u), list = rd(0x80099418u), camera = psx_vr_active_camera();
    const u32 world = rd(0x80099434u);
    const auto ram = [](u32 p) { return vr_guest_ram(p) && p <= 0x801FEFFFu; };
    if (!g_vr.opt.mp_control || !psx_vr_mp_resident() || !ram(list) || !ram(camera) || !ram(world) || index > 1 ||
        rd(camera + 8) != 1)
        return 0;
    const u32 a = index == 1 ? 184u : 0u;
    psx_mod_write_half(0x8009697Eu + a, request->y);
    psx_mod_write_half(0x80096986u + a, request->y);
    psx_mod_write_half(0x80096982u + a, request->h);
    psx_mod_write_word(0x80096970u, request->h);
    vr_call(ctx, 0x80017348u, 0x8009697Cu + a);
    vr_fill_rect(*request, 0);
    vr_call(ctx, 0x800515F0u, list);
    if (rd(0x8009942Cu) != camera) return 0;
    ctx->cop2_ctrl[24] = u32(request->w / 2) << 16;
    ctx->cop2_ctrl[25] = u32(request->h / 2) << 16;
    vr_call(ctx, 0x800677FCu, 0x8009696Cu, world);
    vr_call(ctx, 0x800172D8u, rd(0x80098B84u) + 0x7FCu);
    return 1;
}

int vr_hud_only_draw(CPUState *ctx, void *user, int) {
    const auto *hud = static_cast<const HudDrawUser *>(user);
    const u32 camera = psx_vr_active_camera();
    const auto ram = [](u32 p) { return vr_guest_ram(p) && p <= 0x801FF000u; };
    if (!hud || !ram(camera)) return 0;
    const u32 player = rd(camera + 0x388u);
    const u32 index = rd(0x8009C824u);
    if (!ram(player) || index > 1) return 0;
    const VAVEreRenderView identity = identity_view();
    if (!psx_mod_render_view(&identity)) return 0;
    vr_call(ctx, 0x80017348u, 0x8009A630u + 184u * index);
    vr_fill_rect(*hud->request, hud->colour);
    vr_call(ctx, 0x80050548u, rd(0x8009D638u));
    for (u32 at = 0x8009A590u; at <= 0x8009A59Cu; at += 4) psx_mod_write_word(at, 0);
    vr_call(ctx, 0x80060AFCu, camera);
    const u32 count = rd(0x80099ED0u);
    if (count > 64) return 0;
    for (u32 i = 0; i < count; ++i) {
        const u32 entry = 0x80099F4Cu + 32u * i;
        if (!own_text(entry, player)) psx_mod_write_word(entry + 0x18u, rd(entry + 0x18u) & ~1u);
    }
    vr_call(ctx, 0x8005F86Cu, rd(0x8009C838u), rd(0x8009C83Cu));
    vr_call(ctx, 0x8008019Cu, camera, 0x8009A620u);
    vr_call(ctx, 0x800172D8u, rd(0x8009C838u) + 0x7FCu);
    return 1;
}
