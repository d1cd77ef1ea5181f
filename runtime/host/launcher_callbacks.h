// The host's answers to the launcher: the game information it shows, and the
// callbacks it calls when the user picks a disc, a BIOS or a memory card.
// Each callback fills its verdict record and returns at once.
#pragma once

#include <cstddef>
#include <string>

#include "lodren_launcher.h"
#include "psx_types.h"

// Set by start-up before the launcher runs.
extern int g_lnch_can_regen;
extern int g_lnch_netplay_available;
extern std::string g_rui_keybinds_path;
extern std::string g_rui_config_ini_path;
extern std::string g_session_disc_fp;
extern int g_session_netplay_disc_ok;

// The PlayStation system profile's offers in a game-information record.
void ae_fill_psx_system_profile(LodrenLauncherCGameInfo *info);

// Fills a zeroed record: identity, the system profile, renderers, host
// shortcuts, the verification callbacks and the disc list. Every text stays
// the caller's (or this module's) for the whole launcher run.
void ae_fill_psx_launcher_game_info(LodrenLauncherCGameInfo *info, const char *name, const char *second_line,
                                    int players, int vulkan_offered, int mode_locked, int device_locked,
                                    int fixed_pad_mode, const char *const *language_names, int language_count,
                                    const LodrenLauncherCDiscRosterEntry *discs, int disc_count);

// 1 when it filled the record; 0 for a null or empty path or a null record.
int32_t ae_disc_verify(const char *path, LodrenLauncherCDiscVerify *verify);
// 1 whenever the record is not null: an empty path asks about the replacement BIOS.
int32_t ae_bios_verify(const char *path, LodrenLauncherCBiosVerify *verify);
// Builds the BIOS module for a retail dump; 1 when it is ready, else 0 with the reason.
int32_t ae_bios_prepare(const char *path, char *error, std::size_t error_size, LodrenLauncherProgressFn progress,
                        void *job);
// Converts a raw dump into a mountable image with the project's preparation
// script; 1 with the image's path in `output`.
int32_t ae_prepare_disc(const char *source, char *output, std::size_t output_size, char *error,
                        std::size_t error_size);
int32_t ae_memcard_inspect(const char *path, LodrenLauncherCMemcard *card);
// The keyboard key (an SDL scancode) of host shortcut row 0..3 (rewind, save
// states, fast-forward, its toggle): the config.ini key in force, or the
// built-in one with `defaults`; 0 when the row has none.
int32_t ae_host_shortcut_key(int row, int defaults);
void ae_rui_set_sidecar_paths(const char *argv0);

// A problem the user must see: "title: text" on standard error, and a
// warning box unless the run is headless or the window hidden. With SDL's
// video not up (the launcher skipped, or closed) the box still shows where
// a display is named and the driver asked for is a real one.
void launcher_warning(const char *title, const char *text);
// The same, for the callers that say they run before the window opens. With
// `box_text` the box shows that shorter form, the line the whole text.
void launcher_warning_before_window(const char *title, const char *text, const char *box_text = nullptr);
