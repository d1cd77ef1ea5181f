// Runs of the real program for the debug tests: each in a fresh scratch
// folder holding its own copy of the program, polled until something shows.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "host/child_run.h"
#include "test_temp_dir.h"

inline std::filesystem::path exe_scratch(const std::string &prefix, const std::string &name) {
    const std::filesystem::path dir = vx_test_fresh_dir(prefix, name);
    copy_program(VX_VEXILCAST_EXE, dir);
    return dir;
}

// Polls every 50 ms; the last look comes at the deadline.
inline bool exe_wait_for(const std::function<bool()> &ready, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}
