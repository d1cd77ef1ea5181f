// The present step without a window: where pictures land, the 24-bit movie
// cut-over, display-off records, what the VRAM presenters and blending are
// told of each picture, and the screenshot request rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cdrom.h"
#include "gpu.h"
#include "gpu_services.h"
#include "host_frame.h"
#include "host_netplay.h"
#include "host_output.h"
#include "host_present.h"
#include "host_projection.h"
#include "host_savestate.h"
#include "host_services.h"
#include "host_state.h"

namespace fs = std::filesystem;

namespace {

TEST(PresentDestination, PillarboxAndFullWidth) {
    struct Case {
        int w, h, scale, logical_w;
        bool pillarbox;
        SDL_Rect want;
    };
    const Case cases[] = {
        {320, 240, 1, 853, true, {106, 0, 640, 480}},   {256, 224, 1, 640, true, {0, 16, 640, 448}},
        {320, 240, 2, 1706, true, {213, 0, 1280, 960}}, {640, 480, 1, 853, false, {0, 0, 853, 480}},
        {320, 1, 1, 640, true, {0, 239, 640, 2}},
    };
    for (const Case &c : cases) {
        const SDL_Rect r = present_sw_destination(c.w, c.h, c.scale, c.logical_w, c.pillarbox);
        EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
            << c.w << "x" << c.h << " scale " << c.scale;
    }
}

// The software presenter letterboxes its logical picture into the window
// itself, as large as fits and centred, and draws in the window's pixels.
TEST(PresentDestination, TheLogicalPictureIsLetterboxedIntoTheWindow) {
    const int saved_w = g_logical_w, saved_h = g_logical_h;
    struct Case {
        int logical_w, logical_h, out_w, out_h;
        SDL_FRect area;
    };
    const Case cases[] = {
        {640, 480, 640, 480, {0, 0, 640, 480}},      {640, 480, 960, 300, {280, 0, 400, 300}},
        {640, 480, 1920, 1080, {240, 0, 1440, 1080}}, {640, 480, 640, 160, {213.5f, 0, 213, 160}},
        {640, 480, 320, 400, {0, 80, 320, 240}},      {960, 480, 1280, 300, {340, 0, 600, 300}},
        {1280, 960, 1280, 720, {160, 0, 960, 720}},
    };
    for (const Case &c : cases) {
        g_logical_w = c.logical_w;
        g_logical_h = c.logical_h;
        const SDL_FRect a = present_sw_picture_area(c.out_w, c.out_h);
        EXPECT_EQ((std::vector<float>{a.x, a.y, a.w, a.h}), (std::vector<float>{c.area.x, c.area.y, c.area.w, c.area.h}))
            << c.out_w << "x" << c.out_h;
    }
    // A rectangle of the logical picture lands scaled, from the area's whole-pixel corner.
    g_logical_w = 640;
    g_logical_h = 480;
    const SDL_FRect at = present_sw_in_area(SDL_FRect{160, 0, 320, 480}, present_sw_picture_area(1920, 1080));
    EXPECT_EQ((std::vector<float>{at.x, at.y, at.w, at.h}), (std::vector<float>{240 + 360, 0, 720, 1080}));
    g_logical_w = saved_w;
    g_logical_h = saved_h;
}

TEST(PresentDepth24, NewMovieBlanksTwoFramesAfterAGap) {
    present_depth24_track(0, 1000);
    EXPECT_EQ(present_depth24_track(1, 100), 0);  // 24-bit, no decode for 100 frames
    EXPECT_EQ(present_depth24_track(1, 0), 2);    // a movie starts
    EXPECT_EQ(present_depth24_track(1, 0), 2);    // still counting down only as frames are staged
    present_session_reset();
    EXPECT_EQ(present_depth24_track(1, 5), 0);  // not recent: nothing starts
}

TEST(PresentFrame, DisplayOffWritesRecordsAndBlanksOnlyOncePerStretch) {
    gpu_init();  // the display starts off
    g_headless = 0;
    present_session_reset();
    s_frame_count = 41;
    const u64 before = s_pres_ring_total;
    EXPECT_EQ(host_present_frame(), 1);  // the one blank of this stretch (no window: nothing drawn)
    EXPECT_EQ(host_present_frame(), 0);
    s_force_present_after_load = 1;
    EXPECT_EQ(host_present_frame(), 1);
    EXPECT_EQ(s_pres_ring_total, before + 3);
    const PresentRingEntry &e = s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)];
    EXPECT_EQ(e.kind, 0);
    EXPECT_EQ(e.frame, 41u);
    EXPECT_EQ(e.present_width, 0);
    EXPECT_EQ(e.display_width, 256);
}

// A 24-bit frame reaches the OpenGL present with where its movie stands: the
// load epoch and the CD-ROM stream's first sector beside its generation.
u32 g_seen_epoch = 0, g_seen_generation = 0, g_seen_start = 0;

TEST(PresentFrame, MovieFramesCarryTheirStreamPosition) {
    gpu_init();
    gpu_write_gp1(0x03000000);  // display on
    gpu_write_gp1(0x08000011);  // 320 wide, 24-bit
    cdrom_init(nullptr);
    cdrom_write(0x1F801800, 0);
    for (u32 bcd : {0x00u, 0x03u, 0x00u}) cdrom_write(0x1F801802, bcd);  // 00:03:00
    cdrom_write(0x1F801801, 0x02);                                        // Setloc
    ASSERT_EQ(cdrom_get_stream_start_lba(), 75u);
    s_fmv_timeline_epoch = 7;
    g_headless = 0;
    present_session_reset();
    HostServices &services = host_services();
    const HostServices saved = services;
    services.gl_renderer_present = [](const u32 *, int, int, int, int, int, u64, u64, u32 epoch, u32 generation,
                                      u32 start_lba, u32, u32) {
        g_seen_epoch = epoch;
        g_seen_generation = generation;
        g_seen_start = start_lba;
    };
    g_gl_active = 1;
    EXPECT_EQ(host_present_frame(), 1);
    g_gl_active = 0;
    services = saved;
    EXPECT_EQ(g_seen_epoch, 7u);
    EXPECT_EQ(g_seen_start, 75u);
    EXPECT_EQ(g_seen_generation, u32(cdrom_get_stream_generation()));
}

// A picture the widescreen layer does not widen, or a movie's, holds
// blending; a native-wide picture the VRAM presenters show without its wide
// surface keeps 4:3.
int g_seen_suspended = -1, g_seen_force43 = -1;
int g_native_43 = 0;
u32 g_since_decode = 0xFFFFFFFFu;

TEST(PresentFrame, VramPresentersAndBlendingAreToldWhatThePictureIs) {
    struct Case {
        const char *name;
        int engaged, native_43, native_wide, split_projection;
        u32 since_decode;
        int suspended, force43;
    };
    const Case cases[] = {
        {"layer not engaged", 0, 0, 1, 0, 0xFFFFFFFFu, 1, 1},
        {"native 4:3 scene", 1, 1, 0, 0, 0xFFFFFFFFu, 1, 1},
        {"wide", 1, 0, 0, 0, 0xFFFFFFFFu, 0, 0},
        {"native wide without its surface", 1, 0, 1, 0, 0xFFFFFFFFu, 0, 1},
        {"split view with its own projection", 1, 0, 1, 1, 0xFFFFFFFFu, 0, 0},
        {"movie decoded last frame", 1, 0, 0, 0, 1, 1, 0},
        {"movie decoded two frames ago", 1, 0, 0, 0, 2, 1, 0},
        {"movie decoded three frames ago", 1, 0, 0, 0, 3, 0, 0},
    };
    gpu_init();
    gpu_write_gp1(0x03000000);  // display on
    gpu_write_gp1(0x08000001);  // 320 wide, 15-bit
    g_headless = 0;
    HostServices &services = host_services();
    const HostServices saved = services;
    const GpuServices saved_gpu = g_gpu_services;
    services.mdec_frames_since_decode = [] { return g_since_decode; };
    services.gl_renderer_set_interpolation_suspended = [](int on) { g_seen_suspended = on; };
    services.gl_renderer_present_vram = [](int, int, int, int, int, int force43) { g_seen_force43 = force43; };
    services.vk_renderer_present_vram = [](int, int, int, int, int, int force43) {
        g_seen_force43 = force43;
        return 1;
    };
    g_gpu_services.gpu_ws_present_native_43 = [] { return g_native_43; };
    for (const Case &c : cases) {
        for (int vulkan = 0; vulkan < 2; ++vulkan) {
            SCOPED_TRACE(std::string(c.name) + (vulkan ? " on Vulkan" : " on OpenGL"));
            g_ws_engaged = c.engaged;
            g_native_43 = c.native_43;
            g_ws_native_wide = c.native_wide;
            g_netplay_local_viewport = c.split_projection;
            g_netplay_local_viewport_projection = c.split_projection;
            g_since_decode = c.since_decode;
            g_seen_suspended = g_seen_force43 = -1;
            present_session_reset();
            (vulkan ? g_vk_active : g_gl_active) = 1;
            EXPECT_EQ(host_present_frame(), 1);
            g_gl_active = g_vk_active = 0;
            EXPECT_EQ(g_seen_force43, c.force43);
            EXPECT_EQ(g_seen_suspended, vulkan ? -1 : c.suspended) << "only OpenGL blends";
        }
    }
    services = saved;
    g_gpu_services = saved_gpu;
    g_ws_engaged = 0;
    g_ws_native_wide = 1;
    g_netplay_local_viewport = g_netplay_local_viewport_projection = 0;
}

TEST(PresentShot, RequestsAreConfinedToTheScreenshotsFolder) {
    const fs::path folder = fs::temp_directory_path() / ("vx_shots_" + std::to_string(::getpid()));
    present_shot_set_folder(folder);
    g_headless = 0;
    g_vk_active = 0;
    struct Case {
        std::string path;
        bool queued;
    };
    const Case cases[] = {
        {"shot.png", true},
        {"day1/shot.png", true},
        {"", false},
        {std::string(511, 'a'), false},  // fits the request, not the folder
        {std::string(512, 'a'), false},
        {"/tmp/evil.png", false},
        {"../evil.png", false},
        {"a/../../evil.png", false},
        {"C:\\evil.png", false},
        {"a\\..\\evil.png", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(present_shot_request(c.path.c_str()), c.queued) << c.path;
        char taken[512] = {};
        EXPECT_EQ(present_shot_take(taken, sizeof taken), c.queued) << c.path;
        // The taking side gets the name; it writes below the request's folder.
        if (c.queued) EXPECT_EQ(std::string(taken), c.path);
        // The same request says where the shot lands, or that the name was refused.
        std::string where;
        EXPECT_EQ(present_shot_request_at(c.path.c_str(), &where), c.queued ? 1 : -1) << c.path;
        if (c.queued) EXPECT_EQ(fs::path(where), folder / c.path);
        else EXPECT_EQ(where.rfind("not a name inside " + folder.string(), 0), 0u) << where;
        present_shot_take(nullptr, 0);
    }
    EXPECT_FALSE(present_shot_request(nullptr));
    std::string where;
    g_headless = 1;
    EXPECT_FALSE(present_shot_request("shot.png"));
    EXPECT_EQ(present_shot_request_at("../evil.png", &where), 0) << "headless: no present-time shots at all";
    g_headless = 0;
    g_vk_active = 1;
    EXPECT_FALSE(present_shot_request("shot.png"));
    EXPECT_EQ(present_shot_request_at("shot.png", &where), 0);
    g_vk_active = 0;
    const u32 seq = present_shot_seq();
    present_shot_done(false);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_FALSE(present_shot_ok());
    present_shot_done(true);
    EXPECT_TRUE(present_shot_ok());
    present_shot_set_folder({});
    fs::remove_all(folder);
}

// The taken request's files are written below the folder it was made in,
// whatever the folder is by then; a file that cannot be written is named
// with the writer's reason until the next shot finishes.
TEST(PresentShot, FilesLandBelowTheRequestsFolderAndAFailureIsNamed) {
    const fs::path folder = fs::temp_directory_path() / ("vx_shot_files_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    present_shot_set_folder(folder);
    g_headless = 0;
    g_vk_active = 0;
    ASSERT_TRUE(present_shot_request("day1/a.png"));
    present_shot_set_folder(folder / "later");
    char taken[512] = {};
    ASSERT_TRUE(present_shot_take(taken, sizeof taken));
    EXPECT_TRUE(present_shot_write(taken, "png", 3));
    present_shot_done(true);
    EXPECT_EQ(present_shot_error(), "");
    std::ifstream written(folder / "day1" / "a.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "png");

    present_shot_set_folder(folder);
    ASSERT_TRUE(present_shot_request("day1/a.png/b.png"));
    ASSERT_TRUE(present_shot_take(taken, sizeof taken));
    EXPECT_FALSE(present_shot_write(taken, "png", 3));
    present_shot_done(false);
    EXPECT_EQ(present_shot_error(),
              (folder / "day1" / "a.png" / "b.png").string() + ": link or non-folder on the path refused");
    // A shot that failed before any file was written says so too.
    ASSERT_TRUE(present_shot_request("c.png"));
    ASSERT_TRUE(present_shot_take(taken, sizeof taken));
    present_shot_done(false);
    EXPECT_EQ(present_shot_error(), "no picture to write (the window has no size, or memory ran out)");
    present_shot_set_folder({});
    fs::remove_all(folder);
}

}  // namespace
