/*
 * Checks the two arenas that mods allocate guest memory from: general memory at 0x9F000000 and GPU
 * DMA memory at 0x80800000. Each has its own count of used bytes, and that count decides what the
 * guest, the address resolver and host draw writes may reach. The tests allocate first, then probe
 * the last used byte and the first one past it. Later tests build on the same used ranges for
 * snapshots, for the page journal that undoes a render pass, and for the state hash.
 */
#include "mod_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "memory.h"
#include "psx_ports.h"

namespace {

// The arenas and their counters are globals, so the machine is reset on both sides of a test; the
// expected addresses below assume empty arenas.
class ModMemoryTest : public testing::Test {
protected:
    void SetUp() override { reset_machine(); }
    void TearDown() override { reset_machine(); }
};

TEST_F(ModMemoryTest, AllocationAlignsAndRefuses) {
    EXPECT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
    // 16 bytes are used, so alignment 64 moves the start up to 0x40; the padding counts as used,
    // which gives 0x40 + 4 = 0x44.
    EXPECT_EQ(psx_mod_memory_alloc(4, 64), 0x9F000040u);
    EXPECT_EQ(mod_memory_used, 0x44u);
    // Refused are a zero length, alignments that are no power of two (3 and 6), an alignment of
    // 8192, and a length that no longer fits behind the 0x44 bytes in use. A refusal returns 0 and
    // must leave the used count alone.
    const struct {
        u32 len, align;
    } refused[] = {{0, 4}, {1, 3}, {1, 8192}, {1, 6}, {0x100000u, 0}};
    for (const auto &r : refused) EXPECT_EQ(psx_mod_memory_alloc(r.len, r.align), 0u) << r.len << "/" << r.align;
    EXPECT_EQ(mod_memory_used, 0x44u);
    // Alignment 1 adds no padding, so this takes exactly what is left of the 0x100000 bytes, and
    // even one more byte is refused.
    EXPECT_EQ(psx_mod_memory_alloc(0x100000u - 0x44u, 1), 0x9F000044u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);

    // The DMA arena still starts at its base although the other one is full. With 0x10 bytes used,
    // alignment 4096 puts the next block at offset 0x1000.
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x10, 4096), 0x80800000u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(4, 4096), 0x80801000u);
}

TEST_F(ModMemoryTest, AllocationZeroesReusedBytes) {
    const u32 a = psx_mod_memory_alloc(8, 4);
    // Dirty the block so that stale bytes would show when the same address is handed out after the
    // reset.
    psx_host_write_word(a, 0xFFFFFFFFu);
    psx_mod_memory_reset_session();
    EXPECT_EQ(mod_memory_used, 0u);
    EXPECT_EQ(psx_mod_memory_alloc(8, 4), a);
    EXPECT_EQ(psx_read_word(a), 0u);
}

TEST_F(ModMemoryTest, GuestSeesOnlyTheUsedPart) {
    // With nothing allocated the address reads as all ones. After 0x14 bytes, offset 0x10 is the
    // last used word and 0x14 the first unused one; the 0x1F, 0x9F and 0xBF addresses are views of
    // the same arena.
    EXPECT_EQ(psx_read_word(0x1F000010u), 0xFFFFFFFFu);
    psx_mod_memory_alloc(0x14, 0);
    psx_write_word(0x9F000010u, 0x01020304u);
    EXPECT_EQ(psx_read_word(0x1F000010u), 0x01020304u);
    EXPECT_EQ(psx_read_word(0xBF000014u), 0xFFFFFFFFu);
    psx_write_word(0x9F000014u, 5);  // beyond the used part: dropped
    EXPECT_EQ(mod_memory[0x14], 0);

    // Unused DMA arena addresses read 0 here, not all ones as in the other arena.
    EXPECT_EQ(psx_read_word(0x00800000u), 0u);
    psx_mod_gpu_dma_memory_alloc(8, 0);
    psx_write_word(0x80800004u, 0xABCDu);
    EXPECT_EQ(psx_read_word(0x00800004u), 0xABCDu);
    EXPECT_EQ(psx_read_word(0x00800008u), 0u);
}

TEST_F(ModMemoryTest, LinkedListAddressesResolveToArenaOrRam) {
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00123456u), 0x123454u);
    // While the DMA arena is empty, 0x800010 falls back to RAM offset 0x10. Once 0x14 bytes are
    // used, the same address stays in the arena.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800010u), 0x10u);
    EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x10u);
    psx_mod_gpu_dma_memory_alloc(0x14, 0);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800010u), 0x800010u);
    // Resolving ignores the top byte and clears the low two bits: 0xFF800013 becomes 0x800010.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0xFF800013u), 0x800010u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800014u), 0x14u);
    EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x800010u);
    EXPECT_EQ(psx_gpu_packet_key(0x80123456u), 0x123454u);
    // The whole range has to lie in the used part: 0x14 bytes fit exactly, 0x15 run one byte over,
    // and an empty range counts as not contained.
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 0x14), 1);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 0x15), 0);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 0), 0);
    EXPECT_NE(psx_mod_gpu_dma_read_view(0x00800004u, 4), nullptr);
    EXPECT_EQ(psx_mod_gpu_dma_read_view(0x00800014u, 4), nullptr);
}

TEST_F(ModMemoryTest, HostDrawWritesStayInsideTheUsedArena) {
    psx_mod_gpu_dma_memory_alloc(16, 0);
    const u8 bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800004u, bytes, 4), 1);
    EXPECT_EQ(psx_read_word(0x80800004u), 0x04030201u);
    // Offset 0xE plus 4 bytes ends at 0x12, past the 0x10 in use, so the write is refused as a
    // whole.
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x8080000Eu, bytes, 4), 0);
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800000u, nullptr, 4), 0);
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800000u, bytes, 0), 0);
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0xC0800000u, bytes, 4), 0);

    PsxCoreHooks hooks{};
    // The address, data and length are valid here, so the refusal comes from the scope value the
    // hook reports.
    hooks.mod_host_output_scope = [] { return 3; };
    psx_set_core_hooks(&hooks);
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800000u, bytes, 4), 0);
}

TEST_F(ModMemoryTest, SnapshotLoadsOnlyIntoTheSameLayout) {
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    psx_mod_memory_alloc(0x100, 0);
    psx_host_write_word(0x9F000000u, 0x12345678u);
    psx_mod_gpu_dma_memory_alloc(8, 0);
    psx_host_write_word(0x80800004u, 0x9ABCDEF0u);
    const u32 cookie = psx_mod_memory_layout_cookie();
    EXPECT_NE(cookie, 0u);
    std::vector<u8> snap(psx_mod_memory_snapshot_bytes());
    // A 16-byte header, then the used bytes of both arenas. With nothing allocated the size is 0,
    // without even a header.
    ASSERT_EQ(snap.size(), 16u + 0x100 + 8);
    psx_mod_memory_snapshot_write(snap.data());
    EXPECT_EQ(snap[0], 1);
    EXPECT_EQ(snap[6], 0x80);

    psx_host_write_word(0x9F000000u, 0);
    psx_host_write_word(0x80800004u, 0);
    ASSERT_EQ(psx_mod_memory_snapshot_read(snap.data(), u32(snap.size())), 1);
    EXPECT_EQ(psx_read_word(0x9F000000u), 0x12345678u);
    EXPECT_EQ(psx_read_word(0x80800004u), 0x9ABCDEF0u);

    // One byte short of the full size, then a length too small for the header alone.
    EXPECT_EQ(psx_mod_memory_snapshot_validate(snap.data(), u32(snap.size() - 1)), 0);
    EXPECT_EQ(psx_mod_memory_snapshot_validate(snap.data(), 15), 0);
    std::vector<u8> bad = snap;
    bad[0] = 2;
    EXPECT_EQ(psx_mod_memory_snapshot_validate(bad.data(), u32(bad.size())), 0);

    psx_mod_memory_reset_session();
    // 0x80 + 0x88 equals the earlier 0x100 + 8, so a size check could not tell the layouts apart.
    // The refused load must also leave the arena as it was, hence the final read of 0.
    psx_mod_memory_alloc(0x80, 0);
    psx_mod_gpu_dma_memory_alloc(0x88, 0);  // same total size, other layout
    EXPECT_NE(psx_mod_memory_layout_cookie(), cookie);
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), u32(snap.size())), 0);
    EXPECT_EQ(psx_read_word(0x9F000000u), 0u);
}

TEST_F(ModMemoryTest, BeginSessionKeepsArenasUnlessAskedToReset) {
    psx_mod_memory_alloc(4, 0);
    EXPECT_EQ(psx_mod_memory_begin_session(0), 1);
    EXPECT_EQ(mod_memory_used, 4u);
    // A reset is refused during a render pass; the same call succeeds once the pass is over.
    g_psx_render_pass_active = 1;
    EXPECT_EQ(psx_mod_memory_begin_session(1), 0);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_mod_memory_begin_session(1), 1);
    EXPECT_EQ(mod_memory_used, 0u);
}

TEST_F(ModMemoryTest, RollbackRestoresPagesWrittenTwice) {
    psx_mod_memory_alloc(0x3000, 0);
    // Each word holds its own offset, so any page restored wrongly shows up in the comparison.
    for (u32 i = 0; i < 0x3000; i += 4) psx_host_write_word(0x9F000000u + i, i);
    const std::vector<u8> before(mod_memory, mod_memory + 0x3000);
    const u64 pages = g_render_pass_mod_pages;
    g_psx_render_pass_active = 1;
    // The first two words share a page and the halfword lies in another, so two pages are
    // journaled for three writes. Saving the first page again at its second write would capture
    // 0xAAAAAAAA instead of the original contents.
    psx_write_word(0x9F001000u, 0xAAAAAAAAu);
    psx_write_word(0x9F001004u, 0xBBBBBBBBu);
    psx_write_half(0x9F002FFEu, 0xCCCCu);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(g_render_pass_mod_pages, pages + 2);
    render_pass_mod_arenas_rollback();
    EXPECT_EQ(std::memcmp(before.data(), mod_memory, before.size()), 0);
    // The journal is empty again: a second pass journals afresh.
    g_psx_render_pass_active = 1;
    psx_write_word(0x9F001000u, 1);
    g_psx_render_pass_active = 0;
    // The page counter is a running total that rollback does not rewind, so the second pass brings
    // it to three.
    EXPECT_EQ(g_render_pass_mod_pages, pages + 3);
    render_pass_mod_arenas_rollback();
    EXPECT_EQ(psx_read_word(0x9F001000u), 0x1000u);
}

TEST_F(ModMemoryTest, JournalEdgeCases) {
    // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, so a bounds check on the sum alone would take the
    // range for a small one.
    EXPECT_EQ(rp_mod_journal(mod_memory, 0, 0xFFFFFFF0u, 0x20), 1);  // wraps: nothing journaled
    EXPECT_EQ(rp_mod_journal(mod_memory, 0, 0, 0), 1);
}

// The seed differs from the usual FNV-1a 64-bit offset basis, so published test vectors do not
// match these hashes.
TEST(Fnv1a64, SeededVectors) {
    const struct {
        const char *text;
        u64 hash;
    } cases[] = {{"", 0x14650FB0739D0383ull}, {"a", 0x44BD8AD473CD9906ull}, {"foobar", 0x88FAD7C0A8FF07F2ull}};
    for (const auto &c : cases) EXPECT_EQ(psx_fnv1a64(c.text, std::strlen(c.text)), c.hash) << c.text;
    // The word-wise step over no words but a count of 0: the empty node hash.
    EXPECT_EQ(psx_fnv1a64_word(PSX_FNV1A64_SEED, 0), 0x44BD2BD473CCF799ull);
    // A byte-wise hash of one byte equals the word-wise step over that byte.
    EXPECT_EQ(psx_fnv1a64_word(PSX_FNV1A64_SEED, 'a'), psx_fnv1a64("a", 1));
}

TEST_F(ModMemoryTest, ArenaHashWalksBothUsedRanges) {
    EXPECT_EQ(render_pass_mod_arenas_hash(), PSX_FNV1A64_SEED);
    psx_mod_memory_alloc(3, 0);
    psx_mod_gpu_dma_memory_alloc(3, 0);
    const char *text = "foobar";
    // "foo" goes into the first arena and "bar" into the second. Getting the hash of "foobar"
    // shows the order of the two and that no length or padding is mixed in between.
    for (u32 i = 0; i < 3; ++i) {
        psx_host_write_byte(0x9F000000u + i, u8(text[i]));
        psx_host_write_byte(0x80800000u + i, u8(text[3 + i]));
    }
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0x88FAD7C0A8FF07F2ull);
}

}  // namespace
