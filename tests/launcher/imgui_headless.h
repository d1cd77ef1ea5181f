// An ImGui context without a window for the launcher's tests and benchmarks:
// no ini file, the default font, and textures nobody uploads.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_imgui_items.h"
#include "launcher_theme.h"

inline ImGuiIO &imgui_headless_context(float width, float height, const LauncherTheme *theme = nullptr) {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.Fonts->AddFontDefault();
    if (theme) theme_apply_style(*theme, ImGui::GetStyle());
    return io;
}

// Moves the mouse to the centre of a rectangle and clicks there, one frame
// after each event, as a user's press and release would arrive.
template <class Frame>
void imgui_click_rect(const ImVec2 &min, const ImVec2 &max, Frame &&frame) {
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent((min.x + max.x) / 2, (min.y + max.y) / 2);
    frame();
    io.AddMouseButtonEvent(0, true);
    frame();
    io.AddMouseButtonEvent(0, false);
    frame();
}

// One frame: `inside` drawn in an undecorated window of `size` at the origin,
// then `after` (dialogs) outside it. Returns the text the frame showed.
inline std::string imgui_headless_frame(const char *window, ImVec2 size, const std::function<void()> &inside,
                                        const std::function<void()> &after = {}) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    launcher_ui_items_clear();
    ImGui::NewFrame();
    ImGui::LogToBuffer();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(window, nullptr, ImGuiWindowFlags_NoDecoration);
    inside();
    ImGui::End();
    if (after) after();
    std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::Render();
    return text;
}

// CPU milliseconds per frame (new frame to render) of `draw` inside an
// undecorated window of `size`, after 30 frames that settle layout and glyphs.
inline double imgui_headless_frame_ms(const char *window, ImVec2 size, const std::function<void()> &draw,
                                      int frames) {
    const auto cpu_ms = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    };
    const auto one = [&] {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin(window, nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        ImGui::Render();
    };
    for (int i = 0; i < 30; ++i) one();
    const double start = cpu_ms();
    for (int i = 0; i < frames; ++i) one();
    return (cpu_ms() - start) / frames;
}
