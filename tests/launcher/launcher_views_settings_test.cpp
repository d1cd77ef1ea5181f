// The settings page, its video panel and its system card, drawn into an
// ImGui context without a window; rows are read from ImGui's text log and
// the item hooks, and clicks go through ImGui's own mouse input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_headless.h"
#include "imgui_internal.h"
#include "launcher_files.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_pickers.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "launcher_views_settings.h"

// Declared at global scope, outside the test namespace, so that it names the launcher's own
// function. The signature has to match the definition.
bool launcher_directory_url(const char *folder, std::string &address, std::string &error);

// Its own namespace: the program's sources also compile as one unit.
namespace launcher_views_settings_test {

namespace {

namespace fs = std::filesystem;

// The position in this list is the value stored in settings.renderer: 0 is Software and 1 is
// OpenGL.
const char *const kPsxRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

// Accepts whatever path it is given, an empty or null one included.
int32_t usable_bios(const char *, LodrenLauncherCBiosVerify *verify) {
    verify->usable = 1;
    return 1;
}

// SDL's dialog is out of reach: the built-in browser answers instead.
void no_dialog(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *,
               const SDL_DialogFileFilter *, int, const char *) {
    // A null file list is how SDL reports that a dialog failed. The answer comes before the call
    // returns, so g_picker is already open once the click on Browse is done.
    done(userdata, nullptr, -1);
}
void no_warning(const char *, const char *) {}

// Holds one context and one model per test. A test sets the offers it needs, optionally `panel`
// and `width`, and then calls frame(), click() or hover(); the lookups by item() and child()
// describe the latest frame drawn.
class Settings : public testing::Test {
protected:
    void SetUp() override {
        // Static, so the table outlives the test body for as long as it is installed.
        static const LauncherFileDialogs dialogs{no_dialog, no_warning};
        launcher_files_set_dialogs(&dialogs);
        // The built-in browser is global state, and a test that stopped halfway may have left it
        // open.
        builtin_picker_finish(nullptr);
        theme = launcher_theme_by_name("psx");
        g_th = &theme;
        imgui_headless_context(1100, 700, &theme);
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        model = std::make_unique<LauncherModel>();
        model->title = "Test Game";
        model->system_name = "PLAYSTATION";
        model->system = &kSystemProfilePsx;
        model->media_noun = "Disc";
        model->player_count = 1;
        model->settings.window_scale = 2;
        model->settings.vsync = 1;
    }
    void TearDown() override {
        builtin_picker_finish(nullptr);
        ImGui::DestroyContext();
        launcher_ui_items_clear();
        launcher_files_set_dialogs(nullptr);
    }
    // The PS1 host's video offers.
    void psx_video() {
        model->window_size_offered = 1;
        model->renderer_offered = 1;
        model->renderer_labels = kPsxRenderers;
        model->renderer_count = 3;
        model->vsync_offered = 1;
        model->vsync_vrr_offered = 1;
        model->render_pipeline_offered = 1;
        model->linear_filter_hidden = 1;
        model->frame_generation_hidden = 1;
        // The render pipeline rows show only with OpenGL, which is entry 1.
        model->settings.renderer = 1;
    }
    // One frame: the whole launcher on the settings page, or one panel in a
    // window of `width`; returns the text it showed.
    std::string frame() {
        ImGuiIO &io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        launcher_ui_items_clear();
        ImGui::NewFrame();
        // Logging starts after NewFrame and before the drawing, so the buffer gets the text of
        // this frame from its beginning.
        ImGui::LogToBuffer();
        if (panel) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            // Tall, so that a panel can lay out its rows without a scrollbar, which would take
            // part of its width.
            ImGui::SetNextWindowSize(ImVec2(width, 3000));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar);
            panel(model.get(), theme);
            ImGui::End();
        } else {
            io.DisplaySize = ImVec2(width, 700);
            // View 1 is the settings page. It is set on each frame, so a test cannot wander off to
            // another page by a click.
            model->view = 1;
            draw_ui(model.get(), theme, int(width));
        }
        // Copied before LogFinish, which clears the buffer.
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::Render();
        return text;
    }
    // An item by its label, or (combos report none) by the ID its label
    // gives in any window of the frame.
    const LauncherUiItem *item(const char *label) {
        // A visible label wins. Otherwise the label is hashed in each active window and the result
        // compared with the recorded IDs, which finds a combo such as "##renderer" by the ID it
        // would have there.
        if (const LauncherUiItem *it = launcher_ui_item(label)) return it;
        const auto &items = launcher_ui_items();
        for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) {
            // ImGui keeps windows that were not drawn this frame; a closed popup must not answer.
            if (!w->Active) continue;
            // GetID starts from the window's own ID, so an item drawn inside a further PushID is
            // not found this way.
            const ImGuiID id = w->GetID(label);
            for (auto it = items.rbegin(); it != items.rend(); ++it)
                if (it->id == id) return &*it;
        }
        return nullptr;
    }
    // The last item whose label ends with `suffix` ("##rewind_depth").
    const LauncherUiItem *item_ending(const std::string &suffix) {
        const auto &items = launcher_ui_items();
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (it->label.size() >= suffix.size() &&
                it->label.compare(it->label.size() - suffix.size(), suffix.size(), suffix) == 0)
                return &*it;
        return nullptr;
    }
    // Returns false when the item is missing, which the callers assert on. It says nothing of
    // whether the click had an effect, so a disabled item also gives true.
    bool click(const char *label) {
        // Two frames let a popup or card that has just appeared settle, so the rectangle is the
        // one it is finally drawn at.
        frame();
        frame();
        const LauncherUiItem *it = item(label);
        if (!it) return false;
        imgui_click_rect(it->min, it->max, [&] { frame(); });
        // Moves the pointer to a corner, so that no hover or tooltip from this click shows up in
        // the text of later frames.
        ImGui::GetIO().AddMousePosEvent(1, 1);
        frame();
        return true;
    }
    // Returns the text of a frame with the item's tooltip open, or an empty string when the item
    // is missing, which fails any check for a sentence in it.
    std::string hover(const char *label) {
        frame();
        const LauncherUiItem *it = item(label);
        if (!it) return {};
        // Worked out before the next frame, because frame() clears the list that `it` points into.
        const ImVec2 c((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        for (int f = 0; f < 3; ++f) {
            ImGui::GetIO().AddMousePosEvent(c.x, c.y);
            frame();
        }
        // Pushes ImGui's hover timer beyond its delay, so the tooltip shows in the next frame
        // without waiting.
        ImGui::GetCurrentContext()->HoverItemDelayTimer = 10.0f;
        return frame();
    }
    // The child window a panel or column was drawn in this frame.
    ImGuiWindow *child(const char *id) {
        // ImGui names a child window "parent/id_" and eight hex digits. Asking for exactly eight
        // characters after the ID keeps "set_r" from matching "set_r_system": the rest there is
        // "system_" and the digits, 15 characters. It also passes over windows nested further
        // inside.
        const std::string part = std::string("/") + id + "_";
        for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) {
            const char *at = std::strstr(w->Name, part.c_str());
            if (w->Active && at && std::strlen(at + part.size()) == 8) return w;
        }
        return nullptr;
    }
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model;
    // Null draws the whole page; a panel's draw function draws that panel alone.
    void (*panel)(LauncherModel *, const LauncherTheme &) = nullptr;
    float width = 1100;
};

// True when the parts appear in the text in this order.
bool in_order(const std::string &text, std::initializer_list<const char *> parts) {
    std::size_t at = 0;
    for (const char *part : parts) {
        const std::size_t found = text.find(part, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing or out of order: " << part << "\n" << text;
            return false;
        }
        // The next search starts behind this match, so one occurrence cannot serve two parts:
        // after "BIOS", the following "OpenBIOS" must come later in the text.
        at = found + std::strlen(part);
    }
    return true;
}

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// ---- Widths and the page ------------------------------------------------------

void measure_widths(const LauncherTheme &theme, std::vector<std::string> &failures) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const float pad = ImGui::GetStyle().FramePadding.x;
    const float arrow = ImGui::GetFrameHeight();
    const float label_w = ImGui::CalcTextSize("Window scale").x;
    const float room = avail - label_w - theme.space_md;
    // Wide enough to leave less than 150 beside it, where the floor of 150 wins over the room.
    std::string long_label(200, 'W');
    const struct {
        const char *label;
        float content;
        bool arrow;
        float expected;
    } cases[] = {
        {"Window scale", 10, false, 150},                      // want below the floor
        {"Window scale", 200, false, 200 + 2 * pad},           // want fits the room
        {"Window scale", 150, true, 150 + 2 * pad + arrow},    // the combo's arrow
        {"Window scale", 5000, false, room},                   // want larger than the room
        {long_label.c_str(), 10, false, 150},                  // the room itself under 150
        {long_label.c_str(), 5000, true, 150},
    };
    for (const auto &c : cases) {
        const float got = settings_fit_w(c.label, theme, c.content, c.arrow);
        if (std::abs(got - c.expected) > 0.01f)
            failures.push_back(std::string(c.label).substr(0, 12) + " content " + std::to_string(c.content) +
                               ": " + std::to_string(got) + " != " + std::to_string(c.expected));
    }
}

TEST_F(Settings, ControlsAreAtLeast150AndNoWiderThanTheRoomBesideTheirLabel) {
    std::vector<std::string> failures;
    float cycle_w = 0, cycle_expected = 0;
    // The frame is driven by hand because frame() would draw a page or a panel, while only the
    // measuring functions are wanted here.
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(420, 400));
    ImGui::Begin("widths");
    measure_widths(theme, failures);
    // The VSync cycle's widest label decides, unless the floor is wider.
    model->vsync_offered = model->vsync_vrr_offered = 1;
    float widest = 0;
    // These are the labels the cycle passes through when VRR is offered; a longer label added to
    // the cycle belongs in this list.
    for (const char *label : {"On", "Off", "Adaptive", "VRR"}) widest = std::max(widest, ImGui::CalcTextSize(label).x);
    cycle_expected = std::max(150.0f, widest + 2 * ImGui::GetStyle().FramePadding.x);
    cycle_w = settings_cycle_w(model.get(), "VSync", theme, launcher_model_cycle_vsync, launcher_model_vsync_label);
    ImGui::End();
    ImGui::Render();
    for (const std::string &f : failures) ADD_FAILURE() << f;
    EXPECT_FLOAT_EQ(cycle_w, cycle_expected);
    EXPECT_EQ(model->settings.vsync, 1);  // measuring does not cycle the setting
}

TEST_F(Settings, TwoColumnsOnlyWhenHalfThePageHoldsTheWidestRow) {
    panel = draw_settings;
    model->uses_bios = 1;
    // Text can be measured only inside a frame, so an empty one is opened and dropped without
    // rendering.
    ImGui::NewFrame();
    // The widest row is its label, a control at the 150 floor and three gaps.
    const float need = ImGui::CalcTextSize("Affine background smoothing").x + 150 + 3 * theme.space_md;
    ImGui::EndFrame();
    const float padding = 2 * theme.space_lg;  // the host window's own
    // Two such rows, the gap between the columns and the window's padding. With a row of 400, a
    // gap of 10 and a padding of 40, the threshold would be 850.
    const float at_threshold = std::ceil(2 * need + theme.space_md + padding);
    width = at_threshold;
    frame();
    EXPECT_TRUE(g_settings_two_col);
    // Rounding up added less than one pixel, so two pixels less is surely under the threshold.
    width = at_threshold - 2;
    frame();
    EXPECT_FALSE(g_settings_two_col);
}

TEST_F(Settings, ThePlayStationPageStacksInOneColumnWhenNarrow) {
    panel = draw_settings;
    model->uses_bios = 1;
    psx_video();
    // Every available settings panel of the profile, in its list order.
    std::vector<std::string> columns;
    for (const char *const *id = kSystemProfilePsx.settings_panels; *id; ++id) {
        // A panel that is not available draws no child window, so looking for it below would fail.
        if (!launcher_panel_available(launcher_panel_find(*id), model.get())) continue;
        const std::string name = *id;
        // The child names the page gives its panels: "video" is the left column, "audio" the head
        // of the right one, and the others carry their ID, as "system" does in "set_r_system".
        columns.push_back(name == "video" ? "set_l" : name == "audio" ? "set_r" : "set_r_" + name);
    }
    ASSERT_GE(columns.size(), 4u);  // video, audio, system, hotkeys at least

    width = 520;
    frame();
    ASSERT_FALSE(g_settings_two_col);
    // Starts above the window, so the first panel passes and each later one must lie lower than
    // the one before it.
    float last_y = -1;
    for (const std::string &id : columns) {
        ImGuiWindow *w = child(id.c_str());
        ASSERT_NE(w, nullptr) << id;
        EXPECT_FLOAT_EQ(w->Pos.x, child("set_l")->Pos.x) << id;
        EXPECT_GT(w->Pos.y, last_y) << id;
        last_y = w->Pos.y;
    }

    width = 1100;
    frame();
    ASSERT_TRUE(g_settings_two_col);
    // In two columns, video stands on the left, and the system panel sits under audio at the same
    // x.
    EXPECT_GT(child("set_r")->Pos.x, child("set_l")->Pos.x);
    EXPECT_FLOAT_EQ(child("set_r_system")->Pos.x, child("set_r")->Pos.x);
    EXPECT_GT(child("set_r_system")->Pos.y, child("set_r")->Pos.y);
}

TEST_F(Settings, OnlyTheSuperNintendoPageSaysWhenChangesAreSaved) {
    const char *note = "Changes are saved when you press Play or close the launcher.";
    EXPECT_FALSE(has(frame(), note));
    model->system = &kSystemProfileSnes;
    model->snes_layout = 1;
    EXPECT_TRUE(has(frame(), note));
}

TEST(PanelRegistry, UnknownIdsAndNullRows) {
    EXPECT_EQ(launcher_panel_find("no-such-panel"), nullptr);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_find("Video"), nullptr);  // case counts
    ASSERT_NE(launcher_panel_find("video"), nullptr);
    EXPECT_EQ(launcher_panel_find("video")->draw, panel_video_draw);
    EXPECT_EQ(launcher_panel_find("system")->available, avail_system);
    // A null panel is unavailable, and the null model beside it must not be touched.
    EXPECT_FALSE(launcher_panel_available(nullptr, nullptr));
}

// ---- Video panel --------------------------------------------------------------

class Video : public Settings {
protected:
    void SetUp() override {
        Settings::SetUp();
        // Replaces the whole page in frame() with the video panel alone.
        panel = panel_video_draw;
        width = 560;
    }
};

TEST_F(Video, ThePlayStationRows) {
    psx_video();
    const std::string text = frame();
    in_order(text, {"Window size", "Renderer", "OpenGL (Recommended)", "Render thread", "Present thread",
                    "Fullscreen", "VSync"});
    EXPECT_FALSE(has(text, "Smooth motion"));  // frame generation is hidden
    EXPECT_FALSE(has(text, "Window scale"));
    EXPECT_FALSE(has(text, "Linear filtering"));

    // The click opens the combo's popup, so its entries can be looked up as items until one is
    // chosen.
    ASSERT_TRUE(click("##renderer"));
    for (const char *label : kPsxRenderers) EXPECT_NE(item(label), nullptr) << label;
    ASSERT_TRUE(click("Software"));
    EXPECT_EQ(model->settings.renderer, 0);
    EXPECT_FALSE(has(frame(), "Render thread"));  // the pipeline needs OpenGL
    // Put back to OpenGL by hand, after the Software choice above.
    model->settings.renderer = 1;

    ASSERT_TRUE(click("##vsync"));
    for (const char *label : {"Off", "On", "Adaptive", "VRR"}) EXPECT_NE(item(label), nullptr) << label;
    ASSERT_TRUE(click("VRR"));
    // VRR is stored as 4, not as its place among the four entries.
    EXPECT_EQ(model->settings.vsync, 4);
    model->vsync_vrr_offered = 0;
    ASSERT_TRUE(click("##vsync"));
    EXPECT_EQ(item("VRR"), nullptr);
    EXPECT_NE(item("Adaptive"), nullptr);
}

TEST_F(Video, PresentThreadWaitsForTheRenderThread) {
    psx_video();
    frame();
    ASSERT_NE(item("Present thread"), nullptr);
    // Both rows are drawn from the start. The second is only greyed until the first is on, so a
    // click there could not set it.
    EXPECT_TRUE(item("Present thread")->disabled);
    ASSERT_TRUE(click("Render thread"));
    EXPECT_EQ(model->settings.render_thread, 1);
    frame();
    EXPECT_FALSE(item("Present thread")->disabled);
}

TEST_F(Video, AGameOfferingOnlyBasicsGetsTheBasicOrder) {
    static const char *const kLayouts[] = {"Stacked", "Side by side"};
    static const char *const kAspects[] = {"4:3", "16:9"};
    // Neither a window size, a renderer nor VRR is offered, so "Window scale" stands first and no
    // "Renderer" row comes before "Render thread".
    model->render_pipeline_offered = 1;
    model->settings.renderer = 1;
    model->display_layout_names = kLayouts;
    model->display_layout_count = 2;
    model->aspect_labels = kAspects;
    model->aspect_count = 2;
    model->integer_scale_offered = 1;
    model->affine_filter_offered = 1;
    model->frame_blend_offered = 1;
    model->run_ahead_offered = 1;
    model->vsync_offered = 1;
    model->shader_offered = 1;
    model->hd_pack_offered = 1;
    in_order(frame(), {"Window scale", "Render thread", "Fullscreen", "Screen layout", "Aspect ratio",
                       "Integer scaling", "Linear filtering", "Affine background smoothing", "Frame blending",
                       "Run-ahead", "VSync", "Shader", "HD texture pack"});
    EXPECT_NE(item("VSync"), nullptr);  // a checkbox here, not a combo
    EXPECT_EQ(item("##vsync"), nullptr);
    ASSERT_TRUE(click("VSync"));
    // The fixture starts with 1; the checkbox turns that into 2 and not into 0.
    EXPECT_EQ(model->settings.vsync, 2);
}

TEST_F(Video, AStoredWindowScaleIsWrittenBackInRange) {
    // The scale is kept between 1 and 6: 0 becomes 1 here and 7 becomes 6 below.
    model->settings.window_scale = 0;
    frame();
    EXPECT_EQ(model->settings.window_scale, 1);

    model->settings.window_scale = 7;
    // This frame still meets the 7 and writes back 6 for the next one, so "6x" is seen one frame
    // later.
    const std::string first = frame();
    EXPECT_FALSE(has(first, "6x"));  // an empty preview once
    EXPECT_EQ(model->settings.window_scale, 6);
    EXPECT_TRUE(has(frame(), "6x"));

    ASSERT_TRUE(click("##window_scale"));
    ASSERT_TRUE(click("3x"));
    EXPECT_EQ(model->settings.window_scale, 3);
}

TEST_F(Video, FmvFilteringIsNearestWhileAntialiasingIsOff) {
    model->antialiasing_offered = 1;
    model->fmv_filter_offered = 1;
    model->settings.antialiasing = 0;
    frame();
    // ImGui shows the part before ## and uses the whole label for the ID, so finding this exact
    // label proves that "Nearest" is what the row displays.
    const LauncherUiItem *fmv = item("Nearest##fmv_filter");
    ASSERT_NE(fmv, nullptr);
    EXPECT_TRUE(fmv->disabled);
    EXPECT_TRUE(has(hover("Nearest##fmv_filter"), "Antialiasing is off, so video is presented with hard pixels."));

    model->settings.antialiasing = 1;
    frame();
    // With antialiasing on, the row shows another value and thus has another label, which is why
    // it is then found by its ending.
    EXPECT_EQ(item("Nearest##fmv_filter"), nullptr);
    ASSERT_NE(item_ending("##fmv_filter"), nullptr);
    EXPECT_FALSE(item_ending("##fmv_filter")->disabled);
}

// Turning rewind off only disables the two rows. The depth of 150 and the interval of 8 must
// survive, so that turning it on again brings them back.
TEST_F(Video, RewindOffGreysItsRowsAndKeepsTheirValues) {
    model->rewind_offered = 1;
    model->settings.rewind_enabled = 1;
    model->settings.rewind_depth = 150;
    model->settings.rewind_interval = 8;
    frame();
    ASSERT_NE(item_ending("##rewind_depth"), nullptr);
    EXPECT_FALSE(item_ending("##rewind_depth")->disabled);
    ASSERT_TRUE(click("Rewind"));
    EXPECT_EQ(model->settings.rewind_enabled, 0);
    frame();
    EXPECT_TRUE(item_ending("##rewind_depth")->disabled);
    EXPECT_TRUE(item_ending("##rewind_interval")->disabled);
    EXPECT_EQ(model->settings.rewind_depth, 150);
    EXPECT_EQ(model->settings.rewind_interval, 8);
}

int32_t one_feature(void *) { return 1; }
// Describes the same feature for any index, which is enough because one_feature reports a single
// one. Both `enabled` and `vsync_off` are set, as the row is taken over by a feature that is on.
int32_t vsync_feature(void *, int32_t, LodrenLauncherCModFeature *feature) {
    std::strcpy(feature->id, "low-latency");
    std::strcpy(feature->title, "Low Latency Mode");
    feature->enabled = 1;
    feature->vsync_off = 1;
    return 1;
}

TEST_F(Video, AModFeatureThatTurnsVSyncOffOwnsTheRow) {
    psx_video();
    // The model only points at this provider, so it has to live as long as frames are drawn.
    LodrenLauncherCModProvider mods{};
    mods.feature_count = one_feature;
    mods.feature_get = vsync_feature;
    model->mod_provider = &mods;
    const std::string text = frame();
    // The forced row has an ID of its own, so the ordinary combo being absent shows that one row
    // replaced the other.
    ASSERT_NE(item("##vsync_forced"), nullptr);
    EXPECT_TRUE(item("##vsync_forced")->disabled);
    EXPECT_EQ(item("##vsync"), nullptr);
    in_order(text, {"VSync", "Off", "Off while this mod is on: Low Latency Mode"});
}

// ---- Shader presets -----------------------------------------------------------

class Presets : public Video {
protected:
    void SetUp() override {
        Video::SetUp();
        root = shader_presets_root();
        // This is the folder the launcher itself reads. It is emptied before and after each test,
        // so nothing worth keeping may lie in it.
        fs::remove_all(root);
        model->shader_offered = 1;
    }
    void TearDown() override {
        fs::remove_all(root);
        Video::TearDown();
    }
    // The content hardly matters: the list is built from paths and extensions.
    void file(const std::string &relative) {
        fs::create_directories((root / relative).parent_path());
        launcher_test::write(root / relative, "void main() {}\n");
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const ShaderPresetEntry &p : g_shader_presets) out.push_back(p.name);
        return out;
    }
    fs::path root;
};

TEST_F(Presets, FilesUnderTheShadersFolderAreNamedAndSorted) {
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty());  // no folder at all

    // Of these nine files only three are listed. A file or folder starting with "_" or "." is
    // passed over, as are other extensions, while "GLSL" in capitals is accepted.
    for (const char *f : {"crt/scan-lines_soft.glslp", "Foo.GLSL", "b-second.glsl", "_drafts/x.glsl",
                          "crt/_old/y.glslp", ".hidden/z.glsl", "crt/.swap.glsl", "notes.txt", "crt/readme.md"})
        file(f);
    refresh_shader_presets();
    // Folder and file name are joined, separators become spaces, each word gets a capital and the
    // extension goes: "crt/scan-lines_soft.glslp" turns into "Crt Scan Lines Soft". The order is
    // by that name.
    EXPECT_EQ(names(), (std::vector<std::string>{"B Second", "Crt Scan Lines Soft", "Foo"}));
    ASSERT_EQ(g_shader_presets.size(), 3u);
    EXPECT_EQ(g_shader_presets[1].path, (root / "crt/scan-lines_soft.glslp").generic_string());

    // An empty path means no preset and matches none. Otherwise two spellings of one file are
    // equal, as "crt/../crt" shows.
    EXPECT_FALSE(shader_path_matches(g_shader_presets[1].path, ""));
    EXPECT_TRUE(shader_path_matches(g_shader_presets[1].path, (root / "crt/../crt/scan-lines_soft.glslp").c_str()));
    EXPECT_FALSE(shader_path_matches(g_shader_presets[1].path, (root / "Foo.GLSL").c_str()));
}

TEST_F(Presets, ChoosingAPresetStoresItsPathRelativeToTheWorkingFolder) {
    file("crt/scan-lines_soft.glslp");
    EXPECT_TRUE(has(frame(), "None"));
    ASSERT_TRUE(click("##shader_preset"));
    ASSERT_TRUE(click("Crt Scan Lines Soft"));
    // Computed from the current folder, so the check holds wherever the test program is started.
    const std::string expected =
        fs::relative(root / "crt/scan-lines_soft.glslp", fs::current_path()).generic_string();
    EXPECT_EQ(model->settings.shader_path, expected);
    EXPECT_EQ(model->settings.renderer, 1);  // shaders need OpenGL
    EXPECT_TRUE(has(frame(), "Crt Scan Lines Soft"));
    ASSERT_TRUE(click("Clear##shader"));
    EXPECT_STREQ(model->settings.shader_path, "");
}

TEST_F(Presets, APathOutsideTheFolderIsCustom) {
    file("crt/scan-lines_soft.glslp");
    const fs::path outside = launcher_test::scratch("outside") / "mine.glsl";
    launcher_test::write(outside, "void main() {}\n");
    std::snprintf(model->settings.shader_path, sizeof model->settings.shader_path, "%s", outside.c_str());
    frame();
    // The path names a file that is not in the list, so the combo says "Custom" instead of a
    // preset's name.
    EXPECT_TRUE(has(frame(), "Custom"));
    ASSERT_TRUE(click("##shader_preset"));
    ASSERT_NE(item("Custom"), nullptr);
    // The entry only tells what is in force; it cannot be picked, while the presets beside it can.
    EXPECT_TRUE(item("Custom")->disabled);
    EXPECT_NE(item("Crt Scan Lines Soft"), nullptr);
}

// Global because the ImGui hook is a plain function pointer and gets no pointer to the test. Each
// test that uses it has to clear it first.
std::vector<std::string> g_opened;
bool record_open(ImGuiContext *, const char *address) {
    g_opened.push_back(address);
    return true;
}

TEST_F(Presets, FolderMakesTheShadersFolderAndOpensItsAddress) {
    g_opened.clear();
    // The hook belongs to the ImGui context, so it is set after SetUp and goes away when the
    // context is destroyed.
    ImGui::GetPlatformIO().Platform_OpenInShellFn = record_open;
    ASSERT_TRUE(click("Folder##shader"));
    EXPECT_TRUE(fs::is_directory(root));
    std::string address, error;
    // Where the folder has no address to open, the button must still have made the folder but open
    // nothing.
    if (launcher_directory_url(root.c_str(), address, error)) {
        ASSERT_EQ(g_opened.size(), 1u);
        EXPECT_EQ(g_opened[0], address);
        EXPECT_EQ(g_opened[0].rfind("file:", 0), 0u);
    } else {
        EXPECT_TRUE(g_opened.empty());
    }
}

// ---- System card --------------------------------------------------------------

class System : public Settings {
protected:
    void SetUp() override {
        Settings::SetUp();
        model->uses_bios = 1;
        model->bios_verify = usable_bios;
        model->host_persists_setup = 1;  // no remembered-path files beside the test programs
        // scratch() empties the folder, so files written by the previous test are gone.
        dir = launcher_test::scratch("system_card");
        bios = (dir / "scph1001.bin").string();
        // 512 * 1024 is 524288 bytes, the one size that whole_images_only accepts.
        launcher_test::write(bios, std::string(512 * 1024, '\0'));
        launcher_test::write(dir / "notes.txt", "not a BIOS");
    }
    fs::path dir;
    std::string bios;
};

TEST_F(System, UseOpenBiosNeedsAChosenFile) {
    const std::string text = frame();
    // child() looks for "/system_", which the column "set_r_system" does not contain, so this
    // finds the card and not its column.
    ASSERT_NE(child("system"), nullptr);
    in_order(text, {"BIOS", "OpenBIOS", "Browse", "Use OpenBIOS"});
    ASSERT_NE(item("Use OpenBIOS"), nullptr);
    // An empty bios_path stands for OpenBIOS, so there is nothing to switch back from.
    EXPECT_TRUE(item("Use OpenBIOS")->disabled);
    EXPECT_TRUE(has(hover("Use OpenBIOS"), "OpenBIOS is already selected."));

    std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s", bios.c_str());
    frame();
    EXPECT_FALSE(item("Use OpenBIOS")->disabled);
    EXPECT_TRUE(has(hover("Use OpenBIOS"), "Switch to bundled OpenBIOS (no rebuild)."));
    ASSERT_TRUE(click("Use OpenBIOS"));
    EXPECT_STREQ(model->settings.bios_path, "");
}

// A build that does not ship OpenBIOS accepts a chosen file only.
int32_t openbios_not_shipped(const char *path, LodrenLauncherCBiosVerify *verify) {
    *verify = LodrenLauncherCBiosVerify{};
    // The empty path, which stands for OpenBIOS, is refused; the reset above leaves the message
    // empty.
    verify->usable = path && *path ? 1 : 0;
    return 1;
}

TEST_F(System, WithoutTheBundledOpenBiosTheBiosIsRequired) {
    panel = panel_system_draw;
    model->bios_verify = openbios_not_shipped;
    // The check has just been replaced, so the status is worked out anew before the card is drawn.
    launcher_model_refresh_bios_status(model.get());
    const std::string text = frame();
    EXPECT_TRUE(has(text, "BIOS required: this build does not ship OpenBIOS")) << text;
    EXPECT_TRUE(has(hover("Use OpenBIOS"), "This build does not ship OpenBIOS."));

    std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s", bios.c_str());
    frame();
    // A chosen file enables the button, but the click below is turned down, because switching
    // would leave no usable BIOS.
    EXPECT_FALSE(item("Use OpenBIOS")->disabled);
    EXPECT_TRUE(has(hover("Use OpenBIOS"), "This build does not ship OpenBIOS."));
    ASSERT_TRUE(click("Use OpenBIOS"));
    EXPECT_EQ(model->settings.bios_path, bios) << "the chosen BIOS stays";
}

TEST_F(System, BrowseHandsThePickedFileToTheModel) {
    ASSERT_TRUE(click("Browse"));
    // The dialog in SetUp answers with a failure, so Browse ends up in the built-in browser.
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select BIOS file");
    // Leads the browser straight to the scratch folder instead of clicking through folders; the
    // next frame lists it.
    g_picker.folder = dir.c_str();
    frame();
    EXPECT_EQ(item("notes.txt"), nullptr);  // the BIOS filter
    ASSERT_TRUE(click("scph1001.bin"));
    // Clicking a file only selects it. This button hands it over and closes the browser.
    ASSERT_TRUE(click("Use selected file"));
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(model->settings.bios_path, bios);
    EXPECT_TRUE(has(frame(), "scph1001.bin"));
}

// A check that refuses anything but a 512 KiB image, with or without its
// own sentence.
bool g_refusal_has_text = true;
int32_t whole_images_only(const char *path, LodrenLauncherCBiosVerify *verify) {
    *verify = LodrenLauncherCBiosVerify{};
    std::error_code ec;
    // A null or empty path passes, as it stands for OpenBIOS. For a file that cannot be read,
    // file_size returns the largest value of its type, so it is refused as well.
    verify->usable = !path || !*path || fs::file_size(path, ec) == 512 * 1024 ? 1 : 0;
    // With no text of its own, the refusal leaves the message empty and the launcher's general
    // sentence has to appear.
    if (!verify->usable && g_refusal_has_text)
        std::snprintf(verify->message, sizeof verify->message, "%s is 1000 bytes; a BIOS image is 524288 bytes.", path);
    return 1;
}

// Browse on the card with a file the check refuses: the BIOS in force stays
// and the card itself says why, under its Browse button. Before, the reason
// was set but only the first-run wizard drew it.
TEST_F(System, ARefusedBiosSaysWhyOnTheCard) {
    const std::string small = (dir / "short.bin").string();
    launcher_test::write(small, std::string(1000, '\x55'));
    model->bios_verify = whole_images_only;
    struct Case {
        bool check_has_text;
        std::string shown;
    };
    const Case cases[] = {{true, small + " is 1000 bytes; a BIOS image is 524288 bytes."},
                          {false, "That file is not a usable BIOS."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        g_refusal_has_text = c.check_has_text;
        // Each round starts from a BIOS the check accepts, so there is one in force that the
        // refusal must keep.
        launcher_model_set_bios_path(model.get(), bios.c_str());
        EXPECT_FALSE(has(frame(), c.shown.c_str()));
        ASSERT_TRUE(click("Browse"));
        ASSERT_TRUE(g_picker.open);
        g_picker.folder = dir.c_str();
        frame();
        ASSERT_TRUE(click("short.bin"));
        ASSERT_TRUE(click("Use selected file"));
        EXPECT_EQ(model->settings.bios_path, bios) << "the BIOS in force stays";
        EXPECT_TRUE(model->bios_rejected);
        // The order places the reason between the Browse button and the "Use OpenBIOS" button.
        in_order(frame(), {"BIOS", "Browse", c.shown.c_str(), "Use OpenBIOS"});
    }
    // The flag outlives the test, so it is put back for others that use the same check.
    g_refusal_has_text = true;
}

TEST_F(System, TheFmvRebuildIsOfferedOnlyWhenTheGameHasIt) {
    panel = panel_system_draw;
    EXPECT_FALSE(has(frame(), "Optimize FMV Playback"));
    // Only the presence of the function matters: it makes the button appear, and with no disc
    // chosen the button stays disabled, so it is not run.
    model->pgo_optimize = [](const char *, char *, std::size_t, char *, std::size_t, LodrenLauncherProgressFn,
                             void *) -> int32_t {
        return 1;
    };
    frame();
    ASSERT_NE(item("Optimize FMV Playback"), nullptr);
    EXPECT_TRUE(item("Optimize FMV Playback")->disabled);
    EXPECT_TRUE(has(hover("Optimize FMV Playback"), "Select a disc image first."));
}

TEST_F(System, TheCardShowsOnlyWhileTheBiosApplies) {
    frame();
    EXPECT_NE(child("system"), nullptr);
    model->uses_bios = 0;
    frame();
    EXPECT_EQ(child("system"), nullptr);
    model->uses_bios = 1;
    // uses_bios is on again here, so it is openbios_in_force alone that hides the card.
    model->openbios_in_force = 1;
    frame();
    EXPECT_EQ(child("system"), nullptr);
}

}  // namespace

}  // namespace launcher_views_settings_test
