// The capture keys of ".env" files: one KEY=value a line, "#" comments,
// values optionally quoted.
#include <sstream>

#include "overlay_capture.h"

namespace {

std::string env_trimmed(const std::string &text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(start, end - start + 1);
}

}  // namespace

bool overlay_capture_env_parse(const std::string &text, OverlayCaptureEnvValues *out) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = env_trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = env_trimmed(line.substr(0, eq));
        std::string value = env_trimmed(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") out->captures = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT") out->capture_root = value;
    }
    // A later line of the same key wins, an empty one included.
    return !out->captures.empty() || !out->capture_root.empty();
}
