// Screenshots of the composed window, taken in the swap stage, and the
// display read-outs at the internal scale for tools.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug_png.h"
#include "gl_internal.h"
#include "plat_path.h"
#include "sw_renderer.h"

namespace {

// Bounds the burst index: s_b_flip is a fixed array of this length, and resolve_mode clamps the
// requested count to it, so asking for 500 gives 240.
constexpr int SHOT_BURST_MAX = 240;
// Room for any path the system takes: the host's request is never cut here.
constexpr std::size_t SHOT_PATH_BYTES = PLAT_PATH_MAX_BYTES + 1;

// -1 means the environment has not been read yet; resolve_mode settles it to 0 or 1.
int s_gen_only = -1;
// -1 is unresolved, 0 selects single shots, and a positive value is the number of frames in a
// burst.
int s_burst = -1;
// Each non-null slot owns one malloc'd frame, rows still bottom to top, until write_burst or the
// reset frees it.
u8 **s_b_px = nullptr;
char *s_b_kind = nullptr;
u64 s_b_flip[SHOT_BURST_MAX] = {};
// s_b_i is the next free slot and also the state: 0 means no burst is under way. The size is that
// of the first frame, which later frames must match.
int s_b_i = 0, s_b_w = 0, s_b_h = 0;
std::string s_b_path;

void resolve_mode() {
    if (s_gen_only < 0) {
        const char *value = std::getenv("PSX_PRESENT_SHOT_GENERATED");
        // Only the first character counts: unset, empty or "01" is off, while "no" is on.
        s_gen_only = value && value[0] && value[0] != '0' ? 1 : 0;
    }
    if (s_burst >= 0) return;
    const char *value = std::getenv("PSX_PRESENT_SHOT_BURST");
    const int n = std::clamp(value ? std::atoi(value) : 0, 0, SHOT_BURST_MAX);
    if (n > 0) {
        // Zeroed slots matter: write_burst recognises a frame that was not captured by its null
        // pointer.
        s_b_px = static_cast<u8 **>(std::calloc(std::size_t(n), sizeof(u8 *)));
        s_b_kind = static_cast<char *>(std::calloc(std::size_t(n), 1));
        if (!s_b_px || !s_b_kind) {
            std::free(s_b_px);
            std::free(s_b_kind);
            s_b_px = nullptr;
            s_b_kind = nullptr;
            // Without the tables the mode falls back to single shots for good, as 0 counts as
            // resolved.
            s_burst = 0;
            return;
        }
    }
    s_burst = n;
}

// The window as OpenGL returns it: RGB, rows bottom to top.
void read_window(u8 *rgb, int w, int h) {
    GLint read = 0;
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    // Alignment 1 keeps rows tightly packed: a width of 5 takes 15 bytes, where the default
    // alignment of 4 would step 16 and overrun a buffer of w * h * 3.
    gl_read_client_pixels(GLuint(read), 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, 1, 0, rgb);
}

// The buffers must not overlap. With h = 3, output row 0 comes from input row 2.
void flip_rows(const u8 *from, u8 *to, int w, int h) {
    const std::size_t row = std::size_t(w) * 3;
    for (int y = 0; y < h; ++y) std::memcpy(to + std::size_t(y) * row, from + std::size_t(h - 1 - y) * row, row);
}

// Encoded in memory and handed to the host's writer, which never writes in
// place nor through a link.
bool write_png(const GlServices &services, const char *name, const u8 *rgb, int w, int h) {
    std::vector<u8> png;
    try {
        if (!png_encode_rgb(rgb, w, h, &png)) return false;
    } catch (const std::bad_alloc &) {
        // Turned into a plain failure so that the callers still free their buffers and report the
        // result.
        return false;
    }
    return services.present_shot_write && services.present_shot_write(name, png.data(), png.size());
}

char frame_kind() { return s_fg_presenting ? 'g' : 'r'; }

void single_shot(const GlServices &services, int w, int h) {
    // Tested before the request is taken, so it stays pending until a generated frame is
    // presented.
    if (s_gen_only && !s_fg_presenting) return;
    char path[SHOT_PATH_BYTES] = {};
    // Once a request is taken, every way out below must answer it with present_shot_done.
    if (!services.present_shot_take(path, sizeof path)) return;
    if (w < 1 || h < 1) return services.present_shot_done(false);
    const std::size_t bytes = std::size_t(w) * std::size_t(h) * 3;
    u8 *raw = static_cast<u8 *>(std::malloc(bytes));
    u8 *top = static_cast<u8 *>(std::malloc(bytes));
    bool ok = false;
    if (raw && top) {
        read_window(raw, w, h);
        flip_rows(raw, top, w, h);
        ok = write_png(services, path, top, w, h);
    }
    std::free(raw);
    std::free(top);
    services.present_shot_done(ok);
}

// Needs s_b_i below s_burst. A failed allocation changes no state, so the caller decides how the
// burst ends.
bool capture_burst_frame(int w, int h) {
    u8 *px = static_cast<u8 *>(std::malloc(std::size_t(w) * std::size_t(h) * 3));
    if (!px) return false;
    read_window(px, w, h);
    s_b_px[s_b_i] = px;
    s_b_kind[s_b_i] = frame_kind();
    s_b_flip[s_b_i] = s_fg_flips;
    ++s_b_i;
    return true;
}

void write_burst(const GlServices &services) {
    const int n = s_burst;
    const std::size_t bytes = std::size_t(s_b_w) * std::size_t(s_b_h) * 3;
    u8 *top = static_cast<u8 *>(std::malloc(bytes));
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        u8 *px = s_b_px[i];
        // Cleared so that the next burst starts with empty slots and the reset cannot free the
        // frame twice.
        s_b_px[i] = nullptr;
        if (!px || !top) {
            ok = false;
            std::free(px);
            continue;
        }
        flip_rows(px, top, s_b_w, s_b_h);
        // With path "shot", slot 3, a generated frame and flip 120 the name is
        // "shot_03_g_f120.png".
        const std::string name = fmt::format("{}_{:02}_{}_f{}.png", s_b_path, i, s_b_kind[i], s_b_flip[i]);
        if (!write_png(services, name.c_str(), top, s_b_w, s_b_h)) ok = false;
        std::free(px);
    }
    std::free(top);
    s_b_i = 0;
    services.present_shot_done(ok);
}

// Adds one frame per call. The first call takes the request, which stays open across presents
// until write_burst answers it.
void burst_shot(const GlServices &services, int w, int h) {
    if (s_b_i == 0) {
        char path[SHOT_PATH_BYTES] = {};
        if (!services.present_shot_take(path, sizeof path)) return;
        if (w < 1 || h < 1) return services.present_shot_done(false);
        s_b_w = w;
        s_b_h = h;
        s_b_path = path;
        if (!capture_burst_frame(w, h)) return services.present_shot_done(false);
    } else if (w != s_b_w || h != s_b_h || !capture_burst_frame(w, h)) {
        // If the fifth frame of ten fails, slots 4 to 9 stay null: the first four files are still
        // written, but the result is reported as failed.
        s_b_i = s_burst;  // ends the burst with the frames taken so far
    }
    if (s_b_i >= s_burst) write_burst(services);
}

// The batches and the high-resolution queue flushed, then the framebuffer
// holding columns [x, x + w) with x made relative to it; false to refuse.
bool hires_source(int x, int w, GLuint *fbo, int *source_x) {
    gl_break_flat(6474);
    gl_break_textured(6475);
    if (s_up_nrects > 0) flush_cpu_upload();
    if (s_hiw && s_hiw_queue_count > 0) {
        if (s_hiw_tiles > 0) {
            gl_hiw_queue_flush_tiles();
        } else {
            ++s_hiw_queue_flushes;
            gl_hiw_queue_replay_tail();
        }
        // Tested again because the flush above can leave s_hiw unset; the read is then refused
        // rather than redirected to s_hr_fbo.
        if (!s_hiw) return false;
    }
    *source_x = x;
    *fbo = 0;
    if (s_hiw) {
        for (int i = 0; i < s_hiw_tiles; ++i) {
            // The whole span must fit in one tile, otherwise fbo stays 0 and the read is refused.
            // For a tile covering 512 to 1024, x = 600 and w = 320 end at 920, giving source_x =
            // 88.
            if (s_hiw_t[i].x0 <= x && x + w <= s_hiw_t[i].x1) {
                *fbo = s_hiw_t[i].fbo;
                *source_x = x - s_hiw_t[i].x0;
                break;
            }
        }
    } else {
        *fbo = s_hr_fbo;
    }
    return *fbo != 0;
}

// BGRA words of the rectangle, `row` pixels apart, alpha forced opaque.
void read_hires(GLuint fbo, int x, int y, int w, int h, int row, u32 *dst) {
    gl_read_client_pixels(fbo, x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, 4, row, dst);
    for (int r = 0; r < h; ++r) {
        u32 *line = dst + std::size_t(r) * std::size_t(row);
        // Only the w columns read are touched; when row is larger, the padding after them keeps
        // its contents.
        for (int c = 0; c < w; ++c) line[c] |= 0xFF000000u;
    }
}

}  // namespace

// Saves the read binding and pack state it changes and restores them afterwards, so it can be
// called between other GL work. A row_pixels of 0 means rows are w pixels long.
void gl_read_client_pixels(GLuint fbo, int x, int y, int w, int h, GLenum format, GLenum type, int alignment,
                           int row_pixels, void *dst) {
    GLint read = 0, pack = 0, length = 0, align = 4, skip_rows = 0, skip_pixels = 0;
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
    p_glGetIntegerv(GL_PACK_ROW_LENGTH, &length);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    p_glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
    p_glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_pixels);
    // With a pack buffer bound, glReadPixels would treat dst as an offset into that buffer instead
    // of a client pointer.
    if (pack) p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, row_pixels);
    p_glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    p_glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    p_glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    p_glReadPixels(x, y, w, h, format, type, dst);
    p_glPixelStorei(GL_PACK_SKIP_PIXELS, skip_pixels);
    p_glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, length);
    p_glPixelStorei(GL_PACK_ALIGNMENT, align);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    if (pack) p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack));
}

void gl_present_shot() {
    const GlServices &services = gl_services();
    if (!services.present_shot_take || !services.present_shot_done) return;
    resolve_mode();
    // Without a window the size stays 0 by 0, which makes a taken request end as failed.
    int w = 0, h = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &w, &h);
    if (s_burst > 0) return burst_shot(services, w, h);
    single_shot(services, w, h);
}

void gl_shot_test_reset() {
    // Runs before s_burst is reset, since that is the loop bound; it frees frames of an unfinished
    // burst.
    for (int i = 0; s_b_px && i < s_burst; ++i) std::free(s_b_px[i]);
    std::free(s_b_px);
    std::free(s_b_kind);
    s_b_px = nullptr;
    s_b_kind = nullptr;
    s_gen_only = s_burst = -1;
    s_b_i = 0;
}

// Returns the number of pixels written, or 0 when refused. Rows in dst are packed, W pixels apart.
int gl_renderer_read_display_hires(int x, int y, int w, int h, u32 *dst, int capacity, int *out_w, int *out_h) {
    gl_direct_access("read_display_hires");
    const int s = std::max(1, s_out_scale);
    // Widened to 64 bits so the capacity check cannot wrap. At scale 4, a 320 by 240 area needs
    // 1280 * 960 = 1228800 words.
    const s64 W = s64(w) * s, H = s64(h) * s;
    if (!s_raster_ok || !s_ctx || !dst || w < 1 || h < 1 || x < 0 || y < 0 || s64(x) + w > 1024 || s64(y) + h > 512 ||
        s64(capacity) < W * H)
        return 0;
    GLuint fbo = 0;
    int sx = x;
    if (!hires_source(x, w, &fbo, &sx)) return 0;
    // sx and y are unscaled coordinates, so they are multiplied here, after the tile offset was
    // removed.
    read_hires(fbo, sx * s, y * s, int(W), int(H), int(W), dst);
    if (out_w) *out_w = int(W);
    if (out_h) *out_h = int(H);
    return int(W * H);
}

int gl_renderer_capture_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h) {
    gl_direct_access("capture_display_hires");
    const int s = std::max(1, s_out_scale);
    int cols = 0, rows = 0;
    if (w < 1 || h < 1 || !gpu_pixel_buffer_fit(out, s64(w) * s, s64(h) * s, &cols, &rows)) return 0;
    if (s_raster_ok) {
        depth24_upload_policy();
        GLuint fbo = 0;
        int sx = x;
        // s_raster_ok is tested again since the policy call above may change it.
        if (s_raster_ok && !s_depth24_skip_up && s_ctx && x >= 0 && y >= 0 && s64(x) + w <= 1024 && s64(y) + h <= 512 &&
            hires_source(x, w, &fbo, &sx)) {
            // pitch is in bytes and the reader wants pixels of 4 bytes: 5120 becomes 1280.
            read_hires(fbo, sx * s, y * s, cols, rows, out->pitch / 4, out->pixels);
            return cols * rows;
        }
    }
    // Also reached when hires_source refuses, for example for a span crossing two tiles, so the
    // software renderer then supplies the picture.
    ensure_cpu();
    return sw_render_display_hires(out, x, y, w, h);
}
