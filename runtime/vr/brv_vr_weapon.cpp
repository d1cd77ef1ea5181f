// The guest hooks of the tracked weapon, the shot aim, the eye culling with
// its camera cache, and the laser draw. Every check that fails leaves the
// game's own behaviour.
#include <cmath>

#include "brv_vr_aim.h"
#include "cpu_state.h"
#include "gpu_gl_renderer.h"
#include "mod_services.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_vr_stereo_internal.h"
#include "render_pass.h"
#include "vr_pose_math.h"

namespace brv_vr_weapon_impl {

// State shared by the hooks. The geometry hook fills W, w, instance and laser for the vertex hook
// and the laser draw, while the level hooks fill camera and root for the shot aim and the laser.
struct WeaponState {
    VrCameraCache camera{};
    VrLevelRoot root{};
    int laser_grip = 0;
    // Re-entry guards: outer is set while the geometry hook runs the game's routine, inner while
    // the vertex hook does.
    int outer = 0, inner = 0;
    u32 instance = 0;
    double W[9]{}, w[3]{};
    VrLaserFrame laser{};
};
WeaponState s_aim;
void (*s_laser_writer)(u32, u32) = nullptr;

// The active camera and its player, both guest objects; the weapon index or -1.
int active_weapon(u32 *camera_out, u32 *player_out) {
    // The pointers are range-checked before anything is read through them, and the outputs are
    // written only once the weapon index is accepted. Callers may pass null for what they do not
    // need.
    const u32 camera = psx_vr_active_camera();
    if (!vr_ram_below(camera, kVrObjectLimit) || psx_mod_read_word(camera + 8) != 1) return -1;
    const u32 player = psx_mod_read_word(camera + 0x388);
    if (!vr_ram_below(player, kVrObjectLimit)) return -1;
    const u32 index = psx_mod_read_byte(player + 0x55);
    if (index >= static_cast<u32>(kBrvVrWeapons)) return -1;
    if (camera_out) *camera_out = camera;
    if (player_out) *player_out = player;
    return static_cast<int>(index);
}

bool read_hands(PsxOpenXrHands *hands) {
    *hands = PsxOpenXrHands{};
    hands->size = sizeof(PsxOpenXrHands);
    return psx_mod_openxr_hands(hands) != 0;
}

// Face f's vertex references (index low byte, group high byte) against the row.
int face_kind(const BrvVrWeaponProfile &row, u32 faces, u32 f) {
    // Faces are 28 bytes each with three halfword references from offset 0x16; 0x0305 means group
    // 3, index 5.
    int group[3], index[3];
    for (int v = 0; v < 3; ++v) {
        const u32 ref = psx_mod_read_half(faces + 28u * f + 0x16u + 2u * v);
        index[v] = static_cast<int>(ref & 0xFFu);
        group[v] = static_cast<int>(ref >> 8);
    }
    return brv_vr_weapon_face(&row, group, index);
}

// The model record checked against the profile row; 1 with every face classified.
bool model_matches(u32 instance, const BrvVrWeaponProfile &row, u32 *faces_out) {
    // Both counts are compared with the profile before they are used for bounds, so the size
    // products come from known values. The tables must then lie wholly between 0x80000000 and
    // 0x80200000.
    const u32 model = psx_mod_read_word(instance + 0x7C);
    if (!vr_ram_below(model, kVrObjectLimit)) return false;
    const u32 faces = psx_mod_read_word(model), face_count = psx_mod_read_word(model + 4);
    if (face_count != row.faces || faces < 0x80000000u || faces > 0x80200000u - 28u * face_count) return false;
    const u32 groups_record = psx_mod_read_word(instance + 0x80);
    // The limit plus 7 is 0x80200000, so both words of the record, eight bytes, stay inside RAM.
    if (!vr_ram_below(groups_record, 0x801FFFF9u)) return false;
    const u32 groups = psx_mod_read_word(groups_record), group_count = psx_mod_read_word(groups_record + 4);
    if (group_count != row.end_group || groups < 0x80000000u || groups > 0x80200000u - 8u * row.end_group)
        return false;
    // Groups are 8 bytes with the vertex count in the second word; vertex_counts starts at
    // first_group, hence the subtraction.
    for (u32 g = row.first_group; g < row.end_group; ++g)
        if (psx_mod_read_word(groups + 8u * g + 4u) != row.vertex_counts[g - row.first_group]) return false;
    u32 weapon_faces = 0;
    for (u32 f = 0; f < face_count; ++f) {
        const int kind = face_kind(row, faces, f);
        if (kind < 0) return false;
        weapon_faces += kind != 0;
    }
    if (weapon_faces != row.weapon_faces) return false;
    *faces_out = faces;
    return true;
}

// Moves the faces of kind 1 to the front, in order, and shortens the model's count. kept is at
// most f, so a face is read before its slot can be overwritten.
void compact_faces(u32 instance, const BrvVrWeaponProfile &row, u32 faces) {
    const u32 model = psx_mod_read_word(instance + 0x7C);
    u32 kept = 0;
    for (u32 f = 0; f < row.faces; ++f) {
        if (face_kind(row, faces, f) != 1) continue;
        if (kept != f)
            for (u32 word = 0; word < 7; ++word)
                psx_mod_write_word(faces + 28u * kept + 4u * word, psx_mod_read_word(faces + 28u * f + 4u * word));
        ++kept;
    }
    psx_mod_write_word(model + 4, kept);
}

}  // namespace brv_vr_weapon_impl
using namespace brv_vr_weapon_impl;

const VrCameraCache &brv_vr_camera_cache() { return s_aim.camera; }
// The root counts only if it was noted since the last frame begin, so an address from an earlier
// frame is not handed out.
u32 brv_vr_level_root() { return s_aim.root.seen ? s_aim.root.address : 0; }
const VrLaserFrame &brv_vr_laser_frame() { return s_aim.laser; }
void brv_vr_aim_reset_for_test() { s_aim = WeaponState{}; }
void brv_vr_laser_set_writer_for_test(void (*write)(u32, u32)) { s_laser_writer = write; }

void brv_vr_aim_frame_begin() { s_aim.root.seen = 0; }
void brv_vr_aim_set_laser_grip(int on) { s_aim.laser_grip = on; }
// Clearing valid here means the laser is drawn only if the geometry hook placed the weapon for
// this same eye.
void brv_vr_aim_eye_begin() {
    s_aim.outer = s_aim.inner = 0;
    s_aim.laser.valid = 0;
}
void brv_vr_aim_frame_end() { s_aim.outer = s_aim.inner = 0; }

// Notes the level root on each call and caches the camera outside render passes, where the shot
// aim will need it. Inside a pass it may replace the game's culling walk with one for the current
// eye; 0 lets the game's routine run.
s32 vr_head_frustum_filter(CPUState *ctx, u32 address) {
    const VrStereoOptions &o = g_vr.opt;
    vr_level_root_note(&s_aim.root, ctx->gpr[4]);
    if (o.weapon_aim && !g_vr.in_pass)
        vr_cache_camera(ctx, psx_mod_read_word(0x8009D654u), psx_get_cycle_count(), &s_aim.camera);
    if (!o.head_frustum || !g_vr.in_pass || address != kVrCullRoutine || g_vr.current_eye < 0 ||
        g_vr.current_eye > 1)
        return 0;
    // Frame-trace stage 28 spans the replacement walk.
    if (o.frame_trace) psx_mod_frame_trace_stage_begin(28);
    s32 result = 0;
    // The replacement runs only while the guest routine's code is the expected one; otherwise the
    // result stays 0.
    if (vr_cull_routine_matches()) {
        VrGteCamera camera;
        vr_gte_camera(ctx, &camera);
        VrCullEye eye;
        vr_cull_eye(&g_vr.views[g_vr.current_eye], camera.offset_x, camera.offset_y, &eye);
        result = vr_head_frustum_cull(ctx, ctx->gpr[4], &camera, &eye, o.head_frustum >= 2);
    }
    if (o.frame_trace) psx_mod_frame_trace_stage_end(28);
    return result;
}

// Fills the same camera cache for the multiplayer program, and only when its camera pointer agrees
// with the active camera.
void vr_mp_level_entry(CPUState *ctx) {
    if (!g_vr.opt.weapon_aim || g_vr.in_pass || !g_vr.opt.mp_control || !psx_vr_mp_resident()) return;
    const u32 camera = psx_vr_active_camera();
    if (psx_mod_read_word(0x8009942Cu) != camera) return;
    vr_cache_camera(ctx, camera, psx_get_cycle_count(), &s_aim.camera);
}

// Places the weapon in the tracked right hand. It gathers and checks everything first, then
// installs a scaled view, trims the model to its weapon faces and runs the game's routine itself,
// during which vr_weapon_vertices_filter moves the vertices. It returns 1 when it has done the
// draw.
s32 vr_weapon_geometry_filter(CPUState *ctx, u32 address) {
    const VrStereoOptions &o = g_vr.opt;
    if (!o.weapon_pose || !g_vr.in_pass || s_aim.outer || g_vr.menu_flat) return 0;
    u32 camera, player;
    const int weapon = active_weapon(&camera, &player);
    const u32 a0 = ctx->gpr[4];
    // The object must be the player's own weapon instance, whose offset differs in multiplayer
    // scenes, and the GTE projection distance must be 133.
    if (weapon < 0 || a0 != player + (g_vr.mp_scene ? 0x994u : 0x310u) || a0 != psx_mod_read_word(camera + 0x100) ||
        (ctx->cop2_ctrl[26] & 0xFFFFu) != 133u)
        return 0;
    PsxOpenXrHands hands;
    if (!read_hands(&hands) || !brv_vr_hands_usable(&hands, 0, 150) || !brv_vr_hands_usable(&hands, 1, 150)) return 0;
    VrGteCamera gte;
    vr_gte_camera(ctx, &gte);
    double A[9], R[9], t[3], W[9], w[3];
    if (!brv_vr_matrix_inverse(gte.rotation, A)) return 0;
    double q[4], p[3];
    // Orientation comes from the right hand's aim pose, position from its grip pose.
    for (int i = 0; i < 4; ++i) q[i] = hands.pose[1][1].orientation_xyzw[i];
    for (int i = 0; i < 3; ++i) p[i] = hands.pose[1][0].position_m[i];
    const double k = o.units_per_meter * o.weapon_projection_scale;
    if (!vr_pose_to_transform(q, p, hands.origin_orientation_xyzw, hands.origin_position_m, k, R, t)) return 0;
    const double G = k / o.weapon_model_units_per_meter * (weapon == 7 ? 3.0 : 1.0);
    if (!brv_vr_weapon_transform(A, R, t, G, o.weapon_pivot, W, w)) return 0;
    // A undoes only the GTE rotation, so a translation would remain in the result; such a camera
    // is left to the game.
    if (gte.translation[0] != 0 || gte.translation[1] != 0 || gte.translation[2] != 0) return 0;
    const BrvVrWeaponProfile &row = brv_vr_weapon_profiles[weapon];
    u32 faces;
    if (!model_matches(a0, row, &faces)) return 0;

    // Set before the dispatch below: it makes a nested call of this hook pass through and tells
    // the vertex hook that the weapon is being drawn.
    s_aim.outer = 1;
    s_aim.instance = a0;
    for (int i = 0; i < 9; ++i) s_aim.W[i] = W[i];
    for (int i = 0; i < 3; ++i) s_aim.w[i] = w[i];
    const VAVEreRenderView &eye = g_vr.views[g_vr.current_eye & 1];
    VAVEreRenderView view = eye;
    // The eye offset gets the same projection scale as the hand position in k, so hand and eyes
    // stay in proportion.
    for (int i = 0; i < 3; ++i) {
        view.translation[i] = static_cast<s32>(std::llround(eye.translation[i] * o.weapon_projection_scale));
        view.translation_d[i] = eye.translation_d[i] * o.weapon_projection_scale;
    }
    if (o.authored_focal) view.view_h = 133;
    if (!psx_mod_render_view(&view)) {
        s_aim.outer = 0;
        return 0;
    }
    double Rv[9], tv[3];
    vr_view_transform(&view, Rv, tv);
    VrLaserFrame &f = s_aim.laser;
    // Chains the hand's transform with the scaled eye view: the matrix is Rv * R and the origin is
    // Rv * t + tv.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            f.matrix[3 * i + j] = Rv[3 * i] * R[j] + Rv[3 * i + 1] * R[3 + j] + Rv[3 * i + 2] * R[6 + j];
        f.origin[i] = tv[i] + Rv[3 * i] * t[0] + Rv[3 * i + 1] * t[1] + Rv[3 * i + 2] * t[2];
    }
    f.ofx = static_cast<s32>(ctx->cop2_ctrl[24]);
    f.ofy = static_cast<s32>(ctx->cop2_ctrl[25]);
    f.scale_x = view.scale_x;
    f.scale_y = view.scale_y;
    f.offset_x = view.offset_x;
    f.offset_y = view.offset_y;
    f.view_h = view.view_h;
    f.h = ctx->cop2_ctrl[26] & 0xFFFFu;
    f.scale = G;
    f.valid = 1;
    // Guest memory is changed only here, after the model matched and the view was accepted.
    compact_faces(a0, row, faces);
    psx_dispatch_call(ctx, address, ctx->gpr[31]);
    // Puts the unscaled eye view back for whatever is drawn after the weapon.
    psx_mod_render_view(&eye);
    s_aim.outer = 0;
    return 1;
}

// Lets the game's routine fill its vertex buffer, then applies W and w to each vertex in place.
// The caller's return address tells the single-player program from the multiplayer one.
s32 vr_weapon_vertices_filter(CPUState *ctx, u32 address) {
    if (s_aim.inner) return 0;
    const u32 ra = ctx->gpr[31];
    if (!s_aim.outer || !g_vr.in_pass || ctx->gpr[4] != s_aim.instance || (ra != 0x80080F2Cu && ra != 0x8007E56Cu))
        return 0;
    const bool mp = ra == 0x8007E56Cu;
    s_aim.inner = 1;
    psx_dispatch_call(ctx, address, ra);
    const u32 start = mp ? 0x800AA490u : 0x800AB148u;
    const u32 end = psx_mod_read_word(mp ? 0x8009B4FCu : 0x8009EABCu);
    // The buffer spans 0x4000 bytes, 2048 vertices of 8 bytes. The alignment test makes the walk
    // land exactly on end.
    if (start < end && end <= (mp ? 0x800AE490u : 0x800AF148u) && (end & 7u) == 0) {
        for (u32 v = start; v < end; v += 8) {
            double in[3], out[3];
            for (int i = 0; i < 3; ++i) in[i] = static_cast<s16>(psx_mod_read_half(v + 2u * i));
            bool ok = true;
            for (int i = 0; i < 3; ++i) {
                out[i] = s_aim.W[3 * i] * in[0] + s_aim.W[3 * i + 1] * in[1] + s_aim.W[3 * i + 2] * in[2] + s_aim.w[i];
                ok = ok && std::isfinite(out[i]) && std::fabs(out[i]) <= 32767;
            }
            // A vertex that would not fit a signed halfword keeps the game's coordinates instead
            // of wrapping around.
            if (!ok) continue;
            for (int i = 0; i < 3; ++i) psx_mod_write_half(v + 2u * i, static_cast<u32>(std::lround(out[i])) & 0xFFFFu);
        }
    }
    s_aim.inner = 0;
    return 1;
}

// Rewrites a new shot's position and angles from the tracked hand, using the camera cached by the
// level hooks. Each test must pass before the first write, so a shot is either fully redirected or
// untouched.
void vr_shot_basis_entry(CPUState *ctx, u32 address) {
    const VrStereoOptions &o = g_vr.opt;
    const bool mp = address == 0x8006591Cu;
    if (mp && (!o.mp_control || !psx_vr_mp_resident())) return;
    const u32 ra = ctx->gpr[31];
    if (!o.weapon_aim || g_vr.in_pass || !s_aim.camera.valid || ra != (mp ? 0x80045910u : 0x80045524u)) return;
    const u64 now = psx_get_cycle_count();
    // The first test matters because the difference is unsigned: a cached cycle later than now
    // would otherwise give a huge age.
    if (s_aim.camera.cycle > now || now - s_aim.camera.cycle > kBrvVrCameraCacheCycles) return;
    const u32 shot = ctx->gpr[4], camera = psx_vr_active_camera();
    if (!vr_ram_below(shot, kVrObjectLimit) || shot != ctx->gpr[16]) return;
    if (ctx->gpr[18] != s_aim.camera.owner || ctx->gpr[18] != camera || !vr_ram_below(camera, kVrObjectLimit) ||
        psx_mod_read_word(camera + 8) != 1)
        return;
    // The two words before the return address must hold the expected instructions, so other code
    // loaded at these addresses is left alone.
    if (mp ? (psx_mod_read_word(0x80045908u) != 0x0C019647u || psx_mod_read_word(0x8004590Cu) != 0xAE200044u)
           : (psx_mod_read_word(0x8004551Cu) != 0x0C01A9DBu || psx_mod_read_word(0x80045520u) != 0xAE200044u))
        return;
    if (psx_mod_read_word(address) != 0x27BDFFB8u) return;
    const u32 player = psx_mod_read_word(camera + 0x388);
    // The limit plus 0x55 is 0x80200000, which keeps the weapon byte read below inside RAM.
    if (!vr_ram_below(player, 0x801FFFABu)) return;
    const u32 weapon = psx_mod_read_byte(player + 0x55);
    // Kind 0 marks a weapon without an aimed shot; otherwise the shot object's own kind must agree
    // with the held weapon.
    if (weapon >= static_cast<u32>(kBrvVrWeapons) || brv_vr_shot_kinds[weapon] == 0 ||
        brv_vr_shot_kinds[weapon] != psx_mod_read_word(shot + 8))
        return;
    PsxOpenXrHands hands;
    s32 position[3], angles[2];
    if (!read_hands(&hands) ||
        !brv_vr_aim_shot(&hands, s_aim.camera.inverse, s_aim.camera.translation, o.units_per_meter, position, angles))
        return;
    for (int i = 0; i < 3; ++i) psx_mod_write_word(shot + 0x20Cu + 4u * i, static_cast<u32>(position[i]));
    psx_mod_write_word(shot + 0x228, static_cast<u32>(angles[0]));
    psx_mod_write_word(shot + 0x22C, static_cast<u32>(angles[1]));
    psx_mod_write_word(shot + 0x230, 0);
}

// Needs the laser option, the grip flag and a frame from the geometry hook for the current eye,
// and skips weapons that have no aimed shot.
void vr_laser_draw() {
    const VrStereoOptions &o = g_vr.opt;
    if (!o.laser || !s_aim.laser.valid || !s_aim.laser_grip) return;
    const int weapon = active_weapon(nullptr, nullptr);
    if (weapon < 0 || brv_vr_shot_kinds[weapon] == 0) return;
    VrLaserOptions options;
    options.range_m = o.laser_range_m;
    options.gap_m = o.laser_origin_m;
    options.axis = o.laser_axis;
    options.sign = o.laser_sign;
    for (int i = 0; i < 3; ++i) options.muzzle[i] = o.laser_muzzle[i];
    options.ray_test = o.laser_ray;
    options.triangle_test = o.laser_tri;
    options.dot = o.laser_dot;
    options.brightness = static_cast<u32>(o.laser_bright);
    VrLaserScene scene{};
    scene.units_per_meter = o.units_per_meter;
    scene.weapon_projection_scale = o.weapon_projection_scale;
    scene.level_root = brv_vr_level_root();
    scene.camera = &s_aim.camera;
    scene.write_word = s_laser_writer;
    // This is the plain eye view, while the laser frame carries the view scaled for the weapon;
    // the drawing gets both.
    vr_view_transform(&g_vr.views[g_vr.current_eye & 1], scene.eye_rotation, scene.eye_translation);
    vr_laser_draw_frame(&s_aim.laser, &options, &scene);
}
