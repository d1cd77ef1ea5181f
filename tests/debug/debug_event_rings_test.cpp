// The device event ring, the device trace and the parity trace, with the
// commands over them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "debug_reply_fields.h"
#include "device_trace.h"
#include "event_ring.h"
#include "memory.h"
#include "parity_trace.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

namespace debug_event_rings_test {

// Guest words the parity trace reads; absent words read 0.
std::map<u32, u32> g_words;
// Uses find rather than the index operator, which would add an entry for every address read. The
// CPU argument is ignored, so the tests can pass a null one.
u32 read_word(CPUState *, u32 address) {
    const auto found = g_words.find(address);
    return found == g_words.end() ? 0 : found->second;
}

// The word whose value and last writer are recorded. Its physical offset is 0x1FF010, the form
// most of the store cases below use.
constexpr u32 kWatched = 0x801FF010u;
// A dispatch to this address freezes the trace.
constexpr u32 kTrigger = 0x80010100u;

class ParityTraceTest : public testing::Test {
protected:
    void SetUp() override {
        g_words = {{kWatched, 7}};
        const u32 watch[] = {kWatched};
        // The first argument is the thread to follow, and 0 follows none. The trace is configured
        // before it is armed, and the reset comes last so that each test starts from a total of 0.
        parity_trace_config(0, kTrigger, 0x88, 0, watch, 1);
        parity_trace_arm(1);
        parity_trace_reset();
    }
    void TearDown() override {
        // Disarming takes the trace's entries out of the shared hook table, so later tests don't
        // run into them.
        parity_trace_arm(0);
        parity_trace_reset();
    }
    // Gives each event the same caller and stack values, so two dispatches to one address differ
    // only if the watched word or its writer changed.
    static void dispatch(u32 address) { parity_trace_record(PARITY_DISPATCH, address, 0x80010004u, 0x801FFF00u, address, read_word, nullptr); }
};

TEST_F(ParityTraceTest, TheTriggerFreezesTheTraceUntilAReset) {
    EXPECT_NE(g_psx_hooks.parity_trace_note_write, nullptr) << "armed: the store hook is in the table";
    dispatch(0x80010000u);
    dispatch(kTrigger);
    EXPECT_EQ(parity_trace_is_frozen(), 1);
    EXPECT_EQ(g_psx_hooks.parity_trace_note_write, nullptr) << "frozen: stores pay one test again";
    dispatch(0x80010200u);
    // The trigger's own record is kept and the dispatch after it is dropped: 2 records from three
    // dispatches.
    EXPECT_EQ(parity_trace_total(), 2u);
    const std::string dump = debug_run("{\"cmd\":\"parity_dump\",\"id\":4}");
    EXPECT_EQ(reply_values(dump, "kind"), "\"dispatch\" \"trigger\" ") << dump;
    EXPECT_EQ(reply_values(dump, "frozen"), "1 ");
    EXPECT_EQ(dump.substr(dump.size() - 2), "\n\n") << "the reply line ends with a line feed of its own";

    // A reset alone lifts the freeze and empties the trace but leaves it armed.
    EXPECT_EQ(debug_run("{\"cmd\":\"parity_ctl\",\"id\":5,\"reset\":1}"),
              "{\"id\":5,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n\n");
    dispatch(0x80010200u);
    EXPECT_EQ(parity_trace_total(), 1u);
    // Disarming keeps what was recorded: the total stays 1.
    EXPECT_EQ(debug_run("{\"cmd\":\"parity_ctl\",\"id\":6,\"arm\":0}"),
              "{\"id\":6,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":1}\n\n");
    EXPECT_EQ(g_psx_hooks.parity_trace_record, nullptr);
    EXPECT_EQ(g_psx_hooks.parity_trace_note_write, nullptr);
}

TEST_F(ParityTraceTest, AStoreOverlappingTheWatchedWordBecomesItsLastWriter) {
    struct Case {
        u32 offset, size, pc;
        bool hits;
    };
    // The watched word covers bytes 0x1FF010 to 0x1FF013. A store of 2 bytes at 0x1FF00E ends at
    // 0x1FF00F and misses, while 8 bytes at 0x1FF00C reach 0x1FF013 and hit.
    const Case cases[] = {
        {0x1FF012, 2, 0x80010A00u, true},   // the word's last two bytes
        {0x1FF00E, 2, 0x80010B00u, false},  // ends just before it
        {0x1FF014, 4, 0x80010C00u, false},  // starts just after it
        {0x1FF013, 0, 0x80010D00u, true},   // size 0 counts as a byte
        {0x801FF00C, 8, 0x80010E00u, true},  // a segment address spanning it
    };
    // Carried from case to case: a store that misses must leave the earlier writer in place, so
    // the second and third rows still expect 0x80010A00.
    u32 expected = 0;
    for (const Case &c : cases) {
        parity_trace_note_write(c.offset, c.size, c.pc);
        if (c.hits) expected = c.pc;
        // The last writer is only visible in a record, so each store is followed by an event that
        // samples it.
        dispatch(0x80010000u);
        ParityTraceRecord newest{};
        ASSERT_EQ(parity_trace_get(&newest, 1), 1u);
        EXPECT_EQ(newest.wwpc[0], expected) << std::hex << c.offset << " size " << c.size;
        // Noting a store passes an address, a size and a program counter but no data. The word's
        // value still comes from read_word and stays 7.
        EXPECT_EQ(newest.w[0], 7u);
    }
}

// The 1000 dispatches take sequences 0 to 999 and merge into one row. The two yields stay apart
// although they are identical, and the last dispatch is a new row because the watched word changed
// from 7 to 8.
TEST_F(ParityTraceTest, TransitionsMergeIdenticalDispatchesOnly) {
    for (int i = 0; i < 1000; ++i) dispatch(0x80010000u);
    parity_trace_record(PARITY_YIELD, 0x80010000u, 0, 0, 0, read_word, nullptr);
    parity_trace_record(PARITY_YIELD, 0x80010000u, 0, 0, 0, read_word, nullptr);
    g_words[kWatched] = 8;
    dispatch(0x80010000u);
    const std::string merged = debug_run("{\"cmd\":\"parity_dump\",\"id\":1,\"transitions\":1}");
    EXPECT_EQ(reply_values(merged, "reps"), "1000 1 1 1 ") << merged.substr(0, 300);
    EXPECT_EQ(reply_values(merged, "seq"), "999 1000 1001 1002 ") << "a run is written from its last record";
    EXPECT_EQ(reply_values(merged, "emitted"), "4 ");
    // Without merging, the count picks the newest three records and each stands for itself.
    const std::string plain = debug_run("{\"cmd\":\"parity_dump\",\"id\":2,\"count\":3}");
    EXPECT_EQ(reply_values(plain, "count"), "3 ");
    EXPECT_EQ(reply_values(plain, "reps"), "1 1 1 ");
}

TEST_F(ParityTraceTest, AWatchedThreadFiltersEventsByTheCurrentTcb) {
    const u32 watch[] = {kWatched};
    // Sets the thread to follow and turns the trigger off with 0. The 0x88 is the offset of the
    // saved program counter within a thread's block.
    parity_trace_config(0x8000E000u, 0, 0x88, 0, watch, 1);
    // The current thread is found in two steps: the word at 0x108 gives 0x8000D000, and the word
    // there gives the thread's block.
    g_words[0x108] = 0x8000D000u;  // the process control block
    g_words[0x8000D000u] = 0x8000F000u;  // another thread is current
    dispatch(0x80010000u);
    EXPECT_EQ(parity_trace_total(), 0u);
    g_words[0x8000D000u] = 0x8000E000u;
    // The record's epc is read at block plus offset, 0x8000E000 + 0x88 = 0x8000E088.
    g_words[0x8000E000u + 0x88] = 0x80012345u;
    dispatch(0x80010000u);
    ParityTraceRecord r{};
    ASSERT_EQ(parity_trace_get(&r, 1), 1u);
    EXPECT_EQ(r.cur_tcb, 0x8000E000u);
    EXPECT_EQ(r.epc, 0x80012345u);
}

// The raises below set interrupt bits; the Cause word they refresh is the
// fixture's own, and the bits are cleared after.
class DeviceTraceTest : public testing::Test {
protected:
    u32 cause = 0;
    void SetUp() override {
        // Must be set before a raise, which refreshes the word behind this pointer.
        psx_irq_set_cause_ptr(&cause);
        device_trace_arm(1);
        device_trace_reset();
    }
    void TearDown() override {
        device_trace_arm(0);
        device_trace_reset();
        g_i_stat = 0;
        // The word is a member and goes away with the fixture, so the pointer to it must not
        // remain.
        psx_irq_set_cause_ptr(nullptr);
    }
};

// Interrupt requests reach the trace through the core's raise path.
TEST_F(DeviceTraceTest, DumpFiltersBySourceAndCycle) {
    psx_irq_raise(0, 0);
    psx_irq_raise(2, 3);
    psx_irq_raise(3, 0);
    psx_irq_raise(2, 5);
    const std::string cdrom = debug_run("{\"cmd\":\"devtrace_dump\",\"id\":1,\"src\":2}");
    EXPECT_EQ(reply_values(cdrom, "src"), "\"cdrom\" \"cdrom\" ") << cdrom;
    EXPECT_EQ(reply_values(cdrom, "detail"), "3 5 ");
    // "count" is the number of records looked through, not the number that passed the filter: 4
    // here, with two events written.
    EXPECT_EQ(reply_values(cdrom, "count"), "4 ");
    // The bound is a full 64-bit value given as a string, so near the top of the range that no
    // recorded cycle reaches it and the list comes back empty.
    const std::string late = debug_run("{\"cmd\":\"devtrace_dump\",\"id\":2,\"cyc_lo\":\"0xFFFFFFFFFFFFFFF0\"}");
    EXPECT_EQ(late, "{\"id\":2,\"ok\":true,\"total\":4,\"armed\":1,\"count\":4,\"events\":[],\"emitted\":0}\n\n");
    // The newest two records are chosen and then written oldest first: the third raise, then the
    // fourth.
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"devtrace_dump\",\"id\":3,\"count\":2}"), "src"), "\"dma\" \"cdrom\" ");

    EXPECT_EQ(debug_run("{\"cmd\":\"devtrace_ctl\",\"id\":4,\"arm\":0}"), "{\"id\":4,\"ok\":true,\"armed\":0,\"total\":4}\n\n");
    psx_irq_raise(9, 0);
    EXPECT_EQ(device_trace_total(), 4u) << "disarmed, nothing is noted";
    EXPECT_EQ(g_psx_hooks.device_trace_note, nullptr);
    EXPECT_EQ(debug_run("{\"cmd\":\"devtrace_ctl\",\"id\":5,\"reset\":1,\"arm\":1}"),
              "{\"id\":5,\"ok\":true,\"armed\":1,\"total\":0}\n\n");
    // 10 is the last source with a name; the next number must give a placeholder rather than read
    // past the names.
    EXPECT_STREQ(device_source_str(10), "pio");
    EXPECT_STREQ(device_source_str(11), "?");
}

TEST(EventRing, DumpsTheNewestRecordsAndHandsTheWholeRingOnInPieces) {
    // The ring is shared by the process, so it is emptied at both ends of this test.
    event_ring_clear();
    event_ring_record(3, 2);
    event_ring_record_aux(9, 17, 0x1E);
    event_ring_record_aux(42, 1, -1);
    char text[4096];
    // With a limit of 2 the first record is left out, yet "total" still says 3. Kind 42 is not
    // known and prints as NONE, and the aux value -1 prints as its 32-bit pattern.
    const int length = event_ring_dump_json(text, sizeof text, 2);
    const std::string dump(text, std::size_t(length));
    EXPECT_EQ(dump.substr(0, 24), "{\"total\":3,\"events\":[{\"s");
    EXPECT_EQ(reply_values(dump, "kind"), "\"ENQ\" \"NONE\" ");
    EXPECT_EQ(reply_values(dump, "aux"), "\"0x0000001E\" \"0xFFFFFFFF\" ");
    EXPECT_EQ(reply_values(dump, "mode"), "\"STATIC\" \"STATIC\" ");
    EXPECT_EQ(dump.substr(dump.size() - 2), "]}");
    // A buffer of 700 leaves 700 - 600 = 100 bytes for records, room for one. It is sequence 0, so
    // a limit of 0 starts from the oldest.
    EXPECT_EQ(reply_values(std::string(text, std::size_t(event_ring_dump_json(text, 700, 0))), "seq"), "0 ")
        << "records stop 600 bytes before the end";

    // The whole ring's text, in pieces, stopping where the sink says so.
    std::string file;
    int pieces = 0;
    EXPECT_EQ(event_ring_write_text([&](std::string_view piece) {
                  file.append(piece);
                  ++pieces;
                  return true;
              }),
              3);
    EXPECT_EQ(file.front(), '[');
    EXPECT_EQ(file.substr(file.size() - 2), "]\n");
    // Three records and three line feeds, the last of which follows the closing bracket.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
    EXPECT_GT(pieces, 3);
    std::string cut;
    // This sink refuses as soon as it holds two bytes, which happens with the first record. The
    // text then ends at that record's brace, while the returned count still covers all 3.
    EXPECT_EQ(event_ring_write_text([&](std::string_view piece) {
                  cut.append(piece);
                  return cut.size() < 2;
              }),
              3);
    EXPECT_EQ(cut.substr(0, 2), "[{") << "nothing is handed on after the sink said no";
    EXPECT_EQ(cut.find('}'), cut.size() - 1);
    event_ring_clear();
}

}  // namespace debug_event_rings_test
