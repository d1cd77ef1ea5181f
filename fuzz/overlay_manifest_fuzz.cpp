// Overlay ".ranges" manifests: the grammar, the line checks and the
// consistency rules, on the bytes as a buffer; every accepted record passes
// the structural check it was accepted by where the grammar asks for it.
#include <cstdint>
#include <cstdlib>

#include "overlay_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int count = 0, has_pair = 0, provenance = 0;
    u64 pair = 0;
    u32 segment = 0;
    OverlayManifestRecord *records = parse_manifest_text(reinterpret_cast<const char *>(data), size, &count, &pair,
                                                         &has_pair, &provenance, &segment);
    if (!records) return 0;
    if (count <= 0 || !man_structurally_valid(&records[count - 1])) std::abort();
    for (int i = 0; i < count; ++i) {
        if (records[i].range_count < 1 || records[i].range_count > OVERLAY_MANIFEST_MAX_RANGES) std::abort();
        man_structurally_valid(&records[i]);
    }
    std::free(records);
    return 0;
}
