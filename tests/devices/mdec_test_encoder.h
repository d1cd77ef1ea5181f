// A small forward-DCT encoder of our own for decoder tests: a picture goes
// through colour conversion, chroma subsampling, the orthonormal 8x8 DCT,
// quantisation, zig-zag and run-length coding into the decoder's words.
#pragma once

#include <vector>

#include "psx_types.h"

struct MdecTestPicture {
    int width = 0;        // multiple of 16
    int height = 0;       // multiple of 16
    std::vector<u8> rgb;  // width * height * 3
};

// A smooth picture that is not symmetric in x and y.
MdecTestPicture mdec_test_picture(int width, int height);

struct MdecEncodeFaults {
    bool transpose_scale = false;  // send the transform table transposed
    bool transpose_scan = false;   // place coefficients in the untransposed zig-zag order
};

// The parameter halfwords of the transform table (round(65536 * C[u][x])).
std::vector<u16> mdec_test_scale_table(bool transposed);
// Luma then chroma quantisation bytes (zig-zag order).
std::vector<u8> mdec_test_quant_tables();
// Run-length halfwords of the macroblocks in row-major order (Cr, Cb, Y1-Y4 each).
std::vector<u16> mdec_test_encode(const MdecTestPicture &picture, const MdecEncodeFaults &faults = {});

// Command words: the transform table, both quantisation tables, then one
// decode of the given halfwords (padded with 0xFE00 to whole words).
std::vector<u32> mdec_test_table_commands(const MdecEncodeFaults &faults = {});
std::vector<u32> mdec_test_decode_command(const std::vector<u16> &halfwords, u32 depth, bool is_signed = false,
                                          bool bit15 = false);

// Peak signal-to-noise ratio of a decoded picture against the original (dB).
double mdec_test_psnr(const MdecTestPicture &original, const std::vector<u8> &decoded_rgb);
// Decoder output (macroblocks in row-major order, 24- or 15-bit) as a picture's RGB bytes.
std::vector<u8> mdec_test_assemble(const std::vector<u8> &output, int width, int height, u32 depth);
