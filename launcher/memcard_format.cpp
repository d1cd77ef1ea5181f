#include "memcard_format.h"

#include <cstdlib>

#include "memcard.h"
#include "plat_file.h"

namespace {
unsigned s_temp_sequence = 0;
}

int lodrenui_memcard_format_file(const char *path) {
    if (!path || !path[0]) return -1;
    u8 *image = static_cast<u8 *>(std::malloc(MEMCARD_BYTES));
    if (!image) return -1;
    // The runtime's own formatter, so both sides agree on every byte.
    memcard_format(image);
    const PlatFilePart part{image, MEMCARD_BYTES};
    const int result = plat_publish_file(path, &part, 1, &s_temp_sequence, 0);
    std::free(image);
    return result == 0 ? 0 : -1;
}
