// The demo as a tool meets it: the executable, copied into the test's own
// folder, runs headless or in a window with the debug server on a free port,
// held by a ChildProcess guard. Waits count the debug server's frames, with a
// wall-clock bound as the outer limit only.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_client.h"
#include "host/child_run.h"
#include "test_temp_dir.h"

namespace demo_session {

namespace fs = std::filesystem;

// Whether a window can be shown: an X display is named.
inline bool has_display() {
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}

// An empty folder of the test's own for one case, below the process's
// folder named by prefix.
inline fs::path case_root(const std::string &prefix, const std::string &name) {
    return vx_test_fresh_dir(prefix, name);
}

// The demo as a configured game (savestates and rewind work) with `discs`
// entries in its roster and further lines after its tables.
inline fs::path write_game(const fs::path &root, int discs, const std::string &more = {}) {
    std::string roster;
    for (int i = 0; i < discs; ++i) roster += std::string(i ? ", " : "") + "\"" + VX_DEMO_DISC + "\"";
    const fs::path path = root / "game.toml";
    std::ofstream(path) << "[game]\nname = \"Demo\"\nid = \"VXDEMO01\"\nexe = \"DEMO.EXE\"\n"
                        << "load_address = \"0x80010000\"\ntext_size = \"0x10000\"\nentry_pc = \"0x80010000\"\n"
                        << "discs = [" << roster << "]\n[recompiler]\nseeds = \"seeds.toml\"\n"
                        << more;
    return path;
}

// The demo's save block on card 1 (sector 64; the frame it was written at
// +12), written every DEMO_SAVE_EVERY frames: the frames of a run without
// its server.
inline constexpr std::size_t DEMO_SAVE_BLOCK = 64 * 128;
inline constexpr long long DEMO_SAVE_EVERY = 120;

// The frame of the demo's last save on the card in `cards`, -1 before its first.
inline long long saved_frame(const fs::path &cards) {
    const std::string card = child_read_file(cards / "card1.mcd");
    if (card.size() < DEMO_SAVE_BLOCK + 16 || card.compare(DEMO_SAVE_BLOCK, 8, "VXDEMO01") != 0) return -1;
    std::uint32_t frame = 0;
    for (int i = 3; i >= 0; --i) frame = frame << 8 | static_cast<unsigned char>(card[DEMO_SAVE_BLOCK + 12 + i]);
    return frame;
}

// Bytes a process maps now (its VmSize), 0 when unknown.
inline std::uint64_t mapped_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// A running program's address space limited from outside to `bytes` (0: no
// new mapping at all) until released; given back on every way out.
class AddressLimit {
public:
    AddressLimit(pid_t pid, std::uint64_t bytes) : pid_(pid) {
        limited_ = ::prlimit(pid_, RLIMIT_AS, nullptr, &old_) == 0;
        rlimit tight = old_;
        tight.rlim_cur = rlim_t(bytes);
        limited_ = limited_ && ::prlimit(pid_, RLIMIT_AS, &tight, nullptr) == 0;
    }
    ~AddressLimit() { release(); }
    AddressLimit(const AddressLimit &) = delete;
    AddressLimit &operator=(const AddressLimit &) = delete;
    bool limited() const { return limited_; }
    void release() {
        if (limited_) ::prlimit(pid_, RLIMIT_AS, &old_, nullptr);
        limited_ = false;
    }

private:
    pid_t pid_;
    rlimit old_{};
    bool limited_ = false;
};

// The number after "key": in a reply, or -1 when it has none.
inline long long number(const std::string &reply, const std::string &key) {
    const std::size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    const std::string digits = reply.substr(at + key.size() + 3);
    return digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '-')
               ? -1
               : std::stoll(digits);
}

class DemoRun {
public:
    // Headless unless `windowed`; `args` follow the ROM, the demo's unless
    // another is given (the disc, or --game with a file from write_game, and
    // the renderer); a free port unless one is given; `in_child` as
    // start_child takes it.
    DemoRun(const fs::path &root, bool windowed, std::vector<std::string> args, std::vector<std::string> env = {},
            int port = 0, const char *rom = VX_DEMO_ROM, const std::function<bool()> &in_child = {})
        : root_(root), port_(port > 0 ? port : debug_free_port()) {
        const fs::path exe = copy_program(VX_VEXILCAST_EXE, root / "bin");
        std::vector<std::string> command = {exe.string(), windowed ? "--no-launcher" : "--headless", "--bios", rom};
        command.insert(command.end(), args.begin(), args.end());
        for (const std::string &more : {std::string("--debug-port"), std::to_string(port_), std::string("--memcard-dir"),
                                        (root / "cards").string()})
            command.push_back(more);
        env.insert(env.end(), {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1"});
        if (const char *display = std::getenv("DISPLAY"); windowed && display) env.push_back(std::string("DISPLAY=") + display);
        // A sanitizer build's run keeps the options it was started with.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char *value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        child_ = ChildProcess(start_child(command, env, root / "bin", root / "out.txt", {}, in_child));
        // A program that ended (it could not start) is not waited for.
        for (const auto deadline = clock::now() + std::chrono::seconds(60);
             clock::now() < deadline && !answering_ && !child_.ended();) {
            answering_ = ask("ping\n").find("\"ok\":true") != std::string::npos;
            if (!answering_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    bool answering() const { return answering_; }
    int port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    // The guard over the run, for a test that ends it another way (a signal).
    ChildProcess &process() { return child_; }
    fs::path folder() const { return root_ / "bin"; }
    std::string output() const { return child_read_file(root_ / "out.txt"); }
    std::string ask(const std::string &request) const { return debug_exchange(port_, request); }

    // The debug server's frame counter, -1 when nothing answers.
    long long frame() const { return number(ask("ping\n"), "frame"); }

    // Asks until the reply holds needle, for at most `seconds`; the last reply.
    std::string ask_until(const std::string &request, const std::string &needle, double seconds = 30) const {
        std::string reply;
        for (const auto deadline = until(seconds); clock::now() < deadline;) {
            reply = ask(request);
            if (reply.find(needle) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return reply;
    }

    // True once the guest ran `count` frames more, within `seconds`.
    bool run_frames(long long count, double seconds = 60) const {
        const long long start = frame();
        for (const auto deadline = until(seconds); clock::now() < deadline;) {
            const long long now = frame();
            if (start >= 0 && now >= start + count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // True while `requests` pings over about a third of a second all see the
    // same frame: a running guest shows several frames in that time. A loop
    // entered at the next vblank holds from that frame on, so the count may
    // move once first, however late a loaded machine lets that vblank come.
    bool holds_frame(int requests = 12) const {
        long long held = frame();
        bool moved = false;
        for (int i = 0; i < requests; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const long long now = frame();
            if (now == held) continue;
            if (moved || now != held + 1) return false;
            moved = true;
            held = now;
        }
        return held >= 0;
    }

    // Ends the run by quit: the process's exit code, -1 when it had to be
    // killed or the quit was not answered as asked, printed with how it ended.
    ChildExit quit(double seconds = 30) {
        const std::string reply = ask("{\"cmd\":\"quit\",\"id\":99}\n");
        ChildExit end = child_.wait_exit(seconds);
        end.refused = reply != "{\"id\":99,\"ok\":true}\n";
        if (end.refused) end.note = "the quit request got \"" + reply.substr(0, reply.find_last_not_of('\n') + 1) + "\"";
        return end;
    }

private:
    using clock = std::chrono::steady_clock;
    static clock::time_point until(double seconds) {
        return clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    }

    fs::path root_;
    int port_;
    ChildProcess child_;
    bool answering_ = false;
};

}  // namespace demo_session
