// HD textures end to end: a guest program uploads a 4-bit texture and its
// palette and draws it on a quad; through the GPU core, the HD texture
// session the host attaches and the OpenGL renderer, each quadrant of the
// window shows the colour of a pack image made here, for both pack formats.
// A slot saved and loaded between two draws keeps the replacement without a
// new upload, through the residency block in the slot's side file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_guard.h"
#include "cpu_state.h"
#include "gl/gl_held_pixel.h"
#include "gl/gl_test_window.h"
#include "gpu.h"
#include "gpu_gl_renderer.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "guest_result.h"
#include "hd_quad.h"
#include "hd_textures_session.h"
#include "host_renderers.h"
#include "psx_ports.h"
#include "savestate.h"
#include "savestate_internal.h"
#include "session_boot.h"
#include "test_temp_dir.h"

namespace hd_textures_gl_test {

#ifdef VX_GUEST_HD_QUAD_ROM

namespace fs = std::filesystem;

// Writes both packs: the texture words and palette as the guest builds them,
// named by Python's zlib.crc32 and xxhash, and a 128 x 128 image of four colours.
const char *kMakePacks = R"(
import os, struct, sys, zlib, xxhash
from PIL import Image
root = sys.argv[1]
palette = [0x0421, 0x2108, 0x4210, 0x6318, 0x7FFF] + [0x0421] * 11
words = []
for v in range(64):
    for c in range(16):
        w = 0
        for k in range(4):
            u = 4 * c + k
            w |= (1 + (u >= 32) + 2 * (v >= 32)) << (4 * k)
        words.append(w)
tex = struct.pack('<1024H', *words)
pal = struct.pack('<16H', *palette)
img = Image.new('RGBA', (128, 128))
for y in range(128):
    for x in range(128):
        img.putpixel((x, y), [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255)][(x >= 64) + 2 * (y >= 64)])
beetle = os.path.join(root, 'beetle')
os.makedirs(beetle)
open(os.path.join(beetle, 'Hashes.ini'), 'w').close()
img.save(os.path.join(beetle, '%08x-%08x.png' % (zlib.crc32(tex), zlib.crc32(pal))))
duck = os.path.join(root, 'duck', 'replacements')
os.makedirs(duck)
img.save(os.path.join(duck, 'texupload-P4-%016X-%016X-16x64-0-0-64x64-P0-15.png' % (xxhash.xxh3_64_intdigest(tex), xxhash.xxh3_64_intdigest(pal))))
)";

constexpr u32 RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, YELLOW = 0xFFFF00;

u32 native_rgb(u16 c) {
    auto x = [](u32 v) { return (v & 0x1F) * 255 / 31; };
    return x(c) << 16 | x(c >> 5) << 8 | x(c >> 10);
}

bool near(u32 a, u32 b) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 12) return false;
    return true;
}

struct Quadrants {
    u32 colour[4] = {};
};

SDL_Window *g_window = nullptr;
Quadrants g_first;
bool g_round_trip = false;
std::string g_load_log;
std::uintmax_t g_hdres_bytes = 0;  // the slot's residency side file

u32 &guest_word(u32 address) { return *reinterpret_cast<u32 *>(memory_get_ram_ptr() + (address & 0x1FFFFF)); }

Quadrants read_window() {
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    Quadrants q;
    for (int i = 0; i < 4; ++i)
        q.colour[i] = gl_held_rgb(g_window, HD_QUAD_X + 32 + 64 * (i & 1), HD_QUAD_Y + 32 + 64 * (i >> 1));
    return q;
}

// Between the two draws the window is read; for a round trip the slot is
// saved, the tracking forgotten and the slot loaded (VRAM restaged as the
// host's load does) before the guest goes on.
int g_stage = 0;

void restage_after_load() { gl_renderer_restage_vram_after_savestate(); }

void poll() {
    guest_end_when_done();
    if (guest_word(HD_QUAD_PHASE_ADDR) != 1 || guest_word(HD_QUAD_GO_ADDR)) return;
    if (g_stage == 0) {
        g_first = read_window();
        g_stage = g_round_trip ? 1 : 3;
        if (g_round_trip) EXPECT_EQ(savestate_request_save(0), 1);
    } else if (g_stage == 1) {
        if (savestate_pending() || !savestate_slot_exists(0)) return;
        char side[1024];
        std::error_code ec;
        if (savestate_slot_file_path(0, "hdres", side, sizeof side)) g_hdres_bytes = fs::file_size(side, ec);
        gpu_hd_textures_reset_tracking();
        EXPECT_EQ(savestate_request_load(0), 1);
        g_stage = 2;
    } else if (g_stage == 2) {
        if (!savestate_take_load_completed()) return;
        g_stage = 3;
    }
    if (g_stage == 3) guest_word(HD_QUAD_GO_ADDR) = 1;
}

// As the host's session start does, with the pack configured through the
// entry the mods use; the window as the second draw left it.
Quadrants run(const fs::path &pack) {
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    g_first = {};
    if (!psx_session_prepare(&ctx, VX_GUEST_HD_QUAD_ROM)) return {};
    g_stage = 0;
    g_hdres_bytes = 0;
    savestate_reset();
    static const SavestateFrontend frontend{nullptr, nullptr, restage_after_load};
    savestate_set_frontend(&frontend);
    savestate_configure(pack.empty() ? "" : (pack.parent_path() / "slots").c_str(), 1, 0x80010000u, "scph1001", 0);
    savestate_attach_core_hooks(&ctx);
    g_psx_hooks.debug_server_poll = poll;
    host_attach_renderers();
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_init();
    gr_set_scale(2);
    PsxDevicePorts ports = g_psx_ports;
    gpu_fill_ports(&ports);
    psx_set_device_ports(&ports);
    const int context = gl_renderer_init_context(g_window);
    char err[256] = "";
    const int configured = pack.empty() ? 1 : gpu_hd_textures_configure(pack.c_str(), 1, 0, err, sizeof err);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(context, 1);
    EXPECT_EQ(configured, 1) << err << "\n" << out;
    testing::internal::CaptureStderr();
    psx_session_run(&ctx);
    g_load_log = testing::internal::GetCapturedStderr();
    psx_set_core_hooks(nullptr);
    savestate_reset();
    savestate_set_frontend(nullptr);
    const Quadrants second = read_window();
    gpu_hd_textures_shutdown();
    gl_renderer_shutdown();
    gl_set_services(nullptr);
    return second;
}

TEST(HdTexturesGl, PackImagesReplaceTheGuestTextureInBothFormats) {
    g_window = gl_test_window();
    if (!g_window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
    SDL_SetWindowSize(g_window, 320, 240);
    SDL_SyncWindow(g_window);
    const fs::path root = vx_test_process_dir("vx_hd_textures_gl_");
    fs::remove_all(root / "beetle");
    fs::remove_all(root / "duck");
    const fs::path script = root / "make_packs.py";
    std::FILE *file = std::fopen(script.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs(kMakePacks, file);
    std::fclose(file);
    ASSERT_EQ(guarded_system(std::string(VX_PYTHON3) + " '" + script.string() + "' '" + root.string() + "'"), 0);

    const u16 palette[16] = HD_QUAD_PALETTE;
    const Quadrants hd{{RED, GREEN, BLUE, YELLOW}};
    const Quadrants native{{native_rgb(palette[1]), native_rgb(palette[2]), native_rgb(palette[3]), native_rgb(palette[4])}};
    struct Case {
        const char *what;
        fs::path pack;
        bool round_trip;
        Quadrants first, second;
    };
    const Case cases[] = {
        {"replacement folder, saved and loaded", root / "beetle", true, hd, hd},
        {"hash-named", root / "duck", false, hd, hd},
        {"hash-named, saved and loaded", root / "duck", true, hd, hd},
        {"no pack", {}, false, native, native},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_round_trip = c.round_trip;
        const Quadrants second = run(c.pack);
        ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(near(g_first.colour[i], c.first.colour[i]))
                << "quadrant " << i << " first draw: " << std::hex << g_first.colour[i] << " not " << c.first.colour[i];
            EXPECT_TRUE(near(second.colour[i], c.second.colour[i]))
                << "quadrant " << i << " second draw: " << std::hex << second.colour[i] << " not " << c.second.colour[i];
        }
        if (c.round_trip) {
            EXPECT_NE(g_load_log.find("savestate: LOADED slot 0"), std::string::npos) << g_load_log;
            EXPECT_GT(g_hdres_bytes, 16u) << "the slot keeps a residency block";
            EXPECT_EQ(g_load_log.find("HD texture residency not restored"), std::string::npos) << g_load_log;
        }
    }
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
}

#endif

}  // namespace hd_textures_gl_test
