// Device, queue family, surface format, image count, present mode and
// depth-stencil format as the renderer chooses them from driver reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vk_internal.h"

namespace vk_choice_test {

using namespace vkr;

// Puts the index or the failure text into one string, so a single comparison covers both outcomes.
// The chooser must set failure whenever it returns a negative index, since a string cannot be
// built from a null pointer.
std::string device_choice(std::vector<VkDeviceCandidate> devices) {
    const char *failure = nullptr;
    const int chosen = vk_choose_device(devices.data(), int(devices.size()), &failure);
    return chosen >= 0 ? std::to_string(chosen) : std::string(failure);
}

// The two lists run in parallel, one entry per family, and must have the same length, as only the
// length of flags is passed on. The result is an index, or -1 for no family.
std::string family_choice(std::vector<VkQueueFlags> flags, std::vector<VkBool32> present) {
    std::vector<VkQueueFamilyProperties> families(flags.size());
    for (size_t i = 0; i < flags.size(); ++i) families[i].queueFlags = flags[i];
    return std::to_string(vk_choose_queue_family(families.data(), present.data(), int(families.size())));
}

std::string format_choice(std::vector<VkSurfaceFormatKHR> formats) {
    return std::to_string(vk_choose_surface_format(formats.data(), int(formats.size())));
}

std::string mode_choice(int request, std::vector<VkPresentModeKHR> modes) {
    return std::to_string(int(vk_choose_present_mode(request, modes.data(), int(modes.size()))));
}

constexpr VkPhysicalDeviceType INTEGRATED = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType DISCRETE = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType CPU = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr VkColorSpaceKHR SRGB = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
// This bit is what makes a depth format attachable. SAMPLED stands for a format that reports some
// feature, but not the one needed.
constexpr VkFormatFeatureFlags DS = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
constexpr VkFormatFeatureFlags SAMPLED = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;

struct Case {
    const char *what;
    // Called only in the loop at the end of the test. Each result is turned into text, so indexes,
    // enum values and failure messages share one table.
    std::function<std::string()> got;
    std::string want;
};

TEST(VkChoice, EachChoiceTakesWhatTheDriverReportsInOrder) {
    const Case cases[] = {
        {"integrated then discrete: the discrete one", [] { return device_choice({{INTEGRATED, 0}, {DISCRETE, 0}}); },
         "1"},
        {"two discrete: the first", [] { return device_choice({{DISCRETE, 1}, {DISCRETE, 0}}); }, "0"},
        {"discrete without a usable family loses to a CPU device",
         [] { return device_choice({{DISCRETE, -1}, {CPU, 0}}); }, "1"},
        {"no device offers graphics and present", [] { return device_choice({{DISCRETE, -1}, {INTEGRATED, -1}}); },
         "no graphics+present queue family"},
        {"no devices at all", [] { return device_choice({}); }, "no Vulkan physical devices"},
        {"first family with graphics that the surface supports",
         [] {
             // Family 0 can present but has no graphics, family 1 has graphics but cannot present,
             // and family 2 has both, hence "2".
             return family_choice({VK_QUEUE_COMPUTE_BIT, VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_GRAPHICS_BIT},
                                  {VK_TRUE, VK_FALSE, VK_TRUE});
         },
         "2"},
        {"graphics without present support is no family",
         [] { return family_choice({VK_QUEUE_GRAPHICS_BIT}, {VK_FALSE}); }, "-1"},
        {"B8G8R8A8_UNORM with sRGB wins wherever it stands",
         [] {
             // Entry 0 has the wrong format and entry 1 the right format in another colour space.
             // Only entry 2 matches in both, so a test of the format alone would give 1.
             return format_choice({{VK_FORMAT_R8G8B8A8_UNORM, SRGB},
                                   {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
                                   {VK_FORMAT_B8G8R8A8_UNORM, SRGB}});
         },
         "2"},
        {"without it the first listed format",
         [] { return format_choice({{VK_FORMAT_R8G8B8A8_SRGB, SRGB}, {VK_FORMAT_B8G8R8A8_SRGB, SRGB}}); }, "0"},
        {"min 2 max 2: 2 images", [] { return std::to_string(vk_choose_image_count(2, 2)); }, "2"},
        {"min 2 max 0 (unbounded): min + 1", [] { return std::to_string(vk_choose_image_count(2, 0)); }, "3"},
        {"min 3 max 8: min + 1", [] { return std::to_string(vk_choose_image_count(3, 8)); }, "4"},
        {"request 1 on a FIFO-only surface: FIFO", [] { return mode_choice(1, {VK_PRESENT_MODE_FIFO_KHR}); },
         std::to_string(int(VK_PRESENT_MODE_FIFO_KHR))},
        {"request 1 with mailbox offered: mailbox",
         [] { return mode_choice(1, {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}); },
         std::to_string(int(VK_PRESENT_MODE_MAILBOX_KHR))},
        {"request 0 with immediate offered: immediate",
         [] { return mode_choice(0, {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}); },
         std::to_string(int(VK_PRESENT_MODE_IMMEDIATE_KHR))},
        {"request 0 with an empty list: FIFO", [] { return mode_choice(0, {}); },
         std::to_string(int(VK_PRESENT_MODE_FIFO_KHR))},
        {"D24S8 attachable: D24S8",
         [] { return std::to_string(int(vk_choose_depth_format(DS, DS))); },
         std::to_string(int(VK_FORMAT_D24_UNORM_S8_UINT))},
        {"only D32S8 attachable: D32S8",
         [] { return std::to_string(int(vk_choose_depth_format(SAMPLED, DS))); },
         std::to_string(int(VK_FORMAT_D32_SFLOAT_S8_UINT))},
        {"neither reports it: D24S8",
         [] { return std::to_string(int(vk_choose_depth_format(SAMPLED, 0))); },
         std::to_string(int(VK_FORMAT_D24_UNORM_S8_UINT))},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
}

// Where the presenter puts a picture in the swapchain image.
TEST(VkChoice, LetterboxesTheDisplayAspectCpuPicturesAndWideSurfaces) {
    // Hides the outer Case: here the rectangles are computed while the table is built, not in the
    // loop.
    struct Case {
        const char *what;
        // Holds edges, not sizes: left, top, right, bottom. For 4:3 on 1920x1080 the width is 1080
        // * 4 / 3 = 1440, which leaves 480, or 240 on each side, so the picture runs from 240 to
        // 1680. An aspect with a part that is zero or negative counts as 4:3.
        VkPresentRect got, want;
    };
    // CPU pictures under 240 rows keep the scale of 240 lines: on 960 rows each line takes 4, so
    // 224 lines take 896 and start at (960 - 896) / 2 = 32. For wide surfaces the part between the
    // margins is the 4:3 picture: 426 - 2 * 53 = 320, so the aspect is 4/3 * 426/320 = 1.775. On
    // 1920x1080 that gives a width of 1917, from 1 to 1918. Margins of 200 on a width of 320 leave
    // nothing between them, so plain 4:3 applies.
    const Case cases[] = {
        {"4:3 on 1920x1080: bars left and right", vk_letterbox(4, 3, 1920, 1080), {240, 0, 1680, 1080}},
        {"4:3 on 1280x1024: bars above and below", vk_letterbox(4, 3, 1280, 1024), {0, 32, 1280, 992}},
        {"4:3 fills 1280x960", vk_letterbox(4, 3, 1280, 960), {0, 0, 1280, 960}},
        {"aspect (0, 9) is 4:3", vk_letterbox(0, 9, 1920, 1080), {240, 0, 1680, 1080}},
        {"aspect (16, -1) is 4:3", vk_letterbox(16, -1, 1280, 1024), {0, 32, 1280, 992}},
        {"16:9 fills 1920x1080", vk_letterbox(16, 9, 1920, 1080), {0, 0, 1920, 1080}},
        {"a 320x224 CPU picture on 1280x960 keeps a 240-line scale", vk_cpu_destination(4, 3, 1280, 960, 224),
         {0, 32, 1280, 928}},
        {"a 480-row CPU picture fills the letterbox", vk_cpu_destination(4, 3, 1280, 960, 480), {0, 0, 1280, 960}},
        {"a one-row CPU picture is four rows high", vk_cpu_destination(4, 3, 1280, 960, 1), {0, 478, 1280, 482}},
        {"a 426-wide surface with 53 margins on 1920x1080 is about 16:9",
         vk_wide_destination(426, 53, 1920, 1080), {1, 0, 1918, 1080}},
        {"the same on 1280x1024: bars above and below", vk_wide_destination(426, 53, 1280, 1024), {0, 151, 1280, 872}},
        {"no margin: 4:3", vk_wide_destination(320, 0, 1920, 1080), {240, 0, 1680, 1080}},
        {"margins as wide as the surface count as none", vk_wide_destination(320, 200, 1920, 1080),
         {240, 0, 1680, 1080}},
    };
    // The edges are printed by hand because the comparison yields only a bool, which would not
    // show where the picture landed.
    for (const Case &c : cases)
        EXPECT_TRUE(c.got == c.want) << c.what << ": " << c.got.x0 << "," << c.got.y0 << " to " << c.got.x1 << ","
                                     << c.got.y1;
}

}  // namespace vk_choice_test
