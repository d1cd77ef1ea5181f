// The road of one overlay through the staged test toolchain: interpreted
// runs leave their evidence in the capture file, the compiler publishes a
// library, each function is shadow-diffed against the interpreter until it
// has passed, then runs natively; a write over the code withdraws it, a
// miscompiling toolchain is caught, and a second start loads the cached
// library on demand without compiling.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "autocompile.h"
#include "cpu_state.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_lockstep.h"
#include "fntrace.h"
#include "interp_test_util.h"
#include "memory.h"
#include "mips_asm.h"
#include "overlay_capture.h"
#include "overlay_lib_fixture.h"
#include "overlay_loader.h"
#include "overlay_road_program.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace overlay_road_test {

using namespace mips;

constexpr const char *kGame = "ROAD";
constexpr u32 STOP = 0x80100F00u;
using namespace overlay_road;

class OverlayRoad : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = vx_test_process_dir("vx_overlay_road_") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(base_);
        fs::create_directories(base_ / "work");
        std::ofstream(base_ / "game.toml") << "[game]\nname = \"Road\"\nid = \"" << kGame << "\"\n";
        for (const char *v : {"PSX_NATIVE_BLOCK", "PSX_OVERLAY_NATIVE_OFF", "PSX_OVERLAY_DIFF_ADDR", "VXG_MISCOMPILE"})
            unsetenv(v);
        setenv("PSX_OVERLAY_DIFF", "1", 1);
        autocompile_reset();
        interp_reset_machine(&ctx);
        ASSERT_TRUE(backend_.start());
        g_psx_cps_mode = 0;
        overlay_loader_set_load_freeze(0);
        overlay_capture_clear_all_evidence();
        overlay_capture_reset_for_boot();
        g_fntrace_game_started = 1;
        g_overlay_region_floor = 0x80000;
        ASSERT_EQ(overlay_capture_set_path((base_ / "overlay_captures.json").c_str()), 1);
        overlay_capture_configure_history(0, nullptr, nullptr);
        overlay_capture_set_enabled(1);
        load_overlay();
        // The overlay arrives the way the CD-ROM DMA reports it.
        overlay_capture_before_dma(OVL, OVL_BYTES);
        overlay_capture_on_dma(OVL, OVL_BYTES, memory_get_ram_ptr() + (OVL & 0x1FFFFFu));
    }
    void TearDown() override {
        unsetenv("PSX_OVERLAY_DIFF");
        unsetenv("VXG_MISCOMPILE");
        autocompile_reset();
        overlay_capture_wait_pending();
        overlay_capture_set_enabled(0);
        overlay_capture_reset_for_boot();
        overlay_capture_clear_all_evidence();
        g_fntrace_game_started = 0;
        overlay_loader_init("", "", 0);
        overlay_fixture::Backend::stop();
    }
    fs::path root(const char *name = "cache") { return base_ / name; }
    // The command the start-up worker builds for the staged toolchain.
    void configure(const fs::path &cache) {
        autocompile_set_cache_paths(cache.c_str(), overlay_capture_path());
        autocompile_configure_argv(toolchain_command(VX_OVERLAY_TOOLCHAIN, overlay_capture_path(), base_ / "game.toml", cache),
                                   (base_ / "work").c_str());
    }
    // Polls as the host frame does until the run is collected.
    void compile() {
        ASSERT_EQ(autocompile_request(), 1);
        ASSERT_TRUE(overlay_fixture::autocompile_run_to_end()) << "the run never ended";
    }
    Json::Value status() {
        static char buffer[16384];
        autocompile_status_json(buffer, sizeof buffer);
        Json::Value v;
        std::istringstream in(buffer);
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr)) << buffer;
        return v;
    }
    u32 call(u32 entry, u32 a0, u32 a1, u32 a2 = 0) {
        std::memset(ctx.gpr, 0, sizeof ctx.gpr);
        ctx.gpr[A0] = a0;
        ctx.gpr[A1] = a1;
        ctx.gpr[A2] = a2;
        ctx.gpr[RA] = STOP;
        ctx.gpr[29] = 0x801FF000u;
        ctx.pc = 0;
        EXPECT_EQ(dirty_ram_dispatch(&ctx, entry, STOP), 1);
        EXPECT_EQ(ctx.pc, STOP);
        return ctx.gpr[V0];
    }
    // One round of both functions, checked against what the guest code computes.
    void round(u32 n) {
        const u32 words = n % 16;
        EXPECT_EQ(call(MIX, DATA, words, OUT), mix_expected(words)) << n;
        EXPECT_EQ(ram_word(OUT), mix_expected(words)) << n;
        const u32 b = n % 5 == 0 ? 0u : n * 977u;
        EXPECT_EQ(call(MULDIV, 0x12345u + n * 31337u, b), muldiv_expected(0x12345u + n * 31337u, b)) << n;
    }
    // Interpreted runs, then the capture and a compile run into cache.
    void capture_and_compile(const fs::path &cache) {
        overlay_loader_init(cache.c_str(), kGame, 0);
        for (u32 n = 0; n < 3; ++n) round(n);
        overlay_capture_write_json();
        configure(cache);
        compile();
    }

    fs::path base_;
    CPUState ctx{};
    overlay_fixture::Backend backend_;
};

TEST_F(OverlayRoad, CapturedCompiledDiffedThenNative) {
    capture_and_compile(root());
    const Json::Value s = status();
    ASSERT_EQ(s["shard_ok"].asInt(), 1) << s["output_tail"].asString();
    EXPECT_EQ(s["fails"].asInt(), 0) << s["output_tail"].asString();
    ASSERT_EQ(overlay_loader_registered_count(), 2) << s["output_tail"].asString();
    const u64 native_before = overlay_loader_stats().native_dispatches;
    for (u32 n = 3; n < 3 + 32; ++n) round(n);
    const OverlayShadowCounters &shadow = overlay_loader_shadow_counters();
    EXPECT_EQ(shadow.calls, 64u);
    EXPECT_EQ(shadow.skipped, 0u);
    ASSERT_EQ(shadow.divergences, 0u) << "kind " << overlay_loader_divergence(0)->kind << " index "
                                      << overlay_loader_divergence(0)->index << " native "
                                      << overlay_loader_divergence(0)->reg_native << " interp "
                                      << overlay_loader_divergence(0)->reg_interp;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(overlay_loader_candidate(i)->diff_passes, 32u);
    EXPECT_EQ(overlay_loader_stats().native_dispatches, native_before);
    for (u32 n = 35; n < 60; ++n) round(n);
    EXPECT_EQ(shadow.calls, 64u);
    EXPECT_EQ(overlay_loader_stats().native_dispatches, native_before + 50);

    // New bytes over the code withdraw both functions until the old ones return.
    const u32 word = ram_word(MIX + 16);
    psx_write_word(MIX + 16, subu(V0, V0, T0));
    psx_write_word(MULDIV + 28, addu(V0, V0, T0));
    EXPECT_EQ(call(MIX, DATA, 1, OUT), u32(0u - 0x9E3779B9u) ^ (u32(0u - 0x9E3779B9u) << 3));
    EXPECT_EQ(overlay_loader_stats().native_dispatches, native_before + 50) << "interpreted";
    EXPECT_EQ(overlay_loader_stats().invalidations, 1u);
    psx_write_word(MIX + 16, word);
    psx_write_word(MULDIV + 28, subu(V0, V0, T0));
    round(7);
    EXPECT_EQ(overlay_loader_stats().native_dispatches, native_before + 52);
}

// Entered inside mix (CPS mode's range candidates), the library continues at
// that instruction; it cannot resume in a delay slot, which the interpreter runs.
TEST_F(OverlayRoad, ALibraryContinuesAtAResumeEntryAndRefusesADelaySlot) {
    capture_and_compile(root());
    ASSERT_EQ(overlay_loader_registered_count(), 2) << status()["output_tail"].asString();
    overlay_loader_set_diff_mode(0);
    g_psx_cps_mode = 1;
    const auto resume = [&](u32 address, u32 done, u32 left) {
        std::memset(ctx.gpr, 0, sizeof ctx.gpr);
        ctx.gpr[V0] = mix_expected(done);
        ctx.gpr[A0] = DATA + 4 * done;
        ctx.gpr[A1] = left;
        ctx.gpr[A2] = OUT;
        ctx.gpr[RA] = STOP;
        ctx.gpr[29] = 0x801FF000u;
        ctx.pc = 0;
        psx_write_word(OUT, 0);
        EXPECT_EQ(dirty_ram_dispatch(&ctx, address, STOP), 1);
        EXPECT_EQ(ctx.pc, STOP);
        return ram_word(OUT);
    };
    u64 refused = 0;
    overlay_loader_bad_entry_stats(nullptr, nullptr, &refused);
    const u64 native = overlay_loader_stats().native_dispatches;
    // At the loop's load after 5 of 12 words.
    EXPECT_EQ(resume(MIX + 12, 5, 7), mix_expected(12));
    EXPECT_EQ(overlay_loader_stats().native_dispatches, native + 1);
    // In the loop branch's delay slot after the last word.
    EXPECT_EQ(resume(MIX + 36, 12, 0), mix_expected(12));
    EXPECT_EQ(overlay_loader_stats().native_dispatches, native + 1) << "interpreted";
    u32 pc = 0;
    u64 count = 0;
    overlay_loader_bad_entry_stats(nullptr, &pc, &count);
    EXPECT_EQ(count, refused + 1);
    EXPECT_EQ(pc, MIX + 36);
    g_psx_cps_mode = 0;
}

TEST_F(OverlayRoad, AMiscompilingToolchainIsCaughtAndTheGuestKeepsItsResults) {
    setenv("VXG_MISCOMPILE", "addu", 1);
    capture_and_compile(root("bad"));
    ASSERT_EQ(overlay_loader_registered_count(), 2) << status()["output_tail"].asString();
    for (u32 n = 3; n < 40; ++n) round(n);
    EXPECT_EQ(overlay_loader_shadow_counters().divergences, 2u);
    ASSERT_EQ(overlay_loader_divergence_count(), 2);
    // mix stores its wrong sum: the replay's store leaves the trace; muldiv returns it.
    EXPECT_EQ(overlay_loader_divergence(0)->addr, MIX & 0x1FFFFFFFu);
    EXPECT_EQ(overlay_loader_divergence(0)->kind, 16);
    EXPECT_EQ(overlay_loader_divergence(0)->trace_kind, LS_MISMATCH_WRITE_VAL);
    EXPECT_EQ(overlay_loader_divergence(1)->addr, MULDIV & 0x1FFFFFFFu);
    EXPECT_EQ(overlay_loader_divergence(1)->kind, 2);
    EXPECT_EQ(overlay_loader_divergence(1)->reg, int(V0));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(overlay_loader_candidate(i)->interpret_only, 1);
    EXPECT_EQ(overlay_loader_stats().native_dispatches, 0u);
}

TEST_F(OverlayRoad, ASecondStartLoadsTheCachedLibraryOnDemand) {
    capture_and_compile(root());
    ASSERT_EQ(status()["shard_ok"].asInt(), 1);
    autocompile_reset();
    unsetenv("PSX_OVERLAY_DIFF");
    overlay_loader_init(root().c_str(), kGame, 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0) << "nothing loaded before it is needed";
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 2);
    round(4);
    EXPECT_EQ(overlay_loader_library_count(), 1);
    EXPECT_EQ(overlay_loader_stats().native_dispatches, 2u);
    EXPECT_EQ(status()["runs"].asInt(), 0) << "nothing compiled";
}

}  // namespace overlay_road_test
