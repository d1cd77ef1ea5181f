// The settings page's hotkeys card and the Assist Tools view in the launcher
// window: the hotkeys offered, their columns, shared labels marked in `warn`,
// a capture through the frame loop into config.ini, and the shortcut table.
// stb_image's implementation comes from launcher_window_test.cpp, compiled
// with this file into one program.
#include <stb_image.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>

#include "launcher_assist.h"
#include "launcher_bind_capture.h"
#include "launcher_binds.h"
#include "launcher_page_window.h"
#include "launcher_panels.h"

namespace {

using page_window::Frame;

// Pixels of the picture within the rectangle that are close to `colour`.
int pixels_like(const unsigned char *rgb, int width, int height, ImVec2 min, ImVec2 max, const float *colour) {
    return launcher_test::pixels_like(rgb, width, height, min.x, min.y, max.x, max.y, colour);
}

// The hotkey names in the order the card shows them (first whole-name
// occurrence of each in the log).
std::vector<std::string> names_shown(const Frame &f) {
    // Each name is stored with its offset in the log, so sorting the pairs later yields the order
    // in which the card drew them. A name that never appears as a whole adds nothing.
    std::vector<std::pair<std::size_t, std::string>> found;
    for (int i = 0; i < 20; ++i) {
        const std::string name = launcher_hotkey_name(i);
        for (std::size_t at = f.text.find(name); at != std::string::npos; at = f.text.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            // One hotkey's name can begin another's: inside "Fast-forward toggle" the match for
            // "Fast-forward" is followed by " toggle" and is skipped, and the search goes on to
            // the next occurrence. Text before the match is not checked.
            const bool longer = end < f.text.size() && (std::isalnum((unsigned char)f.text[end]) ||
                                                         f.text.compare(end, 7, " toggle") == 0 ||
                                                         f.text.compare(end, 2, " (") == 0);
            if (longer) continue;
            found.emplace_back(at, name);
            break;
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (const auto &entry : found) out.push_back(entry.second);
    return out;
}

// Counts the distinct left edges of the hotkey buttons, in whole pixels. Buttons in the same
// column share an edge, so the set keeps one entry per column however many rows there are.
int columns_of(const Frame &f) {
    std::set<int> xs;
    for (const LauncherUiItem *b : f.ending("##hk")) xs.insert(int(b->min.x));
    return int(xs.size());
}

class Hotkeys : public page_window::PageWindow {
protected:
    // The base SetUp has to run first, because the load works on the inherited model and dir.
    void SetUp() override {
        PageWindow::SetUp();
        launcher_binds_load(model.get(), (dir / "config.ini").string().c_str(),
                            (dir / "keybinds.ini").string().c_str());
    }
    // The child's border keeps the window padding on both sides.
    float outer(float avail) const { return avail + 2 * ImGui::GetStyle().WindowPadding.x; }
};

TEST_F(Hotkeys, OfferedHotkeysInIndexOrder) {
    // Ten names out of the twenty indices that names_shown searches; a hotkey the PlayStation does
    // not offer would show up as an extra entry and fail the comparison.
    const std::vector<std::string> psx = {"Fullscreen",  "Fast-forward",     "Volume up",           "Volume down",
                                          "FPS readout", "Rewind",           "Save states menu",    "Fast-forward toggle",
                                          "Quick save",  "Quick load"};
    run(2, 400, panel_hotkeys_draw);
    EXPECT_EQ(names_shown(last), psx) << last.text;
    EXPECT_EQ(last.ending("##hk").size(), psx.size());

    model->extra_hotkey_offered = 1;
    run(2, 400, panel_hotkeys_draw);
    std::vector<std::string> extra = psx;
    // Position 7 lies between "Save states menu" and "Fast-forward toggle", so the extra hotkey
    // has to take its place by index and not be appended at the end.
    extra.insert(extra.begin() + 7, "Open launcher");
    EXPECT_EQ(names_shown(last), extra);

    model->extra_hotkey_offered = 0;
    // Without a system profile the card falls back to indices 0 to 10, eleven names, which include
    // Reset (1) although the PlayStation leaves it out.
    model->system = nullptr;
    run(2, 400, panel_hotkeys_draw);
    std::vector<std::string> basic;
    for (int i = 0; i <= 10; ++i) basic.push_back(launcher_hotkey_name(i));
    EXPECT_EQ(names_shown(last), basic);
}

TEST_F(Hotkeys, ColumnsFollowTheAvailableWidth) {
    ImGuiStyle style;
    const LauncherTheme t = launcher_theme_by_name("psx");
    theme_apply_style(t, style);
    // The cases give the width available inside the card, while run takes the outer width, so the
    // padding of both sides is added back.
    const float pad = 2 * style.WindowPadding.x;
    const struct {
        float avail;
        int columns;
    } cases[] = {{559, 1}, {560, 2}, {839, 2}, {840, 3}, {1200, 3}};
    for (const auto &c : cases) {
        run(2, c.avail + pad, panel_hotkeys_draw);
        EXPECT_EQ(columns_of(last), c.columns) << c.avail;
    }
}

TEST_F(Hotkeys, SharedLabelsAreMarkedAndNameTheFirstOther) {
    // Fullscreen (0), Fast-forward (4) and Volume up (7) share one label;
    // Reset (1) is not offered on the PlayStation and never counts.
    for (int i = 0; i < 20; ++i) std::snprintf(model->hotkey_label[i], 32, "K%d", i);
    for (int i : {0, 4, 7}) std::strcpy(model->hotkey_label[i], "Ctrl+F");
    std::strcpy(model->hotkey_label[1], "K8");    // same as Volume down (8) but not offered
    // Unbound and empty labels repeat on purpose: equal text must not count as a shared key when
    // no key is assigned.
    std::strcpy(model->hotkey_label[9], "(unbound)");
    std::strcpy(model->hotkey_label[14], "(unbound)");
    model->hotkey_label[15][0] = 0;
    model->hotkey_label[18][0] = 0;
    std::vector<std::string> tips(3);
    // The picture is taken after three waits; the long last wait outlasts the 16 frames, so the
    // script does not end the run early.
    script = "wait:3;shot:hotkeys.png;wait:1000000";
    Frame shot_frame;
    // Each hover takes four frames: the pointer moves at frames 1, 5 and 9, and the text is read
    // three frames later, at 4, 8 and 12, once the tooltip has had time to appear.
    run(16, 900, panel_hotkeys_draw, [&](int frame, const Frame &now) {
        // The frame is copied because the picture's buttons are looked up by their rectangles
        // after the run, when `last` already describes a later frame.
        if (frame == 3) shot_frame = now;
        const std::vector<const LauncherUiItem *> buttons = now.ending("##hk");
        if (frame == 1 || frame == 5 || frame == 9) {
            // These are positions among the drawn buttons, not hotkey indices: Fast-forward is
            // index 4 but the second button, since hotkeys that are not offered have no button.
            const int pick = frame == 1 ? 0 : frame == 5 ? 1 : 2;  // Fullscreen, Fast-forward, Volume up
            const LauncherUiItem *b = buttons[std::size_t(pick)];
            ImGui::GetIO().AddMousePosEvent((b->min.x + b->max.x) / 2, (b->min.y + b->max.y) / 2);
        }
        // frame / 4 - 1 turns frames 4, 8 and 12 into slots 0, 1 and 2, matching the order of the
        // hovers.
        if (frame == 4 || frame == 8 || frame == 12) tips[std::size_t(frame / 4 - 1)] = now.text;
    });
    int marked = 0;
    for (const std::string &w : last.warn_items) marked += w == "Ctrl+F##hk";
    EXPECT_EQ(marked, 3);
    EXPECT_FALSE(last.warn("K8##hk"));
    EXPECT_FALSE(last.warn("(unbound)##hk"));
    EXPECT_TRUE(last.has("(unbound)##hk"));
    // The picture shows the same: `warn` text on the shared buttons only.
    int w = 0, h = 0, comp = 0;
    // The final 3 makes stb_image return three bytes a pixel whatever the file holds, which is the
    // layout the pixel count is given.
    unsigned char *rgb = stbi_load("hotkeys.png", &w, &h, &comp, 3);
    ASSERT_NE(rgb, nullptr) << run_err;
    for (const LauncherUiItem *b : shot_frame.ending("##hk")) {
        const int n = pixels_like(rgb, w, h, b->min, b->max, theme.warn);
        // Shared labels need more than five matching pixels, so a stray one does not pass for
        // marked text, while the other buttons may not have a single one.
        if (b->label == "Ctrl+F##hk") EXPECT_GT(n, 5) << b->label;
        else EXPECT_EQ(n, 0) << b->label;
    }
    stbi_image_free(rgb);
    // The tooltip names the lowest other index with the same label: Fullscreen (0) finds
    // Fast-forward (4), and Volume up (7) finds Fullscreen (0), not Fast-forward.
    EXPECT_NE(tips[0].find("Also assigned to Fast-forward"), std::string::npos) << tips[0];
    EXPECT_NE(tips[1].find("Also assigned to Fullscreen"), std::string::npos) << tips[1];
    EXPECT_NE(tips[2].find("Also assigned to Fullscreen"), std::string::npos) << tips[2];
}

TEST_F(Hotkeys, AClickCapturesTheKeyWithCtrlIntoConfigIni) {
    bool prompted = false;
    // The click is spread over frames 1 to 4. Its second argument is the frame it began in, so it
    // stays 1 on the later calls.
    run(14, 900, panel_hotkeys_draw, [&](int frame, const Frame &now) {
        // Fullscreen's button is the first.
        if (frame == 1) click(frame, frame, now, now.ending("##hk")[0]->label);
        else if (frame <= 4) click(frame, 1, now, "");
        // The prompt is read before any key is sent. Ctrl goes down alone here and G follows two
        // frames later with the Ctrl modifier set, so frame 7 can see that the capture is still
        // waiting.
        if (frame == 6) {
            prompted = now.has("[ press... ]##hk");
            key(SDL_SCANCODE_LCTRL, SDL_KMOD_LCTRL);
        }
        if (frame == 7) {
            EXPECT_TRUE(model->hotkey_capture) << "a modifier alone binds nothing";
        }
        if (frame == 8) key(SDL_SCANCODE_G, SDL_KMOD_LCTRL);
    });
    EXPECT_TRUE(prompted);
    EXPECT_FALSE(model->hotkey_capture);
    EXPECT_STREQ(model->hotkey_label[0], "Ctrl+G");
    // The file is read back from disk: the capture has to save by itself, as nothing in the test
    // asks for a save.
    const std::string ini = launcher_test::read(dir / "config.ini");
    EXPECT_NE(ini.find("Fullscreen = Ctrl+G"), std::string::npos) << ini;
    EXPECT_TRUE(last.has("Ctrl+G##hk"));
}

// A config.ini the program may not write: the card keeps the key the file
// holds and says why, and the file is unchanged.
TEST_F(Hotkeys, AConfigIniThatCannotBeWrittenKeepsTheOldKeyAndSaysWhy) {
    const fs::path ini = dir / "config.ini";
    launcher_test::write(ini, "[KeyMap]\nFullscreen = F11\n");
    // SetUp has already loaded these paths, so the F11 just written reaches the model only through
    // a second load.
    launcher_binds_load(model.get(), ini.string().c_str(), (dir / "keybinds.ini").string().c_str());
    ASSERT_STREQ(model->hotkey_label[0], "F11");
    // The file can still be read but not written, and the expected message quotes this mode. It is
    // set back to 0644 as soon as the run ends.
    ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
    run(14, 900, panel_hotkeys_draw, [&](int frame, const Frame &now) {
        if (frame == 1)
            click(frame, frame, now, now.ending("##hk")[0]->label);
        else if (frame <= 4)
            click(frame, 1, now, "");
        // F12 differs from the key in the file, so finding F11 afterwards proves that the refused
        // key was dropped from the label too.
        if (frame == 6) key(SDL_SCANCODE_F12);
    });
    ::chmod(ini.c_str(), 0644);
    EXPECT_FALSE(model->hotkey_capture);
    EXPECT_STREQ(model->hotkey_label[0], "F11");
    EXPECT_TRUE(last.has("F11##hk")) << last.text;
    EXPECT_TRUE(last.shows("Not saved: " + ini.string() + ": is read-only (mode 0444)")) << last.text;
    EXPECT_EQ(launcher_test::read(ini), "[KeyMap]\nFullscreen = F11\n");
}

// The model is handed a pointer to this array, so it has to outlive the tests, and the count of 3
// in SetUp has to match its length.
const char *const kShortcuts[] = {"Infinite health", "Slow motion", "Level skip"};

class Assist : public page_window::PageWindow {
protected:
    void SetUp() override {
        PageWindow::SetUp();
        model->host_keeps_binds = 1;
        model->host_shortcut_count = 3;
        model->host_shortcut_labels = kShortcuts;
        // With a divisor of 10 the speed is not a whole number of steps, and the slider stays
        // hidden; the slider test switches to a divisor of 1.
        model->fast_forward_divisor = 10;
        model->fast_forward_min = 10;
        model->fast_forward_max = 50;
        model->direct_shortcut_index = -1;
    }
};

TEST_F(Assist, TheSpeedSliderOnlyWithAnIntegerSpeed) {
    run(2, 700, draw_assist_tools);
    EXPECT_FALSE(last.has("##assist_fast_forward_speed"));
    model->fast_forward_divisor = 1;
    model->fast_forward_min = 2;
    model->fast_forward_max = 8;
    model->settings.fast_forward_speed = 2;
    std::string low;
    run(10, 700, draw_assist_tools, [&](int frame, const Frame &now) {
        const LauncherUiItem *s = now.item("##assist_fast_forward_speed");
        // A failed ASSERT inside the lambda leaves only that frame's call, which is enough to keep
        // the null item from being read below.
        ASSERT_NE(s, nullptr);
        ImGuiIO &io = ImGui::GetIO();
        const float y = (s->min.y + s->max.y) / 2;
        if (frame == 1) low = now.text;
        // The drag starts just inside the left end, is held across to just inside the right end,
        // and is released at frame 5. That takes the speed from its minimum, 2, to its maximum, 8.
        if (frame == 1) io.AddMousePosEvent(s->min.x + 2, y);
        if (frame == 2) io.AddMouseButtonEvent(0, true);
        if (frame == 3) io.AddMousePosEvent(s->max.x - 1, y);
        if (frame == 5) io.AddMouseButtonEvent(0, false);
    });
    EXPECT_NE(low.find("2x"), std::string::npos) << low;
    EXPECT_EQ(model->settings.fast_forward_speed, 8);
    EXPECT_TRUE(last.shows("8x")) << last.text;
}

TEST_F(Assist, TheControllerColumnNeedsPlayerOnesConnectedPadOnThePlayStation) {
    struct Case {
        const LauncherSystemProfile *system;
        int source;
        std::size_t pads;
        const char *note;
    } cases[] = {
        {&kSystemProfilePsx, 1, 0, "Controller shortcuts hidden: set Player 1's input source to a gamepad."},
        {&kSystemProfilePsx, 2, 0, "Controller shortcuts hidden: Player 1's gamepad is not connected."},
        {&kSystemProfileSnes, 1, 3, nullptr},
        {&kSystemProfileN64, 0, 3, nullptr},
    };
    for (const Case &c : cases) {
        model->system = c.system;
        model->settings.input_source[0] = c.source;
        // Only source 2 is given a device, and its note says that this device is not connected;
        // with source 1 the note asks for a gamepad instead.
        std::strcpy(model->settings.pad_device[0], c.source == 2 ? "030000001209000001010000" : "");
        run(2, 700, draw_assist_tools);
        // Three pad cells mean one for each shortcut. The two other systems show them whatever
        // Player 1's source is, here 1 and 0.
        EXPECT_EQ(last.ending("##pad").size(), c.pads) << c.system->platform_key << " " << c.source;
        EXPECT_EQ(last.ending("##key").size(), 3u);
        EXPECT_EQ(last.shows("Controller shortcuts hidden"), c.note != nullptr) << last.text;
        if (c.note) {
            EXPECT_TRUE(last.shows(c.note)) << last.text;
        }
        // The query has to agree with what was drawn, so that code asking it never disagrees with
        // the table.
        EXPECT_EQ(assist_pad_column_available(model.get()), c.pads != 0);
    }
}

TEST_F(Assist, PadCodesAndTheChordHint) {
    const char *hint = "Single-button shortcuts fire with Select held";
    char chord[96], single[96];
    settings_pad_label(1005, chord, sizeof chord);
    settings_pad_label(5, single, sizeof single);
    // The rest of the test relies on 1005 being labelled as a chord, so it stops here if the label
    // has no " + ".
    ASSERT_NE(std::string(chord).find(" + "), std::string::npos);

    model->system = &kSystemProfileSnes;  // the column shows; the hint is the PlayStation's only
    model->settings.shortcut_pad_binds[0] = 1005;
    model->settings.shortcut_pad_binds[1] = 5;
    run(2, 700, draw_assist_tools);
    EXPECT_TRUE(last.has(std::string(chord) + "##pad"));
    EXPECT_TRUE(last.has(std::string(single) + "##pad"));
    EXPECT_FALSE(last.shows(hint));

    char text[112];
    model->system = &kSystemProfilePsx;
    // The three slots cover the three forms: a chord keeps its label, a single button gets "select
    // + " in front, and a slot with no code reads "(unbound)".
    assist_pad_text(model.get(), 0, text, sizeof text);
    EXPECT_EQ(std::string(text), chord);
    assist_pad_text(model.get(), 1, text, sizeof text);
    EXPECT_EQ(std::string(text), std::string("select + ") + single);
    assist_pad_text(model.get(), 2, text, sizeof text);
    EXPECT_STREQ(text, "(unbound)");

    // The hint follows the codes 1..999 only, once however many there are.
    struct {
        // The sets probe both ends of the range: 1 and 999 bring the hint, while 0, -3 and 1000 do
        // not. One single button beside a chord is enough, as {1005, 999, 0} shows.
        int codes[3];
        bool hint;
    } cases[] = {{{1005, 0, 0}, false}, {{1005, 999, 0}, true}, {{5, 120, 1}, true}, {{0, -3, 1000}, false}};
    for (const auto &c : cases) {
        std::memcpy(model->settings.shortcut_pad_binds, c.codes, sizeof c.codes);
        // The hint is drawn without the table, so the text searched holds nothing from the
        // shortcut rows.
        run(2, 700, [](LauncherModel *m, const LauncherTheme &t) { draw_assist_pad_chord_hint(m, t); });
        EXPECT_EQ(last.shows(hint), c.hint) << c.codes[0] << "," << c.codes[1] << "," << c.codes[2];
        std::size_t n = 0;
        for (std::size_t at = last.text.find(hint); at != std::string::npos; at = last.text.find(hint, at + 1)) ++n;
        EXPECT_LE(n, 1u);
    }
}

TEST_F(Assist, AKeyCellCapturesThroughTheFrameLoop) {
    bool listening = false, prompted = false;
    run(12, 700, draw_assist_tools, [&](int frame, const Frame &now) {
        // The first row's key cell.
        if (frame == 1) {
            // The cell is picked by position because rows with the same binding would carry the
            // same label.
            const LauncherUiItem *cell = now.ending("##key")[0];
            ImGui::GetIO().AddMousePosEvent((cell->min.x + cell->max.x) / 2, (cell->min.y + cell->max.y) / 2);
        }
        if (frame >= 2 && frame <= 4) click(frame, 1, now, "");
        if (frame == 6) {
            // Prompt and status line are both read before H is sent, while the capture is still
            // listening.
            prompted = now.has("[ press a key... ]##key");
            listening = now.shows("Listening... (Esc cancels, Backspace unbinds)");
            key(SDL_SCANCODE_H);
        }
    });
    EXPECT_TRUE(prompted);
    EXPECT_TRUE(listening);
    EXPECT_EQ(model->settings.shortcut_key_binds[0], int(SDL_SCANCODE_H));
    EXPECT_TRUE(last.has("H##key"));
}

}  // namespace
