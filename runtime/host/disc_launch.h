// Which disc image a session mounts and whether it is acceptable: the
// sources in order (command line, configuration, disc.cfg, picker), the
// checks (opens, ISO9660 header, boot serial, required digests), the
// multi-disc roster helpers and the guard armed with the game's code.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "disc_identity.h"
#include "psx_types.h"

struct DiscImageCheck {
    bool opened = false;
    bool refused = false;  // not opened: found and read, but refused for what it says
    bool header_found = false;
    bool serial_ok = false;  // no serial expected, or the boot serial matched
    std::string message;
    std::string layout_problem;  // empty: mountable, its track files hold what the sheet and volume need
    bool no_memory = false;      // the check could not get the memory it needs; message says so
};

std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path &path);
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path &stored,
                                                  const std::filesystem::path &exe_dir);
// The path the session mounts: a mod's derived disc, else the chosen one.
std::string session_disc_path(const std::filesystem::path &chosen);
// Matches by upper-cased stem; folders and extensions play no part. -1: none.
int roster_index_for_disc(const std::vector<std::filesystem::path> &roster, const std::filesystem::path &disc);
std::filesystem::path resolve_selected_disc(const std::vector<std::filesystem::path> &roster, int disc_number,
                                            const std::filesystem::path &current);
std::string expected_serial_for_disc(const std::filesystem::path &disc, const std::string &game_serial);
// What netplay requires of the disc: the game's netplay expectation, with the
// fingerprint that game.toml names for this disc when it names one.
VexilCastV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path &disc);
std::string region_label_from_serial(const std::string &serial);
DiscImageCheck validate_disc_image(const std::filesystem::path &disc, const std::string &game_serial);
// Why a disc cannot be launched, as its box says it; an empty title: it can.
struct DiscRefusal {
    std::string title, text;
};
DiscRefusal disc_launch_refusal(const std::filesystem::path &disc, const std::string &game_serial);
bool validate_disc_for_launch(const std::filesystem::path &disc, const std::string &game_serial);
// The named disc, else the configured one, else the remembered one (each
// refusal said once), else the picker. A disc that was there but refused
// leaves it empty without the picker and is put in `refused` (else it is
// cleared): the player chooses another where the refusal leads (the
// launcher, or the run ends).
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path &configured,
                                               const std::filesystem::path &explicit_disc,
                                               const std::string &game_serial, const char *argv0,
                                               std::filesystem::path *refused = nullptr);
// Registers the reference image of the game's code for the guest-code guard,
// from a local copy of the main executable or from the disc's boot file.
void arm_text_image_guard(const std::filesystem::path &local_exe, u32 text_address,
                          const std::filesystem::path &disc);

namespace VexilCastV4 {

// Accepted content digests and TOC fingerprints of a build that requires a
// particular original disc; empty: no requirement.
std::vector<std::string> &required_disc_sha256();
std::vector<std::string> &required_disc_fps();
bool required_disc_content_matches(const std::filesystem::path &disc, const std::vector<std::string> &digests,
                                   std::string *error, const std::vector<std::string> &fingerprints);
bool required_original_disc_matches(const std::filesystem::path &disc, std::string *error);

// 0 none, 1 keyboard, 2 controller.
int launcher_source_from_device(const std::string &device);

}  // namespace VexilCastV4
