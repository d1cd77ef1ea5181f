// Replacement file names: a name that parses prints a canonical name that
// parses to the same key, and printing into any shorter buffer fails cleanly.
#include <cstdint>
#include <cstring>
#include <string>

#include "duck_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string name(reinterpret_cast<const char *>(data), size);
    DuckTextureKey key{};
    if (!duck_texture_parse_name(name.c_str(), &key)) return 0;
    char canonical[192];
    if (!duck_texture_format_name(&key, canonical, sizeof canonical)) __builtin_trap();
    DuckTextureKey again{};
    if (!duck_texture_parse_name(canonical, &again) || std::memcmp(&key, &again, sizeof key) != 0) __builtin_trap();
    const size_t length = std::strlen(canonical);
    char shorter[192];
    if (duck_texture_format_name(&key, shorter, length) || std::strlen(shorter) != length - 1) __builtin_trap();
    return 0;
}
