// The ImGui view of the in-game menu: the PS1 provider's own context on a
// 3.3 core context under the virtual display, the layout as ImGui lays its
// items out, the value texts, and text editing in a context of the test's.
#include <GL/gl.h>
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_imgui_items.h"
#include "launcher_theme.h"
#include "psx_menu_provider.h"
#include "runtime_ui_imgui.h"
#include "runtime_ui_test_util.h"

namespace {

// At file scope because the video_get callback is a lambda without captures, which it must be to
// convert to a plain function pointer.
PsxHostVideoSettings g_video{};

// The window and GL context are made once for the suite, while the menu provider is attached and
// opened anew for each test. Tests that release the menu's GL objects can therefore rely on the
// next draw to build them again.
class ViewOnGl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        // The GL attributes apply to windows and contexts created afterwards, so they come before
        // SDL_CreateWindow. Double buffering gives the pixel test a back buffer to read.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("vexilcast menu test", 800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        gl = SDL_GL_CreateContext(window);
        ASSERT_NE(gl, nullptr) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        // Goes first because freeing GL objects needs the context that the next line destroys; the
        // window and SDL follow in the reverse order of creation.
        rui_psx::release_gl();
        SDL_GL_DestroyContext(gl);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    void SetUp() override {
        // Set before attach, which receives the whole struct. Callbacks not assigned here stay
        // null from the member's initializer.
        host.version = PSX_MENU_HOST_VERSION;
        host.video_get = [](PsxHostVideoSettings *out) { *out = g_video; };
        ASSERT_EQ(provider->attach(provider->user_data, window, gl, &host), 1);
        // A closed menu draws nothing and makes no context, so the tests start with it open.
        provider->set_open(provider->user_data, 1);
    }
    void TearDown() override {
        provider->detach(provider->user_data);
        // The item records live outside the fixture and would otherwise carry over into the next
        // test.
        launcher_ui_items_clear();
    }
    // One frame of the menu with the item hooks on in its context.
    void frame(int width, int height) {
        // Draws twice: the first draw creates the context if there is none, since the hook flag
        // can only be set on an existing one. The records are then cleared, so what remains comes
        // from the second draw alone.
        rui_psx::draw(width, height);
        ASSERT_NE(rui_psx::context(), nullptr);
        rui_psx::context()->TestEngineHookItems = true;
        launcher_ui_items_clear();
        rui_psx::draw(width, height);
    }
    // Gives -1 for a label that was not laid out, so a height check fails instead of reading
    // through a null pointer.
    float height_of(const char *label) {
        const LauncherUiItem *item = launcher_ui_item(label);
        return item ? item->max.y - item->min.y : -1.0f;
    }

    static inline SDL_Window *window = nullptr;
    static inline SDL_GLContext gl = nullptr;
    const PsxMenuProvider *provider = lodren_ui_psx_menu_provider();
    // A member, so the struct handed to attach lives until TearDown has detached the provider.
    PsxMenuHost host{};
};

TEST_F(ViewOnGl, OwnContextKeepsTheCallersAndComesBackAfterRelease) {
    ImGuiContext *mine = ImGui::CreateContext();
    ImGui::SetCurrentContext(mine);
    // A white background makes the dimming measurable: black at alpha 150 over 255 leaves 255 -
    // 150 = 105, with 3 allowed for rounding.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    rui_psx::draw(800, 600);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    ImGuiContext *menu = rui_psx::context();
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu, mine);
    // With no file name ImGui neither reads nor writes an imgui.ini.
    EXPECT_EQ(menu->IO.IniFilename, nullptr);
    // The corner lies outside the menu window, under the dim only.
    unsigned char pixel[4] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_NEAR(pixel[0], 255 - 150, 3);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // A second draw must reuse the context; only release_gl drops it.
    rui_psx::draw(800, 600);
    EXPECT_EQ(rui_psx::context(), menu);
    rui_psx::release_gl();
    EXPECT_EQ(rui_psx::context(), nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);

    frame(800, 600);
    EXPECT_NE(launcher_ui_item("Resume"), nullptr) << "a new context draws the menu";
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);

    // Having no current context is also a state to restore: the draw must not leave the menu's own
    // context current.
    ImGui::SetCurrentContext(nullptr);
    rui_psx::draw(800, 600);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    ImGui::DestroyContext(mine);

    // Nothing to draw: closed, or no size.
    rui_psx::release_gl();
    rui_psx::draw(800, 0);
    provider->set_open(provider->user_data, 0);
    rui_psx::draw(800, 600);
    EXPECT_EQ(rui_psx::context(), nullptr);
}

TEST_F(ViewOnGl, ColumnsByWindowWidth) {
    const struct {
        // Two columns need a window of 640: a display of 688 gives 688 - 48 = 640, while 687 gives
        // 639 and falls back to one.
        int display_width;  // the window is 48 narrower
        bool two_columns;
    } cases[] = {{687, false}, {688, true}, {1280, true}, {400, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.display_width);
        frame(c.display_width, 720);
        ASSERT_NE(launcher_ui_item("System"), nullptr);
        // The settings rows share the label "##setting". With one column they are absent until a
        // section is opened, so finding one tells the layouts apart.
        EXPECT_EQ(launcher_ui_item("##setting") != nullptr, c.two_columns);
        EXPECT_NE(launcher_ui_item("Resume"), nullptr);
    }
    // One column: Accept opens the section in place of the list.
    lodren_ui_psx_menu_input(LODREN_RUNTIME_UI_INPUT_ACCEPT);
    frame(687, 720);
    EXPECT_NE(launcher_ui_item("##setting"), nullptr);
    EXPECT_NE(launcher_ui_item("< Back"), nullptr);
    EXPECT_EQ(launcher_ui_item("System"), nullptr);
}

TEST_F(ViewOnGl, LargeLayoutScalesTheRows) {
    const LauncherTheme theme = launcher_theme_by_name("psx");
    // Without the flag a row is 44 high. With it the height is 92 at both 720 and 1080, 110.5 at
    // 1300, which is 0.085 of the display height, and 124 at 1600, where the same ratio would give
    // 136.
    const struct {
        uint32_t layout_flags;
        int width, height;
        float row_h;
    } cases[] = {
        {0, 1920, 1080, 44}, {1, 1920, 1080, 92}, {1, 1280, 720, 92}, {1, 1920, 1300, 110.5f}, {1, 2560, 1600, 124},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout_flags << " " << c.width << "x" << c.height);
        {
            // The inner braces end the lock before frame() draws, so it is held only while the
            // shared model is written.
            std::lock_guard<std::mutex> guard(rui_psx::lock());
            rui_psx::model()->layout_flags = c.layout_flags;
        }
        frame(c.width, c.height);
        // A selectable's box takes the item spacing around its row.
        const float spacing = theme.space_sm * c.row_h / theme.row_h;
        EXPECT_NEAR(height_of("System"), c.row_h + spacing, 0.6f);
    }
}

// The window of the menu's own context whose name holds `part`, or null.
ImGuiWindow *menu_window(const char *part) {
    for (ImGuiWindow *window : rui_psx::context()->Windows)
        if (std::strstr(window->Name, part) && window->Active) return window;
    return nullptr;
}

// In a display of every shape the program allows, the menu's window keeps
// inside it, and each row of the Graphics page that the keys select shows
// whole in the list's view once the view has followed it (a frame later).
TEST_F(ViewOnGl, EachSelectedRowShowsWholeAtEveryShape) {
    const struct {
        int width, height;
    } shapes[] = {{320, 160}, {640, 160}, {1280, 300}, {480, 900}, {640, 480}, {1920, 1080}};
    for (const auto &shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height);
        // Closing and reopening takes the menu back to its starting place, so the same three keys
        // reach the same page for every shape.
        provider->set_open(provider->user_data, 0);
        provider->set_open(provider->user_data, 1);
        for (uint32_t kind :
             {LODREN_RUNTIME_UI_INPUT_DOWN, LODREN_RUNTIME_UI_INPUT_DOWN, LODREN_RUNTIME_UI_INPUT_ACCEPT})
            lodren_ui_psx_menu_input(kind);
        for (int row = 0; row < 4; ++row) {
            // Entering the page already selects row 0, so only rows 1 to 3 need a Down.
            if (row) lodren_ui_psx_menu_input(LODREN_RUNTIME_UI_INPUT_DOWN);
            // The view follows the selection a frame late, and these three calls make six draws,
            // enough for it to settle before the positions are read.
            for (int i = 0; i < 3; ++i) frame(shape.width, shape.height);
            const ImGuiWindow *window = menu_window("##lodren-runtime-ui");
            ASSERT_NE(window, nullptr);
            EXPECT_GE(window->Pos.x, 0);
            EXPECT_GE(window->Pos.y, 0);
            EXPECT_LE(window->Pos.x + window->Size.x, float(shape.width));
            EXPECT_LE(window->Pos.y + window->Size.y, float(shape.height));
            // The rows sit in a different child window in each layout. The 1280 and 1920 displays
            // have two columns and use "##items"; 640 leaves 592, so it and the narrower ones use
            // "##content".
            const ImGuiWindow *list = menu_window(shape.width - 48 >= 640 ? "##items" : "##content");
            ASSERT_NE(list, nullptr);
            // The row's selectable, by the id the view gives it (its row number pushed in the list).
            const ImGuiID id = ImHashStr("##setting", 0, ImHashData(&row, sizeof row, list->ID));
            const LauncherUiItem *shown = nullptr;
            for (const LauncherUiItem &item : launcher_ui_items())
                if (item.id == id) shown = &item;
            ASSERT_NE(shown, nullptr) << "row " << row << " is laid out in the list's view";
            // Both edges are compared with the list's window, so a row cut off at the top or
            // bottom fails even though it was laid out.
            EXPECT_GE(shown->min.y, list->Pos.y) << "row " << row;
            EXPECT_LE(shown->max.y, list->Pos.y + list->Size.y) << "row " << row;
        }
    }
}

// A context of the test's own, no renderer: the view draws into it.
class View : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        // No platform backend fills in the size, so the test supplies it.
        io.DisplaySize = ImVec2(1024, 768);
        // Claims texture support so that NewFrame accepts a font atlas nobody has built; no
        // renderer here would build it.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        io.Fonts->AddFontDefault();
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
    }
    void TearDown() override {
        ImGui::DestroyContext();
        launcher_ui_items_clear();
    }
    void frame(LodrenRuntimeUi *menu) {
        // ImGui asserts on a time step of zero after the first frame, and no backend sets one
        // here.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        launcher_ui_items_clear();
        ImGui::NewFrame();
        lodren_runtime_ui_render_imgui(menu);
        // Ends the frame, which has to happen before the next NewFrame.
        ImGui::Render();
    }
};

TEST_F(View, ValueTexts) {
    static const char *const labels[] = {"Low", "High"};
    // The order matters: the choices, the host's answers and the expected texts below all refer to
    // these items by position.
    LodrenRuntimeUiItem items[] = {
        runtime_ui_test::item("action", "S", LODREN_RUNTIME_UI_ACTION),
        runtime_ui_test::item("empty", "S", LODREN_RUNTIME_UI_TEXT),
        runtime_ui_test::item("named", "S", LODREN_RUNTIME_UI_TEXT),
        runtime_ui_test::item("toggle", "S"),
        runtime_ui_test::item("choice", "S", LODREN_RUNTIME_UI_CHOICE, 0, 1),
        runtime_ui_test::item("stray", "S", LODREN_RUNTIME_UI_CHOICE, 0, 1),
        runtime_ui_test::item("unanswered", "S", LODREN_RUNTIME_UI_RANGE, 0, 9),
        runtime_ui_test::item("input.gyro_sensitivity", "S", LODREN_RUNTIME_UI_RANGE, 10, 400),
        runtime_ui_test::item("number", "S", LODREN_RUNTIME_UI_RANGE, -9, 9),
    };
    for (int i : {4, 5}) items[i].choices = labels, items[i].choice_count = 2;
    // The host's answers are keyed by item address, so the array must stay where it is while the
    // menu exists.
    runtime_ui_test::Host host;
    host.texts[&items[1]] = "";
    host.texts[&items[2]] = "Ada";
    host.values[&items[3]] = 1;
    host.values[&items[4]] = 1;
    // Only labels 0 and 1 exist, so 7 has no text and shows as "Unavailable". Item 6 gets no value
    // at all and shows the same.
    host.values[&items[5]] = 7;
    // The sensitivity is held in hundredths, so 150 reads "1.50x", while the plain range below
    // prints its -3 unchanged.
    host.values[&items[7]] = 150;
    host.values[&items[8]] = -3;
    const LodrenRuntimeUiDesc desc = host.desc(items, std::size(items));
    LodrenRuntimeUi *menu = lodren_runtime_ui_create(&desc);
    ASSERT_NE(menu, nullptr);
    const char *expected[] = {"OPEN", "(not set)", "Ada", "On", "High", "Unavailable", "Unavailable", "1.50x", "-3"};
    for (size_t i = 0; i < std::size(items); ++i) {
        char text[128];
        lodren_runtime_ui_imgui_value_text(menu, &items[i], text, sizeof text);
        EXPECT_STREQ(text, expected[i]) << items[i].id;
    }
    lodren_runtime_ui_destroy(menu);
}

TEST_F(View, EditingAText) {
    LodrenRuntimeUiItem items[] = {runtime_ui_test::item("name", "Profile", LODREN_RUNTIME_UI_TEXT)};
    runtime_ui_test::Host host;
    host.texts[&items[0]] = "old";
    const LodrenRuntimeUiDesc desc = host.desc(items, 1);
    LodrenRuntimeUi *menu = lodren_runtime_ui_create(&desc);
    ASSERT_NE(menu, nullptr);
    lodren_runtime_ui_open(menu);
    // Makes the one text item current, which is what lodren_runtime_ui_adjust_current acts on in
    // the edits below.
    lodren_runtime_ui_enter_section(menu, 0);
    ImGuiIO &io = ImGui::GetIO();
    // Runs one edit from start to finish. A failed ASSERT inside returns from the lambda only, so
    // the checks after the call still run.
    const auto edit = [&](const char *typed, ImGuiKey end) {
        lodren_runtime_ui_adjust_current(menu, 1, 1, 0);
        ASSERT_EQ(menu->text_active, 1);
        frame(menu);
        ASSERT_NE(launcher_ui_item("##edit"), nullptr);
        // Another frame before typing, because characters only reach a field that already has the
        // keyboard.
        frame(menu);
        for (const char *c = typed; *c; ++c) {
            io.AddInputCharacter(*c);
            frame(menu);
        }
        // Press and release fall in separate frames, so ImGui sees the key go down and the next
        // edit does not begin with it held.
        io.AddKeyEvent(end, true);
        frame(menu);
        io.AddKeyEvent(end, false);
        frame(menu);
        EXPECT_EQ(menu->text_active, 0);
    };
    edit("zz", ImGuiKey_Escape);
    EXPECT_EQ(host.texts[&items[0]], "old") << "Escape keeps the stored text";
    // A commit would put up a status message, so a zero count shows that the edit was dropped and
    // not saved with the old text.
    EXPECT_EQ(menu->status_frames, 0u) << "and commits nothing";
    EXPECT_EQ(launcher_ui_item("##edit"), nullptr);
    edit("new", ImGuiKey_Enter);
    // The result is "new" and not "oldnew": typing replaces the text the field opened with.
    EXPECT_EQ(host.texts[&items[0]], "new");
    EXPECT_STREQ(menu->status, "Saved");
    lodren_runtime_ui_destroy(menu);
}

TEST_F(View, NothingWithoutAMenuOrDisplay) {
    // A null menu is allowed and simply draws nothing.
    frame(nullptr);
    EXPECT_EQ(launcher_ui_item("Resume"), nullptr);
    LodrenRuntimeUiItem items[] = {runtime_ui_test::item("t", "S")};
    runtime_ui_test::Host host;
    const LodrenRuntimeUiDesc desc = host.desc(items, 1);
    LodrenRuntimeUi *menu = lodren_runtime_ui_create(&desc);
    frame(menu);
    EXPECT_EQ(launcher_ui_item("Resume"), nullptr) << "closed";
    lodren_runtime_ui_open(menu);
    // A width of zero alone is enough to draw nothing, although the menu is open by now.
    ImGui::GetIO().DisplaySize = ImVec2(0, 768);
    frame(menu);
    EXPECT_EQ(launcher_ui_item("Resume"), nullptr);
    ImGui::GetIO().DisplaySize = ImVec2(1024, 768);
    // The same menu draws once it is open and has a size, so the empty results above come from
    // those states and not from a broken setup.
    frame(menu);
    EXPECT_NE(launcher_ui_item("Resume"), nullptr);
    lodren_runtime_ui_destroy(menu);
}

}  // namespace
