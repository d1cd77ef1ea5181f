// The executable's run report at each way a run can end, and the fatal halt
// of a guest BREAK with and without the debug server. Each run starts from a
// copy of the program in its own scratch folder, where the report lands.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_client.h"
#include "exe_run_util.h"
#include "host/child_run.h"
#include "report_check.h"
#include "test_temp_dir.h"

namespace crash_run_test {

namespace fs = std::filesystem;

fs::path scratch(const std::string &name) { return exe_scratch("vx_crash_run_", name); }

bool wait_for(const std::function<bool()> &ready, int seconds) { return exe_wait_for(ready, seconds); }

bool contains(const fs::path &file, const std::string &text) { return child_read_file(file).find(text) != std::string::npos; }

// The demo running headless with the debug server on the port.
ChildProcess start_demo(const fs::path &dir, int port) {
    // Standard output goes to out.txt in the run's folder, which the caller polls to learn how far
    // the start has come.
    return ChildProcess(start_child({(dir / "vexilcast").string(), "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC,
                                     "--headless", "--debug-port", std::to_string(port)},
                                    {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "SDL_AUDIO_DRIVER=dummy",
                                     "PSX_DEBUG_SERVER=1"},
                                    dir, dir / "out.txt"));
}

// Covers two kinds of ending. The quit command, SIGINT, SIGTERM and SIGHUP finish as a normal exit
// with status 0 and name their origin, while SIGABRT and SIGSEGV must still kill the process after
// the report is written, so the parent sees the signal itself.
TEST(CrashRun, EachEndingLeavesItsReport) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const struct {
        const char *name;
        int signal;  // 0: the debug command quit
        const char *fields;  // reason, exit origin
        int exit_code;       // -1: ended by the signal itself
    } cases[] = {
        {"quit", 0, "atexit tcp_quit", 0},
        {"sigint", SIGINT, "atexit signal_sigint", 0},
        {"sigterm", SIGTERM, "atexit signal_sigterm", 0},
        {"sighup", SIGHUP, "atexit signal_sighup", 0},
        {"sigabrt", SIGABRT, "signal_6 unknown", -1},
        {"sigsegv", SIGSEGV, "seh unknown", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratch(c.name);
        const int port = debug_free_port();
        ChildProcess child = start_demo(dir, port);
        // Running guest code for some frames: the frame counter of the report is past 0 then.
        ASSERT_TRUE(wait_for([&] { return contains(dir / "out.txt", "executing from PC="); }, 60));
        // Ending the run before guest frames have passed would leave the frame and cpu fields
        // below with nothing to show.
        ASSERT_TRUE(debug_wait_frames(port, 10)) << child_read_file(dir / "out.txt");
        if (c.signal) {
            child.signal(c.signal);
        } else {
            EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true}\n");
        }
        int status = 0;
        ASSERT_TRUE(child.wait_status(60, status)) << "the run ended by itself";
        // WEXITSTATUS is meaningful only after a normal exit and WTERMSIG only after death by
        // signal, so the kind of ending is asserted before its value is read.
        if (c.exit_code >= 0) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        auto f = report_fields(dir / "psx_last_run_report.json");
        EXPECT_EQ(f["reason"] + " " + f["exit_origin"], c.fields) << f["error"];
        EXPECT_NE(f["frame"], "0");
        EXPECT_NE(f["cpu.pc"], "");
        EXPECT_NE(f["native_stack.text_hi_rva"], "0x0");
        // The day may start with a space because __DATE__ pads one-digit days that way; the seven
        // hex digits come before the bracketed date and time.
        EXPECT_TRUE(std::regex_match(f["build"], std::regex("[0-9a-f]{7} \\([A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\\)")))
            << f["build"];
        EXPECT_TRUE(std::regex_match(f["timestamp"], std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"))) << f["timestamp"];
        // SIGSEGV is signal 11, hence code 0x0000000B. The other endings, SIGABRT included, must
        // leave the seh section out altogether, which is why count is used there and not a
        // comparison with an empty value.
        if (c.signal == SIGSEGV) {
            EXPECT_NE(f["seh.thread_id"], "");
            EXPECT_NE(f["seh.rip"], "0x0");
            EXPECT_EQ(f["seh.code"], "0x0000000B");
        } else {
            EXPECT_EQ(f.count("seh.rip"), 0u);
        }
    }
}

#ifdef VX_GUEST_FATAL_BREAK_ROM
// Used with regex_match, so the whole reason has to fit and text after the code would fail.
const std::regex kBreakReason("BREAK @ PC=0x[0-9A-F]{8}, code=0x[0-9A-F]+");

TEST(CrashRun, FatalHaltWithoutTheServerEndsWithStatusOne) {
    const fs::path dir = scratch("fatal");
    const ChildResult r = run_child(dir / "vexilcast", {"--bios", VX_GUEST_FATAL_BREAK_ROM, "--headless"},
                                    {"SDL_AUDIO_DRIVER=dummy"}, dir, 60);
    // Checked first, since an exit code says nothing about the halt if the run had to be stopped
    // at the time limit.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 1) << r.err;
    auto f = report_fields(dir / "psx_last_run_report.json");
    EXPECT_TRUE(std::regex_match(f["reason"], kBreakReason)) << f["reason"] << f["error"];
    // The exit handler wrote nothing over it, and no server line was printed.
    EXPECT_EQ(f["exit_origin"], "unknown");
    EXPECT_NE(f["cpu.pc"], "");
    EXPECT_EQ(r.err.find("emulation halted"), std::string::npos) << r.err;
}

// With the server on, the same BREAK stops the guest but not the process. The report must already
// be on disk when the halt line appears, guest RAM must still answer queries, and only the quit
// command ends the run, with status 0 where the run without the server gives 1.
TEST(CrashRun, FatalHaltKeepsTheServerForPostMortemQueries) {
    const fs::path dir = scratch("fatal_served");
    const int port = debug_free_port();
    ChildProcess child(start_child({(dir / "vexilcast").string(), "--bios", VX_GUEST_FATAL_BREAK_ROM, "--headless",
                                    "--debug-port", std::to_string(port)},
                                   {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1"},
                                   dir, dir / "out.txt", dir / "err.txt"));
    // The newline is part of the text, so a match means the line was written to its end.
    const std::string line = "emulation halted; TCP debug server stays live on port " + std::to_string(port) +
                             " for post-mortem ring queries.\n";
    ASSERT_TRUE(wait_for([&] { return contains(dir / "err.txt", line); }, 60)) << child_read_file(dir / "err.txt");
    const fs::path report = dir / "psx_last_run_report.json";
    auto f = report_fields(report);
    const std::string address = f["ram_peeks.s0.addr"], hex = f["ram_peeks.s0.hex"];
    EXPECT_EQ(f["ram_peeks.s0.len"], "48") << f["error"];
    // The peek lists bytes in memory order, so the little-endian word 0x11223344 reads as
    // 44332211.
    EXPECT_NE(hex.find("44332211"), std::string::npos) << hex;
    // Reads back the address and length that the report gives for s0. The hex must be identical,
    // because the halted guest can no longer change that memory.
    const std::string reply =
        debug_exchange(port, "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"" + address + "\",\"len\":48}\n");
    EXPECT_NE(reply.find("\"hex\":\"" + hex + "\""), std::string::npos) << reply;
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"quit\",\"id\":3}\n"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(child.wait_exit(60), 0);
    // The line came once, and quit after the halt left the fatal report in place.
    const std::string err = child_read_file(dir / "err.txt");
    // The first and last match coincide only if there is one; the wait above already ruled out
    // that there is none.
    EXPECT_EQ(err.find(line), err.rfind(line));
    EXPECT_TRUE(std::regex_match(report_fields(report)["reason"], kBreakReason));
}
#endif

}  // namespace crash_run_test
