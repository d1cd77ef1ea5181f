// config.yaml as pack authors write it: each line's effect on the pack or
// the note it gives, the file size limit, and aliases into the image folder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "duck_pack_test_util.h"
#include "duck_texture_pack.h"
#include "test_temp_dir.h"

namespace duck_texture_pack_config_test {

using namespace duck_pack_test;

// make_pack writes kFile.png as the one image that enters the pack under its own name; x.png and
// the rest get in only through an alias. The entry counts in the cases rest on this: 1 when no
// alias adds anything, 2 when kAlias does.
const std::string kFile = c16_name(1);   // a replacement file of the pack
const std::string kAlias = c16_name(2);  // a key no file has

// A pack folder with images under replacements, and files that rooted or
// escaping alias paths would reach if they were let through.
fs::path make_pack(const std::string &name, const std::string &config) {
    // The folder is emptied first, so files left under the same name by an earlier call can't
    // change what a case sees. Nothing here creates the folders again, so write_file has to make
    // the parents of what it writes.
    const fs::path root = vx_test_process_dir("vx_duck_config_") / name;
    fs::remove_all(root);
    const fs::path images = root / "replacements";
    write_file(images / (kFile + ".png"));
    write_file(images / "x.png");
    write_file(images / "sub" / "x.png");
    write_file(images / "a #b.png");
    // On Linux a colon or a backslash is an ordinary character in a file name, so these targets
    // really exist. The drive and host cases must therefore be refused for their form, with
    // "unsupported alias path", and can't pass by way of "alias target missing".
    write_file(images / "C:x.png");
    write_file(images / "C:" / "x.png");
    write_file(images / "\\\\host\\x.png");
    // Lies beside replacements, so "../outside.png" and "sub/../../outside.png" both name a file
    // that is there.
    write_file(root / "outside.png");
    write_file(root / "config.yaml", config);
    return root;
}

// Goes from the alias key through stem_index to its entry and gives that entry's path below
// replacements. The path is worked out as text without following links, and "(none)" stands for a
// key the pack didn't take.
std::string alias_path(const DuckTexturePack &pack) {
    const auto found = pack.stem_index.find(kAlias);
    if (found == pack.stem_index.end()) return "(none)";
    return fs::path(pack.entries[found->second].path).lexically_relative(pack.replacements_dir).string();
}

// The notes are compared as a whole, so an empty string demands that the pack gave no note, and
// several notes must come in order, joined by "; ".
struct ConfigCase {
    std::string yaml;
    std::string notes;
    std::function<void(const DuckTexturePack &)> check;
};

TEST(DuckTexturePackConfig, EachLineGivesItsEffectOrNote) {
    // Each of these helpers returns a check that outlives the call, hence the captures by value.
    const auto width = [](unsigned expected) {
        return [expected](const DuckTexturePack &p) { EXPECT_EQ(p.config.DumpTextureWidthThreshold, expected); };
    };
    const auto c16 = [](unsigned expected) {
        return [expected](const DuckTexturePack &p) { EXPECT_EQ(p.config.DumpC16Textures, expected); };
    };
    const auto alias = [](const std::string &expected) {
        return [expected](const DuckTexturePack &p) { EXPECT_EQ(alias_path(p), expected); };
    };
    const auto none = [](const DuckTexturePack &) {};
    // Ends just before the alias value, so a case adds the value and its line end, and can go on
    // with further lines.
    const std::string aliases = "Aliases:\n  " + kAlias + ": ";
    // A refused value leaves the one before it: 65536 keeps the default width of 16, and -1 after
    // 8 keeps 8. A repeated option takes its last valid value, whereas a repeated alias key keeps
    // its first target.
    const std::vector<ConfigCase> cases = {
        {"DumpTextureWidthThreshold: 32 # wide enough\n", "", width(32)},
        {"DumpTextureWidthThreshold: '32'\n", "", width(32)},
        {"\"DumpTextureWidthThreshold\" : \"0032\"\r\n", "", width(32)},
        {"DumpTextureWidthThreshold: 65536\n", "invalid config.yaml integer: DumpTextureWidthThreshold", width(16)},
        {"DumpTextureWidthThreshold: 8\nDumpTextureWidthThreshold: 9\n", "", width(9)},
        {"DumpTextureWidthThreshold: 8\nDumpTextureWidthThreshold: -1\n",
         "invalid config.yaml integer: DumpTextureWidthThreshold", width(8)},
        {"DumpC16Textures: YES\n", "", c16(1)},
        {"DumpC16Textures: On\n", "", c16(1)},
        {"DumpC16Textures: 1\n", "", c16(1)},
        {"DumpC16Textures: enabled\n", "invalid config.yaml boolean: DumpC16Textures", c16(0)},
        {"ReducePaletteRange: OFF\n", "",
         [](const DuckTexturePack &p) { EXPECT_EQ(p.config.ReducePaletteRange, 0); }},
        {"MaxHashCacheVRAMUsageMB: 100\nMaxHashCacheEntries: 99999\nMaxReplacementCacheVRAMUsage: 3\n", "",
         [](const DuckTexturePack &p) {
             // The cache limits are capped without a note: 100 MB becomes 64 MiB and 99999 entries
             // become 4096, while 3 is within range and stays 3 MiB.
             EXPECT_EQ(p.snapshot_budget_bytes, 64ull << 20);
             EXPECT_EQ(p.hash_cache_entries, 4096u);
             EXPECT_EQ(p.decode_budget, 3ull << 20);
         }},
        {"MaxHashCacheVRAMUsageMB: 0\nMaxReplacementCacheVRAMUsage: 0\nMaxHashCacheEntries: 0\n", "",
         [](const DuckTexturePack &p) {
             // Zero is a limit of its own and doesn't mean "use the default", which for the
             // entries is 256, as the next case shows.
             EXPECT_EQ(p.snapshot_budget_bytes, 0u);
             EXPECT_EQ(p.decode_budget, 0u);
             EXPECT_EQ(p.hash_cache_entries, 0u);
         }},
        {"MaxHashCacheEntries: 4294967296\n", "invalid config.yaml cache limit: MaxHashCacheEntries",
         [](const DuckTexturePack &p) { EXPECT_EQ(p.hash_cache_entries, 256u); }},
        {"# a comment\n\n   \nReplacementScaleLinearFilter: true\n", "",
         [](const DuckTexturePack &p) { EXPECT_EQ(duck_texture_pack_linear_filter(&p), 1); }},
        {"  ReducePaletteRange: false\n", "unsupported nested config.yaml option: ReducePaletteRange",
         [](const DuckTexturePack &p) { EXPECT_EQ(p.config.ReducePaletteRange, 1); }},
        {"Bogus: 1\njust words\n", "unsupported config.yaml option: Bogus; unsupported config.yaml syntax", none},
        {"DumpC16Textures: true # " + std::string(4100, 'x') + "\n", "oversized config.yaml line", c16(0)},
        {aliases + "sub/x.png\n", "", alias("sub/x.png")},
        {aliases + "\"a #b.png\"\n", "", alias("a #b.png")},
        {aliases + "a #b.png\n", "unsupported alias path", alias("(none)")},
        {aliases + "|\n    sub/x.png\nDumpC16Textures: on\n", "", alias("sub/x.png")},
        {aliases + ">-\n\t\t\t\tx.png\n", "", alias("x.png")},
        {aliases + "|\n  sub/x.png\n", "unsupported alias block", alias("(none)")},
        {aliases + "|\nDumpC16Textures: on\n", "unsupported alias block", c16(0)},
        {aliases + "|\n", "unsupported alias block", alias("(none)")},
        {"Aliases:\n  # a comment\n\n  " + kAlias + ": x.png\n", "", alias("x.png")},
        {"Aliases:\nDumpC16Textures: on\n  " + kAlias + ": x.png\n",
         "unsupported nested config.yaml option: " + kAlias, alias("(none)")},
        {aliases + "../outside.png\n", "unsupported alias path", alias("(none)")},
        {aliases + "sub/../../outside.png\n", "unsupported alias path", alias("(none)")},
        {aliases + "C:/x.png\n", "unsupported alias path", alias("(none)")},
        {aliases + "C:x.png\n", "unsupported alias path", alias("(none)")},
        {aliases + "/x.png\n", "unsupported alias path", alias("(none)")},
        {aliases + "//host/x.png\n", "unsupported alias path", alias("(none)")},
        {aliases + "\\\\host\\x.png\n", "unsupported alias path", alias("(none)")},
        {aliases + "sub\n", "unsupported alias path", alias("(none)")},
        {aliases + "''\n", "unsupported alias path", alias("(none)")},
        {aliases + "missing.png\n", "alias target missing", alias("(none)")},
        {aliases + "sub.png\n", "alias target missing", alias("(none)")},
        {"Aliases:\n  texupload-C16-bad: x.png\n", "invalid alias key", none},
        {"Aliases:\n  " + kFile + ".webp: x.png\n", "",
         [](const DuckTexturePack &p) {
             // The key names a file the pack already has, only with another extension. The file
             // keeps its entry, and the alias neither adds one nor counts as ambiguous.
             ASSERT_EQ(p.entries.size(), 1u);
             EXPECT_EQ(fs::path(p.entries[0].path).filename(), kFile + ".png");
             EXPECT_EQ(p.ambiguous_count, 0u);
         }},
        {aliases + "x.png\n  " + kAlias + ": sub/x.png\n", "",
         [](const DuckTexturePack &p) {
             // One entry is kFile's and one is kAlias's; the second line for the same key adds
             // nothing.
             EXPECT_EQ(p.entries.size(), 2u);
             EXPECT_EQ(alias_path(p), "x.png");
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // One case holds a line of over 4100 characters, so the trace is cut short.
        SCOPED_TRACE(cases[i].yaml.substr(0, 120));
        Pack pack = create(make_pack("case" + std::to_string(i), cases[i].yaml));
        // Ends the whole test, because the lines below dereference the pack.
        ASSERT_TRUE(pack);
        EXPECT_EQ(pack->notes, cases[i].notes);
        cases[i].check(*pack);
    }
}

TEST(DuckTexturePackConfig, AFileOverOneMebibyteIsNotRead) {
    const std::string line = "DumpC16Textures: true\n";
    // The limit itself, 1048576 bytes, is still read; one byte more is not.
    for (std::size_t size : {std::size_t(1) << 20, (std::size_t(1) << 20) + 1}) {
        // The option comes first, so reading just the start of an oversized file would show up as
        // a changed setting. The filler is split into comment lines of 1000 characters to stay
        // clear of the separate limit on line length.
        std::string yaml = line;
        while (yaml.size() < size) yaml += std::string(std::min<std::size_t>(size - yaml.size(), 1000), '#') + "\n";
        // The last filler line can overshoot by its line end. For 1048576 bytes, 1048554 remain
        // after the option; 1047 lines of 1001 leave 507, and the loop then adds 508.
        yaml.resize(size, '#');
        Pack pack = create(make_pack("size" + std::to_string(size), yaml));
        ASSERT_TRUE(pack);
        // The shift binds tighter than the comparison, so this compares size with 1048576.
        const bool read = size == std::size_t(1) << 20;
        EXPECT_EQ(pack->config.DumpC16Textures, read ? 1 : 0) << size;
        EXPECT_EQ(pack->notes, read ? "" : "config.yaml exceeds 1 MiB") << size;
        EXPECT_EQ(pack->note_count, read ? 0u : 1u) << size;
    }
}

TEST(DuckTexturePackConfig, NotesStopGrowingWhileTheCountGoesOn) {
    std::string yaml;
    // Each line gives one note of about 40 characters, some 13,000 in all, which is far beyond the
    // bound checked below.
    for (int i = 0; i < 300; ++i) yaml += "Unknown" + std::to_string(i) + ": 1\n";
    Pack pack = create(make_pack("notes", yaml));
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->note_count, 300u);
    const std::string one_note = "; unsupported config.yaml option: Unknown100";
    EXPECT_GE(pack->notes.size(), 2048u);
    // one_note has 44 characters, so the text may end anywhere from 2048 to 2091: the last note
    // may begin below 2048 and run past it.
    EXPECT_LT(pack->notes.size(), 2048u + one_note.size());
    // The last line is counted among the 300 but has no place in the text.
    EXPECT_EQ(pack->notes.find("Unknown299"), std::string::npos);
}

TEST(DuckTexturePackConfig, AliasesMayNotLinkOutOfThePack) {
    const fs::path root = make_pack("alias_link", "Aliases:\n  " + kAlias + ": link.png\n");
    // This lies above the pack's root, where make_pack doesn't clear anything.
    const fs::path outside = root.parent_path() / "alias_link_secret.png";
    write_file(outside);
    // The link has to come after make_pack, which empties the folder, and before create, which
    // reads it. Its alias is a plain name without "..", so only a look at where the link leads can
    // refuse it.
    fs::create_symlink(outside, root / "replacements" / "link.png");
    // The scan skips the link by its name; the alias would still reach it.
    Pack pack = create(root);
    ASSERT_TRUE(pack);
    EXPECT_EQ(alias_path(*pack), "(none)");
    EXPECT_EQ(pack->notes, "alias link leaves the pack folder");
}

}  // namespace duck_texture_pack_config_test
