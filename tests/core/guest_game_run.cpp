/*
 * Boots a session around a small guest program and collects the words it leaves in its result
 * block. guest_game_run links a one-function game table, activates the chosen backend, prepares
 * the session, copies the program into RAM and runs until lobby_poll sees the DONE mark and asks
 * to leave. Dispatch tables, hooks and the text boundary are global, so they are set for the run
 * and put back after it.
 */
#include "guest_game_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "bios_hle.h"
#include "core_test_util.h"
#include "dirty_ram.h"
#include "guest_abi.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

// Upper limit for the program: it must fit between its load address and this one, so that it
// counts as lying below the game image.
constexpr u32 GAME_IMAGE_LO = 0x30000u;

CPUState *s_running_cpu = nullptr;

bool game_result_done() { return guest_ram_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE; }

// Runs as the debug server poll, and is the way a finished program makes psx_session_run return.
void lobby_poll() {
    if (game_result_done()) psx_request_return_to_lobby();
}

// One compiled game function, never called.
void unused_body(CPUState *c) { c->pc = c->gpr[31]; }
u16 g_index[PSX_GAME_INDEX_SLOTS];
const PsxCodeRange k_ranges[] = {{0x80039FC8u, 4}};
const PsxGameDispatchEntry k_entries[] = {{0x80039FC8u, 0, 0, 1, unused_body}};

void plain_dispatch(CPUState *ctx, u32 address) { psx_dispatch_impl(ctx, address, 0); }
void plain_dispatch_call(CPUState *ctx, u32 address, u32 stop) { psx_dispatch_impl(ctx, address, stop); }
const PsxBiosImage k_plain_image = {0, 0, 0, 0x30000u, 0x80000F00u, 0x80000u, 0, 0, "", "PLAINRUN", 0};
PsxBiosBackend g_plain_backend = {&k_plain_image, plain_dispatch, plain_dispatch_call, nullptr, 0, nullptr, 0, 0, ""};
const PsxBiosDispatchRecord k_plain_bios[] = {{0x1FC0A500u, 0, unused_body}};

}  // namespace

GuestGameRun guest_game_plain_run(void (*attach)()) {
    return GuestGameRun{&g_plain_backend, k_plain_bios, 1, 0, 0, attach};
}

CPUState *guest_game_cpu() { return s_running_cpu; }

// The mask reduces an address in any segment to an offset within the 2 MB of RAM.
u32 guest_ram_word(u32 address) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return w;
}

std::vector<u32> guest_game_run(const char *bin, const GuestGameRun &run, u32 result_count) {
    std::ifstream in(bin, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
    std::vector<u32> out;
    if (image.empty() || image.size() > GAME_IMAGE_LO - (GUEST_LOAD_ADDR & 0x1FFFFFu)) {
        ADD_FAILURE() << bin << ": no program image below the game image";
        return out;
    }
    // The slot for 0x80039FC8 gets 1 for the single entry in k_entries; the other slots stay 0.
    g_index[(0x39FC8u - PSX_GAME_TEXT_LO) / 4] = 1;
    const PsxGameDispatchTables tables{g_index, k_entries, 1, k_ranges, 1};
    psx_game_dispatch_set_tables(&tables);
    EXPECT_EQ(psx_bios_register(run.backend), 1);
    EXPECT_EQ(psx_bios_activate(run.backend), 1);

    CPUState ctx;
    psx_set_core_hooks(nullptr);
    // A lobby request left from an earlier run would end this one before the program finished.
    psx_clear_return_to_lobby();
    if (!psx_session_prepare(&ctx, test_bios_path().c_str())) return out;
    // Set before attach so that the callback can already use guest_game_cpu. It points to a local,
    // so it has to be cleared before this function returns.
    s_running_cpu = &ctx;
    if (run.attach) run.attach();
    std::memcpy(memory_get_ram_ptr() + (GUEST_LOAD_ADDR & 0x1FFFFFu), image.data(), image.size());
    dirty_ram_mark_executable_range(GUEST_LOAD_ADDR & 0x1FFFFFu, u32(image.size()));
    // Raises the start of the game image above the program, which keeps the program in interpreted
    // territory.
    g_text_image_lo = GAME_IMAGE_LO;
    psx_dispatch_set_bios_table(run.bios, run.bios_count);
    psx_bios_hle_configure(run.call_hle, run.boot_skip);
    ctx.pc = GUEST_LOAD_ADDR;
    // Installed after attach, so hooks set there cannot displace it.
    g_psx_hooks.debug_server_poll = lobby_poll;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    s_running_cpu = nullptr;
    psx_set_core_hooks(nullptr);
    psx_set_device_ports(nullptr);
    g_text_image_lo = PSX_GAME_TEXT_LO;
    psx_dispatch_set_bios_table(nullptr, 0);
    psx_game_dispatch_set_tables(nullptr);
    psx_bios_activate(psx_bios_bundled());
    // RAM still holds the result block after the teardown, so the words are read here. The program
    // must also have returned 0x600D.
    EXPECT_TRUE(game_result_done());
    EXPECT_EQ(guest_ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);
    for (u32 i = 0; i < result_count; ++i)
        out.push_back(guest_ram_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + i)));
    return out;
}
