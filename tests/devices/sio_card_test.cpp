// The card protocol over the serial port, as tables of byte exchanges
// against real card files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memcard.h"
#include "memcard_test_util.h"
#include "sio.h"
#include "sio_card.h"
#include "sio_test_util.h"

namespace fs = std::filesystem;

// Its own namespace: the program's sources also compile as one unit.
namespace sio_card_test {

namespace {

// Also serves as an offset: sector n of a card image starts at byte n * F.
constexpr u32 F = MEMCARD_SECTOR_BYTES;

std::vector<u8> formatted() {
    std::vector<u8> image(MEMCARD_BYTES);
    memcard_format(image.data());
    return image;
}

// Reads the card held in memory, which can be ahead of its file after a failed flush.
std::vector<u8> card_sector(int slot, u32 sector) {
    std::vector<u8> out(F);
    memcard_read_sector(slot, sector, out.data());
    return out;
}

// The card checksum covers the two address bytes as well as the data, so callers pass their XOR as
// start.
u8 xor_of(const std::vector<u8> &bytes, u8 start) {
    for (u8 b : bytes) start ^= b;
    return start;
}

// Six command bytes, then zeros that clock out the rest of the answer: 10 reply bytes before the
// data, 128 of data, the checksum and the end status make 140.
std::vector<u8> read_command(u32 sector) {
    std::vector<u8> bytes = {0x81, 0x52, 0x00, 0x00, u8(sector >> 8), u8(sector)};
    bytes.resize(140, 0x00);
    return bytes;
}

// Each reply stands at the index of the byte it was exchanged for. The address comes back at 8 and
// 9, the checksum at 138 and the end status at 139.
std::vector<u8> read_replies(u8 flag, u32 sector, const std::vector<u8> &data, u8 end) {
    std::vector<u8> r = {0xFF, flag, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, u8(sector >> 8), u8(sector)};
    r.insert(r.end(), data.begin(), data.end());
    r.push_back(xor_of(data, u8(sector >> 8) ^ u8(sector)));
    r.push_back(end);
    return r;
}

// The checksum is a parameter, so a case can send a wrong one. 6 + 128 + 4 gives 138 bytes.
std::vector<u8> write_command(u32 sector, const std::vector<u8> &data, u8 checksum) {
    std::vector<u8> bytes = {0x81, 0x57, 0x00, 0x00, u8(sector >> 8), u8(sector)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), {checksum, 0x00, 0x00, 0x00});
    return bytes;
}

// The reply lags one byte behind: the address sent at 4 and 5 returns at 5 and 6. The data bytes
// are answered with zeros, and 0x5C, 0x5D and the end status fill the last three of 138 places.
std::vector<u8> write_replies(u8 flag, u32 sector, u8 end) {
    std::vector<u8> r = {0xFF, flag, 0x5A, 0x5D, 0x00, u8(sector >> 8), u8(sector)};
    r.resize(7 + 127, 0x00);
    r.insert(r.end(), {0x00, 0x5C, 0x5D, end});
    return r;
}

// The card acknowledges a byte to ask for the next, so the final one has none. n must be at least
// 1, as back() needs an element.
std::vector<int> acks_but_last(size_t n) {
    std::vector<int> a(n, 1);
    a.back() = 0;
    return a;
}

const std::vector<u8> ID_COMMAND = {0x81, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The last four bytes give 0x0400 sectors of 0x0080 bytes.
std::vector<u8> id_replies(u8 flag) { return {0xFF, flag, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}; }

struct CardPort : ::testing::Test {
    MemcardTempDir dir;
    void SetUp() override {
        memcard_set_extension_codec(nullptr, nullptr);
        memcard_init_slots(dir.path.c_str(), nullptr);
        sio_test_reset();
    }
};

std::vector<u8> pattern_sector() {
    std::vector<u8> data(F);
    // Runs from 0x30 to 0xAF without a repeat, so a shifted or lost byte shows.
    for (u32 i = 0; i < F; ++i) data[i] = u8(0x30 + i);
    return data;
}

}  // namespace

TEST_F(CardPort, ExchangesGiveTheCardsReplies) {
    const auto data = pattern_sector();
    // The pattern bytes cancel out under XOR, which leaves the address: 0x00 ^ 0x01 = 0x01.
    const u8 good = xor_of(data, 0x00 ^ 0x01);
    const auto ff = std::vector<u8>(F, 0xFF);
    const u32 reads_before = sio_get_mc_read_done();
    // The cases share the two cards and run in order: a slot's FLAG is 0x08 until a write on it
    // ends, whatever its outcome, so moving a case changes the expected replies.
    const struct {
        const char *name;
        int port;
        std::vector<u8> bytes;
        std::vector<u8> replies;
    } cases[] = {
        {"read sector 0 of a blank card", 0, read_command(0), read_replies(0x08, 0, card_sector(0, 0), 0x47)},
        {"get ID", 1, ID_COMMAND, id_replies(0x08)},
        {"read past the last sector", 0, read_command(0x400), read_replies(0x08, 0x400, ff, 0xFF)},
        {"write sector 1", 1, write_command(1, data, good), write_replies(0x08, 1, 0x47)},
        {"the written slot's FLAG is now 0", 1, ID_COMMAND, id_replies(0x00)},
        {"the other slot's FLAG stays 0x08", 0, ID_COMMAND, id_replies(0x08)},
        {"read back sector 1", 1, read_command(1), read_replies(0x00, 1, data, 0x47)},
        {"write with a wrong checksum", 0, write_command(1, data, u8(good ^ 1)), write_replies(0x08, 1, 0x4E)},
        {"write past the last sector", 0, write_command(0x400, data, xor_of(data, 0x04)),
         write_replies(0x00, 0x400, 0xFF)},
        {"any ended write clears FLAG", 0, ID_COMMAND, id_replies(0x00)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SioExchange ex = sio_test_exchange(c.port, c.bytes);
        EXPECT_EQ(ex.replies, c.replies);
        EXPECT_EQ(ex.acks, acks_but_last(c.bytes.size()));
    }
    EXPECT_EQ(read_command(0).size(), 140u);
    // Only the good write reached a file, and only card 2's.
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), formatted());
    auto expected = formatted();
    std::memcpy(expected.data() + F, data.data(), F);
    EXPECT_EQ(memcard_test_slurp(dir.card(2)), expected);
    const auto blank = formatted();
    EXPECT_EQ(card_sector(0, 1), std::vector<u8>(blank.begin() + F, blank.begin() + 2 * F));
    // Sector 0, sector 0x400 and sector 1: the read that ended with 0xFF counts too.
    EXPECT_EQ(sio_get_mc_read_done() - reads_before, 3u);
}

TEST_F(CardPort, AWriteEndsGoodOnlyOnceTheFileHoldsTheSector) {
    const auto data = pattern_sector();
    const u8 good = xor_of(data, 0x00 ^ 0x01);
    // Without the folder the publish fails: the end status says so.
    fs::remove_all(dir.path);
    SioExchange ex = sio_test_exchange(0, write_command(1, data, good));
    EXPECT_EQ(ex.replies.back(), 0x4E);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITE_FAILED);
    EXPECT_EQ(card_sector(0, 1), data) << "the sector stays in memory for the next flush";

    fs::create_directory(dir.path);
    ex = sio_test_exchange(0, write_command(2, data, xor_of(data, 0x02)));
    EXPECT_EQ(ex.replies.back(), 0x47);
    const auto file = memcard_test_slurp(dir.card(1));
    // Must stop the test here, since the comparisons below index into the file.
    ASSERT_EQ(file.size(), MEMCARD_BYTES);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 1 * F)) << "the earlier sector went out too";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 2 * F));
}

TEST_F(CardPort, AnEmptySlotAndAnUnknownCommandEndTheExchange) {
    memcard_rebind_path(1, "");
    SioExchange ex = sio_test_exchange(1, {0x81, 0x52, 0x00});
    EXPECT_EQ(ex.replies, (std::vector<u8>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ex.acks, (std::vector<int>{0, 0, 0}));
    ex = sio_test_exchange(0, {0x81, 0x99, 0x00});
    EXPECT_EQ(ex.replies, (std::vector<u8>{0xFF, 0xFF, 0xFF}));
    // A present card acknowledges the 0x81 and falls silent at the unknown command; the empty slot
    // above did not even answer the address.
    EXPECT_EQ(ex.acks, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

namespace {

struct Reply {
    u8 byte;
    int ack;
};

// Peeks leave the port's state alone; bit 7 of STAT is the acknowledge line.
Reply last_reply() { return {sio_peek_rx_data(), (sio_peek_stat() & 0x80) ? 1 : 0}; }

// Card bytes as the port's routing hands them over, without pacing.
// Select stays raised throughout: a deselect would drop the saved command.
Reply first(u8 byte, int slot) {
    // Transmit and select on, interrupt on acknowledge, and bit 4 to clear an earlier interrupt;
    // bit 13 picks the slot, so slot 1 gives 0x3013.
    sio_write(SIO_ADDR_CTRL, 0x1013u | u32(slot) << 13);
    if (!sio_card_route_first(byte, slot)) return {0xFF, 0};
    return last_reply();
}
Reply next(u8 byte) {
    // Keeps slot and select as they are and adds bit 4, which clears the interrupt of the previous
    // byte.
    sio_write(SIO_ADDR_CTRL, sio_peek_ctrl() | 0x10);
    if (!sio_card_route_active(byte)) return {0xFF, 0};
    return last_reply();
}

}  // namespace

TEST_F(CardPort, ASavedCommandResumesAndANewProbeCutsIt) {
    // A read of sector 1 interrupted after its address high byte.
    first(0x81, 0);
    next(0x52);
    next(0x00);
    next(0x00);
    next(0x00);
    sio_card_pad_takes_bus();
    EXPECT_EQ(sio_card_live_state(), 0);
    // Five bytes were taken before the pad cut in, so the read waits at state 5.
    EXPECT_EQ(sio_card_saved_state(0), 5);
    EXPECT_EQ(sio_card_protocol_active(), 1);

    // Another byte on the same slot continues the read: sector 2.
    Reply r = first(0x02, 0);
    EXPECT_EQ(r.byte, 0x00);
    EXPECT_EQ(r.ack, 1);
    std::vector<u8> tail;
    // The read goes on after the low address byte: two acknowledge codes, then the address 0x0002
    // made of the old high byte and the new low one.
    for (int i = 0; i < 4; ++i) tail.push_back(next(0).byte);
    EXPECT_EQ(tail, (std::vector<u8>{0x5C, 0x5D, 0x00, 0x02}));
    std::vector<u8> data;
    for (u32 i = 0; i < F; ++i) data.push_back(next(0).byte);
    EXPECT_EQ(data, card_sector(0, 2));
    next(0);
    r = next(0);
    EXPECT_EQ(r.byte, 0x47);
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(sio_card_protocol_active(), 0) << "a saved command resumes once";

    // Saved on slot 1 while slot 2 ran the last command: slot 1 cannot resume it.
    first(0x81, 0);
    next(0x52);
    sio_card_pad_takes_bus();
    EXPECT_EQ(first(0x81, 1).ack, 1);
    // Completes a whole get-ID command on the second slot, which makes that slot the last one
    // used.
    for (u8 b : {0x53, 0, 0, 0, 0, 0, 0}) next(b);
    EXPECT_EQ(first(0x00, 0).ack, 0);
    EXPECT_EQ(sio_card_protocol_active(), 0);

    // A new 0x81 on the saved command's own slot aborts it and starts afresh.
    first(0x81, 0);
    next(0x57);
    sio_card_pad_takes_bus();
    const u32 aborts = sio_get_mc_abort_count();
    r = first(0x81, 0);
    EXPECT_EQ(r.ack, 1);
    EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
    // Cut after two bytes, 0x81 and 0x57.
    EXPECT_EQ(sio_get_mc_abort_state(), 2u);
    EXPECT_EQ(sio_card_live_state(), 1);
    EXPECT_EQ(sio_card_saved_state(0), 0);
}

TEST_F(CardPort, TransactionsAreLoggedWithTheirOutcome) {
    u32 index = 0;
    const SioCardTxn *log = nullptr;
    const u32 seq0 = sio_get_card_txns(&log, &index, nullptr);
    sio_test_exchange(0, read_command(3));
    sio_test_exchange(1, {0x81, 0x52, 0x00});  // deselected after the third byte
    sio_test_exchange(0, {0x81, 0x42});
    int open = 1;
    ASSERT_EQ(sio_get_card_txns(&log, &index, &open), seq0 + 3);
    EXPECT_EQ(open, 0);
    // index is where the next entry goes, so the newest is at index - 1. Adding the ring size
    // first keeps the unsigned value from wrapping below 0.
    const SioCardTxn &read = log[(index + SIO_CARD_TXN_ENTRIES - 3) % SIO_CARD_TXN_ENTRIES];
    EXPECT_EQ(read.outcome, SIO_TXN_COMPLETED);
    EXPECT_EQ(read.command, 0x52);
    EXPECT_EQ(read.sector, 3);
    EXPECT_EQ(read.bytes, 140);
    EXPECT_EQ(read.acks, 1);
    EXPECT_EQ(read.rx[139], 0x47);
    const SioCardTxn &cut = log[(index + SIO_CARD_TXN_ENTRIES - 2) % SIO_CARD_TXN_ENTRIES];
    EXPECT_EQ(cut.outcome, SIO_TXN_OTHER);
    EXPECT_EQ(cut.slot, 1);
    EXPECT_EQ(cut.sector, 0xFFFF);
    const SioCardTxn &refused = log[(index + SIO_CARD_TXN_ENTRIES - 1) % SIO_CARD_TXN_ENTRIES];
    EXPECT_EQ(refused.outcome, SIO_TXN_REFUSED);

    // The abandoned read left a kind-1 event in the armed handoff ring.
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    u32 at = 0, count = 0;
    const SioCardHandoffEvent *ring = sio_get_card_handoff(&at, &count);
    bool abandoned = false;
    for (u32 i = 0; i < count && i < SIO_CARD_HANDOFF_ENTRIES; ++i)
        abandoned |= ring[i].kind == 1 && ring[i].byte == 0x52;
    EXPECT_TRUE(abandoned);

    // A reset in the middle of a command counts as an abort.
    const u32 aborts = sio_get_mc_abort_count();
    sio_write(SIO_ADDR_CTRL, 0x1003);
    for (u8 b : {0x81, 0x52}) {
        sio_write(SIO_ADDR_DATA, b);
        // Lets the byte and its acknowledge finish before the next one is sent.
        sio_advance(SIO_BYTE_CYCLES + SIO_ACK_CYCLES);
    }
    EXPECT_EQ(sio_card_protocol_active(), 1);
    // Bit 6 resets the port.
    sio_write(SIO_ADDR_CTRL, 0x0040);
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
    ASSERT_EQ(sio_get_card_txns(&log, &index, nullptr), seq0 + 4);
    EXPECT_EQ(log[(index + SIO_CARD_TXN_ENTRIES - 1) % SIO_CARD_TXN_ENTRIES].outcome, SIO_TXN_RESET);
}

}  // namespace sio_card_test
