// The older settings.toml keys carried into the mod selection, against the
// six packages that took them over. Whatever the file holds, a failed
// migration leaves the selection as it was, and a successful one is final:
// the next start with the saved state.toml changes and writes nothing.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_toml.h"
#include "fuzz_util.h"
#include "mod_packages.h"
#include "mod_selection_util.h"

static int one_input(const uint8_t *data, size_t size) {
    namespace fs = std::filesystem;
    using VexilCastV4::ModPackageManager;
    const fs::path mods = fuzz::scratch_dir() / "mods";
    std::error_code ec;
    fs::remove_all(mods, ec);
    fs::create_directories(mods);
    const fs::path settings = fuzz::write_file("settings.toml", data, size);
    ModPackageManager manager(mods);
    mod_selection_util::add_legacy_targets(manager.catalog);
    std::string error;
    if (!VexilCastV4::migrate_legacy_video_settings(manager, settings, &error)) {
        if (!manager.selections.empty() || error.empty()) std::abort();
        return 0;
    }
    const bool saved = fs::exists(mods / "state.toml");
    if (saved == manager.selections.empty()) std::abort();
    if (!saved) return 0;
    ModPackageManager again(mods);
    mod_selection_util::add_legacy_targets(again.catalog);
    if (!again.load_state(&error)) std::abort();
    const auto stored = fs::last_write_time(mods / "state.toml");
    const std::size_t features = again.selections.size();
    if (!VexilCastV4::migrate_legacy_video_settings(again, settings, &error)) std::abort();
    if (again.selections.size() != features || fs::last_write_time(mods / "state.toml") != stored) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
