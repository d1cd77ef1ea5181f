// The renderer's choices over what the driver reports, free of Vulkan calls.
#include <algorithm>

#include "vk_internal.h"

namespace vkr {

// Picks devices, queues, formats and present modes for the Vulkan setup and works out where a
// picture sits in a window. The choosers scan the caller's list in order and answer with an index
// or a Vulkan value. The fitting functions return rectangles whose right and bottom edges are
// exclusive; vk_cpu_destination starts from vk_letterbox, and vk_wide_destination falls back to it
// for an empty surface. Nothing is kept between calls.
int vk_choose_device(const VkDeviceCandidate *devices, int count, const char **failure) {
    if (count <= 0) {
        *failure = "no Vulkan physical devices";
        return -1;
    }
    int chosen = -1, best = 0;
    for (int i = 0; i < count; ++i) {
        if (devices[i].family < 0) continue;
        const int score = devices[i].type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        // Strictly higher only: the first discrete device wins, else the first suitable one.
        if (score > best) {
            best = score;
            chosen = i;
        }
    }
    if (chosen < 0) *failure = "no graphics+present queue family";
    return chosen;
}

// One family must offer both graphics and present; support split over two families gives -1.
int vk_choose_queue_family(const VkQueueFamilyProperties *families, const VkBool32 *present, int count) {
    for (int i = 0; i < count; ++i)
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present[i]) return i;
    return -1;
}

int vk_choose_surface_format(const VkSurfaceFormatKHR *formats, int count) {
    for (int i = 0; i < count; ++i)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return i;
    return 0;
}

// One image above the minimum, capped by max_count, where 0 means no limit: (2, 0) gives 3, (2, 2)
// gives 2.
u32 vk_choose_image_count(u32 min_count, u32 max_count) {
    const u32 count = min_count + 1;
    return max_count != 0 && max_count < count ? max_count : count;
}

VkPresentModeKHR vk_choose_present_mode(int request, const VkPresentModeKHR *modes, int count) {
    const VkPresentModeKHR wanted = request ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    for (int i = 0; i < count; ++i)
        if (modes[i] == wanted) return wanted;
    return VK_PRESENT_MODE_FIFO_KHR;
}

// Both candidates carry stencil bits, because drawing keeps the mask bit in the stencil.
VkFormat vk_choose_depth_format(VkFormatFeatureFlags d24_optimal, VkFormatFeatureFlags d32_optimal) {
    if (d24_optimal & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D24_UNORM_S8_UINT;
    if (d32_optimal & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_FORMAT_D24_UNORM_S8_UINT;
}

// 4:3 in 1920x1080: full width would need 1440 rows, so the height limits and the result is {240,
// 0, 1680, 1080}.
VkPresentRect vk_letterbox(int num, int den, int width, int height) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    const int tall = int(long(den) * width / num);
    if (height < tall) {
        const int wide = int(long(num) * height / den);
        const int x0 = (width - wide) / 2;
        return {x0, 0, x0 + wide, height};
    }
    const int y0 = (height - tall) / 2;
    return {0, y0, width, y0 + tall};
}

VkPresentRect vk_cpu_destination(int num, int den, int width, int height, int rows) {
    // 120 rows in a box 1080 high become 540, centred in that box; the width stays.
    VkPresentRect r = vk_letterbox(num, den, width, height);
    if (rows >= 1 && rows < 240) {
        // A short picture keeps the scale of a 240-line one.
        const int box = r.y1 - r.y0;
        const int h = std::max(1, rows * box / 240);
        r.y0 += (box - h) / 2;
        r.y1 = r.y0 + h;
    }
    return r;
}

// Surface 400 with margin 40 has 320 inner columns. In 1920x1080 the result is {60, 0, 1860,
// 1080}, whose inner part is 1440 wide, which is 4:3.
VkPresentRect vk_wide_destination(int surface_w, int margin, int width, int height) {
    int inner = surface_w - 2 * margin;
    if (inner <= 0) inner = surface_w;
    if (surface_w <= 0) return vk_letterbox(4, 3, width, height);
    // The surface's aspect is (4 x surface width):(3 x inner width).
    const int tall = int(long(width) * 3 * inner / (4L * surface_w));
    if (height < tall) {
        const int wide = int(long(height) * surface_w * 4 / (3L * inner));
        const int x0 = (width - wide) / 2;
        return {x0, 0, x0 + wide, height};
    }
    const int y0 = (height - tall) / 2;
    return {0, y0, width, y0 + tall};
}

}  // namespace vkr
