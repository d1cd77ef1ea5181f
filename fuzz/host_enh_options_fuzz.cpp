// The built-in mods' option values, which come from manifests and state.toml
// the user keeps: every parser answers within its documented range.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host_enhancements.h"

namespace {

// Calls abort rather than assert, so an answer out of range ends the run as a crash even in a
// build that defines NDEBUG.
void expect(bool holds) {
    if (!holds) std::abort();
}

bool one_of(s32 value, std::initializer_list<s32> allowed) {
    for (s32 a : allowed)
        if (value == a) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The fuzzer's buffer has a length but no terminator, so this copy is what gives c_str() its
    // closing NUL; an empty input becomes the empty string.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *value = text.c_str();  // stops at the first NUL, as an option buffer does
    expect(one_of(psx_host_enh_parse_screen_kind(value), {-1, 0, 1, 2, 3}));
    expect(one_of(psx_host_enh_parse_tristate(value), {-1, 0, 1}));
    const s32 strength = psx_host_enh_parse_strength(value);
    expect(strength >= 1 && strength <= 100);
    expect(one_of(psx_host_enh_parse_smoothing(value), {-1, 0, 1}));
    expect(one_of(psx_host_enh_parse_dithering(value), {-1, 0, 1, 2}));
    expect(one_of(psx_host_enh_parse_texture_filter(value), {-1, 0, 1, 3}));
    expect(one_of(psx_host_enh_parse_fmv_filter(value), {-1, 0, 1, 2, 3}));
    expect(one_of(psx_host_enh_parse_post_aa(value), {-1, 0, 1, 2}));
    expect(one_of(psx_host_enh_parse_rewind_depth(value), {50, 100, 150, 200}));
    expect(one_of(psx_host_enh_parse_rewind_interval(value), {1, 4, 8, 12, 15}));
    const s32 code = psx_host_enh_parse_internal_resolution(value);
    // The codes 0, 1, -1 and -2 stand alone, -101 down to -132 is a closed band of 32 values, and
    // a larger answer must match the list exactly: 1080 passes, while 1081 and -100 abort.
    expect(code == 0 || code == 1 || code == -1 || code == -2 || (code <= -101 && code >= -132) ||
           one_of(code, {720, 1080, 1440, 2160, 2880, 4320}));
    // Unlike the code above, -2 aborts here, and a positive answer may be any number up to 8640,
    // so 1081 passes.
    const s32 minimum = psx_host_enh_parse_resolution_min(value);
    expect(minimum == 0 || minimum == 1 || minimum == -1 || (minimum <= -101 && minimum >= -132) ||
           (minimum >= 2 && minimum <= 8640));
    const s32 supersample = psx_host_enh_parse_supersample(value);
    expect(supersample == 0 || (supersample >= 1000 && supersample <= 4000));
    return 0;
}
