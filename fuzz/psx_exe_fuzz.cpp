// PS-X EXE images: header checks, payload, BSS placement and the analysis
// bound, on the bytes as a buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "psx_exe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<u8> bytes(data, data + size);
    std::string message;
    std::optional<VexilCast::PS1Executable> exe = VexilCast::PS1ExeParser::parse_buffer(bytes, message);
    if (!exe) return 0;
    exe->validate(message);
    // The text size a game.toml may configure: a few representative ones.
    for (const u32 text_size : {0u, 0x800u, u32(exe->payload.size()), 0xFFFFFFFFu}) {
        VexilCast::PS1Executable copy = *exe;
        VexilCast::decode_analysis_guard_bytes(copy.header, text_size);
        VexilCast::apply_static_analysis_bound(copy, text_size, message);
    }
    return 0;
}
