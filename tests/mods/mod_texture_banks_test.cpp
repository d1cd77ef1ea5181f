// Host texture banks: ids and the texel budget, forgetting ranges (and the
// OpenGL textures with them), packets in arenas naming their bank, precise
// vertex data after them, the resolver and batching, and the session reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "mod_host_services.h"
#include "mod_texture_banks.h"
#include "psx_memory.h"
#include "psx_ports.h"

using namespace VexilCastV4;

namespace mod_texture_banks_test {

// Ranges the OpenGL renderer was told to forget, as first id and count, in call order. It is
// global so that the hook, a lambda without captures, can reach it.
std::vector<std::pair<u32, u32>> g_gl_forgotten;

// Banks, resolver and batching switch outlive a single test, so the fixture resets the session on
// both sides of it.
struct Banks : testing::Test {
    void SetUp() override {
        mod_host_services().gl_renderer_forget_texture_bank_range = [](u32 first, u32 count) {
            g_gl_forgotten.push_back({first, count});
        };
        ASSERT_EQ(mod_texture_banks_reset_session(), 1);
        // The reset above may report a range through the hook just installed, so the record is
        // emptied last and a test sees only its own calls.
        g_gl_forgotten.clear();
    }
    void TearDown() override {
        // Also drops a resolver the test installed, so that none is called in a later test.
        mod_texture_banks_reset_session();
        mod_host_services().gl_renderer_forget_texture_bank_range = nullptr;
    }
};

u32 bits_of(float value) {
    u32 bits;
    // Copying the bytes gives the float's bit pattern without breaking aliasing rules: 1.0f
    // becomes 0x3F800000.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A shaded textured triangle (0x34) naming `bank` in its colour words' top bytes.
std::vector<u32> packet_words(u32 bank, u32 command = 0x34808080u) {
    // The bank's low byte goes on top of the fourth word and its high byte on top of the seventh:
    // 0x0102 gives 0x02808080 and 0x01808080.
    return {command,
            0x00100010u,
            0x00000000u,
            (bank & 0xFFu) << 24 | 0x808080u,
            0x00100020u,
            0x01000010u,
            (bank >> 8) << 24 | 0x808080u,
            0x00200010u,
            0x00001010u};
}

// Writes through guest addresses, one word every 4 bytes, so the packet reader finds them in the
// arena.
void store(u32 address, const std::vector<u32> &words) {
    for (std::size_t i = 0; i < words.size(); ++i) psx_host_write_word(address + 4 * u32(i), words[i]);
}

}  // namespace mod_texture_banks_test

using namespace mod_texture_banks_test;

TEST_F(Banks, IdsSizesAndTheBudget) {
    const std::vector<u16> texels(16, 0x7C1F), other(16, 0x03E0);
    EXPECT_EQ(psx_mod_define_texture_bank(0, 4, 4, texels.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(65536, 4, 4, texels.data()), 0) << "low 16 bits are 0";
    EXPECT_EQ(psx_mod_define_texture_bank(2, 0, 4, texels.data()), 0);
    // This and the next line step one past the largest size, 1024 by 512.
    EXPECT_EQ(psx_mod_define_texture_bank(2, 1025, 1, texels.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(2, 1, 513, texels.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(2, 4, 4, nullptr), 0);
    ASSERT_EQ(psx_mod_define_texture_bank(65537, 4, 4, texels.data()), 1) << "65,537 is bank 1";
    int w = 0, h = 0;
    // Kept to show by address that defining the same bank again does not replace its pixels.
    const u16 *first = mod_texture_bank_pixels(1, &w, &h);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_NE(first, texels.data()) << "a copy of its own";
    EXPECT_EQ(psx_mod_define_texture_bank(1, 4, 4, texels.data()), 1) << "the same again";
    EXPECT_EQ(mod_texture_bank_pixels(1, &w, &h), first) << "without a second allocation";
    EXPECT_EQ(psx_mod_define_texture_bank(1, 4, 4, other.data()), 0) << "never redefined";
    // The same 16 texels in another shape count as a different bank and are refused.
    EXPECT_EQ(psx_mod_define_texture_bank(1, 2, 8, texels.data()), 0);
    EXPECT_EQ(mod_texture_bank_pixels(1, &w, &h)[0], 0x7C1F);
    EXPECT_EQ(mod_texture_bank_pixels(1, nullptr, &h), nullptr);
    // Unlike defining, a lookup does not cut the id to 16 bits.
    EXPECT_EQ(mod_texture_bank_pixels(0x10000, &w, &h), nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(9, &w, &h), nullptr);
    EXPECT_EQ(w, 0) << "an undefined bank has no size";

    // 256 banks of 1 MiB fill the 256 MiB budget.
    ASSERT_EQ(psx_mod_forget_texture_bank_range(1, 1), 1);
    // 1024 * 512 texels of 2 bytes are exactly 1 MiB. Bank 1 had to be forgotten first, since the
    // loop defines it again with another size.
    const std::vector<u16> page(1024 * 512, 0x1234);
    for (u32 id = 1; id <= 256; ++id) ASSERT_EQ(psx_mod_define_texture_bank(id, 1024, 512, page.data()), 1) << id;
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, page.data()), 0) << "past 256 MiB";
    // The budget is exactly full, so even a bank of 2 bytes no longer fits.
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, page.data()), 0);
    ASSERT_EQ(psx_mod_forget_texture_bank_range(256, 1), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, page.data()), 1) << "forgetting gives the bytes back";
}

TEST_F(Banks, ForgettingRangesReachesTheOpenGlTextures) {
    const std::vector<u16> texels(4, 1);
    ASSERT_EQ(psx_mod_define_texture_bank(65535, 2, 2, texels.data()), 1);
    // The range would end at id 65536. It is refused whole: bank 65535 is still there to be
    // forgotten below.
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 2), 0) << "past the last id";
    EXPECT_EQ(psx_mod_forget_texture_bank_range(0, 1), 0);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(5, 0), 0);
    EXPECT_TRUE(g_gl_forgotten.empty()) << "refusals leave the renderer alone";
    ASSERT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1);
    EXPECT_EQ(g_gl_forgotten, (std::vector<std::pair<u32, u32>>{{65535, 1}}));
    int w = 0, h = 0;
    EXPECT_EQ(mod_texture_bank_pixels(65535, &w, &h), nullptr);
    EXPECT_EQ(psx_mod_define_texture_bank(65535, 2, 2, texels.data()), 1) << "defined anew after forgetting";

    // The hook is optional. With none set, forgetting still succeeds.
    mod_host_services().gl_renderer_forget_texture_bank_range = nullptr;
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1) << "without OpenGL nothing else to forget";
}

TEST_F(Banks, PacketsInArenasNameTheirBank) {
    // A packet is 9 words, 36 bytes, and its tag takes 4 more, so 40 is the smallest arena.
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u) << "shorter than a packet and its tag";
    const u32 arena = psx_mod_alloc_texture_packet_memory(40, 4);
    ASSERT_NE(arena, 0u);
    EXPECT_GE(arena, 0x80800000u) << "in the GPU-DMA arena";
    const std::vector<u32> words = packet_words(0x0102);
    EXPECT_EQ(mod_texture_packet_bank(arena + 4, words.data(), 9), 0x0102u) << "exactly 36 bytes left";
    EXPECT_EQ(mod_texture_packet_bank(arena + 5, words.data(), 9), 0u) << "35 bytes left";
    // The mask removes the segment bits, giving the physical address of the same memory.
    EXPECT_EQ(mod_texture_packet_bank(arena & 0x1FFFFFFFu, words.data(), 9), 0x0102u) << "any segment";
    EXPECT_EQ(mod_texture_packet_bank(arena - 4, words.data(), 9), 0u) << "before the arena";
    EXPECT_EQ(mod_texture_packet_bank(arena, words.data(), 8), 0u);
    EXPECT_EQ(mod_texture_packet_bank(arena, nullptr, 9), 0u);
    // Of these only 0x37 is accepted: it is 0x34 with its two low option bits set. The others are
    // a quad, a flat triangle and an untextured one.
    for (u32 command : {0x2C808080u, 0x24808080u, 0x30808080u, 0x37808080u}) {
        const std::vector<u32> other = packet_words(0x0102, command);
        EXPECT_EQ(mod_texture_packet_bank(arena, other.data(), 9), command >> 24 == 0x37 ? 0x0102u : 0u)
            << std::hex << command;
    }
    EXPECT_EQ(mod_texture_packet_bank(0x80100000u, words.data(), 9), 0u) << "ordinary RAM names no bank";
}

TEST_F(Banks, PreciseDataIsReadOnlyWhenEveryValueIsInRange) {
    // Holds the 36-byte packet and the 4-byte tag, with no room for the nine floats after them.
    const u32 small = psx_mod_alloc_texture_packet_memory(40, 4);
    const u32 arena = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(arena, 0u);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char *name;
        u32 tag;
        // Three vertex weights, above 0 and up to 1, then six coordinates from -2048 to 2048, both
        // ends included.
        float values[9];
        int result;
    } cases[] = {
        {"edges", kModTexturePrecisionTag, {1.0f, 0.5f, 1e-6f, -2048, 2048, 0, 0, -2048, 2048}, 1},
        {"a weight of 0", kModTexturePrecisionTag, {0.0f, 1, 1, 0, 0, 0, 0, 0, 0}, 0},
        {"a weight above 1", kModTexturePrecisionTag, {1, 1.0001f, 1, 0, 0, 0, 0, 0, 0}, 0},
        {"a coordinate past 2048", kModTexturePrecisionTag, {1, 1, 1, 0, 0, 0, 0, 0, 2048.5f}, 0},
        {"not a number", kModTexturePrecisionTag, {1, 1, 1, 0, nan, 0, 0, 0, 0}, 0},
        {"infinity", kModTexturePrecisionTag, {1, 1, 1, 0, 0, 0, -inf, 0, 0}, 0},
        {"no tag", 0x48545030u, {1, 1, 1, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> words = packet_words(3);
        words.push_back(c.tag);
        for (float v : c.values) words.push_back(bits_of(v));
        // Rewrites all 19 words, 76 bytes, so a case does not see values of the one before.
        store(arena, words);
        float weights[3] = {}, coords[6] = {};
        EXPECT_EQ(mod_texture_packet_precision(arena, weights, coords), c.result);
        // After a refusal the output arrays are not checked, so nothing here promises what they
        // hold.
        if (c.result) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(weights[i], c.values[i]);
            for (int i = 0; i < 6; ++i) EXPECT_EQ(coords[i], c.values[3 + i]);
        }
    }
    float weights[3], coords[6];
    EXPECT_EQ(mod_texture_packet_precision(arena + 4, weights, coords), 0) << "76 bytes must follow";
    std::vector<u32> words = packet_words(3);
    words.push_back(kModTexturePrecisionTag);
    // The tag is valid here, so the refusal below must come from the arena's length.
    store(small, words);
    EXPECT_EQ(mod_texture_packet_precision(small, weights, coords), 0) << "never from a 40-byte arena";
}

TEST_F(Banks, TheResolverDefinesOnDemandWithoutNesting) {
    // Static so that the resolver, which captures nothing, can count in them. They are set to 0
    // again below because statics keep their values if the test is repeated in one process.
    static int calls = 0, inner = 0;
    calls = inner = 0;
    psx_mod_set_texture_bank_resolver([](u32 id) {
        ++calls;
        int w, h;
        // Asking for bank 40 runs the resolver, which asks for 41. That bank is undefined and the
        // resolver is not entered again, so the answer is null and inner becomes 1.
        if (mod_texture_bank_pixels(id + 1, &w, &h) == nullptr) ++inner;
        EXPECT_EQ(mod_texture_banks_reset_session(), 0) << "refused while resolving";
        EXPECT_EQ(psx_mod_forget_texture_bank_range(1, 100), 0);
        static const u16 texel = 0x4210;
        // Defining a bank is allowed while resolving, unlike the reset and the forgetting above,
        // and the outer lookup then returns these pixels.
        psx_mod_define_texture_bank(id, 1, 1, &texel);
    });
    int w = 0, h = 0;
    const u16 *texels = mod_texture_bank_pixels(40, &w, &h);
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(*texels, 0x4210);
    EXPECT_EQ(calls, 1) << "the nested request got no resolver call";
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(mod_texture_bank_pixels(40, &w, &h), texels);
    EXPECT_EQ(calls, 1) << "defined banks are not resolved again";

    // Batching: on, a bank, no mask check and modes 0, 1, 3.
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0) << "off until switched on";
    psx_mod_set_texture_bank_batching(1);
    const struct {
        // The first three are the arguments in call order, the last is the expected answer. Mode 2
        // and -1 are refused, as are a set mask check and a draw without a bank.
        int selected, mask, semi, batchable;
    } draws[] = {{1, 0, 0, 1}, {1, 0, 1, 1}, {1, 0, 3, 1}, {1, 0, 2, 0}, {1, 0, -1, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}};
    for (const auto &d : draws)
        EXPECT_EQ(mod_texture_bank_batchable(d.selected, d.mask, d.semi), d.batchable)
            << d.selected << d.mask << d.semi;

    // A session begin without the flag keeps everything; with it (outside a
    // render pass) everything goes.
    EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
    EXPECT_NE(mod_texture_bank_pixels(40, &w, &h), nullptr);
    // Pretends a render pass is running. It must go back to 0 straight after the call, or the
    // later session begin would be refused as well.
    g_psx_render_pass_active = 1;
    EXPECT_EQ(mod_texture_banks_begin_session(1), 0);
    g_psx_render_pass_active = 0;
    // The refused call changed nothing: batching is still on.
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 1);
    EXPECT_EQ(mod_texture_banks_begin_session(1), 1);
    // Ids run from 1 to 65535, so this single range covers every possible bank.
    EXPECT_EQ(g_gl_forgotten.back(), (std::pair<u32, u32>{1, 65535}));
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
    // Set to 0 so that the check below shows that this lookup did not reach the old resolver.
    calls = 0;
    EXPECT_EQ(mod_texture_bank_pixels(40, &w, &h), nullptr) << "forgotten, and the resolver with it";
    EXPECT_EQ(calls, 0);
}
