// manifest.toml of a package folder that also holds one payload file, so
// that overlays which name it are hashed too.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_toml.h"
#include "fuzz_util.h"
#include "mod_packages.h"

static int one_input(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        std::filesystem::create_directories(fuzz::scratch_dir() / "pkg");
        const std::string payload = "payload";
        fuzz::write_file("pkg/payload.bin", reinterpret_cast<const uint8_t *>(payload.data()), payload.size());
        return true;
    }();
    (void)ready;
    const auto path = fuzz::write_file("pkg/manifest.toml", data, size);
    VexilCastV4::ModPackage package;
    std::string error;
    VexilCastV4::ModPackageManager::read_manifest(path, package, &error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
