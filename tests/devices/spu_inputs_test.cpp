// Reverb, the CD-audio ring, private voices, sample banks and the PCM overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "memory.h"
#include "spu.h"
#include "spu_internal.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// From here to the end of the 512 KiB sound RAM is 0x10000 bytes, which is the 0x8000 halfwords
// the tests fill.
constexpr u32 WORK_BASE = 0x70000;

std::vector<u8> fill16(size_t halfwords, u16 value) {
    std::vector<u8> out(halfwords * 2);
    for (size_t i = 0; i < halfwords; ++i) {
        out[i * 2] = u8(value);
        out[i * 2 + 1] = u8(value >> 8);
    }
    return out;
}

u16 ram16(u32 addr) {
    u8 b[2] = {};
    spu_ram_peek(addr, b, 2);
    return u16(b[0] | (b[1] << 8));
}

bool silent(const std::vector<s16> &frames) {
    return std::all_of(frames.begin(), frames.end(), [](s16 s) { return s == 0; });
}

// A work area at WORK_BASE whose echo is the stale sample under the second
// all-pass address (all-pass volumes 0), at full output volume.
void stale_work_area(u16 stale) {
    // Writing the start address also moves the reverb's current address there. It is written again
    // after the upload so that rendering begins at the base whatever the upload did to the
    // position.
    w(0x1DA2, WORK_BASE / 8);
    upload(WORK_BASE, fill16(0x8000, stale));
    w(0x1DA2, WORK_BASE / 8);
    w(0x1D84, 0x7FFF);
    w(0x1D86, 0x7FFF);
    // Register offsets count 8-byte units, so both sides read 0x1000 bytes into the area. The fill
    // is uniform, so the echo keeps one value while the current address moves.
    w(0x1DF8, 0x0200);
    w(0x1DFA, 0x0200);
}

TEST(SpuReverbTest, StaleWorkAreaIsReplayedWithTheMasterEnableClear) {
    reset();
    stale_work_area(0x2000);
    std::vector<u8> before(0x10000), after(0x10000);
    spu_ram_peek(WORK_BASE, before.data(), u32(before.size()));
    const std::vector<s16> out = render(400);
    spu_ram_peek(WORK_BASE, after.data(), u32(after.size()));
    EXPECT_FALSE(silent(out));
    // Left sample of the last frame, once levels have settled. Each volume step truncates
    // separately: 0x2000 is 8192, the reverb output volume makes it 8191, and the main volume
    // 0x7FFE makes it 8190.
    EXPECT_EQ(out[2 * 399], s16((0x2000 * 0x7FFF >> 15) * 0x7FFE >> 15));
    EXPECT_EQ(before, after) << "nothing written while the master enable is clear";
}

// With offset 0 the tap reads the cell the all-pass has just written: 0x800 - 0x400 / 4 = 0x700 is
// stored, and 0x700 / 4 + 0x700 = 0x8C0 comes out. With offset 1 the tap lies 8 bytes lower, where
// RAM is zero, so 0x800 is stored and 0x800 / 4 = 0x200 comes out.
TEST(SpuReverbTest, AllPassOffsetZeroUsesTheValueJustWritten) {
    // comb 1 gives 0x800; all-pass 1 at volume 0x2000 over a stored 0x400.
    const struct {
        u16 offset;
        s32 expected;
    } cases[] = {{0, (0x8C0 * 0x7FFF) >> 15}, {1, (0x200 * 0x7FFF) >> 15}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        reset();
        w(0x1DA2, WORK_BASE / 8);
        upload(WORK_BASE + 0x80, fill16(4, 0x1000));   // comb 1 left at unit 0x10
        upload(WORK_BASE + 0x100, fill16(4, 0x0400));  // all-pass 1 left at unit 0x20
        w(0x1DA2, WORK_BASE / 8);
        w(0x1DC6, 0x4000);
        w(0x1DD8, 0x10);
        w(0x1DD0, 0x2000);
        w(0x1DC0, c.offset);
        w(0x1DF4, 0x20);
        // The second all-pass has volume 0 and offset 0, so it stores its input and reads it
        // straight back, passing the first one's result through unchanged.
        w(0x1DF8, 0x30);
        w(0x1D84, 0x7FFF);
        // The last argument lets the step write to the work area. The other tests pass 0 to leave
        // their stale contents in place.
        spu_internal::reverb_step(0, 0, 1);
        EXPECT_EQ(spu_internal::s_spu.rev_out_l, c.expected);
        EXPECT_EQ(ram16(WORK_BASE + 0x100), c.offset == 0 ? 0x700u : 0x800u) << "the all-pass write";
    }
}

TEST(SpuReverbTest, CurrentAddressWrapsToTheWorkAreaStart) {
    reset();
    const u32 base = 0x7FF00;
    w(0x1DA2, base / 8);
    // Puts the interrupt address on the last 8-byte unit of sound RAM, so that the wrapped read is
    // visible as an SPU interrupt, bit 9 of the interrupt status.
    w(0x1DA4, 0x7FFF8 / 8);
    g_i_stat = 0;
    spu_internal::reverb_step(0, 0, 0);
    EXPECT_TRUE((g_i_stat >> 9) & 1u) << "the read 2 bytes back wraps to the top of RAM";
    // A step advances 2 bytes, so the 0x100 bytes from the base to the end of RAM take 0x80 steps.
    // One has already run, hence the loop starts at 1.
    for (int i = 1; i < 0x80; ++i) spu_internal::reverb_step(0, 0, 0);
    SpuGlobalInfo g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_cur, base) << "not 0";
    w(0x1DA2, 0);
    for (int i = 0; i < 3; ++i) spu_internal::reverb_step(0, 0, 0);
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_cur, 6u) << "a start of 0 makes all of sound RAM the ring";
}

// The reverb steps once per two output frames. The first frame of a pair repeats the previous
// result and the second averages it with the new one: here 4095, then (4095 + 12287) >> 1 = 8191.
TEST(SpuReverbTest, PairsOutputThePreviousStepThenTheAverage) {
    reset();
    stale_work_area(0x1000);
    spu_internal::reverb_step(0, 0, 0);
    const s32 first = spu_internal::s_spu.rev_out_l;
    ASSERT_EQ(first, (0x1000 * 0x7FFF) >> 15);
    // Changing the stale contents between steps gives old and new results different values, so the
    // two frames can be told apart.
    upload(WORK_BASE, fill16(0x8000, 0x3000));
    const s32 second = (0x3000 * 0x7FFF) >> 15;
    s32 out_l = 0, out_r = 0;
    spu_internal::spu_reverb_frame(0, 0, 0x8000, &out_l, &out_r);
    EXPECT_EQ(out_l, first);
    spu_internal::spu_reverb_frame(0, 0, 0x8000, &out_l, &out_r);
    EXPECT_EQ(out_l, (first + second) >> 1);
    EXPECT_EQ(spu_internal::s_spu.rev_out_l, second);
}

// CD frames numbered by their index, left = index, right = -index (mod 30000).
std::vector<s16> numbered(u32 first, u32 count) {
    std::vector<s16> out(size_t(count) * 2);
    for (u32 i = 0; i < count; ++i) {
        out[i * 2] = s16((first + i) % 30000);
        out[i * 2 + 1] = s16(-s32((first + i) % 30000));
    }
    return out;
}

TEST(SpuReverbTest, FastPathMatchesTheFullPipeline) {
    // CD audio through the reverb with a sweeping main volume; the second run
    // has a silent but busy voice (a pitch without a key-on), so it takes the
    // full pipeline.
    auto run = [](bool busy_voice) {
        reset();
        stale_work_area(0x0800);
        w(0x1DAA, 0xC0C5);
        w(0x1DB0, 0x3000);
        w(0x1DB2, 0x5000);
        w(0x1DC6, 0x5000);
        w(0x1DD8, 0x0100);
        w(0x1DFC, 0x4000);
        w(0x1DFE, 0x4000);
        w(0x1D80, 0x8000 | 0x0030);
        // This is the pitch register of voice 23, the last one. Without a key-on it adds no sound,
        // so both runs must produce identical output.
        if (busy_voice) w(0x1C00 + 23 * 16 + 4, 0x1000);
        const std::vector<s16> cd = numbered(0, 3000);
        spu_cd_audio_push(cd.data(), 3000);
        return render(3000);
    };
    const std::vector<s16> fast = run(false);
    // Guards the comparison below, which two silent runs would pass as well.
    EXPECT_FALSE(silent(fast));
    EXPECT_EQ(fast, run(true));
}

SpuDebugInfo debug() {
    SpuDebugInfo d;
    spu_debug_info(&d);
    return d;
}

// The CD frame the mix takes next, as its left capture buffer shows it.
s16 next_cd_frame() {
    // The position must be read before the frame runs, because the frame stores its sample there
    // and then moves on.
    const u32 pos = spu_internal::s_spu.capture_pos;
    run_frames(1);
    return s16(ram16(pos));
}

// One frame more than the ring holds: frame 0 is discarded and frame 1 is next. The push counter
// counts the frames kept, not the frames offered.
TEST(SpuCdTest, OversizedPushKeepsTheNewestFrames) {
    reset();
    const std::vector<s16> in = numbered(0, SPU_CD_RING_FRAMES + 1);
    spu_cd_audio_push(in.data(), int(SPU_CD_RING_FRAMES + 1));
    const SpuDebugInfo d = debug();
    EXPECT_EQ(d.cd_frames, SPU_CD_RING_FRAMES);
    EXPECT_EQ(d.cd_overflow_frames, 1u);
    EXPECT_EQ(d.cd_push_frames, SPU_CD_RING_FRAMES);
    EXPECT_EQ(next_cd_frame(), 1);
}

// The ring has room for 5 of the 10 new frames, so the oldest 5, numbered 0 to 4, make way and
// frame 5 is next.
TEST(SpuCdTest, PushIntoANearlyFullRingDropsTheOldest) {
    reset();
    const std::vector<s16> in = numbered(0, SPU_CD_RING_FRAMES - 5);
    spu_cd_audio_push(in.data(), int(in.size() / 2));
    const std::vector<s16> more = numbered(SPU_CD_RING_FRAMES - 5, 10);
    spu_cd_audio_push(more.data(), 10);
    EXPECT_EQ(debug().cd_overflow_frames, 5u);
    EXPECT_EQ(debug().cd_frames, SPU_CD_RING_FRAMES);
    EXPECT_EQ(next_cd_frame(), 5) << "the sixth-oldest frame";
}

TEST(SpuCdTest, DisabledCdAudioDrainsIntoCaptureButIsNotHeard) {
    reset();
    const std::vector<s16> in(200 * 2, 12000);
    spu_cd_audio_push(in.data(), 200);
    w(0x1DB0, 0x7FFF);
    w(0x1DB2, 0x7FFF);
    // Discards anything already queued, so that the render below returns just the frames made with
    // these settings.
    spu_output_flush();
    const std::vector<s16> quiet = render(50);
    EXPECT_TRUE(silent(quiet));
    // The 50 frames rendered consumed 50 of the 200 pushed, although CD audio is switched off in
    // the mix.
    EXPECT_EQ(debug().cd_frames, 150u);
    EXPECT_EQ(ram16(0x000), 12000u);
    EXPECT_EQ(ram16(0x400), 12000u);
    w(0x1DAA, 0xC041);
    const std::vector<s16> heard = render(50);
    // 12000 scaled by the CD volume gives 11999, and by the main volume 11998.
    EXPECT_EQ(heard[0], s16((12000 * 0x7FFF >> 15) * 0x7FFE >> 15));
    EXPECT_EQ(debug().cd_underflow_frames, 0u);
    render(200);
    // After two renders of 50 frames, 100 remain. Rendering 200 more therefore runs short by 100.
    EXPECT_EQ(debug().cd_underflow_frames, 100u);
    spu_cd_audio_reset();
    render(10);
    const SpuDebugInfo d = debug();
    // The reset clears the counters, and an empty ring does not count as an underflow until
    // something has been pushed again.
    EXPECT_EQ(d.cd_underflow_frames, 0u) << "nothing pushed since the reset";
    EXPECT_EQ(d.cd_push_frames, 0u);
}

TEST(SpuCdTest, IgnoresEmptyPushes) {
    reset();
    const s16 frame[2] = {1, 2};
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(frame, 0);
    spu_cd_audio_push(frame, -3);
    EXPECT_EQ(debug().cd_push_frames, 0u);
}

// The rows run in order against the same SPU. Slot 1 must stay free through the refusals, then be
// filled by "first", so that the last rows test a slot already taken: the same bytes are accepted
// again, different contents or length are not.
TEST(SpuBankTest, RegistrationRefusalsAndRepeats) {
    reset();
    const std::vector<u8> data = square_wave();
    std::vector<u8> other = data;
    // A single flipped bit at equal length shows that the contents are compared, not just the
    // size.
    other[5] ^= 1;
    // One 16-byte block more than the 0x80000 bytes of sound RAM, so the size is still a whole
    // number of blocks.
    const std::vector<u8> big(0x80010, 0);
    const struct {
        const char *name;
        u32 index;
        const void *bytes;
        u32 length;
        int expected;
    } cases[] = {
        {"bank 0", 0, data.data(), 32, 0},       {"bank 32", 32, data.data(), 32, 0},
        {"no data", 1, nullptr, 32, 0},          {"not whole blocks", 1, data.data(), 24, 0},
        {"empty", 1, data.data(), 0, 0},         {"larger than sound RAM", 1, big.data(), u32(big.size()), 0},
        {"first", 1, data.data(), 32, 1},        {"identical again", 1, data.data(), 32, 1},
        {"other bytes", 1, other.data(), 32, 0}, {"other length", 1, data.data(), 16, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(spu_register_sample_bank(c.index, c.bytes, c.length), c.expected) << c.name;
    // Bank 0 cannot be registered but is accepted for binding, while bank 2 is refused because
    // nothing was registered there. Voices run from 0 to 23.
    const struct {
        int voice;
        u32 bank;
        int expected;
    } binds[] = {{0, 0, 1}, {0, 1, 1}, {0, 2, 0}, {24, 0, 0}, {-1, 0, 0}};
    for (const auto &b : binds)
        EXPECT_EQ(spu_bind_next_voice_bank(b.voice, b.bank), b.expected) << b.voice << " " << b.bank;
}

TEST(SpuBankTest, ResetAdvancesTheEpochAndFreesBanks) {
    reset();
    const std::vector<u8> data = square_wave();
    ASSERT_EQ(spu_register_sample_bank(3, data.data(), 32), 1);
    const u32 epoch = spu_sample_bank_epoch();
    EXPECT_NE(epoch, 0u);
    spu_init();
    EXPECT_EQ(spu_sample_bank_epoch(), epoch + 1);
    // Registering a different length would be refused if the old bank still held the slot, so
    // success proves it was released.
    EXPECT_EQ(spu_register_sample_bank(3, data.data(), 16), 1) << "the slot is free again";
}

TEST(SpuBankTest, BoundVoicePlaysTheBankForOneKeyOn) {
    reset();
    const std::vector<u8> data = square_wave();
    ASSERT_EQ(spu_register_sample_bank(1, data.data(), 32), 1);
    voice_setup(0, 0, 0x1000, 0x3FFF);
    ASSERT_EQ(spu_bind_next_voice_bank(0, 1), 1);
    key_on(1);
    EXPECT_FALSE(silent(render(100))) << "sound RAM is empty: the bank plays";
    // The second key-on has no new binding, so the voice reads sound RAM, which is empty. The 10
    // frames rendered next are discarded to let the bank's sound die away.
    key_on(1);
    render(10);
    EXPECT_TRUE(silent(render(100))) << "the binding covered one key-on";
}

TEST(SpuPrivateTest, PlayRefusalsLeaveThePrivateVoicesOff) {
    reset();
    const std::vector<u8> data = square_wave();
    // A valid bank is registered first, so that the rows naming it fail for their other argument
    // and not for a missing bank.
    ASSERT_EQ(spu_register_sample_bank(2, data.data(), 32), 1);
    const SpuPrivateVoiceParams params{0x3FFF, 0x3FFF, 0x1000, 0, ADSR_HOLD_LO, ADSR_HOLD_HI, 0, 0};
    const struct {
        const char *name;
        int slot;
        u32 bank;
        const SpuPrivateVoiceParams *params;
        u32 mode;
    } cases[] = {
        {"slot 24", 24, 2, &params, 0}, {"bank 0", 0, 0, &params, 0},        {"unregistered bank", 0, 5, &params, 0},
        {"mode 4", 0, 2, &params, 4},   {"no parameters", 0, 2, nullptr, 0}, {"negative slot", -1, 2, &params, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(spu_private_voice_play(c.slot, c.bank, c.params, c.mode), 0) << c.name;
    EXPECT_EQ(spu_internal::s_spu.private_enabled, 0);
    EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
    EXPECT_EQ(spu_private_voice_active(), 0u);
}

TEST(SpuPrivateTest, PrivateVoicePlaysUnseenAndStops) {
    reset();
    const std::vector<u8> data = square_wave();
    ASSERT_EQ(spu_register_sample_bank(2, data.data(), 32), 1);
    // The low five bits of 0x1FC0 are the release shift. At 0 the release is fast enough for the
    // voice to be finished 20 frames after the stop.
    const SpuPrivateVoiceParams params{0x3FFF, 0x3FFF, 0x1000, 0, ADSR_HOLD_LO, 0x1FC0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(3, 2, &params, 0), 1);
    EXPECT_EQ(spu_internal::s_spu.private_enabled, 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 3);
    EXPECT_FALSE(silent(render(200)));
    EXPECT_EQ(r(0x1D9C), 0u) << "no end flags";
    SpuGlobalInfo g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.active_mask, 0u) << "invisible to the guest";
    EXPECT_EQ(spu_private_voice_volume(3, 0, 0), 1);
    // These frames are thrown away to let the new volume of 0 take effect before silence is
    // checked.
    render(4);
    EXPECT_TRUE(silent(render(50)));
    // Stopping takes a bit mask and the active query returns one, whereas playing and setting the
    // volume take a slot number.
    spu_private_voice_stop(1u << 3);
    render(20);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_internal::s_spu.private_enabled, 1) << "stays on until reset";
    SpuEvent events[4];
    const u32 n = spu_event_get(events, 4);
    ASSERT_GE(n, 2u);
    // Events number the private voices after the 24 guest voices, so slot 3 appears as 24 + 3 =
    // 27.
    EXPECT_TRUE(
        std::any_of(events, events + n, [](const SpuEvent &e) { return e.kind == SPU_EV_KEYOFF && e.v == 27; }));
}

TEST(SpuPrivateTest, StartBeyondTheBankPlaysOneSilentBlockAndEnds) {
    reset();
    const std::vector<u8> data = square_wave();
    ASSERT_EQ(spu_register_sample_bank(2, data.data(), 32), 1);
    // The start offset is in 8-byte units: 32 / 8 = 4 is byte 32, the first one past this 32-byte
    // bank. Pitch 0x4000 consumes 4 samples a frame, so a block of 28 lasts 7 frames and the voice
    // has ended well within the 20 rendered.
    const SpuPrivateVoiceParams params{0x3FFF, 0x3FFF, 0x4000, 32 / 8, ADSR_HOLD_LO, ADSR_HOLD_HI, 0, 0};
    ASSERT_EQ(spu_private_voice_play(0, 2, &params, 0), 1);
    EXPECT_TRUE(silent(render(20)));
    EXPECT_EQ(spu_private_voice_active(), 0u);
}

s16 *g_overlay_frames = nullptr;
// Global because the overlay is a lambda without captures.
u32 g_overlay_calls = 0;

TEST(SpuOverlayTest, OverlaySeesEveryChunkEvenWhenGated) {
    reset();
    g_overlay_calls = 0;
    spu_set_pcm_overlay([](s16 *frames, u32 count) {
        ++g_overlay_calls;
        g_overlay_frames = frames;
        for (u32 i = 0; i < count * 2; ++i) frames[i] = 100;
    });
    const std::vector<s16> out = render(3000);
    // 3,000 frames are split into 2,048 and 952.
    EXPECT_EQ(g_overlay_calls, 2u) << "chunks of 2,048";
    EXPECT_EQ(out.size(), 6000u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](s16 s) { return s == 100; }));
    // The gate returns 1 throughout, and the 10-frame render still has to raise the overlay count
    // to 3.
    spu_set_output_gate([](u64, u32) { return 1; });
    render(10);
    EXPECT_EQ(g_overlay_calls, 3u);
    // Both callbacks are removed so that they do not stay installed for later tests.
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
}

}  // namespace

namespace {

// Collects what the hooks report. It is used through a global because the hooks are plain function
// pointers, and it is reset at the start of the test. The tap array sums frame counts by tap
// number.
struct DiagLog {
    std::vector<std::array<u32, 3>> events;
    u32 taps[4] = {};
    u32 shadow_chunks = 0;
};
DiagLog g_diag;

TEST(SpuDiagTest, RegisteredHooksSeeRegistersCdPushesChunksAndTheFrameCounter) {
    reset();
    g_diag = DiagLog{};
    SpuDiagHooks hooks{};
    hooks.audio_trace_event = [](u32 type, u32 value, u32 argument) {
        g_diag.events.push_back({type, value, argument});
    };
    hooks.audio_trace_pcm = [](u32 tap, const s16 *, u32 count) { g_diag.taps[tap] += count; };
    hooks.shadow_process = [](s16 *, u32, u16) { ++g_diag.shadow_chunks; };
    // The value needs 33 bits, so the check at the end can tell that the event keeps the low 32:
    // 0x100000007 becomes 7.
    hooks.frame_count = [] { return u64(0x100000007ull); };
    spu_set_diag_hooks(&hooks);
    // The register write comes before the CD push because the checks expect these two as the first
    // and second trace events.
    w(0x1D80, 0x1234);
    const std::vector<s16> cd(20 * 2, 5);
    spu_cd_audio_push(cd.data(), 20);
    render(100);
    voice_setup(0, 0x1000, 0, 0);
    // The key-on must happen while the hooks are still installed, since it provides the event
    // whose frame number is checked last.
    key_on(1);
    spu_set_diag_hooks(nullptr);
    ASSERT_GE(g_diag.events.size(), 2u);
    EXPECT_EQ(g_diag.events[0], (std::array<u32, 3>{1, 0x1F801D80u, 0x1234}));
    // No guest time has passed before the push, so the cycle is 0.
    EXPECT_EQ(g_diag.events[1], (std::array<u32, 3>{7, 0, 20})) << "CD_PUSH: cycle and queued frames";
    // Tap 1 counts the 20 CD frames pushed and tap 0 the 100 frames rendered, which fit in a
    // single chunk.
    EXPECT_EQ(g_diag.taps[1], 20u);
    EXPECT_EQ(g_diag.taps[0], 100u);
    EXPECT_EQ(g_diag.shadow_chunks, 1u);
    SpuEvent e;
    ASSERT_EQ(spu_event_get(&e, 1), 1u);
    EXPECT_EQ(e.frame, 7u) << "the low 32 bits of the frame counter";
}

}  // namespace
