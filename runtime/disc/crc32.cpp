/*
 * Computes CRC-32 eight bytes at a time from tables built on first use, then takes the last 0 to 7
 * bytes singly.
 */
#include "crc32.h"

namespace {

// Byte table plus seven more for slice-by-8; table 0 is the byte table.
struct Crc32Tables {
    u32 slice[8][256];

    Crc32Tables() {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            slice[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (u32 i = 0; i < 256; ++i) {
                const u32 prev = slice[k - 1][i];
                // Appends one zero byte to the previous table's entry, so slice[k][i] is the
                // effect of byte i followed by k zero bytes.
                slice[k][i] = (prev >> 8) ^ slice[0][prev & 0xFFu];
            }
    }
};

const Crc32Tables &crc32_tables() {
    // A function-local static is built once, safely under concurrent first use.
    static const Crc32Tables tables;
    return tables;
}

}  // namespace

u32 crc32_update(u32 crc, const void *data, u64 size) {
    const Crc32Tables &t = crc32_tables();
    const u8 *p = static_cast<const u8 *>(data);
    while (size >= 8) {
        // The register mixes into the first four bytes alone. Byte 0 has seven bytes after it,
        // hence slice[7]. Assembling by shifts gives the same value on any host byte order.
        const u32 lo = crc ^ (u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
        crc = t.slice[7][lo & 0xFFu] ^ t.slice[6][(lo >> 8) & 0xFFu] ^ t.slice[5][(lo >> 16) & 0xFFu] ^
              t.slice[4][lo >> 24] ^ t.slice[3][p[4]] ^ t.slice[2][p[5]] ^ t.slice[1][p[6]] ^ t.slice[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size-- > 0) crc = (crc >> 8) ^ t.slice[0][(crc ^ *p++) & 0xFFu];
    return crc;
}

// Empty input gives 0.
u32 crc32_compute(const void *data, u64 size) { return ~crc32_update(0xFFFFFFFFu, data, size); }
