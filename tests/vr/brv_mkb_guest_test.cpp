// The mouse-and-keyboard layer's guest hooks on synthetic guest RAM: a
// player, its input block and a camera placed where the game keeps them,
// code ranges filled with a pattern whose signatures the test makes known,
// and a guest call backend standing in for the pitch preparation function.
#include <gtest/gtest.h>

#include <cstring>

#include "brv_mkb_guest.h"
#include "brv_mkb_input.h"
#include "brv_mkb_world.h"
#include "cpu_state.h"
#include "fntrace.h"
#include "gpu_gl_renderer.h"
#include "psx_bios.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace brv_mkb_guest_test {

using namespace brv_mkb_world;
// These are guest addresses, to be used through r32, w32 and their narrower forms and never as
// host pointers. Offsets such as P + 0x228 reach a field of the object placed there.
constexpr u32 P = kPlayer;
constexpr u32 I = kInput;
constexpr u32 C = kCamera;
// Serves as the guest stack pointer, gpr[29]. The other registers follow the MIPS convention as
// well: gpr[2] holds a result, gpr[4] to gpr[6] the first arguments and gpr[31] the return
// address.
constexpr u32 kSp = 0x801FF000u;

// The guest's pitch preparation: moves the camera's +0x3F4 word by 5 and answers 0x77.
int g_prepare_calls = 0;
void prepare_call(CPUState *ctx, u32 address, u32) {
    // Calls to other guest addresses change nothing and are not counted, so g_prepare_calls speaks
    // for this one function.
    if (address != 0x8007BADCu) return;
    ++g_prepare_calls;
    w32(ctx->gpr[6] + 0x28, r32(ctx->gpr[6] + 0x28) + 5);
    ctx->gpr[2] = 0x77;
}

class BrvMkbGuest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved once, ahead of reset, because reset points the global at backend_ and tests call
        // it again; saving there would lose the real previous backend.
        saved_backend_ = psx_bios_active;
        reset();
    }
    // A fresh world; cases of one test start from here.
    void reset() {
        enter_play();
        backend_.dispatch_call = prepare_call;
        psx_bios_active = &backend_;
        g_prepare_calls = 0;
    }
    void TearDown() override {
        leave_play();
        // backend_ is a member and dies with the fixture, so the global must not go on pointing at
        // it.
        psx_bios_active = saved_backend_;
    }
    PsxBiosBackend backend_{};
    PsxBiosBackend *saved_backend_ = nullptr;
};

// The answers fall into three groups: 1 is normal play and the one value that makes the hooks
// eligible, 2 is a game whose player cannot be controlled, and 0 is a state the layer stays out
// of.
TEST_F(BrvMkbGuest, ContextFollowsTheGameThePlayerAndTheHost) {
    struct Case {
        const char *what;
        u32 player;
        bool front_end, xr, render_pass, started;
        int context;
    };
    const Case cases[] = {
        {"in play", P, false, false, false, true, 1},
        {"last valid player address", 0x801FC000u, false, false, false, true, 1},
        {"player past the object area", 0x801FC004u, false, false, false, true, 2},
        {"player not word-aligned", P + 2, false, false, false, true, 2},
        {"front end in memory", P, true, false, false, true, 0},
        {"OpenXR session", P, false, true, false, true, 0},
        {"render pass", P, false, false, true, true, 0},
        {"game not started", P, false, false, false, false, 0},
    };
    for (const Case &c : cases) {
        reset();
        place_player(c.player);
        // The front end is recognised by two code words that must both match; the check after the
        // loop writes just the first.
        if (c.front_end) {
            w32(0x8008CE50u, 0x27BDFFE0u);
            w32(0x80045908u, 0x0C019647u);
        }
        g_xr_session = c.xr;
        g_psx_render_pass_active = c.render_pass;
        fntrace_restore_game_started(c.started);
        EXPECT_EQ(brv_mkb_guest_context(), c.context) << c.what;
        EXPECT_EQ(brv_mkb_guest_eligible(), c.context == 1) << c.what;
        // This is a global of the renderer, so it is put back before the next case builds its
        // world.
        g_psx_render_pass_active = 0;
    }
    // One half of the front-end marker is not the marker.
    reset();
    // The last case left the game marked as not started. The answer 1 below therefore also shows
    // that reset restores a running game.
    w32(0x8008CE50u, 0x27BDFFE0u);
    EXPECT_EQ(brv_mkb_guest_context(), 1);
    w32(0x8009A61Cu, 1);
    EXPECT_EQ(brv_mkb_guest_context(), 2) << "the player is not under control";
}

// The pitch already stands at the limit, so the upward motion is clamped to no change at all. No
// preparation call is made then, and camera.camera stays 0, while the sideways motion of the same
// update still counts.
TEST_F(BrvMkbGuest, PitchAtItsLimitTurnsOnlyTheYawAndPreparesNothing) {
    w32(P + 0x228, BRV_MKB_PITCH_LIMIT);
    w32(P + 0x22C, 1000);
    w32(C + 0x3E8, 50);
    BrvMkbMouse mouse{10.0, -100.0};  // up: toward a larger pitch
    BrvMkbAim aim{0.0, 0, 125, 0};
    BrvMkbCameraState camera{};
    CPUState ctx = camera_call_regs();
    ASSERT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 5, 4, &camera), 1);
    EXPECT_EQ(r32(P + 0x228), u32(BRV_MKB_PITCH_LIMIT));
    // Ten counts at 32768 each are 327680, so the yaw ends at 328680. The input block receives its
    // own copy of both angles, the yaw at +0x184 and the pitch at +0x178.
    EXPECT_EQ(r32(P + 0x22C), 1000u + 10 * 32768);  // gain 0.5
    EXPECT_EQ(r32(I + 0x184), 1000u + 10 * 32768);
    EXPECT_EQ(r32(I + 0x178), u32(BRV_MKB_PITCH_LIMIT));
    EXPECT_EQ(g_prepare_calls, 0);
    EXPECT_EQ(camera.player, P);
    EXPECT_EQ(camera.camera, 0u);
    EXPECT_EQ(r32(C + 0x3E8), 50u);
}

// The update runs the game's pitch preparation early and keeps the answer. When the game then
// makes the same call itself, brv_mkb_guest_prepared_pitch hands out the kept answer, so the
// preparation does not take effect twice.
TEST_F(BrvMkbGuest, PitchChangeIsPreparedOnceAndAnsweredOnce) {
    w32(C + 0x3E8, 50);
    BrvMkbMouse mouse{0.0, 1.0};
    BrvMkbAim aim{0.0, 0, 125, 0};
    BrvMkbCameraState camera{};
    CPUState ctx = camera_call_regs();
    // prepare_call overwrites gpr[2] with 0x77, so this value survives only if the update restores
    // the registers after its guest call.
    ctx.gpr[2] = 0x1234;
    ASSERT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 5, 4, &camera), 1);
    EXPECT_EQ(s32(r32(P + 0x228)), -32768);
    EXPECT_EQ(g_prepare_calls, 1);
    EXPECT_EQ(ctx.gpr[2], 0x1234u) << "the caller's registers come back";
    // prepare_call raises the camera's word at +0x3F4 by 5, and that difference is carried over to
    // +0x3E8: 50 + 5 = 55.
    EXPECT_EQ(r32(C + 0x3E8), 55u) << "the preparation's change is added";
    EXPECT_EQ(camera.prepared_result, 0x77u);
    EXPECT_EQ(camera.camera, C);

    // The arguments and the return address of the game's own call: the camera part in a2 starts at
    // +0x3CC, and 0x3CC + 0x28 is the +0x3F4 word that the preparation moves.
    CPUState guest{};
    guest.gpr[4] = P;
    guest.gpr[5] = I;
    guest.gpr[6] = C + 0x3CC;
    guest.gpr[31] = 0x80080170u;
    EXPECT_EQ(brv_mkb_guest_prepared_pitch(&guest, &camera), 1);
    EXPECT_EQ(guest.gpr[2], 0x77u);
    // Cleared so that a refused call shows by leaving the register at 0.
    guest.gpr[2] = 0;
    EXPECT_EQ(brv_mkb_guest_prepared_pitch(&guest, &camera), 0) << "one answer per preparation";
    EXPECT_EQ(guest.gpr[2], 0u);
}

// Each case spoils one thing in a call that is otherwise accepted. A refusal must leave the yaw
// alone and also leave the motion in the mouse state, so it isn't lost.
TEST_F(BrvMkbGuest, CameraUpdateRefusesAWrongCallOrCamera) {
    struct Case {
        const char *what;
        void (*change)(CPUState &ctx);
    };
    const Case cases[] = {
        {"another caller", [](CPUState &ctx) { ctx.gpr[31] = 0x8006BDF8u; }},
        {"another camera in a0", [](CPUState &ctx) { ctx.gpr[4] = C + 4; }},
        {"camera follows another object", [](CPUState &) { w32(0x8009D678u + 4 * 3, P + 0x1000); }},
        {"input state without mouse look", [](CPUState &) { w32(I + 0x1C8, 6); }},
        {"changed camera code", [](CPUState &) { w8(0x800473E0u, 0xFF); }},
    };
    for (const Case &c : cases) {
        reset();
        BrvMkbMouse mouse{10.0, 0.0};
        BrvMkbAim aim{0.0, 0, 125, 0};
        BrvMkbCameraState camera{};
        CPUState ctx = camera_call_regs();
        c.change(ctx);
        EXPECT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 5, 4, &camera), 0) << c.what;
        EXPECT_EQ(r32(P + 0x22C), 0u) << c.what;
        EXPECT_EQ(mouse.x, 10.0) << c.what;
    }
}

// The results are 400 plus a share of the way to the target, where the share after steps 1, 2 and
// 3 is 7/27, 20/27 and 1: the curve 3t² - 2t³ at thirds. For 125 percent the target is 500, which
// gives 426, 474 and 500 after rounding.
TEST_F(BrvMkbGuest, AimedZoomEasesTheZoomValue) {
    struct Case {
        s32 percent;
        u32 values[4];  // three steps in, one out
    };
    const Case cases[] = {{100, {400, 400, 400, 400}}, {125, {426, 474, 500, 474}}, {250, {556, 844, 1000, 844}}};
    for (const Case &c : cases) {
        // Lives across the four steps because it carries the progress of the zoom; letting go of
        // the aim goes one step back on the same curve, from 500 to 474.
        BrvMkbAim aim{0.0, 1, c.percent, 0};
        for (int step = 0; step < 4; ++step) {
            if (step == 3) aim.aiming = 0;
            // Fresh registers with 400 each time, as the hook scales the game's own value and must
            // not build on its previous result.
            CPUState ctx = player_site_regs(400);
            ASSERT_EQ(brv_mkb_guest_firearm_hook(&ctx, 0x8007B254u, &aim), 1);
            EXPECT_EQ(ctx.gpr[2], c.values[step]) << c.percent << " step " << step;
        }
    }
}

// The narrow offsets are two thirds of the wide ones, cut toward zero: -5 becomes -3 and -8
// becomes -5. The hook rewrites the vertices only if they all stand at their wide places.
TEST_F(BrvMkbGuest, ReticleTightensOnlyFromItsWideOffsets) {
    const s16 wide[8][2] = {{0, -12}, {0, -5}, {0, 12}, {0, 5}, {-18, 0}, {-8, 0}, {18, 0}, {8, 0}};
    const s16 narrow[8][2] = {{0, -8}, {0, -3}, {0, 8}, {0, 3}, {-12, 0}, {-5, 0}, {12, 0}, {5, 0}};
    constexpr u32 s6 = 0x80150040u;
    auto vertex = [](int v) { return s6 - 0x38 + 16 * u32(v / 2) + 4 * u32(v % 2); };
    for (bool moved : {false, true}) {
        reset();
        for (int v = 0; v < 8; ++v) {
            w16(vertex(v), u16(100 + wide[v][0]));
            w16(vertex(v) + 2, u16(50 + wide[v][1]));
        }
        // One point moved by a single pixel, from 12 to 13, must make the hook refuse the whole
        // reticle.
        if (moved) w16(vertex(2) + 2, u16(50 + 13));
        CPUState ctx{};
        ctx.gpr[29] = kSp;
        ctx.gpr[22] = s6;
        // The centre x of 100 sits in the low half; the upper half is filled to show that it is
        // ignored.
        ctx.gpr[19] = 0xABCD0000u | 100;
        ctx.gpr[20] = 50;
        BrvMkbAim aim{1.0, 1, 125, kSp};
        EXPECT_EQ(brv_mkb_guest_tighten_reticle(&ctx, &aim), moved ? 0 : 1);
        for (int v = 0; v < 8; ++v) {
            const s16 *offset = moved ? wide[v] : narrow[v];
            // This vertex holds the moved offset and matches neither table.
            if (moved && v == 2) continue;
            EXPECT_EQ(s16(r16(vertex(v))), 100 + offset[0]) << v;
            EXPECT_EQ(s16(r16(vertex(v) + 2)), 50 + offset[1]) << v;
        }
        // The token equals the stack pointer of the call. A tightened reticle uses it up, while a
        // refused one leaves it in place.
        EXPECT_EQ(aim.reticle_token, moved ? kSp : 0u);
    }
}

TEST_F(BrvMkbGuest, SignatureIsTheCheckedFnvVariantAndOneByteDisablesTheHook) {
    // Computed by Python over the pattern words 0x24000000 + i.
    EXPECT_EQ(brv_mkb_guest_signature(BRV_MKB_RANGE_SCOPE), 0x8806DC82u);
    // The weapon number selects the sniper hook's case; at this site the hook turns the state 2
    // into 7.
    w8(I + 0x055, 5);  // sniper rifle
    CPUState ctx = player_site_regs(2);
    EXPECT_EQ(brv_mkb_guest_sniper_hook(&ctx, 0x8007A864u, 1), 1);
    EXPECT_EQ(ctx.gpr[2], 7u);
    // The hook has just accepted the same code, so the refusal shows that a change is noticed
    // after an earlier success too.
    w8(0x8007BA30u, 0x99);
    ctx.gpr[2] = 2;
    EXPECT_EQ(brv_mkb_guest_sniper_hook(&ctx, 0x8007A864u, 1), 0);
    EXPECT_EQ(ctx.gpr[2], 2u);
}

// With no known signatures the hooks must behave as if they weren't there: they return 0, the
// registers keep their values, and no guest call is made.
TEST_F(BrvMkbGuest, UnknownReferencesLeaveTheGameAlone) {
    forget_code();
    EXPECT_EQ(brv_mkb_guest_context(), 2);
    EXPECT_EQ(brv_mkb_guest_aim_kind(), 0);
    BrvMkbMouse mouse{10.0, 10.0};
    BrvMkbAim aim{0.0, 1, 125, 0};
    BrvMkbCameraState camera{};
    CPUState ctx = camera_call_regs();
    EXPECT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 5, 4, &camera), 0);
    ctx = player_site_regs(400);
    EXPECT_EQ(brv_mkb_guest_firearm_hook(&ctx, 0x8007B254u, &aim), 0);
    EXPECT_EQ(ctx.gpr[2], 400u);
    EXPECT_EQ(g_prepare_calls, 0);
}

TEST_F(BrvMkbGuest, WeaponSlotsAimKindsAndSelection) {
    // Slot n is the 16-bit word at +0x056 + 2n, and 0xFFFF marks an empty one. Slots 0 and 2 are
    // filled here, so stepping either way ends on slot 2 and slot 1 is passed over.
    w32(0x8009E874u, 3);
    w16(I + 0x056, 5);
    w16(I + 0x058, 0xFFFF);
    w16(I + 0x05A, 7);
    EXPECT_EQ(brv_mkb_guest_weapon_slot(-1), 2);
    EXPECT_EQ(brv_mkb_guest_weapon_slot(1), 2);
    w32(I + 0x13C, 1);
    // -2 says that no change is possible at the moment, which is kept apart from a slot number.
    EXPECT_EQ(brv_mkb_guest_weapon_slot(1), -2) << "a weapon change cannot start";
    w32(I + 0x13C, 0);
    CPUState ctx = player_site_regs();
    EXPECT_EQ(brv_mkb_guest_select_weapon(&ctx, 1), 0) << "an empty slot";
    EXPECT_EQ(brv_mkb_guest_select_weapon(&ctx, 2), 1);
    EXPECT_EQ(ctx.gpr[2], 2u);

    // Kind 1 covers the weapons with the eased firearm zoom, kind 2 is the sniper rifle with its
    // scope, and 0 means that the weapon has no aim of its own here.
    const struct {
        u8 weapon;
        int kind;
    } kinds[] = {{0, 1}, {3, 1}, {10, 1}, {5, 2}, {2, 0}, {7, 0}, {13, 0}};
    for (const auto &k : kinds) {
        w8(I + 0x055, k.weapon);
        EXPECT_EQ(brv_mkb_guest_aim_kind(), k.kind) << int(k.weapon);
    }
}

// The expected numbers come from brv_mkb_view_matrix, so what is tested is where they are written
// and when the hook declines, not the arithmetic.
TEST_F(BrvMkbGuest, PreciseViewWritesTheCamerasViewFromThePlayersAngles) {
    const s32 eye[3] = {0x10000, 0x20000, -0x30000};
    for (int i = 0; i < 3; ++i) w32(C + 0x20C + 4 * i, u32(eye[i]));
    w32(P + 0x228, 0x1000000);
    w32(P + 0x22C, 0x2000000);
    s16 matrix[9];
    s32 translation[3];
    brv_mkb_view_matrix(0x1000000, 0x2000000, eye, matrix, translation);
    const auto call = [] {
        CPUState ctx{};
        ctx.gpr[4] = C + 0x4B0;
        ctx.gpr[5] = C;
        ctx.gpr[31] = 0x800491E8u;
        return ctx;
    };
    CPUState ctx = call();
    ASSERT_EQ(brv_mkb_guest_precise_view(&ctx, P), 1);
    // Nine 16-bit entries take the bytes from +0x4CC up to +0x4DE, and the translation follows at
    // the next word boundary, +0x4E0.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s16(r16(C + 0x4CC + 2 * i)), matrix[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s32(r32(C + 0x4E0 + 4 * i)), translation[i]) << i;
    EXPECT_EQ(ctx.gpr[2], u32(translation[2]));

    // Zeroed after the accepted call, so that a write by one of the two refused calls below would
    // show.
    w32(C + 0x4CC, 0);
    ctx = call();
    EXPECT_EQ(brv_mkb_guest_precise_view(&ctx, P + 0x1000), 0) << "the camera update recorded another player";
    w32(C + 0x468, 0x0800);
    EXPECT_EQ(brv_mkb_guest_precise_view(&ctx, P), 0) << "a camera flag turns it off";
    EXPECT_EQ(r32(C + 0x4CC), 0u);
}

// A refused call treats the motion in one of two ways. It is dropped when the mouse is not
// captured or the input state has no mouse look, so it cannot pile up into a later jump; it is
// kept when the call is simply not the one to act on.
TEST_F(BrvMkbGuest, FallbackLookTurnsPlayerAndInputOrClearsTheMotion) {
    struct Case {
        const char *what;
        int captured, render_pass;
        u32 ra, state;
        int acted;
        double mouse_after;
    };
    const Case cases[] = {
        {"applied", 1, 0, 0x8007AF58u, 7, 1, 0.0},
        {"mouse not captured", 0, 0, 0x8007AF58u, 7, 0, 0.0},
        {"render pass", 1, 1, 0x8007AF58u, 7, 0, 2.0},
        {"another caller", 1, 0, 0x8007AF5Cu, 7, 0, 2.0},
        {"an input state without mouse look", 1, 0, 0x8007AF58u, 6, 0, 0.0},
    };
    for (const Case &c : cases) {
        reset();
        w32(I + 0x1C8, c.state);
        g_psx_render_pass_active = c.render_pass;
        BrvMkbMouse mouse{2.0, 0.0};
        CPUState ctx{};
        ctx.gpr[4] = P;
        ctx.gpr[31] = c.ra;
        EXPECT_EQ(brv_mkb_guest_update(&ctx, &mouse, c.captured, 5), c.acted) << c.what;
        EXPECT_EQ(mouse.x, c.mouse_after) << c.what;
        // Two counts at 32768 each make 65536.
        EXPECT_EQ(r32(P + 0x22C), c.acted ? 65536u : 0u) << c.what;
        EXPECT_EQ(r32(I + 0x184), c.acted ? 65536u : 0u) << c.what;
        g_psx_render_pass_active = 0;
    }
}

// The hook acts on a firearm shot while the zoom is above 0, or on the sniper rifle's own shot
// kind while that is aimed. The eye is read from the camera at +0x20C and the aim point from the
// input block at +0x1A4.
TEST_F(BrvMkbGuest, ShotsStartAtTheEyeAndFlyToTheAimPoint) {
    constexpr u32 Q = 0x80160000u;
    const s32 from[3] = {0x100000, -0x40000, 0x200000};
    const s32 to[3] = {0x500000, -0x90000, 0x900000};
    struct Case {
        const char *what;
        double zoom;
        u32 kind;
        u8 weapon;
        int aiming, acted;
    };
    const Case cases[] = {
        {"zoomed firearm", 0.5, 5110, 0, 0, 1},
        {"another shot kind", 0.5, 5105, 1, 0, 1},
        {"not zoomed in", 0.0, 5110, 0, 0, 0},
        {"a projectile it leaves alone", 0.5, 5000, 0, 0, 0},
        {"class 3 aims but is no firearm shot", 0.5, 5110, 3, 0, 0},
        {"sniper rifle aimed", 0.0, 5110, 5, 1, 1},
        {"sniper rifle, another kind", 0.0, 5111, 5, 1, 0},
    };
    for (const Case &c : cases) {
        reset();
        for (int i = 0; i < 3; ++i) {
            w32(C + 0x20C + 4 * i, u32(from[i]));
            w32(I + 0x1A4 + 4 * i, u32(to[i]));
        }
        w8(I + 0x055, c.weapon);
        w32(Q + 0x008, c.kind);
        CPUState ctx{};
        ctx.gpr[31] = 0x80045524u;
        ctx.gpr[18] = P;
        ctx.gpr[16] = Q;
        const BrvMkbAim aim{c.zoom, c.aiming, 125, 0};
        ASSERT_EQ(brv_mkb_guest_shot_hook(&ctx, &aim), c.acted) << c.what;
        // The world is zeroed at this address after reset, so a first position word of 0 shows
        // that the shot was not moved.
        if (!c.acted) {
            EXPECT_EQ(r32(Q + 0x20C), 0u) << c.what;
            continue;
        }
        s16 matrix[9];
        s32 pitch, yaw;
        ASSERT_EQ(brv_mkb_shot_matrix(from, to, matrix), 1);
        ASSERT_EQ(brv_mkb_shot_angles(from, to, &pitch, &yaw), 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s32(r32(Q + 0x20C + 4 * i)), from[i]) << c.what;
            // Positions have 16 fraction bits, and +0x354 takes the whole part: 0x100000 becomes
            // 16 and -0x40000 becomes -4.
            EXPECT_EQ(s32(r32(Q + 0x354 + 4 * i)), from[i] >> 16) << c.what;
        }
        EXPECT_EQ(s32(r32(Q + 0x228)), pitch);
        EXPECT_EQ(s32(r32(Q + 0x22C)), yaw);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(s16(r16(Q + 0x340 + 2 * i)), matrix[i]) << i;
    }
}

// Each site of the game's code keeps the player and the input block in different registers, so the
// table loads them per case. A refused call must leave reg_out as it was loaded, which is why
// those rows expect 0 or the value put in.
TEST_F(BrvMkbGuest, InstructionSiteRegisterChanges) {
    enum Hook { FIREARM, SNIPER, DIRECT };
    struct Case {
        const char *what;
        Hook hook;
        u32 site;
        u8 weapon;
        int flag;  // aiming, or the scope flag
        int regs[4][2];  // register, value; register 0 ends
        int reg_out;
        u32 expected;
        int acted;
    };
    // Guest addresses such as 0x801FC000 do not fit the table's int, so negative marks are swapped
    // for them when the registers are filled.
    constexpr int kP = -1, kI = -2;  // stand for the player and its input
    const Case cases[] = {
        {"zoom check", FIREARM, 0x8007E06Cu, 0, 0, {{4, kP}, {19, kI}}, 2, 400, 1},
        {"zoom check, other input", FIREARM, 0x8007E06Cu, 0, 0, {{4, kP}, {19, kP}}, 2, 0, 0},
        {"second zoom check", FIREARM, 0x8007B91Cu, 0, 0, {{17, kP}, {16, kI}}, 3, 400, 1},
        {"reticle request while aiming", FIREARM, 0x8007CB8Cu, 0, 1, {{16, kP}, {6, kI}}, 2, 0x20, 1},
        {"reticle request without aim", FIREARM, 0x8007CB8Cu, 0, 0, {{16, kP}, {6, kI}, {2, 9}}, 2, 0, 1},
        {"not a firearm", FIREARM, 0x8007B91Cu, 2, 0, {{17, kP}, {16, kI}}, 3, 0, 0},
        {"scope state becomes play", SNIPER, 0x8007A864u, 5, 1, {{18, kP}, {17, kI}, {2, 2}}, 2, 7, 1},
        {"scope bit cleared", SNIPER, 0x8007F34Cu, 5, 1, {{20, kP}, {16, kI}, {2, 0x21}}, 2, 1, 1},
        {"scope zoom", SNIPER, 0x8007E218u, 5, 1, {{22, kP}, {19, kI}}, 2, 400, 1},
        {"scope view scale", SNIPER, 0x8007E1F0u, 5, 1, {{22, kP}, {19, kI}}, 4, 256, 1},
        {"scope branch register", SNIPER, 0x8007E87Cu, 5, 1, {{22, kP}, {19, kI}, {23, 0x55}}, 18, 0x55, 1},
        {"no scope: other sites", SNIPER, 0x8007E218u, 5, 0, {{22, kP}, {19, kI}}, 2, 0, 0},
        {"rifle put away keeps the scope bit", SNIPER, 0x8007F360u, 0, 0, {{20, kP}, {16, kI}, {2, 0x20}}, 2, 0x20, 0},
        {"aim adjustment store", DIRECT, 0x8007E0E0u, 0, 0, {{22, kP}, {19, kI}, {2, 77}}, 2, 0, 1},
        {"aim adjustment, other player", DIRECT, 0x8007E0E0u, 0, 0, {{22, kI}, {19, kI}, {2, 77}}, 2, 77, 0},
        {"not an adjustment site", DIRECT, 0x8007E0E4u, 0, 0, {{22, kP}, {19, kI}, {2, 77}}, 2, 77, 0},
    };
    for (const Case &c : cases) {
        reset();
        w8(I + 0x055, c.weapon);
        CPUState ctx{};
        ctx.gpr[29] = kSp;
        // Unused pairs are zero-filled by the initialiser and skipped; register 0 is free to mean
        // that because it is the constant zero on MIPS.
        for (const auto &r : c.regs)
            if (r[0]) ctx.gpr[r[0]] = r[1] == kP ? P : r[1] == kI ? I : u32(r[1]);
        BrvMkbAim aim{0.0, c.flag, 125, 0};
        // Records P as the player of the last camera update, which brv_mkb_guest_direct_adjust
        // compares with the player in the site's register.
        const BrvMkbCameraState camera{P, 0, 0, 0};
        const int acted = c.hook == FIREARM ? brv_mkb_guest_firearm_hook(&ctx, c.site, &aim)
                          : c.hook == SNIPER ? brv_mkb_guest_sniper_hook(&ctx, c.site, c.flag)
                                             : brv_mkb_guest_direct_adjust(&ctx, c.site, &camera);
        EXPECT_EQ(acted, c.acted) << c.what;
        EXPECT_EQ(ctx.gpr[c.reg_out], c.expected) << c.what;
    }
}

// The copy at this site goes from the player's angles to the input block, +0x228 to +0x178 and
// +0x22C to +0x184. It must not happen until a camera update has recorded this player.
TEST_F(BrvMkbGuest, PitchCopyNeedsTheRecordedPlayer) {
    w32(P + 0x228, 0x123);
    w32(P + 0x22C, 0x456);
    CPUState ctx{};
    ctx.gpr[20] = P;
    ctx.gpr[16] = I;
    const BrvMkbCameraState none{};
    EXPECT_EQ(brv_mkb_guest_direct_adjust(&ctx, 0x80080134u, &none), 0);
    EXPECT_EQ(r32(I + 0x178), 0u);
    const BrvMkbCameraState recorded{P, 0, 0, 0};
    EXPECT_EQ(brv_mkb_guest_direct_adjust(&ctx, 0x80080134u, &recorded), 1);
    EXPECT_EQ(r32(I + 0x178), 0x123u);
    EXPECT_EQ(r32(I + 0x184), 0x456u);
}

// The gun is reached in steps: the input block's +0x1B0 gives index 9, that entry of the object
// table gives G, and G leads over L1 to L2, where the base yaw is stored.
TEST_F(BrvMkbGuest, MountedGunYawFollowsTheGunWithinItsArc) {
    constexpr u32 G = 0x80140000u, L1 = 0x80150000u, L2 = 0x80150100u;
    w32(I, 0x4000);
    w32(P + 0x36C, 0x8007A32Cu);
    w32(I + 0x1B0, 9);
    w32(0x8009D678u + 4 * 9, G);
    w32(G + 0x008, 6002);
    w32(G + 0x36C, 0x8005DA24u);
    w32(G + 0x070, 1);
    w32(G + 0x01C, L1);
    w32(L1 + 0x004, L2);
    w16(L2 + 0x01A, 0);  // base yaw 0
    EXPECT_EQ(brv_mkb_guest_mounted(), 1);
    // Mouse and camera state are new in each round, so the yaw adds up in guest RAM alone until it
    // stops at the limit, here measured from a base yaw of 0. Gun and player must end on the same
    // value.
    for (int frame = 0; frame < 3; ++frame) {
        BrvMkbMouse mouse{1000.0, 0.0};
        BrvMkbAim aim{0.0, 0, 125, 0};
        BrvMkbCameraState camera{};
        CPUState ctx = camera_call_regs();
        ASSERT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 10, 4, &camera), 1);
    }
    EXPECT_EQ(s32(r32(G + 0x22C)), BRV_MKB_MOUNTED_LIMIT);
    EXPECT_EQ(s32(r32(P + 0x22C)), BRV_MKB_MOUNTED_LIMIT);
    // The link is neither zero nor outside the 0x80000000 segment, so telling that it is broken
    // takes more than a null check. The update must then refuse instead of reading a base yaw from
    // there.
    w32(L1 + 0x004, 0x80000010u);  // a broken link
    BrvMkbMouse mouse{1.0, 0.0};
    BrvMkbAim aim{0.0, 0, 125, 0};
    BrvMkbCameraState camera{};
    CPUState ctx = camera_call_regs();
    EXPECT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 10, 4, &camera), 0);
}

}  // namespace brv_mkb_guest_test
