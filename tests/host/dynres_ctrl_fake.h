#pragma once

#include <string>
#include <vector>

#include "dynamic_resolution.h"

// Level controllers that record what the host asked and answer from a
// script: each sample may close a window with a decision and a new level.
struct DynresCall {
    char ctrl;  // 'm' main thread, 'r' render thread
    std::string what;
    double a = 0, b = 0;
};
struct DynresScript {
    std::vector<DynresCall> calls;
    DynresSample last_main{};
    DynrtSample last_rt{};
    int samples = 0;
    // The next sample closes a window: its level, load, late count, rate and text.
    bool decide = false;
    int level = 0;
    double load = 0, vblank_hz = 0;
    int late = 0;
    const char *decision = "";
    int over_budget = 0;  // render thread: the window was over budget at `load`

    int count(char ctrl, const std::string &what) const;
    const DynresCall *last(char ctrl, const std::string &what) const;
};
extern DynresScript g_dynres_script;
