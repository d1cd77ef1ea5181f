/*
 * Checks the host's parts one by one: path helpers, one-line files, the search for project, build
 * folder and Python, the disc list, the write check, child processes and the saving of choices.
 * The table tests lay out a small folder tree per case, set variables and the working folder
 * through scoped guards, reset the host, call one function and read the answer from globals such
 * as g_project_root. The reset has to come before a case fills those globals, because they outlive
 * a case. Persist adds three folders to the common fixture and expects the same saved files in all
 * of them.
 */
#include "vexilcast_codegen_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_guard.h"
#include "codegen_test_util.h"
#include "test_temp_dir.h"

namespace vexilcast_codegen_host_test {

namespace fs = std::filesystem;
using namespace vx_codegen;
using namespace codegen_test_util;

// Every character a careless command line would take as syntax.
const std::string kAwkwardName = "a \"b' $(touch x); c";

// A folder holding the marker and the generator script.
void make_project(const fs::path &dir) {
    write_text(dir / "game.toml", "[game]\n");
    // Both files are needed: a folder with game.toml alone is passed over, as the
    // "env_without_script" case shows.
    write_text(dir / "vexilcast/vexilcast_cli.py", "print('generator')\n");
}

class CodegenHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(codegen_host_reset(nullptr)); }
    // A nullopt leaves the variable unset, so settings from the machine that runs the tests cannot
    // steer a search. Both sets of names are covered, since the VEXILCAST ones take over when a
    // config record leaves its names empty.
    ScopedEnv root_env_{"BREVONNE_LODREN_PROJECT_ROOT", std::nullopt};
    ScopedEnv default_root_env_{"VEXILCAST_PROJECT_ROOT", std::nullopt};
    ScopedEnv build_env_{"BREVONNE_LODREN_BUILD_DIR", std::nullopt};
    ScopedEnv default_build_env_{"VEXILCAST_BUILD_DIR", std::nullopt};
};

TEST(CodegenPaths, SlashAloneSeparatesAndComparisonsAreExact) {
    // Joining adds a slash only where none ends the first part and leaves doubled ones alone:
    // "/a/b//" and "c" give "/a/b//c". Taking the parent drops the trailing slashes first, so the
    // same "/a/b//" yields "/a". An empty first part must not turn "x" into "/x".
    struct Case {
        const char *a, *b, *joined, *parent_of_a;
    } cases[] = {
        {"/root", "x", "/root/x", "/"},
        {"/root/", "x", "/root/x", "/"},
        {"", "x", "x", "."},
        {"dir\\name", "x", "dir\\name/x", "."},  // a backslash is part of the name
        {"/a/b//", "c", "/a/b//c", "/a"},
        {"rel/sub", "c", "rel/sub/c", "rel"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_TRUE(join_path(&out, c.a, c.b));
        EXPECT_EQ(out, c.joined) << c.a;
        EXPECT_TRUE(dirname_copy(&out, 64, c.a));
        EXPECT_EQ(out, c.parent_of_a) << c.a;
    }
    std::string out;
    // Joined whole up to what the system takes, absent beyond it.
    const std::string longest = std::string(kMaxSidecarPath - 2, 'a');
    // The slash and the "b" bring the kMaxSidecarPath - 2 letters to exactly kMaxSidecarPath
    // characters, which still fits. One letter more must fail and leave out empty instead of cut
    // short.
    EXPECT_TRUE(join_path(&out, longest, "b"));
    EXPECT_EQ(out, longest + "/b");
    EXPECT_FALSE(join_path(&out, longest + "a", "b"));
    EXPECT_TRUE(out.empty());
    // The parent "/abcd" has five characters and cannot fit a limit of four.
    EXPECT_FALSE(dirname_copy(&out, 4, "/abcd/e"));

    // The comparison goes by whole folder names: "/a/bc" starts with the same letters as "/a/b"
    // but is not inside it. The folder itself counts as inside, with or without a final slash.
    EXPECT_EQ(path_is_under_dir("/a/b/c", "/a/b"), 1);
    EXPECT_EQ(path_is_under_dir("/a/b", "/a/b/"), 1);
    EXPECT_EQ(path_is_under_dir("/a/bc", "/a/b"), 0);
    EXPECT_EQ(path_is_under_dir("/A/b/c", "/a/b"), 0);
    EXPECT_EQ(python_path_is_store("/x/WindowsApps/python3"), 1);
    EXPECT_EQ(python_path_is_store("/x/PythonSoftwareFoundation.Python.3/p"), 1);
    EXPECT_EQ(python_path_is_store("/usr/bin/python3"), 0);
}

TEST(CodegenPaths, OneLineFilesTrimAndVanishWhenEmpty) {
    const fs::path dir = case_dir("line_files");
    const std::string file = (dir / "bios.cfg").string();
    // Only the first line counts, without its trailing blanks. An empty first line means no value,
    // even when a second line has text.
    struct Case {
        const char *bytes, *line;
    } cases[] = {
        {"/bios/scph.bin\r\nsecond\n", "/bios/scph.bin"},
        {"name \t \n", "name"},
        {"only", "only"},
        {"\nsecond\n", ""},
        {"   \r\n", ""},
    };
    for (const Case &c : cases) {
        write_text(file, c.bytes);
        std::string line;
        // An empty expected line also stands for an expected result of 0.
        EXPECT_EQ(read_line_file(file, &line, 64), *c.line ? 1 : 0) << c.bytes;
        EXPECT_EQ(line, c.line);
    }
    std::string line;
    write_text(file, std::string(80, 'p') + "\n");
    EXPECT_EQ(read_line_file(file, &line, 64), 0) << "a line that does not fit counts as absent";

    EXPECT_EQ(write_line_file(file, "/new/bios.bin"), 1);
    EXPECT_EQ(read_text(file), "/new/bios.bin\n");
    // Writing an empty text deletes the file, so an absent file and an empty value mean the same
    // to a reader.
    EXPECT_EQ(write_line_file(file, ""), 1);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(write_line_file("", "text"), 0);
}

TEST_F(CodegenHost, EmptyRecordFieldsTakeTheirDefaultsAndAMissingTargetTurnsTheHostOff) {
    // The braces null all other fields, so the display name, the variable names and the build
    // folder have to come from the defaults.
    PsxCodegenConfig config{};
    config.cmake_target = "target";
    config.exe_basename = "prog";
    ASSERT_TRUE(codegen_host_reset(&config));
    EXPECT_EQ(g_display.text, "Game");
    const fs::path dir = case_dir("defaults");
    make_project(dir / "root");
    ScopedEnv root("VEXILCAST_PROJECT_ROOT", (dir / "root").string());
    ScopedCwd cwd(dir);
    ASSERT_EQ(discover_project_root(dir.string()), 1);
    EXPECT_EQ(g_project_root.text, (dir / "root").string());
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(g_build_dir.text, (dir / "root/build-release").string());
    EXPECT_EQ(g_exe_path.text, (dir / "root/build-release/prog").string());

    // Two unusable records: one with everything null, and one that has a target but an empty
    // program name. Empty has to be refused just like null.
    for (PsxCodegenConfig broken : {PsxCodegenConfig{}, [] {
                                        PsxCodegenConfig c{};
                                        c.cmake_target = "target";
                                        c.exe_basename = "";
                                        return c;
                                    }()}) {
        EXPECT_FALSE(codegen_host_reset(&broken));
    }
    // Puts the default record back after the refused ones.
    codegen_host_reset(nullptr);
}

TEST_F(CodegenHost, DiscoveryRoutesInOrder) {
    // The walk looks at ten folders, counting the one it starts in. From p/d1/…/d9 it passes nine
    // and finds p as the tenth; from d10 the project would be the eleventh and is not found.
    const std::string deep10 = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10";
    const std::string deep9 = "d1/d2/d3/d4/d5/d6/d7/d8/d9";
    // The cases fix the order of the search: the folder named by the variable, then upwards from
    // the working folder, then from the program's folder. The last route also finds src/current
    // next to a releases folder. A candidate that group or others can write to is skipped with a
    // complaint, and the search goes on.
    struct Case {
        const char *name;
        std::vector<std::string> projects;
        std::vector<std::string> folders;
        std::optional<std::string> env;  // relative to the case folder
        std::string cwd, exe;
        std::string opened;  // made writable by everyone
        std::string expect;  // empty: nothing found
        std::string complaint;
    } cases[] = {
        {"env_without_script", {"cwd"}, {"half"}, "half", "cwd", "exe", "", "cwd", ""},
        {"env_wins", {"cwd", "named"}, {}, "named", "cwd", "exe", "", "named", ""},
        {"walk_from_cwd", {"p"}, {}, std::nullopt, "p/a/b", "exe", "", "p", ""},
        {"walk_ten_folders", {"p"}, {}, std::nullopt, "p/" + deep9, "exe", "", "p", ""},
        {"walk_stops_after_ten", {"p"}, {}, std::nullopt, "p/" + deep10, "exe", "", "", ""},
        {"release_layout_from_exe", {"src/current"}, {"releases/1.0", "work"}, std::nullopt, "work",
         "releases/1.0", "", "src/current", ""},
        {"exe_folder_last", {"game"}, {"game/bin/x64", "work"}, std::nullopt, "work", "game/bin/x64", "", "game",
         ""},
        {"open_root_skipped", {"shared", "mine"}, {"mine/bin"}, std::nullopt, "shared", "mine/bin", "shared", "mine",
         "not used as the project root: writable by group or others"},
        {"open_script_skipped", {"shared", "mine"}, {"mine/bin"}, std::nullopt, "shared", "mine/bin",
         "shared/vexilcast/vexilcast_cli.py", "mine", "vexilcast_cli.py is writable by group or others"},
        {"awkward_name", {kAwkwardName}, {"work"}, kAwkwardName, "work", "work", "", kAwkwardName, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = case_dir(c.name);
        for (const std::string &p : c.projects) make_project(dir / p);
        for (const std::string &f : c.folders) fs::create_directories(dir / f);
        fs::create_directories(dir / c.cwd);
        fs::create_directories(dir / c.exe);
        // Gives the named folder its marker but no script, so the search has to fall through to
        // the working folder.
        if (c.name == std::string("env_without_script")) write_text(dir / "half/game.toml", "[game]\n");
        // Must follow make_project, since the path to be opened up is a folder or script created
        // there.
        if (!c.opened.empty()) fs::permissions(dir / c.opened, fs::perms::others_write, fs::perm_options::add);
        ScopedEnv env("BREVONNE_LODREN_PROJECT_ROOT",
                      c.env ? std::optional<std::string>((dir / *c.env).string()) : std::nullopt);
        ScopedCwd cwd(dir / c.cwd);
        codegen_host_reset(nullptr);
        testing::internal::CaptureStderr();
        const int found = discover_project_root((dir / c.exe).string());
        const std::string said = testing::internal::GetCapturedStderr();
        // After a failed search the global stays empty, so a caller cannot pick up a half-checked
        // root.
        if (c.expect.empty()) {
            EXPECT_EQ(found, 0);
            EXPECT_TRUE(g_project_root.empty());
            continue;
        }
        ASSERT_EQ(found, 1);
        EXPECT_EQ(g_project_root.text, (dir / c.expect).string());
        EXPECT_EQ(g_cli_path.text, (dir / c.expect / "vexilcast/vexilcast_cli.py").string());
        if (c.complaint.empty()) {
            // A search that refuses no candidate must print nothing at all.
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find((dir / "shared").string()), std::string::npos) << said;
            EXPECT_NE(said.find(c.complaint), std::string::npos) << said;
        }
    }
}

TEST_F(CodegenHost, BuildPaths) {
    // The variable wins even if its folder does not exist and a build folder does. Without it,
    // existing folders are probed, "build" before "build-ci", and build-release is the answer when
    // there is none.
    struct Case {
        const char *name;
        std::optional<std::string> env;  // relative to the case folder
        std::vector<std::string> folders;
        std::string published;  // the published-name file's bytes, in the chosen folder
        std::string build, exe;
    } cases[] = {
        {"variable_wins_absent", "elsewhere/out", {"root/build-release"}, "", "elsewhere/out",
         "elsewhere/out/Brevonne__Port"},
        {"nothing_on_disk", std::nullopt, {}, "", "root/build-release", "root/build-release/Brevonne__Port"},
        {"probe_order", std::nullopt, {"root/build-ci", "root/build"}, "", "root/build", "root/build/Brevonne__Port"},
        {"published_name", std::nullopt, {"root/build-release"}, "name   \n", "root/build-release",
         "root/build-release/name"},
        {"published_blank", std::nullopt, {"root/build-release"}, " \n", "root/build-release",
         "root/build-release/Brevonne__Port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = case_dir(c.name);
        for (const std::string &f : c.folders) fs::create_directories(dir / f);
        make_project(dir / "root");
        // Placed in the folder the case expects to be chosen, as the name is read from there.
        // "name   \n" is trimmed and gives root/build-release/name, while a blank line falls back
        // to the default program name.
        if (!c.published.empty()) write_text(dir / c.build / "vexilcast_exe_name-psx-runtime.txt", c.published);
        ScopedEnv env("BREVONNE_LODREN_BUILD_DIR",
                      c.env ? std::optional<std::string>((dir / *c.env).string()) : std::nullopt);
        codegen_host_reset(nullptr);
        g_project_root.set((dir / "root").string());
        ASSERT_EQ(resolve_build_paths(), 1);
        EXPECT_EQ(g_build_dir.text, (dir / c.build).string());
        EXPECT_EQ(g_exe_path.text, (dir / c.exe).string());
    }
}

TEST_F(CodegenHost, DiscListOfTheGameSection) {
    const std::string nine = "[game]\ndiscs = [\"/1\",\"/2\",\"/3\",\"/4\",\"/5\",\"/6\",\"/7\",\"/8\",\"/9\"]\n";
    // Only the discs key of the [game] section counts, so neither [gameplay] nor discsx may match
    // by its beginning. A single entry makes no list, a string without its closing quote is
    // dropped, the ninth entry is ignored, and the first list found ends the scan.
    struct Case {
        const char *name;
        std::string toml;
        std::vector<std::string> discs;  // "@" stands for the project root
    } cases[] = {
        {"three_lines_with_comment",
         "title = \"x\"\n[game]\n  discs = [\"/d/one.cue\", # disc one\n\t\"/d/two.cue\",\n \"/d/three.cue\"]\n",
         {"/d/one.cue", "/d/two.cue", "/d/three.cue"}},
        {"one_string", "[game]\ndiscs = [\"/d/one.cue\"]\n", {}},
        {"relative_entries", "[game]\ndiscs=[\"two.cue\", \"sub/three.cue\", \"/abs.cue\"]\n",
         {"@/two.cue", "@/sub/three.cue", "/abs.cue"}},
        {"unclosed_dropped", "[game]\ndiscs = [\"/a.cue\", \"/b.cue\",\n \"/c.cue\n]\n", {"/a.cue", "/b.cue"}},
        {"nine_keeps_eight", nine, {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"}},
        {"only_game_section",
         "[gameplay]\ndiscs = [\"/x\", \"/y\"]\n[other]\ndiscs = [\"/p\", \"/q\"]\n[game]\ndiscsx = [\"/r\", \"/s\"]\n",
         {}},
        {"list_ends_scan", "[game]\ndiscs = [\"/a\", \"/b\"]\ndiscs = [\"/c\", \"/d\"]\n", {"/a", "/b"}},
        {"no_file_content", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = case_dir(c.name);
        write_text(dir / "game.toml", c.toml);
        codegen_host_reset(nullptr);
        g_project_root.set(dir.string());
        g_game_toml.set((dir / "game.toml").string());
        EXPECT_EQ(load_game_toml_disc_roster(), c.discs.empty() ? 0 : 1);
        // Stops the test on a wrong count, because the loop below indexes the roster by the
        // expected number.
        ASSERT_EQ(g_num_discs, int(c.discs.size()));
        for (std::size_t i = 0; i < c.discs.size(); ++i) {
            std::string expect = c.discs[i];
            // Swaps the "@" for the case folder: "@/two.cue" becomes that folder followed by
            // "/two.cue", which is how a relative entry must be resolved.
            if (expect[0] == '@') expect = dir.string() + expect.substr(1);
            EXPECT_EQ(g_disc_paths[i].text, expect);
            // Disc numbers start at 1, in the order of the file.
            EXPECT_EQ(g_disc_roster[i].disc_number, int(i + 1));
            EXPECT_EQ(g_disc_roster[i].label, nullptr);
            EXPECT_STREQ(g_disc_roster[i].path, expect.c_str());
        }
    }
}

TEST_F(CodegenHost, PreflightRefusesTemporaryAndUnwritableRoots) {
    const fs::path dir = case_dir("preflight");
    // What stands in the root beforehand: nothing, a file in the root's place
    // (no file can be made in it), or a link or a pipe at the name the probe
    // once had (never opened: the link's target keeps its bytes, nothing waits).
    enum Planted { kNothing, kFileAsRoot, kLinkAtProbe, kPipeAtProbe };
    // A message is compared only as far as it is written here, and "@" in it stands for the case
    // folder. "tmpgame" begins like "tmp" but lies beside it, so it must be accepted.
    struct Case {
        const char *name;
        std::string temp, root;
        Planted planted;
        std::string message;  // empty: the root may be written to
    } cases[] = {
        {"under_temp", "tmp", "tmp/game", kNothing,
         "This game is running from a temporary folder (@/tmp/game), usually because the downloaded ZIP was opened "
         "without extracting it. Extract the whole ZIP to a normal folder, then run the game from there."},
        {"temp_with_slash", "tmp", "tmp/game", kNothing, "This game is running from a temporary folder (@/tmp/game)"},
        {"sibling_of_temp", "tmp", "tmpgame", kNothing, ""},
        {"unwritable", "tmp", "locked", kFileAsRoot,
         "The install folder is not writable: @/locked. Move the game folder somewhere writable (e.g. your user "
         "folder) or fix its permissions, then retry."},
        {"writable", "tmp", "plain", kNothing, ""},
        {"awkward", "tmp", kAwkwardName, kNothing, ""},
        {"link_at_probe", "tmp", "linked", kLinkAtProbe, ""},
        {"pipe_at_probe", "tmp", "piped", kPipeAtProbe, ""},
    };
    const fs::path outside = dir / "outside.txt";
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // any case runs.
    std::ofstream(outside) << "outside bytes";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir / c.root, old_probe = root / ".vexilcast_write_probe";
        fs::create_directories(root);
        if (c.planted == kFileAsRoot) {
            // A plain file in place of the folder makes the write fail for every user, whereas
            // permission bits would not hold back root.
            fs::remove(root);
            std::ofstream(root) << "a file";
        }
        if (c.planted == kLinkAtProbe) fs::create_symlink(outside, old_probe);
        // Opening a pipe for writing normally waits for a reader, so a check that opened this name
        // could hang.
        if (c.planted == kPipeAtProbe) ASSERT_EQ(::mkfifo(old_probe.c_str(), 0644), 0);
        // Makes the case's own tmp folder the temporary one; the other roots lie beside it.
        ScopedEnv tmp("TMPDIR", (dir.string() + "/" + c.temp));
        codegen_host_reset(nullptr);
        g_project_root.set((dir / c.root).string());
        std::string message;
        const int ok = host_preflight_project_root(&message);
        EXPECT_EQ(ok, c.message.empty() ? 1 : 0);
        std::string expect = c.message;
        if (const std::size_t at = expect.find('@'); at != std::string::npos) expect.replace(at, 1, dir.string());
        if (c.message.empty()) {
            EXPECT_EQ(message, "");
        } else {
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether message begins with expect.
            EXPECT_EQ(message.rfind(expect, 0), 0u) << message;
        }
        // The root is a file here, so there is no folder to list.
        if (c.planted == kFileAsRoot) continue;
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
        const std::vector<std::string> planted =
            c.planted == kNothing ? std::vector<std::string>{} : std::vector<std::string>{".vexilcast_write_probe"};
        EXPECT_EQ(left, planted) << "the probe leaves nothing behind";
        EXPECT_EQ(read_text(outside), "outside bytes");
    }
    // With TMPDIR unset, /tmp itself counts as temporary. The folder need not exist, as the
    // refusal goes by its path.
    ScopedEnv tmp("TMPDIR", std::nullopt);
    g_project_root.set("/tmp/unpacked/game");
    std::string message;
    EXPECT_EQ(host_preflight_project_root(&message), 0);
    EXPECT_NE(message.find("(/tmp/unpacked/game)"), std::string::npos) << message;
}

// An interpreter stand-in: a shell script that reports `reported` as its path
// ("$0" for its own).
void fake_python(const fs::path &path, const std::string &reported) {
    // The shell expands "$0" inside the double quotes to the script's own path, but does not
    // expand the result again, so an awkward folder name comes out as it is. The file mode is
    // needed to run the script.
    write_text(path, "#!/bin/sh\necho \"" + reported + "\"\n", fs::perms(0755));
}

TEST_F(CodegenHost, PythonDiscoveryOrder) {
    const fs::path dir = case_dir("python");
    // The odd capitals are deliberate input: this folder must be refused as a store alias, so that
    // check ignores case, unlike path_is_under_dir.
    fake_python(dir / "WinDowsApps/python3", "$0");
    fake_python(dir / "plain/python3", "$0");
    fake_python(dir / kAwkwardName / "python3", "$0");
    fake_python(dir / "silent/python3", "/no/such/python");
    fake_python(dir / "tc/python/bin/python3", "$0");
    fs::create_directories(dir / "tc/bin");
    fs::create_directories(dir / "work");
    // HADROVA_PYTHON is tried before PYTHON, and the toolchain's interpreter before PATH. A
    // candidate that is missing or a store alias lets the next one have its turn. In
    // "reported_path_missing" the interpreter names a path that does not exist, so the path it was
    // found under is kept.
    struct Case {
        const char *name;
        std::optional<std::string> hadrova, python, path;  // relative to the case folder
        std::string toolchain_bin;
        std::string expect;  // empty: none
    } cases[] = {
        {"store_alias_refused", "WinDowsApps/python3", "plain/python3", "", "", "plain/python3"},
        {"missing_file_falls_through", "gone/python3", "gone/python", "plain", "", "plain/python3"},
        {"toolchain_python", std::nullopt, std::nullopt, "plain", "tc/bin", "tc/python/bin/python3"},
        {"on_path_awkward_folder", std::nullopt, std::nullopt, kAwkwardName, "", kAwkwardName + "/python3"},
        {"reported_path_missing", std::nullopt, std::nullopt, "silent", "", "silent/python3"},
        {"store_alias_on_path", std::nullopt, std::nullopt, "WinDowsApps", "", ""},
        {"nothing", std::nullopt, std::nullopt, "work", "", ""},
    };
    ScopedCwd cwd(dir / "work");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps three states apart: nullopt leaves a variable unset, an empty string sets it to
        // nothing, and anything else becomes a full path in the case folder.
        auto in_case = [&](const std::optional<std::string> &rel) {
            return rel ? std::optional<std::string>(rel->empty() ? "" : (dir / *rel).string()) : std::nullopt;
        };
        ScopedEnv hadrova("HADROVA_PYTHON", in_case(c.hadrova));
        ScopedEnv python("PYTHON", in_case(c.python));
        // Replaces the whole PATH, so a Python installed on the machine cannot be found in place
        // of the expected one. The fake ones still run, since they name /bin/sh in full and echo
        // is built into the shell.
        ScopedEnv path("PATH", in_case(c.path).value_or(""));
        codegen_host_reset(nullptr);
        // The interpreter is looked for beside this folder, not in it: tc/bin leads to
        // tc/python/bin/python3.
        if (!c.toolchain_bin.empty()) g_toolchain_bin.set((dir / c.toolchain_bin).string());
        EXPECT_EQ(find_python(), c.expect.empty() ? 0 : 1);
        EXPECT_EQ(g_python.text, c.expect.empty() ? "" : (dir / c.expect).string());
    }
    EXPECT_FALSE(fs::exists(dir / "work/x"));
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(CodegenHost, ChildrenGetFolderEnvironmentAndArgumentsVerbatim) {
    const fs::path dir = case_dir("children");
    const fs::path root = dir / kAwkwardName;
    // seen.txt is a relative name, so finding it in root proves the child's working folder; its
    // three lines then show the folder, the environment and the argument.
    write_text(root / "tool", "#!/bin/sh\npwd > seen.txt\necho \"$MARK\" >> seen.txt\necho \"$1\" >> seen.txt\nexit 3\n",
               fs::perms(0755));
    int code = -1;
    ASSERT_EQ(run_cmdline_wait({(root / "tool").string(), kAwkwardName}, root.string(), {"MARK=from the caller"},
                               &code),
              1);
    // The call returned 1 because the child ran; the child's own code 3 comes back separately and
    // does not make the call fail.
    EXPECT_EQ(code, 3);
    EXPECT_EQ(read_text(root / "seen.txt"), root.string() + "\nfrom the caller\n" + kAwkwardName + "\n");
    // A shell given the name as text would run the touch in it and leave a file called x, in the
    // child's folder or in the one above.
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    // A program that cannot be started gives 0.
    EXPECT_EQ(run_cmdline_wait({(dir / "missing").string()}, {}, {}, &code), 0);

    // Only the first line of standard output counts, without its line ending. If it is empty the
    // result is 0, even though "empty_line" prints more after it.
    struct Case {
        const char *name, *script, *line;
        int result;
    } cases[] = {
        {"first_line", "printf 'first\\r\\nsecond\\n'", "first", 1},
        {"stderr_not_read", "echo noise >&2; echo out", "out", 1},
        {"empty_line", "echo; echo later", "", 0},
        {"no_output", "exit 0", "", 0},
        {"env_given", "echo \"$MARK\"", "from the caller", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "capture", std::string("#!/bin/sh\n") + c.script + "\n", fs::perms(0755));
        // Filled beforehand, so that the cases with result 0 show that the old value is cleared.
        std::string line = "stale";
        testing::internal::CaptureStderr();
        EXPECT_EQ(capture_cmd_first_line({(dir / "capture").string()}, {}, {"MARK=from the caller"}, &line), c.result);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(line, c.line);
    }
}

TEST_F(CodegenHost, CaptureKillsAChildThatStaysAfterItsLine) {
    const fs::path dir = case_dir("capture_kill");
    // The exec turns the shell itself into the sleep, so the process that stays behind is the
    // direct child.
    write_text(dir / "lingers", "#!/bin/sh\necho line\nexec sleep 120\n", fs::perms(0755));
    std::string line;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(capture_cmd_first_line({(dir / "lingers").string()}, {}, codegen_environment(), &line), 1);
    EXPECT_EQ(line, "line");
    // Waiting for the child to finish would take the full 120 seconds; staying under 60 shows that
    // it was not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

class Persist : public CodegenHost {
protected:
    void SetUp() override {
        CodegenHost::SetUp();
        // Uses the running test's name, so tests of this fixture do not find each other's saved
        // files.
        dir_ = case_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (const char *f : {"root", "cwd", "build"}) fs::create_directories(dir_ / f);
        write_text(dir_ / "root/bios/scph.bin", std::string(16, 'b'));
        g_project_root.set((dir_ / "root").string());
        // The third place is the folder of the program, so this path decides that copies are
        // expected in build; the program file itself is not created.
        g_exe_path.set((dir_ / "build/Brevonne__Port").string());
        cwd_.emplace(dir_ / "cwd");
    }
    void TearDown() override { cwd_.reset(); }
    std::vector<fs::path> places(const char *name) const {
        return {dir_ / "root" / name, dir_ / "cwd" / name, dir_ / "build" / name};
    }
    fs::path dir_;
    std::optional<ScopedCwd> cwd_;
};

TEST_F(Persist, BiosAndDiscGoToAllThreePlaces) {
    const std::string bios = (dir_ / "root/bios/scph.bin").string();
    // The steps build on one another: an empty disc leaves disc.cfg as the step before wrote it,
    // so their order matters. A relative BIOS path is looked up in the project root and saved in
    // full. A missing BIOS file acts like an empty choice and removes bios.cfg.
    struct Step {
        const char *disc, *bios;
        std::optional<std::string> bios_cfg, disc_cfg;  // nullopt: no file
    } steps[] = {
        {"/games/disc.cue", "bios/scph.bin", bios + "\n", "/games/disc.cue\n"},
        {"", "", std::nullopt, "/games/disc.cue\n"},  // no BIOS deletes; no disc keeps disc.cfg
        {"/games/other.cue", "missing.bin", std::nullopt, "/games/other.cue\n"},
        {"", bios.c_str(), bios + "\n", "/games/other.cue\n"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.disc) + " | " + s.bios);
        host_persist_setup(nullptr, s.disc, s.bios);
        // Holds for all steps, as an empty or missing BIOS is still a stated choice; only a null
        // pointer is not.
        EXPECT_TRUE(g_wizard_bios_explicit);
        EXPECT_EQ(g_wizard_bios.text, s.bios_cfg ? bios : "");
        for (const fs::path &p : places("bios.cfg")) {
            EXPECT_EQ(fs::exists(p), s.bios_cfg.has_value()) << p;
            if (s.bios_cfg) {
                EXPECT_EQ(read_text(p), *s.bios_cfg);
            }
        }
        for (const fs::path &p : places("disc.cfg")) EXPECT_EQ(read_text(p), *s.disc_cfg) << p;
    }
}

TEST_F(Persist, EmptyDiscWritesNoDiscFileAndNullBiosStatesNoChoice) {
    host_persist_setup(nullptr, "", nullptr);
    EXPECT_FALSE(g_wizard_bios_explicit);
    for (const fs::path &p : places("disc.cfg")) EXPECT_FALSE(fs::exists(p)) << p;
    // Neither an empty string nor a null names a disc, so the count is 0 and no file is created.
    const char *none[] = {"", nullptr};
    host_persist_setup_discs(nullptr, none, 2, "");
    EXPECT_EQ(g_wizard_disc_count, 0);
    for (const fs::path &p : places("disc.cfg")) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(Persist, DiscListsOneLineEach) {
    // A gap before the last disc keeps its empty line, so later discs hold their positions, while
    // empty entries at the end are dropped. That gives 3 for the second case, not 4. Nine discs
    // are cut to eight.
    struct Case {
        std::vector<const char *> discs;
        int count;
        std::string text;
    } cases[] = {
        {{"/g/d1.cue", "/g/d2.cue", "/g/d3.cue"}, 3, "/g/d1.cue\n/g/d2.cue\n/g/d3.cue\n"},
        {{"/g/d1.cue", nullptr, "/g/d3.cue", ""}, 3, "/g/d1.cue\n\n/g/d3.cue\n"},
        {{"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9"}, 8, "/1\n/2\n/3\n/4\n/5\n/6\n/7\n/8\n"},
    };
    for (const Case &c : cases) {
        host_persist_setup_discs(nullptr, c.discs.data(), int32_t(c.discs.size()), "");
        EXPECT_EQ(g_wizard_disc_count, c.count);
        for (const fs::path &p : places("disc.cfg")) EXPECT_EQ(read_text(p), c.text) << p;
        // Only the second case has a null here; it has to be stored as an empty text. The other
        // lists also have at least two entries, so the index is valid.
        if (!c.discs[1]) {
            EXPECT_EQ(g_wizard_discs[1].text, "");
        }
    }
}

TEST_F(Persist, AWriterKilledPartWayLeavesAWholeBiosFile) {
    // Long paths, so that a write takes long enough to be caught half-way.
    const std::string f(200, 'f'), s(240, 's');
    // Path parts of 200 and 240 characters stay below the usual limit of 255 for one name. The two
    // paths differ in letters and length, so a cut or mixed file matches neither.
    const std::string first = (dir_ / "root/bios" / f / f / "bios.bin").string();
    const std::string second = (dir_ / "root/bios" / s / s / s / "bios.bin").string();
    write_text(first, "x");
    write_text(second, "y");
    // Puts a complete file in place first, so that a child killed before its first write still
    // leaves something to check.
    host_persist_setup(nullptr, "", first.c_str());
    for (int round = 0; round < 4; ++round) {
        ChildProcess child = ChildProcess::fork_run([&] {
            // Never ends by itself; the kill below stops it. It switches between the two paths, so
            // the file's content keeps changing.
            for (unsigned i = 0;; ++i) host_persist_setup(nullptr, "", (i & 1 ? first : second).c_str());
        });
        ASSERT_TRUE(child.started());
        // The pauses are 20, 35, 50 and 65 ms, so the kills fall at different points of the
        // writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
        // The child has to be gone before the files are read, or a write still under way could
        // change them during the check.
        child.kill_and_reap();
        for (const fs::path &p : places("bios.cfg")) {
            const std::string text = read_text(p);
            // Either path is correct, since nobody knows which write came last, but it must be
            // complete. All three copies are checked separately, as the kill may fall between
            // them.
            EXPECT_TRUE(text == first + "\n" || text == second + "\n") << p << ": " << text.size() << " bytes";
        }
    }
}

}  // namespace vexilcast_codegen_host_test
