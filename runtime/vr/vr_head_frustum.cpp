/*
 * Reads the game camera out of the GTE registers and walks the guest's box tree to list the leaves
 * one eye may see. A box corner passes through two transforms: the game camera's, then the eye's
 * from VrCullEye, whose focal lengths and centre give the screen bounds. The visitor in
 * vr_head_frustum_cull steers vr_walk_tree by its return value and gathers leaves in a local
 * array, which is copied to guest RAM once the whole walk has succeeded.
 */
#include "vr_head_frustum.h"

#include "brv_vr_aim.h"
#include "cpu_state.h"
#include "gte.h"
#include "mod_services.h"
#include "vr_geometry_math.h"

void vr_gte_camera(const CPUState *ctx, VrGteCamera *out) {
    VexilCast::GTE::GTEState gte;
    VexilCast::GTE::gte_unpack(ctx->cop2_data, ctx->cop2_ctrl, gte);
    for (int i = 0; i < 9; ++i) out->rotation[i] = gte.rt[i] / 4096.0;
    for (int i = 0; i < 3; ++i) out->translation[i] = gte.tr[i];
    out->offset_x = gte.ofx / 65536.0;
    out->offset_y = gte.ofy / 65536.0;
}

int vr_read_node_box(u32 node, s16 box[6]) {
    for (int i = 0; i < 6; ++i) box[i] = static_cast<s16>(psx_mod_read_half(node + 2u * i));
    for (int axis = 0; axis < 3; ++axis)
        if (box[3 + axis] < box[axis]) return 0;
    return 1;
}

void vr_level_root_note(VrLevelRoot *root, u32 a0) {
    if (root->seen || a0 == 0 || (a0 & 3u) != 0) return;
    s16 box[6];
    if (!vr_read_node_box(a0, box)) return;
    root->address = a0;
    root->seen = 1;
}

void vr_cache_camera(const CPUState *ctx, u32 owner, u64 cycle, VrCameraCache *out) {
    VrGteCamera camera;
    vr_gte_camera(ctx, &camera);
    for (int i = 0; i < 9; ++i) out->rotation[i] = camera.rotation[i];
    // The rotation is stored whatever the outcome; valid carries the result of the inversion and
    // must be tested before inverse is used, as the laser does.
    out->valid = brv_vr_matrix_inverse(out->rotation, out->inverse);
    for (int i = 0; i < 3; ++i) out->translation[i] = camera.translation[i];
    out->owner = owner;
    out->cycle = cycle;
}

void vr_view_transform(const VAVEreRenderView *view, double rotation[9], double translation[3]) {
    for (int i = 0; i < 9; ++i) rotation[i] = view->projective ? view->rotation_d[i] : view->rotation[i] / 4096.0;
    for (int i = 0; i < 3; ++i) translation[i] = view->projective ? view->translation_d[i] : view->translation[i];
}

void vr_cull_eye(const VAVEreRenderView *view, double offset_x, double offset_y, VrCullEye *out) {
    // Mode 1 brings its own projection, with its 16.16 offsets added to the caller's: a view
    // offset of 8 * 65536 moves the centre by 8 pixels.
    if (view->view_mode == 1) {
        out->focal_x = view->scale_x / 65536.0;
        out->focal_y = view->scale_y / 65536.0;
        out->centre_x = offset_x + view->offset_x / 65536.0;
        out->centre_y = offset_y + view->offset_y / 65536.0;
    } else {
        out->focal_x = out->focal_y = 400.0;
        out->centre_x = offset_x;
        out->centre_y = offset_y;
    }
    vr_view_transform(view, out->rotation, out->translation);
}

bool vr_node_is_inner(u32 node) { return static_cast<s32>(psx_mod_read_word(node + 0x0C)) <= 0; }

int vr_push_children(u32 node, u32 *stack, int *depth) {
    // The walk pops the last entry first, so +0x1C is visited first, then +0x20, then +0x18.
    // Changing this order would change the order of the leaf list.
    static const u32 kChildren[3] = {0x18, 0x20, 0x1C};
    for (u32 offset : kChildren) {
        const u32 child = psx_mod_read_word(node + offset);
        if (child == 0) continue;
        if (*depth == kVrCullStack) return 0;
        stack[(*depth)++] = child;
    }
    return 1;
}

int vr_cull_routine_matches() {
    static const u32 kWords[4] = {0x27BDFEE0u, 0x3C02800Au, 0x3C03800Au, 0x8C42D638u};
    for (int i = 0; i < 4; ++i)
        if (psx_mod_read_word(kVrCullRoutine + 4u * i) != kWords[i]) return 0;
    return 1;
}

int vr_head_frustum_cull(CPUState *ctx, u32 root, const VrGteCamera *camera, const VrCullEye *eye, int keep_all) {
    u32 leaves[kVrCullLeaves];
    int count = 0;
    const u32 mask_a = psx_mod_read_word(kVrCullMaskA);
    const u32 mask_b = psx_mod_read_word(kVrCullMaskB);
    const bool keep_flag = psx_mod_read_word(kVrCullKeep) != 0;
    const int walked = vr_walk_tree(root, [&](u32 n) {
        // A node must share a bit with both masks, or it is dropped with its whole subtree. A
        // nonzero keep word lifts this test alone; keep_all lifts the box test as well.
        if (!keep_flag && !keep_all &&
            ((mask_a & psx_mod_read_word(n + 0x10)) == 0 || (mask_b & psx_mod_read_word(n + 0x14)) == 0))
            return 0;
        s16 box[6];
        if (!vr_read_node_box(n, box)) return -1;
        if (!keep_all &&
            psx_vr_box_visible(box, camera->rotation, camera->translation, eye->rotation, eye->translation,
                               eye->focal_x, eye->focal_y, eye->centre_x, eye->centre_y, 512.0, 240.0) == 0)
            return 0;
        if (vr_node_is_inner(n)) return 1;
        // One leaf too many gives up the walk instead of listing only some of them.
        if (count == kVrCullLeaves) return -1;
        leaves[count++] = n;
        return 0;
    });
    if (!walked) return 0;
    for (int i = 0; i < count; ++i) psx_mod_write_word(kVrCullList + 4u * i, leaves[i]);
    psx_mod_write_word(kVrCullCount, static_cast<u32>(count));
    psx_mod_write_word(kVrCullCleared, 0);
    ctx->cop2_ctrl[26] = psx_mod_read_word(kVrCullH);
    return 1;
}
