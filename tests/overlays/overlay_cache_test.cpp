// The native overlay cache on disk: library names, segment folders,
// manifests, the scan with its interface preflight and messages, the checked
// way a library is mapped, and the compiler tier choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "code_provider.h"
#include "cpu_state.h"
#include "interp_test_util.h"
#include "long_path_folders.h"
#include "overlay_backend.h"
#include "overlay_lib_fixture.h"
#include "overlay_loader.h"
#include "overlay_path_canon.h"
#include "overlay_posix.h"
#include "psx_memory.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace overlay_cache_test {

constexpr const char *kGame = "SLUS_000.01";
constexpr u32 kConfigHash = 0x1234abcdu;

TEST(OverlayCacheNames, LibraryNamesParseOnlyInTheirExactForm) {
    struct Case {
        const char *name;
        int ok;
        u32 first, second;
    };
    const Case cases[] = {
        {"0001a000_1234abcd.so", 1, 0x0001a000u, 0x1234abcdu},
        {"0001A000_1234ABCD_00000001.so", 1, 0x0001a000u, 0x1234abcdu},
        {"0001a000_1234abcd.SO", 0, 0, 0},
        {"1a000_1234abcd.so", 0, 0, 0},
        {"0001a000-1234abcd.so", 0, 0, 0},
        {"0001a000_1234abcd_0000001g.so", 0, 0, 0},
        {"0001a000_1234abcd.dll", 0, 0, 0},
        {"0001a000_1234abcd0.so", 0, 0, 0},
    };
    for (const Case &c : cases) {
        u32 first = 0, second = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &first, &second), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.name;
            EXPECT_EQ(second, c.second) << c.name;
        }
    }
    EXPECT_EQ(psx_overlay_cache_name_parse("0001a000_1234abcd.so", nullptr, nullptr), 1);
}

TEST(OverlayCacheNames, SegmentComesFromTheParentFolderName) {
    struct Case {
        const char *path;
        u32 segment;
    };
    const Case cases[] = {
        {"/c/gcc/linux-x64/cg18/SEG-KUSEG/0001a000_1234abcd.so", 0x00000000u},
        {"/c/cg18/seg-kuseg/0001a000_1234abcd.so", 0x00000000u},
        {"/c/cg18/Seg-Kseg1/0001a000_1234abcd.so", 0xA0000000u},
        {"/c/cg18/seg-kuseg2/0001a000_1234abcd.so", 0x80000000u},
        {"/c/seg-kuseg/cg18/0001a000_1234abcd.so", 0x80000000u},
        {"0001a000_1234abcd.so", 0x80000000u},
    };
    for (const Case &c : cases) EXPECT_EQ(cache_seg_from_path(c.path), c.segment) << c.path;
}

TEST(OverlayManifest, AcceptsAndRejectsAsTheGrammarSays) {
    const std::string c128 = "#" + std::string(127, 'x');
    const std::string c129 = "#" + std::string(128, 'x');
    std::string sixteen = "F 80010000 0\n";
    for (u32 i = 0; i < 16; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "R %08X 4\n", 0x80010000u + i * 4);
        sixteen += line;
    }
    const std::string seventeen = sixteen + "R 80020000 4\n";
    struct Case {
        const char *name;
        std::string text;
        int records;  // 0: rejected
        int provenance = 0;
    };
    const Case cases[] = {
        {"kseg0 entry at its range", "F 80010000 0\nR 80010000 10\n", 1},
        {"kseg1 segment, ranges in kseg0 form", "S A0000000\nF A0010000 0\nR 80010000 10\n", 1},
        {"kuseg segment", "S 00000000\nF 00010008 0\nR 80010000 10\n", 1},
        {"crlf line ends and blanks", "  F\t80010000   1\r\nR 80010000 10 \r\n", 1},
        {"R before the first F is ignored", "R 80030000 4\nF 80010000 0\nR 80010000 10\n", 1},
        {"unknown lines and comments ignored", "X 1 2\n# note\nFoo\nF 80010000 0\nR 80010000 10\n", 1},
        {"kseg1 range in the last record", "F 80010000 0\nR A0010000 10\n", 0},
        {"kseg1 range in an earlier record only",
         "F 80010000 0\nR A0010000 10\nF 80020000 0\nR 80020000 10\n", 2},
        {"S after F", "F 80010000 0\nS 80000000\nR 80010000 10\n", 0},
        {"second S", "S 80000000\nS 80000000\nF 80010000 0\nR 80010000 10\n", 0},
        {"S of another segment", "S 90000000\nF 90010000 0\nR 80010000 10\n", 0},
        {"second P", "P 1\nF 80010000 0\nR 80010000 10\nP 2\n", 0},
        {"ninth hex digit in F", "F 080010000 0\nR 80010000 10\n", 0},
        {"F entry outside the segment", "S A0000000\nF 80010000 0\nR 80010000 10\n", 0},
        {"R with length 0", "F 80010000 0\nR 80010000 10\nR 80020000 0\n", 0},
        {"16 ranges", sixteen, 1},
        {"17th R", seventeen, 0},
        {"trailing text", "F 80010000 0 x\nR 80010000 10\n", 0},
        {"byte 0xE9 in a comment", "# caf\xE9\nF 80010000 0\nR 80010000 10\n", 0},
        {"NUL byte", std::string("F 80010000 0\nR 80010000 10\n#\0\n", 30), 0},
        {"128-character comment", c128 + "\nF 80010000 0\nR 80010000 10\n", 1},
        {"129-character comment", c129 + "\nF 80010000 0\nR 80010000 10\n", 0},
        {"two F with one entry", "F 80010000 0\nR 80010000 10\nF 80010000 1\nR 80010000 10\n", 0},
        {"no F", "# nothing\n", 0},
        {"record without a range", "F 80010000 0\nF 80020000 0\nR 80020000 10\n", 0},
        {"entry outside its ranges", "F 80010000 0\nR 80020000 10\nF 80030000 0\nR 80030000 4\n", 0},
        {"range beyond 8 MiB", "F 80010000 0\nR 80010000 10\nF 807FFFF8 0\nR 807FFFF8 10\n", 0},
        {"entry not word aligned", "F 80010002 0\nR 80010000 10\n", 0},
        {"overlapping ranges", "F 80010000 0\nR 80010000 10\nR 8001000C 8\n", 0},
        {"hosted-v1", "# vexilcast overlay provenance hosted-v1\nF 80010000 0\nR 80010000 10\n", 1, 1},
        {"orphan-v1", "# vexilcast overlay provenance orphan-v1\r\nF 80010000 0\nR 80010000 10\n", 1, 2},
        {"hosted-v2", "# vexilcast overlay provenance hosted-v2\nF 80010000 0\nR 80010000 10\n", 1, -1},
        {"two hosted-v1",
         "# vexilcast overlay provenance hosted-v1\n# vexilcast overlay provenance hosted-v1\n"
         "F 80010000 0\nR 80010000 10\n",
         1, -1},
    };
    for (const Case &c : cases) {
        int count = -1, has_pair = -1, provenance = 9;
        u64 pair = 1;
        u32 segment = 1;
        OverlayManifestRecord *r =
            parse_manifest_text(c.text.data(), c.text.size(), &count, &pair, &has_pair, &provenance, &segment);
        EXPECT_EQ(count, c.records) << c.name;
        EXPECT_EQ(r != nullptr, c.records > 0) << c.name;
        if (r) EXPECT_EQ(provenance, c.provenance) << c.name;
        std::free(r);
    }
}

TEST(OverlayManifest, RecordsCarryFieldsPairSegmentAndTheStructuralCheck) {
    const std::string text =
        "P 0123456789ABCDEF\nS A0000000\nF A0010000 DEADBEEF\nR A0010000 10\nF A0020004 1\nR 80020000 8\n"
        "R 80030000 4\n";
    int count = 0, has_pair = 0, provenance = 0;
    u64 pair = 0;
    u32 segment = 0;
    OverlayManifestRecord *r =
        parse_manifest_text(text.data(), text.size(), &count, &pair, &has_pair, &provenance, &segment);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(has_pair, 1);
    EXPECT_EQ(pair, 0x0123456789ABCDEFull);
    EXPECT_EQ(segment, 0xA0000000u);
    EXPECT_EQ(r[0].entry, 0xA0010000u);
    EXPECT_EQ(r[0].crc, 0xDEADBEEFu);
    EXPECT_EQ(r[1].range_count, 2);
    EXPECT_EQ(r[1].range_start[1], 0x80030000u);
    EXPECT_EQ(r[1].range_len[1], 4u);
    EXPECT_EQ(man_structurally_valid(&r[0]), 0) << "range written in its KSEG1 form";
    EXPECT_EQ(man_structurally_valid(&r[1]), 1);
    std::free(r);

    // The entry must leave a whole word inside a range.
    OverlayManifestRecord tail{};
    tail.entry = 0x8001000Cu;
    tail.valid = 1;
    tail.range_count = 1;
    tail.range_start[0] = 0x80010000u;
    tail.range_len[0] = 0x10;
    EXPECT_EQ(man_structurally_valid(&tail), 1);
    tail.range_len[0] = 0x0C;
    EXPECT_EQ(man_structurally_valid(&tail), 0);
}

TEST(OverlayManifest, ParsesTheFileBesideTheLibraryAndAMissingOneIsNone) {
    const fs::path dir = vx_test_process_dir("vx_overlay_manifest_");
    const fs::path file = dir / "00010000_00000001.ranges";
    std::ofstream(file) << "F 80010000 0\nR 80010000 10\n";
    int count = 0;
    OverlayManifestRecord *r = parse_manifest(file.c_str(), &count, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(count, 1);
    std::free(r);
    EXPECT_EQ(parse_manifest((dir / "missing.ranges").c_str(), &count, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(OverlayManifest, RecordCrcIsTheStandardCrcOfItsRangesInRamOrder) {
    CPUState ctx{};
    interp_reset_machine(&ctx);
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < 16; ++i) ram[0x10000 + i] = u8(i * 7 + 3);
    for (u32 i = 0; i < 8; ++i) ram[0x20000 + i] = u8(i * 13 + 1);
    OverlayManifestRecord r{};
    r.valid = 1;
    r.entry = 0x80010000u;
    r.range_count = 2;
    r.range_start[0] = 0x80010000u;
    r.range_len[0] = 16;
    r.range_start[1] = 0x80020000u;
    r.range_len[1] = 8;
    // zlib.crc32 of the same 24 bytes.
    EXPECT_EQ(overlay_manifest_record_crc(&r), 0x60a40a6du);
}

TEST(OverlayBackend, RequestEnvironmentAndToolchainChooseTheTier) {
    struct Case {
        const char *want;
        const char *env;  // null: unset
        int gcc_toolchain;
        int expected;
    };
    const Case cases[] = {
        {"gcc", nullptr, 0, OVERLAY_BACKEND_GCC},
        {"tcc", nullptr, 1, OVERLAY_BACKEND_TCC},
        {"auto-no-gcc", nullptr, 1, OVERLAY_BACKEND_TCC},
        {"auto", nullptr, 1, OVERLAY_BACKEND_GCC},
        {"auto", nullptr, 0, OVERLAY_BACKEND_TCC},
        {nullptr, nullptr, 1, OVERLAY_BACKEND_GCC},
        {"clang", nullptr, 1, OVERLAY_BACKEND_GCC},
        {"gcc", "tcc", 1, OVERLAY_BACKEND_TCC},
        {"tcc", "auto", 1, OVERLAY_BACKEND_GCC},
        {"auto", "clang", 0, OVERLAY_BACKEND_TCC},
        {"tcc", "", 1, OVERLAY_BACKEND_TCC},
        {"tcc", "gcc", 0, OVERLAY_BACKEND_GCC},
    };
    for (const Case &c : cases) {
        if (c.env) setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.want, c.gcc_toolchain), c.expected)
            << (c.want ? c.want : "null") << " env " << (c.env ? c.env : "unset");
        EXPECT_EQ(overlay_backend_active(), c.expected);
    }
    unsetenv("PSX_OVERLAY_BACKEND");
    overlay_backend_resolve("auto", 0);
    EXPECT_STREQ(overlay_backend_last_msg(), "backend resolved: want=auto effective=tcc (gcc_toolchain=0)");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(0), "auto");
}

TEST(OverlayBackend, CodeProviderIsTheGccProviderAfterInitAndAnswersIdle) {
    unsetenv("PSX_OVERLAY_BACKEND");
    code_provider_init("tcc", 1);
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_TCC);
    const CodeProvider *p = code_provider_active();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "gcc");
    EXPECT_EQ(p->configured(), 0);
    EXPECT_EQ(p->busy(), 0);
    EXPECT_EQ(p->request(), 0);
    p->poll();
}

// A cache root of its own per test, with the libraries compiled into it.
class OverlayCacheScan : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = vx_test_process_dir("vx_overlay_scan_") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base_);
        root_ = base_ / "cache";
        fs::create_directories(root_);
        unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
    }
    void TearDown() override {
        // Later tests start from an empty index.
        overlay_loader_init("", "", 0);
    }

    fs::path platform(const char *tier = "gcc") { return root_ / kGame / tier / "linux-x64"; }
    std::string own_folder_name() {
        char name[64];
        std::snprintf(name, sizeof name, "cg18_%08x_gc%08x_f2", overlay_loader_codegen_hash(), kConfigHash);
        return name;
    }
    fs::path build(const char *tier = "gcc") { return platform(tier) / own_folder_name(); }

    // A library answering `abi` (0: no export) whose mapping leaves a mark.
    fs::path probe_library(const fs::path &folder, const std::string &name, u32 abi) {
        const fs::path out = folder / name;
        std::string defines = "-DMARKER='\"" + mark_base(name) + "\"'";
        if (abi) defines += " -DABI=" + std::to_string(abi) + "u";
        EXPECT_TRUE(overlay_fixture::compile(base_ / "src", overlay_fixture::kProbeSource, out, defines)) << name;
        return out;
    }
    std::string mark_base(const std::string &name) { return (base_ / "marks" / name).string(); }
    bool mapped(const std::string &name) { return fs::exists(mark_base(name) + ".loaded"); }
    void forget_marks() {
        fs::remove_all(base_ / "marks");
        fs::create_directories(base_ / "marks");
    }
    void init() {
        forget_marks_if_missing();
        overlay_loader_init(root_.c_str(), kGame, kConfigHash);
    }
    void forget_marks_if_missing() { fs::create_directories(base_ / "marks"); }
    int indexed(const fs::path &path) {
        int n = 0;
        for (int i = 0; i < overlay_loader_cache_count(); ++i)
            if (overlay_loader_cache_entry(i)->path == path.string()) ++n;
        return n;
    }

    fs::path base_, root_;
};

// A cache root or game id that does not fit is refused naming it: the cache
// is not used, no data-shard folder is made, nothing is read at part of it.
TEST_F(OverlayCacheScan, ARootThatDoesNotFitIsRefusedByName) {
    const std::string at_limit = vx_long_path(base_, 511), over = vx_long_path(base_, 512);
    fs::create_directories(at_limit);
    fs::create_directories(over);
    const std::string interpreted = "; overlays run interpreted\n";
    const struct {
        std::string root, game, kept, said;
        std::set<std::string> made;  // below the root
    } cases[] = {
        {at_limit, kGame, at_limit, "", {kGame, std::string(kGame) + "/datashards"}},
        {over, kGame, "", "vexilcast: " + over + ": overlay cache not used: longer than 511 bytes" + interpreted, {}},
        {root_.string(), std::string(64, 'g'), "",
         "vexilcast: " + root_.string() + ": overlay cache not used: for a game id longer than 63 bytes" + interpreted,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root.size());
        const std::set<std::string> before = vx_long_folder_entries(c.root);
        testing::internal::CaptureStderr();
        overlay_loader_init(c.root.c_str(), c.game.c_str(), kConfigHash);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(std::string(overlay_loader_cache_root()), c.kept);
        std::set<std::string> made = vx_long_folder_entries(c.root);
        for (const std::string &entry : before) made.erase(entry);
        EXPECT_EQ(made, c.made);
    }
}

TEST_F(OverlayCacheScan, StaleLibrariesAreDroppedAndTheFolderStaysUnmarked) {
    fs::create_directories(base_ / "marks");
    probe_library(build(), "00010000_00000001.so", 0x20023u);
    probe_library(build(), "00020000_00000002.so", 0x20022u);
    probe_library(build(), "00030000_00000003.so", 0);
    init();
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_EQ(indexed(build() / "00010000_00000001.so"), 1);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "abi preflight: rejected 2 stale DLL(s), kept 1 in " + build().string());
    EXPECT_FALSE(fs::exists(build() / ".abi_00020023.ok"));
    const OverlayCacheEntry *e = overlay_loader_cache_entry(0);
    EXPECT_EQ(e->region, 0x00010000u);
    EXPECT_EQ(e->content_id, 1u);
    EXPECT_EQ(e->segment, 0x80000000u);
    EXPECT_EQ(e->tier, OVERLAY_TIER_GCC);
    EXPECT_EQ(e->loaded_check_stamp, -1);
    EXPECT_GT(e->mtime, 0u);
}

TEST_F(OverlayCacheScan, CleanFolderIsMarkedAndNotMappedAgain) {
    fs::create_directories(base_ / "marks");
    const fs::path kuseg = build("tcc") / "seg-kuseg";
    probe_library(kuseg, "00010000_0000000a.so", 0x20023u);
    std::ofstream(kuseg / "00010000_0000000a.resident") << "header vexilcast bios resident shard v1\n";
    init();
    EXPECT_TRUE(mapped("00010000_0000000a.so"));
    EXPECT_TRUE(fs::exists(kuseg / ".abi_00020023.ok"));
    ASSERT_EQ(overlay_loader_cache_count(), 1);
    const OverlayCacheEntry *e = overlay_loader_cache_entry(0);
    EXPECT_EQ(e->segment, 0x00000000u);
    EXPECT_EQ(e->tier, OVERLAY_TIER_TCC);
    EXPECT_EQ(e->bios_resident, 1);

    forget_marks();
    scan_cache_dir();
    EXPECT_FALSE(mapped("00010000_0000000a.so")) << "a marked folder is not checked again";
    EXPECT_EQ(overlay_loader_cache_count(), 1) << "a rescan keeps what is indexed, once";
}

TEST_F(OverlayCacheScan, LibrariesInAnotherBuildFolderAreReportedWhenNothingIsIndexed) {
    const fs::path other = platform() / "cg18_00000000_gc00000000_f2";
    fs::create_directories(other);
    std::ofstream(other / "00010000_00000001.so") << "";
    fs::create_directories(build());
    init();
    EXPECT_EQ(overlay_loader_cache_count(), 0);
    // Whole: a message is never cut.
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/" + own_folder_name() +
                  " but shards exist under gcc/cg18_00000000_gc00000000_f2. The autocompile is writing to a "
                  "DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
                  "(slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS "
                  "build's framework.");
}

TEST_F(OverlayCacheScan, AFullIndexIgnoresFurtherLibraries) {
    fs::create_directories(build());
    std::ofstream(build() / ".abi_00020023.ok") << "";
    for (u32 i = 0; i <= u32(CACHE_IDX_CAP); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%08x_00000000.so", i << 12);
        std::ofstream(build() / name) << "";
    }
    init();
    EXPECT_EQ(overlay_loader_cache_count(), CACHE_IDX_CAP);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("*** CACHE INDEX FULL (4096): further DLLs in " +
                                                               build().string() + " are being IGNORED",
                                                           0),
              0u)
        << overlay_loader_last_msg();
}

TEST_F(OverlayCacheScan, LinkedGroupWritableOrOutsideLibrariesAreNeverMapped) {
    fs::create_directories(base_ / "marks");
    probe_library(build(), "00010000_00000001.so", 0x20023u);
    fs::create_symlink(build() / "00010000_00000001.so", build() / "00020000_00000002.so");
    const fs::path writable = probe_library(build(), "00030000_00000003.so", 0x20023u);
    fs::permissions(writable, fs::perms(0775));
    // A folder that leads out of the root.
    const fs::path outside = base_ / "outside";
    probe_library(outside, "00040000_00000004.so", 0x20023u);
    fs::create_symlink(outside, build() / "seg-kseg1");
    init();
    EXPECT_TRUE(mapped("00010000_00000001.so"));
    EXPECT_FALSE(mapped("00030000_00000003.so"));
    EXPECT_FALSE(mapped("00040000_00000004.so"));
    EXPECT_EQ(overlay_loader_cache_count(), 1);
    EXPECT_EQ(indexed(build() / "00010000_00000001.so"), 1);

    // The same checks guard every later mapping.
    char why[128] = {};
    for (const fs::path &p : {build() / "00020000_00000002.so", writable, build() / "seg-kseg1" / "00040000_00000004.so"})
        EXPECT_EQ(psx_overlay_posix_library_open(p.c_str(), why, sizeof why), nullptr) << p;
    EXPECT_STREQ(why, "library file outside the overlay cache root");
    void *good = psx_overlay_posix_library_open((build() / "00010000_00000001.so").c_str(), why, sizeof why);
    ASSERT_NE(good, nullptr) << why;
    EXPECT_NE(psx_overlay_posix_library_symbol(good, "overlay_abi"), nullptr);
    psx_overlay_posix_library_close(good);
}

TEST_F(OverlayCacheScan, RootTestComparesExactly) {
    fs::create_directories(base_ / "marks");
    // A folder beside the root whose name differs only in letter case is not the root.
    const fs::path look_alike = base_ / "CACHE" / kGame / "gcc";
    probe_library(look_alike, "00010000_00000001.so", 0x20023u);
    fs::create_directories(build());
    init();
    char why[128] = {};
    EXPECT_EQ(psx_overlay_posix_library_open((look_alike / "00010000_00000001.so").c_str(), why, sizeof why), nullptr);
    EXPECT_FALSE(mapped("00010000_00000001.so"));
}

// A root too long for the test's record takes in nothing: cut, it would take
// in the folders beside it that begin with the same bytes.
TEST(OverlayCacheRoot, ARootThatDoesNotFitTakesInNothing) {
    const std::string fits = vx_long_path("/c", 1023), over = fits + "x";
    const struct {
        std::string root, inside;
        int has_root;
    } cases[] = {
        {fits, fits + "/a.so", 1},
        {over, over + "/a.so", 0},
        {over, fits + "/a.so", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root.size());
        overlay_path_set_root(c.root.c_str());
        EXPECT_EQ(cache_path_has_root(c.inside.c_str()), c.has_root);
    }
    overlay_path_set_root("");
}

TEST_F(OverlayCacheScan, InventoryListsTheIndexOnRequest) {
    fs::create_directories(base_ / "marks");
    probe_library(build(), "00010000_00000001.so", 0x20023u);
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    ::testing::internal::CaptureStderr();
    init();
    const std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
    EXPECT_NE(err.find("overlay cache scan: 1 shared library file(s) indexed [arch=linux-x64]\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("  [0] 00010000_00000001.so (region=0x00010000, functions=0)\n"), std::string::npos) << err;
}

}  // namespace overlay_cache_test
