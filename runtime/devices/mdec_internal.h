// The decoder's arithmetic, shared by the device, its start-up self-check,
// the tests and the benchmark. The vector forms must give exactly what the
// plain forms give.
#pragma once

#include "psx_types.h"

namespace mdec_internal {

// Zig-zag position k of a block lands at index zigzag_to_linear[k] (row * 8 + column).
extern const u8 zigzag_to_linear[64];

// The scale table rearranged for the vector transform; rebuilt whenever the table changes.
struct MdecIdctTable {
    alignas(16) s16 pairs[8][8];
    alignas(16) s16 column0[8];
};
void idct_table_prepare(const s16 *scale, MdecIdctTable *table);

// The two-pass transform evaluated straight from its formulas.
void idct_block_scalar(s16 *block, const s16 *scale);
// The same with 16-bit multiply-add vectors, skipping all-zero rows.
void idct_block_sse2(s16 *block, const MdecIdctTable &table);
// A block whose AC coefficients are all zero.
void idct_block_dc_only(s16 *block, const MdecIdctTable &table);

// One block's coefficients from the run-length input at *position (< end):
// 1 when a header was read (the block may be cut short by the end), 0 when
// the input ended first. *has_ac tells whether any AC coefficient is non-zero.
int decode_rle_block(const u16 *input, u32 *position, u32 end, const u8 *quant, s16 *coefficients, int *has_ac);

// Signed components (-128..127) of one pixel.
struct MdecRgb {
    int r, g, b;
};
MdecRgb mdec_rgb_components(int y, int cr, int cb);

// Eight 24-bit pixels from one row of a luma block and four chroma pairs;
// sign_mask is 128 for unsigned output, 0 for signed.
void mdec_encode_row24_scalar(const s16 *y, const s16 *cb, const s16 *cr, int sign_mask, u8 *destination);
void mdec_encode_row24_sse2(const s16 *y, const s16 *cb, const s16 *cr, int sign_mask, u8 *destination);
// One pixel at the given depth (2 = 24-bit, 3 = 15-bit); returns the byte after it.
u8 *emit_rgb_pixel_as(u8 *destination, int y, int cr, int cb, int depth, int is_signed, int bit15);

// The paths the start-up self-check compares with the plain forms; a
// mismatch ends the run through the fatal halt naming the check.
struct MdecFastPaths {
    void (*idct)(s16 *block, const MdecIdctTable &table);
    void (*idct_dc_only)(s16 *block, const MdecIdctTable &table);
    void (*row24)(const s16 *y, const s16 *cb, const s16 *cr, int sign_mask, u8 *destination);
};
MdecFastPaths mdec_fast_paths();
void mdec_self_check(const MdecFastPaths &paths);

// The linear congruential generator of the self-check (also used by tests).
inline u32 mdec_lcg_next(u32 x) { return x * 1664525u + 1013904223u; }

// The device record; every field but the buffers' storage is saved.
struct MdecState {
    u32 command;
    u32 expected_halfwords;
    u32 input_count;
    s16 *input;
    u32 input_capacity;
    u8 *output;
    u32 output_size;
    u32 output_pos;
    u32 output_capacity;
    u8 quant_luma[64];
    u8 quant_chroma[64];
    s16 scale[64];  // transposed, divided by 8
    u8 output_bit15;
    u8 output_signed;
    u8 output_depth;  // 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit
    u8 current_block;
    u8 busy;
    u8 input_full;
    u8 enable_dma_in;
    u8 enable_dma_out;
    u32 last_status;
    u32 decode_macroblocks;
    u32 decode_blocks;
    u32 decode_stop_reason;
    u32 decode_input_pos;
    u32 decode_input_end;
    u32 dma_in_words;
    u32 dma_out_words;
    u32 dma_read_underflows;
};

extern MdecState mdec;
// Guest cycle at the end of the last colour decode; -1000 when none yet.
extern s64 mdec_last_color_decode_cycle;
inline constexpr s64 MDEC_NO_COLOR_DECODE = -1000;

// Grow a buffer by doubling from its current size (or the first size); 0 when out of memory.
int mdec_reserve_input(u32 halfwords);
int mdec_reserve_output(u32 bytes);
// Rebuilds the vector transform's table after `scale` changed.
void mdec_scale_changed();

}  // namespace mdec_internal
