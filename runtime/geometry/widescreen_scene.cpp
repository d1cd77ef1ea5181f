// The native 4:3 decision: gameplay scene mode, movie frames, the evidence
// latch of drawn 3-D geometry, the short-backdrop veto and the retained hold;
// and the layer's per-frame state around resets and render passes.
#include <cstdlib>
#include <cstring>

#include "gpu.h"
#include "gpu_state.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"

// latched says the scene counts as drawn 3-D, refresh_frame when that was last confirmed, and
// latch_frame the last frame evidence_wide worked through. valid guards latch_frame, which means
// nothing before that first pass.
WsSceneLatch ws_scene_latch{};
u32 s_ws_fmv_frame_cache = u32(-1), s_ws_fmv_cached = 0;
// Ages are unsigned differences, so a stamp of u32(-1000) reads as 1000 frames old at frame 0 (0 -
// u32(-1000) = 1000), beyond every age window tested below.
GpuWsOverhang ws_overhang{u32(-1), 0, 0, u32(-1000), u32(-1000)};

namespace {

// -1 until the environment is first read; after that a change of the variable has no effect.
s32 s_force_2d = -1;
WsMdecRecentFn s_mdec_recent = nullptr;

constexpr u32 MOVIE_UNITS = 30;

u32 scene_now() { return psx_host_frame(); }

bool force_2d() {
    if (s_force_2d < 0) {
        const char *v = std::getenv("PSX_WS_FORCE_2D");
        s_force_2d = v && v[0] == '1' ? 1 : 0;
    }
    return s_force_2d != 0;
}

bool predicate_yes(PsxWsScenePredicate fn) { return fn && fn() != 0; }
bool world_scene() { return ws_mode == 2 && predicate_yes(s_ws_world_scene_predicate); }

// Compares the whole 32-bit word at the address and looks at no more than 16 values, whatever
// count says.
bool gate_matches(u32 address, const u32 *values, s32 count) {
    const u32 word = psx_read_word(address);
    for (s32 i = 0; i < count && i < 16; ++i)
        if (values[i] == word) return true;
    return false;
}

// A vertical split drawn on the native-wide surface lately, and its gate (when configured) open.
bool local_split_passes() {
    if (!ws_local_viewport_cfg || !ws_local_viewport_native) return false;
    // Both halves must be recent: a split with one side undrawn for 9 frames no longer passes.
    if (split_recent_left_age > 8 || split_recent_right_age > 8) return false;
    if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count == 0) return true;
    return gate_matches(ws_local_viewport_state_addr, ws_local_viewport_state_values,
                        ws_local_viewport_state_value_count);
}

// Answers wide (true) or not wide.
bool evidence_wide() {
    const u32 f = scene_now();
    WsSceneLatch &l = ws_scene_latch;
    // These answers return before the latch is touched, so an older latch survives them and is
    // judged by its age once none of them applies.
    if (world_scene() || local_split_passes() || ws_gte_game_mode_cfg || ws_full_2d || force_2d()) return true;
    if (ws_bdx_veto_live(f)) {
        // Under a live veto both stamps must be fresh. If either is too old the latch falls at
        // once, without the 6-frame hold that applies further down.
        if (f - ws_overhang.sust_stamp > 6 || f - ws_world_scale[1] > 2) {
            l.latched = 0;
            return false;
        }
        l.valid = 1;
        l.latch_frame = s32(f);
        l.latched = 1;
        l.refresh_frame = s32(f);
        return true;
    }
    // The frame counter went backwards, say from 500 to 20: 20 - 500 is negative as s32. The latch
    // belongs to the earlier count and is dropped.
    if (l.valid && s32(f - u32(l.latch_frame)) < 0) l.latched = 0;
    l.valid = 1;
    l.latch_frame = s32(f);
    // Outside the veto this is the one place that sets the latch; the weaker evidence below can
    // only prolong it.
    if (f - ws_overhang.sust_stamp <= 6) {
        l.latched = 1;
        l.refresh_frame = s32(f);
        return true;
    }
    // Geometry seen within 2 frames keeps a latch alive but cannot start one, so a brief 3-D
    // element in a flat scene does not turn it wide.
    if (f - ws_last_world3d_stamp <= 2) {
        if (!l.latched) return false;
        l.refresh_frame = s32(f);
        return true;
    }
    // Bridges short gaps in drawing. With sust_stamp at 100 and a call each frame, refresh_frame
    // moves on until 106, this line answers wide through 112, and frame 113 drops the latch unless
    // newer evidence arrived.
    if (l.latched && f - u32(l.refresh_frame) <= 6) return true;
    l.latched = 0;
    return false;
}

// 1 present at 4:3 for this scene, before the movie check.
int scene_candidate() {
    // Losing game mode drops the latch, so the next gameplay scene has to earn its own.
    if (!ws_game_mode()) {
        ws_scene_latch.latched = 0;
        return 1;
    }
    return evidence_wide() ? 0 : 1;
}

// Makes all drawn-geometry evidence 1000 frames old, so the scene that follows cannot turn wide on
// what an earlier one drew.
void age_evidence(u32 f) {
    ws_scene_latch.latched = 0;
    ws_overhang.count = 0;
    ws_world_scale[0] = ws_world_scale[1] = f - 1000u;
    ws_overhang.last_stamp = ws_overhang.sust_stamp = f - 1000u;
    ws_last_world3d_stamp = ws_sust_world3d_stamp = f - 1000u;
}

// Predicate answer 1 holds the previous decision; 2 continues a hold already running, as long as
// the display area stays where it was; anything else decides afresh.
int retained_decision() {
    const u32 f = scene_now();
    const int r = s_ws_retained_scene_predicate();
    // Display origin packed into one key: x = 320, y = 256 gives 256 * 1024 + 320 = 262464. x must
    // stay below 1024 to keep the two apart.
    const u32 k = (u32(display_area_y) * 1024u) | u32(display_area_x);
    u32 *hold = s_ws_scene_hold;  // valid, value, held, display key
    // A held 4:3 scene has just ended. This must come before scene_candidate, which would
    // otherwise read the stale stamps.
    if (hold[0] && hold[1] && hold[2] && !(r == 1 || (r == 2 && k == hold[3]))) age_evidence(f);
    // Evaluated even when the held value will be returned, because the call also advances the
    // latch.
    const int c = scene_candidate();
    // A movie is 4:3 and ends the hold, so answer 2 cannot resume it afterwards; answer 1 can, and
    // then keeps the movie's 4:3 value.
    if (ws_movie_frame()) {
        hold[0] = 1;
        hold[1] = 1;
        hold[2] = 0;
        return 1;
    }
    if (r == 1 || (r == 2 && hold[2] && hold[3] == k)) {
        hold[3] = k;
        hold[2] = 1;
        // Only with no earlier decision, as after a reset, does the hold take the current
        // candidate.
        if (!hold[0]) {
            hold[0] = 1;
            hold[1] = u32(c);
        }
        return int(hold[1]);
    }
    hold[0] = 1;
    hold[2] = 0;
    hold[1] = u32(c);
    return c;
}

// The layer's own decision (the native-scene predicate is asked first).
int decide_43() {
    if (!s_ws_retained_scene_predicate || ws_mode != 2) {
        if (scene_candidate()) return 1;
        return ws_movie_frame();
    }
    return retained_decision();
}

bool native_scene() { return predicate_yes(s_ws_native_scene_predicate); }

}  // namespace

void gpu_ws_set_mdec_recently_active(WsMdecRecentFn fn) { s_mdec_recent = fn; }

// The answer is worked out once per host frame and reused, so a change within the frame shows in
// the next one unless ws_fmv_cache_clear is called. 24-bit display depth alone is enough to count
// as a movie.
int ws_movie_frame() {
    const u32 f = scene_now();
    if (s_ws_fmv_frame_cache != f) {
        s_ws_fmv_frame_cache = f;
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        s_ws_fmv_cached = info.depth24 ? 1u : (s_mdec_recent && s_mdec_recent(MOVIE_UNITS) != 0 ? 1u : 0u);
    }
    return int(s_ws_fmv_cached);
}

int ws_game_mode() {
    const u32 f = scene_now();
    if (world_scene()) return 1;
    if (local_split_passes()) return 1;
    // A configured gameplay state is decisive: when no value matches, the forced modes and the GTE
    // and tag stamps below are not consulted.
    if (ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0)
        return gate_matches(ws_gameplay_state_addr, ws_gameplay_state_values, ws_gameplay_state_value_count) ? 1 : 0;
    if (force_2d() || ws_full_2d) return 1;
    if (ws_gte_game_mode_cfg && f - ws_last_gte_stamp <= 45) return 1;
    return f - ws_last_tag_stamp <= 2 ? 1 : 0;
}

// Asking is not free of effects: the decision may move the latch and the retained hold.
int gpu_ws_present_native_43() {
    if (ws_mode == 0) return 0;
    if (native_scene()) return 1;
    return decide_43();
}

// Not the plain inverse of gpu_ws_present_native_43: with ws_mode at 1, for instance, this is 0
// whatever the scene.
int ws_native_wide_active() { return ws_mode == 2 && !native_scene() && decide_43() == 0 ? 1 : 0; }

void ws_fmv_cache_clear() {
    s_ws_fmv_frame_cache = u32(-1);
    s_ws_fmv_cached = 0;
}

// Stamps go 1000 frames back instead of to 0, since 0 would look recent while the frame counter is
// still low. The movie cache is left alone; ws_fmv_cache_clear handles that.
void ws_reset_frame_state() {
    const u32 old = scene_now() - 1000u;
    ws_scene_latch = {};
    // With the valid flag at 0 the next retained decision cannot reuse the value stored beside it.
    s_ws_scene_hold[0] = 0;
    s_ws_scene_hold[1] = 1;
    s_ws_scene_hold[2] = s_ws_scene_hold[3] = 0;
    ws_world_scale[0] = ws_world_scale[1] = old;
    ws_last_gte_stamp = ws_last_3d_stamp = ws_last_tag_stamp = old;
    ws_sust_world3d_stamp = ws_last_world3d_stamp = old;
    ws_overhang = {u32(-1), 0, 0, old, old};
    ws_gte_frame = u32(-1);
    ws_gte_prev_verts = ws_gte_count = 0;
    ws_bdx = {};
    ws_tags_reset();
}

// ---- Render-pass checkpoint ----

namespace {

struct PassScene {
    GpuWsOverhang overhang;
    u32 sust_world3d, last_world3d, last_gte, gte_count, gte_prev_verts, gte_frame;
    u32 world_scale[2];
    WsSceneLatch latch;
    GpuWsBackdropCoverage bdx;
    u32 fmv_frame_cache, fmv_cached;
    u32 hold[4];
};

struct PassTables {
    WsScreenTag tags[WS_TAGS];
    WsPacketTag hud[WS_TAGS], background[WS_TAGS], reveal[WS_TAGS], mask[WS_TAGS], edge[WS_TAGS];
    WsRadialTag radial[WS_TAGS];
    WsRectTag repeat[WS_RECT_TAGS], feedback[WS_RECT_TAGS];
    GpuWsPrimitiveRole roles[GPU_WS_PRIMITIVE_ROLES];
    u32 background_used, edge_used, background_frame, last_tag_stamp;
    WsUiPrepassEntry prepass[WS_UI_PREPASS_ENTRIES];
    s32 prepass_count, prepass_node_count, auto_ui_dense;
    u16 prepass_rank;
    u32 bg_phase_frame;
    s32 bg_phase_over;
    u32 last_3d_stamp;
};

// One store of each kind and no stack: a second save overwrites the first.
PassTables s_pass_tables;
PassScene s_pass_scene;

// Copies live state into the store when saving, else back from it.
template <typename T>
void pass_carry(bool save, T &live, T &stored) {
    if (save)
        stored = live;
    else
        live = stored;
}
// Arrays cannot be assigned, so this overload copies their bytes; element types must therefore be
// trivially copyable.
template <typename T, size_t N>
void pass_carry(bool save, T (&live)[N], T (&stored)[N]) {
    if (save)
        std::memcpy(stored, live, sizeof live);
    else
        std::memcpy(live, stored, sizeof live);
}

void carry_tables(bool save) {
    PassTables &t = s_pass_tables;
    pass_carry(save, ws_tags, t.tags);
    pass_carry(save, ws_hud_anchor_tags, t.hud);
    pass_carry(save, ws_background_tags, t.background);
    pass_carry(save, ws_reveal_clear_tags, t.reveal);
    pass_carry(save, ws_screen_mask_tags, t.mask);
    pass_carry(save, ws_reveal_edge_tags, t.edge);
    pass_carry(save, ws_radial_screen_mask_tags, t.radial);
    pass_carry(save, ws_repeat_rect_tags, t.repeat);
    pass_carry(save, ws_feedback_rect_tags, t.feedback);
    pass_carry(save, ws_primitive_roles, t.roles);
    pass_carry(save, ws_background_tags_used, t.background_used);
    pass_carry(save, ws_reveal_edge_tags_used, t.edge_used);
    pass_carry(save, ws_background_tag_frame, t.background_frame);
    pass_carry(save, ws_last_tag_stamp, t.last_tag_stamp);
    pass_carry(save, ws_ui_prepass, t.prepass);
    pass_carry(save, ws_ui_prepass_count, t.prepass_count);
    pass_carry(save, ws_ui_prepass_node_count, t.prepass_node_count);
    pass_carry(save, ws_auto_ui_dense, t.auto_ui_dense);
    pass_carry(save, ws_ui_prepass_rank, t.prepass_rank);
    pass_carry(save, s_bg_phase_frame, t.bg_phase_frame);
    pass_carry(save, s_bg_phase_over, t.bg_phase_over);
    pass_carry(save, ws_last_3d_stamp, t.last_3d_stamp);
}

void carry_scene(bool save) {
    PassScene &s = s_pass_scene;
    pass_carry(save, ws_overhang, s.overhang);
    pass_carry(save, ws_sust_world3d_stamp, s.sust_world3d);
    pass_carry(save, ws_last_world3d_stamp, s.last_world3d);
    pass_carry(save, ws_last_gte_stamp, s.last_gte);
    pass_carry(save, ws_gte_count, s.gte_count);
    pass_carry(save, ws_gte_prev_verts, s.gte_prev_verts);
    pass_carry(save, ws_gte_frame, s.gte_frame);
    pass_carry(save, ws_world_scale, s.world_scale);
    pass_carry(save, ws_scene_latch, s.latch);
    pass_carry(save, ws_bdx, s.bdx);
    pass_carry(save, s_ws_fmv_frame_cache, s.fmv_frame_cache);
    pass_carry(save, s_ws_fmv_cached, s.fmv_cached);
    pass_carry(save, s_ws_scene_hold, s.hold);
}

}  // namespace

// Must run before either function below, which would otherwise copy zeroed or older stores over
// the live state.
void ws_pass_presentation_save() {
    carry_tables(true);
    carry_scene(true);
}

// Puts back only the tag tables and their counters. Stamps, latch and hold stay as the pass left
// them until ws_pass_scene_transfer is called.
void ws_pass_presentation_restore() { carry_tables(false); }

void ws_pass_scene_transfer() { carry_scene(false); }
