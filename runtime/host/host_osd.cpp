#include "host_osd.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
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
int s_vol_w = BAR_W, s_vol_h = BAR_H;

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

// The output the text is laid out for: its size in pixels and the factor
// the presenter enlarges the image by; no size known lays every text out on
// one line per text.
int s_fit_w = 0, s_fit_h = 0, s_fit_scale = 1;

struct TextLayout {
    int magnify = 2;  // image pixels per font pixel
    std::vector<std::string> lines;
};

// One paragraph in lines of at most `columns` cells, broken after the last
// space that fits; a word longer than a line is broken inside (and says so).
// The spaces where a line breaks are not drawn.
bool wrap(const std::string &paragraph, std::size_t columns, std::vector<std::string> &lines) {
    bool broke_word = false;
    if (paragraph.empty()) lines.emplace_back();
    std::size_t start = 0;
    while (start < paragraph.size()) {
        std::size_t end = paragraph.size();
        if (end - start > columns) {
            end = start + columns;
            const std::size_t space = paragraph.rfind(' ', end);
            if (space != std::string::npos && space > start) end = space;
            else broke_word = true;
        }
        std::size_t last = end;
        while (last > start && paragraph[last - 1] == ' ') --last;
        lines.push_back(paragraph.substr(start, last - start));
        start = end;
        while (start < paragraph.size() && paragraph[start] == ' ') ++start;
    }
    return broke_word;
}

// The lines of the text, laid out so that the image, enlarged and placed at
// the margin, leaves the output's margin free on every side: at the usual
// glyph size, else at the font's own size, with words whole, else with a
// word too long for a line broken; when even that holds too few lines, the
// last one that fits ends in the ellipsis. No line at all fits an output
// too small for one cell.
TextLayout lay_out(const std::string &text) {
    std::vector<std::string> paragraphs;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        paragraphs.push_back(text.substr(start, end - start));
        if (end >= text.size()) break;
        start = end + 1;
    }
    if (s_fit_w <= 0 || s_fit_h <= 0) return TextLayout{2, paragraphs};
    const int room_w = s_fit_w / s_fit_scale - 16, room_h = s_fit_h / s_fit_scale - 16;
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
                broke_word |= wrap(paragraph, std::size_t(columns), layout.lines);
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
    std::size_t longest = 0;
    for (const std::string &line : layout.lines) longest = std::max(longest, line.size());
    if (layout.lines.empty()) {
        s_img_w = s_img_h = 0;
        return;
    }
    const int m = layout.magnify;
    s_img_w = 8 * m * int(longest) + 4 * m;
    s_img_h = 8 * m * int(layout.lines.size()) + 4 * m;
    s_img.assign(std::size_t(s_img_w) * std::size_t(s_img_h), OSD_BACKGROUND);
    for (std::size_t line = 0; line < layout.lines.size(); ++line)
        for (std::size_t column = 0; column < layout.lines[line].size(); ++column)
            draw_glyph(int(column), int(line), m, static_cast<unsigned char>(layout.lines[line][column]));
}

void render_bar() {
    std::fill_n(s_vol_img, BAR_W * BAR_H, OSD_BACKGROUND);
    for (int y = 0; y < BAR_H; ++y)
        for (int x = 0; x < BAR_W; ++x)
            if (x < 4 || x >= BAR_W - 4 || y < 4 || y >= BAR_H - 4) s_vol_img[y * BAR_W + x] = OSD_BAR_FRAME;
    const int h = (s_vol_pct * 232 + 50) / 100;
    for (int y = 236 - h; y <= 235 && h >= 1; ++y)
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

// The text is laid out for the window's own pixels and drawn in them, whole
// times enlarged: a logical size letterboxed into a window of another size
// would scale it by a fraction (glyphs losing or doubling pixel rows) and
// wrap it for a width the window does not have.
void draw_text_in_output_pixels(SDL_Renderer *renderer, SDL_RendererLogicalPresentation mode, int logical_w,
                                int logical_h) {
    int w = 0, h = 0;
    if (!SDL_GetRenderOutputSize(renderer, &w, &h) || w <= 0 || h <= 0) return;
    const int s = host_osd_sdl_scale(h);
    host_osd_fit(w, h, s);
    const u32 *px = nullptr;
    int iw = 0, ih = 0;
    if (!host_osd_image(&px, &iw, &ih)) return;
    const bool logical = mode != SDL_LOGICAL_PRESENTATION_DISABLED;
    if (logical) SDL_SetRenderLogicalPresentation(renderer, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    blit(renderer, s_sdl_tex, px, iw, ih, float(8 * s), float(8 * s), float(iw * s), float(ih * s));
    if (logical) SDL_SetRenderLogicalPresentation(renderer, logical_w, logical_h, mode);
}

}  // namespace

void host_osd_set_tick_source(u32 (*ticks)()) { s_ticks = ticks; }

void host_osd_fit(int width, int height, int scale) {
    scale = std::max(scale, 1);
    if (width == s_fit_w && height == s_fit_h && scale == s_fit_scale) return;
    s_fit_w = width;
    s_fit_h = height;
    s_fit_scale = scale;
    s_img_dirty = 1;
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
    if (width) *width = s_vol_w;
    if (height) *height = s_vol_h;
    return 1;
}

int host_osd_present_done() {
    if (anything_active()) return 1;
    s_needs_clear = 0;
    return 0;
}

int host_osd_sdl_scale(int output_height) { return output_height < 480 ? 1 : std::min(output_height / 480, 8); }

void host_osd_draw_sdl(SDL_Renderer *renderer) {
    if (!renderer) return;
    if (renderer != s_sdl_ren) {
        // Textures of another renderer are never used again (it may be gone, and its textures with it).
        for (SdlImage *slot : {&s_sdl_tex, &s_sdl_vol_tex, &s_sdl_rw_tex, &s_sdl_ssm_tex}) *slot = SdlImage{};
        s_sdl_ren = renderer;
    }
    int logical_w = 0, logical_h = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    if (!SDL_GetRenderLogicalPresentation(renderer, &logical_w, &logical_h, &mode)) mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    int w = logical_w, h = logical_h;
    if (mode == SDL_LOGICAL_PRESENTATION_DISABLED || w <= 0 || h <= 0) SDL_GetRenderOutputSize(renderer, &w, &h);
    if (w <= 0) w = 640;
    if (h <= 0) h = 480;
    const int s = host_osd_sdl_scale(h);
    const int m = 8 * s;

    const u32 *px = nullptr;
    int iw = 0, ih = 0;
    draw_text_in_output_pixels(renderer, mode, logical_w, logical_h);
    if (host_osd_volume_image(&px, &iw, &ih)) {
        int x = w - s * BAR_W - m;
        if (x < m) x = m;
        const int y = s * BAR_H > h ? m : (h - s * BAR_H) / 2;
        blit(renderer, s_sdl_vol_tex, px, iw, ih, float(x), float(y), float(iw * s), float(ih * s));
    }
    if (!anything_active()) s_needs_clear = 0;

    const HostServices &services = host_services();
    if (services.rewind_overlay_image && services.rewind_overlay_image(&px, &iw, &ih) && iw > 0 && ih > 0) {
        const int r = ih * h < 3840 ? ih : ih * h / 480;
        const float slide = services.rewind_slide ? services.rewind_slide() : 1.0f;
        const float y = float(h) - float(int(std::lround(r * slide)));
        blit(renderer, s_sdl_rw_tex, px, iw, ih, 0.0f, y, float(w), float(r));
    }
    if (psx_host_menu_overlay_image(&px, &iw, &ih) && px && iw > 0 && ih > 0)
        blit(renderer, s_sdl_ssm_tex, px, iw, ih, 0.0f, 0.0f, float(w), float(h));
}
