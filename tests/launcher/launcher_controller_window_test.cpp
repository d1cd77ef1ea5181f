// The controller card in the launcher window under the virtual display, with
// SDL virtual gamepads plugged in and out between frames: the players follow
// the pads, and the card and its source entries show them.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_binds.h"
#include "launcher_controller_panel.h"
#include "launcher_env.h"
#include "launcher_imgui.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views_fake.h"
#include "sdl_virtual_pad.h"

namespace {

namespace fs = std::filesystem;

// A pad attached again with the same name and product gets the same GUID but a new instance id;
// the replug test rests on both.
SDL_JoystickID attach(const char *name, Uint16 product) { return vx_attach_virtual_gamepad(name, product); }

// Looks the GUID up by instance id, so the pad must still be attached when this is called. The
// text is 32 hex digits and a terminator, which fits the 40 bytes.
std::string guid_of(SDL_JoystickID id) {
    char text[40] = {};
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
    return text;
}

// How often the connection mark's text shows, not counting "(disconnected)"
// and "(no gamepad connected)".
int marks_of(const std::string &text, const std::string &mark) {
    int n = 0;
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        // Looks back from the match, with the length checks keeping the offset from going below
        // zero. For "connected" in "connected (disconnected)" the first match counts and the
        // second, preceded by "dis", does not, so the result is 1.
        const bool dis = at >= 3 && text.compare(at - 3, 3, "dis") == 0;
        const bool none = at >= 8 && text.compare(at - 8, 8, "gamepad ") == 0;
        n += !dis && !none;
    }
    return n;
}

// What one frame showed: its text, its items, and the children drawn.
struct Shown {
    std::string text;
    // One entry per label: when several players' lists show the same label, the one drawn last in
    // the frame wins.
    std::map<std::string, bool> items;  // label -> disabled
    std::string card_child;             // the player child of the card window
    bool has(const char *label) const { return items.count(label) != 0; }
    // Also false for a label that was not drawn, so a check that an entry is enabled needs has()
    // beside it.
    bool disabled(const char *label) const { return items.count(label) && items.at(label); }
};

// Opens a hidden launcher window with a fresh model for each test. A test passes run() a step
// function, usually a small state machine, which changes pads or the model from inside the real
// frame loop and keeps the snapshots it needs; the checks follow once the loop has ended.
class ControllerWindow : public testing::Test {
protected:
    void SetUp() override {
        dir = launcher_test::scratch("controller_window");
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        launcher_platform_set_quit_sdl(1);
        theme = launcher_theme_by_name("psx");
        launcher_setenv("LNG_TEST_HIDDEN", "1");
        // The wait is far longer than the 200 frames run() allows, so the script cannot run out
        // and close the launcher by itself.
        launcher_setenv("LNG_SCRIPT", "wait:1000000");
        // The hidden window never has focus, and SDL drops pad input then.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        testing::internal::CaptureStderr();
        const int ok = launcher_platform_open(&platform, "controller test", 1280, 720);
        // googletest allows one capture of standard error at a time, so this one must end before
        // run() starts its own.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(ok, 1) << err;
        model = std::make_unique<LauncherModel>();
        model->system = &kSystemProfilePsx;
        // Three players, but only the first two are given a source here; player 3 stays without
        // one, which the first test reads as "not assigned".
        model->player_count = 3;
        model->settings.multitap = 1;
        model->settings.input_source[0] = 2;
        model->settings.input_source[1] = 2;
        launcher_binds_load(model.get(), (dir / "config.ini").string().c_str(),
                            (dir / "keybinds.ini").string().c_str());
    }
    void TearDown() override {
        // The hook refers to locals of run(), so it must not outlive the test.
        views_draw_hook() = nullptr;
        // TearDown also runs after a failed assertion in SetUp, when there may be no window to
        // close.
        if (platform.window) launcher_platform_close(&platform);
        launcher_setenv("LNG_TEST_HIDDEN", nullptr);
        launcher_setenv("LNG_SCRIPT", nullptr);
    }
    // The card and, beside it, player 1's and player 2's source entries and
    // player 3's own card; `step` runs first in each frame.
    void run(const std::function<bool(int frame, const Shown &last)> &step) {
        // What the previous frame drew. It is empty in frame 1, and a change made by step shows in
        // it one frame later at the earliest.
        Shown last;
        int frame = 0;
        // Captures by reference, which holds because launcher_backend_run below does not return
        // until the loop is over.
        views_draw_hook() = [&](LauncherModel *m, const LauncherTheme &t, int) {
            ImGui::GetCurrentContext()->TestEngineHookItems = true;
            // The step runs before the limit is tested, so a step that never finishes is called
            // for the last time in frame 201. The closing frame draws nothing and leaves the last
            // snapshot as it was.
            if (!step(++frame, last) || frame > 200) {
                platform.close_requested = 1;
                return;
            }
            // Cleared only after the step, because a step may look up an item of the previous
            // frame to click on it.
            launcher_ui_items_clear();
            ImGui::LogToBuffer();
            // The two windows span x 0 to 560 and 580 to 1180, so neither covers the other and a
            // click reaches the item aimed at.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(560, 700));
            ImGui::Begin("card");
            panel_controller_draw(m, t);
            ImGui::End();
            ImGui::SetNextWindowPos(ImVec2(580, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 700));
            ImGui::Begin("probe");
            for (int player = 0; player < 2; ++player) {
                // Both players' entries use the same labels; the pushed id keeps their ImGui ids
                // apart while the recorded labels stay equal.
                ImGui::PushID(player);
                ImGui::Text("sources of %d:", player + 1);
                draw_source_selectables(m, player);
                ImGui::PopID();
            }
            // Drawn directly, so player 3's text is in the log whichever tab the card has
            // selected.
            draw_player_panel(m, t, 2, 400);
            ImGui::End();
            Shown now;
            // Must be copied before LogFinish, which empties the buffer.
            now.text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            for (const LauncherUiItem &item : launcher_ui_items())
                if (!item.label.empty()) now.items[item.label] = item.disabled;
            // ImGui names a child window after its parent, as in "card/.../player0_" and an id.
            // The part from "player" on tells which player's tab the card is showing.
            for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
                if (w->Active && std::strncmp(w->Name, "card/", 5) == 0 && std::strstr(w->Name, "/player"))
                    now.card_child = std::strstr(w->Name, "/player") + 1;
            last = now;
        };
        testing::internal::CaptureStderr();
        launcher_backend_run(&platform, model.get(), &theme);
        run_err = testing::internal::GetCapturedStderr();
    }
    // Sends one part of a click at the item's centre: phase 0 moves the mouse, 1 presses, 2
    // releases. Callers send one phase per frame, so that ImGui sees the hover, the press and the
    // release in turn.
    void click(const LauncherUiItem *item, int phase) {
        SDL_Event e{};
        const float x = (item->min.x + item->max.x) / 2, y = (item->min.y + item->max.y) / 2;
        if (phase == 0) {
            e.type = SDL_EVENT_MOUSE_MOTION;
            e.motion.windowID = SDL_GetWindowID(platform.window);
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.type = phase == 1 ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
            e.button.windowID = SDL_GetWindowID(platform.window);
            e.button.button = SDL_BUTTON_LEFT;
            e.button.down = phase == 1;
            e.button.clicks = 1;
            e.button.x = x;
            e.button.y = y;
        }
        SDL_PushEvent(&e);
    }
    fs::path dir;
    LauncherPlatform platform{};
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model;
    std::string run_err;
};

TEST_F(ControllerWindow, PlayersFollowVirtualPadsAndTheCardShowsThem) {
    SDL_JoystickID a = 0, b = 0, again = 0;
    Shown first, both, unplugged, back, tab3, shrunk;
    // marks[i] is the frame in which stage i ended; later stages count their waiting time from it.
    int marks[6] = {};
    int stage = 0;
    run([&](int frame, const Shown &last) {
        LauncherModel &m = *model;
        switch (stage) {
        case 0:  // no pad yet
            // In frame 3 the snapshot is that of frame 2, drawn before any pad exists.
            if (frame < 3) return true;
            first = last;
            a = attach("Pad A", 0x0101);
            b = attach("Pad B", 0x0102);
            marks[stage++] = frame;
            return true;
        case 1:
            // Player 2 having a device means both pads were handed out. The extra frames let the
            // card draw it: with marks[0] at 3, frame 6 is the earliest. On timeout the run ends
            // with the stage unchanged, and the stage check after the run fails.
            if (!(m.settings.pad_device[1][0] && frame > marks[0] + 2)) return frame < 100;
            both = last;
            SDL_DetachVirtualJoystick(a);
            marks[stage++] = frame;
            return true;
        case 2:
            // Instance 0 means the player holds no attached pad at the moment.
            if (!(m.player_pad_instance[0] == 0 && frame > marks[1] + 2)) return frame < 150;
            unplugged = last;
            again = attach("Pad A", 0x0101);
            marks[stage++] = frame;
            return true;
        case 3:
            // SDL gives the replugged pad a new instance id, so the model must have taken over the
            // new one, not kept the old.
            if (!(m.player_pad_instance[0] == int(again) && frame > marks[2] + 2)) return frame < 190;
            back = last;
            marks[stage++] = frame;
            return true;
        case 4: {  // select the third tab
            // The part after ### alone makes the ImGui id, and the recorded label keeps both
            // parts. A missing tab ends the run at this stage.
            const LauncherUiItem *tab = launcher_ui_item("PLAYER 3###ptab2");
            if (!tab) return false;
            // If the stage before ended in frame 12, frames 13, 14 and 15 move, press and release,
            // 16 to 18 let the card redraw, and frame 19 takes the snapshot.
            const int phase = frame - marks[3] - 1;
            if (phase <= 2) {
                click(tab, phase);
                return true;
            }
            if (phase < 6) return true;
            tab3 = last;
            // Removes the player whose tab is selected, so the card has to fall back to a tab that
            // still exists.
            m.player_count = 2;
            marks[stage++] = frame;
            return true;
        }
        default:
            if (frame < marks[4] + 3) return true;
            shrunk = last;
            return false;
        }
    });
    ASSERT_EQ(stage, 5) << run_err;
    // Read from the replugged pad, since the first instance id is gone by now.
    const std::string guid_a = guid_of(again), guid_b = guid_of(b);

    EXPECT_TRUE(first.has("PLAYER 1###ptab0"));
    EXPECT_TRUE(first.has("PLAYER 3###ptab2"));
    EXPECT_FALSE(first.has("PLAYER 4###ptab3"));
    EXPECT_TRUE(first.has("None"));
    EXPECT_TRUE(first.has("Keyboard"));
    EXPECT_TRUE(first.disabled("(no gamepad connected)"));
    EXPECT_TRUE(first.has("Configure"));
    EXPECT_EQ(marks_of(first.text, "connected"), 1) << first.text;
    EXPECT_NE(first.text.find("not assigned"), std::string::npos) << "player 3 has no source";
    // rfind from position 0 tests for a prefix; the id ImGui appends is left out of the
    // comparison.
    EXPECT_EQ(first.card_child.rfind("player0_", 0), 0u) << first.card_child;

    // Plugged in: one pad each; the other player's pad is shown disabled.
    EXPECT_EQ(std::string(model->settings.pad_device[0]), guid_a);
    // The settings are read after the whole run, so this also shows that unplugging, replugging
    // and dropping player 3 left both assignments alone.
    EXPECT_EQ(std::string(model->settings.pad_device[1]), guid_b);
    EXPECT_TRUE(both.has("Pad A"));
    EXPECT_TRUE(both.has("Pad B"));
    EXPECT_TRUE(both.disabled("Pad A")) << "player 1's pad, in player 2's entries";
    // Player 2's entries are drawn after player 1's, so these two states are the ones player 2
    // sees.
    EXPECT_FALSE(both.disabled("Pad B"));

    // Unplugged: player 1 keeps its pad, shown disconnected.
    EXPECT_TRUE(unplugged.has("Pad A (disconnected)")) << unplugged.text;
    EXPECT_EQ(std::string(model->settings.pad_device[1]), guid_b);
    // Back under a new instance id, the same player holds it again.
    EXPECT_TRUE(back.has("Pad A"));
    EXPECT_EQ(std::string(model->player_pad_name[0]), "Pad A");

    EXPECT_EQ(tab3.card_child.rfind("player2_", 0), 0u) << tab3.card_child;
    EXPECT_EQ(shrunk.card_child.rfind("player0_", 0), 0u) << shrunk.card_child;
    EXPECT_FALSE(shrunk.has("PLAYER 3###ptab2"));
    SDL_DetachVirtualJoystick(again);
    SDL_DetachVirtualJoystick(b);
}

}  // namespace

namespace {

// Map-all on a pad whose D-pad presses the capture never saw as events: the
// frame loop binds the expected D-pad button itself and waits for rest.
TEST_F(ControllerWindow, MapAllTakesUnseenDpadPressesAndWaitsForRest) {
    model->player_count = 1;
    // Leaves player 1 as the only one to take the pad.
    model->settings.input_source[1] = 0;
    SDL_JoystickID id = 0;
    SDL_Joystick *pad = nullptr;
    // Changes the pad's state but hides the events. SDL_UpdateJoysticks must come before the
    // flush: it turns the new state into queued events, which would otherwise turn up in a later
    // frame and reach the capture.
    const auto hold = [&](SDL_GamepadButton button, bool down) {
        SDL_SetJoystickVirtualButton(pad, button, down);
        SDL_UpdateJoysticks();
        SDL_FlushEvents(SDL_EVENT_JOYSTICK_AXIS_MOTION, SDL_EVENT_GAMEPAD_SENSOR_UPDATE);
    };
    std::vector<int> steps;  // map_all_step at each stage
    int stage = 0, since = 0;
    run([&](int frame, const Shown &) {
        LauncherModel &m = *model;
        if (frame == 1) {
            id = attach("Map Pad", 0x0201);
            // Setting virtual buttons takes an open joystick, not just the instance id.
            pad = SDL_OpenJoystick(id);
            return true;
        }
        if (!m.player_pad_instance[0]) return frame < 60;
        // Each stage gets three frames, so the frame loop can react before the next reading.
        if (frame < since + 3) return true;
        since = frame;
        // Read before this stage's action, so each entry shows the effect of the action before it.
        steps.push_back(m.map_all_step);
        switch (stage++) {
        case 0: launcher_model_begin_map_all(&m); return true;
        case 1: hold(SDL_GAMEPAD_BUTTON_DPAD_UP, true); return true;
        case 2:  // Up bound; Down pressed while Up is still held waits
            hold(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true);
            return true;
        case 3:
            hold(SDL_GAMEPAD_BUTTON_DPAD_UP, false);
            hold(SDL_GAMEPAD_BUTTON_DPAD_DOWN, false);
            return true;
        case 4: hold(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true); return true;
        default: return false;
        }
    });
    // In order: before the start, after the start, Up bound, Down ignored while Up is held, both
    // released, and Down bound once it is pressed again from rest.
    EXPECT_EQ(steps, (std::vector<int>{0, 0, 1, 1, 1, 2})) << run_err;
    EXPECT_TRUE(model->map_all);
    EXPECT_EQ(model->capture_index, 2);
    const std::string input = launcher_test::read(dir / "input.ini");
    // The binds are stored under the pad's GUID, which has to be read before the pad is detached
    // below.
    EXPECT_NE(input.find("[mapping." + guid_of(id) + "]"), std::string::npos) << input;
    if (pad) SDL_CloseJoystick(pad);
    SDL_DetachVirtualJoystick(id);
}

}  // namespace
