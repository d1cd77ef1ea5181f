// The memory-card manager's window over a card service of the test's own
// that keeps drafts, revisions and dirty flags: panes and their layout, the
// drag payload, icons and cut titles, and every action as clicks through
// ImGui, with the picker answered after the frame as the shell does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "card_manager_ui.h"
#include "imgui_headless.h"
#include "launcher_files.h"
#include "launcher_test_util.h"

namespace card_manager_window_test {

namespace fs = std::filesystem;

// A value the tests never send as an op, so request() refuses nothing while `refuse` holds it.
constexpr LodrenCardOp kNone = LodrenCardOp(-1);

// A service with drafts: copies, deletes and imports dirty the target and
// move its revision; opens, discards and saves make it clean again.
struct Service {
    // Both arrays are indexed by slot from 0, while the window's texts count from 1: state[1] is
    // shown as "Memory Card 2". The path, saves and save_count members are filled in by view();
    // the rest is set by request() or by a test directly.
    LodrenCardState state[2] = {};
    std::vector<LodrenCardEntry> entries[2];
    std::string path[2];
    std::vector<LodrenCardRequest> requests;
    // Holds the path of the request at the same index in `requests`, copied into a string so that
    // a test can still read it after the call is over.
    std::vector<std::string> paths;
    // A request with this op is logged and then fails with `reason` as its error, before it can
    // touch any state.
    LodrenCardOp refuse = kNone;
    const char *reason = "";
    std::string backup[2];
    // Empties the log but leaves drafts, revisions and folders alone, so a test can set up its
    // cards first and then compare ops() with just the requests that follow.
    void forget() {
        requests.clear();
        paths.clear();
    }
    // Tests compare the whole list, so a request too many, one missing or two in the wrong order
    // all fail the same check.
    std::vector<LodrenCardOp> ops() const {
        std::vector<LodrenCardOp> out;
        for (const LodrenCardRequest &r : requests) out.push_back(LodrenCardOp(r.op));
        return out;
    }
} g;

// The struct keeps the pointers it is given, so callers pass string literals, which outlive it.
// The size follows from the blocks: 2 blocks give 16384 bytes. Members not set here stay zero,
// which is why the details popup later reports 0 icon frames.
LodrenCardEntry entry(const char *title, const char *file, uint32_t blocks) {
    LodrenCardEntry e{};
    e.file = file;
    e.title = title;
    e.region = "Europe";
    e.game_id = "SLES-01234";
    e.raw_title = title;
    e.size = blocks * 8192ull;
    e.block_count = blocks;
    return e;
}

// Marks a draft as edited behind the window's back. A test that calls it directly sends a harmless
// command afterwards, before it relies on the window knowing of the change.
void change(int card) {
    g.state[card].dirty = 1;
    ++g.state[card].revision;
}

// The pointers are taken anew at each call, because an append to the entries may move them and a
// new path may move its text. They hold until the next change of that card, and `card` must be 0
// or 1.
const LodrenCardState *view(void *, int32_t card) {
    LodrenCardState &s = g.state[card];
    s.path = g.path[card].c_str();
    s.saves = g.entries[card].data();
    s.save_count = g.entries[card].size();
    return &s;
}

// Logs the request before judging it, so a refused one still shows up in ops(). Returns 1 for
// success and 0 for a refusal, whose text is cut to `size`.
int32_t request(void *, const LodrenCardRequest *r, char *error, size_t size) {
    g.requests.push_back(*r);
    g.paths.emplace_back(r->path);
    // Returning ahead of the switch means a refused open leaves the path, the dirty flag and the
    // revision of the slot as they were.
    if (r->op == g.refuse) {
        std::snprintf(error, size, "%s", g.reason);
        return 0;
    }
    LodrenCardState &s = g.state[r->card];
    switch (r->op) {
    case LODREN_CARD_OP_OPEN:
        g.path[r->card] = r->path;
        // The entries are left alone: a card "contains" whatever the test put in g.entries
        // beforehand. The writable flag and the block counts are the test's to set as well.
        s.loaded = s.valid = s.structure_ok = 1;
        s.dirty = 0;
        ++s.revision;
        break;
    case LODREN_CARD_OP_DISCARD:
    case LODREN_CARD_OP_SAVE:
    case LODREN_CARD_OP_SAVE_AS:
        // Only the flag changes. The entries are not rolled back, the revision stays, and a Save
        // As does not move g.path to the new file.
        s.dirty = 0;
        break;
    case LODREN_CARD_OP_COPY:
        // No check for room or for a name already present, so a test can copy the same save twice.
        // The index must name an existing entry.
        g.entries[r->target_card].push_back(g.entries[r->card][r->index]);
        change(r->target_card);
        break;
    case LODREN_CARD_OP_DELETE:
        g.entries[r->card].erase(g.entries[r->card].begin() + long(r->index));
        change(r->card);
        break;
    case LODREN_CARD_OP_IMPORT:
        // The named file is not read, so tests can import paths that do not exist; the draft gains
        // this same one-block save each time.
        g.entries[r->card].push_back(entry("Imported", "BESLES-IMPORT", 1));
        change(r->card);
        break;
    case LODREN_CARD_OP_SET_BACKUP_PRIMARY:
    case LODREN_CARD_OP_SET_BACKUP_SECONDARY:
        // Relies on the two ops being consecutive: primary minus primary is 0, secondary minus
        // primary is 1, which gives the index into g.backup.
        g.backup[r->op - LODREN_CARD_OP_SET_BACKUP_PRIMARY] = r->path;
        break;
    // An export ends up here: logged, successful and without effect on any card. Tests use that to
    // send a command that leaves the service as it is.
    default:
        break;
    }
    return 1;
}

// A folder not yet chosen comes back as an empty string, not as null, and the window shows it as
// "Not configured".
const char *backup_folder(void *, int32_t index) { return g.backup[index].c_str(); }

// Only its address matters: it goes to attach() as the service pointer, which the functions above
// ignore in favour of `g`.
int g_token;
// The entries must follow the member order of LodrenCardService. The window is handed &g_token
// ready-made, so the two functions left null are not needed to obtain a service.
const LodrenCardService kTable = {1, nullptr, nullptr, view, request, backup_folder};

// The picker's dialog, answering from a queue (empty: cancelled).
std::deque<std::string> g_answers;
// Each dialog is stored before the answer is written into it, so `file` still shows the name the
// window proposed.
std::vector<cardpicker::Dialog> g_dialogs;
// Uses up one queued answer per dialog. An empty string, or an empty queue, returns false and
// counts as the user cancelling; otherwise the text replaces the proposed name in the dialog's own
// buffer.
bool answer(cardpicker::Dialog &d) {
    g_dialogs.push_back(d);
    const std::string a = g_answers.empty() ? "" : g_answers.front();
    if (!g_answers.empty()) g_answers.pop_front();
    if (a.empty()) return false;
    std::snprintf(d.file.data(), d.file.size(), "%s", a.c_str());
    return true;
}
uint32_t cancelled() { return 0; }

// The desktop folder chooser behind the backup buttons.
std::deque<std::string> g_folders;
std::vector<std::string> g_folder_titles;
// Calls `done` before it returns, where a desktop dialog would answer later. SDL reports a cancel
// as a list whose first entry is null, so an empty answer becomes {nullptr, nullptr}. The list
// lives only for the duration of the callback.
void folder_show(SDL_FileDialogType, SDL_DialogFileCallback done, void *user, const char *title,
                 const SDL_DialogFileFilter *, int, const char *) {
    g_folder_titles.emplace_back(title ? title : "");
    const std::string a = g_folders.empty() ? "" : g_folders.front();
    if (!g_folders.empty()) g_folders.pop_front();
    const char *list[] = {a.empty() ? nullptr : a.c_str(), nullptr};
    done(user, list, 0);
}
void folder_warn(const char *, const char *) {}

// The service, the window and the item list are all global, so every test starts by resetting them
// and works with one ImGui context of its own. Tests act through click() and picked(), then judge
// the result by the logged requests, the notice and the text of the last frame.
class CardWindow : public testing::Test {
protected:
    void SetUp() override {
        g = Service{};
        g_answers.clear();
        g_dialogs.clear();
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        theme = launcher_theme_by_name("psx");
        imgui_headless_context(display.x, display.y, &theme);
        // ImGui reports items to the test hooks only while this flag is set. The flag belongs to
        // the context, so it has to follow the call that creates one.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        // Drops whatever state the window kept from before, so that attach() starts from the fresh
        // service above.
        card_manager_ui::shutdown();
        card_manager_ui::attach(&kTable, &g_token);
    }
    // The window is shut down while its ImGui context still exists. The dialogs are reset because
    // one test installs its own, and the item list is cleared because it outlives the context.
    void TearDown() override {
        card_manager_ui::shutdown();
        launcher_files_set_dialogs(nullptr);
        ImGui::DestroyContext();
        launcher_ui_items_clear();
    }
    // Card `slot` opened on `name` in the scratch folder with these saves.
    void open(int slot, const char *name, std::vector<LodrenCardEntry> saves) {
        // The saves go in before the command, since request() does not fill them on an open and
        // the window should find them there when it looks at the card.
        g.entries[slot] = std::move(saves);
        g.state[slot].writable = 1;
        card_manager_ui::command(LODREN_CARD_OP_OPEN, slot, 0, 0, dir / name, false, ~uint64_t(0));
        // The open belongs to the setup; without this it would head the list in each ops()
        // comparison.
        g.forget();
    }
    // Two frames, because ImGui sizes windows and scroll ranges from what it measured in the frame
    // before; after one frame the layout is not settled yet.
    void start() {
        card_manager_ui::show();
        frame();
        frame();
    }
    // The display size is set again before each frame, so a test can resize the screen by
    // assigning `display`. The text drawn is kept in `last`, where shows() searches it.
    std::string frame() {
        ImGui::GetIO().DisplaySize = display;
        last = imgui_headless_frame("host", ImVec2(10, 10), [] {}, [this] { card_manager_ui::draw(nullptr, theme); });
        return last;
    }
    // The `nth` item of that label in the last frame (pane 1's before pane 2's).
    const LauncherUiItem *item(const char *label, int nth = 0) {
        // The count goes down only on a matching label, because && skips the right side otherwise.
        // With nth = 1 the first match compares 1 with 0 and moves on, and the second is returned.
        // The pointer is good until the next frame rebuilds the list.
        for (const LauncherUiItem &it : launcher_ui_items())
            if (it.label == label && nth-- == 0) return &it;
        return nullptr;
    }
    // Draws a frame first so that the item is looked up in the current state of the window. A
    // failed ASSERT leaves this helper but does not stop the test that called it.
    void click(const char *label, int nth = 0) {
        frame();
        const LauncherUiItem *it = item(label, nth);
        ASSERT_NE(it, nullptr) << label << "\n" << last;
        ASSERT_FALSE(it->disabled) << label;
        // Copied out because the click draws frames of its own, and those rebuild the list that
        // `it` points into.
        const ImVec2 min = it->min, max = it->max;
        imgui_click_rect(min, max, [this] { frame(); });
        frame();
    }
    // Replaces any answers left over, lets the pending pick run outside a frame, then draws two
    // frames so that a popup or notice it caused is on screen for the checks.
    void picked(std::initializer_list<const char *> answers) {
        g_answers.assign(answers.begin(), answers.end());
        card_manager_ui::run_pick(answer, cancelled);
        frame();
        frame();
    }
    bool shows(const std::string &text) const { return last.find(text) != std::string::npos; }
    // The stack keeps a popup until it closes, so this tells an open popup from text that merely
    // appears elsewhere. Its window pointer is null between opening the popup and first drawing
    // it, hence the check before the name is read.
    static bool popup(const char *name) {
        for (const ImGuiPopupData &p : ImGui::GetCurrentContext()->OpenPopupStack)
            if (p.Window && std::strcmp(p.Window->Name, name) == 0) return true;
        return false;
    }

    ImVec2 display{1280, 800};
    fs::path dir;
    LauncherTheme theme{};
    std::string last;
};

TEST_F(CardWindow, PanesKeepTheirMinimumWidthAndTheCanvasScrolls) {
    open(0, "one.mcd", {entry("Race", "BESLES-01234RACE", 2)});
    const struct {
        float display;
        bool scrolls;
    } cases[] = {{400, true}, {1400, false}};
    for (const auto &c : cases) {
        display = ImVec2(c.display, 700);
        // A new attach for each width lets the window lay itself out from nothing instead of
        // carrying over the size it had in the other case.
        card_manager_ui::shutdown();
        card_manager_ui::attach(&kTable, &g_token);
        start();
        frame();
        // The limits scale with the font: at a size of 16 the scale is 1, so a pane needs 280 and
        // the pair 560. A display 400 wide cannot hold that and must scroll, while 1400 leaves
        // room to spare.
        const float scale = ImGui::GetFontSize() / 16;
        std::vector<float> panes;
        float scroll = -1;
        for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) {
            // ImGui keeps windows it no longer draws in this list, including those of the previous
            // case.
            if (!w->Active) continue;
            const std::string name = w->Name;
            // A child window's name contains its parents' names, so the saves list inside a pane
            // also matches "/card_pane_" and has to be ruled out. The canvas below is told apart
            // from its panes in the same way.
            if (name.find("/card_pane_") != std::string::npos && name.find("card_body") == std::string::npos)
                panes.push_back(w->Size.x);
            if (name.find("/cards_canvas_") != std::string::npos && name.find("card_pane") == std::string::npos)
                scroll = w->ScrollMax.x;
        }
        ASSERT_EQ(panes.size(), 2u) << c.display;
        EXPECT_EQ(panes[0], panes[1]);
        if (c.scrolls) {
            EXPECT_FLOAT_EQ(panes[0], scale * 280) << "the pair keeps scale x 560";
            EXPECT_GT(scroll, 0.0f) << "the canvas scrolls sideways";
        } else {
            EXPECT_GT(panes[0], scale * 280);
            EXPECT_EQ(scroll, 0.0f);
        }
    }
}

TEST_F(CardWindow, PanesShowTheirSlotsState) {
    open(0, "one.mcd", {entry("Race", "BESLES-01234RACE", 2)});
    // Bits 0 and 1 stand for two used blocks, which leaves 13 of the 15.
    g.state[0].used_mask = 0x3;
    g.state[0].free_blocks = 13;
    g.state[0].writable = 0;
    // open() made the slot writable and the fields were changed after it, so the card is opened
    // once more through the window. request() leaves these fields alone on an open, and the window
    // finds them as set here.
    card_manager_ui::command(LODREN_CARD_OP_OPEN, 0, 0, 0, dir / "one.mcd", false, ~uint64_t(0));
    // Slot 2 was never opened, so `loaded` is still 0 and the pane has only this message to show.
    // The discard that follows changes nothing in such a slot.
    g.state[1].message = "Not a memory card: two.mcd";
    g.path[1] = (dir / "two.mcd").string();
    card_manager_ui::command(LODREN_CARD_OP_DISCARD, 1, 0, 0, "", true, ~uint64_t(0));
    start();
    EXPECT_TRUE(shows("Valid card | 13 / 15 blocks free")) << last;
    EXPECT_TRUE(shows("Disk file is read-only: use Save Card As."));
    EXPECT_TRUE(shows("Unavailable: Not a memory card: two.mcd"));
    EXPECT_TRUE(shows("BESLES-01234RACE"));
    EXPECT_FALSE(shows("No saves.")) << "slot 2 has no card to drop on";
    for (const char *label : {"Export", "Import", "Copy to Card 1", "Delete"}) {
        // Export, Import and Delete exist in both panes, so slot 2's are the second match. "Copy
        // to Card 1" appears only in pane 2, whose copies go the other way, and is therefore the
        // first.
        ASSERT_NE(item(label, label[0] == 'C' ? 0 : 1), nullptr) << label;
        EXPECT_TRUE(item(label, label[0] == 'C' ? 0 : 1)->disabled) << "unavailable slot: " << label;
    }
    EXPECT_TRUE(item("Save Card", 0)->disabled) << "nothing unsaved";
    EXPECT_FALSE(item("Import", 0)->disabled);
    EXPECT_TRUE(item("Export", 0)->disabled) << "no save selected";

    // A damaged card shows no drop hint, a valid empty one does.
    g.entries[0].clear();
    // The card stays loaded, so the pane reports it as damaged rather than unavailable, and the
    // free count from above still shows.
    g.state[0].valid = 0;
    card_manager_ui::command(LODREN_CARD_OP_DISCARD, 0, 0, 0, "", true, ~uint64_t(0));
    g.state[0].valid = 0;
    frame();
    EXPECT_TRUE(shows("Damaged card | 13 / 15 blocks free")) << last;
    EXPECT_FALSE(shows("No saves."));
}

TEST_F(CardWindow, IconsStepByTheirFrameCount) {
    // The times sit just either side of each step. Two frames change at 0.32 s: 0.31 still shows
    // frame 0, 0.33 shows frame 1, and 0.65 is back at 0. Three frames step faster, between 0.21
    // and 0.23. With one frame or none the answer is 0 at any time, so a count of zero must not be
    // divided by.
    const struct {
        std::size_t frames;
        double seconds;
        std::size_t shown;
    } cases[] = {{2, 0.31, 0}, {2, 0.33, 1}, {2, 0.63, 1}, {2, 0.65, 0}, {3, 0.21, 0}, {3, 0.23, 1},
                 {3, 0.45, 2}, {3, 0.67, 0}, {1, 9.0, 0},  {0, 1.0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(card_manager_ui::icon_frame(c.seconds, c.frames), c.shown) << c.frames << " at " << c.seconds;
}

// Compares vertex colours exactly, so it finds pixels drawn as coloured shapes; a picture drawn
// from a texture would not be noticed. The data is that of the last rendered frame.
bool drawn_in(ImU32 colour) {
    const ImDrawData *data = ImGui::GetDrawData();
    for (const ImDrawList *list : data->CmdLists)
        for (const ImDrawVert &v : list->VtxBuffer)
            if (v.col == colour) return true;
    return false;
}

TEST_F(CardWindow, AnIconAlternatesItsTwoFramesOnScreen) {
    LodrenCardEntry save = entry("Race", "BESLES-01234RACE", 1);
    save.icon_frames = 2;
    // Each frame is one flat colour of its own, so a single vertex is enough to tell which of the
    // two is on screen.
    const uint8_t colours[2][4] = {{17, 34, 51, 255}, {68, 85, 102, 255}};
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 256; ++i) std::memcpy(save.icons[f] + 4 * i, colours[f], 4);
    open(0, "one.mcd", {save});
    start();
    int seen[2] = {};
    for (int n = 0; n < 50; ++n) {
        frame();
        // ImGui's clock moves only when a frame begins, so this is the time the icon was drawn
        // with. At 0.50 s the quotient is 1.56, giving frame 1; at 0.70 s it is 2.18, giving frame
        // 0.
        const std::size_t expected = std::size_t(std::floor(ImGui::GetTime() / 0.32)) % 2;
        const ImU32 shown = IM_COL32(colours[expected][0], colours[expected][1], colours[expected][2], 255);
        const ImU32 other = IM_COL32(colours[1 - expected][0], colours[1 - expected][1], colours[1 - expected][2], 255);
        EXPECT_TRUE(drawn_in(shown)) << ImGui::GetTime();
        EXPECT_FALSE(drawn_in(other)) << ImGui::GetTime();
        ++seen[expected];
    }
    // Without these two checks the loop would also pass if the clock never left the first 0.32 s.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

TEST_F(CardWindow, TheRowMenuSelectsItsRowFirst) {
    open(0, "one.mcd", {entry("Race", "BESLES-01234RACE", 2), entry("Rally", "BESLES-01234RALY", 1)});
    start();
    // The second match is the row of "Rally". The first row would prove less, since the test must
    // show that the menu picks the row under the mouse.
    const LauncherUiItem *row = item("##save", 1);
    ASSERT_NE(row, nullptr);
    const ImVec2 at((row->min.x + row->max.x) / 2, (row->min.y + row->max.y) / 2);
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    frame();
    // Button 1 is the right one. Press and release get a frame each, so that ImGui sees both as
    // separate events.
    io.AddMouseButtonEvent(1, true);
    frame();
    io.AddMouseButtonEvent(1, false);
    frame();
    EXPECT_EQ(card_manager_ui::card(0).selected, 1);
    ASSERT_NE(item("Delete from draft"), nullptr);
    EXPECT_FALSE(item("Delete from draft")->disabled);
    // The menu entry only opens the confirmation, which names the save. Cancelling it must leave
    // the request log empty.
    click("Delete from draft");
    EXPECT_TRUE(shows("Rally\nBESLES-01234RALY")) << last;
    click("Cancel");
    EXPECT_TRUE(g.requests.empty());
    EXPECT_FALSE(popup("Delete save from draft"));
}

TEST_F(CardWindow, FitCutsWholeCharactersOnly) {
    frame();
    // fit() measures text with the current font, which ImGui provides only between NewFrame and
    // EndFrame, so a bare frame is held open around the checks.
    ImGui::NewFrame();
    // Mixes characters of one, two, three and four bytes in UTF-8, so that a cut by bytes would
    // sooner or later land inside one.
    const std::string title = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC Grand Prix \xF0\x9F\x8F\x81 Finale";
    EXPECT_EQ(card_manager_ui::fit("Short", 500), "Short");
    EXPECT_EQ(card_manager_ui::fit(title, 1), "...");
    // Growing the room one pixel at a time, up to just below the full width, moves the cut through
    // the whole title.
    for (float width = 1; width < ImGui::CalcTextSize(title.c_str()).x; width += 1) {
        const std::string cut = card_manager_ui::fit(title, width);
        if (cut == "...") continue;
        // At least one byte of the title plus the three dots; a bare "..." was passed over above.
        ASSERT_GE(cut.size(), 4u);
        const std::string kept = cut.substr(0, cut.size() - 3);
        EXPECT_EQ(cut.substr(cut.size() - 3), "...");
        EXPECT_EQ(title.compare(0, kept.size(), kept), 0);
        const unsigned char next = static_cast<unsigned char>(title[kept.size()]);
        // Continuation bytes have 10 as their top bits. After "Caf" the next byte is 0xC3, and
        // 0xC3 & 0xC0 is 0xC0, so the cut is fine; one byte later it would be 0xA9, which gives
        // 0x80 and fails.
        EXPECT_NE(next & 0xC0, 0x80) << "cut inside a character at " << width;
        EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, width);
    }
    ImGui::EndFrame();
}

TEST_F(CardWindow, OnlyAWholeDragPayloadCopies) {
    open(0, "one.mcd", {entry("Race", "BESLES-01234RACE", 2), entry("Rally", "BESLES-01234RALY", 1)});
    open(1, "two.mcd", {});
    // Card 0, its second save, and the revision the drag began on. The revision has to reach the
    // request unchanged, so the service can tell when the draft moved on meanwhile.
    const cardview::Drag drag{0, 1, card_manager_ui::card(0).revision};
    char bytes[sizeof drag];
    std::memcpy(bytes, &drag, sizeof drag);
    // The payload is taken by its exact size. One byte short of the 24 the struct occupies, and
    // nothing may be read from it or sent.
    EXPECT_FALSE(card_manager_ui::drop(1, bytes, 23));
    EXPECT_TRUE(g.requests.empty()) << "a 23-byte drop is ignored";
    EXPECT_TRUE(card_manager_ui::drop(1, bytes, 24));
    ASSERT_EQ(g.ops(), std::vector<LodrenCardOp>{LODREN_CARD_OP_COPY});
    EXPECT_EQ(g.requests[0].card, 0);
    EXPECT_EQ(g.requests[0].index, 1u);
    EXPECT_EQ(g.requests[0].target_card, 1);
    EXPECT_EQ(g.requests[0].revision, drag.revision);
    EXPECT_STREQ(card_manager_ui::notice(), "Save copied to the other card draft. Use Save Card to write it.");

    // The mouse: the first row of pane 1 dragged onto pane 2.
    g.forget();
    start();
    const LauncherUiItem *row = item("##save", 0);
    ASSERT_NE(row, nullptr);
    const ImVec2 from((row->min.x + row->max.x) / 2, (row->min.y + row->max.y) / 2);
    const LauncherUiItem *target = item("Open Card", 1);
    // A point below the button row of pane 2, right of its left edge, so the drop lands on the
    // pane and not on a button.
    const ImVec2 to(target->min.x + 40, target->max.y + 60);
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(from.x, from.y);
    frame();
    io.AddMouseButtonEvent(0, true);
    frame();
    // The mouse travels in quarters with a frame after each, since ImGui starts a drag only once
    // the held mouse has moved some way, and the target must see the drag hover before the
    // release.
    for (int i = 1; i <= 4; ++i) {
        io.AddMousePosEvent(from.x + (to.x - from.x) * float(i) / 4, from.y + (to.y - from.y) * float(i) / 4);
        frame();
    }
    io.AddMouseButtonEvent(0, false);
    frame();
    frame();
    // Just one copy: the drop must not be taken again in the second frame after the release.
    ASSERT_EQ(g.ops(), std::vector<LodrenCardOp>{LODREN_CARD_OP_COPY});
    EXPECT_EQ(g.requests[0].index, 0u);
    EXPECT_EQ(g.requests[0].target_card, 1);
    EXPECT_TRUE(shows("  * Unsaved changes")) << last;
}

TEST_F(CardWindow, TheCloseBoxAsksAboutEachDirtySlotInTurn) {
    open(0, "one.mcd", {});
    open(1, "two.mcd", {});
    change(0);
    change(1);
    // The export changes nothing in the service; the window is expected to know of the unsaved
    // drafts from here on.
    card_manager_ui::command(LODREN_CARD_OP_EXPORT, 0, 0, 0, "", false, ~uint64_t(0));
    g.forget();
    start();
    ImGuiWindow *w = ImGui::FindWindowByName("Memory Card Manager");
    ASSERT_NE(w, nullptr);
    const ImRect bar = w->TitleBarRect();
    const ImGuiStyle &style = ImGui::GetStyle();
    // ImGui draws the close box one font size wide at the right end of the title bar, inside the
    // frame padding. Half a font size further in is its centre, and y is found the same way from
    // the top.
    const float x = bar.Max.x - style.FramePadding.x - ImGui::GetFontSize() / 2;
    const float y = bar.Min.y + style.FramePadding.y + ImGui::GetFontSize() / 2;
    imgui_click_rect(ImVec2(x, y), ImVec2(x, y), [this] { frame(); });
    frame();
    EXPECT_TRUE(card_manager_ui::is_open());
    EXPECT_TRUE(shows("Memory Card 1 has unsaved changes.")) << last;
    // One answer settles one slot. The window stays up and asks about the next dirty slot, and
    // closes only after the last.
    click("Discard Changes");
    EXPECT_TRUE(shows("Memory Card 2 has unsaved changes.")) << last;
    EXPECT_TRUE(card_manager_ui::is_open());
    click("Discard Changes");
    EXPECT_FALSE(card_manager_ui::is_open());
    EXPECT_FALSE(card_manager_ui::may_exit()) << "closing the window is no quit";
    ASSERT_EQ(g.ops(), (std::vector<LodrenCardOp>{LODREN_CARD_OP_DISCARD, LODREN_CARD_OP_DISCARD}));
    EXPECT_EQ(g.requests[0].card, 0);
    EXPECT_EQ(g.requests[1].card, 1);
    // The button in the dialog is itself the confirmation, so the request goes out as confirmed
    // without a further question.
    EXPECT_EQ(g.requests[1].confirmed, 1);
    frame();
    EXPECT_FALSE(popup("Memory Card Manager"));
}

TEST_F(CardWindow, AQuitWithUnsavedCardsWaitsForTheUser) {
    open(1, "two.mcd", {});
    change(1);
    card_manager_ui::command(LODREN_CARD_OP_EXPORT, 1, 0, 0, "", false, ~uint64_t(0));
    ASSERT_TRUE(card_manager_ui::has_unsaved());
    card_manager_ui::guard_close();
    // The guard's kind tells what waits behind the question. In these tests 0 means nothing, 1 an
    // Open Card, 2 a Refresh and 4 a quit. Its `card` counts from 0, so 1 is Memory Card 2.
    EXPECT_EQ(card_manager_ui::guard().kind, 4);
    EXPECT_EQ(card_manager_ui::guard().card, 1) << "slot 1 is clean";
    // show() was not called: the guard brings the window up by itself, as is_open() confirms
    // below.
    frame();
    frame();
    EXPECT_TRUE(shows("Memory Card 2 has unsaved changes.")) << last;
    // Keeping the edits also calls off the quit, so may_exit() stays false until the user asks to
    // leave again.
    click("Keep Editing");
    EXPECT_EQ(card_manager_ui::guard().kind, 0);
    EXPECT_FALSE(card_manager_ui::may_exit());
    EXPECT_TRUE(card_manager_ui::is_open());
    EXPECT_FALSE(popup("Unsaved card changes"));

    card_manager_ui::guard_close();
    click("Save and Continue");
    EXPECT_TRUE(card_manager_ui::may_exit());
    EXPECT_FALSE(card_manager_ui::is_open());
    EXPECT_EQ(g.ops().back(), LODREN_CARD_OP_SAVE);
    EXPECT_STREQ(card_manager_ui::notice(), "Memory Card 2 saved. Backups verified.");
}

TEST_F(CardWindow, CopyIntoAnEmptySlotOpensItFirst) {
    const struct {
        // An empty answer cancels the picker; then neither the open nor the copy may be sent.
        const char *answer;
        std::vector<LodrenCardOp> ops;
    } cases[] = {{"", {}}, {"two.mcd", {LODREN_CARD_OP_OPEN, LODREN_CARD_OP_COPY}}};
    for (const auto &c : cases) {
        card_manager_ui::shutdown();
        card_manager_ui::attach(&kTable, &g_token);
        g = Service{};
        g_dialogs.clear();
        open(0, "one.mcd", {entry("Race", "BESLES-01234RACE", 2), entry("Rally", "BESLES-01234RALY", 1)});
        start();
        click("##save", 1);
        ASSERT_EQ(card_manager_ui::card(0).selected, 1);
        // Slot 2 has no card to receive the save, so the window remembers the copy and asks for a
        // card first.
        click("Copy to Card 2");
        ASSERT_TRUE(card_manager_ui::pick_pending());
        const std::string answer = *c.answer ? (dir / c.answer).string() : "";
        picked({answer.c_str()});
        ASSERT_EQ(g_dialogs.size(), 1u);
        EXPECT_EQ(g_dialogs[0].title, "Open Card");
        EXPECT_EQ(g.ops(), c.ops) << "answer: " << c.answer;
        // The log is empty after a cancel, so the lookups below would read past its end.
        if (c.ops.empty()) continue;
        EXPECT_EQ(g.paths[0], answer);
        EXPECT_EQ(g.requests[0].card, 1);
        EXPECT_EQ(g.requests[1].card, 0);
        // The selection made before the picker came up is still the one copied, after the open and
        // not before it.
        EXPECT_EQ(g.requests[1].index, 1u);
        EXPECT_EQ(g.requests[1].target_card, 1);
        EXPECT_EQ(card_manager_ui::card(1).card.saves.size(), 1u);
        EXPECT_STREQ(card_manager_ui::notice(), "Save copied to the other card draft. Use Save Card to write it.");
    }
}

TEST_F(CardWindow, SaveIsBoundToTheRevisionConfirmed) {
    const struct {
        bool changed_between;
        std::vector<LodrenCardOp> ops;
        const char *notice;
    } cases[] = {{false, {LODREN_CARD_OP_SAVE}, "Memory Card 1 saved. Backups verified."},
                 {true, {LODREN_CARD_OP_COPY}, "Draft changed after confirmation was opened; review and save again."}};
    for (const auto &c : cases) {
        card_manager_ui::shutdown();
        card_manager_ui::attach(&kTable, &g_token);
        g = Service{};
        open(0, "one.mcd", {});
        open(1, "two.mcd", {entry("Race", "BESLES-01234RACE", 2)});
        // Copies from slot 2 into slot 1, which leaves slot 1 dirty; "Save Card" is disabled while
        // nothing is unsaved.
        card_manager_ui::command(LODREN_CARD_OP_COPY, 1, 0, 0, "", false, ~uint64_t(0));
        g.forget();
        start();
        click("Save Card", 0);
        EXPECT_TRUE(shows("Save Memory Card 1?")) << last;
        EXPECT_TRUE(shows((dir / "one.mcd").string()));
        // With the confirmation already up, a second copy moves slot 1's revision. The service
        // takes the duplicate name, so the copy itself succeeds and is the only request logged.
        if (c.changed_between) card_manager_ui::copy_entry({1, 0, card_manager_ui::card(1).revision}, 0);
        // In the changed case the window drops the save on its own, without asking the service,
        // and the notice tells the user to look again.
        click("Save");
        EXPECT_EQ(g.ops(), c.ops);
        EXPECT_STREQ(card_manager_ui::notice(), c.notice);
        if (!c.changed_between) EXPECT_EQ(g.requests[0].confirmed, 1);
        EXPECT_FALSE(popup("Save Card confirmation"));
    }
}

TEST_F(CardWindow, SaveAndContinueNeedsAWritableCard) {
    for (int writable : {0, 1}) {
        g.state[0].writable = writable;
        open(0, "one.mcd", {});
        // open() turns the flag on for any card, so the value under test has to be set after it.
        g.state[0].writable = writable;
        change(0);
        card_manager_ui::command(LODREN_CARD_OP_EXPORT, 0, 0, 0, "", false, ~uint64_t(0));
        start();
        // The leading spaces belong to the label, which item() compares in full. On a dirty slot
        // the refresh waits behind the guard, because a reload would lose the draft.
        click("   Refresh", 0);
        EXPECT_EQ(card_manager_ui::guard().kind, 2);
        EXPECT_TRUE(shows("Memory Card 1 has unsaved changes.")) << last;
        ASSERT_NE(item("Save and Continue"), nullptr);
        EXPECT_EQ(item("Save and Continue")->disabled, !writable);
        // Save As writes to another file, so a read-only card does not block it.
        EXPECT_FALSE(item("Save As and Continue")->disabled);
        // Clears the guard, so the next round starts without a question left open.
        click("Keep Editing");
    }
}

// A refused open behind the guard drops the guard: no dialog stays up for
// a slot whose open already failed, and the notice says why.
TEST_F(CardWindow, AFailedOpenBehindTheGuardClearsIt) {
    const struct {
        bool refresh, dirty;
    } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto &c : cases) {
        card_manager_ui::shutdown();
        card_manager_ui::attach(&kTable, &g_token);
        g = Service{};
        open(0, "one.mcd", {});
        if (c.dirty) {
            change(0);
            card_manager_ui::command(LODREN_CARD_OP_EXPORT, 0, 0, 0, "", false, ~uint64_t(0));
        }
        // Set after open(), so the first card loads and only the open caused by the click is
        // refused.
        g.refuse = LODREN_CARD_OP_OPEN;
        g.reason = "one.mcd: cannot be read";
        start();
        if (c.refresh) {
            click("   Refresh", 0);
        } else {
            click("Open Card", 0);
            picked({(dir / "other.mcd").c_str()});
        }
        if (c.dirty) {
            // Dirty slots meet the question first; clean ones go straight to the refused open, so
            // there is no dialog to answer.
            EXPECT_EQ(card_manager_ui::guard().kind, c.refresh ? 2 : 1);
            click("Discard Changes");
        }
        frame();
        // The refused open is in the log because request() records before it refuses.
        EXPECT_EQ(g.ops().back(), LODREN_CARD_OP_OPEN);
        EXPECT_EQ(card_manager_ui::guard().kind, 0) << c.refresh << c.dirty;
        EXPECT_FALSE(popup("Unsaved card changes")) << c.refresh << c.dirty;
        EXPECT_STREQ(card_manager_ui::notice(), "one.mcd: cannot be read");
        EXPECT_TRUE(card_manager_ui::card(0).loaded) << "the draft stays";
    }
}

TEST_F(CardWindow, SaveAsNeverAsksToOverwriteAndNamesAnExistingTarget) {
    const fs::path taken = dir / "taken.mcd";
    launcher_test::write(taken, "precious");
    open(0, "one.mcd", {});
    start();
    click("Save Card As", 0);
    // The window finds the file itself and reports it in the notice. No confirmation appears and
    // nothing reaches the service, so the existing bytes are at no risk.
    picked({taken.c_str()});
    ASSERT_EQ(g_dialogs.size(), 1u);
    EXPECT_EQ(g_dialogs[0].flags, 0x00080808u) << "no overwrite prompt";
    EXPECT_TRUE(g.requests.empty());
    EXPECT_FALSE(popup("Save Card confirmation"));
    // rfind with position 0 asks whether the notice begins with the path.
    EXPECT_EQ(std::string(card_manager_ui::notice()).rfind(taken.string() + ": ", 0), 0u) << card_manager_ui::notice();

    // Behind the guard as well; a new name goes through the confirmation.
    change(0);
    card_manager_ui::command(LODREN_CARD_OP_EXPORT, 0, 0, 0, "", false, ~uint64_t(0));
    g.forget();
    click("   Refresh", 0);
    click("Save As and Continue");
    picked({taken.c_str()});
    EXPECT_TRUE(g.requests.empty());
    // A target that is taken does not end the guard: the refresh is still pending and the user can
    // pick another name.
    EXPECT_EQ(card_manager_ui::guard().kind, 2) << "the guard still waits";
    EXPECT_EQ(launcher_test::read(taken), "precious");
    click("Save As and Continue");
    picked({(dir / "fresh.mcd").c_str()});
    // The refresh follows only after the save, or the reload would drop the draft that was to be
    // kept. Behind the guard no separate save confirmation is clicked.
    EXPECT_EQ(g.ops(), (std::vector<LodrenCardOp>{LODREN_CARD_OP_SAVE_AS, LODREN_CARD_OP_OPEN}));
    EXPECT_EQ(g.paths[0], (dir / "fresh.mcd").string());
    EXPECT_EQ(g.paths[1], (dir / "one.mcd").string()) << "then the refresh";

    // Outside the guard the same button leads to the confirmation instead, and that must name the
    // new file.
    click("Save Card As", 0);
    picked({(dir / "new.mcd").c_str()});
    EXPECT_TRUE(shows("Save Memory Card 1?"));
    EXPECT_TRUE(shows((dir / "new.mcd").string())) << "the target, not the slot's file";
}

TEST_F(CardWindow, SaveLevelActionsSendTheirRequests) {
    open(0, "one.mcd", {entry("Race", "BESLES-01234RACE", 2), entry("Rally", "BESLES-01234RALY", 1)});
    start();
    click("##save", 1);
    click("   Refresh", 0);
    EXPECT_EQ(g.ops(), std::vector<LodrenCardOp>{LODREN_CARD_OP_OPEN}) << "a clean slot reloads at once";
    EXPECT_EQ(g.paths[0], (dir / "one.mcd").string());
    EXPECT_FALSE(popup("Unsaved card changes"));
    EXPECT_EQ(card_manager_ui::card(0).selected, -1) << "a reload drops the selection";
    g.forget();
    click("##save", 1);
    // Read before the export to check that the request carries the revision on which the save was
    // selected.
    const uint64_t revision = card_manager_ui::card(0).revision;
    click("Export", 0);
    picked({(dir / "out.mcs").c_str()});
    ASSERT_EQ(g_dialogs.size(), 1u);
    EXPECT_EQ(g_dialogs[0].file.data(), (dir / "BESLES-01234RALY.mcs").string()) << "proposed beside the card";
    ASSERT_EQ(g.ops(), std::vector<LodrenCardOp>{LODREN_CARD_OP_EXPORT});
    EXPECT_EQ(g.requests[0].index, 1u);
    EXPECT_EQ(g.requests[0].revision, revision);
    EXPECT_STREQ(card_manager_ui::notice(), "MCS exported. No card changed and no backup created.");

    click("Import", 0);
    picked({(dir / "in.mcs").c_str()});
    // The dialogs pile up over the whole test, so index 1 is the second one, after the export's.
    EXPECT_EQ(g_dialogs[1].folder, dir.string()) << "import starts in the card's folder";
    EXPECT_EQ(g.ops().back(), LODREN_CARD_OP_IMPORT);
    EXPECT_STREQ(card_manager_ui::notice(), "Save imported into the draft. Use Save Card to write changes.");

    // Delete: confirmed on the revision it was chosen on.
    click("##save", 0);
    click("Delete", 0);
    EXPECT_TRUE(shows("Delete from Memory Card 1 draft?")) << last;
    EXPECT_TRUE(shows("Race\nBESLES-01234RACE"));
    // The import moves the revision while the confirmation is open, so the row chosen may no
    // longer be the row meant.
    card_manager_ui::command(LODREN_CARD_OP_IMPORT, 0, 0, 0, "x.mcs", false, ~uint64_t(0));
    g.forget();
    // Third match: the two panes have a "Delete" each, and the button in the confirmation comes
    // after them.
    click("Delete", 2);
    EXPECT_TRUE(g.requests.empty());
    EXPECT_STREQ(card_manager_ui::notice(), "Save selection changed; select it again");
    // The refused delete does not carry over; the save has to be selected and confirmed again on
    // the new revision.
    click("##save", 0);
    click("Delete", 0);
    click("Delete", 2);
    ASSERT_EQ(g.ops(), std::vector<LodrenCardOp>{LODREN_CARD_OP_DELETE});
    EXPECT_EQ(g.requests[0].index, 0u);
    EXPECT_EQ(g.requests[0].confirmed, 1);
    EXPECT_STREQ(card_manager_ui::notice(), "Save removed from the draft. Use Save Card to write changes.");

    // With "Race" gone, "Rally" has moved up to the first row, ahead of the two imported saves. It
    // has one block, hence the 8192 bytes below.
    click("##save", 0);
    click("Details", 0);
    EXPECT_TRUE(shows("PS1 file: BESLES-01234RALY")) << last;
    EXPECT_TRUE(shows("Game ID: SLES-01234"));
    EXPECT_TRUE(shows("Size: 8192 bytes | 1 blocks | 0 icon frames"));
    click("Close");
    EXPECT_FALSE(card_manager_ui::details_open());
}

TEST_F(CardWindow, BackupFoldersGoToTheService) {
    // Static because only its address is handed over; TearDown() takes it out again.
    static const LauncherFileDialogs folders{folder_show, folder_warn};
    launcher_files_set_dialogs(&folders);
    start();
    click("Backup locations (required before Save)");
    EXPECT_TRUE(shows("Primary: Not configured")) << last;
    // The answers are used in click order: the first click is the secondary button and gets the
    // folder, the second is the primary button and is cancelled.
    g_folders = {"/dev/shm/cards", ""};
    click("Choose backup folder", 1);
    click("Choose backup folder", 0);
    ASSERT_EQ(g.ops(), std::vector<LodrenCardOp>{LODREN_CARD_OP_SET_BACKUP_SECONDARY}) << "a cancel sends nothing";
    EXPECT_EQ(g.paths[0], "/dev/shm/cards");
    EXPECT_EQ(g_folder_titles.back(), "Memory card backup folder");
    frame();
    EXPECT_TRUE(shows("Secondary: /dev/shm/cards")) << last;
}

}  // namespace card_manager_window_test
