// A guest program makes the shell call and the kernel's event calls through
// the B0 vector while the dispatcher sees it as a game would be seen (a game
// table is linked, so calls out of interpreted code go through the hooks).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bios_hle.h"
#include "core_test_util.h"
#include "dirty_ram.h"
#include "guest_abi.h"
#include "hle_events.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

constexpr u32 DELIVER_RET = 0x80000F00u;

u32 guest_word(u32 address) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return w;
}

bool result_done() { return guest_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE; }

void poll() {
    if (result_done()) psx_request_return_to_lobby();
}

void test_dispatch(CPUState *ctx, u32 address) { psx_dispatch_impl(ctx, address, 0); }
void test_dispatch_call(CPUState *ctx, u32 address, u32 stop) { psx_dispatch_impl(ctx, address, stop); }
const PsxBiosImage k_image = {0, 0, 0, 0x30000u, DELIVER_RET, 0x80000u, 0, 0, "", "HLEGUEST", 0};
PsxBiosBackend g_backend = {&k_image, test_dispatch, test_dispatch_call, nullptr, 0, nullptr, 0, 0, ""};

// One compiled game function, never called, so the interpreter hands calls out.
void unused_body(CPUState *c) { c->pc = c->gpr[31]; }
u16 g_index[PSX_GAME_INDEX_SLOTS];
const PsxCodeRange k_ranges[] = {{0x80039FC8u, 4}};
const PsxGameDispatchEntry k_entries[] = {{0x80039FC8u, 0, 0, 1, unused_body}};

// The translated shell, keyed where the dispatcher finds RAM 0x30000.
void shell_body(CPUState *c) {
    c->gpr[2] = 0x5E11u;
    c->pc = c->gpr[31];
}
const PsxBiosDispatchRecord k_bios[] = {{0x1FC0A500u, 0, shell_body}};

[[maybe_unused]] std::vector<u32> run_program(const char *bin, int call_hle) {
    std::ifstream in(bin, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(image.empty());
    g_index[(0x39FC8u - PSX_GAME_TEXT_LO) / 4] = 1;
    const PsxGameDispatchTables tables{g_index, k_entries, 1, k_ranges, 1};
    psx_game_dispatch_set_tables(&tables);
    EXPECT_EQ(psx_bios_register(&g_backend), 1);
    EXPECT_EQ(psx_bios_activate(&g_backend), 1);

    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    std::vector<u32> out;
    if (!psx_session_prepare(&ctx, test_bios_path().c_str())) return out;
    u8 *ram = memory_get_ram_ptr();
    std::memcpy(ram + (GUEST_LOAD_ADDR & 0x1FFFFFu), image.data(), image.size());
    dirty_ram_mark_executable_range(GUEST_LOAD_ADDR & 0x1FFFFFu, u32(image.size()));
    // The shell as the BIOS leaves it in RAM (v0 = 0x5E11, back to the caller)
    // and as translated code; the program lies below the game image, where
    // only the interpreter runs code.
    const u32 shell[] = {0x34025E11u, 0x03E00008u, 0};
    std::memcpy(ram + (HLE_SHELL_ADDR & 0x1FFFFFu), shell, sizeof shell);
    g_text_image_lo = HLE_SHELL_ADDR & 0x1FFFFFu;
    psx_dispatch_set_bios_table(k_bios, 1);
    psx_bios_hle_configure(call_hle, 1);
    ctx.pc = GUEST_LOAD_ADDR;
    g_psx_hooks.debug_server_poll = poll;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    psx_set_core_hooks(nullptr);
    g_text_image_lo = PSX_GAME_TEXT_LO;
    psx_dispatch_set_bios_table(nullptr, 0);
    psx_game_dispatch_set_tables(nullptr);
    psx_bios_activate(psx_bios_bundled());
    EXPECT_TRUE(result_done());
    EXPECT_EQ(guest_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);
    for (u32 i = 0; i < HLE_R_COUNT; ++i) out.push_back(guest_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + i)));
    return out;
}

TEST(BiosHleGuestTest, KernelCallTierAnswersTheProgramsEventCalls) {
#ifndef VX_GUEST_HLE_EVENTS_BIN
    GTEST_SKIP() << "guest toolchain not available";
#else
    const u64 seq0 = psx_hle_ring_seq();
    const std::vector<u32> r = run_program(VX_GUEST_HLE_EVENTS_BIN, 1);
    ASSERT_EQ(r.size(), u32(HLE_R_COUNT));
    EXPECT_EQ(r[HLE_R_SHELL_FIRST], 0u) << "the first shell call is skipped";
    EXPECT_EQ(r[HLE_R_SHELL_SECOND], 0x5E11u) << "the second runs the shell";
    for (u32 i = 0; i < HLE_EVENTS; ++i) EXPECT_EQ(r[HLE_R_OPEN + i], 0xF1000000u | i);
    EXPECT_EQ(r[HLE_R_OPEN + HLE_EVENTS], 0xFFFFFFFFu) << "OpenEvent on a full table";
    EXPECT_EQ(r[HLE_R_ENABLE], 1u);
    EXPECT_EQ(r[HLE_R_DELIVER], 0u);
    EXPECT_EQ(r[HLE_R_TEST_READY], 1u);
    EXPECT_EQ(r[HLE_R_TEST_AGAIN], 0u);
    EXPECT_EQ(r[HLE_R_HANDLER_RUNS], 1u) << "DeliverEvent ran the guest handler";
    EXPECT_EQ(r[HLE_R_POLL_SUM], 0u);
    bool polls_merged = false;
    for (u64 s = seq0; s < psx_hle_ring_seq(); ++s) {
        const PsxHleRingRecord *rec = psx_hle_ring_entry(s);
        if (rec && rec->vector == 0xB0u && rec->function == 0x0B && rec->repeat == HLE_POLLS) polls_merged = true;
    }
    EXPECT_TRUE(polls_merged) << "the polling loop left one record";
#endif
}

TEST(BiosHleGuestTest, WithTheTierOffTheProgramsKernelAnswers) {
#ifndef VX_GUEST_HLE_EVENTS_BIN
    GTEST_SKIP() << "guest toolchain not available";
#else
    const std::vector<u32> r = run_program(VX_GUEST_HLE_EVENTS_BIN, 0);
    ASSERT_EQ(r.size(), u32(HLE_R_COUNT));
    EXPECT_EQ(r[HLE_R_SHELL_FIRST], 0u) << "boot skip is independent of the tier";
    for (u32 i = 0; i <= HLE_EVENTS; ++i) EXPECT_EQ(r[HLE_R_OPEN + i], HLE_KERNEL_ANSWER + 0x08);
    EXPECT_EQ(r[HLE_R_TEST_READY], HLE_KERNEL_ANSWER + 0x0B);
    EXPECT_EQ(r[HLE_R_HANDLER_RUNS], 0u);
    EXPECT_EQ(r[HLE_R_POLL_SUM], HLE_POLLS * (HLE_KERNEL_ANSWER + 0x0B));
#endif
}

}  // namespace
