// What the finders of drawn text in a picture share: a view of the picture's
// pixels, colours matched channel by channel, and a text's words looked for
// one at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct TextPicture {
    int width = 0, height = 0;
    const uint32_t *rgb = nullptr;  // 0x..RRGGBB (or 0xAARRGGBB), rows from the top
    uint32_t at(int x, int y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)] & 0xFFFFFFu; }
};

// Whether two colours are within `tolerance` of each other on every channel.
inline bool vx_rgb_near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
    return true;
}

// The words of `text` (split at spaces) for which `found(word)` is false.
template <class Found>
std::vector<std::string> vx_missing_words(const std::string &text, const Found &found) {
    std::vector<std::string> missing;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        if (!word.empty() && !found(word)) missing.push_back(word);
        at = end + 1;
    }
    return missing;
}
