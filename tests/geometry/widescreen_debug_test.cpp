// The widescreen diagnostics: the debug record, the JSON bodies the debug
// server wraps (parsed as a client would, at every buffer size that cuts
// them), and the primitive census with its CSV dump.
#include <gtest/gtest.h>
#include <json/json.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "child_guard.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"
#include "widescreen.h"
#include "ws_gpu_packets.h"

namespace widescreen_debug_test {

namespace fs = std::filesystem;
using namespace ws_gpu_packets;

// The dump's lines gathered as the census command streams them to its file.
s64 dump_text(u32 first_frame, u32 last_frame, std::string *csv) {
    // Clearing first means that a dump which never calls the sink leaves an empty text, not the
    // old one.
    csv->clear();
    return gpu_ws_census_dump(first_frame, last_frame, [csv](std::string_view line) {
        csv->append(line);
        return true;
    });
}

// Tests may move this, so SetUp puts it back to 500.
u32 s_frame = 500;
u64 frame_counter() { return s_frame; }

// A body wrapped in braces, parsed; false with the reason when it is not JSON.
bool parse(const std::string &body, Json::Value *out, std::string *error) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = "{" + body + "}";
    return reader->parse(text.data(), text.data() + text.size(), out, error);
}

using BodyFn = int (*)(char *, int);

// The buffer has one byte more than the function is told about. That byte must still be '#'
// afterwards, which catches a write just past the end; a negative return is read as an empty body.
std::string body_of(BodyFn fn, int size) {
    std::vector<char> buffer(size_t(size) + 1, '#');
    const int n = fn(buffer.data(), size);
    EXPECT_LT(n, size) << "the terminator fits";
    EXPECT_EQ(buffer[size_t(size)], '#') << "nothing past the buffer";
    return std::string(buffer.data(), size_t(std::max(n, 0)));
}

// Every size from 1 to `upto`, and the full body: each cut still parses.
void expect_parses_at_every_size(BodyFn fn, int upto, int full) {
    // At size 1 there is room for the terminator only, so the body is empty and parses as {}.
    for (int size = 1; size <= upto; ++size) {
        Json::Value v;
        std::string error;
        const std::string body = body_of(fn, size);
        ASSERT_TRUE(parse(body, &v, &error)) << "size " << size << ": " << error << "\n" << body;
    }
    Json::Value v;
    std::string error;
    ASSERT_TRUE(parse(body_of(fn, full), &v, &error)) << error;
}

// Runs the software renderer in squeeze mode with the real widescreen services, on a frame clock
// that the tests control.
class WsDebug : public testing::Test {
protected:
    void SetUp() override {
        g_psx_hooks.host_frame_counter = frame_counter;
        s_frame = 500;
        GpuServices services{};
        ws_fill_gpu_services(&services);
        start_squeeze_320(services, GPU_RENDERER_SOFTWARE);
    }
    void TearDown() override {
        g_psx_hooks.host_frame_counter = nullptr;
        // One test switches the census off, and the setting outlives the fixture.
        gpu_ws_census_set(1);
        stop_squeeze_320();
    }

    // A frame's list: a backing panel, a HUD row of glyphs and a dropped rectangle.
    static void send_hud_list() {
        OrderingTable ot;
        ot.add();
        ot.add({0x60000040u, xy(10, 10), (30u << 16) | 100u});  // wider than W/4, not a panel
        // The panel covers x 180 to 300 and y 10 to 40, so the row of glyphs lies wholly on it:
        // they start at 190 and the last one ends at 297.
        ot.add({0x28000000u, xy(180, 10), xy(300, 10), xy(180, 40), xy(300, 40)});
        ot.add();
        for (int i = 0; i < 12; ++i) ot.add({0x74808080u, xy(190 + 9 * i, 20), 0x7F000000u});
        send_list(ot.first());
    }
};

TEST_F(WsDebug, UiGroupsBodyParsesAtEverySizeAndNamesTheGroups) {
    send_hud_list();
    // One panel and twelve glyphs; the rectangle is reported under rank_dropped instead.
    ASSERT_EQ(ws_ui_prepass_count, 13);
    Json::Value v;
    std::string error;
    ASSERT_TRUE(parse(body_of(psx_ws_ui_groups_json, 1 << 16), &v, &error)) << error;
    EXPECT_EQ(v["n"].asInt(), 13);
    EXPECT_EQ(v["rank"].asInt(), 1);
    EXPECT_EQ(v["join_gap"].asInt(), 24);
    EXPECT_EQ(v["rejected"]["backing_panels"].asInt(), 1);
    EXPECT_EQ(v["rejected"]["rank"].asInt(), 1);
    ASSERT_EQ(v["rank_dropped"].size(), 1u);
    EXPECT_EQ(v["rank_dropped"][0]["op"].asString(), "60");
    ASSERT_EQ(v["items"].size(), 13u);
    EXPECT_EQ(v["items"][0]["op"].asString(), "28");
    EXPECT_EQ(v["items"][0]["family"].asInt(), 1);
    EXPECT_EQ(v["items"][1]["family"].asInt(), 2);
    // Items with the same root belong to one group.
    EXPECT_EQ(v["items"][5]["root"].asUInt(), v["items"][1]["root"].asUInt()) << "one row of glyphs";
    EXPECT_EQ(v["items"][1]["anchor"].asInt(), 320);
    // The uncut length is measured first, so the sweep covers every possible cut and a few sizes
    // that fit.
    const int full = int(body_of(psx_ws_ui_groups_json, 1 << 16).size());
    expect_parses_at_every_size(psx_ws_ui_groups_json, full + 8, 1 << 16);
}

TEST_F(WsDebug, RankReadsMinusOneWithoutAPrepass) {
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.auto_ui.ot_rank, -1);
    EXPECT_EQ(info.auto_ui.configured, 1);
    EXPECT_EQ(info.configured, 1);
    // The squash is 3/4, the ratio of 4:3 to 16:9.
    EXPECT_EQ(info.squash[0], 3);
    EXPECT_EQ(info.squash[1], 4);
    Json::Value v;
    std::string error;
    ASSERT_TRUE(parse(body_of(psx_ws_ui_groups_json, 4096), &v, &error)) << error;
    EXPECT_EQ(v["rank"].asInt(), -1);
    EXPECT_EQ(v["n"].asInt(), 0);
    send_hud_list();
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.auto_ui.ot_rank, 1);
    // A null record must be accepted; the check is that the call returns.
    gpu_ws_get_debug(nullptr);
}

TEST_F(WsDebug, BackdropRingKeepsTheLast512Notes) {
    // Starting from 0 makes each record's number equal its pc, so the surviving range can be named
    // exactly.
    s_bd_ring_seq = 0;
    for (u32 i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(i, 1, u32(-3), 0xFFF0u, 7, 0, 0, 0, 0x80010000u, 0);
    Json::Value v;
    std::string error;
    ASSERT_TRUE(parse(body_of(psx_ws_backdrop_ring_json, 1 << 20), &v, &error)) << error;
    EXPECT_EQ(v["seq"].asUInt(), 600u);
    EXPECT_EQ(v["n"].asUInt(), 512u);
    ASSERT_EQ(v["ents"].size(), 512u);
    // Of 600 records the first 600 - 512 = 88 are overwritten. The oldest is then 88, or 0x58, and
    // the newest 599, or 0x257.
    EXPECT_EQ(v["ents"][0]["pc"].asString(), "00000058");  // record 88
    EXPECT_EQ(v["ents"][511]["pc"].asString(), "00000257");
    EXPECT_EQ(v["ents"][0]["o"].asInt(), -16);
    EXPECT_EQ(v["ents"][0]["wc"].asInt(), -3);
    EXPECT_EQ(v["ents"][0]["base"].asString(), "80010000");
    // The full body is far longer than 1500 bytes, so every size in the sweep cuts it.
    expect_parses_at_every_size(psx_ws_backdrop_ring_json, 1500, 1 << 20);
}

// ---- census ----

class WsCensus : public WsDebug {
protected:
    // Moves into a folder of this process, because the tests write and read files by relative
    // names.
    void SetUp() override {
        WsDebug::SetUp();
        previous_ = fs::current_path();
        folder_ = vx_test_process_dir("ws_census");
        fs::create_directories(folder_);
        fs::current_path(folder_);
    }
    void TearDown() override {
        // The old working folder comes back before the rest is taken down, so later tests do not
        // run inside this one.
        fs::current_path(previous_);
        WsDebug::TearDown();
    }
    // A file that cannot be opened reads as an empty string.
    static std::string read(const fs::path &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path previous_, folder_;
};

constexpr const char *kHeader = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";

TEST_F(WsCensus, WithoutARingNothingIsWritten) {
    // Dropping the ring by hand gives the state before the first recorded packet, so the draw
    // below would show whether it gets allocated.
    std::free(ws_census);
    ws_census = nullptr;
    gpu_ws_census_set(0);
    // Three words make an 8x8 rectangle: command with colour, position, and size with the height
    // in the upper half.
    gp0(0x60000000u);
    gp0(xy(10, 10));
    gp0((8u << 16) | 8u);
    EXPECT_EQ(ws_census, nullptr) << "off: the ring is not allocated";
    std::string csv = "old";
    EXPECT_EQ(dump_text(0, 0xFFFFFFFFu, &csv), 0);
    EXPECT_EQ(csv, "") << "no census: no text to write";
}

// The dump fills the caller's text; where it goes is the caller's (the
// debug command writes it below the working folder).
TEST_F(WsCensus, DumpFillsTheCallersText) {
    gp0(0x60000000u);
    gp0(xy(10, 10));
    gp0((8u << 16) | 8u);
    ASSERT_NE(ws_census, nullptr);
    // An empty sink is an error, told apart from a dump of zero rows by -1.
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, nullptr), -1);
    std::string csv;
    EXPECT_GE(dump_text(0, 0xFFFFFFFFu, &csv), 1);
    EXPECT_EQ(csv.rfind(kHeader, 0), 0u) << csv;
}

// A sink that cannot take a line (its file could not be written) stops the
// dump at once: no row is made for nothing.
TEST_F(WsCensus, ASinkThatRefusesALineStopsTheDump) {
    gp0(0x60000000u);
    gp0(xy(10, 10));
    gp0((8u << 16) | 8u);
    ASSERT_EQ(gpu_ws_census_held(), 1);
    // With 0 the header itself is refused; with 1 the header is taken and the first row refused.
    for (const int taken : {0, 1}) {
        int offered = 0;
        EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, [&](std::string_view) { return offered++ < taken; }), -1);
        EXPECT_EQ(offered, taken + 1) << "no line after the one refused";
    }
}

TEST_F(WsCensus, ARangeMatchingNoFrameWritesOnlyTheHeader) {
    gp0(0x60000000u);
    gp0(xy(10, 10));
    gp0((8u << 16) | 8u);
    std::string csv = "old";
    // The packet was drawn in frame 500, outside the range 7 to 9.
    EXPECT_EQ(dump_text(7, 9, &csv), 0);
    EXPECT_EQ(csv, kHeader);
}

TEST_F(WsCensus, TheDumpHoldsTheDrawnPacketsAsCsv) {
    s_frame = 777;
    // The census takes its camera columns from these two scratchpad halves, read as signed: -12
    // and 34.
    psx_write_half(0x1F800176u, u16(-12));
    psx_write_half(0x1F800186u, 34);
    const u64 before = gpu_ws_census_seq();
    OrderingTable ot;
    ot.add();
    const u32 tri = ot.add({0x20000080u, xy(-5, 10), xy(40, 12), xy(7, 30)});
    const u32 rect = ot.add({0x60000040u, xy(100, 50), (8u << 16) | 16u});
    send_list(ot.first());
    EXPECT_EQ(gpu_ws_census_seq(), before + 2);
    std::string csv;
    // Asking for frame 777 alone keeps packets of any other frame out of the count.
    ASSERT_EQ(dump_text(777, 777, &csv), 2);
    std::ofstream(folder_ / "frame.csv") << csv;
    if (guarded_system("python3 -c 'import csv' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    // A real CSV reader picks the columns by their header names, so a wrong header fails as well
    // as a wrong row.
    const std::string script =
        "import csv\n"
        "for r in csv.DictReader(open('frame.csv')):\n"
        "    print(r['frame'], r['src_addr'], r['cam_x'], r['cam_y'], r['x'], r['xmin'], r['xmax'], r['opcode'])\n";
    std::ofstream("read.py") << script;
    ASSERT_EQ(guarded_system("python3 read.py > rows.txt"), 0);
    // The source address is that of the command word, 4 bytes after the packet's tag, cut to 24
    // bits. The triangle spans -5 to 40; the rectangle reports 100 for both limits because only
    // its corner counts, not its width of 16.
    const std::string expected = fmt::format("777 0x{:08X} -12 34 -5 -5 40 0x20\n777 0x{:08X} -12 34 100 100 100 0x60\n",
                                             (tri + 4) & 0xFFFFFFu, (rect + 4) & 0xFFFFFFu);
    EXPECT_EQ(read(folder_ / "rows.txt"), expected);
}

}  // namespace widescreen_debug_test
