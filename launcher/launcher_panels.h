// The registry of every panel the launcher's pages are composed from.
#pragma once

#include <cstdint>
#include <string>

struct LauncherModel;
struct LauncherTheme;

struct LauncherPanel {
    const char *id;  // null in the end row
    int32_t page;         // 0 dashboard, 1 settings, 2 controller page
    int32_t width_class;  // 0 primary column, 1 half-width card, 2 full width
    bool (*available)(const LauncherModel *model);  // null: always
    void (*draw)(LauncherModel *model, const LauncherTheme &theme);
};

extern const LauncherPanel kPanelRegistry[];

extern "C" const LauncherPanel *launcher_panels_all();
extern "C" const LauncherPanel *launcher_panel_find(const char *id);
extern "C" bool launcher_panel_available(const LauncherPanel *row, const LauncherModel *model);

// The panels' own availability tests and draw functions.
bool avail_input(const LauncherModel *model);
bool avail_system(const LauncherModel *model);
bool avail_solar(const LauncherModel *model);
bool avail_tpak(const LauncherModel *model);
void panel_game_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_controller_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_identity_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_save_draw(LauncherModel *model, const LauncherTheme &theme);
// One memory-card cell of the save panel, slot 0 or 1.
void draw_memcard_slot(LauncherModel *model, const LauncherTheme &theme, int slot);
// The save panel's column count and cell width for the available width.
void panel_save_columns(float width, float gap, int total, int *columns, float *cell_width);
// The card file's name, cut at 39 bytes on a character boundary, or
// "Memory Card N" when the path names no file.
std::string memcard_display_name(const char *path, int slot);
// The card artwork's height: 108, or in fill mode 92 to 200 by the space.
float memcard_art_height(bool fill, float width, float height);
void panel_tpak_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_video_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_audio_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_input_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_system_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_solar_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme &theme);
void panel_controller_config_draw(LauncherModel *model, const LauncherTheme &theme);

// Accessory paks of consoles with pak ports: whether a port's pak kind has a
// card body, the kind picker of a port, one port's card and the transfer
// pak's body; the card caption ("PLAYER 1 - TRANSFER PAK") in a static buffer.
bool pak_kind_has_body(const LauncherModel *model, int port);
void pak_kind_picker(LauncherModel *model, int port, float width);
void draw_pak_card(LauncherModel *model, const LauncherTheme &theme, int port, float width);
void pak_body_transfer(LauncherModel *model, const LauncherTheme &theme, int port);
const char *pak_card_caption(const LauncherModel *model, int port);
// Pak cards side by side in `width`: at least one, at most `count`.
int pak_cards_per_row(float width, float gap, int count);

// The audio card's parts: its rows, the audio buffer of the low-latency mod
// feature, and that feature's slider (true when the value changed).
void draw_audio_controls(LauncherModel *model, const LauncherTheme &theme);
void draw_audio_buffer_setting(LauncherModel *model, const LauncherTheme &theme);
bool draw_audio_buffer_slider(const char *id, int *milliseconds);

// The settings page and the assist tools page.
void draw_settings(LauncherModel *model, const LauncherTheme &theme);
void draw_assist_tools(LauncherModel *model, const LauncherTheme &theme);
