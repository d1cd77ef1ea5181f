// The rewind browser image: title row, thumbnail strip centred on the
// selection and the legend, redrawn only after something it shows changed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "font8.h"
#include "host_keymap.h"
#include "psx_rewind.h"
#include "psx_rewind_internal.h"

namespace {

// The title's 8 text rows end at 15, so the strip, whose gold border starts at row 17, never
// touches them.
constexpr int TITLE_Y = 8;
constexpr int LEGEND_Y = 159;  // in the full image; a lower one keeps it 17 rows above its bottom
// The one translucent colour here. Drawing replaces pixels and does not blend, so painting with it
// also restores the panel's own alpha.
constexpr u32 BACKGROUND = 0xE0101218u;
constexpr u32 GOLD = 0xFFFFD24Du;
constexpr u32 POSITION = 0xFFE8E8E8u;
constexpr u32 EMPTY = 0xFF888888u;
constexpr u32 LABEL = 0xFFE2E5EBu;
constexpr u32 SEEK = 0xFFD7DCE6u;
constexpr u32 LOAD = 0xFF5FA8FFu;
constexpr u32 CLOSE = 0xFFFF6B6Bu;
constexpr u32 HINT = 0xFFAAAAAAu;
constexpr u32 FRAME = 0xFF3A3A3Au;
// At 640 wide the selected slot starts at 260 and its border covers columns 257 to 382. The
// neighbours' frames end at 250 and start at 389, which leaves 6 columns free on both sides.
constexpr int SLOT_STEP = 106;

// The image's size, and the rows and columns that follow from it: the
// selected slot at the middle, the legend 17 rows above the bottom.
int W = PSX_REWIND_PANEL_W, H = PSX_REWIND_PANEL_H;
int s_selected_x = 260, s_legend_y = LEGEND_Y;
std::vector<u32> s_panel(std::size_t(PSX_REWIND_PANEL_W) * PSX_REWIND_PANEL_H);
int s_panel_dirty = 1;

// Clips to the current image, so callers may draw partly outside it. W is also the row stride, so
// s_panel must hold exactly W * H pixels.
void put(int x, int y, u32 c) {
    if (x >= 0 && x < W && y >= 0 && y < H) s_panel[std::size_t(y) * std::size_t(W) + std::size_t(x)] = c;
}

void fill(int x0, int y0, int x1, int y1, u32 c) {  // inclusive
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) put(x, y, c);
}

// The browser writes in capitals.
void draw_text(int x, int y0, const char *utf8, u32 c) {
    // Works on font cells and not on the UTF-8 bytes, so each step of 8 columns is one character.
    const std::string cells = font8_cells(utf8);
    for (const char *text = cells.c_str(); *text; ++text, x += 8) {
        const unsigned char ch = static_cast<unsigned char>(*text);
        // Glyph rows run from top to bottom, and bit 0 of a row is its leftmost pixel.
        const u8 *g = font8_glyph(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                if (g[r] >> k & 1) put(x + k, y0 + r, c);
    }
}

void draw_title_text(int x, const char *text, u32 c) { draw_text(x, TITLE_Y, text, c); }
void draw_legend_text(int x, const char *text, u32 c) { draw_text(x, s_legend_y, text, c); }

// One stroke of the load icon, each point a 2 x 2 block up and to the left.
void glyph_line(int x0, int y0, int x1, int y1) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Bresenham's line with dy kept negative, so one error term serves both axes and slopes in all
    // directions.
    int err = dx + dy;
    for (;;) {
        fill(x0 - 1, y0 - 1, x0, y0, LOAD);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

// Centred 4 rows below the legend's text row, the middle of the 8-pixel letters.
void glyph_fill_disc(int cx, int radius, u32 c) {
    const int cy = s_legend_y + 4;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (dx * dx + dy * dy <= radius * radius) put(cx + dx, cy + dy, c);
}

// Nearest-neighbour scaling. The integer division rounds down, so row 89 of 90 reads source row 94
// and the index stays below 96.
void draw_thumb(const PsxRewindThumb &thumb, int x, int y, int width, int height) {
    for (int dy = 0; dy < height; ++dy)
        for (int dx = 0; dx < width; ++dx)
            put(x + dx, y + dy,
                thumb.pixels[(dy * PSX_REWIND_THUMB_H / height) * PSX_REWIND_THUMB_W + dx * PSX_REWIND_THUMB_W / width]);
}

void draw_strip(int count, int selection) {
    for (int i = 0; i < count; ++i) {
        const PsxRewindThumb *thumb = psx_rewind_entry(i);
        // Slots are 120 wide whatever they hold. With entry 5 selected at 260, entry 4 starts at
        // 154 and entry 6 at 366.
        const int x = s_selected_x + (i - selection) * SLOT_STEP;
        if (i == selection) {
            if (x >= W || x < -120) continue;
            // The thumbnail drawn over this covers rows 20 to 109, leaving a gold border 3 pixels
            // wide.
            fill(x - 3, 17, x + 122, 112, GOLD);
            draw_thumb(*thumb, x, 20, 120, 90);
            continue;
        }
        if (x >= W || x < -96) continue;
        // A 96-wide thumbnail sits at the outer end of its 120-wide slot, so the right-hand ones
        // shift by the remaining 24.
        const int left = i < selection ? x : x + 24;
        fill(left - 1, 27, left + 96, 100, FRAME);
        draw_thumb(*thumb, left, 28, 96, 72);
    }
}

// Where the legend's pieces start: the icons' left edges, the labels and
// the menu hint (right-aligned in a narrow image).
struct LegendColumns {
    int seek, seek_label, load, load_label, close, close_label;
};
constexpr LegendColumns FULL_LEGEND = {14, 36, 120, 140, 217, 240};
constexpr LegendColumns NARROW_LEGEND = {8, 28, 72, 88, 136, 158};

void redraw() {
    std::fill(s_panel.begin(), s_panel.end(), BACKGROUND);
    PsxRewindStatus status{};
    psx_rewind_get_status(&status);
    draw_title_text(12, "REWIND", GOLD);
    char line[96];
    if (status.count > 0) {
        // The selection counts from 0 but is shown from 1, so selection 2 of 12 entries reads "3 /
        // 12".
        std::snprintf(line, sizeof line, "%d / %u   F%u", status.selection + 1, u32(status.count),
                      psx_rewind_entry(status.selection)->tick);
        draw_title_text(120, line, POSITION);
    } else {
        draw_title_text(120, "NO SNAPSHOTS YET", EMPTY);
    }

    const int y = s_legend_y;
    const LegendColumns &at = W >= PSX_REWIND_PANEL_W ? FULL_LEGEND : NARROW_LEGEND;
    // Two crossing bars of 5 by 15 pixels, sharing the legend text's middle row.
    fill(at.seek + 5, y - 3, at.seek + 9, y + 11, SEEK);
    fill(at.seek, y + 2, at.seek + 14, y + 6, SEEK);
    draw_legend_text(at.seek_label, "SEEK", LABEL);
    glyph_line(at.load, y - 1, at.load + 10, y + 9);
    glyph_line(at.load + 10, y - 1, at.load, y + 9);
    draw_legend_text(at.load_label, "LOAD", LABEL);
    glyph_fill_disc(at.close + 8, 8, CLOSE);
    // Painting the smaller disc in the background colour turns the larger one into a ring.
    glyph_fill_disc(at.close + 8, 5, BACKGROUND);
    draw_legend_text(at.close_label, "CLOSE", LABEL);
    char key[64] = {};
    host_keymap_label(HOST_KEY_REWIND, key, sizeof key);
    std::snprintf(line, sizeof line, "%s MENU", key[0] ? key : "F8");
    // Counted in cells, since a key label may take more bytes than letters. "F8 MENU" is 56
    // pixels, so in a 320-wide image it starts at column 256.
    const int hint_w = 8 * int(font8_cells(line).size());
    draw_legend_text(W >= PSX_REWIND_PANEL_W ? 512 : W - 8 - hint_w, line, HINT);

    if (status.count > 0) draw_strip(status.count, status.selection);
    s_panel_dirty = 0;
}

}  // namespace

void rewind_mark_panel_dirty() { s_panel_dirty = 1; }

// Each out parameter may be null. A hidden browser costs no redraw, as the dirty flag simply waits
// until the slide passes 0.01.
int psx_rewind_overlay_image(const u32 **pixels, int *width, int *height) {
    if (psx_rewind_slide() <= 0.01f) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_panel_dirty) redraw();
    // Points into the panel's own storage, which a size change in psx_rewind_overlay_fit may move,
    // so fetch it anew after one.
    if (pixels) *pixels = s_panel.data();
    if (width) *width = W;
    if (height) *height = H;
    return 1;
}

void psx_rewind_overlay_fit(int width, int height) {
    const int w = width > 0 && height > 0 ? std::min(width, PSX_REWIND_PANEL_W) : PSX_REWIND_PANEL_W;
    const int h = width > 0 && height > 0 ? std::min(height, PSX_REWIND_PANEL_H) : PSX_REWIND_PANEL_H;
    // An unchanged size keeps the drawn image, so calling this repeatedly costs no redraw.
    if (w == W && h == H) return;
    W = w;
    H = h;
    // Half of the 120-wide slot lies on either side of the middle: a width of 320 gives 100.
    s_selected_x = W / 2 - 60;
    s_legend_y = std::min(LEGEND_Y, H - 17);
    s_panel.assign(std::size_t(W) * std::size_t(H), BACKGROUND);
    s_panel_dirty = 1;
}
