/*
 * Builds synthetic cue/bin, ISO and CHD images in a scratch directory, runs identify_disc on them
 * and compares the fields of the returned DiscIdentity with what the images were built to hold.
 * The image tests go through mounting, layout checks, the boot serial, the CRC and the TOC
 * fingerprint, while the pure helpers for serial scanning, regions and netplay rules are called
 * directly with tables of cases. CHD cases depend on chdman and are left out or skipped when it is
 * not installed. Failures are compared by their full message, so a changed wording in the checked
 * code needs the same change here.
 */
#include "disc_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "disc_digest.h"
#include "disc_test_util.h"
#include "identity_test_util.h"
#include "iso_reader.h"

namespace {

namespace fs = std::filesystem;
using VexilCastV4::DiscIdentity;
using VexilCastV4::identify_disc;
using VexilCastV4::NetplayDiscExpect;

// The boot line names SLUS_987.65, which identification reports in its dashed form, SLUS-98765.
const std::string kSystemCnf = "BOOT = cdrom:\\SLUS_987.65;1\r\nTCB = 4\r\nSTACK = 801FFFF0\r\n";
// One block of the ISO becomes one raw sector of the bin, so the two-track set has 200 + 150 = 350
// sectors in all.
constexpr u32 kDataSectors = 200;
constexpr u32 kAudioSectors = 150;

// Shorthand for calls that expect no CRC: the 0 is ignored because the flag after it is false. An
// empty serial means that none is checked.
DiscIdentity identify(const fs::path &path, const std::string &serial = "", bool compute_crc = false,
                      const NetplayDiscExpect *expect = nullptr) {
    return identify_disc(path, serial, 0, false, compute_crc, expect);
}

class DiscIdentityTest : public testing::Test {
protected:
    disc_test::ScratchDir dir{"identity"};

    // The tool is optional, so tests use this to add their CHD cases or to stop before them, and
    // the other forms are still checked without it.
    bool have_chdman() const { return disc_test::tool_available("chdman"); }

    // data.bin (raw data track) and audio.bin under game.cue.
    fs::path write_cue_set(const std::string &system_cnf = kSystemCnf, const std::string &volume = "VEXIL_TEST") {
        // The volume is built as 2048-byte blocks and then wrapped into 2352-byte sectors, the
        // size that the sheet declares for track 1.
        disc_test::write_file(dir / "data.bin",
                              disc_test::wrap_mode2(identity_test::game_iso(system_cnf, kDataSectors, volume)));
        disc_test::write_file(dir / "audio.bin", disc_test::pattern_bytes(kAudioSectors * 2352, 5));
        disc_test::write_text(dir / "game.cue",
                              "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                              "FILE audio.bin BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
        return dir / "game.cue";
    }

    fs::path write_iso(const std::string &name, const std::vector<u8> &iso) {
        disc_test::write_file(dir / name, iso);
        return dir / name;
    }
};

TEST_F(DiscIdentityTest, CueBinChdAndIsoAreIdentified) {
    const fs::path cue = write_cue_set();
    const fs::path iso = write_iso("game.iso", identity_test::game_iso(kSystemCnf, kDataSectors, "VEXIL_TEST"));
    struct Form {
        const char *what;
        fs::path path;
        bool mounts_cue;
        u32 tracks;
        u32 sectors;
        // The files whose bytes, taken in this order, give image_crc32. For the cue set that is
        // the data track's file alone, but for the CHD it is the sectors of both tracks, so the
        // same disc has a different CRC in each of these two forms.
        std::vector<fs::path> crc_files;
    };
    std::vector<Form> forms = {
        {"cue/bin", cue, true, 2, kDataSectors + kAudioSectors, {dir / "data.bin"}},
        {"iso", iso, false, 1, kDataSectors, {iso}},
    };
    // The CHD is made from the same cue set, so its volume, tracks and sector total must come out
    // equal to those of the sheet.
    if (have_chdman()) {
        ASSERT_TRUE(identity_test::make_chd(cue, dir / "game.chd"));
        forms.push_back({"chd", dir / "game.chd", false, 2, kDataSectors + kAudioSectors,
                         {dir / "data.bin", dir / "audio.bin"}});
    }
    for (const Form &f : forms) {
        SCOPED_TRACE(f.what);
        // The serial is given in lower case to show that case is ignored. The expected CRC is an
        // arbitrary value that the images do not have, so crc_computed is true below while
        // crc_match is false.
        const DiscIdentity id = identify_disc(f.path, "slus-98765", 0x1234, true, true, nullptr);
        EXPECT_TRUE(id.opened);
        EXPECT_TRUE(id.iso9660);
        EXPECT_EQ(id.volume_id, "VEXIL_TEST");
        EXPECT_EQ(id.boot_serial, "SLUS-98765");
        EXPECT_EQ(id.region, "NTSC-U");
        EXPECT_TRUE(id.serial_checked);
        EXPECT_TRUE(id.serial_match);
        EXPECT_TRUE(id.crc_computed);
        EXPECT_EQ(id.image_crc32, identity_test::zlib_crc32(f.crc_files));
        EXPECT_TRUE(id.crc_expected);
        EXPECT_FALSE(id.crc_match);
        EXPECT_EQ(id.mounts_cue, f.mounts_cue);
        EXPECT_TRUE(id.toc_mounted);
        EXPECT_EQ(id.track_count, f.tracks);
        EXPECT_EQ(id.sector_count, f.sectors);
        EXPECT_EQ(id.toc_fingerprint.size(), 64u);
        // No netplay expectation was passed, so a disc that opens is accepted, the single-track
        // ISO included.
        EXPECT_TRUE(id.netplay_ok);
        EXPECT_EQ(id.error, "");
        EXPECT_EQ(id.layout_problem, "");
    }
}

// Cut cue sheets and track files are told apart from whole ones before any
// session mounts them.
TEST_F(DiscIdentityTest, CutSheetsAndTrackFilesAreLayoutProblems) {
    const std::vector<u8> iso = identity_test::game_iso(kSystemCnf, 400, "CUT");
    const std::vector<u8> raw = disc_test::wrap_mode2(iso);
    // Takes the bytes by value, so the whole image stays intact for the next cut.
    const auto cut = [](std::vector<u8> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    u32 declared = 0;
    // Sector 16 holds the primary volume descriptor, and its bytes 80 to 83 give the volume's size
    // in sectors, low byte first. Copying them straight into a u32 relies on a little-endian host.
    std::memcpy(&declared, &iso[16 * 2048 + 80], 4);
    // 100 KB is 102400 bytes, which holds 43 whole raw sectors (101136 bytes); the 1264 bytes left
    // over do not count as a sector.
    const u32 kept = 100 * 1024 / 2352;
    // If the volume declared no more than the kept sectors, the cut files would be complete and
    // the cases below would expect a problem that is not there.
    ASSERT_LT(kept, declared);
    disc_test::write_file(dir / "whole.bin", raw);
    disc_test::write_file(dir / "short.bin", cut(raw, 100 * 1024));
    // The cut is measured from the declared size, not from the 400 blocks that were asked for, so
    // the file lacks exactly one sector of its volume.
    disc_test::write_file(dir / "short.iso", cut(iso, std::size_t(declared - 1) * 2048));
    disc_test::write_file(dir / "audio.bin", disc_test::pattern_bytes(10 * 2352, 5));
    const std::string track1 = "FILE whole.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
    disc_test::write_text(dir / "whole.cue", track1);
    disc_test::write_text(dir / "after_track.cue", "FILE whole.bin BINARY\n TRACK 01 MODE2/2352\n");
    disc_test::write_text(dir / "second_unindexed.cue", track1 + "FILE audio.bin BINARY\n TRACK 02 AUDIO\n");
    disc_test::write_text(dir / "cut_bin.cue", "FILE short.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    // INDEX 01 at 00:02:00 is 2 * 75 = 150 sectors into audio.bin, which holds just 10. The sheet
    // itself is complete, so the fault is reported against the track file.
    disc_test::write_text(dir / "late_index.cue", track1 + "FILE audio.bin BINARY\n TRACK 02 AUDIO\n"
                                                           "  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n");
    // These 11 bytes do not fill one sector, hence the count of 0 in the expected message.
    disc_test::write_text(dir / "tiny.txt", "not a disc\n");

    const std::string data_short = "the data track holds " + std::to_string(kept) +
                                   " sectors, but its ISO9660 volume needs " + std::to_string(declared) +
                                   "; the image is cut short.";
    // A problem in the sheet is reported under the path of the sheet, and one in a track file
    // under the path of that file, even when the sheet was the image given.
    const struct {
        const char *what;
        fs::path path;
        std::string problem;  // empty: none
    } cases[] = {
        {"whole cue set", dir / "whole.cue", ""},
        {"whole raw image", dir / "whole.bin", ""},
        {"cue cut after its TRACK line", dir / "after_track.cue",
         (dir / "after_track.cue").string() + ": TRACK 01 has no INDEX 01; the cue sheet is cut short or broken."},
        {"second track without INDEX 01", dir / "second_unindexed.cue",
         (dir / "second_unindexed.cue").string() +
             ": TRACK 02 has no INDEX 01; the cue sheet is cut short or broken."},
        {"bin cut to 100 KB under its cue", dir / "cut_bin.cue", (dir / "short.bin").string() + ": " + data_short},
        {"bin cut to 100 KB on its own", dir / "short.bin", (dir / "short.bin").string() + ": " + data_short},
        {"iso one sector short", dir / "short.iso",
         (dir / "short.iso").string() + ": the data track holds " + std::to_string(declared - 1) +
             " sectors, but its ISO9660 volume needs " + std::to_string(declared) + "; the image is cut short."},
        {"track beginning past the end of its file", dir / "late_index.cue",
         (dir / "audio.bin").string() +
             ": track 02 begins at sector 150 of this file, which holds only 10 sectors; the track file is cut "
             "short."},
        {"text file", dir / "tiny.txt",
         (dir / "tiny.txt").string() + ": 0 sectors are too few for a disc image (the volume descriptor lies in "
                                       "sector 16)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const DiscIdentity id = identify(c.path);
        // A layout problem does not stop the image from opening. The two are separate results, and
        // a caller that looks at opened alone would accept these cut discs.
        EXPECT_TRUE(id.opened);
        EXPECT_EQ(id.layout_problem, c.problem);
    }
}

TEST_F(DiscIdentityTest, BootSerialIsScannedWhenSystemCnfHasNone) {
    // The first "cdrom:" names PSX.EXE, which has no serial in it, so the scan has to go on to the
    // second one. The text lies in README.TXT because a scan of the image's bytes does not depend
    // on the file that holds them.
    const std::string note = "run cdrom:\\PSX.EXE;1 first, then BOOT=cdrom:SCES_111.22;1\n";
    std::vector<u8> iso = disc_test::build_iso9660(
        {{"", "SYSTEM.CNF", {'T', 'C', 'B', '=', '4'}}, {"", "README.TXT", std::vector<u8>(note.begin(), note.end())}},
        "SCAN");
    iso.resize(64 * 2048, 0);
    disc_test::write_file(dir / "scan.bin", disc_test::wrap_mode2(iso));
    disc_test::write_text(dir / "scan.cue", "FILE scan.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    std::vector<fs::path> paths = {write_iso("scan.iso", iso), dir / "scan.cue"};
    if (have_chdman()) {
        ASSERT_TRUE(identity_test::make_chd(dir / "scan.cue", dir / "scan.chd"));
        paths.push_back(dir / "scan.chd");
    }
    for (const fs::path &p : paths) {
        const DiscIdentity id = identify(p, "SCES-11122");
        EXPECT_EQ(id.boot_serial, "SCES-11122") << p;
        EXPECT_EQ(id.region, "PAL") << p;
        EXPECT_TRUE(id.serial_match) << p;
    }
}

// The image is read in pieces: a boot line and an expected serial that
// straddle 1 MiB (a boundary of any power-of-two piece up to it) at every
// split are found as in one read, and a serial past the 16 MiB scan is not.
TEST_F(DiscIdentityTest, SerialsAcrossTheReadPiecesAreFoundAsInOneRead) {
    // SYSTEM.CNF has no boot line here, so the serial can only come from the scan.
    std::vector<u8> iso = disc_test::build_iso9660({{"", "SYSTEM.CNF", {'T', 'C', 'B', '=', '4'}}}, "PIECES");
    const std::string line = "BOOT=cdrom:\\SCES_111.22;1\n";
    // The split is the number of bytes of the line that lie before the 1 MiB boundary. The line
    // has 26 bytes, so the loop runs from 0, where it begins on the boundary, to 26, where it ends
    // just before it.
    for (std::size_t split = 0; split <= line.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        std::vector<u8> image = iso;
        image.resize(2u << 20, 0);
        std::copy(line.begin(), line.end(), image.begin() + std::ptrdiff_t((1u << 20) - split));
        const DiscIdentity id = identify(write_iso("pieces.iso", image), "SCES-11122");
        EXPECT_EQ(id.boot_serial, "SCES-11122");
        EXPECT_TRUE(id.serial_match);
        EXPECT_EQ(id.error, "");
    }
    std::vector<u8> image = iso;
    image.resize(17u << 20, 0);
    // The line starts 18 bytes before the 16 MiB limit, so "BOOT=cdrom:\SCES_1" is inside the scan
    // and the last 8 bytes are outside. A scan that read even a little too far would find the
    // serial.
    std::copy(line.begin(), line.end(), image.begin() + std::ptrdiff_t((16u << 20) - line.size() + 8));
    const DiscIdentity beyond = identify(write_iso("pieces.iso", image), "SCES-11122");
    EXPECT_EQ(beyond.boot_serial, "");
    EXPECT_FALSE(beyond.serial_match) << "only the first 16 MiB are scanned";
}

TEST(DiscIdentityScanTest, BootSerialForms) {
    // A serial is four letters and five digits, with separators such as "_" and "." skipped. In
    // the last row, 4 letters, 24 underscores and 5 digits make 33 bytes after the backslash, so
    // the token just holds the full serial. With 27 underscores there is room for two digits only,
    // and with 28 for one, so nothing is found.
    const struct {
        std::string bytes;
        const char *serial;
    } cases[] = {
        {"BOOT = cdrom:\\ABCD_123.45;1\r\n", "ABCD-12345"},
        {"BOOT=cdrom:ABCD_123.45;1\n", "ABCD-12345"},
        {"BOOT=cdrom:\\DATA\\ABCD_123.45;1\n", "ABCD-12345"},
        {"boot = CDROM://abcd_123.45;1 ", "ABCD-12345"},
        {"BOOT=cdrom:\\PSX.EXE;1\nBOOT=cdrom:\\WXYZ_987.65;1\n", "WXYZ-98765"},
        {"cdrom:ABCD_123.45", "ABCD-12345"},       // ends the buffer
        {"cdrom:cdrom:ABCD_123.45;1", "ABCD-12345"},  // a "cdrom:" inside another's token
        {"cdrom:\\\\cdrom:\\ABCD_123.45;1", "ABCD-12345"},
        {"cdrom:ABCD12345678;1\n", "ABCD-12345"},  // digits past the ninth are ignored
        {"BOOT=cdrom:\\AB1D_123.45;1\n", ""},
        {"BOOT=cdrom:\\ABCD_123.4;1\n", ""},
        {"BOOT=cdrom: ABCD_123.45;1\n", ""},  // the token ends at the space
        {"cdrom:", ""},                       // nothing follows
        {"cdrom:\\ABCD" + std::string(28, '_') + "12345;1\n", ""},  // the token stops at 33 bytes
        {"cdrom:\\ABCD" + std::string(27, '_') + "12345;1\n", ""},
        {"cdrom:\\ABCD" + std::string(24, '_') + "12345;1\n", "ABCD-12345"},
    };
    // The length is passed explicitly, because the scan works on raw image bytes and cannot count
    // on a terminating zero.
    for (const auto &c : cases)
        EXPECT_EQ(VexilCastV4::scan_boot_serial(reinterpret_cast<const u8 *>(c.bytes.data()), c.bytes.size()),
                  c.serial)
            << c.bytes;
    // A null buffer gives no serial even when the length is not zero.
    EXPECT_EQ(VexilCastV4::scan_boot_serial(nullptr, 10), "");
}

TEST(DiscIdentityScanTest, RegionsByPrefix) {
    // Only the leading letters decide, in either case, and what follows may be in any form or
    // absent. "LSP9" shows a prefix of three letters, while "SLU" is a cut-off SLUS and gives no
    // region, as an unknown prefix does.
    const struct {
        const char *serial;
        const char *region;
    } cases[] = {
        {"SCUS-00001", "NTSC-U"}, {"SLUS_000.01", "NTSC-U"}, {"LSP9", "NTSC-U"},     {"sces-1", "PAL"},
        {"SLES", "PAL"},          {"SCED", "PAL"},           {"SLED-1", "PAL"},      {"SCPS", "NTSC-J"},
        {"slps", "NTSC-J"},       {"SLPM", "NTSC-J"},        {"SCPM", "NTSC-J"},     {"ESPM", "NTSC-J"},
        {"ABCD-12345", ""},       {"SLU", ""},               {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(VexilCastV4::region_from_serial(c.serial), c.region) << c.serial;
}

TEST_F(DiscIdentityTest, ExpectedSerialInBothFormsAndAnyCase) {
    const fs::path underscore = write_iso("u.iso", identity_test::game_iso(kSystemCnf, 40));
    // This boot line carries the serial without its underscore and dot.
    const fs::path bare = write_iso("b.iso", identity_test::game_iso("BOOT=cdrom:\\SLUS98765;1\n", 40));
    // A match can come from the boot serial or from a search of the image for the expected text.
    // The bare image holds no "SLUS_987.65", so that form fails there, while the dashed form
    // equals the boot serial made from SLUS98765.
    const struct {
        const fs::path *image;
        const char *expected;
        bool match;
    } cases[] = {
        {&underscore, "slus-98765", true},   {&underscore, "SLUS_987.65", true}, {&underscore, "slus_987.65", true},
        {&underscore, "SCES-00001", false},  {&bare, "SLUS-98765", true},       {&bare, "slus-98765", true},
        {&bare, "SLUS_987.65", false},  // searched as given; the dashed boot serial never equals it
    };
    for (const auto &c : cases) {
        const DiscIdentity id = identify(*c.image, c.expected);
        EXPECT_TRUE(id.serial_checked);
        EXPECT_EQ(id.serial_match, c.match) << c.image->filename() << " " << c.expected;
    }
    // Without an expected serial both flags stay false, so serial_match means a mismatch only when
    // serial_checked is true.
    const DiscIdentity unchecked = identify(underscore);
    EXPECT_FALSE(unchecked.serial_checked);
    EXPECT_FALSE(unchecked.serial_match);
}

TEST_F(DiscIdentityTest, CrcIsComputedAndComparedIndependently) {
    const fs::path iso = write_iso("c.iso", identity_test::game_iso(kSystemCnf, 700));
    const u32 crc = identity_test::zlib_crc32({iso});
    // The CRC is computed when asked for, whether or not one is expected, and a match needs both.
    // With an expected value but no computation the stored CRC stays 0 and there is no match, so
    // crc_match alone does not show that the image differs. The value crc ^ 1 differs in a single
    // bit.
    const struct {
        bool compute;
        bool expected;
        u32 value;
        bool computed;
        bool match;
        u32 stored;
    } cases[] = {
        {true, true, crc, true, true, crc},      {true, true, crc ^ 1, true, false, crc},
        {true, false, crc, true, false, crc},    {false, true, crc, false, false, 0},
        {false, false, 0, false, false, 0},
    };
    for (const auto &c : cases) {
        const DiscIdentity id = identify_disc(iso, "", c.value, c.expected, c.compute, nullptr);
        EXPECT_EQ(id.crc_expected, c.expected);
        EXPECT_EQ(id.crc_computed, c.computed);
        EXPECT_EQ(id.crc_match, c.match);
        EXPECT_EQ(id.image_crc32, c.stored);
    }
}

TEST_F(DiscIdentityTest, CrcOfAFileThatEndsEarlyIsNotComplete) {
    const fs::path iso = write_iso("short.iso", disc_test::pattern_bytes(3000, 1));
    u32 crc = 0;
    ASSERT_TRUE(VexilCastV4::disc_file_crc32(iso, 3000, &crc));
    EXPECT_EQ(crc, identity_test::zlib_crc32({iso}));
    // One byte more than the file holds: the CRC of the 3000 bytes that could be read must not
    // pass for that of the whole.
    EXPECT_FALSE(VexilCastV4::disc_file_crc32(iso, 3001, &crc));
    EXPECT_FALSE(VexilCastV4::disc_file_crc32("/proc/self/mem", 4096, &crc));  // a read error mid-file
}

TEST_F(DiscIdentityTest, TocFingerprintDependsOnlyOnTheLayout) {
    // Both images have 1000 sectors and one track but different contents, so they must share a
    // fingerprint.
    const fs::path a = write_iso("a.iso", std::vector<u8>(1000 * 2048, 0));
    const fs::path b = write_iso("b.iso", disc_test::pattern_bytes(1000 * 2048, 3));
    // 30,000 raw sectors with an audio track whose pregap lies in the file.
    disc_test::write_file(dir / "two.bin", {});
    // Growing an empty file gives 70,560,000 bytes without writing them. Their content does not
    // matter, as the fingerprint is made from the layout.
    fs::resize_file(dir / "two.bin", 30000ull * 2352);
    // 06:00:00 is 6 * 60 * 75 = sector 27000 and 06:02:00 is sector 27150. Track 2 therefore has a
    // pregap of 150 sectors in the file and 2850 sectors from its INDEX 01 to the end.
    disc_test::write_text(dir / "two.cue",
                          "FILE two.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                          " TRACK 02 AUDIO\n  INDEX 00 06:00:00\n  INDEX 01 06:02:00\n");
    // The fingerprints are written out instead of being computed, so that any change in how the
    // layout is hashed shows up here. Such a change would also make every stored required_disc_fp
    // stop matching.
    const struct {
        fs::path path;
        const char *fingerprint;
    } cases[] = {
        {a, "e83c72051a5845c8e41f46494c5c041755230f5d788b7dd821f84629a12e91cf"},
        {b, "e83c72051a5845c8e41f46494c5c041755230f5d788b7dd821f84629a12e91cf"},
        {dir / "two.cue", "f8bd6bbe67406f58eea2d359397df78886f5524b4fdc1accbcd8750320ba207d"},
    };
    for (const auto &c : cases) {
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(c.path.string())) << c.path;
        EXPECT_EQ(VexilCastV4::disc_toc_fingerprint(reader), c.fingerprint) << c.path;
        // The identity must carry the same fingerprint as a reader that is opened directly.
        EXPECT_EQ(identify(c.path).toc_fingerprint, c.fingerprint) << c.path;
    }
}

TEST(DiscNetplayTest, ChecksInOrderWithTheirMessages) {
    // This disc meets all of the strict requirements below, so each rejected case fails because of
    // what its change function does.
    DiscIdentity base;
    base.toc_mounted = true;
    base.mounts_cue = true;
    base.track_count = 2;
    base.sector_count = 1000;
    base.toc_fingerprint = std::string(64, 'a');
    NetplayDiscExpect strict;
    strict.require_cue = true;
    strict.required_tracks = 2;
    // The lead-out is required only when this flag is set. It is compared with sector_count, which
    // is 1000 here.
    strict.has_required_leadout_lba = true;
    strict.required_leadout_lba = 1000;
    strict.required_disc_fp = std::string(64, 'a');

    const char *full_cue =
        "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    struct Case {
        const char *what;
        // A plain function pointer is enough, since the lambdas capture nothing. Each may change
        // the disc, the requirements or both.
        void (*change)(DiscIdentity &, NetplayDiscExpect &);
        const char *message;  // empty: accepted
    };
    const Case cases[] = {
        {"everything matches", [](DiscIdentity &, NetplayDiscExpect &) {}, ""},
        {"no TOC", [](DiscIdentity &i, NetplayDiscExpect &) { i.toc_mounted = false; },
         "Disc TOC could not be opened for netplay."},
        {"no TOC comes first", [](DiscIdentity &i, NetplayDiscExpect &) { i.toc_mounted = false, i.track_count = 9; },
         "Disc TOC could not be opened for netplay."},
        {"a bare image", [](DiscIdentity &i, NetplayDiscExpect &) { i.mounts_cue = false; }, full_cue},
        {"a fallback image", [](DiscIdentity &i, NetplayDiscExpect &) { i.cue_fallback = true; }, full_cue},
        {"track count", [](DiscIdentity &, NetplayDiscExpect &e) { e.required_tracks = 3; },
         "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {"lead-out", [](DiscIdentity &, NetplayDiscExpect &e) { e.required_leadout_lba = 999; },
         "Disc lead-out LBA 1000 != required 999."},
        {"fingerprint", [](DiscIdentity &i, NetplayDiscExpect &) { i.toc_fingerprint[0] = 'b'; },
         "Disc TOC fingerprint does not match this build's required dump."},
        {"no requirements beyond the TOC",
         [](DiscIdentity &i, NetplayDiscExpect &e) {
             // A default expectation asks for nothing but a mounted TOC, so a bare one-track image
             // without a fingerprint is accepted.
             e = NetplayDiscExpect{};
             i.mounts_cue = false, i.track_count = 1, i.sector_count = 5, i.toc_fingerprint.clear();
         },
         ""},
    };
    for (const Case &c : cases) {
        // Fresh copies keep a change from reaching the next case.
        DiscIdentity id = base;
        NetplayDiscExpect expect = strict;
        c.change(id, expect);
        // The old values are the opposite of acceptance, so an accepted disc must both set the
        // flag and clear the message.
        id.netplay_ok = false;
        id.netplay_message = "stale";
        VexilCastV4::apply_netplay_disc_expect(id, expect);
        EXPECT_EQ(id.netplay_ok, std::string(c.message).empty()) << c.what;
        EXPECT_EQ(id.netplay_message, c.message) << c.what;
    }
}

TEST_F(DiscIdentityTest, NetplayJudgesCueSetsFallbacksAndChds) {
    const fs::path cue = write_cue_set();
    // Identified first without requirements, to get the fingerprint that the strict expectation
    // then demands.
    const DiscIdentity plain = identify(cue);
    NetplayDiscExpect expect;
    expect.require_cue = true;
    expect.required_tracks = 2;
    expect.has_required_leadout_lba = true;
    expect.required_leadout_lba = kDataSectors + kAudioSectors;
    expect.required_disc_fp = plain.toc_fingerprint;
    EXPECT_TRUE(identify(cue, "", false, &expect).netplay_ok);

    // A one-file sheet whose FILE is missing falls back to the image of its name.
    disc_test::write_text(dir / "solo.cue", "FILE gone.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    // The copy has the sheet's stem, so solo.cue falls back to it although its FILE line names
    // gone.bin.
    fs::copy_file(dir / "data.bin", dir / "solo.bin");
    const DiscIdentity fallback = identify(dir / "solo.cue", "", false, &expect);
    EXPECT_TRUE(fallback.cue_fallback);
    EXPECT_FALSE(fallback.mounts_cue);
    EXPECT_EQ(fallback.track_count, 1u);
    EXPECT_FALSE(fallback.netplay_ok);
    // The fallback has one track where two are required, yet the message is about the cue: that
    // rule is judged before the track count.
    EXPECT_EQ(fallback.netplay_message,
              "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");

    // The checks above have already run by now, so the skip leaves out just the CHD part.
    if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
    ASSERT_TRUE(identity_test::make_chd(cue, dir / "game.chd"));
    // A CHD holds every track, so it meets the cue requirement, and is judged.
    const DiscIdentity chd = identify(dir / "game.chd", "", false, &expect);
    EXPECT_TRUE(chd.netplay_ok) << chd.netplay_message;
    expect.required_tracks = 3;
    const DiscIdentity wrong = identify(dir / "game.chd", "", false, &expect);
    EXPECT_FALSE(wrong.netplay_ok);
    EXPECT_EQ(wrong.netplay_message, "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump).");
    // An image that cannot be opened is not accepted for netplay, even when no requirements are
    // given.
    EXPECT_FALSE(identify(dir / "none.chd").netplay_ok);
}

// Turns 2048-byte blocks into raw Mode 1 sectors by changing Mode 2 ones. Byte 15 is the mode, and
// Mode 1 has no subheader, so its user data begins at byte 16 instead of 24. A reader that looks
// for the volume descriptor at the Mode 2 offset does not find it in the result.
std::vector<u8> mode1_raw(const std::vector<u8> &iso) {
    std::vector<u8> out;
    for (std::size_t i = 0; i < iso.size() / 2048; ++i) {
        std::vector<u8> s = disc_test::mode2_form1_sector(u32(i), &iso[i * 2048]);
        s[15] = 1;
        std::memcpy(&s[16], &iso[i * 2048], 2048);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

TEST_F(DiscIdentityTest, FailuresBecomeSentences) {
    const std::vector<u8> iso = identity_test::game_iso(kSystemCnf, 400, "FAILS");
    const std::vector<u8> raw = disc_test::wrap_mode2(iso);
    const std::string mount_failed =
        "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
    const std::string no_header = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    const std::string cannot_open = "Could not open the disc image or its CUE-referenced BIN file.";

    auto cut = [](std::vector<u8> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // The file has 2352-byte sectors while its sheet declares 2336. The mount fails, but the data
    // track is still recognised from the file, which is why that case expects opened and iso9660
    // without a TOC.
    disc_test::write_file(dir / "d2336.bin", raw);
    disc_test::write_text(dir / "m2336.cue", "FILE d2336.bin BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n");
    // The descriptor in sector 16 ends at 17 * 2048 = 34816 bytes, so one byte less leaves it
    // incomplete.
    disc_test::write_file(dir / "34816.iso", cut(iso, 34816));
    disc_test::write_file(dir / "34815.iso", cut(iso, 34815));
    // In a raw image it ends at 16 * 2352 + 24 + 2048 = 39704 bytes: 16 sectors, the 24 bytes
    // before the user data, and the data itself.
    disc_test::write_file(dir / "39704.bin", cut(raw, 39704));
    disc_test::write_file(dir / "39703.bin", cut(raw, 39703));
    disc_test::write_file(dir / "mode1.bin", mode1_raw(iso));
    // Neither a.bin nor any image named x exists, so this sheet has nothing to fall back to.
    disc_test::write_text(dir / "x.cue", "FILE a.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    disc_test::write_text(dir / "text.chd", std::string(4096, 'x'));

    struct Case {
        const char *what;
        fs::path path;
        bool compute_crc;
        std::string error;
        bool opened;
        bool iso9660;
        bool toc_mounted;
        // A region of NTSC-U comes from the SLUS boot serial. PAL means that no boot serial was
        // found and the expected SCES serial decided, as with the images cut at the threshold,
        // which end before SYSTEM.CNF. It stays empty when the image did not open.
        const char *region;  // expected serial is SCES-12345
    };
    std::vector<Case> cases = {
        {"mount failure stays when nothing later fails", dir / "m2336.cue", false, mount_failed, true, true, false,
         "NTSC-U"},
        {"CHD that does not open", dir / "text.chd", false, "Could not open or decode the CHD disc image.", false,
         false, false, ""},
        {"missing image, said as missing", dir / "gone.bin", false, (dir / "gone.bin").string() + ": no such file",
         false, false, false, ""},
        {"empty path", "", false, cannot_open, false, false, false, ""},
        {"2048-byte image at the threshold", dir / "34816.iso", false, "", true, true, true, "PAL"},
        {"2048-byte image below the threshold", dir / "34815.iso", true, no_header, true, false, true, "PAL"},
        {"raw image at the threshold", dir / "39704.bin", false, "", true, true, true, "PAL"},
        {"raw image below the threshold", dir / "39703.bin", true, no_header, true, false, true, "PAL"},
        {"Mode 1 raw image", dir / "mode1.bin", true, no_header, true, false, true, "PAL"},
        {"sheet without any candidate is not read as a disc", dir / "x.cue", false,
         "The cue sheet \"x.cue\" references files that are not next to it: \"a.bin\".", false, false, false, ""},
    };

    fs::create_directories(dir / "folder.iso");
    cases.push_back({"a folder, said as a folder", dir / "folder.iso", false, (dir / "folder.iso").string() + ": is a folder",
                     false, false, false, ""});

    // These cases are added at run time because their files exist only where chdman can make them.
    if (have_chdman()) {
        disc_test::write_file(dir / "noise.bin", disc_test::pattern_bytes(100 * 2352, 4));
        disc_test::write_text(dir / "noise.cue", "FILE noise.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        ASSERT_TRUE(identity_test::make_chd(dir / "noise.cue", dir / "noise.chd"));
        disc_test::write_file(dir / "good.bin", raw);
        disc_test::write_text(dir / "good.cue", "FILE good.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        ASSERT_TRUE(identity_test::make_chd(dir / "good.cue", dir / "bad.chd"));
        std::vector<u8> chd = disc_test::read_file(dir / "bad.chd");
        // Damages the third quarter of the file. The header, the volume descriptor and SYSTEM.CNF
        // near the start still decode, so the disc is recognised and its serial read before a
        // later read fails.
        for (std::size_t i = chd.size() / 2; i < chd.size() * 3 / 4; ++i) chd[i] = 0xFF;
        disc_test::write_file(dir / "bad.chd", chd);
        cases.push_back({"CHD without a volume descriptor", dir / "noise.chd", true,
                         "No ISO9660 CD001 header was found in the CHD data track.", true, false, true, "PAL"});
        cases.push_back({"CHD whose scan range does not decode", dir / "bad.chd", false,
                         "The CHD header is present, but its data track could not be scanned.", true, true, true,
                         "NTSC-U"});
        // The same file as in the case before, now with the CRC asked for. The failure of that
        // later step replaces the message of the scan.
        cases.push_back({"CHD whose raw sectors do not decode", dir / "bad.chd", true,
                         "The CHD opened, but a raw sector could not be decoded.", true, true, true, "NTSC-U"});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const DiscIdentity id = identify_disc(c.path, "SCES-12345", 0, false, c.compute_crc, nullptr);
        EXPECT_EQ(id.error, c.error);
        EXPECT_EQ(id.opened, c.opened);
        EXPECT_EQ(id.iso9660, c.iso9660);
        EXPECT_EQ(id.toc_mounted, c.toc_mounted);
        EXPECT_EQ(id.region, c.region);
        // Several cases ask for the CRC and none may report one: it is not computed when no volume
        // descriptor is found, and a sector that does not decode leaves it incomplete.
        EXPECT_FALSE(id.crc_computed);
        // Without a mounted TOC the layout fields must keep their empty values, so that no count
        // from a failed mount is taken for a real one.
        if (!c.toc_mounted) {
            EXPECT_EQ(id.track_count, 0u);
            EXPECT_EQ(id.sector_count, 0u);
            EXPECT_TRUE(id.toc_fingerprint.empty());
        }
        // With no expectation given, netplay is refused only if the image neither opened nor
        // mounted.
        EXPECT_EQ(id.netplay_ok, c.opened || c.toc_mounted);
    }
}

TEST_F(DiscIdentityTest, VolumeIdLosesTrailingSpacesButKeepsZeroBytes) {
    std::string zero_padded = "PADDED";
    // Fills all 32 bytes of the volume name field, so no padding spaces follow the zeros. The
    // expected string keeps the zeros as well, and the comparison counts them because both sides
    // are std::string.
    zero_padded.resize(32, '\0');
    const struct {
        std::string volume;
        std::string expected;
    } cases[] = {{"PADDED", "PADDED"}, {"PADDED \t", "PADDED"}, {zero_padded, zero_padded}};
    for (const auto &c : cases) {
        const fs::path iso = write_iso("v.iso", identity_test::game_iso(kSystemCnf, 40, c.volume));
        EXPECT_EQ(identify(iso).volume_id, c.expected);
    }
}

// Image data is read only from regular files, so a FIFO named by a sheet
// does not block identification or the digest.
TEST_F(DiscIdentityTest, FifoImageDataIsAFileThatDoesNotOpen) {
    disc_test::write_file(dir / "audio.bin", disc_test::pattern_bytes(10 * 2352, 2));
    // Nothing ever writes to this pipe, so an ordinary open for reading would wait forever and
    // hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "data.bin").c_str(), 0600), 0);
    disc_test::write_text(dir / "game.cue",
                          "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                          "FILE audio.bin BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
    // Identification starts from the audio file and moves to the sheet that names it. The CRC is
    // asked for too, so that step must not block on the pipe either.
    const DiscIdentity id = identify_disc(dir / "audio.bin", "", 0, false, true, nullptr);
    EXPECT_TRUE(id.used_owning_cue);
    EXPECT_FALSE(id.toc_mounted);
    EXPECT_FALSE(id.opened);
    // The notice about using the sheet is what remains in error here; that the mount failed shows
    // in toc_mounted and opened.
    EXPECT_EQ(id.error,
              "Mounting \"game.cue\" instead of \"audio.bin\" so the disc's 2 tracks (including CD audio) are "
              "available.");
    std::string out, err;
    // The digest gives the reason instead, and names the track file rather than the sheet it was
    // asked about.
    EXPECT_FALSE(VexilCastV4::disc_content_sha256(dir / "game.cue", out, &err));
    EXPECT_EQ(err, (dir / "data.bin").string() + ": is a named pipe, not a regular file");
}

}  // namespace
