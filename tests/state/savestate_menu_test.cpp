// The savestate menu image: paging, clamping, lazy redraws, empty slots and
// the font's fallbacks, read back from the pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <ctime>
#include <vector>

#include "child_guard.h"
#include "font8.h"
#include "font8_find.h"
#include "host_keymap.h"
#include "savestate.h"
#include "savestate_menu.h"
#include "state_test_util.h"

namespace {

// The menu and the savestate module keep process-wide state, so this fixture starts each test from
// an emptied folder with the menu closed at slot 0 and undoes size and key map changes afterwards.
// A test opens the menu with psx_savestate_menu_set_state, fetches the overlay image, which is
// redrawn at that call when something has changed, and finds letters in it by comparing pixels
// with FONT8. With the folder emptied, every slot is empty until a test writes one.
class SavestateMenu : public testing::Test {
protected:
    void SetUp() override {
        dir = state_temp_dir() + "/menu";
        std::filesystem::remove_all(dir);
        savestate_reset();
        savestate_configure(dir.c_str(), 1, TEST_ENTRY_PC, "scph1001", 0);
        psx_savestate_menu_set_unavailable(nullptr);
        psx_savestate_menu_set_state(0, 0);
    }
    // A fitted size or a loaded key map would outlive its test and change the layout or the key
    // help the next one looks for.
    void TearDown() override {
        psx_savestate_menu_set_state(0, 0);
        psx_savestate_menu_fit(0, 0);
        host_keymap_load(nullptr);
        savestate_reset();
    }
    // Fetches the image and insists on the full 640 x 480 layout, so the menu must be open and not
    // fitted to a smaller output. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    const u32 *image() {
        const u32 *px = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        return px;
    }
    // Whether the glyph of `ch` stands at (x, y) in colour c (its set pixels exactly).
    static bool glyph_at(const u32 *px, int x, int y, char ch, u32 c) {
        // Bit 0 of a row byte is the leftmost pixel. The character must lie in the font's range,
        // since the index is not checked.
        const u8 *g = FONT8[ch - FONT8_FIRST];
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col)
                if (((g[r] >> col & 1) != 0) != (px[(y + r) * 640 + x + col] == c)) return false;
        return true;
    }
    // Cells are 8 pixels wide with no gap, so character i starts at x + 8 * i. The text must be
    // given as drawn, in capitals.
    static bool text_at(const u32 *px, int x, int y, const std::string &s, u32 c) {
        for (size_t i = 0; i < s.size(); ++i)
            if (!glyph_at(px, x + int(8 * i), y, s[i], c)) return false;
        return true;
    }
    std::string dir;
};

TEST_F(SavestateMenu, ClosedGivesNoImage) {
    // The outputs start non-zero, so the checks below show that a closed menu clears them instead
    // of leaving them alone.
    const u32 *px = reinterpret_cast<const u32 *>(1);
    int w = 1, h = 1;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

TEST_F(SavestateMenu, PagingAndClamping) {
    const u32 PAGE = 0xFF7F8796u;
    // Three slots are listed, with the selected one in the middle where possible: the first index
    // is slot - 1, held within 0 to 9. Slot 5 gives 4, so the page reads 05-07; slot 0 would give
    // -1 and is held at 0; slot 11 would give 10 and is held at 9. Slot 20 is first brought down
    // to 11.
    struct Case {
        int slot;
        const char *page;
        int first;
    } cases[] = {{0, "01-03 / 12", 0}, {1, "01-03 / 12", 0}, {5, "05-07 / 12", 4}, {11, "10-12 / 12", 9}, {20, "10-12 / 12", 9}};
    for (const Case &c : cases) {
        psx_savestate_menu_set_state(1, c.slot);
        int open = 0, slot = -1;
        psx_savestate_menu_get_state(&open, &slot, nullptr);
        EXPECT_EQ(open, 1);
        const u32 *px = image();
        EXPECT_TRUE(text_at(px, 24, 42, c.page, PAGE)) << c.slot;
        char label[16];
        std::snprintf(label, sizeof label, "SLOT %02d", c.first + 1);
        // Compares with the slot read back, not the one asked for. Only slot 0 is the first of its
        // own page here, so only that case expects the gold label.
        const bool first_selected = slot == c.first;
        EXPECT_TRUE(text_at(px, 46, 58 + 18, label, first_selected ? 0xFFFFD24Du : 0xFFE2E5EBu)) << c.slot;
    }
    // The last case asked for slot 20; the stored selection is the clamped 11, not merely a
    // clamped page.
    int slot = 0;
    psx_savestate_menu_get_state(nullptr, &slot, nullptr);
    EXPECT_EQ(slot, 11);
}

TEST_F(SavestateMenu, RedrawsOnlyAfterAChange) {
    psx_savestate_menu_set_state(1, 3);
    image();
    // The count is taken after the first image, because drawing happens when the image is fetched
    // and the first fetch has to draw.
    const u32 n = psx_savestate_menu_redraw_count();
    image();
    psx_savestate_menu_set_state(1, 3);
    image();
    EXPECT_EQ(psx_savestate_menu_redraw_count(), n);
    psx_savestate_menu_set_unavailable("Busy");
    image();
    // Setting the same text again is no change, so the two rounds with "Busy" add one redraw
    // between them.
    psx_savestate_menu_set_unavailable("Busy");
    image();
    EXPECT_EQ(psx_savestate_menu_redraw_count(), n + 1);
    // A slot file can change without the menu's own state changing, so this call forces a redraw
    // by itself.
    psx_savestate_menu_note_slots_changed();
    image();
    EXPECT_EQ(psx_savestate_menu_redraw_count(), n + 2);
}

TEST_F(SavestateMenu, EmptySlotsAndUnavailableText) {
    psx_savestate_menu_set_state(1, 0);
    psx_savestate_menu_set_unavailable("no [x]");
    int unavailable = 0;
    psx_savestate_menu_get_state(nullptr, nullptr, &unavailable);
    EXPECT_EQ(unavailable, 1);
    // Rows are 114 pixels apart, the first at y = 58 and the second at 172. Slot 0 is selected,
    // hence the white date text in the first row and the greyer one in the second.
    const u32 *px = image();
    EXPECT_TRUE(text_at(px, 197, 58 + 46, "NEW", 0xFF707887u));
    EXPECT_EQ(px[(58 + 3) * 640 + 146], 0xFF3A4352u);  // the empty box's border
    EXPECT_TRUE(text_at(px, 306, 58 + 42, "NEW SLOT", 0xFFFFFFFFu));
    EXPECT_TRUE(text_at(px, 306, 172 + 42, "NEW SLOT", 0xFFB2B8C2u));
    EXPECT_TRUE(text_at(px, 32, 454, "NO [X]", 0xFFFFD24Du));  // drawn whole, brackets too
    EXPECT_TRUE(text_at(px, 156, 428, "LOAD", 0xFF707887u));
    EXPECT_TRUE(text_at(px, 524, 58 + 82, "SELECT", 0xFFFFD24Du));
    // An empty text means available again: LOAD is lit once more and the key help returns to the
    // line that held the reason.
    psx_savestate_menu_set_unavailable("");
    px = image();
    EXPECT_TRUE(text_at(px, 156, 428, "LOAD", 0xFFE2E5EBu));
    EXPECT_TRUE(text_at(px, 32, 454, "KEYS: ARROWS SLOT", 0xFFB8BDC8u));
}

TEST_F(SavestateMenu, FontLetterA) {
    // The other tests compare the image with FONT8 itself, so a damaged table could still agree
    // with them. This pins one letter to bytes kept outside the table.
    const u8 a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
    EXPECT_EQ(std::memcmp(FONT8['A' - FONT8_FIRST], a, 8), 0);
}


// One menu state against the image the independent drawing script makes.
TEST_F(SavestateMenu, MatchesTheIndependentDrawing) {
    // A thumbnail with a pattern for slot 4, state files for slots 4 and 5.
    std::vector<u32> thumb(128 * 96);
    // 97 does not divide the width of 128, so the pattern shifts from row to row and a swapped or
    // offset row shows. Pixel 128, the first of row 1, is 31 * 0x010203 + 1 = 0x1F3E5E.
    for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = 0x00010203u * u32(i % 97) + u32(i / 128);
    Bytes thumb_file(12);
    // The thumbnail file starts with three words: the bytes PSTH read as a little-endian word, the
    // width and the height. The pixels follow at byte 12.
    const u32 head[3] = {0x48545350u, 128, 96};
    std::memcpy(thumb_file.data(), head, 12);
    thumb_file.insert(thumb_file.end(), reinterpret_cast<const u8 *>(thumb.data()),
                      reinterpret_cast<const u8 *>(thumb.data() + thumb.size()));
    char path[700];
    ASSERT_EQ(savestate_slot_path(4, path, sizeof path), 1);
    std::string thumb_path = path;
    thumb_path.replace(thumb_path.size() - 3, 3, "thumb");
    write_whole(thumb_path, thumb_file);
    // Four bytes are no loadable state, but the menu needs only a non-empty file with a time to
    // show a slot as used.
    const u8 raw[4] = {1, 2, 3, 4};
    ASSERT_EQ(savestate_write_slot(4, raw, 4), 1);
    ASSERT_EQ(savestate_write_slot(5, raw, 4), 1);
    // The dates come from the files just written and are formatted in local time, so the script is
    // told the text to draw and need not read the clock. Entries are slot=date, joined by commas.
    std::string dates;
    for (int slot : {4, 5}) {
        s64 t = 0;
        ASSERT_EQ(savestate_slot_mtime(slot, &t), 1);
        const std::time_t tt = std::time_t(t);
        std::tm local{};
        localtime_r(&tt, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
        dates += (dates.empty() ? "" : ",") + std::to_string(slot) + "=" + text;
    }
    const std::string pattern = dir + "/pattern.bin";
    // The script gets the bare pixels, without the 12-byte header.
    write_whole(pattern, Bytes(reinterpret_cast<const u8 *>(thumb.data()),
                               reinterpret_cast<const u8 *>(thumb.data() + thumb.size())));
    char key[64] = {};
    host_keymap_label(6, key, sizeof key);
    const std::string unavailable = "Paused [netplay]";

    psx_savestate_menu_set_state(1, 4);
    psx_savestate_menu_set_unavailable(unavailable.c_str());
    const u32 *px = image();
    const std::string out = dir + "/expected.bin";
    // The quotes keep the spaces and brackets in the texts and dates from being split or expanded
    // by the shell.
    const std::string cmd = std::string(VX_PYTHON3) + " " + VX_MENU_DRAWER + " '" + out + "' 4 '" + key + "' '" +
                            unavailable + "' 4=" + pattern + " '" + dates + "'";
    ASSERT_EQ(guarded_system(cmd), 0) << cmd;
    const Bytes expected = read_whole(out);
    ASSERT_EQ(expected.size(), size_t(640 * 480 * 4));
    // 640 * 480 stands for no difference, as it is one past the last pixel index. Otherwise the
    // loop stops at the first one; index 1000 would be reported as x=360 y=1.
    size_t first_diff = 640 * 480;
    for (size_t i = 0; i < 640 * 480 && first_diff == 640 * 480; ++i) {
        u32 e;
        std::memcpy(&e, &expected[4 * i], 4);
        if (e != px[i]) first_diff = i;
    }
    EXPECT_EQ(first_diff, size_t(640 * 480)) << "first difference at x=" << first_diff % 640 << " y=" << first_diff / 640;
}

// The image as a picture of 0xRRGGBB words, with its size.
struct MenuPicture {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;
    // The result points into rgb, so it is valid only while this object lives and the vector is
    // not changed.
    TextPicture picture() const { return {w, h, rgb.data()}; }
};
// Accepts an image of any size, unlike image(). The top byte is dropped, so colours compared with
// this picture are written without the leading FF.
MenuPicture menu_picture() {
    const u32 *px = nullptr;
    MenuPicture p;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &p.w, &p.h), 1);
    for (int i = 0; px && i < p.w * p.h; ++i) p.rgb.push_back(px[i] & 0xFFFFFFu);
    return p;
}

// For an output smaller than the full menu the image is the output's size
// and every text of the menu stands in it whole, once, at the font's own
// size: the title, the page, as many slots as the height leaves with their
// dates, the selection, the legend, the key help (wrapped to the width) and
// the menu key; a 640 x 480 output or larger keeps the full menu.
TEST_F(SavestateMenu, ASmallOutputGetsACompactMenuWithEveryLetterWhole) {
    const u32 GOLD = 0xFFD24Du, LABEL = 0xE2E5EBu, HELP = 0xB8BDC8u, PAGE = 0x7F8796u, WHITE = 0xFFFFFFu,
              DATE = 0xB2B8C2u, DIMMED = 0x707887u;
    struct Text {
        std::string cells;
        u32 colour;
        // How often the text occurs in that colour, including inside longer texts. In the first
        // case SLOT is found 3 times in the label colour: in SLOT 04, in SLOT 06 and in the
        // legend, while SLOT 05 is gold.
        size_t count = 1;
    };
    // A width of 320 holds 40 cells. The help up to LOAD takes 31, and adding SHIFT+ENTER/S SAVE
    // would make 51, so it wraps there; at 640 all 61 cells fit on one line. The page again keeps
    // the selection inside the list: 9 rows with slot index 11 selected start at index 3, giving
    // 04-12.
    const struct Case {
        int width, height, selected;
        std::string unavailable;
        int rows;  // slots listed
        std::vector<Text> texts;
    } cases[] = {
        {320, 160, 4, "", 3,
         {{"SAVE STATES", GOLD}, {"04-06 / 12", PAGE}, {"SLOT 04", LABEL}, {"SLOT 05", GOLD}, {"SLOT 06", LABEL},
          {"SELECT", GOLD}, {"SLOT", LABEL, 3}, {"LOAD", LABEL}, {"SAVE", LABEL}, {"BACK", LABEL},
          {"KEYS: ARROWS SLOT  ENTER/L LOAD", HELP}, {"SHIFT+ENTER/S SAVE  ESC BACK", HELP}, {"F7 MENU", HELP}}},
        {640, 160, 0, "", 3,
         {{"01-03 / 12", PAGE}, {"SLOT 01", GOLD}, {"SLOT 03", LABEL},
          {"KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", HELP}, {"F7 MENU", HELP}}},
        {1280, 300, 11, "", 9, {{"04-12 / 12", PAGE}, {"SLOT 12", GOLD}, {"SELECT", GOLD}, {"SAVE STATES", GOLD}}},
        {320, 240, 0, "", 6, {{"01-06 / 12", PAGE}, {"SLOT 06", LABEL}}},
        {320, 160, 0, "Save states are unavailable while a netplay session runs - ask the host to save", 3,
         {{"SAVE STATES ARE UNAVAILABLE WHILE A", GOLD}, {"NETPLAY SESSION RUNS - ASK THE HOST TO", GOLD},
          {"SAVE", GOLD, 3}, {"LOAD", DIMMED}, {"SAVE", DIMMED}, {"F7 MENU", HELP}}},
        {320, 4000, 7, "", 12, {{"01-12 / 12", PAGE}, {"SLOT 01", LABEL}, {"SLOT 08", GOLD}, {"SLOT 12", LABEL}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        psx_savestate_menu_set_unavailable(c.unavailable.c_str());
        psx_savestate_menu_set_state(1, c.selected);
        psx_savestate_menu_fit(c.width, c.height);
        const MenuPicture p = menu_picture();
        ASSERT_EQ(p.w, c.width);
        // The 4000 high case expects 2048; the others expect their own height.
        ASSERT_EQ(p.h, std::min(c.height, 2048)) << "at most 2048 high, stretched beyond";
        for (const Text &t : c.texts) EXPECT_EQ(font8_find_text(p.picture(), t.cells, t.colour).size(), t.count) << t.cells;
        EXPECT_EQ(font8_find_text(p.picture(), "NEW SLOT", WHITE).size(), 1u) << "the selected slot's date";
        // Every slot is empty, so NEW SLOT stands where a date would. The selected row has it in
        // white, which leaves rows - 1 in the date colour.
        EXPECT_EQ(font8_find_text(p.picture(), "NEW SLOT", DATE).size(), size_t(c.rows - 1)) << "one date a listed slot";
    }
    psx_savestate_menu_set_unavailable(nullptr);
    // 0 x 0 means no fitted size, and gives the full menu as well.
    for (const auto &[width, height] : {std::pair{640, 480}, {1920, 1080}, {0, 0}}) {
        psx_savestate_menu_fit(width, height);
        const MenuPicture p = menu_picture();
        EXPECT_EQ(p.w, 640);
        EXPECT_EQ(p.h, 480);
        EXPECT_TRUE(text_at(image(), 32, 454, "KEYS: ARROWS SLOT", 0xFFB8BDC8u)) << width << "x" << height;
    }
}

// A long menu key's name that no longer fits beside the key help takes a
// line of its own; a resize that changes nothing draws nothing again.
TEST_F(SavestateMenu, TheCompactMenuKeepsALongKeyNameWholeAndRedrawsOnlyForANewSize) {
    // The key file lies beside the test folder, not in it. SetUp removed that folder, so the
    // parent may have to be made first.
    const std::string ini = dir + "_keys.ini";
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
    const std::string keys = "[KeyMap]\nSaveStateMenu = ctrl+shift+f7\n";
    write_whole(ini, Bytes(keys.begin(), keys.end()));
    host_keymap_load(ini.c_str());
    char label[64] = {};
    host_keymap_label(6, label, sizeof label);
    ASSERT_STRNE(label, "F7") << "the key map names the menu key";
    psx_savestate_menu_set_state(1, 0);
    psx_savestate_menu_fit(320, 160);
    const MenuPicture p = menu_picture();
    // The label is brought to the characters the font has and then to capitals, as the menu draws
    // it. The second help line uses 28 of the 40 cells, and a name as long as ctrl+shift+f7 with
    // MENU needs 18 more, so the two cannot share a line.
    std::string name = font8_cells(std::string(label) + " MENU");
    for (char &ch : name)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    EXPECT_EQ(font8_find_text(p.picture(), name, 0xB8BDC8u).size(), 1u) << name;
    EXPECT_EQ(font8_find_text(p.picture(), "SHIFT+ENTER/S SAVE  ESC BACK", 0xB8BDC8u).size(), 1u);
    const u32 n = psx_savestate_menu_redraw_count();
    psx_savestate_menu_fit(320, 160);
    menu_picture();
    EXPECT_EQ(psx_savestate_menu_redraw_count(), n);
    // One pixel of width is already a new size and costs exactly one redraw.
    psx_savestate_menu_fit(321, 160);
    EXPECT_EQ(menu_picture().w, 321);
    EXPECT_EQ(psx_savestate_menu_redraw_count(), n + 1);
}

}  // namespace
