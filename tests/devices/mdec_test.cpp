// The decoder as the guest sees it: control and status, command intake, the
// tables, decoding arithmetic at every depth, output reads and DMA words.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mdec.h"
#include "mdec_internal.h"
#include "mdec_test_encoder.h"
#include "mdec_test_util.h"
#include "psx_cycles.h"

using namespace mdec_internal;

namespace {

class MdecTest : public testing::Test {
protected:
    void SetUp() override {
        // The clock starts well above zero, so the activity test can step back one cycle from a
        // decode.
        psx_cycle_count = 1000000;
        mdec_init();
    }
};

// A transform table whose only non-zero column 0 gives every pixel of a DC-only block the same value.
std::vector<u32> flat_scale_command(u16 column0) {
    // The command always carries all 64 entries, two to a word. The first four words fill entries
    // 0 to 7, and since the device stores the table transposed, these become column 0.
    std::vector<u32> words{0x60000000u};
    for (int i = 0; i < 64; i += 2) words.push_back(i < 8 ? (u32(column0) | (u32(column0) << 16)) : 0u);
    return words;
}

// Bit 0 of the command announces both tables, so 128 bytes follow. All are 1 except the first of
// each table: with luma0 2 the first parameter word is 0x01010102.
std::vector<u32> quant_command(u8 luma0, u8 chroma0) {
    std::vector<u32> words{0x40000001u};
    for (int i = 0; i < 128; i += 4) {
        const u8 first = i == 0 ? luma0 : (i == 64 ? chroma0 : 1);
        words.push_back(u32(first) | 0x01010100u);
    }
    return words;
}

TEST_F(MdecTest, StatusAfterControlWrites) {
    struct Case {
        u32 control;
        u32 status;
    };
    const Case cases[] = {
        {0x80000000u, 0x8604FFFFu},  // reset: no output, depth 3, block 4, no parameters wanted
        {0xE0000000u, 0x9604FFFFu},  // with both DMA enables: data-in request
        {0x60000000u, 0x9604FFFFu},  // enables alone, no reset
        {0x1FFFFFFFu, 0x8604FFFFu},  // bits 0-28 ignored
    };
    for (const Case &c : cases) {
        // Starting over before each case keeps the DMA enables of one case from showing in the
        // next.
        mdec_init();
        mdec_write(MDEC_CONTROL, c.control);
        EXPECT_EQ(mdec_status(), c.status) << std::hex << c.control;
        EXPECT_EQ(mdec_state().last_status, c.status);
    }
}

TEST_F(MdecTest, IdleCommandsEndAtOnceLatchingTheirModeBits) {
    // The top three bits select the command: 0 and 4 to 7 take no parameters here, and the last
    // word is a decode, number 1, with a length of zero.
    const u32 words[] = {0x00000000u, 0x9E000000u, 0xBC000000u, 0xDA000000u, 0xF8000000u, 0x3E000000u};
    for (u32 w : words) {
        mdec_write(MDEC_DATA, w);
        const MdecDebugState s = mdec_state();
        EXPECT_EQ(s.busy, 0u) << std::hex << w;
        EXPECT_EQ(s.expected_halfwords, 0u);
        // Command bits 25 to 28 show up in status bits 23 to 26. 0x9E000000 has all four set and
        // gives 0x8784FFFF.
        EXPECT_EQ(mdec_status(), 0x80040000u | (w & 0x1E000000u) >> 2 | 0xFFFFu) << std::hex << w;
    }
    EXPECT_EQ(mdec_get_decode_count(), 0u) << "a decode of zero words does not decode";
}

TEST_F(MdecTest, DecodeCommandCountsParameterWordsStillNeeded) {
    const u32 before = mdec_get_decode_count();
    mdec_write(MDEC_DATA, 0x30000100u);
    // The low half of the status is the number of missing words less one. 256 words show as 0xFF,
    // and zero wraps to 0xFFFF when the command is complete.
    EXPECT_EQ(mdec_status() & 0xFFFFu, 0x00FFu);
    EXPECT_NE(mdec_status() & (1u << 29), 0u) << "busy";
    mdec_write(MDEC_DATA, 0xFE00FE00u);
    EXPECT_EQ(mdec_status() & 0xFFFFu, 0x00FEu);
    // Starts at 1 because one of the 256 words is already written. The input is nothing but end
    // codes, yet the decode still counts.
    for (int i = 1; i < 0x100; ++i) mdec_write(MDEC_DATA, 0xFE00FE00u);
    EXPECT_EQ(mdec_status() & 0xFFFFu, 0xFFFFu);
    EXPECT_EQ(mdec_state().busy, 0u);
    EXPECT_EQ(mdec_get_decode_count(), before + 1);
}

// The saved section shows the tables as stored.
std::vector<u8> section() {
    std::vector<u8> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

TEST_F(MdecTest, QuantisationTablesOneOrBoth) {
    std::vector<u32> words{0x40000000u};
    // Bytes are taken lowest first, so word i supplies entries 4i to 4i + 3 and the table counts
    // from 0 to 63.
    for (int i = 0; i < 16; ++i) words.push_back(0x03020100u + 0x04040404u * u32(i));
    mdec_send(words);
    std::vector<u8> s = section();
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(s[68 + i], u8(i));
        EXPECT_EQ(s[132 + i], u8(i)) << "bit 0 clear: chroma is a copy of luma";
    }
    words[0] = 0x40000001u;
    // The same luma words stay in front and 16 chroma words are added. Each holds four equal
    // bytes, which is why entry i is 0x80 + i / 4.
    for (int i = 0; i < 16; ++i) words.push_back(0x80808080u + 0x01010101u * u32(i));
    mdec_send(words);
    s = section();
    for (int i = 0; i < 64; ++i) EXPECT_EQ(s[132 + i], u8(0x80 + i / 4));
}

TEST_F(MdecTest, ScaleTableIsStoredTransposedAndDividedByEight) {
    // The low half of each word comes first, so 0x5A82 is parameter 1 and 0x8000 parameter 2.
    // Divided by eight they are 0x0B50 and -4096; a shift without sign would give a positive
    // number for the second.
    std::vector<u32> words{0x60000000u, 0x5A820000u, 0x00008000u};
    for (int i = 2; i < 32; ++i) words.push_back(0x00100000u * u32(i));
    mdec_send(words);
    const std::vector<u8> s = section();
    auto scale = [&](int i) { return s16(u16(s[196 + 2 * i] | (s[197 + 2 * i] << 8))); };
    EXPECT_EQ(scale(8), 0x0B50) << "parameter 1 lands at row 1, column 0";
    EXPECT_EQ(scale(16), -4096) << "an arithmetic shift";
    EXPECT_EQ(scale(0), 0);
    EXPECT_EQ(scale(5 * 8), 0x0020 >> 3) << "parameter 5, the high half of the third word";
}

TEST(MdecBlockTest, DequantisedCoefficients) {
    struct Case {
        u8 q0;
        u16 header;
        s16 dc;
    };
    // The level is the signed low ten bits. It is multiplied by Q[0] and 16 and then moved 8
    // towards zero: -3 gives -48, then -40. With Q[0] at 0 the level is multiplied by 32 without
    // that step, giving -96. Results are held within -16384 to 16383.
    const Case cases[] = {
        {0, 0x03FD, -96},                        // level -3, Q[0] 0
        {1, 0x03FD, -40},                        // level -3
        {1, 0x0003, 40},                         // level 3
        {1, 0x0000, 0},                          // no rounding step for 0
        {255, 0x01FF, 16383},                    // clamped
        {255, 0x0200, -16384}, {1, 0xFC03, 40},  // the quantiser scale leaves the DC alone
    };
    for (const Case &c : cases) {
        u8 q[64];
        std::memset(q, 1, sizeof q);
        q[0] = c.q0;
        const u16 input[] = {c.header, 0xFE00};
        u32 pos = 0;
        s16 block[64];
        // Starts at 1 so that the check below proves the decoder clears it.
        int has_ac = 1;
        ASSERT_EQ(decode_rle_block(input, &pos, 2, q, block, &has_ac), 1);
        EXPECT_EQ(block[0], c.dc) << std::hex << c.header;
        EXPECT_EQ(has_ac, 0);
        EXPECT_EQ(pos, 2u) << "the end code is consumed";
    }
}

TEST(MdecBlockTest, RunLengthPositionsAndEndings) {
    u8 q[64];
    std::memset(q, 2, sizeof q);
    s16 block[64];
    int has_ac = 0;
    // Skipped end codes, then qscale 3, a run of 2 to zig-zag 3, level -1: ((−6)>>3)<<4 + 8.
    {
        // 0x0C05 is the header, scale 3 and level 5. 0x0BFF is run 2 and level -1, and the
        // position goes from 0 by 2 + 1 to 3. The last word belongs to the next block and must be
        // left, so the position is 5.
        const u16 in[] = {0xFE00, 0xFE00, 0x0C05, 0x0BFF, 0xFE00, 0x1234};
        u32 pos = 0;
        ASSERT_EQ(decode_rle_block(in, &pos, 6, q, block, &has_ac), 1);
        EXPECT_EQ(pos, 5u);
        EXPECT_EQ(block[zigzag_to_linear[3]], -16 + 8);
        EXPECT_EQ(has_ac, 1);
    }
    // A run past position 63 ends the block and is consumed.
    {
        // 0xFC01 is a run of 63, which leads from position 0 to 64. Nothing is stored, so has_ac
        // is 0.
        const u16 in[] = {0x0401, 0xFC01, 0x1234};
        u32 pos = 0;
        ASSERT_EQ(decode_rle_block(in, &pos, 3, q, block, &has_ac), 1);
        EXPECT_EQ(pos, 2u);
        EXPECT_EQ(has_ac, 0);
    }
    // A coefficient at 63 ends the block before the end code.
    {
        // A run of 62 lands exactly on 63. The end code stays unread at position 2, and the next
        // block would skip it as a leading end code.
        const u16 in[] = {0x0401, 0xF801, 0xFE00};
        u32 pos = 0;
        ASSERT_EQ(decode_rle_block(in, &pos, 3, q, block, &has_ac), 1);
        EXPECT_EQ(pos, 2u);
        EXPECT_NE(block[63], 0);
    }
    // Only end codes: no block, position at the end.
    {
        // The return value 0 lets a caller tell exhausted input from a block that happens to be
        // all zero.
        const u16 in[] = {0xFE00, 0xFE00};
        u32 pos = 0;
        EXPECT_EQ(decode_rle_block(in, &pos, 2, q, block, &has_ac), 0);
        EXPECT_EQ(pos, 2u);
    }
}

TEST(MdecArithmeticTest, NineBitWrapComesBeforeTheClamp) {
    // Column 0 of one half: each pass halves a DC-only block, so DC 4t gives t.
    s16 scale[64] = {};
    for (int k = 0; k < 8; ++k) scale[k * 8] = 16384;
    MdecIdctTable table;
    idct_table_prepare(scale, &table);
    struct Case {
        int second_pass;
        s16 pixel;
    };
    // The result is first wrapped to nine signed bits, -256 to 255, and then clamped to -128 to
    // 127. 200 fits and clamps to 127; 300 wraps to -212 and clamps to -128; 400 wraps to -112,
    // which needs no clamp. Clamping first would give 127 for all three.
    const Case cases[] = {{100, 100}, {200, 127}, {300, -128}, {400, -112}, {-200, -128}, {-300, 127}};
    for (const Case &c : cases) {
        s16 a[64] = {}, b[64] = {}, v[64] = {};
        a[0] = b[0] = v[0] = s16(4 * c.second_pass);
        idct_block_scalar(a, scale);
        idct_block_dc_only(b, table);
        // All three forms must agree at these extremes, as a saturating vector instruction could
        // easily replace the wrap by a clamp.
        idct_block_sse2(v, table);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], c.pixel) << c.second_pass << " at " << i;
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << c.second_pass;
        EXPECT_EQ(std::memcmp(a, v, sizeof a), 0) << c.second_pass;
    }
}

TEST(MdecArithmeticTest, ColourConversionExamples) {
    struct Case {
        int y, cr, cb, depth, is_signed, bit15;
        std::vector<u8> bytes;
    };
    // Bytes are in the order red, green, blue. At depth 3 a component is rounded to five bits: 128
    // gives (128 + 4) >> 3 = 16, and three times 16 is 0x4210, stored low byte first. 255 would
    // round to 32 and is held at 31, hence 0x7FFF.
    const Case cases[] = {
        {127, 127, 0, 2, 0, 0, {0x00, 0xA4, 0xFF}},  // red wraps through the 9-bit step to 0
        {0, 0, 0, 2, 0, 0, {128, 128, 128}},        {0, 0, 0, 2, 1, 0, {0, 0, 0}},
        {0, 0, 0, 3, 0, 0, {0x10, 0x42}},           {0, 0, 0, 3, 1, 0, {0x00, 0x00}},
        {0, 0, 0, 3, 0, 1, {0x10, 0xC2}},           {-128, 0, 0, 3, 0, 0, {0x00, 0x00}},
        {127, 0, 0, 3, 0, 0, {0xFF, 0x7F}},
    };
    for (const Case &c : cases) {
        u8 out[3] = {};
        const u8 *end = emit_rgb_pixel_as(out, c.y, c.cr, c.cb, c.depth, c.is_signed, c.bit15);
        // The function returns the place after the pixel, so the distance shows three bytes at
        // depth 2 and two at depth 3.
        ASSERT_EQ(size_t(end - out), c.bytes.size());
        EXPECT_EQ(std::vector<u8>(out, out + c.bytes.size()), c.bytes) << c.y << " " << c.cr << " " << c.cb;
    }
}

TEST_F(MdecTest, MonochromeDepthsOfABlockAtMinusOneTwentyEight) {
    // 0x7FF8 is stored as 4095, about a quarter of the 16384 that halves a block, so each pass
    // divides by about eight.
    mdec_send(flat_scale_command(0x7FF8));
    mdec_send(quant_command(2, 2));
    struct Case {
        u32 depth;
        bool is_signed;
        u8 byte;
        u32 size;
    };
    // A pixel of -128 is 0 unsigned and 0x80 signed. At depth 0 only the upper four bits are kept
    // and two pixels share a byte, so the signed case reads 0x88 and the block takes 32 bytes
    // instead of 64.
    const Case cases[] = {{0, false, 0x00, 32}, {0, true, 0x88, 32}, {1, false, 0x00, 64}, {1, true, 0x80, 64}};
    for (const Case &c : cases) {
        // Level -300 at Q[0] 2: DC -9592, about -150 after both passes, clamped.
        mdec_send(mdec_test_decode_command({0x0000 | (u16(-300) & 0x3FF), 0xFE00}, c.depth, c.is_signed));
        const std::vector<u8> out = mdec_drain();
        ASSERT_EQ(out.size(), c.size);
        for (u8 b : out) EXPECT_EQ(b, c.byte) << c.depth << c.is_signed;
        EXPECT_EQ(mdec_state().decode_stop_reason, 1u);
        EXPECT_EQ(mdec_state().decode_macroblocks, 1u);
    }
}

TEST_F(MdecTest, DecodeBeforeTheGuestLoadsTablesGivesMidGrey) {
    // The scale table is all zero after mdec_init, so whatever the coefficients are, every pixel
    // is 0 and comes out as 0x80. The last halfword opens a second block that the input ends
    // without an end code, and it still gives its 64 bytes.
    mdec_send(mdec_test_decode_command({0x0123, 0x0456, 0xFE00, 0x0000}, 1));
    const std::vector<u8> out = mdec_drain();
    ASSERT_EQ(out.size(), 128u);
    for (u8 b : out) EXPECT_EQ(b, 0x80);
}

TEST_F(MdecTest, OutputReadsAndUnderflows) {
    // A single read with no output returns 0 but counts both as a word read and as an underflow,
    // unlike the block read further down.
    EXPECT_EQ(mdec_read(MDEC_DATA), 0u);
    MdecDebugState s = mdec_state();
    EXPECT_EQ(s.dma_read_underflows, 1u);
    EXPECT_EQ(s.dma_out_words, 1u);
    u32 dest[4] = {};
    EXPECT_EQ(mdec_dma_read_words(dest, 4), 0u) << "a block read stops without an underflow";
    EXPECT_EQ(mdec_state().dma_read_underflows, 1u);

    mdec_send(mdec_test_decode_command({0x0000, 0xFE00}, 0));
    EXPECT_EQ(mdec_state().dma_read_underflows, 0u) << "a decode clears the counters";
    EXPECT_EQ(mdec_status() & 0xC0000000u, 0x40000000u) << "output pending";
    EXPECT_EQ(mdec_dma_read_words(dest, 4), 4u);
    EXPECT_EQ(dest[0], 0x88888888u);
    std::vector<u32> rest(8);
    // Eight words are asked for and four are left; the count returned tells how much of the buffer
    // was filled.
    EXPECT_EQ(mdec_dma_read_words(rest.data(), 8), 4u) << "32 bytes are eight words";
    s = mdec_state();
    EXPECT_EQ(s.output_size, 0u);
    EXPECT_EQ(s.output_pos, 0u);
    // The word counted before the decode is gone, so these are the 4 + 4 words of this picture.
    EXPECT_EQ(s.dma_out_words, 8u);
}

TEST_F(MdecTest, StatusBitsWhileOutputIsPending) {
    mdec_write(MDEC_CONTROL, 0x60000000u);
    mdec_send(mdec_test_decode_command({0x0000, 0xFE00}, 1));  // 64 bytes
    u32 s = mdec_status();
    // Bit 30 is output pending and bit 27 the data-out request. Bit 29, which also means busy
    // while a command collects its parameters, stays clear for 64 unread bytes.
    EXPECT_EQ(s & 0xF8000000u, 0x48000000u) << "pending, data-out request, not more than 128 bytes";
    // A register write is taken although output is pending; only the DMA side, checked below,
    // holds back.
    mdec_send(mdec_test_decode_command({0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00}, 1));  // 192 bytes
    s = mdec_status();
    EXPECT_EQ(s & 0xF8000000u, 0x68000000u) << "more than 128 bytes unread";
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(mdec_dma_read_ready(), 1);
}

TEST_F(MdecTest, DmaWordsStopBeforeAWordWhileOutputIsPending) {
    std::vector<u32> words = mdec_test_table_commands();
    const size_t tables = words.size();
    const std::vector<u32> decode = mdec_test_decode_command({0x0000, 0xFE00}, 0);
    words.insert(words.end(), decode.begin(), decode.end());
    // These two words must not be taken: the decode before them leaves output pending, and intake
    // stops at that point until it is drained.
    words.push_back(0x20000000u);
    words.push_back(0x12345678u);
    EXPECT_EQ(mdec_dma_write_words(words.data(), u32(words.size())), u32(tables + decode.size()));
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(mdec_dma_write_words(words.data() + tables + decode.size(), 2), 0u);
    mdec_drain();
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    // Word by word gives the same as in runs, here split inside a command's parameters.
    const std::vector<u32> table_words = mdec_test_table_commands({true, false});
    // Five words end in the middle of the first table's parameters, so the single writes have to
    // continue from the state that the run left.
    EXPECT_EQ(mdec_dma_write_words(table_words.data(), 5), 5u);
    for (size_t i = 5; i < table_words.size(); ++i) mdec_dma_write_word(table_words[i]);
    EXPECT_EQ(mdec_state().busy, 0u);
    const std::vector<u8> s = section();
    const std::vector<u16> transposed = mdec_test_scale_table(true);
    // Index 8 holds parameter 1 divided by eight. The second upload uses a transposed table, so
    // the value shows that it replaced the first one.
    EXPECT_EQ(s16(u16(s[196 + 2 * 8] | (s[197 + 2 * 8] << 8))), s16(transposed[1]) >> 3);
}

TEST_F(MdecTest, InputEndingInsideAColourMacroblockGivesNoPartialPixels) {
    mdec_send(mdec_test_table_commands());
    const MdecTestPicture picture = mdec_test_picture(16, 16);
    const std::vector<u16> mb = mdec_test_encode(picture);
    // Block boundaries of the macroblock: each block ends with its end code.
    std::vector<size_t> ends;
    for (size_t i = 0; i < mb.size(); ++i)
        if (mb[i] == 0xFE00) ends.push_back(i + 1);
    // The encoder's own coefficients must never look like an end code, or the boundaries found
    // here would be wrong; six ends for six blocks confirms it.
    ASSERT_EQ(ends.size(), 6u);
    for (u32 reason = 2; reason <= 7; ++reason) {
        // The second macroblock gets reason - 2 complete blocks, none for reason 2 and five for
        // reason 7. The stop reason thus tells which block was missing.
        std::vector<u16> input = mb;
        // A full macroblock, then the blocks before the one that is missing.
        const size_t partial = reason == 2 ? 0 : ends[reason - 3];
        input.insert(input.end(), mb.begin(), mb.begin() + long(partial));
        // Extra end codes before a block are skipped, so they bring the input to a whole number of
        // words without starting another block.
        input.push_back(0xFE00);
        if (input.size() % 2) input.push_back(0xFE00);
        mdec_send(mdec_test_decode_command(input, 2));
        const MdecDebugState s = mdec_state();
        EXPECT_EQ(s.decode_stop_reason, reason);
        EXPECT_EQ(s.decode_macroblocks, 1u);
        EXPECT_EQ(s.decode_blocks, 6u + reason - 2);
        // The blocks of the second macroblock were decoded and counted, but no pixels are written
        // before all six are there.
        EXPECT_EQ(s.output_size, 768u) << "only the whole macroblock";
        EXPECT_EQ(s.decode_input_pos, s.decode_input_end);
        mdec_drain();
    }
}

TEST_F(MdecTest, FifteenBitPixelsFollowTheTwentyFourBitComponents) {
    mdec_send(mdec_test_table_commands());
    const std::vector<u16> mbs = mdec_test_encode(mdec_test_picture(32, 16));
    for (bool is_signed : {false, true}) {
        mdec_send(mdec_test_decode_command(mbs, 2, is_signed));
        const std::vector<u8> rgb = mdec_drain();
        mdec_send(mdec_test_decode_command(mbs, 3, is_signed, true));
        const std::vector<u8> hw = mdec_drain();
        ASSERT_EQ(rgb.size(), 2u * 768);
        ASSERT_EQ(hw.size(), 2u * 512);
        for (size_t p = 0; p < 512; ++p) {
            // The command asks for bit 15, so it is set in every pixel.
            u32 expected = 0x8000u;
            for (int c = 0; c < 3; ++c) {
                // Signed components are turned back to unsigned by flipping the top bit, then
                // rounded to five bits. The limit of 31 matters for 252 to 255, which would round
                // to 32 and spill into the next field.
                const u32 u = is_signed ? (rgb[p * 3 + c] ^ 0x80u) : rgb[p * 3 + c];
                expected |= std::min(31u, (u + 4) >> 3) << (5 * c);
            }
            // For signed output the top bit of each five-bit field is flipped, bits 4, 9 and 14.
            if (is_signed) expected ^= 0x4210u;
            ASSERT_EQ(u32(hw[2 * p] | (hw[2 * p + 1] << 8)), expected) << "pixel " << p;
        }
    }
}

TEST_F(MdecTest, RecentColourActivityWindow) {
    EXPECT_EQ(mdec_recently_active(0), 0);
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    mdec_send(mdec_test_decode_command({0x0000, 0xFE00}, 1));
    EXPECT_EQ(mdec_color_age_cycles(), -1) << "monochrome decodes do not count";
    mdec_drain();
    const u64 at = psx_cycle_count;
    // Nothing but end codes, so there are no pixels, yet the colour decode still starts the
    // activity window.
    mdec_send(mdec_test_decode_command({0xFE00, 0xFE00}, 2));
    struct Case {
        u64 now;
        u32 units;
        int active;
        s64 age;
    };
    // The window is units * 338688 + 169344 cycles with its last cycle included: with one unit,
    // 508032 is still active and 508033 is not. A clock before the decode gives age -1 and no
    // activity, however large the window.
    const Case cases[] = {
        {at, 0, 1, 0},
        {at + 169344, 0, 1, 169344},
        {at + 169345, 0, 0, 169345},
        {at + 169345, 1, 1, 169345},
        {at + 338688 + 169344, 1, 1, 338688 + 169344},
        {at + 338688 + 169345, 1, 0, 338688 + 169345},
        {at - 1, 30, 0, -1},  // the clock went back (a restored state)
    };
    for (const Case &c : cases) {
        psx_cycle_count = c.now;
        EXPECT_EQ(mdec_recently_active(c.units), c.active) << c.now - at << " units " << c.units;
        EXPECT_EQ(mdec_color_age_cycles(), c.age);
    }
}

TEST_F(MdecTest, ResetKeepsTablesAndDropsPendingWork) {
    mdec_send(mdec_test_table_commands());
    const std::vector<u8> before = section();
    // Bytes 68 to 323 are the quantisation and scale tables; the fields around them do change with
    // the reset, so only this range is compared.
    const std::vector<u8> tables_before(before.begin() + 68, before.begin() + 324);
    mdec_send(mdec_test_decode_command({0x0000, 0xFE00}, 1));
    // Output from the decode before is still unread, so the reset has to drop both that and the
    // open command.
    mdec_write(MDEC_DATA, 0x30000010u);  // a command in progress
    mdec_write(MDEC_CONTROL, 0x80000000u);
    const MdecDebugState s = mdec_state();
    EXPECT_EQ(s.busy, 0u);
    EXPECT_EQ(s.output_size, 0u);
    EXPECT_EQ(s.decode_macroblocks, 0u);
    EXPECT_EQ(s.output_depth, 3u);
    const std::vector<u8> after = section();
    EXPECT_EQ(std::vector<u8>(after.begin() + 68, after.begin() + 324), tables_before);
}

TEST(MdecDebugTest, EmptyRingAndNullRecords) {
    mdec_init();
    // A null record must be accepted, and so must a null event buffer further down.
    mdec_debug_get_state(nullptr);
    MdecTraceEvent events[4];
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, events, 4), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, nullptr, 4), 0u);
    // The two lengths add up, 40 + 2, instead of the second replacing the first.
    mdec_debug_dma_in_end(0, 40);
    mdec_debug_dma_in_end(0, 2);
    EXPECT_EQ(mdec_state().dma_in_words, 42u);
}

}  // namespace
