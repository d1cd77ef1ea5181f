// The runtime menu model: sections, pages and folders from item paths,
// navigation, value changes, confirmations, status, toast and view rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lodren_runtime_ui.h"
#include "runtime_ui_test_util.h"

namespace {

using runtime_ui_test::frames;
using runtime_ui_test::Host;
using runtime_ui_test::item;

// Gives unique_ptr the library's own destroy call, so a menu is released even when a failed ASSERT
// returns early from a test.
struct Destroy {
    void operator()(LodrenRuntimeUi *ui) const { lodren_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<LodrenRuntimeUi, Destroy>;

// The descriptor receives the vector's raw pointer and length, so callers declare the items before
// the menu and do not resize them while it lives. The host is declared first too: destroying an
// open menu still reports the close to it, so it must be destroyed after the menu.
Menu make(Host &host, const std::vector<LodrenRuntimeUiItem> &items, bool skip_disabled = false) {
    LodrenRuntimeUiDesc d = host.desc(items.data(), items.size());
    d.skip_disabled = skip_disabled;
    return Menu(lodren_runtime_ui_create(&d));
}

// Copies the section names in menu order, so that a mismatch prints both whole lists.
std::vector<std::string> sections(const LodrenRuntimeUi *ui) {
    return std::vector<std::string>(ui->sections, ui->sections + ui->section_count);
}

// The current page's rows: "id" for an item, "[name]" for a folder.
std::vector<std::string> rows(const LodrenRuntimeUi *ui) {
    std::vector<std::string> out;
    for (uint64_t r = 0; r < lodren_runtime_ui_page_entry_count(ui); ++r) {
        // Room for 95 characters and the terminator. The 191-character folder names of the limits
        // test do not fit, and that test compares just the row count.
        char name[96];
        const LodrenRuntimeUiItem *it = lodren_runtime_ui_page_entry(ui, r, name, sizeof name);
        // A null entry marks a folder, and the name buffer is read in that case alone. For an item
        // the text comes from its id, not from its label.
        out.push_back(it ? std::string(it->id) : "[" + std::string(name) + "]");
    }
    return out;
}

// Sends a key press, never a release, and drops the result. Tests that care whether the menu took
// the input call lodren_runtime_ui_handle_input themselves.
void press(LodrenRuntimeUi *ui, uint32_t kind, int repeat = 0) { lodren_runtime_ui_handle_input(ui, kind, 1, repeat); }

using V = std::vector<std::string>;

TEST(RuntimeUiModel, SectionsAndPagesComeFromPaths) {
    struct Case {
        std::vector<const char *> paths;
        V sections;
        const char *page;
        V rows;
    };
    // In the first case no item sits directly in System, so its page holds just the folder. Null
    // and empty paths share the Settings section. Paths with an empty part ("/x", "a//b", "a/")
    // yield no section and no row. "Displayed" is not taken for a page below "Display". In the
    // last case a folder is listed once, where its first item stands: [Advanced] comes from i0,
    // ahead of i1, and i2 adds no second row.
    const Case cases[] = {
        {{"Display", "Display", "System/Advanced", nullptr},
         {"Display", "System", "Settings"},
         "System",
         {"[Advanced]"}},
        {{"", "Display", nullptr}, {"Settings", "Display"}, "Settings", {"i0", "i2"}},
        {{"/x", "a//b", "a/", "Display"}, {"Display"}, "Display", {"i3"}},
        {{"Display", "Displayed"}, {"Display", "Displayed"}, "Display", {"i0"}},
        {{"System/Advanced", "System", "System/Advanced", "System/Other/Deep"},
         {"System"},
         "System",
         {"[Advanced]", "i1", "[Other]"}},
    };
    for (const Case &c : cases) {
        // The ids are all in place before an item takes a c_str() from them. Growing the vector
        // can move short strings together with their characters, which would leave earlier
        // pointers dangling.
        std::vector<std::string> ids;
        for (size_t i = 0; i < c.paths.size(); ++i) ids.push_back("i" + std::to_string(i));
        std::vector<LodrenRuntimeUiItem> items;
        for (size_t i = 0; i < c.paths.size(); ++i) items.push_back(item(ids[i].c_str(), c.paths[i]));
        Host host;
        Menu ui = make(host, items);
        ASSERT_TRUE(ui);
        EXPECT_EQ(sections(ui.get()), c.sections) << c.paths[0];
        // Opening by name also opens the menu itself, which is why later tests can press keys
        // right after this call.
        ASSERT_EQ(lodren_runtime_ui_open_section(ui.get(), c.page), 1);
        EXPECT_EQ(rows(ui.get()), c.rows) << c.page;
    }
}

TEST(RuntimeUiModel, CreateRefusesEmptyTablesAndNullMenusDoNothing) {
    Host host;
    const LodrenRuntimeUiItem one = item("a", "A");
    // A valid array with a count of zero is refused first. The next lines turn this round, a null
    // array with a count of one, so each condition is tested alone.
    LodrenRuntimeUiDesc d = host.desc(&one, 0);
    EXPECT_EQ(lodren_runtime_ui_create(&d), nullptr);
    d.items = nullptr;
    d.item_count = 1;
    EXPECT_EQ(lodren_runtime_ui_create(&d), nullptr);
    EXPECT_EQ(lodren_runtime_ui_create(nullptr), nullptr);
    EXPECT_EQ(lodren_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
    EXPECT_EQ(lodren_runtime_ui_open_section(nullptr, "A"), 0);
    EXPECT_EQ(lodren_runtime_ui_view_row_count(nullptr), 0u);
    // These two calls return nothing to compare; the check is that they come back without touching
    // the null menu or the null pixels.
    lodren_runtime_ui_render_argb8888(nullptr, nullptr, 1, 1, 4);
    lodren_runtime_ui_destroy(nullptr);
}

TEST(RuntimeUiModel, FoldersNestAndLeaveToTheirRow) {
    Host host;
    // The order matters: "deep" precedes "adv", so inside Advanced the folder [More] takes row 0
    // and "adv" row 1. The rows checked after each BACK depend on it.
    const std::vector<LodrenRuntimeUiItem> items = {item("top", "System"), item("deep", "System/Advanced/More"),
                                                    item("adv", "System/Advanced")};
    Menu ui = make(host, items);
    ASSERT_EQ(lodren_runtime_ui_open_section(ui.get(), "System"), 1);
    EXPECT_EQ(rows(ui.get()), (V{"top", "[Advanced]"}));
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_DOWN);
    // Sent as a held key while the cursor is on the folder row. The same press without the repeat
    // flag enters the folder just below.
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT, 1);
    EXPECT_STREQ(ui->folder, "") << "a repeated accept enters no folder";
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(ui->folder, "Advanced");
    EXPECT_EQ(rows(ui.get()), (V{"[More]", "adv"}));
    char title[256];
    // Row 0 of Advanced is [More]. The direct call enters a folder by row number, without moving
    // the cursor there first.
    ASSERT_EQ(lodren_runtime_ui_enter_folder(ui.get(), 0), 1);
    lodren_runtime_ui_page_title(ui.get(), title, sizeof title);
    EXPECT_STREQ(title, "System > Advanced > More");
    // Inside More, row 0 is the item "deep", so the call returns 0 and the folder stays as it was.
    EXPECT_EQ(lodren_runtime_ui_enter_folder(ui.get(), 0), 0) << "an item row is no folder";
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_BACK);
    EXPECT_STREQ(ui->folder, "Advanced");
    // Leaving More puts the cursor on the row of [More] in its parent, which is row 0. The next
    // BACK does the same one level up, where [Advanced] is row 1.
    EXPECT_EQ(ui->row, 0u);
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_BACK);
    EXPECT_STREQ(ui->folder, "");
    EXPECT_EQ(ui->row, 1u) << "back on the folder's row";
    // At the top of a section there is no folder left to leave. The call reports 0 and does not
    // leave the section.
    EXPECT_EQ(lodren_runtime_ui_leave_folder(ui.get()), 0);
}

TEST(RuntimeUiModel, FolderDepthAndPathLengthAreLimited) {
    // Nine nested folders: the ninth cannot be entered.
    std::string nested = "S";
    // Builds "S/f1/f2/.../f9". S is the section and does not count towards the depth, so f1 is
    // depth 1 and f8 is depth 8.
    for (int i = 1; i <= 9; ++i) nested += "/f" + std::to_string(i);
    // A folder whose full path would be 192 characters, beside one of 191.
    const std::string fits(191, 'a'), too_long(192, 'b');
    // The limit applies to the folder path below the section. "L/" is not counted: the
    // 191-character name passes although section, slash and name make 193.
    const std::string fits_path = "L/" + fits + "/x", long_path = "L/" + too_long + "/x";
    Host host;
    const std::vector<LodrenRuntimeUiItem> items = {item("deep", nested.c_str()), item("fits", fits_path.c_str()),
                                                    item("long", long_path.c_str())};
    Menu ui = make(host, items);
    ASSERT_EQ(lodren_runtime_ui_open_section(ui.get(), "S"), 1);
    for (int i = 1; i <= 8; ++i) ASSERT_EQ(lodren_runtime_ui_enter_folder(ui.get(), 0), 1) << i;
    EXPECT_EQ(ui->depth, 8u);
    // The folder that is too deep is still listed as a row; what is refused is entering it.
    EXPECT_EQ(rows(ui.get()), (V{"[f9]"}));
    EXPECT_EQ(lodren_runtime_ui_enter_folder(ui.get(), 0), 0) << "a ninth folder";
    // The key takes the same refusal as the direct call above, so the depth must still be 8.
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(ui->depth, 8u);

    ASSERT_EQ(lodren_runtime_ui_open_section(ui.get(), "L"), 1);
    // Both folders have a row, including the one that is too long to enter. Row 0 is the one that
    // fits and row 1 the longer one, in item order.
    ASSERT_EQ(rows(ui.get()).size(), 2u);
    EXPECT_EQ(lodren_runtime_ui_enter_folder(ui.get(), 1), 0) << "192 characters";
    EXPECT_EQ(lodren_runtime_ui_enter_folder(ui.get(), 0), 1) << "191 characters";
    EXPECT_EQ(std::string(ui->folder), fits);
}

TEST(RuntimeUiModel, UpAndDownWrapAndSkipDisabledRows) {
    Host host;
    // P has three rows for the cursor cases. The item in Q exists to give the section list a
    // second entry, needed for the wrap at the end.
    const std::vector<LodrenRuntimeUiItem> items = {item("a", "P"), item("b", "P"), item("c", "P"), item("q", "Q")};
    struct Case {
        bool skip;
        std::vector<int> disabled;
        uint32_t key;
        uint64_t start, end;
    };
    // Without skipping, DOWN from row 0 lands on disabled row 1; with skipping it goes on to row
    // 2. UP from row 0 wraps to row 2, and if that is disabled continues to row 1. When all three
    // rows are disabled the search ends where it began, so row 1 stays selected.
    const Case cases[] = {
        {false, {}, LODREN_RUNTIME_UI_INPUT_UP, 0, 2},         {false, {}, LODREN_RUNTIME_UI_INPUT_DOWN, 2, 0},
        {false, {1}, LODREN_RUNTIME_UI_INPUT_DOWN, 0, 1},      {true, {1}, LODREN_RUNTIME_UI_INPUT_DOWN, 0, 2},
        {true, {2}, LODREN_RUNTIME_UI_INPUT_UP, 0, 1},         {true, {0, 1, 2}, LODREN_RUNTIME_UI_INPUT_UP, 1, 1},
        {true, {0, 1, 2}, LODREN_RUNTIME_UI_INPUT_DOWN, 1, 1},
    };
    for (const Case &c : cases) {
        host.disabled.clear();
        for (int d : c.disabled) host.disabled.push_back(&items[size_t(d)]);
        Menu ui = make(host, items, c.skip);
        ASSERT_EQ(lodren_runtime_ui_open_section(ui.get(), "P"), 1);
        // Sets the cursor directly, so a case may start on a disabled row that moving with the
        // keys would have passed over.
        ui->row = c.start;
        // Sent as a repeat: a held key keeps moving the cursor, unlike ACCEPT and BACK, which
        // ignore repeats.
        press(ui.get(), c.key, 1);
        EXPECT_EQ(ui->row, c.end) << "skip " << c.skip << " key " << c.key << " from " << c.start;
    }
    host.disabled = {&items[0]};
    Menu ui = make(host, items, true);
    lodren_runtime_ui_enter_section(ui.get(), 0);
    EXPECT_EQ(ui->row, 1u) << "the first row skips a disabled item";
    // Opening shows the section list again, so UP now moves between sections and not between rows:
    // from section 0 of two it wraps to section 1.
    lodren_runtime_ui_open(ui.get());
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(ui->section, 1u) << "the section list wraps";
}

TEST(RuntimeUiModel, OpenBackAndCloseKeepTheSection) {
    Host host;
    const std::vector<LodrenRuntimeUiItem> items = {item("a", "A"), item("b", "B")};
    Menu ui = make(host, items);
    // Closed: only a fresh menu press is taken.
    struct Event {
        uint32_t kind;
        int pressed, repeat;
    };
    // A release, a repeat, and presses of other kinds each return 0, which leaves the input to the
    // host. Kind 0 as a fresh press is what opens the menu on the next line.
    for (const Event e : {Event{0, 0, 0}, Event{0, 1, 1}, Event{1, 1, 0}, Event{6, 1, 0}, Event{3, 1, 0}})
        EXPECT_EQ(lodren_runtime_ui_handle_input(ui.get(), e.kind, e.pressed, e.repeat), 0) << e.kind;
    EXPECT_EQ(lodren_runtime_ui_handle_input(ui.get(), 0, 1, 0), 1);
    EXPECT_EQ(host.open_changes, (std::vector<int>{1}));
    // Once open, the menu takes input even if nothing comes of it, so a key released or pressed
    // here does not reach the host as well.
    EXPECT_EQ(lodren_runtime_ui_handle_input(ui.get(), 3, 0, 0), 1) << "a release is swallowed";
    EXPECT_EQ(lodren_runtime_ui_handle_input(ui.get(), 9, 1, 0), 1);
    // DOWN moves the section list from A to B, and ACCEPT enters B. That makes section 1 the value
    // to be kept by the steps below.
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_DOWN);
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(ui->in_section, 1);
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_BACK, 1);
    EXPECT_EQ(ui->in_section, 1) << "a repeated back";
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(ui->in_section, 0);
    EXPECT_EQ(ui->section, 1u) << "the list shows where the user came from";
    // BACK in the section list closes the menu. A BACK inside a section leads to the list first,
    // so closing from there takes two presses.
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(lodren_runtime_ui_is_open(ui.get()), 0);
    EXPECT_EQ(host.open_changes, (std::vector<int>{1, 0}));
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(ui->section, 1u) << "kept across closing";
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(lodren_runtime_ui_is_open(ui.get()), 0);
    lodren_runtime_ui_open(ui.get());
    // Resets the menu while the host is still alive, so the close callback of the destroy can be
    // checked. The log then holds three open and close pairs.
    ui.reset();
    EXPECT_EQ(host.open_changes, (std::vector<int>{1, 0, 1, 0, 1, 0})) << "destroying an open menu closes it";
}

TEST(RuntimeUiModel, ValuesChangeByKind) {
    static const char *const labels[] = {"Low", "Mid", "High"};
    static const int32_t values[] = {10, 20, 30};
    // Row order here is what Case::row refers to: 0 toggle, 1 range from 0 to 10 in steps of 4, 2
    // labelled choice, 3 choice with its own value table, 4 choice from 5 to 7 without labels.
    LodrenRuntimeUiItem toggle = item("t", "P"), range = item("r", "P", LODREN_RUNTIME_UI_RANGE, 0, 10, 4),
                        choice = item("c", "P", LODREN_RUNTIME_UI_CHOICE, 0, 2),
                        valued = item("v", "P", LODREN_RUNTIME_UI_CHOICE, 0, 2),
                        plain = item("n", "P", LODREN_RUNTIME_UI_CHOICE, 5, 7);
    choice.choices = labels;
    choice.choice_count = 3;
    valued.choices = labels;
    valued.choice_count = 3;
    valued.choice_values = values;
    struct Case {
        int row;
        int32_t from;
        uint32_t key;
        int repeat;
        int32_t to;
        bool saved;
    };
    // A toggle flips on LEFT or ACCEPT but not on a repeat. A range does step on a repeat and
    // stops at its ends: 8 + 4 gives 10, 2 - 4 gives 0, and 10 stays 10 with nothing saved.
    // Choices wrap, so 30 goes on to 10 in the value table. The value 99 is not in that table and
    // counts as its first entry, so RIGHT gives the second, 20.
    const Case cases[] = {
        {0, 0, LODREN_RUNTIME_UI_INPUT_LEFT, 0, 1, true},     {0, 1, LODREN_RUNTIME_UI_INPUT_ACCEPT, 0, 0, true},
        {0, 0, LODREN_RUNTIME_UI_INPUT_ACCEPT, 1, 0, false},  {0, 0, LODREN_RUNTIME_UI_INPUT_RIGHT, 1, 0, false},
        {1, 0, LODREN_RUNTIME_UI_INPUT_RIGHT, 1, 4, true},    {1, 8, LODREN_RUNTIME_UI_INPUT_RIGHT, 0, 10, true},
        {1, 10, LODREN_RUNTIME_UI_INPUT_RIGHT, 0, 10, false}, {1, 2, LODREN_RUNTIME_UI_INPUT_LEFT, 0, 0, true},
        {1, 3, LODREN_RUNTIME_UI_INPUT_ACCEPT, 0, 7, true},   {2, 2, LODREN_RUNTIME_UI_INPUT_RIGHT, 0, 0, true},
        {2, 0, LODREN_RUNTIME_UI_INPUT_LEFT, 0, 2, true},     {3, 30, LODREN_RUNTIME_UI_INPUT_RIGHT, 0, 10, true},
        {3, 10, LODREN_RUNTIME_UI_INPUT_LEFT, 0, 30, true},   {3, 99, LODREN_RUNTIME_UI_INPUT_RIGHT, 0, 20, true},
        {4, 7, LODREN_RUNTIME_UI_INPUT_RIGHT, 0, 5, true},    {4, 5, LODREN_RUNTIME_UI_INPUT_LEFT, 0, 7, true},
    };
    const std::vector<LodrenRuntimeUiItem> items = {toggle, range, choice, valued, plain};
    for (const Case &c : cases) {
        // A fresh host and menu for each case, so the change count starts at zero and no "Saved"
        // is left from the case before.
        Host host;
        Menu ui = make(host, items);
        lodren_runtime_ui_open_section(ui.get(), "P");
        ui->row = uint64_t(c.row);
        host.values[&ui->items[c.row]] = c.from;
        press(ui.get(), c.key, c.repeat);
        const std::string where = "row " + std::to_string(c.row) + " from " + std::to_string(c.from);
        EXPECT_EQ(host.values[&ui->items[c.row]], c.to) << where;
        EXPECT_EQ(host.changes, c.saved ? 1 : 0) << where;
        EXPECT_STREQ(ui->status, c.saved ? "Saved" : "") << where;
        // The status lasts 90 frames after a save. A press that changes nothing must leave both
        // text and counter untouched.
        EXPECT_EQ(ui->status_frames, c.saved ? 90u : 0u) << where;
    }
}

TEST(RuntimeUiModel, DisabledOrUnreadableItemsDoNotChange) {
    Host host;
    const std::vector<LodrenRuntimeUiItem> items = {item("a", "P"), item("b", "P")};
    Menu ui = make(host, items);
    lodren_runtime_ui_open_section(ui.get(), "P");
    // The first item has a value but is disabled; the second is enabled but the host has no value
    // for it. Each meets one reason for refusal. Skipping is off here, so the cursor can rest on
    // the disabled row.
    host.values[&items[0]] = 0;
    host.disabled = {&items[0]};
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT);
    ui->row = 1;  // no value
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT);
    // Counts attempts, not results: a setter called with the old value would leave the value at 0
    // and still fail here.
    EXPECT_EQ(host.set_calls, 0);
    EXPECT_EQ(host.values[&items[0]], 0);
}

TEST(RuntimeUiModel, ValueTextsAndViewRows) {
    static const char *const labels[] = {"Low", "High"};
    static const int32_t values[] = {3, 9};
    // Eleven items become rows of page P; the last, with path "P/F", shows up as folder F. Its row
    // is labelled by the folder name, has no value and no item, and counts as enabled.
    std::vector<LodrenRuntimeUiItem> items = {
        item("act", "P", LODREN_RUNTIME_UI_ACTION),
        item("none", "P"),
        item("on", "P"),
        item("off", "P"),
        item("lab", "P", LODREN_RUNTIME_UI_CHOICE, 1, 2),
        item("labout", "P", LODREN_RUNTIME_UI_CHOICE, 1, 2),
        item("val", "P", LODREN_RUNTIME_UI_CHOICE, 0, 1),
        item("valout", "P", LODREN_RUNTIME_UI_CHOICE, 0, 1),
        item("num", "P", LODREN_RUNTIME_UI_CHOICE, 0, 5),
        item("rng", "P", LODREN_RUNTIME_UI_RANGE, -9, 9),
        item("txt", "P", LODREN_RUNTIME_UI_TEXT),
        item("P/F", "P/F"),
    };
    for (int i : {4, 5, 6, 7}) {
        items[size_t(i)].choices = labels;
        items[size_t(i)].choice_count = 2;
    }
    // With a value table the host's value is looked up: 9 is the second entry and shows "High",
    // while 4 is missing and shows "?". Without a table the label index is the value less the
    // minimum: for the range 1 to 2, 2 gives index 1, "High", and 0 falls outside, "?".
    items[6].choice_values = items[7].choice_values = values;
    Host host;
    Menu ui = make(host, items);
    // One value per item row, in item order. Entry 1 is a placeholder that the loop leaves out, so
    // "none" has no value and shows "?". The toggle "on" holds 5 and still reads "On".
    const int32_t current[] = {0, 0, 5, 0, 2, 3, 9, 4, 4, -7, 0};
    for (size_t i = 0; i < 11; ++i)
        if (i != 1) host.values[&ui->items[i]] = current[i];
    host.texts[&ui->items[10]] = "hello";
    // A disabled row keeps its value text; "off" still shows "Off" and differs by its enabled flag
    // alone.
    host.disabled = {&ui->items[3]};
    lodren_runtime_ui_open_section(ui.get(), "P");
    struct Expect {
        const char *label, *value;
        bool item;
        int enabled;
    };
    const Expect expect[] = {
        {"act", ">", true, 1},    {"none", "?", true, 1},   {"on", "On", true, 1},     {"off", "Off", true, 0},
        {"lab", "High", true, 1}, {"labout", "?", true, 1}, {"val", "High", true, 1},  {"valout", "?", true, 1},
        {"num", "4", true, 1},    {"rng", "-7", true, 1},   {"txt", "hello", true, 1}, {"F", "", false, 1},
    };
    ASSERT_EQ(lodren_runtime_ui_view_row_count(ui.get()), std::size(expect));
    for (size_t i = 0; i < std::size(expect); ++i) {
        LodrenRuntimeUiViewRow row;
        ASSERT_EQ(lodren_runtime_ui_view_row(ui.get(), i, &row), 1);
        EXPECT_STREQ(row.label, expect[i].label) << i;
        EXPECT_STREQ(row.value, expect[i].value) << i;
        EXPECT_EQ(row.item != nullptr, expect[i].item) << i;
        EXPECT_EQ(row.enabled, expect[i].enabled) << i;
    }
    LodrenRuntimeUiViewRow row;
    EXPECT_EQ(lodren_runtime_ui_view_row(ui.get(), std::size(expect), &row), 0);
    // Outside a section the same calls describe the section list, so row 0 is now the section P
    // and no longer its first item.
    lodren_runtime_ui_leave_section(ui.get());
    ASSERT_EQ(lodren_runtime_ui_view_row(ui.get(), 0, &row), 1);
    EXPECT_STREQ(row.label, "P");
    EXPECT_EQ(lodren_runtime_ui_view_selected_row(ui.get()), 0u);
}

TEST(RuntimeUiModel, ConfirmedActionsNeedASecondPressInTime) {
    Host host;
    const std::vector<LodrenRuntimeUiItem> items = {item("quit", "S", LODREN_RUNTIME_UI_ACTION),
                                                    item("reset", "S", LODREN_RUNTIME_UI_ACTION),
                                                    item("plain", "S", LODREN_RUNTIME_UI_ACTION)};
    Menu ui = make(host, items);
    const char *prompts[3] = {"Press again to quit", "Press again to reset", nullptr};
    // One slot per item, in item order. A null slot, as for "plain", makes the action run on the
    // first press. The menu frees the array, so it has to come from the heap; the strings are
    // literals and stay outside that.
    ui->confirm_texts = static_cast<const char **>(std::calloc(3, sizeof(const char *)));  // freed by the menu
    for (int i = 0; i < 3; ++i) ui->confirm_texts[i] = prompts[i];
    lodren_runtime_ui_open_section(ui.get(), "S");
    const auto accept_row = [&](uint64_t row, int repeat = 0) {
        ui->row = row;
        press(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT, repeat);
    };

    accept_row(0);
    EXPECT_STREQ(ui->status, "Press again to quit");
    EXPECT_EQ(ui->status_frames, 180u);
    accept_row(0, 1);
    EXPECT_TRUE(host.actions.empty()) << "a repeat never acts";
    // The prompt runs for 180 frames. After 179 one is left, so this press still confirms; after
    // 180, as tested below, the press just shows the prompt again.
    frames(ui.get(), 179);
    accept_row(0);
    EXPECT_EQ(host.actions, (std::vector<std::string>{"quit"})) << "second press on the 180th frame";
    EXPECT_STREQ(ui->status, "Done");
    EXPECT_EQ(ui->status_frames, 90u);

    accept_row(0);
    frames(ui.get(), 180);
    accept_row(0);
    EXPECT_EQ(host.actions.size(), 1u) << "the prompt timed out: it starts over";
    EXPECT_EQ(ui->pending_confirm, &ui->items[0]);
    // One prompt can be pending at a time. Asking for "reset" replaces the one for "quit", so the
    // next press on "quit" is again a first press and the action count stays at 1.
    accept_row(1);
    EXPECT_STREQ(ui->status, "Press again to reset") << "another action restarts";
    accept_row(0);
    EXPECT_EQ(host.actions.size(), 1u);
    // An action without a prompt runs at once and also drops the pending confirmation of another
    // row.
    accept_row(2);
    EXPECT_EQ(host.actions.back(), "plain");
    EXPECT_EQ(ui->pending_confirm, nullptr);

    host.action_result = false;
    lodren_runtime_ui_set_status(ui.get(), "kept");
    accept_row(2);
    EXPECT_STREQ(ui->status, "kept") << "a failed action leaves the status";

    // With "quit" only asked for and not confirmed, no action runs here. Closing must clear text,
    // frame counter and pending item together, or a press after reopening could count as the
    // second one.
    accept_row(0);
    lodren_runtime_ui_close(ui.get());
    EXPECT_STREQ(ui->status, "") << "closing drops the prompt";
    EXPECT_EQ(ui->status_frames, 0u);
    EXPECT_EQ(ui->pending_confirm, nullptr);
}

TEST(RuntimeUiModel, HostConfirmationsMatchById) {
    Host host;
    // Two pairs of distinct items: one pair shares the id "x", the other has null ids. A match
    // therefore cannot come from comparing addresses.
    const std::vector<LodrenRuntimeUiItem> items = {item("x", "S"), item("x", "T"), item(nullptr, "S"),
                                                    item(nullptr, "T")};
    Menu ui = make(host, items);
    lodren_runtime_ui_open(ui.get());
    // Returns 0 when it has just asked and 1 when the press confirms. A null prompt falls back to
    // the built-in text, whereas an empty one shows nothing.
    EXPECT_EQ(lodren_runtime_ui_confirm(ui.get(), &items[0], nullptr), 0);
    EXPECT_STREQ(ui->status, "Press again to confirm");
    EXPECT_EQ(lodren_runtime_ui_confirm(ui.get(), &items[1], "again"), 1) << "equal ids are one item";
    EXPECT_EQ(lodren_runtime_ui_confirm(ui.get(), &items[2], ""), 0);
    EXPECT_EQ(ui->status_frames, 0u) << "an empty prompt shows nothing";
    // The null ids would match the item asked for just before, but its empty prompt left no status
    // on screen, and a confirmation needs one showing. This call asks anew with "p", and that
    // visible prompt lets the next call confirm.
    EXPECT_EQ(lodren_runtime_ui_confirm(ui.get(), &items[3], "p"), 0) << "its status is not showing";
    EXPECT_EQ(lodren_runtime_ui_confirm(ui.get(), &items[2], "p"), 1) << "two null ids match";
}

TEST(RuntimeUiModel, StatusToastBackdropAndTextLimits) {
    Host host;
    std::vector<LodrenRuntimeUiItem> items = {item("name", "P", LODREN_RUNTIME_UI_TEXT)};
    Menu ui = make(host, items);
    const std::string long_text(400, 'x');
    lodren_runtime_ui_set_status(ui.get(), long_text.c_str());
    // The buffer holds sizeof - 4 characters of the text, three dots and the terminator.
    EXPECT_EQ(std::string(ui->status), long_text.substr(0, sizeof ui->status - 4) + "...")
        << "a status the line cannot hold ends in a mark";
    EXPECT_EQ(ui->status_frames, 180u);
    lodren_runtime_ui_set_status(ui.get(), nullptr);
    EXPECT_EQ(ui->status_frames, 0u);

    EXPECT_EQ(lodren_runtime_ui_toast_visible(ui.get()), 0);
    lodren_runtime_ui_set_toast(ui.get(), long_text.c_str(), long_text.c_str());
    // Title and body are cut to their own lengths, 95 and 319 characters.
    EXPECT_EQ(std::string(ui->toast_title).size(), 95u);
    EXPECT_EQ(std::string(ui->toast_body).size(), 319u);
    // One non-empty part is enough to show the toast; a null part counts as empty, and with both
    // empty it is hidden.
    lodren_runtime_ui_set_toast(ui.get(), nullptr, "b");
    EXPECT_EQ(lodren_runtime_ui_toast_visible(ui.get()), 1);
    lodren_runtime_ui_set_toast(ui.get(), "", nullptr);
    EXPECT_EQ(lodren_runtime_ui_toast_visible(ui.get()), 0);

    // Both values are clamped to the range 0 to 1, so 2 becomes 1 and -1 becomes 0.
    lodren_runtime_ui_set_backdrop(ui.get(), 2.0f, -1.0f);
    EXPECT_EQ(ui->backdrop_dim, 1.0f);
    EXPECT_EQ(ui->backdrop_opacity, 0.0f);

    host.texts[&ui->items[0]] = long_text;
    lodren_runtime_ui_open_section(ui.get(), "P");
    // A held ACCEPT does not start editing; the fresh press after it does.
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT, 1);
    EXPECT_EQ(lodren_runtime_ui_wants_text_input(ui.get()), 0);
    press(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(lodren_runtime_ui_wants_text_input(ui.get()), 1);
    // The edit buffer starts with the host's current text, cut to 127 of its 400 characters.
    EXPECT_EQ(std::string(ui->edit_text), long_text.substr(0, 127));
    EXPECT_EQ(lodren_runtime_ui_commit_text(ui.get(), &ui->items[0], "new"), 1);
    EXPECT_EQ(host.texts[&ui->items[0]], "new");
    EXPECT_STREQ(ui->status, "Saved");
    EXPECT_EQ(host.changes, 1);
    // Closing the menu also ends text input, so none is active when it is opened again.
    lodren_runtime_ui_close(ui.get());
    EXPECT_EQ(ui->text_active, 0);
}

}  // namespace
