// Interrupt context and freeze diagnostics over the core's delivery ring,
// handler statistics and watched-word ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_guard.h"
#include "core_test_util.h"
#include "debug_reply_fields.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "memory.h"
#include "psx_interrupts.h"
#include "psx_memory.h"

namespace debug_irq_test {

// Python's json reads the reply, and its keys come in the order given.
int python_keys_match(const std::string &reply, const std::string &keys) {
    const std::string line = reply.substr(0, reply.find('\n'));
    const std::string check = "python3 -c 'import json,sys; d=json.loads(sys.argv[1]); k=sys.argv[2].split(); "
                              "sys.exit(0 if list(d.keys())==k else (print(list(d.keys())) or 1))' '" +
                              line + "' '" + keys + "'";
    return guarded_system(check);
}

class DebugIrq : public testing::Test {
protected:
    void SetUp() override {
        saved_seq = g_irqctx_seq;
        g_irqctx_seq = 0;
    }
    void TearDown() override { g_irqctx_seq = saved_seq; }
    // Deliveries 0..n-1, one per frame, frame i.
    static void fill_irqctx(u32 n) {
        for (u32 i = 0; i < n; ++i) {
            PsxIrqCtxRecord &r = g_irqctx_ring[i % PSX_IRQCTX_ENTRIES];
            r = {};
            r.seq = i;
            r.frame = i;
            r.vblank = 1;
            r.dma_depth = -1;
            r.take_pc = 0x80010000u + 4 * i;
        }
        g_irqctx_seq = n;
    }
    u64 saved_seq = 0;
};

TEST_F(DebugIrq, EmptyRingAnswer) {
    EXPECT_EQ(debug_run("{\"cmd\":\"irqctx_ring\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(DebugIrq, FrameWindowOverTheNewestCandidates) {
    fill_irqctx(200);
    const struct {
        const char *fields;
        const char *frames;
    } cases[] = {
        {",\"count\":3", "197 198 199 "},
        {",\"count\":0", "199 "},  // one candidate examined
        {",\"frame_lo\":195", "195 196 197 198 199 "},
        {",\"count\":5,\"frame_hi\":196", "195 196 "},
        {",\"count\":4096,\"frame_lo\":10,\"frame_hi\":12", "10 11 12 "},
        {",\"count\":4096,\"frame_lo\":-7,\"frame_hi\":2", "0 1 2 "},
    };
    for (const auto &c : cases) {
        const std::string reply = debug_run(std::string("{\"cmd\":\"irqctx_ring\",\"id\":1") + c.fields + "}");
        EXPECT_EQ(reply_values(reply, "frame"), c.frames) << c.fields;
        EXPECT_NE(reply.find("{\"id\":1,\"ok\":true,\"total\":200,\"entries\":["), std::string::npos);
    }
    // frame_lo 100 keeps the newest 128 candidates from frame 100 on: 100 of them.
    const std::string window = debug_run("{\"cmd\":\"irqctx_ring\",\"id\":2,\"frame_lo\":100}");
    EXPECT_NE(window.find("\"emitted\":100}"), std::string::npos) << window.substr(window.size() - 40);
    EXPECT_NE(window.find("{\"seq\":100,\"cycle\":0,\"frame\":100,\"vblank\":1,\"d44\":\"0x00000000\",\"cdrom_active\":0,"
                          "\"dma_depth\":-1,"),
              std::string::npos);
    EXPECT_NE(window.find("\"take_pc\":\"0x80010190\""), std::string::npos);
}

TEST_F(DebugIrq, WatchedWordRingKeepsTheLast32Stores) {
    reset_machine();
    const u64 before = g_d44_seq;
    for (u32 i = 0; i < 40; ++i) psx_write_word(0x80079D44u, 0x100u + i);
    ASSERT_EQ(g_d44_seq, before + 40);
    const std::string reply = debug_run("{\"cmd\":\"d44_ring\",\"id\":3}");
    std::string seqs, pairs;
    for (u64 s = before + 8; s < before + 40; ++s) seqs += std::to_string(s) + " ";
    EXPECT_EQ(reply_values(reply, "seq"), seqs);
    EXPECT_NE(reply.find("\"total\":" + std::to_string(before + 40) + ",\"entries\":[{\"seq\":"), std::string::npos);
    // Each store saw the one before it as the old value.
    EXPECT_NE(reply.find("\"old\":\"0x00000126\",\"new\":\"0x00000127\""), std::string::npos) << reply.substr(0, 300);
    reset_machine();
}

TEST_F(DebugIrq, HandlerStatisticsBySourceInOrder) {
    u64 saved[PSX_EXC_SOURCES];
    for (u32 i = 0; i < PSX_EXC_SOURCES; ++i) saved[i] = g_exc_src_deliveries[i], g_exc_src_deliveries[i] = 10 + i;
    const std::string reply = debug_run("{\"cmd\":\"irq_exc_stats\",\"id\":5}");
    for (u32 i = 0; i < PSX_EXC_SOURCES; ++i) g_exc_src_deliveries[i] = saved[i];
    EXPECT_EQ(reply_values(reply, "n"), "10 11 12 13 14 15 16 17 18 19 20 21 ");
    std::string names;
    for (std::size_t at = reply.find("\"src\":{") + 7; at < reply.size() && reply[at] == '"';) {
        const std::size_t end = reply.find('"', at + 1);
        names += reply.substr(at + 1, end - at - 1) + " ";
        at = reply.find('}', end) + 2;
    }
    EXPECT_EQ(names, "vblank gpu cdrom dma tmr0 tmr1 tmr2 sio0 sio1 spu lightpen sw ");
    EXPECT_EQ(python_keys_match(reply, "id ok cycle frame deliveries exits exc_cycles src"), 0) << reply;
}

TEST_F(DebugIrq, FreezeCheckWindowAndEmptyHistogram) {
    const struct {
        const char *fields;
        const char *window;
    } cases[] = {{"", "256 "}, {",\"window\":0", "1 "}, {",\"window\":100000", "65536 "}, {",\"window\":-5", "1 "}};
    for (const auto &c : cases) {
        const std::string reply = debug_run(std::string("{\"cmd\":\"freeze_check\",\"id\":6") + c.fields + "}");
        EXPECT_EQ(reply_values(reply, "window"), c.window) << c.fields;
        EXPECT_NE(reply.find("\"recent_func_min\":\"0x00000000\",\"recent_func_max\":\"0x00000000\",\"recent_total\":0,"),
                  std::string::npos);
        EXPECT_NE(reply.find("\"hist\":[]}\n"), std::string::npos) << reply;
    }
    const std::string keys =
        "id ok current_func last_store_pc total_checks dispatch_count in_exception post_exception_cooldown "
        "exception_entries exception_reentry_blocks sio_irq_pending sio_irq_countdown sio_stat sio_ctrl sio_card_active "
        "i_stat i_mask async_rfe_resume_pc dirty_safe_resume_pc async_rfe_set async_rfe_fire reach_dirty reach_traps "
        "reach_async dirty_ram_blocks dirty_ram_insns dirty_ram_aborts dirty_ram_guard_yields slice_fired "
        "slice_irq_taken slice_block slice_first_pc slice_first_insn slice_committed slice_istat slice_imask slice_sr "
        "slice_entry_deliverable fn_entry_total sio_irq_total sio_byte_seq mc_max_state mc_aborts mc_read_done "
        "tx_writes psx_cycle_count frame_count paused step_count run_to client_connected window recent_func_min "
        "recent_func_max recent_total pczero_count pczero_addr pczero_ra pczero_in_exc pczero_async_rfe "
        "pczero_dirty_safe nestgate_depth nestgate_rfepend nestgate_escreason nestgate_iec hist";
    EXPECT_EQ(python_keys_match(debug_run("{\"cmd\":\"freeze_check\",\"id\":7}"), keys), 0);
}

TEST(DebugFreezeHistogram, SlotsFillReplaceAndOrder) {
    const auto histogram = [](const std::vector<u32> &funcs) {
        DebugFuncCount slots[DEBUG_HIST_SLOTS];
        u32 lo = 1, hi = 1;
        const int used = debug_recent_func_histogram(funcs.data(), funcs.size(), slots, &lo, &hi);
        std::string out = std::to_string(lo) + "-" + std::to_string(hi) + ":";
        for (int i = 0; i < used; ++i) out += " " + std::to_string(slots[i].func) + "x" + std::to_string(slots[i].count);
        return out;
    };
    std::vector<u32> sixteen;
    for (u32 f = 1; f <= 16; ++f) sixteen.push_back(f * 10);
    std::vector<u32> full_of_pairs;
    for (u32 f = 1; f <= 16; ++f) full_of_pairs.insert(full_of_pairs.end(), {f, f});
    full_of_pairs.push_back(99);
    const struct {
        std::vector<u32> funcs;
        const char *expected;
    } cases[] = {
        {{}, "0-0:"},
        {{5, 3, 5, 9, 5, 3}, "3-9: 5x3 3x2 9x1"},
        // Equal counts keep the order they were met in.
        {{7, 4, 6}, "4-7: 7x1 4x1 6x1"},
        // All 16 slots held once each: the newcomer replaces the first of them.
        {[&] { auto v = sixteen; v.push_back(170); return v; }(),
         "10-170: 170x1 20x1 30x1 40x1 50x1 60x1 70x1 80x1 90x1 100x1 110x1 120x1 130x1 140x1 150x1 160x1"},
        // Every slot seen twice: the newcomer is dropped, though its value still counts for the range.
        {full_of_pairs,
         "1-99: 1x2 2x2 3x2 4x2 5x2 6x2 7x2 8x2 9x2 10x2 11x2 12x2 13x2 14x2 15x2 16x2"},
    };
    for (const auto &c : cases) EXPECT_EQ(histogram(c.funcs), c.expected);
}

}  // namespace debug_irq_test
