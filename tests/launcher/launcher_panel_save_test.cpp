// The dashboard's save panel: the layout rules as tables, the block count,
// the memory-card manager's button over a table of our own, the card file
// buttons and the password row; in the window, a real card image read back
// as pixels.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card_manager_ui.h"
#include "imgui_headless.h"
#include "launcher_files.h"
#include "launcher_page_window.h"
#include "launcher_panels.h"
#include "launcher_pickers.h"
#include "launcher_view_util.h"
#include "launcher_views.h"
#include "launcher_views2.h"
#include "memcard.h"

namespace launcher_panel_save_test {

namespace fs = std::filesystem;
using launcher_view::put;
using page_window::Frame;

// The three layout helpers are pure functions, so these tables need no ImGui context. EXPECT_EQ on
// the cell width is deliberate: the listed widths are compared exactly.
TEST(SavePanelLayout, ColumnsArtworkAndNames) {
    const struct {
        float width, gap;
        int total, columns;
        float cell;
    } columns[] = {{250, 8, 2, 1, 250}, {620, 8, 2, 2, 300}, {620, 8, 3, 2, 300}, {1000, 8, 3, 3, 300},
                   {100, 8, 3, 1, 100}};
    // The wide rows show the cell stopping at 300: two columns in 620 with a gap of 8 would have
    // 306 each, and three in 1000 would have 328. A width of 250 or 100 gives one column as wide
    // as the panel, so a cell never overflows a narrow one.
    for (const auto &c : columns) {
        int n = 0;
        float w = 0;
        panel_save_columns(c.width, c.gap, c.total, &n, &w);
        EXPECT_EQ(n, c.columns) << c.width;
        EXPECT_EQ(w, c.cell) << c.width;
    }
    const struct {
        bool fill;
        float width, height, art;
    } art[] = {{false, 300, 1000, 108}, {true, 300, 1000, 166.21622f}, {true, 600, 1000, 200},
               {true, 300, 150, 92},    {true, 300, 250, 140}};
    // Without fill the artwork is 108 high even in a cell of 1000. With fill, a 300 wide cell goes
    // from about 166 to 140 to 92 as its height drops from 1000 to 250 to 150, and doubling the
    // width at full height gives 200, so both dimensions limit it.
    for (const auto &c : art) EXPECT_FLOAT_EQ(memcard_art_height(c.fill, c.width, c.height), c.art) << c.height;
    // The file name is 44 bytes and the expected result is its first 38. Shortening has to drop
    // both bytes of the two-byte character; keeping only the first would leave invalid UTF-8 for
    // the text drawing. The string stays in a local because the table below borrows its c_str().
    const std::string accents = "cards/" + std::string(38, 'a') + "\xC3\xA9.mcd";  // é over bytes 39 and 40
    const struct {
        const char *path;
        int slot;
        std::string name;
    } names[] = {{"", 0, "Memory Card 1"},          {"C:\\saves\\", 1, "Memory Card 2"},
                 {"/a/b/card.mcd", 0, "card.mcd"}, {"a\\b/c\\d.mcr", 0, "d.mcr"},
                 {accents.c_str(), 0, std::string(38, 'a')}};
    // An empty path and a path ending in a separator both have no file name, so the slot number
    // plus one names the card. Otherwise the name starts after the last separator of either kind,
    // which "a\\b/c\\d.mcr" checks by mixing them.
    for (const auto &c : names) EXPECT_EQ(memcard_display_name(c.path, c.slot), c.name) << c.path;
}

// A card table that counts its services.
int g_created = 0, g_destroyed = 0;
// Only the address is used: it gives the service a handle that is not null without allocating
// anything.
int g_service_token = 0;
void *create_service() {
    ++g_created;
    return &g_service_token;
}
void destroy_service(void *) { ++g_destroyed; }
std::vector<std::string> g_opened;
// Notes the path before refusing, so a test can check which cards were asked for and in what
// order. The return of 0 together with the text in error is the refusal that the manager has to
// pass on to the user.
int32_t refuse_request(void *, const LodrenCardRequest *r, char *error, size_t size) {
    g_opened.emplace_back(r->path);
    std::snprintf(error, size, "Cannot read %s", r->path);
    return 0;
}

using page_window::DialogQueue;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so callers compare with known content or check the size.
std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A model and a context without a window; clicks go in as ImGui events.
class SavePanel : public testing::Test {
public:
    void SetUp() override {
        // Each test gets a folder named after itself, so card files of one test cannot turn up in
        // another.
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        theme = launcher_theme_by_name("psx");
        model = std::make_unique<LauncherModel>();
        model->system = &kSystemProfilePsx;
        model->settings.memcard_enabled[0] = model->settings.memcard_enabled[1] = 1;
        imgui_headless_context(1000, 600, &theme);
        // The flag lives in the context, so it is set after the context is made. ImGui reports
        // items to its test hooks only while it is on, and finding buttons by label depends on
        // those reports.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        DialogQueue::install();
        // The counters are globals and outlive the fixture, so each test starts them at zero.
        g_created = g_destroyed = 0;
    }
    // Runs after every test, also those that never opened the manager or have shut it down
    // themselves, so shutdown has to accept both. It comes before the context is destroyed, while
    // ImGui state can still be reached.
    void TearDown() override {
        card_manager_ui::shutdown();
        launcher_files_set_dialogs(nullptr);
        ImGui::DestroyContext();
        launcher_ui_items_clear();
    }
    std::string frame(const std::function<void()> &draw = {}) {
        // The height is read on every call, so a test can enlarge the window between frames. An
        // empty draw stands for the save panel itself; the text drawn comes back for searching.
        return imgui_headless_frame("dash", ImVec2(1000, height), draw ? draw : [this] { panel_save_draw(model.get(), theme); });
    }
    // Clicks the first item of that label (slot 1's before slot 2's).
    void click(const char *label, const std::function<void()> &draw = {}) {
        frame(draw);  // children sized to their content settle on the second frame
        frame(draw);
        const LauncherUiItem *it = nullptr;
        for (const LauncherUiItem &item : launcher_ui_items())
            if (!it && item.label == label) it = &item;
        // A fatal assertion leaves only this function, not the test that called it, so the checks
        // after a failed click still run and may fail as well.
        ASSERT_NE(it, nullptr) << label;
        // Copied out first: the click draws more frames, and each of them rebuilds the item list
        // that the pointer refers to.
        const ImVec2 min = it->min, max = it->max;
        imgui_click_rect(min, max, [&] { frame(draw); });
        frame(draw);  // what the click changed
    }
    fs::path dir;
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model;
    float height = 600;
};

TEST_F(SavePanel, UsedBlocksCountOnlyTheFifteenDataBlocks) {
    model->memcard_inspected[0] = 1;
    // All sixteen bits are set although a card has fifteen data blocks, so a plain bit count would
    // show 16 / 15.
    model->memcard_blocks_used[0] = 0xFFFF;
    model->memcard_inspected[1] = 1;
    // Bits 0, 2 and 15 are set. Bit 15 lies past the last data block, so the count is 2 and not 3.
    model->memcard_blocks_used[1] = 0x8005;
    const std::string text = frame();
    EXPECT_NE(text.find("15 / 15"), std::string::npos) << text;
    EXPECT_NE(text.find("2 / 15"), std::string::npos);
    EXPECT_EQ(text.find("16 / 15"), std::string::npos);
    g_save_fill_h = true;
    frame();
    EXPECT_FALSE(g_save_fill_h) << "fill mode lasts one draw";
}

// The height of the first card cell when the panel is drawn with `height`
// left in the column, after a frame for sizes taken from the content.
float cell_height(SavePanel &t, float height, bool asked) {
    // Stays at -1 when no cell window is found, which fails the comparisons instead of passing as
    // a real height.
    float h = -1;
    for (int i = 0; i < 2; ++i) t.frame([&] {
        ImGui::BeginChild("column", ImVec2(620, height));
        // Set inside the draw callback because each panel draw clears the flag; setting it once
        // outside would leave the second frame in normal mode.
        g_save_fill_h = asked;
        panel_save_draw(t.model.get(), t.theme);
        ImGui::EndChild();
    });
    // The context also keeps windows of earlier frames, hence the test for Active. ImGui builds a
    // child window's name from its parent's name, its own id and a hash, so the search is for the
    // middle part.
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::strstr(w->Name, "/mcc0_")) h = w->Size.y;
    return h;
}

TEST_F(SavePanel, FillModeOnlyWhenAskedAndTallEnough) {
    // The baseline is measured rather than written down, since it follows from fonts and spacing.
    // The last call repeats it after fill draws to catch a height that sticks.
    const float natural = cell_height(*this, 400, false);
    EXPECT_GT(natural, 100.0f);
    EXPECT_LT(natural, 300.0f);
    EXPECT_FLOAT_EQ(cell_height(*this, 400, true), 400.0f) << "the cell takes the column's height";
    EXPECT_FLOAT_EQ(cell_height(*this, 170, true), natural) << "180 or less: sized to the content";
    EXPECT_FLOAT_EQ(cell_height(*this, 400, false), natural) << "a later draw outside the last slot";
}

TEST_F(SavePanel, TheManagerButtonNeedsAVersionOneTableAndAStoppedGame) {
    LodrenCardService table{};
    table.version = 2;
    table.create = create_service;
    table.destroy = destroy_service;
    table.request = refuse_request;
    // The model keeps a pointer to this local table, so the version change further down reaches
    // the panel without setting it again.
    model->card_service = &table;
    // Neither file has to exist: refuse_request only notes the path and never touches the disk.
    std::snprintf(model->settings.memcard_path[0], sizeof model->settings.memcard_path[0], "/cards/a.mcd");
    std::snprintf(model->settings.memcard_path[1], sizeof model->settings.memcard_path[1], "/cards/b.mcd");
    frame();
    EXPECT_EQ(launcher_ui_item("Open Memory Card Manager"), nullptr) << "another version shows no button";

    table.version = 1;
    model->in_game = 1;
    std::string hovered;
    frame();
    const LauncherUiItem *button = launcher_ui_item("Open Memory Card Manager");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->disabled);
    // Taken before the click for the same reason as in click: the next frame renews the list
    // behind the pointer.
    const ImVec2 min = button->min, max = button->max;
    imgui_click_rect(min, max, [&] { hovered += frame(); });
    EXPECT_EQ(g_created, 0) << "a running game keeps the manager shut";
    // The mouse is put at the middle of the button and left there, because a tooltip needs the
    // pointer to rest on the item over several frames.
    const ImVec2 at((min.x + max.x) / 2, (min.y + max.y) / 2);
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    for (int i = 0; i < 3; ++i) frame();  // the tooltip shows after the hover delay
    bool tip = false;
    // ImGui names its tooltip windows with this nine character prefix and a number after it, so
    // only the prefix is compared.
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
        tip |= w->Active && std::strncmp(w->Name, "##Tooltip", 9) == 0;
    EXPECT_TRUE(tip) << "the disabled button explains itself";

    model->in_game = 0;
    click("Open Memory Card Manager");
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(g_opened, (std::vector<std::string>{"/cards/a.mcd", "/cards/b.mcd"})) << "both slots opened";
    // The requests go out in slot order, so the refusal of the second card is the one left in the
    // shared notice, while each card keeps its own message.
    EXPECT_STREQ(card_manager_ui::notice(), "Cannot read /cards/b.mcd") << "the open requests' refusal is the notice";
    EXPECT_EQ(card_manager_ui::card(0).message, "Cannot read /cards/a.mcd") << "a slot without a card says why";
    EXPECT_EQ(card_manager_ui::card(1).path, "/cards/b.mcd");
    // Done here and not left to TearDown, which runs when the table, a local of this test, no
    // longer exists.
    card_manager_ui::shutdown();
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(SavePanel, CardFilesKeepWhatExistsAndRefuseOverlongPaths) {
    const fs::path card = dir / "kept.mcd";
    { std::ofstream(card) << "precious"; }
    DialogQueue::answers() = {card.string()};
    click("New");
    EXPECT_TRUE(DialogQueue::answers().empty()) << "the dialog was asked";
    EXPECT_EQ(slurp(card), "precious");
    EXPECT_NE(std::string(model->memcard_notice[0]).find("File exists; left alone:"), std::string::npos)
        << model->memcard_notice[0];
    // A refused file must not end up in the slot either, so the path is still empty.
    EXPECT_STREQ(model->settings.memcard_path[0], "");

    // The path is 5 + 520 + 4 = 529 bytes, well over the 255 that the message allows.
    const std::string longer = "/tmp/" + std::string(520, 'x') + ".mcd";
    // A known earlier path makes a truncated copy visible: the slot has to keep exactly this text
    // after each refusal. Both buttons are tried, as each could store the path in its own way.
    put(model->settings.memcard_path[0], "/tmp/before.mcd");
    for (const char *button : {"Browse", "New"}) {
        DialogQueue::answers() = {longer};
        click(button);
        EXPECT_STREQ(model->settings.memcard_path[0], "/tmp/before.mcd") << button;
        EXPECT_EQ(std::string(model->memcard_notice[0]), longer + ": a name longer than 255 bytes") << button;
    }

    const fs::path fresh = dir / "fresh.mcd";
    DialogQueue::answers() = {fresh.string()};
    click("New");
    // 131072 bytes is 16 blocks of 8192: the fifteen data blocks and the one that holds the
    // directory.
    EXPECT_EQ(fs::file_size(fresh), 131072u);
    EXPECT_EQ(model->settings.memcard_path[0], fresh.string());
}

// Without a desktop dialog "New" opens the built-in browser: in the card's
// folder with no name (never the disc's), a name that exists is left alone
// after Overwrite with the reason shown in the cell, a new name becomes a
// formatted card in the slot.
void failing_dialog(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *,
                    const SDL_DialogFileFilter *, int, const char *) {
    // SDL reports an error by a null file list; a cancelled dialog gives a list whose first entry
    // is null. Only the error may lead to the built-in browser.
    done(userdata, nullptr, 0);
}

TEST_F(SavePanel, NewOffersTheCardsFolderAndNeverSavesOverAFile) {
    // Static because the launcher is given a pointer to it, which has to stay valid until TearDown
    // sets the dialogs back.
    static const LauncherFileDialogs none{failing_dialog, DialogQueue::warn};
    launcher_files_set_dialogs(&none);
    height = 900;  // the browser's buttons below its listing
    // The display has to grow with the window, otherwise the lower buttons would lie outside the
    // area that ImGui draws.
    ImGui::GetIO().DisplaySize = ImVec2(1000, height);
    fs::create_directories(dir / "cards");
    // The disc lies in the parent folder and the card in its own, so the folder the browser opens
    // in shows which of the two it followed.
    const fs::path disc = dir / "game.cue", kept = dir / "cards" / "card1.mcd";
    { std::ofstream(disc) << "FILE game.bin BINARY"; }
    { std::ofstream(kept) << "precious"; }
    put(model->media_path, disc.string().c_str());
    put(model->settings.memcard_path[0], kept.string().c_str());
    // The browser takes the place of the panel while it is open, its name field focused.
    const auto with_browser = [this] {
        // Decided anew in each frame, so the click that opens or closes the browser already shows
        // the other view in the frame after it.
        if (g_picker.open) draw_builtin_rom_picker_contents(model.get(), theme, false);
        else panel_save_draw(model.get(), theme);
    };
    const auto type_name = [&](const char *name) {
        // The click gives the field the keyboard focus; the characters then arrive with the next
        // frame. The field starts empty, so the typed text is the whole name.
        click("##builtin_picker_selected", with_browser);
        ImGui::GetIO().AddInputCharactersUTF8(name);
        frame(with_browser);
    };
    click("New", with_browser);
    ASSERT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.kind, 1);
    EXPECT_EQ(std::string(g_picker.folder), (dir / "cards").string());
    EXPECT_EQ(g_picker.name, "") << "no file name to save over";

    type_name("card1.mcd");
    click("Save here", with_browser);
    EXPECT_EQ(g_picker.status, "That file already exists. Press Overwrite to replace it.");
    // The first press only armed the button, which changed its label. Even this confirmed
    // overwrite goes on to the panel's own check, and that one keeps the file.
    click("Overwrite", with_browser);
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(slurp(kept), "precious") << "the file is left as it was";
    const std::string shown = frame();
    EXPECT_NE(shown.find("File exists; left alone: " + kept.string()), std::string::npos) << shown;

    // The slot still holds the old card, so the browser opens in the same folder and the bare name
    // lands beside it.
    click("New", with_browser);
    type_name("fresh.mcd");
    click("Save here", with_browser);
    const fs::path fresh = dir / "cards" / "fresh.mcd";
    const std::string card = slurp(fresh);
    ASSERT_EQ(card.size(), 131072u);
    // The card format starts with these two letters, so the file was formatted and not just filled
    // up to its size.
    EXPECT_EQ(card.substr(0, 2), "MC");
    EXPECT_EQ(model->settings.memcard_path[0], fresh.string());
    EXPECT_EQ(frame().find("left alone"), std::string::npos) << "a new pick clears the old reason";
}

TEST_F(SavePanel, ARefusedPasswordKeepsTheRowEditing) {
    const fs::path save = dir / "game.sav";
    // The model stores only the pointer, so the string is kept in a local that lives through all
    // the draws.
    const std::string path = save.string();
    model->password_save_path = path.c_str();
    model->password_label = "Code";
    const auto row = [this] { draw_save_row(model.get(), theme); };
    click("Edit", row);
    ASSERT_NE(launcher_ui_item("##pwedit"), nullptr);
    click("##pwedit", row);
    // The three digits before it are there so that the refusal comes from the last character and
    // not from an empty entry.
    ImGui::GetIO().AddInputCharactersUTF8("1239");  // 9 is no password digit
    frame(row);
    click("Save", row);
    const std::string text = frame(row);
    EXPECT_NE(launcher_ui_item("##pwedit"), nullptr) << "still editing";
    EXPECT_NE(text.find("not accepted"), std::string::npos) << text;
    // Refusal has to come before any writing: the save file must not even be created.
    EXPECT_FALSE(fs::exists(save));
    click("Cancel", row);
    EXPECT_EQ(launcher_ui_item("##pwedit"), nullptr);
}

// ---- a real card in the window ----

int32_t inspect(const char *path, LodrenLauncherCMemcard *card) {
    MemcardSummary summary{};
    // On failure the card is left as it was handed in and 0 marks it unreadable. The short text
    // file in the window test takes this way and shows 0 / 15.
    if (memcard_summary_path(path, &summary) != 0 || !summary.readable) return 0;
    card->formatted = summary.valid;
    for (int block = 0; block < 15; ++block) card->block_used[block] = summary.used[block];
    return 1;
}

class SavePanelWindow : public page_window::PageWindow {};

TEST_F(SavePanelWindow, ACardWithTwoSavesShowsTwoAccentSquares) {
    std::vector<uint8_t> image(131072);
    memcard_format(image.data());
    // A directory frame is 128 bytes and frame 0 is the header, so frame n starts at n * 128: 128
    // and 256 for the first two blocks.
    image[128] = image[256] = 0x51;  // directory frames 1 and 2: saves in blocks 1 and 2
    const fs::path card = dir / "two.mcd";
    // The stream is a temporary and closes at the end of the statement, so the whole image is on
    // disk before the model reads it.
    std::ofstream(card, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), long(image.size()));
    { std::ofstream(dir / "broken.mcd") << "not a card"; }
    // Set before the paths, so that the reader is in place when the model is given a card.
    model->memcard_inspect = inspect;
    model->settings.memcard_enabled[0] = model->settings.memcard_enabled[1] = 1;
    launcher_model_set_memcard_path(model.get(), 0, card.c_str());
    launcher_model_set_memcard_path(model.get(), 1, (dir / "broken.mcd").c_str());
    script = "wait:4;shot:save.png;wait:1000000";
    std::string text;
    LauncherUiItem browse{};
    run(8, 700, panel_save_draw, [&](int frame, const Frame &now) {
        // One settled frame is enough. Text and button are copied because the frame's data is only
        // handed to this callback; the first Browse belongs to slot 1.
        if (frame != 3) return;
        text = now.text;
        const std::vector<const LauncherUiItem *> buttons = now.ending("Browse");
        if (!buttons.empty()) browse = *buttons.front();
    });
    EXPECT_NE(text.find("2 / 15"), std::string::npos) << text;
    EXPECT_NE(text.find("0 / 15"), std::string::npos) << "the unreadable card";
    int w = 0, h = 0, n = 0;
    unsigned char *rgb = stbi_load("save.png", &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr) << run_err;
    // Without a button the rectangle stays at zero, and every position below would be measured
    // from the window's corner.
    ASSERT_GT(browse.max.x, 0.0f);
    // The strip lies between the artwork and the buttons: square i at x + i * (s + 4).
    // The buttons split the cell's width, so they give the square size.
    const float cell = 2.0f * (browse.max.x - browse.min.x) + theme.space_sm;
    // Fifteen squares have fourteen gaps of 4, which makes the 56. A cell of 300 gives (300 - 56)
    // / 15, about 16.3; from 326 on the square stays at 18.
    const float s = std::min(18.0f, (cell - 56.0f) / 15.0f), top = browse.min.y - 70.0f, bottom = browse.min.y - 8.0f;
    std::vector<int> lit;
    for (int i = 0; i < 15; ++i) {
        const float x = browse.min.x + float(i) * (s + 4.0f);
        // Three pixels are left off at each side, so that soft edges and the neighbouring square
        // do not count.
        lit.push_back(launcher_test::pixels_like(rgb, w, h, x + 3, top, x + s - 3, bottom, theme.accent));
    }
    stbi_image_free(rgb);
    for (int i = 0; i < 15; ++i) {
        // A lit square needs a solid patch of accent colour, an unlit one must have none at all,
        // so a shifted strip fails on either side.
        if (i < 2) EXPECT_GT(lit[std::size_t(i)], 40) << "square " << i;
        else EXPECT_EQ(lit[std::size_t(i)], 0) << "square " << i;
    }
}

}  // namespace launcher_panel_save_test
