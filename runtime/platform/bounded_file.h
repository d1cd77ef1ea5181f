// The program's one way to read a file a user, a package or a tool names:
// only a regular file, only up to a size bound fit for its kind. A pipe, a
// device, a socket or a folder is refused at once, without blocking on it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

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

// The same check without reading, for a library that takes only a path: true
// when `path` is a regular file of at most `max_bytes`.
bool check_regular_file(const std::filesystem::path &path, std::size_t max_bytes, std::string *error = nullptr);

}  // namespace psx
