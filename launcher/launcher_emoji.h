// Colour emoji in the launcher's text: each emoji sequence is shown as one
// private-use code point (U+F0000 + n) whose glyph is a bitmap rendered once,
// served to the font atlas by a font loader of our own. Also the chat panel
// and the country flags of the netplay views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "imgui.h"
#include "lodren_emoji.h"
#include "lodren_launcher.h"

struct LauncherModel;
struct LauncherTheme;
struct ImFontLoader;

inline constexpr int32_t kEmojiFirstCodepoint = 0xF0000;
inline constexpr std::size_t kEmojiMaxSprites = 1024;
inline constexpr std::size_t kEmojiMaxSpriteBytes = 8388607;

struct EmojiSprite {
    std::string sequence;
    int32_t codepoint = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // RGBA rows, top to bottom
    bool has_pixels = false;
    int32_t glyph = -1;  // set once the atlas has baked it
};

struct EmojiSequenceHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

extern std::vector<EmojiSprite> g_emoji_sprites;
extern std::unordered_map<std::string, int, EmojiSequenceHash, std::equal_to<>> g_emoji_lookup;
extern int g_emoji_px;  // 0 or below: no substitution
extern std::size_t g_emoji_sprite_bytes;
extern bool g_emoji_atlas_dirty;

// The renderer behind the cache; null restores the platform's.
using EmojiRenderFn = int (*)(const char *sequence, std::size_t length, int px, LodrenEmojiBitmap *out);
void emoji_set_renderer(EmojiRenderFn render);
// Forgets every sprite (a new launcher run, or a test).
void emoji_cache_reset();
// Sets the pixel size; a new size renders every cached sequence again.
void emoji_set_px(int px);

// UTF-8 text with each emoji replaced by the glyph the launcher draws for
// it; always terminated.
void emoji_display(const char *text, char *out, std::size_t out_size);
// The source form of a display text, at most 1023 bytes.
void emoji_restore(const char *display, char out[1024]);
// Edit callback of chat inputs: typed emoji turn into their glyphs at once.
int emoji_input_callback(ImGuiInputTextCallbackData *data);

// The atlas source that draws the sprites as glyphs.
const ImFontLoader *emoji_font_loader();
// Adds that source, merged into the last font added.
void emoji_add_font_source(ImFontAtlas *atlas, float size_px);

struct ChatPanelIo {
    void *user = nullptr;
    int32_t (*send)(void *user, const char *text) = nullptr;  // non-zero: failed
    int32_t (*count)(void *user) = nullptr;
    int32_t (*get)(void *user, int32_t index, LodrenLauncherCNetplayChatLine *line) = nullptr;  // non-zero: ok
};

// Enter or Send: trims the input and sends it. True when something was sent.
bool chat_submit(LauncherModel *model, const ChatPanelIo &io, char input[256], const char *failure_text);
void draw_chat_panel(LauncherModel *model, const LauncherTheme &theme, const ChatPanelIo &io, const char *id,
                     const char *title, const char *empty_text, const char *hint, const char *failure_text,
                     char input[256], uint32_t *last_sequence, bool *refocus);

// What a country code draws: "emoji" with the flag's display text, "text"
// with "[XY]", or nothing for a bad code. `letters` gets the two upper-case letters.
enum class FlagDraw { none, emoji, text };
FlagDraw np_country_flag(const char *code, std::string *shown, char letters[3]);
void np_draw_country_flag(const LauncherTheme &theme, const char *code);
