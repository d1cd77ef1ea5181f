// Host cost of the per-frame binding questions: the pad word, stick bytes and
// D-pad test from a key array (with and without a mouse alternate, which reads
// the mouse state), and one held-hotkey test; plus one parse of a source list,
// which runs only on a load.
#include <benchmark/benchmark.h>

#include "host_keymap.h"
#include "input_config.h"
#include "psx_keybinds.h"

namespace {

bool g_keys[512];
int g_sink = 0;

void hold_some_keys() {
    for (bool &k : g_keys) k = false;
    g_keys[27] = g_keys[80] = g_keys[40] = true;  // cross, left, start
}

void BM_KeybindsPadWord(benchmark::State &state) {
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    if (state.range(0)) psx_keybinds_set_button_alt(1, 4, 513);
    hold_some_keys();
    for (auto _ : state) {
        g_sink += psx_keybinds_pad_word(g_keys, 1);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(g_sink);
    psx_keybinds_reset_player(1);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_KeybindsPadWord)->Arg(0)->Arg(1)->ArgName("mouse_alt");

void BM_KeybindsFrame(benchmark::State &state) {
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    hold_some_keys();
    for (auto _ : state) {
        u8 axes[4] = {0x80, 0x80, 0x80, 0x80};
        g_sink += psx_keybinds_pad_word(g_keys, 1);
        psx_keybinds_sticks(g_keys, 1, &axes[0], &axes[1], &axes[2], &axes[3]);
        g_sink += psx_keybinds_dpad_active(g_keys, 1) + axes[0];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(g_sink);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_KeybindsFrame);

void BM_HostKeymapDown(benchmark::State &state) {
    host_keymap_load(nullptr);
    hold_some_keys();
    for (auto _ : state) {
        for (int action = 0; action < HOST_KEY_ACTION_COUNT; ++action) g_sink += host_keymap_down(action, g_keys, 0);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(g_sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * HOST_KEY_ACTION_COUNT);
}
BENCHMARK(BM_HostKeymapDown);

void BM_ParseSourceList(benchmark::State &state) {
    for (auto _ : state) {
        auto sources = parse_source_list("a, lefttrigger+, lsup, misc1, none");
        g_sink += int(sources.size());
        benchmark::DoNotOptimize(sources);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ParseSourceList);

}  // namespace

BENCHMARK_MAIN();
