/*
 * Computes SHA-1 in full and hands CRC-32 and SHA-256 on to the shared implementations. SHA-1
 * hashes the whole 64-byte blocks straight from the caller's buffer, then one or two padded blocks
 * built on the stack, all folding into one five-word state. Nothing is kept between calls, so a
 * digest needs its whole input in one buffer.
 */
#include "lodrenui_hash.h"

#include <cstring>

#include "crc32.h"
#include "psx_sha256.h"

namespace {

// n must lie within 1 to 31, because shifting a 32-bit value by 32 is undefined.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t load_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void sha1_block(uint32_t h[5], const uint8_t *block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

uint32_t lodrenui_crc32_compute(const void *data, std::size_t size) { return crc32_compute(data, size); }

void lodrenui_sha256_compute(const void *data, std::size_t size, uint8_t out[32]) {
    psx_sha256_compute(data, size, out);
}

void lodrenui_sha1_compute(const void *data, std::size_t size, uint8_t out[20]) {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::size_t whole = size & ~std::size_t(63);
    for (std::size_t at = 0; at < whole; at += 64) sha1_block(h, bytes + at);

    // The tail with 0x80, zeros and the bit length: one block up to 55 bytes, else two.
    uint8_t tail[128] = {};
    const std::size_t rest = size - whole;
    // An empty input may come with a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (rest) std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // The 0x80 marker and the length take 9 bytes: a rest of 55 fills 64 exactly, while 56 would
    // need 65.
    const std::size_t tail_size = rest <= 55 ? 64 : 128;
    const uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = uint8_t(bits >> (8 * i));
    for (std::size_t at = 0; at < tail_size; at += 64) sha1_block(h, tail + at);

    // Each state word goes out high byte first, whatever the host's byte order.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
}

void lodrenui_sha1_hex(const uint8_t digest[20], char *text) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    text[40] = '\0';
}
