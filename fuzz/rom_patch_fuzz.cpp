// ROM patches from arbitrary bytes: the first two bytes give the source's
// length, the source follows, the rest is the patch. A result never exceeds
// the output limit, an IPS result never shrinks the source, and the format
// chooser agrees with the format's own function. Results of many MiB are
// legitimate but only slow, so inputs asking for more than 256 KiB are skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ips_patch.h"

namespace {

constexpr std::size_t kLargest = std::size_t(256) << 10;

// The size a BPS patch declares for its result (its second number).
bool bps_small(const uint8_t *patch, std::size_t len) {
    std::size_t pos = 4;
    uint64_t value = 0;
    for (int number = 0; number < 2; ++number) {
        value = 0;
        uint64_t shift = 1;
        for (int count = 0;; ++count) {
            if (pos >= len || count == 10 || shift > (uint64_t(1) << 56)) return true;  // refused anyway
            const uint8_t byte = patch[pos++];
            value += (byte & 0x7F) * shift;
            if (byte & 0x80) break;
            shift <<= 7;
            value += shift;
        }
    }
    return value <= kLargest;
}

// The furthest end any IPS or IPS32 record reaches.
bool ips_small(const uint8_t *patch, std::size_t len, bool wide) {
    const std::size_t offset_bytes = wide ? 4 : 3;
    std::size_t pos = 5;
    while (len - pos >= offset_bytes + 2) {
        std::size_t offset = 0;
        for (std::size_t i = 0; i < offset_bytes; ++i) offset = offset << 8 | patch[pos + i];
        pos += offset_bytes;
        std::size_t count = std::size_t(patch[pos]) << 8 | patch[pos + 1];
        pos += 2;
        if (count == 0) {
            if (len - pos < 3) return true;
            count = std::size_t(patch[pos]) << 8 | patch[pos + 1];
            pos += 3;
        } else {
            if (len - pos < count) return true;
            pos += count;
        }
        if (offset + count > kLargest) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    std::size_t src_len = std::size_t(data[0]) | std::size_t(data[1]) << 8;
    if (src_len > size - 2) src_len = size - 2;
    const uint8_t *src = data + 2;
    const uint8_t *patch = src + src_len;
    const std::size_t patch_len = size - 2 - src_len;
    const int format = ips_detect_format(patch, patch_len);
    if (format == 3 ? !bps_small(patch, patch_len) : (format != 0 && !ips_small(patch, patch_len, format == 2)))
        return 0;

    uint8_t *chosen = nullptr, *direct = nullptr;
    std::size_t chosen_len = 0, direct_len = 0;
    const int chosen_ok = rom_patch_apply(src, src_len, patch, patch_len, &chosen, &chosen_len);
    const bool bps = format == 3;
    const int direct_ok = bps ? bps_apply(src, src_len, patch, patch_len, &direct, &direct_len)
                              : ips_apply(src, src_len, patch, patch_len, &direct, &direct_len);
    if (chosen_ok != direct_ok) std::abort();
    if (chosen_ok) {
        if (chosen_len != direct_len || std::memcmp(chosen, direct, chosen_len) != 0) std::abort();
        if (chosen_len > IPS_PATCH_MAX_OUTPUT) std::abort();
        if (!bps && chosen_len < src_len) std::abort();
    }
    std::free(chosen);
    std::free(direct);
    return 0;
}
