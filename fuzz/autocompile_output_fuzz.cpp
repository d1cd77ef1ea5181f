// The compile command's output as the watch thread reads it: lines assembled
// byte by byte, result and publish lines, the tail kept; and the result-line
// grammar on the whole input, whose accepted lines must parse the same again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "autocompile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    autocompile_consume_output(text, size);
    u32 ok = 0, failed = 0, skipped = 0;
    if (autocompile_parse_result_line(text, size, &ok, &failed, &skipped)) {
        if (std::string(text, size).rfind("PSX_SHARD_RESULT ok=", 0) != 0) std::abort();
        u32 again[3] = {};
        if (!autocompile_parse_result_line(text, size, &again[0], &again[1], &again[2]) || again[0] != ok ||
            again[1] != failed || again[2] != skipped)
            std::abort();
    }
    return 0;
}
