// A launcher window under the virtual display that draws one card or page a
// frame: the frame's text comes from ImGui's log, its widgets from the item
// hooks, its colours from the draw lists; clicks go in as ImGui mouse events
// and keys as SDL events through the frame loop (and so through
// `try_capture`).
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_env.h"
#include "launcher_files.h"
#include "launcher_imgui.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views_fake.h"

namespace page_window {

using Draw = std::function<void(LauncherModel *, const LauncherTheme &)>;

struct Frame {
    std::string text;
    std::vector<LauncherUiItem> items;
    std::vector<std::string> warn_items;  // labels of items with `warn` drawn inside
    std::vector<std::string> windows;     // names of the active windows and children
    bool child(const std::string &id) const {
        for (const std::string &w : windows)
            if (w.find("/" + id + "_") != std::string::npos) return true;
        return false;
    }
    bool has(const std::string &label) const {
        for (const LauncherUiItem &item : items)
            if (item.label == label) return true;
        return false;
    }
    const LauncherUiItem *item(const std::string &label) const {
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (it->label == label) return &*it;
        return nullptr;
    }
    bool warn(const std::string &label) const {
        for (const std::string &w : warn_items)
            if (w == label) return true;
        return false;
    }
    bool shows(const std::string &s) const { return text.find(s) != std::string::npos; }
    // Items whose label ends with `suffix`, in submission order.
    std::vector<const LauncherUiItem *> ending(const std::string &suffix) const {
        std::vector<const LauncherUiItem *> out;
        for (const LauncherUiItem &item : items)
            if (item.label.size() >= suffix.size() &&
                item.label.compare(item.label.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(&item);
        return out;
    }
};

// The desktop file dialog, answering from a queue (an empty answer
// cancels) and keeping the titles it was shown with.
struct DialogQueue {
    static std::deque<std::string> &answers() {
        static std::deque<std::string> queue;
        return queue;
    }
    static std::vector<std::string> &titles() {
        static std::vector<std::string> seen;
        return seen;
    }
    static void show(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *title,
                     const SDL_DialogFileFilter *, int, const char *) {
        titles().emplace_back(title ? title : "");
        const std::string answer = answers().empty() ? "" : answers().front();
        if (!answers().empty()) answers().pop_front();
        const char *chosen[] = {answer.empty() ? nullptr : answer.c_str(), nullptr};
        done(userdata, chosen, 0);
    }
    static void warn(const char *, const char *) {}
    // Installs it empty; `launcher_files_set_dialogs(nullptr)` takes it out.
    static void install() {
        static const LauncherFileDialogs dialogs{show, warn};
        answers().clear();
        titles().clear();
        launcher_files_set_dialogs(&dialogs);
    }
};

// Steps of a scripted run: each acts at its first frame and may check what
// the frame before it showed; a click takes five frames.
struct Step {
    std::function<void(int frame, int at, const Frame &)> act;
    int frames;
};

class PageWindow : public testing::Test {
protected:
    void SetUp() override {
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        launcher_platform_set_quit_sdl(1);
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        theme = launcher_theme_by_name("psx");
        model = std::make_unique<LauncherModel>();
        model->system = &kSystemProfilePsx;
        model->player_count = 2;
    }
    void TearDown() override {
        views_draw_hook() = nullptr;
        for (const char *name : {"LNG_TEST_HIDDEN", "LNG_SCRIPT", "LNG_SMOKE_FRAMES"}) launcher_setenv(name, nullptr);
    }

    // Runs the window for `frames` frames; each draws `draw` in a child
    // `width` wide, keeps what it showed, then lets `act` queue input.
    void run(int frames, float width, const Draw &draw, const std::function<void(int, const Frame &)> &act = {}) {
        launcher_setenv("LNG_TEST_HIDDEN", shown ? nullptr : "1");
        launcher_setenv("LNG_SCRIPT", script.c_str());
        launcher_setenv("LNG_SMOKE_FRAMES", std::to_string(frames).c_str());
        model->exit_request = 0;
        LauncherPlatform platform{};
        testing::internal::CaptureStderr();
        ASSERT_EQ(launcher_platform_open(&platform, "page", 1280, 720), 1) << testing::internal::GetCapturedStderr();
        window_id = SDL_GetWindowID(platform.window);
        int frame = 0;
        views_draw_hook() = [&](LauncherModel *m, const LauncherTheme &th, int) {
            ImGui::GetCurrentContext()->TestEngineHookItems = true;
            launcher_ui_items_clear();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1280, 720));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::LogToBuffer();
            ImGui::BeginChild("column", ImVec2(width, 0));
            draw(m, th);
            ImGui::EndChild();
            last.text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
            last.items = launcher_ui_items();
            last.windows.clear();
            for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
                if (w->Active) last.windows.push_back(w->Name);
            last.warn_items.clear();
            const ImU32 warn = ImGui::GetColorU32(ImVec4(th.warn[0], th.warn[1], th.warn[2], th.warn[3]));
            for (const LauncherUiItem &item : last.items)
                if (!item.label.empty() && colour_inside(warn, item.min, item.max)) last.warn_items.push_back(item.label);
            if (act) act(frame, last);
            ++frame;
        };
        launcher_backend_run(&platform, model.get(), &theme);
        run_err = testing::internal::GetCapturedStderr();
        // `act` may end the run early with the model's exit request.
        if (!model->exit_request) {
            EXPECT_EQ(frame, frames) << run_err;
        }
        model->exit_request = 0;
    }

    static bool colour_inside(ImU32 colour, ImVec2 min, ImVec2 max) {
        for (ImGuiWindow *window : ImGui::GetCurrentContext()->Windows) {
            if (!window->Active) continue;
            for (const ImDrawVert &v : window->DrawList->VtxBuffer)
                if (v.col == colour && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y)
                    return true;
        }
        return false;
    }

    // Clicks the item across four frames from `at`: move, press, release,
    // move away. `button` 1 is the right button.
    static void click(int frame, int at, const Frame &now, const std::string &label, int button = 0) {
        ImGuiIO &io = ImGui::GetIO();
        if (frame == at) {
            const LauncherUiItem *it = now.item(label);
            ASSERT_NE(it, nullptr) << label;
            io.AddMousePosEvent((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        } else if (frame == at + 1) {
            io.AddMouseButtonEvent(button, true);
        } else if (frame == at + 2) {
            io.AddMouseButtonEvent(button, false);
        } else if (frame == at + 3) {
            io.AddMousePosEvent(1270, 710);
        }
    }
    // Runs the steps one after another over `draw`.
    void play(const std::vector<Step> &steps, const Draw &draw, float width = 1260) {
        int total = 0;
        for (const Step &s : steps) total += s.frames;
        run(total + 2, width, draw, [&](int frame, const Frame &now) {
            int at = 1;
            for (const Step &s : steps) {
                if (frame >= at && frame < at + s.frames) s.act(frame, at, now);
                at += s.frames;
            }
        });
    }
    static Step tap(const std::string &label) {
        return {[label](int frame, int at, const Frame &now) { click(frame, at, now, label); }, 5};
    }
    static Step check(std::function<void(const Frame &)> what) {
        return {[what](int frame, int at, const Frame &now) {
                    if (frame == at) what(now);
                },
                1};
    }
    // The hidden window has no keyboard focus, so ImGui drops key events:
    // a typed search is set in the model, with the box not active.
    Step search(const char *text) {
        return {[this, text](int frame, int at, const Frame &) {
                    if (frame != at) return;
                    std::snprintf(model->mod_search, sizeof model->mod_search, "%s", text);
                },
                2};
    }
    static void hover(const Frame &now, const std::string &label) {
        const LauncherUiItem *it = now.item(label);
        ASSERT_NE(it, nullptr) << label;
        ImGui::GetIO().AddMousePosEvent((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    }
    void key(SDL_Scancode code, SDL_Keymod mod = SDL_KMOD_NONE) const {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.windowID = window_id;
        e.key.scancode = code;
        e.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
        e.key.mod = mod;
        e.key.down = true;
        SDL_PushEvent(&e);
    }

    std::filesystem::path dir;
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model;
    Frame last;
    std::string run_err;
    SDL_WindowID window_id = 0;
    std::string script = "wait:1000000";  // the debug script of the next run
    bool shown = false;  // a shown window takes the keyboard focus
};

}  // namespace page_window
