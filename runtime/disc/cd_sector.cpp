/*
 * Computes the EDC and both parity halves of a Mode 2 Form 1 sector from lookup tables built on
 * first use. Sealing copies the body into a zeroed raw sector, stores the EDC there and only then
 * computes parity, because the parity covers the EDC bytes. The finished body, without the sync
 * and header space, is copied back over the input.
 */
#include "cd_sector.h"

#include <cstring>

namespace {

struct SectorTables {
    u32 edc[256];
    u8 forward[256], backward[256];
    SectorTables() {
        for (u32 i = 0; i < 256; ++i) {
            u32 e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ (e & 1 ? 0xD8018001u : 0);
            edc[i] = e;
            const u32 j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
            forward[i] = u8(j);
            // The index i ^ j is three times i in the field, so backward divides by three: i = 1
            // gives j = 2 and backward[3] = 1.
            backward[i ^ j] = u8(i);
        }
    }
};

const SectorTables &tables() {
    static const SectorTables t;
    return t;
}

// One half of the product code over the header-through-EDC span.
void ecc_block(const u8 *src, u32 major_count, u32 minor_count, u32 major_mult, u32 minor_inc, u8 *dest) {
    const SectorTables &t = tables();
    const u32 size = major_count * minor_count;
    for (u32 major = 0; major < major_count; ++major) {
        u32 index = (major >> 1) * major_mult + (major & 1);
        u8 a = 0, b = 0;
        for (u32 minor = 0; minor < minor_count; ++minor) {
            const u8 v = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.forward[a];
        }
        a = t.backward[t.forward[a] ^ b];
        dest[major] = a;
        dest[major + major_count] = a ^ b;
    }
}

constexpr std::size_t kRaw = 2352;
constexpr std::size_t kBodyOffset = 16;  // sync and header come before the body
constexpr std::size_t kEdcAt = 24 + 2048;
constexpr std::size_t kParityAt = 2076;

}  // namespace

u32 cd_sector_edc(const u8 *data, std::size_t size) {
    const SectorTables &t = tables();
    u32 e = 0;
    for (std::size_t i = 0; i < size; ++i) e = (e >> 8) ^ t.edc[(e ^ data[i]) & 0xFF];
    return e;
}

void cd_sector_mode2_form1_ecc(u8 *raw) {
    u8 header[4];
    std::memcpy(header, raw + 12, 4);
    std::memset(raw + 12, 0, 4);
    ecc_block(raw + 12, 86, 24, 2, 86, raw + kParityAt);
    // Must follow the first pass: 52 * 43 = 2236 bytes from offset 12 end at 2248, which takes in
    // the 172 parity bytes just written.
    ecc_block(raw + 12, 52, 43, 86, 88, raw + kParityAt + 172);
    std::memcpy(raw + 12, header, 4);
}

void cd_sector_seal_mode2_form1_body(u8 *body) {
    u8 raw[kRaw] = {};
    std::memcpy(raw + kBodyOffset, body, kEdcAt - kBodyOffset);
    const u32 edc = cd_sector_edc(raw + kBodyOffset, kEdcAt - kBodyOffset);
    for (int i = 0; i < 4; ++i) raw[kEdcAt + i] = u8(edc >> (8 * i));
    cd_sector_mode2_form1_ecc(raw);
    std::memcpy(body, raw + kBodyOffset, kRaw - kBodyOffset);
}
