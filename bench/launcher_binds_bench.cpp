// What the binding model costs the views: refreshing the labels of eight
// PS1 players (four on pads), setting one host hotkey in a config.ini of
// 1,000 lines, and the frame loop's per-frame match of eight PS1 pad players
// to eight connected pads.
#include <SDL3/SDL_keyboard.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_temp_dir.h"
#include "launcher_binds.h"
#include "launcher_input.h"
#include "launcher_model.h"
#include "psx_pad_binds.h"

namespace {

namespace fs = std::filesystem;

// Times the launcher's binding model against real ini files. Each benchmark works in its own
// subfolder, so removing it at the end leaves the others alone. A shared builder makes a
// PlayStation model with four pad players and loads the bindings from that folder, so any file a
// benchmark wants read must be written before the model is built.
fs::path scratch(const char *name) {
    const fs::path dir = bench_temp_path("binds") / name;
    fs::create_directories(dir);
    return dir;
}

std::unique_ptr<LauncherModel> psx_model(const fs::path &dir) {
    auto model = std::make_unique<LauncherModel>();
    model->system = &kSystemProfilePsx;
    for (int p = 0; p < 4; ++p) {
        model->settings.input_source[p] = 2;
        // The last digit is the player index, which gives the four pads distinct ids.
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
        // Reads the last button's label of the fourth player, the last one given a pad.
        benchmark::DoNotOptimize(model->pad_label[3][23][0]);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_RefreshEightPlayers)->Unit(benchmark::kMicrosecond);

void BM_SetHotkeyInLargeConfig(benchmark::State &state) {
    const fs::path dir = scratch("hotkey");
    {
        // The stream lives in its own block, so it is flushed and closed before psx_model loads
        // the file. Each section has a header, 48 keys and a blank line, so 20 sections make 1,000
        // lines.
        std::ofstream config(dir / "config.ini");
        for (int section = 0; section < 20; ++section) {
            config << "[Section" << section << "]\n";
            for (int line = 0; line < 48; ++line) config << "key" << line << " = value " << line << "\n";
            config << "\n";
        }
    }
    auto model = psx_model(dir);
    int i = 0;
    // Alternating F6 and F5 makes each call change the stored key, so none can be skipped as
    // already set.
    for (auto _ : state) launcher_binds_set_hotkey(model.get(), 18, ++i % 2 ? SDLK_F6 : SDLK_F5, 0);
    state.counters["config_bytes"] = double(fs::file_size(dir / "config.ini"));
    fs::remove_all(dir);
}
BENCHMARK(BM_SetHotkeyInLargeConfig)->Unit(benchmark::kMicrosecond);

// Every player already holds its pad, as in every frame after the first:
// the sync only reads the cached store and writes nothing.
void BM_SyncEightPsxPadPlayers(benchmark::State &state) {
    const fs::path dir = scratch("sync");
    auto model = psx_model(dir);
    model->player_count = 8;
    model->settings.multitap = 1;
    LauncherPadInfo pads[8] = {};
    for (int p = 0; p < 8; ++p) {
        pads[p].instance_id = uint32_t(100 + p);
        std::snprintf(pads[p].name, sizeof pads[p].name, "Bench Pad %d", p);
        std::snprintf(pads[p].guid, sizeof pads[p].guid, "03000000de280000ff1100000200000%d", p);
        model->settings.input_source[p] = 2;
        // Clears the ids psx_model gave the first four players, which match none of the pads
        // above, so all eight start without a pad.
        model->settings.pad_device[p][0] = '\0';
    }
    // The first sync runs untimed, so the work of handing out pads stays out of the loop.
    launcher_binds_sync_psx_pad_sources(model.get(), pads, 8);
    launcher_binds_prepare_psx_launch(model.get(), pads, 8);
    const fs::path input = dir / "input.ini";
    // Taken after the setup calls, so a later difference can only come from the timed syncs.
    // last_write_time throws when the file is missing, so input.ini must exist by this point.
    const auto written = fs::last_write_time(input);
    for (auto _ : state) {
        launcher_binds_sync_psx_pad_sources(model.get(), pads, 8);
        benchmark::DoNotOptimize(model->player_pad_instance[7]);
    }
    if (fs::last_write_time(input) != written) state.SkipWithError("the sync rewrote input.ini");
    // Counts the players whose id is still empty and subtracts them from 8; with two empty ids the
    // counter would show 6.
    state.counters["players_on_pads"] = double(8 - std::count_if(std::begin(model->settings.pad_device),
                                                                 std::end(model->settings.pad_device),
                                                                 [](const char *id) { return !*id; }));
    fs::remove_all(dir);
}
BENCHMARK(BM_SyncEightPsxPadPlayers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
