// Guest thread and context traces: the server's own rings (filled here by
// hand, since nothing records into them yet), the core's context-save ring
// fed by real saves and restores, and the stack-switch ring.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core_test_util.h"
#include "cpu_state.h"
#include "debug_reply_fields.h"
#include "debug_server.h"
#include "debug_thread_traces.h"
#include "fntrace.h"
#include "memory.h"
#include "scheduler.h"

namespace debug_threads_test {

// Sends JSON commands through debug_run and compares the reply text with records that the tests
// place in global rings. A test writes the slots first and then sets the matching total, which the
// replies report as the number of records made. The DebugThreads fixture zeroes three of these
// totals after each test. The context-save and stack-switch rings lie outside that reset, so their
// tests read the total first and either count from it or put it back. Long replies are checked in
// part, with reply_values for the values of one field or count_of for the number of entries.
int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    // The search resumes one character after the last hit, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Zeroing a total leaves the old records in their slots, so a test that raises a total must first
// write each slot below it. TearDown also runs after a failed ASSERT, which keeps one failing test
// from leaving records for the next.
class DebugThreads : public testing::Test {
protected:
    // Every test writes the records it reads, so emptying a trace is resetting its total.
    void TearDown() override { g_debug_thread_trace_seq = g_debug_sreg_trace_seq = g_debug_restore_trace_seq = 0; }
    // Thread events 0..n-1: kind 1 or 2 by parity, frame i, current TCB
    // 0x80100000 + 0xC0 * (i % 3), target TCB the next one.
    static void fill_thread_trace(u32 n) {
        // The index is not wrapped, so n must not exceed the size of the trace array.
        for (u32 i = 0; i < n; ++i) {
            DebugThreadRecord &r = g_debug_thread_trace[i];
            // Clears what an earlier test left in the slot. Fields not set below, such as the
            // in_exc that a later reply shows as 0, depend on this.
            r = {};
            r.seq = i;
            r.kind = 1 + i % 2;
            r.frame = i;
            r.current_tcb = 0x80100000u + 0xC0u * (i % 3);
            r.target_tcb = 0x80100000u + 0xC0u * ((i + 1) % 3);
        }
        // Sequence numbers run from 0 to n-1, so the total is also the number the next record
        // would get.
        g_debug_thread_trace_seq = n;
    }
};

// Needs all three totals at zero on entry. The expected replies are complete, so a renamed, added
// or reordered field fails here.
TEST_F(DebugThreads, EmptyTracesAnswerWithNoEntries) {
    EXPECT_EQ(debug_run("{\"cmd\":\"thread_trace\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"sreg_trace_find\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"sreg_trace_stats\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"sreg_trace_dump\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"restore_trace\",\"id\":5}"), "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");
    // With no records the export is still a JSON array, not an empty text.
    EXPECT_EQ(read_export(debug_server_freeze_dump_thread_trace_json, 65536), "[]");
    EXPECT_EQ(read_export(debug_server_freeze_dump_restore_trace_json, 65536), "[]");
    // The hooks the runtime calls record nothing.
    debug_server_log_thread_event(1, nullptr, 0x80100000u, 0x80100000u, 0x80010000u);
    debug_server_log_restore_event(2, 0x80010000u, 1);
    EXPECT_EQ(g_debug_thread_trace_seq, 0u);
    EXPECT_EQ(g_debug_restore_trace_seq, 0u);
}

// Named kinds are tested next to unnamed ones, such as 13 and 14, 24 and 25, or 33 and 34, so a
// name table shifted by one entry shows up.
TEST_F(DebugThreads, KindNames) {
    const struct {
        u32 kind;
        const char *name;
    } cases[] = {{0, "unknown"},   {1, "save"},     {2, "restore"},         {13, "fiber_dispatch_exit"},
                 {14, "unknown"},  {20, "syscall3_enter"}, {24, "syscall3_enter_in_exc"}, {25, "unknown"},
                 {26, "fiber_dispatch_exit_in_exc"}, {33, "deferred_switch_stale"}, {34, "unknown"}};
    // EXPECT_STREQ compares the characters; a plain EXPECT_EQ on two char pointers would compare
    // addresses.
    for (const auto &c : cases) EXPECT_STREQ(thread_kind_name(c.kind), c.name) << c.kind;
    EXPECT_STREQ(restore_kind_name(4), "rfe_resume");
    EXPECT_STREQ(restore_kind_name(5), "unknown");
}

// With no filter, count takes the newest records but lists them in ascending order, so 3 of 30
// gives 27 28 29; newest reverses the listing. A tcb filter matches either side of a switch:
// 0x801000C0 is the current TCB where i % 3 is 1 and the target where i % 3 is 0, hence 0 1 3 4.
TEST_F(DebugThreads, ThreadTraceSelection) {
    fill_thread_trace(30);
    const struct {
        const char *fields;
        const char *seqs;
    } cases[] = {
        {"", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 "},
        {",\"count\":3", "27 28 29 "},
        {",\"count\":0", ""},
        {",\"count\":3,\"newest\":1", "29 28 27 "},
        {",\"count\":4,\"seq_lo\":10", "10 11 12 13 "},
        // Filtered without seq_lo: searched from the oldest record.
        {",\"count\":3,\"kind\":2", "1 3 5 "},
        {",\"count\":3,\"kind\":2,\"newest\":1", "29 27 25 "},
        {",\"frame_lo\":5,\"frame_hi\":7", "5 6 7 "},
        {",\"count\":4,\"tcb\":\"0x801000C0\"", "0 1 3 4 "},
        {",\"count\":2,\"current_tcb\":\"0x80100180\",\"target_tcb\":\"0x80100000\"", "2 5 "},
    };
    for (const auto &c : cases) {
        // The extra fields are spliced in right after the id, so a non-empty string in the table
        // must begin with a comma.
        const std::string reply = debug_run(std::string("{\"cmd\":\"thread_trace\",\"id\":7") + c.fields + "}");
        EXPECT_EQ(reply_values(reply, "seq"), c.seqs) << c.fields << "\n" << reply;
        // The filters do not change total and available; both describe the trace, not the
        // selection.
        EXPECT_NE(reply.find("\"total\":30,\"available\":30,"), std::string::npos) << reply;
    }
    // Record 29 is odd, so its kind is 2, and 29 % 3 is 2, so its current TCB is 0x80100000 +
    // 0x180.
    const std::string one = debug_run("{\"cmd\":\"thread_trace\",\"id\":8,\"count\":1}");
    EXPECT_NE(one.find("{\"seq\":29,\"kind\":2,\"name\":\"restore\",\"current_tcb\":\"0x80100180\","), std::string::npos) << one;
    EXPECT_NE(one.find("\"frame\":29,\"in_exc\":0}],\"emitted\":1,\"oldest_seq\":0}"), std::string::npos) << one;
}

// An empty or partly readable value is refused as a whole instead of being taken as no filter;
// "80100000x" fails on its last character. The wording differs by command: thread_trace says "not
// a number", the sreg commands "not a hexadecimal address".
TEST_F(DebugThreads, UnreadableTcbFieldsAreRefusedByName) {
    fill_thread_trace(4);
    EXPECT_EQ(debug_run("{\"cmd\":\"thread_trace\",\"id\":1,\"tcb\":\"zz\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"tcb is not a number\"}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"thread_trace\",\"id\":2,\"target_tcb\":\"\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"target_tcb is not a number\"}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"sreg_trace_dump\",\"id\":3,\"tcb\":\"80100000x\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"tcb is not a hexadecimal address\"}\n");
    // One record is present, so this refusal is checked on a trace that is not empty.
    g_debug_sreg_trace[0] = {};
    g_debug_sreg_trace_seq = 1;
    EXPECT_EQ(debug_run("{\"cmd\":\"sreg_trace_find\",\"id\":4,\"tcb\":\"nope\"}"),
              "{\"id\":4,\"ok\":false,\"error\":\"tcb is not a hexadecimal address\"}\n");
}

TEST_F(DebugThreads, ContextRingFollowsRealSavesAndRestores) {
    reset_machine();
    CPUState ctx;
    psx_cpu_reset(&ctx);
    constexpr u32 TCB = 0x80100000u;
    // Read after reset_machine and before the first save, so the expected sequence numbers hold
    // whatever the ring recorded earlier.
    const u64 before = g_thread_ctx_seq;
    // Each register gets a different value, so a reply that mixed up sp, ra, sr and epc would not
    // match.
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0x80010040u;
    ctx.cop0[PSX_COP0_SR] = 0x40000401u;
    ctx.cop0[PSX_COP0_EPC] = 0x80010020u;
    psx_save_context_to_tcb(&ctx, TCB, 0x80010010u);
    // Must follow the save: the restore entry is expected to show resume_pc 0x80010010, which only
    // the save was given.
    psx_restore_context_from_tcb(&ctx, TCB);
    ASSERT_EQ(g_thread_ctx_seq, before + 2);
    const std::string two = debug_run("{\"cmd\":\"thread_ctx_ring\",\"id\":3,\"count\":2}");
    char expected[512];
    // The expected text stops after the restore entry's resume_pc, so that entry's register values
    // are not compared.
    std::snprintf(expected, sizeof expected,
                  "\"entries\":[{\"seq\":%llu,\"frame\":0,\"op\":\"save\",\"tcb\":\"0x80100000\",\"resume_pc\":\"0x80010010\","
                  "\"sp\":\"0x801FFF00\",\"ra\":\"0x80010040\",\"sr\":\"0x40000401\",\"epc\":\"0x80010020\"},"
                  "{\"seq\":%llu,\"frame\":0,\"op\":\"restore\",\"tcb\":\"0x80100000\",\"resume_pc\":\"0x80010010\",",
                  static_cast<unsigned long long>(before), static_cast<unsigned long long>(before + 1));
    EXPECT_NE(two.find(expected), std::string::npos) << two;
    ASSERT_GE(two.size(), 3u);
    EXPECT_EQ(two.substr(two.size() - 4), "]}\n\n") << "the reply is followed by an empty line";

    EXPECT_NE(debug_run("{\"cmd\":\"thread_ctx_ring\",\"id\":4,\"count\":-1}").find("\"entries\":[]}\n\n"), std::string::npos);
    // 300 more saves overfill the ring, and a request for 1000 entries returns the 256 it still
    // holds.
    for (int i = 0; i < 300; ++i) psx_save_context_to_tcb(&ctx, TCB, 0x80010010u);
    const std::string all = debug_run("{\"cmd\":\"thread_ctx_ring\",\"id\":5,\"count\":1000}");
    EXPECT_EQ(count_of(all, "\"op\":"), 256) << all.substr(0, 200);
    EXPECT_NE(all.find("\"available\":256,"), std::string::npos);
    reset_machine();
}

TEST_F(DebugThreads, SavedRegisterSearchAndWindow) {
    // 300 records; the one at 150 is a yield with s0 and s1 cleared.
    for (u32 i = 0; i < 300; ++i) {
        DebugSregRecord &r = g_debug_sreg_trace[i];
        r = {};
        r.seq = i;
        // Ten records share a frame, so record 150 lies in frame 15, the match_frame expected
        // below.
        r.frame = i / 10;
        // Even records belong to 0x80100000 and odd ones to 0x801000C0. Record 150 is even, which
        // is why the search limited to 0x801000C0 finds nothing.
        r.tcb = i % 2 ? 0x801000C0u : 0x80100000u;
        r.func = 0x80010000u;
        r.s0 = r.s1 = 1;
    }
    g_debug_sreg_trace[150].func = 0x800171D4u;
    g_debug_sreg_trace[150].s0 = g_debug_sreg_trace[150].s1 = 0;
    g_debug_sreg_trace_seq = 300;
    // The window counts records on both sides of the match. The default of 24 gives 126 to 174, or
    // 49 entries; 500 is cut to 80 and gives 70 to 230, or 161. A tcb filter thins the listing as
    // well: of 140 to 160 the 11 even records remain.
    const struct {
        const char *fields;
        int entries;
        const char *first;
    } cases[] = {
        {"", 49, "{\"seq\":126,"},
        {",\"window\":500", 161, "{\"seq\":70,"},
        {",\"window\":0", 1, "{\"seq\":150,"},
        {",\"window\":10,\"tcb\":\"0x80100000\"", 11, "{\"seq\":140,"},
    };
    for (const auto &c : cases) {
        const std::string reply = debug_run(std::string("{\"cmd\":\"sreg_trace_find\",\"id\":2") + c.fields + "}");
        EXPECT_NE(reply.find("\"found\":true,\"match_seq\":150,\"match_frame\":15,\"entries\":["), std::string::npos) << reply;
        EXPECT_EQ(count_of(reply, "{\"seq\":"), c.entries) << c.fields;
        EXPECT_NE(reply.find(std::string("\"entries\":[") + c.first), std::string::npos) << c.fields;
    }
    EXPECT_NE(debug_run("{\"cmd\":\"sreg_trace_find\",\"id\":3,\"tcb\":\"0x801000C0\"}").find("\"found\":false"), std::string::npos);
    // With yield_only and zero switched off, an ordinary record matches, and newest makes that the
    // last one, 299.
    EXPECT_NE(debug_run("{\"cmd\":\"sreg_trace_find\",\"id\":4,\"yield_only\":0,\"zero\":0,\"newest\":1,\"window\":0}")
                  .find("\"match_seq\":299,"),
              std::string::npos);
    // Record 150 is the one whose func, 0x800171D4, falls inside the requested range.
    const std::string dump = debug_run("{\"cmd\":\"sreg_trace_dump\",\"id\":5,\"count\":3,\"func_lo\":\"0x80017000\",\"func_hi\":\"0x80018000\"}");
    EXPECT_EQ(reply_values(dump, "seq"), "150 ");
    EXPECT_EQ(debug_run("{\"cmd\":\"sreg_trace_stats\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"total\":300,\"available\":300,\"capacity\":262144}\n");
}

TEST_F(DebugThreads, RestoreWindowBounds) {
    EXPECT_EQ(debug_run("{\"cmd\":\"restore_trace_window\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"restore_trace_window\",\"id\":2,\"byte_seq\":-4}"),
              "{\"id\":2,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
    for (u32 i = 0; i < 40; ++i) {
        g_debug_restore_trace[i] = {};
        g_debug_restore_trace[i].seq = i;
        // Kinds cycle through 1 to 4, so record 38 has kind 3 and record 39 has kind 4; the names
        // checked at the end rely on this.
        g_debug_restore_trace[i].kind = 1 + i % 4;
        g_debug_restore_trace[i].byte_seq = i;
    }
    g_debug_restore_trace_seq = 40;
    // The window is cut at both ends of the trace: 8 before 3 starts at 0, and the default window
    // around 35 starts at 27 and stops at 39. Negative widths count as 0, leaving the record
    // itself.
    const struct {
        const char *fields;
        const char *byte_seqs;
    } cases[] = {
        {",\"byte_seq\":3,\"before\":8,\"after\":0", "0 1 2 3 "},
        {",\"byte_seq\":10,\"before\":2,\"after\":1", "8 9 10 11 "},
        {",\"byte_seq\":10,\"before\":-5,\"after\":-5", "10 "},
        {",\"byte_seq\":35", "27 28 29 30 31 32 33 34 35 36 37 38 39 "},
    };
    for (const auto &c : cases) {
        const std::string reply = debug_run(std::string("{\"cmd\":\"restore_trace_window\",\"id\":3") + c.fields + "}");
        // The reply repeats the requested byte_seq ahead of the entries, so the first value is
        // dropped before comparing.
        EXPECT_EQ(reply_values(reply, "byte_seq").substr(reply_values(reply, "byte_seq").find(' ') + 1), c.byte_seqs)
            << c.fields << "\n" << reply.substr(0, 300);
    }
    const std::string newest = debug_run("{\"cmd\":\"restore_trace\",\"id\":4,\"count\":2}");
    EXPECT_EQ(reply_values(newest, "seq"), "38 39 ");
    EXPECT_NE(newest.find("\"name\":\"restore_resume\""), std::string::npos) << newest;
    EXPECT_EQ(read_export(debug_server_freeze_dump_restore_trace_json, 1).substr(0, 40),
              "[{\"seq\":39,\"kind\":4,\"name\":\"rfe_resume\",");
}

TEST_F(DebugThreads, StackSwitchRingCounts) {
    // The fixture does not reset this ring's total, so it is kept here and put back at the end;
    // the overwritten records stay.
    const u64 saved_seq = g_spdom_seq;
    for (u32 i = 0; i < 600; ++i)
        g_spdom_ring[i % PSX_SPDOM_ENTRIES] = {i, 1000u + i, 0x801F0000u, 0x801E0000u, 0x80010000u, 0x80010040u, 0, i};
    g_spdom_seq = 600;
    // The default lists the newest 64, from 600 - 64 = 536. Zero and negative counts are raised to
    // 1, and 5000 is cut to the 512 records still held, from 88.
    const struct {
        const char *fields;
        int entries;
        const char *first;
    } cases[] = {
        {"", 64, "{\"seq\":536,"},
        {",\"count\":0", 1, "{\"seq\":599,\"cycle\":1599,\"frame\":599,\"prev_sp\":\"0x801F0000\""},
        {",\"count\":-3", 1, "{\"seq\":599,"},
        {",\"count\":5000", 512, "{\"seq\":88,"},
    };
    for (const auto &c : cases) {
        const std::string reply = debug_run(std::string("{\"cmd\":\"sp_ring\",\"id\":1") + c.fields + "}");
        EXPECT_EQ(count_of(reply, "{\"seq\":"), c.entries) << c.fields;
        EXPECT_NE(reply.find(std::string("\"total\":600,\"entries\":[") + c.first), std::string::npos) << reply.substr(0, 200);
    }
    g_spdom_seq = saved_seq;
}

TEST_F(DebugThreads, ClearCommandsEmptyTheirTraces) {
    fill_thread_trace(3);
    g_debug_sreg_trace[0] = {};
    g_debug_sreg_trace_seq = 1;
    g_debug_restore_trace[0] = {};
    // A value other than zero, so the check below can tell a wiped record from one merely left
    // behind a zero total.
    g_debug_restore_trace[0].kind = 2;
    g_debug_restore_trace_seq = 1;
    for (const char *name : {"thread_trace_clear", "sreg_trace_clear", "restore_trace_clear"})
        EXPECT_EQ(debug_run(std::string("{\"cmd\":\"") + name + "\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n") << name;
    EXPECT_EQ(g_debug_thread_trace_seq + g_debug_sreg_trace_seq + g_debug_restore_trace_seq, 0u);
    // Clearing also wipes the slots: this record held frame 2 before the command.
    EXPECT_EQ(g_debug_thread_trace[2].frame, 0u);
    EXPECT_EQ(g_debug_restore_trace[0].kind, 0u);
}

// The maximum picks from the newest end, so 3 of 5 records are 2 3 4, and a maximum of 0 gives an
// empty array.
TEST_F(DebugThreads, FreezeExportsHoldTheNewestRecordsOldestFirst) {
    fill_thread_trace(5);
    const std::string three = read_export(debug_server_freeze_dump_thread_trace_json, 3);
    EXPECT_EQ(reply_values(three, "seq"), "2 3 4 ");
    EXPECT_EQ(three.front(), '[');
    EXPECT_EQ(three.back(), ']');
    EXPECT_EQ(three.find("current_ptr"), std::string::npos) << "the dump's shorter record";
    EXPECT_EQ(read_export(debug_server_freeze_dump_thread_trace_json, 0), "[]");
}

}  // namespace debug_threads_test
