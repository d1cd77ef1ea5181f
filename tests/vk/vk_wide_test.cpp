// Native-wide surfaces and the presents on lavapipe under the test display,
// with the validation layer on: surfaces per display start without eviction,
// mirroring, the full-width band, the clears and the read-out; presents,
// skipped frames, the swapchain retried after a failed re-creation, the blit
// fallback and the timing ring as JSON.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "gpu/guarded_picture.h"
#include "test_temp_dir.h"
#include "vk_internal.h"
#include "vk_lavapipe.h"

namespace vk_wide_test {

using namespace vkr;

// Injected results: the next acquisitions, swapchain creations and render passes.
VkResult s_acquire_result = VK_SUCCESS;
// Countdowns used by the hooks below: above zero, a call takes one off and gets an error without
// reaching the driver; at zero, calls go through. SetUp puts them back to zero but leaves
// s_acquire_result alone, so a test sets that result itself when it raises s_acquire_left.
int s_acquire_left = 0;
int s_swapchain_failures = 0;
int s_render_pass_failures = 0;
// Raised by the telemetry service installed in SetUp. It lives at namespace scope because that
// lambda has no captures.
int s_telemetry_presents = 0;
// The driver's own functions, stored by wrap() when filter() sees their names. They are null until
// then, and a hook can only be reached after its pointer was stored.
PFN_vkAcquireNextImageKHR s_real_acquire = nullptr;
PFN_vkCreateSwapchainKHR s_real_create_swapchain = nullptr;
PFN_vkCreateRenderPass s_real_create_render_pass = nullptr;

VkResult VKAPI_CALL acquire(VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout, VkSemaphore semaphore,
                            VkFence fence, uint32_t *index) {
    // The injected result returns before the driver is called, so the semaphore and fence are not
    // signalled and *index is not written.
    if (s_acquire_left > 0) {
        --s_acquire_left;
        return s_acquire_result;
    }
    return s_real_acquire(device, swapchain, timeout, semaphore, fence, index);
}

VkResult VKAPI_CALL create_swapchain_hook(VkDevice device, const VkSwapchainCreateInfoKHR *info,
                                          const VkAllocationCallbacks *allocator, VkSwapchainKHR *swapchain) {
    if (s_swapchain_failures > 0) {
        --s_swapchain_failures;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return s_real_create_swapchain(device, info, allocator, swapchain);
}

VkResult VKAPI_CALL create_render_pass(VkDevice device, const VkRenderPassCreateInfo *info,
                                       const VkAllocationCallbacks *allocator, VkRenderPass *pass) {
    if (s_render_pass_failures > 0) {
        --s_render_pass_failures;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return s_real_create_render_pass(device, info, allocator, pass);
}

// Keeps the resolved function in *real and hands back the hook in its place. Fn ties both to one
// signature, so a hook whose parameters differ from the real function does not compile.
template <typename Fn>
PFN_vkVoidFunction wrap(PFN_vkVoidFunction resolved, Fn *real, Fn hook) {
    *real = reinterpret_cast<Fn>(resolved);
    return reinterpret_cast<PFN_vkVoidFunction>(hook);
}

PFN_vkVoidFunction filter(const char *name, PFN_vkVoidFunction resolved) {
    // An entry point that could not be resolved stays null; handing out a hook here would leave it
    // with a null function to forward to.
    if (!resolved) return resolved;
    if (!std::strcmp(name, "vkAcquireNextImageKHR")) return wrap(resolved, &s_real_acquire, acquire);
    if (!std::strcmp(name, "vkCreateSwapchainKHR"))
        return wrap(resolved, &s_real_create_swapchain, create_swapchain_hook);
    if (!std::strcmp(name, "vkCreateRenderPass")) return wrap(resolved, &s_real_create_render_pass, create_render_pass);
    return resolved;
}

// 15-bit VRAM colours with red in the low five bits, green from bit 5 and blue from bit 10. Bit 15
// is clear in all three, which is why VRAM reads are masked with 0x7FFF before comparing.
constexpr u16 RED = 31, GREEN = 31 << 5, BLUE = 31 << 10;
// The same colours as the read-out gives them, as 0xAARRGGBB with full alpha: RED, 31, comes back
// as 0xFFFF0000.
constexpr u32 RED32 = 0xFFFF0000u, GREEN32 = 0xFF00FF00u, BLACK32 = 0xFF000000u;

// Gives each test its own renderer, hidden window and log, and fails the test if the validation
// layer wrote anything by the end of the shutdown.
class VkWide : public testing::Test {
protected:
    void SetUp() override {
        dir = vx_test_process_dir("vk_wide_test_");
        log_path = dir / "validation.log";
        // Sets environment variables that the Vulkan loader and the layer read when they start, so
        // it has to come before SDL and the renderer touch Vulkan.
        vk_lavapipe::use_lavapipe(dir, log_path);
        // These are globals that outlive the fixture. A count left over from one test would
        // otherwise inject a failure into the next one in the same process.
        s_acquire_left = s_swapchain_failures = s_render_pass_failures = s_telemetry_presents = 0;
        // Has to be in place before start_renderer, since a function resolved without the filter
        // would bypass the hooks.
        vk_set_proc_filter(filter);
        VkServices services{};
        services.psx_video_telemetry_present = [](int) -> u64 {
            ++s_telemetry_presents;
            return 0;
        };
        vk_set_services(&services);
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("vk wide test", 320, 240, SDL_WINDOW_HIDDEN | SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ASSERT_EQ(vk_lavapipe::start_renderer(window, vram.data()), "");
    }
    // Also runs when an ASSERT in SetUp stopped it half-way, so window may still be null here. The
    // log is read after the shutdown, so messages about destroying objects count too.
    void TearDown() override {
        EXPECT_EQ(vk_lavapipe::stop_renderer(window, log_path), "") << "validation messages";
        vk_set_proc_filter(nullptr);
    }
    // Rows [y, y + h) of the surface for `base`, row after row.
    std::vector<u32> surface(int base, int y = 0, int h = 1) {
        // The fill value is none of the colours the tests look for, so a pixel the read-out leaves
        // out cannot pass for black or a drawn colour.
        std::vector<u32> out(size_t(s_wide_w * s_scale) * size_t(h * s_scale), 0x12345678u);
        // The last field is the row pitch in bytes: 426 pixels at scale 1 give 1704.
        const GpuPixelBuffer picture{out.data(), s_wide_w * s_scale, h * s_scale, s_wide_w * s_scale * 4};
        int width = 0, height = 0;
        const int n = VK_BACKEND.render_wide_display(&picture, base, y, h, &width, &height);
        // Anything but a full read-out becomes an empty vector, so callers check the size before
        // they index a row.
        if (n != int(out.size())) return {};
        return out;
    }
    std::filesystem::path dir, log_path;
    SDL_Window *window = nullptr;
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
};

// The wide read-out and the display read-out into buffers narrower, wider,
// shorter and taller than the picture: the overlap is written, nothing else.
TEST_F(VkWide, EveryReadOutStaysInsideItsBuffer) {
    // 426 is the 320-pixel picture with a margin of 53 on either side: 53 + 320 + 53.
    VK_BACKEND.wide_configure(426, 53);
    ASSERT_EQ(VK_BACKEND.wide_set_target(0), 0);
    VK_BACKEND.wide_clear(0, 0, 512, GREEN);
    VK_BACKEND.fill_rect(0, 0, 320, 240, GREEN);
    int w = 0, h = 0;
    EXPECT_EQ(VK_BACKEND.render_wide_display(nullptr, 0, 0, 240, &w, &h), 0);
    EXPECT_EQ(w, 426) << "a null buffer asks the size";
    EXPECT_EQ(h, 240);
    struct ReadOut {
        const char *name;
        int picture_w, picture_h;
        int (*read)(const GpuPixelBuffer *);
    };
    // The expected sizes are after clipping: 90 rows from row 480 would run to 570, but the
    // surface ends at 512, so 32 remain. The lambdas capture nothing and so convert to the plain
    // function pointer in ReadOut.
    const ReadOut readouts[] = {
        {"wide rows", 426, 240,
         [](const GpuPixelBuffer *out) { return VK_BACKEND.render_wide_display(out, 0, 0, 240, nullptr, nullptr); }},
        {"wide rows past the bottom", 426, 32,
         [](const GpuPixelBuffer *out) { return VK_BACKEND.render_wide_display(out, 0, 480, 90, nullptr, nullptr); }},
        {"display", 320, 240, [](const GpuPixelBuffer *out) { return VK_BACKEND.render_display(out, 0, 0, 320, 240); }},
    };
    for (const ReadOut &r : readouts) expect_read_out_inside(r.name, r.picture_w, r.picture_h, r.read);
}

TEST_F(VkWide, SurfacesPerDisplayStartWithoutEvictionAndFreedOnlyWhenTheWidthChanges) {
    VK_BACKEND.wide_configure(426, 53);
    EXPECT_EQ(VK_BACKEND.wide_set_target(0), 0);
    const VkImage first = s_wide_img[0];
    ASSERT_NE(first, VK_NULL_HANDLE);
    // A batch waiting while the same width and margin come again stays unflushed.
    VK_BACKEND.draw_flat_triangle(10, 10, 50, 10, 10, 50, GREEN);
    const u32 waiting = s_vcount;
    // Without a waiting batch the comparison after wide_configure would be 0 against 0 and prove
    // nothing.
    ASSERT_GT(waiting, 0u);
    VK_BACKEND.wide_configure(426, 53);
    EXPECT_EQ(s_vcount, waiting) << "nothing flushed";
    EXPECT_EQ(s_wide_img[0], first) << "nothing freed";
    EXPECT_EQ(s_wide_cur, 0);

    // Display start 0 already holds slot 0, so these take slots 1, 2 and 3 and all four are in
    // use. The next new start, 100, is refused with -1 instead of pushing one out.
    for (int base : {320, 640, 704}) VK_BACKEND.wide_set_target(base);
    EXPECT_EQ(VK_BACKEND.wide_set_target(0), 0) << "found again";
    EXPECT_EQ(VK_BACKEND.wide_set_target(704), 3);
    EXPECT_EQ(VK_BACKEND.wide_set_target(100), -1) << "a fifth display start";
    EXPECT_EQ(vk_renderer_present_wide(100, 0, 240, 0), VK_PRESENT_NONE) << "the host presents VRAM then";
    EXPECT_EQ(vk_renderer_present_wide(704, 0, 240, 0), VK_PRESENT_SHOWN);
    EXPECT_EQ(surface(100).size(), 0u) << "nothing to read";

    // A new width, 54 + 320 + 54 = 428, drops all surfaces and the current target, so a target has
    // to be set again before anything is mirrored.
    VK_BACKEND.wide_configure(428, 54);
    for (VkImage image : s_wide_img) EXPECT_EQ(image, VK_NULL_HANDLE);
    EXPECT_EQ(s_wide_cur, -1);
    EXPECT_EQ(VK_BACKEND.wide_set_target(0), 0);
    EXPECT_EQ(surface(0).size(), 428u);
    VK_BACKEND.wide_configure(0, 0);
    EXPECT_EQ(s_wide_w, 0);
    EXPECT_EQ(VK_BACKEND.wide_set_target(0), -1) << "native-wide off";
}

TEST_F(VkWide, BatchesMirrorIntoTheCurrentSurfaceOnlyAndFullWidthFillsCoverTheMargins) {
    VK_BACKEND.wide_configure(426, 53);
    VK_BACKEND.wide_set_target(0);
    VK_BACKEND.wide_disable_target();
    // No target: drawn into VRAM only.
    VK_BACKEND.draw_flat_rect(0, 0, 8, 4, GREEN);
    // The surface still exists after wide_disable_target, only no longer as the target, so it can
    // be read to show that the rectangle did not reach it.
    std::vector<u32> row = surface(0, 1);
    ASSERT_EQ(row.size(), 426u);
    EXPECT_EQ(row[53], 0xFF000000u) << "not mirrored";
    EXPECT_EQ(VK_BACKEND.vram_read(2, 1) & 0x7FFF, GREEN);

    // With the target: at the 4:3 area's offset, and a flat rectangle one
    // pixel right of the display start is not extended.
    VK_BACKEND.wide_set_target(0);
    // Covers x 1 to 320, which lands at 53 + 1 = 54 to 53 + 320 = 373 on the surface; 53 and 374
    // are the untouched neighbours.
    VK_BACKEND.draw_flat_rect(1, 10, 320, 4, RED);
    row = surface(0, 11);
    ASSERT_EQ(row.size(), 426u);
    EXPECT_EQ(row[53], BLACK32);
    EXPECT_EQ(row[54], RED32);
    EXPECT_EQ(row[373], RED32);
    EXPECT_EQ(row[374], BLACK32);
    EXPECT_EQ(row[0], BLACK32) << "not extended";

    // From the display start over the whole 4:3 width: the whole surface row.
    VK_BACKEND.draw_flat_rect(0, 20, 320, 4, GREEN);
    row = surface(0, 21);
    // Samples both ends of the row and both sides of each margin edge: the 4:3 area runs from 53
    // to 372.
    for (int x : {0, 52, 53, 200, 372, 425}) EXPECT_EQ(row[size_t(x)], GREEN32) << "x " << x;
    EXPECT_EQ(surface(0, 24)[0], BLACK32) << "its rows only";
    EXPECT_EQ(VK_BACKEND.vram_read(319, 21) & 0x7FFF, GREEN) << "and VRAM";
    EXPECT_EQ(VK_BACKEND.vram_read(320, 21) & 0x7FFF, 0);

    // A textured sprite is mirrored as well.
    VK_BACKEND.set_color_modulation(128, 128, 128, 1);
    for (int x = 0; x < 16; ++x) VK_BACKEND.vram_write(512 + x, 0, BLUE | 0x8000);
    // The last argument is the texture page: 8 in steps of 64 pixels is x 512, where the texels
    // were just written, and 2 in bits 7 and 8 selects 15-bit direct colour. The sprite at x 100
    // shows up at 100 + 53 = 153.
    VK_BACKEND.draw_textured_rect(100, 40, 16, 2, 0, 0, 0, 0, u16(8 | (2 << 7)));
    row = surface(0, 40);
    EXPECT_EQ(row[153], 0xFF0000FFu) << "textured at its offset";
}

TEST_F(VkWide, ClearsRowsAndMarginsOfTheSurface) {
    struct Case {
        const char *what;
        int width, margin, sides;
        bool left, centre, right;
    };
    const Case cases[] = {
        {"margin 0 clears nothing", 320, 0, 3, false, false, false},
        {"flags 1: left margin", 426, 53, 1, true, false, false},
        {"flags 2: right margin", 426, 53, 2, false, false, true},
        {"flags 3: both", 426, 53, 3, true, false, true},
        {"margins as wide as the surface: nothing", 426, 213, 3, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Switching native-wide off first frees the surfaces. Several cases share 426 and 53, and
        // the same set-up given twice keeps its surfaces, so red from the case before would still
        // be there.
        VK_BACKEND.wide_configure(0, 0);
        VK_BACKEND.wide_configure(c.width, c.margin);
        ASSERT_EQ(VK_BACKEND.wide_set_target(0), 0);
        const u32 clears = s_perf_cur.wclr;
        VK_BACKEND.wide_clear_margins(0, 8, 4, RED, c.sides);
        const std::vector<u32> row = surface(0, 9);
        ASSERT_EQ(row.size(), size_t(c.width));
        EXPECT_EQ(row[0] == RED32, c.left);
        EXPECT_EQ(row[size_t(c.width / 2)] == RED32, c.centre);
        EXPECT_EQ(row[size_t(c.width - 1)] == RED32, c.right);
        // Clearing both sides counts as one clear, and a call that has nothing to clear is not
        // counted.
        EXPECT_EQ(s_perf_cur.wclr - clears, c.left || c.right ? 1u : 0u);
        if (c.left) {
            EXPECT_EQ(row[size_t(c.margin)], BLACK32) << "the 4:3 area stays";
        }
        EXPECT_EQ(surface(0, 12)[0], BLACK32) << "only its rows";
    }
    // A whole-row clear, also of a display start that had no surface yet.
    VK_BACKEND.wide_clear(320, 2, 1, GREEN);
    const std::vector<u32> row = surface(320, 2);
    ASSERT_EQ(row.size(), 426u);
    EXPECT_EQ(row[0], GREEN32);
    EXPECT_EQ(row[425], GREEN32);
}

// The timing ring after real presents: the newest records, oldest first, as
// JSON that Python reads with its 18 keys.
TEST_F(VkWide, PresentsFillTheTimingRingReadAsJson) {
    const u64 before = s_perf_head;
    const u32 first = s_present_idx;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(vk_renderer_present_blank(), VK_PRESENT_SHOWN);
    std::vector<char> buffer(48 * 1024);
    int n = vk_perf_json(buffer.data(), int(buffer.size()), 60);
    ASSERT_GT(n, 2);
    std::string text(buffer.data(), size_t(n));
    // The last record in the text has to be the newest of the ten presents, number first + 9.
    EXPECT_EQ(text.rfind("{\"f\":"), text.find("{\"f\":" + std::to_string(first + 9) + ","));
    EXPECT_EQ(s_perf_head - before, 10u);
    const auto records = [](const std::string &json) {
        int count = 0;
        for (size_t at = json.find("{\"f\":"); at != std::string::npos; at = json.find("{\"f\":", at + 1)) ++count;
        return count;
    };
    // Earlier tests in the same process may have left records in the ring, and up to 60 are asked
    // for, so the exact count holds only if it started empty.
    if (before == 0) {
        EXPECT_EQ(records(text), 10);
    }

    for (int i = 0; i < 290; ++i) ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, i & 1, 0), VK_PRESENT_SHOWN);
    std::vector<char> big(256 * 1024);
    n = vk_perf_json(big.data(), int(big.size()), 1000);
    text.assign(big.data(), size_t(n));
    // 10 + 290 = 300 presents were made and 1000 records asked for, but the ring keeps 256. The
    // oldest one left is therefore first + 44, at index 1 right after the opening bracket.
    EXPECT_EQ(records(text), 256);
    EXPECT_EQ(text.find("{\"f\":" + std::to_string(first + 300 - 256) + ","), 1u) << "oldest first";
    EXPECT_NE(text.find("{\"f\":" + std::to_string(first + 299) + ","), std::string::npos);
    EXPECT_EQ(text.back(), ']');
    const std::filesystem::path json = dir / "vk_perf.json";
    std::ofstream(json) << text;
    // A real parser also catches broken syntax that the searches above would miss, and the sort
    // check covers the order of all 256 records, not just the two ends.
    const std::string check = "python3 -c \"import json,sys; r=json.load(open(sys.argv[1])); "
                              "sys.exit(0 if len(r)==256 and all(len(x)==18 for x in r) and "
                              "[x['f'] for x in r]==sorted(x['f'] for x in r) else 1)\" " +
                              json.string();
    EXPECT_EQ(guarded_system(check), 0) << text.substr(0, 300);

    // A small buffer still ends in "]" and holds only whole records.
    for (int size : {3, 300, 700}) {
        // Filled with 'x' so that the terminator found below must have been written by
        // vk_perf_json. Size 3 leaves room for just "[]" and that terminator.
        std::vector<char> small(size_t(size), 'x');
        n = vk_perf_json(small.data(), size, 60);
        ASSERT_GT(n, 0);
        ASSERT_LT(n, size);
        EXPECT_EQ(small[size_t(n - 1)], ']') << size;
        EXPECT_EQ(small[size_t(n)], '\0');
    }
}

TEST_F(VkWide, SkippedFramesWriteNoRecordAndAFailedSwapchainIsTriedAgain) {
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), VK_PRESENT_SHOWN);
    const u64 head = s_perf_head;
    const int telemetry = s_telemetry_presents;

    // Out of date: re-created, one frame skipped.
    s_acquire_result = VK_ERROR_OUT_OF_DATE_KHR;
    s_acquire_left = 1;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), VK_PRESENT_SKIPPED);
    EXPECT_EQ(s_perf_head, head) << "no record";
    EXPECT_NE(s_swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), VK_PRESENT_SHOWN);
    EXPECT_EQ(s_perf_head, head + 1);

    // A re-creation that fails leaves no swapchain; the next present makes one.
    s_acquire_left = 1;
    // s_acquire_result is still out of date, so the present tries to re-create the swapchain and
    // this one failure is used up there; the creation in the following present reaches the driver.
    s_swapchain_failures = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vk_renderer_present_blank(), VK_PRESENT_SKIPPED);
    EXPECT_EQ(s_swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(vk_renderer_present_cpu(nullptr, 0, 0, 0, 0), VK_PRESENT_SHOWN);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(s_swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(s_perf_head, head + 2);

    // Any other acquisition error: skipped, logged once and counted, no telemetry present.
    const u32 errors = vk_renderer_present_errors();
    s_acquire_result = VK_ERROR_DEVICE_LOST;
    // Two failures for the two presents that acquire an image. The wide present between them
    // returns before acquiring, or it would use one up and the blank present would succeed.
    s_acquire_left = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), VK_PRESENT_SKIPPED);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), VK_PRESENT_NONE) << "native-wide off";
    EXPECT_EQ(vk_renderer_present_blank(), VK_PRESENT_SKIPPED);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vk_renderer_present_errors() - errors, 2u);
    // The message is printed only for the first error, so its text can be checked only if none was
    // counted before; -4 is VK_ERROR_DEVICE_LOST.
    if (errors == 0) {
        EXPECT_EQ(out, "vexilcast: vulkan: vkAcquireNextImageKHR failed (-4); further present errors are only counted\n");
    }
    EXPECT_EQ(s_telemetry_presents, telemetry + 2) << "only the two frames shown";
    EXPECT_EQ(s_perf_head, head + 2);
}

TEST_F(VkWide, APresentPassThatCannotBeBuiltFallsBackToTheBlitOnce) {
    // Raised after SetUp, so render passes made at start-up are unaffected and the first one asked
    // for by a present is refused.
    s_render_pass_failures = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), VK_PRESENT_SHOWN);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 1, 0), VK_PRESENT_SHOWN);
    const std::vector<u32> pixels(64 * 32, 0xFF00FF00u);
    EXPECT_EQ(vk_renderer_present_cpu(pixels.data(), 64, 32, 0, 1), VK_PRESENT_SHOWN);
    const std::string out = testing::internal::GetCapturedStdout();
    // The exact match over three presents shows that the fallback is reported once and that the
    // later VRAM and CPU presents print nothing.
    EXPECT_EQ(out, "vexilcast: vulkan: present pass unavailable, using blit\n");
}

}  // namespace vk_wide_test
