/*
 * Keeps small RGB565 copies of recent frames in a wrapping store and hands them back as RGB888. A
 * push takes the slot at the head, overwriting the oldest once the ring is full, and either packs
 * a ready thumbnail or averages a full image into it. Lookups scan the slot headers by frame or
 * sequence number and expand the pixels into a new buffer. Freezing stops pushes but leaves
 * lookups working.
 */
#include "present_image_ring.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int IMG_SLOT_PIXELS = PRESENT_IMAGE_RING_ROWS * PRESENT_IMAGE_RING_MAX_W;

// The header of one thumbnail; its pixels start at index * IMG_SLOT_PIXELS in the shared store.
// Rows are packed at the slot's own width, not at the maximum, so readers must step by width.
struct ImgSlot {
    u32 frame;
    u32 sequence;
    u16 width;
    u8 valid;
};

ImgSlot s_img_ring[PRESENT_IMAGE_RING_SLOTS];
u16 *s_img_pixels = nullptr;
int s_img_head = 0;
u32 s_img_sequence = 0;
int s_img_frozen = 0;
int s_img_enabled = -1;  // -1 until the environment is read

bool img_ring_ready() {
    if (s_img_enabled < 0) {
        const char *env = std::getenv("PSX_PRESENT_IMAGE_RING");
        // Only the first character counts: a value starting with 0 turns the ring off, and an
        // unset variable leaves it on.
        s_img_enabled = env && env[0] == '0' ? 0 : 1;
    }
    if (!s_img_enabled) return false;
    if (!s_img_pixels) {
        s_img_pixels = static_cast<u16 *>(std::calloc(std::size_t(PRESENT_IMAGE_RING_SLOTS) * IMG_SLOT_PIXELS, sizeof(u16)));
        if (!s_img_pixels) s_img_enabled = 0;  // for good
    }
    return s_img_pixels != nullptr;
}

// Keeps the top 5, 6 and 5 bits: 255, 128, 64 packs to 0xFC08 and later expands to 248, 128, 64.
u16 img_rgb565(u32 r, u32 g, u32 b) { return u16((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); }

// The next slot, marked valid before its pixels are written.
u16 *img_take_slot(u32 frame, int width) {
    ImgSlot &slot = s_img_ring[s_img_head];
    u16 *pixels = s_img_pixels + std::size_t(s_img_head) * IMG_SLOT_PIXELS;
    s_img_head = (s_img_head + 1) % PRESENT_IMAGE_RING_SLOTS;
    // The sequence is raised before use, so the first thumbnail is 1 and 0 stays free to mean
    // none.
    slot = {frame, ++s_img_sequence, u16(width), 1};
    return pixels;
}

int img_copy_out(int index, u8 **pixels, int *width, int *height) {
    const ImgSlot &slot = s_img_ring[index];
    const u16 *from = s_img_pixels + std::size_t(index) * IMG_SLOT_PIXELS;
    const std::size_t count = std::size_t(slot.width) * PRESENT_IMAGE_RING_ROWS;
    u8 *rgb = static_cast<u8 *>(std::malloc(count * 3));
    if (!rgb) return 0;
    for (std::size_t i = 0; i < count; ++i) {
        const u16 p = from[i];
        rgb[3 * i] = u8((p >> 11) << 3);
        rgb[3 * i + 1] = u8(((p >> 5) & 63) << 2);
        rgb[3 * i + 2] = u8((p & 31) << 3);
    }
    // A null pixels pointer still succeeds and reports the size; the copy is freed because nobody
    // would own it.
    if (pixels) *pixels = rgb;
    else std::free(rgb);
    if (width) *width = slot.width;
    if (height) *height = PRESENT_IMAGE_RING_ROWS;
    return 1;
}

}  // namespace

int present_image_ring_thumb_w(int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    // The wide type keeps the product from overflowing. 640x480 gives 160; 2000x240 would give
    // 1000 and is cut to 720.
    const long long tw = (static_cast<long long>(w) * PRESENT_IMAGE_RING_ROWS + h / 2) / h;
    return tw < 1 ? 1 : tw > PRESENT_IMAGE_RING_MAX_W ? PRESENT_IMAGE_RING_MAX_W : int(tw);
}

int present_image_ring_accepting() { return !s_img_frozen && img_ring_ready() ? 1 : 0; }

void present_image_ring_push(u32 frame, const u8 *rgba, int width, int stride, int flip) {
    // Readiness is tested last so that a rejected call does not allocate the store.
    if (s_img_frozen || !rgba || width < 1 || width > PRESENT_IMAGE_RING_MAX_W || !img_ring_ready()) return;
    u16 *out = img_take_slot(frame, width);
    for (int r = 0; r < PRESENT_IMAGE_RING_ROWS; ++r) {
        // The stride is in bytes here, but in pixels in the ARGB push. With flip, output row 0
        // comes from input row 119.
        const u8 *row = rgba + std::ptrdiff_t(stride) * (flip ? PRESENT_IMAGE_RING_ROWS - 1 - r : r);
        for (int c = 0; c < width; ++c) out[r * width + c] = img_rgb565(row[4 * c], row[4 * c + 1], row[4 * c + 2]);
    }
}

void present_image_ring_push_argb(u32 frame, const u32 *argb, int width, int height, int stride) {
    if (s_img_frozen || !argb || width <= 0 || height <= 0 || !img_ring_ready()) return;
    const int tw = present_image_ring_thumb_w(width, height);
    u16 *out = img_take_slot(frame, tw);
    for (int r = 0; r < PRESENT_IMAGE_RING_ROWS; ++r) {
        const int y0 = int(static_cast<long long>(r) * height / PRESENT_IMAGE_RING_ROWS);
        int y1 = int(static_cast<long long>(r + 1) * height / PRESENT_IMAGE_RING_ROWS);
        // A box covers at least one source row, so small images repeat rows: at height 60, output
        // rows 0 and 1 both read source row 0. At height 480 each box is 4 rows tall.
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > height) y1 = height;
        for (int c = 0; c < tw; ++c) {
            const int x0 = int(static_cast<long long>(c) * width / tw);
            int x1 = int(static_cast<long long>(c + 1) * width / tw);
            if (x1 < x0 + 1) x1 = x0 + 1;
            if (x1 > width) x1 = width;
            u64 sum_r = 0, sum_g = 0, sum_b = 0, n = 0;
            for (int y = y0; y < y1; ++y) {
                const u32 *row = argb + std::ptrdiff_t(stride) * y;
                for (int x = x0; x < x1; ++x, ++n) {
                    sum_r += (row[x] >> 16) & 0xFF;
                    sum_g += (row[x] >> 8) & 0xFF;
                    sum_b += row[x] & 0xFF;
                }
            }
            if (!n) n = 1;
            out[r * tw + c] = img_rgb565(u32(sum_r / n), u32(sum_g / n), u32(sum_b / n));
        }
    }
}

void present_image_ring_set_frozen(int on) { s_img_frozen = on ? 1 : 0; }
int present_image_ring_frozen() { return s_img_frozen; }

void present_image_ring_span(u32 *min_frame, u32 *max_frame, u32 *count) {
    u32 low = 0, high = 0, n = 0;
    for (const ImgSlot &slot : s_img_ring) {
        if (!slot.valid) continue;
        // The first valid slot sets both bounds, whatever its number. Frame 0 is a legal value, so
        // only the count tells an empty ring from one holding frame 0.
        if (!n || slot.frame < low) low = slot.frame;
        if (!n || slot.frame > high) high = slot.frame;
        ++n;
    }
    if (min_frame) *min_frame = low;
    if (max_frame) *max_frame = high;
    if (count) *count = n;
}

void present_image_ring_sequence_span(u32 *min_seq, u32 *max_seq) {
    u32 low = 0, high = 0;
    for (const ImgSlot &slot : s_img_ring) {
        if (!slot.valid) continue;
        if (!low || slot.sequence < low) low = slot.sequence;
        if (slot.sequence > high) high = slot.sequence;
    }
    if (min_seq) *min_seq = high ? low : 0;
    if (max_seq) *max_seq = high;
}

// If several thumbnails share a frame number, the one in the lowest slot is returned; the sequence
// number singles out one push.
int present_image_ring_get_rgb(u32 frame, u8 **pixels, int *width, int *height) {
    if (!s_img_pixels) return 0;
    for (int i = 0; i < PRESENT_IMAGE_RING_SLOTS; ++i)
        if (s_img_ring[i].valid && s_img_ring[i].frame == frame) return img_copy_out(i, pixels, width, height);
    return 0;
}

int present_image_ring_get_sequence_rgb(u32 sequence, u8 **pixels, int *width, int *height, u32 *frame) {
    if (!s_img_pixels) return 0;
    for (int i = 0; i < PRESENT_IMAGE_RING_SLOTS; ++i) {
        if (!s_img_ring[i].valid || s_img_ring[i].sequence != sequence) continue;
        // Written before the copy is made, so it is set even if the copy then runs out of memory.
        if (frame) *frame = s_img_ring[i].frame;
        return img_copy_out(i, pixels, width, height);
    }
    return 0;
}

int present_image_ring_allocated() { return s_img_pixels ? 1 : 0; }

void present_image_ring_reset() {
    std::free(s_img_pixels);
    s_img_pixels = nullptr;
    std::memset(s_img_ring, 0, sizeof s_img_ring);
    s_img_head = 0;
    s_img_sequence = 0;
    s_img_frozen = 0;
    s_img_enabled = -1;
}
