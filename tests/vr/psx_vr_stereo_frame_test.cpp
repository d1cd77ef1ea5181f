// The stereo plug-in's frame on the real render-pass engine and OpenGL
// renderer: synthetic guest RAM holds the game's display, world, camera and
// ordering-table records, and a test dispatch table stands in for the game's
// routines, logging their arguments outside guest memory and drawing a
// marker per eye through GP0. The headset is the scripted OpenXR runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brv_vr_aim.h"
#include "brv_vr_hud.h"
#include "frame_trace.h"
#include "gl_test_window.h"
#include "psx_vr_stereo_internal.h"
#include "vr_aim_world.h"
#include "vr_stereo_scene.h"
#include "vr_tree_world.h"
#include "xr_testdouble.h"

namespace psx_vr_stereo_frame_test {

using namespace vr_stereo_scene;

// Builds the log that one eye pass should leave, in drawing order. With all_steps the list has
// nine calls; without it the four steps that the draw mask gates drop out and five remain. Tests
// join the list for eye 0 to the list for eye 1, so the order between the eyes is checked too.
std::vector<Call> scene_calls(int eye, bool all_steps) {
    std::vector<Call> calls = {{0x80017348u, 0x8009A630u + 184u, 0, 0, eye}, {0x80050548u, kScene, 0, 0, eye}};
    if (all_steps) {
        calls.push_back({0x80088368u, 0x8009A620u, 0, 0, eye});
        calls.push_back({0x80089A0Cu, 0x8009A620u, 0, 0, eye});
    }
    calls.push_back({0x80064550u, 0, 0, 0, eye});
    if (all_steps) calls.push_back({0x8005F86Cu, kOt, 1, 0, eye});
    calls.push_back({kWorldRoutine, 0x8009A620u, kWorldList, 0, eye});
    if (all_steps) calls.push_back({0x8008019Cu, kCamera, 0x8009A620u, 0, eye});
    // The table is handed over by its word 511, since 0x7FC / 4 = 511: on this console an ordering
    // table is walked from its highest entry down.
    calls.push_back({0x800172D8u, kOt + 0x7FCu, 0, 0, eye});
    return calls;
}

// Turns a call log into text, so a failed comparison prints readable lines and shows where the
// order broke. The ofx and ofy of a call are left out, so a test that cares about them must
// compare them itself. The longest possible line is well under the 96 bytes of the buffer.
std::string describe(const std::vector<Call> &calls) {
    std::string out;
    char line[96];
    for (const Call &c : calls) {
        std::snprintf(line, sizeof line, "eye %d %08X(%08X, %08X, %08X)\n", c.eye, c.address, c.a0, c.a1, c.a2);
        out += line;
    }
    return out;
}

// Red and blue of the pixel at the middle of each eye's marker.
struct MarkerColours {
    int left_red, left_blue, right_red, right_blue;
};
// Samples the middle row at a quarter-like offset inside each half: at width 512 the columns are
// 80 and 336 (256 + 80), at width 1536 they are 240 and 1008. The buffer must hold w * h RGBA
// pixels; nothing here checks its size.
MarkerColours markers(const std::vector<u8> &rgba, int w, int h) {
    // The row is widened to size_t before the multiplication, so the byte offset is not computed
    // in int.
    const auto px = [&](int x) { return &rgba[(std::size_t(h / 2) * w + x) * 4]; };
    const int lx = 80 * w / 512, rx = 336 * w / 512;
    return {px(lx)[0], px(lx)[2], px(rx)[0], px(rx)[2]};
}

// Unset at every start and at teardown, because environment variables belong to the whole process
// and would otherwise carry over into the next test's options.
const char *const kOptions[] = {
    "PSX_VR_STEREO",   "PSX_VR_OPENXR",      "PSX_VR_DRAW_MASK",    "PSX_VR_STEREO_FAULT", "PSX_VR_WEAPON_MP_CONTROL",
    "PSX_VR_MOVEMENT", "PSX_VR_WEAPON_POSE", "PSX_VR_HEAD_FRUSTUM", "PSX_FRAME_TRACE"};

class PsxVrStereoFrame : public testing::Test {
protected:
    // The OpenXR loader consults this variable when it looks for a runtime, so it has to be set
    // before any test creates an instance. The headset fixture inherits the method and gets the
    // same runtime.
    static void SetUpTestSuite() { setenv("XR_RUNTIME_JSON", VX_XR_TESTDOUBLE_MANIFEST, 1); }
    void SetUp() override {
        // Without a window the test is skipped, yet googletest still calls TearDown, which
        // therefore has to cope with a null window and a machine that was not set up.
        window = gl_test_window(3, 3, 512, 240);
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        testing::internal::CaptureStdout();
        const int ok = machine.set_up(window);
        // The capture is closed before the result is asserted. A fatal assertion in between would
        // leave it open, and googletest aborts when a second capture of the same stream begins.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1);
        xrtd_reset();
        // With eye images of 512 x 240 the headset tests can read the submitted textures at the
        // same size, and with the same marker columns, as the guest's picture.
        xrtd_set_recommended_size(512, 240);
    }
    // The order matters: the variables are cleared first so that the options read two lines later
    // no longer hold them, the renderer shuts down before the live OpenXR handles are counted, and
    // the window goes last because the OpenGL shutdown still needs it.
    void TearDown() override {
        for (const char *name : kOptions) unsetenv(name);
        VexilCastV4::mod_clear_registered_plugins();
        vr_stereo_reset_for_test(vr_stereo_read_options());
        brv_vr_aim_reset_for_test();
        psx_frame_trace_set_enabled(0);
        if (!window) return;
        testing::internal::CaptureStdout();
        machine.tear_down();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(xrtd_live_handles(), 0u) << "the renderer's shutdown ends the session";
        SDL_DestroyWindow(window);
    }
    // Registers with the options and activates, as a session does.
    void start(std::vector<std::pair<const char *, const char *>> env) {
        // The old names are cleared, then the new values are set, and only then are the options
        // read: a variable set after that point would not reach the state built here. This also
        // lets a test call start repeatedly, once per case, without the previous case's listed
        // options.
        for (const char *name : kOptions) unsetenv(name);
        for (const auto &[name, value] : env) setenv(name, value, 1);
        vr_stereo_reset_for_test(vr_stereo_read_options());
        testing::internal::CaptureStdout();
        start_plugin();
        testing::internal::GetCapturedStdout();
    }
    // Runs the plug-in's hook at a guest address and returns its result: 1 when a stereo pair was
    // drawn, 0 when the game keeps the frame. The null check is an EXPECT because fatal assertions
    // need a function that returns void.
    static u32 frame(u32 address = 0x80090B80u) {
        EXPECT_NE(hook_at(address), nullptr);
        return run_frame(address);
    }
    static void vblank() { VexilCastV4::mod_invoke_vblank_plugin(PSX_VR_STEREO_PLUGIN_ID); }
    SDL_Window *window = nullptr;
    Machine machine;
};

TEST_F(PsxVrStereoFrame, DesktopPairDrawsBothEyesInTheGameOrder) {
    start({{"PSX_VR_STEREO", "1"}});
    single_player_world();
    ASSERT_EQ(frame(), 1u);
    // Only the pose differs between the eyes: ±24 units in x, the guest's own projection.
    const VAVEreRenderView &left = *psx_vr_stereo_eye_view(0), &right = *psx_vr_stereo_eye_view(1);
    EXPECT_EQ(left.view_mode, 0u);
    EXPECT_EQ(right.view_mode, 0u);
    // The sign of the left eye's offset is left open here; the next check only demands that the
    // right eye mirrors it, which puts the eyes 48 units apart.
    EXPECT_EQ(std::abs(left.translation[0]), 24);
    EXPECT_EQ(right.translation[0], -left.translation[0]);
    EXPECT_EQ(left.translation[1], 0);
    EXPECT_EQ(left.translation[2], 0);
    EXPECT_EQ(left.view_h, 400u);

    // Eye 0 must finish its whole list before eye 1 begins; an interleaved log would fail the
    // comparison.
    std::vector<Call> expected = scene_calls(0, true);
    for (const Call &c : scene_calls(1, true)) expected.push_back(c);
    EXPECT_EQ(describe(g_calls), describe(expected));

    // The published pair holds each eye's own marker.
    const GlStereoPair &pair = s_stereo_pair[s_stereo_current];
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye);
        const MarkerColours m = markers(gl_texture_pixels(pair.tex[eye], pair.width[eye], pair.height[eye]),
                                        pair.width[eye], pair.height[eye]);
        // A 5-bit channel at its maximum of 31 becomes 248 when shifted to 8 bits and 255 when the
        // low bits are filled in, so the bound accepts both expansions.
        EXPECT_GE(eye == 0 ? m.left_red : m.right_blue, 248) << "the 15-bit full colour";
        // Looks for the other eye's colour at the other eye's marker. Swapped or mixed images
        // would leave it above zero.
        EXPECT_EQ(eye == 0 ? m.right_blue : m.left_red, 0);
    }
    EXPECT_EQ(vr_stereo_state_for_test().native_state, 0) << "a stereo frame leaves the flat picture";
}

TEST_F(PsxVrStereoFrame, DrawMaskZeroKeepsOnlyTheUngatedSteps) {
    start({{"PSX_VR_STEREO", "1"}, {"PSX_VR_DRAW_MASK", "0"}});
    single_player_world();
    ASSERT_EQ(frame(), 1u);
    std::vector<Call> expected = scene_calls(0, false);
    for (const Call &c : scene_calls(1, false)) expected.push_back(c);
    EXPECT_EQ(describe(g_calls), describe(expected));
}

TEST_F(PsxVrStereoFrame, MultiplayerSplitViewDrawsTheEyeRectangle) {
    start({{"PSX_VR_STEREO", "1"}, {"PSX_VR_WEAPON_MP_CONTROL", "1"}});
    multiplayer_world();
    ASSERT_EQ(frame(0x8008CE50u), 1u);
    std::vector<Call> expected;
    for (int eye = 0; eye < 2; ++eye) {
        expected.push_back({0x80017348u, 0x8009697Cu + 184u, 0, 0, eye});
        expected.push_back({0x800515F0u, kMpList, 0, 0, eye});
        expected.push_back({kMpWorldRoutine, 0x8009696Cu, kMpWorld, 0, eye});
        expected.push_back({0x800172D8u, kMpOt + 0x7FCu, 0, 0, eye});
    }
    EXPECT_EQ(describe(g_calls), describe(expected));
    // The projection centre is not part of the described text, so it is checked apart. The GTE
    // keeps it in 16.16 fixed point: 256 is the middle of 512 columns, and 60 the middle of a
    // 120-line half of the screen.
    for (const Call &c : g_calls)
        if (c.address == kMpWorldRoutine) {
            EXPECT_EQ(c.ofx, 256u << 16);
            EXPECT_EQ(c.ofy, 60u << 16);
        }
    // Without the multiplayer code resident the hook leaves the game alone.
    g_calls.clear();
    // Clearing this one word is enough for the hook to return 0 and call none of the game's
    // routines.
    w32(0x80045908u, 0);
    EXPECT_EQ(frame(0x8008CE50u), 0u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(PsxVrStereoFrame, UnacceptedDisplayFallsBackToTheFlatPictureAfterFourVblanks) {
    start({{"PSX_VR_STEREO", "1"}});
    single_player_world();
    ASSERT_EQ(frame(), 1u);
    ASSERT_EQ(vr_stereo_state_for_test().native_state, 0);
    display_record(0x8009A7A0u, 512, 224);
    // The state is checked before each vblank, so the loop proves that three vblanks are not yet
    // enough: on the pass with v = 4 it is still 0, and only the fourth vblank after it switches
    // to the flat picture.
    for (int v = 1; v <= 4; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(frame(), 0u) << "no stereo frame at 512 x 224";
        EXPECT_EQ(vr_stereo_state_for_test().native_state, 0);
        vblank();
    }
    EXPECT_EQ(vr_stereo_state_for_test().native_state, 1);
    EXPECT_EQ(s_stereo_mode, 0) << "presentation mode 0: the flat native surface";
    // The way back needs no waiting: the first accepted frame draws a pair and leaves the flat
    // picture at once.
    display_record(0x8009A7A0u, 512, 240);
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(vr_stereo_state_for_test().native_state, 0);
    EXPECT_EQ(s_stereo_mode, 1);
}

TEST_F(PsxVrStereoFrame, EachStereoFaultFiresOnceAndTheEngineRollsItBack) {
    struct Case {
        const char *fault;
        u64 watchdogs;  // 1 when the fault charges the overrun
    };
    // Fault 1 fails the eye without an overrun, while faults 2 and 3 must each raise the watchdog
    // count by exactly one.
    for (const Case &c : {Case{"1", 0}, Case{"2", 1}, Case{"3", 1}}) {
        SCOPED_TRACE(c.fault);
        // The cases share one machine, so the render-pass session is reset to keep one case's
        // failed pass from influencing the next.
        render_pass_reset_session();
        start({{"PSX_VR_STEREO", "1"}, {"PSX_VR_STEREO_FAULT", c.fault}});
        single_player_world();
        ASSERT_EQ(frame(), 1u) << "faults wait for a first good pair";
        RenderPassStats stats_before{};
        render_pass_get_stats(&stats_before);
        // Taken after the good pair and right before the failing one, so any difference afterwards
        // comes from the failed pair alone.
        const Bytes before = state_raw_capture();
        const u64 hash_before = state_hash(&g_state_cpu);
        testing::internal::CaptureStderr();
        EXPECT_EQ(frame(), 0u) << "the right eye failed";
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(vr_stereo_state_for_test().stereo_fault_injected, 1);
        EXPECT_EQ(vr_stereo_state_for_test().watchdog_fired, int(c.watchdogs));
        EXPECT_EQ(state_hash(&g_state_cpu), hash_before);
        EXPECT_EQ(state_raw_capture(), before) << "the machine is as it was before the pair";
        RenderPassStats stats_after{};
        render_pass_get_stats(&stats_after);
        // Compared as a difference, so the check does not depend on what the counter held when the
        // case began.
        EXPECT_EQ(stats_after.watchdog, stats_before.watchdog + c.watchdogs);
        EXPECT_EQ(frame(), 1u) << "the fault fires once";
        EXPECT_EQ(frame(), 1u);
    }
}

// The probe pass as the frame-wait hook runs it at a planned phase.
TEST_F(PsxVrStereoFrame, ProbePassWatchdogFiresOnceAndClearOnlyDrawsTheClear) {
    start({{"PSX_VR_PASS_PROBE", "1"}, {"PSX_VR_PASS_WATCHDOG", "1"}, {"PSX_VR_PASS_DRAW", "2"}});
    single_player_world();
    // Mono passes are shown by flip-aware frame blending, once it holds a real frame.
    testing::internal::CaptureStderr();
    gl_renderer_set_interpolation(1, 60, 120, 30, 2);
    gl_renderer_set_interpolation_source(1);
    testing::internal::GetCapturedStderr();
    gl_renderer_present_vram(0, 0, 512, 240, 0, 0);
    // Gives the engine some pass costs to go by. The status is then asserted to be 0, so an engine
    // that is not ready shows up here and not as a missing probe run further down.
    for (int i = 0; i < 3; ++i) gl_renderer_pass_note_cost(10);
    ASSERT_EQ(psx_mod_render_pass_status(), 0);
    const Bytes before = state_raw_capture();
    testing::internal::CaptureStderr();
    frame();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(vr_stereo_state_for_test().probe_runs, 1u) << "one planned probe pass";
    EXPECT_EQ(vr_stereo_state_for_test().watchdog_fired, 1);
    EXPECT_EQ(state_raw_capture(), before) << "the overrun pass was rolled back";
    // The overrun pass must end before any of the game's routines is logged.
    EXPECT_TRUE(g_calls.empty());
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.watchdog, 1u);
    // The probe waits for a planned phase, so presents and frames alternate until the second run
    // happens. The limit of four turns makes a probe that does not come fail the assertion below
    // instead of looping forever.
    for (int i = 0; i < 4 && vr_stereo_state_for_test().probe_runs < 2; ++i) {
        gl_renderer_present_vram(0, 0, 512, 240, 0, 0);
        frame();
    }
    ASSERT_EQ(vr_stereo_state_for_test().probe_runs, 2u);
    EXPECT_EQ(describe(g_calls), describe({{0x80017348u, 0x8009A630u + 184u, 0, 0, 0}}))
        << "draw mode 2 sets the buffer up, clears and stops";
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.watchdog, 1u) << "once per run";
    testing::internal::CaptureStderr();
    // Switches frame blending off again, undoing the setup at the top of the test.
    gl_renderer_set_interpolation(0, 60, 0, 30, 0);
    gl_renderer_set_interpolation_source(0);
    testing::internal::GetCapturedStderr();
}

constexpr vr_aim_world::WeaponModel kWeapon = {kPlayer + 0x310, 0x801D0000u, 0x801D1000u, 0x801E0000u, 0x801E0100u};

// The player holds the weapon; the GTE holds the game camera at the origin
// with the weapon draw's projection distance, as the game leaves it.
void armed_player(int weapon) {
    // Links the weapon to the camera record: its instance address goes in at +0x100, and that
    // instance lies inside the player record at +0x310.
    w32(kCamera + 8, 1);
    w32(kCamera + 0x100, kWeapon.instance);
    // The mask turns a guest address into an offset in the 2 MB of main RAM, for example
    // 0x801D0000 into 0x1D0000. The weapon number is a single byte, so its neighbours stay as they
    // are.
    g_psx_ram[(kPlayer + 0x55) & 0x1FFFFF] = u8(weapon);
    vr_aim_world::place_weapon_model(kWeapon, weapon);
    vr_tree_world::gte_camera(&g_state_cpu);
    // Control register 26 is the GTE's projection distance H. It is written after gte_camera so
    // that 133 stands whatever that call loads.
    g_state_cpu.cop2_ctrl[26] = 133;
}

// Where the laser's red at brightness 160 lies in an eye image (the markers' full red is not it).
struct LaserSpan {
    // The bounds start inside out, so the first matching pixel sets all four. With no match x0
    // stays 512 and x1 stays -1, which is why callers look at pixels before they trust the bounds.
    int pixels = 0, x0 = 512, x1 = -1, y0 = 240, y1 = -1;
};
LaserSpan laser_span(const std::vector<u8> &rgba, int w) {
    LaserSpan s;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // Brightness 160 is 20 in five bits and comes back as 160 or 165, depending on how the low
        // bits are filled. The band from 150 to 175 takes both and leaves out the markers' red of
        // 248 or more.
        if (rgba[i] < 150 || rgba[i] > 175 || rgba[i + 1] > 8 || rgba[i + 2] > 8) continue;
        const int x = int(i / 4) % w, y = int(i / 4) / w;
        ++s.pixels;
        s.x0 = std::min(s.x0, x);
        s.x1 = std::max(s.x1, x);
        s.y0 = std::min(s.y0, y);
        s.y1 = std::max(s.y1, y);
    }
    return s;
}

TEST_F(PsxVrStereoFrame, LaserShowsInEachEyeAndThePairLeavesTheGuestAsItWas) {
    start({{"PSX_VR_STEREO", "1"}, {"PSX_VR_WEAPON_POSE", "1"}});
    single_player_world();
    // The renderer's controller and hand services read a right hand 10 cm
    // right of and below the head, pointing ahead.
    vr_aim_world::reset_hands();
    // OpenXR axes in metres: x to the right, y up, and the quaternion in x, y, z, w order is the
    // identity, so the hand points along -z.
    const float grip[3] = {0.1f, -0.1f, 0}, facing[4] = {0, 0, 0, 1};
    vr_aim_world::set_pose(vr_aim_world::g_hands.pose[1][0], grip, facing);
    machine.gl_services.psx_openxr_hands = vr_aim_world::fake_hands;
    machine.gl_services.psx_openxr_input = vr_aim_world::fake_input;
    // The service table is handed over again after its hand and input entries were replaced,
    // before the first frame that is to use them.
    gl_set_services(&machine.gl_services);
    ASSERT_EQ(frame(), 1u) << "a first pair";
    struct Case {
        const char *what;
        int weapon;
        float squeeze;
        bool line;
    };
    // A squeeze of 0.9 counts as held and 0.3 as released. Weapon 7 has no line even with the grip
    // held.
    for (const Case &c :
         {Case{"grip held", 0, 0.9f, true}, Case{"grip released", 0, 0.3f, false}, Case{"weapon 7", 7, 0.9f, false}}) {
        SCOPED_TRACE(c.what);
        armed_player(c.weapon);
        vr_aim_world::g_input = PsxOpenXrInput{};
        vr_aim_world::g_input.squeeze_active[1] = 1;
        vr_aim_world::g_input.squeeze[1] = c.squeeze;
        const Bytes before = state_raw_capture();
        const u64 hash_before = state_hash(&g_state_cpu);
        ASSERT_EQ(frame(), 1u);
        EXPECT_EQ(state_hash(&g_state_cpu), hash_before);
        EXPECT_EQ(state_raw_capture(), before) << "the laser's GPU words went only into the eye images";
        // Holds in all three cases, so a missing line further down cannot be explained by a weapon
        // that was not drawn.
        EXPECT_EQ(brv_vr_laser_frame().valid, 1) << "the weapon was drawn in the hand";
        const GlStereoPair &pair = s_stereo_pair[s_stereo_current];
        LaserSpan eyes[2];
        for (int eye = 0; eye < 2; ++eye)
            eyes[eye] = laser_span(gl_texture_pixels(pair.tex[eye], pair.width[eye], pair.height[eye]), pair.width[eye]);
        if (!c.line) {
            EXPECT_EQ(eyes[0].pixels, 0);
            EXPECT_EQ(eyes[1].pixels, 0);
            continue;
        }
        for (const LaserSpan &s : eyes) {
            EXPECT_GE(s.pixels, 40);
            // From the hand below the eye line up to the far end near the horizon.
            EXPECT_LE(s.y0, 100);
            EXPECT_GE(s.y1, 126);
        }
        // The whole line lies further right in the left eye than in the right one, as a near
        // object does; the two spans may not even touch.
        EXPECT_GT(eyes[0].x0, eyes[1].x1) << "each eye draws the line from its own view of the hand";
    }
}

// A level tree under a root that spans the level: a leaf straight ahead, one
// behind the camera and one just past the right edge of the left eye's view,
// which the right eye, 48 units further right, still sees.
constexpr u32 kTree = 0x801C0000u, kLeafAhead = kTree + 0x40, kLeafBehind = kTree + 0x80, kLeafEdge = kTree + 0xC0;
constexpr u32 kUntouched = 0xDEADBEEFu;

void level_tree() {
    namespace tree = vr_tree_world;
    tree::node(kTree, tree::kAll, 0, kLeafAhead, kLeafBehind, kLeafEdge);
    tree::node(kLeafAhead, tree::kFront, 1);
    tree::node(kLeafBehind, tree::kBehind, 1);
    // The numbers decide the case. The leaf's innermost far corner is at x = 650, z = 1000. From
    // the left eye at -24 it projects to 674 * 400 / 1000 = 269.6, beyond the half width of 256;
    // from the right eye at +24 it is 626 * 400 / 1000 = 250.4, just inside.
    tree::node(kLeafEdge, tree::Box{{650, -50, 900}, {700, 50, 1000}}, 1);
    w32(kWorld + 0x10, kTree);
    w32(kVrCullMaskA, 1);
    w32(kVrCullMaskB, 1);
    w32(kVrCullH, 400);
    w32(kVrCullCleared, kUntouched);
    // The first instruction words of the cull routine. The walk replaces the routine only while
    // they match, so a level tree without them would be left to the game.
    const u32 words[4] = {0x27BDFEE0u, 0x3C02800Au, 0x3C03800Au, 0x8C42D638u};
    for (int i = 0; i < 4; ++i) w32(kVrCullRoutine + 4u * i, words[i]);
    tree::gte_camera(&g_state_cpu);
}

TEST_F(PsxVrStereoFrame, EyePassesCullTheLevelTreeWithTheirOwnViews) {
    struct Case {
        const char *what, *head_frustum;
        bool routine_as_expected;
        std::vector<u32> left, right;  // the visible leaves; empty when the game culls
        u32 stage_us;                  // the walk's time in the pair's trace: one clock step per eye
    };
    // The order inside the lists counts, as the vectors are compared element by element: the leaf
    // ahead is the root's first child but comes last. A changed routine still costs two clock
    // steps although the game does the culling; with culling off the stage stays at 0.
    const Case cases[] = {
        {"eye frustum", "1", true, {kLeafAhead}, {kLeafEdge, kLeafAhead}, 2},
        {"keep every leaf", "2", true, {kLeafBehind, kLeafEdge, kLeafAhead}, {kLeafBehind, kLeafEdge, kLeafAhead}, 2},
        {"changed routine", "1", false, {}, {}, 2},
        {"culling off", "0", true, {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start({{"PSX_VR_STEREO", "1"}, {"PSX_VR_HEAD_FRUSTUM", c.head_frustum}, {"PSX_FRAME_TRACE", "1"}});
        psx_frame_trace_set_enabled(1);
        psx_frame_trace_reset();
        single_player_world();
        level_tree();
        // Overwrites the fourth of the four words, which is enough to make the routine count as
        // changed.
        if (!c.routine_as_expected) w32(kVrCullRoutine + 12, 0);
        g_culls.clear();
        g_game_culls = 0;
        const Bytes before = state_raw_capture();
        ASSERT_EQ(frame(), 1u);
        EXPECT_EQ(state_raw_capture(), before) << "the walk's results vanish with the eye passes";
        EXPECT_EQ(brv_vr_level_root(), kTree);
        // The game's cull entry is reached once per eye in every case, whether or not the walk
        // stands in for it.
        ASSERT_EQ(g_culls.size(), 2u);
        const bool walked = !c.left.empty();
        EXPECT_EQ(g_game_culls, walked ? 0 : 2) << "the game's routine runs only when the walk does not stand in";
        for (const CullSeen &seen : g_culls) {
            SCOPED_TRACE(seen.eye);
            const std::vector<u32> &leaves = seen.eye == 0 ? c.left : c.right;
            EXPECT_EQ(seen.game_routine, walked ? 0 : 1);
            EXPECT_EQ(seen.leaves, walked ? leaves : std::vector<u32>{kGameCullLeaf});
            EXPECT_EQ(seen.count, walked ? leaves.size() : 1u);
            EXPECT_EQ(seen.cleared, walked ? 0u : kUntouched);
            EXPECT_EQ(seen.h, walked ? 400u : 0u) << "the walk hands the GTE the game's projection distance";
        }
        PsxFrameTraceRecord records[4] = {};
        const u32 n = psx_frame_trace_read(records, 4);
        ASSERT_GE(n, 1u);
        // The trace was reset at the start of the case, and the last record read is the one
        // examined.
        EXPECT_EQ(records[n - 1].stages_us[28], c.stage_us);
    }
}

class PsxVrStereoHeadset : public PsxVrStereoFrame {
protected:
    // Activated with OpenXR, the session brought up and READY.
    void start_headset() {
        start({{"PSX_VR_OPENXR", "1"}, {"PSX_VR_MOVEMENT", "0"}});
        single_player_world();
        EXPECT_EQ(vr_stereo_state_for_test().native_state, 1) << "the flat fallback until a stereo frame";
        // This frame runs before the runtime reports READY; the event pushed after it is there for
        // the following frames to pick up, so tests must expect a few frames before the first
        // pair.
        frame();
        xrtd_push_state(XR_SESSION_STATE_READY);
    }
};

TEST_F(PsxVrStereoHeadset, SubmittedEyeImagesShowEachEyesMarkers) {
    start_headset();
    u32 pairs = 0;
    // The session needs some frames to get going, so up to four are tried. If none yields a pair,
    // the assertion prints the stage the session had reached.
    for (int i = 0; i < 4 && !pairs; ++i) pairs = frame();
    ASSERT_EQ(pairs, 1u) << gl_xr_test_stats().stage;
    const PsxOpenXrStats s = gl_xr_test_stats();
    EXPECT_EQ(s.submitted_source, 1u) << "the pair drawn in the frame";
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye);
        // Reads the texture that was released to the runtime, not the renderer's own pair, so the
        // copy into the swapchain is covered as well.
        const MarkerColours m = markers(gl_texture_pixels(xrtd_released_texture(eye), 512, 240), 512, 240);
        EXPECT_GE(eye == 0 ? m.left_red : m.right_blue, 248) << "the 15-bit full colour";
        EXPECT_EQ(eye == 0 ? m.right_blue : m.left_red, 0);
    }
}

TEST_F(PsxVrStereoHeadset, MenuShowsTheFlatPictureOnAQuad) {
    start_headset();
    w32(0x8009A61Cu, 1);
    u32 pairs = 0;
    for (int i = 0; i < 4 && !pairs; ++i) pairs = frame();
    // The menu still counts as a pair, although both eyes get the same view.
    ASSERT_EQ(pairs, 1u) << gl_xr_test_stats().stage;
    for (int eye = 0; eye < 2; ++eye) {
        const VAVEreRenderView &v = *psx_vr_stereo_eye_view(eye);
        EXPECT_EQ(v.struct_size, 176u);
        // Rotations are fixed point with 4096 as 1.0, so the three diagonal entries describe an
        // identity matrix. Together with the zero x offset in both eyes this leaves no parallax
        // between them.
        EXPECT_EQ(v.rotation[0], 4096);
        EXPECT_EQ(v.rotation[4], 4096);
        EXPECT_EQ(v.rotation[8], 4096);
        EXPECT_EQ(v.rotation[1], 0);
        EXPECT_EQ(v.translation[0], 0);
        EXPECT_EQ(v.projective, 0u);
    }
    const PsxOpenXrStats s = gl_xr_test_stats();
    EXPECT_DOUBLE_EQ(s.quad_distance_m, 2.0);
    EXPECT_DOUBLE_EQ(s.quad_width_m, 2.0);
    EXPECT_DOUBLE_EQ(s.quad_height_m, 1.5);
}

TEST_F(PsxVrStereoHeadset, FailedHudCaptureHandsTheHudTwoEmptyPointers) {
    // This name is not in kOptions, so start leaves it set and the test has to unset it at its
    // end.
    setenv("PSX_VR_WRIST_HUD", "1", 1);
    start_headset();
    // The game's HUD routine is the expected one, but the camera has no player.
    w32(0x80060AFCu, 0x3C02800Au);
    w32(0x80060B00u, 0x8C42A5E0u);
    w32(kCamera + 0x388, 0);
    // Starts at -1, a value that differs from both answers, so a flag that was not written cannot
    // pass for 0 or 1.
    int had_images = -1;
    const u64 before = brv_vr_hud_handoffs(nullptr);
    // Stops at the first frame that moves the handoff count, since the first frames may pass
    // before the session is running.
    for (int i = 0; i < 4 && brv_vr_hud_handoffs(&had_images) == before; ++i) frame();
    ASSERT_GT(brv_vr_hud_handoffs(&had_images), before);
    EXPECT_EQ(had_images, 0) << "two empty pointers";
    EXPECT_EQ(brv_vr_hud_native_ready(), 0u);
    // With a player the capture succeeds and hands both images over.
    w32(kCamera + 0x388, kPlayer);
    const u64 failed = brv_vr_hud_handoffs(nullptr);
    frame();
    // One frame gives exactly one handoff, so the images reported next belong to that frame.
    EXPECT_EQ(brv_vr_hud_handoffs(&had_images), failed + 1);
    EXPECT_EQ(had_images, 1);
    unsetenv("PSX_VR_WRIST_HUD");
    brv_vr_hud_reset_for_test();
}

}  // namespace psx_vr_stereo_frame_test
