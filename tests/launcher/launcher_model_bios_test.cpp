// The BIOS choice against a fake host check: taken, refused, awaiting
// confirmation or on trial, and when it stops PLAY.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "launcher_model.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;

// One canned reply of the host check. `result` is what the callback returns, with 0 for a check
// that failed; the rest is copied into the model's verify struct. The tests fill it by position,
// so {1, 0, 0, 1, 0, ""} reads: check ran, not usable, needs a build, no message. Reordering the
// fields would silently change every table below.
struct Answer {
    int result;
    int usable, attention, needs_build, openbios;
    const char *message;
};

// Kept in a global because the plain bios_verify callback has no user pointer through which a test
// could hand over its state.
struct FakeBios {
    std::map<std::string, Answer> answers;  // by path; others: not usable, no message
    int calls = 0;
    std::string last_path, last_media;
};
FakeBios g_bios;

// The call and its path are recorded before the lookup, so paths missing from the table count too.
// For those it returns 1, a check that ran, and leaves `v` untouched: the model then sees whatever
// it had put there itself.
int32_t answer(const char *path, LodrenLauncherCBiosVerify *v) {
    ++g_bios.calls;
    g_bios.last_path = path;
    const auto found = g_bios.answers.find(path);
    if (found == g_bios.answers.end()) return 1;
    const Answer &a = found->second;
    v->usable = a.usable;
    v->attention = a.attention;
    v->needs_build = a.needs_build;
    v->openbios_in_force = a.openbios;
    std::snprintf(v->message, sizeof v->message, "%s", a.message);
    return a.result;
}
int32_t fake_bios_verify(const char *path, LodrenLauncherCBiosVerify *v) { return answer(path, v); }
// Unlike the plain check this one also notes the media. `media` goes straight into a std::string,
// so it has to be a real string even when no disc is chosen.
int32_t fake_bios_status(void *user, const char *bios, const char *media, LodrenLauncherCBiosVerify *v) {
    EXPECT_EQ(user, &g_bios);
    g_bios.last_media = media;
    return answer(bios, v);
}

class Bios : public testing::Test {
protected:
    void SetUp() override {
        // The global outlives each test, so answers and counts from the previous one are dropped
        // before anything else runs.
        g_bios = FakeBios{};
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        // A choice is remembered in the working folder too: one of the test's own.
        old_cwd = fs::current_path();
        fs::create_directories(dir / "work");
        // The working folder belongs to the whole process. It is saved before this step so that
        // TearDown can put it back; otherwise later tests would start in this test's folder.
        fs::current_path(dir / "work");
        game.title = "Game";
        game.system_name = "PLAYSTATION";
        game.media_noun = "Disc";
        game.uses_bios = 1;
        game.bios_verify = fake_bios_verify;
        // Neither file is created here. With a fake check only the path text matters, as the key
        // into the answers; the one test that needs a real file writes it itself.
        retail = (dir / "retail.bin").string();
        other = (dir / "other.bin").string();
        // The empty path is the key for "no BIOS chosen", where OpenBIOS answers.
        g_bios.answers[""] = {1, 1, 0, 0, 1, "Using bundled OpenBIOS."};
        g_bios.answers[retail] = {1, 1, 0, 0, 0, "SCPH-1001 (CRC OK, ready)."};
    }
    void TearDown() override { fs::current_path(old_cwd); }
    // Builds a fresh model each time, so changes to `game` or to the answers have to be made
    // before the call to take part in the start-up check. The pointer returned dies with the next
    // init().
    LauncherModel *init(const char *bios = "") {
        LodrenLauncherCSettings settings{};
        std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", bios);
        model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), &settings, &game, nullptr);
        return model.get();
    }
    fs::path dir, old_cwd;
    std::string retail, other;
    LodrenLauncherCGameInfo game{};
    // Declared after `game`, so it is destroyed first and the game info is still there while the
    // model goes away.
    std::unique_ptr<LauncherModel> model;
};

// With no callback the model can only look at the disk: an empty path means OpenBIOS, a missing
// file is unusable, and an existing one is accepted whatever it holds, here just four bytes.
TEST_F(Bios, WithoutAnyCheck) {
    game.bios_verify = nullptr;
    LauncherModel *m = init();
    EXPECT_TRUE(m->bios_usable);
    EXPECT_STREQ(m->bios_status_text, "Using OpenBIOS.");
    launcher_model_set_bios_path(m, other.c_str());
    EXPECT_FALSE(m->bios_usable);
    EXPECT_STREQ(m->bios_status_text, "BIOS file not found.");
    launcher_test::write(other, "BIOS");
    // Creating the file does not notify the model; the verdict stays "not found" until a refresh.
    launcher_model_refresh_bios_status(m);
    EXPECT_TRUE(m->bios_usable);
    EXPECT_STREQ(m->bios_status_text, "");
    // Any request is simply taken.
    launcher_model_request_bios_path(m, retail.c_str());
    // retail.bin does not exist, yet the path is stored: without a check a request is not refused,
    // and only the status text tells of the problem.
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_STREQ(m->bios_status_text, "BIOS file not found.");

    // A game without a BIOS is always satisfied.
    game.uses_bios = 0;
    game.system_name = "SUPER NINTENDO";
    m = init("/nowhere.bin");
    EXPECT_TRUE(m->bios_usable);
}

// Each case answers for the empty path. OpenBIOS in force counts as usable even where the answer
// says usable 0, as in the first case. In the last one result 0 outweighs everything else: usable
// 1, in force 1 and the message are all dropped.
TEST_F(Bios, OpenBiosVerdicts) {
    struct Case {
        Answer answer;
        const char *required;
        bool usable, in_force;
        const char *text;
    } const cases[] = {
        {{1, 0, 0, 0, 1, ""}, nullptr, true, true, "Using OpenBIOS."},
        {{1, 1, 1, 1, 0, "OpenBIOS will be emitted."}, nullptr, true, false, "OpenBIOS will be emitted."},
        {{1, 1, 0, 0, 0, ""}, "SCPH-1001", true, false, ""},
        {{1, 0, 0, 0, 0, "PlayStation BIOS required (SCPH-1001)."}, "SCPH-1001", false, false,
         "PlayStation BIOS required (SCPH-1001)."},
        {{0, 1, 0, 0, 1, "ignored"}, nullptr, false, false, "BIOS verification failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g_bios.answers[""] = c.answer;
        game.required_bios_name = c.required;
        LauncherModel *m = init();
        EXPECT_EQ(bool(m->bios_usable), c.usable);
        EXPECT_EQ(bool(m->openbios_in_force), c.in_force);
        // Holds for the second case too, whose answer asks for a build: with no BIOS file chosen
        // that flag is not passed on.
        EXPECT_FALSE(m->bios_needs_build);
        EXPECT_STREQ(m->bios_status_text, c.text);
        EXPECT_EQ(launcher_model_bios_applies(m), !c.in_force);
        // Missing is narrower than applying. The second case is not in force but usable, so a BIOS
        // applies and none is missing; the fourth is neither, so both are true.
        EXPECT_EQ(launcher_model_bios_missing(m), !c.in_force && !c.usable);
    }
}

TEST_F(Bios, RequestsTakenRefusedOrIgnored) {
    LauncherModel *m = init();
    launcher_model_request_bios_path(m, "");  // OpenBIOS while none is set
    EXPECT_EQ(g_bios.calls, 1);               // only the start-up check

    launcher_model_request_bios_path(m, retail.c_str());
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_TRUE(m->bios_usable);
    EXPECT_STREQ(m->bios_status_text, "SCPH-1001 (CRC OK, ready).");
    // Asking for the path already in force must not run the check again, so the count stays put
    // across the next request.
    const int calls = g_bios.calls;
    launcher_model_request_bios_path(m, retail.c_str());
    EXPECT_EQ(g_bios.calls, calls);

    // Names differing only in case are different files here.
    std::string shouting = retail;
    // "retail.bin" is ten characters long, so exactly the file name is swapped and the folder
    // stays as it was.
    shouting.replace(shouting.size() - 10, 10, "RETAIL.BIN");
    launcher_model_request_bios_path(m, shouting.c_str());
    // Shows that the check really ran on the new spelling. Had the paths been compared without
    // case, the request would have been dropped as unchanged.
    EXPECT_EQ(g_bios.last_path, shouting);
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_TRUE(m->bios_rejected);
    EXPECT_STREQ(m->bios_status_text, "That file is not a usable BIOS.");
    EXPECT_TRUE(m->bios_usable);  // the BIOS in force is still good

    // A refusal that carries its own message shows it in place of the general text seen above.
    g_bios.answers[other] = {1, 0, 0, 0, 0, "BIOS must be exactly 524288 bytes (got 12)."};
    launcher_model_request_bios_path(m, other.c_str());
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_STREQ(m->bios_status_text, "BIOS must be exactly 524288 bytes (got 12).");

    // A check that fails is no BIOS to build from.
    g_bios.answers[other] = {0, 0, 0, 1, 0, ""};
    launcher_model_request_bios_path(m, other.c_str());
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_TRUE(m->bios_rejected);
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_STREQ(m->bios_status_text, "BIOS verification failed.");

    // A relative path is taken absolute; an empty request goes back to OpenBIOS.
    const fs::path was = fs::current_path();
    // The answer is stored under the absolute path, so the request only succeeds if the model
    // resolves "rel.bin" against the folder current at that moment. Stored that way, the setting
    // still holds after the folder changes back.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    g_bios.answers[(dir / "rel.bin").string()] = {1, 1, 0, 0, 0, "ok"};
    launcher_model_request_bios_path(m, "rel.bin");
    EXPECT_EQ(m->settings.bios_path, (dir / "rel.bin").string());
    ASSERT_EQ(::chdir(was.c_str()), 0);
    // Null is treated as the empty path.
    launcher_model_request_bios_path(m, nullptr);
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_TRUE(m->openbios_in_force);
    EXPECT_STREQ(m->bios_status_text, "Using bundled OpenBIOS.");
}

TEST_F(Bios, BuildNeededWaitsForConfirmationOrGoesOnTrial) {
    // The check runs, but the BIOS is not usable until a build includes it.
    g_bios.answers[other] = {1, 0, 0, 1, 0, ""};
    const char *needs =
        "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";
    LauncherModel *m = init(retail.c_str());

    // Wizard closed: the old BIOS stays until the user confirms.
    launcher_model_request_bios_path(m, other.c_str());
    EXPECT_TRUE(m->bios_confirm_open);
    EXPECT_STREQ(m->bios_pending_path, other.c_str());
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_STREQ(m->bios_status_text, needs);
    launcher_model_bios_confirm_cancel(m);
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_STREQ(m->bios_pending_path, "");
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    // Cancelling also brings back the status text of the BIOS in force, not just its path.
    EXPECT_STREQ(m->bios_status_text, "SCPH-1001 (CRC OK, ready).");

    // Accepting puts it on trial; without a regeneration host the trial is undone.
    m->return_to_wizard = 1;
    launcher_model_request_bios_path(m, other.c_str());
    // Accepting while a job runs changes nothing, and the question stays open for a later try.
    m->job_running = 1;
    launcher_model_bios_confirm_accept(m);
    EXPECT_TRUE(m->bios_confirm_open);  // refused while a job runs
    m->job_running = 0;
    launcher_model_bios_confirm_accept(m);
    EXPECT_FALSE(m->bios_confirm_open);
    // The trial starts and ends within the same accept call, so what can be seen afterwards is its
    // undoing: old path back, nothing kept aside, and a fresh check of retail.
    EXPECT_FALSE(m->bios_trial);
    EXPECT_FALSE(m->return_to_wizard);
    EXPECT_EQ(g_bios.last_path, retail);  // re-judged after the undo
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_STREQ(m->bios_previous_path, "");

    // Wizard open: replaced at once, the previous BIOS kept aside.
    m->wizard_open = 1;
    launcher_model_request_bios_path(m, other.c_str());
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_TRUE(m->bios_trial);
    EXPECT_STREQ(m->settings.bios_path, other.c_str());
    EXPECT_STREQ(m->bios_previous_path, retail.c_str());
    EXPECT_TRUE(m->bios_needs_build);
    EXPECT_STREQ(m->bios_status_text, needs);
    // A second trial keeps the first BIOS as the one to go back to.
    const std::string third = (dir / "third.bin").string();
    g_bios.answers[third] = {1, 0, 0, 1, 0, "Prepare it once."};
    launcher_model_request_bios_path(m, third.c_str());
    EXPECT_STREQ(m->settings.bios_path, third.c_str());
    EXPECT_STREQ(m->bios_previous_path, retail.c_str());
    EXPECT_STREQ(m->bios_status_text, "Prepare it once.");
    // Without a regeneration host this ends the trial as well. It goes back to retail, not to
    // `other`, which was itself only on trial.
    launcher_model_bios_play_generate(m);
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_FALSE(m->bios_trial);

    // Set directly: no confirmation, no trial.
    launcher_model_set_bios_path(m, other.c_str());
    EXPECT_STREQ(m->settings.bios_path, other.c_str());
    EXPECT_FALSE(m->bios_trial);
    EXPECT_TRUE(m->bios_needs_build);
}

TEST_F(Bios, MediaAwareCheckIsPreferredAndFollowsTheMedia) {
    // Both callbacks are now set. Only this one records the media, and the count rises by one per
    // media change, so the plain check is not run beside it.
    game.bios_status = fake_bios_status;
    game.bios_status_user = &g_bios;
    const std::string disc = (dir / "game.cue").string();
    launcher_test::write(disc, "FILE");
    LauncherModel *m = init(retail.c_str());
    const int calls = g_bios.calls;
    launcher_model_set_rom(m, disc.c_str());
    EXPECT_EQ(g_bios.calls, calls + 1);
    EXPECT_EQ(g_bios.last_media, disc);
    launcher_model_set_rom(m, nullptr);
    EXPECT_EQ(g_bios.last_media, "");
}

// PLAY is stopped only when all of this holds: the game uses a BIOS, no job runs, media is
// selected and measured, the disc verdict is 1 or 2, and a BIOS path is set. Then either a needed
// build stops it, or an unusable BIOS where none is required by name. The later rows each break
// one of these conditions.
TEST_F(Bios, WhenABiosStopsPlay) {
    struct Case {
        const char *name;
        bool uses_bios, job, media, measured;
        int disc_verdict;
        const char *bios;
        bool needs_build, usable;
        const char *required;
        bool blocks;
    } const cases[] = {
        {"needs a build", true, false, true, true, 1, "/b.bin", true, true, nullptr, true},
        {"refused, none required", true, false, true, true, 2, "/b.bin", false, false, nullptr, true},
        {"refused, one required", true, false, true, true, 1, "/b.bin", false, false, "SCPH-1001", false},
        {"usable", true, false, true, true, 1, "/b.bin", false, true, nullptr, false},
        {"OpenBIOS", true, false, true, true, 1, "", true, false, nullptr, false},
        {"no BIOS used", false, false, true, true, 1, "/b.bin", true, false, nullptr, false},
        {"job running", true, true, true, true, 1, "/b.bin", true, false, nullptr, false},
        {"no media", true, false, false, true, 1, "/b.bin", true, false, nullptr, false},
        {"media unmeasured", true, false, true, false, 1, "/b.bin", true, false, nullptr, false},
        {"disc unjudged", true, false, true, true, 0, "/b.bin", true, false, nullptr, false},
        {"disc rejected", true, false, true, true, 3, "/b.bin", true, false, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Filled by hand instead of through init, so no check runs and each field holds exactly
        // what the row says.
        auto m = std::make_unique<LauncherModel>();
        m->system = &kSystemProfilePsx;
        m->uses_bios = c.uses_bios;
        m->job_running = c.job;
        m->media_selected = c.media;
        // The size text doubles as the sign of measured media; "--" means not measured yet.
        std::strcpy(m->media_size_text, c.measured ? "1.00 MB (8 Mbit)" : "--");
        m->disc_verdict = c.disc_verdict;
        std::strcpy(m->settings.bios_path, c.bios);
        m->bios_needs_build = c.needs_build;
        m->bios_usable = c.usable;
        m->required_bios_name = c.required;
        EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), c.blocks);
    }
    EXPECT_FALSE(launcher_model_bios_blocks_play(nullptr));
}

}  // namespace
