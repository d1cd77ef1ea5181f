// The run report built in this process: guest peeks, the JAL target behind
// ra, escaping of the reason, and the two death paths (a fault in the
// program, a fault during the stack walk).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "cpu_state.h"
#include "crash_trace.h"
#include "debug_server.h"
#include "psx_memory.h"
#include "report_check.h"
#include "test_temp_dir.h"

namespace crash_trace_test {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string &name) { return vx_test_fresh_dir("vx_crash_trace_", name); }

// Runs body with the working folder set to a fresh scratch folder, where the report lands.
template <typename Body>
fs::path in_scratch(const std::string &name, Body body) {
    const fs::path dir = fresh_dir(name);
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    body();
    fs::current_path(previous);
    return dir / CRASH_REPORT_FILE;
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_word(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFF), &value, 4); }

TEST(CrashTrace, GuestPeeksKeepToScratchpadAndRam) {
    struct Case {
        u32 address;
        int length;
        int copied;
    } const cases[] = {
        {0x1F8003F0u, 64, 16},   // the scratchpad window ends at 0x1F8003FF
        {0x9F800000u, 64, 64},   // a mirror of it through KSEG1's bits
        {0x1F801070u, 4, 0},     // I/O is never read
        {0xBFC00000u, 4, 0},     // nor the BIOS
        {0x801FFFF0u, 64, 16},   // RAM clipped at its end
        {0x80000000u, 48, 48},
        {0x00000000u, 0, 0},
    };
    u8 bytes[64];
    for (const Case &c : cases) EXPECT_EQ(crash_peek_guest(c.address, bytes, c.length), c.copied) << std::hex << c.address;
    put_word(0x80001000u, 0xA1B2C3D4u);
    ASSERT_EQ(crash_peek_guest(0x80001000u, bytes, 4), 4);
    EXPECT_EQ(bytes[0], 0xD4);
    EXPECT_EQ(bytes[3], 0xA1);
}

TEST(CrashTrace, ReportShowsTheCpuPeeksAndTheJalTarget) {
    CPUState cpu{};
    cpu.gpr[31] = 0x80002008u + 1;  // low bits are cleared for the peek
    cpu.gpr[16] = 0x80003010u;
    cpu.pc = 0x80002000u;
    cpu.cop0[12] = 0x401u;
    // JAL 0x80004000 at ra - 8.
    put_word(0x80002000u, (3u << 26) | ((0x80004000u >> 2) & 0x03FFFFFFu));
    put_word(0x80004000u, 0xCAFEF00Du);
    put_word(0x80003000u, 0x01020304u);
    debug_server_set_cpu(&cpu);
    const fs::path jal = in_scratch("jal", [] { psx_crash_trace_dump("with \"quotes\", a \\ and a\ttab", nullptr); });
    // Another opcode at ra - 8: the fixed empty member.
    put_word(0x80002000u, 0x24020001u);
    const fs::path other = in_scratch("other", [] { psx_crash_trace_dump("", nullptr); });
    debug_server_set_cpu(nullptr);
    const fs::path no_cpu = in_scratch("no_cpu", [] { psx_crash_trace_dump(nullptr, nullptr); });

    auto j = report_fields(jal);
    EXPECT_EQ(j["reason"], "with \"quotes\", a \\ and atab");
    EXPECT_EQ(j["cpu.pc"], "0x80002000");
    EXPECT_EQ(j["cpu.iec"] + j["cpu.im2"] + j["cpu.gpr.length"], "1132");
    EXPECT_EQ(j["ram_peeks.jal_target.addr"], "0x80004000");
    EXPECT_EQ(j["ram_peeks.jal_target.len"], "64");
    EXPECT_EQ(j["ram_peeks.jal_target.hex"].substr(0, 8), "0df0feca");
    EXPECT_EQ(j["ram_peeks.ra.addr"], "0x80001FE8");
    EXPECT_EQ(j["ram_peeks.s0.addr"], "0x80003000");
    EXPECT_EQ(j["ram_peeks.s0.hex"].substr(0, 8), "04030201");
    EXPECT_EQ(j["ram_peeks.scratchpad.len"], "1024");
    EXPECT_EQ(j["ram_peeks.scratchpad.hex"].size(), 2048u);
    EXPECT_NE(j["native_stack.text_hi_rva"], "0x0");
    EXPECT_NE(j["native_stack.total_frames"], "0");
    EXPECT_EQ(j.count("seh.code"), 0u);
    EXPECT_EQ(j["exit_origin"], "unknown");
    EXPECT_EQ(j["dirty_block_tail.count"], "0");
    auto o = report_fields(other);
    EXPECT_EQ(o["reason"], "(unknown)");
    EXPECT_EQ(o["ram_peeks.jal_target.addr"] + " " + o["ram_peeks.jal_target.len"] + " [" + o["ram_peeks.jal_target.hex"] + "]",
              "0x00000000 0 []");
    EXPECT_NE(read_file(no_cpu).find("\n  \"cpu\": null,\n"), std::string::npos);
    auto n = report_fields(no_cpu);
    EXPECT_EQ(n["cpu"], "null");
    EXPECT_EQ(n["ram_peeks.ra.addr"] + " " + n["ram_peeks.s0.addr"] + " " + n["ram_peeks.jal_target.len"],
              "0x00000000 0x00000000 0");
}

TEST(CrashTrace, ALongReasonIsCutWithinItsLimit) {
    const std::string reason(1000, '"');
    const fs::path report = in_scratch("long", [&] { psx_crash_trace_dump(reason.c_str(), nullptr); });
    // 383 escaped bytes hold 191 whole escapes; an escape is never cut in half.
    EXPECT_EQ(report_fields(report)["reason"], std::string(191, '"'));
}

TEST(CrashTraceDeathTest, FaultInTheProgramLeavesTheFaultSection) {
    const fs::path dir = fresh_dir("fault");
    EXPECT_EXIT(
        {
            fs::current_path(dir);
            psx_crash_trace_install_handlers();
            volatile int *nowhere = nullptr;
            *nowhere = 1;
        },
        testing::KilledBySignal(SIGSEGV), "");
    auto f = report_fields(dir / CRASH_REPORT_FILE);
    EXPECT_EQ(f["reason"] + " " + f["seh.access"] + " " + f["seh.fault_addr"] + " " + f["seh.code"], "seh write 0x0 0x0000000B");
    EXPECT_NE(f["seh.thread_id"], "0");
    EXPECT_EQ(f["seh.rip"], f["seh.address"]);
    const auto number = [&](const char *key) { return std::stoull(f[key], nullptr, 16); };
    EXPECT_GT(number("seh.rip"), 0u);
    EXPECT_LT(number("seh.stack_limit"), number("seh.rsp"));
    EXPECT_LT(number("seh.rsp"), number("seh.stack_base"));
    EXPECT_NE(f["seh.module"], "?");
    EXPECT_NE(f["seh.stack_scan.length"], "0");
}

void fault_in_walk() {
    volatile int *nowhere = nullptr;
    (void)*nowhere;
}

TEST(CrashTraceDeathTest, FaultDuringTheStackWalkKeepsTheFirstWrite) {
    const fs::path dir = fresh_dir("walk");
    EXPECT_EXIT(
        {
            fs::current_path(dir);
            psx_crash_trace_install_handlers();
            crash_trace_set_stack_walk_hook(fault_in_walk);
            psx_crash_trace_dump("walking", nullptr);
        },
        testing::KilledBySignal(SIGSEGV), "");
    const fs::path report = dir / CRASH_REPORT_FILE;
    const std::string text = read_file(report);
    const std::string tail = "  \"native_stack\": null\n}\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    auto f = report_fields(report);
    EXPECT_EQ(f["reason"], "walking");
    EXPECT_EQ(f["native_stack"], "null");
    // The temporary file was renamed, not left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The report is written through the writers' temporary: a run that dies in
// the middle of writing it (here past the file-size limit) leaves neither a
// half report nor a temporary the next start cannot tell for its own.
void dump_past_a_kilobyte(const fs::path &dir) {
    fs::current_path(dir);
    const rlimit no_core{0, 0};
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    psx_crash_trace_dump("cut", nullptr);
    std::_Exit(0);
}

TEST(CrashTraceDeathTest, ARunKilledMidReportLeavesATemporaryTheNextStartSweeps) {
    const fs::path dir = fresh_dir("cut");
    EXPECT_EXIT(dump_past_a_kilobyte(dir), testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_FALSE(fs::exists(dir / CRASH_REPORT_FILE));
    const std::vector<fs::path> left{fs::directory_iterator(dir), fs::directory_iterator()};
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename().string().rfind(std::string(CRASH_REPORT_FILE) + ".vx-", 0), 0u) << left[0];
    EXPECT_EQ(fs::file_size(left[0]), 1024u);
    EXPECT_EQ(psx::remove_stale_temporaries(dir, {CRASH_REPORT_FILE}), 1);
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace crash_trace_test
