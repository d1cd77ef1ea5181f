/*
 * Computes SHA-256 either in one call or piecewise through init, any number of updates, and final.
 * Updates gather odd bytes in the context's block and compress whole blocks directly from the
 * caller's memory; final pads what is left. Compression goes through one dispatcher, which picks
 * the x86 SHA instructions when the processor has them and a portable loop otherwise. Both work on
 * the same eight-word state and give the same digest.
 */
#include "psx_sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Must stay in round order and tightly packed, as the SHA instruction path loads four neighbouring
// constants at a time.
constexpr u32 K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr u32 kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_compress(u32 state[8], const u8 *block) {
    u32 w[64];
    for (int i = 0; i < 16; ++i)
        w[i] =
            u32(block[i * 4]) << 24 | u32(block[i * 4 + 1]) << 16 | u32(block[i * 4 + 2]) << 8 | u32(block[i * 4 + 3]);
    for (int i = 16; i < 64; ++i) {
        const u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#if defined(__x86_64__)
// The x86 SHA extensions: four rounds per pair of instructions, several
// times the portable loop's speed on a whole disc image.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_compress_ni(u32 state[8], const u8 *data, u64 blocks) {
    // Reverses the bytes within each 32-bit lane, since the message words are big-endian and the
    // lanes little-endian.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The round instructions want the state split as ABEF and CDGH, not as a to d and e to h. The
    // variable names list the lanes from highest to lowest, so these four steps reorder the array
    // into that split.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0])), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[16];
        for (int g = 0; g < 16; ++g) {
            // Each w[g] holds four schedule words. The first four come from the block; later ones
            // follow the portable recurrence, with msg1 adding the s0 terms, the alignr supplying
            // w[i - 7] and msg2 adding the s1 terms. For g = 4 the alignr yields words 9 to 12, as
            // words 16 to 19 need.
            if (g < 4)
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), byte_swap);
            else
                w[g] = _mm_sha256msg2_epu32(
                    _mm_add_epi32(_mm_sha256msg1_epu32(w[g - 4], w[g - 3]), _mm_alignr_epi8(w[g - 1], w[g - 2], 4)),
                    w[g - 1]);
            __m128i message = _mm_add_epi32(w[g], _mm_loadu_si128(reinterpret_cast<const __m128i *>(&K[4 * g])));
            // Two rounds turn the old ABEF into the new CDGH, so only the new ABEF is computed and
            // it overwrites cdgh. The second call swaps the roles back, leaving both names correct
            // after four rounds.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // The instruction reads only the low two lanes, so the upper two words move down for
            // the next two rounds.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    // Undoes the reordering done on entry, so the state array is again a to h for the caller and
    // for the portable loop.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// All three features are checked because the accelerated function is compiled for them and would
// fault on a processor lacking one. SSSE3 and SSE4.1 are reported in leaf 1, SHA in leaf 7.
bool processor_has_sha() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}

// Set during static initialisation. A hash run earlier than that reads false and takes the
// portable loop, with the same digest.
const bool kHaveShaNi = processor_has_sha();
#endif

void sha256_compress_blocks(u32 state[8], const u8 *data, u64 blocks) {
#if defined(__x86_64__)
    if (kHaveShaNi) {
        sha256_compress_ni(state, data, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, data += 64) sha256_compress(state, data);
}

}  // namespace

void psx_sha256_init(PsxSha256Ctx *ctx) {
    std::memcpy(ctx->state, kInitial, sizeof(kInitial));
    ctx->total_bytes = 0;
    std::memset(ctx->block, 0, sizeof(ctx->block));
    ctx->block_used = 0;
}

// With 40 bytes held and 100 arriving, 24 complete the held block, 64 are compressed in place and
// the last 12 are kept.
void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, u64 size) {
    const u8 *p = static_cast<const u8 *>(data);
    ctx->total_bytes += size;
    if (ctx->block_used > 0) {
        const u64 take = size < 64 - ctx->block_used ? size : 64 - ctx->block_used;
        std::memcpy(ctx->block + ctx->block_used, p, take);
        ctx->block_used += take;
        p += take;
        size -= take;
        // The input ran out before filling the block, so it stays buffered for the next update or
        // final.
        if (ctx->block_used < 64) return;
        sha256_compress_blocks(ctx->state, ctx->block, 1);
        ctx->block_used = 0;
    }
    if (size >= 64) {
        sha256_compress_blocks(ctx->state, p, size / 64);
        p += size / 64 * 64;
        size %= 64;
    }
    if (size > 0) {
        std::memcpy(ctx->block, p, size);
        ctx->block_used = size;
    }
}

void psx_sha256_final(PsxSha256Ctx *ctx, u8 out[32]) {
    u8 tail[128] = {};
    const u64 used = ctx->block_used;
    std::memcpy(tail, ctx->block, used);
    tail[used] = 0x80;
    // The marker and 8 length bytes must fit after the data, so 55 held bytes still make one block
    // and 56 make two.
    const u64 tail_len = used <= 55 ? 64 : 128;
    const u64 bits = ctx->total_bytes * 8;
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = u8(bits >> (8 * i));
    sha256_compress_blocks(ctx->state, tail, tail_len / 64);
    for (int i = 0; i < 8; ++i) {
        out[i * 4] = u8(ctx->state[i] >> 24);
        out[i * 4 + 1] = u8(ctx->state[i] >> 16);
        out[i * 4 + 2] = u8(ctx->state[i] >> 8);
        out[i * 4 + 3] = u8(ctx->state[i]);
    }
}

void psx_sha256_compute(const void *data, u64 size, u8 out[32]) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, size);
    psx_sha256_final(&ctx, out);
}

namespace VexilCastV4 {

std::string sha256_hex(const u8 digest[32]) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (int i = 0; i < 32; ++i) {
        // The high nibble comes first: a byte of 0xa5 becomes "a5".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace VexilCastV4
