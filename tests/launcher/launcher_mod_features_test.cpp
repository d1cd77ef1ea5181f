// The mods page's features view and the Quick Mods panel in the launcher
// window under the virtual display, over a recording feature table: groups,
// the search, the selection, "Disable all" with its rollback, the file
// prompts after switching a feature on, and the Files section's buttons and
// colours, read back as pixels.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "launcher_files.h"
#include "launcher_page_window.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

namespace launcher_mod_features_test {

using launcher_view::put;
using page_window::Frame;
using Names = std::vector<std::string>;

struct Feature {
    LodrenLauncherCModFeature record;
    std::vector<LodrenLauncherCModResource> resources = {};
};

LodrenLauncherCModFeature feature(const char *package, const char *id, const char *title, const char *group,
                                  bool enabled = false, int stability = 0) {
    LodrenLauncherCModFeature f{};
    put(f.package_id, package);
    put(f.package_name, package);
    put(f.id, id);
    put(f.title, title);
    put(f.group, group);
    f.enabled = enabled;
    f.stability = stability;
    return f;
}

LodrenLauncherCModResource resource(const char *id, const char *label, bool required, const char *kind = "file",
                                    const char *path = "", const char *file_description = "") {
    LodrenLauncherCModResource r{};
    put(r.id, id);
    put(r.label, label);
    put(r.kind, kind);
    put(r.path, path);
    put(r.file_description, file_description);
    put(r.file_patterns, "*.cue,,*.bin");
    r.required = required;
    return r;
}

// The table's features and what it was asked to do.
struct Table {
    std::vector<Feature> features;
    Names calls;
    std::string refuse;  // "package/feature on|off" that fails
    std::string error;
};
Table g;

Feature *find(const char *package, const char *id) {
    for (Feature &f : g.features)
        if (std::strcmp(f.record.package_id, package) == 0 && std::strcmp(f.record.id, id) == 0) return &f;
    return nullptr;
}

int32_t feature_count(void *) { return int32_t(g.features.size()); }
int32_t feature_get(void *, int32_t index, LodrenLauncherCModFeature *out) {
    if (index < 0 || std::size_t(index) >= g.features.size()) return 0;
    *out = g.features[std::size_t(index)].record;
    return 1;
}
int32_t option_get(void *, const char *, const char *, int32_t, LodrenLauncherCModOption *) { return 0; }
int32_t set_option(void *, const char *, const char *, const char *, const char *) { return 1; }
int32_t enable(void *, const char *package, const char *id, int32_t on) {
    const std::string call = std::string(package) + "/" + id + (on ? " on" : " off");
    g.calls.push_back(call);
    if (call == g.refuse) return 0;
    if (Feature *f = find(package, id)) f->record.enabled = on;
    return 1;
}
const char *error(void *) { return g.error.c_str(); }
int32_t resource_count(void *, const char *package, const char *id) {
    const Feature *f = find(package, id);
    return f ? int32_t(f->resources.size()) : 0;
}
int32_t resource_get(void *, const char *package, const char *id, int32_t index, LodrenLauncherCModResource *out) {
    const Feature *f = find(package, id);
    if (!f || index < 0 || std::size_t(index) >= f->resources.size()) return 0;
    *out = f->resources[std::size_t(index)];
    return 1;
}
int32_t resource_set_path(void *, const char *package, const char *id, const char *resource, const char *path) {
    g.calls.push_back(std::string("path ") + resource + "=" + path);
    Feature *f = find(package, id);
    if (!f) return 0;
    for (LodrenLauncherCModResource &r : f->resources)
        if (std::strcmp(r.id, resource) == 0) {
            put(r.path, path);
            r.ready = path[0] != '\0';
        }
    return 1;
}

using page_window::DialogQueue;
using page_window::Step;

class ModFeatures : public page_window::PageWindow {
protected:
    void SetUp() override {
        PageWindow::SetUp();
        DialogQueue::install();
        g = Table{};
        mods = LodrenLauncherCModProvider{};
        mods.feature_count = feature_count;
        mods.feature_get = feature_get;
        mods.feature_option_get = option_get;
        mods.feature_enable = enable;
        mods.feature_set_option = set_option;
        mods.feature_resource_count = resource_count;
        mods.feature_resource_get = resource_get;
        mods.feature_resource_set_path = resource_set_path;
        mods.error = error;
        model->mod_provider = &mods;
        // Switches need a verified disc.
        model->media_selected = 1;
        put(model->media_path, "/tmp/game.cue");
        model->disc_verdict = 1;
    }
    void TearDown() override {
        launcher_files_set_dialogs(nullptr);
        PageWindow::TearDown();
    }
    void play(const std::vector<Step> &steps) { PageWindow::play(steps, draw_mod_features); }
    // The rows' titles (their selectables' first line), in order.
    static Names rows(const Frame &f) {
        Names out;
        for (const LauncherUiItem &item : f.items)
            if (item.label.find('\n') != std::string::npos) out.push_back(item.label.substr(0, item.label.find('\n')));
        return out;
    }
    static Names headers(const Frame &f) {
        Names out;
        for (const char *h : {"General", "Audio", "Video"})
            for (const LauncherUiItem &item : f.items)
                if (item.label == h) out.emplace_back(h);
        return out;
    }
    LodrenLauncherCModProvider mods{};
};

TEST_F(ModFeatures, GroupsSearchAndSelection) {
    g.features = {{feature("p", "reverb", "Reverb", "Audio")},
                  {feature("p", "crt", "Scanlines", "Video")},
                  {feature("q", "echo", "Echo", "Audio", false, 1)},
                  {feature("q", "plain", "Plain", "")},
                  {feature("q", "probe", "Probe", "Video", false, 1)}};
    model->selected_mod_feature = 7;
    int selected_first = -1;
    play({
        check([&](const Frame &f) {
            selected_first = model->selected_mod_feature;
            EXPECT_EQ(headers(f), (Names{"General", "Audio", "Video"})) << "one header per group";
            EXPECT_EQ(rows(f), (Names{"Plain", "Echo", "Reverb", "Probe", "Scanlines"}));
            EXPECT_TRUE(f.shows("Probe")) << "the selected feature's detail";
            EXPECT_TRUE(f.shows("EXPERIMENTAL"));
        }),
        search("experimental"),
        check([](const Frame &f) { EXPECT_EQ(rows(f), (Names{"Echo", "Probe"})) << "by stability alone"; }),
        search("nothing like it"),
        check([](const Frame &f) { EXPECT_TRUE(f.shows("No matching features.")); }),
        search(""),
        tap("Reverb\np"),
        check([&](const Frame &) { EXPECT_EQ(model->selected_mod_feature, 0); }),
    });
    EXPECT_EQ(selected_first, 4) << "7 of 5 becomes the last";
}

// An install or a removal changes the table's list under the page: the
// selection stays on the feature it named, which the detail shows.
TEST_F(ModFeatures, TheSelectionStaysOnItsFeatureWhenTheListChanges) {
    g.features = {{feature("p", "a", "Alpha", "G")}, {feature("q", "b", "Beta", "G")}};
    const auto change = [](std::function<void()> edit) -> Step {
        return {[edit](int frame, int at, const Frame &) {
                    if (frame == at) edit();
                },
                2};
    };
    play({
        tap("Beta\nq"),
        change([] { g.features.insert(g.features.begin(), Feature{feature("a", "new", "Gamma", "G")}); }),
        check([&](const Frame &f) {
            EXPECT_EQ(model->selected_mod_feature, 2) << "Beta's index after the install";
            EXPECT_TRUE(f.shows("From q")) << f.text;
        }),
        change([] { g.features.erase(g.features.begin() + 1); }),
        check([&](const Frame &f) {
            EXPECT_EQ(model->selected_mod_feature, 1) << "Beta's index after a removal before it";
            EXPECT_TRUE(f.shows("From q")) << f.text;
        }),
        tap("Gamma\na"),
        check([&](const Frame &f) {
            EXPECT_EQ(model->selected_mod_feature, 0) << "a click still selects";
            EXPECT_TRUE(f.shows("From a")) << f.text;
        }),
    });
}

TEST_F(ModFeatures, DisableAllRollsBackOnARefusal) {
    g.features = {{feature("p", "a", "A", "G", true)},
                  {feature("p", "b", "B", "G", true)},
                  {feature("p", "off", "Off", "G")},
                  {feature("p", "c", "C", "G", true)}};
    g.refuse = "p/c off";
    g.error = "C is locked";
    play({tap("Disable all"), check([](const Frame &f) { EXPECT_TRUE(f.shows("C is locked")); })});
    EXPECT_EQ(g.calls, (Names{"p/a off", "p/b off", "p/c off", "p/b on", "p/a on"}));
    EXPECT_STREQ(model->mod_import_status, "C is locked");
}

TEST_F(ModFeatures, HiddenFeaturesAreListedOnlyWhileHidingIsOff) {
    LodrenLauncherCModFeature secret = feature("p", "secret", "Secret", "G", true);
    secret.hidden = 1;
    g.features = {{feature("p", "a", "A", "G", true)}, {secret}};
    Names shown;
    play({check([&](const Frame &f) { shown = rows(f); })});
    EXPECT_EQ(shown, (Names{"A", "Secret"})) << "hiding off: an enabled hidden feature is listed";
    mods.hide_hidden_features = 1;
    play({check([&](const Frame &f) { shown = rows(f); }), tap("Disable all")});
    EXPECT_EQ(shown, Names{"A"});
    EXPECT_EQ(g.calls, Names{"p/a off"}) << "a concealed feature is left alone";
    EXPECT_STREQ(model->mod_import_status, "All mod features disabled. Changes apply on PLAY.");
}

TEST_F(ModFeatures, SwitchingOnPromptsForEachMissingFileInTurn) {
    g.features = {{feature("p", "donor", "Donor", "G"),
                   {resource("opt", "Extras", false), resource("disc1", "First disc", true),
                    resource("disc2", "Second disc", true)}}};
    DialogQueue::answers() = {"/tmp/one.cue", ""};
    play({tap("##enabled"), check([](const Frame &f) {
              EXPECT_TRUE(f.shows("Second disc not selected. Select it under Files before PLAY.")) << f.text;
          })});
    EXPECT_EQ(g.calls, (Names{"p/donor on", "path disc1=/tmp/one.cue"}));
    EXPECT_EQ(DialogQueue::titles(), (Names{"First disc", "Second disc"})) << "optional files are not asked for";
}

TEST_F(ModFeatures, FilesOfferClearOnlyForOptionalOnesAndATexturePackTurnsGreen) {
    g.features = {{feature("p", "hd", "HD", "G", true),
                   {resource("opt", "Extras", false, "file", "/tmp/x/extras.bin"),
                    resource("req", "Donor", true, "file", "/tmp/x/donor.cue"),
                    resource("pack", "Textures", true, "folder", "", "HD texture pack")}}};
    std::size_t clears = 0;
    bool pack_button = false;
    LauncherUiItem button{};
    DialogQueue::answers() = {"/tmp/pack"};
    script = "wait:14;shot:files.png;wait:1000000";
    play({
        check([&](const Frame &f) {
            clears = f.ending("Clear selection").size();
            pack_button = f.has("Select Texture Pack Folder");
        }),
        tap("Select Texture Pack Folder"),
        check([&](const Frame &f) {
            if (const LauncherUiItem *it = f.item("Select Texture Pack Folder")) button = *it;
            EXPECT_TRUE(f.shows("Textures verified. Changes apply on PLAY.")) << f.text;
        }),
        {[](int, int, const Frame &) {}, 8},
    });
    EXPECT_EQ(clears, 1u) << "only the optional resource with a path";
    EXPECT_TRUE(pack_button);
    EXPECT_EQ(g.calls, Names{"path pack=/tmp/pack"});
    int w = 0, h = 0, n = 0;
    unsigned char *rgb = stbi_load("files.png", &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr) << run_err;
    const float green[4] = {0.25f, 0.80f, 0.35f, 1.0f};
    // The status line sits above the button, below the pack's label.
    const int lit = launcher_test::pixels_like(rgb, w, h, button.min.x, button.min.y - 60, button.max.x + 300,
                                               button.min.y, green);
    const int elsewhere = launcher_test::pixels_like(rgb, w, h, 0, 0, 1280, button.min.y - 60, green);
    stbi_image_free(rgb);
    EXPECT_GT(lit, 10) << "a valid texture pack's status in green";
    EXPECT_EQ(elsewhere, 0);
}

TEST_F(ModFeatures, QuickModsListsQuickFeaturesAndFlipsThem) {
    LodrenLauncherCModFeature quick = feature("p", "q", "Quick one", "G");
    quick.quick_visible = 1;
    g.features = {{feature("p", "slow", "Not quick", "G")}, {quick}};
    std::string text;
    run(8, 400, draw_quick_mods, [&](int frame, const Frame &now) {
        if (frame == 1) text = now.text;
        click(frame, 1, now, "##enabled");
    });
    EXPECT_NE(text.find("Quick one"), std::string::npos);
    EXPECT_EQ(text.find("Not quick"), std::string::npos);
    EXPECT_EQ(g.calls, Names{"p/q on"});
}

}  // namespace launcher_mod_features_test
