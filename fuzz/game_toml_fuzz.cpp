// game.toml: every problem must end the load with an exception, never a
// read out of bounds.
#include <cstdint>
#include <exception>

#include "config_loader.h"
#include "fuzz_toml.h"
#include "fuzz_util.h"

static int one_input(const uint8_t *data, size_t size) {
    const auto path = fuzz::write_file("game.toml", data, size);
    try {
        VexilCastV4::load_game_config(path);
    } catch (const std::exception &) {
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
