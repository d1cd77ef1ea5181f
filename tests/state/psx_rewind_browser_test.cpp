// The rewind browser image: where the strip's slots fall, the empty history,
// the key hint, and whole images against an independent drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "child_guard.h"
#include "font8.h"
#include "font8_find.h"
#include "host_keymap.h"
#include "psx_rewind.h"
#include "rewind_test_util.h"
#include "state_test_util.h"

namespace {

// Pins down the overlay picture of the rewind browser by reading its pixels at known coordinates
// and by comparing whole images with ones a Python script draws. The helpers open the browser,
// move the selection and advance the clock past the slide, then hand back the overlay's 640 by 176
// pixels. Tests paint a known colour or pattern before a capture, so a thumbnail can be told by
// its pixels. Captures have to be made while the browser is closed. The history, the key map and
// the output size are shared with the module under test, so the fixture puts them back afterwards.
constexpr u32 BACK = 0xE0101218u;
constexpr u32 GOLD = 0xFFFFD24Du;
constexpr u32 FRAME = 0xFF3A3A3Au;

class RewindBrowser : public RewindMachine {
protected:
    // Two tests replace settings that outlive the machine: one loads a key map from a file, the
    // other fits the overlay to small outputs. Both are undone here, or a later test would see
    // another key label or picture size.
    void TearDown() override {
        host_keymap_load(nullptr);
        psx_rewind_overlay_fit(0, 0);
        RewindMachine::TearDown();
    }
    // Opened, slid in, the selection moved to `selection`.
    static const u32 *open_at(int selection) {
        // Toggling an open browser would close it.
        if (!psx_rewind_is_open()) psx_rewind_toggle();
        // Both moves stop at the ends of the history. With ten snapshots and the newest selected,
        // selection 9 goes from 9 to 8, then towards 17 and is held at 9.
        psx_rewind_move(selection - psx_rewind_snap_count());
        psx_rewind_move(selection);
        // The first tick starts the slide's clock and the second comes 300 ms later, longer than
        // the slide takes, so the picture is fully in.
        psx_rewind_present_tick(100);
        psx_rewind_present_tick(400);
        const u32 *px = nullptr;
        int w = 0, h = 0;
        // ASSERT macros need a function returning void, so EXPECT is used in this helper.
        EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 176);
        return px;
    }
    // Checks set and clear pixels alike: a stray pixel of colour c inside a character cell fails
    // as surely as a missing one, while the background may have other colours. Bit 0 of a glyph
    // row is its leftmost pixel. The row stride is fixed at 640, and characters must lie in the
    // font's range because the index is not checked.
    static bool text_at(const u32 *px, int x, int y, const std::string &s, u32 c) {
        for (size_t i = 0; i < s.size(); ++i) {
            const u8 *g = FONT8[s[i] - FONT8_FIRST];
            for (int r = 0; r < 8; ++r)
                for (int k = 0; k < 8; ++k)
                    if (((g[r] >> k & 1) != 0) != (px[(y + r) * 640 + x + int(8 * i) + k] == c)) return false;
        }
        return true;
    }
    static u32 at(const u32 *px, int x, int y) { return px[y * 640 + x]; }
    static u32 at_w(const u32 *px, int w, int x, int y) { return px[y * w + x]; }
};

// The selected image is 120 pixels wide and centred, 640 / 2 - 60 = 260 to 379, inside a gold
// border three pixels thick. Neighbours are 96 wide with gaps of 10, so the next starts at 380 +
// 10 = 390 and the one after it at 390 + 106 = 496.
TEST_F(RewindBrowser, StripSlotsAroundTheSelection) {
    configure_rewind(1, 50);
    for (u16 k = 1; k <= 3; ++k) capture_with_colour(k);
    const u32 *px = open_at(0);
    const int y = 60;
    EXPECT_EQ(at(px, 256, y), BACK);
    EXPECT_EQ(at(px, 257, y), GOLD);
    EXPECT_EQ(at(px, 259, y), GOLD);
    EXPECT_EQ(at(px, 260, y), rewind_test_argb(1));
    EXPECT_EQ(at(px, 379, y), rewind_test_argb(1));
    EXPECT_EQ(at(px, 382, y), GOLD);
    EXPECT_EQ(at(px, 383, y), BACK);
    EXPECT_EQ(at(px, 389, y), FRAME);
    EXPECT_EQ(at(px, 390, y), rewind_test_argb(2));
    EXPECT_EQ(at(px, 495, y), FRAME);
    EXPECT_EQ(at(px, 496, y), rewind_test_argb(3));
    EXPECT_EQ(at(px, 390, 27), FRAME);
    EXPECT_EQ(at(px, 390, 28), rewind_test_argb(2));
    EXPECT_EQ(at(px, 260, 17), GOLD);
    EXPECT_EQ(at(px, 260, 112), GOLD);
    EXPECT_EQ(at(px, 260, 113), BACK);
    // Entry 0 has nothing older, so the strip must stay blank to its left instead of wrapping
    // round to the newest.
    for (int row = 17; row <= 112; ++row)
        for (int x = 0; x < 257; ++x) ASSERT_EQ(at(px, x, row), BACK) << x << "," << row;
    EXPECT_TRUE(text_at(px, 120, 8, "1 / 3   F1", 0xFFE8E8E8u));

    psx_rewind_toggle();  // captures wait while the browser is open
    for (u16 k = 4; k <= 10; ++k) capture_with_colour(k);
    // Entries count from 0 and colours from 1, so entry 9 shows colour 10 in the middle.
    px = open_at(9);
    // Going left, 260 - 10 - 96 = 154, then 48, then -58. That last image is cut by the picture's
    // edge: its columns 58 to 95 show at x 0 to 37 and its frame follows at 38.
    EXPECT_EQ(at(px, 154, y), rewind_test_argb(9));  // slot 8
    EXPECT_EQ(at(px, 153, y), FRAME);
    EXPECT_EQ(at(px, 48, y), rewind_test_argb(8));  // slot 7
    EXPECT_EQ(at(px, 0, y), rewind_test_argb(7));   // slot 6, from x -58
    EXPECT_EQ(at(px, 37, y), rewind_test_argb(7));
    EXPECT_EQ(at(px, 38, y), FRAME);
    EXPECT_EQ(at(px, 260, y), rewind_test_argb(10));
    EXPECT_TRUE(text_at(px, 120, 8, "10 / 10   F10", 0xFFE8E8E8u));
}

// The browser opens without snapshots too, and then shows a message in place of the position. The
// hint names the key bound at the time, so a new key map must change it.
TEST_F(RewindBrowser, EmptyHistoryAndKeyHint) {
    configure_rewind(1, 50);
    const u32 *px = open_at(0);
    EXPECT_TRUE(text_at(px, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u));
    EXPECT_TRUE(text_at(px, 12, 8, "REWIND", GOLD));
    EXPECT_TRUE(text_at(px, 512, 159, "F8 MENU", 0xFFAAAAAAu));
    for (int row = 17; row <= 112; ++row)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(at(px, x, row), BACK) << x << "," << row;

    const std::string ini = state_temp_dir() + "/rewind_keys.ini";
    const std::string text = "[KeyMap]\nRewind = ctrl+r\n";
    write_whole(ini, Bytes(text.begin(), text.end()));
    host_keymap_load(ini.c_str());
    // Closes the browser so that open_at opens it afresh under the new key map.
    psx_rewind_toggle();
    px = open_at(0);
    EXPECT_TRUE(text_at(px, 512, 159, "CTRL+R MENU", 0xFFAAAAAAu));
}

// Histories drawn here and by the script from the written description.
TEST_F(RewindBrowser, MatchesTheIndependentDrawing) {
    configure_rewind(1, 50);
    const std::string dir = state_temp_dir() + "/rewind_browser";
    std::filesystem::create_directories(dir);
    char key[64] = {};
    // The script gets the label as an argument, so both drawings name the same key.
    host_keymap_label(HOST_KEY_REWIND, key, sizeof key);
    // The order matters: the empty case must run before the ten captures, which are made once
    // selection 0 is reached.
    const int selections[] = {-1, 0, 3, 9};  // -1: empty
    for (int selection : selections) {
        if (selection == 0) {
            // The empty case left the browser open, and captures would wait until it closes.
            psx_rewind_toggle();
            for (u32 k = 1; k <= 10; ++k) {
                // The pattern must be on the display before the poll, which is where the capture
                // is taken.
                paint_pattern(k);
                psx_rewind_note_frame();
                psx_rewind_poll(&g_state_cpu, REWIND_TEST_PC);
            }
            ASSERT_EQ(psx_rewind_snap_count(), 10);
        }
        const u32 *px = open_at(selection < 0 ? 0 : selection);
        std::string ticks;
        Bytes thumbs;
        // Ticks are joined with commas and pixels appended in entry order, so the script can pair
        // the two by position.
        for (int i = 0; i < psx_rewind_snap_count(); ++i) {
            const PsxRewindThumb *t = psx_rewind_entry(i);
            ticks += (i ? "," : "") + std::to_string(t->tick);
            const u8 *bytes = reinterpret_cast<const u8 *>(t->pixels);
            thumbs.insert(thumbs.end(), bytes, bytes + sizeof t->pixels);
        }
        write_whole(dir + "/thumbs.bin", thumbs);
        const std::string out = dir + "/expected.bin";
        // An empty tick list is passed as "-", since an empty unquoted argument would vanish and
        // shift the ones after it.
        const std::string cmd = std::string(VX_PYTHON3) + " " + VX_REWIND_DRAWER + " '" + out + "' " +
                                std::to_string(selection < 0 ? 0 : selection) + " '" + key + "' " +
                                (ticks.empty() ? "-" : ticks) + " '" + dir + "/thumbs.bin'";
        // Each selection writes to the same output path, so going on after a failed script could
        // compare against the previous picture.
        ASSERT_EQ(guarded_system(cmd), 0) << cmd;
        const Bytes expected = read_whole(out);
        // The loop below reads four bytes for each pixel, so a short file has to stop the test
        // here.
        ASSERT_EQ(expected.size(), size_t(640 * 176 * 4));
        // The pixel count stands for "no difference". Index 1300, for example, would be reported
        // as x=20 y=2.
        size_t first = 640 * 176;
        for (size_t i = 0; i < 640 * 176 && first == 640 * 176; ++i) {
            u32 e;
            std::memcpy(&e, &expected[4 * i], 4);
            if (e != px[i]) first = i;
        }
        EXPECT_EQ(first, size_t(640 * 176))
            << "selection " << selection << ": first difference at x=" << first % 640 << " y=" << first / 640;
    }
}

// For an output narrower than 640 or lower than 176 pixels the picture is
// drawn at the output's width or height: the selected snapshot in the
// middle, the legend 17 rows above the bottom (side by side in a narrow
// picture, the menu key's name at its right end), every text whole once.
TEST_F(RewindBrowser, ASmallOutputGetsAPictureOfItsSizeWithEveryLetterWhole) {
    configure_rewind(1, 50);
    for (u16 k = 1; k <= 3; ++k) capture_with_colour(k);
    // Expected sizes are the output's, capped at 640 by 176, and the legend row is the height less
    // 17: 160 gives 143 and 150 gives 133. An output of 0 by 0 selects the full size.
    const struct Case {
        int width, height;  // the output
        int w, h, legend_y;
    } cases[] = {{320, 160, 320, 160, 143}, {640, 160, 640, 160, 143}, {1280, 300, 640, 176, 159},
                 {320, 480, 320, 176, 159}, {400, 150, 400, 150, 133}, {0, 0, 640, 176, 159}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        psx_rewind_overlay_fit(c.width, c.height);
        if (!psx_rewind_is_open()) psx_rewind_toggle();
        // The first move is held at entry 0, so the second lands on entry 1 whatever the previous
        // case left selected.
        psx_rewind_move(-10);
        psx_rewind_move(1);
        psx_rewind_present_tick(100);
        psx_rewind_present_tick(400);
        const u32 *px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        std::vector<uint32_t> rgb(px, px + std::size_t(w) * std::size_t(h));
        // The text search is given 24-bit colours, so alpha is masked off.
        for (uint32_t &p : rgb) p &= 0xFFFFFFu;
        const TextPicture picture{w, h, rgb.data()};
        const struct {
            const char *text;
            u32 colour;
        } texts[] = {{"REWIND", GOLD & 0xFFFFFFu}, {"2 / 3   F2", 0xE8E8E8u}, {"SEEK", 0xE2E5EBu},
                     {"LOAD", 0xE2E5EBu},      {"CLOSE", 0xE2E5EBu},      {"F8 MENU", 0xAAAAAAu}};
        // No match means a letter was cut or covered; two mean the text was drawn twice.
        for (const auto &t : texts) EXPECT_EQ(font8_find_text(picture, t.text, t.colour).size(), 1u) << t.text;
        for (const char *legend : {"SEEK", "LOAD", "CLOSE", "F8 MENU"}) {
            const auto found = font8_find_text(picture, legend, legend[0] == 'F' ? 0xAAAAAAu : 0xE2E5EBu);
            ASSERT_EQ(found.size(), 1u) << legend;
            EXPECT_EQ(found[0].second, c.legend_y) << legend;
            // Eight pixels a character: "F8 MENU" needs 56 columns to the left of the edge.
            EXPECT_LE(found[0].first + 8 * int(std::strlen(legend)), w) << legend;
        }
        // At width 320 the selected image starts at 100. The last check reads column 230, which is
        // 120 + 10 further on and so the first column of the next snapshot.
        const int selected_x = w / 2 - 60;
        EXPECT_EQ(at_w(px, w, selected_x - 1, 60), GOLD);
        EXPECT_EQ(at_w(px, w, selected_x, 60), rewind_test_argb(2));
        EXPECT_EQ(at_w(px, w, selected_x + 119, 109), rewind_test_argb(2));
        EXPECT_EQ(at_w(px, w, selected_x + 106 + 24, 60), rewind_test_argb(3)) << "the next snapshot";
    }
}

}  // namespace
