// The [netplay] table of game.toml: disc requirements and the split screen.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <toml.hpp>

#include <functional>

#include "config_loader.h"
#include "config_test_util.h"

namespace netplay_table_test {

using VexilCastV4::GameConfig;

// Supplies the [game] and [recompiler] settings used with every row and ends with a newline, so a
// [netplay] header can be appended directly.
const char *const BASE =
    "[game]\nname = \"T\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
    "[recompiler]\nseeds = \"s.toml\"\n";
const std::string SPLIT = "local_viewport = \"vertical_split\"\n";
// Built from SPLIT, so it must stay below it: namespace-scope strings in one source file are
// initialised in the order they are defined.
const std::string PROJECTION = SPLIT + "local_viewport_renderer = \"projection\"\n";

struct NetplayCase {
    std::string what;
    // When this is empty the [netplay] header is left out as well, so the row tests a missing
    // table and not an empty one.
    std::string table;    // the body of [netplay]
    std::string message;  // empty: the load succeeds and `check` looks at the record
    // Stays empty in the refusal rows, which skip it. A row that expects success must supply one,
    // because calling an empty std::function throws.
    std::function<void(const GameConfig &)> check = {};
};

TEST(NetplayTable, StoresOrRefusesEachSetting) {
    ScratchDir dir;
    // Written once, ahead of the first load, and shared by all the rows; only game.toml is
    // replaced between them.
    write_file(dir / "licenses/vexilcast-LICENSE", "licence\n");
    const std::string upper_fp(64, 'A');
    // Accepted tables come first, then refusals. Some refusal rows break two rules to fix which
    // check speaks first: an aspect of "4:3" without a split gets the message about the value,
    // whereas the valid "16:9" gets the one about the missing split. Width sites need the
    // projection renderer to be named, so leaving the renderer out is refused just like
    // native_wide.
    const NetplayCase cases[] = {
        {"no [netplay] keeps every default", "", "",
         [](const GameConfig &c) {
             EXPECT_FALSE(c.netplay_content_negotiation || c.netplay_require_cue || c.netplay_has_required_leadout_lba);
             // The bitwise OR is 0 only if all three numbers are 0, so one comparison covers them.
             EXPECT_EQ(c.netplay_required_tracks | c.netplay_required_leadout_lba | c.netplay_local_viewport_state_addr,
                       0u);
             EXPECT_TRUE(c.netplay_required_disc_fp.empty() && c.netplay_required_disc_fps.empty() &&
                         c.netplay_local_viewport.empty() && c.netplay_local_viewport_aspect.empty() &&
                         c.netplay_local_viewport_renderer.empty() && c.netplay_local_viewport_width_sites.empty() &&
                         c.netplay_local_viewport_state_values.empty());
         }},
        {"disc requirements",
         "content_negotiation = true\nrequire_cue = true\nrequired_tracks = 3\nrequired_leadout_lba = 4294967397\n"
         "required_disc_fp = \"" +
             upper_fp + "\"\nrequired_disc_fps = [\"AbC\", \"def\"]",
         "",
         [&](const GameConfig &c) {
             // Whether a leadout was given is stored apart from its number, because 0 is a value a
             // table can ask for, as the next row shows.
             EXPECT_TRUE(c.netplay_content_negotiation && c.netplay_require_cue && c.netplay_has_required_leadout_lba);
             EXPECT_EQ(c.netplay_required_tracks, 3u);
             // 4294967397 is 4294967296 + 101, so dropping everything above 32 bits leaves 101 and
             // the load still succeeds.
             EXPECT_EQ(c.netplay_required_leadout_lba, 101u);  // low 32 bits
             // Fingerprints are stored in lower case whichever way they are typed, in the single
             // field and in the list alike. The three-letter list entries show that no length is
             // enforced there.
             EXPECT_EQ(c.netplay_required_disc_fp, std::string(64, 'a'));
             EXPECT_EQ(c.netplay_required_disc_fps, (std::vector<std::string>{"abc", "def"}));
         }},
        {"leadout 0 is still a requirement", "required_leadout_lba = 0", "",
         [](const GameConfig &c) { EXPECT_TRUE(c.netplay_has_required_leadout_lba); }},
        {"split screen in capitals",
         "local_viewport = \"Vertical_Split\"\nlocal_viewport_aspect = \"ADAPTIVE\"\n"
         "local_viewport_renderer = \"Projection\"\nlocal_viewport_width_sites = [\"0x80010000\", \"0x80010004\"]\n"
         "local_viewport_state_addr = \"0x800F0000\"\nlocal_viewport_state_values = [\"1\", \"0x7\"]",
         "",
         [](const GameConfig &c) {
             // The three mode words are matched without regard to case and stored in lower case.
             // Refusals quote that form too, which is why "Horizontal" is reported as
             // 'horizontal'.
             EXPECT_EQ(c.netplay_local_viewport, "vertical_split");
             EXPECT_EQ(c.netplay_local_viewport_aspect, "adaptive");
             EXPECT_EQ(c.netplay_local_viewport_renderer, "projection");
             EXPECT_EQ(c.netplay_local_viewport_width_sites, (std::vector<u32>{0x80010000u, 0x80010004u}));
             EXPECT_EQ(c.netplay_local_viewport_state_addr, 0x800F0000u);
             // State values are hex strings like the addresses, with or without the 0x prefix.
             EXPECT_EQ(c.netplay_local_viewport_state_values, (std::vector<u32>{1, 7}));
         }},
        {"empty split and aspect mean none", "local_viewport = \"\"\nlocal_viewport_aspect = \"\"", "",
         [](const GameConfig &c) { EXPECT_TRUE(c.netplay_local_viewport.empty()); }},
        {"16 width sites in three segments",
         [] {
             // Sixteen sites is the largest accepted count. Offsets step by 4 so that no two sites
             // are the same RAM word, and i % 3 rotates the top bits through 0x00000000,
             // 0x20000000 and 0x40000000. Site 2 is 0x00010008 with 0x40000000 added, giving
             // 0x40010008, and the check shows that the segment bits are kept in the stored
             // address.
             std::string sites = PROJECTION + "local_viewport_width_sites = [";
             for (int i = 0; i < 16; ++i)
                 sites += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", (0x00010000u + 4u * i) | (u32(i % 3) << 29));
             return sites + "]";
         }(),
         "", [](const GameConfig &c) { EXPECT_EQ(c.netplay_local_viewport_width_sites[2], 0x40010008u); }},

        {"unknown split", "local_viewport = \"Horizontal\"",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"aspect without split", "local_viewport_aspect = \"16:9\"",
         "[netplay] local_viewport_aspect requires local_viewport"},
        {"4:3 refused before the missing split", "local_viewport_aspect = \"4:3\"",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"empty renderer", SPLIT + "local_viewport_renderer = \"\"",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"renderer without split", "local_viewport_renderer = \"native_wide\"",
         "[netplay] local_viewport_renderer requires local_viewport"},
        {"width sites with native_wide",
         SPLIT + "local_viewport_renderer = \"native_wide\"\nlocal_viewport_width_sites = [\"0x80010000\"]",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"width sites without renderer", SPLIT + "local_viewport_width_sites = [\"0x80010000\"]",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"17 width sites",
         [] {
             // All 17 addresses are aligned, distinct and in range, so only the count can cause
             // the refusal. The rows after this break one address rule at a time: 0x80010002 is
             // not a multiple of 4, 0x80800000 is the first address past 8 MiB once the segment is
             // removed, and 0x80010000 with 0x00010000 is one RAM word named twice, so duplicates
             // are found without regard to segment.
             std::string sites = PROJECTION + "local_viewport_width_sites = [";
             for (int i = 0; i < 17; ++i) sites += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80010000u + 4u * i);
             return sites + "]";
         }(),
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"unaligned width site", PROJECTION + "local_viewport_width_sites = [\"0x80010002\"]",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"width site past 8 MiB", PROJECTION + "local_viewport_width_sites = [\"0x80800000\"]",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"one width site in two segments", PROJECTION + "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]",
         "[netplay] duplicate local_viewport_width_sites address"},
        {"bad width site hex", PROJECTION + "local_viewport_width_sites = [\"0x8001000g\"]",
         "config field 'netplay.local_viewport_width_sites': expected hex string, got '0x8001000g' (trailing text)"},
        {"state address alone", SPLIT + "local_viewport_state_addr = \"0x800F0000\"",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"state gate without split",
         "local_viewport_state_addr = \"0x800F0000\"\nlocal_viewport_state_values = [\"1\"]",
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {"empty state values", SPLIT + "local_viewport_state_addr = \"0x800F0000\"\nlocal_viewport_state_values = []",
         "[netplay] local_viewport_state_values must not be empty"},
        {"bad state value hex", SPLIT + "local_viewport_state_addr = \"0\"\nlocal_viewport_state_values = [\"x\"]",
         "config field 'netplay.local_viewport_state_values': expected hex string, got 'x' (stoul)"},
    };
    for (const NetplayCase &c : cases) {
        // Adds the row's name to any failure reported inside the loop body, including one raised
        // in a check function.
        SCOPED_TRACE(c.what);
        const std::string table = c.table.empty() ? "" : "[netplay]\n" + c.table + "\n";
        write_file(dir / "game.toml", BASE + table);
        if (!c.message.empty()) {
            // The whole text is compared, so rewording a message in the loader means changing its
            // row here.
            EXPECT_EQ(error_text([&] { VexilCastV4::load_game_config(dir / "game.toml"); }), c.message);
            continue;
        }
        // An unexpected refusal is turned into a failure of this row alone. Without the catch the
        // exception would end the test and the remaining rows would not run.
        try {
            c.check(VexilCastV4::load_game_config(dir / "game.toml"));
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(NetplayTable, WrongTypesFailWithTheLibraryError) {
    ScratchDir dir;
    write_file(dir / "licenses/vexilcast-LICENSE", "licence\n");
    // One mismatch per kind of setting: an integer for a boolean, a string for an integer, an
    // integer for a string, a string for an array, and an integer inside an array of strings. The
    // last shows that addresses must be quoted, even though they are numbers.
    for (const char *table : {"require_cue = 1", "required_tracks = \"3\"", "local_viewport = 1",
                              "required_disc_fps = \"abc\"", "local_viewport_width_sites = [1]"}) {
        // BASE and table are both C strings here, so one has to become a std::string before + can
        // join them.
        write_file(dir / "game.toml", std::string(BASE) + "[netplay]\n" + table + "\n");
        // Expects the library's exception type itself, so a loader that caught it and threw its
        // own error type instead would fail here.
        EXPECT_THROW(VexilCastV4::load_game_config(dir / "game.toml"), toml::type_error) << table;
    }
}

}  // namespace netplay_table_test
