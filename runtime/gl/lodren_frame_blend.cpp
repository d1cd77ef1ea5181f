/*
 * Averages each frame in place with a held one. The normal call then keeps the frame's unblended
 * pixels, so its output mixes just the two latest inputs and no trail builds up; the holding call
 * blends but leaves the held frame alone. Both return 1 only if they blended, and both need a
 * frame stored earlier at the same size.
 */
#include "lodren_frame_blend.h"

#include <cstdlib>
#include <cstring>

#include "lodren_pixel_row.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Shifting the whole word moves each byte's lowest bit into the top of the byte below; the mask
// drops it. Bytes 5 and 8 give (5 & 8) + (13 >> 1) = 6.
constexpr uint32_t LOW_SEVEN_BITS = 0x7F7F7F7Fu;

// Floor of the byte-wise mean.
inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & LOW_SEVEN_BITS); }

bool arguments_ok(const FrameBlendState *state, const uint32_t *pixels, int width, int height, int stride) {
    return state && pixels && width > 0 && height > 0 && int64_t(stride) >= int64_t(width) * 4;
}

// Makes room for a frame of the new size; false leaves the state as it was.
bool resize(FrameBlendState *state, int width, int height) {
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (!state->held || state->capacity < pixels) {
        if (pixels > SIZE_MAX / 4) return false;
        // Kept apart from held until it is known to be valid, since a failed realloc does not free
        // the old block.
        void *grown = std::realloc(state->held, std::size_t(pixels) * 4);
        if (!grown) return false;
        state->held = static_cast<uint32_t *>(grown);
        state->capacity = pixels;
    }
    state->width = width;
    state->height = height;
    // The old pixels were packed for another width, so they must not be blended.
    state->primed = 0;
    return true;
}

bool same_size(const FrameBlendState *state, int width, int height) {
    return state->held && state->width == width && state->height == height;
}

// out = mean(out, held); when `keep` the held row takes the pixels' old values.
void blend_row(uint32_t *out, uint32_t *held, int width, bool keep) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i low_seven = _mm_set1_epi32(int(LOW_SEVEN_BITS));
    for (; x + 4 <= width; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(held + x));
        const __m128i mean =
            _mm_add_epi32(_mm_and_si128(a, b), _mm_and_si128(_mm_srli_epi32(_mm_xor_si128(a, b), 1), low_seven));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), mean);
        // Stores a, the value loaded before the write above; storing the mean would carry older
        // frames forward.
        if (keep) _mm_storeu_si128(reinterpret_cast<__m128i *>(held + x), a);
    }
#endif
    for (; x < width; ++x) {
        const uint32_t a = out[x];
        out[x] = average(a, held[x]);
        if (keep) held[x] = a;
    }
}

void store(FrameBlendState *state, uint32_t *pixels, int stride) {
    const std::size_t row_bytes = std::size_t(state->width) * 4;
    for (int y = 0; y < state->height; ++y)
        std::memcpy(state->held + std::size_t(y) * state->width, lodren_pixel_row(pixels, stride, y), row_bytes);
}

void blend(FrameBlendState *state, uint32_t *pixels, int stride, bool keep) {
    for (int y = 0; y < state->height; ++y)
        blend_row(lodren_pixel_row(pixels, stride, y), state->held + std::size_t(y) * state->width, state->width, keep);
}

}  // namespace

// The zeroed state has no buffer, so the first apply call allocates one through resize.
FrameBlendState *lodren_frame_blend_create() {
    return static_cast<FrameBlendState *>(std::calloc(1, sizeof(FrameBlendState)));
}

void lodren_frame_blend_destroy(FrameBlendState *state) {
    if (!state) return;
    std::free(state->held);
    std::free(state);
}

void lodren_frame_blend_reset(FrameBlendState *state) {
    // The buffer and size stay, so the next apply call stores its frame without allocating.
    if (state) state->primed = 0;
}

int lodren_frame_blend_apply(FrameBlendState *state, uint32_t *pixels, int width, int height, int stride) {
    if (!arguments_ok(state, pixels, width, height, stride)) return 0;
    if (same_size(state, width, height) && state->primed) {
        blend(state, pixels, stride, true);
        return 1;
    }
    // After a reset the size still matches and only the copy is needed. If the allocation fails,
    // the frame goes out unblended.
    if (!same_size(state, width, height) && !resize(state, width, height)) return 0;
    store(state, pixels, stride);
    state->primed = 1;
    return 0;
}

int lodren_frame_blend_apply_holding(FrameBlendState *state, uint32_t *pixels, int width, int height, int stride) {
    if (!arguments_ok(state, pixels, width, height, stride)) return 0;
    if (!same_size(state, width, height)) {
        // The result can be ignored: the frame passes unblended either way, and after a failure
        // the sizes still differ, so the next call tries again.
        resize(state, width, height);
        return 0;
    }
    // Nothing here stores a frame or sets primed, so after a reset or size change this returns 0
    // until lodren_frame_blend_apply has stored one.
    if (!state->primed) return 0;
    blend(state, pixels, stride, false);
    return 1;
}
