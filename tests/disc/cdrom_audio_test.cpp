// CD audio in the controller: XA sectors from the test encoder, the volume
// matrix, and CD-DA play from an audio track written at test time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cdrom_internal.h"
#include "cdrom_test_util.h"
#include "cdrom_xa.h"
#include "iso.h"
#include "psx_ports.h"
#include "xa_test_encoder.h"

namespace fs = std::filesystem;
using cdrom_impl::g_cd;

namespace {

// One entry in counts for each push, in stereo frames; the samples of all pushes follow one
// another in frames, left before right. Tests clear it to forget what their set-up pushed.
struct Pushed {
    std::vector<u32> counts;
    std::vector<s16> frames;
} g_pushed;

void capture_push(const s16 *frames, u32 count) {
    g_pushed.counts.push_back(count);
    g_pushed.frames.insert(g_pushed.frames.end(), frames, frames + size_t(count) * 2);
}

// Installs the capture in place of the SPU, while the XA and CD-DA services stay the real
// functions. The tests call it after cd_reset and before they send commands.
void attach_audio() {
    g_pushed = {};
    CdromServices services{};
    services.spu_cd_audio_push = capture_push;
    services.maybe_deliver_xa_audio = maybe_deliver_xa_audio;
    services.process_cdda_stream = process_cdda_stream;
    cdrom_set_services(&services);
}

// Sends Setmode and sees its interrupt through to the acknowledge, so that the next command starts
// with nothing pending. In the mode byte, 0x40 turns XA-ADPCM on, 0x08 the file and channel
// filter, and 0x04 the CD-DA reports.
void set_mode(u8 mode) {
    cd_command(0x0E, {mode});
    cd_run_to_raise(20000);
    cd_response();
    cd_ack();
}

// In a raw sector, 12 sync bytes and a 3-byte address come before the mode byte at 15; the first
// subheader copy follows at 16 to 19 with file, channel, submode and coding.
XaSectorHeader header_of(const std::vector<u8> &raw) { return {raw[15], raw[16], raw[17], raw[18], raw[19], 0, 0, 0}; }

// Gives the sector straight to the XA code without a read command. The result is 1 when the sector
// was decoded and pushed, 0 when it was turned away.
int deliver(const std::vector<u8> &raw) {
    XaSectorHeader h = header_of(raw);
    return maybe_deliver_xa_audio(raw.data(), 100, &h);
}

int tone(int, int i) { return int(1500 * std::sin(i * 0.05)); }

TEST(CdromXa, FramesPerSectorFollowRateAndChannels) {
    // A 4-bit sector holds 4032 samples, so 2016 frames in stereo. At 37,800 Hz these become 2016
    // * 44100 / 37800 = 2352 output frames. Mono doubles that, and so does the half rate of 18,900
    // Hz, which gives 9408 with both.
    struct Case {
        u8 coding;
        u32 frames;
    } cases[] = {{0x01, 2352}, {0x05, 4704}, {0x00, 4704}, {0x04, 9408}};
    for (const Case &c : cases) {
        cd_reset(nullptr);
        attach_audio();
        set_mode(0x40);
        XaTestSector s;
        s.coding = c.coding;
        ASSERT_EQ(deliver(xa_test_sector(s, tone)), 1) << int(c.coding);
        ASSERT_EQ(g_pushed.counts.size(), 1u);
        EXPECT_EQ(g_pushed.counts[0], c.frames) << int(c.coding);
    }
}

// Applied as it stands, range 13 would turn a nibble of 5 into (5 << 12) >> 13 = 2. The expected 5
// is what a shift by 12 gives.
TEST(CdromXa, DecodesRangeThirteenUnshiftedAndDuplicatesMono) {
    XaTestSector s;
    s.coding = 0x00;
    s.param = 0x0D;
    const auto raw = xa_test_sector(s, [](int, int) { return 5; });
    s32 hl[2] = {0, 0}, hr[2] = {0, 0};
    std::vector<s16> frames(XA_MAX_SOURCE_FRAMES * 2);
    // 18 sound groups of 8 units with 28 samples each make 4032 mono frames. The indices below
    // take the start, the middle and the last frame.
    ASSERT_EQ(xa_decode_sector(raw.data(), false, hl, hr, frames.data()), 4032);
    for (int k : {0, 1, 2000, 4031}) {
        EXPECT_EQ(frames[2 * k], 5);
        EXPECT_EQ(frames[2 * k + 1], 5);
    }
    EXPECT_EQ(hr[0], 5) << "a mono sector leaves its history in both channels";
}

TEST(CdromXa, ChangeOfChannelRestartsTheHistories) {
    cd_reset(nullptr);
    attach_audio();
    set_mode(0x40);
    XaTestSector a;
    a.param = 0x14;  // filter 1: each sample leans on the one before
    XaTestSector b = a;
    b.channel = 1;
    const auto ra = xa_test_sector(a, tone);
    const auto rb = xa_test_sector(b, [](int c, int i) { return c ? 700 : -300 + i % 7; });
    // The reference decodes with both histories at zero, then resamples as the controller does. A
    // delivered sector can equal it only if its decoding started from cleared histories.
    auto fresh = [](const std::vector<u8> &raw) {
        s32 hl[2] = {0, 0}, hr[2] = {0, 0};
        std::vector<s16> src(XA_MAX_SOURCE_FRAMES * 2), out(XA_MAX_OUTPUT_FRAMES * 2);
        const int n = xa_decode_sector(raw.data(), true, hl, hr, src.data());
        out.resize(size_t(xa_resample(src.data(), n, 37800, out.data())) * 2);
        return out;
    };
    // The third delivery returns to the first channel, so going back must clear the histories as
    // well, not just the first sight of a new channel.
    for (const auto *raw : {&ra, &rb, &ra}) {
        g_pushed = {};
        ASSERT_EQ(deliver(*raw), 1);
        EXPECT_EQ(g_pushed.frames, fresh(*raw));
    }
    g_pushed = {};
    // Now the channel is the same as in the delivery before. With filter 1 the kept history
    // changes the samples, so the output must differ from the fresh decoding.
    ASSERT_EQ(deliver(ra), 1);
    EXPECT_NE(g_pushed.frames, fresh(ra)) << "the same stream carries its histories on";
}

// The traced column tells whether the refusal itself leaves an entry in the controller's trace:
// bad codings and filter mismatches do, while a muted sector or a read without XA mode passes
// silently.
TEST(CdromXa, UnsupportedCodingMuteAndFilterAreNotDecoded) {
    struct Case {
        u8 mode;
        u8 coding;
        u8 channel;
        bool mute;
        bool traced;
    } cases[] = {
        {0x40, 0x08, 0, false, true},   // reserved rate
        {0x40, 0x10, 0, false, true},   // 8 bits per sample
        {0x48, 0x01, 3, false, true},   // filter mismatch
        {0x40, 0x01, 0, true, false},   // muted
        {0x00, 0x01, 0, false, false},  // not an XA read
    };
    for (const Case &c : cases) {
        cd_reset(nullptr);
        attach_audio();
        set_mode(c.mode);
        if (c.mute) {
            cd_command(0x0B);
            cd_run_to_raise(20000);
            cd_ack();
        }
        g_pushed = {};
        // Taken after the set-up, because register accesses and commands add trace entries of
        // their own. Only what deliver adds may change the count.
        const u64 traced_before = cdrom_debug_get_trace(nullptr);
        XaTestSector s;
        s.coding = c.coding;
        s.channel = c.channel;
        EXPECT_EQ(deliver(xa_test_sector(s, tone)), 0) << int(c.coding);
        EXPECT_TRUE(g_pushed.counts.empty());
        EXPECT_EQ(cdrom_debug_get_trace(nullptr) != traced_before, c.traced) << int(c.coding) << " " << int(c.channel);
        // A refused sector must not count as the start of a stream.
        EXPECT_EQ(cdrom_xa_stream_active(), 0);
    }
}

// Global because the hook below is a lambda without captures and has nowhere else to store its
// events.
std::vector<std::array<u32, 3>> g_trace_events;

TEST(CdromXa, SilenceRunsAreTracedForSourceAndOutput) {
    cd_reset(nullptr);
    attach_audio();
    set_mode(0x40);
    g_trace_events.clear();
    g_psx_hooks.audio_trace_event = [](u32 type, u32 value, u32 arg) { g_trace_events.push_back({type, value, arg}); };
    // Silence, then a tone from source frame 100 on.
    const auto raw = xa_test_sector(XaTestSector{}, [](int, int i) { return i < 100 ? 0 : 1500; });
    ASSERT_EQ(deliver(raw), 1);
    // Removed before the first check that can leave the test, so the hook does not stay installed
    // for later tests.
    g_psx_hooks.audio_trace_event = nullptr;
    ASSERT_EQ(g_trace_events.size(), 2u);
    // The first event is for the source, whose silent run is 100 frames long. The second is for
    // the resampled output, told apart by bit 28 of its argument, with the run length in the low
    // 14 bits.
    EXPECT_EQ(g_trace_events[0], (std::array<u32, 3>{9, 100, 100}));
    EXPECT_EQ(g_trace_events[1][0], 9u);
    EXPECT_EQ(g_trace_events[1][2] & 0x10000000u, 0x10000000u);
    EXPECT_EQ(g_trace_events[1][2] & 0x3FFFu, 116u) << "100 source frames at 37,800 Hz become 116 output frames";
}

// A factor of 0x80 is unity. With all four at 0x80 each side gets left plus right, so 32767 +
// 32767 = 65534 is held at 32767. The halves round down, not towards zero: -3 becomes -2 and 5
// becomes 2.
TEST(CdromXa, VolumeMatrixSumsAndClamps) {
    const u8 all[4] = {0x80, 0x80, 0x80, 0x80};
    const u8 half[4] = {0x40, 0, 0, 0x40};
    struct Case {
        const u8 *matrix;
        s16 l, r, out_l, out_r;
    } cases[] = {
        {all, 32767, 0, 32767, 32767},
        {all, 32767, 32767, 32767, 32767},
        {all, -32768, -32768, -32768, -32768},
        {half, -3, 5, -2, 2},
    };
    for (const Case &c : cases) {
        s16 f[2] = {c.l, c.r};
        cd_apply_volume(f, 1, c.matrix);
        EXPECT_EQ(f[0], c.out_l);
        EXPECT_EQ(f[1], c.out_r);
    }
}

// A disc of the data track and a short audio track whose left channel peaks
// at 0x1234 in every sector.
struct AudioDisc {
    fs::path cue;
    // Disc address of the first audio sector, equal to the number of sectors in the data track
    // since the audio file follows it directly.
    s32 audio_start = 0;
    s32 audio_sectors = 0;
};

// Built once, on first use, and shared by the CD-DA tests. The files go into the directory of the
// common test disc, whose data track is used again; the search below skips audio.bin so that it
// cannot be mistaken for that track.
const AudioDisc &audio_disc() {
    static const AudioDisc disc = [] {
        AudioDisc d;
        const fs::path data_cue = cd_test_disc().cue;
        const fs::path dir = data_cue.parent_path();
        fs::path data_bin;
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().extension() == ".bin" && e.path().filename() != "audio.bin") data_bin = e.path();
        d.audio_start = s32(fs::file_size(data_bin) / 2352);
        // The last sector of the track lands on a report (sector 0 of a second).
        d.audio_sectors = 30;
        while ((d.audio_start + d.audio_sectors - 1 + 150) % 75 % 10 != 0) ++d.audio_sectors;
        std::vector<u8> audio(size_t(d.audio_sectors) * 2352);
        for (size_t f = 0; f < audio.size() / 4; ++f) {
            // Each sector has 588 frames, and frame 7 of each holds the one large left sample. It
            // is negative, so a report of 0x1234 proves that the peak is a magnitude; the right
            // side is louder, so it also proves that only the left is measured.
            const s16 left = (f % 588 == 7) ? s16(-0x1234) : s16(f % 50);
            const s16 right = 0x7000;
            audio[4 * f] = u8(left);
            audio[4 * f + 1] = u8(u16(left) >> 8);
            audio[4 * f + 2] = u8(right);
            audio[4 * f + 3] = u8(u16(right) >> 8);
        }
        std::ofstream(dir / "audio.bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(audio.data()), audio.size());
        d.cue = dir / "audio.cue";
        std::ofstream(d.cue) << "FILE \"" << data_bin.filename().string()
                             << "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                             << "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
        return d;
    }();
    return disc;
}

// Starts track 2 and leaves its first sector a full period away with an empty record, so that
// tests can count periods from zero. A failed ASSERT here returns from this function only, not
// from the test that called it.
void play_track_two(u8 mode) {
    cd_reset(audio_disc().cue.string().c_str());
    attach_audio();
    ASSERT_TRUE(cdrom_has_disc());
    set_mode(mode);
    cd_command(0x03, {0x02});
    ASSERT_NE(cd_run_to_raise(20000), 0u);
    cd_response();
    cd_ack();
    g_pushed = {};
    g_cd.cdda_delay = CDDA_SECTOR_CYCLES;  // the acknowledge above took some of the first period
}

TEST(CdromCdda, PlaysOneSectorPerPeriodAtAnySpeed) {
    for (int speed : {1, 2, 0}) {
        play_track_two(0x00);
        cdrom_set_speed(speed);
        process_cdda_stream(0);
        EXPECT_TRUE(g_pushed.counts.empty());
        // 451584 cycles are one 75th of a second at 33,868,800 Hz, and 588 frames are one 75th of
        // 44,100. The count must not follow the drive speed, because audio plays in real time.
        for (int n = 0; n < 5; ++n) process_cdda_stream(451584);
        EXPECT_EQ(g_pushed.counts, std::vector<u32>(5, 588)) << speed;
        // One cycle short of a period pushes nothing; the single cycle after it completes the
        // period, so partial time is carried over between calls.
        process_cdda_stream(451583);
        EXPECT_EQ(g_pushed.counts.size(), 5u);
        process_cdda_stream(1);
        EXPECT_EQ(g_pushed.counts.size(), 6u);
    }
}

TEST(CdromCdda, TwentyPeriodsAtOncePushSixteenAndDropTheRest) {
    play_track_two(0x00);
    // The four periods above the limit of 16 are not owed later: the next push again needs a whole
    // period, as the two calls below check.
    process_cdda_stream(20 * 451584);
    EXPECT_EQ(g_pushed.counts.size(), 16u);
    process_cdda_stream(451583);
    EXPECT_EQ(g_pushed.counts.size(), 16u);
    process_cdda_stream(1);
    EXPECT_EQ(g_pushed.counts.size(), 17u);
}

TEST(CdromCdda, ReportsShowRelativeAndAbsoluteTimesWithThePeak) {
    play_track_two(0x04);
    const AudioDisc &d = audio_disc();
    int relative = 0, absolute = 0;
    while (g_cd.cdda_playing) {
        process_cdda_stream(451584);
        if (cd_irq_flag() != 1) continue;
        const auto r = cd_response();
        cd_ack();
        ASSERT_EQ(r.size(), 8u);
        // Each push is one sector, so the number of pushes gives the sector that the report
        // belongs to.
        const s32 lba = d.audio_start + s32(g_pushed.counts.size()) - 1;
        // Absolute disc time starts 150 sectors, or two seconds, before LBA 0.
        const s32 abs = lba + 150;
        EXPECT_EQ(r[1], 0x02);
        EXPECT_EQ(r[2], 1);
        // Reports alternate by tens of sectors within the absolute second: sector 10 gives the
        // time within the track, with 0x80 set in the seconds, and sector 20 gives the absolute
        // time.
        if ((abs % 75 / 10) % 2) {
            const s32 rel = lba - d.audio_start;
            EXPECT_EQ(r[3], to_bcd(rel / 4500));
            EXPECT_EQ(r[4], to_bcd(rel / 75 % 60) | 0x80);
            EXPECT_EQ(r[5], to_bcd(rel % 75));
            ++relative;
        } else {
            EXPECT_EQ(r[3], to_bcd(abs / 4500));
            EXPECT_EQ(r[4], to_bcd(abs / 75 % 60));
            EXPECT_EQ(r[5], to_bcd(abs % 75));
            ++absolute;
        }
        EXPECT_EQ(r[6] | r[7] << 8, 0x1234);
    }
    EXPECT_GE(relative, 1);
    EXPECT_GE(absolute, 1);
}

TEST(CdromCdda, EndOfTrackRaisesIntFourOrWaitsForTheAcknowledge) {
    for (bool reports : {false, true}) {
        play_track_two(reports ? 0x04 : 0x00);
        const AudioDisc &d = audio_disc();
        for (int n = 0; n < d.audio_sectors; ++n) {
            process_cdda_stream(451584);
            // The report of the last sector is left pending on purpose. It keeps the end-of-track
            // interrupt back, which the branch for reports checks.
            if (n + 1 < d.audio_sectors && cd_irq_flag()) {
                cd_response();
                cd_ack();
            }
        }
        EXPECT_EQ(g_pushed.counts.size(), size_t(d.audio_sectors));
        EXPECT_EQ(g_cd.cdda_playing, 0);
        if (reports) {
            EXPECT_EQ(cd_irq_flag(), 1) << "the last sector's report is still unacknowledged";
            process_cdda_stream(1000);
            EXPECT_EQ(cd_irq_flag(), 1);
            cd_response();
            cd_ack();
            // The acknowledge alone does not raise INT4; the stream has to be processed once more.
            process_cdda_stream(1000);
        }
        EXPECT_EQ(cd_irq_flag(), 4);
        const auto r = cd_response();
        ASSERT_EQ(r.size(), 1u);
        // Bit 7 of the status is the playing bit, already clear when the end is announced.
        EXPECT_EQ(r[0] & 0x80, 0);
    }
}

TEST(CdromCdda, MuteSilencesPlayButReportsGoOn) {
    play_track_two(0x04);
    cd_command(0x0B);
    cd_run_to_raise(20000);
    cd_response();
    cd_ack();
    g_pushed = {};
    bool reported = false;
    // Reports come every ten sectors, so twelve periods hold at least one.
    for (int n = 0; n < 12; ++n) {
        process_cdda_stream(451584);
        if (cd_irq_flag() == 1) {
            // 0x34 is the low byte of the peak 0x1234: the level is measured on the disc data,
            // before the mute takes effect.
            reported = cd_response()[6] == 0x34;
            cd_ack();
        }
    }
    EXPECT_TRUE(reported);
    for (s16 v : g_pushed.frames) ASSERT_EQ(v, 0);
}

}  // namespace
