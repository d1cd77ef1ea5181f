// The mod option widgets: number commits on the step grid, decimal formats,
// the audio buffer routing, booleans through a recording mod table, and the
// binding editor with its capture through the launcher window's event loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgui_headless.h"
#include "launcher_imgui.h"
#include "launcher_page_window.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

namespace launcher_mod_options_test {

using launcher_view::put;
using page_window::Frame;

LodrenLauncherCModOption number(long long lo, long long hi, long long step, const char *value, int slider = 0,
                                long long divisor = 1) {
    LodrenLauncherCModOption o{};
    put(o.id, "n");
    put(o.label, "Amount");
    put(o.value, value);
    o.kind = 2;
    o.min = lo, o.max = hi, o.step = step;
    o.slider = slider;
    o.display_divisor = divisor;
    return o;
}

// A context without a window: the widget drawn every frame, its commits kept.
struct Headless {
    Headless() {
        imgui_headless_context(800, 200);
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
    }
    ~Headless() {
        ImGui::DestroyContext();
        launcher_ui_items_clear();
    }
    std::string frame(const std::function<bool(char *, std::size_t)> &widget) {
        return imgui_headless_frame("options", ImVec2(800, 200), [&] {
            char out[128] = {};
            if (widget(out, sizeof out)) commits.emplace_back(out);
        });
    }
    // Clicks the item (Ctrl held for a slider's text entry), types and
    // presses Enter.
    void enter(const char *item, const char *text, bool ctrl, const std::function<bool(char *, std::size_t)> &w) {
        const auto again = [&] { frame(w); };
        again();
        const LauncherUiItem *it = launcher_ui_item(item);
        ASSERT_NE(it, nullptr) << item;
        const ImVec2 min = it->min, max = it->max;
        ImGuiIO &io = ImGui::GetIO();
        if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, true);
        imgui_click_rect(min, max, again);
        if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, false);
        io.AddInputCharactersUTF8(text);
        again();
        io.AddKeyEvent(ImGuiKey_Enter, true);
        again();
        io.AddKeyEvent(ImGuiKey_Enter, false);
        again();
    }
    std::vector<std::string> commits;
};

TEST(ModNumberOption, CommitsClampedOnTheStepGrid) {
    const struct {
        LodrenLauncherCModOption option;
        const char *item, *typed;
        bool ctrl;
        const char *stored;
    } cases[] = {
        {number(5, 100, 10, "45"), "##integer", "57", false, "55"},
        {number(5, 100, 10, "45"), "##integer", "200", false, "95"},
        {number(5, 100, 10, "45"), "##integer", "-3", false, "5"},
        {number(0, 10000, 1, "150", 1, 100), "##integer", "1.234", true, "123"},
        {number(0, 10000, 1, "150", 0, 100), "##integer", "1234", false, "1234"},  // no slider: the stored integer
        {number(0, 50, 1, "20", 1), "##integer", "70", true, "50"},
    };
    for (const auto &c : cases) {
        Headless h;
        h.enter(c.item, c.typed, c.ctrl, [&](char *out, std::size_t size) {
            return draw_mod_integer_option(c.option, out, size, false);
        });
        EXPECT_EQ(h.commits, std::vector<std::string>{c.stored}) << c.typed;
    }
}

TEST(ModNumberOption, ShowsDecimalsByDivisorAndReadsBadTextAsTheMinimum) {
    const struct {
        LodrenLauncherCModOption option;
        const char *shown;
    } cases[] = {
        {number(0, 1000, 1, "15", 1, 10), "1.5"},
        {number(0, 1000, 1, "150", 1, 100), "1.50"},
        {number(0, 10000, 1, "1500", 1, 1000), "1.500"},
        {number(0, 10000000, 1, "1500000", 1, 1000000), "1.50000"},
        {number(0, 1000, 1, "15", 0, 100), "15"},
        {number(7, 90, 1, "12abc", 1), "7"},
        {number(7, 90, 1, "500", 1), "90"},
    };
    for (const auto &c : cases) {
        Headless h;
        const std::string text = h.frame([&](char *out, std::size_t size) {
            return draw_mod_integer_option(c.option, out, size, false);
        });
        EXPECT_NE(text.find(std::string(c.shown)), std::string::npos) << c.shown << " in " << text;
        EXPECT_TRUE(h.commits.empty()) << "drawing alone commits nothing";
    }
}

TEST(ModTextOption, CommitsWhenEditingEnds) {
    LodrenLauncherCModOption o{};
    put(o.label, "Name");
    put(o.value, "old");
    o.kind = 3;
    Headless h;
    const auto w = [&](char *out, std::size_t size) { return draw_mod_text_option(o, out, size); };
    h.enter("##text", "er", false, w);
    EXPECT_EQ(h.commits, std::vector<std::string>{"older"}) << "the caret ends up after the value";
}

// A feature table that records what it was asked to store.
std::vector<std::string> g_stored;
int32_t store(void *, const char *package, const char *feature, const char *option, const char *value) {
    g_stored.push_back(std::string(package) + "/" + feature + "/" + option + "=" + value);
    return 1;
}

TEST(ModFeatureOption, BooleansAndTheAudioBufferRouting) {
    LodrenLauncherCModProvider mods{};
    mods.feature_set_option = store;
    LauncherModel model{};
    model.mod_provider = &mods;
    LodrenLauncherCModFeature feature{};
    put(feature.package_id, "psx.audio.low-latency");
    put(feature.id, "low-latency-audio");
    LodrenLauncherCModOption flag{};
    put(flag.id, "vsync");
    put(flag.label, "Vsync");
    put(flag.value, "True");
    Headless h;
    const auto w = [&](const LodrenLauncherCModOption &o) {
        return [&model, &feature, o](char *, std::size_t) {
            draw_mod_feature_option(&model, feature, o);
            return false;
        };
    };
    g_stored.clear();
    h.frame(w(flag));
    const LauncherUiItem *box = launcher_ui_item("Vsync");
    ASSERT_NE(box, nullptr);
    const ImVec2 min = box->min, max = box->max;
    imgui_click_rect(min, max, [&] { h.frame(w(flag)); });
    EXPECT_EQ(g_stored, std::vector<std::string>{"psx.audio.low-latency/low-latency-audio/vsync=true"})
        << "\"True\" is not \"true\": shown off, the click turns it on";

    const struct {
        long long hi, step;
        const char *id;
        bool slider;
    } cases[] = {{180, 5, "target_ms", true}, {200, 5, "target_ms", false}, {180, 10, "target_ms", false},
                 {180, 5, "other", false}};
    for (const auto &c : cases) {
        LodrenLauncherCModOption o = number(20, c.hi, c.step, "70");
        put(o.id, c.id);
        h.frame(w(o));
        EXPECT_EQ(launcher_ui_item("##audio_buffer") != nullptr, c.slider) << c.hi << " " << c.step << " " << c.id;
        EXPECT_EQ(launcher_ui_item("##integer") != nullptr, !c.slider);
    }
}

// ---- bindings, in the window ----

class ModBinding : public page_window::PageWindow {
protected:
    void SetUp() override {
        PageWindow::SetUp();
        shown = true;  // captures end when no window has the keyboard focus
    }
    static LodrenLauncherCModOption binding(const char *id, const char *value, int wheel = 0) {
        LodrenLauncherCModOption o{};
        put(o.id, id);
        put(o.label, id);
        put(o.value, value);
        put(o.default_value, "key:40");
        o.kind = 4;
        o.allow_wheel = wheel;
        return o;
    }
    // Draws the options each frame, each in its own ID scope; a commit
    // becomes the option's value, as a table storing it would do.
    void drive(std::vector<LodrenLauncherCModOption> &options, int frames,
               const std::function<void(int, const Frame &)> &act) {
        run(frames, 1200, [&](LauncherModel *, const LauncherTheme &) {
            for (LodrenLauncherCModOption &o : options) {
                ImGui::PushID(o.id);
                char out[128];
                if (draw_mod_binding_option(o, out, sizeof out)) {
                    commits.push_back(std::string(o.id) + "=" + out);
                    put(o.value, out);
                }
                ImGui::PopID();
            }
        }, act);
    }
    // The n-th slot button of the frame (0-based across all options).
    static const LauncherUiItem *slot(const Frame &f, int n) {
        int seen = 0;
        for (const LauncherUiItem &item : f.items)
            if (item.max.x - item.min.x > 100 && item.max.x - item.min.x < 140 && seen++ == n) return &item;
        return nullptr;
    }
    // The shown window's backend reads the pointer from the X server: the
    // pointer moves there and the button goes in as an SDL event.
    void click_at(int frame, int at, const LauncherUiItem *it, int button = 0) const {
        SDL_Window *window = SDL_GetWindowFromID(window_id);
        if (frame == at) focused = focused && SDL_GetKeyboardFocus() == window;
        if (frame == at && it) SDL_WarpMouseInWindow(window, (it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        if (frame != at + 1 && frame != at + 2) return;
        SDL_Event e{};
        e.type = frame == at + 1 ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.windowID = window_id;
        e.button.button = Uint8(button == 1 ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT);
        e.button.down = frame == at + 1;
        float x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        e.button.x = x, e.button.y = y;
        SDL_PushEvent(&e);
    }
    mutable bool focused = true;
    void wheel(float y) const {
        SDL_Event e{};
        e.type = SDL_EVENT_MOUSE_WHEEL;
        e.wheel.windowID = window_id;
        e.wheel.y = y;
        SDL_PushEvent(&e);
    }
    std::vector<std::string> commits;
};

TEST_F(ModBinding, CaptionsAndRightClickClears) {
    std::vector<LodrenLauncherCModOption> options = {binding("a", "key:4,mouse:3")};
    std::vector<std::string> captions;
    const LauncherUiItem *second = nullptr;
    LauncherUiItem keep{};
    drive(options, 8, [&](int frame, const Frame &now) {
        if (frame == 1) {
            for (int i = 0; i < 3; ++i)
                if (const LauncherUiItem *it = slot(now, i)) captions.push_back(it->label);
            second = slot(now, 1);
            if (second) keep = *second;
        }
        if (frame >= 1) click_at(frame, 1, frame == 1 ? &keep : nullptr, 1);
    });
    EXPECT_EQ(captions, (std::vector<std::string>{SDL_GetScancodeName(SDL_Scancode(4)), "Right mouse", "Add..."}));
    EXPECT_EQ(commits, std::vector<std::string>{"a=key:4"});
    EXPECT_TRUE(focused);
}

TEST_F(ModBinding, CaptureFillsASlotAndEscapeOrAWheelWithoutLeaveChangesNothing) {
    std::vector<LodrenLauncherCModOption> options = {binding("a", "none,mouse:1"), binding("b", "key:5")};
    std::string pressing;
    LauncherUiItem third{}, b_first{};
    drive(options, 30, [&](int frame, const Frame &now) {
        if (frame == 1) {
            third = *slot(now, 2);
            b_first = *slot(now, 3);
        }
        // Slot three of "a" captures the key for scancode 7.
        if (frame >= 1 && frame < 4) click_at(frame, 1, &third);
        if (frame == 5) {
            if (const LauncherUiItem *it = slot(now, 2)) pressing = it->label;
            key(SDL_SCANCODE_D);
        }
        // "b": the wheel is not accepted, then Escape ends the capture.
        if (frame >= 9 && frame < 12) click_at(frame, 9, &b_first);
        if (frame == 13) wheel(1);
        if (frame == 15) key(SDL_SCANCODE_ESCAPE);
        if (frame == 18) EXPECT_EQ(slot(now, 3)->label, SDL_GetScancodeName(SDL_Scancode(5)));
    });
    EXPECT_EQ(pressing, "Press...");
    EXPECT_EQ(commits, std::vector<std::string>{"a=none,mouse:1,key:7"}) << "the leading none stays";
}

TEST_F(ModBinding, ResetWritesTheDefaultAndEndsAnotherCapture) {
    std::vector<LodrenLauncherCModOption> options = {binding("a", "key:4"), binding("b", "key:5")};
    LauncherUiItem a_first{}, b_reset{};
    std::string after;
    drive(options, 14, [&](int frame, const Frame &now) {
        if (frame == 1) {
            a_first = *slot(now, 0);
            const std::vector<const LauncherUiItem *> resets = now.ending("Reset");
            ASSERT_EQ(resets.size(), 2u);
            b_reset = *resets[1];
        }
        if (frame >= 1 && frame < 4) click_at(frame, 1, &a_first);
        // Straight into ImGui: through the shell the capture would take it.
        if (frame == 5) SDL_WarpMouseInWindow(SDL_GetWindowFromID(window_id), b_reset.min.x + 4, b_reset.min.y + 4);
        if (frame == 6 || frame == 7) ImGui::GetIO().AddMouseButtonEvent(0, frame == 6);
        if (frame == 10) {
            after = slot(now, 0)->label;
            key(SDL_SCANCODE_D);  // no capture takes it now
        }
    });
    EXPECT_EQ(after, SDL_GetScancodeName(SDL_Scancode(4)));
    EXPECT_EQ(commits, std::vector<std::string>{"b=key:40"});
    EXPECT_FALSE(launcher_mod_binding_capture_active());
}

}  // namespace launcher_mod_options_test
