// The regeneration host's readers of toolchain and project texts: the pack's
// version file, version comparison and the overlay_cache lines of game.toml.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "vexilcast_codegen_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const std::filesystem::path folder = fuzz::scratch_dir() / "pack";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    fuzz::write_file("pack/hadrova-toolchain.json", data, size);
    std::string version;
    const int got = vx_codegen::read_pack_version(folder.string(), &version);
    if (got != (version.empty() ? 0 : 1) || version != vx_codegen::pack_version_from_text(text)) std::abort();
    if (version.size() > 63 || version.find('"') != std::string::npos) std::abort();

    // Two versions split at the first line break: an order of texts.
    const std::size_t cut = text.find('\n');
    const std::string a(text.substr(0, cut));
    const std::string b(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));
    const int ab = vx_codegen::version_cmp(a.c_str(), b.c_str());
    if (ab < -1 || ab > 1 || ab != -vx_codegen::version_cmp(b.c_str(), a.c_str())) std::abort();
    if (vx_codegen::version_cmp(a.c_str(), a.c_str()) != 0) std::abort();

    // The answer is the last matching line's: adding a false line at the end
    // turns it off, a true one turns it on.
    vx_codegen::selfcheck_overlay_cache_scan(text);
    const std::string closed = std::string(text) + "\noverlay_cache = ";
    if (!vx_codegen::selfcheck_overlay_cache_scan(closed + "true\n")) std::abort();
    if (vx_codegen::selfcheck_overlay_cache_scan(closed + "false\n")) std::abort();
    return 0;
}
