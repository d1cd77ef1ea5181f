// What the binding model costs the views: refreshing the labels of eight
// PS1 players (four on pads), and setting one host hotkey in a config.ini of
// 1,000 lines.
#include <SDL3/SDL_keyboard.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher_binds.h"
#include "launcher_model.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch(const char *name) {
    const fs::path dir = fs::temp_directory_path() / ("vx_binds_bench_" + std::to_string(::getpid())) / name;
    fs::create_directories(dir);
    return dir;
}

std::unique_ptr<LauncherModel> psx_model(const fs::path &dir) {
    auto model = std::make_unique<LauncherModel>();
    model->system = &kSystemProfilePsx;
    for (int p = 0; p < 4; ++p) {
        model->settings.input_source[p] = 2;
        std::snprintf(model->settings.pad_device[p], sizeof model->settings.pad_device[p],
                      "03000000de280000ff1100000100000%d", p);
    }
    launcher_binds_load(model.get(), (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
    return model;
}

void BM_RefreshEightPlayers(benchmark::State &state) {
    const fs::path dir = scratch("refresh");
    auto model = psx_model(dir);
    for (auto _ : state) {
        launcher_binds_refresh(model.get());
        benchmark::DoNotOptimize(model->pad_label[3][23][0]);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_RefreshEightPlayers)->Unit(benchmark::kMicrosecond);

void BM_SetHotkeyInLargeConfig(benchmark::State &state) {
    const fs::path dir = scratch("hotkey");
    {
        std::ofstream config(dir / "config.ini");
        for (int section = 0; section < 20; ++section) {
            config << "[Section" << section << "]\n";
            for (int line = 0; line < 48; ++line) config << "key" << line << " = value " << line << "\n";
            config << "\n";
        }
    }
    auto model = psx_model(dir);
    int i = 0;
    for (auto _ : state) launcher_binds_set_hotkey(model.get(), 18, ++i % 2 ? SDLK_F6 : SDLK_F5, 0);
    state.counters["config_bytes"] = double(fs::file_size(dir / "config.ini"));
    fs::remove_all(dir);
}
BENCHMARK(BM_SetHotkeyInLargeConfig)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
