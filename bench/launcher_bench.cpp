// What sizing a cycle button costs (every label of the cycle, on a copy of
// the whole model) and one walk of the mod table to count listed features.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "launcher_mod_visibility.h"
#include "launcher_model.h"

namespace {

// Times two launcher queries that walk a list through callbacks: the labels of a cycle button and
// the features of a mod provider. The results flow into this one sink, which is handed to
// DoNotOptimize so that the work stays observable. The model is built once per run, outside the
// timed loop.
int g_sink = 0;

void count_label(const char *label, void *) { g_sink += label[0]; }

std::unique_ptr<LauncherModel> psx_model() {
    auto model = std::make_unique<LauncherModel>();
    LodrenLauncherCGameInfo game{};
    game.system_name = "PLAYSTATION";
    game.vsync_offered = 1;
    game.vsync_vrr_offered = 1;
    game.window_size_offered = 1;
    launcher_model_init(model.get(), nullptr, &game, nullptr);
    return model;
}

void BM_EachCycleLabel(benchmark::State &state) {
    auto model = psx_model();
    const bool window = state.range(0) != 0;
    // A lambda without captures converts to a plain function pointer, which gives both branches
    // one type.
    LauncherModelCycleFn cycle =
        window ? [](LauncherModel *m) { launcher_model_cycle_window_size(m); } : launcher_model_cycle_vsync;
    LauncherModelLabelFn label = window ? launcher_model_window_size_label : launcher_model_vsync_label;
    int labels = 0;
    // Assigned rather than added up, so the counter shows the labels of a single walk.
    for (auto _ : state) labels = launcher_model_each_cycle_label(model.get(), cycle, label, count_label, nullptr);
    benchmark::DoNotOptimize(g_sink);
    state.counters["labels"] = labels;
    state.counters["model_bytes"] = double(sizeof(LauncherModel));
}
BENCHMARK(BM_EachCycleLabel)->Arg(0)->Arg(1)->ArgName("window_size")->Unit(benchmark::kMicrosecond);

int32_t fake_count(void *) { return 200; }

int32_t fake_get(void *, int32_t index, LodrenLauncherCModFeature *out) {
    // Ten features share a package: index 57 becomes feature57 in pkg5.
    std::snprintf(out->package_id, sizeof out->package_id, "pkg%d", index / 10);
    std::snprintf(out->id, sizeof out->id, "feature%d", index);
    // Marks indices 0, 3, up to 198 as hidden, which is 67 of the 200.
    out->hidden = index % 3 == 0;
    out->enabled = index % 2;
    return 1;
}

void BM_ListedFeatureCount(benchmark::State &state) {
    LodrenLauncherCModProvider mods{};
    mods.feature_count = fake_count;
    mods.feature_get = fake_get;
    mods.hide_hidden_features = 1;
    for (auto _ : state) g_sink += launcher_mod_listed_feature_count(&mods);
    benchmark::DoNotOptimize(g_sink);
    // This is the size of the table walked, not the number of features listed.
    state.counters["features"] = 200;
}
BENCHMARK(BM_ListedFeatureCount)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
