#include "config_paths.h"

#include <algorithm>
#include <cctype>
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

std::string file_name_from_text(std::string_view text) {
    std::string name;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool refused =
            byte < 0x20 || byte == 0x7F || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
        name += refused ? '_' : c;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // Windows keeps these names for devices, whatever follows a dot.
    std::string stem = name.substr(0, name.find('.'));
    for (char &c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL"};
    bool device = std::find(std::begin(devices), std::end(devices), stem) != std::end(devices);
    device = device || (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
                        stem[3] <= '9');
    if (device) name.insert(stem.size(), "_");
    return name;
}

}  // namespace VexilCastV4
