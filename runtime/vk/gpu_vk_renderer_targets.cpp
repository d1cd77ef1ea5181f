// The images VRAM lives in on the GPU, the render pass, descriptor sets,
// pipeline layouts, the pipeline cache and the vertex buffers.
#include <cstdint>
#include <cstring>

#include "vk_internal.h"
#include "vk_spv_blit_frag.h"
#include "vk_spv_blit_vert.h"
#include "vk_spv_geo_frag.h"
#include "vk_spv_geo_vert.h"
#include "vk_spv_pack_comp.h"
#include "vk_spv_tex_frag.h"
#include "vk_spv_tex_vert.h"

namespace vkr {

namespace {

// Push constant sizes are counted in 4-byte words, so 3 * 4 is 12 bytes and 10 * 4 is 40. These
// numbers go straight into the pipeline layouts below, so a shader that gains or loses a word
// needs its constant changed too. Vulkan guarantees at least 128 bytes and wants a multiple of 4.
constexpr u32 GEO_PUSH_BYTES = 3 * 4;
constexpr u32 TEX_PUSH_BYTES = 10 * 4;
constexpr u32 BLIT_PUSH_BYTES = 10 * 4;
constexpr u32 PACK_PUSH_BYTES = 3 * 4;

// Kept at file scope rather than in a local so that destroy_render_targets can still release the
// module when creating the compute pipeline fails halfway.
VkShaderModule s_mod_pack = VK_NULL_HANDLE;

// Takes the SPIR-V array by reference so that N is deduced and sizeof yields the whole blob in
// bytes: 100 words give a codeSize of 400. A plain pointer parameter would yield the size of the
// pointer instead. Failure comes back as a null handle, and the caller reports it.
template <size_t N>
VkShaderModule make_module(const uint32_t (&code)[N]) {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = sizeof code;
    info.pCode = code;
    VkShaderModule module = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(s_dev, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

// Makes a view of one mip level and one layer. On failure the output is reset to null, so that the
// teardown, which destroys whatever is non-null, does not touch a leftover value, and the result
// of vk_fail becomes the return value that callers test for zero.
int make_view(VkImage image, VkFormat format, VkImageAspectFlags aspect, VkImageView *view, const char *failure) {
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {aspect, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &info, nullptr, view) != VK_SUCCESS) {
        *view = VK_NULL_HANDLE;
        return vk_fail(failure);
    }
    return 1;
}

int make_set_layout(const VkDescriptorSetLayoutBinding *bindings, u32 count, VkDescriptorSetLayout *layout,
                    const char *failure) {
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = count;
    info.pBindings = bindings;
    if (p_vkCreateDescriptorSetLayout(s_dev, &info, nullptr, layout) != VK_SUCCESS) {
        *layout = VK_NULL_HANDLE;
        return vk_fail(failure);
    }
    return 1;
}

// A null set_layout gives a layout with no descriptor sets, which is how the untextured kind is
// built. The push range starts at offset 0 and covers the given stages, and vkCmdPushConstants
// calls made with this layout must name those same stages.
int make_pipeline_layout(VkDescriptorSetLayout set_layout, VkShaderStageFlags stages, u32 push_bytes,
                         VkPipelineLayout *layout, const char *failure) {
    const VkPushConstantRange range{stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = set_layout ? 1 : 0;
    info.pSetLayouts = set_layout ? &set_layout : nullptr;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &range;
    if (p_vkCreatePipelineLayout(s_dev, &info, nullptr, layout) != VK_SUCCESS) {
        *layout = VK_NULL_HANDLE;
        return vk_fail(failure);
    }
    return 1;
}

// The depth-stencil image's moves name both aspects; the colour tracker cannot.
void ds_barrier(VkCommandBuffer cb, VkImageLayout new_layout, VkPipelineStageFlags src_stage, VkAccessFlags src_access,
                VkPipelineStageFlags dst_stage, VkAccessFlags dst_access) {
    // The old layout comes from s_ds_layout and the new one is stored back at the end, so the
    // tracker follows the order of recording, not of execution. Moving this image without updating
    // s_ds_layout would make the next barrier state a wrong old layout.
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = src_access;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = VkImageLayout(s_ds_layout);
    barrier.newLayout = new_layout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = s_ds_img;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    s_ds_layout = int(new_layout);
}

// Expects s_vram_img to exist already, since just its view is made here; the other four images are
// created together with their views. A failure returns 0 at once and leaves the earlier images in
// place for destroy_render_targets to release.
int create_images() {
    // The drawing targets grow with the scale: at s_scale 2 they are 2048 by 1024. The raw and
    // upload images below keep the native 1024 by 512.
    const u32 width = u32(1024 * s_scale), height = u32(512 * s_scale);
    if (!make_view(s_vram_img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, &s_vram_view,
                   "vram image view failed"))
        return 0;
    // One 16-bit integer texel per native VRAM cell. The image is sampled by the textured draws
    // and written as a storage image by the pack shader, so it needs both usages besides the
    // transfers.
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
        return 0;
    // Support for the two combined depth-stencil formats differs between GPUs, so both are queried
    // for optimal tiling and the choice is left to vk_choose_depth_format. The result is kept in
    // s_ds_format because the render pass must declare the same format as this image.
    VkFormatProperties d24{}, d32{};
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D24_UNORM_S8_UINT, &d24);
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &d32);
    s_ds_format = vk_choose_depth_format(d24.optimalTilingFeatures, d32.optimalTilingFeatures);
    // The transfer usage is there for the clear in clear_raw_and_stencil; without it
    // vkCmdClearDepthStencilImage may not be used on the image.
    if (!make_image(s_ds_format, width, height,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view))
        return 0;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s_scratch_img, &s_scratch_mem, &s_scratch_view))
        return 0;
    return make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                      VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img, &s_up_mem, &s_up_view);
}

// Gives the raw image and the stencil plane defined contents before anything reads them. The
// stencil matters because the render pass loads it instead of clearing it. The commands are just
// recorded here; s_work_pending marks that the command buffer now holds work.
int clear_raw_and_stencil() {
    VkCommandBuffer cb = begin_work();
    if (!cb) return vk_fail("work command buffer failed");
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange colour_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour_range);
    // Leaves the raw image in the layout that the texture descriptor set declares for it.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The image is new and nothing has used it yet, so there is no earlier access to wait for: top
    // of pipe with an empty access mask. Its previous contents need not survive, as the clear
    // overwrites them.
    ds_barrier(cb, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkClearDepthStencilValue ds_zero{0.0f, 0};
    const VkImageSubresourceRange ds_range{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdClearDepthStencilImage(cb, s_ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds_zero, 1, &ds_range);
    // Ends in the attachment layout that the render pass names as its initial layout, and makes
    // the cleared values visible to the stencil test of the first draw.
    ds_barrier(cb, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    s_work_pending = 1;
    return 1;
}

// Needs the views and s_ds_format from create_images. The framebuffer ties the pass to the VRAM
// and depth-stencil views, so it has to be rebuilt whenever those images or the scale change.
int create_pass_and_sampler() {
    VkAttachmentDescription attachments[2]{};
    attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // Drawing adds to the VRAM image instead of starting a new frame, so the old pixels are loaded
    // and the result is stored. Clearing here would wipe whatever earlier passes drew.
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial and final layouts are equal, so the pass does no transition of its own. The image
    // must already be in this layout when the pass begins, and it is still in it when the pass
    // ends.
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachments[1].format = s_ds_format;
    attachments[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth is neither loaded nor stored because the pipelines leave the depth test off. The
    // stencil aspect of the same image does carry state from pass to pass, hence LOAD and STORE
    // below.
    attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[1].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference colour_ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference ds_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour_ref;
    subpass.pDepthStencilAttachment = &ds_ref;
    VkRenderPassCreateInfo pass_info{};
    pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    pass_info.attachmentCount = 2;
    pass_info.pAttachments = attachments;
    // No subpass dependencies are declared, so ordering against earlier passes rests on the
    // explicit barriers in pass_to_pass_barriers.
    pass_info.subpassCount = 1;
    pass_info.pSubpasses = &subpass;
    if (p_vkCreateRenderPass(s_dev, &pass_info, nullptr, &s_rpass) != VK_SUCCESS) {
        s_rpass = VK_NULL_HANDLE;
        return vk_fail("render pass failed");
    }
    const VkImageView views[2] = {s_vram_view, s_ds_view};
    VkFramebufferCreateInfo fb_info{};
    fb_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb_info.renderPass = s_rpass;
    fb_info.attachmentCount = 2;
    fb_info.pAttachments = views;
    fb_info.width = u32(1024 * s_scale);
    fb_info.height = u32(512 * s_scale);
    fb_info.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fb_info, nullptr, &s_fbo) != VK_SUCCESS) {
        s_fbo = VK_NULL_HANDLE;
        return vk_fail("framebuffer failed");
    }
    VkSamplerCreateInfo samp_info{};
    samp_info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // The raw image has an integer format, which cannot be filtered linearly, so nearest is
    // required for it. The same sampler serves the VRAM image.
    samp_info.magFilter = VK_FILTER_NEAREST;
    samp_info.minFilter = VK_FILTER_NEAREST;
    samp_info.addressModeU = samp_info.addressModeV = samp_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (p_vkCreateSampler(s_dev, &samp_info, nullptr, &s_samp) != VK_SUCCESS) {
        s_samp = VK_NULL_HANDLE;
        return vk_fail("sampler failed");
    }
    return 1;
}

// Makes three set layouts, one pool and the sets. The texture and pack sets point at fixed images
// and are written once here. The blit ring is allocated but not filled, so a ring set must be
// written before it is bound.
int create_descriptors() {
    const VkDescriptorSetLayoutBinding sampled{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    const VkDescriptorSetLayoutBinding pack[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    if (!make_set_layout(&sampled, 1, &s_dsl_tex, "dsl tex") || !make_set_layout(&sampled, 1, &s_dsl_blit, "dsl blit") ||
        !make_set_layout(pack, 2, &s_dsl_pack, "dsl pack"))
        return 0;
    // The pool is sized exactly: one sampler for the texture set, one for the pack set and one per
    // ring entry, with a single storage image for the pack set. Adding a set or a binding means
    // raising these counts and maxSets together.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 + BLIT_RING_SIZE},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 2 + BLIT_RING_SIZE;
    pool_info.poolSizeCount = 2;
    pool_info.pPoolSizes = sizes;
    if (p_vkCreateDescriptorPool(s_dev, &pool_info, nullptr, &s_dpool) != VK_SUCCESS) {
        s_dpool = VK_NULL_HANDLE;
        return vk_fail("desc pool");
    }
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = s_dpool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &s_dsl_tex;
    // Both sets are collected in locals and copied to the globals after the second allocation
    // succeeds, so the globals do not end up with just one of the pair.
    VkDescriptorSet sets[2]{};
    if (p_vkAllocateDescriptorSets(s_dev, &alloc, &sets[0]) != VK_SUCCESS) return vk_fail("desc set alloc");
    alloc.pSetLayouts = &s_dsl_pack;
    if (p_vkAllocateDescriptorSets(s_dev, &alloc, &sets[1]) != VK_SUCCESS) return vk_fail("desc set alloc");
    // Mind the shared prefix: s_ds_tex, s_ds_pack and s_ds_blit_ring hold descriptor sets, while
    // s_ds_img, s_ds_view and s_ds_layout belong to the depth-stencil image.
    s_ds_tex = sets[0];
    s_ds_pack = sets[1];
    VkDescriptorSetLayout blit_layouts[BLIT_RING_SIZE];
    // Allocating several sets at once takes one layout entry per set, even when they are all the
    // same, so the blit layout is repeated across the array.
    for (VkDescriptorSetLayout &layout : blit_layouts) layout = s_dsl_blit;
    alloc.descriptorSetCount = BLIT_RING_SIZE;
    alloc.pSetLayouts = blit_layouts;
    if (p_vkAllocateDescriptorSets(s_dev, &alloc, s_ds_blit_ring) != VK_SUCCESS) {
        std::memset(s_ds_blit_ring, 0, sizeof s_ds_blit_ring);
        return vk_fail("blit set alloc");
    }
    s_ds_blit_idx = 0;

    // The layouts given here are promises about the state at the time of use. The raw image must
    // be in SHADER_READ_ONLY_OPTIMAL when a textured draw samples it and in GENERAL when the pack
    // shader writes it, and the VRAM image must be readable by shaders while it is being packed.
    const VkDescriptorImageInfo raw_sampled{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo vram_sampled{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo raw_storage{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[3]{};
    // The defaults cover a sampler at binding 0, which fits the first two writes; the third
    // overrides both the binding and the type for the storage image.
    for (VkWriteDescriptorSet &write : writes) {
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    writes[0].dstSet = s_ds_tex;
    writes[0].pImageInfo = &raw_sampled;
    writes[1].dstSet = s_ds_pack;
    writes[1].pImageInfo = &vram_sampled;
    writes[2].dstSet = s_ds_pack;
    writes[2].dstBinding = 1;
    writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[2].pImageInfo = &raw_storage;
    p_vkUpdateDescriptorSets(s_dev, 3, writes, 0, nullptr);
    return 1;
}

// Runs after create_descriptors because the pipeline layouts refer to its set layouts. The compute
// pipeline is built right away, whereas the graphics pipelines are built on demand by
// get_pipeline.
int create_layouts_and_shaders() {
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    if (!make_pipeline_layout(VK_NULL_HANDLE, VK_SHADER_STAGE_VERTEX_BIT, GEO_PUSH_BYTES, &s_pl_geo, "pl geo") ||
        !make_pipeline_layout(s_dsl_tex, vf, TEX_PUSH_BYTES, &s_pl_tex, "pl tex") ||
        !make_pipeline_layout(s_dsl_blit, vf, BLIT_PUSH_BYTES, &s_pl_blit, "pl blit") ||
        !make_pipeline_layout(s_dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, PACK_PUSH_BYTES, &s_pl_pack, "pl pack"))
        return 0;
    // These six modules stay alive after setup because build_pipeline needs them whenever a new
    // state combination is first asked for.
    s_mod_geo_v = make_module(vk_spv_geo_vert);
    s_mod_geo_f = make_module(vk_spv_geo_frag);
    s_mod_tex_v = make_module(vk_spv_tex_vert);
    s_mod_tex_f = make_module(vk_spv_tex_frag);
    s_mod_blit_v = make_module(vk_spv_blit_vert);
    s_mod_blit_f = make_module(vk_spv_blit_frag);
    if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f)
        return vk_fail("shader module failed");
    s_mod_pack = make_module(vk_spv_pack_comp);
    if (!s_mod_pack) return vk_fail("pack module failed");
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = s_mod_pack;
    info.stage.pName = "main";
    info.layout = s_pl_pack;
    if (p_vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &info, nullptr, &s_pipe_pack) != VK_SUCCESS) {
        s_pipe_pack = VK_NULL_HANDLE;
        return vk_fail("pack pipeline failed");
    }
    // A finished pipeline no longer needs its module, and this one has no second user, so it can
    // go now. Nulling the handle keeps the teardown from destroying it twice.
    p_vkDestroyShaderModule(s_dev, s_mod_pack, nullptr);
    s_mod_pack = VK_NULL_HANDLE;
    return 1;
}

// Builds one graphics pipeline for a combination of states. The arguments index arrays without a
// check here; get_pipeline has already limited kind to 0..2, blend to 0..4 and stencil_mode to
// 0..2.
VkPipeline build_pipeline(int kind, int blend, int stencil_mode, int colour_write_off) {
    const VkShaderModule modules[3][2] = {
        {s_mod_geo_v, s_mod_geo_f}, {s_mod_tex_v, s_mod_tex_f}, {s_mod_blit_v, s_mod_blit_f}};
    // This must stay a named local: use_pipeline_basics stores pointers into it, and they are read
    // when the pipeline is created at the end.
    const PipelineBasics basics = pipeline_basics(modules[kind][0], modules[kind][1]);

    const VkVertexInputBindingDescription geo_binding{0, GEO_VERTEX_BYTES, VK_VERTEX_INPUT_RATE_VERTEX};
    // Position takes two floats at offset 0 and colour-sized data four floats at offset 8, so a
    // vertex spans 8 + 16 = 24 bytes. The offsets must match how the vertices are written into the
    // buffer.
    const VkVertexInputAttributeDescription geo_attributes[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                                 {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}};
    const VkVertexInputBindingDescription tex_binding{0, TEX_VERTEX_BYTES, VK_VERTEX_INPUT_RATE_VERTEX};
    // The nine attributes are tightly packed floats: each offset is the previous one plus its
    // size, such as 16 + 16 = 32 for location 3. The last float starts at 72, so a vertex spans 76
    // bytes.
    const VkVertexInputAttributeDescription tex_attributes[9] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},        {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
        {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {3, 0, VK_FORMAT_R32G32_SFLOAT, 32},
        {4, 0, VK_FORMAT_R32G32_SFLOAT, 40},       {5, 0, VK_FORMAT_R32_SFLOAT, 48},
        {6, 0, VK_FORMAT_R32_SFLOAT, 52},          {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},
        {8, 0, VK_FORMAT_R32_SFLOAT, 72}};
    VkPipelineVertexInputStateCreateInfo vertex_input{};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // Kind 2 matches neither branch and keeps zero bindings, so its vertex shader gets no buffer
    // data and has to work out positions from the vertex index and push constants.
    if (kind == 0) {
        vertex_input.vertexBindingDescriptionCount = 1;
        vertex_input.pVertexBindingDescriptions = &geo_binding;
        vertex_input.vertexAttributeDescriptionCount = 2;
        vertex_input.pVertexAttributeDescriptions = geo_attributes;
    } else if (kind == 1) {
        vertex_input.vertexBindingDescriptionCount = 1;
        vertex_input.pVertexBindingDescriptions = &tex_binding;
        vertex_input.vertexAttributeDescriptionCount = 9;
        vertex_input.pVertexAttributeDescriptions = tex_attributes;
    }

    // Mode 0 passes everywhere and writes the reference bit. Mode 1 draws where the stored bit
    // equals the reference and leaves it alone. Mode 2 also flips the bit on a pass: with
    // reference 0, the first fragment on a pixel finds 0, passes and leaves 1, so a second one
    // there fails.
    static constexpr VkStencilOp ON_PASS[3] = {VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_INVERT};
    VkStencilOpState stencil{};
    stencil.failOp = VK_STENCIL_OP_KEEP;
    stencil.passOp = ON_PASS[stencil_mode];
    stencil.depthFailOp = VK_STENCIL_OP_KEEP;
    stencil.compareOp = stencil_mode == 0 ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_EQUAL;
    // Just bit 0 of the stencil takes part in the test and in writes, so a reference of 3 behaves
    // like 1.
    stencil.compareMask = 1;
    stencil.writeMask = 1;
    VkPipelineDepthStencilStateCreateInfo depth_stencil{};
    depth_stencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // The depth test stays at its zeroed, disabled state. The stencil test then decides alone, and
    // depthFailOp does not come into play.
    depth_stencil.stencilTestEnable = VK_TRUE;
    depth_stencil.front = stencil;
    depth_stencil.back = stencil;

    // Alpha always takes the fragment's mask bit unblended.
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.blendEnable = blend != 0;
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    float constant = 1.0f;
    // Take source 0.8 and destination 0.4. Mode 1 averages them to 0.6; mode 2 adds to 1.2, stored
    // as 1.0; mode 3 computes destination minus source, -0.4, stored as 0; mode 4 adds a quarter
    // of the source, 0.2 + 0.4 = 0.6. The clamping comes from the UNORM target.
    switch (blend) {
        case 1:
            attachment.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            attachment.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            constant = 0.5f;
            break;
        case 2:
            attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
            attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            break;
        case 3:
            attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
            attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            // REVERSE_SUBTRACT is destination minus source; plain SUBTRACT would swap the
            // operands.
            attachment.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
            break;
        case 4:
            attachment.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            constant = 0.25f;
            break;
        default:
            attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
            attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
            break;
    }
    // With writes off, alpha is masked too, so such a draw changes nothing but the stencil.
    attachment.colorWriteMask = colour_write_off ? 0
                                                 : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                       VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo colour_blend{};
    colour_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    colour_blend.attachmentCount = 1;
    colour_blend.pAttachments = &attachment;
    for (float &c : colour_blend.blendConstants) c = constant;

    // Viewport, scissor and stencil reference are left out of the pipeline, which keeps them from
    // multiplying the cached variants. In return they must be set in the command buffer before
    // drawing.
    const VkDynamicState dynamic_states[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                              VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 3;
    dynamic.pDynamicStates = dynamic_states;

    const VkPipelineLayout layouts[3] = {s_pl_geo, s_pl_tex, s_pl_blit};
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    use_pipeline_basics(&info, basics);
    info.pVertexInputState = &vertex_input;
    info.pDepthStencilState = &depth_stencil;
    info.pColorBlendState = &colour_blend;
    info.pDynamicState = &dynamic;
    info.layout = layouts[kind];
    info.renderPass = s_rpass;
    info.subpass = 0;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        vk_fail("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    return pipeline;
}

// Skips null handles and nulls the handle afterwards, which lets the teardown run on a half-built
// set of targets and makes a repeated call do nothing.
template <typename Handle, typename Destroy>
void drop(Handle &handle, Destroy destroy) {
    if (handle) destroy(s_dev, handle, nullptr);
    handle = VK_NULL_HANDLE;
}

// The image goes before the memory bound to it. Layout 0 is VK_IMAGE_LAYOUT_UNDEFINED, the right
// starting point for the tracker when a new image is made.
void drop_image(VkImage &image, VkDeviceMemory &memory, int &layout) {
    drop(image, p_vkDestroyImage);
    drop(memory, p_vkFreeMemory);
    layout = 0;
}

}  // namespace

// Fills the state shared by pipelines that draw filled triangle lists without culling or
// multisampling. The viewport state gives counts but no rectangles, so pipelines using it must
// make viewport and scissor dynamic.
PipelineBasics pipeline_basics(VkShaderModule vertex, VkShaderModule fragment) {
    PipelineBasics b{};
    for (int i = 0; i < 2; ++i) {
        b.stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        b.stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        b.stages[i].module = i == 0 ? vertex : fragment;
        b.stages[i].pName = "main";
    }
    b.assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    b.assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    b.viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    b.viewport.viewportCount = 1;
    b.viewport.scissorCount = 1;
    b.raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    b.raster.polygonMode = VK_POLYGON_MODE_FILL;
    b.raster.cullMode = VK_CULL_MODE_NONE;
    b.raster.lineWidth = 1.0f;
    b.multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    b.multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    return b;
}

// Copies addresses, not contents, so basics must outlive the vkCreateGraphicsPipelines call.
// Passing a temporary would leave info with dangling pointers.
void use_pipeline_basics(VkGraphicsPipelineCreateInfo *info, const PipelineBasics &basics) {
    info->stageCount = 2;
    info->pStages = basics.stages;
    info->pInputAssemblyState = &basics.assembly;
    info->pViewportState = &basics.viewport;
    info->pRasterizationState = &basics.raster;
    info->pMultisampleState = &basics.multisample;
}

// The steps depend on one another: images give the views and depth format, the pass and sampler
// use those, the descriptors use the sampler, and the layouts use the descriptor set layouts.
// Returning 0 keeps what was already made, and s_ready is not set, so the caller can clean up with
// destroy_render_targets.
int create_render_targets() {
    if (!create_images() || !clear_raw_and_stencil() || !create_pass_and_sampler() || !create_descriptors() ||
        !create_layouts_and_shaders())
        return 0;
    if (!create_buffer_mapped(GEO_VBUF_BYTES, &s_vbuf, &s_vbuf_mem, &s_vbuf_map) ||
        !create_buffer_mapped(TEX_VBUF_BYTES, &s_tbuf, &s_tbuf_mem, &s_tbuf_map))
        return 0;
    vk_gpu_sync_internal();
    s_ready = 1;
    // Both GPU copies start as the CPU-side VRAM.
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return 1;
}

// Returns a cached pipeline or builds it on first use. The accepted ranges allow 3 * 5 * 3 * 2 =
// 90 combinations. Out-of-range arguments, or a call before the render pass exists, give null, so
// callers must be ready for that.
VkPipeline get_pipeline(int kind, int blend, int stencil_mode, int colour_write_off) {
    if (kind < 0 || kind > 2 || blend < 0 || blend > 4 || stencil_mode < 0 || stencil_mode > 2 ||
        (colour_write_off != 0 && colour_write_off != 1) || !s_rpass)
        return VK_NULL_HANDLE;
    VkPipeline &slot = s_pipe_cache[pipeline_slot(kind, blend, stencil_mode, colour_write_off)];
    // A failed build leaves the slot null, so the next request for the same combination tries
    // again.
    if (!slot) slot = build_pipeline(kind, blend, stencil_mode, colour_write_off);
    return slot;
}

// Old and new layouts are equal, so these barriers order memory accesses without a transition, and
// the layouts passed in must be the current ones. Record them outside a render pass.
void pass_to_pass_barriers(VkCommandBuffer cb, VkImage ds_image, int ds_layout, VkImage colour_image,
                           int colour_layout) {
    // Draws of the previous pass must land before this one tests and blends.
    VkImageMemoryBarrier barriers[2]{};
    for (VkImageMemoryBarrier &barrier : barriers) {
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    }
    barriers[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    barriers[0].dstAccessMask =
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    barriers[0].oldLayout = barriers[0].newLayout = VkImageLayout(ds_layout);
    barriers[0].image = ds_image;
    barriers[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    // Stencil writes may happen in the late tests of the previous pass, while the next pass may
    // read in its early tests, so both stages are named on the waiting side.
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &barriers[0]);
    barriers[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // Read access is included because blending and the load at the start of the pass fetch the
    // existing colour.
    barriers[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barriers[1].oldLayout = barriers[1].newLayout = VkImageLayout(colour_layout);
    barriers[1].image = colour_image;
    barriers[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &barriers[1]);
}

// The barriers come first because they may not be recorded this way once the pass has begun. The
// VRAM image must already be in COLOR_ATTACHMENT_OPTIMAL, since nothing here moves it. The caller
// has to end the pass.
void begin_geo_pass(VkCommandBuffer cb) {
    pass_to_pass_barriers(cb, s_ds_img, s_ds_layout, s_vram_img, s_vram_layout);
    VkRenderPassBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    info.renderPass = s_rpass;
    info.framebuffer = s_fbo;
    // Covers the whole scaled target, 2048 by 1024 at s_scale 2. No clear values are given because
    // neither attachment uses a CLEAR load.
    info.renderArea = {{0, 0}, {u32(1024 * s_scale), u32(512 * s_scale)}};
    p_vkCmdBeginRenderPass(cb, &info, VK_SUBPASS_CONTENTS_INLINE);
}

// Releases users before what they use: pipelines, then layouts and descriptors, then the
// framebuffer and views, then the images and memory. There is no wait in here, so the GPU must
// have finished with these objects before the call.
void destroy_render_targets() {
    for (VkPipeline &pipeline : s_pipe_cache) drop(pipeline, p_vkDestroyPipeline);
    drop(s_pipe_pack, p_vkDestroyPipeline);
    for (VkShaderModule *module : {&s_mod_geo_v, &s_mod_geo_f, &s_mod_tex_v, &s_mod_tex_f, &s_mod_blit_v,
                                   &s_mod_blit_f, &s_mod_pack})
        drop(*module, p_vkDestroyShaderModule);
    for (VkPipelineLayout *layout : {&s_pl_geo, &s_pl_tex, &s_pl_blit, &s_pl_pack})
        drop(*layout, p_vkDestroyPipelineLayout);
    // The sets go with their pool.
    drop(s_dpool, p_vkDestroyDescriptorPool);
    // Destroying the pool invalidates its sets, so the handles are cleared by hand to keep stale
    // ones from being bound later.
    s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
    std::memset(s_ds_blit_ring, 0, sizeof s_ds_blit_ring);
    s_ds_blit_idx = 0;
    for (VkDescriptorSetLayout *layout : {&s_dsl_tex, &s_dsl_blit, &s_dsl_pack})
        drop(*layout, p_vkDestroyDescriptorSetLayout);
    drop(s_samp, p_vkDestroySampler);
    drop(s_fbo, p_vkDestroyFramebuffer);
    drop(s_rpass, p_vkDestroyRenderPass);
    for (VkImageView *view : {&s_vram_view, &s_raw_view, &s_ds_view, &s_scratch_view, &s_up_view})
        drop(*view, p_vkDestroyImageView);
    // Unmaps just the memory that was really mapped, since setup may have stopped before that
    // point, and does so before the map pointers are cleared and the memory is freed.
    for (VkDeviceMemory *memory : {&s_vbuf_mem, &s_tbuf_mem})
        if (*memory && (memory == &s_vbuf_mem ? s_vbuf_map : s_tbuf_map)) p_vkUnmapMemory(s_dev, *memory);
    s_vbuf_map = s_tbuf_map = nullptr;
    drop(s_vbuf, p_vkDestroyBuffer);
    drop(s_vbuf_mem, p_vkFreeMemory);
    drop(s_tbuf, p_vkDestroyBuffer);
    drop(s_tbuf_mem, p_vkFreeMemory);
    // This image is destroyed here although create_images just makes a view of it, so a new
    // s_vram_img must be in place before create_render_targets is called again.
    drop_image(s_vram_img, s_vram_mem, s_vram_layout);
    drop_image(s_raw_img, s_raw_mem, s_raw_layout);
    drop_image(s_ds_img, s_ds_mem, s_ds_layout);
    drop_image(s_scratch_img, s_scratch_mem, s_scratch_layout);
    drop_image(s_up_img, s_up_mem, s_up_layout);
    s_ready = 0;
}

}  // namespace vkr
