/*
 * Drives the DMA controller through its registers and checks memory, interrupt status and device
 * traffic. The fixture connects fake GPU, SPU, CD and MDEC ports that record into or read from the
 * global g_dev, so a test loads g_dev or guest RAM, writes MADR and BCR, and then writes CHCR,
 * which starts the transfer. Completions that take guest time arrive only when run() advances the
 * cycle counter, so the tests step to just before the due cycle and then across it. DICR decides
 * whether a completion reaches g_i_stat as interrupt bit 3.
 */
#include "dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

constexpr u32 DPCR = 0x1F8010F0u;
constexpr u32 DICR = 0x1F8010F4u;
// Channel register blocks lie 16 bytes apart, so madr(6) is 0x1F801080 + 0x60 = 0x1F8010E0, with
// BCR 4 and CHCR 8 bytes above it.
u32 madr(int c) { return 0x1F801080u + 16u * u32(c); }
u32 bcr(int c) { return madr(c) + 4u; }
u32 chcr(int c) { return madr(c) + 8u; }
constexpr u32 IRQ3 = 1u << 3;

struct Devices {
    std::vector<u32> gp0;
    std::vector<u32> spu_in;
    std::vector<u32> cd_data;
    size_t cd_pos = 0;
    std::vector<u32> mdec_in;
    // The default is so large that fake_mdec_ready keeps answering yes; a smaller value would make
    // the port refuse once that many words have arrived.
    u32 mdec_capacity = 0xFFFFFFFFu;
};
Devices g_dev;

void fake_gp0(u32 word) { g_dev.gp0.push_back(word); }
void fake_spu_write(u32 word) { g_dev.spu_in.push_back(word); }
int fake_cd_ready() { return g_dev.cd_pos < g_dev.cd_data.size(); }
// Has no bounds check of its own: the reader must ask fake_cd_ready first, which turns 0 once
// cd_pos reaches the end of cd_data.
u32 fake_cd_read() { return g_dev.cd_data[g_dev.cd_pos++]; }
s32 fake_lba() { return 1234; }
int fake_mdec_ready() { return g_dev.mdec_in.size() < g_dev.mdec_capacity; }
// Answers the number of words taken, which here is the full count.
u32 fake_mdec_words(const u32 *words, u32 count) {
    g_dev.mdec_in.insert(g_dev.mdec_in.end(), words, words + count);
    return count;
}

class DmaTest : public ::testing::Test {
protected:
    // Machine, interrupt, cycle and DMA state are reset before the ports and timed devices are
    // connected, so nothing from an earlier test can reach the fakes. The DPCR write comes last
    // because dma_init leaves 0x07654321 there, which does not have the enable bit (bit 3) set in
    // the channel nibbles; 0x0FFFFFFF sets it for channels 0 to 6.
    void SetUp() override {
        reset_machine();
        interrupts_init();
        psx_cycles_reset_for_boot();
        dma_init();
        g_dev = Devices{};
        PsxDevicePorts ports{};
        ports.gpu_write_gp0 = fake_gp0;
        ports.spu_dma_write = fake_spu_write;
        ports.cdrom_dma_ready = fake_cd_ready;
        ports.cdrom_dma_read = fake_cd_read;
        ports.cdrom_get_setloc_lba = fake_lba;
        ports.mdec_dma_write_ready = fake_mdec_ready;
        ports.mdec_dma_write_words = fake_mdec_words;
        psx_set_device_ports(&ports);
        PsxTimedDevices devices{};
        dma_fill_timed_devices(&devices);
        psx_cycles_set_devices(&devices);
        dma_write(DPCR, 0x0FFFFFFFu);  // every channel enabled
    }
    // The timed device table is global, so it is detached here to keep later cycle advances from
    // calling into DMA.
    void TearDown() override { psx_cycles_set_devices(nullptr); }

    static u32 ram(u32 address) { return psx_read_word(address); }
    // Runs guest time the way compiled code charges it.
    static void run(u32 cycles) { psx_advance_cycles(cycles); }
};

// The interrupt follows the rising edge of the master flag (bit 31). The second identical write
// finds that flag already high, so g_i_stat stays clear after the test zeroes it.
TEST_F(DmaTest, ForceBitRaisesInterruptOnce) {
    dma_write(DICR, 1u << 15);
    EXPECT_EQ(g_i_stat & IRQ3, IRQ3);
    EXPECT_NE(dma_read(DICR) & 0x80000000u, 0u);
    g_i_stat = 0;
    dma_write(DICR, 1u << 15);
    EXPECT_EQ(g_i_stat & IRQ3, 0u);
}

TEST_F(DmaTest, CompletionFlagsRaiseOnceAndAcknowledgeClearsMaster) {
    // Channel n has its enable at bit 16 + n and its flag at bit 24 + n, so channel 6 uses bits 22
    // and 30. Bit 23 is the master enable, without which channel flags do not raise the master
    // flag.
    dma_write(DICR, (1u << 23) | (1u << 22) | (1u << 16));
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 1);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(g_i_stat & IRQ3, IRQ3);
    EXPECT_EQ(dma_read(DICR) & 0xFF000000u, 0x80000000u | (1u << 30));
    // A second completion while a flag is pending raises nothing.
    g_i_stat = 0;
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(g_i_stat & IRQ3, 0u);
    // Acknowledge the only flag: the master flag drops, enables stay.
    dma_write(DICR, (1u << 23) | (1u << 22) | (1u << 16) | (1u << 30));
    // Flag bits are cleared by writing 1 to them. With bit 30 gone no flag is left, so bit 31
    // falls as well, and a later completion could raise the interrupt again.
    EXPECT_EQ(dma_read(DICR), (1u << 23) | (1u << 22) | (1u << 16));
}

// With BCR 4 the channel writes 0x100, 0xFC, 0xF8 and 0xF4. Each word holds the address of the one
// below it, and the last holds the end marker 0x00FFFFFF. MADR keeps its starting value, and the
// busy and trigger bits (24 and 28) drop as soon as the CHCR write returns.
TEST_F(DmaTest, OtcBuildsChainDownward) {
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 4);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(ram(0x100), 0xFCu);
    EXPECT_EQ(ram(0xFC), 0xF8u);
    EXPECT_EQ(ram(0xF8), 0xF4u);
    EXPECT_EQ(ram(0xF4), 0x00FFFFFFu);
    EXPECT_EQ(dma_read(madr(6)), 0x100u);
    EXPECT_EQ(dma_read(chcr(6)) & ((1u << 24) | (1u << 28)), 0u);
}

// Fills the trace through a channel 6 transfer and the CD log through a host write, and asserts
// that both hold something first; otherwise empty rings after dma_init would prove nothing.
TEST_F(DmaTest, InitEmptiesTheRingsATransferFilled) {
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 4);
    dma_write(chcr(6), 0x11000002u);
    const u32 words[2] = {0x11111111u, 0x22222222u};
    ASSERT_EQ(dma_host_cdrom_write(0x80008000u, words, sizeof words, 7), 1);
    DmaTraceRing trace{};
    dma_debug_get_trace(&trace);
    ASSERT_GT(trace.seq, 0u);
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    dma_init();
    dma_debug_get_trace(&trace);
    EXPECT_EQ(trace.seq, 0u);
    EXPECT_EQ(cd_dma_log_get_total(), 0u);
    // Comparing raw bytes of the first four entries shows that the slots themselves are wiped,
    // beyond the sequence number going back to 0.
    std::vector<u8> zero(sizeof(DmaTraceEntry) * 4, 0);
    EXPECT_EQ(std::memcmp(trace.entries, zero.data(), zero.size()), 0) << "the written slots are cleared";
}

// CHCR reads back exactly as written, busy bit included: a disabled channel keeps the request but
// moves no data.
TEST_F(DmaTest, DisabledChannelStaysUnstarted) {
    dma_write(DPCR, 0);
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 4);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(ram(0x100), 0u);
    EXPECT_EQ(dma_read(chcr(6)), 0x11000002u);
}

TEST_F(DmaTest, MaskedChcrWriteWithoutBusyLaneNeitherStartsNorCancels) {
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 4);
    dma_write(chcr(6), 0x00000002u);
    // The value carries the busy and trigger bits, but the mask admits only the low byte, so they
    // must be ignored. The next write admits the top byte and completes 0x11000002, which starts
    // the transfer.
    dma_write_masked(chcr(6), 0x11000002u, 0x000000FFu);
    EXPECT_EQ(ram(0x100), 0u);
    dma_write_masked(chcr(6), 0x11000000u, 0xFF000000u);
    EXPECT_EQ(ram(0x100), 0xFCu);
}

// The SPU port receives its 16 words during the CHCR write, while busy and the interrupt wait 16 *
// 48 = 768 cycles. Running 767 and then 1 pins the exact cycle.
TEST_F(DmaTest, SpuTransferCompletesAfter48CyclesPerWord) {
    for (u32 i = 0; i < 16; ++i) psx_write_word(0x2000 + 4 * i, 0xA0 + i);
    dma_write(DICR, (1u << 23) | (1u << 20));
    dma_write(madr(4), 0x2000);
    dma_write(bcr(4), (1u << 16) | 16u);
    dma_write(chcr(4), 0x01000201u);
    ASSERT_EQ(g_dev.spu_in.size(), 16u);
    EXPECT_EQ(g_dev.spu_in[15], 0xAFu);
    // MADR moves on at once: 0x2000 + 16 * 4 = 0x2040.
    EXPECT_EQ(dma_read(madr(4)), 0x2040u);
    run(767);
    EXPECT_NE(dma_read(chcr(4)) & (1u << 24), 0u);
    EXPECT_EQ(g_i_stat & IRQ3, 0u);
    run(1);
    EXPECT_EQ(dma_read(chcr(4)) & (1u << 24), 0u);
    EXPECT_EQ(g_i_stat & IRQ3, IRQ3);
}

TEST_F(DmaTest, GpuBlockTransferSendsWordsAndLeavesMadrAfterThem) {
    for (u32 i = 0; i < 6; ++i) psx_write_word(0x3000 + 4 * i, 0x100 + i);
    dma_write(madr(2), 0x3000);
    // The upper half of BCR counts blocks and the lower half gives words per block: 2 * 3 = 6
    // words, so MADR ends at 0x3000 + 24 = 0x3018 and busy clears on the sixth cycle.
    dma_write(bcr(2), (2u << 16) | 3u);
    dma_write(chcr(2), 0x01000201u);
    EXPECT_EQ(g_dev.gp0, (std::vector<u32>{0x100, 0x101, 0x102, 0x103, 0x104, 0x105}));
    EXPECT_EQ(dma_read(madr(2)), 0x3018u);
    run(5);
    EXPECT_NE(dma_read(chcr(2)) & (1u << 24), 0u);
    run(1);
    EXPECT_EQ(dma_read(chcr(2)) & (1u << 24), 0u);
}

// CHCR bit 0 set means from RAM to device, a direction the CD channel does not carry out. The
// start is swallowed: busy and trigger clear immediately, and even after 100 cycles the channel's
// flag (bit 27) is not set.
TEST_F(DmaTest, CdromFromRamDirectionOnlyClearsBusy) {
    dma_write(DICR, (1u << 23) | (1u << 19));
    dma_write(madr(3), 0x4000);
    dma_write(bcr(3), 4);
    dma_write(chcr(3), 0x11000001u);
    EXPECT_EQ(dma_read(chcr(3)) & ((1u << 24) | (1u << 28)), 0u);
    run(100);
    EXPECT_EQ(dma_read(DICR) & (1u << 27), 0u);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
}

// Unlike the SPU case, the words are pulled as time passes: three cycles consume three words, and
// the fourth finishes the block and raises the interrupt. The log gets one entry for the whole
// load, with the sector from fake_lba, the starting address rather than the final MADR, and the
// length in bytes (4 words = 16).
TEST_F(DmaTest, CdromTransferMovesAWordPerCycleAndLogsTheLoad) {
    g_dev.cd_data = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    dma_write(DICR, (1u << 23) | (1u << 19));
    dma_write(madr(3), 0x5000);
    dma_write(bcr(3), 4);
    dma_write(chcr(3), 0x11000000u);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    run(3);
    EXPECT_EQ(g_dev.cd_pos, 3u);
    EXPECT_EQ(g_i_stat & IRQ3, 0u);
    run(1);
    EXPECT_EQ(ram(0x5000), 0x11111111u);
    EXPECT_EQ(ram(0x500C), 0x44444444u);
    EXPECT_EQ(g_i_stat & IRQ3, IRQ3);
    EXPECT_EQ(dma_read(madr(3)), 0x5010u);
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    s32 lba = 0;
    u32 address = 0, length = 0;
    ASSERT_EQ(cd_dma_log_get_entry(0, &lba, &address, &length), 1);
    EXPECT_EQ(lba, 1234);
    EXPECT_EQ(address, 0x5000u);
    EXPECT_EQ(length, 16u);
}

// A block of 32 words is handed over in one go when its 32 cycles have elapsed, so the port has
// seen nothing at cycle 31. Two blocks therefore finish at cycle 64.
TEST_F(DmaTest, MdecInputMovesInRunsOf32) {
    for (u32 i = 0; i < 64; ++i) psx_write_word(0x6000 + 4 * i, i);
    dma_write(madr(0), 0x6000);
    dma_write(bcr(0), (2u << 16) | 32u);
    dma_write(chcr(0), 0x01000201u);
    run(31);
    EXPECT_EQ(g_dev.mdec_in.size(), 0u);
    run(1);
    EXPECT_EQ(g_dev.mdec_in.size(), 32u);
    run(32);
    ASSERT_EQ(g_dev.mdec_in.size(), 64u);
    EXPECT_EQ(g_dev.mdec_in[63], 63u);
    EXPECT_EQ(dma_read(chcr(0)) & (1u << 24), 0u);
}

// Rewriting CHCR with bit 24 clear while busy drops the pending completion. Eight words would have
// been due at 8 * 48 = 384 cycles, so 1000 cycles leave ample room for a wrongly kept one to show.
TEST_F(DmaTest, CancelDropsTransferWithoutCompletion) {
    dma_write(DICR, (1u << 23) | (1u << 20));
    dma_write(madr(4), 0x2000);
    dma_write(bcr(4), 8);
    dma_write(chcr(4), 0x01000001u);
    dma_write(chcr(4), 0x00000001u);
    run(1000);
    EXPECT_EQ(g_i_stat & IRQ3, 0u);
    EXPECT_EQ(dma_read(chcr(4)), 0x00000001u);
}

TEST_F(DmaTest, SnapshotRoundTripAndRefusals) {
    dma_write(madr(4), 0x2000);
    dma_write(bcr(4), 8);
    dma_write(DICR, (1u << 23) | (1u << 20));
    dma_write(chcr(4), 0x01000001u);  // leaves a delayed completion
    std::vector<u8> saved(dma_snapshot_bytes());
    ASSERT_EQ(saved.size(), 253u);
    dma_snapshot_write(saved.data());

    // Returns the controller to its boot values, so a refused snapshot that had still changed a
    // register would be visible below.
    dma_init();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dma_snapshot_read(saved.data(), 252), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("252 bytes"), std::string::npos);
    EXPECT_EQ(dma_read(madr(4)), 0u);

    std::vector<u8> bad = saved;
    // The length is right here, so only validation of the contents can refuse it. DPCR staying at
    // its value from dma_init shows that the read applies nothing before the whole snapshot is
    // accepted.
    bad[147] = 4;  // walker state beyond 3
    testing::internal::CaptureStderr();
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);

    ASSERT_EQ(dma_snapshot_read(saved.data(), 253), 1);
    // The SPU transfer had already advanced MADR by 8 * 4 bytes when the snapshot was taken.
    EXPECT_EQ(dma_read(madr(4)), 0x2020u);
    EXPECT_EQ(dma_get_dpcr(), 0x0FFFFFFFu);
    // The restored delayed completion still fires on time.
    run(8 * 48);
    EXPECT_EQ(g_i_stat & IRQ3, IRQ3);
}

// The refusals cover a length of 6, an address ending in 2, missing data, and 8 bytes starting on
// the last word of the 2 MB RAM. Each must return 0 and name its reason on stderr.
TEST_F(DmaTest, HostCdDeliveryWritesAndRefusesBadRequests) {
    const u32 words[3] = {0xCAFE0001u, 0xCAFE0002u, 0xCAFE0003u};
    struct Refusal {
        u32 address;
        const void *data;
        u32 length;
        const char *message;
    };
    const Refusal refusals[] = {
        {0x8000, words, 6, "not word-aligned"},
        {0x8002, words, 8, "not word-aligned"},
        {0x8000, nullptr, 8, "no data"},
        {0x801FFFFC, words, 8, "does not fit"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.message);
        testing::internal::CaptureStderr();
        EXPECT_EQ(dma_host_cdrom_write(r.address, r.data, r.length, 7), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(r.message), std::string::npos);
    }
    EXPECT_EQ(ram(0x8000), 0u);
    // The first of the two words would have fit here, so a zero shows that the range is checked
    // before anything is written.
    EXPECT_EQ(ram(0x1FFFFC), 0u);
    EXPECT_EQ(cd_dma_log_get_total(), 0u);

    EXPECT_EQ(dma_host_cdrom_write(0x80008000u, words, 12, 42), 1);
    EXPECT_EQ(ram(0x8008), 0xCAFE0003u);
    EXPECT_EQ(cd_dma_log_get_total(), 1u);
    // The depth counter and current channel must be back at their idle values, 0 and -1, once the
    // delivery returns.
    EXPECT_EQ(g_dma_exec_depth, 0);
    EXPECT_EQ(g_dma_cur_ch, -1);
    // A zero length succeeds even without data.
    EXPECT_EQ(dma_host_cdrom_write(0x8000, nullptr, 0, -1), 1);
}

TEST_F(DmaTest, GuestSubWordStoresMergeIntoRegisters) {
    // Interrupt enables through the upper half-word, then a byte write that starts OTC.
    psx_write_half(DICR + 2, 0x00C0u);  // bits 22 and 23
    EXPECT_EQ(dma_get_dicr(), (1u << 23) | (1u << 22));
    psx_write_word(madr(6), 0x200);
    psx_write_word(bcr(6), 2);
    psx_write_word(chcr(6), 0x00000002u);
    EXPECT_EQ(ram(0x200), 0u);
    // Byte 3 of CHCR holds bits 24 to 31, so 0x11 sets busy and trigger. The low byte stored
    // earlier must survive the merge for the transfer to run.
    psx_write_byte(chcr(6) + 3, 0x11u);
    EXPECT_EQ(ram(0x200), 0x1FCu);
    EXPECT_EQ(g_i_stat & IRQ3, IRQ3);
    // Acknowledging by byte leaves the enables alone.
    psx_write_byte(DICR + 3, 0x40u);
    EXPECT_EQ(dma_get_dicr(), (1u << 23) | (1u << 22));
}

// Offset 12 of a channel block reads as 0 without counting as open bus, while the address past
// DICR also reads 0 but adds one to the counter.
TEST_F(DmaTest, OpenBusAndUnusedOffsets) {
    const u64 before = g_io_openbus_reads;
    EXPECT_EQ(dma_read(0x1F80108Cu), 0u);
    EXPECT_EQ(g_io_openbus_reads, before);
    EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
    EXPECT_EQ(g_io_openbus_reads, before + 1);
    EXPECT_EQ(dma_read(DPCR), 0x0FFFFFFFu);
}

// Every start goes into the device event ring with its word count, every
// completion after it, and the DMA interrupt it raises; a cancelled transfer
// has no completion.
TEST_F(DmaTest, StartsAndCompletionsReachTheEventRing) {
    dma_write(DICR, (1u << 23) | (1u << 20) | (1u << 22));
    std::vector<RecordedEvent> &events = record_device_events();
    dma_write(madr(4), 0x2000);
    dma_write(bcr(4), (2u << 16) | 8u);
    dma_write(chcr(4), 0x01000201u);
    EXPECT_EQ(events, (std::vector<RecordedEvent>{{5, 4, 16}})) << "the SPU's 16 words, completion still due";
    run(16 * 48);
    // Kind 5 is a start with channel and word count, kind 3 the raised interrupt and kind 6 the
    // completion. The interrupt is recorded ahead of the completion that caused it.
    EXPECT_EQ(events, (std::vector<RecordedEvent>{{5, 4, 16}, {3, 3, 1}, {6, 4, 0}}));
    events.clear();
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 4);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(events, (std::vector<RecordedEvent>{{5, 6, 4}, {6, 6, 0}})) << "a flag pending: no second interrupt";
    events.clear();
    // MADR is written again because the first transfer moved it; BCR still holds 2 blocks of 8,
    // hence 16 words again.
    dma_write(madr(4), 0x2000);
    dma_write(chcr(4), 0x01000201u);
    dma_write(chcr(4), 0x00000201u);
    run(16 * 48);
    EXPECT_EQ(events, (std::vector<RecordedEvent>{{5, 4, 16}})) << "cancelled";
    // A linked list over the table: its start, and its completion once walked.
    events.clear();
    // The table built above at 0x100 serves as a list of empty nodes: the top byte of each word,
    // the node's length, is 0, and 0x00FFFFFF at 0xF4 ends the walk. Channel 2 is not enabled in
    // DICR, so only two events appear.
    dma_write(madr(2), 0x100);
    dma_write(bcr(2), 0);
    dma_write(chcr(2), 0x01000401u);
    run(64);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ((std::pair{events[0].kind, events[0].detail}), (std::pair{5, 2}));
    EXPECT_EQ(events[1], (RecordedEvent{6, 2, 0}));
}

using DmaDeathTest = DmaTest;

// 0x11 blocks of 0x8000 words make 0x88000 words. The halt ends the process, so the CHCR write
// runs inside EXPECT_DEATH, whose child process dies instead of the test run.
TEST_F(DmaDeathTest, OversizedBlockHalts) {
    dma_write(madr(2), 0x1000);
    dma_write(bcr(2), (0x11u << 16) | 0x8000u);
    EXPECT_DEATH(dma_write(chcr(2), 0x01000201u),
                 "DMA ch2 insane transfer length 0x88000 words \\(MADR=0x00001000 BCR=0x00118000 CHCR=0x01000201\\)");
}

}  // namespace
