/*
 * Prints to stderr the time since the previous mark and since the first, reading the environment
 * switch once, on the first call, and keeping the answer.
 */
#include "launcher_boot_timing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace {

enum class Timing { unknown, off, on };

Timing s_state = Timing::unknown;
uint64_t s_frequency = 0;
uint64_t s_first = 0;
uint64_t s_previous = 0;
bool s_started = false;

bool switched_on() {
    const char *value = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!value || !*value) value = std::getenv("LNG_BOOT_TIMING");
    // Only the first character counts: "0" and "01" mean off, "off" means on.
    return value && *value && value[0] != '0';
}

double to_ms(uint64_t ticks) { return double(ticks) * 1000.0 / double(s_frequency); }

}  // namespace

extern "C" void launcher_boot_timing_mark(const char *label) {
    if (s_state == Timing::unknown) {
        s_frequency = plat_perf_frequency();
        // A zero frequency also means off, so to_ms never divides by zero.
        s_state = switched_on() && s_frequency ? Timing::on : Timing::off;
    }
    if (s_state != Timing::on) return;
    const uint64_t now = plat_perf_counter();
    if (!s_started) {
        // The first mark therefore prints 0.0 for both times.
        s_first = s_previous = now;
        s_started = true;
    }
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", to_ms(now - s_previous), to_ms(now - s_first),
                 label && *label ? label : "?");
    std::fflush(stderr);
    s_previous = now;
}
