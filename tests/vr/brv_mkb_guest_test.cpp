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
constexpr u32 P = kPlayer;
constexpr u32 I = kInput;
constexpr u32 C = kCamera;
constexpr u32 kSp = 0x801FF000u;

int g_xr_session = 0;
int xr_session_active() { return g_xr_session; }

// The guest's pitch preparation: moves the camera's +0x3F4 word by 5 and answers 0x77.
int g_prepare_calls = 0;
void prepare_call(CPUState *ctx, u32 address, u32) {
    if (address != 0x8007BADCu) return;
    ++g_prepare_calls;
    w32(ctx->gpr[6] + 0x28, r32(ctx->gpr[6] + 0x28) + 5);
    ctx->gpr[2] = 0x77;
}

class BrvMkbGuest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_backend_ = psx_bios_active;
        reset();
    }
    // A fresh world; cases of one test start from here.
    void reset() {
        std::memset(g_psx_ram, 0, 0x200000);
        place_code();
        fntrace_restore_game_started(1);
        g_psx_render_pass_active = 0;
        g_xr_session = 0;
        GlServices services{};
        services.psx_openxr_session_active = xr_session_active;
        gl_set_services(&services);
        backend_.dispatch_call = prepare_call;
        psx_bios_active = &backend_;
        g_prepare_calls = 0;
        place_player(P);
        place_camera();
    }
    void TearDown() override {
        forget_code();
        fntrace_restore_game_started(0);
        gl_set_services(nullptr);
        psx_bios_active = saved_backend_;
    }
    CPUState camera_call() {
        CPUState ctx{};
        ctx.gpr[4] = C;
        ctx.gpr[31] = 0x8006BDF4u;
        return ctx;
    }

    PsxBiosBackend backend_{};
    PsxBiosBackend *saved_backend_ = nullptr;
};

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
        if (c.front_end) {
            w32(0x8008CE50u, 0x27BDFFE0u);
            w32(0x80045908u, 0x0C019647u);
        }
        g_xr_session = c.xr;
        g_psx_render_pass_active = c.render_pass;
        fntrace_restore_game_started(c.started);
        EXPECT_EQ(brv_mkb_guest_context(), c.context) << c.what;
        EXPECT_EQ(brv_mkb_guest_eligible(), c.context == 1) << c.what;
        g_psx_render_pass_active = 0;
    }
    // One half of the front-end marker is not the marker.
    reset();
    w32(0x8008CE50u, 0x27BDFFE0u);
    EXPECT_EQ(brv_mkb_guest_context(), 1);
    w32(0x8009A61Cu, 1);
    EXPECT_EQ(brv_mkb_guest_context(), 2) << "the player is not under control";
}

TEST_F(BrvMkbGuest, PitchAtItsLimitTurnsOnlyTheYawAndPreparesNothing) {
    w32(P + 0x228, BRV_MKB_PITCH_LIMIT);
    w32(P + 0x22C, 1000);
    w32(C + 0x3E8, 50);
    BrvMkbMouse mouse{10.0, -100.0};  // up: toward a larger pitch
    BrvMkbAim aim{0.0, 0, 125, 0};
    BrvMkbCameraState camera{};
    CPUState ctx = camera_call();
    ASSERT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 5, 4, &camera), 1);
    EXPECT_EQ(r32(P + 0x228), u32(BRV_MKB_PITCH_LIMIT));
    EXPECT_EQ(r32(P + 0x22C), 1000u + 10 * 32768);  // gain 0.5
    EXPECT_EQ(r32(I + 0x184), 1000u + 10 * 32768);
    EXPECT_EQ(r32(I + 0x178), u32(BRV_MKB_PITCH_LIMIT));
    EXPECT_EQ(g_prepare_calls, 0);
    EXPECT_EQ(camera.player, P);
    EXPECT_EQ(camera.camera, 0u);
    EXPECT_EQ(r32(C + 0x3E8), 50u);
}

TEST_F(BrvMkbGuest, PitchChangeIsPreparedOnceAndAnsweredOnce) {
    w32(C + 0x3E8, 50);
    BrvMkbMouse mouse{0.0, 1.0};
    BrvMkbAim aim{0.0, 0, 125, 0};
    BrvMkbCameraState camera{};
    CPUState ctx = camera_call();
    ctx.gpr[2] = 0x1234;
    ASSERT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 5, 4, &camera), 1);
    EXPECT_EQ(s32(r32(P + 0x228)), -32768);
    EXPECT_EQ(g_prepare_calls, 1);
    EXPECT_EQ(ctx.gpr[2], 0x1234u) << "the caller's registers come back";
    EXPECT_EQ(r32(C + 0x3E8), 55u) << "the preparation's change is added";
    EXPECT_EQ(camera.prepared_result, 0x77u);
    EXPECT_EQ(camera.camera, C);

    CPUState guest{};
    guest.gpr[4] = P;
    guest.gpr[5] = I;
    guest.gpr[6] = C + 0x3CC;
    guest.gpr[31] = 0x80080170u;
    EXPECT_EQ(brv_mkb_guest_prepared_pitch(&guest, &camera), 1);
    EXPECT_EQ(guest.gpr[2], 0x77u);
    guest.gpr[2] = 0;
    EXPECT_EQ(brv_mkb_guest_prepared_pitch(&guest, &camera), 0) << "one answer per preparation";
    EXPECT_EQ(guest.gpr[2], 0u);
}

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
        CPUState ctx = camera_call();
        c.change(ctx);
        EXPECT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 5, 4, &camera), 0) << c.what;
        EXPECT_EQ(r32(P + 0x22C), 0u) << c.what;
        EXPECT_EQ(mouse.x, 10.0) << c.what;
    }
}

TEST_F(BrvMkbGuest, AimedZoomEasesTheZoomValue) {
    struct Case {
        s32 percent;
        u32 values[4];  // three steps in, one out
    };
    const Case cases[] = {{100, {400, 400, 400, 400}}, {125, {426, 474, 500, 474}}, {250, {556, 844, 1000, 844}}};
    for (const Case &c : cases) {
        BrvMkbAim aim{0.0, 1, c.percent, 0};
        for (int step = 0; step < 4; ++step) {
            if (step == 3) aim.aiming = 0;
            CPUState ctx{};
            ctx.gpr[18] = P;
            ctx.gpr[17] = I;
            ctx.gpr[2] = 400;
            ASSERT_EQ(brv_mkb_guest_firearm_hook(&ctx, 0x8007B254u, &aim), 1);
            EXPECT_EQ(ctx.gpr[2], c.values[step]) << c.percent << " step " << step;
        }
    }
}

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
        if (moved) w16(vertex(2) + 2, u16(50 + 13));
        CPUState ctx{};
        ctx.gpr[29] = kSp;
        ctx.gpr[22] = s6;
        ctx.gpr[19] = 0xABCD0000u | 100;
        ctx.gpr[20] = 50;
        BrvMkbAim aim{1.0, 1, 125, kSp};
        EXPECT_EQ(brv_mkb_guest_tighten_reticle(&ctx, &aim), moved ? 0 : 1);
        for (int v = 0; v < 8; ++v) {
            const s16 *offset = moved ? wide[v] : narrow[v];
            if (moved && v == 2) continue;
            EXPECT_EQ(s16(r16(vertex(v))), 100 + offset[0]) << v;
            EXPECT_EQ(s16(r16(vertex(v) + 2)), 50 + offset[1]) << v;
        }
        EXPECT_EQ(aim.reticle_token, moved ? kSp : 0u);
    }
}

TEST_F(BrvMkbGuest, SignatureIsTheCheckedFnvVariantAndOneByteDisablesTheHook) {
    // Computed by Python over the pattern words 0x24000000 + i.
    EXPECT_EQ(brv_mkb_guest_signature(BRV_MKB_RANGE_SCOPE), 0x8806DC82u);
    w8(I + 0x055, 5);  // sniper rifle
    CPUState ctx{};
    ctx.gpr[18] = P;
    ctx.gpr[17] = I;
    ctx.gpr[2] = 2;
    EXPECT_EQ(brv_mkb_guest_sniper_hook(&ctx, 0x8007A864u, 1), 1);
    EXPECT_EQ(ctx.gpr[2], 7u);
    w8(0x8007BA30u, 0x99);
    ctx.gpr[2] = 2;
    EXPECT_EQ(brv_mkb_guest_sniper_hook(&ctx, 0x8007A864u, 1), 0);
    EXPECT_EQ(ctx.gpr[2], 2u);
}

TEST_F(BrvMkbGuest, UnknownReferencesLeaveTheGameAlone) {
    forget_code();
    EXPECT_EQ(brv_mkb_guest_context(), 2);
    EXPECT_EQ(brv_mkb_guest_aim_kind(), 0);
    BrvMkbMouse mouse{10.0, 10.0};
    BrvMkbAim aim{0.0, 1, 125, 0};
    BrvMkbCameraState camera{};
    CPUState ctx = camera_call();
    EXPECT_EQ(brv_mkb_guest_camera_update(&ctx, &mouse, &aim, 5, 4, &camera), 0);
    ctx = CPUState{};
    ctx.gpr[18] = P;
    ctx.gpr[17] = I;
    ctx.gpr[2] = 400;
    EXPECT_EQ(brv_mkb_guest_firearm_hook(&ctx, 0x8007B254u, &aim), 0);
    EXPECT_EQ(ctx.gpr[2], 400u);
    EXPECT_EQ(g_prepare_calls, 0);
}

TEST_F(BrvMkbGuest, WeaponSlotsAimKindsAndSelection) {
    w32(0x8009E874u, 3);
    w16(I + 0x056, 5);
    w16(I + 0x058, 0xFFFF);
    w16(I + 0x05A, 7);
    EXPECT_EQ(brv_mkb_guest_weapon_slot(-1), 2);
    EXPECT_EQ(brv_mkb_guest_weapon_slot(1), 2);
    w32(I + 0x13C, 1);
    EXPECT_EQ(brv_mkb_guest_weapon_slot(1), -2) << "a weapon change cannot start";
    w32(I + 0x13C, 0);
    CPUState ctx{};
    ctx.gpr[18] = P;
    ctx.gpr[17] = I;
    EXPECT_EQ(brv_mkb_guest_select_weapon(&ctx, 1), 0) << "an empty slot";
    EXPECT_EQ(brv_mkb_guest_select_weapon(&ctx, 2), 1);
    EXPECT_EQ(ctx.gpr[2], 2u);

    const struct {
        u8 weapon;
        int kind;
    } kinds[] = {{0, 1}, {3, 1}, {10, 1}, {5, 2}, {2, 0}, {7, 0}, {13, 0}};
    for (const auto &k : kinds) {
        w8(I + 0x055, k.weapon);
        EXPECT_EQ(brv_mkb_guest_aim_kind(), k.kind) << int(k.weapon);
    }
}

}  // namespace brv_mkb_guest_test
