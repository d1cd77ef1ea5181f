// The mouse-and-keyboard plug-in through its registered callbacks and the
// real pad-transform, mouse-policy and key-bind services; then end to end:
// keys pushed as SDL events reach a guest program's pad poll.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "brv_mkb_plugin.h"
#include "brv_mkb_world.h"
#include "cpu_state.h"
#include "fntrace.h"
#include "gpu_gl_renderer.h"
#include "guest_devices_util.h"
#include "interpreted_game.h"
#include "local_mouse.h"
#include "mod_live_options.h"
#include "mod_packages.h"
#include "mod_pad_input.h"
#include "mod_plugins.h"
#include "pad_test_util.h"
#include "psx_keybinds.h"
#include "psx_ports.h"
#include "sio_pad.h"

namespace brv_mkb_plugin_test {

using namespace brv_mkb_world;
using namespace VexilCastV4;

// Option values for the current test. The reader is a plain function that cannot carry state of
// its own, so they live here and SetUp clears them.
std::map<std::string, std::string> g_options;
int read_option(const char *option, char *out, std::size_t size) {
    out[0] = '\0';
    const auto found = g_options.find(option);
    // A missing option, an empty one and one that does not fit with its terminator all count as
    // not set: out stays an empty string and the result is 0.
    if (found == g_options.end() || found->second.empty() || found->second.size() + 1 > size) return 0;
    std::memcpy(out, found->second.c_str(), found->second.size() + 1);
    return 1;
}

// SDL scancodes, used as indexes into the fixture's keys_.
constexpr u32 kW = 26, kS = 22, kD = 7, kSpace = 44;

void activate() { mod_invoke_activation_plugin(BRV_MKB_PLUGIN_ID); }
void vblank() { mod_invoke_vblank_plugin(BRV_MKB_PLUGIN_ID); }

// Hands a record straight to the plug-in's policy without passing through SDL. For motion a and b
// are the x and y distances; for the wheel b carries the steps.
void mouse_event(u32 kind, double a, double b) {
    const LocalMouseEvent event{sizeof(LocalMouseEvent), kind, 0, a, b};
    brv_mkb_plugin_mouse_policy()->event(&event);
}

// Player 1's pad frame after the transform chain, from an idle digital
// frame; without a transform the frame goes on as it was.
VAVErePadOutput pad(u32 buttons = 0xFFFF) {
    // Buttons are active low: 0xFFFF is nothing pressed and a cleared bit is a held button. Sticks
    // rest at 128.
    const VAVErePadFrame frame{44, 0, buttons, 128, 128, 128, 128, 0, 0, 0, 0};
    VAVErePadOutput out{40, buttons, 0, 128, 128, 128, 128, 0, 0, 0};
    // The return value is dropped on purpose: when no transform runs, out still holds the copy
    // made above.
    mod_pad_transform_run(0, &frame, nullptr, &out);
    return out;
}

// What session start does before plug-ins activate.
void session_reset() {
    mod_reset_plugin_sessions();
    psx_local_mouse_clear();
    pad_test_drain_releases();
}

// Type 0 is a real answer, the one an active plug-in gives, so a negative value is what tells that
// no transform is there.
bool transform_installed() { return mod_pad_transform_initial_type(0) >= 0; }

// Held controls belong to the key-bind service, not to a test, so they would carry over to the
// next one.
void release_all_controls() {
    for (u32 code = 1; code < PSX_KEYBINDS_CODES; ++code) psx_keybinds_release_control(1, code);
}

// Puts the world, options, keys, mouse and plug-in registry into a known state around each test.
// The plug-in is registered but not active, so that a test can set options and the game's context
// before it calls activate().
class BrvMkbPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        enter_play();
        g_options.clear();
        brv_mkb_plugin_set_option_reader_for_test(read_option);
        keys_.fill(false);
        // The service reads this array in place, so a test presses a key simply by writing to
        // keys_ before the next pad() or vblank().
        pad_key_state_set(keys_.data());
        psx_local_mouse_clear();
        psx_keybinds_clear_session_players();
        release_all_controls();
        mod_pad_transform_reset();
        pad_test_drain_releases();
        // Registration starts from an empty registry, which keeps the hook counts exact however
        // many tests ran before.
        mod_clear_registered_plugins();
        register_brv_mkb();
    }
    void TearDown() override {
        // The session ends first, while the option reader and the key array it may use are still
        // in place.
        mod_reset_plugin_sessions();
        pad_test_drain_releases();
        psx_local_mouse_clear();
        release_all_controls();
        brv_mkb_plugin_set_option_reader_for_test(nullptr);
        // keys_ dies with the fixture, so the key state must stop pointing at it.
        pad_key_state_set(nullptr);
        leave_play();
    }
    // With this word at 0 the plug-in takes the game to be in a menu and reports profile context
    // 2; play() leads to context 1. The switch shows after activation or a vblank.
    void menus() { w32(0x8009D654u, 0); }
    void play() { place_player(kPlayer); }

    std::array<bool, 512> keys_{};
};

TEST_F(BrvMkbPlugin, RegistersEveryCallbackAndHook) {
    EXPECT_TRUE(mod_plugin_registered(BRV_MKB_PLUGIN_ID));
    const auto entries = mod_function_entry_hooks(BRV_MKB_PLUGIN_ID);
    EXPECT_EQ(entries.size(), 4u) << "two entry hooks and two filters";
    const auto instructions = mod_instruction_hooks(BRV_MKB_PLUGIN_ID);
    // The size must hold before the indexing below. Checking the first and last instruction words
    // also pins the order of registration.
    ASSERT_EQ(instructions.size(), 23u);
    EXPECT_EQ(instructions[0].instruction, 0x00408021u);
    EXPECT_EQ(instructions[22].instruction, 0xAEC20234u);
}

// The shipped package declares the plug-in and one binding option per
// action with the action's own default, and the options the plug-in reads.
TEST_F(BrvMkbPlugin, ShippedPackageDeclaresThePlugInAndItsOptions) {
    const std::filesystem::path root = std::filesystem::path(VX_SOURCE_DIR) / "mods" / "bundled" / BRV_MKB_PACKAGE_ID;
    const ModPluginAudit audit = mod_audit_registered_plugins({root});
    // The message is evaluated only when the check fails, so front() is not reached on an empty
    // list.
    EXPECT_TRUE(audit.errors.empty()) << audit.errors.front();
    EXPECT_TRUE(audit.undeclared.empty());
    ModPackage package;
    std::string error;
    ASSERT_TRUE(ModPackageManager::read_manifest(root / "1.0.0" / "manifest.toml", package, &error)) << error;
    EXPECT_EQ(package.id, BRV_MKB_PACKAGE_ID);
    // Finds an option by id within the plug-in's own feature, so one of the same name under
    // another feature does not count. The pointer leads into package.options and is null when
    // nothing matches.
    const auto option = [&](const std::string &id) -> const ModOption * {
        for (const ModOption &o : package.options)
            if (o.id == id && o.feature == BRV_MKB_FEATURE_ID) return &o;
        return nullptr;
    };
    // The binding options are derived from the action table, so an action added there without a
    // manifest entry, or with another default, fails here. The wheel is allowed for the two weapon
    // steps alone.
    for (int i = 0; i < BRV_MKB_ACTIONS; ++i) {
        const ModOption *binding = option(std::string("bind_") + brv_mkb_action_id(i));
        ASSERT_NE(binding, nullptr) << brv_mkb_action_id(i);
        EXPECT_EQ(binding->type, ModOptionType::binding);
        EXPECT_EQ(binding->default_value, brv_mkb_action_default(i));
        EXPECT_EQ(binding->allow_wheel, i == BRV_MKB_NEXT_WEAPON || i == BRV_MKB_PREV_WEAPON);
    }
    // The ranges and defaults must agree with what the plug-in uses when a value is refused, as
    // OptionsFallBackToTheirDefaults checks.
    const struct {
        const char *id;
        s64 min, max;
        const char *fallback;
    } numbers[] = {{"look_sensitivity", 1, 10, "5"}, {"aim_sensitivity", 1, 10, "4"}, {"aimed_zoom", 100, 250, "125"}};
    for (const auto &n : numbers) {
        const ModOption *o = option(n.id);
        ASSERT_NE(o, nullptr) << n.id;
        EXPECT_EQ(o->min, n.min);
        EXPECT_EQ(o->max, n.max);
        EXPECT_EQ(o->default_value, n.fallback);
    }
}

TEST_F(BrvMkbPlugin, ActivationInstallsAndSessionResetUndoes) {
    activate();
    BrvMkbPluginView view = brv_mkb_plugin_view();
    EXPECT_TRUE(view.active);
    EXPECT_TRUE(view.transform_installed);
    EXPECT_TRUE(view.mouse_policy_installed);
    EXPECT_TRUE(view.profile_installed) << "the empty key profile in play";
    EXPECT_EQ(view.profile_context, 1);
    EXPECT_TRUE(psx_local_mouse_installed());
    EXPECT_TRUE(transform_installed());
    // The pad starts as type 0 and changes to 1 once the transform runs in play.
    EXPECT_EQ(mod_pad_transform_initial_type(0), 0);

    mod_reset_plugin_sessions();
    view = brv_mkb_plugin_view();
    EXPECT_FALSE(view.active);
    EXPECT_FALSE(view.transform_installed);
    EXPECT_FALSE(view.profile_installed);
    // -1 stands for no profile at all, as opposed to 1 for play and 2 for menus.
    EXPECT_EQ(view.profile_context, -1);
    EXPECT_EQ(view.look_sensitivity, 0);
    EXPECT_FALSE(transform_installed());
}

TEST_F(BrvMkbPlugin, RefusedMousePolicyUndoesThePadTransform) {
    // Another policy takes the place first, so the plug-in's own is turned down. It is static
    // because TearDown clears the mouse service after the test body has ended.
    static const VAVEreMousePolicy other = {sizeof(VAVEreMousePolicy), 0, [](u32) { return 1; },
                                            [](const LocalMouseEvent *) {}, [](u64, LocalMouseSample *) {}};
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&other), 1);
    testing::internal::CaptureStderr();
    activate();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("local mouse policy rejected"), std::string::npos) << log;
    const BrvMkbPluginView view = brv_mkb_plugin_view();
    EXPECT_FALSE(view.active);
    // Activation is all or nothing: the pad transform must not stay behind when the mouse policy
    // is refused.
    EXPECT_FALSE(view.transform_installed);
    EXPECT_FALSE(view.mouse_policy_installed);
    EXPECT_FALSE(transform_installed());
    // Space would be jump under an active plug-in, so an unchanged frame shows that nothing
    // handles the keys any more.
    keys_[kSpace] = true;
    pad_test_drain_releases();
    EXPECT_EQ(pad().buttons, 0xFFFFu) << "the pad passes unchanged";
}

TEST_F(BrvMkbPlugin, NoControlContextsLeaveThePadAlone) {
    struct Case {
        const char *what;
        int xr, render_pass, started;
    };
    // Each row breaks one condition for control and leaves the others in order: no OpenXR session,
    // no render pass and a started game.
    const Case cases[] = {{"OpenXR session", 1, 0, 1}, {"render pass", 0, 1, 1}, {"game not started", 0, 0, 0}};
    for (const Case &c : cases) {
        activate();
        keys_[kSpace] = true;
        keys_[kD] = true;
        // Jump clears 0x1000. D shows no button because strafing goes to a stick.
        EXPECT_EQ(pad().buttons, 0xEFFFu) << "jump in play";
        g_xr_session = c.xr;
        g_psx_render_pass_active = c.render_pass;
        fntrace_restore_game_started(c.started);
        // The profile is dropped at the vblank, not at the moment the flag changes.
        vblank();
        EXPECT_FALSE(brv_mkb_plugin_view().profile_installed) << c.what;
        // The frame arrives with its lowest button held. It must leave the same way, without the
        // jump or strafe of the keys still down.
        const VAVErePadOutput out = pad(0xFFFE);
        EXPECT_EQ(out.buttons, 0xFFFEu) << c.what;
        EXPECT_EQ(out.type, 0u) << c.what;
        EXPECT_EQ(out.rx, 128u) << c.what;
        // The conditions are restored before the reset so that the next round can activate in play
        // again.
        g_xr_session = 0;
        g_psx_render_pass_active = 0;
        fntrace_restore_game_started(1);
        keys_.fill(false);
        session_reset();
    }
}

TEST_F(BrvMkbPlugin, OptionsFallBackToTheirDefaults) {
    struct Case {
        const char *look, *aim, *zoom;
        s32 look_value, aim_value, zoom_value;
    };
    // Each option falls back by itself: in the last row 10 and 9 are taken while 1e2 becomes 125.
    // A value must be a plain whole number within its range, so 4x, a leading space and an
    // exponent are refused, as is an empty string. The limits themselves, 1, 10, 100 and 250, are
    // accepted.
    const Case cases[] = {
        {"11", "0", "99", 5, 4, 125},   {"fast", "4x", "", 5, 4, 125}, {"7", "10", "250", 7, 10, 250},
        {"1", "1", "100", 1, 1, 100},   {"-3", " 2", "251", 5, 4, 125}, {"10", "9", "1e2", 10, 9, 125},
    };
    for (const Case &c : cases) {
        g_options = {{"look_sensitivity", c.look}, {"aim_sensitivity", c.aim}, {"aimed_zoom", c.zoom}};
        activate();
        const BrvMkbPluginView view = brv_mkb_plugin_view();
        EXPECT_EQ(view.look_sensitivity, c.look_value) << c.look;
        EXPECT_EQ(view.aim_sensitivity, c.aim_value) << c.aim;
        EXPECT_EQ(view.aim.zoom_percent, c.zoom_value) << c.zoom;
        session_reset();
    }
    // Four keys are too many for one action, so bind_jump is refused as a whole and keeps Space
    // and Backspace. The accepted bind_fire replaces its default list, leaving a single slot.
    g_options = {{"bind_jump", "key:4,key:5,key:6,key:7"}, {"bind_fire", "key:9"}};
    activate();
    const BrvMkbPluginView view = brv_mkb_plugin_view();
    EXPECT_EQ(view.controls.actions[BRV_MKB_JUMP].slots[0].value, 44) << "a rejected binding keeps the default";
    EXPECT_EQ(view.controls.actions[BRV_MKB_JUMP].slots[1].value, 42);
    EXPECT_EQ(view.controls.actions[BRV_MKB_FIRE].count, 1);
    EXPECT_EQ(view.controls.actions[BRV_MKB_FIRE].slots[0].value, 9);
}

TEST_F(BrvMkbPlugin, MenusPressTheDpadOnlyForOneDirection) {
    menus();
    activate();
    ASSERT_EQ(brv_mkb_plugin_view().profile_context, 2);
    keys_[kW] = true;
    EXPECT_EQ(pad().buttons, 0xFFEFu) << "menu_up";
    keys_[kS] = true;
    // The sticks are off centre and out starts at zero, so the values of 128 below can only come
    // from the transform: in menus the sticks are centred.
    const VAVErePadFrame frame{44, 0, 0xFFFF, 10, 20, 30, 40, 0, 0, 0, 0};
    VAVErePadOutput out{};
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFFu) << "menu_up with menu_down presses neither";
    EXPECT_EQ(out.lx, 128u);
    EXPECT_EQ(out.ly, 128u);
    EXPECT_EQ(out.rx, 128u);
    EXPECT_EQ(out.ry, 128u);
    keys_.fill(false);
    keys_[40] = true;  // Return: menu_confirm
    keys_[20] = true;  // Q: menu_back
    // Confirm clears 0x4000, Cross, and back clears 0x1000, Triangle. Keys for different buttons
    // do not cancel each other.
    EXPECT_EQ(pad().buttons, 0xFFFFu & ~0x4000u & ~0x1000u);
}

TEST_F(BrvMkbPlugin, KeyHeldAcrossMenusToPlayStaysUnpressedUntilReleased) {
    menus();
    activate();
    keys_[kW] = true;
    EXPECT_EQ(pad().buttons, 0xFFEFu);
    play();
    // The vblank is where the plug-in notices the new context. W means menu_up in one profile and
    // forward in the other, so without the hold-back the player would start walking when a menu
    // closes.
    vblank();
    ASSERT_EQ(brv_mkb_plugin_view().profile_context, 1);
    VAVErePadOutput out = pad();
    EXPECT_EQ(out.ly, 128u) << "forward stays unpressed";
    EXPECT_EQ(out.type, 1u);
    keys_[kW] = false;
    // The release has to be seen once before the key counts again.
    vblank();
    out = pad();
    EXPECT_EQ(out.ly, 128u);
    keys_[kW] = true;
    out = pad();
    EXPECT_EQ(out.ly, 0u) << "pressed again after the release";
}

TEST_F(BrvMkbPlugin, PlayButtonsSticksAndTheMouseStrafe) {
    activate();
    keys_[kSpace] = true;
    keys_[kD] = true;
    keys_[224] = true;  // left Ctrl: crouch
    VAVErePadOutput out = pad();
    // Jump clears 0x1000 and crouch 0x0100, while D leaves the buttons alone.
    EXPECT_EQ(out.buttons, 0xFFFFu & ~0x1000u & ~0x0100u);
    EXPECT_EQ(out.type, 1u);
    EXPECT_EQ(out.lx, 128u);
    EXPECT_EQ(out.rx, 255u) << "strafe on the third stick while the mouse is free";
    LocalMouseSample sample{sizeof(LocalMouseSample), 0, 0, 0};
    // The policy's sample reports the same strafe, 255 on x with y centred, for readers that take
    // the third stick from the mouse service.
    brv_mkb_plugin_mouse_policy()->sample(0, &sample);
    EXPECT_EQ(sample.active, 1u);
    EXPECT_EQ(sample.x, 255u);
    EXPECT_EQ(sample.y, 128u);

    mouse_event(LOCAL_MOUSE_CAPTURE, 0, 0);
    out = pad();
    EXPECT_EQ(out.rx, 128u) << "captured: the strafe goes through the mouse layer";
    keys_.fill(false);
    keys_[kS] = true;
    out = pad();
    EXPECT_EQ(out.ly, 255u);
    // D is up again, so the strafe kept for the mouse layer is back at its centre.
    EXPECT_EQ(brv_mkb_plugin_view().mouse_strafe, 128);
}

TEST_F(BrvMkbPlugin, MouseEventsAccumulateOnlyWhileCaptured) {
    activate();
    // The mouse is still free, so this motion must not be stored and turn the view later.
    mouse_event(LOCAL_MOUSE_MOTION, 5, 5);
    EXPECT_EQ(brv_mkb_plugin_view().mouse.x, 0.0);
    mouse_event(LOCAL_MOUSE_CAPTURE, 0, 0);
    EXPECT_TRUE(brv_mkb_plugin_view().mouse_captured);
    mouse_event(LOCAL_MOUSE_MOTION, 5, -3);
    mouse_event(LOCAL_MOUSE_MOTION, 1, 0);
    EXPECT_EQ(brv_mkb_plugin_view().mouse.x, 6.0);
    EXPECT_EQ(brv_mkb_plugin_view().mouse.y, -3.0);
    mouse_event(LOCAL_MOUSE_MOTION, std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ(brv_mkb_plugin_view().mouse.x, 0.0) << "non-finite motion clears";
    mouse_event(LOCAL_MOUSE_WHEEL, 0, -2.0);
    // The sign flips: a wheel value of -2 counts as two steps forward through the weapons.
    EXPECT_EQ(brv_mkb_plugin_view().controls.wheel_steps, 2) << "wheel down: next weapon";
    // The kind is a reset, which would end the capture if the record were read despite its size.
    const LocalMouseEvent wrong{24, LOCAL_MOUSE_RESET, 0, 0, 0};
    brv_mkb_plugin_mouse_policy()->event(&wrong);
    EXPECT_TRUE(brv_mkb_plugin_view().mouse_captured) << "a record of another size is ignored";
    mouse_event(LOCAL_MOUSE_HOLD_RELEASE, 0, 0);
    EXPECT_FALSE(brv_mkb_plugin_view().mouse_captured);
    // Steps still waiting go with the capture, so they cannot change the weapon later.
    EXPECT_EQ(brv_mkb_plugin_view().controls.wheel_steps, 0);
    EXPECT_EQ(brv_mkb_plugin_mouse_policy()->allowed(0x8), 1);
    EXPECT_EQ(brv_mkb_plugin_mouse_policy()->allowed(0x7), 0);
    mod_invoke_savestate_plugin(BRV_MKB_PLUGIN_ID);
    EXPECT_FALSE(brv_mkb_plugin_view().mouse_captured);
}

TEST_F(BrvMkbPlugin, WheelUpWithOnlyWheelDownBoundChangesNothing) {
    g_options = {{"bind_next_weapon", "wheel:down"}, {"bind_prev_weapon", "key:20"}};
    activate();
    mouse_event(LOCAL_MOUSE_CAPTURE, 0, 0);
    mouse_event(LOCAL_MOUSE_WHEEL, 0, 3.0);
    // The previous weapon is bound to a key here, so wheel up belongs to no action and must not be
    // counted as a step either way.
    EXPECT_EQ(brv_mkb_plugin_view().controls.wheel_steps, 0);
    // A wheel step while the game may change weapons starts a selection.
    w32(0x8009E874u, 2);
    // The weapon ids are halfwords starting at 0x056, here 4 in slot 0 and 9 in slot 1. One step
    // on from slot 0 therefore selects slot 1.
    w16(kInput + 0x056, 4);
    w16(kInput + 0x058, 9);
    mouse_event(LOCAL_MOUSE_WHEEL, 0, -1.0);
    vblank();
    EXPECT_EQ(brv_mkb_plugin_view().selecting_slot, 1);
    EXPECT_EQ(pad().buttons, 0xFFFFu & ~0x2000u) << "Circle opens the game's weapon choice";
}

TEST_F(BrvMkbPlugin, OptionChangesRebindAndKeepHeldKeysQuiet) {
    activate();
    mouse_event(LOCAL_MOUSE_CAPTURE, 0, 0);
    mouse_event(LOCAL_MOUSE_MOTION, 4, 4);
    keys_[40] = true;  // Return, fire's default key
    ASSERT_EQ(pad().buttons, 0xBFFFu);
    EXPECT_EQ(brv_mkb_plugin_option_changed("volume"), 0);
    // The prefix fits but there is no such action, so the name is not taken for one of the
    // plug-in's own.
    EXPECT_EQ(brv_mkb_plugin_option_changed("bind_shoot"), 0);
    EXPECT_EQ(brv_mkb_plugin_view().mouse.x, 4.0) << "an option of someone else changes nothing";

    g_options["bind_fire"] = "key:9";
    // Key 9 goes down before the change. If it counted at once, picking a key in a settings screen
    // would fire the weapon.
    keys_[9] = true;  // held under the new binding at the change
    EXPECT_EQ(brv_mkb_plugin_option_changed("bind_fire"), 1);
    BrvMkbPluginView view = brv_mkb_plugin_view();
    EXPECT_EQ(view.controls.actions[BRV_MKB_FIRE].slots[0].value, 9);
    EXPECT_EQ(view.mouse.x, 0.0) << "transient state cleared";
    EXPECT_TRUE(view.mouse_captured) << "but not the capture";
    EXPECT_EQ(pad().buttons, 0xFFFFu) << "neither the old nor the held new key fires";
    keys_[9] = false;
    // The vblank sees key 9 up, which ends the hold-back; the next press fires.
    vblank();
    keys_[9] = true;
    EXPECT_EQ(pad().buttons, 0xBFFFu);
    EXPECT_EQ(brv_mkb_plugin_option_changed("look_sensitivity"), 1);
}

// Compares addresses without their top three bits, so the same code is found through any MIPS
// segment. An unknown address gives an empty record, which the null checks on the callback are
// there to catch.
ModInstructionHook instruction_hook(u32 address) {
    for (const ModInstructionHook &hook : mod_instruction_hooks(BRV_MKB_PLUGIN_ID))
        if ((hook.address & 0x1FFFFFFFu) == (address & 0x1FFFFFFFu)) return hook;
    return {};
}

ModFunctionEntryHook entry_hook(u32 address) {
    for (const ModFunctionEntryHook &hook : mod_function_entry_hooks(BRV_MKB_PLUGIN_ID))
        if ((hook.address & 0x1FFFFFFFu) == (address & 0x1FFFFFFFu)) return hook;
    return {};
}

// The guest reaches the hooks through the registered callbacks, and they act
// only while the plug-in is active and the mouse captured.
TEST_F(BrvMkbPlugin, RegisteredHooksActWhileActiveAndCaptured) {
    const ModInstructionHook zoom = instruction_hook(0x8007B254u);
    ASSERT_NE(zoom.on_instruction, nullptr);
    // Runs the hook as the game would, with the unzoomed value 400 in v0, and returns what the
    // hook leaves there.
    const auto zoom_value = [&] {
        CPUState ctx = player_site_regs(400);
        zoom.on_instruction(&ctx, 0x8007B254u);
        return ctx.gpr[2];
    };
    g_options["aimed_zoom"] = "200";
    EXPECT_EQ(zoom_value(), 400u) << "inactive";
    activate();
    EXPECT_EQ(zoom_value(), 400u) << "mouse free";
    mouse_event(LOCAL_MOUSE_CAPTURE, 0, 0);
    keys_.fill(false);
    // Besides giving the output, this call is what tells the plug-in that the player is aiming, so
    // it has to come before the zoom hook.
    const VAVErePadOutput out = pad(0xFFFF & ~0x0200u);  // R2 on the pad aims too
    EXPECT_EQ(out.buttons & 0x0200u, 0x0200u) << "the plug-in zooms by itself";
    // The position is a third, but the zoom is eased: 504 / 400 is 1.26, where an even step would
    // give 400 * 4 / 3 = 533.
    EXPECT_EQ(zoom_value(), 504u) << "one step of three toward twice the view";

    const ModFunctionEntryHook camera = entry_hook(0x800473DCu);
    ASSERT_NE(camera.entry, nullptr);
    mouse_event(LOCAL_MOUSE_MOTION, 3, 0);
    CPUState ctx = camera_call_regs();
    camera.entry(&ctx, 0x800473DCu);
    EXPECT_NE(r32(kPlayer + 0x22C), 0u);
    EXPECT_EQ(brv_mkb_plugin_view().camera_state.player, kPlayer);
    // The hook checks the return address in ra and answers one caller. With 0 there the call is
    // refused.
    ctx.gpr[31] = 0;
    camera.entry(&ctx, 0x800473DCu);
    EXPECT_EQ(brv_mkb_plugin_view().camera_state.player, 0u) << "a refused update clears the camera state";
}

// The same hooks reached by the game's code as the interpreter runs it, with
// the plug-in activated through the mod runtime: the zoom site's own store
// keeps the zoom the hook put in v0, and the camera update called from its
// caller's site turns the player.
TEST_F(BrvMkbPlugin, HooksActOnTheGameCodeTheInterpreterRuns) {
    using namespace interpreted_game;
    using namespace mips;
    // kCameraCaller is placed so that its jal, the fourth instruction, sits at 0x8006BDEC. The
    // call returns eight bytes on, past the delay slot, at 0x8006BDF4.
    constexpr u32 kZoomSite = 0x8007B254u, kCameraUpdate = 0x800473DCu, kCameraCaller = 0x8006BDE0u;
    constexpr u32 kZoomCaller = 0x80150000u, S1 = 17, S2 = 18, V0 = 2;
    CPUState ctx{};
    start_machine(&ctx);
    enter_play();
    const ModInstructionHook zoom = instruction_hook(kZoomSite);
    ASSERT_NE(zoom.on_instruction, nullptr);
    // The site gets the very instruction word the plug-in registered, so the hook meets the code
    // it expects, and then returns to the caller.
    put_code(kZoomSite, {zoom.instruction, jr(RA), nop()});  // sw v0, 0xA4(s1)
    // The caller keeps ra in T1 because jal overwrites it, points s1 and s2 at the input and
    // player objects, and loads 400 into v0. The nop after each jump fills its delay slot.
    put_code(kZoomCaller, {or_(T1, RA, 0), lui(S2, kPlayer >> 16), ori(S2, S2, kPlayer & 0xFFFF), lui(S1, kInput >> 16),
                           ori(S1, S1, kInput & 0xFFFF), addiu(V0, 0, 400), jal(kZoomSite), nop(), jr(T1), nop()});
    // The camera update is a routine that just returns, so a change to the player must come from
    // the hook.
    returning_routines({kCameraUpdate});
    // Its call returns to 0x8006BDF4, the caller the hook answers.
    put_code(kCameraCaller, {or_(T1, RA, 0), lui(A0, kCamera >> 16), ori(A0, A0, kCamera & 0xFFFF), jal(kCameraUpdate),
                             nop(), jr(T1), nop()});
    know_code();
    // The option has to be set before the next call, which activates the plug-in.
    g_options["aimed_zoom"] = "200";
    interp_test_hook_plan(BRV_MKB_PLUGIN_ID);
    ASSERT_TRUE(brv_mkb_plugin_view().active);
    mouse_event(LOCAL_MOUSE_CAPTURE, 0, 0);
    keys_.fill(false);
    pad(0xFFFF & ~0x0200u);  // R2 aims
    run_call(&ctx, kZoomCaller);
    EXPECT_EQ(r32(kInput + 0xA4), 504u) << "one step of three toward twice the view";

    mouse_event(LOCAL_MOUSE_MOTION, 3, 0);
    run_call(&ctx, kCameraCaller);
    EXPECT_NE(r32(kPlayer + 0x22C), 0u);
    EXPECT_EQ(brv_mkb_plugin_view().camera_state.player, kPlayer);
    stop_machine();
}

// A wheel step starts a selection that Circle opens in the game and the
// game's own selection code takes; a busy game keeps the step for later.
TEST_F(BrvMkbPlugin, WeaponSelectionFromTheWheelToTheGamesChoice) {
    // Three slots: weapon 4, an empty one marked 0xFFFF, and weapon 6.
    w32(0x8009E874u, 3);
    w16(kInput + 0x056, 4);
    w16(kInput + 0x058, 0xFFFF);
    w16(kInput + 0x05A, 6);
    activate();
    mouse_event(LOCAL_MOUSE_CAPTURE, 0, 0);
    w32(kInput + 0x124, 1);  // a weapon change cannot start
    mouse_event(LOCAL_MOUSE_WHEEL, 0, -1.0);
    vblank();
    EXPECT_EQ(brv_mkb_plugin_view().selecting_slot, -1);
    EXPECT_EQ(brv_mkb_plugin_view().controls.wheel_steps, 1) << "the step waits";
    w32(kInput + 0x124, 0);
    vblank();
    EXPECT_EQ(brv_mkb_plugin_view().selecting_slot, 2) << "slot 1 is empty";
    // The vblank that starts a selection gives it age 1, so these five bring it to 6, the last age
    // at which Circle is held. The next one makes it 7.
    for (int i = 0; i < 5; ++i) vblank();
    EXPECT_EQ(pad().buttons, 0xFFFFu & ~0x2000u);
    vblank();
    EXPECT_EQ(pad().buttons, 0xFFFFu) << "Circle only for the first vblanks of a selection";

    const ModInstructionHook selected = instruction_hook(0x8007A948u);
    ASSERT_NE(selected.on_instruction, nullptr);
    CPUState ctx = player_site_regs(0);
    selected.on_instruction(&ctx, 0x8007A948u);
    // The hook puts the chosen slot in v0, over the 0 the game had there.
    EXPECT_EQ(ctx.gpr[2], 2u);
    EXPECT_EQ(brv_mkb_plugin_view().selecting_slot, -1) << "the game took it";

    // One the game never takes is given up once it is more than 180 vblanks old.
    mouse_event(LOCAL_MOUSE_WHEEL, 0, 1.0);
    vblank();
    ASSERT_EQ(brv_mkb_plugin_view().selecting_slot, 2) << "wheel up: back from slot 0";
    // The age is 1 after the starting vblank, so 179 more make 180, which is still kept. The one
    // after that drops the selection.
    for (int i = 0; i < 179; ++i) vblank();
    EXPECT_EQ(brv_mkb_plugin_view().selection_age, 180);
    EXPECT_EQ(brv_mkb_plugin_view().selecting_slot, 2);
    vblank();
    EXPECT_EQ(brv_mkb_plugin_view().selecting_slot, -1);
}

// The scope's mouse mode: taken at the rifle's scope state, given back at the
// scope check once aiming stops, even after the mouse was released.
TEST_F(BrvMkbPlugin, ScopeOwnershipIsTakenAndGivenBack) {
    w8(kInput + 0x055, 5);  // sniper rifle
    activate();
    mouse_event(LOCAL_MOUSE_CAPTURE, 0, 0);
    keys_.fill(false);
    // Unlike with other weapons, where the plug-in zooms by itself and hides R2, the rifle's own
    // scope needs the button.
    EXPECT_EQ(pad(0xFFFF & ~0x0200u).buttons & 0x0200u, 0u) << "aiming presses R2 for the rifle";
    const ModInstructionHook state = instruction_hook(0x8007A864u);
    CPUState ctx = player_site_regs(2);
    state.on_instruction(&ctx, 0x8007A864u);
    // Taking the scope changes the game's state from 2 to 7 and records the ownership, which the
    // check below depends on.
    EXPECT_EQ(ctx.gpr[2], 7u);
    EXPECT_TRUE(brv_mkb_plugin_view().scope_owned);

    mouse_event(LOCAL_MOUSE_RESET, 0, 0);  // the mouse is released
    const ModInstructionHook check = instruction_hook(0x8007F360u);
    ctx = CPUState{};
    // The scope check reads its own registers: the player in s4, the input object in s0 and the
    // button bits in v0, with the same bit set in the object.
    ctx.gpr[20] = kPlayer;
    ctx.gpr[16] = kInput;
    ctx.gpr[2] = 0x20;
    w32(kInput + 0x004, 0x20);
    check.on_instruction(&ctx, 0x8007F360u);
    EXPECT_EQ(ctx.gpr[2], 0u) << "the scope bit is let go";
    EXPECT_FALSE(brv_mkb_plugin_view().scope_owned);
    // Now that the ownership is gone, the same bit passes through, so the pad's own scope button
    // works again.
    ctx.gpr[2] = 0x20;
    check.on_instruction(&ctx, 0x8007F360u);
    EXPECT_EQ(ctx.gpr[2], 0x20u) << "without the mouse nothing else acts";
}

u32 guest_result(int index) { return guest_result_word(GUEST_RESULT_FIRST + u32(index)); }

void push_key(SDL_Scancode key, bool down) {
    SDL_Event event{};
    // Marks the event as coming from the tests' injected keyboard.
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.which = PAD_INJECTED_KEYBOARD;
    event.key.scancode = key;
    event.key.down = down;
    // A failed assertion in a helper ends the helper, not the test, which goes on without the key.
    ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
}

// The host's event pump, as far as key state goes.
void pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) pad_key_note_event(&event);
}

// Boots the polling program, lets `world` lay out the game's objects and
// the plug-in follow them, samples once as the host frame does and runs the
// guest; its poll of port 1 lands in the result block.
bool run_poll(const char *rom, void (*world)()) {
    CPUState ctx;
    if (!guest_devices_boot(&ctx, rom)) return false;
    // The device scan prints to standard output; the text is captured and thrown away.
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    // Clears the area where the world's objects are placed, so nothing from an earlier run
    // remains. It has to come before world(), a plain function pointer whose lambdas can capture
    // nothing.
    for (u32 at = 0x80100000u; at < 0x80130000u; at += 4) w32(at, 0);
    world();
    know_code();
    fntrace_restore_game_started(1);
    // The plug-in must see the new world before the pad is sampled, or the keys would go through
    // the profile of the previous context.
    vblank();
    guest_devices_attach();
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0xFFFFFFFFu);
    const u32 end = guest_devices_run(&ctx);
    // Both must hold: the scheduler stopped in its normal end state and the program marked its
    // results as finished.
    return end == u32(PSX_SCHED_LOBBY) && guest_result_word(GUEST_RESULT_STATUS) == GUEST_RESULT_DONE;
}

TEST_F(BrvMkbPlugin, PushedKeysReachTheGuestsPadPoll) {
#ifndef VX_GUEST_SIO_PAD_POLL_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    // The driver must be chosen before SDL_Init, so that the test runs without a display.
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("mouse-and-keyboard", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    PadTestKeys keys;
    pad_test_reset(keys);
    pad_key_state_set(nullptr);  // SDL's own state with the pushed keys
    close_players();
    player_input_reset_records();
    set_player_device(g_players[0], "keyboard", 2);
    menus();
    activate();

    // In a menu W is the D-pad's Up.
    push_key(SDL_SCANCODE_W, true);
    pump();
    ASSERT_TRUE(run_poll(VX_GUEST_SIO_PAD_POLL_ROM, [] {}));
    EXPECT_EQ(brv_mkb_plugin_view().profile_context, 2);
    // The program stores the two button bytes apart, low byte in result 3 and high byte in result
    // 4.
    EXPECT_EQ((guest_result(3) & 0xFF) | (guest_result(4) & 0xFF) << 8, 0xFFEFu);
    push_key(SDL_SCANCODE_W, false);
    pump();

    // In play, on foot: Space jumps (Triangle), D strafes on the third stick
    // of an analog pad (the right stick's x byte comes first in the poll).
    ASSERT_TRUE(run_poll(VX_GUEST_SIO_PAD_POLL_ROM, [] {
        place_player(kPlayer);
        place_camera();
    }));
    // This run had no keys down and only moved the plug-in from menu to play. Keys pressed before
    // the change would have been held back until released.
    EXPECT_EQ(brv_mkb_plugin_view().profile_context, 1);
    push_key(SDL_SCANCODE_SPACE, true);
    push_key(SDL_SCANCODE_D, true);
    pump();
    // Each run boots the guest and clears the object area again, so the player and camera have to
    // be laid out anew.
    ASSERT_TRUE(run_poll(VX_GUEST_SIO_PAD_POLL_ROM, [] {
        place_player(kPlayer);
        place_camera();
    }));
    EXPECT_EQ(guest_result(1) & 0xFF, 0x73u) << "analog";
    EXPECT_EQ((guest_result(3) & 0xFF) | (guest_result(4) & 0xFF) << 8, 0xEFFFu);
    EXPECT_EQ(guest_result(5) & 0xFF, 255u);
    EXPECT_EQ(guest_result(6) & 0xFF, 128u);
    EXPECT_EQ(guest_result(7) & 0xFF, 128u);
    EXPECT_EQ(guest_result(8) & 0xFF, 128u);
    push_key(SDL_SCANCODE_SPACE, false);
    push_key(SDL_SCANCODE_D, false);
    pump();

    // The plug-in's session ends while SDL and its key state still exist.
    mod_reset_plugin_sessions();
    pad_test_reset(keys);
    SDL_DestroyWindow(window);
    SDL_Quit();
#endif
}

}  // namespace brv_mkb_plugin_test
