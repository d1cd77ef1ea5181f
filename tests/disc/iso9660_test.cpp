/*
 * Builds small ISO 9660 images in memory, damages some of them at chosen bytes, and checks what
 * the reader finds, lists and reads. Most tests take the fixture's layout, write it to a scratch
 * file through open() and query the reader by path. The damage tests patch directory records or
 * the volume descriptor before opening, and check that bad data yields an empty or shortened
 * result while undamaged parts stay reachable. The last test decodes a single hand-made record
 * without any image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "disc_test_util.h"
#include "iso_reader.h"

namespace {

using PS1::ISOFileEntry;
using PS1::ISOReader;

class Iso9660Test : public testing::Test {
protected:
    disc_test::ScratchDir dir{"iso9660"};
    std::vector<u8> system_cnf = {'B', 'O', 'O', 'T', ' ', '=', ' ', 'c', 'd', 'r', 'o', 'm', ':', '\\'};
    // 5000 bytes take three sectors, the last holding only 904 bytes of the file.
    std::vector<u8> intro = disc_test::pattern_bytes(5000, 1);

    std::vector<disc_test::IsoFile> layout() {
        return {{"", "SYSTEM.CNF", system_cnf}, {"MOVIE", "INTRO.STR", intro}, {"DATA", "DEEP", {}}};
    }
    // Writes the image and opens it as 2048-byte sectors.
    void open(ISOReader &r, const std::vector<u8> &image) {
        // Each call rewrites the same game.iso, so a test that opens a second reader must be
        // finished with the image behind the first.
        disc_test::write_file(dir / "game.iso", image);
        ASSERT_TRUE(r.Open((dir / "game.iso").string()));
    }
};

TEST_F(Iso9660Test, RootLookupsIgnoreCaseAndLeadingSlash) {
    ISOReader r;
    open(r, disc_test::build_iso9660(layout(), "GAME"));
    ISOFileEntry a, b, c;
    ASSERT_TRUE(r.FindFile("system.cnf", &a));
    ASSERT_TRUE(r.FindFile("SYSTEM.CNF", &b));
    ASSERT_TRUE(r.FindFile("/SYSTEM.CNF", &c));
    EXPECT_EQ(a.name, "SYSTEM.CNF");
    EXPECT_EQ(a.lba, b.lba);
    EXPECT_EQ(a.lba, c.lba);
    EXPECT_EQ(a.size, system_cnf.size());
    EXPECT_FALSE(a.is_directory);
    // Names are kept without their version suffix, so a path that includes ";1" matches nothing.
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF;1", &a));
    ASSERT_TRUE(r.FindFile("movie", &a));
    EXPECT_TRUE(a.is_directory);

    const auto root = r.ListFiles("");
    ASSERT_EQ(root.size(), 3u);  // "." and ".." are left out
    // The listing keeps the order of the records on disc; sorting would put DATA before MOVIE.
    EXPECT_EQ(root[0].name, "MOVIE");
    EXPECT_EQ(root[1].name, "DATA");
    EXPECT_EQ(root[2].name, "SYSTEM.CNF");
}

TEST_F(Iso9660Test, OneDirectoryLevelWithEitherSeparator) {
    ISOReader r;
    open(r, disc_test::build_iso9660(layout(), "GAME"));
    ISOFileEntry a, b;
    ASSERT_TRUE(r.FindFile("MOVIE\\INTRO.STR", &a));
    ASSERT_TRUE(r.FindFile("movie/intro.str", &b));
    EXPECT_EQ(a.lba, b.lba);
    EXPECT_EQ(a.size, 5000u);
    // DATA has no MOVIE inside it, so the lookup must not skip the first folder and find the one
    // in the root.
    EXPECT_FALSE(r.FindFile("DATA/MOVIE/INTRO.STR", &a));
    EXPECT_FALSE(r.FindFile("NOPE/INTRO.STR", &a));
    EXPECT_TRUE(r.ListFiles("MOVIE/INTRO.STR").empty());
    EXPECT_EQ(r.GetFileSize("MOVIE/INTRO.STR"), 5000u);
    EXPECT_EQ(r.GetFileSize("MOVIE/OUTRO.STR"), 0u);
}

TEST_F(Iso9660Test, ReadFileHonoursSizeAndLimit) {
    ISOReader r;
    open(r, disc_test::build_iso9660(layout(), "GAME"));
    std::vector<u8> buffer(10000, 0xCC);
    EXPECT_EQ(r.ReadFile("MOVIE/INTRO.STR", buffer.data(), buffer.size()), 5000u);
    EXPECT_EQ(std::memcmp(buffer.data(), intro.data(), 5000), 0);
    // The third sector holds just 904 wanted bytes; an untouched byte 5000 shows that the rest of
    // that sector was not copied out.
    EXPECT_EQ(buffer[5000], 0xCC);

    std::fill(buffer.begin(), buffer.end(), 0xCC);
    EXPECT_EQ(r.ReadFile("MOVIE/INTRO.STR", buffer.data(), 1000), 1000u);
    EXPECT_EQ(std::memcmp(buffer.data(), intro.data(), 1000), 0);
    EXPECT_EQ(buffer[1000], 0xCC);
    EXPECT_EQ(r.ReadFile("MOVIE/INTRO.STR", nullptr, 1000), 0u);
    EXPECT_EQ(r.ReadFile("DATA/DEEP", buffer.data(), 1000), 0u);
}

TEST_F(Iso9660Test, FileRunningPastImageEndReadsShort) {
    std::vector<u8> image = disc_test::build_iso9660(layout(), "GAME");
    image.resize(image.size() - 2048);  // cut the last sector of INTRO.STR
    ISOReader r;
    open(r, image);
    std::vector<u8> buffer(5000);
    // Two of the file's three sectors remain, so the result is the 2 * 2048 bytes really read and
    // not the recorded size.
    EXPECT_EQ(r.ReadFile("MOVIE/INTRO.STR", buffer.data(), buffer.size()), 4096u);
}

TEST_F(Iso9660Test, DirectorySpanningTwoSectors) {
    std::vector<disc_test::IsoFile> files;
    // Each file's single byte is its own number, so reading 59 later proves that the right record
    // was found, in the second directory sector.
    for (int i = 0; i < 60; ++i) files.push_back({"", "FILE" + std::to_string(i) + ".DAT", {u8(i)}});
    std::vector<u8> image = disc_test::build_iso9660(files, "MANY");
    ISOReader r;
    open(r, image);
    // The root's size in bytes is in the upper 32 bits of the result and its first sector in the
    // lower 32.
    ASSERT_EQ(u32(r.GetRootDirectory() >> 32), 4096u);
    EXPECT_EQ(r.ListFiles("").size(), 60u);
    ISOFileEntry e;
    ASSERT_TRUE(r.FindFile("file59.dat", &e));
    u8 byte = 0;
    EXPECT_EQ(r.ReadFile("FILE59.DAT", &byte, 1), 1u);
    EXPECT_EQ(byte, 59);

    // A second sector that starts with a zero byte ends the listing.
    const std::size_t second = (std::size_t(u32(r.GetRootDirectory())) + 1) * 2048;
    image[second] = 0;
    ISOReader cut;
    open(cut, image);
    const std::size_t listed = cut.ListFiles("").size();
    EXPECT_GT(listed, 0u);
    EXPECT_LT(listed, 60u);
    EXPECT_FALSE(cut.FindFile("FILE59.DAT", &e));
}

TEST_F(Iso9660Test, DirectoryOfSizeZeroListsOneSector) {
    std::vector<u8> image = disc_test::build_iso9660(layout(), "GAME");
    // The builder places the root directory in sector 18.
    const std::size_t root = 18 * 2048;
    std::vector<u8> root_sector(image.begin() + root, image.begin() + root + 2048);
    const std::size_t record = disc_test::find_record(root_sector, "MOVIE");
    ASSERT_NE(record, std::string::npos);
    // Bytes 10 to 17 of a record hold the size twice, little-endian and then big-endian; both
    // copies are cleared.
    std::memset(&image[root + record + 10], 0, 8);
    ISOReader r;
    open(r, image);
    const auto listing = r.ListFiles("movie");
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].name, "INTRO.STR");
}

TEST_F(Iso9660Test, DirectorySizeBeyondTheImageListsNothing) {
    std::vector<u8> image = disc_test::build_iso9660(layout(), "GAME");
    const std::size_t root = 18 * 2048;
    std::vector<u8> root_sector(image.begin() + root, image.begin() + root + 2048);
    const std::size_t record = disc_test::find_record(root_sector, "MOVIE");
    ASSERT_NE(record, std::string::npos);
    // Only the little-endian copy changes, which is the one the reader uses; the folder now claims
    // almost 4 GiB.
    std::memset(&image[root + record + 10], 0xFF, 4);
    ISOReader r;
    open(r, image);
    EXPECT_TRUE(r.ListFiles("MOVIE").empty());
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("MOVIE/INTRO.STR", &e));
    // The damage is limited to MOVIE's own record, so its neighbours in the root must still be
    // found.
    EXPECT_TRUE(r.FindFile("SYSTEM.CNF", &e));
}

TEST_F(Iso9660Test, NoVolumeDescriptorFindsNothing) {
    std::vector<u8> image = disc_test::build_iso9660(layout(), "GAME");
    // Sector 16 holds the volume descriptor, and its byte 1 is the first letter of the "CD001"
    // identifier.
    image[16 * 2048 + 1] = 'X';
    ISOReader r;
    open(r, image);
    EXPECT_EQ(r.GetRootDirectory(), 0u);
    EXPECT_TRUE(r.ListFiles("").empty());
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", &e));
}

// A directory sector of good records ending in one bad record; the bad one
// ends the listing and the rest of the image stays readable.
TEST_F(Iso9660Test, DamagedRecordEndsItsFolderOnly) {
    struct Case {
        const char *what;
        u32 last_offset;  // where the bad record starts in its extent
        u8 last_length;
        u8 last_name_length;
        u32 extent_size;
    };
    // In the first two cases the name cannot fit, since 33 + 255 exceeds 43 and 33 + 200 exceeds
    // 40. In the third the name fits (33 + 5 is below 60), but 2005 + 60 = 2065 passes the
    // sector's 2048 bytes. Its extent is 4096 bytes, so the record is still inside the extent and
    // only the sector boundary rules it out.
    const Case cases[] = {
        {"name past its record at the end of the extent", 2005, 43, 255, 2048},
        {"name past its record inside the sector", 1000, 40, 200, 2048},
        {"record crossing into the next sector", 2005, 60, 5, 4096},
    };
    for (const Case &c : cases) {
        std::vector<u8> image = disc_test::build_iso9660(layout(), "GAME");
        ISOReader probe;
        open(probe, image);
        ISOFileEntry intro;
        ASSERT_TRUE(probe.FindFile("MOVIE/INTRO.STR", &intro));
        // INTRO.STR's data area is turned into a directory; its three sectors have room for the
        // 4096 bytes cleared here.
        u8 *extent = &image[std::size_t(intro.lba) * 2048];
        std::memset(extent, 0, 4096);
        // Good records of 250 bytes each ("F0".."F6"), then one filling the gap.
        u32 offset = 0;
        int good = 0;
        auto put = [&](u32 at, u8 length, u8 name_length, const std::string &name) {
            extent[at] = length;
            extent[at + 32] = name_length;
            // The copy stops at the record's stated length even when the name length claims more,
            // so a bad record does not spill over what follows it.
            std::memcpy(&extent[at + 33], name.data(), std::min<std::size_t>(name.size(), length - 33u));
        };
        // Stopping early leaves at least 40 bytes for the filler record. For 2005 the loop ends at
        // 1750 and the filler is 255 bytes, the most a one-byte length can hold; for 1000 it ends
        // at 750 and the filler is 250. A new last_offset must also leave a gap of 255 or less.
        while (offset + 250 + 40 <= c.last_offset) {
            put(offset, 250, 2, "F" + std::to_string(good++));
            offset += 250;
        }
        put(offset, u8(c.last_offset - offset), 2, "F" + std::to_string(good++));
        put(c.last_offset, c.last_length, c.last_name_length, std::string(c.last_name_length, 'N'));
        ISOReader r;
        open(r, image);
        // Listing by sector and size bypasses MOVIE's record, so the case alone decides how long
        // the extent is.
        const auto listing = r.ListFilesByLBA(intro.lba, c.extent_size);
        EXPECT_EQ(listing.size(), std::size_t(good)) << c.what;
        ISOFileEntry e;
        EXPECT_TRUE(r.FindFile("SYSTEM.CNF", &e)) << c.what;
        std::vector<u8> cnf(system_cnf.size());
        EXPECT_EQ(r.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size()), cnf.size()) << c.what;
    }
}

// Parsing needs only the record's bytes, so the reader is never opened. The fields set are the
// length at 0, first sector at 2, size at 10, flags at 25 and name length at 32; the 7-byte name
// fits exactly, as 33 + 7 = 40.
TEST(Iso9660Record, DecodesNamesAndRejectsShortRecords) {
    ISOReader r;
    u8 record[64] = {};
    record[0] = 40;
    record[2] = 0x20;
    record[10] = 0x10;
    record[25] = 0x02;
    record[32] = 7;
    std::memcpy(&record[33], "ABC.X;1", 7);
    ISOFileEntry e;
    ASSERT_TRUE(r.ParseDirectoryRecord(record, &e));
    EXPECT_EQ(e.name, "ABC.X");
    EXPECT_EQ(e.lba, 0x20u);
    EXPECT_EQ(e.size, 0x10u);
    EXPECT_TRUE(e.is_directory);
    record[32] = 1;
    // A one-byte name with the value 1 is how ISO 9660 marks the parent directory.
    record[33] = 1;
    ASSERT_TRUE(r.ParseDirectoryRecord(record, &e));
    EXPECT_EQ(e.name, "..");
    record[32] = 0;
    EXPECT_FALSE(r.ParseDirectoryRecord(record, &e));
    record[32] = 1;
    // A record of 32 bytes ends before the name, which starts at offset 33.
    record[0] = 32;
    EXPECT_FALSE(r.ParseDirectoryRecord(record, &e));
    record[0] = 40;
    record[32] = 8;  // 33 + 8 bytes do not fit in 40
    EXPECT_FALSE(r.ParseDirectoryRecord(record, &e));
}

}  // namespace
