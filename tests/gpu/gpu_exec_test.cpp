// GP0 decoding into backend operations, checked through a backend that logs
// every call it receives.
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu_exec.h"
#include "gpu_test_util.h"
#include "psx_memory.h"

namespace {

// Calls that are not per-triangle side data.
std::vector<std::string> draws() {
    std::vector<std::string> out;
    for (const std::string &line : g_gpu_log)
        if (line.rfind("precise", 0) != 0 && line.rfind("persp", 0) != 0 && line.rfind("depth", 0) != 0)
            out.push_back(line);
    return out;
}

// Tests start with a logging backend, no optional services and an empty log. The table tests call
// SetUp again for each row, so it must work repeatedly on the same object.
class ExecTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        attach({});
        // The whole of VRAM is drawable.
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
        // The two area commands above were logged as well; clearing last keeps them out of the
        // expectations.
        g_gpu_log.clear();
    }
    // Installs the logging backend with the given services.
    void attach(GpuServices services) { attach_logging_backend(services); }
    // Sends a command whose first word lies at guest address source.
    static void gp0_at(u32 source, std::initializer_list<u32> words) {
        // The source address is set ahead of each word and moves on by 4, so word n of the packet
        // lies at source + 4 * n. Hooks that look at the address rely on this.
        u32 address = source;
        for (u32 w : words) {
            gpu_set_gp0_source(address);
            gpu_write_gp0(w);
            address += 4;
        }
    }
};

struct PacketCase {
    const char *name;
    std::vector<u32> words;
    std::vector<std::string> calls;
};

// Traced examples: colour 0x102030 holds blue 0x10, green 0x20 and red 0x30; cut to five bits
// these are 2, 4 and 6, packed as 0x0886. CLUT word 0x7FC1 gives x (0x7FC1 & 63) * 16 = 16 and y
// 0x7FC1 >> 6 = 511. Page 0x1A5 has the value 1 in bits 5 and 6, the second number of the semi
// call. A quad becomes triangles P0 P1 P2 and P2 P1 P3. Fill x 21 rounds down to 16 and width 17
// up to 32.
TEST_F(ExecTest, PacketsBecomeBackendCalls) {
    const PacketCase cases[] = {
        {"flat triangle", {0x20102030, 0x00000000, 0x00000010, 0x00100000}, {"semi 0 0", "ftri 0 0 16 0 0 16 0886"}},
        {"semi flat triangle", {0x220000F8, 0x00050005, 0x00050015, 0x00150005}, {"semi 1 0", "ftri 5 5 21 5 5 21 001f"}},
        {"textured triangle",
         {0x24808080, 0x00000000, 0x7FC10201, 0x00000010, 0x01A50403, 0x00100000, 0x00000605},
         {"mod 128 128 128 0", "semi 0 1", "ttri 0 0 1 2 / 16 0 3 4 / 0 16 5 6 clut 16 511 page 1a5"}},
        {"raw semi textured triangle",
         {0x27102030, 0x00000000, 0x00400000, 0x00000010, 0x00600000, 0x00100000, 0x00000000},
         {"mod 48 32 16 1", "semi 1 3", "ttri 0 0 0 0 / 16 0 0 0 / 0 16 0 0 clut 0 1 page 060"}},
        {"gouraud triangle",
         {0x300000F8, 0x00000000, 0x0000F800, 0x00000010, 0x00F80000, 0x00100000},
         {"semi 0 0", "gtri 0 0 001f 16 0 03e0 0 16 7c00"}},
        {"shaded textured triangle",
         {0x35123456, 0x00000000, 0x00020100, 0x00654321, 0x00000010, 0x00080302, 0x00ABCDEF, 0x00100000, 0x00000504},
         {"semi 0 0",
          "sttri 0 0 0 1 123456 / 16 0 2 3 654321 / 0 16 4 5 abcdef clut 32 0 page 008 raw 1"}},
        {"flat quad",
         {0x28000000, 0x00000000, 0x00000010, 0x00100000, 0x00100010},
         {"semi 0 0", "ftri 0 0 16 0 0 16 0000", "ftri 0 16 16 0 16 16 0000"}},
        {"textured quad (not a sprite)",
         {0x2C808080, 0x00000000, 0x00000000, 0x00000010, 0x00020010, 0x00100000, 0x00001000, 0x00100012, 0x00001010},
         {"mod 128 128 128 0", "semi 0 0", "ttri 0 0 0 0 / 16 0 16 0 / 0 16 0 16 clut 0 0 page 002",
          "ttri 0 16 0 16 / 16 0 16 0 / 18 16 16 16 clut 0 0 page 002"}},
        {"gouraud quad",
         {0x380000F8, 0x00000000, 0x0000F800, 0x00000010, 0x00F80000, 0x00100000, 0x00F8F8F8, 0x00100010},
         {"semi 0 0", "gtri 0 0 001f 16 0 03e0 0 16 7c00", "gtri 0 16 7c00 16 0 03e0 16 16 7fff"}},
        {"shaded textured quad",
         {0x3E000001, 0x00000000, 0x00000000, 0x00000002, 0x00000010, 0x00200010, 0x00000003, 0x00100000, 0x00001000,
          0x00000004, 0x00100011, 0x00001010},
         {"semi 1 1", "sttri 0 0 0 0 000001 / 16 0 16 0 000002 / 0 16 0 16 000003 clut 0 0 page 020 raw 0",
          "sttri 0 16 0 16 000003 / 16 0 16 0 000002 / 17 16 16 16 000004 clut 0 0 page 020 raw 0"}},
        {"line", {0x400000F8, 0x00010002, 0x00030004}, {"semi 0 0", "line 2 1 4 3 001f"}},
        {"semi line", {0x42000000, 0x00010002, 0x00030004}, {"semi 1 0", "line 2 1 4 3 0000"}},
        {"shaded line", {0x500000F8, 0x00010002, 0x00F80000, 0x00030004}, {"semi 0 0", "sline 2 1 001f 4 3 7c00"}},
        {"sized rectangle", {0x60000008, 0x00200010, 0x00050004}, {"semi 0 0", "frect 16 32 4 5 0001"}},
        {"sized textured rectangle",
         {0x64808080, 0x00200010, 0x00010403, 0x00050004},
         {"mod 128 128 128 0", "semi 0 0", "trect 16 32 4 5 uv 3 4 clut 16 0 page 000"}},
        {"dot", {0x68000008, 0x00200010}, {"semi 0 0", "frect 16 32 1 1 0001"}},
        {"textured dot",
         {0x6D102030, 0x00200010, 0x00000403},
         {"mod 48 32 16 1", "semi 0 0", "trect 16 32 1 1 uv 3 4 clut 0 0 page 000"}},
        {"8x8 rectangle", {0x72000008, 0x00200010}, {"semi 1 0", "frect 16 32 8 8 0001"}},
        {"8x8 textured rectangle",
         {0x74808080, 0x00200010, 0x00400403},
         {"mod 128 128 128 0", "semi 0 0", "trect 16 32 8 8 uv 3 4 clut 0 1 page 000"}},
        {"16x16 rectangle", {0x78000008, 0x00200010}, {"semi 0 0", "frect 16 32 16 16 0001"}},
        {"16x16 textured rectangle",
         {0x7C808080, 0x00200010, 0x00000403},
         {"mod 128 128 128 0", "semi 0 0", "trect 16 32 16 16 uv 3 4 clut 0 0 page 000"}},
        {"fill", {0x020000F8, 0x00200015, 0x00100011}, {"fill 16 32 32 16 001f"}},
        {"copy", {0x80000000, 0x00020001, 0x00040003, 0x00060005}, {"copy 1 2 3 4 5 6"}},
        {"draw mode", {0xE10006A5}, {"dither 1"}},
        {"texture window", {0xE2FABCDE}, {"window abcde"}},
        {"draw area top-left", {0xE3000000 | 20u << 10 | 10u}, {"area 10 20 1023 511"}},
        {"draw area bottom-right", {0xE4000000 | 200u << 10 | 100u}, {"area 0 0 100 200"}},
        {"draw offset", {0xE5000000 | (0x7FFu & u32(-3)) << 11 | 5u}, {"offset 5 -3"}},
        {"mask bits", {0xE6000003}, {"mask 1 1"}},
    };
    for (const PacketCase &c : cases) {
        // Drawing area, offset and texture page persist between packets. Without a fresh start a
        // textured rectangle would report the page of an earlier polygon instead of page 000.
        SetUp();
        gp0_words(c.words);
        EXPECT_EQ(draws(), c.calls) << c.name;
    }
}

// 0xFA5 splits into page x 5, page y 0, semi mode 1 and colour mode 3, then one bit each for
// dither and draw-to-display. Bit 11 is set too, yet texture_disable must stay 0.
TEST_F(ExecTest, DrawModeAndTexturePageState) {
    gp0({0xE1000FA5});  // bit 11 (texture disable) set
    EXPECT_EQ(texpage_x, 5);
    EXPECT_EQ(texpage_y, 0);
    EXPECT_EQ(semi_transparency, 1);
    EXPECT_EQ(texpage_colors, 3);
    EXPECT_EQ(dither_enabled, 1);
    EXPECT_EQ(draw_to_display, 1);
    EXPECT_EQ(texture_disable, 0);
    // A culled textured polygon still sets the page.
    gp0({0xE4000000});
    // The area now ends at 0,0, so the triangle around 256,256 is rejected. Its page word 0x00D7
    // still applies: x 7, y 1, semi mode 2, colour mode 1.
    gp0({0x24000000, 0x01000100, 0x00000000, 0x01000110, 0x00D70000, 0x01100100, 0});
    EXPECT_EQ(texpage_x, 7);
    EXPECT_EQ(texpage_y, 1);
    EXPECT_EQ(semi_transparency, 2);
    EXPECT_EQ(texpage_colors, 1);
    EXPECT_TRUE(draws().back().rfind("area", 0) == 0) << "nothing drawn";
    // Rectangles draw with the page rebuilt from the globals.
    gp0({0xE4000000 | 511u << 10 | 1023u});
    gp0({0x7C808080, 0, 0});
    EXPECT_EQ(g_gpu_log.back(), "trect 0 0 16 16 uv 0 0 clut 0 0 page 0d7");
}

// A line or triangle may span 1023 pixels, not 1024: field 0x400 is -1024, and 0x7FF is -1, which
// lies 1024 from 1023. Fill widths round up to a multiple of 16, so 1 gives 16 and 1023 gives
// 1024, while 0 stays 0. A copy size of 0 means the full 1024 by 512, but a textured rectangle
// with a zero side draws nothing.
TEST_F(ExecTest, FieldLimits) {
    struct Case {
        const char *name;
        std::vector<u32> words;
        std::string last;  // empty: nothing drawn
    };
    const Case cases[] = {
        {"dot at x 1023", {0x68000000, 0x000003FF}, "frect 1023 0 1 1 0000"},
        {"line 1023 apart", {0x40000000, 0x00000000, 0x000003FF}, "line 0 0 1023 0 0000"},
        {"line 1024 apart", {0x40000000, 0x00000000, 0x00000400 | 0x0000}, ""},
        {"line 1024 apart (positive)", {0x40000000, 0x000007FF, 0x000003FF}, ""},
        {"wide triangle", {0x20000000, 0x000005A8 /* -600 */, 0x00000258, 0x00100000}, ""},
        {"sized rectangle clamps", {0x60000000, 0x00000000, 0x02580400}, "frect 0 0 1023 511 0000"},
        {"fill width 0", {0x02000000, 0x00000000, 0x00010000}, "fill 0 0 0 1 0000"},
        {"fill width 1", {0x02000000, 0x00000000, 0x00010001}, "fill 0 0 16 1 0000"},
        {"fill width 1023", {0x02000000, 0x00000000, 0x000103FF}, "fill 0 0 1024 1 0000"},
        {"fill x 0x3FF", {0x02000000, 0x000003FF, 0x00010010}, "fill 1008 0 16 1 0000"},
        {"copy of size 0", {0x80000000, 0, 0, 0}, "copy 0 0 0 0 1024 512"},
        {"textured rectangle of width 0", {0x64000000, 0, 0, 0x00100000}, ""},
        {"textured rectangle of height 0", {0x64000000, 0, 0, 0x00000010}, ""},
    };
    for (const Case &c : cases) {
        SetUp();
        gp0_words(c.words);
        const std::vector<std::string> calls = draws();
        std::string last;
        // State calls are skipped because they may precede the primitive; what remains last is the
        // drawing operation, or an empty string if there was none.
        for (const std::string &line : calls)
            if (line.rfind("semi", 0) != 0 && line.rfind("mod", 0) != 0) last = line;
        EXPECT_EQ(last, c.last) << c.name;
    }
}

// Bit 10 is the sign and the five bits above it are ignored: 0x400 is -1024, 0x7FF is -1 and
// 0xF800 is 0. x sits in the low half of the word, y in the high half.
TEST(ExecVertex, ElevenBitFieldsAreSigned) {
    struct Case {
        u32 word;
        s32 x, y;
    };
    for (const Case &c : {Case{0x000003FF, 1023, 0}, Case{0x00000400, -1024, 0}, Case{0x03FF0000, 0, 1023},
                          Case{0x04000000, 0, -1024}, Case{0xF800F800, 0, 0}, Case{0x07FF07FF, -1, -1}}) {
        // 99 is not expected in any row, so an output left unwritten fails.
        s32 x = 99, y = 99;
        parse_vertex(c.word, &x, &y);
        EXPECT_EQ(x, c.x) << std::hex << c.word;
        EXPECT_EQ(y, c.y) << std::hex << c.word;
    }
}

TEST_F(ExecTest, TransferSetUpsOpenTheStreams) {
    gp0({0xA0000000, 0x00000000, 0x00000000});
    EXPECT_EQ(gp0_state, 2);
    EXPECT_EQ(vram_write_w, 1024);
    EXPECT_EQ(vram_write_h, 512);
    // A word carries two 16-bit pixels, so the full-size upload waits for 262144 words.
    EXPECT_EQ(vram_write_remaining, 1024 * 512 / 2);
    // GP1 0x01 abandons the unfinished upload. Without it the next three words would be taken as
    // pixel data rather than as a VRAM read command.
    gpu_write_gp1(0x01000000);
    gp0({0xDF000000, 0x00100020, 0x00020003});
    EXPECT_EQ(vram_read_active, 1);
    EXPECT_EQ(vram_read_x, 32);
    EXPECT_EQ(vram_read_y, 16);
    EXPECT_EQ(vram_read_w, 3);
}

// The offset is added before the area test. At offset 100,20 the 100-wide rectangle has 199 as its
// last column, since its right edge 200 is exclusive, so it just misses an area that starts at x
// 200.
TEST_F(ExecTest, DrawingOffsetAndCulling) {
    gp0({0xE5000000 | 20u << 11 | 100u});
    gp0({0x20000000, 0, 0x10, 0x00100000});
    EXPECT_EQ(g_gpu_log.back(), "ftri 100 20 116 20 100 36 0000");
    // Outside the drawing area after the offset: dropped.
    gp0({0xE3000000 | 200u});
    g_gpu_log.clear();
    gp0({0x20000000, 0, 0x10, 0x00100000});
    gp0({0x60000000, 0, 0x00100064});  // 100 wide from x 100: ends at 200, outside
    gp0({0x40000000, 0, 0x10});
    gp0({0x70000000, 0});
    EXPECT_TRUE(draws().empty());
    // The 16x16 flat tile is drawn without a drawing-area test.
    gp0({0x78000000, 0});
    EXPECT_EQ(g_gpu_log.back(), "frect 100 20 16 16 0000");
}

TEST_F(ExecTest, HaltingOpcodes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (u32 opcode : {0x1Fu, 0x48u, 0x5Fu}) {
        // The dispatcher is called directly, past the port that would have stored the word, so the
        // buffer is filled by hand; the exit message quotes that word.
        gp0_cmd_buf[0] = opcode << 24 | 0x123456;
        // The exit happens in a child process, so the loop and the empty-log check below go on in
        // the parent. The text is matched as a regular expression, hence the escaped parentheses.
        EXPECT_EXIT(gp0_dispatch_command(opcode), ::testing::ExitedWithCode(1),
                    fmt::format("GPU GP0 unimplemented command 0x{:02X} \\(word 0x{:08X}\\)", opcode, opcode << 24 | 0x123456));
    }
    for (u32 opcode : {0x00u, 0x1Eu, 0xE0u, 0xE7u, 0xEFu, 0xFFu}) {
        gp0_cmd_buf[0] = opcode << 24;
        gp0_dispatch_command(opcode);
    }
    EXPECT_TRUE(g_gpu_log.empty());
}

TEST_F(ExecTest, CommandCounters) {
    // The counters may already hold counts from earlier tests, so the checks compare against
    // values taken here.
    const u64 nop0 = gp0_nop_count, fill0 = gp0_fill_count, draw0 = gp0_draw_count, copy0 = gp0_copy_count,
              env0 = gp0_env_count;
    const u32 op1e = gpu_get_opcode_count(0x1E);
    gp0({0x1E000000, 0x01000000, 0xE0000000, 0xE7000000});
    gp0({0xDF000000, 0, 0x00010001});
    gp0({0x02000000, 0, 0});
    gp0({0x68000000, 0});
    gp0({0xE6000000});
    EXPECT_EQ(gpu_get_opcode_count(0x1E), op1e + 1);
    EXPECT_EQ(gp0_nop_count, nop0 + 1);
    EXPECT_EQ(gp0_copy_count, copy0 + 1);
    EXPECT_EQ(gp0_fill_count, fill0 + 1);
    EXPECT_EQ(gp0_draw_count, draw0 + 1);
    EXPECT_EQ(gp0_env_count, env0 + 1);
}

// Field 0x400 reads as -1024, and 16 + 1024 = 1040 exceeds the 1023 limit. The half P2 P1 P3 is
// dropped for it while P0 P1 P2 remains.
TEST_F(ExecTest, QuadHalvesAreRejectedApart) {
    // P3 lies 1040 pixels left of P1: only triangle A fits.
    gp0({0x28000000, 0x00000000, 0x00000010, 0x00100000, 0x00100400});
    EXPECT_EQ(draws(), (std::vector<std::string>{"semi 0 0", "ftri 0 0 16 0 0 16 0000"}));
    // P0 far left: only triangle B (P2, P1, P3) of a Gouraud quad.
    g_gpu_log.clear();
    gpu_arm_shaded_quad_capture();
    // P0 at -600 and P1 at 600 are 1200 apart, which rejects the first half. The second spans 512
    // to 600 and is drawn.
    gp0({0x38000000, 0x000005A8 /* -600 */, 0, 0x00000258, 0, 0x00100200, 0, 0x00100258});
    EXPECT_EQ(draws(), (std::vector<std::string>{"semi 0 0", "gtri 512 16 0000 600 0 0000 600 16 0000"}));
    const GpuShadedQuadCapture *capture = nullptr;
    EXPECT_EQ(gpu_get_shaded_quad_capture(&capture), 1);
    // The record holds P0 although the half that uses it was not drawn.
    EXPECT_EQ(capture[0].x[0], -600);
    // Both halves rejected: nothing, and no capture record.
    g_gpu_log.clear();
    gpu_arm_shaded_quad_capture();
    // Both halves now contain a pair at -600 and 600. Not even the semi state is sent, and the
    // fresh arming yields no record.
    gp0({0x38000000, 0x000005A8, 0, 0x00000258, 0, 0x000005A8, 0, 0x00000258});
    EXPECT_TRUE(draws().empty());
    EXPECT_EQ(gpu_get_shaded_quad_capture(&capture), 0);
}

// The two packets differ in the semi-transparency bit of the opcode alone, 0x2A against 0x28. With
// it set, the 10 by 10 quad arrives as one rectangle; opaque, it stays two triangles that share a
// diagonal.
TEST_F(ExecTest, SemiTransparentAxisAlignedQuadIsOneRectangle) {
    gp0({0x2A000000, 0x00000000, 0x0000000A, 0x000A0000, 0x000A000A});
    EXPECT_EQ(draws(), (std::vector<std::string>{"semi 1 0", "frect 0 0 10 10 0000"}));
    g_gpu_log.clear();
    gp0({0x28000000, 0x00000000, 0x0000000A, 0x000A0000, 0x000A000A});
    EXPECT_EQ(draws(), (std::vector<std::string>{"semi 0 0", "ftri 0 0 10 0 0 10 0000", "ftri 0 10 10 0 10 10 0000"}));
}

// Margins of 53 on either side widen a quad that covers the 320-pixel display: x becomes 0 - 53 =
// -53 and the width 320 + 2 * 53 = 426. The height stays 240.
TEST_F(ExecTest, FullScreenFlatQuadCoversTheWideMargins) {
    GpuServices s{};
    s.ws_mode = [] { return 2; };
    s.ws_nw_offset = [] { return s32(53); };
    s.ws_disp_w = [] { return s32(320); };
    s.ws_disp_x = [] { return s32(0); };
    attach(s);
    gpu_write_gp1(0x08000001);  // 320 wide
    gpu_write_gp1(0x07000000 | 256u << 10 | 16u);
    g_gpu_log.clear();
    gp0({0x28000000, 0x00000000, 0x00000140, 0x00F00000, 0x00F00140});
    EXPECT_EQ(draws(), (std::vector<std::string>{"semi 0 0", "frect -53 0 426 240 0000"}));
}

// An axis-aligned quad with as many texels as pixels becomes a trect; the others need explicit
// texture ends in an srect. The mirrored quad runs from x 50 to 40 while u goes from 0 to 10, so
// sorted by x it starts at 40 with u 10 and ends with u 0. The stretched one spreads 16 texels
// over 32 pixels.
TEST_F(ExecTest, TexturedSpriteQuads) {
    struct Case {
        const char *name;
        std::vector<u32> words;
        std::string draw;
    };
    const Case cases[] = {
        {"exact texels",
         {0x2C808080, 0x00000000, 0x00000000, 0x00000010, 0x00000010, 0x00100000, 0x00001000, 0x00100010, 0x00001010},
         "trect 0 0 16 16 uv 0 0 clut 0 0 page 000"},
        {"mirrored",
         {0x2C808080, 0x00000032, 0x00000000, 0x00000028, 0x0000000A, 0x00080032, 0x00000800, 0x00080028, 0x0000080A},
         "srect 40 0 10 8 uv 10 0 0 8 clut 0 0 page 000"},
        {"stretched",
         {0x2C808080, 0x00000000, 0x00000000, 0x00000020, 0x00000010, 0x00200000, 0x00001000, 0x00200020, 0x00001010},
         "srect 0 0 32 32 uv 0 0 16 16 clut 0 0 page 000"},
    };
    for (const Case &c : cases) {
        SetUp();
        gp0_words(c.words);
        EXPECT_EQ(g_gpu_log.back(), c.draw) << c.name;
    }
}

// Precise geometry that knows the vertices whose words lie at the listed offsets.
u32 s_precise_mask = 0;
// -1 marks that the hook has not been called; it differs from both answers checked, 0 and 1.
int s_bypass_note = -1;

TEST_F(ExecTest, SpriteWithPreciseVerticesIsDrawnAsTriangles) {
    GpuServices s{};
    s.gte_geometry_correction_enabled = [] { return 1; };
    // The word index is recovered from the guest address, (address - base) / 4, and picks a bit of
    // the mask; 2 reports a precise vertex, 0 none.
    s.pgxp_probe_precise_vertex = [](u32 address, u32, s32, s32) {
        return (s_precise_mask >> ((address - 0x80010000u) / 4)) & 1 ? 2 : 0;
    };
    s.pgxp_note_rect_bypass = [](int all) { s_bypass_note = all; };
    attach(s);
    const std::initializer_list<u32> sprite = {0x2C808080, 0x00000000, 0x00000000, 0x00000010, 0x00000010,
                                               0x00100000, 0x00001000, 0x00100010, 0x00001010};
    // 0xAA sets bits 1, 3, 5 and 7, the four vertex words. With all of them known the rectangle
    // form is given up for triangles.
    s_precise_mask = 0xAA;  // words 1, 3, 5, 7
    gp0_at(0x80010000, sprite);
    EXPECT_EQ(s_bypass_note, 1);
    EXPECT_EQ(draws().back().rfind("ttri", 0), 0u);
    g_gpu_log.clear();
    // Bits 1 and 3 cover two of the four vertices. That is not enough: the quad stays a rectangle
    // and the hook is told 0.
    s_precise_mask = 0x0A;
    gp0_at(0x80010000, sprite);
    EXPECT_EQ(s_bypass_note, 0);
    EXPECT_EQ(g_gpu_log.back(), "trect 0 0 16 16 uv 0 0 clut 0 0 page 000");
}

// The fields combine to 0x1F | 3 << 5 | 4 << 10 | 2 << 15 = 0x1107F. The window call must precede
// the rectangle it applies to.
TEST_F(ExecTest, TextureWindowReachesTheBackendBeforeRectangles) {
    gp0({0xE2000000 | 0x1F | 0x3u << 5 | 0x4u << 10 | 0x2u << 15});
    gp0({0x64808080, 0x00100010, 0x00000000, 0x00080008});
    EXPECT_EQ(draws(), (std::vector<std::string>{"window 1107f", "mod 128 128 128 0", "semi 0 0",
                                                 "trect 16 16 8 8 uv 0 0 clut 0 0 page 000"}));
}

u32 s_host_packet = 0;

// Bit 31 of the word at packet + 28 asks for mirroring. The 16 texels from u 32 then run from 47
// down to 32, and the end given is 31, one past the last; v still rises from 8 to 24. With the bit
// clear the same packet is a plain rectangle.
TEST_F(ExecTest, MirroredHostSpriteRunsTexelsBackwards) {
    GpuServices s{};
    s.ws_bg2d_host_packet = [] { return s_host_packet; };
    attach(s);
    s_host_packet = 0x80020000;
    psx_write_word(s_host_packet + 28, 0x80000000u | 0x58364247u);
    gp0({0x7C808080, 0x00100010, 0x00000820});
    EXPECT_EQ(g_gpu_log.back(), "srect 16 16 16 16 uv 47 8 31 24 clut 0 0 page 000");
    psx_write_word(s_host_packet + 28, 0x58364247u);
    gp0({0x7C808080, 0x00100010, 0x00000820});
    EXPECT_EQ(g_gpu_log.back(), "trect 16 16 16 16 uv 32 8 clut 0 0 page 000");
    // The marker and the packet address are cleared so that a later test does not pick them up.
    psx_write_word(s_host_packet + 28, 0);
    s_host_packet = 0;
}

// The tiles considered reach one before the span and one past its last period: for 64 / 16 = 4
// periods, -1 to 5. At 126 periods that is -1 to 127, 129 tiles, which is still accepted; 127
// periods make 130 and fall back to one rectangle.
TEST_F(ExecTest, TiledBackgroundRepeatsAcrossTheVisibleSpan) {
    struct Case {
        s32 period;
        s32 display_w;
        std::vector<int> tiles_x;  // empty: drawn as one rectangle
    };
    // Being static, it can be read by the hooks without a capture; it must be filled before the
    // packet is sent.
    static Case current{};
    const Case cases[] = {
        // Span 0..64 with period 16: tiles -1..5 considered, 0..3 drawn.
        {16, 64, {0, 16, 32, 48}},
        // 127 periods of span: first -1, last 128 -> 130 tiles, too many.
        {8, 8 * 127, {}},
        // 126 periods: 129 tiles, tiled.
        {8, 8 * 126, {}},
    };
    for (const Case &c : cases) {
        SetUp();
        current = c;
        GpuServices s{};
        s.ws_screen_tag = [](GpuWsScreenTag *tag) {
            *tag = {0, current.period, 0};
            return 1;
        };
        s.ws_disp_w = [] { return current.display_w; };
        attach(s);
        gp0({0x64808080, 0x00000000, 0x00000000, 0x00100000 | u32(c.period)});
        std::vector<std::string> rects;
        for (const std::string &line : g_gpu_log)
            if (line.find("rect") != std::string::npos) rects.push_back(line);
        if (c.period == 16) {
            std::vector<std::string> expected;
            for (int x : c.tiles_x) expected.push_back(fmt::format("srect {} 0 16 16 uv 0 0 16 16 clut 0 0 page 000", x));
            EXPECT_EQ(rects, expected);
        } else if (c.display_w == 8 * 127) {
            EXPECT_EQ(rects, std::vector<std::string>{"trect 0 0 8 16 uv 0 0 clut 0 0 page 000"});
        } else {
            // This row leaves tiles_x empty as well, but it is tiled and just the number is
            // checked: 1008 / 8 = 126.
            EXPECT_EQ(rects.size(), 126u) << "tiles 0..125 lie in the span";
        }
    }
}

TEST_F(ExecTest, SplitScreenDividerLineSkipsCulling) {
    GpuServices s{};
    // The hook is asked about the line as a box: the vertical line at x 160 arrives as 160 to 161,
    // right edge exclusive, while the backend still receives 160 to 160.
    s.ws_local_viewport_divider = [](s32 x0, s32, s32 x1, s32, u16 colour, int semi) {
        return x0 == 160 && x1 == 161 && colour == 0 && semi == 0 ? 1 : 0;
    };
    s.ws_nw_sync_target = [] { gpu_log("sync"); };
    attach(s);
    gp0({0xE3000000 | 500u});  // the divider lies left of the drawing area
    g_gpu_log.clear();
    // Left of 500 the line would normally be dropped; the hook's yes lets it through. The whole
    // log is compared, not draws(), so wide drawing must be switched off before the line and the
    // sync must follow it.
    gp0({0x40000000, 0x000000A0, 0x00F000A0});
    EXPECT_EQ(g_gpu_log, (std::vector<std::string>{"wide_off", "semi 0 0", "line 160 0 160 240 0000", "sync"}));
}

int s_bank_ok = 0;
std::vector<u32> s_banks;

TEST_F(ExecTest, ModTextureBankOfShadedTexturedTriangles) {
    GpuServices s{};
    // The nine-word packet gets 0x10007, of which the selector receives 7; bit 16 is not part of
    // the bank number it sees.
    s.mod_texture_packet_bank = [](u32, const u32 *, int count) { return count == 9 ? 0x10007u : 0u; };
    s.gl_renderer_select_texture_bank = [](u32 bank) {
        s_banks.push_back(bank);
        return s_bank_ok;
    };
    // Coordinates reach the backend as 16.16 fixed point, logged in hex: 0.5 is 8000, 16 is 100000
    // and 16.25 is 104000. The weights pass unchanged.
    s.mod_texture_packet_precision = [](u32, float w[3], float c[6]) {
        const float weights[3] = {1.0f, 0.5f, 0.25f}, coords[6] = {0.5f, 0, 16, 0, 0, 16.25f};
        std::copy(weights, weights + 3, w);
        std::copy(coords, coords + 6, c);
        return 1;
    };
    attach(s);
    const std::vector<u32> packet = {0x34808080, 0, 0, 0x808080, 0x10, 0, 0x808080, 0x00100000, 0};
    s_bank_ok = 0;
    gp0_words(packet);
    EXPECT_TRUE(draws().empty()) << "a bank that cannot be selected drops the triangle";
    // No switch back to bank 0 follows a refused selection.
    EXPECT_EQ(s_banks, std::vector<u32>{7});
    s_bank_ok = 1;
    s_banks.clear();
    gp0_words(packet);
    EXPECT_EQ(s_banks, (std::vector<u32>{7, 0})) << "selected, then restored";
    // Precise coordinates and weights must arrive just ahead of the triangle they belong to.
    const std::vector<std::string> tail(g_gpu_log.end() - 3, g_gpu_log.end());
    EXPECT_EQ(tail[0], "precise 8000 0 100000 0 0 104000");
    EXPECT_EQ(tail[1], "persp 1 0.5 0.25");
    EXPECT_EQ(tail[2].rfind("sttri", 0), 0u);
}

// The services receive its address, so it lives at namespace scope and outlasts the test body.
s32 s_view_manual = 1;

// The packet's view starts with 3 and the current one with 0, so the log shows which was used. Two
// equal dots cause a view call each but a single margin clear, which comes before the first of
// them.
TEST_F(ExecTest, PacketViewAndMarginClearOncePerRowPerFrame) {
    GpuServices s{};
    s.ws_view_manual = &s_view_manual;
    s.ws_view_enabled = [] { return 1; };
    s.ws_view_current = [](GpuWsView *v) { *v = {0, 8, 8}; };
    s.ws_view_packet = [](GpuWsView *v) { *v = {3, 8, 8}; };
    attach(s);
    gpu_write_gp1(0x05000000);  // display start x 0 is a display surface
    g_gpu_log.clear();
    gp0({0x68000000, 0});
    gp0({0x68000000, 0});
    std::vector<std::string> wide;
    for (const std::string &line : g_gpu_log)
        if (line.rfind("view", 0) == 0 || line.rfind("margins", 0) == 0) wide.push_back(line);
    EXPECT_EQ(wide, (std::vector<std::string>{"margins 0 0 512 0000 3", "view 1 3 8 8", "view 1 3 8 8"}));
}

}  // namespace
