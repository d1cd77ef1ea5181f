// Session start, guest boot and shutdown through main: the test ROM run to its
// end headless and in a window, the exit trace, and the session's failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "c_suite.h"
#include "child_run.h"
#include "crc32.h"
#include "guest_abi.h"
#include "mkdisc.h"
#include "psx_types.h"

namespace fs = std::filesystem;

namespace {

// Exit code expected when the guest program jumps to address 0, which the trace then shows as a
// final PC of 0.
constexpr int GUEST_RETURNED = 0;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

void write_file(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Base 16 lets stoul take the digits with or without a 0x prefix. A value that is not a JSON
// string, or has no hex digits, throws, and gtest reports that as a failure of the test.
u32 hex_word(const nlohmann::json &value) { return static_cast<u32>(std::stoul(value.get<std::string>(), nullptr, 16)); }

class Session : public testing::Test {
protected:
    // The directory name joins process id and test name, so test processes running side by side do
    // not share files. What an earlier process with the same id left behind is cleared first. The
    // program is run from a copy in bin, so whatever lands beside it goes away with the directory.
    void SetUp() override {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() / ("vx_session_" + std::to_string(::getpid())) / info->name();
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        exe = root / "bin" / "vexilcast";
        fs::copy_file(VX_VEXILCAST_EXE, exe);
        fs::permissions(exe, fs::perms::owner_all);
    }
    // Removes the directory of the whole process, one level above root. That holds as long as the
    // tests of one process run one after another.
    void TearDown() override { fs::remove_all(root.parent_path()); }
    // The child gets root as its directory, so cases can name files in it relatively, such as
    // ok.bin. env is taken by value because the dummy audio driver is added to whatever the caller
    // asked for.
    ChildResult run(const std::vector<std::string> &args, std::vector<std::string> env = {}) {
        env.push_back("SDL_AUDIO_DRIVER=dummy");
        return run_child(exe, args, env, root);
    }
    // Checks the run of the ending suite program and the trace it left.
    void expect_suite_ran(const ChildResult &r) {
        EXPECT_EQ(r.code, GUEST_RETURNED) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "vexilcast runtime: executing from PC=0xBFC00000\n")) << r.out;
        EXPECT_TRUE(has(r.out, "vexilcast runtime: execution completed, PC=0x00000000\n")) << r.out;
        const nlohmann::json trace = nlohmann::json::parse(child_read_file(root / "psx_cps_exit_trace.json"));
        EXPECT_EQ(hex_word(trace["final_pc"]), 0u);
        EXPECT_EQ(hex_word(trace["final_ra"]), 0x600Du);
        // The dump starts 64 bytes below the final stack pointer. The guest ends with sp at
        // GUEST_RESULT_ADDR + 64, so entry 0 of the dump is the first word of its result block and
        // the GUEST_RESULT_ constants serve directly as indexes.
        EXPECT_EQ(hex_word(trace["final_sp"]), u32(GUEST_RESULT_ADDR + 64));
        const nlohmann::json &stack = trace["stack"];
        // Fatal, since the checks below index into the array.
        ASSERT_EQ(stack.size(), 40u);
        EXPECT_EQ(hex_word(stack[0]["addr"]), u32(GUEST_RESULT_ADDR));
        EXPECT_EQ(hex_word(stack[0]["val"]), u32(GUEST_RESULT_DONE));
        EXPECT_EQ(hex_word(stack[1]["val"]), 0x600Du);
        // The same suite runs here on the host, and its results are what the guest must have
        // produced.
        unsigned expect[GUEST_RESULT_MAX] = {};
        const unsigned count = guest_suite_run(expect);
        ASSERT_EQ(hex_word(stack[GUEST_RESULT_COUNT]["val"]), count);
        // The dump ends after 40 words, so results that would fall beyond entry 39 are covered by
        // the count alone.
        for (unsigned i = 0; i < count && GUEST_RESULT_FIRST + i < 40; ++i)
            EXPECT_EQ(hex_word(stack[GUEST_RESULT_FIRST + i]["val"]), expect[i]) << "result " << i;
        EXPECT_FALSE(fs::exists(root / "psx_cps_exit_trace.json.tmp"));
    }
    fs::path root;
    fs::path exe;
};

TEST_F(Session, TestRomRunsToItsEndHeadless) {
#ifndef VX_GUEST_SUITE_END_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    const ChildResult r = run({"--headless", "--bios", VX_GUEST_SUITE_END_ROM});
    EXPECT_TRUE(has(r.out, "vexilcast: headless frontend enabled\n")) << r.out;
    EXPECT_TRUE(has(r.out, "vexilcast: renderer backend requested: software (headless)\n")) << r.out;
    // The stand-in BIOS names neither anchor; without a game there is no boot skip to want.
    EXPECT_TRUE(has(r.out, "vexilcast: bios_hle kernel-call tier unavailable on OPENBIOS (no DeliverEvent anchor); "
                           "kernel calls stay LLE\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "vexilcast: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=OPENBIOS\n"))
        << r.out;
    expect_suite_ran(r);
#endif
}

TEST_F(Session, ADiscGivenOnTheCommandLineMounts) {
#ifndef VX_GUEST_SUITE_END_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    std::string message;
    // 5000 bytes do not fill a whole number of 2048-byte sectors: the file takes two full ones and
    // 904 bytes of a third.
    ASSERT_TRUE(mkdisc::write_disc(root / "game.cue", "GAME", {{"A.BIN", std::vector<std::uint8_t>(5000, 7)}}, message))
        << message;
    const ChildResult r = run({"--headless", "--bios", VX_GUEST_SUITE_END_ROM, "--disc", "game.cue"});
    EXPECT_FALSE(has(r.err, "Disc Could Not Be Mounted")) << r.err;
    // A mounted disc must not change the outcome: the ROM gives the same results and trace as
    // without one.
    expect_suite_ran(r);
#endif
}

TEST_F(Session, FailuresEndWithOneAndTheirLine) {
    std::string bios(512 * 1024, '\0');
    // Instructions are little-endian, so bytes 08 00 00 00 form the word 0x00000008. The zeros
    // after it are nops, which also fills the delay slot. With its 524288 bytes the image passes
    // the size check, and a case using it gets on to its own failure.
    bios[0] = 0x08;  // jr $zero
    write_file(root / "ok.bin", bios);
    write_file(root / "short.bin", std::string(1000, '\0'));
    // The sheet is well formed, but game.bin is deliberately never written.
    write_file(root / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The game file names no disc, and the case using it passes no --disc either. It has to be
    // accepted, entry_pc without 0x included, for the run to get as far as the missing disc.
    write_file(root / "project" / "game.toml",
               "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
               "entry_pc = \"80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
               "[recompiler]\nseeds = \"seeds.toml\"\n");
    const std::string game = (root / "project" / "game.toml").string();
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // Searched for as a part of stderr, so an expected text may stop before a portion that
        // varies, as the one ending in "Selected path:" does.
        std::string line;
    };
    const Case cases[] = {
        {"missing BIOS", {"--headless", "--bios", "absent.bin"},
         "vexilcast: exiting: the BIOS image named was refused\n"},
        {"no disc for a game", {"--headless", "--bios", "ok.bin", "--game", game},
         "vexilcast: no disc image selected; exiting.\n"},
        {"disc whose track file is missing", {"--headless", "--bios", "ok.bin", "--disc", "game.cue"},
         "Disc Image Not Found: The cue sheet \"game.cue\" references files that are not next to it: "
         "\"game.bin\".\n\nSelected path:\n"},
        {"image of another size", {"--headless", "--bios", "short.bin"},
         "BIOS Wrong Size: " + (root / "short.bin").string() +
             ": is 1000 bytes; a PlayStation BIOS image is a file of 524288 bytes (512 KiB).\n\n"
             "This build accepts: any 524288-byte (512 KiB) image (this build has no compiled BIOS code).\n"},
    };
    for (const Case &c : cases) {
        const ChildResult r = run(c.args);
        EXPECT_EQ(r.code, 1) << c.what << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.line)) << c.what << "\n" << r.err;
        EXPECT_FALSE(has(r.err, "Disc Could Not Be Mounted")) << c.what << "\n" << r.err;
        // The failure has to come before the guest starts.
        EXPECT_FALSE(has(r.out, "executing from")) << c.what;
    }
    // A wrong size gives both the explanation and the general refusal line. The index counts on
    // the position of the short.bin case, so a new case belongs after it.
    EXPECT_TRUE(has(run(cases[3].args).err, "vexilcast: exiting: the BIOS image named was refused\n"));
}

TEST_F(Session, HeadlessOpenGlRefusesWithoutAnOpenGlDriver) {
    std::string bios(512 * 1024, '\0');
    bios[0] = 0x08;
    write_file(root / "ok.bin", bios);
    // The dummy video driver offers no OpenGL, and the BIOS is the acceptable one from above, so
    // the hidden window is what fails. The run must end there with 1 and not fall back to the
    // software renderer.
    const ChildResult r = run({"--headless-opengl", "--bios", "ok.bin"}, {"SDL_VIDEO_DRIVER=dummy"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.out, "vexilcast: renderer backend requested: opengl (hidden context)\n")) << r.out;
    EXPECT_TRUE(has(r.err, "vexilcast: hidden OpenGL window failed: ")) << r.err;
    EXPECT_FALSE(has(r.out, "executing from")) << r.out;
}

}  // namespace
