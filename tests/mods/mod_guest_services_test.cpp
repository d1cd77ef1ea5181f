// A mod's guest calls on the guest program mod_calls, run as the dispatcher
// runs a game: registers come back, time stands still within budget; the
// same guest function takes the mod's snapshot through the real savestate
// container. Then the device services on the real GPU core, SPU, RAM and
// CD-ROM controller, and every service inside a host-output scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "boot_state_capture_jobs.h"
#include "cdrom.h"
#include "cdrom_internal.h"
#include "cdrom_test_util.h"
#include "cpu_state.h"
#include "gpu.h"
#include "gpu_state.h"
#include "guest_game_run.h"
#include "mod_guest_hooks.h"
#include "mod_guest_services.h"
#include "mod_plan_util.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "mod_snapshot.h"
#include "mod_texture_banks.h"
#include "psx_cycles.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "savestate.h"
#include "spu.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_guest_services_test {

// Guest address calls_mod_function is registered under. Masked to 29 bits it is 0x0F000200, far
// above the 2 MiB of main RAM, so it cannot collide with code of the guest program.
constexpr u32 kModFunction = 0x8F000200u;
// Left in r2 as the last act of calls_mod_function and expected as the first result word of the
// run, which proves that the mod's function ran to its end.
constexpr u32 kPluginResult = 0xC0FFEEu;
constexpr u32 kCallsEntry = 0x80010000u;
constexpr u32 kChecksum = 0x1234ABCDu;

using CallsPlugin = ModResolution::Plugin;

// Registration must come first at the call sites: the plugin ids given here name functions already
// in the registry, and mod_runtime_activate_plugins runs after the commit.
void commit_calls_plan(const std::vector<CallsPlugin> &plugins, const std::vector<std::string> &packages) {
    mod_plan_util::commit_direct_plan("vx_mod_guest_services_", plugins, packages);
}

// The mod's own state that travels in savestates; a payload starting with
// 0xFF is one it refuses.
std::vector<u8> g_mod_state;
// Counts restores, so that a refused load can be told from one that ran the restore callback and
// happened to leave equal bytes.
int g_mod_reads = 0;
// The callbacks share g_mod_state. The write callback copies as many bytes as it is asked for, so
// that size must be the one the size callback gave for the same contents. The check callback only
// looks at the payload; the restore callback alone changes the state and counts itself. An empty
// payload is refused too.
const PsxModSnapshotProvider kCallsProvider = {
    1,
    [] { return u32(g_mod_state.size()); },
    [](u8 *destination, u32 size) {
        std::memcpy(destination, g_mod_state.data(), size);
        return 1;
    },
    [](const u8 *payload, u32 size) { return size > 0 && payload[0] != 0xFF ? 1 : 0; },
    [](const u8 *payload, u32 size) {
        g_mod_state.assign(payload, payload + size);
        ++g_mod_reads;
    },
    nullptr};

// Holds 35 words of four bytes, 140 bytes without padding, which is why memcmp is a valid
// comparison. A member of another width could bring in padding bytes and make equal registers
// compare unequal.
struct CallRegisters {
    u32 gpr[32];
    u32 pc, hi, lo;
    bool operator==(const CallRegisters &other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};
CallRegisters call_registers_of(const CPUState *ctx) {
    CallRegisters r;
    std::memcpy(r.gpr, ctx->gpr, sizeof r.gpr);
    r.pc = ctx->pc;
    r.hi = ctx->hi;
    r.lo = ctx->lo;
    return r;
}

// Filled while the guest runs and checked after the run. The defaults are values the test does not
// accept: a flag left at -1 or nested_counted left at 7 shows that its step was never reached.
struct CallsSeen {
    u32 sum = 0;
    bool registers_kept = false;
    u32 spin_result = 0;
    int within_flag = -1, over_flag = -1, nested_flag = -1;
    u64 within_counted = 0, nested_counted = 7;
    bool within_time_kept = false, over_time_moved = false;
    bool saved = false, round_trip = false, bad_blob_refused = false, cookie_refused = false;
    std::string cookie_reason;
};
CallsSeen g_calls_seen;

// Finds the blob's magic in a raw container.
u8 *find_mod_blob(u8 *buf, size_t len) {
    // Returns the first match, and null when there is none. The result points into the caller's
    // buffer and dies with it.
    const u8 magic[4] = {'M', 'S', 'N', 'P'};
    u8 *at = std::search(buf, buf + len, magic, magic + 4);
    return at == buf + len ? nullptr : at;
}

// Three trips through the container: a good one, one with a damaged payload, one with another
// provider set. A failing ASSERT returns from this function only, leaving the later flags false
// for the test to report. The provider added in the last part stays registered, so the caller must
// reset the registry afterwards.
void take_mod_snapshots(CPUState *ctx) {
    g_mod_state = {1, 2, 3, 4};
    u8 *buf = nullptr;
    size_t len = 0;
    g_calls_seen.saved = boot_state_save_buffer(ctx, kChecksum, kCallsEntry, &buf, &len) == 1;
    if (!g_calls_seen.saved) return;
    // Different contents and a zeroed counter, so that only the restore callback can bring back 1,
    // 2, 3, 4.
    g_mod_state = {9};
    g_mod_reads = 0;
    g_calls_seen.round_trip = boot_state_load_buffer(buf, len, kChecksum, kCallsEntry, ctx) == 1 && g_mod_reads == 1 &&
                              g_mod_state == std::vector<u8>{1, 2, 3, 4};
    // Each save hands over a new buffer that the caller frees; buf is then reused for the next
    // one.
    std::free(buf);

    // A blob the mod refuses, inside an otherwise good container.
    ASSERT_EQ(boot_state_save_buffer_raw(ctx, kChecksum, kCallsEntry, &buf, &len), 1);
    u8 *blob = find_mod_blob(buf, len);
    ASSERT_NE(blob, nullptr);
    // Offset of the first payload byte: 16 + 12 bytes of headers and the 9 letters of "pkg.calls"
    // make 37. With the 4 bytes of state restored above, the record is 41 bytes long, the size
    // named in the expected message. A longer package id moves this offset.
    blob[16 + 12 + std::strlen("pkg.calls")] = 0xFF;
    g_mod_state = {5};
    g_mod_reads = 0;
    // The state was set to 5 after the save, so finding 5 again shows that the refusal came before
    // anything was restored.
    g_calls_seen.bad_blob_refused = boot_state_load_buffer(buf, len, kChecksum, kCallsEntry, ctx) == 0 &&
                                    g_mod_reads == 0 && g_mod_state == std::vector<u8>{5};
    std::free(buf);

    // Another set of providers takes part: the header's cookie refuses the
    // state before any section is read.
    ASSERT_EQ(boot_state_save_buffer(ctx, kChecksum, kCallsEntry, &buf, &len), 1);
    // Registered after the save, so the buffer describes one provider and the session now has two.
    // The callbacks are the same; only the set differs.
    ASSERT_EQ(psx_mod_register_snapshot_provider("pkg.extra", &kCallsProvider), 1);
    char reason[256] = {};
    g_mod_reads = 0;
    // The check is asked first because it is the call that fills in the reason; the load must then
    // refuse the same buffer without a restore.
    g_calls_seen.cookie_refused =
        boot_state_check_buffer(buf, len, kChecksum, kCallsEntry, reason, sizeof reason) == 0 &&
        boot_state_load_buffer(buf, len, kChecksum, kCallsEntry, ctx) == 0 && g_mod_reads == 0;
    g_calls_seen.cookie_reason = reason;
    std::free(buf);
}

// The mod's guest function: a0 to a2 are the program's clobber, call_return and spin.
void calls_mod_function(CPUState *ctx, u32) {
    // Taken before the first guest call, since the calls pass arguments of their own in these
    // registers.
    const u32 clobber = ctx->gpr[4], back = ctx->gpr[5], spin = ctx->gpr[6];
    const CallRegisters before = call_registers_of(ctx);
    // The guest adds its four arguments: 10 + 20 + 30 + 40 = 100. It also stores the sum, which
    // the test reads as the second result word.
    g_calls_seen.sum = psx_mod_call_guest(ctx, clobber, back, 10, 20, 30, 40);
    g_calls_seen.registers_kept = call_registers_of(ctx) == before;

    u64 cycle = psx_get_cycle_count();
    int flag = -1;
    // A loop of 100 against a budget of 1000000 stays within it: the flag becomes 0, the clock
    // reads as before, and the cycles spent come back only through the count.
    g_calls_seen.spin_result = psx_mod_call_guest_uncharged_counted(ctx, spin, back, 100, 0, 0, 0, 1000000, &flag,
                                                                    &g_calls_seen.within_counted);
    g_calls_seen.within_flag = flag;
    g_calls_seen.within_time_kept = psx_get_cycle_count() == cycle;

    cycle = psx_get_cycle_count();
    // A loop of 20000 cannot fit in 1000 cycles. The flag becomes 1 and the clock moves, so an
    // overrun is charged to the game rather than hidden.
    psx_mod_call_guest_uncharged(ctx, spin, back, 20000, 0, 0, 0, 1000, &flag);
    g_calls_seen.over_flag = flag;
    g_calls_seen.over_time_moved = psx_get_cycle_count() > cycle;

    PsxCycleWindowSave outer{};
    // With a bracket already open the inner call opens none of its own. That is why a loop of 10
    // against a budget of 5 still gives flag 0 and count 0. If the outer bracket does not open,
    // nested_flag stays -1 and the test fails. Begin and end must stay paired.
    if (psx_cycle_uncharged_begin(&outer, 1u << 30)) {
        psx_mod_call_guest_uncharged_counted(ctx, spin, back, 10, 0, 0, 0, 5, &g_calls_seen.nested_flag,
                                             &g_calls_seen.nested_counted);
        psx_cycle_uncharged_end(&outer);
    }
    take_mod_snapshots(ctx);
    // Set last, because the successful load in take_mod_snapshots writes to ctx and would
    // overwrite a result placed there earlier.
    ctx->gpr[2] = kPluginResult;
}

// Handed to guest_game_plain_run as its set-up step; the core hooks are attached before the
// plugins are activated.
void attach_calls_mods() {
    mod_runtime_attach_core_hooks();
    mod_runtime_activate_plugins();
}

// Masks the address to an offset in the 2 MiB of RAM, so 0x80100204 reads offset 0x100204. There
// is no bounds check: the offset must leave four bytes, 0x1FFFFC at most.
u32 calls_ram_word(u32 address) {
    u32 word;
    std::memcpy(&word, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return word;
}

// Global because the store hook is a plain function pointer and its lambda can capture nothing.
std::vector<std::pair<u32, u32>> g_stores;  // offset, width

}  // namespace mod_guest_services_test

using namespace mod_guest_services_test;

TEST(ModGuestCalls, RegistersComeBackAndUnchargedCallsKeepTime) {
#ifndef VX_GUEST_MOD_CALLS_BIN
    GTEST_SKIP() << "guest toolchain not available";
#else
    // Plugins and snapshot providers live in registries shared by the whole process, so they are
    // emptied before the test and again after the run, before the first expectation can fail.
    mod_clear_registered_plugins();
    mod_snapshot_reset_for_tests();
    ASSERT_TRUE(mod_register_guest_function_plugin("mod.calls.fn", kModFunction, calls_mod_function));
    ASSERT_EQ(psx_mod_register_snapshot_provider("pkg.calls", &kCallsProvider), 1);
    // pkg.extra is in the plan from the start although it has no plugin: take_mod_snapshots later
    // registers a provider under that id.
    commit_calls_plan({CallsPlugin{"mod.calls.fn", "pkg.calls", "main"}}, {"pkg.calls", "pkg.extra"});
    g_calls_seen = CallsSeen{};
    // The refusal of the damaged record is reported on stderr only, so the whole run is captured
    // and its text is searched below.
    testing::internal::CaptureStderr();
    const std::vector<u32> results = guest_game_run(VX_GUEST_MOD_CALLS_BIN, guest_game_plain_run(attach_calls_mods), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    mod_snapshot_reset_for_tests();
    mod_clear_registered_plugins();

    EXPECT_EQ(results, (std::vector<u32>{kPluginResult, 100})) << "the guest function's store stays";
    EXPECT_EQ(g_calls_seen.sum, 100u) << "r2 of the guest";
    EXPECT_TRUE(g_calls_seen.registers_kept) << "all 32 registers, hi, lo and the resume cell";
    EXPECT_EQ(g_calls_seen.spin_result, 0x5917u);
    EXPECT_EQ(g_calls_seen.within_flag, 0);
    EXPECT_TRUE(g_calls_seen.within_time_kept);
    EXPECT_GT(g_calls_seen.within_counted, 100u) << "the bracket counted the loop";
    EXPECT_EQ(g_calls_seen.over_flag, 1);
    EXPECT_TRUE(g_calls_seen.over_time_moved);
    EXPECT_EQ(g_calls_seen.nested_flag, 0) << "inside another bracket: an ordinary call";
    EXPECT_EQ(g_calls_seen.nested_counted, 0u);

    EXPECT_TRUE(g_calls_seen.saved) << err;
    EXPECT_TRUE(g_calls_seen.round_trip) << "saved, changed and loaded back";
    EXPECT_TRUE(g_calls_seen.bad_blob_refused) << err;
    EXPECT_NE(err.find("boot_state: reject — the mods' snapshot record (MSNP, 41 bytes) does not fit the active "
                       "mods; nothing was loaded\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(g_calls_seen.cookie_refused);
    EXPECT_EQ(g_calls_seen.cookie_reason, "enhancement_memory_layout_or_execution_profile_or_host_provider");
#endif
}

// Each load goes through the GP0 and GP1 ports and is then compared pixel by pixel in VRAM. The
// refused rectangles must not have sent a single GP0 word.
TEST(ModGuestServices, ImageLoadsSendTheLibrarysWordsIntoVram) {
    gpu_init();
    const u32 source = 0x80100000u;
    // Two 16-bit pixels share a word and an odd count rounds up: 3x3 is 9 pixels, so 5 words. The
    // 16-word load is the one that must end with transfer direction 2; those of 8, 15 and 5 words
    // end with 0.
    const struct {
        u32 width, height, words;
        bool final_gp1;
    } loads[] = {{4, 4, 8, false}, {6, 5, 15, false}, {32, 1, 16, true}, {3, 3, 5, false}};
    for (const auto &load : loads) {
        SCOPED_TRACE(std::to_string(load.width) + "x" + std::to_string(load.height));
        // The halves of a word differ, so swapped pixels would show: word 0 is 0x00020001, word 1
        // is 0x00030002.
        for (u32 i = 0; i < load.words; ++i) psx_host_write_word(source + 4 * i, 0x00010001u * (i + 1) + 0x10000u);
        gpu_write_gp1(0x04000003u);  // a direction the load must replace
        const u64 words_before = gp0_write_count;
        ASSERT_EQ(psx_mod_psyq_load_image(100, 50, load.width, load.height, source), 1);
        EXPECT_EQ(gp0_write_count - words_before, 4 + load.words) << "cache clear, copy, place, size, data";
        EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, load.final_gp1 ? 2u : 0u) << "GP1 0x04000000 first";
        for (u32 p = 0; p < load.width * load.height; ++p) {
            // Rows are not padded to whole words. In the 3x3 load pixel 3 starts the second row
            // and takes the upper half of word 1, which is 3; pixel 8 takes the lower half of word
            // 4, whose upper half is dropped.
            const u32 word = 0x00010001u * (p / 2 + 1) + 0x10000u;
            EXPECT_EQ(gpu_vram_peek(100 + p % load.width, 50 + p / load.width), u16(p % 2 ? word >> 16 : word)) << p;
        }
    }
    // One reason per entry: x or y outside the 1024x512 VRAM, no width, too wide, too high, a
    // source off the word grid, a source outside RAM, and 16 bytes asked for where RAM has 4 left.
    const struct {
        u32 x, y, w, h, source;
    } refused[] = {{1024, 0, 1, 1, source},   {0, 512, 1, 1, source},   {0, 0, 0, 1, source},
                   {0, 0, 1025, 1, source},   {0, 0, 1, 513, source},   {0, 0, 2, 2, source + 2},
                   {0, 0, 2, 2, 0xC0000000u}, {0, 0, 4, 2, 0x801FFFFCu}};
    for (const auto &r : refused) {
        const u64 words_before = gp0_write_count;
        EXPECT_EQ(psx_mod_psyq_load_image(r.x, r.y, r.w, r.h, r.source), 0)
            << r.x << " " << r.w << " " << std::hex << r.source;
        EXPECT_EQ(gp0_write_count, words_before);
    }
    // Four pixels are 8 bytes, ending exactly at 0x80200000.
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 2, 2, 0x801FFFF8u), 1) << "two words before the end of RAM";
}

TEST(ModGuestServices, SpuUploadsAndHostRamWrites) {
    spu_init();
    const u32 source = 0x80100100u;
    psx_host_write_word(source, 0x44332211u);
    psx_host_write_word(source + 4, 0x88776655u);
    // The last 8 bytes of the 512 KiB of SPU RAM, the highest place an upload of this size fits.
    ASSERT_EQ(psx_mod_spu_upload(0x7FFF8u, source, 8, 1), 1);
    u8 landed[8] = {};
    spu_ram_peek(0x7FFF8u, landed, 8);
    EXPECT_EQ(std::vector<u8>(landed, landed + 8), (std::vector<u8>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(spu_ctrl_read() & 0x30u, 0u) << "the transfer mode put back";
    ASSERT_EQ(psx_mod_spu_upload(0x1000u, source, 4, 0), 1);
    EXPECT_EQ(spu_ctrl_read() & 0x30u, 0x20u) << "left in DMA write mode";
    // In order: 4 bytes past the end of SPU RAM, a start beyond it, a misaligned source, a length
    // that is no multiple of 4, a length above 512 KiB, a source running off main RAM, and one
    // outside it.
    for (const auto &[spu, src, count] : {std::tuple{0x7FFFCu, source, 8u},
                                          {0x80000u, source, 8u},
                                          {0u, source + 2, 8u},
                                          {0u, source, 6u},
                                          {0u, source, 0x80004u},
                                          {0u, 0x801FFFFCu, 8u},
                                          {0u, 0xC0000000u, 4u}})
        EXPECT_EQ(psx_mod_spu_upload(spu, src, count, 1), 0) << std::hex << spu << " " << src << " " << count;

    // Host writes: bytes up to a word boundary, whole words, then bytes.
    const u8 bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    g_stores.clear();
    // The hook sees the offset and width of each store, which shows how a write was split and not
    // only what it left in RAM. It is global and is taken off straight after the call.
    g_psx_hooks.card_data_writes_check = [](u32 offset, u32, u32 width) { g_stores.push_back({offset, width}); };
    EXPECT_EQ(psx_mod_host_write_ram(0x80100203u, bytes, 7), 1);
    g_psx_hooks.card_data_writes_check = nullptr;
    EXPECT_EQ(g_stores,
              (std::vector<std::pair<u32, u32>>{{0x100203u, 1}, {0x100204u, 4}, {0x100208u, 1}, {0x100209u, 1}}));
    EXPECT_EQ(calls_ram_word(0x80100200u) >> 24, 1u);
    // The word at 0x80100204 gets bytes 2 to 5, least significant first; byte 1 went to 0x80100203
    // before it.
    EXPECT_EQ(calls_ram_word(0x80100204u), 0x05040302u);
    EXPECT_EQ(calls_ram_word(0x80100208u) & 0xFFFFu, 0x0706u);
    // Offset 0x1FFFF9 plus 7 is 0x200000, just at the limit.
    EXPECT_EQ(psx_mod_host_write_ram(0x801FFFF9u, bytes, 7), 1) << "up to the last byte of RAM";
    EXPECT_EQ(psx_mod_host_write_ram(0x801FFFFAu, bytes, 7), 0) << "one byte past RAM";
    EXPECT_EQ(psx_mod_host_write_ram(0xC0100000u, bytes, 1), 0);
    EXPECT_EQ(psx_mod_host_write_ram(0x80100000u, nullptr, 1), 0);
    EXPECT_EQ(psx_mod_host_write_ram(0x80100000u, nullptr, 0), 1) << "nothing to write";
}

TEST(ModGuestServices, ResidentReadsCompleteTheControllersReadOnlyWhenAligned) {
    cd_reset(cd_test_disc().cue.c_str());
    // Setmode 0x80, Setloc to 00:02:20 and ReadN. The minute, second and frame are BCD and include
    // the 150-frame lead-in: 2 * 75 + 20 - 150 = 20, the first sector read below.
    for (const auto &[cmd, params] :
         {std::pair<u8, std::vector<u8>>{0x0E, {0x80}}, {0x02, {0x00, 0x02, 0x20}}, {0x06, {}}}) {
        cd_command(cmd, params);
        // Each command must raise its interrupt, have its response taken and be acknowledged
        // before the next one is sent.
        ASSERT_NE(cd_run_to_raise(20000), 0u);
        cd_response();
        cd_ack();
    }
    std::vector<u8> data;
    for (u32 lba = 20; lba < 30; ++lba) {
        const std::vector<u8> sector = disc_user_sector(lba);
        data.insert(data.end(), sector.begin(), sector.end());
    }
    // Zeroed first, with 4 bytes to spare, so that the final comparison can only pass through data
    // this test delivered.
    std::memset(memory_get_ram_ptr() + 0x120000, 0, data.size() + 4);
    EXPECT_EQ(psx_mod_resident_cd_read(0x80120002u, data.data(), 20, 10), 0);
    EXPECT_EQ(cdrom_impl::g_cd.reading, 1) << "the controller was never asked";
    EXPECT_EQ(psx_mod_resident_cd_read(0x80120000u, data.data(), 20, 0), 0);
    EXPECT_EQ(psx_mod_resident_cd_read(0x80120000u, nullptr, 20, 10), 0);
    EXPECT_EQ(cdrom_impl::g_cd.reading, 1);
    // The one call with a word-aligned target, data and a sector count. Only here may the
    // controller's running read be ended.
    ASSERT_EQ(psx_mod_resident_cd_read(0x80120000u, data.data(), 20, 10), 1);
    EXPECT_EQ(cdrom_impl::g_cd.reading, 0) << "the read is complete";
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + 0x120000, data.data(), data.size()), 0) << "all ten sectors in RAM";
}

// ---- inside the host-output scope ----

namespace mod_guest_services_test {

constexpr u32 kScopeHooked = 0x80040000u;

// Written by the hook and judged after it returned. The epoch and the voices are kept apart from
// the results because they must still give real answers, while a refusal is 0.
struct ScopeAnswers {
    int scope = 0;
    std::vector<std::pair<std::string, u32>> results;
    u32 epoch = 0, voices = 0;
};
ScopeAnswers g_scope;

// Calls each service with arguments of its own and records the answer under a name. It makes no
// expectation itself, so one wrong answer does not hide the others.
void record_in_scope(CPUState *ctx, u32) {
    g_scope.scope = psx_mod_host_output_scope();
    static const u8 bytes[2048] = {1};
    static const u16 texels[1] = {1};
    // Preset to 5, like the count below, so that the expected 0 proves that the refusing call
    // wrote it.
    int flag = 5;
    u64 counted = 5;
    const SpuPrivateVoiceParams params{0x3FFF, 0x3FFF, 0x1000, 0, 0, 0, 0, 0};
    auto &r = g_scope.results;
    r.push_back({"call_guest", psx_mod_call_guest(ctx, 0x80010000u, 0x80010004u, 1, 2, 3, 4)});
    r.push_back(
        {"call_guest_uncharged", psx_mod_call_guest_uncharged(ctx, 0x80010000u, 0x80010004u, 1, 2, 3, 4, 9, &flag)});
    r.push_back({"its flag", u32(flag)});
    r.push_back({"call_guest_uncharged_counted",
                 psx_mod_call_guest_uncharged_counted(ctx, 0x80010000u, 0x80010004u, 1, 2, 3, 4, 9, &flag, &counted)});
    r.push_back({"its count", u32(counted)});
    r.push_back({"dma_write_ram", u32(psx_mod_dma_write_ram(0x80100000u, bytes, 4, -1))});
    r.push_back({"host_write_ram", u32(psx_mod_host_write_ram(0x80100000u, bytes, 4))});
    r.push_back({"resident_cd_read", u32(psx_mod_resident_cd_read(0x80100000u, bytes, 20, 1))});
    r.push_back({"resident_cd_sector", u32(psx_mod_resident_cd_sector(20, bytes))});
    r.push_back({"psyq_load_image", u32(psx_mod_psyq_load_image(0, 0, 2, 2, 0x80100000u))});
    r.push_back({"spu_upload", u32(psx_mod_spu_upload(0, 0x80100000u, 8, 1))});
    r.push_back({"spu_sample_bank", u32(psx_mod_spu_sample_bank(1, bytes, 16))});
    r.push_back({"spu_bind_voice_bank", u32(psx_mod_spu_bind_voice_bank(0, 0))});
    r.push_back({"spu_private_voice_play", u32(psx_mod_spu_private_voice_play(0, 1, &params, 0))});
    r.push_back({"spu_private_voice_volume", u32(psx_mod_spu_private_voice_volume(0, 1, 1))});
    r.push_back({"alloc_texture_packet_memory", psx_mod_alloc_texture_packet_memory(64, 4)});
    // The words "still allowed" are part of the protocol: the test looks for them in the name and
    // then expects 1 instead of 0.
    r.push_back({"define_texture_bank (still allowed)", u32(psx_mod_define_texture_bank(77, 1, 1, texels))});
    // Asks for all voices to stop before the active voices are read, so a stop that took effect
    // would show in that value.
    psx_mod_spu_private_voice_stop(~0u);
    g_scope.epoch = psx_mod_spu_sample_bank_epoch();
    g_scope.voices = psx_mod_spu_private_voice_active();
}

}  // namespace mod_guest_services_test

TEST(ModGuestServices, InsideTheHostOutputScopeEveryServiceRefuses) {
    spu_init();
    static const u8 sample[16] = {};
    // Set up directly on the SPU, outside the scope: a stop needs a playing voice to act on, and
    // the epoch needs a bank behind it.
    ASSERT_EQ(spu_register_sample_bank(1, sample, sizeof sample), 1);
    const SpuPrivateVoiceParams params{0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x0000, 0x7FFF, 0};
    ASSERT_EQ(spu_private_voice_play(3, 1, &params, 0), 1);
    const u32 voices = spu_private_voice_active();
    ASSERT_NE(voices, 0u);

    mod_clear_registered_plugins();
    CallsPlugin out{"scope.out", "pkg.scope", "main"};
    // Marks the plugin as host output. Together with netplay_own_view, set just before the hook is
    // run, this brings the call into the scope.
    out.host_output = true;
    commit_calls_plan({out}, {"pkg.scope"});
    ASSERT_TRUE(mod_register_function_entry_plugin("scope.out", kScopeHooked, record_in_scope));
    mod_runtime_activate_plugins();
    state().netplay_own_view = true;
    CPUState guest{};  // the hook gets a copy with memory callbacks of its own
    g_scope = ScopeAnswers{};
    // The RAM and image calls in record_in_scope use this address, and their bytes start with 1,
    // so a write that got through would change the word.
    psx_host_write_word(0x80100000u, 0x5A5A5A5Au);
    psx_mod_function_entry(&guest, kScopeHooked);
    state().netplay_own_view = false;
    mod_clear_registered_plugins();

    // Must hold before the loop: if the hook had not run, the list would be empty and the loop
    // would pass without checking anything.
    ASSERT_EQ(g_scope.scope, 1);
    for (const auto &[service, result] : g_scope.results)
        EXPECT_EQ(result, service.find("still allowed") == std::string::npos ? 0u : 1u) << service;
    EXPECT_EQ(calls_ram_word(0x80100000u), 0x5A5A5A5Au) << "no write reached RAM";
    EXPECT_EQ(g_scope.epoch, spu_sample_bank_epoch()) << "the epoch still answers";
    EXPECT_EQ(g_scope.voices, voices) << "the private voices still answer, and the stop did nothing";
    // Bank 77 was really defined inside the scope and would otherwise outlive the test.
    mod_texture_banks_reset_session();
}
