// The game panel under the virtual display: a hidden window gives the cover
// textures an OpenGL context, the panel draws into an ImGui context of its
// own, and what it shows is read from ImGui's text log, its item hooks and
// the textures its draw lists use.
#include <GL/gl.h>
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_headless.h"
#include "imgui_internal.h"
#include "launcher_env.h"
#include "launcher_files.h"
#include "launcher_imgui.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_panel_game.h"
#include "launcher_panels.h"
#include "launcher_pickers.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

namespace fs = std::filesystem;

// A flat image; TGA with run-length packing keeps even large ones small.
void write_image(const fs::path &path, int w, int h, unsigned char shade) {
    // Three bytes a pixel, all of the same value, give a grey image. A failed write ends only this
    // helper, though the test is still marked as failed.
    std::vector<unsigned char> pixels(std::size_t(w) * std::size_t(h) * 3, shade);
    ASSERT_TRUE(stbi_write_tga(path.c_str(), w, h, 3, pixels.data())) << path;
}

// Chooses how the fake dialog answers: true reports an error, false a cancelled dialog. `SetUp`
// puts it back to true for each test.
bool g_native_fails = true;
void native_show(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *,
                 const SDL_DialogFileFilter *, int, const char *) {
    // SDL tells the two outcomes apart by the list: a null list is an error, while a list whose
    // first entry is null means nothing was chosen. The callback runs inside the call, so the
    // answer is there before the click's frame ends.
    const char *none[] = {nullptr};
    if (g_native_fails) done(userdata, nullptr, -1);
    else done(userdata, none, 0);
}
void native_warn(const char *, const char *) {}

// The window and its OpenGL context are opened once for the suite, as textures need a current
// context. The ImGui context and the model are new for each test, while the launcher's globals are
// reset by hand in `SetUp` and `TearDown`.
class GamePanel : public testing::Test {
protected:
    static void SetUpTestSuite() {
        launcher_setenv("LNG_TEST_HIDDEN", "1");
        launcher_platform_set_quit_sdl(1);
        ASSERT_EQ(launcher_platform_open(&s_platform, "game panel test", 640, 480), 1);
    }
    static void TearDownTestSuite() {
        launcher_platform_close(&s_platform);
        launcher_setenv("LNG_TEST_HIDDEN", nullptr);
    }
    void SetUp() override {
        // Static, because the launcher is handed its address and the table must outlive this
        // function. `TearDown` takes it out again.
        static const LauncherFileDialogs fake{native_show, native_warn};
        launcher_files_set_dialogs(&fake);
        g_native_fails = true;
        g_native_picker_failed = false;
        // The picker's state is global and outlives a test, so it is finished without a path here
        // and again in `TearDown`.
        builtin_picker_finish(nullptr);
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        theme = launcher_theme_by_name("psx");
        g_th = &theme;
        imgui_headless_context(1100, 900, &theme);
        // Without this ImGui doesn't call the item hooks, and `item` and `click` would find no
        // widgets.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        model = std::make_unique<LauncherModel>();
        model->title = "Test Game";
        model->system = &kSystemProfilePsx;
        model->media_noun = "Disc";
        // The model keeps only a `const char *`, so the string it points into has to be a member
        // that lives as long as the model.
        regional = dir.string();
        model->regional_artwork = regional.c_str();
        std::strcpy(model->media_display_name, "(none)");
        g_game_fill_h = false;
        visible_h = 880;
    }
    void TearDown() override {
        builtin_picker_finish(nullptr);
        launcher_cover_gallery_free();
        // Freed textures are also reset to empty values, because later tests take an unloaded icon
        // or box art as their starting point. This happens while the suite's OpenGL context still
        // exists.
        for (LauncherTexture *t : {&g_boxart, &g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none}) {
            launcher_texture_free(t);
            *t = LauncherTexture{};
        }
        ImGui::DestroyContext();
        launcher_ui_items_clear();
        launcher_files_set_dialogs(nullptr);
        g_native_picker_failed = false;
    }
    // A disc the verifier judged: verdict, serial, region and ISO header.
    void disc(int verdict, const char *serial = "SLUS-00001") {
        // Fills in a disc with a clean header whatever the verdict; tests that need something else
        // change single fields afterwards.
        model->media_selected = 1;
        std::strcpy(model->media_path, "/games/game.cue");
        std::strcpy(model->media_display_name, "game.cue");
        model->disc_verdict = verdict;
        std::snprintf(model->disc_serial, sizeof model->disc_serial, "%s", serial);
        std::strcpy(model->disc_region, "NTSC-U");
        model->disc_iso_header_ok = 1;
    }
    // One frame of a dashboard column holding the panel; the text it showed.
    std::string frame() {
        // The first callback draws the panel inside the column and the second draws the picker's
        // modal, so a click can reach either within the same frame.
        return imgui_headless_frame(
            "dash_l", ImVec2(400, 900),
            [&] {
                // Passed on again in every frame, so a test can change `visible_h` between two
                // frames and see the panel adapt.
                g_game_visible_h = visible_h;
                launcher_panel_find("game")->draw(model.get(), theme);
            },
            [&] { draw_builtin_picker_modal(model.get(), theme); });
    }
    // The textures the last frame drew, other than the font atlas.
    std::set<uint32_t> drawn() {
        // Reads the draw data of the last rendered frame, so it has to be called before another
        // frame begins.
        std::set<uint32_t> ids;
        const ImDrawData *data = ImGui::GetDrawData();
        for (const ImDrawList *list : data->CmdLists)
            for (const ImDrawCmd &cmd : list->CmdBuffer)
                if (!cmd.TexRef._TexData && cmd.ElemCount) ids.insert(uint32_t(cmd.TexRef._TexID));
        return ids;
    }
    // Null means no such widget was recorded, which the tests use to show that a button is absent.
    const LauncherUiItem *item(const char *label) { return launcher_ui_item(label); }
    // Two frames run first so that the rectangle comes from a settled layout. A missing item
    // returns false without any input being sent, so callers wrap the call in `ASSERT_TRUE`.
    bool click(const char *label) {
        frame();
        frame();
        const LauncherUiItem *it = item(label);
        if (!it) return false;
        imgui_click_rect(it->min, it->max, [&] { frame(); });
        // Moves the pointer to the right edge of the 1100 by 900 display, so no widget stays
        // hovered in the frames that follow.
        ImGui::GetIO().AddMousePosEvent(1100, 899);
        frame();
        return true;
    }
    bool window_shown(const char *name) {
        // ImGui keeps closed windows in this list, so the name alone isn't enough: `Active` tells
        // whether the window was submitted in the last frame.
        for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::strcmp(w->Name, name) == 0) return true;
        return false;
    }
    static LauncherPlatform s_platform;
    fs::path dir;
    std::string regional;
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model;
    // The height the panel may use, close to the full 900 of the column; the test for short panels
    // lowers it.
    float visible_h = 880;
};
LauncherPlatform GamePanel::s_platform{};

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
std::size_t count_of(const std::string &text, const char *part) {
    std::size_t n = 0;
    // The search goes on one byte after each hit, so overlapping matches would count too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The mark a checklist row shows when it has no value. Tests count it to learn how many rows are
// empty.
const char kDash[] = "\xE2\x80\x94";

// The verdicts run twice, first with no icons loaded and then with all four, so that both the
// drawn marks and the images are covered.
TEST_F(GamePanel, HeaderForEachVerdictWithMarksForMissingIcons) {
    const struct {
        bool media;
        int verdict;
        const char *text;
    } cases[] = {{true, 1, "Disc verified"},
                 {true, 2, "Disc verified (warnings)"},
                 {true, 3, "Disc verification failed"},
                 {true, 0, "Disc not recognized"},
                 {false, 0, "No disc selected"}};
    for (const auto &c : cases) {
        model->media_selected = c.media;
        model->disc_verdict = c.verdict;
        frame();
        const std::string text = frame();
        EXPECT_TRUE(has(text, c.text)) << c.text << "\n" << text;
        EXPECT_TRUE(drawn().empty()) << c.text;  // no icon loaded: no image drawn
    }
    // With the icons loaded each verdict draws its own.
    const fs::path icons = dir / "icons";
    fs::create_directories(icons);
    // The order matches the verdict numbers, so `disc_verdict` can serve as the index below: 0
    // none, 1 ok, 2 warnings, 3 failed.
    LauncherTexture *textures[] = {&g_verdict_none, &g_verdict_ok, &g_verdict_warn, &g_verdict_bad};
    for (int i = 0; i < 4; ++i) {
        write_image(icons / ("v" + std::to_string(i) + ".tga"), 8 + i, 8, (unsigned char)(40 * i));
        *textures[i] = launcher_texture_load((icons / ("v" + std::to_string(i) + ".tga")).c_str());
        ASSERT_NE(textures[i]->id, 0u);
    }
    for (const auto &c : cases) {
        model->media_selected = c.media;
        model->disc_verdict = c.verdict;
        frame();
        // Without media the verdict is ignored and index 0 is expected, so an unrecognized disc
        // and no disc share an icon. A selected disc with verdict 3 expects `g_verdict_bad`.
        const uint32_t expected = textures[c.media ? c.verdict : 0]->id;
        EXPECT_TRUE(drawn().count(expected)) << c.text;
    }
}

TEST_F(GamePanel, ChecklistRows) {
    std::string text = frame();
    // With no disc the three rows are all empty, and the track row is missing because netplay
    // isn't available.
    EXPECT_EQ(count_of(text, kDash), 3u) << text;
    EXPECT_TRUE(has(text, "Serial") && has(text, "Region") && has(text, "ISO header"));
    EXPECT_FALSE(has(text, "Tracks"));

    disc(1);
    text = frame();
    EXPECT_TRUE(has(text, "SLUS-00001")) << text;
    EXPECT_TRUE(has(text, "NTSC-U"));
    EXPECT_TRUE(has(text, "OK"));
    EXPECT_EQ(count_of(text, kDash), 0u);
    EXPECT_TRUE(has(text, "game.cue"));

    model->disc_serial[0] = model->disc_region[0] = '\0';
    model->disc_iso_header_ok = 0;
    text = frame();
    // Only the emptied serial and region turn into marks; a failed header has a text of its own.
    EXPECT_EQ(count_of(text, kDash), 2u);
    EXPECT_TRUE(has(text, "Mismatch"));

    // Netplay adds the track count and, for a disc unfit for it, the reason.
    model->netplay_available = 1;
    model->disc_track_count = 2;
    // The message is already set here, yet it must stay hidden as long as the disc is fit for
    // netplay.
    model->disc_netplay_ok = 1;
    std::strcpy(model->disc_message, "Netplay needs the Redump dump.");
    text = frame();
    EXPECT_TRUE(has(text, "Tracks"));
    EXPECT_TRUE(has(text, "2"));
    EXPECT_FALSE(has(text, "Netplay needs the Redump dump."));
    model->disc_netplay_ok = 0;
    model->disc_track_count = 0;
    text = frame();
    // Serial and region are still empty from above, and a track count of 0 adds the third mark.
    EXPECT_EQ(count_of(text, kDash), 3u);
    EXPECT_TRUE(has(text, "Netplay needs the Redump dump."));
}

// Walks a gallery of three through its life: loading, stepping past both ends, the enlarged
// window, and release when the serial changes.
TEST_F(GamePanel, ThreeCoversWrapAndOpenTheGallery) {
    fs::create_directories(dir / "SLUS-00001");
    // Covers are looked up in a folder named after the serial. The three sizes differ so that a
    // loaded texture can be recognized by its width.
    write_image(dir / "SLUS-00001" / "disc.tga", 12, 12, 30);
    write_image(dir / "SLUS-00001" / "front.tga", 10, 14, 90);
    write_image(dir / "SLUS-00001" / "back.tga", 14, 10, 150);
    disc(1);
    frame();  // the panel sizes itself in its first frame
    std::string text = frame();
    ASSERT_EQ(g_artwork.textures.size(), 3u);
    EXPECT_EQ(g_artwork.serial, "SLUS-00001");
    EXPECT_EQ(g_artwork.textures[0].width, 10);  // the front cover first
    EXPECT_TRUE(has(text, "1 / 3")) << text;
    EXPECT_TRUE(drawn().count(g_artwork.textures[0].id));
    // Kept to tell later whether the texture was reused, and after the change of serial whether it
    // was deleted.
    const uint32_t first_id = g_artwork.textures[0].id;

    // Stepping back from index 0 wraps to 2, shown as 3 / 3 since the label counts from 1.
    // Stepping forward from there wraps to 0, and once more gives 1.
    ASSERT_TRUE(click("##cover_previous"));
    EXPECT_EQ(g_artwork.index, 2);
    text = frame();
    EXPECT_TRUE(has(text, "3 / 3"));
    EXPECT_TRUE(drawn().count(g_artwork.textures[2].id));
    ASSERT_TRUE(click("##cover_next"));
    EXPECT_EQ(g_artwork.index, 0);
    ASSERT_TRUE(click("##cover_next"));
    EXPECT_EQ(g_artwork.index, 1);

    ASSERT_TRUE(click("##enlarge_cover"));
    EXPECT_TRUE(g_artwork.window_open);
    frame();
    EXPECT_TRUE(window_shown("Cover gallery"));
    ASSERT_TRUE(click("Close"));
    EXPECT_FALSE(g_artwork.window_open);
    EXPECT_FALSE(window_shown("Cover gallery"));

    // The same serial keeps the textures; another one rebuilds the gallery.
    frame();
    EXPECT_EQ(g_artwork.textures[0].id, first_id);
    // Set by hand to show that a new serial also closes the enlarged window. No folder exists for
    // SLUS-00002, so the rebuilt gallery is empty.
    g_artwork.window_open = true;
    std::strcpy(model->disc_serial, "SLUS-00002");
    text = frame();
    EXPECT_TRUE(g_artwork.textures.empty());
    EXPECT_EQ(g_artwork.index, 0);
    EXPECT_FALSE(g_artwork.window_open);
    EXPECT_FALSE(has(text, "1 / 3"));
    // OpenGL no longer knows the old name, so the texture was really deleted and not just dropped
    // from the list.
    EXPECT_FALSE(glIsTexture(first_id));
}

TEST_F(GamePanel, CoversStopAtTheirPixelBudgetAndUnreadableOnesAreSkipped) {
    const fs::path covers = dir / "SLUS-00003";
    fs::create_directories(covers);
    // This cover takes 16,777,216 pixels and the next 16,773,120, which leaves 4,096 of the
    // 33,554,432 allowed. The disc image needs 8,192 and doesn't fit; the 64 by 64 label needs
    // exactly 4,096.
    write_image(covers / "front.tga", 4096, 4096, 10);
    write_image(covers / "back.tga", 4096, 4095, 20);
    write_image(covers / "disc.tga", 4096, 2, 30);  // one row too many for the budget
    write_image(covers / "label.tga", 64, 64, 40);  // exactly fills it
    launcher_test::write(covers / "broken.png", "not an image");
    disc(1, "SLUS-00003");
    frame();
    // All five files are listed, including the broken one, but only three become textures.
    EXPECT_EQ(g_artwork.paths.size(), 5u);
    ASSERT_EQ(g_artwork.textures.size(), 3u);
    long long pixels = 0;
    for (const LauncherTexture &t : g_artwork.textures) pixels += (long long)t.width * t.height;
    EXPECT_EQ(pixels, kCoverGalleryMaxPixels);
    // The label takes third place, so an image over the budget is passed over and loading goes on
    // with smaller ones.
    EXPECT_EQ(g_artwork.textures[2].width, 64);
}

TEST_F(GamePanel, BoxArtOrPlaceholderWithoutCovers) {
    // No folder was made for this serial, so there are no covers to find.
    disc(1, "SLUS-00009");
    frame();
    std::string text = frame();
    EXPECT_TRUE(has(text, "No readable cover images in this folder.")) << text;
    EXPECT_TRUE(drawn().empty());
    EXPECT_EQ(item("##enlarge_cover"), nullptr);

    write_image(dir / "boxart.tga", 20, 30, 200);
    // With no covers the box art stands in. `TearDown` releases it, so the test doesn't have to.
    g_boxart = launcher_texture_load((dir / "boxart.tga").c_str());
    text = frame();
    EXPECT_FALSE(has(text, "No readable cover images in this folder."));
    EXPECT_TRUE(drawn().count(g_boxart.id));
    EXPECT_NE(item("##enlarge_cover"), nullptr);
    // A single image needs no stepping, so the arrows and the counter are absent while enlarging
    // still works.
    EXPECT_EQ(item("##cover_next"), nullptr);
    EXPECT_FALSE(has(text, "1 / 1"));
    ASSERT_TRUE(click("##enlarge_cover"));
    frame();
    EXPECT_TRUE(window_shown("Cover gallery"));
}

TEST_F(GamePanel, TooShortForACoverKeepsTheRest) {
    write_image(dir / "boxart.tga", 20, 30, 200);
    g_boxart = launcher_texture_load((dir / "boxart.tga").c_str());
    disc(1);
    const float padding = 2.0f * ImGui::GetStyle().WindowPadding.y;
    // The test reckons 372 plus the window padding for everything but the cover. That leaves 95
    // here, one less than the smallest cover, so it is dropped and the rest stays.
    visible_h = 372 + padding + 95;
    frame();
    std::string text = frame();
    EXPECT_EQ(item("##enlarge_cover"), nullptr);
    EXPECT_TRUE(drawn().empty());
    for (const char *part : {"Disc verified", "Serial", "SLUS-00001", "File", "game.cue"})
        EXPECT_TRUE(has(text, part)) << part;
    EXPECT_NE(item("Browse For Disc"), nullptr);
    visible_h = 372 + padding + 96;
    frame();
    ASSERT_NE(item("##enlarge_cover"), nullptr);
    // At exactly 96 the cover comes back and takes all the room that is left.
    EXPECT_FLOAT_EQ(item("##enlarge_cover")->max.y - item("##enlarge_cover")->min.y, 96.0f);
    // A multi-disc set reserves its own room.
    const LodrenLauncherCDiscRosterEntry roster[] = {{1, nullptr, "/games/d1.cue"}, {2, nullptr, "/games/d2.cue"}};
    // The model now points at a local array, so pointer and count are cleared again before the
    // test ends.
    model->disc_roster = roster;
    model->disc_count = 2;
    model->disc_selected = 1;
    const std::string text_set = frame();
    // The height hasn't changed since the cover just fitted; the disc set's rows use up that room
    // and push it out.
    EXPECT_EQ(item("##enlarge_cover"), nullptr);
    EXPECT_TRUE(has(text_set, "Disc Selection")) << text_set;
    EXPECT_NE(item("Browse For Disc 2"), nullptr);
    model->disc_count = 0;
    model->disc_roster = nullptr;
}

TEST_F(GamePanel, LockedDiscHasNoBrowseButtons) {
    disc(1);
    model->disc_selection_locked = 1;
    // A failed desktop picker would normally bring up the built-in button, so setting this shows
    // that the lock hides that one too.
    g_native_picker_failed = true;
    const std::string text = frame();
    EXPECT_TRUE(has(text, "This disc was chosen before the game started. To change it, quit and start again."))
        << text;
    EXPECT_EQ(item("Browse For Disc"), nullptr);
    EXPECT_EQ(item("Browse For Disc (built-in)"), nullptr);
}

TEST_F(GamePanel, FailedDesktopPickerOffersTheBuiltInBrowser) {
    const fs::path chosen = dir / "chosen.cue";
    launcher_test::write(chosen, "FILE");
    std::string text = frame();
    EXPECT_FALSE(has(text, "The desktop file picker could not run."));
    EXPECT_EQ(item("Browse For Disc (built-in)"), nullptr);

    // The desktop dialog fails: the browser opens for the same request.
    ASSERT_TRUE(click("Browse For Disc"));
    EXPECT_TRUE(g_native_picker_failed);
    // Fatal, because the steps below click inside the picker and need it open.
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select Disc");
    ASSERT_TRUE(click("Cancel"));
    EXPECT_FALSE(g_picker.open);
    // Cancelling the built-in browser must leave the model without a disc.
    EXPECT_FALSE(model->media_selected);

    text = frame();
    EXPECT_TRUE(has(text, "The desktop file picker could not run.")) << text;
    ASSERT_TRUE(click("Browse For Disc (built-in)"));
    ASSERT_TRUE(g_picker.open);
    EXPECT_FALSE(g_picker.embedded);
    EXPECT_STREQ(g_picker.title, "Select Disc");
    std::vector<std::string> expected;
    for (int i = 0; i < kSystemProfilePsx.media_pattern_count; ++i)
        expected.emplace_back(kSystemProfilePsx.media_patterns[i]);
    // The browser has to offer the system profile's patterns, complete and in the same order.
    EXPECT_EQ(g_picker.filters, expected);
    // Points the browser straight at the scratch folder, so the test needn't click its way there.
    g_picker.folder = dir.c_str();
    // Clicking a file only marks it; the model receives it with the confirming click that follows.
    ASSERT_TRUE(click("chosen.cue"));
    ASSERT_TRUE(click("Use selected file"));
    EXPECT_FALSE(g_picker.open);
    EXPECT_TRUE(model->media_selected);
    EXPECT_EQ(std::string(model->media_path), chosen.string());
    EXPECT_STREQ(model->media_display_name, "chosen.cue");

    // A desktop dialog that is cancelled changes nothing either.
    g_native_fails = false;
    ASSERT_TRUE(click("Browse For Disc"));
    // A cancelled dialog isn't a failed one, so the built-in browser stays closed and the earlier
    // choice is kept.
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(std::string(model->media_path), chosen.string());
}

// Sets several notes at once, since a missing BIOS, a setup error and the patch prompt can all
// apply to the same disc.
TEST_F(GamePanel, NotesBelowTheFileRow) {
    disc(1);
    model->required_bios_name = "SCPH-1001";
    model->uses_bios = 1;
    std::strcpy(model->bios_status_text, "No BIOS selected.");
    std::strcpy(model->setup_error_text, "Generate failed.");
    model->msu1_prompt_open = 1;
    const std::string text = frame();
    // Confirms that the fields above really make the BIOS count as missing; otherwise the text
    // checks after it would fail for a misleading reason.
    ASSERT_TRUE(launcher_model_bios_missing(model.get()));
    EXPECT_TRUE(has(text, "SCPH-1001 required")) << text;
    EXPECT_TRUE(has(text, "No BIOS selected."));
    EXPECT_TRUE(has(text, "Select it in Settings > System."));
    EXPECT_TRUE(has(text, "Generate failed."));
    EXPECT_TRUE(has(text, "MSU-1 patch available"));
    EXPECT_TRUE(has(text, "An MSU-1 patch exists for this game."));
    ASSERT_TRUE(click("Skip (Play Unpatched)"));
    EXPECT_FALSE(model->msu1_prompt_open);
    // Skipping both closes the prompt and records the dismissal, and the next frame no longer
    // shows it.
    EXPECT_TRUE(model->msu1_prompt_dismissed);
    EXPECT_FALSE(has(frame(), "MSU-1 patch available"));
}

TEST_F(GamePanel, CartridgeHeadlineAndCopiedDetails) {
    // Replaces the disc profile from `SetUp`. The noun matters as well, because the browse
    // button's label is built from it.
    model->system = &kSystemProfileSnes;
    model->media_noun = "ROM";
    model->media_selected = 1;
    std::strcpy(model->media_path, "/roms/game.sfc");
    std::strcpy(model->media_display_name, "game.sfc");
    model->media_verdict = 3;
    std::strcpy(model->media_verdict_message, "This file is not the dump the game was built from.");
    char headline[64];
    // The expected headline comes from the model's own function, so the test checks that the panel
    // shows it without fixing its wording. The copied report further down is compared in the same
    // way.
    launcher_model_rom_headline(model.get(), headline, sizeof headline);
    std::string text = frame();
    EXPECT_TRUE(has(text, headline)) << text;
    EXPECT_TRUE(has(text, "This file is not the dump the game was built from."));
    // The serial row belongs to discs and mustn't appear for a cartridge.
    EXPECT_FALSE(has(text, "Serial"));
    ASSERT_TRUE(click("Copy details"));
    char report[2048];
    launcher_model_rom_report(model.get(), report, sizeof report);
    EXPECT_STREQ(ImGui::GetClipboardText(), report);
    EXPECT_NE(item("Browse For ROM"), nullptr);
}

TEST(GameText, CaseBlindComparisons) {
    EXPECT_TRUE(setup_plat_contains_ci("Sony PlayStation (NTSC)", "PLAYSTATION"));
    EXPECT_FALSE(setup_plat_contains_ci("PLAYSTATION", "PSX"));
    // An empty search text is found in any text that isn't empty itself; the next two lines show
    // that an empty or null text contains nothing.
    EXPECT_TRUE(setup_plat_contains_ci("gba", ""));
    EXPECT_FALSE(setup_plat_contains_ci("", ""));
    EXPECT_FALSE(setup_plat_contains_ci(nullptr, "PS1"));
    EXPECT_TRUE(lps_streq_ci(".CUE", ".cue"));
    // Equality needs equal lengths, so a prefix fails whichever side is the shorter.
    EXPECT_FALSE(lps_streq_ci(".cu", ".cue"));
    EXPECT_FALSE(lps_streq_ci(".cue", ".cu"));
    EXPECT_FALSE(lps_streq_ci("\xC3\xA9", "\xC3\x89"));  // only ASCII letters fold
}

}  // namespace
