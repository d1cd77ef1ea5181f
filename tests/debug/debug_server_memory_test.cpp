// The debug server through the executable when the running demo can get
// almost no more memory: its address space is limited from outside to what
// it maps now plus a little headroom. A request whose output does not fit is
// refused with the reason, the game goes on, and later requests are answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "debug_server.h"
#include "demo_session.h"
#include "plat_sanitizers.h"
#include "test_temp_dir.h"

namespace debug_server_memory_test {

using demo_session::DemoRun;
namespace fs = std::filesystem;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The running program may map this much more than it maps now.
constexpr std::uint64_t HEADROOM = 64u << 10;

std::vector<std::string> lines_of(const fs::path &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The device event ring's whole text needs far more than the headroom: the
// dump is refused with the reason while the game goes on under the same
// limit, and written whole, record for record, once there is room.
TEST(DebugServerMemory, EventRingDumpWithoutRoomIsRefusedAndTheGamePlaysOn) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = demo_session::case_root("vx_debug_memory_", "event_ring");
    DemoRun run(root, false, {"--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.answering()) << run.output();
    const std::string tail = "{\"cmd\":\"event_ring_tail\",\"id\":1,\"n\":1}\n";
    for (int i = 0; i < 600 && demo_session::number(run.ask(tail), "total") < 4000; ++i)
        ASSERT_TRUE(run.run_frames(1)) << run.output();
    ASSERT_GE(demo_session::number(run.ask(tail), "total"), 4000) << "a ring whose text is far above the headroom";

    {
        demo_session::AddressLimit limit(run.pid(), demo_session::mapped_bytes(run.pid()) + HEADROOM);
        ASSERT_TRUE(limit.limited());
        EXPECT_EQ(run.ask("{\"cmd\":\"event_ring_dump\",\"id\":2,\"path\":\"low.json\"}\n"),
                  "{\"id\":2,\"ok\":false,\"error\":\"event_ring file open failed: low.json: cannot get memory to "
                  "write it: Cannot allocate memory\"}\n");
        EXPECT_TRUE(run.run_frames(30)) << "the game goes on: " << run.output();
        EXPECT_TRUE(has(run.ask("{\"cmd\":\"timers_state\",\"id\":3}\n"), "{\"id\":3,\"ok\":true,")) << "and answers";
    }
    EXPECT_FALSE(fs::exists(run.folder() / "low.json"));

    const std::string written = run.ask("{\"cmd\":\"event_ring_dump\",\"id\":4,\"path\":\"whole.json\"}\n");
    ASSERT_TRUE(has(written, "{\"id\":4,\"ok\":true,\"file\":\"whole.json\",\"entries\":")) << written;
    const std::vector<std::string> lines = lines_of(run.folder() / "whole.json");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(static_cast<long long>(lines.size()), demo_session::number(written, "entries"));
    EXPECT_EQ(lines.front().rfind("[{\"seq\":", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back().substr(lines.back().size() - 2), "}]") << lines.back();
    for (const auto &entry : fs::directory_iterator(run.folder()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    EXPECT_EQ(run.quit(), 0) << run.output();
#endif
}

// The dump streams its file through the writer's own buffer: with room for
// that buffer and the headroom only, a ring whose whole text is more than
// twice that room is written whole, byte for byte as a dump with room to
// spare writes it. The game is held paused meanwhile, so both see one ring.
TEST(DebugServerMemory, EventRingDumpNeedsRoomForTheWritersBufferOnly) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    constexpr std::uint64_t room = psx::kConfinedStreamBufferBytes + HEADROOM;
    // A record's line takes 150 bytes at the least: the whole text is at
    // least twice the room.
    constexpr long long records = 2 * room / 150;
    const fs::path root = demo_session::case_root("vx_debug_memory_", "event_ring_room");
    DemoRun run(root, false, {"--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(has(run.ask("{\"cmd\":\"turbo\",\"id\":1,\"enabled\":1}\n"), "\"ok\":true")) << run.output();
    const std::string tail = "{\"cmd\":\"event_ring_tail\",\"id\":2,\"n\":1}\n";
    for (int i = 0; i < 3000 && demo_session::number(run.ask(tail), "total") < records; ++i)
        ASSERT_TRUE(run.run_frames(1)) << run.output();
    ASSERT_GE(demo_session::number(run.ask(tail), "total"), records);
    run.ask("{\"cmd\":\"turbo\",\"id\":3,\"enabled\":0}\n");
    ASSERT_TRUE(has(run.ask("{\"cmd\":\"host_pause\",\"id\":4,\"on\":1}\n"), "\"ok\":true"));
    ASSERT_TRUE(run.holds_frame()) << "the game is held";

    std::string tight;
    {
        demo_session::AddressLimit limit(run.pid(), demo_session::mapped_bytes(run.pid()) + room);
        ASSERT_TRUE(limit.limited());
        tight = run.ask("{\"cmd\":\"event_ring_dump\",\"id\":5,\"path\":\"tight.json\"}\n");
    }
    const std::string roomy = run.ask("{\"cmd\":\"event_ring_dump\",\"id\":6,\"path\":\"roomy.json\"}\n");
    ASSERT_TRUE(has(roomy, "{\"id\":6,\"ok\":true,\"file\":\"roomy.json\",\"entries\":")) << roomy;
    EXPECT_TRUE(has(tight, "{\"id\":5,\"ok\":true,\"file\":\"tight.json\",\"entries\":")) << tight;
    EXPECT_EQ(demo_session::number(tight, "entries"), demo_session::number(roomy, "entries"));
    const std::string whole = child_read_file(run.folder() / "roomy.json");
    EXPECT_GE(whole.size(), 2 * room) << "the whole text is far above the room";
    EXPECT_TRUE(child_read_file(run.folder() / "tight.json") == whole) << "written whole, as with room to spare";
    run.ask("{\"cmd\":\"host_pause\",\"id\":7,\"on\":0}\n");
    EXPECT_TRUE(run.run_frames(30)) << "the game goes on: " << run.output();
    EXPECT_EQ(run.quit(), 0) << run.output();
#endif
}

// Every command of the table, bare and with every count a tool may ask for
// at its largest, each with only the headroom to spare: each is answered
// (with its reply or a refusal that says why), the program lives on, and the
// game plays after. Left out are the commands that end the run or take the
// game off its course (pauses, menus, a disc change, a load).
TEST(DebugServerMemory, EveryCommandWithoutRoomIsAnsweredAndTheGamePlaysOn) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = demo_session::case_root("vx_debug_memory_", "every_command");
    DemoRun run(root, false, {"--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(run.run_frames(60)) << run.output();
    const std::set<std::string> left_out = {"quit",      "host_pause",  "menu_host", "runtime_menu", "disc_select",
                                            "cd_reinsert", "savestate", "debug_key", "host_key"};
    const char *const field_sets[] = {
        "",
        ",\"n\":2147483647,\"count\":2147483647,\"max\":2147483647,\"limit\":2147483647,\"frames\":2147483647,"
        "\"entries\":2147483647,\"len\":2147483647,\"size\":2147483647",
    };
    std::string unanswered;
    int asked = 0, refused_for_memory = 0;
    for (const char *fields : field_sets) {
        for (int index = 0; const char *name = debug_server_command_name(index); ++index) {
            if (left_out.count(name)) continue;
            const std::string request = std::string("{\"cmd\":\"") + name + "\",\"id\":7" + fields + "}\n";
            std::string reply;
            {
                demo_session::AddressLimit limit(run.pid(), demo_session::mapped_bytes(run.pid()) + HEADROOM);
                ASSERT_TRUE(limit.limited());
                reply = run.ask(request);
            }
            ++asked;
            if (has(reply, "not enough memory") || has(reply, "Cannot allocate memory")) ++refused_for_memory;
            // The one command that answers nothing by design may stay silent.
            const bool silent = std::string(name) == "synth_recurse";
            if (!(silent && reply.empty()) && reply.rfind("{\"id\":7,", 0) != 0)
                unanswered += request + " -> \"" + reply.substr(0, 200) + "\"\n";
            ASSERT_GE(run.frame(), 0) << "the program lives after " << request << run.output();
        }
    }
    EXPECT_EQ(unanswered, "");
    EXPECT_GT(asked, 300);
    EXPECT_GT(refused_for_memory, 0) << "some replies need more than the headroom";
    EXPECT_TRUE(run.run_frames(60)) << "the game goes on: " << run.output();
    EXPECT_EQ(run.quit(), 0) << run.output();
#endif
}

}  // namespace debug_server_memory_test
