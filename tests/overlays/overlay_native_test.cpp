// Native overlay functions: libraries checked against their manifests and
// registered as candidates, publication, validation against live RAM, the
// dispatcher running them in place of the interpreter, and the phase sampler
// seeing them run.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cpu_state.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "interp_test_util.h"
#include "memory.h"
#include "mips_asm.h"
#include "overlay_lib_fixture.h"
#include "overlay_loader.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "test_temp_dir.h"
#include "span_recorder.h"

namespace fs = std::filesystem;

namespace overlay_native_test {

using namespace mips;

// Each test plants guest code in RAM, builds a small native library with a manifest that hashes
// those bytes, and then checks when the loader registers it and when dispatch prefers it to the
// interpreter. Guest code has to be planted before the manifest is written or a record is made, as
// the CRC is taken from RAM at that moment. Libraries arrive by a direct load, by publication, or
// on demand from a cache folder that init has scanned. The later tests cover the warming of
// library images on another thread and the phase sampler. The fixture gives each test a fresh
// folder and a reset machine, while loader settings and counters are global.
constexpr const char *kGame = "GAME";
constexpr u32 CODE = 0x80100000u;
constexpr u32 SELFMOD = 0x80101000u;
// regs places this address in the return register, and the dispatches pass it as their stop
// address, so a planted function that returns to it ends the run.
constexpr u32 STOP = 0x80100F00u;
constexpr u32 A0 = 4, V0 = 2, V1 = 3, RA = 31;

// A guest function the interpreter runs and its native twin: v0 = a0 + 5, then
// a data word the function never executes but is compiled against.
void plant_add5(u32 at) { put_words(at, {addiu(V0, A0, 5), jr(RA), nop(), 0x00000044u}); }

// The interpreter leaves the return address as the continuation; so does the twin.
constexpr const char *kAdd5 = "ctx->gpr[2] = ctx->gpr[4] + 5; ctx->pc = ctx->gpr[31];";

using overlay_fixture::Fn;
using overlay_fixture::Lib;
using overlay_fixture::Manifest;
using overlay_fixture::Rec;
using overlay_fixture::library_source;
using overlay_fixture::write_manifest;

// The 16 bytes cover three instructions and the data word behind them. A write at offset 12
// therefore invalidates the native version although no instruction changes.
Rec add5_record(u32 at) { return {at, {{at, 16}}}; }

// A blank machine with the dispatcher's hooks, and a cache root of the test's own.
class NativeOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = vx_test_process_dir("vx_overlay_native_") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Leftovers of an earlier run would be picked up by the scan in init and change the
        // counts, so the test's folder is emptied first.
        fs::remove_all(base_);
        root_ = base_ / "cache";
        fs::create_directories(build());
        // One test sets two of these switches and leaves them set. Clearing them here, before any
        // init, keeps them from reaching the test that runs next.
        for (const char *v : {"PSX_NATIVE_BLOCK", "PSX_OVERLAY_NATIVE_OFF", "PSX_RUNTIME_PERF_DIAG"}) unsetenv(v);
        interp_reset_machine(&ctx);
        ASSERT_TRUE(backend_.start());
        g_psx_cps_mode = 0;
        overlay_loader_set_load_freeze(0);
    }
    void TearDown() override {
        g_psx_cps_mode = 0;
        overlay_loader_init("", "", 0);
        overlay_fixture::Backend::stop();
    }
    // The folder name contains the running loader's codegen hash, so it is computed instead of
    // written out. On-demand tests depend on it: a library in a differently named folder would not
    // stand for a current build.
    fs::path build(const char *tier = "gcc") {
        char name[64];
        std::snprintf(name, sizeof name, "cg18_%08x_gc%08x_f2", overlay_loader_codegen_hash(), 0u);
        return root_ / kGame / tier / "linux-x64" / name;
    }
    void init() { overlay_loader_init(root_.c_str(), kGame, 0); }
    // The manifest goes next to the library under the same name with the extension .ranges, and a
    // null m leaves it out. A failed compile is reported with EXPECT because ASSERT cannot be used
    // in a function that returns a value; the path is returned either way.
    fs::path library(const fs::path &so, const Lib &lib, const Manifest *m) {
        EXPECT_TRUE(overlay_fixture::compile(base_ / "src", library_source(lib), so, "")) << so;
        if (m) {
            fs::path ranges = so;
            write_manifest(ranges.replace_extension(".ranges"), *m);
        }
        return so;
    }
    // The usual pair: one add5 function at `at`.
    fs::path add5_library(const std::string &name, u32 at, const fs::path &folder = {}) {
        Manifest m;
        m.records = {add5_record(at)};
        Lib lib;
        lib.functions = {{at, kAdd5}};
        return library((folder.empty() ? build() : folder) / name, lib, &m);
    }
    // Every register is cleared before a run so that results left by the previous one cannot
    // satisfy a check. Register 29 is the stack pointer and points into RAM.
    void regs(u32 a0) {
        std::memset(ctx.gpr, 0, sizeof ctx.gpr);
        ctx.gpr[A0] = a0;
        ctx.gpr[RA] = STOP;
        ctx.gpr[29] = 0x801FF000u;
        ctx.pc = 0;
    }
    const OverlayLoaderStats &stats() { return overlay_loader_stats(); }

    fs::path base_, root_;
    CPUState ctx{};
    overlay_fixture::Backend backend_;
};

TEST_F(NativeOverlay, RefusedLibrariesNameTheirFaultAndKeepTheirFiles) {
    plant_add5(CODE);
    plant_add5(CODE + 0x100);
    init();
    struct Case {
        const char *name;
        Lib lib;
        bool manifest;
        Manifest m;
        std::string expect;  // %s: the library path, %m: the manifest path
    };
    Lib good;
    good.functions = {{CODE, kAdd5}};
    // Each variant changes one aspect of a library or manifest that would otherwise load, so the
    // message names the check under test and not an earlier one.
    Lib abi = good;
    abi.abi = 0x20022u;
    Lib pair_export = good;
    pair_export.pair_export = true;
    pair_export.pair = 0x1234;
    Lib no_init = good;
    no_init.init = false;
    Lib no_flush = good;
    no_flush.flush = false;
    Manifest plain;
    plain.records = {add5_record(CODE)};
    Manifest kseg1 = plain;
    kseg1.segment = "A0000000";
    // The entry is given in the KSEG1 view while the range stays at its KSEG0 address, and both
    // name the same physical bytes. The refusal comes from the segment line, since the library
    // lies in the ordinary folder.
    kseg1.records = {{0xA0100000u, {{CODE, 16}}}};
    Manifest paired = plain;
    paired.has_pair = true;
    paired.pair = 0x1234;
    Manifest other_pair = plain;
    other_pair.has_pair = true;
    other_pair.pair = 0x9999;
    Manifest two = plain;
    two.records.push_back(add5_record(CODE + 0x100));
    const std::vector<Case> cases = {
        {"00100000_00000001.so", good, false, {}, "no/empty manifest %m — DLL left to interpreter"},
        {"00100000_00000002.so", good, true, kseg1,
         "manifest %m names segment 0xA0000000, not its directory's 0x80000000 -- DLL left to interpreter"},
        {"00100000_00000003.so", abi, true, plain,
         "ABI/flavor mismatch: dll=0x20022 runtime=0x20023 — rejecting without pathname deletion: %s"},
        {"00100000_00000004.so", good, true, paired,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"00100000_00000005.so", pair_export, true, plain,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"00100000_00000006.so", pair_export, true, other_pair,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"00100000_00000007.so", no_init, true, plain, "no overlay_init in %s"},
        {"00100000_00000008.so", good, true, two,
         "manifest/export mismatch in %s: missing func_80100100 -- rejecting whole DLL"},
        {"00100000_00000009.so", no_flush, true, plain, "no ABI-v11 cycle flush export in %s"},
    };
    for (const Case &c : cases) {
        const fs::path so = library(build() / c.name, c.lib, c.manifest ? &c.m : nullptr);
        fs::path ranges = so;
        ranges.replace_extension(".ranges");
        std::string expect = c.expect;
        // Only the first placeholder of each kind is replaced, which is enough because no expected
        // message uses one twice.
        if (auto at = expect.find("%s"); at != std::string::npos) expect.replace(at, 2, so.string());
        if (auto at = expect.find("%m"); at != std::string::npos) expect.replace(at, 2, ranges.string());
        EXPECT_EQ(load_one_dll_impl(so.c_str(), nullptr), 0) << c.name;
        EXPECT_EQ(std::string(overlay_loader_last_msg()), expect) << c.name;
        // A refusal registers nothing, not even the functions that were in order. The files are
        // looked at too: the library stays, and a manifest exists exactly when the case wrote one.
        EXPECT_EQ(overlay_loader_registered_count(), 0) << c.name;
        EXPECT_TRUE(fs::exists(so)) << c.name;
        EXPECT_EQ(fs::exists(ranges), c.manifest) << c.name;
    }
    EXPECT_EQ(g_overlay_loader_candidates, 0);

    // The same library with a record for each export loads; an export without one only counts.
    Lib extra = good;
    // The second export has no manifest record, so there is no CRC to check it against. It is
    // counted and left out, while the recorded function still loads.
    extra.functions.push_back({0x8001A000u, kAdd5});
    const fs::path so = library(build() / "00100000_0000000A.so", extra, &plain);
    EXPECT_EQ(load_one_dll_impl(so.c_str(), nullptr), 1);
    EXPECT_EQ(overlay_loader_no_manifest_exports(), 1u);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "loaded " + so.string() + " -> 1 candidates (1 no-manifest)");
    EXPECT_EQ(overlay_loader_library_count(), 1);
}

TEST_F(NativeOverlay, AnIdenticalPairUnderAnotherPathIsAnAliasUnlessItsProvenanceIsUnknown) {
    plant_add5(CODE);
    init();
    for (const char *provenance : {"hosted-v1", "something-else"}) {
        // The second round uses a different pair number, 0x78 after 0x77, so its libraries cannot
        // be taken for aliases of those loaded in the first round.
        const bool known = std::strcmp(provenance, "hosted-v1") == 0;
        Manifest m;
        m.has_pair = true;
        m.pair = known ? 0x77 : 0x78;
        m.provenance = provenance;
        m.records = {add5_record(CODE)};
        Lib lib;
        lib.pair_export = true;
        lib.pair = m.pair;
        lib.functions = {{CODE, kAdd5}};
        // The loader is not restarted between rounds, so counts are relative. The first round goes
        // from 0 to 1 because the second path is an alias; the next goes from 1 to 3 because both
        // libraries are registered.
        const int before = overlay_loader_registered_count();
        const fs::path first = library(build() / (known ? "00100000_000000A1.so" : "00100000_000000B1.so"), lib, &m);
        const fs::path second =
            library(build() / "sub" / (known ? "00100000_000000A2.so" : "00100000_000000B2.so"), lib, &m);
        EXPECT_EQ(load_one_dll_impl(first.c_str(), nullptr), 1) << provenance;
        if (known) {
            // An alias returns -1, which keeps it apart from both a refusal (0) and a number of
            // new candidates.
            EXPECT_EQ(load_one_dll_impl(second.c_str(), nullptr), -1);
            EXPECT_EQ(std::string(overlay_loader_last_msg()),
                      "validated duplicate overlay pair in " + second.string() + " -- reusing canonical candidate bundle");
            EXPECT_EQ(overlay_loader_registered_count(), before + 1);
            EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
        } else {
            EXPECT_EQ(load_one_dll_impl(second.c_str(), nullptr), 1);
            EXPECT_EQ(overlay_loader_registered_count(), before + 2);
        }
    }
}

// Filler candidates only take up table slots. The function fails the test if one is ever
// dispatched.
void never_runs(CPUState *) { ADD_FAILURE() << "a filler candidate ran"; }

TEST_F(NativeOverlay, AShortfallRefusesTheWholeLibraryAndSuppressesItsEntry) {
    // Builds a library of n functions placed 16 bytes apart, exactly the size of one planted
    // function, so that their ranges touch without overlapping.
    auto many = [&](const char *name, int n, u32 at) {
        Manifest m;
        Lib lib;
        for (int i = 0; i < n; ++i) {
            const u32 e = at + u32(i) * 16;
            plant_add5(e);
            m.records.push_back(add5_record(e));
            lib.functions.push_back({e, kAdd5});
        }
        return library(build() / name, lib, &m);
    };
    const fs::path ten = many("00120000_00000010.so", 10, 0x80120000u);
    const fs::path eight = many("00130000_00000008.so", 8, 0x80130000u);
    init();
    // The library has to be known to the cache before the load, because the suppressed flag
    // checked below is kept in its cache entry. This is why both libraries are built before init.
    ASSERT_GE(overlay_loader_cache_find(ten.c_str()), 0);
    OverlayManifestRecord filler{};
    filler.range_count = 1;
    filler.range_len[0] = 4;
    filler.valid = 1;
    // The table holds 32768 candidates, so 32760 fillers leave 8 slots. The entries are 4 bytes
    // apart, which gives every filler an address of its own.
    for (int i = 0; i < 32760; ++i) {
        filler.entry = filler.range_start[0] = 0x80200000u + u32(i) * 4;
        ASSERT_GE(overlay_loader_register_candidate(&filler, never_runs, 0, 0), 0);
    }
    const u64 overflow = overlay_loader_candidate_overflow();
    EXPECT_EQ(load_one_dll_impl(ten.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + ten.string() +
                  " (10 manifest candidates, 8 slots remain); native coverage is falling back to the interpreter");
    // The overflow grows by all 10 functions and not by the 2 that do not fit, because the library
    // is refused as a whole. The library with 8 functions then fills the table exactly.
    EXPECT_EQ(overlay_loader_candidate_overflow(), overflow + 10);
    EXPECT_EQ(overlay_loader_cache_entry(overlay_loader_cache_find(ten.c_str()))->suppressed, 1);
    EXPECT_EQ(overlay_loader_registered_count(), 32760);
    EXPECT_EQ(load_one_dll_impl(eight.c_str(), nullptr), 8);
    EXPECT_EQ(overlay_loader_registered_count(), 32768);
}

TEST_F(NativeOverlay, PublicationTakesOnlyLibrariesInsideTheRootAndWaitsOutAFreeze) {
    plant_add5(CODE);
    const fs::path outside = add5_library("00100000_000000C1.so", CODE, base_ / "outside");
    fs::create_directories(build());
    // The link sits inside the cache and has a proper name and its own copy of the manifest, while
    // its target lies outside. The refusal must then come from where the file really is, not from
    // a missing manifest.
    fs::create_symlink(outside, build() / "00100000_000000C2.so");
    fs::copy_file(outside.string().substr(0, outside.string().size() - 3) + ".ranges", build() / "00100000_000000C2.ranges");
    const fs::path odd = add5_library("notalibrary.so", CODE);
    const fs::path good = add5_library("00100000_000000C3.so", CODE);
    // The fixture has not called init yet, so a library that is accepted later is refused here.
    EXPECT_EQ(overlay_loader_prepare_published(good.c_str()), nullptr) << "not while the loader is inactive";
    init();
    EXPECT_EQ(overlay_loader_prepare_published((build() / "00100000_000000C2.so").c_str()), nullptr);
    EXPECT_EQ(overlay_loader_prepare_published(odd.c_str()), nullptr);
    EXPECT_EQ(overlay_loader_prepare_published(""), nullptr);

    OverlayPublished *held = overlay_loader_prepare_published(good.c_str());
    ASSERT_NE(held, nullptr);
    overlay_loader_set_load_freeze(1);
    // A freeze that begins between prepare and commit still holds: the commit returns 0 and
    // registers nothing. The test then prepares the library anew and does not pass the old pointer
    // a second time.
    EXPECT_EQ(overlay_loader_commit_published(held), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    overlay_loader_set_load_freeze(0);
    held = overlay_loader_prepare_published(good.c_str());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(held), 1);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(good.c_str())), 0) << "already loaded";
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(NativeOverlay, DispatchRunsTheLibraryUntilItsGuardedBytesChange) {
    plant_add5(CODE);
    regs(10);
    // This run comes before any library exists, so it records what the interpreter produces. It is
    // copied because ctx is reused, and the native run must match it in every general register and
    // in pc.
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    const CPUState interpreted_run = ctx;

    const fs::path so = add5_library("00100000_00000001.so", CODE);
    init();
    ASSERT_EQ(load_one_dll_impl(so.c_str(), nullptr), 1);
    // Candidates are looked up by physical address, so the segment bits are masked off: 0x80100000
    // becomes 0x00100000.
    ASSERT_EQ(overlay_loader_is_candidate(CODE & 0x1FFFFFFFu), 1);
    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    EXPECT_EQ(stats().native_dispatches, 1u);
    EXPECT_EQ(std::memcmp(ctx.gpr, interpreted_run.gpr, sizeof ctx.gpr), 0);
    EXPECT_EQ(ctx.pc, interpreted_run.pc);
    EXPECT_EQ(stats().fast_validations, 1u);

    const u32 rehashes = stats().rehashes;
    // The changed byte is never executed, so the interpreter still returns 15. Only the counters
    // show that the native version was dropped.
    psx_write_byte(CODE + 12, 0x55);  // the data word
    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    EXPECT_EQ(stats().native_dispatches, 1u) << "interpreted";
    EXPECT_EQ(stats().rehashes, rehashes + 1);
    EXPECT_EQ(stats().invalidations, 1u);
    EXPECT_EQ(ctx.gpr[V0], 15u);

    // With the old byte back, the CRC matches again and the same candidate returns to use without
    // being loaded anew. That costs a second hash; the next dispatch follows no write and costs
    // none.
    psx_write_byte(CODE + 12, 0x44);
    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    EXPECT_EQ(stats().native_dispatches, 2u);
    EXPECT_EQ(stats().revalidations, 1u);
    EXPECT_EQ(stats().rehashes, rehashes + 2);
    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    EXPECT_EQ(stats().native_dispatches, 3u);
    EXPECT_EQ(stats().rehashes, rehashes + 2) << "clean pages need no CRC";
}

TEST_F(NativeOverlay, AWriteIntoTheRunningFunctionBlacklistsItForGood) {
    plant_add5(SELFMOD);
    Manifest m;
    m.records = {add5_record(SELFMOD)};
    Lib lib;
    // Writes the byte it already holds: the write itself is what counts.
    lib.functions = {{SELFMOD, "ctx->wb(0x8010100Cu, 0x44u); ctx->gpr[2] = ctx->gpr[4] + 5; ctx->pc = 0;"}};
    const fs::path so = library(build() / "00101000_00000001.so", lib, &m);
    init();
    ASSERT_EQ(load_one_dll_impl(so.c_str(), nullptr), 1);
    regs(1);
    // The library writes to 0x8010100C, offset 12 of its own 16-byte range, while it runs. The
    // running call is allowed to finish, and the blacklisting shows from the next dispatch on.
    ASSERT_EQ(dirty_ram_dispatch(&ctx, SELFMOD, STOP), 1);
    EXPECT_EQ(stats().native_dispatches, 1u);
    EXPECT_EQ(ctx.gpr[V0], 6u) << "the running function completes";
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00101000 (write 0x0010100C)");
    EXPECT_EQ(overlay_loader_candidate(0)->state, 2);
    EXPECT_EQ(stats().selfmod_entries, 1u);
    // The bytes are the same as before, so a CRC check would still pass. The blacklist alone keeps
    // the function interpreted from here on.
    EXPECT_EQ(ram_word(SELFMOD + 12), 0x00000044u);
    regs(1);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, SELFMOD, STOP), 1);
    EXPECT_EQ(stats().native_dispatches, 1u) << "interpreted from now on";
    EXPECT_EQ(ctx.gpr[V0], 6u);
}

TEST_F(NativeOverlay, ASegmentRunsOnlyTheLibrariesOfItsOwnFolder) {
    plant_add5(CODE);
    Lib lib;
    lib.functions = {{CODE, "ctx->gpr[3] = 0x80; ctx->pc = 0;"}};
    Manifest m;
    m.records = {add5_record(CODE)};
    const fs::path kseg0 = library(build() / "00100000_00000001.so", lib, &m);
    init();
    ASSERT_EQ(load_one_dll_impl(kseg0.c_str(), nullptr), 1);
    regs(0);
    // The address reaches the same physical bytes as the loaded library through the other segment.
    // A lookup by physical address alone would wrongly run the KSEG0 version here.
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0xA0100000u), 0) << "no seg-kseg1 candidate";
    EXPECT_EQ(stats().seg_interpreted, 1u);

    Lib lib1;
    lib1.functions = {{0xA0100000u, "ctx->gpr[3] = 0xA0; ctx->pc = 0;"}};
    Manifest m1;
    m1.segment = "A0000000";
    m1.records = {{0xA0100000u, {{CODE, 16}}}};
    // The file name is the same as for the first library, and only the seg-kseg1 folder, matched
    // by the manifest's segment line, tells them apart. The marks 0xA0 and 0x80 show which of the
    // two ran.
    const fs::path kseg1 = library(build() / "seg-kseg1" / "00100000_00000001.so", lib1, &m1);
    ASSERT_EQ(load_one_dll_impl(kseg1.c_str(), nullptr), 1);
    for (const auto &[address, mark] : {std::pair{0xA0100000u, 0xA0u}, std::pair{CODE, 0x80u}}) {
        regs(0);
        EXPECT_EQ(overlay_loader_dispatch(&ctx, address), 1) << std::hex << address;
        EXPECT_EQ(ctx.gpr[V1], mark) << std::hex << address;
    }
    // The loop dispatched once through each view, yet the count is 1, so the ordinary KSEG0
    // dispatch is not included.
    EXPECT_EQ(stats().seg_native, 1u);
}

// Candidates registered straight from test functions, for the dispatch rules.
int g_runs = 0;
void counted(CPUState *c) {
    ++g_runs;
    c->pc = 0;
}
u32 g_resumed_at = 0;
void resumable(CPUState *c) {
    ++g_runs;
    // On entry pc holds the address to resume at, so it is saved before being set to 0 to report a
    // normal return.
    g_resumed_at = c->pc;
    c->pc = 0;
}
void bad_entry(CPUState *c) { psx_native_bad_entry(nullptr, 1, c->pc); }

using overlay_fixture::record_at;

TEST_F(NativeOverlay, RangeCandidatesServeResumeAddressesOnlyFromTheirLowestStart) {
    plant_add5(CODE);
    plant_add5(CODE + 0x100);
    plant_add5(CODE + 0x104);
    init();
    g_psx_cps_mode = 1;
    const OverlayManifestRecord exact = record_at(CODE, CODE, 16);
    // The entry lies 4 bytes above the start of its range, so the candidate is refused for resume
    // addresses: 0x108 is inside the range and still finds nothing.
    const OverlayManifestRecord offset = record_at(CODE + 0x104, CODE + 0x100, 16);
    OverlayManifestRecord stale = record_at(CODE + 0x200, CODE + 0x200, 8);
    // One flipped bit makes the CRC wrong for the bytes in RAM, so this candidate must not be
    // found even at its own entry.
    stale.crc ^= 1;
    const int first = overlay_loader_register_candidate(&exact, resumable, 0, 0);
    ASSERT_GE(overlay_loader_register_candidate(&offset, resumable, 0, 0), 0);
    ASSERT_GE(overlay_loader_register_candidate(&stale, resumable, 0, 0), 0);
    struct Case {
        u32 segment, address;
        int expect;
    } cases[] = {
        {0x80000000u, CODE & 0x1FFFFFFFu, first},       {0x80000000u, (CODE + 8) & 0x1FFFFFFFu, first},
        {0x80000000u, (CODE + 16) & 0x1FFFFFFFu, -1},   {0xA0000000u, (CODE + 8) & 0x1FFFFFFFu, -1},
        {0x80000000u, (CODE + 0x108) & 0x1FFFFFFFu, -1}, {0x80000000u, (CODE + 0x200) & 0x1FFFFFFFu, -1},
        {0x80000000u, 0x800000u, -1},
    };
    for (const Case &c : cases) {
        // Each lookup is made twice because the second may be answered from a cache, and misses
        // have to be remembered as correctly as hits. For the first candidate offset 8 is served,
        // while offset 16 is one past the end and gives -1.
        EXPECT_EQ(overlay_find_by_range(c.segment, c.address), c.expect) << std::hex << c.address;
        EXPECT_EQ(overlay_find_by_range(c.segment, c.address), c.expect) << "from the cache " << std::hex << c.address;
    }
    g_runs = 0;
    regs(0);
    EXPECT_EQ(overlay_loader_dispatch(&ctx, CODE + 8), 1);
    EXPECT_EQ(g_resumed_at, CODE + 8) << "the resume cell names the address";
    g_psx_cps_mode = 0;
    EXPECT_EQ(overlay_loader_dispatch(&ctx, CODE + 8), 0) << "without resume entries no range candidate runs";
    EXPECT_EQ(g_runs, 1);
}

TEST_F(NativeOverlay, TheBlocklistHoldsSixtyFourAddressesAndKeepsThemInterpreted) {
    plant_add5(CODE);
    init();
    const OverlayManifestRecord r = record_at(CODE, CODE, 16);
    ASSERT_GE(overlay_loader_register_candidate(&r, counted, 0, 0), 0);
    EXPECT_EQ(overlay_loader_native_block_add(CODE), 1u);
    // The returned number is the length of the list. Both addresses reduce to 0x00100000, so the
    // second add changes nothing.
    EXPECT_EQ(overlay_loader_native_block_add(0xA0100000u), 1u) << "the same physical address";
    g_runs = 0;
    regs(0);
    EXPECT_EQ(overlay_loader_dispatch(&ctx, CODE), 0);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    EXPECT_EQ(stats().would_run_native, 1u);
    for (u32 i = 1; i < 64; ++i) EXPECT_EQ(overlay_loader_native_block_add(0x80200000u + i * 4), i + 1);
    // The loop above fills the list to 64, so a new address is refused with 0xFFFFFFFF. An address
    // already on the list still returns 64, even when the list is full.
    EXPECT_EQ(overlay_loader_native_block_add(0x80300000u), 0xFFFFFFFFu);
    EXPECT_EQ(overlay_loader_native_block_add(0x80200004u), 64u);
    u32 list[4];
    // The return value is the full length, 64, although only the 4 entries that fit the buffer may
    // be written.
    EXPECT_EQ(overlay_loader_native_block_list(list, 4), 64);
    EXPECT_EQ(list[0], CODE & 0x1FFFFFFFu);
    overlay_loader_native_block_clear();
    EXPECT_EQ(overlay_loader_native_block_hits(), 0u);
    EXPECT_EQ(overlay_loader_dispatch(&ctx, CODE), 1);
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(overlay_loader_dispatch(&ctx, CODE), 0);
    EXPECT_EQ(g_runs, 1);
}

TEST_F(NativeOverlay, TheBlocklistAndTheNativeSwitchAreSeededFromTheEnvironment) {
    // The text mixes comma, space and tab as separators. The repeated address counts once and the
    // zero is dropped, which leaves two entries.
    setenv("PSX_NATIVE_BLOCK", "0x80100000, 0x80100000\t0 0x100", 1);
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    init();
    u32 list[4];
    EXPECT_EQ(overlay_loader_native_block_list(list, 4), 2);
    EXPECT_EQ(list[0], 0x00100000u);
    EXPECT_EQ(list[1], 0x100u);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
}

TEST_F(NativeOverlay, AKernelMissIsCachedUntilCodeIsWritten) {
    constexpr u32 K = 0x80000100u;
    plant_add5(K);
    init();
    regs(0);
    // Nothing is registered yet, so this dispatch misses and the miss is remembered. Registering a
    // candidate afterwards does not forget it; that takes a code write.
    EXPECT_EQ(overlay_loader_dispatch_seg(&ctx, K), 0);
    const OverlayManifestRecord r = record_at(K, K, 16);
    ASSERT_GE(overlay_loader_register_candidate(&r, counted, 0, 0), 0);
    g_runs = 0;
    EXPECT_EQ(overlay_loader_dispatch(&ctx, K), 0) << "the cached miss answers";
    overlay_loader_note_code_write();
    EXPECT_EQ(overlay_loader_dispatch(&ctx, K), 1);
    EXPECT_EQ(g_runs, 1);
}

TEST_F(NativeOverlay, ABadEntryFallsBackToTheInterpreter) {
    plant_add5(CODE);
    init();
    const OverlayManifestRecord r = record_at(CODE, CODE, 16);
    ASSERT_GE(overlay_loader_register_candidate(&r, bad_entry, 0, 0), 0);
    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    EXPECT_EQ(ctx.gpr[V0], 15u) << "the interpreter ran it";
    EXPECT_EQ(stats().native_dispatches, 0u);
    // The native function was entered, so it counts as a call, but it declined the entry and is
    // not a dispatch. The interpreter then computes 10 + 5 from registers the attempt left alone.
    EXPECT_EQ(stats().native_calls, 1u);
    // Flag and progress marker must both be back at zero, or a later native call could be taken
    // for another bad entry or for one still running.
    EXPECT_EQ(g_native_bad_entry, 0);
    EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
}

TEST_F(NativeOverlay, AfterARamRestoreEachCandidateIsCheckedOnce) {
    plant_add5(CODE);
    plant_add5(CODE + 0x100);
    init();
    for (u32 at : {CODE, CODE + 0x100}) {
        const OverlayManifestRecord r = record_at(at, at, 16);
        ASSERT_GE(overlay_loader_register_candidate(&r, counted, 0, 0), 0);
    }
    // The baseline is read after registration, so only hashes caused by the restore are counted.
    // Four dispatches over two rounds then cost two hashes, one for each candidate.
    const u32 rehashes = stats().rehashes;
    overlay_watch_invalidate_after_ram_restore();
    for (int round = 0; round < 2; ++round)
        for (u32 at : {CODE, CODE + 0x100}) EXPECT_EQ(overlay_loader_dispatch(&ctx, at), 1);
    EXPECT_EQ(stats().rehashes, rehashes + 2);
}

TEST(OverlayDelaySlots, BranchesNeedAnOrdinaryDelaySlotInsideTheRanges) {
    CPUState ctx{};
    interp_reset_machine(&ctx);
    struct Case {
        const char *what;
        std::vector<u32> words;
        u32 len;
        int expect;
    } cases[] = {
        {"plain function", {addiu(V0, A0, 5), jr(RA), nop()}, 12, 1},
        {"delay slot outside", {addiu(V0, A0, 5), jr(RA)}, 8, 0},
        {"jump in the delay slot", {jr(RA), j(0x80100000u), nop()}, 12, 0},
        {"branch in the delay slot", {beq(0, 0, 2), bne(1, 2, 1), nop()}, 12, 0},
        {"coprocessor branch", {0x45000001u, nop()}, 8, 0},
        {"branch-likely opcode", {0x50000001u, nop()}, 8, 0},
        {"unknown regimm", {i_type(1, 0, 2, 0), nop()}, 8, 0},
        {"unaligned length", {nop(), nop()}, 6, 0},
    };
    for (const Case &c : cases) {
        // Clearing first removes the words of the previous row. A zero word is a MIPS nop, so what
        // lies behind a short row is harmless filler and not an old branch.
        std::memset(memory_get_ram_ptr() + 0x100000, 0, 64);
        std::memcpy(memory_get_ram_ptr() + 0x100000, c.words.data(), c.words.size() * 4);
        const u32 start = 0x80100000u, len = c.len;
        // In the 12-byte row the jump at offset 4 has its delay slot at offset 8, inside the
        // range. Cut to 8 bytes, the range ends just before that slot and the answer becomes 0.
        EXPECT_EQ(ranges_delay_slots_hashed(&start, &len, 1), c.expect) << c.what;
    }
}

}  // namespace overlay_native_test

namespace overlay_native_test {

// Unlike the counted stub it also produces the function's result, because the interpreted caller
// goes on computing with it.
void add5_returns(CPUState *c) {
    ++g_runs;
    c->gpr[V0] = c->gpr[A0] + 5;
    c->pc = 0;
}

TEST_F(NativeOverlay, InterpretedCodeCallsIntoANativeFunction) {
    constexpr u32 CALLER = 0x80102000u;
    plant_add5(CODE);
    put_words(CALLER, {addiu(A0, 0, 10), jal(CODE), nop(), addiu(V1, V0, 1), jr(RA), nop()});
    init();
    const OverlayManifestRecord r = record_at(CODE, CODE, 16);
    ASSERT_GE(overlay_loader_register_candidate(&r, add5_returns, 0, 0), 0);
    g_runs = 0;
    // The argument register starts at 0, so the 10 must come from the caller's own first
    // instruction. The callee adds 5 and the caller 1, which gives 16.
    regs(0);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CALLER, STOP), 1);
    EXPECT_EQ(ctx.gpr[V1], 16u);
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(overlay_loader_call_unit_depth(), 0u) << "the call unit closes with the call";
    // With native execution off the same caller must reach the same 16, while the run count stays
    // at 1 because the interpreter steps through the callee.
    overlay_loader_set_native_exec(0);
    regs(0);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CALLER, STOP), 1);
    EXPECT_EQ(ctx.gpr[V1], 16u) << "the interpreter follows the callee";
    EXPECT_EQ(g_runs, 1);
}

}  // namespace overlay_native_test

namespace overlay_native_test {

TEST_F(NativeOverlay, ARescanWaitsOutAFreezeAndRetriesCachedMisses) {
    constexpr u32 K = 0x80000100u;
    plant_add5(K);
    init();
    // The library is written after init has scanned the folder, so only a rescan can find it.
    // During the freeze the rescan must leave the cache as it is.
    const fs::path so = add5_library("00000100_00000001.so", K);
    overlay_loader_set_load_freeze(1);
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_cache_find(so.c_str()), -1);
    overlay_loader_set_load_freeze(0);
    regs(0);
    EXPECT_EQ(overlay_loader_dispatch_seg(&ctx, K), 0);
    const OverlayManifestRecord r = record_at(K, K, 16);
    ASSERT_GE(overlay_loader_register_candidate(&r, counted, 0, 0), 0);
    g_runs = 0;
    overlay_loader_rescan();
    EXPECT_GE(overlay_loader_cache_find(so.c_str()), 0);
    EXPECT_EQ(overlay_loader_dispatch(&ctx, K), 1) << "a rescan drops cached misses";
    // The stub registered by hand ran, so the dispatch was served by an existing candidate once
    // the remembered miss was gone.
    EXPECT_EQ(g_runs, 1);
}

}  // namespace overlay_native_test

namespace overlay_native_test {

// A function whose native twin says which library it came from.
std::string tagged(u32 tag) { return "ctx->gpr[2] = " + std::to_string(tag) + "u; ctx->pc = ctx->gpr[31];"; }

// Writes an all-zero dirty bitmap. Tests call it before a load on demand because dirty pages below
// an address widen the region that is searched.
void clean_pages() {
    const u32 zero[DIRTY_RAM_PAGE_WORDS] = {};
    dirty_ram_set_bitmap_words(zero, DIRTY_RAM_PAGE_WORDS);
}

TEST_F(NativeOverlay, OnDemandLoadingPicksTierThenWriteTimeThenPathAndNeverRetriesAFailure) {
    struct Side {
        const char *tier;
        const char *name;  // %05X: the region's page address
        int age_s;         // seconds before now
        u32 region_offset = 0;
        bool broken = false;  // a manifest function the library does not export
    };
    struct Case {
        const char *what;
        std::vector<Side> sides;
        u32 expect_tag;  // 0: nothing loads
    };
    const std::vector<Case> cases = {
        {"gcc before tcc", {{"tcc", "%08X_00000001.so", 0}, {"gcc", "%08X_00000002.so", 50}}, 2},
        {"later write time", {{"gcc", "%08X_00000001.so", 50}, {"gcc", "%08X_00000002.so", 10}}, 2},
        {"equal times: path sorting last", {{"gcc", "%08X_00000009.so", 10}, {"gcc", "%08X_00000003.so", 10}}, 1},
        {"whole bundle from another region", {{"gcc", "%08X_00000001.so", 10, 0x40000}}, 1},
        {"a failed load", {{"gcc", "%08X_00000001.so", 10, 0, true}}, 0},
    };
    const auto now = fs::file_time_type::clock::now();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // The cases lie two pages apart, which keeps each one in a region of its own and stops its
        // libraries from competing with those of a neighbour.
        const u32 at = 0x80110000u + u32(k) * 0x2000u;
        plant_add5(at);
        for (std::size_t s = 0; s < cases[k].sides.size(); ++s) {
            const Side &side = cases[k].sides[s];
            char name[64];
            std::snprintf(name, sizeof name, side.name, (at & 0x1FFFFFFFu) + side.region_offset);
            Manifest m;
            m.records = {add5_record(at)};
            Lib lib;
            // The tag is the position in the sides list plus one, so the returned value names the
            // library that won and 0 is left to mean that nothing ran.
            lib.functions = {{at, tagged(u32(s) + 1)}};
            // A record without a matching export makes the loader refuse the whole library,
            // although the wanted function itself is fine.
            if (side.broken) m.records.push_back(add5_record(at + 0x100));
            const fs::path so = library(build(side.tier) / name, lib, &m);
            // Write times are set by hand because the order of compilation would decide them
            // otherwise. All are taken from one value of now, so two sides of equal age tie
            // exactly and the path has to decide.
            fs::last_write_time(so, now - std::chrono::seconds(side.age_s));
        }
    }
    init();
    // Init only reads what the folder offers. The dispatch gate still has to open, since a gate
    // closed for want of candidates would keep the first load from ever being tried.
    EXPECT_EQ(overlay_loader_registered_count(), 0) << "nothing loads before it is needed";
    EXPECT_EQ(g_overlay_loader_candidates, 1) << "lazy records open the dispatch gate";
    clean_pages();
    span_recorder::attach();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const u32 at = 0x80110000u + u32(k) * 0x2000u;
        regs(10);
        const int ran = overlay_loader_dispatch_seg(&ctx, at);
        EXPECT_EQ(ran, cases[k].expect_tag ? 1 : 0) << cases[k].what;
        if (cases[k].expect_tag) EXPECT_EQ(ctx.gpr[V0], cases[k].expect_tag) << cases[k].what;
    }
    span_recorder::detach();
    // Each on-demand load ran inside its span (the address as the value), each library load inside its own.
    const std::vector<u32> lazy = span_recorder::of_kind(PSX_SPAN_LAZY_LOAD);
    for (std::size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(std::count(lazy.begin(), lazy.end(), (0x80110000u + u32(k) * 0x2000u) & 0x1FFFFFFFu), 1)
            << cases[k].what;
    // The cases hold eight library files in all but only five loads took place, one per case, so
    // the losing side of each choice was never opened for registration.
    EXPECT_EQ(span_recorder::of_kind(PSX_SPAN_DLL_REGISTER).size(), cases.size());
    // The failed library stays failed: a fresh dispatch does not try it again.
    const u32 failed_at = 0x80110000u + 4 * 0x2000u;
    char name[64];
    std::snprintf(name, sizeof name, "%08X_00000001.so", failed_at & 0x1FFFFFFFu);
    const int failed = overlay_loader_cache_find((build() / name).c_str());
    ASSERT_GE(failed, 0);
    EXPECT_EQ(overlay_loader_cache_entry(failed)->load_failed, 1);
    // A load attempt would replace the last message, so the marker still being there shows that
    // none was made. The remembered miss is cleared as well, so that only the failed flag can be
    // what stops the retry.
    overlay_loader_note("marker");
    overlay_loader_clear_lazy_miss();
    regs(10);
    EXPECT_EQ(overlay_loader_dispatch_seg(&ctx, failed_at), 0);
    EXPECT_STREQ(overlay_loader_last_msg(), "marker");
}

TEST_F(NativeOverlay, ARegionRunsDownDirtyPagesToItsLimit) {
    init();
    const u32 floor = g_overlay_region_floor;
    struct Case {
        u32 floor, dirty_start, dirty_len, address, region;
    };
    const Case cases[] = {
        {0x20000u, 0x0u, 0x9000u, 0x8000u, 0x0u},           // the kernel area stops at page 0
        {0x20000u, 0xC000u, 0x5000u, 0x10800u, 0x10000u},   // below the floor: never under 0x10000
        {0x20000u, 0x1C000u, 0x8000u, 0x23000u, 0x20000u},  // a run across the floor stops at it
        {0x20000u, 0x21000u, 0x2000u, 0x23000u, 0x21000u},  // and ends where the pages are clean
        {0x20000u, 0x0u, 0x0u, 0x23456u, 0x23000u},
    };
    for (const Case &c : cases) {
        g_overlay_region_floor = c.floor;
        // Pages dirtied by the previous row would extend this row's run, and the list of checked
        // regions must hold this row's region alone, so both are cleared.
        clean_pages();
        if (c.dirty_len) dirty_ram_mark_executable_range(c.dirty_start, c.dirty_len);
        overlay_lazy_checked_clear();
        // No library exists, so the result is 0 in every row; the region that was searched is the
        // real outcome. With pages 0x21000 and 0x22000 dirty, address 0x23000 walks down through
        // both and stops at 0x21000 because 0x20000 is clean.
        EXPECT_EQ(try_load_region_impl(0x80000000u, c.address), 0);
        u32 region = 0xFFFFFFFFu;
        ASSERT_EQ(overlay_lazy_checked_regions(&region, 1), 1);
        EXPECT_EQ(region, c.region) << std::hex << c.address;
    }
    g_overlay_region_floor = floor;
}

TEST_F(NativeOverlay, TheFirstDispatchLoadsALibraryAndOtherBytesAreAMissUntilCodeIsWritten) {
    constexpr u32 OTHER = 0x80104000u;
    plant_add5(CODE);
    plant_add5(OTHER);
    const fs::path first = add5_library("00100000_00000001.so", CODE);
    add5_library("00104000_00000001.so", OTHER);
    // The manifest CRC was taken from the original bytes, so this change has to follow the
    // building of the library. The new instruction adds 7, and 17 proves that the guest's current
    // code ran.
    put_words(OTHER, {addiu(V0, A0, 7)});  // other bytes than the library was built from
    init();
    ASSERT_EQ(overlay_loader_registered_count(), 0);
    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
    EXPECT_EQ(stats().native_dispatches, 1u);
    EXPECT_EQ(ctx.gpr[V0], 15u);
    EXPECT_EQ(overlay_loader_library_count(), 1);

    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, OTHER, STOP), 1);
    EXPECT_EQ(ctx.gpr[V0], 17u) << "interpreted";
    EXPECT_EQ(overlay_loader_library_count(), 1);
    // With the list of searched regions emptied, its staying empty shows that the next dispatch
    // was answered by the cached miss and did not search again.
    overlay_lazy_checked_clear();
    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, OTHER, STOP), 1);
    EXPECT_EQ(overlay_lazy_checked_regions(nullptr, 0), 0) << "the miss is cached: no load is tried";

    // Putting the original instruction back makes the bytes match the manifest again. Being a code
    // write, it also drops the cached miss, so the next dispatch loads the second library.
    psx_write_word(OTHER, addiu(V0, A0, 5));
    regs(10);
    ASSERT_EQ(dirty_ram_dispatch(&ctx, OTHER, STOP), 1);
    EXPECT_EQ(overlay_loader_library_count(), 2);
    EXPECT_EQ(stats().native_dispatches, 2u);
    EXPECT_EQ(ctx.gpr[V0], 15u);
}

// A call the interpreter makes is run natively when a library not loaded yet
// names the target exactly in its manifest: the call loads it. A target no
// manifest names tries no load, and another view of a loaded entry is no call.
TEST_F(NativeOverlay, ACallFromTheInterpreterLoadsTheLibraryWhoseManifestNamesTheTarget) {
    constexpr u32 OTHER = 0x80104000u;
    plant_add5(CODE);
    plant_add5(OTHER);
    add5_library("00100000_00000001.so", CODE);
    init();
    ASSERT_EQ(overlay_loader_registered_count(), 0);
    const struct {
        const char *what;
        u32 target;
        int ran;
        int libraries;
    } cases[] = {
        {"named by a manifest: loaded and run", CODE, 1, 1},
        {"named by none: no load", OTHER, 0, 1},
        {"the loaded entry's other view", 0xA0100000u, 0, 1},
        {"the loaded entry again", CODE, 1, 1},
    };
    for (const auto &c : cases) {
        overlay_lazy_checked_clear();
        regs(10);
        EXPECT_EQ(overlay_loader_call_native(&ctx, c.target), c.ran) << c.what;
        if (c.ran) EXPECT_EQ(ctx.gpr[V0], 15u) << c.what;
        EXPECT_EQ(overlay_loader_library_count(), c.libraries) << c.what;
        // Because the list was emptied at the top of the row, a search made by this very call
        // would show up here. That tells a call that tried no load from one that tried and failed.
        if (!c.ran) EXPECT_EQ(overlay_lazy_checked_regions(nullptr, 0), 0) << c.what << ": no load was tried";
    }
}

// ---- Image warming ----

constexpr u32 BOOT = 0x80010000u;

// Waits for at most 5000 steps of a millisecond or more and then reports whether the queue
// emptied, so a stuck warming thread fails the test and does not hang it.
bool wait_warm() {
    for (int i = 0; i < 5000 && overlay_image_warm_pending() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return overlay_image_warm_pending() == 0;
}

TEST_F(NativeOverlay, WarmingFollowsItsSwitchAndGivesBackEveryHandle) {
    plant_add5(BOOT);
    const fs::path so = add5_library("00010000_00000001.so", BOOT);
    struct Case {
        const char *value;  // null: unset
        bool on;
    };
    for (const Case c : {Case{"no", false}, Case{"1", true}, Case{"N", false}, Case{"0", false}, Case{nullptr, true}}) {
        if (c.value) setenv("PSX_OVERLAY_IMAGE_WARM", c.value, 1);
        else unsetenv("PSX_OVERLAY_IMAGE_WARM");
        init();
        EXPECT_EQ(overlay_image_warm_enabled(), c.on ? 1 : 0) << (c.value ? c.value : "unset");
        // The states seen in this test are 0 for an empty slot, 1 for queued, 2 for an image held
        // open and 3 for cancelled. With warming on, the library is queued right after init but
        // not yet opened.
        EXPECT_EQ(overlay_image_warm_state(0), c.on ? 1 : 0) << (c.value ? c.value : "unset");
    }
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
    u64 opened0 = 0, closed0 = 0;
    // The handle counts run for the whole process, so the end of the test compares differences
    // from this point.
    overlay_image_warm_handle_counts(&opened0, &closed0);

    // Warmed, then the guest thread's own load gives the warm handle back.
    init();
    // A time of zero lifts the waiting period, so the queued library is opened now. Without it the
    // slot could stay queued for the whole wait.
    overlay_image_warm_set_not_before(0);
    ASSERT_TRUE(wait_warm());
    EXPECT_EQ(overlay_image_warm_state(0), 2);
    EXPECT_EQ(overlay_image_warm_loaded(), 1);
    clean_pages();
    dirty_ram_mark_executable_range(BOOT & 0x1FFFFFFFu, 16);
    regs(10);
    ASSERT_EQ(overlay_loader_dispatch_seg(&ctx, BOOT), 1);
    EXPECT_EQ(overlay_image_warm_state(0), 0);
    EXPECT_EQ(overlay_image_warm_loaded(), 0);

    // Queued, then the guest thread loads first: the warm is cancelled and never holds a handle.
    init();
    EXPECT_EQ(overlay_image_warm_state(0), 1);
    clean_pages();
    dirty_ram_mark_executable_range(BOOT & 0x1FFFFFFFu, 16);
    regs(10);
    ASSERT_EQ(overlay_loader_dispatch_seg(&ctx, BOOT), 1);
    EXPECT_EQ(overlay_image_warm_state(0), 3);
    // The cancelled entry stays in its slot until the warming thread has dealt with it. Lifting
    // the waiting period lets that happen, and the slot goes from 3 to 0.
    overlay_image_warm_set_not_before(0);
    ASSERT_TRUE(wait_warm());
    EXPECT_EQ(overlay_image_warm_state(0), 0);
    u64 opened = 0, closed = 0;
    overlay_image_warm_handle_counts(&opened, &closed);
    // Two loads happened but only one handle was opened, the one from the first half. The
    // cancelled warm opened none, so one close balances the books.
    EXPECT_EQ(opened - opened0, 1u);
    EXPECT_EQ(closed - closed0, 1u);
    (void)so;
}

TEST_F(NativeOverlay, TheWarmSlotsHoldNoHandleTwiceUnderRacingReleases) {
    for (int i = 0; i < 4; ++i) {
        plant_add5(BOOT + u32(i) * 0x20);
        char name[32];
        std::snprintf(name, sizeof name, "00010000_0000000%d.so", i + 1);
        add5_library(name, BOOT + u32(i) * 0x20);
    }
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
    u64 opened0 = 0, closed0 = 0;
    overlay_image_warm_handle_counts(&opened0, &closed0);
    for (int round = 0; round < 25; ++round) {
        init();
        overlay_image_warm_set_not_before(0);
        // This thread releases slots while the warming thread is still filling them, which is the
        // race under test. The spin limit ends the loop if the queue never empties.
        for (int spin = 0; overlay_image_warm_pending() > 0 && spin < 200000; ++spin) {
            // One slot of each round may be cancelled; every held handle is given back at once.
            if (spin == 50) overlay_image_warm_cancel(round % 4);
            overlay_image_warm_drop((spin + round) % 4, 0);
        }
        ASSERT_TRUE(wait_warm());
        // This last release covers all slots at once and has to follow the wait. Made earlier, it
        // could miss a handle that the other thread opened afterwards.
        overlay_image_warm_drop(-1, 1);
        EXPECT_EQ(overlay_image_warm_loaded(), 0) << round;
        for (int i = 0; i < 4; ++i) EXPECT_NE(overlay_image_warm_state(i), 2) << round;
    }
    u64 opened = 0, closed = 0;
    overlay_image_warm_handle_counts(&opened, &closed);
    // A handle released twice or forgotten would make the two differences unequal. The check after
    // it makes sure the rounds opened something, since 0 equals 0 would prove nothing.
    EXPECT_EQ(opened - opened0, closed - closed0);
    EXPECT_GT(opened - opened0, 0u);
}

// The phase sampler, looking from its own thread while a native function
// runs, counts that function's entry in the native hot table.
TEST_F(NativeOverlay, ThePhaseSamplerCountsTheRunningNativeFunctionsEntry) {
    plant_add5(CODE);
    Manifest m;
    m.records = {add5_record(CODE)};
    Lib lib;
    // Long enough for the sampler, which looks once a millisecond, to catch it.
    lib.functions = {{CODE, "for (volatile uint32_t i = 0; i < 20000000u; ++i) {} " + std::string(kAdd5)}};
    const fs::path so = library(build() / "00100000_00000001.so", lib, &m);
    init();
    ASSERT_EQ(load_one_dll_impl(so.c_str(), nullptr), 1);
    debug_phase_sampler_start();
    const auto native_hot = [] {
        std::string reply;
        debug_server_run_request("{\"cmd\":\"phase_hot\",\"id\":1,\"set\":\"native\",\"top\":4}", &reply);
        return reply;
    };
    const auto samples = [](const std::string &reply) {
        // The count follows a key of 22 characters, quotes and colon included, which is why the
        // number is read from that offset. A reply without the key counts as 0.
        const std::size_t at = reply.find("\"phase_samples_total\":");
        return at == std::string::npos ? 0ull : std::stoull(reply.substr(at + 22));
    };
    // Samples may already have been counted, so progress is measured from this value.
    const unsigned long long before = samples(native_hot());
    std::string hot;
    // Calls until the sampler has counted 20 native samples; a bound on calls only as the outer limit.
    for (int call = 0; call < 500 && samples(hot = native_hot()) < before + 20; ++call) {
        // The registers are set again for every call because each run overwrites the result and
        // pc. The check on 15 then holds for this call and not for an earlier one.
        regs(10);
        ASSERT_EQ(dirty_ram_dispatch(&ctx, CODE, STOP), 1);
        ASSERT_EQ(ctx.gpr[V0], 15u);
    }
    EXPECT_GT(stats().native_dispatches, 0u);
    ASSERT_GE(samples(hot), before + 20) << hot;
    std::smatch top;
    // The pattern accepts only the first row of the list, so the test requires the running
    // function to lead the table, not merely to appear in it.
    ASSERT_TRUE(std::regex_search(hot, top, std::regex("\"top\":\\[\\{\"addr\":\"(0x[0-9A-F]{8})\",\"samples\":([0-9]+)")))
        << hot;
    // Both sides are reduced to physical addresses, so the check holds whichever segment view the
    // sampler reports.
    EXPECT_EQ(std::stoul(top[1].str(), nullptr, 16) & 0x1FFFFFFFu, CODE & 0x1FFFFFFFu) << hot;
    EXPECT_GT(std::stoull(top[2].str()), 0ull) << hot;
}

}  // namespace overlay_native_test
