// The decoder's savestate section: layout, restoring mid-read, and refusing
// sections that would not describe a sound device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mdec.h"
#include "mdec_test_encoder.h"
#include "mdec_test_util.h"
#include "psx_cycles.h"

namespace {

// The size has to be asked for each time, since queued parameters and unread output lengthen the
// section.
std::vector<u8> save() {
    std::vector<u8> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

// Writes the lowest byte first, the order get32 reads back.
void put32(std::vector<u8> &s, size_t offset, u32 v) {
    for (int i = 0; i < 4; ++i) s[offset + size_t(i)] = u8(v >> (8 * i));
}
u32 get32(const std::vector<u8> &s, size_t offset) {
    return u32(s[offset]) | (u32(s[offset + 1]) << 8) | (u32(s[offset + 2]) << 16) | (u32(s[offset + 3]) << 24);
}
// The age is the last field of the 340-byte head, eight bytes from 332 on.
void put_age(std::vector<u8> &s, s64 age) { std::memcpy(&s[332], &age, 8); }

class MdecSnapshotTest : public testing::Test {
protected:
    void SetUp() override {
        // The clock is set to a known value before the device starts. ColourAgeByVersion relies on
        // it: an age of 5000001 is one cycle more than this clock has run.
        psx_cycle_count = 5000000;
        mdec_init();
    }
};

TEST_F(MdecSnapshotTest, IdleSectionIsTheHeadAlone) {
    const std::vector<u8> s = save();
    ASSERT_EQ(s.size(), 340u);
    EXPECT_EQ(get32(s, 0), 2u);
    EXPECT_EQ(s[62], 3) << "depth";
    EXPECT_EQ(s[63], 4) << "block";
    s64 age = 0;
    std::memcpy(&age, &s[332], 8);
    // An age of -1 means that no colour decode has happened yet.
    EXPECT_EQ(age, -1);
    EXPECT_EQ(mdec_snapshot_validate(s.data(), u32(s.size())), 1);
}

TEST_F(MdecSnapshotTest, HalfReadOutputRestoresAndTheRestReadsOn) {
    mdec_send(mdec_test_table_commands());
    mdec_write(MDEC_CONTROL, 0x60000000u);
    mdec_send(mdec_test_decode_command(mdec_test_encode(mdec_test_picture(16, 16)), 2));
    // Pending output is stored at the very end of the section, so the last 768 bytes are the
    // complete macroblock before anything is read. They serve as the reference for the second half
    // below.
    const std::vector<u8> all = [] {
        std::vector<u8> copy(save());
        return std::vector<u8>(copy.end() - 768, copy.end());
    }();
    // 96 words are 384 bytes, half of the macroblock. The section still carries all 768 bytes and
    // records the progress as a read position at offset 48.
    for (int i = 0; i < 96; ++i) mdec_read(MDEC_DATA);
    psx_cycle_count += 1234;
    const std::vector<u8> s = save();
    ASSERT_EQ(s.size(), 340u + 768u);
    EXPECT_EQ(get32(s, 48), 384u);
    // Offset 324 counts queued parameter halfwords and offset 328 output bytes; the section is 340
    // bytes plus twice the first plus the second.
    EXPECT_EQ(get32(s, 324), 0u);
    EXPECT_EQ(get32(s, 328), 768u);
    s64 age = 0;
    std::memcpy(&age, &s[332], 8);
    EXPECT_EQ(age, 1234);
    const MdecDebugState before = mdec_state();

    mdec_init();
    // The clock is moved on purpose. The section holds the age as a distance, not as a cycle
    // number, so the restored device must still report 1234.
    psx_cycle_count = 9000000;
    ASSERT_EQ(mdec_snapshot_read(s.data(), u32(s.size())), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 1234) << "measured on the loaded clock";
    const MdecDebugState after = mdec_state();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(save(), s);
    const std::vector<u8> rest = mdec_drain();
    EXPECT_EQ(rest, std::vector<u8>(all.begin() + 384, all.end()));
    EXPECT_EQ(mdec_state().output_size, 0u);
}

TEST_F(MdecSnapshotTest, QueuedParametersRestoreMidCommand) {
    // The command wants four words and gets one, which leaves two halfwords queued: the header
    // 0x0000 and an end code. Three words are still missing, and the status shows that number less
    // one, hence 2.
    mdec_write(MDEC_DATA, 0x30000004u);
    mdec_write(MDEC_DATA, 0xFE000000u);
    const std::vector<u8> s = save();
    ASSERT_EQ(s.size(), 340u + 4u);
    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(s.data(), u32(s.size())), 1);
    EXPECT_EQ(mdec_status() & 0xFFFFu, 2u);
    // These words hold nothing but end codes. The one decoded block can therefore only come from
    // the restored header.
    for (int i = 0; i < 3; ++i) mdec_write(MDEC_DATA, 0xFE00FE00u);
    EXPECT_EQ(mdec_state().decode_blocks, 1u) << "the restored header halfword was decoded";
    EXPECT_EQ(mdec_state().output_size, 0u) << "one block of six gives no pixels";
}

TEST_F(MdecSnapshotTest, PartialLastWordReadsWithZeroHighBytes) {
    std::vector<u8> s = save();
    // Six bytes of output with the position at 4 leave two bytes to read, 0xA5 and 0x5A. They form
    // the low half of the word, giving 0x00005AA5, and that read empties the output without
    // counting as an underflow.
    put32(s, 48, 4);
    put32(s, 328, 6);
    const u8 output[6] = {1, 2, 3, 4, 0xA5, 0x5A};
    s.insert(s.end(), output, output + 6);
    ASSERT_EQ(mdec_snapshot_read(s.data(), u32(s.size())), 1);
    EXPECT_EQ(mdec_read(MDEC_DATA), 0x00005AA5u);
    EXPECT_EQ(mdec_state().output_size, 0u);
    EXPECT_EQ(mdec_state().dma_read_underflows, 0u);
}

TEST_F(MdecSnapshotTest, BadSectionsAreRefusedWithTheDeviceUnchanged) {
    mdec_send(mdec_test_table_commands());
    // One monochrome block of 64 bytes with one word read, so the read position is 4 and each case
    // can spoil a single field of an otherwise valid section.
    mdec_send(mdec_test_decode_command({0x0000, 0xFE00}, 1));
    mdec_read(MDEC_DATA);
    const std::vector<u8> good = save();
    ASSERT_EQ(good.size(), 340u + 64u);
    struct Case {
        const char *what;
        size_t offset;
        u32 value;  // written as a word, or a byte for the flag offsets
        bool byte;
        int trim;
    };
    // Most cases change one field. The two that trim write the valid version 2 again, so only the
    // length is wrong: 404 - 65 is 339, one byte less than the head. With N at 1 the section would
    // need 406 bytes and has 404.
    const Case cases[] = {
        {"version 3", 0, 3, false, 0},
        {"version 0", 0, 0, false, 0},
        {"M below output_pos", 48, 65, false, 0},
        {"N above 0x400000", 324, 0x400001u, false, 0},
        {"expected halfwords above 0x400000", 8, 0x400001u, false, 0},
        {"M above 0x800000", 328, 0x800001u, false, 0},
        {"size below 340 + 2N + M", 324, 1, false, 0},
        {"output one byte short", 0, 2, false, 1},
        {"bit-15 flag 2", 60, 2, true, 0},
        {"busy flag 2", 64, 2, true, 0},
        {"DMA-out flag 0xFF", 67, 0xFF, true, 0},
        {"depth 4", 62, 4, true, 0},
        {"block 8", 63, 8, true, 0},
        {"head only 339 bytes", 0, 2, false, 65},
    };
    // A different device state to keep.
    mdec_init();
    // The device to keep differs from the good section in its DMA enables and its depth, so even a
    // partly applied restore would show up in the comparison with kept.
    mdec_write(MDEC_CONTROL, 0x60000000u);
    mdec_send(mdec_test_decode_command({0x0000, 0xFE00}, 0));
    const u64 cycle = psx_cycle_count;
    const std::vector<u8> kept = save();
    for (const Case &c : cases) {
        std::vector<u8> bad = good;
        if (c.byte)
            bad[c.offset] = u8(c.value);
        else
            put32(bad, c.offset, c.value);
        bad.resize(bad.size() - size_t(c.trim));
        EXPECT_EQ(mdec_snapshot_validate(bad.data(), u32(bad.size())), 0) << c.what;
        EXPECT_EQ(mdec_snapshot_read(bad.data(), u32(bad.size())), 0) << c.what;
        EXPECT_EQ(save(), kept) << c.what;
        EXPECT_EQ(psx_cycle_count, cycle);
    }
    std::vector<u8> age = good;
    put_age(age, -2);
    EXPECT_EQ(mdec_snapshot_read(age.data(), u32(age.size())), 0) << "an age below -1";
    EXPECT_EQ(mdec_snapshot_validate(nullptr, 400), 0);
    EXPECT_EQ(mdec_snapshot_read(nullptr, 400), 0);
    EXPECT_EQ(save(), kept);
    // Saving again gives the section without the ten added bytes, so they do not enter the device
    // state.
    std::vector<u8> longer = good;
    longer.resize(longer.size() + 10, 0xEE);
    EXPECT_EQ(mdec_snapshot_read(longer.data(), u32(longer.size())), 1) << "extra bytes are ignored";
    EXPECT_EQ(save(), good);
}

TEST_F(MdecSnapshotTest, ColourAgeByVersion) {
    struct Case {
        u32 version;
        s64 age;
        s64 restored_age;
    };
    const Case cases[] = {
        {1, 1000, -1},                                                  // version 1 wrote 1000 for "never"
        {2, 1000, 1000}, {1, 999, 999}, {2, -1, -1}, {2, 5000001, -1},  // older than the loaded clock
    };
    // Each pass starts from whatever the one before restored and overwrites just the version and
    // the age.
    for (const Case &c : cases) {
        std::vector<u8> s = save();
        put32(s, 0, c.version);
        put_age(s, c.age);
        ASSERT_EQ(mdec_snapshot_read(s.data(), u32(s.size())), 1) << c.version << " " << c.age;
        EXPECT_EQ(mdec_color_age_cycles(), c.restored_age) << c.version << " " << c.age;
        // The restored ages, 999 and 1000, lie well inside the shortest activity window, so only
        // -1 reads as inactive.
        EXPECT_EQ(mdec_recently_active(0), c.restored_age >= 0 ? 1 : 0);
    }
}

// Damaged copies of a busy section: each is refused with nothing changed, or
// restores a device that then runs and drains without fault.
TEST_F(MdecSnapshotTest, DamagedSectionsNeverLeaveAnUnsoundDevice) {
    mdec_send(mdec_test_table_commands());
    mdec_send(mdec_test_decode_command({0x0000, 0xFE00}, 1));
    mdec_read(MDEC_DATA);
    // Eight parameter words are announced and one is given, so the section has unread output and a
    // half-filled command at the same time, and damage can hit either.
    mdec_write(MDEC_DATA, 0x30000008u);
    mdec_write(MDEC_DATA, 0xFE000000u);
    const std::vector<u8> good = save();
    u32 x = 99;
    // The start value is fixed, so a failing round number always means the same damage.
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<u8> bad = good;
        for (u32 n = 1 + next() % 4; n > 0; --n) {
            // A single draw decides everything: bit 0 the region, bit 1 whether the byte is
            // replaced or has one bit flipped, and higher bits the offset, the bit and the new
            // value. Offsets 324 to 339 are the two counts and the age.
            const u32 r = next();
            // Mostly the head's counts and flags, sometimes anywhere.
            const size_t at = (r & 1) ? 324 + (r >> 8) % 16 : (r >> 8) % bad.size();
            bad[at] = (r & 2) ? u8(r >> 24) : u8(bad[at] ^ (1u << ((r >> 4) % 8)));
        }
        // About one round in eight also cuts the section short, possibly down to nothing.
        if (next() % 8 == 0) bad.resize(next() % bad.size());
        mdec_init();
        const std::vector<u8> before = save();
        const int valid = mdec_snapshot_validate(bad.data(), u32(bad.size()));
        // Reading must accept exactly what validation accepts, since callers may rely on either
        // answer.
        ASSERT_EQ(mdec_snapshot_read(bad.data(), u32(bad.size())), valid) << "round " << round;
        if (!valid) {
            ASSERT_EQ(save(), before) << "round " << round;
            continue;
        }
        ++accepted;
        // An accepted section is put to work: status, output, more input, output again, then
        // reset. The end codes can finish a command left open; with none open, the same word is a
        // command that ends at once.
        mdec_status();
        mdec_drain();
        for (int i = 0; i < 8; ++i) mdec_write(MDEC_DATA, 0xFE00FE00u);
        mdec_drain();
        mdec_write(MDEC_CONTROL, 0x80000000u);
        EXPECT_EQ(mdec_status(), 0x8604FFFFu);
    }
    // Guards against a test that passes merely because nearly every damaged copy is refused.
    EXPECT_GT(accepted, 100) << "the damage leaves some sections readable";
}

}  // namespace
