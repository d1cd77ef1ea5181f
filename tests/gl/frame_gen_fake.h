#pragma once

#include "frame_gen.h"

struct FgScript {
    int slots = 2, plan = 0, fit_valid = 1, breaker_open = 1;
    int real_presents = 0, trips = 0;
    double last_period = 0;
};
extern FgScript g_fg_script;
