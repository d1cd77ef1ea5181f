// The program's one way to read a file a user, a package or a tool names:
// only a regular file, only up to a size bound fit for its kind. A pipe, a
// device, a socket or a folder is refused at once, without blocking on it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace psx {

enum class FileRead {
    ok,       // `out` holds the whole file
    missing,  // nothing at the path (or a folder on the way is missing)
    refused,  // not a regular file, too large, or unreadable; `error` says which
};

// Reads the whole file at `path` (links followed) into `out` when it is a
// regular file of at most `max_bytes`. `error` gets the reason, to be said
// after the path ("<path>: <reason>"): "is a folder", "is a named pipe, not a
// regular file", "is larger than N bytes", "cannot read it: out of memory",
// or the system's text. Never throws.
FileRead read_bounded_file(const std::filesystem::path &path, std::size_t max_bytes, std::string &out,
                           std::string *error = nullptr);

// For a reader that goes through a stream: the file opened for reading ("rb")
// when it passes the same checks, made without waiting on a pipe; null when
// it does not, with errno ENOENT for nothing there (else EINVAL, or the
// system's) and `error` telling why.
std::FILE *open_bounded_file(const std::filesystem::path &path, std::size_t max_bytes, std::string *error = nullptr);

// A refusal as the system said it, for callers whose messages name the
// reason alone: "cannot open it: Permission denied" gives "Permission denied".
inline std::string_view bounded_file_system_reason(std::string_view reason) {
    constexpr std::string_view cannot_open = "cannot open it: ";
    return reason.substr(0, cannot_open.size()) == cannot_open ? reason.substr(cannot_open.size()) : reason;
}

// A store's file (bindings, hotkeys) read whole with the three outcomes a
// store acts on: 1 read into `out`, 0 missing (the store may start from its
// defaults), -1 present but not a readable regular file within `max_bytes`.
// For a file that cannot be opened `reason` holds the system's text alone.
int read_bounded_store(const std::filesystem::path &path, std::size_t max_bytes, std::string *out, std::string *reason);

// Lines split at line feeds, a carriage return before one dropped; a final
// line feed makes no extra line, a last line without one is kept.
std::vector<std::string> split_text_lines(std::string_view text);

// The same check without reading, for a library that takes only a path: true
// when `path` is a regular file of at most `max_bytes`.
bool check_regular_file(const std::filesystem::path &path, std::size_t max_bytes, std::string *error = nullptr);

}  // namespace psx
