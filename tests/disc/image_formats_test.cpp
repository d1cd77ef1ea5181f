// The same disc as a plain ISO, a Mode 2 cue/bin and a CHD made by chdman
// reads back identically through every form.
#include <gtest/gtest.h>

#include <cstring>

#include "disc_test_util.h"
#include "iso_reader.h"

namespace {

using PS1::ISOFileEntry;
using PS1::ISOReader;

// At 75 sectors per second this is four seconds: 150 sectors of pregap and 150 after INDEX 01.
constexpr u32 kAudioSectors = 300;

// Holds the source bytes that each image form is built from, so the tests can compare what a
// reader returns with the original data and not just one reader with another.
class ImageFormatsTest : public testing::Test {
protected:
    disc_test::ScratchDir dir{"formats"};
    std::vector<u8> system_cnf;
    // 70000 bytes are 34 full sectors and 368 bytes, so reading the file has to stop partway
    // through its last sector.
    std::vector<u8> intro = disc_test::pattern_bytes(70000, 2);
    std::vector<u8> audio = disc_test::pattern_bytes(kAudioSectors * 2352, 3);

    void SetUp() override {
        const std::string text = "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n";
        system_cnf.assign(text.begin(), text.end());
    }

    // Wraps the plain image as track 1 and adds an audio track in a second
    // file whose first two seconds are its pregap.
    std::filesystem::path write_cue_bin(const std::vector<u8> &iso) {
        disc_test::write_file(dir / "game (Track 1).bin", disc_test::wrap_mode2(iso));
        disc_test::write_file(dir / "game (Track 2).bin", audio);
        // INDEX times count from the start of their own FILE, 75 frames to the second, so 00:02:00
        // puts the start of track 2 at frame 150 of the second file.
        disc_test::write_text(dir / "game.cue",
                              "FILE \"game (Track 1).bin\" BINARY\r\n"
                              "  TRACK 01 MODE2/2352\r\n"
                              "    INDEX 01 00:00:00\r\n"
                              "FILE \"game (Track 2).bin\" BINARY\r\n"
                              "  TRACK 02 AUDIO\r\n"
                              "    INDEX 00 00:00:00\r\n"
                              "    INDEX 01 00:02:00\r\n");
        return dir / "game.cue";
    }

    // The command has no -f, so chdman refuses to overwrite an existing game.chd; a test that
    // converts twice must delete the old one first. A failed conversion is only recorded here,
    // because ASSERT cannot be used in a function that returns a value, and the caller finds out
    // when it opens the path.
    std::filesystem::path make_chd(const std::filesystem::path &cue) {
        const auto chd = dir / "game.chd";
        const std::string command =
            "chdman createcd -i '" + cue.string() + "' -o '" + chd.string() + "' >/dev/null 2>&1";
        EXPECT_TRUE(disc_test::run_command(command)) << command;
        return chd;
    }

    // Track numbers start at 1. The count is checked fatally first so the loop does not ask the
    // second reader for tracks it lacks, but that ASSERT leaves only this helper and the calling
    // test goes on.
    static void expect_same_tracks(const ISOReader &a, const ISOReader &b) {
        ASSERT_EQ(a.TrackCount(), b.TrackCount());
        for (int t = 1; t <= int(a.TrackCount()); ++t) {
            EXPECT_EQ(a.TrackStartLBA(t), b.TrackStartLBA(t)) << "track " << t;
            EXPECT_EQ(a.TrackPregapLBA(t), b.TrackPregapLBA(t)) << "track " << t;
            EXPECT_EQ(a.TrackIsAudio(t), b.TrackIsAudio(t)) << "track " << t;
        }
    }

    // Reads both files through one reader and compares them with the fixture's bytes; form names
    // the image type in failure messages.
    void expect_files(ISOReader &r, const char *form) {
        const struct {
            const char *path;
            const std::vector<u8> *bytes;
        } files[] = {{"SYSTEM.CNF", &system_cnf}, {"movie\\intro.str", &intro}};
        for (const auto &f : files) {
            // The buffer has 100 bytes to spare, so a correct return value shows that the file's
            // size ended the read and not the buffer's limit.
            std::vector<u8> got(f.bytes->size() + 100);
            ASSERT_EQ(r.ReadFile(f.path, got.data(), got.size()), f.bytes->size()) << form << " " << f.path;
            EXPECT_EQ(std::memcmp(got.data(), f.bytes->data(), f.bytes->size()), 0) << form << " " << f.path;
        }
        std::vector<std::string> names;
        for (const ISOFileEntry &e : r.ListFiles("")) names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{"MOVIE", "SYSTEM.CNF"})) << form;
    }
};

TEST_F(ImageFormatsTest, PlainIsoCueBinAndChdReadTheSame) {
    // Either tool will do, since xorriso -as mkisofs takes the same options as genisoimage.
    const char *maker = disc_test::tool_available("genisoimage") ? "genisoimage"
                        : disc_test::tool_available("xorriso")   ? "xorriso -as mkisofs"
                                                                 : nullptr;
    if (!maker) GTEST_SKIP() << "neither genisoimage nor xorriso is installed";
    if (!disc_test::tool_available("chdman")) GTEST_SKIP() << "chdman is not installed";

    std::filesystem::create_directories(dir / "src" / "MOVIE");
    disc_test::write_file(dir / "src" / "SYSTEM.CNF", system_cnf);
    disc_test::write_file(dir / "src" / "MOVIE" / "INTRO.STR", intro);
    const auto iso_path = dir / "plain.iso";
    ASSERT_TRUE(disc_test::run_command(std::string(maker) + " -quiet -V 'VX DISC' -o '" + iso_path.string() + "' '" +
                                       (dir / "src").string() + "' >/dev/null 2>&1"));
    const std::vector<u8> iso = disc_test::read_file(iso_path);
    const u32 data_sectors = u32(iso.size() / 2048);
    const auto cue = write_cue_bin(iso);
    const auto chd_path = make_chd(cue);

    ISOReader plain, cuebin, chd;
    ASSERT_TRUE(plain.Open(iso_path.string()));
    ASSERT_TRUE(cuebin.Open(cue.string()));
    ASSERT_TRUE(chd.Open(chd_path.string()));
    EXPECT_EQ(cuebin.GetBinPath(), (dir / "game (Track 1).bin").string());
    EXPECT_EQ(chd.GetBinPath(), chd_path.string());

    EXPECT_EQ(plain.GetSectorCount(), data_sectors);
    // Track 2's pregap is stored in its file, so all 300 audio sectors count towards the disc and
    // nothing is added for the gap.
    EXPECT_EQ(cuebin.GetSectorCount(), data_sectors + kAudioSectors);
    EXPECT_EQ(chd.GetSectorCount(), cuebin.GetSectorCount());
    ASSERT_EQ(cuebin.TrackCount(), 2u);
    // The pregap starts directly behind the data track, and INDEX 01 follows 150 sectors later.
    EXPECT_EQ(cuebin.TrackPregapLBA(2), data_sectors);
    EXPECT_EQ(cuebin.TrackStartLBA(2), data_sectors + 150);
    expect_same_tracks(cuebin, chd);

    u8 a[2352], b[2352], c[2352];
    for (u32 lba = 0; lba < data_sectors; ++lba) {
        ASSERT_TRUE(plain.ReadSector(lba, a)) << lba;
        ASSERT_TRUE(cuebin.ReadSector(lba, b)) << lba;
        ASSERT_TRUE(chd.ReadSector(lba, c)) << lba;
        // Only the 2048 data bytes can be compared with the plain image, which has no sync, header
        // or error correction bytes.
        ASSERT_EQ(std::memcmp(a, b, 2048), 0) << "lba " << lba;
        ASSERT_EQ(std::memcmp(a, c, 2048), 0) << "lba " << lba;
        ASSERT_TRUE(cuebin.ReadRawSector(lba, b)) << lba;
        ASSERT_TRUE(chd.ReadRawSector(lba, c)) << lba;
        // The cue/bin and the CHD both hold full 2352-byte sectors, so here the bytes around the
        // data must agree too.
        ASSERT_EQ(std::memcmp(b, c, 2352), 0) << "raw lba " << lba;
    }
    // Both readers are compared with the source audio, not with each other, so a shared mistake
    // such as swapped sample bytes would still show.
    for (u32 i = 0; i < kAudioSectors; ++i) {
        const u32 lba = data_sectors + i;
        ASSERT_TRUE(cuebin.ReadRawSector(lba, b)) << lba;
        ASSERT_TRUE(chd.ReadRawSector(lba, c)) << lba;
        ASSERT_EQ(std::memcmp(b, &audio[i * 2352], 2352), 0) << "audio lba " << lba;
        ASSERT_EQ(std::memcmp(c, &audio[i * 2352], 2352), 0) << "audio lba " << lba;
    }
    // One sector past the end must fail; the last valid one is data_sectors + 299.
    EXPECT_FALSE(chd.ReadRawSector(data_sectors + kAudioSectors, c));

    // The label was given as "VX DISC", and all three forms are expected to report it without the
    // space.
    for (ISOReader *r : {&plain, &cuebin, &chd}) EXPECT_EQ(r->GetVolumeID(), "VXDISC");
    expect_files(plain, "plain");
    expect_files(cuebin, "cue/bin");
    expect_files(chd, "chd");

    u8 qa[12], qb[12];
    bool va = false, vb = false;
    // The three positions fall in the data track, 10 sectors into track 2's pregap, and 50 sectors
    // past its INDEX 01.
    for (u32 lba : {0u, data_sectors + 10, data_sectors + 200}) {
        ASSERT_TRUE(cuebin.ReadSubChannelQ(lba, qa, &va));
        ASSERT_TRUE(chd.ReadSubChannelQ(lba, qb, &vb));
        EXPECT_EQ(std::memcmp(qa, qb, 12), 0) << "q lba " << lba;
    }
}

// Track 1 has an odd frame count, so the CHD pads it before track 2; one
// sheet keeps track 2's pregap in its file (INDEX 00), the other declares
// it silent (PREGAP), which the CHD does not store.
TEST_F(ImageFormatsTest, ChdPregapsMatchCueBin) {
    if (!disc_test::tool_available("chdman")) GTEST_SKIP() << "chdman is not installed";
    std::vector<u8> iso = disc_test::build_iso9660({{"", "SYSTEM.CNF", system_cnf}}, "PREGAPS");
    // 101 = 4 * 25 + 1, and a CHD pads each track to a multiple of four frames, so 3 padding
    // frames follow track 1. They must not shift the sector numbers of track 2.
    iso.resize(101 * 2048, 0);
    disc_test::write_file(dir / "data.bin", disc_test::wrap_mode2(iso));
    disc_test::write_file(dir / "audio.bin", audio);
    const std::string head = "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\nFILE audio.bin BINARY\n";
    // The expected totals differ by the gap: stored in the file it is part of the 300 audio
    // sectors (101 + 300 = 401), while a silent one adds 150 more (551).
    const struct {
        const char *what;
        std::string track2;
        u32 sectors;
    } cases[] = {
        {"INDEX 00 in the file", " TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n", 101 + kAudioSectors},
        {"silent PREGAP", " TRACK 02 AUDIO\n  PREGAP 00:02:00\n  INDEX 01 00:00:00\n", 101 + 150 + kAudioSectors},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        disc_test::write_text(dir / "game.cue", head + c.track2);
        // The second case would otherwise fail in make_chd, which does not overwrite.
        std::filesystem::remove(dir / "game.chd");
        const auto chd_path = make_chd(dir / "game.cue");
        ISOReader cuebin, chd;
        ASSERT_TRUE(cuebin.Open((dir / "game.cue").string()));
        ASSERT_TRUE(chd.Open(chd_path.string()));
        EXPECT_EQ(cuebin.GetSectorCount(), c.sectors);
        EXPECT_EQ(chd.GetSectorCount(), c.sectors);
        // Both sheets describe the same layout, so the numbers do not depend on the case: the
        // pregap is at 101 and the track starts at 101 + 150 = 251.
        EXPECT_EQ(chd.TrackPregapLBA(2), 101u);
        EXPECT_EQ(chd.TrackStartLBA(2), 251u);
        expect_same_tracks(cuebin, chd);
        u8 a[2352], b[2352];
        // In the silent case this includes the 150 gap sectors that neither image stores, so both
        // readers have to produce the same bytes for them.
        for (u32 lba = 0; lba < c.sectors; ++lba) {
            ASSERT_TRUE(cuebin.ReadRawSector(lba, a)) << lba;
            ASSERT_TRUE(chd.ReadRawSector(lba, b)) << lba;
            ASSERT_EQ(std::memcmp(a, b, 2352), 0) << "lba " << lba;
        }
        // The last disc sector must be the last audio sector, number 299 of the source, in both
        // cases. An offset error common to both readers would pass the comparison above but not
        // this one.
        EXPECT_EQ(chd.ReadRawSector(c.sectors - 1, b) && std::memcmp(b, &audio[(kAudioSectors - 1) * 2352], 2352) == 0,
                  true);
        EXPECT_FALSE(chd.ReadRawSector(c.sectors, b));
    }
}

TEST_F(ImageFormatsTest, ChdRefusesDamagedFiles) {
    if (!disc_test::tool_available("chdman")) GTEST_SKIP() << "chdman is not installed";
    const auto cue = write_cue_bin(disc_test::build_iso9660({{"", "SYSTEM.CNF", system_cnf}}, "SMALL"));
    const auto chd_path = make_chd(cue);
    std::vector<u8> bytes = disc_test::read_file(chd_path);
    ASSERT_GT(bytes.size(), 200u);

    // The same reader is used for the good file and then the bad ones, so a failed Open must also
    // drop the image that was open before.
    ISOReader r;
    ASSERT_TRUE(r.Open(chd_path.string()));
    {
        std::vector<u8> got(200);
        EXPECT_EQ(r.ReadFile("SYSTEM.CNF", got.data(), got.size()), system_cnf.size());
    }
    // Not a CHD at all, and a CHD cut short inside its header.
    disc_test::write_file(dir / "text.chd", std::vector<u8>(4096, 'x'));
    EXPECT_FALSE(r.Open((dir / "text.chd").string()));
    EXPECT_FALSE(r.IsOpen());
    // 60 bytes keep the signature at the start of the file, so this one has to be refused for its
    // length and not for its first bytes.
    bytes.resize(60);
    disc_test::write_file(dir / "cut.chd", bytes);
    EXPECT_FALSE(r.Open((dir / "cut.chd").string()));
}

}  // namespace
