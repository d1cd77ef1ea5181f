// A small XA-ADPCM encoder for tests: every sound unit uses one filter and
// range, each sample is quantised to its nibble alone.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "psx_types.h"

struct XaTestSector {
    u8 file = 1;
    u8 channel = 0;
    u8 submode = 0x64;  // real-time, form 2, audio
    u8 coding = 0x01;   // stereo, 37,800 Hz, 4 bits
    u8 param = 0x04;    // filter 0, range 4: nibbles scaled by 256
};

// `sample(unit_channel, index)`: the value wanted at sample `index` of the
// sector's left (0) or right (1) channel, or of the mono stream (0).
inline std::vector<u8> xa_test_sector(const XaTestSector &s, const std::function<int(int, int)> &sample) {
    std::vector<u8> raw(2352, 0);
    static const u8 sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(raw.data(), sync, 12);
    raw[15] = 2;
    for (int copy = 0; copy < 2; ++copy) {
        raw[16 + 4 * copy] = s.file;
        raw[17 + 4 * copy] = s.channel;
        raw[18 + 4 * copy] = s.submode;
        raw[19 + 4 * copy] = s.coding;
    }
    const bool stereo = (s.coding & 1) != 0;
    const int range = s.param & 0x0F;
    const int shift = range <= 12 ? 12 - range : 0;
    for (int g = 0; g < 18; ++g) {
        u8 *group = raw.data() + 24 + g * 128;
        for (int i = 0; i < 4; ++i) group[i] = group[4 + i] = s.param;
        for (int i = 0; i < 4; ++i) group[8 + i] = group[12 + i] = s.param;
        for (int u = 0; u < 8; ++u) {
            const int channel = stereo ? (u & 1) : 0;
            const int base = stereo ? g * 112 + (u / 2) * 28 : g * 224 + u * 28;
            for (int j = 0; j < 28; ++j) {
                int n = int(std::lround(double(sample(channel, base + j)) / double(1 << shift)));
                n = n < -8 ? -8 : (n > 7 ? 7 : n);
                u8 &byte = group[16 + u / 2 + 4 * j];
                byte = (u & 1) ? u8((byte & 0x0F) | (n & 0x0F) << 4) : u8((byte & 0xF0) | (n & 0x0F));
            }
        }
    }
    return raw;
}
