// The debug commands that write a file at a name the request gives and do so
// in a headless demo run (the ones that need a window, a wide frame, an open
// menu or a renderer pass write through the same writer): the key that names
// the file and the request's other fields. The two display ring commands
// name a frame of the ring, one recent enough to be held.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "demo_session.h"

namespace debug_file_commands {

struct FileCommand {
    const char *name, *key, *more;
    bool ring_frame;
};

inline constexpr FileCommand kFileCommands[] = {
    {"screenshot", "path", "", false},
    {"screenshot_file", "path", "", false},
    {"screenshot_hires", "path", "", false},
    {"dump_buffer", "path", "", false},
    {"event_ring_dump", "path", "", false},
    {"gcp_ring", "path", "", false},
    {"overlay_fp_dump", "path", "", false},
    {"dirty_insn_dump_file", "path", "", false},
    {"dirty_block_dump_file", "path", "", false},
    {"ws_census", "out", ",\"start\":0,\"end\":1000000", false},
    {"display_ring_get", "path", "", true},
    {"display_ring_aux", "path", "", true},
};

// The command's request naming `name`, with the request id given; a ring
// frame is the newest the display ring holds.
inline std::string request_for(const demo_session::DemoRun &run, const FileCommand &command, int id,
                               const std::string &name) {
    const long long newest =
        command.ring_frame ? demo_session::number(run.ask("{\"cmd\":\"display_ring_stats\",\"id\":1}\n"), "newest_frame")
                           : 0;
    const std::string frame = command.ring_frame ? ",\"frame\":" + std::to_string(std::max(0LL, newest)) : std::string();
    return "{\"cmd\":\"" + std::string(command.name) + "\",\"id\":" + std::to_string(id) + ",\"" + command.key +
           "\":\"" + name + "\"" + command.more + frame + "}\n";
}

// The census switched on and holding a drawn primitive: its dump then has
// rows to write (without, the export writes no file). The demo draws from its
// first frames of play on.
inline bool census_counted(const demo_session::DemoRun &run) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
        if (demo_session::number(run.ask("{\"cmd\":\"ws_census\",\"id\":1,\"action\":\"on\"}\n"), "seq") > 0)
            return true;
        if (!run.run_frames(1)) return false;
    }
    return false;
}

// A file's bytes, empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace debug_file_commands
