// Small text and file helpers the launcher model's files share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace launcher_util {

// Copies at most capacity - 1 bytes and always terminates; a null text is empty.
inline void copy_cut(char *buffer, std::size_t capacity, const char *text) {
    if (!buffer || capacity == 0) return;
    std::size_t n = 0;
    if (text)
        while (n + 1 < capacity && text[n]) ++n;
    if (n) std::memmove(buffer, text, n);
    buffer[n] = '\0';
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

}  // namespace launcher_util
