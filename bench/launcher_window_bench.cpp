// The launcher window under the virtual display: the time from opening the
// platform to the first buffer swap, the CPU a window uses while it redraws
// every frame and while it is left alone, and the first frame after the
// display scale changes (fonts rebuilt, glyphs baked again).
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

#include "bench_temp_dir.h"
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

void unsetenv_both(const char *name) {
    ::unsetenv(name);
    SDL_unsetenv_unsafe(name);
}

// Runs one launcher window for `frames` frames, or until it is told to quit
// when `frames` is 0; standard error goes to `err`.
int run_window(int frames, std::string *err) {
    if (frames > 0)
        setenv_both("LNG_SMOKE_FRAMES", std::to_string(frames).c_str());
    else
        unsetenv_both("LNG_SMOKE_FRAMES");
    const std::string path = bench_temp_path("window_stderr.txt").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
    ::unlink(path.c_str());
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

// The window left alone: measured from the first frame after start-up and
// the input settle are over until a timer asks it to quit.
constexpr double kIdleSettleMs = 2000;
constexpr Uint32 kIdleRunMs = 7000;
double g_idle_from_ms = -1;
double g_idle_cpu0 = -1, g_idle_wall0 = 0;
double g_idle_cpu1 = 0, g_idle_wall1 = 0;

Uint32 end_idle_run(void *, SDL_TimerID, Uint32) {
    g_idle_cpu1 = cpu_ms();
    g_idle_wall1 = now_ms();
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    return 0;
}

}  // namespace

// Some text and the backdrop, as a view would draw; busy frames queue an
// event so the loop does not sleep in its event wait.
void draw_ui(LauncherModel *, const LauncherTheme &, int) {
    const int frame = int(g_frame_starts.size());
    g_frame_starts.push_back(now_ms());
    if (g_idle_from_ms >= 0 && g_idle_cpu0 < 0 && g_frame_starts.back() >= g_idle_from_ms) {
        g_idle_cpu0 = cpu_ms();
        g_idle_wall0 = g_frame_starts.back();
    }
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
    std::printf("launcher counted frames: %.1f ms CPU per second (%.0f frames/s over %.1f s)\n",
                (cpu_ms() - cpu0) / seconds, double(g_frame_starts.size()) / seconds, seconds);

    // Neither counted frames nor a script keeps this window busy.
    unsetenv_both("LNG_SCRIPT");
    g_frame_starts.clear();
    g_idle_from_ms = now_ms() + kIdleSettleMs;
    const SDL_TimerID timer = SDL_AddTimer(kIdleRunMs, end_idle_run, nullptr);
    run_window(0, &err);
    SDL_RemoveTimer(timer);
    g_idle_from_ms = -1;
    setenv_both("LNG_SCRIPT", "wait:1000000");
    if (g_idle_cpu0 < 0 || g_idle_wall1 <= g_idle_wall0) {
        std::fprintf(stderr, "the idle launcher drew no frame after %.0f ms:\n%s", kIdleSettleMs, err.c_str());
        return 1;
    }
    const double idle_seconds = (g_idle_wall1 - g_idle_wall0) / 1e3;
    const auto idle_frames = std::count_if(g_frame_starts.begin(), g_frame_starts.end(),
                                           [](double at) { return at >= g_idle_wall0 && at < g_idle_wall1; });
    std::printf("launcher idle: %.1f ms CPU per second (%.1f frames/s over %.1f s)\n",
                (g_idle_cpu1 - g_idle_cpu0) / idle_seconds, double(idle_frames) / idle_seconds, idle_seconds);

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
