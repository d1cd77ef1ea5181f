// The widescreen tuning commands in process over the widescreen layer's own
// switches: their argument checks, what each keeps, and the census file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "debug_reply_fields.h"
#include "gpu.h"
#include "gpu_render.h"
#include "test_temp_dir.h"
#include "widescreen.h"

namespace debug_widescreen_test {

namespace fs = std::filesystem;

TEST(DebugWidescreen, ArgumentChecks) {
    struct Case {
        const char *request;
        const char *error;
    };
    const Case cases[] = {
        {"{\"cmd\":\"ws_aspect\",\"id\":1,\"num\":16,\"den\":0}", "need num>0 den>0 (4 3 = squash off)"},
        {"{\"cmd\":\"ws_aspect\",\"id\":1,\"den\":9}", "need num>0 den>0 (4 3 = squash off)"},
        {"{\"cmd\":\"ws_margin\",\"id\":1}", "missing value (>=0 to force, -1 to clear)"},
        {"{\"cmd\":\"ws_margin\",\"id\":1,\"value\":-2}", "missing value (>=0 to force, -1 to clear)"},
        {"{\"cmd\":\"ws_hud_mode\",\"id\":1}", "missing tag_rects (0|1)"},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":1}", "missing address"},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"id\":1,\"address\":\"0x80012345\"}", "aspect-cone site not configured"},
        {"{\"cmd\":\"ws_census\",\"id\":1,\"start\":3}", "missing start/end (or action on|off)"},
        {"{\"cmd\":\"ws_census\",\"id\":1,\"action\":\"maybe\"}", "missing start/end (or action on|off)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(debug_run(c.request), std::string("{\"id\":1,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.request;
    EXPECT_EQ(debug_run("{\"cmd\":\"ws_aspect\",\"id\":2,\"num\":4,\"den\":3}"), "{\"id\":2,\"ok\":true,\"num\":4,\"den\":3}\n");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"ws_margin\",\"id\":3,\"value\":-1}"), "override"), "-1 ");
    EXPECT_EQ(debug_run("{\"cmd\":\"ws_hud_mode\",\"id\":4,\"tag_rects\":0}"), "{\"id\":4,\"ok\":true,\"tag_rects\":0}\n");
}

TEST(DebugWidescreen, BackdropSettingsKeepWhatIsNotGiven) {
    const s32 margin = g_ws_bd_margin, on = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct;
    const s32 thresh = g_ws_bd_phase_thresh, mode = g_ws_bd_phase_mode;
    EXPECT_EQ(debug_run("{\"cmd\":\"ws_backdrop_margin\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"ws_backdrop_margin\",\"id\":2,\"m\":-5}"),
              "{\"id\":2,\"ok\":true,\"margin\":-5,\"mode\":\"whole-row\"}\n");
    EXPECT_EQ(g_ws_bd_margin, -5);
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"ws_backdrop_margin\",\"id\":3,\"m\":-2}"), "mode"), "\"adaptive\" ");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"ws_backdrop_margin\",\"id\":3,\"m\":7}"), "mode"), "\"widen-cols\" ");
    const std::string stretch = debug_run("{\"cmd\":\"ws_backdrop_stretch\",\"id\":4,\"pct\":50}");
    EXPECT_EQ(stretch.rfind("{\"id\":4,\"ok\":true,\"on\":" + std::to_string(on) + ",\"pct\":50,\"thresh\":" +
                                std::to_string(thresh) + ",\"mode\":" + std::to_string(mode) + ",\"dbg\":{",
                            0),
              0u)
        << stretch;
    const std::string rule = debug_run("{\"cmd\":\"ws_dbg_stretch\",\"id\":5,\"lo\":\"0x80010000\",\"hi\":\"A0020000\",\"clut\":\"0x1ABCD\"}");
    EXPECT_NE(rule.find(",\"lo\":\"00010000\",\"hi\":\"00020000\",\"clut\":\"abcd\","), std::string::npos) << rule;
    EXPECT_EQ(g_ws_bd_stretch_pct, 50) << "the rule keeps the percentage";
    debug_run("{\"cmd\":\"ws_dbg_stretch\",\"id\":6,\"mode\":0,\"lo\":\"0\",\"hi\":\"0\",\"clut\":\"0\"}");
    g_ws_bd_margin = margin, g_ws_bd_stretch_on = on, g_ws_bd_stretch_pct = pct;
    g_ws_bd_phase_thresh = thresh, g_ws_bd_phase_mode = mode;

    EXPECT_EQ(debug_run("{\"cmd\":\"ws_dome\",\"id\":7}"), "{\"id\":7,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n");
    debug_run("{\"cmd\":\"ws_dome\",\"id\":7,\"on\":0}");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"qzr4_freshfix\",\"id\":8}"), "validate_bad"), "-1 ");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"qzr4_freshfix\",\"id\":8}"), "validate_total"), "0 ");
    EXPECT_EQ(debug_run("{\"cmd\":\"ws_dome_probe\",\"id\":9}"), "{\"id\":9,\"ok\":true,\"n\":0,\"funcs\":[]}\n");
    const std::string far = debug_run("{\"cmd\":\"ws_far_threshold\",\"id\":10}");
    EXPECT_EQ(far.rfind("{\"id\":10,\"ok\":true,\"threshold\":", 0), 0u) << far;
}

// The census file is a client name below the working folder.
TEST(DebugWidescreen, CensusWritesOnlyBelowTheWorkingFolder) {
    const fs::path dir = vx_test_process_dir("vx_debug_ws_");
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"ws_census\",\"id\":1,\"start\":0,\"end\":10}"), "rows"), "0 ");
    EXPECT_FALSE(fs::exists(dir / "psx_census.csv")) << "never switched on: nothing to write";
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"ws_census\",\"id\":2,\"action\":\"on\"}"), "on"), "1 ");
    gpu_init();
    for (u32 word : {0x20FF0000u, 0x00100010u, 0x00100020u, 0x00200010u}) gpu_write_gp0(word);  // one flat triangle
    ASSERT_GT(gpu_ws_census_seq(), 0u) << "the census counted the triangle";
    struct Refused {
        const char *out, *error;  // as the request and the reply write them
    };
    const Refused refused[] = {
        {"../c.csv", "census dump: ../c.csv: \\\"..\\\" refused"},
        {"..", "census dump: ..: \\\"..\\\" refused"},
        {"/tmp/c.csv", "census dump: /tmp/c.csv: absolute path refused"},
        {"a\\b.csv", "census dump: a\\\\b.csv: invalid character in name"},
    };
    for (const Refused &r : refused)
        EXPECT_EQ(debug_run(std::string("{\"cmd\":\"ws_census\",\"id\":3,\"start\":0,\"end\":10,\"out\":\"") + r.out + "\"}"),
                  std::string("{\"id\":3,\"ok\":false,\"error\":\"") + r.error + "\"}\n")
            << r.out;
    EXPECT_FALSE(fs::exists(dir.parent_path() / "c.csv"));
    const std::string written = debug_run("{\"cmd\":\"ws_census\",\"id\":4,\"start\":0,\"end\":10,\"out\":\"ws/c.csv\"}");
    EXPECT_EQ(written.rfind("{\"id\":4,\"ok\":true,\"rows\":1,\"path\":\"ws/c.csv\",\"seq\":", 0), 0u) << written;
    std::ifstream csv(dir / "ws" / "c.csv");
    const std::string text(std::istreambuf_iterator<char>(csv), {});
    EXPECT_EQ(text.rfind("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", 0), 0u) << text;
    EXPECT_NE(text.find(",16,16,16,32,0,0x20,"), std::string::npos) << text;
    int left = 0;
    for (const auto &entry : fs::directory_iterator(dir)) left += entry.path().filename().string().rfind(".psx_census", 0) == 0;
    EXPECT_EQ(left, 0) << "no staging file stays";
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"ws_census\",\"id\":5,\"action\":\"off\"}"), "on"), "0 ");
    fs::current_path(previous);
}

}  // namespace debug_widescreen_test
