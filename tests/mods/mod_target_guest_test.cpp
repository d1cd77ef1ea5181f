// A mod for the guest program mod_target, built by a Python script into
// .zorbel archives, installed, selected, committed without a disc and
// activated, then run the way the dispatcher runs a game: its RAM writes land
// at the game's entry, its plugin's guest function answers the game, and
// savestates in the real container bring the plan back in or refuse it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "cpu_state.h"
#include "guest_game_run.h"
#include "mod_live_options.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "mod_services.h"
#include "psx_memory.h"
#include "savestate.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_target_guest_test {

namespace fs = std::filesystem;

#if defined(VX_GUEST_MOD_TARGET_BIN) && defined(VX_PYTHON3)

constexpr u32 kLoad = 0x80010000u;
constexpr u32 kArmed = 0x4D4F4421u;
constexpr u32 kFunctionArgument = 7;
enum Result { ARMED_WORD, SPEED, GUARD_HALF, LIMIT, FUNCTION, RESULT_COUNT };

struct Built {
    std::map<std::string, std::string> fingerprints;  // by archive name
    std::map<std::string, u32> places;
    fs::path dir;
};

// The script runs once per process.
const Built &built() {
    static const Built result = [] {
        Built b;
        b.dir = vx_test_process_dir("vx_mod_target_");
        const fs::path listing = b.dir / "built.txt";
        const std::string command = std::string(VX_PYTHON3) + " " + VX_MAKE_MOD_TARGET + " " +
                                    VX_GUEST_MOD_TARGET_BIN + " " + b.dir.string() + " > " + listing.string();
        EXPECT_EQ(guarded_system(command), 0) << command;
        std::ifstream in(listing);
        std::string name, value;
        while (in >> name >> value) {
            if (name.find(".zorbel") != std::string::npos) b.fingerprints[name] = value;
            else b.places[name] = u32(std::stoul(value, nullptr, 16));
        }
        return b;
    }();
    return result;
}

u32 place(const char *name) { return built().places.at(name); }

std::string hex_address(u32 address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
}

// The test plugin's guest function: v0 = 3 * a0 + 1. It may file one
// savestate request, serviced at the game's next poll point.
int s_save_slot = -1, s_load_slot = -1, s_activations = 0;
// What the guest function saw of its own option, through the plugin services.
std::string s_seen_speed;
void register_plugin() {
    mod_register_guest_function_plugin("mod.target.fn", 0x8F000100u, [](CPUState *ctx, u32) {
        ctx->gpr[2] = 3 * ctx->gpr[4] + 1;
        char speed[16];
        s_seen_speed = psx_mod_current_option_value("speed", speed, sizeof speed) ? speed : "";
        psx_mod_counter_add("mod.target.fn.calls", 1);
        if (s_save_slot >= 0) savestate_request_save(s_save_slot);
        if (s_load_slot >= 0) savestate_request_load(s_load_slot);
        s_save_slot = s_load_slot = -1;
    });
    mod_register_activation_plugin("mod.target.fn", [] { ++s_activations; });
    psx_mod_register_option_changed_plugin("mod.target.fn", [](const char *option, const char *) -> s32 {
        return std::strcmp(option, "speed") == 0;
    });
}

// A runtime under `root` with `archive` installed (none: no mods), its
// feature selected and its plan committed without a disc.
void commit(const fs::path &root, const std::string &archive) {
    register_plugin();
    const fs::path mods = root / "mods";
    fs::remove_all(root);
    fs::create_directories(mods);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS-00001", place("entry"), {}, &error)) << error;
    ModPackageManager &manager = state().manager;
    if (!archive.empty()) {
        std::string id;
        ASSERT_TRUE(manager.install_archive(built().dir / archive, &id, nullptr, &error)) << error;
        ASSERT_EQ(id, "mod.target");
        ASSERT_TRUE(manager.set_feature_enabled("mod.target", "main", true, &error)) << error;
    }
    ASSERT_TRUE(mod_runtime_commit({}, &error, true)) << error;
}

struct TargetRun {
    std::vector<u32> results;
    std::vector<u8> image;
    std::string out, err;
};

fs::path s_states;
int s_start_save = -1, s_start_load = -1;

// Session start as the host does it: savestates with the plan's scope and the
// restore callback, then the mod runtime's hooks and the plugins' activation.
void attach_session() {
    savestate_reset();
    savestate_configure(s_states.c_str(), 1, kLoad, nullptr, 0);
    std::string scope, error;
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    EXPECT_EQ(savestate_set_content_scope(scope.c_str()), 1);
    static const SavestateFrontend frontend = {nullptr, nullptr, [] { mod_runtime_on_savestate_loaded(); }};
    savestate_set_frontend(&frontend);
    savestate_attach_core_hooks(guest_game_cpu());
    mod_runtime_attach_core_hooks();
    mod_runtime_activate_plugins();
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    if (s_start_save >= 0) EXPECT_EQ(savestate_request_save(s_start_save), 1);
    if (s_start_load >= 0) EXPECT_EQ(savestate_request_load(s_start_load), 1);
}

TargetRun run_target() {
    TargetRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.results = guest_game_run(VX_GUEST_MOD_TARGET_BIN, guest_game_plain_run(attach_session),
                                 RESULT_COUNT);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    const auto size = fs::file_size(VX_GUEST_MOD_TARGET_BIN);
    const u8 *ram = memory_get_ram_ptr() + (kLoad & 0x1FFFFFu);
    run.image.assign(ram, ram + size);
    s_start_save = s_start_load = -1;
    savestate_set_frontend(nullptr);
    return run;
}

TargetRun run_committed(const std::string &archive, int start_save = -1, int start_load = -1) {
    commit(built().dir / ("root_" + archive), archive);
    s_start_save = start_save;
    s_start_load = start_load;
    return run_target();
}

// The bytes the plan changes, ascending: the two immediates of the LUI/ORI
// pair, the armed word and the u16 field.
std::vector<u32> owned_addresses() {
    std::vector<u32> owned;
    for (u32 i : {0u, 1u, 4u, 5u}) owned.push_back(place("limit") + i);
    for (u32 i = 0; i < 4; ++i) owned.push_back(place("armed") + i);
    for (u32 i : {2u, 3u}) owned.push_back(place("sparse") + i);
    EXPECT_LT(place("limit"), place("armed")) << "code before data";
    return owned;
}

// Ascending.
std::vector<u32> differing(const std::vector<u8> &a, const std::vector<u8> &b) {
    std::vector<u32> at;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) at.push_back(kLoad + u32(i));
    return at;
}

std::size_t count(const std::string &text, const std::string &line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

const std::vector<u32> kUnmodded = {0, 0x4030, 0x2010, 0x12345678u, 0};
const std::vector<u32> kModded = {kArmed, 0xBEEF, 0x2010, 0x00C0FFEEu, 3 * kFunctionArgument + 1};

u64 counter_value(const char *name) {
    const char *names[kModCounterCapacity] = {};
    u64 values[kModCounterCapacity] = {};
    const int n = std::min(psx_mod_counters_snapshot(names, values, nullptr, kModCounterCapacity, nullptr),
                           kModCounterCapacity);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(names[i], name) == 0) return values[i];
    return 0;
}

#endif

}  // namespace mod_target_guest_test

using namespace mod_target_guest_test;

TEST(ModTargetGuest, PlanAppliedAtTheEntryOrRejectedWhole) {
#if !defined(VX_GUEST_MOD_TARGET_BIN) || !defined(VX_PYTHON3)
    GTEST_SKIP() << "guest toolchain or Python not available";
#else
    s_states = built().dir / "states_plan";
    const std::string fp = built().fingerprints.at("mod_target.zorbel");
    const std::string fp_off = built().fingerprints.at("mod_target_guard_off.zorbel");

    const TargetRun plain = run_committed("");
    EXPECT_EQ(plain.results, kUnmodded);
    EXPECT_EQ(plain.out.find("applied mod plan"), std::string::npos) << plain.out;

    s_activations = 0;
    const TargetRun modded = run_committed("mod_target.zorbel");
    EXPECT_EQ(state().committed.fingerprint, fp) << "the script's canonical text";
    EXPECT_EQ(s_activations, 1);
    EXPECT_EQ(count(modded.out, "vexilcast: applied mod plan " + fp + "\n"), 1u) << modded.out << modded.err;
    EXPECT_EQ(modded.results, kModded);
    EXPECT_EQ(differing(plain.image, modded.image), owned_addresses());

    // Info-ZIP's archive of the same package makes the same plan.
    commit(built().dir / "root_infozip", "mod_target_infozip.zorbel");
    EXPECT_EQ(state().committed.fingerprint, fp);

    const TargetRun off = run_committed("mod_target_guard_off.zorbel");
    EXPECT_EQ(state().committed.fingerprint, fp_off);
    EXPECT_EQ(count(off.err, "vexilcast: mod plan " + fp_off + " rejected at " + hex_address(place("sparse")) +
                                 " (expected-byte guard failed; booting unmodified)\n"),
              1u)
        << off.err;
    EXPECT_EQ(off.out.find("applied mod plan"), std::string::npos);
    EXPECT_EQ(off.results, kUnmodded);
    EXPECT_EQ(off.image, plain.image);
#endif
}

TEST(ModTargetGuest, SavestateRestoresBringThePlanBackOrRefuseIt) {
#if !defined(VX_GUEST_MOD_TARGET_BIN) || !defined(VX_PYTHON3)
    GTEST_SKIP() << "guest toolchain or Python not available";
#else
    s_states = built().dir / "states_restore";
    fs::remove_all(s_states);
    const std::string fp = built().fingerprints.at("mod_target.zorbel");
    const std::string fp_off = built().fingerprints.at("mod_target_guard_off.zorbel");
    const std::string reapplied = "vexilcast: reapplied mod plan " + fp + " after savestate restore\n";
    const TargetRun plain = run_committed("");

    // Saved before the trigger (slot 0), loaded after it: the writes go in again.
    s_load_slot = 0;
    const TargetRun before = run_committed("mod_target.zorbel", 0);
    EXPECT_EQ(count(before.out, reapplied), 1u) << before.out << before.err;
    EXPECT_LT(before.out.find("vexilcast: applied mod plan " + fp), before.out.find(reapplied)) << before.out;
    EXPECT_EQ(before.results, kModded);
    EXPECT_EQ(differing(plain.image, before.image), owned_addresses());

    // Saved after it (slot 1), loaded before it in a fresh run: the final image passes.
    s_save_slot = 1;
    run_committed("mod_target.zorbel");
    ASSERT_EQ(savestate_slot_exists(1), 1);
    const TargetRun fresh = run_committed("mod_target.zorbel", -1, 1);
    EXPECT_EQ(count(fresh.out, reapplied), 1u) << fresh.out << fresh.err;
    EXPECT_EQ(fresh.out.find("vexilcast: applied mod plan"), std::string::npos) << "the entry is behind the restore";
    EXPECT_EQ(fresh.results, kModded);

    // A plan with one guard byte changed refuses the same state.
    const TargetRun refused = run_committed("mod_target_guard_off.zorbel", -1, 1);
    EXPECT_EQ(count(refused.err, "vexilcast: mod plan " + fp_off + " rejected after savestate restore at " +
                                     hex_address(place("sparse")) + " (expected-byte guard failed)\n"),
              1u)
        << refused.out << refused.err;
    EXPECT_EQ(refused.out.find("reapplied"), std::string::npos);
#endif
}

// The in-game menu's live change reaches the plugin's own reads while the
// game runs, and its counter counts the game's calls.
TEST(ModTargetGuest, PluginReadsItsLiveOptionAndCountsInTheRunningGame) {
#if !defined(VX_GUEST_MOD_TARGET_BIN) || !defined(VX_PYTHON3)
    GTEST_SKIP() << "guest toolchain or Python not available";
#else
    s_states = built().dir / "states_services";
    const u64 calls = counter_value("mod.target.fn.calls");
    s_seen_speed.clear();
    const TargetRun stored = run_committed("mod_target.zorbel");
    EXPECT_EQ(stored.results, kModded);
    EXPECT_EQ(s_seen_speed, std::to_string(0xBEEF)) << "the manifest default";
    const u64 per_run = counter_value("mod.target.fn.calls") - calls;
    EXPECT_GT(per_run, 0u);

    commit(built().dir / "root_live", "mod_target.zorbel");
    EXPECT_EQ(psx_mod_set_option_live("mod.target", "main", "speed", "70000"), 0) << "above the option's max";
    ASSERT_EQ(psx_mod_set_option_live("mod.target", "main", "speed", "1234"), 1);
    const TargetRun live = run_target();
    EXPECT_EQ(s_seen_speed, "1234");
    EXPECT_EQ(live.results[FUNCTION], 3 * kFunctionArgument + 1);
    EXPECT_EQ(counter_value("mod.target.fn.calls"), calls + 2 * per_run) << "the same calls again";
#endif
}
