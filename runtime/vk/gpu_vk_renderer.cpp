// Device context, swapchain, images and buffers, the staging cache, the work
// stream with its one synchronisation point, the layout tracker, start-up and
// shutdown.
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "vk_internal.h"

namespace vkr {

namespace {

// An optional hook that sees every command lookup made through instance_proc and device_proc.
// vk_renderer_shutdown leaves it in place, so it carries over into the next start-up.
VkProcFilter s_proc_filter = nullptr;
PFN_vkGetInstanceProcAddr s_get_instance_proc = nullptr;

// The filter's return value replaces the resolved pointer. If it returns null, the callers see a
// command the driver does not have, and start-up stops there.
PFN_vkVoidFunction filtered(const char *name, PFN_vkVoidFunction resolved) {
    return s_proc_filter ? s_proc_filter(name, resolved) : resolved;
}

PFN_vkVoidFunction instance_proc(VkInstance instance, const char *name) {
    return filtered(name, s_get_instance_proc(instance, name));
}

// Needs s_dev and p_vkGetDeviceProcAddr, so it can run only after resolve_instance_commands and
// device creation.
PFN_vkVoidFunction device_proc(const char *name) { return filtered(name, p_vkGetDeviceProcAddr(s_dev, name)); }

// Whole microseconds, rounded down: 1,234,567 ns gives 1234. Only differences between two readings
// are used here.
u64 now_us() { return SDL_GetTicksNS() / 1000; }

// Expands the command list into one lookup per name and stores each result in its p_ pointer.
// vk_fail returns 0, so the first missing command turns ok false and every later lookup is
// skipped, leaving those pointers unset.
int resolve_instance_commands() {
    bool ok = true;
#define VK_RESOLVE(name)                                                                      \
    if (ok) {                                                                                 \
        p_##name = reinterpret_cast<PFN_##name>(instance_proc(s_instance, #name));            \
        if (!p_##name) ok = vk_fail("missing " #name) != 0;                                   \
    }
    VK_INSTANCE_COMMANDS(VK_RESOLVE)
#undef VK_RESOLVE
    return ok ? 1 : 0;
}

// Works like resolve_instance_commands, but asks the device for its own entry points. On failure
// some pointers may be set and others null, which is why init_steps drops the device at once.
int resolve_device_commands() {
    bool ok = true;
#define VK_RESOLVE(name)                                                   \
    if (ok) {                                                              \
        p_##name = reinterpret_cast<PFN_##name>(device_proc(#name));       \
        if (!p_##name) ok = vk_fail("missing " #name) != 0;                \
    }
    VK_DEVICE_COMMANDS(VK_RESOLVE)
#undef VK_RESOLVE
    return ok ? 1 : 0;
}

// Nulls the global, instance and device pointers alike. It must come after the last destroy call
// in shutdown, since those calls go through the same pointers.
void clear_entry_points() {
#define VK_CLEAR(name) p_##name = nullptr;
    VK_GLOBAL_COMMANDS(VK_CLEAR)
    VK_INSTANCE_COMMANDS(VK_CLEAR)
    VK_DEVICE_COMMANDS(VK_CLEAR)
#undef VK_CLEAR
}

// Describes each GPU by its type and a usable queue family, lets vk_choose_device pick, and stores
// the winner in s_phys, s_qfam and s_memprops. At most 8 devices and 16 queue families per device
// are looked at.
int pick_device() {
    VkPhysicalDevice devices[8]{};
    u32 count = 8;
    // Only negative results are errors. VK_INCOMPLETE is positive, so a machine with more than 8
    // devices still goes on with the first 8.
    if (p_vkEnumeratePhysicalDevices(s_instance, &count, devices) < 0) count = 0;
    VkDeviceCandidate candidates[8]{};
    for (u32 i = 0; i < count; ++i) {
        VkPhysicalDeviceProperties props{};
        p_vkGetPhysicalDeviceProperties(devices[i], &props);
        VkQueueFamilyProperties families[16]{};
        u32 family_count = 16;
        p_vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &family_count, families);
        VkBool32 present[16]{};
        // A failed surface query counts as "cannot present", so that family is not offered as one
        // that can.
        for (u32 f = 0; f < family_count; ++f)
            if (p_vkGetPhysicalDeviceSurfaceSupportKHR(devices[i], f, s_surface, &present[f]) != VK_SUCCESS)
                present[f] = VK_FALSE;
        // Candidate i describes devices[i], so the chosen index is valid for both arrays. Keep the
        // two in step if devices are ever skipped in this loop.
        candidates[i] = {props.deviceType, vk_choose_queue_family(families, present, int(family_count))};
    }
    const char *failure = nullptr;
    const int chosen = vk_choose_device(candidates, int(count), &failure);
    if (chosen < 0) return vk_fail(failure);
    s_phys = devices[chosen];
    s_qfam = u32(candidates[chosen].family);
    // find_memory_type reads this table. Until it is filled the type count is 0 and no image or
    // buffer can get memory.
    p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
    VkPhysicalDeviceProperties props{};
    p_vkGetPhysicalDeviceProperties(s_phys, &props);
    fmt::print("vexilcast: vulkan: device = {}\n", props.deviceName);
    std::fflush(stdout);
    return 1;
}

// Creates the VRAM image at s_scale times 1024 by 512, so a scale of 4 gives 4096 by 2048 pixels.
// The usage flags let it be copied from, copied to, sampled and drawn into.
int create_vram_image() {
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // A new image starts in the undefined layout. After a restart the tracker would still hold the
    // old image's layout, and the first barrier would name a wrong old layout.
    s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    return make_bound_image(VK_FORMAT_R8G8B8A8_UNORM, u32(1024 * s_scale), u32(512 * s_scale), usage, &s_vram_img,
                            &s_vram_mem, {"vram image create failed", "no device-local memory", "vram memory alloc failed"});
}

// Runs start-up in dependency order: loader, instance, surface, device, pools, swapchain, frame
// objects, VRAM, render targets. It returns 0 at the first failure and leaves what it already made
// in the shared handles, where vk_renderer_shutdown finds it. Each failed create call therefore
// sets its handle back to null.
int init_steps(SDL_Window *window) {
    s_win = window;
    if (!SDL_Vulkan_LoadLibrary(nullptr)) return vk_fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    // Set straight after the load, so shutdown unloads the library even if the very next step
    // fails.
    s_lib_loaded = 1;
    s_get_instance_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    if (!s_get_instance_proc) return vk_fail("no vkGetInstanceProcAddr from SDL");
    // Global commands are looked up with a null instance, because no instance exists yet.
    p_vkCreateInstance = reinterpret_cast<PFN_vkCreateInstance>(instance_proc(VK_NULL_HANDLE, "vkCreateInstance"));
    if (!p_vkCreateInstance) return vk_fail("missing vkCreateInstance");
    // This lookup and the next only check that the commands exist; the returned pointers are not
    // kept.
    if (!instance_proc(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"))
        return vk_fail("missing vkEnumerateInstanceExtensionProperties");
    if (!instance_proc(VK_NULL_HANDLE, "vkEnumerateInstanceLayerProperties"))
        return vk_fail("missing vkEnumerateInstanceLayerProperties");

    Uint32 sdl_count = 0;
    const char *const *sdl_names = SDL_Vulkan_GetInstanceExtensions(&sdl_count);
    if (!sdl_names) return vk_fail("SDL_Vulkan_GetInstanceExtensions failed");
    const char *extensions[16]{};
    // The list SDL asks for is cut to the 16 entries the local array can hold.
    const u32 extension_count = std::min<u32>(sdl_count, 16);
    for (u32 i = 0; i < extension_count; ++i) extensions[i] = sdl_names[i];

    VkApplicationInfo app{};

    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "vexilcast";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &app;
    instance_info.enabledExtensionCount = extension_count;
    instance_info.ppEnabledExtensionNames = extensions;
    if (p_vkCreateInstance(&instance_info, nullptr, &s_instance) != VK_SUCCESS) {
        s_instance = VK_NULL_HANDLE;
        return vk_fail("vkCreateInstance failed");
    }
    if (!resolve_instance_commands()) return 0;
    // The surface has to exist before pick_device, which asks each queue family whether it can
    // present to it.
    if (!SDL_Vulkan_CreateSurface(window, s_instance, nullptr, &s_surface)) {
        s_surface = VK_NULL_HANDLE;
        return vk_fail("SDL_Vulkan_CreateSurface failed");
    }
    if (!pick_device()) return 0;

    // One queue from one family does everything: uploads, drawing and presenting. Images and
    // buffers can therefore use exclusive sharing with no ownership transfers between families.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = s_qfam;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    const char *device_extension = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.enabledExtensionCount = 1;
    device_info.ppEnabledExtensionNames = &device_extension;
    if (p_vkCreateDevice(s_phys, &device_info, nullptr, &s_dev) != VK_SUCCESS) {
        s_dev = VK_NULL_HANDLE;
        return vk_fail("vkCreateDevice failed");
    }
    if (!resolve_device_commands()) {
        // Nothing was made on the device yet, and shutdown needs every command.
        if (p_vkDestroyDevice) p_vkDestroyDevice(s_dev, nullptr);
        s_dev = VK_NULL_HANDLE;
        return 0;
    }

    p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.queueFamilyIndex = s_qfam;
    // This flag lets each frame's command buffer be reset on its own. The work pool below goes
    // without it, because vk_gpu_sync_internal resets that pool as a whole.
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    if (p_vkCreateCommandPool(s_dev, &pool_info, nullptr, &s_cmd_pool) != VK_SUCCESS) {
        s_cmd_pool = VK_NULL_HANDLE;
        return vk_fail("vkCreateCommandPool failed");
    }
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (p_vkCreateCommandPool(s_dev, &pool_info, nullptr, &s_work_pool) != VK_SUCCESS) {
        s_work_pool = VK_NULL_HANDLE;
        return vk_fail("vkCreateCommandPool(work) failed");
    }
    if (!create_swapchain()) return 0;

    VkCommandBufferAllocateInfo cb_info{};

    cb_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cb_info.commandPool = s_cmd_pool;
    cb_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cb_info.commandBufferCount = FRAME_SLOTS;
    if (p_vkAllocateCommandBuffers(s_dev, &cb_info, s_cmd) != VK_SUCCESS) {
        // Clears the handles so that none left by the failed call can be taken for a real command
        // buffer.
        std::memset(s_cmd, 0, sizeof s_cmd);
        return vk_fail("vkAllocateCommandBuffers failed");
    }
    for (int slot = 0; slot < FRAME_SLOTS; ++slot) {
        VkSemaphoreCreateInfo sem_info{};
        sem_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkFenceCreateInfo fence_info{};
        fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        // The fences start signalled, so waiting on a slot that has never been submitted returns
        // at once instead of blocking forever.
        fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        // If one of the three calls fails, objects made earlier stay in their arrays, and shutdown
        // destroys the ones that are not null.
        if (p_vkCreateSemaphore(s_dev, &sem_info, nullptr, &s_sem_acquire[slot]) != VK_SUCCESS ||
            p_vkCreateSemaphore(s_dev, &sem_info, nullptr, &s_sem_render[slot]) != VK_SUCCESS ||
            p_vkCreateFence(s_dev, &fence_info, nullptr, &s_fence[slot]) != VK_SUCCESS)
            return vk_fail("sync object creation failed");
    }

    if (!create_vram_image()) return 0;
    // The clear is only recorded here. It reaches the GPU when vk_gpu_sync_internal submits the
    // work stream, along with anything else recorded by then.
    VkCommandBuffer cb = begin_work();
    if (!cb) return 0;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    // Leaves VRAM ready to be copied from. Later users go through img_to with s_vram_layout, so
    // they need not know which layout it was left in.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;

    if (!create_render_targets()) return 0;
    // Set only once every step has succeeded; shutdown clears it again.
    s_ctx_ok = 1;
    // vk_fail serves as a plain log line here, and its 0 is ignored.
    vk_fail("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    return 1;
}

// The images belong to the swapchain and go with it, so their handles are only zeroed. The GPU
// must be idle, and anything built on those images must already be released.
void destroy_swapchain() {
    if (s_swapchain) p_vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
    s_swapchain = VK_NULL_HANDLE;
    std::memset(s_sc_images, 0, sizeof s_sc_images);
    s_sc_count = 0;
}

// The pipeline stage and the kind of memory access that make up one side of a layout barrier.
struct AccessAt {
    VkPipelineStageFlags stage;
    VkAccessFlags access;
};

// Maps a layout to the work that may touch an image in it. img_to uses it twice: for the old
// layout, what to wait for, and for the new one, what to hold back.
AccessAt access_of(VkImageLayout layout) {
    switch (layout) {
        case VK_IMAGE_LAYOUT_GENERAL:
            return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
        case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
            return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
            return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
        // Covers the undefined layout: there is no earlier write to wait for, so the access mask
        // is empty.
        default: return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    }
}

}  // namespace

// Prints the text and returns 0, so a caller can report and fail in one statement. The flush gets
// the line out even if the program dies soon after.
int vk_fail(const char *text) {
    fmt::print("vexilcast: vulkan: {}\n", text);
    std::fflush(stdout);
    return 0;
}

void vk_set_proc_filter(VkProcFilter filter) { s_proc_filter = filter; }

// Returns the lowest index that the resource allows and that has all the wanted flags, or -1. With
// type_bits 0b0110, where type 1 lacks a flag and type 2 has them all, the result is 2.
int find_memory_type(u32 type_bits, VkMemoryPropertyFlags wanted) {
    for (u32 i = 0; i < s_memprops.memoryTypeCount; ++i)
        if ((type_bits & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & wanted) == wanted) return int(i);
    return -1;
}

// Makes a single-mip, single-layer 2D image in device-local memory and binds it at offset 0. If a
// step after image creation fails, *image still holds the image and the caller still owns it. The
// texts let each caller name its own failures.
int make_bound_image(VkFormat format, u32 width, u32 height, VkImageUsageFlags usage, VkImage *image,
                     VkDeviceMemory *memory, const ImageFailureTexts &texts) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s_dev, &info, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return vk_fail(texts.create);
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, *image, &req);
    const int type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Checked before the cast to u32, which would turn -1 into a huge index.
    if (type < 0) return vk_fail(texts.no_memory_type);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = u32(type);
    if (p_vkAllocateMemory(s_dev, &alloc, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return vk_fail(texts.alloc);
    }
    p_vkBindImageMemory(s_dev, *image, *memory, 0);
    return 1;
}

int make_image(VkFormat format, u32 width, u32 height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage *image, VkDeviceMemory *memory, VkImageView *view) {
    if (!make_bound_image(format, width, height, usage, image, memory,
                          {"image create failed", "image memory alloc failed", "image memory alloc failed"}))
        return 0;
    // Passing null for view asks for an image without one, and that counts as success.
    if (!view) return 1;
    VkImageViewCreateInfo view_info{};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = *image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    view_info.subresourceRange = {aspect, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &view_info, nullptr, view) != VK_SUCCESS) {
        *view = VK_NULL_HANDLE;
        return vk_fail("image view failed");
    }
    return 1;
}

namespace {

// A buffer in host-visible, host-coherent memory, mapped whole; undoes what
// it made when a step fails.
int make_mapped_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer *buffer, VkDeviceMemory *memory,
                       void **mapping, const char *buffer_failure, const char *memory_failure) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    *mapping = nullptr;
    if (p_vkCreateBuffer(s_dev, &info, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return buffer_failure ? vk_fail(buffer_failure) : 0;
    }
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s_dev, *buffer, &req);
    // Host-coherent memory makes CPU writes through the mapping visible without flush calls, and
    // nothing in this code flushes.
    const int type =
        find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = u32(type);
    // The type test comes first, so the index made from -1 never reaches vkAllocateMemory. A null
    // failure text makes the function fail without printing.
    if (type < 0 || p_vkAllocateMemory(s_dev, &alloc, nullptr, memory) != VK_SUCCESS) {
        p_vkDestroyBuffer(s_dev, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        return memory_failure ? vk_fail(memory_failure) : 0;
    }
    if (p_vkBindBufferMemory(s_dev, *buffer, *memory, 0) != VK_SUCCESS ||
        p_vkMapMemory(s_dev, *memory, 0, VK_WHOLE_SIZE, 0, mapping) != VK_SUCCESS) {
        p_vkDestroyBuffer(s_dev, *buffer, nullptr);
        p_vkFreeMemory(s_dev, *memory, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        *mapping = nullptr;
        return memory_failure ? vk_fail(memory_failure) : 0;
    }
    return 1;
}

// Takes null handles, so a partly made buffer can be passed in. The buffer goes before the memory
// it is bound to.
void free_mapped_buffer(VkBuffer buffer, VkDeviceMemory memory, bool mapped) {
    if (mapped && memory) p_vkUnmapMemory(s_dev, memory);
    if (buffer) p_vkDestroyBuffer(s_dev, buffer, nullptr);
    if (memory) p_vkFreeMemory(s_dev, memory, nullptr);
}

// Finds the cache slot that owns a buffer. Empty slots hold a null buffer, and the first test
// keeps a null argument from matching one of them.
StagingEntry *cached_entry(VkBuffer buffer) {
    for (StagingEntry &entry : s_staging_cache)
        if (entry.buffer && entry.buffer == buffer) return &entry;
    return nullptr;
}

}  // namespace

// For buffers outside the staging cache; pair it with free_host_buffer. It fails silently, so the
// caller has to report.
int make_host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer *buffer, VkDeviceMemory *memory,
                     void **mapping) {
    return make_mapped_buffer(size, usage, buffer, memory, mapping, nullptr, nullptr);
}

void free_host_buffer(VkBuffer buffer, VkDeviceMemory memory) { free_mapped_buffer(buffer, memory, true); }

int create_buffer_mapped(VkDeviceSize size, VkBuffer *buffer, VkDeviceMemory *memory, void **mapping) {
    return make_mapped_buffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, buffer, memory, mapping, "vertex buffer failed",
                              "vertex buffer memory failed");
}

// Hands out a mapped transfer buffer, reusing an idle cached one when it is large enough. A reused
// buffer may be larger than asked for and still holds its old bytes. Give it back with
// staging_release, or with staging_release_after_work if recorded commands use it.
int make_staging(VkDeviceSize size, VkBuffer *buffer, VkDeviceMemory *memory, void **mapping) {
    // While this counter is above zero, each call uses one up and fails before the cache or the
    // perf counters are touched.
    if (s_staging_fail_next > 0) {
        --s_staging_fail_next;
        return 0;
    }
    StagingEntry *best = nullptr;
    // Best fit: the smallest idle entry that is big enough. With idle entries of 64, 256 and 128
    // KB, a request for 100 KB takes the 128 KB one and leaves the 256 KB one for larger requests.
    for (StagingEntry &entry : s_staging_cache)
        if (entry.buffer && !entry.in_use && entry.size >= size && (!best || entry.size < best->size)) best = &entry;
    if (best) {
        best->in_use = 1;
        *buffer = best->buffer;
        *memory = best->memory;
        *mapping = best->mapping;
        return 1;
    }
    if (!make_mapped_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory,
                            mapping, nullptr, nullptr))
        return 0;
    s_perf_cur.alloc += 1;
    // Whole kilobytes, rounded down, so a 1000-byte buffer adds 0 here but still counts as one
    // allocation.
    s_perf_cur.alloc_kb += u32(size >> 10);
    // The new buffer takes the first empty slot, already marked in use. With no empty slot it
    // stays outside the cache, and staging_release later frees it for real.
    for (StagingEntry &entry : s_staging_cache)
        if (!entry.buffer) {
            entry = {*buffer, *memory, size, *mapping, 1};
            break;
        }
    return 1;
}

// Makes a cached buffer available to the next make_staging, which may overwrite it at once, so the
// GPU must be done with it. A buffer outside the cache is freed here.
void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    if (StagingEntry *entry = cached_entry(buffer)) {
        entry->in_use = 0;
        return;
    }
    free_mapped_buffer(buffer, memory, true);
}

// Frees the buffer even if it is cached, and empties its slot so a later allocation can use it.
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    if (StagingEntry *entry = cached_entry(buffer)) {
        free_mapped_buffer(entry->buffer, entry->memory, entry->mapping != nullptr);
        *entry = {};
        return;
    }
    free_mapped_buffer(buffer, memory, true);
}

// Queues a buffer that recorded commands still read or write; the next vk_gpu_sync_internal
// releases it. If the list is full, this call syncs first, which ends the open command buffer, so
// callers must fetch a new one from begin_work before recording more.
void staging_release_after_work(VkBuffer buffer, VkDeviceMemory memory) {
    if (s_pending_n >= PENDING_RELEASE_MAX) vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buffer;
    s_pending_mem[s_pending_n] = memory;
    ++s_pending_n;
}

// Returns the one open command buffer that all work outside the frame buffers shares, starting it
// on first use. Commands run in the order they were recorded. The handle is good only until the
// next vk_gpu_sync_internal, so fetch it again rather than keep it. Returns null without a device
// or when Vulkan refuses.
VkCommandBuffer begin_work() {
    s_perf_cur.oneshot += 1;
    if (s_work_cb) return s_work_cb;
    if (!s_dev || !s_work_pool) return VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = s_work_pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (p_vkAllocateCommandBuffers(s_dev, &info, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (p_vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) return VK_NULL_HANDLE;
    // Stored only after recording has begun, so a failed begin is never handed out by a later
    // call.
    s_work_cb = cb;
    return cb;
}

// Submits the open work, waits for the queue to go idle, then recycles what the GPU was using: the
// work pool, queued staging buffers and vertex space. With nothing open or pending it skips the
// wait but still does the rest. Every command buffer from begin_work is dead afterwards.
void vk_gpu_sync_internal() {
    if (!s_dev) return;
    s_perf_cur.sync += 1;
    if (s_work_cb) {
        p_vkEndCommandBuffer(s_work_cb);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &s_work_cb;
        p_vkQueueSubmit(s_queue, 1, &submit, VK_NULL_HANDLE);
        s_perf_cur.submit += 1;
        // Cleared so that the next begin_work starts a new command buffer instead of recording
        // into a submitted one.
        s_work_cb = VK_NULL_HANDLE;
        // Whatever was submitted is waited for: its pool is reset (or destroyed) next.
        s_work_pending = 1;
    }
    if (s_work_pending) {
        const u64 start = now_us();
        p_vkQueueWaitIdle(s_queue);
        s_perf_cur.wait_us += u32(now_us() - start);
        // A pool may be reset only when none of its command buffers is still running, so this has
        // to follow the wait.
        p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        s_work_pending = 0;
    }
    // Must come after the wait. Released earlier, a buffer could be handed out by make_staging and
    // overwritten while the GPU still reads it.
    for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    s_ds_blit_idx = 0;
    // The GPU has read every vertex: a batch being collected moves to the buffer start.
    if (s_vbase && s_vbuf_map) {
        // With base 10 and 30 vertices collected, vertices 10 to 39 move to 0 to 29. The two
        // ranges overlap, which is why this is memmove and not memcpy.
        if (s_vcount)
            std::memmove(s_vbuf_map, static_cast<u8 *>(s_vbuf_map) + size_t(s_vbase) * GEO_VERTEX_BYTES,
                         size_t(s_vcount) * GEO_VERTEX_BYTES);
        s_vbase = 0;
    }
    // The same move for the second vertex buffer, which has its own base, count and vertex size.
    if (s_tbase && s_tbuf_map) {
        if (s_tcount)
            std::memmove(s_tbuf_map, static_cast<u8 *>(s_tbuf_map) + size_t(s_tbase) * TEX_VERTEX_BYTES,
                         size_t(s_tcount) * TEX_VERTEX_BYTES);
        s_tbase = 0;
    }
}

// Records a barrier from the tracked layout to the new one and updates the tracker. The tracker
// changes at recording time, so transitions of one image must be recorded in the order they will
// run. If the layout already matches, nothing is recorded, and the call then orders nothing.
void img_to(VkCommandBuffer cb, VkImage image, int *layout_cell, VkImageLayout new_layout) {
    const auto old_layout = VkImageLayout(*layout_cell);
    if (old_layout == new_layout) return;
    const AccessAt from = access_of(old_layout), to = access_of(new_layout);
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = from.access;
    barrier.dstAccessMask = to.access;
    barrier.oldLayout = old_layout;
    barrier.newLayout = new_layout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, from.stage, to.stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    *layout_cell = int(new_layout);
}

// Builds the swapchain from what the surface reports now and fills s_sc_format, s_sc_extent and
// the image list. It overwrites s_swapchain, so destroy_swapchain has to run first when one
// exists.
int create_swapchain() {
    VkSurfaceCapabilitiesKHR caps{};
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
    VkSurfaceFormatKHR formats[16]{};
    u32 format_count = 16;
    if (p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &format_count, formats) < 0) format_count = 0;
    s_sc_format = format_count ? formats[vk_choose_surface_format(formats, int(format_count))].format
                               : VK_FORMAT_B8G8R8A8_UNORM;
    // Taken from the same entry as the format, because a surface supports formats and colour
    // spaces only in the pairs it lists.
    const VkColorSpaceKHR colour_space =
        format_count ? formats[vk_choose_surface_format(formats, int(format_count))].colorSpace
                     : VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    s_sc_extent = caps.currentExtent;
    // This special width means the surface has no size of its own and takes the swapchain's, so
    // the window's size in pixels is used.
    if (caps.currentExtent.width == 0xFFFFFFFFu) {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(s_win, &w, &h);
        s_sc_extent = {u32(w), u32(h)};
    }
    VkPresentModeKHR modes[8]{};
    u32 mode_count = 8;
    if (p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &mode_count, modes) < 0) mode_count = 0;

    VkSwapchainCreateInfoKHR info{};

    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = s_surface;
    info.minImageCount = vk_choose_image_count(caps.minImageCount, caps.maxImageCount);
    info.imageFormat = s_sc_format;
    info.imageColorSpace = colour_space;
    info.imageExtent = s_sc_extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // The requested mode is read here and nowhere else in this code, so a change takes effect only
    // when a swapchain is next created.
    info.presentMode = vk_choose_present_mode(s_present_mode_req, modes, int(mode_count));
    info.clipped = VK_TRUE;
    if (p_vkCreateSwapchainKHR(s_dev, &info, nullptr, &s_swapchain) != VK_SUCCESS) {
        s_swapchain = VK_NULL_HANDLE;
        return vk_fail("vkCreateSwapchainKHR failed");
    }
    // Goes in as the capacity of s_sc_images and comes back as the number of images written.
    s_sc_count = MAX_SWAPCHAIN_IMAGES;
    if (p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &s_sc_count, s_sc_images) < 0) s_sc_count = 0;
    return 1;
}

// The order matters: wait until no image is in use, release what is built on the images, then
// destroy the swapchain before making a new one on the same surface. If creation fails,
// s_swapchain stays null.
int recreate_swapchain() {
    if (!s_dev) return 0;
    p_vkDeviceWaitIdle(s_dev);
    pp_release_swapchain();
    destroy_swapchain();
    return create_swapchain();
}

}  // namespace vkr

using namespace vkr;

int vk_renderer_init_context(SDL_Window *window) {
    // Clears away an earlier context, including one whose start-up stopped halfway, so init_steps
    // begins with empty handles.
    if (s_dev || s_instance || s_lib_loaded) vk_renderer_shutdown();
    return init_steps(window);
}

// Only stores the request. Call it before start-up, or follow it with recreate_swapchain.
void vk_renderer_set_present_mode(int mode) { s_present_mode_req = mode; }

// Tears down in reverse order of dependency and tests handles before destroying them, so it also
// works after a partial start-up or when called twice.
void vk_renderer_shutdown() {
    if (s_dev) {
        p_vkDeviceWaitIdle(s_dev);
        pp_release_swapchain();
        pp_release_device_objects();
        // Runs any work still recorded and returns queued staging buffers to the cache, so the
        // loop below finds them there. It needs the work pool, which is destroyed further down.
        vk_gpu_sync_internal();
        present_release_resources();
        // Destroys entries even if they are still marked in use; the device is idle by now.
        for (StagingEntry &entry : s_staging_cache)
            if (entry.buffer) staging_destroy(entry.buffer, entry.memory);
        wide_free_all();
        destroy_render_targets();
        for (int slot = 0; slot < FRAME_SLOTS; ++slot) {
            if (s_sem_acquire[slot]) p_vkDestroySemaphore(s_dev, s_sem_acquire[slot], nullptr);
            if (s_sem_render[slot]) p_vkDestroySemaphore(s_dev, s_sem_render[slot], nullptr);
            if (s_fence[slot]) p_vkDestroyFence(s_dev, s_fence[slot], nullptr);
            s_sem_acquire[slot] = s_sem_render[slot] = VK_NULL_HANDLE;
            s_fence[slot] = VK_NULL_HANDLE;
        }
        pp_release_swapchain();
        destroy_swapchain();
        // The frame command buffers go with their pool.
        if (s_work_pool) p_vkDestroyCommandPool(s_dev, s_work_pool, nullptr);
        if (s_cmd_pool) p_vkDestroyCommandPool(s_dev, s_cmd_pool, nullptr);
        s_work_pool = s_cmd_pool = VK_NULL_HANDLE;
        s_work_cb = VK_NULL_HANDLE;
        std::memset(s_cmd, 0, sizeof s_cmd);
        if (p_vkDestroyDevice) p_vkDestroyDevice(s_dev, nullptr);
        s_dev = VK_NULL_HANDLE;
    }
    // A start-up that failed before the device leaves the surface and instance.
    if (s_surface && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    s_surface = VK_NULL_HANDLE;
    // The surface was made from the instance, so the instance goes after it, and the loader
    // library goes last.
    if (s_instance && p_vkDestroyInstance) p_vkDestroyInstance(s_instance, nullptr);
    s_instance = VK_NULL_HANDLE;
    if (s_lib_loaded) SDL_Vulkan_UnloadLibrary();
    s_lib_loaded = 0;
    // The library is unloaded, so these pointers must not be called again. The next start-up
    // resolves them afresh.
    clear_entry_points();
    s_get_instance_proc = nullptr;
    s_phys = VK_NULL_HANDLE;
    s_queue = VK_NULL_HANDLE;
    s_win = nullptr;
    // The rest returns the frame, view and pending-work state to zero, so a later start-up does
    // not inherit values from this context.
    s_frame_idx = 0;
    s_wide_w = s_wide_offset = 0;
    s_view_enabled = s_view_shift = s_view_pad_left = s_view_pad_right = 0;
    s_geo_mirror_suppress = 0;
    s_work_pending = 0;
    s_pending_n = 0;
    s_ctx_ok = 0;
    s_ready = 0;
    reset_draw_state();
}
