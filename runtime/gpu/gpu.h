// The emulated GPU's register side: GP0/GP1 ports, GPUSTAT, GPUREAD, VRAM
// and the display description.
#pragma once

#include "psx_types.h"

struct PsxDevicePorts;

inline constexpr int GPU_VRAM_WIDTH = 1024;
inline constexpr int GPU_VRAM_HEIGHT = 512;
inline constexpr u32 GPU_VRAM_BYTES = GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2;

// Start-up and power-on mode.
void gpu_init();
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int full);
// 1 once a reset bound VRAM to the renderer: before that nothing reads VRAM
// or the display through the renderer.
int gpu_is_up();

// Ports.
void gpu_write_gp1(u32 word);
u32 gpu_read_gpustat();
u32 gpu_read_gpuread();
void gpu_write_gp0(u32 word);
void gpu_set_gp0_source(u32 address);
// The GPU DMA channel calls this at each linked-list node.
void gpu_set_gp0_linked_list_node(u32 node_address, int continuing);
// Fills the GPU entries of the core's device table.
void gpu_fill_ports(PsxDevicePorts *ports);

// VRAM.
u16 *gpu_get_vram();
u16 *gpu_get_vram_ptr();
u32 gpu_get_vram_bytes();
u16 gpu_vram_peek(u32 x, u32 y);

struct GpuDrawArea {
    s32 left, top, right, bottom, offset_x, offset_y;
};
void gpu_get_draw_area(GpuDrawArea *out);
void gpu_get_crtc_debug(s32 *x1, s32 *x2, s32 *y1, s32 *y2, s32 *hres1_out, s32 *hres2_out);

// Command word counts: 0 not a command, -1 polyline.
int gp0_command_word_count(u32 opcode);
int gpu_gp0_command_word_count(u32 opcode);

// Statistics.
u64 gpu_get_gp0_count();
void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy);
u32 gpu_get_opcode_count(u32 opcode);

// No GP0 word ring is kept; these answer fixed values.
void gpu_gp0_ring_set_frozen(int frozen);
u32 gpu_gp0_ring_total();
u32 gpu_gp0_ring_capacity();
u32 gpu_gp0_ring_max_words();
u32 gpu_gp0_ring_dump_frame(u32 frame, u32 *out, u32 limit);
void gpu_gp0_ring_frame_span(u32 *first, u32 *last);

// Shaded-quadrilateral capture.
struct GpuShadedQuadCapture {
    s32 x[4];
    s32 y[4];
    u32 colour[4];
};
inline constexpr int GPU_SHADED_QUAD_CAPTURE_MAX = 32;
void gpu_arm_shaded_quad_capture();
int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture **out);

// Transfer histories; the getters return 1 for a valid index, else 0.
u32 gpu_get_a0_count();
int gpu_get_a0_history(u32 index, u16 *x, u16 *y, u16 *w, u16 *h, u32 *fw0, u32 *fw1, s32 *words);
int gpu_get_a0_extra(u32 index, u32 *func, u32 *sp, u32 *ra, u32 *s1, u32 stk[10]);
int gpu_get_a0_src(u32 index, u32 *s2, u32 *a0, u32 *a1, u32 *frame);
u64 gpu_get_c0_total();
u32 gpu_get_c0_count();
int gpu_get_c0_history(u32 index, u16 *x, u16 *y, u16 *w, u16 *h, u32 *func, u32 *sp, u32 *s1, u32 *fw0, u32 *fw1,
                       u32 *reads);
u32 gpu_get_c0_frame(u32 index);

// The displayed picture.
struct GpuDisplayInfo {
    s32 x;
    s32 y;
    s32 width;
    s32 height;
    s32 frame_height;
    s32 top_pad;
    s32 top_skip;
    s32 screen_offset_y;
    s32 depth24;
    s32 disabled;
};
static_assert(sizeof(GpuDisplayInfo) == 40);

void gpu_get_display_info(GpuDisplayInfo *info);
int gpu_display_is_depth24();
int gpu_depth24_stage_scanout(const GpuDisplayInfo *info, u32 *out, int out_width, int trailing_margin);
void gpu_depth24_present_row(const GpuDisplayInfo *info, int row, u32 *out, int out_width);
void gpu_depth24_upload_span_reset();
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
int gpu_depth24_rgb_limit(int x, int n);
void gpu_set_screen_kind(int kind);
u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y);
void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b);
void gpu_display_pixel_rgb_in(const u16 *vram_copy, const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b);

// Vertical blank: once per video frame the scheduler calls the tick, which
// ends with the host's callback (the whole host frame).
using GpuVblankCallback = void (*)();
void gpu_set_vblank_callback(GpuVblankCallback fn);
void gpu_vblank_tick();
// Safe points: runs a deferred present when allowed.
void gpu_vblank_flush_present();
void gpu_vblank_clear_deferred_present();
void gpu_vblank_release_present_flush_guard();
int gpu_vblank_arm_deferred_present();
int gpu_vblank_present_pending();
// GPU reset: both trace records and the recent size cleared, both ages 255.
void gpu_vblank_reset_split_trace();

// Drawing-offset statistics (E5 commands) of this frame and of the last
// frame that had any.
extern s32 g_doff_cnt_this, g_doff_min_this, g_doff_max_this;
extern s32 g_doff_cnt_last, g_doff_min_last, g_doff_max_last;

// Split-screen trace, filled by the drawing-area commands through the
// widescreen layer and rolled over at each vertical blank.
struct GpuSplitTrace {
    u8 left_drawn;
    u8 right_drawn;
    u16 display_w;
    u16 display_h;
};
extern GpuSplitTrace split_trace_this, split_trace_last;
extern u16 split_recent_display_w, split_recent_display_h;
extern u8 split_recent_left_age, split_recent_right_age;

// The widescreen census: one record per drawing command, in a ring
// allocated on first use (48 MiB); the widescreen layer switches and dumps it.
struct GpuWsCensusRecord {
    u32 frame;
    u32 src_addr;
    s16 cam_x, cam_y;
    s16 x, y;
    s16 xmin, xmax;
    s16 base_x;
    u8 opcode;
    u8 tagged;
};
static_assert(sizeof(GpuWsCensusRecord) == 24);
inline constexpr u32 GPU_WS_CENSUS_RECORDS = 1u << 21;
extern GpuWsCensusRecord *ws_census;
extern u64 ws_census_seq;
extern s32 ws_census_on;

// Texture (perspective) correction and projective rendering.
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled();
int gpu_texture_correction_hits();
void gpu_texture_correction_stats(u64 *calls, u64 *corrected, u64 *off, u64 *no_source, u64 *misses);
void gpu_pgxp_rederive_enable();
void psx_mod_set_render_projective(int on);
int gpu_render_projective_begin();
void gpu_render_projective_end();
int gpu_render_projective_enabled();
int psx_mod_texture_banks_supported();
extern u64 s_native_wide_projection_vertices;

// The GPU block (288 bytes): the savestate section, the comparison dump and
// the render-pass checkpoint. A section of another size, or one whose command
// assembly or transfer rectangles are out of range, changes nothing.
struct PstWriter;
struct PstCursor;
int gpu_snap_emit(PstWriter *writer);
int gpu_snap_parse(PstCursor *reader);
u32 gpu_snapshot_bytes();
int gpu_snapshot_write(u8 *buffer);
int gpu_snapshot_read(const u8 *data, u32 size);
u32 gpu_cosim_snapshot_bytes();
int gpu_cosim_snapshot_write(u8 *buffer);
void gpu_cosim_dump(char *text, u32 capacity);
int gpu_pass_checkpoint_save();
void gpu_pass_checkpoint_restore();
void gpu_pass_scene_transfer();
u64 gpu_pass_state_hash();
