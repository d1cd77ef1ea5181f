// Emoji sequences found in arbitrary bytes: every result lies inside the text
// and past the start, and the scan always moves forward.
#include <cstdint>
#include <cstdlib>

#include "lodren_emoji.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    std::size_t start = 0, offset = 0, length = 0;
    while (lodren_emoji_scan(text, size, start, &offset, &length)) {
        if (offset < start || length == 0 || offset + length > size) std::abort();
        char first = 0, second = 0;
        if (lodren_emoji_flags_code(text + offset, length, &first, &second) &&
            (first < 'A' || first > 'Z' || second < 'A' || second > 'Z'))
            std::abort();
        start = offset + length;
    }
    return 0;
}
