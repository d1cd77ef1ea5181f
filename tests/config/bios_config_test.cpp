// BIOS profiles: fields, defaults, the ROM found by model token, and every
// refusal with its exact message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bios_config.h"
#include "config_paths.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using VexilCastV4::BiosConfig;
using VexilCastV4::BiosInstallResume;
using VexilCastV4::load_bios_config;

namespace {

// The values are hex strings without a 0x prefix and the text ends inside [program], so a test can
// append another key, such as entry_pc, and have it land in that table.
const std::string kProgram = "[program]\nname = \"Retail\"\nrom = \"images/scph5502.BIN\"\n"
                             "load_address = \"BFC00000\"\ntext_size = \"80000\"\n";
// This text ends inside [recompiler] for the same reason: out_dir, strict or out_stem appended
// straight after it become keys of that table. Another table header has to come after those keys.
const std::string kRecompiler = "[recompiler]\nseeds = \"seeds/bios.txt\"\n";

// GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own
// ScratchDir and sees no profile or ROM left by another test.
class BiosConfigTest : public ::testing::Test {
protected:
    // The profile lives one level down in profiles/, yet the tests expect project_root and the
    // relative paths to resolve against the scratch directory itself. This file is the only thing
    // the fixture puts at that level.
    void SetUp() override { write_file(dir_ / ".gitignore", ""); }
    // Each call writes to the same path, so a loop over cases replaces the previous profile
    // instead of adding one beside it. The returned path goes straight into load_bios_config.
    fs::path write(const std::string &text) {
        const fs::path p = dir_ / "profiles" / "bios.toml";
        write_file(p, text);
        return p;
    }
    // Must name the same file as write(), because the expected messages are built from this text
    // while the loader is given the path.
    std::string path_text() { return VexilCastV4::path_to_utf8(dir_ / "profiles" / "bios.toml"); }
    ScratchDir dir_;
};

// Uses [game] instead of [program] and leaves out entry_pc, out_dir, strict and out_stem, so one
// load covers both the parsed values and the defaults.
TEST_F(BiosConfigTest, FullProfileFromGameTable) {
    const fs::path p = write(R"(
[game]
name = "Retail"
id = "scph5502"
rom = "images/scph5502.BIN"
load_address = "BFC00000"
text_size = "0x80000"
[game.image]
sha256 = "ab"
redistributable = true
[recompiler]
seeds = "seeds/bios.txt"
[[recompiler.bios_vectors]]
ram_addr = "A0"
index_reg = 9
table_rom_addr = "BFC10000"
table_count = 192
[[recompiler.bios_vectors]]
ram_addr = "B0"
index_reg = 9
table_rom_addr = "BFC10300"
table_count = 94
table_ram_addr = "874"
[[recompiler.bios_aliases]]
ram_addr = "500"
target_key = "BFC06000"
[recompiler.address_model]
normalize_mask = "1FFFFFFF"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "BFC10000"
rom_hi = "BFC18000"
ram_lo = "500"
runtime_base = "80000500"
dispatch_key = "ram"
kernel_bless = true
[[recompiler.address_model.copy]]
name = "shell"
rom_lo = "BFC18000"
rom_hi = "BFC80000"
ram_lo = "80030000"
runtime_base = "80030000"
dispatch_key = "rom"
[[recompiler.install_slots]]
ram_addr = "A40"
[[recompiler.install_slots]]
ram_addr = "A80"
len = "20"
resume = "fallthrough"
[[recompiler.install_slots]]
ram_addr = "AC0"
resume = "none"
[recompiler.runtime_exports]
shell_entry_phys = "30000"
deliver_event_ret = "BFC04F00"
)");
    const BiosConfig c = load_bios_config(p);
    EXPECT_EQ(c.config_path, p);
    EXPECT_EQ(c.project_root, dir_.path());
    EXPECT_EQ(c.name, "Retail");
    EXPECT_EQ(c.id, "scph5502");
    // The relative path is joined to the project root, not to profiles/ where the TOML file sits.
    // No ROM exists on disk here, and the configured path still comes back unchanged.
    EXPECT_EQ(c.rom, dir_ / "images/scph5502.BIN");
    EXPECT_EQ(c.load_address, 0xBFC00000u);
    // entry_pc is absent from the profile and takes the value of load_address.
    EXPECT_EQ(c.entry_pc, 0xBFC00000u);
    // Written as "0x80000" here and as "80000" in kProgram: the prefix is optional and both are
    // read as hex.
    EXPECT_EQ(c.text_size, 0x80000u);
    EXPECT_EQ(c.sha256, "ab");
    EXPECT_TRUE(c.redistributable);
    EXPECT_EQ(c.seeds, dir_ / "seeds/bios.txt");
    // From here to out_stem the profile gives no value. The output directory default is placed
    // under the project root, and strict is on unless a profile turns it off.
    EXPECT_EQ(c.out_dir, dir_ / "generated");
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.out_stem, "scph5502");
    ASSERT_EQ(c.bios_vectors.size(), 2u);
    // The first vector has no table_ram_addr, which is stored as 0. Counts and registers are plain
    // TOML integers, while addresses are hex strings, so table_count 94 is decimal but "B0" is
    // 0xB0.
    EXPECT_EQ(c.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(c.bios_vectors[1].ram_addr, 0xB0u);
    EXPECT_EQ(c.bios_vectors[1].table_count, 94);
    EXPECT_EQ(c.bios_vectors[1].table_ram_addr, 0x874u);
    ASSERT_EQ(c.bios_aliases.size(), 1u);
    EXPECT_EQ(c.bios_aliases[0].target_key, 0xBFC06000u);
    ASSERT_EQ(c.copies.size(), 2u);
    // dispatch_key "ram" becomes true and "rom" becomes false; other words are refused, as the
    // refusal test shows. The second copy omits kernel_bless and gets false.
    EXPECT_TRUE(c.copies[0].dispatch_from_ram);
    EXPECT_TRUE(c.copies[0].kernel_bless);
    EXPECT_EQ(c.copies[1].name, "shell");
    EXPECT_FALSE(c.copies[1].dispatch_from_ram);
    EXPECT_FALSE(c.copies[1].kernel_bless);
    ASSERT_EQ(c.install_slots.size(), 3u);
    // The first slot gives only ram_addr, so it shows the defaults: length 0x10 and resume by
    // jalr. The second gives len "20", which is hex and therefore 32 bytes, not 20.
    EXPECT_EQ(c.install_slots[0].len, 0x10u);
    EXPECT_EQ(c.install_slots[0].resume, BiosInstallResume::Jalr);
    EXPECT_EQ(c.install_slots[1].len, 0x20u);
    EXPECT_EQ(c.install_slots[1].resume, BiosInstallResume::Fallthrough);
    EXPECT_EQ(c.install_slots[2].resume, BiosInstallResume::None);
    EXPECT_EQ(c.shell_entry_phys, 0x30000u);
    EXPECT_EQ(c.deliver_event_ret, 0xBFC04F00u);
}

TEST_F(BiosConfigTest, ProgramTableWinsAndOptionalKeysOverride) {
    // entry_pc follows kProgram directly and so belongs to [program]. The [game] table that comes
    // next offers a competing name, which must lose even though it appears later in the file.
    const BiosConfig c = load_bios_config(write(kProgram + "entry_pc = \"BFC00100\"\n" +
                                                "[game]\nname = \"Other\"\n" + kRecompiler +
                                                "out_dir = \"/abs/out\"\nstrict = false\nout_stem = \"kern\"\n"));
    EXPECT_EQ(c.name, "Retail");
    EXPECT_EQ(c.entry_pc, 0xBFC00100u);
    // An absolute out_dir is kept as written, unlike the relative paths, which are joined to the
    // project root.
    EXPECT_EQ(c.out_dir, fs::path("/abs/out"));
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.out_stem, "kern");
    // With no [recompiler.runtime_exports] table the exports stay 0.
    EXPECT_EQ(c.shell_entry_phys, 0u);
}

TEST_F(BiosConfigTest, RomFoundByModelToken) {
    struct Case {
        // The rom value as written in the profile; it need not exist among the files.
        const char *value;
        std::vector<const char *> files;
        const char *want;  // relative to the project root
    };
    // In order: a file sharing the model token replaces the missing ROM; the search also reaches
    // images/bios and accepts .rom; scph9.txt has the token but not a ROM extension, so the
    // configured path is returned though absent; an existing exact file beats another name
    // carrying its token; and a directory at the configured path does not count as the ROM, so the
    // search goes on to y-scph1.bin.
    const std::vector<Case> cases = {
        // The second file's token is 5501, not SCPH5501.
        {"images/bios-scph5501.bin", {"images/SCPH-5501.bin", "images/PSX-SCPH5501.BIN"}, "images/PSX-SCPH5501.BIN"},
        {"images/x-scph7001.bin", {"images/bios/scph7001.rom"}, "images/bios/scph7001.rom"},
        {"images/x-scph9.bin", {"images/scph9.txt", "images/bios/readme.md"}, "images/x-scph9.bin"},
        {"images/exact.bin", {"images/exact.bin", "images/other-EXACT.bin"}, "images/exact.bin"},
        {"images/dir-scph1", {"images/dir-scph1/keep", "images/y-scph1.bin"}, "images/y-scph1.bin"},
    };
    for (const Case &c : cases) {
        // Files from an earlier case could satisfy the search of a later one, so the directory is
        // emptied before each set is written.
        fs::remove_all(dir_ / "images");
        for (const char *f : c.files) write_file(dir_ / f, "x");
        const BiosConfig cfg = load_bios_config(write("[program]\nname = \"n\"\nrom = \"" + std::string(c.value) +
                                                      "\"\nload_address = \"0\"\ntext_size = \"0\"\n" + kRecompiler));
        EXPECT_EQ(cfg.rom, dir_ / c.want) << c.value;
    }
}

TEST_F(BiosConfigTest, RefusalsCarryTheirMessages) {
    const std::string p = path_text();
    struct Case {
        std::string text;
        std::string message;  // a prefix when it ends with '*'
    };
    // Most messages begin with the profile path, but hex parse errors begin with the field name.
    // "80010000zz" starts with valid digits and fails on its trailing text, while "zz" has no
    // digit to start from and is reported as a stoul failure. The install slot written as "a40" is
    // reported as 0x00000A40, so the message prints the parsed address, not the source text.
    const std::vector<Case> cases = {
        {"[program\n", "TOML syntax error in " + p + ": *"},
        {"[runtime]\nx = 1\n" + kProgram + kRecompiler,
         p + ": a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
             "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)"},
        {kRecompiler, p + ": missing [program] (or [game]) block"},
        {"[program]\nname = \"n\"\nload_address = \"0\"\n" + kRecompiler, p + ": [program] missing 'rom' or 'exe' field"},
        {kProgram, p + ": missing [recompiler] block"},
        {kProgram + "[recompiler]\nstrict = true\n", p + ": [recompiler] missing 'seeds' field"},
        {kProgram + kRecompiler + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         p + ": address_model.normalize_mask must be 0x1FFFFFFF"},
        {kProgram + kRecompiler +
             "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"0\"\nram_lo = \"0\"\n"
             "runtime_base = \"0\"\ndispatch_key = \"flash\"\n",
         p + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'flash'"},
        {kProgram + kRecompiler + "[[recompiler.install_slots]]\nram_addr = \"a40\"\nresume = \"jal\"\n",
         p + ": install_slots 0x00000A40: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jal'"},
        {"[program]\nname = \"n\"\nrom = \"r.bin\"\nload_address = \"80010000zz\"\ntext_size = \"0\"\n" + kRecompiler,
         "config field 'program.load_address': expected hex string, got '80010000zz' (trailing text)"},
        {"[program]\nname = \"n\"\nrom = \"r.bin\"\nload_address = \"0\"\ntext_size = \"zz\"\n" + kRecompiler,
         "config field 'program.text_size': expected hex string, got 'zz' (stoul)"},
        {kProgram + kRecompiler + "[recompiler.runtime_exports]\nshell_entry_phys = \"g\"\n",
         "config field 'runtime_exports.shell_entry_phys': expected hex string, got 'g' (stoul)"},
    };
    for (const Case &c : cases) {
        const std::string got = error_text([&] { load_bios_config(write(c.text)); });
        // For a prefix case the star is dropped and only that many characters of the result are
        // compared. The syntax error needs this because the parser's own description follows the
        // path.
        if (!c.message.empty() && c.message.back() == '*')
            EXPECT_EQ(got.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1)) << c.text;
        else
            EXPECT_EQ(got, c.message) << c.text;
    }
    // No test writes this file, so the refusal comes from the missing path, before there is any
    // text to parse.
    EXPECT_EQ(error_text([&] { load_bios_config(dir_ / "absent.toml"); }),
              "config file not found: " + VexilCastV4::path_to_utf8(dir_ / "absent.toml"));
    // A missing required key is the TOML library's own error.
    EXPECT_NE(error_text([&] { load_bios_config(write("[program]\nrom = \"r\"\n" + kRecompiler)); }), "");
}

}  // namespace
