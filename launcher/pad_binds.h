// Gamepad layouts of one console kept in input.ini: a base mapping from the
// console's buttons to SDL gamepad sources ("a", "dpup", "leftx-"), up to 16
// per-pad profiles keyed by the pad's SDL joystick GUID text, and the pads'
// names and dead zones. Every change rewrites the file at once; sections the
// store does not own (the runtime's [controller]) are kept. The module is
// generic over a console description; psx_pad_binds, snes_pad_binds and
// n64_pad_binds pass theirs. Launcher UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int RUI_PAD_MAX_STORES = 4;
inline constexpr int RUI_PAD_MAX_MAPS = 16;
inline constexpr int RUI_PAD_MAX_KEYS = 24;

struct RuiPadSpec {
    const char *const *key_names;      // lower-case keys as the file spells them; the index is the button
    const char *const *defaults;       // default source per key; null means unbound
    int32_t count;                     // only the first 24 are used
    int32_t cardinal_count;            // d-pad entries the repair looks at
    uint32_t default_deadzone;         // percent
    int32_t key_width;                 // padding of written keys; 0: the longest key, at least 11
    const char *seed;                  // written above the mapping when nothing else is kept
    const char *const *legacy_probes;  // line starts a current file has; ended by an empty text; may be null
    int32_t first_cardinal;
    // 1: loading says nothing of a file it cannot read or create, as the host
    // reads the same file first with its own reader and says that once.
    int32_t host_reads_first;
};

// Obtains this layout's store and rereads the file (null: "input.ini"),
// creating a missing one and repairing an old or colliding one.
void rui_pad_binds_init(const RuiPadSpec *spec, const char *path);
// Kind 1: code is an SDL gamepad button; kind 2: an SDL gamepad axis, with
// sign < 0 for its negative direction; other kinds unbind.
void rui_pad_binds_set(const RuiPadSpec *spec, const char *path, const char *id, int index, int kind, int code,
                       int sign);
void rui_pad_binds_reset(const RuiPadSpec *spec, const char *path, const char *id);
// A name that is empty or "Gamepad" is never stored; a custom name is only
// filled, never replaced. A negative dead zone keeps the stored one.
void rui_pad_binds_remember(const RuiPadSpec *spec, const char *path, const char *id, const char *name, int deadzone);
void rui_pad_binds_save_profile(const RuiPadSpec *spec, const char *path, const char *id, const char *name,
                                int name_custom, int deadzone);
void rui_pad_binds_rename(const RuiPadSpec *spec, const char *path, const char *id, const char *name);
void rui_pad_binds_delete(const RuiPadSpec *spec, const char *path, const char *id);
// The first source that drives the button for that pad: its profile, the
// base mapping, the default; "(unbound)" when none.
void rui_pad_binds_label(const RuiPadSpec *spec, const char *path, const char *id, int index, char *dst,
                         std::size_t dst_size);
int rui_pad_binds_known_count(const RuiPadSpec *spec, const char *path);
int rui_pad_binds_known_at(const RuiPadSpec *spec, const char *path, int n, char *id_dst, std::size_t id_size,
                           char *name_dst, std::size_t name_size);
void rui_pad_binds_name(const RuiPadSpec *spec, const char *path, const char *id, char *dst, std::size_t dst_size);
int rui_pad_binds_name_is_custom(const RuiPadSpec *spec, const char *path, const char *id);
int rui_pad_binds_deadzone(const RuiPadSpec *spec, const char *path, const char *id);
// The folder of `base` (up to its last "/" or "\") followed by file_name.
void rui_pad_binds_sibling_path(const char *base, const char *file_name, char *dst, std::size_t dst_size);
