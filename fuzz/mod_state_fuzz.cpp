// state.toml of a mods folder. What loads must also save and load again:
// a file the writer makes that its own reader refuses would lose the
// user's selection at the next start.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_toml.h"
#include "fuzz_util.h"
#include "mod_packages.h"

static int one_input(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        std::filesystem::create_directories(fuzz::scratch_dir() / "mods");
        return true;
    }();
    (void)ready;
    fuzz::write_file("mods/state.toml", data, size);
    VexilCastV4::ModPackageManager manager(fuzz::scratch_dir() / "mods");
    std::string error;
    if (!manager.load_state(&error)) return 0;
    const auto selections = manager.selections;
    const auto quick_mods = manager.quick_mods;
    const auto sources = manager.sources;
    if (!manager.save_state(&error) || !manager.load_state(&error)) std::abort();
    if (manager.quick_mods != quick_mods || manager.sources != sources) std::abort();
    // Nothing is installed here, so every selection keeps its switch, version and values.
    if (manager.selections.size() != selections.size()) std::abort();
    for (const auto &[id, selection] : selections) {
        const VexilCastV4::ModSelection &again = manager.selections.at(id);
        if (again.enabled != selection.enabled || again.version != selection.version ||
            again.values != selection.values || again.features.size() != selection.features.size())
            std::abort();
        for (const auto &[feature_id, feature] : selection.features) {
            const VexilCastV4::ModFeatureSelection &feature_again = again.features.at(feature_id);
            if (feature_again.enabled != feature.enabled || feature_again.values != feature.values ||
                feature_again.resources != feature.resources)
                std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
