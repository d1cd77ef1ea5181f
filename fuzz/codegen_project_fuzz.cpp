// The regeneration host's readers of project files: the disc list of
// game.toml and the one-line files (bios.cfg, disc.cfg, the published name).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "vexilcast_codegen_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto entries = vx_codegen::scan_game_toml_disc_list(text);
    if (entries.size() > std::size_t(vx_codegen::kMaxDiscs)) std::abort();
    for (const std::string &entry : entries) {
        // An entry is the inside of one string on one line.
        if (entry.size() > 1023 || entry.find('"') != std::string::npos || entry.find('\n') != std::string::npos)
            std::abort();
        if (text.find(entry) == std::string_view::npos) std::abort();
    }

    const std::string path = fuzz::write_file("line.cfg", data, size).string();
    std::string line;
    const int got = vx_codegen::read_line_file(path, &line, 1100);
    const std::string_view expected = vx_codegen::first_line_trimmed(text);
    if (got != (!expected.empty() && expected.size() < 1100 ? 1 : 0)) std::abort();
    if (got && line != expected) std::abort();
    if (got && (line.find('\n') != std::string::npos || line.back() == ' ' || line.back() == '\t' ||
                line.back() == '\r'))
        std::abort();
    return 0;
}
