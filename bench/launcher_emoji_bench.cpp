// Time of one display conversion of a 256-byte chat line holding 8 emoji the
// sprite cache already has (target under 2,000 ns).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher_emoji.h"

namespace {

// Times emoji_display on one fixed chat line once its emoji are cached. The square renderer hands
// back a zeroed px by px RGBA bitmap, so no real glyph drawing enters the picture. main registers
// it and the pixel size first, builds the line, makes one untimed call, then averages 200,000
// timed ones.
int square(const char *, std::size_t, int px, LodrenEmojiBitmap *out) {
    out->width = out->height = px;
    out->pixels = static_cast<uint8_t *>(std::calloc(std::size_t(px) * px * 4, 1));
    return out->pixels != nullptr;
}

// Writes only the four-byte form, so cp must be 0x10000 or above: 0x1F44B becomes F0 9F 91 8B.
std::string utf8(char32_t cp) {
    std::string out;
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
    return out;
}

}  // namespace

int main() {
    emoji_set_renderer(square);
    emoji_set_px(18);
    std::string line;
    const char32_t emoji[] = {0x1F44B, 0x1F600, 0x1F389, 0x1F680, 0x1F525, 0x1F3AE, 0x1F44D, 0x1F622};
    for (char32_t e : emoji) {
        line += "words go here ";
        line += utf8(e);
        line += ' ';
    }
    while (line.size() < 255) line += 'x';
    // Eight pieces of 14 + 4 + 1 bytes make 152; padding brings the text to 255, and the
    // terminator makes 256.
    line.resize(255);
    char out[640];
    emoji_display(line.c_str(), out, sizeof out);  // fills the cache
    const int rounds = 200000;
    std::size_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        emoji_display(line.c_str(), out, sizeof out);
        // Reading a byte of each result keeps the output in use; the mask stays within the first
        // 64 bytes.
        sink += std::size_t(out[i & 63]);
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
    std::printf("emoji_display, 256-byte line with 8 cached emoji: %.0f ns per call (%zu sprites, sink %zu)\n", ns,
                g_emoji_sprites.size(), sink & 1);
    return 0;
}
