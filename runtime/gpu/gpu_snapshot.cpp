// The GPU block: the register-level state in one 288-byte form, used by the
// savestate section, the comparison dump and the render-pass checkpoint.
#include <cstdio>
#include <cstring>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "host_time.h"
#include "psx_hash.h"
#include "psx_state_cursor.h"

namespace {

// Leaves room above the 288 bytes the block takes; the checkpoint save and the state hash both
// compare the real size with it before they write.
constexpr u32 kPassStore = 512;

// The order of the rows is the layout of the block, so moving or adding one changes how stored
// blocks are read.
struct Field32 {
    const char *name;
    s32 *value;
};

// Block order, as whole 32-bit values, from texpage_x to gp0_state.
const Field32 head_fields[] = {
    {"texpage_x", &texpage_x},
    {"texpage_y", &texpage_y},
    {"semi_transparency", &semi_transparency},
    {"texpage_colors", &texpage_colors},
    {"dither_enabled", &dither_enabled},
    {"draw_to_display", &draw_to_display},
    {"texture_disable", &texture_disable},
    {"texture_window_value", reinterpret_cast<s32 *>(&texture_window_value)},
    {"set_mask_bit", &set_mask_bit},
    {"check_mask_bit", &check_mask_bit},
    {"interlace_field", &interlace_field},
    {"reverse_flag", &reverse_flag},
    {"draw_area_left", &draw_area_left},
    {"draw_area_top", &draw_area_top},
    {"draw_area_right", &draw_area_right},
    {"draw_area_bottom", &draw_area_bottom},
    {"draw_offset_x", &draw_offset_x},
    {"draw_offset_y", &draw_offset_y},
    {"hres1", &hres1},
    {"hres2", &hres2},
    {"vres", &vres},
    {"video_mode", &video_mode},
    {"display_depth", &display_depth},
    {"vertical_interlace", &vertical_interlace},
    {"display_disabled", &display_disabled},
    {"irq1_flag", &irq1_flag},
    {"dma_direction", &dma_direction},
    {"lcf", &lcf},
    {"display_area_x", &display_area_x},
    {"display_area_y", &display_area_y},
    {"h_display_x1", &h_display_x1},
    {"h_display_x2", &h_display_x2},
    {"v_display_y1", &v_display_y1},
    {"v_display_y2", &v_display_y2},
    {"gpuread_latch", reinterpret_cast<s32 *>(&gpuread_latch)},
    {"gp0_state", &gp0_state},
};

// One field after the command words: its width in the block (2 or 4) and where it lives.
struct TailField {
    const char *name;
    u32 width;
    // Untyped, so width alone picks the access: it must match the variable's real size, or
    // apply_block would write past it or fill only half.
    void *value;
};

// Ten rows of 4 bytes and fourteen of 2 come to 68 bytes, packed without padding.
const TailField tail_fields[] = {
    {"gp0_words_collected", 4, &gp0_words_collected},
    {"gp0_words_needed", 4, &gp0_words_needed},
    {"gp0_next_source_addr", 4, &gp0_next_source_addr},
    {"gp0_cmd_source_addr", 4, &gp0_cmd_source_addr},
    {"polyline_color", 2, &polyline_color},
    {"polyline_prev_x", 4, &polyline_prev_x},
    {"polyline_prev_y", 4, &polyline_prev_y},
    {"polyline_prev_c", 2, &polyline_prev_c},
    {"polyline_semi_trans", 4, &polyline_semi_trans},
    {"polyline_has_prev", 4, &polyline_has_prev},
    {"vram_write_x", 2, &vram_write_x},
    {"vram_write_y", 2, &vram_write_y},
    {"vram_write_w", 2, &vram_write_w},
    {"vram_write_h", 2, &vram_write_h},
    {"vram_write_col", 2, &vram_write_col},
    {"vram_write_row", 2, &vram_write_row},
    {"vram_write_remaining", 4, &vram_write_remaining},
    {"vram_read_active", 4, &vram_read_active},
    {"vram_read_x", 2, &vram_read_x},
    {"vram_read_y", 2, &vram_read_y},
    {"vram_read_w", 2, &vram_read_w},
    {"vram_read_h", 2, &vram_read_h},
    {"vram_read_col", 2, &vram_read_col},
    {"vram_read_row", 2, &vram_read_row},
};

// Zero-extends the 16-bit fields: 0xFFFF becomes 0x0000FFFF, not a negative number.
u32 tail_value(const TailField &f) {
    return f.width == 2 ? *static_cast<const u16 *>(f.value) : *static_cast<const u32 *>(f.value);
}

u8 s_pass_regs[kPassStore];
// Nonzero while a checkpoint is held; the restore clears it, so one save serves one restore.
u32 s_pass_regs_len = 0;
// This and the values below are not part of the block, so the checkpoint carries them separately.
s32 s_pass_poll_count = 0;
s32 s_pass_doff_min = 0, s_pass_doff_max = 0, s_pass_doff_cnt = 0;
GpuSplitTrace s_pass_split_this{};

// A decoded block, applied only once every field passed.
struct GpuBlock {
    s32 head[sizeof head_fields / sizeof head_fields[0]];
    u32 cmd[16];
    u32 tail[sizeof tail_fields / sizeof tail_fields[0]];
    s32 d24_upload_x1, d24_hold, d24_skip, d24_prev_disp_h;
};

constexpr u32 kHeadCount = sizeof head_fields / sizeof head_fields[0];
constexpr u32 kTailCount = sizeof tail_fields / sizeof tail_fields[0];

// Row positions in tail_fields, not byte offsets: T_WRITE_W is 12 because twelve rows precede
// vram_write_w. Inserting a row there means renumbering here.
enum TailIndex : u32 {
    T_COLLECTED = 0,
    T_NEEDED = 1,
    T_WRITE_W = 12,
    T_WRITE_H = 13,
    T_WRITE_COL = 14,
    T_WRITE_ROW = 15,
    T_WRITE_REMAINING = 16,
    T_READ_W = 20,
    T_READ_H = 21,
    T_READ_COL = 22,
    T_READ_ROW = 23,
};
// Relies on gp0_state staying the last row of head_fields.
constexpr u32 kHeadGp0State = kHeadCount - 1;

// Decodes into b alone, in the exact order gpu_snap_emit writes. A short read returns false with b
// partly filled, and the live GPU state is still untouched.
bool parse_block(const u8 *data, u32 size, GpuBlock &b) {
    PstCursor c{data, size};
    for (u32 i = 0; i < kHeadCount; ++i)
        if (!pst_r_s32(&c, &b.head[i])) return false;
    for (u32 &word : b.cmd)
        if (!pst_r_u32(&c, &word)) return false;
    for (u32 i = 0; i < kTailCount; ++i) {
        if (tail_fields[i].width == 2) {
            u16 h = 0;
            if (!pst_r_u16(&c, &h)) return false;
            b.tail[i] = h;
        } else if (!pst_r_u32(&c, &b.tail[i])) {
            return false;
        }
    }
    // One word packs two values: the hold count in bits 0-7 and the skip flag in bit 8. Bit 9 says
    // that the skip flag was stored explicitly.
    u32 hold = 0;
    if (!pst_r_s32(&c, &b.d24_upload_x1) || !pst_r_u32(&c, &hold) || !pst_r_s32(&c, &b.d24_prev_disp_h)) return false;
    b.d24_hold = s32(hold & 0xFF);
    // Without bit 9 the skip is inferred from any of the low nine bits. So 0x203 gives hold 3 and
    // skip 0, while 0x003 gives hold 3 and skip 1.
    b.d24_skip = (hold & 0x200) ? s32((hold >> 8) & 1) : ((hold & 0x1FF) ? 1 : 0);
    // Leftover bytes refuse the block just as missing ones do.
    return c.left == 0;
}

// The command assembly and the transfer rectangles index buffers and VRAM.
bool block_sound(const GpuBlock &b) {
    const s32 state = b.head[kHeadGp0State];
    const u32 collected = b.tail[T_COLLECTED], needed = b.tail[T_NEEDED];
    // Sixteen is the length of the command buffer that both counts refer to.
    if (state < 0 || state > 4 || collected > 16 || needed > 16) return false;
    const u32 ww = b.tail[T_WRITE_W], wh = b.tail[T_WRITE_H];
    // Position may equal size, which lets an idle 0 x 0 rectangle at column 0, row 0 pass.
    if (ww > 1024 || wh > 512 || b.tail[T_WRITE_COL] > ww || b.tail[T_WRITE_ROW] > wh) return false;
    // Two pixels share a 32-bit word and an odd total rounds up: 3 x 3 is 9 pixels, so at most 5
    // words may remain.
    if (s32(b.tail[T_WRITE_REMAINING]) < 0 || b.tail[T_WRITE_REMAINING] > (ww * wh + 1) / 2) return false;
    const u32 rw = b.tail[T_READ_W], rh = b.tail[T_READ_H];
    return rw <= 1024 && rh <= 512 && b.tail[T_READ_COL] <= rw && b.tail[T_READ_ROW] <= rh;
}

// Cannot fail, so callers must have run parse_block and block_sound first; that keeps a refused
// block from leaving the state half replaced.
void apply_block(const GpuBlock &b) {
    for (u32 i = 0; i < kHeadCount; ++i) *head_fields[i].value = b.head[i];
    std::memcpy(gp0_cmd_buf, b.cmd, sizeof gp0_cmd_buf);
    for (u32 i = 0; i < kTailCount; ++i) {
        if (tail_fields[i].width == 2)
            *static_cast<u16 *>(tail_fields[i].value) = u16(b.tail[i]);
        else
            *static_cast<u32 *>(tail_fields[i].value) = b.tail[i];
    }
    s_d24_upload_x1 = b.d24_upload_x1;
    s_d24_present_hold = b.d24_hold;
    s_d24_present_skip = b.d24_skip;
    s_d24_prev_disp_h = b.d24_prev_disp_h;
}

}  // namespace

// Layout: 36 head values (144 bytes), 16 command words (64), the tail (68) and three closing words
// (12), 288 in all. Any change here needs the same change in parse_block.
int gpu_snap_emit(PstWriter *w) {
    for (const Field32 &f : head_fields) pst_w_s32(w, *f.value);
    for (u32 word : gp0_cmd_buf) pst_w_u32(w, word);
    for (const TailField &f : tail_fields) pst_w_uint(w, tail_value(f), f.width);
    pst_w_s32(w, s_d24_upload_x1);
    // Only the low 8 bits of the hold survive; 0x200 is set even when the skip is 0, so that the
    // reader does not infer it.
    pst_w_u32(w, (u32(s_d24_present_hold) & 0xFF) | (s_d24_present_skip ? 0x100u : 0u) | 0x200u);
    pst_w_s32(w, s_d24_prev_disp_h);
    return 1;
}

// The cursor must hold exactly one block. On failure neither it nor the GPU state changes; on
// success it is left empty. Renderer and widescreen state are not updated here, which is the
// caller's job.
int gpu_snap_parse(PstCursor *c) {
    static GpuBlock block;
    if (!c || !parse_block(c->p, c->left, block) || !block_sound(block)) return 0;
    apply_block(block);
    c->p += c->left;
    c->left = 0;
    return 1;
}

// Runs the emitter with no buffer and takes the final position, so the size follows the field
// tables by itself.
u32 gpu_snapshot_bytes() {
    PstWriter w{nullptr, 0};
    gpu_snap_emit(&w);
    return w.pos;
}

int gpu_snapshot_write(u8 *buffer) {
    PstWriter w{buffer, 0};
    return gpu_snap_emit(&w);
}

// Restores the block, then passes on state that other modules derive from it. Returns 0 before any
// of that if the size or the content is refused.
int gpu_snapshot_read(const u8 *data, u32 size) {
    if (!data || size != gpu_snapshot_bytes()) return 0;
    PstCursor c{data, size};
    if (!gpu_snap_parse(&c)) return 0;
    psx_video_timing_set_pal(video_mode);
    const GpuServices &s = g_gpu_services;
    if (s.ws_reset_frame_state) s.ws_reset_frame_state();
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    gr_set_dither(dither_enabled);
    // State 2 is the one in which the upload bracket counts as open, so a block taken in
    // mid-upload reopens it.
    gr_vram_upload_set_open(gp0_state == 2 ? 1 : 0);
    if (s.ws_nw_sync_target) s.ws_nw_sync_target();
    return 1;
}

u32 gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
int gpu_cosim_snapshot_write(u8 *buffer) { return gpu_snapshot_write(buffer); }

// Writes one line of name and hex value pairs, in block order but without the three closing words.
// A capacity below 2 leaves the text untouched.
void gpu_cosim_dump(char *text, u32 capacity) {
    if (!text || capacity < 2) return;
    text[0] = '\0';
    u32 used = 0;
    // False once the text is full: the part that fit stays, terminated.
    auto piece = [&](const char *format, auto... args) {
        if (capacity - used <= 1) return false;
        const int n = std::snprintf(text + used, capacity - used, format, args...);
        if (n < 0) {
            text[0] = '\0';
            used = capacity;
            return false;
        }
        // snprintf returns the length it wanted: 20 wanted with 8 left stores 7 characters and the
        // terminator. Setting used to capacity - 1 makes further calls stop at once.
        if (u32(n) >= capacity - used) {
            used = capacity - 1;
            return false;
        }
        used += u32(n);
        return true;
    };
    // The cast to u32 keeps negative values at eight digits: -1 prints as ffffffff.
    for (const Field32 &f : head_fields)
        if (!piece(" %s %llx", f.name, static_cast<unsigned long long>(u32(*f.value)))) return;
    for (int i = 0; i < 16; ++i)
        if (!piece(" gp0_cmd_buf%d %08x", i, gp0_cmd_buf[i])) return;
    for (const TailField &f : tail_fields)
        if (!piece(" %s %llx", f.name, static_cast<unsigned long long>(tail_value(f)))) return;
    piece("%s", "\n");
}

// There is a single slot, so a second save replaces the first and passes cannot nest.
int gpu_pass_checkpoint_save() {
    const u32 size = gpu_snapshot_bytes();
    if (size > kPassStore) return 0;
    if (!gpu_snapshot_write(s_pass_regs)) return 0;
    s_pass_regs_len = size;
    s_pass_poll_count = gpustat_poll_count;
    s_pass_doff_min = g_doff_min_this;
    s_pass_doff_max = g_doff_max_this;
    s_pass_doff_cnt = g_doff_cnt_this;
    s_pass_split_this = split_trace_this;
    if (g_gpu_services.ws_pass_presentation_save) g_gpu_services.ws_pass_presentation_save();
    return 1;
}

void gpu_pass_scene_transfer() {
    if (g_gpu_services.ws_pass_scene_transfer) g_gpu_services.ws_pass_scene_transfer();
}

// Does nothing without a held checkpoint. The registers come back first, because the renderer
// calls below read them.
void gpu_pass_checkpoint_restore() {
    if (s_pass_regs_len == 0) return;
    PstCursor c{s_pass_regs, s_pass_regs_len};
    gpu_snap_parse(&c);
    gpustat_poll_count = s_pass_poll_count;
    g_doff_min_this = s_pass_doff_min;
    g_doff_max_this = s_pass_doff_max;
    g_doff_cnt_this = s_pass_doff_cnt;
    split_trace_this = s_pass_split_this;
    const GpuServices &s = g_gpu_services;
    if (s.ws_pass_presentation_restore) s.ws_pass_presentation_restore();
    gpu_pass_scene_transfer();
    gr_set_texture_window(texture_window_value);
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_mask_bits(set_mask_bit, check_mask_bit);
    gr_set_dither(dither_enabled);
    if (s.ws_nw_sync_target) s.ws_nw_sync_target();
    gpu_pass_scene_transfer();
    s_pass_regs_len = 0;
}

// Uses its own buffer, so a held checkpoint survives. A result of 0 means that the block did not
// fit or could not be written.
u64 gpu_pass_state_hash() {
    u8 block[kPassStore];
    const u32 size = gpu_snapshot_bytes();
    if (size > kPassStore || !gpu_snapshot_write(block)) return 0;
    const u64 h = psx_fnv1a64(block, size);
    // The poll count is outside the block and is folded in separately, so states differing only
    // there hash differently.
    return psx_fnv1a64_word(h, u32(gpustat_poll_count));
}
