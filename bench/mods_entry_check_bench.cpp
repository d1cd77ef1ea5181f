// The plug-in hook check that every transfer of interpreted code makes,
// counted in host instructions a guest frame of the headless demo (no pacing,
// software renderer, no game configuration): no hook; one function
// replacement that never runs, on a page where no code runs ("empty page");
// and the same on the page of the demo's main loop, at a word inside
// text_init that is never a transfer target ("running page"). Aim: both
// within 1 % of no hook.
//
// As it is run (tools/setup.sh bench does so) it runs each case in a child
// under `valgrind --tool=callgrind --instr-atstart=no`: the child boots the
// demo and runs --warmup frames uninstrumented, then the --frames measured
// ones, so only those are counted. Counts repeat exactly for one build,
// whatever else the machine does. Without valgrind on PATH the children run
// bare and the figure is wall-clock time a frame, which is noisy.
//   build/bench/mods_entry_check_bench [--frames N] [--warmup N]   (60 and 60)
// One case by hand, counting every frame from boot:
//   valgrind --tool=callgrind build/bench/mods_entry_check_bench --case running-page --warmup 0 --frames 240
// Each line also gives the guest instructions a frame (equal in all cases:
// the hook changes nothing the guest does), the calls of the replacement
// (0: it never stood at a target) and the demo's own frames counted.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench_temp_dir.h"
#include "child_guard.h"
#include "cpu_state.h"
#include "demo_session.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "fntrace.h"
#include "gpu.h"
#include "host/child_run.h"
#include "mod_function_replacements.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace fs = std::filesystem;

namespace {

// The demo keeps the number of the frame it draws here.
constexpr u32 DEMO_FRAME_WORD = 0x801FF010u;

struct Case {
    const char *name;
    u32 hooked;  // 0: no hook
};
// Above the demo's code and data and below its stack: nothing runs there.
// 0x80010FFC: the last word of the page holding main (and its loop), inside
// text_init, which runs once at start and is entered only at its first word.
const Case k_cases[] = {{"no-hook", 0}, {"empty-page", 0x80180000u}, {"running-page", 0x80010FFCu}};

int g_frames = 0;
int g_warmup = 0;
int g_measured = 0;
u64 g_insns_at_start = 0;
u32 g_demo_frame_at_start = 0;
std::chrono::steady_clock::time_point g_started;
u64 g_replacement_calls = 0;

u32 demo_frame() {
    u32 word = 0;
    psx_peek_word(DEMO_FRAME_WORD, &word);
    return word;
}

s32 never_replaces(CPUState *, u32) {
    ++g_replacement_calls;
    return 0;
}

void start_measuring() {
    g_insns_at_start = g_dirty_ram_insns_run;
    g_demo_frame_at_start = demo_frame();
    g_started = std::chrono::steady_clock::now();
    CALLGRIND_START_INSTRUMENTATION;
}

void count_frame() {
    ++g_frames;
    if (g_frames == g_warmup) {
        start_measuring();
    } else if (g_frames == g_warmup + g_measured) {
        CALLGRIND_STOP_INSTRUMENTATION;
        psx_request_return_to_lobby();
    }
}

// The child: one case, its figures on one line of standard output.
int run_case(const Case &c, int warmup, int frames) {
    CPUState ctx;
    demo_session_reset_headless();
    if (!demo_session_prepare(&ctx, VX_DEMO_ROM, VX_DEMO_DISC)) {
        std::fprintf(stderr, "%s: the demo ROM did not load\n", VX_DEMO_ROM);
        return 1;
    }
    fntrace_set_game_range(0);
    if (c.hooked && !psx_mod_set_function_replacement(c.hooked, never_replaces)) {
        std::fprintf(stderr, "the replacement at 0x%08X was refused\n", c.hooked);
        return 1;
    }
    g_warmup = warmup;
    g_measured = frames;
    gpu_set_vblank_callback(count_frame);
    if (warmup == 0) start_measuring();
    psx_session_run(&ctx);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_started).count();
    if (g_frames < warmup + frames) {
        std::fprintf(stderr, "the demo stopped after %d frames\n", g_frames);
        return 1;
    }
    std::printf("result guest_insns=%llu replacement_calls=%llu demo_frames=%u ms=%.3f\n",
                (unsigned long long)(g_dirty_ram_insns_run - g_insns_at_start), (unsigned long long)g_replacement_calls,
                demo_frame() - g_demo_frame_at_start, seconds * 1000.0);
    return 0;
}

std::string find_on_path(const char *program) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / program;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// The "totals:" line of a callgrind output file: the instructions counted.
bool callgrind_total(const fs::path &file, double &instructions) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("totals:", 0) == 0) {
            instructions = std::strtod(line.c_str() + 7, nullptr);
            return instructions > 0;
        }
    }
    return false;
}

// Valgrind of this release cannot read the newer debug information that the
// build writes: callgrind runs a copy without it.
fs::path without_debug_info(const fs::path &exe, const fs::path &dir) {
    const std::string strip = find_on_path("strip");
    const fs::path copy = dir / "bench_without_debug_info";
    if (strip.empty()) return exe;
    ChildProcess child(
        start_child({strip, "--strip-debug", "-o", copy.string(), exe.string()}, {}, dir, dir / "strip.out"));
    return child.wait_exit(120) == 0 ? copy : exe;
}

struct Figures {
    double per_frame = 0;  // host instructions, or milliseconds without valgrind
    unsigned long long guest_insns = 0, calls = 0;
    unsigned demo_frames = 0;
    double ms = 0;
};

bool parse_result(const std::string &out, Figures &f) {
    const std::size_t at = out.find("result ");
    return at != std::string::npos &&
           std::sscanf(out.c_str() + at, "result guest_insns=%llu replacement_calls=%llu demo_frames=%u ms=%lf",
                       &f.guest_insns, &f.calls, &f.demo_frames, &f.ms) == 4;
}

// The demo's symbols from its link map, by address.
std::vector<std::pair<u32, std::string>> demo_symbols() {
    std::vector<std::pair<u32, std::string>> symbols;
    std::ifstream in(VX_DEMO_MAP);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string address, name, more;
        if (!(words >> address >> name) || (words >> more) || address.rfind("0x", 0) != 0) continue;
        if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) continue;
        symbols.emplace_back(u32(std::strtoul(address.c_str(), nullptr, 16)), name);
    }
    std::sort(symbols.begin(), symbols.end());
    return symbols;
}

// The running-page case means what it says only while the demo's main shares
// the page and the word lies inside text_init, past its entry.
bool running_page_holds(u32 word) {
    const auto symbols = demo_symbols();
    u32 main_at = 0;
    std::string holder;
    for (const auto &[at, name] : symbols) {
        if (name == "main") main_at = at;
        if (at <= word) holder = name;
    }
    const auto entry = std::find_if(symbols.begin(), symbols.end(), [&](const auto &s) { return s.first == word; });
    if (main_at == 0 || (main_at >> 12) != (word >> 12) || holder != "text_init" || entry != symbols.end()) {
        std::printf("  %s: 0x%08X is no longer a word inside text_init on main's page: pick another\n", VX_DEMO_MAP,
                    word);
        return false;
    }
    return true;
}

// The parent: every case in its own child, side by side under callgrind (one
// after another on the wall clock), then one line each.
int run_all(int warmup, int frames) {
    if (!running_page_holds(k_cases[2].hooked)) return 1;
    const std::string valgrind = find_on_path("valgrind");
    const fs::path dir = bench_temp_dir("cases");
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path exe = valgrind.empty() ? self : without_debug_info(self, dir);
    std::vector<ChildProcess> children;
    std::vector<int> statuses(std::size(k_cases), -1);
    std::vector<bool> ended(std::size(k_cases), false);
    // Generous: callgrind is some 50 times slower than the bare run.
    constexpr double LIMIT_SECONDS = 1800;
    for (const Case &c : k_cases) {
        const fs::path out = dir / (std::string(c.name) + ".out");
        std::vector<std::string> argv;
        if (!valgrind.empty())
            argv = {valgrind, "--tool=callgrind", "--instr-atstart=no",
                    "--callgrind-out-file=" + (dir / (std::string(c.name) + ".callgrind")).string()};
        for (const std::string &a : {exe.string(), std::string("--case"), std::string(c.name), std::string("--warmup"),
                                     std::to_string(warmup), std::string("--frames"), std::to_string(frames)})
            argv.push_back(a);
        children.emplace_back(start_child(argv, {"PATH=/usr/bin:/bin"}, dir, out));
        const std::size_t i = children.size() - 1;
        if (valgrind.empty()) ended[i] = children[i].wait_status(LIMIT_SECONDS, statuses[i]);
    }
    std::printf("mods_entry_check_bench: the demo, %d frames after %d of warm-up, %s\n", frames, warmup,
                valgrind.empty() ? "wall-clock (valgrind not found: noisy)" : "host instructions by callgrind");
    int failures = 0;
    std::vector<Figures> figures;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Case &c = k_cases[i];
        if (!valgrind.empty()) ended[i] = children[i].wait_status(LIMIT_SECONDS, statuses[i]);
        const int status = statuses[i];
        const std::string out = child_read_file(dir / (std::string(c.name) + ".out"));
        Figures f;
        bool ok = ended[i] && WIFEXITED(status) && WEXITSTATUS(status) == 0 && parse_result(out, f);
        double total = 0;
        if (ok && !valgrind.empty()) ok = callgrind_total(dir / (std::string(c.name) + ".callgrind"), total);
        if (!ok) {
            std::printf("  %-13s failed%s:\n%s\n", c.name, ended[i] ? "" : " (timed out)", out.c_str());
            ++failures;
            figures.push_back({});
            continue;
        }
        f.per_frame = valgrind.empty() ? f.ms / frames : total / frames;
        figures.push_back(f);
    }
    const double base = figures[0].per_frame;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figures &f = figures[i];
        if (f.per_frame == 0) continue;
        const double over = base > 0 ? (f.per_frame / base - 1.0) * 100.0 : 0.0;
        std::printf(
            "  %-13s %12.0f %s/frame  %+6.2f %%  guest insns/frame %llu  replacement calls %llu  demo frames %u\n",
            k_cases[i].name, valgrind.empty() ? f.per_frame * 1000.0 : f.per_frame,
            valgrind.empty() ? "us" : "host insns", over, f.guest_insns / unsigned(frames), f.calls, f.demo_frames);
        if (i > 0 && f.guest_insns != figures[0].guest_insns) {
            std::printf("  %-13s ran other guest code than no-hook\n", k_cases[i].name);
            ++failures;
        }
    }
    if (!valgrind.empty() && failures == 0) {
        bool met = true;
        for (const Figures &f : figures) met = met && f.per_frame <= base * 1.01;
        std::printf("  aim: every case within 1 %% of no-hook: %s\n", met ? "met" : "missed");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    int warmup = 60, frames = 60;
    const char *one_case = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--warmup")
            warmup = std::atoi(argv[i + 1]);
        else if (option == "--frames")
            frames = std::atoi(argv[i + 1]);
        else if (option == "--case")
            one_case = argv[i + 1];
    }
    if (frames < 1 || warmup < 0) {
        std::fprintf(stderr, "usage: %s [--case NAME] [--warmup N] [--frames N]\n", argv[0]);
        return 2;
    }
    if (!one_case) return run_all(warmup, frames);
    for (const Case &c : k_cases)
        if (std::strcmp(c.name, one_case) == 0) return run_case(c, warmup, frames);
    std::fprintf(stderr, "no case %s: no-hook, empty-page or running-page\n", one_case);
    return 2;
}
