/*
 * Runs the mod package installer and its DEFLATE decoder against archives built in memory. The
 * inflate tests feed raw streams from zlib, or streams written bit by bit here, straight to
 * inflate_deflate, which must yield exactly the expected size. The archive tests build a good ZIP,
 * often patch one field at an offset recorded by ZipBuilder, write it to a test folder and hand it
 * to a ModPackageManager with its own mods root. They then compare the error text, the catalog and
 * what lies on disk under installed and .staging. Offsets belong to the latest build() call, so
 * patches follow it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_guard.h"
#include "crc32.h"
#include "mod_archive_util.h"
#include "mod_packages.h"
#include "plat_file.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;
namespace fs = std::filesystem;

namespace mod_archive_test {

using mod_archive_util::Bytes;
using mod_archive_util::ZipBuilder;
using mod_archive_util::zlib_deflate;

Bytes to_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

std::string manifest(const std::string &id = "test.pkg", const std::string &version = "1.0.0",
                     const std::string &extra = "") {
    // The extra text lands after the [[target]] table, so it has to open a table of its own; bare
    // keys would become part of the target.
    return "format_version = 6\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"N\"\n[[target]]\ngame_id = \"SLUS-00001\"\n" + extra;
}

// Overwrites two bytes in place, low byte first as ZIP stores them: 4097 (0x1001) becomes 01 10.
// Both bytes must already exist, since the archive is never grown here.
void patch16(Bytes &b, std::size_t at, unsigned v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

// The low half goes first, so 0x06054B50 lands as 50 4B 05 06, the bytes "PK" 5 6.
void patch32(Bytes &b, std::size_t at, std::uint32_t v) {
    patch16(b, at, v & 0xFFFF);
    patch16(b, at + 2, v >> 16);
}

fs::path fresh_dir(const std::string &name) { return vx_test_fresh_dir("vx_mod_archive_", name); }

fs::path write_archive(const fs::path &dir, const Bytes &bytes, const std::string &name = "pkg.zorbel") {
    const fs::path path = dir / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before an installer opens it. A second archive under the same name replaces the first.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

fs::path manifest_only_archive(const fs::path &dir) {
    ZipBuilder zip;
    zip.add("manifest.toml", manifest());
    return write_archive(dir, zip.build());
}

Bytes read_all(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Nothing of a failed installation stays but the empty .staging holder.
void expect_nothing_left(const fs::path &root, const ModPackageManager &manager, const std::string &label) {
    // With an error code, is_empty returns false on failure instead of throwing, so an unreadable
    // folder shows up as a failed expectation carrying the case's label.
    std::error_code ec;
    if (fs::exists(root / ".staging"))
        EXPECT_TRUE(fs::is_empty(root / ".staging", ec)) << label;
    EXPECT_TRUE(!fs::exists(root / "installed") || fs::is_empty(root / "installed", ec)) << label;
    EXPECT_TRUE(manager.catalog.empty()) << label;
}

// The same size, kind and seed give the same bytes on each run. Kinds 1 and 2 ignore the seed. The
// text-like kind uses only the letters 'a' to 'f' and shifts its alphabet every 997 bytes.
Bytes pattern(std::size_t size, int kind, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        switch (kind) {
        case 0: out[i] = std::uint8_t(rng()); break;                         // incompressible
        case 1: out[i] = std::uint8_t("abcab"[i % 5]); break;                // short overlapping matches
        case 2: out[i] = 0; break;                                           // one long run
        default: out[i] = std::uint8_t('a' + (rng() % 4) + (i / 997) % 3); // text-like
        }
    }
    return out;
}

// Bits least significant first; Huffman codes go most significant bit first.
struct BitWriter {
    Bytes out;
    // Bits already taken in the last byte; 0 means that the next bit has to open a new byte.
    int used = 0;
    // Fills each byte from bit 0 upwards. After put(1, 1) and put(2, 2) the bits are 1, 0, 1 and
    // the byte is 0x05: a final block of type 2.
    void put(std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            if (used == 0) out.push_back(0);
            out.back() |= std::uint8_t(((value >> i) & 1) << used);
            used = (used + 1) & 7;
        }
    }
    // Sends the top bit first, one at a time: code(1, 2) writes 0 and then 1, where put(1, 2)
    // would write 1 and then 0.
    void code(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) put((value >> i) & 1, 1);
    }
};

// One dynamic block coding 'a' and end-of-block (one bit each), with the
// given single distance code length.
Bytes dynamic_block_a(int distance_length) {
    BitWriter w;
    // The final-block bit, followed by block type 2, dynamic Huffman.
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);   // 257 literal/length codes
    w.put(0, 5);   // 1 distance code
    // The field holds the count less four. All 18 are needed because symbol 1 comes last in the
    // transmission order.
    w.put(14, 4);  // 18 code-length codes
    // Order 16,17,18,0,8,7,9,6,10,5,11,4,12,3,13,2,14,1: symbols 0, 1, 17 and 18 get two bits.
    const int lengths[18] = {0, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    for (int length : lengths) w.put(std::uint32_t(length), 3);
    // Canonical: 0 -> 00, 1 -> 01, 17 -> 10, 18 -> 11.
    w.code(3, 2), w.put(97 - 11, 7);   // 97 zeros
    // The 97 zeros covered symbols 0 to 96, so this length of one bit falls on symbol 97, 'a'.
    w.code(1, 2);                      // 'a'
    // One repeat reaches at most 138 zeros, so the 158 symbols from 98 to 255 take two: 138 and
    // then 20.
    w.code(3, 2), w.put(138 - 11, 7);  // 138 zeros
    w.code(3, 2), w.put(20 - 11, 7);   // 20 zeros
    // Symbol 256 gets a length of one bit too, which completes the literal code.
    w.code(1, 2);                      // end of block
    // Any nonzero argument gives a length of one bit. Zero leaves the block without a distance
    // code, although its data never uses one.
    w.code(distance_length == 0 ? 0 : 1, 2);
    // Canonical codes of equal length follow symbol order, so 'a' (97) is 0 and end-of-block (256)
    // is 1.
    w.code(0, 1);  // 'a'
    w.code(1, 1);  // end of block
    return w.out;
}

// A fixed block: 'a', then the given length symbol and distance code.
Bytes fixed_block(int length_symbol, int distance_code) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    // Fixed codes for literals 0 to 143 are eight bits starting at 0x30, so 'a' is 0x30 + 97 =
    // 0x91.
    w.code(0x30 + 'a', 8);
    // Symbols 256 to 279 have seven-bit codes from 0, and 280 to 287 eight-bit codes from 0xC0. So
    // 257 is sent as 1 and 286 as 0xC6.
    if (length_symbol < 280)
        w.code(std::uint32_t(length_symbol - 256), 7);
    else
        w.code(std::uint32_t(0xC0 + length_symbol - 280), 8);
    // No extra bits are written after the length or the distance, so a valid copy needs symbols
    // that take none, such as 257 (length 3) with code 0 (distance 1).
    w.code(std::uint32_t(distance_code), 5);
    // End-of-block, symbol 256, is seven zero bits in the fixed code.
    w.code(0, 7);
    return w.out;
}

#ifdef VX_PYTHON3
int run_command(const std::string &command) { return guarded_system(command); }
#endif

}  // namespace mod_archive_test

using namespace mod_archive_test;

// Each case picks the zlib level and strategy that bring out one kind of block or match. The
// decoder is told the decoded size and has to hit it exactly.
TEST(ModArchiveInflate, ZlibStreamsDecodeExactly) {
    struct Case {
        int kind, level, strategy;
        std::size_t size;
    };
    // A stored block holds at most 65,535 bytes, which is why 70,000 bytes at level 0 need a
    // second one. The last case checks that empty data still makes a decodable stream.
    const Case cases[] = {
        {0, 0, Z_DEFAULT_STRATEGY, 70000},  // stored blocks, more than one
        {3, 1, Z_FIXED, 5000},              // fixed Huffman
        {3, 9, Z_DEFAULT_STRATEGY, 200000}, // dynamic blocks
        {1, 9, Z_DEFAULT_STRATEGY, 4096},   // distance shorter than the length
        {2, 6, Z_RLE, 100000},              // distance 1 over long runs
        {0, 9, Z_HUFFMAN_ONLY, 3000},
        {3, 6, Z_DEFAULT_STRATEGY, 0},
    };
    for (const Case &c : cases) {
        const Bytes data = pattern(c.size, c.kind, 7);
        const Bytes stream = zlib_deflate(data, c.level, c.strategy);
        Bytes out;
        EXPECT_TRUE(inflate_deflate(stream.data(), stream.size(), data.size(), out)) << c.kind << "/" << c.level;
        // The content is compared before the refusals below pass the same buffer in again.
        EXPECT_TRUE(out == data) << c.kind << "/" << c.level;
        // One byte off either way is refused.
        EXPECT_FALSE(inflate_deflate(stream.data(), stream.size(), data.size() + 1, out)) << c.kind;
        // Empty data is left out because size() - 1 would wrap around to a huge expected size.
        if (!data.empty()) EXPECT_FALSE(inflate_deflate(stream.data(), stream.size(), data.size() - 1, out));
        // A stream cut short is refused.
        if (stream.size() > 1) EXPECT_FALSE(inflate_deflate(stream.data(), stream.size() - 1, data.size(), out));
    }
}

TEST(ModArchiveInflate, SeededDifferentialAgainstZlib) {
    // The fixed seed makes all 150 rounds repeatable, so the round number in a failure is enough
    // to find its input again. An added or removed rng() call changes the rounds that follow.
    std::mt19937 rng(20261218);
    for (int round = 0; round < 150; ++round) {
        const std::size_t size = rng() % 40000;
        const int kind = int(rng() % 4), level = int(rng() % 10);
        const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_FIXED, Z_RLE};
        Bytes data = pattern(size, kind, rng());
        // Alters bytes at random gaps of 1 to 2,000 to break up the regular patterns. Adding 64 to
        // the index, rather than subtracting it from the size, avoids unsigned wraparound; data of
        // 64 bytes or fewer stays as it is.
        for (std::size_t i = 0; i + 64 < data.size(); i += 1 + rng() % 2000) data[i] ^= std::uint8_t(rng());
        const Bytes stream = zlib_deflate(data, level, strategies[rng() % 4]);
        Bytes out;
        ASSERT_TRUE(inflate_deflate(stream.data(), stream.size(), data.size(), out)) << "round " << round;
        ASSERT_TRUE(out == data) << "round " << round;
        // Garbled streams: zlib and we must agree on the bytes whenever both accept.
        Bytes garbled = stream;
        if (garbled.empty()) continue;
        // Flips exactly one bit. It may hit a header, a code or plain literal data, so the garbled
        // stream can still be valid with different content.
        garbled[rng() % garbled.size()] ^= std::uint8_t(1u << (rng() % 8));
        // One byte more than the original, so that zlib can run past the original size and the
        // comparison shows it. It also keeps the buffer nonempty when the data is empty.
        Bytes expected(data.size() + 1);
        z_stream z{};
        // Negative window bits select raw DEFLATE without a zlib header, matching what
        // zlib_deflate writes.
        inflateInit2(&z, -15);
        z.next_in = garbled.data();
        z.avail_in = uInt(garbled.size());
        z.next_out = expected.data();
        z.avail_out = uInt(expected.size());
        const int zresult = inflate(&z, Z_FINISH);
        // Cut down to what zlib really wrote, so that the vector comparison covers the length as
        // well as the bytes.
        expected.resize(z.total_out);
        inflateEnd(&z);
        // zlib refuses incomplete codes and counts above 286 and 30, which we take.
        if (inflate_deflate(garbled.data(), garbled.size(), data.size(), out) && zresult == Z_STREAM_END)
            EXPECT_TRUE(out == expected) << "round " << round;
    }
}

TEST(ModArchiveInflate, MalformedStreamsFail) {
    Bytes out;
    // The two streams decoded first prove that the bit-level builders are right. The refusals
    // below then rest on the symbol or field that was changed.
    const Bytes good_fixed = fixed_block(257, 0);  // "a" then a copy of 3 at distance 1
    ASSERT_TRUE(inflate_deflate(good_fixed.data(), good_fixed.size(), 4, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "aaaa");
    // Differs from the refused dynamic_block_a(0) only in the length given to its distance code;
    // both encode the single byte 'a'.
    const Bytes with_distances = dynamic_block_a(1);
    ASSERT_TRUE(inflate_deflate(with_distances.data(), with_distances.size(), 1, out));
    EXPECT_EQ(out, Bytes{'a'});

    struct Case {
        const char *what;
        Bytes stream;
        std::size_t expected;
    };
    // In the byte-level cases 0x07 is a final block of type 3 and 0x01 a final stored block. A
    // stored length of 3 is 03 00 and its complement FC FF. The case without a final block starts
    // with 0x00, so the decoder wants another block when the input ends. Distance code 1 means
    // distance 2, but only one byte has been written by then.
    const Case cases[] = {
        {"block type 3", {0x07, 0x00}, 0},
        {"length symbol 286", fixed_block(286, 0), 10},
        {"length symbol 287", fixed_block(287, 0), 10},
        {"distance symbol 30", fixed_block(257, 30), 10},
        {"distance symbol 31", fixed_block(257, 31), 10},
        {"distance past the output", fixed_block(257, 1), 10},
        {"dynamic block without distance codes", dynamic_block_a(0), 1},
        {"stored length and complement differ", {0x01, 0x03, 0x00, 0xFF, 0xFF, 'a', 'b', 'c'}, 3},
        {"stored block beyond the expected size", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 2},
        {"no final block", {0x00, 0x01, 0x00, 0xFE, 0xFF, 'a'}, 1},
        {"empty input", {}, 0},
    };
    for (const Case &c : cases) EXPECT_FALSE(inflate_deflate(c.stream.data(), c.stream.size(), c.expected, out)) << c.what;
    // Bytes after the final block are ignored.
    Bytes trailing = good_fixed;
    trailing.insert(trailing.end(), {0xDE, 0xAD});
    EXPECT_TRUE(inflate_deflate(trailing.data(), trailing.size(), 4, out));
}

TEST(ModArchive, RefusalsLeaveNothingBehind) {
    struct Case {
        std::string what;
        Bytes archive;
        std::string message;
    };
    std::vector<Case> cases;
    // The manifest is entry 0 and stored; data.bin is entry 1 and deflated. The patches below
    // index central[] by this order and rely on these methods.
    auto good = [] {
        ZipBuilder zip;
        zip.add("manifest.toml", manifest()).add_bytes("data.bin", pattern(3000, 3, 1));
        return zip;
    };
    // Puts the name under test behind a valid manifest, so that the refusal comes from the name
    // and not from a missing manifest.
    auto with_name = [](const std::string &name) {
        ZipBuilder zip;
        zip.add("manifest.toml", manifest()).add(name, "x");
        return zip.build();
    };
    // An end record without a comment takes 22 bytes, so 21 is one short of the smallest possible
    // archive.
    cases.push_back({"21 bytes", Bytes(21, 0), "not a ZIP archive"});
    {
        Bytes bare(22, 0);
        // The signature with all other fields zero is a well-formed archive of no entries, so it
        // gets as far as the search for the manifest.
        patch32(bare, 0, 0x06054B50);
        cases.push_back({"bare end record", bare, "archive root does not contain manifest.toml"});
    }
    {
        Bytes far = good().build();
        // The record's comment length has 16 bits, so at most 65,535 bytes can follow the record.
        // With 65,536 added it lies one byte too far from the end.
        far.resize(far.size() + 65536, 0);
        cases.push_back({"end record out of reach", far, "ZIP end record is missing"});
    }
    {
        ZipBuilder zip = good();
        Bytes b = zip.build();
        // Offset 10 is the total entry count. The per-disk count at offset 8 keeps its value of 2,
        // here and in the case with 3 entries.
        patch16(b, zip.end_record + 10, 4097);
        cases.push_back({"4,097 entries", b, "ZIP central directory is invalid"});
        b = zip.build();
        // Offset 16 holds where the directory starts; the file size points just past the last
        // byte.
        patch32(b, zip.end_record + 16, std::uint32_t(b.size()));
        cases.push_back({"directory outside the file", b, "ZIP central directory is invalid"});
        b = zip.build();
        // After the two real records the third would have to begin where the end record stands,
        // and the signature there is a different one.
        patch16(b, zip.end_record + 10, 3);
        cases.push_back({"more entries than records", b, "ZIP entry record is invalid"});
        b = zip.build();
        // Bit 0 of the flags at offset 8 marks an encrypted entry. The data itself is unchanged,
        // so the flag alone has to cause the refusal.
        patch16(b, zip.central[0] + 8, 1);
        cases.push_back({"encrypted", b, "encrypted ZIP entries are not supported"});
        for (unsigned method : {9u, 12u, 14u}) {
            b = zip.build();
            patch16(b, zip.central[1] + 10, method);
            cases.push_back({"method " + std::to_string(method), b, "ZIP compression method is not supported"});
        }
        b = zip.build();
        // Offset 28 is the name length. Only this record and the end record follow, so 4,000 bytes
        // run well past the end of the file.
        patch16(b, zip.central[1] + 28, 4000);
        cases.push_back({"name past the end", b, "ZIP entry name is truncated"});
        b = zip.build();
        // Only the declared size at offset 24 changes, to 256 MiB. The archive stays small, so the
        // limit has to act on the declared value.
        patch32(b, zip.central[1] + 24, 268435456);
        cases.push_back({"declared total above the limit", b, "expanded archive exceeds the size limit"});
        b = zip.build();
        // A stored entry has equal compressed and expanded sizes; this raises the expanded one by
        // a single byte.
        patch32(b, zip.central[0] + 24, std::uint32_t(manifest().size() + 1));
        cases.push_back({"stored sizes differ", b, "stored ZIP entry has inconsistent size"});
        b = zip.build();
        // Offset 16 is the checksum in the central record. The local header keeps the right one,
        // so the test also pins which copy counts.
        patch32(b, zip.central[1] + 16, 0x12345678);
        cases.push_back({"wrong checksum", b, "ZIP entry checksum failed: data.bin"});
        // Has to follow the 3,000 bytes that good() gives data.bin. The stream is intact and only
        // the declared size is off, once as 2,999 and once as 3,001.
        for (int delta : {-1, 1}) {
            b = zip.build();
            patch32(b, zip.central[1] + 24, std::uint32_t(3000 + delta));
            cases.push_back({"inflated size off by " + std::to_string(delta), b, "cannot inflate ZIP entry: data.bin"});
        }
        b = zip.build();
        // Offset 42 is the position of the local header. At byte 1 the reader finds 4B 03 04
        // instead of the signature's 50 4B 03 04.
        patch32(b, zip.central[1] + 42, 1);
        cases.push_back({"local header misplaced", b, "ZIP local entry is invalid"});
        b = zip.build();
        // Offset 20 is the compressed size. A payload as long as the whole file cannot fit,
        // because it starts after a local header.
        patch32(b, zip.central[1] + 20, std::uint32_t(b.size()));
        cases.push_back({"payload past the end", b, "ZIP entry payload is invalid"});
    }
    {
        ZipBuilder zip;
        // The backslash counts as a separator, so this manifest lies in the folder sub and not at
        // the root.
        zip.add("sub\\manifest.toml", manifest());
        cases.push_back({"manifest only in a folder", zip.build(), "archive root does not contain manifest.toml"});
        ZipBuilder dir;
        dir.add("manifest.toml/", "");
        cases.push_back({"manifest as a folder", dir.build(), "archive root does not contain manifest.toml"});
    }
    // "a/.." is refused because it resolves to the package root itself, whereas "a/../b.txt" names
    // a file inside it and installs in a later test.
    for (const char *name : {"../x", "/x", "C:x", "a/..", ""})
        cases.push_back({std::string("name ") + name, with_name(name), std::string("unsafe ZIP path: ") + name});
    // The message shows forward slashes because the name is normalised before it is checked and
    // reported.
    cases.push_back({"backslash climb", with_name("a\\..\\..\\x"), "unsafe ZIP path: a/../../x"});
    // Both strings need an explicit length, or they would end at the NUL: 17 characters of message
    // and 3 of name make 20.
    cases.push_back({"NUL in a name", with_name(std::string("a\0b", 3)), std::string("unsafe ZIP path: a\0b", 20)});
    cases.push_back({"duplicate manifest", with_name("manifest.toml"), "duplicate ZIP entry: manifest.toml"});
    // Duplicates are found on the folded path, but the message quotes the name as written.
    cases.push_back({"duplicate after folding", with_name("./manifest.toml"), "duplicate ZIP entry: ./manifest.toml"});
    {
        ZipBuilder zip;
        zip.add("manifest.toml",
                manifest("test.pkg", "1.0.0", "[[feature]]\nid = \"dev\"\nname = \"Dev\"\nchannel = \"developer\"\n"));
        cases.push_back({"developer only", zip.build(),
                         "this package contains only developer-channel features, which are not available in this "
                         "build"});
    }

    const fs::path dir = fresh_dir("refusals");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // Each case has its own root, so remains of one refusal cannot hide or cause another. The
        // archive file itself is overwritten every time.
        const fs::path root = dir / ("root" + std::to_string(i));
        fs::create_directories(root);
        ModPackageManager manager(root);
        // The id starts with a marker so that a refused install that still writes its output is
        // noticed.
        std::string error, id = "untouched";
        EXPECT_FALSE(manager.install_archive(write_archive(dir, c.archive), &id, nullptr, &error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_EQ(id, "untouched") << c.what;
        expect_nothing_left(root, manager, c.what);
    }
}

TEST(ModArchive, InstallsByteForByteAndRefusesAgain) {
    const fs::path dir = fresh_dir("own");
    const Bytes big = pattern(300000, 3, 9);
    ZipBuilder zip;
    // Mixes stored and deflated entries, an empty file, a climb that stays inside, a backslash
    // path and an explicit folder, so that one install covers each way of writing to disk.
    zip.add("manifest.toml", manifest(), 8).add("empty.txt", "").add("a/../b.txt", "via a climb that stays inside");
    zip.add("sub\\inner.bin", "backslash", 0).add_bytes("deep/er/big.bin", big, 8).add("folder/", "");
    // Moves the end record 300 bytes away from its usual place, so it has to be searched for from
    // the end of the file.
    zip.comment = std::string(300, 'c');
    const fs::path archive = write_archive(dir, zip.build());
    const fs::path root = dir / "mods";
    ModPackageManager manager(root);
    std::string id, version, error;
    ASSERT_TRUE(manager.install_archive(archive, &id, &version, &error)) << error;
    EXPECT_EQ(id, "test.pkg");
    EXPECT_EQ(version, "1.0.0");
    const fs::path target = root / "installed" / "test.pkg" / "1.0.0";
    EXPECT_EQ(manager.catalog.at("test.pkg").at("1.0.0").package_dir, target);
    EXPECT_EQ(manager.catalog.at("test.pkg").at("1.0.0").origin, ModPackageOrigin::installed);
    EXPECT_EQ(read_all(target / "manifest.toml"), to_bytes(manifest()));
    EXPECT_TRUE(fs::is_regular_file(target / "empty.txt"));
    EXPECT_EQ(fs::file_size(target / "empty.txt"), 0u);
    EXPECT_EQ(read_all(target / "b.txt"), to_bytes("via a climb that stays inside"));
    EXPECT_EQ(read_all(target / "sub" / "inner.bin"), to_bytes("backslash"));
    EXPECT_TRUE(read_all(target / "deep" / "er" / "big.bin") == big);
    EXPECT_TRUE(fs::is_directory(target / "folder"));
    EXPECT_TRUE(fs::is_empty(root / ".staging"));

    // A later scan sees the same package.
    ModPackageManager rescanned(root);
    // A new manager has an empty catalog, so what it finds comes from the disk and not from the
    // install above.
    ASSERT_TRUE(rescanned.scan(&error)) << error;
    EXPECT_EQ(rescanned.catalog.at("test.pkg").count("1.0.0"), 1u);

    const auto before = manager.catalog;
    EXPECT_FALSE(manager.install_archive(archive, &id, &version, &error));
    EXPECT_EQ(error, "package version is already installed");
    EXPECT_TRUE(fs::is_empty(root / ".staging"));
    EXPECT_EQ(manager.catalog.size(), before.size());
}

TEST(ModArchive, FolderFailuresAndUnsafeVersions) {
    const fs::path dir = fresh_dir("folders");
    // Takes the builder by value because build() changes it and plain is used twice. Each archive
    // needs its own name, since all of them are written before the first install.
    auto archive_of = [&](ZipBuilder zip, const std::string &name) { return write_archive(dir, zip.build(), name); };
    struct Case {
        std::string what;
        fs::path archive;
        // Runs on the existing root before the manager is made, to put an obstacle in the
        // installer's way.
        std::function<void(const fs::path &root)> prepare;
        // Only the start is fixed, since the rest varies with the path or system error. An empty
        // prefix accepts any message, but not an empty one.
        std::string message_prefix;
    };
    ZipBuilder plain;
    plain.add("manifest.toml", manifest());
    ZipBuilder file_then_child;
    // "f" is extracted as a file first, so "f/g" then needs a folder where that file stands.
    file_then_child.add("manifest.toml", manifest()).add("f", "file").add("f/g", "child");
    ZipBuilder file_then_folder;
    file_then_folder.add("manifest.toml", manifest()).add("f", "file").add("f/", "");
    ZipBuilder escape;
    // The version becomes part of the install path, so its ".." parts would lead out of the
    // package folder if they were followed.
    escape.add("manifest.toml", manifest("test.pkg", "1.0.0-x/../../escape"));
    auto put_file = [](const fs::path &path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "in the way";
    };
    const std::vector<Case> cases = {
        {"staging root is a file", archive_of(plain, "a.zorbel"), [&](const fs::path &r) { put_file(r / ".staging"); },
         "cannot create install staging root: "},
        {"package folder is a file", archive_of(plain, "b.zorbel"),
         [&](const fs::path &r) { put_file(r / "installed" / "test.pkg"); }, "cannot create package directory: "},
        {"entry under a file", archive_of(file_then_child, "c.zorbel"), [](const fs::path &) {},
         "cannot create archive parent directory: "},
        {"folder over a file", archive_of(file_then_folder, "d.zorbel"), [](const fs::path &) {},
         "cannot create archive directory: "},
        {"version climbing out", archive_of(escape, "e.zorbel"), [](const fs::path &) {}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const fs::path outer = dir / ("outer" + std::to_string(i));
        // The root lies three levels down, so that a path climbing out of it would still end up
        // inside this case's folder, where it can be looked for.
        const fs::path root = outer / "a" / "b" / "mods";
        fs::create_directories(root);
        c.prepare(root);
        ModPackageManager manager(root);
        std::string error;
        EXPECT_FALSE(manager.install_archive(c.archive, nullptr, nullptr, &error)) << c.what;
        // rfind with position 0 matches only at the start, so this is a starts-with check.
        EXPECT_EQ(error.rfind(c.message_prefix, 0), 0u) << c.what << ": " << error;
        EXPECT_GT(error.size(), c.message_prefix.size()) << c.what;
        EXPECT_TRUE(manager.catalog.empty()) << c.what;
        // In the first case .staging is a regular file, so emptiness is asked only of a real
        // folder.
        if (fs::is_directory(root / ".staging")) EXPECT_TRUE(fs::is_empty(root / ".staging")) << c.what;
        // Nothing appears beside the mods root.
        EXPECT_FALSE(fs::exists(outer / "a" / "b" / "escape")) << c.what;
        EXPECT_FALSE(fs::exists(outer / "a" / "escape")) << c.what;
    }
}

TEST(ModArchive, PublishNeverReplacesAFolder) {
    const fs::path dir = fresh_dir("publish");
    const fs::path archive = manifest_only_archive(dir);
    const fs::path root = dir / "mods";
    const fs::path target = root / "installed" / "test.pkg" / "1.0.0";
    // The target is empty on purpose: a plain POSIX rename replaces an empty folder without
    // complaint, so only a move that refuses to replace passes here.
    fs::create_directories(target);
    ModPackageManager manager(root);
    std::string error;
    EXPECT_FALSE(manager.install_archive(archive, nullptr, nullptr, &error));
    EXPECT_TRUE(fs::is_directory(target) && fs::is_empty(target));
    EXPECT_TRUE(fs::is_empty(root / ".staging"));
    EXPECT_TRUE(manager.catalog.empty());

    // The move itself: an empty folder in place is never replaced.
    fs::create_directories(dir / "from" / "inside");
    fs::create_directories(dir / "to");
    EXPECT_NE(plat_move_no_replace((dir / "from").c_str(), (dir / "to").c_str()), 0);
    EXPECT_TRUE(fs::is_empty(dir / "to"));
    // The same source then moves to a free name, which shows that the refusal was due to the
    // target and left the source whole.
    EXPECT_EQ(plat_move_no_replace((dir / "from").c_str(), (dir / "moved").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "moved" / "inside"));
}

TEST(ModArchive, StatusErrorsAndBadNamesAreFailuresNamingTheArchive) {
    const fs::path dir = fresh_dir("status");
    const fs::path archive = manifest_only_archive(dir);
    const fs::path root = dir / "mods";
    fs::create_directories(root / "installed");
    // The package folder loops on itself: its status query fails with ELOOP.
    fs::create_symlink("test.pkg", root / "installed" / "test.pkg");
    // The link made above has the relative target "test.pkg", which resolves to the link itself.
    // Following it can never end, so the query gives an error and not a plain "does not exist".
    ModPackageManager manager(root);
    std::string error;
    EXPECT_FALSE(manager.install_archive(archive, nullptr, nullptr, &error));
    EXPECT_EQ(error.rfind(archive.string() + ": ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_empty(root / ".staging"));
    EXPECT_TRUE(manager.catalog.empty());

    ZipBuilder bad_name;
    // The byte 0xFF occurs nowhere in valid UTF-8. The hex escape ends at the dot, which is not a
    // hex digit.
    bad_name.add("manifest.toml", manifest()).add("\xff.txt", "x");
    const fs::path bad = write_archive(dir, bad_name.build(), "bad.zorbel");
    // The looping link is still in place, yet the error has to be about the entry name.
    EXPECT_FALSE(manager.install_archive(bad, nullptr, nullptr, &error));
    EXPECT_EQ(error, bad.string() + ": ZIP entry name is not valid UTF-8");
}

TEST(ModArchive, KilledInstallLeavesOnlyItsStagingFolder) {
    const fs::path dir = fresh_dir("killed");
    ZipBuilder zip;
    zip.add("manifest.toml", manifest());
    // 900 parts of 256 KiB expand to 225 MiB, enough work for the kill to land in the middle. The
    // total must stay under the size limit, which the 256 MiB case above exceeds.
    const Bytes zeros(256 * 1024, 0);
    for (int i = 0; i < 900; ++i) zip.add_bytes("part" + std::to_string(i) + ".bin", zeros, 8);
    const Bytes bytes = zip.build();
    const fs::path archive = write_archive(dir, bytes);
    const fs::path root = dir / "mods";
    // Repeats the installer's naming rule: "install-" and the decimal CRC-32 of the whole archive.
    // If the two drift apart, the wait below never sees its file.
    const fs::path staging = root / ".staging" / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    // The install runs in a child process so that it can be killed without ending the test.
    ChildProcess child = ChildProcess::fork_run([&] {
        ModPackageManager manager(root);
        manager.install_archive(archive);
    });
    ASSERT_TRUE(child.started());
    // Killed once extraction is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    // The fourth of the 900 parts proves that extraction has begun while most of the work is still
    // ahead. The deadline keeps a failed child from blocking the test for good.
    while (std::chrono::steady_clock::now() < deadline &&
           !(fs::exists(staging / "part3.bin", ec)))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // SIGKILL cannot be caught, so no cleanup code runs in the child and the staging folder stays
    // behind.
    child.signal(SIGKILL);
    int status = 0;
    child.wait_status(60, status);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the installer finished before it was killed";
    EXPECT_TRUE(!fs::exists(root / "installed") || fs::is_empty(root / "installed"));
    ModPackageManager manager(root);
    std::string error;
    // The same bytes give the same staging name, so the retry meets the leftover folder. It is
    // reported with its path and left for the user to remove.
    EXPECT_FALSE(manager.install_archive(archive, nullptr, nullptr, &error));
    EXPECT_EQ(error, "install staging path already exists; remove " + staging.string());
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_TRUE(!fs::exists(root / "installed") || fs::is_empty(root / "installed"));
}

#ifdef VX_PYTHON3
// Archives from writers other than ours: every file comes out byte for byte.
TEST(ModArchive, OtherWritersInstallByteForByte) {
    const fs::path dir = fresh_dir("writers");
    const fs::path source = dir / "source";
    fs::create_directories(source / "sub" / "deeper");
    fs::create_directories(source / "emptydir");
    std::ofstream(source / "manifest.toml", std::ios::binary) << manifest();
    const Bytes text = pattern(120000, 3, 4), noise = pattern(50000, 0, 5);
    std::ofstream(source / "sub" / "text.txt", std::ios::binary)
        .write(reinterpret_cast<const char *>(text.data()), std::streamsize(text.size()));
    std::ofstream(source / "sub" / "deeper" / "noise.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(noise.data()), std::streamsize(noise.size()));
    std::ofstream(source / "empty.txt", std::ios::binary);
    const std::vector<std::string> files = {"manifest.toml", "sub/text.txt", "sub/deeper/noise.bin", "empty.txt"};

    const fs::path script = dir / "write.py";
    // The Unseekable wrapper keeps zipfile from going back to fill in local headers, so sizes and
    // checksums follow the data and the reader needs the central directory. The empty folder is
    // added by hand because the walk writes only files.
    std::ofstream(script) << R"(import io, os, sys, zipfile
src, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
def fill(z, method, level):
    z.writestr(zipfile.ZipInfo('emptydir/'), b'')
    for base, dirs, names in os.walk(src):
        for n in sorted(names):
            p = os.path.join(base, n)
            z.write(p, os.path.relpath(p, src), compress_type=method, compresslevel=level)
if mode == 'stored':
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:
        z.comment = b'a comment of the archive'
        fill(z, zipfile.ZIP_STORED, None)
elif mode == 'stream':
    with open(out, 'wb') as f, zipfile.ZipFile(Unseekable(f), 'w') as z:
        fill(z, zipfile.ZIP_DEFLATED, 6)
else:
    with zipfile.ZipFile(out, 'w') as z:
        fill(z, zipfile.ZIP_DEFLATED, int(mode))
)";
    std::vector<std::pair<std::string, std::string>> archives;  // label, command
    // Level 0 still uses the deflate method but holds stored blocks, unlike "stored", which uses
    // no compression method at all.
    for (const std::string mode : {"stored", "stream", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"})
        archives.push_back({"python " + mode, std::string(VX_PYTHON3) + " " + script.string() + " " + source.string() +
                                                  " " + (dir / ("py_" + mode + ".zorbel")).string() + " " + mode});
    const bool have_zip = run_command("zip -v >/dev/null 2>&1") == 0;
    if (have_zip)
        for (const std::string flags : {"-r", "-r -0", "-r -9"}) {
            // The growing list gives each archive a new number, and so a file name of its own.
            const std::string name = "zip" + std::to_string(archives.size()) + ".zorbel";
            archives.push_back({"zip " + flags, "cd " + source.string() + " && zip -q -X " + flags + " " +
                                                    (dir / name).string() + " ."});
        }
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const auto &[label, command] = archives[i];
        // Recovers the archive path from the command: from the last space before ".zorbel" to the
        // end of those seven characters. The test folder's path must therefore contain no spaces,
        // which the unquoted commands need as well.
        const std::size_t at = command.rfind(".zorbel");
        const std::size_t start = command.rfind(' ', at) + 1;
        const fs::path archive = command.substr(start, at + 7 - start);
        ASSERT_EQ(run_command(command), 0) << label;
        const fs::path root = dir / ("root" + std::to_string(i));
        ModPackageManager manager(root);
        std::string error;
        ASSERT_TRUE(manager.install_archive(archive, nullptr, nullptr, &error)) << label << ": " << error;
        const fs::path target = root / "installed" / "test.pkg" / "1.0.0";
        for (const std::string &file : files)
            EXPECT_TRUE(read_all(target / file) == read_all(source / file)) << label << ": " << file;
        EXPECT_TRUE(fs::is_directory(target / "emptydir")) << label;
    }
    // Comes last so that the Python archives are checked even where zip is absent.
    if (!have_zip) GTEST_SKIP() << "Info-ZIP zip is not installed";
}
#endif
