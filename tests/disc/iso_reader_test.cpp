/*
 * Drives the disc image reader over plain images and cue sheets written to a scratch directory,
 * and checks the sector counts, track table, spans and bytes it reports. The fixture's helpers
 * write the image and the sheet, a test opens the resulting path, and two shared checks compare
 * tracks and spans with worked values. LBAs count from 0 at the start of the image, and cue times
 * convert at 75 sectors a second. Layout tests use sparse files, so they can describe minutes of
 * disc without writing them.
 */
#include "iso_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "disc_test_util.h"

namespace {

using PS1::ISOReader;

class IsoReaderTest : public testing::Test {
protected:
    disc_test::ScratchDir dir{"reader"};

    // A sparse file of `sectors` zero sectors; tiny on disk however large.
    std::filesystem::path sparse(const std::string &name, u64 bytes) {
        // The size is in bytes, so callers multiply their sector count by 2352. The empty file has
        // to exist first, because resize_file does not create one.
        const auto path = dir / name;
        disc_test::write_file(path, {});
        std::filesystem::resize_file(path, bytes);
        return path;
    }
    // Each call rewrites the same game.cue, so a path returned earlier then names the new text.
    // Open one sheet before writing the next.
    std::filesystem::path cue(const std::string &text) {
        disc_test::write_text(dir / "game.cue", text);
        return dir / "game.cue";
    }
    // `start` is the LBA of INDEX 01 and `pregap` the LBA where the gap before it begins. The two
    // are equal for a track without a gap.
    static void expect_track(const ISOReader &r, int number, bool audio, u32 start, u32 pregap) {
        EXPECT_EQ(r.TrackIsAudio(number), audio) << "track " << number;
        EXPECT_EQ(r.TrackStartLBA(number), start) << "track " << number;
        EXPECT_EQ(r.TrackPregapLBA(number), pregap) << "track " << number;
    }
    // `offset` counts sectors inside the data file, not bytes, and a `file` of -1 marks silence
    // that no file holds. The ASSERT prevents reading an empty result, but it leaves only this
    // helper, so the calling test goes on.
    static void expect_span(const ISOReader &r, u32 lba, u32 start, u32 count, s32 file, u32 offset) {
        const auto span = r.SpanForLBA(lba);
        ASSERT_TRUE(span) << "lba " << lba;
        EXPECT_EQ(span->start_lba, start);
        EXPECT_EQ(span->count, count);
        EXPECT_EQ(span->file_index, file);
        EXPECT_EQ(span->file_offset, offset);
    }
};

TEST_F(IsoReaderTest, Plain2048ImageHasOneDataTrackAndNoRawSectors) {
    std::vector<u8> image = disc_test::pattern_bytes(20 * 2048, 5);
    disc_test::write_file(dir / "game.iso", image);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "game.iso").string()));
    EXPECT_EQ(r.GetSectorCount(), 20u);
    EXPECT_EQ(r.TrackCount(), 1u);
    expect_track(r, 1, false, 0, 0);
    u8 sector[2352];
    ASSERT_TRUE(r.ReadSector(19, sector));
    // Sector 19 is the last of 20, so its data starts at byte 19 * 2048 = 38912 of the image.
    EXPECT_EQ(std::memcmp(sector, &image[19 * 2048], 2048), 0);
    EXPECT_FALSE(r.ReadSector(20, sector));
    // A 2048-byte image stores no sync or header bytes, so a raw read must fail even at LBAs that
    // ReadSector can serve.
    for (u32 lba : {0u, 5u, 19u}) EXPECT_FALSE(r.ReadRawSector(lba, sector));
    EXPECT_EQ(r.GetBinPath(), (dir / "game.iso").string());
    EXPECT_TRUE(r.GetVolumeID().empty());  // no descriptor: still opens
    EXPECT_EQ(r.GetRootDirectory(), 0u);
}

TEST_F(IsoReaderTest, PlainRawImageIgnoresPartialTrailingSector) {
    std::vector<u8> raw = disc_test::wrap_mode2(disc_test::pattern_bytes(4 * 2048, 9));
    // The file is now 4 * 2352 + 1000 = 10408 bytes. That holds 4 whole sectors, and the remainder
    // must be neither counted nor served as a fifth.
    raw.resize(raw.size() + 1000, 0xEE);
    disc_test::write_file(dir / "game.bin", raw);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "game.bin").string()));
    EXPECT_EQ(r.GetSectorCount(), 4u);
    u8 sector[2352];
    ASSERT_TRUE(r.ReadRawSector(3, sector));
    EXPECT_EQ(std::memcmp(sector, &raw[3 * 2352], 2352), 0);
    ASSERT_TRUE(r.ReadSector(3, sector));
    // User data of a mode 2 form 1 sector follows 12 sync, 4 header and 8 subheader bytes, hence
    // the offset of 24.
    EXPECT_EQ(std::memcmp(sector, &raw[3 * 2352 + 24], 2048), 0);
    EXPECT_FALSE(r.ReadRawSector(4, sector));
    // A short read does not poison the next one.
    EXPECT_TRUE(r.ReadRawSector(0, sector));
}

TEST_F(IsoReaderTest, OneFileWithAudioTrackAfterIndex00) {
    sparse("game.bin", 30000ull * 2352);
    ISOReader r;
    // 06:00:00 is 6 * 60 * 75 = 27000 and 06:02:00 is 150 sectors later, so track 2 has its pregap
    // at 27000 and its start at 27150.
    ASSERT_TRUE(r.Open(cue("FILE \"game.bin\" BINARY\n"
                           "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    INDEX 00 06:00:00\n    INDEX 01 06:02:00\n")
                           .string()));
    EXPECT_EQ(r.GetSectorCount(), 30000u);
    ASSERT_EQ(r.TrackCount(), 2u);
    expect_track(r, 1, false, 0, 0);
    expect_track(r, 2, true, 27150, 27000);
    expect_span(r, 0, 0, 27000, 0, 0);
    // The second span begins at the pregap, not at INDEX 01, and runs to the end of the file:
    // 30000 - 27000 = 3000 sectors. The gap is stored in the file, so offset and LBA stay equal.
    expect_span(r, 29999, 27000, 3000, 0, 27000);
    EXPECT_FALSE(r.SpanForLBA(30000));
    expect_track(r, 3, false, 0, 0);  // absent track
}

TEST_F(IsoReaderTest, SecondFileWithIndex00OrPregap) {
    sparse("data.bin", 20000ull * 2352);
    std::vector<u8> audio = disc_test::pattern_bytes(5000 * 2352, 21);
    disc_test::write_file(dir / "audio.bin", audio);
    // Times in a sheet are relative to their own FILE, so the second file's 00:00:00 lands at LBA
    // 20000, right after the 20000 sectors of the first.
    const std::string head = "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE audio.bin BINARY\n";

    ISOReader a;
    // With INDEX 00 the two-second gap is part of audio.bin. The total stays 20000 + 5000, and one
    // span covers gap and music.
    ASSERT_TRUE(a.Open(cue(head + "TRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n").string()));
    EXPECT_EQ(a.GetSectorCount(), 25000u);
    expect_track(a, 2, true, 20150, 20000);
    expect_span(a, 20000, 20000, 5000, 1, 0);

    ISOReader b;
    // PREGAP describes a gap that is not in the file, so 150 sectors are added to the disc. The
    // file's first sector moves to 20150, and the gap gets a span of its own.
    ASSERT_TRUE(b.Open(cue(head + "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n").string()));
    EXPECT_EQ(b.GetSectorCount(), 25150u);
    expect_track(b, 2, true, 20150, 20000);
    expect_span(b, 20000, 20000, 150, -1, 0);
    expect_span(b, 20150, 20150, 5000, 1, 0);
    u8 sector[2352];
    // The non-zero fill proves that the read of the gap writes its zeros rather than leaving the
    // buffer alone.
    std::memset(sector, 0x55, sizeof(sector));
    ASSERT_TRUE(b.ReadRawSector(20149, sector));
    for (u8 byte : sector) ASSERT_EQ(byte, 0);
    ASSERT_TRUE(b.ReadSector(20000, sector));
    // The last sector of the disc is file sector 25149 - 20150 = 4999.
    ASSERT_TRUE(b.ReadRawSector(25149, sector));
    EXPECT_EQ(std::memcmp(sector, &audio[4999 * 2352], 2352), 0);
    EXPECT_FALSE(b.ReadRawSector(25150, sector));
}

TEST_F(IsoReaderTest, PostgapAddsSilenceAfterTheTrack) {
    sparse("game.bin", 1000ull * 2352);
    ISOReader r;
    // POSTGAP adds 75 sectors that the file lacks, giving 1075. Track 2 is at 750 in the file but
    // at 750 + 75 = 825 on the disc, which is why its span has an offset below its LBA.
    ASSERT_TRUE(r.Open(cue("FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:01:00\n"
                           "TRACK 02 AUDIO\nINDEX 01 00:10:00\n")
                           .string()));
    EXPECT_EQ(r.GetSectorCount(), 1075u);
    expect_span(r, 0, 0, 750, 0, 0);
    expect_span(r, 750, 750, 75, -1, 0);
    expect_span(r, 825, 825, 250, 0, 750);
    expect_track(r, 2, true, 825, 825);
}

TEST_F(IsoReaderTest, CueSheetsThatAreRefused) {
    sparse("a.bin", 100ull * 2352);
    disc_test::write_file(dir / "empty.bin", {});
    std::filesystem::create_directories(dir / "sub");
    // `what` only labels a failure. Apart from the named defect, the sheets use a form that the
    // other tests show to be accepted, so a refusal can be put down to that defect.
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"non-binary file", "FILE a.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
        {"missing data file", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"empty data file", "FILE empty.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"2336-byte sectors", "FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"},
        {"two sizes in one file",
         "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n"},
        {"no FILE line", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"folder named as a file", "FILE sub BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"title mistaken for nothing else", "TITLE \"A FILE\"\n"},
    };
    for (const auto &c : cases) {
        ISOReader r;
        EXPECT_FALSE(r.Open(cue(c.text).string())) << c.what;
        // A refused sheet must leave nothing half open: the reader reports closed and empty, not
        // the tracks parsed before the error.
        EXPECT_FALSE(r.IsOpen()) << c.what;
        EXPECT_EQ(r.GetSectorCount(), 0u) << c.what;
    }
}

TEST_F(IsoReaderTest, CueSheetsThatAreAccepted) {
    sparse("a.bin", 100ull * 2352);
    const struct {
        const char *what;
        std::string text;
        // When the size falls back to 2048, the 235200 bytes of a.bin make 114 sectors, with the
        // partial one dropped. At 2352 they make 100.
        u32 sectors;
        std::size_t tracks;
    } cases[] = {
        // An unknown mode leaves the size to the file: no sync, so 2048-byte sectors.
        {"unknown mode", "FILE a.bin BINARY\nTRACK 01 MODE2/2324\nINDEX 01 00:00:00\n", 100 * 2352 / 2048, 1},
        // A malformed INDEX time drops the track and its size; the file still
        // mounts as track 1, sized by its first bytes.
        {"malformed time", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 0O:00:00\n", 100 * 2352 / 2048, 1},
        {"title mentioning FILE",
         "TITLE \"FILE\"\nFILE a.bin BINARY\nTRACK 01 MODE2/2352\nREM FILE\nINDEX 01 00:00:00\n", 100, 1},
    };
    for (const auto &c : cases) {
        ISOReader r;
        ASSERT_TRUE(r.Open(cue(c.text).string())) << c.what;
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.what;
        EXPECT_EQ(r.TrackCount(), c.tracks) << c.what;
    }
}

TEST_F(IsoReaderTest, MissingPathAndFailedReopenLeaveReaderClosed) {
    disc_test::write_file(dir / "good.iso", disc_test::build_iso9660({}, "GOOD"));
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / "none.chd").string()));
    EXPECT_FALSE(r.Open((dir / "none.cue").string()));
    ASSERT_TRUE(r.Open((dir / "good.iso").string()));
    EXPECT_EQ(r.GetVolumeID(), "GOOD");
    // The failed open also drops the image that was open before it; the old disc does not stay
    // mounted.
    EXPECT_FALSE(r.Open((dir / "none.iso").string()));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_FALSE(r.Open(dir.path().string()));
    EXPECT_EQ(r.TrackCount(), 0u);
    EXPECT_TRUE(r.GetVolumeID().empty());
    u8 sector[2352];
    // Sector 16 is where an ISO 9660 image keeps its volume descriptor, so it was readable while
    // good.iso was open.
    EXPECT_FALSE(r.ReadSector(16, sector));
    // Close has to accept a reader that is already closed.
    r.Close();
    r.Close();
}

TEST_F(IsoReaderTest, SubchannelQRecords) {
    sparse("game.bin", 30000ull * 2352);
    ISOReader r;
    ASSERT_TRUE(r.Open(cue("FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                           "TRACK 02 AUDIO\nINDEX 00 06:00:00\nINDEX 01 06:02:00\n")
                           .string()));
    // A record holds control and address, track, index, the time within the track, a zero byte,
    // the absolute time and a two-byte CRC. Times are BCD minutes, seconds and frames.
    u8 q[12];
    bool valid = false;
    ASSERT_TRUE(r.ReadSubChannelQ(0, q, &valid));
    EXPECT_TRUE(valid);
    // 0x41 marks a data track. The absolute time is 00:02:00 because it runs 150 sectors ahead of
    // the LBA.
    const u8 lba0[12] = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x20, 0x30};
    EXPECT_EQ(std::memcmp(q, lba0, 12), 0);

    // Inside track 2's pregap the record still names track 1 and counts on.
    ASSERT_TRUE(r.ReadSubChannelQ(27100, q, &valid));
    // 27100 is 27000 + 75 + 25, so the time within track 1 reads 06:01:25, with the frames as BCD
    // 0x25.
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x01);
    EXPECT_EQ(q[3], 0x06);
    EXPECT_EQ(q[4], 0x01);
    EXPECT_EQ(q[5], 0x25);
    // This is 75 sectors past INDEX 01 of track 2, so the time within the track restarts and reads
    // 00:01:00. The control nibble is now 0, for audio.
    ASSERT_TRUE(r.ReadSubChannelQ(27150 + 75, q, &valid));
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x02);
    EXPECT_EQ(q[3], 0x00);
    EXPECT_EQ(q[4], 0x01);
    EXPECT_EQ(q[5], 0x00);
    // Absolute time of 27225 + 150 = 06:05:00.
    EXPECT_EQ(q[6], 0x06);
    EXPECT_EQ(q[7], 0x05);
    EXPECT_EQ(q[8], 0x00);
    EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &valid));
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, nullptr));
}

TEST_F(IsoReaderTest, FirstFileIsRawByCueSizeOrSync) {
    disc_test::write_file(dir / "raw.bin", disc_test::wrap_mode2(std::vector<u8>(2048 * 2)));
    disc_test::write_file(dir / "cooked.iso", std::vector<u8>(2048 * 2, 0));
    disc_test::write_file(dir / "tiny.bin", std::vector<u8>(5, 0));
    sparse("nosync.bin", 10ull * 2352);
    // The return value tells whether the question could be answered, and `raw` carries the answer.
    bool raw = false;
    EXPECT_TRUE(ISOReader::FirstFileIsRaw((dir / "raw.bin").string(), &raw));
    EXPECT_TRUE(raw);
    EXPECT_TRUE(ISOReader::FirstFileIsRaw((dir / "cooked.iso").string(), &raw));
    EXPECT_FALSE(raw);
    // A file too short to hold the 12 sync bytes still gets an answer: not raw.
    EXPECT_TRUE(ISOReader::FirstFileIsRaw((dir / "tiny.bin").string(), &raw));
    EXPECT_FALSE(raw);
    // The file is all zeros and has no sync, so only the sector size in the sheet can make it raw.
    EXPECT_TRUE(ISOReader::FirstFileIsRaw(
        cue("FILE nosync.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n").string(), &raw));
    EXPECT_TRUE(raw);
    EXPECT_FALSE(ISOReader::FirstFileIsRaw(
        cue("FILE nosync.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n").string(), &raw));
    EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "missing.bin").string(), &raw));
    EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "raw.bin").string(), nullptr));
}

TEST_F(IsoReaderTest, VolumeIdDropsPaddingAndInnerSpaces) {
    std::vector<u8> iso = disc_test::build_iso9660({{"", "A.TXT", {1, 2, 3}}}, "MY GAME");
    disc_test::write_file(dir / "game.bin", disc_test::wrap_mode2(iso));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "game.bin").string()));
    EXPECT_EQ(r.GetVolumeID(), "MYGAME");
    // The result packs two values: the directory's LBA in the low 32 bits and its size in bytes in
    // the high 32.
    EXPECT_EQ(u32(r.GetRootDirectory()), 18u);
    EXPECT_EQ(u32(r.GetRootDirectory() >> 32), 2048u);
}

}  // namespace
