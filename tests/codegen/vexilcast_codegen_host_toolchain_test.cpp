/*
 * Checks how the codegen host finds a CMake and clang toolchain pack, decides whether it works,
 * hands it to child processes and clears away broken ones. The fixture points HOME, TMPDIR and the
 * project root into a folder per test, where the cases build packs with chosen versions and flaws.
 * Resolution puts its result in g_toolchain_bin, and activation then prepares the environment that
 * children receive. This state is global, as are the project root and the repair note, so a case
 * sets its variables first, calls codegen_env_forget, and only then resolves. Plain tests outside
 * the fixture cover version comparison, version lookup in text and path matching.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codegen_test_util.h"
#include "plat_proc.h"
#include "vexilcast_codegen_host.h"

namespace vexilcast_codegen_host_toolchain_test {

namespace fs = std::filesystem;
using namespace vx_codegen;
using namespace codegen_test_util;

// The fixture unsets these before a test body runs, and a test that needs one sets it again with
// its own ScopedEnv. A variable the host newly reads for toolchains belongs here too, or the value
// on the developer's machine could decide a result.
const char *const kToolchainVariables[] = {
    "HADROVA_TOOLCHAIN_CACHE", "HADROVA_DATA_HOME", "LOCALAPPDATA",   "XDG_DATA_HOME",
    "HADROVA_TOOLCHAIN_DIR",   "VEXILCAST_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "KVT_TOOLCHAIN_DIR",
    "HADROVA_TOOLCHAIN_MIN_VERSION", "CMAKE", "HADROVA_PYTHON", "CMAKE_PREFIX_PATH", "ZLIB_ROOT"};

// Lists the direct children of temp whose names start with the probe prefix; rfind with position 0
// can match only at the start. The iterator throws if temp does not exist, which is why SetUp
// creates the tmp folder.
std::vector<std::string> probe_leftovers(const fs::path &temp) {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(temp))
        if (entry.path().filename().string().rfind("vexilcast-tc-probe-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

// Every toolchain variable unset, HOME and TMPDIR in the case folder, and the
// host's table and state fresh.
class Toolchain : public ::testing::Test {
protected:
    // The variables are put in place before codegen_env_forget and codegen_host_reset, so the host
    // starts the test from this environment and not from what an earlier test left behind.
    void SetUp() override {
        dir_ = case_dir(std::string("tc_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "tmp");
        for (const char *name : kToolchainVariables) saved_.emplace_back(name, std::nullopt);
        saved_.emplace_back("HOME", (dir_ / "home").string());
        saved_.emplace_back("TMPDIR", (dir_ / "tmp").string());
        codegen_env_forget();
        ASSERT_TRUE(codegen_host_reset(nullptr));
        make_project_root();
    }
    // Gives the fixture tests a shared final check that no probe file stays in TMPDIR. It runs
    // before saved_ is destroyed, so the fixture's variables still apply while the host is reset.
    void TearDown() override {
        EXPECT_EQ(probe_leftovers(dir_ / "tmp"), std::vector<std::string>());
        codegen_env_forget();
        codegen_host_reset(nullptr);
    }
    // Gives the host a project to work in. The stamp file and the project's own toolchain folder
    // are looked up below this root, and without a root readiness fails.
    void make_project_root() {
        write_text(dir_ / "project/game.toml", "[game]\n");
        g_project_root.set((dir_ / "project").string());
    }
    // The cache base that follows from HOME alone. It is the one to fill when a test leaves the
    // other base variables unset, and it must match the hadrova entry for HOME in
    // CacheBasesInOrderEachOnce.
    std::string cache() const { return (dir_ / "home/.local/share/hadrova/toolchains/cmake-clang-v1").string(); }
    fs::path dir_;
    // Holds the overrides for the whole test. Locals in a test body are layered on top and end
    // before TearDown.
    std::vector<ScopedEnv> saved_;
};

// Dotted parts compare as numbers, so 1.0.9 is below 1.0.14 although it sorts after it as text. A
// leading v or V is ignored, as are a suffix such as -rc and a trailing dot. A missing part ranks
// below a zero, so 1 is below 1.0, and null equals the empty string. The 23-digit case demands
// that a part too large for an integer still ranks high and does not wrap.
TEST(ToolchainVersions, ComponentsCompareAsNumbers) {
    struct Case {
        const char *a, *b;
        int expect;
    } cases[] = {
        {"1.0.14", "1.0.14", 0},  {"v1.0.15", "1.0.14", 1}, {"1.0", "1", 1},       {"1", "1.0", -1},
        {"1.0.9", "1.0.14", -1},  {"1.0.14-rc", "1.0.14", 0}, {"V2", "1.9", 1},     {"v", "1", -1},
        {nullptr, "", 0},         {"", "0", -1},             {"1.0.", "1.0", 0},   {"10.0", "9.99", 1},
        {"99999999999999999999999", "1", 1},
    };
    // Swapping the arguments must flip the sign, so one table row checks both directions. The
    // result has to be exactly -1, 0 or 1.
    for (const Case &c : cases) {
        EXPECT_EQ(version_cmp(c.a, c.b), c.expect) << (c.a ? c.a : "(null)") << " vs " << c.b;
        EXPECT_EQ(version_cmp(c.b, c.a), -c.expect) << c.b << " vs " << (c.a ? c.a : "(null)");
    }
}

// The first version key wins when there are two, and a value without its closing quote counts as
// absent. A value of 63 characters is accepted, while 64 gives an empty result and not a shortened
// version. In the last case the key starts at offset 4090, too late to be found whole.
TEST(ToolchainVersions, VersionFileIsSearchedNotParsed) {
    struct Case {
        std::string text, version;
    } cases[] = {
        {"{\"name\": \"x\", \"version\": \"1.0.14\"}", "1.0.14"},
        {"{\"version\":\"v2.1\",\"version\":\"3\"}", "v2.1"},
        {"{\"version\": \"\"}", ""},
        {"{\"name\": \"1.0.14\"}", ""},
        {"{\"version\": \"1.0.14", ""},
        {"{\"version\": \"" + std::string(63, '1') + "\"}", std::string(63, '1')},
        {"{\"version\": \"" + std::string(64, '1') + "\"}", ""},
        {std::string(4090, ' ') + "\"version\": \"1\"", ""},  // past the bytes read
    };
    for (const Case &c : cases) EXPECT_EQ(pack_version_from_text(c.text), c.version) << c.text.substr(0, 60);
}

// Unset and empty both mean the default of 1.0.14. The words 0, OFF and None switch the check off,
// which shows as an empty minimum. They must match as whole words: offline merely begins with off
// and comes back unchanged.
TEST_F(Toolchain, MinimumVersionAndItsSwitch) {
    struct Case {
        std::optional<std::string> value;
        const char *minimum;
    } cases[] = {{std::nullopt, "1.0.14"}, {"", "1.0.14"}, {"0", ""},      {"OFF", ""},
                 {"None", ""},             {"2.0", "2.0"}, {"offline", "offline"}};
    for (const Case &c : cases) {
        ScopedEnv minimum("HADROVA_TOOLCHAIN_MIN_VERSION", c.value);
        EXPECT_EQ(toolchain_min_version(), c.minimum) << c.value.value_or("(unset)");
    }
}

// The order is the explicit cache folder, the data home, LOCALAPPDATA with its Store mirror,
// XDG_DATA_HOME, then HOME.
TEST_F(Toolchain, CacheBasesInOrderEachOnce) {
    const std::string d = (dir_ / "d").string(), l = (dir_ / "l").string(), x = (dir_ / "x").string();
    ScopedEnv cache_env("HADROVA_TOOLCHAIN_CACHE", d + "/toolchains/cmake-clang-v1");
    ScopedEnv data("HADROVA_DATA_HOME", d);
    ScopedEnv local("LOCALAPPDATA", l);
    ScopedEnv xdg("XDG_DATA_HOME", x);
    const std::string h = (dir_ / "home").string();
    // A Store mirror of the first LOCALAPPDATA base.
    fs::create_directories(l + "/Packages/PythonSoftwareFoundation.Python.3.12_q/LocalCache/Local/hadrova/toolchains/cmake-clang-v1");
    std::vector<std::string> bases;
    // The explicit cache folder and the data home lead to the same path here, so it is listed
    // once: 1 for both, 2 for LOCALAPPDATA, 1 mirror, 2 for XDG and 2 for HOME make 8. Ordinary
    // bases are listed without existing on disk; of the mirrors, just the created hadrova one
    // appears.
    ASSERT_EQ(collect_toolchain_cache_bases(&bases), 8);
    const std::vector<std::string> expect = {
        d + "/toolchains/cmake-clang-v1",
        l + "/hadrova/toolchains/cmake-clang-v1",
        l + "/vexilcast/toolchains/cmake-clang-v1",
        l + "/Packages/PythonSoftwareFoundation.Python.3.12_q/LocalCache/Local/hadrova/toolchains/cmake-clang-v1",
        x + "/hadrova/toolchains/cmake-clang-v1",
        x + "/vexilcast/toolchains/cmake-clang-v1",
        h + "/.local/share/hadrova/toolchains/cmake-clang-v1",
        h + "/.local/share/vexilcast/toolchains/cmake-clang-v1",
    };
    EXPECT_EQ(bases, expect);
}

// Most cases place packs on competing routes, and the expected path tells which one won. A usable
// variable beats the cache, and the stamp beats the project folder, which beats the cache. Within
// a base, latest comes before offline and offline before a version folder, while a name ending in
// .broken is passed over.
TEST_F(Toolchain, ResolutionTakesTheFirstRouteThatHoldsAPack) {
    const fs::path d = dir_;
    struct Case {
        const char *name;
        std::function<void()> setup;
        std::vector<std::pair<const char *, std::string>> env;
        std::string expect;  // relative to the case folder; empty: nothing
    } cases[] = {
        {"wrapped_under_latest", [&] { make_pack(cache() + "/latest/cmake-clang-v1-linux"); }, {},
         "home/.local/share/hadrova/toolchains/cmake-clang-v1/latest/cmake-clang-v1-linux/bin"},
        {"variable_without_cmake_goes_on",
         [&] {
             // The first variable names a folder whose bin holds no cmake. The search has to go on
             // to TOOLCHAIN_DIR, and neither stop there nor fall straight through to the cache.
             fs::create_directories(d / "empty/bin");
             make_pack(d / "named");
             make_pack(cache() + "/latest");
         },
         {{"HADROVA_TOOLCHAIN_DIR", (d / "empty").string()}, {"TOOLCHAIN_DIR", (d / "named").string()}},
         "named/bin"},
        {"latest_then_offline_then_versions",
         [&] {
             make_pack(cache() + "/offline");
             make_pack(cache() + "/1.0.20");
         },
         {}, "home/.local/share/hadrova/toolchains/cmake-clang-v1/offline/bin"},
        {"version_folder_of_the_base", [&] { make_pack(cache() + "/1.0.20"); }, {},
         "home/.local/share/hadrova/toolchains/cmake-clang-v1/1.0.20/bin"},
        {"quarantine_is_no_candidate", [&] { make_pack(cache() + "/1.0.20.broken"); }, {}, ""},
        {"earlier_base_first",
         [&] {
             make_pack(d / "first/latest");
             make_pack(cache() + "/latest");
         },
         {{"HADROVA_TOOLCHAIN_CACHE", (d / "first").string()}}, "first/latest/bin"},
        {"stamp_before_project_folder_and_cache",
         [&] {
             make_pack(d / "stamped");
             make_pack(d / "project/toolchain");
             make_pack(cache() + "/latest");
             // The stamp holds the bin folder itself, not the pack root. The trailing blank and
             // CRLF must be trimmed, or the path would not match a real folder.
             write_text(d / "project/toolchain/.vexilcast-bin", (d / "stamped/bin").string() + " \r\n");
         },
         {}, "stamped/bin"},
        {"project_folder_before_cache",
         [&] {
             make_pack(d / "project/toolchain");
             make_pack(cache() + "/latest");
         },
         {}, "project/toolchain/bin"},
        {"nothing", [] {}, {}, ""},
    };
    for (const Case &c : cases) {
        // The cases share one case folder, so packs from the previous one must go first. Removing
        // project/toolchain also removes the stamp inside it. HOME still points at home, so that
        // folder is made again.
        for (const char *folder : {"home", "named", "empty", "stamped", "first", "project/toolchain"}) fs::remove_all(d / folder);
        fs::create_directories(d / "home");
        // Lives until the end of this iteration, so one case's variables do not reach the next.
        std::vector<ScopedEnv> env;
        for (const auto &[name, value] : c.env) env.emplace_back(name, value);
        codegen_env_forget();
        c.setup();
        std::string bin;
        EXPECT_EQ(resolve_toolchain_bin(&bin, kMaxToolchainPath + 1), c.expect.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(bin, c.expect.empty() ? "" : (d / c.expect).string()) << c.name;
        // The global must agree with the returned path on failure too. After
        // version_folder_of_the_base finds a pack, the quarantine case finds none, and the earlier
        // path must not linger.
        EXPECT_EQ(g_toolchain_bin.text, bin) << c.name;
    }
}

// Being found and being ready are separate questions: resolution succeeds for all of these packs,
// and only the readiness check turns some away. A pack without a version fails the minimum, yet
// passes once the check is switched off.
TEST_F(Toolchain, ReadinessNeedsAWorkingPackOfTheMinimumVersion) {
    struct Case {
        const char *name;
        std::optional<std::string> version;
        Flaw flaw;
        std::optional<std::string> minimum;
        int ready;
    } cases[] = {
        {"current", "1.0.14", Flaw::none, std::nullopt, 1},
        {"no_version", std::nullopt, Flaw::none, std::nullopt, 0},
        {"no_version_check_off", std::nullopt, Flaw::none, "OFF", 1},
        {"older", "1.0.13", Flaw::none, std::nullopt, 0},
        {"failing_link", "1.0.14", Flaw::failing_link, std::nullopt, 0},
        {"no_linker", "1.0.14", Flaw::no_linker, std::nullopt, 0},
    };
    // A name planted in the shared folder is never written through.
    const fs::path victim = dir_ / "victim.c";
    write_text(victim, "keep\n");
    // The name carries this process's id, as a probe with a guessable name would. Opening it for
    // writing would follow the link and overwrite the victim, so the text is compared after all
    // cases have run.
    fs::create_symlink(victim, dir_ / "tmp" / ("vexilcast-tc-probe-" + std::to_string(getpid()) + ".c"));
    for (const Case &c : cases) {
        // A folder per case keeps files of one flaw out of the next pack, and leaves packs/current
        // intact for the check after the loop.
        const fs::path root = dir_ / "packs" / c.name;
        make_pack(root, c.version, c.flaw);
        ScopedEnv named("HADROVA_TOOLCHAIN_DIR", root.string());
        ScopedEnv minimum("HADROVA_TOOLCHAIN_MIN_VERSION", c.minimum);
        codegen_env_forget();
        g_toolchain_bin.clear();
        std::string bin;
        ASSERT_EQ(resolve_toolchain_bin(&bin, kMaxToolchainPath + 1), 1) << c.name;
        activate_toolchain_path();
        EXPECT_EQ(host_portable_cmake_ready(), c.ready) << c.name;
        EXPECT_EQ(probe_leftovers(dir_ / "tmp"), std::vector<std::string>()) << c.name;
    }
    EXPECT_EQ(read_text(victim), "keep\n");
    // The probe folder must take the files.
    ScopedEnv temp("TMPDIR", (dir_ / "no such folder").string());
    // This pack was ready with a usable TMPDIR, so the missing folder alone accounts for the 0: a
    // probe that cannot be written counts as unhealthy.
    EXPECT_EQ(toolchain_bin_is_healthy((dir_ / "packs/current/bin").string()), 0);
}

// Activation is recorded for children first, and the process's own variables change only at
// codegen_env_publish. The prefix cases show that the pack root goes in front unless it is already
// a whole entry; an entry that merely begins with the root, such as the root followed by x, does
// not count.
TEST_F(Toolchain, ChildrenSeeTheActivatedPackAndTheProcessEnvironmentWaits) {
    const fs::path root = dir_ / "pack";
    make_pack(root);
    const std::string r = root.string();
    struct Case {
        std::optional<std::string> prefix_before;
        std::string prefix_after;
    } cases[] = {
        {std::nullopt, r},
        {"/opt/a:" + r, "/opt/a:" + r},
        {"/opt/a:" + r + "x", r + ":/opt/a:" + r + "x"},
    };
    for (const Case &c : cases) {
        ScopedEnv named("HADROVA_TOOLCHAIN_DIR", r);
        ScopedEnv prefix("CMAKE_PREFIX_PATH", c.prefix_before);
        ScopedEnv path("PATH", "/usr/bin:/bin");
        ScopedEnv zlib("ZLIB_ROOT", std::nullopt);
        ScopedEnv python("HADROVA_PYTHON", std::nullopt);
        codegen_env_forget();
        std::string bin;
        ASSERT_EQ(resolve_toolchain_bin(&bin, kMaxToolchainPath + 1), 1);
        // From a launcher-like thread: the process environment must not change.
        std::thread([] { activate_toolchain_path(); }).join();
        activate_toolchain_path();  // again: nothing piles up in front of PATH
        EXPECT_EQ(std::getenv("ZLIB_ROOT"), nullptr);
        EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");

        std::string line;
        // The child prints what it really received, with a dash for an unset variable, so this
        // tests the environment passed on and not the host's own record of it.
        ASSERT_EQ(capture_cmd_first_line(
                      {"/usr/bin/python3", "-c",
                       "import os; print('|'.join(os.environ.get(k, '-') for k in ('PATH', 'HADROVA_PYTHON', "
                       "'HADROVA_TOOLCHAIN_DIR', 'ZLIB_ROOT', 'CMAKE_PREFIX_PATH')))"},
                      {}, codegen_environment(), &line),
                  1);
        // The pack's python and bin folders stand once before the old PATH, although activation
        // ran twice.
        EXPECT_EQ(line, r + "/python/bin:" + r + "/bin:/usr/bin:/bin|" + r + "/python/bin/python3|" + r + "|" + r +
                            "|" + c.prefix_after);

        // Publishing happens on the test's thread after the other one has been joined, so no
        // second thread of this test reads the environment while it changes.
        codegen_env_publish();
        EXPECT_STREQ(std::getenv("ZLIB_ROOT"), r.c_str());
        EXPECT_STREQ(std::getenv("HADROVA_PYTHON"), (r + "/python/bin/python3").c_str());
        // What the process said before stays the base of the next activation.
        EXPECT_EQ(codegen_env_before("PATH"), "/usr/bin:/bin");
        codegen_env_forget();
    }
}

// Here latest is a link to a flawed pack, and the stamp and both globals point through it. Healing
// has to drop all four references but leave the version folder alone, even though the last
// make_pack argument marks it as made by the host.
TEST_F(Toolchain, HealingUnlinksABrokenLatestLinkAndKeepsItsTarget) {
    make_pack(cache() + "/1.0.14", "1.0.14", Flaw::failing_link, true);
    fs::create_directory_symlink(cache() + "/1.0.14", cache() + "/latest");
    ASSERT_EQ(write_project_toolchain_stamp(cache() + "/latest/bin"), 1);
    g_cli_toolchain_bin.set(cache() + "/latest/bin");
    g_toolchain_bin.set(cache() + "/latest/bin");
    EXPECT_EQ(heal_broken_toolchain_pointers(), 1);
    // symlink_status examines the link itself. A plain exists would follow it and also report
    // false for a dangling link that was still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache() + "/latest")));
    EXPECT_TRUE(fs::exists(cache() + "/1.0.14/bin/cmake"));
    EXPECT_FALSE(fs::exists(dir_ / "project/toolchain/.vexilcast-bin"));
    EXPECT_TRUE(g_toolchain_bin.empty());
    EXPECT_TRUE(g_cli_toolchain_bin.empty());
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_STREQ(host_toolchain_repair_note(), kToolchainRepairRemoved);

    // A healthy link stays.
    make_pack(cache() + "/1.0.15");
    fs::create_directory_symlink(cache() + "/1.0.15", cache() + "/latest");
    // The note from the first healing would otherwise still be set, and the null check below could
    // not show that a healthy link leaves none.
    g_tc_repair_note.clear();
    EXPECT_EQ(heal_broken_toolchain_pointers(), 0);
    EXPECT_TRUE(fs::exists(cache() + "/latest/bin/cmake"));
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
}

// A marked pack that fails is moved aside under its name plus .broken, which keeps its files but
// takes it out of the search. The files first and second tell the two packs apart, proving that
// the later quarantine replaces the earlier one instead of merging with it or failing on the
// existing name.
TEST_F(Toolchain, ABrokenHostPackIsQuarantinedAndAgainReplacesTheOldQuarantine) {
    const std::string pack = cache() + "/1.0.14";
    make_pack(pack, "1.0.14", Flaw::failing_link, true);
    write_text(pack + "/first", "1");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(pack));
    EXPECT_TRUE(fs::exists(pack + ".broken/first"));
    EXPECT_STREQ(host_toolchain_repair_note(), kToolchainRepairBroken);

    make_pack(pack, "1.0.14", Flaw::no_linker, true);
    write_text(pack + "/second", "2");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(pack));
    EXPECT_TRUE(fs::exists(pack + ".broken/second"));
    EXPECT_FALSE(fs::exists(pack + ".broken/first"));

    // With a working pack beside the quarantine the query is ready.
    make_pack(cache() + "/1.0.15");
    // A successful query also clears the old repair note, records the bin folder and activates the
    // pack, so callers see one consistent state.
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
    EXPECT_EQ(g_toolchain_bin.text, cache() + "/1.0.15/bin");
    EXPECT_EQ(codegen_env_get("HADROVA_TOOLCHAIN_DIR"), cache() + "/1.0.15");
}

// Repair may forget a pointer to these packs, but may not move or delete the packs. Location
// protects the first two despite their mark; inside the cache, the missing mark does. The query
// still reports 0 and leaves the broken note, so the user learns why.
TEST_F(Toolchain, PacksTheHostDidNotMakeSurviveEveryRepair) {
    struct Case {
        const char *name;
        std::function<void()> setup;
        std::vector<std::pair<const char *, std::string>> env;
        std::vector<std::string> survivors;  // relative to the case folder
    } cases[] = {
        // Marked or not: a folder a variable names is the user's.
        {"named_by_variable", [&] { make_pack(dir_ / "mine", "1.0.14", Flaw::failing_link, true); },
         {{"HADROVA_TOOLCHAIN_DIR", (dir_ / "mine").string()}}, {"mine/bin/cmake"}},
        {"named_by_stamp",
         [&] {
             make_pack(dir_ / "mine", "1.0.14", Flaw::failing_link, true);
             write_text(dir_ / "project/toolchain/.vexilcast-bin", (dir_ / "mine/bin").string() + "\n");
         },
         {}, {"mine/bin/cmake"}},
        {"unmarked_latest_folder", [&] { make_pack(cache() + "/latest", "1.0.14", Flaw::failing_link); }, {},
         {"home/.local/share/hadrova/toolchains/cmake-clang-v1/latest/bin/cmake"}},
        {"unmarked_version_folder", [&] { make_pack(cache() + "/1.0.14", "1.0.14", Flaw::no_linker); }, {},
         {"home/.local/share/hadrova/toolchains/cmake-clang-v1/1.0.14/bin/cmake"}},
    };
    for (const Case &c : cases) {
        // Clears packs and the stamp from the previous case, since a leftover could be resolved in
        // place of the pack under test.
        fs::remove_all(dir_ / "home");
        fs::remove_all(dir_ / "mine");
        fs::remove_all(dir_ / "project/toolchain");
        std::vector<ScopedEnv> env;
        for (const auto &[name, value] : c.env) env.emplace_back(name, value);
        codegen_env_forget();
        c.setup();
        EXPECT_EQ(host_toolchain_is_ready(), 0) << c.name;
        for (const std::string &survivor : c.survivors) EXPECT_TRUE(fs::exists(dir_ / survivor)) << c.name;
        EXPECT_STREQ(host_toolchain_repair_note(), kToolchainRepairBroken) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "project/toolchain/.vexilcast-bin")) << c.name;
        // Searches the whole case folder, so a quarantine is noticed wherever it was put. Full
        // paths are compared, so the case folder's own name must not contain .broken.
        for (const auto &entry : fs::recursive_directory_iterator(dir_))
            EXPECT_EQ(entry.path().string().find(".broken"), std::string::npos) << c.name;
    }
}

// The cached pack has no flaw, so the 0 comes from the empty project root alone.
TEST_F(Toolchain, WithoutAProjectRootNothingIsReady) {
    make_pack(cache() + "/latest");
    g_project_root.clear();
    EXPECT_EQ(host_toolchain_is_ready(), 0);
}

// The path counts when latest is its last component, with or without a trailing slash, or when
// only bin follows. The component must match whole, so notlatest and latest.old do not count, and
// neither does a pack nested deeper, as in latest/x/bin.
TEST(ToolchainPaths, LatestLeaf) {
    struct Case {
        const char *path;
        int expect;
    } cases[] = {{"/c/latest", 1}, {"/c/latest/", 1}, {"/c/latest/bin", 1}, {"latest", 1},  {"/c/latest/x/bin", 0},
                 {"/c/notlatest", 0}, {"/c/latest.old/bin", 0}, {"/c/bin", 0}, {"", 0}};
    for (const Case &c : cases) EXPECT_EQ(path_is_toolchain_latest_leaf(c.path), c.expect) << c.path;
}

}  // namespace vexilcast_codegen_host_toolchain_test
