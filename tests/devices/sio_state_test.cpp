// The serial port's savestate section: round trips and the defaults of older
// layouts, the pads' inputs as saved, resuming a card read mid-sector, and
// refusals that change nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "memcard.h"
#include "memcard_test_util.h"
#include "memory.h"
#include "psx_interrupts.h"
#include "sio.h"
#include "sio_pad.h"
#include "sio_state.h"
#include "sio_test_util.h"

namespace {

using Bytes = std::vector<u8>;

// Serialises the port into a buffer sized by the port itself, so the result is in the current
// layout even after an older one was loaded. Tests compare two results byte for byte.
Bytes save() {
    Bytes b(sio_snapshot_bytes());
    EXPECT_EQ(sio_snapshot_write(b.data()), 1);
    return b;
}

// Stores v as four little-endian bytes at at..at+3, so 129 becomes 81 00 00 00. The caller must
// have sized b to hold all four, as there is no bounds check.
void put32(Bytes &b, u32 at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
}

// Timed bytes with the select held: the exchange stays open for a save.
Bytes send(int port, const Bytes &bytes) {
    // Bit 13 picks the port: port 0 uses 0x1003, port 1 uses 0x3003. The select bit stays set in
    // both CTRL writes of the loop, so a second call carries on the same exchange until a test
    // writes CTRL 0.
    const u32 ctrl = 0x1003u | (u32(port) << 13);
    Bytes replies;
    for (u8 b : bytes) {
        sio_write(SIO_ADDR_CTRL, ctrl);
        sio_write(SIO_ADDR_DATA, b);
        sio_advance(SIO_BYTE_CYCLES);
        // The reply is there once the byte's shift time has passed. The acknowledge comes later,
        // so its delay is run before I_STAT bit 7 and the CTRL latch are cleared for the next
        // byte.
        replies.push_back(u8(sio_read(SIO_ADDR_DATA)));
        sio_advance(SIO_ACK_CYCLES);
        g_i_stat &= ~0x80u;
        sio_write(SIO_ADDR_CTRL, ctrl | 0x10u);
    }
    return replies;
}

// The sector number goes high byte first, so sector 3 is sent as 00 03. The zero padding clocks
// out the rest of the read: 10 header bytes, 128 data bytes, a checksum and the closing 0x47 make
// 140.
Bytes read_command(u32 sector) {
    Bytes bytes = {0x81, 0x52, 0x00, 0x00, u8(sector >> 8), u8(sector)};
    bytes.resize(140, 0x00);
    return bytes;
}

// Gives each test its own card directory and a reset port, so neither card contents nor an open
// exchange carry over from the test before.
struct SioState : ::testing::Test {
    MemcardTempDir dir;
    void SetUp() override {
        memcard_set_extension_codec(nullptr, nullptr);
        memcard_init_slots(dir.path.c_str(), nullptr);
        sio_test_reset();
    }
};

TEST_F(SioState, WriterMeasures583Bytes) {
    EXPECT_EQ(sio_snapshot_bytes(), 583u);
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(ends[4], 583u);
    EXPECT_EQ(sio_snapshot_write(nullptr), 0);
}

// Each blob is a full 583 bytes, but the reader is told a shorter length. The 561, 557 and 541
// rows hold a lock byte of 1 yet expect 0, which shows that bytes past the stated length are not
// used.
TEST_F(SioState, OlderLayoutsGetTheirDefaults) {
    const Bytes fresh_map = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        u32 length;
        u8 port0_type;
        u8 lock_byte;
        u8 want_device0;
        u8 want_lock0;
    } rows[] = {
        {583, PAD_TYPE_ANALOG, 5, 1, 1},
        {565, PAD_TYPE_ANALOG, 5, 1, 1},
        {561, PAD_TYPE_JOGCON, 1, 2, 0},
        {561, PAD_TYPE_ANALOG, 1, 1, 0},
        {557, PAD_TYPE_ANALOG, 1, 1, 0},
        {541, PAD_TYPE_JOGCON, 1, 2, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.length);
        sio_test_reset();
        sio_set_pad_type(0, row.port0_type, 0x80, 0x80, 0x80, 0x80);
        Bytes blob = save();
        for (u32 i = 541; i < 553; ++i) blob[i] = 0x33;  // a map the defaults must replace
        blob[553] = 0x44;
        blob[557] = 0x12;
        blob[561] = row.lock_byte;
        blob[563] = 7;
        ASSERT_EQ(sio_snapshot_validate(blob.data(), row.length), 1);
        ASSERT_EQ(sio_snapshot_read(blob.data(), row.length), 1);
        // Saving again writes the current layout whatever length was loaded, so the same offsets
        // can be checked for every row.
        const Bytes again = save();
        EXPECT_TRUE(std::equal(blob.begin(), blob.begin() + 541, again.begin()));
        if (row.length == 541) {
            EXPECT_EQ(Bytes(again.begin() + 541, again.begin() + 547), fresh_map);
            EXPECT_EQ(Bytes(again.begin() + 547, again.begin() + 553), fresh_map);
            EXPECT_EQ(again[553], 0);
        } else {
            EXPECT_EQ(again[541], 0x33);
            EXPECT_EQ(again[553], 0x44);
        }
        // Offset 557 lies just past a 557-byte section, so that length and 541 get 0. From 561
        // bytes on the stored 0x12 is kept.
        EXPECT_EQ(again[557], row.length >= 561 ? 0x12 : 0);
        EXPECT_EQ(again[561], row.want_lock0);
        EXPECT_EQ(again[563], row.want_device0);
    }
}

// A state can be taken after the host wrote a frame's input and before the
// guest polled: the poll after a load answers with the inputs saved. An older
// layout without them leaves the host's.
TEST_F(SioState, APollAfterALoadAnswersWithTheSavedInputs) {
    const Bytes poll = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Buttons 0xBEEF go out low byte first as EF BE. The stick values follow with the last two
    // arguments of the setter first: 33 44, then 11 22.
    const Bytes saved_answer = {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x33, 0x44, 0x11, 0x22};
    const Bytes host_answer = {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
    for (u32 length : {583u, 565u}) {
        SCOPED_TRACE(length);
        sio_test_reset();
        sio_set_pad_connected(0, 1);
        sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44);
        sio_set_pad_state_slot(0, 0xBEEF);
        sio_set_pad_negcon(1, 5, 6, 7);
        const Bytes blob = save();
        // Change every input after the save, so that the answer after the load shows whether it
        // came from the blob or from the host.
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_negcon(1, 0, 0, 0);
        ASSERT_EQ(send(0, poll), host_answer);
        // Drop the select to close the exchange; otherwise the next poll's 0x01 would arrive as a
        // further byte of this one.
        sio_write(SIO_ADDR_CTRL, 0);
        ASSERT_EQ(sio_snapshot_read(blob.data(), length), 1);
        EXPECT_EQ(send(0, poll), length == 583 ? saved_answer : host_answer);
        sio_write(SIO_ADDR_CTRL, 0);
        // Port 1 is never polled here, so its three values are read back through the getter.
        u8 negcon[3];
        sio_get_pad_negcon(1, negcon);
        EXPECT_EQ(Bytes(negcon, negcon + 3), length == 583 ? Bytes({5, 6, 7}) : Bytes({0, 0, 0}));
        EXPECT_EQ(sio_get_pad_buttons_slot(0), length == 583 ? 0xBEEF : 0xFFFF);
    }
}

TEST_F(SioState, CardReadSavedMidSectorResumesAtTheSameIndex) {
    std::vector<u8> image(MEMCARD_BYTES);
    memcard_format(image.data());
    for (u32 i = 0; i < MEMCARD_SECTOR_BYTES; ++i) image[3 * MEMCARD_SECTOR_BYTES + i] = u8(0x40 + i);
    memcard_test_put(dir.card(1), image);
    // SetUp set up the slots before this image was written, so they are set up again to pick up
    // the new card file.
    memcard_init_slots(dir.path.c_str(), nullptr);
    sio_test_reset();

    const Bytes command = read_command(3);
    const Bytes head(command.begin(), command.begin() + 40);
    const Bytes rest(command.begin() + 40, command.end());
    send(0, head);
    // Half-way through the next byte's shift as well.
    sio_write(SIO_ADDR_CTRL, 0x1003u);
    sio_write(SIO_ADDR_DATA, rest[0]);
    // Stop 500 cycles into byte 40, inside the sector data. The save then holds a partly elapsed
    // shift as well as a data index, and both must resume exactly.
    sio_advance(500);
    const Bytes blob = save();
    const u32 seq = sio_get_seq();
    sio_advance(SIO_BYTE_CYCLES - 500);
    const u8 pending_reply = u8(sio_read(SIO_ADDR_DATA));
    sio_advance(SIO_ACK_CYCLES);
    g_i_stat &= ~0x80u;
    // The uninterrupted run supplies the expected replies for the 99 bytes that remain after the
    // pending one.
    const Bytes straight = send(0, Bytes(rest.begin() + 1, rest.end()));

    sio_test_reset();
    send(1, {0x01, 0x42});  // unrelated traffic first
    ASSERT_EQ(sio_snapshot_read(blob.data(), u32(blob.size())), 1);
    EXPECT_EQ(sio_get_seq(), seq - 1) << "continues from the stored byte sequence";
    // Only the remainder of the shift is run. A load that restarted the byte's timer would not
    // have the reply ready yet.
    sio_advance(SIO_BYTE_CYCLES - 500);
    EXPECT_EQ(u8(sio_read(SIO_ADDR_DATA)), pending_reply);
    sio_advance(SIO_ACK_CYCLES);
    g_i_stat &= ~0x80u;
    EXPECT_EQ(send(0, Bytes(rest.begin() + 1, rest.end())), straight);
    // 0x47 ends a good read. Without this check two equally failed reads would also compare equal.
    EXPECT_EQ(straight[straight.size() - 1], 0x47);
}

TEST_F(SioState, RefusedSectionsChangeNothing) {
    const struct {
        const char *what;
        u32 length;
        u32 offset;
        u32 value;
    } rows[] = {
        {"584 bytes", 584, 0, 0},
        {"566 bytes", 566, 0, 0},
        {"540 bytes", 540, 0, 0},
        {"562 bytes", 562, 0, 0},
        {"pad state 3", 565, 13, 3},
        {"selected slot 2", 565, 17, 2},
        {"pad type 4", 565, 10, 4},
        {"card state 23", 565, 38, 23},
        {"card slot 2", 565, 42, 2},
        {"data index 129", 565, 179, 129},
        {"saved slot index 129", 565, 185 + 9 + 128, 129},
        {"saved slot state", 565, 328, 99},
        {"active device 3", 565, 471, 3},
        {"shift timer", 565, 484, SIO_BYTE_CYCLES + 1},
        {"ack timer", 565, 505, 0x10000000},
        {"interrupt countdown", 565, 525, 0x01000000},
        {"bus owner", 565, 513, 9},
    };
    sio_set_pad_type(0, PAD_TYPE_ANALOG, 0x80, 0x80, 0x80, 0x80);
    // Leave a poll open after three bytes, so that the state compared after each refusal is not
    // just an idle port.
    send(0, {0x01, 0x42, 0x00});
    const Bytes good = save();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Bytes blob = good;
        // The blob is made longer than the largest length tried, 584, so a refusal rests on the
        // length argument and not on a short buffer.
        blob.resize(600);
        if (row.length == 565) put32(blob, row.offset, row.value);
        EXPECT_EQ(sio_snapshot_read(blob.data(), row.length), 0);
        EXPECT_EQ(save(), good);
    }
    Bytes index_past = good;
    index_past[30] = 9;  // response index past the 8-byte response
    EXPECT_EQ(sio_snapshot_read(index_past.data(), 565), 0);
    EXPECT_EQ(sio_snapshot_read(nullptr, 565), 0);
    EXPECT_EQ(sio_snapshot_validate(nullptr, 565), 0);
    // A response length above 8 resets the exchange instead.
    Bytes broken = good;
    broken[29] = 9;
    // Index 0 keeps the index check from refusing the blob, leaving the length of 9 as the only
    // odd value. This case comes last because it is accepted and so changes the port.
    broken[30] = 0;
    ASSERT_EQ(sio_snapshot_read(broken.data(), 565), 1);
    const Bytes reset = save();
    EXPECT_EQ(reset[13], 0);
    EXPECT_EQ(reset[29], 0);
}

// Savestates come from outside: random and mutated sections never crash, a
// refusal changes nothing, and an accepted one leaves a port that runs on.
TEST_F(SioState, RandomAndMutatedSectionsAreSafe) {
    // The fixed seed repeats the same 1000 sections on every run, so a failure can be reproduced.
    std::mt19937 rng(0x3651);
    sio_set_pad_type(0, PAD_TYPE_ANALOG, 0x80, 0x80, 0x80, 0x80);
    send(0, {0x81, 0x52, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const Bytes good = save();
    for (u32 length : {541u, 557u, 561u, 565u, 583u}) {
        SCOPED_TRACE(length);
        for (int i = 0; i < 200; ++i) {
            Bytes blob = good;
            blob.resize(length);
            // Every fifth blob is wholly random. The others change one byte, and odd rounds also
            // store a 0, 1 or 2, small values that more often pass a range check and reach the
            // accepted path.
            if (i % 5 == 0) {
                for (u8 &b : blob) b = u8(rng());
            } else {
                blob[rng() % length] = u8(rng());
                if (i % 2) blob[rng() % length] = u8(rng() % 3);
            }
            // Taken afresh each round: the 565-byte reload below does not restore the pad inputs,
            // so an accepted 583-byte blob may have left them different from good.
            const Bytes before = save();
            if (!sio_snapshot_read(blob.data(), length)) {
                ASSERT_EQ(save(), before);
                continue;
            }
            // Let restored timers run out first, then send 150 bytes, more than a whole 140-byte
            // card read, to drive any restored exchange past its end.
            for (int k = 0; k < 3; ++k) sio_advance(SIO_BYTE_CYCLES);
            send(int(rng() % 2), Bytes(150, 0x00));
            sio_write(SIO_ADDR_CTRL, 0);
            ASSERT_EQ(sio_snapshot_read(good.data(), 565), 1);
        }
    }
}

}  // namespace
