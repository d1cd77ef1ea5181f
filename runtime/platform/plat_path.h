// Whether a path can be used whole on this system. A path is never cut to
// fit a buffer: what the system or a buffer cannot hold is refused by name,
// with the reason these functions give.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The system's limits: bytes in a whole path, and in one name of it.
inline constexpr std::size_t PLAT_PATH_MAX_BYTES = 4095;
inline constexpr std::size_t PLAT_PATH_NAME_MAX_BYTES = 255;

// Empty when `path` can be used whole; else why not, to follow "<path>: "
// ("longer than 4,095 bytes", "a name longer than 255 bytes", "empty",
// "holds a zero byte").
std::string plat_path_problem(std::string_view path);

// The same for a buffer of `capacity` bytes (the terminating zero
// included): also "longer than N bytes" when the path is within the
// system's limits but not the buffer's.
std::string plat_path_problem(std::string_view path, std::size_t capacity);

// Copies `path` whole into `out` (of `capacity` bytes, zero included) and
// returns true; when it does not fit (or is null) `out` is left empty and
// the result is false: a path that does not fit counts as absent.
bool plat_path_copy(char *out, std::size_t capacity, std::string_view path);
bool plat_path_copy(char *out, std::size_t capacity, const char *path);
template <std::size_t N> bool plat_path_copy(char (&out)[N], std::string_view path) {
    return plat_path_copy(out, N, path);
}
template <std::size_t N> bool plat_path_copy(char (&out)[N], const char *path) {
    return plat_path_copy(out, N, path);
}
