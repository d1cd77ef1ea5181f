// The PS1 in-game menu provider over a recording host: what attaches, which
// items grey out, what the host is asked, and SDL events to menu inputs.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "lodren_launcher.h"
#include "psx_menu_provider.h"

namespace {

// The host's callbacks carry no user data: one recording host per process.
struct FakeHost {
    int discs = 2;
    int mounted = 1;
    // Makes set_paused refuse a pause and video_apply answer -1.
    bool netplay = false;
    // 0 means the disc went in; 3 and -1 each bring up an error text and leave the menu open.
    int insert_answer = 0;
    int32_t renderer_count = 2;
    const char *const *renderer_labels = nullptr;
    int32_t vrr = 0;
    bool vsync_feature = false;
    // What video_get hands out. video_apply does not write here, so a change made in the menu is
    // gone when the settings are read again.
    PsxHostVideoSettings video{};
    // The settings the game started with; a difference from them in the renderer or the two
    // threads is what calls for a restart.
    PsxHostVideoSettings boot{};
    // Pauses and disc inserts share one list, so that tests can check their order.
    std::vector<std::string> calls;
    std::vector<int> exits;
    std::vector<PsxHostVideoSettings> applied;
};
// Global because a callback without captures or user data has no other way to reach it; SetUp puts
// a fresh one here before each test.
FakeHost fake;

int mod_feature_count(void *) { return 2; }
// Both features are enabled but only the second can turn vsync off, so the provider has to look
// past the first.
int mod_feature_get(void *, int32_t index, LodrenLauncherCModFeature *feature) {
    feature->enabled = 1;
    feature->vsync_off = index == 1 && fake.vsync_feature;
    return 1;
}
const LodrenLauncherCModProvider kMods = [] {
    LodrenLauncherCModProvider m{};
    m.feature_count = mod_feature_count;
    m.feature_get = mod_feature_get;
    return m;
}();

PsxMenuHost make_host() {
    PsxMenuHost h{};
    h.version = PSX_MENU_HOST_VERSION;
    // Answers 0 only when a pause is asked for during netplay; a resume is accepted in a match
    // too.
    h.set_paused = [](int paused) {
        fake.calls.push_back("pause " + std::to_string(paused));
        return paused && fake.netplay ? 0 : 1;
    };
    h.netplay_active = [] { return fake.netplay ? 1 : 0; };
    h.video_get = [](PsxHostVideoSettings *out) { *out = fake.video; };
    h.video_apply = [](const PsxHostVideoSettings *v) {
        // Recorded before the netplay test, so applied also holds the changes the host could not
        // make live.
        fake.applied.push_back(*v);
        if (fake.netplay) return -1;
        // 1 asks for a restart, 0 means the change is live. With boot.renderer 1, an applied
        // renderer 0 gives 1, while a new window mode alone gives 0.
        const bool restart = v->renderer != fake.boot.renderer || v->render_thread != fake.boot.render_thread ||
                             v->present_thread != fake.boot.present_thread;
        return restart ? 1 : 0;
    };
    h.request_exit = [](int code) { fake.exits.push_back(code); };
    h.disc_count = [] { return fake.discs; };
    h.disc_mounted = [] { return fake.mounted; };
    h.disc_insert = [](int number) {
        fake.calls.push_back("insert " + std::to_string(number));
        return fake.insert_answer;
    };
    h.launcher_game_info = [](LodrenLauncherCGameInfo *info) {
        info->renderer_count = fake.renderer_count;
        info->renderer_labels = fake.renderer_labels;
        info->vsync_vrr_offered = fake.vrr;
        info->mod_provider = &kMods;
    };
    return h;
}

class Provider : public testing::Test {
protected:
    void SetUp() override {
        fake = FakeHost{};
        // video and boot start equal, so nothing needs a restart until a test changes something.
        // Renderer 1 is OpenGL in the default labels.
        fake.video.renderer = fake.boot.renderer = 1;
        fake.video.vsync = fake.boot.vsync = 1;
        fake.video.render_thread = fake.boot.render_thread = 1;
        host = make_host();
    }
    // The provider outlives the test, so its menu has to be taken down here. One test has detached
    // already, and a second detach must do no harm.
    void TearDown() override { provider->detach(provider->user_data); }

    // The host is passed by address, so a test changes the fields of host and fake first and then
    // attaches.
    bool attach() { return provider->attach(provider->user_data, nullptr, nullptr, &host) == 1; }
    LodrenRuntimeUi *ui() { return rui_psx::model(); }
    // Null when no menu is attached or no item has the id. The pointer belongs to the current
    // model; an attach builds a new one, so the item must be looked up again after it.
    const LodrenRuntimeUiItem *item(const char *id) {
        for (uint64_t i = 0; ui() && i < ui()->item_count; ++i)
            if (std::strcmp(ui()->items[i].id, id) == 0) return &ui()->items[i];
        return nullptr;
    }
    bool enabled(const char *id) { return lodren_runtime_ui_item_enabled(ui(), item(id)) == 1; }
    std::string sections() {
        std::string out;
        for (uint64_t s = 0; s < ui()->section_count; ++s) out += std::string(s ? "," : "") + ui()->sections[s];
        return out;
    }
    void open() { provider->set_open(provider->user_data, 1); }
    void close() { provider->set_open(provider->user_data, 0); }
    void press(uint32_t kind, int times = 1) {
        for (int i = 0; i < times; ++i) lodren_ui_psx_menu_input(kind);
    }
    // Opens the menu on a section's first row.
    void open_section(const char *name) {
        // If no section has the name, the menu is left open on its section list.
        open();
        for (uint64_t s = 0; s < ui()->section_count; ++s)
            if (std::strcmp(ui()->sections[s], name) == 0) lodren_runtime_ui_enter_section(ui(), s);
    }
    int32_t value(const char *id) {
        // Preset to a number no test expects, so an item that gave no value stands out.
        int32_t v = -99;
        lodren_runtime_ui_current_value(ui(), item(id), &v);
        return v;
    }

    const PsxMenuProvider *provider = lodren_ui_psx_menu_provider();
    PsxMenuHost host{};
};

TEST_F(Provider, TableAndRefusals) {
    EXPECT_EQ(provider->version, 2u);
    EXPECT_STREQ(provider->name, "lodren-ui");
    EXPECT_EQ(provider->user_data, nullptr);

    host.version = 1;
    EXPECT_FALSE(attach());
    EXPECT_EQ(ui(), nullptr);
    EXPECT_EQ(provider->is_open(provider->user_data), 0);
    EXPECT_EQ(provider->attach(provider->user_data, nullptr, nullptr, nullptr), 0);

    host.version = PSX_MENU_HOST_VERSION;
    // It takes both conditions to refuse here, the built-in menu and a single disc. Lifting either
    // one lets the attach through, as the next two blocks do.
    host.builtin_provider = 1;
    fake.discs = 1;
    EXPECT_FALSE(attach()) << "the fallback menu is for multi-disc games only";
    EXPECT_EQ(ui(), nullptr);

    host.builtin_provider = 0;
    ASSERT_TRUE(attach()) << "a registered host wants the menu for one disc too";
    EXPECT_EQ(sections(), "Display,System,Graphics");
    EXPECT_EQ(item("media.disc"), nullptr);

    host.builtin_provider = 1;
    fake.discs = 2;
    fake.mounted = 2;
    ASSERT_TRUE(attach()) << "a second attach builds a new menu";
    EXPECT_EQ(sections(), "Display,System,Graphics,Disc");
    EXPECT_EQ(item("media.disc")->max, 2);
    EXPECT_STREQ(ui()->title, "Game menu");
    open();
    EXPECT_EQ(provider->is_open(provider->user_data), 1);
    // The subtitle and the disc picker's starting value both follow disc_mounted, which says 2.
    EXPECT_STREQ(ui()->subtitle, "Mounted: Disc 2");
    EXPECT_EQ(value("media.disc"), 2);
    EXPECT_EQ(ui()->in_section, 0);
    EXPECT_EQ(ui()->section, 0u);
}

TEST_F(Provider, RendererAndVsyncChoicesFromGameInfo) {
    const char *const labels[] = {"A", "B", "C", "D"};
    // A count above three is not taken over: four labels give two choices, A and B. Without labels
    // the built-in names serve, with Vulkan third, and a count of 0 gives the first two. vrr adds
    // a fourth vsync choice.
    const struct {
        int32_t count;
        const char *const *labels;
        int32_t vrr;
        uint64_t choices;
        const char *last;
        uint64_t vsync_choices;
    } cases[] = {
        {4, labels, 0, 2, "B", 3},
        {3, nullptr, 0, 3, "Vulkan", 3},
        {0, nullptr, 1, 2, "OpenGL", 4},
        {1, labels, 0, 1, "A", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        fake.renderer_count = c.count;
        fake.renderer_labels = c.labels;
        fake.vrr = c.vrr;
        ASSERT_TRUE(attach());
        const LodrenRuntimeUiItem *r = item("graphics.renderer");
        ASSERT_EQ(r->choice_count, c.choices);
        EXPECT_EQ(r->max, int32_t(c.choices) - 1);
        EXPECT_STREQ(r->choices[c.choices - 1], c.last);
        EXPECT_EQ(item("graphics.vsync")->choice_count, c.vsync_choices);
    }
    // The labels of the last case are still set; the count of 2 makes 0 and 1 the valid values, so
    // 2 and -1 are refused with 0.
    fake.renderer_count = 2;
    ASSERT_TRUE(attach());
    open();
    EXPECT_EQ(ui()->set_value(nullptr, item("graphics.renderer"), 2), 0);
    EXPECT_EQ(ui()->set_value(nullptr, item("graphics.renderer"), -1), 0);
    EXPECT_EQ(ui()->set_value(nullptr, item("graphics.renderer"), 0), 1);
    EXPECT_EQ(fake.applied.back().renderer, 0);
}

TEST_F(Provider, GreyedItems) {
    // The rules behind the columns: the render thread needs a renderer other than 0, the present
    // thread needs the render thread as well, a mod feature can take vsync away, and a match locks
    // the two disc items. With renderer 1 and render_thread 0, only the present thread is grey.
    const struct {
        int renderer, render_thread;
        bool vsync_feature, netplay;
        bool render_thread_on, present_on, vsync_on, media_on;
    } cases[] = {
        {1, 1, false, false, true, true, true, true},   {1, 0, false, false, true, false, true, true},
        {0, 1, false, false, false, false, true, true}, {1, 1, true, false, true, true, false, true},
        {1, 1, false, true, true, true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.renderer << c.render_thread << c.vsync_feature << c.netplay);
        fake.video.renderer = c.renderer;
        fake.video.render_thread = c.render_thread;
        fake.vsync_feature = c.vsync_feature;
        fake.netplay = c.netplay;
        ASSERT_TRUE(attach());
        open();
        EXPECT_EQ(enabled("graphics.render_thread"), c.render_thread_on);
        EXPECT_EQ(enabled("graphics.present_thread"), c.present_on);
        EXPECT_EQ(enabled("graphics.vsync"), c.vsync_on);
        EXPECT_EQ(enabled("media.disc"), c.media_on);
        EXPECT_EQ(enabled("media.insert"), c.media_on);
        EXPECT_TRUE(enabled("display.fullscreen"));
        close();
    }
}

TEST_F(Provider, PauseAndNetplay) {
    ASSERT_TRUE(attach());
    open();
    close();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"pause 1", "pause 0"}));

    fake.calls.clear();
    fake.netplay = true;
    // The host refuses this pause, so the menu opens over a running game and has nothing to undo:
    // no pause 0 may follow on closing.
    open();
    EXPECT_STREQ(ui()->status, "Online: the game keeps running");
    EXPECT_GT(ui()->status_frames, 0u);
    close();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"pause 1"})) << "nothing to unpause";

    // A change the host cannot make live in a match says so.
    open_section("Display");
    // The first Display row is fullscreen: right takes window_mode from 0 to 1. The host answers
    // -1, which the menu turns into the note below.
    press(LODREN_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(fake.applied.back().window_mode, 1);
    EXPECT_STREQ(ui()->status, "Applies after the match");
}

TEST_F(Provider, RestartAskedOnceWhenTheMenuCloses) {
    ASSERT_TRUE(attach());
    press(LODREN_RUNTIME_UI_INPUT_MENU);
    ASSERT_EQ(provider->is_open(provider->user_data), 1);
    // Two down from Display is Graphics; accept enters it on the renderer, and right wraps from 1
    // to 0 as there are two choices.
    press(LODREN_RUNTIME_UI_INPUT_DOWN, 2);
    press(LODREN_RUNTIME_UI_INPUT_ACCEPT);
    press(LODREN_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(value("graphics.renderer"), 0);
    EXPECT_EQ(fake.applied.size(), 1u);
    // The provider's note stays over the model's "Saved".
    EXPECT_STREQ(ui()->status, "Applies with a quick restart when you close the menu");
    // The answer 1 from video_apply has no effect on the game while the menu is open; closing the
    // menu turns it into a single exit request with code 2.
    EXPECT_TRUE(fake.exits.empty());
    press(LODREN_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(fake.exits, std::vector<int>{2});
    press(LODREN_RUNTIME_UI_INPUT_MENU);
    press(LODREN_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(fake.exits, std::vector<int>{2}) << "the next open starts clean";

    // A change that needs no restart shows the model's own note.
    open_section("Graphics");
    // Three down from the renderer is vsync. Right goes from On, 1, to Adaptive, whose value is
    // -1, so a value here is not the position of its choice.
    press(LODREN_RUNTIME_UI_INPUT_DOWN, 3);
    press(LODREN_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(value("graphics.vsync"), -1) << "On then Adaptive";
    EXPECT_STREQ(ui()->status, "Saved");
}

TEST_F(Provider, SystemActionsAndDiscInsert) {
    // Returning to the launcher and quitting want a second accept: after one press the menu is
    // still open and no exit has been asked for. Code 1 goes with the launcher, 0 with quitting.
    const struct {
        const char *id;
        int presses;
        std::vector<int> exits;
        bool open_after;
    } cases[] = {
        {"system.resume", 1, {}, false},
        {"system.return_to_launcher", 1, {}, true},
        {"system.return_to_launcher", 2, {1}, false},
        {"system.quit", 1, {}, true},
        {"system.quit", 2, {0}, false},
    };
    ASSERT_TRUE(attach());
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " x" << c.presses);
        fake.exits.clear();
        open_section("System");
        // Walks down until the selected entry is the wanted item, so the table does not depend on
        // row positions. The id must exist on this page, or the loop has no end.
        while (lodren_runtime_ui_page_entry(ui(), ui()->row, nullptr, 0) != item(c.id))
            press(LODREN_RUNTIME_UI_INPUT_DOWN);
        press(LODREN_RUNTIME_UI_INPUT_ACCEPT, c.presses);
        EXPECT_EQ(fake.exits, c.exits);
        EXPECT_EQ(provider->is_open(provider->user_data), c.open_after ? 1 : 0);
        close();
    }

    const struct {
        int answer;
        const char *status;
        bool open_after;
    } inserts[] = {
        {3, "Disc changes are unavailable in this game mode.", true},
        {-1, "That disc could not be inserted.", true},
        {0, nullptr, false},
    };
    for (const auto &c : inserts) {
        SCOPED_TRACE(c.answer);
        fake.insert_answer = c.answer;
        fake.calls.clear();
        open_section("Disc");
        // Goes from the mounted disc 1 to disc 2; the row below is the insert action.
        press(LODREN_RUNTIME_UI_INPUT_RIGHT);
        EXPECT_EQ(value("media.disc"), 2);
        press(LODREN_RUNTIME_UI_INPUT_DOWN);
        press(LODREN_RUNTIME_UI_INPUT_ACCEPT);
        // calls[0] is the pause from opening, so the insert is calls[1]. The assertion stops the
        // test before it would index a list that is too short.
        ASSERT_GE(fake.calls.size(), 2u);
        EXPECT_EQ(fake.calls[1], "insert 2");
        if (c.status) {
            EXPECT_STREQ(ui()->status, c.status);
        }
        EXPECT_EQ(provider->is_open(provider->user_data), c.open_after ? 1 : 0);
        close();
    }
    // Disc numbers start at 1, so both 3 and 0 are out of range.
    EXPECT_EQ(ui()->set_value(nullptr, item("media.disc"), 3), 0) << "only two discs";
    EXPECT_EQ(ui()->set_value(nullptr, item("media.disc"), 0), 0);
}

TEST_F(Provider, DetachClosesAndUnpauses) {
    ASSERT_TRUE(attach());
    open();
    fake.calls.clear();
    // Detaching an open menu has to resume the game, or it would stay paused with no menu left to
    // close.
    provider->detach(provider->user_data);
    EXPECT_EQ(ui(), nullptr);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"pause 0"});
    EXPECT_EQ(provider->is_open(provider->user_data), 0);
    lodren_ui_psx_menu_input(0);  // nothing to toggle
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = SDLK_F10;
    // Without a menu even F10 goes back to the host as not taken.
    EXPECT_EQ(provider->event(provider->user_data, &e), 0);
}

// Events go through SDL's queue as the host would see them.
class Events : public Provider {
protected:
    // The event subsystem alone is enough for the queue; no window or real pad is needed. It is
    // set up once for the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }

    // Returns the provider's answer, 1 for an event it took and 0 for one left to the game, or -1
    // if SDL did not give the event back.
    int send(SDL_Event e) {
        // SDL stamps an event whose timestamp is 0 when it is pushed.
        e.common.timestamp = 0;
        EXPECT_TRUE(SDL_PushEvent(&e));
        // Drained whole: SDL ends each poll round at a sentinel it queues.
        SDL_Event got{}, found{};
        bool seen = false;
        // Keeps the first event of the pushed type; others that SDL may have queued itself are
        // thrown away.
        while (SDL_PollEvent(&got))
            if (!seen && got.type == e.type) found = got, seen = true;
        if (!seen) ADD_FAILURE() << "event lost";
        return seen ? provider->event(provider->user_data, &found) : -1;
    }
    static SDL_Event key(SDL_Keycode k, bool repeat = false, SDL_Keymod mod = SDL_KMOD_NONE,
                         uint32_t type = SDL_EVENT_KEY_DOWN) {
        SDL_Event e{};
        e.type = type;
        e.key.type = SDL_EventType(type);
        e.key.key = k;
        e.key.down = type == SDL_EVENT_KEY_DOWN;
        e.key.repeat = repeat;
        e.key.mod = mod;
        return e;
    }
    static SDL_Event button(SDL_GamepadButton b, bool down = true) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
        e.gbutton.button = uint8_t(b);
        e.gbutton.down = down;
        return e;
    }
    static SDL_Event of_type(uint32_t type) {
        SDL_Event e{};
        e.type = type;
        return e;
    }
    bool is_open() { return provider->is_open(provider->user_data) == 1; }
};

// F10, and L with either Ctrl, open and close the menu. A repeat is taken but does not toggle, or
// holding F10 would open and close the menu over and over.
TEST_F(Events, MenuKeysToggle) {
    ASSERT_TRUE(attach());
    EXPECT_EQ(send(key(SDLK_L)), 0) << "plain L is the game's";
    EXPECT_FALSE(is_open());
    EXPECT_EQ(send(key(SDLK_RETURN)), 0);
    EXPECT_EQ(send(key(SDLK_F10)), 1);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(key(SDLK_F10, true)), 1) << "held F10 repeats are eaten";
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(key(SDLK_F10)), 1);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(send(key(SDLK_L, false, SDL_KMOD_LCTRL)), 1);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(key(SDLK_L)), 1) << "an open menu eats every key";
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(key(SDLK_L, false, SDL_KMOD_RCTRL)), 1);
    EXPECT_FALSE(is_open());
}

TEST_F(Events, KeysAndButtonsToMenuInputs) {
    ASSERT_TRUE(attach());
    struct Case {
        const char *name;
        SDL_Event event;
        bool start_in_section;  // else on the section list at System
        const char *expect;
    };
    // The expected text gives the section, whether the cursor is inside it, and the fullscreen
    // value. From section 1, Down gives 2; inside section 0, Left wraps from 0 to 2. North and the
    // releases change nothing but are taken all the same.
    const Case cases[] = {
        {"Down", key(SDLK_DOWN), false, "sec 2 in 0 fs 0"},
        {"Up", key(SDLK_UP), false, "sec 0 in 0 fs 0"},
        {"Return", key(SDLK_RETURN), false, "sec 1 in 1 fs 0"},
        {"Space", key(SDLK_SPACE), false, "sec 1 in 1 fs 0"},
        {"KP Enter", key(SDLK_KP_ENTER), false, "sec 1 in 1 fs 0"},
        {"Escape", key(SDLK_ESCAPE), true, "sec 0 in 0 fs 0"},
        {"Backspace", key(SDLK_BACKSPACE), true, "sec 0 in 0 fs 0"},
        {"Right", key(SDLK_RIGHT), true, "sec 0 in 1 fs 1"},
        {"Left", key(SDLK_LEFT), true, "sec 0 in 1 fs 2"},
        {"Right repeated", key(SDLK_RIGHT, true), true, "sec 0 in 1 fs 1"},
        {"South", button(SDL_GAMEPAD_BUTTON_SOUTH), false, "sec 1 in 1 fs 0"},
        {"East", button(SDL_GAMEPAD_BUTTON_EAST), true, "sec 0 in 0 fs 0"},
        {"D-pad down", button(SDL_GAMEPAD_BUTTON_DPAD_DOWN), false, "sec 2 in 0 fs 0"},
        {"D-pad up", button(SDL_GAMEPAD_BUTTON_DPAD_UP), false, "sec 0 in 0 fs 0"},
        {"D-pad right", button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT), true, "sec 0 in 1 fs 1"},
        {"D-pad left", button(SDL_GAMEPAD_BUTTON_DPAD_LEFT), true, "sec 0 in 1 fs 2"},
        {"North", button(SDL_GAMEPAD_BUTTON_NORTH), false, "sec 1 in 0 fs 0"},
        {"South up", button(SDL_GAMEPAD_BUTTON_SOUTH, false), false, "sec 1 in 0 fs 0"},
        {"Key up", key(SDLK_DOWN, false, SDL_KMOD_NONE, SDL_EVENT_KEY_UP), false, "sec 1 in 0 fs 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.video.window_mode = 0;
        open();
        if (c.start_in_section)
            lodren_runtime_ui_enter_section(ui(), 0);
        else
            ui()->section = 1;
        EXPECT_EQ(send(c.event), 1);
        char got[64];
        std::snprintf(got, sizeof got, "sec %d in %d fs %d", int(ui()->section), ui()->in_section,
                      value("display.fullscreen"));
        EXPECT_STREQ(got, c.expect);
        EXPECT_TRUE(is_open());
        close();
    }
}

TEST_F(Events, WhatAnOpenMenuLetsThrough) {
    ASSERT_TRUE(attach());
    // The columns are the answers with the menu open and closed. Mouse motion and window resizes
    // pass even an open menu; the other types are held back from the game while it is open.
    const struct {
        uint32_t type;
        int open, closed;
    } cases[] = {
        {SDL_EVENT_MOUSE_MOTION, 0, 0},        {SDL_EVENT_MOUSE_BUTTON_DOWN, 1, 0}, {SDL_EVENT_MOUSE_BUTTON_UP, 1, 0},
        {SDL_EVENT_MOUSE_WHEEL, 1, 0},         {SDL_EVENT_TEXT_INPUT, 1, 0},        {SDL_EVENT_KEY_UP, 1, 0},
        {SDL_EVENT_GAMEPAD_AXIS_MOTION, 1, 0}, {SDL_EVENT_WINDOW_RESIZED, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        close();
        EXPECT_EQ(send(of_type(c.type)), c.closed);
        open();
        EXPECT_EQ(send(of_type(c.type)), c.open);
    }
    close();
    // With the menu closed, both the press and the release of a button reach the game.
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_SOUTH)), 0);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_SOUTH, false)), 0);
}

TEST_F(Events, BackWithLeftStickTogglesOncePerChord) {
    ASSERT_TRUE(attach());
    // Back alone belongs to the game; the stick press that completes the chord is taken.
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_BACK)), 0);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_LEFT_STICK)), 1);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_LEFT_STICK)), 1) << "a second press inside the held chord";
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_LEFT_STICK, false)), 1);
    // Back has been held since the start, so releasing and pressing the stick is enough for a new
    // chord.
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_LEFT_STICK)), 1);
    EXPECT_FALSE(is_open()) << "released and pressed again closes";
    // The menu is closed now, so the releases go to the game, and with both buttons up the chord
    // can be tried in the other order.
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_BACK, false)), 0);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_LEFT_STICK, false)), 0);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_LEFT_STICK)), 0);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_BACK)), 1) << "either order";
    EXPECT_TRUE(is_open());
}

}  // namespace
