// Netplay questions about the selection that need no netplay session.
#include "mod_netplay.h"
#include "mod_runtime.h"

namespace VexilCastV4 {

bool mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id) {
    const RuntimeMods &runtime = state();
    if (!runtime.initialized) return false;
    const ModFeature *feature = runtime.manager.selected_feature(package_id, feature_id);
    return feature != nullptr && feature->host_only;
}

}  // namespace VexilCastV4
