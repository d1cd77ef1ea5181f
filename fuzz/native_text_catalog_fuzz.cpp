// A native-text catalogue: any bytes load or fail with a message, and a
// failed load leaves nothing behind.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "native_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    VexilCastV4::NativeTextCatalog catalog;
    std::string error;
    const bool any = catalog.load(text, "", error);
    const bool chosen = catalog.load(text, "de", error);
    if ((!any && error.empty()) || (chosen && !any)) std::abort();
    if (!chosen && catalog.find("m1")) std::abort();
    return 0;
}
