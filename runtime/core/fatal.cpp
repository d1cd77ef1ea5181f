/*
 * Ends the process on a fatal error: the first message is kept for psx_fatal_message, the current
 * text goes to stderr, the handler gets the kept one, and then the process exits with status 1.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "psx_fatal.h"

namespace {

char s_message[1024];
bool s_recorded = false;
PsxFatalHaltHandler s_handler = nullptr;

}  // namespace

void psx_fatal_halt(const char *message) {
    if (!s_recorded) {
        std::snprintf(s_message, sizeof s_message, "%s", message ? message : "");
        s_recorded = true;
    }
    std::fprintf(stderr, "vexilcast: FATAL: %s\n", message ? message : "");
    std::fflush(stderr);
    if (s_handler) s_handler(s_message);
    std::exit(1);
}

void psx_fatal_haltf(const char *format, ...) {
    // Text beyond 1023 characters is cut.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    psx_fatal_halt(text);
}

const char *psx_fatal_message() { return s_recorded ? s_message : nullptr; }

void psx_set_fatal_halt_handler(PsxFatalHaltHandler handler) { s_handler = handler; }
