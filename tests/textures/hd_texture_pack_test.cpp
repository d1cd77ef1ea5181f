// Packs as users lay them out: where the pack is found, which files and
// Hashes.ini lines count, the pack identity and the two hashes against
// Python's zlib.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "child_guard.h"
#include "hd_texture_pack_util.h"
#include "other_user_files.h"

namespace hd_texture_pack_test {

using namespace hd_texture_pack_util;

// Runs a Python snippet and gives its standard output.
std::string python(const std::string &code) {
    // The snippet goes through a file so that its quotes and line breaks need no shell escaping.
    // All calls write the same path, so two of them must not overlap.
    const fs::path script = vx_test_process_dir("vx_hd_texture_pack_") / "snippet.py";
    write_file(script, code);
    const std::string command = std::string(VX_PYTHON3) + " '" + script.string() + "'";
    int status = -1;
    std::string out = guarded_output(command, &status);
    // Does not stop the caller: after a failure the output is still returned, whatever it holds.
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Base 0 takes decimal as well as 0x numbers. The snippet must print a number first, since stoul
// throws when it finds none.
u32 python_u32(const std::string &code) { return u32(std::stoul(python(code), nullptr, 0)); }

struct FailCase {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture and get the folder as
    // their argument.
    void (*make)(const fs::path &root);
    // Compared in full, so rewording a message in the loader fails the case.
    const char *message;
};

// The messages follow from how far the search gets. Without Hashes.ini a replacement folder is not
// considered at all, which gives the general message. With it, exactly one directory must carry
// the suffix, in upper or lower case: two directories fail, and so does a plain file of that name,
// as it leaves none. Once a folder is settled on, it needs at least one regular file named by a
// key; the directory called 1-1.png does not count.
TEST(HdTexturePackCreate, EachFailureNamesItsReason) {
    const std::vector<FailCase> cases = {
        {"empty folder", [](const fs::path &) {}, "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"names that are no keys",
         [](const fs::path &root) {
             write_file(root / "notes.png");
             write_file(root / "1a2b3c4d.png");
         },
         "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"two replacement folders",
         [](const fs::path &root) {
             write_file(root / "Hashes.ini");
             fs::create_directories(root / "A-Texture-Replacements");
             fs::create_directories(root / "b-texture-replacements");
         },
         "pack root must contain exactly one *-texture-replacements directory"},
        {"replacement folder without Hashes.ini",
         [](const fs::path &root) { write_file(root / "x-texture-replacements" / "1-1.png"); },
         "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"a file named like the folder",
         [](const fs::path &root) {
             write_file(root / "Hashes.ini");
             write_file(root / "x-texture-replacements");
         },
         "pack root must contain exactly one *-texture-replacements directory"},
        {"empty replacement folder",
         [](const fs::path &root) {
             write_file(root / "Hashes.ini");
             write_file(root / "x-texture-replacements" / "readme.txt");
             fs::create_directories(root / "x-texture-replacements" / "1-1.png");
         },
         "replacement directory has no numeric PNGs"},
    };
    for (const FailCase &c : cases) {
        const fs::path root = fresh_dir("fail");
        c.make(root);
        std::string error;
        EXPECT_FALSE(open_pack(root, &error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
    }

    // A root that is a file and one that does not exist get the same message.
    const fs::path file = fresh_dir("fail") / "file";
    write_file(file);
    std::string error;
    EXPECT_FALSE(open_pack(file, &error));
    EXPECT_EQ(error, "HD asset root is not a directory");
    EXPECT_FALSE(open_pack(fresh_dir("fail") / "missing", &error));
    EXPECT_EQ(error, "HD asset root is not a directory");

    // Eight bytes hold seven characters and the terminating zero, so the message is cut after
    // "out_pac" and the string is still terminated.
    char err[8] = "x";
    EXPECT_EQ(hd_texture_pack_create("", nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "out_pac");  // truncated to the buffer
    // A caller may do without the text: with no buffer and size 0 only the return value reports
    // the failure.
    EXPECT_EQ(hd_texture_pack_create("", nullptr, nullptr, 0), 0);
}

TEST(HdTexturePackCreate, RootFromTheEnvironment) {
    const fs::path root = fresh_dir("env");
    write_file(root / "1-1.png");
    // Starts as a pointer that is not null, so the check below proves that a failed call writes
    // null to it. It must never be used as a pack.
    HdTexturePack *pack = reinterpret_cast<HdTexturePack *>(1);
    char err[128];
    ::unsetenv("VEXILCAST_HD_TEXTURE_ROOT");
    // A null root and an empty one both mean that the environment decides, and a variable set to
    // an empty value counts as unset.
    EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, err, sizeof err), 0);
    EXPECT_EQ(pack, nullptr);
    EXPECT_STREQ(err, "HD asset root is unset (VEXILCAST_HD_TEXTURE_ROOT)");
    ::setenv("VEXILCAST_HD_TEXTURE_ROOT", "", 1);
    EXPECT_EQ(hd_texture_pack_create("", &pack, err, sizeof err), 0);
    EXPECT_STREQ(err, "HD asset root is unset (VEXILCAST_HD_TEXTURE_ROOT)");
    ::setenv("VEXILCAST_HD_TEXTURE_ROOT", (root.string() + "/sub/..").c_str(), 1);
    ASSERT_EQ(hd_texture_pack_create("", &pack, err, sizeof err), 1);
    // The buffer still held the last failure, so a successful call has to empty it.
    EXPECT_STREQ(err, "");
    // Takes over the pack and releases it at the end of the test; the raw pointer stays usable
    // until then.
    Pack owned(pack);
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    // The variable ended in "/sub/.." and no folder "sub" was made, so the root must have been
    // shortened as text to equal this path.
    EXPECT_EQ(fs::path(info.root), root);
    ::unsetenv("VEXILCAST_HD_TEXTURE_ROOT");
}

// The replacement folder cannot be listed: only without root's rights, so
// the child gives them up first.
TEST(HdTexturePackCreate, UnreadableReplacementFolder) {
    const fs::path root = fresh_dir("unreadable");
    write_file(root / "Hashes.ini");
    fs::create_directories(root / "x-texture-replacements");
    write_file(root / "x-texture-replacements" / "1-1.png");
    ::chmod((root / "x-texture-replacements").c_str(), 0);
    // The user the child changes to must get as far as the root. Otherwise creation would fail
    // earlier, with a different message.
    vx_test_open_to_all(root);
    // The block runs in a child process, so giving up root's rights there leaves the test program
    // as it was. Exit code 3 means the rights could not be given up, 1 that the answer or the
    // message was wrong, and 0 that both were as expected.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && ::setuid(kOtherUserId) != 0) std::_Exit(3);
            HdTexturePack *pack = nullptr;
            char err[128] = "";
            const int ok = hd_texture_pack_create(root.c_str(), &pack, err, sizeof err);
            std::_Exit(ok == 0 && std::strcmp(err, "failed to scan replacement directory") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod((root / "x-texture-replacements").c_str(), 0755);
}

struct LayoutCase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files;  // path below the scratch folder, body
    const char *root;                                        // below the scratch folder
    // Also below the scratch folder; it equals root for a flat pack.
    const char *replacement_dir;
    // Tells which Hashes.ini was read, as the files in the table differ in their number of
    // entries.
    u64 ini_entries;
};

// The order of preference is images in the root itself, then a folder "replacements", then one
// with the -texture-replacements suffix. Only the first two work without a Hashes.ini. The
// parent's file is used when a flat root has none of its own.
TEST(HdTexturePackCreate, LayoutsFindTheirFolders) {
    // The pack's own file has one entry and the parent's has two, so the count 1, 2 or 0 stands
    // for own, parent's or none.
    const std::string ini = "1-1 = one\n";
    const std::vector<LayoutCase> cases = {
        {"flat with its own Hashes.ini",
         {{"p/1-1.png", ""}, {"p/Hashes.ini", ini}, {"Hashes.ini", "2-2=x\n3-3=y\n"}},
         "p",
         "p",
         1},
        {"flat takes the parent's Hashes.ini", {{"p/1-1.png", ""}, {"Hashes.ini", "2-2=x\n3-3=y\n"}}, "p", "p", 2},
        {"flat without any Hashes.ini", {{"p/1-1.png", ""}}, "p", "p", 0},
        {"flat wins over nested",
         {{"p/1-1.png", ""}, {"p/Hashes.ini", ini}, {"p/a-texture-replacements/2-2.png", ""}},
         "p",
         "p",
         1},
        // The folder the installation check settles on: named for the game, its images in "replacements".
        {"game-id folder with its Hashes.ini",
         {{"p/Hashes.ini", ini}, {"p/replacements/1-1.png", ""}, {"Hashes.ini", "2-2=x\n3-3=y\n"}},
         "p",
         "p/replacements",
         1},
        {"game-id folder without Hashes.ini", {{"p/replacements/1-1.png", ""}}, "p", "p/replacements", 0},
        {"game-id folder wins over nested",
         {{"p/Hashes.ini", ini}, {"p/replacements/1-1.png", ""}, {"p/a-texture-replacements/2-2.png", ""}},
         "p",
         "p/replacements",
         1},
        {"nested",
         {{"p/Hashes.ini", ini}, {"p/Pack-Texture-Replacements/1-1.png", ""}},
         "p",
         "p/Pack-Texture-Replacements",
         1},
        {"nested, folder named by the suffix alone",
         {{"p/Hashes.ini", ini}, {"p/-texture-replacements/1-1.png", ""}, {"p/other/2-2.png", ""}},
         "p",
         "p/-texture-replacements",
         1},
    };
    for (const LayoutCase &c : cases) {
        const fs::path base = fresh_dir("layout");
        for (const auto &[path, body] : c.files) write_file(base / path, body);
        std::string error;
        Pack pack = open_pack(base / c.root, &error);
        // Must stop here, since everything below needs an open pack.
        ASSERT_TRUE(pack) << c.what << ": " << error;
        HdTexturePackInfo info;
        hd_texture_pack_get_info(pack.get(), &info);
        EXPECT_EQ(fs::path(info.root), base / c.root) << c.what;
        EXPECT_EQ(fs::path(info.replacement_dir), base / c.replacement_dir) << c.what;
        // Folders that are passed over hold a 2-2.png, so a second image in the count would mean
        // that more than the chosen folder was scanned.
        EXPECT_EQ(info.png_files, 1u) << c.what;
        EXPECT_EQ(info.replacements, 1u) << c.what;
        EXPECT_EQ(info.ini_entries, c.ini_entries) << c.what;
        HdTextureLookup found;
        ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 1, 1, &found), 1) << c.what;
        EXPECT_EQ(fs::path(found.path), base / c.replacement_dir / "1-1.png") << c.what;
    }
}

// Leading zeros do not change a key, so 0abc-1 and abc-1 are both key 0xABC with palette 1.
// Neither is preferred: the key leaves the replacements and counts as ambiguous. Of three files
// that leaves one replacement, abc-2.
TEST(HdTexturePackCreate, TwoSpellingsOfOneKeyAreAmbiguous) {
    Pack pack = pack_of("ambiguous", {"0abc-1.png", "abc-1.png", "abc-2.png"});
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.png_files, 3u);
    EXPECT_EQ(info.replacements, 1u);
    EXPECT_EQ(info.ambiguous, 1u);
    // Filled with stale values, so the null path below shows that an ambiguous lookup clears the
    // result.
    HdTextureLookup found{1, 1, "x", "y"};
    // Lookup has four answers: 2 for an ambiguous key, 1 for a replacement, 0 for none and -1
    // without a pack.
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0xABC, 1, &found), 2);
    EXPECT_EQ(found.path, nullptr);
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0xABC, 2, &found), 1);
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0xABC, 3, &found), 0);
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 0xABC, 2, &found), -1);
    // Asks by the texture's CRC alone; no palette is given.
    EXPECT_EQ(hd_texture_pack_has_texture(pack.get(), 0xABC), 1);
    EXPECT_EQ(hd_texture_pack_has_texture(pack.get(), 0xABD), 0);
    EXPECT_EQ(hd_texture_pack_has_texture(nullptr, 0xABC), 0);

    // Only this pack's ambiguity counts; a fresh pack's is separate.
    Pack other = pack_of("ambiguous_other", {"0ABC-1.png", "0abc-1.PNG", "abc-1.png"});
    hd_texture_pack_get_info(other.get(), &info);
    EXPECT_EQ(info.png_files, 3u);
    // Three spellings of one key make one ambiguity and not two, and nothing is left to use. The
    // names differ partly in case only, so the scratch folder needs a file system that tells case
    // apart.
    EXPECT_EQ(info.replacements, 0u);
    EXPECT_EQ(info.ambiguous, 1u);
}

// The identity is a 32-bit FNV-1a over the pack's keys in ascending order, each taken as eight
// bytes from the lowest up. A key holds the texture's CRC in its upper half and the palette in its
// lower half. File contents and folder names play no part in the expected value.
TEST(HdTexturePackCreate, IdentityOverTheKeys) {
    Pack single = pack_of("identity_one", {"12345678-index.png"});
    EXPECT_EQ(hd_texture_pack_identity(single.get()), 0x55DE7241u);
    // 0 is kept for the absence of a pack, which is why a real pack whose hash is 0 has to answer
    // 1.
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
    // This key's FNV-1a is 0, which would read as "no pack".
    Pack zero = pack_of("identity_zero", {"6067b2b5-83b8e3f5.png"});
    EXPECT_EQ(hd_texture_pack_identity(zero.get()), 1u);

    // Names from zlib's CRC of a few word strings; a duplicate counts once.
    const std::string names = python(
        "import zlib, struct\n"
        "for words in ([0], [0x7fff], [1, 2, 3], list(range(256))):\n"
        "    print('%08x' % zlib.crc32(struct.pack('<%dH' % len(words), *words)))\n");
    std::istringstream lines(names);
    std::vector<std::string> files;
    std::string keys;
    // Every CRC gives two files. "index" stands for palette ffffffff, so 41d912ff-index.png
    // becomes the key 0x41d912ffffffffff, and its -0000ff.png partner ends in 000000ff.
    for (std::string crc; std::getline(lines, crc);) {
        files.push_back(crc + "-index.png");
        files.push_back(crc + "-0000ff.png");
        // Collected as the inside of a Python set, so a key that appeared twice would collapse
        // there as it must in the pack.
        keys += "0x" + crc + "ffffffff, 0x" + crc + "000000ff, ";
    }
    // The whole name is raised, with "index" and the extension, and still spells the same key.
    // That makes the key ambiguous for lookups, yet it stays in the identity once.
    std::string upper = files[0];
    for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    files.push_back(upper);           // a second spelling of the first key
    files.push_back("0" + files[0]);  // 9 digits: no key
    Pack several = pack_of("identity_several", files);
    // Python's integers do not wrap, so each product is masked to 32 bits. The final "or 1"
    // repeats the rule for a hash of 0.
    const u32 expected = python_u32(
        "import struct\n"
        "h = 0x811C9DC5\n"
        "for key in sorted({" +
        keys +
        "}):\n"
        "    for b in struct.pack('<Q', key):\n"
        "        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF\n"
        "print(h or 1)\n");
    EXPECT_EQ(hd_texture_pack_identity(several.get()), expected);
}

struct NameCase {
    const char *file;
    bool accepted;
    // Read only for accepted names; the zeros in the other rows mean nothing.
    u32 crc, palette;
};

// A key is one to eight hex digits, one dash, then again one to eight hex digits or the word
// "index", and the extension .png, with case ignored throughout. The whole name must fit: signs, a
// 0x prefix, blanks, a second dash or a further extension rule it out.
TEST(HdTexturePackCreate, FileNamesThatAreKeys) {
    const std::vector<NameCase> cases = {
        {"abc-1.png", true, 0xABC, 1},
        {"DEADBEEF-Index.png", true, 0xDEADBEEF, 0xFFFFFFFF},
        {"1A2B3C4D-index.PNG", true, 0x1A2B3C4D, 0xFFFFFFFF},
        {"1a2b3c4d-00ff00ff.png", true, 0x1A2B3C4D, 0x00FF00FF},
        {"ffffffff-ffffffff.Png", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"1a2b3c4d.png", false, 0, 0},
        {"1-2-3.png", false, 0, 0},
        {"123456789-1.png", false, 0, 0},
        {"1-123456789.png", false, 0, 0},
        {"0x1-1.png", false, 0, 0},
        {"+1-1.png", false, 0, 0},
        {"1--1.png", false, 0, 0},
        {"-1.png", false, 0, 0},
        {"1-.png", false, 0, 0},
        {"1 -1.png", false, 0, 0},
        {"1-indexx.png", false, 0, 0},
        {"1a2b3c4d-0.png.bak", false, 0, 0},
        {"x.1a-2.png", false, 0, 0},
        {"1-2.jpg", false, 0, 0},
        {".png", false, 0, 0},
    };
    for (const NameCase &c : cases) {
        // The second file is a valid key, so the pack opens even when the tested name is refused.
        // The count is therefore 2 or 1, where a refused name alone would make creation fail.
        Pack pack = pack_of("names", {c.file, "f0000000-0.png"});
        HdTexturePackInfo info;
        hd_texture_pack_get_info(pack.get(), &info);
        EXPECT_EQ(info.png_files, c.accepted ? 2u : 1u) << c.file;
        if (c.accepted) {
            // The result pointer may be null when only the answer matters.
            EXPECT_EQ(hd_texture_pack_lookup(pack.get(), c.crc, c.palette, nullptr), 1) << c.file;
        }
    }
}

struct IniCase {
    const char *what;
    std::string body;
    u32 crc, palette;
    const char *value;  // "" when the line is ignored
    // Counts the distinct keys that have a value, not the lines: two lines for 1-1 make one entry,
    // and a line with an empty value makes none.
    u64 ini_entries;
};

// A line is split at its first '=' and both sides are trimmed, so "1-1=a=b" gives "a=b". Lines
// whose left side is no key are skipped, which covers comments, sections and plain text. A byte
// order mark becomes part of the first key and spoils that line only; the second line still
// counts.
TEST(HdTexturePackCreate, HashesIniLines) {
    const std::vector<IniCase> cases = {
        {"blanks around key and value", "  1a2b3c4d-index = some text  \n", 0x1A2B3C4D, 0xFFFFFFFF, "some text", 1},
        {"tabs and CR LF", "\t1-1\t=\tv\r\n2-2=w\r\n", 1, 1, "v", 2},
        {"no final LF", "1-1=last", 1, 1, "last", 1},
        {"value keeps its inner '='", "1-1=a=b\n", 1, 1, "a=b", 1},
        {"empty value", "1-1=\n1-1=   \n", 1, 1, "", 0},
        {"no key text", "xyz=1\n", 1, 1, "", 0},
        {"comment", "#1-1=c\n", 1, 1, "", 0},
        {"section", "[1-1=s]\n", 1, 1, "", 0},
        {"no '='", "1-1\n", 1, 1, "", 0},
        {"BOM before the first key",
         "\xEF\xBB\xBF"
         "1-1=bom\n2-2=ok\n",
         1, 1, "", 1},
        {"a later line wins", "1-1=first\n1-1=second\n", 1, 1, "second", 1},
        {"several CRs: one is dropped, trimming takes the rest", "1-1=v\r\r\n", 1, 1, "v", 1},
    };
    for (const IniCase &c : cases) {
        const fs::path root = fresh_dir("ini");
        write_file(root / "Hashes.ini", c.body);
        // The value is read through a lookup, which needs an image for the key.
        write_file(root / "x-texture-replacements" / key_file(c.crc, c.palette));
        std::string error;
        Pack pack = open_pack(root, &error);
        ASSERT_TRUE(pack) << c.what << ": " << error;
        HdTextureLookup found;
        // Must be 1 for ignored lines too: a replacement does not depend on a line in Hashes.ini.
        ASSERT_EQ(hd_texture_pack_lookup(pack.get(), c.crc, c.palette, &found), 1) << c.what;
        // A key without a value gives an empty string and not null; EXPECT_STREQ would fail on
        // null.
        EXPECT_STREQ(found.ini_value, c.value) << c.what;
        HdTexturePackInfo info;
        hd_texture_pack_get_info(pack.get(), &info);
        EXPECT_EQ(info.ini_entries, c.ini_entries) << c.what;
    }
}

TEST(HdTexturePackHash, WordsAndPalettesAgainstZlib) {
    const u16 zero = 0, high = 0x7FFF;
    // Words are hashed as their bytes, low byte first, so 0x7FFF below goes in as FF 7F.
    EXPECT_EQ(hd_texture_crc32_words_le(&zero, 1), 0x41D912FFu);
    EXPECT_EQ(hd_texture_crc32_words_le(&high, 1), 0x12478320u);
    // A null pointer gives 0 whatever the count, and so do zero words, which agrees with zlib's
    // CRC of no data.
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 5), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(&high, 0), 0u);

    std::vector<u16> vram = patterned_vram();
    // Row 7, columns 1020-1023 then 0-11 for 4 bits; 256 entries for 8 bits.
    std::string row = "[";
    // The whole row is handed to Python, where joining two slices stands for the wrap. A palette
    // that runs past column 1023 goes on at column 0 of the same row, not in the next one.
    for (u32 col = 0; col < 1024; ++col) row += std::to_string(vram[7 * 1024 + col]) + ",";
    row += "]";
    const std::string code = "import zlib, struct\nrow = " + row +
                             "\nwords = lambda xs: zlib.crc32(struct.pack('<%dH' % len(xs), *xs))\n"
                             "print(words(row[1020:] + row[:12]))\nprint(words(row[1008:] + row[:240]))\n"
                             "print(words(row[16:32]))\n";
    // The three numbers are read in the order in which the snippet prints them.
    std::istringstream out(python(code));
    u32 four, eight, plain;
    out >> four >> eight >> plain;
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 7, 0), four);
    // Row 519 is 512 + 7, so it must give the hash of row 7. From column 1008 the row has 16
    // entries left, and the other 240 of the 256 come from its start.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1008, 519, 1), eight);  // rows wrap too
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 7, 0), plain);
    // The last argument selects the depth: 0 takes 16 entries, 1 takes 256, and 2 and 3 have no
    // palette to hash and give 0.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 7, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 7, 3), 0u);
    // One word short of the full memory is refused, although row 7 itself would be complete.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size() - 1, 16, 7, 0), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, vram.size(), 16, 7, 0), 0u);
}

}  // namespace hd_texture_pack_test
