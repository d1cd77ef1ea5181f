// Shared set-up for the container tests: a whole machine with every device
// attached, a way to stir it, and an editor that takes a container apart and
// puts it back together so that tests can craft the files a loader must refuse.
#pragma once

#include <string>
#include <vector>

#include "cpu_state.h"
#include "psx_types.h"

using Bytes = std::vector<u8>;

inline constexpr u32 TEST_BIOS_CHECKSUM = 0x1234ABCDu;
inline constexpr u32 TEST_ENTRY_PC = 0x80010000u;

extern CPUState g_state_cpu;

// Fresh machine (2 or 8 MiB RAM), devices attached, VRAM tracking off.
void state_machine_reset(bool ram_8mb = false);
// Changes every part of the machine a section covers, differently per seed.
void state_machine_stir(u32 seed);
// An uncompressed capture of the machine as it is now.
Bytes state_raw_capture();

struct TestSection {
    u32 tag;
    u32 flags;
    Bytes payload;  // as stored (compressed payloads still compressed)
};
struct TestContainer {
    u32 header[9];
    std::vector<TestSection> sections;
};
TestContainer state_parse(const Bytes &container);
// Writes the header as given (section count included) and the sections in order.
Bytes state_build(const TestContainer &container);
// Index of the first section with the tag, -1 when absent.
int state_find(const TestContainer &container, u32 tag);
// A compressed payload: u32 raw length then the zlib stream.
Bytes state_compress(const Bytes &raw, u32 stated_len);

// The container with its CPU section's resume address (pc) replaced, the
// section compressed again when it was; the rest as it was.
Bytes state_with_resume_pc(const Bytes &container, u32 pc);

std::string state_temp_dir();
Bytes read_whole(const std::string &path);
void write_whole(const std::string &path, const Bytes &bytes);
