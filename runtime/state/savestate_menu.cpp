#include "savestate_menu.h"

#include <cstdio>
#include <cstring>
#include <ctime>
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

int s_savestate_menu_open = 0;
int s_selected = 0;
char s_unavailable[96] = {};
int s_dirty = 1;
u32 s_redraws = 0;
std::vector<u32> s_savestate_menu_panel;
std::vector<u32> s_savestate_menu_thumbs;
int s_have_thumb[SAVESTATE_SLOT_COUNT] = {};

void savestate_menu_put(int x, int y, u32 c) {
    if (x >= 0 && x < SAVESTATE_MENU_W && y >= 0 && y < SAVESTATE_MENU_H) s_savestate_menu_panel[size_t(y) * SAVESTATE_MENU_W + size_t(x)] = c;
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

void text(int x, int y, const char *utf8, u32 c, int scale = 1) {
    const std::string cells = font8_cells(utf8);
    for (const char *s = cells.c_str(); *s; ++s, x += 8 * scale) {
        const u8 *g = glyph(*s);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (g[row] >> col & 1) savestate_menu_fill(x + col * scale, y + row * scale, scale, scale, c);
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
        for (int dy = 0; dy < 102; ++dy)
            for (int dx = 0; dx < 136; ++dx)
                savestate_menu_put(146 + dx, y + 3 + dy, t[(dy * 96 / 102) * SAVESTATE_THUMB_W + dx * 128 / 136] | 0xFF000000u);
    } else {
        savestate_menu_fill(146, y + 3, 136, 102, 0xFF242A35u);
        outline(146, y + 3, 136, 102, 0xFF3A4352u);
        text(197, y + 46, "NEW", DIM);
    }
    char date[32] = "NEW SLOT";
    s64 mtime = 0;
    if (savestate_slot_mtime(slot, &mtime)) {
        const std::time_t t = std::time_t(mtime);
        std::tm local{};
        if (localtime_r(&t, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    }
    text(306, y + 42, date, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u);
    if (sel) text(524, y + 82, "SELECT", SAVESTATE_MENU_GOLD);
}

void draw_legend() {
    const u32 action = s_unavailable[0] ? DIM : SAVESTATE_MENU_LABEL;
    savestate_menu_fill(39, 426, 5, 15, 0xFFD7DCE6u);
    savestate_menu_fill(34, 431, 15, 5, 0xFFD7DCE6u);
    text(56, 428, "SLOT", SAVESTATE_MENU_LABEL);
    for (int i = 0; i < 12; ++i)
        for (int w = 0; w < 2; ++w) {
            if (i + w < 12) savestate_menu_put(135 + i + w, 427 + i, 0xFF5FA8FFu);
            if (11 - i - w >= 0) savestate_menu_put(135 + 11 - i - w, 427 + i, 0xFF5FA8FFu);
        }
    text(156, 428, "LOAD", action);
    outline(233, 427, 13, 13, 0xFFFF7EB6u);
    outline(234, 428, 11, 11, 0xFFFF7EB6u);
    text(254, 428, "SAVE", action);
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
            const int d = dx * dx + dy * dy;
            if (d <= 25) savestate_menu_put(337 + dx, 433 + dy, BAR);
            else if (d <= 64) savestate_menu_put(337 + dx, 433 + dy, 0xFFFF6B6Bu);
        }
    text(352, 428, "BACK", SAVESTATE_MENU_LABEL);
}

void savestate_menu_redraw() {
    ++s_redraws;
    s_savestate_menu_panel.assign(size_t(SAVESTATE_MENU_W) * SAVESTATE_MENU_H, 0xFF0F1118u);
    savestate_menu_fill(0, 0, SAVESTATE_MENU_W, 47, BAR);
    text(24, 16, "SAVE STATES", SAVESTATE_MENU_GOLD, 2);
    char key[64] = {};
    host_keymap_label(6, key, sizeof key);
    char line[96];
    std::snprintf(line, sizeof line, "%s MENU", key[0] ? key : "F7");
    text(432, 18, line, 0xFFB8BDC8u);
    s_savestate_menu_thumbs.assign(size_t(SAVESTATE_SLOT_COUNT) * THUMB_PIXELS, 0);
    for (int slot = 0; slot < SAVESTATE_SLOT_COUNT; ++slot)
        s_have_thumb[slot] = savestate_read_thumb(slot, &s_savestate_menu_thumbs[size_t(slot) * THUMB_PIXELS], SAVESTATE_THUMB_W,
                                                  SAVESTATE_THUMB_H);
    int first = s_selected - 1;
    if (first < 0) first = 0;
    if (first > 9) first = 9;
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, SAVESTATE_SLOT_COUNT);
    text(24, 42, line, 0xFF7F8796u);
    for (int i = 0; i < 3; ++i) draw_slot(first + i, 58 + 114 * i);
    savestate_menu_fill(0, 410, SAVESTATE_MENU_W, 70, BAR);
    draw_legend();
    if (s_unavailable[0]) text(32, 454, s_unavailable, SAVESTATE_MENU_GOLD);
    else text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u);
}

}  // namespace

int psx_savestate_menu_set_state(int open, int slot) {
    open = open ? 1 : 0;
    slot = slot < 0 ? 0 : slot > SAVESTATE_SLOT_COUNT - 1 ? SAVESTATE_SLOT_COUNT - 1 : slot;
    if (open != s_savestate_menu_open || slot != s_selected) s_dirty = 1;
    s_savestate_menu_open = open;
    s_selected = slot;
    return s_savestate_menu_open;
}

void psx_savestate_menu_set_unavailable(const char *text_in) {
    char next[sizeof s_unavailable];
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

int psx_savestate_menu_needs_present() { return s_savestate_menu_open; }

int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height) {
    if (!s_savestate_menu_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_dirty || s_savestate_menu_panel.empty()) {
        savestate_menu_redraw();
        s_dirty = 0;
    }
    if (pixels) *pixels = s_savestate_menu_panel.data();
    if (width) *width = SAVESTATE_MENU_W;
    if (height) *height = SAVESTATE_MENU_H;
    return 1;
}

u32 psx_savestate_menu_redraw_count() { return s_redraws; }
