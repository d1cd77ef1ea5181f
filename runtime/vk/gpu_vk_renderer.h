// The Vulkan renderer: a backend of the renderer facade that keeps VRAM on
// the GPU at an internal scale. Every Vulkan command is resolved by name
// through SDL's loader; nothing links the Vulkan library itself.
#pragma once

#include "gpu_render.h"
#include "psx_types.h"

struct SDL_Window;

extern const GpuRenderBackend VK_BACKEND;
const GpuRenderBackend *vk_backend_get();

// 1 when device, swapchain, render targets and pipelines are up on the
// window, else 0 after one "vexilcast: vulkan: ..." line.
int vk_renderer_init_context(SDL_Window *window);
// Non-zero asks the next swapchain for mailbox presentation, zero for
// immediate; FIFO when the surface lacks the wanted mode.
void vk_renderer_set_present_mode(int mode);
// Brings the CPU-side VRAM up to date with everything drawn on the GPU.
void vk_renderer_sync_cpu();
// Uploads all of the CPU-side VRAM again (after a savestate was loaded into it).
void vk_renderer_restage_vram_after_savestate();
// Destroys whatever exists; a later init starts from a clean state.
void vk_renderer_shutdown();

// What the presenter calls in the host: its on-screen images (0xAARRGGBB
// rows; 1 with an image), that the display was composed, and the video
// telemetry. Empty entries are "nothing to show". The images are laid out
// first for the swapchain's size (fit) and drawn where the host places
// them (image 0 text, 1 volume bar, 2 rewind browser, 3 menu), stretched.
struct VkServices {
    void (*host_osd_fit)(int width, int height);
    void (*host_osd_place)(int which, int image_w, int image_h, int width, int height, float slide, int *x, int *y,
                           int *w, int *h);
    int (*host_osd_image)(const u32 **pixels, int *width, int *height);
    int (*host_osd_volume_image)(const u32 **pixels, int *width, int *height);
    int (*psx_rewind_overlay_image)(const u32 **pixels, int *width, int *height);
    float (*psx_rewind_slide)();
    int (*psx_host_menu_overlay_image)(const u32 **pixels, int *width, int *height);
    void (*host_osd_present_done)();
    void (*psx_video_telemetry_compose)(u32 presenter, u32 scale, u32 a, u32 b, u32 out_w, u32 out_h, u32 c, u32 d);
    u64 (*psx_video_telemetry_present)(int ok);
};
// Replaces the whole table; null restores "nothing attached".
void vk_set_services(const VkServices *services);
const VkServices &vk_services();

// The presents' answers: not initialised (or, for the wide present, no
// surface for that display start), shown, or skipped because no swapchain
// image could be had (nothing was presented).
enum VkPresentResult { VK_PRESENT_NONE = 0, VK_PRESENT_SHOWN = 1, VK_PRESENT_SKIPPED = 2 };
// The display area (x, y, w, h) of VRAM; filter: linear scaling; force_4_3:
// 4:3 instead of the display aspect.
int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int force_4_3);
// Rows y to y + h - 1 of the whole native-wide surface of display start x.
int vk_renderer_present_wide(int x, int y, int h, int filter);
// A CPU picture of w x h 0xAARRGGBB pixels; black without one.
int vk_renderer_present_cpu(const u32 *pixels, int w, int h, int filter, int force_4_3);
int vk_renderer_present_blank();
// A non-positive side restores 4:3.
void vk_renderer_set_display_aspect(int num, int den);
// The aspect the presents fit the picture to.
void vk_renderer_display_aspect(int *num, int *den);
// The newest `max` frame records (at most 256), oldest first, as a JSON list; its length.
int vk_perf_json(char *buffer, int size, int max);
// Present errors other than an image that could not be acquired.
u32 vk_renderer_present_errors();
