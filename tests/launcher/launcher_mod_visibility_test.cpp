// The mod listing rules and the model's readers of the mod table, over a fake
// table whose unused slots stay null (calling one crashes the test).
#include "launcher_mod_visibility.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "launcher_model.h"

namespace {

// One row of the fake table. The texts are borrowed pointers, and the tests use string literals
// for them.
struct FakeFeature {
    const char *package, *id, *title;
    int hidden, enabled, vsync_off;
    bool answers = true;  // feature_get fills it
};

// Shared by the tests that go through the table; each assigns its own rows before asking anything,
// so their order does not matter.
std::vector<FakeFeature> s_features;
int s_gets = 0;

int32_t fake_count(void *) { return int32_t(s_features.size()); }

// Answers 0 for an index out of range and for a row told not to answer, in both cases without
// touching `out`. Callers must therefore skip that index and not read the feature.
int32_t fake_get(void *, int32_t index, LodrenLauncherCModFeature *out) {
    ++s_gets;
    if (index < 0 || index >= int32_t(s_features.size()) || !s_features[index].answers) return 0;
    const FakeFeature &f = s_features[index];
    std::snprintf(out->package_id, sizeof out->package_id, "%s", f.package);
    std::snprintf(out->id, sizeof out->id, "%s", f.id);
    std::snprintf(out->title, sizeof out->title, "%s", f.title);
    out->hidden = f.hidden;
    out->enabled = f.enabled;
    out->vsync_off = f.vsync_off;
    return 1;
}

// Fills only the two feature slots and the hiding switch. The functions are the same for each
// table, so two tables with different `hide` values read the same s_features.
LodrenLauncherCModProvider table(int hide) {
    LodrenLauncherCModProvider mods{};
    mods.feature_count = fake_count;
    mods.feature_get = fake_get;
    mods.hide_hidden_features = hide;
    return mods;
}

// Concealed and listed are not opposites: with hiding off, a hidden feature that is not enabled is
// neither. Without a table the rules act as with hiding off.
TEST(LauncherModVisibility, FeatureRules) {
    struct Case {
        bool has_table;
        int hide, hidden, enabled;
        int concealed, listed;
    } const cases[] = {
        {true, 1, 0, 0, 0, 1}, {true, 1, 1, 0, 1, 0}, {true, 1, 1, 1, 1, 0},  // hiding on: hidden never listed
        {true, 0, 0, 0, 0, 1}, {true, 0, 1, 0, 0, 0}, {true, 0, 1, 1, 0, 1},  // hiding off: shown once enabled
        {false, 0, 1, 0, 0, 0}, {false, 0, 1, 1, 0, 1},
    };
    for (const Case &c : cases) {
        const LodrenLauncherCModProvider mods = table(c.hide);
        // Without a table, the `hide` value of the case has no effect.
        const LodrenLauncherCModProvider *t = c.has_table ? &mods : nullptr;
        LodrenLauncherCModFeature feature{};
        feature.hidden = c.hidden;
        feature.enabled = c.enabled;
        EXPECT_EQ(launcher_mod_feature_concealed(t, &feature), c.concealed);
        EXPECT_EQ(launcher_mod_feature_listed(t, &feature), c.listed);
    }
    // A null feature is neither listed nor concealed.
    EXPECT_EQ(launcher_mod_feature_listed(nullptr, nullptr), 0);
    EXPECT_EQ(launcher_mod_feature_concealed(nullptr, nullptr), 0);
}

// A package is dropped only when at least one of its features could be read and all of those are
// concealed. In "a" the visible "one" is enough to keep it; in "b" both are hidden. Unknown
// packages, a null id and a null table count as listed.
TEST(LauncherModVisibility, PackagesAndCount) {
    s_features = {{"a", "one", "One", 0, 0, 0},   {"a", "two", "Two", 1, 1, 0}, {"b", "three", "", 1, 1, 0},
                  {"b", "four", "", 1, 0, 0},    {"c", "lost", "", 0, 1, 0}};
    s_features[4].answers = false;  // a get answering 0 is skipped
    const LodrenLauncherCModProvider on = table(1), off = table(0);
    LodrenLauncherCModPackage package{};
    std::snprintf(package.id, sizeof package.id, "b");
    EXPECT_EQ(launcher_mod_package_listed(&on, "a"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&on, package.id), 0);  // all its features hidden
    EXPECT_EQ(launcher_mod_package_listed(&on, "c"), 1);         // no feature seen
    EXPECT_EQ(launcher_mod_package_listed(&on, "zzz"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&off, "b"), 1);
    EXPECT_EQ(launcher_mod_package_listed(nullptr, "b"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&on, nullptr), 1);

    // Only "one" is not hidden; "two" and "three" do not count here although they are enabled.
    EXPECT_EQ(launcher_mod_listed_feature_count(&on), 1);
    EXPECT_EQ(launcher_mod_listed_feature_count(&off), 3);  // "two" and "three" are enabled
    EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
    LodrenLauncherCModProvider no_get = table(1);
    // The count slot still reports five features, but with no way to read them none is counted and
    // no package is dropped.
    no_get.feature_get = nullptr;
    EXPECT_EQ(launcher_mod_listed_feature_count(&no_get), 0);
    EXPECT_EQ(launcher_mod_package_listed(&no_get, "b"), 1);
}

// The first feature in table order that is both enabled and turns vsync off gives the answer, by
// its title or, if that is empty, its id.
TEST(LauncherModVisibility, VsyncForcedOffBy) {
    auto model = std::make_unique<LauncherModel>();
    LodrenLauncherCModProvider mods = table(0);
    LodrenLauncherCGameInfo game{};
    // The model works with this same table, so the changes to `mods` and s_features further down
    // take effect without a second init.
    game.mod_provider = &mods;
    launcher_model_init(model.get(), nullptr, &game, nullptr);

    // "smooth" turns vsync off but is not enabled, so the search passes it; "fast" comes before
    // "late" and wins.
    s_features = {{"p", "quiet", "Quiet", 0, 1, 0}, {"p", "smooth", "Smooth frames", 0, 0, 1},
                  {"p", "fast", "", 0, 1, 1}, {"p", "late", "Late", 0, 1, 1}};
    // A first row that gives no answer must not end the search.
    s_features[0].answers = false;
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(model.get()), "fast");  // no title: the id
    s_features[2].title = "Fast mode";
    EXPECT_STREQ(launcher_model_vsync_forced_off_by(model.get()), "Fast mode");
    // With "fast" and "late" both switched off, no enabled feature forces vsync off and the answer
    // is null.
    s_features[2].enabled = 0;
    s_features[3].enabled = 0;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(model.get()), nullptr);
    // From here on the parts are taken away one by one: the count slot, the table, then the model
    // itself. Each has to give null without a call through a null pointer.
    mods.feature_count = nullptr;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(model.get()), nullptr);
    model->mod_provider = nullptr;
    EXPECT_EQ(launcher_model_vsync_forced_off_by(model.get()), nullptr);
    EXPECT_EQ(launcher_model_vsync_forced_off_by(nullptr), nullptr);
}

}  // namespace
