// The settings operations the views call: cycles, labels, the view switch
// and the renderer rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"

namespace {

// Turns on the offers that the setting tests need and passes no saved settings and no disc, so the
// model starts from its own defaults. A cycle whose offer is off leaves its value alone, as the
// rewind interval in PartCases shows, so a row of the Cycles table would stand still without its
// flag here.
std::unique_ptr<LauncherModel> offered_model() {
    auto model = std::make_unique<LauncherModel>();
    LodrenLauncherCGameInfo game{};
    game.system_name = "PLAYSTATION";
    game.rewind_offered = 1;
    game.vsync_offered = 1;
    game.fmv_filter_offered = 1;
    game.scanlines_offered = 1;
    game.window_size_offered = 1;
    game.renderer_offered = 1;
    launcher_model_init(model.get(), nullptr, &game, nullptr);
    return model;
}

// Walks each setting through its cycle and checks the stored number and its label after each step.
// Most rows end on their starting value, which proves the wrap. The others start on a number
// outside the list and pin down how it is shown and where the next step leads.
TEST(LauncherModelSettings, Cycles) {
    struct Case {
        const char *what;
        // Null for the deadzone row: a pointer to an int member cannot name one element of the
        // deadzone_pct array, so the loop takes that address itself.
        int LodrenLauncherCSettings::*field;
        // Some cycle functions return the new value, as PartCases uses for the window size and the
        // deadzone. Such a function does not convert to this type, so its row wraps it in a lambda
        // without captures, which does.
        void (*cycle)(LauncherModel *);
        const char *(*label)(const LauncherModel *);
        int start;
        std::vector<int> values;       // after each step, until it wraps
        std::vector<std::string> labels;  // of the start and every value
    };
    // An unlisted number is not treated alike by all settings. Supersampling 7 reads "4x" and
    // steps to 1, antialiasing 3 reads "On" and steps to 0, and rewind depth 75 reads "50" and
    // steps to 100, while 100 fps is shown as it is and steps to 90. The audio rates are not in
    // rising order: 32040 follows 48000 and closes the cycle.
    const Case cases[] = {
        {"scale", &LodrenLauncherCSettings::window_scale, [](LauncherModel *m) { launcher_model_cycle_scale(m); },
         launcher_model_scale_label, 5, {6, 1}, {"5x", "6x", "1x"}},
        {"scale from 0", &LodrenLauncherCSettings::window_scale,
         [](LauncherModel *m) { launcher_model_cycle_scale(m); }, launcher_model_scale_label, 0, {1}, {"1x", "1x"}},
        {"window", &LodrenLauncherCSettings::window_width,
         [](LauncherModel *m) { launcher_model_cycle_window_size(m); }, launcher_model_window_size_label, 960,
         {1280, 1600, 1920, 960},
         {"960 \u00d7 720", "1280 \u00d7 960", "1600 \u00d7 1200", "1920 \u00d7 1440", "960 \u00d7 720"}},
        {"supersampling", &LodrenLauncherCSettings::supersampling, launcher_model_cycle_supersampling,
         launcher_model_supersampling_label, 2, {3, 4, 1, 2}, {"2x", "3x", "4x", "1x", "2x"}},
        {"supersampling 7", &LodrenLauncherCSettings::supersampling, launcher_model_cycle_supersampling,
         launcher_model_supersampling_label, 7, {1}, {"4x", "1x"}},
        {"aa", &LodrenLauncherCSettings::antialiasing, launcher_model_cycle_aa, launcher_model_aa_label, 0,
         {2, 4, 8, 0}, {"Off", "2x", "4x", "8x", "Off"}},
        {"aa 3", &LodrenLauncherCSettings::antialiasing, launcher_model_cycle_aa, launcher_model_aa_label, 3, {0},
         {"On", "Off"}},
        {"fmv", &LodrenLauncherCSettings::fmv_filter, launcher_model_cycle_fmv_filter,
         launcher_model_fmv_filter_label, 1, {2, 3, 4, 1}, {"Nearest", "Bilinear", "Sharp", "Bicubic", "Nearest"}},
        {"interp", &LodrenLauncherCSettings::interp_fps, launcher_model_cycle_interp_fps,
         launcher_model_interp_fps_label, 0, {90, 120, 144, 165, 240, 0},
         {"Display refresh", "90 fps", "120 fps", "144 fps", "165 fps", "240 fps", "Display refresh"}},
        {"interp 100", &LodrenLauncherCSettings::interp_fps, launcher_model_cycle_interp_fps,
         launcher_model_interp_fps_label, 100, {90}, {"100 fps", "90 fps"}},
        {"fullscreen", &LodrenLauncherCSettings::fullscreen, launcher_model_cycle_fullscreen,
         launcher_model_fullscreen_label, 0, {1, 2, 0}, {"Off", "Borderless", "Exclusive", "Off"}},
        {"fullscreen -1", &LodrenLauncherCSettings::fullscreen, launcher_model_cycle_fullscreen,
         launcher_model_fullscreen_label, -1, {1}, {"Off", "Borderless"}},
        {"vsync", &LodrenLauncherCSettings::vsync, launcher_model_cycle_vsync, launcher_model_vsync_label, 1,
         {2, 3, 1}, {"On", "Off", "Adaptive", "On"}},
        {"vsync 7", &LodrenLauncherCSettings::vsync, launcher_model_cycle_vsync, launcher_model_vsync_label, 7, {2},
         {"On", "Off"}},
        {"freq", &LodrenLauncherCSettings::audio_rate, [](LauncherModel *m) { launcher_model_cycle_freq(m); },
         launcher_model_freq_label, 32000, {44100, 48000, 32040, 32000},
         {"32000 Hz", "44100 Hz", "48000 Hz", "32040 Hz", "32000 Hz"}},
        {"rewind depth", &LodrenLauncherCSettings::rewind_depth, launcher_model_cycle_rewind_depth,
         launcher_model_rewind_depth_label, 50, {100, 150, 200, 50}, {"50", "100", "150", "200", "50"}},
        {"rewind depth 75", &LodrenLauncherCSettings::rewind_depth, launcher_model_cycle_rewind_depth,
         launcher_model_rewind_depth_label, 75, {100}, {"50", "100"}},
        {"rewind interval", &LodrenLauncherCSettings::rewind_interval, launcher_model_cycle_rewind_interval,
         launcher_model_rewind_interval_label, 1, {4, 8, 12, 15, 30, 1}, {"1", "4", "8", "12", "15", "30", "1"}},
        {"rewind interval 2", &LodrenLauncherCSettings::rewind_interval, launcher_model_cycle_rewind_interval,
         launcher_model_rewind_interval_label, 2, {30}, {"15", "30"}},
        {"deadzone", nullptr, [](LauncherModel *m) { launcher_model_cycle_deadzone_pct(m); },
         launcher_model_deadzone_pct_label, 45, {50, 0, 5}, {"45%", "50%", "0%", "5%"}},
    };
    for (const Case &c : cases) {
        // A new model for each row, so a value left by one row cannot change the labels or steps
        // of the next.
        auto model = offered_model();
        // Points straight into the model, which lives until the end of this pass. Writing the
        // start value through it goes round the setters, and that is how numbers such as 7 or -1
        // get in.
        int *value = c.field ? &(model->settings.*c.field) : &model->settings.deadzone_pct[0];
        *value = c.start;
        // The expected labels are std::string, so this compares the text and not two char
        // pointers.
        EXPECT_EQ(c.label(model.get()), c.labels[0]) << c.what;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // labels has one entry more than values because it begins with the start. In the
            // window row the first step gives values[0], 1280, and labels[1], "1280 × 960".
            c.cycle(model.get());
            EXPECT_EQ(*value, c.values[i]) << c.what << " step " << i;
            EXPECT_EQ(c.label(model.get()), c.labels[i + 1]) << c.what << " step " << i;
        }
    }
}

// One model serves all the blocks below, so each block first sets the fields it depends on.
TEST(LauncherModelSettings, PartCases) {
    auto model = offered_model();
    // 1000 lies between the listed widths 960 and 1280, and the step goes up to 1280 instead of
    // falling back to 960.
    model->settings.window_width = 1000;
    EXPECT_EQ(launcher_model_cycle_window_size(model.get()), 1280);
    model->settings.window_width = 1920;
    // The height in the label follows the display aspect. At aspect 2, which is 21:9, 1920 * 9 /
    // 21 is 822.86 and is shown as 822, with the fraction dropped. The 4:3 rows in Cycles give
    // 1440 for the same width.
    model->settings.display_aspect = 2;
    EXPECT_STREQ(launcher_model_window_size_label(model.get()), "1920 \u00d7 822");

    // This offer adds the value 4 to the vsync cycle. Without it the step from 3 goes back to 1,
    // as in Cycles. With it the order is 2, 3, 4 and then 1.
    model->vsync_vrr_offered = 1;
    model->settings.vsync = 1;
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        launcher_model_cycle_vsync(model.get());
        seen.push_back(model->settings.vsync);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 1}));
    launcher_model_set_vsync(model.get(), 4);
    EXPECT_EQ(model->settings.vsync, 4);
    model->vsync_vrr_offered = 0;
    // Puts 1 in place first, so that the refused 4 on the next line can be told from the 4 that
    // was stored above.
    launcher_model_set_vsync(model.get(), 1);
    launcher_model_set_vsync(model.get(), 4);
    EXPECT_EQ(model->settings.vsync, 1);

    // Deadzone is stored for both players.
    model->settings.deadzone_pct[0] = 37;
    // 37 is no multiple of five and moves to 40, the next one up. The function returns the value
    // it stored for the first player.
    EXPECT_EQ(launcher_model_cycle_deadzone_pct(model.get()), 40);
    EXPECT_EQ(model->settings.deadzone_pct[1], 40);

    // Not offered: nothing changes.
    model->rewind_offered = 0;
    // With the offer on, 4 would step to 8, so an unchanged 4 shows that the cycle was refused.
    model->settings.rewind_interval = 4;
    launcher_model_cycle_rewind_interval(model.get());
    EXPECT_EQ(model->settings.rewind_interval, 4);
}

// Follows the view number, the netplay flags and the host callback through a series of switches.
// The calls depend on each other: the list checked at the end covers the whole series.
TEST(LauncherModelSettings, ViewSwitch) {
    // The callback is a plain function pointer, so its lambda can capture nothing and has to reach
    // a static. A static also outlives one run of the test, hence the clear before use.
    static std::vector<int> told;
    told.clear();
    static LodrenLauncherCNetplayCallbacks np{};
    auto model = std::make_unique<LauncherModel>();
    LodrenLauncherCGameInfo game{};
    game.system_name = "PLAYSTATION";
    game.netplay_available = 1;
    game.netplay_callbacks = &np;
    // Records the argument of each call: 1 when the netplay views are entered, 0 when they are
    // left.
    game.netplay_view_changed = [](int32_t entering) { told.push_back(entering); };
    launcher_model_init(model.get(), nullptr, &game, nullptr);

    // Neither 10 nor -1 is a view. The view is still 0 afterwards, and the told list at the end
    // holds no call that came from these two.
    launcher_model_set_view(model.get(), 10);
    launcher_model_set_view(model.get(), -1);
    EXPECT_EQ(model->view, 0);
    launcher_model_set_view(model.get(), 3);
    // Set by hand as if a lobby had started. Moving on to view 7 has to clear it, although that
    // move stays inside netplay.
    model->netplay_lobby_started = 1;
    launcher_model_set_view(model.get(), 7);  // still a netplay view: told once
    EXPECT_EQ(model->netplay_lobby_started, 0);
    launcher_model_set_view(model.get(), 4);  // mods leave the netplay state alone
    EXPECT_EQ(model->netplay_view_active, 1);
    launcher_model_set_view(model.get(), 0);
    EXPECT_EQ(model->view, 0);
    EXPECT_EQ(model->netplay_view_active, 0);
    // View 3 reported 1, views 7 and 4 reported nothing, and view 0 reported 0, so the switches
    // above add up to two calls.
    EXPECT_EQ(told, (std::vector<int>{1, 0}));

    // Player 12 is out of range and becomes 7, the highest index, and the call switches to view 2
    // as well.
    launcher_model_open_config(model.get(), 12);
    EXPECT_EQ(model->view, 2);
    EXPECT_EQ(model->config_player, 7);
    EXPECT_STREQ(launcher_view_name(7), "Lobby");
    // The name lookups answer an index past their end with "?", and a null text gives an empty
    // string, so a view can draw the result without testing for null.
    EXPECT_STREQ(launcher_view_name(8), "?");
    EXPECT_STREQ(launcher_button_name(4), "A");
    EXPECT_STREQ(launcher_button_name(12), "?");
    EXPECT_STREQ(launcher_i18n_text("Play"), "Play");
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

// When the host lists ids, the saved id picks the renderer and the index follows from it. Without
// ids the saved index decides and the id stays empty.
TEST(LauncherModelSettings, RendererRules) {
    const char *const ids[] = {"soft", "gl", "vk"};
    // The empty entry belongs to "gl" and makes the label fall back to the id.
    const char *const labels[] = {"Software", "", "Vulkan"};
    const char *const label_only[] = {"Software", "OpenGL 3.3", "Vulkan"};
    // count, renderer and renderer_id are what goes into init. The want fields are what the
    // settings and the label hold after it.
    struct Case {
        const char *what;
        const char *const *ids;
        const char *const *labels;
        int count;
        int renderer;
        const char *renderer_id;
        int want_index;
        const char *want_id, *want_label;
    } const cases[] = {
        {"ids by id", ids, labels, 3, 0, "vk", 2, "vk", "Vulkan"},
        {"ids, unknown id", ids, labels, 3, 2, "dx", 0, "soft", "Software"},
        {"ids, empty label shows the id", ids, labels, 3, 0, "gl", 1, "gl", "gl"},
        {"ids without entries", ids, labels, 0, 2, "gl", 0, "", ""},
        {"labels, valid index", nullptr, label_only, 3, 2, "", 2, "", "Vulkan"},
        {"labels, bad index picks OpenGL", nullptr, label_only, 3, 7, "", 1, "", "OpenGL 3.3"},
        {"neither", nullptr, nullptr, 0, 5, "", 1, "", "OpenGL"},
    };
    // Init alone has to settle the choice, so no setter is called here. With ids, an unknown "dx"
    // gives entry 0 even though the saved index 2 would be valid. Without ids, an index out of
    // range, 7 or 5 here, becomes 1, the OpenGL entry. An id list with a count of 0 gives index 0
    // and empty texts.
    for (const Case &c : cases) {
        auto model = std::make_unique<LauncherModel>();
        LodrenLauncherCGameInfo game{};
        game.system_name = "PLAYSTATION";
        game.renderer_offered = 1;
        game.renderer_ids = c.ids;
        game.renderer_labels = c.labels;
        game.renderer_count = c.count;
        LodrenLauncherCSettings settings{};
        settings.renderer = c.renderer;
        std::snprintf(settings.renderer_id, sizeof settings.renderer_id, "%s", c.renderer_id);
        launcher_model_init(model.get(), &settings, &game, nullptr);
        EXPECT_EQ(model->settings.renderer, c.want_index) << c.what;
        EXPECT_STREQ(model->settings.renderer_id, c.want_id) << c.what;
        EXPECT_STREQ(launcher_model_renderer_label(model.get()), c.want_label) << c.what;
    }

    auto model = std::make_unique<LauncherModel>();
    LodrenLauncherCGameInfo game{};
    game.system_name = "PLAYSTATION";
    game.renderer_offered = 1;
    game.renderer_ids = ids;
    game.renderer_labels = labels;
    game.renderer_count = 3;
    game.shader_offered = 1;
    launcher_model_init(model.get(), nullptr, &game, nullptr);
    // 9 lands on the last of the three entries, index 2, "vk". That also sets up the next step,
    // where the toggle has to wrap from the end of the list to "soft".
    launcher_model_set_renderer(model.get(), 9);
    EXPECT_STREQ(launcher_model_renderer_id(model.get()), "vk");
    launcher_model_toggle_renderer(model.get());
    EXPECT_STREQ(launcher_model_renderer_id(model.get()), "soft");
    launcher_model_set_renderer_id(model.get(), "nope");
    EXPECT_EQ(model->settings.renderer, 0);
    // Index 3 is one past the last entry and yields an empty string, not a null pointer.
    EXPECT_STREQ(launcher_model_renderer_label_at(model.get(), 3), "");
    EXPECT_EQ(launcher_model_renderer_count(model.get()), 3);
    // A shader needs the OpenGL renderer.
    launcher_model_set_shader_path(model.get(), "crt.glsl");
    // The renderer was "soft" before the shader was set. The call moves the index and the id
    // together to "gl", so the two cannot disagree.
    EXPECT_EQ(model->settings.output_method, 2);
    EXPECT_EQ(model->settings.renderer, 1);
    EXPECT_STREQ(model->settings.renderer_id, "gl");
    EXPECT_STREQ(model->settings.shader_path, "crt.glsl");
    launcher_model_clear_shader_path(model.get());
    EXPECT_STREQ(model->settings.shader_path, "");

    // Without ids the profile's labels stand in (the NES names its own).
    auto nes = std::make_unique<LauncherModel>();
    LodrenLauncherCGameInfo nes_game{};
    nes_game.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
    nes_game.renderer_offered = 1;
    launcher_model_init(nes.get(), nullptr, &nes_game, nullptr);
    // Index 1 is "Software" here, while the PlayStation row without ids has OpenGL at index 1. The
    // same number means different renderers on different systems.
    EXPECT_STREQ(launcher_model_renderer_label_at(nes.get(), 1), "Software");
    EXPECT_EQ(launcher_model_renderer_count(nes.get()), 2);
}

TEST(LauncherModelSettings, InternalResolution) {
    const char *const labels[] = {"1x", "2x", "4x"};
    const int32_t values[] = {1, 2, 4};
    auto model = std::make_unique<LauncherModel>();
    LodrenLauncherCGameInfo game{};
    game.system_name = "PLAYSTATION";
    game.supersampling_offered = 1;
    game.internal_resolution_labels = labels;
    game.internal_resolution_values = values;
    game.internal_resolution_count = 3;
    LodrenLauncherCSettings settings{};
    // 3 is neither one of the listed values nor a valid index, and init replaces it with 1.
    settings.internal_resolution = 3;
    launcher_model_init(model.get(), &settings, &game, nullptr);
    EXPECT_EQ(model->settings.internal_resolution, 1);
    // The setter takes an index into the lists, not a value: 2 selects the third entry, "4x", and
    // not "2x".
    launcher_model_set_internal_resolution(model.get(), 2);
    EXPECT_STREQ(launcher_model_internal_resolution_label(model.get()), "4x");
    // One past the last index leaves the selection at 2.
    launcher_model_set_internal_resolution(model.get(), 3);
    EXPECT_EQ(launcher_model_internal_resolution_index(model.get()), 2);
    // With supersampling no longer offered the count drops to 0, although the three labels were
    // given.
    model->supersampling_offered = 0;
    EXPECT_EQ(launcher_model_internal_resolution_count(model.get()), 0);
}

TEST(LauncherModelSettings, ViewModeAndAspect) {
    auto model = std::make_unique<LauncherModel>();
    LodrenLauncherCGameInfo game{};
    game.system_name = "PLAYSTATION";
    game.widescreen_offered = 1;
    game.adaptive_view_offered = 1;
    launcher_model_init(model.get(), nullptr, &game, nullptr);
    std::vector<std::string> labels;
    // The label is read before the step, so the first entry is the starting mode and the fourth
    // shows the wrap back to "Native".
    for (int i = 0; i < 4; ++i) {
        labels.push_back(launcher_model_view_mode_label(model.get()));
        launcher_model_cycle_view_mode(model.get());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Native", "16:9 fixed", "Adaptive", "Native"}));

    // Each bit of the mask allows the aspect with that number, so 4, which is 1 << 2, allows
    // aspect 2. The cycle skips aspect 1 on its way from 0 to 2 and then returns to 0.
    model->aspect_mask = 4;  // 21:9 only
    model->settings.display_aspect = 0;
    launcher_model_cycle_aspect(model.get());
    EXPECT_STREQ(launcher_model_aspect_label(model.get()), "21:9 (Ultrawide)");
    launcher_model_cycle_aspect(model.get());
    EXPECT_EQ(model->settings.display_aspect, 0);
    launcher_model_cycle_view_mode(model.get());  // 0 -> 2 -> adaptive
    launcher_model_cycle_view_mode(model.get());
    EXPECT_STREQ(launcher_model_view_mode_label(model.get()), "Adaptive");
    // The aspect is already 2 from the view mode steps, so a cycle that did run would move it away
    // from 2.
    model->settings.fullscreen = 1;
    launcher_model_cycle_aspect(model.get());  // adaptive and fullscreen: nothing changes
    EXPECT_EQ(model->settings.display_aspect, 2);
}

// The visitor for launcher_model_each_cycle_label. user is the caller's vector, and each label is
// copied into a std::string, so its text need not last beyond the call.
void collect(const char *label, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(label); }

// Listing the labels of a cycle is a read for the caller, although it is given the function that
// changes the setting. The count returned is the number of labels visited, without a repeat of the
// first.
TEST(LauncherModelSettings, EachCycleLabel) {
    auto model = offered_model();
    model->settings.vsync = 1;
    const LauncherModel before = *model;
    std::vector<std::string> labels;
    EXPECT_EQ(launcher_model_each_cycle_label(model.get(), launcher_model_cycle_vsync, launcher_model_vsync_label,
                                              collect, &labels),
              3);
    EXPECT_EQ(labels, (std::vector<std::string>{"On", "Off", "Adaptive"}));
    // Compares the whole model and not just vsync, so a side effect on another field would show
    // too.
    EXPECT_EQ(std::memcmp(&before, model.get(), sizeof before), 0);

    // The cycle function no longer moves the value, so the walk ends after the current label
    // instead of running on.
    model->vsync_offered = 0;
    labels.clear();
    EXPECT_EQ(launcher_model_each_cycle_label(model.get(), launcher_model_cycle_vsync, launcher_model_vsync_label,
                                              collect, &labels),
              1);
    // A null model or a null cycle function visits nothing and returns 0.
    EXPECT_EQ(launcher_model_each_cycle_label(nullptr, launcher_model_cycle_vsync, launcher_model_vsync_label,
                                              collect, &labels),
              0);
    EXPECT_EQ(launcher_model_each_cycle_label(model.get(), nullptr, launcher_model_vsync_label, collect, &labels), 0);
}

}  // namespace
