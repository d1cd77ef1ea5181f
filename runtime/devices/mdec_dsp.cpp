// The decoder's arithmetic: run-length decoding with dequantisation, the
// two-pass integer transform with its 9-bit wrap, colour conversion, and the
// start-up check that the vector forms compute the plain ones.
#include <emmintrin.h>

#include <cstring>

#include "mdec_internal.h"
#include "psx_fatal.h"

namespace mdec_internal {

// Maps a scan position to its place in the 8x8 block; position 1 goes to index 8, which is row 1,
// column 0, and position 2 to index 1. Quantiser tables are indexed by scan position, not through
// this map.
const u8 zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

namespace {

// Sums wrap as 32-bit two's complement, as the multiply-add vectors do.
inline s32 rnd(u32 sum) { return s32(sum + 0x4000u) >> 15; }
// Keeps the low 9 bits as a signed value, so 300 becomes 300 - 512 = -212. It must run before
// clamp128, as the reverse order would give 127 instead of -128.
inline int sext9(int v) { return int(u32(v) << 23) >> 23; }
inline int clamp128(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }
// The upper 6 bits of the halfword are shifted out, so callers pass it unmasked: 0x1405 gives 5
// and 0x03FF gives -1.
inline int sext10(u16 h) { return int(u32(h) << 22) >> 22; }
inline s16 clamp_coefficient(int v) { return s16(v < -16384 ? -16384 : (v > 16383 ? 16383 : v)); }

// The shift rounds down, and the 8 then pulls the result towards zero, so the two signs are not
// mirror images. With q = 20, level 3 gives 60 >> 3 = 7, then 112 - 8 = 104; level -3 gives -8,
// then -128 + 8 = -120. A q of 0 skips the quantiser.
inline int dequantise(int level, int q) {
    if (q == 0) return level * 32;
    int v = (level * q) >> 3;
    v *= 16;
    if (level < 0)
        v += 8;
    else if (level > 0)
        v -= 8;
    return v;
}

inline __m128i rnd_vec(__m128i sum) { return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(0x4000)), 15); }

// One row against the prepared table: eight rounded 32-bit sums (k 0-3, 4-7).
inline void pass_row(__m128i row, const __m128i *pairs, __m128i *lo, __m128i *hi) {
    // Each shuffle repeats one pair of neighbouring row entries in all four lanes. The
    // multiply-add then pairs it with the matching two scale entries of four different k, so four
    // of these summed make four complete dot products.
    const __m128i b0 = _mm_shuffle_epi32(row, 0x00);
    const __m128i b1 = _mm_shuffle_epi32(row, 0x55);
    const __m128i b2 = _mm_shuffle_epi32(row, 0xAA);
    const __m128i b3 = _mm_shuffle_epi32(row, 0xFF);
    __m128i l = _mm_add_epi32(_mm_madd_epi16(b0, pairs[0]), _mm_madd_epi16(b1, pairs[1]));
    l = _mm_add_epi32(l, _mm_add_epi32(_mm_madd_epi16(b2, pairs[2]), _mm_madd_epi16(b3, pairs[3])));
    __m128i h = _mm_add_epi32(_mm_madd_epi16(b0, pairs[4]), _mm_madd_epi16(b1, pairs[5]));
    h = _mm_add_epi32(h, _mm_add_epi32(_mm_madd_epi16(b2, pairs[6]), _mm_madd_epi16(b3, pairs[7])));
    *lo = rnd_vec(l);
    *hi = rnd_vec(h);
}

// Low 16 bits of each 32-bit lane.
inline __m128i pack_trunc16(__m128i lo, __m128i hi) {
    // Sign-extending the low half first keeps the saturating pack from changing anything. A lane
    // of 40000 has to become -25536, like the s16 cast in idct_block_scalar; packed directly it
    // would become 32767.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
}

// Signed 9-bit value of each lane, clamped to -128..127.
inline __m128i pack_wrap9_clamp(__m128i lo, __m128i hi) {
    // Moving bit 8 up to bit 31 and back performs the wrap of sext9. The lanes then lie in
    // -256..255, so the pack can't saturate, and the clamp comes last as in the scalar form.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
    const __m128i v = _mm_packs_epi32(lo, hi);
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
}

inline bool row_is_zero(__m128i row) { return _mm_movemask_epi8(_mm_cmpeq_epi16(row, _mm_setzero_si128())) == 0xFFFF; }

// Interleaves at 16, 32 and then 64 bits. Afterwards lane j of r[i] holds what was lane i of r[j].
inline void transpose8(__m128i *r) {
    const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    r[0] = _mm_unpacklo_epi64(u0, u4);
    r[1] = _mm_unpackhi_epi64(u0, u4);
    r[2] = _mm_unpacklo_epi64(u1, u5);
    r[3] = _mm_unpackhi_epi64(u1, u5);
    r[4] = _mm_unpacklo_epi64(u2, u6);
    r[5] = _mm_unpackhi_epi64(u2, u6);
    r[6] = _mm_unpacklo_epi64(u3, u7);
    r[7] = _mm_unpackhi_epi64(u3, u7);
}

[[noreturn]] void self_check_failed(const char *check, const char *unit, u32 index) {
    psx_fatal_haltf("mdec: start-up self-check failed: %s differs from the plain arithmetic at %s %u", check, unit,
                    index);
}

}  // namespace

// Groups the matrix the way pass_row reads it: vectors 0-3 serve k 0-3 and vectors 4-7 serve k
// 4-7, each holding two neighbouring entries per k. For example scale[43], which is k = 5 and u =
// 3, lands in pairs[5][3]. The first entry of each scale row is also kept apart for the DC-only
// transform.
void idct_table_prepare(const s16 *scale, MdecIdctTable *table) {
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 8; ++k) {
            s16 *dst = table->pairs[j + (k < 4 ? 0 : 4)] + 2 * (k & 3);
            dst[0] = scale[k * 8 + 2 * j];
            dst[1] = scale[k * 8 + 2 * j + 1];
        }
    }
    for (int k = 0; k < 8; ++k) table->column0[k] = scale[k * 8];
}

// Reference form that mdec_self_check holds the vector versions to. Each pass multiplies rows by
// the matrix, and the first writes its result transposed, so the second pass can read rows again.
// Only the second pass wraps to 9 bits and clamps; the first just truncates to 16 bits.
void idct_block_scalar(s16 *block, const s16 *scale) {
    s16 t[64];
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            u32 sum = 0;
            for (int u = 0; u < 8; ++u) sum += u32(s32(block[r * 8 + u]) * s32(scale[k * 8 + u]));
            t[k * 8 + r] = s16(rnd(sum));
        }
    }
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            u32 sum = 0;
            for (int u = 0; u < 8; ++u) sum += u32(s32(t[r * 8 + u]) * s32(scale[k * 8 + u]));
            block[r * 8 + k] = s16(clamp128(sext9(rnd(sum))));
        }
    }
}

void idct_block_sse2(s16 *block, const MdecIdctTable &table) {
    // The table is read through aligned vectors and must sit on a 16-byte boundary, while block
    // may have any alignment.
    const __m128i *pairs = reinterpret_cast<const __m128i *>(table.pairs);
    __m128i rows[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + r * 8));
        // A zero row gives zero sums, and 0x4000 >> 15 is 0, so skipping it leaves the result the
        // same. Sparse blocks save much of the first pass this way.
        if (row_is_zero(row)) {
            rows[r] = _mm_setzero_si128();
            continue;
        }
        __m128i lo, hi;
        pass_row(row, pairs, &lo, &hi);
        rows[r] = pack_trunc16(lo, hi);
    }
    // The first pass leaves its results by source row, so they are turned here to match the layout
    // of t in the scalar form.
    transpose8(rows);
    for (int r = 0; r < 8; ++r) {
        __m128i out = _mm_setzero_si128();
        if (!row_is_zero(rows[r])) {
            __m128i lo, hi;
            pass_row(rows[r], pairs, &lo, &hi);
            out = pack_wrap9_clamp(lo, hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block + r * 8), out);
    }
}

// Valid only when the other 63 coefficients are zero; they are not looked at and get overwritten.
// The first pass then has one non-zero value per row, so each output is a rounded product of c[r]
// and one column entry. Both roundings are kept separate, because merging them would change low
// bits.
void idct_block_dc_only(s16 *block, const MdecIdctTable &table) {
    const __m128i column = _mm_load_si128(reinterpret_cast<const __m128i *>(table.column0));
    const __m128i zero = _mm_setzero_si128();
    // (S[k][0], 0) pairs, so a multiply-add with (x, 0) gives x * S[k][0].
    const __m128i col_lo = _mm_unpacklo_epi16(column, zero);
    const __m128i col_hi = _mm_unpackhi_epi16(column, zero);
    const __m128i dc = _mm_set1_epi32(u16(block[0]));
    const __m128i first = pack_trunc16(rnd_vec(_mm_madd_epi16(col_lo, dc)), rnd_vec(_mm_madd_epi16(col_hi, dc)));
    alignas(16) s16 c[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(c), first);
    for (int r = 0; r < 8; ++r) {
        const __m128i cr = _mm_set1_epi32(u16(c[r]));
        const __m128i out = pack_wrap9_clamp(rnd_vec(_mm_madd_epi16(col_lo, cr)), rnd_vec(_mm_madd_epi16(col_hi, cr)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block + r * 8), out);
    }
}

// Reads one block and advances *position past what it used. It returns 0 only when nothing but
// padding is left. If the input ends inside a block, it returns 1 with the remaining coefficients
// zero, so callers can't tell a cut block from a complete one. The has_ac flag lets the caller
// pick the DC-only transform.
int decode_rle_block(const u16 *input, u32 *position, u32 end, const u8 *quant, s16 *coefficients, int *has_ac) {
    std::memset(coefficients, 0, 64 * sizeof(s16));
    *has_ac = 0;
    u32 p = *position;
    while (p < end && input[p] == 0xFE00u) ++p;
    if (p >= end) {
        *position = end;
        return 0;
    }
    const u16 header = input[p++];
    const int qscale = header >> 10;
    int level = sext10(header);
    int v;
    if (quant[0] != 0) {
        // The DC term uses the table entry but not qscale: level 5 with an entry of 2 gives 160 -
        // 8 = 152.
        v = level * quant[0] * 16;
        if (level < 0)
            v += 8;
        else if (level > 0)
            v -= 8;
    } else {
        v = level * 32;
    }
    coefficients[0] = clamp_coefficient(v);
    int k = 0;
    int any_ac = 0;
    while (k != 63 && p < end) {
        const u16 h = input[p++];
        if (h == 0xFE00u) break;
        // The top 6 bits count skipped zeros. From k = 0, 0x0803 skips two, moves to k = 3 and
        // stores level 3 at index 2. Since k grows on every pass, no coefficient is written twice.
        k += (h >> 10) + 1;
        // A run past the end closes the block, and its halfword stays consumed. A block that
        // reaches k = 63 ends without reading an end code; if one follows, the next call skips it
        // as padding.
        if (k > 63) break;
        level = sext10(h);
        const s16 c = clamp_coefficient(dequantise(level, qscale * quant[k]));
        coefficients[zigzag_to_linear[k]] = c;
        any_ac |= c;
    }
    *position = p;
    *has_ac = any_ac != 0;
    return 1;
}

// The sum wraps at 9 bits before it is clamped, so large sums change sign. With y = 127 and cr =
// 127 the red offset is 178, and 305 wraps to -207 and ends as -128.
MdecRgb mdec_rgb_components(int y, int cr, int cb) {
    const int r = y + ((cr * 359 + 128) >> 8);
    const int g = y + ((((cb * -88) & ~31) + ((cr * -183) & ~7) + 128) >> 8);
    const int b = y + ((cb * 454 + 128) >> 8);
    return {clamp128(sext9(r)), clamp128(sext9(g)), clamp128(sext9(b))};
}

// Returns the position after the pixel, 3 bytes on for depth 2 and 2 bytes on for any other depth.
// Its 15-bit rounding matches the FIELD5 table used by emit_macroblock, so a change in one belongs
// in both.
u8 *emit_rgb_pixel_as(u8 *destination, int y, int cr, int cb, int depth, int is_signed, int bit15) {
    const MdecRgb c = mdec_rgb_components(y, cr, cb);
    if (depth == 2) {
        const int mask = is_signed ? 0 : 0x80;
        destination[0] = u8(c.r ^ mask);
        destination[1] = u8(c.g ^ mask);
        destination[2] = u8(c.b ^ mask);
        return destination + 3;
    }
    auto field = [](int component) {
        const int u = (component ^ 0x80) & 0xFF;
        const int f = (u + 4) >> 3;
        return u32(f > 31 ? 31 : f);
    };
    u32 half = field(c.r) | (field(c.g) << 5) | (field(c.b) << 10);
    if (is_signed) half ^= 0x4210u;
    if (bit15) half |= 0x8000u;
    destination[0] = u8(half);
    destination[1] = u8(half >> 8);
    return destination + 2;
}

void mdec_encode_row24_scalar(const s16 *y, const s16 *cb, const s16 *cr, int sign_mask, u8 *destination) {
    for (int j = 0; j < 8; ++j) {
        const MdecRgb c = mdec_rgb_components(y[j], cr[j / 2], cb[j / 2]);
        destination[3 * j + 0] = u8(c.r ^ sign_mask);
        destination[3 * j + 1] = u8(c.g ^ sign_mask);
        destination[3 * j + 2] = u8(c.b ^ sign_mask);
    }
}

void mdec_encode_row24_sse2(const s16 *y, const s16 *cb, const s16 *cr, int sign_mask, u8 *destination) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i cb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb));
    const __m128i cr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr));
    // (Cb, Cr) pairs: one multiply-add picks either product at 32 bits.
    const __m128i pairs = _mm_unpacklo_epi16(cb4, cr4);
    const __m128i half = _mm_set1_epi32(128);
    const __m128i cr_r = _mm_madd_epi16(pairs, _mm_set1_epi32(359 << 16));
    const __m128i cb_b = _mm_madd_epi16(pairs, _mm_set1_epi32(454));
    // The u16 cast keeps the upper half of each lane zero. A plain -88 would put -1 there and
    // subtract Cr from the product.
    const __m128i cb_g = _mm_madd_epi16(pairs, _mm_set1_epi32(u16(-88)));
    const __m128i cr_g = _mm_madd_epi16(pairs, _mm_set1_epi32(s32(u32(u16(-183)) << 16)));
    const __m128i r_off = _mm_srai_epi32(_mm_add_epi32(cr_r, half), 8);
    const __m128i b_off = _mm_srai_epi32(_mm_add_epi32(cb_b, half), 8);
    const __m128i g_sum =
        _mm_add_epi32(_mm_and_si128(cb_g, _mm_set1_epi32(~31)), _mm_and_si128(cr_g, _mm_set1_epi32(~7)));
    const __m128i g_off = _mm_srai_epi32(_mm_add_epi32(g_sum, half), 8);
    // Each chroma offset serves two neighbouring pixels.
    const __m128i r2 = _mm_packs_epi32(r_off, zero), g2 = _mm_packs_epi32(g_off, zero),
                  b2 = _mm_packs_epi32(b_off, zero);
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    const __m128i mask = _mm_set1_epi16(s16(sign_mask));
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    auto finish = [&](__m128i offsets) {
        __m128i v = _mm_add_epi16(yv, _mm_unpacklo_epi16(offsets, offsets));
        // Shifting a 16-bit lane by 7 both ways keeps its low 9 bits with their sign, as sext9
        // does.
        v = _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);
        v = _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
        // Only the low byte may remain, because G is shifted up beside R next and leftover sign
        // bits would spill into the neighbouring component.
        return _mm_and_si128(_mm_xor_si128(v, mask), low_byte);
    };
    const __m128i R = finish(r2), G = finish(g2), B = finish(b2);
    const __m128i rg = _mm_or_si128(R, _mm_slli_epi16(G, 8));
    // Pixels as 0x00BBGGRR words, then squeezed to three bytes each.
    const __m128i keep_first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i keep_second = _mm_set_epi32(0x0000FFFF, s32(0xFF000000u), 0x0000FFFF, s32(0xFF000000u));
    auto squeeze = [&](__m128i px) {
        // Works on two pixels per 64-bit half: the first keeps bytes 0-2, and the second moves
        // down from bytes 4-6 to 3-5.
        const __m128i t =
            _mm_or_si128(_mm_and_si128(px, keep_first), _mm_and_si128(_mm_srli_epi64(px, 8), keep_second));
        // Closes the two-byte gap between the halves by moving the upper six bytes to offset 6,
        // which leaves 12 packed bytes for four pixels.
        return _mm_or_si128(_mm_move_epi64(t), _mm_slli_si128(_mm_srli_si128(t, 8), 6));
    };
    const __m128i c0 = squeeze(_mm_unpacklo_epi16(rg, B));
    const __m128i c1 = squeeze(_mm_unpackhi_epi16(rg, B));
    // Writes 12 bytes of c0 and the first 4 of c1; the next store adds the last 8. That makes
    // exactly 24 bytes, so the final row of a macroblock doesn't run past its reserved space.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(destination), _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(destination + 16), _mm_srli_si128(c1, 4));
}

MdecFastPaths mdec_fast_paths() { return MdecFastPaths{idct_block_sse2, idct_block_dc_only, mdec_encode_row24_sse2}; }

// Runs the given routines against the plain forms and halts on the first differing byte. The seeds
// are fixed, so every run tests the same inputs and a reported index can be reproduced.
void mdec_self_check(const MdecFastPaths &paths) {
    // A scale pattern with entries of both signs in every row and column.
    s16 scale[64];
    for (int k = 0; k < 8; ++k) {
        for (int u = 0; u < 8; ++u) {
            int w = u - k - 4;
            while (w < -4) w += 9;
            while (w > 4) w -= 9;
            scale[k * 8 + u] = s16(256 * w);
        }
    }
    MdecIdctTable table;
    idct_table_prepare(scale, &table);
    u32 x = 0xC0FFEEu;
    for (u32 block = 0; block < 512; ++block) {
        s16 a[64];
        for (int i = 0; i < 64; ++i) {
            x = mdec_lcg_next(x);
            // The first eight blocks carry only a DC value, from 0 to 700 in steps of 100, to
            // exercise the DC-only path. Later ones span the full 16-bit range, wider than the
            // -16384..16383 that decode_rle_block produces.
            a[i] = block < 8 ? 0 : s16(s32(x >> 16) - 32768);
        }
        if (block < 8) a[0] = s16(100 * block);
        bool ac = false;
        for (int i = 1; i < 64; ++i) ac |= a[i] != 0;
        s16 b[64];
        // Both transforms work in place, so each needs its own copy of the input.
        std::memcpy(b, a, sizeof a);
        idct_block_scalar(a, scale);
        if (ac)
            paths.idct(b, table);
        else
            paths.idct_dc_only(b, table);
        if (std::memcmp(a, b, sizeof a) != 0)
            self_check_failed(ac ? "the vector transform" : "the DC-only transform", "block", block);
    }

    x = 0xBADC0DEEu;
    for (u32 round = 0; round < 256 + 64; ++round) {
        s16 v[16];
        for (int i = 0; i < 16; ++i) {
            x = mdec_lcg_next(x);
            // Gives samples from -128 to 126; sums with the chroma offsets go beyond 9 bits often
            // enough to exercise the wrap.
            v[i] = s16(s32(x % 255u) - 128);
        }
        const s16 cb[4] = {v[8], v[10], v[12], v[14]};
        const s16 cr[4] = {v[9], v[11], v[13], v[15]};
        // Rounds 0-255 check unsigned output and the last 64 check signed output.
        const int is_signed = round >= 256;
        u8 fast[24], plain[24];
        paths.row24(v, cb, cr, is_signed ? 0 : 128, fast);
        u8 *p = plain;
        for (int j = 0; j < 8; ++j) p = emit_rgb_pixel_as(p, v[j], cr[j / 2], cb[j / 2], 2, is_signed, 0);
        if (std::memcmp(fast, plain, sizeof fast) != 0)
            self_check_failed("the vector colour conversion", "round", round);
    }
}

}  // namespace mdec_internal
