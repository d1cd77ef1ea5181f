// UTF-8 of code points and flag sheets drawn at test time, for the emoji tests.
#pragma once

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_test_util.h"

namespace emoji_test {

namespace fs = std::filesystem;

inline std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

struct Rgba {
    uint8_t r, g, b, a;
};

// A sheet whose cells are filled by `paint(row, column, x, y)`.
template <typename Paint>
inline fs::path make_sheet(const std::string &name, int width, int height, Paint paint) {
    std::vector<Rgba> pixels(std::size_t(width) * height, Rgba{0, 0, 0, 0});
    const int cw = width / 26, ch = height / 26;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (cw && ch) pixels[std::size_t(y) * width + x] = paint(y / ch, x / cw, x % cw, y % ch);
    const fs::path path = launcher_test::scratch("emoji_" + name) / "flags.png";
    EXPECT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0);
    return path;
}

}  // namespace emoji_test
