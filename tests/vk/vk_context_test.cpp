// The renderer on Mesa's lavapipe under the test display, with the
// validation layer on: start-up and its texts, the VRAM image, the pipeline
// cache, shutdown and a second start, swapchain re-creation, the failures
// that stop start-up, and the staging cache with its pending list.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_temp_dir.h"
#include "vk_lavapipe.h"
#include "vk_internal.h"

namespace vk_context_test {

using namespace vkr;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Counts matches that don't overlap, as the search resumes behind the whole match: "aa" is found
// twice in "aaaa". The part must not be empty, or the position would never advance and the loop
// would not end.
int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

using vk_lavapipe::read_file;

// Wrapped commands: a test names what the getter should answer instead.
const char *s_missing_command = nullptr;
// How many coming pipeline creations fail. The wrapper counts it down, and at 0 calls go through
// to the driver again.
int s_pipeline_failures = 0;
// The driver's own entry points, stored by test_filter in the same step that hands out the
// wrapper, so a wrapper can't run before its target is known.
PFN_vkCreateGraphicsPipelines s_real_create_pipelines = nullptr;
PFN_vkDestroyBuffer s_real_destroy_buffer = nullptr;
// Handles given to the wrapped destroy call since SetUp, in call order and with repeats, so a test
// can tell "destroyed once" from "kept".
std::vector<VkBuffer> s_destroyed_buffers;

// Stands in front of the driver's pipeline creation. While failures are left it answers with an
// error and never reaches the driver, so nothing is created that would need destroying.
VkResult VKAPI_CALL failing_create_pipelines(VkDevice device, VkPipelineCache cache, uint32_t count,
                                             const VkGraphicsPipelineCreateInfo *infos,
                                             const VkAllocationCallbacks *allocator, VkPipeline *pipelines) {
    if (s_pipeline_failures > 0) {
        --s_pipeline_failures;
        // Vulkan sets the handle of a pipeline that failed to null, so the renderer sees the same
        // outputs as after a real failure.
        for (uint32_t i = 0; i < count; ++i) pipelines[i] = VK_NULL_HANDLE;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return s_real_create_pipelines(device, cache, count, infos, allocator, pipelines);
}

// Notes the handle before passing the call on, so the object is still destroyed and the validation
// layer sees no leak.
void VKAPI_CALL counting_destroy_buffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks *allocator) {
    s_destroyed_buffers.push_back(buffer);
    s_real_destroy_buffer(device, buffer, allocator);
}

// The renderer passes each command name with the address it found, and uses what comes back. The
// missing-command test runs first, so it wins over a wrapper. A command that did not resolve stays
// null, since a wrapper for it would have nothing to call.
PFN_vkVoidFunction test_filter(const char *name, PFN_vkVoidFunction resolved) {
    if (s_missing_command && std::strcmp(name, s_missing_command) == 0) return nullptr;
    if (resolved && std::strcmp(name, "vkCreateGraphicsPipelines") == 0) {
        s_real_create_pipelines = reinterpret_cast<PFN_vkCreateGraphicsPipelines>(resolved);
        return reinterpret_cast<PFN_vkVoidFunction>(failing_create_pipelines);
    }
    if (resolved && std::strcmp(name, "vkDestroyBuffer") == 0) {
        s_real_destroy_buffer = reinterpret_cast<PFN_vkDestroyBuffer>(resolved);
        return reinterpret_cast<PFN_vkVoidFunction>(counting_destroy_buffer);
    }
    return resolved;
}

// Brings up SDL and the backend's CPU side but not the renderer: each test opens its window and
// calls start() itself, because scale, window kind and expected result differ. Every test also
// passes or fails on the validation log, which has to be empty at the end.
class VkContext : public testing::Test {
protected:
    void SetUp() override {
        dir = vx_test_process_dir("vk_context_test_");
        log_path = dir / "validation.log";
        vk_lavapipe::use_lavapipe(dir, log_path);
        // These globals outlive a test, and one stopped by an ASSERT may leave them set, so each
        // test begins by resetting them. The filter must be in place before start(), which is when
        // the commands are looked up.
        s_missing_command = nullptr;
        s_pipeline_failures = 0;
        s_destroyed_buffers.clear();
        vk_set_proc_filter(test_filter);
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        // The vector gets its full size when the fixture is built and is not resized, so this
        // pointer stays good for the whole test.
        VK_BACKEND.init(vram.data());
    }
    // Takes things down in reverse: the renderer's surface belongs to the window, and the window
    // to SDL. Tests that already shut the renderer down get a second call here, so
    // vk_renderer_shutdown has to accept having nothing left to release.
    void TearDown() override {
        vk_renderer_shutdown();
        vk_set_proc_filter(nullptr);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        // A failure case that stopped early could leave a bad library path behind, which would
        // break the next test in the same process.
        unsetenv("SDL_VULKAN_LIBRARY");
        // Undestroyed objects are reported when the instance goes.
        const std::string messages = read_file(log_path);
        // A log that does not exist has to read as empty too: ValidationMessagesReachTheLog
        // deletes its file before getting here.
        EXPECT_EQ(messages, "") << "validation messages";
    }
    // ASSERT_NE needs a void function and leaves only this helper, not the calling test. TearDown
    // destroys the window unless the test has done so and set the pointer back to null.
    void open_window(bool vulkan = true) {
        window = SDL_CreateWindow("vk test", 320, 240, SDL_WINDOW_HIDDEN | (vulkan ? SDL_WINDOW_VULKAN : 0));
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    // Starts the renderer and returns what it printed.
    std::string start(int scale, int *result) {
        // The scale comes before the context because the VRAM image is created at 1024 by 512
        // times the scale.
        VK_BACKEND.set_scale(scale);
        // The result goes out through the pointer so that the captured text can be the return
        // value, which the tests print when a start goes wrong.
        testing::internal::CaptureStdout();
        *result = vk_renderer_init_context(window);
        return testing::internal::GetCapturedStdout();
    }
    std::filesystem::path dir, log_path;
    SDL_Window *window = nullptr;
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
};

// Copies recorded into staging memory become readable once this returns.
void run_for_host(VkCommandBuffer cb) {
    // The barrier makes the copied bytes visible to the CPU and has to be recorded behind the copy
    // in the same command buffer. Waiting for the GPU alone does not promise that visibility.
    transfer_to_host_barrier(cb);
    // Without this flag the synchronisation point would take the stream as empty and submit
    // nothing. The buffer passed in must be the open one from begin_work, as that is the one
    // submitted.
    s_work_pending = 1;
    vk_gpu_sync_internal();
}

// The VRAM image as 8-bit RGBA, through a staging buffer and the work stream.
std::vector<u8> read_vram_image() {
    // Returns four bytes per pixel at the current scale, or an empty vector when no staging memory
    // could be had, so callers check the size first. The VRAM image is left in the transfer-source
    // layout, which s_vram_layout records for the next user.
    const u32 width = u32(1024 * s_scale), height = u32(512 * s_scale);
    // Widened before multiplying, so the product is 64-bit. At scale 4 it is 4096 * 2048 * 4 =
    // 33,554,432 bytes.
    const VkDeviceSize size = VkDeviceSize(width) * height * 4;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapping = nullptr;
    if (!make_staging(size, &buffer, &memory, &mapping)) return {};
    // A recognisable filling: if the copy never ran, the caller would see 0xA5 bytes and not zeros
    // that look like a cleared image.
    std::memset(mapping, 0xA5, size_t(size));
    VkCommandBuffer cb = begin_work();
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The row length and image height stay 0, which means tightly packed rows, so a pixel is found
    // at (y * width + x) * 4.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    p_vkCmdCopyImageToBuffer(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    run_for_host(cb);
    std::vector<u8> pixels(static_cast<const u8 *>(mapping), static_cast<const u8 *>(mapping) + size);
    // Only after the pixels are copied out, since a released buffer may be handed to the next
    // request together with its mapping.
    staging_release(buffer, memory);
    return pixels;
}

// Starts twice on one window, so the second start also shows that the first shutdown let go of the
// window's surface.
TEST_F(VkContext, StartsAtScaleOneAndFourWithAClearedVramImage) {
    open_window();
    for (int scale : {1, 4}) {
        int ok = 0;
        const std::string out = start(scale, &ok);
        ASSERT_EQ(ok, 1) << out;
        EXPECT_TRUE(has(out, "vexilcast: vulkan: device = ")) << out;
        EXPECT_TRUE(has(out, "vexilcast: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"))
            << out;
        // The device line and the ready line, and nothing more: a warning with the same prefix
        // would raise the count to 3.
        EXPECT_EQ(count_of(out, "vexilcast: vulkan: "), 2) << out;
        EXPECT_EQ(s_ctx_ok, 1);
        EXPECT_EQ(s_ready, 1);
        // Vulkan requires a device to support at least one of these two formats as a depth-stencil
        // attachment, and both carry the 8 stencil bits.
        EXPECT_TRUE(s_ds_format == VK_FORMAT_D24_UNORM_S8_UINT || s_ds_format == VK_FORMAT_D32_SFLOAT_S8_UINT);
        EXPECT_NE(s_vbuf_map, nullptr);
        EXPECT_NE(s_tbuf_map, nullptr);
        EXPECT_NE(s_pipe_pack, VK_NULL_HANDLE);
        // The layouts start-up leaves behind: the mirror ready to be sampled, the VRAM image ready
        // to be copied from. The trackers are plain ints, hence the casts.
        EXPECT_EQ(s_raw_layout, int(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
        EXPECT_EQ(s_vram_layout, int(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL));
        const std::vector<u8> pixels = read_vram_image();
        ASSERT_EQ(pixels.size(), size_t(1024 * scale) * size_t(512 * scale) * 4) << "scale " << scale;
        // The fixture's VRAM is all zero words, and a zero word becomes zero in all four channels,
        // alpha included, because its mask bit is clear.
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](u8 v) { return v == 0; })) << "scale " << scale;
        // Shut down inside the loop, as the next scale needs images of another size.
        vk_renderer_shutdown();
    }
}

TEST_F(VkContext, EveryPipelineBuildsAndASecondStartLeavesNothingBehind) {
    open_window();
    for (int round = 0; round < 2; ++round) {
        int ok = 0;
        const std::string out = start(1, &ok);
        ASSERT_EQ(ok, 1) << out;
        // Start-up's whole-VRAM upload builds the two blits it draws with.
        const int at_start = 1;
        // Counts the slots that hold a pipeline before this test asks for one, so the later totals
        // can be worked out.
        EXPECT_EQ(std::count_if(std::begin(s_pipe_cache), std::end(s_pipe_cache), [](VkPipeline p) { return p; }),
                  at_start);
        // The count above is 1, so this slot holds the only cached pipeline that start-up made.
        EXPECT_NE(s_pipe_cache[pipeline_slot(2, 0, 0, 0)], VK_NULL_HANDLE);
        // Every combination on the first start; the second shows the cache fills again.
        const int kinds = round == 0 ? 3 : 1, blends = round == 0 ? 5 : 1;
        // Handles of different pipelines differ, so the size of this set shows whether two
        // combinations ended up sharing a slot.
        std::set<VkPipeline> built;
        for (int kind = 0; kind < kinds; ++kind)
            for (int blend = 0; blend < blends; ++blend)
                for (int stencil = 0; stencil < 3; ++stencil)
                    for (int off = 0; off < 2; ++off) {
                        const VkPipeline pipeline = get_pipeline(kind, blend, stencil, off);
                        ASSERT_NE(pipeline, VK_NULL_HANDLE) << kind << " " << blend << " " << stencil << " " << off;
                        // The same handle on the second call shows that it came out of the cache
                        // and was not built again.
                        EXPECT_EQ(get_pipeline(kind, blend, stencil, off), pipeline) << "cached";
                        built.insert(pipeline);
                    }
        // The first round builds 3 * 5 * 3 * 2 = 90 combinations, the second only 1 * 1 * 6 = 6.
        EXPECT_EQ(built.size(), size_t(kinds * blends * 6));
        // In the first round the 90 combinations include the slot start-up had filled, so nothing
        // is added. In the second only kind 0 is built, and start-up's kind 2 pipeline comes on
        // top: 6 + 1 = 7.
        EXPECT_EQ(std::count_if(std::begin(s_pipe_cache), std::end(s_pipe_cache), [](VkPipeline p) { return p; }),
                  kinds * blends * 6 + (round == 0 ? 0 : at_start));
        using Args = std::array<int, 4>;
        // Each set has one argument just outside its range, at the end or below zero. They must be
        // refused before a slot is worked out, or the cache would be read at a wrong index or
        // outside its array.
        for (const Args &bad : {Args{3, 0, 0, 0}, Args{0, 5, 0, 0}, Args{0, 0, 3, 0}, Args{0, 0, 0, 2}, Args{-1, 0, 0, 0}})
            EXPECT_EQ(get_pipeline(bad[0], bad[1], bad[2], bad[3]), VK_NULL_HANDLE);
        vk_renderer_shutdown();
        // The second round starts from these globals, so a handle left over here would belong to a
        // device that is gone.
        EXPECT_EQ(s_dev, VK_NULL_HANDLE);
        EXPECT_EQ(s_instance, VK_NULL_HANDLE);
        EXPECT_EQ(s_ready, 0);
        EXPECT_EQ(s_ctx_ok, 0);
        EXPECT_TRUE(std::none_of(std::begin(s_pipe_cache), std::end(s_pipe_cache), [](VkPipeline p) { return p; }));
        // Staging buffers go with their device. An entry that survived could be handed out after
        // the next start.
        EXPECT_TRUE(std::none_of(std::begin(s_staging_cache), std::end(s_staging_cache),
                                 [](const StagingEntry &e) { return e.buffer; }));
    }
}

// Calls recreate_swapchain directly, so the new size is tested without presenting a frame.
TEST_F(VkContext, ResizedWindowGetsItsNewExtentOnRecreation) {
    open_window();
    int ok = 0;
    const std::string out = start(1, &ok);
    ASSERT_EQ(ok, 1) << out;
    // The first swapchain follows the size given in open_window, which makes the change below
    // visible.
    EXPECT_EQ(s_sc_extent.width, 320u);
    EXPECT_EQ(s_sc_extent.height, 240u);
    ASSERT_TRUE(SDL_SetWindowSize(window, 640, 400)) << SDL_GetError();
    // A window system may apply a new size later. The wait makes sure that the surface reports 640
    // by 400 when the swapchain is built from it.
    SDL_SyncWindow(window);
    ASSERT_EQ(recreate_swapchain(), 1);
    EXPECT_EQ(s_sc_extent.width, 640u);
    EXPECT_EQ(s_sc_extent.height, 400u);
    // The number of images is partly the driver's choice, so only the lower bound is checked.
    EXPECT_GE(s_sc_count, 1u);
    EXPECT_NE(s_swapchain, VK_NULL_HANDLE);
}

// Start-up leaves a single pipeline in the cache, in another slot, so the one asked for here has
// to be created and meets the injected failures.
TEST_F(VkContext, AFailedPipelineCreationLeavesTheSlotEmptyAndTheNextUseBuildsIt) {
    open_window();
    int ok = 0;
    const std::string out = start(1, &ok);
    ASSERT_EQ(ok, 1) << out;
    // Two failures, so that the second call shows whether the first one was remembered.
    s_pipeline_failures = 2;
    testing::internal::CaptureStdout();
    const VkPipeline first = get_pipeline(1, 2, 1, 0);
    const VkPipeline second = get_pipeline(1, 2, 1, 0);
    const std::string failed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, VK_NULL_HANDLE);
    EXPECT_EQ(second, VK_NULL_HANDLE);
    EXPECT_EQ(s_pipe_cache[pipeline_slot(1, 2, 1, 0)], VK_NULL_HANDLE);
    // Two texts mean that creation was tried twice: an empty slot counts as not built yet, not as
    // a lasting failure.
    EXPECT_EQ(count_of(failed, "vexilcast: vulkan: graphics pipeline create failed\n"), 2) << failed;
    const VkPipeline third = get_pipeline(1, 2, 1, 0);
    EXPECT_NE(third, VK_NULL_HANDLE);
    // The failures are used up, so this call reaches the driver, and the slot now holds what it
    // returned.
    EXPECT_EQ(s_pipe_cache[pipeline_slot(1, 2, 1, 0)], third);
}

// One way to make start-up fail. A null missing_command leaves all commands in place, and a null
// vulkan_library leaves SDL to find the library itself.
struct FailureCase {
    const char *what;
    const char *missing_command;
    const char *vulkan_library;
    bool empty_driver_folder;
    const char *text;  // null: any one failure text
};

// Runs the cases in one process, one after the other, so each shutdown after a half-finished start
// must leave a state from which the next start can begin.
TEST_F(VkContext, StartUpFailuresPrintOneTextAndShutDownCleanly) {
    const FailureCase cases[] = {
        {"a missing device command", "vkCmdDispatch", nullptr, false, "missing vkCmdDispatch"},
        {"a missing instance command", "vkGetPhysicalDeviceSurfaceFormatsKHR", nullptr, false,
         "missing vkGetPhysicalDeviceSurfaceFormatsKHR"},
        {"no Vulkan library", nullptr, "/nonexistent", false, "SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)"},
        {"no driver", nullptr, nullptr, true, nullptr},
    };
    const std::filesystem::path empty = dir / "no_drivers";
    std::filesystem::create_directories(empty);
    for (const FailureCase &c : cases) {
        // Read by test_filter while start() looks up the commands. Null lets all of them through
        // again.
        s_missing_command = c.missing_command;
        // SDL reads its environment when it starts.
        SDL_Quit();
        if (c.vulkan_library) setenv("SDL_VULKAN_LIBRARY", c.vulkan_library, 1);
        // The Vulkan loader takes its drivers from this variable. It is set in every case, so the
        // empty folder of one case can't carry over to the next.
        setenv("VK_DRIVER_FILES", c.empty_driver_folder ? empty.c_str() : vk_lavapipe::LAVAPIPE_ICD, 1);
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        // A Vulkan window loads the library itself, and fails without one.
        open_window(!c.vulkan_library && !c.empty_driver_folder);
        // Set to 1 here, unlike in the other tests, so that the 0 below has to come from the
        // failed start itself.
        int ok = 1;
        const std::string out = start(1, &ok);
        EXPECT_EQ(ok, 0) << c.what;
        // The device line is no failure and is taken off. A start that names its device and then
        // fails gives 2 - 1 = 1, and one that fails before that gives 1 - 0 = 1.
        EXPECT_EQ(count_of(out, "vexilcast: vulkan: ") - count_of(out, "vexilcast: vulkan: device = "), 1)
            << c.what << ": " << out;
        if (c.text) {
            EXPECT_TRUE(has(out, std::string("vexilcast: vulkan: ") + c.text + "\n")) << c.what << ": " << out;
        }
        EXPECT_EQ(s_ctx_ok, 0) << c.what;
        // Whatever was created before the failure has to be released here. Leftovers show in the
        // null checks below or as validation messages in TearDown.
        vk_renderer_shutdown();
        EXPECT_EQ(s_dev, VK_NULL_HANDLE) << c.what;
        EXPECT_EQ(s_instance, VK_NULL_HANDLE) << c.what;
        EXPECT_EQ(s_surface, VK_NULL_HANDLE) << c.what;
        // After the shutdown, because the surface was made from this window. The pointer is
        // cleared so that TearDown does not destroy it again.
        SDL_DestroyWindow(window);
        window = nullptr;
        unsetenv("SDL_VULKAN_LIBRARY");
    }
    s_missing_command = nullptr;
}

// Works with the allocation counters and the list of destroyed handles, as these show from outside
// whether a buffer was reused, newly made, kept or dropped.
TEST_F(VkContext, StagingCacheReusesTheSmallestFitAndOverflowsOutsideIt) {
    open_window();
    int ok = 0;
    const std::string out = start(1, &ok);
    ASSERT_EQ(ok, 1) << out;
    struct Held {
        VkBuffer buffer;
        VkDeviceMemory memory;
        void *mapping;
    };
    // Uses EXPECT and not ASSERT because the lambda returns a value. A failed request gives back
    // null handles.
    auto take = [](VkDeviceSize size) {
        Held h{};
        EXPECT_EQ(make_staging(size, &h.buffer, &h.memory, &h.mapping), 1) << size;
        EXPECT_NE(h.mapping, nullptr);
        return h;
    };
    // Start-up's whole-VRAM upload left its buffers pending and then cached; start from an empty cache.
    vk_gpu_sync_internal();
    for (StagingEntry &entry : s_staging_cache)
        if (entry.buffer) staging_destroy(entry.buffer, entry.memory);
    std::vector<Held> released;
    // The order matters: 8,192 comes first and 4,096 last, so taking the first or the last buffer
    // that fits 1,000 bytes would not give the 1,024-byte one, which is released[1].
    for (VkDeviceSize size : {8192, 1024, 4096}) released.push_back(take(size));
    for (const Held &h : released) staging_release(h.buffer, h.memory);
    // Taken after the three buffers exist, so the differences below count only what follows.
    const u32 allocs = s_perf_cur.alloc;
    const u32 alloc_kb = s_perf_cur.alloc_kb;
    const Held small = take(1000);
    EXPECT_EQ(small.buffer, released[1].buffer) << "the 1,024-byte buffer";
    EXPECT_EQ(s_perf_cur.alloc, allocs) << "no new allocation";
    EXPECT_EQ(s_perf_cur.alloc_kb, alloc_kb);

    // Fill the cache: the three above and thirteen more, all held.
    std::vector<Held> held = {small, take(4096), take(8192)};
    while (held.size() < size_t(STAGING_CACHE_SIZE)) held.push_back(take(256));
    ASSERT_TRUE(std::all_of(std::begin(s_staging_cache), std::end(s_staging_cache),
                            [](const StagingEntry &e) { return e.buffer && e.in_use; }));
    // Every entry is in use, so this buffer can't be entered in the cache. The request has to
    // succeed all the same.
    const Held extra = take(2048);
    // The 13 buffers of 256 bytes and this one. The requests for 4,096 and 8,192 bytes add
    // nothing, as an exact fit is reused.
    EXPECT_EQ(s_perf_cur.alloc, allocs + 14);
    // Kilobytes are rounded down for each allocation: 256 / 1024 gives 0 thirteen times, and 2048
    // / 1024 gives 2.
    EXPECT_EQ(s_perf_cur.alloc_kb, alloc_kb + 2);
    // Writes the full size, to show that memory outside the cache is mapped like the rest.
    std::memset(extra.mapping, 0x5A, 2048);
    EXPECT_TRUE(std::none_of(std::begin(s_staging_cache), std::end(s_staging_cache),
                             [&](const StagingEntry &e) { return e.buffer == extra.buffer; }));
    // No entry keeps track of this buffer, so its release has to destroy it at once and exactly
    // once. Otherwise it would leak until shutdown.
    staging_release(extra.buffer, extra.memory);
    EXPECT_EQ(std::count(s_destroyed_buffers.begin(), s_destroyed_buffers.end(), extra.buffer), 1);
    // A cached buffer released is kept.
    staging_release(held[5].buffer, held[5].memory);
    EXPECT_EQ(std::count(s_destroyed_buffers.begin(), s_destroyed_buffers.end(), held[5].buffer), 0);
}

// The list holds buffers that recorded work may still read. When it is full it can only be emptied
// by waiting for the GPU, and the sync counter shows when that happens.
TEST_F(VkContext, ThePendingListSynchronisesBeforeItsEntryBeyondCapacity) {
    open_window();
    int ok = 0;
    const std::string out = start(1, &ok);
    ASSERT_EQ(ok, 1) << out;
    // Start-up's whole-VRAM upload leaves its buffers pending.
    vk_gpu_sync_internal();
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapping = nullptr;
    ASSERT_EQ(make_staging(4096, &buffer, &memory, &mapping), 1);
    const u32 syncs = s_perf_cur.sync;
    // The same buffer is entered again and again, which fills the list without allocating that
    // many. Releasing a cached buffer more than once only marks its entry free.
    for (int i = 0; i < PENDING_RELEASE_MAX; ++i) staging_release_after_work(buffer, memory);
    // Filling the list exactly to its capacity must not cause a wait.
    EXPECT_EQ(s_perf_cur.sync, syncs);
    EXPECT_EQ(s_pending_n, PENDING_RELEASE_MAX);
    staging_release_after_work(buffer, memory);
    EXPECT_EQ(s_perf_cur.sync, syncs + 1);
    // The wait came before the new entry was added. All earlier ones are gone and this one is
    // alone in the list, still pending.
    EXPECT_EQ(s_pending_n, 1);
    vk_gpu_sync_internal();
    EXPECT_EQ(s_pending_n, 0);
    // After the last wait the buffer is free again but still cached, so the next request of a
    // fitting size can have it.
    EXPECT_TRUE(std::any_of(std::begin(s_staging_cache), std::end(s_staging_cache),
                            [&](const StagingEntry &e) { return e.buffer == buffer && !e.in_use; }));
}

// Follows one command buffer from begin_work to its submission and reads the counters on the way.
// The scratch image serves as something harmless to record against.
TEST_F(VkContext, WorkIsRecordedIntoOneBufferUntilTheSynchronisationPoint) {
    open_window();
    int ok = 0;
    const std::string out = start(1, &ok);
    ASSERT_EQ(ok, 1) << out;
    // A copy of the whole record, so it stays as it was while the live counters move on.
    const VkFrameRecord before = s_perf_cur;
    const VkCommandBuffer first = begin_work();
    ASSERT_NE(first, VK_NULL_HANDLE);
    EXPECT_EQ(begin_work(), first) << "one open work buffer";
    img_to(first, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(s_scratch_layout, int(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL));
    // Asks for the layout the image already has. Should this record a barrier with a wrong old
    // layout, the validation log would fail the test.
    img_to(first, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    s_work_pending = 1;
    // Any value but 0 would do: the test is that the synchronisation point sets the index back.
    s_ds_blit_idx = 17;
    vk_gpu_sync_internal();
    // The counter goes up with each begin_work call, even when the call returns the buffer already
    // open, so two calls and one submission give +2 and +1.
    EXPECT_EQ(s_perf_cur.oneshot, before.oneshot + 2);
    EXPECT_EQ(s_perf_cur.submit, before.submit + 1);
    EXPECT_EQ(s_perf_cur.sync, before.sync + 1);
    EXPECT_EQ(s_work_cb, VK_NULL_HANDLE);
    EXPECT_EQ(s_work_pending, 0);
    EXPECT_EQ(s_ds_blit_idx, 0);
    // Nothing recorded: a synchronisation point submits nothing.
    vk_gpu_sync_internal();
    EXPECT_EQ(s_perf_cur.submit, before.submit + 1);
    // The synchronisation point is counted even with nothing to submit, so this counter moves
    // while the one for submissions stands still.
    EXPECT_EQ(s_perf_cur.sync, before.sync + 2);
    // This buffer is left open and never submitted, so TearDown also covers a shutdown in the
    // middle of a recording.
    EXPECT_NE(begin_work(), VK_NULL_HANDLE) << "a fresh buffer after the pool reset";
}

// The raw mirror as 16-bit words after one pack pass over a VRAM image
// cleared to one colour.
std::vector<u16> pack_cleared_vram(const VkClearColorValue &colour) {
    // Records the clear, the compute pass and the copy into one command buffer and waits once at
    // the end. The layout changes between them also make each step wait for the one before.
    // Returns an empty vector when staging memory is refused.
    VkCommandBuffer cb = begin_work();
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
    // The pass samples the VRAM image and writes the mirror as a storage image, and Vulkan wants
    // the general layout for storage writes.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    const s32 push[3] = {s_scale, 0, 0};
    p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
    // 128 by 64 groups. With 8 by 8 invocations in a group that makes one for each of the 1024 by
    // 512 words. The mirror does not grow with the scale, so neither does the count.
    p_vkCmdDispatch(cb, 1024 / 8, 512 / 8, 1);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapping = nullptr;
    if (!make_staging(1024 * 512 * 2, &buffer, &memory, &mapping)) return {};
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {1024, 512, 1};
    p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    // Puts both images back into the layouts that start-up leaves, so drawing that samples the
    // mirror can follow directly.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    run_for_host(cb);
    std::vector<u16> words(static_cast<const u16 *>(mapping), static_cast<const u16 *>(mapping) + 1024 * 512);
    staging_release(buffer, memory);
    return words;
}

TEST_F(VkContext, PackTurnsEachVramColourIntoItsSixteenBitWord) {
    // A colour as the VRAM image stores it and the word expected for it: red in the low five bits,
    // green from bit 5, blue from bit 10 and the mask in bit 15.
    struct PackCase {
        u8 r, g, b, a;
        u16 word;
    };
    // Shifts bind tighter than the bitwise or. The first row is 255 / 8 = 31, 128 / 8 = 16 and 128
    // / 255 above one half: 0x1F | 0x200 | 0x8000 = 0x821F.
    const PackCase cases[] = {
        {255, 128, 0, 128, 31 | 16 << 5 | 0x8000},  // alpha just above one half sets the mask bit
        {8, 16, 248, 127, 1 | 2 << 5 | 31 << 10},   // just below it does not
        {7, 15, 247, 0, 0 | 1 << 5 | 30 << 10},     // channels round down to five bits
        {0, 0, 0, 255, 0x8000},
    };
    open_window();
    // At scale 2 each word stands for a block of 2 by 2 pixels. The image has one colour, so the
    // result does not depend on which of them is read.
    for (int scale : {1, 2}) {
        int ok = 0;
        const std::string out = start(scale, &ok);
        ASSERT_EQ(ok, 1) << out;
        for (const PackCase &c : cases) {
            VkClearColorValue colour{};
            // Dividing by 255 lands on the exact 8-bit value when the clear is stored, so the
            // borderline cases stay on their side.
            colour.float32[0] = c.r / 255.0f;
            colour.float32[1] = c.g / 255.0f;
            colour.float32[2] = c.b / 255.0f;
            colour.float32[3] = c.a / 255.0f;
            const std::vector<u16> words = pack_cleared_vram(colour);
            ASSERT_EQ(words.size(), size_t(1024 * 512));
            // Finds the first wrong word and reports it with its index, instead of checking
            // 524,288 words one by one. The index divided by 1024 is the row, the remainder the
            // column.
            const auto wrong = std::find_if(words.begin(), words.end(), [&](u16 w) { return w != c.word; });
            EXPECT_EQ(wrong, words.end()) << "scale " << scale << " colour " << int(c.r) << "," << int(c.g) << ","
                                          << int(c.b) << "," << int(c.a) << ": word " << std::hex
                                          << (wrong == words.end() ? 0 : *wrong) << " at " << std::dec
                                          << (wrong - words.begin());
        }
        vk_renderer_shutdown();
    }
}

// The vertex layout as the textured pipeline reads it: 19 floats, 76 bytes. The order of the
// fields is part of that layout, so they can't be moved around.
struct TexVertex {
    float x, y, u, v, r, g, b, one, page_x, page_y, clut_x, clut_y, depth, raw, u_min, v_min, u_max, v_max, w;
};
// Catches a field added or removed on either side, but not two fields that swap places.
static_assert(sizeof(TexVertex) == TEX_VERTEX_BYTES);

// The push constants in the order the shaders read them: three floats and seven 32-bit integers,
// 40 bytes without padding.
struct TexPush {
    float bias, x_shift, half_width;
    s32 pass, mask_set, filter, window_mask_x, window_mask_y, window_offset_x, window_offset_y;
};

// Writes the mirror directly and leaves the VRAM image alone, so texels can be set up without the
// upload and pack steps. It needs 1024 * 512 words, because the copied region is fixed at that
// size.
void upload_raw(const std::vector<u16> &words) {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void *mapping = nullptr;
    ASSERT_EQ(make_staging(words.size() * 2, &buffer, &memory, &mapping), 1);
    std::memcpy(mapping, words.data(), words.size() * 2);
    VkCommandBuffer cb = begin_work();
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {1024, 512, 1};
    p_vkCmdCopyBufferToImage(cb, buffer, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    s_work_pending = 1;
    // Nothing is submitted yet: the copy runs with the next synchronisation point, and until then
    // the buffer must not be reused. A plain release would free it too early.
    staging_release_after_work(buffer, memory);
}

// One textured quad one pixel high, drawn opaque into VRAM.
void draw_textured_quad(const TexVertex &base, float x0, float x1, float y, float u0, float u1, const TexPush &push) {
    // The caller picks x and u so that one pixel advances one texel. Corners 0 and 1 form the
    // upper edge, 2 and 3 the lower one.
    TexVertex corners[4] = {base, base, base, base};
    const float xs[4] = {x0, x1, x0, x1}, us[4] = {u0, u1, u0, u1};
    for (int i = 0; i < 4; ++i) {
        corners[i].x = xs[i];
        corners[i].u = us[i];
        corners[i].y = i < 2 ? y : y + 1;
        corners[i].v = i < 2 ? 0.0f : 1.0f;
    }
    // The two triangles share the diagonal from corner 1 to corner 2 and have opposite winding, so
    // both appear only because the pipeline culls no faces.
    const TexVertex triangles[6] = {corners[0], corners[1], corners[2], corners[1], corners[2], corners[3]};
    // Each call overwrites the start of the vertex buffer. That is allowed because the previous
    // call ended by waiting for the GPU.
    std::memcpy(s_tbuf_map, triangles, sizeof triangles);
    VkCommandBuffer cb = begin_work();
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // The render pass expects the attachment layout set just before, and layout changes with
    // img_to belong outside it.
    begin_geo_pass(cb);
    const VkPipeline pipeline = get_pipeline(1, 0, 0, 0);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkViewport viewport{0, 0, float(1024 * s_scale), float(512 * s_scale), 0, 1};
    const VkRect2D scissor{{0, 0}, {u32(1024 * s_scale), u32(512 * s_scale)}};
    // Viewport, scissor and stencil reference are dynamic state. A new command buffer starts
    // without them, so they are set for each quad.
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    // The stages must be those the pipeline layout names for this range, or the validation layer
    // complains.
    p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                         &push);
    const VkDeviceSize offset = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &offset);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    vk_gpu_sync_internal();
}

// Draws from a hand-made mirror into the VRAM image and reads the pixels back, so palette lookup,
// window, limits and modulation are tested without the batching code.
TEST_F(VkContext, TexturedDrawingReadsPalettesWindowsAndLimitsFromTheMirror) {
    open_window();
    int ok = 0;
    const std::string out = start(1, &ok);
    ASSERT_EQ(ok, 1) << out;
    std::vector<u16> raw(1024 * 512, 0);
    const u16 palette[5] = {0x0000, 0x8000, 0x001F, 0x7C00, 0x03E0};  // clear, black+mask, red, blue, green
    // Row 256, column 0, which is where clut_y = 256 below points.
    std::copy(std::begin(palette), std::end(palette), raw.begin() + 256 * 1024);
    // The lowest four bits are the leftmost texel, so the word is read from its right end.
    raw[64] = 0x3210;   // 4-bit texels 0-3: indices 0, 1, 2, 3
    raw[65] = 0x4444;   // texels 4-7: index 4
    raw[128] = 0x000F;  // 15-bit texels of red 15
    raw[129] = 0x000F;
    upload_raw(raw);

    using Rgba = std::array<int, 4>;
    // The mask bit arrives as alpha, 255 when set. Untouched is all zero, what start-up left, so
    // it differs from a drawn black only through that bit.
    const Rgba untouched{0, 0, 0, 0}, black_mask{0, 0, 0, 255}, red{255, 0, 0, 0}, blue{0, 0, 255, 0},
        green{0, 255, 0, 0};
    // One quad: the span from u0 to u1 is spread over as many pixels as want has entries.
    struct TexCase {
        const char *what;
        float page_x, depth, raw_flag, colour, u0, u1, u_max;
        s32 window_mask_x;
        std::vector<Rgba> want;
    };
    // In the second case u runs 2, 3, 4, 5 and the limit 3 holds it at 2, 3, 3, 3. In the third
    // the limit 6 is ignored, and the window folds 8 and 9 back to 0 and 1. For the last two, 15
    // of 31 is 123.4 of 255, and doubled 246.8.
    const TexCase cases[] = {
        {"4-bit: palette 0 discards, 0x8000 is black with the mask", 64, 0, 1, 1, 0, 4, 7, 0,
         {untouched, black_mask, red, blue}},
        {"no window: clamped to the limits", 64, 0, 1, 1, 2, 6, 3, 0, {red, blue, blue, blue}},
        {"a window on one axis: no clamping on either", 64, 0, 1, 1, 6, 10, 6, 1, {green, green, untouched, black_mask}},
        {"15-bit texels times twice the vertex colour", 128, 2, 0, 0.5f, 0, 2, 7, 0, {{123, 0, 0, 0}, {123, 0, 0, 0}}},
        {"modulation clamps at full", 128, 2, 0, 1.0f, 0, 2, 7, 0, {{247, 0, 0, 0}, {247, 0, 0, 0}}},
    };
    // Half a pixel less 1/64: 0.484375 at scale 1.
    const float bias = 0.5f / float(s_scale) - 0.015625f;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TexCase &c = cases[i];
        TexVertex base{};
        base.r = base.g = base.b = c.colour;
        base.one = 1.0f;
        base.page_x = c.page_x;
        base.clut_y = 256;
        base.depth = c.depth;
        base.raw = c.raw_flag;
        base.u_max = c.u_max;
        // 512 is half the width of VRAM, and the zeros leave filtering, forced mask bits and
        // window offsets out of these cases.
        const TexPush push{bias, 0.0f, 512.0f, 0, 0, 0, c.window_mask_x, 0, 0, 0};
        // Rows 100, 102 and so on, with an empty row between, so no case draws over the result of
        // another.
        const float row = float(100 + 2 * i);
        draw_textured_quad(base, 100, 100 + float(c.want.size()), row, c.u0, c.u1, push);
        const std::vector<u8> pixels = read_vram_image();
        ASSERT_FALSE(pixels.empty());
        // One step of tolerance per channel allows for rounding when five bits become eight.
        for (size_t px = 0; px < c.want.size(); ++px) {
            const u8 *at = &pixels[((size_t(row) * 1024) + 100 + px) * 4];
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(at[ch], c.want[px][size_t(ch)], 1) << c.what << ": pixel " << px << " channel " << ch;
        }
    }
}

// The layer is on and reports into the file the fixture reads.
TEST_F(VkContext, ValidationMessagesReachTheLog) {
    open_window();
    int ok = 0;
    const std::string out = start(1, &ok);
    ASSERT_EQ(ok, 1) << out;
    // A buffer of size 0 breaks a rule that the layer checks, which gives a message that is sure
    // to come. Without this test, a layer that failed to load would make the empty-log checks of
    // all the others meaningless.
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 0;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    p_vkCreateBuffer(s_dev, &info, nullptr, &buffer);
    // The driver may create the buffer in spite of the message. Then it has to go, or it would be
    // reported as a leak.
    if (buffer) p_vkDestroyBuffer(s_dev, buffer, nullptr);
    // Shuts down first, so every message is in the file before it is read and removed. TearDown
    // then finds no log and passes.
    vk_renderer_shutdown();
    EXPECT_TRUE(has(read_file(log_path), "VUID-VkBufferCreateInfo-size-00912"));
    std::filesystem::remove(log_path);
}

}  // namespace vk_context_test
