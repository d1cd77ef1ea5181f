// Stereo and local-view pairs on a real context: eyes drawn by GP0 words to
// the GPU core inside render transactions, captured into the staged pair,
// published, read back, dumped to PNG files and shown as a shared local view.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "gl_backend_fixture.h"
#include "gl_dump_pixels.h"
#include "gl_held_pixel.h"
#include "gpu.h"
#include "render_pass.h"

namespace gl_stereo_test {

std::string read_text(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One eye's scene: black over the pass rectangle, a red 32 x 32 square at
// x = 100 + shift, sent as GP0 words to the GPU core.
struct Scene {
    int shift;
    int w = 320, h = 240;
};

int draw_scene(CPUState *, void *user, int) {
    const Scene &scene = *static_cast<const Scene *>(user);
    gpu_write_gp0(0xE3000000u);                   // drawing area from 0,0
    gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);  // to 1023,511
    gpu_write_gp0(0xE5000000u);                   // no offset
    gpu_write_gp0(0x60000000u);                   // black
    gpu_write_gp0(0);
    gpu_write_gp0(u32(scene.h) << 16 | u32(scene.w));
    gpu_write_gp0(0x600000FFu);  // red
    gpu_write_gp0(100u << 16 | u32(100 + scene.shift));
    gpu_write_gp0(32u << 16 | 32u);
    return 1;
}

int decline(CPUState *, void *, int) { return 0; }

GlStereoDiag diag() {
    GlStereoDiag out{};
    gl_renderer_stereo_diag(&out);
    return out;
}

// The first red column of a row of RGBA pixels; -1 when none.
int first_red(const std::vector<u8> &rgba, int width, int row) {
    for (int x = 0; x < width; ++x) {
        const u8 *p = &rgba[(std::size_t(row) * width + x) * 4];
        if (p[0] > 0x80 && p[1] < 0x40 && p[2] < 0x40) return x;
    }
    return -1;
}

class GlStereo : public GlBackendTest {
protected:
    void SetUp() override {
        GlBackendTest::SetUp();
        if (!window) return;
        up_behind_facade(2);
        gl_set_services(&services);
        render_pass_set_renderer(gl_renderer_render_passes());
        render_pass_set_host_sources(nullptr);
        psx_cpu_reset(&cpu);
        gl_renderer_stereo_reset();
        ASSERT_EQ(transaction_status(1), RENDER_PASS_OK);
        ASSERT_EQ(transaction_status(3), RENDER_PASS_OK);
    }
    void TearDown() override {
        gl_renderer_stereo_reset();
        render_pass_set_renderer(nullptr);
        gl_set_services(nullptr);
        GlBackendTest::TearDown();
    }
    // One eye through a render transaction: kind 0/1 stereo, 2/3 local pair.
    int eye(int kind, Scene scene) {
        const VAVEreRenderPass request{16, 0, 0, 0, u16(scene.w), u16(scene.h)};
        return render_transaction(&cpu, &request, draw_scene, &scene, kind);
    }
    // Both eyes of a pair, the right one shifted by 16 native pixels.
    void pair(int first_kind) {
        gl_renderer_stereo_stage_reset();
        ASSERT_EQ(eye(first_kind, Scene{0}), 1);
        ASSERT_EQ(eye(first_kind + 1, Scene{16}), 1);
    }
    GlServices services{};
    CPUState cpu{};
    const s32 offsets[6] = {-32, 0, 0, 32, 0, 0};
};

TEST_F(GlStereo, APublishedPairHoldsBothEyesWithTheirShift) {
    pair(0);
    EXPECT_EQ(diag().staged_mask, 3u);
    std::vector<u8> rgba(640 * 960 * 4 + 16, 0xEE);
    ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(640, 480, rgba.data()), 1);
    EXPECT_EQ(rgba[640 * 960 * 4], 0xEE) << "wrote past 640 x 960 x 4 bytes";
    struct Size {
        int w, h;
    };
    for (const Size &bad : {Size{0, 480}, Size{1025, 480}, Size{640, 0}, Size{640, 513}})
        EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(bad.w, bad.h, rgba.data()), 0) << bad.w << "x" << bad.h;
    EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(640, 480, nullptr), 0);
    // Rows 200..263 hold the square at scale 2: left eye rows 0..479, right above.
    EXPECT_EQ(first_red(rgba, 640, 230), 200);
    EXPECT_EQ(first_red(rgba, 640, 480 + 230), 232);
    EXPECT_EQ(first_red(rgba, 640, 100), -1);
    ASSERT_EQ(gl_renderer_stereo_publish(7, 1234, offsets), 1);
    GlStereoDiag d = diag();
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.pair_id, 7u);
    EXPECT_EQ(d.guest_cycle, 1234u);
    EXPECT_EQ(d.width, 640u);
    EXPECT_EQ(d.height, 480u);
    EXPECT_EQ(s_stereo_pair[s_stereo_current].src_w, 320);
    EXPECT_EQ(s_stereo_pair[s_stereo_current].view_offset[1][0], 32);

    // Only the left eye, then eyes of different sizes: nothing is published.
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(eye(0, Scene{0}), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(8, 0, offsets), 0);
    EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(640, 480, rgba.data()), 0);
    ASSERT_EQ(eye(1, Scene{0, 320, 200}), 1);
    EXPECT_EQ(diag().staged_mask, 3u);
    EXPECT_EQ(gl_renderer_stereo_publish(9, 0, offsets), 0);
    d = diag();
    EXPECT_EQ(d.pair_id, 7u) << "the previous pair stays published";
    EXPECT_EQ(d.valid, 1u);

    // A declined draw captures nothing.
    gl_renderer_stereo_stage_reset();
    const VAVEreRenderPass request{16, 0, 0, 0, 320, 240};
    EXPECT_EQ(render_transaction(&cpu, &request, decline, nullptr, 0), 0);
    EXPECT_EQ(diag().staged_mask, 0u);
}

TEST_F(GlStereo, EyeEndsAndPresentationModes) {
    EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0) << "outside a pass";
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 0);
    struct Case {
        int eye, capture, result;
    };
    for (const Case &c : {Case{2, 1, 0}, Case{0, 0, 1}, Case{1, 1, 1}}) {
        gl_renderer_stereo_stage_reset();
        ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 48, 0), 1);
        EXPECT_EQ(gl_renderer_stereo_end(c.eye, c.capture), c.result) << c.eye << "," << c.capture;
        EXPECT_EQ(s_pass_active, 0) << "the pass is restored";
        EXPECT_EQ(diag().staged_mask, c.result && c.capture ? 1u << c.eye : 0u);
    }
    EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
    EXPECT_EQ(diag().mode, 0u);
    EXPECT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    EXPECT_EQ(diag().mode, 1u);
    // Local pairs: eyes of kinds 2 and 3, published in local-pair mode.
    EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
    EXPECT_EQ(diag().mode, 2u);
    pair(2);
    ASSERT_EQ(gl_renderer_stereo_publish(3, 0, offsets), 1);
    EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
    EXPECT_EQ(diag().valid, 1u) << "turning local pairs on again keeps the pair";
    EXPECT_EQ(gl_renderer_local_pair_set_presentation(0), 1);
    EXPECT_EQ(diag().valid, 0u);
    EXPECT_EQ(diag().mode, 0u);
}

// After every eye the machine, VRAM and the scaled surface are as before.
TEST_F(GlStereo, AfterAPairTheMachineAndVramAreAsBefore) {
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x03E0);
    gl_renderer_flush_cpu_uploads();
    // The digest covers the DMA snapshot once the first checkpoint made its
    // buffer: one pair first, then the digest.
    pair(0);
    gl_renderer_sync_cpu();
    const u64 hash = state_hash(&cpu);
    const std::vector<u16> cpu_vram(s_vram, s_vram + GL_VRAM_WORDS);
    std::vector<u8> before(std::size_t(VRAM_W) * VRAM_H * 16), after(before.size());
    const auto surface = [](std::vector<u8> &out) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glReadPixels(0, 0, VRAM_W * 2, VRAM_H * 2, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    };
    surface(before);
    // Stereo eyes, local-pair eyes, and local-pair eyes while CPU VRAM is the
    // authority (the eye draws against it).
    struct Case {
        int first_kind, cpu_authority;
    };
    for (const Case &c : {Case{0, 0}, Case{2, 0}, Case{2, 1}}) {
        SCOPED_TRACE(testing::Message() << c.first_kind << "," << c.cpu_authority);
        gl_renderer_set_cpu_auth_dual(c.cpu_authority);
        EXPECT_EQ(transaction_status(1), c.cpu_authority ? RENDER_PASS_REFUSED : RENDER_PASS_OK);
        pair(c.first_kind);
        EXPECT_EQ(gl_renderer_stereo_publish(u64(c.first_kind + c.cpu_authority) + 1, 0, offsets), 1);
        EXPECT_EQ(state_hash(&cpu), hash);
        gl_renderer_sync_cpu();
        EXPECT_TRUE(std::equal(cpu_vram.begin(), cpu_vram.end(), s_vram)) << "CPU VRAM differs";
        surface(after);
        EXPECT_TRUE(after == before) << "the scaled surface differs";
        gl_renderer_set_cpu_auth_dual(0);
    }
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    EXPECT_EQ(stats.vram_leaks, 0u);
}

// In local-pair mode the present shows the picture twice side by side in
// the largest 8:3 frame, black around it.
TEST_F(GlStereo, TheSharedLocalViewIsFramedAtEightToThree) {
    struct Case {
        int w, h;
        GlRect frame;
    };
    const Case cases[] = {
        {1920, 1080, {0, 180, 1920, 720}},
        {800, 600, {0, 150, 800, 300}},
        {1000, 300, {100, 0, 800, 300}},
    };
    // The picture: red left half, blue right half.
    GL_BACKEND.fill_rect(0, 0, 160, 240, 0x001F);
    GL_BACKEND.fill_rect(160, 0, 160, 240, 0x7C00);
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const GlRect f = gl_local_pair_frame(c.w, c.h);
        EXPECT_TRUE(f.x == c.frame.x && f.y == c.frame.y && f.w == c.frame.w && f.h == c.frame.h)
            << f.x << "," << f.y << " " << f.w << "x" << f.h;
        SDL_SetWindowSize(window, c.w, c.h);
        SDL_SyncWindow(window);
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        if (w != c.w || h != c.h) {
            ADD_FAILURE() << "the window is " << w << "x" << h;
            continue;
        }
        // The first swap at the new size lets the drawable follow the window.
        for (int i = 0; i < 2; ++i) {
            gl_renderer_invalidate_present();
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        }
        const int mid = f.y + f.h / 2;
        const u32 red = 0xF80000, blue = 0x0000F8;
        EXPECT_EQ(gl_held_rgb(window, f.x + f.w / 8, mid), red);
        EXPECT_EQ(gl_held_rgb(window, f.x + f.w * 3 / 8, mid), blue);
        EXPECT_EQ(gl_held_rgb(window, f.x + f.w * 5 / 8, mid), red);
        EXPECT_EQ(gl_held_rgb(window, f.x + f.w * 7 / 8, mid), blue);
        if (f.y > 0) EXPECT_EQ(gl_held_rgb(window, c.w / 2, f.y - 1), 0u);
        if (f.x > 0) EXPECT_EQ(gl_held_rgb(window, f.x - 1, c.h / 2), 0u);
    }
    // Out of local-pair mode the picture is shown once again.
    ASSERT_EQ(gl_renderer_local_pair_set_presentation(0), 1);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_held_rgb(window, 600, 150), 0x0000F8u) << "the 4:3 picture's right half";
}

// Arming takes at most 100 pairs; every dumped pair writes its two eyes and
// the side-by-side image, which ImageMagick reads back as the eye textures.
TEST_F(GlStereo, DumpsWriteTheEyesAndTheSideBySideImage) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("vx_stereo_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "dumps" / "pairs");
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(root);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gl_renderer_stereo_dump_arm("/tmp/elsewhere", 2), 0);
    EXPECT_EQ(gl_renderer_stereo_dump_arm("dumps/../x", 2), 0);
    // A folder longer than the dumps take is refused by name, never cut to fit.
    const std::string too_long = "dumps/" + std::string(200, 'x') + "/" + std::string(193, 'x');
    EXPECT_EQ(gl_renderer_stereo_dump_arm(too_long.c_str(), 2), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vexilcast: /tmp/elsewhere: stereo dumps go to a relative folder below dumps/ only"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("vexilcast: " + too_long + ": stereo dumps refused: longer than 399 bytes\n"),
              std::string::npos)
        << err;
    // Small eyes for the count: begin and end each eye directly.
    const auto small_pair = [&](u64 id) {
        gl_renderer_stereo_stage_reset();
        for (int e = 0; e < 2; ++e) {
            ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 8, 4, 1), 1);
            ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
        }
        ASSERT_EQ(gl_renderer_stereo_publish(id, id * 10, offsets), 1);
    };
    ASSERT_EQ(gl_renderer_stereo_dump_arm("dumps/pairs", 250), 1);
    for (u64 id = 1; id <= 101; ++id) small_pair(id);
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(root / "dumps" / "pairs")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 300u);
    EXPECT_TRUE(std::filesystem::exists(root / "dumps/pairs/p000100_sbs.png"));
    EXPECT_FALSE(std::filesystem::exists(root / "dumps/pairs/p000101_left.png"));
    std::vector<GlStereoCaptureRecord> records(128);
    EXPECT_EQ(gl_renderer_stereo_capture_records(records.data(), 128), 100);
    EXPECT_EQ(records[99].pair_id, 100u);
    EXPECT_EQ(records[99].guest_cycle, 1000u);
    EXPECT_EQ(records[0].width, 16u);
    EXPECT_EQ(records[0].view_offset[1][0], 32);
    EXPECT_EQ(gl_renderer_stereo_capture_records(nullptr, 8), 0);
    // An empty folder disarms.
    ASSERT_EQ(gl_renderer_stereo_dump_arm("dumps/pairs", 5), 1);
    ASSERT_EQ(gl_renderer_stereo_dump_arm("", 5), 1);
    small_pair(200);
    EXPECT_FALSE(std::filesystem::exists(root / "dumps/pairs/p000200_left.png"));

    // A folder link below dumps/ is not followed: nothing lands where it
    // points, and each file says so.
    std::filesystem::create_directories(root / "outside");
    std::filesystem::create_directory_symlink(root / "outside", root / "dumps" / "linked");
    ASSERT_EQ(gl_renderer_stereo_dump_arm("dumps/linked", 1), 1);
    testing::internal::CaptureStderr();
    small_pair(300);
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::is_empty(root / "outside"));
    EXPECT_NE(refused.find("vexilcast: dump not written: dumps/linked/p000300_left.png: link or non-folder on the path "
                           "refused\n"),
              std::string::npos)
        << refused;

    // A file of the user's where a dump goes is no dump: refused and kept;
    // the pair's other dumps, at free names, are written.
    std::filesystem::create_directories(root / "dumps" / "kept");
    std::ofstream(root / "dumps" / "kept" / "p000301_sbs.png") << "the user's picture";
    ASSERT_EQ(gl_renderer_stereo_dump_arm("dumps/kept", 1), 1);
    testing::internal::CaptureStderr();
    small_pair(301);
    const std::string kept = testing::internal::GetCapturedStderr();
    EXPECT_NE(kept.find("vexilcast: dump not written: dumps/kept/p000301_sbs.png: is already there and no debug "
                        "command wrote it; not replaced\n"),
              std::string::npos)
        << kept;
    EXPECT_EQ(read_text(root / "dumps" / "kept" / "p000301_sbs.png"), "the user's picture");
    EXPECT_TRUE(std::filesystem::exists(root / "dumps" / "kept" / "p000301_left.png"));

    // One pair of the scene, reopened by ImageMagick.
    std::filesystem::create_directories(root / "dumps" / "scene");
    ASSERT_EQ(gl_renderer_stereo_dump_arm("dumps/scene", 1), 1);
    pair(0);
    ASSERT_EQ(gl_renderer_stereo_publish(42, 0, offsets), 1);
    const GlStereoPair &shown = s_stereo_pair[s_stereo_current];
    const std::string left = gl_framebuffer_rgb(shown.fbo[0], 640, 480), right = gl_framebuffer_rgb(shown.fbo[1], 640, 480);
    EXPECT_TRUE(gl_png_rgb("dumps/scene/p000042_left.png") == left) << "the left dump differs";
    EXPECT_TRUE(gl_png_rgb("dumps/scene/p000042_right.png") == right) << "the right dump differs";
    std::string sbs;
    for (int row = 0; row < 480; ++row) {
        sbs.append(left, std::size_t(row) * 640 * 3, 640 * 3);
        sbs.append(right, std::size_t(row) * 640 * 3, 640 * 3);
    }
    EXPECT_TRUE(gl_png_rgb("dumps/scene/p000042_sbs.png") == sbs) << "the side-by-side dump differs";
    EXPECT_TRUE(left != right) << "the eyes are the same";
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(root);
}

}  // namespace gl_stereo_test
