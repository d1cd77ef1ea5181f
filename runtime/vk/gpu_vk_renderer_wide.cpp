// Native-wide surfaces: up to four wider copies of the frame buffers, one per
// display start, that every flushed batch is drawn into again; their clears
// and their read-out.
#include <algorithm>
#include <cstring>

#include "vk_internal.h"

namespace vkr {

namespace {

// Batches are mirrored into the current surface when they are flushed, using the target, size and
// view set at that moment. Functions that change or clear any of these call this first, so work
// already queued is drawn under the old state.
void flush_both() {
    flush_tex_batch();
    flush_geometry();
}

// Every handle is tested, so this also cleans up a slot that create_slot left half built. Objects
// go before what they refer to: framebuffer, then views, images and memory. It does not wait for
// the GPU, so callers synchronise first. Afterwards the null image marks the slot as free.
void destroy_slot(int i) {
    if (s_wide_fb[i]) p_vkDestroyFramebuffer(s_dev, s_wide_fb[i], nullptr);
    if (s_wide_view[i]) p_vkDestroyImageView(s_dev, s_wide_view[i], nullptr);
    if (s_wide_img[i]) p_vkDestroyImage(s_dev, s_wide_img[i], nullptr);
    if (s_wide_mem[i]) p_vkFreeMemory(s_dev, s_wide_mem[i], nullptr);
    if (s_wide_ds_view[i]) p_vkDestroyImageView(s_dev, s_wide_ds_view[i], nullptr);
    if (s_wide_ds_img[i]) p_vkDestroyImage(s_dev, s_wide_ds_img[i], nullptr);
    if (s_wide_ds_mem[i]) p_vkFreeMemory(s_dev, s_wide_ds_mem[i], nullptr);
    s_wide_fb[i] = VK_NULL_HANDLE;
    s_wide_view[i] = s_wide_ds_view[i] = VK_NULL_HANDLE;
    s_wide_img[i] = s_wide_ds_img[i] = VK_NULL_HANDLE;
    s_wide_mem[i] = s_wide_ds_mem[i] = VK_NULL_HANDLE;
    s_wide_layout[i] = 0;
    s_wide_base[i] = -1;
}

// Builds colour image, depth-stencil image and framebuffer, then records their first clears. A
// width of 400 at scale 2 gives 800 x 1024 pixels. On failure it returns 0 and leaves what it made
// in the slot; wide_surf_for destroys that, and also fills in the base after success.
int create_slot(int i) {
    const u32 width = u32(s_wide_w * s_scale), height = u32(512 * s_scale);
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[i], &s_wide_mem[i], &s_wide_view[i]) ||
        !make_image(s_ds_format, width, height,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[i], &s_wide_ds_mem[i],
                    &s_wide_ds_view[i]))
        return 0;
    // The order is the attachment order of s_rpass: colour first, depth-stencil second.
    const VkImageView views[2] = {s_wide_view[i], s_wide_ds_view[i]};
    VkFramebufferCreateInfo fb_info{};
    fb_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb_info.renderPass = s_rpass;
    fb_info.attachmentCount = 2;
    fb_info.pAttachments = views;
    fb_info.width = width;
    fb_info.height = height;
    fb_info.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fb_info, nullptr, &s_wide_fb[i]) != VK_SUCCESS) {
        s_wide_fb[i] = VK_NULL_HANDLE;
        return vk_fail("framebuffer failed");
    }
    VkCommandBuffer cb = begin_work();
    if (!cb) return 0;
    s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange colour_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour_range);
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);

    // The depth-stencil image has no layout cell, so its transitions are written out here. It ends
    // in the attachment layout, which begin_surface_pass takes for granted from then on.
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = s_wide_ds_img[i];
    barrier.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &barrier);
    const VkClearDepthStencilValue ds_zero{0.0f, 0};
    p_vkCmdClearDepthStencilImage(cb, s_wide_ds_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds_zero, 1,
                                  &barrier.subresourceRange);
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &barrier);
    s_work_pending = 1;
    return 1;
}

// Opens the VRAM render pass on surface i (colour attachment layout).
void begin_surface_pass(VkCommandBuffer cb, int i) {
    // The caller must end the pass. Viewport and scissor are left unset: wide_pass_begin sets them
    // for drawing, while the attachment clears in clear_spans do not depend on them.
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    pass_to_pass_barriers(cb, s_wide_ds_img[i], VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, s_wide_img[i],
                          s_wide_layout[i]);
    VkRenderPassBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    info.renderPass = s_rpass;
    info.framebuffer = s_wide_fb[i];
    info.renderArea = {{0, 0}, {u32(s_wide_w * s_scale), u32(512 * s_scale)}};
    p_vkCmdBeginRenderPass(cb, &info, VK_SUBPASS_CONTENTS_INLINE);
}

// Clears the given column spans of rows [y, y + h) of the surface for x.
void clear_spans(int base, int y, int h, u16 colour, const int (*spans)[2], int n) {
    // Queued batches are older than the clear, so they must be recorded before it. The spans are
    // {x, width} pairs in scaled pixels, while y and h are unscaled rows. At most two spans fit
    // into rects. A base without a surface gets one here if a slot is free; otherwise nothing is
    // cleared.
    flush_both();
    const int i = wide_surf_for(base);
    if (i < 0) return;
    s_perf_cur.wclr += 1;
    const int s = s_scale;
    // Rows are clipped to the surface: y = 500 and h = 20 at scale 2 give rows 1000 to 1024, so 24
    // scaled rows are cleared. An empty range must stop here, because a clear rectangle may not
    // have zero height.
    const int y0 = std::max(0, y * s), y1 = std::min(512 * s, (y + h) * s);
    if (y0 >= y1 || n <= 0) return;
    VkCommandBuffer cb = begin_work();
    if (!cb) return;
    begin_surface_pass(cb, i);
    VkClearAttachment clears[2]{};
    clears[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    clears[0].colorAttachment = 0;
    // Five bits per channel, red lowest, with bit 15 going to both alpha and stencil so the two
    // stay in step. For example, 0x801F becomes full red with alpha 1 and stencil 1. Depth is left
    // untouched.
    clears[0].clearValue.color = {{float(colour & 31) / 31.0f, float((colour >> 5) & 31) / 31.0f,
                                   float((colour >> 10) & 31) / 31.0f, (colour & 0x8000) ? 1.0f : 0.0f}};
    clears[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    clears[1].clearValue.depthStencil = {0.0f, (colour & 0x8000) ? 1u : 0u};
    VkClearRect rects[2]{};
    for (int k = 0; k < n; ++k) rects[k] = {{{spans[k][0], y0}, {u32(spans[k][1]), u32(y1 - y0)}}, 0, 1};
    p_vkCmdClearAttachments(cb, 2, clears, u32(n), rects);
    p_vkCmdEndRenderPass(cb);
    s_work_pending = 1;
}

}  // namespace

// Looks up without creating. Free slots hold base -1, so the image test is what keeps a request
// for -1 from matching one of them.
int vkb_wide_index_for(int base) {
    if (!s_ready || s_wide_w <= 0) return -1;
    for (int i = 0; i < WIDE_SLOTS; ++i)
        if (s_wide_img[i] && s_wide_base[i] == base) return i;
    return -1;
}

int wide_surf_for(int base) {
    if (!s_ready || s_wide_w <= 0) return -1;
    const int found = vkb_wide_index_for(base);
    if (found >= 0) return found;
    for (int i = 0; i < WIDE_SLOTS; ++i) {
        if (s_wide_img[i]) continue;
        if (!create_slot(i)) {
            // Nothing recorded uses a half-made slot yet.
            vk_gpu_sync_internal();
            destroy_slot(i);
            return -1;
        }
        // Recorded only after the slot is complete, so a failed creation leaves it free and a
        // later call can try again.
        s_wide_base[i] = base;
        return i;
    }
    // All four belong to other display starts: no eviction.
    return -1;
}

void wide_free_all() {
    bool any = false;
    for (int i = 0; i < WIDE_SLOTS; ++i) any = any || s_wide_img[i];
    // Recorded work may still draw into them, and a frame in flight present one.
    if (any) {
        vk_gpu_sync_internal();
        p_vkQueueWaitIdle(s_queue);
    }
    for (int i = 0; i < WIDE_SLOTS; ++i) destroy_slot(i);
    // The current index must not outlive its slot; mirroring needs a new vkb_wide_set_target call.
    s_wide_cur = -1;
}

// Needs a current surface, since s_wide_cur is used as an index unchecked. The pass stays open for
// the caller to draw in and end.
void wide_pass_begin(VkCommandBuffer cb) {
    s_perf_cur.wide += 1;
    const int s = s_scale;
    begin_surface_pass(cb, s_wide_cur);
    const VkViewport viewport{0, 0, float(s_wide_w * s), float(512 * s), 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    // Vertically the scissor follows the drawing area, whose last row is inclusive: rows 16 to 255
    // at scale 2 give offset 32 and height 480. Horizontally only the view padding counts, so
    // drawing can reach the side margins. Inverted ranges become zero size.
    const int top = std::max(s_da_y1, 0);
    const int height = std::max(0, std::min(s_da_y2, 511) - top + 1);
    const int width = std::max(0, s_wide_w - s_view_pad_left - s_view_pad_right);
    const VkRect2D scissor{{s_view_pad_left * s, top * s}, {u32(width * s), u32(height * s)}};
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
}

// With no view shift, an offset of 54 and a base of 320, VRAM x 320 lands in surface column 54,
// just right of the left margin.
float wide_x_shift() { return float(s_view_shift + s_wide_offset - s_wide_cur_base); }

bool wide_full_width_rect(int x, int w) {
    // A width of 428 and an offset of 54 leave 320 inner columns. With base 320, a rectangle at x
    // = 320 and w = 320 passes, but one at x = 321 starts too late.
    const int inner = s_wide_w - 2 * s_wide_offset;
    return s_wide_cur >= 0 && inner >= 1 && x <= s_wide_cur_base && x + w - s_wide_cur_base >= inner;
}

// --- slots ---

void vkb_wide_configure(int width, int offset) {
    if (!s_ready || (width == s_wide_w && offset == s_wide_offset)) return;
    flush_both();
    if (width <= 0) {
        wide_free_all();
        s_wide_w = s_wide_offset = 0;
        return;
    }
    // The images were created at the old width, so a new one discards them all with their
    // contents. A change of offset alone keeps them.
    if (width != s_wide_w) wide_free_all();
    s_wide_w = width;
    s_wide_offset = offset;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // Normalising first makes any non-zero value equal to 1, and makes all disabled requests
    // identical whatever their other arguments, so neither causes a needless flush.
    enabled = enabled != 0;
    if (!enabled) shift = pad_left = pad_right = 0;
    if (enabled == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left &&
        pad_right == s_view_pad_right)
        return;
    flush_both();
    s_view_enabled = enabled;
    s_view_shift = shift;
    s_view_pad_left = pad_left;
    s_view_pad_right = pad_right;
}

int vkb_wide_set_target(int base) {
    if (!s_ready) {
        s_wide_cur = -1;
        return 0;
    }
    // Without a surface the lookup is repeated on every call, so mirroring starts once a slot can
    // be had.
    if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != base) {
        flush_both();
        s_wide_cur = wide_surf_for(base);
    }
    s_wide_cur_base = base;
    return s_wide_cur;
}

void vkb_wide_disable_target() {
    if (s_wide_cur < 0) return;
    // Queued batches still belong to the surface. It keeps its contents and base, so
    // vkb_wide_set_target can pick it up again.
    flush_both();
    s_wide_cur = -1;
}

void vkb_wide_clear(int base, int y, int h, u16 colour) {
    if (!s_ready || s_wide_w <= 0) return;
    const int spans[1][2] = {{0, s_wide_w * s_scale}};
    clear_spans(base, y, h, colour, spans, 1);
}

void vkb_wide_clear_margins(int base, int y, int h, u16 colour, int sides) {
    if (!s_ready || s_wide_w <= 0 || s_wide_offset <= 0) return;
    const int m = s_wide_offset * s_scale, width = s_wide_w * s_scale;
    // Margins that meet or overlap leave no picture between them, so nothing is cleared.
    if (2 * m >= width) return;
    int spans[2][2]{};
    int n = 0;
    // Bit 0 selects the left margin and bit 1 the right. Width 428, offset 54 and scale 2 give the
    // spans {0, 108} and {748, 108}.
    if (sides & 1) spans[n][0] = 0, spans[n++][1] = m;
    if (sides & 2) spans[n][0] = width - m, spans[n++][1] = m;
    clear_spans(base, y, h, colour, spans, n);
}

int vkb_render_wide_display(const GpuPixelBuffer *out, int base, int y, int h, int *width, int *height) {
    const int i = vkb_wide_index_for(base);
    if (i < 0) return 0;
    const int s = s_scale;
    // The 64-bit products keep large arguments from overflowing before they are clipped to the
    // surface.
    const s64 y0 = std::max<s64>(0, s64(y) * s), n = std::min<s64>(s64(h) * s, 512 * s - y0);
    if (n <= 0) return 0;
    const int surface_w = s_wide_w * s;
    // The size is reported before the fit test, so the caller learns it even when the buffer is
    // refused and 0 is returned.
    if (width) *width = surface_w;
    if (height) *height = int(n);
    int cols = 0, rows = 0;
    if (!gpu_pixel_buffer_fit(out, surface_w, n, &cols, &rows)) return 0;
    flush_cpu_upload();
    flush_both();
    // Only the rows that fit are copied; each is read whole and clipped.
    const VkDeviceSize bytes = VkDeviceSize(rows) * VkDeviceSize(surface_w) * 4;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapping = nullptr;
    if (!make_staging(bytes, &buffer, &memory, &mapping)) return 0;
    VkCommandBuffer cb = begin_work();
    if (!cb) {
        staging_release(buffer, memory);
        return 0;
    }
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The zero row length means tightly packed rows, which is the stride the loop below relies on.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {0, s32(y0), 0};
    region.imageExtent = {u32(surface_w), u32(rows), 1};
    p_vkCmdCopyImageToBuffer(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    transfer_to_host_barrier(cb);
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    s_work_pending = 1;
    // The mapping holds the picture only after the recorded copy has run, so this must come before
    // the first read.
    vk_gpu_sync_internal();
    const u8 *src = static_cast<const u8 *>(mapping);
    for (int row = 0; row < rows; ++row) {
        u32 *dst = gpu_pixel_buffer_row(out, row);
        const u8 *p = src + size_t(row) * size_t(surface_w) * 4;
        // Reorders RGBA bytes into a 0xAARRGGBB word and forces alpha opaque, dropping the stored
        // bit 15. Bytes 10, 20, 30 in hex become 0xFF102030.
        for (int x = 0; x < cols; ++x, p += 4) dst[x] = 0xFF000000u | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
    }
    staging_release(buffer, memory);
    return cols * rows;
}

}  // namespace vkr
