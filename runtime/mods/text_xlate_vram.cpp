/*
 * Replaces picture areas in VRAM with translated ones after an upload. The upload hook takes g_mtx
 * and passes its rectangle on; a patch is written when it lies wholly inside that rectangle, or
 * regardless of place when the caller asks for all, provided its expected pixels stand in VRAM.
 */
#include "gpu_render.h"
#include "text_xlate.h"
#include "text_xlate_tables.h"

namespace text_xlate {

namespace {

bool inside(const VramPatch &patch, int left, int top, int width, int height) {
    return patch.x >= left && patch.y >= top && int64_t(patch.x) + patch.w <= int64_t(left) + width &&
           int64_t(patch.y) + patch.h <= int64_t(top) + height;
}

bool expected_in_vram(const VramPatch &patch) {
    for (int32_t row = 0; row < patch.h; ++row)
        for (int32_t col = 0; col < patch.w; ++col)
            if (gr_vram_read(patch.x + col, patch.y + row) != patch.expected[size_t(row) * patch.w + col])
                return false;
    return true;
}

}  // namespace

int32_t vram_patches_apply_locked(int left, int top, int width, int height, bool all) {
    int32_t written = 0;
    for (VramPatch &patch : g_vram_patches) {
        if (!all && !inside(patch, left, top, width, height)) continue;
        // Where the two pictures differ, a written patch no longer matches its expected pixels and
        // is left alone until the source picture is uploaded again.
        if (!expected_in_vram(patch)) continue;
        for (int32_t row = 0; row < patch.h; ++row)
            for (int32_t col = 0; col < patch.w; ++col)
                gr_vram_write(patch.x + col, patch.y + row, patch.replacement[size_t(row) * patch.w + col]);
        ++patch.applied;
        ++written;
    }
    return written;
}

}  // namespace text_xlate

extern "C" void text_xlate_vram_upload(int left, int top, int width, int height) {
    using namespace text_xlate;
    if (g_vram_patch_n <= 0 || !g_apply_armed.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(left, top, width, height, false);
}
