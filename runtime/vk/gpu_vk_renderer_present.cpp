// Presentation: the four present entries, the letterboxed present pass (and
// its blit fallback), the host's on-screen images, acquisition and
// presentation with two frames in flight, and the per-frame timing ring.
#include <SDL3/SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "vk_internal.h"
#include "vk_spv_present_frag.h"
#include "vk_spv_present_vert.h"

namespace vkr {

namespace {

// Copied in whole by vk_set_services. An entry that is null is skipped or given a default where it
// is used, so the renderer also runs with no host attached.
VkServices s_services{};

// Picture shape for presents that don't force 4:3. Both numbers stay above zero because the setter
// replaces a bad pair.
int s_aspect_num = 4, s_aspect_den = 3;

// Present pass.
VkShaderModule s_pp_vs = VK_NULL_HANDLE, s_pp_fs = VK_NULL_HANDLE;
// Nearest and linear samplers; pp_draw picks one of them by the caller's filter argument.
VkSampler s_pp_near = VK_NULL_HANDLE, s_pp_lin = VK_NULL_HANDLE;
VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
// One set per frame slot, so that rewriting a slot's set never touches the one the other frame in
// flight may still be reading.
VkDescriptorSet s_pp_ds[FRAME_SLOTS]{};
VkPipelineLayout s_pp_pl = VK_NULL_HANDLE;
// The render pass, pipeline, views and framebuffers below depend on the swapchain's format or
// images. They are dropped by pp_release_swapchain, while the objects above live until
// pp_release_device_objects.
VkRenderPass s_pp_rp = VK_NULL_HANDLE;
VkPipeline s_pp_pipe = VK_NULL_HANDLE;
// Indexed by swapchain image, not by frame slot, and filled by pp_draw the first time each image
// is drawn to.
VkImageView s_pp_views[MAX_SWAPCHAIN_IMAGES]{};
VkFramebuffer s_pp_fbs[MAX_SWAPCHAIN_IMAGES]{};
// Sticky: once building the pass has failed, each present uses the blit until
// pp_release_device_objects clears this.
int s_pp_failed = 0;

// CPU picture.
VkImage s_cpres_img = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
// Layout as tracked by img_to, kept as an int; 0 is VK_IMAGE_LAYOUT_UNDEFINED.
int s_cpres_layout = 0;
VkBuffer s_cpres_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_buf_mem = VK_NULL_HANDLE;
void *s_cpres_map = nullptr;
// Size the staging buffer and image were made for. 0 x 0 means there is none, which matches no
// valid picture and so forces creation.
int s_cpres_w = 0, s_cpres_h = 0;

// On-screen images.
VkBuffer s_osd_buf = VK_NULL_HANDLE;
VkDeviceMemory s_osd_mem = VK_NULL_HANDLE;
void *s_osd_map = nullptr;
// Bytes in the on-screen image buffer. It only grows between releases, and is 0 whenever there is
// no buffer.
VkDeviceSize s_osd_cap = 0;

// Counts every noted error, but only the first is logged.
u32 s_present_errors = 0;
// Keeps a swapchain that can't be made from logging at every present; cleared as soon as one is
// made, so a later loss is logged again.
int s_sc_retry_logged = 0;
// Window size at the last check, not the swapchain's size. 0 means no size has been seen yet.
int s_win_seen_w = 0, s_win_seen_h = 0;

// SDL's tick count is in nanoseconds; the frame records hold microseconds.
u64 present_clock_us() { return SDL_GetTicksNS() / 1000; }

// A frame between acquire_present and finish_present. The image index comes from the swapchain and
// the slot from the frame counter, so the two needn't match: use image for swapchain arrays, slot
// for fences, semaphores and descriptor sets.
struct Frame {
    VkCommandBuffer cb;
    u32 image;
    int slot;
};

// Covers the single mip level and layer of a colour image. Passing UNDEFINED as the old layout
// lets the driver discard the contents, so it suits only an image that is about to be overwritten
// whole.
void sc_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = src_access;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// The acquired image from undefined to transfer destination, cleared to black.
void sc_clear_black(VkCommandBuffer cb, VkImage image) {
    // Ordered after the acquire semaphore's wait at the transfer stage.
    sc_barrier(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
               VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    // The layout stays the same here; the barrier is only for ordering. Without it the blit or the
    // on-screen copies that follow could run alongside the clear and be wiped by it.
    sc_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT,
               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
}

// Frame start: false skips the frame (nothing recorded, nothing presented).
bool acquire_present(Frame *frame) {
    // With no swapchain there is nothing to wait on, so this comes before any fence or semaphore
    // is touched.
    if (!s_swapchain) {
        // A re-creation that failed is tried again by every present.
        if (!create_swapchain()) {
            if (!s_sc_retry_logged) vk_fail("no swapchain; presents try again");
            s_sc_retry_logged = 1;
            return false;
        }
        s_sc_retry_logged = 0;
    }
    // Not every driver reports a resized window as out of date: a window that
    // changed size to other than the swapchain's is handled as if it did (once
    // per change, so a surface that keeps its own extent is not re-made forever).
    int win_w = 0, win_h = 0;
    if (s_win && SDL_GetWindowSizeInPixels(s_win, &win_w, &win_h) && win_w > 0 && win_h > 0 &&
        (win_w != s_win_seen_w || win_h != s_win_seen_h)) {
        // The first size seen is only recorded. Say 1280x720 is seen first and the window becomes
        // 1920x1080: the new size is stored, differs from the extent, and the swapchain is
        // re-made. If the surface still gives 1280x720, the next present finds the window size
        // unchanged and goes on to draw.
        const bool first = s_win_seen_w == 0;
        s_win_seen_w = win_w;
        s_win_seen_h = win_h;
        if (!first && (u32(win_w) != s_sc_extent.width || u32(win_h) != s_sc_extent.height)) {
            recreate_swapchain();
            return false;
        }
    }
    // Alternates between slots 0 and 1. The counter advances only in finish_present, so a skipped
    // frame tries the same slot again.
    const int slot = int(s_frame_idx & 1);
    // Once this returns, the GPU is done with the slot's command buffer and descriptor set, and
    // both may be rewritten. The wait has no timeout, so the fences must start out signalled for
    // the first frame on each slot to get through.
    p_vkWaitForFences(s_dev, 1, &s_fence[slot], VK_TRUE, UINT64_MAX);
    u32 image = 0;
    const u64 start = present_clock_us();
    const VkResult result =
        p_vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[slot], VK_NULL_HANDLE, &image);
    // Added rather than assigned: a skipped frame commits no record, so its wait counts toward the
    // next frame that finishes.
    s_perf_cur.acquire_us += u32(present_clock_us() - start);
    if (result == VK_ERROR_OUT_OF_DATE_KHR) {
        recreate_swapchain();
        return false;
    }
    // Suboptimal still hands over a usable image and signals the semaphore, so the frame goes
    // ahead.
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        present_note_error("vkAcquireNextImageKHR", result);
        return false;
    }
    // Reset only now that the frame is certain to be submitted. If it were reset before the early
    // returns above, a skipped frame would leave the fence unsignalled and the next wait on this
    // slot would never end.
    p_vkResetFences(s_dev, 1, &s_fence[slot]);
    p_vkResetCommandBuffer(s_cmd[slot], 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    p_vkBeginCommandBuffer(s_cmd[slot], &begin);
    *frame = {s_cmd[slot], image, slot};
    return true;
}

// One host image and the rectangle of the swapchain it is stretched over.
struct OsdImage {
    // Owned by the host. The pointer is read in compose_osd, before host_osd_present_done is
    // called for the frame.
    const u32 *pixels;
    int iw, ih, x, y, w, h;
};

// Fills images from the front and returns how many are in use, at most four. Without a placement
// callback there is nowhere to put an image, so none are gathered.
int gather_osd(OsdImage *images) {
    const VkServices &sv = s_services;
    const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
    if (!sv.host_osd_place) return 0;
    // Told the swapchain size before the sources are asked for their images.
    if (sv.host_osd_fit) sv.host_osd_fit(W, H);
    using Source = int (*)(const u32 **, int *, int *);
    // The position in this list is the number handed to host_osd_place, so reordering it changes
    // which placement each image gets.
    const Source sources[4] = {sv.host_osd_image, sv.host_osd_volume_image, sv.psx_rewind_overlay_image,
                               sv.psx_host_menu_overlay_image};
    // 1 when the host gives no slide, and held within 0 to 1 whatever it returns.
    const float slide = std::clamp(sv.psx_rewind_slide ? sv.psx_rewind_slide() : 1.0f, 0.0f, 1.0f);
    int n = 0;
    for (int which = 0; which < 4; ++which) {
        const u32 *px = nullptr;
        int iw = 0, ih = 0;
        // A source that is missing, returns 0 or gives no pixels is passed over, and the list
        // stays dense. If only sources 0 and 2 deliver, images[0] is placed as number 0 and
        // images[1] as number 2.
        if (!sources[which] || !sources[which](&px, &iw, &ih) || !px || iw <= 0 || ih <= 0) continue;
        OsdImage &im = images[n];
        im = {px, iw, ih, 0, 0, 0, 0};
        sv.host_osd_place(which, iw, ih, W, H, slide, &im.x, &im.y, &im.w, &im.h);
        // An image placed with no area isn't counted, and its entry is reused by the next source.
        // This also keeps the later divisions by w and h from dividing by zero.
        if (im.w > 0 && im.h > 0) ++n;
    }
    return n;
}

// The part of an image's rectangle inside the swapchain.
struct OsdCopy {
    int x0, y0, x1, y1;
    // A rectangle wholly outside the swapchain comes out with its edges crossed, not with a
    // negative size: x = 1300, w = 50 on a width of 1280 gives x0 = 1300 and x1 = 1280.
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
// Clips in swapchain pixels. An image at x = -10 with w = 100 gives x0 = 0 and x1 = 90, and the
// copy then starts at column 10 of the stretched image.
OsdCopy visible_part(const OsdImage &im, int W, int H) {
    return {std::max(0, im.x), std::max(0, im.y), std::min(W, im.x + im.w), std::min(H, im.y + im.h)};
}

// The nearest source pixel of each destination pixel from `first` on,
// floor(d * source / dest), stepped without a division per pixel.
struct NearestStep {
    // index is the current source pixel and rest the remainder, always below dest. With 3 source
    // pixels over 5, step is 0 and step_rest 3: rest runs 0, 3, 1, 4, 2 and index 0, 0, 1, 1, 2,
    // just as floor(d * 3 / 5) does.
    s64 index, rest, step, step_rest, dest;
    // Needs first >= 0 and dest_size > 0. The product is taken in 64 bits because first is, so a
    // wide image can't overflow it.
    NearestStep(s64 first, int source, int dest_size)
        : index(first * source / dest_size),
          rest(first * source % dest_size),
          step(source / dest_size),
          step_rest(source % dest_size),
          dest(dest_size) {}
    void next() {
        index += step;
        rest += step_rest;
        // One carry is enough: rest and step_rest are both below dest, so their sum is below twice
        // dest.
        if (rest >= dest) {
            rest -= dest;
            ++index;
        }
    }
};

// Copies the host's images into the swapchain image (transfer-destination
// layout), each stretched nearest-pixel over its rectangle.
void compose_osd(const Frame &frame) {
    OsdImage images[4]{};
    const int n = gather_osd(images);
    // Nothing to draw, so the wait on the other frame below is avoided as well.
    if (!n) return;
    const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
    VkDeviceSize total = 0;
    for (int i = 0; i < n; ++i) {
        const OsdCopy c = visible_part(images[i], W, H);
        // Only visible pixels take up buffer space, at four bytes each. The loop that fills the
        // buffer must clip and skip in the same way, or its offsets would run past this total.
        if (!c.empty()) total += VkDeviceSize(c.x1 - c.x0) * VkDeviceSize(c.y1 - c.y0) * 4;
    }
    if (!total) return;
    // The other frame in flight may still copy out of the buffer.
    p_vkWaitForFences(s_dev, 1, &s_fence[frame.slot ^ 1], VK_TRUE, UINT64_MAX);
    if (total > s_osd_cap) {
        // The old buffer is destroyed next, so no queued copy may still refer to it.
        p_vkQueueWaitIdle(s_queue);
        if (s_osd_buf) free_host_buffer(s_osd_buf, s_osd_mem);
        s_osd_buf = VK_NULL_HANDLE;
        s_osd_mem = VK_NULL_HANDLE;
        s_osd_map = nullptr;
        s_osd_cap = 0;
        // On failure the frame goes out without its on-screen images. The capacity is already 0,
        // so the next frame that has images tries again.
        if (!make_host_buffer(total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &s_osd_buf, &s_osd_mem, &s_osd_map)) return;
        s_osd_cap = total;
    }
    VkDeviceSize offset = 0;
    for (int i = 0; i < n; ++i) {
        const OsdImage &im = images[i];
        const OsdCopy c = visible_part(im, W, H);
        if (c.empty()) continue;
        const int cw = c.x1 - c.x0, ch = c.y1 - c.y0;
        u32 *out = reinterpret_cast<u32 *>(static_cast<u8 *>(s_osd_map) + offset);
        // Column stepping starts at the first visible column of the stretched image, which is past
        // 0 when the left edge is cut off. It is the same for every row, so it is worked out once
        // and copied.
        const NearestStep first_column(c.x0 - im.x, im.iw, im.w);
        for (int y = 0; y < ch; ++y) {
            // The source row uses the same rounding down as the columns. An image 100 rows high
            // stretched over 250 has destination row 7 read source row 7 * 100 / 250 = 2.
            const u32 *row = im.pixels + std::size_t(s64(c.y0 + y - im.y) * im.ih / im.h) * std::size_t(im.iw);
            NearestStep column = first_column;
            for (int x = 0; x < cw; ++x, column.next())
                out[std::size_t(y) * std::size_t(cw) + std::size_t(x)] = row[column.index];
        }
        VkBufferImageCopy region{};
        region.bufferOffset = offset;
        // Counted in pixels, not bytes. The clipped image is packed without gaps, so its row
        // length is the visible width and not the source's.
        region.bufferRowLength = u32(cw);
        region.bufferImageHeight = u32(ch);
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageOffset = {c.x0, c.y0, 0};
        region.imageExtent = {u32(cw), u32(ch), 1};
        // Only recorded here and run at submission, so the buffer must keep its contents until the
        // slot's fence signals. A copy replaces the pixels beneath it; alpha isn't blended.
        p_vkCmdCopyBufferToImage(frame.cb, s_osd_buf, s_sc_images[frame.image], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                 &region);
        offset += VkDeviceSize(cw) * VkDeviceSize(ch) * 4;
    }
}

// Closes the record that has gathered counts since the last commit and clears it for the next
// frame. s_perf_head counts all commits and is reduced to a ring position only on use, so the
// oldest record is overwritten once the ring is full.
void perf_commit() {
    s_perf_cur.f = s_present_idx++;
    s_perf_cur.qpc = SDL_GetPerformanceCounter();
    s_perf_ring[s_perf_head % PERF_RING_SIZE] = s_perf_cur;
    ++s_perf_head;
    s_perf_cur = {};
}

// Frame end: on-screen images, submission, presentation, the frame record.
void finish_present(const Frame &frame) {
    // The images are 0xAARRGGBB words: byte-compatible with B8G8R8A8 only.
    if (s_sc_format == VK_FORMAT_B8G8R8A8_UNORM || s_sc_format == VK_FORMAT_B8G8R8A8_SRGB) compose_osd(frame);
    // Called for every finished frame, even with no images or another swapchain format. The host's
    // pixels have been copied into the mapped buffer by now and aren't read again for this frame.
    if (s_services.host_osd_present_done) s_services.host_osd_present_done();
    // Both ways of drawing must leave the image as transfer destination for this to hold: the
    // render pass does it through its final layout, the blit and blank paths through
    // sc_clear_black.
    sc_barrier(frame.cb, s_sc_images[frame.image], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    p_vkEndCommandBuffer(frame.cb);
    // Stages held back until the acquired image is ready: colour output for the render pass,
    // transfer for the clear. They must match the source stages of the first subpass dependency
    // and of the first barrier in sc_clear_black, or the layout change could come before the
    // acquire.
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &s_sem_acquire[frame.slot];
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &frame.cb;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &s_sem_render[frame.slot];
    const VkResult submitted = p_vkQueueSubmit(s_queue, 1, &submit, s_fence[frame.slot]);
    if (submitted != VK_SUCCESS) {
        present_note_error("vkQueueSubmit", submitted);
        // The slot's fence must still signal, or the next frame on it waits forever.
        p_vkQueueSubmit(s_queue, 0, nullptr, s_fence[frame.slot]);
    }
    if (s_services.psx_video_telemetry_compose)
        s_services.psx_video_telemetry_compose(3, u32(s_scale), 0, 0, s_sc_extent.width, s_sc_extent.height, 0, 0);
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    // After a failed submission nothing will signal the render semaphore, so the presentation must
    // not wait on it.
    present.waitSemaphoreCount = submitted == VK_SUCCESS ? 1 : 0;
    present.pWaitSemaphores = &s_sem_render[frame.slot];
    present.swapchainCount = 1;
    present.pSwapchains = &s_swapchain;
    present.pImageIndices = &frame.image;
    const u64 start = present_clock_us();
    const VkResult result = p_vkQueuePresentKHR(s_queue, &present);
    s_perf_cur.present_us += u32(present_clock_us() - start);
    // Suboptimal counts as shown, since the image did reach the presentation queue.
    const bool ok = result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
    if (s_services.psx_video_telemetry_present) s_services.psx_video_telemetry_present(ok ? 1 : 0);
    // Out of date is the next acquisition's to handle.
    if (!ok && result != VK_ERROR_OUT_OF_DATE_KHR) present_note_error("vkQueuePresentKHR", result);
    // Moves on to the other slot whether or not the submission or presentation worked.
    ++s_frame_idx;
    perf_commit();
}

// Builds what doesn't depend on the swapchain. The pipeline layout is made last, so its handle
// doubles as the mark that everything before it exists.
int pp_init_device_objects() {
    if (s_pp_pl) return 1;
    VkShaderModuleCreateInfo module{};
    module.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    module.codeSize = sizeof vk_spv_present_vert;
    module.pCode = vk_spv_present_vert;
    if (!s_pp_vs && p_vkCreateShaderModule(s_dev, &module, nullptr, &s_pp_vs) != VK_SUCCESS) return 0;
    module.codeSize = sizeof vk_spv_present_frag;
    module.pCode = vk_spv_present_frag;
    if (!s_pp_fs && p_vkCreateShaderModule(s_dev, &module, nullptr, &s_pp_fs) != VK_SUCCESS) return 0;
    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Clamping makes coordinates outside the image repeat its edge pixels instead of wrapping
    // round to the other side.
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.magFilter = sampler.minFilter = VK_FILTER_NEAREST;
    if (!s_pp_near && p_vkCreateSampler(s_dev, &sampler, nullptr, &s_pp_near) != VK_SUCCESS) return 0;
    sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
    if (!s_pp_lin && p_vkCreateSampler(s_dev, &sampler, nullptr, &s_pp_lin) != VK_SUCCESS) return 0;
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo dsl{};
    dsl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    dsl.bindingCount = 1;
    dsl.pBindings = &binding;
    if (!s_pp_dsl && p_vkCreateDescriptorSetLayout(s_dev, &dsl, nullptr, &s_pp_dsl) != VK_SUCCESS) return 0;
    if (!s_pp_pool) {
        const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, FRAME_SLOTS};
        VkDescriptorPoolCreateInfo pool{};
        pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pool.maxSets = FRAME_SLOTS;
        pool.poolSizeCount = 1;
        pool.pPoolSizes = &size;
        if (p_vkCreateDescriptorPool(s_dev, &pool, nullptr, &s_pp_pool) != VK_SUCCESS) return 0;
        // Allocation wants one layout per set. The list is written out for two slots and has to
        // grow if FRAME_SLOTS does.
        const VkDescriptorSetLayout layouts[FRAME_SLOTS] = {s_pp_dsl, s_pp_dsl};
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = s_pp_pool;
        alloc.descriptorSetCount = FRAME_SLOTS;
        alloc.pSetLayouts = layouts;
        if (p_vkAllocateDescriptorSets(s_dev, &alloc, s_pp_ds) != VK_SUCCESS) return 0;
    }
    // Sixteen bytes: the four floats of Source::uv, pushed by pp_draw.
    const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    VkPipelineLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &s_pp_dsl;
    layout.pushConstantRangeCount = 1;
    layout.pPushConstantRanges = &range;
    if (p_vkCreatePipelineLayout(s_dev, &layout, nullptr, &s_pp_pl) != VK_SUCCESS) {
        s_pp_pl = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

// Needs pp_init_device_objects to have succeeded, as it uses the shaders and pipeline layout. The
// pipeline is made last and marks the set as complete; a render pass made earlier is kept and
// reused.
int pp_init_swapchain_objects() {
    if (s_pp_pipe) return 1;
    if (!s_pp_rp) {
        VkAttachmentDescription attachment{};
        // The format is fixed in the render pass, and through it in the pipeline, so both are
        // re-made after pp_release_swapchain.
        attachment.format = s_sc_format;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // The old contents aren't wanted: the load clears the whole image, which also makes the
        // bars black.
        attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // Left for the on-screen images' copies.
        attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass{};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &ref;
        VkSubpassDependency dependencies[2]{};
        dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
        dependencies[0].dstSubpass = 0;
        // Same stage as the submission's semaphore wait, so the change out of the undefined layout
        // comes after the acquire.
        dependencies[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependencies[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependencies[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        // The copies of the on-screen images come after the pass's writes.
        dependencies[1].srcSubpass = 0;
        dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
        dependencies[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependencies[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dependencies[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dependencies[1].dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        VkRenderPassCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        info.attachmentCount = 1;
        info.pAttachments = &attachment;
        info.subpassCount = 1;
        info.pSubpasses = &subpass;
        info.dependencyCount = 2;
        info.pDependencies = dependencies;
        if (p_vkCreateRenderPass(s_dev, &info, nullptr, &s_pp_rp) != VK_SUCCESS) {
            s_pp_rp = VK_NULL_HANDLE;
            return 0;
        }
    }
    const PipelineBasics basics = pipeline_basics(s_pp_vs, s_pp_fs);
    // Left empty: no vertex buffers are bound, so the vertex shader has to produce the three
    // corners by itself.
    VkPipelineVertexInputStateCreateInfo vertex_input{};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo colour_blend{};
    colour_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    colour_blend.attachmentCount = 1;
    colour_blend.pAttachments = &blend;
    // With viewport and scissor set while recording, the pipeline holds no picture rectangle or
    // swapchain size.
    const VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    use_pipeline_basics(&info, basics);
    info.pVertexInputState = &vertex_input;
    info.pColorBlendState = &colour_blend;
    info.pDynamicState = &dynamic;
    info.layout = s_pp_pl;
    info.renderPass = s_pp_rp;
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &info, nullptr, &s_pp_pipe) != VK_SUCCESS) {
        s_pp_pipe = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

// False when this swapchain image has no view or framebuffer: the blit then draws it.
bool pp_draw(const Frame &frame, VkImageView source, int filter, const VkPresentRect &dst, const float uv[4]) {
    const u32 i = frame.image;
    if (!s_pp_views[i]) {
        VkImageViewCreateInfo view{};
        view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.image = s_sc_images[i];
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = s_sc_format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (p_vkCreateImageView(s_dev, &view, nullptr, &s_pp_views[i]) != VK_SUCCESS) {
            s_pp_views[i] = VK_NULL_HANDLE;
            return false;
        }
    }
    if (!s_pp_fbs[i]) {
        VkFramebufferCreateInfo fb{};
        fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb.renderPass = s_pp_rp;
        fb.attachmentCount = 1;
        fb.pAttachments = &s_pp_views[i];
        fb.width = s_sc_extent.width;
        fb.height = s_sc_extent.height;
        fb.layers = 1;
        if (p_vkCreateFramebuffer(s_dev, &fb, nullptr, &s_pp_fbs[i]) != VK_SUCCESS) {
            s_pp_fbs[i] = VK_NULL_HANDLE;
            return false;
        }
    }
    const VkDescriptorImageInfo image{filter ? s_pp_lin : s_pp_near, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = s_pp_ds[frame.slot];
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    // Allowed because acquire_present waited for the slot's fence, so no pending command buffer
    // uses this set.
    p_vkUpdateDescriptorSets(s_dev, 1, &write, 0, nullptr);
    VkClearValue black{};
    black.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = s_pp_rp;
    begin.framebuffer = s_pp_fbs[i];
    // The clear covers the whole swapchain image while the viewport and scissor confine the
    // picture to dst; what is left between them is the black bars.
    begin.renderArea = {{0, 0}, s_sc_extent};
    begin.clearValueCount = 1;
    begin.pClearValues = &black;
    p_vkCmdBeginRenderPass(frame.cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{float(dst.x0), float(dst.y0), float(dst.x1 - dst.x0), float(dst.y1 - dst.y0), 0, 1};
    const VkRect2D scissor{{dst.x0, dst.y0}, {u32(dst.x1 - dst.x0), u32(dst.y1 - dst.y0)}};
    p_vkCmdSetViewport(frame.cb, 0, 1, &viewport);
    p_vkCmdSetScissor(frame.cb, 0, 1, &scissor);
    p_vkCmdBindPipeline(frame.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
    p_vkCmdBindDescriptorSets(frame.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[frame.slot], 0,
                              nullptr);
    p_vkCmdPushConstants(frame.cb, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, uv);
    p_vkCmdDraw(frame.cb, 3, 1, 0, 0);
    p_vkCmdEndRenderPass(frame.cb);
    return true;
}

// Expects the source in the transfer-source layout and leaves the swapchain image as transfer
// destination, ready for finish_present.
void blit_into(const Frame &frame, VkImage source, int sx0, int sy0, int sx1, int sy1, const VkPresentRect &dst,
               int filter) {
    sc_clear_black(frame.cb, s_sc_images[frame.image]);
    // The clear is already recorded, so an empty source or destination gives a black frame.
    if (sx1 <= sx0 || sy1 <= sy0 || dst.x1 <= dst.x0 || dst.y1 <= dst.y0) return;
    VkImageBlit blit{};
    blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[0] = {sx0, sy0, 0};
    blit.srcOffsets[1] = {sx1, sy1, 1};
    blit.dstOffsets[0] = {dst.x0, dst.y0, 0};
    blit.dstOffsets[1] = {dst.x1, dst.y1, 1};
    // Scales from the source rectangle to dst, which may differ in size and shape.
    p_vkCmdBlitImage(frame.cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_sc_images[frame.image],
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// A renderer image to show, with its region given twice: normalised for the present pass's shader
// and in pixels for the blit. Both must describe the same area, or the picture would shift when
// the fallback takes over.
struct Source {
    VkImage image;
    // Points at the renderer's own layout record, so that the changes made through img_to are
    // known to later users of the image.
    int *layout;
    VkImageView view;
    VkImageLayout rest;  // where the image goes back to
    float uv[4];
    int blit[4];  // x0, y0, x1, y1 in image pixels
};

// The present pass when it can be had, else the blit; then the frame's end.
void present_source(const Frame &frame, const Source &src, const VkPresentRect &dst, int filter) {
    img_to(frame.cb, src.image, src.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The device objects come first because the swapchain ones are built from them. A failure here
    // turns the pass off for good, while a failure in pp_draw sends only that frame to the blit.
    if (!s_pp_failed && (!pp_init_device_objects() || !pp_init_swapchain_objects())) {
        s_pp_failed = 1;
        vk_fail("present pass unavailable, using blit");
    }
    if (s_pp_failed || !pp_draw(frame, src.view, filter, dst, src.uv)) {
        // The blit reads from another layout than the shader does, so the image is moved once
        // more.
        img_to(frame.cb, src.image, src.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        blit_into(frame, src.image, src.blit[0], src.blit[1], src.blit[2], src.blit[3], dst, filter);
    }
    // Has to be recorded before finish_present, which ends the command buffer. Without it the
    // image would stay in the layout used for reading.
    img_to(frame.cb, src.image, src.layout, src.rest);
    finish_present(frame);
}

// Pushes out uploads, texture batches and geometry still held back, so the presented image
// includes them.
void drain_work() {
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
}

// Also used after a half-finished creation, so each handle is checked on its own. It doesn't wait
// for the GPU; the caller has to be sure that no queued work uses the picture.
void free_cpu_picture() {
    if (s_cpres_img) p_vkDestroyImage(s_dev, s_cpres_img, nullptr);
    if (s_cpres_mem) p_vkFreeMemory(s_dev, s_cpres_mem, nullptr);
    if (s_cpres_buf) free_host_buffer(s_cpres_buf, s_cpres_buf_mem);
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    s_cpres_buf = VK_NULL_HANDLE;
    s_cpres_buf_mem = VK_NULL_HANDLE;
    s_cpres_map = nullptr;
    s_cpres_layout = 0;
    s_cpres_w = s_cpres_h = 0;
}

}  // namespace

// Takes any failed call by name. Logging only the first keeps an error that repeats every frame
// from flooding the log; the total can be read through vk_renderer_present_errors.
void present_note_error(const char *what, VkResult result) {
    if (s_present_errors++ == 0) vk_fail(fmt::format("{} failed ({}); further present errors are only counted", what,
                                                     int(result))
                                             .c_str());
}

// Must run before the swapchain's images go away and once the GPU has finished with them, as it
// doesn't wait itself. Framebuffers go before the views they refer to. The next present builds
// everything again as needed.
void pp_release_swapchain() {
    if (!s_dev) return;
    for (u32 i = 0; i < MAX_SWAPCHAIN_IMAGES; ++i) {
        if (s_pp_fbs[i]) p_vkDestroyFramebuffer(s_dev, s_pp_fbs[i], nullptr);
        if (s_pp_views[i]) p_vkDestroyImageView(s_dev, s_pp_views[i], nullptr);
        s_pp_fbs[i] = VK_NULL_HANDLE;
        s_pp_views[i] = VK_NULL_HANDLE;
    }
    if (s_pp_pipe) p_vkDestroyPipeline(s_dev, s_pp_pipe, nullptr);
    if (s_pp_rp) p_vkDestroyRenderPass(s_dev, s_pp_rp, nullptr);
    s_pp_pipe = VK_NULL_HANDLE;
    s_pp_rp = VK_NULL_HANDLE;
}

// The render pass and pipeline aren't touched here; pp_release_swapchain takes care of those.
void pp_release_device_objects() {
    if (!s_dev) return;
    if (s_pp_pool) p_vkDestroyDescriptorPool(s_dev, s_pp_pool, nullptr);
    if (s_pp_pl) p_vkDestroyPipelineLayout(s_dev, s_pp_pl, nullptr);
    if (s_pp_dsl) p_vkDestroyDescriptorSetLayout(s_dev, s_pp_dsl, nullptr);
    for (VkShaderModule *m : {&s_pp_vs, &s_pp_fs})
        if (*m) p_vkDestroyShaderModule(s_dev, *m, nullptr), *m = VK_NULL_HANDLE;
    for (VkSampler *m : {&s_pp_near, &s_pp_lin})
        if (*m) p_vkDestroySampler(s_dev, *m, nullptr), *m = VK_NULL_HANDLE;
    s_pp_pool = VK_NULL_HANDLE;
    s_pp_pl = VK_NULL_HANDLE;
    s_pp_dsl = VK_NULL_HANDLE;
    // The sets were freed along with their pool, so only the stale handles need clearing.
    std::memset(s_pp_ds, 0, sizeof s_pp_ds);
    // Gives the present pass a new chance on the next device.
    s_pp_failed = 0;
}

// Frees the picture and on-screen buffers without waiting for the GPU, then resets the checks in
// acquire_present so that the next window size counts as the first one seen.
void present_release_resources() {
    if (!s_dev) return;
    free_cpu_picture();
    if (s_osd_buf) free_host_buffer(s_osd_buf, s_osd_mem);
    s_osd_buf = VK_NULL_HANDLE;
    s_osd_mem = VK_NULL_HANDLE;
    s_osd_map = nullptr;
    s_osd_cap = 0;
    s_sc_retry_logged = 0;
    s_win_seen_w = s_win_seen_h = 0;
}

}  // namespace vkr

using namespace vkr;

// Null puts every callback back to empty. The struct is copied, so the caller needn't keep its own
// alive.
void vk_set_services(const VkServices *services) { s_services = services ? *services : VkServices{}; }
const VkServices &vk_services() { return s_services; }

void vk_renderer_set_display_aspect(int num, int den) {
    // Both numbers are replaced together: 16 and 0 gives 4:3, not 16:3.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s_aspect_num = num;
    s_aspect_den = den;
}

void vk_renderer_display_aspect(int *num, int *den) {
    *num = s_aspect_num;
    *den = s_aspect_den;
}

// Shows a rectangle of video memory given in unscaled units on a 1024 x 512 grid. The result is
// NONE without a context, SKIPPED when no image was acquired, and SHOWN once the frame was
// finished, even if presenting it reported an error.
int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int force_4_3) {
    if (!s_ctx_ok) return VK_PRESENT_NONE;
    drain_work();
    Frame frame{};
    if (!acquire_present(&frame)) return VK_PRESENT_SKIPPED;
    const VkPresentRect dst = force_4_3 ? vk_letterbox(4, 3, int(s_sc_extent.width), int(s_sc_extent.height))
                                        : vk_letterbox(s_aspect_num, s_aspect_den, int(s_sc_extent.width),
                                                       int(s_sc_extent.height));
    const int s = s_scale;
    // At scale 2, the rectangle 0, 0, 320, 240 gives uv 0, 0, 0.3125, 0.46875 and blit corners 0,
    // 0 and 640, 480. Only the blit corners are clamped, because a blit region must lie inside its
    // image; at scale 1, x = 900 with w = 200 ends at 1024 rather than 1100.
    Source src{s_vram_img, &s_vram_layout, s_vram_view, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
               {float(x) / 1024.0f, float(y) / 512.0f, float(x + w) / 1024.0f, float(y + h) / 512.0f},
               {std::clamp(x * s, 0, 1024 * s), std::clamp(y * s, 0, 512 * s), std::clamp((x + w) * s, 0, 1024 * s),
                std::clamp((y + h) * s, 0, 512 * s)}};
    present_source(frame, src, dst, filter);
    return VK_PRESENT_SHOWN;
}

int vk_renderer_present_wide(int x, int y, int h, int filter) {
    if (!s_ctx_ok) return VK_PRESENT_NONE;
    const int i = vkb_wide_index_for(x);
    // Decided before any work is drained or an image acquired, so the caller can still present in
    // another way.
    if (i < 0) return VK_PRESENT_NONE;
    drain_work();
    Frame frame{};
    if (!acquire_present(&frame)) return VK_PRESENT_SKIPPED;
    const VkPresentRect dst =
        vk_wide_destination(s_wide_w, s_wide_offset, int(s_sc_extent.width), int(s_sc_extent.height));
    const int s = s_scale;
    // Always the full width of the wide image, with only the rows chosen. At scale 2, y = 16 and h
    // = 224 give blit rows 32 to 480 and v from 0.03125 to 0.46875. The image goes back to being a
    // colour attachment, unlike the main one.
    Source src{s_wide_img[i], &s_wide_layout[i], s_wide_view[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
               {0.0f, float(y) / 512.0f, 1.0f, float(y + h) / 512.0f},
               {0, std::max(0, y * s), s * s_wide_w, std::min((y + h) * s, 512 * s)}};
    present_source(frame, src, dst, filter);
    return VK_PRESENT_SHOWN;
}

// A black frame, still with the host's on-screen images. Pending CPU uploads aren't flushed, since
// no video memory is shown.
int vk_renderer_present_blank() {
    if (!s_ctx_ok) return VK_PRESENT_NONE;
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
    Frame frame{};
    if (!acquire_present(&frame)) return VK_PRESENT_SKIPPED;
    sc_clear_black(frame.cb, s_sc_images[frame.image]);
    finish_present(frame);
    return VK_PRESENT_SHOWN;
}

// Shows a picture from the caller's memory, tightly packed at four bytes a pixel. It travels
// through a staging buffer and an image of its own size, which are kept for as long as the size
// stays the same.
int vk_renderer_present_cpu(const u32 *pixels, int w, int h, int filter, int force_4_3) {
    if (!s_ctx_ok) return VK_PRESENT_NONE;
    if (!pixels || w <= 0 || h <= 0) return vk_renderer_present_blank();
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
    if (w != s_cpres_w || h != s_cpres_h) {
        // Earlier frames may still use the old image, so the queue is emptied before it is freed.
        p_vkQueueWaitIdle(s_queue);
        free_cpu_picture();
        // Widened before multiplying, so a large picture can't overflow int; 640 x 480 comes to
        // 1228800 bytes.
        const VkDeviceSize bytes = VkDeviceSize(w) * VkDeviceSize(h) * 4;
        if (!make_host_buffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &s_cpres_buf, &s_cpres_buf_mem, &s_cpres_map) ||
            !make_bound_image(VK_FORMAT_B8G8R8A8_UNORM, u32(w), u32(h),
                              VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, &s_cpres_img,
                              &s_cpres_mem, {"image create failed", "image memory alloc failed",
                                             "image memory alloc failed"})) {
            // Drops whichever part was made. The size stays 0 x 0, so the next picture tries again
            // while this frame is shown black.
            free_cpu_picture();
            return vk_renderer_present_blank();
        }
        s_cpres_w = w;
        s_cpres_h = h;
        s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    // Copied before the acquire, so a skipped frame only costs the copy. The GPU isn't reading the
    // buffer, because each finished picture waits for the queue at the end.
    std::memcpy(s_cpres_map, pixels, size_t(w) * size_t(h) * 4);
    Frame frame{};
    if (!acquire_present(&frame)) return VK_PRESENT_SKIPPED;
    // Whatever the image held is replaced whole.
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(frame.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // The row length and image height left at 0 mean that the buffer is tightly packed.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {u32(w), u32(h), 1};
    p_vkCmdCopyBufferToImage(frame.cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    img_to(frame.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
    const VkPresentRect dst =
        force_4_3 ? vk_cpu_destination(4, 3, W, H, h) : vk_cpu_destination(s_aspect_num, s_aspect_den, W, H, h);
    blit_into(frame, s_cpres_img, 0, 0, w, h, dst, filter);
    finish_present(frame);
    // The staging buffer is written again by the next picture.
    p_vkQueueWaitIdle(s_queue);
    return VK_PRESENT_SHOWN;
}

// Writes the latest records, at most max of them, as a JSON array with the oldest first. Returns
// the length without the terminator; a negative max counts as 0.
int vk_perf_json(char *buffer, int size, int max) {
    if (!buffer || size <= 0) return 0;
    const u64 held = std::min<u64>(s_perf_head, PERF_RING_SIZE);
    const u64 n = std::min<u64>(held, u64(std::max(max, 0)));
    int len = std::snprintf(buffer, size_t(size), "[");
    if (len >= size) len = size - 1;
    for (u64 k = 0; k < n && len < size - 256; ++k) {
        // With 10 records committed, all still held, and max 3, n is 3 and the loop reads records
        // 7, 8 and 9.
        const VkFrameRecord &r = s_perf_ring[(s_perf_head - n + k) % PERF_RING_SIZE];
        char one[512];
        const int m = std::snprintf(
            one, sizeof one,
            "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
            "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
            "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
            k ? "," : "", r.f, static_cast<unsigned long long>(r.qpc), r.wait_us, r.acquire_us, r.present_us, r.alloc,
            r.alloc_kb, r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo, r.tex, r.wide, r.wclr);
        // A record that would not fit whole, with the closing bracket, is left out.
        if (m <= 0 || len + m + 2 > size) break;
        // Copied without a terminator; the closing bracket and the zero byte are added once after
        // the loop.
        std::memcpy(buffer + len, one, size_t(m));
        len += m;
    }
    if (len + 2 <= size) {
        buffer[len++] = ']';
        buffer[len] = '\0';
    }
    return len;
}

u32 vk_renderer_present_errors() { return s_present_errors; }
