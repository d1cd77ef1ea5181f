// Widescreen end to end: the demo loader boots a guest program from a disc,
// game.toml names its cull sites, a mod's 16:9 choice widens the picture, and
// the window shows what the guest drew past the 4:3 edge on the software and
// OpenGL renderers; Vulkan's widescreen surface, read out of the renderer,
// holds the same picture, and a Vulkan picture that no wide surface holds is
// shown at 4:3 in the window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "wide_guest_session.h"
#include "ws_wide.h"

namespace fs = std::filesystem;

namespace present_wide_guest_test {

using namespace wide_guest;

namespace {

#if defined(VX_GUEST_WS_WIDE_DISC) && defined(VX_DEMO_ROM)

std::string game_toml(const std::map<std::string, u32> &symbols, bool game_mode) {
    return "[game]\nname = \"Wide\"\nid = \"SLUS-00002\"\nexe = \"WSWIDE.EXE\"\n"
           "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
           "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n"
           "[widescreen]\ngte_game_mode = " + std::string(game_mode ? "true" : "false") + "\nnw_hud_corners = true\n"
           "[widescreen.cull]\nslti_sites = [" +
           hex(symbols.at("ws_wide_centre_slti")) + ", " + hex(symbols.at("ws_wide_margin_slti")) +
           "]\nbltz_sites = [" + hex(symbols.at("ws_wide_centre_bltz")) + ", " +
           hex(symbols.at("ws_wide_margin_bltz")) + "]\n";
}

struct WideRun {
    const char *name, *file;
    GpuRendererKind renderer;
    int scale;
    bool render_thread;
    bool wide;
    bool game_mode = true;  // the GTE's projections tell the layer that the game is in play
};

// Within `apart` pixels on every side. In the window: OpenGL's present maps
// the first and last texel centres to the picture's edges, the software
// presenter their outer edges, so near an edge a sample at 1.5 window pixels
// per picture pixel can land one picture pixel apart.
bool near(const Box &a, const Box &b, int apart = 1) {
    return std::abs(a.x0 - b.x0) <= apart && std::abs(a.x1 - b.x1) <= apart && std::abs(a.y0 - b.y0) <= apart &&
           std::abs(a.y1 - b.y1) <= apart;
}

// A box of the scale-1 surface on a surface at scale s.
Box scaled(const Box &b, int s) { return {b.x0 * s, b.y0 * s, (b.x1 + 1) * s - 1, (b.y1 + 1) * s - 1, b.pixels * s * s}; }

long differing(const Picture &a, const Picture &b, Colour c) {
    long n = 0;
    for (size_t i = 0; i < a.classes.size() && i < b.classes.size(); ++i) n += (a.classes[i] == c) != (b.classes[i] == c);
    return n;
}

std::string read_ceilings() {
    std::ifstream in(VX_GL_CEILINGS);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Differing picture pixels allowed per colour between the renderers: "ws-wide-guest SCALE N".
long ceiling_for(const std::string &ceilings, int scale) {
    std::istringstream lines(ceilings);
    std::string name;
    int at = 0;
    long value = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        if (fields >> name >> at >> value && name == "ws-wide-guest" && at == scale) return value;
    }
    return -1;
}

std::string g_shot;

// The host frame; the one after the guest's last frame asks for the shot, so
// the picture is read back from a present that showed something new.
void frame_and_end_when_done() {
    if (!g_shot.empty() && guest_result_word(GUEST_RESULT_FIRST + 1) == WS_WIDE_DRAW_FRAMES) {
        EXPECT_TRUE(present_shot_request(g_shot.c_str()));
        g_shot.clear();
    }
    sdl_vblank_present();
    guest_end_when_done();
}

class PresentWideGuest : public testing::Test {
protected:
    void SetUp() override {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display";
        dir_ = fs::temp_directory_path() / ("vx_present_wide_guest_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const auto symbols = read_symbols(VX_GUEST_WS_WIDE_SYMS);
        std::ofstream(dir_ / "game.toml") << game_toml(symbols, true);
        std::ofstream(dir_ / "game_no_mode.toml") << game_toml(symbols, false);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One boot of the disc up to the program's end, then a present read back
    // from the window.
    Picture boot(const WideRun &r) {
        SCOPED_TRACE(r.name);
        Picture picture;
        const bool vulkan = r.renderer == GPU_RENDERER_VULKAN;
        const std::string shot = std::string(r.file) + ".png";
        u32 seq = 0;
        WideBoot b;
        b.disc = VX_GUEST_WS_WIDE_DISC;
        b.dir = dir_;
        b.game_toml = dir_ / (r.game_mode ? "game.toml" : "game_no_mode.toml");
        b.renderer = r.renderer;
        b.scale = r.scale;
        b.render_thread = r.render_thread;
        b.wide = r.wide;
        b.started = [&](CPUState *, const HostStartup &) {
            seq = present_shot_seq();
            // The Vulkan presenter takes no screenshots: only its surface is read.
            g_shot = vulkan ? std::string() : shot;
        };
        b.frame = frame_and_end_when_done;
        b.ended = [&] {
            EXPECT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
            if (r.render_thread) {
                // The render thread takes the shot when it runs the present.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (present_shot_seq() == seq && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            }
            if (!vulkan) {
                EXPECT_EQ(present_shot_seq(), seq + 1);
                EXPECT_TRUE(present_shot_ok());
            }
            EXPECT_EQ(g_vk_active, vulkan ? 1 : 0);
            picture.entry = s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)];
            // The widescreen surface itself, as the renderer holds it.
            std::vector<u32> dump(size_t(2048) * 1024);
            int dh = 0;
            bool dumped = false;
            if (vulkan) {
                // Rows of the display start's surface, each 2048 pixels apart.
                const GpuPixelBuffer out{dump.data(), 2048, 1024, 2048 * 4};
                const int n = gr_render_wide_display(&out, 0, 0, 512, &picture.surface_w, &dh);
                for (int y = 1; y < dh; ++y)
                    std::copy_n(&dump[size_t(y) * 2048], size_t(picture.surface_w),
                                &dump[size_t(y) * size_t(picture.surface_w)]);
                dumped = n > 0;
            } else {
                dumped = gr_wide_dump_full(dump.data(), int(dump.size()), &picture.surface_w, &dh, 0) > 0;
            }
            if (dumped) {
                Picture surface;
                surface.width = picture.surface_w;
                surface.height = dh;
                surface.classes.resize(size_t(picture.surface_w) * size_t(dh));
                for (size_t i = 0; i < surface.classes.size(); ++i) {
                    const u32 p = dump[i];
                    const u8 rgb[3] = {u8(p >> 16), u8(p >> 8), u8(p)};
                    surface.classes[i] = classify(rgb);
                }
                picture.surface_hud = box_of(surface, kHud);
                picture.surface_margin = box_of(surface, kMargin);
            }
        };
        EXPECT_EQ(wide_boot_run(b), u32(PSX_SCHED_LOBBY));
        picture.sent = guest_result_word(GUEST_RESULT_FIRST);
        if (vulkan) return picture;
        WindowShot window;
        if (!window.load(dir_ / shot)) {
            ADD_FAILURE() << "no window picture: " << stbi_failure_reason();
            return picture;
        }
        const bool wide = picture.entry.kind == 2;
        const int pw = wide ? picture.entry.present_width : 320;
        Picture sampled = wide ? sample(window, pw, 240, 16, 9) : sample(window, pw, 240, 4, 3);
        sampled.entry = picture.entry;
        sampled.sent = picture.sent;
        sampled.surface_w = picture.surface_w;
        sampled.surface_hud = picture.surface_hud;
        sampled.surface_margin = picture.surface_margin;
        return sampled;
    }

    fs::path dir_;
};

TEST_F(PresentWideGuest, MarginObjectAndShiftedHudShowOnBothRenderersAndNotAt43) {
    const Picture narrow = boot({"4:3", "narrow", GPU_RENDERER_SOFTWARE, 1, false, false});
    const Picture sw = boot({"software 16:9", "sw_wide", GPU_RENDERER_SOFTWARE, 1, false, true});

    // Widescreen off: the guest's own cull drops the margin triangle.
    EXPECT_NE(narrow.entry.kind, 2);
    EXPECT_EQ(narrow.entry.present_width, 320);
    EXPECT_EQ(narrow.sent, 1u);
    const Box centre43 = box_of(narrow, kCentre), hud43 = box_of(narrow, kHud);
    EXPECT_EQ(box_of(narrow, kMargin).pixels, 0);
    EXPECT_EQ(hud43, (Box{WS_WIDE_HUD_X, WS_WIDE_HUD_Y, WS_WIDE_HUD_X + WS_WIDE_HUD_W - 1,
                          WS_WIDE_HUD_Y + WS_WIDE_HUD_H - 1, WS_WIDE_HUD_W * WS_WIDE_HUD_H}));
    EXPECT_GT(centre43.pixels, 1000);

    // Without a game-mode source the layer keeps the picture at 4:3.
    const Picture no_mode = boot({"16:9 without game mode", "no_mode", GPU_RENDERER_SOFTWARE, 1, false, true, false});
    EXPECT_NE(no_mode.entry.kind, 2);
    EXPECT_EQ(no_mode.entry.present_width, 320);
    EXPECT_EQ(no_mode.sent, 1u);
    EXPECT_EQ(box_of(no_mode, kMargin).pixels, 0);

    // 16:9 native-wide: 426 columns, the 4:3 picture 53 columns in.
    EXPECT_EQ(sw.entry.kind, 2);
    EXPECT_EQ(sw.entry.wide_fallback, 0);
    EXPECT_EQ(sw.entry.present_width, 426);
    EXPECT_EQ(sw.entry.nw_extra, 106);
    EXPECT_EQ(sw.sent, 2u);
    ASSERT_EQ(sw.width, 426);
    const int off = (426 - 320) / 2;
    const Box centre = box_of(sw, kCentre), margin = box_of(sw, kMargin), hud = box_of(sw, kHud);
    EXPECT_EQ(centre, (Box{centre43.x0 + off, centre43.y0, centre43.x1 + off, centre43.y1, centre43.pixels}));
    // Kept by the widened SLTI, it lands right of the 4:3 edge.
    EXPECT_GT(margin.pixels, 200);
    EXPECT_GE(margin.x0, off + 320);
    EXPECT_LE(margin.x1, off + 361);
    // Right-corner HUD goes to the right edge.
    EXPECT_EQ(hud, (Box{hud43.x0 + 2 * off, hud43.y0, hud43.x1 + 2 * off, hud43.y1, hud43.pixels}));
    ASSERT_EQ(sw.surface_w, 426);
    EXPECT_EQ(sw.surface_hud, hud);

    // OpenGL draws the same picture into its widescreen surface: the HUD
    // exactly, triangle edges within the committed ceiling.
    const std::string ceilings = read_ceilings();
    const WideRun gl_runs[] = {{"OpenGL 16:9 scale 1", "gl1", GPU_RENDERER_OPENGL, 1, false, true},
                               {"OpenGL 16:9 scale 2", "gl2", GPU_RENDERER_OPENGL, 2, false, true}};
    Picture gl_scale1;
    for (const WideRun &r : gl_runs) {
        SCOPED_TRACE(r.name);
        const Picture gl = boot(r);
        EXPECT_EQ(gl.entry.kind, 2);
        EXPECT_EQ(gl.entry.present_width, 426);
        EXPECT_EQ(gl.sent, 2u);
        ASSERT_EQ(gl.width, 426);
        // The same rectangle in the window, placed within one picture pixel (see `near`).
        const Box gl_hud = box_of(gl, kHud);
        EXPECT_EQ(gl_hud.x1 - gl_hud.x0, hud.x1 - hud.x0) << gl_hud;
        EXPECT_EQ(gl_hud.y1 - gl_hud.y0, hud.y1 - hud.y0) << gl_hud;
        EXPECT_TRUE(near(gl_hud, hud)) << gl_hud << " against " << hud;
        // In the surfaces themselves the rectangle is exact.
        EXPECT_EQ(gl.surface_w, 426 * r.scale);
        EXPECT_EQ(gl.surface_hud, scaled(sw.surface_hud, r.scale));
        EXPECT_TRUE(near(gl.surface_margin, scaled(sw.surface_margin, r.scale), r.scale))
            << gl.surface_margin << " against " << sw.surface_margin;
        const long ceiling = ceiling_for(ceilings, r.scale);
        ASSERT_GE(ceiling, 0) << "no ws-wide-guest ceiling at scale " << r.scale;
        EXPECT_LE(differing(gl, sw, kCentre), ceiling) << box_of(gl, kCentre) << " against " << centre;
        EXPECT_LE(differing(gl, sw, kMargin), ceiling) << box_of(gl, kMargin) << " against " << margin;
        EXPECT_GT(box_of(gl, kMargin).pixels, 200);
        if (r.scale == 1) gl_scale1 = gl;
    }

    // Vulkan draws the same surface: the HUD exactly, the margin object
    // within a pixel of the scale, as OpenGL's.
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("Vulkan scale " + std::to_string(scale));
        const Picture vk = boot({"Vulkan 16:9", "vk", GPU_RENDERER_VULKAN, scale, false, true});
        EXPECT_EQ(vk.entry.kind, 2);
        EXPECT_EQ(vk.entry.wide_fallback, 0);
        EXPECT_EQ(vk.entry.present_width, 426);
        EXPECT_EQ(vk.sent, 2u);
        EXPECT_EQ(vk.surface_w, 426 * scale);
        EXPECT_EQ(vk.surface_hud, scaled(sw.surface_hud, scale));
        EXPECT_TRUE(near(vk.surface_margin, scaled(sw.surface_margin, scale), scale))
            << vk.surface_margin << " against " << sw.surface_margin;
        EXPECT_GT(vk.surface_margin.pixels, 200 * scale * scale);
    }

    // The render thread presents what the direct run presented.
    const Picture threaded = boot({"OpenGL 16:9 render thread", "gl_rt", GPU_RENDERER_OPENGL, 1, true, true});
    EXPECT_EQ(threaded.entry.kind, 2);
    ASSERT_EQ(threaded.width, 426);
    for (const Colour c : {kCentre, kMargin, kHud}) {
        EXPECT_TRUE(near(box_of(threaded, c), box_of(gl_scale1, c)))
            << "colour " << int(c) << ": " << box_of(threaded, c) << " against " << box_of(gl_scale1, c);
    }
}

// The window's pixels as the X server holds them: the Vulkan presenter's
// swapchain is read nowhere else.
std::vector<u32> x11_window_pixels(SDL_Window *window, int *w, int *h) {
    const SDL_PropertiesID props = SDL_GetWindowProperties(window);
    auto *display = static_cast<Display *>(SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
    const auto id = ::Window(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    std::vector<u32> pixels;
    if (!display || !id || !SDL_GetWindowSizeInPixels(window, w, h)) return pixels;
    XSync(display, False);
    XImage *image = XGetImage(display, id, 0, 0, unsigned(*w), unsigned(*h), AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.resize(size_t(*w) * size_t(*h));
    for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x) pixels[size_t(y) * size_t(*w) + size_t(x)] = u32(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
}

TEST_F(PresentWideGuest, AVulkanPictureShownWithoutItsWideSurfaceKeeps43) {
    // After the program's frames the display moves to an area of VRAM that
    // only an upload filled, so no wide surface holds it: the VRAM presenter
    // shows it pillarboxed at 4:3 (in this 4:3 window, all of it), not
    // stretched over the 16:9 picture.
    constexpr int kAway = 512;
    int switched_at = -1, frames = 0, w = 0, h = 0;
    std::vector<u32> window;
    PresentRingEntry entry{};
    WideBoot b;
    b.disc = VX_GUEST_WS_WIDE_DISC;
    b.dir = dir_;
    b.game_toml = dir_ / "game.toml";
    b.renderer = GPU_RENDERER_VULKAN;
    b.video = [] { g_hidden_window = 0; };
    b.frame = [&] {
        ++frames;
        if (frames > 600) {
            ADD_FAILURE() << "the program did not finish";
            psx_request_return_to_lobby();
            return;
        }
        if (switched_at < 0 && guest_result_word(GUEST_RESULT_STATUS) == GUEST_RESULT_DONE) {
            psx_write_word(0x1F801810, 0xA0000000u);
            psx_write_word(0x1F801810, u32(kAway));
            psx_write_word(0x1F801810, 240u << 16 | 320u);
            for (int i = 0; i < 320 * 240 / 2; ++i) psx_write_word(0x1F801810, 0x7FE07FE0u);  // cyan
            psx_write_word(0x1F801814, 0x05000000u | u32(kAway));
            switched_at = frames;
        }
        sdl_vblank_present();
        if (switched_at > 0 && frames == switched_at + 3) {
            entry = s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)];
            window = x11_window_pixels(sdl_window, &w, &h);
            psx_request_return_to_lobby();
        }
    };
    EXPECT_EQ(wide_boot_run(b), u32(PSX_SCHED_LOBBY));
    ASSERT_GT(switched_at, 0);
    // Not narrow, and not drawn from a wide surface.
    EXPECT_NE(entry.kind, 1);
    EXPECT_TRUE(entry.kind == 3 || entry.wide_fallback == 1) << int(entry.kind);
    ASSERT_FALSE(window.empty());
    // The cyan picture's rows and columns in the window.
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const u32 p = window[size_t(y) * size_t(w) + size_t(x)];
            const bool cyan = (p >> 16 & 0xFF) < 64 && (p >> 8 & 0xFF) > 160 && (p & 0xFF) > 160;
            if (cyan) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_GE(x1, 0) << "no cyan in the " << w << "x" << h << " window";
    const double shown_w = x1 - x0 + 1, shown_h = y1 - y0 + 1;
    EXPECT_NEAR(shown_w / shown_h, 4.0 / 3.0, 0.02) << "[" << x0 << ".." << x1 << "] x [" << y0 << ".." << y1 << "]";
}

#endif

}  // namespace

}  // namespace present_wide_guest_test
