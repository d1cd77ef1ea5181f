// The mouse-and-keyboard layer's per-frame cost: its guest queries with
// every code signature known (each query hashes the checked ranges), one pad
// sample through the transform in play, and the parse of a binding.
#include <benchmark/benchmark.h>

#include <array>

#include "brv_mkb.h"
#include "brv_mkb_plugin.h"
#include "brv_mkb_world.h"
#include "local_mouse.h"
#include "mod_pad_input.h"
#include "mod_plugins.h"
#include "pad_sampling.h"

namespace {

std::array<bool, 512> g_keys{};

void BM_MkbGuestContext(benchmark::State &state) {
    brv_mkb_world::enter_play();
    for (auto _ : state) benchmark::DoNotOptimize(brv_mkb_guest_context());
}
BENCHMARK(BM_MkbGuestContext);

void BM_MkbPadSampleInPlay(benchmark::State &state) {
    brv_mkb_world::enter_play();
    pad_key_state_set(g_keys.data());
    g_keys[26] = g_keys[44] = true;  // W and Space
    brv_mkb_plugin_set_option_reader_for_test([](const char *, char *out, std::size_t) {
        out[0] = '\0';
        return 0;
    });
    register_brv_mkb();
    psx_local_mouse_clear();  // as a session start does
    VexilCastV4::mod_invoke_activation_plugin(BRV_MKB_PLUGIN_ID);
    if (!brv_mkb_plugin_view().active || brv_mkb_plugin_view().profile_context != 1) {
        state.SkipWithError("the plug-in did not activate in play");
        return;
    }
    const VAVErePadFrame frame{44, 0, 0xFFFF, 128, 128, 128, 128, 0, 0, 0, 0};
    VAVErePadOutput out{};
    for (auto _ : state) {
        mod_pad_transform_run(0, &frame, nullptr, &out);
        benchmark::DoNotOptimize(out);
    }
    VexilCastV4::mod_reset_plugin_sessions();
}
BENCHMARK(BM_MkbPadSampleInPlay);

void BM_MkbBindingParse(benchmark::State &state) {
    BrvMkbControls controls;
    brv_mkb_controls_reset(&controls);
    for (auto _ : state)
        benchmark::DoNotOptimize(brv_mkb_controls_set(&controls, BRV_MKB_MENU_CONFIRM, "key:8,key:40,mouse:1"));
}
BENCHMARK(BM_MkbBindingParse);

}  // namespace

BENCHMARK_MAIN();
