// CPU time of one frame (new frame to render) of the mods page's features
// view over a table of 500 features in 20 groups, each with two options,
// with and without a search. No window: ImGui alone.
#include <cstdio>
#include <cstring>
#include <memory>

#include "imgui.h"
#include "imgui_headless.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "launcher_views2.h"

namespace {

// Times the features view over a generated mod list. A provider table of callbacks builds each
// feature and option from its index, and the model points at that table, so no real packages are
// needed. main measures the same model twice, first with an empty search and then with a search
// text.
constexpr int kFeatures = 500;

int32_t feature_count(void *) { return kFeatures; }
// Feature 123 falls in package 12 and Group 3, and is enabled because 123 divides by 3. Packages
// hold ten neighbouring features, while groups take every twentieth, so each group spans many
// packages.
int32_t feature_get(void *, int32_t index, LodrenLauncherCModFeature *f) {
    // Zero tells the caller there is no such feature, and f is left untouched.
    if (index < 0 || index >= kFeatures) return 0;
    std::memset(f, 0, sizeof *f);
    std::snprintf(f->package_id, sizeof f->package_id, "pkg%d", index / 10);
    std::snprintf(f->package_name, sizeof f->package_name, "Package %d", index / 10);
    std::snprintf(f->id, sizeof f->id, "feature%d", index);
    // 7919 shares no factor with 500, so the titles are a shuffle of 0 to 499 without repeats;
    // feature 1 is titled Feature 419.
    std::snprintf(f->title, sizeof f->title, "Feature %d", (index * 7919) % kFeatures);
    std::snprintf(f->group, sizeof f->group, "Group %d", index % 20);
    std::snprintf(f->description, sizeof f->description, "What feature %d changes in the game.", index);
    f->enabled = index % 3 == 0;
    f->stability = index % 11 == 0 ? 1 : 0;
    f->option_count = 2;
    return 1;
}
int32_t option_get(void *, const char *, const char *, int32_t index, LodrenLauncherCModOption *o) {
    std::memset(o, 0, sizeof *o);
    std::snprintf(o->id, sizeof o->id, "opt%d", index);
    std::snprintf(o->label, sizeof o->label, "Option %d", index);
    // Two kinds of option per feature: the first holds true, the second the number 40, which fits
    // the 0 to 100 range in steps of 5.
    o->kind = index == 0 ? 0 : 2;
    std::snprintf(o->value, sizeof o->value, index == 0 ? "true" : "40");
    o->min = 0, o->max = 100, o->step = 5;
    return 1;
}
// Reports success but stores nothing, so the list stays the same in each frame.
int32_t enable(void *, const char *, const char *, int32_t) { return 1; }
int32_t set_option(void *, const char *, const char *, const char *, const char *) { return 1; }

double frame_ms(LauncherModel *model, const LauncherTheme &theme, int frames) {
    return imgui_headless_frame_ms("mods", ImVec2(1280, 720), [&] { draw_mod_features(model, theme); }, frames);
}

}  // namespace

int main() {
    LauncherTheme theme = launcher_theme_by_name("psx");
    g_th = &theme;
    imgui_headless_context(1280, 720, &theme);
    LodrenLauncherCModProvider mods{};
    mods.feature_count = feature_count;
    mods.feature_get = feature_get;
    mods.feature_option_get = option_get;
    mods.feature_enable = enable;
    mods.feature_set_option = set_option;
    auto model = std::make_unique<LauncherModel>();
    // Only the address is kept, so mods must outlive the drawing.
    model->mod_provider = &mods;
    model->selected_mod_feature = 3;
    std::printf("features page, %d features: %.3f ms/frame (target under 1 ms)\n", kFeatures,
                frame_ms(model.get(), theme, 300));
    // Set after the first measurement, which needs an empty search. No text that feature_get
    // writes contains this word.
    std::snprintf(model->mod_search, sizeof model->mod_search, "experimental");
    std::printf("features page, %d features, searching: %.3f ms/frame\n", kFeatures,
                frame_ms(model.get(), theme, 300));
    ImGui::DestroyContext();
    return 0;
}
