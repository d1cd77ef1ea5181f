// Debug server request lines, run on the emulation side as a tool's line
// would be, over a small machine: RAM, a blank BIOS and the serial port, no host.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "debug_dispatch_rings.h"
#include "debug_recorders.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "fuzz_util.h"
#include "memory.h"
#include "psx_memory.h"
#include "sio.h"

namespace {

void prepare() {
    static CPUState cpu;
    static const bool ready = [] {
        const std::vector<uint8_t> rom(PSX_BIOS_BYTES, 0);
        memory_init(fuzz::write_file("bios.bin", rom.data(), rom.size()).c_str());
        psx_cpu_reset(&cpu);
        // Dump commands write into the working folder: keep it the scratch one.
        std::filesystem::current_path(fuzz::scratch_dir());
        debug_server_set_cpu(&cpu);
        // A few records, so the dumps have something to walk.
        psx_unknown_dispatch_record(0x80012340u, 0x12340u, 0x80010000u, 1, 2);
        psx_bioscall_record(0xB0, 0x3D, 0xB0, 1, 2, 3, 4, 0x80010000u);
        psx_segment_miss_record_kind(0xBFC01234u, 0x9FC01234u, 0, 0, 0, 1);
        // Two frame records with a RAM window, for the frame commands; no
        // display ring, whose 64 MiB nothing here reads.
        static u64 frame = 0;
        setenv("PSX_DISPLAY_RING", "0", 1);
        debug_server_set_frame_counter(&frame);
        debug_frame_history_start();
        debug_server_run_request("{\"cmd\":\"set_snapshot\",\"slot\":0,\"addr\":\"0x80010000\"}", nullptr);
        debug_server_record_frame();
        debug_server_record_frame();
        // A pad exchange in the serial port's byte trace, for its windows.
        sio_init();
        for (const u8 byte : {0x01, 0x42, 0x00, 0x00, 0x00}) sio_process_byte(byte);
        return true;
    }();
    (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    prepare();
    // One line as the I/O thread hands it over: at most 8191 bytes, no NUL.
    std::string line(reinterpret_cast<const char *>(data), std::min<size_t>(size, 8191));
    line.resize(std::strlen(line.c_str()));
    // quit ends the process by design.
    if (line.find("quit") != std::string::npos) return 0;
    std::string reply;
    debug_server_run_request(line.c_str(), &reply);
    return 0;
}
