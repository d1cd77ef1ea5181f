/*
 * Saves the machine into a snapshot ring by giving the ring `capture_machine` as its callback. The
 * CPU, checksum and entry address reach it through the user pointer, from a `CaptureTarget` on the
 * caller's stack.
 */
#include "capture_ring.h"

#include "boot_state_capture_jobs.h"

namespace {

struct CaptureTarget {
    CPUState *cpu;
    u32 bios_checksum;
    u32 entry_pc;
};

int capture_machine(void *user, u32, u8 **buf, size_t *buf_capacity, size_t *len) {
    const auto *target = static_cast<const CaptureTarget *>(user);
    return boot_state_capture_raw(target->cpu, target->bios_checksum, target->entry_pc, buf, buf_capacity, len);
}

}  // namespace

int psx_capture_ring_save(RbeSnapRing *ring, u32 tick, CPUState *cpu, u32 bios_checksum, u32 entry_pc) {
    CaptureTarget target{cpu, bios_checksum, entry_pc};
    return rbe_snap_ring_capture(ring, tick, capture_machine, &target);
}
