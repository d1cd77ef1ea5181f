// The preparation jobs against a scripted host: progress under the lock, the
// outcomes, the generate-then-rebuild chain, the toolchain step, the BIOS
// follow-up, and the remembered-path files in every folder they go to.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_guard.h"
#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_setup_fake_host.h"
#include "launcher_test_util.h"
#include "platform.h"

// Its own namespace: the program's sources also compile as one unit.
namespace launcher_model_setup_test {

namespace {

namespace fs = std::filesystem;
using setup_fake::host;

// What the fake BIOS check answers for one path. In these tests usable means ready to play, and
// needs_build means that a job has to run first.
struct BiosAnswer {
    int usable, needs_build;
};
// Looked up by path on each check. Tests change an entry halfway through to imitate a BIOS whose
// state changes, for instance once a build has prepared it.
std::map<std::string, BiosAnswer> g_bios;

// An empty path stands for OpenBIOS, which is usable at once. A path with no entry leaves the
// result as it was passed in. The return value is 1 in all cases: it says that the check ran, not
// that the BIOS is good.
int32_t fake_bios_verify(const char *path, LodrenLauncherCBiosVerify *v) {
    const auto found = g_bios.find(path);
    if (!*path) {
        v->usable = v->openbios_in_force = 1;
    } else if (found != g_bios.end()) {
        v->usable = found->second.usable;
        v->needs_build = found->second.needs_build;
    }
    return 1;
}

// Accepts any disc without opening it, which is why files holding just "FILE" serve as discs.
// Gates writes disc_verdict by hand when it needs a refused one.
int32_t fake_disc_verify(const char *, LodrenLauncherCDiscVerify *v) {
    v->identified = 1;
    v->verdict = 1;
    v->netplay_ok = 1;
    std::snprintf(v->fingerprint, sizeof v->fingerprint, "f00d");
    return 1;
}

// What the two persist callbacks received. They are counted apart, so a test can show that one was
// called and the other was not.
struct Persisted {
    int setup_calls = 0, disc_calls = 0;
    std::string media, bios;
    std::vector<std::string> discs;
};
Persisted g_persisted;
int32_t fake_persist(void *, const char *media, const char *bios) {
    ++g_persisted.setup_calls;
    g_persisted.media = media;
    g_persisted.bios = bios;
    return 1;
}
// Copies the paths into strings, because the test reads them after the call has returned and the
// array belongs to the caller.
int32_t fake_persist_discs(void *, const char *const *paths, int32_t count, const char *bios) {
    ++g_persisted.disc_calls;
    g_persisted.discs.assign(paths, paths + count);
    g_persisted.bios = bios;
    return 1;
}

// The order matters: sidecars() returns its texts in this order, so index 0 is rom.cfg, 1 is
// disc.cfg and 2 is bios.cfg in the checks below.
const char *const kSidecars[] = {"rom.cfg", "disc.cfg", "bios.cfg"};

// Gives each test a scratch folder with its own working folder, a disc file, two BIOS files and a
// host made of fakes. The folder of the executable is shared by all of these tests, so the
// remembered-path files there are cleared both before and after each one.
class Setup : public testing::Test {
protected:
    void SetUp() override {
        setup_fake::reset();
        g_bios.clear();
        g_persisted = Persisted{};
        launcher_model_set_thread_starter(nullptr);
        // Named after the running test, so two tests do not share files.
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        work = dir / "work";
        fs::create_directories(work);
        // The working folder belongs to the whole process. It is saved before the change so that
        // TearDown can put it back for whatever runs next.
        old_cwd = fs::current_path();
        fs::current_path(work);
        exe_dir = plat_exe_dir();
        clear_exe_sidecars();
        disc = (dir / "game.cue").string();
        launcher_test::write(disc, "FILE");
        retail = (dir / "retail.bin").string();
        other = (dir / "other.bin").string();
        launcher_test::write(retail, "BIOS");
        launcher_test::write(other, "BIOS");
        // retail can be played as it is, while other has to be built first. Choosing other is
        // therefore what opens the confirmation and starts a job in the tests below.
        g_bios[retail] = {1, 0};
        g_bios[other] = {0, 1};

        game.title = "Game";
        game.system_name = "PLAYSTATION";
        game.media_noun = "Disc";
        game.uses_bios = 1;
        game.codegen_host_present = 1;
        game.bios_verify = fake_bios_verify;
        game.disc_verify = fake_disc_verify;
        game.generate = setup_fake::generate;
        game.rebuild = setup_fake::rebuild;
        game.pgo_optimize = setup_fake::pgo;
    }
    void TearDown() override {
        launcher_model_set_thread_starter(nullptr);
        // A test that stopped at a failed assertion may leave its worker held. It is let go and
        // polled to its end first, because the model must not be destroyed while a job still uses
        // it.
        host().released = true;
        if (model && model->job_running) setup_fake::poll_until_done(model.get());
        clear_exe_sidecars();
        fs::current_path(old_cwd);
    }
    // Uses remove_all because one test puts a folder in the place of bios.cfg. The error code
    // keeps a failed removal from throwing.
    void clear_exe_sidecars() {
        std::error_code ec;
        for (const char *name : kSidecars) fs::remove_all(fs::path(exe_dir) / name, ec);
    }
    // The BIOS goes in through the saved settings and the disc as the media argument. The model is
    // built from game as it stands at this moment, so a test changes game first and then calls
    // init. A second call destroys the earlier model, and pointers to that one must not be used
    // again.
    LauncherModel *init(const char *media = nullptr, const char *bios = "") {
        LodrenLauncherCSettings settings{};
        std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", bios);
        model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), &settings, &game, media);
        return model.get();
    }
    // The three files of one folder: the text of each, "-" when missing.
    std::vector<std::string> sidecars(const fs::path &folder) {
        std::vector<std::string> texts;
        for (const char *name : kSidecars)
            texts.push_back(fs::exists(folder / name) ? launcher_test::read(folder / name) : "-");
        return texts;
    }
    fs::path dir, work, old_cwd;
    std::string exe_dir, disc, retail, other;
    LodrenLauncherCGameInfo game{};
    std::unique_ptr<LauncherModel> model;
};

// Holds the worker in the middle of a generate to see what the model shows meanwhile, then lets it
// finish and checks that the output has replaced the chosen disc.
TEST_F(Setup, ProgressReachesTheModelAndAGenerateSettles) {
    // A different file from the input, so the change of media_path at the end can be seen.
    const std::string prepared = (dir / "prepared.cue").string();
    launcher_test::write(prepared, "FILE");
    host().generate.progress = {{0.25f, "Reading tracks"}, {0.5f, "Halfway there"}};
    // The fake worker stops after its progress lines until released is set, which keeps the checks
    // in the middle free of timing.
    host().generate.hold = true;
    host().generate.output = prepared;
    LauncherModel *m = init(nullptr, retail.c_str());

    launcher_model_start_prepare_disc(m, disc.c_str());
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->media_path, disc.c_str());
    EXPECT_STREQ(m->setup_status_text, "Preparing disc image…");
    // -1 means that there is no fraction to show. It holds before the first report and again after
    // the job has ended.
    EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
    // Every other starter waits while it runs.
    launcher_model_start_rebuild(m);
    launcher_model_start_prepare_disc(m, prepared.c_str());
    // Returns once the worker has made its reports and is waiting. The poll then moves the latest
    // one, 0.5 with "Halfway there", into the model; before the poll the model would not show it.
    setup_fake::wait_holding();
    launcher_model_poll_prepare_disc(m);
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
    EXPECT_STREQ(m->setup_status_text, "Halfway there");
    EXPECT_TRUE(m->job_running);
    EXPECT_FALSE(launcher_model_can_finish_setup(m));
    EXPECT_FALSE(launcher_model_can_launch(m));

    host().released = true;
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    // One generate and no rebuild: the two starters called during the job were refused, not queued
    // for later.
    EXPECT_EQ(host().generate.calls, 1);
    EXPECT_EQ(host().rebuild.calls, 0);
    EXPECT_EQ(host().generate.input, disc);
    EXPECT_STREQ(m->media_path, prepared.c_str());
    EXPECT_STREQ(m->setup_status_text, "Disc ready.");
    EXPECT_STREQ(m->setup_error_text, "");
    EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
    EXPECT_TRUE(m->setup_generated);
    // The files name the prepared disc and not the one first picked, so a later start opens the
    // result.
    EXPECT_EQ(sidecars(work), (std::vector<std::string>{prepared + "\n", prepared + "\n", retail + "\n"}));
}

// One start has to carry through both jobs: generate ends, rebuild begins with its output, and the
// finished rebuild asks the program to exit.
TEST_F(Setup, GenerateChainsIntoARebuildThatRestarts) {
    const std::string exe = (dir / "out" / "game.exe").string();
    fs::create_directories(dir / "out");
    game.rebuild_after_generate = 1;
    // Makes a successful rebuild end in a restart: exit_request becomes 3 and the status says so.
    // Without it the status is just "Build complete.", as in the test of the worker that cannot
    // start.
    game.rebuild_exits = 1;
    host().generate.output = disc;
    host().generate.progress = {{1.0f, "Generate complete"}};
    host().rebuild.progress = {{0.1f, "Scheduling rebuild after exit…"}, {1.0f, "Exiting so the rebuild runs…"}};
    host().rebuild.output = exe;
    LauncherModel *m = init(disc.c_str());

    launcher_model_start_prepare_disc(m, disc.c_str());
    // Set by the polling helper if it ever sees the model without a job before the chain is done.
    // In such a frame the views would offer their buttons again.
    bool gap = false;
    ASSERT_GT(setup_fake::poll_until_done(m, &gap), 0);
    EXPECT_FALSE(gap) << "a frame passed without a job between generate and rebuild";
    EXPECT_EQ(host().rebuild.calls, 1);
    EXPECT_EQ(host().rebuild.input, disc);
    EXPECT_STREQ(m->setup_status_text, "Build complete — restarting…");
    EXPECT_EQ(m->exit_request, 3);
    EXPECT_STREQ(m->built_output_path, exe.c_str());
    EXPECT_TRUE(m->setup_generated);
    // The remembered paths also go beside the new executable.
    EXPECT_EQ(sidecars(dir / "out"), (std::vector<std::string>{disc + "\n", disc + "\n", "-"}));
}

// Each row breaks one job in its own way and expects the same end state: an error text, no status,
// no exit request and nothing marked as generated. The host's own sentence wins, and a fixed text
// per job stands in when there is none.
TEST_F(Setup, FailuresGiveTheHostsSentenceOrTheDefault) {
    struct Case {
        const char *name;
        // Runs before init, so it can change the callbacks in game as well as the script of the
        // fake host.
        void (*arrange)(LodrenLauncherCGameInfo &);
        void (*start)(LauncherModel *);
        const char *error;
    };
    // The first row begins the rebuild through launcher_model_begin_rebuild_locked, so the job
    // runs and then finds no callback. The third row arranges nothing: a rebuild that reports no
    // output path counts as failed.
    const Case cases[] = {
        {"missing rebuild", [](LodrenLauncherCGameInfo &g) { g.rebuild = nullptr; },
         [](LauncherModel *m) { launcher_model_begin_rebuild_locked(m); }, "No rebuild callback."},
        {"rebuild without sentence", [](LodrenLauncherCGameInfo &) { host().rebuild.result = 0; },
         [](LauncherModel *m) { launcher_model_start_rebuild(m); }, "Rebuild failed."},
        {"rebuild without output", [](LodrenLauncherCGameInfo &) {},
         [](LauncherModel *m) { launcher_model_start_rebuild(m); }, "Rebuild failed."},
        {"generate with sentence",
         [](LodrenLauncherCGameInfo &) {
             host().generate.result = 0;
             host().generate.error = "Disc verification failed (wrong dump).";
         },
         [](LauncherModel *m) { launcher_model_start_prepare_disc(m, m->media_path); },
         "Disc verification failed (wrong dump)."},
        {"pgo", [](LodrenLauncherCGameInfo &) { host().pgo.result = 0; },
         [](LauncherModel *m) { launcher_model_pgo_confirm_accept(m); }, "FMV optimize failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_fake::reset();
        // The first row sets this callback to null in the fixture's game, which all rows share, so
        // it is put back for each row.
        game.rebuild = setup_fake::rebuild;
        c.arrange(game);
        LauncherModel *m = init(disc.c_str());
        c.start(m);
        // Even the row without a callback gets as far as a running job. Its error arrives through
        // polling like the others.
        ASSERT_TRUE(m->job_running);
        ASSERT_GT(setup_fake::poll_until_done(m), 0);
        EXPECT_STREQ(m->setup_error_text, c.error);
        EXPECT_STREQ(m->setup_status_text, "");
        EXPECT_EQ(m->exit_request, 0);
        EXPECT_FALSE(m->setup_generated);
    }

    // Refusals that start nothing.
    LauncherModel *m = init(nullptr);
    // Makes sure that no disc is chosen, which is what both refusals below are about.
    launcher_model_set_rom(m, nullptr);
    launcher_model_start_rebuild(m);
    EXPECT_STREQ(m->setup_error_text, "Select a ROM before rebuilding.");
    // The confirmation has to close even though the job is refused, or it would stay open over the
    // error text.
    m->pgo_confirm_open = 1;
    launcher_model_pgo_confirm_accept(m);
    EXPECT_FALSE(m->pgo_confirm_open);
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->setup_error_text, "Select a disc image before optimizing FMV.");
}

// Takes the place of the thread starter and reports failure without running the worker, as when
// the system cannot create a thread.
bool refuse_thread(void (*)(void *), void *) { return false; }

TEST_F(Setup, AWorkerThatCannotStartLeavesNoJob) {
    LauncherModel *m = init(disc.c_str());
    launcher_model_set_thread_starter(refuse_thread);
    launcher_model_start_rebuild(m);
    // The running flag has to be taken back. If it stayed set, the other starters would go on
    // waiting for a job that can never end.
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->setup_status_text, "");
    EXPECT_STREQ(m->setup_error_text, "Failed to start prepare thread.");
    // Polling without a job must leave the error text in place, since the views go on polling
    // after the failure.
    launcher_model_poll_prepare_disc(m);
    EXPECT_STREQ(m->setup_error_text, "Failed to start prepare thread.");

    launcher_model_set_thread_starter(nullptr);
    // The retry needs an output path, because a rebuild that names none is reported as failed.
    host().rebuild.output = "out.exe";
    launcher_model_start_rebuild(m);
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    EXPECT_STREQ(m->setup_status_text, "Build complete.");
}

// Accepting a BIOS that needs a build puts it in force on trial: the setting and bios.cfg change
// first, and then the generate runs. If that fails, the setting, the verdict and the files all
// have to go back to the BIOS before it.
TEST_F(Setup, AFailingGenerateAfterABiosChangeRestoresThePreviousBios) {
    host().generate.result = 0;
    host().generate.error = "Staged BIOS not found: x";
    LauncherModel *m = init(disc.c_str(), retail.c_str());
    EXPECT_TRUE(m->bios_usable);

    launcher_model_request_bios_path(m, other.c_str());
    // other needs a build, so the request asks first and does not start the job by itself.
    ASSERT_TRUE(m->bios_confirm_open);
    launcher_model_bios_confirm_accept(m);
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->settings.bios_path, other.c_str());
    EXPECT_EQ(sidecars(work)[2], other + "\n");  // written before the generate
    ASSERT_GT(setup_fake::poll_until_done(m), 0);

    // The trial is undone in three places: the setting, the usable and needs_build flags, which
    // come from a new check of retail, and bios.cfg in both folders.
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_FALSE(m->bios_trial);
    EXPECT_FALSE(m->bios_needs_build);  // judged again
    EXPECT_TRUE(m->bios_usable);
    EXPECT_STREQ(m->setup_error_text, "Staged BIOS not found: x");
    EXPECT_EQ(sidecars(work)[2], retail + "\n");
    EXPECT_EQ(sidecars(fs::path(exe_dir))[2], retail + "\n");
    EXPECT_FALSE(m->wizard_open);

    // From the wizard, the same failure brings the wizard back.
    launcher_model_request_bios_path(m, other.c_str());
    launcher_model_bios_confirm_accept(m);
    // Set after the job has begun, because it is the failed end of the job that reads it.
    // Reopening the wizard at step 1 leads back to the BIOS and disc choice, and the flag is used
    // up by it.
    m->return_to_wizard = 1;
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    EXPECT_TRUE(m->wizard_open);
    EXPECT_EQ(m->wizard_step, 1);
    EXPECT_FALSE(m->return_to_wizard);
}

// Without a host that can regenerate the program, a BIOS is made ready by the bios_prepare
// callback instead. The job is reached in two ways, from the play prompt and from the switch
// confirmation, and both are checked.
TEST_F(Setup, BiosIsPreparedWithoutARegenerationHost) {
    game.codegen_host_present = 0;
    game.bios_prepare = setup_fake::bios_prepare;
    host().bios.progress = {{0.5f, "Compiling"}};
    LauncherModel *m = init(disc.c_str(), retail.c_str());
    EXPECT_TRUE(launcher_model_bios_prepare_available(m));
    EXPECT_STREQ(launcher_model_bios_prepare_button(m), "Prepare BIOS");

    // "BIOS not ready to Play" → prepare.
    g_bios[other] = {0, 1};
    // Sets the path directly, without the confirmation that a request would open. No trial is
    // under way here.
    launcher_model_set_bios_path(m, other.c_str());
    m->bios_play_prompt_open = 1;
    launcher_model_bios_play_generate(m);
    ASSERT_TRUE(m->job_running);
    EXPECT_FALSE(m->bios_play_prompt_open);
    EXPECT_STREQ(m->job_title, "Prepare this BIOS");
    EXPECT_STREQ(m->setup_status_text, "Compiling your BIOS for this build…");
    // Changed before the job is polled to its end. The BIOS is checked again once the job has
    // succeeded, and bios_usable below comes from this new answer.
    g_bios[other] = {1, 0};  // what the prepared build answers
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    EXPECT_EQ(host().bios.input, other);
    EXPECT_STREQ(m->job_title, "");
    EXPECT_STREQ(m->setup_status_text, "BIOS ready.");
    EXPECT_TRUE(m->bios_usable);

    // "Switch BIOS?" accepted → prepare; a failure undoes the trial.
    g_bios[retail] = {0, 1};
    // A new script drops the progress and the input recorded by the first run, so the second one
    // begins with nothing but its failure.
    host().bios = setup_fake::Script{};
    host().bios.result = 0;
    launcher_model_request_bios_path(m, retail.c_str());
    ASSERT_TRUE(m->bios_confirm_open);
    launcher_model_bios_confirm_accept(m);
    ASSERT_TRUE(m->job_running);
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    EXPECT_STREQ(m->setup_error_text, "BIOS prepare failed.");
    // The setting goes back to other, the BIOS in force when this trial began, and not to the
    // retail BIOS that the model was first given.
    EXPECT_STREQ(m->settings.bios_path, other.c_str());
    EXPECT_FALSE(m->bios_trial);
}

// A host text longer than its buffer has to be cut, and a cut after a fixed number of bytes could
// split a UTF-8 sequence. Both places where host text arrives are checked: the progress line and
// the final error.
TEST_F(Setup, HostTextsAreCutAtACharacterBoundary) {
    std::string long_text;
    // 2- and 3-byte sequences, past the longest sentence the launcher keeps.
    while (long_text.size() < LAUNCHER_NOTICE_BYTES + 100) long_text += "é→";
    host().rebuild.progress = {{0.3f, long_text}};
    host().rebuild.hold = true;
    host().rebuild.result = 0;
    host().rebuild.error = long_text;
    LauncherModel *m = init(disc.c_str());
    launcher_model_start_rebuild(m);
    setup_fake::wait_holding();
    launcher_model_poll_prepare_disc(m);
    host().released = true;
    // Checks that the text fills its buffer as far as whole characters allow. For a capacity of
    // 256 the length must be 251 to 255, where 255 leaves room for the terminator and the lower
    // bound rules out a cut made too early.
    auto whole_characters = [&](const char *text, std::size_t capacity) {
        const std::size_t n = std::strlen(text);
        EXPECT_LE(n, capacity - 1);
        EXPECT_GT(n, capacity - 6);
        EXPECT_EQ(long_text.compare(0, n, text), 0);
        // Looks at the first byte that was left out. UTF-8 continuation bytes have the form
        // 10xxxxxx, so a value of 0x80 under the mask 0xC0 would mean that the character before it
        // was split.
        EXPECT_NE(static_cast<unsigned char>(long_text[n]) & 0xC0, 0x80) << "cut inside a character";
    };
    whole_characters(m->setup_status_text, 256);  // a progress line
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    whole_characters(m->setup_error_text, LAUNCHER_NOTICE_BYTES);
}

// Takes the build tools step through its outcomes in one model: refused, installed from a zip,
// already there, updated, update skipped and failed. Each part starts from the flags the part
// before it left, so the order of the parts matters.
TEST_F(Setup, ToolchainStep) {
    game.toolchain_offered = 1;
    game.ensure_toolchain = setup_fake::ensure_toolchain;
    // Static because the callback is a plain function pointer and its lambda can capture nothing.
    // The assignment after it is needed when the test runs more than once, since the initializer
    // runs once.
    static int ready = 0;
    ready = 0;
    game.toolchain_ready = [] () -> int32_t { return ready; };
    // With tools that are offered but not ready, init opens the wizard by itself at step 0.
    LauncherModel *m = init(nullptr);
    EXPECT_TRUE(m->wizard_open);
    EXPECT_EQ(m->wizard_step, 0);
    EXPECT_FALSE(launcher_model_can_advance_toolchain(m));

    // No zip is chosen and automatic download is off, so there is nowhere to get the tools from.
    // The call leaves an error and starts no job.
    launcher_model_start_ensure_toolchain(m);
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->setup_error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");

    // From a zip: the job passes it, and the step cannot advance meanwhile.
    std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", "/dl/cmake-clang-v1.zip");
    // A chosen zip is enough to advance, even though nothing is installed yet.
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m));
    host().toolchain.hold = true;
    host().toolchain.progress = {{0.4f, "Unpacking"}};
    launcher_model_start_ensure_toolchain(m);
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_title, "Installing build tools…");
    EXPECT_STREQ(m->setup_status_text, "Installing toolchain from zip…");
    EXPECT_FALSE(launcher_model_can_advance_toolchain(m));
    host().released = true;
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    // The mode tells the host where the tools come from: 0 for the zip, 1 for a first download and
    // 2 for an update.
    EXPECT_EQ(host().toolchain.mode, 0);
    EXPECT_EQ(host().toolchain.zip, "/dl/cmake-clang-v1.zip");
    EXPECT_TRUE(m->toolchain_usable);
    // Success moves the wizard on by itself. The user does not have to press anything after the
    // job.
    EXPECT_EQ(m->wizard_step, 1);
    EXPECT_STREQ(m->job_title, "");
    EXPECT_STREQ(m->setup_status_text, "Build tools ready — continue with BIOS and disc.");
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m));

    // Ready now: nothing to install.
    m->wizard_step = 0;
    // The ready callback still answers 0 here. It is toolchain_usable, left set by the finished
    // job, that makes a second installation needless.
    launcher_model_start_ensure_toolchain(m);
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->setup_status_text, "Using existing portable toolchain.");
    EXPECT_EQ(m->wizard_step, 1);

    // An update: downloaded in mode 2, or skipped for this session.
    host().toolchain = setup_fake::Script{};
    // A waiting update outranks the usable tools, so the same call that found nothing to do above
    // now starts a job.
    m->toolchain_update_available = 1;
    m->toolchain_auto_download = 1;
    launcher_model_start_ensure_toolchain(m);
    EXPECT_STREQ(m->job_title, "Updating build tools…");
    EXPECT_STREQ(m->setup_status_text, "Downloading toolchain update…");
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    EXPECT_EQ(host().toolchain.mode, 2);
    // The zip path from the earlier part is still in the model, but a download does not pass it
    // on. The fake host writes "(null)" for a null pointer.
    EXPECT_EQ(host().toolchain.zip, "(null)");
    EXPECT_FALSE(m->toolchain_update_available);
    m->toolchain_update_available = 1;
    m->wizard_step = 0;
    // Skipping leaves the update flag alone and sets a flag of its own, and the step can then be
    // passed with the tools already there.
    launcher_model_skip_toolchain_update(m);
    EXPECT_TRUE(m->toolchain_update_skipped);
    EXPECT_EQ(m->wizard_step, 1);
    EXPECT_STREQ(m->setup_status_text, "Keeping current toolchain — continue with BIOS and disc.");
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m));

    // Failure: the host's sentence.
    ready = 0;
    // With neither usable tools nor an update in the model, the next start is a first download,
    // mode 1, and not an update.
    m->toolchain_usable = 0;
    m->toolchain_update_available = 0;
    host().toolchain.result = 0;
    host().toolchain.error = "Toolchain download failed (curl exit 6). Check network / curl.exe.";
    launcher_model_start_ensure_toolchain(m);
    EXPECT_STREQ(m->setup_status_text, "Downloading portable cmake/clang…");
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    EXPECT_EQ(host().toolchain.mode, 1);
    EXPECT_STREQ(m->job_title, "");
    EXPECT_STREQ(m->setup_status_text, "");
    EXPECT_STREQ(m->setup_error_text, host().toolchain.error.c_str());
}

TEST_F(Setup, SidecarsInEveryFolderAndOpenBiosDeletesTheBiosFile) {
    LauncherModel *m = init(disc.c_str(), retail.c_str());
    // The folder of the built program becomes the third place for the files, besides the working
    // folder and the folder of the executable.
    std::snprintf(m->built_output_path, sizeof m->built_output_path, "%s", (dir / "out" / "game").c_str());
    fs::create_directories(dir / "out");
    lm_persist_setup_sidecars(m);
    const std::vector<std::string> all = {disc + "\n", disc + "\n", retail + "\n"};
    for (const fs::path &folder : {work, fs::path(exe_dir), dir / "out"}) EXPECT_EQ(sidecars(folder), all) << folder;

    // An empty path selects OpenBIOS. Its bios.cfg is deleted and not written empty, while the two
    // disc files keep their text.
    launcher_model_request_bios_path(m, "");
    EXPECT_STREQ(m->settings.bios_path, "");
    for (const fs::path &folder : {work, fs::path(exe_dir), dir / "out"})
        EXPECT_EQ(sidecars(folder), (std::vector<std::string>{disc + "\n", disc + "\n", "-"})) << folder;
}

// A disc remembered from an earlier run that is gone is not in view, and a
// BIOS chosen then, or OpenBIOS, leaves its rom.cfg and disc.cfg as they
// were in every folder: no disc in view is no choice. Before, choosing the
// BIOS removed them.
TEST_F(Setup, ABiosChosenWithNoDiscInViewKeepsTheRememberedDisc) {
    // Never created, so the files name a disc that does not exist when init reads them.
    const std::string gone = (dir / "gone.cue").string();
    for (const fs::path &folder : {work, fs::path(exe_dir)})
        for (const char *name : {"rom.cfg", "disc.cfg"}) launcher_test::write(folder / name, gone + "\n");
    LauncherModel *m = init();
    ASSERT_FALSE(m->media_selected) << "a disc that is gone is not in view";
    // The order of the two passes matters. The first writes bios.cfg with the retail path, so the
    // second has a file to remove when OpenBIOS is chosen.
    for (const char *bios : {retail.c_str(), ""}) {
        SCOPED_TRACE(*bios ? "a BIOS" : "OpenBIOS");
        launcher_model_request_bios_path(m, bios);
        ASSERT_STREQ(m->settings.bios_path, bios);
        const std::vector<std::string> kept = {gone + "\n", gone + "\n", *bios ? retail + "\n" : "-"};
        for (const fs::path &folder : {work, fs::path(exe_dir)}) EXPECT_EQ(sidecars(folder), kept) << folder;
    }
}

// Choosing no BIOS removes bios.cfg, but not a file the user made read-only
// (its card says why, and the session plays without the BIOS), not a folder
// in its place, and not a link: the link stays and its target is emptied,
// which reads as no path.
TEST_F(Setup, NoPathLeavesAReadOnlyFileAFolderAndALinkInPlace) {
    const fs::path bios_cfg = fs::path(exe_dir) / "bios.cfg";
    // Lies outside the folders that receive the files, so its text can change only through the
    // link.
    const fs::path target = dir / "kept" / "bios.cfg";
    fs::create_directories(target.parent_path());
    // plant sets the obstacle once bios.cfg holds the retail path, and check looks at what is left
    // after the choice. An empty notice means that no message is expected, as for the link, where
    // emptying the target succeeds.
    const struct {
        const char *name;
        std::function<void()> plant;
        std::function<void()> check;
        const char *notice;  // after "Not saved: <bios.cfg>: "
    } cases[] = {
        {"read-only", [&] { ASSERT_EQ(::chmod(bios_cfg.c_str(), 0444), 0); },
         [&] { EXPECT_EQ(launcher_test::read(bios_cfg), retail + "\n"); }, "is read-only (mode 0444)"},
        {"folder",
         [&] {
             // The folder gets a folder inside it, so deleting bios.cfg as an empty folder would
             // not work and a recursive delete would be noticed.
             fs::remove(bios_cfg);
             fs::create_directories(bios_cfg / "inside");
         },
         [&] { EXPECT_TRUE(fs::is_directory(bios_cfg / "inside")); }, "is a folder"},
        {"link",
         [&] {
             // The file moves to the target with its text, so the empty target checked later was
             // emptied by the choice and was not empty from the start.
             fs::rename(bios_cfg, target);
             fs::create_symlink(target, bios_cfg);
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(bios_cfg)));
             EXPECT_EQ(launcher_test::read(target), "");
         },
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the row before planted. For a link, remove_all deletes the link itself and
        // does not follow it, so the target needs a removal of its own.
        fs::remove_all(bios_cfg);
        fs::remove(target);
        LauncherModel *m = init(disc.c_str(), retail.c_str());
        // An empty result means that nothing failed. bios.cfg has to exist at this point, since
        // each obstacle is built from that file or in its place.
        ASSERT_TRUE(lm_persist_setup_sidecars(m).empty());
        c.plant();
        // Keeps what the refused write prints on stderr out of the test output. The text is thrown
        // away, because the notice in the model is what counts.
        testing::internal::CaptureStderr();
        launcher_model_request_bios_path(m, "");
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(m->settings.bios_path, "") << "the session goes on without the BIOS";
        EXPECT_EQ(std::string(launcher_file_notice(m, LAUNCHER_FILE_BIOS)),
                  *c.notice ? "Not saved: " + bios_cfg.string() + ": " + c.notice : std::string());
        c.check();
    }
}

// With a set of discs, disc.cfg gets one path per line while rom.cfg keeps the single media path.
// The second half hands the same data to a host that stores it itself.
TEST_F(Setup, ADiscSetIsRememberedOneLinePerDisc) {
    const std::string second = (dir / "game2.cue").string();
    launcher_test::write(second, "FILE");
    const LodrenLauncherCDiscRosterEntry set[] = {{0, nullptr, disc.c_str()}, {0, nullptr, "/gone/disc2.cue"}};
    game.disc_roster = set;
    game.disc_roster_count = 2;
    LauncherModel *m = init(disc.c_str());
    // Replaces the second entry, whose path in the roster does not exist, with a file that does.
    launcher_model_set_disc_path(m, 1, second.c_str());
    lm_persist_setup_sidecars(m);
    EXPECT_EQ(sidecars(work)[1], disc + "\n" + second + "\n");
    EXPECT_EQ(sidecars(work)[0], disc + "\n");

    // Neither disc there: the media path alone.
    fs::remove(disc);
    fs::remove(second);
    lm_persist_setup_sidecars(m);
    // With no disc of the set on the drive, disc.cfg falls back to the one media path, even though
    // that file is gone as well.
    EXPECT_EQ(sidecars(work)[1], disc + "\n");

    // A host that keeps them itself: no files, the set handed over.
    game.host_persists_setup = 1;
    game.persist_setup = fake_persist;
    game.persist_setup_discs = fake_persist_discs;
    // Files from the first half are removed, so one that exists later must have been written in
    // spite of the host.
    for (const char *name : kSidecars) fs::remove(work / name);
    // Brings back the first disc but not the second. The set is still handed over with both paths,
    // so one disc that exists is enough to keep it whole.
    launcher_test::write(disc, "FILE");
    m = init(disc.c_str(), retail.c_str());
    launcher_model_set_disc_path(m, 1, second.c_str());
    lm_persist_setup_sidecars(m);
    EXPECT_FALSE(fs::exists(work / "disc.cfg"));
    EXPECT_EQ(g_persisted.disc_calls, 1);
    EXPECT_EQ(g_persisted.setup_calls, 0);
    EXPECT_EQ(g_persisted.discs, (std::vector<std::string>{disc, second}));
    EXPECT_EQ(g_persisted.bios, retail);

    // Without a roster there is no set, and the callback for a single disc is called instead.
    game.disc_roster = nullptr;
    game.disc_roster_count = 0;
    m = init(disc.c_str());
    lm_persist_setup_sidecars(m);
    EXPECT_EQ(g_persisted.setup_calls, 1);
    EXPECT_EQ(g_persisted.media, disc);
    EXPECT_EQ(g_persisted.bios, "");
    EXPECT_EQ(sidecars(work), (std::vector<std::string>{"-", "-", "-"}));
}

// A write that breaks off must leave the old path readable in the file and no temporary file
// beside it.
TEST_F(Setup, AFailedSidecarWriteKeepsTheOldPath) {
    LauncherModel *m = init(disc.c_str(), retail.c_str());
    lm_persist_setup_sidecars(m);
    // A longer path under a file-size limit: the write fails part-way.
    const std::string longer = (dir / std::string(200, 'x')).string() + ".cue";
    // The new path has over 200 characters and cannot fit under the limit of 64 bytes that is set
    // below.
    launcher_test::write(longer, "FILE");
    launcher_model_set_rom(m, longer.c_str());
    // Done in a child process, because the limit holds for a whole process and would also stop the
    // test program's own writes. The child works on a copy of the model that already has the long
    // path.
    ChildProcess child = ChildProcess::fork_run([&] {
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored the write returns an error instead, and that is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        lm_persist_setup_sidecars(m);
    });
    ASSERT_TRUE(child.started());
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status));
    EXPECT_EQ(sidecars(work)[0], disc + "\n");
    EXPECT_EQ(sidecars(work)[2], retail + "\n");
    // The half-written text must not stay behind under a temporary name either.
    for (const auto &entry : fs::directory_iterator(work))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// A remembered-path file the program may not write: the BIOS choice is used
// for the session, as a disc choice is, and the card says why; finishing setup
// goes on without saying it again, and the same choice again writes the file
// once it can. A disc.cfg that refuses keeps the wizard once to say so. A file
// that already holds its path is not written at all. Before, the BIOS before
// it came back and setup could not finish.
TEST_F(Setup, ARememberedPathTheFileCannotTakeIsUsedForTheSessionAndSaysWhy) {
    const std::string third = (dir / "third.bin").string();
    launcher_test::write(third, "BIOS");
    // Usable without a build, so the request takes effect at once and no confirmation or job comes
    // between the choice and the write.
    g_bios[third] = {1, 0};
    LauncherModel *m = init(disc.c_str(), retail.c_str());
    ASSERT_TRUE(lm_persist_setup_sidecars(m).empty());
    const fs::path bios_cfg = fs::path(exe_dir) / "bios.cfg";
    ASSERT_EQ(::chmod(bios_cfg.c_str(), 0444), 0);
    // The file is already read-only here. An empty result is possible because the text has not
    // changed and no write is tried.
    EXPECT_TRUE(lm_persist_setup_sidecars(m).empty()) << "unchanged files are not written";

    testing::internal::CaptureStderr();
    launcher_model_request_bios_path(m, third.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(m->settings.bios_path, third.c_str());
    EXPECT_TRUE(m->bios_usable) << m->bios_status_text;
    EXPECT_EQ(std::string(launcher_file_notice(m, LAUNCHER_FILE_BIOS)),
              "Not saved: " + bios_cfg.string() + ": is read-only (mode 0444)");
    EXPECT_EQ(launcher_test::read(bios_cfg), retail + "\n");
    // The working folder could be written, but its copy still keeps the old path. If it took the
    // new one, the folders would name different BIOS files at the next start.
    EXPECT_EQ(sidecars(work)[2], retail + "\n") << "no copy holds a choice the program's own file does not";
    m->wizard_open = 1;
    testing::internal::CaptureStderr();
    launcher_model_finish_setup(m);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(m->wizard_open) << "setup goes on with the choice; the BIOS card has said why";
    EXPECT_STREQ(launcher_file_notice(m, LAUNCHER_FILE_SETUP), "");
    EXPECT_EQ(launcher_test::read(bios_cfg), retail + "\n");
    ASSERT_EQ(::chmod(bios_cfg.c_str(), 0644), 0);
    // The BIOS is already the one in force, but asking for it again is not skipped: it writes the
    // file and clears the notice.
    launcher_model_request_bios_path(m, third.c_str());
    EXPECT_STREQ(m->settings.bios_path, third.c_str());
    EXPECT_STREQ(launcher_file_notice(m, LAUNCHER_FILE_BIOS), "");
    EXPECT_EQ(launcher_test::read(bios_cfg), third + "\n");

    const std::string second = (dir / "second.cue").string();
    launcher_test::write(second, "FILE");
    // A new disc, so that disc.cfg has something to write when setup finishes. With the old one
    // the file would match and its read-only mode would not matter.
    launcher_model_set_rom(m, second.c_str());
    const fs::path disc_cfg = fs::path(exe_dir) / "disc.cfg";
    ASSERT_EQ(::chmod(disc_cfg.c_str(), 0444), 0);
    m->wizard_open = 1;
    testing::internal::CaptureStderr();
    launcher_model_finish_setup(m);
    EXPECT_TRUE(m->wizard_open) << "the wizard says it first";
    EXPECT_EQ(std::string(launcher_file_notice(m, LAUNCHER_FILE_SETUP)),
              "Not saved: " + disc_cfg.string() + ": is read-only (mode 0444)");
    // The first call reported the refusal and kept the wizard open. The second closes it with the
    // disc still unsaved, so a file that cannot be written does not lock the user in setup.
    launcher_model_finish_setup(m);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(m->wizard_open) << "finishing again goes on unsaved";
    EXPECT_EQ(launcher_test::read(disc_cfg), disc + "\n");
    ASSERT_EQ(::chmod(disc_cfg.c_str(), 0644), 0);
}

// Checks which buttons setup allows and the reason given when it does not. The model's fields are
// written directly to reach each state without running a job.
TEST_F(Setup, Gates) {
    LauncherModel *m = init(disc.c_str(), retail.c_str());
    EXPECT_TRUE(launcher_model_can_finish_setup(m));
    EXPECT_TRUE(launcher_model_setup_media_confirm_only(m));
    EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m), nullptr);
    m->wizard_open = 1;
    // Any leftover status will do: finishing has to clear it together with closing the wizard.
    std::snprintf(m->setup_status_text, sizeof m->setup_status_text, "x");
    launcher_model_finish_setup(m);
    EXPECT_FALSE(m->wizard_open);
    EXPECT_STREQ(m->setup_status_text, "");
    EXPECT_EQ(sidecars(work)[0], disc + "\n");

    // A BIOS that must be built: the blockers, in order.
    launcher_model_set_bios_path(m, other.c_str());
    EXPECT_TRUE(launcher_model_setup_needs_bios_regen(m));
    EXPECT_FALSE(launcher_model_can_finish_setup(m));
    EXPECT_TRUE(launcher_model_can_start_bios_regen(m));
    // Set by hand with no worker behind it, and taken back right after the check, so TearDown does
    // not wait for a job that was never started.
    m->job_running = 1;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m), "Wait for the current job to finish");
    m->job_running = 0;
    // Stands for a disc that the check refused. The disc is still chosen, so the reason differs
    // from the one for no disc at all.
    m->disc_verdict = 3;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m), "Disc image not accepted");
    launcher_model_set_rom(m, nullptr);
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m), "Select a disc image first");
    // No disc is chosen at this point either, but the reason given is now the lack of a generate
    // callback. That one is tested first, because choosing a disc would not help without it.
    m->generate = nullptr;
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m), "Generate is unavailable (project/SDK not found)");
    EXPECT_FALSE(launcher_model_can_start_bios_regen(m));
    // Confirming the disc alone is not enough to finish setup when the sources are absent.
    m->setup_sources_missing = 1;
    EXPECT_FALSE(launcher_model_setup_media_confirm_only(m));
}

}  // namespace

}  // namespace launcher_model_setup_test
