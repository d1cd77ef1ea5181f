/*
 * Runs psx_ir_parse over a table of accepted and refused resolution texts, then over the spellings
 * of the shared presets. A positive code is a line count, except 1 for native; negative codes
 * stand for display (-1), auto (-2) and scale factors, where N gives -(100 + N), so "16X" is -116.
 * Refused text must return 0 and leave the output as it was, which the starting values 12345 and 7
 * reveal.
 */
#include "psx_ir.h"

#include <gtest/gtest.h>

#include "psx_ir_presets.h"

namespace {

TEST(InternalResolutionNames, NamesAndLineCounts) {
    struct Case {
        const char *text;
        int ok;
        int code;
    };
    // Plain numbers run from 2 to 8640, both ends included.
    const Case cases[] = {
        {"native", 1, 1},   {"Native", 1, 1},      {"NATIVE", 1, 1}, {"720p", 1, 720},
        {"1080P", 1, 1080}, {"1440p", 1, 1440},    {"4K", 1, 2160},  {"5k", 1, 2880},
        {"8k", 1, 4320},    {"display", 1, -1},    {"AUTO", 1, -2},  {"1x", 1, -101},
        {"16X", 1, -116},   {"32x", 1, -132},      {"900", 1, 900},  {"2", 1, 2},
        {"8640", 1, 8640},  {"0720", 1, 720},      {"1", 0, 0},      {"0", 0, 0},
        {"8641", 0, 0},     {"99999999999", 0, 0}, {"1080 ", 0, 0},  {" 1080", 0, 0},
        {"+720", 0, 0},     {"-720", 0, 0},        {"", 0, 0},       {"33x", 0, 0},
        {"0x", 0, 0},       {"hd", 0, 0},          {"4kk", 0, 0},    {"1080p\n", 0, 0},
    };
    for (const Case &c : cases) {
        int code = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &code), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(code, c.ok ? c.code : 12345) << '"' << c.text << '"';
    }
    int code = 7;
    EXPECT_EQ(psx_ir_parse(nullptr, &code), 0);
    EXPECT_EQ(code, 7);
    // Every preset of the shared table is understood by its name.
    for (const PsxIrPreset &preset : k_psx_ir_presets) {
        ASSERT_EQ(psx_ir_parse(preset.spelling, &code), 1) << preset.spelling;
        EXPECT_EQ(code, preset.code) << preset.spelling;
    }
}

}  // namespace
