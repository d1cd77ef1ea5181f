/*
 * Makes a deterministic RGB picture, compresses it into run-length halfwords, and wraps the tables
 * and halfwords into command words for a decoder. Every block goes through encode_block, which
 * divides by the same quantisers that the table commands send, so encoder and decoder scale alike
 * only while both use quant_at. The fault flags disturb either the scan or the sent transform
 * table and leave the rest intact. On the way back, decoded bytes are rearranged from macroblock
 * order into picture rows and scored against the original.
 */
#include "mdec_test_encoder.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int QSCALE = 2;

// The two alpha values make the basis orthonormal, so the inverse uses the same matrix. A flat
// block of value 100 gives a DC of 800 and zeros elsewhere.
double dct_basis(int u, int x) {
    const double alpha = u == 0 ? std::sqrt(1.0 / 8.0) : std::sqrt(2.0 / 8.0);
    return alpha * std::cos((2 * x + 1) * u * M_PI / 16.0);
}

// The JPEG zig-zag scan as (row, column) pairs, walked diagonal by diagonal.
std::vector<std::pair<int, int>> jpeg_zigzag() {
    std::vector<std::pair<int, int>> order;
    // Even diagonals run upwards and odd ones downwards: s = 1 gives (0,1), (1,0) and s = 2 gives
    // (2,0), (1,1), (0,2). From s = 8 on, the bounds test drops the pairs outside the block,
    // leaving 64.
    for (int s = 0; s < 15; ++s) {
        for (int i = 0; i <= s; ++i) {
            const int row = (s % 2 == 0) ? s - i : i;
            const int col = s - row;
            if (row < 8 && col < 8) order.emplace_back(row, col);
        }
    }
    return order;
}

// Takes the zig-zag position, not row and column: 2 at DC, 8 at k = 1 and 23 at k = 63.
u8 quant_at(int k) { return u8(k == 0 ? 2 : 8 + k / 4); }

// One 8x8 block of signed samples into run-length halfwords.
void encode_block(const double *samples, const MdecEncodeFaults &faults, std::vector<u16> *out) {
    static const std::vector<std::pair<int, int>> zigzag = jpeg_zigzag();
    double f[8][8];
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            double sum = 0;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) sum += dct_basis(a, r) * samples[r * 8 + c] * dct_basis(b, c);
            f[a][b] = sum;
        }
    // Levels are ten-bit two's complement in the halfword, hence the clamp before the 0x3FF mask;
    // -1 becomes 0x3FF.
    auto level = [](double v) { return std::clamp(int(std::lround(v)), -512, 511); };
    // DC is divided by its table entry alone, without QSCALE: 800 / 2 gives level 400.
    const int dc = level(f[0][0] / quant_at(0));
    out->push_back(u16((QSCALE << 10) | (dc & 0x3FF)));
    int run = 0;
    int last = 0;
    for (int k = 1; k < 64; ++k) {
        auto [u, v] = zigzag[size_t(k)];
        if (faults.transpose_scan) std::swap(u, v);
        // The factor 8 cancels a division by 8 on the decoding side. At k = 1 the divisor is 2 *
        // 8, so a coefficient of 40 becomes level 20.
        const int l = level(8.0 * f[u][v] / (QSCALE * quant_at(k)));
        if (l == 0) {
            ++run;
            continue;
        }
        // The upper six bits count the zeros skipped before this level: run 3 with level -1 gives
        // 0x0FFF. A run reaches at most 62 here, so no coefficient can look like the end code
        // 0xFE00.
        out->push_back(u16((run << 10) | (l & 0x3FF)));
        run = 0;
        last = k;
    }
    // A block whose last coefficient sits at 63 ends without the end code.
    if (last != 63) out->push_back(0xFE00);
}

}  // namespace

MdecTestPicture mdec_test_picture(int width, int height) {
    MdecTestPicture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            u8 *px = &p.rgb[(size_t(y) * width + x) * 3];
            // Red stays within 38 to 218, so the cast cannot wrap.
            px[0] = u8(128 + 90 * std::sin(x / 6.0 + y / 17.0));
            px[1] = u8(std::clamp(20 + 3 * x + y / 2, 0, 255));
            const double d = std::hypot(x - width * 0.3, y - height * 0.6);
            px[2] = u8(std::clamp(230.0 - 6.0 * d, 20.0, 230.0));
        }
    return p;
}

std::vector<u16> mdec_test_scale_table(bool transposed) {
    std::vector<u16> p(64);
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            // The largest entry is about 32138 (u = 1, x = 0), which fits a signed halfword.
            const int v = std::clamp(int(std::lround(65536.0 * dct_basis(u, x))), -32768, 32767);
            p[size_t(transposed ? x * 8 + u : u * 8 + x)] = u16(v);
        }
    return p;
}

std::vector<u8> mdec_test_quant_tables() {
    std::vector<u8> q(128);
    for (int k = 0; k < 64; ++k) q[size_t(k)] = q[size_t(64 + k)] = quant_at(k);
    return q;
}

std::vector<u16> mdec_test_encode(const MdecTestPicture &picture, const MdecEncodeFaults &faults) {
    std::vector<u16> out;
    // There is no bounds check: both dimensions must be multiples of 16, or the macroblock loops
    // read past the picture.
    auto sample = [&](int x, int y, int c) { return double(picture.rgb[(size_t(y) * picture.width + x) * 3 + c]); };
    for (int my = 0; my < picture.height; my += 16)
        for (int mx = 0; mx < picture.width; mx += 16) {
            double luma[16][16];
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const double r = sample(mx + x, my + y, 0), g = sample(mx + x, my + y, 1),
                                 b = sample(mx + x, my + y, 2);
                    luma[y][x] = 0.299 * r + 0.587 * g + 0.114 * b;
                }
            double cr[64], cb[64];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    double sr = 0, sb = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            const int px = mx + 2 * x + dx, py = my + 2 * y + dy;
                            const double l = luma[2 * y + dy][2 * x + dx];
                            // Colour differences are already centred on zero, so chroma gets no
                            // 128 offset, unlike luma below. Each value averages a 2x2 pixel
                            // square.
                            sr += (sample(px, py, 0) - l) / 1.402;
                            sb += (sample(px, py, 2) - l) / 1.772;
                        }
                    cr[y * 8 + x] = sr / 4;
                    cb[y * 8 + x] = sb / 4;
                }
            encode_block(cr, faults, &out);
            encode_block(cb, faults, &out);
            // Quadrants go left to right, then top to bottom: q = 2 starts at row 8, column 0.
            for (int q = 0; q < 4; ++q) {
                double y8[64];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) y8[y * 8 + x] = luma[(q / 2) * 8 + y][(q % 2) * 8 + x] - 128.0;
                encode_block(y8, faults, &out);
            }
        }
    return out;
}

std::vector<u32> mdec_test_table_commands(const MdecEncodeFaults &faults) {
    std::vector<u32> words;
    const std::vector<u16> scale = mdec_test_scale_table(faults.transpose_scale);
    words.push_back(0x60000000u);
    for (size_t i = 0; i < 64; i += 2) words.push_back(u32(scale[i]) | (u32(scale[i + 1]) << 16));
    const std::vector<u8> q = mdec_test_quant_tables();
    words.push_back(0x40000001u);
    for (size_t i = 0; i < 128; i += 4)
        words.push_back(u32(q[i]) | (u32(q[i + 1]) << 8) | (u32(q[i + 2]) << 16) | (u32(q[i + 3]) << 24));
    return words;
}

std::vector<u32> mdec_test_decode_command(const std::vector<u16> &halfwords, u32 depth, bool is_signed, bool bit15) {
    std::vector<u16> padded = halfwords;
    if (padded.size() % 2) padded.push_back(0xFE00);
    const u32 count = u32(padded.size() / 2);
    std::vector<u32> words;
    // The low bits hold the number of parameter words, not halfwords, which is why an odd list is
    // padded first.
    words.push_back(0x20000000u | (depth << 27) | (u32(is_signed) << 26) | (u32(bit15) << 25) | count);
    for (size_t i = 0; i < padded.size(); i += 2) words.push_back(u32(padded[i]) | (u32(padded[i + 1]) << 16));
    return words;
}

std::vector<u8> mdec_test_assemble(const std::vector<u8> &output, int width, int height, u32 depth) {
    std::vector<u8> rgb(size_t(width) * height * 3);
    const size_t bytes_per_pixel = depth == 2 ? 3 : 2;
    size_t at = 0;
    for (int my = 0; my < height; my += 16)
        for (int mx = 0; mx < width; mx += 16)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x, at += bytes_per_pixel) {
                    // Short output ends the copy early and leaves the remaining pixels black,
                    // which lowers the score instead of reading out of range.
                    if (at + bytes_per_pixel > output.size()) return rgb;
                    u8 *px = &rgb[(size_t(my + y) * width + mx + x) * 3];
                    if (depth == 2) {
                        px[0] = output[at];
                        px[1] = output[at + 1];
                        px[2] = output[at + 2];
                    } else {
                        // Red sits in the lowest five bits; level 31 becomes 248, and bit 15 is
                        // ignored.
                        const u32 h = u32(output[at]) | (u32(output[at + 1]) << 8);
                        for (int c = 0; c < 3; ++c) px[c] = u8(std::min(255u, ((h >> (5 * c)) & 31u) * 8u));
                    }
                }
    return rgb;
}

double mdec_test_psnr(const MdecTestPicture &original, const std::vector<u8> &decoded_rgb) {
    double sum = 0;
    for (size_t i = 0; i < original.rgb.size(); ++i) {
        const double d = double(original.rgb[i]) - double(i < decoded_rgb.size() ? decoded_rgb[i] : 0);
        sum += d * d;
    }
    const double mse = sum / double(original.rgb.size());
    // Identical pictures would divide by zero, so they score a fixed 99. An mse of 1 scores about
    // 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
