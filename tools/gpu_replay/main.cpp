// gpu_replay INPUT.txt OUTPUT.png: plays GPU port words and saves VRAM.
#include <cstdio>
#include <string>
#include <vector>

#include "gpu.h"
#include "gpu_replay.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gpu_replay INPUT.txt OUTPUT.png\n");
        return 2;
    }
    std::vector<GpuReplayWord> words;
    std::string message;
    // Parsing comes before gpu_init, so a bad listing ends the run with no PNG written.
    if (!gpu_replay_read(argv[1], &words, &message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    gpu_init();
    gpu_replay_feed(words);
    // VRAM is fetched after the feed, so the picture shows the state left by the last word. Exit
    // code 1 means a failed read or write, 2 wrong usage.
    if (!gpu_replay_write_png(argv[2], gpu_get_vram(), &message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    return 0;
}
