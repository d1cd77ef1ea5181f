/*
 * Draws the savestate menu into a pixel buffer in memory and hands that buffer out as an overlay
 * image. The setters only record state and mark the picture stale; the drawing happens when
 * psx_savestate_menu_overlay_image is called with the menu open, so several changes between two
 * calls cost one redraw. The size chosen by psx_savestate_menu_fit decides between the full layout
 * with thumbnails and the compact list. File dates and thumbnails are read during a redraw, so a
 * changed slot file shows up only after the picture has been marked stale.
 */
#include "savestate_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "font8.h"
#include "host_keymap.h"
#include "savestate.h"

namespace {

constexpr int THUMB_PIXELS = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
constexpr u32 SAVESTATE_MENU_GOLD = 0xFFFFD24Du;
constexpr u32 BAR = 0xFF171B25u;
constexpr u32 DIM = 0xFF707887u;
constexpr u32 SAVESTATE_MENU_LABEL = 0xFFE2E5EBu;
constexpr u32 MENU_BACKGROUND = 0xFF0F1118u;
constexpr u32 MENU_KEY_HELP = 0xFFB8BDC8u;
constexpr u32 MENU_PAGE = 0xFF7F8796u;
constexpr const char *MENU_KEYS = "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK";
// A compact menu is drawn at most this wide and high and stretched beyond.
constexpr int MENU_COMPACT_MAX = 2048;

int s_savestate_menu_open = 0;
int s_selected = 0;
// Doubles as a flag: a non-empty first byte means the menu cannot work, which dims LOAD and SAVE
// and replaces the key help with this text.
char s_unavailable[96] = {};
int s_dirty = 1;
u32 s_redraws = 0;
std::vector<u32> s_savestate_menu_panel;
// The picture's size: the full menu's, or the output's when it is smaller.
int s_menu_w = SAVESTATE_MENU_W, s_menu_h = SAVESTATE_MENU_H;
// All slots' thumbnails back to back, each THUMB_PIXELS long: slot 2 starts at 2 * 12288 = 24576.
std::vector<u32> s_savestate_menu_thumbs;
int s_have_thumb[SAVESTATE_SLOT_COUNT] = {};

// Every drawing helper ends here, and the clipping lets shapes run past the picture's edges. The
// panel must already hold s_menu_w * s_menu_h pixels, which both redraws ensure before drawing.
void savestate_menu_put(int x, int y, u32 c) {
    if (x >= 0 && x < s_menu_w && y >= 0 && y < s_menu_h) s_savestate_menu_panel[size_t(y) * size_t(s_menu_w) + size_t(x)] = c;
}

void savestate_menu_fill(int x, int y, int w, int h, u32 c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) savestate_menu_put(i, j, c);
}

void outline(int x, int y, int w, int h, u32 c) {
    for (int i = x; i < x + w; ++i) savestate_menu_put(i, y, c), savestate_menu_put(i, y + h - 1, c);
    for (int j = y; j < y + h; ++j) savestate_menu_put(x, j, c), savestate_menu_put(x + w - 1, j, c);
}

// The menu writes in capitals.
const u8 *glyph(char ch) {
    const unsigned char cell = static_cast<unsigned char>(ch);
    return font8_glyph(cell >= 'a' && cell <= 'z' ? cell - 32 : cell);
}

// Takes text already converted to font cells, one byte per 8-pixel column step. Strings from
// outside go through text() instead, which converts them first; converting wrapped lines again
// would treat cells as UTF-8.
void menu_text_cells(int x, int y, const std::string &cells, u32 c, int scale = 1) {
    for (const char *s = cells.c_str(); *s; ++s, x += 8 * scale) {
        const u8 *g = glyph(*s);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (g[row] >> col & 1) savestate_menu_fill(x + col * scale, y + row * scale, scale, scale, c);
    }
}

void text(int x, int y, const char *utf8, u32 c, int scale = 1) { menu_text_cells(x, y, font8_cells(utf8), c, scale); }

void menu_slot_date(int slot, char *date, size_t size) {
    // This text stays when the slot has no modification time or the time cannot be converted. The
    // date form needs 17 bytes with its terminator, so callers must pass at least that much.
    std::snprintf(date, size, "NEW SLOT");
    s64 mtime = 0;
    if (savestate_slot_mtime(slot, &mtime)) {
        const std::time_t t = std::time_t(mtime);
        std::tm local{};
        if (localtime_r(&t, &local)) std::strftime(date, size, "%Y-%m-%d %H:%M", &local);
    }
}

void draw_slot(int slot, int y) {
    const bool sel = slot == s_selected;
    savestate_menu_fill(28, y, 584, 108, sel ? 0xFF2B2830u : 0xFF191D27u);
    outline(28, y, 584, 108, sel ? SAVESTATE_MENU_GOLD : 0xFF303746u);
    char label[16];
    std::snprintf(label, sizeof label, "SLOT %02d", slot + 1);
    text(46, y + 18, label, sel ? SAVESTATE_MENU_GOLD : SAVESTATE_MENU_LABEL);
    if (s_have_thumb[slot]) {
        const u32 *t = &s_savestate_menu_thumbs[size_t(slot) * THUMB_PIXELS];
        // Nearest-pixel stretch from 128 x 96 to 136 x 102. The last row reads 101 * 96 / 102 = 95
        // and the last column 135 * 128 / 136 = 127, so the source is never overrun. The top byte
        // is forced on to make the thumbnail opaque.
        for (int dy = 0; dy < 102; ++dy)
            for (int dx = 0; dx < 136; ++dx)
                savestate_menu_put(146 + dx, y + 3 + dy, t[(dy * 96 / 102) * SAVESTATE_THUMB_W + dx * 128 / 136] | 0xFF000000u);
    } else {
        savestate_menu_fill(146, y + 3, 136, 102, 0xFF242A35u);
        outline(146, y + 3, 136, 102, 0xFF3A4352u);
        text(197, y + 46, "NEW", DIM);
    }
    char date[32];
    menu_slot_date(slot, date, sizeof date);
    text(306, y + 42, date, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u);
    if (sel) text(524, y + 82, "SELECT", SAVESTATE_MENU_GOLD);
}

// The controller's buttons of the legend, each drawn from the top-left
// corner of its 15 x 15 cell.
void menu_icon_pad(int x, int y) {
    savestate_menu_fill(x + 5, y, 5, 15, 0xFFD7DCE6u);
    savestate_menu_fill(x, y + 5, 15, 5, 0xFFD7DCE6u);
}

// Two diagonals, each two pixels thick; the tests cut the thickness off at the 12-pixel box.
void menu_icon_cross(int x, int y) {
    for (int i = 0; i < 12; ++i)
        for (int w = 0; w < 2; ++w) {
            if (i + w < 12) savestate_menu_put(x + 1 + i + w, y + 1 + i, 0xFF5FA8FFu);
            if (11 - i - w >= 0) savestate_menu_put(x + 1 + 11 - i - w, y + 1 + i, 0xFF5FA8FFu);
        }
}

void menu_icon_square(int x, int y) {
    outline(x + 1, y + 1, 13, 13, 0xFFFF7EB6u);
    outline(x + 2, y + 2, 11, 11, 0xFFFF7EB6u);
}

void menu_icon_circle(int x, int y) {
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
            const int d = dx * dx + dy * dy;
            // Squared distances up to 25 are painted in the bar's colour and those up to 64 in
            // red, leaving a ring. The hollow matches only on a BAR background, so the legend is
            // drawn after the footer has been filled.
            if (d <= 25) savestate_menu_put(x + 8 + dx, y + 7 + dy, BAR);
            else if (d <= 64) savestate_menu_put(x + 8 + dx, y + 7 + dy, 0xFFFF6B6Bu);
        }
}

// The legend with its icons' cells at x[0..3] and its labels at label_x[0..3],
// the icons' top at y and the labels two rows lower.
void draw_legend_at(const int *x, const int *label_x, int y) {
    // Only LOAD and SAVE dim when the menu is unavailable; choosing a slot and going back keep
    // their normal colour.
    const u32 action = s_unavailable[0] ? DIM : SAVESTATE_MENU_LABEL;
    menu_icon_pad(x[0], y);
    text(label_x[0], y + 2, "SLOT", SAVESTATE_MENU_LABEL);
    menu_icon_cross(x[1], y);
    text(label_x[1], y + 2, "LOAD", action);
    menu_icon_square(x[2], y);
    text(label_x[2], y + 2, "SAVE", action);
    menu_icon_circle(x[3], y);
    text(label_x[3], y + 2, "BACK", SAVESTATE_MENU_LABEL);
}

void draw_legend() {
    static const int x[4] = {34, 134, 232, 329}, label_x[4] = {56, 156, 254, 352};
    draw_legend_at(x, label_x, 426);
}

void menu_read_thumbs() {
    s_savestate_menu_thumbs.assign(size_t(SAVESTATE_SLOT_COUNT) * THUMB_PIXELS, 0);
    for (int slot = 0; slot < SAVESTATE_SLOT_COUNT; ++slot)
        s_have_thumb[slot] = savestate_read_thumb(slot, &s_savestate_menu_thumbs[size_t(slot) * THUMB_PIXELS], SAVESTATE_THUMB_W,
                                                  SAVESTATE_THUMB_H);
}

void menu_key_label(char *line, size_t size) {
    char key[64] = {};
    // The key's name is looked up at each redraw, with F7 standing in when the lookup leaves the
    // buffer empty.
    host_keymap_label(6, key, sizeof key);
    std::snprintf(line, size, "%s MENU", key[0] ? key : "F7");
}

void savestate_menu_redraw_full() {
    s_savestate_menu_panel.assign(size_t(SAVESTATE_MENU_W) * SAVESTATE_MENU_H, MENU_BACKGROUND);
    savestate_menu_fill(0, 0, SAVESTATE_MENU_W, 47, BAR);
    text(24, 16, "SAVE STATES", SAVESTATE_MENU_GOLD, 2);
    char line[96];
    menu_key_label(line, sizeof line);
    text(432, 18, line, MENU_KEY_HELP);
    menu_read_thumbs();
    // Puts the selection in the middle of three cards except at the ends. Selection 5 shows slots
    // 4 to 6, printed as 05-07; selection 0 starts at 0, and selection 11 is held at 9 so that the
    // last card is slot 11.
    int first = s_selected - 1;
    if (first < 0) first = 0;
    if (first > 9) first = 9;
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, SAVESTATE_SLOT_COUNT);
    text(24, 42, line, MENU_PAGE);
    for (int i = 0; i < 3; ++i) draw_slot(first + i, 58 + 114 * i);
    savestate_menu_fill(0, 410, SAVESTATE_MENU_W, 70, BAR);
    draw_legend();
    if (s_unavailable[0]) text(32, 454, s_unavailable, SAVESTATE_MENU_GOLD);
    else text(32, 454, MENU_KEYS, MENU_KEY_HELP);
}

// The menu for an output smaller than the full one, every letter at the
// font's own size: the title and page over a list of as many slots as the
// height leaves (dates, no pictures), the legend's buttons side by side,
// and the key help (or what keeps the menu from working) wrapped to the
// width, the menu key's name at the end.
constexpr int MENU_COMPACT_HEADER = 24, MENU_COMPACT_ROW = 24, MENU_COMPACT_LINE = 10;

void savestate_menu_redraw_compact() {
    s_savestate_menu_panel.assign(size_t(s_menu_w) * size_t(s_menu_h), MENU_BACKGROUND);
    // Eight pixels of margin on each side and eight per letter: a width of 320 gives 38 columns.
    // At least one column is kept for very narrow outputs.
    const int columns = std::max(1, (s_menu_w - 16) / 8);
    std::vector<std::string> lines;
    // Line breaks in the message are kept by wrapping each piece separately. Both possible sources
    // are non-null, so the loop runs at least once.
    for (const char *at = s_unavailable[0] ? s_unavailable : MENU_KEYS; at;) {
        const char *end = std::strchr(at, '\n');
        font8_wrap(font8_cells(end ? std::string(at, end) : std::string(at)), size_t(columns), lines);
        at = end ? end + 1 : nullptr;
    }
    char key[96];
    menu_key_label(key, sizeof key);
    const std::string key_cells = font8_cells(key);
    // The menu key's name shares the last help line only if two blank columns remain between them;
    // otherwise it gets a line of its own.
    if (lines.back().size() + 2 + key_cells.size() > size_t(columns)) lines.emplace_back();
    const int footer_h = 6 + 16 + 4 + MENU_COMPACT_LINE * int(lines.size()) + 4;
    const int footer_y = s_menu_h - footer_h;
    // The footer is measured first and the list takes what is left. At height 240 with two help
    // lines, the footer is 50 high and starts at 190, leaving (190 - 24 - 4) / 24 = 6 rows;
    // selection 5 then starts the list at slot 3. One row is kept even when there is no room.
    const int rows = std::clamp((footer_y - MENU_COMPACT_HEADER - 4) / MENU_COMPACT_ROW, 1, SAVESTATE_SLOT_COUNT);
    const int first = std::clamp(s_selected - (rows - 1) / 2, 0, SAVESTATE_SLOT_COUNT - rows);

    savestate_menu_fill(0, 0, s_menu_w, MENU_COMPACT_HEADER, BAR);
    text(8, 8, "SAVE STATES", SAVESTATE_MENU_GOLD);
    char page[32];
    std::snprintf(page, sizeof page, "%02d-%02d / %02d", first + 1, first + rows, SAVESTATE_SLOT_COUNT);
    text(s_menu_w - 8 - 8 * int(std::strlen(page)), 8, page, MENU_PAGE);
    for (int i = 0; i < rows; ++i) {
        const int slot = first + i, y = MENU_COMPACT_HEADER + 4 + MENU_COMPACT_ROW * i;
        const bool sel = slot == s_selected;
        savestate_menu_fill(6, y, s_menu_w - 12, MENU_COMPACT_ROW - 2, sel ? 0xFF2B2830u : 0xFF191D27u);
        outline(6, y, s_menu_w - 12, MENU_COMPACT_ROW - 2, sel ? SAVESTATE_MENU_GOLD : 0xFF303746u);
        char label[16];
        std::snprintf(label, sizeof label, "SLOT %02d", slot + 1);
        text(14, y + 7, label, sel ? SAVESTATE_MENU_GOLD : SAVESTATE_MENU_LABEL);
        char date[32];
        menu_slot_date(slot, date, sizeof date);
        text(86, y + 7, date, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u);
        if (sel) text(s_menu_w - 14 - 48, y + 7, "SELECT", SAVESTATE_MENU_GOLD);
    }
    // Drawn after the rows so that on a very low output the footer covers the row it overlaps.
    savestate_menu_fill(0, footer_y, s_menu_w, footer_h, BAR);
    static const int x[4] = {8, 72, 136, 200}, label_x[4] = {28, 92, 156, 220};
    draw_legend_at(x, label_x, footer_y + 6);
    const u32 help = s_unavailable[0] ? SAVESTATE_MENU_GOLD : MENU_KEY_HELP;
    for (size_t i = 0; i < lines.size(); ++i) menu_text_cells(8, footer_y + 26 + MENU_COMPACT_LINE * int(i), lines[i], help);
    menu_text_cells(s_menu_w - 8 - 8 * int(key_cells.size()), footer_y + 26 + MENU_COMPACT_LINE * int(lines.size() - 1), key_cells,
               MENU_KEY_HELP);
}

void savestate_menu_redraw() {
    ++s_redraws;
    if (s_menu_w == SAVESTATE_MENU_W && s_menu_h == SAVESTATE_MENU_H) savestate_menu_redraw_full();
    else savestate_menu_redraw_compact();
}

}  // namespace

int psx_savestate_menu_set_state(int open, int slot) {
    open = open ? 1 : 0;
    // Out-of-range slots are clamped, not refused: 15 selects 11 and -1 selects 0. The drawing
    // code relies on this when it indexes by the selection.
    slot = slot < 0 ? 0 : slot > SAVESTATE_SLOT_COUNT - 1 ? SAVESTATE_SLOT_COUNT - 1 : slot;
    if (open != s_savestate_menu_open || slot != s_selected) s_dirty = 1;
    s_savestate_menu_open = open;
    s_selected = slot;
    return s_savestate_menu_open;
}

void psx_savestate_menu_set_unavailable(const char *text_in) {
    char next[sizeof s_unavailable];
    // Null clears the message, and long text is cut to 95 bytes. Comparing after the cut means
    // that repeating the same message, however long, does not cause a redraw.
    std::snprintf(next, sizeof next, "%s", text_in ? text_in : "");
    if (std::strcmp(next, s_unavailable) == 0) return;
    std::memcpy(s_unavailable, next, sizeof next);
    s_dirty = 1;
}

void psx_savestate_menu_get_state(int *open, int *slot, int *unavailable) {
    if (open) *open = s_savestate_menu_open;
    if (slot) *slot = s_selected;
    if (unavailable) *unavailable = s_unavailable[0] ? 1 : 0;
}

void psx_savestate_menu_note_slots_changed() { s_dirty = 1; }

void psx_savestate_menu_fit(int width, int height) {
    int w = SAVESTATE_MENU_W, h = SAVESTATE_MENU_H;
    // One short dimension is enough to choose the compact layout, which then takes both sizes from
    // the output: 3000 x 400 becomes 2048 x 400. Zero or negative sizes select the full menu.
    if (width > 0 && height > 0 && (width < SAVESTATE_MENU_W || height < SAVESTATE_MENU_H))
        w = std::min(width, MENU_COMPACT_MAX), h = std::min(height, MENU_COMPACT_MAX);
    if (w == s_menu_w && h == s_menu_h) return;
    s_menu_w = w;
    s_menu_h = h;
    // Required with every size change: the panel still has the old dimensions until a redraw
    // reallocates it.
    s_dirty = 1;
}

int psx_savestate_menu_needs_present() { return s_savestate_menu_open; }

int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height) {
    if (!s_savestate_menu_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    // A stale mark set while the menu was closed survives until here. The returned pixels belong
    // to this module and should be fetched again each time, since a redraw rewrites them and may
    // move them.
    if (s_dirty || s_savestate_menu_panel.empty()) {
        savestate_menu_redraw();
        s_dirty = 0;
    }
    if (pixels) *pixels = s_savestate_menu_panel.data();
    if (width) *width = s_menu_w;
    if (height) *height = s_menu_h;
    return 1;
}

// Counts real redraws in either layout, so an unchanged count across two image requests shows that
// the cached picture was reused.
u32 psx_savestate_menu_redraw_count() { return s_redraws; }
