/*
 * Collects the host-enhancement requests of a session in one static record, which the request
 * functions fill one group at a time and the host copies out whole. Option text goes through the
 * parsers first, which turn it into the codes and numbers the record holds, with a fallback for
 * text they don't accept. The live appliers and the title mod's line count are kept apart from
 * that record, so clearing it leaves them as they are. Nothing here locks the shared state.
 */
#include "host_enhancements.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <fmt/core.h>

#include "plat_path.h"
#include "psx_ir_presets.h"

namespace {

PsxHostEnhRequests s_req{};
void (*s_applier)() = nullptr;
int (*s_resolution_applier)() = nullptr;
u32 s_requested_lines = 0;

// A null text matches no word, which is what lets the parsers built on this take null.
bool is(const char *text, const char *word) { return text && std::strcmp(text, word) == 0; }

struct Word {
    const char *text;
    s32 code;
};

// The code of the word the whole text is, else -1.
s32 word_code(const char *text, std::initializer_list<Word> words) {
    for (const Word &word : words)
        if (is(text, word.text)) return word.code;
    return -1;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The loop stops at the first mismatch or at the end of the shorter text; the last comparison then
// holds only if both ended, so "aut" does not match "auto".
bool equal_ignoring_case(const char *text, const char *word) {
    for (; *text && *word; ++text, ++word)
        if (lower_ascii(*text) != lower_ascii(*word)) return false;
    return *text == *word;
}

// Digits, a point, an exponent and signs only: strtod would also take hex, "inf" and blanks.
bool decimal_text(const char *text) {
    // The first character can't be a sign, so negative numbers end here. Later signs are let
    // through for exponents such as "1e+0"; a misplaced one, as in "1-2", is left for the caller's
    // end-pointer check.
    if (!(*text >= '0' && *text <= '9') && *text != '.') return false;
    return std::strspn(text, "0123456789.eE+-") == std::strlen(text);
}

bool all_digits(const char *text) {
    // Without this an empty text would pass, as the loop would find nothing to object to.
    if (!*text) return false;
    for (const char *c = text; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

}  // namespace

bool psx_host_enh_whole_number(const char *text, long long *value) {
    if (!text || !*text) return false;
    char *end = nullptr;
    // strtoll reports overflow through errno and never clears it, so an old error would otherwise
    // reject a good number. On failure the caller's value stays untouched.
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = parsed;
    return true;
}

void psx_host_enh_request_crt(s32 screen_kind, s32 scanlines, s32 scanline_strength) {
    s_req.screen_requested = 1;
    s_req.screen_kind = screen_kind;
    s_req.screen_scanlines = scanlines;
    s_req.screen_scanline_strength = scanline_strength;
}

void psx_host_enh_request_image(s32 smoothing, s32 texture_filter, s32 fmv_filter) {
    s_req.image_requested = 1;
    s_req.image_smoothing = smoothing;
    s_req.image_texture_filter = texture_filter;
    s_req.image_fmv_filter = fmv_filter;
    // Every image request puts dithering back to the host's setting, so a dithering request has to
    // come after it to last.
    s_req.image_dithering = -1;
}

void psx_host_enh_request_image_dithering(s32 dithering) {
    s_req.image_dithering = dithering >= 0 && dithering <= 2 ? dithering : -1;
}

void psx_host_enh_request_audio() { s_req.audio_requested = 1; }

void psx_host_enh_request_rewind(s32 depth, s32 interval) {
    s_req.rewind_requested = 1;
    s_req.rewind_depth = depth;
    s_req.rewind_interval = interval;
}

void psx_host_enh_request_resolution(s32 code) {
    s_req.resolution_requested = 1;
    s_req.resolution = code;
}

void psx_host_enh_request_resolution_options(s32 minimum, s32 supersample, s32 dynamic) {
    s_req.resolution_minimum = minimum;
    s_req.resolution_supersample = supersample;
    s_req.resolution_dynamic = dynamic;
}

void psx_host_enh_request_post(s32 antialiasing, s32 bloom, s32 bloom_strength, s32 shader, const char *shader_path) {
    s_req.post_requested = 1;
    s_req.post_antialiasing = antialiasing;
    s_req.post_bloom = bloom;
    s_req.post_bloom_strength = bloom_strength;
    s_req.post_shader = shader;
    const char *path = shader_path ? shader_path : "";
    // An empty path means no preset was asked for, so only a non-empty one is reported.
    if (!plat_path_copy(s_req.post_shader_path, path) && *path)
        fmt::print(stderr, "vexilcast: {}: post-effect preset not used: {}\n", path,
                   plat_path_problem(path, sizeof s_req.post_shader_path));
}

// Clears to zeros, not to -1, and 0 is a real choice in many fields (screen kind 0 is raw). A
// group's values therefore count only once its requested flag is set.
void psx_host_enh_reset() { s_req = PsxHostEnhRequests{}; }

void psx_host_enh_requests(PsxHostEnhRequests *out) {
    if (out) *out = s_req;
}

void psx_host_enh_set_live_applier(void (*applier)()) { s_applier = applier; }
void psx_host_enh_set_resolution_applier(int (*applier)()) { s_resolution_applier = applier; }

int psx_host_enh_apply_live() {
    if (!s_applier) return 0;
    s_applier();
    return 1;
}

int psx_host_enh_apply_resolution_live() { return s_resolution_applier && s_resolution_applier() != 0 ? 1 : 0; }

int psx_mod_set_internal_resolution(u32 lines) {
    // A refused count leaves the earlier request standing; 0 is accepted and withdraws it.
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    s_requested_lines = lines;
    return 1;
}

int psx_mod_internal_resolution_request() { return int(s_requested_lines); }
void psx_mod_internal_resolution_reset() { s_requested_lines = 0; }

s32 psx_host_enh_parse_screen_kind(const char *text) {
    return word_code(text, {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}});
}

s32 psx_host_enh_parse_tristate(const char *text) { return word_code(text, {{"on", 1}, {"off", 0}}); }

s32 psx_host_enh_parse_strength(const char *text) {
    long long value = 0;
    // Null, malformed and out-of-range text all give 50, so "0" and "101" do too, while "100" is
    // kept.
    return psx_host_enh_whole_number(text, &value) && value >= 1 && value <= 100 ? s32(value) : 50;
}

s32 psx_host_enh_parse_smoothing(const char *text) { return word_code(text, {{"smooth", 1}, {"sharp", 0}}); }

s32 psx_host_enh_parse_dithering(const char *text) {
    return word_code(text, {{"off", 0}, {"native", 1}, {"fine", 2}});
}

s32 psx_host_enh_parse_texture_filter(const char *text) {
    return word_code(text, {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}});
}

s32 psx_host_enh_parse_fmv_filter(const char *text) {
    return word_code(text, {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}});
}

s32 psx_host_enh_parse_post_aa(const char *text) { return word_code(text, {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}}); }

s32 psx_host_enh_parse_rewind_depth(const char *text) {
    long long value = 0;
    if (psx_host_enh_whole_number(text, &value) && (value == 50 || value == 100 || value == 150 || value == 200))
        return s32(value);
    return 50;
}

s32 psx_host_enh_parse_rewind_interval(const char *text) {
    long long value = 0;
    if (psx_host_enh_whole_number(text, &value) && (value == 1 || value == 4 || value == 8 || value == 12))
        return s32(value);
    // 15 is not in the list above, yet the text "15" still gives 15 by way of this fallback.
    return 15;
}

s32 psx_host_enh_parse_internal_resolution(const char *text) {
    if (is(text, "default")) return 0;
    if (text)
        for (const PsxIrPreset &preset : k_psx_ir_presets)
            if (std::strcmp(text, preset.spelling) == 0) return preset.code;
    // Null and unknown spellings end here. The match is case-sensitive, unlike the one for the
    // minimum.
    return -104;
}

s32 psx_host_enh_parse_resolution_min(const char *text) {
    if (!text || !*text) return 0;
    // Presets are tried before plain digits, whatever their case. "auto" sets no minimum, so it
    // becomes 0 instead of its own code.
    for (const PsxIrPreset &preset : k_psx_ir_presets)
        if (equal_ignoring_case(text, preset.spelling)) return std::strcmp(preset.spelling, "auto") == 0 ? 0 : preset.code;
    if (!all_digits(text)) return 0;
    long value = 0;
    // Stopping once the value passes 8640 keeps it at 86409 or less, so a long run of digits can't
    // overflow: "99999999" stops at 9999 and is then refused as 0.
    for (const char *c = text; *c && value <= 8640; ++c) value = value * 10 + (*c - '0');
    return value >= 2 && value <= 8640 ? s32(value) : 0;
}

s32 psx_host_enh_parse_supersample(const char *text) {
    if (!text || !*text || is(text, "default")) return 0;
    if (!decimal_text(text)) return 0;
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(value >= 1.0 && value <= 4.0)) return 0;
    // Thousandths keep the factor an integer: "1.5" gives 1500. Rounding matters because a product
    // may land just below the whole number, which a plain cast would cut down by one.
    return s32(std::lround(value * 1000.0));
}
