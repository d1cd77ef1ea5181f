// Savestate sections of the devices: the first byte picks the reader, the
// rest is the section. A section that loads must leave a device that runs on.
#include <cstdint>

#include "cdrom.h"
#include "gpu.h"
#include "mdec.h"
#include "psx_cycles.h"
#include "sio.h"
#include "sio_state.h"
#include "spu.h"

namespace {

bool initialised = [] {
    mdec_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    gpu_init();
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)initialised;
    if (size < 1) return 0;
    const u8 *section = data + 1;
    const u32 length = u32(size - 1);
    switch (data[0] % 6) {
        case 0:
            if (mdec_snapshot_read(section, length)) mdec_init();
            break;
        case 1:
            if (cdrom_snapshot_read(section, length)) cdrom_advance(100000);
            break;
        case 2:
            if (spu_snapshot_read(section, length)) spu_init();
            break;
        case 3:
            if (spu_cd_snapshot_read(section, length)) spu_init();
            break;
        case 4:
            if (sio_snapshot_read(section, length)) sio_advance(10000);
            break;
        default:
            if (gpu_snapshot_read(section, length)) gpu_init();
            break;
    }
    return 0;
}
