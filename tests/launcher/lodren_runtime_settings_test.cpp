// The standard settings pages: which items the feature bits give, in which
// sections and order, with their ranges, view-mode choices and confirmations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lodren_runtime_settings.h"
#include "runtime_ui_test_util.h"

// Its own namespace: the program's sources also compile as one unit.
namespace lodren_runtime_settings_test {

namespace {

using runtime_ui_test::Host;

// Deleter for the unique_ptr below, so a menu is destroyed even when a failed ASSERT leaves the
// test early. unique_ptr doesn't call it for a null pointer, so a creation that gave nothing needs
// no check here.
struct Destroy {
    void operator()(LodrenRuntimeUi *ui) const { lodren_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<LodrenRuntimeUi, Destroy>;

// Borrows the callbacks, user data and theme from a Host description without items. Every field
// not copied stays zero, so ranges, view modes and extra items count as unset until a test fills
// them in. Tests declare the Host before the menu, so the menu is destroyed first.
LodrenRuntimeUiStandardDesc standard(Host &host, uint64_t features) {
    const LodrenRuntimeUiDesc d = host.desc(nullptr, 0);
    LodrenRuntimeUiStandardDesc s{};
    s.title = d.title;
    s.user_data = d.user_data;
    s.get_value = d.get_value;
    s.set_value = d.set_value;
    s.run_action = d.run_action;
    s.theme = d.theme;
    s.features = features;
    return s;
}

// Linear search by exact id, giving null when no item has it. The pointer goes into the menu's own
// table, so it lasts no longer than the menu, and subtracting ui->items from it gives the item's
// index.
const LodrenRuntimeUiItem *find(const LodrenRuntimeUi *ui, const char *id) {
    for (uint64_t i = 0; i < ui->item_count; ++i)
        if (std::string(ui->items[i].id) == id) return &ui->items[i];
    return nullptr;
}

// "Section: label, label; Section: ..." of the whole menu.
std::string outline(LodrenRuntimeUi *ui) {
    std::string out;
    for (uint64_t s = 0; s < ui->section_count; ++s) {
        // Entering a section makes it the current page, which the two page calls below read. The
        // menu therefore stays in the last section afterwards.
        lodren_runtime_ui_enter_section(ui, s);
        out += std::string(s ? "; " : "") + ui->sections[s] + ":";
        for (uint64_t r = 0; r < lodren_runtime_ui_page_entry_count(ui); ++r) {
            char name[96];
            const LodrenRuntimeUiItem *it = lodren_runtime_ui_page_entry(ui, r, name, sizeof name);
            // An entry without an item has no label, so the text written to the name buffer stands
            // in for it.
            out += std::string(r ? ", " : " ") + (it ? it->label : name);
        }
    }
    return out;
}

TEST(RuntimeSettings, FeatureBitsGiveSectionsInOrder) {
    Host host;
    LodrenRuntimeUiStandardDesc s = standard(host, 0);
    // No feature and no description both give null instead of an empty menu.
    EXPECT_EQ(lodren_runtime_ui_create_standard(&s), nullptr);
    EXPECT_EQ(lodren_runtime_ui_create_standard(nullptr), nullptr);
    s.features = uint64_t(1) << 40;
    EXPECT_EQ(lodren_runtime_ui_create_standard(&s), nullptr) << "high bits list nothing";

    // A single bit can give more than one item: this one lists both dimming and opacity.
    s.features = uint64_t(1) << 19;
    Menu look(lodren_runtime_ui_create_standard(&s));
    ASSERT_TRUE(look);
    EXPECT_EQ(outline(look.get()), "Display: Game dimming, Menu opacity");
    const LodrenRuntimeUiItem *dim = find(look.get(), "display.menu_dim");
    ASSERT_NE(dim, nullptr);
    EXPECT_EQ(dim->kind, LODREN_RUNTIME_UI_RANGE);
    EXPECT_EQ(dim->max, 100);
    EXPECT_EQ(dim->step, 10);
    EXPECT_STREQ(dim->help, "How dark the game gets behind a menu.");

    // Sets the known bits together with high ones that list nothing. The menu is still created, so
    // unknown bits are ignored next to known ones.
    s.features = ~uint64_t(0);
    Menu all(lodren_runtime_ui_create_standard(&s));
    ASSERT_TRUE(all);
    EXPECT_EQ(outline(all.get()),
              "Display: Fullscreen, Window scale, View mode, Edge HUD, Game dimming, Menu opacity; "
              "Graphics: Integer scaling, Linear filter, Texture filtering, FMV filtering, Resolution scale, "
              "Color correction, LCD ghosting; Audio: Audio, Volume; "
              "System: Resume game, State slot, Save state, Load state, Pause in menu, Reset game, "
              "Return to launcher, Quit game");

    // The PS1 provider's bits with its own items behind.
    LodrenRuntimeUiItem extras[3] = {};
    // Extras come after the standard items. "System" already exists, so "Extra" joins its end,
    // while "Graphics" and "Disc" have no standard item here and become new sections behind
    // System. That is why Graphics comes last but one here and second in the full menu above.
    extras[0] = runtime_ui_test::item("gfx.renderer", "Graphics");
    extras[0].label = "Renderer";
    extras[1] = runtime_ui_test::item("media.disc", "Disc");
    extras[1].label = "Selected disc";
    extras[2] = runtime_ui_test::item("system.extra", "System");
    extras[2].label = "Extra";
    s.features = (1u << 0) | (1u << 12) | (1u << 17) | (1u << 18) | (1u << 20);
    s.extra_items = extras;
    s.extra_item_count = 3;
    Menu ps1(lodren_runtime_ui_create_standard(&s));
    ASSERT_TRUE(ps1);
    EXPECT_EQ(outline(ps1.get()),
              "Display: Fullscreen; System: Resume game, Pause in menu, Return to launcher, Quit game, Extra; "
              "Graphics: Renderer; Disc: Selected disc");
}

TEST(RuntimeSettings, RangesDefaultWhenUnset) {
    struct Case {
        int32_t window, resolution, slots;
        int32_t window_max, resolution_max, slots_max;
    };
    // A positive maximum is taken as given, and zero or a negative one falls back to 8, 8 and 10.
    // The second case asks for a resolution scale of 16 and gets it, so the default 8 is no upper
    // limit.
    const Case cases[] = {{0, 0, -1, 8, 8, 10}, {3, 16, 4, 3, 16, 4}, {-5, -1, 0, 8, 8, 10}};
    for (const Case &c : cases) {
        Host host;
        // These three bits give the window scale, resolution scale and state slot items that the
        // lookups below dereference without a null check.
        LodrenRuntimeUiStandardDesc s = standard(host, (1u << 1) | (1u << 7) | (1u << 21));
        s.window_scale_max = c.window;
        s.resolution_scale_max = c.resolution;
        s.state_slots = c.slots;
        Menu ui(lodren_runtime_ui_create_standard(&s));
        ASSERT_TRUE(ui);
        EXPECT_EQ(find(ui.get(), "display.window_scale")->min, 1);
        EXPECT_EQ(find(ui.get(), "display.window_scale")->max, c.window_max);
        EXPECT_EQ(find(ui.get(), "graphics.resolution_scale")->max, c.resolution_max);
        EXPECT_EQ(find(ui.get(), "system.state_slot")->min, 1);
        EXPECT_EQ(find(ui.get(), "system.state_slot")->max, c.slots_max);
    }
}

TEST(RuntimeSettings, ViewModesListTheOfferedOnes) {
    struct Case {
        uint32_t modes;
        const char *fixed_label;
        std::vector<std::string> labels;
        std::vector<int32_t> values;
    };
    // Bit n of the mask offers the mode with value n, and Native, value 0, is listed even for mask
    // 0. Mask 4 has only bit 2 set, so it adds Adaptive with value 2. Mask 6 sets bits 1 and 2,
    // and the mode with value 1 takes its name from fixed_label.
    const Case cases[] = {
        {0, nullptr, {"Native"}, {0}},
        {4, nullptr, {"Native", "Adaptive"}, {0, 2}},
        {6, "Wide", {"Native", "Wide", "Adaptive"}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        Host host;
        LodrenRuntimeUiStandardDesc s = standard(host, 1u << 2);
        s.view_modes = c.modes;
        s.fixed_label = c.fixed_label;
        Menu ui(lodren_runtime_ui_create_standard(&s));
        ASSERT_TRUE(ui);
        const LodrenRuntimeUiItem *mode = find(ui.get(), "display.view_mode");
        ASSERT_EQ(mode->choice_count, c.labels.size());
        for (size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(mode->choices[i], c.labels[i]);
            // Position and value can differ: with mask 4 the choice at index 1 has the value 2.
            EXPECT_EQ(mode->choice_values[i], c.values[i]);
        }
    }
    Host host;
    LodrenRuntimeUiStandardDesc s = standard(host, 1u << 2);
    s.view_modes = 4;
    Menu ui(lodren_runtime_ui_create_standard(&s));
    lodren_runtime_ui_open_section(ui.get(), "Display");
    // Values are keyed by the address of the item in the menu's own table, so this can only be set
    // once the menu exists.
    host.values[&ui->items[0]] = 0;
    std::vector<int32_t> seen;
    for (int i = 0; i < 3; ++i) {
        lodren_runtime_ui_handle_input(ui.get(), LODREN_RUNTIME_UI_INPUT_RIGHT, 1, 0);
        seen.push_back(host.values[&ui->items[0]]);
    }
    // Stepping right goes through the listed choices and stores their values, not their positions.
    // From 0 it goes to 2, wraps to 0 and reaches 2 again, and the value 1, which isn't offered,
    // never appears.
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 0, 2}));
}

TEST(RuntimeSettings, QuitAndLauncherNeedTwoPresses) {
    for (const char *id : {"system.quit", "system.return_to_launcher"}) {
        // Each id gets a new host and menu, so no half-confirmed press or recorded action carries
        // over.
        Host host;
        LodrenRuntimeUiStandardDesc s = standard(host, (1u << 12) | (1u << 17) | (1u << 18));
        Menu ui(lodren_runtime_ui_create_standard(&s));
        lodren_runtime_ui_open_section(ui.get(), "System");
        // The index in the table serves as the row because these bits fill one section without
        // folders, so rows and items run in step.
        ui->row = uint64_t(find(ui.get(), id) - ui->items);
        lodren_runtime_ui_handle_input(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
        EXPECT_STREQ(ui->status,
                     std::string(id) == "system.quit" ? "Press again to quit" : "Press again for the launcher");
        // The first press only asks: the status changes and no action reaches the host.
        EXPECT_TRUE(host.actions.empty());
        lodren_runtime_ui_handle_input(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
        // Comparing the whole list also shows that the second press ran the action exactly once.
        EXPECT_EQ(host.actions, (std::vector<std::string>{id}));
        ui->row = 0;  // Resume game runs at once
        lodren_runtime_ui_handle_input(ui.get(), LODREN_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
        EXPECT_EQ(host.actions.back(), "system.resume");
    }
}

}  // namespace

}  // namespace lodren_runtime_settings_test
