/*
 * Finds emoji sequences in UTF-8 text and turns one sequence into an RGBA bitmap. The scan walks
 * the bytes through a bounds-checked cursor, measures one element at a time and joins elements
 * linked by a joiner into a single sequence. Rendering tries the flag sheet first when the text is
 * a two-letter flag with a drawn cell; other text goes to the system renderer, but only if a
 * one-time probe found it working. The probe's answer lives in two file-level flags that later
 * calls share.
 */
#include "lodren_emoji.h"

#include <cstdlib>

namespace {

// Both ends are inclusive, so a single code point is written with first equal to last.
struct Range {
    char32_t first;
    char32_t last;
};

// Code points drawn as emoji by themselves.
constexpr Range kEmojiBases[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points drawn as emoji only when U+FE0F asks for it.
constexpr Range kTextBases[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049}, {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328}, {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2}, {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604}, {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620}, {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666}, {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697}, {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1}, {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9}, {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709}, {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716}, {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747}, {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030}, {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

// Required after a code point from kTextBases, optional after one from kEmojiBases, where it is
// absorbed so that it does not stay behind as stray text.
constexpr char32_t kVariation16 = 0xFE0F;
constexpr char32_t kKeycap = 0x20E3;
// Handled only by the scan: element() stops before a joiner and knows nothing of what follows it.
constexpr char32_t kJoiner = 0x200D;
// Closes a tag run. It lies just outside the range tag() accepts, so the end can be told from the
// run itself.
constexpr char32_t kTagEnd = 0xE007F;

template <std::size_t N>
bool in(const Range (&ranges)[N], char32_t cp) {
    for (const Range &r : ranges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

// Twenty-six code points in alphabet order, which lets a letter be computed as an offset from
// 0x1F1E6.
bool regional(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
// These five also fall inside 0x1F300..0x1F64F of kEmojiBases, so a tone standing alone is an
// element too.
bool skin_tone(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool tag(char32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

// size is the number of bytes used, at least 1 even for malformed input, so a loop that advances
// by it always ends.
struct Decoded {
    char32_t cp;
    std::size_t size;
};

// No checks for overlong forms or range; anything malformed is one byte.
Decoded decode(const unsigned char *s, std::size_t left) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return {lead, 1};
    std::size_t extra;
    char32_t cp;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return {0xFFFD, 1};
    }
    // left counts the lead byte, so a three-byte form (extra 2) with left 2 is cut short and
    // refused before s[2] is read.
    if (extra >= left) return {0xFFFD, 1};
    for (std::size_t i = 1; i <= extra; ++i) {
        // Only the lead is given up here. In E2 41 the 41 is looked at again as a fresh character,
        // so a broken sequence does not swallow the text after it.
        if ((s[i] & 0xC0) != 0x80) return {0xFFFD, 1};
        // Each continuation byte adds six bits: F0 9F 98 80 goes 0, 0x1F, 0x7D8, 0x1F600.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return {cp, extra + 1};
}

struct Cursor {
    const unsigned char *text;
    std::size_t len;
    // The code point at pos, or none past the end.
    bool at(std::size_t pos, Decoded &out) const {
        if (pos >= len) return false;
        out = decode(text + pos, len - pos);
        return true;
    }
};

// The length of the emoji element at pos, 0 when none starts there.
std::size_t element(const Cursor &c, std::size_t pos) {
    Decoded d{};
    if (!c.at(pos, d)) return 0;
    std::size_t end = pos + d.size;
    const char32_t base = d.cp;
    Decoded next{};
    // Keycaps: the selector may be missing but U+20E3 may not, otherwise plain digits would count
    // as emoji. "1" FE0F 20E3 measures 1 + 3 + 3 = 7 bytes.
    if (base == '#' || base == '*' || (base >= '0' && base <= '9')) {
        if (c.at(end, next) && next.cp == kVariation16) end += next.size;
        if (!c.at(end, next) || next.cp != kKeycap) return 0;
        return end + next.size - pos;
    }
    // Most text is plain: nothing below U+00A9 but a keycap starts an element.
    if (base < 0xA9) return 0;
    // Indicators pair from the left. Three in a row give one element of 8 bytes, then a lone one
    // of 4.
    if (regional(base)) {
        if (c.at(end, next) && regional(next.cp)) end += next.size;
        return end - pos;
    }
    if (in(kEmojiBases, base)) {
        if (c.at(end, next) && next.cp == kVariation16) end += next.size;
        // A tone that is itself the base does not take a second tone, so two adjacent tones stay
        // two elements.
        if (!skin_tone(base) && c.at(end, next) && skin_tone(next.cp)) end += next.size;
        // A tag run belongs to the element only when it is closed.
        std::size_t tags = end;
        while (c.at(tags, next) && tag(next.cp)) tags += next.size;
        // Without the closing code point, end stays put and the tag characters are left outside
        // the element.
        if (tags > end && c.at(tags, next) && next.cp == kTagEnd) end = tags + next.size;
        return end - pos;
    }
    // Without the selector these are ordinary text: U+2764 alone gives 0, followed by U+FE0F it
    // gives 6 bytes.
    if (in(kTextBases, base)) {
        if (!c.at(end, next) || next.cp != kVariation16) return 0;
        end += next.size;
        if (c.at(end, next) && skin_tone(next.cp)) end += next.size;
        return end - pos;
    }
    return 0;
}

bool g_probed = false;
bool g_backend = false;

// Overwrites the record without freeing, so pixels it still holds must be released beforehand.
void clear(LodrenEmojiBitmap *out) {
    if (out) *out = LodrenEmojiBitmap{};
}

}  // namespace

// The outputs are written only on success. A start at or past len finds nothing, and one inside a
// character skips its remaining bytes one by one.
int lodren_emoji_scan(const char *text, std::size_t len, std::size_t start, std::size_t *out_offset,
                      std::size_t *out_length) {
    if (!text || !out_offset || !out_length) return 0;
    const Cursor c{reinterpret_cast<const unsigned char *>(text), len};
    for (std::size_t pos = start; pos < len;) {
        std::size_t size = element(c, pos);
        if (size == 0) {
            pos += decode(c.text + pos, len - pos).size;
            continue;
        }
        Decoded next{};
        while (c.at(pos + size, next) && next.cp == kJoiner) {
            const std::size_t joined = element(c, pos + size + next.size);
            // A joiner with no element after it is left out of the sequence. Two four-byte emoji
            // around a joiner give 4 + 3 + 4 = 11 bytes.
            if (joined == 0) break;
            size += next.size + joined;
        }
        *out_offset = pos;
        *out_length = size;
        return 1;
    }
    return 0;
}

// Two indicators of four bytes each make exactly 8. U+1F1EB U+1F1F7 are 5 and 17 past the first
// indicator, giving 'F' and 'R'.
int lodren_emoji_flags_code(const char *text, std::size_t len, char *first, char *second) {
    if (!text || len != 8) return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const Decoded a = decode(bytes, len);
    if (!regional(a.cp) || a.size != 4) return 0;
    const Decoded b = decode(bytes + 4, len - 4);
    if (!regional(b.cp) || b.size != 4) return 0;
    if (first) *first = char('A' + (a.cp - 0x1F1E6));
    if (second) *second = char('A' + (b.cp - 0x1F1E6));
    return 1;
}

// out is emptied before anything can fail. When the sheet has the flag its result is final; a flag
// without a drawn cell falls through to the backend.
int lodren_emoji_render(const char *text, std::size_t len, int px, LodrenEmojiBitmap *out) {
    clear(out);
    if (!out) return 0;
    char first = 0, second = 0;
    if (lodren_emoji_flags_code(text, len, &first, &second) && lodren_emoji_flags_has(first, second))
        return lodren_emoji_flags_render(first, second, px, out);
    if (!lodren_emoji_backend_available()) return 0;
    return lodren_emoji_render_win32(text, len, px, out);
}

// Releases only the pixels, not the record, and resets it so that a second call does nothing.
void lodren_emoji_free(LodrenEmojiBitmap *bitmap) {
    if (!bitmap) return;
    std::free(bitmap->pixels);
    *bitmap = LodrenEmojiBitmap{};
}

int lodren_emoji_backend_available() {
    if (!g_probed) {
        // Set before the probe runs and not reset afterwards, so a failed probe is not repeated
        // for each emoji.
        g_probed = true;
        LodrenEmojiBitmap probe{};
        g_backend = lodren_emoji_render_win32("\xF0\x9F\x98\x80", 4, 16, &probe) == 1;
        lodren_emoji_free(&probe);
    }
    return g_backend ? 1 : 0;
}

const char *lodren_emoji_backend_name() { return lodren_emoji_backend_available() ? "directwrite" : "none"; }

// No system colour emoji renderer on this platform: the font atlas's
// monochrome emoji stand in for everything but flags.
int lodren_emoji_render_win32(const char *, std::size_t, int, LodrenEmojiBitmap *out) {
    clear(out);
    return 0;
}

int lodren_emoji_render_freetype(const char *, std::size_t, int, LodrenEmojiBitmap *out) {
    clear(out);
    return 0;
}

const char *lodren_emoji_freetype_name() { return "none"; }
