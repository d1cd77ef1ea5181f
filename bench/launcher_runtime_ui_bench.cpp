// One 640 x 480 frame of the in-game menu as the disc menu draws it: a page
// of eleven rows, a status line and a toast.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lodren_runtime_ui.h"

namespace {

// Renders one menu page into a plain pixel buffer, with no window. BM_RenderPage describes eleven
// alternating toggle and range rows, creates the UI from that description, opens their section and
// adds a toast. get_value supplies row values on request. The timed loop then sets the status and
// draws.
int get_value(void *, const LodrenRuntimeUiItem *item, int32_t *value) {
    *value = item->min + 3;
    return 1;
}

void BM_RenderPage(benchmark::State &state) {
    std::vector<std::string> labels;
    for (int i = 0; i < 11; ++i) labels.push_back("Option " + std::to_string(i + 1));
    std::vector<LodrenRuntimeUiItem> items(labels.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // Items point into the label strings, so labels must be complete before this loop and
        // unchanged until the UI is destroyed.
        items[i].id = labels[i].c_str();
        items[i].path = "Graphics";
        items[i].label = labels[i].c_str();
        items[i].help = "Set the option; lower is faster.";
        items[i].kind = i % 2 ? LODREN_RUNTIME_UI_RANGE : LODREN_RUNTIME_UI_TOGGLE;
        items[i].max = i % 2 ? 100 : 1;
        items[i].step = 1;
    }
    LodrenRuntimeUiDesc desc{};
    desc.title = "Game menu";
    desc.subtitle = "Mounted: Disc 2";
    desc.items = items.data();
    desc.item_count = items.size();
    desc.get_value = get_value;
    desc.theme = "psx";
    LodrenRuntimeUi *ui = lodren_runtime_ui_create(&desc);
    lodren_runtime_ui_open_section(ui, "Graphics");
    // Selects the last of the eleven rows, counted from zero.
    ui->row = 10;
    lodren_runtime_ui_set_toast(ui, "Disc changed", "Disc 2 of 3 is in the drive.\nPress F10 for the menu.");
    std::vector<uint32_t> pixels(640 * 480, 0xFF10151C);
    for (auto _ : state) {
        lodren_runtime_ui_set_status(ui, "Saved");
        // The last argument is the row stride in bytes: 640 * 4 = 2,560.
        lodren_runtime_ui_render_argb8888(ui, pixels.data(), 640, 480, 640 * 4);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["rows"] = double(lodren_runtime_ui_page_entry_count(ui));
    lodren_runtime_ui_destroy(ui);
}
BENCHMARK(BM_RenderPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
