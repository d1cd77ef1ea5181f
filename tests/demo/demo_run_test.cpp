// The demo run by the executable from its disc, as a user runs it: its save
// block on memory card 1 counts the runs and survives the process being
// killed while it saves; in a window its beep and the disc's audio track
// reach the speakers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_client.h"
#include "host/child_run.h"
#include "psx_types.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 FRAME_WORD = 0x801FF010;
constexpr std::size_t SAVE_OFFSET = 64 * 128;  // first sector of card block 1

struct Save {
    bool valid = false;
    u32 runs = 0, frame = 0;
};

Save read_save(const fs::path &card) {
    std::ifstream in(card, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Save save;
    if (bytes.size() != 131072 || bytes.compare(SAVE_OFFSET, 8, "VXDEMO01") != 0) return save;
    auto word = [&](std::size_t at) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + SAVE_OFFSET + at);
        return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    };
    save.valid = true;
    save.runs = word(8);
    save.frame = word(12);
    return save;
}

class DemoRun : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("vx_demo_run_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cards");
        exe = copy_program(VX_VEXILCAST_EXE, root / "bin").string();
    }
    void TearDown() override { fs::remove_all(root); }

    // Starts the demo headless with the debug server on a free port.
    ChildProcess start(const std::vector<std::string> &env = {}, bool windowed = false) {
        port = debug_free_port();
        const std::string port_text = std::to_string(port);
        const std::string cards = (root / "cards").string();
        ChildProcess child = ChildProcess::fork_run([&] {
            if (::chdir(root.c_str()) != 0) ::_exit(127);
            ::setenv("PSX_DEBUG_SERVER", "1", 1);
            for (const std::string &e : env) ::putenv(const_cast<char *>(e.c_str()));
            std::vector<const char *> argv = {exe.c_str(), "--bios", VX_DEMO_OUT "/demo.rom", "--disc",
                                              VX_DEMO_OUT "/vexilcast_demo.cue", "--memcard-dir", cards.c_str(),
                                              "--debug-port", port_text.c_str()};
            argv.push_back(windowed ? "--no-launcher" : "--headless");
            argv.push_back(nullptr);
            ::freopen("run.log", "a", stdout);
            ::execv(exe.c_str(), const_cast<char *const *>(argv.data()));
            return 127;
        });
        debug_quit_on_end(child, port);
        return child;
    }

    // The demo's frame number, or -1 while the server is not up.
    long frame() {
        const std::string reply = debug_exchange(
            port, "{\"cmd\":\"mem_words\",\"addr\":\"0x" + hex(FRAME_WORD) + "\",\"count\":1}\n");
        const std::size_t at = reply.find("\"words\":[\"0x");
        return at == std::string::npos ? -1 : long(std::stoul(reply.substr(at + 12, 8), nullptr, 16));
    }

    // Waits until the demo has counted `target` frames; false after 60 s.
    bool wait_frame(long target, int poll_ms = 20) {
        for (int i = 0; i < 60000 / poll_ms; ++i) {
            if (frame() >= target) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
        }
        return false;
    }

    // Its exit code, or -1 when it does not end by itself, printed with how it ended.
    static ChildExit quit(ChildProcess &child) { return child.end(); }

    static std::string hex(u32 v) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", v);
        return text;
    }

    fs::path root;
    std::string exe;  // a copy of the program in root/bin
    int port = 0;
};

TEST_F(DemoRun, TheSaveBlockCountsRuns) {
    for (u32 run = 1; run <= 2; ++run) {
        ChildProcess child = start();
        ASSERT_TRUE(wait_frame(130)) << "run " << run;
        EXPECT_EQ(quit(child), 0);
        const Save save = read_save(root / "cards" / "card1.mcd");
        ASSERT_TRUE(save.valid) << "run " << run;
        EXPECT_EQ(save.runs, run);
        EXPECT_EQ(save.frame, 120u) << "saved every 120 frames";
    }
}

TEST_F(DemoRun, AKillWhileSavingLeavesTheOldOrTheNewSave) {
    for (u32 run = 1; run <= 6; ++run) {
        ChildProcess child = start();
        // Killed the moment a save is due: at the start (the run count) or at frame 120 or 240.
        const long target = run % 3 == 1 ? 1 : run % 3 == 2 ? 120 : 240;
        ASSERT_TRUE(wait_frame(target, 2)) << "run " << run;
        child.kill_and_reap();
        const Save save = read_save(root / "cards" / "card1.mcd");
        ASSERT_TRUE(save.valid) << "run " << run << ": the card must still hold a save";
        // This run's count or the previous one, and a frame the demo saves at.
        EXPECT_TRUE(save.runs == run || save.runs == run - 1) << "run " << run << " found " << save.runs;
        EXPECT_EQ(save.frame % 120, 0u);
    }
    // The next run reads the card and counts on from it.
    const Save before = read_save(root / "cards" / "card1.mcd");
    ChildProcess child = start();
    ASSERT_TRUE(wait_frame(10));
    EXPECT_EQ(quit(child), 0);
    EXPECT_EQ(read_save(root / "cards" / "card1.mcd").runs, before.runs + 1);
}

// Energy of one frequency over a stretch of the left channel (Goertzel).
double tone_power(const std::vector<s16> &frames, std::size_t from, std::size_t count, double hertz) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hertz / 44100.0);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + count && 2 * i < frames.size(); ++i) {
        const double s0 = frames[2 * i] / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(count);
}

TEST_F(DemoRun, BeepAndDiscTrackReachTheSpeakers) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const std::string out = (root / "audio.raw").string();
    ChildProcess child = start({"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + out}, true);
    ASSERT_TRUE(wait_frame(150));
    EXPECT_EQ(quit(child), 0);

    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<s16> frames(bytes.size() / 2);
    std::memcpy(frames.data(), bytes.data(), frames.size() * 2);
    std::size_t onset = 0;
    while (2 * onset < frames.size() && std::abs(frames[2 * onset]) < 200) ++onset;
    ASSERT_LT(2 * (onset + 44100), frames.size()) << "a second of sound after it starts";
    // The beep (787.5 Hz) sounds first; the disc's 440 Hz track plays on after
    // it. A busy machine may leave gaps, so the track is judged where it is
    // strongest, past the beep.
    const double beep_start = tone_power(frames, onset, 1600, 787.5);
    std::size_t best = onset + 8820;
    for (std::size_t at = best; 2 * (at + 4410) < frames.size(); at += 2205)
        if (tone_power(frames, at, 4410, 440.0) > tone_power(frames, best, 4410, 440.0)) best = at;
    const double track = tone_power(frames, best, 4410, 440.0);
    EXPECT_GT(track, 100 * tone_power(frames, best, 4410, 1234.0));
    EXPECT_GT(beep_start, 10 * tone_power(frames, best, 4410, 787.5));
}

TEST_F(DemoRun, AGuestThatMutesTheSpuIsSilent) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const std::string out = (root / "audio.raw").string();
    // SELECT held at start: the demo leaves the SPU's main volume at 0, yet
    // still keys its beep and plays the disc track.
    ChildProcess child =
        start({"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + out, "PSX_HOLD_PADS=FFFE"}, true);
    ASSERT_TRUE(wait_frame(150));
    EXPECT_EQ(quit(child), 0);

    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), std::size_t(44100 * 4)) << "the device played a second or more";
    std::size_t loud = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        s16 sample;
        std::memcpy(&sample, bytes.data() + i, 2);
        loud += sample != 0;
    }
    EXPECT_EQ(loud, 0u);
}

}  // namespace
