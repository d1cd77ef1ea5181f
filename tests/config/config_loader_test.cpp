/*
 * Drives load_game_config and the smaller value readers with TOML text and compares the stored
 * fields or the exact error text. The fixture gives each test a scratch folder, writes the text to
 * game.toml there and loads it. String helpers build that text from two constants, a full [game]
 * table and a minimal [recompiler] table; because a TOML key belongs to the last header above it,
 * each helper puts its extra text directly behind the table it is meant for. Failing inputs mostly
 * sit in case tables run by one loop. The last tests skip the fixture and call the readers
 * directly.
 */
#include "config_loader.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <stdexcept>

#include "config_loader_internal.h"
#include "config_toml.h"
#include "config_test_util.h"

using VexilCastV4::GameConfig;
using VexilCastV4::load_game_config;
using VexilCastV4::parse_hex;

namespace {

// A project folder (marked by its licence file) holding one game.toml.
class GameTomlTest : public testing::Test {
protected:
    // Runs before each test body. Relative paths in the loaded file are expected below dir, so the
    // marker has to exist before the first load or project_root would not be this folder.
    void SetUp() override { write_file(dir / "licenses/vexilcast-LICENSE", "licence\n"); }

    // Hands the path back so that a call can sit directly inside load_game_config. Writing again
    // replaces the earlier text, which lets one test load several variants in turn.
    std::filesystem::path write_config(const std::string &text) {
        write_file(config, text);
        return config;
    }
    // For texts that should load: an exception is not caught here, so it ends the calling test as
    // a failure.
    GameConfig load(const std::string &text) { return load_game_config(write_config(text)); }
    // The file is written before the callback runs, so what error_text catches comes from the load
    // itself and not from writing the file.
    std::string load_error(const std::string &text) {
        write_config(text);
        return error_text([&] { load_game_config(config); });
    }
    // "@" in an expected message stands for the path of game.toml.
    std::string with_path(std::string text) const {
        // Each round searches from the start again, so the loop ends on the condition that the
        // path itself holds no "@". A message without the sign, such as those of parse_hex, comes
        // back unchanged.
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, config.string());
        return text;
    }
    // The payload is zero bytes, so the layout fields are what tells one executable from another.
    // The size matters too: the tests expect payloads of 0x1F800 and of 0x20000 bytes both to give
    // a text_size of 0x20000, so text_size is not simply the payload's byte count.
    void write_exe(const std::string &name, const ExeLayout &layout, std::size_t payload_bytes) {
        write_bytes(dir / name, make_exe(layout, std::vector<u8>(payload_bytes, 0)));
    }

    // Must stay declared before config, whose initialiser uses it; members are initialised in
    // declaration order. GoogleTest builds a new fixture object for each test, so no file is
    // carried from one test to the next.
    ScratchDir dir;
    std::filesystem::path config = dir / "game.toml";
};

// Writes the four layout keys (load_address, entry_pc, text_size, stack_base), so a load succeeds
// although MAIN.EXE does not exist. Drop one of them and the loader turns to the executable's
// header. entry_pc is written without 0x on purpose of coverage: both spellings have to parse.
const char *const GAME = "[game]\nname = \"Test\"\nexe = \"MAIN.EXE\"\n"
                         "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
                         "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n";
// The smallest block that loads, since seeds is its one required key. This is a plain pointer like
// GAME, so one side of a "+" must already be a std::string.
const char *const RECOMPILER = "[recompiler]\nseeds = \"seeds.toml\"\n";

// The extra text lands between the two tables and so belongs to [game]. The newline ends its last
// key before the [recompiler] header starts.
std::string game_with(const std::string &extra) { return std::string(GAME) + extra + "\n" + RECOMPILER; }
// The extra text continues the [recompiler] table, but it may also open tables of its own, as the
// patch, [quality] and vsync_query cases do.
std::string recompiler_with(const std::string &extra) { return std::string(GAME) + RECOMPILER + extra + "\n"; }
// 64 characters is the length the hash check asks for, so sha('1') is a well-formed hash that is
// easy to tell from sha('2').
std::string sha(char digit) { return std::string(64, digit); }
// Changes the first occurrence of from, which has to be present: otherwise find returns npos and
// replace throws std::out_of_range. The text is taken by value, so the caller's string stays as it
// was.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    return text.replace(text.find(from), from.size(), to);
}

// Each value differs from the loader's default where the other tests show one, for instance 2
// players or strict turned off, so a key that is not read shows up as a failed comparison.
TEST_F(GameTomlTest, CompleteFileFillsEveryField) {
    // The fixture is copied into the scratch folder rather than loaded where it lies, because
    // relative paths are resolved against the project folder around the config file.
    std::filesystem::copy_file(std::filesystem::path(VX_CONFIG_FIXTURES) / "complete_game.toml", config);
    GameConfig cfg = load_game_config(config);
    const auto root = dir.path();
    EXPECT_EQ(cfg.config_path, config);
    EXPECT_EQ(cfg.project_root, root);
    EXPECT_EQ(cfg.name, "Vexil Racer");
    EXPECT_EQ(cfg.id, "SLUS-00001");
    EXPECT_EQ(cfg.region, "NTSC-U");
    EXPECT_EQ(cfg.players, 2);
    EXPECT_EQ(cfg.exe_path, root / "disc/SLUS_000.01");
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80012345u);
    EXPECT_EQ(cfg.text_size, 0x64000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
    // The relative entry is joined to the project root while the absolute one is kept as it
    // stands.
    EXPECT_EQ(cfg.discs, (std::vector<std::filesystem::path>{root / "images/disc1.cue", "/abs/disc2.cue"}));
    EXPECT_EQ(cfg.disc_serials, (std::vector<std::string>{"SLUS-00001", "SLUS-00002"}));
    EXPECT_TRUE(cfg.has_disc_crc);
    EXPECT_EQ(cfg.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(cfg.disc_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(cfg.required_disc_sha256,
              std::vector<std::string>{"abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"});
    EXPECT_EQ(cfg.required_disc_fps, (std::vector<std::string>{sha('1'), sha('2')}));

    EXPECT_EQ(cfg.recompiler_seeds, root / "cfg/seeds.toml");
    EXPECT_EQ(cfg.recompiler_bios_thunks, root / "cfg/thunks.toml");
    EXPECT_EQ(cfg.recompiler_bios_config, "/etc/bios.toml");
    EXPECT_EQ(cfg.recompiler_out_dir, root / "out");
    EXPECT_FALSE(cfg.recompiler_strict);
    EXPECT_EQ(cfg.recompiler_discovery, "reachable");
    EXPECT_EQ(cfg.recompiler_out_stem, "racer");
    ASSERT_EQ(cfg.recompiler_patches.size(), 2u);
    EXPECT_EQ(cfg.recompiler_patches[0].id, "skip-check");
    EXPECT_EQ(cfg.recompiler_patches[0].address, 0x80010100u);
    EXPECT_EQ(cfg.recompiler_patches[0].expected, 0x10400003u);
    EXPECT_EQ(cfg.recompiler_patches[0].replacement, 0u);
    EXPECT_EQ(cfg.recompiler_patches[0].note, "skip the region check");
    EXPECT_EQ(cfg.recompiler_patches[1].id, "second");
    EXPECT_EQ(cfg.recompiler_patches[1].replacement, 0x24020001u);
    EXPECT_EQ(cfg.recompiler_patches[1].note, "");

    // One physical word, 0x00010000, appears here under three segment views and once more as a
    // repeat. The list has to come back unsorted, with its views and repeats intact; normalising
    // it in the loader would break this.
    EXPECT_EQ(cfg.mod_instruction_sites,
              (std::vector<u32>{0x80010000u, 0x00010000u, 0xA0010000u, 0x80010000u}));
    EXPECT_EQ(cfg.mod_function_entry_funcs, std::vector<u32>{0x80020000u});
    EXPECT_EQ(cfg.hot_funcs, (std::vector<u32>{0x80030000u, 0x80030100u}));
    EXPECT_TRUE(cfg.load_charge_batch);
    EXPECT_EQ(cfg.load_charge_batch_funcs, std::vector<u32>{0x80040000u});
    EXPECT_TRUE(cfg.video_offer_vulkan);
    EXPECT_EQ(cfg.data_shard_funcs, (std::vector<u32>{0x80050000u, 0x80050010u}));
    EXPECT_EQ(cfg.vsync_query_func, 0x80060000u);
    EXPECT_EQ(cfg.vsync_query_counter_addr, 0x800A0000u);
    EXPECT_EQ(cfg.vsync_query_gpustat_ptr_addr, 0x800A0004u);
    EXPECT_EQ(cfg.vsync_query_timer1_ptr_addr, 0x800A0008u);
    EXPECT_EQ(cfg.vsync_query_timer1_cache_addr, 0x800A000Cu);
    EXPECT_EQ(cfg.vsync_query_event_horizon_sites, std::vector<u32>{0x80061000u});
    EXPECT_EQ(cfg.vsync_query_event_horizon_extra_sites, (std::vector<u32>{0x80062000u, 0x80062004u}));
    EXPECT_TRUE(cfg.vsync_query_event_horizon_any);
}

// One refused file; what is printed when the comparison fails and plays no part in the load.
struct BadFile {
    const char *what;
    std::string text;
    std::string message;  // "@" = path of game.toml
};

// Messages are compared whole, so a change of wording in the loader needs the same change here.
// Several cases hold two faults in order to pin down which check runs first.
TEST_F(GameTomlTest, BadFilesGiveTheirMessage) {
    // The executable named here does not exist, so the layout cannot come from its header and the
    // loader has to name the key it lacks. A load_address appended to this text still falls into
    // [game].
    const std::string no_layout = "[game]\nname = \"T\"\nexe = \"absent.exe\"\n";
    // The edge values are picked one step past a limit. 100000000 has nine hex digits and needs 33
    // bits. Patch 0x80010002 leaves 2 when divided by 4, and its repeated id is not reported
    // because alignment is checked first. Patches at 0x80010000 and 0x00010000 differ only in the
    // segment bits, so both become physical 0x00010000 and clash. Mod site 0x80800000 has the
    // physical address 0x00800000, exactly 8 MiB, which is the first byte outside the accepted
    // range. With four of the five vsync addresses the group is refused as incomplete.
    const BadFile cases[] = {
        {"no [game]", RECOMPILER, "@: missing [game] (or [program]) block"},
        {"no exe", "[game]\nname = \"T\"\n[recompiler]\nseeds = \"s\"\n", "@: [game] missing 'exe' or 'rom' field"},
        {"broken [game] reported before missing [recompiler]", "[game]\nname = \"T\"\n",
         "@: [game] missing 'exe' or 'rom' field"},
        {"no [recompiler]", GAME, "@: missing [recompiler] block"},
        {"[recompiler] without seeds", std::string(GAME) + "[recompiler]\nstrict = true\n",
         "@: [recompiler] missing 'seeds' field"},
        {"no layout, no executable", no_layout + RECOMPILER,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"only load_address, no executable", no_layout + "load_address = \"0x80010000\"\n" + RECOMPILER,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"trailing text after an address", game_with("disc_crc = \"0x8001234z\""),
         "config field 'game.disc_crc': expected hex string, got '0x8001234z' (trailing text)"},
        {"address wider than 32 bits", game_with("disc_crc = \"100000000\""),
         "config field 'game.disc_crc': expected hex string, got '100000000' (stoul)"},
        {"empty hash list", game_with("required_disc_sha256 = []"), "game.required_disc_sha256 must not be empty"},
        {"63-digit hash", game_with("required_disc_fps = [\"" + std::string(63, 'a') + "\"]"),
         "game.required_disc_fps requires 64 hexadecimal characters per hash"},
        {"hash with a non-digit", game_with("required_disc_sha256 = [\"" + std::string(63, 'a') + "g\"]"),
         "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
        {"discovery is case-sensitive", recompiler_with("discovery = \"Reachable\""),
         "@: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"empty patch id",
         recompiler_with("[[recompiler.patch]]\nid = \"\"\naddress = \"0x80010000\"\nexpected = \"0\"\n"
                         "replacement = \"0\""),
         "recompiler.patch.id must not be empty"},
        {"unaligned patch, checked before its duplicate id",
         recompiler_with("[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\n"
                         "replacement = \"0\"\n[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010002\"\n"
                         "expected = \"0\"\nreplacement = \"0\""),
         "@: recompiler patch 'a' address 0x80010002 is not instruction-aligned"},
        {"duplicate patch id",
         recompiler_with("[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\n"
                         "replacement = \"0\"\n[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010004\"\n"
                         "expected = \"0\"\nreplacement = \"0\""),
         "@: duplicate [[recompiler.patch]] id 'a'"},
        {"one physical site under two segment views",
         recompiler_with("[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\n"
                         "replacement = \"0\"\n[[recompiler.patch]]\nid = \"b\"\naddress = \"0x00010000\"\n"
                         "expected = \"0\"\nreplacement = \"0\""),
         "@: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
        {"patch with bad hex", recompiler_with("[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\n"
                                               "expected = \"nop\"\nreplacement = \"0\""),
         "config field 'recompiler.patch.expected': expected hex string, got 'nop' (stoul)"},
        {"mod site in KSEG2", recompiler_with("mod_instruction_sites = [\"0x80010000\", \"0xC0000000\"]"),
         "mod instruction site must be aligned main RAM"},
        {"mod site past 8 MiB", recompiler_with("mod_instruction_sites = [\"0x80800000\"]"),
         "mod instruction site must be aligned main RAM"},
        {"mod site unaligned", recompiler_with("mod_instruction_sites = [\"0x80010002\"]"),
         "mod instruction site must be aligned main RAM"},
        {"hot_funcs with bad hex", recompiler_with("hot_funcs = [\"0x80010000\", \"\"]"),
         "config field 'recompiler.hot_funcs': expected hex string, got '' (stoul)"},
        {"four of the five vsync addresses",
         recompiler_with("[load_accel.vsync_query]\nfunc = \"0x1\"\ncounter_addr = \"0x2\"\n"
                         "gpustat_ptr_addr = \"0x3\"\ntimer1_ptr_addr = \"0x4\""),
         "@: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
         "must be set together"},
        {"vsync address with bad hex",
         recompiler_with("[load_accel.vsync_query]\nfunc = \"0x1\"\ncounter_addr = \"0x2\"\n"
                         "gpustat_ptr_addr = \"0x3\"\ntimer1_ptr_addr = \"0x4\"\ntimer1_cache_addr = \"x5\""),
         "config field 'load_accel.vsync_query.timer1_cache_addr': expected hex string, got 'x5' (stoul)"},
        {"empty [quality] table", recompiler_with("[quality]"),
         "@: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] "
         "keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, "
         "docs/config_schema.md)"},
        {"[quality] sub-table", recompiler_with("[quality.high]\nscale = 4"),
         "@: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] "
         "keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, "
         "docs/config_schema.md)"},
    };
    // Each round overwrites game.toml. EXPECT_EQ does not stop the loop, so one run reports each
    // case that differs.
    for (const BadFile &c : cases) EXPECT_EQ(load_error(c.text), with_path(c.message)) << c.what;
}

// The loader must wrap the parser's message and not replace it, since that message tells the user
// where the syntax broke.
TEST_F(GameTomlTest, SyntaxErrorCarriesTheParserText) {
    const std::string text = std::string(GAME) + RECOMPILER + "broken = \n";
    write_config(text);
    // The expected text is taken from the parser at run time, with the same file and the same size
    // limit, so the test does not depend on the TOML library's wording.
    const std::string parser_text =
        error_text([&] { (void)VexilCastV4::parse_toml_file(config, VexilCastV4::TOML_GAME_MAX_BYTES); });
    // Without this check an empty reason would still satisfy the comparison below, as long as the
    // loader's prefix was right.
    ASSERT_FALSE(parser_text.empty());
    EXPECT_EQ(load_error(text), "TOML syntax error in " + config.string() + ": " + parser_text);
}

// Faults the loader does not word itself must reach the caller with the TOML library's exception
// types: a value of the wrong kind as toml::type_error, an absent required key as
// std::out_of_range.
TEST_F(GameTomlTest, LibraryErrorsPropagateForMissingKeysAndWrongTypes) {
    const struct {
        const char *what;
        std::string text;
        // True expects toml::type_error, false expects std::out_of_range. The handlers below
        // compare against it, so the wrong one of the two types fails as well.
        bool type_error;
    } cases[] = {
        {"missing name", "[game]\nexe = \"x\"\n" + std::string(RECOMPILER), false},
        {"players as a string", game_with("players = \"two\""), true},
        {"discs as a single string", game_with("discs = \"one.cue\""), true},
        {"strict as a string", recompiler_with("strict = \"yes\""), true},
        {"hex address as an integer", game_with("disc_crc = 1234"), true},
        {"patch without replacement",
         recompiler_with("[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\""), false},
        {"[video] not a table", "video = 3\n" + std::string(GAME) + RECOMPILER, true},
    };
    for (const auto &c : cases) {
        write_config(c.text);
        try {
            load_game_config(config);
            // Reached when the load returns normally. An exception of a third type matches neither
            // handler and ends the test as a failure.
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const toml::type_error &) {
            EXPECT_TRUE(c.type_error) << c.what;
        } catch (const std::out_of_range &e) {
            EXPECT_FALSE(c.type_error) << c.what;
            // Looks for one word instead of the full sentence, because the text belongs to the
            // library.
            EXPECT_NE(std::string(e.what()).find("key"), std::string::npos) << e.what();
        }
    }
}

// Two ways of having no file to read, each with its own message: a path where nothing exists and a
// path that is a folder.
TEST_F(GameTomlTest, MissingFileIsReportedWithItsAbsolutePath) {
    EXPECT_EQ(error_text([&] { load_game_config(dir / "nowhere.toml"); }),
              "game config not found: " + (dir / "nowhere.toml").string());
    std::filesystem::create_directories(dir / "folder.toml");
    EXPECT_EQ(error_text([&] { load_game_config(dir / "folder.toml"); }),
              (dir / "folder.toml").string() + ": is a folder");
}

// Each path of the file is used whole up to the system's limit (about 600
// bytes here), or refused with its key and reason past it; so is the path
// of the file itself.
TEST_F(GameTomlTest, EveryPathIsUsedWholeOrRefusedWithItsKey) {
    // Builds a path of exactly length bytes from names of at most 200, since file systems commonly
    // limit one name to 255. From a 20-byte root and 600: two rounds of 201 give 422, another
    // would pass 600, so "/" and 177 letters fill the rest. The root must be shorter than length,
    // because the subtraction is unsigned.
    const auto of_length = [&](std::size_t length) {
        std::string path = dir.path().string();
        while (path.size() + 201 < length) path += "/" + std::string(200, 'p');
        return path + "/" + std::string(length - path.size() - 1, 'q');
    };
    // 600 bytes is well inside the limit of 4,095 and 4,200 is past it. Both start with the
    // scratch folder and so are absolute.
    const std::string long_path = of_length(600), over = of_length(4200);
    // For each key, text builds a file with the path in that place and taken picks the field where
    // the loader stored it. A new path key is covered by adding one row.
    const struct {
        const char *key;
        std::function<std::string(const std::string &)> text;
        std::function<std::filesystem::path(const GameConfig &)> taken;
    } keys[] = {
        {"[game] exe", [](const std::string &p) { return replaced(game_with(""), "MAIN.EXE", p); },
         [](const GameConfig &c) { return c.exe_path; }},
        {"[game] disc", [](const std::string &p) { return game_with("disc = \"" + p + "\""); },
         [](const GameConfig &c) { return c.discs.at(0); }},
        {"[game] discs", [](const std::string &p) { return game_with("discs = [\"a.cue\", \"" + p + "\"]"); },
         [](const GameConfig &c) { return c.discs.at(1); }},
        {"[recompiler] seeds", [](const std::string &p) { return replaced(game_with(""), "seeds.toml", p); },
         [](const GameConfig &c) { return c.recompiler_seeds; }},
        {"[recompiler] out_dir", [](const std::string &p) { return recompiler_with("out_dir = \"" + p + "\""); },
         [](const GameConfig &c) { return c.recompiler_out_dir; }},
        {"[runtime] memcard_dir",
         [](const std::string &p) { return std::string(GAME) + RECOMPILER + "[runtime]\nmemcard_dir = \"" + p + "\"\n"; },
         [](const GameConfig &c) { return c.runtime.memcard_dir; }},
        {"[video] post_shader",
         [](const std::string &p) { return std::string(GAME) + RECOMPILER + "[video]\npost_shader = \"" + p + "\"\n"; },
         [](const GameConfig &c) { return c.runtime.post_shader; }},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.key);
        // The path is absolute, so it must come back byte for byte, with no root put in front and
        // nothing cut off.
        EXPECT_EQ(k.taken(load(k.text(long_path))), std::filesystem::path(long_path));
        const std::string error = load_error(k.text(over));
        // Searches for key, full path and reason together. The output on failure is cut to 160
        // characters, as the message carries over 4,000 bytes of path.
        EXPECT_NE(error.find(std::string(k.key) + " " + over + ": longer than 4,095 bytes"), std::string::npos)
            << error.substr(0, 160);
    }
    // The config file's own path has no key to name, so the message is just path and reason. No
    // such file is created; the length alone decides.
    EXPECT_EQ(error_text([&] { load_game_config(over + ".toml"); }), over + ".toml: longer than 4,095 bytes");
}

TEST_F(GameTomlTest, RelativePathIsTakenFromTheCurrentFolder) {
    write_config(std::string(GAME) + RECOMPILER);
    // The current folder belongs to the whole process, so it is put back before the checks; later
    // tests would otherwise run inside a scratch folder.
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    GameConfig cfg;
    // The macro catches an exception here, so the line that restores the folder runs even when the
    // load fails.
    EXPECT_NO_THROW(cfg = load_game_config("game.toml"));
    std::filesystem::current_path(saved);
    EXPECT_EQ(cfg.config_path, config);
    EXPECT_EQ(cfg.project_root, dir.path());
    EXPECT_EQ(cfg.recompiler_seeds, dir / "seeds.toml");
}

// Covers both sources of the layout: first the header alone, then a header with one key written in
// [game] that takes precedence over it.
TEST_F(GameTomlTest, LayoutComesFromTheExecutableHeader) {
    write_exe("MAIN.EXE", {.entry_pc = 0x80012000u, .load_address = 0x80010000u}, 0x1F800);
    GameConfig cfg = load("[game]\nname = \"T\"\nexe = \"MAIN.EXE\"\n" + std::string(RECOMPILER));
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80012000u);
    EXPECT_EQ(cfg.text_size, 0x20000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);  // header word 0x38 is zero

    write_exe("MAIN.EXE", {.entry_pc = 0x80012000u, .word_0x38 = 0x801FF000u}, 0x20000);
    // Only load_address is overridden. Each of the other three values still comes from the header,
    // including a stack base that is no longer the default because word 0x38 is set.
    cfg = load("[game]\nname = \"T\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80018000\"\n" + std::string(RECOMPILER));
    EXPECT_EQ(cfg.load_address, 0x80018000u);
    EXPECT_EQ(cfg.entry_pc, 0x80012000u);  // the header's, not the written load address
    EXPECT_EQ(cfg.text_size, 0x20000u);
    EXPECT_EQ(cfg.stack_base, 0x801FF000u);
}

TEST_F(GameTomlTest, LayoutWithoutExecutable) {
    // All four keys: the executable is never looked at.
    GameConfig cfg = load(std::string(GAME) + RECOMPILER);
    EXPECT_EQ(cfg.exe_path, dir / "MAIN.EXE");
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
    // A refused executable counts as none; entry_pc then follows load_address.
    write_file(dir / "bad.exe", std::string(4096, 'x'));
    // entry_pc and stack_base are left out: the first takes 0x80020000 from load_address, the
    // second falls back to 0x801FFFF0.
    cfg = load("[game]\nname = \"T\"\nexe = \"bad.exe\"\nload_address = \"0x80020000\"\ntext_size = \"0x800\"\n" +
               std::string(RECOMPILER));
    EXPECT_EQ(cfg.entry_pc, 0x80020000u);
    EXPECT_EQ(cfg.text_size, 0x800u);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
}

TEST_F(GameTomlTest, GameTableDefaultsAndAlternatives) {
    GameConfig cfg = load(std::string(GAME) + RECOMPILER);
    EXPECT_EQ(cfg.players, 1);
    EXPECT_TRUE(cfg.discs.empty());
    EXPECT_FALSE(cfg.has_disc_crc);
    EXPECT_TRUE(cfg.required_disc_sha256.empty());

    EXPECT_EQ(load(game_with("players = 0")).players, 0);
    // 4294967298 is 2^32 + 2, so keeping the low 32 bits leaves 2.
    EXPECT_EQ(load(game_with("players = 4294967298")).players, 2);  // low 32 bits
    // A discs key wins by being present, even when its list is empty; disc is looked at when discs
    // is absent.
    EXPECT_TRUE(load(game_with("discs = []\ndisc = \"one.cue\"")).discs.empty());
    EXPECT_EQ(load(game_with("disc = \"one.cue\"")).discs, std::vector<std::filesystem::path>{dir / "one.cue"});

    // Writes the four layout keys as zero, which counts as written, so neither a.exe nor b.bin has
    // to exist.
    const std::string tail = "load_address = \"0\"\nentry_pc = \"0\"\ntext_size = \"0\"\nstack_base = \"0\"\n";
    // With both keys present exe wins over rom; the next load shows rom taken when it stands alone
    // in [program].
    cfg = load("[game]\nname = \"T\"\nexe = \"a.exe\"\nrom = \"b.bin\"\n" + tail + RECOMPILER);
    EXPECT_EQ(cfg.exe_path, dir / "a.exe");
    cfg = load("[program]\nname = \"P\"\nrom = \"b.bin\"\n" + tail + RECOMPILER);
    EXPECT_EQ(cfg.name, "P");
    EXPECT_EQ(cfg.exe_path, dir / "b.bin");
    // [program] stands in for an absent [game] and is passed over when both are there.
    cfg = load(std::string(GAME) + "[program]\nname = \"P\"\n" + RECOMPILER);
    EXPECT_EQ(cfg.name, "Test");
}

TEST_F(GameTomlTest, RecompilerDefaultsAndDerivedStem) {
    // The stem is the executable's file name without its folder and its last extension:
    // disc/SCUS_944.55.BIN gives SCUS_944.55. The dot inside the name has to survive.
    GameConfig cfg = load(
        "[game]\nname = \"T\"\nexe = \"disc/SCUS_944.55.BIN\"\nload_address = \"0\"\nentry_pc = \"0\"\n"
        "text_size = \"0\"\nstack_base = \"0\"\n" +
        std::string(RECOMPILER));
    EXPECT_TRUE(cfg.recompiler_strict);
    EXPECT_EQ(cfg.recompiler_discovery, "whole-image");
    EXPECT_EQ(cfg.recompiler_out_dir, dir / "generated");
    EXPECT_EQ(cfg.recompiler_out_stem, "SCUS_944.55");
    EXPECT_TRUE(cfg.recompiler_bios_thunks.empty());
    EXPECT_TRUE(cfg.recompiler_patches.empty());
}

// The list and its switch are independent. The fallback copies hot_funcs when the switch is on and
// the list is absent or empty.
TEST_F(GameTomlTest, LoadChargeBatchFallsBackToHotFuncs) {
    const std::string hot = "hot_funcs = [\"0x80010000\", \"0x80020000\"]\n";
    EXPECT_EQ(load(recompiler_with(hot + "load_charge_batch = true")).load_charge_batch_funcs,
              (std::vector<u32>{0x80010000u, 0x80020000u}));
    EXPECT_EQ(load(recompiler_with(hot + "load_charge_batch = true\nload_charge_batch_funcs = []"))
                  .load_charge_batch_funcs,
              (std::vector<u32>{0x80010000u, 0x80020000u}));
    // With the switch off nothing is copied from hot_funcs.
    EXPECT_TRUE(load(recompiler_with(hot)).load_charge_batch_funcs.empty());
    // A written list is stored even though the switch is off.
    EXPECT_EQ(load(recompiler_with(hot + "load_charge_batch_funcs = [\"0x80030000\"]")).load_charge_batch_funcs,
              std::vector<u32>{0x80030000u});
}

// Both values here would be refused if they were read, one as bad hex and one as a string in place
// of a boolean. The load succeeds because the lists are skipped when none of the five addresses is
// written.
TEST_F(GameTomlTest, VsyncQueryWithoutAddressesIgnoresItsLists) {
    GameConfig cfg = load(recompiler_with("[load_accel.vsync_query]\nevent_horizon_sites = [\"not hex\"]\n"
                                          "event_horizon_any = \"junk\""));
    EXPECT_TRUE(cfg.vsync_query_event_horizon_sites.empty());
    EXPECT_FALSE(cfg.vsync_query_event_horizon_any);
    EXPECT_EQ(cfg.vsync_query_func, 0u);
    EXPECT_NO_THROW(load(recompiler_with("[load_accel]\nother = 1")));
}

TEST_F(GameTomlTest, DataShardFuncsOnlyFromTheirOwnTable) {
    // The key follows the [recompiler] header and so belongs to that table, where it must not be
    // mistaken for the shard list.
    EXPECT_TRUE(load(std::string(GAME) + RECOMPILER + "funcs = [\"0x80010000\"]\n").data_shard_funcs.empty());
}

TEST(ValueReaders, WidescreenTableReaders) {
    namespace d = VexilCastV4::config_detail;
    // Holds values on both sides of each limit: registers 31 and 32, and 4294967295 (2^32 - 1)
    // against 4294967296, which no longer fits 32 bits.
    const std::string text(
        "good_hex = [\"0x1\", \"2\", \"0x3\"]\ntwo_hex = [\"1\", \"2\"]\n"
        "good_int = [1, 0, 7]\nnegative = [1, -1, 2]\nfour_int = [1, 2, 3, 4]\n"
        "reg = 31\nbad_reg = 32\nlow_reg = -1\n"
        "positive = 4294967295\nzero = 0\ntoo_big = 4294967296\nhex = \"0x8001\"\nbad_hex = \"q\"\n");
    const toml::value table = VexilCastV4::parse_toml_text(text, "readers.toml");
    const d::LoadContext ctx{table, "/p/game.toml", "/p", "/p/game.toml", ""};

    // The starting 9 shows that the reader appends to the vector; an absent key adds nothing and
    // is no error.
    std::vector<u32> words = {9};
    d::read_cull_hex_list(table, "good_hex", words);
    d::read_cull_hex_list(table, "absent", words);
    EXPECT_EQ(words, (std::vector<u32>{9, 1, 2, 3}));
    EXPECT_THROW(d::read_cull_hex_list(table, "hex", words), toml::type_error);

    // Triples are overwritten as a whole, unlike the list above, and here an absent key is an
    // error.
    std::array<u32, 3> triple{};
    d::read_cone_hex_triple(ctx, table, "good_hex", triple);
    EXPECT_EQ(triple, (std::array<u32, 3>{1, 2, 3}));
    d::read_cone_int_triple(ctx, table, "good_int", triple);
    EXPECT_EQ(triple, (std::array<u32, 3>{1, 0, 7}));
    EXPECT_THROW(d::read_cone_int_triple(ctx, table, "absent", triple), std::out_of_range);

    // The lambdas hold references to table, ctx and triple, so they have to run while these are
    // alive, as the loop below does.
    const struct {
        std::function<void()> read;
        std::string message;
    } errors[] = {
        {[&] { d::read_cone_hex_triple(ctx, table, "two_hex", triple); },
         "/p/game.toml: [widescreen.cull.aspect_cone] two_hex must contain exactly three values"},
        {[&] { d::read_cone_int_triple(ctx, table, "four_int", triple); },
         "/p/game.toml: [widescreen.cull.aspect_cone] four_int must contain exactly three values"},
        {[&] { d::read_cone_int_triple(ctx, table, "negative", triple); },
         "/p/game.toml: [widescreen.cull.aspect_cone] negative values must be non-negative"},
        {[&] { d::read_cone_site_reg(ctx, table, "bad_reg", 0); },
         "/p/game.toml: [[widescreen.cull.aspect_cone.sites]] bad_reg must be in [0, 31]"},
        {[&] { d::read_cone_site_reg(ctx, table, "low_reg", 0); },
         "/p/game.toml: [[widescreen.cull.aspect_cone.sites]] low_reg must be in [0, 31]"},
        {[&] { d::read_bg2d_positive(table, "zero", 1); }, "widescreen.bg2d.zero must be a positive 32-bit integer"},
        {[&] { d::read_bg2d_positive(table, "too_big", 1); },
         "widescreen.bg2d.too_big must be a positive 32-bit integer"},
        {[&] { d::read_bg2d_hex(table, "bad_hex"); },
         "config field 'widescreen.bg2d.bad_hex': expected hex string, got 'q' (stoul)"},
    };
    for (const auto &e : errors) EXPECT_EQ(error_text(e.read), e.message);

    // A present value is returned as read; an absent key gives the caller's fallback, or 0 from
    // read_bg2d_hex, which takes none.
    EXPECT_EQ(d::read_cone_site_reg(ctx, table, "reg", 4), 31);
    EXPECT_EQ(d::read_cone_site_reg(ctx, table, "absent", 4), 4);
    EXPECT_EQ(d::read_bg2d_positive(table, "positive", 1), 0xFFFFFFFFu);
    EXPECT_EQ(d::read_bg2d_positive(table, "absent", 16), 16u);
    EXPECT_EQ(d::read_bg2d_hex(table, "hex"), 0x8001u);
    EXPECT_EQ(d::read_bg2d_hex(table, "absent"), 0u);
}

// Follows stoul in base 16: leading blanks, a sign and 0x in either case are accepted, and a minus
// wraps in 32 bits, so -0x10 becomes 0xFFFFFFF0. Leading zeros do not count as width, which is why
// the ten digits of 000000001F pass.
TEST(ParseHex, AcceptedSpellings) {
    const struct {
        const char *text;
        u32 value;
    } cases[] = {
        {" 0x1f", 0x1Fu},       {"1F", 0x1Fu},          {"0X80010000", 0x80010000u}, {"80010000 ", 0x80010000u},
        {"-1", 0xFFFFFFFFu},    {"-0x10", 0xFFFFFFF0u}, {"+0x10", 0x10u},            {"FFFFFFFF", 0xFFFFFFFFu},
        {"000000001F", 0x1Fu},  {"0", 0u},
    };
    for (const auto &c : cases) EXPECT_EQ(parse_hex(c.text, "f"), c.value) << c.text;
}

// Two reasons are told apart. "stoul" means that no digit was found or the value needs more than
// 32 bits; "trailing text" means that a number was read and something other than blanks follows.
// "0x" belongs to the second kind: its 0 is read as the number and the x is left over.
TEST(ParseHex, RefusedTextsNameTheField) {
    const struct {
        const char *text;
        const char *reason;
    } cases[] = {
        {"", "stoul"},          {"   ", "stoul"},         {"zz", "stoul"},      {"0x", "trailing text"},
        {"100000000", "stoul"}, {"-100000000", "stoul"},  {"0x8001234z", "trailing text"},
        {"80010000 z", "trailing text"}, {"0x1 # note", "trailing text"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(error_text([&] { parse_hex(c.text, "game.load_address"); }),
                  fmt::format("config field 'game.load_address': expected hex string, got '{}' ({})", c.text, c.reason));
}

// Integers are widened to double. A string is a type error and an absent key std::out_of_range,
// the same pair as for the loader.
TEST(TomlNumber, IntegersAndFloatsOnly) {
    const toml::value table = VexilCastV4::parse_toml_text("i = 3\nf = 2.5\ns = \"x\"\n", "numbers.toml");
    EXPECT_DOUBLE_EQ(VexilCastV4::toml_number(table, "i"), 3.0);
    EXPECT_DOUBLE_EQ(VexilCastV4::toml_number(table, "f"), 2.5);
    EXPECT_THROW(VexilCastV4::toml_number(table, "s"), toml::type_error);
    EXPECT_THROW(VexilCastV4::toml_number(table, "missing"), std::out_of_range);
}

}  // namespace
