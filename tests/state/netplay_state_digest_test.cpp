// Each digest against zlib's CRC-32 of the bytes assembled here from the
// devices' own blocks, on a stirred machine; the GPU block's host tail, the
// SPU RAM switch, the core word without a title hook, and serial-port blocks
// whose reported ends do not fit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "cdrom.h"
#include "dirty_ram.h"
#include "dma.h"
#include "gpu.h"
#include "mdec.h"
#include "memory.h"
#include "netplay_state_digest.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "sio_state.h"
#include "spu.h"
#include "state_test_util.h"
#include "timers.h"

namespace {

// Collects the expected bytes in order and runs zlib's CRC-32 over them in one go, so a digest is
// compared with a value worked out apart from the code under test.
struct Hash {
    std::vector<u8> bytes;
    void add(const void *p, size_t n) {
        const u8 *b = static_cast<const u8 *>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    // Appends a number low byte first, whatever the host's byte order, using as many bytes as its
    // type has: a u32 of 0x1234ABCD becomes CD AB 34 12. The argument's type therefore matters,
    // since a u16 widened to u32 would add two bytes and change the CRC.
    template <typename T>
    void le(T v) {
        for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(u8(u64(v) >> (8 * i)));
    }
    u32 crc() const { return u32(::crc32(0, bytes.data(), uInt(bytes.size()))); }
};

// Fetches a device's snapshot through its size and write functions. The buffer gets exactly the
// reported size, and the writer is not called for an empty block.
template <typename Size, typename Write>
Bytes block(Size size, Write write) {
    Bytes b(size());
    if (!b.empty()) write(b.data());
    return b;
}

u32 crc(const Bytes &b) { return u32(::crc32(0, b.data(), uInt(b.size()))); }

// Runs each test with both RAM sizes; true selects 8 MiB and false 2 MiB. The machine is stirred
// so that the digests cover more than reset values.
class Digests : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        state_machine_reset(GetParam());
        state_machine_stir(7);
    }
};

// Spells out which bytes each digest covers and in which order. A CRC depends on order, so moving
// a field in the digest code breaks the match here even if the same data is covered.
TEST_P(Digests, EachEqualsTheCrcOfItsBytes) {
    const CPUState &c = g_state_cpu;
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(&c, &parts);

    Hash cpu;
    for (u32 r : c.gpr) cpu.le(r);
    cpu.le(c.pc), cpu.le(c.hi), cpu.le(c.lo);
    // Of the COP0 registers just Status, Cause and EPC are included; a difference in another one
    // does not show in this digest.
    cpu.le(c.cop0[12]), cpu.le(c.cop0[13]), cpu.le(c.cop0[14]);
    for (u32 r : c.cop2_data) cpu.le(r);
    for (u32 r : c.cop2_ctrl) cpu.le(r);
    EXPECT_EQ(parts.cpu, cpu.crc());

    Hash clk;
    clk.le(psx_cycle_count), clk.le(g_i_stat), clk.le(g_i_mask), clk.le(interrupts_get_cycles_since_vblank());
    for (u32 w : g_psx_icache_tv) clk.le(w);
    EXPECT_EQ(parts.clk, clk.crc());

    u16 counts[3], targets[3];
    u32 modes[3], states[3], fracs[3];
    // The five arrays are hashed one after another, not timer by timer. Counts and targets are
    // 16-bit, so the total is 6 + 12 + 6 + 12 + 12 = 48 bytes.
    timers_get_snapshot(counts, modes, targets, states, fracs);
    Hash tim;
    for (u16 v : counts) tim.le(v);
    for (u32 v : modes) tim.le(v);
    for (u16 v : targets) tim.le(v);
    for (u32 v : states) tim.le(v);
    for (u32 v : fracs) tim.le(v);
    EXPECT_EQ(parts.tim, tim.crc());

    Hash ram;
    ram.add(memory_get_ram_ptr(), memory_get_ram_bytes());
    EXPECT_EQ(memory_get_ram_bytes(), GetParam() ? 8u << 20 : 2u << 20);
    EXPECT_EQ(parts.ram, ram.crc());

    Hash dirty;
    // With an empty bitmap the comparison below would cover nothing.
    ASSERT_GT(dirty_ram_get_bitmap_word_count(), 0u);
    for (u32 i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) dirty.le(dirty_ram_get_bitmap_word(i));
    EXPECT_EQ(parts.dirty, dirty.crc());

    // No title hook: word 5 stays 0 and core covers words 0 to 4.
    EXPECT_EQ(parts.mod, 0u);
    // Core is a CRC over the five part digests, 20 bytes in all, not over the state again. The
    // parts can thus be compared singly to see which one differs.
    Hash core;
    for (u32 w : {parts.cpu, parts.clk, parts.tim, parts.ram, parts.dirty}) core.le(w);
    EXPECT_EQ(parts.core, core.crc());
    EXPECT_EQ(netplay_core_digest(&c), parts.core);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);

    Bytes gpu = block(gpu_snapshot_bytes, gpu_snapshot_write);
    ASSERT_GE(gpu.size(), 12u);
    // The host tail is zeroed, not cut off, so the block keeps its length in the CRC.
    std::fill(gpu.end() - 12, gpu.end(), 0);
    Hash av;
    av.add(gpu.data(), gpu.size());
    av.add(gpu_get_vram(), 1024 * 512 * 2);
    EXPECT_EQ(netplay_av_digest(), av.crc());

    const Bytes cd = block(cdrom_snapshot_bytes, cdrom_snapshot_write);
    EXPECT_EQ(netplay_cdrom_digest(), crc(cd));
    const u32 spu_regs = crc(block(spu_snapshot_bytes, spu_snapshot_write));
    EXPECT_EQ(netplay_spu_regs_digest(), spu_regs);
    // The SPU digest starts with the CRC of the register block, as four bytes, followed by the 512
    // KiB of sound RAM.
    Hash spu;
    spu.le(spu_regs);
    spu.add(spu_get_ram_ptr(), 512 * 1024);
    EXPECT_EQ(netplay_spu_digest(), spu.crc());
    const u32 mdec = crc(block(mdec_snapshot_bytes, mdec_snapshot_write));
    EXPECT_EQ(netplay_mdec_digest(), mdec);
    Hash aux;
    aux.le(spu.crc()), aux.le(mdec);
    EXPECT_EQ(netplay_aux_digest(), aux.crc());
    Hash spad;
    spad.add(memory_get_scratchpad_ptr(), 1024);
    EXPECT_EQ(netplay_spad_digest(), spad.crc());
    const u32 dma = crc(block(dma_snapshot_bytes, dma_snapshot_write));
    EXPECT_EQ(netplay_dma_digest(), dma);

    const Bytes sio = block(sio_snapshot_bytes, sio_snapshot_write);
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    ASSERT_EQ(ends[4], sio.size());
    // The ends are running totals. The serial digest stops at the fourth, so the last part is left
    // out of it, though it still has a digest of its own among the parts.
    const u32 sio_dig = u32(::crc32(0, sio.data(), ends[3]));
    EXPECT_EQ(netplay_sio_digest(), sio_dig);
    NetplaySioDigestParts sp;
    EXPECT_EQ(netplay_sio_digest_parts(&sp), sio.size());
    EXPECT_EQ(netplay_sio_digest_parts(nullptr), sio.size());
    const u32 *got = &sp.regs;
    // Each part runs from the previous end up to its own. With ends 10 and 20, the second part
    // covers bytes 10 to 19.
    for (int i = 0, start = 0; i < 5; start = int(ends[i]), ++i)
        EXPECT_EQ(got[i], u32(::crc32(0, sio.data() + start, uInt(ends[i] - start)))) << "sio part " << i;

    Hash base;
    for (u32 w : {aux.crc(), crc(cd), spad.crc(), dma, sio_dig}) base.le(w);
    EXPECT_EQ(netplay_baseline_ext_digest(), base.crc());
    Hash master;
    master.le(parts.core), master.le(crc(cd));
    EXPECT_EQ(netplay_master_digest(&c), master.crc());
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);

    // A part changes when its state does, and only that part among the core words.
    memory_get_ram_ptr()[memory_get_ram_bytes() - 1] ^= 0x5A;
    NetplayCoreDigestParts after;
    // The changed byte is the last one in RAM, so a digest that stopped short of the full size
    // would miss it.
    netplay_core_digest_parts(&c, &after);
    EXPECT_NE(after.ram, parts.ram);
    EXPECT_EQ(after.cpu, parts.cpu);
    EXPECT_NE(after.core, parts.core);
}

INSTANTIATE_TEST_SUITE_P(RamSizes, Digests, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ram8" : "ram2"; });

TEST(DigestRules, GpuHostTailIsLeftOut) {
    std::vector<u8> a(200, 0x11), b = a;
    // Changes bytes 188 to 199 of 200, each to a value other than 0x11, so all twelve tail bytes
    // differ.
    for (int i = 0; i < 12; ++i) b[b.size() - 1 - i] = u8(i * 37 + 1);
    std::vector<u16> vram(1024 * 512, 0x1234);
    EXPECT_EQ(netplay_av_digest_of(a.data(), u32(a.size()), vram.data(), 1 << 20),
              netplay_av_digest_of(b.data(), u32(b.size()), vram.data(), 1 << 20));
    // Byte 187 is the last one before the tail; a single flipped bit there must change the digest,
    // which fixes the tail at exactly 12 bytes.
    b[b.size() - 13] ^= 1;
    EXPECT_NE(netplay_av_digest_of(a.data(), u32(a.size()), vram.data(), 1 << 20),
              netplay_av_digest_of(b.data(), u32(b.size()), vram.data(), 1 << 20));
    // Without a block the digest covers VRAM alone.
    EXPECT_EQ(netplay_av_digest_of(nullptr, 0, vram.data(), 1 << 20),
              u32(::crc32(0, reinterpret_cast<const u8 *>(vram.data()), 1 << 20)));
}

// Two rules apart: if the last end is not the block size, the digest covers the whole block; if
// the total fits but the ends are out of order, it still covers the bytes up to the fourth end. In
// both cases the parts are refused.
TEST(DigestRules, SerialBlocksWhoseEndsDoNotFit) {
    std::vector<u8> blk(100);
    for (size_t i = 0; i < blk.size(); ++i) blk[i] = u8(i * 7);
    const u32 whole = u32(::crc32(0, blk.data(), 100));
    struct Case {
        u32 ends[5];
        bool parts;
        u32 digest;
    } cases[] = {
        {{10, 20, 30, 90, 100}, true, u32(::crc32(0, blk.data(), 90))},
        {{10, 20, 30, 90, 101}, false, whole},  // wrong total
        {{10, 20, 30, 90, 99}, false, whole},
        {{10, 40, 30, 90, 100}, false, u32(::crc32(0, blk.data(), 90))},  // out of order
    };
    for (const Case &c : cases) {
        // Filled with ones, so the zeros expected after a refusal must have been written by the
        // call.
        NetplaySioDigestParts p{1, 1, 1, 1, 1};
        EXPECT_EQ(netplay_sio_digest_parts_of(blk.data(), 100, c.ends, &p), c.parts ? 1 : 0);
        const u32 *w = &p.regs;
        for (int i = 0; i < 5 && !c.parts; ++i) EXPECT_EQ(w[i], 0u) << "total " << c.ends[4];
        EXPECT_EQ(netplay_sio_digest_of(blk.data(), 100, c.ends), c.digest) << "total " << c.ends[4];
    }
    // An empty block digests to 0, not to the CRC of nothing.
    const u32 ends[5] = {0, 0, 0, 0, 0};
    NetplaySioDigestParts p;
    EXPECT_EQ(netplay_sio_digest_of(blk.data(), 0, ends), 0u);
    EXPECT_EQ(netplay_sio_digest_parts_of(blk.data(), 0, ends, &p), 0);
}

// The switch is read once per run, so each value gets a process of its own.
void spu_ram_counts(const char *value, bool counted) {
    // Set before the first digest call of this process, because a later change would not be seen.
    // A null value leaves the variable untouched.
    if (value) setenv("PSX_RB_SPU_DIG_REGS_ONLY", value, 1);
    state_machine_reset(false);
    const u32 spu = netplay_spu_digest(), aux = netplay_aux_digest();
    spu_get_ram_ptr()[0x20000] ^= 0xFF;
    // The flipped byte must show in the SPU digest and in the aux digest built on it.
    const bool changed = netplay_spu_digest() != spu && netplay_aux_digest() != aux;
    std::exit(changed == counted ? 0 : 1);
}

// The value "1" leaves sound RAM out and announces it on stderr; "1x" and an unset variable both
// keep RAM in. EXPECT_EXIT runs each case in a process of its own, and exit code 0 means the RAM
// counted as expected.
TEST(DigestRules, SpuRamSwitchTakesOnlyExactlyOne) {
    EXPECT_EXIT(spu_ram_counts("1", false), testing::ExitedWithCode(0), "REGS-ONLY");
    EXPECT_EXIT(spu_ram_counts("1x", true), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(spu_ram_counts(nullptr, true), testing::ExitedWithCode(0), "");
}

}  // namespace
