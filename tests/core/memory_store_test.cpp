/*
 * Checks what a store does beyond changing memory: cache isolation, store counters, the watch
 * ring, the record and replay hooks, and the render pass. Each test sets global switches, issues
 * guest stores through psx_write_* or host stores through psx_host_write_*, and then reads back
 * memory, counters or a log. The hook tests share one log through g_hooks, which must point to a
 * live HookLog while the hooks can run. The order of entries in that log is part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_util.h"
#include "cpu_state.h"
#include "memory.h"
#include "mod_memory.h"
#include "psx_ports.h"

namespace {

// The switches and counters are globals, so the machine is reset on both sides of each test.
class StorePathTest : public testing::Test {
protected:
    void SetUp() override { reset_machine(); }
    void TearDown() override { reset_machine(); }
};

TEST_F(StorePathTest, CacheIsolationDivertsGuestStoresOnly) {
    u32 sr = PSX_SR_ISC;
    // The memory code keeps this pointer and looks through it at each store, so the later sr = 0
    // ends the isolation without another call.
    memory_set_sr_ptr(&sr);
    psx_write_word(0x80001000u, 0x12345678u);
    EXPECT_EQ(psx_read_word(0x80001000u), 0u);
    psx_host_write_word(0x80001000u, 0x12345678u);
    EXPECT_EQ(psx_read_word(0x80001000u), 0x12345678u);

    // With 0x80 an isolated store lands in the scratchpad at the low 10 address bits: 0x80001234
    // goes to 0x234, and RAM stays 0. With 0x81 the store does not reach the scratchpad either.
    g_cache_ctrl = 0x80;
    psx_write_byte(0x80001234u, 0xA5);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x234], 0xA5);
    EXPECT_EQ(psx_read_byte(0x80001234u), 0u);
    g_cache_ctrl = 0x81;
    psx_write_byte(0x80001235u, 0xA6);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x235], 0);

    sr = 0;
    psx_write_word(0x80001000u, 7);
    EXPECT_EQ(psx_read_word(0x80001000u), 7u);
}

TEST_F(StorePathTest, NullStoresChangeRamBeforeTheGameStarts) {
    for (u32 pc : {0x80012434u, 0x80012438u, 0xBFC04E90u}) {
        g_debug_last_store_pc = pc;
        // Each round stores its own pc, so a dropped store would show the value of the round
        // before.
        psx_write_word(0x80000000u, pc);
        EXPECT_EQ(psx_read_word(0u), pc);
    }
}

TEST_F(StorePathTest, StoreCounterAndTracker) {
    const u64 stores = g_guest_store_count;
    g_psx_track_last_store = 1;
    psx_write_word(0x80000040u, 0x99u);
    EXPECT_EQ(g_guest_last_store_addr, 0x80000040u);
    EXPECT_EQ(g_guest_last_store_val, 0x99u);
    psx_write_byte(0x80000044u, 1);
    // A byte store does not update the tracked pair but marks the address as unknown with all
    // ones.
    EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
    psx_host_write_half(0x1F800000u, 1);
    // The two guest stores and the host store all count.
    EXPECT_EQ(g_guest_store_count, stores + 3);
}

// Only word stores to offset 0x79D44 are logged, through either RAM view. The halfword store and
// the neighbouring word add nothing, so four stores give two entries.
TEST_F(StorePathTest, WatchedRamWordAppendsToTheRing) {
    const u64 seq = g_d44_seq;
    psx_write_word(0x80079D44u, 0x11u);
    g_debug_last_store_pc = 0x80042000u;
    psx_write_word(0x00079D44u, 0x22u);
    psx_write_half(0x80079D44u, 0x33u);
    psx_write_word(0x80079D48u, 0x44u);
    ASSERT_EQ(g_d44_seq, seq + 2);
    // The ring is indexed by the low 5 bits of the sequence number, and the second entry has
    // number seq + 1. Its old value is what the first store left.
    const D44RingEntry &e = g_d44_ring[(seq + 1) & 31];
    EXPECT_EQ(e.seq, seq + 1);
    EXPECT_EQ(e.old_value, 0x11u);
    EXPECT_EQ(e.new_value, 0x22u);
    EXPECT_EQ(e.store_pc, 0x80042000u);
    EXPECT_EQ(e.dma_channel, 0xFFFFFFFFu);
}

struct HookLog {
    std::vector<std::string> calls;
};
// Captureless lambdas cannot carry the log, so they reach it through this pointer.
HookLog *g_hooks;

// Gives the name, the address in upper-case hex without a prefix, and the width in decimal, as in
// "ls_write 80000100 4". The expected lists depend on this exact form.
std::string entry(const char *what, u32 a, u32 w) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %X %u", what, a, w);
    return buf;
}

// The ls and ds hooks receive full guest addresses, while parity, pgxp and watch receive RAM
// offsets: one store shows up as 80000200 and as 200. Hooks that have no width log 0.
PsxCoreHooks recording_hooks() {
    PsxCoreHooks h{};
    h.ls_read_hook = [](u32 a, u32 w, u32 v) {
        g_hooks->calls.push_back(entry("ls_read", a, w));
        // Replacing only a zero lets replay show that the hook's result is returned, while
        // recorded non-zero reads pass through unchanged.
        return v ? v : 0xAAAAu;
    };
    h.ls_write_hook = [](u32 a, u32 w, u32) { g_hooks->calls.push_back(entry("ls_write", a, w)); };
    h.ds_note_read = [](u32 a, u32 w) { g_hooks->calls.push_back(entry("ds_read", a, w)); };
    h.ds_note_write = [](u32 a, u32 w) { g_hooks->calls.push_back(entry("ds_write", a, w)); };
    h.pgxp_invalidate_word = [](u32 a) { g_hooks->calls.push_back(entry("pgxp", a, 0)); };
    h.parity_trace_note_write = [](u32 off, u32 w, u32) { g_hooks->calls.push_back(entry("parity", off, w)); };
    h.debug_server_trace_ram_read_watch = [](u32 off, u32) { g_hooks->calls.push_back(entry("watch", off, 0)); };
    return h;
}

TEST_F(StorePathTest, ReplayNeverChangesMemory) {
    HookLog log;
    g_hooks = &log;
    const PsxCoreHooks hooks = recording_hooks();
    psx_set_core_hooks(&hooks);
    // In mode 2 the store is reported but not carried out, and the read returns what the hook
    // supplies.
    g_ls_mode = 2;
    psx_write_word(0x80000100u, 5);
    EXPECT_EQ(psx_read_half(0x80000100u), 0xAAAAu);
    g_ls_mode = 0;
    EXPECT_EQ(psx_read_word(0x80000100u), 0u);
    const std::vector<std::string> expected = {"ls_write 80000100 4", "ls_read 80000100 2"};
    EXPECT_EQ(log.calls, expected);
    g_hooks = nullptr;
}

TEST_F(StorePathTest, RecordAndShardHooksSeeGuestAccesses) {
    HookLog log;
    g_hooks = &log;
    const PsxCoreHooks hooks = recording_hooks();
    psx_set_core_hooks(&hooks);
    g_ls_mode = 1;
    g_ds_recording = 1;
    psx_write_byte(0x80000200u, 9);
    EXPECT_EQ(psx_read_byte(0x80000200u), 9u);
    // Suppression silences the ls hook only; the read at 0x80000204 still reaches ds_read.
    g_ls_suppress_record = 1;
    psx_read_word(0x80000204u);
    g_ls_mode = 0;
    g_ds_recording = 0;
    g_ls_suppress_record = 0;
    psx_host_write_word(0x80000300u, 1);
    g_ram_read_watch_active = 1;
    psx_read_word(0x80000300u);
    // A halfword read is not reported to the watch, so the list ends with a single watch entry.
    psx_read_half(0x80000300u);
    const std::vector<std::string> expected = {
        "ds_write 80000200 1", "ls_write 80000200 1", "parity 200 1", "ds_read 80000200 1",
        "ls_read 80000200 1",  "ds_read 80000204 4",  "parity 300 4",  "pgxp 300 0",
        "watch 300 0",
    };
    EXPECT_EQ(log.calls, expected);
    g_hooks = nullptr;
}

TEST_F(StorePathTest, RenderPassStoresIntoArenasAreJournaledAndRolledBack) {
    const u32 addr = psx_mod_memory_alloc(8, 4);
    ASSERT_EQ(addr, 0x9F000000u);
    // Written before the pass starts, so this is the value the rollback has to bring back.
    psx_host_write_word(addr, 0x1111u);
    g_psx_render_pass_active = 1;
    psx_write_word(addr, 0x2222u);
    psx_write_word(addr + 4, 0x3333u);
    EXPECT_EQ(psx_read_word(addr), 0x2222u);
    psx_write_word(0x80000000u, 0x4444u);  // no render-pass handler: not applied to RAM
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(0x80000000u), 0u);
    // Rollback undoes both journaled words: the first returns to 0x1111 and the second, never
    // written before the pass, to 0.
    render_pass_mod_arenas_rollback();
    EXPECT_EQ(psx_read_word(addr), 0x1111u);
    EXPECT_EQ(psx_read_word(addr + 4), 0u);
}

TEST_F(StorePathTest, RenderPassHandlerRefusalsAreCounted) {
    PsxCoreHooks hooks{};
    hooks.render_pass_store_to = [](const PsxRenderPassMemory *mem, u32 address, u32, u32) {
        EXPECT_EQ(mem->ram_size, 0x200000u);
        EXPECT_EQ(mem->scratchpad_size, 1024u);
        // A result of 0 or more is the index of the drop counter to raise, and -1 counts nothing.
        // Here only the first of the two stores raises counter 5.
        return address == 0x80000000u ? 5 : -1;
    };
    psx_set_core_hooks(&hooks);
    const u64 before = g_render_pass_dropped_writes[5];
    g_psx_render_pass_active = 1;
    psx_write_word(0x80000000u, 1);
    psx_write_word(0x80000004u, 1);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(g_render_pass_dropped_writes[5], before + 1);
}

}  // namespace
