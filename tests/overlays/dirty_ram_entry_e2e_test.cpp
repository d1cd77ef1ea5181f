// The demo booted from its disc, headless, where every guest address runs on
// the interpreter: the work the dispatcher does at a function entry reaches
// the demo's functions. A user package's guarded RAM write lands at the boot,
// a test plug-in's hooks on one of the demo's functions run at its calls, and
// the armed entry trace and the text translation see the demo's functions.
// Guest time is read from the demo's frame word and the host's frame count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "debug_test_client.h"
#include "host/child_run.h"
#include "test_temp_dir.h"

namespace dirty_ram_entry_e2e_test {

namespace fs = std::filesystem;
using u32 = std::uint32_t;

constexpr u32 kFrameWord = 0x801FF010u;  // where the demo counts its frames
constexpr const char *kTitle = "VEXILCAST DEMO - FIRST LIGHT";
// Wall-clock bounds only; the waits themselves count guest frames.
constexpr int kBootSeconds = 60, kWaitSeconds = 90;

std::string hex_of(const std::string &bytes) {
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

std::string hex_address(u32 address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
}

// A function's address in the demo's link map.
u32 demo_function(const std::string &name) {
    std::ifstream map(VX_DEMO_MAP);
    std::string line;
    while (std::getline(map, line)) {
        std::istringstream words(line);
        std::string address, symbol, rest;
        if (words >> address >> symbol && !(words >> rest) && symbol == name && address.rfind("0x", 0) == 0)
            return u32(std::stoul(address, nullptr, 16));
    }
    ADD_FAILURE() << name << " is not in " << VX_DEMO_MAP;
    return 0;
}

// Where text stands in the loaded program (loaded at 0x80010000).
u32 demo_text(const std::string &text) {
    std::ifstream in(VX_DEMO_PROGRAM, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), {});
    const std::size_t at = image.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? 0 : 0x80010000u + u32(at);
}

unsigned long long json_number(const std::string &reply, const std::string &key) {
    const std::size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? ~0ull : std::strtoull(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

std::string json_text(const std::string &reply, const std::string &key) {
    const std::string head = "\"" + key + "\":\"";
    const std::size_t at = reply.find(head);
    if (at == std::string::npos) return {};
    return reply.substr(at + head.size(), reply.find('"', at + head.size()) - at - head.size());
}

// An installed user package, enabled as the launcher leaves it: its folder
// under mods/installed and its selection in mods/state.toml.
void install_package(const fs::path &mods, const std::string &id, const std::string &body) {
    const fs::path folder = mods / "installed" / id / "1.0.0";
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.toml") << "format_version = 11\nid = \"" << id
                                            << "\"\nversion = \"1.0.0\"\nname = \"Test\"\n[[target]]\ngame_id = \"*\"\n"
                                               "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                                            << body;
    std::ofstream(mods / "state.toml") << "format_version = 2\n[[package]]\nid = \"" << id
                                       << "\"\nversion = \"1.0.0\"\nenabled = true\n[[feature]]\npackage_id = \"" << id
                                       << "\"\nid = \"main\"\nenabled = true\n";
}

// One run of a program (the executable or the probe) from a copy in its own
// folder, booting the demo from its disc with the debug server on.
class DemoRun {
public:
    DemoRun(const std::string &name, const char *program) {
        dir_ = vx_test_process_dir("vx_entry_e2e_") / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        program_ = copy_program(program, dir_);
        port_ = debug_free_port();
    }
    const fs::path &dir() const { return dir_; }

    void start(const std::vector<std::string> &env, const std::string &game = VX_DEMO_GAME) {
        std::vector<std::string> all = {"PATH=/usr/bin:/bin", "HOME=" + dir_.string(), "SDL_AUDIO_DRIVER=dummy",
                                        "PSX_DEBUG_SERVER=1"};
        all.insert(all.end(), env.begin(), env.end());
        child_ = ChildProcess(start_child({program_.string(), "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--game",
                                           game, "--headless", "--debug-port", std::to_string(port_)},
                                          all, dir_, dir_ / "out.txt", dir_ / "err.txt"));
    }
    std::string request(const std::string &line) const { return debug_exchange(port_, line + "\n"); }
    // The demo's frame word, 0xFFFFFFFF while the server does not answer.
    u32 frame_word() const {
        const std::string reply =
            request("{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"" + hex_address(kFrameWord) + "\",\"count\":1}");
        const std::size_t at = reply.find("\"words\":[\"0x");
        return at == std::string::npos ? 0xFFFFFFFFu : u32(std::stoul(reply.substr(at + 12, 8), nullptr, 16));
    }
    // Until the demo has counted `frames` more frames than `from`.
    bool wait_frames(u32 from, u32 frames, int seconds) const {
        for (int i = 0; i < seconds * 20; ++i) {
            const u32 now = frame_word();
            if (now != 0xFFFFFFFFu && now >= from + frames) return true;
            ::usleep(50000);
        }
        return false;
    }
    // Booted: the demo counts frames past its first ones.
    bool booted() const { return wait_frames(0, 10, kBootSeconds); }
    std::string out() const { return child_read_file(dir_ / "out.txt"); }
    std::string err() const { return child_read_file(dir_ / "err.txt"); }
    ~DemoRun() {
        if (!child_.started()) return;
        request("{\"cmd\":\"quit\",\"id\":99}");
        EXPECT_EQ(child_.wait_exit(60), 0) << out() << err();
    }

private:
    fs::path dir_, program_;
    int port_ = 0;
    ChildProcess child_;
};

}  // namespace dirty_ram_entry_e2e_test

using namespace dirty_ram_entry_e2e_test;

// The plan's trigger is the game's entry, which the demo's loader jumps to.
TEST(InterpretedEntries, AUserPackagesGuardedWriteLandsWhenTheDemoBoots) {
    const u32 title = demo_text(kTitle);
    ASSERT_NE(title, 0u);
    const std::string original = hex_of(std::string(kTitle).substr(0, 8));
    const std::string modded = hex_of("MODDED!!");
    const struct {
        const char *name;
        std::string expected;
        std::string ram;
        std::string line;
        bool on_stdout;
    } cases[] = {
        {"guard_matches", original, modded, "vexilcast: applied mod plan ", true},
        {"guard_differs", hex_of("VEXILCAZ"), original,
         " rejected at " + hex_address(title + 7) + " (expected-byte guard failed; booting unmodified)\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DemoRun run(c.name, VX_VEXILCAST_EXE);
        install_package(run.dir() / "mods", "test.title",
                        "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + hex_address(title) +
                            "\nexpected = \"" + c.expected + "\"\nreplace = \"" + modded + "\"\n");
        run.start({});
        ASSERT_TRUE(run.booted()) << run.out() << run.err();
        const std::string ram = run.request("{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"" + hex_address(title) +
                                            "\",\"len\":8}");
        EXPECT_EQ(json_text(ram, "hex"), c.ram) << ram;
        EXPECT_NE((c.on_stdout ? run.out() : run.err()).find(c.line), std::string::npos) << run.out() << run.err();
        EXPECT_EQ(run.out().find("reapplied"), std::string::npos) << "no savestate was loaded";
    }
}

// wait_vblank, called once a frame: an entry hook and a declining filter see
// each call once and the function waits for the vblank; a replacement that
// runs it leaves the wait out, so the demo draws many frames a vblank.
TEST(InterpretedEntries, APlugInsHooksOnADemoFunctionRunAtItsCalls) {
    const u32 wait_vblank = demo_function("wait_vblank");
    ASSERT_NE(wait_vblank, 0u);
    const struct {
        const char *mode;
        bool body_runs;
    } cases[] = {{"entry", true}, {"filter", true}, {"replacement", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        DemoRun run(c.mode, VX_ENTRY_HOOK_PROBE);
        install_package(run.dir() / "mods", "test.hooks", "[[plugin]]\nfeature = \"main\"\nid = \"probe.hooks\"\n");
        run.start({std::string("VX_PROBE_MODE=") + c.mode, "VX_PROBE_TARGET=" + hex_address(wait_vblank),
                   "VX_PROBE_WORD=" + hex_address(kFrameWord)});
        ASSERT_TRUE(run.booted()) << run.out() << run.err();
        const auto counter = [](const std::string &reply, const std::string &name) {
            const std::size_t at = reply.find("\"name\":\"" + name + "\"");
            return at == std::string::npos ? 0ull : json_number(reply.substr(at), "count");
        };
        const std::string before = run.request("{\"cmd\":\"mod_counters\",\"id\":3}");
        const u32 first = run.frame_word();
        // Host frames for the ratio; guest frames bound the wait either way.
        ASSERT_TRUE(run.wait_frames(first, 60, kWaitSeconds));
        const std::string after = run.request("{\"cmd\":\"mod_counters\",\"id\":4}");
        const u32 last = run.frame_word();
        const unsigned long long frames = last - first;
        const unsigned long long calls = counter(after, "probe.calls") - counter(before, "probe.calls");
        const unsigned long long host = json_number(after, "frame") - json_number(before, "frame");
        // The four reads are not one moment; without the wait more frames pass between two.
        EXPECT_NEAR(double(calls), double(frames), c.body_runs ? 3.0 : 3.0 + frames / 10.0) << before << after;
        EXPECT_EQ(counter(after, "probe.repeats"), 0u) << "never two calls in one frame";
        if (c.body_runs) EXPECT_LE(frames, host + 3) << "one frame a vblank: the function waited";
        else EXPECT_GT(frames, 3 * host) << "no wait: the replacement ran in place of the body";
    }
}

// PSX_FNTRACE_ARM names three of the demo's functions, and a translation
// table holds the title that draw_text is called with once a frame.
TEST(InterpretedEntries, ArmedTracesAndTheTranslationSeeTheDemosFunctionEntries) {
    const std::map<std::string, u32> functions = {{"wait_vblank", demo_function("wait_vblank")},
                                                  {"gpu_show", demo_function("gpu_show")},
                                                  {"draw_text", demo_function("draw_text")}};
    DemoRun run("trace", VX_VEXILCAST_EXE);
    const fs::path game = run.dir() / "game";
    fs::create_directories(game / "translations");
    fs::copy_file(VX_DEMO_GAME, game / "game.toml");
    std::ofstream(game / "translations" / "title.toml")
        << "[[entry]]\nsrc_hex = \"" << hex_of(kTitle) << "\"\nen = \"VEXILCAST DEMO - TRANSLATED\"\n";
    std::string armed;
    for (const auto &[name, address] : functions) armed += (armed.empty() ? "" : ",") + hex_address(address);
    run.start({"PSX_FNTRACE_ARM=" + armed, "PSX_LANG=en"}, (game / "game.toml").string());
    ASSERT_TRUE(run.booted()) << run.out() << run.err();
    const std::string stats_before = run.request("{\"cmd\":\"xlate\",\"id\":5}");
    const u32 first = run.frame_word();
    ASSERT_TRUE(run.wait_frames(first, 40, kWaitSeconds));
    const std::string stats_after = run.request("{\"cmd\":\"xlate\",\"id\":6}");
    const u32 last = run.frame_word();

    const std::string dump = run.request("{\"cmd\":\"fntrace_dump\",\"id\":7,\"count\":4096}");
    std::map<u32, int> records;
    for (std::size_t at = dump.find("\"target\":\""); at != std::string::npos; at = dump.find("\"target\":\"", at + 1))
        ++records[u32(std::stoul(dump.substr(at + 10, 10), nullptr, 16))];
    for (const auto &[name, address] : functions) EXPECT_GE(records[address], 40) << name << "\n" << dump.substr(0, 600);
    EXPECT_EQ(records.size(), functions.size()) << "only the armed functions";
    EXPECT_NEAR(records[functions.at("draw_text")], 3.0 * records[functions.at("gpu_show")], 3.0)
        << "three lines of text a frame";

    const unsigned long long hits = json_number(stats_after, "hits") - json_number(stats_before, "hits");
    EXPECT_NEAR(double(hits), double(last - first), 3.0) << stats_before << stats_after;
}
