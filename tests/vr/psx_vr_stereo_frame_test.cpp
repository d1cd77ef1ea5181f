// The stereo plug-in's frame on the real render-pass engine and OpenGL
// renderer: synthetic guest RAM holds the game's display, world, camera and
// ordering-table records, and a test dispatch table stands in for the game's
// routines, logging their arguments outside guest memory and drawing a
// marker per eye through GP0. The headset is the scripted OpenXR runtime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brv_vr_hud.h"
#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "gl_internal.h"
#include "gl_test_window.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "host_time.h"
#include "mod_plugins.h"
#include "mod_services.h"
#include "pgxp.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_openxr.h"
#include "psx_ports.h"
#include "psx_vr_stereo.h"
#include "psx_vr_stereo_internal.h"
#include "render_pass.h"
#include "render_pass_plan.h"
#include "state_test_util.h"
#include "xr_testdouble.h"

// The wrist HUD as this test program sees it: it wants the native HUD and
// records what it is handed.
namespace psx_vr_stereo_frame_test {
int g_hud_native_calls = 0;
const u8 *g_hud_native[2] = {};
}  // namespace psx_vr_stereo_frame_test

void brv_vr_hud_frame(float) {}
u32 brv_vr_hud_replacement_mask() { return 0; }
int brv_vr_hud_wants_native() { return 1; }
int brv_vr_hud_set_native(const u8 *over_black, const u8 *over_white) {
    ++psx_vr_stereo_frame_test::g_hud_native_calls;
    psx_vr_stereo_frame_test::g_hud_native[0] = over_black;
    psx_vr_stereo_frame_test::g_hud_native[1] = over_white;
    return over_black != nullptr;
}
void brv_vr_hud_prepare() {}

namespace psx_vr_stereo_frame_test {

using namespace VexilCastV4;

constexpr u32 kWorld = 0x80110000u, kCamera = 0x80120000u, kPlayer = 0x80130000u, kScene = 0x80140000u;
constexpr u32 kWorldList = 0x80150000u, kOt = 0x80160000u;
constexpr u32 kMpCamera = 0x80170000u, kMpList = 0x80180000u, kMpWorld = 0x80190000u, kMpOt = 0x801A0000u;
constexpr u32 kWorldRoutine = 0x8006C714u, kMpWorldRoutine = 0x800677FCu;

struct Call {
    u32 address, a0, a1, a2;
    int eye;
    u32 ofx, ofy;
    bool operator==(const Call &o) const {
        return address == o.address && a0 == o.a0 && a1 == o.a1 && a2 == o.a2 && eye == o.eye;
    }
};
std::vector<Call> g_calls;

u32 kseg0(u32 address) { return (address & 0x1FFFFFFFu) | 0x80000000u; }

// The registered hook at an address, as the mod runtime would run it.
const ModFunctionEntryHook *hook_at(u32 address) {
    static std::vector<ModFunctionEntryHook> hooks;
    hooks = mod_function_entry_hooks(PSX_VR_STEREO_PLUGIN_ID);
    for (const ModFunctionEntryHook &h : hooks)
        if (kseg0(h.address) == address) return &h;
    return nullptr;
}

// Each eye leaves a 32 x 40 block at its own place: red left, blue right.
void draw_marker(int eye) {
    psx_mod_write_word(0x1F801810u, 0x02000000u | (eye == 0 ? 0x0000FFu : 0xFF0000u));
    psx_mod_write_word(0x1F801810u, u32(eye == 0 ? 64 : 320) | 100u << 16);
    psx_mod_write_word(0x1F801810u, 32u | 40u << 16);
}

void guest_routine(CPUState *ctx, u32 address, u32) {
    address = kseg0(address);
    g_calls.push_back({address, ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], psx_vr_stereo_current_eye(),
                       ctx->cop2_ctrl[24], ctx->cop2_ctrl[25]});
    if (address == kWorldRoutine || address == kMpWorldRoutine) {
        // The world routine reaches the game's culling and weapon-vertex
        // routines, both hooked by the plug-in.
        if (const ModFunctionEntryHook *cull = hook_at(0x8008B3E8u)) cull->filter(ctx, 0x8008B3E8u);
        const u32 a0 = ctx->gpr[4];
        ctx->gpr[4] = 0x801B0000u;
        if (const ModFunctionEntryHook *weapon = hook_at(0x80084718u)) weapon->filter(ctx, 0x80084718u);
        ctx->gpr[4] = a0;
        draw_marker(psx_vr_stereo_current_eye());
    }
}

void dispatch(CPUState *ctx, u32 address) { guest_routine(ctx, address, 0); }

PsxBiosBackend &backend() {
    static PsxBiosImage image{};
    static PsxBiosBackend b{&image, dispatch, guest_routine, nullptr, 0, nullptr, 0, 0, "TEST"};
    image.size = PSX_BIOS_BYTES;
    image.image_id = "TEST";
    return b;
}

void w32(u32 address, u32 value) { std::memcpy(g_psx_ram + (address & 0x1FFFFFu), &value, 4); }
void w16(u32 address, u16 value) { std::memcpy(g_psx_ram + (address & 0x1FFFFFu), &value, 2); }

void display_record(u32 record, u16 w, u16 h) {
    w16(record, 0);
    w16(record + 2, 0);
    w16(record + 4, w);
    w16(record + 6, h);
}

// The single-player scene: display index 1 selects the first record.
void single_player_world(u16 height = 240) {
    w32(0x8009C824u, 1);
    display_record(0x8009A7A0u, 512, height);
    w32(0x8009CC64u, kWorld);
    g_psx_ram[(kWorld + 0x58F) & 0x1FFFFF] = 1;
    w32(kWorld + 0x58C, 0x01000001u);
    w32(0x8009D654u, kCamera);
    w32(kCamera + 0x388, kPlayer);
    w32(0x8009D638u, kScene);
    w32(0x8009D64Cu, kWorldList);
    w32(0x8009C838u, kOt);
    w32(0x8009C83Cu, 1);
    w32(kOt, 0x00FFFFFFu);
}

void multiplayer_world() {
    w32(0x8008CE50u, 0x27BDFFE0u);
    w32(0x80045908u, 0x0C019647u);
    w32(0x8009943Cu, kMpCamera);
    w32(kMpCamera + 8, 1);
    w32(0x8009942Cu, kMpCamera);
    w32(0x80099418u, kMpList);
    w32(0x80099434u, kMpWorld);
    w32(0x80098B84u, kMpOt);
    w32(0x80098B70u, 1);
    display_record(0x80096AECu, 512, 120);
}

std::vector<Call> scene_calls(int eye, bool all_steps) {
    std::vector<Call> calls = {{0x80017348u, 0x8009A630u + 184u, 0, 0, eye},
                               {0x80050548u, kScene, 0, 0, eye}};
    if (all_steps) {
        calls.push_back({0x80088368u, 0x8009A620u, 0, 0, eye});
        calls.push_back({0x80089A0Cu, 0x8009A620u, 0, 0, eye});
    }
    calls.push_back({0x80064550u, 0, 0, 0, eye});
    if (all_steps) calls.push_back({0x8005F86Cu, kOt, 1, 0, eye});
    calls.push_back({kWorldRoutine, 0x8009A620u, kWorldList, 0, eye});
    if (all_steps) calls.push_back({0x8008019Cu, kCamera, 0x8009A620u, 0, eye});
    calls.push_back({0x800172D8u, kOt + 0x7FCu, 0, 0, eye});
    return calls;
}

std::string describe(const std::vector<Call> &calls) {
    std::string out;
    char line[96];
    for (const Call &c : calls) {
        std::snprintf(line, sizeof line, "eye %d %08X(%08X, %08X, %08X)\n", c.eye, c.address, c.a0, c.a1, c.a2);
        out += line;
    }
    return out;
}

std::vector<u8> texture_rgba(u32 texture, int w, int h) {
    std::vector<u8> out(std::size_t(w) * h * 4);
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    return out;
}

// Red and blue of the pixel at the middle of each eye's marker.
struct MarkerColours {
    int left_red, left_blue, right_red, right_blue;
};
MarkerColours markers(const std::vector<u8> &rgba, int w, int h) {
    const auto px = [&](int x) { return &rgba[(std::size_t(h / 2) * w + x) * 4]; };
    const int lx = 80 * w / 512, rx = 336 * w / 512;
    return {px(lx)[0], px(lx)[2], px(rx)[0], px(rx)[2]};
}

u64 g_clock_us = 1000000;
const PsxHostClock kStepClock = {[] { return ++g_clock_us; }, [] { return u64(1000000); },
                                 [](u64 micros) { g_clock_us += micros; }};

PsxOpenXrStats xr_stats() {
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    return s;
}

const char *const kOptions[] = {"PSX_VR_STEREO", "PSX_VR_OPENXR", "PSX_VR_DRAW_MASK", "PSX_VR_STEREO_FAULT",
                                "PSX_VR_WEAPON_MP_CONTROL", "PSX_VR_MOVEMENT"};

class PsxVrStereoFrame : public testing::Test {
protected:
    static void SetUpTestSuite() { setenv("XR_RUNTIME_JSON", VX_XR_TESTDOUBLE_MANIFEST, 1); }
    void SetUp() override {
        window = gl_test_window(3, 3, 512, 240);
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        state_machine_reset();
        ASSERT_EQ(psx_bios_activate(&backend()), 1);
        dirty_ram_dispatch_reset_for_boot();
        dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
        g_psx_hooks.render_pass_store_to = render_pass_store_to;
        g_psx_hooks.render_pass_mmio_read_allowed = render_pass_mmio_read_allowed;
        g_state_cpu.gpr[29] = 0x801FEF00u;
        g_state_cpu.gpr[31] = 0x80010000u;

        gpu_services = GpuServices{};
        gpu_services.gl_backend_get = gl_backend_get;
        pgxp_fill_gpu_services(&gpu_services);
        gpu_set_services(&gpu_services);
        testing::internal::CaptureStdout();
        gr_set_backend(GPU_RENDERER_OPENGL);
        gpu_init();
        const int ok = gl_renderer_init_context(window);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1);
        gl_renderer_pass_journal_services(&gl_services_table);
        gl_services_table.psx_openxr_shutdown = psx_openxr_shutdown;
        gl_services_table.psx_openxr_session_active = psx_openxr_session_active;
        gl_services_table.psx_openxr_enable = psx_openxr_enable;
        gl_services_table.psx_openxr_quad = psx_openxr_quad;
        gl_services_table.psx_openxr_surface = psx_openxr_surface;
        gl_services_table.psx_openxr_surface_get = psx_openxr_surface_get;
        gl_services_table.psx_openxr_begin = psx_openxr_begin;
        gl_services_table.psx_openxr_view = psx_openxr_view;
        gl_services_table.psx_openxr_input = psx_openxr_input;
        gl_services_table.psx_openxr_hands = psx_openxr_hands;
        gl_services_table.psx_openxr_end = psx_openxr_end;
        gl_services_table.psx_openxr_pair_metadata = psx_openxr_pair_metadata;
        gl_services_table.psx_openxr_native_metadata = psx_openxr_native_metadata;
        gl_services_table.psx_openxr_status = [](GlXrStatus *out) {
            const PsxOpenXrStats s = xr_stats();
            *out = GlXrStatus{};
            out->running = s.running;
            out->frame_open = s.frame_open;
            out->swapchain_format = s.swapchain_format;
            std::memcpy(out->eye_pose, s.eye_pose, sizeof out->eye_pose);
            std::memcpy(out->eye_fov, s.eye_fov, sizeof out->eye_fov);
        };
        gl_set_services(&gl_services_table);
        render_pass_set_renderer(gl_renderer_render_passes());
        render_pass_reset_session();
        gl_renderer_stereo_reset();
        psx_host_set_clock(&kStepClock);
        xrtd_reset();
        xrtd_set_recommended_size(512, 240);
        g_calls.clear();
        g_hud_native_calls = 0;
    }
    void TearDown() override {
        for (const char *name : kOptions) unsetenv(name);
        mod_clear_registered_plugins();
        vr_stereo_reset_for_test(vr_stereo_read_options());
        if (!window) return;
        psx_host_set_clock(nullptr);
        gl_renderer_stereo_reset();
        render_pass_set_renderer(nullptr);
        // The renderer's shutdown ends the OpenXR session through its services.
        gl_renderer_shutdown();
        EXPECT_EQ(xrtd_live_handles(), 0u);
        gl_set_services(nullptr);
        gpu_set_services(nullptr);
        testing::internal::CaptureStdout();
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        testing::internal::GetCapturedStdout();
        psx_bios_activate(psx_bios_bundled());
        dirty_ram_dispatch_reset_for_boot();
        psx_set_core_hooks(nullptr);
        SDL_DestroyWindow(window);
    }
    // Registers with the options and activates, as a session does.
    void start(std::vector<std::pair<const char *, const char *>> env) {
        for (const char *name : kOptions) unsetenv(name);
        for (const auto &[name, value] : env) setenv(name, value, 1);
        mod_clear_registered_plugins();
        vr_stereo_reset_for_test(vr_stereo_read_options());
        testing::internal::CaptureStdout();
        psx_register_brv_vr_stereo_plugin();
        mod_invoke_activation_plugin(PSX_VR_STEREO_PLUGIN_ID);
        testing::internal::GetCapturedStdout();
    }
    // The game reaches its frame-wait routine; the stereo successes it added.
    u32 frame(u32 address = 0x80090B80u) {
        const u32 before = psx_vr_stereo_success_count();
        const ModFunctionEntryHook *wait = hook_at(address);
        EXPECT_NE(wait, nullptr);
        if (wait) wait->entry(&g_state_cpu, address);
        return psx_vr_stereo_success_count() - before;
    }
    static void vblank() { mod_invoke_vblank_plugin(PSX_VR_STEREO_PLUGIN_ID); }
    SDL_Window *window = nullptr;
    GpuServices gpu_services{};
    GlServices gl_services_table{};
};

TEST_F(PsxVrStereoFrame, DesktopPairDrawsBothEyesInTheGameOrder) {
    start({{"PSX_VR_STEREO", "1"}});
    single_player_world();
    ASSERT_EQ(frame(), 1u);
    // Only the pose differs between the eyes: ±24 units in x, the guest's own projection.
    const VAVEreRenderView &left = *psx_vr_stereo_eye_view(0), &right = *psx_vr_stereo_eye_view(1);
    EXPECT_EQ(left.view_mode, 0u);
    EXPECT_EQ(right.view_mode, 0u);
    EXPECT_EQ(std::abs(left.translation[0]), 24);
    EXPECT_EQ(right.translation[0], -left.translation[0]);
    EXPECT_EQ(left.translation[1], 0);
    EXPECT_EQ(left.translation[2], 0);
    EXPECT_EQ(left.view_h, 400u);

    std::vector<Call> expected = scene_calls(0, true);
    for (const Call &c : scene_calls(1, true)) expected.push_back(c);
    EXPECT_EQ(describe(g_calls), describe(expected));

    // The published pair holds each eye's own marker.
    const GlStereoPair &pair = s_stereo_pair[s_stereo_current];
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye);
        const MarkerColours m = markers(texture_rgba(pair.tex[eye], pair.width[eye], pair.height[eye]),
                                        pair.width[eye], pair.height[eye]);
        EXPECT_GE(eye == 0 ? m.left_red : m.right_blue, 248) << "the 15-bit full colour";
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
    for (const Call &c : g_calls)
        if (c.address == kMpWorldRoutine) {
            EXPECT_EQ(c.ofx, 256u << 16);
            EXPECT_EQ(c.ofy, 60u << 16);
        }
    // Without the multiplayer code resident the hook leaves the game alone.
    g_calls.clear();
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
    for (int v = 1; v <= 4; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(frame(), 0u) << "no stereo frame at 512 x 224";
        EXPECT_EQ(vr_stereo_state_for_test().native_state, 0);
        vblank();
    }
    EXPECT_EQ(vr_stereo_state_for_test().native_state, 1);
    EXPECT_EQ(s_stereo_mode, 0) << "presentation mode 0: the flat native surface";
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
    for (const Case &c : {Case{"1", 0}, Case{"2", 1}, Case{"3", 1}}) {
        SCOPED_TRACE(c.fault);
        render_pass_reset_session();
        start({{"PSX_VR_STEREO", "1"}, {"PSX_VR_STEREO_FAULT", c.fault}});
        single_player_world();
        ASSERT_EQ(frame(), 1u) << "faults wait for a first good pair";
        RenderPassStats stats_before{};
        render_pass_get_stats(&stats_before);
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
        EXPECT_EQ(stats_after.watchdog, stats_before.watchdog + c.watchdogs);
        EXPECT_EQ(frame(), 1u) << "the fault fires once";
        EXPECT_EQ(frame(), 1u);
    }
}

class PsxVrStereoHeadset : public PsxVrStereoFrame {
protected:
    // Activated with OpenXR, the session brought up and READY.
    void start_headset() {
        start({{"PSX_VR_OPENXR", "1"}, {"PSX_VR_MOVEMENT", "0"}});
        single_player_world();
        EXPECT_EQ(vr_stereo_state_for_test().native_state, 1) << "the flat fallback until a stereo frame";
        frame();
        xrtd_push_state(XR_SESSION_STATE_READY);
    }
};

TEST_F(PsxVrStereoHeadset, SubmittedEyeImagesShowEachEyesMarkers) {
    start_headset();
    u32 pairs = 0;
    for (int i = 0; i < 4 && !pairs; ++i) pairs = frame();
    ASSERT_EQ(pairs, 1u) << xr_stats().stage;
    const PsxOpenXrStats s = xr_stats();
    EXPECT_EQ(s.submitted_source, 1u) << "the pair drawn in the frame";
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye);
        const MarkerColours m = markers(texture_rgba(xrtd_released_texture(eye), 512, 240), 512, 240);
        EXPECT_GE(eye == 0 ? m.left_red : m.right_blue, 248) << "the 15-bit full colour";
        EXPECT_EQ(eye == 0 ? m.right_blue : m.left_red, 0);
    }
}

TEST_F(PsxVrStereoHeadset, MenuShowsTheFlatPictureOnAQuad) {
    start_headset();
    w32(0x8009A61Cu, 1);
    u32 pairs = 0;
    for (int i = 0; i < 4 && !pairs; ++i) pairs = frame();
    ASSERT_EQ(pairs, 1u) << xr_stats().stage;
    for (int eye = 0; eye < 2; ++eye) {
        const VAVEreRenderView &v = *psx_vr_stereo_eye_view(eye);
        EXPECT_EQ(v.struct_size, 176u);
        EXPECT_EQ(v.rotation[0], 4096);
        EXPECT_EQ(v.rotation[4], 4096);
        EXPECT_EQ(v.rotation[8], 4096);
        EXPECT_EQ(v.rotation[1], 0);
        EXPECT_EQ(v.translation[0], 0);
        EXPECT_EQ(v.projective, 0u);
    }
    const PsxOpenXrStats s = xr_stats();
    EXPECT_DOUBLE_EQ(s.quad_distance_m, 2.0);
    EXPECT_DOUBLE_EQ(s.quad_width_m, 2.0);
    EXPECT_DOUBLE_EQ(s.quad_height_m, 1.5);
}

TEST_F(PsxVrStereoHeadset, FailedHudCaptureHandsTheHudTwoEmptyPointers) {
    start_headset();
    // The game's HUD routine is the expected one, but the camera has no player.
    w32(0x80060AFCu, 0x3C02800Au);
    w32(0x80060B00u, 0x8C42A5E0u);
    w32(kCamera + 0x388, 0);
    g_hud_native_calls = 0;
    for (int i = 0; i < 4 && !g_hud_native_calls; ++i) frame();
    ASSERT_GE(g_hud_native_calls, 1);
    EXPECT_EQ(g_hud_native[0], nullptr);
    EXPECT_EQ(g_hud_native[1], nullptr);
    // With a player the capture succeeds and hands both images over.
    w32(kCamera + 0x388, kPlayer);
    g_hud_native_calls = 0;
    frame();
    ASSERT_EQ(g_hud_native_calls, 1);
    ASSERT_NE(g_hud_native[0], nullptr);
    EXPECT_EQ(g_hud_native[1], g_hud_native[0] + 512 * 240 * 4);
}

}  // namespace psx_vr_stereo_frame_test
