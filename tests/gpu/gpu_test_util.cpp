#include "gpu_test_util.h"

#include <fmt/format.h>

std::vector<std::string> g_backend_calls;

void gpu_test_reset() {
    gpu_set_services(nullptr);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    sw_set_faithful_authority(0);
    sw_renderer_set_scale(1);
    gpu_init();
    g_backend_calls.clear();
}

void gp0(std::initializer_list<u32> words) {
    for (u32 w : words) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(w);
    }
}

void gp0_words(const std::vector<u32> &words) {
    for (u32 w : words) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(w);
    }
}

namespace {

void rec(std::string line) { g_backend_calls.push_back(std::move(line)); }

GpuRenderBackend make_recording(bool with_hd_note, bool with_upload_open) {
    GpuRenderBackend b = SW_BACKEND;
    b.name = "recording";
    b.fill_rect = [](int x, int y, int w, int h, u16 v) {
        rec(fmt::format("fill {} {} {} {} {:04x}", x, y, w, h, v));
        sw_fill_rect(x, y, w, h, v);
    };
    b.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) {
        rec(fmt::format("copy {} {} {} {} {} {}", sx, sy, dx, dy, w, h));
        sw_copy_rect(sx, sy, dx, dy, w, h);
    };
    b.draw_line = [](int x0, int y0, int x1, int y1, u16 c) {
        rec(fmt::format("line {} {} {} {} {:04x}", x0, y0, x1, y1, c));
    };
    b.draw_shaded_line = [](int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
        rec(fmt::format("sline {} {} {:04x} {} {} {:04x}", x0, y0, c0, x1, y1, c1));
    };
    b.draw_flat_rect = [](int x, int y, int w, int h, u16 c) {
        rec(fmt::format("rect {} {} {} {} {:04x}", x, y, w, h, c));
    };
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
    if (with_hd_note)
        b.hd_texture_note = [](int k, int a, int bb, int c, int d, int e, int f) {
            rec(fmt::format("note {} {} {} {} {} {} {}", k, a, bb, c, d, e, f));
        };
    if (with_upload_open) b.vram_upload_open = [](int open) { rec(fmt::format("upload_open {}", open)); };
    return b;
}

}  // namespace

const GpuRenderBackend *recording_backend(bool with_hd_note, bool with_upload_open) {
    static GpuRenderBackend tables[2][2] = {{make_recording(false, false), make_recording(false, true)},
                                            {make_recording(true, false), make_recording(true, true)}};
    return &tables[with_hd_note][with_upload_open];
}

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
