// The emoji sprite cache, the display and source forms of text, the atlas
// source that serves the sprites, the chat panel and the country flags.
#include "launcher_emoji.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui_internal.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"
#include "lodren_moderation.h"

// A sprite's place in this vector fixes its code point: entry 0 is U+F0000, entry 1 is U+F0001.
// Entries are only appended, or all dropped together by emoji_cache_reset, because removing or
// reordering one would change what display texts already handed out mean.
std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int, EmojiSequenceHash, std::equal_to<>> g_emoji_lookup;
int g_emoji_px = 0;
// Sum of the sizes of all the sprites' pixel buffers; every place that replaces or clears a buffer
// must adjust it, as the cache limit is checked against it.
std::size_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

namespace emoji_impl {

EmojiRenderFn s_render = nullptr;

int render(const char *sequence, std::size_t length, int px, LodrenEmojiBitmap *out) {
    return (s_render ? s_render : lodren_emoji_render)(sequence, length, px, out);
}

// Renders into the sprite; true when it has pixels.
bool fill(EmojiSprite &sprite, int px) {
    // The bitmap starts zeroed so that it can be handed to lodren_emoji_free on the failure path
    // too. On failure the sprite keeps whatever pixels it had, and the caller decides whether they
    // may stay.
    LodrenEmojiBitmap bitmap{};
    if (!render(sprite.sequence.data(), sprite.sequence.size(), px, &bitmap) || !bitmap.pixels ||
        bitmap.width <= 0 || bitmap.height <= 0) {
        lodren_emoji_free(&bitmap);
        return false;
    }
    const std::size_t bytes = std::size_t(bitmap.width) * std::size_t(bitmap.height) * 4;
    // The old buffer's size comes off before the new one is added, so rendering a sprite again at
    // another size doesn't count it twice.
    g_emoji_sprite_bytes -= sprite.pixels.size();
    sprite.pixels.assign(bitmap.pixels, bitmap.pixels + bytes);
    sprite.width = bitmap.width;
    sprite.height = bitmap.height;
    sprite.has_pixels = true;
    g_emoji_sprite_bytes += bytes;
    g_emoji_atlas_dirty = true;
    lodren_emoji_free(&bitmap);
    return true;
}

// The code point shown for a sequence, or -1 to keep its bytes.
int32_t codepoint_for(std::string_view sequence) {
    // A sequence that failed to render is found here as well and answers -1 at once, so it isn't
    // rendered again on each frame that shows it.
    if (auto it = g_emoji_lookup.find(sequence); it != g_emoji_lookup.end()) {
        const EmojiSprite &sprite = g_emoji_sprites[std::size_t(it->second)];
        return sprite.has_pixels ? sprite.codepoint : -1;
    }
    // The limits are tested before rendering, so the last sprite let in may carry the byte total
    // past its limit. From then on new sequences keep their own bytes, while those already cached
    // still get their code points.
    if (g_emoji_sprites.size() >= kEmojiMaxSprites || g_emoji_sprite_bytes > kEmojiMaxSpriteBytes) return -1;
    EmojiSprite sprite;
    sprite.sequence.assign(sequence);
    sprite.codepoint = kEmojiFirstCodepoint + int32_t(g_emoji_sprites.size());
    const bool ok = fill(sprite, g_emoji_px);
    // The entry is stored even when rendering failed, which keeps indexes and code points in step.
    // The lookup copies the sequence first, since the next line moves the sprite away.
    g_emoji_lookup.emplace(sprite.sequence, int(g_emoji_sprites.size()));
    g_emoji_sprites.push_back(std::move(sprite));
    return ok ? g_emoji_sprites.back().codepoint : -1;
}

// Bytes of the UTF-8 sequence led by `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
    // Values below 0xC0 are ASCII or continuation bytes; both count as one byte, so a caller
    // always moves forward.
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    return 1;
}

// Copies up to the room left, never ending inside a UTF-8 sequence.
void append_cut(char *out, std::size_t out_size, std::size_t &n, const char *from, std::size_t count) {
    // Needs n below out_size, or the subtraction wraps. One byte is held back for the terminator.
    // If the cut would fall inside a sequence, the loop below backs up to its lead byte: two-byte
    // "é" with room for one byte copies nothing.
    const std::size_t room = out_size - 1 - n;
    if (count > room) {
        count = room;
        while (count > 0 && (static_cast<unsigned char>(from[count]) & 0xC0) == 0x80) --count;
    }
    std::memcpy(out + n, from, count);
    n += count;
}

// Decodes one four-byte UTF-8 sequence and returns its sprite index, or -1 if it isn't one of
// ours. F3 B0 80 81 decodes to U+F0001 and gives index 1, provided two sprites exist. Whether the
// sprite has pixels doesn't matter here, so a text can still be restored after its sprite lost
// them.
int32_t sprite_of_display(const unsigned char *p, std::size_t left) {
    if (left < 4 || p[0] < 0xF0 || p[0] > 0xF4) return -1;
    for (int i = 1; i < 4; ++i)
        if ((p[i] & 0xC0) != 0x80) return -1;
    const int32_t cp = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    const int32_t index = cp - kEmojiFirstCodepoint;
    return index >= 0 && index < int32_t(g_emoji_sprites.size()) ? index : -1;
}

}  // namespace emoji_impl

// Sprites already cached keep their pixels; the new renderer serves sequences not seen yet, and
// the others after a reset or a size change.
void emoji_set_renderer(EmojiRenderFn render) { emoji_impl::s_render = render; }

// Display texts made before the reset can no longer be restored, because their code points lose
// their sequences. The pixel size and the renderer stay as they are.
void emoji_cache_reset() {
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
}

void emoji_set_px(int px) {
    if (px == g_emoji_px) return;
    g_emoji_px = px;
    // Zero or less only switches substitution off. The sprites stay, and the next positive size
    // renders them again, even if it is the size used before.
    if (px <= 0) return;
    for (EmojiSprite &sprite : g_emoji_sprites) {
        sprite.glyph = -1;
        // A sequence that no longer renders loses its pixels of the old size but keeps its entry,
        // so the code points of the sprites after it don't shift.
        if (!emoji_impl::fill(sprite, px) && sprite.has_pixels) {
            g_emoji_sprite_bytes -= sprite.pixels.size();
            sprite.pixels.clear();
            sprite.has_pixels = false;
        }
    }
    g_emoji_atlas_dirty = true;
}

void emoji_display(const char *text, char *out, std::size_t out_size) {
    using namespace emoji_impl;
    if (!out || out_size == 0) return;
    out[0] = '\0';
    if (!text) return;
    const std::size_t len = std::strlen(text);
    std::size_t pos = 0, n = 0;
    while (pos < len && n + 1 < out_size) {
        std::size_t start = 0, length = 0;
        // The scan reports the next emoji at or after pos. The plain text before it is copied
        // first, and when there is none left the rest of the text goes out in one piece.
        if (!lodren_emoji_scan(text, len, pos, &start, &length)) {
            append_cut(out, out_size, n, text + pos, len - pos);
            break;
        }
        append_cut(out, out_size, n, text + pos, start - pos);
        const int32_t cp = g_emoji_px > 0 ? codepoint_for(std::string_view(text + start, length)) : -1;
        if (cp < 0) {
            append_cut(out, out_size, n, text + start, length);
        } else {
            // The four bytes and the terminator must fit together, so a code point is written
            // whole or the text ends before it.
            if (n + 4 + 1 > out_size) break;
            out[n++] = char(0xF0 | (cp >> 18));
            out[n++] = char(0x80 | ((cp >> 12) & 0x3F));
            out[n++] = char(0x80 | ((cp >> 6) & 0x3F));
            out[n++] = char(0x80 | (cp & 0x3F));
        }
        pos = start + length;
    }
    out[n] = '\0';
}

void emoji_restore(const char *display, char out[1024]) {
    using namespace emoji_impl;
    std::size_t n = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(display ? display : "");
    std::size_t left = std::strlen(reinterpret_cast<const char *>(p));
    while (left > 0) {
        std::string_view piece;
        std::size_t step = 0;
        // One display glyph stands for four bytes but may restore to more, for instance eight for
        // a flag. The source can therefore reach its limit although the display text is shorter
        // than that.
        if (const int32_t index = sprite_of_display(p, left); index >= 0) {
            piece = g_emoji_sprites[std::size_t(index)].sequence;
            step = 4;
        } else {
            step = utf8_length(p[0]);
            // A truncated or malformed sequence is copied one byte at a time, which keeps odd
            // input unchanged and never reads past the end.
            bool whole = step <= left;
            for (std::size_t i = 1; whole && i < step; ++i) whole = (p[i] & 0xC0) == 0x80;
            if (!whole) step = 1;
            piece = std::string_view(reinterpret_cast<const char *>(p), step);
        }
        // Stops before a piece that doesn't fit, so an emoji sequence is never cut in half.
        if (n + piece.size() > 1023) break;
        std::memcpy(out + n, piece.data(), piece.size());
        n += piece.size();
        p += step;
        left -= step;
    }
    out[n] = '\0';
}

int emoji_input_callback(ImGuiInputTextCallbackData *data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char source[1024], display[1024];
    // The buffer may mix glyphs from earlier edits with emoji just typed. Restoring everything to
    // source form and converting it again handles both alike, and text that comes out unchanged is
    // left alone along with its cursor and selection.
    emoji_restore(data->Buf, source);
    emoji_display(source, display, sizeof display);
    if (std::strcmp(display, data->Buf) == 0) return 0;
    const int display_len = int(std::strlen(display));
    if (display_len >= data->BufSize) return 0;
    char head[1024];
    // The new cursor position is the converted length of the text before the old one. With "hi "
    // and an eight-byte flag before the cursor, offset 11 becomes 7 once the flag is a four-byte
    // glyph.
    const int keep = std::min(std::min(data->CursorPos, data->BufTextLen), 1023);
    std::memcpy(head, data->Buf, std::size_t(keep));
    head[keep] = '\0';
    char head_source[1024], head_display[1024];
    emoji_restore(head, head_source);
    emoji_display(head_source, head_display, sizeof head_display);
    const int cursor = int(std::strlen(head_display));
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, display);
    // Set after the edit, because DeleteChars and InsertChars move the cursor themselves.
    data->CursorPos = data->SelectionStart = data->SelectionEnd = cursor;
    return 0;
}

// The atlas source: a glyph for every sprite with pixels, its own advance
// plus one pixel, centred on the line.
namespace emoji_impl {

const EmojiSprite *sprite_of(ImWchar codepoint) {
    // Computed in 64 signed bits, so a code point below the range gives a negative index instead
    // of wrapping round to a large one.
    const int64_t index = int64_t(codepoint) - kEmojiFirstCodepoint;
    if (index < 0 || index >= int64_t(g_emoji_sprites.size())) return nullptr;
    const EmojiSprite &sprite = g_emoji_sprites[std::size_t(index)];
    return sprite.has_pixels ? &sprite : nullptr;
}

bool contains(ImFontAtlas *, ImFontConfig *, ImWchar codepoint) { return sprite_of(codepoint) != nullptr; }

bool load_glyph(ImFontAtlas *atlas, ImFontConfig *src, ImFontBaked *baked, void *, ImWchar codepoint,
                ImFontGlyph *out_glyph, float *out_advance_x) {
    const EmojiSprite *sprite = sprite_of(codepoint);
    if (!sprite) return false;
    // Sprites are rendered at g_emoji_px, but the font may be baked at another size. A
    // 20-pixel-wide sprite rendered at 20 and baked at 30 gets scale 1.5 and an advance of 31.5.
    const float scale = g_emoji_px > 0 ? baked->Size / float(g_emoji_px) : 1.0f;
    const float advance = (float(sprite->width) + 1.0f) * scale;
    // With out_advance_x set, Dear ImGui wants only the advance, so no atlas space is taken and
    // out_glyph isn't touched.
    if (out_advance_x) {
        *out_advance_x = advance;
        return true;
    }
    out_glyph->Codepoint = codepoint;
    out_glyph->AdvanceX = advance;
    const ImFontAtlasRectId pack = ImFontAtlasPackAddRect(atlas, sprite->width, sprite->height);
    if (pack == ImFontAtlasRectId_Invalid) return false;
    ImTextureRect *r = ImFontAtlasPackGetRect(atlas, pack);
    const float w = float(sprite->width) * scale, h = float(sprite->height) * scale;
    out_glyph->X0 = 0.0f;
    // Centres the sprite on the line at a whole pixel: a height of 24 in a size of 30 starts at 3.
    out_glyph->Y0 = std::round((baked->Size - h) * 0.5f);
    out_glyph->X1 = w;
    out_glyph->Y1 = out_glyph->Y0 + h;
    out_glyph->Visible = true;
    // Marks the bitmap as having its own colours, so the text colour doesn't tint it.
    out_glyph->Colored = true;
    out_glyph->PackId = pack;
    ImFontAtlasBakedSetFontGlyphBitmap(atlas, baked, src, out_glyph, r, sprite->pixels.data(), ImTextureFormat_RGBA32,
                                       sprite->width * 4);
    // Reached only after a full bake; an advance query or a full atlas leaves the field as it was.
    g_emoji_sprites[std::size_t(int64_t(codepoint) - kEmojiFirstCodepoint)].glyph = int32_t(codepoint);
    return true;
}

}  // namespace emoji_impl

const ImFontLoader *emoji_font_loader() {
    // Static because the atlas keeps the pointer to the loader for as long as it uses the font
    // source.
    static ImFontLoader loader = [] {
        ImFontLoader l;
        l.Name = "vexilcast emoji sprites";
        l.FontSrcContainsGlyph = emoji_impl::contains;
        l.FontBakedLoadGlyph = emoji_impl::load_glyph;
        return l;
    }();
    return &loader;
}

void emoji_add_font_source(ImFontAtlas *atlas, float size_px) {
    ImFontConfig config;
    // Merging needs a font already in the atlas, so the text font has to be added before this
    // call.
    config.MergeMode = true;
    config.SizePixels = size_px;
    config.FontLoader = emoji_font_loader();
    config.FontDataOwnedByAtlas = true;
    std::snprintf(config.Name, sizeof config.Name, "emoji sprites");
    atlas->AddFont(&config);
    g_emoji_atlas_dirty = false;
}

// Chat panel.
bool chat_submit(LauncherModel *m, const ChatPanelIo &io, char input[256], const char *failure_text) {
    // Only spaces are trimmed, and text of nothing but spaces is not sent. "  hi " goes out as
    // "hi"; should sending fail, the box holds "  hi" for another try.
    std::size_t end = std::strlen(input);
    std::size_t begin = 0;
    while (begin < end && input[begin] == ' ') ++begin;
    if (begin == end) return false;
    while (end > begin && input[end - 1] == ' ') --end;
    input[end] = '\0';
    char source[1024];
    // The other side has to receive real emoji sequences, as the private code points mean
    // something only to this run's cache.
    emoji_restore(input + begin, source);
    if (!io.send) return false;
    if (io.send(io.user, source) != 0) {
        launcher_view::put(m->np_status, failure_text);
        return false;
    }
    input[0] = '\0';
    return true;
}

void draw_chat_panel(LauncherModel *m, const LauncherTheme &theme, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *failure_text,
                     char input[256], uint32_t *last_sequence, bool *refocus) {
    using namespace launcher_view;
    ImGui::PushID(id);
    colored(theme.accent_alt, title);
    // Leaves room for the input row below the log, but never makes the log lower than 80 pixels.
    const float log_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.0f));
    ImGui::BeginChild("##chat_log", ImVec2(-1, log_h), ImGuiChildFlags_Borders);
    ImGui::PushTextWrapPos(0.0f);
    const int count = io.count ? io.count(io.user) : 0;
    if (count <= 0) colored(theme.text_muted, empty_text);
    uint32_t last = 0;
    for (int i = 0; i < count && io.get; ++i) {
        LodrenLauncherCNetplayChatLine line{};
        if (!io.get(io.user, i, &line)) continue;
        // Terminates the fields here, so the string calls below don't depend on the callback
        // having done it.
        line.author[sizeof line.author - 1] = line.message_id[sizeof line.message_id - 1] = '\0';
        line.author_id[sizeof line.author_id - 1] = line.text[sizeof line.text - 1] = '\0';
        // Taken before the ignore check, so a hidden line from an ignored player still counts as
        // the newest one.
        last = uint32_t(line.sequence);
        char text[640];
        emoji_display(line.text, text, sizeof text);
        if (line.system) {
            colored(theme.text_muted, text);
            continue;
        }
        if (!line.own && lodren_moderation_is_ignored(line.author_id)) continue;
        char author[128];
        emoji_display(line.author[0] ? line.author : "?", author, sizeof author);
        colored(line.own ? theme.good : theme.accent, author);
        if (!line.own) np_player_menu(m, theme, line.author_id, line.author, line.message_id);
        ImGui::SameLine(0, 6);
        ImGui::TextUnformatted(text);
    }
    // Scrolls only when the newest line changes, which lets the player read back in between. It
    // has to run before EndChild, since it acts on the current window.
    if (last_sequence && last != *last_sequence) {
        ImGui::SetScrollHereY(1.0f);
        *last_sequence = last;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    if (refocus && *refocus) {
        // Gives focus to the next item, so it must come right before the input. Enter sets the
        // flag below, and the box takes the focus back on the following frame.
        ImGui::SetKeyboardFocusHere();
        *refocus = false;
    }
    // The 80 pixels are the button's 72 and the gap of 8.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80);
    const bool enter = ImGui::InputTextWithHint(
        "##chat_edit", hint, input, 256, ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
        emoji_input_callback);
    ImGui::SameLine(0, 8);
    const bool send = ImGui::Button(T("Send"), ImVec2(72, 0));
    if (enter && refocus) *refocus = true;
    if (enter || send) chat_submit(m, io, input, failure_text);
    ImGui::PopID();
}

// Country flags.
FlagDraw np_country_flag(const char *code, std::string *shown, char letters[3]) {
    // Only the first two bytes are read, so "fra" is treated like "FR". For a bad code neither
    // output is written.
    if (!code || !code[0] || !code[1]) return FlagDraw::none;
    const char a = char(std::toupper(static_cast<unsigned char>(code[0])));
    const char b = char(std::toupper(static_cast<unsigned char>(code[1])));
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return FlagDraw::none;
    letters[0] = a;
    letters[1] = b;
    letters[2] = '\0';
    // strcmp is non-zero for every name but "directwrite". With that backend, or with none, a flag
    // is drawn only if lodren_emoji_flags_has knows the pair; otherwise the letters are shown.
    const bool backend = lodren_emoji_backend_available() && std::strcmp(lodren_emoji_backend_name(), "directwrite");
    if (!backend && !lodren_emoji_flags_has(a, b)) {
        *shown = std::string("[") + a + b + "]";
        return FlagDraw::text;
    }
    char pair[9];
    for (int i = 0; i < 2; ++i) {
        // A flag is two regional indicator letters, counted from U+1F1E6 for A. 'F' gives U+1F1EB,
        // in UTF-8 F0 9F 87 AB.
        const int32_t cp = 0x1F1E6 + ((i ? b : a) - 'A');
        pair[i * 4 + 0] = char(0xF0 | (cp >> 18));
        pair[i * 4 + 1] = char(0x80 | ((cp >> 12) & 0x3F));
        pair[i * 4 + 2] = char(0x80 | ((cp >> 6) & 0x3F));
        pair[i * 4 + 3] = char(0x80 | (cp & 0x3F));
    }
    pair[8] = '\0';
    char display[32];
    emoji_display(pair, display, sizeof display);
    *shown = display;
    return FlagDraw::emoji;
}

void np_draw_country_flag(const LauncherTheme &theme, const char *code) {
    std::string shown;
    char letters[3];
    const FlagDraw kind = np_country_flag(code, &shown, letters);
    if (kind == FlagDraw::none) return;
    if (kind == FlagDraw::text) {
        launcher_view::colored(theme.text_muted, shown.c_str());
    } else {
        ImGui::TextUnformatted(shown.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", letters);
    }
    // Keeps the next item on the same line; a bad code returns earlier and leaves the layout
    // untouched.
    ImGui::SameLine(0, 6);
}
