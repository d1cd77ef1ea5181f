// CPU time of one controller-page frame (the PlayStation keyboard table with
// its 24 bindings, each label checked against the 47 others) and of one
// hotkeys card, new frame to render. No window: ImGui alone. The binding
// files go to a scratch folder that is removed afterwards.
#include <SDL3/SDL.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_temp_dir.h"
#include "imgui.h"
#include "imgui_headless.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_theme.h"

namespace {

namespace fs = std::filesystem;

double cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

using Draw = void (*)(LauncherModel *, const LauncherTheme &);

double frame_us(LauncherModel *model, const LauncherTheme &theme, Draw draw, int frames) {
    auto one = [&] {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1240, 900));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        draw(model, theme);
        ImGui::End();
        ImGui::Render();
    };
    for (int i = 0; i < 20; ++i) one();  // settle layout and glyphs
    const double start = cpu_us();
    for (int i = 0; i < frames; ++i) one();
    return (cpu_us() - start) / frames;
}

}  // namespace

int main() {
    const fs::path dir = bench_temp_path("launcher_controller");
    fs::create_directories(dir);
    LauncherTheme theme = launcher_theme_by_name("psx");
    g_th = &theme;
    imgui_headless_context(1240, 900, &theme);

    auto model = std::make_unique<LauncherModel>();
    model->system = &kSystemProfilePsx;
    model->player_count = 2;
    model->view = 2;
    model->settings.input_source[0] = 1;
    launcher_binds_load(model.get(), (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
    // Every one of the 24 buttons bound, two of them on one key.
    for (int b = 0; b < 24; ++b) launcher_binds_set_button_slot(model.get(), 1, b, 0, SDL_SCANCODE_A + b);
    launcher_binds_set_button_slot(model.get(), 1, 5, 1, SDL_SCANCODE_A);

    std::printf("controller page frame, PlayStation keyboard table (24 bindings): %.1f us CPU\n",
                frame_us(model.get(), theme, panel_controller_config_draw, 3000));
    std::printf("hotkeys card frame (10 hotkeys): %.1f us CPU\n",
                frame_us(model.get(), theme, panel_hotkeys_draw, 3000));
    model->system = nullptr;
    model->solar_sensor_offered = model->extra_hotkey_offered = 1;
    std::printf("hotkeys card frame (15 hotkeys, no profile): %.1f us CPU\n",
                frame_us(model.get(), theme, panel_hotkeys_draw, 3000));
    ImGui::DestroyContext();
    fs::remove_all(dir);
    return 0;
}
