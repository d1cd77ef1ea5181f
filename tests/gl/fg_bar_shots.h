// Window shots of a white bar over a darker scene: the PNG files a burst
// wrote, and the bar's mean column in one row, read back through ImageMagick.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "child_guard.h"
#include "psx_types.h"

// The shot files of a folder in name order, which is the order they were taken.
inline std::vector<std::string> fg_shot_files(const std::filesystem::path &dir) {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The mean column of the pixels whose red exceeds 200 in `row`; -1 when the
// file cannot be read or no pixel qualifies.
inline double fg_bar_column(const std::string &png, int row = 120) {
    const std::string text = guarded_output("convert '" + png + "' ppm:-");
    const std::vector<u8> data(text.begin(), text.end());
    // "P6", width, height, maximum, one whitespace byte, then the pixels.
    int w = 0, h = 0, maximum = 0, fields = 0;
    size_t at = 2;
    if (data.size() < 2 || data[0] != 'P' || data[1] != '6') return -1;
    while (fields < 3 && at < data.size()) {
        if (data[at] == '#') {
            while (at < data.size() && data[at] != '\n') ++at;
        } else if (std::isdigit(data[at])) {
            int v = 0;
            while (at < data.size() && std::isdigit(data[at])) v = v * 10 + (data[at++] - '0');
            (fields == 0 ? w : fields == 1 ? h : maximum) = v;
            ++fields;
            continue;
        }
        ++at;
    }
    ++at;
    if (fields < 3 || maximum != 255 || h <= row || data.size() < at + size_t(w) * h * 3) return -1;
    const u8 *line = data.data() + at + size_t(row) * w * 3;
    double sum = 0;
    int n = 0;
    for (int x = 0; x < w; ++x)
        if (line[3 * x] > 200) sum += x, ++n;
    return n ? sum / n : -1;
}

// Five shots of a series on a 120 Hz display with real frames two vertical
// blanks of 59.94 Hz apart: a real frame, three generated ones and the next
// real frame, the bar `moved` pixels further. Each generated bar lies within
// a pixel of the real frames' positions interpolated at its phase, strictly
// between them and in order. The first real frame's bar column, or -1.
inline double fg_expect_bar_series(const std::vector<std::string> &files, double moved, const std::string &what) {
    EXPECT_EQ(files.size(), 5u) << what;
    if (files.size() != 5) return -1;
    const char kinds[5] = {'r', 'g', 'g', 'g', 'r'};
    double column[5];
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(files[i].find(std::string("_") + kinds[i] + "_"), std::string::npos) << files[i];
        column[i] = fg_bar_column(files[i]);
        EXPECT_GE(column[i], 0) << files[i];
        if (column[i] < 0) return -1;
    }
    EXPECT_NEAR(column[4] - column[0], moved, 1) << "the real frames, " << what;
    double previous = column[0];
    for (int k = 1; k <= 3; ++k) {
        const double phase = double(k) * (1 / 120.0) / (2 / 59.94);
        const double want = column[0] + (column[4] - column[0]) * phase;
        EXPECT_NEAR(column[k], want, 1.0) << what << ", generated frame " << k;
        EXPECT_GT(column[k], previous) << what << ", generated frame " << k;
        EXPECT_LT(column[k], column[4]) << what << ", generated frame " << k;
        previous = column[k];
    }
    return column[0];
}
