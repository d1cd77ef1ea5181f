// The CD-ROM controller through its registers on the cycle model: the command
// table, second responses, read pacing, ordering of interrupts, the sector
// ring and data FIFO, warm routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cdrom.h"
#include "cdrom_internal.h"
#include "cdrom_test_util.h"
#include "memory.h"
#include "psx_cycles.h"

namespace {

using Bytes = std::vector<u8>;

// A command to be settled before the one a table row measures.
struct Step {
    u8 cmd;
    Bytes params;
};

// Runs a command to its first interrupt and acknowledges it.
Bytes settle(u8 cmd, const Bytes &params = {}) {
    cd_command(cmd, params);
    EXPECT_NE(cd_run_to_raise(20000), 0u) << "command " << int(cmd);
    // Taken before the acknowledge, which can run a queued command or deliver a second response
    // and so replace these bytes.
    const Bytes r = cd_response();
    cd_ack();
    return r;
}

// A null path makes cd_reset start with an empty drive.
const char *disc_path(bool disc) { return disc ? cd_test_disc().cue.c_str() : nullptr; }

// The end of the disc as GetTD gives it: minute and second in BCD, the sector dropped. The 150 are
// the two seconds before LBA 0. An image of 5000 sectors would end at 5150, which is 01:08.
Bytes disc_end_msf() {
    const u32 end = cd_test_disc().sectors + 150;
    return {to_bcd(end / 4500), to_bcd((end / 75) % 60)};
}

TEST(CdromCommandTest, FirstResponsesFollowTheTable) {
    struct Row {
        const char *what;
        bool disc;
        u8 cmd;
        Bytes params;
        Bytes response;  // the status byte is written first where S appears
        u8 irq;
        // Compared with the stored status, not the response. An error sets bit 0x01 in the
        // response only: a bad Setloc answers 0x03 while this stays 0x02.
        u8 stat_after;
    };
    const Bytes end = disc_end_msf();
    // Setloc wants valid BCD: sector 75 is past the last one, 74, and 0x0A has a digit above 9.
    // With only two parameters it still answers INT3 but stores no target. GetTD gives the disc
    // end for track 00, for AA and for no parameter at all.
    const std::vector<Row> rows = {
        {"Getstat", true, 0x01, {}, {0x02}, 3, 0x02},
        {"Getstat without disc", false, 0x01, {}, {0x10}, 3, 0x10},
        {"Test 0x20", true, 0x19, {0x20}, {0x94, 0x09, 0x19, 0xC0}, 3, 0x02},
        {"Test other", true, 0x19, {0x04}, {0x02}, 3, 0x02},
        {"Setloc valid", true, 0x02, {0x00, 0x02, 0x10}, {0x02}, 3, 0x02},
        {"Setloc bad sector", true, 0x02, {0x00, 0x02, 0x75}, {0x03, 0x10}, 5, 0x02},
        {"Setloc bad nibble", true, 0x02, {0x0A, 0x02, 0x00}, {0x03, 0x10}, 5, 0x02},
        {"Setloc 2 parameters", true, 0x02, {0x00, 0x02}, {0x02}, 3, 0x02},
        {"MotorOn, motor on", true, 0x07, {}, {0x03, 0x20}, 5, 0x02},
        {"MotorOn, motor off", false, 0x07, {}, {0x10}, 3, 0x10},
        {"GetTD 00", true, 0x14, {0x00}, {0x02, end[0], end[1]}, 3, 0x02},
        {"GetTD AA", true, 0x14, {0xAA}, {0x02, end[0], end[1]}, 3, 0x02},
        {"GetTD none", true, 0x14, {}, {0x02, end[0], end[1]}, 3, 0x02},
        {"GetTD 01", true, 0x14, {0x01}, {0x02, 0x00, 0x02}, 3, 0x02},
        {"GetTD without disc", false, 0x14, {0x00}, {0x11, 0x80}, 5, 0x10},
        {"GetTN", true, 0x13, {}, {0x02, 0x01, 0x01}, 3, 0x02},
        {"GetTN without image", false, 0x13, {}, {0x10, 0x01, 0x01}, 3, 0x10},
        {"GetID", true, 0x1A, {}, {0x02}, 3, 0x02},
        {"GetID without disc", false, 0x1A, {}, {0x10}, 3, 0x10},
        {"ReadN without disc", false, 0x06, {}, {0x11}, 5, 0x10},
        {"ReadS without disc", false, 0x1B, {}, {0x11}, 5, 0x10},
        {"SeekL without disc", false, 0x15, {}, {0x15}, 5, 0x10},
        {"SeekP without disc", false, 0x16, {}, {0x15}, 5, 0x10},
        {"Play without disc", false, 0x03, {}, {0x11}, 5, 0x10},
        {"Play a missing track", true, 0x03, {0x02}, {0x03, 0x10}, 5, 0x02},
        {"Play on a data track", true, 0x03, {}, {0x82}, 3, 0x82},
        {"Getparam", true, 0x0F, {}, {0x02, 0x00, 0x00, 0x00, 0x00}, 3, 0x02},
        {"Setmode", true, 0x0E, {0xA0}, {0x02}, 3, 0x02},
        {"Setfilter", true, 0x0D, {0x01, 0x02}, {0x02}, 3, 0x02},
        {"Mute", true, 0x0B, {}, {0x02}, 3, 0x02},
        {"Demute", true, 0x0C, {}, {0x02}, 3, 0x02},
        {"Init", true, 0x0A, {}, {0x02}, 3, 0x02},
        {"Init without disc", false, 0x0A, {}, {0x10}, 3, 0x10},
        {"Stop", true, 0x08, {}, {0x02}, 3, 0x02},
        {"Pause", true, 0x09, {}, {0x02}, 3, 0x02},
        {"ReadTOC", true, 0x1E, {}, {0x02}, 3, 0x02},
        {"GetlocL before any sector", true, 0x10, {}, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, 3, 0x02},
        {"GetlocP idle", true, 0x11, {}, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 3, 0x02},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        cd_reset(disc_path(row.disc));
        cd_command(row.cmd, row.params);
        // No cycle has run since the command: flag and response are there at once, and only the
        // raise on the interrupt line comes later.
        EXPECT_EQ(cd_irq_flag(), row.irq);
        EXPECT_EQ(cd_response(), row.response);
        EXPECT_EQ(cdrom_impl::g_cd.stat_reg, row.stat_after);
        EXPECT_EQ(cd_reg_read(0) & 0x18, 0x18) << "parameter FIFO emptied";
    }
    // Unknown codes answer an error with the status byte.
    for (u8 code : {0x00, 0x04, 0x05, 0x12, 0x17, 0x18, 0x1C, 0x1D, 0x1F, 0x20, 0x50, 0xFF}) {
        SCOPED_TRACE(int(code));
        cd_reset(disc_path(true));
        // The extra parameter shows that an unknown code answers the same error whatever it is
        // given.
        cd_command(code, {0x01});
        EXPECT_EQ(cd_irq_flag(), 5);
        EXPECT_EQ(cd_response(), Bytes{0x03});
        EXPECT_EQ(cdrom_impl::g_cd.stat_reg, 0x02) << "errors change only the response byte";
    }
}

TEST(CdromCommandTest, SetlocStoresOnlyAValidTarget) {
    cd_reset(disc_path(true));
    // Two parameters get a normal INT3 yet leave the target unset, so the response alone does not
    // tell whether a Setloc was stored.
    settle(0x02, {0x00, 0x02});
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    settle(0x02, {0x00, 0x02, 0x75});
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    const u64 generation = cdrom_get_stream_generation();
    settle(0x02, {0x01, 0x02, 0x03});
    // 01:02:03 is 62 x 75 + 3 - 150 = LBA 4503. An accepted target also moves the stream
    // generation on by one.
    EXPECT_EQ(cdrom_get_setloc_lba(), (1 * 60 + 2) * 75 + 3 - 150);
    EXPECT_EQ(cdrom_get_stream_generation(), generation + 1);
}

TEST(CdromCommandTest, SecondResponsesArriveAfterTheirDelays) {
    struct Row {
        const char *what;
        bool disc;
        int divisor;
        std::vector<Step> before;
        u8 cmd;
        // Cycles from the command to the moment the second response falls due; its raise comes
        // 5000 later.
        u64 delay;
        Bytes response;
        u8 irq;
    };
    // A divisor shortens the delays shown with one: 30000 / 4 = 7500 for MotorOn and 1806336 / 2 =
    // 903168 for a far seek. Divisor 0 is instant mode. The near seek first moves the target to
    // sector 10 and then to 12, so the distance is two sectors and the delay falls to 2048.
    const std::vector<Row> rows = {
        {"MotorOn", false, 1, {}, 0x07, 30000, {0x12}, 2},
        {"MotorOn at divisor 4", false, 4, {}, 0x07, 7500, {0x12}, 2},
        {"MotorOn in instant mode", false, 0, {}, 0x07, 17640, {0x12}, 2},
        {"Stop", true, 1, {}, 0x08, 30000, {0x00}, 2},
        {"Init", true, 1, {}, 0x0A, 131072, {0x02}, 2},
        {"GetID", true, 1, {}, 0x1A, 33868, {0x02, 0x00, 0x20, 0x00, 'V', 'X', 'C', 'A'}, 2},
        {"GetID without disc", false, 1, {}, 0x1A, 33868, {0x18, 0x80}, 5},
        {"SeekL far", true, 1, {{0x02, {0x00, 0x30, 0x00}}}, 0x15, 1806336, {0x22}, 2},
        {"SeekP far at divisor 2", true, 2, {{0x02, {0x00, 0x30, 0x00}}}, 0x16, 903168, {0x22}, 2},
        {"SeekL near", true, 1, {{0x02, {0x00, 0x02, 0x10}}, {0x02, {0x00, 0x02, 0x12}}}, 0x15, 2048, {0x22}, 2},
        {"Pause idle", true, 1, {}, 0x09, 5000, {0x02}, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        cd_reset(disc_path(row.disc));
        cdrom_set_speed(row.divisor);
        for (const Step &s : row.before) settle(s.cmd, s.params);
        const u64 t0 = cd_now();
        cd_command(row.cmd, {});
        const u64 first = cd_run_to_raise(10000);
        EXPECT_EQ(first, t0 + 5000);
        EXPECT_EQ(cd_irq_flag(), 3);
        cd_response();
        cd_ack();
        const u64 second = cd_run_to_raise(row.delay + 20000);
        // The second response waits for the first to be acknowledged, which happens here at the
        // first raise. GetID is due later, at 33868, and raises at t0 + 38868. The near seek is
        // due at 2048, before the acknowledge, so it counts from there and raises at t0 + 10000.
        EXPECT_EQ(second, std::max(t0 + row.delay, first) + 5000);
        EXPECT_EQ(cd_irq_flag(), row.irq);
        EXPECT_EQ(cd_response(), row.response);
        cd_ack();
        EXPECT_EQ(cd_run_to_raise(200000), 0u) << "nothing further";
    }
}

TEST(CdromCommandTest, PauseNearTheEndOfAFullDiscWaitsItsWholeDelay) {
    cd_reset(disc_path(true));
    settle(0x0E, {0x00});
    // 79:59:74 is 79 x 4500 + 59 x 75 + 74 = 359999 sectors from the start of the disc, the figure
    // used in the delay below.
    settle(0x02, {0x79, 0x59, 0x74});
    settle(0x06);
    const u64 t0 = cd_now();
    cd_command(0x09);
    ASSERT_EQ(cd_run_to_raise(10000), t0 + 5000);
    cd_ack();
    // (359999 - 150) x 42596 / 4500 + 1124584, doubled at single speed; 32 bits would wrap.
    const u64 delay = 9061668;
    // The clock already stands at t0 + 5000, so this ends 1000 cycles before the response is due.
    // The raise must then follow 6000 cycles later; a delay cut short by overflow would have come
    // during this run.
    cd_run(delay - 6000);
    EXPECT_EQ(cd_run_to_raise(20000), t0 + delay + 5000);
    EXPECT_EQ(cd_irq_flag(), 2);
    EXPECT_EQ(cd_response(), Bytes{0x02});
}

// Interrupt-driven guest: acknowledges each interrupt when line 2 rises.
TEST(CdromReadTest, DataReadyFollowsTheSectorPeriodAtNativeSpeed) {
    struct Row {
        u8 mode;
        u64 first;
        u64 period;
    };
    // Double speed passes 150 sectors a second, 33868800 / 150 = 225792 cycles each, and single
    // speed takes twice that. The first sector comes after two periods.
    for (const Row &row : {Row{0x80, 451584, 225792}, Row{0x00, 903168, 451584}}) {
        SCOPED_TRACE(int(row.mode));
        cd_reset(disc_path(true));
        settle(0x0E, {row.mode});
        settle(0x02, {0x00, 0x02, 0x16});
        const u64 t0 = cd_now();
        cd_command(0x06);
        ASSERT_EQ(cd_run_to_raise(10000), t0 + 5000);
        EXPECT_EQ(cd_response(), Bytes{0x22});
        cd_ack();
        // Each due time is counted from the one before, not from the raise or the acknowledge, so
        // the 5000 cycles before a raise do not add up from sector to sector.
        u64 due = t0 + row.first;
        for (int sector = 0; sector < 3; ++sector) {
            EXPECT_EQ(cd_run_to_raise(row.first + 10000), due + 5000) << "sector " << sector;
            EXPECT_EQ(cd_irq_flag(), 1);
            EXPECT_EQ(cd_response(), Bytes{0x22});
            EXPECT_EQ(cdrom_get_delivered_lba(), 16 + sector);
            cd_ack();
            due += row.period;
        }
        EXPECT_EQ(cdrom_get_dataready_fires(), 3u);
    }
}

// Polling guest: acknowledges as soon as the flag shows, so no sector waits.
TEST(CdromReadTest, SpeedModesSetFirstDelayAndPeriod) {
    struct Row {
        const char *what;
        u8 mode;
        int divisor;
        int instant;
        s32 first;
        s32 period;
    };
    // Sector periods are divided by the divisor. Instant mode divides 564480 by the budget: 32
    // gives 17640, while 4096 would give 137 and is held at 500. Mode bit 0x08 turns the divisor
    // off, so that row runs at the native 451584 and 225792.
    const Row rows[] = {
        {"double", 0x80, 1, 32, 451584, 225792},
        {"single", 0x00, 1, 32, 903168, 451584},
        {"double, divisor 2", 0x80, 2, 32, 225792, 112896},
        {"single, divisor 2", 0x00, 2, 32, 451584, 225792},
        {"double, divisor 4", 0x80, 4, 32, 112896, 56448},
        {"single, divisor 4", 0x00, 4, 32, 225792, 112896},
        {"instant", 0x80, 0, 32, 17640, 17640},
        {"instant at budget 4096", 0x80, 0, 4096, 500, 500},
        {"XA filter keeps native pace", 0x88, 4, 32, 451584, 225792},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        cd_reset(disc_path(true));
        cdrom_set_speed(row.divisor);
        cdrom_set_instant_rate(row.instant);
        settle(0x0E, {row.mode});
        settle(0x02, {0x00, 0x02, 0x16});
        const u64 t0 = cd_now();
        cd_command(0x06);
        EXPECT_EQ(cdrom_impl::g_cd.read_delay, row.first);
        // The INT3 is cleared at once, without waiting for its raise, so it cannot hold back a
        // sector that is due after only 500 cycles.
        cd_ack();
        std::vector<u64> taken;
        s32 seen = cdrom_get_delivered_lba();
        // Stepping one cycle at a time gives exact delivery times. The slowest row needs 903168 +
        // 2 x 451584 = 1806336 cycles, so the limit of 2000000 lets it finish and still ends a run
        // that is stuck.
        for (u64 i = 0; taken.size() < 3 && i < 2000000; ++i) {
            psx_advance_cycles(1);
            if (cdrom_get_delivered_lba() != seen) {
                seen = cdrom_get_delivered_lba();
                taken.push_back(cd_now() - t0);
            }
            if (cdrom_impl::g_cd.irq_flag) cd_ack();
        }
        ASSERT_EQ(taken.size(), 3u);
        // Measured at delivery and not at the raise, so there are no 5000 cycles to add here.
        EXPECT_EQ(taken[0], u64(row.first));
        EXPECT_EQ(taken[1] - taken[0], u64(row.period));
        EXPECT_EQ(taken[2] - taken[1], u64(row.period));
    }
}

TEST(CdromReadTest, DeadlineNeedsInterruptBitTwo) {
    cd_reset(disc_path(true));
    cd_command(0x1A);
    EXPECT_EQ(cdrom_cycles_to_irq(~0u), 5000u);
    EXPECT_EQ(cdrom_cycles_to_irq(~4u), PSX_NO_EVENT);
    cd_ack();
    // Nothing has run since the command, so the whole delay of the second response is left. The
    // answer is the moment it falls due, not its raise 5000 cycles later.
    EXPECT_EQ(cdrom_cycles_to_irq(~0u), 33868u);
    EXPECT_EQ(cdrom_cycles_to_irq(0), PSX_NO_EVENT);
    cd_reset(disc_path(true));
    EXPECT_EQ(cdrom_cycles_to_irq(~0u), PSX_NO_EVENT) << "idle";
    cd_command(0x01);
    ASSERT_NE(cd_run_to_raise(10000), 0u);
    // The raise has happened and nothing more can come until the guest acknowledges, so there is
    // no time to give.
    EXPECT_EQ(cdrom_cycles_to_irq(~0u), PSX_NO_EVENT) << "raised, waiting for the acknowledge";
}

TEST(CdromOrderTest, OnlyTheNewestQueuedCommandRuns) {
    cd_reset(disc_path(true));
    cd_command(0x01);
    ASSERT_EQ(cd_irq_flag(), 3);
    // While INT3 is unacknowledged a new command is only queued. The queue holds one, so the Test
    // command below takes the place of this Setloc, parameters included.
    cd_command(0x02, {0x00, 0x02, 0x20});
    EXPECT_EQ(cd_reg_read(0) & 0x80, 0x80) << "busy while queued";
    cd_command(0x19, {0x20});
    EXPECT_EQ(cd_response(), Bytes{0x02}) << "Getstat's answer still readable";
    // The acknowledge runs the queued command inside the register write: busy clears and the new
    // flag and response are there with no cycle run.
    cd_ack();
    EXPECT_EQ(cd_reg_read(0) & 0x80, 0);
    EXPECT_EQ(cd_irq_flag(), 3);
    EXPECT_EQ(cd_response(), (Bytes{0x94, 0x09, 0x19, 0xC0}));
    EXPECT_EQ(cdrom_get_setloc_lba(), -1) << "the replaced Setloc never ran";
}

TEST(CdromOrderTest, ANewCommandCancelsThePendingSecondResponse) {
    cd_reset(disc_path(true));
    settle(0x02, {0x00, 0x02, 0x16});
    settle(0x06);
    cd_command(0x09);
    ASSERT_NE(cd_run_to_raise(10000), 0u);
    cd_ack();
    // A command that arrives after Pause's first response drops the second one. Pause had already
    // stopped the read, which is why Getstat answers 0x02 and not 0x22.
    cd_command(0x01);
    ASSERT_NE(cd_run_to_raise(10000), 0u);
    EXPECT_EQ(cd_irq_flag(), 3);
    EXPECT_EQ(cd_response(), Bytes{0x02}) << "Pause cleared the read bit";
    cd_ack();
    // At single speed and LBA 16 the Pause's INT2 would fall due about 2250000 cycles after its
    // command, so this wait is long enough to have seen it.
    EXPECT_EQ(cd_run_to_raise(3000000), 0u) << "no INT2 of the Pause, no sector";
}

TEST(CdromOrderTest, ADueSecondResponseArrivesInsideTheAcknowledge) {
    cd_reset(disc_path(true));
    cd_command(0x1A);
    // 40000 cycles take the clock past GetID's 33868, but the second response stays back while the
    // first is unacknowledged.
    cd_run(40000);
    ASSERT_EQ(cd_irq_flag(), 3);
    // Clears the bit left by the INT3, so the next raise seen can only be that of the second
    // response.
    g_i_stat = 0;
    const u64 ack_at = cd_now();
    cd_ack();
    EXPECT_EQ(cd_irq_flag(), 2) << "set inside the write";
    EXPECT_EQ(cd_response().size(), 8u);
    // The raise keeps its 5000 cycles even for a response that was overdue; they count from the
    // acknowledge.
    EXPECT_EQ(cd_run_to_raise(10000), ack_at + 5000);
}

TEST(CdromOrderTest, MaskedInterruptIsRaisedOnceEnabled) {
    cd_reset(disc_path(true));
    // With index 1 selected, register 2 is the interrupt enable. Zero keeps the line down but does
    // not stop the command from setting its flag.
    cd_reg_write(0, 1);
    cd_reg_write(2, 0x00);
    cd_command(0x01);
    EXPECT_EQ(cd_run_to_raise(20000), 0u);
    EXPECT_EQ(cd_irq_flag(), 3) << "flag set and readable";
    // The index is selected again because the command in between goes through the same index
    // register.
    cd_reg_write(0, 1);
    cd_reg_write(2, 0x1F);
    const u64 raised = cd_run_to_raise(10);
    EXPECT_NE(raised, 0u);
    // The 5000 cycles had long run out under the mask, so enabling raises the line at once instead
    // of starting a new wait.
    EXPECT_EQ(raised, cd_now());
}

// Reads `count` words by the DMA entry points.
Bytes dma_drain(u32 words) {
    Bytes out;
    for (u32 i = 0; i < words; ++i) {
        // Stops early when the FIFO is empty, so a sector that is too short shows up as a shorter
        // result and not as trailing zeros.
        if (!cdrom_dma_ready()) break;
        const u32 w = cdrom_dma_read();
        // The lowest byte of a DMA word is the first byte of the sector data.
        for (int b = 0; b < 4; ++b) out.push_back(u8(w >> (8 * b)));
    }
    return out;
}

// Starts a read at `lba` in `mode` and runs to its first data-ready interrupt.
void read_first_sector(u8 mode, u32 lba) {
    settle(0x0E, {mode});
    // LBA 0 lies two seconds into the disc, 150 sectors. LBA 20 becomes 170, which is 00:02:20.
    const u32 at = lba + 150;
    settle(0x02, {to_bcd(at / 4500), to_bcd((at / 75) % 60), to_bcd(at % 75)});
    settle(0x06);
    cd_reg_write(0, 0);
    // Sets the request bit so that the sector is loaded into the data FIFO when it arrives. It
    // comes after ReadN because starting a stream clears the bit.
    cd_reg_write(3, 0x80);
    ASSERT_NE(cd_run_to_raise(1000000), 0u);
    // INT1 is left unacknowledged for the caller, who can read the sector and decide when the next
    // may come.
    ASSERT_EQ(cd_irq_flag(), 1);
}

TEST(CdromFifoTest, SectorSizesAndDmaWordCounts) {
    struct Row {
        const char *what;
        bool raw_image;
        u8 mode;
        u32 bytes;
        u32 words;
    };
    // A cooked image holds user data only, so its whole sector is a made-up 12-byte header and the
    // 2048 bytes: 2060 bytes or 515 words. A raw image gives the 2352 stored bytes less the 12 of
    // sync: 2340 bytes or 585 words.
    const Row rows[] = {
        {"user data", true, 0x80, 2048, 512},
        {"whole sector", true, 0xA0, 2340, 585},
        {"whole sector from a cooked image", false, 0xA0, 2060, 515},
        {"user data from a cooked image", false, 0x80, 2048, 512},
    };
    const u32 lba = 20;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        cd_reset(row.raw_image ? cd_test_disc().cue.c_str() : cd_test_disc().iso.c_str());
        ASSERT_EQ(cdrom_has_disc(), 1);
        settle(0x0E, {row.mode});
        // Before a sector arrives the count can come only from the mode. It is 585 for whole
        // sectors even with the cooked image, and falls to 515 once one is loaded.
        EXPECT_EQ(cdrom_dma_sector_word_count(), (row.mode & 0x20) ? 585u : 512u) << "before any sector";
        read_first_sector(row.mode, lba);
        EXPECT_EQ(cdrom_dma_sector_word_count(), row.words);
        Bytes expect;
        const Bytes user = disc_user_sector(lba);
        if (row.bytes == 2048) {
            expect = user;
        } else if (row.bytes == 2340) {
            const Bytes raw = disc_raw_sector(lba);
            expect.assign(raw.begin() + 12, raw.end());
        } else {
            // Minute, second, sector and mode byte, then eight zero bytes of subheader. The fixed
            // 00:02 holds for LBAs below 75, and lba % 75 is the sector because the 150 ahead of
            // LBA 0 are two whole seconds.
            expect = {0x00, 0x02, to_bcd(lba % 75), 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
            expect.insert(expect.end(), user.begin(), user.end());
        }
        Bytes got = dma_drain(row.words);
        got.resize(std::min<size_t>(got.size(), row.bytes));
        EXPECT_EQ(got, expect);
        EXPECT_EQ(cdrom_dma_ready(), 0) << "FIFO consumed";
        // Reading on past the end gives zeros and does not wrap to the start of the sector.
        EXPECT_EQ(cdrom_dma_read(), 0u);
    }
}

TEST(CdromFifoTest, RequestBitReloadsTheSameSectorAndByteReadsFollow) {
    cd_reset(cd_test_disc().cue.c_str());
    read_first_sector(0x80, 18);
    const Bytes expect = disc_user_sector(18);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Bytes got;
        while (cd_reg_read(0) & 0x40) got.push_back(cd_reg_read(2));
        EXPECT_EQ(got, expect);
        EXPECT_EQ(cd_reg_read(2), 0) << "exhausted";
        // Setting the request bit again refills the FIFO from the start of the same sector. No new
        // sector has to arrive.
        cd_reg_write(0, 0);
        cd_reg_write(3, 0x80);
    }
    // The second pass ended with a reload, so the FIFO is full here and the empty status below is
    // the work of this write.
    cd_reg_write(3, 0x00);
    EXPECT_EQ(cd_reg_read(0) & 0x40, 0) << "bit 7 clear empties the FIFO";
}

TEST(CdromReadTest, GetlocLReportsTheLastSectorHeaderOnceOneArrived) {
    cd_reset(cd_test_disc().cue.c_str());
    settle(0x02, {0x00, 0x02, 0x20});
    settle(0x06);
    cd_command(0x10);
    EXPECT_EQ(cd_irq_flag(), 5);
    // 0x23 is the reading status 0x22 with the error bit added. Starting a read makes the old
    // header useless, so GetlocL refuses until a sector of the new stream arrives.
    EXPECT_EQ(cd_response(), (Bytes{0x23, 0x80})) << "header stale until the first sector";
    cd_ack();
    ASSERT_NE(cd_run_to_raise(1000000), 0u);
    cd_ack();
    cd_command(0x10);
    EXPECT_EQ(cd_irq_flag(), 3);
    const Bytes raw = disc_raw_sector(20);
    // Header and subheader, eight bytes that follow the 12 sync bytes of the raw sector.
    EXPECT_EQ(cd_response(), Bytes(raw.begin() + 12, raw.begin() + 20));
}

TEST(CdromReadTest, ReadAtTheCurrentPositionKeepsTheStreamRunning) {
    using cdrom_impl::g_cd;
    cd_reset(cd_test_disc().cue.c_str());
    read_first_sector(0x80, 20);
    cd_ack();
    // Sector 20 has just been delivered, so 21 is where the stream goes next anyway. ReadN then
    // counts as a continuation and must not start over.
    settle(0x02, {0x00, 0x02, 0x21});
    const s32 delay = g_cd.read_delay;
    const u64 starts = g_cd.counters.stream_starts;
    cd_command(0x06);
    EXPECT_EQ(cd_irq_flag(), 3);
    EXPECT_EQ(cd_response(), Bytes{0x22});
    EXPECT_EQ(g_cd.read_delay, delay) << "no new first-sector delay";
    EXPECT_EQ(g_cd.counters.stream_starts, starts);
    EXPECT_EQ(g_cd.request_reg & 0x80, 0x80) << "no restart, request bit kept";
    cd_ack();
    // 300000 cycles cover one period of 225792 but not a first-sector delay of 451584, so a
    // restarted stream would run out of time here.
    ASSERT_NE(cd_run_to_raise(300000), 0u);
    EXPECT_EQ(cdrom_get_delivered_lba(), 21);
}

// Sector due times while the guest leaves INT1 unacknowledged.
std::vector<u64> due_times_without_acknowledge(int divisor) {
    cd_reset(cd_test_disc().cue.c_str());
    cdrom_set_speed(divisor);
    settle(0x0E, {0x80});
    settle(0x02, {0x00, 0x02, 0x20});
    settle(0x06);
    std::vector<u64> taken;
    // The delivered LBA changes when a sector is taken from the disc, even if its interrupt is
    // held back, so it shows the timing with INT1 still pending.
    s32 seen = cdrom_get_delivered_lba();
    for (u64 i = 0; taken.size() < 2 && i < 2000000; ++i) {
        psx_advance_cycles(1);
        if (cdrom_get_delivered_lba() != seen) {
            seen = cdrom_get_delivered_lba();
            taken.push_back(cd_now());
        }
    }
    return taken;
}

TEST(CdromReadTest, AnAcceleratedReadWaitsUpToOneNativePeriodForTheGuest) {
    const std::vector<u64> native = due_times_without_acknowledge(1);
    ASSERT_EQ(native.size(), 2u);
    EXPECT_EQ(native[1] - native[0], 225792u) << "native speed never waits";
    const std::vector<u64> fast = due_times_without_acknowledge(2);
    ASSERT_EQ(fast.size(), 2u);
    const u64 gap = fast[1] - fast[0];
    // Divisor 2 makes the period 112896. While INT1 is pending the drive holds the next sector for
    // up to 225792 cycles more, so the gap is 338688. The guest gets as long as on a real drive
    // before it can lose a sector.
    EXPECT_GE(gap, 225792u + 112896u) << "one native period waited, then the fast period";
    // The end of the wait is noticed only when the controller is serviced, so the gap may run over
    // by up to one service step.
    EXPECT_LE(gap, 225792u + 112896u + PSX_DEADLINE_MAX_STEP) << "within one service step";
}

TEST(CdromFifoTest, AnAcknowledgeLessGuestHoldsAndLosesSectors) {
    cd_reset(cd_test_disc().cue.c_str());
    read_first_sector(0x80, 24);
    EXPECT_EQ(dma_drain(512), disc_user_sector(24)) << "the first sector, loaded at its INT1";
    // Two more sectors fall due while INT1 stays unacknowledged.
    cd_run(2 * 225792);
    EXPECT_EQ(cd_run_to_raise(1), 0u);
    // Sector 25 is held because INT1 is still up. Sector 26 then takes its place, so two were held
    // and one of them was lost.
    EXPECT_EQ(cdrom_impl::g_cd.counters.int1_pended, 2u);
    EXPECT_EQ(cdrom_impl::g_cd.counters.int1_lost, 1u);
    EXPECT_EQ(cd_irq_flag(), 1);
    cd_response();
    const u64 ack_at = cd_now();
    cd_ack();
    // A held INT1 comes 500 cycles after the acknowledge, and its raise the usual 5000 after that.
    EXPECT_EQ(cd_run_to_raise(10000), ack_at + 500 + 5000);
    EXPECT_EQ(cd_irq_flag(), 1);
    EXPECT_EQ(cd_response(), Bytes{0x22});
    EXPECT_EQ(dma_drain(512), disc_user_sector(26)) << "the guest sees only the newer sector";
    // One for sector 24 and one for 26; the lost sector 25 never counts as fired.
    EXPECT_EQ(cdrom_get_dataready_fires(), 2u);
}

TEST(CdromSpeedTest, GameDivisorTakesEffectAtGameStartAndBudgetIsClamped) {
    cd_reset(cd_test_disc().cue.c_str());
    // The game's divisor is only stored here. Loading before the game starts keeps native speed
    // until cdrom_notify_game_started applies it.
    cdrom_set_game_speed(4);
    EXPECT_EQ(cdrom_get_speed(), 1);
    cdrom_notify_game_started();
    EXPECT_EQ(cdrom_get_speed(), 4);
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_get_speed(), 1) << "init returns to native speed";
    EXPECT_EQ(cdrom_has_disc(), 1) << "init without a path keeps the image";
    // Budgets are held between 1 and 4096, so zero and negative values become 1 and can never be
    // divided by.
    for (auto [given, kept] : {std::pair{0, 1}, {1, 1}, {64, 64}, {4096, 4096}, {5000, 4096}, {-3, 1}}) {
        cdrom_set_instant_rate(given);
        EXPECT_EQ(cdrom_get_instant_rate(), kept) << given;
    }
}

TEST(CdromWarmRouteTest, MatcherArmsFollowsAndDisarms) {
    using cdrom_impl::g_cd;
    cd_reset(cd_test_disc().cue.c_str());
    const s32 a = 1000, b = 1200, c = 1400, d = 1600;
    const s32 entries[2] = {b, c};
    // The route is armed by a Setloc to LBA 1000 and expects 1200 and then 1400. The last
    // argument, 64, is the pace its reads run at.
    cdrom_register_warm_route(a, entries, 2, 64);
    auto setloc = [](s32 lba) {
        // LBA 1000 becomes 1150, which is 00:15:25.
        const u32 at = u32(lba + 150);
        settle(0x02, {to_bcd(at / 4500), to_bcd((at / 75) % 60), to_bcd(at % 75)});
    };
    setloc(a);
    EXPECT_TRUE(g_cd.warm_armed);
    EXPECT_FALSE(g_cd.warm_active);
    setloc(b);
    EXPECT_TRUE(g_cd.warm_active);
    EXPECT_EQ(g_cd.counters.warm_matches, 1u);
    // The index of the entry expected next: 1 once the first entry has matched.
    EXPECT_EQ(g_cd.warm_next, 1);
    setloc(b);
    EXPECT_EQ(g_cd.warm_next, 1) << "a repeat changes nothing";
    cd_command(0x06);
    // 8820 cycles for the first sector although the speed is still native: an active route
    // overrides the divisor.
    EXPECT_EQ(g_cd.read_delay, 564480 / 64) << "the route's pace";
    cd_ack();
    setloc(c);
    // Now equal to the number of entries. A finished route stays active, so reads at its last
    // target keep the pace until a Setloc goes elsewhere.
    EXPECT_EQ(g_cd.warm_next, 2);
    EXPECT_TRUE(g_cd.warm_active);
    setloc(d);
    // A target off the route ends the pace and the arming together, so only another Setloc to 1000
    // can start it again.
    EXPECT_FALSE(g_cd.warm_active);
    EXPECT_FALSE(g_cd.warm_armed);
    EXPECT_EQ(g_cd.counters.warm_mismatches, 1u);
}

TEST(CdromWarmRouteTest, BadRegistrationsAreIgnored) {
    using cdrom_impl::g_cd;
    cd_reset(cd_test_disc().cue.c_str());
    std::vector<s32> many(65, 5);
    // Each of these breaks one rule: more than 64 entries, a negative trigger, no list, and an
    // empty list. None may take up a route slot or turn matching on.
    cdrom_register_warm_route(10, many.data(), 65, 8);
    cdrom_register_warm_route(-1, many.data(), 1, 8);
    cdrom_register_warm_route(10, nullptr, 1, 8);
    cdrom_register_warm_route(10, many.data(), 0, 8);
    EXPECT_EQ(g_cd.warm_routes_count, 0);
    EXPECT_FALSE(g_cd.warm_configured);
    // 64 entries is the longest list accepted, so each of these is valid by itself. The table
    // holds 16, and the seventeenth is dropped.
    for (int i = 0; i < 17; ++i) cdrom_register_warm_route(i, many.data(), 64, 9000);
    EXPECT_EQ(g_cd.warm_routes_count, 16);
    EXPECT_EQ(g_cd.warm_routes[0].rate, 4096) << "rate clamped";
    cdrom_warm_route_set_enabled(0);
    EXPECT_FALSE(g_cd.warm_enabled);
}

}  // namespace

namespace seam {
// The services are plain function pointers and cannot carry state, so the callbacks report through
// these globals. The test clears them before use.
std::vector<std::vector<s32>> events;
int spu_resets = 0;
s32 audio_lba = -1;
void record(int kind, int sub) { events.push_back({kind, sub}); }
void record_aux(int kind, int sub, s32 value) { events.push_back({kind, sub, value}); }
void spu_reset() { ++spu_resets; }
// Returning 1 claims the sector for the audio decoder. With audio_lba at -1 no sector is claimed.
int xa(const u8 *, s32 lba, XaSectorHeader *) { return lba == audio_lba ? 1 : 0; }
}  // namespace seam

TEST(CdromServicesTest, NeighboursSeeEventsAndDecideAudioSectors) {
    cd_reset(cd_test_disc().cue.c_str());
    seam::events.clear();
    seam::spu_resets = 0;
    seam::audio_lba = 21;
    CdromServices services{};
    services.event_ring_record = seam::record;
    services.event_ring_record_aux = seam::record_aux;
    services.spu_cd_audio_reset = seam::spu_reset;
    services.maybe_deliver_xa_audio = seam::xa;
    cdrom_set_services(&services);

    settle(0x0E, {0x80});
    EXPECT_EQ(seam::spu_resets, 1) << "Setmode without XA cuts CD audio";
    // The third number is the value passed along: command code 0x0E, then interrupt flag 3. The
    // last event has two numbers because it came through the callback without a value.
    EXPECT_EQ(seam::events, (std::vector<std::vector<s32>>{{9, 17, 0x0E}, {10, 19, 3}, {3, 2}}));
    settle(0x02, {0x00, 0x02, 0x20});
    // Dropped so that index 1 below counts from the ReadN.
    seam::events.clear();
    settle(0x06);
    EXPECT_EQ(seam::events[1], (std::vector<s32>{9, 18, 451584})) << "stream armed with its first delay";

    // LBA 21 is audio for the decoder: not filed, no INT1; LBA 22 follows one period later.
    std::vector<s32> delivered;
    for (int i = 0; i < 2; ++i) {
        // On the second round this runs through LBA 21 without stopping and on to 22, two periods
        // of 225792, well inside the limit.
        ASSERT_NE(cd_run_to_raise(1000000), 0u);
        EXPECT_EQ(cd_irq_flag(), 1);
        delivered.push_back(cdrom_get_delivered_lba());
        cd_ack();
    }
    EXPECT_EQ(delivered, (std::vector<s32>{20, 22}));
    EXPECT_EQ(cdrom_get_dataready_fires(), 2u);
    // Detaches the callbacks so that later tests do not record into these globals.
    cdrom_set_services(nullptr);
}

// Getstat, Setmode (double speed), Setloc, a read of `sectors` sectors and
// Pause, each answer awaited through `raise(limit)`.
template <class Raise>
void getstat_read_pause(int sectors, Raise &&raise) {
    cd_command(0x01);
    // The callable must also acknowledge. Otherwise the next command would only be queued behind
    // the pending interrupt.
    raise(20000);
    cd_command(0x0E, {0x80});
    raise(20000);
    cd_command(0x02, {0x00, 0x02, 0x16});
    raise(20000);
    cd_command(0x06);
    raise(20000);
    // The first sector needs 451584 cycles and 5000 to raise, which 500000 covers.
    for (int sector = 0; sector < sectors; ++sector) raise(500000);
    cd_command(0x09);
    // Pause answers twice: INT3 at once, then INT2 after about 1120000 cycles at double speed.
    // With both, the sequence calls raise sectors + 6 times.
    raise(20000);
    raise(2000000);
}

// Skipping the steps of an idle advance changes nothing: a read, a pause, a
// masked interrupt enabled late and a lid cycle leave the same raises,
// responses, next-event answers and final state as running every step.
TEST(CdromIdleStepTest, IdleAdvancesLeaveTheSameTrailAsEveryStep) {
    struct Trail {
        std::vector<u64> events;
        std::vector<u8> state;
    };
    const auto run = [](int idle_step) {
        g_cdrom_idle_step = idle_step;
        Trail t;
        const auto note = [&t](u64 v) { t.events.push_back(v); };
        const auto raise = [&](u64 limit) {
            note(cd_run_to_raise(limit));
            note(cd_irq_flag());
            for (u8 b : cd_response()) note(b);
            // Asked before the acknowledge, so the next-event answer with an interrupt still
            // pending is compared as well.
            note(cdrom_cycles_to_irq(4));
            cd_ack();
        };
        cd_reset(disc_path(true));
        getstat_read_pause(3, raise);
        // The interrupt enable cleared: the next response waits, then shows once enabled.
        cd_reg_write(0, 1);
        cd_reg_write(2, 0x00);
        cd_reg_write(0, 0);
        cd_command(0x01);
        cd_run(50000);
        // The line is masked but the flag is set. The answer in that state must not depend on
        // skipped steps either.
        note(cdrom_cycles_to_irq(4));
        cd_reg_write(0, 1);
        cd_reg_write(2, 0x1F);
        cd_reg_write(0, 0);
        raise(20000);
        begin_tray_open_cycle();
        raise(20000);
        // Longer than the 67737600 cycles the lid stays open, so the close falls inside one long
        // idle advance.
        cd_run(80000000);
        cd_command(0x01);
        raise(20000);
        t.state.resize(cdrom_snapshot_bytes());
        cdrom_snapshot_write(t.state.data());
        // Both this run and later tests rely on the skipping being on unless they say otherwise.
        g_cdrom_idle_step = 1;
        return t;
    };
    const Trail every = run(0);
    const Trail idle = run(1);
    // Two empty trails would also be equal, so this makes sure there is something to compare.
    EXPECT_GT(every.events.size(), 20u);
    EXPECT_EQ(idle.events, every.events);
    // Compared by == inside EXPECT_TRUE so that a failure does not print the thousands of bytes of
    // both sections.
    EXPECT_TRUE(idle.state == every.state) << "controller state differs";
}

// A program polling I_STAT through commands, a read and a pause: the reads'
// steps take the controller's next event from the one before while it has
// nothing to do, so each interrupt must still appear on the cycle it falls
// due, read or no read on that cycle, with the quiet step on, off, and with
// every read bringing every device along; the controller ends the same.
TEST(CdromQuietStepTest, PolledInterruptsAppearOnTheCycleTheyFallDue) {
    struct Trail {
        std::vector<u64> raised;
        std::vector<u8> state;
    };
    const auto run = [](u32 spacing, int quiet, int lag) {
        g_psx_quiet_step = quiet;
        g_psx_counting_lag = lag;
        Trail t;
        cd_reset(disc_path(true));
        g_i_mask = 4u;
        // Times are kept relative to the start, since the runs compared begin at different cycle
        // counts.
        const u64 start = psx_cycle_count;
        const auto raise = [&](u64 limit) {
            u64 at = 0;
            for (u64 i = 1; i <= limit && at == 0; ++i) {
                psx_advance_cycles(1);
                // The value does not matter; the read itself is under test, because it can bring
                // devices up to date on that cycle.
                if (i % spacing == 0) (void)memory_io_read(0x1F801070u, 4);
                if (g_i_stat & 4u) at = psx_cycle_count - start;
            }
            // Cleared before the acknowledge, so a raise seen by the next wait is a new one.
            g_i_stat &= ~4u;
            t.raised.push_back(at);
            t.raised.push_back(cd_irq_flag());
            cd_ack();
        };
        getstat_read_pause(2, raise);
        cd_command(0x01);
        raise(20000);
        t.state.resize(cdrom_snapshot_bytes());
        cdrom_snapshot_write(t.state.data());
        g_psx_quiet_step = 1;
        g_psx_counting_lag = 1;
        return t;
    };
    // The reference reads on every cycle with both shortcuts off, so no event can be noticed late.
    const Trail every = run(1, 0, 0);
    // Two sectors make eight raises and the closing Getstat a ninth, each leaving a time and a
    // flag: 18 values. A zero among them would be a wait that ran out or a flag that was not set.
    EXPECT_EQ(every.raised.size(), 18u);
    EXPECT_EQ(std::count(every.raised.begin(), every.raised.end(), 0u), 0);
    // Different spacings make reads fall on, just before and well away from the cycles where an
    // interrupt is due.
    for (const u32 spacing : {1u, 3u, 7u, 50u}) {
        SCOPED_TRACE("a read every " + std::to_string(spacing) + " cycles");
        for (const int quiet : {0, 1}) {
            const Trail polled = run(spacing, quiet, 1);
            EXPECT_EQ(polled.raised, every.raised);
            EXPECT_TRUE(polled.state == every.state) << "controller state differs";
        }
        EXPECT_EQ(run(spacing, 1, 0).raised, every.raised);
    }
}
