// State and routines shared by the Vulkan renderer's sources. The renderer
// runs on the emulation thread only.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include "gpu_vk_renderer.h"
#include "psx_types.h"

// Global command.
#define VK_GLOBAL_COMMANDS(X) X(vkCreateInstance)

// Instance commands, in resolution order.
#define VK_INSTANCE_COMMANDS(X)                  \
    X(vkDestroyInstance)                         \
    X(vkEnumeratePhysicalDevices)                \
    X(vkGetPhysicalDeviceProperties)             \
    X(vkGetPhysicalDeviceQueueFamilyProperties)  \
    X(vkGetPhysicalDeviceMemoryProperties)       \
    X(vkGetPhysicalDeviceFormatProperties)       \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
    X(vkCreateDevice)                            \
    X(vkDestroySurfaceKHR)                       \
    X(vkGetDeviceProcAddr)

// Device commands, in resolution order.
#define VK_DEVICE_COMMANDS(X)        \
    X(vkDestroyDevice)               \
    X(vkGetDeviceQueue)              \
    X(vkDeviceWaitIdle)              \
    X(vkQueueWaitIdle)               \
    X(vkCreateSwapchainKHR)          \
    X(vkDestroySwapchainKHR)         \
    X(vkGetSwapchainImagesKHR)       \
    X(vkAcquireNextImageKHR)         \
    X(vkQueuePresentKHR)             \
    X(vkCreateImageView)             \
    X(vkDestroyImageView)            \
    X(vkCreateImage)                 \
    X(vkDestroyImage)                \
    X(vkGetImageMemoryRequirements)  \
    X(vkBindImageMemory)             \
    X(vkCreateBuffer)                \
    X(vkDestroyBuffer)               \
    X(vkGetBufferMemoryRequirements) \
    X(vkBindBufferMemory)            \
    X(vkAllocateMemory)              \
    X(vkFreeMemory)                  \
    X(vkMapMemory)                   \
    X(vkUnmapMemory)                 \
    X(vkCreateCommandPool)           \
    X(vkDestroyCommandPool)          \
    X(vkResetCommandPool)            \
    X(vkAllocateCommandBuffers)      \
    X(vkFreeCommandBuffers)          \
    X(vkBeginCommandBuffer)          \
    X(vkEndCommandBuffer)            \
    X(vkResetCommandBuffer)          \
    X(vkQueueSubmit)                 \
    X(vkCreateSemaphore)             \
    X(vkDestroySemaphore)            \
    X(vkCreateFence)                 \
    X(vkDestroyFence)                \
    X(vkWaitForFences)               \
    X(vkResetFences)                 \
    X(vkCmdPipelineBarrier)          \
    X(vkCmdClearColorImage)          \
    X(vkCmdClearDepthStencilImage)   \
    X(vkCmdCopyBufferToImage)        \
    X(vkCmdCopyImageToBuffer)        \
    X(vkCmdBlitImage)                \
    X(vkCmdCopyImage)                \
    X(vkCreateRenderPass)            \
    X(vkDestroyRenderPass)           \
    X(vkCreateFramebuffer)           \
    X(vkDestroyFramebuffer)          \
    X(vkCreateShaderModule)          \
    X(vkDestroyShaderModule)         \
    X(vkCreatePipelineLayout)        \
    X(vkDestroyPipelineLayout)       \
    X(vkCreateGraphicsPipelines)     \
    X(vkCreateComputePipelines)      \
    X(vkDestroyPipeline)             \
    X(vkCreateDescriptorSetLayout)   \
    X(vkDestroyDescriptorSetLayout)  \
    X(vkCreateDescriptorPool)        \
    X(vkDestroyDescriptorPool)       \
    X(vkAllocateDescriptorSets)      \
    X(vkUpdateDescriptorSets)        \
    X(vkCreateSampler)               \
    X(vkDestroySampler)              \
    X(vkCmdBeginRenderPass)          \
    X(vkCmdEndRenderPass)            \
    X(vkCmdBindPipeline)             \
    X(vkCmdBindVertexBuffers)        \
    X(vkCmdBindDescriptorSets)       \
    X(vkCmdPushConstants)            \
    X(vkCmdSetViewport)              \
    X(vkCmdSetScissor)               \
    X(vkCmdSetStencilReference)      \
    X(vkCmdDispatch)                 \
    X(vkCmdDraw)                     \
    X(vkCmdClearAttachments)

namespace vkr {

#define VK_DECLARE_ENTRY(name) inline PFN_##name p_##name = nullptr;
VK_GLOBAL_COMMANDS(VK_DECLARE_ENTRY)
VK_INSTANCE_COMMANDS(VK_DECLARE_ENTRY)
VK_DEVICE_COMMANDS(VK_DECLARE_ENTRY)
#undef VK_DECLARE_ENTRY

inline constexpr int FRAME_SLOTS = 2;
inline constexpr int MAX_SWAPCHAIN_IMAGES = 8;
inline constexpr int STAGING_CACHE_SIZE = 16;
inline constexpr int PENDING_RELEASE_MAX = 1024;
inline constexpr int BLIT_RING_SIZE = 64;
inline constexpr int PIPELINE_SLOTS = 180;
inline constexpr u32 GEO_VERTEX_BYTES = 24;
inline constexpr u32 TEX_VERTEX_BYTES = 76;
inline constexpr VkDeviceSize GEO_VBUF_BYTES = 65536 * GEO_VERTEX_BYTES;
inline constexpr VkDeviceSize TEX_VBUF_BYTES = 24576 * TEX_VERTEX_BYTES;
static_assert(GEO_VBUF_BYTES == 1572864 && TEX_VBUF_BYTES == 1867776, "whole batches of each vertex kind");

// Counters of the frame being recorded; reset after each present.
struct VkFrameRecord {
    u32 f;
    u64 qpc;
    u32 wait_us, acquire_us, present_us;
    u32 alloc, alloc_kb, oneshot, submit, sync;
    u32 pack, blit, upload, copy, geo, tex, wide, wclr;
};
inline VkFrameRecord s_perf_cur{};
inline constexpr int PERF_RING_SIZE = 256;
inline VkFrameRecord s_perf_ring[PERF_RING_SIZE]{};
inline u64 s_perf_head = 0;
inline u32 s_present_idx = 0;

// Context.
inline SDL_Window *s_win = nullptr;
inline int s_lib_loaded = 0;
inline VkInstance s_instance = VK_NULL_HANDLE;
inline VkSurfaceKHR s_surface = VK_NULL_HANDLE;
inline VkPhysicalDevice s_phys = VK_NULL_HANDLE;
inline u32 s_qfam = 0;
inline VkPhysicalDeviceMemoryProperties s_memprops{};
inline VkDevice s_dev = VK_NULL_HANDLE;
inline VkQueue s_queue = VK_NULL_HANDLE;
inline VkCommandPool s_cmd_pool = VK_NULL_HANDLE;
inline VkCommandBuffer s_cmd[FRAME_SLOTS]{};
inline VkSemaphore s_sem_acquire[FRAME_SLOTS]{};
inline VkSemaphore s_sem_render[FRAME_SLOTS]{};
inline VkFence s_fence[FRAME_SLOTS]{};
inline u32 s_frame_idx = 0;
inline VkCommandPool s_work_pool = VK_NULL_HANDLE;
inline VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
inline int s_work_pending = 0;
inline VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
inline VkImage s_sc_images[MAX_SWAPCHAIN_IMAGES]{};
inline u32 s_sc_count = 0;
inline VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
inline VkExtent2D s_sc_extent{};
inline int s_present_mode_req = 1;
inline int s_ctx_ok = 0;
inline int s_ready = 0;
inline int s_scale = 1;

// Render targets (each image with its layout cell).
inline VkImage s_vram_img = VK_NULL_HANDLE, s_raw_img = VK_NULL_HANDLE, s_ds_img = VK_NULL_HANDLE,
               s_scratch_img = VK_NULL_HANDLE, s_up_img = VK_NULL_HANDLE;
inline VkDeviceMemory s_vram_mem = VK_NULL_HANDLE, s_raw_mem = VK_NULL_HANDLE, s_ds_mem = VK_NULL_HANDLE,
                      s_scratch_mem = VK_NULL_HANDLE, s_up_mem = VK_NULL_HANDLE;
inline VkImageView s_vram_view = VK_NULL_HANDLE, s_raw_view = VK_NULL_HANDLE, s_ds_view = VK_NULL_HANDLE,
                   s_scratch_view = VK_NULL_HANDLE, s_up_view = VK_NULL_HANDLE;
inline int s_vram_layout = 0, s_raw_layout = 0, s_ds_layout = 0, s_scratch_layout = 0, s_up_layout = 0;
inline VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
inline VkRenderPass s_rpass = VK_NULL_HANDLE;
inline VkFramebuffer s_fbo = VK_NULL_HANDLE;
inline VkSampler s_samp = VK_NULL_HANDLE;
inline VkDescriptorSetLayout s_dsl_tex = VK_NULL_HANDLE, s_dsl_blit = VK_NULL_HANDLE, s_dsl_pack = VK_NULL_HANDLE;
inline VkDescriptorPool s_dpool = VK_NULL_HANDLE;
inline VkDescriptorSet s_ds_tex = VK_NULL_HANDLE, s_ds_pack = VK_NULL_HANDLE;
inline VkDescriptorSet s_ds_blit_ring[BLIT_RING_SIZE]{};
inline int s_ds_blit_idx = 0;
inline VkPipelineLayout s_pl_geo = VK_NULL_HANDLE, s_pl_tex = VK_NULL_HANDLE, s_pl_blit = VK_NULL_HANDLE,
                        s_pl_pack = VK_NULL_HANDLE;
inline VkShaderModule s_mod_geo_v = VK_NULL_HANDLE, s_mod_geo_f = VK_NULL_HANDLE, s_mod_tex_v = VK_NULL_HANDLE,
                      s_mod_tex_f = VK_NULL_HANDLE, s_mod_blit_v = VK_NULL_HANDLE, s_mod_blit_f = VK_NULL_HANDLE;
inline VkPipeline s_pipe_pack = VK_NULL_HANDLE;
inline VkPipeline s_pipe_cache[PIPELINE_SLOTS]{};
inline VkBuffer s_vbuf = VK_NULL_HANDLE, s_tbuf = VK_NULL_HANDLE;
inline VkDeviceMemory s_vbuf_mem = VK_NULL_HANDLE, s_tbuf_mem = VK_NULL_HANDLE;
inline void *s_vbuf_map = nullptr, *s_tbuf_map = nullptr;

struct StagingEntry {
    VkBuffer buffer;
    VkDeviceMemory memory;
    VkDeviceSize size;
    void *mapping;
    int in_use;
};
inline StagingEntry s_staging_cache[STAGING_CACHE_SIZE]{};
inline VkBuffer s_pending_buf[PENDING_RELEASE_MAX]{};
inline VkDeviceMemory s_pending_mem[PENDING_RELEASE_MAX]{};
inline int s_pending_n = 0;

// Drawing state of the backend operations.
struct VkDirtyRect {
    int valid, x1, y1, x2, y2;
};
inline constexpr u32 GEO_BATCH_VERTICES = 65536;
inline constexpr u32 TEX_BATCH_VERTICES = 24576;
inline constexpr int UPLOAD_RECTS = 64;
inline u16 *s_vram = nullptr;
inline int s_texfilter = 0;
inline int s_semi_en = 0, s_semi_mode = 0;
inline int s_mask_set = 0, s_mask_check = 0;
inline int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
inline int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
inline int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;
inline int s_pc_valid = 0;
inline float s_pc_x[3]{}, s_pc_y[3]{};
inline int s_pq_valid = 0;
inline float s_pq[3]{};
inline u32 s_vbase = 0, s_vcount = 0;
inline int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
inline VkDirtyRect s_geo_bbox{};
inline u32 s_tbase = 0, s_tcount = 0;
inline int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0;
inline int s_tb_twin[4]{};
inline VkDirtyRect s_pack_dirty{};
inline int s_gpu_dirty = 0;

// CPU-side writes on their way to the GPU copies.
struct VkUploadRect {
    int valid, x0, y0, x1, y1;
};
inline VkUploadRect s_up_rects[UPLOAD_RECTS]{};
inline int s_up_nrects = 0;
inline int s_depth24_skip_up = 0;
// Native-wide surfaces: up to four, one per frame-buffer display start.
inline constexpr int WIDE_SLOTS = 4;
inline int s_wide_w = 0, s_wide_offset = 0;
inline int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;
inline VkImage s_wide_img[WIDE_SLOTS]{}, s_wide_ds_img[WIDE_SLOTS]{};
inline VkDeviceMemory s_wide_mem[WIDE_SLOTS]{}, s_wide_ds_mem[WIDE_SLOTS]{};
inline VkImageView s_wide_view[WIDE_SLOTS]{}, s_wide_ds_view[WIDE_SLOTS]{};
inline int s_wide_layout[WIDE_SLOTS]{};
inline VkFramebuffer s_wide_fb[WIDE_SLOTS]{};
inline int s_wide_base[WIDE_SLOTS] = {-1, -1, -1, -1};
inline int s_wide_cur = -1, s_wide_cur_base = 0;
// Keeps the next geometry flush out of the surface.
inline int s_geo_mirror_suppress = 0;
// Read-backs of the whole mirror since start-up.
inline u32 s_readbacks = 0;
// Tests set it to make that many staging requests fail.
inline int s_staging_fail_next = 0;

// Prints "vexilcast: vulkan: <text>" and returns 0.
int vk_fail(const char *text);

// Lets a test replace what a command name resolves to (null: no filter).
using VkProcFilter = PFN_vkVoidFunction (*)(const char *name, PFN_vkVoidFunction resolved);
void vk_set_proc_filter(VkProcFilter filter);

int find_memory_type(u32 type_bits, VkMemoryPropertyFlags wanted);
struct ImageFailureTexts {
    const char *create, *no_memory_type, *alloc;
};
// A 2-D optimal-tiling image bound to device-local memory, in undefined layout.
int make_bound_image(VkFormat format, u32 width, u32 height, VkImageUsageFlags usage, VkImage *image,
                     VkDeviceMemory *memory, const ImageFailureTexts &texts);
int make_image(VkFormat format, u32 width, u32 height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage *image, VkDeviceMemory *memory, VkImageView *view);
int create_buffer_mapped(VkDeviceSize size, VkBuffer *buffer, VkDeviceMemory *memory, void **mapping);
int make_staging(VkDeviceSize size, VkBuffer *buffer, VkDeviceMemory *memory, void **mapping);
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
// Hands a buffer back once the work that reads it has run.
void staging_release_after_work(VkBuffer buffer, VkDeviceMemory memory);
VkCommandBuffer begin_work();
void vk_gpu_sync_internal();
void img_to(VkCommandBuffer cb, VkImage image, int *layout_cell, VkImageLayout new_layout);
int create_swapchain();
// Waits for the device, drops the old swapchain and makes a new one.
int recreate_swapchain();

// A host-visible, host-coherent buffer mapped whole (silent on failure).
int make_host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer *buffer, VkDeviceMemory *memory,
                     void **mapping);
void free_host_buffer(VkBuffer buffer, VkDeviceMemory memory);

int create_render_targets();
void destroy_render_targets();
// kind 0 geometry, 1 textured, 2 blit; blend 0-4; stencil 0-2; colour-write-off 0/1.
VkPipeline get_pipeline(int kind, int blend, int stencil_mode, int colour_write_off);
// Begins the VRAM render pass over the whole image (colour attachment layout).
void begin_geo_pass(VkCommandBuffer cb);
// What every graphics pipeline of the renderer shares: two stages from the
// modules, triangle lists, one dynamic viewport and scissor, no culling, one sample.
struct PipelineBasics {
    VkPipelineShaderStageCreateInfo stages[2];
    VkPipelineInputAssemblyStateCreateInfo assembly;
    VkPipelineViewportStateCreateInfo viewport;
    VkPipelineRasterizationStateCreateInfo raster;
    VkPipelineMultisampleStateCreateInfo multisample;
};
PipelineBasics pipeline_basics(VkShaderModule vertex, VkShaderModule fragment);
// Points the create info at the basics (which must outlive the creation).
void use_pipeline_basics(VkGraphicsPipelineCreateInfo *info, const PipelineBasics &basics);

// The barriers between two passes into the same colour and depth-stencil images.
void pass_to_pass_barriers(VkCommandBuffer cb, VkImage ds_image, int ds_layout, VkImage colour_image,
                           int colour_layout);

// Native-wide surfaces.
int wide_surf_for(int base);
void wide_free_all();
// Opens the VRAM render pass on the current surface; counts one "wide".
void wide_pass_begin(VkCommandBuffer cb);
// The x shift and half width that put VRAM x into the current surface.
float wide_x_shift();
// A flat rectangle that spans the whole 4:3 area of the current frame buffer.
bool wide_full_width_rect(int x, int w);
// Draws six band vertices at the batch end straight into the current surface.
void wide_draw_band(int y0, int y1, u16 colour);
// The surface that belongs to display start `base`, -1 when none.
int vkb_wide_index_for(int base);
void vkb_wide_configure(int width, int offset);
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
int vkb_wide_set_target(int base);
void vkb_wide_disable_target();
void vkb_wide_clear(int base, int y, int h, u16 colour);
void vkb_wide_clear_margins(int base, int y, int h, u16 colour, int sides);
int vkb_render_wide_display(const GpuPixelBuffer *out, int base, int y, int h, int *width, int *height);

// Presentation.
void pp_release_swapchain();
void pp_release_device_objects();
void present_release_resources();
// Counts a present error and logs the first.
void present_note_error(const char *what, VkResult result);
inline int pipeline_slot(int kind, int blend, int stencil_mode, int colour_write_off) {
    return kind * 60 + blend * 6 + stencil_mode * 2 + colour_write_off;
}

// Backend operations and VRAM coherence.
float draw_bias();
void set_vp_scissor(VkCommandBuffer cb);
void flush_geometry();
void flush_tex_batch();
void flush_cpu_upload();
void pack_flush();
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
// Packs and copies the mirror into the CPU-side array when the GPU holds newer pixels.
void read_back_if_needed();
// Transfer writes recorded before it are visible to the host after the synchronisation point.
void transfer_to_host_barrier(VkCommandBuffer cb);
// Every batch, upload and dirty mark forgotten (shutdown).
void reset_draw_state();
// The next blit ring set, pointed at `view` in shader-read layout.
VkDescriptorSet next_blit_set(VkImageView view);
int netplay_on();
// One upload rectangle from the upload image into the VRAM image (inside the pass).
void blit_upload_rect(VkCommandBuffer cb, const VkUploadRect &rect);
// The slots that touch the CPU-side array.
void vkb_fill_rect(int x, int y, int w, int h, u16 colour);
void vkb_vram_write(int x, int y, u16 value);
u16 vkb_vram_read(int x, int y);
void vkb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void vkb_vram_transfer_out(int x, int y, int w, int h, u16 *out);
int vkb_render_display(const GpuPixelBuffer *out, int x, int y, int w, int h);
int vkb_render_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h);

// The pure choices of device, queue family, surface format, image count,
// present mode and depth-stencil format.
struct VkDeviceCandidate {
    VkPhysicalDeviceType type;
    int family;  // first graphics family the surface supports, -1 when none
};
int vk_choose_device(const VkDeviceCandidate *devices, int count, const char **failure);
int vk_choose_queue_family(const VkQueueFamilyProperties *families, const VkBool32 *present, int count);
int vk_choose_surface_format(const VkSurfaceFormatKHR *formats, int count);
u32 vk_choose_image_count(u32 min_count, u32 max_count);
VkPresentModeKHR vk_choose_present_mode(int request, const VkPresentModeKHR *modes, int count);
VkFormat vk_choose_depth_format(VkFormatFeatureFlags d24_optimal, VkFormatFeatureFlags d32_optimal);

// Where a picture lands in a W x H swapchain: x0, y0 to x1, y1.
struct VkPresentRect {
    int x0, y0, x1, y1;
    bool operator==(const VkPresentRect &) const = default;
};
// The letterbox for aspect num:den (4:3 when either is not positive).
VkPresentRect vk_letterbox(int num, int den, int width, int height);
// A CPU picture of `rows` rows: under 240 rows it keeps a 240-line picture's scale.
VkPresentRect vk_cpu_destination(int num, int den, int width, int height, int rows);
// A native-wide surface of `surface_w` columns with `margin` columns each side of its 4:3 area.
VkPresentRect vk_wide_destination(int surface_w, int margin, int width, int height);

}  // namespace vkr
