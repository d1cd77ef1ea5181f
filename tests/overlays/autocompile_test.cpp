// On-demand compilation with a fake compile command (a Python script that
// prints chosen lines, publishes gcc-built libraries and exits with a chosen
// code): the publish pipeline, failed runs and back-off, the child's words,
// environment and descriptors, shutdown, the status text and the checks.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "autocompile.h"
#include "autocompile_internal.h"
#include "child_guard.h"
#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "interp_test_util.h"
#include "long_path_folders.h"
#include "memory.h"
#include "mips_asm.h"
#include "overlay_lib_fixture.h"
#include "overlay_loader.h"
#include "span_recorder.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace autocompile_test {

using namespace mips;

constexpr const char *kGame = "GAME";
constexpr u32 CODE = 0x80100000u;
constexpr u32 CODE2 = 0x80102000u;
constexpr u32 STOP = 0x80100F00u;
constexpr u32 A0 = 4, V0 = 2, RA = 31;
constexpr const char *kAdd5 = "ctx->gpr[2] = ctx->gpr[4] + 5; ctx->pc = ctx->gpr[31];";

// The fake compile command: its last argument is a JSON list of steps.
constexpr const char *kFakeCompiler = R"PY(
import json, os, shutil, signal, sys, time
steps = json.load(open(sys.argv[-1]))
for step in steps:
    kind = step[0]
    if kind == "out":
        sys.stdout.buffer.write(step[1].encode("latin-1")); sys.stdout.flush()
    elif kind == "copy":
        shutil.copyfile(step[1], step[2]); os.chmod(step[2], 0o755)
    elif kind == "report":
        def still_open(n):
            try: return os.readlink("/proc/self/fd/%d" % n)
            except OSError: return None  # the listing's own descriptor, closed by now
        fds = sorted(int(n) for n in os.listdir("/proc/self/fd"))
        open_fds = [n for n in fds if n > 2 and still_open(n) is not None]
        json.dump({"argv": sys.argv, "cwd": os.getcwd(), "fds": open_fds,
                   "stdin": os.readlink("/proc/self/fd/0"), "nice": os.getpriority(os.PRIO_PROCESS, 0),
                   "env": {k: v for k, v in os.environ.items() if k.startswith("PSX_") or k in ("TMPDIR", "TEMP", "TMP")}},
                  open(step[1], "w"))
    elif kind == "stubborn":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        pid = os.fork()
        if pid == 0:
            time.sleep(60); os._exit(0)
        open(step[1], "w").write("%d %d" % (os.getpid(), pid))
        time.sleep(60)
    elif kind == "exit":
        sys.exit(step[1])
)PY";

// The system's interpreter starts fastest; a version manager's shim on PATH is slow.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

u64 g_now = 1000000;
u64 fake_clock() { return g_now; }

// A JSON string whose every byte outside printable ASCII is one \u00XX code
// point, which the script turns back into that byte.
std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        char code[8];
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

struct Step {
    std::string kind;
    std::string a, b;
    int code = 0;
};
Step out(const std::string &text) { return {"out", text, {}, 0}; }
Step exit_with(int code) { return {"exit", {}, {}, code}; }

class Autocompile : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = vx_test_process_dir("vx_autocompile_") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base_);
        root_ = base_ / "cache";
        fs::create_directories(build());
        fs::create_directories(base_ / "work");
        std::ofstream(base_ / "fake.py") << kFakeCompiler;
        for (const char *v : {"PSX_NATIVE_BLOCK", "PSX_OVERLAY_NATIVE_OFF"}) unsetenv(v);
        autocompile_reset();
        g_now = 1000000;
        autocompile_set_clock(fake_clock);
        interp_reset_machine(&ctx);
        ASSERT_TRUE(backend_.start());
        overlay_loader_set_load_freeze(0);
        overlay_loader_init(root_.c_str(), kGame, 0);
    }
    void TearDown() override {
        autocompile_reset();
        autocompile_set_clock(nullptr);
        overlay_loader_init("", "", 0);
        overlay_fixture::Backend::stop();
    }
    fs::path build() {
        char name[64];
        std::snprintf(name, sizeof name, "cg18_%08x_gc%08x_f2", overlay_loader_codegen_hash(), 0u);
        return root_ / kGame / "gcc" / "linux-x64" / name;
    }
    // An add5 library staged outside the cache, for the fake compiler to copy in.
    fs::path staged_add5(const std::string &name, u32 at) {
        overlay_fixture::Lib lib;
        lib.functions = {{at, kAdd5}};
        const fs::path so = base_ / "staged" / name;
        EXPECT_TRUE(overlay_fixture::compile(base_ / "src", overlay_fixture::library_source(lib), so, "")) << so;
        overlay_fixture::Manifest m;
        m.records = {{at, {{at, 16}}}};
        overlay_fixture::write_manifest(build() / (so.stem().string() + ".ranges"), m);
        return so;
    }
    fs::path plan(const std::vector<Step> &steps, const std::string &name = "plan.json") {
        std::string text = "[";
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            text += i ? "," : "";
            text += "[" + json_text(s.kind);
            if (s.kind == "exit") text += "," + std::to_string(s.code);
            else if (!s.a.empty() || s.kind == "out") text += "," + json_text(s.a);
            if (!s.b.empty()) text += "," + json_text(s.b);
            text += "]";
        }
        std::ofstream(base_ / name) << text << "]";
        return base_ / name;
    }
    void configure(const std::vector<Step> &steps) {
        autocompile_set_cache_paths(root_.c_str(), (base_ / "caps.json").c_str());
        autocompile_configure_argv({python(), (base_ / "fake.py").string(), plan(steps).string()},
                                   (base_ / "work").c_str());
    }
    // Polls like the host frame until the run is collected.
    void run_to_end() { ASSERT_TRUE(overlay_fixture::autocompile_run_to_end()) << "the run never ended"; }
    Json::Value status() {
        static char buffer[16384];
        autocompile_status_json(buffer, sizeof buffer);
        Json::Value v;
        std::istringstream in(buffer);
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << errors << buffer;
        return v;
    }
    void regs(u32 a0) {
        std::memset(ctx.gpr, 0, sizeof ctx.gpr);
        ctx.gpr[A0] = a0;
        ctx.gpr[RA] = STOP;
        ctx.gpr[29] = 0x801FF000u;
        ctx.pc = 0;
    }

    fs::path base_, root_;
    CPUState ctx{};
    overlay_fixture::Backend backend_;
};

void plant_add5(u32 at) { put_words(at, {addiu(V0, A0, 5), jr(RA), nop(), 0x00000044u}); }

TEST_F(Autocompile, PublishedLibrariesArePreparedOffTheMainThreadAndCommittedOnePerPoll) {
    plant_add5(CODE);
    plant_add5(CODE2);
    const fs::path one = staged_add5("00100000_00000001.so", CODE);
    const fs::path two = staged_add5("00102000_00000002.so", CODE2);
    const fs::path in_one = build() / one.filename(), in_two = build() / two.filename();
    // A failed run first: the successful one must clear its back-off.
    configure({out("compiling\n"), exit_with(3)});
    ASSERT_EQ(autocompile_request(), 1);
    run_to_end();
    ASSERT_EQ(autocompile_counters().consecutive_fails, 1u);
    EXPECT_EQ(autocompile_request(), 0) << "backing off";
    g_now += 1000;

    configure({{"copy", one.string(), in_one.string()},
               out("PSX_SHARD_PUBLISHED " + in_one.string() + "\n"),
               {"copy", two.string(), in_two.string()},
               out("PSX_SHARD_PUBLISHED " + in_two.string() + "\n"),
               out("PSX_SHARD_RESULT ok=2 failed=0 skipped=0\n")});
    const u32 rescans = autocompile_counters().rescans;
    ASSERT_EQ(autocompile_request(), 1);
    // Nothing polls meanwhile: the first library gets prepared all the same.
    Json::Value s;
    for (int i = 0; i < 2000; ++i) {
        s = status();
        if (s["publish_ready"].asInt() == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(s["publish_ready"].asInt(), 1);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    autocompile_poll_main();
    EXPECT_EQ(overlay_loader_registered_count(), 1) << "one library per poll";
    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    EXPECT_EQ(overlay_loader_stats().native_dispatches, 1u);
    EXPECT_EQ(ctx.gpr[V0], 15u);

    run_to_end();
    EXPECT_EQ(overlay_loader_registered_count(), 2);
    const AutocompileCounters c = autocompile_counters();
    EXPECT_EQ(c.rescans, rescans + 3) << "two commits and the collection";
    EXPECT_EQ(c.consecutive_fails, 0u);
    EXPECT_EQ(c.retry_not_before_ms, 0u);
    EXPECT_EQ(c.shard_ok, 2u);
    EXPECT_EQ(status()["publish_prepare_count"].asInt(), 2);
    configure({out("PSX_SHARD_RESULT ok=0 failed=0 skipped=0\n")});
    EXPECT_EQ(autocompile_request(), 1) << "no back-off after a success";
    run_to_end();
}

// Every step of a run lies in its host span: the request that started the
// child (its process id), the wait for the child on the watch thread (its
// exit code), the preparation of the published library on its own thread,
// its commit and registration on the main thread (the candidates
// registered), the join at the collection and the rescans (the index size).
TEST_F(Autocompile, EveryStepOfARunLiesInItsHostSpan) {
    plant_add5(CODE);
    const fs::path one = staged_add5("00100000_00000001.so", CODE);
    const fs::path in_one = build() / one.filename();
    configure({{"copy", one.string(), in_one.string()},
               out("PSX_SHARD_PUBLISHED " + in_one.string() + "\n"),
               out("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"),
               exit_with(0)});
    span_recorder::attach();
    ASSERT_EQ(autocompile_request(), 1);
    run_to_end();
    span_recorder::detach();
    using span_recorder::of_kind;
    ASSERT_EQ(of_kind(PSX_SPAN_AC_REQUEST).size(), 1u);
    EXPECT_GT(of_kind(PSX_SPAN_AC_REQUEST)[0], 0u);
    EXPECT_EQ(of_kind(PSX_SPAN_AC_CHILD), (std::vector<u32>{0}));
    EXPECT_EQ(of_kind(PSX_SPAN_AC_PREPARE_IMAGE), (std::vector<u32>{1}));
    EXPECT_EQ(of_kind(PSX_SPAN_PUBLISH_COMMIT), (std::vector<u32>{1}));
    EXPECT_EQ(of_kind(PSX_SPAN_DLL_REGISTER), (std::vector<u32>{1}));
    EXPECT_EQ(of_kind(PSX_SPAN_AC_DONE_JOIN).size(), 1u);
    const std::vector<u32> rescans = of_kind(PSX_SPAN_LOADER_RESCAN);
    ASSERT_FALSE(rescans.empty());
    EXPECT_EQ(rescans.back(), u32(overlay_loader_cache_count()));
}

TEST_F(Autocompile, RunOutcomes) {
    const std::string long_path = "/" + std::string(767, 'p');
    struct Case {
        const char *what;
        std::vector<Step> steps;
        bool success;
    } cases[] = {
        {"exit 0 without a result line", {out("done\n"), exit_with(0)}, false},
        {"failed shards", {out("PSX_SHARD_RESULT ok=1 failed=1 skipped=0\n")}, false},
        {"a publish path over 767 characters",
         {out("PSX_SHARD_PUBLISHED " + long_path + "\n"), out("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n")},
         false},
        {"a line of 1024 characters",
         {out(std::string(1024, 'x') + "\n"), out("PSX_SHARD_RESULT ok=0 failed=0 skipped=0\n")},
         false},
        {"a 1023-character line is fine",
         {out(std::string(1023, 'x') + "\n"), out("PSX_SHARD_RESULT ok=0 failed=0 skipped=0\n")},
         true},
        {"exit 3 after a good result", {out("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"), exit_with(3)}, false},
        {"a further field", {out("PSX_SHARD_RESULT ok=1 failed=0 skipped=2 elapsed_ms=12\r\n")}, true},
        {"a bare word after the counts", {out("PSX_SHARD_RESULT ok=1 failed=0 skipped=0 fast\n")}, false},
        {"a last result line without its line feed", {out("PSX_SHARD_RESULT ok=1 failed=0 skipped=0")}, true},
        {"a library that does not load",
         {out("PSX_SHARD_PUBLISHED /nonexistent/00100000_00000009.so\n"),
          out("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n")},
         false},
    };
    for (const Case &k : cases) {
        autocompile_reset();
        autocompile_set_clock(fake_clock);
        configure(k.steps);
        ASSERT_EQ(autocompile_request(), 1) << k.what;
        run_to_end();
        const AutocompileCounters c = autocompile_counters();
        EXPECT_EQ(c.consecutive_fails, k.success ? 0u : 1u) << k.what;
        EXPECT_EQ(c.fails, k.success ? 0u : 1u) << k.what;
        EXPECT_EQ(c.retry_not_before_ms, k.success ? 0u : g_now + 1000) << k.what;
    }
}

TEST_F(Autocompile, ResultLines) {
    struct Case {
        const char *line;
        int accepted;
        u32 ok, failed, skipped;
    } cases[] = {
        {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2", 1, 3, 1, 2},
        {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2 elapsed_ms=12 \t", 1, 3, 1, 2},
        {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2\telapsed_ms=12\tn_2=0", 1, 3, 1, 2},
        {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2 fast", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2 t=", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2elapsed_ms=1", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=1", 0, 0, 0, 0},
        {" PSX_SHARD_RESULT ok=3 failed=1 skipped=2", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=-3 failed=1 skipped=2", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=99999999999 failed=1 skipped=2", 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        u32 ok = 0, failed = 0, skipped = 0;
        EXPECT_EQ(autocompile_parse_result_line(k.line, std::strlen(k.line), &ok, &failed, &skipped), k.accepted)
            << k.line;
        if (k.accepted) EXPECT_EQ(std::vector<u32>({ok, failed, skipped}), std::vector<u32>({k.ok, k.failed, k.skipped}));
    }
}

TEST_F(Autocompile, FailuresBackOffAndTheThirdInARowWarnsOnce) {
    // A program that cannot start fails at once.
    autocompile_configure_argv({(base_ / "missing-compiler").string()}, nullptr);
    const u64 expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000, 300000};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        g_now += 400000;
        ASSERT_EQ(autocompile_request(), 0);
        EXPECT_EQ(autocompile_counters().retry_not_before_ms, g_now + expected[i]) << i;
        g_now += expected[i] - 1;
        EXPECT_EQ(autocompile_request(), 0);
        EXPECT_EQ(autocompile_counters().fails, u32(i + 1)) << "refused before the time: not counted";
    }

    autocompile_reset();
    autocompile_set_clock(fake_clock);
    configure({out("first line\nlast words"), exit_with(3)});
    for (int run = 1; run <= 4; ++run) {
        g_now += 400000;
        ASSERT_EQ(autocompile_request(), 1);
        testing::internal::CaptureStdout();
        run_to_end();
        const std::string printed = testing::internal::GetCapturedStdout();
        if (run == 3) {
            EXPECT_NE(printed.find("vexilcast: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 3)."),
                      std::string::npos)
                << printed;
            EXPECT_NE(printed.find("  Last compiler output:\nfirst line\nlast words\n"), std::string::npos) << printed;
            const char *reason = autocompile_degraded_reason();
            ASSERT_NE(reason, nullptr);
            EXPECT_EQ(std::string(reason).rfind("overlay autocompile failed 3 consecutive runs (last exit 3)", 0), 0u);
        } else {
            EXPECT_EQ(printed.find("WARNING"), std::string::npos) << run;
        }
    }
}

TEST_F(Autocompile, CommandLengthLimit) {
    const std::string head = "/bin/true ";
    const std::string exact = head + std::string(AUTOCOMPILE_CMD_MAX - head.size(), 'a');
    testing::internal::CaptureStderr();
    autocompile_configure(exact.c_str(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(autocompile_configured(), 1);
    testing::internal::CaptureStderr();
    autocompile_configure((exact + "a").c_str(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile DISABLED. "
              "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n");
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocompile_request(), 0);
}

// What the child is handed (its program, folder, cache and capture file)
// is whole or refused naming it, and compiling with it; never cut to the
// first bytes of another folder or program.
TEST_F(Autocompile, ChildPathsAreWholeOrRefusedByName) {
    const std::string tools = vx_long_path(base_ / "tools", 300);
    fs::create_directories(tools);
    std::ofstream(tools + "/prog") << "#!/bin/sh\n";
    fs::permissions(tools + "/prog", fs::perms(0755));
    const std::string over = vx_long_path(base_ / "far", 512), work = (base_ / "work").string();
    const std::string caps = (base_ / "caps.json").string(), disabled = ": overlay autocompile DISABLED: the ";
    const struct {
        std::string cache, captures, folder, said;
        int configured;
    } cases[] = {
        {root_.string(), caps, work, "", 1},
        {over, caps, work, "vexilcast: " + over + disabled + "cache folder is longer than 511 bytes\n", 0},
        {root_.string(), over, work, "vexilcast: " + over + disabled + "capture file is longer than 511 bytes\n", 0},
        {root_.string(), caps, over, "vexilcast: " + over + disabled + "working folder is longer than 511 bytes\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        autocompile_reset();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        autocompile_set_cache_paths(c.cache.c_str(), c.captures.c_str());
        autocompile_configure_argv({tools + "/prog", "x"}, c.folder.c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(autocompile_configured(), c.configured);
        if (c.configured) {
            EXPECT_EQ(printed, "vexilcast: overlay autocompile interpreter: " + tools + "/prog\n");
            EXPECT_EQ(autocompile_working_dir(), c.folder);
        }
    }
}

TEST_F(Autocompile, CommandTextsSplitIntoWords) {
    struct Case {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"  py   -3\tx  ", {"py", "-3", "x"}},
        {"\"my tools/py\" \"a b\" c", {"my tools/py", "a b", "c"}},
        {"a;b $(touch x) `id` 'q r'", {"a;b", "$(touch", "x)", "`id`", "'q", "r'"}},
        {"x=\"a b\"c \"\"", {"x=a bc", ""}},
        {"", {}},
    };
    for (const Case &k : cases) EXPECT_EQ(autocompile_split_command(k.text), k.words) << k.text;
}

TEST_F(Autocompile, TheChildGetsSingleWordsItsOwnEnvironmentAndOnlyItsPipe) {
    const fs::path caps = base_ / "caps \"dir\"; $(touch pwned)" / "caps.json";
    const fs::path report = base_ / "report.json";
    const fs::path steps = plan({{"report", report.string(), {}, 0}, out("PSX_SHARD_RESULT ok=0 failed=0 skipped=0\n")});
    autocompile_set_cache_paths(root_.c_str(), caps.c_str());
    const std::string text = python() + " \"" + (base_ / "fake.py").string() + "\" \"a b\" ; \"$(touch pwned)\" \"" +
                             steps.string() + "\"";
    autocompile_configure(text.c_str(), (base_ / "work").c_str());
    const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(leaked, 3);
    ASSERT_EQ(autocompile_request(), 1);
    run_to_end();
    ::close(leaked);
    EXPECT_EQ(autocompile_counters().consecutive_fails, 0u) << status()["output_tail"].asString();

    std::ifstream in(report);
    Json::Value r;
    ASSERT_TRUE(in >> r);
    ASSERT_EQ(r["argv"].size(), 5u);
    EXPECT_EQ(r["argv"][1].asString(), "a b");
    EXPECT_EQ(r["argv"][2].asString(), ";");
    EXPECT_EQ(r["argv"][3].asString(), "$(touch pwned)");
    EXPECT_FALSE(fs::exists(base_ / "work" / "pwned"));
    EXPECT_EQ(fs::path(r["cwd"].asString()), base_ / "work");
    EXPECT_EQ(r["fds"].size(), 0u) << r["fds"].toStyledString();
    EXPECT_EQ(r["stdin"].asString(), "/dev/null");
    EXPECT_GE(r["nice"].asInt(), 10);
    const Json::Value &env = r["env"];
    const std::string tmp = (root_ / "tmp").string();
    EXPECT_EQ(env["PSX_OVERLAY_CACHE_DIR"].asString(), root_.string());
    EXPECT_EQ(env["PSX_OVERLAY_CAPTURES"].asString(), caps.string());
    EXPECT_EQ(env["PSX_OVERLAY_LIVE_AUTOCOMPILE"].asString(), "1");
    EXPECT_EQ(env["PSX_OVERLAY_FLAVOR"].asString(), "2");
    EXPECT_EQ(env["PSX_OVERLAY_ARCH_ABI"].asString(), overlay_loader_arch_abi());
    for (const char *name : {"TMPDIR", "TEMP", "TMP"}) EXPECT_EQ(env[name].asString(), tmp) << name;
    EXPECT_TRUE(fs::is_directory(tmp));
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr) << "the host's environment is left alone";
}

char process_state(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

TEST_F(Autocompile, ShutdownKillsTheChildAndItsOwnChildThoughTheyIgnoreTerm) {
    const fs::path pids = base_ / "pids";
    configure({{"stubborn", pids.string(), {}, 0}});
    ASSERT_EQ(autocompile_request(), 1);
    int child = 0, grandchild = 0;
    for (int i = 0; i < 2000 && !(child && grandchild); ++i) {
        std::ifstream in(pids);
        in >> child >> grandchild;
        if (!(child && grandchild)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    StrayProcesses strays;
    strays.watch(child);
    strays.watch(grandchild);
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    autocompile_shutdown();
    EXPECT_EQ(autocompile_busy(), 0);
    EXPECT_EQ(process_state(child), 0) << "killed and reaped: no zombie";
    // The orphan belongs to whoever reaps orphans here; it must not run on.
    for (int i = 0; i < 500 && process_state(grandchild) != 0 && process_state(grandchild) != 'Z'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const char state = process_state(grandchild);
    EXPECT_TRUE(state == 0 || state == 'Z') << state;
    EXPECT_EQ(status()["state"].asString(), "idle");
}

TEST_F(Autocompile, StatusTextKeysEscapesAndTail) {
    std::string noisy = std::string(1200, '.') + "q\"b\\t\tc\rr\x01\xc3|\n";
    configure({out(noisy), exit_with(0)});
    ASSERT_EQ(autocompile_request(), 1);
    run_to_end();
    char text[16384];
    autocompile_status_json(text, sizeof text);
    const char *keys[] = {"degraded", "degraded_reason", "configured", "state", "runs", "fails", "rescans",
                          "last_exit", "consecutive_fails", "retry_ms", "shard_ok", "shard_fail", "shard_skipped",
                          "shard_fail_total", "shard_result_seen", "publish_ready", "publish_ready_highwater",
                          "publish_preparing", "publish_prepare_count", "publish_prepare_fail",
                          "publish_prepare_retry", "publish_prepare_giveup", "publish_prepare_total_us",
                          "publish_prepare_max_us", "publish_prepare_last_us", "output_tail"};
    const std::string s = text;
    std::size_t at = 0;
    for (const char *key : keys) {
        const std::size_t found = s.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " in order in " << s;
        at = found + 1;
    }
    const Json::Value v = status();
    EXPECT_EQ(v.getMemberNames().size(), std::size(keys));
    EXPECT_EQ(v["runs"].asInt(), 1);
    EXPECT_EQ(v["fails"].asInt(), 1);
    EXPECT_EQ(v["retry_ms"].asInt(), 1000);
    EXPECT_EQ(v["state"].asString(), "idle");
    EXPECT_EQ(v["last_exit"].asInt(), 0);
    // The last 900 bytes, the carriage return dropped, other bytes kept as their values.
    const std::string tail = v["output_tail"].asString();
    const std::string expected_end = "q\"b\\t\tcr\x01\xc3\x83|\n";
    ASSERT_GE(tail.size(), expected_end.size());
    EXPECT_EQ(tail.substr(tail.size() - expected_end.size()), expected_end);
    EXPECT_EQ(tail.size(), 900u - 1 + 1) << "900 bytes, one dropped, one widened to two in UTF-8";
    EXPECT_NE(s.find("\\u0001\\u00c3|\\n"), std::string::npos);
}

TEST_F(Autocompile, ChecksKeepTheFirstReason) {
    testing::internal::CaptureStdout();
    autocompile_configure("no-such-interpreter-vx112 script.py", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vexilcast: overlay autocompile interpreter 'no-such-interpreter-vx112' does not resolve on PATH "
              "\xe2\x80\x94 every compile run will fail.\n");
    const std::string first = autocompile_degraded_reason();
    EXPECT_EQ(first, "overlay autocompile interpreter \"no-such-interpreter-vx112\" does not resolve on PATH; every "
                     "compile run will fail and overlay execution will stay in the interpreter.");
    for (int i = 0; i < 3; ++i) {
        g_now += 400000;
        autocompile_request();
    }
    EXPECT_EQ(autocompile_counters().consecutive_fails, 3u);
    EXPECT_EQ(autocompile_degraded_reason(), first);
    EXPECT_EQ(status()["degraded"].asInt(), 1);
    EXPECT_EQ(status()["degraded_reason"].asString(), first);
}

TEST_F(Autocompile, InterpreterAndPathChecks) {
    const fs::path tools = base_ / "my tools";
    fs::create_directories(tools);
    std::ofstream(tools / "prog") << "#!/bin/sh\n";
    fs::permissions(tools / "prog", fs::perms(0755));
    fs::create_directories(base_ / "work" / "build");
    std::ofstream(base_ / "work" / "build" / "r") << "";
    struct Case {
        std::string command;
        const char *printed;  // expected start of stdout
        const char *reason;   // expected start of the reason, or null
    } cases[] = {
        {"\"" + (tools / "prog").string() + "\" --recompiler=build/r --runtime-include " + (base_ / "work").string(),
         "vexilcast: overlay autocompile interpreter: ", nullptr},
        {"\"" + (tools / "prog").string() + "\" --recompiler=build/missing", "vexilcast: overlay autocompile interpreter: ",
         "overlay autocompile cannot start: --recompiler \"build/missing\" does not exist (resolved to \""},
        {"sh -c x --recompiler /no/r.exe --runtime-include=/no/include", "vexilcast: overlay autocompile interpreter: ",
         "overlay autocompile cannot start: --recompiler \"/no/r.exe\" does not exist (resolved to \"/no/r.exe\")"},
        {"prog x", "vexilcast: overlay autocompile interpreter 'prog' does not resolve",
         "overlay autocompile interpreter \"prog\""},
    };
    for (const Case &k : cases) {
        autocompile_reset();
        testing::internal::CaptureStdout();
        autocompile_configure(k.command.c_str(), (base_ / "work").c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind(k.printed, 0), 0u) << printed;
        const char *reason = autocompile_degraded_reason();
        if (!k.reason) {
            EXPECT_EQ(reason, nullptr) << k.command << ": " << reason;
            EXPECT_NE(printed.find((tools / "prog").string()), std::string::npos) << printed;
        } else {
            ASSERT_NE(reason, nullptr) << k.command;
            EXPECT_EQ(std::string(reason).rfind(k.reason, 0), 0u) << reason;
        }
    }
    // Both flags are checked even when the first fails.
    autocompile_reset();
    testing::internal::CaptureStdout();
    autocompile_configure("sh --recompiler /no/a --runtime-include /no/b", nullptr);
    const std::string both = testing::internal::GetCapturedStdout();
    EXPECT_NE(both.find("--recompiler \"/no/a\""), std::string::npos);
    EXPECT_NE(both.find("--runtime-include \"/no/b\""), std::string::npos);
}

TEST_F(Autocompile, ToolchainHashHeader) {
    struct Case {
        const char *header;
        u32 expected;
        int result;
    } cases[] = {
        {"#define PSX_OVERLAY_CODEGEN_HASH 0x1A2B3C4Du\n", 0x1A2B3C4Du, 1},
        {"#define PSX_OVERLAY_CODEGEN_HASH 0x1A2B3C4D\n", 0x1A2B3C4Eu, 0},
        {"#define PSX_OVERLAY_CODEGEN_HASH 1234\n", 1234u, 1},
        {"#define PSX_OVERLAY_CODEGEN_HASH 017\n", 15u, 1},
        {"#define PSX_OVERLAY_CODEGEN_HASH\n", 5u, 1},
        {"#define SOMETHING_ELSE 1\n", 5u, 1},
        {"#define PSX_OVERLAY_CODEGEN_HASH 7\n", 0u, 1},
    };
    for (const Case &k : cases) {
        autocompile_reset();
        const fs::path include = base_ / "include";
        fs::create_directories(include);
        std::ofstream(include / "overlay_codegen_hash.h") << k.header;
        EXPECT_EQ(autocompile_check_toolchain_hash(include.c_str(), k.expected), k.result) << k.header;
        EXPECT_EQ(autocompile_degraded_reason() != nullptr, k.result == 0) << k.header;
    }
    autocompile_reset();
    EXPECT_EQ(autocompile_check_toolchain_hash((base_ / "none").c_str(), 5), 1) << "an unreadable header passes";
    std::ofstream(base_ / "include" / "overlay_codegen_hash.h") << "#define PSX_OVERLAY_CODEGEN_HASH 0x10\n";
    ASSERT_EQ(autocompile_check_toolchain_hash((base_ / "include").c_str(), 0x20), 0);
    EXPECT_NE(std::string(autocompile_degraded_reason()).find("names codegen hash 0x00000010 but this runtime was "
                                                              "built with 0x00000020"),
              std::string::npos);
}

TEST_F(Autocompile, CompilerOnPathIsAnsweredOncePerProcess) {
    const char *saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    fs::create_directories(base_ / "bin");
    std::ofstream(base_ / "bin" / "clang") << "";
    setenv("PATH", ("/nonexistent-vx:" + std::string(600, 'x') + ":" + (base_ / "bin").string()).c_str(), 1);
    EXPECT_EQ(autocompile_toolchain_available(), 1);
    setenv("PATH", "/nonexistent-vx", 1);
    EXPECT_EQ(autocompile_toolchain_available(), 1) << "cached";
    autocompile_reset();
    EXPECT_EQ(autocompile_toolchain_available(), 0);
    setenv("PATH", path.c_str(), 1);
}

}  // namespace autocompile_test
