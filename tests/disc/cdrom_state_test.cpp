// The controller's savestate section: round trips at each accepted size,
// resuming a read mid-way, the post-load boost, and refusals that change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cdrom.h"
#include "cdrom_internal.h"
#include "cdrom_test_util.h"
#include "psx_cycles.h"

namespace {

using Bytes = std::vector<u8>;

// The three lengths a section may have, each a prefix of the next. The ring part adds 20 bytes of
// magic, indexes and held delay, then eight slots of 2348 bytes: 4935 + 20 + 18784 = 23739. The
// tail adds a 4-byte magic and two flag bytes.
constexpr u32 kBase = 4935, kRing = 23739, kFull = 23745;

// The writer is given no length, so the buffer must have the size that cdrom_snapshot_bytes
// reports.
Bytes save() {
    Bytes b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

// Little-endian, byte by byte, because section fields sit at odd offsets such as 4935. The caller
// must leave four bytes of room at the offset.
void put32(Bytes &b, u32 at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
}
u32 get32(const Bytes &b, u32 at) {
    return u32(b[at]) | (u32(b[at + 1]) << 8) | (u32(b[at + 2]) << 16) | (u32(b[at + 3]) << 24);
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void settle(u8 cmd, const Bytes &params = {}) {
    cd_command(cmd, params);
    ASSERT_NE(cd_run_to_raise(20000), 0u) << "command " << int(cmd);
    cd_response();
    cd_ack();
}

// A double-speed read that has delivered one sector and is half-way to the next.
void reading_between_sectors() {
    cd_reset(cd_test_disc().cue.c_str());
    settle(0x0E, {0x80});
    settle(0x02, {0x00, 0x02, 0x16});
    settle(0x06);
    ASSERT_NE(cd_run_to_raise(500000), 0u);
    cd_response();
    cd_ack();
    // The raise came 5000 cycles after the sector fell due, so the drive is now about 105000
    // cycles into a period of 225792.
    cd_run(100000);
}

TEST(CdromStateTest, WriterMeasuresTheFullSection) { EXPECT_EQ(cdrom_snapshot_bytes(), kFull); }

TEST(CdromStateTest, EveryAcceptedSizeRoundTrips) {
    reading_between_sectors();
    // Values that differ from the defaults, so that a shorter section which falls back to them can
    // be told from one that kept the old state. The frame stamp is the exception: it is never
    // carried over.
    cdrom_impl::g_cd.setloc_pending = 1;
    cdrom_impl::g_cd.last_sector_header_stale = 1;
    cdrom_impl::g_cd.last_sector_frame = 77;
    const Bytes full = save();
    EXPECT_EQ(get32(full, 4781), 0u) << "frame stamp written as 0";
    for (u32 size : {kBase, kRing, kFull}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(cdrom_snapshot_validate(full.data(), size), 1);
        // Each size is cut from the same full section, so bytes past the given length must play no
        // part in the result.
        ASSERT_EQ(cdrom_snapshot_read(full.data(), size), 1);
        const Bytes again = save();
        EXPECT_TRUE(std::equal(full.begin(), full.begin() + kBase, again.begin()));
        if (size == kFull) {
            EXPECT_EQ(again, full);
        }
        if (size == kRing) {
            EXPECT_TRUE(std::equal(full.begin(), full.begin() + kRing, again.begin()));
            EXPECT_EQ(again[kRing + 4], 0) << "setloc_pending defaults to 0";
            EXPECT_EQ(again[kRing + 5], 0) << "header_stale defaults to 0";
        }
        if (size == kBase) {
            // Only slot 0 holds the data FIFO; no held data-ready time.
            EXPECT_EQ(get32(again, 4939), 0u);
            EXPECT_EQ(get32(again, 4943), 0u);
            EXPECT_EQ(get32(again, 4951), 0u);
            // Without a ring part, slot 0 is rebuilt from the data FIFO stored at offset 65. Its
            // size word, 2344 bytes into the slot, must match the FIFO's at 2413.
            EXPECT_TRUE(std::equal(full.begin() + 65, full.begin() + 65 + 2340, again.begin() + 4955));
            EXPECT_EQ(get32(again, 4955 + 2340 + 4), get32(full, 2413));
        }
    }
}

TEST(CdromStateTest, ReadSavedBetweenSectorsDeliversTheNextOneOnTime) {
    reading_between_sectors();
    const Bytes blob = save();
    const u64 saved_at = cd_now();
    // The expected values come from letting the original controller run on from the very state
    // that was saved.
    const u64 raise = cd_run_to_raise(500000);
    ASSERT_NE(raise, 0u);
    const Bytes response = cd_response();
    const s32 lba = cdrom_get_delivered_lba();

    cd_reset(cd_test_disc().cue.c_str());
    // Moves the clock so that saving and loading happen at different times. Only the distance to
    // the next raise can match then, and the section must hold delays rather than absolute times.
    cd_run(12345);
    const u64 restored_at = cd_now();
    ASSERT_EQ(cdrom_snapshot_read(blob.data(), u32(blob.size())), 1);
    // The load replaces the controller's timers, so the next event must be worked out again before
    // time runs on.
    psx_cycles_compute_deadline();
    EXPECT_EQ(cd_run_to_raise(500000) - restored_at, raise - saved_at);
    EXPECT_EQ(cd_response(), response);
    EXPECT_EQ(cdrom_get_delivered_lba(), lba);
}

TEST(CdromStateTest, FarResponseKeepsItsDelayUntilTheBoostCapsIt) {
    cd_reset(cd_test_disc().cue.c_str());
    Bytes blob = save();
    // Plants a GetID response 2000000 cycles away. Loading alone must keep that delay; the boost
    // is a separate call that cuts it to at most 4096.
    blob[4895] = 0x1A;
    put32(blob, 4896, 1);
    put32(blob, 4900, 2000000);
    ASSERT_EQ(cdrom_snapshot_read(blob.data(), kFull), 1);
    EXPECT_EQ(get32(save(), 4900), 2000000u);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
    cdrom_accelerate_after_savestate();
    EXPECT_LE(get32(save(), 4900), 4096u);
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 179);
    // More calls than the 179 vblanks left: the count stops at 0 and does not go negative.
    for (int i = 0; i < 200; ++i) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
}

TEST(CdromStateTest, LidOpeningInProgressOpensAgainForTwoSeconds) {
    const struct {
        u8 stat;
        // Lid bit and shell bit with a disc reopen the lid; the shell bit alone leaves it closed
        // but still to be reported. Without a disc neither happens, since there is nothing to
        // close on.
        bool disc;
        u8 open, latch;
    } rows[] = {{0x11, true, 1, 1}, {0x10, true, 0, 1}, {0x11, false, 0, 0}, {0x02, true, 0, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.stat));
        cd_reset(row.disc ? cd_test_disc().cue.c_str() : nullptr);
        Bytes blob = save();
        blob[1] = row.stat;
        ASSERT_EQ(cdrom_snapshot_read(blob.data(), kFull), 1);
        EXPECT_EQ(cdrom_impl::g_cd.lid.open, row.open);
        EXPECT_EQ(cdrom_impl::g_cd.lid.shell_latch, row.latch);
        // The section carries no remaining time, so a reopened lid gets the whole two seconds
        // counted from the load.
        EXPECT_EQ(cdrom_impl::g_cd.lid.close_due, row.open ? cd_now() + 67737600 : 0);
    }
}

TEST(CdromStateTest, RefusedSectionsChangeNothing) {
    struct Row {
        const char *what;
        u32 size;
        u32 offset;  // little-endian word written there, or a byte when `byte`
        u32 value;
        bool byte;
    };
    // A slot is 2340 data bytes followed by its position and size words, which makes 2348 bytes
    // from one slot to the next.
    const u32 slot0 = 4955, slot_pos = slot0 + 2340, slot_size = slot0 + 2344;
    const Row rows[] = {
        {"short", kBase - 1, 0, 0, true},
        {"between sizes", kRing + 1, 0, 0, true},
        {"long", kFull + 1, 0, 0, true},
        {"ring magic", kFull, 4935, 'X', true},
        {"ring read index 8", kFull, 4939, 8, false},
        {"ring write index 8", kRing, 4943, 8, false},
        {"held slot 8", kFull, 4947, 8, false},
        {"held delay 502", kFull, 4951, 502, false},
        {"slot pos negative", kFull, slot_pos, 0xFFFFFFFFu, false},
        {"slot size 2341", kFull, slot_size, 2341, false},
        {"slot pos past size", kFull, slot_pos + 3 * 2348, 2341, false},
        {"tail magic", kFull, 23739, 'X', true},
        {"tail byte 2", kFull, 23744, 2, true},
        {"index_reg 4", kBase, 0, 4, true},
        {"param_count 17", kFull, 37, 17, false},
        {"response_count 17", kFull, 61, 17, false},
        {"response_read past count", kFull, 57, 9, false},
        {"last sector size", kFull, 4761, 2341, false},
        {"read sector 75", kFull, 4815, 75, false},
        {"reading 2", kFull, 4803, 2, false},
        {"instant rate 0", kFull, 4891, 0, false},
        {"pending command 0x20", kFull, 4895, 0x20, true},
        {"queued count 17", kFull, 4925, 17, false},
    };
    reading_between_sectors();
    const Bytes good = save();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Bytes blob = good;
        // The buffer is at least full length even for short rows, so the edit stays inside it; the
        // size passed to the calls is what makes those rows short.
        blob.resize(std::max<u32>(row.size, kFull));
        if (row.byte)
            blob[row.offset] = u8(row.value);
        else
            put32(blob, row.offset, row.value);
        EXPECT_EQ(cdrom_snapshot_validate(blob.data(), row.size), 0);
        EXPECT_EQ(cdrom_snapshot_read(blob.data(), row.size), 0);
        // All checks must come before the first field is stored, or a section refused late would
        // leave a half-loaded controller.
        EXPECT_EQ(save(), good);
    }
    EXPECT_EQ(cdrom_snapshot_read(nullptr, kFull), 0);
}

// Savestates come from outside: random and mutated sections never crash, a
// refusal leaves the controller as it was, and an accepted one runs on.
TEST(CdromStateTest, RandomAndMutatedSectionsAreSafe) {
    // A fixed seed gives the same sections on every run, so a failure can be repeated.
    std::mt19937 rng(0x36CD);
    reading_between_sectors();
    const Bytes good = save();
    for (u32 size : {kBase, kRing, kFull}) {
        SCOPED_TRACE(size);
        for (int i = 0; i < 120; ++i) {
            Bytes blob = good;
            blob.resize(size);
            // One round in four is noise throughout. The others start from the good section with
            // small changes, so they have a better chance of getting past the checks.
            if (i % 4 == 0) {
                for (u8 &b : blob) b = u8(rng());
            } else {
                const u32 at = rng() % size;
                blob[at] = u8(rng());
                if (i % 2) blob[(at & ~3u) + (rng() % 4)] = u8(rng() % 3);
            }
            const Bytes before = save();
            const int accepted = cdrom_snapshot_read(blob.data(), size);
            if (!accepted) {
                ASSERT_EQ(save(), before);
                continue;
            }
            psx_cycles_compute_deadline();
            cd_run(300000);
            for (u32 index = 0; index < 4; ++index) {
                cd_reg_write(0, u8(index));
                for (u32 reg = 0; reg < 4; ++reg) cd_reg_read(reg);
            }
            // A whole sector is 585 words, so 600 reads also go past the end of the FIFO.
            for (int w = 0; w < 600; ++w) cdrom_dma_read();
            cd_ack();
            cd_run(300000);
            // An accepted section has altered the controller, so the good one is loaded again.
            // After a refusal this is not needed, as nothing changed.
            ASSERT_EQ(cdrom_snapshot_read(good.data(), kFull), 1);
        }
    }
}

}  // namespace
