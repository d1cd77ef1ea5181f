// The I/O-register and call-focus stores, the probes and watches with the
// dispatch hook that feeds the cycle watch and the dirty-break latch, and the
// overlay, autocompile and data-shard commands, run in process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core_test_util.h"
#include "cpu_state.h"
#include "debug_reply_fields.h"
#include "debug_server.h"
#include "debug_server_options.h"
#include "debug_test_client.h"
#include "psx_cycles.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

namespace debug_probes_test {

std::string read_text(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DebugProbes : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        start();
    }
    void TearDown() override {
        run(R"({"cmd":"cyc_watch_clear","id":0})");
        run(R"({"cmd":"dirty_break_clear","id":0})");
        debug_server_shutdown();
        debug_server_set_frame_counter(nullptr);
        debug_server_set_overlay_host(nullptr);
        reset_machine();
    }
    void start() {
        debug_server_set_frame_counter(&frame);
        debug_server_init(debug_free_port());
        int running = 0;
        debug_server_get_status(&running, nullptr, nullptr);
        ASSERT_EQ(running, 1);
    }
    static std::string run(const std::string &request) { return debug_run(request); }
    u64 frame = 0;
};

// ---- I/O-register and call-focus stores ----

TEST_F(DebugProbes, ReadTraceRangesStartWithTwoDefaultsAndTakeSixMore) {
    EXPECT_EQ(run(R"({"cmd":"rtrace_ranges","id":1})"),
              "{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[\n"
              "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
              "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":2,"hi":"0x10"})"), "{\"id\":2,\"ok\":false,\"error\":\"missing lo\"}\n");
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":2,"lo":"0x10"})"), "{\"id\":2,\"ok\":false,\"error\":\"missing hi\"}\n");
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":3,"lo":"0xBF801810","hi":"0xBF801818"})"),
              "{\"id\":3,\"ok\":true,\"slot\":2,\"lo\":\"0x1F801810\",\"hi\":\"0x1F801818\"}\n");
    for (int slot = 3; slot < 8; ++slot)
        EXPECT_NE(run(R"({"cmd":"rtrace_arm","id":4,"lo":"0x1F801100","hi":"0x1F801104"})")
                      .find("\"slot\":" + std::to_string(slot)),
                  std::string::npos);
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":5,"lo":"0x1F801100","hi":"0x1F801104"})"),
              "{\"id\":5,\"ok\":false,\"error\":\"max ranges reached\"}\n");
    EXPECT_NE(run(R"({"cmd":"rtrace_stats","id":6})").find("\"total\":0,\"capacity\":262144,\"oldest_seq\":0,"
                                                          "\"newest_seq\":0,\"ranges\":8}"),
              std::string::npos);
    // A restart gives back the two defaults.
    debug_server_shutdown();
    start();
    EXPECT_EQ(reply_values(run(R"({"cmd":"rtrace_stats","id":7})"), "ranges"), "2 ");
}

TEST_F(DebugProbes, EmptyStoresDumpNothingWhateverTheCount) {
    for (const char *dump : {"mmio_dump", "rtrace_dump"})
        EXPECT_EQ(run(std::string(R"({"cmd":")") + dump + R"(","id":1,"count":262144,"newest":1})"),
                  "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n")
            << dump;
    EXPECT_EQ(run(R"({"cmd":"call_focus_dump","id":2,"seq_lo":"5"})"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
              "\"emitted\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"call_focus_stats","id":3})"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n");
    for (const char *clear : {"mmio_clear", "rtrace_clear", "call_focus_reset"})
        EXPECT_EQ(run(std::string(R"({"cmd":")") + clear + R"(","id":4})"), "{\"id\":4,\"ok\":true}\n");
}

// ---- PC probe ----

TEST_F(DebugProbes, PcProbeHoldsEachPhysicalAddressOnce) {
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {R"({"cmd":"pc_probe_arm","id":1,"pcs":"0x80012340,0x80012340 0xA0012340"})",
         "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"nd_intro\":0}\n"},
        {R"({"cmd":"pc_probe_arm","id":2,"pcs":"0x80012340","n":500})",
         "{\"id\":2,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":64,\"nd_intro\":0}\n"},
        {R"({"cmd":"pc_probe_arm","id":3,"nd_intro":7})",
         "{\"id\":3,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":32,\"nd_intro\":7}\n"},
        {R"({"cmd":"pc_probe_arm","id":4})",
         "{\"id\":4,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or nd_intro=1..5\"}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    EXPECT_EQ(run(R"({"cmd":"pc_probe_dump","id":5})"),
              "{\"id\":5,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n"
              "],\"samples\":[\n]}\n");
}

// ---- Cycle watch and dirty-break latch ----

TEST_F(DebugProbes, CycleWatchArgumentsAndTheirReplies) {
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {R"({"cmd":"cyc_watch","id":1,"pc":"80012340"})",
         "{\"id\":1,\"ok\":true,\"anchor\":\"0x80012340\",\"anchor_phys\":\"0x00012340\",\"end\":\"0x00000000\","
         "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":16}\n"},
        {R"({"cmd":"cyc_watch","id":2,"pc":"0x80012340","end":"0x80000000","n":5000})",
         "{\"id\":2,\"ok\":true,\"anchor\":\"0x80012340\",\"anchor_phys\":\"0x00012340\",\"end\":\"0x80000000\","
         "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":1024}\n"},
        {R"({"cmd":"cyc_watch","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    run(R"({"cmd":"cyc_watch_clear","id":4})");
    EXPECT_EQ(run(R"({"cmd":"cyc_watch","id":5,"pc":"main"})"),
              "{\"id\":5,\"ok\":false,\"error\":\"pc is not a hexadecimal address\"}\n");
    EXPECT_EQ(reply_values(run(R"({"cmd":"cyc_watch_dump","id":6})"), "armed"), "0 ");
    EXPECT_EQ(g_psx_hooks.dirty_break_dispatch, nullptr);
}

// The dispatch hook exists only while something is armed, and feeds both.
TEST_F(DebugProbes, DispatchHookFeedsTheCycleWatchAndTheLatch) {
    ASSERT_EQ(g_psx_hooks.dirty_break_dispatch, nullptr);
    CPUState cpu{};
    cpu.gpr[31] = 0x80010123u;
    cpu.gpr[4] = 0x44u;
    // As the core calls it: only while the entry is set.
    const auto dispatch = [&cpu](u32 target) {
        if (g_psx_hooks.dirty_break_dispatch) g_psx_hooks.dirty_break_dispatch(target, &cpu);
    };
    run(R"({"cmd":"cyc_watch","id":1,"pc":"0x80012340","n":3})");
    ASSERT_NE(g_psx_hooks.dirty_break_dispatch, nullptr);
    for (int i = 0; i < 5; ++i) {
        psx_cycle_count += 100;
        dispatch(0xA0012340u);
        dispatch(0xA0012340u);  // the same cycle counts once
        dispatch(0x80012344u);
    }
    const std::string dump = run(R"({"cmd":"cyc_watch_dump","id":2})");
    EXPECT_EQ(reply_values(dump, "hit_index"), "0 1 2 ") << dump;
    EXPECT_EQ(reply_values(dump, "armed"), "0 ");
    EXPECT_EQ(g_psx_hooks.dirty_break_dispatch, nullptr) << "the hook stays after the watch disarmed itself";

    // Region mode: cycles from the anchor to the end.
    run(R"({"cmd":"cyc_watch","id":3,"pc":"0x80012340","end":"0x80012400","n":1})");
    dispatch(0x80012340u);
    psx_cycle_count += 777;
    dispatch(0x80012400u);
    EXPECT_EQ(reply_values(run(R"({"cmd":"cyc_watch_dump","id":4})"), "cycles"), "777 ");

    run(R"({"cmd":"dirty_break_range","id":5,"lo":"0x80012000","hi":"0x80013000"})");
    ASSERT_NE(g_psx_hooks.dirty_break_dispatch, nullptr);
    dispatch(0x80011FFCu);
    dispatch(0x80012ABCu);
    const std::string state = run(R"({"cmd":"dirty_break_state","id":6})");
    EXPECT_NE(state.find("\"active\":false,\"lo\":\"0x80012000\",\"hi\":\"0x80013000\",\"hits\":1,"
                         "\"target\":\"0x80012ABC\",\"ra\":\"0x80010123\",\"a0\":\"0x00000044\""),
              std::string::npos)
        << state;
    EXPECT_EQ(g_psx_hooks.dirty_break_dispatch, nullptr);
}

TEST_F(DebugProbes, CycleWatchFromTheEnvironmentClampsItsHits) {
    struct Case {
        const char *n;
        const char *max_hits;
    } cases[] = {{"5000", "1024 "}, {"0", "1 "}};
    for (const Case &c : cases) {
        debug_server_shutdown();
        setenv("PSX_CYC_WATCH", "0x80012340-0x80012400", 1);
        setenv("PSX_CYC_WATCH_N", c.n, 1);
        start();
        unsetenv("PSX_CYC_WATCH");
        unsetenv("PSX_CYC_WATCH_N");
        const std::string dump = run(R"({"cmd":"cyc_watch_dump","id":1})");
        EXPECT_EQ(reply_values(dump, "max_hits"), c.max_hits) << c.n;
        EXPECT_EQ(reply_values(dump, "armed") + reply_values(dump, "region"), "1 1 ") << dump;
        EXPECT_NE(g_psx_hooks.dirty_break_dispatch, nullptr);
    }
    debug_server_shutdown();
    debug_server_apply_startup_options();
}

TEST_F(DebugProbes, PcProbeFromTheEnvironmentIsArmedAtStart) {
    debug_server_shutdown();
    setenv("PSX_PC_PROBE", "0x80012340,0x80012344", 1);
    start();
    unsetenv("PSX_PC_PROBE");
    const std::string dump = run(R"({"cmd":"pc_probe_dump","id":1})");
    EXPECT_EQ(reply_values(dump, "armed") + reply_values(dump, "n_pcs") + reply_values(dump, "sample_max"), "1 2 48 ");
    EXPECT_EQ(reply_values(dump, "pc"), "\"0x00012340\" \"0x00012344\" ");
    debug_server_shutdown();
    debug_server_apply_startup_options();
}

TEST_F(DebugProbes, ColdBootPadTypeHoldsNoButtonsAndCentredSticks) {
    debug_server_shutdown();
    setenv("PSX_DEBUG_INITIAL_PAD_TYPE", "1", 1);
    start();
    unsetenv("PSX_DEBUG_INITIAL_PAD_TYPE");
    u32 axes = 0;
    EXPECT_EQ(debug_server_get_pad_type_override(), 1);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF) << "the cold-boot word has no frame limit";
    EXPECT_EQ(debug_server_get_axis_override(&axes), 1);
    EXPECT_EQ(axes, 0x80808080u);
    run(R"({"cmd":"clear_input","id":1})");
    debug_server_shutdown();
    debug_server_apply_startup_options();
}

// ---- Traces and watches without recorders ----

TEST_F(DebugProbes, WatchRepliesAndTheirNotes) {
    EXPECT_EQ(run(R"({"cmd":"probe_trace","id":1,"count":-5})"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n");
    EXPECT_EQ(run(R"({"cmd":"callret_watch","id":2,"lo":"0x80010000","hi":"0x80010000"})"),
              "{\"id\":2,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010000\",\"armed\":false,"
              "\"note\":\"empty window (hi <= lo) - NOT recording\"}\n\n");
    EXPECT_EQ(run(R"({"cmd":"callret_watch","id":3,"lo":"0x80010000","hi":"0x80020000"})"),
              "{\"id\":3,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"armed\":true}\n\n");
    const std::string refused = run(R"({"cmd":"callret_watch","id":4,"lo":"0x80030000"})");
    EXPECT_NE(refused.find("\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\""),
              std::string::npos)
        << refused;
    EXPECT_EQ(run(R"({"cmd":"callret_watch","id":5})"),
              "{\"id\":5,\"ok\":true,\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"total\":0,"
              "\"entries\":[]}\n");
    EXPECT_EQ(run(R"({"cmd":"callret_watch","id":6,"disarm":1})"),
              "{\"id\":6,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n\n");
    EXPECT_EQ(run(R"({"cmd":"xprobe_watch","id":7})"),
              "{\"id\":7,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched "
              "dump will be empty regardless of what the game calls; pass targets=0x... to watch\"}\n");
    EXPECT_EQ(run(R"({"cmd":"chain_trace","id":8,"count":5})"),
              "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");
    const std::string smear = run(R"({"cmd":"s3_smear_watch","id":9,"lo":"0x80010000","hi":"0x80010100"})");
    EXPECT_NE(smear.find("\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"excl\":\"0x00000000\",\"valid\":0"),
              std::string::npos)
        << smear;
    const std::string ra = run(R"({"cmd":"ra_load_watch","id":10,"value":"0x80012345"})");
    EXPECT_NE(ra.find("\"watch\":\"0x80012345\",\"valid\":0"), std::string::npos) << ra;
    EXPECT_NE(ra.find("\"ra\":\"0x00000000\"}}\n\n"), std::string::npos) << ra;
}

// ---- Overlay, autocompile and data-shard commands ----

TEST_F(DebugProbes, OverlaySwitchesAnswerAsTheyAreSet) {
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {R"({"cmd":"overlay_static_entries","id":1})",
         "{\"id\":1,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)\"}\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":2,"mode":"conservative"})",
         "{\"id\":2,\"ok\":true,\"event_granularity\":\"conservative\"}\n\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":3,"mode":"Conservative"})",
         "{\"id\":3,\"ok\":true,\"event_granularity\":\"normal\"}\n\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":4})",
         "{\"id\":4,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":5,"n":0})",
         "{\"id\":5,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {R"({"cmd":"overlay_irq_suppress_off","id":6})",
         "{\"id\":6,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n"},
        {R"({"cmd":"overlay_image","id":7,"panel":"menu","path":"x.png"})",
         "{\"id\":7,\"ok\":false,\"error\":\"panel must be save_states or rewind\"}\n"},
        {R"({"cmd":"overlay_image","id":8,"panel":"rewind"})",
         "{\"id\":8,\"ok\":false,\"error\":\"panel and path required\"}\n"},
        {R"({"cmd":"overlay_image","id":9,"panel":"rewind","path":"x.png"})",
         "{\"id\":9,\"ok\":false,\"error\":\"overlay is not open\"}\n"},
        {R"({"cmd":"overlay_image","id":10,"panel":"rewind","path":"../x.png"})",
         "{\"id\":10,\"ok\":false,\"error\":\"path must be a plain relative name below the working folder\"}\n"},
        {R"({"cmd":"overlay_dump","id":11,"dir":"/tmp/out"})",
         "{\"id\":11,\"ok\":false,\"error\":\"path must be a plain relative name below the working folder\"}\n"},
        {R"({"cmd":"overlay_fp_dump","id":12,"path":"a/../../b.json"})",
         "{\"id\":12,\"ok\":false,\"error\":\"path must be a plain relative name below the working folder\"}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    EXPECT_EQ(g_event_step_conservative, 0);
    const std::string shards = run(R"({"cmd":"data_shards","id":13,"enable":2})");
    EXPECT_EQ(shards.rfind("{\"id\":13,\"ok\":true,", 0), 0u) << shards;
    EXPECT_EQ(run(R"({"cmd":"load_transitions","id":14})"), "{\"id\":14,\"ok\":true,\"total\":0,\"edges\":[\n]}\n\n");
}

// A fake host: a 3 x 2 rewind picture and a ring of three transitions.
namespace fake {
const u32 pixels[6] = {0xFF102030u, 0x00405060u, 0xFFFFFFFFu, 0x00000000u, 0x11223344u, 0x00ABCDEFu};
int rewind_image(const u32 **out, int *width, int *height) {
    *out = pixels, *width = 3, *height = 2;
    return 1;
}
u64 transitions_total() { return 3; }
int transition_get(u64 sequence, DebugLoadTransition *out) {
    *out = {u32(10 + sequence), 1000, 1, 1, 0, u32(sequence)};
    return 1;
}
}  // namespace fake

TEST_F(DebugProbes, OverlayImageAndTransitionsComeFromTheHost) {
    static const DebugOverlayHost host = {nullptr, nullptr, nullptr, nullptr, fake::rewind_image,
                                          fake::transitions_total, fake::transition_get};
    debug_server_set_overlay_host(&host);
    const std::filesystem::path folder = vx_test_process_dir("vx_debug_probes_");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    EXPECT_EQ(run(R"({"cmd":"overlay_image","id":1,"panel":"rewind","path":"shots/rewind.png"})"),
              "{\"id\":1,\"ok\":true,\"width\":3,\"height\":2}\n");
    // Again at its name the picture is replaced; a file of the user's is
    // refused, its name and the reason said, and kept.
    EXPECT_EQ(run(R"({"cmd":"overlay_image","id":5,"panel":"rewind","path":"shots/rewind.png"})"),
              "{\"id\":5,\"ok\":true,\"width\":3,\"height\":2}\n");
    std::ofstream(folder / "shots" / "mine.png") << "mine";
    EXPECT_EQ(run(R"({"cmd":"overlay_image","id":6,"panel":"rewind","path":"shots/mine.png"})"),
              "{\"id\":6,\"ok\":false,\"error\":\"overlay PNG write failed: shots/mine.png: is already there and no "
              "debug command wrote it; not replaced\"}\n");
    EXPECT_EQ(read_text(folder / "shots" / "mine.png"), "mine");
    const std::string dump = run(R"({"cmd":"overlay_dump","id":2,"lo":"0x1F0000","dir":"new/nested"})");
    std::filesystem::current_path(before);
    // Python reads the PNG's chunks with struct and its pixels with zlib.
    const std::string check =
        "python3 -c 'import struct,zlib,sys; d=open(sys.argv[1],\"rb\").read(); assert d[:8]==b\"\\x89PNG\\r\\n\\x1a\\n\"; "
        "p=8; idat=b\"\"\nwhile p<len(d):\n n,t=struct.unpack(\">I4s\",d[p:p+8]); c=d[p+8:p+8+n]\n"
        " assert zlib.crc32(t+c)==struct.unpack(\">I\",d[p+8+n:p+12+n])[0]\n if t==b\"IHDR\": w,h,b,ct=struct.unpack(\">IIBB\",c[:10])\n"
        " if t==b\"IDAT\": idat+=c\n p+=12+n\nassert (w,h,b,ct)==(3,2,8,2),(w,h,b,ct); r=zlib.decompress(idat); "
        "assert r[0]==0 and r[1:10]==bytes([0x10,0x20,0x30,0x40,0x50,0x60,0xFF,0xFF,0xFF]),r; "
        "assert r[10]==0 and r[11:20]==bytes([0,0,0,0x22,0x33,0x44,0xAB,0xCD,0xEF]),r' '" +
        (folder / "shots/rewind.png").string() + "'";
    EXPECT_EQ(guarded_system(check), 0);
    // No dirty page that high: no region and no file, but the folder is made whole.
    EXPECT_EQ(dump, "{\"id\":2,\"ok\":true,\"regions\":[]}\n\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "new/nested"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "new/nested"));

    EXPECT_EQ(run(R"({"cmd":"load_transitions","id":3,"count":0})"),
              "{\"id\":3,\"ok\":true,\"total\":3,\"edges\":[\n"
              "{\"seq\":2,\"frame\":12,\"host_ms\":1000,\"read\":1,\"load\":1,\"turbo\":0,\"load_run\":2}\n]}\n\n");
    EXPECT_EQ(reply_values(run(R"({"cmd":"load_transitions","id":4})"), "seq"), "0 1 2 ");
    std::filesystem::remove_all(folder);
}

}  // namespace debug_probes_test
