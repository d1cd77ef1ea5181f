// The registry of BIOS backends and the active backend's copies.
#include <atomic>
#include <cstring>

#include "bios_hle.h"
#include "psx_bios.h"
#include "psx_dispatch.h"

// Slots fill from index 0 and nothing here removes or moves an entry, so a reader may walk up to
// the count it loaded. The registry borrows its pointers, so a registered backend has to stay
// alive.
PsxBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_SLOTS] = {};
u32 psx_bios_registry_count = 0;
PsxBiosBackend *psx_bios_active = nullptr;
// A copy by value of the active backend's image, while the body and patch-range pointers below
// still point into the backend's own arrays.
PsxBiosImage psx_bios_image{};
const PsxBiosKernelBody *psx_bios_kernel_bodies = nullptr;
u32 psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange *psx_bios_kernel_patch_ranges = nullptr;
u32 psx_bios_kernel_patch_range_count = 0;

namespace {

bool s_seeded = false;

// Modules register from the launcher's thread while the main thread reads
// the registry: the slot is published before the count that makes it visible.
u32 count_acquire() { return std::atomic_ref<u32>(psx_bios_registry_count).load(std::memory_order_acquire); }

// Appends without seeding; 0 when full.
int append(PsxBiosBackend *backend) {
    const u32 n = count_acquire();
    // Registering the same backend twice succeeds and leaves the count as it was.
    for (u32 i = 0; i < n; ++i)
        if (psx_bios_registry[i] == backend) return 1;
    if (n >= PSX_BIOS_REGISTRY_SLOTS) return 0;
    psx_bios_registry[n] = backend;
    std::atomic_ref<u32>(psx_bios_registry_count).store(n + 1, std::memory_order_release);
    return 1;
}

// Exactly once, whatever the order of static initialisation: the built-in backends come first.
void seed() {
    if (s_seeded) return;
    s_seeded = true;
    const u32 n = psx_bios_builtin_registry_count < PSX_BIOS_REGISTRY_SLOTS ? psx_bios_builtin_registry_count
                                                                            : PSX_BIOS_REGISTRY_SLOTS;
    for (u32 i = 0; i < n; ++i)
        if (psx_bios_builtin_registry[i] && psx_bios_builtin_registry[i]->image) append(psx_bios_builtin_registry[i]);
}

// Seeds during static initialisation even if nobody asks. The public registry functions call
// seed() as well, because another file's initialiser may run before this one.
[[maybe_unused]] const bool s_seeded_at_start = [] {
    seed();
    return true;
}();

}  // namespace

// The built-in backends are seeded first, so they keep the lowest slots. Returns 0 for a null
// backend, one without an image, or a full registry.
int psx_bios_register(PsxBiosBackend *backend) {
    seed();
    if (!backend || !backend->image) return 0;
    return append(backend);
}

u32 psx_bios_registry_seeded_count() {
    seed();
    return count_acquire();
}

// The first match in registry order wins, and a backend without an image id is passed over.
PsxBiosBackend *psx_bios_find(const char *name) {
    seed();
    if (!name) return nullptr;
    for (u32 i = 0, n = count_acquire(); i < n; ++i) {
        PsxBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->image_id && std::strcmp(b->image->image_id, name) == 0) return b;
    }
    return nullptr;
}

PsxBiosBackend *psx_bios_bundled() {
    seed();
    for (u32 i = 0, n = count_acquire(); i < n; ++i) {
        PsxBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->bundled) return b;
    }
    return nullptr;
}

int psx_bios_has_selectable() {
    seed();
    for (u32 i = 0, n = count_acquire(); i < n; ++i) {
        const PsxBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && !b->image->bundled) return 1;
    }
    return 0;
}

int psx_bios_activate(PsxBiosBackend *backend) {
    // A refused backend leaves the previous one active and its copies unchanged.
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    // Comes after the image copy, which configure reads. It removes the hook and clears both HLE
    // switches, so a caller that wants HLE must configure it again after each activation.
    psx_bios_hle_configure(0, 0);
    return 1;
}

// Does nothing while no backend is active.
void psx_dispatch(CPUState *ctx, u32 address) {
    const PsxBiosBackend *b = psx_bios_active;
    if (b && b->dispatch) b->dispatch(ctx, address);
}

void psx_dispatch_call(CPUState *ctx, u32 address, u32 stop) {
    const PsxBiosBackend *b = psx_bios_active;
    if (b && b->dispatch_call) b->dispatch_call(ctx, address, stop);
}
