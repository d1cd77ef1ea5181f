// The host event pump on the dummy video driver: events pushed into SDL's
// queue, hotkeys read through the recorded on-screen messages, gamepads as
// virtual joysticks.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/bind_test_util.h"
#include "cdrom.h"
#include "disc_tray.h"
#include "host_events.h"
#include "runtime_menu.h"
#include "host_osd.h"
#include "host_keymap.h"
#include "host_output.h"
#include "host_services.h"
#include "host_state.h"
#include "input_test_util.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "session_control.h"
#include "sio.h"

namespace {

// Holds both directions of the fake services: the vectors and counters record what the pump
// called, while fullscreen_result, netplay and rewind_open are answers a test sets beforehand.
struct Recorded {
    std::vector<int> volume_steps;
    std::vector<int> fullscreen_modes;
    int fullscreen_result = 0;
    std::vector<std::pair<int, int>> submits;
    std::vector<std::string> soft_exits;
    std::vector<int> scanlines;
    int status_clears = 0;
    int netplay = 0;
    int rewind_open = 0;
    int rewind_toggles = 0;
    int menu_syncs = 0;
};
// The service stubs capture nothing, so they find the current test's record through this pointer.
// It is null between tests, and a stub called then would crash.
Recorded *g_rec = nullptr;

void record_services() {
    HostServices &s = host_services();
    s.volume_adjust = [](int step) {
        g_rec->volume_steps.push_back(step);
        return 100;
    };
    s.window_fullscreen_set = [](SDL_Window *, int mode) {
        g_rec->fullscreen_modes.push_back(mode);
        return g_rec->fullscreen_result;
    };
    s.savestate_submit_slot = [](int slot, int save) {
        g_rec->submits.emplace_back(slot, save);
        return 1;
    };
    s.netplay_soft_exit = [](const char *reason) { g_rec->soft_exits.emplace_back(reason); };
    s.netplay_active = [] { return g_rec->netplay; };
    s.gl_renderer_set_scanlines = [](int on, float) { g_rec->scanlines.push_back(on); };
    // Counts only calls with a null text, the form that clears the status line; ordinary status
    // texts add nothing.
    s.osd_set_status = [](const char *text) { g_rec->status_clears += text == nullptr; };
    s.rewind_is_open = [] { return g_rec->rewind_open; };
    s.rewind_toggle = [] { ++g_rec->rewind_toggles; };
    s.savestate_menu_sync_overlay = [] { ++g_rec->menu_syncs; };
}

// Pushes a key-down and never a matching key-up. A held key is imitated with repeat = true on
// further events. The function returns void because ASSERT_TRUE contains a plain return.
void push_key(SDL_Keycode key, SDL_Scancode scancode, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.timestamp = SDL_GetTicksNS();
    e.key.key = key;
    e.key.scancode = scancode;
    e.key.mod = mod;
    e.key.repeat = repeat;
    e.key.down = true;
    ASSERT_TRUE(SDL_PushEvent(&e));
}

// Only the event is queued; the state of the virtual pad does not change. which may therefore name
// an instance that does not exist.
void push_gamepad_button(SDL_JoystickID which, int button) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.which = which;
    e.gbutton.button = u8(button);
    e.gbutton.down = true;
    ASSERT_TRUE(SDL_PushEvent(&e));
}

// Reads a KeyMap section for the rest of the test.
void load_keymap(const std::string &text) {
    const auto dir = bind_test_folder("events_keymap");
    bind_test_write(dir / "config.ini", "[KeyMap]\n" + text);
    host_keymap_load((dir / "config.ini").c_str());
}

class HostEventsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Otherwise a variable set in the shell that runs the tests could decide whether the FPS
        // readout starts on.
        unsetenv("PSX_FPS_TELEMETRY");
        input_test_sdl_start();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        // The general reset runs first and the recording stubs go in after it, so a reset that
        // restores services cannot remove them. The hotkey table calls SetUp for each row and
        // relies on this order.
        input_test_reset();
        rec = Recorded{};
        g_rec = &rec;
        record_services();
        // -1 is neither on nor off yet. The first press of the readout key turns it on from here,
        // while from 1 it turns it off.
        s_fps_telemetry_enabled = -1;
        g_video_scanlines = 0;
        g_fullscreen = 0;
    }
    void TearDown() override {
        // The reset runs while g_rec is still valid, so a recorded service it might reach has
        // somewhere to write.
        input_test_reset();
        g_rec = nullptr;
    }
    // Returns the pump's own result: 1 when the frame may go on, 0 when its remaining work should
    // stop. out is replaced on each call, so it holds the output of the latest drain alone.
    int drain() {
        testing::internal::CaptureStdout();
        const int result = drain_host_events();
        out = testing::internal::GetCapturedStdout();
        return result;
    }
    Recorded rec;
    std::string out;
};

constexpr SDL_Keycode K_F5 = SDLK_F5, K_F6 = SDLK_F6, K_F7 = SDLK_F7;

TEST_F(HostEventsTest, HotkeysShowTheirMessages) {
    struct Row {
        const char *what;
        SDL_Keycode key;
        SDL_Scancode scancode;
        SDL_Keymod mod;
        // Runs after SetUp and before the key is pushed, to put the host in the state the row
        // needs; null means the plain state.
        void (*setup)();
        // The complete list of messages with their durations in milliseconds: one message too many
        // fails the row as well.
        std::vector<OsdMessage> shown;
    };
    const Row rows[] = {
        {"Scanlines in software", K_F6, SDL_SCANCODE_F6, SDL_KMOD_NONE, nullptr,
         {{"Scanlines on: not shown by the software renderer", 3000}}},
        {"Scanlines on Vulkan", K_F6, SDL_SCANCODE_F6, SDL_KMOD_NONE, [] { g_vk_active = 1; },
         {{"Scanlines on: not shown by the Vulkan renderer", 3000}}},
        {"Scanlines on OpenGL", K_F6, SDL_SCANCODE_F6, SDL_KMOD_NONE, [] { g_gl_active = 1; },
         {{"Scanlines on", 1200}}},
        {"Scanlines again", K_F6, SDL_SCANCODE_F6, SDL_KMOD_NONE, [] { g_video_scanlines = 1; },
         {{"Scanlines off", 1200}}},
        {"DisplayPerf", SDLK_F, SDL_SCANCODE_F, SDL_KMOD_NONE, nullptr, {{"FPS readout on", 1500}}},
        {"DisplayPerf again", SDLK_F, SDL_SCANCODE_F, SDL_KMOD_NONE, [] { s_fps_telemetry_enabled = 1; },
         {{"FPS readout off", 1500}}},
        {"CaptureMark", SDLK_M, SDL_SCANCODE_M, SDL_KMOD_LCTRL, nullptr,
         {{"Capture mark needs a debug-tools build", 2000}}},
        {"QuickSave without save states", K_F5, SDL_SCANCODE_F5, SDL_KMOD_NONE, nullptr,
         {{"Save states are unavailable in this game mode", 1800}}},
        {"QuickLoad blocked by the mods", K_F5, SDL_SCANCODE_F5, SDL_KMOD_LSHIFT,
         [] {
             // The title allows save states here, so the refusal can only come from the mods'
             // answer below it.
             host_services().savestate_title_blocked = [] { return 0; };
             host_services().mod_netplay_savestates_supported = [] { return 0; };
         },
         {{"Save states are unavailable in this game mode", 1800}}},
        {"QuickSave in netplay", K_F5, SDL_SCANCODE_F5, SDL_KMOD_NONE,
         [] {
             host_services().savestate_title_blocked = [] { return 0; };
             g_rec->netplay = 1;
         },
         {{"Use the Save states menu during netplay", 1800}}},
        {"QuickSave and QuickLoad on one key", K_F5, SDL_SCANCODE_F5, SDL_KMOD_NONE,
         [] {
             // F5 is already QuickSave by default, so binding QuickLoad to it as well makes the
             // press ambiguous. The pump then does neither and says so.
             load_keymap("QuickLoad = F5\n");
             host_services().savestate_title_blocked = [] { return 0; };
         },
         {{"Quick save/load bindings conflict", 2000}}},
        {"Fullscreen", SDLK_F, SDL_SCANCODE_F, SDL_KMOD_LCTRL, nullptr, {{"Fullscreen", 1500}}},
        {"Fullscreen back", SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_RALT, [] { s_window_fullscreen = 1; },
         {{"Windowed", 1500}}},
        {"Fullscreen refused", SDLK_F, SDL_SCANCODE_F, SDL_KMOD_LCTRL, [] { g_rec->fullscreen_result = 1; },
         {{"Fullscreen change failed", 1500}}},
        {"Ctrl+C refused by the tray", SDLK_C, SDL_SCANCODE_C, SDL_KMOD_RCTRL,
         [] {
             PsxDiscTrayServices tray{};
             // The disc tray asks about netplay through its own service table, not through the
             // recorded host services, so the row has to install one.
             tray.netplay_active = [] { return 1; };
             psx_disc_tray_set_services(&tray);
         },
         {{"Disc changes are unavailable in this game mode.", 1500}}},
        {"Ctrl+C re-inserting", SDLK_C, SDL_SCANCODE_C, SDL_KMOD_LCTRL, nullptr, {{"CD reinsert", 1500}}},
    };
    for (const Row &row : rows) {
        SetUp();
        if (row.setup) row.setup();
        push_key(row.key, row.scancode, row.mod);
        EXPECT_EQ(drain(), 1) << row.what;
        EXPECT_EQ(g_osd, row.shown) << row.what;
        EXPECT_TRUE(rec.submits.empty()) << row.what << ": nothing is saved or loaded";
    }

    // Starts clean after the last row. One F6 and two presses of F switch scanlines on once and
    // the readout on and off again, which is why a single scanline call and a single status clear
    // are expected.
    SetUp();
    push_key(K_F6, SDL_SCANCODE_F6);
    push_key(SDLK_F, SDL_SCANCODE_F);
    push_key(SDLK_F, SDL_SCANCODE_F);
    drain();
    EXPECT_EQ(rec.scanlines, std::vector<int>{1});
    EXPECT_NE(out.find("vexilcast: scanlines are on, but the software renderer draws none; only OpenGL shows them\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(rec.status_clears, 1) << "turning the readout off clears the status line";
    // Shows that no attempt is left over from the rows, so the one found below belongs to the
    // Ctrl+C that follows.
    EXPECT_EQ(tray_attempts(), (std::vector<std::pair<int, int>>{}));
    push_key(SDLK_C, SDL_SCANCODE_C, SDL_KMOD_LCTRL);
    drain();
    EXPECT_EQ(tray_attempts(), (std::vector<std::pair<int, int>>{{0, 2}})) << "a re-insert from the hotkey";
}

TEST_F(HostEventsTest, QuickSlotsReachTheSaveStateService) {
    host_services().savestate_title_blocked = [] { return 0; };
    push_key(K_F5, SDL_SCANCODE_F5);
    push_key(K_F5, SDL_SCANCODE_F5, SDL_KMOD_LSHIFT);
    drain();
    // Both keys use slot 12, one past the slots 0 to 11 that a start-up load accepts. The second
    // number is 1 for saving and 0 for loading. No on-screen message comes from the pump when the
    // service takes the request.
    EXPECT_EQ(rec.submits, (std::vector<std::pair<int, int>>{{12, 1}, {12, 0}}));
    EXPECT_TRUE(g_osd.empty());
}

TEST_F(HostEventsTest, RepeatsStepTheVolumeButToggleFullscreenOnce) {
    // One press and three repeats give four steps of +5. The minus key is sent as a repeat alone
    // and still steps, so volume does not wait for a first press.
    push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS);
    for (int i = 0; i < 3; ++i) push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, SDL_KMOD_NONE, true);
    push_key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, SDL_KMOD_NONE, true);
    push_key(SDLK_F, SDL_SCANCODE_F, SDL_KMOD_LCTRL);
    for (int i = 0; i < 3; ++i) push_key(SDLK_F, SDL_SCANCODE_F, SDL_KMOD_LCTRL, true);
    drain();
    EXPECT_EQ(rec.volume_steps, (std::vector<int>{5, 5, 5, 5, -5}));
    // Four key events, one call: a held Ctrl+F would otherwise flip the window back and forth at
    // the keyboard's repeat rate.
    EXPECT_EQ(rec.fullscreen_modes, std::vector<int>{1});
    EXPECT_EQ(s_window_fullscreen, 1);
    EXPECT_NE(out.find("present cadence"), std::string::npos) << "the cadence follows the window mode: " << out;
}

TEST_F(HostEventsTest, EscapeOnlyEndsNetplay) {
    push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, SDL_KMOD_NONE, true);
    // Outside netplay Escape does nothing, neither pressed nor held, and the pump reports that the
    // frame goes on.
    EXPECT_EQ(drain(), 1);
    EXPECT_TRUE(g_osd.empty());
    EXPECT_TRUE(rec.soft_exits.empty());

    rec.netplay = 1;
    push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    push_key(K_F6, SDL_SCANCODE_F6);
    EXPECT_EQ(drain(), 0) << "the frame's remaining work stops";
    EXPECT_EQ(rec.soft_exits, std::vector<std::string>{"netplay_escape"});
    // SDL_PEEKEVENT counts without removing. The F6 queued behind Escape is still there, which
    // proves that the pump returned at once instead of emptying the queue.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_EVENT_KEY_DOWN, SDL_EVENT_KEY_DOWN), 1)
        << "the pump stops at once";
}

TEST_F(HostEventsTest, OpenLauncherFallsThroughWhileAMenuIsOpen) {
    // F6 keeps its default meaning, scanlines, beside the new one. That is what makes the
    // fall-through visible: when the launcher does not take the key, the scanline message appears.
    load_keymap("OpenLauncher = F6\n");
    input_test_two_disc_roster();
    push_key(K_F6, SDL_SCANCODE_F6);
    drain();
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    EXPECT_TRUE(g_osd.empty()) << "the runtime menu took the key";
    // Closed again, so that the F7 below reaches the pump's hotkeys and not the open menu.
    psx_runtime_menu_close();

    push_key(K_F7, SDL_SCANCODE_F7);
    drain();
    ASSERT_EQ(savestate_menu_open, 1);
    // The menu remembers the key that opened it and is told to ignore that key's release; without
    // this, letting go of F7 could count as input to the menu just opened.
    EXPECT_EQ(savestate_menu_open_key, s32(K_F7));
    EXPECT_EQ(savestate_menu_ignore_toggle_release, 1);
    push_key(K_F6, SDL_SCANCODE_F6);
    drain();
    EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "not opened while the save-state menu is open";
    EXPECT_EQ(g_osd, (std::vector<OsdMessage>{{"Scanlines on: not shown by the software renderer", 3000}}));

    push_key(K_F7, SDL_SCANCODE_F7);
    drain();
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_EQ(g_osd.back(), OsdMessage("Save states closed", 800));
    // One opening and one closing make two syncs; the F6 pressed in between adds none.
    EXPECT_EQ(rec.menu_syncs, 2);

    // The rewind view blocks both menus, but its own key still has to work, or the view could not
    // be closed from the keyboard.
    rec.rewind_open = 1;
    push_key(K_F6, SDL_SCANCODE_F6);
    push_key(K_F7, SDL_SCANCODE_F7);
    drain();
    EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "nor while the rewind view is open";
    EXPECT_EQ(savestate_menu_open, 0) << "the save-state menu stays shut behind the rewind view";
    push_key(SDLK_F8, SDL_SCANCODE_F8);
    drain();
    EXPECT_EQ(rec.rewind_toggles, 1);
}

TEST_F(HostEventsTest, QuitEndsTheProcessAfterTheOrderedShutdown) {
    // The threadsafe style starts the test program afresh for the child instead of just forking,
    // which matters once SDL may have started threads. The child runs this test from its
    // beginning, SetUp included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern fixes the order, exit origin before card flush, and its closing $ leaves no room
    // for "returned": the process must end inside drain_host_events, not after it.
    EXPECT_EXIT(
        {
            host_services().crash_trace_set_exit_origin = [](const char *origin) {
                std::fprintf(stderr, "origin %s\n", origin);
            };
            host_services().memcard_flush_all = [] { std::fprintf(stderr, "cards flushed\n"); };
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
            drain_host_events();
            std::fprintf(stderr, "returned\n");
        },
        testing::ExitedWithCode(0), "origin sdl_window_close\ncards flushed\n$");
}

TEST_F(HostEventsTest, QuitInNetplayEndsOnlyTheSession) {
    rec.netplay = 1;
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    // The same window close that ends the process outside netplay only asks for a soft exit here
    // and stops the frame, with the same reason text as the exit origin.
    EXPECT_EQ(drain(), 0);
    EXPECT_EQ(rec.soft_exits, std::vector<std::string>{"sdl_window_close"});
}

TEST_F(HostEventsTest, RemovingAPadOfNeitherPlayerChangesNothing) {
    set_player_device(g_players[0], "auto", 1);
    set_player_device(g_players[1], "auto", 1);
    // The pads are attached in order, so with both players on "auto" the first goes to player 1
    // and the second to player 2. The rest of the test depends on that assignment.
    VirtualGamepad a("Pad A"), b("Pad B");
    drain();
    ASSERT_EQ(g_players[0].instance, int(a.id)) << out;
    ASSERT_EQ(g_players[1].instance, int(b.id)) << out;
    VirtualGamepad c("Pad C");
    // Handles the arrival of the third pad first. The next drain then covers its removal alone,
    // and since out is replaced each time, the check below cannot see earlier openings.
    drain();
    c.detach();
    drain();
    EXPECT_EQ(out.find("opened controller"), std::string::npos) << out;
    EXPECT_EQ(g_players[0].instance, int(a.id));
    EXPECT_EQ(g_players[1].instance, int(b.id));

    b.detach();
    drain();
    // Losing a pad that is in use opens the controllers again for both players. Player 1 gets the
    // same pad back; player 2 ends with none, because the third pad is already gone.
    EXPECT_NE(out.find("opened controller for slot 1"), std::string::npos) << "player 1 is re-opened too: " << out;
    EXPECT_EQ(g_players[0].instance, int(a.id));
    EXPECT_EQ(g_players[1].gamepad, nullptr);
}

TEST_F(HostEventsTest, MiscButtonTogglesLiveModeOfItsPlayer) {
    PadHostHooks hooks{};
    // Pad sampling reports through its own hook table, so its messages reach g_osd only once this
    // is set.
    hooks.osd_push = host_osd_push;
    pad_sampling_set_host_hooks(&hooks);
    set_player_device(g_players[0], "auto", 1);
    VirtualGamepad a("Pad A");
    drain();
    ASSERT_EQ(g_players[0].instance, int(a.id));
    ASSERT_TRUE(sio_get_pad_connected(0));
    // Connecting the pad may have shown messages of its own; they would spoil the checks for an
    // empty list.
    g_osd.clear();
    // Two near misses: the right button from an unknown instance, then the wrong button from the
    // player's own pad. Neither may toggle the mode.
    push_gamepad_button(a.id + 1000, SDL_GAMEPAD_BUTTON_MISC1);
    push_gamepad_button(a.id, SDL_GAMEPAD_BUTTON_SOUTH);
    drain();
    EXPECT_TRUE(g_osd.empty()) << "another instance, another button";
    push_gamepad_button(a.id, SDL_GAMEPAD_BUTTON_MISC1);
    drain();
    ASSERT_EQ(g_osd.size(), 1u);
    EXPECT_NE(g_osd[0].first.find("mode requested"), std::string::npos) << g_osd[0].first;
    EXPECT_EQ(g_osd[0].second, 1500);
}

TEST_F(HostEventsTest, ShortcutCodes) {
    set_player_device(g_players[0], "auto", 1);
    VirtualGamepad pad("Pad A");
    drain();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    constexpr int BACK = SDL_GAMEPAD_BUTTON_BACK, L1 = SDL_GAMEPAD_BUTTON_LEFT_SHOULDER,
                  R1 = SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER;
    struct Row {
        // How a binding is coded: 0 is none, small values are 1 + a button, 102 and 103 are stick
        // directions, and from 1000 on the rest is a bit mask of buttons. R1 is button 10, so R1
        // alone is 1000 + 1024 = 2024.
        int code;
        int hotkey;
        // One bit per hotkey, permitting a one-button shortcut without Back: bit 1 frees hotkey 1.
        // A mask of two buttons needs no Back in any case, but both must be held.
        int direct_bits;
        std::vector<int> held;
        Sint16 left_y;
        bool down;
    };
    const Row rows[] = {
        {102, 1, 0, {BACK}, -20000, true},                  // Back + left stick up
        {102, 1, 0, {}, -20000, false},                     // without Back
        {103, 1, 0, {BACK}, 20000, true},                   // Back + left stick down
        {103, 1, 0, {BACK}, -20000, false},
        {112, 1, 0, {BACK}, 20000, false},                  // never
        {1 + SDL_GAMEPAD_BUTTON_SOUTH, 1, 0, {BACK, SDL_GAMEPAD_BUTTON_SOUTH}, 0, true},
        {1000, 1, ~0, {BACK, R1}, 0, false},
        {1000 + (1 << 10), 1, 0, {R1}, 0, false},           // one button needs Back
        {1000 + (1 << 10), 1, 0, {BACK, R1}, 0, true},
        {1000 + (1 << 10), 1, 1 << 1, {R1}, 0, true},       // unless direct
        {1000 + (1 << 10), 0, 1 << 0, {R1}, 0, false},      // rewind direct only while rewind is on
        {1000 + (1 << 10) + (1 << 9), 1, 0, {L1, R1}, 0, true},
        {1000 + (1 << 10) + (1 << 9), 1, 0, {R1}, 0, false},
        {1000 + (1 << 26), 1, ~0, {BACK}, 0, false},
        {0, 1, ~0, {}, 0, false},
    };
    for (const Row &row : rows) {
        // The virtual pad keeps its buttons between rows, so each row releases all of them before
        // pressing its own.
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) pad.button(b, false);
        for (int b : row.held) pad.button(b, true);
        pad.axis(SDL_GAMEPAD_AXIS_LEFTY, row.left_y);
        g_direct_shortcut_allowed = row.direct_bits;
        EXPECT_EQ(hotkey_shortcut_down(row.hotkey, row.code), row.down) << "code " << row.code;
    }
    // A process-wide setting: left as it is, it would let one-button shortcuts work without Back
    // in later tests.
    g_direct_shortcut_allowed = 0;

    // Button 10 becomes the mask 1 << 10. With -1 there is no direct button and the default is
    // 1000, an empty mask, which the table above shows is not down even with Back and R1 held.
    g_title_direct_button = 10;
    EXPECT_EQ(title_pad_default(), 1000 + (1 << 10));
    g_title_direct_button = -1;
    EXPECT_EQ(title_pad_default(), 1000);
}

}  // namespace
