// The GPU and VRAM commands in process over a reset GPU core: their argument
// checks, the empty rings, the timeline's frame window and the VRAM picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug_png_read.h"
#include "debug_reply_fields.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "gpu_timeline.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

namespace debug_gpu_test {

namespace fs = std::filesystem;

std::string hex_of(const std::string &reply) {
    const std::size_t at = reply.find("\"hex\":\"");
    return at == std::string::npos ? "" : reply.substr(at + 7, reply.find('"', at + 7) - at - 7);
}

u64 g_frame = 0;

// Before a reset binds VRAM to the renderer, the commands that read the GPU
// answer an error instead of reading through it (the fuzz target found
// "vram_peek " reading a null VRAM). Each test runs in a process of its own
// under CTest; run after others in one process, the GPU is up already.
TEST(DebugGpu, CommandsThatReadTheGpuAnswerAnErrorBeforeItIsUp) {
    if (gpu_is_up()) GTEST_SKIP() << "an earlier test in this process set the GPU up";
    for (const char *command : {"vram_peek", "dump_buffer", "gpu_state", "screenshot", "screenshot_file",
                                "screenshot_hires", "wide_shot", "screenshot_wide_hires", "wide_full"}) {
        EXPECT_EQ(debug_run(std::string(command) + " "), "{\"id\":0,\"ok\":false,\"error\":\"GPU not set up\"}\n")
            << command;
        EXPECT_EQ(reply_error(debug_run(std::string("{\"cmd\":\"") + command + "\",\"id\":4,\"x\":1,\"y\":2}")),
                  "GPU not set up")
            << command;
    }
    gpu_init();
    EXPECT_EQ(debug_run("{\"cmd\":\"vram_peek\",\"id\":5,\"w\":2}"),
              "{\"id\":5,\"ok\":true,\"x\":0,\"y\":0,\"w\":2,\"h\":1,\"hex\":\"00000000\"}\n");
}

TEST(DebugGpu, ArgumentChecksAndEmptyRings) {
    gpu_init();
    debug_gp1_trace_start();
    struct Case {
        const char *request;
        const char *reply;
    };
    const Case cases[] = {
        {"{\"cmd\":\"gpu_timeline\",\"id\":1,\"to\":3,\"from\":5}", "{\"id\":1,\"ok\":false,\"error\":\"to < from\"}\n"},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":3,\"frame\":5}",
         "{\"id\":3,\"ok\":true,\"frame\":5,\"count\":0,\"max_words\":12,\"entries\":[]}\n"},
        {"{\"cmd\":\"gpu_ring_stats\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}\n"},
        {"{\"cmd\":\"gp1_dump\",\"id\":5,\"count\":999999}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"gpu_opcodes\",\"id\":6}", "{\"id\":6,\"ok\":true,\"opcodes\":{}}\n"},
        {"{\"cmd\":\"batch_sites\",\"id\":7}", "{\"id\":7,\"ok\":true,\"tex\":[],\"flat\":[]}\n"},
        {"{\"cmd\":\"capture_quads\",\"id\":8}", "{\"id\":8,\"ok\":true}\n"},
        {"{\"cmd\":\"get_quads\",\"id\":9}", "{\"id\":9,\"ok\":true,\"count\":0,\"quads\":[]}\n"},
        {"{\"cmd\":\"get_quads\",\"id\":10}", "{\"id\":10,\"ok\":true,\"count\":0,\"quads\":[]}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(debug_run(c.request), c.reply) << c.request;

    gpu_write_gp0(0x02FF0000u);  // a fill, counted by opcode
    gpu_write_gp0(0);
    gpu_write_gp0(0x00010001u);
    EXPECT_EQ(debug_run("{\"cmd\":\"gpu_opcodes\",\"id\":11}"), "{\"id\":11,\"ok\":true,\"opcodes\":{\"0x02\":1}}\n");
    const std::string state = debug_run("{\"cmd\":\"gpu_state\",\"id\":12}");
    EXPECT_EQ(state.rfind("{\"id\":12,\"ok\":true,\"display_x\":0,\"display_y\":0,\"width\":", 0), 0u) << state;
    EXPECT_NE(state.find(",\"depth\":15,\"depth24\":0,"), std::string::npos) << state;
    EXPECT_NE(state.find(",\"gp0_fill\":1,"), std::string::npos) << state;
    EXPECT_NE(state.find(",\"short_frames\":0}}}\n"), std::string::npos) << state;
}

TEST(DebugGpu, TimelineCoversTheFramesAsked) {
    gpu_timeline_reset();
    const auto saved = g_psx_hooks.host_frame_counter;
    g_psx_hooks.host_frame_counter = [] { return g_frame; };
    for (g_frame = 0; g_frame < 12; ++g_frame) gpu_timeline_note(1, u32(g_frame), 0);
    g_psx_hooks.host_frame_counter = saved;
    const auto frames_of = [](const std::string &fields) {
        const std::string reply = debug_run("{\"cmd\":\"gpu_timeline\",\"id\":1" + fields + "}");
        std::string out;
        for (std::size_t at = reply.find("\"vblank\","); at != std::string::npos; at = reply.find("\"vblank\",", at + 1))
            out += reply.substr(at + 9, reply.find(',', at + 9) - at - 9) + " ";
        return out;
    };
    EXPECT_EQ(frames_of(",\"to\":3"), "0 1 2 3 ");
    EXPECT_EQ(frames_of(""), "4 5 6 7 8 9 10 11 ") << "the newest eight frames";
    EXPECT_EQ(frames_of(",\"from\":10"), "10 11 ");
    const std::string reply = debug_run("{\"cmd\":\"gpu_timeline\",\"id\":2,\"to\":1}");
    EXPECT_NE(reply.find("\"total\":12,\"frames\":[0,11],\"events\":[[0,"), std::string::npos) << reply;
    EXPECT_NE(reply.find("],\"truncated\":false}"), std::string::npos) << reply;
    gpu_timeline_reset();
}

TEST(DebugGpu, VramPeekClampsAndReadsZeroOutside) {
    gpu_init();
    u16 *vram = gpu_get_vram();
    vram[5 * 1024 + 1020] = 0x7C1F;
    vram[5 * 1024 + 1023] = 0x0001;
    EXPECT_EQ(hex_of(debug_run("{\"cmd\":\"vram_peek\",\"id\":1,\"x\":1020,\"y\":5,\"w\":8}")), "7c1f000000000001" + std::string(16, '0'));
    const std::string wide = debug_run("{\"cmd\":\"vram_peek\",\"id\":2,\"w\":500,\"h\":2}");
    EXPECT_EQ(hex_of(wide).size(), 2u * 128 * 4) << "128 words a row";
    EXPECT_NE(wide.find("\"w\":128,\"h\":2,"), std::string::npos) << wide;
    EXPECT_EQ(hex_of(debug_run("{\"cmd\":\"vram_peek\",\"id\":3,\"h\":0}")).size(), 8u * 4);
}

// The picture starts at row y and wraps below VRAM row 511; a refused name
// leaves what is there.
TEST(DebugGpu, DumpBufferWritesTheDisplayedColours) {
    gpu_init();
    u16 *vram = gpu_get_vram();
    vram[500 * 1024 + 3] = 0x001F;  // red
    vram[4 * 1024 + 0] = 0x7C00;    // blue, 16 rows further: wrapped
    vram[4 * 1024 + 1] = 0;
    const fs::path dir = vx_test_process_dir("vx_debug_gpu_");
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    fs::create_directories("shots");
    std::ofstream("shots/a.png") << "keep";
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"dump_buffer\",\"id\":1,\"path\":\"../x.png\"}")),
              "../x.png: \"..\" refused");
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"dump_buffer\",\"id\":1,\"path\":\"shots/a.png/b\"}")),
              "shots/a.png/b: link or non-folder on the path refused");
    std::ifstream kept("shots/a.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_EQ(debug_run("{\"cmd\":\"dump_buffer\",\"id\":2,\"y\":500,\"path\":\"shots/b.png\"}"),
              "{\"id\":2,\"ok\":true,\"path\":\"shots/b.png\",\"y\":500}\n");
    int w = 0, h = 0;
    const std::vector<u8> rgb = read_png_rgb(dir / "shots" / "b.png", &w, &h);
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 240);
    const auto pixel = [&](int x, int y) {
        const u8 *p = &rgb[(std::size_t(y) * 512 + std::size_t(x)) * 3];
        return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(pixel(3, 0), 0xFF0000u);
    EXPECT_EQ(pixel(0, 16), 0x0000FFu);
    EXPECT_EQ(pixel(1, 16), 0u);
    EXPECT_EQ(debug_run("{\"cmd\":\"dump_buffer\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"path\":\"psx_buffer.png\",\"y\":0}\n");
    EXPECT_TRUE(fs::exists(dir / "psx_buffer.png"));
    fs::current_path(previous);
}

}  // namespace debug_gpu_test
