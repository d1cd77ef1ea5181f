// The display and presentation commands in process over a host stand-in:
// their argument checks, the display ring the per-frame recorder fills, the
// present ring's window and the pictures they write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "debug_png_read.h"
#include "debug_reply_fields.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "test_temp_dir.h"

namespace debug_display_test {

namespace fs = std::filesystem;

int g_halts = 0;
u64 g_presents = 0;
// Two pixels with alpha in the top byte, then red, green and blue: one opaque, one with alpha 0.
// The picture written from them must keep the colour of both.
const u32 kOsd[2] = {0xFF102030u, 0x00405060u};

// Members not assigned here stay value-initialized, and some replies in ArgumentChecks depend on
// that: a command whose host call is absent has to answer with an error.
DebugDisplayHost fake_host() {
    DebugDisplayHost host{};
    host.display_aspect = [](unsigned, unsigned, int) { return 1; };
    host.window_size = [](int, int) { return 0; };  // no window
    host.render_thread_halt = [](const char *) { ++g_halts; };
    host.present_ring_total = [] { return g_presents; };
    host.present_ring_get = [](u64 seq, DebugPresentEvent *out) {
        // Models a ring of the newest 4096 presents. With 5000 presents, sequence 904 is still
        // held (5000 - 904 = 4096) and 903 is gone. The first test must come first: the
        // subtraction is unsigned and would wrap for a sequence beyond the total.
        if (seq >= g_presents || g_presents - seq > 4096) return 0;
        *out = DebugPresentEvent{u32(seq + 100), 320, 240, 427, 107, 2, 0, 1, 0, 3, 50, 7, 1};
        return 1;
    };
    // The comma expression fills the three outputs and then yields 1 for success. The pixels are
    // lent, not handed over, since they point at a static array.
    host.osd_image = [](const u32 **pixels, int *w, int *h) { return *pixels = kOsd, *w = 2, *h = 1, 1; };
    // Returns snprintf's length, which excludes the terminating zero. The command joins these
    // fields into its own reply, after "ok".
    host.render_thread_json = [](char *buffer, std::size_t size) {
        return std::snprintf(buffer, size, "{\"active\":1,\"frames\":9}");
    };
    return host;
}

class DebugDisplay : public testing::Test {
protected:
    void SetUp() override {
        // Static because the server is handed the address of the host, which must outlive SetUp.
        static const DebugDisplayHost host = fake_host();
        debug_server_set_display_host(&host);
        // Must be read before the change of folder below, or TearDown could not go back.
        previous_ = fs::current_path();
        dir_ = vx_test_process_dir("vx_debug_display_");
        // The requests use relative names such as "ring/d.png", so their files land in this folder
        // and the tests can look for them under dir_.
        fs::current_path(dir_);
        g_halts = 0;
    }
    void TearDown() override {
        fs::current_path(previous_);
        debug_server_set_display_host(nullptr);
    }
    fs::path previous_, dir_;
};

TEST_F(DebugDisplay, ArgumentChecks) {
    struct Case {
        const char *request;
        const char *error;
    };
    const Case cases[] = {
        {"{\"cmd\":\"video_set\",\"id\":1}", "video_set needs internal_resolution and/or supersample"},
        {"{\"cmd\":\"video_set\",\"id\":1,\"internal_resolution\":0}",
         "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {"{\"cmd\":\"video_set\",\"id\":1,\"supersample\":999}", "invalid supersample (1000..4000 thousandths)"},
        {"{\"cmd\":\"display_aspect\",\"id\":1,\"num\":4,\"den\":5}", "invalid display aspect (4:3 or wider, terms 1..99)"},
        {"{\"cmd\":\"display_aspect\",\"id\":1,\"num\":100,\"den\":9}", "invalid display aspect (4:3 or wider, terms 1..99)"},
        {"{\"cmd\":\"window_size\",\"id\":1,\"w\":63,\"h\":480}", "need a window and 64<=w,h<=16384"},
        {"{\"cmd\":\"window_size\",\"id\":1,\"w\":640,\"h\":480}", "need a window and 64<=w,h<=16384"},
        {"{\"cmd\":\"display_ring_get\",\"id\":1,\"path\":\"a.png\"}", "missing frame"},
        {"{\"cmd\":\"display_ring_aux\",\"id\":1,\"frame\":3}", "missing path"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":1,\"path\":\"a.png\"}", "need frame or sequence and path"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":1,\"sequence\":5}", "need frame or sequence and path"},
        {"{\"cmd\":\"present_image_ring_get\",\"id\":1,\"sequence\":5,\"path\":\"a.png\"}", "image not in presented-image ring"},
        {"{\"cmd\":\"host_osd_shot\",\"id\":1}", "need path"},
        {"{\"cmd\":\"present_shot\",\"id\":1}",
         "present_shot unavailable (headless, or the Vulkan backend which has no present readback)"},
    };
    // Compares the whole reply, line feed included, so an extra field in an error reply would fail
    // too.
    for (const Case &c : cases)
        EXPECT_EQ(debug_run(c.request), std::string("{\"id\":1,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.request;
    // -2 passes the check and reaches the host's video settings, which this stand-in does not lend.
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"video_set\",\"id\":2,\"internal_resolution\":-2}")), "video settings unavailable");
    EXPECT_EQ(debug_run("{\"cmd\":\"display_aspect\",\"id\":3,\"num\":16,\"den\":9}"),
              "{\"id\":3,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"render_thread\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"active\":1,\"frames\":9}\n");
    // Without a host the command still succeeds and reports an inactive thread. TearDown clears
    // the host again, which changes nothing.
    debug_server_set_display_host(nullptr);
    EXPECT_EQ(debug_run("{\"cmd\":\"render_thread\",\"id\":5}"), "{\"id\":5,\"ok\":true,\"active\":0}\n");
}

// The recorder fills slot frame % 64; a later frame in the same slot hides the earlier one.
TEST_F(DebugDisplay, DisplayRingSlotsHoldTheirFrame) {
    gpu_init();
    // These GP1 words set the display mode, start, horizontal range, vertical range and enable.
    // The vertical range word holds 0x010 and 0x100, so 256 - 16 = 240 lines, the height the reply
    // must report.
    for (u32 word : {0x08000001u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x03000000u}) gpu_write_gp1(word);
    // Red occupies the low five bits of a 15-bit VRAM pixel. The displayed area starts at the
    // origin, so this full red becomes the first byte of the picture, 31 widened to 255.
    gpu_get_vram()[0] = 0x001F;
    // 134 % 64 = 6 and 70 % 64 = 6, so both frames belong to one slot. Asking for 70 below must
    // fail although its slot is filled.
    u64 counter = 134;
    CPUState cpu{};
    CPUState *saved = debug_cpu_ptr;
    debug_frame_history_start();
    debug_server_set_cpu(&cpu);
    debug_server_set_frame_counter(&counter);
    // Has to run while both pointers above are set: the recorder takes the frame number from the
    // counter.
    debug_server_record_frame();
    // The counter and the CPU state are locals, so the server must let go of both before the test
    // returns.
    debug_server_set_frame_counter(nullptr);
    debug_server_set_cpu(saved);
    const std::string stats = debug_run("{\"cmd\":\"display_ring_stats\",\"id\":1}");
    EXPECT_NE(stats.find("\"capacity\":64,\"valid\":"), std::string::npos) << stats;
    EXPECT_NE(stats.find(",\"newest_frame\":134}"), std::string::npos) << stats;
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"display_ring_get\",\"id\":2,\"frame\":70,\"path\":\"d.png\"}")),
              "frame not in display ring");
    EXPECT_EQ(debug_run("{\"cmd\":\"display_ring_get\",\"id\":3,\"frame\":134,\"path\":\"ring/d.png\"}"),
              "{\"id\":3,\"ok\":true,\"frame\":134,\"path\":\"ring/d.png\",\"width\":320,\"height\":240,\"depth24\":0}\n");
    int w = 0, h = 0;
    const std::vector<u8> ring = read_png_rgb(dir_ / "ring" / "d.png", &w, &h);
    ASSERT_FALSE(ring.empty());
    // One comparison covers both sizes: 320 * 1000 + 240 = 320240.
    EXPECT_EQ(w * 1000 + h, 320240);
    EXPECT_EQ(ring[0], 255);
    EXPECT_EQ(debug_run("{\"cmd\":\"display_ring_aux\",\"id\":4,\"frame\":134,\"path\":\"ring/v.bin\"}"),
              "{\"id\":4,\"ok\":true,\"frame\":134,\"path\":\"ring/v.bin\",\"vram_words\":524288}\n");
    // 524,288 words of two bytes make 1,048,576 bytes, the whole of VRAM.
    EXPECT_EQ(fs::file_size(dir_ / "ring" / "v.bin"), 1024u * 1024u);
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"display_ring_aux\",\"id\":5,\"frame\":134,\"path\":\"../v.bin\"}")),
              "../v.bin: \"..\" refused");
    // Five ring requests ran since SetUp zeroed the counter: the statistics, two pictures and two
    // VRAM dumps. Two of them were refused.
    EXPECT_GE(g_halts, 5) << "each reader holds the render thread first";
}

TEST_F(DebugDisplay, PresentRingWindowAndTheOsdPicture) {
    g_presents = 5000;
    const auto count = [](const std::string &reply) {
        int n = 0;
        for (std::size_t at = reply.find("\"wide\""); at != std::string::npos; at = reply.find("\"wide\"", at + 1)) ++n;
        return n;
    };
    // A count of 0 is raised to 1, and 10000 is lowered to the ring's 4096.
    EXPECT_EQ(count(debug_run("{\"cmd\":\"present_ring\",\"id\":1,\"n\":0}")), 1);
    EXPECT_EQ(count(debug_run("{\"cmd\":\"present_ring\",\"id\":2,\"n\":10000}")), 4096);
    EXPECT_EQ(debug_run("{\"cmd\":\"present_ring\",\"id\":3,\"n\":1}"),
              "{\"id\":3,\"ok\":true,\"total\":5000,\"events\":[[4999,5099,\"wide\",427,320,240,1,0,0,3,107,50,7,1]]}\n");
    g_presents = 0;
    EXPECT_EQ(debug_run("{\"cmd\":\"host_osd_shot\",\"id\":4,\"path\":\"osd.png\"}"), "{\"id\":4,\"ok\":true,\"width\":2,\"height\":1}\n");
    int w = 0, h = 0, channels = 0;
    // Asking for 0 channels keeps the file's own count, so the check for 3 describes the file and
    // not a conversion by the decoder.
    u8 *decoded = stbi_load((dir_ / "osd.png").c_str(), &w, &h, &channels, 0);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(channels, 3) << "alpha is dropped";
    EXPECT_EQ(std::vector<u8>(decoded, decoded + 6), (std::vector<u8>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
    stbi_image_free(decoded);
}

}  // namespace debug_display_test
