/*
 * Checks how a ModPackageManager turns stored selections into effective ones and how it answers
 * queries about options, quick flags and resource paths. A typical test builds a small catalog in
 * memory, stores a few selections, then compares what effective_selections or a query returns. The
 * helpers at the top flatten implicit records into text and look a feature up in the returned map,
 * and requiring_manager supplies a shared starting state with one requirement. One test works
 * below the manager, calling apply_feature_requirements and
 * cascade_unsatisfied_feature_requirements on a single package and selection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mod_packages.h"
#include "mod_selection_util.h"

using namespace VexilCastV4;
using namespace mod_selection_util;

namespace mod_selection_test {

using Records = std::vector<ModResolution::ImplicitFeature>;

// The feature that was switched on stands left of the arrow and the one that asked for it stands
// right, so "B/f1<-A/f0" reads as B/f1 being on because A/f0 requires it.
std::string record_text(const ModResolution::ImplicitFeature &record) {
    return record.package + "/" + record.feature + "<-" + record.required_by_package + "/" +
           record.required_by_feature;
}

// Keeps the order of the records, so comparing the result with a list also checks the order in
// which features were switched on.
std::vector<std::string> record_texts(const Records &records) {
    std::vector<std::string> texts;
    for (const auto &record : records) texts.push_back(record_text(record));
    return texts;
}

// Answers from the given map and catalog alone, not from a manager's stored state. An unknown
// package or feature also gives false, so a false result does not prove that the feature exists.
bool effective_on(const std::map<std::string, ModSelection> &effective, const ModCatalog &catalog,
                  const std::string &package_id, const std::string &feature_id) {
    const auto found = effective.find(package_id);
    // A package without an entry is judged by a default ModSelection, which lets a default-on
    // feature count as on although nothing is stored for it.
    const ModSelection selection = found != effective.end() ? found->second : ModSelection();
    const ModPackage *package = find_selected(catalog, package_id, selection);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    return feature != nullptr && is_feature_enabled(*package, selection, *feature);
}

// P/f (switched on) requires Q/g; each case breaks the requirement another way.
ModPackageManager requiring_manager() {
    // Q is left out of the catalog on purpose. Until a test adds it, the requirement of P/f cannot
    // be met.
    ModPackageManager manager("/nonexistent");
    ModPackage p = package_of("P");
    p.features = {feature_of("f")};
    p.requirements = {requires_of("f", "Q", "g")};
    add(manager.catalog, p);
    manager.selections["P"].features["f"] = chosen(true);
    return manager;
}

}  // namespace mod_selection_test

using namespace mod_selection_test;

TEST(ModEffective, RequirementReportsNameTheReason) {
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas in the table must not capture anything; what
        // they need comes in through the manager.
        void (*arrange)(ModPackageManager &);
        const char *reason;
    };
    // The first case arranges nothing because requiring_manager already lacks Q.
    const Case cases[] = {
        {"missing package", [](ModPackageManager &) {}, "package Q is not in this build's mod catalog"},
        {"pinned version not installed",
         [](ModPackageManager &m) {
             // The catalog gets 2.0.0 while the selection pins 1.0.0. This is also the one case
             // that stores an entry for Q, which the checks at the end of the loop rely on.
             ModPackage q = package_of("Q", "2.0.0");
             q.features = {feature_of("g")};
             add(m.catalog, q);
             m.selections["Q"].version = "1.0.0";
         },
         "the selected version of Q is not installed"},
        {"version does not satisfy",
         [](ModPackageManager &m) {
             ModPackage q = package_of("Q", "1.0.0");
             q.features = {feature_of("g")};
             add(m.catalog, q);
             // The key must match the version package_of gives by default. With another key,
             // operator[] would insert an empty package and requirements[0] would read past its
             // end.
             m.catalog["P"]["1.0.0"].requirements[0].version = ">=2.0.0";
         },
         "Q 1.0.0 does not satisfy >=2.0.0"},
        {"no such feature",
         [](ModPackageManager &m) {
             ModPackage q = package_of("Q");
             q.features = {feature_of("other")};
             add(m.catalog, q);
         },
         "Q 1.0.0 has no feature g"},
        {"invalid in-package requirement",
         [](ModPackageManager &m) {
             // The failure lies one level down: g exists but needs h, and h needs a feature that Q
             // does not have. The reason therefore names h, not g.
             ModPackage q = package_of("Q");
             q.features = {feature_of("g"), feature_of("h")};
             q.constraints = {needs("g", "h"), needs("h", "absent")};
             add(m.catalog, q);
         },
         "h: has an invalid feature requirement"},
    };
    for (const Case &c : cases) {
        // Each case changes the catalog or the selections, so it starts from its own manager.
        ModPackageManager manager = requiring_manager();
        c.arrange(manager);
        Records implicit;
        std::vector<ModResolution::Diagnostic> diagnostics;
        std::vector<std::string> errors;
        const auto effective = manager.effective_selections(&implicit, &diagnostics, &errors);
        const std::string message = std::string("P/f requires Q/g, but ") + c.reason;
        ASSERT_EQ(errors, std::vector<std::string>{message}) << c.name;
        // Must be an ASSERT, since the next line reads element 0 and would go out of bounds on an
        // empty vector.
        ASSERT_EQ(diagnostics.size(), 1u) << c.name;
        const ModResolution::Diagnostic &d = diagnostics[0];
        EXPECT_EQ(d.message, message) << c.name;
        EXPECT_EQ(d.source, "requirement:Q/g") << c.name;
        // One comparison covers four fields: package and feature name the side that requires, the
        // related pair names what it requires.
        EXPECT_EQ(d.package + d.feature + d.related_package + d.related_feature, "PfQg") << c.name;
        EXPECT_TRUE(implicit.empty()) << c.name;
        // The failed requirement leaves Q as the user stored it.
        const auto stored_q = manager.selections.find("Q");
        const auto effective_q = effective.find("Q");
        // Q may have an effective entry only if it had a stored one. In the invalid in-package
        // case this also shows that no half-applied change to g or h is left behind.
        EXPECT_EQ(stored_q == manager.selections.end(), effective_q == effective.end()) << c.name;
        if (effective_q != effective.end()) {
            EXPECT_TRUE(effective_q->second.features.empty()) << c.name;
        }
    }
}

TEST(ModEffective, RequirementSwitchesOnWithOneRecord) {
    struct Case {
        const char *name;
        std::vector<std::string> ids;               // three packages x, y, z with features fx, fy, fz
        // Both numbers are indexes into ids, so {0, 1} means that f0 of the first package requires
        // f1 of the second.
        std::vector<std::pair<int, int>> links;  // first requires second
        std::vector<int> on;                        // stored on
        std::vector<std::string> records;
        std::vector<int> effective_on_after;
    };
    // In the mutual case the link back to A adds no record, because A/f0 is already on. The chain
    // against sort order starts at C and ends at A, so one pass over the packages by name would
    // reach A and B too early; its records follow the chain, not the names.
    const Case cases[] = {
        {"mutual", {"A", "B"}, {{0, 1}, {1, 0}}, {0}, {"B/f1<-A/f0"}, {0, 1}},
        {"chain in sort order", {"A", "B", "C"}, {{0, 1}, {1, 2}}, {0}, {"B/f1<-A/f0", "C/f2<-B/f1"}, {0, 1, 2}},
        {"chain against sort order", {"A", "B", "C"}, {{2, 1}, {1, 0}}, {2}, {"B/f1<-C/f2", "A/f0<-B/f1"}, {0, 1, 2}},
        {"owning feature off", {"A", "B"}, {{0, 1}}, {}, {}, {}},
        {"declared twice acts once", {"A", "B"}, {{0, 1}, {0, 1}}, {0}, {"B/f1<-A/f0"}, {0, 1}},
    };
    for (const Case &c : cases) {
        ModPackageManager manager("/nonexistent");
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            ModPackage package = package_of(c.ids[i]);
            package.features = {feature_of("f" + std::to_string(i))};
            // A link listed twice adds two equal requirements to the package, which is what the
            // last case depends on.
            for (const auto &[from, to] : c.links)
                if (from == static_cast<int>(i))
                    package.requirements.push_back(
                        requires_of("f" + std::to_string(from), c.ids[to], "f" + std::to_string(to)));
            add(manager.catalog, package);
        }
        for (int i : c.on) manager.selections[c.ids[i]].features["f" + std::to_string(i)] = chosen(true);
        Records implicit;
        std::vector<std::string> errors;
        const auto effective = manager.effective_selections(&implicit, nullptr, &errors);
        EXPECT_EQ(record_texts(implicit), c.records) << c.name;
        EXPECT_TRUE(errors.empty()) << c.name;
        // Goes through all packages, not just the expected ones, so a feature that was wrongly
        // switched on fails as well.
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            const bool expected =
                std::find(c.effective_on_after.begin(), c.effective_on_after.end(), int(i)) != c.effective_on_after.end();
            EXPECT_EQ(effective_on(effective, manager.catalog, c.ids[i], "f" + std::to_string(i)), expected)
                << c.name << " " << c.ids[i];
        }
    }
}

TEST(ModEffective, OffFeatureReportsNothingAndDefaultOnIsMet) {
    ModPackageManager manager = requiring_manager();
    manager.selections["P"].features["f"] = chosen(false);
    std::vector<std::string> errors;
    manager.effective_selections(nullptr, nullptr, &errors);
    EXPECT_TRUE(errors.empty()) << "the required package is missing, but nothing asks for it";

    // Starts over with P/f on again, this time with Q installed.
    manager = requiring_manager();
    ModPackage q = package_of("Q");
    q.features = {feature_of("g", true)};
    add(manager.catalog, q);
    Records implicit;
    const auto effective = manager.effective_selections(&implicit, nullptr, &errors);
    EXPECT_TRUE(implicit.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(effective.count("Q"), 0u) << "a default-on feature needs no stored entry";
    // Being on by default is not the same as being switched on by a requirement.
    EXPECT_FALSE(manager.feature_implicitly_enabled("Q", "g"));
}

TEST(ModEffective, ConditionsHeldOnlyAfterAnotherRequirementAreActedOnLater) {
    ModPackageManager manager("/nonexistent");
    // A/f requires C/h only in fast mode; B/b pulls in A/g, which needs f in fast mode.
    ModPackage a = package_of("A");
    a.features = {feature_of("f"), feature_of("g")};
    // The default is slow, so at first the condition on A/f's requirement does not hold and C/h
    // stays off.
    a.options = {choice_of("f", "mode", {"slow", "fast"}, "slow")};
    // This constraint links the two steps: B/b switches on A/g, A/g sets mode of A/f to fast, and
    // only then does A/f require C/h. Looking at A's requirements just once, before B's, would
    // miss C/h.
    a.constraints = {needs("g", "f", "mode", "fast")};
    a.requirements = {requires_of("f", "C", "h", "*", {{"mode", "fast"}})};
    add(manager.catalog, a);
    ModPackage b = package_of("B");
    b.features = {feature_of("b")};
    b.requirements = {requires_of("b", "A", "g")};
    add(manager.catalog, b);
    ModPackage c = package_of("C");
    c.features = {feature_of("h")};
    add(manager.catalog, c);
    manager.selections["A"].features["f"] = chosen(true);
    manager.selections["B"].features["b"] = chosen(true);

    ModResolution plan;
    // Fills both parts of the plan, so that the option query below can be asked against the plan
    // instead of the stored selections.
    plan.selections = manager.effective_selections(&plan.implicit_features);
    EXPECT_EQ(record_texts(plan.implicit_features), (std::vector<std::string>{"A/g<-B/b", "C/h<-A/f"}));
    EXPECT_TRUE(effective_on(plan.selections, manager.catalog, "C", "h"));
    // The plan sees the value the constraint set; the stored selection does not.
    EXPECT_EQ(manager.feature_option_value(plan, "A", "f", "mode"), "fast");
    EXPECT_EQ(manager.feature_option_value("A", "f", "mode"), "slow");
    // An unknown package gives an empty string, not an error.
    EXPECT_EQ(manager.feature_option_value(plan, "Z", "f", "mode"), "");
    // These queries take no plan, so the manager has to work out the implicit features from its
    // own stored selections.
    EXPECT_TRUE(manager.feature_implicitly_enabled("C", "h"));
    EXPECT_TRUE(manager.feature_implicitly_enabled("A", "g"));
    EXPECT_FALSE(manager.feature_implicitly_enabled("A", "f")) << "switched on by the user";
    EXPECT_EQ(manager.selections.count("C"), 0u) << "the manager itself is left unchanged";
}

TEST(ModEffective, InPackageRequirementsAndCascade) {
    ModPackage package = package_of("P");
    package.features = {feature_of("top"), feature_of("mid"), feature_of("base"), legacy_feature_of()};
    package.options = {choice_of("base", "mode", {"a", "b"}, "a")};
    package.constraints = {needs("top", "mid"), needs("mid", "base", "mode", "b"), needs("base", "top")};
    ModSelection selection;
    std::set<std::string> visiting;
    // The walk goes from top to mid, to base with mode set to b, and back to top, where the
    // visiting set stops it.
    ASSERT_TRUE(apply_feature_requirements(package, selection, "top", visiting));
    // The set holds only the features on the current path and is empty again on return, after a
    // failure too, so the caller can reuse it.
    EXPECT_TRUE(visiting.empty());
    EXPECT_TRUE(selection.features["mid"].enabled && selection.features["base"].enabled);
    EXPECT_EQ(selection.features["base"].values["mode"], "b");
    EXPECT_TRUE(selection.features["top"].enabled) << "the cycle back to top switched it on and ended";

    // A changed value breaks mid's requirement; mid goes off, then top with it.
    selection.features["base"].values["mode"] = "a";
    // The three features form a ring, so a single broken link ends up switching all of them off.
    cascade_unsatisfied_feature_requirements(package, selection);
    EXPECT_FALSE(selection.features["mid"].enabled);
    EXPECT_FALSE(selection.features["top"].enabled);
    EXPECT_FALSE(selection.features["base"].enabled) << "base requires top, which went off";

    package.constraints.push_back(needs("top", "legacy"));
    std::string error;
    // The legacy feature is in the package, yet requiring it counts as invalid. The message starts
    // with the feature that holds the bad requirement.
    EXPECT_FALSE(apply_feature_requirements(package, selection, "top", visiting, &error));
    EXPECT_EQ(error, "top: has an invalid feature requirement");
    EXPECT_TRUE(visiting.empty());
}

TEST(ModQueries, QuickVisibleStoredFlagBeatsManifest) {
    ModPackageManager manager("/nonexistent");
    ModPackage package = package_of("P");
    package.features = {feature_of("quick"), feature_of("plain")};
    package.features[0].quick = true;
    add(manager.catalog, package);
    EXPECT_TRUE(manager.quick_visible("P", "quick"));
    EXPECT_FALSE(manager.quick_visible("P", "plain"));
    EXPECT_FALSE(manager.quick_visible("Z", "quick"));
    // The key is package and feature joined by a slash. A stored flag wins in both directions,
    // hiding a quick feature and showing a plain one.
    manager.quick_mods["P/quick"] = false;
    manager.quick_mods["P/plain"] = true;
    EXPECT_FALSE(manager.quick_visible("P", "quick"));
    EXPECT_TRUE(manager.quick_visible("P", "plain"));
}

TEST(ModQueries, OptionsFeaturesAndDormantSelections) {
    ModPackageManager manager("/nonexistent");
    ModPackage whole = package_of("W");
    whole.features = {legacy_feature_of()};
    whole.options = {choice_of("legacy", "speed", {"x1", "x2"}, "x1")};
    add(manager.catalog, whole);
    ModPackage featured = package_of("F", "2.0.0");
    featured.features = {feature_of("main", true)};
    featured.options = {integer_of("main", "level", 0, 9, "3")};
    add(manager.catalog, featured);

    EXPECT_EQ(manager.feature_option_value("W", "legacy", "speed"), "x1");
    EXPECT_EQ(manager.feature_option_value("F", "main", "level"), "3");
    EXPECT_EQ(manager.feature_option_value("F", "main", "unknown"), "");
    // For the legacy feature, values and the enabled switch sit directly on the package's
    // selection, not in its features map.
    manager.selections["W"].values["speed"] = "x2";
    EXPECT_EQ(manager.feature_option_value("W", "legacy", "speed"), "x2");
    EXPECT_FALSE(manager.feature_enabled("W", "legacy"));
    manager.selections["W"].enabled = true;
    EXPECT_TRUE(manager.feature_enabled("W", "legacy"));
    EXPECT_TRUE(manager.feature_enabled("F", "main"));

    manager.selections["gone"].enabled = true;  // uninstalled since
    manager.selections["F"].version = "1.0.0";  // only 2.0.0 is installed
    // Dormant means that the package id is missing from the catalog. F is pinned to a version that
    // is not installed but is still known by id, so it is not listed.
    EXPECT_EQ(manager.dormant_selections(), std::vector<std::string>{"gone"});
    // There is no fallback from the pinned 1.0.0 to the installed 2.0.0: the feature is not found,
    // and the queries below answer off and empty even though main is on by default.
    EXPECT_EQ(manager.selected_feature("F", "main"), nullptr);
    EXPECT_FALSE(manager.feature_enabled("F", "main"));
    EXPECT_EQ(manager.feature_option_value("F", "main", "level"), "");
}

TEST(ModQueries, ResourcePathPrecedence) {
    ModPackageManager manager("/nonexistent");
    // Builds packages that share the disc resource through the same donor, next to an unshared one
    // that applies only while mode is b, which is the default.
    const auto shared_package = [](const std::string &id) {
        ModPackage package = package_of(id);
        package.features = {feature_of("f")};
        ModResource resource;
        resource.feature = "f";
        resource.id = "disc";
        resource.shared_source = "donor";
        ModResource own;
        own.feature = "f";
        own.id = "own";
        own.conditions = {{"mode", "b"}};
        package.resources = {resource, own};
        package.options = {choice_of("f", "mode", {"a", "b"}, "b")};
        return package;
    };
    add(manager.catalog, shared_package("a.one"));
    add(manager.catalog, shared_package("b.two"));
    add(manager.catalog, shared_package("c.three"));
    // a.one has no selection entry: its generated default is passed over.
    manager.generated_resource_defaults[{"a.one", "f", "disc"}] = "/gen/a";
    manager.selections["b.two"].features["f"].resources["disc"] = "/chosen/b";
    manager.selections["c.three"].features["f"].resources["disc"] = "/chosen/c";
    // A shared resource is looked up across the packages that share it. The choice stored for
    // b.two comes first in id order and wins even over c.three's own choice.
    EXPECT_EQ(manager.feature_resource_path("c.three", "f", "disc"), "/chosen/b");
    manager.sources["donor"] = "/bound";
    // A path bound to the donor itself beats the choices stored in the packages.
    EXPECT_EQ(manager.feature_resource_path("c.three", "f", "disc"), "/bound");

    // An unshared resource: the user's choice, else the generated default.
    EXPECT_EQ(manager.feature_resource_path("b.two", "f", "own"), "");
    manager.generated_resource_defaults[{"b.two", "f", "own"}] = "/gen/own";
    EXPECT_EQ(manager.feature_resource_path("b.two", "f", "own"), "/gen/own");
    manager.selections["b.two"].features["f"].resources["own"] = "/chosen/own";
    EXPECT_EQ(manager.feature_resource_path("b.two", "f", "own"), "/chosen/own");

    // Active follows the conditions, not the feature's switch.
    manager.selections["b.two"].features["f"] = chosen(false);
    EXPECT_TRUE(manager.feature_resource_active("b.two", "f", "own"));
    manager.selections["b.two"].features["f"].values["mode"] = "a";
    EXPECT_FALSE(manager.feature_resource_active("b.two", "f", "own"));
    // A resource that the package does not declare is never active.
    EXPECT_FALSE(manager.feature_resource_active("b.two", "f", "absent"));
}
