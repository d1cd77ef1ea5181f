// What the GPU needs from the subsystems that sit above it (widescreen,
// renderers, HD textures, diagnostics, mods, host) and from core services
// that have no entry point yet. Each subsystem registers its functions here;
// an empty entry means that subsystem is not attached and the GPU behaves as
// if its feature were off.
#pragma once

#include <cstddef>

#include "psx_types.h"

struct GpuRenderBackend;
struct ColorLut;

// The widescreen view of a packet: horizontal shift and the two side pads.
struct GpuWsView {
    s32 shift;
    s32 pad_left;
    s32 pad_right;
};

// A packet's screen tag: squeeze anchor, repeat period of a tiled strip and
// the strip's texture width.
struct GpuWsScreenTag {
    s32 anchor_x;
    s32 repeat_period;
    s32 texture_width;
};

// One frame-generation source candidate of a screen vertex.
struct GpuFgCandidate {
    u32 value;
    u32 key;
    s32 position[3];
    s32 weight;
};

// What precise geometry learns about one drawn triangle. Its diagnostic ring
// stamps the sequence and whether a render pass drew it.
struct GpuPreciseTriangleRecord {
    u64 sequence;
    u32 frame;
    u32 source_addr;
    u8 opcode;
    u8 render_pass;
    u8 reserved[2];
    struct Vertex {
        u8 found;
        u8 word_index;
        s16 raw_x, raw_y;
        u16 z;
        u32 word;
        s32 x16, y16;
    } vertex[3];
};
static_assert(sizeof(GpuPreciseTriangleRecord::Vertex) == 20);
static_assert(sizeof(GpuPreciseTriangleRecord) == 80);
static_assert(offsetof(GpuPreciseTriangleRecord, vertex) == 20);

// One entry of the widescreen layer's table of primitive roles.
struct GpuWsPrimitiveRole {
    u32 key;
    u32 frame;
    s8 hud_anchor;  // -1 left, 0 centre or none, 1 right
    u8 world;       // drawn through the wide view; keeps the full 16-bit x and the packet's own view
    u8 reserved[2];
};
static_assert(sizeof(GpuWsPrimitiveRole) == 12);
inline constexpr int GPU_WS_PRIMITIVE_ROLES = 4096;

// Polygons overhanging the 4:3 screen, counted by the command stream.
struct GpuWsOverhang {
    u32 frame;       // frame of `count`
    u32 count;       // untagged overhanging polygons of that frame
    u32 prev;        // the previous frame's count when consecutive
    u32 last_stamp;  // last frame whose count reached 4
    u32 sust_stamp;  // last such frame right after another one
};

// A frame's leading textured rectangles on an 8-pixel column grid of the
// wide surface: the command stream collects, the widescreen layer judges.
inline constexpr int GPU_WS_BDX_COLUMNS = 1024;
struct GpuWsBackdropCoverage {
    u32 frame;
    u32 open;
    u32 collecting;
    s32 width, height, offset;
    s32 base_x, columns, row_height, rows;
    s32 min_x, max_x;
    u32 rectangles;
    u32 coverage[GPU_WS_BDX_COLUMNS];
    // Published by the evaluation.
    u32 eval_frame, eval_rectangles;
    s32 eval_min_x, eval_max_x, reveal;
    u32 full, is_short, canon_pct, left_pct, right_pct, had_short, veto, last_short_frame, veto_frame;
    u64 evaluations, short_frames;
};

// One interface element that the widescreen layer's walk of an ordering
// table found, keyed by its packet address and guarded by a hash of its words.
struct WsUiPrepassEntry {
    u32 key;     // grouping key, never 0
    s32 x, w;    // left edge from the display origin, width
    s32 y, h;    // packet coordinates
    s32 anchor;  // after grouping: the group's anchor x in packet coordinates
    u32 root;    // after grouping: the group's root entry
    u32 src;     // packet key of the first word
    u16 rank;
    u16 pad;
    s32 rank_y, rank_h;
    s32 offset_shift;  // draw offset x minus the base x of the buffer drawn
    u8 op, full_width, shared, not_axis;
    s32 vanchor;
    u32 word_count;
    u32 pad2;
    u64 hash;
};
static_assert(sizeof(WsUiPrepassEntry) == 72);
static_assert(offsetof(WsUiPrepassEntry, src) == 28);
static_assert(offsetof(WsUiPrepassEntry, shared) == 50);
inline constexpr int WS_UI_PREPASS_ENTRIES = 2048;

struct GpuServices {
    // Code outside the compiled set: the execution-phase indicator.
    int *g_exec_phase;
    // Widescreen layer. Vertex arrays hold the primitive's x (and y) values.
    void (*ws_reset_frame_state)();
    void (*ws_fmv_cache_clear)();
    int (*ws_mode)();
    int (*ws_clear_reveal)();
    int (*gpu_ws_present_native_43)();
    s32 (*ws_nw_offset)();
    s32 (*ws_nw_configured_offset)();
    s32 (*ws_disp_x)();
    s32 (*ws_disp_w)();
    const s32 *ws_xnum;
    const s32 *ws_xden;
    const s32 *ws_hud_sprt;
    void (*ws_view_current)(GpuWsView *view);
    void (*ws_view_packet)(GpuWsView *view);
    int (*ws_view_enabled)();
    int (*ws_local_viewport_draw_target)(s32 target[4]);
    int (*ws_display_viewport_draw_target)(s32 target[4]);
    int (*ws_local_viewport_divider)(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour15, int semi);
    void (*ws_nw_sync_target)();
    // The widescreen layer's presentation and scene state around a render
    // pass: saved with the GPU checkpoint, copied back by its restore.
    void (*ws_pass_presentation_save)();
    void (*ws_pass_presentation_restore)();
    void (*ws_pass_scene_transfer)();
    void (*split_trace_note_draw_area)();
    int (*gpu_triangle_rejected)(const s32 *xs, const s32 *ys, int i, int j);
    int (*native_wide_projective_draw)();
    void (*ws_auto_ui_transform_part)(s32 *xs, s32 *ys);
    void (*ws_auto_ui_transform_quad)(s32 *xs, s32 *ys);
    int (*ws_auto_ui_transform_rect)(s32 *x, s32 *y, s32 *w, s32 *h);
    s32 (*ws_sprt_fixed_transform)(s32 *x, s32 *y, s32 size, s32 *h);
    int (*ws_screen_tag)(GpuWsScreenTag *tag);
    int (*ws_tagged_anchor)(s32 *anchor);
    void (*ws_screen_transform_quad)(s32 *xs);
    s32 (*ws_nw_hud_shift)(s32 x, s32 w);
    void (*ws_nw_hud_shift_vertices)(s32 *xs, int count);
    u32 (*ws_nw_reveal_edges)(int words);
    u32 (*ws_nw_radial_mask_transform)(s32 *xs, s32 *ys);
    void (*ws_nw_backdrop_stretch_quad)(s32 *xs, s32 *ys);
    void (*ws_repeat_textured_rect_reveal)(s32 x, s32 y, s32 w, s32 h, s32 u, s32 v, s32 clut_x, s32 clut_y);
    int (*ws_explicit_hud_anchor_ex)(s32 *anchor, int *none);
    // The executing packet's interface entry, and the walk's table of them.
    const WsUiPrepassEntry *(*ws_auto_ui_item)();
    const WsUiPrepassEntry *ws_ui_prepass;
    const s32 *ws_ui_prepass_count;
    // Set to 0, then 1 while a shared interface element is drawn into each half.
    s32 *ws_shared_ui_copy;
    // The executing command against the layer's tags and classification.
    int (*psx_ws_prim_is_tagged)();
    int (*psx_ws_prim_in_backdrop)();
    // Render-mode values the OpenGL backend's widescreen drawing reads.
    int (*gpu_ws_nw_flat_backdrop_enabled)();
    int (*gpu_ws_netplay_local_viewport_width)();
    int (*gpu_ws_background_requires_full_composite)();
    const s32 *g_ws_tex_edge_pct;
    int (*ws_reveal_clear_tagged)();
    int (*ws_screen_mask_tagged)();
    int (*ws_feedback_rect_tagged)();
    void (*ws_bdx_evaluate)();
    // Publishes the backdrop diagnostic gate's counts of the frame; once per presented frame.
    void (*psx_ws_dbg_gate_frame_snapshot)();
    // Left edge of the local view that split-screen HUD sprites squeeze about (0 without a split).
    s32 (*ws_split_sprite_base)();
    const s32 *ws_local_viewport_cfg;
    // The guest-RAM gate of the split screen: the word at the address equal to one of the values.
    const u32 *ws_local_viewport_state_addr;
    const s32 *ws_local_viewport_state_value_count;
    const u32 *ws_local_viewport_state_values;
    GpuWsOverhang *ws_overhang;
    GpuWsBackdropCoverage *ws_bdx;
    u32 (*ws_bg2d_host_packet)();
    // Host-side 2D background packet buffer (size 0 = inactive) and the roles table.
    const u32 *g_bg2d_host_size;
    const u32 *g_bg2d_host_base;
    const u32 *g_bg2d_host_generation;
    const GpuWsPrimitiveRole *ws_primitive_roles;
    const s32 *ws_nw_left_hud_packet_lo;
    const s32 *ws_nw_left_hud_packet_hi;
    const s32 *ws_view_camera_addr;
    const s32 *ws_view_manual;
    const s32 *ws_precise_nclip_cfg;
    // Per-frame marks the command stream leaves for the widescreen layer.
    u32 *s_bg_phase_frame;
    s32 *s_bg_phase_over;
    u32 *ws_last_3d_stamp;
    const s32 *s_native_wide_projection_correction;
    // Precise geometry and the GTE precision cache.
    int (*gte_precision_load_word)(u32 address_or_key, u32 word, s32 *x16, u32 *sxy, u16 *z);
    int (*gte_geometry_correction_enabled)();
    void (*gte_fg_source_set)(int on);
    int (*gte_fg_source_enabled)();
    int (*gte_fg_source_lookup)(u32 word, GpuFgCandidate candidates[2]);
    int (*pgxp_get_precise_vertex)(u32 address, u32 word, s32 x, s32 y, s32 *x16, s32 *y16, u16 *z);
    float (*pgxp_get_unclamped_depth)(u32 address_or_key, u32 word);
    int (*pgxp_probe_precise_vertex)(u32 address, u32 word, s32 x, s32 y);
    void (*pgxp_note_rect_bypass)(int all_precise);
    void (*pgxp_note_triangle)(int found);
    void (*pgxp_note_triangle_detail)(const GpuPreciseTriangleRecord *record);
    void (*pgxp_set_enabled)(int on);
    void (*pgxp_set_projection_tracking)(int on);
    int (*pgxp_projective_scope_begin)(void *saved);
    void (*pgxp_projective_scope_end)(void *saved);
    // OpenGL renderer and frame generation.
    int (*gl_renderer_select_texture_bank)(u32 bank);
    int (*gl_renderer_select_texture_bank_live_clut)(u32 bank);
    int (*gl_renderer_texture_banks_supported)();
    void (*gl_renderer_note_wide_triangle_recovery)(int wide);
    int (*gl_renderer_pgxp_render_wanted)();
    int (*gl_renderer_frame_generation)();
    void (*gl_renderer_fg_source)(const u32 values[3], const s32 positions[3][3], const s32 weights[3],
                                  const s32 *xs, const s32 *ys);
    // Mods.
    void (*mod_runtime_on_vblank)();
    u32 (*mod_texture_packet_bank)(u32 source_address, const u32 *words, int word_count);
    int (*mod_texture_packet_precision)(u32 source_address, float weights[3], float coords[6]);
    // Session sync and the serial port (netplay is never active without them).
    int (*psx_netplay_active)();
    u32 (*psx_netplay_rb_sticky_bb_pc)();
    int (*sio_hold_present_for_card)();
    // Renderers: the backend tables (null when the backend cannot be offered).
    const GpuRenderBackend *(*gl_backend_get)();
    const GpuRenderBackend *(*vk_backend_get)();
    // Frame delivery: screen colour model.
    int (*screen_kind_from_name)(const char *name, int *out);
    ColorLut *(*color_lut_create)(int kind, float strength, int reference_white);
    int (*color_lut_is_passthrough)(const ColorLut *table);
    void (*color_lut_map555)(const ColorLut *table, u16 colour, u8 *r, u8 *g, u8 *b);
    void (*color_lut_destroy)(ColorLut *table);
    // HD textures.
    int (*gpu_hd_textures_active)();
    int (*gpu_hd_textures_dump_enabled)();
    void (*gpu_hd_textures_set_vram)(u16 *vram);
    void (*gpu_hd_textures_invalidate)(int x, int y, int w, int h);
    void (*gpu_hd_textures_begin_upload)(int x, int y, int w, int h);
    void (*gpu_hd_textures_track_upload)(int x, int y, int w, int h);
    void (*gpu_hd_textures_begin_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*gpu_hd_textures_end_copy)();
    void (*gpu_hd_textures_observe_draw)(u16 texpage, u16 clut_x, u16 clut_y, const int rect[4], u32 texture_window,
                                         int semi);
    // Savestates: the session's record of resident replacements, kept
    // beside a slot. Save answers 1 with a malloc'd block the caller frees;
    // load answers 1 when the block fitted the pack and VRAM.
    int (*gpu_hd_textures_residency_save)(void **out, size_t *out_len);
    int (*gpu_hd_textures_residency_load)(const u8 *data, size_t len);
    // Mod text translation.
    void (*text_xlate_vram_upload)(int x, int y, int w, int h);
    // Diagnostics.
    void (*gpu_timeline_note)(int kind, s32 value1, s32 value2);
    void (*event_ring_record_aux)(int kind, int source, s32 value);
};

// The registered table (all empty until gpu_set_services).
extern GpuServices g_gpu_services;

// Replaces the whole table; null restores "nothing attached".
void gpu_set_services(const GpuServices *services);
