#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_guard.h"
#include "codegen_test_util.h"
#include "vexilcast_codegen_host.h"

namespace vexilcast_codegen_host_run_test {

using namespace vx_codegen;
using namespace codegen_test_util;

// Reports as they arrive; a waiter is woken by the one it waits for.
struct Recorder {
    // Guards reports while a run is going on. The tests read reports directly only once the run
    // has returned, when nothing adds to it any more.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<float, std::string>> reports;

    // Static, so that it fits a plain callback with a user pointer. That pointer is used
    // unchecked, so a null recorder suits only a run that sends no report.
    static void report(void *user, float fraction, const char *text) {
        auto *self = static_cast<Recorder *>(user);
        std::lock_guard<std::mutex> hold(self->lock);
        self->reports.emplace_back(fraction, text ? text : "");
        self->arrived.notify_all();
    }
    // Scans the whole list under the lock, so a report that came before the call counts too. There
    // is no time limit: wait only for a text that the scenario is bound to send.
    void wait_for(const std::string &text) {
        std::unique_lock<std::mutex> hold(lock);
        arrived.wait(hold, [&] {
            for (const auto &r : reports)
                if (r.second == text) return true;
            return false;
        });
    }
};

class GeneratorRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(codegen_host_reset(nullptr));
        root_ = case_dir("run");
        fs::create_directories(root_ / "vexilcast");
        fs::copy_file(fs::path(VX_CODEGEN_FIXTURES) / "stand_in_cli.py", root_ / "vexilcast/vexilcast_cli.py",
                      fs::copy_options::overwrite_existing);
    }
    void TearDown() override { codegen_env_forget(); }

    GenerateCommand command(const std::string &scenario, const std::string &disc_name = "disc.cue") {
        write_text(root_ / disc_name, scenario + "\n");
        GenerateCommand c;
        c.python = "/usr/bin/python3";
        c.script = (root_ / "vexilcast/vexilcast_cli.py").string();
        c.project_root = root_.string();
        c.config = (root_ / "game.toml").string();
        c.disc = (root_ / disc_name).string();
        c.marker_name = "SLUS_088.20_dispatch.c";
        return c;
    }
    // Returns 1 when the child ran to its own exit, whatever its exit code, and 0 when it could
    // not start or was cancelled. Check the result first: exit_code tells something only after a
    // 1, and message explains a 0.
    int run(const GenerateCommand &c, Recorder *recorder, int *exit_code, std::string *message) {
        return run_generator(generate_argv(c), root_.string(), Recorder::report, recorder, &notes_, exit_code,
                             message);
    }
    std::string recorded() { return read_text(root_ / "stand_in_record.json"); }

    fs::path root_;
    // Kept across the runs of one test, so a run has to begin with fresh notes. The "silent" case,
    // which follows "capitals", would otherwise show the leftover ERROR in its text.
    CliNotes notes_;
};

TEST_F(GeneratorRun, ArgumentsFolderAndEnvironmentArriveUnchanged) {
    codegen_env_set("HADROVA_TOOLCHAIN_DIR", "/packs/active");
    for (const bool with_bios : {false, true}) {
        // The name holds spaces, quotes, a dollar sign and parentheses, which a shell would split,
        // strip or expand. It has to reach the child as one unchanged argument.
        GenerateCommand c = command("ok", "my \"disc\" $HOME (1).cue");
        if (with_bios) c.bios = (root_ / "bios $x.bin").string();
        const std::vector<std::string> argv = generate_argv(c);
        std::vector<std::string> expected = {c.python, c.script, "generate", "--project-root", c.project_root,
                                             "--config", c.config, "--disc", c.disc};
        if (with_bios) expected.insert(expected.end(), {"--bios", c.bios});
        expected.insert(expected.end(), {"--gen-marker", "SLUS_088.20_dispatch.c", "--json-progress"});
        EXPECT_EQ(argv, expected);

        Recorder recorder;
        int exit_code = -1;
        std::string message;
        ASSERT_EQ(run(c, &recorder, &exit_code, &message), 1) << message;
        EXPECT_EQ(exit_code, 0) << "the stand-in took every option";
        std::string received;
        for (std::size_t i = 2; i < expected.size(); ++i) received += expected[i] + '\0';
        EXPECT_EQ(read_text(root_ / "stand_in_argv"), received);
        const std::string record = recorded();
        EXPECT_NE(record.find("\"cwd\": \"" + root_.string() + "\""), std::string::npos) << record;
        EXPECT_NE(record.find("\"HADROVA_TOOLCHAIN_DIR\": \"/packs/active\""), std::string::npos) << record;
        EXPECT_TRUE(fs::exists(root_ / "generated/SLUS_088.20_dispatch.c"));
        // An exact comparison: both reports, in this order and with nothing between or after them.
        EXPECT_EQ(recorder.reports,
                  (std::vector<std::pair<float, std::string>>{{0.4f, "lift"}, {-1.0f, "wrote game code"}}));
    }
}

TEST_F(GeneratorRun, LinesSplitAcrossReadsAndMalformedOutput) {
    Recorder recorder;
    int exit_code = -1;
    std::string message;
    ASSERT_EQ(run(command("split"), &recorder, &exit_code, &message), 1);
    EXPECT_EQ(recorder.reports, (std::vector<std::pair<float, std::string>>{{0.9f, "link"}}));
    // The last piece of output has no line feed, yet it must be kept as a note. It is not a
    // progress report, so the recorder holds the "link" entry alone.
    EXPECT_EQ(notes_.last, "tail without feed");

    Recorder malformed;
    ASSERT_EQ(run(command("malformed"), &malformed, &exit_code, &message), 1);
    EXPECT_EQ(exit_code, 0) << "output that is not JSON fails nothing";
    EXPECT_EQ(malformed.reports, (std::vector<std::pair<float, std::string>>{{-1.0f, "unterminated"}}));
    EXPECT_EQ(notes_.last, std::string(kMaxCliNote, 'x'));
    EXPECT_TRUE(notes_.error.empty());
}

TEST_F(GeneratorRun, ExitCodesBecomeFailureTexts) {
    // Exit code 3 is worded as a failed disc verification, and other codes are quoted as a number.
    // Where the run left a detail it follows a colon, as in "(exit 5): link error"; "silent"
    // leaves none and its text ends in a full stop.
    struct Case {
        const char *scenario;
        int exit_code;
        const char *text;
    } cases[] = {
        {"wrong_dump", 3, "Disc verification failed (wrong dump)."},
        {"error_record", 3, "Disc verification failed: track 1 does not match"},
        {"link_error", 5, "vexilcast generate failed (exit 5): link error"},
        {"capitals", 1, "vexilcast generate failed (exit 1): ERROR"},
        {"silent", 1, "vexilcast generate failed (exit 1)."},
    };
    for (const Case &c : cases) {
        Recorder recorder;
        int exit_code = -1;
        std::string message;
        ASSERT_EQ(run(command(c.scenario), &recorder, &exit_code, &message), 1) << c.scenario;
        EXPECT_EQ(exit_code, c.exit_code) << c.scenario;
        EXPECT_EQ(generate_failure_text(exit_code, notes_), c.text) << c.scenario;
    }
    // With no error noted, the last output line serves as the detail.
    EXPECT_EQ(generate_failure_text(3, CliNotes{"the last line", ""}), "Disc verification failed: the last line");
}

TEST_F(GeneratorRun, AnUnstartableInterpreterIsReported) {
    GenerateCommand c = command("ok");
    c.python = (root_ / "no-python").string();
    int exit_code = -1;
    std::string message;
    // The null recorder is fine here, since a child that never starts reports nothing.
    EXPECT_EQ(run(c, nullptr, &exit_code, &message), 0);
    EXPECT_EQ(message, "Failed to spawn vexilcast generate.");
}

bool process_ended(int pid) {
    // Gone, or a zombie its new parent has not reaped yet: it runs no more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The second field of the stat line is the command name in parentheses, which may itself
    // contain spaces or a closing parenthesis. Searching from the end finds the true close: in "42
    // (a) b) Z 1" the state letter stands two characters after the last one.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A killed process takes a moment to end, longer on a loaded machine; one
// that was never killed sleeps on for minutes.
bool process_gone(int pid) {
    // 500 rounds of 10 ms give the process about five seconds to end.
    for (int i = 0; i < 500; ++i) {
        if (process_ended(pid)) return true;
        usleep(10000);
    }
    return false;
}

TEST_F(GeneratorRun, CancelEndsAHangingGeneratorAndItsChildren) {
    Recorder recorder;
    int exit_code = -1;
    std::string message;
    int result = -1;
    const GenerateCommand c = command("hang");
    // The run blocks until the child is gone, so it needs a thread of its own while this one
    // cancels. The results it writes are read only after join, which makes them visible here
    // without a lock.
    std::thread runner([&] { result = run(c, &recorder, &exit_code, &message); });
    // The pid file is read only after this report, and the cancel comes later still, so it hits a
    // generator that is truly running.
    recorder.wait_for("hang");
    const int child = std::stoi(read_text(root_ / "stand_in_child.pid"));
    StrayProcesses strays;
    strays.watch(child);
    host_cancel_generate();
    runner.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message, "Generate was cancelled.");
    EXPECT_TRUE(process_gone(child));
    host_cancel_generate();  // nothing runs: harmless
}

// The generate action over the stand-in, in a scene of its own: no pack, no
// user cache, Python named by the variable.
class GenerateAction : public GeneratorRun {
protected:
    void SetUp() override {
        // Has to come first, because it resets the host and sets root_, on which all the lines
        // below depend. The globals are then filled directly, so these tests do not rely on
        // discovery.
        GeneratorRun::SetUp();
        isolate_toolchain_scene(&env_, root_);
        env_.emplace_back("HADROVA_PYTHON", "/usr/bin/python3");
        write_text(root_ / "game.toml", "[game]\n");
        fs::create_directories(root_ / "cwd");
        cwd_.emplace(root_ / "cwd");
        g_ready = true;
        ASSERT_TRUE(g_project_root.set(root_.string()));
        ASSERT_TRUE(g_cli_path.set((root_ / "vexilcast/vexilcast_cli.py").string()));
        ASSERT_TRUE(g_game_toml.set((root_ / "game.toml").string()));
    }
    int generate(const std::string &scenario, Recorder *recorder, std::string *message) {
        write_text(root_ / "disc.cue", scenario + "\n");
        // Zeroed, so that message becomes an empty string if the call writes no text.
        char text[512] = {};
        const int done = host_prepare_generate((root_ / "disc.cue").c_str(), result_, sizeof result_, text,
                                               sizeof text, Recorder::report, recorder);
        *message = text;
        return done;
    }
    std::vector<ScopedEnv> env_;
    // Optional because the folder it enters does not exist until SetUp has created it.
    std::optional<ScopedCwd> cwd_;
    char result_[1100] = {};
};

TEST_F(GenerateAction, SuccessStampsAndReportsCompletion) {
    Recorder recorder;
    std::string message;
    testing::internal::CaptureStderr();
    const int done = generate("ok", &recorder, &message);
    // Fetched before the first assertion that can leave the test, so the capture is closed on a
    // failure too.
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(done, 1) << message;
    EXPECT_NE(said.find("vexilcast-codegen: generate disc=" + (root_ / "disc.cue").string() + " bios=(OpenBIOS)\n"),
              std::string::npos)
        << said;
    EXPECT_STREQ(result_, (root_ / "disc.cue").c_str());
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(recorder.reports.front(), (std::pair<float, std::string>{0.02f, "Starting vexilcast generate…"}));
    EXPECT_EQ(recorder.reports.back(), (std::pair<float, std::string>{1.0f, "Generate complete"}));
    const long long stamp = std::stoll(read_text(root_ / ".vexilcast_last_generate"));
    // The stamp is the time in whole seconds. A difference of up to five is accepted, as the clock
    // moves on between writing and checking.
    EXPECT_LE(std::llabs(stamp - static_cast<long long>(std::time(nullptr))), 5);
    for (const fs::path &dir : {root_, root_ / "cwd"})
        EXPECT_EQ(read_text(dir / "disc.cfg"), (root_ / "disc.cue").string() + "\n") << dir;
    EXPECT_EQ(read_text(root_ / "stand_in_argv").find("--bios"), std::string::npos) << "no BIOS chosen";
}

TEST_F(GenerateAction, AStagedBiosIsPassedAbsolute) {
    write_text(root_ / "bios/SCPH.BIN", std::string(16, 'b'));
    ASSERT_TRUE(g_wizard_bios.set((root_ / "bios/SCPH.BIN").string()));
    Recorder recorder;
    std::string message;
    ASSERT_EQ(generate("ok", &recorder, &message), 1) << message;
    const std::string argv = read_text(root_ / "stand_in_argv");
    // The NULs on both sides of the path prove that it is a separate argument directly after
    // --bios, and a complete one.
    EXPECT_NE(argv.find(std::string("--bios") + '\0' + (root_ / "bios/SCPH.BIN").string() + '\0'),
              std::string::npos);
    EXPECT_EQ(read_text(root_ / "bios.cfg"), (root_ / "bios/SCPH.BIN").string() + "\n");
}

TEST_F(GenerateAction, TheDiscSetIsRecordedAndAFailureThereDoesNotStopGeneration) {
    const char *const discs[] = {"/discs/one \"a\".cue", "/discs/two $b.cue"};
    host_persist_setup_discs(nullptr, discs, 2, nullptr);
    const std::string failed = "Could not record every disc — continuing with the boot disc.";
    const auto texts = [](const Recorder &recorder) {
        std::vector<std::string> out;
        for (const auto &r : recorder.reports) out.push_back(r.second);
        return out;
    };
    Recorder skipped;
    std::string message;
    ASSERT_EQ(generate("ok", &skipped, &message), 1) << message;
    const std::vector<std::string> quiet = texts(skipped);
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "Recording the disc set…"), 0)
        << "no record script: nothing recorded, nothing said";

    const fs::path script = root_ / "vexilcast/tools/new_project_layout/update_disc_set.py";
    for (const int code : {0, 1}) {
        // The script writes its arguments to a relative name, while the test itself stands in
        // root_/cwd. Finding disc_set_argv in root_ therefore also shows that the script is run
        // from the project root.
        write_text(script, "import sys\nopen('disc_set_argv', 'w').write('|'.join(sys.argv[1:]))\nsys.exit(" +
                               std::to_string(code) + ")\n");
        Recorder recorder;
        ASSERT_EQ(generate("ok", &recorder, &message), 1) << message;
        const std::vector<std::string> seen = texts(recorder);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "Recording the disc set…"), 1);
        // Exit code 1 must produce the warning once and 0 must not, while generate returns 1 in
        // both rounds.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), failed), code == 0 ? 0 : 1);
        EXPECT_EQ(read_text(root_ / "disc_set_argv"),
                  "--game-toml|" + (root_ / "game.toml").string() + "|/discs/one \"a\".cue|/discs/two $b.cue");
    }
}

TEST_F(GenerateAction, RefusalsAndFailuresLeaveNoStamp) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        const char *scenario;
        std::string message;
    } cases[] = {
        {"not ready", [] { g_ready = false; }, "ok", "Local codegen tools are not available."},
        {"staged BIOS gone", [&] { g_wizard_bios.set((root_ / "gone.bin").string()); }, "ok",
         "Staged BIOS not found: " + (root_ / "gone.bin").string()},
        {"wrong dump", [] {}, "wrong_dump", "Disc verification failed (wrong dump)."},
        {"link error", [] {}, "link_error", "vexilcast generate failed (exit 5): link error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the case before may have changed, such as g_ready = false, so that arrange
        // alone decides why this one fails.
        g_ready = true;
        g_wizard_bios.clear();
        c.arrange();
        Recorder recorder;
        std::string message;
        EXPECT_EQ(generate(c.scenario, &recorder, &message), 0);
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(fs::exists(root_ / ".vexilcast_last_generate"));
    }
    char text[64] = {};
    // g_ready is still true from the last round, so the empty disc path is what causes the
    // refusal. The call also has to cope with a null callback.
    EXPECT_EQ(host_prepare_generate("", result_, sizeof result_, text, sizeof text, nullptr, nullptr), 0);
    EXPECT_STREQ(text, "No disc selected.");
}

}  // namespace vexilcast_codegen_host_run_test
