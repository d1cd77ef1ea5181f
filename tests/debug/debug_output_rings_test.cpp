// The frame trace, the latency ring, the presented-image ring and the GPU timeline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "frame_trace.h"
#include "gpu_timeline.h"
#include "latency_ring.h"
#include "present_image_ring.h"
#include "test_temp_dir.h"

namespace debug_output_rings_test {

// Drives four debug recorders through their C functions and checks what they hold, drop and
// export. The frame trace and the latency ring read time through function pointers, so the tests
// set plain counters and each expected duration is exact arithmetic. The recorders are reached
// without handles and keep their state between calls, so a test resets one before using it and
// puts switches back afterwards. Records go in by open, add and commit (or begin and mark, push,
// note) and come out as structs, JSON or CSV.
u64 g_now_ms = 0;
u64 clock_ms() { return g_now_ms; }

class FrameTraceTest : public testing::Test {
protected:
    // The trace is switched on before each test because TearDown leaves it off. The capacity
    // variable is cleared but not read again here, so a test that changes the capacity has to
    // configure it back itself.
    void SetUp() override {
        ::unsetenv("PSX_FRAME_TRACE_CAP");
        psx_frame_trace_set_enabled(1);
        psx_frame_trace_set_clock(clock_ms);
        psx_frame_trace_reset();
    }
    void TearDown() override {
        psx_frame_trace_reset();
        psx_frame_trace_set_enabled(0);
    }
};

// Exports in two passes: a null buffer of size 0 only measures, then the second call fills a
// buffer one byte longer, for the terminator, and must report the same length. The final resize
// drops that terminator from the string.
std::string export_text(long (*exporter)(char *, long, u32), u32 count) {
    const long length = exporter(nullptr, 0, count);
    std::string text(std::size_t(length) + 1, '\0');
    EXPECT_EQ(exporter(text.data(), long(text.size()), count), length);
    text.resize(std::size_t(length));
    return text;
}

TEST_F(FrameTraceTest, CapacityFromTheEnvironment) {
    struct Case {
        const char *cap;
        u32 expected;
    };
    // Each starts from the default; a value below 64 leaves it.
    const Case cases[] = {{"63", 2048}, {"64", 64}, {"100", 128}, {"4097", 4096}, {"0x200", 512}};
    for (const Case &c : cases) {
        ::setenv("PSX_FRAME_TRACE_CAP", "2048", 1);
        // Going back to 2048 before each case keeps the cases independent: an ignored value such
        // as 63 would otherwise leave the previous case's capacity.
        psx_frame_trace_configure_from_env();
        ::setenv("PSX_FRAME_TRACE_CAP", c.cap, 1);
        psx_frame_trace_configure_from_env();
        EXPECT_EQ(psx_frame_trace_capacity(), c.expected) << c.cap;
    }
    ::setenv("PSX_FRAME_TRACE", "0", 1);
    psx_frame_trace_configure_from_env();
    EXPECT_EQ(psx_frame_trace_enabled(), 0);
    EXPECT_EQ(psx_frame_trace_open(), 0) << "disabled: nothing opens";
    ::unsetenv("PSX_FRAME_TRACE");
    ::setenv("PSX_FRAME_TRACE_CAP", "2048", 1);
    // Configures 2048 again, since the last case left 512 and the next test counts on 2048 slots.
    psx_frame_trace_configure_from_env();
}

// Sequence numbers start at 1 and go on counting past the capacity. With 3000 commits into 2048
// slots, 3000 - 2048 = 952 are dropped, so the oldest record held is 953 and the newest 3000.
TEST_F(FrameTraceTest, TheRingKeepsTheNewestRecords) {
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(psx_frame_trace_open(), 1);
        EXPECT_EQ(psx_frame_trace_open(), 0) << "one open record at a time";
        psx_frame_trace_add(0, 10);
        psx_frame_trace_commit();
    }
    EXPECT_EQ(psx_frame_trace_dropped(), 952u);
    std::vector<PsxFrameTraceRecord> records(4096);
    ASSERT_EQ(psx_frame_trace_read(records.data(), 4096), 2048u);
    EXPECT_EQ(records[0].seq, 953u);
    EXPECT_EQ(records[2047].seq, 3000u);
    // A count of 0 asks for every record held, which the search below confirms by finding 2048
    // record openings.
    const std::string json = export_text(psx_frame_trace_to_json, 0);
    EXPECT_NE(json.find("\"count\":3000,\"dropped\":952,"), std::string::npos);
    EXPECT_NE(json.find("\"records\":[{\"seq\":953,"), std::string::npos);
    std::size_t listed = 0;
    for (std::size_t at = json.find("{\"seq\":"); at != std::string::npos; at = json.find("{\"seq\":", at + 1)) ++listed;
    EXPECT_EQ(listed, 2048u);
    char small[16];
    // A buffer that is too small gets 15 characters and a terminator, while the return value is
    // still the full length. A real buffer with size 0 or less returns 0, unlike the null buffer
    // that export_text measures with.
    EXPECT_EQ(psx_frame_trace_to_json(small, sizeof small, 0), long(json.size())) << "a cut export still measures";
    EXPECT_EQ(std::string(small), json.substr(0, 15));
    EXPECT_EQ(psx_frame_trace_to_json(small, 0, 0), 0);
    EXPECT_EQ(psx_frame_trace_to_json(small, -1, 0), 0);
}

TEST_F(FrameTraceTest, CommitFlagsAndSaturation) {
    psx_frame_trace_open();
    // An eye number of -5 is stored as -1. The failed result gives flags 0xA, which is bit 1
    // (stale) plus bit 3 (failed).
    psx_frame_trace_result(0, 3, -5, "lost eye");
    psx_frame_trace_add(1, 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits; the stage must stay at 0xFFFFFFFF instead.
    psx_frame_trace_add(1, 0x20);
    psx_frame_trace_add(33, 5);  // past the last stage: ignored
    psx_frame_trace_commit();
    psx_frame_trace_open();  // no stage time, not shed: missing
    psx_frame_trace_commit();
    psx_frame_trace_open();  // no stage time but shed: not missing
    // The attempt alone marks the record as shed, so its empty stages are not counted by
    // psx_frame_trace_missing, which stays at 1 from the record before.
    psx_frame_trace_attempt(9, 2, 40);
    psx_frame_trace_commit();
    PsxFrameTraceRecord r[3];
    ASSERT_EQ(psx_frame_trace_read(r, 3), 3u);
    EXPECT_EQ(r[0].flags, 0xAu) << "stale and failed";
    EXPECT_STREQ(r[0].failure, "lost eye");
    EXPECT_EQ(r[0].eye_failed, -1);
    EXPECT_EQ(r[0].stages_us[1], 0xFFFFFFFFu);
    EXPECT_EQ(r[1].flags, u32(PSX_FT_NO_TELEMETRY));
    EXPECT_EQ(r[2].flags, u32(PSX_FT_SHED));
    EXPECT_EQ(psx_frame_trace_missing(), 1u);
    char names[64];
    // 0x2AA sets bits 1, 3, 5, 7 and 9, one for each of the five names, joined in rising bit
    // order.
    psx_frame_trace_flag_names(0x2AA, names, sizeof names);
    EXPECT_STREQ(names, "stale|failed|scene|no_telemetry|xr_repeat");
    EXPECT_STREQ(psx_frame_trace_stage_name(33), "?");
}

// Python reads all three exports; each record's trace events lie end to end from its open time.
TEST_F(FrameTraceTest, PythonParsesTheThreeExports) {
    // The quotes and the line break in the name make the JSON export escape them; Python must read
    // back the same text.
    psx_frame_trace_session("vr \"test\"\n", 11111);
    for (int i = 0; i < 3; ++i) {
        // Records open at 1000, 1016 and 1032 ms. The middle one fails, so its pair age is the 16
        // ms since the good record before it.
        g_now_ms = 1000 + 16 * u64(i);
        psx_frame_trace_open();
        psx_frame_trace_ids(100 + u64(i), 564480 * u64(i));
        psx_frame_trace_add(0, 500 + u32(i));
        psx_frame_trace_add(3, 250);
        psx_frame_trace_add(32, 40);
        psx_frame_trace_result(i != 1, i, -1, i == 1 ? "late, eye 1" : nullptr);
        psx_frame_trace_note("tab\there");
        psx_frame_trace_commit();
    }
    // The fourth record must report 1032, the last open time, and not 10.
    g_now_ms = 10;  // the clock goes back: open_ms stays monotonic
    psx_frame_trace_open();
    psx_frame_trace_add(2, 1);
    psx_frame_trace_commit();
    const std::filesystem::path dir = vx_test_process_dir("vx_frame_trace_");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // Python opens them.
    std::ofstream(dir / "t.json") << export_text(psx_frame_trace_to_json, 0);
    std::ofstream(dir / "t.csv") << export_text(psx_frame_trace_to_csv, 0);
    std::ofstream(dir / "t.trace.json") << export_text(psx_frame_trace_to_chrome_json, 0);
    // Stage times are microseconds and open_ms is multiplied by 1000 to match. Record 1 opens at
    // 1000 ms, so its events start at 1000000, 1000500 and 1000750 and end at 1000790. Stages
    // without time get no event: three records with three stages and one with a single stage make
    // the 10 events.
    const std::string script =
        "import csv,json,sys\n"
        "d=sys.argv[1]\n"
        "j=json.load(open(d+'/t.json'))\n"
        "assert j['runtime']=='vr \"test\"\\n' and j['target_period_us']==11111, j['runtime']\n"
        "r=j['records']\n"
        "assert [x['seq'] for x in r]==[1,2,3,4] and r[3]['open_ms']==1032, r\n"
        "assert r[1]['failure']=='late, eye 1' and r[1]['pair_age_ms']==16 and r[0]['note']=='tab\\there'\n"
        "assert r[0]['stages_us']['guest_sim']==500 and len(r[0]['stages_us'])==33\n"
        "rows=list(csv.DictReader(open(d+'/t.csv')))\n"
        "assert len(rows)==4 and rows[1]['flags']=='stale|failed' and rows[1]['failure']=='late, eye 1', rows[1]\n"
        "assert rows[0]['host_prep']=='40' and rows[0]['streak_ms']=='0'\n"
        "ev=json.load(open(d+'/t.trace.json'))['traceEvents']\n"
        "for rec in r:\n"
        "  mine=[e for e in ev if e['args']['seq']==rec['seq']]\n"
        "  t=rec['open_ms']*1000\n"
        "  for e in mine:\n"
        "    assert e['ts']==t and e['ph']=='X', (e,t)\n"
        "    t+=e['dur']\n"
        "  assert t==rec['open_ms']*1000+sum(rec['stages_us'].values())\n"
        "assert len(ev)==10\n";
    std::ofstream(dir / "check.py") << script;
    const std::string command = "python3 '" + (dir / "check.py").string() + "' '" + dir.string() + "'";
    EXPECT_EQ(guarded_system(command), 0) << command;
}

u64 g_ticks = 0;
u64 ticks() { return g_ticks; }
// A million ticks a second makes one tick one microsecond, so differences of g_ticks are the
// expected values directly.
u64 ticks_per_second() { return 1000000; }

// Frame 0 has only a pacing mark and frame 1 only swap marks, and each average uses just the
// frames that hold both of its ends. Input to paced is 1100 - 1000 = 100 from frame 0; input to
// swap is 18000 - 17500 = 500 and the swap block 18400 - 18000 = 400, both from frame 1.
TEST(LatencyRing, AFrameWithoutSwapMarksCountsOnlyInItsPeriod) {
    latency_ring_reset();
    latency_ring_set_clock(ticks, ticks_per_second);
    latency_ring_mark(2);  // before the first frame: ignored
    g_ticks = 1000;
    latency_ring_frame_begin();
    g_ticks = 1100;
    latency_ring_mark(1);
    g_ticks = 17000;
    latency_ring_frame_begin();
    g_ticks = 17500;
    // Moves frame 1's input time from 17000 to 17500. The period runs from input to input, so it
    // is 17500 - 1000 = 16500 and not 16000.
    latency_ring_restamp_input();
    g_ticks = 18000;
    latency_ring_mark(2);
    g_ticks = 18400;
    latency_ring_mark(3);
    latency_ring_mark(4);
    latency_ring_set_present_mode(0);
    // The name is longer than the ring keeps; the summary shows its first 15 characters.
    latency_ring_set_backend("opengl-with-a-long-name");
    char text[2048];
    latency_ring_summary_json(text, sizeof text, 0);
    const std::string summary = text;
    EXPECT_NE(summary.find("{\"backend\":\"opengl-with-a-l\",\"present_mode\":0,\"frames\":2,"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"frame_period\":{\"mean_us\":16500.0,\"min_us\":16500.0,\"max_us\":16500.0,\"p50_us\":16500.0,"
                           "\"p95_us\":16500.0,\"n\":1}"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"input_to_swap\":{\"mean_us\":500.0,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"swap_block\":{\"mean_us\":400.0,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"input_to_paced\":{\"mean_us\":100.0,"), std::string::npos) << summary;
    latency_ring_dump_json(text, sizeof text, 0);
    // Times are relative to the first listed frame's input, and -1.0 stands for a mark that frame
    // never got.
    EXPECT_STREQ(text, "[{\"f\":0,\"input\":0.0,\"paced\":100.0,\"swap_begin\":-1.0,\"swap_end\":-1.0},"
                       "{\"f\":1,\"input\":16500.0,\"paced\":-1.0,\"swap_begin\":17000.0,\"swap_end\":17400.0}]");
    // A window of one frame still has a period, because it is measured from the frame just before
    // the window.
    latency_ring_summary_json(text, sizeof text, 1);
    EXPECT_NE(std::string(text).find("\"frame_period\":{\"mean_us\":16500.0"), std::string::npos)
        << "the frame before the window is still held";
    latency_ring_set_clock(nullptr, nullptr);
    latency_ring_reset();
}

TEST(PresentImageRing, ThumbnailsAndTheSwitch) {
    struct Size {
        int w, h, thumb;
    };
    // Widths follow a height of 120: 640 x 480 gives 160, 4000 x 100 would give 4800 and is held
    // at 720, and 1 x 1000 would round to nothing and is raised to 1. A size that is zero or
    // negative gives 0.
    for (const Size s : {Size{640, 480, 160}, Size{4000, 100, 720}, Size{1, 1000, 1}, Size{0, 10, 0}, Size{10, -1, 0}})
        EXPECT_EQ(present_image_ring_thumb_w(s.w, s.h), s.thumb) << s.w << "x" << s.h;

    present_image_ring_reset();
    ::setenv("PSX_PRESENT_IMAGE_RING", "0", 1);
    const std::vector<u32> image(320 * 240, 0xFF808080u);
    // With the switch off a push is dropped before the ring allocates its storage.
    present_image_ring_push_argb(1, image.data(), 320, 240, 320);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    EXPECT_EQ(present_image_ring_allocated(), 0);
    ::unsetenv("PSX_PRESENT_IMAGE_RING");
    present_image_ring_reset();

    // A red left half and a blue right half, averaged into 160 x 120.
    std::vector<u32> halves(640 * 480);
    // Each thumbnail pixel averages a 4 x 4 block, and the edge at x = 320 falls between blocks 79
    // and 80, so no pixel mixes the two colours.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) halves[std::size_t(y) * 640 + x] = x < 320 ? 0xFFF80000u : 0xFF0000F8u;
    present_image_ring_push_argb(7, halves.data(), 640, 480, 640);
    EXPECT_EQ(present_image_ring_allocated(), 1);
    u8 *rgb = nullptr;
    int width = 0, height = 0;
    u32 frame = 0;
    // The sequence counts pushes from 1 and is separate from the caller's frame number, 7 here.
    ASSERT_EQ(present_image_ring_get_sequence_rgb(1, &rgb, &width, &height, &frame), 1);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    EXPECT_EQ(frame, 7u);
    EXPECT_EQ(rgb[0], 0xF8);
    // The blue byte of the top row's last pixel; pixels are three bytes in red, green, blue order.
    EXPECT_EQ(rgb[(159) * 3 + 2], 0xF8);
    // The caller owns the returned pixels and releases them with free.
    std::free(rgb);
    present_image_ring_set_frozen(1);
    present_image_ring_push_argb(8, halves.data(), 640, 480, 640);
    u32 low = 0, high = 0, count = 0;
    present_image_ring_span(&low, &high, &count);
    EXPECT_EQ(count, 1u) << "frozen: no new pushes";
    EXPECT_EQ(present_image_ring_get_rgb(8, &rgb, &width, &height), 0);
    present_image_ring_reset();
}

// Events are indexed from 0, so index 1 is the second note. The note made while frozen is neither
// stored nor counted: the total stays 2 and index 2 has nothing to return.
TEST(GpuTimeline, AFrozenTimelineKeepsItsTotal) {
    gpu_timeline_reset();
    gpu_timeline_note(1, 1, 0);
    gpu_timeline_note(6, 3, 0x00F00140u);
    gpu_timeline_set_frozen(1);
    gpu_timeline_note(2, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), 2u);
    GpuTimelineEvent event{};
    ASSERT_EQ(gpu_timeline_get(1, &event), 1);
    EXPECT_EQ(event.kind, 6);
    EXPECT_EQ(event.b, 0x00F00140u);
    EXPECT_EQ(gpu_timeline_get(2, &event), 0);
    EXPECT_STREQ(gpu_timeline_kind_name(event.kind), "present");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    gpu_timeline_reset();
}

}  // namespace debug_output_rings_test
