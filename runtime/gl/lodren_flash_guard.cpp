/*
 * Compares channel means of each incoming frame with two remembered sets: the previous input, to
 * detect flashes, and the previous output, to decide whether this frame must be limited. A limited
 * frame is mixed with the held output in place, and the mix becomes the new held frame, so later
 * steps start from what was last put out. Other frames pass unchanged and are copied into the held
 * buffer. The first frame after creation, a reset or a size change only fills that state.
 */
#include "lodren_flash_guard.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lodren_pixel_row.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Outside a flash window a single large change is spread over at most this
// many limited frames.
constexpr int MAX_RUN_OUTSIDE_WINDOW = 2;

int abs_int(int v) { return v < 0 ? -v : v; }

// Channel means over every second row and every fourth pixel.
void measure(uint32_t *pixels, int width, int height, int stride, int mean[3]) {
    // Byte 3 is left out of the sums, so alpha never counts as a change of brightness.
    uint64_t sum[3] = {0, 0, 0};
    uint64_t rows = 0;
    for (int y = 0; y < height; y += 2, ++rows) {
        const uint32_t *p = lodren_pixel_row(pixels, stride, y);
        for (int x = 0; x < width; x += 4) {
            const uint32_t v = p[x];
            sum[0] += v & 0xFF;
            sum[1] += v >> 8 & 0xFF;
            sum[2] += v >> 16 & 0xFF;
        }
    }
    // Rounds the samples per row up to match the loop: width 10 reads x = 0, 4 and 8, and (9 >> 2)
    // + 1 is 3.
    uint64_t samples = rows * uint64_t(((width - 1) >> 2) + 1);
    if (!samples) samples = 1;
    for (int c = 0; c < 3; ++c) mean[c] = int(sum[c] / samples);
}

void store(FlashGuardState *state, uint32_t *pixels, int stride) {
    // Held rows are packed while the frame's stride may be larger, hence a copy per row instead of
    // one block.
    const std::size_t row_bytes = std::size_t(state->width) * 4;
    for (int y = 0; y < state->height; ++y)
        std::memcpy(state->held + std::size_t(y) * state->width, lodren_pixel_row(pixels, stride, y), row_bytes);
}

// held + ((new - held) * factor >> 8) for bytes 0-2, byte 3 from the new
// pixel; written to both the frame and the held row.
void limit_row(uint32_t *out, uint32_t *held, int width, int factor) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i f = _mm_set1_epi16(short(factor));
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    // (d * f) >> 8 with d in -255..255: the 32-bit product's bits 8..23, from
    // its high and low halves.
    const auto step = [&](__m128i n16, __m128i h16) {
        // The bytes were widened to 16 bits, so the difference keeps its sign. The shifted product
        // fits 16 bits again and rounds down like the scalar loop.
        const __m128i d = _mm_sub_epi16(n16, h16);
        const __m128i lo = _mm_mullo_epi16(d, f);
        const __m128i hi = _mm_mulhi_epi16(d, f);
        return _mm_add_epi16(h16, _mm_or_si128(_mm_slli_epi16(hi, 8), _mm_srli_epi16(lo, 8)));
    };
    for (; x + 4 <= width; x += 4) {
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + x));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(held + x));
        const __m128i low = step(_mm_unpacklo_epi8(n, zero), _mm_unpacklo_epi8(h, zero));
        const __m128i high = step(_mm_unpackhi_epi8(n, zero), _mm_unpackhi_epi8(h, zero));
        const __m128i mixed = _mm_packus_epi16(low, high);
        // The mix also touched byte 3, so it is masked out and taken from the new pixel.
        const __m128i result = _mm_or_si128(_mm_andnot_si128(alpha, mixed), _mm_and_si128(alpha, n));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), result);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(held + x), result);
    }
#endif
    // Handles the last pixels of a row, or the whole row without SSE2. The shift rounds down: held
    // 200, new 100 and factor 128 give 200 - 50 = 150.
    for (; x < width; ++x) {
        const uint32_t n = out[x], h = held[x];
        uint32_t result = n & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int hb = int(h >> shift & 0xFF), nb = int(n >> shift & 0xFF);
            result |= uint32_t(hb + (((nb - hb) * factor) >> 8)) << shift;
        }
        out[x] = held[x] = result;
    }
}

}  // namespace

FlashGuardState *lodren_flash_guard_create() {
    // Zeroed memory means no buffer and not primed, so the first frame takes the allocation path
    // in apply.
    auto *state = static_cast<FlashGuardState *>(std::calloc(1, sizeof(FlashGuardState)));
    if (state) state->limit = FLASH_GUARD_DEFAULT_LIMIT;
    return state;
}

void lodren_flash_guard_destroy(FlashGuardState *state) {
    if (!state) return;
    std::free(state->held);
    std::free(state);
}

void lodren_flash_guard_set_limit(FlashGuardState *state, int limit) {
    // Means never differ by more than 255, so a limit of 255 limits nothing, while 0 makes apply
    // return early.
    if (state) state->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int lodren_flash_guard_get_limit(const FlashGuardState *state) { return state ? state->limit : 0; }

// Keeps the buffer, limit and counters; the next frame passes unlimited and becomes the new
// reference.
void lodren_flash_guard_reset(FlashGuardState *state) {
    if (!state) return;
    state->primed = 0;
    state->run = 0;
    state->direction = 0;
    state->hold = 0;
}

int lodren_flash_guard_apply(FlashGuardState *state, uint32_t *pixels, int width, int height, int stride) {
    // Stride is in bytes, and the 64-bit product keeps a large width from overflowing. A rejected
    // call changes neither the frame nor the state.
    if (!state || !pixels || width <= 0 || height <= 0 || int64_t(stride) < int64_t(width) * 4 || state->limit <= 0)
        return 0;
    if (!state->held || state->width != width || state->height != height) {
        const uint64_t count = uint64_t(width) * uint64_t(height);
        // The buffer only grows; a smaller picture reuses it.
        if (!state->held || state->capacity < count) {
            if (count > SIZE_MAX / 4) return 0;
            // The result goes to a temporary because a failed realloc leaves the old block
            // allocated, and held must still point to it.
            void *grown = std::realloc(state->held, std::size_t(count) * 4);
            if (!grown) return 0;
            state->held = static_cast<uint32_t *>(grown);
            state->capacity = count;
        }
        state->width = width;
        state->height = height;
        state->primed = state->run = state->direction = state->hold = 0;
    }
    ++state->frames;
    int mean[3];
    measure(pixels, width, height, stride, mean);
    if (!state->primed) {
        store(state, pixels, stride);
        std::memcpy(state->in_mean, mean, sizeof mean);
        std::memcpy(state->out_mean, mean, sizeof mean);
        state->run = 0;
        state->primed = 1;
        return 0;
    }

    int step = 0, net = 0;
    for (int c = 0; c < 3; ++c) {
        const int d = mean[c] - state->in_mean[c];
        if (abs_int(d) > step) step = abs_int(d);
        net += d;
    }
    if (step > state->max_step) state->max_step = step;
    // Opposite channel changes can cancel, such as +40 and -40; that gives no direction and cannot
    // open a window, yet the frame may still be limited below.
    if (net != 0 && step >= state->limit) {
        const int direction = net > 0 ? 1 : -1;
        // The first large step only records its direction. A later one the other way opens the
        // window, or renews an open one without counting another flash.
        if (state->direction != 0 && state->direction != direction) {
            if (state->hold == 0) ++state->flashes;
            state->hold = FLASH_GUARD_WINDOW_FRAMES;
        } else if (state->hold > 0) {
            --state->hold;
        }
        state->direction = direction;
    } else if (state->hold > 0) {
        --state->hold;
    }
    std::memcpy(state->in_mean, mean, sizeof mean);

    int out_step = 0;
    for (int c = 0; c < 3; ++c)
        if (abs_int(mean[c] - state->out_mean[c]) > out_step) out_step = abs_int(mean[c] - state->out_mean[c]);
    // With limit 12 and a cut from 0 to 100 outside a window, the output goes 11, 22, then
    // straight to 100, as run has reached 2. While hold is above 0 the limiting goes on until the
    // gap is within the limit.
    if (out_step > state->limit && (state->run < MAX_RUN_OUTSIDE_WINDOW || state->hold > 0)) {
        // The fraction of the gap to cover, in 256ths: limit 12 and gap 100 give 3072 / 100 = 30,
        // and 100 * 30 >> 8 moves 11. out_step exceeds a positive limit here, so the division is
        // never by zero.
        int factor = state->limit * 256 / out_step;
        factor = factor < 1 ? 1 : factor > 255 ? 255 : factor;
        for (int y = 0; y < height; ++y)
            limit_row(lodren_pixel_row(pixels, stride, y), state->held + std::size_t(y) * width, width, factor);
        // The pixels have just changed and were rounded, so the output means are measured again,
        // not computed.
        measure(pixels, width, height, stride, state->out_mean);
        ++state->run;
        ++state->limited;
        return 1;
    }
    // A frame shown in full ends the run, so the next large change gets its limited frames again.
    state->run = 0;
    store(state, pixels, stride);
    std::memcpy(state->out_mean, mean, sizeof mean);
    return 0;
}

void lodren_flash_guard_get_stats(const FlashGuardState *state, FlashGuardStats *stats) {
    if (!stats) return;
    *stats = {};
    // A null state still yields all-zero statistics.
    if (!state) return;
    stats->frames = state->frames;
    stats->limited = state->limited;
    stats->flashes = state->flashes;
    stats->max_step = state->max_step;
    stats->active = state->hold > 0 ? 1 : 0;
}
