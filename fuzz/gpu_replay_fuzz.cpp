// GPU replay input: the text reader, then the words through GP0 and GP1. An
// unknown command ends the run through the fatal halt; here the halt handler
// turns that into an ordinary end of the input.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "gpu.h"
#include "gpu_replay.h"
#include "psx_fatal.h"

namespace {

struct Halted {};

void halt_to_exception(const char *) { throw Halted{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool installed = [] {
        psx_set_fatal_halt_handler(halt_to_exception);
        return true;
    }();
    (void)installed;
    const auto path = fuzz::write_file("replay.gpu", data, size);
    std::vector<GpuReplayWord> words;
    std::string message;
    if (!gpu_replay_read(path.string(), &words, &message)) return 0;
    gpu_init();
    try {
        gpu_replay_feed(words);
    } catch (const Halted &) {
    }
    return 0;
}
