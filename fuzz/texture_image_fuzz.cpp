// Replacement images as packs carry them: the header probe at the largest
// budget, then the decode under a budget of at most 4 MiB taken from the
// input's last byte (larger pictures only cost time).
#include <cstdint>
#include <string>

#include "texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const u64 budget = size ? (u64(data[size - 1]) << 14) : 0;
    TextureImageProbe probe{};
    std::string error;
    texture_image_probe(data, size, TEXTURE_IMAGE_MAX_BYTES, probe, error);
    const bool probed = texture_image_probe(data, size, budget, probe, error);
    DecodedTextureImage image;
    const bool decoded = texture_image_decode(data, size, budget, image, error);
    // A decode never succeeds where the probe refused, and fills what it promised.
    if (decoded && (!probed || image.width != probe.width || image.height != probe.height ||
                    image.pixels.size() != size_t(image.width) * image.height * 4))
        __builtin_trap();
    return 0;
}
