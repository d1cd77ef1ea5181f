// The text translation as the host attaches it: a GP0 CPU-to-VRAM transfer
// reaches the glyph patches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "host_xlate.h"
#include "test_temp_dir.h"
#include "text_xlate.h"

namespace host_xlate_test {

namespace fs = std::filesystem;

TEST(HostXlate, AGp0UploadRewritesTheGlyphPatchInside) {
    ::unsetenv("PSX_LANG");
    ::setenv("PSX_XLATE_CAPTURE", "0", 1);
    const fs::path base = vx_test_process_dir("vx_host_xlate_");
    fs::create_directories(base / "translations");
    // One 2 x 1 patch at (520, 8): 0x1111 0x1111 becomes 0x2222 0x3333.
    std::ofstream(base / "translations" / "t.toml")
        << "[[vram_patch]]\nx = 520\ny = 8\nw = 2\nh = 1\nsrc_hex = \"11111111\"\nen_hex = \"22223333\"\n";
    gpu_set_services(nullptr);
    host_attach_text_xlate();
    ASSERT_NE(g_gpu_services.text_xlate_vram_upload, nullptr);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_init();
    testing::internal::CaptureStderr();
    text_xlate_init(base.c_str(), "en");
    testing::internal::GetCapturedStderr();

    // A 64 x 64 transfer at (512, 0) of 0x1111 everywhere.
    const auto word = [](uint32_t w) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(w);
    };
    word(0xA0000000);
    word(0u << 16 | 512u);
    word(64u << 16 | 64u);
    for (int i = 0; i < 64 * 64 / 2; ++i) word(0x11111111);
    EXPECT_EQ(gr_vram_read(519, 8), 0x1111);
    EXPECT_EQ(gr_vram_read(520, 8), 0x2222);
    EXPECT_EQ(gr_vram_read(521, 8), 0x3333);
    gpu_set_services(nullptr);
}

}  // namespace host_xlate_test
