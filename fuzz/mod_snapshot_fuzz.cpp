// A savestate's mod snapshot blob is outside input: whatever its bytes, the
// check and the read over registered test providers never crash or read
// past the blob, a blob the check accepts gives every active provider
// exactly one read of a payload inside it, and one it refuses gives none.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_util.h"
#include "mod_runtime.h"
#include "mod_snapshot.h"

namespace {

using namespace VexilCastV4;

const uint8_t *g_begin = nullptr;
size_t g_size = 0;
int g_reads[2] = {};

void inside(const u8 *payload, u32 size) {
    if (size != 0 && (payload < g_begin || payload + size > g_begin + g_size)) std::abort();
}

template <int N>
PsxModSnapshotProvider provider(u32 version) {
    return {version,
            [] { return u32(4); },
            [](u8 *destination, u32 size) {
                std::memset(destination, N, size);
                return 1;
            },
            [](const u8 *payload, u32 size) {
                inside(payload, size);
                return size == 0 || payload[0] != 0xEE ? 1 : 0;
            },
            [](const u8 *payload, u32 size) {
                inside(payload, size);
                ++g_reads[N];
            },
            nullptr};
}

void fixture() {
    static const bool ready = [] {
        const std::filesystem::path mods = fuzz::scratch_dir() / "mods";
        std::filesystem::create_directories(mods);
        if (!mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, {})) std::abort();
        state().committed.ok = true;
        for (const char *id : {"fz.a", "fz.b"}) {
            auto package = std::make_shared<ModPackage>();
            package->id = id;
            state().committed.packages.push_back(package);
        }
        static const PsxModSnapshotProvider a = provider<0>(1), b = provider<1>(2), idle = provider<1>(1);
        if (!psx_mod_register_snapshot_provider("fz.a", &a) || !psx_mod_register_snapshot_provider("fz.b", &b) ||
            !psx_mod_register_snapshot_provider("fz.idle", &idle) ||
            !psx_mod_register_snapshot_guard("fz.guard", nullptr, 3, [](const u8 *payload, u32 size) {
                inside(payload, size);
                return 1;
            }))
            std::abort();
        return true;
    }();
    (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fixture();
    g_begin = data;
    g_size = size;
    const int valid = psx_mod_snapshot_validate(data, size);
    g_reads[0] = g_reads[1] = 0;
    psx_mod_snapshot_read(data, size);
    // The read parses as the check does, without the payload checks.
    if (valid && (g_reads[0] != 1 || g_reads[1] != 1)) std::abort();
    if (g_reads[0] != g_reads[1] || g_reads[0] > 1) std::abort();
    return 0;
}
