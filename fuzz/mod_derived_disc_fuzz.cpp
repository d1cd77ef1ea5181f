// The two texts the derived disc reads: the stock cue sheet's first FILE
// line (the decoder's source) and the stamp the cache keeps beside a
// verified image. Each input goes to both.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mod_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (const auto name = VexilCastV4::cue_source_name(text)) {
        // A name is a piece of one line, never empty.
        if (name->empty() || name->find_first_of("\r\n") != std::string::npos) std::abort();
        if (text.find(*name) == std::string_view::npos) std::abort();
    }
    if (const auto stamp = VexilCastV4::parse_derived_disc_stamp(text)) {
        const auto again = VexilCastV4::parse_derived_disc_stamp(VexilCastV4::format_derived_disc_stamp(*stamp));
        if (!again || again->size != stamp->size || again->modified != stamp->modified || again->sha256 != stamp->sha256)
            std::abort();
    }
    return 0;
}
