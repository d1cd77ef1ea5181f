// The mods' input reads and the debug server's injections, which go through
// SDL's queue into the normal event pump.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <vector>

#include "host_events.h"
#include "host_osd.h"
#include "host_frame.h"
#include "host_input_services.h"
#include "host_services.h"
#include "host_state.h"
#include "input_test_util.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "sio.h"
#include "sio_pad.h"

namespace {

// A bit position as the reported mask uses it, where a set bit means pressed. The pad state is the
// other way round, so pressing the button alone is written as the complement, 0xBFFF.
constexpr u16 CROSS = 1u << 14;

// SDL is started once for the whole suite, and its event queue is shared by the tests. Pad 0
// begins as the only offline pad, connected and digital, because the digital read refuses other
// setups.
class HostInputServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { input_test_sdl_start(); }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        input_test_reset();
        g_offline_pad_count = 1;
        sio_set_pad_connected(0, 1);
        sio_set_pad_type(0, PAD_TYPE_DIGITAL, 0x80, 0x80, 0x80, 0x80);
        s_frame_count = 500;
        std::memset(&state, 0, sizeof state);
        // The size has to be filled in after the clearing, since the read refuses a state whose
        // struct_size does not match.
        state.struct_size = sizeof state;
    }
    void TearDown() override {
        g_offline_pad_count = 2;
        input_test_reset();
    }
    // One host frame: returns the reported mask, or -1 when the read had no answer.
    long next_frame() {
        ++s_frame_count;
        u32 mask = 0;
        return psx_mod_read_digital_pad(0, &state, 0, &mask) ? long(mask) : -1;
    }
    // Takes up to eight events off the queue, so a second call sees only what was pushed since.
    // SDL reports failure as a negative count, which is turned into an empty list.
    std::vector<SDL_Event> queued() {
        std::vector<SDL_Event> events(8);
        const int n = SDL_PeepEvents(events.data(), 8, SDL_GETEVENT, SDL_EVENT_FIRST, SDL_EVENT_LAST);
        events.resize(n > 0 ? n : 0);
        return events;
    }
    PsxModDigitalPadState state{};
};

TEST_F(HostInputServicesTest, DigitalPadReportsEveryPressBetweenFrames) {
    ASSERT_EQ(next_frame(), -1) << "the first read only starts the record";
    // Two full presses inside one frame cannot be shown in a single mask, so they are spread over
    // the next reads as CROSS, 0, CROSS, and then 0.
    for (int i = 0; i < 2; ++i) {
        sio_set_pad_state_slot(0, u16(~CROSS));
        sio_set_pad_state_slot(0, 0xFFFF);
    }
    EXPECT_EQ(next_frame(), CROSS);
    EXPECT_EQ(next_frame(), 0) << "a release in between";
    // Starts with a value that no read here returns, so the repeated read is shown to write the
    // mask and not just to leave it alone.
    u32 mask = 0xDEAD;
    ASSERT_EQ(next_frame(), CROSS);
    ASSERT_EQ(psx_mod_read_digital_pad(0, &state, 0, &mask), 1);
    EXPECT_EQ(mask, CROSS) << "a second read in the same frame gives the same mask";
    EXPECT_EQ(next_frame(), 0);

    sio_set_pad_state_slot(0, u16(~CROSS));
    EXPECT_EQ(next_frame(), CROSS) << "a held button stays reported";
    EXPECT_EQ(next_frame(), CROSS);
    // Together with the step inside next_frame this moves the counter by two, which leaves a gap
    // of one unread frame.
    ++s_frame_count;
    EXPECT_EQ(next_frame(), -1) << "a missed frame starts the record again";
    // The button is still held from before, so each round releases it first and then presses it,
    // giving five new presses, one above the limit of four.
    for (int i = 0; i < 5; ++i) {
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(0, u16(~CROSS));
    }
    EXPECT_EQ(next_frame(), -1) << "more than four presses in a frame cannot be told apart";
}

TEST_F(HostInputServicesTest, DigitalPadRefusesWhatItCannotRead) {
    u32 mask = 0;
    EXPECT_EQ(psx_mod_read_digital_pad(0, nullptr, 0, &mask), 0);
    EXPECT_EQ(psx_mod_read_digital_pad(0, &state, 0, nullptr), 0);
    PsxModDigitalPadState wrong{};
    wrong.struct_size = 148;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &wrong, 0, &mask), 0);

    // This first read has no answer but does mark the state valid, so the refusal that follows can
    // be seen to clear it.
    next_frame();
    ASSERT_EQ(state.valid, 1u);
    EXPECT_EQ(psx_mod_read_digital_pad(1, &state, 0, &mask), 0);
    EXPECT_EQ(state.valid, 0u) << "player 2 is not served";
    // Clearing keeps the size, so the caller can pass the same state again without preparing it.
    // The later reads in this test depend on that.
    EXPECT_EQ(state.struct_size, sizeof state);
    next_frame();
    g_offline_pad_count = 2;
    EXPECT_EQ(next_frame(), -1);
    EXPECT_EQ(state.valid, 0u);
    g_offline_pad_count = 1;
    next_frame();
    sio_set_pad_type(0, PAD_TYPE_ANALOG, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(next_frame(), -1) << "an analog pad has no press record";
}

TEST_F(HostInputServicesTest, LocalSticksOfAKeyboardPlayer) {
    set_player_device(g_players[0], "keyboard", 1);
    bool keys[512] = {};
    pad_key_state_set(keys);
    // Four distinct values away from the centre show that the read really writes all four axes,
    // each to 0x80 with no key held.
    u8 sticks[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_mod_read_local_pad_sticks(0, sticks), 1);
    EXPECT_EQ(std::vector<u8>(sticks, sticks + 4), std::vector<u8>(4, 0x80));
    EXPECT_EQ(psx_mod_read_local_pad_sticks(1, sticks), 0) << "player 2 has no device";

    host_services().netplay_active = [] { return 1; };
    std::memset(sticks, 0, 4);
    EXPECT_EQ(psx_mod_read_local_pad_sticks(0, sticks), 0);
    // Even a refused read must leave the sticks centred, so a mod that ignores the return value
    // sees no movement. The bytes were zeroed first to make this visible.
    EXPECT_EQ(std::vector<u8>(sticks, sticks + 4), std::vector<u8>(4, 0x80));
    // The key state points at an array local to this test, so it has to be withdrawn before the
    // array goes out of scope.
    pad_key_state_set(nullptr);
}

TEST_F(HostInputServicesTest, InjectedMouseQueuesMotionAndAClickOrAWheel) {
    // A last argument of 0 asks for a left click at the position, queued as motion, press and
    // release. With 1 a single wheel step follows the motion instead.
    ASSERT_EQ(psx_debug_push_host_mouse(100, 50, 0), 1);
    std::vector<SDL_Event> events = queued();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, SDL_EVENT_MOUSE_MOTION);
    EXPECT_EQ(events[0].motion.x, 100);
    EXPECT_EQ(events[0].motion.y, 50);
    EXPECT_EQ(events[0].motion.xrel, 0);
    for (int i : {1, 2}) {
        EXPECT_EQ(events[i].type, i == 1 ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP);
        EXPECT_EQ(events[i].button.button, SDL_BUTTON_LEFT);
        EXPECT_EQ(events[i].button.clicks, 1);
        EXPECT_EQ(events[i].button.x, 100);
        EXPECT_EQ(events[i].button.y, 50);
    }

    ASSERT_EQ(psx_debug_push_host_mouse(100, 50, 1), 1);
    events = queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, SDL_EVENT_MOUSE_MOTION);
    EXPECT_EQ(events[1].type, SDL_EVENT_MOUSE_WHEEL);
    EXPECT_EQ(events[1].wheel.y, 1);
    EXPECT_EQ(events[1].wheel.mouse_x, 100);
}

// SDL keeps no key state for pushed events: the pump's note holds an
// injected key in the state the pad captures read until its release.
TEST_F(HostInputServicesTest, InjectedKeyIsHeldInThePadKeyStateUntilReleased) {
    pad_key_state_set(nullptr);
    ASSERT_FALSE(pad_key_state()[SDL_SCANCODE_DOWN]);
    ASSERT_EQ(psx_debug_push_host_key("Down", 1, 0), 1);
    EXPECT_FALSE(pad_key_state()[SDL_SCANCODE_DOWN]) << "not before the pump takes it";
    drain_host_events();
    EXPECT_TRUE(pad_key_state()[SDL_SCANCODE_DOWN]);
    EXPECT_FALSE(pad_key_state()[SDL_SCANCODE_UP]);
    // A key event of a real keyboard changes nothing held by a tool.
    SDL_Event real{};
    real.type = SDL_EVENT_KEY_UP;
    real.key.scancode = SDL_SCANCODE_DOWN;
    pad_key_note_event(&real);
    EXPECT_TRUE(pad_key_state()[SDL_SCANCODE_DOWN]);
    ASSERT_EQ(psx_debug_push_host_key("Down", 0, 0), 1);
    drain_host_events();
    EXPECT_FALSE(pad_key_state()[SDL_SCANCODE_DOWN]);
}

TEST_F(HostInputServicesTest, InjectedKeysAndButtonsReachTheHotkeys) {
    EXPECT_EQ(psx_debug_push_host_key("NoSuchKey", 1, 0), 0);
    EXPECT_EQ(psx_debug_push_host_key(nullptr, 1, 0), 0);
    EXPECT_TRUE(queued().empty());
    ASSERT_EQ(psx_debug_push_host_key("F6", 1, 0), 1);
    ASSERT_EQ(psx_debug_push_host_key("F6", 0, 0), 1);
    g_video_scanlines = 0;
    drain_host_events();
    // Press and release were both queued before a single drain, and the exact list shows that the
    // hotkey acted once, on the press or the release but not both.
    EXPECT_EQ(g_osd, (std::vector<OsdMessage>{{"Scanlines on: not shown by the software renderer", 3000}}));

    EXPECT_EQ(psx_debug_push_host_button("misc1", 1), 0) << "no gamepad for player 1";
    PadHostHooks hooks{};
    // The other hooks stay empty. This one sends the sampling code's messages to g_osd, where the
    // last check of the test looks for them.
    hooks.osd_push = host_osd_push;
    pad_sampling_set_host_hooks(&hooks);
    set_player_device(g_players[0], "auto", 1);
    VirtualGamepad pad("Pad A");
    testing::internal::CaptureStdout();
    // The new virtual gamepad reaches player 1 only when the pump handles its arrival, so this
    // drain has to come before any button is injected.
    drain_host_events();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(psx_debug_push_host_button("nosuchbutton", 1), 0);
    // Drops the earlier messages, so the one expected below can only come from the injected
    // button.
    g_osd.clear();
    ASSERT_EQ(psx_debug_push_host_button("misc1", 1), 1);
    drain_host_events();
    ASSERT_EQ(g_osd.size(), 1u) << "the injected Misc button toggles the live mode";
    EXPECT_NE(g_osd[0].first.find("mode requested"), std::string::npos);
}

}  // namespace
