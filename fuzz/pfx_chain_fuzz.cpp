// Post-effect presets: the text as given and as a preset file, whose shader
// lines may name files beside it.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "pfx_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    PfxChain chain;
    char err[256];
    if (pfx_chain_parse(text.c_str(), "fuzz", nullptr, nullptr, &chain, err, sizeof err)) {
        const float values[4] = {1, 2, 3, 4};
        pfx_chain_set_uniform(&chain, "u_thr", 5, values);
    }
    pfx_chain_free(&chain);
    const auto path = fuzz::write_file("preset.pfx", data, size);
    pfx_chain_load_file(path.string().c_str(), &chain, err, sizeof err);
    pfx_chain_free(&chain);
    return 0;
}
