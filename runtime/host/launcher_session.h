// The launcher round trip at start-up: the launcher's settings record built
// from the live values, its window run, and what each way it ends means.
#pragma once

#include <string>
#include <vector>

#include "config_loader.h"
#include "lodren_launcher.h"
#include "startup.h"

// Runs the launcher window. -1 when it cannot run (start-up then boots
// directly); otherwise the exit code, or 0 with `play` set to go on to the
// session start.
int host_launcher_session_run(HostStartup &startup, bool *play);

// The settings record from the live values: the launcher's block, and the
// settings record that is saved afterwards. `bios` is the BIOS shown.
void host_launcher_fill_settings(const HostStartup &startup, const std::string &bios, LodrenLauncherCSettings *block,
                                 VexilCastV4::UserSettings *record);

// Reads the launcher's block back into the record (and the start-up state
// both outcomes share); `played` for result 0, whose `chosen_disc` (the
// launcher's output path) may replace the disc.
void host_launcher_read_back(HostStartup &startup, const LodrenLauncherCSettings &block, bool played,
                             const std::string &chosen_disc, VexilCastV4::UserSettings *record);

// Commits the read-back record to the live values (result 0).
void host_launcher_apply(HostStartup &startup, const VexilCastV4::UserSettings &record);

// Saves the record as settings.toml. What the record does not carry is taken
// over from the file first, so a save never deletes the user's other settings.
bool host_launcher_save_settings(const HostStartup &startup, VexilCastV4::UserSettings record,
                                 std::string *error = nullptr);

// What PLAY (`played`) or closing the launcher writes: bios.cfg and disc.cfg
// (PLAY only), game.toml's multitap_analog and settings.toml. The files that
// could not be written, each "<file>: <reason>" (also on standard error).
std::vector<std::string> host_launcher_save_choices(const HostStartup &startup, const VexilCastV4::UserSettings &record,
                                                    bool played);
