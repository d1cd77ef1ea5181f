// No regional-launch.toml support yet: no profiles, nothing is handed off.
#include "regional.h"

namespace VexilCastV4::regional {

namespace {
const std::vector<Profile> s_profiles;
const std::filesystem::path s_empty;
}  // namespace

int startup(int, char **) { return -1; }
const std::vector<Profile> &profiles() { return s_profiles; }
const std::filesystem::path &self() { return s_empty; }
const std::filesystem::path &selected_disc() { return s_empty; }
int picked(const std::filesystem::path &) { return 0; }
int handoff() { return 1; }

}  // namespace VexilCastV4::regional
