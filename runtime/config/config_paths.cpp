#include "config_paths.h"

#include <system_error>

namespace VexilCastV4 {

bool path_is_absolute(const std::filesystem::path &path) {
    const std::string &text = path.native();
    return !text.empty() && text.front() == '/';
}

std::filesystem::path make_absolute_path(const std::filesystem::path &path) {
    if (path_is_absolute(path)) return path.lexically_normal();
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return path.lexically_normal();
    return (cwd / path).lexically_normal();
}

std::filesystem::path resolve_path(const std::filesystem::path &base, const std::filesystem::path &path) {
    if (path_is_absolute(path)) return path;
    std::filesystem::path joined = base / path;
    if (path_is_absolute(joined)) return joined;
    return make_absolute_path(joined);
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path &path) { return path.string(); }

}  // namespace VexilCastV4
