// The widescreen layer: modes, configuration, per-frame projection counts,
// the guest-code site tables and the split-screen local viewports.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gpu_services.h"
#include "psx_types.h"

struct CPUState;
struct PsxCoreHooks;

// ---- Modes and configuration ----

// 0 off, 1 squeeze by the x ratio, 2 native-wide.
extern s32 ws_mode;
extern s32 ws_cfg_num, ws_cfg_den;  // target aspect
extern s32 ws_xnum, ws_xden;        // x ratio (1:1 unless squeezing)
extern u32 ws_anchor_addr;
extern s32 ws_hud_sprt;
extern s32 ws_margin_override;  // negative: computed
extern s32 ws_cull_guard_pixels, ws_activation_guard_pixels;
extern s32 ws_local_view_only, ws_local_view_scope;
extern s32 ws_full_2d, ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_squash, ws_clear_reveal,
    ws_gte_game_mode_cfg, ws_precise_nclip_cfg;
extern u32 ws_gameplay_state_addr;
extern u32 ws_gameplay_state_values[16];
extern s32 ws_gameplay_state_value_count;
// View anchors: a manual anchor or a camera address doubles the native-wide margin.
extern s32 ws_view_manual, ws_view_camera_addr;
// UI prepass counters, restarted whenever the squash switch changes.
extern s32 ws_ui_prepass_count, ws_ui_prepass_node_count, ws_auto_ui_dense, ws_auto_ui_candidate_count,
    ws_auto_ui_transform_count;
extern u32 ws_ui_prepass_gen;
extern u16 ws_ui_prepass_rank;

using PsxWsScenePredicate = int (*)();
extern PsxWsScenePredicate s_ws_world_scene_predicate, s_ws_retained_scene_predicate, s_ws_native_scene_predicate;
extern u32 s_ws_scene_hold[4];

// Projection counters; frames are the low 32 bits of the host frame counter.
extern u32 ws_gte_frame, ws_gte_count, ws_gte_prev_verts;
extern u32 ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
extern u32 ws_world_scale[2];

extern s32 s_native_wide_projection_correction;

// Mode first, then the aspect (0 or below: 4:3), the ratio, anchor and HUD
// sprite flag; then the wide surface follows.
void gpu_ws_configure(int num, int den, u32 anchor, int hud_sprt, int mode);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int on);
int gpu_ws_local_view_only();
void gpu_ws_set_precise_nclip(int on);
// Keeps at most 16 values; returns the stored count.
int gpu_ws_set_gameplay_state_gate(u32 address, const u32 *values, int count);
void gpu_ws_set_margin_override(int pixels);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void psx_mod_set_world_scene_predicate(PsxWsScenePredicate fn);
void psx_mod_set_retained_scene_predicate(PsxWsScenePredicate fn);
void gpu_ws_set_native_scene_predicate(PsxWsScenePredicate fn);
void psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(u64 *vertices);
void psx_mod_set_native_wide_near_clip();

// After each perspective projection command, with the vertices it projected.
void psx_ws_note_gte_project(int vertices);

// The frame is presented at native 4:3.
int gpu_ws_present_native_43();
// Half the guest screen's width in guest pixels.
s32 ws_display_half_width();
// Extra guest pixels revealed on each side in native-wide mode.
s32 gpu_ws_configured_x_reveal();
// The cull margin every widened site adds, in guest pixels; 0 at 4:3.
s32 psx_ws_x_margin();
// A margin measured against half width `half` as pixels of a 320-wide screen.
s32 ws_margin320(s32 margin, s32 half);
// Display width for the present path (the local half in a split).
int gpu_ws_display_width();
// The native-wide side offset: configured, and as drawn this frame.
s32 ws_nw_configured_offset();
s32 ws_nw_offset();
// Re-selects the wide surface and its target from the display and drawing area.
void ws_nw_sync_target();

// Fills the GPU service entries the layer answers.
void ws_fill_gpu_services(GpuServices *services);

// ---- Primitive tags and roles (keyed by the packets' guest addresses) ----

// Tag tables; frames are the low 32 bits of the host frame counter.
struct WsScreenTag {
    u32 key, frame;
    s32 anchor_x, tile_period, tile_width;
    u32 hashed, word_count, pad;
    u64 hash;
    s32 stretch_left, stretch_right, left_anchor, right_anchor;
};
// HUD anchors, background, reveal, mask and edge tags: `side` is the HUD
// anchor or the reveal edge's side (-1, 0, 1).
struct WsPacketTag {
    u32 key, frame;
    s8 side;
    u8 in_use, projected, pad;
    u32 word_count, pad2;
    u64 hash;
};
struct WsRadialTag {
    u32 key, frame;
    u8 zero, in_use;
    u8 pad[2];
    u32 word_count, pad2;
    u64 hash;
    float radius;
    u32 pad3;
};
// Repeat rectangles (value: the period) and feedback rectangles (value 1).
struct WsRectTag {
    u32 key, frame, value;
    u8 in_use;
    u8 pad[3];
    u32 word_count, pad2;
    u64 hash;
};
inline constexpr int WS_TAGS = 4096, WS_RECT_TAGS = 256;
extern WsScreenTag ws_tags[WS_TAGS];
extern WsPacketTag ws_hud_anchor_tags[WS_TAGS], ws_background_tags[WS_TAGS], ws_reveal_clear_tags[WS_TAGS],
    ws_screen_mask_tags[WS_TAGS], ws_reveal_edge_tags[WS_TAGS];
extern WsRadialTag ws_radial_screen_mask_tags[WS_TAGS];
extern WsRectTag ws_repeat_rect_tags[WS_RECT_TAGS], ws_feedback_rect_tags[WS_RECT_TAGS];
extern GpuWsPrimitiveRole ws_primitive_roles[GPU_WS_PRIMITIVE_ROLES];
extern u32 ws_background_tags_used, ws_reveal_edge_tags_used, ws_background_tag_frame, ws_last_tag_stamp;

struct WsTagStats {
    u64 tag_calls, rejected, hits, stale, guard_mismatch;
    u32 last_tag_frame, last_hit_frame;
};
extern WsTagStats ws_hud_tag_stats, ws_background_tag_stats;

// The packet content hash: FNV-1a over the words' bytes, then the count.
u64 ws_packet_hash(const u32 *words, int count);

// Taggers: `addr` is the packet's ordering-table node.
void gpu_ws_tag_hud_prim(u32 addr, int anchor);
void gpu_ws_tag_hud_prim_projected(u32 addr, int anchor);
void gpu_ws_tag_background_prim(u32 addr);
void gpu_ws_tag_black_reveal_rect(u32 addr);
void gpu_ws_tag_repeat_rect(u32 addr, u32 period);
void gpu_ws_tag_feedback_rect(u32 addr);
void gpu_ws_tag_screen_mask_quad(u32 addr);
void gpu_ws_tag_reveal_edge_quad(u32 addr, int side);
void gpu_ws_tag_radial_screen_mask_quad(u32 addr, float radius);
void gpu_ws_tag_screen_prim(u32 addr, s32 anchor_x);
void gpu_ws_tag_tiled_strip(u32 addr, s32 anchor_x, s32 period, s32 width);
void gpu_ws_tag_stretched_prim(u32 addr, s32 left_x, s32 right_x, s32 left_anchor, s32 right_anchor);
void gpu_ws_tag_hud_primitive(u32 addr, int anchor);
void gpu_ws_tag_world_primitive(u32 addr, int world);

// Lookups for the command the GPU core is executing.
int psx_ws_prim_is_tagged();
int ws_explicit_hud_anchor_ex(s32 *anchor, int *projected);
int ws_reveal_clear_tagged();
int ws_screen_mask_tagged();
int ws_feedback_rect_tagged();
// 1 live and matching, 2 stale, 3 guard mismatch, 0 none.
int ws_background_tag_state();
// The packet's role entry (key of source - 4) when live, else null.
const GpuWsPrimitiveRole *ws_live_role();
void gpu_ws_get_tag_stats(WsTagStats *hud, WsTagStats *background);
void gpu_ws_get_role_stats(WsTagStats *hud, WsTagStats *world);
// Clears the tag tables the GPU reset clears (not ws_tags or the roles).
void ws_tags_reset();

// Recent GTE screen positions, for mods.
int gpu_ws_set_gte_sxy_tracking(int on);
// Each projected screen position, also while guest code is replayed.
void gpu_ws_note_gte_sxy(s32 sx, s32 sy);
int gpu_ws_gte_sxy_recent(s32 sx, s32 sy);

// ---- Native 4:3 decision and scene mode ----

// Evidence latch: frame, refresh frame, valid, latched.
struct WsSceneLatch {
    s32 latch_frame, refresh_frame;
    u32 valid, latched;
};
extern WsSceneLatch ws_scene_latch;
extern u32 s_ws_fmv_frame_cache, s_ws_fmv_cached;
extern GpuWsOverhang ws_overhang;
// The movie check asks the MDEC; the host registers its query.
using WsMdecRecentFn = int (*)(u32 units);
void gpu_ws_set_mdec_recently_active(WsMdecRecentFn fn);
int ws_game_mode();
int ws_native_wide_active();
// The frame's own movie answer (24-bit display or a recent MDEC decode).
int ws_movie_frame();
// What the GPU reset and savestate load restart.
void ws_reset_frame_state();
void ws_fmv_cache_clear();

// ---- Backdrop layer ----

extern u32 ws_nw_phase_backdrop, ws_nw_textured_edges, ws_nw_flat_backdrop, ws_nw_backdrop;
extern s32 g_ws_tex_edge_pct;
extern u32 s_bg_phase_frame, ws_last_3d_stamp;
extern s32 s_bg_phase_over;
extern GpuWsBackdropCoverage ws_bdx;
extern s32 g_dbg_mode;
extern u32 g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern u32 s_dbg_match_n, s_dbg_match_tagged, g_dbg_match_n, g_dbg_match_tagged;
extern u32 bdg_src_frame, g_bdg_src_lo, g_bdg_src_hi;
// 0 not backdrop, 1 backdrop, 2 textured edge.
int psx_ws_prim_in_backdrop();
u32 ws_bg_phase_note(u32 command);
void ws_bdx_evaluate();
// The veto of a short backdrop: set, of the last short frame, at most 6 frames old.
int ws_bdx_veto_live(u32 frame);
int gpu_ws_background_requires_full_composite();
int gpu_ws_background_stretch_active();
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int scale_pct);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled();
void gpu_ws_set_adaptive_backdrop_preload(int on);
void psx_ws_dbg_gate_frame_snapshot();

// The render-pass checkpoint of the layer's per-frame state.
void ws_pass_presentation_save();
void ws_pass_presentation_restore();
void ws_pass_scene_transfer();
// Precise NCLIP records are wanted for back-face decisions.
int gpu_ws_precise_nclip_enabled();

// ---- Guest-code site tables (addresses compared masked to 0x1FFFFFFF) ----

inline constexpr int WS_SITE_CAP = 256;

// Masks, sorts and de-duplicates; warns past the cap. Returns the distinct count.
int ws_explicit_store(u32 *table, const u32 *sites, int count, const char *name);

int gpu_ws_set_cull_screen_x_sites(const u32 *sites, int count);
int gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_count, const u32 *slti, int slti_count,
                                   const u32 *range, int range_count);
void gpu_ws_set_bias_lower_cull_sites(const u32 *sites, int count);
int gpu_ws_set_slti_lower_cull_sites(const u32 *sites, int count);
int gpu_ws_set_negsub_cull_sites(const u32 *sites, int count);
int gpu_ws_set_vxrange_cull_sites(const u32 *sites, int count);
int gpu_ws_set_depth_cull_sites(const u32 *sites, int count);
int gpu_ws_set_plane_nx_sites(const u32 *sites, int count);
int gpu_ws_set_xclip_load_sites(const u32 *sites, int count);
int gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_count, const u32 *bgez, int bgez_count,
                                 const u32 *keep, int keep_count);
int gpu_ws_set_clip_edge_x_load_sites(const u32 *sites, int count, int width);
int psx_ws_clip_edge_width();

int psx_ws_is_cull_screen_x_site(u32 pc);
int psx_ws_is_cull_bias_site(u32 pc);
int psx_ws_is_cull_slti_site(u32 pc);
int psx_ws_is_cull_range_site(u32 pc);
int psx_ws_is_cull_bias_lower_site(u32 pc);
int psx_ws_is_cull_slti_lower_site(u32 pc);
int psx_ws_is_cull_negsub_site(u32 pc);
int psx_ws_is_cull_vxrange_site(u32 pc);
int psx_ws_is_cull_depth_site(u32 pc);
int psx_ws_is_cull_plane_nx_site(u32 pc);
int psx_ws_is_cull_xclip_load_site(u32 pc);
int psx_ws_is_cull_bltz_site(u32 pc);
int psx_ws_is_cull_bgez_site(u32 pc);
int psx_ws_is_cull_branch_keep_site(u32 pc);
int psx_ws_is_cull_clip_edge_x_load_site(u32 pc);

// Records that hold only while the instruction word is the configured one.
void gpu_ws_set_masked_reject_sites(const u32 *addresses, const u32 *expected, const u32 *masks, int count);
void gpu_ws_set_packed_x_sites(const u32 *addresses, const u32 *expected, int count);
void gpu_ws_set_cull_keep_sites(const u32 *addresses, const u32 *expected, const u32 *results, int count);
void gpu_ws_set_cull_scale_sites(const u32 *addresses, const u32 *expected, const u32 *operands,
                                 const s32 *half_extents, int count);
void gpu_ws_set_angle_sites(const u32 *addresses, const u32 *expected, int count);
void gpu_ws_set_signed_x_bound_sites(const u32 *addresses, const u32 *expected, int count);
// Four words per entry in the three middle arrays.
void gpu_ws_set_sxy_cull_sites(const u32 *kinds, const u32 *fold_addresses, const u32 *fold_expected,
                               const u32 *vertex_regs, const u32 *consumer_addresses, const u32 *consumer_expected,
                               int count);
// Lookups by PC and the fetched word; found records fill the out-parameters.
int psx_ws_masked_reject_site(u32 pc, u32 word, u32 *mask);
int psx_ws_is_packed_x_site(u32 pc, u32 word);
int psx_ws_cull_keep_site(u32 pc, u32 word, u32 *result);
int psx_ws_cull_scale_site(u32 pc, u32 word, u32 *operand, s32 *half_extent);
int psx_ws_is_angle_site(u32 pc, u32 word);
int psx_ws_is_signed_x_bound_site(u32 pc, u32 word);
// Vertex register of the fold at pc while the whole fold and its consumer
// still hold their words (read through `read_word`, free of side effects); 0 otherwise.
using PsxWsReadWord = u32 (*)(u32 address);
u32 psx_ws_sxy_cull_vertex_reg(u32 pc, u32 word, PsxWsReadWord read_word);

int psx_ws_set_backdrop_sites(const u32 *addresses, int count);
int psx_ws_is_backdrop_site(u32 pc);

// Native-wide NCLIP sites of a mod; a broken contract ends the process.
void psx_mod_set_native_wide_nclip_zero_sites(const u32 *addresses, const u32 *words, int count);
void psx_mod_set_native_wide_nclip_sites(const u32 *addresses, const u32 *words, int count);
void psx_mod_set_native_wide_nclip_previous_site(u32 address, u32 word);
u32 gpu_ws_native_wide_nclip_rescues();
// The NCLIP site of that address and word and its previous-vertex flag.
int psx_ws_nclip_site(u32 pc, u32 word, int *previous);
int psx_ws_is_nclip_zero_site(u32 pc, u32 word);

// Site functions for compiled overlay code: each stands in for one guest
// instruction at a cull site and gives the guest's own result while the cull
// margin is 0.
s32 psx_ws_screen_x_bound(s32 value);
s32 psx_ws_player_x_bound(s32 value);
s32 psx_ws_cull_scale(s32 value, s32 half_extent);
s32 psx_ws_depth_bound(s32 value);
s32 psx_ws_plane_nx(s32 value);
s32 psx_ws_xclip_bound(s32 value);
u32 psx_ws_masked_reject(u32 value, u32 mask);
u32 psx_ws_cull_keep_result(u32 result, u32 keep);
int psx_ws_nclip_branch(u32 pc, u32 word, s32 value, int taken);
s32 psx_ws_backdrop_x(s32 value);
s32 psx_ws_backdrop_value(s32 value, s32 right, s32 delta);
u32 psx_ws_aspect_cone_result(u32 pc, u32 status, u32 object, s32 x, s32 z, s32 y);
s32 psx_ws_angle_widen(s32 angle);
// Where a game routine builds a sprite packet (tags it for the HUD layer).
void psx_ws_sprite_tag(CPUState *ctx);

// ---- Cull widening: stand-ins for one guest instruction each ----

// Immediates are the instruction's 16 bits; screen x is the low half of `value`.
u32 psx_ws_cull_slti(u32 value, u32 bound);
u32 psx_ws_cull_slti_lower(u32 value, u32 word);
u32 psx_ws_cull_sltiu(u32 value, u32 bound);
int psx_ws_cull_bltz(s32 value);
int psx_ws_cull_bgez(s32 value);
int psx_ws_cull_bltz_hi(s32 value);
u32 psx_ws_cull_sltu_band(u32 value, u32 bound);
u32 psx_ws_cull_vxrange(u32 value, u32 bound);
u32 psx_ws_cull_lui_hi(u32 imm, u32 ignored, u32 value);
s32 psx_ws_clip_edge_x(s32 value, s32 width);
u32 psx_ws_cull_sxy_and(u32 mask, u32 sxy);
// The decision after the guest's own branch test.
int psx_ws_masked_reject_site(u32 pc, u32 word, u32 value, int taken);
// 1 when a site claims the instruction; `out` (when given) gets the result.
int psx_ws_cull_keep_site(u32 pc, u32 word, u32 result, u32 *out);
int psx_ws_cull_scale_site(u32 pc, u32 word, u32 rs, u32 rt, u32 *out);
int psx_ws_cull_packed_x_site(u32 pc, u32 word, u32 rs, u32 rt, u32 *out);
s32 psx_ws_activation_margin();
s32 psx_ws_x_margin_320();

// Set by the interpreter before its detected backdrop stores; G of the
// adaptive preload (-2 on, else 0).
extern s32 g_ws_bd_from_interp, g_ws_bd_margin;
// Classification of backdrop scroll code in the interpreter; off until the
// backdrop layer decides it.
int psx_ws_backdrop_preload();
struct WsBackdropRecord {
    u32 frame, pc, o, fin, base, dl, k, wc, ext, cam, cnt;
};
inline constexpr int WS_BACKDROP_RING = 512;
extern WsBackdropRecord s_bd_ring[WS_BACKDROP_RING];
extern u32 s_bd_ring_seq;
void psx_ws_backdrop_ring_note(u32 pc, u32 k, u32 wc, u32 o, u32 fin, u32 ext, u32 cam, u32 cnt, u32 base, u32 dl);
extern u32 g_ws_backdrop_hi, g_ws_backdrop_lo;

// ---- Aspect cone and angle widening ----

struct WsAspectConeCounters {
    u64 calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
};
extern WsAspectConeCounters ws_aspect_cone_counters;
extern u32 ws_aspect_cone_queue_highwater[3];
extern s32 ws_aspect_cone_wide_latched;
extern u64 ws_angle_calls, ws_angle_43_identity;
extern s32 ws_angle_max_vanilla, ws_angle_max_widened;

void gpu_ws_set_aspect_cone(const u32 *addresses, const u32 *expected, const s32 *cosine_thresholds,
                            const u8 *object_regs, const u8 *x_regs, const u8 *z_regs, const u8 *y_regs,
                            const u8 *queue_guards, int count, u32 forward_addr, const s32 *forward_offsets,
                            s32 object_type_offset, s32 hysteresis_pixels, s32 queue_reserve,
                            const u32 *queue_count_addrs, const s32 *queue_capacities, const u32 *queue_type_masks);
int psx_ws_aspect_cone_site(const CPUState *cpu, u32 pc, u32 word, u32 status, u32 *out);
int gpu_ws_get_aspect_cone_site_debug(u32 pc, u64 *out);
int psx_ws_angle_site(u32 pc, u32 word, u32 *out);
// The angle statistics restart with every new table.
void ws_angle_stats_reset();

// ---- Automatic screen-cull detection ----

int gpu_ws_set_cull_imms(const s32 *widths, int width_count, const s32 *heights, int height_count);
int psx_ws_is_cull_w_imm(u32 value);
void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop);
int psx_ws_auto_cull_on();
int psx_ws_auto_backdrop_on();
int psx_ws_func_has_screen_cull(const u32 *words, int count);
int psx_ws_cull_bltz_at(const u32 *words, int count, int index);

// The interpreter's widescreen switch: on while any site table holds an entry
// or automatic hooks are on. Every setter calls it; it also rebuilds the site
// index below.
void ws_refresh_interp_live();
int ws_site_tables_live();
int ws_local_width_sites_live();

// ---- The site index: which tables list a guest address ----

// One bit per table, for ws_site_kinds.
enum : u32 {
    WS_SITE_SCREEN_X = 1u << 0,
    WS_SITE_BIAS = 1u << 1,
    WS_SITE_SLTI = 1u << 2,
    WS_SITE_RANGE = 1u << 3,
    WS_SITE_BIAS_LOWER = 1u << 4,
    WS_SITE_SLTI_LOWER = 1u << 5,
    WS_SITE_NEGSUB = 1u << 6,
    WS_SITE_VXRANGE = 1u << 7,
    WS_SITE_DEPTH = 1u << 8,
    WS_SITE_PLANE_NX = 1u << 9,
    WS_SITE_XCLIP_LOAD = 1u << 10,
    WS_SITE_BLTZ = 1u << 11,
    WS_SITE_BGEZ = 1u << 12,
    WS_SITE_BRANCH_KEEP = 1u << 13,
    WS_SITE_CLIP_EDGE_X_LOAD = 1u << 14,
    WS_SITE_MASKED_REJECT = 1u << 15,
    WS_SITE_PACKED_X = 1u << 16,
    WS_SITE_KEEP = 1u << 17,
    WS_SITE_SCALE = 1u << 18,
    WS_SITE_ANGLE = 1u << 19,
    WS_SITE_SIGNED_BOUND = 1u << 20,
    WS_SITE_SXY_FOLD = 1u << 21,
    WS_SITE_BACKDROP = 1u << 22,
    WS_SITE_NCLIP_ZERO = 1u << 23,
    WS_SITE_NCLIP = 1u << 24,
    WS_SITE_ASPECT_CONE = 1u << 25,
    WS_SITE_LOCAL_WIDTH = 1u << 26,
};

// A bit per word address modulo 256 KiB, set for every listed address (in any
// segment): a clear bit tells in one load that no table lists pc.
inline constexpr u32 WS_SITE_FILTER_BITS = 1u << 16;
extern u64 g_ws_site_filter[WS_SITE_FILTER_BITS / 64];
inline bool ws_site_filter_hit(u32 pc) {
    const u32 word = (pc >> 2) & (WS_SITE_FILTER_BITS - 1);
    return ((g_ws_site_filter[word >> 6] >> (word & 63)) & 1u) != 0;
}
// The tables that list pc (masked 0x1FFFFFFF), as WS_SITE_* bits; for the
// record tables, that some record stands at pc, whatever its word.
u32 ws_site_kinds(u32 pc);
// Made again from every table (ws_refresh_interp_live does it); the tables of
// other modules come in through ws_site_index_note.
void ws_site_index_rebuild();
void ws_site_index_note(u32 address, u32 kind);
void ws_aspect_cone_note_sites();
void ws_local_width_note_sites();

// ---- Split screen and netplay local viewports ----

extern s32 ws_local_viewport_cfg, ws_local_viewport_slot, ws_local_viewport_native;
extern u32 ws_local_viewport_state_addr;
extern u32 ws_local_viewport_state_values[16];
extern s32 ws_local_viewport_state_value_count;

// The netplay split screen: the guest sites that read the view width, whether
// the views are drawn on the native-wide surface, and the guest-RAM gate (the
// word at `address` equal to one of `values`; no values: always).
void gpu_ws_set_local_viewport_width_sites(const u32 *sites, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(u32 address, const u32 *values, int count);
// The local view of a netplay session: engaged, and which half (1 right).
void gpu_ws_set_netplay_local_viewport(int on, int slot);

// The GPU core calls this whenever the drawing area changes.
void split_trace_note_draw_area();
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int *active, int *left_age, int *right_age);
// The local viewport: its VRAM x, the half width, its width and side margin.
int ws_local_viewport_layout(s32 *x, s32 *half, s32 *width, s32 *margin);
// Left edge of the local view that HUD sprites squeeze about in a split (0 otherwise).
s32 ws_split_sprite_base();
s32 ws_disp_x();
s32 ws_disp_w();
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_netplay_local_viewport_base_x();
// Targets as (x, y, width, height).
int ws_local_viewport_draw_target(s32 target[4]);
int ws_display_viewport_draw_target(s32 target[4]);
int ws_local_viewport_divider(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour15, int semi);
int psx_ws_is_local_viewport_width_site(u32 pc);
s32 psx_ws_local_viewport_width(s32 value);

// ---- Native-wide offsets, HUD shift and drawing area ----

extern u32 ws_nw_hud_corners, ws_nw_hud_tag_rects;
extern s32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;  // masked guest addresses

s32 ws_cull_half_width();
// Extra width of the presented picture (both sides) and the wide picture's width.
s32 ws_nw_extra();
s32 ws_nw_present_width();
// The mod interface's view anchor: the window shifted by `shift`, clamped to the offset.
void gpu_ws_set_manual_view_anchor(int on, s32 shift);
void gpu_ws_set_nw_hud_corners(int on);
int gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
// Decoded coordinates, before the drawing offset.
s32 ws_nw_hud_shift(s32 x, s32 w);
void ws_nw_hud_shift_vertices(s32 *xs, int count);

// ---- Native-wide special primitives ----

// 0 none, 1 extend the left edge, 2 the right, 3 both.
u32 ws_nw_reveal_edges(int words);
void ws_nw_backdrop_stretch_quad(s32 *xs, s32 *ys);
u32 ws_nw_radial_mask_transform(s32 *xs, s32 *ys);
void ws_repeat_textured_rect_reveal(s32 x, s32 y, s32 w, s32 h, s32 u, s32 v, s32 clut_x, s32 clut_y);
// The triangle of vertices i, 1 and j is beyond the hardware size limit and
// not excused by exact vertices in the wide margins.
int gpu_triangle_rejected(const s32 *xs, const s32 *ys, int i, int j);
// 1 when the executing textured polygon was drawn as projected triangles.
int native_wide_projective_draw();

// Per vertex: x*w and y*w (native pixels), w, u, v, red, green, blue (0..1).
struct WsProjectedTriangle {
    double v[3][8];
};
using WsProjectiveSupportedFn = int (*)();
using WsDrawProjectedFn = void (*)(const WsProjectedTriangle *triangle, int page, int clut_x, int clut_y, int raw,
                                   int semi, int perspective);
// The OpenGL backend's projected triangles; the host registers them.
void gpu_ws_set_projective_renderer(WsProjectiveSupportedFn supported, WsDrawProjectedFn draw);

// Lookups of the executing command in the special-primitive tag tables.
const WsPacketTag *ws_reveal_edge_tag(int words);
const WsRadialTag *ws_radial_mask_tag();
const WsRectTag *ws_repeat_rect_tag();

// ---- Camera-anchored view and background view layers ----

struct WsView {
    s32 left, right, shift, left_void, right_void;
};
struct WsViewLayer {
    u32 start, end, stamp;
    WsView view;
};
inline constexpr int WS_VIEW_LAYERS = 8;
extern WsView ws_view;
extern s32 ws_view_frame;
extern u32 ws_view_min_addr, ws_view_max_addr, ws_view_active_addr;
extern s32 ws_view_bounds_override, ws_view_bounds_min, ws_view_bounds_max;
extern WsViewLayer ws_view_layers[WS_VIEW_LAYERS];
extern s32 ws_view_layer;
extern u32 ws_view_independent_mask;
extern u32 g_bg2d_host_base, g_bg2d_host_size, g_bg2d_host_generation;
extern u32 g_bg2d_layer_base, g_bg2d_layer_struct_stride, g_bg2d_layer_count, g_bg2d_ring_base, g_bg2d_ring_cols,
    g_bg2d_map_size_addr, g_bg2d_layer_stride_addr, g_bg2d_packet_cap, g_bg2d_parent_links;

void gpu_ws_set_view_anchor(u32 camera_addr, u32 min_addr, u32 max_addr, u32 active_addr);
int gpu_ws_set_view_bounds_override(int on, s32 min, s32 max);
int ws_view_enabled();
void ws_view_sample();
void ws_view_current(WsView *out);
void ws_view_packet(WsView *out);
void gpu_ws_bg2d_begin_view_layer(int index, u32 packet_addr, u32 independent_mask);
void gpu_ws_bg2d_end_view_layer(int index, u32 packet_addr);
void ws_bg2d_layer_view(WsView *out, int index);
int gpu_ws_bg2d_get_view(int index, WsView *out);
void gpu_ws_bg2d_set_host_arena(u32 address, u32 size);
// Slot address of the executing packet when it sits in the arena, else 0.
u32 ws_bg2d_host_packet();
void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_struct_stride, u32 packet_cap);
int gpu_ws_bg2d_set_parent_links(int on);

// ---- Background column streaming hooks (values the guest computed) ----

extern u32 g_bg2d_native_cols, g_qzr4_freshfix, g_qzr4_refill_cols;
extern s32 g_qzr4_refill_frame;

s32 psx_ws_bg2d_cols(s32 cols);
s32 psx_ws_bg2d_startcol(s32 col, s32 mask);
s32 psx_ws_bg2d_startx(s32 x);
s32 psx_ws_bg2d_stream_left(s32 x);
s32 psx_ws_bg2d_stream_right(s32 x);
int psx_ws_bg2d_undercap(s32 count, s32 cap);
s32 psx_ws_qzr4_bg_cols(s32 cols);
s32 psx_ws_qzr4_bg_startcol(s32 col);
s32 psx_ws_qzr4_bg_startx(s32 x);
s32 psx_ws_qzr4_bg_stream_left(s32 x);
s32 psx_ws_qzr4_bg_stream_right(s32 x);
int psx_ws_qzr4_bg_undercap(s32 count);
u32 psx_ws_qzr4_bg_bufbase(u32 address);
void psx_ws_qzr4_bg_stage_init();
void psx_ws_qzr4_bg_refill_all();
int gpu_ws_qzr4_set_freshfix(int on);
int gpu_ws_qzr4_freshfix_get();
u32 gpu_ws_qzr4_refill_cols();
// Ring entries compared with the block map; mismatches through `mismatches`.
u32 gpu_ws_qzr4_validate(u32 *mismatches);

// ---- UI prepass over the GPU ordering table ----

struct WsUiPrepassNode {
    u32 key, header, word_count, pad;
    u64 hash;
};
struct WsUiRankDrop {
    s32 x, y, w, h;
    u16 rank;
    u8 op, pad;
};
inline constexpr int WS_UI_PREPASS_NODES = 8192, WS_UI_RANKDROPS = 8;
// Rejection counters, in the order the debug dump names them.
enum WsUiReject {
    WS_UI_REJECT_OPCODE,
    WS_UI_REJECT_NOT_AXIS,
    WS_UI_REJECT_DEGENERATE,
    WS_UI_REJECT_TOO_BIG,
    WS_UI_REJECT_CAP,
    WS_UI_REJECT_RANK,
    WS_UI_REJECT_STALE,
    WS_UI_REJECT_BACKING_PANELS,
    WS_UI_REJECT_ENCLOSED_PARTS,
    WS_UI_REJECTS
};
extern WsUiPrepassEntry ws_ui_prepass[WS_UI_PREPASS_ENTRIES];
extern WsUiPrepassNode ws_ui_prepass_nodes[WS_UI_PREPASS_NODES];
extern u16 ws_ui_prepass_order[WS_UI_PREPASS_NODES];
extern u32 ws_ui_prepass_order_gen;
extern s32 ws_ui_prepass_order_count;
extern WsUiRankDrop ws_ui_rankdrop[WS_UI_RANKDROPS];
extern s32 ws_ui_rankdrop_count;
extern u32 ws_ui_reject[WS_UI_REJECTS];
// Invalidations by reason 1..5 (slot 0 unused), never reset.
extern u32 ws_ui_stale_why[6];
extern u32 ws_ui_stale_addr;

// The DMA controller's calls around a linked-list transfer.
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_restore_linked_list_rank(s32 rank);
void gpu_ws_prepass_linked_list(u32 address);
void gpu_ws_validate_linked_list_header(u32 address, u32 header);
void gpu_ws_validate_linked_list_node(u32 address, u32 word_count);
// Installs the calls above into the core's hooks.
void ws_fill_core_hooks(PsxCoreHooks *hooks);
const WsUiPrepassNode *ws_ui_prepass_find_node(u32 key);
int ws_ui_prepass_order_cmp(u16 a, u16 b);
// Reason 1 packet changed, 2 node missing, 3 header changed, 4 word count changed, 5 node words changed.
void ws_ui_prepass_invalidate(int reason, u32 key);

// ---- Squeeze-mode HUD and auto-UI transforms ----

// -1 normally; 0 and then 1 while a shared split-screen element is drawn.
extern s32 ws_shared_ui_copy;

int ws_axis_aligned_quad(const s32 *xs, const s32 *ys);
void ws_auto_ui_transform_quad(s32 *xs, s32 *ys);
void ws_auto_ui_transform_part(s32 *xs, s32 *ys);
int ws_auto_ui_transform_rect(s32 *x, s32 *y, s32 *w, s32 *h);
s32 ws_sprt_fixed_transform(s32 *x, s32 *y, s32 w, s32 *h);
void ws_screen_transform_quad(s32 *xs);
// The executing packet's live, matching screen tag, or null.
const WsScreenTag *ws_screen_tag();
int ws_tagged_anchor(s32 *anchor_x);
const WsUiPrepassEntry *ws_auto_ui_item();
s32 ws_projected_hud_shift(s32 x);
// The live entry of ws_tags for the executing packet: an untagged sprite
// entry from either key, or (first key only, squeeze mode) a guarded one
// whose words still match.
const WsScreenTag *ws_live_screen_tag();

// ---- Diagnostics ----

struct WsDebugInfo {
    s32 configured, active, game_mode, present_native_43;
    s32 x_margin, activation_margin;
    s32 squash[2];
    s32 mode, nw_extra;
    s32 view_anchor, view_left, view_right, view_shift, view_padding[2];
    u32 bg2d_generations, cur_frame, last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims,
        last_ovh_frame;
    struct {
        s32 configured, in_place, dense, ot_rank;
        u64 candidates, transforms;
    } auto_ui;
    struct {
        u64 calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
            queue_reject;
        u32 queue_highwater[3];
    } aspect_cone;
    struct {
        u64 calls, identity_43;
        s32 max_vanilla, max_widened;
    } terrain_angle;
    struct {
        u32 veto, eval_frame, rects, full, is_short;
        s32 x[2], reveal;
        u32 canon_pct, left_pct, right_pct, last_short;
        u64 evaluations, short_frames;
    } backdrop;
};

void gpu_ws_get_debug(WsDebugInfo *info);
// JSON bodies without their braces; each returns the length written.
int psx_ws_ui_groups_json(char *buffer, int size);
int psx_ws_backdrop_ring_json(char *buffer, int size);
int gpu_ws_census_set(int on);
u64 gpu_ws_census_seq();
// Takes one CSV line of a census dump; false stops the dump.
using GpuWsCensusLine = std::function<bool(std::string_view line)>;
// 1 while a census is held (a dump of it has lines to write).
int gpu_ws_census_held();
// The census rows of a frame range handed to `put` one CSV line at a time,
// the header first, and their count; the caller writes them where they
// belong. Without a census 0 and `put` is never called; -1 without a `put`
// or when it stopped the dump.
s64 gpu_ws_census_dump(u32 first_frame, u32 last_frame, const GpuWsCensusLine &put);
