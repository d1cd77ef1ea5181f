// Replays a text file of GPU port words and saves VRAM as a PNG.
#pragma once

#include <string>
#include <vector>

#include "psx_types.h"

struct GpuReplayWord {
    int port;  // 0 = GP0, 1 = GP1
    u32 value;
};

// Reads "GP0 xxxxxxxx" / "GP1 xxxxxxxx" lines; blank lines and '#' comments
// are skipped. On failure the message names the file, the line and the problem.
bool gpu_replay_read(const std::string &path, std::vector<GpuReplayWord> *words, std::string *message);
// Feeds the words through the ports in order, as the CPU stores them.
void gpu_replay_feed(const std::vector<GpuReplayWord> &words);
// 1024 x 512 RGB, each 5-bit channel widened to 8 bits, the mask bit dropped.
bool gpu_replay_write_png(const std::string &path, const u16 *vram, std::string *message);
