// The GPU block: round trips mid-upload, refusals that change nothing, the
// hold word, the comparison dump and the render-pass checkpoint.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu_test_util.h"

namespace {

using Bytes = std::vector<u8>;

// The live GPU state as bytes, used by the tests both as input and to compare state before and
// after.
Bytes save() {
    Bytes b(gpu_snapshot_bytes());
    EXPECT_EQ(gpu_snapshot_write(b.data()), 1);
    return b;
}

// Stores a word lowest byte first on any host: 0x203 becomes 03 02 00 00. The caller must leave
// four bytes of room at the offset.
void put32(Bytes &b, u32 at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
}

class GpuSnapshotTest : public GpuTest {};

TEST_F(GpuSnapshotTest, BlockRoundTripsMidUploadAndTheUploadContinues) {
    // Written as a number so that a change of the block's size shows up here.
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    // Offsets are 11-bit two's complement: -5 is stored as 0x7FB, and -7 as 0x7F9 from bit 11 up.
    // The block must bring both back as negative numbers.
    gp0({0xE5000000u | (u32(-5 & 0x7FF)) | (u32(-7 & 0x7FF) << 11)});
    // A 4 x 2 upload to (10, 20) needs eight pixels, or four words. One is sent, so the block is
    // saved with three still to come.
    gp0({0xA0000000u, (20u << 16) | 10u, (2u << 16) | 4u, 0x22221111u});
    ASSERT_EQ(gp0_state, 2);
    const Bytes block = save();
    const std::vector<u16> saved_vram(vram, vram + 512 * 1024);  // a section of its own
    gpu_test_reset();
    // The block doesn't carry VRAM, so the two pixels already uploaded have to be put back by hand
    // for the final check.
    std::copy(saved_vram.begin(), saved_vram.end(), vram);
    ASSERT_EQ(gpu_snapshot_read(block.data(), 288), 1);
    EXPECT_EQ(save(), block);
    EXPECT_EQ(draw_offset_x, -5);
    EXPECT_EQ(draw_offset_y, -7);
    // The three missing words, sent as if nothing had happened; the state returns to 0 only if the
    // remaining count survived too.
    gp0({0x44443333u, 0x66665555u, 0x88887777u});
    EXPECT_EQ(gp0_state, 0);
    const u16 want[2][4] = {{0x1111, 0x2222, 0x3333, 0x4444}, {0x5555, 0x6666, 0x7777, 0x8888}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(vram_at(10 + x, 20 + y), want[y][x]) << x << "," << y;
}

TEST_F(GpuSnapshotTest, RestoreReopensAnUploadInTheBackend) {
    // Static so that the getter, which can't capture, is able to read it.
    static const GpuRenderBackend *table = nullptr;
    table = recording_backend(false, true);
    GpuServices s = g_gpu_services;
    s.gl_backend_get = [] { return table; };
    gpu_set_services(&s);
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    testing::internal::GetCapturedStdout();
    gp0({0xA0000000u, (20u << 16) | 10u, (2u << 16) | 4u});
    Bytes block = save();
    // Offset 140 holds gp0_state. State 2, an upload waiting for data, must open the backend's
    // upload, and state 0 must close it.
    for (u32 state : {2u, 0u}) {
        SCOPED_TRACE(state);
        put32(block, 140, state);
        g_backend_calls.clear();
        ASSERT_EQ(gpu_snapshot_read(block.data(), 288), 1);
        EXPECT_NE(std::find(g_backend_calls.begin(), g_backend_calls.end(), state == 2 ? "upload_open 1" : "upload_open 0"),
                  g_backend_calls.end());
    }
}

TEST_F(GpuSnapshotTest, RefusedBlocksChangeNothing) {
    // Each row is either a wrong size or one field pushed just out of its range, such as width
    // 1025 where VRAM is 1024 wide.
    const struct {
        const char *what;
        u32 size;
        u32 offset;
        u32 value;
    } rows[] = {
        {"287 bytes", 287, 0, 0},
        {"289 bytes", 289, 0, 0},
        {"gp0_state 5", 288, 140, 5},
        {"words collected 17", 288, 208, 17},
        {"words needed 17", 288, 212, 17},
        {"upload width 1025", 288, 248, 1025},
        {"upload column past width", 288, 252, 5},
        {"upload words left past the rectangle", 288, 256, 9},
        {"read height 513", 288, 270, 513},
        {"read row past height", 288, 274, 3},
    };
    gp0({0xA0000000u, (20u << 16) | 10u, (2u << 16) | 4u, 0x22221111u});
    gp0({0xC0000000u, 0, (2u << 16) | 2u});
    const Bytes good = save();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Bytes blob = good;
        // The buffer is longer than any size passed, so the 289-byte row tests the size check
        // without reading past the end.
        blob.resize(300);
        if (row.size == 288) {
            // From offset 244 on the fields patched here are 16 bits wide, except the one at 256.
            // Writing four bytes would also change the neighbour, and the block might then be
            // refused for the wrong reason.
            if (row.offset >= 244 && row.offset != 256)
                blob[row.offset] = u8(row.value), blob[row.offset + 1] = u8(row.value >> 8);
            else
                put32(blob, row.offset, row.value);
        }
        EXPECT_EQ(gpu_snapshot_read(blob.data(), row.size), 0);
        // Comparing a fresh save shows that nothing was half applied, and it also gives the next
        // row the same starting state.
        EXPECT_EQ(save(), good);
    }
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
}

// Bit 0x200 marks the newer layout, where the low byte is the hold and bit 0x100 the skip: 0x203
// gives 3 and 0, 0x301 gives 1 and 1. Without that bit, word 1 yields a skip of 1 as well.
TEST_F(GpuSnapshotTest, HoldWordSplitsByItsFormatBit) {
    const struct {
        u32 word;
        s32 hold, skip;
    } rows[] = {{0x203, 3, 0}, {0x301, 1, 1}, {0x001, 1, 1}, {0x000, 0, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        Bytes blob = save();
        put32(blob, 280, row.word);
        ASSERT_EQ(gpu_snapshot_read(blob.data(), 288), 1);
        EXPECT_EQ(s_d24_present_hold, row.hold);
        EXPECT_EQ(s_d24_present_skip, row.skip);
        const Bytes again = save();
        // Byte 281 is the second byte of the word at 280, so 0x02 there is the format bit. Saving
        // sets it even when the block read had none.
        EXPECT_EQ(again[281], u8(0x02 | row.skip));
    }
}

TEST_F(GpuSnapshotTest, DumpStopsAtTheFirstPieceThatDoesNotFit) {
    // A block of zeros is valid and gives the dump known values to print.
    const Bytes zero(288, 0);
    ASSERT_EQ(gpu_snapshot_read(zero.data(), 288), 1);
    char text[16];
    std::memset(text, 'x', sizeof text);
    gpu_cosim_dump(text, sizeof text);
    // Fifteen characters and the terminator fill the 16 bytes exactly.
    EXPECT_STREQ(text, " texpage_x 0 te");
    std::vector<char> whole(4096);
    // Negative values are dumped as their 32-bit pattern, so -1 appears as ffffffff.
    draw_offset_x = -1;
    gpu_cosim_dump(whole.data(), u32(whole.size()));
    const std::string dump(whole.data());
    EXPECT_NE(dump.find(" draw_offset_x ffffffff "), std::string::npos);
    EXPECT_NE(dump.find(" gp0_cmd_buf15 00000000 gp0_words_collected 0"), std::string::npos);
    EXPECT_EQ(dump.back(), '\n');
    // With room for one byte nothing is written, not even a terminator, so callers can't rely on
    // finding a string there.
    char tiny[1] = {'x'};
    gpu_cosim_dump(tiny, 1);
    EXPECT_EQ(tiny[0], 'x');
}

TEST_F(GpuSnapshotTest, CheckpointRestoresOnceAndTheHashMatches) {
    // Sets left 5, top 10, right 300 and bottom 200, the values the restore has to bring back.
    gp0({0xE3000000u | (10u << 10) | 5u, 0xE4000000u | (200u << 10) | 300u});
    gpustat_poll_count = 7;
    const u64 before = gpu_pass_state_hash();
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gp0({0xE3000000u, 0xE4000000u | (100u << 10) | 100u});
    gpustat_poll_count = 9;
    EXPECT_NE(gpu_pass_state_hash(), before);
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(draw_area_left, 5);
    EXPECT_EQ(draw_area_top, 10);
    EXPECT_EQ(draw_area_right, 300);
    EXPECT_EQ(gpustat_poll_count, 7);
    EXPECT_EQ(gpu_pass_state_hash(), before);
    // Changes the left edge again. Had the second restore still found a checkpoint, it would have
    // put back 5.
    gp0({0xE3000000u});
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(draw_area_left, 0) << "a checkpoint restores once";
    // The block hash is the seeded FNV-1a of the block, then the poll count as one word.
    const Bytes block = save();
    u64 h = 0x14650FB0739D0383ull;
    for (u8 b : block) h = (h ^ b) * 0x100000001B3ull;
    // The cast to u32 comes before the widening to 64 bits, so the upper half of the mixed-in word
    // is zero.
    h = (h ^ u32(gpustat_poll_count)) * 0x100000001B3ull;
    EXPECT_EQ(gpu_pass_state_hash(), h);
}

// Savestates come from outside: random and mutated blocks never crash, a
// refusal changes nothing, and an accepted block leaves a GPU that runs on.
TEST_F(GpuSnapshotTest, RandomAndMutatedBlocksAreSafe) {
    // A fixed seed gives the same blocks on each run, so a failure can be repeated.
    std::mt19937 rng(0x3647);
    gp0({0xA0000000u, (20u << 16) | 10u, (4u << 16) | 4u, 0x22221111u});
    const Bytes good = save();
    for (int i = 0; i < 400; ++i) {
        Bytes blob = good;
        if (i % 4 == 0) {
            for (u8 &b : blob) b = u8(rng());
        } else {
            // Three rounds in four start from a valid block and change one byte, which gets
            // further than pure noise. Odd rounds set another byte to a value from 0 to 4, small
            // enough to pass as a state or a count.
            blob[rng() % 288] = u8(rng());
            if (i % 2) blob[rng() % 288] = u8(rng() % 5);
        }
        const Bytes before = save();
        if (!gpu_snapshot_read(blob.data(), 288)) {
            ASSERT_EQ(save(), before);
            continue;
        }
        // Zero words are data to a command in progress and no-ops after it.
        for (int k = 0; k < 40; ++k) gp0({0u});
        for (int k = 0; k < 8; ++k) gpu_read_gpuread();
        // Puts the valid block back, so each accepted round is followed by one that begins from an
        // ordinary state.
        ASSERT_EQ(gpu_snapshot_read(good.data(), 288), 1);
    }
}

}  // namespace
