/*
 * Exercises game options at both ends: load_game_options turns [[option]] tables into GameOption
 * records, and the runtime calls keep a shared table of RAM fields whose values outlive the
 * process. In that second half, control runs in a fixed order: game_options_configure takes the
 * field table and reads the values file, psx_game_option_store swaps a stored value for the
 * remembered one, and game_options_save_now writes the current RAM bytes back. A values file must
 * therefore exist before configure runs, and RAM must be set before a save. The fixture resets RAM
 * and detaches the table around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config_loader.h"
#include "config_test_util.h"
#include "game_options.h"
#include "psx_memory.h"

using VexilCastV4::GameOption;
using VexilCastV4::load_game_options;

namespace {

TEST(GameOptionsToml, ReadsFieldsInFileOrder) {
    ScratchDir dir;
    // The first entry fills every key and the second omits init_store_pc and max, so one load
    // covers both stated values and fallbacks. Hex strings are accepted with or without the 0x
    // prefix: "A00A2000" gives 0xA00A2000.
    write_file(dir / "game_options.toml",
               "[[option]]\nname = \"difficulty\"\naddr = \"0x800A1234\"\nsize = 1\ninit_store_pc = \"80012340\"\n"
               "min = 0\nmax = 3\n"
               "[[option]]\nname = \"volume\"\naddr = \"A00A2000\"\nsize = 2\nmin = 9\n");
    const std::vector<GameOption> options = load_game_options(dir / "game_options.toml");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].name, "difficulty");
    EXPECT_EQ(options[0].addr, 0x800A1234u);
    EXPECT_EQ(options[0].size, 1);
    EXPECT_EQ(options[0].init_store_pc, 0x80012340u);
    EXPECT_TRUE(options[0].has_range);
    EXPECT_EQ(options[0].min, 0);
    EXPECT_EQ(options[0].max, 3);
    EXPECT_EQ(options[1].addr, 0xA00A2000u);
    EXPECT_EQ(options[1].size, 2);
    EXPECT_EQ(options[1].init_store_pc, 0u);
    EXPECT_FALSE(options[1].has_range);  // a min without max is ignored
    EXPECT_EQ(options[1].min, 0);

    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(dir / "missing.toml").empty());
    write_file(dir / "none.toml", "[other]\nx = 1\n");
    EXPECT_TRUE(load_game_options(dir / "none.toml").empty());
}

TEST(GameOptionsToml, BadEntriesEndTheLoad) {
    // Messages are compared whole. "0x" fails as trailing text because the hex conversion reads
    // the 0 and stops at the x, while "zz" has no digit to read. The bound 4294967296 is 2^32, one
    // more than 32 bits can hold.
    const struct {
        const char *entry;
        const char *message;
    } cases[] = {
        {"name = \"speed\"\naddr = \"80001000\"\nsize = 3",
         "game_options [[option]] 'speed' size must be 1 or 2: 3"},
        {"name = \"speed\"\naddr = \"80001000\"\nsize = 1\nmin = 5\nmax = 1", "game_options 'speed' max (1) < min (5)"},
        {"name = \"speed\"\naddr = \"zz\"\nsize = 1",
         "config field 'game_options [[option]] 'speed' addr': expected hex string, got 'zz' (stoul)"},
        {"name = \"speed\"\naddr = \"80001000\"\nsize = 1\ninit_store_pc = \"0x\"",
         "config field 'game_options 'speed' init_store_pc': expected hex string, got '0x' (trailing text)"},
        {"name = \"speed\"\naddr = \"80001000\"\nsize = 2\nmax = 4294967296",
         "game_options 'speed' range bound 4294967296 does not fit in 32 bits"},
    };
    // A valid entry named ok comes before each bad one, so the load has to fail as a whole instead
    // of returning the entries read so far.
    for (const auto &c : cases) {
        ScratchDir dir;
        write_file(dir / "game_options.toml",
                   std::string("[[option]]\nname = \"ok\"\naddr = \"0\"\nsize = 1\n[[option]]\n") + c.entry + "\n");
        EXPECT_EQ(error_text([&] { load_game_options(dir / "game_options.toml"); }), c.message) << c.entry;
    }
    // An entry without a name is refused too; here just the presence of an error is checked, not
    // its wording.
    ScratchDir dir;
    write_file(dir / "game_options.toml", "[[option]]\naddr = \"0\"\nsize = 1\n");
    EXPECT_NE(error_text([&] { load_game_options(dir / "game_options.toml"); }), "");
}

class GameOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // Emulated RAM is shared by the tests in this process. Bytes left by an earlier test would
        // count as set values and end up in the next save.
        std::memset(memory_get_ram_ptr(), 0, PSX_RAM_2MB);
        values_ = (dir_ / "SLUS-00001.options").string();
    }
    // Configuring with zero fields detaches the table, so a later test can't store or save through
    // this test's path.
    void TearDown() override { game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }

    // Two fields: a byte with range 0..3 and a half-word with the full range.
    void configure() {
        // Static arrays stay alive after configure returns, so the table can't be left with
        // pointers into a dead stack frame.
        static const u32 addrs[] = {0x800A1000u, 0x800A2000u};
        static const u8 sizes[] = {1, 2};
        static const char *const names[] = {"difficulty", "volume"};
        static const s32 mins[] = {0, INT32_MIN};
        static const s32 maxs[] = {3, INT32_MAX};
        game_options_configure(values_.c_str(), addrs, sizes, names, mins, maxs, 2);
    }

    std::string json() {
        char buffer[3072];
        game_options_debug_json(buffer, sizeof buffer);
        return buffer;
    }

    ScratchDir dir_;
    std::string values_;
};

TEST_F(GameOptions, ValuesSurviveARestart) {
    configure();
    // With no values file, the hook hands back the value it was given.
    EXPECT_EQ(psx_game_option_store(0x800A1000u, 1), 1u);  // nothing remembered yet
    memory_get_ram_ptr()[0xA1000] = 2;
    // Half-words are little-endian: 0x34 then 0x12 is 0x1234, saved as decimal 4660.
    memory_get_ram_ptr()[0xA2000] = 0x34;
    memory_get_ram_ptr()[0xA2001] = 0x12;
    EXPECT_EQ(game_options_save_now(), 1);
    EXPECT_EQ(read_file(values_), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                                  "format_version=1\ndifficulty=2\nvolume=4660\n");
    // Nothing but the values file is left beside it, whatever a temporary was named.
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"SLUS-00001.options"});

    // Clearing RAM and configuring again stands in for a restart, so the values below can have
    // come from the file alone.
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_2MB);
    configure();
    EXPECT_EQ(psx_game_option_store(0x800A1000u, 1), 2u);
    EXPECT_EQ(psx_game_option_store(0xA00A1000u, 1), 2u);  // KSEG1 form of the same field
    // The KUSEG address 0x000A2000 names the same RAM as 0x800A2000, so the 7 being stored is
    // replaced by the remembered 0x1234.
    EXPECT_EQ(psx_game_option_store(0x000A2000u, 7), 0x1234u);
    EXPECT_EQ(psx_game_option_store(0x800A3000u, 7), 7u);  // not a field
}

// The values file is kept at its whole path, up to the system's limit; one
// past it keeps nothing, and nothing is written at a shortened path.
TEST_F(GameOptions, TheValuesFileIsKeptWholeOrNotAtAll) {
    // Each folder name stays at 200 characters, below the usual 255-byte limit for one name, so
    // just the total path length is put to the test.
    std::string folder = dir_.path().string();
    while (folder.size() < 1100) folder += "/" + std::string(200, 'v');
    std::filesystem::create_directories(folder);
    values_ = folder + "/SLUS-00001.options";
    configure();
    memory_get_ram_ptr()[0xA1000] = 2;
    EXPECT_EQ(game_options_save_now(), 1);
    EXPECT_EQ(read_file(values_), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                                  "format_version=1\ndifficulty=2\nvolume=0\n");
    EXPECT_NE(json().find(values_), std::string::npos) << "the table names it whole";

    std::string over = folder;
    while (over.size() < 4200) over += "/" + std::string(200, 'o');
    // The first path passes the 4096-byte limit Linux sets on a whole path; the second is short
    // enough overall, but its last name has 256 letters plus the extension, more than one name may
    // hold.
    for (const std::string &refused : {over + "/x.options", folder + "/" + std::string(256, 'n') + ".options"}) {
        values_ = refused;
        testing::internal::CaptureStderr();
        configure();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind("vexilcast: " + refused + ": game options not kept: ", 0), 0u) << said.substr(0, 120);
        // RAM still holds difficulty 2, so a save would have something to write; it is the refused
        // path that makes this return 0.
        EXPECT_EQ(game_options_save_now(), 0);
    }
    // Walking the whole tree would also find a file written under a shortened path. The bool adds
    // 0 or 1 per entry.
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the values file at its whole path";
}

TEST_F(GameOptions, OutOfRangeValueIsRefusedWithAMessage) {
    // The later difficulty=5 is rejected without undoing difficulty=1. Counting lines,
    // difficulty=1 and volume=0x10 match and one is rejected; 0x10 is read as hex, giving 16.
    write_file(values_, "difficulty=1\ndifficulty=5\nvolume=0x10\n");
    testing::internal::CaptureStderr();
    configure();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "vexilcast: " + values_ + ": game option 'difficulty' value 5 is outside 0..3; ignored\n");
    EXPECT_EQ(psx_game_option_store(0x800A1000u, 0), 1u);  // the earlier valid line stands
    EXPECT_EQ(psx_game_option_store(0x800A2000u, 0), 16u);
    EXPECT_NE(json().find("\"matched\":2,\"rejected\":1,"), std::string::npos) << json();

    // Configuring again drops the 1 remembered from the first file. With its one line rejected,
    // the field has no value and the stored 0 passes through.
    write_file(values_, "difficulty=5\n");
    testing::internal::CaptureStderr();
    configure();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_game_option_store(0x800A1000u, 0), 0u);  // the game's own start value
}

TEST_F(GameOptions, ValuesFileLinesAreReadStrictly) {
    // Keys are matched exactly, up to the equals sign, and the last accepted line for a key wins.
    // 0x7FFFFFFFF needs 35 bits, so volume ends at the signed 32-bit maximum 0x7FFFFFFF instead of
    // wrapping to its low bits.
    write_file(values_, "# note\n\ndifficulty = 1\nvolume\nformat_version=1\nvolume=-1\nvolume=0x7FFFFFFFF\n");
    testing::internal::CaptureStderr();
    configure();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(psx_game_option_store(0x800A1000u, 3), 3u);  // "difficulty " is another key
    EXPECT_EQ(psx_game_option_store(0x800A2000u, 3), 0x7FFFFFFFu);
}

TEST_F(GameOptions, NewerFormatVersionDisablesTheFile) {
    write_file(values_, "format_version=2\ndifficulty=1\n");
    testing::internal::CaptureStderr();
    configure();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_game_option_store(0x800A1000u, 3), 3u);
    // The file was opened (fopen 1) but counts as not held (have_file 0), and its difficulty line
    // is neither matched nor rejected.
    EXPECT_NE(json().find("\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1"),
              std::string::npos)
        << json();
}

TEST_F(GameOptions, NothingIsWrittenUntilAValueIsSet) {
    configure();
    EXPECT_EQ(game_options_save_now(), 0);
    EXPECT_FALSE(std::filesystem::exists(values_));
    // One non-zero byte in one field is enough to write the whole table. It is the high byte of
    // volume, so the value is 256, and difficulty is written as 0.
    memory_get_ram_ptr()[0xA2001] = 1;
    EXPECT_EQ(game_options_save_now(), 1);
    EXPECT_EQ(read_file(values_), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                                  "format_version=1\ndifficulty=0\nvolume=256\n");
    // A values file that was read is rewritten even when every field went back to 0.
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_2MB);
    configure();
    EXPECT_EQ(game_options_save_now(), 1);
    EXPECT_NE(read_file(values_).find("volume=0\n"), std::string::npos);
}

TEST_F(GameOptions, TableHoldsThirtyTwoFieldsWithShortNames) {
    std::vector<u32> addrs;
    std::vector<u8> sizes(40, 1);
    std::vector<std::string> names;
    std::vector<const char *> name_ptrs;
    for (int i = 0; i < 40; ++i) {
        addrs.push_back(0x80100000u + u32(i));
        names.push_back(i == 0 ? std::string(40, 'n') : "f" + std::to_string(i));
    }
    // Pointers are taken after names has its final size. Growing the vector could move the strings
    // and leave earlier pointers dangling.
    for (const std::string &name : names) name_ptrs.push_back(name.c_str());
    name_ptrs[1] = nullptr;
    // Forty fields are offered and 32 kept, which is also the return value. Null min and max
    // arrays are allowed.
    EXPECT_EQ(game_options_configure(values_.c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr,
                                     nullptr, 40),
              32);
    memory_get_ram_ptr()[0x100000] = 9;
    ASSERT_EQ(game_options_save_now(), 1);
    const std::string text = read_file(values_);
    // The 40-letter name is cut to 31 characters, and the field whose name pointer was null is
    // saved under the key f.
    EXPECT_NE(text.find("\n" + std::string(31, 'n') + "=9\nf=0\nf2=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nf31=0\n"), std::string::npos);
    EXPECT_EQ(text.find("f32="), std::string::npos);
    EXPECT_NE(json().find("\"count\":32,"), std::string::npos);
}

TEST_F(GameOptions, FailedSaveKeepsTheOldValuesFile) {
    write_file(values_, "difficulty=1\n");
    configure();
    // The folder remains writable, so replacing the file would still be possible; its own mode
    // 0400 is what stops the save.
    std::filesystem::permissions(values_, std::filesystem::perms::owner_read);
    memory_get_ram_ptr()[0xA1000] = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(game_options_save_now(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: " + values_ + ": game options not saved: is read-only (mode 0400)\n");
    EXPECT_EQ(read_file(values_), "difficulty=1\n");
}

TEST_F(GameOptions, DebugJsonListsFieldsAndReportsCutText) {
    write_file(values_, "difficulty=2\n");
    configure();
    memory_get_ram_ptr()[0xA2000] = 5;
    const std::string text = json();
    // "loaded" is the value from the file and "cur" is read from RAM now, so difficulty shows 2
    // and 0. "valid" tells a loaded 0 from no value: volume has loaded 0 with valid 0.
    EXPECT_EQ(text, "{\"count\":2,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0,\"version_rejected\":0,"
                    "\"format_version\":1,\"path\":\"" + values_ + "\",\"fields\":["
                    "{\"name\":\"difficulty\",\"addr\":\"0x800A1000\",\"size\":1,\"min\":0,\"max\":3,\"loaded\":2,"
                    "\"valid\":1,\"cur\":0},"
                    "{\"name\":\"volume\",\"addr\":\"0x800A2000\",\"size\":2,\"min\":-2147483648,\"max\":2147483647,"
                    "\"loaded\":0,\"valid\":0,\"cur\":5}]}");
    char small[40];
    const int needed = game_options_debug_json(small, sizeof small);
    // A result at least as large as the buffer tells the caller the text was cut. The buffer then
    // holds the first 39 characters and a terminator.
    EXPECT_GE(needed, int(sizeof small));
    EXPECT_EQ(std::string(small), text.substr(0, sizeof small - 1));
}

}  // namespace
