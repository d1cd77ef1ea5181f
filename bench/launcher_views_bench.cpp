// CPU time of one launcher frame (new frame to render) on the dashboard,
// without a mod table and with one of 200 features, and of the lobby view
// whose header lists the enabled features. No window: ImGui alone.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "imgui.h"
#include "imgui_headless.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "launcher_views.h"

namespace {

// The callbacks take a context pointer as their first parameter and leave it unused, since all
// their data is derived from the index.
int32_t feature_count(void *) { return 200; }
// Fills the caller's struct from the index alone. Ten features share a package, so index 57 gives
// "feature57" in "pkg5". Every third one is enabled, 67 of the 200, and snprintf cuts any text to
// its field.
int32_t feature_get(void *, int32_t index, LodrenLauncherCModFeature *feature) {
    std::snprintf(feature->package_id, sizeof feature->package_id, "pkg%d", index / 10);
    std::snprintf(feature->id, sizeof feature->id, "feature%d", index);
    std::snprintf(feature->title, sizeof feature->title, "Feature %d", index);
    feature->enabled = index % 3 == 0;
    return 1;
}
int32_t commit(void *, const char *) { return 1; }
int32_t netplay_in_lobby(void *) { return 1; }

// Processor time summed over all threads of the process, so time spent waiting or preempted does
// not count.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double frame_us(LauncherModel *model, const LauncherTheme &theme, int frames) {
    ImGuiIO &io = ImGui::GetIO();
    for (int i = 0; i < 30; ++i) {  // settle layout and glyphs
        ImGui::NewFrame();
        draw_ui(model, theme, 1100);
        ImGui::Render();
    }
    // The clock starts only after the settling frames. The result is the mean in microseconds: 250
    // ms over 5000 frames gives 50.
    const double start = cpu_ms();
    for (int i = 0; i < frames; ++i) {
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        draw_ui(model, theme, 1100);
        ImGui::Render();
    }
    return (cpu_ms() - start) * 1e3 / frames;
}

}  // namespace

int main() {
    LauncherTheme theme = launcher_theme_by_name("psx");
    g_th = &theme;
    imgui_headless_context(1100, 700, &theme);

    auto model = std::make_unique<LauncherModel>();
    model->title = "Bench Game";
    model->system_name = "PlayStation";
    model->system = &kSystemProfilePsx;
    model->media_noun = "Disc";
    model->media_selected = 1;
    std::strcpy(model->media_path, "/games/game.cue");
    std::strcpy(model->media_size_text, "650 MB");
    model->disc_verdict = 1;
    model->player_count = 2;

    const int frames = 5000;
    std::printf("launcher dashboard frame, no mod table: %.1f us CPU\n", frame_us(model.get(), theme, frames));
    // Value-initialised, so callbacks not assigned below stay null. The model gets a raw pointer,
    // so this object must live until the last frame is drawn.
    LodrenLauncherCModProvider mods{};
    mods.feature_count = feature_count;
    mods.feature_get = feature_get;
    mods.commit = commit;
    model->mod_provider = &mods;
    std::printf("launcher dashboard frame, 200 mod features: %.1f us CPU\n", frame_us(model.get(), theme, frames));
    // The mod provider stays attached here, which gives the lobby header its features to list.
    LodrenLauncherCNetplayCallbacks netplay{};
    netplay.in_lobby = netplay_in_lobby;
    model->netplay_available = 1;
    model->netplay_callbacks = &netplay;
    std::printf("launcher lobby frame, header over 200 mod features: %.1f us CPU\n",
                frame_us(model.get(), theme, frames));
    ImGui::DestroyContext();
    return 0;
}
