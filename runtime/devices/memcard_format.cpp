// The blank card image on its own, so the launcher writes the very bytes the
// runtime formats.
#include <cstring>

#include "memcard.h"

void memcard_format(u8 *buffer) {
    constexpr u32 F = MEMCARD_SECTOR_BYTES;
    std::memset(buffer, 0, 64 * F);
    std::memset(buffer + 64 * F, 0xFF, MEMCARD_BYTES - 64 * F);
    auto seal = [&](u32 frame) {
        u8 x = 0;
        for (u32 i = 0; i < F - 1; ++i) x ^= buffer[frame * F + i];
        buffer[frame * F + F - 1] = x;
    };
    buffer[0] = 'M';
    buffer[1] = 'C';
    seal(0);
    for (u32 frame = 1; frame <= MEMCARD_DIR_ENTRIES; ++frame) {
        u8 *p = buffer + frame * F;
        p[0] = 0xA0;
        p[8] = p[9] = 0xFF;
        seal(frame);
    }
    for (u32 frame = 16; frame <= 35; ++frame) {
        u8 *p = buffer + frame * F;
        std::memset(p, 0xFF, 4);
        p[8] = p[9] = 0xFF;
        seal(frame);
    }
    std::memcpy(buffer + 63 * F, buffer, F);
}
