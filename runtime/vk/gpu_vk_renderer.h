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
