// Pick requests and the built-in browser, drawn into an ImGui context
// without a window over folders made here; the desktop dialog is a stand-in
// that answers at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_headless.h"
#include "imgui_internal.h"
#include "launcher_env.h"
#include "launcher_files.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_pickers.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_wizard.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;

// The three ways a desktop dialog can end. Only kError may bring up the built-in browser; a cancel
// is an answer of its own.
enum class Native { kChoose, kCancel, kError };
Native g_native = Native::kError;
std::string g_native_path;
int g_native_calls = 0;

// Follows SDL's convention: a null list is an error, a list that starts with null is a cancel,
// otherwise paths up to a null. It calls back before it returns, so the arrays on its stack are
// still valid for the callback.
void native_show(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *,
                 const SDL_DialogFileFilter *, int, const char *) {
    ++g_native_calls;
    const char *chosen[] = {g_native_path.c_str(), nullptr};
    const char *none[] = {nullptr};
    if (g_native == Native::kError) done(userdata, nullptr, -1);
    else done(userdata, g_native == Native::kChoose ? chosen : none, 0);
}
// Swallows warnings, so no message box can hold up a test run.
void native_warn(const char *, const char *) {}

// What a callback was handed: nothing yet, null, or a path.
struct Picked {
    // Needed beside the path, because an empty path means both "not called" and "called with
    // null". A cancel is calls 1 with no path, a fallback to the browser is calls 0.
    int calls = 0;
    std::optional<std::string> path;
    std::function<void(const char *)> callback() {
        return [this](const char *p) {
            ++calls;
            path = p ? std::optional<std::string>(p) : std::nullopt;
        };
    }
};

class Picker : public testing::Test {
protected:
    void SetUp() override {
        // Static because the launcher keeps using the table through a pointer until TearDown
        // resets it.
        static const LauncherFileDialogs fake{native_show, native_warn};
        launcher_files_set_dialogs(&fake);
        g_native = Native::kError;
        g_native_calls = 0;
        // The picker is global state, so a browser left open is closed before the test starts.
        builtin_picker_finish(nullptr);
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        theme = launcher_theme_by_name("psx");
        imgui_headless_context(1100, 800);
        // Set on the new context, since the flag belongs to it. Without it ImGui does not report
        // items to the hooks, and clicks by label find nothing.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
    }
    void TearDown() override {
        builtin_picker_finish(nullptr);
        ImGui::DestroyContext();
        launcher_ui_items_clear();
        launcher_files_set_dialogs(nullptr);
    }
    std::string frame() {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        // Emptied before each frame, so a lookup finds only what this frame drew. Tests rely on
        // that to show that a field is gone.
        launcher_ui_items_clear();
        ImGui::NewFrame();
        ImGui::LogToBuffer();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 780));
        ImGui::Begin("host");
        draw_builtin_rom_picker_contents(nullptr, theme, false);
        ImGui::End();
        // Copied before LogFinish, which empties the buffer.
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::Render();
        return text;
    }
    // Clicks the item with that label; false when it is not drawn.
    bool click(const char *label) {
        // A fresh frame first: tests change g_picker directly, and the buttons and their places
        // have to reflect that before one is looked up.
        frame();
        const LauncherUiItem *it = launcher_ui_item(label);
        if (!it) return false;
        imgui_click_rect(it->min, it->max, [&] { frame(); });
        return true;
    }
    // The kinds are 0 to open a file, 1 to save one and 2 to choose a folder. An empty start means
    // the test's own folder here, so a test of the launcher's fallback folders has to build its
    // request itself.
    void open(int kind, std::vector<std::string> filters = {}, std::string start = {}, Picked *picked = nullptr,
              std::string description = {}) {
        PickRequest request;
        request.kind = kind;
        request.filters = std::move(filters);
        request.start_path = start.empty() ? dir.string() : start;
        request.description = std::move(description);
        if (picked) request.on_pick = picked->callback();
        open_builtin_picker(nullptr, std::move(request));
    }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        // Asks for the listing without drawing it and lets it write into the browser's status, as
        // an unreadable folder is reported there. Folders get the same mark as in the drawn rows.
        for (const PickerEntry &e : builtin_picker_list(g_picker.folder.c_str(), &g_picker.status))
            names.push_back((e.is_folder ? "[Folder] " : "") + fs::path(e.path).filename().string());
        return names;
    }
    fs::path dir;
    LauncherTheme theme{};
};

using Names = std::vector<std::string>;

TEST_F(Picker, NativeAnswersAndTheFallback) {
    struct Case {
        Native native;
        int calls;
        std::optional<std::string> path;
        bool browser;
    } cases[] = {{Native::kChoose, 1, "/discs/game.cue", false},
                 {Native::kCancel, 1, std::nullopt, false},
                 {Native::kError, 0, std::nullopt, true}};
    for (const Case &c : cases) {
        g_native = c.native;
        g_native_path = "/discs/game.cue";
        Picked picked;
        const char *cue[] = {"*.cue"};
        ui_pick_file(nullptr, "Pick", cue, 1, "Discs", picked.callback());
        EXPECT_EQ(picked.calls, c.calls);
        EXPECT_EQ(picked.path, c.path);
        EXPECT_EQ(g_picker.open, c.browser);
        EXPECT_EQ(g_native_picker_failed, c.browser);
    }
    EXPECT_STREQ(g_picker.title, "Pick");
    EXPECT_EQ(g_picker.filters, Names{"*.cue"});
    EXPECT_EQ(g_picker.description, "Discs");
    // A failure is learned per request: the next one tries the dialog again.
    g_native = Native::kChoose;
    Picked later;
    ui_pick_folder(nullptr, nullptr, later.callback());
    // Three calls from the loop and this one. The failure flag is still set from the last case,
    // yet the dialog is asked again and its answer is used.
    EXPECT_EQ(g_native_calls, 4);
    EXPECT_EQ(later.path, std::optional<std::string>("/discs/game.cue"));
    // The later success does not clear the flag; it tells that a failure has happened, not that
    // the dialog is unusable.
    EXPECT_TRUE(g_native_picker_failed);
}

TEST_F(Picker, FiltersAndOrder) {
    // The names are chosen to catch loose matching: "cue" has no extension, and "CUE.txt" has the
    // word in the wrong place. Mixed case also checks that sorting ignores it.
    for (const char *name : {"GAME.CUE", "track01.bin", "notes.txt", "cue", "CUE.txt", "c.cue", "B.cue"})
        launcher_test::write(dir / name, "x");
    for (const char *name : {"b", "A", "zz.txt.d"}) fs::create_directory(dir / name);
    open(0, {"*.cue", "*.bin"});
    // Folders come first and ignore the filters, otherwise the user could not reach files deeper
    // down. Each group is sorted without regard to case, so B.cue comes before c.cue and GAME.CUE.
    EXPECT_EQ(listed(), (Names{"[Folder] A", "[Folder] b", "[Folder] zz.txt.d", "B.cue", "c.cue", "GAME.CUE",
                               "track01.bin"}));
    // A pattern without a star has to match the whole name, so GAME.CUE and c.cue drop out and
    // only the file "cue" stays.
    open(0, {"cue"});
    EXPECT_EQ(listed(), (Names{"[Folder] A", "[Folder] b", "[Folder] zz.txt.d", "cue"}));
    open(2, {"*.cue"});
    EXPECT_EQ(listed(), (Names{"[Folder] A", "[Folder] b", "[Folder] zz.txt.d"}));
    open(0);
    // Without filters everything is listed: seven files and three folders.
    EXPECT_EQ(listed().size(), 10u);
    g_picker.filters = {"CUE"};
    // Only the last part of the path is compared, again without regard to case. The paths do not
    // exist, so the match works on the name alone.
    EXPECT_TRUE(builtin_picker_matches("/x/Cue"));
    EXPECT_FALSE(builtin_picker_matches("/x/a.cue"));
    // Rows as drawn, folders marked, and a click on a folder going in.
    open(0, {"*.cue"});
    const std::string text = frame();
    EXPECT_LT(text.find("[Folder] A"), text.find("[Folder] b"));
    EXPECT_LT(text.find("[Folder] b"), text.find("B.cue"));
    EXPECT_LT(text.find("B.cue"), text.find("c.cue"));
    ASSERT_TRUE(click("c.cue"));
    // A click on a file stores its full path, not just the name shown in the row.
    EXPECT_EQ(g_picker.name, (dir / "c.cue").string());
    ASSERT_TRUE(click("[Folder] A"));
    EXPECT_EQ(g_picker.folder, (dir / "A").string());
    // Going into a folder clears the choice, so a file picked in the old folder cannot be
    // confirmed from the new one.
    EXPECT_EQ(g_picker.name, "");
    ASSERT_TRUE(click("Up"));
    EXPECT_EQ(g_picker.folder, dir.string());
}

TEST_F(Picker, UnreadableFolderMessage) {
    open(0);
    // Written straight into the picker, because opening with such a start path would fall back to
    // a folder that exists.
    g_picker.folder = (dir / "missing").c_str();
    EXPECT_EQ(listed(), Names{});
    EXPECT_EQ(g_picker.status, "Unable to open this folder.");
}

TEST_F(Picker, FolderModeConfirm) {
    Picked picked;
    open(2, {}, "", &picked);
    std::string text = frame();
    // Choosing a folder needs no name, so the field is not drawn at all.
    EXPECT_EQ(launcher_ui_item("##builtin_picker_selected"), nullptr);
    EXPECT_NE(text.find("Select folder"), std::string::npos);
    // The folder vanishes after the browser opened. The press is refused with a message, the
    // callback is not called and the browser stays, so the next press can still succeed.
    g_picker.folder = (dir / "gone").c_str();
    ASSERT_TRUE(click("Use this folder"));
    EXPECT_EQ(g_picker.status, "Open an existing folder first.");
    EXPECT_EQ(picked.calls, 0);
    g_picker.folder = dir.c_str();
    ASSERT_TRUE(click("Use this folder"));
    EXPECT_EQ(picked.path, std::optional<std::string>(dir.string()));
    EXPECT_FALSE(g_picker.open);
}

TEST_F(Picker, SaveModeArmsOverwriteAndAnEditDisarms) {
    Picked picked;
    open(1, {"*.mcd"}, "", &picked);
    EXPECT_STREQ(g_picker.title, "Save file");
    ASSERT_TRUE(click("Save here"));
    EXPECT_EQ(g_picker.status, "Type a file name to save as.");
    // A name may carry a folder part of its own, which is checked before anything is picked.
    g_picker.name = "nowhere/save.mcd";
    ASSERT_TRUE(click("Save here"));
    EXPECT_EQ(g_picker.status, "That folder does not exist.");
    g_picker.name = "save.mcd";
    ASSERT_TRUE(click("Save here"));
    // No such file exists yet, so one press is enough. The bare name is joined to the folder
    // shown.
    EXPECT_EQ(picked.path, std::optional<std::string>((dir / "save.mcd").string()));

    launcher_test::write(dir / "save.mcd", "card");
    Picked again;
    // The pick closed the browser, so it is opened again for the case where the file exists.
    open(1, {"*.mcd"}, "", &again);
    g_picker.name = "save.mcd";
    ASSERT_TRUE(click("Save here"));
    EXPECT_TRUE(g_picker.overwrite_armed);
    EXPECT_EQ(g_picker.status, "That file already exists. Press Overwrite to replace it.");
    ASSERT_TRUE(click("##builtin_picker_selected"));
    // One more character makes it a different file name, for which the user has confirmed nothing.
    ImGui::GetIO().AddInputCharacter('x');
    frame();
    EXPECT_FALSE(g_picker.overwrite_armed);
    EXPECT_EQ(g_picker.name, "save.mcdx");
    // Press and release go in on separate frames, so exactly one character is removed.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, true);
    frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, false);
    frame();
    EXPECT_EQ(g_picker.name, "save.mcd");
    // The name is the armed one again, but the edit took the confirmation away. The button must
    // therefore read "Save here" once more, and a second full round is needed.
    ASSERT_TRUE(click("Save here"));
    ASSERT_TRUE(click("Overwrite"));
    EXPECT_EQ(again.path, std::optional<std::string>((dir / "save.mcd").string()));
}

TEST_F(Picker, OpenModeMessagesAndCancel) {
    launcher_test::write(dir / "notes.txt", "x");
    Picked picked;
    open(0, {"*.cue"}, "", &picked, "Discs");
    // The file exists but does not fit the filter, so the refusal is about the type. With a
    // description the message names it, without one it stays general.
    g_picker.name = (dir / "notes.txt").c_str();
    ASSERT_TRUE(click("Use selected file"));
    EXPECT_EQ(g_picker.status, "Select an existing file matching: Discs");
    EXPECT_NE(frame().find("Showing: Discs"), std::string::npos);
    g_picker.description.clear();
    ASSERT_TRUE(click("Use selected file"));
    EXPECT_EQ(g_picker.status, "Select an existing file of the right type.");
    g_picker.folder = (dir / "gone").c_str();
    ASSERT_TRUE(click("##builtin_picker_directory"));
    // Enter in the folder field asks to go there; the folder is gone, so the browser reports it
    // and stays open.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    frame();
    EXPECT_EQ(g_picker.status, "That folder does not exist or cannot be opened.");
    ASSERT_TRUE(click("Cancel"));
    // The count covers the whole test: none of the refusals above reached the callback, and the
    // cancel reached it once, with null.
    EXPECT_EQ(picked.calls, 1);
    EXPECT_EQ(picked.path, std::nullopt);
    EXPECT_FALSE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select file");
}

TEST_F(Picker, StartFolderChain) {
    const fs::path disc = dir / "disc" / "game.cue";
    fs::create_directories(disc.parent_path());
    launcher_test::write(disc, "FILE");
    const fs::path app = dir / "app";
    fs::create_directories(app);
    const fs::path home = dir / "home";
    fs::create_directories(home);
    const std::string cwd = fs::current_path().string();
    const char *home_before = std::getenv("HOME");
    // Copied at once, because changing the environment may invalidate what getenv returned. Later
    // the pointer is used only to tell whether HOME was set at all.
    const std::string saved_home = home_before ? home_before : "";
    auto model = std::make_unique<LauncherModel>();
    // Each row leaves out or breaks the earlier choices to reach the next: the start path, the
    // disc, the folder of the AppImage, HOME, then the working directory. A file gives its folder
    // and, when opening a file, also the name.
    struct Case {
        std::string start;
        std::string media;
        std::string appimage;  // empty: unset
        std::string home_env;
        int kind;
        std::string folder, name;
    } cases[] = {
        {disc.string(), "", "", "", 0, disc.parent_path().string(), disc.string()},
        {disc.string(), "", "", "", 2, disc.parent_path().string(), ""},
        {"", disc.string(), "", "", 0, disc.parent_path().string(), disc.string()},
        {"", disc.string(), "", "", 1, disc.parent_path().string(), ""},  // a file to save never gets the disc's name
        {"", "", (app / "vexilcast.AppImage").string(), home.string(), 0, app.string(), ""},
        {"", "", (dir / "gone" / "x").string(), home.string(), 0, home.string(), ""},
        {"", "", "", "", 0, cwd, ""},
        {(dir / "gone").string(), "", "", (dir / "gone").string(), 0, cwd, ""},
    };
    for (const Case &c : cases) {
        std::snprintf(model->media_path, sizeof model->media_path, "%s", c.media.c_str());
        // An empty entry unsets the variable instead of setting it to nothing, and so no row
        // inherits the value of the one before it.
        launcher_setenv("LODREN_APPIMAGE_PATH", c.appimage.empty() ? nullptr : c.appimage.c_str());
        launcher_setenv("HOME", c.home_env.empty() ? nullptr : c.home_env.c_str());
        PickRequest request;
        request.kind = c.kind;
        request.start_path = c.start;
        open_builtin_picker(model.get(), std::move(request));
        // The AppImage file itself is never created; its folder existing is enough. In the last
        // row both the start path and HOME are gone, which leaves the working directory.
        EXPECT_EQ(g_picker.folder, c.folder) << c.start << " " << c.media;
        EXPECT_EQ(g_picker.name, c.name) << c.start << " " << c.media;
        EXPECT_TRUE(g_picker.focus_name);
    }
    launcher_setenv("LODREN_APPIMAGE_PATH", nullptr);
    launcher_setenv("HOME", home.c_str());
    open(0, {}, dir.string());
    ASSERT_TRUE(click("Home"));
    EXPECT_EQ(g_picker.folder, home.string());
    // The environment belongs to the whole process, so HOME is put back, or unset if it was not
    // there, for the tests that follow.
    launcher_setenv("HOME", home_before ? saved_home.c_str() : nullptr);
}

TEST_F(Picker, SecondPickDropsTheFirstCallback) {
    Picked first, second;
    open(0, {}, "", &first);
    // Opened while the first is still waiting. The first request is dropped without a call, not
    // even with null, so only the second hears of the cancel.
    open(2, {}, "", &second);
    ASSERT_TRUE(click("Cancel"));
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
}

TEST_F(Picker, RomAndBiosRequests) {
    const fs::path disc = dir / "game.cue";
    launcher_test::write(disc, "FILE");
    auto model = std::make_unique<LauncherModel>();
    // The null in the middle has to be skipped and not end the list, so "*.bin" still arrives from
    // a count of 3.
    const char *patterns[] = {"*.cue", nullptr, "*.bin"};
    // With no disc in the model the hint decides where to start; once it is unset the start path
    // is empty.
    launcher_setenv("LODREN_DISC_HINT", disc.c_str());
    PickRequest r = rom_pick_request(model.get(), "", patterns, 3, nullptr, true);
    EXPECT_EQ(r.title, "Select game file");
    EXPECT_EQ(r.filters, (Names{"*.cue", "*.bin"}));
    EXPECT_EQ(r.start_path, disc.string());
    EXPECT_TRUE(r.embedded);
    launcher_setenv("LODREN_DISC_HINT", nullptr);
    EXPECT_EQ(rom_pick_request(model.get(), "T", patterns, 1, "D", false).start_path, "");

    // Without a title or patterns of its own the model gets the defaults for all three texts.
    request_bios_picker(model.get(), nullptr, false);
    EXPECT_STREQ(g_picker.title, "Select BIOS file");
    EXPECT_EQ(g_picker.filters, (Names{"*.bin", "*.rom"}));
    EXPECT_EQ(g_picker.description, "BIOS image (.bin .rom)");
    const char *gba[] = {"*.gba_bios", nullptr};
    model->bios_patterns = gba;
    // The count includes the null entry, which is dropped. With patterns from the model the
    // description no longer lists extensions, as the default ones would be wrong.
    model->bios_pattern_count = 2;
    request_bios_picker(model.get(), "B", false);
    EXPECT_EQ(g_picker.filters, Names{"*.gba_bios"});
    EXPECT_EQ(g_picker.description, "BIOS image");
}

// The BIOS browser starts at the BIOS chosen, in the folder it was in when
// it is gone, else in the program's folder; never at the disc, even with one
// chosen (before, the disc's path came up in its file field).
TEST_F(Picker, TheBiosRequestStartsWhereTheBiosIs) {
    const fs::path disc = dir / "game.cue", bios = dir / "dumps" / "scph.bin";
    launcher_test::write(disc, "FILE");
    fs::create_directories(bios.parent_path());
    launcher_test::write(bios, "BIOS");
    const struct {
        const char *what;
        std::string chosen, start;
    } cases[] = {
        {"a BIOS there", bios.string(), bios.string()},
        {"a BIOS gone from a folder there", (dir / "dumps" / "gone.bin").string(), (dir / "dumps").string()},
        {"a BIOS gone with its folder", (dir / "gone" / "x.bin").string(), plat_exe_dir()},
        {"a bare name", "x.bin", plat_exe_dir()},
        {"none", "", plat_exe_dir()},
    };
    auto model = std::make_unique<LauncherModel>();
    // A disc is chosen in every row, so a start path that wrongly followed it would show up in
    // each of them.
    std::snprintf(model->media_path, sizeof model->media_path, "%s", disc.c_str());
    model->media_selected = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::snprintf(model->settings.bios_path, sizeof model->settings.bios_path, "%s", c.chosen.c_str());
        const PickRequest request = bios_pick_request(model.get(), nullptr, true);
        EXPECT_EQ(request.start_path, c.start);
        EXPECT_TRUE(request.embedded);
        // Opens a second request to see what becomes of the start path: a file there is split into
        // folder and name, a folder leaves the name empty and so cannot bring up the disc.
        open_builtin_picker(model.get(), bios_pick_request(model.get(), nullptr, false));
        EXPECT_EQ(std::string(g_picker.name), fs::is_regular_file(c.start) ? c.start : std::string());
        EXPECT_EQ(std::string(g_picker.folder), fs::is_regular_file(c.start) ? bios.parent_path().string() : c.start);
    }
    builtin_picker_finish(nullptr);
}

}  // namespace
