// The freeze watchdog's decisions on synthetic heartbeats: wedge classes,
// the function-diversity count, the dump policy over whole episodes, the
// warm-up after a pause and the renderer's start-up warm-up, when the
// heartbeat file is rewritten, and a fatal dump written in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "crash_trace.h"
#include "debug_server.h"
#include "freeze_heartbeat.h"
#include "report_check.h"
#include "test_temp_dir.h"

namespace freeze_heartbeat_test {

namespace fs = std::filesystem;

struct Window {
    u64 frames;     // frame advance over the window (as last − first)
    bool backwards; // last frame below the first
    u64 reentries;  // growth of blocked re-entries
    bool one_place; // current function, store PC and dirty count never move
    bool stopping = false;  // all frames came in the older half
    int warming = -1;       // this sample was taken in the renderer's start-up warm-up
};

std::vector<FreezeSample> window(const Window &w) {
    std::vector<FreezeSample> out(FREEZE_WINDOW);
    for (u32 i = 0; i < FREEZE_WINDOW; ++i) {
        FreezeSample &s = out[i];
        s.frame = 1000 + (w.frames * i) / (FREEZE_WINDOW - 1);
        s.exc_re = 50 + (w.reentries * i) / (FREEZE_WINDOW - 1);
        s.cur_fn = w.one_place ? 0x80010000u : 0x80010000u + i * 4;
        s.store_pc = 0x80020000u;
        s.dirty_insns = 7;
    }
    if (w.stopping)
        for (u32 i = 0; i < FREEZE_WINDOW; ++i) out[i].frame = 1000 + (i < FREEZE_WINDOW / 2 ? i : w.frames);
    if (w.backwards) out.back().frame = 900;
    if (w.warming >= 0) out[u32(w.warming)].warming = 1;
    return out;
}

int decoding(u32) { return 1; }
int not_decoding(u32) { return 0; }

TEST(FreezeClassify, WindowsGiveTheirKinds) {
    struct Case {
        const char *what;
        Window w;
        int diversity;
        int (*recent)(u32);
        int kind;
    };
    const Case cases[] = {
        {"no frame advance", {0, false, 0, false}, -1, nullptr, FREEZE_HARD},
        {"frames backwards", {40, true, 0, false}, -1, nullptr, FREEZE_HARD},
        {"re-entry storm", {2, false, 2 * 20001, false}, -1, nullptr, FREEZE_REENTRY_STORM},
        {"20000 per frame is no storm", {20, false, 20 * 20000, false}, -1, nullptr, FREEZE_NONE},
        {"nine frames", {9, false, 0, false}, -1, nullptr, FREEZE_SLOW_FRAMES},
        {"ten frames, moving", {10, false, 0, false}, -1, nullptr, FREEZE_NONE},
        {"nine frames, then none: a freeze coming", {9, false, 0, false, true}, -1, nullptr, FREEZE_NONE},
        {"one place, no limit", {40, false, 0, true}, -1, nullptr, FREEZE_SPIN},
        {"one place, diversity 8", {40, false, 0, true}, 8, nullptr, FREEZE_SPIN},
        {"one place, diversity 9", {40, false, 0, true}, 9, nullptr, FREEZE_NONE},
        {"one place while MDEC decodes", {40, false, 0, true}, 8, decoding, FREEZE_NONE},
        {"one place, MDEC idle", {40, false, 0, true}, 8, not_decoding, FREEZE_SPIN},
        // Slow start-up frames are no wedge while any of the window is warm-up; a still guest is.
        {"nine frames, the oldest in the warm-up", {9, false, 0, false, false, 0}, -1, nullptr, FREEZE_NONE},
        {"nine frames, the newest in the warm-up",
         {9, false, 0, false, false, FREEZE_WINDOW - 1},
         -1,
         nullptr,
         FREEZE_NONE},
        {"no frame advance in the warm-up", {0, false, 0, false, false, 0}, -1, nullptr, FREEZE_HARD},
        {"re-entry storm in the warm-up", {2, false, 2 * 20001, false, false, 5}, -1, nullptr, FREEZE_REENTRY_STORM},
        {"one place in the warm-up", {40, false, 0, true, false, 0}, -1, nullptr, FREEZE_SPIN},
    };
    for (const Case &c : cases) {
        const auto samples = window(c.w);
        EXPECT_EQ(freeze_wedge_classify(samples.data(), FREEZE_WINDOW, c.diversity, c.recent), c.kind) << c.what;
    }
    const auto still = window({0, false, 0, false});
    EXPECT_EQ(freeze_wedge_classify(still.data(), 1, -1, nullptr), FREEZE_NONE);
    EXPECT_EQ(freeze_wedge_classify(nullptr, 20, -1, nullptr), FREEZE_NONE);
    EXPECT_STREQ(freeze_wedge_kind_name(FREEZE_SPIN), "spin_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(17), "unknown");
}

// The set-up arms the warm-up, which lasts until the first frame out and
// after it both FREEZE_WARMUP_MS and FREEZE_WARMUP_FRAMES guest frames, so a
// start a busy machine slows keeps it however long its frames take; every
// further frame out leaves it as it is.
TEST(FreezeClassify, WarmupRunsFromTheRendererSetUpUntilTwoSecondsAndItsFramesAfterItsFirstFrame) {
    const long long now = freeze_heartbeat_now_ms();
    const u64 first = debug_server_frame();
    const u64 enough = first + FREEZE_WARMUP_FRAMES;
    EXPECT_EQ(freeze_heartbeat_warming(now, first), 0) << "no renderer set up: no warm-up";
    freeze_heartbeat_frame_out();
    EXPECT_EQ(freeze_heartbeat_warming(now, first), 0) << "a frame without a set-up starts nothing";
    freeze_heartbeat_renderer_set_up();
    EXPECT_EQ(freeze_heartbeat_warming(now + 60000, enough + 1000), 1) << "waits for the first frame however long";
    freeze_heartbeat_frame_out();
    const long long out = freeze_heartbeat_now_ms();
    EXPECT_EQ(freeze_heartbeat_warming(out, first), 1);
    EXPECT_EQ(freeze_heartbeat_warming(out + FREEZE_WARMUP_MS - 100, enough + 1000), 1) << "two seconds at least";
    EXPECT_EQ(freeze_heartbeat_warming(out + FREEZE_WARMUP_MS + 100, enough), 0);
    EXPECT_EQ(freeze_heartbeat_warming(out + 60000, enough - 1), 1) << "a slow start keeps it while frames come";
    freeze_heartbeat_frame_out();  // later frames do not restart it
    EXPECT_EQ(freeze_heartbeat_warming(out + FREEZE_WARMUP_MS + 100, enough), 0);
    freeze_heartbeat_renderer_set_up();  // a new session's renderer
    EXPECT_EQ(freeze_heartbeat_warming(out + FREEZE_WARMUP_MS + 100, enough), 1);
}

TEST(FreezeClassify, DistinctSetIsFullAtTheNinthValue) {
    FreezeDistinctSet set{};
    for (u32 v = 0; v < 8; ++v) EXPECT_EQ(freeze_distinct_add(&set, 0x100 + v), 0) << v;
    EXPECT_EQ(freeze_distinct_add(&set, 0x100), 0);  // already present
    EXPECT_EQ(freeze_distinct_add(&set, 0x999), 1);
    EXPECT_EQ(freeze_distinct_add(&set, 0x100), 1);  // full stays full
}

// Profile samples: seq 0..99 hold function seq % mod; every 3rd is in an exception; 50 unreadable.
u32 s_mod = 1;
int profile(u64 seq, u32 *fn, int *in_exc) {
    if (seq == 50) return 0;
    *fn = 0x80000000u + u32(seq % s_mod) * 16;
    *in_exc = seq % 3 == 2;
    return 1;
}

TEST(FreezeClassify, DiversityCountsDistinctFunctionsOutsideExceptions) {
    s_mod = 4;
    EXPECT_EQ(freeze_window_fn_diversity(0, 100, 0, profile), 4);
    s_mod = 1000;
    EXPECT_EQ(freeze_window_fn_diversity(0, 100, 0, profile), 9);
    // Nothing readable outside an exception: no count.
    EXPECT_EQ(freeze_window_fn_diversity(50, 51, 0, profile), -1);
    EXPECT_EQ(freeze_window_fn_diversity(10, 10, 0, profile), -1);
    // Samples older than the oldest kept one are not read.
    EXPECT_EQ(freeze_window_fn_diversity(0, 6, 4, profile), 1);
}

// Feeds kinds to a policy; a requested dump succeeds unless fail says otherwise.
struct PolicyRun {
    FreezeDumpPolicy policy{};
    int dumps = 0;
    void feed(int kind, int count = 1, bool fail = false) {
        for (int i = 0; i < count; ++i)
            if (freeze_dump_policy_observe(&policy, kind, 0)) {
                ++dumps;
                freeze_dump_policy_record_result(&policy, fail ? 0 : 1);
            }
    }
};

TEST(FreezePolicy, EpisodesDumpOncePerClass) {
    PolicyRun hard;
    hard.feed(FREEZE_HARD, 30);  // stays frozen: nothing more
    hard.feed(FREEZE_NONE, 20);  // 2 s healthy closes the episode
    hard.feed(FREEZE_HARD, 5);
    EXPECT_EQ(hard.dumps, 1);
    EXPECT_EQ(hard.policy.dumps_written, 1u);
    EXPECT_EQ(hard.policy.suppressed, 1u);

    PolicyRun escalation;
    escalation.feed(FREEZE_SLOW_FRAMES, 3);
    escalation.feed(FREEZE_HARD, 3);
    EXPECT_EQ(escalation.dumps, 2);
    escalation.feed(FREEZE_NONE, 19);  // one short of closing
    escalation.feed(FREEZE_SPIN);
    EXPECT_EQ(escalation.policy.suppressed, 0u);
    escalation.feed(FREEZE_NONE, 20);
    escalation.feed(FREEZE_SLOW_FRAMES);
    EXPECT_EQ(escalation.dumps, 2);
    EXPECT_EQ(escalation.policy.suppressed, 1u);

    PolicyRun failing;
    failing.feed(FREEZE_HARD, 3, true);  // each failure closes the episode: three tries
    EXPECT_EQ(failing.dumps, 3);
    EXPECT_EQ(failing.policy.dumps_failed, 3u);
    failing.feed(FREEZE_HARD);  // given up
    EXPECT_EQ(failing.dumps, 3);
    EXPECT_EQ(failing.policy.suppressed, 1u);
    failing.feed(FREEZE_NONE, 20);
    failing.feed(FREEZE_SLOW_FRAMES);  // the other class still has its dump
    EXPECT_EQ(failing.dumps, 4);

    FreezeDumpPolicy after_fatal{};
    EXPECT_EQ(freeze_dump_policy_observe(&after_fatal, FREEZE_HARD, 1), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&after_fatal, FREEZE_FATAL, 0), 0);
    EXPECT_EQ(after_fatal.in_episode, 0u);
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, FREEZE_HARD, 0), 0);
}

TEST(FreezePolicy, PauseHoldsClassificationAndWarmsUpAgain) {
    static FreezeRing ring{};
    FreezeSample still{};
    still.frame = 5;
    for (int i = 0; i < 30; ++i) {
        freeze_ring_push(&ring, still);
        EXPECT_EQ(freeze_ring_kind(&ring, 1, nullptr, nullptr), FREEZE_NONE);
    }
    EXPECT_EQ(ring.count, 0u);
    for (u32 i = 1; i < FREEZE_WINDOW; ++i) {
        freeze_ring_push(&ring, still);
        EXPECT_EQ(freeze_ring_kind(&ring, 0, nullptr, nullptr), FREEZE_NONE) << i;
    }
    freeze_ring_push(&ring, still);
    EXPECT_EQ(freeze_ring_kind(&ring, 0, nullptr, nullptr), FREEZE_HARD);
    for (int i = 0; i < 100; ++i) freeze_ring_push(&ring, still), freeze_ring_kind(&ring, 0, nullptr, nullptr);
    EXPECT_EQ(ring.count, FREEZE_RING_SLOTS);
}

int wide(u64, u64) { return 9; }

TEST(FreezePolicy, SpinIsRecheckedWithTheProfileDiversity) {
    static FreezeRing ring{};
    for (u32 i = 0; i < FREEZE_WINDOW; ++i) {
        FreezeSample s{};
        s.frame = 100 + i * 3;
        s.cur_fn = 0x80010000u;
        freeze_ring_push(&ring, s);
        freeze_ring_kind(&ring, 0, wide, nullptr);
    }
    EXPECT_EQ(freeze_ring_kind(&ring, 0, nullptr, nullptr), FREEZE_SPIN);
    ring.count = FREEZE_WINDOW - 1;
    EXPECT_EQ(freeze_ring_kind(&ring, 0, wide, nullptr), FREEZE_NONE);
}

TEST(FreezeDump, PathFitsOrFails) {
    char name[128];
    EXPECT_EQ(freeze_dump_format_path(name, sizeof name, "psx-runtime", 1766000000, 3), 1);
    EXPECT_STREQ(name, "psx_freeze_dump_psx-runtime_1766000000_3.json");
    EXPECT_EQ(freeze_dump_format_path(name, 20, "psx-runtime", 1766000000, 3), 0);
    EXPECT_EQ(freeze_dump_format_path(nullptr, 128, "psx-runtime", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(name, 128, nullptr, 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(name, 0, "x", 1, 0), 0);
}

// A fresh folder of this process's made the working folder; the one before goes to previous.
fs::path enter_fresh_dir(const std::string &name, fs::path *previous) {
    const fs::path dir = vx_test_fresh_dir("vx_freeze_heartbeat_", name);
    *previous = fs::current_path();
    fs::current_path(dir);
    return dir;
}

// Beats 100 ms apart on a stepped clock; the file is removed after each beat,
// so its presence says that beat wrote it. This process's frame counter
// stands still: the 20th beat finds a hard freeze, written at once; a fatal
// stop is written at once too; between them once a second.
TEST(FreezeHeartbeatFile, WrittenOnceASecondAndAtOnceForANewWedgeOrFatalStop) {
    fs::path previous;
    const fs::path dir = enter_fresh_dir("cadence", &previous);
    std::vector<long long> written;
    std::string fatal_member;
    for (long long t = 0; t <= 6000; t += 100) {
        if (t == 4200) g_psx_fatal_reason = "stopped for the test";
        freeze_heartbeat_beat_once(100000 + t);
        if (!fs::exists(FREEZE_HEARTBEAT_FILE)) continue;
        written.push_back(t);
        if (t == 4200) fatal_member = report_fields(FREEZE_HEARTBEAT_FILE)["fatal"];
        fs::remove(FREEZE_HEARTBEAT_FILE);
    }
    g_psx_fatal_reason = nullptr;
    fs::current_path(previous);
    EXPECT_EQ(written, (std::vector<long long>{0, 1000, 1900, 2900, 3900, 4200, 5200}));
    EXPECT_EQ(fatal_member, "stopped for the test");
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "a temporary is left: " << entry.path();
}

std::atomic<bool> s_dump_open{false};
void hold_dump_open() {
    s_dump_open = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The one fatal dump of this process, asked for while the watchdog's own dump
// is being written: it waits for that one instead of being lost. No watchdog
// thread runs here, so neither dump has stack samples.
TEST(FreezeDump, FatalDumpWaitsForARunningDumpAndCutsALongRoleName) {
    fs::path previous;
    const fs::path dir = enter_fresh_dir("fatal", &previous);
    const std::string role(40, 'r');
    freeze_heartbeat_set_backend(role.c_str());
    freeze_heartbeat_set_dump_hook(hold_dump_open);
    // This process's frame counter stands still: the 20th beat dumps a hard freeze.
    std::thread watchdog([] {
        for (u32 i = 0; i < FREEZE_WINDOW; ++i) freeze_heartbeat_beat_once(freeze_heartbeat_now_ms());
    });
    while (!s_dump_open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    freeze_heartbeat_set_dump_hook(nullptr);
    freeze_heartbeat_fatal_dump("test");
    // Written by this call, not refused for the dump in progress.
    bool fatal_written = false;
    for (const auto &entry : fs::directory_iterator(dir))
        fatal_written |= entry.path().filename().string().rfind("psx_freeze_dump_", 0) == 0 &&
                         report_fields(entry.path())["wedge_kind_name"] == "fatal";
    EXPECT_TRUE(fatal_written);
    watchdog.join();
    freeze_heartbeat_fatal_dump("again");  // once per process
    freeze_heartbeat_set_backend("psx-runtime");
    fs::current_path(previous);

    std::map<std::string, std::map<std::string, std::string>> kinds;
    const std::string cut(31, 'r');
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("psx_freeze_dump_", 0) != 0) continue;
        EXPECT_EQ(name.rfind("psx_freeze_dump_" + cut + "_", 0), 0u) << name;
        auto f = report_fields(entry.path());
        EXPECT_EQ(f["error"], "") << name;
        kinds[f["wedge_kind_name"]] = f;
    }
    ASSERT_EQ(kinds.size(), 2u);
    for (auto &[kind, f] : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(f["backend"], cut);
        EXPECT_EQ(f["main_stack.length"], "0");
        EXPECT_EQ(f["main_stack_samples.length"], "0");
        EXPECT_EQ(f["caps.dirty_block"], "262144");
        EXPECT_EQ(f["cpu.gpr.length"], "32");
    }
    EXPECT_EQ(kinds.count("hard_freeze"), 1u);
    EXPECT_EQ(kinds["fatal"]["wedge_kind"], "4");
    EXPECT_EQ(kinds["hard_freeze"]["heartbeat_ring.length"], "20");
    auto beat = report_fields(dir / FREEZE_HEARTBEAT_FILE);
    EXPECT_EQ(beat["error"], "");
    EXPECT_EQ(beat["automatic_freeze_dumps"], "1");
    EXPECT_EQ(beat["backend"], cut);
}

// The registers the fatal dump reads, then those of the machine a moment
// later, when the watchdog's next heartbeat reads them.
constexpr u32 kDumpPc = 0x80011D00u, kBeatPc = 0x80011B00u;
CPUState s_machine{};
void set_registers(u32 pc, u32 high) {
    s_machine.pc = pc;
    for (u32 i = 0; i < 32; ++i) s_machine.gpr[i] = high | i;
}

// Held between making the dump's CPU lines and writing them, the machine
// moves on and the watchdog's thread writes a heartbeat.
void beat_while_the_dump_is_held() {
    set_registers(kBeatPc, 0xB0000000u);
    std::thread([] { freeze_heartbeat_beat_once(freeze_heartbeat_now_ms()); }).join();
}

// A heartbeat written while a dump is being written (the watchdog's beat
// during the fatal dump of another thread) makes its CPU lines from the
// machine of its own moment in its own text: the dump writes the lines it
// made, of the registers it read. Nothing here depends on timing: the
// heartbeat is written while the dump is held between the two.
TEST(FreezeDump, AHeartbeatDuringADumpLeavesTheDumpsCpuLinesAsTheyWereMade) {
    fs::path previous;
    const fs::path dir = enter_fresh_dir("cpu_lines", &previous);
    set_registers(kDumpPc, 0xD0000000u);
    debug_server_set_cpu(&s_machine);
    freeze_heartbeat_set_dump_hook(beat_while_the_dump_is_held);
    freeze_heartbeat_fatal_dump("test");
    freeze_heartbeat_set_dump_hook(nullptr);
    debug_server_set_cpu(nullptr);
    fs::current_path(previous);

    std::vector<fs::path> dumps;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) dumps.push_back(entry.path());
    ASSERT_EQ(dumps.size(), 1u);
    const struct {
        const char *what;
        fs::path file;
        u32 pc, high;
    } texts[] = {
        {"the dump", dumps[0], kDumpPc, 0xD0000000u},
        {"the heartbeat", dir / FREEZE_HEARTBEAT_FILE, kBeatPc, 0xB0000000u},
    };
    for (const auto &text : texts) {
        SCOPED_TRACE(text.what);
        auto f = report_fields(text.file);
        ASSERT_EQ(f["error"], "");
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", text.pc);
        EXPECT_EQ(f["cpu.pc"], hex);
        ASSERT_EQ(f["cpu.gpr.length"], "32");
        for (u32 i = 0; i < 32; ++i) {
            std::snprintf(hex, sizeof hex, "0x%08X", text.high | i);
            EXPECT_EQ(f["cpu.gpr." + std::to_string(i)], hex) << "r" << i;
        }
        EXPECT_TRUE(f.count("ram_peeks.overlay_80165000.addr")) << "the CPU lines are whole";
    }
}

}  // namespace freeze_heartbeat_test
