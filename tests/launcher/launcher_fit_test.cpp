// Every text and button of the launcher fits its pane, at the window's
// default size and at the smallest size the launcher window allows: the real
// views, with the fonts the window draws with and what the PlayStation host
// offers (its shortcuts, the mod runtime's own table over the bundled
// packages), walked view by view, card by card and dialog by dialog.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_binds.h"
#include "launcher_files.h"
#include "launcher_fit.h"
#include "launcher_imgui.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_pickers.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "mod_launcher_provider.h"
#include "mod_runtime.h"
#include "psx_host_offers.h"

// Its own namespace: the program's sources also compile as one unit.
namespace launcher_fit_test {

namespace {

namespace fs = std::filesystem;

// Four slots are given and the initializer leaves the other four at 0. fresh_model hands over
// pointers to both arrays, so they sit at namespace scope and outlive each model.
const int32_t kShortcutKeys[8] = {65, 64, 43, 66};
const int32_t kShortcutPads[8] = {1272, 2040, 1528, 0};

// Passes whatever path it is given without opening it, so the long BIOS paths used below need no
// file behind them.
int32_t usable_bios(const char *, LodrenLauncherCBiosVerify *verify) {
    verify->usable = 1;
    return 1;
}

// Accepts the disc unread, like usable_bios: the walk measures layout, and the verdict must not
// depend on what the disc holds.
int32_t accepted_disc(const char *, LodrenLauncherCDiscVerify *verify) {
    verify->verdict = 1;
    verify->identified = 1;
    return 1;
}

// This stub and the next two do no work and leave their buffers untouched. They are there so that
// the callback pointers in the game info are not null.
int32_t prepare_disc(const char *, char *, std::size_t, char *, std::size_t) { return 0; }
int32_t bios_prepare(const char *, char *, std::size_t, LodrenLauncherProgressFn, void *) { return 0; }
int32_t pgo(const char *, char *, std::size_t, char *, std::size_t, LodrenLauncherProgressFn, void *) { return 0; }

// Answers before it returns, with a null file list, which SDL defines as an error, and -1 for no
// filter. No system dialog opens and no callback is left pending. The userdata must go back
// unchanged, as the callback may rely on it.
void no_dialog(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *,
               const SDL_DialogFileFilter *, int, const char *) {
    done(userdata, nullptr, -1);
}
void no_warning(const char *, const char *) {}

// One window size to test. The name opens each fault line, so a failure tells at which size it
// happened.
struct Size {
    const char *name;
    int width, height;
};
// The smallest size comes from the launcher's own constants, so the test follows when they change.
const Size kSizes[] = {{"the default 1100 x 880", 1100, 880},
                       {"the smallest window", LAUNCHER_MIN_LOGICAL_WIDTH, LAUNCHER_MIN_LOGICAL_HEIGHT}};

// A view, card or dialog: its name, how the model comes to show it, and a
// part of a window's name or an item's label that shows it is drawn.
struct Screen {
    // Goes into the fault lines after the size's name.
    std::string name;
    // Runs on a fresh model before its first frame, once for each size, so it must not count on
    // anything an earlier screen set.
    std::function<void(LauncherModel &)> show;
    // Matched as a plain substring against the full label, including what follows "##", so text
    // that is never displayed can serve as a mark.
    std::string drawn;
};

// Whether a window open this frame, or an item drawn in it, names `part`.
bool drawn(const std::string &part) {
    // ImGui keeps windows of earlier screens in this list, so without the Active check a view
    // drawn before would count as shown now.
    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string(w->Name).find(part) != std::string::npos) return true;
    for (const LauncherUiItem &item : launcher_ui_items())
        if (item.label.find(part) != std::string::npos) return true;
    return false;
}

// State is kept at three levels: the mod runtime lasts for the whole suite, the ImGui context and
// theme for one test, and the model for one screen at one size. Whatever outlives the model, such
// as popups, scroll positions and the file picker, has to be reset by walk between screens.
class Fit : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The mod runtime over the packages the program ships.
        root = launcher_test::scratch("fit");
        fs::create_directories(root / "mods");
        // The copy creates "bundled" itself but not its parents, so root / "mods" has to exist
        // first. Working on a copy keeps anything written there out of the source tree.
        fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled", root / "mods" / "bundled", fs::copy_options::recursive);
        std::string error;
        ASSERT_TRUE(VexilCastV4::mod_runtime_initialize(root / "mods", "SLUS-00000", 0x80010000u, {}, &error)) << error;
    }
    void SetUp() override {
        // Static because the address is registered here and stays in use after SetUp returns,
        // until TearDown takes it back.
        static const LauncherFileDialogs dialogs{no_dialog, no_warning};
        launcher_files_set_dialogs(&dialogs);
        // The picker takes no model here, so its state lives outside the model and a new fixture
        // alone would not reset it.
        builtin_picker_finish(nullptr);
        theme = launcher_theme_by_name("psx");
        // Each test has its own fixture object and so its own theme; the global must point at the
        // current one before anything is drawn.
        g_th = &theme;
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        // Stops ImGui from loading or saving window positions, so the layout cannot depend on an
        // earlier run.
        io.IniFilename = nullptr;
        // No renderer runs here. With this flag NewFrame does not expect a font atlas built
        // beforehand, and glyphs are made as they are needed.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        // Needs the context created above. The widths measured later are only meaningful with the
        // real font files, at a scale of 1.
        apply_scale(theme, 1.0f, asset("assets/fonts/LatoLatin-Regular.ttf").c_str(), nullptr,
                    asset("assets/fonts/NotoSansSymbols2-Regular.ttf").c_str(), nullptr);
        // ImGui calls its test-engine item hooks only while this is set. The flag belongs to the
        // context, so each new context needs it again.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
    }
    void TearDown() override {
        builtin_picker_finish(nullptr);
        ImGui::DestroyContext();
        // The item list is not part of the context, so destroying the context does not empty it.
        launcher_ui_items_clear();
        launcher_files_set_dialogs(nullptr);
    }

    // A model as the PlayStation host builds it, on the demo's disc.
    void fresh_model() {
        LodrenLauncherCGameInfo &game = info;
        // Wipes what the previous screen's setup left, so each model starts from the same offers.
        game = LodrenLauncherCGameInfo{};
        game.title = "Vexilcast Demo";
        game.subtitle = "NTSC-U";
        game.player_count = 2;
        // Runs before the shortcut arrays and the callbacks are assigned, so the test's values
        // stand whatever this fills in.
        psx_host_offers::fill(game, 3);
        game.host_shortcut_key_defaults = kShortcutKeys;
        game.host_shortcut_pad_defaults = kShortcutPads;
        game.bios_verify = usable_bios;
        game.disc_verify = accepted_disc;
        game.prepare_disc = prepare_disc;
        game.setup_action_title = "Prepare disc image";
        game.setup_action_note = "Converts a raw dump of your own disc into an image this game can mount.";
        game.bios_prepare = bios_prepare;
        game.bios_prepare_title = "Prepare this BIOS";
        game.bios_prepare_note =
            "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
            "machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
        game.bios_prepare_button = "Prepare BIOS";
        game.pgo_optimize = pgo;
        // The real provider, not a stub: the Mods page lists the packages that SetUpTestSuite
        // loaded.
        game.mod_provider = VexilCastV4::mod_runtime_launcher_provider();
        LodrenLauncherCSettings settings{};
        settings.renderer = 1;
        settings.vsync = 1;
        settings.volume = 100;
        // Player 1's starting source; the gamepad screen changes it to 2 to get the other form of
        // the controller page.
        settings.input_source[0] = 1;
        settings.fast_forward_speed = 40;
        settings.memcard_enabled[0] = settings.memcard_enabled[1] = 1;
        std::snprintf(settings.memcard_path[0], sizeof settings.memcard_path[0], "%s", (root / "card1.mcd").c_str());
        std::snprintf(settings.memcard_path[1], sizeof settings.memcard_path[1], "%s", (root / "card2.mcd").c_str());
        model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), &settings, &game, VX_DEMO_DISC);
        model->host_persists_setup = 1;  // no remembered-path files beside the test programs
        // Both paths lie in the scratch folder, so key binds of whoever runs the tests cannot
        // change the labels.
        launcher_binds_load(model.get(), (root / "config.ini").c_str(), (root / "keybinds.ini").c_str());
    }

    // Draws one whole frame and leaves its records in place: faults() and drawn() read the
    // windows, tables and items after Render and before the next NewFrame.
    void frame(const Size &size) {
        ImGuiIO &io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(size.width), float(size.height));
        // A fixed step keeps anything timed the same from run to run, however fast the machine is.
        io.DeltaTime = 1.0f / 60.0f;
        // Cleared before drawing, so the list holds this frame's items and no label from the frame
        // before.
        launcher_ui_items_clear();
        ImGui::NewFrame();
        draw_ui(model.get(), theme, size.width);
        ImGui::Render();
    }

    // Each screen on a fresh model at each size; the faults of its settled frame.
    std::vector<std::string> walk(const std::vector<Screen> &screens) {
        std::vector<std::string> faults;
        for (const Size &size : kSizes) {
            for (const Screen &screen : screens) {
                ImGui::GetCurrentContext()->IO.ClearInputKeys();
                fresh_model();
                screen.show(*model);
                // Windows keep their scroll position in the context, and the previous walk left
                // its panes at the end. Without this the top of a pane could go unchecked.
                for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) ImGui::SetScrollY(w, 0);
                // Auto-sized dialogs and tables take a few frames to settle.
                for (int f = 0; f < 6; ++f) frame(size);
                // A card scrolled out of view is not laid out at all: every
                // pane that scrolls moves down a view at a time to its end.
                std::set<std::string> seen;
                // Gathered over all scroll positions, since the part that proves the screen may
                // lie further down than the first view.
                bool shown = false;
                // Checks first and moves afterwards, so the starting position and the last one are
                // both looked at. A pane 300 high with 700 to scroll is checked at 0, 300, 600 and
                // 700; then nothing moves and the loop ends.
                for (bool moved = true; moved;) {
                    shown = shown || drawn(screen.drawn);
                    for (const std::string &fault : launcher_fit::faults())
                        if (seen.insert(fault).second)
                            faults.push_back(std::string(size.name) + ", " + screen.name + ": " + fault);
                    moved = false;
                    for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows) {
                        if (!w->Active || w->Scroll.y >= w->ScrollMax.y) continue;
                        // Steps by the visible height so that nothing is skipped, but by at least
                        // 40, so a pane only 25 high still moves on by 40. The outer limit stops
                        // it at the end.
                        ImGui::SetScrollY(
                            w, std::min(w->ScrollMax.y, w->Scroll.y + std::max(40.0f, w->InnerRect.GetHeight())));
                        moved = true;
                    }
                    // SetScrollY only sets a target that the window takes up when it is next
                    // begun, so frames must be drawn before the next check.
                    for (int f = 0; moved && f < 3; ++f) frame(size);
                }
                // A screen that never appeared would have no faults and pass unnoticed. EXPECT
                // rather than ASSERT lets the remaining screens run.
                EXPECT_TRUE(shown) << size.name << ", " << screen.name << ": nothing names " << screen.drawn;
                builtin_picker_finish(nullptr);
                // Open popups are held by the context, so replacing the model does not close them.
                ImGui::ClosePopupsExceptModals();
                // These frames submit none of the launcher's windows, which makes them inactive
                // before the next screen is drawn.
                for (int f = 0; f < 2; ++f) {
                    ImGui::NewFrame();
                    ImGui::CloseCurrentPopup();
                    ImGui::Render();
                }
            }
        }
        return faults;
    }

    static std::string joined(const std::vector<std::string> &lines) {
        std::string text;
        for (const std::string &line : lines) text += line + "\n";
        return text;
    }

    // Static because SetUpTestSuite, which runs without a fixture object, sets it.
    static fs::path root;
    LauncherTheme theme{};
    // A member and not a local of fresh_model, because its address goes to launcher_model_init.
    LodrenLauncherCGameInfo info{};
    std::unique_ptr<LauncherModel> model;
};

fs::path Fit::root;

// Builds the plain case, a screen reached by view number alone. The number is captured by value
// because the lambda runs long after this call has returned.
Screen view(const char *name, int number, const char *drawn) {
    return {name, [number](LauncherModel &m) { launcher_model_set_view(&m, number); }, drawn};
}

// The marks must tell pages apart: "F8##hk" and "F8##key" look the same on screen and differ only
// in the hidden part.
TEST_F(Fit, EveryViewAndCardFits) {
    std::vector<Screen> screens = {
        view("the dashboard", 0, "Browse For Disc"),
        view("the settings page", 1, "F8##hk"),
        view("the controller page", 2, "F8##key"),
        {"player 2's controller page",
         [](LauncherModel &m) {
             launcher_model_set_view(&m, 2);
             // Players count from 0 here, so 1 is player 2.
             m.config_player = 1;
         },
         "cfg_binds"},
        {"the controller page of a gamepad player",
         [](LauncherModel &m) {
             launcher_model_set_view(&m, 2);
             m.settings.input_source[0] = 2;
             std::snprintf(m.settings.pad_device[0], sizeof m.settings.pad_device[0], "%s",
                           "030000005e0400008e02000014010000");
             std::snprintf(m.player_pad_name[0], sizeof m.player_pad_name[0], "%s", "Xbox 360 Controller");
         },
         "##pad"},
        view("the Assist Tools view", 5, "Reset Host Shortcuts"),
        {"the Mods page's installed packages",
         [](LauncherModel &m) {
             launcher_model_set_view(&m, 4);
             m.mods_tab = 1;
         },
         "##mod_detail"},
    };
    // The features view with each feature chosen, its options beside the list.
    const LodrenLauncherCModProvider *mods = VexilCastV4::mod_runtime_launcher_provider();
    ASSERT_NE(mods, nullptr);
    const int features = mods->feature_count(mods->user_data);
    // With no features the loop below would add no screens, and the feature view would pass
    // without being drawn.
    ASSERT_GT(features, 0);
    for (int i = 0; i < features; ++i) {
        LodrenLauncherCModFeature feature{};
        ASSERT_EQ(mods->feature_get(mods->user_data, i, &feature), 1);
        screens.push_back({std::string("the Mods page's feature \"") + feature.title + "\"",
                           [i](LauncherModel &m) {
                               // The index is captured by value, as the loop is over when walk
                               // calls this.
                               launcher_model_set_view(&m, 4);
                               m.mods_tab = 0;
                               m.selected_mod_feature = i;
                           },
                           "##mod_feature_detail"});
    }
    const std::vector<std::string> faults = walk(screens);
    // One check at the end, so a single run lists every fault instead of stopping at the first.
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

// Dialogs are opened by setting the model's own flags or by requesting the picker, with no
// simulated clicks, so each starts from a known state.
TEST_F(Fit, EveryDialogFits) {
    // Long on purpose, to strain the dialogs that receive a path. The lambdas hold their own
    // copies of it.
    const std::string long_bios = (root / "a BIOS kept in a folder with a long name" / "SCPH-1001.BIN").string();
    const std::vector<Screen> screens = {
        {"\"Skip the launcher on boot?\"", [](LauncherModel &m) { m.skip_confirm_pending = 1; }, "Skip on Boot"},
        {"\"Restore default settings?\"",
         [](LauncherModel &m) {
             launcher_model_set_view(&m, 1);
             m.restore_defaults_pending = 1;
         },
         "Restore default settings?"},
        {"\"Switch BIOS?\"",
         [long_bios](LauncherModel &m) {
             m.bios_confirm_open = 1;
             std::snprintf(m.bios_pending_path, sizeof m.bios_pending_path, "%s", long_bios.c_str());
             std::snprintf(m.bios_status_text, sizeof m.bios_status_text, "%s",
                           "This retail BIOS is not compiled into the current build. Generate & rebuild to add it "
                           "(or Use OpenBIOS).");
         },
         "Switch BIOS?"},
        {"\"BIOS not ready to Play\"",
         [long_bios](LauncherModel &m) {
             m.bios_play_prompt_open = 1;
             std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", long_bios.c_str());
         },
         "BIOS not ready to Play"},
        {"\"Optimize FMV Playback?\"", [](LauncherModel &m) { m.pgo_confirm_open = 1; }, "Start training"},
        {"\"Apply FMV Timing Opt?\"", [](LauncherModel &m) { m.fmv_timing_confirm_open = 1; }, "Apply FMV Timing Opt?"},
        {"the built-in file browser", [](LauncherModel &m) { request_bios_picker(&m, "Select BIOS file", false); },
         "##builtin_picker_modal"},
        {"the first-run setup",
         [](LauncherModel &m) {
             m.wizard_open = 1;
             m.wizard_step = 1;
         },
         "First-run setup"},
        {"the first-run setup's toolchain step",
         [](LauncherModel &m) {
             m.wizard_open = 1;
             m.wizard_step = 0;
             // Set together with step 0; the mark "##tc" then has to appear among the drawn names.
             m.toolchain_offered = 1;
         },
         "##tc"},
        {"the first-run setup's file browser",
         [](LauncherModel &m) {
             m.wizard_open = 1;
             m.wizard_step = 1;
             // Opened on top of the setup, so the wizard's flags are set as well and the mark is a
             // button label instead of the modal's name.
             request_bios_picker(&m, "Select BIOS file", true);
         },
         "Use selected file"},
    };
    const std::vector<std::string> faults = walk(screens);
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

}  // namespace

}  // namespace launcher_fit_test
