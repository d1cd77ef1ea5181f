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

// Whether the path names something that opens for reading; no path is no file.
inline bool opens_for_reading(const char *path) {
    if (!path || !*path) return false;
    std::FILE *file = std::fopen(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Reads a whole regular file; false when it cannot be opened or read, or
// when it is a folder. The buffer is not zero-filled first.
inline bool read_whole_file(const char *path, std::unique_ptr<uint8_t[]> *bytes, std::size_t *size) {
    if (!path || !*path) return false;
    std::FILE *file = std::fopen(path, "rb");
    if (!file) return false;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    std::rewind(file);
    bool ok = length >= 0;
    if (ok) {
        bytes->reset(new (std::nothrow) uint8_t[std::size_t(length) + 1]);
        ok = *bytes && std::fread(bytes->get(), 1, std::size_t(length), file) == std::size_t(length);
        // A folder opens and seeks on some systems but reads nothing.
        if (ok && std::ferror(file)) ok = false;
    }
    std::fclose(file);
    if (!ok) return false;
    *size = std::size_t(length);
    return true;
}

}  // namespace launcher_util
