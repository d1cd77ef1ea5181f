// The texts the toolchain installer reads from the release service and from
// the unpacker: the release record or redirect address, the digest file, the
// pack's listing, and the version names that become folder names.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexilcast_codegen_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const std::string version = vx_codegen::release_version_from_text(text);
    if (version.size() > 8191 || version.find('"') != std::string::npos) std::abort();

    unsigned char digest[32];
    if (vx_codegen::published_digest_from_text(text, vx_codegen::kToolchainPackName, digest) &&
        text.find_first_not_of(" \t") + 64 > text.size())
        std::abort();

    std::string bad;
    if (!vx_codegen::pack_listing_is_contained(text, &bad) && bad.empty()) std::abort();

    // A folder name stays one plain name inside the cache base.
    for (const std::string_view name : {text, std::string_view(version)}) {
        const std::string folder = vx_codegen::toolchain_version_folder_name(name);
        if (folder.empty() || folder.size() > 79 || folder[0] == '.' || folder == "latest") std::abort();
        for (const char c : folder)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') std::abort();
    }
    vx_codegen::toolchain_address_allowed(text);
    return 0;
}
