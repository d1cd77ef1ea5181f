// The verdict line of a self-check window in a run's log.
#pragma once

#include <string>

// "vexilcast: selfcheck win#N PASS ...", its FAIL or its abort, without the
// line break; empty while the window has none.
inline std::string selfcheck_verdict(const std::string &log, int window) {
    for (const char *end : {"PASS", "FAIL", "aborted"}) {
        const size_t at = log.find("vexilcast: selfcheck win#" + std::to_string(window) + " " + end);
        if (at != std::string::npos) return log.substr(at, log.find('\n', at) - at);
    }
    return {};
}

// A guest frame past which the first window's verdict is late. The window
// opens at frame 900; its recording and replays are five spans, each after a
// wait of at most ten frames (each replay also puts the frame count back to
// the recording's start); the rest is margin.
inline long long selfcheck_first_verdict_frame(int span) { return 900 + 5LL * span + 300; }
