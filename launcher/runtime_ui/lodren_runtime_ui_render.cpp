// The menu drawn into a caller's ARGB8888 image with rectangles and a 5x7
// bitmap font, for hosts that composite an overlay over the game picture.
#include <cctype>
#include <cstring>

#include "lodren_runtime_ui.h"
#include "lodren_runtime_ui_internal.h"

namespace {

// Draws the menu and the toast straight into the caller's pixels, with nothing kept between calls
// except the status countdown in the menu's state. The entry point checks the image, picks one
// whole-number scale and hands both on to the menu pass and then the toast pass. Text goes from
// wrapping through span cutting to single glyphs, and pixels are written in just one place, the
// rectangle fill, which clips to the image. Lengths in the layout are multiples of the scale, and
// later drawing covers earlier, so backgrounds must come before their text.
constexpr float INITIAL_DIM = 0.5882353f;  // 150 / 255

// Colours are 0xRRGGBB with a zero top byte; rect supplies the alpha. `text` is for idle rows,
// `bright` for selected labels and toast lines, `accent` for frames, the title, lit values and the
// status.
struct Palette {
    uint32_t rule, highlight, accent, panel, text, bright;
};

constexpr Palette PALETTE_PS{0x283147, 0x202C45, 0x2D7CFF, 0x121725, 0x7D89A2, 0xE8EBF5};
constexpr Palette PALETTE_GBA{0x342F52, 0x292545, 0x766CF0, 0x17152A, 0x8582A4, 0xEBEAF4};
constexpr Palette PALETTE_GBC{0x3B2943, 0x2D1F34, 0x9A5CFF, 0x1A121D, 0x97899E, 0xEEEAF0};
constexpr Palette PALETTE_GB{0x2D381F, 0x232C18, 0x9A5CFF, 0x141A0F, 0x8A9279, 0xE9ECDF};
constexpr Palette PALETTE_GE{0x25344B, 0x1F2C43, 0x16A1E6, 0x111725, 0x7E8AA3, 0xE9ECF5};
constexpr Palette PALETTE_NDS{0x343B44, 0x212A30, 0x5392EC, 0x13151A, 0x8E97A2, 0xEBEFF4};
constexpr Palette PALETTE_N64{0x34363B, 0x2C2E34, 0x3473DF, 0x181A1D, 0x898E97, 0xECEDF0};
constexpr Palette PALETTE_NES{0x33373C, 0x2C2F36, 0xE43127, 0x181B1E, 0x898E95, 0xEBEBED};
constexpr Palette PALETTE_DEFAULT{0x2B3550, 0x242F46, 0x9A5CFF, 0x131A28, 0x8690A8, 0xEBEDF6};

// Matches by prefix, ignoring case: "gba" and "GBA2" both give PALETTE_GBA, while "GBX" falls to
// PALETTE_GB. Each letter is read only if the one before it was not the terminator, so short names
// are never read past their end.
const Palette &palette_for(const char *theme) {
    if (!theme) return PALETTE_DEFAULT;
    const auto up = [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); };
    const char a = up(theme[0]);
    const char b = a ? up(theme[1]) : '\0';
    const char c = b ? up(theme[2]) : '\0';
    if (a == 'P' && b == 'S') return PALETTE_PS;
    if (a == 'G' && b == 'B') return c == 'A' ? PALETTE_GBA : c == 'C' ? PALETTE_GBC : PALETTE_GB;
    if (a == 'G' && b == 'E') return PALETTE_GE;
    if (a == 'N' && b == 'D' && c == 'S') return PALETTE_NDS;
    if (a == 'N' && b == '6' && c == '4') return PALETTE_N64;
    if (a == 'N' && b == 'E' && c == 'S') return PALETTE_NES;
    return PALETTE_DEFAULT;
}

// Seven rows of five columns, top row in bits 0-4, leftmost column the high bit of a row.
constexpr uint64_t glyph(const char (&r0)[6], const char (&r1)[6], const char (&r2)[6], const char (&r3)[6],
                         const char (&r4)[6], const char (&r5)[6], const char (&r6)[6]) {
    // The [6] in the parameter types admits just five columns plus the terminator, so a row of the
    // wrong length does not compile. As a top row, ".###." sets bits 3, 2 and 1, which is 0x0E;
    // the bottom right pixel is bit 34, hence the 64-bit type.
    const char *rows[7] = {r0, r1, r2, r3, r4, r5, r6};
    uint64_t bits = 0;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (rows[r][c] == '#') bits |= uint64_t(1) << (r * 5 + 4 - c);
    return bits;
}

// Looks like a question mark but differs from the real '?' in its third and fourth rows.
constexpr uint64_t FALLBACK = glyph(".###.", "#...#", "...#.", "..#..", "..#..", ".....", "..#..");

// Indexed by character code minus 32, so the order is fixed: 'A' is 65 and sits at index 33.
// Characters without a shape of their own hold FALLBACK to keep the later ones in place.
constexpr uint64_t FONT[64] = {
    glyph(".....", ".....", ".....", ".....", ".....", ".....", "....."),  // space
    glyph("..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."),  // !
    FALLBACK,                                                              // "
    glyph(".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."),  // #
    FALLBACK,                                                              // $
    glyph("##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"),  // %
    FALLBACK,                                                              // &
    glyph("..#..", "..#..", ".#...", ".....", ".....", ".....", "....."),  // '
    glyph("...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."),  // (
    glyph(".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."),  // )
    FALLBACK,                                                              // *
    glyph(".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."),  // +
    glyph(".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."),  // ,
    glyph(".....", ".....", ".....", "#####", ".....", ".....", "....."),  // -
    glyph(".....", ".....", ".....", ".....", ".....", ".##..", ".##.."),  // .
    glyph(".....", "....#", "...#.", "..#..", ".#...", "#....", "....."),  // /
    glyph(".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."),  // 0
    glyph("..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."),  // 1
    glyph(".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"),  // 2
    glyph("#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."),  // 3
    glyph("...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."),  // 4
    glyph("#####", "#....", "####.", "....#", "....#", "#...#", ".###."),  // 5
    glyph("..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."),  // 6
    glyph("#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."),  // 7
    glyph(".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."),  // 8
    glyph(".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."),  // 9
    glyph(".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."),  // :
    FALLBACK,                                                              // ;
    glyph("...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."),  // <
    glyph(".....", ".....", "#####", ".....", "#####", ".....", "....."),  // =
    glyph(".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."),  // >
    glyph(".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."),  // ?
    FALLBACK,                                                              // @
    glyph(".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),  // A
    glyph("####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."),  // B
    glyph(".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."),  // C
    glyph("###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."),  // D
    glyph("#####", "#....", "#....", "####.", "#....", "#....", "#####"),  // E
    glyph("#####", "#....", "#....", "####.", "#....", "#....", "#...."),  // F
    glyph(".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"),  // G
    glyph("#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),  // H
    glyph(".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."),  // I
    glyph("..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."),  // J
    glyph("#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"),  // K
    glyph("#....", "#....", "#....", "#....", "#....", "#....", "#####"),  // L
    glyph("#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"),  // M
    glyph("#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"),  // N
    glyph(".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."),  // O
    glyph("####.", "#...#", "#...#", "####.", "#....", "#....", "#...."),  // P
    glyph(".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"),  // Q
    glyph("####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"),  // R
    glyph(".####", "#....", "#....", ".###.", "....#", "....#", "####."),  // S
    glyph("#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."),  // T
    glyph("#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."),  // U
    glyph("#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."),  // V
    glyph("#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."),  // W
    glyph("#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"),  // X
    glyph("#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."),  // Y
    glyph("#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"),  // Z
    glyph(".###.", ".#...", ".#...", ".#...", ".#...", ".#...", ".###."),  // [
    FALLBACK,                                                              // backslash
    glyph(".###.", "...#.", "...#.", "...#.", "...#.", "...#.", ".###."),  // ]
    FALLBACK,                                                              // ^
    glyph(".....", ".....", ".....", ".....", ".....", ".....", "#####"),  // _
};

// Lower case is folded first, so 'a' (97) becomes 65 and shares the glyph at index 33. Codes below
// 32 or above 95 after that, such as '{', get FALLBACK.
uint64_t glyph_for(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    return c >= 32 && c <= 95 ? FONT[c - 32] : FALLBACK;
}

// `stride` is in bytes and may be larger than 4 * width, so a row must be reached through row()
// and not by indexing `pixels` with y * width.
struct Target {
    uint32_t *pixels;
    int width, height, stride;
    uint32_t *row(int y) const {
        return reinterpret_cast<uint32_t *>(reinterpret_cast<unsigned char *>(pixels) + size_t(y) * size_t(stride));
    }
};

// Fills the part of the rectangle that lies inside the image. Callers may pass positions off the
// image or sizes of zero or less; those draw nothing, and the drawing code above relies on this
// instead of clipping for itself.
void rect(const Target &t, int x, int y, int w, int h, uint32_t colour, int alpha) {
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    // The far edges are added in 64 bits so that a large x + w cannot overflow before it is
    // clipped.
    const long long x1l = (long long)x + w, y1l = (long long)y + h;
    const int x1 = x1l > t.width ? t.width : int(x1l), y1 = y1l > t.height ? t.height : int(y1l);
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t opaque = 0xFF000000u | colour;
    if (alpha >= 255) {
        for (int py = y0; py < y1; ++py) {
            uint32_t *p = t.row(py);
            for (int px = x0; px < x1; ++px) p[px] = opaque;
        }
        return;
    }
    // (colour * alpha + old * (255 - alpha)) / 255 per channel, red and blue
    // side by side in 16-bit lanes; x / 255 is (x + 1 + (x >> 8)) >> 8 for x <= 65025.
    const uint32_t a = alpha < 0 ? 0 : uint32_t(alpha), keep = 255 - a;
    const uint32_t colour_rb = (colour & 0x00FF00FFu) * a, colour_g = ((colour >> 8) & 0xFF) * a;
    for (int py = y0; py < y1; ++py) {
        uint32_t *p = t.row(py);
        for (int px = x0; px < x1; ++px) {
            const uint32_t old = p[px];
            uint32_t rb = (old & 0x00FF00FFu) * keep + colour_rb;
            uint32_t g = ((old >> 8) & 0xFF) * keep + colour_g;
            // The mask drops the bits that the shift moves in from the neighbouring lane. For a
            // colour channel of 255 at alpha 128 over 0, the sum is 32640 and (32640 + 1 + 127) >>
            // 8 gives 128.
            rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
            g = (g + 1 + (g >> 8)) >> 8;
            // The result is written fully opaque whatever alpha the old pixel had; only its colour
            // takes part in the blend.
            p[px] = 0xFF000000u | rb | (g << 8);
        }
    }
}

// The frame lies wholly inside the w by h box, so it covers the rim of a panel filled with the
// same rectangle and must be drawn after it. The side bars leave out the corners, which the top
// and bottom bars already cover.
void outline(const Target &t, int x, int y, int w, int h, int thickness, uint32_t colour) {
    rect(t, x, y, w, thickness, colour, 255);
    rect(t, x, y + h - thickness, w, thickness, colour, 255);
    rect(t, x, y + thickness, thickness, h - 2 * thickness, colour, 255);
    rect(t, x + w - thickness, y + thickness, thickness, h - 2 * thickness, colour, 255);
}

// Bytes of 128 and above take no cell, as draw_span and wrap skip them too. All three must agree,
// or measured widths and drawn text would drift apart.
int cell_count(const char *text, size_t length) {
    int n = 0;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) < 128) ++n;
    return n;
}

// A cell is five columns and a gap, and the gap after the last glyph is counted as well: "OK" at
// scale 2 measures 24 pixels though its last column ends at 22.
int text_width(const char *text, int scale) { return cell_count(text, std::strlen(text)) * 6 * scale; }

void draw_glyph(const Target &t, int x, int y, int scale, uint32_t colour, unsigned char c) {
    const uint64_t bits = glyph_for(c);
    for (int r = 0; r < 7; ++r)
        for (int col = 0; col < 5; ++col)
            if (bits & (uint64_t(1) << (r * 5 + 4 - col)))
                rect(t, x + col * scale, y + r * scale, scale, scale, colour, 255);
}

// `length` bytes of text from x. A text whose last glyph would pass the
// right limit is cut with "..." ending within the limit, so that no cut
// goes unmarked.
void draw_span(const Target &t, int x, int y, int scale, uint32_t colour, const char *text, size_t length,
               int right_limit) {
    const int cells = cell_count(text, length), advance = 6 * scale;
    // Adding one scale back allows for the last glyph needing no gap after it. With x = 0, a limit
    // of 29 and scale 1, this gives 30 / 6 = 5 glyphs, the fifth ending exactly at 29.
    const int room = right_limit - x + scale < 0 ? 0 : (right_limit - x + scale) / advance;
    const bool cut = cells > room;
    // Three cells are set aside for the dots: eight glyphs in a room of five keep two and add
    // "...". With room below three, `keep` is zero or negative, no letters are drawn, and only as
    // many dots as fit.
    int keep = cut ? room - 3 : cells;
    for (size_t i = 0; i < length && keep > 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Skipped without using up `keep`, since cell_count did not count this byte either.
        if (c >= 128) continue;
        draw_glyph(t, x, y, scale, colour, c);
        x += advance;
        --keep;
    }
    if (!cut) return;
    for (int dot = 0; dot < 3 && dot < room; ++dot, x += advance) draw_glyph(t, x, y, scale, colour, '.');
}

void draw_text(const Target &t, int x, int y, int scale, uint32_t colour, const char *text, int right_limit) {
    draw_span(t, x, y, scale, colour, text, std::strlen(text), right_limit);
}

// A text in lines of at most `columns` glyphs, broken after the last space
// that fits (the spaces at a break take no room), a word longer than a line
// broken inside. When more lines would be needed than `max_lines`, the last
// one runs on to the end of the text, and draw_span cuts it with the mark.
constexpr int WRAP_LINES = 16;
// The starts point into the text given to wrap and are not terminated at the line's end, so that
// text must outlive this and each start needs its length.
struct Lines {
    const char *start[WRAP_LINES];
    size_t length[WRAP_LINES];
    int count;
};

// An empty text gives a count of zero, which callers must handle when they reserve room for at
// least one line.
Lines wrap(const char *text, int columns, int max_lines) {
    Lines lines{};
    // At least one column, so that a glyph fits on each line and the scan moves forward through
    // the text.
    if (columns < 1) columns = 1;
    if (max_lines > WRAP_LINES) max_lines = WRAP_LINES;
    if (max_lines < 1) max_lines = 1;
    const char *at = text;
    while (*at && lines.count < max_lines) {
        const char *end = at, *space = nullptr;
        for (int cells = 0; *end; ++end) {
            const unsigned char c = static_cast<unsigned char>(*end);
            if (c >= 128) continue;
            // Tested before the glyph is counted, so `end` stops on the first glyph that does not
            // fit, or on the terminator if the rest fits.
            if (cells == columns) break;
            if (c == ' ') space = end;
            ++cells;
        }
        const char *next = end;
        // Steps back to the last space only when the stop falls inside a word. "ABC DEF GHI" in
        // eight columns stops at 'G' and breaks at the space before it, giving "ABC DEF" and then
        // "GHI". A space at the line's very start is no break, as it would leave the line empty.
        if (*end && *end != ' ' && space && space > at) next = end = space;
        while (*next == ' ') ++next;
        // Text remains but no line does, so this one takes all of it; the excess length is what
        // makes draw_span add its dots.
        if (*next && lines.count == max_lines - 1) end = at + std::strlen(at);
        while (end > at && end[-1] == ' ') --end;
        lines.start[lines.count] = at;
        lines.length[lines.count] = size_t(end - at);
        ++lines.count;
        at = next;
    }
    return lines;
}

// Needs no menu to be open and takes its position from the image alone, centred near the top.
void render_toast_argb(const LodrenRuntimeUi *ui, const Target &t, int s) {
    const Palette &pal = palette_for(ui->theme);
    char body[320];
    // A copy, because the splitting below overwrites line feeds with terminators and the menu's
    // state is const here. `lines` points into it until the last line is drawn.
    std::memcpy(body, ui->toast_body, sizeof body - 1);
    body[sizeof body - 1] = '\0';

    constexpr int MAX_LINES = 8;
    const char *lines[MAX_LINES];
    int count = 0;
    const bool titled = ui->toast_title[0] != '\0';
    // The title uses one of the eight places, leaving seven for the body; further body lines are
    // dropped.
    if (titled) lines[count++] = ui->toast_title;
    // An empty remainder ends the list: a final line feed adds no line, an
    // empty line between two others stays.
    for (char *line = body; *line && count < MAX_LINES;) {
        char *feed = std::strchr(line, '\n');
        lines[count++] = line;
        if (!feed) break;
        *feed = '\0';
        line = feed + 1;
    }
    if (count == 0) return;

    int widest = 0;
    for (int i = 0; i < count; ++i) {
        const int w = text_width(lines[i], s);
        if (w > widest) widest = w;
    }
    int box_w = widest + 8 * s;
    // Leaves at least one scaled pixel free on each side of the image; lines that no longer fit
    // are then cut by draw_text at the inner margin.
    if (box_w > t.width - 2 * s) box_w = t.width - 2 * s;
    // Nine scaled rows per line are seven of glyph and two of gap. Text starts 4 * s below the
    // box's top, and the 6 * s added here leaves 4 * s under the last glyph: one line at scale 1
    // spans rows 8 to 14 in a box from 4 to 18.
    const int box_h = count * 9 * s + 6 * s;
    const int box_x = (t.width - box_w) / 2, box_y = 4 * s;
    rect(t, box_x, box_y, box_w, box_h, pal.panel, int(230.0f * ui->backdrop_opacity));
    // Half the scale, but never zero, which would make the frame vanish at scale 1.
    outline(t, box_x, box_y, box_w, box_h, s == 1 ? 1 : s / 2, pal.accent);
    for (int i = 0; i < count; ++i)
        draw_text(t, box_x + 4 * s, 8 * s + 9 * s * i, s, i == 0 && titled ? pal.accent : pal.bright, lines[i],
                  box_x + box_w - 4 * s);
}

// Lays the page out from both ends: the title and rule go down from the top, the footer and status
// up from the bottom, and the rows get what is left. All heights must therefore be known before
// the first row is drawn.
void render_menu(LodrenRuntimeUi *ui, const Target &t, int s) {
    const Palette &pal = palette_for(ui->theme);
    const int width = t.width, height = t.height;

    // INITIAL_DIM maps to an alpha of 130 and half of it to 65. The limit is applied before the
    // conversion because a double too large for int has no defined result.
    const double dim_alpha = 130.0 * double(ui->backdrop_dim) / double(INITIAL_DIM);
    rect(t, 0, 0, width, height, 0x000000, dim_alpha >= 255.0 ? 255 : int(dim_alpha));

    // At a scale of s the image is normally at least 256 * s wide, which leaves exactly 244 * s or
    // more. The second case matters when the scale was raised to 1 for a narrower image.
    const int panel_w = 244 * s < width - 12 * s ? 244 * s : width - 12 * s;
    const int panel_h = height - 12 * s;
    const int panel_x = (width - panel_w) / 2, panel_y = 6 * s;
    rect(t, panel_x, panel_y, panel_w, panel_h, pal.panel, int(238.0f * ui->backdrop_opacity));
    outline(t, panel_x, panel_y, panel_w, panel_h, s, pal.accent);
    const int left = panel_x + 8 * s, right = panel_x + panel_w - 8 * s;

    const char *title = ui->title ? ui->title : "Settings";
    draw_text(t, left, 14 * s, s, pal.accent, title, right);
    char page_title[256];
    const char *second = ui->subtitle ? ui->subtitle : "";
    // Inside a folder the page's title takes the subtitle's place; a section's top page and the
    // section list keep the subtitle.
    if (ui->in_section && ui->folder[0]) {
        lodren_runtime_ui_page_title(ui, page_title, sizeof page_title);
        second = page_title;
    }
    int moved = 0;
    if (second[0]) {
        const int second_w = text_width(second, s);
        // Title and second text share a line only with a gap of 4 * s between them. At scale 1 the
        // panel has 228 pixels for them: 20 and 17 glyphs need 226 and fit, 20 and 18 need 232, so
        // the second text and all rows below move down by 10.
        if (text_width(title, s) + 4 * s + second_w > panel_w - 16 * s) moved = 10 * s;
        // Right-aligned, but never starting left of the margin, so an overlong text loses its end
        // and not its beginning.
        const int x = right - second_w < left ? left : right - second_w;
        draw_text(t, x, 14 * s + moved, s, pal.text, second, right);
    }
    const int rule_w = panel_w - 16 * s;
    rect(t, left, 30 * s + moved, rule_w, s, pal.rule, 255);

    const int first_line = 38 * s + moved, pitch = 15 * s;
    const bool in_section = ui->in_section && ui->section < ui->section_count;
    // A section index out of range gives zero rows instead of reading past the section list.
    const uint64_t count = in_section ? lodren_runtime_ui_page_entry_count(ui) : ui->in_section ? 0 : ui->section_count;
    const uint64_t selected = ui->in_section ? ui->row : ui->section;

    // The footer's text, wrapped to the panel, and the status's lines
    // (one kept free while there is none) decide where the rows end; both
    // together leave room for one row.
    const char *footer = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (in_section && selected < count) {
        char name[96];
        const LodrenRuntimeUiItem *item = lodren_runtime_ui_page_entry(ui, selected, name, sizeof name);
        // The selected item's help replaces the key hints; an item without help keeps them, and a
        // null item means a folder, which gets its own hint.
        if (item && item->help && item->help[0])
            footer = item->help;
        else if (!item)
            footer = "ENTER OPEN  ESC BACK";
    }
    // The same sum as in draw_span, so a line wrapped to this many columns fits there uncut: 228
    // pixels at scale 1 give 229 / 6 = 38.
    const int columns = (rule_w + s) / (6 * s);
    // Counts the extra text lines that fit once one footer line, one status line and one row have
    // their place. At height 224, scale 1 and an unmoved header it is (224 - 34 - 38 - 15) / 9 =
    // 15.
    int spare = (height - 34 * s - first_line - pitch) / (9 * s);
    if (spare < 0) spare = 0;
    const bool status = ui->status_frames > 0;
    const Lines status_lines = wrap(status ? ui->status : "", columns, 1 + spare);
    const int status_count = status_lines.count > 1 ? status_lines.count : 1;
    // The status has first claim on the spare lines and the footer gets the rest, still at least
    // one line.
    const Lines footer_lines = wrap(footer, columns, 1 + spare - (status_count - 1));
    const int footer_count = footer_lines.count > 1 ? footer_lines.count : 1;
    // With one line each at height 224 and scale 1 this is 190, leaving (190 - 38) / 15 = 10 rows;
    // a second footer line moves it to 181 and leaves 9.
    const int footer_top = height - 34 * s - 9 * s * (footer_count - 1 + status_count - 1);

    int visible = (footer_top - first_line) / pitch;
    // Even a very short image shows the selected row. Zero would scroll just past it, and a
    // negative number would become huge in the unsigned arithmetic below.
    if (visible < 1) visible = 1;
    // The scroll position is worked out anew from the selection: with 10 visible rows and row 12
    // selected, rows 3 to 12 are shown.
    const uint64_t first = selected < uint64_t(visible) ? 0 : selected - uint64_t(visible) + 1;

    for (uint64_t r = first; r < count && r < first + uint64_t(visible); ++r) {
        const int y = first_line + int(r - first) * pitch;
        const bool is_selected = r == selected;
        // The bar is as high as the row pitch and starts 3 * s above the glyphs, so it fills its
        // row without touching the next. It must precede the row's text.
        if (is_selected) rect(t, panel_x + 4 * s, y - 3 * s, panel_w - 8 * s, 15 * s, pal.highlight, 255);
        char name[96];
        const LodrenRuntimeUiItem *item = nullptr;
        if (in_section) {
            item = lodren_runtime_ui_page_entry(ui, r, name, sizeof name);
        } else {
            std::strncpy(name, ui->sections[r], sizeof name - 1);
            // strncpy writes no terminator when the section's name fills the buffer.
            name[sizeof name - 1] = '\0';
        }
        // Section and folder rows have no value, just a ">" whose five columns end exactly at the
        // right margin.
        if (!item) {
            draw_text(t, left, y, s, is_selected ? pal.bright : pal.text, name, right - 12 * s);
            draw_text(t, right - 5 * s, y, s, is_selected ? pal.accent : pal.text, ">", right);
            continue;
        }
        char value[96];
        lodren_runtime_ui_detail::value_text(ui, item, false, value, sizeof value);
        // The value is placed first and the label is cut 8 * s before it, so a long label never
        // runs into its value.
        const int value_x = right - text_width(value, s);
        // A disabled item can be selected and gets the bar, but its label and value keep the idle
        // colour.
        const bool lit = is_selected && lodren_runtime_ui_item_enabled(ui, item);
        draw_text(t, value_x, y, s, lit ? pal.accent : pal.text, value, right);
        draw_text(t, left, y, s, lit ? pal.bright : pal.text, item->label ? item->label : "", value_x - 8 * s);
    }

    if (rule_w >= 1) rect(t, left, footer_top - 4 * s, rule_w, s, pal.rule, 255);
    for (int i = 0; i < footer_lines.count; ++i)
        draw_span(t, left, footer_top + 3 * s + 9 * s * i, s, pal.text, footer_lines.start[i], footer_lines.length[i],
                  right);

    if (status) {
        for (int i = 0; i < status_lines.count; ++i) {
            const int w = cell_count(status_lines.start[i], status_lines.length[i]) * 6 * s;
            const int x = right - w < left ? left : right - w;
            // The last line stays at a fixed height and earlier ones stack upwards, into the room
            // that footer_top left for them.
            draw_span(t, x, height - 18 * s - 9 * s * (status_lines.count - 1 - i), s, pal.accent,
                      status_lines.start[i], status_lines.length[i], right);
        }
        // Counted per drawn frame of the open menu, so a status does not run down while the menu
        // is closed. A count of 1 still shows the text in this call.
        --ui->status_frames;
    }
}

}  // namespace

extern "C" void lodren_runtime_ui_render_argb8888(LodrenRuntimeUi *ui, uint32_t *pixels, int width, int height,
                                                  int bytes_per_row) {
    // The row length is compared in 64 bits, so 4 * width cannot overflow; this also turns away
    // negative strides, which Target::row could not handle.
    if (!ui || !pixels || width <= 0 || height <= 0 || (long long)bytes_per_row < 4LL * width) return;
    const Target target{pixels, width, height, bytes_per_row};
    // By the height, and no larger than leaves the panel its width.
    int s = height / 224 < width / 256 ? height / 224 : width / 256;
    // Images under 224 rows or 256 columns are still drawn at scale 1, with rect clipping what
    // falls outside. A 1920 by 1080 image gets the smaller of 7 and 4, so 4.
    if (s < 1) s = 1;
    if (ui->open) render_menu(ui, target, s);
    // Drawn last so that it lies over an open menu.
    if (lodren_runtime_ui_toast_visible(ui)) render_toast_argb(ui, target, s);
}

// Goes through the same lookup as the drawing, so lower case returns the capital's bits and
// unknown characters return FALLBACK.
extern "C" uint64_t lodren_runtime_ui_glyph(unsigned char c) { return glyph_for(c); }
