// A bounded text writer for the interpreter's JSON reports: it never writes
// past the buffer, and lists ask left() before each element so the closing
// text always fits. A report whose fixed part does not fit comes out empty.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

struct DirtyRamJsonOut {
    char *buf;
    std::size_t size;
    std::size_t n = 0;
    bool overflow = false;
    bool stopped = false;

    DirtyRamJsonOut(char *b, std::size_t s) : buf(b), size(s) {
        if (buf && size) buf[0] = 0;
    }
    std::size_t left() const { return overflow || !buf || n >= size ? 0 : size - n; }
    __attribute__((format(printf, 2, 3))) void put(const char *format, ...) {
        if (overflow || !buf || size == 0) {
            overflow = true;
            return;
        }
        va_list args;
        va_start(args, format);
        const int w = std::vsnprintf(buf + n, size - n, format, args);
        va_end(args);
        if (w < 0 || std::size_t(w) >= size - n) {
            overflow = true;
            buf[n] = 0;
            return;
        }
        n += std::size_t(w);
    }
    // One list element, dropped with every later one once fewer than margin
    // bytes remain or it would not leave room for the closing brackets.
    bool element(std::size_t margin, const char *text, std::size_t length) {
        if (stopped || left() < margin || length + 8 >= left()) return !(stopped = true);
        put("%s", text);
        return true;
    }
    int finish() {
        if (overflow) {
            if (buf && size) buf[0] = 0;
            return 0;
        }
        return int(n);
    }
};
