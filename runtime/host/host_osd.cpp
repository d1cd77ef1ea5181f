#include "host_osd.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "font8.h"
#include "host_audio.h"
#include "host_services.h"
#include "savestate_menu.h"
#include "runtime_menu.h"

namespace {

// Cells kept of one text: more than a window's lines hold at the smallest
// glyphs, so a longer text is cut where the picture would cut it anyway.
constexpr int TEXT_CELLS = 255;
constexpr int BAR_W = 32;
constexpr int BAR_H = 240;
constexpr int BAR_MIN_H = 9;  // the frame and one row of fill
constexpr int MARGIN = 8;     // output pixels per scale around the text and the bar
constexpr int DEFAULT_MS = 2000;

using TextBuffer = char[TEXT_CELLS + 1];
TextBuffer s_msg = {};
int s_active = 0;
s32 s_expire_ms = 0;
TextBuffer s_status_msg = {};
int s_status_active = 0;
TextBuffer s_diagnostic_msg[2] = {};
int s_diagnostic_active = 0;
int s_vol_pct = 100;
int s_vol_active = 0;
s32 s_vol_expire_ms = 0;
int s_img_dirty = 1, s_status_dirty = 1, s_diagnostic_dirty = 1, s_vol_dirty = 1;
int s_needs_clear = 0;
std::vector<u32> s_img;
int s_img_w = 0, s_img_h = 0;
u32 s_vol_img[BAR_W * BAR_H];
int s_vol_h = BAR_H;

struct SdlImage {
    SDL_Texture *texture = nullptr;
    int w = 0, h = 0;
};
SDL_Renderer *s_sdl_ren = nullptr;
SdlImage s_sdl_tex, s_sdl_vol_tex, s_sdl_rw_tex, s_sdl_ssm_tex;

u32 (*s_ticks)() = nullptr;

u32 now_ms() { return s_ticks ? s_ticks() : u32(SDL_GetTicks()); }
// Signed difference: a wrapped tick counter still compares right.
bool passed(s32 expiry) { return s32(now_ms() - u32(expiry)) >= 0; }

// Kept as the font's cells: a character without a glyph takes its ASCII
// form before the length is bounded, so the bound counts what is drawn; a
// longer text ends in the ellipsis, never cut silently.
void store(TextBuffer &dst, const char *text) {
    std::string cells = font8_cells(text ? text : "");
    if (cells.size() > std::size_t(TEXT_CELLS)) {
        cells.resize(TEXT_CELLS - 1);
        cells += char(font8_cell_of(0x2026));
    }
    std::memcpy(dst, cells.data(), cells.size());
    dst[cells.size()] = '\0';
}

bool message_expired_removed() {
    if (!s_active || !passed(s_expire_ms)) return false;
    s_active = 0;
    s_needs_clear = 1;
    s_img_dirty = 1;
    return true;
}

bool bar_expired_removed() {
    if (!s_vol_active || !passed(s_vol_expire_ms)) return false;
    s_vol_active = 0;
    s_needs_clear = 1;
    s_vol_dirty = 1;
    s_img_dirty = 1;
    return true;
}

bool anything_active() { return s_active || s_status_active || s_diagnostic_active || s_vol_active; }

std::string compose_text() {
    std::string text;
    const auto add = [&](const char *line) {
        if (!*line) return;
        if (!text.empty()) text += '\n';
        text += line;
    };
    if (s_active) add(s_msg);
    else if (s_status_active) add(s_status_msg);
    if (s_diagnostic_active) {
        add(s_diagnostic_msg[0]);
        add(s_diagnostic_msg[1]);
    }
    return text;
}

// The output the images are laid out for, in pixels; none known lays every
// text out on one line per text.
int s_fit_w = 0, s_fit_h = 0;

int fit_scale() { return host_osd_scale(s_fit_w, s_fit_h); }

// The bar's height in image pixels: its own, or what the output's height
// leaves inside the margins.
int bar_height() {
    if (s_fit_w <= 0 || s_fit_h <= 0) return BAR_H;
    return std::clamp(s_fit_h / fit_scale() - 2 * MARGIN, BAR_MIN_H, BAR_H);
}

struct TextLayout {
    int magnify = 2;  // image pixels per font pixel
    std::vector<std::string> lines;
};

int image_width(const TextLayout &layout) {
    std::size_t longest = 0;
    for (const std::string &line : layout.lines) longest = std::max(longest, line.size());
    return 8 * layout.magnify * int(longest) + 4 * layout.magnify;
}
int image_height(const TextLayout &layout) { return 8 * layout.magnify * int(layout.lines.size()) + 4 * layout.magnify; }

// The lines of the paragraphs in an image of at most room_w x room_h
// pixels: at the usual glyph size, else at the font's own size, with words
// whole, else with a word too long for a line broken; when even that holds
// too few lines, the last one that fits ends in the ellipsis. No line at
// all fits a room too small for one cell.
TextLayout lay_out_in(const std::vector<std::string> &paragraphs, int room_w, int room_h) {
    TextLayout smallest;
    int smallest_rows = 0, smallest_columns = 0;
    for (const bool words_whole : {true, false})
        for (const int magnify : {2, 1}) {
            const int columns = (room_w - 4 * magnify) / (8 * magnify);
            const int rows = (room_h - 4 * magnify) / (8 * magnify);
            if (columns < 1 || rows < 1) continue;
            TextLayout layout{magnify, {}};
            bool broke_word = false;
            for (const std::string &paragraph : paragraphs)
                broke_word |= font8_wrap(paragraph, std::size_t(columns), layout.lines);
            if (int(layout.lines.size()) <= rows && !(words_whole && broke_word)) return layout;
            if (magnify == 1) smallest = std::move(layout), smallest_rows = rows, smallest_columns = columns;
        }
    if (smallest.lines.empty()) return {};
    smallest.lines.resize(std::size_t(smallest_rows));
    std::string &last = smallest.lines.back();
    last.resize(std::min(last.size(), std::size_t(smallest_columns - 1)));
    last += char(font8_cell_of(0x2026));
    return smallest;
}

// The text laid out for the output, so that the image, enlarged and placed
// at the margin, leaves the margin free on every side; while the bar is up
// and the text would reach it, in the width left of the bar's column.
TextLayout lay_out(const std::string &text) {
    std::vector<std::string> paragraphs;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        paragraphs.push_back(text.substr(start, end - start));
        if (end >= text.size()) break;
        start = end + 1;
    }
    if (s_fit_w <= 0 || s_fit_h <= 0) return TextLayout{2, paragraphs};
    const int s = fit_scale(), room_w = s_fit_w / s - 2 * MARGIN, room_h = s_fit_h / s - 2 * MARGIN;
    TextLayout layout = lay_out_in(paragraphs, room_w, room_h);
    if (!s_vol_active || layout.lines.empty()) return layout;
    int bar_x = 0, bar_y = 0, bar_w = 0, bar_h = 0;
    host_osd_place(HOST_OSD_VOLUME, BAR_W, bar_height(), s_fit_w, s_fit_h, 1.0f, &bar_x, &bar_y, &bar_w, &bar_h);
    const int m = MARGIN * s;
    const bool beside = m + s * image_width(layout) + m <= bar_x;
    const bool above = m + s * image_height(layout) + m <= bar_y;
    if (beside || above) return layout;
    // The bar keeps its own margin to the text.
    return lay_out_in(paragraphs, room_w - BAR_W - MARGIN, room_h);
}

// Cell (c, l) of a layout drawn at m image pixels a font pixel has its
// top-left pixel at (8mc + 2m, 8ml + 2m): a frame of a quarter cell.
void draw_glyph(int column, int line, int magnify, unsigned char c) {
    const u8 *glyph = font8_glyph(c);
    const int x0 = 8 * magnify * column + 2 * magnify, y0 = 8 * magnify * line + 2 * magnify;
    for (int row = 0; row < 8; ++row)
        for (int bit = 0; bit < 8; ++bit) {
            if (!(glyph[row] >> bit & 1)) continue;
            for (int dy = 0; dy < magnify; ++dy)
                for (int dx = 0; dx < magnify; ++dx) {
                    const int x = x0 + magnify * bit + dx, y = y0 + magnify * row + dy;
                    s_img[std::size_t(y) * std::size_t(s_img_w) + std::size_t(x)] = OSD_TEXT;
                }
        }
}

void render_text(const std::string &text) {
    const TextLayout layout = lay_out(text);
    if (layout.lines.empty()) {
        s_img_w = s_img_h = 0;
        return;
    }
    const int m = layout.magnify;
    s_img_w = image_width(layout);
    s_img_h = image_height(layout);
    s_img.assign(std::size_t(s_img_w) * std::size_t(s_img_h), OSD_BACKGROUND);
    for (std::size_t line = 0; line < layout.lines.size(); ++line)
        for (std::size_t column = 0; column < layout.lines[line].size(); ++column)
            draw_glyph(int(column), int(line), m, static_cast<unsigned char>(layout.lines[line][column]));
}

// The bar as tall as the output leaves it: a 4-pixel frame around the fill,
// which grows from the bottom.
void render_bar() {
    s_vol_h = bar_height();
    std::fill_n(s_vol_img, BAR_W * s_vol_h, OSD_BACKGROUND);
    for (int y = 0; y < s_vol_h; ++y)
        for (int x = 0; x < BAR_W; ++x)
            if (x < 4 || x >= BAR_W - 4 || y < 4 || y >= s_vol_h - 4) s_vol_img[y * BAR_W + x] = OSD_BAR_FRAME;
    const int inside = s_vol_h - 8;
    const int h = (s_vol_pct * inside + 50) / 100;
    for (int y = s_vol_h - 4 - h; y <= s_vol_h - 5 && h >= 1; ++y)
        for (int x = 4; x <= 27; ++x) s_vol_img[y * BAR_W + x] = OSD_BAR_FILL;
    s_vol_dirty = 0;
}

void blit(SDL_Renderer *renderer, SdlImage &slot, const u32 *pixels, int w, int h, float x, float y, float dw,
          float dh) {
    if (!pixels || w <= 0 || h <= 0) return;
    // SDL checks the handle: a texture that went with a destroyed renderer
    // (whose successor may have its address) answers no renderer.
    if (slot.texture && SDL_GetRendererFromTexture(slot.texture) != renderer) slot = SdlImage{};
    if (slot.texture && (slot.w != w || slot.h != h)) {
        SDL_DestroyTexture(slot.texture);
        slot.texture = nullptr;
    }
    if (!slot.texture) {
        slot.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!slot.texture) return;
        SDL_SetTextureBlendMode(slot.texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(slot.texture, SDL_SCALEMODE_NEAREST);
        slot.w = w;
        slot.h = h;
    }
    void *dst = nullptr;
    int pitch = 0;
    if (!SDL_LockTexture(slot.texture, nullptr, &dst, &pitch)) return;
    for (int row = 0; row < h; ++row)
        std::memcpy(static_cast<u8 *>(dst) + std::size_t(row) * pitch, pixels + std::size_t(row) * w, std::size_t(w) * 4);
    SDL_UnlockTexture(slot.texture);
    const SDL_FRect rect{x, y, dw > 0 ? dw : float(w), dh > 0 ? dh : float(h)};
    SDL_RenderTexture(renderer, slot.texture, nullptr, &rect);
}

// One image where host_osd_place puts it on a width x height output.
void draw_placed(SDL_Renderer *renderer, SdlImage &slot, int which, int (*image)(const u32 **, int *, int *),
                 int width, int height, float slide) {
    const u32 *px = nullptr;
    int iw = 0, ih = 0;
    if (!image || !image(&px, &iw, &ih) || !px || iw <= 0 || ih <= 0) return;
    int x = 0, y = 0, w = 0, h = 0;
    host_osd_place(which, iw, ih, width, height, slide, &x, &y, &w, &h);
    blit(renderer, slot, px, iw, ih, float(x), float(y), float(w), float(h));
}

}  // namespace

void host_osd_set_tick_source(u32 (*ticks)()) { s_ticks = ticks; }

int host_osd_scale(int width, int height) {
    if (width <= 0 || height <= 0) return 1;
    return std::clamp(std::min(height / 480, width / 640), 1, 8);
}

void host_osd_fit(int width, int height) {
    if (width <= 0 || height <= 0) width = height = 0;
    // The pictures keep their own record of what they were drawn for.
    psx_savestate_menu_fit(width, height);
    psx_runtime_menu_fit(width, height);
    if (const auto fit = host_services().rewind_overlay_fit) fit(width, height);
    if (width == s_fit_w && height == s_fit_h) return;
    s_fit_w = width;
    s_fit_h = height;
    s_img_dirty = 1;
    s_vol_dirty = 1;
}

void host_osd_place(int which, int image_w, int image_h, int width, int height, float slide, int *x, int *y, int *w,
                    int *h) {
    const int s = host_osd_scale(width, height), m = MARGIN * s;
    int rx = 0, ry = 0, rw = width, rh = height;
    switch (which) {
        case HOST_OSD_TEXT:
            rx = ry = m;
            rw = s * image_w;
            rh = s * image_h;
            break;
        case HOST_OSD_VOLUME:
            rw = s * image_w;
            rh = s * image_h;
            rx = std::max(width - m - rw, m);
            ry = rh < height ? (height - rh) / 2 : 0;
            break;
        case HOST_OSD_REWIND: {
            // Never shorter than its own picture: a picture drawn for a
            // window below 480 lines keeps every row.
            rh = std::max(image_h, int(s64(image_h) * height / 480));
            ry = height - int(float(rh) * std::clamp(slide, 0.0f, 1.0f) + 0.5f);
            break;
        }
        default: break;
    }
    if (x) *x = rx;
    if (y) *y = ry;
    if (w) *w = rw;
    if (h) *h = rh;
}

const char *host_osd_message() { return s_active ? s_msg : ""; }

void host_osd_push(const char *text, int milliseconds) {
    if (!text || !*text) return;
    store(s_msg, text);
    s_active = 1;
    s_needs_clear = 0;
    s_expire_ms = s32(now_ms() + u32(milliseconds > 0 ? milliseconds : DEFAULT_MS));
    s_img_dirty = 1;
}

int host_osd_set_status(const char *text) {
    if (text && *text) {
        store(s_status_msg, text);
        s_status_active = 1;
        s_status_dirty = 1;
        s_needs_clear = 0;
        return int(std::strlen(text));
    }
    const int was = s_status_active;
    if (was) s_needs_clear = 1;
    s_status_active = 0;
    s_status_msg[0] = '\0';
    s_status_dirty = 1;
    return was;
}

int host_osd_set_diagnostics(const char *line1, const char *line2) {
    TextBuffer a, b;
    store(a, line1);
    store(b, line2);
    if (!std::strcmp(a, s_diagnostic_msg[0]) && !std::strcmp(b, s_diagnostic_msg[1])) return 0;
    std::memcpy(s_diagnostic_msg[0], a, sizeof a);
    std::memcpy(s_diagnostic_msg[1], b, sizeof b);
    s_diagnostic_dirty = 1;
    const bool any = a[0] || b[0];
    if (!any && s_diagnostic_active) s_needs_clear = 1;
    s_diagnostic_active = any;
    return any;
}

void host_osd_show_volume(int percent, int milliseconds) {
    // The text keeps clear of the bar: it is laid out again when the bar comes.
    if (!s_vol_active) s_img_dirty = 1;
    s_vol_pct = std::clamp(percent, 0, 100);
    s_vol_active = 1;
    s_vol_expire_ms = s32(now_ms() + u32(milliseconds > 0 ? milliseconds : DEFAULT_MS));
    s_needs_clear = 0;
    s_vol_dirty = 1;
}

void host_volume_set(int value) { g_host_volume = std::clamp(value, 0, 100); }

int host_volume_adjust(int delta) {
    host_volume_set(host_volume_get() + delta);
    host_osd_show_volume(host_volume_get(), DEFAULT_MS);
    return host_volume_get();
}

int host_osd_needs_present() {
    const auto overlays = host_services().state_overlays_need_present;
    if (overlays && overlays()) return 1;
    const bool message_gone = message_expired_removed();
    if (s_active || message_gone) return 1;
    if (s_status_active || s_diagnostic_active) return 1;
    const bool bar_gone = bar_expired_removed();
    if (s_vol_active || bar_gone) return 1;
    return s_needs_clear;
}

int host_osd_image(const u32 **pixels, int *width, int *height) {
    message_expired_removed();
    if (!s_active && !s_status_active && !s_diagnostic_active) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_img_dirty || s_status_dirty || s_diagnostic_dirty) {
        render_text(compose_text());
        s_img_dirty = s_status_dirty = s_diagnostic_dirty = 0;
    }
    if (s_img_w <= 0) {
        // An output too small for one cell shows nothing rather than a cut glyph.
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (pixels) *pixels = s_img.data();
    if (width) *width = s_img_w;
    if (height) *height = s_img_h;
    return 1;
}

int host_osd_volume_image(const u32 **pixels, int *width, int *height) {
    bar_expired_removed();
    if (!s_vol_active) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_vol_dirty) render_bar();
    if (pixels) *pixels = s_vol_img;
    if (width) *width = BAR_W;
    if (height) *height = s_vol_h;
    return 1;
}

int host_osd_present_done() {
    if (anything_active()) return 1;
    s_needs_clear = 0;
    return 0;
}

void host_osd_draw_sdl(SDL_Renderer *renderer) {
    if (!renderer) return;
    if (renderer != s_sdl_ren) {
        // Textures of another renderer are never used again (it may be gone, and its textures with it).
        for (SdlImage *slot : {&s_sdl_tex, &s_sdl_vol_tex, &s_sdl_rw_tex, &s_sdl_ssm_tex}) *slot = SdlImage{};
        s_sdl_ren = renderer;
    }
    int w = 0, h = 0;
    if (!SDL_GetRenderOutputSize(renderer, &w, &h) || w <= 0 || h <= 0) w = 640, h = 480;
    host_osd_fit(w, h);
    const HostServices &services = host_services();
    const float slide = services.rewind_slide ? services.rewind_slide() : 1.0f;
    draw_placed(renderer, s_sdl_tex, HOST_OSD_TEXT, host_osd_image, w, h, slide);
    draw_placed(renderer, s_sdl_vol_tex, HOST_OSD_VOLUME, host_osd_volume_image, w, h, slide);
    if (!anything_active()) s_needs_clear = 0;
    draw_placed(renderer, s_sdl_rw_tex, HOST_OSD_REWIND, services.rewind_overlay_image, w, h, slide);
    draw_placed(renderer, s_sdl_ssm_tex, HOST_OSD_MENU, psx_host_menu_overlay_image, w, h, slide);
}
