// Dirty-RAM interpreter inspection: the empty logs, the freeze switches, the
// statistics line and the log files written at client names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_guard.h"
#include "debug_reply_fields.h"
#include "debug_server.h"
#include "dirty_ram_probes.h"
#include "fntrace.h"

namespace debug_dirty_test {

namespace fs = std::filesystem;

std::string read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DebugDirty, EmptyLogsAnswerWithNoEntries) {
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"dirty_block_log\",\"id\":1,\"count\":9}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"dirty_flow_log\",\"id\":2,\"target_lo\":\"0x80010000\"}",
         "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x80010000\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"dirty_insn_log\",\"id\":3,\"changed_only\":5}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
         "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(debug_run(c.request), c.reply) << c.request;
    EXPECT_EQ(read_export(debug_server_freeze_dump_dirty_block_json, 262144), "[]");
}

TEST(DebugDirty, FreezeAndGateSwitches) {
    EXPECT_EQ(debug_run("{\"cmd\":\"insn_freeze\",\"id\":1,\"addr\":\"0x80045000\",\"nth\":3}"),
              "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00045000\",\"nth\":3}\n\n");
    g_insn_freeze_count = 2;
    g_insn_log_frozen = 1;
    EXPECT_EQ(debug_run("{\"cmd\":\"insn_freeze\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"freeze_addr\":\"0x00045000\",\"nth\":1}\n\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"insn_freeze_status\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00045000\",\"nth\":1,\"count\":0,\"frozen\":0,\"insn_log_seq\":0}\n\n");
    g_insn_log_frozen = 1;
    EXPECT_EQ(debug_run("{\"cmd\":\"insn_freeze_target\",\"id\":4,\"target\":\"0x80012340\"}"),
              "{\"id\":4,\"ok\":true,\"freeze_on_target\":\"0x80012340\"}\n\n");
    EXPECT_EQ(g_insn_log_frozen, 0);
    const std::string snapshot = debug_run("{\"cmd\":\"insn_freeze_snapshot\",\"id\":5}");
    EXPECT_EQ(snapshot.rfind("{\"id\":5,\"ok\":true,\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"tcb\":\"0x00000000\","
              "\"target\":\"0x80012340\",\"regs\":{\"zero\":\"0x00000000\",\"at\":",
                               0),
              0u)
        << snapshot;
    EXPECT_NE(snapshot.find("\"fp\":\"0x00000000\",\"ra\":\"0x00000000\"}}\n\n"), std::string::npos) << snapshot;
    EXPECT_EQ(debug_run("{\"cmd\":\"dirty_insn_gate\",\"id\":6,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}"),
              "{\"id\":6,\"ok\":true,\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0x80020000\"}\n\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"dirty_insn_gate\",\"id\":7,\"hi\":\"0x80030000\"}"),
              "{\"id\":7,\"ok\":true,\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0x80030000\"}\n\n");
    debug_run("{\"cmd\":\"insn_freeze\",\"id\":8,\"addr\":\"0\",\"nth\":0}");
    debug_run("{\"cmd\":\"insn_freeze_target\",\"id\":9,\"target\":\"0\"}");
    debug_run("{\"cmd\":\"dirty_insn_gate\",\"id\":10,\"lo\":\"0\",\"hi\":\"0\"}");
}

TEST(DebugDirty, StatisticsLineHidesTheBitmapAddress) {
    const std::string reply = debug_run("{\"cmd\":\"dirty_ram_stats\",\"id\":4,\"skip\":1000000}");
    ASSERT_GE(reply.size(), 2u);
    EXPECT_EQ(reply.substr(reply.size() - 4), "]}\n\n");
    EXPECT_NE(reply.find("\"dirty_bitmap\":\"0x00000000\",\"per_pc\":[],"), std::string::npos) << reply.substr(0, 300);
    const std::size_t at = reply.find("\"per_pc_matching\":");
    ASSERT_NE(at, std::string::npos);
    const std::string matching = reply.substr(at + 18, reply.find(',', at) - at - 18);
    EXPECT_NE(reply.find("\"per_pc_skipped\":" + matching + ",\"per_pc_emitted\":0,"), std::string::npos) << reply;
    const std::string line = reply.substr(0, reply.find('\n'));
    const std::string check = "python3 -c 'import json,sys; d=json.loads(sys.argv[1]); "
                              "assert len(d[\"dirty_bitmap_words\"])==len(d[\"text_modified_bitmap_words\"])>0, d' '" +
                              line + "'";
    EXPECT_EQ(guarded_system(check), 0) << line;
}

class DebugDirtyFiles : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("vx_debug_dirty_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "work");
        fs::create_directories(root / "elsewhere");
        fs::create_directory_symlink(root / "elsewhere", root / "work" / "link");
        previous = fs::current_path();
        fs::current_path(root / "work");
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(root);
    }
    fs::path root, previous;
};

TEST_F(DebugDirtyFiles, DumpNamesStayInTheWorkingFolder) {
    const struct {
        const char *command;
        const char *path_field;  // null: no "path"
        const char *reply;       // after {"id":N,
        const char *written;     // relative to the working folder; null when refused
    } cases[] = {
        {"dirty_insn_dump_file", nullptr, "\"ok\":true,\"file\":\"dirty_insn_log.json\",\"entries\":0}", "dirty_insn_log.json"},
        {"dirty_insn_dump_file", "", "\"ok\":true,\"file\":\"dirty_insn_log.json\",\"entries\":0}", "dirty_insn_log.json"},
        {"dirty_block_dump_file", nullptr, "\"ok\":true,\"file\":\"dirty_block_log.json\",\"entries\":0}", "dirty_block_log.json"},
        {"dirty_insn_dump_file", "out/a.json", "\"ok\":true,\"file\":\"out/a.json\",\"entries\":0}", "out/a.json"},
        {"dirty_block_dump_file", "../a.json", "\"ok\":false,\"error\":\"../a.json: \\\"..\\\" refused\"}", nullptr},
        {"dirty_insn_dump_file", "/tmp/a.json", "\"ok\":false,\"error\":\"/tmp/a.json: absolute path refused\"}", nullptr},
        {"dirty_insn_dump_file", "link/a.json",
         "\"ok\":false,\"error\":\"link/a.json: link or non-folder on the path refused\"}", nullptr},
    };
    int id = 0;
    std::string written;
    for (const auto &c : cases) {
        ++id;
        std::string request = std::string("{\"cmd\":\"") + c.command + "\",\"id\":" + std::to_string(id);
        if (c.path_field) request += std::string(",\"path\":\"") + c.path_field + "\"";
        request += "}";
        EXPECT_EQ(debug_run(request), "{\"id\":" + std::to_string(id) + "," + c.reply + "\n\n") << request;
        if (!c.written) continue;
        EXPECT_EQ(read(c.written), "[]\n") << c.written;
        written += std::string(" ") + c.written;
    }
    const std::string check = "python3 -c 'import json,sys; assert all(json.load(open(p)) == [] for p in sys.argv[1:])'" + written;
    EXPECT_EQ(guarded_system(check), 0) << written;
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_FALSE(fs::exists(root / "a.json"));
}

}  // namespace debug_dirty_test
