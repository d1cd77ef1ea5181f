// The desktop pickers over a stand-in dialog that answers from another
// thread after a delay, and once over SDL's own dialog with no driver.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "launcher_env.h"
#include "launcher_files.h"

namespace {

// The answer to give (mode and path) together with a record of what the picker asked for and
// warned about.
struct FakeDialog {
    enum Mode { kChoose, kCancel, kError } mode = kChoose;
    std::string path;
    SDL_FileDialogType type{};
    std::string title;
    std::vector<std::string> patterns;
    std::string start;
    int warnings = 0;
    std::string warn_title, warn_text;
    // Kept so that it can be joined: the thread reads mode and path, which must not change while
    // it runs.
    std::thread answerer;
};
FakeDialog g_fake;

void fake_show(SDL_FileDialogType type, SDL_DialogFileCallback done, void *userdata, const char *title,
               const SDL_DialogFileFilter *filters, int count, const char *start) {
    g_fake.type = type;
    // Keeps a null title apart from an empty one, which the picker passes on as it is.
    g_fake.title = title ? title : "<null>";
    g_fake.patterns.clear();
    for (int i = 0; i < count; ++i) g_fake.patterns.push_back(filters[i].pattern);
    g_fake.start = start ? start : "";
    // Assigning over a thread that is still joinable ends the program, so a test calls answer()
    // before each pick to join the last one.
    g_fake.answerer = std::thread([done, userdata] {
        // The delay lets the picker return from the show call and start waiting, so the answer
        // arrives from another thread during that wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const char *chosen[] = {g_fake.path.c_str(), nullptr};
        const char *none[] = {nullptr};
        // Follows SDL's callback form: a null list is an error, a list holding only the null end
        // mark is a cancel, and otherwise the paths come before that mark.
        if (g_fake.mode == FakeDialog::kError) done(userdata, nullptr, -1);
        else done(userdata, g_fake.mode == FakeDialog::kChoose ? chosen : none, 0);
    });
}

void fake_warn(const char *title, const char *text) {
    ++g_fake.warnings;
    g_fake.warn_title = title;
    g_fake.warn_text = text;
}

class NativePicker : public testing::Test {
protected:
    void SetUp() override {
        g_fake.mode = FakeDialog::kChoose;
        g_fake.warnings = 0;
        // Static because the picker code is given its address, which must stay valid after SetUp
        // returns.
        static const LauncherFileDialogs fake{fake_show, fake_warn};
        launcher_files_set_dialogs(&fake);
    }
    void TearDown() override {
        if (g_fake.answerer.joinable()) g_fake.answerer.join();
        launcher_files_set_dialogs(nullptr);
    }
    void answer(FakeDialog::Mode mode, const char *path = "") {
        // The join comes first, so the old thread has finished reading before mode and path are
        // written.
        if (g_fake.answerer.joinable()) g_fake.answerer.join();
        g_fake.mode = mode;
        g_fake.path = path;
    }
};

TEST_F(NativePicker, ResultsTitlesAndFilters) {
    const char *cue[] = {"*.cue", "*.*", "odd pattern"};
    char buf[64];
    // 1 is a chosen path, 0 a cancel and -1 a dialog that failed. A choice with an empty path
    // counts as a cancel.
    struct Case {
        FakeDialog::Mode mode;
        int result;
        const char *path;
    } cases[] = {{FakeDialog::kChoose, 1, "/discs/game.cue"}, {FakeDialog::kCancel, 0, ""},
                 {FakeDialog::kError, -1, ""}, {FakeDialog::kChoose, 0, ""}};
    for (const Case &c : cases) {
        answer(c.mode, c.mode == FakeDialog::kChoose ? c.path : "");
        // Old text in the buffer shows that a cancel or an error empties it.
        std::snprintf(buf, sizeof buf, "stale");
        EXPECT_EQ(launcher_try_pick_file(nullptr, cue, 1, "Discs", buf, sizeof buf), c.result);
        EXPECT_STREQ(buf, c.path);
    }
    EXPECT_EQ(g_fake.type, SDL_FILEDIALOG_OPENFILE);
    EXPECT_EQ(g_fake.title, "Select file");

    answer(FakeDialog::kChoose, "/discs/game.cue");
    EXPECT_EQ(launcher_try_pick_file("", cue, 3, nullptr, buf, sizeof buf), 1);
    EXPECT_EQ(g_fake.title, "");  // an empty title is passed on
    // SDL wants bare extensions: "*.cue" becomes "cue", "*.*" becomes "*", and a pattern of
    // neither form is left out.
    EXPECT_EQ(g_fake.patterns, (std::vector<std::string>{"cue", "*"}));

    answer(FakeDialog::kChoose, "/cards/new.mcd");
    // A .mcd name passes although the filter is *.cue, since a save name is not held to the
    // patterns.
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, cue, 1, nullptr, buf, sizeof buf), 1);  // never checked
    EXPECT_EQ(g_fake.type, SDL_FILEDIALOG_SAVEFILE);
    EXPECT_EQ(g_fake.title, "Save file");
    EXPECT_STREQ(buf, "/cards/new.mcd");

    answer(FakeDialog::kChoose, "/textures");
    EXPECT_EQ(launcher_try_pick_folder_in(nullptr, "/home", buf, sizeof buf), 1);
    EXPECT_EQ(g_fake.type, SDL_FILEDIALOG_OPENFOLDER);
    EXPECT_EQ(g_fake.title, "Select folder");
    EXPECT_EQ(g_fake.start, "/home");

    answer(FakeDialog::kChoose, "/a/very/long/path/that/is/cut");
    char small[8];
    // A path the buffer cannot hold whole is refused, never cut.
    EXPECT_EQ(launcher_pick_rom(small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(g_fake.title, "Select game file");
    // With no buffer to fill, the try form reports -1, while the plain form turns that failure
    // into 0.
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 0), -1);
    EXPECT_EQ(launcher_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(launcher_native_file_picker_available(), 1);
}

TEST_F(NativePicker, FilterCheckWarnsAndEmptiesTheBuffer) {
    const char *cue[] = {"*.cue"};
    // Null and empty entries are passed over, and the "*" after them still lets a .txt file
    // through.
    const char *cue_then_any[] = {"*.bin", nullptr, "", "*"};
    const char *any_ext[] = {"*.*"};
    // The extension is compared without regard to case and only at the end of the file name:
    // "game.cue.bak" fails, and so does "/d.cue/README", where the match is in the folder. "*.*"
    // accepts a name with no dot at all.
    struct Case {
        const char *chosen;
        const char *const *patterns;
        int count;
        bool accepted;
    } cases[] = {
        {"/d/GAME.CUE", cue, 1, true},      {"/d/game.cue.bak", cue, 1, false},
        {"/d/game.cu", cue, 1, false},      {"C:\\d\\Game.Cue", cue, 1, true},
        {"/d/game.txt", cue_then_any, 4, true}, {"/d/README", cue, 1, false},
        {"/d/README", any_ext, 1, true},    {"/d.cue/README", cue, 1, false},
    };
    for (const Case &c : cases) {
        answer(FakeDialog::kChoose, c.chosen);
        // Reset for each row, so the count checked below is this pick's own: none when accepted,
        // one when refused.
        g_fake.warnings = 0;
        char buf[64];
        EXPECT_EQ(launcher_try_pick_file("Pick a disc", c.patterns, c.count, nullptr, buf, sizeof buf),
                  c.accepted ? 1 : 0)
            << c.chosen;
        EXPECT_STREQ(buf, c.accepted ? c.chosen : "") << c.chosen;
        EXPECT_EQ(g_fake.warnings, c.accepted ? 0 : 1) << c.chosen;
    }
    EXPECT_EQ(g_fake.warn_title, "Pick a disc");
    EXPECT_EQ(g_fake.warn_text,
              "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for "
              "PlayStation discs, select the .cue sheet).");
    answer(FakeDialog::kChoose, "/d/x.iso");
    char buf[64];
    EXPECT_EQ(launcher_try_pick_file("", cue, 1, nullptr, buf, sizeof buf), 0);
    // The dialog is given an empty title unchanged, but the warning uses the default in its place.
    EXPECT_EQ(g_fake.warn_title, "Select file");
}

TEST_F(NativePicker, SelfTestSwitchAndLines) {
    // Unset, empty, "0" and "false" leave the self-test off. "no" is not among the off words, so
    // it runs.
    struct Case {
        const char *value;
        bool runs;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"no", true}, {"1", true}};
    for (const Case &c : cases) {
        // The dialog fails here, yet the printed result is 0 with an empty path, and the built-in
        // picker is named as the fallback.
        answer(FakeDialog::kError);
        launcher_setenv("LODREN_UI_PICKER_SELFTEST", c.value);
        testing::internal::CaptureStdout();
        EXPECT_EQ(launcher_file_picker_selftest(), c.runs ? 1 : 0) << (c.value ? c.value : "unset");
        std::string out = testing::internal::GetCapturedStdout();
        if (c.runs) {
            EXPECT_EQ(out,
                      "[picker-selftest] native_available=1\n[picker-selftest] result=0 path=[]\n"
                      "[picker-selftest] builtin_fallback=yes\n");
        } else {
            EXPECT_EQ(out, "");
        }
    }
    answer(FakeDialog::kChoose, "/d/game.cue");
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_file_picker_selftest(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("result=1 path=[/d/game.cue]\n[picker-selftest] "
                                                          "builtin_fallback=no\n"),
              std::string::npos);
    // Unset again, so later tests in this process do not start with the self-test on.
    launcher_setenv("LODREN_UI_PICKER_SELFTEST", nullptr);
}

// SDL's own dialog with a driver that does not exist reports an error at
// once instead of waiting for a user.
TEST(NativePickerSdl, NoDriverAnswersFailureWithoutBlocking) {
    // Set before SDL starts and through both environments, since SDL looks up its hints in its own
    // copy.
    launcher_setenv("SDL_FILE_DIALOG_DRIVER", "none");
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    char buf[64] = "stale";
    const char *cue[] = {"*.cue"};
    // The answer is -1 and not 0, so a caller can tell a missing dialog from a user who cancelled.
    EXPECT_EQ(launcher_try_pick_file(nullptr, cue, 1, "Discs", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), -1);
    SDL_Quit();
    launcher_setenv("SDL_FILE_DIALOG_DRIVER", nullptr);
}

}  // namespace
