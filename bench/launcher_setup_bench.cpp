// Time of one launcher frame (poll, progress dialog, render) while a setup
// job runs: holding quietly, and reporting progress 10,000 times a second
// from its worker. No window: ImGui alone.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imgui.h"
#include "imgui_headless.h"
#include "launcher_model.h"
#include "launcher_setup_fake_host.h"
#include "launcher_theme.h"
#include "launcher_views.h"

namespace {

// Compares progress-dialog frames while a fake setup job is quiet and while it reports constantly.
// run configures the fake host, starts the rebuild and waits until the worker holds, then frame_us
// draws 30 warm-up frames and averages the timed ones. Only after that is the job released and
// polled to its end. The fake host is shared between runs, so each run resets it first.
double frame_us(LauncherModel *model, const LauncherTheme &theme, int frames) {
    ImGuiIO &io = ImGui::GetIO();
    for (int i = 0; i < 30; ++i) {
        ImGui::NewFrame();
        draw_setup_wizard_modal(model, theme);
        ImGui::Render();
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_setup_wizard_modal(model, theme);
        ImGui::Render();
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / frames;
}

double run(const LauncherTheme &theme, int reports_per_second) {
    setup_fake::reset();
    // Keeps the job unfinished until released is set, so the dialog has a running job to show
    // throughout.
    setup_fake::host().rebuild.hold = true;
    setup_fake::host().rebuild.repeat_progress = reports_per_second;
    setup_fake::host().rebuild.output = "game.exe";
    auto model = std::make_unique<LauncherModel>();
    model->title = "Bench Game";
    model->system = &kSystemProfilePsx;
    model->media_noun = "Disc";
    model->media_selected = 1;
    std::strcpy(model->media_path, "/games/game.cue");
    model->rebuild = setup_fake::rebuild;
    model->host_persists_setup = 1;  // no remembered-path files from a benchmark
    launcher_model_start_rebuild(model.get());
    // Without this wait, the first frames could be drawn before the worker reaches its holding
    // state.
    setup_fake::wait_holding();
    const auto start = std::chrono::steady_clock::now();
    // Taken next to the start time, so count and seconds cover the same span, warm-up frames
    // included.
    const long before = setup_fake::host().reports;
    const double us = frame_us(model.get(), theme, 5000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reports_per_second)
        std::printf("  (worker reported %.0f times a second)\n", double(setup_fake::host().reports - before) / seconds);
    setup_fake::host().released = true;
    // The job must finish before return, because the model it was started from is destroyed there.
    setup_fake::poll_until_done(model.get());
    return us;
}

}  // namespace

int main() {
    LauncherTheme theme = launcher_theme_by_name("psx");
    // The global points at this local, which lives through both runs.
    g_th = &theme;
    imgui_headless_context(1100, 700, &theme);

    std::printf("setup progress frame, job holding quietly: %.1f us\n", run(theme, 0));
    std::printf("setup progress frame, job reporting 10000/s: %.1f us\n", run(theme, 10000));
    ImGui::DestroyContext();
    return 0;
}
