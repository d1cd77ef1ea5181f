// Environment files beside the project and the executable (".env",
// ".vexilcast.env"), and the toolchain's codegen-hash header.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "autocompile.h"
#include "overlay_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    OverlayCaptureEnvValues values;
    const bool gave = overlay_capture_env_parse(text, &values);
    if (gave && values.captures.empty() && values.capture_root.empty()) std::abort();
    for (const std::string *v : {&values.captures, &values.capture_root})
        if (v->find('\n') != std::string::npos) std::abort();
    unsigned long hash = 0;
    autocompile_read_codegen_hash(text.data(), text.size() < 1023 ? text.size() : 1023, &hash);
    return 0;
}
