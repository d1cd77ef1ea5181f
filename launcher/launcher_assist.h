// The Assist Tools view's pieces that the controller page's shortcut card
// shares: whether the Controller column is shown, the hint on chords, and why
// config.ini refused a key.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// Always true off the PlayStation; there only while player 1's gamepad is
// connected.
bool assist_pad_column_available(const LauncherModel *model);
void draw_assist_pad_chord_hint(const LauncherModel *model, const LauncherTheme &theme);
// The label of shortcut `row`'s key: the Hotkeys card's label of the hotkey
// it shares, else SDL's scancode name; "(unbound)" when there is none.
void assist_key_text(const LauncherModel *model, int row, char *out, int out_size);
// The label of shortcut `row`'s pad code: "select + ..." for a single button
// or axis on the PlayStation, where Select is held with it.
void assist_pad_text(const LauncherModel *model, int row, char *out, int out_size);
// Why config.ini refused the last key written to it, where the edit was
// made; drawn only when a shortcut row keeps its key in the KeyMap.
void draw_assist_keymap_notice(const LauncherModel *model, const LauncherTheme &theme);
