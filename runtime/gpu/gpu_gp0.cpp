/*
 * Turns the stream of words written to the GP0 port into commands and pixel data. gp0_state
 * decides what the next word means: 0 starts a command, 1 collects its parameters, 2 is upload
 * data, 3 and 4 are flat and shaded polylines. A fixed-length command is gathered in gp0_cmd_buf
 * and handed to gp0_execute_command, from which a transfer command comes back to one of the two
 * gp0_open functions. Polylines have no fixed length, so they are drawn here as their words
 * arrive. Each read, and each upload until its table is full, also leaves a debug record for the
 * getters at the end.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cpu_state.h"
#include "gpu.h"
#include "gpu_exec.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "memory.h"
#include "psx_fatal.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "vram_dirty.h"

s32 gp0_state = 0;
// The longest count gp0_command_word_count gives is 12, so a whole command fits.
u32 gp0_cmd_buf[16] = {};
s32 gp0_words_collected = 0, gp0_words_needed = 0;
// The first is the address of the word about to be written; command_word copies it to the second
// at a command's first word only, so later words don't change the packet's address.
u32 gp0_next_source_addr = 0xFFFFFFFFu, gp0_cmd_source_addr = 0xFFFFFFFFu;
// Starts at 0xFFFF so that the first non-continuing node wraps it to 0.
u16 gp0_ot_rank = 0xFFFF;

u16 polyline_color = 0, polyline_prev_c = 0;
s32 polyline_prev_x = 0, polyline_prev_y = 0, polyline_semi_trans = 0, polyline_has_prev = 0;

u16 vram_write_x = 0, vram_write_y = 0, vram_write_w = 0, vram_write_h = 0, vram_write_col = 0, vram_write_row = 0;
s32 vram_write_remaining = 0;
u16 vram_read_x = 0, vram_read_y = 0, vram_read_w = 0, vram_read_h = 0, vram_read_col = 0, vram_read_row = 0;
s32 vram_read_active = 0;

u64 gp0_write_count = 0, gp0_nop_count = 0, gp0_fill_count = 0, gp0_draw_count = 0, gp0_env_count = 0,
    gp0_copy_count = 0;
u32 gp0_opcode_count[256] = {};

s32 sq_cap_armed = 0, sq_cap_count = 0;
GpuShadedQuadCapture sq_cap_buf[GPU_SHADED_QUAD_CAPTURE_MAX];

namespace {

struct A0HistoryEntry {
    u16 x, y, w, h;
    u32 fw[4];
    s32 words;
    u32 func;
    u32 sp, ra, s1, s2, a0, a1;
    u32 frame;
    u32 stk[10];
};

struct C0HistoryEntry {
    u16 x, y, w, h;
    u32 func;
    u32 sp, s1;
    u32 fw[4];
    u32 reads;
    u32 frame;
};

// The upload table stops filling at 128 and so keeps the earliest transfers; the read table is a
// ring and keeps the latest 256.
constexpr u32 A0_HISTORY_MAX = 128;
constexpr u32 C0_HISTORY_RING = 256;
constexpr u32 NO_SLOT = 0xFFFFFFFFu;

A0HistoryEntry a0_history[A0_HISTORY_MAX];
u32 a0_history_count = 0;
// Index of the record the running upload writes to, or -1 when the table was already full at its
// start.
s32 a0_capture_slot = -1;

C0HistoryEntry c0_history_fwd[C0_HISTORY_RING];
u64 c0_history_count_fwd = 0;
u32 c0_capture_slot_fwd = NO_SLOT;

// Large enough for the largest rectangle, so the commit never allocates.
u16 vram_write_pixels[1024 * 512];

struct GuestRegs {
    u32 sp, ra, s1, s2, a0, a1;
};

// Picks registers by their MIPS numbers (29 sp, 31 ra, 17 and 18 s1 and s2, 4 and 5 a0 and a1).
// Without a debug CPU all of them read as 0.
GuestRegs debug_regs() {
    const CPUState *cpu = g_psx_debug_cpu;
    if (!cpu) return {};
    return {cpu->gpr[29], cpu->gpr[31], cpu->gpr[17], cpu->gpr[18], cpu->gpr[4], cpu->gpr[5]};
}

void decode_transfer_rect(u16 *x, u16 *y, u16 *w, u16 *h) {
    const u32 pos = gp0_cmd_buf[1];
    const u32 size = gp0_cmd_buf[2];
    *x = u16(pos & 0x3FF);
    *y = u16((pos >> 16) & 0x1FF);
    // A size field of 0 stands for the full extent. A width of 1024 masks to 0 and comes back as
    // 1024, and a height of 512 does the same, so neither result is ever 0.
    const u32 wf = size & 0x3FF;
    const u32 hf = (size >> 16) & 0x1FF;
    *w = u16(wf == 0 ? 1024 : wf);
    *h = u16(hf == 0 ? 512 : hf);
}

// Gathers the finished rectangle into one tightly packed block, w pixels per row, for the
// renderer. It reads the pixels back from vram instead of keeping the incoming words, because
// pixels held back by the mask test must go out with their old value.
void commit_cpu_to_vram() {
    const int x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
    for (int row = 0; row < h; ++row) {
        const u16 *src = vram + size_t((y + row) & 0x1FF) * 1024;
        u16 *dst = vram_write_pixels + size_t(row) * w;
        // Only a rectangle that crosses the right edge needs the column wrap: x 1000 with w 100
        // takes columns 1000 to 1023, then 0 to 75.
        if (x + w <= 1024) {
            std::copy(src + x, src + x + w, dst);
        } else {
            for (int col = 0; col < w; ++col) dst[col] = src[(x + col) & 0x3FF];
        }
    }
    gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
    // The right edge only grows here, and is cut at 1024 because the wrapped part lies at the left
    // side of VRAM.
    if (display_depth == 1 && w >= 256 && s_d24_present_hold <= 0)
        s_d24_upload_x1 = std::max(s_d24_upload_x1, std::min(x + w, 1024));
    gp0_state = 0;
    vram_write_remaining = 0;
    if (g_gpu_services.text_xlate_vram_upload) g_gpu_services.text_xlate_vram_upload(x, y, w, h);
}

// Returns true when the rectangle is complete.
inline bool stream_pixel(u16 value) {
    const int x = (vram_write_x + vram_write_col) & 0x3FF;
    const int y = (vram_write_y + vram_write_row) & 0x1FF;
    // With the mask check on, a pixel whose bit 15 is already set is left alone. The cursor below
    // still advances, so the following pixels keep their places.
    if (!(check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
        vram[size_t(y) * 1024 + x] = set_mask_bit ? u16(value | 0x8000) : value;
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(u32(y));
    }
    if (++vram_write_col == vram_write_w) {
        vram_write_col = 0;
        if (++vram_write_row == vram_write_h) return true;
    }
    return false;
}

void stream_cpu_to_vram(u32 word) {
    // Counts every data word of the upload but stores only the first four.
    if (a0_capture_slot >= 0) {
        A0HistoryEntry &entry = a0_history[a0_capture_slot];
        if (entry.words >= 0 && entry.words < 4) entry.fw[entry.words] = word;
        ++entry.words;
    }
    // The low half is the left pixel. With an odd pixel count the low half completes the
    // rectangle, and the short circuit drops the padding in the high half, which would otherwise
    // be written outside it.
    if (stream_pixel(u16(word)) || stream_pixel(u16(word >> 16))) {
        commit_cpu_to_vram();
        return;
    }
    if (--vram_write_remaining == 0) commit_cpu_to_vram();
}

// Only the top four bits of each half count, so 0x55555555 and 0x50005000 both end a polyline.
inline bool is_end_marker(u32 word) { return (word & 0xF000F000u) == 0x50005000u; }

void polyline_vertex(u32 word, s32 *x, s32 *y) {
    parse_vertex(word, x, y);
    *x += draw_offset_x;
    *y += draw_offset_y;
}

// A longer segment is not drawn, but the callers still make its end point the start of the next
// one.
inline bool segment_fits(s32 x0, s32 y0, s32 x1, s32 y1) {
    return std::abs(x1 - x0) <= 1023 && std::abs(y1 - y0) <= 511;
}

// polyline_has_prev is 0 before the first vertex, 1 after it and 2 once a second has arrived. The
// end marker is honoured only at 2; before that a word of the same pattern is taken as a vertex.
void mono_polyline(u32 word) {
    if (polyline_has_prev > 1 && is_end_marker(word)) {
        gp0_state = 0;
        return;
    }
    s32 x, y;
    polyline_vertex(word, &x, &y);
    if (polyline_has_prev == 0) {
        polyline_has_prev = 1;
    } else {
        if (segment_fits(polyline_prev_x, polyline_prev_y, x, y))
            gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
        if (polyline_has_prev == 1) polyline_has_prev = 2;
    }
    polyline_prev_x = x;
    polyline_prev_y = y;
}

// Words alternate between vertex and colour, the first colour being in the command word.
// polyline_has_prev is the position: 0 wants the first vertex, 1 and 3 want a colour, 2 wants a
// vertex. The end marker is recognised only at 3, where a colour would stand, so at least one
// segment has been handled by then.
void shaded_polyline(u32 word) {
    s32 x, y;
    switch (polyline_has_prev) {
        case 0:
            polyline_vertex(word, &x, &y);
            polyline_prev_x = x;
            polyline_prev_y = y;
            polyline_prev_c = polyline_color;
            polyline_has_prev = 1;
            return;
        case 1:
        case 3:
            if (polyline_has_prev == 3 && is_end_marker(word)) {
                gp0_state = 0;
                return;
            }
            polyline_color = gp0_colour15(word);
            polyline_has_prev = 2;
            return;
        default:
            polyline_vertex(word, &x, &y);
            if (segment_fits(polyline_prev_x, polyline_prev_y, x, y))
                gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y, polyline_color);
            polyline_prev_x = x;
            polyline_prev_y = y;
            polyline_prev_c = polyline_color;
            polyline_has_prev = 3;
            return;
    }
}

[[noreturn]] void gp0_unknown(u32 word) {
    char message[96];
    std::snprintf(message, sizeof message, "GPU GP0 unknown command 0x%02X (word 0x%08X)", word >> 24, word);
    psx_fatal_halt(message);
}

// Handles a word that starts a command. gp0_unknown does not return, so past that check n is
// either negative (polyline) or a real length.
void command_word(u32 word) {
    const u32 opcode = word >> 24;
    const int n = gp0_command_word_count(opcode);
    if (n == 0) gp0_unknown(word);
    // A polyline never passes through gp0_execute_command, so its blending state and its counters
    // have to be set here.
    if (n < 0) {
        polyline_has_prev = 0;
        polyline_color = polyline_prev_c = gp0_colour15(word);
        polyline_semi_trans = s32((word >> 25) & 1);
        gr_set_semi_transparency(polyline_semi_trans, semi_transparency);
        ++gp0_draw_count;
        ++gp0_opcode_count[opcode];
        // Bit 4 selects shading: 0x48 goes to state 3 and 0x58 to state 4.
        gp0_state = (opcode & 0x10) ? 4 : 3;
        return;
    }
    gp0_cmd_buf[0] = word;
    gp0_cmd_source_addr = gp0_next_source_addr;
    // A one-word command runs at once and gp0_state stays 0.
    if (n == 1) {
        gp0_words_collected = gp0_words_needed = 1;
        gp0_execute_command();
        return;
    }
    gp0_state = 1;
    gp0_words_collected = 1;
    gp0_words_needed = n;
}

// Restores the execution phase on every way out of a GP0 write.
struct ExecPhaseScope {
    int *phase;
    int saved;
    // A null pointer means no phase is tracked, and both ends of the scope then do nothing.
    explicit ExecPhaseScope(int *p) : phase(p), saved(p ? *p : 0) {
        if (phase) *phase = 4;
    }
    ~ExecPhaseScope() {
        if (phase) *phase = saved;
    }
};

}  // namespace

// Gives the length of a command including its first word, -1 for a polyline that runs to its end
// marker, and 0 for the unknown opcodes 0xF0 to 0xFE.
int gp0_command_word_count(u32 opcode) {
    opcode &= 0xFF;
    if (opcode <= 0x01) return 1;
    if (opcode == 0x02) return 3;
    if (opcode <= 0x1F) return 1;
    if (opcode <= 0x3F) {
        // One entry per four opcodes, since the low two bits don't change the length. 0x3C gives
        // index 7 and 12 words: four vertices of colour, position and texture coordinate.
        static constexpr s8 polygon[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        return polygon[(opcode - 0x20) >> 2];
    }
    if (opcode <= 0x47) return 3;
    if (opcode <= 0x4F) return -1;
    if (opcode <= 0x57) return 4;
    if (opcode <= 0x5F) return -1;
    if (opcode <= 0x7F) {
        // Only the first two entries, 0x60 to 0x67, carry a size word; the others have a fixed
        // size.
        static constexpr s8 rect[8] = {3, 4, 2, 3, 2, 3, 2, 3};
        return rect[(opcode - 0x60) >> 2];
    }
    if (opcode <= 0x9F) return 4;
    if (opcode <= 0xDF) return 3;
    if (opcode <= 0xEF) return 1;
    if (opcode <= 0xFE) return 0;
    return 1;
}

int gpu_gp0_command_word_count(u32 opcode) { return gp0_command_word_count(opcode); }

void gpu_set_gp0_source(u32 address) { gp0_next_source_addr = address; }

void gpu_set_gp0_linked_list_node(u32, int continuing) {
    if (!continuing) gp0_ot_rank = u16(gp0_ot_rank + 1);
}

void gpu_write_gp0(u32 word) {
    ++gp0_write_count;
    // Fast path: upload data is most of the GP0 traffic.
    if (gp0_state == 2 && !g_gpu_services.g_exec_phase) {
        stream_cpu_to_vram(word);
        return;
    }
    ExecPhaseScope phase(g_gpu_services.g_exec_phase);
    switch (gp0_state) {
        case 2: stream_cpu_to_vram(word); return;
        case 3: mono_polyline(word); return;
        case 4: shaded_polyline(word); return;
        case 1:
            gp0_cmd_buf[gp0_words_collected++] = word;
            if (gp0_words_collected >= gp0_words_needed) {
                // Must come before the execution: an upload command sets gp0_state to 2, and
                // clearing it afterwards would make its pixel data run as commands.
                gp0_state = 0;
                gp0_execute_command();
            }
            return;
        default: command_word(word); return;
    }
}

// Starts an upload from the three words in gp0_cmd_buf. The renderer is told before any pixel
// reaches vram, and gp0_state changes last, after the cursor is ready.
void gp0_open_cpu_to_vram() {
    u16 x, y, w, h;
    decode_transfer_rect(&x, &y, &w, &h);
    vram_write_x = x;
    vram_write_y = y;
    vram_write_w = w;
    vram_write_h = h;
    gr_vram_upload_begin(x, y, w, h);
    a0_capture_slot = -1;
    if (a0_history_count < A0_HISTORY_MAX) {
        A0HistoryEntry &entry = a0_history[a0_history_count];
        const GuestRegs regs = debug_regs();
        entry = {};
        entry.x = x;
        entry.y = y;
        entry.w = w;
        entry.h = h;
        entry.func = g_debug_current_func_addr;
        entry.sp = regs.sp;
        entry.ra = regs.ra;
        entry.s1 = regs.s1;
        entry.s2 = regs.s2;
        entry.a0 = regs.a0;
        entry.a1 = regs.a1;
        entry.frame = psx_host_frame();
        if (g_psx_debug_cpu) {
            for (u32 i = 0; i < 10; ++i) {
                const u32 address = regs.sp + 4 * i;
                // Records ten stack words from sp upwards. One that lies outside RAM is not read
                // and stays 0.
                if ((address & PSX_PHYS_MASK) + 4 <= g_psx_ram_size) entry.stk[i] = psx_read_word(address);
            }
        }
        a0_capture_slot = s32(a0_history_count++);
    }
    vram_write_col = 0;
    vram_write_row = 0;
    // Two pixels per word, rounded up: a 3 by 3 rectangle has 9 pixels and takes 5 words.
    vram_write_remaining = (s32(w) * s32(h) + 1) / 2;
    gp0_state = 2;
}

// Starts a read. gp0_state is left alone, because the data flows the other way and GP0 keeps
// accepting commands.
void gp0_open_vram_to_cpu() {
    u16 x, y, w, h;
    decode_transfer_rect(&x, &y, &w, &h);
    vram_read_x = x;
    vram_read_y = y;
    vram_read_w = w;
    vram_read_h = h;
    const u32 slot = u32(c0_history_count_fwd % C0_HISTORY_RING);
    ++c0_history_count_fwd;
    const GuestRegs regs = debug_regs();
    C0HistoryEntry &entry = c0_history_fwd[slot];
    entry = {};
    entry.x = x;
    entry.y = y;
    entry.w = w;
    entry.h = h;
    entry.func = g_debug_current_func_addr;
    entry.sp = regs.sp;
    entry.s1 = regs.s1;
    entry.frame = psx_host_frame();
    c0_capture_slot_fwd = slot;
    vram_read_col = 0;
    vram_read_row = 0;
    vram_read_active = 1;
}

// Adds a word to the newest read record until ended closes it; words after that are ignored. reads
// counts them all, fw keeps the first four.
void gp0_note_vram_read_word(u32 word, int ended) {
    if (c0_capture_slot_fwd == NO_SLOT) return;
    C0HistoryEntry &entry = c0_history_fwd[c0_capture_slot_fwd];
    if (entry.reads < 4) entry.fw[entry.reads] = word;
    ++entry.reads;
    if (ended) c0_capture_slot_fwd = NO_SLOT;
}

u64 gpu_get_gp0_count() { return gp0_write_count; }

void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy) {
    if (nop) *nop = gp0_nop_count;
    if (fill) *fill = gp0_fill_count;
    if (draw) *draw = gp0_draw_count;
    if (env) *env = gp0_env_count;
    if (copy) *copy = gp0_copy_count;
}

u32 gpu_get_opcode_count(u32 opcode) { return gp0_opcode_count[opcode & 0xFF]; }

void gpu_gp0_ring_set_frozen(int) {}
u32 gpu_gp0_ring_total() { return 0; }
u32 gpu_gp0_ring_capacity() { return 0; }
u32 gpu_gp0_ring_max_words() { return 12; }
u32 gpu_gp0_ring_dump_frame(u32, u32 *, u32) { return 0; }

void gpu_gp0_ring_frame_span(u32 *first, u32 *last) {
    if (first) *first = 0;
    if (last) *last = 0;
}

void gpu_arm_shaded_quad_capture() {
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

// Reading stops the capture. The caller gets a pointer to the shared buffer, not a copy.
int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture **out) {
    sq_cap_armed = 0;
    if (out) *out = sq_cap_buf;
    return sq_cap_count;
}

u32 gpu_get_a0_count() { return a0_history_count; }

// Index 0 is the oldest upload. An index past the end returns 0 and leaves the outputs untouched;
// any output pointer may be null.
int gpu_get_a0_history(u32 index, u16 *x, u16 *y, u16 *w, u16 *h, u32 *fw0, u32 *fw1, s32 *words) {
    if (index >= a0_history_count) return 0;
    const A0HistoryEntry &e = a0_history[index];
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.w;
    if (h) *h = e.h;
    if (fw0) *fw0 = e.fw[0];
    if (fw1) *fw1 = e.fw[1];
    if (words) *words = e.words;
    return 1;
}

int gpu_get_a0_extra(u32 index, u32 *func, u32 *sp, u32 *ra, u32 *s1, u32 stk[10]) {
    if (index >= a0_history_count) return 0;
    const A0HistoryEntry &e = a0_history[index];
    if (func) *func = e.func;
    if (sp) *sp = e.sp;
    if (ra) *ra = e.ra;
    if (s1) *s1 = e.s1;
    if (stk) std::copy(e.stk, e.stk + 10, stk);
    return 1;
}

int gpu_get_a0_src(u32 index, u32 *s2, u32 *a0, u32 *a1, u32 *frame) {
    if (index >= a0_history_count) return 0;
    const A0HistoryEntry &e = a0_history[index];
    if (s2) *s2 = e.s2;
    if (a0) *a0 = e.a0;
    if (a1) *a1 = e.a1;
    if (frame) *frame = e.frame;
    return 1;
}

u64 gpu_get_c0_total() { return c0_history_count_fwd; }

u32 gpu_get_c0_count() { return u32(std::min<u64>(c0_history_count_fwd, C0_HISTORY_RING)); }

namespace {

// Index 0 is the oldest read still held. After 300 reads the next slot to be overwritten is 300 %
// 256 = 44, which holds the oldest, and index 255 lands on slot 43, the newest.
const C0HistoryEntry *c0_entry(u32 index) {
    if (index >= gpu_get_c0_count()) return nullptr;
    const u32 slot =
        c0_history_count_fwd <= C0_HISTORY_RING ? index : u32((c0_history_count_fwd + index) % C0_HISTORY_RING);
    return &c0_history_fwd[slot];
}

}  // namespace

int gpu_get_c0_history(u32 index, u16 *x, u16 *y, u16 *w, u16 *h, u32 *func, u32 *sp, u32 *s1, u32 *fw0, u32 *fw1,
                       u32 *reads) {
    const C0HistoryEntry *e = c0_entry(index);
    if (!e) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (func) *func = e->func;
    if (sp) *sp = e->sp;
    if (s1) *s1 = e->s1;
    if (fw0) *fw0 = e->fw[0];
    if (fw1) *fw1 = e->fw[1];
    if (reads) *reads = e->reads;
    return 1;
}

// An index out of range gives 0, which can't be told from a read in frame 0.
u32 gpu_get_c0_frame(u32 index) {
    const C0HistoryEntry *e = c0_entry(index);
    return e ? e->frame : 0;
}
