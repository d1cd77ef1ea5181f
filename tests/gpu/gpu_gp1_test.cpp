/*
 * Checks the GP1 control port through what it leaves behind: the GPUSTAT word, the GPUREAD reply,
 * the display variables, timeline notes and backend calls. A typical test writes one or more GP1
 * words and compares the whole status word against IDLE plus the bits it expects, so a stray bit
 * fails as surely as a missing one. Cases that end the process or depend on fresh counters run in
 * a child process. The last test takes the longer way round, from guest memory writes to the same
 * ports.
 */
#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "gpu_test_util.h"
#include "host_time.h"
#include "memory.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "sw_state.h"

namespace {

// Kept outside the fixture because the note callback has no captures; SetUp empties it so notes do
// not run from one test into the next.
std::vector<std::string> s_notes;

// The base set-up runs first, so the services installed here are the ones in force when the test
// starts. Everything but the note callback is null in them.
class Gp1Test : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        s_notes.clear();
        GpuServices s{};
        s.gpu_timeline_note = [](int kind, s32 a, s32 b) { s_notes.push_back(fmt::format("{} {} {}", kind, a, b)); };
        gpu_set_services(&s);
    }
};

// GPUSTAT after a reset: bit 23 says the display is off, bits 26 and 28 that the GPU is ready for
// a command and for a DMA block.
constexpr u32 IDLE = (1u << 23) | (1u << 26) | (1u << 28);

// Bit 20 is the PAL flag. The power-on mode is a setting that gpu_init applies again, whereas GP1
// 00 goes to NTSC whatever that setting is.
TEST_F(Gp1Test, GpustatAfterPowerOnAndReset) {
    gpu_init();
    EXPECT_EQ(gpu_read_gpustat(), IDLE);
    gpu_set_power_on_video_mode(1);
    EXPECT_EQ(gpu_read_gpustat(), IDLE | 1u << 20);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    gpu_init();
    EXPECT_EQ(gpu_read_gpustat(), IDLE | 1u << 20) << "power-on mode survives start-up";
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(gpu_read_gpustat(), IDLE) << "GP1 00 switches to NTSC until GP1 08";
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
    gpu_write_gp1(0x08000008);
    EXPECT_EQ(gpu_read_gpustat(), IDLE | 1u << 20);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    // The setting outlives gpu_init, so it is put back to NTSC for whatever runs next.
    gpu_set_power_on_video_mode(0);
}

// Separates three lifetimes: port and draw state end with GP1 00, VRAM ends only with gpu_init,
// and the host's texture filter outlasts both.
TEST_F(Gp1Test, ResetKeepsVramAndClearsPortState) {
    gp0({0xA0000000, 0x00000000, 0x00010004, 0x7FFF7FFF});
    // Forced to look like a half-received command, so that the reset has something to abandon.
    gp0_state = 1;
    gr_set_texture_filter(1);
    sw_set_semi_transparency(1, 2);
    // Moves the horizontal range to 0x100 and 0x300, so that the 0x200 and 0xC00 found later can
    // only come from the reset.
    gpu_write_gp1(0x06000000 | 0x100 | 0x300 << 12);
    draw_area_right = 300;
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(vram_at(1, 0), 0x7FFF) << "GP1 00 keeps VRAM";
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(gp0_cmd_source_addr, 0xFFFFFFFFu);
    EXPECT_EQ(draw_area_right, 0);
    s32 x1, x2;
    gpu_get_crtc_debug(&x1, &x2, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(x1, 0x200);
    EXPECT_EQ(x2, 0xC00);
    EXPECT_EQ(gpu_vram_peek(1, 0), 0x7FFF);
    // One past the right or bottom edge reads as 0 and does not wrap; (1,0) holds 0x7FFF at this
    // point.
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
    EXPECT_EQ(g_semi_trans_enabled, 0) << "the rasteriser's draw state starts afresh";
    EXPECT_EQ(gr_texture_filter(), 1) << "the host's texture filter is no guest state";
    gpu_init();
    EXPECT_EQ(vram_at(1, 0), 0) << "start-up clears VRAM";
    EXPECT_EQ(gr_texture_filter(), 1);
}

// GP1 08 scatters its argument: bits 0 to 5 go to status bits 17 to 22, bit 6 to bit 16 and bit 7
// to bit 14, so 0xFF gives 0x7F << 16 plus 1 << 14. A nonzero DMA direction sets bit 25 besides
// bits 29 and 30. GP1 01 keeps the video mode, while GP1 00 drops it.
TEST_F(Gp1Test, GpustatAfterEachCommand) {
    struct Case {
        std::vector<u32> words;
        u32 expected;
    };
    const Case cases[] = {
        {{0x03000000}, IDLE & ~(1u << 23)},
        {{0x03000001}, IDLE},
        {{0x04000001}, IDLE | 1u << 25 | 1u << 29},
        {{0x04000002}, IDLE | 1u << 25 | 2u << 29},
        {{0x04000003}, IDLE | 1u << 25 | 3u << 29},
        {{0x04000003, 0x04000000}, IDLE},
        {{0x08000001}, IDLE | 1u << 17},
        {{0x08000003}, IDLE | 3u << 17},
        {{0x08000040}, IDLE | 1u << 16},
        {{0x08000004}, IDLE | 1u << 19},
        {{0x08000010}, IDLE | 1u << 21},
        {{0x08000020}, IDLE | 1u << 22},
        {{0x08000080}, IDLE | 1u << 14},
        {{0x080000FF}, IDLE | 0x7Fu << 16 | 1u << 14},
        {{0x0800003F, 0x00000000}, IDLE},
        {{0x0800003F, 0x01000000}, IDLE | 3u << 17 | 1u << 19 | 1u << 20 | 1u << 21 | 1u << 22},
        {{0x02000000}, IDLE},
        {{0x05000000 | 100 | 200 << 10, 0x06FFFFFF, 0x07FFFFFF}, IDLE},
        {{0xC3000000}, IDLE & ~(1u << 23)},  // bits 30-31 are not part of the command
    };
    for (const Case &c : cases) {
        // Each row starts from a reset, so the rows do not depend on their order.
        gpu_write_gp1(0x00000000);
        for (u32 w : c.words) gpu_write_gp1(w);
        std::string words;
        for (u32 w : c.words) words += fmt::format(" {:08X}", w);
        EXPECT_EQ(gpu_read_gpustat(), c.expected) << words;
    }
}

TEST_F(Gp1Test, GpustatReportsDrawModeAndMaskBits) {
    // One bit wider than its status field: only the low four bits may appear, as 0xF. Bit 4 of the
    // status comes from texpage_y, so an unmasked value would be hidden here by the 1 set next.
    texpage_x = 0x1F;
    texpage_y = 1;
    semi_transparency = 3;
    texpage_colors = 2;
    dither_enabled = 1;
    draw_to_display = 1;
    set_mask_bit = 1;
    check_mask_bit = 1;
    texture_disable = 1;
    irq1_flag = 1;
    lcf = 1;
    EXPECT_EQ(gpu_read_gpustat(), IDLE | 0xFu | 1u << 4 | 3u << 5 | 2u << 7 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12 |
                                      1u << 15 | 1u << 24 | 1u << 31);
    gpu_write_gp1(0x02000000);
    EXPECT_EQ(irq1_flag, 0);
}

// Writing the mode again with bit 5 still set must not disturb the current field; clearing bit 5
// forces the field to 0.
TEST_F(Gp1Test, InterlaceFieldFollowsTheInterlaceBit) {
    gpu_write_gp1(0x08000020);
    interlace_field = 1;
    EXPECT_TRUE(gpu_read_gpustat() & 1u << 13);
    gpu_write_gp1(0x08000020);
    EXPECT_EQ(interlace_field, 1);
    gpu_write_gp1(0x08000000);
    EXPECT_EQ(interlace_field, 0);
}

// The start packs 10 bits of x and 9 bits of y, the horizontal range two 12-bit values, the
// vertical range two 10-bit values. Only the start produces a note: kind 2, then 1023 and 511.
TEST_F(Gp1Test, DisplayRangesAndStart) {
    gpu_write_gp1(0x05000000 | 0x3FF | 0x1FF << 10 | 0x1F << 19);  // bits above 18 are ignored
    gpu_write_gp1(0x06000000 | 0x123 | 0xABC << 12);
    gpu_write_gp1(0x07000000 | 0x22 | 0x111 << 10);
    EXPECT_EQ(display_area_x, 0x3FF);
    EXPECT_EQ(display_area_y, 0x1FF);
    s32 x1, x2, y1, y2, h1, h2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    EXPECT_EQ(x1, 0x123);
    EXPECT_EQ(x2, 0xABC);
    EXPECT_EQ(y1, 0x22);
    EXPECT_EQ(y2, 0x111);
    // Each output pointer is optional, and this call passes none.
    gpu_get_crtc_debug(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(s_notes, std::vector<std::string>{"2 1023 511"});
}

TEST_F(Gp1Test, DisplayStartHistoryKeepsFourDistinctStarts) {
    // Emptied by hand, because a GP1 reset leaves the history alone and would let earlier starts
    // through.
    ws_fb_n = 0;
    // The fifth start pushes out 10, the oldest. The repeated 30 is neither added again nor moved
    // to the end.
    for (u32 x : {10, 20, 30, 40, 50}) gpu_write_gp1(0x05000000 | x);
    gpu_write_gp1(0x05000000 | 30);
    EXPECT_EQ(ws_fb_n, 4);
    EXPECT_EQ(std::vector<s32>(ws_fb_base, ws_fb_base + 4), (std::vector<s32>{20, 30, 40, 50}));
    EXPECT_EQ(s_notes.size(), 6u) << "a repeated start is still noted";
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(ws_fb_n, 4) << "the reset keeps the history";
}

// The clearing happens on the change from on to off, once for each remembered display start, here
// 0 and 320 in the order they were set. The log is emptied while the display is on, so it holds
// that one change alone.
TEST_F(Gp1Test, DisplayOffClearsWideMarginsInNativeWideMode) {
    GpuServices s = g_gpu_services;
    s.ws_mode = [] { return 2; };
    s.ws_clear_reveal = [] { return 1; };
    gpu_set_services(&s);
    static const GpuRenderBackend *table = recording_backend(false, false);
    s.gl_backend_get = [] { return table; };
    gpu_set_services(&s);
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    testing::internal::GetCapturedStdout();
    ws_fb_n = 0;
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x05000000 | 320);
    gpu_write_gp1(0x03000001);  // already off: nothing to clear
    gpu_write_gp1(0x03000000);
    g_backend_calls.clear();
    gpu_write_gp1(0x03000001);
    EXPECT_EQ(g_backend_calls,
              (std::vector<std::string>{"clear_margins 0 0 512 0000 3", "clear_margins 320 0 512 0000 3"}));
    EXPECT_EQ(display_disabled, 1);
}

// Only the low four bits of the argument pick the request, and 0x1F and 0xD0 act as 0x10. Corners
// pack as y * 1024 + x, so 6 and 5 give 6149. Offsets take 11 bits each, so -1 and -1 give
// 0x3FFFFF.
TEST_F(Gp1Test, GpuInfoRequests) {
    texture_window_value = 0xABCDE;
    draw_area_left = 5;
    draw_area_top = 6;
    draw_area_right = 700;
    draw_area_bottom = 400;
    draw_offset_x = -1;
    draw_offset_y = -1;
    struct Case {
        u32 word;
        u32 expected;
    };
    const Case cases[] = {
        {0x10000007, 2},
        {0x10000000, 2},
        {0x10000001, 2},
        {0x10000006, 2},
        {0x10000008, 0},
        {0x10000009, 0},
        {0x1000000F, 0},
        {0x10000002, 0xABCDE},
        {0x10000003, 6 * 1024 + 5},
        {0x1F000004, 400 * 1024 + 700},
        {0xD0000005, 0x3FFFFF},
    };
    // No reset runs between the rows, so GPUREAD carries over: requests 0, 1 and 6 expect the same
    // 2 that request 7 gave just before them.
    for (const Case &c : cases) {
        gpu_write_gp1(c.word);
        EXPECT_EQ(gpu_read_gpuread(), c.expected) << fmt::format("{:08X}", c.word);
    }
}

// Four pixels need two data words and only one is sent, so the upload is stopped with two pixels
// due. The backend must see the upload closed but no transfer_in.
TEST_F(Gp1Test, CommandBufferResetClosesAnOpenUpload) {
    static const GpuRenderBackend *table = recording_backend(false, true);
    GpuServices s = g_gpu_services;
    s.gl_backend_get = [] { return table; };
    gpu_set_services(&s);
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    testing::internal::GetCapturedStdout();
    gp0({0xA0000000, 0x00000000, 0x00010004, 0x00020001});
    EXPECT_EQ(gp0_state, 2);
    gpu_write_gp1(0x01000000);
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(vram_write_remaining, 0);
    EXPECT_EQ(g_backend_calls, (std::vector<std::string>{"upload_open 1", "upload_open 0"}))
        << "no commit reaches the backend";
    EXPECT_EQ(vram_at(0, 0), 1) << "pixels already streamed stay";
    gp0({0xE1000000});
    EXPECT_EQ(gp0_state, 0) << "the next word is a command again";
}

// The command is the low six bits of the top byte, so 0x3F is the highest one there is.
TEST_F(Gp1Test, UnknownCommandsHalt) {
    for (u32 command : {0x09u, 0x0Fu, 0x20u, 0x3Fu}) {
        const u32 word = command << 24 | 0x123456;
        EXPECT_EXIT(
            gpu_write_gp1(word), ::testing::ExitedWithCode(1),
            fmt::format("vexilcast: FATAL: GPU GP1 unknown command 0x{:02X} \\(word 0x{:08X}\\)", command, word));
    }
}

// In the threadsafe style each case gets a new process, so the poll counter starts at 0 and the
// variable set in the child does not leak into the parent.
TEST_F(Gp1Test, PollHackFiresOnTheThousandthReadWhenEnabled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *value;
        bool fires;
    };
    for (const Case &c : {Case{"1", true}, Case{"10", true}, Case{"0", false}, Case{"yes", false}}) {
        // The exit code is 0 only if nothing happened in the first 999 reads and the next one
        // behaved as the case says. Firing means VBlank raised in g_i_stat, one matching event and
        // lcf set. The poll counter must be back at 0 either way, so it restarts even when the
        // variable does not enable the effect.
        EXPECT_EXIT(
            {
                setenv("PSX_POLLHACK_VBLANK", c.value, 1);
                static int events = 0;
                GpuServices s{};
                s.event_ring_record_aux = [](int kind, int source, s32 value) {
                    events += kind == 10 && source == 16 && value == -1;
                };
                gpu_set_services(&s);
                gpu_init();
                g_i_stat = 0;
                for (int i = 0; i < 999; ++i) gpu_read_gpustat();
                const bool early = (g_i_stat & 1) != 0 || lcf != 0;
                const u32 stat = gpu_read_gpustat();
                const int raised = int(g_i_stat & 1);
                const bool fired = raised == 1 && events == 1 && lcf == 1 && g_pollhack_vblank_count == 1;
                const bool quiet = raised == 0 && events == 0 && lcf == 0 && (stat >> 31) == 0;
                std::exit(!early && (c.fires ? fired : quiet) && gpustat_poll_count == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.value;
    }
}

TEST_F(Gp1Test, GuestStoresReachThePorts) {
    PsxDevicePorts ports{};
    gpu_fill_ports(&ports);
    psx_set_device_ports(&ports);
    psx_write_word(0x1F801814, 0x03000000);
    EXPECT_EQ(display_disabled, 0);
    // The uncached mirror at 0xBF801814 must reach the same register as 0x1F801814.
    EXPECT_EQ(psx_read_word(0xBF801814) & (1u << 23), 0u);
    // A 1 x 1 upload and read through guest addresses: the pixel comes back in the low half with
    // the high half zero.
    psx_write_word(0x1F801810, 0xA0000000);
    psx_write_word(0x1F801810, 0x00000000);
    psx_write_word(0x1F801810, 0x00010001);
    psx_write_word(0x1F801810, 0x00007777);
    EXPECT_EQ(vram_at(0, 0), 0x7777);
    psx_write_word(0x1F801810, 0xC0000000);
    psx_write_word(0x1F801810, 0x00000000);
    psx_write_word(0x1F801810, 0x00010001);
    EXPECT_EQ(psx_read_word(0x1F801810), 0x7777u);
    // Detached before the local port table goes out of scope.
    psx_set_device_ports(nullptr);
}

}  // namespace
