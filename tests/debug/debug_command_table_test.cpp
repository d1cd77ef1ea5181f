// Every command of the table with each request field it reads at the numeric
// extremes a tool can send (INT_MAX, INT_MIN, -1 and 0xFFFFFFFC): each
// request is answered, within a bound, and the process lives on. Run in
// process through the request dispatcher, over a small machine without a GPU
// and again with the software renderer up and native-wide engaged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cpu_state.h"
#include "debug_command_sweep.h"
#include "debug_dispatch_rings.h"
#include "debug_recorders.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "gpu_render.h"
#include "memory.h"
#include "psx_memory.h"
#include "sio.h"
#include "test_temp_dir.h"
#include "widescreen.h"

namespace debug_command_table_test {

namespace fs = std::filesystem;

// RAM, a blank BIOS, the serial port and a few records, like the fuzz
// target's machine; the working folder is the test's own, since dump
// commands write there.
class DebugCommandTable : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path dir = vx_test_process_dir("vx_debug_command_table_");
        previous_ = fs::current_path();
        fs::current_path(dir);
        const std::vector<u8> rom(PSX_BIOS_BYTES, 0);
        const fs::path bios = dir / "bios.bin";
        std::FILE *file = std::fopen(bios.c_str(), "wb");
        std::fwrite(rom.data(), 1, rom.size(), file);
        std::fclose(file);
        memory_init(bios.c_str());
        psx_cpu_reset(&cpu_);
        debug_server_set_cpu(&cpu_);
        psx_unknown_dispatch_record(0x80012340u, 0x12340u, 0x80010000u, 1, 2);
        psx_bioscall_record(0xB0, 0x3D, 0xB0, 1, 2, 3, 4, 0x80010000u);
        psx_segment_miss_record_kind(0xBFC01234u, 0x9FC01234u, 0, 0, 0, 1);
        setenv("PSX_DISPLAY_RING", "0", 1);
        debug_server_set_frame_counter(&frame_);
        debug_frame_history_start();
        debug_wtrace_start();
        debug_fn_trace_start();
        debug_iotrace_start();
        debug_server_run_request("{\"cmd\":\"set_snapshot\",\"slot\":0,\"addr\":\"0x80010000\"}", nullptr);
        debug_server_record_frame();
        debug_server_record_frame();
        sio_init();
        for (const u8 byte : {0x01, 0x42, 0x00, 0x00, 0x00}) sio_process_byte(byte);
    }
    static void TearDownTestSuite() { fs::current_path(previous_); }
    static fs::path previous_;
    static CPUState cpu_;
    static u64 frame_;
};
fs::path DebugCommandTable::previous_;
CPUState DebugCommandTable::cpu_{};
u64 DebugCommandTable::frame_ = 0;

TEST_F(DebugCommandTable, EveryCommandAnswersEveryExtremeWithoutAGpu) {
    const DebugSweepReport report = debug_sweep_all_commands(std::chrono::seconds(20));
    std::printf("%d commands, %ld requests\n", report.commands, report.requests);
    EXPECT_GE(report.commands, 370) << "the whole table was walked";
    EXPECT_GT(report.requests, report.commands * 4) << "fields were found and sent";
    EXPECT_EQ(report.unanswered, "") << "requests without a reply";
}

TEST_F(DebugCommandTable, EveryCommandAnswersEveryExtremeOverTheSoftwareRenderer) {
    gpu_init();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gr_set_scale(2);
    // A native-wide surface of another width than the display's: the case
    // in which a shot once wrote past its buffer.
    GpuServices services{};
    ws_fill_gpu_services(&services);
    gpu_set_services(&services);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x08000002u);  // 512 wide
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 511u | (239u << 10));
    gpu_write_gp1(0x08000001u);  // 320 wide
    const DebugSweepReport report = debug_sweep_all_commands(std::chrono::seconds(20));
    gpu_ws_configure(4, 3, 0, 0, 0);
    gr_wide_configure(0, 0);
    gpu_set_services(nullptr);
    EXPECT_GE(report.commands, 370);
    EXPECT_EQ(report.unanswered, "");
}

}  // namespace debug_command_table_test
