// Savestate files: any input either loads whole or is refused, and a refused
// one leaves the machine exactly as it was (checked on every run). A load is
// undone by loading the machine's starting capture back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "boot_state_machine.h"

namespace {

struct Capture {
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    void take(CPUState &cpu) {
        if (!boot_state_capture_raw(&cpu, fuzz::STATE_BIOS_SUM, fuzz::STATE_ENTRY, &buf, &cap, &len)) std::abort();
    }
};

void resync(CPUState &cpu) {
    psx_cycles_resync_after_restore(&cpu);
    interrupts_resync_after_restore();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CPUState &cpu = fuzz::state_machine();
    static Capture start, before, after;
    if (!start.buf) start.take(cpu);
    before.take(cpu);
    if (boot_state_load_buffer_quiet(data, size, fuzz::STATE_BIOS_SUM, fuzz::STATE_ENTRY, &cpu)) {
        resync(cpu);
        if (!boot_state_load_buffer_quiet(start.buf, start.len, fuzz::STATE_BIOS_SUM, fuzz::STATE_ENTRY, &cpu))
            std::abort();
        resync(cpu);
        return 0;
    }
    after.take(cpu);
    if (after.len != before.len || std::memcmp(after.buf, before.buf, before.len) != 0) std::abort();
    return 0;
}
