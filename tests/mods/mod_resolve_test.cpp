/*
 * Checks how a mod package manager turns a catalog of packages plus the user's selections into one
 * resolution plan: ordered packages, byte writes, overlays, plugins, resources and a content
 * fingerprint. Small builders make packages, patches and resources in memory, a fixture puts them
 * into a manager and resolves them, and table-driven tests compare the plan or its exact error
 * list with literals. Fingerprints are compared with recorded digests and with Python's hashlib
 * run over canonical texts spelled out by hand. Plugin and resolver registrations live outside the
 * manager, so the test class clears them around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "mod_packages.h"
#include "mod_plugins.h"
#include "mod_selection_util.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;
using namespace mod_selection_util;

namespace mod_resolve_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Root for the files the tests write. Callers pick different names below it, such as "root", "b",
// "short", "prep" and "lifetime", so that one test's files do not stand in for another's.
fs::path scratch() { return vx_test_process_dir("vx_mod_resolve_"); }

// Binary mode keeps line feeds as single bytes, which matters because the files are hashed and
// compared by length. The stream is a temporary, so it is flushed and closed when the statement
// ends and the file can be read right away.
void write_bytes(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The oracle: hashlib over texts the test writes itself, one python run
// for all of them.
std::vector<std::string> hashlib_sha256(const std::vector<std::string> &texts) {
    // Stays empty when no Python is configured; the calling test skips itself before it gets that
    // far.
    std::vector<std::string> digests;
#ifndef VX_PYTHON3
    (void)texts;
#else
    // The script prints one hex digest per file argument, in argument order, so the digest at
    // index i belongs to texts[i].
    std::string command = std::string(VX_PYTHON3) +
                          " -c \"import hashlib,sys;[print(hashlib.sha256(open(a,'rb').read()).hexdigest())"
                          " for a in sys.argv[1:]]\"";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const fs::path path = scratch() / ("canonical" + std::to_string(i) + ".txt");
        write_bytes(path, texts[i]);
        command += " '" + path.string() + "'";
    }
    std::istringstream lines(guarded_output(command));
    // One output line is one digest. Python on Windows ends lines with a carriage return and a
    // line feed, and getline removes just the line feed, so the rest is trimmed before comparing.
    for (std::string digest; std::getline(lines, digest);) {
        while (!digest.empty() && digest.back() == '\r') digest.pop_back();
        digests.push_back(digest);
    }
#endif
    return digests;
}

// Gives the package a wildcard target that matches the game and image the fixture resolves for.
// Without it a case would stop at the target check instead of reaching what it tests. The
// parameter is a copy, so the caller's package stays as it was.
ModPackage targeted(ModPackage package) {
    package.targets = {{"*", "", ""}};
    return package;
}

// A whole-package package, switched on by `enable`.
ModPackage whole(const std::string &id, const std::string &version = "1.0.0") {
    ModPackage package = targeted(package_of(id, version));
    package.features = {legacy_feature_of()};
    return package;
}

// Unlike a whole package, this needs no enable() call when its features are built with `true`:
// they count as on without any stored selection, while a feature built without it resolves as
// disabled.
ModPackage featured(const std::string &id, std::vector<ModFeature> features) {
    ModPackage package = targeted(package_of(id));
    package.features = std::move(features);
    return package;
}

// `expected` is the guard, the bytes that should be at the offset, and `replace` is what goes
// there. An empty `replace` makes a base for patches whose bytes come from an option or from
// fields.
ModPatch plain(const std::string &feature, std::uint64_t offset, Bytes expected, Bytes replace,
               ModPatchTarget target = ModPatchTarget::main_exe) {
    ModPatch patch;
    patch.feature = feature;
    patch.target = target;
    patch.offset = std::int64_t(offset);
    patch.expected = std::move(expected);
    patch.replace = std::move(replace);
    return patch;
}

// Guards a whole range but replaces parts of it. Field offsets count from the start of the patch:
// a patch at 0x930 with the field {2, {0x44}} changes the byte at 0x932 and leaves the other
// guarded bytes unowned.
ModPatch sparse(const std::string &feature, std::uint64_t offset, Bytes expected,
                std::vector<std::pair<std::int64_t, Bytes>> fields, ModPatchTarget target = ModPatchTarget::main_exe) {
    ModPatch patch = plain(feature, offset, std::move(expected), {}, target);
    for (auto &[at, bytes] : fields) {
        ModPatchField field;
        field.offset = at;
        field.replace = std::move(bytes);
        patch.fields.push_back(std::move(field));
    }
    return patch;
}

// Sets neither size nor digest, so the resource is known by its path alone and the file need not
// exist for the resolution to succeed.
ModResource resource_of(const std::string &feature, const std::string &id, const std::string &format = "file") {
    ModResource resource;
    resource.feature = feature;
    resource.id = id;
    resource.format = format;
    return resource;
}

// A verified resource whose packaged default holds `content`.
ModResource verified_of(const std::string &feature, const std::string &id, const std::string &content,
                        const std::string &default_value) {
    // Size and digest both come from `content`, so the file must hold exactly these bytes. With an
    // empty default the test has to select a path itself; otherwise the default names a file
    // inside the package folder.
    ModResource resource = resource_of(feature, id);
    resource.size = content.size();
    resource.sha256 = fingerprint_text(content);
    resource.default_value = default_value;
    return resource;
}

// Fills the catalog and the selections directly instead of scanning a mods root, so a case needs
// files on disk only when it uses overlays or verified resources.
struct Fixture {
    ModPackageManager manager{scratch() / "root"};

    void add_package(ModPackage package) { add(manager.catalog, std::move(package)); }
    // Indexing creates the selection if there is none yet. This is the package-level switch that
    // packages made by whole() depend on.
    void enable(const std::string &id) { manager.selections[id].enabled = true; }
    void enable(const std::string &id, const std::string &feature) {
        manager.selections[id].features[feature] = chosen(true);
    }
    // Game and image are fixed, so a package aimed at "SLES-99999" is refused. Note the argument
    // order: the skip flag comes first here but last in the manager's own resolve.
    ModResolution resolve(bool skip_prepared_media = false, const std::string &disc = "") const {
        return manager.resolve("SLUS-00001", "exe", disc, skip_prepared_media);
    }
};

std::string joined(const std::vector<std::string> &texts) {
    std::string out;
    for (const std::string &text : texts) out += text + "\n";
    return out;
}

// A write as the tests compare it: plain "target@offset:guard>replace",
// sparse "target@offset:guard:[offset=bytes]...", then the owner.
std::string write_text(const ModResolution::Write &write) {
    // Offsets are printed in decimal, so a patch at 0x10 reads "main_exe@16", while the canonical
    // fingerprint text writes the same kind of offset in hex.
    std::string text = std::string(patch_target_name(write.target)) + "@" + std::to_string(write.offset) + ":" +
                       hex_bytes(write.expected);
    // A write with no fields is shown as plain, even if its replacement were empty; one with
    // fields shows just the fields, each with its decimal offset inside the guard.
    if (write.fields.empty()) text += ">" + hex_bytes(write.replace);
    for (const auto &field : write.fields) text += ":[" + std::to_string(field.offset) + "=" + hex_bytes(field.bytes) + "]";
    return text + " " + write.package + "/" + write.feature;
}

// Keeps the plan's order, so comparing the result with a literal list checks the order of writes
// as well as their content.
std::vector<std::string> write_texts(const ModResolution &plan) {
    std::vector<std::string> texts;
    for (const auto &write : plan.writes) texts.push_back(write_text(write));
    return texts;
}

// An empty callback is enough, because the tests look at which plugins a plan lists and not at
// what they do when run.
void activation() {}

// The registries are reached through free functions and so outlive any one manager. Clearing them
// before a test matters for the cases that expect plugin "x" or resolver "r" to be unavailable;
// clearing them afterwards keeps entries from leaking into other suites.
class ModResolve : public testing::Test {
protected:
    void SetUp() override {
        mod_clear_registered_plugins();
        mod_clear_builtin_resolvers();
    }
    void TearDown() override { SetUp(); }
};

// Literal digests pin the format even where Python is missing. Changing the canonical text, be it
// a separator, a number base or the order of lines, changes them too. An empty catalog still
// resolves and has a fingerprint, whereas a failed plan has none.
TEST_F(ModResolve, GoldenFingerprints) {
    Fixture none;
    const ModResolution empty = none.resolve();
    ASSERT_TRUE(empty.ok) << joined(empty.errors);
    EXPECT_EQ(empty.fingerprint, "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
    EXPECT_TRUE(empty.packages.empty());

    Fixture four;
    ModPackage p = whole("p");
    p.patches = {plain("legacy", 0x100, {0x0A, 0x0B}, {0x00, 0xFF})};
    four.add_package(p);
    four.enable("p");
    const ModResolution plan = four.resolve();
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    EXPECT_EQ(plan.fingerprint, "0a1d549df731a47739d30b04d5bb1724ba8a341d9cbd20e1706b5fb56d7459c4");
    ASSERT_EQ(plan.packages.size(), 1u);
    EXPECT_EQ(plan.packages[0]->id, "p");
    EXPECT_TRUE(plan.errors.empty());
    EXPECT_EQ(plan.selections.count("p"), 1u);
}

// Each case builds a catalog and the canonical text it must hash to.
struct FingerprintCase {
    const char *name;
    std::function<void(Fixture &)> build;
    // Hashed byte for byte, so number bases, separators and the final line feed all count.
    std::string text;
};

TEST_F(ModResolve, FingerprintIsTheHashOfTheCanonicalText) {
#ifndef VX_PYTHON3
    // Returns from the test at once, so the code below still compiles without Python but does not
    // run.
    GTEST_SKIP() << "python3 not found";
#endif
    // Both plugins must be known before any case resolves, since a plan naming an unregistered
    // plugin fails instead of yielding a fingerprint.
    ASSERT_TRUE(mod_register_activation_plugin("hud.plugin", activation));
    ASSERT_TRUE(mod_register_activation_plugin("core.plugin", activation));
    const fs::path donor = scratch() / "donor.bin";
    write_bytes(donor, "DONR");
    const std::string donor_sha = fingerprint_text(std::string("DONR"));
    // The leading "source_disc=d1" line comes from the disc argument passed in the loop below, not
    // from any package. The resource case captures `donor` and `donor_sha` by reference, which
    // works because the cases are built while this function is still running.
    const FingerprintCase cases[] = {
        {"sparse disc write",
         [](Fixture &f) {
             ModPackage p = whole("p");
             p.patches = {sparse("legacy", 0x930, {0x11, 0x22, 0x33}, {{2, {0x44}}}, ModPatchTarget::disc_user)};
             f.add_package(p);
             f.enable("p");
         },
         "source_disc=d1\np@1.0.0\nfeature:legacy=enabled\nsparse_disc_user@930:guard=112233:owned=2=44,:p:legacy\n"},
        {"host-only feature leaves no trace; disabled options are written",
         [](Fixture &f) {
             ModFeature hud = feature_of("hud", true);
             // The feature, its option "size" and its plugin are all absent from the expected
             // text. The ordinary feature "extra" is off too, yet it is written as disabled
             // together with its option value.
             hud.host_only = true;
             ModPackage p = featured("p", {feature_of("main", true), hud, feature_of("extra")});
             p.options = {integer_of("hud", "size", 1, 9, "3"), integer_of("extra", "level", 0, 9, "2")};
             ModPlugin plugin;
             plugin.feature = "hud";
             plugin.id = "hud.plugin";
             plugin.host_only = true;
             ModPlugin core;
             core.feature = "main";
             core.id = "core.plugin";
             p.plugins = {plugin, core};
             p.patches = {plain("main", 0x200, {0x01}, {0x02})};
             f.add_package(p);
             // Storing a value does not switch the feature on: "extra" remains disabled, but the
             // stored 7 replaces the default 2 in the text.
             f.manager.selections["p"].features["extra"].values["level"] = "7";
         },
         "source_disc=d1\np@1.0.0\nfeature:main=enabled\nfeature:extra=disabled\nfeature:extra:level=7\n"
         "main_exe@200:01>02:p:main\nplugin:core.plugin:p:main\n"},
        {"verified resource writes format, size and digest; another its path",
         [&](Fixture &f) {
             ModPackage p = featured("p", {feature_of("main", true)});
             p.resources = {verified_of("main", "donor", "DONR", ""), resource_of("main", "art", "folder")};
             f.add_package(p);
             // The verified donor is written as format, size and digest, so its location does not
             // enter the fingerprint. The folder has no digest to vouch for its content, so its
             // path is written instead.
             f.manager.selections["p"].features["main"].resources = {{"donor", donor.string()}, {"art", "/x/art"}};
         },
         "source_disc=d1\np@1.0.0\nfeature:main=enabled\nresource:p:main:donor=file:4:" + donor_sha +
             "\nresource:p:main:art=/x/art\n"},
        {"derived disc size is decimal",
         [](Fixture &f) {
             ModPackage p = whole("p");
             ModDerivedDisc disc;
             disc.patch = "x.vcdiff";
             disc.patch_sha256 = "aa";
             disc.output_size = 512;
             disc.output_sha256 = "bb";
             p.derived_discs = {disc};
             // The same number as the disc's output size, shown in both bases: the patch offset
             // 512 appears as 200 in hex, the size as 512 in decimal.
             p.patches = {plain("legacy", 512, {0x01}, {0x02})};
             f.add_package(p);
             f.enable("p");
         },
         "source_disc=d1\np@1.0.0\nfeature:legacy=enabled\nmain_exe@200:01>02:p:legacy\n"
         "derived_disc:vcdiff:aa:512:bb:p\n"},
    };
    std::vector<std::string> texts;
    for (const FingerprintCase &c : cases) texts.push_back(c.text);
    const std::vector<std::string> digests = hashlib_sha256(texts);
    // Guards the indexing below: if Python failed or printed too few lines, the test stops here
    // instead of reading past the end of the digests.
    ASSERT_EQ(digests.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Fixture f;
        cases[i].build(f);
        const ModResolution plan = f.resolve(false, "d1");
        ASSERT_TRUE(plan.ok) << joined(plan.errors);
        EXPECT_EQ(plan.fingerprint, digests[i]);
    }
}

// Each case: the patch of feature "f" of package "P" with the option "o".
struct ConversionCase {
    const char *name;
    ModPatch patch;
    const char *value;  // stored for "o"; null keeps the default
    std::vector<std::string> writes;
    std::vector<std::string> errors;
};

// The option's encoding overlays the start of the guard and the remaining guard bytes are kept.
// With guard 05 06, the value 9 as u8 gives 09 06, and 258 (0x0102) as u16le gives 02 01. If the
// result equals the guard no write is made, unless `omit_when_default` is set: then the write is
// left out at the default and kept for any other value, even when its bytes match the guard.
ModPatch replace_from(bool omit_when_default, ModValueEncoding encoding = ModValueEncoding::u8) {
    ModPatch patch = plain("f", 0x10, {0x05, 0x06}, {});
    patch.replace_from_option = "o";
    patch.replace_from_encoding = encoding;
    patch.omit_when_default = omit_when_default;
    return patch;
}

// Adds a field whose bytes are encoded from an option at resolution, in contrast to the literal
// bytes that sparse() stores. The patch is taken and returned by value, so calls can be nested
// around other builders.
ModPatch with_field(ModPatch patch, const std::string &option, ModValueEncoding encoding, std::int64_t offset = 0) {
    ModPatchField field;
    field.offset = offset;
    field.option = option;
    field.encoding = encoding;
    patch.fields.push_back(field);
    return patch;
}

// The patch is active only while the option's integer value meets the comparison. With "greater
// than 4" the value 9 lets the write through and the default 3 drops it.
ModPatch when_integer(ModIntegerPredicateOp op, std::int64_t value) {
    ModPatch patch = plain("f", 0x60, {0x01}, {0x02});
    patch.has_when_integer = true;
    patch.when_integer_option = "o";
    patch.when_integer_op = op;
    patch.when_integer_value = value;
    return patch;
}

TEST_F(ModResolve, PatchConversion) {
    // The guard is a little-endian MIPS lui followed by an ori, both with a zero immediate. The
    // value 305419896 is 0x12345678: the upper half 0x1234 goes into the first instruction as 34
    // 12 at offset 0, the lower half 0x5678 into the second as 78 56 at offset 4. The opcode bytes
    // are not owned by the write.
    const ModPatch lui_ori = with_field(plain("f", 0x40, {0x00, 0x00, 0x01, 0x3C, 0x00, 0x00, 0x21, 0x34}, {}), "o",
                                        ModValueEncoding::mips_lui_ori_u32);
    // Two rows are easy to misread. The signed row compares the default 3 with -1: as signed
    // numbers it is not less or equal, so nothing is written, whereas an unsigned comparison would
    // see -1 as a huge number and write. The last row shows that a literal patch equal to its
    // guard is kept, though the same outcome from an option without `omit_when_default` is
    // dropped.
    const ConversionCase cases[] = {
        {"omitted at the default", replace_from(true), nullptr, {}, {}},
        {"kept when another value encodes to the guard", replace_from(true), "5", {"main_exe@16:0506>0506 P/f"}, {}},
        {"no write when the bytes equal the guard", replace_from(false), "5", {}, {}},
        {"u8 replacement", replace_from(false), "9", {"main_exe@16:0506>0906 P/f"}, {}},
        {"u16le replacement", replace_from(false, ModValueEncoding::u16le), "258", {"main_exe@16:0506>0201 P/f"}, {}},
        {"replace_from beyond u8", replace_from(false), "256", {}, {"P/f: could not encode replace_from option o"}},
        {"sparse u8 of 256", with_field(sparse("f", 0x20, {0x00, 0x00}, {}), "o", ModValueEncoding::u8), "256", {},
         {"P/f: could not encode sparse field option o"}},
        {"sparse u8 of 255", with_field(sparse("f", 0x20, {0x00, 0x00}, {}), "o", ModValueEncoding::u8, 1), "255",
         {"main_exe@32:0000:[1=ff] P/f"}, {}},
        {"lui/ori pair", lui_ori, "305419896", {"main_exe@64:0000013c00002134:[0=3412]:[4=7856] P/f"}, {}},
        {"literal field equal to the guard is dropped",
         sparse("f", 0x30, {0x01, 0x02, 0x03}, {{2, {0x09}}, {0, {0x01}}}), nullptr, {"main_exe@48:010203:[2=09] P/f"},
         {}},
        {"all fields dropped", sparse("f", 0x30, {0x01, 0x02}, {{0, {0x01, 0x02}}}), nullptr, {}, {}},
        {"integer predicate holds", when_integer(ModIntegerPredicateOp::gt, 4), "9", {"main_exe@96:01>02 P/f"}, {}},
        {"integer predicate fails at the default", when_integer(ModIntegerPredicateOp::gt, 4), nullptr, {}, {}},
        {"integer predicate le is signed", when_integer(ModIntegerPredicateOp::le, -1), nullptr, {}, {}},
        {"literal equal to the guard still writes", plain("f", 0x50, {0x07}, {0x07}), nullptr,
         {"main_exe@80:07>07 P/f"}, {}},
    };
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ModPackage p = featured("P", {feature_of("f", true)});
        // The range is wide on purpose of the table: 256 has to be a valid option value so that
        // the error comes from the u8 encoding, and the 32-bit instruction value must fit as well.
        // The default is 3.
        p.options = {integer_of("f", "o", 0, 4294967295, "3")};
        p.patches = {c.patch};
        f.add_package(p);
        // A null value leaves the selection untouched, so the option resolves to its default.
        if (c.value != nullptr) f.manager.selections["P"].features["f"].values["o"] = c.value;
        const ModResolution plan = f.resolve();
        EXPECT_EQ(plan.errors, c.errors);
        EXPECT_EQ(plan.ok, c.errors.empty());
        if (plan.ok) EXPECT_EQ(write_texts(plan), c.writes);
    }
}

// Two whole-package packages "a" and "b", each with its own patches and
// overlays; `payload` is written beside b's manifest as "b.bin".
struct AdmissionCase {
    const char *name;
    std::vector<ModPatch> a;
    std::vector<ModPatch> b;
    std::string payload;           // empty: b has no overlay
    std::string payload_manifest;  // what the manifest's digest was taken over
    // Counts are taken after equal entries have collapsed, so two identical writes from "a" and
    // "b" count as one.
    std::size_t writes;
    std::size_t overlays;
    std::string error;  // the one error, empty when the plan succeeds
    bool overlay_twice = false;
};

// Runs each row through a full resolution with both packages on. "a" is admitted first, so in a
// clash "b" is the one reported and "a" is the one it ran into.
TEST_F(ModResolve, WriteAndOverlayAdmission) {
    const auto at = [](std::uint64_t offset, Bytes guard, Bytes replace) {
        return plain("legacy", offset, std::move(guard), std::move(replace));
    };
    const auto disc = [](std::uint64_t offset, Bytes guard, Bytes replace) {
        return plain("legacy", offset, std::move(guard), std::move(replace), ModPatchTarget::disc_user);
    };
    // Reported ranges exclude their end and cover just the bytes that disagree. In the overlapping
    // run "a" writes 1, 2, 3 from 0x80 and "b" writes 2, 4 from 0x81; both agree on 0x81, so the
    // clash is 0x82-0x83. In the guard row the fields touch different bytes, but the guards expect
    // 00 and FF at 0x82. The overlay starts at 0x100, so 'C' falls on 0x102 and 'D' on 0x103,
    // where an 'X' collides.
    const AdmissionCase cases[] = {
        {"equal writes collapse", {at(0x80, {0, 0}, {1, 2})}, {at(0x80, {0, 0}, {1, 2})}, "", "", 1, 0, ""},
        {"other bytes at one address", {at(0x80, {0, 0}, {0x11, 0x22})}, {at(0x80, {0, 0}, {0x33, 0x22})}, "", "", 0,
         0, "b/legacy collides at main_exe:0x80-0x81 with a/legacy"},
        {"a later overlapping run", {at(0x80, {0, 0, 0}, {1, 2, 3})}, {at(0x81, {0, 0}, {2, 4})}, "", "", 0, 0,
         "b/legacy collides at main_exe:0x82-0x83 with a/legacy"},
        {"one differing guard byte", {sparse("legacy", 0x80, {0, 0, 0}, {{0, {0x11}}})},
         {sparse("legacy", 0x81, {0, 0xFF}, {{1, {0x22}}})}, "", "", 0, 0,
         "b/legacy has an incompatible guard at main_exe:0x82-0x83 with a/legacy"},
        {"overlapping guards, disjoint fields", {sparse("legacy", 0x80, {0, 0, 0, 0}, {{0, {0x11}}})},
         {sparse("legacy", 0x80, {0, 0, 0, 0}, {{2, {0x22, 0x33}}})}, "", "", 2, 0, ""},
        {"other targets never meet", {at(0x80, {0}, {1})}, {disc(0x80, {0}, {2})}, "", "", 2, 0, ""},
        {"overlay equal to a plain write", {disc(0x102, {0, 0}, {'C', 'D'})}, {}, "ABCDEF", "ABCDEF", 1, 1, ""},
        {"overlay one byte off", {disc(0x102, {0, 0}, {'C', 'X'})}, {}, "ABCDEF", "ABCDEF", 0, 0,
         "b/legacy collides at disc_user:0x103-0x104 with a/legacy"},
        {"equal overlays collapse", {}, {}, "ABCDEF", "ABCDEF", 0, 1, "", true},
        {"overlay edited after installation", {}, {}, "ABCDEG", "ABCDEF", 0, 0,
         "b/legacy: overlay payload changed after installation"},
    };
    for (const AdmissionCase &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ModPackage a = whole("a"), b = whole("b");
        a.patches = c.a;
        b.patches = c.b;
        // An empty payload means no overlay at all, which keeps the pure write rows free of files.
        if (!c.payload.empty()) {
            b.package_dir = scratch() / "b";
            write_bytes(b.package_dir / "b.bin", c.payload);
            ModOverlay overlay;
            overlay.feature = "legacy";
            overlay.target = ModPatchTarget::disc_user;
            overlay.offset = 0x100;
            overlay.file = b.package_dir / "b.bin";
            // Size and digest describe the manifest's version while the file holds `payload`.
            // "ABCDEG" against "ABCDEF" has the same length, so only the digest can reveal the
            // edit.
            overlay.size = c.payload_manifest.size();
            overlay.sha256 = fingerprint_text(c.payload_manifest);
            b.overlays = {overlay};
            if (c.overlay_twice) b.overlays.push_back(overlay);
        }
        f.add_package(a);
        f.add_package(b);
        f.enable("a");
        f.enable("b");
        const ModResolution plan = f.resolve();
        if (c.error.empty()) {
            ASSERT_TRUE(plan.ok) << joined(plan.errors);
            EXPECT_EQ(plan.writes.size(), c.writes);
            EXPECT_EQ(plan.overlays.size(), c.overlays);
            continue;
        }
        EXPECT_FALSE(plan.ok);
        EXPECT_EQ(plan.errors, std::vector<std::string>{c.error});
        // A failure leaves nothing behind: even the writes of "a", which had no fault of their
        // own, are absent from the plan.
        EXPECT_TRUE(plan.writes.empty() && plan.overlays.empty() && plan.packages.empty());
        EXPECT_TRUE(plan.fingerprint.empty());
        // Only clashes between two packages are checked for a structured diagnostic naming both
        // sides; the changed payload concerns "b" alone.
        if (c.error.find(" collides at ") != std::string::npos || c.error.find(" guard at ") != std::string::npos) {
            ASSERT_EQ(plan.diagnostics.size(), 1u);
            EXPECT_EQ(plan.diagnostics[0].message, c.error);
            EXPECT_EQ(plan.diagnostics[0].package, "b");
            EXPECT_EQ(plan.diagnostics[0].related_package, "a");
        }
    }
}

// Registers two fake resolvers and leaves a third name unknown, to cover an invalid result, a
// failure and an absent resolver. The manifest form is "builtin:" plus the registered name, and
// messages show the name without that prefix.
TEST_F(ModResolve, BuiltinResolverWrites) {
    ASSERT_TRUE(mod_register_builtin_resolver(
        "bad", [](const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &context,
                  std::vector<ModResolutionWrite> &writes, std::vector<std::string> &) {
            EXPECT_EQ(context.packages->count("p"), 1u);
            ModResolutionWrite write;
            // Two guard bytes face three replacement bytes. The callback still returns true, so
            // the rejection comes from the check on emitted writes and not from the resolver's own
            // result.
            write.offset = 0x10;
            write.expected = {1, 2};
            write.replace = {3, 4, 5};
            write.package = "p";
            write.feature = "legacy";
            writes.push_back(write);
            return true;
        }));
    // Fails without adding a message of its own, so the plan has to supply the general one.
    ASSERT_TRUE(mod_register_builtin_resolver(
        "silent", [](const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                     std::vector<ModResolutionWrite> &, std::vector<std::string> &) { return false; }));
    const struct {
        const char *resolver;
        std::string error;
    } cases[] = {
        {"builtin:bad", "p/legacy: resolver emitted invalid write"},
        {"builtin:silent", "p: built-in resolver failed"},
        {"builtin:r", "p: built-in resolver is unavailable: r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resolver);
        Fixture f;
        ModPackage p = whole("p");
        p.resolver = c.resolver;
        p.patches = {plain("legacy", 0x20, {1}, {2})};  // a builtin package's patches are not read
        f.add_package(p);
        f.enable("p");
        EXPECT_EQ(f.resolve().errors, std::vector<std::string>{c.error});
    }
}

struct ResolutionCase {
    const char *name;
    std::function<void(Fixture &)> build;
    // The full list in order, so an additional or repeated error fails the case as well.
    std::vector<std::string> errors;
};

TEST_F(ModResolve, ResolutionErrors) {
    const ResolutionCase cases[] = {
        {"another game",
         [](Fixture &f) {
             ModPackage p = whole("p");
             p.targets = {{"SLES-99999", "", ""}};
             f.add_package(p);
             f.enable("p");
             ModPackage off = whole("q");
             off.targets = {{"SLES-99999", "", ""}};
             f.add_package(off);  // switched off: not even checked
         },
         {"package does not target this game/image: p"}},
        {"pinned version not installed",
         [](Fixture &f) {
             f.add_package(whole("p"));
             f.enable("p");
             // The catalog holds just 1.0.0, and a pinned version is not replaced by another
             // installed one.
             f.manager.selections["p"].version = "9.9.9";
         },
         {"selected package/version is not installed: p"}},
        {"dependency not enabled",
         [](Fixture &f) {
             ModPackage a = whole("a");
             a.dependencies = {{"b", "*"}};
             f.add_package(a);
             // "b" is in the catalog but not switched on, which shows that being installed does
             // not satisfy a dependency.
             f.add_package(whole("b"));
             f.enable("a");
         },
         {"a requires enabled package b"}},
        {"dependency version",
         [](Fixture &f) {
             ModPackage a = whole("a");
             // A caret range stays within the major version, so the enabled 2.0.0 falls outside
             // ^1.0.0.
             a.dependencies = {{"b", "^1.0.0"}};
             f.add_package(a);
             f.add_package(whole("b", "2.0.0"));
             f.enable("a");
             f.enable("b");
         },
         {"a requires b ^1.0.0"}},
        {"cycle",
         [](Fixture &f) {
             // Each package requires the other, so no order can put both dependencies first. The
             // cycle is reported once, not once per member.
             ModPackage a = whole("a"), b = whole("b");
             a.dependencies = {{"b", "*"}};
             b.dependencies = {{"a", "*"}};
             f.add_package(a);
             f.add_package(b);
             f.enable("a");
             f.enable("b");
         },
         {"dependency cycle includes a"}},
        {"plugin not compiled in",
         [](Fixture &f) {
             ModPackage p = whole("p");
             ModPlugin plugin;
             plugin.feature = "legacy";
             plugin.id = "x";
             p.plugins = {plugin};
             f.add_package(p);
             f.enable("p");
         },
         {"p/legacy: trusted plugin is unavailable: x"}},
        {"two derived discs",
         [](Fixture &f) {
             for (const char *id : {"a", "b"}) {
                 ModPackage p = whole(id);
                 p.derived_discs = {ModDerivedDisc{}};
                 f.add_package(p);
                 f.enable(id);
             }
         },
         {"more than one derived-disc provider is active: a, b"}},
        {"conflicts reported by each side that declares them",
         [](Fixture &f) {
             ModPackage a = whole("a"), b = whole("b");
             a.conflicts = {"b"};
             // "c" is not in the catalog, and a declared conflict with an absent package yields no
             // error.
             b.conflicts = {"a", "c"};
             f.add_package(a);
             f.add_package(b);
             f.enable("a");
             f.enable("b");
         },
         {"a conflicts with b", "b conflicts with a"}},
        {"stored value outside the option's choices",
         [](Fixture &f) {
             ModPackage p = featured("p", {feature_of("main", true)});
             p.options = {choice_of("main", "mode", {"x", "y"}, "x")};
             f.add_package(p);
             f.manager.selections["p"].features["main"].values["mode"] = "z";
         },
         {"p/main: invalid value for mode"}},
        {"required resource without a path",
         [](Fixture &f) {
             ModPackage p = featured("p", {feature_of("main", true)});
             ModResource disc = resource_of("main", "disc");
             disc.required = true;
             // The optional resource also lacks a path but adds no error, so only the required one
             // is reported.
             p.resources = {disc, resource_of("main", "extra")};
             f.add_package(p);
         },
         {"p/main: required resource not selected: disc"}},
        {"resource overlay past the end of its resource",
         [](Fixture &f) {
             const fs::path dir = scratch() / "short";
             write_bytes(dir / "r.bin", "ABCD");
             ModPackage p = featured("p", {feature_of("main", true)});
             p.package_dir = dir;
             p.resources = {verified_of("main", "r", "ABCD", "r.bin")};
             ModOverlay overlay;
             overlay.feature = "main";
             overlay.resource = "r";
             // Starting at 2 and taking 3 bytes ends at 5, one past the 4-byte resource. The
             // resource itself matches its digest, so the bounds are what fails.
             overlay.resource_offset = 2;
             overlay.size = 3;
             overlay.sha256 = fingerprint_text(std::string("CD"));
             p.overlays = {overlay};
             f.add_package(p);
         },
         {"p/main: overlay resource is unavailable or out of bounds"}},
        {"a line feed in an option value",
         [](Fixture &f) {
             ModPackage p = featured("p", {feature_of("main", true), feature_of("off")});
             p.options = {choice_of("off", "mode", {"x"}, "x")};
             f.add_package(p);
             // The canonical text has one record per line, so this value would add a line reading
             // as a genuine "feature:main=enabled" record, and two different selections could
             // share a fingerprint. The feature is off, but options of disabled features are
             // written too, so they need the same check.
             f.manager.selections["p"].features["off"].values["mode"] = "x\nfeature:main=enabled";
         },
         {"p/off: option mode holds a line feed the content fingerprint cannot tell apart"}},
        {"a line feed in a resource path",
         [](Fixture &f) {
             ModPackage p = featured("p", {feature_of("main", true)});
             p.resources = {resource_of("main", "art", "folder")};
             f.add_package(p);
             // The same ambiguity through a path: an unverified resource is written by its path,
             // and the part after the line feed would read as a second record for "art".
             f.manager.selections["p"].features["main"].resources["art"] = "/x\nresource:p:main:art=/y";
         },
         {"p/main: resource art holds a line feed the content fingerprint cannot tell apart"}},
    };
    for (const ResolutionCase &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.build(f);
        const ModResolution plan = f.resolve();
        EXPECT_FALSE(plan.ok);
        EXPECT_EQ(plan.errors, c.errors);
        EXPECT_TRUE(plan.packages.empty() && plan.fingerprint.empty() && plan.selections.empty());
    }
}

TEST_F(ModResolve, DependenciesComeFirst) {
    // Insertion and enabling order are identical in both rounds, so the dependency alone accounts
    // for the change from "ab" to "ba".
    for (const bool a_needs_b : {false, true}) {
        Fixture f;
        ModPackage a = whole("a");
        if (a_needs_b) a.dependencies = {{"b", "^1.0.0"}};
        f.add_package(a);
        f.add_package(whole("b"));
        f.enable("a");
        f.enable("b");
        const ModResolution plan = f.resolve();
        ASSERT_TRUE(plan.ok) << joined(plan.errors);
        ASSERT_EQ(plan.packages.size(), 2u);
        EXPECT_EQ(plan.packages[0]->id + plan.packages[1]->id, a_needs_b ? "ba" : "ab");
    }
}

// A plugin id has a single owner within a plan. Naming it twice from the same feature collapses
// into one entry; naming it from two features is a collision, reported with "plugin:" and the id
// in place of an address range.
TEST_F(ModResolve, OnePluginPerId) {
    ASSERT_TRUE(mod_register_activation_plugin("shared", activation));
    ModPlugin one;
    one.id = "shared";
    one.feature = "f";
    ModPlugin two = one;
    two.feature = "g";

    Fixture twice;
    ModPackage same = featured("p", {feature_of("f", true)});
    same.plugins = {one, one};
    twice.add_package(same);
    const ModResolution collapsed = twice.resolve();
    ASSERT_TRUE(collapsed.ok) << joined(collapsed.errors);
    EXPECT_EQ(collapsed.plugins.size(), 1u);

    Fixture clash;
    ModPackage p = featured("p", {feature_of("f", true), feature_of("g", true)});
    p.plugins = {one, two};
    clash.add_package(p);
    const ModResolution plan = clash.resolve();
    EXPECT_FALSE(plan.ok);
    const std::string message = "p/g collides at plugin:shared with p/f";
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].message, message);
    EXPECT_EQ(plan.diagnostics[0].source, "plugin:shared");
    EXPECT_EQ(plan.errors, std::vector<std::string>{message});
}

// Package "a" has a prepare step and "b" has none; apart from offsets and the plugin they are
// alike. Skipping prepared media must therefore remove the resource-backed overlay and resource
// record of "a", and leave its write, plugin and file overlay as well as everything in "b".
TEST_F(ModResolve, SkipPreparedMediaDropsOnlyResourceContent) {
    ASSERT_TRUE(mod_register_activation_plugin("core.plugin", activation));
    const fs::path dir = scratch() / "prep";
    write_bytes(dir / "file.bin", "FILE");
    write_bytes(dir / "donor.bin", "xxRESxx");
    const auto package = [&](const std::string &id, const std::string &prepare) {
        ModPackage p = featured(id, {feature_of("main", true)});
        p.prepare = prepare;
        p.package_dir = dir;
        // The two packages get different offsets here and for the overlays below, so that neither
        // collides with the other.
        p.patches = {plain("main", id == "a" ? 0x10 : 0x20, {1}, {2})};
        p.resources = {verified_of("main", "donor", "xxRESxx", "donor.bin")};
        ModOverlay from_file;
        from_file.feature = "main";
        from_file.target = ModPatchTarget::disc_user;
        from_file.offset = id == "a" ? 0 : 0x100;
        from_file.file = dir / "file.bin";
        from_file.size = 4;
        from_file.sha256 = fingerprint_text(std::string("FILE"));
        // Copied from the file overlay and then switched to another source: the file is cleared
        // and the resource named instead. Taking 3 bytes at offset 2 of "xxRESxx" gives "RES", and
        // the digest covers that slice, not the whole resource.
        ModOverlay from_resource = from_file;
        from_resource.file.clear();
        from_resource.offset += 0x10;
        from_resource.resource = "donor";
        from_resource.resource_offset = 2;
        from_resource.size = 3;
        from_resource.sha256 = fingerprint_text(std::string("RES"));
        p.overlays = {from_file, from_resource};
        ModPlugin plugin;
        plugin.feature = "main";
        plugin.id = "core.plugin";
        // Only "a" carries the plugin, so a count of one in both rounds shows that skipping does
        // not drop it.
        if (id == "a") p.plugins = {plugin};
        return p;
    };
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        Fixture f;
        f.add_package(package("a", "psx-extract"));
        f.add_package(package("b", ""));
        const ModResolution plan = f.resolve(skip);
        ASSERT_TRUE(plan.ok) << joined(plan.errors);
        std::string overlays, resources;
        for (const auto &overlay : plan.overlays)
            overlays += overlay.package + std::string(overlay.bytes.begin(), overlay.bytes.end()) + " ";
        for (const auto &resource : plan.resources) resources += resource.package + " ";
        EXPECT_EQ(plan.writes.size(), 2u);
        EXPECT_EQ(plan.plugins.size(), 1u);
        // The package id precedes each overlay's bytes, so the text shows which overlay went
        // missing: only "aRES" disappears.
        EXPECT_EQ(overlays, skip ? "aFILE bFILE bRES " : "aFILE aRES bFILE bRES ");
        EXPECT_EQ(resources, skip ? "b " : "a b ");
        if (!skip) {
            // One loaded vector per package serves its overlay and its record.
            ASSERT_EQ(plan.resources.size(), 2u);
            EXPECT_EQ(plan.resources[0].bytes->size(), 7u);
        }
    }
}

// A relative path the user chose is read beside the program (the folder
// holding the mods root), whatever the working folder; the resolution's
// records, the verified bytes and the launcher's path query agree on it.
TEST_F(ModResolve, RelativeResourceChoicesLieBesideTheProgram) {
    Fixture f;
    // The folder that holds the mods root, which is where relative choices are expected to lead.
    const fs::path program = f.manager.root.parent_path();
    write_bytes(program / "discs" / "donor.bin", "DONOR");
    ModPackage p = featured("p", {feature_of("main", true)});
    // Three kinds of choice: a relative path to a file that is not there, a relative path whose
    // content is verified, and an absolute path that has to come through unchanged. The first and
    // last carry no digest, so their files need not exist.
    p.resources = {resource_of("main", "preset"), verified_of("main", "donor", "DONOR", ""),
                   resource_of("main", "own")};
    f.add_package(p);
    f.manager.selections["p"].features["main"].resources = {
        {"preset", "presets/tint.pfx"}, {"donor", "discs/donor.bin"}, {"own", "/elsewhere/own.bin"}};
    const ModResolution plan = f.resolve();
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    const struct {
        const char *id;
        fs::path path;
    } cases[] = {{"preset", program / "presets" / "tint.pfx"},
                 {"donor", program / "discs" / "donor.bin"},
                 {"own", "/elsewhere/own.bin"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const auto record = std::find_if(plan.resources.begin(), plan.resources.end(),
                                         [&](const ModResolution::Resource &r) { return r.id == c.id; });
        ASSERT_NE(record, plan.resources.end());
        EXPECT_EQ(record->path, c.path);
        // The separate path query must agree with the plan's record, or the launcher would show
        // one file while the resolution used another.
        EXPECT_EQ(f.manager.feature_resource_path("p", "main", c.id), c.path);
    }
    const auto donor = std::find_if(plan.resources.begin(), plan.resources.end(),
                                    [](const ModResolution::Resource &r) { return r.id == "donor"; });
    // Checked before it is dereferenced. The content itself proves that the file was read from the
    // resolved place, beyond the path merely being recorded.
    ASSERT_TRUE(donor->bytes);
    EXPECT_EQ(std::string(donor->bytes->begin(), donor->bytes->end()), "DONOR") << "read from beside the program";
}

// A plan holds its packages through shared pointers, so it stays readable after the manager has
// rebuilt its catalog and deleted the version from disk. Code that keeps a plan while packages
// change relies on this.
TEST_F(ModResolve, KeptPlanOutlivesRescanAndRemoval) {
    const fs::path root = scratch() / "lifetime";
    // Uses a real installed folder, laid out as id and then version, because this test goes
    // through scan() and remove_version() instead of filling the catalog by hand.
    write_bytes(root / "installed" / "p" / "1.0.0" / "manifest.toml",
                "format_version = 13\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n");
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    manager.selections["p"].enabled = true;
    const ModResolution plan = manager.resolve("SLUS-00001", "", "");
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    const ModResolution copy = plan;
    // Scans a second time while the plan is alive, so the packages it holds must not depend on the
    // catalog's entries from the first scan.
    ASSERT_TRUE(manager.scan());
    manager.selections["p"].enabled = false;
    std::string error;
    ASSERT_TRUE(manager.remove_version("p", "1.0.0", &error)) << error;
    // Accepts either outcome of a removal: the catalog has no entries left, or the id has no
    // versions.
    EXPECT_TRUE(manager.catalog.empty() || manager.catalog["p"].empty());
    ASSERT_EQ(plan.packages.size(), 1u);
    EXPECT_EQ(plan.packages[0]->id, "p");
    EXPECT_EQ(plan.packages[0]->version, "1.0.0");
    // Copying a plan shares the package objects instead of cloning them, so both plans point to
    // the same one.
    EXPECT_EQ(copy.packages[0].get(), plan.packages[0].get());
}

}  // namespace mod_resolve_test
