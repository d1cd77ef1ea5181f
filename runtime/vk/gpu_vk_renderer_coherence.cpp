// Keeping the CPU-side VRAM, the VRAM image and the 16-bit mirror coherent:
// queued uploads of CPU-side writes, the 24-bit picture rule, packing the
// image into the mirror and reading the mirror back once per change.
#include <algorithm>
#include <cstring>

#include "gpu.h"
#include "sw_renderer.h"
#include "vk_internal.h"

namespace vkr {

namespace {

// Moves pixels between three copies of VRAM: the CPU-side words, the scaled VRAM image that is
// drawn into, and the 16-bit mirror that textures are read from. CPU-side writes go through the
// software renderer first and are then queued as rectangles, which flush_cpu_upload copies to the
// mirror and blits into the image. In the other direction pack_flush converts the drawn area into
// the mirror, and read_back copies the mirror to the CPU side when s_gpu_dirty is set. Flushing an
// upload first flushes the open drawing batches, so the order of writes and draws is kept.
u32 colour_of(u16 c) {
    const u32 r = u32(c & 31) << 3, g = u32((c >> 5) & 31) << 3, b = u32((c >> 10) & 31) << 3;
    return r | g << 8 | b << 16 | ((c & 0x8000) ? 0xFF000000u : 0u);
}

// Queued uploads reach the GPU before the 24-bit state changes, so no write
// made before the switch is lost.
void depth24_follow() {
    // s_depth24_skip_up remembers the display state last seen here, so the work below runs once
    // per switch and not once per write.
    const int depth24 = gpu_display_is_depth24();
    if (depth24 && !s_depth24_skip_up) {
        flush_cpu_upload();
        s_depth24_skip_up = 1;
    } else if (!depth24 && s_depth24_skip_up) {
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        s_depth24_skip_up = 0;
    }
}

// A large transfer onto the displayed 24-bit picture stays on the CPU side.
bool is_depth24_picture(int x, int y, int w, int h) {
    // Transfers with both sides at most 256 are uploaded normally, whatever they overlap.
    if (!gpu_display_is_depth24() || w <= 0 || h <= 0 || (w <= 256 && h <= 256)) return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int dx = info.x & 1023, dy = info.y & 511;
    // A 24-bit pixel takes one and a half VRAM words, so a 320-pixel picture spans 480 words.
    const int span = std::max(8, (info.width * 3 + 1) / 2), rows = std::max(1, info.height);
    const int tx = x & 1023, ty = y & 511;
    const bool overlaps = tx < dx + span && tx + w > dx && ty < dy + rows && ty + h > dy;
    if (!overlaps) return false;
    // For a picture of 480 words by 240 rows, a transfer counts as a frame with 232 to 256 rows
    // and at least 360 words. Another shape must cover at least half the picture's area, 57600
    // words.
    const bool frame_like = h >= rows - 8 && h <= rows + 16 && w >= (3 * span) >> 2;
    if (!frame_like && long(w) * h < long(span) * rows / 2) return false;
    // A transfer of the whole VRAM is more than a picture and is still uploaded.
    return !(w >= 1024 && h >= 512);
}

void read_back() {
    // Without s_gpu_dirty the CPU side is already current, so repeated reads cost nothing.
    if (!s_ready || !s_gpu_dirty || !s_vram) return;
    if (netplay_on()) {
        // The CPU side drew everything itself.
        s_gpu_dirty = 0;
        return;
    }
    // Uploads and both batches go first, because their pixels must be in the VRAM image before it
    // is packed.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    // The whole VRAM is marked, since the copy below replaces the whole CPU side.
    s_pack_dirty = {1, 0, 0, 1023, 511};
    pack_flush();
    constexpr VkDeviceSize BYTES = 0x100000;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapping = nullptr;
    // On a failed allocation s_gpu_dirty stays set, so the next read tries again.
    if (!make_staging(BYTES, &buffer, &memory, &mapping)) return;
    VkCommandBuffer cb = begin_work();
    if (!cb) {
        staging_release(buffer, memory);
        return;
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {1024, 512, 1};
    p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    transfer_to_host_barrier(cb);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The sync has to finish the recorded copy before the mapping is read, so the work is marked
    // pending first.
    s_work_pending = 1;
    vk_gpu_sync_internal();
    std::memcpy(s_vram, mapping, size_t(BYTES));
    staging_release(buffer, memory);
    s_gpu_dirty = 0;
    s_readbacks += 1;
}

}  // namespace

void read_back_if_needed() { read_back(); }

// Makes transfer writes visible to the host. Waiting for the GPU alone does not promise that a
// mapped buffer shows them.
void transfer_to_host_barrier(VkCommandBuffer cb) {
    VkMemoryBarrier to_host{};
    to_host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0, nullptr,
                           0, nullptr);
}

// Queues a rectangle with inclusive corners. It is merged only where the union is again an exact
// rectangle, so a merge adds no pixel that was not written.
void up_add(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < s_up_nrects; ++i) {
        VkUploadRect &e = s_up_rects[i];
        // Already covered: the pixels are read from s_vram at flush time, so the queued entry
        // picks up the newer values too.
        if (x0 >= e.x0 && x1 <= e.x1 && y0 >= e.y0 && y1 <= e.y1) return;
        if (x0 <= e.x0 && x1 >= e.x1 && y0 <= e.y0 && y1 >= e.y1) {
            e = {1, x0, y0, x1, y1};
            return;
        }
        // Same columns and touching or overlapping rows: the entry grows up or down.
        if (x0 == e.x0 && x1 == e.x1 && e.y1 + 1 >= y0 && y1 >= e.y0 - 1) {
            e.y0 = std::min(e.y0, y0);
            e.y1 = std::max(e.y1, y1);
            return;
        }
        // Same rows: single writes at (10, 5) and (11, 5) end as one entry with columns 10 to 11.
        if (y0 == e.y0 && y1 == e.y1 && e.x1 + 1 >= x0 && x1 >= e.x0 - 1) {
            e.x0 = std::min(e.x0, x0);
            e.x1 = std::max(e.x1, x1);
            return;
        }
    }
    if (s_up_nrects >= UPLOAD_RECTS) {
        if (s_ready) {
            flush_cpu_upload();
        }
        if (s_up_nrects >= UPLOAD_RECTS) {
            // Before the GPU copies exist (or when the flush could not run): one box for all.
            VkUploadRect box{1, x0, y0, x1, y1};
            for (int i = 0; i < s_up_nrects; ++i) {
                box.x0 = std::min(box.x0, s_up_rects[i].x0);
                box.y0 = std::min(box.y0, s_up_rects[i].y0);
                box.x1 = std::max(box.x1, s_up_rects[i].x1);
                box.y1 = std::max(box.y1, s_up_rects[i].y1);
            }
            s_up_rects[0] = box;
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = {1, x0, y0, x1, y1};
}

// Splits a transfer that wraps at the VRAM edges into up to four rectangles. With x = 1000 and w =
// 50, x_end is 1049, which gives columns 1000 to 1023 and 0 to 25.
void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int x_end = x + w - 1, y_end = y + h - 1;
    up_add(x, y, std::min(x_end, 1023), std::min(y_end, 511));
    if (x_end > 1023) up_add(0, y, x_end - 1024, std::min(y_end, 511));
    if (y_end > 511) up_add(x, 0, std::min(x_end, 1023), y_end - 512);
    if (x_end > 1023 && y_end > 511) up_add(0, 0, x_end - 1024, y_end - 512);
}

void flush_cpu_upload() {
    if (!s_up_nrects || !s_ready || !s_vram) return;
    // The list is taken and emptied before any other step, so put_back can refill it through
    // up_add. At most n entries return to an empty list, so up_add does not reach its full-list
    // branch and call back into this flush.
    VkUploadRect taken[UPLOAD_RECTS];
    const int n = s_up_nrects;
    std::copy(s_up_rects, s_up_rects + n, taken);
    s_up_nrects = 0;
    // Draws made before these writes must land first, or they would cover the newer pixels.
    flush_tex_batch();
    flush_geometry();
    s_perf_cur.upload += 1;
    VkDeviceSize words = 0;
    for (int i = 0; i < n; ++i) {
        const VkDeviceSize area = VkDeviceSize(taken[i].x1 - taken[i].x0 + 1) * VkDeviceSize(taken[i].y1 - taken[i].y0 + 1);
        // Each area is rounded up to an even number of texels so the 16-bit offsets stay multiples
        // of four bytes: a 3x3 rectangle takes 10 texels, and the next one starts at byte 20.
        words += (area + 1) & ~VkDeviceSize(1);
    }
    if (!words) return;
    VkBuffer raw_buf = VK_NULL_HANDLE, col_buf = VK_NULL_HANDLE;
    VkDeviceMemory raw_mem = VK_NULL_HANDLE, col_mem = VK_NULL_HANDLE;
    void *raw_map = nullptr, *col_map = nullptr;
    // A shortage keeps the rectangles for the next flush rather than losing them.
    const auto put_back = [&] {
        for (int i = 0; i < n; ++i) up_add(taken[i].x0, taken[i].y0, taken[i].x1, taken[i].y1);
    };
    if (!make_staging(words * 2, &raw_buf, &raw_mem, &raw_map)) return put_back();
    if (!make_staging(words * 4, &col_buf, &col_mem, &col_map)) {
        staging_release_after_work(raw_buf, raw_mem);
        return put_back();
    }
    VkCommandBuffer cb = begin_work();
    if (!cb) {
        staging_release_after_work(raw_buf, raw_mem);
        staging_release_after_work(col_buf, col_mem);
        return put_back();
    }
    VkBufferImageCopy raw_regions[UPLOAD_RECTS]{}, col_regions[UPLOAD_RECTS]{};
    VkDeviceSize at = 0;
    for (int i = 0; i < n; ++i) {
        const VkUploadRect &r = taken[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        u16 *raw_out = static_cast<u16 *>(raw_map) + at;
        u32 *col_out = static_cast<u32 *>(col_map) + at;
        for (int row = 0; row < h; ++row) {
            const u16 *src = s_vram + size_t(r.y0 + row) * 1024 + size_t(r.x0);
            std::memcpy(raw_out + size_t(row) * size_t(w), src, size_t(w) * 2);
            // The same word goes out twice, raw for the mirror and as colour for the image: 0x801F
            // becomes 0xFF0000F8, with bit 15 in the alpha.
            for (int col = 0; col < w; ++col) col_out[size_t(row) * size_t(w) + size_t(col)] = colour_of(src[col]);
        }
        for (VkBufferImageCopy *region : {&raw_regions[i], &col_regions[i]}) {
            region->imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region->imageOffset = {r.x0, r.y0, 0};
            region->imageExtent = {u32(w), u32(h), 1};
        }
        raw_regions[i].bufferOffset = at * 2;
        col_regions[i].bufferOffset = at * 4;
        // Must round exactly as the sum above does, or the last rectangles would run past the
        // buffers.
        at += (VkDeviceSize(w) * VkDeviceSize(h) + 1) & ~VkDeviceSize(1);
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, raw_buf, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, u32(n), raw_regions);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, col_buf, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, u32(n), col_regions);
    // Set before next_blit_set, which may sync when its ring is used up; the copies recorded so
    // far belong to that work.
    s_work_pending = 1;
    staging_release_after_work(raw_buf, raw_mem);
    staging_release_after_work(col_buf, col_mem);

    const VkDescriptorSet set = next_blit_set(s_up_view);
    // Fetched again because next_blit_set may have synced and ended the earlier command buffer.
    cb = begin_work();
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    const VkViewport viewport{0, 0, float(1024 * s_scale), float(512 * s_scale), 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    for (int i = 0; i < n; ++i) blit_upload_rect(cb, taken[i]);
    p_vkCmdEndRenderPass(cb);
    // Between passes the VRAM image rests in the transfer source layout. The pack-dirty rectangle
    // is not widened, since the mirror received the same words directly.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    s_gpu_dirty = 1;
}

// Converts the pack-dirty rectangle of the scaled image into 16-bit words of the mirror. Without a
// command buffer the rectangle is kept for a later call.
void pack_flush() {
    if (!s_ready || !s_pack_dirty.valid) return;
    VkCommandBuffer cb = begin_work();
    if (!cb) return;
    const VkDirtyRect r = s_pack_dirty;
    s_pack_dirty = {};
    s_perf_cur.pack += 1;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    const s32 push[3] = {s_scale, r.x1, r.y1};
    p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
    // Rounds up to one group per 8 pixels of the inclusive rectangle: the full VRAM gives 1031 / 8
    // = 128 by 519 / 8 = 64 groups.
    p_vkCmdDispatch(cb, u32((r.x2 - r.x1 + 8) / 8), u32((r.y2 - r.y1 + 8) / 8), 1);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
}

// --- slots ---

void vkb_fill_rect(int x, int y, int w, int h, u16 colour) {
    sw_fill_rect(x, y, w, h, colour);
    // The fill wraps at the VRAM edges; so does its upload.
    if (s_vram) up_add_transfer(x, y, w, h);
}

// The software side stores the value first, because the upload later reads it from s_vram.
void vkb_vram_write(int x, int y, u16 value) {
    sw_vram_write(x, y, value);
    if (!s_vram) return;
    depth24_follow();
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!s_vram) return;
    // Runs before the new rectangle is queued, so a switch of the display depth flushes only the
    // older ones.
    depth24_follow();
    if (is_depth24_picture(x, y, w, h)) return;
    up_add_transfer(x, y, w, h);
}

u16 vkb_vram_read(int x, int y) {
    read_back();
    if (!s_vram) return 0;
    return s_vram[size_t(y & 511) * 1024 + size_t(x & 1023)];
}

void vkb_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    read_back();
    // Coordinates wrap at the VRAM edges pixel by pixel; without VRAM the output is filled with
    // zeros.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            out[size_t(row) * size_t(w) + size_t(col)] =
                s_vram ? s_vram[size_t((y + row) & 511) * 1024 + size_t((x + col) & 1023)] : 0;
}

int vkb_render_display(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    // The software renderer composes the picture from the CPU-side VRAM, so that copy must be
    // current first.
    read_back();
    return sw_render_display(out, x, y, w, h);
}

int vkb_render_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    read_back();
    return sw_render_display_hires(out, x, y, w, h);
}

}  // namespace vkr

using namespace vkr;

void vk_renderer_sync_cpu() {
    if (s_ctx_ok) read_back();
}

void vk_renderer_restage_vram_after_savestate() {
    if (!s_ready || !s_vram) return;
    // Queued rectangles are dropped because the full upload below covers them.
    s_up_nrects = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    // Matches the flag to the display, so the next write does not take the loaded state for a
    // switch.
    if (gpu_display_is_depth24()) s_depth24_skip_up = 1;
}
