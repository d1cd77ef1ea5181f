// The renderer's side of render transactions on a real context: which kinds
// may run, why a begin is refused, the journal of writes outside the pass
// rectangle and the exact restore, read back from the scaled surface, the
// VRAM texture and CPU VRAM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gl_backend_fixture.h"
#include "render_pass.h"
#include "render_pass_plan.h"

namespace gl_render_pass_test {

GlServices journal_services() {
    GlServices sv{};
    gl_renderer_pass_journal_services(&sv);
    return sv;
}

struct VramImage {
    std::vector<u8> hr;    // the scaled surface, RGBA
    std::vector<u16> raw;  // the VRAM texture
    std::vector<u16> cpu;
};

std::string begin_reason() {
    PassBeginDiag diag{};
    gl_renderer_pass_begin_diag(&diag);
    return diag.reason ? diag.reason : "";
}

class GlRenderPass : public GlBackendTest {
protected:
    void SetUp() override {
        GlBackendTest::SetUp();
        if (!window) return;
        services = journal_services();
        gl_set_services(&services);
    }
    void TearDown() override {
        gl_renderer_pass_force_refuse(0);
        testing::internal::CaptureStderr();
        gl_renderer_set_interpolation(0, 60, 0, 30, 0);
        gl_renderer_set_interpolation_source(0);
        testing::internal::GetCapturedStderr();
        gl_set_services(nullptr);
        GlBackendTest::TearDown();
        s_cpu_auth_dual = 0;
        unsetenv("PSX_RENDER_PASS_VERIFY");
        unsetenv("PSX_RENDER_PASS_REFUSE");
    }
    // A context at `scale` over random VRAM, CPU VRAM the authority.
    void up_random(int scale, u32 seed) {
        up(scale);
        std::mt19937 rng{seed};
        std::vector<u16> words(GL_VRAM_WORDS);
        for (u16 &w : words) w = u16(rng());
        GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, words.data());
        gl_renderer_flush_cpu_uploads();
        gl_renderer_set_cpu_auth_dual(1);
    }
    VramImage image() {
        gl_renderer_flush_cpu_uploads();
        VramImage out;
        const int s = s_hr_scale;
        out.hr.resize(std::size_t(VRAM_W) * VRAM_H * s * s * 4);
        out.raw.resize(GL_VRAM_WORDS);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glReadPixels(0, 0, VRAM_W * s, VRAM_H * s, GL_RGBA, GL_UNSIGNED_BYTE, out.hr.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
        p_glReadPixels(0, 0, VRAM_W, VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.raw.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        out.cpu.assign(s_vram, s_vram + GL_VRAM_WORDS);
        return out;
    }
    // Scaled surface pixels that differ, inside and outside the rectangle.
    static void hr_diff(const VramImage &a, const VramImage &b, int s, int x, int y, int w, int h, int *inside,
                        int *outside) {
        *inside = *outside = 0;
        const int width = VRAM_W * s;
        for (int py = 0; py < VRAM_H * s; ++py)
            for (int px = 0; px < width; ++px) {
                const std::size_t i = (std::size_t(py) * width + px) * 4;
                if (std::memcmp(&a.hr[i], &b.hr[i], 4) == 0) continue;
                const bool in = px >= x * s && px < (x + w) * s && py >= y * s && py < (y + h) * s;
                ++*(in ? inside : outside);
            }
    }
    GlServices services{};
};

TEST_F(GlRenderPass, AvailabilityPerKind) {
    // Without a context nothing is set up.
    EXPECT_EQ(gl_renderer_pass_unavailable(), RENDER_PASS_NOT_SET_UP);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), RENDER_PASS_NOT_SET_UP);
    EXPECT_EQ(gl_renderer_local_view_unavailable(), RENDER_PASS_NOT_SET_UP);
    EXPECT_EQ(gl_renderer_local_pair_unavailable(), RENDER_PASS_NOT_SET_UP);
    up(2);
    testing::internal::CaptureStderr();
    gl_renderer_set_interpolation(1, 60, 0, 30, 2);
    // Blending (flip-aware source, 0 none, 1 VBlank source, 2 with one frame of history).
    struct Case {
        const char *name;
        int cpu_auth, hiw, refuse, blending;
        int mono, stereo, local_view, local_pair;
    };
    const Case cases[] = {
        {"plain", 0, 0, 0, 0, 1, 0, 2, 0},
        {"VBlank source", 0, 0, 0, 1, 1, 0, 2, 0},
        {"empty history", 0, 0, 0, 3, 6, 0, 2, 0},
        {"blending ready", 0, 0, 0, 2, 0, 0, 2, 0},
        {"CPU VRAM authority", 1, 0, 0, 2, 2, 2, 0, 0},
        {"high-resolution window", 0, 1, 0, 2, 2, 2, 2, 2},
        {"forced off", 1, 0, 1, 2, 2, 2, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gl_renderer_set_interpolation_source(c.blending >= 2 ? 1 : 0);
        if (c.blending == 2) interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1);
        s_interp_enabled = c.blending != 0;
        s_cpu_auth_dual = c.cpu_auth;
        s_hiw = c.hiw;
        gl_renderer_pass_force_refuse(c.refuse);
        EXPECT_EQ(gl_renderer_pass_unavailable(), c.mono);
        EXPECT_EQ(gl_renderer_pass_ready(), c.mono == 0);
        EXPECT_EQ(gl_renderer_stereo_unavailable(), c.stereo);
        EXPECT_EQ(gl_renderer_local_view_unavailable(), c.local_view);
        EXPECT_EQ(gl_renderer_local_pair_unavailable(), c.local_pair);
    }
    testing::internal::GetCapturedStderr();
    s_hiw = 0;
    s_cpu_auth_dual = 0;
}

TEST_F(GlRenderPass, RefuseVariableLogsOnceAndRefusesEveryKind) {
    setenv("PSX_RENDER_PASS_REFUSE", "1", 1);
    up(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gl_renderer_stereo_unavailable(), RENDER_PASS_REFUSED);
    EXPECT_EQ(gl_renderer_local_pair_unavailable(), RENDER_PASS_REFUSED);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vexilcast: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
}

TEST_F(GlRenderPass, BeginRefusalsNameTheirReasonAndChangeNothing) {
    up_random(2, 7);
    const VramImage before = image();
    EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 320, 240), 1);
    EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 320, 240), 0);
    EXPECT_EQ(begin_reason(), "gl_active");
    EXPECT_EQ(gl_renderer_local_view_end(0), 1);
    EXPECT_EQ(gl_renderer_local_view_end(0), 0);
    struct Case {
        int x, y, w, h;
    };
    for (const Case &c : {Case{1000, 0, 25, 8}, Case{0, 500, 8, 13}, Case{-1, 0, 8, 8}, Case{0, 0, 0, 8}}) {
        EXPECT_EQ(gl_renderer_local_view_begin(c.x, c.y, c.w, c.h), 0);
        EXPECT_EQ(begin_reason(), "rect_range") << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    s_cpu_auth_dual = 0;
    EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 8, 8), 0);
    EXPECT_EQ(begin_reason(), "gl_status");
    PassBeginDiag diag{};
    gl_renderer_pass_begin_diag(&diag);
    EXPECT_EQ(diag.code, RENDER_PASS_REFUSED);
    // Mono passes find no open generation to add their image to.
    testing::internal::CaptureStderr();
    gl_renderer_set_interpolation(1, 60, 0, 30, 2);
    gl_renderer_set_interpolation_source(1);
    testing::internal::GetCapturedStderr();
    interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 64, 0, 1, 0), 0);
    EXPECT_EQ(begin_reason(), "generation_state");
    EXPECT_EQ(s_pass_active, 0);
    s_cpu_auth_dual = 1;
    const VramImage after = image();
    EXPECT_TRUE(after.hr == before.hr && after.raw == before.raw && after.cpu == before.cpu);
}

// Writes outside the rectangle are journaled and rolled back; the 64th entry
// covers the whole of VRAM, so later writes need none.
TEST_F(GlRenderPass, JournaledWritesRollBackAndTheLastEntryWidens) {
    up_random(2, 11);
    const VramImage before = image();
    const u64 journaled = gl_renderer_pass_journaled(), leaks = gl_renderer_pass_leaks();
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 1);
    GL_BACKEND.fill_rect(16, 16, 16, 16, 0x001F);  // inside
    for (int i = 0; i < 70; ++i) GL_BACKEND.fill_rect(80 + (i % 10) * 90, 80 + (i / 10) * 50, 8, 8, u16(0x7C00 + i));
    GL_BACKEND.vram_write(1000, 500, 0x03E0);
    EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 64u);
    EXPECT_EQ(gl_pass_journal()->count, 64);
    EXPECT_EQ(gl_pass_journal()->w[63], 1024);
    EXPECT_EQ(gl_pass_journal()->h[63], 512);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    EXPECT_EQ(gl_renderer_local_view_end(0), 1);
    EXPECT_EQ(gl_pass_journal()->count, 0);
    const VramImage after = image();
    EXPECT_TRUE(after.cpu == before.cpu) << "CPU VRAM not restored";
    EXPECT_TRUE(after.raw == before.raw) << "VRAM texture not restored";
    int inside = 0, outside = 0;
    hr_diff(before, after, s_hr_scale, 0, 0, 64, 64, &inside, &outside);
    EXPECT_EQ(inside + outside, 0);
}

TEST_F(GlRenderPass, AKeptLocalViewLeavesOnlyItsPictureOnTheSurface) {
    up_random(2, 13);
    const VramImage before = image();
    const u64 commits = gl_renderer_pass_local_commits();
    ASSERT_EQ(gl_renderer_local_view_begin(32, 32, 64, 64), 1);
    GL_BACKEND.fill_rect(32, 32, 64, 64, 0x001F);
    GL_BACKEND.fill_rect(400, 300, 16, 16, 0x03E0);  // outside: journaled
    EXPECT_EQ(gl_renderer_local_view_end(1), 1);
    EXPECT_EQ(gl_renderer_pass_local_commits(), commits + 1);
    const VramImage after = image();
    EXPECT_TRUE(after.cpu == before.cpu);
    EXPECT_TRUE(after.raw == before.raw);
    int inside = 0, outside = 0;
    hr_diff(before, after, s_hr_scale, 32, 32, 64, 64, &inside, &outside);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 64 * 64 * 4 * 9 / 10);
    const std::size_t centre = (std::size_t(64 * 2) * VRAM_W * 2 + 64 * 2) * 4;
    EXPECT_EQ(after.hr[centre + 0], 0xF8);  // the fill's red, 5 bits
    EXPECT_EQ(after.hr[centre + 1], 0);
    // A kept view is no baseline for the next pass.
    const u64 reused = gl_renderer_pass_backups_reused();
    ASSERT_EQ(gl_renderer_local_view_begin(32, 32, 64, 64), 1);
    EXPECT_EQ(gl_renderer_local_view_end(0), 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused);
}

// With verification on, a restore that leaves one surface pixel different
// (here a backup spoiled behind the renderer's back) fails the check.
TEST_F(GlRenderPass, VerificationSeesOneSurfacePixelLeftDifferent) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    up_random(2, 17);
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 1);
    GL_BACKEND.fill_rect(8, 8, 8, 8, 0x7FFF);
    EXPECT_EQ(gl_renderer_local_view_end(0), 1);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 1);
    p_glBindFramebuffer(GL_FRAMEBUFFER, gl_pass_backup_fbo());
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(5, 5, 1, 1);
    p_glClearColor(1, 0, 1, 1);
    p_glClear(GL_COLOR_BUFFER_BIT);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(gl_renderer_local_view_end(0), 1);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 0);
}

}  // namespace gl_render_pass_test
