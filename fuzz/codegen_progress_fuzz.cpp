// The generator's output as the host reads it: split into lines in the
// blocks a pipe delivers, each line read as a progress record and as a note.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vexilcast_codegen_host.h"

namespace {

void check_report(void *, float, const char *text) {
    if (text && std::strlen(text) > 239) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    vx_codegen::CliNotes notes;
    vx_codegen::CliLineReader reader;
    const auto on_line = [&](std::string_view line) {
        if (line.size() > vx_codegen::kMaxCliLine || line.find_first_of("\r\n") != std::string_view::npos)
            std::abort();
        vx_codegen::handle_progress_line(line, check_report, nullptr);
        vx_codegen::cli_tail_note(&notes, line);
        if (notes.last.size() > vx_codegen::kMaxCliNote || notes.error.size() > vx_codegen::kMaxCliNote) std::abort();
        for (const char *key : {"event", "message", "phase", "toolchain_bin"})
            if (vx_codegen::json_get_string(line, key, 63).size() > 63) std::abort();
    };
    for (std::size_t at = 0; at < bytes.size(); at += 512) reader.feed(bytes.substr(at, 512), on_line);
    reader.finish(on_line);
    return 0;
}
