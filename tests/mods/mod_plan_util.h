// A committed plan set straight into the mod runtime, for tests that need
// plugins and participating packages without manifests or a resolve.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mod_runtime.h"
#include "test_temp_dir.h"

namespace mod_plan_util {

inline void commit_direct_plan(const std::string &prefix,
                               const std::vector<VexilCastV4::ModResolution::Plugin> &plugins,
                               const std::vector<std::string> &packages) {
    using namespace VexilCastV4;
    const std::filesystem::path mods = vx_test_process_dir(prefix) / "mods";
    std::filesystem::create_directories(mods);
    ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, {}));
    state().committed = ModResolution();
    state().committed.ok = true;
    state().committed.fingerprint = std::string(64, 'c');
    state().committed.plugins = plugins;
    for (const std::string &id : packages) {
        auto package = std::make_shared<ModPackage>();
        package->id = id;
        state().committed.packages.push_back(package);
    }
    state().netplay_own_view = false;
}

}  // namespace mod_plan_util
