// PLAY in the real views under Xvfb: the frame loop's launch commit, with a
// mod table that commits in the background; the mod runtime's own table in
// the header, the lobby and the Mods page, which installs and removes an
// archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_env.h"
#include "launcher_files.h"
#include "launcher_imgui_items.h"
#include "launcher_imgui.h"
#include "launcher_model.h"
#include "launcher_mods.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "mod_launcher_provider.h"
#include "mod_runtime.h"
#include "test_temp_dir.h"
#include "child_guard.h"

namespace {

enum class Commit { ok, refuse, cancel, raise, slow_ok };
Commit g_commit = Commit::ok;
int g_commits = 0;

int32_t commit_async(void *, const char *, LodrenLauncherModReportFn report, void *job) {
    ++g_commits;
    report(job, 0.5f, "Packing textures");
    switch (g_commit) {
    case Commit::ok: return 1;
    case Commit::refuse: return 0;
    case Commit::cancel:
        // The user's Cancel, as the dialog's button sets it.
        static_cast<LauncherModCommitJob *>(job)->canceled.store(true);
        return report(job, 0.6f, "") ? 1 : 0;
    case Commit::raise: throw std::runtime_error("No space left for the mod cache.");
    case Commit::slow_ok:
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 1;
    }
    return 0;
}
int32_t commit_sync(void *, const char *) { return 1; }
const char *commit_error(void *) { return "Package foo is broken."; }

class Launch : public testing::Test {
protected:
    void SetUp() override {
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        launcher_platform_set_quit_sdl(1);
        theme = launcher_theme_by_name("psx");
        g_commits = 0;
        model = std::make_unique<LauncherModel>();
        model->title = "Test Game";
        model->system = &kSystemProfilePsx;
        model->media_noun = "Disc";
        model->media_selected = 1;
        std::strcpy(model->media_path, "/games/game.cue");
        std::strcpy(model->media_size_text, "650 MB");
        model->disc_verdict = 1;
        mods.commit = commit_sync;
        mods.commit_async = commit_async;
        mods.error = commit_error;
        mods.background_commit = 1;
    }
    void TearDown() override {
        if (platform.window) launcher_platform_close(&platform);
        platform = LauncherPlatform{};
        for (const char *name : {"LNG_SCRIPT", "LNG_TEST_HIDDEN", "LNG_FORCE_USABLE_BOUNDS"})
            launcher_setenv(name, nullptr);
    }
    // Opens a hidden window and runs the loop with a script that clicks
    // PLAY, then `after`.
    int run_clicking_play(const char *after) {
        launcher_setenv("LNG_TEST_HIDDEN", "1");
        launcher_setenv("LNG_FORCE_USABLE_BOUNDS", "4000x4000");
        testing::internal::CaptureStderr();
        const int ok = launcher_platform_open(&platform, "launch test", 1000, 640);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, 1) << err;
        if (!ok) return -1;
        // PLAY sits at the footer's right end, 92 units above the content's
        // bottom edge whatever the fonts.
        const float pad = theme.space_lg;
        const float x = float(platform.logical_width) - pad - 105;
        const float y = float(platform.logical_height) - pad - 92 + theme.space_sm + 23.75f + 23;
        const std::string script = "wait:4;click:" + std::to_string(int(x)) + "," + std::to_string(int(y)) + ";" + after;
        launcher_setenv("LNG_SCRIPT", script.c_str());
        testing::internal::CaptureStderr();
        const int result = launcher_backend_run(&platform, model.get(), &theme);
        run_err = testing::internal::GetCapturedStderr();
        return result;
    }
    // Runs the loop in a hidden window with the debug script; false when the
    // window cannot open.
    bool run_script(const char *script) {
        launcher_setenv("LNG_TEST_HIDDEN", "1");
        launcher_setenv("LNG_FORCE_USABLE_BOUNDS", "4000x4000");
        launcher_setenv("LNG_SCRIPT", script);
        testing::internal::CaptureStderr();
        const int opened = launcher_platform_open(&platform, "mods test", 1000, 640);
        run_err = testing::internal::GetCapturedStderr();
        if (opened != 1) return false;
        testing::internal::CaptureStderr();
        launcher_backend_run(&platform, model.get(), &theme);
        run_err = testing::internal::GetCapturedStderr();
        return true;
    }
    // The Mods page over `table`, the page driver watching it, and the
    // dialog answering with g_archive.
    void page_over(const LodrenLauncherCModProvider &table);
    std::filesystem::path dir;
    LauncherPlatform platform{};
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model;
    LodrenLauncherCModProvider mods{};
    std::string run_err;
};

TEST_F(Launch, PlayWithoutAModTableLaunches) {
    EXPECT_EQ(run_clicking_play("wait:1000"), 1) << run_err;
    EXPECT_EQ(model->exit_request, 1);
}

TEST_F(Launch, BackgroundCommitOutcomes) {
    const struct {
        Commit commit;
        int result;
        int view;
        const char *status;
    } cases[] = {
        {Commit::ok, 1, 0, ""},
        {Commit::refuse, 2, 4, "Package foo is broken."},
        {Commit::cancel, 2, 4, "Preparation canceled."},
        {Commit::raise, 2, 4, "No space left for the mod cache."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.commit));
        SetUp();
        model->mod_provider = &mods;
        g_commit = c.commit;
        // After a failure the script lets a few frames pass, then ends.
        EXPECT_EQ(run_clicking_play("wait:20"), c.result) << run_err;
        EXPECT_EQ(g_commits, 1);
        EXPECT_EQ(model->view, c.view);
        EXPECT_STREQ(model->mod_import_status, c.status);
        TearDown();
    }
}

TEST_F(Launch, ClosingDuringTheCommitWaitsForItAndQuits) {
    model->mod_provider = &mods;
    g_commit = Commit::slow_ok;
    // The script ends just after the click: the window asks to close while
    // the commit runs, which succeeds, and the run still ends as a quit.
    EXPECT_EQ(run_clicking_play("wait:3"), 2) << run_err;
    EXPECT_EQ(g_commits, 1);
    EXPECT_EQ(model->view, 0);
}

// The text the frames drew, logged from inside the views: the lobby header
// asks the table for its features just before it writes its line. The log
// is tied to no window, so it outlives the frame until the next call.
std::string g_drawn;
int32_t (*g_feature_count)(void *) = nullptr;
int32_t logging_feature_count(void *user) {
    if (ImGuiContext *g = ImGui::GetCurrentContext()) {
        g->TestEngineHookItems = true;
        if (g->LogEnabled) {
            g_drawn += g->LogBuffer.c_str();
            g->LogBuffer.clear();
        } else {
            ImGui::LogToBuffer();
            g->LogWindow = nullptr;
        }
    }
    return g_feature_count(user);
}

// MODS becomes the runtime's table REAL, its feature count logging what the
// frames draw from now on.
void log_through(LodrenLauncherCModProvider &mods, const LodrenLauncherCModProvider &real) {
    mods = real;
    g_feature_count = real.feature_count;
    mods.feature_count = logging_feature_count;
    g_drawn.clear();
    launcher_ui_items_clear();
}

// The mod runtime over one installed package, "Demo", whose features
// "Sharper Text" (on) and "Beta" (off) target the test's game.
void demo_runtime(const std::filesystem::path &root, const LodrenLauncherCModProvider **out) {
    namespace fs = std::filesystem;
    fs::remove_all(root);
    fs::create_directories(root / "mods" / "installed" / "aa.demo" / "1.0.0");
    std::ofstream(root / "mods" / "installed" / "aa.demo" / "1.0.0" / "manifest.toml")
        << "format_version = 11\nid = \"aa.demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n[[target]]\n"
           "game_id = \"SLPS-01234\"\n[[feature]]\nid = \"alpha\"\nname = \"Sharper Text\"\n[[feature]]\n"
           "id = \"beta\"\nname = \"Beta\"\n";
    std::string error;
    ASSERT_TRUE(VexilCastV4::mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &error)) << error;
    *out = VexilCastV4::mod_runtime_launcher_provider();
    ASSERT_EQ((*out)->feature_enable(nullptr, "aa.demo", "alpha", 1), 1) << (*out)->error(nullptr);
}

TEST_F(Launch, TheModRuntimesTableReachesTheHeaderAndTheLobby) {
    namespace fs = std::filesystem;
    const fs::path root = vx_test_process_dir("vx_launch_mods");
    const LodrenLauncherCModProvider *real = nullptr;
    demo_runtime(root, &real);
    ASSERT_NE(real, nullptr);
    log_through(mods, *real);
    model->mod_provider = &mods;

    ASSERT_TRUE(run_script("view:lobby;wait:4;view:dashboard;wait:3")) << run_err;
    EXPECT_NE(g_drawn.find("Mods: Sharper Text"), std::string::npos) << g_drawn << run_err;
    EXPECT_EQ(g_drawn.find("+1 more"), std::string::npos) << "one feature is on";
    const LauncherUiItem *button = launcher_ui_item("Mods");
    ASSERT_NE(button, nullptr) << "the header offers the table";
    EXPECT_FALSE(button->disabled) << "a valid disc is chosen";
    launcher_ui_items_clear();
    fs::remove_all(root);
}

// What PLAY commits is saved by the host while the window is open: what it
// could not save is shown over the page where PLAY was pressed, which stays
// until the user goes on; a save that worked plays at once.
struct SavedChoices {
    int calls = 0;
    std::string disc;
    int32_t volume = -1;
    const char *failure = nullptr;
};
int32_t save_choices(void *user, const LodrenLauncherCSettings *settings, const char *disc, char *error,
                     std::size_t size) {
    SavedChoices &saved = *static_cast<SavedChoices *>(user);
    ++saved.calls;
    // Called inside a frame: the frames from here on record their widgets.
    if (ImGuiContext *g = ImGui::GetCurrentContext()) g->TestEngineHookItems = true;
    saved.disc = disc;
    saved.volume = settings->volume;
    if (!saved.failure) return 1;
    std::snprintf(error, size, "%s", saved.failure);
    return 0;
}

TEST_F(Launch, WhatPlayCouldNotSaveIsShownOverThePageAndPlayWaits) {
    const std::string failure =
        "/games/settings.toml: is read-only (mode 0444)\n/games/disc.cfg: cannot write it: "
        "No space left on device";
    SavedChoices saved;
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "a file refuses" : "all saved");
        SetUp();
        model->save_choices = save_choices;
        model->save_choices_user = &saved;
        model->settings.volume = 42;
        saved = SavedChoices{};
        saved.failure = fails ? failure.c_str() : nullptr;
        g_commit = Commit::ok;
        launcher_ui_items_clear();
        model->mod_provider = &mods;
        const int result = run_clicking_play("wait:20");
        EXPECT_EQ(g_commits, 1);
        EXPECT_EQ(saved.calls, 1) << "saved once the selection is committed";
        EXPECT_EQ(saved.disc, "/games/game.cue");
        EXPECT_EQ(saved.volume, 42);
        if (fails) {
            EXPECT_EQ(result, 2) << "PLAY waits for the user; the script's end closes the window";
            EXPECT_EQ(model->exit_request, 2);
            EXPECT_TRUE(model->play_notice_open);
            EXPECT_STREQ(model->play_notice, failure.c_str());
            EXPECT_NE(launcher_ui_item("Play Anyway"), nullptr) << "the dialog over the page";
            launcher_model_play_notice_accept(model.get());
            EXPECT_EQ(model->exit_request, 1);
        } else {
            EXPECT_EQ(result, 1) << run_err;
            EXPECT_FALSE(model->play_notice_open);
        }
        launcher_ui_items_clear();
        TearDown();
    }
}

// Two packages that write the same byte, both switched on in state.toml: the
// page shows their clash from start-up on, before any PLAY commits.
TEST_F(Launch, TheModsPageShowsAClashFoundAtStartUp) {
    namespace fs = std::filesystem;
    const fs::path root = vx_test_process_dir("vx_launch_clash");
    const LodrenLauncherCModProvider *real = nullptr;
    demo_runtime(root, &real);
    ASSERT_NE(real, nullptr);
    const fs::path clash = root / "mods" / "installed" / "bb.clash" / "1.0.0";
    fs::create_directories(clash);
    const std::string patch =
        "[[patch]]\nfeature = \"FEATURE\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
        "expected = \"00\"\nreplace = \"BYTE\"\n";
    const auto with = [&](std::string text, const char *feature, const char *byte) {
        text.replace(text.find("FEATURE"), 7, feature);
        return text.replace(text.find("BYTE"), 4, byte);
    };
    std::ofstream(root / "mods" / "installed" / "aa.demo" / "1.0.0" / "manifest.toml", std::ios::app)
        << with(patch, "alpha", "01");
    std::ofstream(clash / "manifest.toml")
        << "format_version = 11\nid = \"bb.clash\"\nversion = \"1.0.0\"\nname = \"Clash\"\n[[target]]\n"
           "game_id = \"SLPS-01234\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
        << with(patch, "main", "02");
    std::string error;
    ASSERT_TRUE(VexilCastV4::mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &error)) << error;
    ASSERT_EQ(real->feature_enable(nullptr, "bb.clash", "main", 1), 1) << real->error(nullptr);
    // Start-up again, over the state.toml the switches wrote.
    ASSERT_TRUE(VexilCastV4::mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &error)) << error;
    const char *const finding = "bb.clash/main collides at main_exe:0x80010000-0x80010001 with aa.demo/alpha";
    log_through(mods, *real);
    model->mod_provider = &mods;

    ASSERT_TRUE(run_script("view:mods;wait:6;view:dashboard;wait:2")) << run_err;
    EXPECT_NE(g_drawn.find(finding), std::string::npos) << g_drawn << run_err;
    EXPECT_EQ(g_commits, 0) << "nothing was committed";
    launcher_ui_items_clear();
    fs::remove_all(root);
}

// The Mods page's frames, seen from the table's load findings, which the
// page asks for every frame before it draws the packages: the items drawn
// since the last call, and a click on `target` spread over four calls.
struct PageDriver {
    std::vector<std::string> steps;  // labels to click, in turn
    std::size_t step = 0;
    int phase = 0;
    std::vector<std::string> rows;  // package rows of the last full frame
    std::vector<std::string> ever;  // every package row seen
    std::function<void()> on_installed;  // between install and removal
    void frame() {
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        const std::vector<LauncherUiItem> items = launcher_ui_items();
        launcher_ui_items_clear();
        std::vector<std::string> seen;
        for (const LauncherUiItem &item : items)
            if (item.label.find('\n') != std::string::npos) seen.push_back(item.label);
        for (const std::string &row : seen)
            if (std::find(ever.begin(), ever.end(), row) == ever.end()) ever.push_back(row);
        rows = seen;
        if (step >= steps.size()) return;
        if (step == 2 && phase == 0 && on_installed) on_installed();
        ImGuiIO &io = ImGui::GetIO();
        if (phase == 0) {
            for (const LauncherUiItem &item : items)
                if (item.label == steps[step]) {
                    io.AddMousePosEvent((item.min.x + item.max.x) / 2, (item.min.y + item.max.y) / 2);
                    phase = 1;
                }
            return;
        }
        if (phase == 1) io.AddMouseButtonEvent(0, true);
        if (phase == 2) io.AddMouseButtonEvent(0, false);
        if (phase == 3) io.AddMousePosEvent(1, 1);
        phase = (phase + 1) % 5;
        if (phase == 0) ++step;
    }
};
PageDriver g_page;
int32_t page_frame(void *) {
    g_page.frame();
    return 0;
}
int32_t no_finding(void *, int32_t, LodrenLauncherCModDiagnostic *) { return 0; }

std::string g_archive, g_installed_readme;
std::string g_dialog_title;
void answer_with_archive(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *title,
                         const SDL_DialogFileFilter *, int, const char *) {
    g_dialog_title = title ? title : "";
    const char *chosen[] = {g_archive.c_str(), nullptr};
    done(userdata, chosen, 0);
}
void no_warning(const char *, const char *) {}

// g_archive: the package "aa.archive" with its feature "Alpha", written by
// Python's zipfile; `more` adds lines to the writer.
void make_archive(const std::filesystem::path &root, const std::string &name, const std::string &version,
                  const std::string &more = "") {
    const std::string maker = "import sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                              "    z.writestr('manifest.toml', 'format_version = 11\\nid = \"aa.archive\"\\n"
                              "version = \"" + version + "\"\\nname = \"" + name + "\"\\n[[target]]\\n"
                              "game_id = \"SLPS-01234\"\\n[[feature]]\\nid = \"alpha\"\\nname = \"Alpha\"\\n')\n" + more;
    std::ofstream(root / "make.py") << maker;
    ASSERT_EQ(guarded_system("python3 '" + (root / "make.py").string() + "' '" + g_archive + "'"), 0);
}

void Launch::page_over(const LodrenLauncherCModProvider &table) {
    mods = table;
    mods.load_diagnostic_count = page_frame;
    mods.load_diagnostic_get = no_finding;
    model->mod_provider = &mods;
    static const LauncherFileDialogs dialogs{answer_with_archive, no_warning};
    launcher_files_set_dialogs(&dialogs);
    g_page = PageDriver{};
}

TEST_F(Launch, TheModsPageInstallsAndRemovesAnArchiveThroughTheModRuntime) {
    namespace fs = std::filesystem;
    const fs::path root = vx_test_process_dir("vx_launch_install");
    fs::remove_all(root);
    fs::create_directories(root / "mods");
    g_archive = (root / "archive demo.zorbel").string();
    make_archive(root, "Archive Demo", "1.2.0", "    z.writestr('data/readme.txt', 'hello from the archive\\n')\n");
    std::string error;
    ASSERT_TRUE(VexilCastV4::mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &error)) << error;
    page_over(*VexilCastV4::mod_runtime_launcher_provider());
    g_page.on_installed = [&] {
        std::ifstream readme(root / "mods" / "installed" / "aa.archive" / "1.2.0" / "data" / "readme.txt");
        std::getline(readme, g_installed_readme);
    };
    // The second "Remove" is the question's.
    g_page.steps = {"Installed packages", "Install .zorbel", "Remove", "Remove"};
    launcher_ui_items_clear();

    ASSERT_TRUE(run_script("view:mods;wait:40")) << run_err;
    launcher_files_set_dialogs(nullptr);

    EXPECT_EQ(g_page.step, 4u) << run_err;
    EXPECT_EQ(g_dialog_title, "Install Mod Package");
    EXPECT_EQ(g_page.ever, std::vector<std::string>{"Archive Demo\n1.2.0"}) << "a table with features: no marker";
    EXPECT_TRUE(g_page.rows.empty()) << "removed";
    EXPECT_STREQ(model->mod_import_status, "Package installed. Changes apply when you press PLAY.");
    const fs::path installed = root / "mods" / "installed" / "aa.archive" / "1.2.0";
    EXPECT_TRUE(g_installed_readme == "hello from the archive") << g_installed_readme;
    EXPECT_FALSE(fs::exists(installed)) << "the version's folder is gone";
    EXPECT_FALSE(fs::exists(installed.parent_path())) << "and the package's folder with its last version";
    EXPECT_TRUE(fs::is_empty(root / "mods" / ".staging")) << "nothing left in staging";
    std::ifstream state_file(root / "mods" / "state.toml");
    const std::string state((std::istreambuf_iterator<char>(state_file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(state.rfind("format_version = ", 0), 0u) << "state.toml written whole: " << state;
    launcher_ui_items_clear();
    fs::remove_all(root);
}

// An install on the features view puts the archive's feature before the
// selected one in the runtime's table: the selection stays on its feature.
TEST_F(Launch, AnInstallKeepsTheSelectedFeature) {
    namespace fs = std::filesystem;
    const fs::path root = vx_test_process_dir("vx_launch_install_selection");
    const LodrenLauncherCModProvider *real = nullptr;
    demo_runtime(root, &real);
    ASSERT_NE(real, nullptr);
    g_archive = (root / "first.zorbel").string();
    make_archive(root, "First", "1.0.0");
    page_over(*real);
    g_page.steps = {"Install .zorbel"};
    launcher_ui_items_clear();

    ASSERT_TRUE(run_script("view:mods;wait:20")) << run_err;
    launcher_files_set_dialogs(nullptr);

    EXPECT_EQ(g_page.step, 1u) << run_err;
    EXPECT_STREQ(model->mod_import_status, "Package installed. Changes apply when you press PLAY.");
    LodrenLauncherCModFeature selected{};
    ASSERT_EQ(real->feature_get(nullptr, model->selected_mod_feature, &selected), 1);
    EXPECT_STREQ(selected.title, "Sharper Text") << "the feature selected before the install";
    EXPECT_EQ(model->selected_mod_feature, 1);
    launcher_ui_items_clear();
    fs::remove_all(root);
}

// Reads whether the runtime's table has the feature on.
bool feature_on(const LodrenLauncherCModProvider *table, const char *id) {
    for (int i = 0; i < table->feature_count(nullptr); ++i) {
        LodrenLauncherCModFeature f{};
        if (table->feature_get(nullptr, i, &f) && std::strcmp(f.id, id) == 0) return f.enabled != 0;
    }
    return false;
}

TEST_F(Launch, TheFeaturesPageSwitchesTheModRuntimesFeatures) {
    namespace fs = std::filesystem;
    const fs::path root = vx_test_process_dir("vx_launch_features");
    const LodrenLauncherCModProvider *real = nullptr;
    demo_runtime(root, &real);
    ASSERT_NE(real, nullptr);
    ASSERT_EQ(real->feature_enable(nullptr, "aa.demo", "beta", 1), 1) << real->error(nullptr);
    mods = *real;
    mods.load_diagnostic_count = page_frame;
    mods.load_diagnostic_get = no_finding;
    model->mod_provider = &mods;
    g_page = PageDriver{};
    g_page.steps = {"Disable all"};
    launcher_ui_items_clear();

    ASSERT_TRUE(run_script("view:mods;wait:16")) << run_err;

    EXPECT_EQ(g_page.step, 1u) << run_err;
    EXPECT_EQ(g_page.ever, (std::vector<std::string>{"Beta\nDemo  1.0.0", "Sharper Text\nDemo  1.0.0"}))
        << "the features sorted by title";
    EXPECT_STREQ(model->mod_import_status, "All mod features disabled. Changes apply on PLAY.");
    EXPECT_FALSE(feature_on(real, "alpha"));
    EXPECT_FALSE(feature_on(real, "beta"));
    std::ifstream state_file(root / "mods" / "state.toml");
    const std::string state((std::istreambuf_iterator<char>(state_file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(state.rfind("format_version = ", 0), 0u) << "the switches reach state.toml: " << state;
    launcher_ui_items_clear();
    fs::remove_all(root);
}

}  // namespace

namespace {

// The runtime over "aa.files", whose one feature takes an optional folder.
const LodrenLauncherCModProvider *files_runtime(const std::filesystem::path &root) {
    namespace fs = std::filesystem;
    fs::remove_all(root);
    fs::create_directories(root / "mods" / "installed" / "aa.files" / "1.0.0");
    fs::create_directories(root / "extra");
    std::ofstream(root / "mods" / "installed" / "aa.files" / "1.0.0" / "manifest.toml")
        << "format_version = 11\nid = \"aa.files\"\nversion = \"1.0.0\"\nname = \"Files\"\n[[target]]\n"
           "game_id = \"SLPS-01234\"\n[[feature]]\nid = \"main\"\nname = \"With Files\"\ndefault_enabled = true\n"
           "[[resource]]\nfeature = \"main\"\nid = \"extra\"\nlabel = \"Extra Folder\"\nformat = \"folder\"\n";
    std::string error;
    EXPECT_TRUE(VexilCastV4::mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &error)) << error;
    return VexilCastV4::mod_runtime_launcher_provider();
}

}  // namespace

// "Clear selection" under Files goes through the runtime's table, which
// takes the empty path as the resource's default.
TEST_F(Launch, ClearSelectionHandsTheResourceBackToItsDefault) {
    namespace fs = std::filesystem;
    const fs::path root = vx_test_process_dir("vx_launch_clear");
    const LodrenLauncherCModProvider *real = files_runtime(root);
    ASSERT_EQ(real->feature_resource_set_path(nullptr, "aa.files", "main", "extra", (root / "extra").c_str()), 1)
        << real->error(nullptr);
    page_over(*real);
    g_page.steps = {"Clear selection"};
    launcher_ui_items_clear();

    ASSERT_TRUE(run_script("view:mods;wait:16")) << run_err;

    EXPECT_EQ(g_page.step, 1u) << run_err;
    EXPECT_STREQ(model->mod_import_status, "Extra Folder selection cleared. Changes apply on PLAY.");
    EXPECT_EQ(VexilCastV4::state().manager.feature_resource_path("aa.files", "main", "extra"), fs::path());
    launcher_ui_items_clear();
    fs::remove_all(root);
}

// A damaged state.toml: the run has no mods, and the Mods page says why.
TEST_F(Launch, TheModsPageSaysWhyTheRunHasNoMods) {
    namespace fs = std::filesystem;
    const fs::path root = vx_test_process_dir("vx_launch_no_mods");
    files_runtime(root);
    std::ofstream(root / "mods" / "state.toml") << "format_version = 2\n[[feature]\n";
    std::string error;
    ASSERT_FALSE(VexilCastV4::mod_runtime_initialize(root / "mods", "SLPS-01234", 0x80010000u, {}, &error));
    log_through(mods, *VexilCastV4::mod_runtime_launcher_provider());
    model->mod_provider = &mods;

    ASSERT_TRUE(run_script("view:mods;wait:6;view:dashboard;wait:2")) << run_err;
    const std::string told = "The mod selection in " + (root / "mods" / "state.toml").string() + " could not be read";
    EXPECT_NE(g_drawn.find(told), std::string::npos) << g_drawn << run_err;
    EXPECT_NE(g_drawn.find((root / "mods" / "state.toml.bad").string()), std::string::npos) << g_drawn;
    EXPECT_EQ(g_drawn.find("mod package could not be loaded"), std::string::npos) << "no package is blamed";
    launcher_ui_items_clear();
    fs::remove_all(root);
}
