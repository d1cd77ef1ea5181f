/*
 * Gives the GPU tests their common ground: a reset, helpers that feed command words, and renderer
 * tables that turn calls into lines of text. Both kinds of table start as copies of SW_BACKEND, so
 * a slot that isn't replaced still goes to the software renderer. Recording tables write to
 * g_backend_calls and wait for a test to offer them; the logging table writes to g_gpu_log, and
 * attach_logging_backend installs it as the OpenGL renderer. The body of stb_image is compiled
 * here as well.
 */
#include "gpu_test_util.h"

#include <fmt/format.h>

// Test hooks append here too, so calls from services and from the renderer keep their order
// relative to each other.
std::vector<std::string> g_backend_calls;

// Drops the services before choosing software, so no getter or hook from the last test is
// consulted again. The call log is emptied last, to lose anything the reset itself recorded.
// g_gpu_log is not touched; attach_logging_backend clears that one.
void gpu_test_reset() {
    gpu_set_services(nullptr);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    sw_set_faithful_authority(0);
    sw_renderer_set_scale(1);
    sw_set_texture_filter(0);  // a host choice: the GPU's reset keeps it
    gpu_init();
    g_backend_calls.clear();
}

// Marks each word as having no memory address, so vertices sent this way can't be looked up in the
// precision cache. Tests that need an address set the source themselves.
void gp0(std::initializer_list<u32> words) {
    for (u32 w : words) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(w);
    }
}

// The same for lists built at run time, which can't be passed as an initializer_list.
void gp0_words(const std::vector<u32> &words) {
    for (u32 w : words) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(w);
    }
}

namespace {

void rec(std::string line) { g_backend_calls.push_back(std::move(line)); }

// The flags decide whether two optional slots get a recorder or keep what SW_BACKEND has. Callers
// behave differently depending on whether hd_texture_note is filled, so tests need both forms.
GpuRenderBackend make_recording(bool with_hd_note, bool with_upload_open) {
    GpuRenderBackend b = SW_BACKEND;
    b.name = "recording";
    // Fills, copies and transfers are passed on after recording, so VRAM really changes and tests
    // can check pixels as well as calls.
    b.fill_rect = [](int x, int y, int w, int h, u16 v) {
        rec(fmt::format("fill {} {} {} {} {:04x}", x, y, w, h, v));
        sw_fill_rect(x, y, w, h, v);
    };
    b.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) {
        rec(fmt::format("copy {} {} {} {} {} {}", sx, sy, dx, dy, w, h));
        sw_copy_rect(sx, sy, dx, dy, w, h);
    };
    // Lines and flat rectangles are recorded but not drawn; a test can't look for their pixels in
    // VRAM.
    b.draw_line = [](int x0, int y0, int x1, int y1, u16 c) {
        rec(fmt::format("line {} {} {} {} {:04x}", x0, y0, x1, y1, c));
    };
    b.draw_shaded_line = [](int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
        rec(fmt::format("sline {} {} {:04x} {} {} {:04x}", x0, y0, c0, x1, y1, c1));
    };
    b.draw_flat_rect = [](int x, int y, int w, int h, u16 c) {
        rec(fmt::format("rect {} {} {} {} {:04x}", x, y, w, h, c));
    };
    // Reads leave a line too, which makes visible the ones made on the way to some other
    // operation.
    b.vram_read = [](int x, int y) -> u16 {
        rec(fmt::format("read {} {}", x, y));
        return sw_vram_read(x, y);
    };
    b.vram_transfer_in = [](int x, int y, int w, int h, const u16 *p) {
        rec(fmt::format("transfer_in {} {} {} {}", x, y, w, h));
        sw_vram_transfer_in(x, y, w, h, p);
    };
    b.set_semi_transparency = [](int enabled, int mode) {
        rec(fmt::format("semi {} {}", enabled, mode));
        sw_set_semi_transparency(enabled, mode);
    };
    b.wide_clear_margins = [](int base, int y, int h, u16 c, int sides) {
        rec(fmt::format("clear_margins {} {} {} {:04x} {}", base, y, h, c, sides));
    };
    // The note is only written down and passed to no HD hook, so a list with notes has no hd_
    // lines for the same events.
    if (with_hd_note)
        b.hd_texture_note = [](int k, int a, int bb, int c, int d, int e, int f) {
            rec(fmt::format("note {} {} {} {} {} {} {}", k, a, bb, c, d, e, f));
        };
    if (with_upload_open) b.vram_upload_open = [](int open) { rec(fmt::format("upload_open {}", open)); };
    return b;
}


// Unlike the recording tables, this one replaces the drawing slots without passing them on: fills,
// copies and primitives leave a line and no pixels. Slots not listed still run the software code.
GpuRenderBackend make_logging_backend() {
    GpuRenderBackend b = SW_BACKEND;
    b.name = "log";
    b.set_semi_transparency = [](int e, int m) { gpu_log(fmt::format("semi {} {}", e, m)); };
    b.set_mask_bits = [](int s, int c) { gpu_log(fmt::format("mask {} {}", s, c)); };
    b.set_texture_window = [](u32 w) { gpu_log(fmt::format("window {:05x}", w)); };
    b.set_color_modulation = [](int r, int g, int bb, int raw) { gpu_log(fmt::format("mod {} {} {} {}", r, g, bb, raw)); };
    // Positions are 16.16 in hexadecimal without leading zeros, so 110.25 reads 6e4000; fmt writes
    // a negative one with a minus sign. When v is 0 the coordinates mean nothing and are left out.
    b.set_precise_triangle = [](int v, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2) {
        if (v)
            gpu_log(fmt::format("precise {:x} {:x} {:x} {:x} {:x} {:x}", x0, y0, x1, y1, x2, y2));
        else
            gpu_log("precise off");
    };
    // Weights use fmt's shortest form, so tests can expect "persp 1 0.5 0.25".
    b.set_perspective_triangle = [](int v, float w0, float w1, float w2) {
        if (v)
            gpu_log(fmt::format("persp {} {} {}", w0, w1, w2));
        else
            gpu_log("persp off");
    };
    b.set_dither = [](int on) { gpu_log(fmt::format("dither {}", on)); };
    b.set_depth_triangle = [](int v, float z0, float z1, float z2) {
        gpu_log(v ? fmt::format("depth {} {} {}", z0, z1, z2) : std::string("depth off"));
    };
    b.fill_rect = [](int x, int y, int w, int h, u16 c) { gpu_log(fmt::format("fill {} {} {} {} {:04x}", x, y, w, h, c)); };
    b.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) {
        gpu_log(fmt::format("copy {} {} {} {} {} {}", sx, sy, dx, dy, w, h));
    };
    b.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
        gpu_log(fmt::format("ftri {} {} {} {} {} {} {:04x}", x0, y0, x1, y1, x2, y2, c));
    };
    b.draw_gouraud_triangle = [](int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
        gpu_log(fmt::format("gtri {} {} {:04x} {} {} {:04x} {} {} {:04x}", x0, y0, c0, x1, y1, c1, x2, y2, c2));
    };
    // Slashes part the vertices, each given as x, y, u, v; the page is in hexadecimal, the palette
    // position in decimal.
    b.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                  int u2, int v2, u16 cx, u16 cy, u16 tp) {
        gpu_log(fmt::format("ttri {} {} {} {} / {} {} {} {} / {} {} {} {} clut {} {} page {:03x}", x0, y0, u0, v0, x1, y1,
                        u1, v1, x2, y2, u2, v2, cx, cy, tp));
    };
    // Colours here are 24-bit words, printed with six digits, while the untextured triangles carry
    // 16-bit ones with four.
    b.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                         u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 cx, u16 cy, u16 tp,
                                         int raw) {
        gpu_log(fmt::format("sttri {} {} {} {} {:06x} / {} {} {} {} {:06x} / {} {} {} {} {:06x} clut {} {} page {:03x} raw {}",
                        x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw));
    };
    b.draw_flat_rect = [](int x, int y, int w, int h, u16 c) {
        gpu_log(fmt::format("frect {} {} {} {} {:04x}", x, y, w, h, c));
    };
    b.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
        gpu_log(fmt::format("trect {} {} {} {} uv {} {} clut {} {} page {:03x}", x, y, w, h, u, v, cx, cy, tp));
    };
    // The uv part is a start pair followed by an end pair, where trect has only the start.
    b.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy,
                                     u16 tp) {
        gpu_log(fmt::format("srect {} {} {} {} uv {} {} {} {} clut {} {} page {:03x}", x, y, w, h, u0, v0, u1, v1, cx, cy,
                        tp));
    };
    b.draw_line = [](int x0, int y0, int x1, int y1, u16 c) {
        gpu_log(fmt::format("line {} {} {} {} {:04x}", x0, y0, x1, y1, c));
    };
    b.draw_shaded_line = [](int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
        gpu_log(fmt::format("sline {} {} {:04x} {} {} {:04x}", x0, y0, c0, x1, y1, c1));
    };
    // The one slot here that is also passed on, so the software renderer's drawing area stays in
    // step with the logged one.
    b.set_draw_area = [](int l, int t, int r, int bb) {
        gpu_log(fmt::format("area {} {} {} {}", l, t, r, bb));
        sw_set_draw_area(l, t, r, bb);
    };
    b.set_draw_offset = [](int x, int y) { gpu_log(fmt::format("offset {} {}", x, y)); };
    b.wide_set_view = [](int e, int s, int l, int r) { gpu_log(fmt::format("view {} {} {} {}", e, s, l, r)); };
    b.wide_disable_target = [] { gpu_log("wide_off"); };
    b.wide_clear = [](int base, int y, int h, u16 c) { gpu_log(fmt::format("wide_clear {} {} {} {:04x}", base, y, h, c)); };
    b.wide_clear_margins = [](int base, int y, int h, u16 c, int sides) {
        gpu_log(fmt::format("margins {} {} {} {:04x} {}", base, y, h, c, sides));
    };
    return b;
}




}  // namespace

std::vector<std::string> g_gpu_log;

void gpu_log(std::string line) { g_gpu_log.push_back(std::move(line)); }

// Takes the services by value, so setting the OpenGL getter leaves the caller's copy alone. The
// services must be in place before the selection, which asks that getter for the table.
void attach_logging_backend(GpuServices services) {
    // Static, since the renderer keeps using the table after this function returns and the getter
    // can't capture a local.
    static const GpuRenderBackend table = make_logging_backend();
    services.gl_backend_get = [] { return &table; };
    gpu_set_services(&services);
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    testing::internal::GetCapturedStdout();
    // Cleared after the switch, so that a test begins without lines caused by the selection.
    g_gpu_log.clear();
}

// The tables are built on the first call and kept, so the same flags give the same address each
// time and a pointer is enough to tell which one is active. The flags serve as indexes: false,
// true picks tables[0][1].
const GpuRenderBackend *recording_backend(bool with_hd_note, bool with_upload_open) {
    static GpuRenderBackend tables[2][2] = {{make_recording(false, false), make_recording(false, true)},
                                            {make_recording(true, false), make_recording(true, true)}};
    return &tables[with_hd_note][with_upload_open];
}

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
// The program's other sources include the header too, for its declarations only.
#undef STB_IMAGE_IMPLEMENTATION
