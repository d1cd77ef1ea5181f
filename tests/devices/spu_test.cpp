// The SPU as the guest and the host see it: registers, voices, catch-up and
// the output FIFO, interrupts, envelopes and pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "memory.h"
#include "psx_cycles.h"
#include "spu.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Interrupt 9 is bit 9 of the status word. The bit stays set once raised, so tests clear g_i_stat
// before the part they want to observe.
bool irq9() { return (g_i_stat >> 9) & 1u; }

// Returns a copy taken at the call, so records from before and after a step can be compared.
SpuVoiceInfo voice(int v) {
    SpuVoiceInfo info;
    spu_get_voice_state(v, &info);
    return info;
}

// Position of a voice in 1/4096 samples since its key-on at byte address start.
u64 voice_position(int v, u32 start) {
    const SpuVoiceInfo info = voice(v);
    // The fetch address already points past the decoded block, hence the minus one below: start
    // 0x1000, address 0x1010, sample 5 and phase 0 give 5 * 4096. It works once the first block is
    // decoded and until a loop jumps back; with no block fetched the unsigned subtraction would
    // wrap.
    const u64 blocks = (info.cur_addr - start) / 16;
    return ((blocks - 1) * 28 + info.sample_idx) * 4096 + info.phase;
}

TEST(SpuGaussTest, BuiltTableHasTheConsolesProperties) {
    const s16 *g = spu_gauss_weights();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], -1) << i;
    for (int i = 16; i < 20; ++i) EXPECT_EQ(g[i], 0) << i;
    EXPECT_EQ(g[100], 179);
    EXPECT_EQ(g[255], 4807);
    EXPECT_EQ(g[256], 4871);
    EXPECT_EQ(g[511], 22963);
    for (int i = 1; i < 512; ++i) EXPECT_LE(g[i - 1], g[i]) << i;
    for (int i = 0; i < 256; ++i) {
        // The four weights applied at one fractional position must add up to nearly the same total
        // everywhere, or the volume would ripple with pitch. For i = 0: 4807 + 22963 + 4871 - 1 =
        // 32640.
        const int sum = g[255 - i] + g[511 - i] + g[256 + i] + g[i];
        EXPECT_GE(sum, 32639) << i;
        EXPECT_LE(sum, 32641) << i;
    }
}

TEST(SpuCatchUpTest, WritesWithinOneFrameRenderNothingBetweenThem) {
    reset();
    // Read as a baseline after the reset, so the test does not depend on where the counter starts.
    const u64 before = [] {
        SpuDebugInfo d;
        spu_debug_info(&d);
        return d.render_frames;
    }();
    psx_cycle_count += 300;
    w(0x1D80, 0x1000);
    psx_cycle_count += 300;
    // 600 cycles in, still short of the 768 that make a frame due.
    w(0x1D80, 0x2000);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, before);
    psx_cycle_count += 200;  // 800 cycles in: one whole frame is due
    spu_catch_up();
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, before + 1);
    EXPECT_EQ(spu_output_available(), 1u);
}

TEST(SpuCatchUpTest, LongStallRendersEveryFrameAndKeepsTheNewest) {
    reset();
    spu_output_flush();
    // Taken after the flush and subtracted later, so earlier drops do not count.
    const u64 drops = spu_output_overflow_drops();
    SpuDebugInfo d0;
    spu_debug_info(&d0);
    run_frames(20000);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames - d0.render_frames, 20000u);
    EXPECT_EQ(spu_output_available(), SPU_OUT_FRAMES);
    // The queue is bounded while rendering is not: all 20,000 frames are produced, and those
    // beyond its capacity are counted as dropped.
    EXPECT_EQ(spu_output_overflow_drops() - drops, 20000u - SPU_OUT_FRAMES);
    spu_output_drop(100);
    EXPECT_EQ(spu_output_available(), SPU_OUT_FRAMES - 100);
}

TEST(SpuCatchUpTest, GateRendersWithoutQueueing) {
    reset();
    // The gate is a plain function pointer, so its lambda cannot capture and has to report through
    // statics.
    static u64 gate_first = 0;
    static u32 gate_frames = 0;
    spu_set_output_gate([](u64 first, u32 frames) {
        gate_first = first;
        gate_frames = frames;
        // A nonzero result keeps the frames out of the output queue. They are still rendered,
        // which is why CD input is used up.
        return 1;
    });
    std::vector<s16> cd(200 * 2, 1000);
    spu_cd_audio_push(cd.data(), 200);
    const u64 start = psx_get_cycle_count();
    run_frames(150);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(d.cd_frames, 50u) << "the CD ring drained while gated";
    // The gate gets the cycle at which the span starts and its length. The variables are
    // overwritten, not summed, so 150 means one call covered the whole run.
    EXPECT_EQ(gate_first, start);
    EXPECT_EQ(gate_frames, 150u);
    // The gate is global and would keep later tests from queueing output.
    spu_set_output_gate(nullptr);
}

TEST(SpuCatchUpTest, ClockGoingBackRestartsWithoutRendering) {
    reset();
    run_frames(10);
    spu_output_flush();
    // The clock now stands five frames before the point already rendered.
    psx_cycle_count -= 5 * FRAME;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    run_frames(2);
    // Two frames run and two appear: rendering continues from the new clock instead of waiting
    // until the old position is reached again.
    EXPECT_EQ(spu_output_available(), 2u);
}

TEST(SpuVoiceTest, ControlBit15ClearFreezesVoicesAndSilences) {
    reset();
    upload(0x1000, square_wave());
    voice_setup(0, 0x1000, 0x1000, 0x3FFF);
    key_on(1);
    run_frames(10);
    const SpuVoiceInfo before = voice(0);
    const u64 position = voice_position(0, 0x1000);
    w(0x1DAA, 0x0000);
    // Drops the audible frames rendered so far, so the silence check sees the disabled machine
    // alone.
    spu_output_flush();
    const std::vector<s16> out = render(200);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](s16 s) { return s == 0; }));
    const SpuVoiceInfo after = voice(0);
    EXPECT_EQ(after.cur_addr, before.cur_addr);
    EXPECT_EQ(after.sample_idx, before.sample_idx);
    EXPECT_EQ(after.env, before.env);
    w(0x1DAA, 0xC040);
    run_frames(10);
    // The 200 disabled frames add nothing, and ten enabled ones add ten samples. With 20 samples
    // in all the voice is still in its first block, as voice_position needs.
    EXPECT_EQ(voice_position(0, 0x1000), position + 10 * 0x1000);
}

TEST(SpuVoiceTest, EndFlagsSetOnDecodeAndClearedByKeyOn) {
    reset();
    upload(0x2000, constant_block(1, 0, 0x01));  // loop end, no repeat
    voice_setup(17, 0x2000, 0x1000, 0x3FFF);
    voice_setup(2, 0x2000, 0x1000, 0x3FFF);
    key_on((1u << 17) | (1u << 2));
    run_frames(1);
    // One frame is enough: the flag appears when the block is decoded, not after its 28 samples
    // have been played.
    EXPECT_EQ(r(0x1D9C), 1u << 2);
    EXPECT_EQ(r(0x1D9E), 1u << 1) << "voice 17 in the high word";
    run_frames(40);
    EXPECT_EQ(voice(2).active, 0) << "the block without repeat ended the voice";
    key_on(1u << 2);
    // Key-on clears the flag of its own voice; that of voice 17 must survive.
    EXPECT_EQ(r(0x1D9C), 0u);
    EXPECT_EQ(r(0x1D9E), 1u << 1);
    SpuEvent events[8];
    const u32 n = spu_event_get(events, 8);
    ASSERT_GE(n, 4u);
    EXPECT_TRUE(
        std::any_of(events, events + n, [](const SpuEvent &e) { return e.kind == SPU_EV_END_STOP && e.v == 2; }));
}

TEST(SpuVoiceTest, EndedVoiceWithPitchKeepsWalkingSilently) {
    reset();
    upload(0x2000, constant_block(3, 0, 0x01));
    upload(0x3040, constant_block(3, 0, 0x01));  // the walk loops back to 0x3000 here
    voice_setup(4, 0x2000, 0x4000, 0x3FFF);
    // Offset 14 is the voice's repeat address, where the fetches go after the final block.
    w(0x1C00 + 4 * 16 + 14, 0x3000 / 8);
    w(0x1DA4, 0x3020 / 8);
    key_on(1u << 4);
    // At four samples a frame the 28-sample block lasts seven frames, so ten are enough to end the
    // voice.
    run_frames(10);
    ASSERT_EQ(voice(4).active, 0);
    const u64 events = spu_event_total();
    spu_output_flush();
    g_i_stat = 0;
    const std::vector<s16> out = render(200);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](s16 s) { return s == 0; }));
    EXPECT_TRUE(irq9()) << "fetches of an inactive voice are checked too";
    // 200 frames cover 800 samples, about 28 blocks, so the five-block walk passes the interrupt
    // address several times. Without an acknowledge it reports once.
    EXPECT_EQ(spu_event_total(), events + 1) << "the interrupt only: no end events from an inactive voice";
    const u32 at = voice(4).cur_addr;
    // The address is one block ahead of the last fetch: 0x3010 after the first block of the walk,
    // 0x3050 after the last.
    EXPECT_GE(at, 0x3010u);
    EXPECT_LE(at, 0x3050u);
}

TEST(SpuVoiceTest, NoiseVoicePlaysTheGenerator) {
    reset();
    upload(0x1000, square_wave());
    voice_setup(0, 0x1000, 0x1000, 0x3FFF);
    w(0x1D94, 1);
    w(0x1DAA, 0xC040 | (0xF << 10));  // the fastest noise clock
    key_on(1);
    const std::vector<s16> out = render(2000);
    std::vector<s16> left;
    // Output is interleaved, so every second value belongs to the left channel.
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
    std::sort(left.begin(), left.end());
    // std::unique removes neighbouring duplicates only, which is why the samples are sorted first.
    const size_t distinct = size_t(std::unique(left.begin(), left.end()) - left.begin());
    EXPECT_GT(distinct, 100u) << "not the square's few levels";
}

TEST(SpuVoiceTest, LoopStartRewritesTheRepeatHalfword) {
    reset();
    std::vector<u8> data = constant_block(1, 0, 0x00);
    const std::vector<u8> loop = constant_block(2, 0, 0x04);
    data.insert(data.end(), loop.begin(), loop.end());
    upload(0x3000, data);
    voice_setup(5, 0x3000, 0x4000, 0x3FFF);
    w(0x1C00 + 5 * 16 + 14, 0x0123);
    key_on(1u << 5);
    run_frames(1);
    // The first block carries no loop start flag, so the value written by hand is still there.
    EXPECT_EQ(r(0x1C00 + 5 * 16 + 14), 0x0123u);
    run_frames(7);  // 28 samples at four per frame reach the second block
    // The flagged block lies 16 bytes in. The register counts in units of eight bytes and so reads
    // 0x602.
    EXPECT_EQ(r(0x1C00 + 5 * 16 + 14), 0x3010u / 8);
    EXPECT_EQ(voice(5).repeat_addr, 0x3010u);
}

TEST(SpuVoiceTest, StartAddressRoundsDownToABlock) {
    reset();
    // Start addresses count in eight bytes but blocks are 16 long, so a register can name the
    // middle of a block. Here 8 becomes 0.
    voice_setup(0, 0x0008, 0x1000, 0x3FFF);
    key_on(1);
    EXPECT_EQ(voice(0).cur_addr, 0u);
}

TEST(SpuVoiceTest, KeyOffOfAnInactiveVoiceChangesNothing) {
    reset();
    key_off(1u << 4);
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(voice(4).env_phase, 0);
}

TEST(SpuVoiceTest, SweepingVolumeReadsBackItsLevel) {
    reset();
    voice_setup(3, 0x1000, 0, 0x2000);
    EXPECT_EQ(r(0x1C00 + 3 * 16), 0x2000u) << "a fixed volume reads as written";
    EXPECT_EQ(r(0x1E00 + 3 * 4), 0x4000u) << "the current volume is doubled";
    upload(0x1000, square_wave());
    w(0x1C00 + 3 * 16 + 4, 0x1000);
    key_on(1u << 3);
    w(0x1C00 + 3 * 16, 0x8000 | 0x0010);  // linear increase, fast
    run_frames(4);
    const u16 level = r(0x1C00 + 3 * 16);
    // While sweeping, the register returns the moving level and not the mode word written. It has
    // to rise from 0x4000, the level the fixed volume left.
    EXPECT_NE(level, 0x8010u);
    EXPECT_GT(level, 0x4000u);
    EXPECT_EQ(r(0x1E00 + 3 * 4), level);
}

struct IrqCase {
    const char *name;
    // Runs twice per case without an acknowledge between, so it has to set up and repeat its
    // access by itself.
    void (*trigger)();
};

const IrqCase IRQ_CASES[] = {
    {"capture write",
     [] {
         w(0x1DA4, 0x0800 / 8);  // voice 1's capture buffer
         run_frames(2);
     }},
    {"DMA word",
     [] {
         w(0x1DA4, 0x4000 / 8);
         w(0x1DA6, 0x3FF8 / 8);
         // The words go to 0x3FF8, 0x3FFC and 0x4000, so the third one hits the address.
         for (int i = 0; i < 3; ++i) spu_dma_write(0);
     }},
    {"voice fetch",
     [] {
         // The second block of the voice. At four samples a frame it is needed after seven frames,
         // within the nine that are run.
         w(0x1DA4, 0x5010 / 8);
         voice_setup(0, 0x5000, 0x4000, 0);
         key_on(1);
         run_frames(9);
     }},
    {"reverb access",
     [] {
         w(0x1DA2, 0x70000 / 8);
         // The target lies 0x100 bytes above the reverb base, so it is met while the work position
         // moves, not at its start.
         w(0x1DA4, 0x70100 / 8);
         run_frames(600);
     }},
};

TEST(SpuIrqTest, EachCheckedAccessRaisesInterrupt9OncePerAcknowledge) {
    for (const IrqCase &c : IRQ_CASES) {
        SCOPED_TRACE(c.name);
        reset();
        w(0x1DA6, 0x60000 / 8);  // keep the transfer address away from the target
        // Parks the interrupt address at 0x7FFF8 until the trigger sets its own, so the setup
        // raises nothing.
        w(0x1DA4, 0xFFFF);
        g_i_stat = 0;
        c.trigger();
        EXPECT_TRUE(irq9());
        EXPECT_EQ(r(0x1DAE) & 0x40u, 0x40u) << "status shows the flag";
        SpuEvent e;
        // Asking for one event returns the newest. In the voice case the key-on was logged before
        // it.
        ASSERT_EQ(spu_event_get(&e, 1), 1u);
        EXPECT_EQ(e.kind, SPU_EV_IRQ);
        EXPECT_EQ(e.v, 0xFF);
        EXPECT_EQ(e.addr, u32(r(0x1DA4)) * 8);
        // Clears the CPU's side alone. The SPU's own flag stays set, and that is what blocks the
        // second interrupt.
        g_i_stat = 0;
        c.trigger();
        EXPECT_FALSE(irq9()) << "no second interrupt before the acknowledge";
        // Writing control with the interrupt enable bit clear is the acknowledge.
        w(0x1DAA, 0x8000);
        EXPECT_EQ(r(0x1DAE) & 0x40u, 0u);
        w(0x1DAA, 0xC040);
    }
}

TEST(SpuIrqTest, CaptureRaisesAgainAfterEachAcknowledge) {
    reset();
    w(0x1DA6, 0x60000 / 8);
    w(0x1DA4, 0x0C00 / 8);
    int raised = 0;
    for (int round = 0; round < 3; ++round) {
        g_i_stat = 0;
        // A capture buffer holds 0x400 bytes, or 512 samples of 16 bits, so each round writes the
        // target address once.
        run_frames(512);  // one pass through the capture buffers
        raised += irq9();
        // Without this acknowledge the flag from the first round would keep the later ones silent.
        w(0x1DAA, 0x8000);
        w(0x1DAA, 0xC040);
    }
    EXPECT_EQ(raised, 3);
}

TEST(SpuIrqTest, DisarmedMachineRaisesNothing) {
    reset();
    w(0x1DAA, 0x8000);  // IRQ enable clear
    w(0x1DA4, 0x0800 / 8);
    // Longer than the 512 frames of one capture pass, so the address is certainly written and the
    // clear enable bit is what prevents the interrupt.
    run_frames(600);
    EXPECT_FALSE(irq9());
}

TEST(SpuDmaTest, WordsLandLittleEndianAndTheEndOfRamIsNotWritten) {
    reset();
    w(0x1DA6, 0x100 / 8);
    spu_dma_write(0x44332211u);
    u8 bytes[4];
    ASSERT_EQ(spu_ram_peek(0x100, bytes, 4), 4u);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[3], 0x44);
    // The write moved the transfer address on, so it is set again before reading the word back.
    w(0x1DA6, 0x100 / 8);
    EXPECT_EQ(spu_dma_read(), 0x44332211u);
    EXPECT_EQ(spu_dma_ready(), 1);
    EXPECT_EQ(spu_ram_peek(0x80000, bytes, 4), 0u);
    // RAM ends at 0x80000. A peek returns the bytes that exist, here two of the four requested.
    EXPECT_EQ(spu_ram_peek(0x7FFFE, bytes, 4), 2u);
}

TEST(SpuMixTest, MostNegativeVolumeTimesMostNegativeSumGivesMaximum) {
    reset();
    upload(0x1000, constant_block(-8, 0, 0x03));
    voice_setup(0, 0x1000, 0x1000, 0x3FFF);
    // Two voices at full negative level push the sum to its lower limit of -0x8000. Times -0x8000
    // that makes +0x8000, one more than 16 bits hold, so it must be clamped and not wrap to a
    // negative sample.
    voice_setup(1, 0x1000, 0x1000, 0x3FFF);
    w(0x1D80, 0x4000);  // doubled: -0x8000
    w(0x1D82, 0x3FFF);
    key_on(3);
    const std::vector<s16> out = render(20);
    // Frame 19 is the last of the 20, when the attack has had time to reach full level.
    EXPECT_EQ(out[2 * 19], 0x7FFF);
    EXPECT_LT(out[2 * 19 + 1], -0x7000);
}

TEST(SpuVoiceTest, PitchAdvancesUpToFourSamplesPerFrame) {
    const struct {
        u16 pitch;
        u32 step;
    } cases[] = {{0x1000, 0x1000}, {0x3FFF, 0x3FFF}, {0x4000, 0x4000}, {0x4001, 0x4000}, {0xFFFF, 0x4000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pitch);
        reset();
        upload(0x1000, square_wave());
        voice_setup(0, 0x1000, c.pitch, 0x3FFF);
        key_on(1);
        run_frames(5);
        // The step is capped at 0x4000, four samples. Five frames then make 20 samples, still
        // inside the first block, where voice_position is valid.
        EXPECT_EQ(voice_position(0, 0x1000), 5ull * c.step);
    }
}

TEST(SpuVoiceTest, ShiftsAbove12DecodeLike12) {
    auto play = [](u8 shift) {
        reset();
        upload(0x1000, constant_block(7, shift, 0x03));
        voice_setup(0, 0x1000, 0x1000, 0x3FFF);
        key_on(1);
        return render(10);
    };
    const std::vector<s16> at12 = play(12);
    // Shows that a wrong shift would be audible: a nibble of 7 decodes to 7 at shift 12 and to 14
    // at shift 11.
    EXPECT_NE(at12, play(11));
    for (u8 shift : {13, 14, 15}) EXPECT_EQ(play(shift), at12) << int(shift);
}

TEST(SpuVoiceTest, PitchModulationFollowsThePreviousVoice) {
    // Voice 0 plays a loud negative level: (s + 0x8000) is small, so voice 1 barely moves.
    auto advance = [](u32 pmon) {
        reset();
        upload(0x1000, constant_block(-8, 0, 0x03));
        upload(0x2000, square_wave());
        voice_setup(0, 0x1000, 0x1000, 0x3FFF);
        voice_setup(1, 0x2000, 0x1000, 0x3FFF);
        w(0x1D90, u16(pmon));
        key_on(3);
        run_frames(20);
        return voice_position(1, 0x2000);
    };
    EXPECT_EQ(advance(0), 20ull * 0x1000);
    // Voice 0 has no voice before it that could modulate its pitch.
    EXPECT_EQ(advance(1), 20ull * 0x1000) << "bit 0 has no effect";
    // Fewer than five samples in 20 frames, where the unmodulated voice covers 20.
    EXPECT_LT(advance(2), 20ull * 0x1000 / 4);
}

TEST(SpuEnvelopeTest, SlowestSettingsNeverStep) {
    const struct {
        const char *name;
        u16 lo, hi;
        bool release;
    } cases[] = {
        {"attack rate 127", 0x7F00, 0x1FC0, false},
        {"release shift 31", 0x00FF, 0x1FDF, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        upload(0x1000, square_wave());
        voice_setup(0, 0x1000, 0x1000, 0x3FFF);
        w(0x1C08, c.lo);
        w(0x1C0A, c.hi);
        key_on(1);
        run_frames(50);
        if (c.release) key_off(1);
        // Read after the key-off, so in the release case the level compared is the one the release
        // starts from.
        const s16 level = s16(voice(0).env);
        run_frames(5000);
        EXPECT_EQ(s16(voice(0).env), level);
        // An envelope that does not move must not end the voice either.
        EXPECT_EQ(voice(0).active, 1);
    }
}

TEST(SpuEnvelopeTest, PhasesRunAttackDecaySustainRelease) {
    reset();
    upload(0x1000, square_wave());
    voice_setup(0, 0x1000, 0x1000, 0x3FFF);
    w(0x1C08, 0x0A07);  // linear attack rate 10, decay shift 0, sustain level 7
    w(0x1C0A, 0x1FC4);  // sustain holds, linear release shift 4
    key_on(1);
    run_frames(1);
    EXPECT_EQ(voice(0).env_phase, 0);
    run_frames(20);
    EXPECT_EQ(voice(0).env_phase, 2);
    // Sustain level 7 means a threshold of (7 + 1) * 0x800 = 0x4000. Decay steps past it before
    // the phase changes, so the held level lies below.
    EXPECT_LT(voice(0).env, (7 + 1) * 0x800);
    key_off(1);
    // The phase changes with the key-off itself; no frame has to run first.
    EXPECT_EQ(voice(0).env_phase, 3);
    run_frames(100);
    EXPECT_EQ(voice(0).active, 0);
    EXPECT_EQ(voice(0).env, 0);
}

TEST(SpuEventTest, RingKeepsCountingPastItsSize) {
    reset();
    // Each write keys on voices 0 to 15 and logs 16 events, so ten extra writes overrun the ring
    // by about 160.
    const u32 writes = SPU_EVENT_RING / 16 + 10;
    for (u32 i = 0; i < writes; ++i) w(0x1D88, 0xFFFF);
    EXPECT_EQ(spu_event_total(), u64(writes) * 16);
    std::vector<SpuEvent> events(SPU_EVENT_RING + 5);
    ASSERT_EQ(spu_event_get(events.data(), u32(events.size())), SPU_EVENT_RING);
    // The oldest event kept comes first, and its number is the total minus the ring size.
    // Numbering therefore continues when old entries are overwritten.
    EXPECT_EQ(events.front().seq, u64(writes) * 16 - SPU_EVENT_RING);
    const SpuEvent &newest = events[SPU_EVENT_RING - 1];
    EXPECT_EQ(newest.seq, u64(writes) * 16 - 1);
    EXPECT_EQ(newest.kind, SPU_EV_KEYON);
    // Voices of one write are logged in ascending order, so the last is 15.
    EXPECT_EQ(newest.v, 15);
    SpuEvent two[2];
    ASSERT_EQ(spu_event_get(two, 2), 2u);
    EXPECT_EQ(two[1].seq, two[0].seq + 1);
    spu_event_reset();
    EXPECT_EQ(spu_event_get(two, 2), 0u);
}

TEST(SpuDebugTest, RecordsDescribeVoicesAndGlobals) {
    reset();
    upload(0x1000, square_wave());
    voice_setup(6, 0x1000, 0x1000, 0x3FFF);
    key_on(1u << 6);
    run_frames(3);
    SpuVoiceInfo info;
    ASSERT_EQ(spu_get_voice_state(6, &info), &info);
    EXPECT_EQ(info.active, 1);
    EXPECT_EQ(info.start, 0x1000 / 8);
    // The fixed volume 0x3FFF is reported doubled, as the current volume registers show it.
    EXPECT_EQ(info.vol_cur_l, 0x7FFE);
    // Voices run from 0 to 23. The index after the last gives an empty record, although info still
    // held voice 6.
    spu_get_voice_state(24, &info);
    EXPECT_EQ(info.active, 0);
    EXPECT_EQ(info.cur_addr, 0u);
    EXPECT_EQ(spu_get_voice_state(0, nullptr), nullptr);
    SpuGlobalInfo g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.active_mask, 1u << 6);
    EXPECT_EQ(g.kon, 1u << 6);
    EXPECT_EQ(g.ctrl, 0xC040);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.key_on_count, 1u);
    EXPECT_EQ(d.main_l, 0x3FFF);
    EXPECT_GT(d.nonzero_frames, 0u);
}

}  // namespace
