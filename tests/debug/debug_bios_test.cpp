// The recorders of dispatch misses, cycle samples and card traces, and the
// BIOS, dispatch, lockstep and profile commands, run as request lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "child_guard.h"
#include "core_test_util.h"
#include "cpu_state.h"
#include "debug_dispatch_rings.h"
#include "debug_recorders.h"
#include "debug_server.h"
#include "dirty_ram_lockstep.h"
#include "func_override.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

namespace debug_bios_test {

// Passes one request line through the debug server's dispatcher in this process and returns the
// whole reply, trailing newlines included. The string stays empty when a command answers nothing,
// which is what the synth_recurse case below expects.
std::string run(const std::string &request) {
    std::string reply;
    debug_server_run_request(request.c_str(), &reply);
    return reply;
}

// Python's own parsers judge the files and replies we write.
int python_accepts(const std::string &script, const std::string &path) {
    // The shell sees script and path inside single quotes, so neither may contain one; the scripts
    // here therefore quote their Python strings with double quotes. The path arrives as
    // sys.argv[1], and a failed assert shows up as a non-zero result.
    const std::string command = "python3 -c '" + script + "' '" + path + "'";
    return guarded_system(command);
}

std::string write_file(const std::string &name, const std::string &text) {
    const std::string path = (vx_test_process_dir("debug_bios") / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed to another process.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Charges 1 + 35 * 100 = 3501 units of guest time from a fresh boot state: well past a sample
// period of 256, but short of the default 4096, so a test that expects samples must install a
// small period first.
void advance_guest_time() {
    psx_cycles_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    psx_advance_cycles(1);
    for (int i = 0; i < 35; ++i) psx_cpu_charge(100);
}

// A dispatch table of the test: these addresses have compiled code.
int has_code(u32 address) {
    // One address in each of three segments, so a lookup has to try other segment prefixes over
    // the same low bits to find code.
    static const std::set<u32> table = {0x80010000u, 0xA0020000u, 0x00030000u};
    return table.count(address) ? 1 : 0;
}

class Recorders : public testing::Test {
protected:
    // The recorders keep their state outside the fixture, so each one is emptied here. The tests
    // compare exact totals and sequence numbers, which records left by an earlier test would
    // shift.
    void SetUp() override {
        reset_machine();
        psx_segment_miss_reset();
        card_read_summary_reset();
        card_data_writes_reset();
        unknown_dispatch_reset();
        bioscall_reset();
        guest_cycle_profile_reset();
    }
};

TEST_F(Recorders, SegmentMissesFindTheAliasWithCode) {
    // The returned value is the alias that has code: 0x00010000 and 0x80010000 differ only in
    // their segment bits, and the table holds the second. A result of 0 means that nothing was
    // noted.
    EXPECT_EQ(psx_segment_miss_note(0x00010000u, has_code, 1, 2, 3), 0x80010000u);
    EXPECT_EQ(psx_segment_miss_note(0x80020000u, has_code, 1, 2, 3), 0xA0020000u);
    EXPECT_EQ(psx_segment_miss_note(0x80010000u, has_code, 1, 2, 3), 0u) << "an address with code is no miss";
    EXPECT_EQ(psx_segment_miss_note(0x80040000u, has_code, 1, 2, 3), 0u) << "no alias has code";
    EXPECT_EQ(psx_segment_miss_note(0x00010000u, nullptr, 1, 2, 3), 0u);
    // Of the five calls only the first two found an alias; those that returned 0 must not count.
    EXPECT_EQ(psx_segment_miss_total(), 2u);
    SegmentMissRecord r{};
    psx_segment_miss_get(&r, 0);
    EXPECT_EQ(r.pc, 0x00010000u);
    EXPECT_EQ(r.home, 0x80010000u);
    EXPECT_STREQ(psx_segment_miss_kind_name(r.kind), "game");
    EXPECT_STREQ(psx_segment_miss_kind_name(1), "bios");
}

TEST_F(Recorders, SegmentMissTableFillsAndSortsTies) {
    // 1025 different addresses are one more than the table of unique misses holds, so the unique
    // count stops at 1024 while the total goes on.
    for (u32 i = 0; i < 1025; ++i) psx_segment_miss_record_kind(0x80100000u + i * 4, 0x100000u + i * 4, 0, 0, 0, 1);
    EXPECT_EQ(psx_segment_miss_total(), 1025u);
    EXPECT_EQ(psx_segment_miss_unique(), 1024u);
    SegmentMissRecord last{};
    psx_segment_miss_get(&last, 1024);
    EXPECT_EQ(last.pc, 0x80100000u + 1024 * 4) << "the 1025th is in the ring";

    psx_segment_miss_reset();
    // 0x300 and 0x100 occur twice and 0x200 once. The summary sorts by falling count and then by
    // rising address, so 0x100 comes before 0x300 although it was seen later, and 0x200 comes
    // last.
    const u32 order[] = {0x300u, 0x100u, 0x200u, 0x300u, 0x100u};
    for (const u32 pc : order) psx_segment_miss_record(pc, pc | 0x80000000u, 0, 0, 0);
    u32 pcs[4];
    u64 counts[4];
    ASSERT_EQ(psx_segment_miss_summary(pcs, nullptr, counts, nullptr, 4), 3u);
    EXPECT_EQ(pcs[0], 0x100u);
    EXPECT_EQ(pcs[1], 0x300u);
    EXPECT_EQ(pcs[2], 0x200u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[2], 1u);
}

TEST_F(Recorders, CycleProfilePeriodAndCsv) {
    // Hexadecimal text is accepted, and an empty variable counts as an unset one, giving 4096. An
    // explicit "0" is different: it stays 0 and turns sampling off.
    const struct {
        const char *value;
        u64 period;
    } cases[] = {{"0x100", 256}, {"", 4096}, {nullptr, 4096}, {"0", 0}};
    for (const auto &c : cases) {
        if (c.value) setenv("PSX_GCP_PERIOD", c.value, 1);
        else unsetenv("PSX_GCP_PERIOD");
        EXPECT_EQ(guest_cycle_profile_install(), c.period) << (c.value ? c.value : "unset");
    }
    // A period of 0 takes no samples as guest time passes.
    advance_guest_time();
    EXPECT_EQ(guest_cycle_profile_total(), 0u);

    setenv("PSX_GCP_PERIOD", "0x100", 1);
    // The variable is read when the profile is installed, so the new period needs another install
    // before time is advanced.
    guest_cycle_profile_install();
    advance_guest_time();
    EXPECT_GT(guest_cycle_profile_total(), 0u) << "the core calls the profile's hook";
    // Without the hook the core adds no samples of its own, so after the reset below the profile
    // holds just the two recorded by hand.
    psx_cycles_set_sample_hook(nullptr, 0);
    unsetenv("PSX_GCP_PERIOD");

    guest_cycle_profile_reset();
    // gcp_record takes no function argument: the sample gets its function from this global, which
    // must therefore be set before the calls.
    g_psx_last_fn_entry = 0x80012340u;
    gcp_record(1000, 3);
    gcp_record(2000, 1);
    u32 fn = 0;
    int in_exception = -1;
    ASSERT_EQ(gcp_sample_fn(0, &fn, &in_exception), 1);
    EXPECT_EQ(fn, 0x80012340u);
    EXPECT_EQ(in_exception, 0);
    // Two samples have the indexes 0 and 1, so index 2 is refused with 0.
    EXPECT_EQ(gcp_sample_fn(2, &fn, &in_exception), 0);
    const std::string path = (vx_test_process_dir("debug_bios") / "gcp.csv").string();
    u64 rows = 0, weights = 0;
    std::string csv;
    const auto gather = [&csv](std::string_view line) {
        csv.append(line);
        return true;
    };
    // The row count leaves out the header line: two samples give 2 rows, and their weights add up
    // to 3 + 1 = 4.
    ASSERT_EQ(guest_cycle_profile_write_csv(gather, 0, 0xFFFFFFFFu, &rows, &weights), 1);
    std::ofstream(path, std::ios::binary) << csv;
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(weights, 4u);
    EXPECT_EQ(python_accepts("import csv,sys; r=list(csv.DictReader(open(sys.argv[1]))); "
                             "assert len(r)==2 and r[0][\"fn\"]==\"80012340\" and r[0][\"weight\"]==\"3\"",
                             path),
              0);
    EXPECT_EQ(guest_cycle_profile_write_csv(nullptr, 0, 1, &rows, &weights), 0);
    int offered = 0;
    // The sink accepts the first line and refuses the second. A full export would offer three, the
    // header and two rows, so a count of 2 shows that nothing is offered after the refusal.
    EXPECT_EQ(
        guest_cycle_profile_write_csv([&](std::string_view) { return offered++ < 1; }, 0, 0xFFFFFFFFu, &rows, &weights),
        0)
        << "a sink that cannot take a line stops the export";
    EXPECT_EQ(offered, 2);
}

TEST_F(Recorders, CardReadsAndWatchedStores) {
    const u8 sector[128] = {0x4D, 0x43};
    // The summary keeps the first 32 reads and drops later ones: of sectors 0 to 32 the last is
    // lost, and entry 31 holds sector 31.
    for (u32 i = 0; i < 33; ++i) card_read_summary_record(0, 'R', i, 0x11, 0, sector);
    const CardReadSummaryEntry *entries = nullptr;
    EXPECT_EQ(card_read_summary_get(&entries), 32u);
    EXPECT_EQ(entries[31].sector, 31u);
    // The destination is not known when the read is recorded; it is filled in afterwards, here in
    // the last entry kept.
    card_read_summary_set_dest(0x80100000u);
    EXPECT_EQ(entries[31].dest_ram, 0x80100000u);
    EXPECT_EQ(entries[0].data_peek[1], 0x43);
    card_read_summary_reset();
    // A read without sector data is still recorded.
    card_read_summary_record(1, 'R', 33, 0, 0, nullptr);
    EXPECT_EQ(card_read_summary_get(&entries), 1u) << "a reset takes reads again";

    // The store hook is in the core's table only while the watch is armed.
    EXPECT_EQ(g_psx_hooks.card_data_writes_check, nullptr);
    card_data_writes_arm(0x5A, 11, 3, 1);
    ASSERT_NE(g_psx_hooks.card_data_writes_check, nullptr);
    EXPECT_EQ(card_data_writes_check(0x100, 0x12, 1), 0) << "another byte";
    // The low byte of 0x1234565A is the watched 0x5A, so this store matches and is kept with its
    // full value and width. It goes through the ordinary memory write, which proves that the core
    // calls the hook. One match ends the watch.
    psx_write_word(0x80001000u, 0x1234565Au);
    const CardDataWriteRecord *ring = nullptr;
    u64 total = 0;
    u32 head = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 1u);
    EXPECT_EQ(ring[0].value, 0x1234565Au);
    EXPECT_EQ(ring[0].width, 4u);
    EXPECT_EQ(ring[0].mc_state, 11u);
    EXPECT_EQ(ring[0].slot, 1u);
    EXPECT_EQ(g_psx_hooks.card_data_writes_check, nullptr) << "disarmed";
    // Once disarmed, even the watched byte is ignored and the count stays at 1. The ring pointer
    // may be null when only the counts are wanted.
    EXPECT_EQ(card_data_writes_check(0x100, 0x5A, 1), 0);
    EXPECT_EQ(card_data_writes_get(nullptr, &total, &head), 1u);
}

class Commands : public Recorders {
protected:
    void SetUp() override {
        // The base set-up comes first because it resets the machine; only then is this fixture's
        // CPU reset and given to the server.
        Recorders::SetUp();
        psx_cpu_reset(&cpu);
        debug_server_set_cpu(&cpu);
        psx_cycles_set_sample_hook(nullptr, 0);
    }
    void TearDown() override {
        // The server was given the address of a member of this fixture, so it must let go before
        // the fixture is destroyed. The overrides a test added are dropped for the tests that
        // follow.
        debug_server_set_cpu(nullptr);
        func_override_reset_all();
    }
    CPUState cpu{};
};

TEST_F(Commands, UnknownDispatchSummaryRebuildsFromTheRing) {
    // 1025 different addresses and one repeat of the first make 1026 records, with the unique
    // count held at 1024. The repeat gives 0x00100000 a count of 2, which puts it at the head of
    // the summary.
    for (u32 i = 0; i < 1025; ++i) psx_unknown_dispatch_record(0x80100000u + i * 4, 0x100000u + i * 4, 0, 0, 0);
    psx_unknown_dispatch_record(0x80100000u, 0x100000u, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1024u);
    const std::string first = run("{\"cmd\":\"unknown_dispatch_log\",\"id\":1}");
    EXPECT_NE(first.find("\"total\":1026,\"unique\":1024,\"summary\":[{\"phys\":\"0x00100000\",\"count\":2}"),
              std::string::npos)
        << first.substr(0, 200);
    // Asked a second time, the command must give the same counts: building the summary may not add
    // to what it reports.
    const std::string second = run("{\"cmd\":\"unknown_dispatch_log\",\"id\":2}");
    EXPECT_NE(second.find("\"summary\":[{\"phys\":\"0x00100000\",\"count\":2}"), std::string::npos)
        << second.substr(0, 200);
    EXPECT_EQ(second.substr(second.size() - 4), "]}\n\n");
    // Sequence numbers start at 0, so the newest of 1026 records is 1025, the repeated address.
    const std::string tail = run("{\"cmd\":\"unknown_dispatch_log\",\"id\":3,\"tail\":1}");
    EXPECT_NE(tail.find("\"tail\":1,\"entries\":[{\"seq\":1025,\"addr\":\"0x80100000\""), std::string::npos) << tail;
    const std::string stats = run("{\"cmd\":\"dispatch_stats\",\"id\":4}");
    EXPECT_NE(stats.find("\"miss_total\":1026,\"miss_unique\":1024,\"segment_miss_total\":0"), std::string::npos)
        << stats;
    EXPECT_NE(run("ping").find("\"dispatch_miss_total\":1026,\"dispatch_miss_unique\":1024"), std::string::npos);
}

TEST_F(Commands, BiosCallsByTableAndTextDumps) {
    // Index 61 is 0x3D and table 176 is 0xB0. Two of the four records match both; the one from
    // table 0xA0 and the one with index 0x17 (23) each fail one half of the filter, so a filter
    // that ignores either field is caught.
    psx_bioscall_record(0xB0, 0x3D, 0xB0, 1, 2, 3, 4, 5);
    psx_bioscall_record(0xA0, 0x3D, 0xA0, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xB0, 0x3D, 0xB0, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xB0, 0x17, 0xB0, 0, 0, 0, 0, 0);
    for (const char *tail : {"0", "10"}) {
        const std::string quoted =
            run(std::string("{\"cmd\":\"bioscall_dump\",\"id\":1,\"table\":\"0xB0\",\"index\":61,\"tail\":") + tail + "}");
        const std::string bare =
            run(std::string("{\"cmd\":\"bioscall_dump\",\"id\":1,\"table\":176,\"index\":61,\"tail\":") + tail + "}");
        EXPECT_EQ(quoted, bare);
        EXPECT_EQ(quoted.find("\"table\":\"0x000000A0\""), std::string::npos) << quoted;
        EXPECT_EQ(quoted.find("\"index\":23"), std::string::npos) << quoted;
    }
    EXPECT_NE(run("{\"cmd\":\"bioscall_dump\",\"id\":1,\"table\":176,\"index\":61}").find("\"count\":2"),
              std::string::npos);

    // Carriage returns are kept in the ring but not echoed.
    psx_guest_tty_reset();
    // More characters than the 65536 the ring keeps: the total still counts all 70000, while the
    // dump is limited to two hex digits for each kept byte.
    for (int i = 0; i < 70000; ++i) psx_guest_tty_putchar('\r');
    const std::string tty = run("{\"cmd\":\"guest_tty_dump\",\"id\":2,\"tail\":100000}");
    const std::size_t hex = tty.find("\"hex\":\"") + 7;
    EXPECT_LE(tty.find('"', hex) - hex, 2u * 65536);
    EXPECT_NE(tty.find("\"total\":70000"), std::string::npos);
    EXPECT_EQ(run("{\"cmd\":\"guest_tty_dump\",\"id\":2,\"tail\":0}"),
              "{\"id\":2,\"ok\":true,\"total\":70000,\"tail\":0,\"hex\":\"\"}\n\n");
}

TEST_F(Commands, EventBlocksAndOverrideListStayWellFormed) {
    u8 *ram = memory_get_ram_ptr();
    // The command finds the event blocks through two words at RAM 0x120, the address of the blocks
    // and their size in bytes. With both zero the list is empty but keeps its shape.
    std::memset(ram + 0x120, 0, 8);
    const std::string empty = run("{\"cmd\":\"evcb_snapshot\",\"id\":3}");
    EXPECT_NE(empty.find("\"entry_count\":0,"), std::string::npos) << empty;
    EXPECT_NE(empty.find("\"entries\":[\n]}\n}\n\n"), std::string::npos) << empty;
    // Two blocks of 28 bytes at 0x80001000, the first with class 0xF0000001.
    const u32 words[] = {0x80001000u, 56};
    std::memcpy(ram + 0x120, words, sizeof words);
    const u32 block_class = 0xF0000001u;
    std::memcpy(ram + 0x1000, &block_class, 4);
    const std::string two = run("{\"cmd\":\"evcb_snapshot\",\"id\":3}");
    EXPECT_NE(two.find("\"entry_count\":2,"), std::string::npos) << two;
    EXPECT_NE(two.find("{\"i\":0,\"class\":\"0xF0000001\""), std::string::npos) << two;
    EXPECT_NE(two.find("\n,\n{\"i\":1,"), std::string::npos) << two;
    const std::string snapshot_path = write_file("evcb.json", two);
    EXPECT_EQ(python_accepts("import json,sys; d=json.loads(open(sys.argv[1]).read()); "
                             "assert d[\"snapshot\"][\"entry_count\"]==2",
                             snapshot_path),
              0);
    // With no CPU bound the command answers with an error instead of a snapshot, although the two
    // words in RAM are still set.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(run("{\"cmd\":\"evcb_snapshot\",\"id\":3}"), "{\"id\":3,\"ok\":false,\"error\":\"no cpu ptr\"}\n");

    // Long names in a full table make more text than the 16384 bytes allowed for the reply. The
    // command must then list fewer overrides than its count says and still close the JSON, which
    // the Python check confirms.
    const std::string name(63, 'n');
    for (u32 i = 0; i < FUNC_OVERRIDE_MAX; ++i)
        func_override_add(name.c_str(), 0x80010000u + i * 4, [](CPUState *) { return 0; }, i % 2 ? -1 : 7);
    const std::string list = run("{\"cmd\":\"func_override\",\"id\":5}");
    EXPECT_LE(list.size(), 16384u);
    EXPECT_NE(list.find("\"credit\":\"self\""), std::string::npos);
    EXPECT_EQ(python_accepts("import json,sys; d=json.loads(open(sys.argv[1]).read()); "
                             "assert 0 < len(d[\"overrides\"]) < d[\"count\"]",
                             write_file("overrides.json", list)),
              0);
}

TEST_F(Commands, FixedAndDispatchReplies) {
    // Replies are compared whole, down to one or two closing newlines. The repeat check after the
    // loop picks ce_profile by its position, cases[3], so a row inserted above it must change that
    // index.
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"dispatch_check\",\"id\":1,\"addr\":\"0\"}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x00000000\",\"found\":false,\"total\":0}\n\n"},
        {"{\"cmd\":\"dispatch_check\",\"id\":1,\"addr\":\"0x80010000\"}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n"},
        {"{\"cmd\":\"dispatch_tail\",\"id\":2,\"count\":5}",
         "{\"id\":2,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n\n"},
        {"{\"cmd\":\"ce_profile\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{"
         "\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}}\n"},
        {"{\"cmd\":\"synth_recurse\",\"id\":4}", ""},
        {"{\"cmd\":\"evcb_walk_stats\",\"id\":5}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
         "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n\n"},
        {"{\"cmd\":\"stack_profile\",\"id\":6}", "{\"id\":6,\"ok\":false,\"error\":\"stack profile unavailable\"}\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    EXPECT_EQ(run("{\"cmd\":\"ce_profile\",\"id\":3}"), cases[3].reply) << "the same text every time";

    psx_segment_miss_record_kind(0xBFC01234u, 0x9FC01234u, 1, 2, 3, 1);
    const std::string misses = run("{\"cmd\":\"segment_misses\",\"id\":7}");
    EXPECT_NE(misses.find("\"summary\":[{\"pc\":\"0xBFC01234\",\"home\":\"0x9FC01234\",\"count\":1,\"kind\":\"bios\"}"),
              std::string::npos)
        << misses;
    // Five entries are asked for but one is held, so the reply reports a tail of 1.
    EXPECT_NE(run("{\"cmd\":\"segment_misses\",\"id\":7,\"tail\":5}").find("\"tail\":1,\"entries\":[{\"seq\":0,"),
              std::string::npos);
}

TEST_F(Commands, LockstepWindowsAndMode) {
    // The lockstep settings live outside the fixture, so the test begins by putting them in a
    // known state.
    ls_set_window(0, 0);
    ls_set_record_only(1);
    // The rows run in order and build on each other. A lone "lo" leaves the window alone, since
    // both ends are needed; the window [10,20] set by the second row must survive the next two. A
    // record_only of -1 changes nothing, while 0 clears it.
    const struct {
        const char *args;
        const char *window;
        int record_only;
    } cases[] = {
        {"\"lo\":10", "\"window\":[0,0]", 1},
        {"\"lo\":10,\"hi\":20", "\"window\":[10,20]", 1},
        {"\"record_only\":-1", "\"window\":[10,20]", 1},
        {"\"record_only\":0", "\"window\":[10,20]", 0},
    };
    for (const auto &c : cases) {
        const std::string reply = run(std::string("{\"cmd\":\"lockstep\",\"id\":1,") + c.args + "}");
        EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":true,\"lockstep\":{", 0), 0u) << reply;
        EXPECT_NE(reply.find(c.window), std::string::npos) << c.args << " " << reply;
        EXPECT_EQ(ls_get_record_only(), c.record_only) << c.args;
    }
    // The function lockstep has a record-only mode of its own, set to 1 here so that the request's
    // 0 is seen to change it.
    ls_func_set_record_only(1);
    const std::string func = run("{\"cmd\":\"lockstep_func\",\"id\":2,\"lo\":3,\"record_only\":0}");
    EXPECT_EQ(func.rfind("{\"id\":2,\"ok\":true,\"lockstep_func\":{", 0), 0u) << func;
    EXPECT_EQ(ls_func_get_record_only(), 0);
    ls_set_window(0, 0);
}

}  // namespace debug_bios_test
