// A machine for scheduler and trap tests: BIOS bodies keyed by ROM address,
// kernel thread structures in guest RAM, and a scratch working folder so the
// crash report of each fatal path can be read back.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_temp_dir.h"
#include "core_test_util.h"
#include "cpu_state.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "scheduler.h"

inline constexpr u32 TEST_PCB = 0x80000200u;
inline constexpr u32 TEST_TCB_ARRAY = 0x80100000u;
inline constexpr u32 TEST_TCB_COUNT = 40;

inline u32 test_tcb(u32 index) { return TEST_TCB_ARRAY + index * PSX_TCB_BYTES; }

// Writes the kernel's pointers: process block at 0x108 (current TCB in its first word) and the TCB array.
inline void test_kernel_setup(u32 current_tcb) {
    psx_host_write_word(0x108u, TEST_PCB);
    psx_host_write_word(TEST_PCB & 0x1FFFFFFFu, current_tcb);
    psx_host_write_word(0x110u, TEST_TCB_ARRAY);
    psx_host_write_word(0x114u, TEST_TCB_COUNT * PSX_TCB_BYTES);
}

inline u32 test_peek(u32 address) { return psx_peek_word_untraced(address); }

// A thread control block holding status, resume PC, SR and one marker register.
inline void test_tcb_fill(u32 tcb, u32 status, u32 resume_pc, u32 marker_reg, u32 marker) {
    const u32 p = tcb & 0x1FFFFFFFu;
    for (u32 off = 0; off < PSX_TCB_BYTES; off += 4) psx_host_write_word(p + off, 0);
    psx_host_write_word(p, status);
    psx_host_write_word(p + PSX_TCB_RESUME_PC, resume_pc);
    psx_host_write_word(p + 148, 0x40000404u);  // pushed mode stack: IEp set
    psx_host_write_word(p + 8 + 4 * marker_reg, marker);
}

// A death-test pattern matching the first line of message literally.
inline std::string first_line_pattern(const std::string &message) {
    std::string out;
    for (char c : message.substr(0, message.find('\n'))) {
        if (std::string(".[]{}()*+?^$|\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

inline std::string read_text_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SchedMachine : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        dir_ = vx_test_process_dir("vx_sched_test_");
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        std::filesystem::remove("psx_crash.txt");
        reset_machine();
        psx_cycles_set_devices(nullptr);
        psx_cycles_reset_for_boot();
        psx_cycles_compute_deadline();
        interrupts_init();
        psx_icache_reset();
        ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
        psx_cpu_reset(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
    }
    void TearDown() override {
        psx_dispatch_set_bios_table(nullptr, 0);
        psx_irq_set_cause_ptr(nullptr);  // the context dies with the fixture
        std::filesystem::current_path(old_cwd_);
        reset_machine();
    }
    std::string crash_report() const { return read_text_file((dir_ / "psx_crash.txt").string()); }

    CPUState ctx;
    std::filesystem::path dir_;
    std::filesystem::path old_cwd_;
};
