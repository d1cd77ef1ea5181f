// The vector paths against the plain arithmetic, the start-up self-check, and
// pictures from our own encoder decoded back within a quality floor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdec.h"
#include "mdec_internal.h"
#include "mdec_test_encoder.h"
#include "mdec_test_util.h"
#include "psx_cycles.h"

using namespace mdec_internal;

namespace {

// The generator is seeded by hand in each test, so the same blocks come up on every run and the
// table, block or round number in a failure message is enough to reproduce it.
struct Rng {
    u32 x;
    u32 next() { return x = mdec_lcg_next(x); }
    // Both ends are included. Dropping the low 8 bits leaves 24, more than enough for the widest
    // span asked for here, -32768 to 32767, which is 65536 values.
    s16 s16_in(int lo, int hi) { return s16(lo + int((next() >> 8) % u32(hi - lo + 1))); }
};

// The transforms work in place, so each gets its own copy of the block. The plain form reads the
// scale table directly, the vector forms read the one prepared from it. A failed ASSERT leaves
// only this helper, and the caller's loop carries on with the next block.
void expect_transforms_agree(const s16 *scale, const s16 *block, const std::string &what) {
    MdecIdctTable table;
    idct_table_prepare(scale, &table);
    s16 plain[64], fast[64];
    std::memcpy(plain, block, sizeof plain);
    std::memcpy(fast, block, sizeof fast);
    idct_block_scalar(plain, scale);
    bool ac = false;
    // One non-zero entry after block[0] sends the block to the full transform; the DC-only path is
    // tried just on blocks where the other 63 are zero.
    for (int i = 1; i < 64; ++i) ac |= block[i] != 0;
    if (ac) {
        idct_block_sse2(fast, table);
    } else {
        idct_block_dc_only(fast, table);
        // The full transform must also be right when it is handed a DC-only block, so it is run
        // here as well. It needs a fresh copy because fast already holds a result.
        s16 full[64];
        std::memcpy(full, block, sizeof full);
        idct_block_sse2(full, table);
        ASSERT_EQ(std::memcmp(plain, full, sizeof plain), 0) << what << ": full transform of a DC-only block";
    }
    ASSERT_EQ(std::memcmp(plain, fast, sizeof plain), 0) << what;
}

TEST(MdecVectorTest, TransformsEqualThePlainFormOnRandomBlocks) {
    Rng rng{12345};
    std::vector<u16> standard = mdec_test_scale_table(false);
    for (int table = 0; table < 6; ++table) {
        s16 scale[64];
        // Table 0 has the form the device stores: entry i goes to row i % 8, column i / 8 and is
        // divided by eight, so entry 1 lands at index 8. Tables 1 to 3 stay within the range that
        // the shift can give, -4096 to 4095. Tables 4 and 5 use all 16 bits.
        for (int i = 0; i < 64; ++i) {
            if (table == 0)
                scale[(i % 8) * 8 + i / 8] = s16(s16(standard[size_t(i)]) >> 3);
            else if (table < 4)
                scale[i] = rng.s16_in(-4096, 4095);
            else
                scale[i] = rng.s16_in(-32768, 32767);  // wraps the 32-bit sums
        }
        for (int n = 0; n < 1500; ++n) {
            s16 block[64] = {};
            const int kind = n % 4;
            if (kind == 0) {
                for (s16 &c : block) c = rng.s16_in(-32768, 32767);
            } else if (kind == 1) {
                // The bound is drawn again before each pass, so there are one to eight writes.
                // Positions can repeat, and if only position 0 is hit the block counts as DC-only.
                for (int k = 0; k < 1 + int(rng.next() % 8); ++k) block[rng.next() % 64] = rng.s16_in(-2048, 2047);
            } else if (kind == 2) {
                block[0] = rng.s16_in(-16384, 16383);  // DC only
            } else {
                // A row is either filled or left entirely zero, which mixes empty rows with full
                // ones inside a block.
                for (int r = 0; r < 8; ++r)
                    if (rng.next() & 1)
                        for (int c = 0; c < 8; ++c) block[r * 8 + c] = rng.s16_in(-16384, 16383);
            }
            expect_transforms_agree(scale, block, "table " + std::to_string(table) + " block " + std::to_string(n));
        }
    }
}

TEST(MdecVectorTest, RowConversionEqualsThePlainForm) {
    Rng rng{777};
    for (int round = 0; round < 20000; ++round) {
        // One row is eight luma samples and four of each chroma, every chroma sample serving two
        // neighbouring pixels.
        s16 y[8], cb[4], cr[4];
        for (s16 &v : y) v = rng.s16_in(-128, 127);
        for (int i = 0; i < 4; ++i) {
            cb[i] = rng.s16_in(-128, 127);
            cr[i] = rng.s16_in(-128, 127);
        }
        // Even rounds ask for unsigned output with mask 128, odd rounds for signed output with
        // mask 0. The per-pixel form below takes the same choice as a flag, hence mask == 0.
        const int mask = (round & 1) ? 0 : 128;
        // A row fills 24 of the 32 bytes. The last 8 keep the 0xAA fill unless a form writes too
        // far, which is why the first comparison covers the whole buffer.
        u8 plain[32], fast[32];
        std::memset(plain, 0xAA, sizeof plain);
        std::memset(fast, 0xAA, sizeof fast);
        mdec_encode_row24_scalar(y, cb, cr, mask, plain);
        mdec_encode_row24_sse2(y, cb, cr, mask, fast);
        ASSERT_EQ(std::memcmp(plain, fast, sizeof plain), 0) << "round " << round << " (24 bytes, nothing past them)";
        // The third form overwrites plain, so from here fast is the reference. Note the argument
        // order: the per-pixel form takes cr before cb, the row forms cb before cr.
        u8 *p = plain;
        for (int j = 0; j < 8; ++j) p = emit_rgb_pixel_as(p, y[j], cr[j / 2], cb[j / 2], 2, mask == 0, 0);
        ASSERT_EQ(std::memcmp(plain, fast, 24), 0) << "round " << round << ": per-pixel form";
    }
}

// Fast paths with one deliberate fault each.
void idct_off_by_one(s16 *block, const MdecIdctTable &table) {
    idct_block_sse2(block, table);
    // Flipping the lowest bit of row 4, column 5 is the smallest possible error, so the self-check
    // has to compare exactly and look beyond the first entries.
    block[37] ^= 1;
}
void dc_only_off_by_one(s16 *block, const MdecIdctTable &table) {
    idct_block_dc_only(block, table);
    block[0] ^= 1;
}
void row24_signed_fault(const s16 *y, const s16 *cb, const s16 *cr, int sign_mask, u8 *destination) {
    mdec_encode_row24_sse2(y, cb, cr, sign_mask, destination);
    // Unsigned rows stay correct, so the fault shows only once the self-check reaches signed
    // output; the test below expects that at round 256.
    if (sign_mask == 0) destination[23] ^= 1;
}

// Each case replaces one path and keeps the other two good, so the message has to name the path
// that was replaced. The block and round numbers follow the order in which the self-check runs its
// inputs; changing that order means changing these patterns.
TEST(MdecSelfCheckDeathTest, MismatchEndsTheRunNamingTheCheck) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // plain fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        MdecFastPaths paths;
        const char *message;
    };
    const MdecFastPaths good = mdec_fast_paths();
    const Case cases[] = {
        {{idct_off_by_one, good.idct_dc_only, good.row24},
         "FATAL: mdec: start-up self-check failed: the vector transform .* block 8"},
        {{good.idct, dc_only_off_by_one, good.row24}, "self-check failed: the DC-only transform .* block 0"},
        {{good.idct, good.idct_dc_only, row24_signed_fault},
         "self-check failed: the vector colour conversion .* round 256"},
    };
    for (const Case &c : cases) EXPECT_EXIT(mdec_self_check(c.paths), testing::ExitedWithCode(1), c.message);
}

TEST(MdecSelfCheckTest, InitPassesAndLeavesTheStartingTables) {
    mdec_init();
    EXPECT_EQ(mdec_status(), 0x8604FFFFu);
    std::vector<u8> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    // Bytes 68 to 195 hold the two 64-entry quantisation tables, and bytes 196 to 323 the 64 scale
    // entries of two bytes each.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(s[68 + i], 1) << "quantisation entry " << i;
    for (int i = 0; i < 128; ++i) EXPECT_EQ(s[196 + i], 0) << "scale byte " << i;
}

struct Decoded {
    double psnr;
    MdecDebugState state;
};

Decoded encode_and_decode(const MdecTestPicture &picture, u32 depth, const MdecEncodeFaults &faults) {
    mdec_init();
    mdec_send(mdec_test_table_commands(faults));
    mdec_send(mdec_test_decode_command(mdec_test_encode(picture, faults), depth));
    // The state is taken before draining, because reading the last word sets output_size back to
    // 0.
    const MdecDebugState state = mdec_state();
    const std::vector<u8> out = mdec_drain();
    return {mdec_test_psnr(picture, mdec_test_assemble(out, picture.width, picture.height, depth)), state};
}

TEST(MdecPictureTest, OwnEncoderRoundTripsWithinTheQualityFloor) {
    const MdecTestPicture picture = mdec_test_picture(64, 48);
    struct Case {
        u32 depth;
        MdecEncodeFaults faults;
        bool above_floor;
    };
    // The faulty cases must fall below the floor. They show that the floor is high enough to
    // notice a wrong table or scan order, which the passing cases alone could not.
    const Case cases[] = {
        {2, {}, true},
        {3, {}, true},
        {2, {true, false}, false},  // a transposed transform table
        {2, {false, true}, false},  // the untransposed scan
        {3, {false, true}, false},
    };
    constexpr double FLOOR_24 = 32.0, FLOOR_15 = 30.0;
    for (const Case &c : cases) {
        const Decoded d = encode_and_decode(picture, c.depth, c.faults);
        const double floor = c.depth == 2 ? FLOOR_24 : FLOOR_15;
        // 64 by 48 pixels are 4 by 3 macroblocks of 16 by 16. Each has 256 pixels, so 768 bytes at
        // 24 bits and 512 at 15 bits.
        EXPECT_EQ(d.state.decode_macroblocks, 12u);
        EXPECT_EQ(d.state.output_size, 12u * (c.depth == 2 ? 768 : 512));
        if (c.above_floor)
            EXPECT_GE(d.psnr, floor) << "depth " << c.depth;
        else
            EXPECT_LT(d.psnr, floor) << "depth " << c.depth << " with a fault";
        std::printf("depth %u faults %d/%d: PSNR %.2f dB\n", c.depth, c.faults.transpose_scale, c.faults.transpose_scan,
                    d.psnr);
    }
}

}  // namespace
