// The timer, event-ring, dispatch-tail and pacing commands over the real
// stores, run in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "debug_reply_fields.h"
#include "event_ring.h"
#include "fntrace.h"
#include "idle_skip.h"
#include "test_temp_dir.h"
#include "timers.h"

namespace debug_pacing_test {

namespace fs = std::filesystem;

// Sends JSON command lines to debug_run in this process and compares the replies with the stores
// behind them, which the tests also set up and read directly. Those stores are process-wide, so
// tests save and restore values or put them back to a known state. Many replies are compared byte
// for byte, including their closing line breaks, so a change of format fails here as well as a
// change of behaviour.
std::string read_file(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The command prefers "enabled" and falls back to "on", and a value of -1 counts as not given. So
// -1 with "on" 0 answers 0, while -1 alone is refused like a request with neither field. Other
// nonzero values are stored as 1, as 7 shows.
TEST(DebugPacing, TurboTakesEnabledOrOnAndRefusesNeither) {
    struct Case {
        const char *fields;
        const char *reply;
    };
    const Case cases[] = {
        {"\"on\":1", "{\"id\":1,\"ok\":true,\"enabled\":1}\n"},
        {"\"enabled\":0,\"on\":1", "{\"id\":1,\"ok\":true,\"enabled\":0}\n"},
        {"\"enabled\":7", "{\"id\":1,\"ok\":true,\"enabled\":1}\n"},
        {"\"enabled\":-1,\"on\":0", "{\"id\":1,\"ok\":true,\"enabled\":0}\n"},
        {"\"enabled\":-1", "{\"id\":1,\"ok\":false,\"error\":\"missing enabled\"}\n"},
        {"\"x\":1", "{\"id\":1,\"ok\":false,\"error\":\"missing enabled\"}\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(debug_run(std::string("{\"cmd\":\"turbo\",\"id\":1,") + c.fields + "}"), c.reply) << c.fields;
    // The last accepted case set 0 and the two refusals after it must not have changed that.
    EXPECT_EQ(debug_run("{\"cmd\":\"turbo_state\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"enabled\":0}\n")
        << "a refusal keeps the flag";
    EXPECT_EQ(debug_server_turbo_enabled(), 0);
    debug_run("{\"cmd\":\"turbo\",\"id\":1,\"on\":1}");
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
    // Turns turbo off again, as the flag outlives the test.
    debug_run("{\"cmd\":\"turbo\",\"id\":1,\"on\":0}");
}

TEST(DebugPacing, SwitchesChangeOnlyOnZeroOrOne) {
    // The flag is a global shared with the rest of the process, so its value is put back after the
    // three requests.
    const int before = g_idle_skip_enabled;
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"idle_skip\",\"id\":1,\"enable\":1}"), "enabled"), "1 ");
    // 5 is neither 0 nor 1, so the reply repeats the 1 set by the request before.
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"idle_skip\",\"id\":1,\"enable\":5}"), "enabled"), "1 ");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"idle_skip\",\"id\":1,\"enable\":0}"), "enabled"), "0 ");
    g_idle_skip_enabled = before;

    // Both switches start at 1 so that one request can show the difference: the valid 0 changes
    // the first, and the 2 leaves the second alone.
    psx_vsync_query_hle_set_enabled(1);
    psx_vsync_query_hle_set_horizon_enabled(1);
    const std::string vsync = debug_run("{\"cmd\":\"vsync_query_hle\",\"id\":2,\"enable\":0,\"horizon\":2}");
    EXPECT_EQ(vsync.rfind("{\"id\":2,\"ok\":true,\"enabled\":0,", 0), 0u) << vsync;
    EXPECT_EQ(reply_values(vsync, "horizon_enabled"), "1 ") << "2 leaves the horizon";
    psx_vsync_query_hle_set_horizon_enabled(0);

    // No host lends turbo loads here: it reports off and no frames.
    EXPECT_EQ(debug_run("{\"cmd\":\"turbo_loads\",\"id\":3,\"n\":1}"),
              "{\"id\":3,\"ok\":true,\"enabled\":0,\"load_active\":0,\"game_started\":" +
                  std::to_string(fntrace_is_game_started()) + ",\"turbo_frames\":0}\n\n");
}

// irq_line is the counter's interrupt line state: 1 while a toggling counter
// holds its interrupt asserted, else 0 (a pulse is asserted and released
// within one firing).
TEST(DebugPacing, TimersListTheThreeChannelsWithTheirLines) {
    struct Case {
        const char *name;
        u32 mode1;     // counter 1: interrupt at target 100, count restarts there
                       // (counters 0 and 2 get a plain mode)
        u32 cycles;    // then run
        const char *lines;
    };
    // In a counter's mode, 0x08 restarts the count at the target, 0x10 raises an interrupt there,
    // 0x40 repeats it and 0x80 toggles the line instead of pulsing it. With target 100, 150 cycles
    // fire once and leave the toggled line held; 250 cycles fire twice, at 100 and 200, and
    // release it.
    const Case cases[] = {
        {"idle after mode writes", 0x0018u, 0, "0 0 0 "},
        {"pulse: asserted and released in one firing", 0x0058u, 250, "0 0 0 "},
        {"toggle: held after an odd number of firings", 0x00D8u, 150, "0 1 0 "},
        {"toggle: released after an even number", 0x00D8u, 250, "0 0 0 "},
    };
    for (const Case &c : cases) {
        // Starts each case from idle counters, so a line held by the toggle case does not carry
        // into the next.
        timers_init();
        timers_write(0x1F801104u, 0);
        // The target is in place before the mode write, which restarts the count from 0; the
        // cycles that follow are therefore counted against 100 from the start.
        timers_write(0x1F801118u, 100);  // counter 1's target
        timers_write(0x1F801114u, c.mode1);
        timers_write(0x1F801124u, 0);
        if (c.cycles) timers_advance(c.cycles);
        const std::string reply = debug_run("{\"cmd\":\"timers_state\",\"id\":4}");
        EXPECT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"timers\":[{\"ch\":0,", 0), 0u) << reply;
        EXPECT_EQ(reply_values(reply, "ch"), "0 1 2 ") << c.name;
        // Counters 0 and 2 have no interrupt enabled in their modes, so only the middle value can
        // change.
        EXPECT_EQ(reply_values(reply, "irq_line"), c.lines) << c.name << ": " << reply;
    }
    timers_init();
}

TEST(DebugPacing, DispRingListsTheNewestDispatchesOldestFirst) {
    // Only the running count is saved. Putting it back is enough to hide the entries written here
    // when it was 0, since the listing goes by the count and not by what the slots contain.
    const u64 saved = g_disp_tail_seq;
    g_disp_tail_seq = 0;
    EXPECT_EQ(debug_run("{\"cmd\":\"disp_ring\",\"id\":5}"), "{\"id\":5,\"ok\":true,\"total\":0,\"entries\":[]}\n");
    // Fills the ring as the dispatcher would, each entry in the slot of its sequence number modulo
    // the size, so later entries overwrite the oldest.
    for (u64 seq = 0; seq < 300; ++seq)
        g_disp_tail[seq % PSX_DISP_TAIL_ENTRIES] = {seq * 10, 0x80010000u + u32(seq) * 4, 0x80020000u, 0x801FFF00u};
    g_disp_tail_seq = 300;
    const std::string all = debug_run("{\"cmd\":\"disp_ring\",\"id\":5,\"count\":500}");
    const std::string seqs = reply_values(all, "seq");
    // A count of 500 is cut to 128 entries, so the list starts at 300 - 128 = 172. Each value from
    // reply_values ends in a space, which makes counting spaces count entries.
    EXPECT_EQ(seqs.substr(0, 4), "172 ") << all.substr(0, 200);
    EXPECT_EQ(std::count(seqs.begin(), seqs.end(), ' '), 128);
    // The newest entry closes the list: 299 * 10 = 2990 cycles, and 299 * 4 = 0x4AC added to
    // 0x80010000.
    EXPECT_NE(all.find("{\"seq\":299,\"cycle\":2990,\"target\":\"0x800104AC\",\"ra\":\"0x80020000\",\"sp\":\"0x801FFF00\"}]}"),
              std::string::npos);
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"disp_ring\",\"id\":5,\"count\":2}"), "seq"), "298 299 ");
    g_disp_tail_seq = saved;
}

TEST(DebugPacing, EventRingDumpStaysInTheWorkingFolder) {
    const fs::path dir = vx_test_process_dir("vx_debug_pacing_");
    const fs::path previous = fs::current_path();
    // The command resolves its file name against the working folder, so this must come before the
    // first dump. The checks below use EXPECT, which carries on after a failure, so the folder is
    // still put back at the end.
    fs::current_path(dir);
    event_ring_clear();
    event_ring_record(1, 2);
    event_ring_record(3, 4);
    EXPECT_EQ(debug_run("{\"cmd\":\"event_ring_dump\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":2}\n\n");
    const std::string text = read_file(dir / "event_ring.json");
    EXPECT_EQ(text.front(), '[');
    // Each of the two entries ends its own line, and the opening bracket shares the first.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // Nothing here creates "sub"; the command makes the folder on the way to the file.
    EXPECT_EQ(debug_run("{\"cmd\":\"event_ring_dump\",\"id\":6,\"path\":\"sub/b.json\"}"),
              "{\"id\":6,\"ok\":true,\"file\":\"sub/b.json\",\"entries\":2}\n\n");
    EXPECT_TRUE(fs::exists(dir / "sub" / "b.json"));
    struct Refused {
        const char *path, *error;  // the error as the reply writes it
    };
    // A parent step, an absolute path and an empty name are each refused with their own reason.
    // The quotes around the two dots appear escaped because the error is itself a JSON string.
    for (const Refused &r : {Refused{"../x", "event_ring file open failed: ../x: \\\"..\\\" refused"},
                             Refused{"/tmp/x.json", "event_ring file open failed: /tmp/x.json: absolute path refused"},
                             Refused{"", "event_ring file open failed: : empty name"}})
        EXPECT_EQ(debug_run(std::string("{\"cmd\":\"event_ring_dump\",\"id\":6,\"path\":\"") + r.path + "\"}"),
                  std::string("{\"id\":6,\"ok\":false,\"error\":\"") + r.error + "\"}\n")
            << r.path;
    // This is where "../x" would have landed had it been followed.
    EXPECT_FALSE(fs::exists(dir.parent_path() / "x"));

    const std::string tail = debug_run("{\"cmd\":\"event_ring_tail\",\"id\":7,\"n\":1}");
    // The total counts all events held, 2, even though only one was asked for.
    EXPECT_EQ(tail.rfind("{\"id\":7,\"ok\":true,\"ring\":{\"total\":2,", 0), 0u) << tail;
    EXPECT_EQ(debug_run("{\"cmd\":\"event_ring_clear\",\"id\":8}"), "{\"id\":8,\"ok\":true,\"cleared\":true}\n\n");
    EXPECT_EQ(event_ring_total(), 0u);
    fs::current_path(previous);
}

}  // namespace debug_pacing_test
