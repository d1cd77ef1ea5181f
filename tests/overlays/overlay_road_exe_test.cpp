// The road of one overlay through the executable: headless, a game.toml with
// the overlay cache on and the staged test toolchain beside the program. A
// guest program reads an overlay from a test disc by DMA and calls two of its
// functions many times; automatic capture writes the capture file, the
// compiler publishes a library, both functions pass their shadow diffs and
// then run natively, and the program's results are those of a run with the
// cache off. Its tail reads other code over the overlay (the candidates are
// withdrawn) and the first code back. The debug server tells the program when
// to stop calling. With every guest address interpreted, the capture's
// dispatch entries are where the interpreter's long runs yielded, so the
// toolchain compiles the functions from those places.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config_loader.h"
#include "debug/debug_test_client.h"
#include "guest_abi.h"
#include "host/child_run.h"
#include "mkdisc.h"
#include "overlay_calls.h"
#include "overlay_road_program.h"
#include "psx_types.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace overlay_road_exe_test {

using namespace overlay_road;

constexpr int GUEST_RETURNED = 0;
constexpr const char *kGameId = "OVLCALLS";
// Rounds of a run that ends by itself: a few frames, far from the first
// sample of automatic capture (120 frames or two seconds), and long enough
// for the interpreter's runs to yield inside the overlay, where the cached
// library is loaded.
constexpr u32 kFixedRounds = 4000;

u32 fold(u32 hash, u32 word) { return (hash ^ word) * 16777619u; }

// One round of the guest program over the first code or the other.
u32 expected_round_hash(bool other) {
    u32 hash = 2166136261u;
    for (u32 n = 0; n < OVL_CALLS_DATA_WORDS; ++n) {
        const u32 a = 0x12345u + n * 31337u, b = n % 5 ? n * 977u : 0;
        const u32 mixed = mix_expected(n, other);
        hash = fold(fold(hash, mixed), mixed);
        hash = fold(hash, muldiv_expected(a, b, other));
    }
    return hash;
}

// One sector of OVL.BIN: the two functions, the data mix reads, the round count.
std::vector<u8> sector(bool other, u32 rounds) {
    std::vector<u32> words(512, 0);
    const std::vector<u32> mix = mix_code(other), muldiv = muldiv_code(other);
    std::copy(mix.begin(), mix.end(), words.begin());
    std::copy(muldiv.begin(), muldiv.end(), words.begin() + (OVL_CALLS_MULDIV - OVL_CALLS_BASE) / 4);
    for (u32 i = 0; i < OVL_CALLS_DATA_WORDS; ++i) words[(OVL_CALLS_DATA - OVL_CALLS_BASE) / 4 + i] = data_word(i);
    words[(OVL_CALLS_ROUNDS - OVL_CALLS_BASE) / 4] = rounds;
    std::vector<u8> bytes(2048);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

Json::Value parse(const std::string &text) {
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &value, &errors)) ADD_FAILURE() << errors << ": " << text.substr(0, 400);
    return value;
}

Json::Value read_json(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

// A file's identity and age: equal after a run that did not replace it.
std::pair<ino_t, long long> stamp(const fs::path &path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_ino, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

struct Finished {
    int code = -1;
    std::vector<u32> results;  // the program's result words
    Json::Value shadow;        // the shadow dump once the tail had run
    Json::Value report;        // the run report's overlay loader section
    std::string out;
};

class OverlayRoadExe : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VX_GUEST_OVERLAY_CALLS_ROM
        GTEST_SKIP() << "guest toolchain not available";
#else
        root_ = vx_test_process_dir("vx_overlay_road_exe_") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        bin_ = root_ / "bin";
        exe_ = copy_program(VX_VEXILCAST_EXE, bin_);
        fs::copy(VX_OVERLAY_TOOLCHAIN, bin_ / "overlay_toolchain",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        told_ = disc("told", 0);
        fixed_ = disc("fixed", kFixedRounds);
#endif
    }

    fs::path disc(const std::string &name, u32 rounds) {
        std::vector<u8> code = sector(false, rounds);
        const std::vector<u8> other = sector(true, rounds);
        code.insert(code.end(), other.begin(), other.end());
        const fs::path cue = root_ / (name + ".cue");
        std::string message;
        EXPECT_TRUE(mkdisc::write_disc(cue, "OVLCALLS", {{"OVL.BIN", code}}, message)) << message;
        return cue;
    }

    fs::path game(bool cache) {
        const fs::path path = root_ / (cache ? "game.toml" : "game_nocache.toml");
        std::ofstream(path) << "[game]\nname = \"Overlay calls\"\nid = \"" << kGameId
                            << "\"\nexe = \"OVL.BIN\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                               "text_size = \"0x1000\"\nstack_base = \"0x801FEF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n"
                               "[runtime]\noverlay_cache = "
                            << (cache ? "true" : "false") << "\noverlay_region_floor = \"0x80010000\"\n";
        return path;
    }

    // Starts the program; it serves the debug server on port_.
    void start(bool cache, const fs::path &cue, std::vector<std::string> env) {
        port_ = debug_free_port();
        // The test toolchain cannot compute the configuration hash that names
        // the cache folder; it is handed over as the toolchain expects it.
        const fs::path toml = game(cache);
        const u32 config_hash = VexilCastV4::overlay_codegen_config_hash(VexilCastV4::load_game_config(toml));
        env.insert(env.end(), {"PATH=/usr/bin:/bin", "HOME=" + root_.string(), "SDL_AUDIO_DRIVER=dummy",
                               "PSX_DEBUG_SERVER=1", "VXG_CONFIG_HASH=" + std::to_string(config_hash)});
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char *value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        fs::remove(root_ / "psx_cps_exit_trace.json");
        fs::remove(root_ / "psx_last_run_report.json");
        exit_code_ = -2;
        run_ = ChildProcess(start_child({exe_.string(), "--headless", "--bios", VX_GUEST_OVERLAY_CALLS_ROM, "--disc",
                                         cue.string(), "--game", toml.string(), "--debug-port", std::to_string(port_)},
                                        env, root_, root_ / "stdout.txt", root_ / "stderr.txt"));
    }

    Json::Value request(const std::string &cmd, const std::string &fields = "") {
        const std::string reply = debug_exchange(port_, "{\"cmd\":\"" + cmd + "\",\"id\":1" + fields + "}\n");
        if (reply.empty() || reply.rfind("<no connection>", 0) == 0) return Json::Value();
        return parse(reply);
    }

    u32 result_word(int index) {
        char fields[64];
        std::snprintf(fields, sizeof fields, ",\"addr\":\"0x%08X\",\"count\":1",
                      GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + index));
        const Json::Value reply = request("mem_words", fields);
        if (!reply["words"].isArray() || reply["words"].empty()) return 0;
        return u32(std::stoul(reply["words"][0].asString(), nullptr, 16));
    }

    void control(u32 value) {
        char fields[64];
        std::snprintf(fields, sizeof fields, ",\"addr\":\"0x%08X\",\"val\":\"0x%X\"", OVL_CALLS_CONTROL, value);
        EXPECT_TRUE(request("write_ram", fields)["ok"].asBool());
    }

    // Polls every 50 ms for up to `seconds`; false when the time ran out or
    // the program ended.
    bool wait_for(const std::function<bool()> &done, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline || ended()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    Json::Value shadow() { return request("overlay_shadow_dump")["shadow"]; }

    bool ended() {
        if (exit_code_ == -2 && run_.ended()) exit_code_ = run_.wait_exit(0);
        return exit_code_ != -2;
    }

    // Once `ready` holds (checked while the program calls), the program runs
    // its tail and ends; what it left behind.
    Finished finish(const std::function<bool()> &ready, int seconds = 120) {
        Finished f;
        EXPECT_TRUE(wait_for([&] { return result_word(OVL_CALLS_R_STATE) == 1; }, 30)) << "the program never called";
        EXPECT_TRUE(wait_for(ready, seconds)) << "still waiting; shadow " << shadow().toStyledString();
        control(1);
        EXPECT_TRUE(wait_for([&] { return result_word(OVL_CALLS_R_STATE) == 2; }, 60)) << "the tail never ended";
        f.shadow = shadow();
        control(2);
        return collect(f);
    }

    Finished collect(Finished f = {}) {
        f.code = ended() ? exit_code_ : run_.wait_exit(60);
        exit_code_ = f.code;
        f.out = child_read_file(root_ / "stdout.txt");
        EXPECT_EQ(f.code, GUEST_RETURNED) << f.out << child_read_file(root_ / "stderr.txt");
        const Json::Value trace = read_json(root_ / "psx_cps_exit_trace.json");
        if (!trace["stack"].isArray() || trace["stack"].size() < GUEST_RESULT_FIRST + OVL_CALLS_R_COUNT) {
            ADD_FAILURE() << "no exit trace with the result block";
            return f;
        }
        for (int i = 0; i < OVL_CALLS_R_COUNT; ++i)
            f.results.push_back(u32(std::stoul(trace["stack"][GUEST_RESULT_FIRST + i]["val"].asString(), nullptr, 16)));
        f.report = read_json(root_ / "psx_last_run_report.json")["overlay_loader"];
        return f;
    }

    // The results that do not depend on how long the program called.
    static std::vector<u32> outcome(const Finished &f) {
        if (f.results.size() != size_t(OVL_CALLS_R_COUNT)) return {};
        return {f.results[OVL_CALLS_R_HASH], f.results[OVL_CALLS_R_HASH_B], f.results[OVL_CALLS_R_MISMATCH],
                f.results[OVL_CALLS_R_UNEXPECTED]};
    }

    static std::vector<u32> expected_outcome() { return {expected_round_hash(false), expected_round_hash(true), 0, 0}; }

    fs::path library_folder() {
        const fs::path gcc = bin_ / "cache" / kGameId / "gcc" / "linux-x64";
        if (!fs::is_directory(gcc)) return {};
        for (const auto &entry : fs::directory_iterator(gcc)) return entry.path();
        return {};
    }

    // The libraries and manifests of the cache's library folder (not the
    // loader's marker files) with their identity and age.
    std::map<fs::path, std::pair<ino_t, long long>> published() {
        std::map<fs::path, std::pair<ino_t, long long>> files;
        const fs::path folder = library_folder();
        if (folder.empty()) return files;
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".so" || entry.path().extension() == ".ranges")
                files[entry.path()] = stamp(entry.path());
        return files;
    }

    // The entries of the "F" lines of the overlay window's manifests.
    std::vector<u32> compiled_entries() {
        std::vector<u32> entries;
        char stem[16];
        std::snprintf(stem, sizeof stem, "%08x_", OVL_CALLS_BASE & 0x1FFFFFFFu);
        for (const auto &file : published()) {
            const std::string name = file.first.filename().string();
            if (name.rfind(stem, 0) != 0 || file.first.extension() != ".ranges") continue;
            std::ifstream in(file.first);
            std::string tag, entry;
            while (in >> tag >> entry)
                if (tag == "F") entries.push_back(u32(std::stoul(entry, nullptr, 16)));
        }
        return entries;
    }

    // Both functions have compiled code.
    bool both_compiled() {
        bool mix = false, muldiv = false;
        for (const u32 entry : compiled_entries()) {
            mix |= entry >= OVL_CALLS_MIX && entry < OVL_CALLS_MULDIV;
            muldiv |= entry >= OVL_CALLS_MULDIV && entry < OVL_CALLS_MULDIV + 0x80u;
        }
        return mix && muldiv;
    }

    fs::path root_, bin_, exe_, told_, fixed_;
    int port_ = 0;
    ChildProcess run_;
    int exit_code_ = -2;  // -2 while the program runs
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

#ifdef VX_GUEST_OVERLAY_CALLS_ROM

// Each compiled function is diffed 32 times against the interpreter, then
// runs natively; the shadow never diverges.
TEST_F(OverlayRoadExe, CapturedCompiledDiffedNativeWithdrawnAndLoadedAgainOnTheSecondStart) {
    start(true, told_, {"PSX_OVERLAY_DIFF=1"});
    const Finished on = finish([&] {
        const Json::Value s = shadow();
        return both_compiled() && s["shadow_calls"].asUInt() - s["skipped_device"].asUInt() >= 64;
    });
    EXPECT_TRUE(has(on.out, "vexilcast: gcc tier using bundled toolchain (")) << on.out;
    EXPECT_TRUE(has(on.out, "vexilcast: overlay autocompile enabled (gcc); cache=")) << on.out;
    EXPECT_EQ(outcome(on), expected_outcome());
    EXPECT_TRUE(fs::exists(bin_ / "overlay_captures.json"));
    ASSERT_TRUE(both_compiled()) << "published entries: " << compiled_entries().size();

    EXPECT_EQ(on.shadow["diff_mode"].asInt(), 1);
    EXPECT_EQ(on.shadow["divergences"].asUInt(), 0u) << on.shadow.toStyledString();
    // The tail's first and last stretch ran natively.
    EXPECT_GE(on.report["disp_native"].asUInt64(), 256u) << on.report.toStyledString();
    // The other code read over both functions withdrew their candidates; the
    // first code read back brought them back.
    EXPECT_GE(on.report["invalidations"].asUInt(), 2u) << on.report.toStyledString();
    EXPECT_GE(on.report["revalidations"].asUInt(), 1u) << on.report.toStyledString();

    // The same program with the cache off.
    start(false, told_, {});
    const Finished off = finish([] { return true; });
    EXPECT_EQ(outcome(off), outcome(on));
    EXPECT_EQ(off.report["active"].asInt(), 0);
    EXPECT_EQ(off.report["disp_native"].asUInt64(), 0u);

    // A second start finds the library in the cache when the code is first
    // dispatched, runs it and compiles nothing.
    const auto before = published();
    start(true, fixed_, {});
    const Finished again = collect();
    EXPECT_EQ(outcome(again), expected_outcome());
    ASSERT_EQ(again.results.size(), size_t(OVL_CALLS_R_COUNT));
    EXPECT_EQ(again.results[OVL_CALLS_R_ROUNDS], kFixedRounds);
    EXPECT_GE(again.report["loads"].asUInt(), 1u) << again.report.toStyledString();
    EXPECT_GE(again.report["disp_native"].asUInt64(), 256u) << again.report.toStyledString();
    EXPECT_EQ(published(), before) << "nothing was published again";
}

TEST_F(OverlayRoadExe, AMiscompilingToolchainIsCaughtByTheDiffAndTheResultsStay) {
    const auto diverged_in_both = [](const Json::Value &records) {
        bool mix = false, muldiv = false;
        for (const Json::Value &record : records) {
            const u32 at = u32(std::stoul(record["addr"].asString(), nullptr, 16)) | 0x80000000u;
            mix |= at >= OVL_CALLS_MIX && at < OVL_CALLS_MULDIV;
            muldiv |= at >= OVL_CALLS_MULDIV && at < OVL_CALLS_MULDIV + 0x80u;
        }
        return mix && muldiv;
    };
    start(true, told_, {"PSX_OVERLAY_DIFF=1", "VXG_MISCOMPILE=addu"});
    const Finished bad = finish([&] { return diverged_in_both(shadow()["records"]); });
    EXPECT_EQ(outcome(bad), expected_outcome()) << "the guest keeps the interpreter's results";
    EXPECT_TRUE(diverged_in_both(bad.shadow["records"])) << bad.shadow.toStyledString();
    EXPECT_EQ(bad.shadow["divergences"].asUInt(), bad.shadow["records"].size()) << "each candidate diverged once";
}

#endif

}  // namespace overlay_road_exe_test
