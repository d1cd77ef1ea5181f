// What the binding stores share about their files: reading one whole while
// telling a missing file from one that cannot be read, and splitting it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bounded_file.h"

// Far above any binding store a person keeps; a wrong file is refused unread.
inline constexpr std::size_t BIND_FILE_MAX_BYTES = std::size_t(1) << 20;

// 1 read whole into `bytes`, 0 missing, -1 present but unreadable, not a
// regular file or too large (`reason` says why). Only a missing file may be
// created from the defaults: one that cannot be read now is still the user's.
inline int bind_file_read(const char *path, std::string *bytes, std::string *reason) {
    return psx::read_bounded_store(path, BIND_FILE_MAX_BYTES, bytes, reason);
}

// The file's text ahead of a rewrite: false, said on standard error with the
// store's tag, when the file is there but cannot be read; without its old
// text the lines the store does not own would be lost, and it is still the
// user's. A missing file gives empty text.
inline bool bind_file_read_for_rewrite(const char *tag, const char *path, std::string *bytes) {
    std::string reason;
    if (bind_file_read(path, bytes, &reason) >= 0) return true;
    std::fprintf(stderr, "[%s] %s: not written; it cannot be read (%s)\n", tag, path, reason.c_str());
    return false;
}

// Lines split at line feeds, each cut to `longest` bytes; a final line feed
// makes no extra line.
inline std::vector<std::string_view> bind_file_lines(std::string_view bytes, std::size_t longest) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        lines.push_back(bytes.substr(start, end - start).substr(0, longest));
        start = end + 1;
    }
    return lines;
}

inline bool bind_file_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline std::string_view bind_file_trim(std::string_view text) {
    while (!text.empty() && bind_file_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && bind_file_space(text.back())) text.remove_suffix(1);
    return text;
}

inline std::string bind_file_lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}
