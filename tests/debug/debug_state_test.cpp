// The savestate, snapshot, disc-menu, game-option, mod, resident-pack,
// translation and card-manager commands over a host stand-in that records
// what it was asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdrom.h"
#include "debug_reply_fields.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "runtime_menu.h"

namespace debug_state_test {

int g_load = -1, g_slot = -1, g_filed = 1;
std::size_t g_fits_from = 0;  // the resident writers refuse smaller buffers
std::string g_args, g_xlate_sub;
int g_options_length = 0, g_xlate_length = 0;

DebugStateHost fake_host() {
    DebugStateHost host{};
    host.savestate_request = [](int load, int slot) { return g_load = load, g_slot = slot, g_filed; };
    host.savestate_status_json = [](char *buffer, std::size_t size) {
        std::snprintf(buffer, size, "\"pending\":0,\"last_slot\":%d", g_slot);
    };
    host.mod_run_command = [](const char *name, const char *args, char *reply, int size) {
        if (std::strcmp(name, "echo") != 0) return -1;
        g_args = args;
        std::snprintf(reply, size, "a\"b\\c\nd\te");
        return 7;
    };
    host.mod_counters = [](const char **names, u64 *values, u64 *last, int, u64 *overflow) {
        static const std::string long_name(120, 'n');
        names[0] = "hits\"\\\x01x";
        names[1] = long_name.c_str();
        values[0] = 5, values[1] = 6, last[0] = 9, last[1] = 10;
        *overflow = 3;
        return 2;
    };
    host.rewind_status = [](int *enabled, int *open, int *blocked, int *snaps) { *enabled = 1, *open = 0, *blocked = 1, *snaps = 4; };
    host.resident_status_json = [](char *buffer, std::size_t size) {
        return size >= g_fits_from ? std::snprintf(buffer, size, "[{\"title\":\"t\"}]"), 1 : 0;
    };
    host.resident_events_json = [](char *buffer, std::size_t size, u64 lo, u64 hi, u32 max) {
        if (size < g_fits_from) return 0;
        std::snprintf(buffer, size, "{\"total\":0,\"lo\":%llu,\"hi\":%llu,\"max\":%u,\"entries\":[]}",
                      static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi), max);
        return 1;
    };
    host.game_options_json = [](char *buffer, std::size_t size) {
        std::snprintf(buffer, size, "{\"count\":1}");
        return g_options_length;
    };
    host.xlate_json = [](const char *sub, char *buffer, int size) {
        g_xlate_sub = sub;
        std::snprintf(buffer, std::size_t(size), "{\"sub\":\"%s\"}", sub);
        return g_xlate_length < 0 ? g_xlate_length : int(std::strlen(buffer));
    };
    return host;
}

class DebugStateTest : public testing::Test {
protected:
    void SetUp() override {
        static const DebugStateHost host = fake_host();
        debug_server_set_state_host(&host);
        g_load = g_slot = -1, g_filed = 1, g_fits_from = 0, g_options_length = 11, g_xlate_length = 0;
    }
    void TearDown() override { debug_server_set_state_host(nullptr); }
};

TEST_F(DebugStateTest, SavestateChecksSlotAndOpBeforeAsking) {
    struct Case {
        const char *fields;
        const char *reply;
    };
    const Case cases[] = {
        {"\"slot\":12,\"op\":\"save\"", "{\"id\":1,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}\n"},
        {"\"op\":\"save\"", "{\"id\":1,\"ok\":false,\"error\":\"missing slot\"}\n"},
        {"\"slot\":3", "{\"id\":1,\"ok\":false,\"error\":\"missing op\"}\n"},
        {"\"slot\":3,\"op\":\"Save\"", "{\"id\":1,\"ok\":false,\"error\":\"op must be save|load\"}\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(debug_run(std::string("{\"cmd\":\"savestate\",\"id\":1,") + c.fields + "}"), c.reply) << c.fields;
    EXPECT_EQ(g_slot, -1) << "nothing was asked";
    EXPECT_EQ(debug_run("{\"cmd\":\"savestate\",\"id\":2,\"slot\":11,\"op\":\"load\"}"),
              "{\"id\":2,\"ok\":true,\"op\":\"load\",\"slot\":11}\n");
    EXPECT_EQ(g_load, 1);
    EXPECT_EQ(debug_run("{\"cmd\":\"savestate_status\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"pending\":0,\"last_slot\":11}\n");
    g_filed = -1;
    EXPECT_EQ(debug_run("{\"cmd\":\"savestate\",\"id\":4,\"slot\":0,\"op\":\"save\"}"),
              "{\"id\":4,\"ok\":false,\"error\":\"savestate refused (netplay guest; host-only)\"}\n");
    g_filed = 0;
    EXPECT_NE(debug_run("{\"cmd\":\"savestate\",\"id\":4,\"slot\":0,\"op\":\"save\"}").find("savestate request refused ("),
              std::string::npos);
}

TEST_F(DebugStateTest, ModCommandsAndCountersAreEscaped) {
    EXPECT_EQ(debug_run("{\"cmd\":\"mod_cmd\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"name required\"}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"mod_cmd\",\"id\":1,\"name\":\"nope\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"unknown mod command\"}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"mod_cmd\",\"id\":2,\"name\":\"echo\",\"args\":\"x y\"}"),
              "{\"id\":2,\"ok\":true,\"result\":7,\"reply\":\"a\\\"b\\\\c\\nde\"}\n\n");
    EXPECT_EQ(g_args, "x y");
    debug_run("{\"cmd\":\"mod_cmd\",\"id\":2,\"name\":\"echo\"}");
    EXPECT_EQ(g_args, "") << "args absent is empty";

    EXPECT_EQ(debug_run("{\"cmd\":\"mod_counters\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"frame\":" + std::to_string(debug_server_frame()) +
                  ",\"counters\":[{\"name\":\"hitsx\",\"count\":5,\"last_frame\":9},{\"name\":\"" +
                  std::string(94, 'n') + "\",\"count\":6,\"last_frame\":10}],\"overflow\":3}\n");
    debug_server_set_state_host(nullptr);
    EXPECT_EQ(debug_run("{\"cmd\":\"mod_cmd\",\"id\":1,\"name\":\"echo\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"unknown mod command\"}\n");
}

TEST_F(DebugStateTest, ResidentRepliesGrowTheirBufferThenGiveUp) {
    g_fits_from = 4096 * 16;
    EXPECT_EQ(debug_run("{\"cmd\":\"resident_status\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"packs\":[{\"title\":\"t\"}]}\n");
    g_fits_from = std::size_t(4) << 20;
    EXPECT_EQ(debug_run("{\"cmd\":\"resident_status\",\"id\":1}").rfind("{\"id\":1,\"ok\":true,", 0), 0u)
        << "4 MiB is the last size tried";
    g_fits_from = (std::size_t(4) << 20) + 1;
    EXPECT_EQ(debug_run("{\"cmd\":\"resident_status\",\"id\":1}"),
              "{\"id\":1,\"ok\":false,\"error\":\"resident status too large\"}\n");
    g_fits_from = (std::size_t(16) << 20) + 1;
    EXPECT_EQ(debug_run("{\"cmd\":\"resident_events\",\"id\":2}"),
              "{\"id\":2,\"ok\":false,\"error\":\"resident events too large\"}\n");
    g_fits_from = 0;
    EXPECT_EQ(debug_run("{\"cmd\":\"resident_events\",\"id\":2,\"count\":0}"),
              "{\"id\":2,\"ok\":false,\"error\":\"count must be positive\"}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"resident_events\",\"id\":2,\"frame_lo\":-5,\"frame_hi\":-1,\"count\":9}"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"lo\":0,\"hi\":18446744073709551615,\"max\":9,\"entries\":[]}\n");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"resident_events\",\"id\":2,\"frame_lo\":3,\"frame_hi\":8}"), "hi"),
              "8 ");
}

TEST_F(DebugStateTest, RewindAndNetplayStatus) {
    EXPECT_EQ(debug_run("{\"cmd\":\"rewind_status\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"enabled\":true,\"open\":false,\"title_blocked\":true,\"snaps\":4}\n\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"netplay_status\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"\",\"max_players\":0,"
              "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"\",\"remote_lead\":0,\"desync\":0,"
              "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n");
}

TEST_F(DebugStateTest, CardManagerTraceWindows) {
    debug_run("{\"cmd\":\"card_mgr_clear\",\"id\":1}");
    EXPECT_EQ(debug_run("{\"cmd\":\"card_mgr_trace\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n");
    for (u32 i = 0; i < 10; ++i) {
        DebugCardMgrEntry e{};
        e.frame = 100 + i;
        e.ram[23] = 0xABCD0000u + i;
        debug_card_mgr_trace_record(e);
    }
    const std::string last = debug_run("{\"cmd\":\"card_mgr_trace\",\"id\":2,\"count\":3}");
    EXPECT_EQ(reply_values(last, "seq"), "7 8 9 ");
    EXPECT_NE(last.find("\"frame\":109,\"func\":\"0x00000000\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"s756c\":\"0xABCD0009\"}]}"), std::string::npos) << last;
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"card_mgr_trace\",\"id\":2,\"count\":3,\"newest\":1,\"before\":5}"), "seq"),
              "4 3 2 ");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"card_mgr_trace\",\"id\":2,\"count\":0,\"before\":0}"), "seq"), "");
    EXPECT_EQ(debug_run("{\"cmd\":\"card_mgr_clear\",\"id\":3}"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"card_mgr_trace\",\"id\":4}"), "total"), "0 ");
}

// Whether a snapshot may be taken follows the resume context, the host-call
// depth and mod code running at a function entry.
TEST_F(DebugStateTest, SnapshotStatusFollowsTheResumeContext) {
    struct Case {
        int site;
        u32 pc;
        s32 depth;
        bool mod_entry;
        const char *reply;
    };
    const Case cases[] = {
        {0, 0, 0, false, "\"callback_active\":false,\"host_call_depth\":0,\"site\":0,\"pc\":\"0x00000000\",\"safe\":true"},
        {0, 0, 2, false, "\"callback_active\":false,\"host_call_depth\":2,\"site\":0,\"pc\":\"0x00000000\",\"safe\":false"},
        {0, 0, 0, true, "\"callback_active\":true,\"host_call_depth\":0,\"site\":0,\"pc\":\"0x00000000\",\"safe\":false"},
        {3, 0x80010002u, 0, false, "\"callback_active\":false,\"host_call_depth\":0,\"site\":3,\"pc\":\"0x80010002\",\"safe\":false"},
    };
    const auto saved_hook = g_psx_hooks.mod_function_entry_active;
    const u32 saved_pc = g_dirty_safe_resume_pc;
    const int saved_site = g_dirty_safe_resume_site;
    const s32 saved_depth = psx_snapshot_host_call_depth();
    for (const Case &c : cases) {
        g_dirty_safe_resume_site = c.site, g_dirty_safe_resume_pc = c.pc;
        psx_snapshot_host_call_restore(c.depth);
        g_psx_hooks.mod_function_entry_active = c.mod_entry ? +[] { return 1; } : nullptr;
        EXPECT_EQ(debug_run("{\"cmd\":\"snapshot_status\",\"id\":5}"), std::string("{\"id\":5,\"ok\":true,") + c.reply + "}\n");
    }
    g_psx_hooks.mod_function_entry_active = saved_hook;
    g_dirty_safe_resume_pc = saved_pc, g_dirty_safe_resume_site = saved_site;
    psx_snapshot_host_call_restore(saved_depth);
}

TEST_F(DebugStateTest, RuntimeMenuOpensSelectsAndReportsTheTray) {
    const char *const paths[] = {"/nowhere/disc1.cue", "/nowhere/disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    psx_runtime_menu_init();
    const auto run = [](const std::string &fields) {
        return debug_run("{\"cmd\":\"runtime_menu\",\"id\":1" + fields + "}");
    };
    EXPECT_EQ(reply_values(run(""), "ok"), "true ");
    EXPECT_EQ(reply_values(run(",\"op\":\"open\""), "open"), "true ");
    EXPECT_EQ(reply_values(run(",\"op\":\"select\",\"n\":2"), "selected"), "2 ");
    EXPECT_EQ(reply_values(run(",\"op\":\"select\",\"n\":3"), "ok"), "false ");
    const u64 events_before = std::stoull(reply_values(run(",\"op\":\"status\""), "tray_events"));
    // The second disc's image does not exist: the tray logs the failed open.
    const std::string inserted = run(",\"op\":\"insert\"");
    EXPECT_EQ(reply_values(inserted, "ok"), "false ") << inserted;
    EXPECT_EQ(reply_values(inserted, "tray_events"), std::to_string(events_before + 1) + " ") << inserted;
    EXPECT_EQ(reply_values(inserted, "last_result"), "4 ") << inserted;
    const std::string unknown = run(",\"op\":\"spin\"");
    EXPECT_EQ(unknown.rfind("{\"id\":1,\"ok\":false,\"open\":true,\"selected\":2,", 0), 0u) << unknown;
    EXPECT_EQ(reply_values(run(",\"op\":\"input\",\"button\":1"), "ok"), "true ");
    EXPECT_EQ(reply_values(run(",\"op\":\"close\""), "open"), "false ");
    cdrom_disc_roster_set(nullptr, 0, 0);
    psx_runtime_menu_init();
    EXPECT_EQ(reply_values(run(",\"op\":\"open\""), "ok"), "false ") << "no menu without a roster";
}

TEST_F(DebugStateTest, GameOptionsAndTranslationReports) {
    EXPECT_EQ(debug_run("{\"cmd\":\"game_options\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"go\":{\"count\":1}}\n");
    g_options_length = 3071;
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"game_options\",\"id\":1}"), "ok"), "true ");
    g_options_length = 3072;
    EXPECT_EQ(debug_run("{\"cmd\":\"game_options\",\"id\":1}"),
              "{\"id\":1,\"ok\":false,\"error\":\"game options too large\"}\n")
        << "a cut table is not sent";

    EXPECT_EQ(debug_run("{\"cmd\":\"xlate\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"xlate\":{\"sub\":\"stats\"}}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"xlate\",\"id\":3,\"sub\":\"vpatch\"}"),
              "{\"id\":3,\"ok\":true,\"xlate\":{\"sub\":\"vpatch\"}}\n");
    EXPECT_EQ(g_xlate_sub, "vpatch");
    debug_run("{\"cmd\":\"xlate\",\"id\":3,\"sub\":\"" + std::string(40, 'g') + "\"}");
    EXPECT_EQ(g_xlate_sub, std::string(31, 'g'));
    g_xlate_length = -1;
    EXPECT_EQ(debug_run("{\"cmd\":\"xlate\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"xlate\":null}\n");
    debug_server_set_state_host(nullptr);
    EXPECT_EQ(debug_run("{\"cmd\":\"game_options\",\"id\":5}"), "{\"id\":5,\"ok\":true,\"go\":null}\n");
}

}  // namespace debug_state_test
