#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_guard.h"
#include "codegen_setup.h"
#include "codegen_test_util.h"
#include "launcher_model.h"
#include "plat_proc.h"
#include "vexilcast_codegen_host.h"

namespace vexilcast_codegen_host_rebuild_test {

// The launcher's entry keeps the path its model's last job produced; the
// new-user test below has the model without the window.
const LauncherModel *g_model = nullptr;

}  // namespace vexilcast_codegen_host_rebuild_test

// Returns 0, with the buffer untouched, when there is no buffer, no room, no model or no path yet.
// Otherwise snprintf copies the path, ends it with a zero and cuts it at size - 1 characters.
// g_model is set in the last test's child process alone, so elsewhere the answer is 0.
int lodren_launcher_relaunch_exe(char *buf, std::size_t size) {
    const LauncherModel *model = vexilcast_codegen_host_rebuild_test::g_model;
    if (!buf || size == 0 || !model || !model->built_output_path[0]) return 0;
    std::snprintf(buf, size, "%s", model->built_output_path);
    return 1;
}

// The model's light-gun switch reaches the binding stores, which this
// program leaves out: no game here has a light gun.
void launcher_binds_set_zapper(int, int) {}

namespace vexilcast_codegen_host_rebuild_test {

using namespace vx_codegen;
using namespace codegen_test_util;

// The root's name holds a percent sign, so each path below it shows how the script text treats
// that character. pgo, disc and toolchain_bin keep their defaults for the tests to set.
RebuildScriptValues windows_values() {
    RebuildScriptValues v;
    v.parent_pid = 4242;
    v.python = "C:\\py\\python.exe";
    v.cli = "C:\\Games\\100%\\vexilcast\\vexilcast_cli.py";
    v.root = "C:\\Games\\100%";
    v.config = "C:\\Games\\100%\\game.toml";
    v.build_dir = "C:\\Games\\100%\\build-release";
    v.target = "psx-runtime";
    v.exe_base = "Brevonne__Port";
    v.exe = "C:\\Games\\100%\\build-release\\Brevonne__Port.exe";
    v.display = "Brevonne";
    v.gen_marker = "C:\\Games\\100%\\generated\\SLUS_088.20_dispatch.c";
    return v;
}

std::vector<std::string> crlf_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(text.substr(at, end - at));
        EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << "a bare line break: " << lines.back();
    }
    EXPECT_EQ(at, text.size()) << "the text ends with a CR-LF";
    return lines;
}

// The values enter through set lines with each percent sign doubled, as a batch file reads %% as
// one; the later lines reach them through %NAME%. With no toolchain folder given there is no line
// that sets TC_BIN, though the PATH line that asks for it stays. Whole lists are compared, so an
// added, lost or moved line fails.
TEST(DeferredRebuildCmd, GoldenTextOfTheRebuildScript) {
    const std::optional<std::string> text = deferred_rebuild_cmd_text(windows_values());
    ASSERT_TRUE(text);
    const std::vector<std::string> expected = {
        "@echo off",
        "setlocal EnableExtensions",
        "title Brevonne - rebuilding",
        "set \"PARENT_PID=4242\"",
        "set \"PYTHON=C:\\py\\python.exe\"",
        "set \"CLI=C:\\Games\\100%%\\vexilcast\\vexilcast_cli.py\"",
        "set \"ROOT=C:\\Games\\100%%\"",
        "set \"CONFIG=C:\\Games\\100%%\\game.toml\"",
        "set \"BUILD_DIR=C:\\Games\\100%%\\build-release\"",
        "set \"TARGET=psx-runtime\"",
        "set \"EXE_BASE=Brevonne__Port\"",
        "set \"EXE=C:\\Games\\100%%\\build-release\\Brevonne__Port.exe\"",
        "set \"DISPLAY=Brevonne\"",
        "set \"GEN_MARKER=C:\\Games\\100%%\\generated\\SLUS_088.20_dispatch.c\"",
        "echo Waiting for %DISPLAY% to exit...",
        ":waitloop",
        "tasklist /FI \"PID eq %PARENT_PID%\" 2>NUL | findstr /I \"%PARENT_PID%\" >NUL",
        "if not errorlevel 1 (",
        "  ping -n 2 127.0.0.1 >NUL",
        "  goto waitloop",
        ")",
        "echo Ensuring toolchain...",
        "cd /d \"%ROOT%\"",
        "if defined TC_BIN set \"PATH=%TC_BIN%;%PATH%\"",
        "\"%PYTHON%\" \"%CLI%\" ensure-toolchain --project-root \"%ROOT%\"",
        "if errorlevel 1 (",
        "  echo.",
        "  echo Toolchain missing. Download cmake-clang-v1 or set",
        "  echo HADROVA_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.",
        "  pause",
        "  exit /b 1",
        ")",
        "echo Building...",
        "\"%PYTHON%\" \"%CLI%\" rebuild --project-root \"%ROOT%\" --config \"%CONFIG%\" --build-dir \"%BUILD_DIR%\" "
        "--target \"%TARGET%\" --exe-basename \"%EXE_BASE%\" --no-pgo --prune-after build-intermediates",
        "if errorlevel 1 (",
        "  echo.",
        "  echo Build failed. Fix the errors above, then rebuild manually.",
        "  pause",
        "  exit /b 1",
        ")",
        "set \"EXE_FINAL=%EXE%\"",
        "set \"PUBLISHED=\"",
        "if exist \"%BUILD_DIR%\\vexilcast_exe_name-%TARGET%.txt\" set /p "
        "PUBLISHED=<\"%BUILD_DIR%\\vexilcast_exe_name-%TARGET%.txt\"",
        "if defined PUBLISHED if exist \"%BUILD_DIR%\\%PUBLISHED%.exe\" set \"EXE_FINAL=%BUILD_DIR%\\%PUBLISHED%.exe\"",
        "if defined GEN_MARKER if not exist \"%GEN_MARKER%\" goto no_gen",
        "if not exist \"%EXE_FINAL%\" goto no_exe",
        "echo Starting %DISPLAY%...",
        "start \"\" /D \"%ROOT%\" \"%EXE_FINAL%\" --launcher",
        "endlocal",
        "exit /b 0",
        ":no_gen",
        "echo.",
        "echo Build finished but the generated game code is missing:",
        "echo   %GEN_MARKER%",
        "echo Launching now would reopen setup in a loop. Please report",
        "echo this to the port maintainer: the boot-EXE name in",
        "echo game.toml disagrees with GEN_MARKER in CMakeLists.txt.",
        "pause",
        "exit /b 1",
        ":no_exe",
        "echo.",
        "echo Build finished but the game executable is missing:",
        "echo   %EXE_FINAL%",
        "pause",
        "exit /b 1",
    };
    EXPECT_EQ(crlf_lines(*text), expected);
}

TEST(DeferredRebuildCmd, OptimisationDiscToolchainAndRefusedQuotes) {
    RebuildScriptValues v = windows_values();
    v.pgo = true;
    v.disc = "D:\\discs\\game 50%.cue";
    v.toolchain_bin = "C:\\tc\\bin";
    const std::vector<std::string> pgo = crlf_lines(*deferred_rebuild_cmd_text(v));
    const auto has = [](const std::vector<std::string> &lines, const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Places in the list count from 0: GEN_MARKER is at 13 in the golden text, so DISC takes 14
    // and TC_BIN comes behind it at 15.
    EXPECT_EQ(pgo[2], "title Brevonne - PGO optimize");
    EXPECT_EQ(pgo[14], "set \"DISC=D:\\discs\\game 50%%.cue\"") << "after GEN_MARKER";
    EXPECT_EQ(pgo[15], "set \"TC_BIN=C:\\tc\\bin\"") << "last of the variables";
    EXPECT_TRUE(has(pgo, "echo PGO optimize (instrument + train + rebuild)..."));
    EXPECT_TRUE(has(pgo, "\"%PYTHON%\" \"%CLI%\" rebuild --project-root \"%ROOT%\" --config \"%CONFIG%\" --build-dir "
                         "\"%BUILD_DIR%\" --target \"%TARGET%\" --exe-basename \"%EXE_BASE%\" --disc \"%DISC%\" "
                         "--force-pgo --pgo-video"));

    v.pgo = false;
    const std::vector<std::string> plain = crlf_lines(*deferred_rebuild_cmd_text(v));
    // The disc is still set here, yet without pgo the text has no DISC line. rfind with position 0
    // looks at the start of the line alone, which makes it a prefix test.
    for (const std::string &line : plain) EXPECT_EQ(line.rfind("set \"DISC=", 0), std::string::npos) << line;

    // The loop goes over pointers to members, one field at a time. Each round starts from good
    // values, so a refusal can only come from the field just changed; pgo is on because the disc
    // enters the text only then.
    for (std::string RebuildScriptValues::*field :
         {&RebuildScriptValues::root, &RebuildScriptValues::disc, &RebuildScriptValues::display}) {
        RebuildScriptValues quoted = windows_values();
        quoted.pgo = true;
        quoted.*field = "C:\\a\" & calc & \"";
        EXPECT_FALSE(deferred_rebuild_cmd_text(quoted)) << "a double quote would end the assignment";
        quoted.*field = "C:\\a\r\ncalc";
        EXPECT_FALSE(deferred_rebuild_cmd_text(quoted)) << "a line break would start a command";
    }
}

// The rebuild through the sh script, end to end: a project root whose name
// holds every character the shell or the other interpreter treats specially,
// the stand-in generator, a healthy fake pack. The action runs in a child of
// the test, so that the script waits for that child, as it would for the game.
class DeferredRebuild : public ::testing::Test {
protected:
    // The project is laid out before the globals name it, and resolve_build_paths comes after
    // g_project_root, since the build folder expected here lies under that root.
    // RefusalsScheduleNothing calls this again in mid-test, so it has to work more than once.
    void SetUp() override {
        ASSERT_TRUE(codegen_host_reset(nullptr));
        base_ = case_dir("rebuild");
        root_ = base_ / "it's \"odd\" $HOME 100% dir";
        fs::create_directories(root_);
        fs::permissions(root_, fs::perms(0755));
        fs::create_directories(root_ / "vexilcast");
        // copy_file throws when the target exists, so this depends on case_dir handing out an
        // emptied folder, also on a second SetUp.
        fs::copy_file(fs::path(VX_CODEGEN_FIXTURES) / "stand_in_cli.py", root_ / "vexilcast/vexilcast_cli.py");
        write_text(root_ / "game.toml", "[game]\n");
        write_text(root_ / "disc.cue", "FILE \"disc.bin\" BINARY\n");
        write_text(root_ / "generated/SLUS_088.20_dispatch.c", "// game\n");
        write_text(root_ / "vexilcast/generated/OpenBIOS_full.c", "// bios\n");
        write_text(root_ / "vexilcast/generated/OpenBIOS_dispatch.c", "const void *OpenBIOS_psx_bios_backend;\n");
        make_pack(base_ / "pack");
        isolate_toolchain_scene(&env_, base_);
        // Held without a value, so that a build folder named in the caller's environment cannot
        // take the place of root/build-release, which the paths below assume.
        env_.emplace_back("BREVONNE_LODREN_BUILD_DIR", std::nullopt);
        env_.emplace_back("HADROVA_TOOLCHAIN_DIR", (base_ / "pack").string());
        env_.emplace_back("HADROVA_PYTHON", "/usr/bin/python3");
        g_ready = true;
        ASSERT_TRUE(g_project_root.set(root_.string()));
        ASSERT_TRUE(g_cli_path.set((root_ / "vexilcast/vexilcast_cli.py").string()));
        ASSERT_TRUE(g_game_toml.set((root_ / "game.toml").string()));
        ASSERT_EQ(resolve_build_paths(), 1);
        build_ = root_ / "build-release";
        script_ = build_ / kDeferredRebuildScript;
    }
    void TearDown() override { codegen_env_forget(); }

    using Action = int32_t (*)(const char *, char *, std::size_t, char *, std::size_t, LodrenLauncherProgressFn,
                               void *);
    // The action in a child that stays until `release` (when given) is
    // written to, leaves "parent_gone" in the root and ends. Its exit code
    // says whether the script was written.
    ChildProcess schedule_in_child(Action action, const char *disc, int *ready_fd = nullptr, int *release_fd = nullptr) {
        // Both pipes exist before the fork, so each side has all four ends. The child reports on
        // ready once the action is done and then, if asked to, waits on release for a byte;
        // closing the parent's end would not wake it, because the child holds a write end itself.
        int ready[2], release[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release), 0);
        ChildProcess child = ChildProcess::fork_run([&] {
            char result[512] = {}, message[256] = {};
            const int done = action(disc, result, sizeof result, message, sizeof message, nullptr, nullptr);
            // Compared inside the child, since result lives in its memory; the exit code is what
            // the test gets to see.
            const bool right_path = script_ == result;
            char byte = 1;
            (void)!write(ready[1], &byte, 1);
            if (release_fd) (void)!read(release[0], &byte, 1);
            // Written as the last act before the child ends, so a call recorded with [parent gone]
            // was made after the child had finished its work.
            write_text(root_ / "parent_gone", "");
            return done && right_path ? 0 : 1;
        });
        close(ready[1]);
        close(release[0]);
        // A caller that asks for a descriptor owns it and closes it; ends nobody asked for are
        // closed here.
        if (ready_fd) *ready_fd = ready[0];
        else close(ready[0]);
        if (release_fd) *release_fd = release[1];
        else close(release[1]);
        return child;
    }
    // Takes the temporary that schedule_in_child returns. Inside, the named parameter is an
    // lvalue, so the call goes to the other overload and not back to this one.
    static int reap(ChildProcess &&child) { return reap(child); }
    static int reap(ChildProcess &child) {
        const int code = child.wait_exit(120);
        EXPECT_GE(code, 0) << "the child ended by itself";
        return code;
    }
    int run_script() {
        int code = -1;
        EXPECT_EQ(run_cmdline_wait({"/bin/sh", script_.string()}, {}, codegen_environment(), &code), 1);
        return code;
    }
    std::string log() { return read_text(build_ / "lodren_deferred_rebuild.log"); }
    std::string calls() { return read_text(root_ / "stand_in_calls.txt"); }
    // The arguments as recorded, joined by single blanks without quoting. The root's quotes,
    // dollar and percent signs must come through the script unchanged for this to match.
    std::string rebuild_call(bool pgo) {
        std::string line = "rebuild --project-root " + root_.string() + " --config " + (root_ / "game.toml").string() +
                           " --build-dir " + build_.string() + " --target psx-runtime --exe-basename Brevonne__Port";
        return line + (pgo ? " --disc " + (root_ / "disc.cue").string() + " --force-pgo --pgo-video"
                           : " --no-pgo --prune-after build-intermediates");
    }

    std::vector<ScopedEnv> env_;
    fs::path base_, root_, build_, script_;
};

TEST_F(DeferredRebuild, TheScriptBuildsChecksAndStartsWhatTheBuildMade) {
    struct Case {
        const char *name;
        const char *words;
        bool pgo;
        bool marker;
        const char *started;  // the executable that leaves its mark; null: none
        std::string said;     // the log's last words
    } cases[] = {
        {"configured name", "", false, true, "Brevonne__Port", "Starting Brevonne...\n"},
        {"published name", "publish Other_Name", false, true, "Other_Name", "Starting Brevonne...\n"},
        {"published name without executable", "publish_missing", false, true, "Brevonne__Port",
         "Starting Brevonne...\n"},
        {"optimisation", "", true, true, "Brevonne__Port", "Starting Brevonne...\n"},
        {"failing build", "build_fail", false, true, nullptr,
         "Build failed. Fix the errors above, then rebuild manually.\n"},
        {"no marker after the build", "", false, false, nullptr,
         "game.toml disagrees with GEN_MARKER in CMakeLists.txt.\n"},
        {"no executable", "no_exe", false, true, nullptr,
         "Build finished but the game executable is missing:\n  " + (build_ / "Brevonne__Port").string() + "\n"},
        {"failing ensure", "ensure_fail", false, true, nullptr,
         "Toolchain missing. Download cmake-clang-v1 or set\nHADROVA_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // What an earlier case left behind could satisfy the checks, so calls and marks go first.
        // Removing the build folder takes log, script and launched.txt with it, and the action has
        // to make the folder anew.
        for (const char *name : {"stand_in_calls.txt", "parent_gone"}) fs::remove(root_ / name);
        fs::remove_all(build_);
        write_text(root_ / "stand_in_rebuild.txt", c.words);
        // host_rebuild_game still schedules without the marker, and the script finds it absent
        // after the build; host_pgo_optimize refuses beforehand, as RefusalsScheduleNothing shows.
        if (!c.marker) fs::remove(root_ / "generated/SLUS_088.20_dispatch.c");
        const std::string disc = (root_ / "disc.cue").string();
        ASSERT_EQ(reap(schedule_in_child(c.pgo ? host_pgo_optimize : host_rebuild_game, disc.c_str())), 0);
        EXPECT_EQ(fs::status(script_).permissions() & fs::perms::all, fs::perms(0755));

        EXPECT_EQ(run_script(), c.started ? 0 : 1) << log();
        const std::string said = log();
        // Stops the test before the substr below, whose start would wrap round if the log were
        // shorter than the words looked for.
        ASSERT_GE(said.size(), c.said.size()) << said;
        EXPECT_EQ(said.substr(said.size() - c.said.size()), c.said) << said;
        std::string expected_calls = "ensure-toolchain --project-root " + root_.string() + " [parent gone]\n";
        if (std::string(c.words) != "ensure_fail") expected_calls += rebuild_call(c.pgo) + " [parent gone]\n";
        EXPECT_EQ(calls(), expected_calls);
        if (c.started) {
            const fs::path exe = build_ / c.started;
            EXPECT_EQ(read_text(build_ / "launched.txt"), exe.string() + "\n" + root_.string() + "\n--launcher\n");
        } else {
            EXPECT_FALSE(fs::exists(build_ / "launched.txt")) << "nothing started";
        }
        if (!c.marker) {
            EXPECT_NE(said.find("  " + (root_ / "generated/SLUS_088.20_dispatch.c").string() + "\n"),
                      std::string::npos);
            write_text(root_ / "generated/SLUS_088.20_dispatch.c", "// game\n");
        }
    }
}

TEST_F(DeferredRebuild, TheScriptWaitsForThatOneProcessToEnd) {
    int ready = -1, release = -1;
    // The child stays alive after the action, until a byte goes to release. The ready byte says
    // that the action has returned, so the script can be spawned while its parent still runs.
    ChildProcess parent = schedule_in_child(host_rebuild_game, "", &ready, &release);
    char byte = 0;
    ASSERT_EQ(read(ready, &byte, 1), 1);
    close(ready);
    const std::vector<std::string> environment = codegen_environment();
    PlatSpawnOptions options;
    options.environment = &environment;
    options.pipe_stdout = options.pipe_stderr = false;
    PlatChild script;
    std::string error;
    ASSERT_TRUE(plat_spawn_piped({"/bin/sh", script_.string()}, options, &script, &error)) << error;
    // Ended with its group on any way out; once waited for, it is reaped.
    ChildProcess script_guard(script.pid);
    // Up to 500 looks 10 ms apart, about 5 seconds, for the first log line. The exact comparison
    // after it shows that the script has gone no further while the parent lives.
    for (int i = 0; i < 500 && log().find("Waiting for Brevonne to exit...") == std::string::npos; ++i) usleep(10000);
    ASSERT_EQ(log(), "Waiting for Brevonne to exit...\n");
    // The parent ends but stays unreaped until the script is done: a zombie has ended too.
    ASSERT_EQ(write(release, &byte, 1), 1);
    close(release);
    EXPECT_EQ(plat_child_wait(&script, 20000), 0) << log();
    // A pid that has been waited for may be handed to another process, so the guard lets go of it.
    if (script.pid <= 0) script_guard.release();
    EXPECT_EQ(reap(parent), 0);
    EXPECT_EQ(calls(), "ensure-toolchain --project-root " + root_.string() + " [parent gone]\n" +
                           rebuild_call(false) + " [parent gone]\n")
        << "nothing ran before the parent was gone";
    EXPECT_TRUE(fs::exists(build_ / "launched.txt"));

    // The same number with another start time is another process: no wait.
    RebuildScriptValues v;
    // This number belongs to the test itself, which is alive throughout. If the script went by the
    // number alone it would wait for the test while the test waits for the script; the start time
    // 1 does not match, so it goes on.
    v.parent_pid = static_cast<long>(getpid());
    v.parent_start = "1";
    v.python = "/usr/bin/python3";
    v.cli = g_cli_path.text;
    // Root and build folder are the same here, which is why the log is read from root_ below.
    v.root = v.build_dir = root_.string();
    v.config = g_game_toml.text;
    v.target = "psx-runtime";
    // No such executable exists, so the script ends with 1 and its message, which shows that it
    // got past the wait and through the build.
    v.exe_base = v.exe = "no_such_exe";
    v.display = "Brevonne";
    write_text(script_, deferred_rebuild_sh_text(v));
    write_text(root_ / "stand_in_rebuild.txt", "no_exe");
    EXPECT_EQ(run_script(), 1);
    EXPECT_NE(read_text(root_ / "lodren_deferred_rebuild.log").find("the game executable is missing"),
              std::string::npos);
}

TEST_F(DeferredRebuild, RefusalsScheduleNothing) {
    struct Case {
        const char *name;
        bool pgo;
        // Breaks one precondition after a fresh SetUp, so the row's message belongs to that one
        // alone. The row without sources passes an existing disc, because the disc is asked for as
        // well.
        std::function<void()> arrange;
        std::string disc;
        std::string message;
    } cases[] = {
        {"not ready", false, [] { g_ready = false; }, "", "CMake build environment is not available."},
        {"no build folder", true, [] { g_build_dir.clear(); }, "", "CMake build environment is not available."},
        {"no root", false, [] { g_project_root.clear(); }, "", "Project root is not available."},
        {"no disc", true, [] {}, "", "Select a playable disc image before optimizing FMV."},
        {"missing disc", true, [] {}, (root_ / "gone.cue").string(),
         "Select a playable disc image before optimizing FMV."},
        {"sources missing", true, [&] { fs::remove(root_ / "generated/SLUS_088.20_dispatch.c"); },
         (root_ / "disc.cue").string(),
         "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The settings of the last round end before SetUp adds them again; otherwise the new ones
        // would be laid over the old and env_ would grow with each case.
        env_.clear();
        SetUp();
        c.arrange();
        // Set to true first, so that finding it false below proves that the refusal cleared it.
        g_relaunch_is_helper = true;
        int reports = 0;
        char result[512] = {}, message[256] = {};
        const Action action = c.pgo ? host_pgo_optimize : host_rebuild_game;
        EXPECT_EQ(action(c.disc.c_str(), result, sizeof result, message, sizeof message,
                         [](void *user, float, const char *) { ++*static_cast<int *>(user); }, &reports),
                  0);
        EXPECT_EQ(std::string(message), c.message);
        EXPECT_EQ(reports, 0) << "no toolchain work";
        EXPECT_FALSE(g_relaunch_is_helper);
        EXPECT_FALSE(fs::exists(script_));
    }
}

// A detached child's mark: up to 20 seconds for it to appear whole.
std::string wait_for_mark(const fs::path &path) {
    for (int i = 0; i < 2000; ++i) {
        const std::string text = read_text(path);
        // --launcher is the last argument written, so with it and a closing line feed in the file
        // the mark is complete; a half-written file is read again.
        if (!text.empty() && text.back() == '\n' && text.find("--launcher") != std::string::npos) return text;
        usleep(10000);
    }
    return read_text(path);
}

TEST_F(DeferredRebuild, RelaunchCarriesDiscAndBiosAndStartsOnlyWhatItMay) {
    const fs::path side = base_ / "side", cwd = base_ / "cwd";
    fs::create_directories(side);
    fs::create_directories(cwd);
    ScopedCwd in_cwd(cwd);
    ASSERT_TRUE(g_exe_path.set((side / "Brevonne__Port").string()));
    const fs::path tiny = build_ / "Brevonne__Port";
    write_text(tiny, "#!/bin/sh\n{ printf '%s\\n' \"$0\"; pwd; printf '%s\\n' \"$@\"; } >\"$(dirname \"$0\")/launched.txt\"\n",
               fs::perms(0755));
    // disc.cfg and bios.cfg can lie in each of these: beside the executable, in the working
    // folder, in the project root and in the build folder. Keeping the four apart shows which ones
    // a call writes or clears.
    const fs::path places[] = {side, cwd, root_, build_};
    const auto relaunch = [](const char *path, const char *disc, std::string *said) {
        testing::internal::CaptureStderr();
        const int code = vexilcast_codegen_host_relaunch(path, disc);
        *said = testing::internal::GetCapturedStderr();
        return code;
    };
    std::string said;

    EXPECT_EQ(relaunch(nullptr, "/d/game.cue", &said), 1);
    EXPECT_EQ(said, "vexilcast-codegen: relaunch requested but no path\n");
    // /bin/true can be run but lies neither in the build folder nor beside g_exe_path, so it is
    // refused for its place.
    EXPECT_EQ(relaunch("/bin/true", "", &said), 1);
    EXPECT_EQ(said, "vexilcast-codegen: /bin/true: not started: neither the rebuild script this run wrote nor a "
                    "program in the build folder or beside this one\n");
    // Covers the first call as well: it did name a disc, but without a path to start nothing was
    // written.
    for (const fs::path &place : places) EXPECT_FALSE(fs::exists(place / "disc.cfg")) << "an empty disc writes none";

    // A stated "no BIOS" removes every remembered one; a disc is carried.
    for (const fs::path &place : places) write_text(place / "bios.cfg", "/old/bios.bin\n");
    host_persist_setup(nullptr, "", "");
    for (const fs::path &place : places) fs::remove(place / "disc.cfg");
    EXPECT_EQ(relaunch(tiny.c_str(), "/d/game 1.cue", &said), 0);
    EXPECT_EQ(said, "vexilcast-codegen: relaunching " + tiny.string() + "\n");
    EXPECT_EQ(wait_for_mark(build_ / "launched.txt"), tiny.string() + "\n" + root_.string() + "\n--launcher\n");
    for (const fs::path &place : places) EXPECT_FALSE(fs::exists(place / "bios.cfg")) << place;
    for (const fs::path &place : {side, cwd, root_})
        EXPECT_EQ(read_text(place / "disc.cfg"), "/d/game 1.cue\n") << place;

    // Without a stated choice the remembered BIOS is taken up in absolute form.
    codegen_host_reset(nullptr);
    g_ready = true;
    ASSERT_TRUE(g_project_root.set(root_.string()));
    ASSERT_EQ(resolve_build_paths(), 1);
    write_text(root_ / "bios/retail.bin", std::string(16, 'b'));
    // The path is relative and found from the root that holds bios.cfg; the working folder is cwd,
    // where no such file exists. The absolute form means the same from each folder it is copied
    // to.
    write_text(root_ / "bios.cfg", "bios/retail.bin\n");
    fs::remove(build_ / "launched.txt");
    EXPECT_EQ(relaunch(tiny.c_str(), "", &said), 0);
    wait_for_mark(build_ / "launched.txt");
    for (const fs::path &place : {build_, cwd, root_})
        EXPECT_EQ(read_text(place / "bios.cfg"), (root_ / "bios/retail.bin").string() + "\n") << place;

    // The rebuild script is started only when it is the one this run wrote.
    g_relaunch_is_helper = true;
    ASSERT_TRUE(g_helper_path.set(script_.string()));
    // An existing, executable script that differs from g_helper_path by its path: with
    // g_relaunch_is_helper set, that is enough for a refusal.
    write_text(base_ / "other.sh", "#!/bin/sh\ntouch ran\n", fs::perms(0755));
    EXPECT_EQ(relaunch((base_ / "other.sh").c_str(), "", &said), 1) << said;
    EXPECT_NE(said.find("not started"), std::string::npos);
}

// A new user's first regeneration: setup apply hands the launcher model its
// actions, the model's generate job runs the stand-in generator, the rebuild
// follows by itself, and relaunch-or-exit ends the process, whose script
// then waits, rebuilds and starts the new executable with --launcher. The
// run is a child of the test, as the game is of the desktop.
TEST_F(DeferredRebuild, ANewUserGeneratesRebuildsAndRelaunches) {
    const fs::path dispatch = root_ / "generated/SLUS_088.20_dispatch.c";
    // Without this file setup reports the sources as absent, which the child checks with exit code
    // 11, and its return proves the generation.
    fs::remove(dispatch);
    // The generator's last report stands until the polls below have seen it.
    write_text(root_ / "disc.cue", "ok_held\n");
    fs::remove(root_ / "stand_in_go");
    fs::create_directories(base_ / "cwd");
    env_.emplace_back("BREVONNE_LODREN_PROJECT_ROOT", root_.string());
    env_.emplace_back("HADROVA_TOOLCHAIN_SKIP_UPDATE", "1");
    const fs::path seen = base_ / "seen.txt";
    const std::string disc = (root_ / "disc.cue").string();
    // The block runs in a child process and must end with code 0; 10 means that setup apply
    // failed, 11 that it did not ask for setup. Memory is not shared back, so the texts cross in
    // seen.txt. The model is static, so g_model stays valid until the process ends.
    EXPECT_EXIT(
        {
            ScopedCwd in_cwd(base_ / "cwd");
            LodrenLauncherCGameInfo info{};
            info.title = "Brevonne";
            info.uses_bios = 1;
            // The host's persist callback writes the remembered paths; the
            // model keeps out of the test program's own folder.
            info.host_persists_setup = 1;
            if (!psx_game_codegen_setup_apply(&info)) _exit(10);
            if (!info.setup_required || !info.setup_sources_missing) _exit(11);
            static LauncherModel model;
            LodrenLauncherCSettings settings{};
            launcher_model_init(&model, &settings, &info, disc.c_str());
            g_model = &model;
            launcher_model_start_prepare_disc(&model, disc.c_str());
            // Each poll shows the latest text, as a frame of the window would.
            std::string texts;
            for (int i = 0; i < 30000 && !(model.exit_request == 3 || (!model.job_running && model.setup_error_text[0]));
                 ++i) {
                // The loop makes at most 30000 rounds with 2 ms of sleep, about a minute, and ends
                // sooner at exit_request 3 or at an error text with no job running.
                launcher_model_poll_prepare_disc(&model);
                if (model.setup_status_text[0] && texts.find(std::string(model.setup_status_text) + "\n") ==
                                                      std::string::npos) {
                    texts += std::string(model.setup_status_text) + "\n";
                    if (std::string(model.setup_status_text) == "wrote game code") write_text(root_ / "stand_in_go", "");
                }
                usleep(2000);
            }
            texts += std::string("error=") + model.setup_error_text + "\nexit=" + std::to_string(model.exit_request) +
                     "\nrelaunch=" + model.built_output_path + "\n";
            write_text(seen, texts);
            vexilcast_codegen_host_relaunch_or_exit(disc.c_str());
        },
        testing::ExitedWithCode(0), "vexilcast-codegen: starting deferred rebuild helper");

    // The texts that stand until the next step; the rebuild's own short-lived
    // reports ("Scheduling rebuild after exit…") can come and go between two
    // polls, as between two frames of the window.
    const std::string texts = read_text(seen);
    // The line feed is part of the search, so error= must be followed by nothing: an error text
    // would fail here.
    for (const std::string &line : std::vector<std::string>
         {"wrote game code", "Scheduling rebuild\xE2\x80\xA6",
          "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6", "error=", "exit=3",
          "relaunch=" + script_.string()})
        EXPECT_NE(texts.find(line + "\n"), std::string::npos) << line << " in\n" << texts;
    EXPECT_TRUE(fs::exists(dispatch)) << "generated";
    const fs::path exe = build_ / "Brevonne__Port";
    // The script outlives the process that started it, so the mark can come later than EXPECT_EXIT
    // returns, hence the wait.
    EXPECT_EQ(wait_for_mark(build_ / "launched.txt"), exe.string() + "\n" + root_.string() + "\n--launcher\n")
        << log();
    EXPECT_EQ(read_text(root_ / "disc.cfg"), disc + "\n");
}

}  // namespace vexilcast_codegen_host_rebuild_test
