// The built-in browser over a folder of 10,000 files: each frame lists and
// sorts the folder again, so this is what one open frame costs.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_temp_dir.h"
#include "imgui.h"
#include "imgui_headless.h"
#include "launcher_pickers.h"
#include "launcher_theme.h"

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = bench_temp_path("pickers");
    fs::create_directories(dir);
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Track%05d.%s", (i * 7919) % 10000, i % 2 ? "bin" : "cue");
        std::ofstream(dir / name) << 'x';
    }
    ImGuiIO &io = imgui_headless_context(1280, 720);
    const LauncherTheme theme = launcher_theme_by_name("psx");
    PickRequest request;
    request.filters = {"*.cue", "*.bin"};
    request.start_path = dir.string();
    open_builtin_picker(nullptr, request);
    const int frames = 30;
    double total_ms = 0;
    for (int i = 0; i < frames + 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("bench");
        draw_builtin_rom_picker_contents(nullptr, theme, false);
        ImGui::End();
        ImGui::Render();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (i >= 2) total_ms += ms;  // the first frames build the font atlas
    }
    std::printf("builtin browser frame, 10000 files listed and sorted: %.2f ms\n", total_ms / frames);
    ImGui::DestroyContext();
    fs::remove_all(dir);
    return 0;
}
