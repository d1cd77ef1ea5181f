// Shared set-up for core tests: a generated BIOS image and a clean machine.
#pragma once

#include <string>
#include <vector>

#include "psx_types.h"

// Path of a 512 KiB BIOS image whose word i is 0xB0000000 + i, made once per run.
const std::string &test_bios_path();
// Writes `size` bytes of pattern to a fresh temporary file and returns its path.
std::string write_temp_file(const std::string &name, size_t size);
// memory_init with the test BIOS, empty arenas, no ports or hooks, every switch off.
void reset_machine();
// Arms code tracking as session start does: the kernel window [0, 64 KiB)
// with one verified body at each key, and the game's code image as RAM holds it now.
void arm_code_tracking(const u32 *kernel_keys, u32 count);

// One record the core hands the device event ring.
struct RecordedEvent {
    int kind, detail;
    u32 aux;
    bool operator==(const RecordedEvent &) const = default;
};
// Attaches a recorder of those records to the core's hooks (reset_machine
// takes it off again); the records from now on.
std::vector<RecordedEvent> &record_device_events();
