// The settings page's audio and input cards in the launcher window under the
// virtual display: what each card shows is read from ImGui's text log and
// item hooks, and clicks go in as ImGui mouse events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_env.h"
#include "launcher_imgui.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views_fake.h"

namespace {

// The audio buffer's mod feature, as a mod table reports it.
struct FakeBuffer {
    // When false, the feature count drops to 1 and only the unrelated entry remains.
    bool installed = true;
    int enabled = 1;
    // Kept as text and not limited to the option's range, so a test can report 15 or 200 against
    // limits of 20 and 180.
    std::string value = "70";
    // What the setter returns; 0 makes it a refusal.
    int set_result = 1;
    // The last value the card tried to store. Empty means that it has not tried since the last
    // clearing.
    std::string written;
    std::string error = "buffer refused";
};
// The callbacks are plain functions whose context pointer is ignored, so their state has to be
// global. SetUp resets it for each test.
FakeBuffer g_buffer;

int32_t feature_count(void *) { return g_buffer.installed ? 2 : 1; }
// Index 0 is a decoy with the same feature id in another package. A card that looked at the
// feature id alone would pick the wrong entry.
int32_t feature_get(void *, int32_t index, LodrenLauncherCModFeature *f) {
    if (index == 0) {
        std::strcpy(f->package_id, "psx.audio.other");
        std::strcpy(f->id, "low-latency-audio");
        return 1;
    }
    std::strcpy(f->package_id, "psx.audio.low-latency");
    std::strcpy(f->id, "low-latency-audio");
    f->enabled = g_buffer.enabled;
    f->option_count = 1;
    return 1;
}
// The range is 20 to 180 in steps of 5, so 70 lies (70 - 20) / 160, or about 0.31, along the
// slider.
int32_t feature_option_get(void *, const char *, const char *, int32_t, LodrenLauncherCModOption *o) {
    std::strcpy(o->id, "target_ms");
    std::snprintf(o->value, sizeof o->value, "%s", g_buffer.value.c_str());
    o->kind = 2;
    o->min = 20;
    o->max = 180;
    o->step = 5;
    return 1;
}
// The value is recorded before the result is returned, so a test can see that a refused change was
// really attempted.
int32_t feature_set_option(void *, const char *, const char *, const char *, const char *value) {
    g_buffer.written = value;
    return g_buffer.set_result;
}
// The pointer refers to the global string and stays good until that string is changed.
const char *mods_error(void *) { return g_buffer.error.c_str(); }

const char *const kLanguages[] = {"English", "Deutsch"};

// Tests set up the model, call run() for a few frames and then look at what the last frame left
// behind: its text, its child windows, its item list and the position of the slider's grab.
class Cards : public testing::Test {
protected:
    void SetUp() override {
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        // Relative paths used by the window then resolve inside the scratch directory.
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        launcher_platform_set_quit_sdl(1);
        theme = launcher_theme_by_name("psx");
        g_buffer = FakeBuffer{};
        model = std::make_unique<LauncherModel>();
        model->system = &kSystemProfilePsx;
        model->player_count = 2;
        model->settings.volume = 50;
        // A verified disc, so the mods (and the audio buffer) may be changed.
        model->media_selected = 1;
        std::strcpy(model->media_path, "/games/game.cue");
        model->disc_verdict = 1;
        // The table is filled here but not attached. Tests that want the buffer row point the
        // model's mod_provider at it.
        mods.feature_count = feature_count;
        mods.feature_get = feature_get;
        mods.feature_option_get = feature_option_get;
        mods.feature_set_option = feature_set_option;
        mods.error = mods_error;
    }
    void TearDown() override {
        // The hook refers to the fixture and to locals of run() that are gone by now, so it must
        // not remain set after the test.
        views_draw_hook() = nullptr;
        for (const char *name : {"LNG_TEST_HIDDEN", "LNG_SCRIPT", "LNG_SMOKE_FRAMES"}) launcher_setenv(name, nullptr);
    }

    // Runs the window for `frames` frames; each draws the card in a 420-wide
    // column, keeps the frame's text, then lets `act` queue input for the next.
    void run(int frames, void (*card)(LauncherModel *, const LauncherTheme &), std::function<void(int)> act = {}) {
        launcher_setenv("LNG_TEST_HIDDEN", "1");
        // A script that waits far longer than the test lasts, so the run ends through the frame
        // limit set on the next line.
        launcher_setenv("LNG_SCRIPT", "wait:1000000");
        launcher_setenv("LNG_SMOKE_FRAMES", std::to_string(frames).c_str());
        // A test may call run() several times on one model, so an exit request left by the
        // previous run has to be cleared.
        model->exit_request = 0;
        LauncherPlatform platform{};
        testing::internal::CaptureStderr();
        ASSERT_EQ(launcher_platform_open(&platform, "cards", 900, 700), 1) << testing::internal::GetCapturedStderr();
        int frame = 0;
        views_draw_hook() = [&](LauncherModel *m, const LauncherTheme &th, int) {
            // ImGui reports items to the hooks only while this flag is on, and the item list
            // depends on those reports.
            ImGui::GetCurrentContext()->TestEngineHookItems = true;
            // The list describes the current frame alone. A lookup that returns null after a run
            // therefore means the last frame did not draw that item.
            launcher_ui_items_clear();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 700));
            ImGui::Begin("cards", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::LogToBuffer();
            ImGui::BeginChild("column", ImVec2(column_width, 600));
            card(m, th);
            note_children();
            ImGui::EndChild();
            // Copied before LogFinish, which empties the buffer.
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            // Runs after the card has been drawn, since it searches the vertices the card
            // produced.
            measure_grab();
            ImGui::End();
            // Called at the end of the frame, when the positions of this frame's items are known.
            // Input queued here is seen by the next frame.
            if (act) act(frame);
            ++frame;
        };
        const int result = launcher_backend_run(&platform, model.get(), &theme);
        testing::internal::GetCapturedStderr();
        // The run is expected to end with 2 when the frame limit stops it, and the hook must have
        // been called once per frame.
        EXPECT_EQ(result, 2);
        EXPECT_EQ(frame, frames);
    }

    // Input that clicks the item with this label, starting at frame `at`
    // (four frames: move, press, release, move away).
    static void click_at(int frame, int at, const char *label) {
        ImGuiIO &io = ImGui::GetIO();
        // Each step has a frame to itself so that ImGui sees hover, press and release one after
        // another. With a start at 1 and six frames, the release is queued in frame 3 and the last
        // frame shows the outcome.
        if (frame == at) {
            const LauncherUiItem *it = launcher_ui_item(label);
            ASSERT_NE(it, nullptr) << label;
            io.AddMousePosEvent((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        } else if (frame == at + 1) {
            io.AddMouseButtonEvent(0, true);
        } else if (frame == at + 2) {
            io.AddMouseButtonEvent(0, false);
        } else if (frame == at + 3) {
            // A spot inside the window but outside the column, so the clicked item is not drawn as
            // hovered in the final frame.
            io.AddMousePosEvent(880, 690);
        }
    }

    // Where the buffer slider's grab lies, as a fraction of its width.
    void measure_grab() {
        // -1 stands for "no grab found", which the tests can tell from a real fraction.
        grab_left = grab_right = -1;
        const LauncherUiItem *slider = launcher_ui_item("##audio_buffer");
        if (!slider) return;
        // The grab is recognised by its colour within the slider's rectangle, because ImGui does
        // not report it as an item of its own.
        const ImU32 colour = ImGui::GetColorU32(ImGuiCol_SliderGrab);
        // The bounds start the wrong way round; if no vertex matches, lo stays above hi and the
        // function returns with -1 in place.
        float lo = FLT_MAX, hi = -FLT_MAX;
        // A child window has its own draw list, so the outer window's list alone would not contain
        // the slider.
        for (ImGuiWindow *window : ImGui::GetCurrentContext()->Windows)
            for (const ImDrawVert &v : window->DrawList->VtxBuffer)
                if (v.col == colour && v.pos.x >= slider->min.x && v.pos.x <= slider->max.x &&
                    v.pos.y >= slider->min.y && v.pos.y <= slider->max.y) {
                    lo = std::min(lo, v.pos.x);
                    hi = std::max(hi, v.pos.x);
                }
        if (lo > hi) return;
        const float width = slider->max.x - slider->min.x;
        // Both values are gaps measured from the nearer end: 0 on the left means the grab touches
        // the minimum, 0 on the right that it touches the maximum.
        grab_left = (lo - slider->min.x) / width;
        grab_right = (slider->max.x - hi) / width;
    }

    // The child windows drawn this frame, by their own name ("pk0" ...).
    void note_children() {
        children.clear();
        for (ImGuiWindow *window : ImGui::GetCurrentContext()->Windows) {
            // ImGui keeps windows from earlier frames in this list, so a card that has disappeared
            // must be filtered out by its Active flag.
            if (!window->Active || !(window->Flags & ImGuiWindowFlags_ChildWindow)) continue;
            std::string name = window->Name;
            // A child's full name is a path with an id at the end, such as
            // "cards/column_1A2B/pk0_3C4D". Cutting after the last slash and before the last
            // underscore leaves "pk0".
            name = name.substr(name.rfind('/') + 1);
            children[name.substr(0, name.rfind('_'))] = ImRect(window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
        }
    }

    // The text after `after` in the last frame's log.
    std::string text_after(const std::string &after) const {
        // Searches from the end, so the last occurrence counts. The word returned for a miss is
        // neither blank nor a likely match, which makes the caller's check fail instead of passing
        // on an empty rest.
        const std::size_t at = text.rfind(after);
        return at == std::string::npos ? "(missing)" : text.substr(at + after.size());
    }

    std::filesystem::path dir;
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model;
    // Zero-initialised, so callbacks that SetUp does not fill in are null.
    LodrenLauncherCModProvider mods{};
    std::string text;
    float grab_left = -1, grab_right = -1;
    // Read in each frame; a derived fixture can widen it before running.
    float column_width = 420;
    std::map<std::string, ImRect> children;
};

TEST_F(Cards, PlayStationAudioStartsWithVolume) {
    run(2, panel_audio_draw);
    EXPECT_EQ(text.find("Sample rate"), std::string::npos) << text;
    // rfind with position 0 only looks at the start of the text, so this asks whether the log
    // begins with "Volume".
    EXPECT_EQ(text.rfind("Volume", 0), 0u) << text;  // the first row under the caption
    EXPECT_NE(text.find("50%"), std::string::npos) << text;
    EXPECT_NE(launcher_ui_item("-"), nullptr);

    // The same model with another profile: the rate row now appears and comes before the volume.
    model->system = &kSystemProfileSnes;  // a console whose rate can change
    run(2, panel_audio_draw);
    EXPECT_EQ(text.rfind("Sample rate", 0), 0u) << text;
}

// A click moves the volume by 5 and the result is held within 0 and 100, so the cases at the ends
// must not change.
TEST_F(Cards, VolumeStepsStopAtTheEnds) {
    const struct {
        int start;
        const char *button;
        int want;
    } cases[] = {{100, "+", 100}, {0, "-", 0}, {50, "+", 55}, {50, "-", 45}};
    for (const auto &c : cases) {
        model->settings.volume = c.start;
        run(6, panel_audio_draw, [&](int f) { click_at(f, 1, c.button); });
        EXPECT_EQ(model->settings.volume, c.want) << c.start << c.button;
    }
}

TEST_F(Cards, AudioBufferSlider) {
    model->mod_provider = &mods;
    // The first and last values lie outside the option's range. The label still gives the real
    // number while the grab rests at the end, and neither value may be corrected in the store
    // merely by being drawn.
    const struct {
        const char *value, *shown;
        bool left_end, right_end;
    } cases[] = {{"15", "15 ms - Experimental", true, false},
                 {"20", "20 ms - Experimental / Unstable", true, false},
                 {"70", "70 ms - Recommended", false, false},
                 {"200", "200 ms - More reserve", false, true}};
    for (const auto &c : cases) {
        g_buffer.value = c.value;
        run(2, panel_audio_draw);
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        // Makes sure that a grab was found; otherwise the -1 would pass for a position at the left
        // end in the next check.
        ASSERT_GE(grab_left, 0.0f) << c.value;
        EXPECT_EQ(grab_left < 0.1f, c.left_end) << c.value << " " << grab_left;
        EXPECT_EQ(grab_right < 0.1f, c.right_end) << c.value << " " << grab_right;
        EXPECT_EQ(g_buffer.written, "") << "drawing alone wrote " << c.value;
        EXPECT_NE(text.find("Applies at next game start."), std::string::npos);
    }

    // Reset writes 70 back; a refusal is reported as the mod table's error.
    g_buffer.value = "120";
    // The written text is 70, although the fake still reports 120: its setter records the value
    // without changing what it returns.
    run(6, panel_audio_draw, [&](int f) { click_at(f, 1, "Reset to Defaults"); });
    EXPECT_EQ(g_buffer.written, "70");
    EXPECT_STREQ(model->mod_import_status, "");
    g_buffer.set_result = 0;
    // Cleared so that the 70 found below must come from the second click.
    g_buffer.written.clear();
    run(6, panel_audio_draw, [&](int f) { click_at(f, 1, "Reset to Defaults"); });
    EXPECT_EQ(g_buffer.written, "70");
    EXPECT_STREQ(model->mod_import_status, "buffer refused");

    // A feature that is off shows the slider greyed and takes no change.
    g_buffer = FakeBuffer{};
    g_buffer.enabled = 0;
    run(6, panel_audio_draw, [&](int f) { click_at(f, 1, "Reset to Defaults"); });
    const LauncherUiItem *slider = launcher_ui_item("##audio_buffer");
    ASSERT_NE(slider, nullptr);
    // The item is still drawn and recorded, but marked as disabled, and the click on the reset
    // button wrote nothing.
    EXPECT_TRUE(slider->disabled);
    EXPECT_EQ(g_buffer.written, "");
}

TEST_F(Cards, WithoutTheBufferFeatureTheCardEndsAfterTheLanguage) {
    model->language_names = kLanguages;
    model->language_count = 2;
    model->mod_provider = &mods;
    // The decoy entry is still there with the same feature id, so this also checks that it is not
    // taken for the buffer.
    g_buffer.installed = false;
    run(2, panel_audio_draw);
    const std::string rest = text_after("Language [ English ]");
    // Only blanks and line ends may follow the language row.
    EXPECT_EQ(rest.find_first_not_of(" \n"), std::string::npos) << "[" << text << "]";
    EXPECT_EQ(launcher_ui_item("##audio_buffer"), nullptr);

    // Clicking the language button cycles it through the model.
    run(6, panel_audio_draw, [&](int f) { click_at(f, 1, "English##lang"); });
    // The setting is an index into the language names, so one click moves it from 0 (English) to 1
    // (Deutsch).
    EXPECT_EQ(model->settings.language, 1);
}

TEST_F(Cards, InputCard) {
    // With two players and no stylus on offer the card would have nothing to show, so it is not
    // available.
    EXPECT_FALSE(avail_input(model.get()));
    model->player_count = 4;
    EXPECT_TRUE(avail_input(model.get()));
    // The index counts from 0: this is player 4, who can only be configured while the multitap is
    // on.
    model->config_player = 3;
    run(2, panel_input_draw);
    ASSERT_NE(launcher_ui_item("Multitap"), nullptr);
    ASSERT_NE(launcher_ui_item("Multitap analog (hack)"), nullptr);
    EXPECT_EQ(launcher_ui_item("Virtual Stylus"), nullptr);

    run(6, panel_input_draw, [&](int f) { click_at(f, 1, "Multitap"); });
    EXPECT_EQ(model->settings.multitap, 1);
    run(6, panel_input_draw, [&](int f) { click_at(f, 1, "Multitap"); });
    EXPECT_EQ(model->settings.multitap, 0);
    // Turning the multitap off leaves two players, so the selected player is pulled back to the
    // last one that remains.
    EXPECT_EQ(model->config_player, 1);  // player 4 moved to player 2
    // The analog switch can be set although the multitap itself has just been turned off.
    run(6, panel_input_draw, [&](int f) { click_at(f, 1, "Multitap analog (hack)"); });
    EXPECT_EQ(model->settings.multitap_analog, 1);

    model->player_count = 2;
    model->virtual_stylus_offered = 1;
    EXPECT_TRUE(avail_input(model.get()));
    // With two players the stylus alone keeps the card available, and the multitap rows are gone.
    run(6, panel_input_draw, [&](int f) { click_at(f, 1, "Virtual Stylus"); });
    EXPECT_EQ(launcher_ui_item("Multitap"), nullptr);
    EXPECT_EQ(model->settings.virtual_stylus, -1);  // 0 counts as on
}

// The solar sensor's card, as a Game Boy Advance game offers it.
class SolarCard : public Cards {
protected:
    void SetUp() override {
        // The base has to run first, because it creates the model changed below.
        Cards::SetUp();
        model->system = &kSystemProfileGba;
        model->solar_sensor_offered = 1;
    }
    // Clicks `first`, then the field `field`, types `typed` and ends with
    // `finish` (a label to click, or null for Enter).
    void edit(const char *first, const char *field, const char *typed, const char *finish) {
        // The steps must not overlap, as a click takes four frames: the first click covers 1 to 4,
        // the field 5 to 8, typing comes at 9, and the finish starts at 10. That leaves two frames
        // at the end to draw the result.
        run(16, panel_solar_draw, [&](int f) {
            click_at(f, 1, first);
            if (field) click_at(f, 5, field);
            if (f == 9 && typed) ImGui::GetIO().AddInputCharactersUTF8(typed);
            // Enter is pressed in frame 10 and released in frame 11.
            if (finish) click_at(f, 10, finish);
            else if (f == 10 || f == 11) ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, f == 10);
        });
    }
};

TEST_F(SolarCard, FullSunShowsNineHundredUntilMoved) {
    run(2, panel_solar_draw);
    EXPECT_NE(text.find("900 W/m\u00b2"), std::string::npos) << text;
    EXPECT_NE(text.find("Live \u2713"), std::string::npos) << text;
    run(6, panel_solar_draw, [&](int f) { click_at(f, 1, "##solarfullsun"); });
    // The click lands in the middle of the slider, which is about 750. The tolerance allows for
    // the pixel the centre falls on.
    EXPECT_NEAR(model->settings.solar_full_sun, 750, 10);
    run(6, panel_solar_draw, [&](int f) { click_at(f, 1, "Fixed"); });
    EXPECT_EQ(model->settings.solar_source, 1);
    EXPECT_NE(launcher_ui_item("##solarlevel"), nullptr);
    EXPECT_EQ(launcher_ui_item("##solarfullsun"), nullptr);  // the fixed level ends the card
}

TEST_F(SolarCard, PostalCodeEnterCancelAndEditAgain) {
    run(2, panel_solar_draw);
    EXPECT_NE(text.find("(not set \u2014 sensor stays dark)"), std::string::npos) << text;
    // Checks only the text directly after the caption; the next line shows that the stored country
    // is still empty.
    EXPECT_EQ(text_after("Country").rfind(" us", 0), 0u) << text;  // shown, not stored
    EXPECT_STREQ(model->settings.solar_country, "");

    // Enter stores the code and closes the field, so its item is gone in the last frame.
    edit("Edit", "##solarzip", "80331", nullptr);
    EXPECT_STREQ(model->settings.solar_zip, "80331");
    EXPECT_EQ(launcher_ui_item("##solarzip"), nullptr);
    // Cancel must drop the typed digit and leave the stored code alone.
    edit("Edit", "##solarzip", "9", "Cancel");
    EXPECT_STREQ(model->settings.solar_zip, "80331");
    // Saves without typing. Had the field kept the cancelled text or started empty, that would now
    // replace the stored code.
    edit("Edit", nullptr, nullptr, "Save");  // the field was filled again from the stored code
    EXPECT_STREQ(model->settings.solar_zip, "80331");

    // The labels ending in ##cc belong to the country row, which has its own Edit and Save. The
    // stored result is "de" alone, without the "us" shown before, and the postal code is not
    // affected.
    edit("Edit##cc", "##solarcc", "de", "Save##cc");
    EXPECT_STREQ(model->settings.solar_country, "de");
    EXPECT_STREQ(model->settings.solar_zip, "80331");
}

// The transfer paks of an N64 game with three players.
class PakCards : public Cards {
protected:
    void SetUp() override {
        Cards::SetUp();
        model->system = &kSystemProfileN64;
        model->player_count = 3;
        model->pak_card_offered = 1;
        // The gap and the column width are fixed so that the card sizes can be worked out exactly:
        // two cards and one gap in 700 pixels give (700 - 16) / 2 = 342.
        theme.space_md = 16;
        column_width = 700;
    }
};

TEST_F(PakCards, ThreePaksInSevenHundredPixels) {
    for (int port = 0; port < 3; ++port) model->settings.transfer_pak_state[port] = 1;
    EXPECT_TRUE(avail_tpak(model.get()));
    run(2, panel_tpak_draw);
    // The sum must be 3 before the rectangles are read, because the map's [] would quietly create
    // an empty one for a missing card.
    ASSERT_EQ(children.count("pk0") + children.count("pk1") + children.count("pk2"), 3u);
    const ImRect a = children["pk0"], b = children["pk1"], c = children["pk2"];
    EXPECT_FLOAT_EQ(a.GetWidth(), 342);
    EXPECT_FLOAT_EQ(b.GetWidth(), 342);
    EXPECT_FLOAT_EQ(c.GetWidth(), 342);
    EXPECT_FLOAT_EQ(b.Min.x, a.Max.x + 16);
    // The second card shares the first one's row, while the third wraps to the left edge below,
    // keeping the width of a half row.
    EXPECT_FLOAT_EQ(b.Min.y, a.Min.y);
    EXPECT_FLOAT_EQ(c.Min.x, a.Min.x);
    EXPECT_GE(c.Min.y, a.Max.y + 16);
    EXPECT_STREQ(pak_card_caption(model.get(), 0), "PLAYER 1 - TRANSFER PAK");
    // A narrow column still gets one card per row, and a very wide one gets no more columns than
    // there are cards.
    EXPECT_EQ(pak_cards_per_row(250, 16, 3), 1);
    EXPECT_EQ(pak_cards_per_row(2000, 16, 3), 3);
}

TEST_F(PakCards, OnlyPortsWithATransferPakGetACard) {
    // Only this port is switched on, so its card keeps the name "pk1" although it is the first one
    // drawn.
    model->settings.transfer_pak_state[1] = 1;
    run(2, panel_tpak_draw);
    EXPECT_EQ(children.count("pk0"), 0u);
    EXPECT_EQ(children.count("pk1"), 1u);
    EXPECT_STREQ(pak_card_caption(model.get(), 0), "PLAYER 1 - NONE");
    EXPECT_TRUE(avail_tpak(model.get()));
    // The card needs both the offer and at least one pak; each is taken away in turn.
    model->pak_card_offered = 0;
    EXPECT_FALSE(avail_tpak(model.get()));
    model->pak_card_offered = 1;
    // A negative state does not count as a pak, so the check is not simply for a value other than
    // 0.
    model->settings.transfer_pak_state[1] = -1;
    EXPECT_FALSE(avail_tpak(model.get()));
    model->settings.transfer_pak_state[3] = 1;  // beyond the three players' ports
    EXPECT_FALSE(avail_tpak(model.get()));
}

TEST_F(PakCards, CartridgeLinesAndRemove) {
    model->settings.transfer_pak_state[0] = 1;
    // The path mixes both kinds of separator. The file name has to be cut at the last one of
    // either kind, so no folder name may reach the card.
    std::strcpy(model->settings.transfer_pak_rom[0], "C:\\carts\\gb/Pocket Monsters.gb");
    run(2, panel_tpak_draw);
    EXPECT_NE(text.find("Pocket Monsters.gb"), std::string::npos) << text;
    EXPECT_EQ(text.find("carts"), std::string::npos) << text;
    EXPECT_NE(text.find("No save data"), std::string::npos) << text;
    EXPECT_NE(text.find("Default (runtime chooses)"), std::string::npos) << text;
    EXPECT_NE(launcher_ui_item("Change cartridge..."), nullptr);

    // Title and save details appear once the cartridge counts as inspected; until then the card
    // falls back to the file name.
    model->transfer_pak_inspected[0] = 1;
    std::strcpy(model->transfer_pak_info[0].cart_title, "POCKET RED");
    std::strcpy(model->transfer_pak_info[0].save_summary, "Save 32 KiB");
    std::strcpy(model->transfer_pak_info[0].save_id, "AB12");
    run(2, panel_tpak_draw);
    EXPECT_NE(text.find("POCKET RED"), std::string::npos) << text;
    EXPECT_NE(text.find("Save 32 KiB  \u00b7  ID AB12"), std::string::npos) << text;

    run(8, panel_tpak_draw, [&](int f) { click_at(f, 1, "Remove"); });
    EXPECT_STREQ(model->settings.transfer_pak_rom[0], "");
    // Removing the cartridge empties the path but leaves the pak in the port, so the card stays
    // and now offers to insert one.
    EXPECT_TRUE(launcher_model_tpak_enabled(model.get(), 0));
    EXPECT_EQ(children.count("pk0"), 1u);
    EXPECT_NE(text.find("Empty"), std::string::npos) << text;
    EXPECT_NE(text.find("No cartridge"), std::string::npos) << text;
    EXPECT_NE(launcher_ui_item("Insert cartridge..."), nullptr);
    // An empty pak has nothing to remove, so the button disappears along with the cartridge.
    EXPECT_EQ(launcher_ui_item("Remove"), nullptr);
}

// The combo records no label of its own: its place is noted when drawn.
ImRect g_picker_rect;

TEST_F(PakCards, TheKindPickerPutsAPakInOrTakesItOut) {
    // run() takes a plain function pointer, which a lambda without captures converts to. This is
    // why the rectangle goes into a global and not a local.
    const auto picker = [](LauncherModel *m, const LauncherTheme &) {
        // Noted before the picker is drawn. The last item's rectangle is kept only while no popup
        // is open, so it is the closed combo's.
        const bool open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
        pak_kind_picker(m, 1, 200);
        if (!open) g_picker_rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    for (const char *choice : {"Transfer Pak", "None"}) {
        run(10, picker, [&](int f) {
            ImGuiIO &io = ImGui::GetIO();
            // The combo is clicked by hand in frames 1 to 3; its choices exist as items only once
            // the list is open, so the click on one of them starts at frame 5.
            if (f == 1) io.AddMousePosEvent(g_picker_rect.GetCenter().x, g_picker_rect.GetCenter().y);
            if (f == 2 || f == 3) io.AddMouseButtonEvent(0, f == 2);
            click_at(f, 5, choice);
        });
        // The second round starts from the state the first one left, so "None" takes out the pak
        // that "Transfer Pak" put in.
        EXPECT_EQ(launcher_model_tpak_enabled(model.get(), 1), *choice == 'T') << choice;
        EXPECT_EQ(pak_kind_has_body(model.get(), 1), *choice == 'T') << choice;
    }
    // The picker was drawn for port 1, so port 0 must be as it was.
    EXPECT_FALSE(launcher_model_tpak_enabled(model.get(), 0));
}

}  // namespace
