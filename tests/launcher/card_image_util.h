// PS1 memory-card images built byte by byte for the card service's tests and
// fuzz seeds, so they can also be built broken.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lodren_launcher.h"
#include "memcard.h"

namespace card_image_util {

inline std::string blank() {
    std::string card(131072, '\0');
    memcard_format(reinterpret_cast<u8 *>(card.data()));
    return card;
}
inline uint8_t *frame(std::string &card, int number) { return reinterpret_cast<uint8_t *>(card.data()) + number * 128; }
inline void seal(uint8_t *f) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
}
// Directory entry e (data block e + 1).
inline void entry(std::string &card, int e, uint8_t state, uint32_t size, uint16_t next, const char *name = "") {
    uint8_t *f = frame(card, e + 1);
    std::memset(f, 0, 128);
    f[0] = state;
    std::memcpy(f + 4, &size, 4);
    std::memcpy(f + 8, &next, 2);
    std::strncpy(reinterpret_cast<char *>(f + 10), name, 20);
    seal(f);
}
// A save over the given blocks, its title frame "SC" with one icon frame.
inline void add_save(std::string &card, const char *name, std::vector<int> blocks, const char *sjis_title = "\x82\x60",
                     uint8_t seed = 1) {
    const std::size_t n = blocks.size();
    for (std::size_t k = 0; k < n; ++k) {
        const uint8_t state = k == 0 ? 0x51 : k + 1 == n ? 0x53 : 0x52;
        entry(card, blocks[k], state, k == 0 ? uint32_t(n * 8192) : 0, k + 1 < n ? uint16_t(blocks[k + 1]) : 0xFFFF,
              k == 0 ? name : "");
        uint8_t *data = frame(card, (blocks[k] + 1) * 64);
        for (int i = 0; i < 8192; ++i) data[i] = uint8_t(i * 13 + seed + k);
    }
    uint8_t *title = frame(card, (blocks[0] + 1) * 64);
    std::memset(title, 0, 512);
    title[0] = 'S';
    title[1] = 'C';
    title[2] = 0x11;
    title[3] = uint8_t(n);
    std::memcpy(title + 4, sjis_title, std::strlen(sjis_title));
    const uint16_t palette[3] = {0x0000, 0x7FFF, 0x001F};  // transparent, white, red
    std::memcpy(title + 0x60, palette, sizeof palette);
    std::memset(title + 128, 0x21, 128);  // pixel pairs: white, then red
}

// A save's directory frame followed by its blocks.
inline std::string mcs(const std::string &card, int first, std::vector<int> blocks) {
    std::string out = card.substr(std::size_t(first + 1) * 128, 128);
    for (int b : blocks) out += card.substr(std::size_t(b + 1) * 8192, 8192);
    return out;
}

// One request as the manager fills it; `path` must outlive the call.
inline LodrenCardRequest request(LodrenCardOp op, int card, const std::string &path, uint64_t index, int target,
                                 int confirmed, uint64_t revision) {
    LodrenCardRequest r{};
    r.op = op;
    r.card = card;
    r.target_card = target;
    r.confirmed = confirmed;
    r.index = index;
    r.revision = revision;
    r.path = path.c_str();
    return r;
}

}  // namespace card_image_util
