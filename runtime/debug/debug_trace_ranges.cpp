/*
 * Reads a range list strictly from front to back with one cursor, which read_number moves past
 * each number and the blanks around it.
 */
#include "debug_trace_ranges.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

void skip_blanks(const char *&at) {
    while (std::isspace(static_cast<unsigned char>(*at))) ++at;
}

bool read_number(const char *&at, u32 *value) {
    skip_blanks(at);
    // The first character must be a digit because strtoull itself would accept a sign and wrap a
    // negative number.
    if (*at == '-' || !std::isdigit(static_cast<unsigned char>(*at))) return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(at, &end, 0);
    if (end == at || errno == ERANGE || parsed > 0xFFFFFFFFull) return false;
    at = end;
    *value = static_cast<u32>(parsed) & 0x1FFFFFFFu;
    skip_blanks(at);
    return true;
}

}  // namespace

int psx_debug_parse_trace_ranges(const char *text, DebugTraceRange *ranges, int capacity) {
    if (!text || !ranges || capacity < 0) return -1;
    const char *at = text;
    skip_blanks(at);
    if (!*at) return 0;
    int count = 0;
    for (;;) {
        u32 lo = 0, hi = 0;
        if (!read_number(at, &lo) || *at++ != ',' || !read_number(at, &hi)) return -1;
        // Both ends are already masked to 29 bits: 0x80000000,0xA0000000 becomes 0,0 and is
        // refused as empty.
        if (lo >= hi) return -1;
        if (count == capacity) return -2;
        ranges[count++] = {lo, hi};
        if (!*at) return count;
        if (*at++ != ';') return -1;
    }
}
