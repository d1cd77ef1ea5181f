/*
 * Turns a text into a resolution code, trying the preset names first and then a plain decimal
 * number of lines from 2 to 8640.
 */
#include "psx_ir.h"

#include "psx_ir_presets.h"

namespace {

char ir_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equals_ignoring_case(const char *text, const char *lower_name) {
    for (; *text && *lower_name; ++text, ++lower_name)
        if (ir_lower_ascii(*text) != *lower_name) return false;
    return *text == '\0' && *lower_name == '\0';
}

}  // namespace

int psx_ir_parse(const char *text, int *code) {
    if (!text || !*text || !code) return 0;
    for (const PsxIrPreset &preset : k_psx_ir_presets) {
        if (equals_ignoring_case(text, preset.spelling)) {
            *code = preset.code;
            return 1;
        }
    }
    int lines = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        lines = lines * 10 + (*p - '0');
        // Checked after each digit, so lines never exceeds 86409 and cannot overflow, however long
        // the text is.
        if (lines > 8640) return 0;
    }
    if (lines < 2) return 0;
    *code = lines;
    return 1;
}
