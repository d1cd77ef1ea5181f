// Wall time of one settings-page frame (new frame to render) with the video
// panel's shader row, over an empty shaders folder and over 500 presets in
// nested folders, which the row walks and sorts every frame. No window:
// ImGui alone. The presets go under assets/shaders beside this program and
// are removed afterwards.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_temp_dir.h"
#include "imgui.h"
#include "imgui_headless.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "launcher_views_settings.h"

namespace {

namespace fs = std::filesystem;

const char *const kRenderers[] = {"Software", "OpenGL (Recommended)"};

double frame_ms(LauncherModel *model, const LauncherTheme &theme, int frames) {
    ImGuiIO &io = ImGui::GetIO();
    for (int i = 0; i < 10; ++i) {  // settle layout and glyphs
        ImGui::NewFrame();
        draw_ui(model, theme, 1100);
        ImGui::Render();
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_ui(model, theme, 1100);
        ImGui::Render();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}

}  // namespace

int main() {
    LauncherTheme theme = launcher_theme_by_name("psx");
    g_th = &theme;
    imgui_headless_context(1100, 700, &theme);

    auto model = std::make_unique<LauncherModel>();
    model->title = "Bench Game";
    model->system_name = "PLAYSTATION";
    model->system = &kSystemProfilePsx;
    model->media_noun = "Disc";
    model->uses_bios = 1;
    model->window_size_offered = model->renderer_offered = model->vsync_offered = 1;
    model->renderer_labels = kRenderers;
    model->renderer_count = 2;
    model->shader_offered = 1;
    model->settings.renderer = 1;
    model->view = 1;

    const fs::path root = shader_presets_root();
    fs::remove_all(root);
    bench_remove_at_end(root);
    std::printf("settings page frame, shader row without presets: %.3f ms\n", frame_ms(model.get(), theme, 2000));
    for (int i = 0; i < 500; ++i) {
        const fs::path file = root / ("family" + std::to_string(i % 25)) / ("preset-" + std::to_string(i) + ".glslp");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "shaders = 1\n";
    }
    std::printf("settings page frame, shader row over 500 presets: %.3f ms\n", frame_ms(model.get(), theme, 200));
    // A chosen preset is also matched against every entry each frame.
    std::snprintf(model->settings.shader_path, sizeof model->settings.shader_path, "%s",
                  (root / "family24/preset-499.glslp").c_str());
    std::printf("settings page frame, 500 presets and one chosen: %.3f ms\n", frame_ms(model.get(), theme, 200));
    fs::remove_all(root);
    ImGui::DestroyContext();
    return 0;
}
