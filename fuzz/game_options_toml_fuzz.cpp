// game_options.toml: a bad entry ends the load with an exception.
#include <cstdint>
#include <exception>

#include "config_loader.h"
#include "fuzz_toml.h"
#include "fuzz_util.h"

static int one_input(const uint8_t *data, size_t size) {
    const auto path = fuzz::write_file("game_options.toml", data, size);
    // Caught inside the job, because an exception leaving the TOML thread's own function would
    // terminate the process.
    try {
        VexilCastV4::load_game_options(path);
    } catch (const std::exception &) {
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Capturing by reference holds because the call blocks until the job is done.
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
