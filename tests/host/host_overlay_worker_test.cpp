// The start-up overlay worker: where the capture file goes, which compile
// command it configures, the history folder and the worker thread's start,
// join and stored failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "autocompile.h"
#include "host_overlay_worker.h"
#include "host_services.h"
#include "overlay_capture.h"
#include "overlay_loader.h"
#include "psx_dispatch.h"
#include "session.h"
#include "startup.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace host_overlay_worker_test {

// The environment variables cleared around each test and between cases. One that the worker reads
// must be listed here, or a value from the developer's shell or an earlier case would change the
// outcome.
constexpr const char *kVariables[] = {"PSX_OVERLAY_CAPTURES",        "PSX_OVERLAY_CAPTURE_ROOT",
                                      "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                                      "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD",
                                      "PSX_OVERLAY_BACKEND"};

// Gives a test its own folder tree and worker arguments, and afterwards resets the capture,
// compile and loader state, which belongs to the whole process.
class OverlayWorker : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = vx_test_process_dir("vx_overlay_worker_") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run with the same folder name may have left, such as an
        // environment file that would win over the case being tested.
        fs::remove_all(base_);
        // The nine folders a to i lie between base_ and the executable's folder. The upward search
        // for an environment file can thus be tested on both sides of its limit: one in g is
        // found, one in base_ is not.
        exe_ = base_ / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "h" / "i" / "exe";
        project_ = base_ / "project";
        fs::create_directories(exe_);
        fs::create_directories(project_);
        for (const char *v : kVariables) unsetenv(v);
        autocompile_reset();
        args_.exe_dir = exe_;
        args_.project_root = project_;
        args_.game_id = "G";
        // Needed by the thread test: with this off, host_overlay_worker_start() starts nothing.
        args_.overlay_cache = true;
    }
    void TearDown() override {
        for (const char *v : kVariables) unsetenv(v);
        autocompile_reset();
        // The worker may have switched capture on and pointed the loader at this test's folders,
        // so both are reset before another test runs.
        overlay_capture_set_enabled(0);
        overlay_loader_init("", "", 0);
    }
    // Runs the worker; its standard output.
    std::string run() {
        // Calls the worker directly on this thread, so its settings can be read as soon as this
        // returns. Standard error is not captured; a test that needs it starts that capture before
        // calling.
        testing::internal::CaptureStdout();
        host_overlay_worker(args_);
        return testing::internal::GetCapturedStdout();
    }
    // A toolchain whose interpreter exists and whose header names this build's hash.
    fs::path toolchain() {
        const fs::path t = exe_ / "overlay_toolchain";
        fs::create_directories(t / "python");
        fs::create_directories(t / "include");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is made executable.
        std::ofstream(t / "python" / "python") << "#!/bin/sh\n";
        fs::permissions(t / "python" / "python", fs::perms(0755));
        // The hash is asked of the loader at run time, so this toolchain keeps matching when the
        // code generator changes.
        std::ofstream(t / "include" / "overlay_codegen_hash.h")
            << "#define PSX_OVERLAY_CODEGEN_HASH 0x" << std::hex << overlay_loader_codegen_hash() << "\n";
        return t;
    }

    // Everything a test creates lies under base_, including the project and the executable's
    // folder.
    fs::path base_, exe_, project_;
    HostOverlayWorkerArgs args_;
};

// A relative path is taken from the project for a variable and from the file's own folder for an
// environment file. A capture root gets the game id and the file name added, so "caps" becomes
// project/caps/G/overlay_captures.json. With no usable setting the store lies beside the
// executable.
TEST_F(OverlayWorker, CaptureFileChoice) {
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, std::string>> env;
        fs::path env_file;  // relative to base_
        std::string env_text;
        fs::path expected;  // relative to base_
    } cases[] = {
        {"capture root", {{"PSX_OVERLAY_CAPTURE_ROOT", "caps"}}, {}, "", "project/caps/G/overlay_captures.json"},
        {"captures file", {{"PSX_OVERLAY_CAPTURES", "sub/../c.json"}}, {}, "", "project/c.json"},
        {".env in the project, quoted, blanks around =", {}, "project/.env",
         "# comment\nnothing here\nPSX_OVERLAY_CAPTURES = 'x/y.json'\n", "project/x/y.json"},
        {"the variable wins over files", {{"PSX_OVERLAY_CAPTURES", "v.json"}}, "project/.env",
         "PSX_OVERLAY_CAPTURES=x.json\n", "project/v.json"},
        {".vexilcast.env two folders above the executable", {}, "a/b/c/d/e/f/g/.vexilcast.env",
         "PSX_OVERLAY_CAPTURE_ROOT=\"r\"\n", "a/b/c/d/e/f/g/r/G/overlay_captures.json"},
        {"nine folders above is too far", {}, ".vexilcast.env", "PSX_OVERLAY_CAPTURE_ROOT=r\n",
         "a/b/c/d/e/f/g/h/i/exe/overlay_captures.json"},
        {"an unknown key gives nothing", {}, "project/.env", "OTHER=1\n", "a/b/c/d/e/f/g/h/i/exe/overlay_captures.json"},
    };
    for (const Case &k : cases) {
        for (const char *v : kVariables) unsetenv(v);
        for (const auto &[name, value] : k.env) setenv(name, value.c_str(), 1);
        // The file exists for one case and is removed at the end of the loop body, since the next
        // case would find it too.
        if (!k.env_file.empty()) std::ofstream(base_ / k.env_file) << k.env_text;
        const std::string printed = run();
        // The expected paths are already normalised: "sub/../c.json" has to come out as c.json,
        // although no folder sub exists.
        EXPECT_EQ(fs::path(overlay_capture_path()), base_ / k.expected) << k.what;
        EXPECT_NE(printed.find("vexilcast: additive overlay capture store = " + (base_ / k.expected).string() +
                               " (+ .d history)\n"),
                  std::string::npos)
            << k.what << ": " << printed;
        if (!k.env_file.empty()) fs::remove(base_ / k.env_file);
    }
}

// A pipe or a folder in an environment file's place is said and passed over,
// never waited on; the capture store falls back beside the executable.
TEST_F(OverlayWorker, APipeOrAFolderInAnEnvironmentFilesPlaceIsPassedOver) {
    // Opening a pipe for reading waits until a writer appears, and here none ever does. A worker
    // that simply opened the file would hang this test, so the type has to be checked first.
    ASSERT_EQ(::mkfifo((project_ / ".env").c_str(), 0644), 0);
    fs::create_directories(project_ / ".vexilcast.env");
    // Lies on the upward search from the executable, so the search must carry on after the two bad
    // entries in the project.
    ASSERT_EQ(::mkfifo((exe_.parent_path() / ".vexilcast.env").c_str(), 0644), 0);
    testing::internal::CaptureStderr();
    run();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::path(overlay_capture_path()), exe_ / "overlay_captures.json");
    for (const fs::path &file : {project_ / ".env", exe_.parent_path() / ".vexilcast.env"})
        EXPECT_NE(said.find("vexilcast: " + file.string() + ": is a named pipe, not a regular file; not read"),
                  std::string::npos)
            << said;
    EXPECT_NE(said.find("vexilcast: " + (project_ / ".vexilcast.env").string() + ": is a folder; not read"),
              std::string::npos)
        << said;
}

TEST_F(OverlayWorker, ACaptureFolderThatCannotBeMadeFallsBackBesideTheExecutable) {
    // A regular file stands where a folder is needed. That fails for every user, whereas a
    // permission bit would not stop root.
    std::ofstream(project_ / "blocked") << "a file";
    setenv("PSX_OVERLAY_CAPTURES", "blocked/c.json", 1);
    testing::internal::CaptureStderr();
    run();
    // Only the beginning is compared, because the reason that follows the path comes from the
    // system and varies.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "vexilcast: cannot create overlay capture store " + (project_ / "blocked").string() + ": ", 0),
              0u);
    EXPECT_EQ(fs::path(overlay_capture_path()), exe_ / "overlay_captures.json");
}

TEST_F(OverlayWorker, CommandChoice) {
    // A case ends in one of three ways: a built_tier expects the worker's own toolchain command,
    // words expects a given text split up, and neither expects compilation to be off.
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, std::string>> env;
        bool with_toolchain;
        const char *compiler_txt;  // null: none
        const char *backend;
        const char *configured;  // [runtime] overlay_autocompile_cmd
        const char *built_tier;  // the worker's own command for this tier, or null
        const char *compiler;    // of the built command, inside the toolchain; "" none
        std::vector<std::string> words;  // otherwise; empty: compilation off
    } cases[] = {
        {"nothing to run", {}, false, nullptr, "", nullptr, nullptr, "", {}},
        {"the configured text as words", {}, false, nullptr, "", "cc -x \"a b\" ;", nullptr, "", {"cc", "-x", "a b", ";"}},
        {"the bundled toolchain, a compiler.txt that names nothing", {}, true, "no-such-gcc\n", "", nullptr, "gcc", "", {}},
        {"a relative compiler.txt name is inside the toolchain", {}, true, "bin/gcc \r\n", "", nullptr, "gcc", "bin/gcc", {}},
        {"the tcc tier", {}, true, nullptr, "tcc", nullptr, "tcc", "", {}},
        {"the environment's command", {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "sh -c 'x y'"}}, true, nullptr, "", "cc",
         nullptr, "", {"sh", "-c", "'x", "y'"}},
        {"OFF=0 leaves it on", {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "0"}}, false, nullptr, "", "cc", nullptr, "", {"cc"}},
        {"OFF=1 wins over the command", {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}, {"PSX_OVERLAY_AUTOCOMPILE_CMD", "sh"}},
         true, nullptr, "", "cc", nullptr, "", {}},
    };
    for (const Case &k : cases) {
        autocompile_reset();
        for (const char *v : kVariables) unsetenv(v);
        // A toolchain left by the case before would be found again and give a command where none
        // is expected.
        fs::remove_all(exe_ / "overlay_toolchain");
        for (const auto &[name, value] : k.env) setenv(name, value.c_str(), 1);
        fs::path t;
        if (k.with_toolchain) {
            t = toolchain();
            fs::create_directories(t / "bin");
            std::ofstream(t / "bin" / "gcc") << "";
        }
        // A case with a compiler.txt must also have a toolchain: without one t is empty and the
        // file would land in the current folder.
        if (k.compiler_txt) std::ofstream(t / "compiler.txt") << k.compiler_txt;
        args_.backend = k.backend;
        // The flag tells "not configured" from a configured text, so a null here sets both the
        // flag and an empty string.
        args_.has_autocompile_cmd = k.configured != nullptr;
        args_.autocompile_cmd = k.configured ? k.configured : "";
        const std::string printed = run();
        std::vector<std::string> expected = k.words;
        if (k.built_tier) {
            // Read after the run, because the worker is what chooses the capture path. Building
            // the expected words with the worker's own function checks the choice of tier and
            // compiler; the words themselves are checked in the next test.
            expected = host_overlay_built_command(args_, k.built_tier, overlay_capture_path(),
                                                  *k.compiler ? (t / k.compiler).string() : std::string());
            // The interpreter was found where the toolchain keeps it.
            EXPECT_NE(printed.find("interpreter: " + (t / "python" / "python").string()), std::string::npos) << printed;
        }
        EXPECT_EQ(autocompile_command(), expected) << k.what << "\n" << printed;
        EXPECT_EQ(autocompile_configured(), expected.empty() ? 0 : 1) << k.what;
        int capture_on = 0;
        u32 triggers = 0;
        u64 delta = 0;
        // All three results must be passed; the trigger count and delta are not looked at.
        overlay_autocapture_get_status(&capture_on, &triggers, &delta);
        EXPECT_EQ(capture_on, expected.empty() ? 0 : 1) << k.what << ": capture goes with compilation";
    }
}

TEST_F(OverlayWorker, TheBuiltCommandNamesTheToolchainsPieces) {
    // The space in this path and in the capture path must survive inside a single argument, with
    // no quoting added.
    args_.config_path = base_ / "my game" / "game.toml";
    // No toolchain is created on disk in this test: the command is put together from paths alone.
    const fs::path t = exe_ / "overlay_toolchain";
    const std::vector<std::string> expected = {(t / "python" / "python").string(), (t / "compile_overlays.py").string(),
                                               "--captures", "/c a/caps.json", "--game-toml", args_.config_path.string(),
                                               "--recompiler", (t / "vexilcast-game").string(), "--runtime-include",
                                               (t / "include").string(), "--project-root", t.string(), "--out-dir",
                                               (exe_ / "cache").string(), "--compiler", "gcc", "--gcc", "/x/gcc"};
    // A process-wide setting that decides whether the command carries --cps, so it is saved and
    // put back before the end.
    const s32 cps = g_psx_cps_mode;
    g_psx_cps_mode = 0;
    EXPECT_EQ(host_overlay_built_command(args_, "gcc", "/c a/caps.json", "/x/gcc"), expected);
    g_psx_cps_mode = 1;
    std::vector<std::string> with_cps = expected;
    // Index 14 is where --compiler stands, so the flag goes between the output folder and the
    // compiler choice.
    with_cps.insert(with_cps.begin() + 14, "--cps");
    EXPECT_EQ(host_overlay_built_command(args_, "gcc", "/c a/caps.json", "/x/gcc"), with_cps);
    g_psx_cps_mode = cps;
    args_.config_path.clear();
    // Word 5 is the value after --game-toml. With no configuration path it falls back to the bare
    // file name.
    EXPECT_EQ(host_overlay_built_command(args_, "gcc", "c", "")[5], "game.toml");
}

// One address takes the singular, two the plural, and an empty list must print no line about the
// blocklist at all.
TEST_F(OverlayWorker, BlocklistCountMessage) {
    struct Case {
        std::vector<u32> list;
        const char *line;
    } cases[] = {{{0x80100000u}, "seeded with 1 entry\n"},
                 {{0x80100000u, 0x80100010u}, "seeded with 2 entries\n"},
                 {{}, nullptr}};
    for (const Case &k : cases) {
        args_.native_block = k.list;
        const std::string printed = run();
        if (k.line) EXPECT_NE(printed.find(std::string("vexilcast: overlay native blocklist ") + k.line), std::string::npos) << printed;
        else EXPECT_EQ(printed.find("blocklist"), std::string::npos);
    }
}

TEST_F(OverlayWorker, TheHistoryFolderMustStayInsideTheProject) {
    fs::create_directories(base_ / "elsewhere");
    // The link lies inside the project but leads out of it. Its path looks harmless as text, so it
    // is refused only if links are resolved before the comparison.
    fs::create_symlink(base_ / "elsewhere", project_ / "link");
    struct Case {
        const char *dir;
        bool refused;
    } cases[] = {{"hist/imm", false}, {"../outside", true}, {"link/imm", true}};
    args_.capture_history = true;
    for (const Case &k : cases) {
        args_.capture_persist_dir = k.dir;
        testing::internal::CaptureStderr();
        run();
        const std::string err = testing::internal::GetCapturedStderr();
        // The message shows the folder as configured, with its ".." or link still in it. For a
        // refused folder it must be the whole of standard error.
        const std::string line = "vexilcast: cannot create overlay capture history " +
                                 (project_ / k.dir).string() + ": outside the project folder\n";
        EXPECT_EQ(err == line, k.refused) << k.dir << ": " << err;
    }
}

TEST_F(OverlayWorker, ThreadStartJoinAndStoredFailure) {
    // Static, so that the lambda below can count without capturing anything.
    static int ran = 0;
    HostServices &services = host_services();
    // The services are shared by the whole process, so the real worker is kept here and put back
    // at the end.
    const auto saved = services.overlay_worker;
    services.overlay_worker = [](const HostOverlayWorkerArgs &) { ++ran; };
    args_.overlay_cache = false;
    host_overlay_worker_start(args_);
    // Joining when no thread was started is allowed and gives an empty text, the same as after a
    // worker that succeeded.
    EXPECT_EQ(host_overlay_worker_join(), "");
    EXPECT_EQ(ran, 0) << "overlay_cache off starts no worker";
    args_.overlay_cache = true;
    host_overlay_worker_start(args_);
    // The join has to come before the count is read: the worker thread writes it without a lock,
    // and the join makes that write visible here.
    EXPECT_EQ(host_overlay_worker_join(), "");
    EXPECT_EQ(ran, 1);

    // A throwing worker ends the start of the session with its message.
    services.overlay_worker = [](const HostOverlayWorkerArgs &) {
        // An exception that left the thread would end the process. It has to be caught there, and
        // its text kept until the session start collects it.
        throw std::runtime_error("overlay capture path exceeds runtime limit");
    };
    HostStartup startup;
    startup.overlay = args_;
    host_overlay_worker_start(startup.overlay);
    testing::internal::CaptureStderr();
    // The worker is still unjoined at this point: starting the session has to collect the failure,
    // print it and return 1.
    EXPECT_EQ(host_session_start(startup), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: overlay cache init failed: overlay capture path exceeds runtime limit\n");
    services.overlay_worker = saved;
}

// The result tells whether a value is set once the whole text is read. A later line replaces an
// earlier one, so "r" followed by an empty value gives false. Quotes are removed when they match
// at both ends, and a value runs from the first equals sign, so "x=y" stays whole.
TEST_F(OverlayWorker, EnvironmentFileLines) {
    struct Case {
        const char *text;
        bool gave;
        const char *captures, *root;
    } cases[] = {
        {"PSX_OVERLAY_CAPTURES=a", true, "a", ""},
        {"  PSX_OVERLAY_CAPTURE_ROOT  =  \"r s\"  \r\n", true, "", "r s"},
        {"#PSX_OVERLAY_CAPTURES=a\n", false, "", ""},
        {"PSX_OVERLAY_CAPTURES='a\"\n", true, "'a\"", ""},
        {"PSX_OVERLAY_CAPTURES=\"\"\n", false, "", ""},
        {"PSX_OVERLAY_CAPTURES=x=y\n", true, "x=y", ""},
        {"PSX_OVERLAY_CAPTURES\n", false, "", ""},
        {"PSX_OVERLAY_CAPTURE_ROOT=r\nPSX_OVERLAY_CAPTURE_ROOT=\n", false, "", ""},
    };
    for (const Case &k : cases) {
        // Fresh for each case, so a value parsed earlier cannot be mistaken for this one's.
        OverlayCaptureEnvValues values;
        EXPECT_EQ(overlay_capture_env_parse(k.text, &values), k.gave) << k.text;
        EXPECT_EQ(values.captures, k.captures) << k.text;
        EXPECT_EQ(values.capture_root, k.root) << k.text;
    }
}

}  // namespace host_overlay_worker_test
