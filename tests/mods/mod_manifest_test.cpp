/*
 * Builds manifest texts from small string helpers, writes each one into its own package folder and
 * checks how ModPackageManager::read_manifest answers. The helpers stack: a header ends in a
 * target table, a feature table follows, then options, patches and overlays that name that
 * feature. One table of cases drives two tests, the first comparing the reported message and the
 * second feeding the same texts to Python's TOML parser. The remaining tests inspect the filled
 * ModPackage, the refusal of links and large payloads, and the size and file-kind bounds on
 * manifest.toml and state.toml. Read failures are expected to start with the file's path and a
 * colon, which the message comparisons rely on.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_guard.h"
#include "config/toml_bounds_cases.h"
#include "mod_packages.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_manifest_test {

// Has the length and alphabet of a SHA-256 hex digest but is not computed from a disc. One entry
// in cases() removes the exact disc_sha256 line built from it, so the two spellings must stay in
// step.
const std::string DISC_SHA = std::string(64, 'd');
// Content of every payload.bin that make_package writes. The tests derive its digest with
// fingerprint_text, so this text can change without touching a hard-coded hash.
const std::string PAYLOAD = "overlay payload bytes";

// The extra keys go in before [[target]] because in TOML a bare key after a table header belongs
// to that table. Each line in keys needs its own newline. The text ends inside the target table,
// so whatever a caller appends should start with a new table header.
std::string head(int format_version, const std::string &keys = "") {
    return "format_version = " + std::to_string(format_version) +
           "\nid = \"demo.mod\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + keys +
           "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + DISC_SHA + "\"\n";
}

// One feature "main"; `tables` follow it.
std::string featured(int format_version, const std::string &tables, const std::string &keys = "") {
    // The feature table stays open at the end, so a caller may pass bare keys at the start of
    // tables and they become keys of this feature. Package-level keys have to go through keys
    // instead.
    return head(format_version, keys) + "[[feature]]\nid = \"main\"\nname = \"Main\"\n" + tables;
}

// Ends right after the default line, still inside the option table, so a caller can append one
// more key such as slider = true. The values are written without any check, which lets a case hold
// an invalid combination on purpose.
std::string int_option(const char *id, long long min, long long max, long long step, long long value) {
    return "[[option]]\nfeature = \"main\"\nid = \"" + std::string(id) + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
           "\nstep = " + std::to_string(step) + "\ndefault = " + std::to_string(value) + "\n";
}

// The address is written without quotes, so "0x80010000" becomes a TOML hexadecimal integer and
// not a string. The rest argument completes the patch table with replace, replace_from or fields
// and has to bring its own line ends.
std::string main_exe_patch(const std::string &address, const std::string &expected, const std::string &rest) {
    return "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + address + "\nexpected = \"" + expected +
           "\"\n" + rest;
}

// File name and digest are inserted exactly as given, so a case can name a path that leaves the
// package or a digest that does not fit the payload.
std::string overlay(const std::string &target, const std::string &file, const std::string &sha) {
    return "[[overlay]]\nfeature = \"main\"\ntarget = \"" + target + "\"\noffset = 0\nfile = \"" + file +
           "\"\nsha256 = \"" + sha + "\"\n";
}

// LUI t0 then ORI t0, t0, as little-endian words.
const char *LUI_ORI = "00 00 08 3C 00 00 08 35";

// Changes the first match and returns the text untouched when there is none. The from strings
// therefore have to follow the exact spelling that head() produces, or the case would run on an
// unmodified manifest.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Binary mode keeps the bytes on disk equal to those that were hashed. The stream is a temporary,
// so it is flushed and closed at the end of its statement, before a test opens the file.
void write_text(const std::filesystem::path &path, const std::string &text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A package folder holding the manifest and the payload "payload.bin".
std::filesystem::path make_package(const std::string &name, const std::string &manifest) {
    // Clearing the folder first removes links or files left under the same name. The payload is
    // written even if the manifest does not mention it. The result is the path of the manifest,
    // and callers reach the folder through parent_path().
    const std::filesystem::path dir = vx_test_process_dir("vx_mod_manifest_") / name;
    std::filesystem::remove_all(dir);
    write_text(dir / "payload.bin", PAYLOAD);
    write_text(dir / "manifest.toml", manifest);
    return dir / "manifest.toml";
}

// The message is what remains after the "<manifest path>: " prefix has been cut off by read_error.
struct ManifestCase {
    std::string text;
    std::string message;  // empty: accepted
};

// Many entries sit next to a neighbour on the other side of a limit. With range 0 to 10 and step
// 3, default 9 is reachable and 10 is not. Four bytes at 0xFFFFFFFC end exactly at 2^32, a fifth
// goes past it. Two bytes at sector offset 2046 end at 2048, a third crosses over. An option
// maximum of 65535 plus addend 1 is 65536, too big for u16le. Each text must also be well-formed
// TOML, since a second test parses them all.
std::vector<ManifestCase> cases() {
    // The real digest of payload.bin, so that an overlay case fails on the rule it is about and
    // not on the checksum.
    const std::string payload_sha = fingerprint_text(PAYLOAD);
    // Used with mips_lui_ori_u32, which writes a value into the immediates of two little-endian
    // words, at bytes 0-1 and 4-5. A replacement at offset 2 covers bytes 2-3 and is accepted; at
    // offset 4 it overlaps. The two refused guards break the register link: one LUI loads register
    // 0 while the ORI reads t0, and the other pair loads t0 but its ORI writes t1.
    const std::string mips_option = int_option("v", 0, 65535, 1, 0);
    return {
        // Package half.
        {featured(0, ""), "unsupported format_version"},
        {featured(14, ""), "unsupported format_version"},
        {featured(3, "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n"),
         "resources require format_version 5"},
        {"format_version = 1\nid = \"demo.mod\"\nversion = \"1.0.0\"\nname = \"Demo\"\n",
         "package has no [[target]] entries"},
        {head(1, "feature = []\n"), "package has no [[feature]] entries"},
        {featured(1, "", "source_url = \"ftp://x\"\n"), "source URL must use http or https"},
        {featured(1, int_option("n", 0, 10, 3, 9)), ""},
        {featured(1, int_option("n", 0, 10, 3, 10)), "invalid integer bounds/default"},
        {featured(11, int_option("n", 0, 10, 1, 0) + "slider = true\n"),
         "binding/slider options require format_version 12"},
        {featured(8,
                  "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"psx-mode2\"\n"
                  "size = 1051200000\nsha256 = \"" +
                      DISC_SHA + "\"\n"),
         ""},
        {featured(8,
                  "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"psx-mode2\"\n"
                  "size = 1051200001\nsha256 = \"" +
                      DISC_SHA + "\"\n"),
         "invalid verified media identity or format"},
        {featured(9, "[[resource]]\nfeature = \"main\"\nid = \"donor\"\nlabel = \"Donor\"\ninput_only = true\n"),
         "source inputs require a trusted preparer"},
        {featured(7, "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"f\"\nx = 1\n"),
         "requirement has unknown field: x"},
        {replaced(featured(1, ""), "version = \"1.0.0\"", "version = \"1.0.0-x/../../y\""), "invalid semantic version"},
        // Content half.
        {featured(1, main_exe_patch("0xFFFFFFFC", "00112233", "replace = \"44556677\"\n")), ""},
        {featured(1, main_exe_patch("0xFFFFFFFC", "0011223344", "replace = \"4455667788\"\n")),
         "main_exe patch exceeds 32-bit guest address space"},
        {featured(1,
                  "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 2046\nexpected = \"0011\"\n"
                  "replace = \"2233\"\n"),
         ""},
        {featured(1,
                  "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 2046\nexpected = \"001122\"\n"
                  "replace = \"223344\"\n"),
         "disc patch may not cross a sector boundary"},
        {featured(2, int_option("v", 0, 65535, 1, 0) +
                         main_exe_patch("0x80010000", "0000",
                                        "replace_from = { option = \"v\", encoding = \"u16le\", addend = 1 }\n")),
         "replace_from option range/addend does not fit encoding"},
        {featured(4, int_option("v", 0, 255, 1, 0) +
                         main_exe_patch("0x80010000", "000000",
                                        "fields = [ { option = \"v\", encoding = \"u16le\" }, "
                                        "{ offset = 1, option = \"v\", encoding = \"u8\" } ]\n")),
         "sparse patch fields overlap"},
        {featured(4, mips_option + main_exe_patch("0x80010000", LUI_ORI,
                                                  "fields = [ { option = \"v\", encoding = \"mips_lui_ori_u32\" }, "
                                                  "{ offset = 2, replace = \"AABB\" } ]\n")),
         ""},
        {featured(4, mips_option + main_exe_patch("0x80010000", LUI_ORI,
                                                  "fields = [ { option = \"v\", encoding = \"mips_lui_ori_u32\" }, "
                                                  "{ offset = 4, replace = \"AABB\" } ]\n")),
         "sparse patch fields overlap"},
        {featured(3,
                  mips_option + main_exe_patch("0x80010000", "00 00 00 3C 00 00 00 35",
                                               "replace_from = { option = \"v\", encoding = \"mips_lui_ori_u32\" }\n")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {featured(3,
                  mips_option + main_exe_patch("0x80010000", "00 00 08 3C 00 00 09 35",
                                               "replace_from = { option = \"v\", encoding = \"mips_lui_ori_u32\" }\n")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {featured(4, int_option("n", 0, 10, 2, 0) +
                         main_exe_patch("0x80010000", "00",
                                        "replace = \"01\"\n"
                                        "when_integer = { option = \"n\", op = \"eq\", value = 5 }\n")),
         "when_integer equality value is not selectable"},
        {featured(4, int_option("n", 0, 10, 2, 0) +
                         main_exe_patch("0x80010000", "00",
                                        "replace = \"01\"\n"
                                        "when_integer = { option = \"n\", op = \"lt\", value = 5 }\n")),
         ""},
        {featured(
             1, "[[patch]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n"),
         ""},
        {featured(1, overlay("disc", "payload.bin", payload_sha)), "overlay target must be disc_raw or disc_user"},
        {featured(1, overlay("disc_raw", "payload.bin", payload_sha)), ""},
        {replaced(featured(1, overlay("disc_raw", "payload.bin", payload_sha)), "disc_sha256 = \"" + DISC_SHA + "\"\n",
                  ""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {featured(1, overlay("disc_raw", "payload.bin", std::string(64, '0'))), "overlay payload checksum failed"},
        {featured(1, overlay("disc_raw", "../x", payload_sha)), "overlay file path is unsafe"},
        {featured(1, overlay("disc_raw", "missing.bin", payload_sha)), "cannot open "},
        {featured(11, "[[plugin]]\nfeature = \"main\"\nid = \"host.tool\"\nnetplay = \"host_only\"\n" +
                          main_exe_patch("0x80010000", "00", "replace = \"01\"\n")),
         "feature main: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local "
         "files"},
        {head(5) + "[[plugin]]\nfeature = \"legacy\"\nid = \"p\"\n", "plugins require explicit [[feature]] ownership"},
    };
}

// Gives the failure text without its path prefix, or an empty string when the manifest was read.
// That lets one comparison cover accepted and refused cases. A missing prefix is reported here but
// does not stop the test.
std::string read_error(const std::filesystem::path &manifest) {
    ModPackage package;
    std::string error;
    if (ModPackageManager::read_manifest(manifest, package, &error)) return "";
    const std::string prefix = manifest.string() + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    // substr throws when its start lies beyond the end, so the start is capped for an error
    // shorter than the prefix.
    return error.substr(std::min(error.size(), prefix.size()));
}

}  // namespace mod_manifest_test

using namespace mod_manifest_test;

// The index names the folder and appears in the failure output, so a failing entry can be found in
// the table by position.
TEST(ModManifest, MessagesOfTheFirstFailure) {
    const std::vector<ManifestCase> all = cases();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::filesystem::path manifest = make_package("case" + std::to_string(i), all[i].text);
        const std::string message = read_error(manifest);
        // This message ends in a path that depends on the temporary folder, so the table holds its
        // fixed start and the full text is put together here.
        if (all[i].message == "cannot open ") {
            EXPECT_EQ(message, "cannot open " + (manifest.parent_path() / "missing.bin").string()) << i;
        } else {
            EXPECT_EQ(message, all[i].message) << "case " << i << "\n" << all[i].text;
        }
    }
}

// Makes sure that a refusal expected in the table is due to a manifest rule and not to a typing
// error in the fixture. An independent parser is used, so the reader under test does not vouch for
// its own input.
TEST(ModManifest, FixturesAreValidToml) {
    // The system interpreter when there is one: wrappers around python3 can take seconds to start.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The script exits with 77 when tomllib cannot be imported. A file that does not parse raises
    // an exception, which makes Python exit with 1. Single quotes around the script let the double
    // quotes inside it reach Python.
    std::string command = python +
                          " -c 'import sys\ntry:\n import tomllib\nexcept ImportError:\n sys.exit(77)\n"
                          "for f in sys.argv[1:]: tomllib.load(open(f, \"rb\"))'";
    const std::vector<ManifestCase> all = cases();
    // All paths go on one command line, so the interpreter starts once for the whole table.
    for (std::size_t i = 0; i < all.size(); ++i)
        command += " " + make_package("toml" + std::to_string(i), all[i].text).string();
    const int status = guarded_system(command);
    // The result is a wait status, so it must be a normal exit before an exit code can be taken
    // from it. A child ended by a signal fails the test here.
    ASSERT_TRUE(WIFEXITED(status));
    // 127 is the shell's code for a command it cannot find. Both codes mean that the tool is
    // absent and say nothing about the fixtures.
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 127) GTEST_SKIP() << "no python3 with tomllib";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Shows the two ways a value of the wrong type is handled: format_version and author stop the read
// with a cast error, while a text in hidden counts as false and the read goes on.
TEST(ModManifest, TomlReaderMessagesAndFallbacks) {
    ModPackage package;
    std::string error;
    const std::filesystem::path as_text =
        make_package("fv_text", replaced(featured(1, ""), "format_version = 1", "format_version = \"1\""));
    EXPECT_FALSE(ModPackageManager::read_manifest(as_text, package, &error));
    EXPECT_NE(error.find("bad_cast to integer"), std::string::npos) << error;

    EXPECT_NE(read_error(make_package("author_int", featured(1, "", "author = 3\n"))).find("bad_cast to string"),
              std::string::npos);
    // The syntax error's own wording is left open; just the path prefix is required.
    const std::filesystem::path syntax = make_package("syntax", "format_version = = 1\n");
    EXPECT_FALSE(ModPackageManager::read_manifest(syntax, package, &error));
    EXPECT_EQ(error.rfind(syntax.string() + ": ", 0), 0u);

    // These bare keys come directly after the feature's name line and so extend that feature
    // table.
    const std::filesystem::path hidden =
        make_package("hidden_text", featured(1, "hidden = \"yes\"\ndefault_enabled = true\n"));
    ASSERT_TRUE(ModPackageManager::read_manifest(hidden, package, &error)) << error;
    // Has to be fatal, because the checks below index the first feature.
    ASSERT_EQ(package.features.size(), 1u);
    EXPECT_FALSE(package.features[0].hidden);
    EXPECT_TRUE(package.features[0].default_enabled);
    EXPECT_FALSE(package.features[0].legacy);
}

// With no [[feature]] table, the reader makes one feature called "legacy" that takes its name,
// author and channel from the package. Options and patches that name no feature are assigned to
// it.
TEST(ModManifest, WholePackageReadsOneLegacyFeature) {
    ModPackage package;
    std::string error;
    const std::filesystem::path manifest = make_package(
        "whole", head(3, "author = \"Ann\"\nchannel = \"experimental\"\nsource_url = \"https://x.org\"\n") +
                     "[[option]]\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = true\n"
                     "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\n"
                     "replace = \"01\"\nwhen_option = \"on\"\nwhen_value = \"true\"\n");
    ASSERT_TRUE(ModPackageManager::read_manifest(manifest, package, &error)) << error;
    EXPECT_EQ(package.package_dir, manifest.parent_path());
    // The manifest gives a source_url but no name for it, so this text is the reader's own
    // default.
    EXPECT_EQ(package.source_name, "Project page");
    ASSERT_EQ(package.features.size(), 1u);
    const ModFeature &legacy = package.features[0];
    EXPECT_EQ(legacy.id, "legacy");
    EXPECT_TRUE(legacy.legacy);
    EXPECT_EQ(legacy.name, "Demo");
    EXPECT_EQ(legacy.author, "Ann");
    EXPECT_EQ(legacy.channel, ModChannel::experimental);
    ASSERT_EQ(package.options.size(), 1u);
    EXPECT_EQ(package.options[0].feature, "legacy");
    EXPECT_EQ(package.options[0].default_value, "false");  // a TOML boolean falls back
    ASSERT_EQ(package.patches.size(), 1u);
    const ModPatch &patch = package.patches[0];
    EXPECT_EQ(patch.feature, "legacy");
    EXPECT_EQ(patch.offset, 0x80010000);
    EXPECT_EQ(patch.replace, std::vector<std::uint8_t>{1});
    EXPECT_EQ(patch.when_option, "on");
    // The when_option and when_value pair is also turned into one entry of the general condition
    // list, so the same rule can be found in both forms.
    EXPECT_EQ(patch.conditions, (ModConditions{{"on", "true"}}));
}

TEST(ModManifest, ContentFieldsAndHostOnlyFlag) {
    ModPackage package;
    std::string error;
    // Two features are needed. A feature with a host_only plugin may contribute only host_only
    // plugins and local files, so the option, patch and overlay belong to "main" and the plugin
    // and resource to "host".
    const std::string tables =
        int_option("v", 0, 65535, 1, 7) +
        main_exe_patch("0x80010000", LUI_ORI,
                       "order = 9\nfields = [ { option = \"v\", encoding = \"mips_lui_ori_u32\" }, "
                       "{ offset = 2, replace = \"AABB\" } ]\n") +
        overlay("disc_user", "payload.bin", fingerprint_text(PAYLOAD)) +
        "[[feature]]\nid = \"host\"\nname = \"Host\"\n"
        "[[plugin]]\nfeature = \"host\"\nid = \"host.tool\"\nnetplay = \"host_only\"\n"
        "[[resource]]\nfeature = \"host\"\nid = \"notes\"\nlabel = \"Notes\"\n";
    const std::filesystem::path manifest = make_package("content", featured(11, tables));
    ASSERT_TRUE(ModPackageManager::read_manifest(manifest, package, &error)) << error;

    ASSERT_EQ(package.options.size(), 1u);
    // Defaults are kept as text, also for integer options.
    EXPECT_EQ(package.options[0].default_value, "7");
    ASSERT_EQ(package.patches.size(), 1u);
    const ModPatch &patch = package.patches[0];
    // The patch states its order, whereas the overlay below states none and is expected to get 0.
    EXPECT_EQ(patch.order, 9);
    ASSERT_EQ(patch.fields.size(), 2u);
    EXPECT_EQ(patch.fields[0].encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_EQ(patch.fields[0].option, "v");
    EXPECT_EQ(patch.fields[1].offset, 2);
    EXPECT_EQ(patch.fields[1].replace, (std::vector<std::uint8_t>{0xAA, 0xBB}));
    ASSERT_EQ(package.overlays.size(), 1u);
    const ModOverlay &disc = package.overlays[0];
    EXPECT_EQ(disc.target, ModPatchTarget::disc_user);
    // The relative name from the manifest is resolved against the package folder, and the size is
    // that of the payload, as the manifest does not declare one.
    EXPECT_EQ(disc.file, manifest.parent_path() / "payload.bin");
    EXPECT_EQ(disc.size, PAYLOAD.size());
    EXPECT_EQ(disc.order, 0);
    ASSERT_EQ(package.features.size(), 2u);
    // No feature table carries this flag. It follows from the netplay value of the plugin the
    // feature owns.
    EXPECT_FALSE(package.features[0].host_only);
    EXPECT_TRUE(package.features[1].host_only);
    ASSERT_EQ(package.plugins.size(), 1u);
    EXPECT_TRUE(package.plugins[0].host_only);
}

// Each refusal here depends on the state of the file system, so the manifests are written first
// and the files around them are changed afterwards.
TEST(ModManifest, LinksAndLargePayloadsStayRefused) {
    const std::filesystem::path outside = vx_test_process_dir("vx_mod_manifest_") / "outside.bin";
    write_text(outside, PAYLOAD);
    const std::string sha = fingerprint_text(PAYLOAD);

    const std::filesystem::path linked =
        make_package("linked", featured(1, overlay("disc_raw", "inner/payload.bin", sha)));
    // The link leads out of the package to the folder above it. The rename below gives the file
    // there the expected name, so inner/payload.bin exists with the right digest and the path
    // leaving the package is the remaining reason to refuse it.
    std::filesystem::create_directory_symlink(outside.parent_path(), linked.parent_path() / "inner");
    std::filesystem::rename(outside, outside.parent_path() / "payload.bin");
    EXPECT_EQ(read_error(linked), "overlay file path is unsafe");

    // The same manifest is read three times: with the patch asset missing, with a link to a file
    // outside, and with a regular file in the folder.
    const std::filesystem::path derived =
        make_package("derived", head(1) + "[[derived_disc]]\npatch = \"game.vcdiff\"\npatch_sha256 = \"" + sha +
                                    "\"\noutput_size = 10\noutput_sha256 = \"" + sha + "\"\n");
    EXPECT_EQ(read_error(derived), "derived_disc patch asset is missing: game.vcdiff");
    std::filesystem::create_symlink(outside.parent_path() / "payload.bin", derived.parent_path() / "game.vcdiff");
    EXPECT_EQ(read_error(derived), "derived_disc patch path is unsafe");
    std::filesystem::remove(derived.parent_path() / "game.vcdiff");
    // This content does not have the digest given in patch_sha256, and the read still succeeds, so
    // reading a manifest does not compare that digest.
    write_text(derived.parent_path() / "game.vcdiff", "patch");
    EXPECT_EQ(read_error(derived), "");

    const std::filesystem::path large = make_package("large", featured(1, overlay("disc_raw", "payload.bin", sha)));
    // One byte over the limit. The grown file no longer matches its digest either, so the expected
    // message shows that the size is judged first.
    std::filesystem::resize_file(large.parent_path() / "payload.bin", MOD_READ_FILE_LIMIT + 1);
    EXPECT_EQ(read_error(large), "archive is too large");
}

// The parameter is an index into the kinds array in the test body.
class ManifestBounds : public testing::TestWithParam<int> {};

// A manifest or a selection file past a bound, or not a regular file, is
// refused by name with what is wrong, as its syntax error is. One kind of
// file a test, each its own time.
TEST_P(ManifestBounds, ManifestsAndTheSelectionFileAreReadWithinBounds) {
    // The valid manifest matters for both kinds, since the selection test builds its manager over
    // this folder and selects demo.mod.
    const std::filesystem::path root = make_package("bounds", head(1)).parent_path();
    struct Kind {
        std::filesystem::path file;
        std::string body;
        std::size_t max_bytes;
        // Besides returning the error text, each loader looks for one value from the body, so a
        // read that reports success but yields nothing still fails. The lambdas hold references to
        // locals of the test and must not outlive it.
        std::function<std::string()> load;  // the error text, empty when the body was read
    };
    // The order is tied to the parameter values and to the names given in
    // INSTANTIATE_TEST_SUITE_P: 0 is the manifest and 1 is the selection file.
    const Kind kinds[] = {
        {root / "manifest.toml", head(1), TOML_MANIFEST_MAX_BYTES,
         [&] {
             ModPackage package;
             std::string error;
             if (!ModPackageManager::read_manifest(root / "manifest.toml", package, &error)) return error;
             return package.id == "demo.mod" ? std::string() : "package not read";
         }},
        {root / "state.toml", "format_version = 2\n[quick_mods]\n\"demo.mod\" = true\n", TOML_MOD_STATE_MAX_BYTES,
         [&] {
             ModPackageManager manager(root);
             std::string error;
             if (!manager.load_state(&error)) return error;
             return manager.quick_mods.count("demo.mod") ? std::string() : "selection not read";
         }},
    };
    const Kind &kind = kinds[GetParam()];
    for (const TomlBoundsCase &c : toml_bounds_cases(kind.body, kind.max_bytes)) {
        SCOPED_TRACE(kind.file.filename().string() + ": " + c.what);
        // remove_all copes with whatever the previous case left at this path, a directory
        // included, and with nothing being there.
        std::filesystem::remove_all(kind.file);
        c.make(kind.file);
        const std::string reported = kind.load();
        // On refusal the comparison covers the path, the two characters of ": " and the reason.
        // Text after the reason, such as a parser's detail, may vary.
        if (c.reason.empty())
            EXPECT_EQ(reported, "");
        else
            EXPECT_EQ(reported.substr(0, kind.file.string().size() + 2 + c.reason.size()),
                      kind.file.string() + ": " + c.reason)
                << reported;
    }
    // Keeps the last case's file, which may be oversized or not a regular file, from staying
    // behind in the folder.
    std::filesystem::remove_all(kind.file);
}

INSTANTIATE_TEST_SUITE_P(Files, ManifestBounds, testing::Values(0, 1), [](const testing::TestParamInfo<int> &info) {
    return info.param == 0 ? std::string("manifest") : std::string("state");
});
