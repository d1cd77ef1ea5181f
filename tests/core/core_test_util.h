// Shared set-up for core tests: a generated BIOS image and a clean machine.
#pragma once

#include <string>

#include "psx_types.h"

// Path of a 512 KiB BIOS image whose word i is 0xB0000000 + i, made once per run.
const std::string &test_bios_path();
// Writes `size` bytes of pattern to a fresh temporary file and returns its path.
std::string write_temp_file(const std::string &name, size_t size);
// memory_init with the test BIOS, empty arenas, no ports or hooks, every switch off.
void reset_machine();
