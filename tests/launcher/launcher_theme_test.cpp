// Palettes, the shared widgets and the panel lookups, drawn into an ImGui
// context without a window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_gl.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_theme.h"

namespace {

// One ImGui context with the default font and a fixed display.
class Widgets : public testing::Test {
protected:
    // The context is built by hand here, without the headless helper, so the widgets meet ImGui's
    // default style and font.
    void SetUp() override {
        theme = launcher_theme_by_name("psx");
        g_th = &theme;
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        // Without an ini file no window layout is read from disk or left behind for the next test.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        // Glyphs bake on demand; nothing ever uploads them.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        io.Fonts->AddFontDefault();
        // Turns on ImGui's item hooks, which supply the records that launcher_ui_item looks up
        // after a frame.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
    }
    void TearDown() override {
        ImGui::DestroyContext();
        launcher_ui_items_clear();
    }
    // One frame whose body is drawn inside a window at the top left.
    template <class Body>
    void frame(Body body) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        // Cleared before the body runs, so a lookup after frame() finds items of this frame only.
        launcher_ui_items_clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        // Taken while the window is still current. Its vertices stay readable after Render, until
        // the next frame begins, which is why the checks can follow frame().
        draw_list = ImGui::GetWindowDrawList();
        ImGui::End();
        ImGui::Render();
    }
    // Compares packed colours exactly, alpha included, so a shape drawn in the same hue at another
    // opacity does not count.
    bool has_colour(ImU32 colour) const {
        for (const ImDrawVert &v : draw_list->VtxBuffer)
            if (v.col == colour) return true;
        return false;
    }
    LauncherTheme theme{};
    ImDrawList *draw_list = nullptr;
};

// Keys match without regard to case, and a key that is not known gets the default palette,
// recognised here by 0.604 and scanlines. Near misses are part of the table: "Ps" gives the
// PlayStation palette but "p" does not, "n64" has its own but "N6" does not, and "gbz" shares the
// one of "gb" while "gbc" differs.
TEST(Theme, PalettesByConsoleKey) {
    const LauncherTheme def = launcher_theme_by_name(nullptr);
    const LauncherTheme psx = launcher_theme_by_name("psx");
    const struct {
        const char *key;
        float accent_r;  // the accent's red tells the palettes apart
        int scanlines;
    } cases[] = {
        {nullptr, 0.604f, 1}, {"", 0.604f, 1},    {"PSX", 0.18f, 0}, {"Ps", 0.18f, 0},    {"N6", 0.604f, 1},
        {"n64", 0.878f, 0},   {"snes", 0.604f, 1}, {"vb", 0.604f, 1}, {"smsgg", 0.604f, 1}, {"gb", 0.545f, 0},
        {"gbz", 0.545f, 0},   {"gbc", 0.859f, 0},  {"GBA", 0.463f, 0}, {"genesis", 0.09f, 1}, {"nes", 0.898f, 1},
        {"nds", 0.078f, 0},   {"p", 0.604f, 1},
    };
    // The values that follow the two table checks are the same in each palette, so a new palette
    // has to carry them as well.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null)");
        const LauncherTheme t = launcher_theme_by_name(c.key);
        EXPECT_FLOAT_EQ(t.accent[0], c.accent_r);
        EXPECT_EQ(t.scanlines, c.scanlines);
        EXPECT_FLOAT_EQ(t.accent[3], 1.0f);
        EXPECT_FLOAT_EQ(t.font_px, 18.0f);
        EXPECT_FLOAT_EQ(t.focus_ring_w, 2.5f);
        EXPECT_FLOAT_EQ(t.scanline[3], 0.18f);
    }
    EXPECT_FLOAT_EQ(def.bg_mid[2], 0.145f);
    EXPECT_FLOAT_EQ(psx.bg_mid[2], 0.122f);
    EXPECT_FLOAT_EQ(psx.text_muted[0], 0.494f);
    EXPECT_FLOAT_EQ(launcher_theme_by_name("gb").on_accent[0], 0.043f);
}

// The pointer rests on the button for two frames, presses in the third and releases in the fourth,
// which is a whole click for an enabled button. The same gesture must leave `pressed` false here.
TEST_F(Widgets, DisabledCtaGlowsAtTheIdleStepAndIgnoresClicks) {
    ImGuiIO &io = ImGui::GetIO();
    bool pressed = false;
    float disabled_alpha = 0;
    for (int f = 0; f < 4; ++f) {
        io.AddMousePosEvent(100, 60);  // over the button
        io.AddMouseButtonEvent(0, f == 2);
        frame([&] {
            ImGui::SetCursorScreenPos(ImVec2(50, 40));
            pressed |= neon_cta("##play", "PLAY", ImVec2(200, 48), false, true);
            // Read from the style in use, so the expected glow follows it instead of repeating a
            // number.
            disabled_alpha = ImGui::GetStyle().DisabledAlpha;
        });
    }
    EXPECT_FALSE(pressed);
    const LauncherUiItem *item = launcher_ui_item("##play");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->disabled);
    // The outermost glow layer: a sixth of the 0.10 step, dimmed as disabled.
    ImVec4 glow(theme.accent[0], theme.accent[1], theme.accent[2], 0.10f / 6.0f * disabled_alpha);
    EXPECT_TRUE(has_colour(ImGui::ColorConvertFloat4ToU32(glow)));
    // The two steps stay apart after packing to bytes. At ImGui's usual DisabledAlpha of 0.6, 0.10
    // / 6 * 0.6 is 0.010, which packs to 3, while 0.16 / 6 * 0.6 is 0.016, which packs to 4.
    glow.w = 0.16f / 6.0f * disabled_alpha;
    EXPECT_FALSE(has_colour(ImGui::ColorConvertFloat4ToU32(glow)));
}

// Two halves share one context: first a mouse click, which must be reported, then the focus ring,
// which must be absent without focus and present with keyboard focus.
TEST_F(Widgets, EnabledCtaReportsTheClickAndShowsTheFocusRing) {
    ImGuiIO &io = ImGui::GetIO();
    bool pressed = false;
    const ImU32 focus = ImGui::ColorConvertFloat4ToU32(ImVec4(theme.focus[0], theme.focus[1], theme.focus[2], 1));
    // The press comes in the fourth frame and the release in the fifth. `pressed` gathers with |=
    // because the click is reported in a single frame.
    for (int f = 0; f < 6; ++f) {
        io.AddMousePosEvent(100, 60);
        io.AddMouseButtonEvent(0, f == 3);
        frame([&] {
            ImGui::SetCursorScreenPos(ImVec2(50, 40));
            pressed |= neon_cta("##play", "PLAY", ImVec2(200, 48), true, false);
        });
    }
    EXPECT_TRUE(pressed);
    // The click may leave the button active or focused, so both states are dropped before the ring
    // is looked for. SetFocusID needs a window, and the click has made this one the NavWindow.
    ImGui::ClearActiveID();
    ImGui::SetFocusID(0, ImGui::GetCurrentContext()->NavWindow);
    frame([&] {
        ImGui::SetCursorScreenPos(ImVec2(50, 40));
        neon_cta("##play", "PLAY", ImVec2(200, 48), true, false);
    });
    EXPECT_FALSE(has_colour(focus));
    // Keyboard focus shows the ring, 2 pixels outside the button.
    for (int f = 0; f < 3; ++f) {
        frame([&] {
            // The request applies to the next item submitted and takes effect in a later frame,
            // hence one request and three frames.
            if (f == 0) ImGui::SetKeyboardFocusHere();
            ImGui::SetCursorScreenPos(ImVec2(50, 40));
            neon_cta("##play", "PLAY", ImVec2(200, 48), true, false);
        });
    }
    ASSERT_TRUE(has_colour(focus));
    float min_x = 1e9f;
    for (const ImDrawVert &v : draw_list->VtxBuffer)
        if (v.col == focus) min_x = std::min(min_x, v.pos.x);
    // The button starts at x = 50 and the ring's line runs at 48. Half of the 2.5 pixel stroke
    // lies outside that line, so the leftmost vertex is near 46.75, give or take a pixel for
    // smoothing.
    EXPECT_NEAR(min_x, 48.0f - theme.focus_ring_w / 2, 1.0f);
}

// The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >> 4 is 14, so three. A
// sequence cut short by the end of the string fails on the terminating zero, which is no
// continuation byte, so nothing past it is read.
bool valid_utf8(const char *s) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p;) {
        const int n = *p < 0x80 ? 1 : (*p >> 5) == 6 ? 2 : (*p >> 4) == 14 ? 3 : (*p >> 3) == 30 ? 4 : 0;
        if (!n) return false;
        for (int i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += n;
    }
    return true;
}

TEST_F(Widgets, ElideLeftKeepsTheTailAndWholeCharacters) {
    // The body runs within a frame because CalcTextSize needs a current font.
    frame([&] {
        const float char_w = ImGui::CalcTextSize("a").x;
        char out[64];
        elide_left("/short", 1000, out, sizeof out);
        EXPECT_STREQ(out, "/short");
        elide_left("abcd", 0.5f * char_w, out, sizeof out);
        EXPECT_STREQ(out, "\xE2\x80\xA6");  // nothing fits: the ellipsis alone
        // The width is exactly that of the expected result, so a tail that just fits has to be
        // kept.
        elide_left("/games/disc.cue", ImGui::CalcTextSize("\xE2\x80\xA6" "disc.cue").x, out, sizeof out);
        EXPECT_STREQ(out, "\xE2\x80\xA6" "disc.cue");
        // Two-byte characters: every width gives whole sequences.
        const std::string wide = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9/x";
        // Steps of one pixel move the cut across each two-byte character, where a cut by bytes
        // would leave half of one.
        for (float w = 0; w < ImGui::CalcTextSize(wide.c_str()).x; w += 1.0f) {
            elide_left(wide.c_str(), w, out, sizeof out);
            EXPECT_TRUE(valid_utf8(out)) << w;
        }
        // Two bytes cannot hold the three-byte ellipsis and its terminator, so the result is empty
        // and not a broken sequence.
        char tiny[2];
        elide_left("abcdef", 1, tiny, sizeof tiny);
        EXPECT_STREQ(tiny, "");
        // A text longer than the work buffer still ends whole.
        std::string long_path(400, 'a');
        elide_left(long_path.c_str(), 30 * char_w, out, sizeof out);
        EXPECT_TRUE(valid_utf8(out));
        EXPECT_LE(ImGui::CalcTextSize(out).x, 30 * char_w);
        // Wide enough to show, too long for the buffer: its end stays, behind the mark.
        const std::string deep = "/" + std::string(90, 'd') + "/bios.bin";
        // Ten times the width rules out the pixel limit as the reason for the cut. The text is 1 +
        // 90 + 9 = 100 bytes and the buffer takes 63 and a terminator.
        elide_left(deep.c_str(), 10.0f * ImGui::CalcTextSize(deep.c_str()).x, out, sizeof out);
        EXPECT_EQ(std::string(out).rfind("\xE2\x80\xA6", 0), 0u) << out;
        // substr(3) skips the three bytes of the ellipsis; what is left must be an unbroken end of
        // the path.
        EXPECT_TRUE(deep.ends_with(std::string(out).substr(3))) << out;
        EXPECT_LT(std::strlen(out), sizeof out);
    });
}

TEST_F(Widgets, MissingImageKeepsItsBoxAndRowLabelsFindTheirHelp) {
    frame([&] {
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        // A default LauncherTexture has no image behind it, yet the item takes the full box, so
        // the layout around it does not move.
        image_fit(LauncherTexture{}, 120, 90);
        const ImVec2 size = ImGui::GetItemRectSize();
        EXPECT_FLOAT_EQ(size.x, 120);
        EXPECT_FLOAT_EQ(size.y, 90);
    });
    EXPECT_STREQ(row_label_help("Volume"), "Adjust output volume without changing game speed.");
    EXPECT_EQ(row_label_help("Deadzone"), nullptr);
    EXPECT_EQ(row_label_help(nullptr), nullptr);
}

// find_composed gives a panel only when its ID is in the null-terminated list and the model has it
// available. A null list yields nothing.
TEST(Panels, RegistryLookupsAndComposedPanels) {
    auto model = std::make_unique<LauncherModel>();
    model->system = &kSystemProfilePsx;
    const char *const psx_dashboard[] = {"game", "controller", "save", nullptr};
    const char *const nds_dashboard[] = {"game", "controller", "identity", nullptr};
    // The PlayStation list is used again below with a Super Nintendo model, which shows that the
    // model and not the list decides whether "save" is offered.
    EXPECT_EQ(find_composed(psx_dashboard, "game", model.get()), launcher_panel_find("game"));
    EXPECT_EQ(find_composed(psx_dashboard, "video", model.get()), nullptr);  // not in the list
    EXPECT_EQ(find_composed(psx_dashboard, "save", model.get()), launcher_panel_find("save"));
    EXPECT_EQ(find_composed(nds_dashboard, "identity", model.get()), nullptr);  // not offered
    model->identity_offered = 1;
    EXPECT_NE(find_composed(nds_dashboard, "identity", model.get()), nullptr);
    model->system = &kSystemProfileSnes;  // battery saves only when the game offers them
    EXPECT_EQ(find_composed(psx_dashboard, "save", model.get()), nullptr);
    EXPECT_EQ(find_composed(nullptr, "game", model.get()), nullptr);

    EXPECT_EQ(launcher_panel_find("nope"), nullptr);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_find("Game"), nullptr);
    EXPECT_FALSE(launcher_panel_available(nullptr, model.get()));
    int rows = 0;
    // The table ends with a row whose ID is null, and that row is not counted. Adding a panel
    // means raising the 12 below.
    for (const LauncherPanel *row = launcher_panels_all(); row->id; ++row) ++rows;
    EXPECT_EQ(rows, 12);
    const LauncherPanel *hotkeys = launcher_panel_find("hotkeys");
    ASSERT_NE(hotkeys, nullptr);
    EXPECT_EQ(hotkeys->page, 1);
    EXPECT_EQ(hotkeys->width_class, 2);
}

}  // namespace
