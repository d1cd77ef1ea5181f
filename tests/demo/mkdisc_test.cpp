// Disc images from the disc tool, read back with the runtime's disc reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "iso_reader.h"
#include "mkdisc.h"
#include "psx_exe.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Byte i is seed + 7i + i/2048, cut to eight bits. Since 7 * 2048 is a multiple of 256, the first
// two terms repeat in each sector; the last one adds the sector number, so swapped or repeated
// neighbouring sectors cannot compare equal.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(seed + i * 7 + (i >> 11));
    return v;
}

class MkDisc : public testing::Test {
protected:
    void SetUp() override {
        dir = vx_test_fresh_dir("vx_mkdisc_", testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    fs::path dir;
};

TEST_F(MkDisc, FilesReadBackThroughTheReader) {
    // Empty, one byte, exactly one sector, and several sectors with a tail.
    std::vector<mkdisc::DiscFile> files = {
        {"EMPTY.DAT", {}}, {"ONE.BIN", {0x5A}}, {"SECTOR.BIN", pattern(2048, 1)}, {"BIG.BIN", pattern(5000, 9)}};
    std::string message;
    ASSERT_TRUE(mkdisc::write_disc(dir / "t.cue", "TEST_VOL", files, message)) << message;

    PS1::ISOReader iso;
    ASSERT_TRUE(iso.Open((dir / "t.cue").string()));
    EXPECT_EQ(iso.GetVolumeID(), "TEST_VOL");
    EXPECT_EQ(iso.TrackCount(), 1u);
    EXPECT_EQ(fs::file_size(dir / "t.bin"), std::uintmax_t(iso.GetSectorCount()) * 2352);
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(iso.GetFileSize(f.name), f.data.size());
        // Sixteen bytes more than the file needs: the read has to stop at the recorded length, not
        // at the end of the buffer or the sector, and the returned count shows which it was.
        std::vector<std::uint8_t> back(f.data.size() + 16, 0xEE);
        EXPECT_EQ(iso.ReadFile(f.name, back.data(), back.size()), f.data.size());
        back.resize(f.data.size());
        EXPECT_EQ(back, f.data);
    }
    const auto listed = iso.ListFiles("");
    EXPECT_EQ(listed.size(), files.size());

    // Raw sectors: sync, BCD address two seconds in, Mode 2, Form 1 subheader.
    std::vector<std::uint8_t> raw(2352);
    // Sector 16 is the volume descriptor. Its address counts 150 sectors (two seconds) on top: 16
    // + 150 = 166, at 75 a second 00:02:16, stored as BCD, hence 0x16 in the last part.
    ASSERT_TRUE(iso.ReadRawSector(16, raw.data()));
    EXPECT_EQ(raw[0], 0x00);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(raw[std::size_t(i)], 0xFF);
    EXPECT_EQ(raw[11], 0x00);
    EXPECT_EQ(raw[12], 0x00);
    EXPECT_EQ(raw[13], 0x02);
    EXPECT_EQ(raw[14], 0x16);
    EXPECT_EQ(raw[15], 0x02);
    // The submode byte has the data bit set and the Form 2 bit 0x20 clear; the four subheader
    // bytes are stored twice, so byte 22 repeats byte 18.
    EXPECT_EQ(raw[18], 0x08);
    EXPECT_EQ(raw[18], raw[22]);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&raw[25]), 5), "CD001");
}

TEST_F(MkDisc, EdcCoversSubheaderAndData) {
    std::string message;
    ASSERT_TRUE(mkdisc::write_disc(dir / "e.cue", "E", {{"A.BIN", pattern(100, 3)}}, message)) << message;
    std::ifstream in(dir / "e.bin", std::ios::binary);
    std::vector<std::uint8_t> raw(2352);
    in.seekg(16 * 2352);
    in.read(reinterpret_cast<char *>(raw.data()), 2352);
    // Bitwise form of the CD EDC polynomial, independent of the tool's table.
    std::uint32_t edc = 0;
    // Bytes 16 to 2071 are the 8 subheader bytes and the 2048 data bytes; sync and header stay
    // outside the sum. Bits enter lowest first, so the register shifts right.
    for (std::size_t i = 16; i < 2072; ++i) {
        edc ^= raw[i];
        for (int k = 0; k < 8; ++k) edc = (edc >> 1) ^ (edc & 1 ? 0xD8018001u : 0);
    }
    // Stored low byte first. The top byte is widened before the shift because a promoted int would
    // overflow at 0x80 and above.
    const std::uint32_t stored = raw[2072] | raw[2073] << 8 | raw[2074] << 16 | std::uint32_t(raw[2075]) << 24;
    EXPECT_EQ(stored, edc);
}

TEST_F(MkDisc, BadNamesAreRefusedWithTheCueAndTheName) {
    struct Case {
        std::string volume, file, expect;
    } cases[] = {
        {"V", "lower.bin", "\"lower.bin\" may hold only"},
        {"V", "TOOLONGNAME.BIN", "is not 8.3"},
        {"V", "A.BINX", "is not 8.3"},
        {"bad id", "A.BIN", "volume id \"bad id\""},
    };
    for (const Case &c : cases) {
        std::string message;
        EXPECT_FALSE(mkdisc::write_disc(dir / "x.cue", c.volume, {{c.file, {1}}}, message));
        EXPECT_NE(message.find((dir / "x.cue").string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.expect), std::string::npos) << message;
    }
    std::string message;
    EXPECT_FALSE(mkdisc::write_disc(dir / "x.cue", "V", {{"A.BIN", {1}}, {"A.BIN", {2}}}, message));
    EXPECT_NE(message.find("given twice"), std::string::npos) << message;
    // The refused calls above all used x.cue, so this holds for all five: a refusal leaves no
    // image behind.
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

TEST_F(MkDisc, ManyFilesSpillTheRootOverSeveralSectors) {
    std::vector<mkdisc::DiscFile> files;
    // Starting at 1000 keeps the names equally long. A directory record for 12 characters takes at
    // least 46 bytes, so at most 44 fit in a 2048-byte sector and 80 need a second one.
    for (int i = 0; i < 80; ++i) files.push_back({"FILE" + std::to_string(1000 + i) + ".DAT", pattern(10, std::uint8_t(i))});
    std::string message;
    ASSERT_TRUE(mkdisc::write_disc(dir / "m.cue", "MANY", files, message)) << message;
    PS1::ISOReader iso;
    ASSERT_TRUE(iso.Open((dir / "m.cue").string()));
    std::vector<std::uint8_t> back(10);
    // The last name lies past the first directory sector, so finding it means the reader went on
    // to the next.
    EXPECT_EQ(iso.ReadFile("FILE1079.DAT", back.data(), 10), 10u);
    EXPECT_EQ(back, pattern(10, 79));
}

TEST(DemoDisc, HoldsTheBootFilesAndTheProgram) {
#ifndef VX_DEMO_OUT
    GTEST_SKIP() << "guest toolchain not available";
#else
    PS1::ISOReader iso;
    ASSERT_TRUE(iso.Open(VX_DEMO_OUT "/vexilcast_demo.cue"));
    EXPECT_EQ(iso.GetVolumeID(), "VEXILCAST_DEMO");
    std::vector<std::uint8_t> cnf(256, 0);
    const u64 n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cnf.data()), 26), "BOOT = cdrom:\\DEMO.EXE;1\r\n");

    const u32 size = iso.GetFileSize("DEMO.EXE");
    std::vector<std::uint8_t> exe(size);
    ASSERT_EQ(iso.ReadFile("DEMO.EXE", exe.data(), size), size);
    std::string message;
    const auto parsed = VexilCast::PS1ExeParser::parse_buffer(exe, message);
    ASSERT_TRUE(parsed.has_value()) << message;
    EXPECT_EQ(parsed->header.initial_pc(), 0x80010000u);
    EXPECT_EQ(parsed->header.load_address(), 0x80010000u);

    std::ifstream in(VX_DEMO_OUT "/demo_program.bin", std::ios::binary);
    std::vector<std::uint8_t> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(program.empty());
    // Compares over the program's length only; the payload has to be at least that long and may
    // carry padding after it.
    EXPECT_TRUE(std::equal(program.begin(), program.end(), parsed->payload.begin()));
#endif
}

}  // namespace
