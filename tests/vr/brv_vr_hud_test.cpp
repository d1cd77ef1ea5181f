// The wrist HUD: panels recovered from captures over black and white, the
// per-frame state, the dump and the placement on fake hands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "brv_vr_hud.h"
#include "vr_aim_world.h"

namespace brv_vr_hud_test {

using namespace vr_aim_world;

// Runs the wrist HUD from captured pixels to placed panels without a headset. A test draws into a
// pair of made-up captures, hands them over for extraction, then calls the prepare step, which
// submits surfaces to a fake service that records them. Settings come from environment variables
// and the hands from shared globals, so the fixture resets both around each test. The last test
// covers the files written by the dump setting.
constexpr std::size_t kCapture = 512 * 240 * 4;

// Both captures show nothing but their backgrounds: every HUD pixel clear.
struct Captures {
    // The fourth byte of a pixel stays 0 in one capture and 255 in the other, whatever is drawn.
    // Coverage therefore has to come from the difference between the colours.
    std::vector<u8> black = std::vector<u8>(kCapture, 0), white = std::vector<u8>(kCapture, 255);
    void set(int x, int y, const u8 b[3], const u8 w[3]) {
        for (int c = 0; c < 3; ++c) {
            black[4 * (y * 512 + x) + c] = b[c];
            white[4 * (y * 512 + x) + c] = w[c];
        }
    }
    // n opaque pixels in the region, row by row.
    void solid(const BrvVrHudRegion &r, int n) {
        // The same colour over black and over white means that nothing shows through, so these
        // pixels count as solid. The count is not checked against the region's size; a larger n
        // would run on below it.
        static const u8 kInk[3] = {200, 100, 50};
        for (int i = 0; i < n; ++i) set(r.x + i % r.w, r.y + i / r.w, kInk, kInk);
    }
};

// The environment belongs to the whole process, so it is cleared before a test, against settings
// of the caller, and after it, against leaks into the next one.
void clear_env() {
    for (const char *name : {"PSX_VR_WRIST_HUD", "PSX_VR_WRIST_HUD_TEST", "PSX_VR_WRIST_REPLACE",
                             "PSX_VR_WRIST_DUMP_DIRECTORY"})
        unsetenv(name);
}

class BrvVrHud : public ::testing::Test {
protected:
    void SetUp() override {
        clear_env();
        brv_vr_hud_reset_for_test();
        install_services();
        reset_hands(10);
    }
    void TearDown() override { clear_env(); }
};

TEST_F(BrvVrHud, PixelsFromTheTwoCaptures) {
    struct Case {
        const char *what;
        u8 black[3], white[3];
        int solid;  // -1 rejected
        u8 rgba[4];
    };
    // Alpha is 255 less the average gain from black to white. For the half covered red the gain is
    // 126, so alpha is 129 and red becomes 64 * 255 / 129, rounded to 127. Alpha 129 counts as
    // solid and 127 does not. A pixel may be darker over white by 2, as rounding noise, but 3
    // rejects the region, and so does a gain that differs by 4 between channels.
    const Case cases[] = {
        {"opaque", {200, 100, 50}, {200, 100, 50}, 1, {200, 100, 50, 255}},
        {"128 brighter over white", {0, 0, 0}, {128, 128, 128}, 0, {0, 0, 0, 127}},
        {"half covered red", {64, 0, 0}, {190, 126, 126}, 1, {127, 0, 0, 129}},
        {"background", {0, 0, 0}, {255, 255, 255}, 0, {0, 0, 0, 0}},
        {"s 762 still drawn", {0, 0, 1}, {254, 254, 255}, 0, {0, 0, 255, 1}},
        {"white darker by 2", {10, 10, 10}, {8, 8, 8}, 1, {10, 10, 10, 255}},
        {"white darker by 3", {10, 10, 10}, {10, 7, 10}, -1, {}},
        {"green shifted by 4", {0, 0, 0}, {100, 104, 104}, -1, {}},
        {"blue shifted by 4", {0, 0, 0}, {100, 100, 104}, -1, {}},
    };
    const BrvVrHudRegion one = {5, 7, 1, 1};
    for (const Case &c : cases) {
        Captures cap;
        cap.set(5, 7, c.black, c.white);
        // Filled with 9 so that a clear pixel has to be written as zeros and not merely skipped.
        u8 out[4] = {9, 9, 9, 9};
        ASSERT_EQ(brv_vr_hud_extract_region(cap.black.data(), cap.white.data(), one, out), c.solid) << c.what;
        if (c.solid >= 0)
            for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.rgba[i]) << c.what << " channel " << i;
    }
    // The region's first row becomes the image's last.
    Captures cap;
    const u8 ink[3] = {1, 2, 3};
    cap.set(16, 12, ink, ink);
    u8 image[96 * 96 * 4];
    ASSERT_EQ(brv_vr_hud_extract_region(cap.black.data(), cap.white.data(), brv_vr_hud_regions[0], image), 1);
    EXPECT_EQ(image[4 * 95 * 96 + 3], 255);
    EXPECT_EQ(image[3], 0);
}

TEST_F(BrvVrHud, SolidCountsChooseThePanels) {
    setenv("PSX_VR_WRIST_HUD", "1", 1);
    setenv("PSX_VR_WRIST_REPLACE", "1", 1);
    struct Case {
        int left, right;
        int result;
        u32 ready;
    };
    // The left panel needs 50 solid pixels and the right one 5. Bit 0 of the ready mask is the
    // left panel and bit 1 the right, so 49 and 200 give mask 2, and one ready panel is enough for
    // a result of 1.
    const Case cases[] = {{50, 4, 1, 1}, {49, 4, 0, 0}, {0, 5, 1, 2}, {50, 5, 1, 3}, {49, 200, 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left * 1000 + c.right);
        g_surface_count = 0;
        Captures cap;
        cap.solid(brv_vr_hud_regions[0], c.left);
        cap.solid(brv_vr_hud_regions[1], c.right);
        brv_vr_hud_frame(1.25f);
        EXPECT_EQ(brv_vr_hud_set_native(cap.black.data(), cap.white.data()), c.result);
        EXPECT_EQ(brv_vr_hud_native_ready(), c.ready);
        brv_vr_hud_prepare();
        EXPECT_EQ(brv_vr_hud_replacement_mask(), c.ready);
        ASSERT_EQ(g_surface_count, __builtin_popcount(c.ready));
        if (c.ready & 1) {
            const PsxOpenXrSurface &s = g_surfaces[0];
            EXPECT_EQ(s.slot, 0u);
            EXPECT_EQ(s.width, 96u);
            EXPECT_EQ(s.flags, 1u);
            EXPECT_FLOAT_EQ(s.height_m, 0.12f * 1.25f);
            EXPECT_FLOAT_EQ(s.position[1], 0.06f);
            EXPECT_FLOAT_EQ(s.orientation[3], 1.0f);
        }
        // The right panel is submitted last, so it is at index 0 when it is alone and at 1 behind
        // the left one. Its height is 0.12 * 36 / 128 * 1.25, about 0.042 m.
        if (c.ready & 2) EXPECT_FLOAT_EQ(g_surfaces[g_surface_count - 1].height_m, 0.12f * 36 / 128 * 1.25f);
    }
    // A rejected pair clears the frame's panels.
    brv_vr_hud_frame(1.0f);
    Captures cap;
    cap.solid(brv_vr_hud_regions[0], 60);
    // Lowers red in the region's first pixel from 200 to 190 over white only. Being darker by 10
    // is beyond the tolerance, so this one pixel discards the pair despite 60 solid ones.
    cap.white[4 * (12 * 512 + 16)] = 190;
    EXPECT_EQ(brv_vr_hud_set_native(cap.black.data(), cap.white.data()), 0);
    EXPECT_EQ(brv_vr_hud_native_ready(), 0u);
    EXPECT_EQ(brv_vr_hud_set_native(nullptr, nullptr), 0);
}

TEST_F(BrvVrHud, FrameAspectAndWhatHidesAPanel) {
    struct Case {
        float aspect, expected;
    };
    // The aspect has to lie strictly between 0.1 and 8, otherwise 1 is used. NaN fails every
    // comparison, so the check has to be one that accepts values inside the range, not one that
    // refuses those outside.
    const Case cases[] = {{8.0f, 1.0f}, {7.9f, 7.9f}, {0.1f, 1.0f}, {0.2f, 0.2f}, {std::nanf(""), 1.0f}, {-2, 1.0f}};
    for (const Case &c : cases) {
        brv_vr_hud_frame(c.aspect);
        EXPECT_FLOAT_EQ(brv_vr_hud_pixel_aspect(), c.expected) << c.aspect;
    }
    EXPECT_EQ(brv_vr_hud_wants_native(), 0);
    // No reset stands between these calls, so the variable is read anew each time. Unset and "0"
    // mean off, while "2" turns the HUD on.
    setenv("PSX_VR_WRIST_HUD", "0", 1);
    EXPECT_EQ(brv_vr_hud_wants_native(), 0);
    setenv("PSX_VR_WRIST_HUD", "2", 1);
    EXPECT_EQ(brv_vr_hud_wants_native(), 1);
    setenv("PSX_VR_WRIST_REPLACE", "1", 1);

    struct Hide {
        const char *what;
        void (*change)();
        int surfaces;
        u32 mask;
    };
    // The mask is stricter than the surface count: its bit needs a panel that was accepted and
    // replacement switched on. A refused surface was still submitted, hence 1 and 0. Flags of 7
    // leave the bit of value 8 clear, which is enough to hide the panel.
    const Hide hides[] = {
        {"placed", [] {}, 1, 1},
        {"hands 101 ms old", [] { g_hands.age_ms = 101; }, 0, 0},
        {"hands unfocused", [] { g_hands.focused = 0; }, 0, 0},
        {"grip not tracked", [] { g_hands.pose[0][0].flags = 7; }, 0, 0},
        {"no hand record", [] { g_hands_ok = 0; }, 0, 0},
        {"surface refused", [] { g_surface_ok = 0; }, 1, 0},
        {"replacement off", [] { unsetenv("PSX_VR_WRIST_REPLACE"); }, 1, 0},
    };
    for (const Hide &h : hides) {
        SCOPED_TRACE(h.what);
        install_services();
        reset_hands(10);
        setenv("PSX_VR_WRIST_REPLACE", "1", 1);
        // Has to come after the three resets above, which would otherwise undo the change under
        // test.
        h.change();
        Captures cap;
        cap.solid(brv_vr_hud_regions[0], 60);
        brv_vr_hud_frame(1.0f);
        ASSERT_EQ(brv_vr_hud_set_native(cap.black.data(), cap.white.data()), 1);
        brv_vr_hud_prepare();
        EXPECT_EQ(g_surface_count, h.surfaces);
        EXPECT_EQ(brv_vr_hud_replacement_mask(), h.mask);
    }
}

TEST_F(BrvVrHud, TestModeShowsThePatternWithoutCaptures) {
    setenv("PSX_VR_WRIST_HUD_TEST", "1", 1);
    setenv("PSX_VR_WRIST_REPLACE", "1", 1);
    const float q[4] = {0, 0, 0, 1}, p[3] = {0.1f, 0.2f, 0.3f};
    set_pose(g_hands.pose[0][0], p, q);
    brv_vr_hud_frame(2.0f);
    brv_vr_hud_prepare();
    ASSERT_EQ(g_surface_count, 2);
    // The pattern is shown but never reported as a replacement, even with replacement switched on,
    // since no captured panel stands behind it.
    EXPECT_EQ(brv_vr_hud_replacement_mask(), 0u);
    const PsxOpenXrSurface &left = g_surfaces[0];
    EXPECT_EQ(left.flags, 0u);
    EXPECT_EQ(left.width, 256u);
    EXPECT_FLOAT_EQ(left.height_m, 0.06f) << "no pixel aspect in test mode";
    EXPECT_FLOAT_EQ(left.position[1], 0.2f + 0.045f);
    EXPECT_FLOAT_EQ(left.position[2], 0.3f + 0.06f);
    // Minus 35 degrees about x: the half angle is 17.5 degrees, with sine 0.3007 and cosine
    // 0.9537.
    EXPECT_FLOAT_EQ(left.orientation[0], -0.30070582f);
    EXPECT_FLOAT_EQ(left.orientation[3], 0.95371693f);
    int w, h;
    const u8 *image = brv_vr_hud_image(0, &w, &h);
    const u8 fill[4] = {0, 205, 220, 255}, ink[4] = {240, 245, 255, 255};
    EXPECT_EQ(std::memcmp(image + 4 * (127 * 256 + 255), fill, 4), 0);
    int inked = 0;
    for (int i = 0; i < w * h; ++i) inked += std::memcmp(image + 4 * i, ink, 4) == 0;
    EXPECT_GT(inked, 100) << "the labels are drawn";
    const u8 magenta[4] = {230, 20, 205, 255};
    EXPECT_EQ(std::memcmp(brv_vr_hud_image(1, nullptr, nullptr), magenta, 4), 0);
}

// Changes the working directory for one scope, because the dump folder is given as a relative
// path. The saved path is initialised before the constructor body moves away, and the destructor
// goes back even when a failed assertion leaves the test early.
struct InDirectory {
    std::filesystem::path saved = std::filesystem::current_path();
    explicit InDirectory(const std::filesystem::path &p) {
        std::filesystem::create_directories(p);
        std::filesystem::current_path(p);
    }
    ~InDirectory() { std::filesystem::current_path(saved); }
};

std::vector<u8> slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BrvVrHud, DumpsOncePerRunIntoAFolderBelowDumps) {
    const auto root = std::filesystem::temp_directory_path() / ("brv_vr_hud_dump_" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    {
        InDirectory here(root);
        std::filesystem::create_directories("dumps/wrist");
        setenv("PSX_VR_WRIST_DUMP_DIRECTORY", "dumps/wrist", 1);
        Captures cap;
        cap.solid(brv_vr_hud_regions[0], 60);
        ASSERT_EQ(brv_vr_hud_set_native(cap.black.data(), cap.white.data()), 1);
        struct File {
            const char *name;
            std::size_t size;
        };
        // The sizes are width * height * 4: 512 * 240 for the captures, 96 * 96 for the left panel
        // and 128 * 36 for the right. The right file is written although nothing was drawn in its
        // region.
        for (const File &f : {File{"hud-black.rgba", 491520}, File{"hud-white.rgba", 491520},
                              File{"hud-left.rgba", 36864}, File{"hud-right.rgba", 18432}})
            EXPECT_EQ(std::filesystem::file_size(std::filesystem::path("dumps/wrist") / f.name), f.size) << f.name;
        EXPECT_EQ(slurp("dumps/wrist/hud-black.rgba"), cap.black);
        const u8 *left = brv_vr_hud_image(0, nullptr, nullptr);
        EXPECT_EQ(slurp("dumps/wrist/hud-left.rgba"), std::vector<u8>(left, left + 36864));
        // A second extraction writes nothing.
        cap.solid(brv_vr_hud_regions[0], 90);
        ASSERT_EQ(brv_vr_hud_set_native(cap.black.data(), cap.white.data()), 1);
        // The capture now has 90 solid pixels, so a second write would have made the file equal to
        // it.
        EXPECT_NE(slurp("dumps/wrist/hud-black.rgba"), cap.black);

        // Other folders are refused with a line; nothing is written.
        struct Refused {
            const char *dir;
        };
        // An absolute path, a path that starts well but climbs out again, a folder elsewhere, and
        // the dumps folder itself with nothing below it.
        for (const Refused &r : {Refused{"/tmp"}, Refused{"dumps/../escape"}, Refused{"elsewhere"}, Refused{"dumps/"}}) {
            // The dump runs once, so without this reset the later folders would not be looked at
            // and no line would appear.
            brv_vr_hud_reset_for_test();
            setenv("PSX_VR_WRIST_DUMP_DIRECTORY", r.dir, 1);
            testing::internal::CaptureStderr();
            // Extraction still succeeds: a refused folder costs the dump but not the panels.
            ASSERT_EQ(brv_vr_hud_set_native(cap.black.data(), cap.white.data()), 1);
            const std::string line = testing::internal::GetCapturedStderr();
            EXPECT_NE(line.find("below dumps/"), std::string::npos) << r.dir;
        }
        EXPECT_FALSE(std::filesystem::exists("escape/hud-black.rgba"));
        EXPECT_FALSE(std::filesystem::exists("elsewhere/hud-black.rgba"));
        // Another program may have left a file of this name in /tmp, so only one newer than this
        // test's own dump counts as a failure.
        EXPECT_FALSE(std::filesystem::exists("/tmp/hud-black.rgba") &&
                     std::filesystem::last_write_time("/tmp/hud-black.rgba") >
                         std::filesystem::last_write_time("dumps/wrist/hud-black.rgba"));
    }
    // The inner block has ended, so the working directory is no longer inside the tree being
    // removed.
    std::filesystem::remove_all(root);
}

}  // namespace brv_vr_hud_test
