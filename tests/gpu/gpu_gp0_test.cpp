/*
 * Drives the GP0 command port word by word and checks the outcome in VRAM, in the port's state
 * variables, in its histories and in the calls logged by a recording backend. Pixel data is built
 * by upload and fetched again by read_back, which polls GPUSTAT and drains GPUREAD. gp0_state ties
 * the tests together: 0 means the next word is a command, 1 that parameters are being gathered, 2
 * that pixel words are expected. Tests that compare g_backend_calls switch to the recording
 * backend first.
 */
#include <fmt/format.h>

#include <vector>

#include "cpu_state.h"
#include "gpu_test_util.h"
#include "psx_ports.h"

namespace {

class Gp0Test : public GpuTest {
protected:
    // The table is static because a lambda without captures, which is what a plain function
    // pointer needs, can only name static storage. Copying g_gpu_services keeps the other
    // callbacks in place. The call log is cleared last, so calls made during the switch do not
    // show up in a test's expectations.
    void use_recording_backend(bool upload_open = false) {
        static const GpuRenderBackend *table = nullptr;
        table = recording_backend(false, upload_open);
        GpuServices s = g_gpu_services;
        s.gl_backend_get = [] { return table; };
        gpu_set_services(&s);
        testing::internal::CaptureStdout();
        gr_set_backend(GPU_RENDERER_OPENGL);
        testing::internal::GetCapturedStdout();
        g_backend_calls.clear();
    }
};

// Words of an upload of w x h pixels whose values count up from first.
std::vector<u32> upload(int x, int y, int w, int h, u16 first) {
    // A size of 0 stays 0 in the header but stands for the full 1024 or 512 when the pixels are
    // counted. Two pixels share a word, the first in the low half. An odd count leaves one spare
    // high half, which holds the next value up.
    std::vector<u32> words = {0xA0000000, u32(y) << 16 | u32(x), u32(h) << 16 | u32(w)};
    const int pixels = (w == 0 ? 1024 : w) * (h == 0 ? 512 : h);
    for (int i = 0; i < pixels; i += 2) words.push_back(u32(u16(first + i + 1)) << 16 | u16(first + i));
    return words;
}

// Bit 27 of GPUSTAT stays set while words remain, so the loop needs no count of its own; it ends
// because each GPUREAD consumes a word.
std::vector<u32> read_back(int x, int y, int w, int h) {
    gp0({0xC0000000, u32(y) << 16 | u32(x), u32(h) << 16 | u32(w)});
    std::vector<u32> words;
    while (gpu_read_gpustat() & (1u << 27)) words.push_back(gpu_read_gpuread());
    return words;
}

// Both entry points must agree for every opcode byte. A count of -1 marks polylines, whose length
// depends on an end marker, and 0 marks unknown opcodes. For 0xA0 to 0xDF the 3 covers only the
// header, not the pixels that follow.
TEST(Gp0WordCounts, Table) {
    struct Case {
        u32 first, last;
        int words;
    };
    const Case cases[] = {
        {0x00, 0x01, 1},  {0x02, 0x02, 3}, {0x03, 0x1F, 1},  {0x20, 0x23, 4}, {0x24, 0x27, 7},  {0x28, 0x2B, 5},
        {0x2C, 0x2F, 9},  {0x30, 0x33, 6}, {0x34, 0x37, 9},  {0x38, 0x3B, 8}, {0x3C, 0x3F, 12}, {0x40, 0x47, 3},
        {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1}, {0x60, 0x63, 3}, {0x64, 0x67, 4},  {0x68, 0x6B, 2},
        {0x6C, 0x6F, 3},  {0x70, 0x73, 2}, {0x74, 0x77, 3},  {0x78, 0x7B, 2}, {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},
        {0xA0, 0xDF, 3},  {0xE0, 0xEF, 1}, {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1},
    };
    for (const Case &c : cases)
        for (u32 op = c.first; op <= c.last; ++op) {
            EXPECT_EQ(gp0_command_word_count(op), c.words) << fmt::format("{:02X}", op);
            EXPECT_EQ(gpu_gp0_command_word_count(op), c.words);
        }
}

using Gp0Port = Gp0Test;

// Three pixels need two data words. After the first word one pixel is still due, so the state
// stays 2; the second word supplies 3 and its high half 0xBEEF must not reach (10,5).
TEST_F(Gp0Port, UploadOfOddWidthIgnoresTheLastHalfWord) {
    gp0({0xA0000000, 0x00050007, 0x00010003, 0x00020001});
    EXPECT_EQ(gp0_state, 2);
    gp0({0xBEEF0003});
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(vram_at(7, 5), 1);
    EXPECT_EQ(vram_at(8, 5), 2);
    EXPECT_EQ(vram_at(9, 5), 3);
    EXPECT_EQ(vram_at(10, 5), 0);
    gp0({0x00000000});  // a command again
    EXPECT_EQ(gp0_state, 0);
}

// Columns 1020 to 1023 are followed by 0 to 3, and row 511 by row 0, so the 16 values land in four
// separate corners. The backend still receives one unsplit rectangle.
TEST_F(Gp0Port, UploadWrapsAtTheRightAndBottomEdges) {
    use_recording_backend();
    gp0_words(upload(1020, 511, 8, 2, 1));
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(vram_at(1020, 511), 1);
    EXPECT_EQ(vram_at(1023, 511), 4);
    EXPECT_EQ(vram_at(0, 511), 5);
    EXPECT_EQ(vram_at(3, 511), 8);
    EXPECT_EQ(vram_at(1020, 0), 9);
    EXPECT_EQ(vram_at(3, 0), 16);
    EXPECT_EQ(g_backend_calls, std::vector<std::string>{"transfer_in 1020 511 8 2"});
}

// 1024 x 512 pixels make 262144 data words after the 3 header words. The zero sizes reach the
// backend already expanded, in a single call.
TEST_F(Gp0Port, WholeVramUploadCommitsOnce) {
    use_recording_backend();
    const std::vector<u32> words = upload(0, 0, 0, 0, 0);
    EXPECT_EQ(words.size(), 3u + 262144u);
    gp0_words(words);
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(g_backend_calls, std::vector<std::string>{"transfer_in 0 0 1024 512"});
    EXPECT_EQ(vram_at(1023, 511), u16(1024 * 512 - 1));
}

// Bit 15 is the mask bit. With checking on, 0x8123 survives, yet the backend is still told of the
// whole 2 x 1 rectangle. With checking off and setting on, both pixels are written with bit 15
// added, so 1 becomes 0x8001.
TEST_F(Gp0Port, MaskRulesApplyToUploads) {
    use_recording_backend();
    vram[1] = 0x8123;
    check_mask_bit = 1;
    gp0({0xA0000000, 0x00000000, 0x00010002, 0x00020001});
    EXPECT_EQ(vram_at(0, 0), 1);
    EXPECT_EQ(vram_at(1, 0), 0x8123) << "a masked target keeps its old value";
    EXPECT_EQ(g_backend_calls.back(), "transfer_in 0 0 2 1");
    check_mask_bit = 0;
    set_mask_bit = 1;
    gp0({0xA0000000, 0x00000000, 0x00010002, 0x00020001});
    EXPECT_EQ(vram_at(0, 0), 0x8001);
    EXPECT_EQ(vram_at(1, 0), 0x8002);
}

// Rows are packed without padding: in 0x01030102 the low half is the last pixel of row 511 and the
// high half the first pixel of row 0. A lone pixel leaves the high half zero.
TEST_F(Gp0Port, ReadBackOfOddWidthsWraps) {
    gp0_words(upload(1021, 511, 3, 2, 0x100));
    const std::vector<u32> words = read_back(1021, 511, 3, 2);
    EXPECT_EQ(words, (std::vector<u32>{0x01010100, 0x01030102, 0x01050104}));
    EXPECT_EQ(gpu_read_gpuread(), 0x01050104u) << "reads after the end repeat the last word";

    gp0_words(upload(1023, 511, 2, 2, 0x200));  // (1023,511) (0,511) (1023,0) (0,0)
    const std::vector<u32> single = read_back(0, 0, 1, 1);
    EXPECT_EQ(single, std::vector<u32>{0x0203});
    EXPECT_EQ(gpu_read_gpuread(), 0x0203u);
}

// A read does not occupy gp0_state, so the upload is accepted before any word is fetched. The
// words show the uploaded values, which means pixels are taken from VRAM at each GPUREAD and not
// when the read command arrives.
TEST_F(Gp0Port, CommandsRunWhileAReadIsActive) {
    gp0({0xC0000000, 0x00000000, 0x00020002});
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(vram_read_active, 1);
    gp0_words(upload(0, 0, 2, 2, 0x10));
    EXPECT_EQ(vram_at(1, 1), 0x13);
    EXPECT_EQ(gpu_read_gpuread(), 0x00110010u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00130012u);
    EXPECT_EQ(vram_read_active, 0);
}

// The low 11 bits of 0x5000 are 0 and those of 0x5001 are 1, so with the offset the vertices are
// (10,20) and (11,20). Only from the third position on does such a word end the line. Red 0xFF
// becomes 0x1F in five bits.
TEST_F(Gp0Port, MonoPolylineEndsAfterTwoVertices) {
    use_recording_backend();
    draw_offset_x = 10;
    draw_offset_y = 20;
    // End markers in the first two vertex positions are vertices.
    gp0({0x4A0000FF, 0x50005000, 0x50005001, 0x00030004, 0x55555555});
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(g_backend_calls,
              (std::vector<std::string>{"semi 1 0", "line 10 20 11 20 001f", "line 11 20 14 23 001f"}));
    EXPECT_EQ(gpu_get_opcode_count(0x4A), 1u);
}

// The dropped segment still moves the start point: the next one runs from -1024 to -1008, only 16
// pixels, and is drawn.
TEST_F(Gp0Port, PolylineDropsLongSegmentsButKeepsTheirEnd) {
    use_recording_backend();
    // 0x400 decodes as -1024: the first segment is 1024 pixels long.
    gp0({0x48000000, 0x00000000, 0x00000400, 0x00000410, 0x50005000});
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(g_backend_calls, (std::vector<std::string>{"semi 0 0", "line -1024 0 -1008 0 0000"}));
}

// Taken as a colour, 0x50005000 has green 0x50, which shifted down to five bits is 10 and gives
// 0x0140. The end marker is looked for where a colour would stand, after at least two vertices.
TEST_F(Gp0Port, ShadedPolylineTakesAnEarlyEndMarkerAsAColour) {
    use_recording_backend();
    gp0({0x58F80000, 0x00000000, 0x50005000, 0x00000008, 0x000000F8, 0x00080008, 0x55555555});
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(g_backend_calls,
              (std::vector<std::string>{"semi 0 0", "sline 0 0 7c00 8 0 0140", "sline 8 0 0140 8 8 001f"}));
    gp0({0x5800001F, 0x00000000, 0x00F80000, 0x00010001, 0x50005000});
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(g_backend_calls.back(), "sline 0 0 0003 1 1 7c00");
}

// The pattern is a regular expression, hence the escaped brackets. 0xE0 and 0xFF are the
// neighbours that must pass as one-word commands.
TEST_F(Gp0Port, UnknownOpcodesHalt) {
    for (u32 opcode : {0xF0u, 0xF7u, 0xFEu}) {
        const u32 word = opcode << 24 | 0xABCDEF;
        EXPECT_EXIT(
            gp0({word}), ::testing::ExitedWithCode(1),
            fmt::format("vexilcast: FATAL: GPU GP0 unknown command 0x{:02X} \\(word 0x{:08X}\\)", opcode, word));
    }
    gp0({0xE0000000, 0xFF000000});
    EXPECT_EQ(gp0_state, 0);
}

// Opcode 0x20 takes 4 words, so two writes leave it unfinished and the last two complete it. The
// total counts parameter words as well as commands.
TEST_F(Gp0Port, CommandWordsRecordTheirSource) {
    gpu_set_gp0_source(0x80012340);
    gpu_write_gp0(0x20000000);
    gpu_set_gp0_source(0x80012344);
    gpu_write_gp0(0);
    EXPECT_EQ(gp0_cmd_source_addr, 0x80012340u) << "parameter words do not move the source";
    EXPECT_EQ(gp0_state, 1);
    EXPECT_EQ(gp0_words_needed, 4);
    const u64 before = gpu_get_gp0_count();
    gp0({0, 0});
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(gpu_get_gp0_count(), before + 2);
}

// The callback runs inside the write and sees 4; the caller's own phase, 7 here, must be back
// afterwards.
TEST_F(Gp0Port, ExecPhaseIsFourDuringAWrite) {
    static int phase = 7;
    static int seen = -1;
    GpuServices s{};
    s.g_exec_phase = &phase;
    s.text_xlate_vram_upload = [](int, int, int, int) { seen = phase; };
    gpu_set_services(&s);
    gp0({0xA0000000, 0, 0x00010001, 0x1234});
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(phase, 7);
}

// The address is the same in all three calls, so the second argument alone decides: 0 advances the
// rank, 1 leaves it. The rank wraps from 0xFFFF to 0.
TEST_F(Gp0Port, LinkedListRankAdvancesOnNewNodes) {
    gp0_ot_rank = 0xFFFE;
    gpu_set_gp0_linked_list_node(0x80001000, 0);
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
    gpu_set_gp0_linked_list_node(0x80001000, 1);
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
    gpu_set_gp0_linked_list_node(0x80001000, 0);
    EXPECT_EQ(gp0_ot_rank, 0);
}

// The span's right edge is x plus width, 100 + 256 = 356. An upload ending at 255 does not pull it
// back, and 900 + 256 is capped at 1024.
TEST_F(Gp0Port, TwentyFourBitUploadsWidenTheSpan) {
    gpu_write_gp1(0x08000010);
    gp0_words(upload(100, 0, 256, 1, 0));
    EXPECT_EQ(s_d24_upload_x1, 356);
    gp0_words(upload(0, 0, 255, 1, 0));
    EXPECT_EQ(s_d24_upload_x1, 356);
    gp0_words(upload(900, 0, 256, 1, 0));
    EXPECT_EQ(s_d24_upload_x1, 1024);
}

// The histories keep state for the whole run, so they are checked in a fresh process.
bool histories_match() {
    gpu_test_reset();
    static CPUState cpu{};
    cpu.gpr[29] = 0x80001000;
    cpu.gpr[31] = 0x80020000;
    g_psx_debug_cpu = &cpu;
    bool ok = true;
    // The history holds 128 of the 130 uploads, and index 128 is refused. Entry 5 carries one data
    // word, 0x00060005, so its second word reads 0.
    for (int i = 0; i < 130; ++i) gp0_words(upload(i, 0, 2, 1, u16(i)));
    ok = ok && gpu_get_a0_count() == 128;
    u16 x = 0, y = 0, w = 0, h = 0;
    u32 fw0 = 0, fw1 = 0;
    s32 words = 0;
    ok = ok && gpu_get_a0_history(5, &x, &y, &w, &h, &fw0, &fw1, &words) == 1;
    ok = ok && x == 5 && w == 2 && h == 1 && fw0 == 0x00060005 && fw1 == 0 && words == 1;
    u32 func = 0, sp = 0, ra = 0, s1 = 0, stk[10];
    ok = ok && gpu_get_a0_extra(5, &func, &sp, &ra, &s1, stk) == 1 && sp == 0x80001000 && ra == 0x80020000;
    ok = ok && gpu_get_a0_history(128, &x, &y, &w, &h, &fw0, &fw1, &words) == 0;
    // Of 300 reads the last 256 are kept, and index 0 is the oldest of them: 300 - 256 = 44.
    for (int i = 0; i < 300; ++i) read_back(i, 0, 1, 1);
    ok = ok && gpu_get_c0_total() == 300 && gpu_get_c0_count() == 256;
    u32 reads = 0;
    ok = ok && gpu_get_c0_history(0, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads) == 1;
    ok = ok && x == 44 && reads == 1 && sp == 0x80001000;
    ok = ok && gpu_get_c0_history(256, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads) == 0;
    g_psx_debug_cpu = nullptr;
    return ok;
}

TEST(Gp0Histories, UploadAndReadHistories) {
    // The threadsafe style starts the test binary anew for the child, so uploads and reads made by
    // earlier tests are not in the counts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(histories_match() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
