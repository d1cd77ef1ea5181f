// Donor media made at test time, checked against Python's hashlib, the
// Mode 2 file reader over canonical buffers, and resource paths and bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "disc_test_util.h"
#include "mod_media.h"
#include "test_temp_dir.h"

namespace mod_media_test {

namespace fs = std::filesystem;
using namespace VexilCastV4;

using Bytes = std::vector<u8>;

// The hashing helper writes its files here as well, so tests that share a process need distinct
// file names.
fs::path scratch() { return vx_test_process_dir("vx_mod_media_"); }

// The oracle: hashlib over the file's bytes.
std::string hashlib_sha256(const fs::path &path) {
#ifndef VX_PYTHON3
    (void)path;
    // An empty digest is not a usable answer. The ModMedia fixture skips its tests in this
    // configuration, so they do not go on with it.
    return {};
#else
    // The path is passed as an argument in single quotes and is not pasted into the Python source,
    // so spaces in it do no harm.
    const std::string command = std::string(VX_PYTHON3) +
                                " -c \"import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read())"
                                ".hexdigest())\" '" + path.string() + "'";
    std::string digest = guarded_output(command);
    // Keeps the first line of output. With no line break, find gives npos and the whole text
    // stays. The loop after it removes a carriage return left by the line ending.
    digest = digest.substr(0, digest.find('\n'));
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    return digest;
#endif
}

// The oracle hashes files, so bytes that exist in memory alone are written out first under the
// given name.
std::string hashlib_sha256(const Bytes &bytes, const std::string &name) {
    const fs::path path = scratch() / name;
    disc_test::write_file(path, bytes);
    return hashlib_sha256(path);
}

// Gathers the outcome of one load call, so that a test can check result, message and buffer
// together. An empty bytes handle means that nothing was loaded.
struct Load {
    bool ok = false;
    std::string error;
    ModMediaBytes bytes;
};

Load load(const fs::path &path, const std::string &format, std::uint64_t size, const std::string &sha) {
    Load result;
    result.ok = load_mod_media(path, format, size, sha, result.bytes, &result.error);
    return result;
}

// The size and sha are what a package would declare about the donor after conversion, not
// necessarily those of the file on disk.
struct Case {
    const char *what;
    fs::path path;
    const char *format;
    std::uint64_t size;
    std::string sha;
    const char *message;  // empty: accepted
};

// Checks both halves of the contract: success leaves no message and a buffer of exactly the
// declared size, while failure gives the exact message and no buffer. The ASSERT protects the
// dereference after it; when it fails it returns from this function, so the remaining cases are
// not run but the calling test continues.
void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        const Load got = load(c.path, c.format, c.size, c.sha);
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(got.ok) << c.what << ": " << got.error;
            EXPECT_TRUE(got.error.empty()) << c.what;
            ASSERT_TRUE(got.bytes) << c.what;
            EXPECT_EQ(got.bytes->size(), c.size) << c.what;
        } else {
            EXPECT_FALSE(got.ok) << c.what;
            EXPECT_EQ(got.error, c.message) << c.what;
            EXPECT_FALSE(got.bytes) << c.what;
        }
    }
}

// Changes the hex letters and leaves digits alone, giving a digest of the same value in the other
// case.
std::string upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    return text;
}

// A raw Mode 1 sector: sync, header, mode 1, the 2048 data bytes.
Bytes wrap_mode1(const Bytes &iso) {
    Bytes out;
    // Whole 2048-byte blocks are wrapped; a shorter tail would be dropped.
    for (std::size_t i = 0; i < iso.size() / 2048; ++i) {
        Bytes s(2352, 0);
        // The sync pattern is 00, ten times FF, 00. Bytes 0 and 11 keep their zero from the
        // initial fill.
        std::fill(s.begin() + 1, s.begin() + 11, u8(0xFF));
        // Sector addresses in the header count from two seconds before the data, which is 150
        // sectors at 75 per second. Sector 0 is thus stamped 00:02:00.
        const u32 t = u32(i) + 150;
        // Puts each decimal digit in its own half byte, so 59 becomes 0x59. Valid for values up to
        // 99.
        auto bcd = [](u32 v) { return u8((v / 10) << 4 | (v % 10)); };
        s[12] = bcd(t / 4500);
        s[13] = bcd((t / 75) % 60);
        s[14] = bcd(t % 75);
        s[15] = 1;
        // The 288 bytes after the data stay zero, so the error detection and correction fields are
        // not filled in. The disc test expects such sectors to load all the same.
        std::memcpy(&s[16], &iso[i * 2048], 2048);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Bytes 16.. of every raw sector: what a Mode 2 donor loads as.
Bytes mode2_canonical(const Bytes &raw) {
    // Dropping the 16 bytes of sync and header leaves 2336 per sector: 8 of subheader, 2048 of
    // data and 280 more. An incomplete last sector is left out.
    Bytes out;
    for (std::size_t at = 0; at + 2352 <= raw.size(); at += 2352)
        out.insert(out.end(), raw.begin() + std::ptrdiff_t(at + 16), raw.begin() + std::ptrdiff_t(at + 2352));
    return out;
}

// An ISO9660 directory record stores its extent twice, little-endian at bytes 2 to 5 and
// big-endian at 6 to 9. The first copy is read here. A name that is not found gives 0.
u32 record_extent(const Bytes &iso, const std::string &name) {
    const std::size_t at = disc_test::find_record(iso, name);
    return at == std::string::npos ? 0 : u32(iso[at + 2] | iso[at + 3] << 8 | iso[at + 4] << 16 | iso[at + 5] << 24);
}

// The Mode 2 fixture: a root file, DATA/FILE.BIN, and MOVIE.STR whose middle
// sector is a Form 2 XA sector.
struct Mode2Fixture {
    Bytes iso;
    Bytes raw;
    Bytes canonical;
    // 5000 bytes take three sectors, the last holding 904, so a reader has to join sectors and cut
    // off the padding. The initializer has run before the constructor body uses the value.
    Bytes file_bin = disc_test::pattern_bytes(5000, 3);
    u32 movie_extent = 0;

    // The order matters: the extent is looked up in the plain image, then the raw image is marked,
    // and the canonical form is taken last so that it contains the mark.
    Mode2Fixture() {
        iso = disc_test::build_iso9660({{"", "README.TXT", disc_test::pattern_bytes(100, 1)},
                                        {"DATA", "FILE.BIN", file_bin},
                                        {"", "MOVIE.STR", disc_test::pattern_bytes(3 * 2048, 2)}},
                                       "DONOR");
        raw = disc_test::wrap_mode2(iso);
        movie_extent = record_extent(iso, "MOVIE.STR");
        // Points at the second of the three movie sectors, so a read gets one good sector before
        // it meets the marked one.
        u8 *xa = &raw[std::size_t(movie_extent + 1) * 2352];
        // The subheader starts at byte 16 and is repeated at byte 20, with the submode as its
        // third byte. Both copies are changed, because a sector whose copies differ is refused for
        // a different reason.
        xa[16 + 2] = xa[20 + 2] = 0x64;  // Form 2, real-time audio
        canonical = mode2_canonical(raw);
    }

    // Offset in `canonical` of the record `name`.
    std::size_t canonical_record(const std::string &name) const {
        // Turns an offset in the 2048-byte image into one in the 2336-byte form by moving the
        // sector number to the new stride and stepping over the subheader. For example, offset
        // 41060 is byte 100 of sector 20 and becomes 20 * 2336 + 8 + 100 = 46828.
        const std::size_t at = disc_test::find_record(iso, name);
        return (at / 2048) * MOD_MODE2_SECTOR + 8 + at % 2048;
    }
};

// Writes the ISO9660 double form, little-endian first and big-endian after it, eight bytes in
// total. The value 0x01020304 gives 04 03 02 01 01 02 03 04.
void put_both32(Bytes &bytes, std::size_t at, u32 value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + std::size_t(i)] = u8(value >> (8 * i));
        bytes[at + 7 - std::size_t(i)] = u8(value >> (8 * i));
    }
}


// Base for the tests that need a digest from the oracle. Tests that do without one use plain TEST
// and also run where Python is missing.
class ModMedia : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VX_PYTHON3
        // A skip in SetUp keeps the test body from running at all.
        GTEST_SKIP() << "no python3 for the hashlib oracle";
#endif
    }
    fs::path dir = scratch();
};

TEST_F(ModMedia, FileDonorsAreCheckedBySizeAndDigest) {
    const Bytes content = disc_test::pattern_bytes(1000, 9);
    const fs::path exact = dir / "exact.bin", longer = dir / "longer.bin";
    disc_test::write_file(exact, content);
    Bytes one_more = content;
    one_more.push_back(0);
    disc_test::write_file(longer, one_more);
    const std::string sha = hashlib_sha256(exact);
    // A failed oracle would give a text of another length, and every digest case below would then
    // fail for a misleading reason.
    ASSERT_EQ(sha.size(), 64u);
    const std::string other = hashlib_sha256(longer);
    // The upper-case digest is paired with a file that does not exist. Getting the digest message
    // and not one about opening shows that the declared values are checked first. 536870913 is 512
    // MiB plus one byte.
    run_cases({
        {"exact file", exact, "file", 1000, sha, ""},
        {"one byte longer", longer, "file", 1000, sha, "donor file size does not match"},
        {"upper-case digest, never opened", dir / "absent.bin", "file", 1000, upper(sha),
         "invalid donor size or SHA-256"},
        {"short digest", exact, "file", 1000, sha.substr(1), "invalid donor size or SHA-256"},
        {"size 0", exact, "file", 0, sha, "invalid donor size or SHA-256"},
        {"size over 512 MiB", exact, "file", 536870913, sha, "invalid donor size or SHA-256"},
        {"other digest", exact, "file", 1000, other, "donor SHA-256 does not match"},
        {"unknown format", exact, "tape", 1000, sha, "unsupported donor media format"},
    });
    const Load got = load(exact, "file", 1000, sha);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(*got.bytes, content);
    // A file that cannot be sized names itself.
    const Load absent = load(dir / "absent.bin", "file", 1000, sha);
    EXPECT_FALSE(absent.ok);
    EXPECT_NE(absent.error.find("absent.bin"), std::string::npos) << absent.error;
}

TEST_F(ModMedia, RomsInEveryByteOrderLoadBigEndian) {
    Bytes big = disc_test::pattern_bytes(4096, 5);
    // The first four bytes of a big-endian N64 ROM image. The byte order of a file is recognised
    // from how these four are arranged.
    const u8 head[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(big.data(), head, 4);
    Bytes swapped = big, little = big;
    // Exchanges the two bytes of each pair, so the file starts 37 80 40 12.
    for (std::size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    // Reverses each group of four, so the file starts 40 12 37 80.
    for (std::size_t i = 0; i < big.size(); i += 4) {
        std::swap(little[i], little[i + 3]);
        std::swap(little[i + 1], little[i + 2]);
    }
    const fs::path z64 = dir / "rom.z64", v64 = dir / "rom.v64", n64 = dir / "rom.n64";
    disc_test::write_file(z64, big);
    disc_test::write_file(v64, swapped);
    disc_test::write_file(n64, little);
    // Taken from the big-endian file and used for all three, so the digest has to be compared
    // after the bytes are put in order.
    const std::string sha = hashlib_sha256(z64);
    ModMediaBytes first;
    for (const fs::path &rom : {z64, v64, n64}) {
        const Load got = load(rom, "n64-rom", big.size(), sha);
        ASSERT_TRUE(got.ok) << rom << ": " << got.error;
        EXPECT_EQ(*got.bytes, big) << rom;
        if (!first) first = got.bytes;
    }

    Bytes odd = big;
    // Leaves a start that fits none of the three arrangements.
    odd[0] = 0x12;
    const fs::path unknown = dir / "unknown.rom", tiny = dir / "tiny.rom", ragged = dir / "ragged.rom";
    disc_test::write_file(unknown, odd);
    // 60 is a multiple of 4, so this one is refused for being too short. The 66 bytes below are
    // long enough but leave a remainder of 2.
    disc_test::write_file(tiny, Bytes(big.begin(), big.begin() + 60));
    disc_test::write_file(ragged, Bytes(big.begin(), big.begin() + 66));
    // The two bad sizes are declared truthfully, so a mismatch with the file cannot be the cause.
    // The declared 4092 is itself an acceptable ROM size and therefore gets as far as the
    // comparison with the 4096-byte file.
    run_cases({
        {"other start", unknown, "n64-rom", big.size(), hashlib_sha256(unknown), "unrecognized N64 ROM byte order"},
        {"60 bytes", tiny, "n64-rom", 60, sha, "invalid N64 ROM size"},
        {"not a multiple of 4", ragged, "n64-rom", 66, sha, "invalid N64 ROM size"},
        {"declared size differs", z64, "n64-rom", 4092, sha, "donor file size does not match"},
    });
}

TEST_F(ModMedia, DataDiscsLoadTheirVolumeBytes) {
    if (!disc_test::tool_available("genisoimage")) GTEST_SKIP() << "no genisoimage";
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "DATA");
    disc_test::write_file(tree / "SYSTEM.CNF", disc_test::pattern_bytes(40, 1));
    disc_test::write_file(tree / "DATA" / "LEVEL.BIN", disc_test::pattern_bytes(9000, 2));
    const fs::path iso_path = dir / "volume.iso";
    ASSERT_TRUE(disc_test::run_command("genisoimage -quiet -o '" + iso_path.string() + "' '" + tree.string() + "'"));
    const Bytes iso = disc_test::read_file(iso_path);
    const std::string sha = hashlib_sha256(iso_path);
    const fs::path mode1 = dir / "volume_mode1.bin";
    // The same volume as raw sectors. It has to load to the same bytes, so size and digest are
    // declared for the plain image in both cases.
    disc_test::write_file(mode1, wrap_mode1(iso));

    const Load cooked = load(iso_path, "psx-disc", iso.size(), sha);
    ASSERT_TRUE(cooked.ok) << cooked.error;
    EXPECT_EQ(*cooked.bytes, iso);
    const Load raw = load(mode1, "psx-disc", iso.size(), sha);
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(*raw.bytes, iso);

    const fs::path blank = dir / "blank.iso";
    // Forty empty sectors of the declared size, so the size check passes and the missing volume
    // descriptor is what gets reported.
    disc_test::write_file(blank, Bytes(40 * 2048, 0));
    run_cases({
        {"wrong size", iso_path, "psx-disc", iso.size() - 2048, sha, "donor data-track size does not match"},
        {"not a volume", blank, "psx-disc", 40 * 2048, sha, "donor disc is not a 2048-byte ISO9660 volume"},
        {"absent", dir / "none.iso", "psx-disc", iso.size(), sha, "cannot open donor disc"},
        {"other digest", mode1, "psx-disc", iso.size(), hashlib_sha256(blank), "donor SHA-256 does not match"},
    });
}

TEST_F(ModMedia, Mode2DiscsKeepSubheadersAndXaSectors) {
    const Mode2Fixture fx;
    const fs::path bin = dir / "donor.bin";
    disc_test::write_file(bin, fx.raw);
    const std::uint64_t size = fx.canonical.size();
    // The declared digest covers the 2336-byte sectors with their subheaders, not the raw file and
    // not the plain image.
    const std::string sha = hashlib_sha256(fx.canonical, "canonical.bin");
    const Load got = load(bin, "psx-mode2", size, sha);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bytes->size(), fx.iso.size() / 2048 * 2336);
    EXPECT_EQ(*got.bytes, fx.canonical);

    // A data track followed by an audio track: the data ends at the pregap.
    Bytes with_audio = fx.raw;
    // 160 sectors are enough for the 150 of the pregap and ten of audio.
    with_audio.resize(with_audio.size() + 2352 * 160, 0x11);
    disc_test::write_file(dir / "two.bin", with_audio);
    const u32 data_sectors = u32(fx.raw.size() / 2352);
    // Cue times count from the start of the file and are plain decimal, so unlike the sector
    // headers they take no 150 offset and no half-byte packing. Sector 4650 becomes 01:02:00.
    auto msf = [](u32 lba) {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", lba / 4500, lba / 75 % 60, lba % 75);
        return std::string(text);
    };
    // INDEX 00 marks the pregap and INDEX 01 the audio itself. Taking the data up to INDEX 01
    // would add 150 sectors, and the declared size would not match.
    disc_test::write_text(dir / "two.cue", "FILE \"two.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                           "  TRACK 02 AUDIO\n    INDEX 00 " + msf(data_sectors) +
                                               "\n    INDEX 01 " + msf(data_sectors + 150) + "\n");

    Bytes broken_volume = fx.raw;
    // Sector 16 holds the volume descriptor. Its data starts after 16 bytes of header and 8 of
    // subheader, and the extra 1 steps over the type byte to the first letter of the identifier.
    broken_volume[16 * 2352 + 24 + 1] = 'X';  // "XD001"
    disc_test::write_file(dir / "broken.bin", broken_volume);
    Bytes cooked_form = fx.raw;
    // Byte 21 is in the second copy of the subheader and belongs to byte 17 in the first. One
    // changed bit is enough to make them differ.
    cooked_form[3 * 2352 + 21] ^= 1;  // the subheader copies differ
    disc_test::write_file(dir / "copies.bin", cooked_form);
    disc_test::write_file(dir / "cooked.iso", fx.iso);
    // Sectors 0 to 15 alone, which ends just before the volume descriptor.
    disc_test::write_file(dir / "short.bin", Bytes(fx.raw.begin(), fx.raw.begin() + 16 * 2352));
    Bytes mode1 = wrap_mode1(fx.iso);
    disc_test::write_file(dir / "mode1.bin", mode1);
    const char *raw_needed = "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media";
    // The accepted cue case must give the same size and digest as the file without audio. The
    // limit case is 450,000 * 2336 + 1 = 1051200001 bytes.
    run_cases({
        {"cue with audio track", dir / "two.cue", "psx-mode2", size, sha, ""},
        {"cooked image", dir / "cooked.iso", "psx-mode2", size, sha, raw_needed},
        {"subheader copies differ", dir / "copies.bin", "psx-mode2", size, sha, raw_needed},
        {"Mode 1 sectors", dir / "mode1.bin", "psx-mode2", size, sha, raw_needed},
        {"16 sectors", dir / "short.bin", "psx-mode2", 16 * 2336, sha, "Mode-2 donor data-track size does not match"},
        {"wrong size", bin, "psx-mode2", size + 2336, sha, "Mode-2 donor data-track size does not match"},
        {"no volume", dir / "broken.bin", "psx-mode2", size, sha, "Mode-2 donor has an invalid ISO9660 volume"},
        {"absent", dir / "none.bin", "psx-mode2", size, sha, "cannot open Mode-2 donor disc"},
        {"over 450,000 sectors", bin, "psx-mode2", 1051200001, sha, "invalid donor size or SHA-256"},
        {"other digest", bin, "psx-mode2", size, hashlib_sha256(fx.iso, "iso.bin"), "donor SHA-256 does not match"},
    });
}

TEST(ModMode2DiscFind, FindsFilesCaseInsensitivelyWithoutVersions) {
    const Mode2Fixture fx;
    // Built from a pointer and a length into the fixture's buffer, so the fixture has to stay
    // alive while the disc is used.
    const ModMode2Disc disc{fx.canonical.data(), fx.canonical.size()};
    // Starting values other than the expected results, so a find that leaves them alone is
    // noticed.
    std::uint32_t block = 1, size = 1;
    ASSERT_TRUE(disc.find("data/file.bin", block, size));
    EXPECT_EQ(block, record_extent(fx.iso, "FILE.BIN"));
    EXPECT_EQ(size, fx.file_bin.size());
    // Letter case, a leading slash, a doubled slash and backslashes must all lead to the same
    // file.
    for (const char *path : {"DATA/FILE.BIN", "/Data//File.Bin", "data\\file.bin"}) {
        Bytes out;
        EXPECT_TRUE(disc.read(path, out)) << path;
        EXPECT_EQ(out, fx.file_bin) << path;
    }
    // The old content has to be replaced and not extended, which the exact count of 100 shows.
    Bytes out{1, 2, 3};
    EXPECT_TRUE(disc.read("readme.txt", out));
    EXPECT_EQ(out.size(), 100u);
}

TEST(ModMode2DiscFind, RefusesWhatIsNotOneReadableFile) {
    const Mode2Fixture fx;
    Bytes zero_dir = fx.canonical;
    // The data length of a directory record is at byte 10, again in both byte orders. Both are set
    // to 0, so the record agrees with itself and the empty directory is the fault being tested.
    put_both32(zero_dir, fx.canonical_record("DATA") + 10, 0);
    Bytes split_extent = fx.canonical;
    split_extent[fx.canonical_record("FILE.BIN") + 6] ^= 1;  // the big-endian extent differs
    Bytes no_volume = fx.canonical;
    // The first data byte of sector 16 is the descriptor type. 1 stands for the primary volume
    // descriptor, and 2 is another kind.
    no_volume[16 * MOD_MODE2_SECTOR + 8] = 2;
    const Bytes short_image(fx.canonical.begin(), fx.canonical.begin() + 16 * MOD_MODE2_SECTOR);
    const Bytes ragged(fx.canonical.begin(), fx.canonical.end() - 1);
    struct Refusal {
        const char *what;
        // A pointer, so that the cases sharing an image do not each copy it. The images are locals
        // declared above and outlive the table.
        const Bytes *image;
        const char *path;
    } refusals[] = {
        {"a directory", &fx.canonical, "DATA"},
        {"the root", &fx.canonical, "/"},
        {"empty path", &fx.canonical, ""},
        {"dot dot", &fx.canonical, "DATA/../README.TXT"},
        {"dot", &fx.canonical, "./README.TXT"},
        {"missing", &fx.canonical, "DATA/NONE.BIN"},
        {"a file as a folder", &fx.canonical, "README.TXT/X"},
        {"through a directory of length 0", &zero_dir, "DATA/FILE.BIN"},
        {"extent copies differ", &split_extent, "DATA/FILE.BIN"},
        {"no descriptor", &no_volume, "README.TXT"},
        {"under 17 sectors", &short_image, "README.TXT"},
        {"not whole sectors", &ragged, "README.TXT"},
    };
    for (const Refusal &r : refusals) {
        const ModMode2Disc disc{r.image->data(), r.image->size()};
        // A refusal has to set both results to 0, so they start from 7.
        std::uint32_t block = 7, size = 7;
        EXPECT_FALSE(disc.find(r.path, block, size)) << r.what;
        EXPECT_EQ(block, 0u) << r.what;
        EXPECT_EQ(size, 0u) << r.what;
    }
    std::uint32_t block = 0, size = 0;
    // A null image with a plausible length must be refused before the data is touched.
    EXPECT_FALSE((ModMode2Disc{nullptr, fx.canonical.size()}.find("README.TXT", block, size)));
}

TEST(ModMode2DiscFind, ReadStopsAtXaSectorsAndOversizedFiles) {
    const Mode2Fixture fx;
    const ModMode2Disc disc{fx.canonical.data(), fx.canonical.size()};
    Bytes out{1, 2, 3};
    std::uint32_t block = 0, size = 0;
    // find works from the directory record, so the movie is located although its content cannot be
    // returned. The refusal comes from read, at the marked middle sector.
    EXPECT_TRUE(disc.find("MOVIE.STR", block, size));
    EXPECT_FALSE(disc.read("MOVIE.STR", out));
    EXPECT_TRUE(out.empty());

    // One byte over 16 MiB on an image large enough to hold it: found, never read.
    Bytes big = fx.canonical;
    // The claimed file needs 8193 sectors of 2048 bytes. With 8300 in the image it fits behind its
    // extent, so the refusal comes from the size limit and not from the end of the image.
    big.resize(std::size_t(8300) * MOD_MODE2_SECTOR, 0);
    put_both32(big, fx.canonical_record("README.TXT") + 10, MOD_MODE2_FILE_LIMIT + 1);
    const ModMode2Disc large{big.data(), big.size()};
    EXPECT_TRUE(large.find("README.TXT", block, size));
    EXPECT_EQ(size, MOD_MODE2_FILE_LIMIT + 1);
    // Filled again, so the empty buffer below is due to this failing read and not to the one
    // before.
    out = {1};
    EXPECT_FALSE(large.read("README.TXT", out));
    EXPECT_TRUE(out.empty());
}

// Size and digest keep their defaults. A test that loads bytes sets them itself.
ModResource resource(const std::string &feature, const std::string &id, const std::string &format,
                     const std::string &default_value) {
    ModResource r;
    r.feature = feature;
    r.id = id;
    r.format = format;
    r.default_value = default_value;
    return r;
}

// Each resource stands for one situation in the path test. "generated" has an empty default on
// purpose, since just then may the generated file take its place. The loading tests replace the
// resource list with their own.
ModPackage feature_package(const fs::path &dir) {
    ModPackage package;
    package.id = "test.media";
    package.package_dir = dir;
    ModFeature main;
    main.id = "main";
    package.features.push_back(main);
    package.resources = {resource("main", "disc", "file", "disc.bin"),
                         resource("main", "textures", "folder", "textures"),
                         resource("main", "self", "folder", "."),
                         resource("main", "outside", "folder", "outside"),
                         resource("main", "inner", "folder", "inner"),
                         resource("main", "missing", "file", "missing.bin"),
                         resource("main", "generated", "file", "")};
    return package;
}

TEST(ModResourcePaths, PrecedenceAndContainment) {
    const fs::path root = scratch() / "paths";
    const fs::path pkg = root / "pkg";
    fs::create_directories(pkg / "inner");
    fs::create_directories(root / "elsewhere");
    disc_test::write_file(pkg / "disc.bin", {1});
    disc_test::write_file(pkg / "textures", {1});  // a file where a folder is declared
    // The link lies inside the package but leads to a folder beside it.
    fs::create_directory_symlink(root / "elsewhere", pkg / "outside");
    const ModPackage package = feature_package(pkg);
    // No file is created under this name, so the tests expect the generated path to be handed back
    // without a check that it exists.
    const fs::path generated = root / "generated.bin";

    ModSelection chosen;
    // The empty text for disc counts as no choice. The other path lies outside the package, which
    // is allowed for a path the user picked, unlike for a default.
    chosen.features["main"].resources = {{"disc", ""}, {"missing", "/media/user/disc.bin"}};
    const ModSelection none;
    struct PathCase {
        const char *what;
        const ModSelection *selection;
        const char *feature;
        const char *resource;
        fs::path want;
    } cases[] = {
        {"empty choice falls back to the default", &chosen, "main", "disc", pkg / "disc.bin"},
        {"the user's choice wins", &chosen, "main", "missing", "/media/user/disc.bin"},
        {"a folder default that is a file", &none, "main", "textures", {}},
        {"a default of the package folder itself", &none, "main", "self", {}},
        {"a link to a folder outside", &none, "main", "outside", {}},
        {"a folder inside", &none, "main", "inner", pkg / "inner"},
        {"declared default missing, generated one ignored", &none, "main", "missing", {}},
        {"no declared default: the generated one", &none, "main", "generated", generated},
        {"no such feature", &chosen, "other", "disc", {}},
    };
    for (const PathCase &c : cases)
        EXPECT_EQ(effective_resource_path(package, *c.selection, c.feature, c.resource, generated), c.want) << c.what;

    // A whole-package package: its legacy feature has no resource paths.
    ModPackage whole = package;
    // Feature and resources are renamed together, so that the lookup still finds its resource and
    // the empty result comes from the legacy flag.
    whole.features.front().id = "legacy";
    whole.features.front().legacy = true;
    for (ModResource &r : whole.resources) r.feature = "legacy";
    ModSelection legacy_choice;
    legacy_choice.enabled = true;
    // An enabled package with an explicit choice, which still gives no path. The second check
    // shows the same for the generated one.
    legacy_choice.features["legacy"].resources["disc"] = "/media/user/disc.bin";
    EXPECT_EQ(effective_resource_path(whole, legacy_choice, "legacy", "disc", generated), fs::path());
    EXPECT_EQ(effective_resource_path(whole, none, "legacy", "generated", generated), fs::path());

    // Without a package folder a declared default cannot be placed.
    ModPackage unplaced = package;
    unplaced.package_dir.clear();
    // A declared default that is missing on disk blocks the generated file, as the table shows.
    // With no folder to look in, the default is passed over and the generated file is used.
    EXPECT_EQ(effective_resource_path(unplaced, none, "main", "disc", generated), generated);
}

TEST_F(ModMedia, ResourceBytesAreLoadedOncePerPackage) {
    const fs::path pkg = dir / "bytes_pkg";
    fs::create_directories(pkg);
    const Bytes content = disc_test::pattern_bytes(3000, 4);
    disc_test::write_file(pkg / "donor.bin", content);
    const std::string sha = hashlib_sha256(pkg / "donor.bin");
    ModPackage package = feature_package(pkg);
    ModResource verified = resource("main", "donor", "file", "donor.bin");
    verified.size = content.size();
    verified.sha256 = sha;
    // A separate record with another label but the same feature and id, to show that the cache
    // answers for the resource and not for one record object.
    ModResource same = verified;  // a second record naming the same resource
    same.label = "Again";
    package.resources = {verified, same};

    ModResourceLoader loader(package, ModSelection{});
    ModMediaBytes first, second;
    // Success has to clear the message, so it starts with old text.
    std::string message = "stale";
    ASSERT_TRUE(loader.load_resource_bytes(package.resources[0], first, &message)) << message;
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(*first, content);
    // Replaced on disk: the cached buffer answers.
    disc_test::write_file(pkg / "donor.bin", Bytes(content.size(), 0));
    ASSERT_TRUE(loader.load_resource_bytes(package.resources[1], second, &message));
    // Comparing pointers shows that the buffer itself is shared; equal bytes could also come from
    // a second read.
    EXPECT_EQ(first.get(), second.get());

    // Failures pass the loader's message through and cache nothing.
    ModResourceLoader fresh(package, ModSelection{});
    ModMediaBytes failed;
    // A new loader has nothing cached and reads the replaced file. That file kept its length, so
    // it passes the size check and fails on the digest.
    EXPECT_FALSE(fresh.load_resource_bytes(package.resources[0], failed, &message));
    EXPECT_EQ(message, "donor SHA-256 does not match");
    EXPECT_FALSE(failed);
}

TEST_F(ModMedia, WrongDeclaredSizeFailsBeforeTheDiscIsRead) {
    // Every sector is unusable as Mode 2, so only a size check that comes
    // first gives the size message.
    const Mode2Fixture fx;
    const fs::path pkg = dir / "size_pkg";
    fs::create_directories(pkg);
    disc_test::write_file(pkg / "donor.bin", wrap_mode1(fx.iso));
    ModPackage package = feature_package(pkg);
    ModResource donor = resource("main", "donor", "psx-mode2", "donor.bin");
    // One sector more than the file holds.
    donor.size = fx.canonical.size() + MOD_MODE2_SECTOR;
    // Well-formed, so the check of declared values lets it pass, but made up. Neither of the two
    // loads gets as far as comparing it.
    donor.sha256 = std::string(64, 'a');
    package.resources = {donor};
    ModResourceLoader loader(package, ModSelection{});
    ModMediaBytes bytes;
    std::string message;
    EXPECT_FALSE(loader.load_resource_bytes(package.resources[0], bytes, &message));
    EXPECT_EQ(message, "Mode-2 donor data-track size does not match");
    // The package holds a copy of donor, so the corrected record has to be stored again, and a new
    // loader is built for it.
    donor.size = fx.canonical.size();
    package.resources = {donor};
    ModResourceLoader right_size(package, ModSelection{});
    EXPECT_FALSE(right_size.load_resource_bytes(package.resources[0], bytes, &message));
    // With the size now right, the same file gets to the sector check and fails there, which
    // confirms the order of the two checks.
    EXPECT_EQ(message, "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
}

}  // namespace mod_media_test
