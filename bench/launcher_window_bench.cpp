// The launcher window under the virtual display: the time from opening the
// platform to the first buffer swap, the CPU an idle window uses, and the
// first frame after the display scale changes (fonts rebuilt, glyphs baked
// again).
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imgui.h"
#include "launcher_imgui.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_theme.h"
#include "launcher_views.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<double> g_frame_starts;  // ms
int g_scale_frame = -1;
bool g_busy = false;

double now_ms() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

void setenv_both(const char *name, const char *value) {
    ::setenv(name, value, 1);
    SDL_setenv_unsafe(name, value, 1);
}

// Runs one launcher window for `frames` frames; standard error goes to `err`.
int run_window(int frames, std::string *err) {
    setenv_both("LNG_SMOKE_FRAMES", std::to_string(frames).c_str());
    char path[] = "/tmp/vx_launcher_bench_XXXXXX";
    const int fd = ::mkstemp(path);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    LauncherPlatform platform{};
    int result = -1;
    if (launcher_platform_open(&platform, "bench", 800, 600)) {
        auto model = std::make_unique<LauncherModel>();
        const LauncherTheme theme = launcher_theme_by_name("psx");
        result = launcher_backend_run(&platform, model.get(), &theme);
        launcher_platform_close(&platform);
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    *err = text.str();
    ::unlink(path);
    return result;
}

// The "total" of a boot-timing mark, in ms; -1 when absent.
double mark_total(const std::string &err, const std::string &label) {
    const std::size_t at = err.find("  " + label + "\n");
    if (at == std::string::npos) return -1;
    const std::size_t line = err.rfind("[boot-timing]", at);
    const std::size_t total = err.find("total", line);
    return std::strtod(err.c_str() + total + 5, nullptr);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace

// Some text and the backdrop, as a view would draw; busy frames queue an
// event so the loop does not sleep in its event wait.
void draw_ui(LauncherModel *, const LauncherTheme &, int) {
    const int frame = int(g_frame_starts.size());
    g_frame_starts.push_back(now_ms());
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    draw_crt_background(viewport->Pos, viewport->Size);
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    for (int i = 0; i < 12; ++i) ImGui::Text("Settings row %d: The quick brown fox jumps over the lazy dog", i);
    ImGui::End();
    if (frame == g_scale_frame) setenv_both("LNG_FORCE_SCALE", "2");
    if (g_busy) {
        SDL_Event wake{};
        wake.type = SDL_EVENT_USER;
        SDL_PushEvent(&wake);
    }
}

void draw_setup_wizard_modal(LauncherModel *, const LauncherTheme &) {}

int main() {
    setenv_both("LNG_SCRIPT", "wait:1000000");
    setenv_both("LNG_TEST_HIDDEN", "1");
    setenv_both("LNG_BOOT_TIMING", "1");
    setenv_both("LNG_FORCE_USABLE_BOUNDS", "4000x4000");
    std::string err;

    std::vector<double> to_swap;
    for (int run = 0; run < 5; ++run) {
        g_frame_starts.clear();
        if (run_window(2, &err) != 2) {
            std::fprintf(stderr, "launcher window did not run:\n%s", err.c_str());
            return 1;
        }
        to_swap.push_back(mark_total(err, "rui:first_swap") - mark_total(err, "rui:platform_open:begin"));
    }
    std::printf("launcher open to first swap: %.1f ms (median of 5)\n", median(to_swap));

    g_frame_starts.clear();
    const double cpu0 = cpu_ms(), wall0 = now_ms();
    run_window(120, &err);
    const double seconds = (now_ms() - wall0) / 1e3;
    std::printf("launcher idle: %.1f ms CPU per second (%.0f frames/s over %.1f s)\n",
                (cpu_ms() - cpu0) / seconds, double(g_frame_starts.size()) / seconds, seconds);

    g_frame_starts.clear();
    g_busy = true;
    g_scale_frame = 40;
    run_window(60, &err);
    std::vector<double> steady;
    for (int i = 20; i < g_scale_frame; ++i) steady.push_back(g_frame_starts[i + 1] - g_frame_starts[i]);
    // The change is seen by the frame after the one that set it.
    const int changed = g_scale_frame + 1;
    std::printf("launcher frame: %.2f ms steady (median), %.2f ms first frame after a scale change, %.2f ms next\n",
                median(steady), g_frame_starts[changed + 1] - g_frame_starts[changed],
                g_frame_starts[changed + 2] - g_frame_starts[changed + 1]);
    return 0;
}
