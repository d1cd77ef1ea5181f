/*
 * Drives the runtime diagnostics in-process with faked sources and compares their log lines, JSON
 * and receipt files with exact expectations. The probe tests feed one sample per VBlank through a
 * fake that the installed callback reads, then parse the captured stderr. The receipt tests tick
 * the readiness report against a path in a scratch folder. The remaining tests set host globals or
 * ring buffers directly. Since all this state is shared by the whole process, the tests reset it
 * or put saved values back before they end.
 */
#include "runtime_diag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_run.h"
#include "config_apply.h"
#include "disc/disc_test_util.h"
#include "host_present.h"
#include "host_state.h"

namespace fs = std::filesystem;

namespace {

struct ProbeFake {
    // A running total, not a per-frame count: a VBlank on which it does not grow counts as
    // stalled.
    u64 gp0 = 0;
    u32 func = 0;
    bool drawing = true;
};
// The sampling callback captures nothing, so it reaches the current test's fake through this
// pointer.
ProbeFake *probe = nullptr;

// Collects the numbers of the per-sample lines in print order. The DONE, STALL_END and address
// lines do not match, because the pattern wants "#", a number and a colon right after the probe's
// name.
std::vector<int> probe_indices(const std::string &err) {
    std::vector<int> out;
    const std::regex line("post_load_probe #([0-9]+): ");
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) out.push_back(std::stoi((*it)[1]));
    return out;
}

class RuntimeDiagTest : public testing::Test {
protected:
    ProbeFake fake;
    void SetUp() override {
        // The reset comes before the callback is installed, so whatever it clears cannot take the
        // new callback with it.
        runtime_diag_reset();
        probe = &fake;
        runtime_diag_sources().probe_sample = [](PostLoadProbeSample *s) {
            s->gp0_total = probe->gp0;
            s->func = probe->func;
            s->live = 0x80010000;
        };
        setenv("PSX_POST_LOAD_PROBE", "1", 1);
    }
    void TearDown() override {
        // Environment variables outlive a test, so one left set would change how the next test's
        // diagnostics behave.
        unsetenv("PSX_POST_LOAD_PROBE");
        unsetenv("PSX_OPENXR_READY_FILE");
        unsetenv("PSX_LOAD_SLOT");
        runtime_diag_reset();
    }
};

TEST_F(RuntimeDiagTest, ProbeThinsOutWhileTheGameDraws) {
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    // Runs 20 VBlanks past the expected end at 300, to show that nothing more is printed or
    // counted.
    for (int v = 0; v < 320; ++v) {
        fake.gp0 += 100;
        post_load_probe_on_vblank(0, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<int> expected;
    // The first 32 samples are all printed; after that only multiples of 15 are, so 45 is the next
    // one.
    for (int i = 1; i <= 32; ++i) expected.push_back(i);
    for (int i = 45; i <= 300; i += 15) expected.push_back(i);
    EXPECT_EQ(probe_indices(err), expected);
    // 300 samples at 100 each give the 30000; the 20 extra VBlanks would have made it 32000.
    EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=30000\n"),
              std::string::npos);
    EXPECT_EQ(err.find("STALL_END"), std::string::npos);
}

TEST_F(RuntimeDiagTest, StallPrintsEveryVblankAndKeepsEightAddresses) {
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    for (int v = 1; v <= 60; ++v) {
        const bool stall = v >= 40 && v < 49;  // nine stalled VBlanks
        // Each stalled VBlank reports a new address, four bytes on, while the drawing total stands
        // still. That makes nine distinct addresses, 0x80020000 to 0x80020020, one more than the
        // table is expected to keep.
        if (stall) fake.func = 0x80020000 + u32(v - 40) * 4;
        else fake.gp0 += 10;
        post_load_probe_on_vblank(0, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<int> expected;
    for (int i = 1; i <= 32; ++i) expected.push_back(i);
    for (int i = 40; i <= 48; ++i) expected.push_back(i);
    // 45 is both a multiple of 15 and inside the stall, but it is printed once, hence the sort and
    // unique. 60 is the next regular sample after the stall and is already in order when appended.
    expected.push_back(45);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    expected.push_back(60);
    EXPECT_EQ(probe_indices(err), expected);
    // The stall covers #40 to #48 and is reported on #49, the first VBlank that draws again.
    EXPECT_NE(err.find("post_load_probe STALL_END at #49 after 9 vblanks"), std::string::npos) << err;
    const std::size_t dump = err.find("post_load_probe stall_pcs ():");
    ASSERT_NE(dump, std::string::npos);
    const std::string line = err.substr(dump, err.find('\n', dump) - dump);
    std::string expected_line = "post_load_probe stall_pcs ():";
    // The ninth address, 0x80020020, is missing because the first eight fill the table.
    for (int i = 0; i < 8; ++i) expected_line += fmt::format(" 0x{:08X}×1", 0x80020000 + i * 4);
    EXPECT_EQ(line, expected_line);
    // The live address is the same in every sample, so it takes one entry with a count of 9.
    EXPECT_NE(err.find("post_load_probe live_pcs (): 0x80010000×9\n"), std::string::npos);
}

class ReceiptTest : public RuntimeDiagTest {
protected:
    disc_test::ScratchDir dir{"receipt"};
    fs::path path = dir / "ready.json";
};

struct XrFake {
    RuntimeDiagOpenXrStats stats{};
};
// Plays the same part for the OpenXR callback as probe does for the sampler; it must point at a
// live XrFake whenever that callback can run.
XrFake *xr = nullptr;

TEST_F(ReceiptTest, ExistingPathIsRefusedAndUntouched) {
    disc_test::write_text(path, "keep");
    setenv("PSX_OPENXR_READY_FILE", path.c_str(), 1);
    testing::internal::CaptureStderr();
    openxr_ready_report_tick(1);
    // The second tick must stay silent: the exact comparison below allows the refusal to be
    // printed only once.
    openxr_ready_report_tick(2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: refusing existing OpenXR readiness path '" + path.string() + "'\n");
    EXPECT_EQ(child_read_file(path), "keep");
}

TEST_F(ReceiptTest, InvalidLoadSlotPublishesNotReady) {
    for (const char *slot : {"12", "3x", "-1"}) {
        // Each slot needs a fresh start: the reset lets the report run again, and the old receipt
        // must go because an existing path is refused.
        runtime_diag_reset();
        fs::remove(path);
        setenv("PSX_OPENXR_READY_FILE", path.c_str(), 1);
        setenv("PSX_LOAD_SLOT", slot, 1);
        openxr_ready_report_tick(7);
        const std::string receipt = child_read_file(path);
        // rfind with position 0 tests for a prefix, so the members after the frame number are left
        // open.
        EXPECT_EQ(receipt.rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":7,", 0),
                  0u)
            << slot << ": " << receipt;
    }
}

TEST_F(ReceiptTest, RunningSessionPublishesReadyOnce) {
    XrFake session;
    xr = &session;
    runtime_diag_sources().openxr_stats = [](RuntimeDiagOpenXrStats *s) { *s = xr->stats; };
    setenv("PSX_OPENXR_READY_FILE", path.c_str(), 1);
    openxr_ready_report_tick(1);
    EXPECT_FALSE(fs::exists(path));  // no headset session yet
    // The sixth value is the submitted count. The session first shows up with 10, which becomes
    // the baseline, so only a higher count proves that this session submitted something.
    session.stats = {3, 3, 1, 1, 1, 10, 0, 0};
    openxr_ready_report_tick(2);
    EXPECT_FALSE(fs::exists(path));  // nothing submitted since the session began
    session.stats.submitted = 11;
    openxr_ready_report_tick(3);
    const std::string receipt = child_read_file(path);
    EXPECT_EQ(receipt,
              "{\"schema\":2,\"ready\":1,\"error\":\"\",\"frame\":3,\"openxr\":{\"session_generation\":3,"
              "\"submitted_session_generation\":3,\"running\":1,\"tracking\":1,\"submitted\":11,\"empty\":0,"
              "\"failures\":0},\"savestate\":{}}\n");
    // Removing the receipt rules out the refusal of an existing path as the reason why no second
    // one appears.
    fs::remove(path);
    session.stats.submitted = 20;
    openxr_ready_report_tick(4);
    EXPECT_FALSE(fs::exists(path));  // once per headset session
    xr = nullptr;
}

TEST(RuntimeDiagRings, PresentRingRefusesUnwrittenAndOverwrittenRecords) {
    const u64 saved = s_pres_ring_total;
    s_pres_ring_total = 10000;
    // Records sit at their sequence number masked by the ring size, which works only for a power
    // of two. The newest of 10000 records has number 9999.
    s_pres_ring[(10000 - 1) & (PRESENT_RING_SIZE - 1)].frame = 1234;
    PresentRingEntry entry{};
    EXPECT_EQ(present_ring_total(), 10000u);
    EXPECT_EQ(present_ring_get(10000 - 1, &entry), 1);
    EXPECT_EQ(entry.frame, 1234u);
    // The readable window is the last 4096 records, 5904 to 9999. Number 5903 has been overwritten
    // and 10000 has not been written yet.
    EXPECT_EQ(present_ring_get(10000 - 4096, &entry), 1);
    EXPECT_EQ(present_ring_get(10000 - 4097, &entry), 0);
    EXPECT_EQ(present_ring_get(10000, &entry), 0);
    s_pres_ring_total = saved;
}

TEST(RuntimeDiagJson, CutShortBuildersReturnTheWholeLength) {
    char full[4096];
    const int length = psx_display_timing_json(full, sizeof full);
    ASSERT_GT(length, 100);
    ASSERT_LT(length, int(sizeof full));
    char small[32];
    // As with snprintf, the return value is the length of the whole text, so a caller can tell
    // that it was cut. The 32-byte buffer holds 31 characters and the terminator.
    EXPECT_EQ(psx_display_timing_json(small, sizeof small), length);
    EXPECT_EQ(std::string(small), std::string(full, sizeof small - 1));

    runtime_diag_reset();
    // 600 records go into 512 places, so 0 to 87 are overwritten. The oldest left is 88, with
    // frame 88 × 128 = 11264, and the newest is 599, with frame 76672.
    for (u32 i = 0; i < 600; ++i) g_stack_prof[g_stack_prof_seq++ & (STACK_PROFILE_SIZE - 1)] = {i * 128, i};
    g_stack_used_max_kb = 599;
    char text[65536];
    const int whole = stack_profile_json(text, sizeof text);
    const std::string json(text, std::size_t(whole));
    EXPECT_EQ(json.rfind("{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":599,\"stride\":128,\"count\":512,\"samples\":[{\"f\":"
                         "11264,\"kb\":88},",
                         0),
              0u)
        << json.substr(0, 120);
    EXPECT_NE(json.find(",{\"f\":76672,\"kb\":599}]}"), std::string::npos);
    // A short buffer stops the samples early but still closes the text.
    char brief[200];
    // Unlike the timing builder, this one returns the length it actually wrote, which is why the
    // last two characters can be found from it.
    const int cut = stack_profile_json(brief, sizeof brief);
    EXPECT_LT(cut, int(sizeof brief));
    EXPECT_EQ(std::string(brief).substr(std::size_t(cut) - 2), "]}");
    runtime_diag_reset();
}

TEST(RuntimeDiagCapture, RequestsOnlyConfinedShortPaths) {
    const int headless = g_headless;
    // Headless mode refuses every capture, as the last call shows, so it has to be off for the
    // other refusals to mean anything.
    g_headless = 0;
    EXPECT_EQ(psx_video_telemetry_capture(nullptr), 0);
    EXPECT_EQ(psx_video_telemetry_capture(""), 0);
    EXPECT_EQ(psx_video_telemetry_capture(std::string(512, 'a').c_str()), 0);
    // Captured only to keep the refusal's log text out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_video_telemetry_capture("../escape.png"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_video_telemetry_capture("diag/shot.png"), 1);
    g_headless = 1;
    EXPECT_EQ(psx_video_telemetry_capture("diag/shot.png"), 0);
    g_headless = headless;
}

}  // namespace

namespace {

TEST(RuntimeDiagVideoConfig, RecordFollowsTheHostSettings) {
    const int headless = g_headless, ws = g_ws_engaged, num = g_video_aspect_num, den = g_video_aspect_den;
    const int env = g_video_internal_res_env, res = g_video_internal_res;
    // A null record must be accepted without a crash.
    psx_video_config_telemetry(nullptr);
    g_headless = 1;
    g_ws_engaged = 1;
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_video_internal_res_env = 0;
    // With no environment override, the setting -2 is expected to be reported as -1.
    g_video_internal_res = -2;
    PsxVideoConfigTelemetry record{};
    psx_video_config_telemetry(&record);
    EXPECT_EQ(record.backend, 0u);
    EXPECT_EQ(record.internal_resolution, -1);
    EXPECT_EQ(record.widescreen, 1u);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    // A nonzero override replaces the setting and is reported unchanged. The widescreen flag also
    // drops to 0 at 4:3, although g_ws_engaged is still 1.
    g_video_internal_res_env = -104;
    psx_video_config_telemetry(&record);
    EXPECT_EQ(record.internal_resolution, -104);
    EXPECT_EQ(record.widescreen, 0u);
    EXPECT_EQ(record.aspect_num, 4u);
    g_headless = headless, g_ws_engaged = ws, g_video_aspect_num = num, g_video_aspect_den = den;
    g_video_internal_res_env = env, g_video_internal_res = res;
}

}  // namespace

namespace {

TEST(RuntimeDiagJson, MenuHostMembersWithoutProvider) {
    char text[1024];
    const int length = psx_debug_menu_host_json(text, sizeof text);
    ASSERT_LT(length, int(sizeof text));
    EXPECT_EQ(std::string(text).rfind("\"provider\":\"\",\"attached\":0,\"default_selection\":", 0), 0u) << text;
    EXPECT_NE(std::string(text).find(",\"pause_depth\":0,"), std::string::npos) << text;
    char small[10];
    // Even a buffer too short for the first member must give the full length.
    EXPECT_EQ(psx_debug_menu_host_json(small, sizeof small), length);
}

}  // namespace
