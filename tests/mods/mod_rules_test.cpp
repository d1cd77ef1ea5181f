#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod_packages.h"

using namespace VexilCastV4;

namespace mod_rules_test {

ModPackage versioned(const std::string &version) {
    ModPackage package;
    package.id = "p";
    package.version = version;
    return package;
}

ModFeature feature_of(const std::string &id, const std::string &name, bool default_enabled) {
    ModFeature feature;
    feature.id = id;
    feature.name = name;
    feature.default_enabled = default_enabled;
    return feature;
}

ModOption rules_option(const std::string &feature, const std::string &id, const std::string &label,
                    const std::string &default_value) {
    ModOption option;
    option.feature = feature;
    option.id = id;
    option.label = label;
    option.type = ModOptionType::integer;
    option.default_value = default_value;
    return option;
}

// "main" (on by default) with integers a, b, c; "extra" named "Extra Stuff"
// (off) with a labelled choice "mode" and an unlabelled "level".
ModPackage rules_package() {
    ModPackage package = versioned("1.0.0");
    package.features = {feature_of("main", "Main", true), feature_of("extra", "Extra Stuff", false),
                        feature_of("plain", "", false)};
    package.options = {rules_option("main", "a", "A", "1"), rules_option("main", "b", "B", "5"),
                       rules_option("main", "c", "C", "5"), rules_option("extra", "mode", "Mode", "slow"),
                       rules_option("extra", "level", "", "1")};
    return package;
}

ModConstraint ordered(const std::string &feature, bool nonincreasing) {
    ModConstraint constraint;
    constraint.feature = feature;
    constraint.kind = ModConstraintKind::ordered_integer;
    constraint.nonincreasing = nonincreasing;
    constraint.options = {"a", "b", "c"};
    return constraint;
}

ModConstraint needs_feature(const std::string &needed, const std::string &option = "", const std::string &value = "") {
    ModConstraint constraint;
    constraint.feature = "main";
    constraint.kind = ModConstraintKind::requires_feature;
    constraint.requires_feature = needed;
    constraint.requires_option = option;
    constraint.requires_value = value;
    return constraint;
}

ModSelection with_feature(const std::string &id, bool enabled, bool explicit_enabled = true) {
    ModSelection selection;
    selection.features[id].enabled = enabled;
    selection.features[id].explicit_enabled = explicit_enabled;
    return selection;
}

}  // namespace mod_rules_test

using namespace mod_rules_test;

TEST(ModRules, SelectedVersion) {
    ModCatalog catalog;
    for (const char *version : {"1.9.0", "1.10.0", "1.2.0"}) catalog["p"][version] = versioned(version);
    catalog["empty"];
    struct Case {
        const char *package_id;
        const char *pinned;
        const char *expected;  // null: none
    } cases[] = {
        {"p", "", "1.10.0"}, {"p", "1.9.0", "1.9.0"}, {"p", "2.0.0", nullptr},
        {"absent", "", nullptr}, {"empty", "", nullptr},
    };
    for (const Case &c : cases) {
        ModSelection selection;
        selection.version = c.pinned;
        const ModPackage *found = find_selected(catalog, c.package_id, selection);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr) << c.package_id << " " << c.pinned;
        } else {
            ASSERT_NE(found, nullptr) << c.package_id << " " << c.pinned;
            EXPECT_EQ(found->version, c.expected);
        }
    }
}

TEST(ModRules, EnabledRuleAndLegacyFeature) {
    const ModPackage package = rules_package();
    const ModFeature &main = package.features[0];
    EXPECT_TRUE(is_feature_enabled(package, ModSelection{}, main)) << "no entry: the default";
    EXPECT_TRUE(is_feature_enabled(package, with_feature("main", false, false), main))
        << "no explicit choice: the default, whatever enabled says";
    EXPECT_FALSE(is_feature_enabled(package, with_feature("main", false), main));
    EXPECT_TRUE(is_feature_enabled(package, with_feature("extra", true), package.features[1]));

    EXPECT_TRUE(has_enabled_feature(package, ModSelection{}));
    EXPECT_FALSE(has_enabled_feature(package, with_feature("main", false)));
    EXPECT_FALSE(has_enabled_feature(versioned("1.0.0"), ModSelection{}));

    ModPackage whole = versioned("1.0.0");
    ModFeature legacy = feature_of("legacy", "", true);
    legacy.legacy = true;
    whole.features = {legacy};
    whole.options = {rules_option("legacy", "lang", "Language", "en")};
    ModSelection selection;
    EXPECT_FALSE(has_enabled_feature(whole, selection)) << "the package switch, not the default";
    selection.enabled = true;
    selection.values["lang"] = "fr";
    selection.features["legacy"].values["lang"] = "de";
    EXPECT_TRUE(has_enabled_feature(whole, selection));
    EXPECT_EQ(effective_option_value(whole, selection, "legacy", "lang"), "fr") << "package-level values";
}

TEST(ModRules, OptionValuesAndConditions) {
    const ModPackage package = rules_package();
    ModSelection selection = with_feature("extra", false, false);
    selection.features["extra"].values["mode"] = "";
    struct Case {
        const char *feature;
        const char *option;
        const char *expected;
    } cases[] = {
        {"extra", "mode", ""},    // a stored empty value wins over the default
        {"extra", "level", "1"},  // nothing stored: the default
        {"main", "a", "1"},       // no feature entry: the default
        {"main", "zzz", ""},      // no such option
        {"ghost", "a", ""},       // no such feature, and no option of it
    };
    for (const Case &c : cases)
        EXPECT_EQ(effective_option_value(package, selection, c.feature, c.option), c.expected)
            << c.feature << "/" << c.option;

    EXPECT_TRUE(conditions_match(package, selection, "extra", {}));
    EXPECT_TRUE(conditions_match(package, selection, "extra", {{"level", "1"}, {"mode", ""}}));
    EXPECT_FALSE(conditions_match(package, selection, "extra", {{"level", "1"}, {"mode", "slow"}}));
    EXPECT_FALSE(conditions_match(package, selection, "extra", {{"level", "01"}}));
}

TEST(ModRules, ConstraintVerdicts) {
    ModPackage package = rules_package();
    ModSelection selection;  // main on by default: a=1, b=5, c=5
    ModSelection extra_on = with_feature("extra", true);
    ModSelection extra_fast = extra_on;
    extra_fast.features["extra"].values["mode"] = "fast";
    ModSelection non_integer;
    non_integer.features["main"] = {true, true, {{"b", "five"}}, {}};
    ModConstraint odd_kind = ordered("main", false);
    odd_kind.kind = static_cast<ModConstraintKind>(7);
    struct Case {
        const char *what;
        ModConstraint constraint;
        ModSelection selection;
        bool holds;
        const char *message;
    } cases[] = {
        {"1, 5, 5 nondecreasing", ordered("main", false), selection, true, ""},
        {"1, 5, 5 nonincreasing", ordered("main", true), selection, false, "A must be greater than or equal to B"},
        {"disabled feature", ordered("extra", true), selection, true, ""},
        {"switched off", ordered("main", true), with_feature("main", false), true, ""},
        {"unknown owner", ordered("ghost", true), selection, true, ""},
        {"non-integer", ordered("main", false), non_integer, false, "constraint references a non-integer value"},
        {"named feature off", needs_feature("extra"), selection, false, "requires Extra Stuff to be enabled"},
        {"unnamed feature off", needs_feature("plain"), selection, false, "requires plain to be enabled"},
        {"missing feature", needs_feature("ghost"), selection, false, "requires ghost to be enabled"},
        {"feature on", needs_feature("extra"), extra_on, true, ""},
        {"option differs", needs_feature("extra", "mode", "fast"), extra_on, false, "requires Extra Stuff Mode = fast"},
        {"option matches", needs_feature("extra", "mode", "fast"), extra_fast, true, ""},
        {"unlabelled option", needs_feature("extra", "level", "2"), extra_on, false, "requires Extra Stuff level = 2"},
        {"odd kind", odd_kind, selection, false, "unsupported constraint kind"},
    };
    for (const Case &c : cases) {
        std::string message = "untouched";
        EXPECT_EQ(runtime_constraint_satisfied(package, c.selection, c.constraint, &message), c.holds) << c.what;
        EXPECT_EQ(message, c.holds ? "untouched" : c.message) << c.what;
    }
}

TEST(ModRules, OnlyTheFirstBrokenConstraintIsReported) {
    ModPackage package = rules_package();
    package.constraints = {ordered("main", false), needs_feature("plain"), ordered("main", true)};
    std::string feature = "untouched", message = "untouched";
    EXPECT_FALSE(package_constraints_satisfied(package, ModSelection{}, &feature, &message));
    EXPECT_EQ(feature, "main");
    EXPECT_EQ(message, "requires plain to be enabled");

    package.constraints = {ordered("main", false), ordered("extra", true)};
    feature = message = "untouched";
    EXPECT_TRUE(package_constraints_satisfied(package, ModSelection{}, &feature, &message));
    EXPECT_EQ(feature, "untouched");
    EXPECT_EQ(message, "untouched");
}
