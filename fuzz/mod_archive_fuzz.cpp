// Mod archives (.zorbel ZIP files) installed into a private mods root, and
// the DEFLATE decoder alone. The first byte picks the path. An install must
// leave nothing but the empty staging holder when it fails, and a decoded
// stream must come out exactly the size asked for.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_toml.h"
#include "fuzz_util.h"
#include "mod_packages.h"

static int one_input(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1) {
        if (size < 3) return 0;
        const std::size_t expected = std::size_t(data[1]) | (std::size_t(data[2]) << 8);
        std::vector<std::uint8_t> out;
        const bool ok = VexilCastV4::inflate_deflate(data + 3, size - 3, expected, out);
        if (ok && out.size() != expected) std::abort();
        if (out.size() > expected) std::abort();
        return 0;
    }
    const std::filesystem::path root = fuzz::scratch_dir() / "mods";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    const std::filesystem::path archive = fuzz::write_file("pkg.zorbel", data + 1, size - 1);
    VexilCastV4::ModPackageManager manager(root);
    std::string id, version, error;
    if (manager.install_archive(archive, &id, &version, &error)) {
        if (!std::filesystem::is_regular_file(manager.installed_root() / id / version / "manifest.toml")) std::abort();
        if (manager.catalog.at(id).count(version) != 1) std::abort();
    } else {
        if (error.empty() || !manager.catalog.empty()) std::abort();
        if (std::filesystem::exists(root / ".staging", ec) && !std::filesystem::is_empty(root / ".staging", ec))
            std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
