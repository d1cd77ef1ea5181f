// The setup wizard and the progress dialog drawn into an ImGui context
// without a window: pages, enabled buttons and tooltips read from the item
// hooks and the text log, the pickers' answers given directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imgui.h"
#include "imgui_headless.h"
#include "imgui_internal.h"
#include "launcher_env.h"
#include "launcher_files.h"
#include "launcher_imgui_items.h"
#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_pickers.h"
#include "launcher_setup_fake_host.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "launcher_wizard.h"

// Its own namespace: the program's sources also compile as one unit.
namespace launcher_wizard_test {

namespace {

namespace fs = std::filesystem;

// Passes whatever file it is asked about: the path is ignored and all three flags come back 1. A
// test that needs a refused disc changes the model's own flags after init instead.
int32_t accept_disc(const char *, LodrenLauncherCDiscVerify *v) {
    v->identified = 1;
    v->verdict = 1;
    v->netplay_ok = 1;
    return 1;
}

// Fixture for the wizard tests. A test first adjusts game, then calls init to build a model from
// it, then draws frames and reads either their text or the items they recorded. Changing game
// after init calls for a new init, as the tests below do.
class Wizard : public testing::Test {
protected:
    void SetUp() override {
        setup_fake::reset();
        // The folder carries the running test's name, so tests do not see each other's files.
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        disc = (dir / "game.cue").string();
        launcher_test::write(disc, "FILE");
        bios = (dir / "scph1001.bin").string();
        launcher_test::write(bios, "BIOS");
        // The theme has to be looked up before the context is made, because the context setup
        // takes its address.
        theme = launcher_theme_by_name("psx");
        imgui_headless_context(1100, 900, &theme);  // room for the whole media page
        // ImGui reports items to the hooks only while this flag is on; without it item() would
        // find nothing. It belongs to the context, so it has to be set again for each new one.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        game.title = "Game";
        game.system_name = "PLAYSTATION";
        game.media_noun = "Disc";
        game.uses_bios = 1;
        game.codegen_host_present = 1;
        game.host_persists_setup = 1;  // no remembered-path files from these tests
        game.disc_verify = accept_disc;
    }
    // A test can end, or fail, while the fake host still holds a job. Releasing the host and
    // polling until the job is done keeps it from outliving the model and the context. The null
    // check covers a test that stopped before init.
    void TearDown() override {
        host().released = true;
        if (model && model->job_running) setup_fake::poll_until_done(model.get());
        ImGui::DestroyContext();
        launcher_ui_items_clear();
    }
    static setup_fake::Host &host() { return setup_fake::host(); }
    // Replaces the model, so a pointer from an earlier init is dead after this call; tests assign
    // the result to the same variable for that reason. A null media means no disc was chosen, and
    // the empty default path means no BIOS was. The wizard is opened by hand here, whatever
    // launcher_model_init decided.
    LauncherModel *init(const char *media = nullptr, const char *bios_path = "") {
        LodrenLauncherCSettings settings{};
        std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", bios_path);
        model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), &settings, &game, media);
        model->wizard_open = 1;
        return model.get();
    }
    // One frame of the wizard; the text it showed.
    std::string frame() {
        ImGuiIO &io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        // The item list is emptied before each frame, so item() answers for the last frame only
        // and a button that has gone away reads as null.
        launcher_ui_items_clear();
        ImGui::NewFrame();
        ImGui::LogToBuffer();
        draw_setup_wizard_modal(model.get(), theme);
        // The log must be copied before LogFinish, which empties the buffer.
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::Render();
        return text;
    }
    // A few frames, so that the popup has opened and sized itself.
    std::string settle() {
        frame();
        frame();
        return frame();
    }
    // The answer describes the last frame drawn. The next frame clears the list, so look the label
    // up again after drawing rather than keep the pointer.
    const LauncherUiItem *item(const char *label) { return launcher_ui_item(label); }
    // Rests the mouse on an item and, when asked, clicks it; the last frame's text.
    std::string point_at(const char *label, bool click) {
        // The popup needs its final place first, or the rectangle read below would be out of date
        // when the mouse arrives.
        settle();
        const LauncherUiItem *it = item(label);
        EXPECT_NE(it, nullptr) << label;
        if (!it) return {};
        ImGuiIO &io = ImGui::GetIO();
        // Aims at the middle of the item. The event is queued and takes effect in the next frame,
        // which is why the position is computed before any further drawing clears the item list.
        io.AddMousePosEvent((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        std::string text;
        // Forty frames of 1/60 s make about 0.67 s of ImGui time with the mouse at rest.
        for (int i = 0; i < 40; ++i) text = frame();  // past the tooltip delay
        if (click) {
            // Press and release each get a frame of their own, since a button fires on the release
            // over the item that was pressed. The text returned is that of the release frame, so
            // what the click changed may show only in a later frame; callers settle again to see
            // it.
            io.AddMouseButtonEvent(0, true);
            frame();
            io.AddMouseButtonEvent(0, false);
            text = frame();
        }
        return text;
    }
    fs::path dir;
    std::string disc, bios;
    LauncherTheme theme{};
    LodrenLauncherCGameInfo game{};
    std::unique_ptr<LauncherModel> model;
};

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

TEST_F(Wizard, PageChoiceAndPlayStationTexts) {
    game.toolchain_offered = 1;
    LauncherModel *m = init();
    // The step is set directly instead of clicking through: 0 is the build tools page, 1 the setup
    // page.
    m->wizard_step = 0;
    std::string text = settle();
    EXPECT_TRUE(has(text, "Build tools")) << text;
    EXPECT_TRUE(has(text, "Game builds game sources on your machine."));
    // An assertion that stops the test, because the next line dereferences the item.
    ASSERT_NE(item("Next##tc_next"), nullptr);
    EXPECT_TRUE(item("Next##tc_next")->disabled);
    EXPECT_NE(item("Quit"), nullptr);

    m->wizard_step = 1;
    text = settle();
    EXPECT_TRUE(has(text, "Setup required")) << text;
    // Only the disc is named as needed. The BIOS is optional here, since no bios_verify is set and
    // OpenBIOS stands in for it.
    EXPECT_TRUE(has(text, "Game needs a Disc to launch: pick it below. You must legally own the dump.")) << text;
    EXPECT_TRUE(has(text, "1. PlayStation BIOS (optional)"));
    EXPECT_TRUE(has(text, "OpenBIOS"));
    EXPECT_TRUE(has(text, "2. Disc image"));
    EXPECT_TRUE(has(text, "(none selected)"));
    EXPECT_TRUE(has(text, "No disc selected"));  // the disc's verdict checklist
    EXPECT_TRUE(has(text, "ISO header"));
    EXPECT_NE(item("Back"), nullptr);
    ASSERT_NE(item("Continue to launcher"), nullptr);
    EXPECT_TRUE(item("Continue to launcher")->disabled);

    // A host that generates: only a confirmation of the picks is asked.
    game.generate = setup_fake::generate;
    // A fresh model picks up the generate callback. With setup_sources_missing still 0, the page
    // takes the build as generated and asks for no generate step.
    m = init(disc.c_str());
    text = settle();
    EXPECT_TRUE(has(text, "Confirm BIOS and Disc")) << text;
    EXPECT_TRUE(has(text, "This build is already generated."));
    EXPECT_TRUE(has(text, "Disc verified"));
    ASSERT_NE(item("Confirm BIOS and Disc"), nullptr);
    EXPECT_FALSE(item("Confirm BIOS and Disc")->disabled);
    // The confirmation is the whole of the remaining work, so one click closes the wizard.
    point_at("Confirm BIOS and Disc", true);
    EXPECT_FALSE(m->wizard_open);

    // Without generated sources the page offers its own generate step.
    game.setup_sources_missing = 1;
    m = init(disc.c_str());
    text = settle();
    EXPECT_TRUE(has(text, "3. Generate from disc")) << text;
    ASSERT_NE(item("Prepare disc…"), nullptr);
}

// The toolchain packs' page is a setting: without one no link is offered.
TEST_F(Wizard, ToolchainPageLinkOnlyWhenConfigured) {
    game.toolchain_offered = 1;
    LauncherModel *m = init();
    m->wizard_step = 0;
    m->toolchain_auto_download = 0;
    ::unsetenv("LNG_TOOLCHAIN_REPO_URL");
    // With the variable unset the page says so in text and draws no link item at all, not a
    // disabled one.
    std::string text = settle();
    EXPECT_TRUE(has(text, "(no download page configured)")) << text;
    EXPECT_EQ(item("Toolchain releases"), nullptr);
    ::setenv("LNG_TOOLCHAIN_REPO_URL", "http://example.org/team/packs", 1);
    // The same model stays in use while the variable changes, so each new address has to take
    // effect just by drawing the page again.
    text = settle();
    EXPECT_TRUE(has(text, "(no download page configured)")) << "only an https address";
    ::setenv("LNG_TOOLCHAIN_REPO_URL", "https://example.org/team/packs/", 1);
    text = settle();
    EXPECT_FALSE(has(text, "(no download page configured)")) << text;
    // The link's label is the last two parts of the address, with the trailing slash dropped.
    EXPECT_NE(item("team/packs"), nullptr);
    EXPECT_NE(item("Toolchain releases"), nullptr);
    ::unsetenv("LNG_TOOLCHAIN_REPO_URL");
}

TEST_F(Wizard, UseOpenBiosOnlyWithABiosSet) {
    LauncherModel *m = init(disc.c_str());
    settle();
    ASSERT_NE(item("Use OpenBIOS##setup"), nullptr);
    EXPECT_TRUE(item("Use OpenBIOS##setup")->disabled);
    // The button is disabled here, yet resting the mouse on it must still give the reason.
    EXPECT_TRUE(has(point_at("Use OpenBIOS##setup", false), "OpenBIOS is already selected."));

    m = init(disc.c_str(), bios.c_str());
    settle();
    EXPECT_FALSE(item("Use OpenBIOS##setup")->disabled);
    // The tooltip is read from the release frame, while the cleared path is checked in the model:
    // going back to OpenBIOS means an empty bios_path.
    EXPECT_TRUE(has(point_at("Use OpenBIOS##setup", true), "Switch to bundled OpenBIOS (no rebuild)."));
    EXPECT_STREQ(m->settings.bios_path, "");
}

// A build that does not ship OpenBIOS: the BIOS is required, and "Use
// OpenBIOS" says the build has none instead of clearing the choice.
int32_t no_openbios(const char *path, LodrenLauncherCBiosVerify *v) {
    *v = LodrenLauncherCBiosVerify{};
    // The result is 1 in both cases; the refusal is carried by usable, which the reset above
    // leaves at 0, together with the message. Null and empty paths both count as no BIOS chosen.
    if (!path || !*path) {
        std::snprintf(v->message, sizeof v->message, "No BIOS chosen, and none ships with the program.");
        return 1;
    }
    v->usable = 1;
    return 1;
}

// The page names what is missing, the BIOS, the disc or both, and its notes
// speak of no step the page does not offer: no generate step, no outside tool.
TEST_F(Wizard, TheHeadingNamesWhatIsMissing) {
    // The four combinations of BIOS and disc, each with the full sentence the page must show. A
    // missing BIOS is brought about by the callback, a missing disc by a null media path.
    const struct {
        bool bios_missing, disc_chosen;
        const char *says;
    } cases[] = {
        {false, false, "Game needs a Disc to launch: pick it below. You must legally own the dump."},
        {true, true, "Game needs a PlayStation BIOS to launch (the Disc is ready): pick it below."},
        {true, false, "Game needs a PlayStation BIOS and a Disc to launch: pick both below."},
        {false, true,
         "Game has what it needs to launch: the PlayStation BIOS and the Disc are ready. Nothing is missing; continue "
         "to the launcher."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        // Without a callback an unset BIOS counts as ready, because OpenBIOS serves. With
        // no_openbios the same empty path is refused.
        game.bios_verify = c.bios_missing ? no_openbios : nullptr;
        init(c.disc_chosen ? disc.c_str() : nullptr);
        const std::string text = settle();
        // The heading and the sentence must agree on this one value. For a chosen disc with a
        // missing BIOS it is true, so "Setup required" appears and "Setup complete" does not.
        const bool missing = c.bios_missing || !c.disc_chosen;
        EXPECT_EQ(has(text, "Setup required"), missing) << text;
        EXPECT_EQ(has(text, "Setup complete"), !missing) << text;
        // "needs a" occurs in the three sentences that ask for something, but not in "has what it
        // needs to launch".
        EXPECT_EQ(has(text, "needs a"), missing) << text;
        EXPECT_TRUE(has(text, c.says)) << text;
        EXPECT_EQ(has(text, "Disc verified"), c.disc_chosen) << text;
        // The fixture sets no generate callback, so the notes must not mention generating either.
        EXPECT_FALSE(has(text, "Generate")) << text;
        EXPECT_FALSE(has(text, "redumper")) << text;
        EXPECT_EQ(item("Open redumper"), nullptr);
    }
}

TEST_F(Wizard, WithoutTheBundledOpenBiosTheBiosIsRequired) {
    game.bios_verify = no_openbios;
    LauncherModel *m = init(disc.c_str());
    std::string text = settle();
    EXPECT_TRUE(has(text, "1. PlayStation BIOS (required)")) << text;
    EXPECT_FALSE(has(text, "(optional)")) << text;
    EXPECT_TRUE(has(text, "this build does not ship OpenBIOS")) << text;
    EXPECT_TRUE(has(text, "No BIOS chosen, and none ships with the program.")) << text;

    m = init(disc.c_str(), bios.c_str());
    text = settle();
    EXPECT_TRUE(has(text, "1. PlayStation BIOS (required)")) << "also with a BIOS chosen";
    // The button stays enabled although the build has no OpenBIOS; the refusal comes from the
    // click, not from greying it out.
    EXPECT_FALSE(item("Use OpenBIOS##setup")->disabled);
    text = point_at("Use OpenBIOS##setup", true);
    EXPECT_TRUE(has(text, "This build does not ship OpenBIOS.")) << text;
    EXPECT_STREQ(m->settings.bios_path, bios.c_str()) << "the BIOS chosen stays";
    // The refusal is recorded in its own flag, since the path alone, left as it was, would not
    // show that anything had been asked.
    EXPECT_EQ(m->bios_rejected, 1);
    // Drawn anew because the text from the click belongs to the frame in which the click was
    // handled.
    EXPECT_TRUE(has(settle(), "No BIOS chosen, and none ships with the program.")) << "the refusal is shown";
}

TEST_F(Wizard, FindOtherDiscsWantsSomeButNotAllLocated) {
    const std::string second = (dir / "game2.cue").string();
    launcher_test::write(second, "FILE");
    // Only the first path exists on disk. The array is a local that game points to, so it has to
    // live as long as the model uses it.
    const LodrenLauncherCDiscRosterEntry set[] = {
        {0, nullptr, disc.c_str()}, {0, nullptr, "/gone/Game (Disc 2).cue"}, {0, nullptr, "/gone/Game (Disc 3).cue"}};
    game.disc_roster = set;
    game.disc_roster_count = 3;
    LauncherModel *m = init(disc.c_str());
    // Disc 2 now has no path at all, while disc 3 keeps one that leads nowhere. Both count as not
    // located, which gives 1 of 3.
    launcher_model_set_disc_path(m, 1, "");
    std::string text = settle();
    EXPECT_TRUE(has(text, "2. Disc images (3)")) << text;
    EXPECT_TRUE(has(text, "1 of 3 located"));
    EXPECT_TRUE(has(text, "Game (Disc 3).cue"));  // the suggested name of a missing disc
    EXPECT_FALSE(item("Find other discs")->disabled);

    setup_wizard_pick_disc(m, 1, second.c_str());
    text = settle();
    EXPECT_TRUE(has(text, "2 of 3 located"));
    EXPECT_FALSE(item("Find other discs")->disabled);
    // Both located files lie in the scratch folder, but nothing there is taken for disc 3, so the
    // search ends with advice to browse.
    point_at("Find other discs", true);
    EXPECT_STREQ(m->setup_status_text,
                 "No sibling disc images found next to the one you picked -- browse for them.");

    const std::string third = (dir / "game3.cue").string();
    launcher_test::write(third, "FILE");
    setup_wizard_pick_disc(m, 2, third.c_str());
    settle();
    // With 3 of 3 located nothing is left to look for, so the button goes grey.
    EXPECT_TRUE(item("Find other discs")->disabled);

    // The model still holds all three paths after this. The button must go by the files on disk,
    // so it drops from three located to none and gives the other reason for being disabled.
    fs::remove(disc);
    fs::remove(second);
    fs::remove(third);
    EXPECT_TRUE(has(point_at("Find other discs", false), "Pick one disc first, then this looks for the rest."));
    EXPECT_TRUE(item("Find other discs")->disabled);
}

TEST_F(Wizard, FinishTooltipsSayWhy) {
    LauncherModel *m = init();
    EXPECT_STREQ(setup_wizard_finish_tooltip(m), "Select a Disc first");
    EXPECT_TRUE(has(point_at("Continue to launcher", false), "Select a Disc first"));

    launcher_model_set_rom(m, disc.c_str());
    // A null tooltip means that nothing stands in the way of finishing.
    EXPECT_EQ(setup_wizard_finish_tooltip(m), nullptr);
    // The arranging step is a plain function pointer, which a lambda without captures converts to.
    struct Case {
        const char *name;
        void (*arrange)(LauncherModel *);
        const char *tooltip;
    };
    // Each row brings about one obstacle. The second and third differ only in bios_prepare: with
    // that callback the advice is to prepare the BIOS, without it to generate and rebuild.
    const Case cases[] = {
        {"job", [](LauncherModel *x) { x->job_running = 1; }, "Wait for the current job to finish"},
        {"build", [](LauncherModel *x) { x->bios_usable = 0, x->bios_needs_build = 1; },
         "Generate & rebuild with this BIOS first, or switch to OpenBIOS"},
        {"prepare",
         [](LauncherModel *x) {
             x->bios_usable = 0, x->bios_needs_build = 1;
             x->bios_prepare = setup_fake::bios_prepare;
         },
         "Prepare this BIOS first, or switch to OpenBIOS"},
        {"unusable", [](LauncherModel *x) { x->bios_usable = 0; }, "BIOS check required"},
        {"netplay", [](LauncherModel *x) { x->netplay_available = 1, x->disc_netplay_ok = 0; },
         "Disc mount / track layout not accepted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row changes a copy, so its flags do not reach the next one. It also keeps the
        // made-up job_running out of the fixture's model, where TearDown would poll for a job
        // nobody started.
        LauncherModel copy = *m;
        c.arrange(&copy);
        EXPECT_STREQ(setup_wizard_finish_tooltip(&copy), c.tooltip);
    }
}

TEST_F(Wizard, WithSourcesMissingItClosesByItselfOnceSetupCanFinish) {
    game.setup_sources_missing = 1;
    LauncherModel *m = init(disc.c_str());
    settle();
    EXPECT_TRUE(m->wizard_open);  // nothing generated yet
    EXPECT_EQ(item("Continue to launcher"), nullptr);
    // Set by hand in place of a real generate job. From here only the pending exit request keeps
    // the wizard open.
    m->setup_generated = 1;
    m->exit_request = 3;  // a relaunch is pending
    settle();
    EXPECT_TRUE(m->wizard_open);
    m->exit_request = 0;
    // No click is made: drawing the page is enough to close it once the request is gone.
    settle();
    EXPECT_FALSE(m->wizard_open);
}

TEST_F(Wizard, PickerAnswers) {
    game.generate = setup_fake::generate;
    game.setup_sources_missing = 1;
    LauncherModel *m = init();
    // A marker text. Cancelling must leave it alone, while a real answer clears it further down.
    std::snprintf(m->setup_error_text, sizeof m->setup_error_text, "old");
    setup_wizard_pick_toolchain_zip(m, nullptr);  // cancelled
    EXPECT_STREQ(m->setup_error_text, "old");
    // Taken whole at 600 bytes; one the system cannot take keeps the one before.
    std::string zip;
    while (zip.size() < 600) zip += "/" + std::string(150, 'z');
    // Each turn of the loop adds 151 bytes, so it stops at 604. The path is long, but each of its
    // names has 150 bytes and stays within the 255 a file name may have.
    setup_wizard_pick_toolchain_zip(m, zip.c_str());
    EXPECT_EQ(std::string(m->toolchain_zip_path), zip);
    EXPECT_STREQ(m->setup_error_text, "");
    // As many bytes without a slash form a single name, which is over that limit. The earlier path
    // stays and the reason goes to the path notice.
    setup_wizard_pick_toolchain_zip(m, std::string(600, 'z').c_str());
    EXPECT_EQ(std::string(m->toolchain_zip_path), zip);
    EXPECT_EQ(std::string(launcher_path_notice(m)), std::string(600, 'z') + ": a name longer than 255 bytes");

    // The fake host will hand back this file, but holds the job until released is set. That leaves
    // the job running for as many frames as the test wants to draw.
    host().generate.output = disc;
    host().generate.hold = true;
    setup_wizard_pick_raw_dump(m, disc.c_str());
    ASSERT_TRUE(m->job_running);
    // The pick is already the media while the job is still held.
    EXPECT_STREQ(m->media_path, disc.c_str());
    const std::string text = settle();
    EXPECT_TRUE(has(text, "Setup")) << text;
    EXPECT_TRUE(has(text, "Please wait — Game is working. Do not close this window."));
    EXPECT_TRUE(has(text, "Preparing disc image…"));
    // Releasing has to come before polling, or the job would never finish.
    host().released = true;
    ASSERT_GT(setup_fake::poll_until_done(m), 0);
    EXPECT_STREQ(m->setup_status_text, "Disc ready.");
}

TEST_F(Wizard, ProgressStatusKeepsTwoLinesAndTheBarStays) {
    game.rebuild = setup_fake::rebuild;
    host().rebuild.hold = true;
    LauncherModel *m = init(disc.c_str());
    launcher_model_start_rebuild(m);
    ASSERT_TRUE(m->job_running);
    std::snprintf(m->setup_status_text, sizeof m->setup_status_text, "Short");
    settle();
    ImGuiWindow *dialog = ImGui::FindWindowByName("Setup progress");
    ASSERT_NE(dialog, nullptr);
    // The height with a one-line status is the measure: a long status must leave the dialog, and
    // so the bar's place, unchanged.
    const float short_height = dialog->Size.y;

    std::string three_lines;
    while (three_lines.size() < 240) three_lines += "Compiling ünïcode sources ";
    // The phrase takes 28 bytes, since ü and ï have two each. Nine copies make 252 bytes, too long
    // for two lines at the dialog's width.
    std::snprintf(m->setup_status_text, sizeof m->setup_status_text, "%s", three_lines.c_str());
    const std::string text = settle();
    EXPECT_FLOAT_EQ(dialog->Size.y, short_height);

    // Large enough for all 252 bytes and the terminator, so a cut comes from the two-line limit
    // and not from the buffer.
    char shown[260];
    setup_progress_status_line(m->setup_status_text, 480.0f - 2 * ImGui::GetStyle().WindowPadding.x, shown,
                               sizeof shown);
    const std::size_t n = std::strlen(shown);
    ASSERT_GT(n, 4u);
    // The ellipsis takes three bytes in UTF-8, so n - 3 is the length of the status text that was
    // kept.
    EXPECT_STREQ(shown + n - 3, "…");
    EXPECT_EQ(three_lines.compare(0, n - 3, shown, n - 3), 0);
    // This is the first byte left out. A value of the form 10xxxxxx continues a character, so
    // finding one here would mean that, say, ü had lost its second byte.
    EXPECT_NE(static_cast<unsigned char>(three_lines[n - 3]) & 0xC0, 0x80) << "cut inside a character";
    EXPECT_TRUE(has(text, shown)) << text;
    // Two lines of text with one pixel of slack for rounding.
    const float two_lines = ImGui::GetTextLineHeight() * 2 + 1;
    EXPECT_LE(ImGui::CalcTextSize(shown, nullptr, false, 480.0f - 2 * ImGui::GetStyle().WindowPadding.x).y,
              two_lines);

    // The warning words count wherever they stand, at the start or in the middle of the status.
    EXPECT_TRUE(setup_progress_status_warns("WARNING: low disk"));
    EXPECT_TRUE(setup_progress_status_warns("Building. DO NOT unplug."));
    EXPECT_FALSE(setup_progress_status_warns("Building game…"));
}

}  // namespace

namespace {

// Answers at once with a null file list, which is how SDL reports an error; a cancelled dialog
// would give a list whose first entry is null.
void failing_dialog(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *,
                    const SDL_DialogFileFilter *, int, const char *) {
    done(userdata, nullptr, -1);
}
void no_warning(const char *, const char *) {}

// Without a desktop dialog, Browse shows the built-in browser inside the
// wizard; a disc chosen there becomes the media, a cancel changes nothing.
TEST_F(Wizard, BrowseFallsBackToTheBrowserInsideTheWizard) {
    // Static, because the launcher is given its address and uses it from later frames until the
    // dialogs are reset at the end.
    static const LauncherFileDialogs failing{failing_dialog, no_warning};
    launcher_files_set_dialogs(&failing);
    const char *home = std::getenv("HOME");
    // Copied before the variable is changed, since the pointer from getenv may not survive that.
    const std::string saved_home = home ? home : "";
    // The browser must have game.cue in its list, and this is the folder that holds it.
    launcher_setenv("HOME", dir.c_str());
    // Cancel runs first, then the choice. Each round has a fresh model, so the empty media path at
    // its start is real.
    for (bool choose : {false, true}) {
        LauncherModel *m = init();
        ASSERT_EQ(m->media_path[0], '\0');
        point_at("Browse Disc##setup", true);
        ASSERT_TRUE(g_picker.open && g_picker.embedded);
        std::string text = settle();
        EXPECT_TRUE(has(text, "Built-in browser (no desktop file-picker service required)")) << text;
        if (choose) {
            // Choosing takes two clicks: one selects the row, the other accepts it.
            point_at("game.cue", true);
            point_at("Use selected file", true);
            EXPECT_STREQ(m->media_path, disc.c_str());
        } else {
            point_at("Cancel", true);
            EXPECT_STREQ(m->media_path, "");
        }
        // Either answer closes the browser only; the wizard around it stays open.
        EXPECT_FALSE(g_picker.open);
        EXPECT_TRUE(m->wizard_open);
    }
    // A HOME that was not set before is handed back as null, not as an empty string.
    launcher_setenv("HOME", home ? saved_home.c_str() : nullptr);
    launcher_files_set_dialogs(nullptr);
}

}  // namespace

}  // namespace launcher_wizard_test
