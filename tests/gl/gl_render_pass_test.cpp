// The renderer's side of render transactions on a real context: which kinds
// may run, why a begin is refused, the journal of writes outside the pass
// rectangle and the exact restore, read back from the scaled surface, the
// VRAM texture and CPU VRAM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gl_backend_fixture.h"
#include "gl_dump_pixels.h"
#include "gl_held_pixel.h"
#include "host_time.h"
#include "render_pass.h"
#include "render_pass_plan.h"

namespace gl_render_pass_test {

// Entries that the renderer does not fill in stay null, because the table is value-initialized
// first. The fixture stores the returned table in a member and uninstalls it in TearDown, so the
// installed pointer does not outlive the table.
GlServices journal_services() {
    GlServices sv{};
    gl_renderer_pass_journal_services(&sv);
    return sv;
}

// One picture of VRAM in all three places it lives. A restore counts as exact when the three
// vectors match those of an earlier picture. At scale 2 the surface copy is 2048 x 1024 pixels of
// 4 bytes, while the other two stay at 1024 x 512 words.
struct VramImage {
    std::vector<u8> hr;    // the scaled surface, RGBA
    std::vector<u16> raw;  // the VRAM texture
    std::vector<u16> cpu;
};

// Colours from the window are packed with red at shift 16, green at 8 and blue at 0, so
// channel_of(0x00F800, 8) is 0xF8.
int channel_of(u32 rgb, int shift) { return int((rgb >> shift) & 0xFF); }

// A null reason becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string begin_reason() {
    PassBeginDiag diag{};
    gl_renderer_pass_begin_diag(&diag);
    return diag.reason ? diag.reason : "";
}

class GlRenderPass : public GlBackendTest {
protected:
    // The window check is needed because a return or a skip in the base set-up ends only that
    // function. No context is made here: each test calls up() itself, and AvailabilityPerKind
    // relies on that to see the state before one exists.
    void SetUp() override {
        GlBackendTest::SetUp();
        if (!window) return;
        services = journal_services();
        gl_set_services(&services);
        // No presenter crop left over from earlier presents.
        s_present_crop_dx = s_present_crop_dy = s_present_crop_w = s_present_crop_h = 0;
    }
    // Undoes settings that live in the renderer's statics or in the environment and would
    // otherwise reach the next test. Interpolation goes off and the services are removed while the
    // base fixture's context is still there, so the base TearDown comes after them.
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
        // A fixed seed gives the same words on each run. Noise makes a restore from the wrong
        // place, or one that misses an area, show up as a difference, which a flat VRAM could
        // hide. The uploads are flushed before CPU VRAM becomes the authority, which the local
        // view passes need in order to begin.
        up(scale);
        std::mt19937 rng{seed};
        std::vector<u16> words(GL_VRAM_WORDS);
        for (u16 &w : words) w = u16(rng());
        GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, words.data());
        gl_renderer_flush_cpu_uploads();
        gl_renderer_set_cpu_auth_dual(1);
    }
    // The flush comes first so that writes still queued on the CPU side are in the textures before
    // they are read. Pack alignment 1 keeps rows without padding, so pixel (x, y) is at y * width
    // + x. The VRAM texture is read with the integer format to get its 16-bit words unconverted.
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
        // The rectangle is given in VRAM units and scaled here, with its right and bottom edges
        // excluded: at s = 2, x = 32 and w = 64, columns 64 to 191 are inside. A pixel counts once
        // however many of its four channels differ, alpha included.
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
    // The last four columns are the expected codes, with 0 for available. Mono and stereo need CPU
    // VRAM not to be the authority, a local view needs it to be, and a local pair takes both. Only
    // mono depends on the blending state. The high-resolution window and the forced refusal close
    // all four kinds, whatever the other columns say.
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
        // Row order matters: the empty-history row runs before any row has captured a frame, and
        // the rows with blending 2 follow it. The enable flag is written directly after the source
        // is chosen, so the plain row has blending off although it was switched on above.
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
    // Both kinds are available in the plain row of the table above, so the refusal here comes from
    // the variable. Comparing the whole of stderr after two queries shows that the second one logs
    // nothing more.
    EXPECT_EQ(gl_renderer_stereo_unavailable(), RENDER_PASS_REFUSED);
    EXPECT_EQ(gl_renderer_local_pair_unavailable(), RENDER_PASS_REFUSED);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vexilcast: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
}

TEST_F(GlRenderPass, BeginRefusalsNameTheirReasonAndChangeNothing) {
    up_random(2, 7);
    const VramImage before = image();
    // The first begin is left open on purpose, so the same call again is refused as already
    // active. The diagnosis gives the size in surface pixels: 320 x 240 at scale 2 is 640 x 480.
    // Ending with 0 discards the pass, and a second end returns 0 because nothing is open any
    // more.
    EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 320, 240), 1);
    EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 320, 240), 0);
    EXPECT_EQ(begin_reason(), "gl_active");
    {
        PassBeginDiag diag{};
        gl_renderer_pass_begin_diag(&diag);
        EXPECT_EQ(diag.active, 1);
        EXPECT_EQ(diag.hr_scale, 2);
        EXPECT_EQ(diag.requested_w, 640);
        EXPECT_EQ(diag.requested_h, 480);
    }
    EXPECT_EQ(gl_renderer_local_view_end(0), 1);
    EXPECT_EQ(gl_renderer_local_view_end(0), 0);
    struct Case {
        int x, y, w, h;
    };
    // The first two rectangles pass the edge of VRAM by a single unit: 1000 + 25 = 1025 of 1024
    // columns and 500 + 13 = 513 of 512 rows. The others have a negative origin and an empty
    // width.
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
    // The captured frame makes mono passes available while CPU VRAM is not the authority, so the
    // begin below gets as far as the generation check. Its fifth argument is 0, which asks to join
    // an open generation instead of starting one.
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
    // The fills are 8 x 8 on a 90 x 50 grid, so none overlaps another or the pass rectangle.
    // Together with the single word below they make 71 outside writes: 63 get their own entry, the
    // 64th widens to all of VRAM, and the remaining 7 add nothing to the count.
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
    // Nothing may differ inside the rectangle either, because a discarded pass gives back its own
    // picture as well as the journaled areas.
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
    // The rectangle covers 64 * 64 * 4 = 16384 surface pixels at scale 2. The bound is nine tenths
    // of that, 14745, because a random pixel may already have had the fill's colour and then does
    // not count as changed.
    EXPECT_GT(inside, 64 * 64 * 4 * 9 / 10);
    // Byte offset of surface pixel (128, 128), which is VRAM (64, 64), the middle of the
    // rectangle. The low five bits of 0x001F are red, and 31 becomes 31 * 8 = 0xF8.
    const std::size_t centre = (std::size_t(64 * 2) * VRAM_W * 2 + 64 * 2) * 4;
    EXPECT_EQ(after.hr[centre + 0], 0xF8);  // the fill's red, 5 bits
    EXPECT_EQ(after.hr[centre + 1], 0);
    // A kept view is no baseline for the next pass.
    const u64 reused = gl_renderer_pass_backups_reused();
    // The reuse counter must stand still: a backup taken before the kept picture was drawn would
    // wipe that picture when restored, so this pass has to take a new one.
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
    // The first pass showed that an undisturbed restore verifies. Here the scissor limits the
    // clear to one pixel of the backup while the pass is open, so the restore copies the wrong
    // colour to the surface. The end still returns 1, and only the verification reports the
    // difference.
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

namespace gl_render_pass_test {

// Generations of in-between images over a 64 x 48 picture at scale 1, with
// the frame blending in hold-capable flip-aware mode and one real frame.
class GlPassGeneration : public GlRenderPass {
protected:
    // CPU VRAM gives up the authority that up_random gave it, because mono passes are refused
    // while it holds it. The red fill is flushed before the capture so that the captured real
    // frame contains it.
    void SetUp() override {
        GlRenderPass::SetUp();
        if (!window) return;
        up_random(1, 5);
        gl_renderer_set_cpu_auth_dual(0);
        testing::internal::CaptureStderr();
        gl_renderer_set_interpolation(1, 60, 0, 30, 0);
        gl_renderer_set_interpolation_source(1);
        testing::internal::GetCapturedStderr();
        GL_BACKEND.fill_rect(0, 0, 64, 48, 0x001F);  // the real frame: red
        gl_renderer_flush_cpu_uploads();
        ASSERT_EQ(interp_capture(s_hr_fbo, 0, 0, 64, 48, 0, 0, 0, 0, 0, 1), 2);
    }
    // One mono pass drawing a flat colour at a 16.16 phase.
    static void pass(int open, u32 phase, u16 colour) {
        // With open at 1 the pass starts a generation, with 0 it adds to the one being written. A
        // failed assertion returns from this helper only, so the calling test carries on after it.
        ASSERT_EQ(gl_renderer_pass_begin(0, 0, 64, 48, open, 1, 0), 1) << begin_reason();
        GL_BACKEND.fill_rect(0, 0, 64, 48, colour);
        gl_renderer_pass_end(int(phase), 1);
    }
    // Images at 0 (red), 0.25 (green) and 0.75 (blue), promoted over [1000, 2000).
    static void promoted_generation() {
        pass(1, 16384, 0x03E0);
        pass(0, 49152, 0x7C00);
        // Two passes make three images because the real frame is the first. Promotion is called
        // directly with a chosen start and length, so the tests can present at exact times without
        // running the present loop.
        ASSERT_EQ(s_pgen[s_pgen_write].count, 3u);
        s_pgen_promote = s_pgen_write;
        pgen_promote(1000.0, 1000.0);
    }
    u32 shown() const { return gl_held_rgb(window, 32, 32); }
    static int present_at(double x, int source_path = 0, int hold = 0) {
        return pass_gen_present(u64(1000.0 + 1000.0 * x), source_path, 64, 48, hold);
    }
};

TEST_F(GlPassGeneration, ImageLimitKeepsThreeGenerationsBelowTheBudget) {
    struct Case {
        int w, h, limit;
    };
    // At 4 bytes a pixel a 4096 x 2048 image takes 32 MiB, so two images in three generations take
    // 192 MiB and a third would make it 288. Smaller sizes stop at 17 images, the real frame and
    // 16 phases, and an empty size gets the same cap.
    for (const Case &c : {Case{1280, 960, 17}, Case{4096, 2048, 2}, Case{640, 480, 17}, Case{0, 0, 17}})
        EXPECT_EQ(gl_pass_image_limit(c.w, c.h), c.limit) << c.w << "x" << c.h;
    EXPECT_EQ(pass_gen_reserve(2, 3, 4096, 2048), 0);
    EXPECT_EQ(pass_gen_reserve(2, 2, 4096, 2048), 1);
}

TEST_F(GlPassGeneration, PresentsBlendTheImagesAroundThePhase) {
    promoted_generation();
    PassDiag before{};
    gl_renderer_pass_diag(&before);
    // Time 1500 is halfway between the images at 0.25 and 0.75, so the window shows half of each:
    // 0.5 * 248 = 124 in green and in blue.
    ASSERT_EQ(present_at(0.5), 1);
    const u32 mix = shown();
    EXPECT_NEAR(channel_of(mix, 8), 0.5 * 0xF8, 1.5);  // green
    EXPECT_NEAR(channel_of(mix, 0), 0.5 * 0xF8, 1.5);  // blue
    EXPECT_EQ(channel_of(mix, 16), 0);
    ASSERT_EQ(present_at(0.251), 1);
    EXPECT_EQ(shown(), 0x00F800u) << "within 1/256 of image 1's phase";
    ASSERT_EQ(present_at(0.5, 0, 1), 1);
    EXPECT_EQ(shown(), 0x00F800u) << "hold shows the earlier image";
    EXPECT_EQ(present_at(0.5, 1), 0) << "a wide source does not show a 4:3 generation";
    ASSERT_EQ(present_at(1.02), 1);
    PassDiag after{};
    gl_renderer_pass_diag(&after);
    // The four are the presents at 0.5, at 0.251, with hold, and at 1.02; the refused wide source
    // does not count. Only the first mixes two images. The one at 1.02 is past the interval's end
    // and counts as late but is still shown, whereas 4.5 is too late and invalidates the
    // generation.
    EXPECT_EQ(after.pass_presents - before.pass_presents, 4u);
    EXPECT_EQ(after.blended_presents - before.blended_presents, 1u);
    EXPECT_EQ(after.late_presents - before.late_presents, 1u);
    EXPECT_EQ(after.frame_images, 3u);
    EXPECT_EQ(present_at(4.5), 0);
    gl_renderer_pass_diag(&after);
    EXPECT_EQ(after.expired - before.expired, 1u);
    EXPECT_EQ(s_pgen[s_pgen_cur].valid, 0);
}

TEST_F(GlPassGeneration, APromotedGenerationTakesNoMoreImages) {
    promoted_generation();
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 48, 0, 1, 0), 0);
    EXPECT_EQ(begin_reason(), "generation_state");
    // Starting a new generation is allowed after a promotion, but the pass must match the captured
    // frame's size: 32 columns against 64 are refused.
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 32, 48, 1, 1, 0), 0);
    EXPECT_EQ(begin_reason(), "capture_size");
    PassBeginDiag diag{};
    gl_renderer_pass_begin_diag(&diag);
    EXPECT_EQ(diag.open_gen, 1);
    EXPECT_EQ(diag.generation, s_pgen_write);
    EXPECT_EQ(diag.requested_w, 32);
    EXPECT_EQ(diag.capture_w, 64);
    EXPECT_EQ(diag.capture_h, 48);
    EXPECT_EQ(diag.source_path, 0);
    // The presenter's crop must lie inside the pass rectangle.
    s_present_crop_dx = 8;
    s_present_crop_w = 64;
    s_present_crop_h = 48;
    // The crop spans columns 8 to 71, eight past the 64 of the pass. The crop variables are left
    // set here, and the fixture's SetUp clears them for the next test.
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 48, 1, 1, 0), 0);
    EXPECT_EQ(begin_reason(), "present_crop");
    EXPECT_EQ(s_pass_active, 0);
}

TEST_F(GlPassGeneration, ImageTexturesCountFiveAt640x480) {
    testing::internal::CaptureStderr();
    gl_renderer_set_interpolation_source(0);
    gl_renderer_set_interpolation_source(1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(interp_capture(s_hr_fbo, 0, 0, 640, 480, 0, 0, 0, 0, 0, 1), 2);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 640, 480, 1, 1, 0), 1) << begin_reason();
    gl_renderer_pass_end(0, 1);
    for (u32 i = 1; i <= 4; ++i) {
        ASSERT_EQ(gl_renderer_pass_begin(0, 0, 640, 480, 0, 1, 0), 1) << begin_reason();
        gl_renderer_pass_end(int(i * 13000), 1);
    }
    u64 bytes = 0;
    // Five passes ran, at phases 0, 13000, 26000, 39000 and 52000. Five textures of 640 * 480 * 4
    // = 1228800 bytes make 6144000.
    EXPECT_EQ(gl_renderer_pass_image_textures(&bytes), 5u);
    EXPECT_EQ(bytes, 6144000u);
}

// A dump folder is taken whole up to its limit, or refused naming it with
// the reason: never cut to a folder of its first characters.
TEST(GlDumpFolder, TakenWholeOrRefusedWithTheReason) {
    // The length is 6 + 200 + 1 + 193 = 400 bytes, exactly the limit, with each name under 255.
    // The long name below is only 262 bytes in total, so it is refused for its 256-byte part and
    // not for the whole.
    const std::string at_limit = "dumps/" + std::string(200, 'a') + "/" + std::string(193, 'b');
    const std::string over = at_limit + "c";
    const std::string long_name = "dumps/" + std::string(256, 'n');
    const struct {
        std::string dir;
        bool taken;
        std::string said;
    } cases[] = {
        {at_limit, true, ""},
        {over, false, "vexilcast: " + over + ": stereo dumps refused: longer than 400 bytes\n"},
        {long_name, false, "vexilcast: " + long_name + ": stereo dumps refused: a name longer than 255 bytes\n"},
        {"dumps/x/../../y", false,
         "vexilcast: dumps/x/../../y: stereo dumps go to a relative folder below dumps/ only\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir.size());
        // The preset value shows that a refused folder leaves the output string untouched.
        std::string kept = "unchanged";
        testing::internal::CaptureStderr();
        EXPECT_EQ(gl_dump_folder_accept(c.dir.c_str(), 400, "stereo dumps", &kept), c.taken);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(kept, c.taken ? c.dir : "unchanged");
    }
}

TEST_F(GlPassGeneration, ArmedDumpsWriteEveryImageOfTwoPromotions) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("vx_pgen_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "dumps" / "gen");
    const std::filesystem::path cwd = std::filesystem::current_path();
    // Dump folders must be relative and below dumps/, so the test moves into its own temporary
    // folder, whose process id keeps parallel runs apart. It moves back only after the dump has
    // been read through its relative path, and before the folder is deleted.
    std::filesystem::current_path(root);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gl_renderer_pass_dump_arm("/tmp/elsewhere", 2), 0);
    EXPECT_EQ(gl_renderer_pass_dump_arm("dumps/../x", 2), 0);
    EXPECT_EQ(gl_renderer_pass_dump_arm("gen", 2), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vexilcast: /tmp/elsewhere: generation dumps go to a relative folder below dumps/ only"),
              std::string::npos)
        << err;
    ASSERT_EQ(gl_renderer_pass_dump_arm("dumps/gen", 2), 1);
    promoted_generation();
    promoted_generation();
    promoted_generation();  // the third is not dumped
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(root / "dumps" / "gen"))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order. The names hold the promotion, the image within it
    // and the 16.16 phase.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"g000_00_a00000.png", "g000_01_a16384.png", "g000_02_a49152.png",
                                               "g001_00_a00000.png", "g001_01_a16384.png", "g001_02_a49152.png"};
    EXPECT_EQ(names, expected);
    // ImageMagick reads the second image back as the green texture.
    const std::string pixels = gl_png_rgb("dumps/gen/g001_01_a16384.png");
    // The current generation is the third one, which was not dumped, but all three were drawn with
    // the same colours, so its image 1 must equal the dumped one.
    const std::string texture = gl_texture_rgb(gl_pass_gen_texture(s_pgen_cur, 1), 64, 48);
    EXPECT_EQ(pixels.size(), texture.size());
    EXPECT_TRUE(pixels == texture) << "the dump differs from the texture";
    // The length is passed because the expected pixel starts with a zero byte, which would end a
    // plain C string at once.
    EXPECT_EQ(std::string(pixels.substr(0, 3)), std::string("\x00\xF8\x00", 3));
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(root);
}

// The present loop of one guest frame shows the promoted generation, and the
// slot that falls due after it is shown early, right after a mono pass.
u64 g_clock_us = 1000000;
// Each reading moves time on by a microsecond and a sleep moves it by the full amount, so loops
// that wait for a deadline finish without real waiting.
const PsxHostClock kStepClock = {[] { return ++g_clock_us; }, [] { return u64(1000000); },
                                 [](u64 micros) { g_clock_us += micros; }};

TEST_F(GlPassGeneration, ThePresentLoopAndEarlyPresentsShowThePromotedGeneration) {
    psx_host_set_clock(&kStepClock);
    pass(1, 16384, 0x03E0);
    pass(0, 49152, 0x7C00);
    // This only marks the generation; the present loop below carries out the promotion, which the
    // counter confirms.
    s_pgen_promote = s_pgen_write;
    PassDiag before{};
    gl_renderer_pass_diag(&before);
    interp_present_source_interval();
    PassDiag after{};
    gl_renderer_pass_diag(&after);
    EXPECT_EQ(after.promotions - before.promotions, 1u);
    EXPECT_EQ(after.pass_presents - before.pass_presents, 2u) << "both slots of the frame come from the generation";
    EXPECT_EQ(shown(), 0x0000F8u) << "the last slot shows the image at 0.75";
    // 16667 microseconds is one period at 60 Hz, enough for the next slot to fall due. The clock
    // is removed at the end because the fixture's TearDown does not do it.
    g_clock_us += 16667;
    gl_renderer_pass_service_presents();
    gl_renderer_pass_diag(&after);
    EXPECT_EQ(after.early_presents - before.early_presents, 1u);
    psx_host_set_clock(nullptr);
}

// Plans at 1000 presents/s over 30 guest frames/s with a known small pass
// cost: the image budget allows 16 phases at a 1280 x 960 capture and one at
// 4096 x 2048.
TEST_F(GlRenderPass, PlansAreBoundByTheImageBudget) {
    psx_host_set_clock(&kStepClock);
    struct Case {
        int w, h, planned;
    };
    // The sizes are multiplied by the scale of 4. The image limits of 17 and 2 include the real
    // frame, which leaves 16 phases and 1. The array holds 32, so it is not what bounds the plan,
    // and 1000 / 30 gives about 33 slots to choose from.
    for (const Case &c : {Case{320, 240, 16}, Case{1024, 512, 1}}) {
        up(4);
        testing::internal::CaptureStderr();
        gl_renderer_set_interpolation(1, 60, 1000, 30, 2);
        gl_renderer_set_interpolation_source(1);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(interp_capture(s_hr_fbo, 0, 0, c.w, c.h, 0, 0, 0, 0, 0, 1), 2);
        for (int i = 0; i < 3; ++i) gl_renderer_pass_note_cost(10);
        // Running the present loop once supplies the interval that a plan uses up, so the second
        // plan call below gets 0.
        interp_present_source_interval();
        s32 phases[32] = {};
        u32 candidates = 0;
        EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 32, &candidates), c.planned) << c.w * 4 << "x" << c.h * 4;
        EXPECT_GE(candidates, 30u);
        PassPlanDiag diag{};
        gl_renderer_pass_plan_diag(&diag);
        EXPECT_EQ(diag.planned, u32(c.planned));
        for (int i = 1; i < c.planned; ++i) EXPECT_GT(phases[i], phases[i - 1]);
        EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 32, &candidates), 0) << "no interval since the last plan";
    }
    psx_host_set_clock(nullptr);
}

}  // namespace gl_render_pass_test
