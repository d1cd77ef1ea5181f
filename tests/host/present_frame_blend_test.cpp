// The software presenter's frame blend (PSX_FRAME_BLEND, read once per
// process, hence a program of its own): the panning scene of ws_scenes booted
// from its disc, read back from the window at 4:3 and native-wide at 16:9.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_temp_dir.h"
#include "wide_guest_session.h"
#include "ws_scenes.h"

namespace present_frame_blend_test {

using namespace wide_guest;
namespace fs = std::filesystem;

namespace {

#if defined(VX_GUEST_WS_SCENES_DISC) && defined(VX_DEMO_ROM)

// Set before anything in the process presents.
const bool kBlendOn = setenv("PSX_FRAME_BLEND", "1", 1) == 0;

std::string game_toml() {
    const auto symbols = read_symbols(VX_GUEST_WS_SCENES_SYMS);
    return "[game]\nname = \"Scenes\"\nid = \"SLUS-00003\"\nexe = \"WSSCENES.EXE\"\n"
           "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
           "text_size = \"0x4000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n"
           "[widescreen]\ngte_game_mode = true\nnw_hud_corners = true\n"
           "[widescreen.cull]\nslti_sites = [" + hex(symbols.at("ws_scene_slti")) + "]\nbltz_sites = [" +
           hex(symbols.at("ws_scene_bltz")) + "]\n";
}

u32 frames_drawn() { return guest_result_word(GUEST_RESULT_FIRST); }

struct Shots {
    std::vector<WindowShot> shots;
    PresentRingEntry last{};
};

// Pixels along the block's middle row that are half the green block of one
// frame and half the grey grid where the other frame had none.
int mixed_green(const WindowShot &shot, int pw, int num, int den) {
    int n = 0;
    for (int x = 0; x < pw; ++x) {
        const u8 *p = shot.at(x, 60, pw, 240, num, den);
        n += p[1] >= 183 && p[1] <= 203 && p[0] >= 56 && p[0] <= 76 && p[2] >= 56 && p[2] <= 76;
    }
    return n;
}

class PresentFrameBlend : public testing::Test {
protected:
    void SetUp() override {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display";
        ASSERT_TRUE(kBlendOn);
        dir_ = vx_test_process_dir("vx_frame_blend_");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "game.toml") << game_toml();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The pan scene on the software renderer; a window shot of each of up to
    // 16 presents from its third frame on.
    Shots pan(bool wide, const char *prefix) {
        WideBoot b;
        b.disc = VX_GUEST_WS_SCENES_DISC;
        b.dir = dir_;
        b.game_toml = dir_ / "game.toml";
        b.renderer = GPU_RENDERER_SOFTWARE;
        b.wide = wide;
        u64 vblanks = 0;
        int asked = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        b.frame = [&] {
            if (frames_drawn() == 0) psx_host_write_word(GUEST_RESULT_ADDR + 4 * WS_SCENE_WORD, WS_SCENE_PAN);
            if (++vblanks > 1200 || std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the pan scene still runs after " << vblanks << " frames";
                psx_request_return_to_lobby();
                return;
            }
            if (frames_drawn() >= 3 && asked < 16 &&
                present_shot_request((prefix + std::to_string(100 + asked)).c_str()))
                ++asked;
            sdl_vblank_present();
            guest_end_when_done();
        };
        Shots out;
        b.ended = [&] { out.last = s_pres_ring[(s_pres_ring_total - 1) & (PRESENT_RING_SIZE - 1)]; };
        EXPECT_EQ(wide_boot_run(b), u32(PSX_SCHED_LOBBY));
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            WindowShot shot;
            if (shot.load(file)) out.shots.push_back(std::move(shot));
        }
        return out;
    }

    fs::path dir_;
};

TEST_F(PresentFrameBlend, TheSoftwareBlendMixesPlainPicturesAndSkipsWideSurfacePictures) {
    // At 4:3 a present after a flip mixes the frame before into the new one:
    // where the two blocks do not overlap, half block and half grid.
    const Shots narrow = pan(false, "narrow");
    ASSERT_GE(narrow.shots.size(), 8u);
    EXPECT_NE(narrow.last.kind, 2);
    int mixed = 0;
    for (const WindowShot &shot : narrow.shots) mixed += mixed_green(shot, 320, 4, 3) >= 4;
    EXPECT_GE(mixed, 2) << narrow.shots.size() << " shots";

    // Drawn through the wide surface, every present shows one frame's block at full strength.
    const Shots wide = pan(true, "wide");
    ASSERT_GE(wide.shots.size(), 8u);
    EXPECT_EQ(wide.last.kind, 2);
    EXPECT_EQ(wide.last.wide_fallback, 0);
    EXPECT_EQ(wide.last.present_width, 426);
    for (size_t i = 0; i < wide.shots.size(); ++i) {
        EXPECT_EQ(mixed_green(wide.shots[i], 426, 16, 9), 0) << "shot " << i;
        EXPECT_GT(box_of(sample(wide.shots[i], 426, 240, 16, 9), kCentre).pixels, 400) << "shot " << i;
    }
}

#endif

}  // namespace

}  // namespace present_frame_blend_test
