// The stereo plug-in without a renderer: its options and derived settings,
// the registration with the mod runtime, the activation's controller hand-off
// and the probes' counting and logging.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "interpreted_game.h"
#include "mod_plugins.h"
#include "pad_sampling.h"
#include "psx_memory.h"
#include "psx_vr_stereo.h"
#include "psx_vr_stereo_internal.h"

namespace psx_vr_stereo_test {

using namespace VexilCastV4;

using Env = std::vector<std::pair<const char *, const char *>>;

// ScopedEnv clears exactly these names. An option that a case sets but that is missing here would
// stay in the process environment and change the cases that run later.
const char *const kAllOptions[] = {"PSX_VR_PROJECTIVE",
                                   "PSX_VR_PROBE",
                                   "PSX_FRAME_TRACE",
                                   "PSX_VR_TARGET",
                                   "PSX_VR_AXIS",
                                   "PSX_VR_OFFSET",
                                   "PSX_VR_STEREO",
                                   "PSX_VR_OPENXR",
                                   "PSX_VR_MOVEMENT",
                                   "PSX_VR_WORLD_SCALE",
                                   "PSX_VR_UNITS_PER_METER",
                                   "PSX_VR_EYE_OFFSET",
                                   "PSX_VR_IPD_MM",
                                   "PSX_VR_HEAD_POSITION",
                                   "PSX_VR_LASER_SIGN",
                                   "PSX_VR_WEAPON_MP_CONTROL",
                                   "PSX_VR_PASS_DRAW",
                                   "PSX_VR_PASS_WATCHDOG",
                                   "PSX_VR_PASS_PROBE",
                                   "PSX_VR_EYE_SCALE",
                                   "PSX_VR_HEAD_YAW",
                                   "PSX_VR_DRAW_MASK",
                                   "PSX_VR_RECT",
                                   "PSX_VR_AUTHORED_FOCAL",
                                   "PSX_VR_NO_AUTHORED_FOCAL",
                                   "PSX_VR_LASER",
                                   "PSX_VR_WEAPON_POSE",
                                   "PSX_VR_STEREO_FAULT",
                                   "PSX_VR_MENU_DISTANCE"};

// Sets the variables for one case and clears every option afterwards.
struct ScopedEnv {
    // Clearing first drops values inherited from the shell or left by an earlier case, so an
    // option not named in env is unset rather than whatever it was before.
    explicit ScopedEnv(const Env &env) {
        clear();
        for (const auto &[name, value] : env) setenv(name, value, 1);
    }
    ~ScopedEnv() { clear(); }
    static void clear() {
        for (const char *name : kAllOptions) unsetenv(name);
    }
};

// The result is built while scope is still alive. The variables are cleared only after the options
// have been read, so callers get a value that no longer depends on the environment.
VrStereoOptions options_with(const Env &env) {
    ScopedEnv scope(env);
    return vr_stereo_read_options();
}

TEST(PsxVrStereoOptions, DerivedSettingsAndFallbacks) {
    // One set of variables and the expectations for it. A check looks only at the fields its case
    // is about; the rest stay unchecked.
    struct Case {
        const char *name;
        Env env;
        std::function<void(const VrStereoOptions &)> check;
    };
    // About 716.418, the units per meter expected when no variable changes them. Some checks
    // capture it by reference, which holds because they run inside this test body.
    const double kUnits = 48000.0 / 67.0;
    const Case cases[] = {
        {"defaults",
         {},
         [&](const VrStereoOptions &o) {
             EXPECT_EQ(o.stereo, 0);
             EXPECT_EQ(o.projective, 1);
             EXPECT_EQ(o.movement, 0);
             EXPECT_DOUBLE_EQ(o.units_per_meter, kUnits);
             // A whole number that follows the world scale: a scale of 10 turns 24 into 2 in a
             // later case, the whole part of 2.4.
             EXPECT_EQ(o.eye_offset, 24);
             // The four low bits set. The mask is cut to these bits, so 0x32 in a later case comes
             // out as 2 (0x32 & 15).
             EXPECT_EQ(o.draw_mask, 15u);
             EXPECT_EQ(o.authored_focal, 1);
         }},
        {"openxr alone",
         {{"PSX_VR_OPENXR", "1"}},
         [](const VrStereoOptions &o) {
             // PSX_VR_STEREO is not set here: OpenXR alone switches stereo on, and movement with
             // it. The next case shows that an explicit PSX_VR_MOVEMENT of 0 still wins over that
             // derived value.
             EXPECT_EQ(o.stereo, 1);
             EXPECT_EQ(o.projective, 1);
             EXPECT_EQ(o.movement, 1);
             EXPECT_EQ(o.pass_draw, 1) << "stereo forces the scene draw";
         }},
        {"openxr keeps the pad",
         {{"PSX_VR_OPENXR", "1"}, {"PSX_VR_MOVEMENT", "0"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.movement, 0); }},
        {"world scale 10",
         {{"PSX_VR_WORLD_SCALE", "10"}},
         [](const VrStereoOptions &o) {
             // The default 48000/67 divided by the scale of 10. The scale divides the units; it
             // does not multiply them.
             EXPECT_DOUBLE_EQ(o.units_per_meter, 71.64179104477612);
             EXPECT_DOUBLE_EQ(o.world_scale, 10);
             EXPECT_EQ(o.eye_offset, 2);
         }},
        {"world scale 0.01 rejected",
         {{"PSX_VR_WORLD_SCALE", "0.01"}},
         [&](const VrStereoOptions &o) {
             // A scale that is too small is not clamped to the nearest limit but falls back to 1,
             // which leaves the units at their default.
             EXPECT_DOUBLE_EQ(o.world_scale, 1);
             EXPECT_DOUBLE_EQ(o.units_per_meter, kUnits);
         }},
        {"quotient out of range",
         {{"PSX_VR_UNITS_PER_METER", "60000"}, {"PSX_VR_WORLD_SCALE", "0.5"}},
         [&](const VrStereoOptions &o) {
             // 60000 / 0.5 gives 120000, which is refused. Both inputs are then dropped: the units
             // return to the default, not to the 60000 that was asked for.
             EXPECT_DOUBLE_EQ(o.world_scale, 1);
             EXPECT_DOUBLE_EQ(o.units_per_meter, kUnits);
         }},
        {"negative eye offset",
         {{"PSX_VR_EYE_OFFSET", "-5"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.eye_offset, 24); }},
        {"hex eye offset",
         {{"PSX_VR_EYE_OFFSET", "0x20"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.eye_offset, 32); }},
        {"eye offset above 4096",
         {{"PSX_VR_EYE_OFFSET", "5000"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.eye_offset, 24); }},
        {"two-number head position",
         {{"PSX_VR_HEAD_POSITION", "1.5,2"}},
         [](const VrStereoOptions &o) {
             // A list that is too short is refused whole. The 1.5 and 2 that were given do not end
             // up in the first two fields.
             EXPECT_EQ(o.head_position[0], 0);
             EXPECT_EQ(o.head_position[1], 0);
             EXPECT_EQ(o.head_position[2], 0);
         }},
        {"three-number head position",
         {{"PSX_VR_HEAD_POSITION", "0.5,-1,2"}},
         [](const VrStereoOptions &o) {
             // These three values are exact in binary, so a plain comparison is enough here.
             EXPECT_EQ(o.head_position[0], 0.5);
             EXPECT_EQ(o.head_position[1], -1);
             EXPECT_EQ(o.head_position[2], 2);
         }},
        {"laser sign 0", {{"PSX_VR_LASER_SIGN", "0"}}, [](const VrStereoOptions &o) { EXPECT_EQ(o.laser_sign, 1); }},
        {"laser sign NaN",
         {{"PSX_VR_LASER_SIGN", "nan"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.laser_sign, 1); }},
        {"laser sign negative",
         {{"PSX_VR_LASER_SIGN", "-0.5"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.laser_sign, -1); }},
        {"laser follows the weapon pose",
         {{"PSX_VR_WEAPON_POSE", "3"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.laser, 1); }},
        {"multiplayer only for exactly 1",
         {{"PSX_VR_WEAPON_MP_CONTROL", "10"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.mp_control, 0); }},
        {"stereo forces probe settings",
         {{"PSX_VR_STEREO", "1"}, {"PSX_VR_OFFSET", "0x40"}, {"PSX_VR_PASS_WATCHDOG", "1"}, {"PSX_VR_PASS_DRAW", "2"}},
         [](const VrStereoOptions &o) {
             // 0x40, 1 and 2 were asked for, yet stereo overrides them with 0, 0 and 1. The next
             // case sets the same three options without stereo to show that the override comes
             // from stereo.
             EXPECT_EQ(o.offset, 0);
             EXPECT_EQ(o.pass_watchdog, 0);
             EXPECT_EQ(o.pass_draw, 1);
         }},
        {"probe settings without stereo",
         {{"PSX_VR_OFFSET", "-0x10"}, {"PSX_VR_PASS_WATCHDOG", "3"}, {"PSX_VR_PASS_DRAW", "2"}, {"PSX_VR_AXIS", "7"}},
         [](const VrStereoOptions &o) {
             // The sign stands before the hex prefix and is still honoured: -0x10 is read as -16.
             EXPECT_EQ(o.offset, -16);
             EXPECT_EQ(o.pass_watchdog, 0) << "3 is out of range";
             EXPECT_EQ(o.pass_draw, 2);
             // 7 names no axis, so the value falls back to 0 instead of being kept or cut down.
             EXPECT_EQ(o.axis, 0);
         }},
        {"projective set empty keeps the default",
         {{"PSX_VR_PROJECTIVE", ""}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.projective, 1); }},
        {"projective off", {{"PSX_VR_PROJECTIVE", "0"}}, [](const VrStereoOptions &o) { EXPECT_EQ(o.projective, 0); }},
        {"authored focal forced off",
         {{"PSX_VR_NO_AUTHORED_FOCAL", ""}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.authored_focal, 0); }},
        {"eye scale outside 0..2 ignored",
         {{"PSX_VR_EYE_SCALE", "2.5"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.eye_scale, 1); }},
        {"head yaw beyond 180 ignored",
         {{"PSX_VR_HEAD_YAW", "190"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.head_yaw_deg, 0); }},
        {"draw mask keeps the low bits",
         {{"PSX_VR_DRAW_MASK", "0x32"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.draw_mask, 2u); }},
        {"probe rectangle needs four numbers",
         {{"PSX_VR_RECT", "1,2,3"}},
         [](const VrStereoOptions &o) {
             // Had the three numbers been taken one by one, this entry would be 3. A short list
             // leaves the default rectangle in place.
             EXPECT_EQ(o.rect[2], 512);
             EXPECT_EQ(o.rect[3], 240);
         }},
        {"probe flag on a leading 0 is off",
         {{"PSX_VR_PROBE", "0yes"}},
         [](const VrStereoOptions &o) { EXPECT_EQ(o.probe, 0); }},
    };
    for (const Case &c : cases) {
        // Names the case in a failure message, since the expectations inside the lambdas are
        // reached through the one call below.
        SCOPED_TRACE(c.name);
        c.check(options_with(c.env));
    }
}

// One expected hook. With filter true the hook must carry a filter function and no entry function;
// with false it is the other way round.
struct Row {
    u32 address;
    bool filter;
};

// The order is part of the expectation, because the test compares by index. These eight rows are
// registered whatever the multiplayer option says.
const Row kSinglePlayerRows[] = {{0x80084718u, true}, {0x800814C4u, false}, {0x80080DD4u, true},  {0x800824D0u, false},
                                 {0x8008B3E8u, true}, {0x80016E38u, false}, {0x80090B80u, false}, {0x8006A76Cu, false}};
// Expected after the single-player rows, and only when PSX_VR_WEAPON_MP_CONTROL is exactly 1.
const Row kMultiplayerRows[] = {
    {0x8008CE50u, false}, {0x8008A440u, false}, {0x8007E414u, true}, {0x800836C0u, true}, {0x8006591Cu, false}};

TEST(PsxVrStereoRegistration, LogsAndRegistersTheRowsInOrder) {
    struct Case {
        const char *mp_value;
        bool multiplayer;
    };
    // 10 starts with a 1 and yes reads like consent, but neither adds the multiplayer rows. Only
    // the exact value 1 does.
    for (const Case &c : {Case{nullptr, false}, Case{"1", true}, Case{"10", false}, Case{"yes", false}}) {
        SCOPED_TRACE(c.mp_value ? c.mp_value : "unset");
        Env env = {{"PSX_VR_STEREO", "1"}};
        // A null value stands for an unset variable and must not get into env, because setenv
        // needs a real string.
        if (c.mp_value) env.push_back({"PSX_VR_WEAPON_MP_CONTROL", c.mp_value});
        ScopedEnv scope(env);
        // The registry outlives a round. Without this the hooks of the previous round could still
        // be there when the next one is counted.
        mod_clear_registered_plugins();
        testing::internal::CaptureStdout();
        psx_register_brv_vr_stereo_plugin();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "vr-probe: registering brv.vr.stereo for 80084718\n");
        const std::vector<ModFunctionEntryHook> hooks = mod_function_entry_hooks(PSX_VR_STEREO_PLUGIN_ID);
        std::vector<Row> expected(std::begin(kSinglePlayerRows), std::end(kSinglePlayerRows));
        if (c.multiplayer) expected.insert(expected.end(), std::begin(kMultiplayerRows), std::end(kMultiplayerRows));
        // This has to stop the test on a mismatch, because the loop below indexes expected by the
        // size of hooks.
        ASSERT_EQ(hooks.size(), expected.size());
        for (std::size_t i = 0; i < hooks.size(); ++i) {
            SCOPED_TRACE(i + 1);
            // The mask drops the top three address bits, so 0x80084718 and 0x00084718 count as the
            // same routine whichever form the runtime stores.
            EXPECT_EQ(hooks[i].address & 0x1FFFFFFFu, expected[i].address & 0x1FFFFFFFu);
            EXPECT_EQ(hooks[i].filter != nullptr, expected[i].filter);
            // Together with the line above this proves that exactly one of the two pointers is
            // set.
            EXPECT_EQ(hooks[i].entry != nullptr, !expected[i].filter);
        }
        // Activation and vblank are the last two rows: both reach the plug-in.
        EXPECT_TRUE(mod_plugin_registered(PSX_VR_STEREO_PLUGIN_ID));
    }
    // With every stereo and probe switch off it registers without a word.
    ScopedEnv quiet({});
    mod_clear_registered_plugins();
    testing::internal::CaptureStdout();
    psx_register_brv_vr_stereo_plugin();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Only the log line depends on the switches. The eight single-player hooks are registered even
    // when stereo and the probes are off.
    EXPECT_EQ(mod_function_entry_hooks(PSX_VR_STEREO_PLUGIN_ID).size(), 8u);
    mod_clear_registered_plugins();
}

// Guest RAM, pad sampling and the plug-in's state are globals shared by the tests in this binary,
// so the fixture resets them around each case.
class PsxVrStereoPlugin : public testing::Test {
protected:
    void SetUp() override {
        // Clears 2 MiB of guest RAM, the same range that the address mask in w32 and r16 can
        // reach.
        std::memset(g_psx_ram, 0, 0x200000);
        pad_sampling_session_reset();
    }
    void TearDown() override {
        pad_sampling_session_reset();
        // This must come before the reset below, which reads the environment again. In this order
        // the plug-in is left with default options for whatever test follows.
        ScopedEnv::clear();
        vr_stereo_reset_for_test(vr_stereo_read_options());
    }
    // Puts the plug-in into a fresh state with the options for env. The variables are gone again
    // when this returns, so a later read of the environment would see defaults.
    static void start(const Env &env) {
        ScopedEnv scope(env);
        vr_stereo_reset_for_test(vr_stereo_read_options());
    }
    // The mask turns a guest address into an offset into RAM: 0x80120098 becomes 0x120098. memcpy
    // keeps the host's byte order, and on a little-endian host the low half of the word lands at
    // the lower address.
    static void w32(u32 address, u32 value) { std::memcpy(g_psx_ram + (address & 0x1FFFFFu), &value, 4); }
    static u16 r16(u32 address) {
        u16 v = 0;
        std::memcpy(&v, g_psx_ram + (address & 0x1FFFFFu), 2);
        return v;
    }
};

TEST_F(PsxVrStereoPlugin, ActivationHandsThePadToTheControllersOnlyWithMovement) {
    struct Case {
        Env env;
        int movement;
    };
    for (const Case &c : {Case{{{"PSX_VR_STEREO", "1"}, {"PSX_VR_MOVEMENT", "1"}}, 1},
                          Case{{{"PSX_VR_STEREO", "1"}, {"PSX_VR_MOVEMENT", "0"}}, 0}}) {
        SCOPED_TRACE(c.movement);
        // The round with movement runs first and leaves an override of 1. Without this reset it
        // could still be there in the second round, which expects -1.
        pad_sampling_session_reset();
        start(c.env);
        testing::internal::CaptureStdout();
        vr_entity_activate();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log, "vr-probe: brv.vr.stereo ACTIVATED (probe=0 target=00000000 axis=0 offset=0)\n");
        // 1 puts the first pad under the controllers, while -1 is the value of an override that
        // nobody has set. The policy pointer below must agree with it.
        EXPECT_EQ(g_mod_controller_mode_override[0], c.movement ? 1 : -1);
        EXPECT_EQ(g_mod_controller_policy[0].policy != nullptr, c.movement == 1);
        // Desktop stereo starts on the flat picture until the first stereo frame.
        EXPECT_EQ(vr_stereo_state_for_test().native_state, 1);
        EXPECT_EQ(vr_stereo_state_for_test().scene_age, 4);
    }
}

TEST_F(PsxVrStereoPlugin, ProbesOffOnlyCount) {
    start({{"PSX_VR_OFFSET", "0x10"}, {"PSX_VR_STEREO", "1"}});
    const u32 entity = 0x80120000u;
    // One word holds two 16-bit coordinates: x = 0x10 at +0x98 and y = 0x20 at +0x9A.
    w32(entity + 0x98, 0x00200010u);
    CPUState ctx{};
    // Register 4 is a0, the first argument, from which the vertex probe takes the entity.
    ctx.gpr[4] = entity;
    ctx.cop2_ctrl[5] = 100;
    testing::internal::CaptureStdout();
    // 45 rounds go past the fortieth call, at which the geometry probe writes its periodic lines
    // when probing is on. Silence here therefore shows more than a count that is still too low.
    for (int i = 0; i < 45; ++i) {
        vr_geo_entry(&ctx, 0x800814C4u);
        vr_render_entry(&ctx);
        vr_probe_vertices_filter(&ctx, 0x80084718u);
        vr_probe_frustum_filter(&ctx, 0x8008B3E8u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const VrStereoState &s = vr_stereo_state_for_test();
    EXPECT_EQ(s.geo_calls, 45u);
    EXPECT_EQ(s.entity_calls, 45u);
    EXPECT_EQ(s.render_calls, 0u) << "the render probe counts only while probing";
    // With stereo on the offset is forced to 0: nothing moves.
    EXPECT_EQ(ctx.cop2_ctrl[5], 100u);
    EXPECT_EQ(r16(entity + 0x98), 0x10);
}

// The probes reached by the game's routines as the interpreter runs them,
// with the plug-in activated through the mod runtime: each call of a hooked
// routine counts once, and the offset probe's filter moves the entity once.
TEST_F(PsxVrStereoPlugin, ProbeHooksRunAtTheEntriesOfInterpretedRoutines) {
    using namespace interpreted_game;
    using namespace mips;
    constexpr u32 entity = 0x80120000u, kLoop = 0x80150000u;
    constexpr u32 kGeo = 0x800814C4u, kRender = 0x800824D0u, kVertices = 0x80084718u, kFrustum = 0x8008B3E8u;
    // The state a round must leave behind: rounds is both the loop count in the guest code and the
    // expected value of the call counters.
    struct Case {
        const char *name;
        Env env;
        u32 rounds;
        u16 y;  // the entity's y afterwards
    };
    // y starts at 0x20. Stereo forces the offset to 0, so it stays there. The offset probe gives
    // 0x20 + 0x10 = 0x30, and after two rounds still 0x30 rather than 0x40, because the earlier
    // patch is undone before the next.
    const Case cases[] = {
        {"probes off under stereo", {{"PSX_VR_OFFSET", "0x10"}, {"PSX_VR_STEREO", "1"}}, 45, 0x20},
        {"offset probe", {{"PSX_VR_OFFSET", "0x10"}, {"PSX_VR_AXIS", "1"}, {"PSX_VR_PROBE", "1"}}, 2, 0x30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CPUState ctx{};
        start_machine(&ctx);
        testing::internal::CaptureStdout();
        {
            // The variables live only in this block, so registration and the reset both have to
            // happen inside it.
            ScopedEnv scope(c.env);
            mod_clear_registered_plugins();
            psx_register_brv_vr_stereo_plugin();
            vr_stereo_reset_for_test(vr_stereo_read_options());
        }
        w32(entity + 0x98, 0x00200010u);
        w32(entity + 0x9C, 0x00000030u);
        // The loop below saves RA in T1, because the jal calls overwrite RA, and returns through
        // T1 at the end. The branch offset of -12 counts from its delay slot, word 14, and so
        // lands on word 2, the lui: a0 is loaded afresh in each round. S0 counts the rounds down
        // to 0.
        returning_routines({kGeo, kRender, kVertices, kFrustum});
        // Each round calls the four routines with the entity in a0.
        put_code(kLoop, {or_(T1, RA, 0), addiu(S0, 0, s32(c.rounds)), lui(A0, entity >> 16), ori(A0, A0, entity & 0xFFFF),
                         jal(kGeo), nop(), jal(kRender), nop(), jal(kVertices), nop(), jal(kFrustum), nop(),
                         addiu(S0, S0, -1), bne(S0, 0, -12), nop(), jr(T1), nop()});
        ctx.cop2_ctrl[5] = 100;
        interp_test_hook_plan(PSX_VR_STEREO_PLUGIN_ID);
        run_call(&ctx, kLoop);
        const std::string log = testing::internal::GetCapturedStdout();
        const VrStereoState &s = vr_stereo_state_for_test();
        EXPECT_EQ(s.geo_calls, c.rounds);
        EXPECT_EQ(s.entity_calls, c.rounds);
        EXPECT_EQ(r16(entity + 0x9A), c.y);
        EXPECT_EQ(ctx.cop2_ctrl[5], 100u) << "no offset on the camera: stereo, or axis 1";
        stop_machine();
    }
}

TEST_F(PsxVrStereoPlugin, OffsetProbePatchesAndRestoresTheEntity) {
    start({{"PSX_VR_OFFSET", "0x10"}, {"PSX_VR_AXIS", "1"}, {"PSX_VR_PROBE", "1"}});
    const u32 entity = 0x80120000u;
    w32(entity + 0x98, 0x00200010u);
    w32(entity + 0x9C, 0x00000030u);
    CPUState ctx{};
    ctx.gpr[4] = entity;
    testing::internal::CaptureStdout();
    // Axis 1 selects the halfword at +0x9A. It holds 0x20, and with the offset of 0x10 it becomes
    // 0x30, the 32 -> 48 in the log line checked below.
    vr_probe_vertices_filter(&ctx, 0x80084718u);
    EXPECT_EQ(r16(entity + 0x9A), 0x30) << "y moved by the offset";
    vr_probe_vertices_filter(&ctx, 0x80084718u);
    EXPECT_EQ(r16(entity + 0x9A), 0x30) << "restored, then offset again, not twice";
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("vr-probe: PATCH ent=80120000 axis=1 32 -> 48\n"), std::string::npos) << log;
    EXPECT_NE(log.find("vr-probe: NEW ENTITY 80120000\nvr-probe:   ent +000: 00000000"), std::string::npos) << log;
    // The second search starts one character after the first match, so it finds only a repeat. The
    // filter ran twice on the same entity, and the second run must not announce it again.
    EXPECT_EQ(log.find("NEW ENTITY", log.find("NEW ENTITY") + 1), std::string::npos) << "once per entity";
    // Without stereo the camera probe adds the offset to TRX on axis 0 only.
    CPUState cam{};
    // Control register 5 of the GTE is TRX, the x part of the translation.
    cam.cop2_ctrl[5] = 100;
    testing::internal::CaptureStdout();
    vr_probe_frustum_filter(&cam, 0x8008B3E8u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cam.cop2_ctrl[5], 100u) << "axis 1";
}

TEST_F(PsxVrStereoPlugin, RenderProbeRecordsAtMost512DistinctArguments) {
    start({{"PSX_VR_PROBE", "1"}});
    CPUState ctx{};
    testing::internal::CaptureStdout();
    // One more argument than the table holds. The last one recorded is 0x80010000 + 4 * 511 =
    // 0x800107FC; the next, 0x80010800, finds the table full.
    for (u32 i = 0; i < 513; ++i) {
        ctx.gpr[4] = 0x80010000u + 4 * i;
        vr_render_entry(&ctx);
    }
    // The first argument again, now with a full table. A known argument is still found and its
    // hits rise to 2, while the number of distinct ones stays at 512.
    ctx.gpr[4] = 0x80010000u;
    vr_render_entry(&ctx);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("vr-render: NEW a0=80010000 (distinct=1) at call 1\n"), std::string::npos);
    EXPECT_NE(log.find("vr-render: NEW a0=800107FC (distinct=512) at call 512\n"), std::string::npos);
    EXPECT_EQ(log.find("80010800"), std::string::npos) << "the 513th is neither recorded nor logged";
    // The periodic summary. By call 200 no argument has repeated, so both numbers are the same.
    EXPECT_NE(log.find("vr-render: calls=200 distinct=200\n"), std::string::npos);
    const VrStereoState &s = vr_stereo_state_for_test();
    EXPECT_EQ(s.render_distinct, 512u);
    EXPECT_EQ(s.render_table[0].hits, 2u);
    // 513 calls in the loop and one repeat. Calls are counted even when their argument no longer
    // fits into the table.
    EXPECT_EQ(s.render_calls, 514u);
}

TEST_F(PsxVrStereoPlugin, GeometryProbeLogsTheFirstCallsAndEveryFortieth) {
    start({{"PSX_VR_PROBE", "1"}});
    CPUState ctx{};
    ctx.gpr[4] = 0xA0;
    ctx.gpr[31] = 0x80012345u;
    // The register is unsigned, but the log has to print it as a signed number: -7, not
    // 4294967289.
    ctx.cop2_ctrl[5] = u32(-7);
    ctx.cop2_ctrl[26] = 400;
    testing::internal::CaptureStdout();
    // 80 calls reach the periodic line twice, at 40 and at 80. Call 41 lies past the first calls
    // and between those marks, so it must leave no line of its own.
    for (int i = 0; i < 80; ++i) vr_geo_entry(&ctx, 0x800814C4u);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("vr-geo: call=1 at=800814C4 a0=000000A0 a1=00000000 a2=00000000 a3=00000000 ra=80012345\n"),
              std::string::npos);
    EXPECT_EQ(log.find("vr-geo: call=41 "), std::string::npos);
    EXPECT_NE(log.find("vr-gte: n=80 T=(-7,0,0) OF=(0,0) H=400\n"), std::string::npos) << log;
}

}  // namespace psx_vr_stereo_test
