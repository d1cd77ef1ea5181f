/*
 * Reads one optional number from a TOML file: read_scale returns it or throws the reason, and the
 * loader turns a std::exception into a warning on stderr and the neutral scale.
 */
#include "projection_scale_config.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "config_paths.h"
#include "config_toml.h"

namespace {

double read_scale(const char *path) {
    // Thrown rather than answered with 1.0, so a null path is warned about, while a missing table
    // or key stays silent.
    if (!path) throw std::runtime_error("no configuration file");
    const toml::value root =
        VexilCastV4::parse_toml_file(VexilCastV4::path_from_utf8(path), VexilCastV4::TOML_GAME_MAX_BYTES);
    if (!root.is_table()) throw std::runtime_error("the file's root is not a table");
    if (!root.contains("video")) return 1.0;
    const toml::value &video = root.at("video");
    if (!video.is_table()) throw std::runtime_error("[video] is not a table");
    if (!video.contains("fov_scale")) return 1.0;
    const toml::value &value = video.at("fov_scale");
    double scale;
    if (value.is_floating())
        scale = value.as_floating();
    else if (value.is_integer())
        scale = double(value.as_integer());
    else
        throw std::runtime_error("must be a number");
    // TOML floats can be inf or nan, hence the finite test; 8.0 passes, 0 and 8.5 throw.
    if (!std::isfinite(scale) || !(scale > 0.0) || scale > 8.0) throw std::runtime_error("must be > 0 and <= 8");
    return scale;
}

}  // namespace

double psx_projection_scale_load_config(const char *path) {
    try {
        return read_scale(path);
    } catch (const std::exception &error) {
        // Copied because the text is edited below and what() gives read-only characters.
        std::string reason = error.what();
        // Parser messages span lines; the warning stays on one.
        for (char &c : reason)
            if (c == '\n' || c == '\r') c = ' ';
        fmt::print(stderr, "vexilcast: [video] fov_scale ignored ({}); using 1.0 (faithful)\n", reason);
        return 1.0;
    }
}
