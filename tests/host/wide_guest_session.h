// The widescreen tests' session: the demo loader boots a guest program from
// its test disc with a game.toml that names the program's cull sites, a mod's
// 16:9 choice makes the picture native-wide, the test is the host frame, and
// pictures are read back from the window.
#pragma once

#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "config_apply.h"
#include "cpu_state.h"
#include "demo_session.h"
#include "fntrace.h"
#include "gpu.h"
#include "gpu_render.h"
#include "guest_result.h"
#include "host_aspect.h"
#include "host_frame.h"
#include "host_mod_setters.h"
#include "host_output.h"
#include "host_present.h"
#include "host_projection.h"
#include "host_renderers.h"
#include "host_services.h"
#include "host_state.h"
#include "host_video.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "session_control.h"
#include "startup.h"
#include "widescreen.h"
#include "window_test_video.h"

namespace wide_guest {

// Symbol addresses from a program's `nm` listing.
inline std::map<std::string, u32> read_symbols(const char *path) {
    std::map<std::string, u32> symbols;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) symbols[name] = u32(std::stoul(address, nullptr, 16));
    }
    return symbols;
}

inline std::string hex(u32 v) {
    std::ostringstream out;
    out << "\"0x" << std::hex << v << "\"";
    return out.str();
}

// What the window showed, as one class per picture pixel.
enum Colour : u8 { kBlack, kCentre, kMargin, kHud, kOther };

inline Colour classify(const u8 *p) {
    const bool r = p[0] > 160, g = p[1] > 160, b = p[2] > 160;
    const bool dark_r = p[0] < 64, dark_g = p[1] < 64, dark_b = p[2] < 64;
    if (dark_r && dark_g && dark_b) return kBlack;
    if (g && dark_r && dark_b) return kCentre;
    if (r && dark_g && dark_b) return kMargin;
    if (g && b && dark_r) return kHud;
    return kOther;
}

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, pixels = 0;
    bool operator==(const Box &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Box &b) {
    return out << "[" << b.x0 << ".." << b.x1 << "] x [" << b.y0 << ".." << b.y1 << "] " << b.pixels << " px";
}

// A window picture: its pixels (RGB, rows top down) and the rectangle of
// the display aspect that the presenter fills, centred in the window.
struct WindowShot {
    int w = 0, h = 0;
    std::vector<u8> rgb;
    bool load(const std::filesystem::path &png) {
        int n = 0;
        u8 *data = stbi_load(png.string().c_str(), &w, &h, &n, 3);
        if (!data) return false;
        rgb.assign(data, data + std::size_t(w) * std::size_t(h) * 3);
        stbi_image_free(data);
        return true;
    }
    // The window pixel at the centre of picture pixel (x, y) of a pw x ph
    // picture shown at num:den.
    const u8 *at(int x, int y, int pw, int ph, int num, int den) const {
        const double aw = std::min(double(w), double(h) * num / den), ah = aw * den / num;
        const int wx = std::min(w - 1, int((w - aw) / 2 + (x + 0.5) * aw / pw));
        const int wy = std::min(h - 1, int((h - ah) / 2 + (y + 0.5) * ah / ph));
        return rgb.data() + (std::size_t(wy) * w + wx) * 3;
    }
};

struct Picture {
    int width = 0, height = 0;
    std::vector<u8> classes;
    PresentRingEntry entry{};
    u32 sent = 0;  // triangles the guest sent in its last frame
    int surface_w = 0;  // the widescreen surface's width at scale 1, 0 without one
    Box surface_hud, surface_margin;
    u8 at(int x, int y) const { return classes[size_t(y) * size_t(width) + size_t(x)]; }
};

// The window's picture, sampled at the centre of each picture pixel of the
// letter- or pillarboxed area of the display aspect that the presenter fills.
inline Picture sample(const WindowShot &shot, int pw, int ph, int num, int den) {
    Picture picture;
    picture.width = pw;
    picture.height = ph;
    picture.classes.resize(size_t(pw) * size_t(ph));
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) picture.classes[size_t(y) * size_t(pw) + size_t(x)] = classify(shot.at(x, y, pw, ph, num, den));
    return picture;
}

inline Box box_of(const Picture &p, Colour c) {
    Box box;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) == c) {
                box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y),
                       box.pixels + 1};
            }
    return box;
}

// One boot of a disc, with the test as the host frame.
struct WideBoot {
    const char *disc = nullptr;
    std::filesystem::path dir;        // the session's folder, beside the executable's path
    std::filesystem::path game_toml;
    GpuRendererKind renderer = GPU_RENDERER_OPENGL;
    int scale = 1;
    bool render_thread = false;
    bool wide = true;                 // 16:9 through the mod interface's aspect call
    std::function<void()> video;      // further choices over what the configuration set
    std::function<void(CPUState *, const HostStartup &)> started;  // the output is open; the guest starts next
    std::function<void()> frame;      // the host frame at each vertical blank
    std::function<void()> ended;      // the guest stopped; the renderer is still up
};

inline std::function<void()> &wide_boot_frame() {
    static std::function<void()> frame;
    return frame;
}

// The session's stop reason; 0 when it could not start.
inline u32 wide_boot_run(const WideBoot &b) {
    static bool attached = [] {
        host_attach_renderers();
        host_attach_video();
        return true;
    }();
    (void)attached;
    window_test_video_settings("vexilcast widescreen guest test");
    g_video_win_w = 640;
    g_hidden_window = 1;  // read back from the window's own buffers: no screen is shared
    HostStartup startup;
    const std::string exe = (b.dir / "vexilcast").string();
    startup.argv0 = exe.c_str();
    startup.writable_dir = b.dir;
    startup.config = VexilCastV4::load_game_config(b.game_toml);
    if (!startup.config) {
        ADD_FAILURE() << b.game_toml << " not loaded";
        return 0;
    }
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    present_session_reset();
    present_shot_set_folder(b.dir);
    CPUState ctx;
    gr_set_backend(b.renderer);
    gpu_init();
    // The internal scale is chosen before the renderer's context exists, as at session start.
    gr_set_scale(b.scale);
    EXPECT_EQ(demo_session_prepare(&ctx, VX_DEMO_ROM, b.disc), 1);
    host_apply_game_config(startup);
    const bool vulkan = b.renderer == GPU_RENDERER_VULKAN;
    g_video_renderer = b.renderer == GPU_RENDERER_OPENGL ? 1 : vulkan ? 2 : 0;
    if (vulkan) setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    g_video_scale = b.scale;
    g_video_aa = 0;
    g_video_vsync = 0;
    g_render_thread = b.render_thread ? 1 : 0;
    if (b.video) b.video();
    // As session start does: the renderer's switches, then the projection.
    host_apply_renderer_switches();
    host_projection_session_start();
    fntrace_set_game_range(startup.config->entry_pc);
    EXPECT_EQ(host_output_setup(nullptr), -1) << SDL_GetError();
    if (b.wide) EXPECT_EQ(psx_mod_set_fixed_display_aspect(16, 9), 1);
    if (b.started) b.started(&ctx, startup);
    wide_boot_frame() = b.frame;
    gpu_set_vblank_callback([] { wide_boot_frame()(); });
    const u32 stop = psx_session_run(&ctx);
    gpu_set_vblank_callback(nullptr);
    wide_boot_frame() = nullptr;
    if (b.ended) b.ended();
    // As the session's end does: the render thread and the context go before the window.
    if (g_gl_active && host_services().gl_renderer_shutdown) host_services().gl_renderer_shutdown();
    g_gl_active = 0;
    if (g_vk_active && host_services().vk_renderer_shutdown) host_services().vk_renderer_shutdown();
    g_vk_active = 0;
    host_output_shutdown();
    g_hidden_window = 0;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    present_shot_set_folder({});
    g_ws_engaged = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    refresh_widescreen_projection();
    gpu_ws_configure(4, 3, 0, 0, 0);
    g_render_thread = 0;
    return stop;
}

}  // namespace wide_guest
