// Test set-up for the renderer on Mesa's lavapipe: the driver file, the
// validation layer on and its messages written into a file in the test's
// own folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "gpu_vk_renderer.h"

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

// Starts the renderer at scale 1 on `window` over `vram`: empty when it
// started, else what it printed.
inline std::string start_renderer(SDL_Window *window, u16 *vram) {
    VK_BACKEND.init(vram);
    VK_BACKEND.set_scale(1);
    testing::internal::CaptureStdout();
    const int ok = vk_renderer_init_context(window);
    const std::string out = testing::internal::GetCapturedStdout();
    return ok ? std::string() : out + "(start-up failed)";
}

// Shuts the renderer down, closes the window and SDL, and says what the
// validation layer reported.
inline std::string stop_renderer(SDL_Window *window, const std::filesystem::path &log_path) {
    vk_renderer_shutdown();
    vk_set_services(nullptr);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return log_path.empty() ? std::string() : read_file(log_path);
}

}  // namespace vk_lavapipe
