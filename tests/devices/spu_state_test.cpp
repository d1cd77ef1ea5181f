// The SPU and SPU-CD savestate sections: round trips in every form, resuming
// inside a frame, refusals that change nothing, and the part digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "psx_cycles.h"
#include "spu.h"
#include "spu_test_util.h"

namespace {

using namespace spu_test;
using Bytes = std::vector<u8>;

// The size is asked for on each call because it depends on the state: 3,316 bytes normally, 6,460
// while a private voice plays.
Bytes save() {
    Bytes b(spu_snapshot_bytes());
    spu_snapshot_write(b.data());
    return b;
}

// The queued CD audio has a section of its own: a 32-bit frame count, then four bytes per stereo
// frame.
Bytes save_cd() {
    Bytes b(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(b.data());
    return b;
}

// Writes little-endian, as the sections store their words. The caller must make sure that four
// bytes exist at the offset.
void put32(Bytes &b, u32 at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
}

// Voice 0 plays a looping square wave with reverb on; the clock stands mid-frame.
void playing(bool with_private) {
    reset();
    upload(0x1000, square_wave());
    voice_setup(0, 0x1000, 0x1234, 0x3FFF);
    w(0x1D98, 1);
    w(0x1DA2, 0xF000 / 8);
    w(0x1DAA, 0xC0C0);
    key_on(1);
    if (with_private) {
        // Static, so the bytes outlive this call while the private voice goes on playing. An
        // ASSERT failing here leaves this helper but not the test that called it.
        static const Bytes bank = square_wave();
        ASSERT_EQ(spu_register_sample_bank(1, bank.data(), u32(bank.size())), 1);
        const SpuPrivateVoiceParams params{0x3FFF, 0x3FFF, 0x1000, 0, ADSR_HOLD_LO, ADSR_HOLD_HI, 0, 0};
        ASSERT_EQ(spu_private_voice_play(2, 1, &params, 1), 1);
    }
    render(37);
    // A frame lasts 768 cycles, so the next one is now 468 cycles away. Tests that check the phase
    // rely on this.
    psx_cycle_count += 300;
}

TEST(SpuStateTest, EveryFormRoundTrips) {
    // The last four bytes of a full section are the phase word. Lengths 3,312 and 6,456 are the
    // same two forms without it.
    const struct {
        bool with_private;
        u32 length;
    } rows[] = {{false, 3316}, {false, 3312}, {true, 6460}, {true, 6456}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.length);
        playing(row.with_private);
        const Bytes full = save();
        ASSERT_EQ(full.size(), row.with_private ? 6460u : 3316u);
        ASSERT_EQ(spu_snapshot_read(full.data(), row.length), 1);
        const Bytes again = save();
        ASSERT_EQ(again.size(), full.size());
        if (row.length == full.size()) {
            EXPECT_EQ(again, full);
        } else {
            // The phase word is left out of this comparison, since a load without it starts at
            // phase 0 rather than at the saved one.
            EXPECT_TRUE(std::equal(full.begin(), full.begin() + row.length, again.begin()));
            EXPECT_EQ(again[row.length], 0) << "no phase word: phase 0";
        }
    }
}

TEST(SpuStateTest, SavedInsideAFrameRendersTheNextFrameAtTheSameCycle) {
    playing(true);
    const u64 saved_at = psx_cycle_count;
    const Bytes section = save();
    const Bytes cd = save_cd();
    // Sample RAM is far larger than the section and is not part of it, so the test carries it
    // across by hand.
    const Bytes ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    spu_output_flush();
    // 300 + 467 = 767 cycles, one short of a frame. A load that lost the phase would produce its
    // next frame at another cycle.
    psx_cycle_count += 467;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    const std::vector<s16> straight = render(40);
    // Two silent renders would also compare equal, so the reference must contain sound.
    ASSERT_NE(std::count(straight.begin(), straight.end(), 0), std::ptrdiff_t(straight.size()));

    reset();
    static const Bytes bank = square_wave();
    ASSERT_EQ(spu_register_sample_bank(1, bank.data(), u32(bank.size())), 1);
    // Moves the second machine away from the saved position, so that a value the load fails to
    // restore can show up in the comparison.
    render(11);
    // The clock goes back before the load, because the restored phase is counted against the
    // current cycle.
    psx_cycle_count = saved_at;
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    ASSERT_EQ(spu_snapshot_read(section.data(), u32(section.size())), 1);
    ASSERT_EQ(spu_cd_snapshot_read(cd.data(), u32(cd.size())), 1);
    psx_cycle_count += 467;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(render(40), straight);
}

TEST(SpuStateTest, SectionWithoutPhaseStartsAFrameAtTheLoad) {
    playing(false);
    const Bytes section = save();
    // Several frames are due but not rendered when the load comes. None of them may reach the
    // output afterwards.
    psx_cycle_count += 5000;
    ASSERT_EQ(spu_snapshot_read(section.data(), 3312), 1);
    EXPECT_EQ(spu_output_available(), 0u) << "the output FIFO is emptied";
    // Counted from the load, frame one is due at cycle 768. Had the saved 300 cycles survived, it
    // would come 300 cycles sooner.
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 1u);
}

// A section without private voices is loaded over a machine that plays one. The load must stop it
// instead of leaving it alone, and the section size shrinks back accordingly.
TEST(SpuStateTest, ShortFormSilencesPrivateVoices) {
    playing(false);
    const Bytes short_form = save();
    playing(true);
    ASSERT_NE(spu_private_voice_active(), 0u);
    ASSERT_EQ(spu_snapshot_read(short_form.data(), u32(short_form.size())), 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
}

TEST(SpuStateTest, RefusedSectionsChangeNothing) {
    // Voice records of 114 bytes start at 512; 24 of them end at 512 + 24 * 114 = 3,248, where the
    // globals begin. A private slot has 16 bytes, a mode byte and then a voice record of the same
    // layout.
    const u32 voice0 = 512, voice5 = 512 + 5 * 114, globals = 3248, slot0_mode = 3312 + 16;
    const struct {
        const char *what;
        u32 length;
        u32 offset;
        u32 value;
        // Set for one-byte fields, where a 32-bit write would also overwrite the neighbours and
        // blur which field caused the refusal.
        bool byte;
    } rows[] = {
        {"length 3313", 3313, 0, 0, true},
        {"length 6461", 6461, 0, 0, true},
        {"length 0", 0, 0, 0, true},
        {"bank 32", 6460, voice0 + 12, 32, false},
        {"next bank 32", 6460, voice5 + 16, 32, false},
        {"mode 4", 6460, slot0_mode, 4, true},
        {"private bank 32", 6460, slot0_mode + 1 + 12, 32, false},
        {"cur_addr past RAM", 6460, voice0 + 4, 0x80000, false},
        {"repeat_addr past RAM", 6460, voice0 + 8, 0xFFFFFFFFu, false},
        {"sample_idx 56", 6460, voice0 + 82, 56, false},
        {"sample_idx negative", 6460, voice0 + 82, 0xFFFFFFFFu, false},
        {"phase 0x1000", 6460, voice0 + 86, 0x1000, false},
        {"env_phase 4", 6460, voice0 + 101, 4, true},
        {"transfer_addr past RAM", 6460, globals, 0x80000, false},
        {"irq_flag 2", 6460, globals + 20, 2, true},
        {"rev_cur past RAM", 6460, globals + 27, 0x80000, false},
        {"rev_phase 2", 6460, globals + 31, 2, true},
        {"capture_pos 0x400", 6460, globals + 48, 0x400, false},
    };
    playing(true);
    const Bytes good = save();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Bytes blob = good;
        // The buffer is longer than the length passed in each row, even for 6,461, so refusing
        // must come from the checks and not from running out of data.
        blob.resize(std::max<size_t>(row.length, good.size()) + 1);
        if (row.byte)
            blob[row.offset] = u8(row.value);
        else
            put32(blob, row.offset, row.value);
        EXPECT_EQ(spu_snapshot_read(blob.data(), row.length), 0);
        // Compared after each row, so a load that stores some fields before it meets the bad one
        // is caught. It also lets one setup serve all rows.
        EXPECT_EQ(save(), good);
    }
    EXPECT_EQ(spu_snapshot_read(nullptr, 3316), 0);
}

TEST(SpuStateTest, CdSectionTakesExactlyItsDeclaredFrames) {
    reset();
    const s16 frames[] = {1, -1, 2, -2, 3, -3};
    spu_cd_audio_push(frames, 3);
    const Bytes cd = save_cd();
    ASSERT_EQ(cd.size(), 16u);
    const struct {
        const char *what;
        u32 declared;
        u32 length;
    } refused[] = {{"8 bytes for n = 2", 2, 8}, {"n = 352,801", 352801, 4 + 4 * 352801u}, {"3 bytes", 0, 3}};
    for (const auto &row : refused) {
        SCOPED_TRACE(row.what);
        // At least four bytes, so that put32 has room even when the length passed is 3.
        Bytes blob(std::max<u32>(row.length, 4), 0);
        put32(blob, 0, row.declared);
        EXPECT_EQ(spu_cd_snapshot_read(blob.data(), row.length), 0);
        EXPECT_EQ(save_cd(), cd);
    }
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 4), 0);

    // A full ring: the next push drops the oldest frame, so the write position was 0.
    Bytes full(4 + 4 * size_t(SPU_CD_RING_FRAMES));
    put32(full, 0, SPU_CD_RING_FRAMES);
    // Frame i holds the value i, which makes the oldest surviving frame recognisable by its first
    // byte.
    for (u32 i = 0; i < SPU_CD_RING_FRAMES; ++i) put32(full, 4 + 4 * i, i);
    ASSERT_EQ(spu_cd_snapshot_read(full.data(), u32(full.size())), 1);
    EXPECT_EQ(save_cd(), full);
    const s16 newest[] = {0x55, 0x66};
    spu_cd_audio_push(newest, 1);
    const Bytes after = save_cd();
    EXPECT_EQ(after[4], 1) << "oldest frame dropped";
    // The last four bytes are the newest frame, and this is the low byte of its left sample.
    EXPECT_EQ(after[after.size() - 4], 0x55);
}

TEST(SpuStateTest, PartDigestsCoverTheSectionNotTheCdRing) {
    playing(false);
    u32 before[3], queued[3], changed[3];
    // No cycles pass between the three digests, so a difference can come only from the push or the
    // register write.
    spu_snapshot_part_digests(before);
    const s16 frame[] = {100, 100};
    spu_cd_audio_push(frame, 1);
    spu_snapshot_part_digests(queued);
    EXPECT_TRUE(std::equal(before, before + 3, queued));
    w(0x1DB0, 0x1234);  // CD volume: a register only
    spu_snapshot_part_digests(changed);
    EXPECT_NE(changed[0], queued[0]);
    EXPECT_EQ(changed[1], queued[1]);
    spu_snapshot_part_digests(nullptr);
}

// Savestates come from outside: random and mutated sections never crash, a
// refusal changes nothing, and an accepted one renders on.
TEST(SpuStateTest, RandomAndMutatedSectionsAreSafe) {
    // The fixed seed gives the same sections on each run, so a failure can be repeated.
    std::mt19937 rng(0x36A5);
    for (bool with_private : {false, true}) {
        playing(with_private);
        const Bytes good = save();
        for (u32 length : {3312u, 3316u, 6456u, 6460u}) {
            // Pairs the long lengths with the private voice and the short ones without, so each
            // blob is cut from a section of its own form.
            if ((length > 4000) != with_private) continue;
            SCOPED_TRACE(length);
            for (int i = 0; i < 150; ++i) {
                Bytes blob = good;
                blob.resize(length);
                // Every fifth round is pure noise. The others keep a valid section with one or two
                // bytes changed, which gets much further into the field checks.
                if (i % 5 == 0) {
                    for (u8 &b : blob) b = u8(rng());
                } else {
                    blob[rng() % length] = u8(rng());
                    // Small values from 0 to 3 suit narrow fields such as env_phase, so a changed
                    // section has a better chance of being accepted.
                    if (i % 2) blob[rng() % length] = u8(rng() % 4);
                }
                const Bytes before = save();
                if (!spu_snapshot_read(blob.data(), length)) {
                    ASSERT_EQ(save(), before);
                    continue;
                }
                // An accepted section has to work as well as load: voices render from it and each
                // register halfword is read back.
                render(64);
                for (u32 a = 0x1C00; a < 0x1E00; a += 2) r(a);
                // Back to the known state, so strange values from one round do not pile up in the
                // next.
                ASSERT_EQ(spu_snapshot_read(good.data(), u32(good.size())), 1);
            }
        }
    }
    for (int i = 0; i < 200; ++i) {
        Bytes blob(4 + rng() % 64);
        for (u8 &b : blob) b = u8(rng());
        // A random count hardly ever matches the length. Odd rounds declare what fits or one frame
        // more: 12 bytes give a count of 2 or 3.
        if (i % 2) put32(blob, 0, u32(blob.size() - 4) / 4 + (rng() % 2));
        const Bytes before = save_cd();
        if (!spu_cd_snapshot_read(blob.data(), u32(blob.size()))) {
            ASSERT_EQ(save_cd(), before);
        } else {
            render(4);
        }
    }
}

}  // namespace
