// The self-check on the demo, headless, one run through several windows, each
// opened by initialising the check again with new options: a plain window, the
// fault option, two warm-up passes, a savestate request while recording, the
// masher feeding pad 1, a RAM word changed from the host clock every frame,
// a device whose restore leaves a field out, and CD audio queued for the SPU
// and a pad written by the host just before the snapshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "demo_session.h"
#include "fntrace.h"
#include "gpu.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "psx_selfcheck.h"
#include "savestate.h"
#include "scheduler.h"
#include "session_boot.h"
#include "sio_pad.h"
#include "spu.h"
#include "test_temp_dir.h"

namespace {

constexpr u32 SCRATCH_WORD = 0x80100000u;  // RAM the demo never touches

enum Stage { PLAIN, FAULT, PRIME2, SAVE_DURING_RECORD, MASH, HOST_CLOCK, INEXACT, CD_QUEUED, PAD_WRITTEN, DONE };
struct StageEnv {
    const char *var, *value;
};
const std::vector<StageEnv> STAGE_ENV[DONE] = {
    {},
    {{"PSX_RB_SELFCHECK_FAULT", "1"}},
    {{"PSX_RB_SELFCHECK_PRIME", "2"}},
    {},
    {{"PSX_RB_SELFCHECK_MASH", "1"}, {"PSX_RB_SELFCHECK_MASH_RATE", "100"}},
    {},
    {{"PSX_RB_SELFCHECK_PRIME", "0"}},
    {},
    {},
};
const char *const VARS[] = {"PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME", "PSX_RB_SELFCHECK_MASH",
                            "PSX_RB_SELFCHECK_MASH_RATE"};

CPUState g_ctx;
int g_stage = PLAIN;
bool g_busy = false;  // the current stage's window has begun
int g_frame = 0;
u32 g_device_field = 0;
std::vector<u32> g_mash_words;
bool g_cd_pushed = false;
std::vector<u8> g_cd_at_snapshot;
std::vector<std::vector<u8>> g_cd_after_reload;
// Buttons and sticks of pad 1.
using PadInputs = std::vector<u32>;
PadInputs g_pad_at_snapshot;
std::vector<PadInputs> g_pad_after_reload;

PadInputs pad_inputs() {
    u8 sticks[4];
    sio_get_pad_sticks(0, sticks);
    return {u32(sio_get_pad_buttons_slot(0)), sticks[0], sticks[1], sticks[2], sticks[3]};
}

std::vector<u8> cd_queue() {
    std::vector<u8> b(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(b.data());
    return b;
}

bool recording() { return psx_selfcheck_resim_active() && !psx_selfcheck_replay_input(); }

// Most of a second of a tone, more than the window drains, so that the SPU's
// capture of its CD input shows whether a replay mixed the same audio.
void push_cd_tone() {
    std::vector<s16> frames(2 * 40000);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = s16((i * 977) % 20000 + 1000);
    spu_cd_audio_push(frames.data(), int(frames.size() / 2));
}

void start_stage(int stage) {
    g_stage = stage;
    g_busy = false;
    for (const char *v : VARS) unsetenv(v);
    if (stage == DONE) {
        psx_request_return_to_lobby();
        return;
    }
    for (const StageEnv &e : STAGE_ENV[stage]) setenv(e.var, e.value, 1);
    psx_selfcheck_init(&g_ctx, 0x0DE40DE4u, 0x80010000u);
}

void on_vblank() {
    ++g_frame;
    if (g_frame > 4000) {  // a stage that never finishes
        ADD_FAILURE() << "stage " << g_stage << " did not finish";
        start_stage(DONE);
        return;
    }
    if (psx_selfcheck_defer_present()) g_busy = true;
    else if (g_busy) start_stage(g_stage + 1);
    if (g_stage == DONE) return;

    if (g_stage == SAVE_DURING_RECORD && recording()) savestate_request_save(0);
    if (g_stage == MASH && !psx_selfcheck_replay_input()) {
        u32 word = 0;
        if (psx_selfcheck_mash_override(&word)) {
            g_mash_words.push_back(word);
            const PsxNetPad pad{u16(word), {0x80, 0x80, 0x80, 0x80}, 0, 1};
            psx_pad_apply_to_sio(0, &pad);
            psx_selfcheck_note_pad(0, pad.buttons, 0x80, 0x80, 0x80, 0x80, 0);
        }
    }
    // Every recorded frame releases the pad that was held at the snapshot.
    if (g_stage == PAD_WRITTEN && !psx_selfcheck_replay_input()) {
        const PsxNetPad idle{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
        psx_pad_apply_to_sio(0, &idle);
        psx_selfcheck_note_pad(0, idle.buttons, 0x80, 0x80, 0x80, 0x80, 0);
    }
    if (g_stage == HOST_CLOCK)
        psx_host_write_word(SCRATCH_WORD, u32(std::chrono::steady_clock::now().time_since_epoch().count()));
    if (g_stage == INEXACT) psx_host_write_word(SCRATCH_WORD + 4, ++g_device_field);

    psx_selfcheck_finish_frame(0);
    // The window has just been armed: the snapshot comes at the next safe point.
    if (g_stage == CD_QUEUED && psx_selfcheck_defer_present() && !psx_selfcheck_resim_active() && !g_cd_pushed) {
        g_cd_pushed = true;
        push_cd_tone();
    }
    psx_selfcheck_flush_load();
}

std::vector<std::string> lines_of(const std::string &text, const std::string &window) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.find("selfcheck " + window + " ") != std::string::npos) out.push_back(line);
        at = end + 1;
    }
    return out;
}

bool any_has(const std::vector<std::string> &lines, const std::string &part) {
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::string verdict(const std::vector<std::string> &lines) {
    for (const std::string &l : lines)
        if (l.find(" PASS ") != std::string::npos || l.find(" FAIL ") != std::string::npos ||
            l.find(" aborted ") != std::string::npos)
            return l;
    return "";
}

TEST(SelfCheckDemo, WindowsPassFailAndAbortAsTheMachineBehaves) {
#ifndef VX_DEMO_OUT
    GTEST_SKIP() << "guest toolchain not available";
#else
    const std::string cards = (vx_test_process_dir("vx_selfcheck_demo_") / "selfcheck_cards").string();
    const std::string states = (vx_test_process_dir("vx_selfcheck_demo_") / "selfcheck_states").string();
    std::filesystem::remove_all(cards);
    std::filesystem::remove_all(states);
    std::filesystem::create_directories(cards);
    demo_session_reset_headless();
    ASSERT_TRUE(demo_session_prepare(&g_ctx, VX_DEMO_OUT "/demo.rom", VX_DEMO_OUT "/vexilcast_demo.cue",
                                     cards.c_str()));
    savestate_reset();
    savestate_configure(states.c_str(), 0x0DE40DE4u, 0x80010000u, "scph1001", 0);
    savestate_attach_core_hooks(&g_ctx);
    g_psx_hooks.host_polls = [](u32 resume) {
        const bool before = recording();
        // The host's input for the frame, written before the guest has polled it.
        if (g_stage == PAD_WRITTEN && psx_selfcheck_defer_present() && !psx_selfcheck_resim_active()) {
            const PsxNetPad held{0xBFEF, {0x11, 0x22, 0x33, 0x44}, 0, 1};
            psx_pad_apply_to_sio(0, &held);
        }
        psx_selfcheck_poll(&g_ctx, resume);
        if (g_stage == CD_QUEUED && !before && recording()) g_cd_at_snapshot = cd_queue();
        if (g_stage == PAD_WRITTEN && !before && recording()) g_pad_at_snapshot = pad_inputs();
    };
    SelfCheckFrontend frontend{};
    frontend.on_rb_snap_loaded = [] {
        g_device_field = 0;  // the field its block leaves out
        if (g_stage == CD_QUEUED) g_cd_after_reload.push_back(cd_queue());
        if (g_stage == PAD_WRITTEN) g_pad_after_reload.push_back(pad_inputs());
    };
    psx_selfcheck_set_frontend(&frontend);
    fntrace_restore_game_started(1);
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
    g_frame = 0;
    gpu_set_vblank_callback(on_vblank);
    testing::internal::CaptureStderr();
    start_stage(PLAIN);
    psx_session_run(&g_ctx);
    const std::string err = testing::internal::GetCapturedStderr();
    gpu_set_vblank_callback(nullptr);
    psx_set_core_hooks(nullptr);
    psx_selfcheck_set_frontend(nullptr);
    psx_selfcheck_reset();
    savestate_reset();
    psx_clear_return_to_lobby();
    unsetenv("PSX_RB_SELFCHECK");
    unsetenv("PSX_RB_SELFCHECK_SPAN");
    for (const char *v : VARS) unsetenv(v);
    ASSERT_EQ(g_stage, DONE) << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);

    // The first window, not before frame 900.
    const auto plain = lines_of(err, "win#1");
    ASSERT_FALSE(plain.empty()) << err;
    EXPECT_NE(plain[0].find("snap boundary="), std::string::npos) << plain[0];
    EXPECT_GE(std::stoul(plain[0].substr(plain[0].find("boundary=") + 9)), 900u);
    EXPECT_TRUE(any_has(plain, "ambient-prime begin")) << err;
    EXPECT_TRUE(any_has(plain, "ambient-prime done — starting counted resims"));
    EXPECT_TRUE(any_has(plain, "replay#1 begin"));
    EXPECT_TRUE(any_has(plain, "replay#2 begin pc=") && any_has(plain, "post_load MATCH parts=-"));
    EXPECT_EQ(verdict(plain),
              "vexilcast: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift 0/8 "
              "(pass=1 fail=0)")
        << err;

    const auto fault = lines_of(err, "win#2");
    EXPECT_TRUE(any_has(fault, "vexilcast: selfcheck win#2 fault injected idx=4")) << err;
    EXPECT_TRUE(any_has(fault, "vexilcast: selfcheck win#2 COLD idx=4 parts=ram raw_pc="));
    EXPECT_NE(verdict(fault).find("PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8;"), std::string::npos)
        << verdict(fault);

    const auto prime = lines_of(err, "win#3");
    size_t pass_line = prime.size(), done_line = prime.size();
    for (size_t i = 0; i < prime.size(); ++i) {
        if (prime[i].find("ambient-prime pass done (1 left)") != std::string::npos && pass_line == prime.size())
            pass_line = i;
        if (prime[i].find("ambient-prime done") != std::string::npos) done_line = i;
    }
    EXPECT_LT(pass_line, done_line) << err;
    EXPECT_NE(verdict(prime).find(" PASS "), std::string::npos) << verdict(prime);

    EXPECT_EQ(verdict(lines_of(err, "win#4")), "vexilcast: selfcheck win#4 aborted (user savestate during record)");

    EXPECT_NE(verdict(lines_of(err, "win#5")).find(" PASS "), std::string::npos) << verdict(lines_of(err, "win#5"));
    EXPECT_NE(verdict(lines_of(err, "win#5")).find(" mash_edges="), std::string::npos);
    ASSERT_FALSE(g_mash_words.empty());
    for (u32 w : g_mash_words) EXPECT_NE(w, 0xFFFFu);

    const auto clock = lines_of(err, "win#6");
    EXPECT_NE(verdict(clock).find(" FAIL warm-resim(#2vs#3) mismatched=8/8 first_idx=0;"), std::string::npos)
        << verdict(clock);
    EXPECT_TRUE(any_has(clock, "vexilcast: selfcheck win#6 DIVERGE idx=0 parts=ram ")) << err;

    // Replays agree with each other but not with the recording.
    const std::string inexact = verdict(lines_of(err, "win#7"));
    EXPECT_NE(inexact.find(" FAIL warm-resim(#2vs#3) mismatched=0/8"), std::string::npos) << inexact;
    EXPECT_NE(inexact.find("restore-drift 8/8 (first idx=0 parts=ram)"), std::string::npos) << inexact;

    // Each reload brings back the CD audio queued at the snapshot, and the
    // replays mix it as the recording did.
    ASSERT_GT(g_cd_at_snapshot.size(), 4u + 4u * 20000u);
    ASSERT_EQ(g_cd_after_reload.size(), 4u) << "one warm-up and three counted reloads";
    for (const std::vector<u8> &queue : g_cd_after_reload) EXPECT_TRUE(queue == g_cd_at_snapshot);
    EXPECT_EQ(verdict(lines_of(err, "win#8")),
              "vexilcast: selfcheck win#8 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift 0/8 "
              "(pass=5 fail=2)")
        << err;

    // Each reload brings back the pad as the host had written it at the snapshot.
    ASSERT_EQ(g_pad_at_snapshot, PadInputs({0xBFEF, 0x11, 0x22, 0x33, 0x44}));
    ASSERT_EQ(g_pad_after_reload.size(), 4u);
    for (const PadInputs &pad : g_pad_after_reload) EXPECT_EQ(pad, g_pad_at_snapshot);
    EXPECT_EQ(verdict(lines_of(err, "win#9")),
              "vexilcast: selfcheck win#9 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift 0/8 "
              "(pass=6 fail=2)")
        << err;
#endif
}

}  // namespace
