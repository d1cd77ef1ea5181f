/*
 * Shares one script between a test and the frame generation fake.
 */
#pragma once

#include "frame_gen.h"

struct FgScript {
    int slots = 2, plan = 0, fit_valid = 1, breaker_open = 1;
    int trips = 0;
    const char *fit_message = "no motion";
    double last_period = 0;
};
extern FgScript g_fg_script;
