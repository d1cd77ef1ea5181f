// Small text and file helpers the launcher model's files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "bounded_file.h"

namespace launcher_util {

inline int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }
// No text or an empty one.
inline bool empty(const char *text) { return !text || !*text; }
inline bool blank(char c) { return c == ' ' || c == '\t'; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
// ASCII lower case, the same on every locale.
inline std::string lowered(std::string text) {
    for (char &c : text) c = lower(c);
    return text;
}

// Copies at most capacity - 1 bytes and always terminates; a null text is empty.
inline void copy_cut(char *buffer, std::size_t capacity, const char *text) {
    if (!buffer || capacity == 0) return;
    std::size_t n = 0;
    if (text)
        while (n + 1 < capacity && text[n]) ++n;
    if (n) std::memmove(buffer, text, n);
    buffer[n] = '\0';
}

// Plain decimal digits, at most nine of them (so no overflow); no sign.
inline bool decimal(std::string_view text, int *out) {
    if (text.empty() || text.size() > 9) return false;
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    *out = number;
    return true;
}

template <std::size_t N>
void copy_cut(char (&buffer)[N], const char *text) {
    copy_cut(buffer, N, text);
}

// Whether the path names a regular file that opens for reading; no path is
// no file. A pipe or a device is no file here, and is never waited on.
inline bool opens_for_reading(const char *path) { return path && *path && psx::check_regular_file(path, SIZE_MAX); }

// Far above any ROM or patch the launcher prepares.
inline constexpr std::size_t WHOLE_FILE_MAX_BYTES = std::size_t(256) << 20;

// Reads a whole regular file of at most WHOLE_FILE_MAX_BYTES; false when it
// is missing, unreadable, not a regular file or larger. The buffer holds one
// byte more than the file, not zero-filled.
inline bool read_whole_file(const char *path, std::unique_ptr<uint8_t[]> *bytes, std::size_t *size) {
    if (!path || !*path) return false;
    std::string text;
    if (psx::read_bounded_file(path, WHOLE_FILE_MAX_BYTES, text) != psx::FileRead::ok) return false;
    bytes->reset(new (std::nothrow) uint8_t[text.size() + 1]);
    if (!*bytes) return false;
    std::memcpy(bytes->get(), text.data(), text.size());
    *size = text.size();
    return true;
}

}  // namespace launcher_util
