// Regional launch profiles: a package may hand a disc to another executable
// of the package that serves its region.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace VexilCastV4::regional {

struct Profile {
    std::string id;  // boot serial
    std::string sha256;
    std::uint64_t size = 0;
    std::filesystem::path backend;
};

// -1 continues start-up; another value is the exit code of a run handed to a
// regional backend or refused there.
int startup(int argc, char **argv);
const std::vector<Profile> &profiles();
// The folder holding regional-launch.toml; empty without a catalog.
const std::filesystem::path &root();
bool disc_selection_locked();

// Fills self, root and the catalog from the package this executable belongs
// to; throws on any error of the catalog.
void load(const char *argv0);
// The first profile whose serial, size and SHA-256 match the disc (and, when
// asked, whose backend is a regular file).
std::optional<Profile> identify(const std::filesystem::path &disc, bool need_backend);
// Starts the profile's backend with the disc: 0 started, 1 not started.
int spawn(const Profile &profile, const std::filesystem::path &disc);
// Writes europe-selection.toml beside the catalog; throws on failure.
void remember(const Profile &profile, const std::filesystem::path &disc);
// This executable's path as the regional support saw it.
const std::filesystem::path &self();
// The regional disc selected for this run; empty when none.
const std::filesystem::path &selected_disc();
// A disc the launcher's user chose: 0 carry on in this process, 1 a hand-off
// to another backend is now pending, -1 not a supported regional disc.
int picked(const std::filesystem::path &disc);
// Carries out the pending hand-off; its result, or 1 when nothing is pending.
int handoff();

}  // namespace VexilCastV4::regional
