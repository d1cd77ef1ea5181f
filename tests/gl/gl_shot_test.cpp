// Screenshots and bursts of the composed window, and the display read-outs
// at the internal scale with their fallback to CPU VRAM.
#include <gtest/gtest.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gl_backend_fixture.h"
#include "gpu/guarded_picture.h"
#include "long_path_folders.h"
#include "sw_renderer.h"

namespace fs = std::filesystem;

namespace {

// A request travels from a test to the presenter and back through these globals. request() queues
// a path, the present_shot_take hook hands it over during a present, and present_shot_done appends
// the result to g_done, so a test presents frames and then checks g_done and the files under dir.
// The hooks are lambdas that capture nothing, which is why the state sits at namespace scope. It
// outlives a single test, so SetUp has to reset it before the backend comes up.
std::string g_pending;
bool g_has_pending = false;
// One entry per finished request, in order: 1 for success, 0 for failure. A whole burst adds a
// single entry.
std::vector<int> g_done;
std::vector<u8> g_before_swap;  // RGBA, bottom-up, as read just before the swap
// Off by default, so only a test that compares pixels pays for the read-back in the overlay hook.
int g_grab_before_swap = 0;

class GlShot : public GlBackendTest {
protected:
    void SetUp() override {
        GlBackendTest::SetUp();
        // The base SetUp can leave window null. Nothing below is prepared then and dir stays
        // empty.
        if (!window) return;
        // The process id keeps test processes running side by side apart. Clearing the folder
        // first matters because some tests count every entry in it.
        dir = fs::temp_directory_path() / ("vx_gl_shot_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        g_has_pending = false;
        g_done.clear();
        g_grab_before_swap = 0;
        // The flip count ends up in burst file names, so resetting it makes them end in _f0 unless
        // a test sets another value.
        s_fg_flips = 0;
        s_fg_presenting = 0;
        GlServices services{};
        services.host_osd_needs_present = [] { return 1; };  // every present reaches the swap
        // Taking a request clears the flag, so each one is handed out once. A flag still set after
        // a present means the presenter did not ask for it.
        services.present_shot_take = [](char *path, std::size_t size) {
            if (!g_has_pending) return false;
            g_has_pending = false;
            std::snprintf(path, size, "%s", g_pending.c_str());
            return true;
        };
        services.present_shot_write = gl_test_shot_write;
        services.present_shot_done = [](bool ok) { g_done.push_back(ok ? 1 : 0); };
        // The picture is read inside the overlay hook, while the composed frame is still in the
        // back buffer, since its contents are undefined after a swap. RGBA rows are whole
        // multiples of 4 bytes, so the default pack alignment adds no padding.
        services.psx_host_overlay_draw = [](int w, int h) {
            if (!g_grab_before_swap) return;
            g_before_swap.assign(std::size_t(w) * h * 4, 0);
            p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g_before_swap.data());
        };
        gl_set_services(&services);
    }
    void TearDown() override {
        // The variables must go before the reset and reload below, or the next test would start
        // with this one's settings.
        for (const char *name : {"PSX_PRESENT_SHOT_BURST", "PSX_PRESENT_SHOT_GENERATED", "PSX_GL_HIRES_WINDOW",
                                 "PSX_GL_MAX_DIM"})
            unsetenv(name);
        gl_shot_test_reset();
        gl_env_reload();
        gl_set_services(nullptr);
        s_fg_flips = 0;
        s_fg_presenting = 0;
        GlBackendTest::TearDown();
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Resizes the window and waits until the change has been applied, then checks the size in
    // pixels, as the file sizes and burst lengths expected by the tests depend on it.
    void sized(int w, int h) {
        SDL_SetWindowSize(window, w, h);
        SDL_SyncWindow(window);
        int pw = 0, ph = 0;
        SDL_GetWindowSizeInPixels(window, &pw, &ph);
        // Packs both sides into one number, e.g. 320 x 240 gives 3200240. A failed ASSERT leaves
        // only this helper, and the calling test carries on.
        ASSERT_EQ(pw * 10000 + ph, w * 10000 + h) << "the test window keeps its size";
    }
    // Only queues the path; nothing is written until a later present takes it. A second call
    // before that replaces the first path.
    static void request(const fs::path &path) {
        g_pending = path.string();
        g_has_pending = true;
    }
    static void present() { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); }
    // Red across the top 60 rows, green lower left, blue lower right. The layout is asymmetric, so
    // a picture flipped either way or with swapped channels cannot pass. Red is in the low five
    // bits of a colour word.
    static void picture() {
        GL_BACKEND.fill_rect(0, 0, 320, 60, 0x001F);
        GL_BACKEND.fill_rect(0, 60, 160, 180, 0x03E0);
        GL_BACKEND.fill_rect(160, 60, 160, 180, 0x7C00);
    }
    fs::path dir;
};

TEST_F(GlShot, ShotHoldsTheComposedWindowTopRowFirst) {
    sized(320, 240);
    up(1);
    picture();
    request(dir / "one.png");
    g_grab_before_swap = 1;
    present();
    ASSERT_EQ(g_done, std::vector<int>{1});
    int w = 0, h = 0, n = 0;
    // The last argument makes stb_image return three channels whatever the file holds, which the
    // factor 3 in the indexing below relies on.
    u8 *png = stbi_load((dir / "one.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w * 1000 + h, 320240);
    int wrong = 0;
    // PNG rows run from the top and the GL read-back from the bottom, so row 0 is compared with
    // row 239. The strides differ too: 3 bytes a pixel against 4.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                wrong += png[(std::size_t(y) * w + x) * 3 + c] !=
                         g_before_swap[(std::size_t(h - 1 - y) * w + x) * 4 + c];
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(png[0], 200) << "the red band is the top row";
    EXPECT_GT(png[(std::size_t(239) * w + 300) * 3 + 2], 200) << "blue at the bottom right";
    stbi_image_free(png);
}

TEST_F(GlShot, AOnePixelWindowWritesTheSmallestFile) {
    up(1);
    sized(1, 1);
    request(dir / "tiny.png");
    present();
    ASSERT_EQ(g_done, std::vector<int>{1});
    // 8 signature + 25 IHDR + 12 IDAT framing + 2 zlib header + 5 stored-block header + 4 for the
    // row (filter byte and RGB) + 4 checksum + 12 IEND = 72.
    EXPECT_EQ(fs::file_size(dir / "tiny.png"), 72u);
    // A path that cannot be opened is a failure, not a success.
    request(dir / "missing" / "x.png");
    present();
    EXPECT_EQ(g_done, (std::vector<int>{1, 0}));
}

TEST_F(GlShot, BurstSizeIsClampedAndNonPositiveMeansSingleShots) {
    struct Case {
        const char *value;
        int frames;
    } cases[] = {{"500", 240}, {"-3", 1}, {"0", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The burst length has to be in the environment before the reset, so that each round
        // starts with its own value.
        setenv("PSX_PRESENT_SHOT_BURST", c.value, 1);
        gl_shot_test_reset();
        up(1);
        sized(16, 8);
        g_done.clear();
        request(dir / "b");
        // Every present but the last must leave g_done empty: completion is reported once, with
        // the final frame, not per file.
        for (int i = 0; i < c.frames - 1; ++i) present();
        EXPECT_TRUE(g_done.empty());
        present();
        EXPECT_EQ(g_done, std::vector<int>{1});
        // A single shot uses the requested path exactly as given, with no index or extension
        // added. Removing it lets the next case prove its own write.
        if (c.frames == 1) {
            EXPECT_TRUE(fs::exists(dir / "b"));
            fs::remove(dir / "b");
        } else {
            EXPECT_TRUE(fs::exists(dir / "b_239_r_f0.png"));
            // The count is exact because the burst case runs first, in a folder that is still
            // empty.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 240);
        }
    }
}

TEST_F(GlShot, BurstFramesAreNamedByIndexKindAndFlip) {
    setenv("PSX_PRESENT_SHOT_BURST", "4", 1);
    up(1);
    sized(32, 16);
    fs::create_directories(dir / "shots");
    request(dir / "shots" / "a");
    // The flip is set before each present and starts at 17, so a name that mixed up frame index
    // and flip count would show.
    for (u64 flip = 17; flip <= 20; ++flip) {
        s_fg_flips = flip;
        present();
    }
    ASSERT_EQ(g_done, std::vector<int>{1});
    // Each row is a filter byte plus 32 RGB pixels, 97 bytes, so 16 rows take 1552. With 68 bytes
    // of framing every file is 1620 bytes.
    for (const char *name : {"a_00_r_f17.png", "a_01_r_f18.png", "a_02_r_f19.png", "a_03_r_f20.png"})
        EXPECT_EQ(fs::file_size(dir / "shots" / name), 8u + 25 + 12 + 2 + 5 + 16 * (1 + 32 * 3) + 4 + 12) << name;
}

// A name longer than any buffer of the presenter is written whole, as a
// single shot and as every frame of a burst; nothing lands at part of it.
TEST_F(GlShot, LongNamesAreWrittenWhole) {
    const std::string folder = vx_long_path(dir, 1500);
    LongFolders folders(dir, folder);
    ASSERT_TRUE(folders.made());
    const struct {
        const char *burst;
        std::vector<std::string> written;
    } cases[] = {{"0", {"one.png"}}, {"2", {"b_00_r_f0.png", "b_01_r_f0.png"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.burst);
        setenv("PSX_PRESENT_SHOT_BURST", c.burst, 1);
        gl_shot_test_reset();
        up(1);
        sized(16, 8);
        g_done.clear();
        // A single shot needs the full file name, while a burst gets a stem to which index, kind
        // and flip are added.
        request(folder + "/" + (c.written.size() == 1 ? "one.png" : "b"));
        for (std::size_t i = 0; i < c.written.size(); ++i) present();
        EXPECT_EQ(g_done, std::vector<int>{1});
        const std::set<std::string> all = vx_long_folder_entries(dir.string());
        std::set<std::string> expected;
        // Collects the folder and each of its parents below dir: for x/y/z it inserts x/y/z, x/y
        // and x. The comparison is for equality, so a file written under a shortened name would
        // fail as an extra entry.
        for (std::string at = folder.substr(dir.string().size() + 1);; at = at.substr(0, at.rfind('/'))) {
            expected.insert(at);
            if (at.find('/') == std::string::npos) break;
        }
        for (const std::string &name : c.written) expected.insert(folder.substr(dir.string().size() + 1) + "/" + name);
        EXPECT_EQ(all, expected);
        for (const std::string &name : c.written) ::unlink((folder + "/" + name).c_str());
    }
}

TEST_F(GlShot, AResizeEndsTheBurstWithWhatWasTaken) {
    setenv("PSX_PRESENT_SHOT_BURST", "4", 1);
    up(1);
    sized(32, 16);
    request(dir / "r");
    present();
    present();
    sized(40, 16);
    present();
    // The third present finds 40 x 16 instead of 32 x 16. It ends the burst as a failure, but the
    // two frames already written stay on disk.
    EXPECT_EQ(g_done, std::vector<int>{0});
    EXPECT_TRUE(fs::exists(dir / "r_00_r_f0.png"));
    EXPECT_TRUE(fs::exists(dir / "r_01_r_f0.png"));
    EXPECT_FALSE(fs::exists(dir / "r_02_r_f0.png"));
}

TEST_F(GlShot, GeneratedOnlyShotsWaitForAGeneratedFrame) {
    setenv("PSX_PRESENT_SHOT_GENERATED", "1", 1);
    up(1);
    sized(16, 8);
    request(dir / "g.png");
    present();
    present();
    // The request must stay queued rather than be taken and held, since taking it would clear this
    // flag.
    EXPECT_TRUE(g_has_pending);
    EXPECT_TRUE(g_done.empty());
    s_fg_presenting = 1;
    present();
    EXPECT_FALSE(g_has_pending);
    EXPECT_EQ(g_done, std::vector<int>{1});
}

TEST_F(GlShot, ReadOutAtTheInternalScaleIsOpaqueAndRestoresState) {
    up(3);
    GL_BACKEND.fill_rect(0, 0, 320, 120, 0x001F);
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.fill_rect(0, 120, 320, 120, 0x7C00);  // mask bit set: alpha in the surface
    std::vector<u32> out(691200, 0);
    int w = -1, h = -1;
    // At scale 3 the picture is 960 x 720 = 691200 pixels, so this capacity is one short. The read
    // is refused whole, and w and h keep their -1.
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, out.data(), 691199, &w, &h), 0);
    EXPECT_EQ(w * 1000 + h, -1001) << "a refusal reports no size";

    GLuint pbo = 0;
    p_glGenBuffers(1, &pbo);
    // With a pack buffer bound, GL would treat the destination pointer as an offset into it, and a
    // row length of 7 would misplace rows. The read must therefore override all of this state and
    // then put it back.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 7);
    ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, out.data(), 691200, &w, &h), 691200);
    EXPECT_EQ(w * 1000 + h, 960720);
    GLint read = 0, pack = 0, align = 0, row = 0;
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    p_glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
    EXPECT_EQ(std::vector<GLint>({read, pack, align, row}), std::vector<GLint>({GLint(s_raw_fbo), GLint(pbo), 2, 7}));
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glDeleteBuffers(1, &pbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);

    int transparent = 0;
    for (u32 word : out) transparent += (word >> 24) != 0xFF;
    EXPECT_EQ(transparent, 0);
    // Words are laid out as 0xAARRGGBB. The mask drops the low four bits of each channel, so the
    // exact widening from 5 to 8 bits does not matter.
    EXPECT_EQ(out[0] & 0xF0F0F0, 0xF00000u) << "VRAM row 0 comes first";
    EXPECT_EQ(out[std::size_t(719) * 960 + 959] & 0xF0F0F0, 0x0000F0u);
}

TEST_F(GlShot, CaptureFallsBackWhereTheGpuReadCannotServe) {
    up(1);
    GL_BACKEND.fill_rect(0, 0, 320, 16, 0x03E0);
    std::vector<u8> buffer(1284 * 16 + 8, 0);
    u32 *dst = reinterpret_cast<u32 *>(buffer.data());
    // A row needs 320 * 4 = 1280 bytes. 1276 is one pixel short; 1282 is long enough but not a
    // multiple of 4.
    const GpuPixelBuffer short_pitch{dst, 320, 16, 1276}, odd_pitch{dst, 320, 16, 1282};
    EXPECT_EQ(gl_renderer_capture_display_hires(&short_pitch, 0, 0, 320, 16), 0) << "pitch below the row";
    EXPECT_EQ(gl_renderer_capture_display_hires(&odd_pitch, 0, 0, 320, 16), 0) << "pitch not whole pixels";
    ASSERT_EQ(s_gpu_dirty, 1);
    const GpuPixelBuffer whole{dst, 320, 16, 1280}, fewer_rows{dst, 320, 15, 1284};
    EXPECT_EQ(gl_renderer_capture_display_hires(&whole, 0, 0, 320, 16), 320 * 16);
    // The flag still being set shows that CPU VRAM was not brought up to date, which the fallback
    // does, as the tile test below shows by finding it 0.
    EXPECT_EQ(s_gpu_dirty, 1) << "the GPU served";
    EXPECT_EQ(gl_renderer_capture_display_hires(&fewer_rows, 0, 0, 320, 16), 320 * 15) << "cut at the buffer's rows";
    EXPECT_EQ(s_gpu_dirty, 1);
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 16, dst, 320 * 16, nullptr, nullptr), 320 * 16);
}

TEST_F(GlShot, ColumnsAcrossTwoTilesRefuseTheReadAndFallBack) {
    // Set before up(4): at that scale the 1024 VRAM columns would need 4096 pixels, over the 2048
    // allowed here.
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    setenv("PSX_GL_MAX_DIM", "2048", 1);
    gl_env_reload();
    up(4);
    ASSERT_EQ(s_hiw, 1);
    testing::internal::CaptureStdout();
    hiw_ensure(0, 320);
    hiw_ensure(320, 640);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(s_hiw_tiles, 2);
    // Columns 300 to 339 straddle the tile edge at 320. The later read of 330 to 369 lies wholly
    // in the second tile.
    GL_BACKEND.fill_rect(300, 0, 40, 8, 0x7C00);
    std::vector<u32> out(std::size_t(160) * 32, 0);
    EXPECT_EQ(gl_renderer_read_display_hires(300, 0, 40, 8, out.data(), int(out.size()), nullptr, nullptr), 0);
    EXPECT_EQ(gl_renderer_read_display_hires(330, 0, 40, 8, out.data(), int(out.size()), nullptr, nullptr),
              160 * 32)
        << "inside the second tile";
    const int sw = sw_render_display_hires_scale();
    const GpuPixelBuffer picture{out.data(), 160, 32, 160 * 4};
    // The fallback renders at the software scale, so the count follows sw and not the internal
    // scale of 4.
    EXPECT_EQ(gl_renderer_capture_display_hires(&picture, 300, 0, 40, 8), 40 * sw * 8 * sw);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(out[0] & 0xF0F0F0, 0x0000F0u);
}

// Every picture read-out of the renderer into buffers narrower, wider,
// shorter and taller than the picture, with a pack row length left behind
// by other code: each writes the overlap and nothing outside the buffer.
TEST_F(GlShot, EveryReadOutStaysInsideItsBuffer) {
    up(2);
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x03E0);
    GL_BACKEND.wide_configure(426, 53);
    ASSERT_EQ(GL_BACKEND.wide_set_target(0), 1);
    GL_BACKEND.wide_clear(0, 0, 512, 0x7C00);
    const int sw = sw_render_display_hires_scale();
    struct ReadOut {
        const char *name;
        int picture_w, picture_h;
        std::function<int(const GpuPixelBuffer *)> read;
    };
    // Sizes are in output pixels at scale 2, so 426 wide columns become 852. Past the bottom, only
    // rows 480 to 511 of the 100 asked for exist, giving 32 * 2 = 64.
    const ReadOut readouts[] = {
        {"display", 320, 240, [](const GpuPixelBuffer *out) { return GL_BACKEND.render_display(out, 0, 0, 320, 240); }},
        {"display at the software scale", 320 * sw, 240 * sw,
         [](const GpuPixelBuffer *out) { return GL_BACKEND.render_display_hires(out, 0, 0, 320, 240); }},
        {"capture at the internal scale", 640, 480,
         [](const GpuPixelBuffer *out) { return gl_renderer_capture_display_hires(out, 0, 0, 320, 240); }},
        {"wide rows", 852, 480,
         [](const GpuPixelBuffer *out) { return GL_BACKEND.render_wide_display(out, 0, 0, 240, nullptr, nullptr); }},
        {"wide rows past the bottom", 852, 64,
         [](const GpuPixelBuffer *out) { return GL_BACKEND.render_wide_display(out, 0, 480, 100, nullptr, nullptr); }},
    };
    for (const ReadOut &r : readouts)
        expect_read_out_inside(r.name, r.picture_w, r.picture_h, [&](const GpuPixelBuffer *out) {
            // Set again before each read, then cleared so that it cannot disturb later reads.
            p_glPixelStorei(GL_PACK_ROW_LENGTH, 4096);
            const int written = r.read(out);
            p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            return written;
        });
    // The contiguous dump fills the whole rows that fit its capacity.
    const int W = 852, H = 1024;
    int w = 0, h = 0;
    EXPECT_EQ(GL_BACKEND.wide_dump_full(nullptr, 0, &w, &h, 0), 0);
    EXPECT_EQ(w, W) << "without room the size is said";
    EXPECT_EQ(h, H);
    // A capacity of W * 3 + 5 = 2561 holds three whole rows, 2556 pixels, and the five left over
    // must stay untouched. W - 1, zero and a negative capacity yield no rows.
    for (const int capacity : {W * H, W * H - 1, W * 3 + 5, W, W - 1, 0, -4}) {
        SCOPED_TRACE(testing::Message() << "dump into " << capacity << " pixels");
        // The 16 extra guard words catch writes past the capacity. Clamping at 0 first keeps -4
        // from becoming a huge unsigned size.
        std::vector<u32> words(std::size_t(std::max(capacity, 0)) + 16, GuardedPicture::GUARD);
        const int rows = std::min(H, std::max(capacity, 0) / W);
        EXPECT_EQ(GL_BACKEND.wide_dump_full(words.data(), capacity, nullptr, nullptr, 0), rows * W);
        EXPECT_EQ(std::count(words.begin() + rows * W, words.end(), GuardedPicture::GUARD),
                  std::ptrdiff_t(words.size()) - rows * W);
    }
}

}  // namespace
