/*
 * Turns a stream of 32-bit words into pixel bytes, taking one word as a command and the next ones
 * as its parameters. Port and DMA writes fill the same global mdec: begin_command sets how many
 * halfwords to expect, and the write that reaches that count runs execute_command before it
 * returns. A decode unpacks the buffered halfwords into blocks, transforms them and appends pixels
 * to the output buffer, which reads then empty. Tables loaded by opcodes 2 and 3 stay in force for
 * later decodes, so they have to arrive first. No lock guards this shared state.
 */
#include "mdec.h"

#include <emmintrin.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "mdec_internal.h"
#include "psx_cycles.h"
#include "psx_ports.h"

using namespace mdec_internal;

namespace mdec_internal {

MdecState mdec{};
s64 mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;

}  // namespace mdec_internal

namespace {

// Kept outside mdec, so a device reset leaves the count running. Monochrome and colour decodes
// both add to it.
u32 g_mdec_decode_count = 0;
// Rearranged copy of mdec.scale for the vector transforms. Code that changes mdec.scale must call
// mdec_scale_changed afterwards, or decodes go on with the old matrix.
MdecIdctTable s_idct_table{};

constexpr u32 INPUT_FIRST_CAPACITY = 256;
constexpr u32 OUTPUT_FIRST_CAPACITY = 4096;
constexpr u64 CYCLES_PER_UNIT = 338688;  // 10 ms

// The 5-bit field of a 15-bit pixel for every value of the 9 low bits of a component sum.
constexpr std::array<u8, 512> make_field5() {
    std::array<u8, 512> t{};
    for (int x = 0; x < 512; ++x) {
        int v = x >= 256 ? x - 512 : x;
        // Indices 256 to 511 stand for negative sums, so the clamp comes after the sign is
        // restored: 200 clamps to 127 and gives 31, while 300 means -212, clamps to -128 and gives
        // 0. A sum of 0 gives (128 + 4) >> 3 = 16.
        v = v < -128 ? -128 : (v > 127 ? 127 : v);
        const int f = (((v ^ 0x80) & 0xFF) + 4) >> 3;
        t[size_t(x)] = u8(f > 31 ? 31 : f);
    }
    return t;
}
constexpr std::array<u8, 512> FIELD5 = make_field5();

bool output_pending() { return mdec.output_pos < mdec.output_size; }

// Clears everything except the two heap buffers, which would leak otherwise, and the loaded
// tables. As mdec.scale survives, s_idct_table still matches it and needs no rebuild. A control
// write of only bit 31 leaves a status of 0x8604FFFF.
void reset_device() {
    const MdecState kept = mdec;
    mdec = MdecState{};
    mdec.input = kept.input;
    mdec.input_capacity = kept.input_capacity;
    mdec.output = kept.output;
    mdec.output_capacity = kept.output_capacity;
    std::memcpy(mdec.quant_luma, kept.quant_luma, sizeof mdec.quant_luma);
    std::memcpy(mdec.quant_chroma, kept.quant_chroma, sizeof mdec.quant_chroma);
    std::memcpy(mdec.scale, kept.scale, sizeof mdec.scale);
    mdec.output_depth = 3;
    mdec.current_block = 4;
}

u32 status_word() {
    const bool pending = output_pending();
    const bool outstanding = mdec.busy && mdec.input_count < mdec.expected_halfwords;
    u32 s = 0;
    if (!pending) s |= 1u << 31;
    if (pending || (mdec.busy && mdec.input_count >= mdec.expected_halfwords)) s |= 1u << 30;
    if (mdec.busy || mdec.output_size - mdec.output_pos > 128) s |= 1u << 29;
    if (mdec.enable_dma_in && !pending && (!mdec.busy || outstanding)) s |= 1u << 28;
    if (mdec.enable_dma_out && pending) s |= 1u << 27;
    s |= u32(mdec.output_depth & 3) << 25;
    s |= u32(mdec.output_signed & 1) << 24;
    s |= u32(mdec.output_bit15 & 1) << 23;
    s |= u32(mdec.current_block & 7) << 16;
    // The low field holds the parameter words still missing, minus one, with an odd halfword
    // rounded up to a word. With 64 halfwords missing it is (65 >> 1) - 1 = 31; with nothing
    // outstanding it reads 0xFFFF.
    s |= outstanding ? (((mdec.expected_halfwords + 1 - mdec.input_count) >> 1) - 1) & 0xFFFFu : 0xFFFFu;
    return s;
}

void transform(s16 *block, int has_ac) {
    if (has_ac)
        idct_block_sse2(block, s_idct_table);
    else
        idct_block_dc_only(block, s_idct_table);
}

void emit_mono(const s16 *block, u8 *dst) {
    if (mdec.output_depth == 1) {
        // Toggling the top bit moves -128..127 to 0..255. The saturating pack below changes no
        // value, because both transforms already clamp to that range.
        const __m128i flip = _mm_set1_epi8(mdec.output_signed ? 0 : s8(0x80));
        for (int r = 0; r < 8; r += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + r * 8));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + r * 8 + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + r * 8), _mm_xor_si128(_mm_packs_epi16(a, b), flip));
        }
        return;
    }
    const u8 flip = mdec.output_signed ? 0x88 : 0x00;
    for (int j = 0; j < 32; ++j) {
        // Adding 136 is the 128 bias plus 8 for rounding: -128 gives 0, 0 gives 8, and 127 gives
        // 263 >> 4 = 16, which is why the clamp to 15 follows. The even pixel takes the low
        // nibble.
        int lo = (block[2 * j] + 136) >> 4, hi = (block[2 * j + 1] + 136) >> 4;
        lo = lo > 15 ? 15 : lo;
        hi = hi > 15 ? 15 : hi;
        dst[j] = u8((lo | (hi << 4)) ^ flip);
    }
}

// Blocks in input order: Cr, Cb, Y1, Y2, Y3, Y4.
void emit_macroblock(const s16 (*blocks)[64], u8 *dst) {
    const s16 *cr = blocks[0];
    const s16 *cb = blocks[1];
    if (mdec.output_depth == 2) {
        const int mask = mdec.output_signed ? 0 : 128;
        for (int i = 0; i < 16; ++i) {
            const s16 *left = blocks[i < 8 ? 2 : 4] + (i & 7) * 8;
            const s16 *right = blocks[i < 8 ? 3 : 5] + (i & 7) * 8;
            // One chroma row serves two pixel rows, and its left and right four samples each cover
            // eight pixels. Sixteen rows of 48 bytes make the 768 bytes that execute_decode
            // reserves.
            const int c = (i >> 1) * 8;
            mdec_encode_row24_sse2(left, cb + c, cr + c, mask, dst);
            mdec_encode_row24_sse2(right, cb + c + 4, cr + c + 4, mask, dst + 24);
            dst += 48;
        }
        return;
    }
    // 0x4210 is the top bit of each 5-bit field, so toggling it turns the unsigned fields into
    // signed ones. The packed fields stay below 0x8000, so the other toggle always sets bit 15.
    const u32 flip = (mdec.output_signed ? 0x4210u : 0u) ^ (mdec.output_bit15 ? 0x8000u : 0u);
    for (int ci = 0; ci < 8; ++ci) {
        for (int cj = 0; cj < 8; ++cj) {
            const int crv = cr[ci * 8 + cj], cbv = cb[ci * 8 + cj];
            const int r_off = (crv * 359 + 128) >> 8;
            // The masks drop low bits of each product before the sum, so the two terms can't be
            // merged. mdec_rgb_components and the vector row encoder use the same formula, and the
            // three must stay equal.
            const int g_off = (((cbv * -88) & ~31) + ((crv * -183) & ~7) + 128) >> 8;
            const int b_off = (cbv * 454 + 128) >> 8;
            for (int di = 0; di < 2; ++di) {
                const int i = ci * 2 + di;
                // Picks the luma block by quadrant, then the row and column inside it. For ci = 5,
                // cj = 6 and di = 0, pixel row 10 and column 12 come from blocks[5], row 2, column
                // 4.
                const s16 *yrow = blocks[2 + (i >= 8 ? 2 : 0) + (cj >= 4 ? 1 : 0)] + (i & 7) * 8 + (cj & 3) * 2;
                u8 *out = dst + (i * 16 + cj * 2) * 2;
                for (int dj = 0; dj < 2; ++dj) {
                    const int y = yrow[dj];
                    const u32 half =
                        (u32(FIELD5[u32(y + r_off) & 0x1FFu]) | (u32(FIELD5[u32(y + g_off) & 0x1FFu]) << 5) |
                         (u32(FIELD5[u32(y + b_off) & 0x1FFu]) << 10)) ^
                        flip;
                    out[2 * dj] = u8(half);
                    out[2 * dj + 1] = u8(half >> 8);
                }
            }
        }
    }
}

void execute_decode() {
    ++g_mdec_decode_count;
    const u32 n = mdec.input_count;
    mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = mdec.decode_input_pos = 0;
    mdec.decode_input_end = n;
    // Output of an earlier decode that was not read yet is dropped here.
    mdec.output_size = mdec.output_pos = 0;
    mdec.dma_out_words = mdec.dma_read_underflows = 0;
    const u16 *in = reinterpret_cast<const u16 *>(mdec.input);
    u32 pos = 0;
    int has_ac = 0;
    if (mdec.output_depth <= 1) {
        const u32 need = mdec.output_depth == 1 ? 64 : 32;
        alignas(16) s16 block[64];
        while (pos < n) {
            if (!decode_rle_block(in, &pos, n, mdec.quant_luma, block, &has_ac)) break;
            ++mdec.decode_blocks;
            transform(block, has_ac);
            // Reserving may move the buffer, so the write address is formed only after it
            // succeeds. When it fails, the block still counts as decoded but adds no bytes.
            if (mdec_reserve_output(mdec.output_size + need)) {
                emit_mono(block, mdec.output + mdec.output_size);
                mdec.output_size += need;
            }
            ++mdec.decode_macroblocks;
        }
        mdec.decode_stop_reason = 1;
        mdec.decode_input_pos = pos;
        return;
    }
    const u32 need = mdec.output_depth == 2 ? 768 : 512;
    alignas(16) s16 blocks[6][64];
    u32 stop = 1;
    while (pos < n && stop == 1) {
        for (u32 b = 0; b < 6; ++b) {
            // The first two blocks are chroma and use their own quantiser table. On failure the
            // stop reason records which block was missing, from 2 for the first to 7 for the last.
            // A macroblock cut short this way emits nothing, and trailing padding alone ends with
            // 2.
            if (!decode_rle_block(in, &pos, n, b < 2 ? mdec.quant_chroma : mdec.quant_luma, blocks[b], &has_ac)) {
                stop = 2 + b;
                break;
            }
            ++mdec.decode_blocks;
            transform(blocks[b], has_ac);
        }
        if (stop != 1) break;
        ++mdec.decode_macroblocks;
        if (mdec_reserve_output(mdec.output_size + need)) {
            emit_macroblock(blocks, mdec.output + mdec.output_size);
            mdec.output_size += need;
        }
    }
    mdec.decode_stop_reason = stop;
    mdec.decode_input_pos = pos;
    // Stamped at the end of every colour decode, even one that produced no macroblock; monochrome
    // decodes return earlier and leave it alone.
    mdec_last_color_decode_cycle = s64(psx_cycle_count);
}

void execute_command() {
    const u32 opcode = mdec.command >> 29;
    if (opcode == 1) {
        execute_decode();
    } else if (opcode == 2) {
        const u8 *bytes = reinterpret_cast<const u8 *>(mdec.input);
        std::memcpy(mdec.quant_luma, bytes, 64);
        // Without bit 0 just 64 bytes were sent, so both tables get the same ones.
        std::memcpy(mdec.quant_chroma, (mdec.command & 1u) ? bytes + 64 : bytes, 64);
    } else if (opcode == 3) {
        // Stores the matrix transposed and divided by 8: input[1] goes to scale[8] and input[8] to
        // scale[1]. The shift limits entries to -4096..4095.
        for (int i = 0; i < 64; ++i) mdec.scale[(i % 8) * 8 + i / 8] = s16(mdec.input[i] >> 3);
        mdec_scale_changed();
    }
    mdec.expected_halfwords = mdec.input_count = 0;
    mdec.busy = 0;
}

void begin_command(u32 word) {
    mdec.command = word;
    mdec.current_block = 4;
    mdec.busy = 1;
    mdec.input_full = 0;
    // The output format comes from every command word, table loads and unknown opcodes included,
    // and shows in the status at once.
    mdec.output_bit15 = u8((word >> 25) & 1u);
    mdec.output_signed = u8((word >> 26) & 1u);
    mdec.output_depth = u8((word >> 27) & 3u);
    mdec.input_count = 0;
    const u32 opcode = word >> 29;
    u32 expected = 0;
    if (opcode == 1)
        expected = 2 * (word & 0xFFFFu);
    else if (opcode == 2)
        expected = (word & 1u) ? 64 : 32;
    else if (opcode == 3)
        expected = 64;
    mdec.expected_halfwords = expected;
    // Commands without parameters end here, among them a decode of length 0. Otherwise the whole
    // parameter block is reserved up front, so later writes store without a capacity check.
    if (expected == 0 || !mdec_reserve_input(expected)) {
        mdec.expected_halfwords = mdec.input_count = 0;
        mdec.busy = 0;
    }
}

void write_data(u32 word) {
    if (mdec.busy && mdec.input_count < mdec.expected_halfwords) {
        mdec.input[mdec.input_count++] = s16(word & 0xFFFFu);
        if (mdec.input_count < mdec.expected_halfwords) mdec.input[mdec.input_count++] = s16(word >> 16);
        if (mdec.input_count == mdec.expected_halfwords) execute_command();
        return;
    }
    begin_command(word);
}

// Doubles the capacity until it fits, keeping the contents: 1000 needed from a first size of 256
// gives 1024. The 64-bit size can't wrap while doubling. On failure it returns 0 with buffer and
// capacity unchanged.
int grow(void **buffer, u32 *capacity, u32 first, u32 element, u32 needed) {
    if (*buffer && *capacity >= needed) return 1;
    u64 size = *buffer ? *capacity : first;
    if (size == 0) size = first;
    while (size < needed) size *= 2;
    if (size > 0xFFFFFFFFu) return 0;
    void *grown = std::realloc(*buffer, size_t(size) * element);
    if (!grown) return 0;
    *buffer = grown;
    *capacity = u32(size);
    return 1;
}

}  // namespace

namespace mdec_internal {

int mdec_reserve_input(u32 halfwords) {
    void *buffer = mdec.input;
    const int ok = grow(&buffer, &mdec.input_capacity, INPUT_FIRST_CAPACITY, sizeof(s16), halfwords);
    mdec.input = static_cast<s16 *>(buffer);
    return ok;
}

int mdec_reserve_output(u32 bytes) {
    void *buffer = mdec.output;
    const int ok = grow(&buffer, &mdec.output_capacity, OUTPUT_FIRST_CAPACITY, 1, bytes);
    mdec.output = static_cast<u8 *>(buffer);
    return ok;
}

void mdec_scale_changed() { idct_table_prepare(mdec.scale, &s_idct_table); }

}  // namespace mdec_internal

void mdec_write(u32 address, u32 value) {
    if ((address & 7u) == 0) {
        write_data(value);
        return;
    }
    // The reset has to come first, since it clears both DMA enables, which are then set from the
    // same word.
    if (value & (1u << 31)) reset_device();
    mdec.enable_dma_in = u8((value >> 30) & 1u);
    mdec.enable_dma_out = u8((value >> 29) & 1u);
}

u32 mdec_read(u32 address) {
    if ((address & 7u) == 0) return mdec_dma_read_word();
    mdec.last_status = status_word();
    return mdec.last_status;
}

int mdec_dma_write_ready() {
    return !output_pending() && (!mdec.busy || mdec.input_count < mdec.expected_halfwords) ? 1 : 0;
}

int mdec_dma_read_ready() { return output_pending() ? 1 : 0; }

void mdec_dma_write_word(u32 word) { write_data(word); }

u32 mdec_dma_write_words(const u32 *words, u32 count) {
    u32 taken = 0;
    // Stops as soon as a decode leaves output to be read, so the caller must compare the result
    // with count and send the rest later.
    while (taken < count && !output_pending()) {
        if (!mdec.busy || mdec.input_count >= mdec.expected_halfwords) {
            write_data(words[taken++]);
            continue;
        }
        // Parameters straight into the buffer; halfwords arrive low half first.
        const u32 missing = mdec.expected_halfwords - mdec.input_count;
        // Rounds up to whole words and then limits the run to what the caller has. With 64
        // halfwords missing and 20 words left, 20 words or 40 halfwords are copied and the command
        // stays open.
        u32 run = (missing + 1) / 2;
        if (run > count - taken) run = count - taken;
        const u32 halfwords = run * 2 > missing ? missing : run * 2;
        std::memcpy(mdec.input + mdec.input_count, words + taken, size_t(halfwords) * 2);
        mdec.input_count += halfwords;
        taken += run;
        if (mdec.input_count == mdec.expected_halfwords) execute_command();
    }
    return taken;
}

u32 mdec_dma_read_word() {
    ++mdec.dma_out_words;
    // Reading with nothing pending returns 0 and is counted as an underflow, though it still adds
    // to dma_out_words.
    if (!output_pending()) {
        ++mdec.dma_read_underflows;
        mdec.output_size = mdec.output_pos = 0;
        return 0;
    }
    const u32 left = mdec.output_size - mdec.output_pos;
    const u8 *p = mdec.output + mdec.output_pos;
    u32 word = 0;
    if (left >= 4) {
        std::memcpy(&word, p, 4);
        mdec.output_pos += 4;
    } else {
        // A short tail is padded with zeros at the top: bytes 11 22 33 (hex) give 0x00332211.
        for (u32 i = 0; i < left; ++i) word |= u32(p[i]) << (8 * i);
        mdec.output_pos = mdec.output_size;
    }
    if (mdec.output_pos >= mdec.output_size) mdec.output_size = mdec.output_pos = 0;
    return word;
}

// Checks for output before each word, so it never causes an underflow. It returns the words copied
// and leaves the rest of destination untouched.
u32 mdec_dma_read_words(u32 *destination, u32 count) {
    u32 copied = 0;
    while (copied < count && output_pending()) destination[copied++] = mdec_dma_read_word();
    return copied;
}

void mdec_debug_dma_in_start(u32) {}
// Accumulates across decodes and is cleared by a device reset, whereas execute_decode restarts the
// output counters.
void mdec_debug_dma_in_end(u32, u32 words) { mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(u32) {}
void mdec_debug_dma_out_end(u32, u32) {}

u32 mdec_get_decode_count() { return g_mdec_decode_count; }

int mdec_recently_active(u32 units) {
    const u64 last = u64(mdec_last_color_decode_cycle);
    const u64 now = psx_cycle_count;
    // A clock behind the stamp, as after loading an older state, would make the unsigned
    // difference below wrap to a huge age.
    if (mdec_last_color_decode_cycle < 0 || now < last) return 0;
    // For units = 3 the limit is 3 * 338688 + 169344 = 1185408 cycles, inclusive.
    return now - last <= u64(units) * CYCLES_PER_UNIT + CYCLES_PER_UNIT / 2 ? 1 : 0;
}

s64 mdec_color_age_cycles() {
    if (mdec_last_color_decode_cycle < 0 || psx_cycle_count < u64(mdec_last_color_decode_cycle)) return -1;
    return s64(psx_cycle_count - u64(mdec_last_color_decode_cycle));
}

void mdec_fill_ports(PsxDevicePorts *ports) {
    ports->mdec_read = mdec_read;
    ports->mdec_write = mdec_write;
    ports->mdec_dma_write_ready = mdec_dma_write_ready;
    ports->mdec_dma_read_ready = mdec_dma_read_ready;
    ports->mdec_dma_write_word = mdec_dma_write_word;
    ports->mdec_dma_write_words = mdec_dma_write_words;
    ports->mdec_dma_read_word = mdec_dma_read_word;
    ports->mdec_debug_dma_in_start = mdec_debug_dma_in_start;
    ports->mdec_debug_dma_in_end = mdec_debug_dma_in_end;
    ports->mdec_debug_dma_out_start = mdec_debug_dma_out_start;
    ports->mdec_debug_dma_out_end = mdec_debug_dma_out_end;
}
