// No modded disc yet: the disc digest is the plain content digest, no
// derived disc is built, stock ranges cannot be checked and no plugin can
// register a disc-request provider.
#include "disc_digest.h"
#include "host_launch_timing.h"
#include "mod_content.h"

namespace VexilCastV4 {

bool measured_disc_digest(const std::filesystem::path &disc, std::string &digest, std::string *error) {
    if (disc.empty()) return disc_content_sha256(disc, digest, error);
    HostLaunchTimingScope scope(HostLaunchStage::disc_hash);
    const bool ok = disc_content_sha256(disc, digest, error);
    scope.set_ok(ok);
    return ok;
}

bool materialize_derived_disc(RuntimeMods &, const ModResolution &resolution, std::filesystem::path &derived,
                              std::string *error) {
    derived.clear();
    if (resolution.derived_discs.empty()) return true;
    if (error) *error = "derived discs are not available in this build";
    return false;
}

bool sha256_disc_range(const std::filesystem::path &, ModPatchTarget, std::uint64_t, std::uint64_t,
                       std::string &digest, std::string *error) {
    digest.clear();
    if (error) *error = "stock disc range checksums are not available in this build";
    return false;
}

void forget_disc_request_provider() {}

}  // namespace VexilCastV4
