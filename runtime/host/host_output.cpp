/*
 * Opens the host's window, presenter and audio device for a run and takes the window side down
 * again. host_output_setup branches to a headless path or starts audio, sizes and creates the
 * window, and tries the chosen OpenGL or Vulkan renderer, falling back to an SDL renderer when
 * neither comes up. It returns -1 when the run can go on and 1 when it cannot. The results live in
 * globals, where g_gl_active and g_vk_active tell which presenter won. host_output_shutdown stops
 * the active renderer before host_output_release destroys the windows, while audio is closed
 * separately through host_audio_close.
 */
#include "host_output.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "audio_trace.h"
#include "config_apply.h"
#include "config_paths.h"
#include "gpu_gl_renderer.h"
#include "gpu_render.h"
#include "host_audio.h"
#include "host_events.h"
#include "host_dynres.h"
#include "host_osd.h"
#include "host_pacing.h"
#include "host_resolution.h"
#include "host_services.h"
#include "host_state.h"
#include "host_window.h"
#include "input_config.h"
#include "psx_sdl_audio.h"
#include "runtime_paths.h"
#include "session_control.h"
#include "window_icon.h"
#include "plat_sdl.h"

SDL_Window *sdl_window = nullptr;
SDL_Window *s_headless_gl_window = nullptr;
SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_present_texture = nullptr;
SDL_AudioDeviceID sdl_audio_device = 0;
int g_audio_host_rate = 0;
// Non-zero tells host_audio_close that there is a ring to free.
int s_drc_ready = 0;
int audio_bridge_inits = 0;
int audio_stream_clears = 0;
int audio_host_closes = 0;
int g_video_hidpi_window = 0;
// Setup leaves at most one of this and g_vk_active at 1, since they need different values of
// g_video_renderer. Both at 0 in a windowed run means the SDL renderer presents.
int g_gl_active = 0;
int g_vk_active = 0;
int g_audio_buffer_ms = 180;
int g_audio_session_target_ms = 180;
// Requested window width; 0 or less lets clamp_window_aspect choose one from the display.
int g_video_win_w = 0;
std::string g_window_title = "VexilCast";
u32 *s_sdl_pixel_buf = nullptr;
// Counted in pixels, not bytes.
size_t s_sdl_pixel_buf_capacity = 0;

namespace {

// The post-processing choices go to the renderer before its context exists.
void apply_post_choices(const HostServices &services) {
    if (services.gl_renderer_set_post_aa) services.gl_renderer_set_post_aa(g_video_post_aa);
    if (services.gl_renderer_set_bloom) services.gl_renderer_set_bloom(g_video_bloom);
    if (services.gl_renderer_set_post_shader) services.gl_renderer_set_post_shader(g_video_post_shader.c_str());
}

namespace fs = std::filesystem;

// Size of sdl_present_texture, both 0 while there is none, so that ensure_present_texture can tell
// whether the texture still fits.
int s_present_texture_w = 0;
int s_present_texture_h = 0;

// The headless runs open no device: the trace starts here, before the pump.
void install_audio_pump() {
    audio_trace_init();
    host_audio_install_pumps();
}

// Grows the buffer and does not shrink it: a smaller scale reuses the larger allocation. Scale 4
// needs 2560 x 2304 = 5,898,240 pixels, or 22.5 MiB. The old contents are not carried over when it
// grows.
bool ensure_pixel_buffer(int scale) {
    const size_t need = static_cast<size_t>(640 * scale) * static_cast<size_t>(576 * scale);
    if (s_sdl_pixel_buf_capacity >= need) return true;
    // Allocated before the old buffer is freed, so a failure leaves the old buffer and its
    // capacity valid.
    u32 *buffer = new (std::nothrow) u32[need];
    if (!buffer) return false;
    delete[] s_sdl_pixel_buf;
    s_sdl_pixel_buf = buffer;
    s_sdl_pixel_buf_capacity = need;
    return true;
}

// Unlike the pixel buffer, the texture must match the size exactly, so a smaller scale makes a new
// one too. sdl_renderer must already exist. On failure the pointer is null and the sizes are 0,
// and the next call tries again.
bool ensure_present_texture(int scale) {
    const int w = 640 * scale;
    const int h = 576 * scale;
    if (sdl_present_texture && s_present_texture_w == w && s_present_texture_h == h) return true;
    if (sdl_present_texture) SDL_DestroyTexture(sdl_present_texture);
    sdl_present_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    s_present_texture_w = sdl_present_texture ? w : 0;
    s_present_texture_h = sdl_present_texture ? h : 0;
    return sdl_present_texture != nullptr;
}

int run_headless() {
    install_audio_pump();
    fmt::print("vexilcast: headless frontend enabled\n");
    // The same "go on" value that the windowed setup returns; no window or SDL subsystem is
    // started here.
    return -1;
}

// The hidden window proves the OpenGL backend works; without it the mode
// refuses rather than fall back to software.
int run_headless_opengl() {
    install_audio_pump();
    host_openxr_video_hints();
    if (!plat_sdl_init(SDL_INIT_VIDEO)) {
        fmt::print(stderr, "vexilcast: hidden OpenGL SDL init failed: {}\n", SDL_GetError());
        return 1;
    }
    // SDL reads the context attributes when it creates the window, so they have to be set first.
    configure_core_gl_context_attributes();
    s_headless_gl_window =
        SDL_CreateWindow("vexilcast hidden OpenGL validation", 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_headless_gl_window) {
        fmt::print(stderr, "vexilcast: hidden OpenGL window failed: {}\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_GL_SetSwapInterval(0);
    const HostServices &services = host_services();
    apply_post_choices(services);
    g_gl_active = services.gl_renderer_init_context && services.gl_renderer_init_context(s_headless_gl_window) ? 1 : 0;
    const bool hidden = (SDL_GetWindowFlags(s_headless_gl_window) & SDL_WINDOW_HIDDEN) != 0;
    // A context alone is not enough: the active backend must really be OpenGL and the window must
    // still report itself hidden, or the run is refused.
    if (g_gl_active && gr_backend() == GPU_RENDERER_OPENGL && hidden) {
        g_video_scale = gr_scale();
        gl_renderer_set_interpolation(0, 0.0, 0.0, 59.94, 0);
        if (services.latency_ring_set_backend) services.latency_ring_set_backend("opengl");
        if (services.latency_ring_set_present_mode) services.latency_ring_set_present_mode(0);
        fmt::print("vexilcast: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
        std::fflush(stdout);
        return -1;
    }
    fmt::print(stderr, "vexilcast: hidden OpenGL validation unavailable; refusing fallback\n");
    // The context is tied to the window, so the renderer shuts down before the window is
    // destroyed.
    if (g_gl_active && services.gl_renderer_shutdown) services.gl_renderer_shutdown();
    g_gl_active = 0;
    SDL_DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
    SDL_Quit();
    return 1;
}

void open_audio() { host_audio_start(g_audio_session_target_ms); }

// With the window open, "Match display" and a supersampling cut-off measure
// the display the window is on; the scale goes to the renderer before its
// context is made.
void measure_window_display() {
    const int preset = effective_internal_resolution();
    // Measuring matters in two cases: preset -1, which follows the display, and any other non-zero
    // preset with a supersampling cut-off set. Otherwise the scale already requested stands.
    if (!g_video_scale_applies || preset == 0 || (preset != -1 && g_video_ss_disable_at_lines <= 0)) return;
    int lines = psx_sdl_display_pixel_height(sdl_window);
    // The cap comes before the cut-off test below. With a 2160-line display, a cap of 1440 and a
    // cut-off of 2160, lines becomes 1440 and supersampling stays on. A cap of 0 leaves the
    // measured height alone.
    if (g_video_match_max_lines >= 1 && g_video_match_max_lines <= lines) lines = g_video_match_max_lines;
    // Supersampling is in thousandths, so reaching the cut-off sets 1000, a factor of 1x.
    const int ss = g_video_ss_disable_at_lines > 0 && lines >= g_video_ss_disable_at_lines ? 1000 : g_video_ss_milli;
    const int scale = psx_host_enh_render_scale(preset, g_video_ref_lines, lines, 32, ss, g_video_match_max_lines,
                                                g_title_scale, g_video_mod_supersample_chosen);
    gr_set_scale(scale);
    g_video_requested_scale = scale;
    const char *label = host_resolution_preset_label(preset);
    fmt::print("vexilcast: internal resolution {}: {} px -> {}x requested (supersample {:.3g}x)\n",
               label ? label : "custom", lines, scale, ss / 1000.0);
}

// A mod's bezel artwork, decoded for the OpenGL presenter.
void load_bezel(const char *argv0) {
    // Needs g_gl_active, so it has to run after the context is made. Every failure here is
    // reported and the run goes on without the artwork.
    if (g_bezel_path.empty() || !g_gl_active) return;
    const fs::path path =
        VexilCastV4::host_resolve(exe_dir_from_argv(argv0), VexilCastV4::path_from_utf8(g_bezel_path));
    const std::string text = VexilCastV4::path_to_utf8(path);
    std::vector<unsigned char> rgba;
    int width = 0;
    int height = 0;
    std::string error;
    if (!psx_image_load_rgba(text, rgba, width, height, error)) {
        fmt::print(stderr, "vexilcast: bezel artwork not loaded: {}: {}\n", text, error);
        return;
    }
    std::string refusal;
    if (!gl_renderer_set_bezel(rgba.data(), width, height, &refusal)) {
        fmt::print(stderr, "vexilcast: bezel artwork not loaded: {}: {}\n", text, refusal);
        return;
    }
    fmt::print("vexilcast: bezel artwork {}x{} from {}\n", width, height, text);
}

// The blending's target rate is the panel's, known once the window exists.
void send_interpolation() {
    // A period of 20 ms gives 50 Hz; an unset period of 0 would divide by zero, so 59.94 stands
    // in.
    const double guest_hz = g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94;
    gl_renderer_set_interpolation(g_frame_interpolation, host_interpolation_display_hz(),
                                  double(g_frame_interpolation_fps), guest_hz, g_frame_interpolation_blend);
    gl_renderer_set_interpolation_source(g_frame_interpolation_source);
}

const char *active_backend_name() { return g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software"; }

}  // namespace

HostAudioRingConfig host_audio_ring_config(double output_rate, double target_fill_ms) {
    // The values are matched to the fields of HostAudioRingConfig by position, so a change of
    // field order there must be repeated here.
    return {HOST_AUDIO_CHANNELS,
            44100.0,
            output_rate,
            32,
            512,
            target_fill_ms,
            280.0,
            0.02,
            0,
            0.005,
            75.0,
            0.75,
            1.0,
            12.0,
            235.0};
}

// Turns a wanted width into a window size of aspect num:den, with the height derived from the
// width. An invalid aspect becomes 4:3. Bounds of 0 mean the display size is unknown, and the
// result is then not limited.
void clamp_window_aspect(int *w, int *h, int num, int den, int bounds_w, int bounds_h) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    const bool given = *w > 0;
    if (bounds_w <= 0 || bounds_h <= 0) {
        *w = given ? std::max(640, *w) : std::max(640, num * 480 / den);
    } else {
        if (given) {
            *w = std::max(640, *w);
        } else {
            // Picks a height in steps of 240 lines, one for each whole 360 lines of usable height.
            // For 4:3 on 1400 usable lines, 1400 / 360 = 3, so the width is 3 * 4 * 240 / 3 = 960
            // and the height 720.
            const int base = bounds_h >= 720 ? (bounds_h / 360) * num * 240 : num * 480;
            *w = std::max(640, base / den);
        }
        *w = std::min(*w, bounds_w);
        // The bounds outrank the 640 minimum. A 4:3 window 1920 wide would be 1440 high; with 1040
        // usable lines the width drops to 1386 and the height to 1039, both rounded down.
        if (den * *w / num > bounds_h) *w = bounds_h * num / den;
    }
    *h = den * *w / num;
}

// A negative value means not configured and yields the fallback as it is; 0 is a real setting and
// is kept. The top is 32767, the largest value of a stick axis.
int host_clamp_deadzone(int configured, int fallback) {
    if (configured < 0) return fallback;
    return std::min(configured, 32767);
}

// Multiplies before dividing so the fraction is lost just once, at the end: 16:9 at scale 1 gives
// 7680 / 9 = 853.
int host_logical_width(int num, int den, int scale) { return num * scale * 480 / den; }

// Returns 1 with the device's actual rate, which callers should use instead of the requested one,
// or 0 with the rate set to 0. In legacy mode the device gets no callback.
int host_audio_open(int *obtained_rate) {
    *obtained_rate = 0;
    if (!psx_sdl_audio_start()) {
        fmt::print(stderr, "vexilcast: audio unavailable: {}\n", SDL_GetError());
        return 0;
    }
    PsxSdlAudioRequest request{HOST_AUDIO_RATE,
                               HOST_AUDIO_FORMAT,
                               HOST_AUDIO_CHANNELS,
                               HOST_AUDIO_BUFFER_FRAMES,
                               audio_legacy_mode() ? nullptr : sdl_drc_callback,
                               nullptr};
    PsxSdlAudioObtained obtained{};
    sdl_audio_device = psx_sdl_audio_open(&request, &obtained);
    if (!sdl_audio_device) {
        fmt::print(stderr, "vexilcast: audio device unavailable: {}\n", SDL_GetError());
        return 0;
    }
    *obtained_rate = obtained.rate;
    return 1;
}

// The device is closed before the ring is freed; in the other order the audio callback could still
// run with the ring gone. Both parts clear their own marker, so a second call does nothing.
void host_audio_close() {
    if (sdl_audio_device) {
        ++audio_stream_clears;
        psx_sdl_audio_clear(sdl_audio_device);
        ++audio_host_closes;
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    if (s_drc_ready) {
        if (auto free_ring = host_services().audio_ring_free) free_ring();
        s_drc_ready = 0;
    }
}

// Returning 1 leaves whatever was opened so far in the globals. host_output_shutdown can follow at
// any such point, because it tests each item before releasing it.
int host_output_setup(const char *argv0) {
    if (g_headless) return g_headless_opengl ? run_headless_opengl() : run_headless();

    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_ENHANCED_REPORTS, "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");

    const SDL_InitFlags wanted = SDL_INIT_VIDEO | SDL_INIT_GAMEPAD;
    if (SDL_WasInit(wanted) != wanted) host_openxr_video_hints();
    // SDL_WasInit returns the subset already running, hence the comparison with the whole mask:
    // video running without gamepads still leads to the init call.
    if (SDL_WasInit(wanted) != wanted && !plat_sdl_init(wanted)) {
        fmt::print(stderr, "SDL_Init failed: {}\n", SDL_GetError());
        return 1;
    }

    controller_deadzone = host_clamp_deadzone(controller_deadzone, 3277);
    if (auto refresh = host_services().refresh_player_devices) refresh();

    // No result is examined here, so setup carries on to the window whatever became of the audio.
    open_audio();

    const HostServices &services = host_services();
    // The window keeps the software presenter until OpenGL can present.
    bool want_gl = g_video_renderer == 1 && services.gl_renderer_init_context && services.gl_renderer_present;
    bool want_vk = g_video_renderer == 2 && services.vk_renderer_init_context;
    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
    if (want_gl) {
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
        g_video_hidpi_window =
            g_video_scale_applies && (g_video_requested_scale >= 2 || effective_internal_resolution() == -1);
        if (g_video_hidpi_window) flags |= SDL_WINDOW_HIGH_PIXEL_DENSITY;
    } else if (want_vk) {
        flags |= SDL_WINDOW_VULKAN;
    }
    if (g_hidden_window) {
        flags |= SDL_WINDOW_HIDDEN;
        // Cleared so that the fullscreen step further down is skipped for a hidden window.
        g_fullscreen = 0;
    }

    int bounds_w = 0;
    int bounds_h = 0;
    SDL_Rect usable{};
    // If the query fails the bounds stay 0, and clamp_window_aspect takes its path for an unknown
    // display.
    if (SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable)) {
        bounds_w = usable.w;
        bounds_h = usable.h;
    }
    int width = g_video_win_w;
    int height = 0;
    clamp_window_aspect(&width, &height, g_video_aspect_num, g_video_aspect_den, bounds_w, bounds_h);
    sdl_window = SDL_CreateWindow(g_window_title.c_str(), width, height, flags);
    if (!sdl_window && want_gl) {
        // A video driver without OpenGL still gets the software presenter.
        fmt::print("vexilcast: OpenGL window unavailable ({}); presenting in software\n", SDL_GetError());
        // Clearing want_gl also skips the OpenGL setup below, which leads to the SDL renderer.
        want_gl = false;
        flags &= ~(SDL_WINDOW_OPENGL | SDL_WINDOW_HIGH_PIXEL_DENSITY);
        sdl_window = SDL_CreateWindow(g_window_title.c_str(), width, height, flags);
    }
    if (!sdl_window && want_vk) {
        // Without a Vulkan loader SDL cannot make a Vulkan window.
        fmt::print("vexilcast: vulkan: window unavailable ({}); presenting in software\n", SDL_GetError());
        std::fflush(stdout);
        want_vk = false;
        flags &= ~SDL_WINDOW_VULKAN;
        sdl_window = SDL_CreateWindow(g_window_title.c_str(), width, height, flags);
    }
    if (!sdl_window) {
        fmt::print(stderr, "SDL_CreateWindow failed: {}\n", SDL_GetError());
        return 1;
    }
    psx_apply_window_icon(sdl_window, argv0);
    // The smallest window every on-screen picture and text is whole in.
    SDL_SetWindowMinimumSize(sdl_window, HOST_WINDOW_MIN_W, HOST_WINDOW_MIN_H);
    s_window_fullscreen = 0;
    if (g_fullscreen && psx_window_fullscreen_set(sdl_window, g_fullscreen) != 0)
        fmt::print(stderr, "Fullscreen setup failed: {}\n", SDL_GetError());
    refresh_host_display_cadence(1, 1);

    if (want_gl) {
        measure_window_display();
        if (services.gl_renderer_set_swap_interval) services.gl_renderer_set_swap_interval(present_effective_swap_interval());
        // An override of 0 or more wins over the configured value, so 0 counts as a choice; a
        // negative one means there is no override.
        if (services.gl_renderer_set_dynamic_resolution)
            services.gl_renderer_set_dynamic_resolution(g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres);
        apply_post_choices(services);
    }
    // The service pointer was tested when want_gl was set, so it is not tested again. A failed
    // context leaves 0 here and the software presenter takes over in the same window.
    g_gl_active = want_gl && services.gl_renderer_init_context(sdl_window) ? 1 : 0;
    if (want_gl) {
        dynres_setup();
        load_bezel(argv0);
        if (g_gl_active) g_video_scale = gr_scale();
        send_interpolation();
    }
    // The swapchain is made with the present mode asked for before it.
    if (want_vk && services.vk_renderer_set_present_mode)
        services.vk_renderer_set_present_mode(present_effective_swap_interval());
    g_vk_active = want_vk && services.vk_renderer_init_context(sdl_window) ? 1 : 0;
    if (want_vk && !g_vk_active && services.vk_renderer_shutdown) services.vk_renderer_shutdown();
    if (g_vk_active) g_video_scale = gr_scale();
    // Keeps the drawing backend in step with the presenter when neither context came up.
    if (!g_gl_active && !g_vk_active) gr_set_backend(GPU_RENDERER_SOFTWARE);
    if (services.latency_ring_set_backend) services.latency_ring_set_backend(active_backend_name());
    if (services.latency_ring_set_present_mode) services.latency_ring_set_present_mode(present_effective_swap_interval());
    const bool software_presenter = !g_gl_active && !g_vk_active;
    if (software_presenter) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) {
            // Without OpenGL (a dummy or software-only display) any driver will do.
            SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
            sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        }
        if (!sdl_renderer) {
            fmt::print(stderr, "SDL_CreateRenderer failed: {}\n", SDL_GetError());
            return 1;
        }
        // An interval of 0 or below leaves the SDL renderer at its default, without vsync.
        if (present_effective_swap_interval() >= 1) SDL_SetRenderVSync(sdl_renderer, 1);
    }
    const int scale = std::max(1, g_video_scale);
    // At 16:9 and scale 3 the logical picture is 2560 x 1440.
    g_logical_w = host_logical_width(g_video_aspect_num, g_video_aspect_den, scale);
    g_logical_h = scale * 480;

    // Caps the staging memory: at scale 8 the logical height is 3840, but the buffer and texture
    // stay at 2560 x 2304. The buffer is made for every presenter, the texture just for the
    // software one.
    const int staging = std::min(scale, 4);
    if (!ensure_pixel_buffer(staging)) {
        fmt::print(stderr, "failed to allocate {}x staging buffer\n", staging);
        return 1;
    }
    if (software_presenter && !ensure_present_texture(staging)) {
        fmt::print(stderr, "SDL_CreateTexture failed: {}\n", SDL_GetError());
        return 1;
    }
    log_present_cadence();
    return -1;
}

// Goes from dependent to owner: texture, renderer, window. Destroying a renderer frees its
// textures, so the texture could not be destroyed after it. Each pointer is nulled, which makes a
// repeated call harmless.
void host_output_release() {
    if (sdl_present_texture) SDL_DestroyTexture(sdl_present_texture);
    sdl_present_texture = nullptr;
    s_present_texture_w = s_present_texture_h = 0;
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    sdl_renderer = nullptr;
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    if (s_headless_gl_window) SDL_DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
    delete[] s_sdl_pixel_buf;
    s_sdl_pixel_buf = nullptr;
    // Must be reset with the pointer, or ensure_pixel_buffer would report success with no buffer
    // behind it.
    s_sdl_pixel_buf_capacity = 0;
}

void host_output_shutdown() {
    const HostServices &services = host_services();
    // The renderers are stopped while their window still exists, and SDL_Quit comes last because
    // the destroy calls need SDL running.
    if (g_gl_active && services.gl_renderer_shutdown) services.gl_renderer_shutdown();
    g_gl_active = 0;
    if (g_vk_active && services.vk_renderer_shutdown) services.vk_renderer_shutdown();
    g_vk_active = 0;
    host_output_release();
    SDL_Quit();
}
