// The launcher's flag sheet and its box-filtered flags.
#include "lodren_emoji.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kLetters = 26;
constexpr int kMaxSide = 1024;

// RGBA bytes, g_sheet_w * 4 per row. Empty means no sheet is loaded; a successful load replaces
// this together with the sizes and the table below.
std::vector<uint8_t> g_sheet;
int g_sheet_w = 0;
int g_cell_w = 0;
int g_cell_h = 0;
// True for a cell with at least one pixel whose alpha is not zero; a fully transparent cell counts
// as no flag.
bool g_present[kLetters * kLetters] = {};

int letter(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
}

// The cell of a code, -1 for anything but two letters.
int cell_index(char first, char second) {
    const int row = letter(first), column = letter(second);
    return row < 0 || column < 0 ? -1 : row * kLetters + column;
}

}  // namespace

// Checks and measurements use locals, and the shared state changes only after they pass, which is
// how a failed load keeps the old sheet.
int lodren_emoji_flags_load(const char *path) {
    if (!path) return 0;
    int width = 0, height = 0, channels = 0;
    stbi_uc *pixels = stbi_load(path, &width, &height, &channels, 4);
    if (!pixels) return 0;
    // Both sides must be multiples of 26, or the cells would not be equal and the cell arithmetic
    // would drift across the sheet.
    if (width < kLetters || height < kLetters || width % kLetters || height % kLetters) {
        stbi_image_free(pixels);
        return 0;
    }
    const int cell_w = width / kLetters, cell_h = height / kLetters;
    bool present[kLetters * kLetters] = {};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixels[(std::size_t(y) * width + x) * 4 + 3]) present[(y / cell_h) * kLetters + x / cell_w] = true;
    g_sheet.assign(pixels, pixels + std::size_t(width) * height * 4);
    stbi_image_free(pixels);
    g_sheet_w = width;
    g_cell_w = cell_w;
    g_cell_h = cell_h;
    std::memcpy(g_present, present, sizeof present);
    return 1;
}

int lodren_emoji_flags_available() { return g_sheet.empty() ? 0 : 1; }

int lodren_emoji_flags_has(char first, char second) {
    const int cell = cell_index(first, second);
    return cell >= 0 && !g_sheet.empty() && g_present[cell] ? 1 : 0;
}

// The height is px and the width follows the cell's shape, rounded to nearest: a 30 x 20 cell at
// px 15 gives (30 * 15 * 2 + 20) / 40 = 23.
int lodren_emoji_flags_render(char first, char second, int px, LodrenEmojiBitmap *out) {
    if (!out) return 0;
    *out = LodrenEmojiBitmap{};
    if (px <= 0 || !lodren_emoji_flags_has(first, second)) return 0;
    const int cell = cell_index(first, second);
    const int out_h = px;
    // Bitmaps stay within 1024 on each side, as every emoji bitmap does.
    const long long wide = ((long long)g_cell_w * px * 2 + g_cell_h) / (2LL * g_cell_h);
    // Checked before allocating; a very narrow cell at a small px can round to a width of 0.
    if (px > kMaxSide || wide <= 0 || wide > kMaxSide) return 0;
    const int out_w = int(wide);
    auto *pixels = static_cast<uint8_t *>(std::malloc(std::size_t(out_w) * out_h * 4));
    if (!pixels) return 0;
    const int origin_x = (cell % kLetters) * g_cell_w, origin_y = (cell / kLetters) * g_cell_h;
    // Source span [begin, end) of output index i along one axis.
    auto span = [](int i, int source, int target, int &begin, int &end) {
        // Shrinking 20 to 8, index 1 covers [2, 5). When enlarging, begin + 1 keeps at least one
        // source pixel in the span, so pixels repeat.
        begin = int((long long)i * source / target);
        end = std::min(source, std::max(begin + 1, int((long long)(i + 1) * source / target)));
    };
    for (int oy = 0; oy < out_h; ++oy) {
        int y0, y1;
        span(oy, g_cell_h, out_h, y0, y1);
        for (int ox = 0; ox < out_w; ++ox) {
            int x0, x1;
            span(ox, g_cell_w, out_w, x0, x1);
            double red = 0, green = 0, blue = 0, weight = 0;
            int count = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const uint8_t *p = &g_sheet[(std::size_t(origin_y + y) * g_sheet_w + origin_x + x) * 4];
                    // Colours are weighted by alpha, so the hidden colour of transparent pixels
                    // does not bleed into a flag's edge.
                    const double a = p[3] / 255.0;
                    red += p[0] * a;
                    green += p[1] * a;
                    blue += p[2] * a;
                    weight += a;
                    ++count;
                }
            }
            uint8_t *o = pixels + (std::size_t(oy) * out_w + ox) * 4;
            // A fully transparent span has no colour to average, and dividing by its weight would
            // be a division by zero.
            if (count == 0 || weight == 0) {
                std::memset(o, 0, 4);
                continue;
            }
            // Dividing by the weight returns to straight alpha: one opaque red and one transparent
            // pixel give full red with alpha 128.
            o[0] = uint8_t(std::lround(red / weight));
            o[1] = uint8_t(std::lround(green / weight));
            o[2] = uint8_t(std::lround(blue / weight));
            o[3] = uint8_t(std::lround(weight / count * 255.0));
        }
    }
    *out = LodrenEmojiBitmap{out_w, out_h, pixels};
    return 1;
}
