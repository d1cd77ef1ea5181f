// The savestate front-end on the dummy video driver: slot submits against a
// real slot folder, the menu driven by pushed key events and a virtual
// gamepad, the notify texts and the input guard after a load.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_events.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "host_savestate.h"
#include "host_services.h"
#include "host_state.h"
#include "input_guard.h"
#include "input_test_util.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "savestate.h"
#include "savestate_menu.h"

namespace {

namespace fs = std::filesystem;

// Exercises savestate submits, the slot menu, its pad chord and the input guard against a
// temporary slot folder. Menu tests call open_menu, push key events or press virtual pad buttons,
// and run one loop pass with a time they choose. Results are read from the pending request, the
// on-screen messages in g_osd and the guard deadlines, which are globals that have to be cleared
// between cases. Submitting only files a request: the tests look at what is pending and never
// carry out the load or save.
void push_key(SDL_Keycode key, bool down = true, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = key;
    e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
    e.key.mod = mod;
    e.key.repeat = repeat;
    e.key.down = down;
    ASSERT_TRUE(SDL_PushEvent(&e));
}

// Text and duration must both match, and the whole list is searched, so messages from earlier
// steps do not get in the way.
bool shown(const std::string &text, int ms) {
    for (const OsdMessage &m : g_osd)
        if (m.first == text && m.second == ms) return true;
    return false;
}

class HostSavestateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { input_test_sdl_start(); }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        input_test_reset();
        keys.fill(false);
        // The menu reads held keys from this array, not from the pushed events. A test can
        // therefore hold a key by setting its entry without sending an event.
        pad_key_state_set(keys.data());
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("vx_host_savestate_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        savestate_reset();
        savestate_configure(dir.c_str(), 1, 0x80010000u, "scph1001", 0);
        savestate_menu_slot = 0;
        savestate_menu_open_key = 0;
        savestate_menu_key_direction = 0;
    }
    void TearDown() override {
        savestate_reset();
        input_test_reset();
        savestate_menu_open = 0;
        fs::remove_all(dir);
    }
    // The content is only filler: a submit looks at whether something stands at the slot, and
    // these tests never load it.
    void make_slot(int slot) {
        const u8 bytes[16] = {1};
        ASSERT_TRUE(savestate_write_slot(slot, bytes, sizeof bytes));
    }
    // A pass that closed the menu leaves the rest of the queue for later; start clean.
    void open_menu(int slot = 0) {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
        savestate_menu_open = 1;
        savestate_menu_slot = slot;
        savestate_menu_sync_overlay();
        savestate_menu_pad_reset();
    }
    // One loop pass on the injected clock.
    void pass(u32 now) { savestate_menu_loop_pass(now); }
    // 0 nothing filed, 1 a save, 2 a load (only a load arms the guard).
    static int filed() {
        // A pending request does not tell its direction here, so the guard deadline does. A
        // deadline left from an earlier load would make a save count as 2, which is why callers
        // zero both deadlines first.
        if (!savestate_pending()) return 0;
        return g_savestate_input_guard_max_until != 0 ? 2 : 1;
    }
    int overlay_slot() {
        int open = 0, slot = 0, unavailable = 0;
        psx_savestate_menu_get_state(&open, &slot, &unavailable);
        return slot;
    }
    std::array<bool, 512> keys{};
    fs::path dir;
};

TEST_F(HostSavestateTest, LoadingAnEmptySlotShowsItsNumberAndLoadsNothing) {
    // Slots count from 0 but are shown from 1, so slot 4 is reported as "Slot 5". The second
    // argument 0 asks for a load.
    EXPECT_EQ(savestate_submit_slot(4, 0), 0);
    EXPECT_TRUE(shown("Slot 5 is empty", 1200));
    EXPECT_EQ(savestate_submit_slot(SAVESTATE_QUICK_SLOT, 0), 0);
    EXPECT_TRUE(shown("No quick save exists", 1200));
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u) << "nothing loaded, no guard";

    make_slot(4);
    EXPECT_EQ(savestate_submit_slot(4, 0), 1);
    EXPECT_NE(savestate_pending(), 0);
    EXPECT_NE(g_savestate_input_guard_max_until, 0u) << "a load arms the guard";

    // Something that is no save is not called empty: its load says what it is.
    for (const int slot : {6, SAVESTATE_QUICK_SLOT}) {
        savestate_reset();
        savestate_configure(dir.c_str(), 1, 0x80010000u, "scph1001", 0);
        char path[700];
        ASSERT_TRUE(savestate_slot_path(slot, path, sizeof path));
        // A directory at the slot's file path exists without being a save. The submit must accept
        // it and show no "empty" message.
        fs::create_directories(path);
        g_osd.clear();
        EXPECT_EQ(savestate_submit_slot(slot, 0), 1) << slot;
        EXPECT_TRUE(g_osd.empty()) << g_osd.front().first;
    }
}

// A slot folder whose paths are long (but within the system's limits) is
// looked at whole: what stands at a slot is loaded to say what it is, and
// only a slot with nothing there is called empty.
TEST_F(HostSavestateTest, SlotAtALongPathIsLookedAtWhole) {
    fs::path deep = dir;
    // Five names of 200 characters, each with a separator, add 1005 characters to the path, yet
    // each name stays below the usual limit of 255 for one component.
    for (int i = 0; i < 5; ++i) deep /= std::string(200, char('a' + i));
    ASSERT_GT(deep.native().size(), 1000u);
    savestate_reset();
    savestate_configure(deep.c_str(), 1, 0x80010000u, "scph1001", 0);
    std::string path;
    ASSERT_TRUE(savestate_slot_file(6, "pst", &path));
    fs::create_directories(path);
    g_osd.clear();
    EXPECT_EQ(savestate_submit_slot(6, 0), 1);
    EXPECT_TRUE(g_osd.empty()) << g_osd.front().first;

    savestate_reset();
    savestate_configure(deep.c_str(), 1, 0x80010000u, "scph1001", 0);
    EXPECT_EQ(savestate_submit_slot(7, 0), 0);
    EXPECT_TRUE(shown("Slot 8 is empty", 1200));
}

TEST_F(HostSavestateTest, NetplayPeerThatIsNotHostIsRefused) {
    // The service only says that netplay is active, which is enough for this side to count as a
    // peer that is not the host. Slot 2 is filled first, so the refusal cannot come from an empty
    // slot.
    host_services().netplay_active = [] { return 1; };
    make_slot(2);
    EXPECT_EQ(savestate_submit_slot(2, 1), 0);
    EXPECT_EQ(savestate_submit_slot(2, 0), 0);
    // One message for each refused direction, save and load.
    ASSERT_EQ(g_osd.size(), 2u);
    EXPECT_TRUE(shown("Save states are host-only in netplay", 1500));
    EXPECT_EQ(savestate_pending(), 0);
    open_menu();
    int open = 0, slot = 0, unavailable = 0;
    psx_savestate_menu_get_state(&open, &slot, &unavailable);
    EXPECT_TRUE(unavailable);
}

// Outcomes without a known cause (the causes come from the files, shown
// through the program); a failure stays up longer.
TEST_F(HostSavestateTest, NotifyTexts) {
    // Slot 12 is the quick slot and has its own wording, while slot 11 is an ordinary one shown as
    // "slot 12".
    struct Row {
        int is_load, slot, ok;
        const char *text;
    } rows[] = {
        {0, 2, 1, "Saved slot 3"},      {0, 12, 1, "Quick saved"},      {1, 0, 1, "Loaded slot 1"},
        {1, 12, 1, "Quick loaded"},     {0, 11, 0, "Save failed: slot 12"}, {0, 12, 0, "Quick save failed"},
        {1, 9, 0, "Load failed: slot 10"}, {1, 12, 0, "Quick load failed"},
    };
    for (const Row &r : rows) {
        g_osd.clear();
        // Zeroed for each row so that an armed guard can only come from this call. Just the
        // successful loads may arm it.
        g_savestate_input_guard_max_until = 0;
        psx_frontend_on_savestate_notify(r.is_load, r.slot, r.ok);
        ASSERT_EQ(g_osd.size(), 1u) << r.text;
        EXPECT_EQ(g_osd[0], OsdMessage(r.text, r.ok ? 2000 : 3000));
        EXPECT_EQ(g_savestate_input_guard_max_until != 0, r.is_load && r.ok) << r.text;
    }
    g_osd.clear();
    psx_frontend_on_savestate_refused(1, 3, "State is from another disc");
    EXPECT_EQ(g_osd.at(0), OsdMessage("State is from another disc", 3000));
}

TEST_F(HostSavestateTest, MenuKeysSelectStepAndSubmit) {
    open_menu();
    // The digit row continues past 9: 0 picks slot 9, minus 10 and equals 11. The last pick leaves
    // slot 0 selected, so the Left below starts at the wrap.
    const std::pair<SDL_Keycode, int> picks[] = {{SDLK_5, 4}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11}, {SDLK_1, 0}};
    for (const auto &[key, slot] : picks) {
        push_key(key);
        pass(1000);
        EXPECT_EQ(savestate_menu_slot, slot);
        EXPECT_EQ(overlay_slot(), slot) << "the overlay follows";
    }
    push_key(SDLK_LEFT);
    pass(1000);
    EXPECT_EQ(savestate_menu_slot, 11) << "slot 0 wraps to 11";
    push_key(SDLK_RIGHT);
    pass(1010);
    EXPECT_EQ(savestate_menu_slot, 0);

    // Held Right steps at most every 160 ms.
    keys[SDL_SCANCODE_RIGHT] = true;
    // No event is sent, only the key state is set. The first pass steps at once, 2100 is 100 ms
    // later and does nothing, and 2160 is exactly 160 ms later and steps again.
    pass(2000);
    EXPECT_EQ(savestate_menu_slot, 1);
    pass(2100);
    EXPECT_EQ(savestate_menu_slot, 1);
    pass(2160);
    EXPECT_EQ(savestate_menu_slot, 2);
    pass(2320);
    EXPECT_EQ(savestate_menu_slot, 3);
    keys[SDL_SCANCODE_RIGHT] = false;
    pass(2330);
    EXPECT_EQ(savestate_menu_slot, 3);
    ASSERT_TRUE(savestate_menu_open);

    // Each submit closes the menu once accepted.
    struct Row {
        SDL_Keycode key;
        SDL_Keymod mod;
        u32 op;  // 1 load, 0 save
    } submits[] = {{SDLK_RETURN, SDL_KMOD_LSHIFT, 0}, {SDLK_S, SDL_KMOD_NONE, 0},
                   {SDLK_RETURN, SDL_KMOD_NONE, 1},   {SDLK_L, SDL_KMOD_NONE, 1}, {SDLK_SPACE, SDL_KMOD_NONE, 1}};
    // The three loads need something at slot 3, otherwise they would be refused as empty and the
    // menu would stay open.
    make_slot(3);
    for (const Row &r : submits) {
        // Drops the request filed by the previous row, which would otherwise still be pending and
        // hide a submit that did nothing.
        savestate_reset();
        savestate_configure(dir.c_str(), 1, 0x80010000u, "scph1001", 0);
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        open_menu(3);
        push_key(r.key, true, r.mod);
        pass(3000);
        EXPECT_FALSE(savestate_menu_open) << SDL_GetKeyName(r.key);
        EXPECT_EQ(filed(), r.op ? 2 : 1) << SDL_GetKeyName(r.key);
    }
}

TEST_F(HostSavestateTest, OpeningKeyStillHeldDoesNotClose) {
    open_menu();
    // Set by hand to the state after F7 opened the menu. Until F7 is released, both a repeat and a
    // plain press are ignored. The release clears the field, and only the next press closes the
    // menu.
    savestate_menu_open_key = SDLK_F7;
    push_key(SDLK_F7, true, SDL_KMOD_NONE, true);
    push_key(SDLK_F7);
    pass(100);
    EXPECT_TRUE(savestate_menu_open);
    push_key(SDLK_F7, false);
    pass(110);
    EXPECT_EQ(savestate_menu_open_key, 0);
    push_key(SDLK_F7);
    pass(120);
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_TRUE(shown("Save states closed", 800));

    for (SDL_Keycode key : {SDLK_ESCAPE, SDLK_BACKSPACE}) {
        open_menu();
        push_key(key);
        pass(200);
        EXPECT_FALSE(savestate_menu_open) << SDL_GetKeyName(key);
    }
}

TEST_F(HostSavestateTest, GamepadLoadsSavesAndCloses) {
    set_player_device(g_players[0], "auto", 1);
    VirtualGamepad pad("Pad A");
    testing::internal::CaptureStdout();
    // The new pad reaches the host as an SDL event, so the queue has to be drained before player 1
    // owns it.
    drain_host_events();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    make_slot(6);

    struct Row {
        int button;
        bool open_after;
        int pending;  // 0 none, 1 save, 2 load
    } rows[] = {{SDL_GAMEPAD_BUTTON_SOUTH, false, 2}, {SDL_GAMEPAD_BUTTON_WEST, false, 1},
                {SDL_GAMEPAD_BUTTON_EAST, false, 0}};
    for (const Row &r : rows) {
        savestate_reset();
        savestate_configure(dir.c_str(), 1, 0x80010000u, "scph1001", 0);
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        open_menu(6);
        // A pass with no button down comes first, so the press that follows is seen as new and not
        // as one held over from before the menu opened.
        pass(100);
        ASSERT_TRUE(savestate_menu_open);
        pad.button(r.button, true);
        pass(120);
        EXPECT_EQ(bool(savestate_menu_open), r.open_after) << r.button;
        EXPECT_EQ(filed(), r.pending) << r.button;
        // Released before the next row opens the menu again. That row starts with no button held.
        pad.button(r.button, false);
        pass(130);
    }

    // Held from the menu: the guest sees nothing until released, 700 ms at the latest.
    PadHostHooks hooks{};
    hooks.savestate_guard_predicate = savestate_input_guard_active;
    pad_sampling_set_host_hooks(&hooks);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    host_input_guard_arm();
    EXPECT_EQ(pad_ext_guard_active(nullptr), 1);
    // The guard runs on real time, not on the injected clock, hence the sleeps. The two add up to
    // at least 720 ms, just past the 700 ms maximum, with the button held throughout.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(pad_ext_guard_active(nullptr), 1) << "still held past the minimum";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(pad_ext_guard_active(nullptr), 0) << "the maximum ends it";
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);

    host_input_guard_arm();
    // Long enough to pass the minimum, far from the maximum. The guard is still active only
    // because the button is down, so the release ends it at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(95));
    EXPECT_EQ(pad_ext_guard_active(nullptr), 1);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    EXPECT_EQ(pad_ext_guard_active(nullptr), 0) << "released after the minimum";
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    // Takes the guard predicate out again so that later tests sample pads without it.
    pad_sampling_set_host_hooks(nullptr);
}

TEST_F(HostSavestateTest, PadChordTogglesTheMenuOutsideIt) {
    set_player_device(g_players[0], "auto", 1);
    VirtualGamepad pad("Pad A");
    testing::internal::CaptureStdout();
    drain_host_events();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    // A chord is stored as 1000 plus one bit per button. Back is button 4 (16) and the right
    // shoulder button 10 (1024), so this is 1000 + 16 + 1024 = 2040, the value written again at
    // the end.
    g_hotkey_pad_save_state_menu = 1000 + (1 << SDL_GAMEPAD_BUTTON_BACK) + (1 << SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
    savestate_menu_open = 0;
    savestate_menu_ignore_toggle_release = 0;
    const auto chord = [&](bool down) {
        pad.button(SDL_GAMEPAD_BUTTON_BACK, down);
        pad.button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, down);
        // Refreshes SDL's button state directly, since no event pass runs between these steps.
        SDL_UpdateGamepads();
    };

    pad.button(SDL_GAMEPAD_BUTTON_BACK, true);  // half the chord does nothing
    SDL_UpdateGamepads();
    savestate_menu_pad_toggle();
    EXPECT_FALSE(savestate_menu_open);
    chord(true);
    savestate_menu_pad_toggle();
    EXPECT_TRUE(savestate_menu_open);
    EXPECT_TRUE(savestate_menu_ignore_toggle_release) << "the menu waits for the opening chord's release";
    EXPECT_EQ(savestate_menu_open_key, 0);
    savestate_menu_pad_toggle();
    EXPECT_TRUE(savestate_menu_open) << "held is not pressed again";

    // The toggle acts on the change from up to down. It has to see the released chord once before
    // a second press can count.
    chord(false);
    savestate_menu_pad_toggle();
    chord(true);
    savestate_menu_pad_toggle();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_TRUE(shown("Save states closed", 800));

    // With the rewind strip open the chord is left to it.
    chord(false);
    savestate_menu_pad_toggle();
    host_services().rewind_is_open = [] { return 1; };
    chord(true);
    savestate_menu_pad_toggle();
    EXPECT_FALSE(savestate_menu_open);
    host_services().rewind_is_open = nullptr;
    // Releases the chord and lets the toggle see it, so no held state is carried into a later
    // test.
    chord(false);
    savestate_menu_pad_toggle();
    g_hotkey_pad_save_state_menu = 2040;
}

}  // namespace
