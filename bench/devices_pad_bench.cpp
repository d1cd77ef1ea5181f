// Host cost of one frame's pad step (both ports sampled into the serial
// port): a keyboard player, a gamepad player on an SDL virtual joystick, and
// a gamepad player with a mod controller source and pad transform installed.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <array>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_temp_dir.h"
#include "input_config.h"
#include "mod_pad_input.h"
#include "pad_sampling.h"
#include "sio.h"
#include "sio_pad.h"

namespace {

// Value-initialized and never written here, so no key is held in any of the three benchmarks. It
// has static storage, so the pointer passed to pad_key_state_set stays good between them.
std::array<bool, 512> g_keys{};
// SDL's joystick ids start above 0, so 0 means that no virtual pad is attached.
SDL_JoystickID g_pad = 0;

// The work happens once per process, and later calls only report whether the pad exists. If
// SDL_Init fails, g_pad stays 0 and each later call returns false too, without a retry.
bool setup_sdl() {
    static bool done = false;
    if (done) return g_pad != 0;
    done = true;
    // Must come before SDL_Init, which picks the video driver; the dummy one needs no display.
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) return false;
    SDL_VirtualJoystickDesc desc;
    // Clears the descriptor and stores its size as the version, so it has to run before the fields
    // below are filled in.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Bench Pad";
    g_pad = SDL_AttachVirtualJoystick(&desc);
    // The built-in maps and binds, written to a scratch folder.
    const std::filesystem::path dir = bench_temp_dir("pad");
    load_input_config((dir / "vexilcast").string().c_str());
    return g_pad != 0;
}

int source(VAVEreControllerState *out) {
    *out = {28, 0xFFFE, 0x40, 0x50, 0x60, 0x70, 1};
    return 1;
}
// Passes the buttons through and writes no other field of out.
int transform(const VAVErePadFrame *frame, VAVErePadOutput *out, const ModPadTransform *, u32) {
    out->buttons = frame->buttons;
    return 1;
}

void run_frames(benchmark::State &state) {
    for (auto _ : state) {
        mod_controller_source_begin_frame();
        sample_pad_into_sio(0xFFFFFFFFu);
        benchmark::DoNotOptimize(sio_get_pad_buttons_slot(0));
    }
}

void BM_FrameKeyboardPlayers(benchmark::State &state) {
    // The result is ignored because a keyboard player needs no virtual pad.
    setup_sdl();
    sio_init();
    pad_key_state_set(g_keys.data());
    set_player_device(g_players[0], "keyboard", 1);
    set_player_device(g_players[1], "keyboard", 2);
    refresh_player_devices();
    run_frames(state);
}
BENCHMARK(BM_FrameKeyboardPlayers);

void BM_FrameGamepadPlayer(benchmark::State &state) {
    if (!setup_sdl()) {
        state.SkipWithError("no virtual joystick");
        return;
    }
    sio_init();
    pad_key_state_set(g_keys.data());
    close_players();
    player_input_reset_records();
    set_player_device(g_players[0], "gamepad", 1);
    refresh_player_devices();
    run_frames(state);
    close_players();
}
BENCHMARK(BM_FrameGamepadPlayer);

void BM_FrameGamepadWithModSourceAndTransform(benchmark::State &state) {
    if (!setup_sdl()) {
        state.SkipWithError("no virtual joystick");
        return;
    }
    sio_init();
    pad_key_state_set(g_keys.data());
    close_players();
    player_input_reset_records();
    set_player_device(g_players[0], "gamepad", 1);
    refresh_player_devices();
    psx_mod_set_controller_source(0, source);
    // Declared outside the timed loop, so the record outlives every pass of run_frames that may
    // call transform through it.
    const ModPadTransform record{MOD_PAD_TRANSFORM_SIZE, 0x3, 1, 0, transform};
    psx_mod_set_pad_transform(0, &record);
    run_frames(state);
    pad_sampling_session_reset();
    close_players();
}
BENCHMARK(BM_FrameGamepadWithModSourceAndTransform);

}  // namespace

BENCHMARK_MAIN();
