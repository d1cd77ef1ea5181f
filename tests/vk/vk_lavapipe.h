// Test set-up for the renderer on Mesa's lavapipe: the driver file, the
// validation layer on and its messages written into a file in the test's
// own folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vk_lavapipe {

inline constexpr const char *LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Points the loader at lavapipe with validation reporting into `log_path`.
inline void use_lavapipe(const std::filesystem::path &dir, const std::filesystem::path &log_path) {
    std::filesystem::remove(log_path);
    const std::filesystem::path settings = dir / "vk_layer_settings.txt";
    std::ofstream(settings) << "khronos_validation.report_flags = error,warn\n"
                            << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                            << "khronos_validation.log_filename = " << log_path.string() << "\n";
    setenv("VK_DRIVER_FILES", LAVAPIPE_ICD, 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    setenv("VK_LAYER_SETTINGS_PATH", settings.c_str(), 1);
}

}  // namespace vk_lavapipe
