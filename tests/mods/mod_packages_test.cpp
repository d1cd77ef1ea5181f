/*
 * Exercises the mod package library through its free functions, mostly with tables of inputs and
 * expected results. Each table is walked by one loop that uses EXPECT checks, so a failing row is
 * reported with its input and the later rows still run. Small helpers build options, parse TOML
 * snippets and make repeatable byte buffers. The tests share no variables and can run in any
 * order; the ones that need files write them into a directory from vx_test_process_dir. Many out
 * parameters are filled beforehand with a recognisable value, which shows whether a call replaces
 * them or leaves them alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config_toml.h"
#include "mod_packages.h"
#include "mod_packages_toml.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_packages_test {

// Keeps the low byte of each 32-bit xorshift state, so a seed gives the same bytes on every
// platform. Seed 1 goes 0x1, 0x2001, 0x2001, 0x42021 through the three shifts and yields 0x21
// first. The digests in the last test were taken over exactly this sequence, so changing a shift
// or the truncation breaks them. Seed 0 would yield nothing but zeros, because every shift of zero
// is zero.
std::vector<std::uint8_t> xorshift_bytes(std::uint32_t seed, std::size_t size) {
    std::vector<std::uint8_t> out;
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.push_back(static_cast<std::uint8_t>(x));
    }
    return out;
}

// Sets four fields and leaves range, step, choices and default value as ModOption initialises
// them, so a test fills in whichever it needs. The label is derived from the id, "mid" becoming
// "Label mid", and the constraint messages are compared against that text.
ModOption option_of(const char *feature, const char *id, ModOptionType type) {
    ModOption option;
    option.feature = feature;
    option.id = id;
    option.label = std::string("Label ") + id;
    option.type = type;
    return option;
}

// The program's own reader: an unoptimised copy of the TOML parser here
// could be the one every test of the program runs.
toml::value parse_table(const std::string &text) { return parse_toml_text(text, "record.toml"); }

}  // namespace mod_packages_test

using namespace mod_packages_test;

TEST(ModPackages, ChannelNamesAndLookups) {
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // A number without a channel of its own still gives a printable name instead of null.
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
    // The match is exact: a capital letter, a space on either side or an empty name is refused.
    for (const char *bad : {"Stable", " stable", "", "developer "}) {
        // Starting from experimental rather than stable exposes a failed lookup that falls back to
        // stable instead of leaving the output alone.
        ModChannel out = ModChannel::experimental;
        EXPECT_FALSE(mod_channel_from_name(bad, out)) << bad;
        EXPECT_EQ(out, ModChannel::experimental) << bad;
    }
    ModChannel out = ModChannel::stable;
    EXPECT_TRUE(mod_channel_from_name("developer", out));
    EXPECT_EQ(out, ModChannel::developer);

    ModPackage package;
    package.options = {option_of("a", "speed", ModOptionType::integer),
                       option_of("b", "speed", ModOptionType::boolean)};
    package.features.resize(2);
    package.features[0].id = "a";
    package.features[1].id = "b";
    // Both features own an option called "speed", so the id alone is ambiguous and the feature has
    // to match too. Comparing addresses also proves that the result points into the package, not
    // at a copy, so it lives no longer than that element does.
    EXPECT_EQ(find_option(package, "b", "speed"), &package.options[1]);
    EXPECT_EQ(find_option(package, "c", "speed"), nullptr);
    EXPECT_EQ(find_feature(package, "b"), &package.features[1]);
    // Feature "a" does have an option named "speed", but resources are looked up separately and
    // this package has none.
    EXPECT_EQ(find_resource(package, "a", "speed"), nullptr);
}

TEST(ModPackages, ValidId) {
    // The length limit is 96 characters. A dot may not come first or last, but two dots in the
    // middle are accepted, and a hyphen may lead.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"a", true},
        {std::string(96, 'x'), true},
        {std::string(97, 'x'), false},
        {"", false},
        {".a", false},
        {"a.", false},
        {"Abc", false},
        {"a b", false},
        {"a/b", false},
        {"a..b", true},
        {"-a", true},
        {"v2_x-y.z", true},
    };
    for (const auto &c : cases) EXPECT_EQ(valid_id(c.text), c.valid) << c.text;
}

TEST(ModPackages, ParseAndCompareVersions) {
    // Leading zeros are accepted, and everything after the first hyphen is taken as the
    // prerelease, even "+", "/" and dots. Without a hyphen a "+" makes the text invalid. The
    // twenty-digit major does not fit in 64 bits and is refused rather than wrapped. A version
    // that parses is therefore not yet fit to be a path part; valid_package_version is stricter.
    const struct {
        const char *text;
        bool valid;
        std::int64_t major;
        const char *prerelease;
    } parses[] = {
        {"1.0.0-", true, 1, ""},
        {"01.0.0", true, 1, ""},
        {"1.2.3-rc+b/..", true, 1, "rc+b/.."},
        {"1.0.0+b", false, 0, ""},
        {"99999999999999999999.0.0", false, 0, ""},
        {"1.0", false, 0, ""},
        {"1.0.0.0", false, 0, ""},
        {"1..0", false, 0, ""},
        {" 1.0.0", false, 0, ""},
        {"-1.0.0", false, 0, ""},
    };
    for (const auto &c : parses) {
        const ModSemver version = parse_semver(c.text);
        EXPECT_EQ(version.valid, c.valid) << c.text;
        // The number fields of a refused version are deliberately left unchecked, so callers
        // should look at valid first.
        if (c.valid) {
            EXPECT_EQ(version.major, c.major) << c.text;
            EXPECT_EQ(version.prerelease, c.prerelease) << c.text;
        }
    }

    // The three numbers compare as numbers, so 0.0.9 is below 0.0.10. Prereleases compare as text,
    // so "rc.10" is below "rc.9" because '1' sorts before '9'. A version with a prerelease comes
    // before the same version without one. Text that is no version at all still gets an order, as
    // "abc" and "abd" show.
    const struct {
        const char *low, *high;
    } ordered[] = {
        {"1.0.0-alpha", "1.0.0"}, {"abc", "abd"},       {"1.0.0-rc.10", "1.0.0-rc.9"},
        {"1.9.9", "1.10.0"},      {"1.0.0", "2.0.0-a"}, {"0.0.9", "0.0.10"},
    };
    // Checking both directions pins the sign as antisymmetric, which sorting relies on; the size
    // of the result is not specified.
    for (const auto &c : ordered) {
        EXPECT_LT(compare_semver(c.low, c.high), 0) << c.low << " < " << c.high;
        EXPECT_GT(compare_semver(c.high, c.low), 0) << c.high << " > " << c.low;
    }
    // Different texts can compare equal: an empty prerelease counts as none, and a leading zero
    // vanishes in parsing.
    EXPECT_EQ(compare_semver("1.0.0-", "1.0.0"), 0);
    EXPECT_EQ(compare_semver("01.0.0", "1.0.0"), 0);
}

TEST(ModPackages, VersionRequirements) {
    // An empty requirement or "*" accepts any version, even the unparsable "x". A caret demands
    // the same major and at least the given version, with no special treatment of major 0: 0.9.1
    // meets ^0.2.0. Without an operator the texts must be identical, so "01.0.0" does not match
    // 1.0.0 although compare_semver calls them equal. A lone "=" is no operator either, so
    // "=1.0.0" matches only itself.
    const struct {
        const char *version, *requirement;
        bool met;
    } cases[] = {
        {"3.0.0", "", true},
        {"x", "*", true},
        {"2.0.0", "^1.0.0", false},
        {"1.5.0", "^1.2.0", true},
        {"1.1.0", "^1.2.0", false},
        {"0.9.1", "^0.2.0", true},
        {"abc", "^0.2.0", false},
        {"1.0.0", ">=1.0.0", true},
        {"0.9.0", ">=1.0.0", false},
        {"1.0.0", "<=1.0.0", true},
        {"1.0.1", "<=1.0.0", false},
        {"1.0.1", ">1.0.0", true},
        {"1.0.0", ">1.0.0", false},
        {"1.0.0-rc", "<1.0.0", true},
        {"1.0.0", "<1.0.0", false},
        // The space stays part of the text, which then compares as bytes.
        {"0.0.1", ">= 1.0.0", true},
        {"1.0.0", "1.0.0", true},
        {"1.0.0", "01.0.0", false},
        {"1.0.0", "=1.0.0", false},
        {"=1.0.0", "=1.0.0", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(version_satisfies(c.version, c.requirement), c.met) << c.version << " vs " << c.requirement;
}

TEST(ModPackages, PackageVersionIsOneSafeFolderName) {
    // After the three numbers only a prerelease of letters, digits, dots and hyphens passes here.
    // Slash, backslash, underscore, space, "+" and non-ASCII bytes are refused, although
    // parse_semver accepts a slash in a prerelease. An empty prerelease is still allowed.
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"1.0.0", true},
        {"1.0.0-rc.1", true},
        {"1.0.0-Beta-2", true},
        {"1.0.0-", true},
        {"1.0.0-x/../../y", false},
        {"1.0.0-a\\b", false},
        {"1.0.0-a_b", false},
        {"1.0.0-a b", false},
        {"1.0.0-\xc3\xa9", false},
        {"1.0.0+b", false},
        {"..", false},
        {"1.0", false},
    };
    for (const auto &c : cases) EXPECT_EQ(valid_package_version(c.text), c.valid) << c.text;
}

TEST(ModPackages, CanonicalIntegers) {
    // Every number has exactly one accepted spelling, so equal values always have equal text: no
    // plus sign, leading zero, space, exponent or "-0". Both ends of the 64-bit range must parse.
    // The magnitude of INT64_MIN is one more than INT64_MAX, so reading the digits as a signed
    // number and then negating would overflow.
    const struct {
        const char *text;
        bool valid;
        std::int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"-5", true, -5},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"+5", false, 0},
        {"05", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"-0", false, 0},
        {"", false, 0},
        {"9223372036854775808", false, 0},
        {"1e3", false, 0},
    };
    for (const auto &c : cases) {
        std::int64_t value = 0;
        EXPECT_EQ(parse_canonical_int64(c.text, value), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(ModPackages, HexBytesAndDigestText) {
    // Whitespace and underscores are dropped before digits are paired, so a separator may even
    // split a byte: "1_2" is 0x12. An odd number of digits fails, and so does an "0x" prefix,
    // because x is not a hex digit. Empty text is valid and means no bytes.
    const struct {
        const char *text;
        bool valid;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"0A 0b_ff", true, {0x0A, 0x0B, 0xFF}},
        {"\t00\n1_2\r", true, {0x00, 0x12}},
        {"", true, {}},
        {"0A0", false, {}},
        {"0g", false, {}},
        {"0x10", false, {}},
    };
    for (const auto &c : cases) {
        // The leftover byte shows that a successful parse replaces the output instead of
        // appending; for the empty text the vector must end up empty.
        std::vector<std::uint8_t> out = {0xEE};
        EXPECT_EQ(parse_hex_bytes(c.text, out), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }

    // A real digest serves as the good example and as the base of two near misses, one character
    // short and one too long. The other two have the right length but end in a capital letter or
    // in a character that is not hex.
    const std::string digest = fingerprint_text(std::string_view("abc"));
    EXPECT_TRUE(valid_sha256_text(digest));
    for (const std::string &bad :
         {digest.substr(1), digest + "0", std::string(63, 'a') + "A", std::string(63, 'a') + "g"})
        EXPECT_FALSE(valid_sha256_text(bad)) << bad;
}

TEST(ModPackages, OptionValuesByType) {
    ModOption boolean = option_of("f", "b", ModOptionType::boolean);
    ModOption choice = option_of("f", "c", ModOptionType::choice);
    // Each choice pairs the stored value with its display label. Only the value is accepted:
    // "high" passes and "High" does not.
    choice.choices = {{"low", "Low"}, {"high", "High"}};
    ModOption integer = option_of("f", "i", ModOptionType::integer);
    // This allows -3, 0, 3, 6 and 9. The value 5 falls between steps, while 12 and -6 are
    // multiples of the step but outside the range.
    integer.min = -3;
    integer.max = 9;
    integer.step = 3;
    ModOption wide = option_of("f", "w", ModOptionType::integer);
    // The distance from min to max is 2^64 - 1, which no signed 64-bit number can hold, so the
    // step check must not subtract in signed arithmetic. The distance to INT64_MAX is odd and
    // fails with step 2; one less is even and passes.
    wide.min = INT64_MIN;
    wide.max = INT64_MAX;
    wide.step = 2;
    ModOption decimal = option_of("f", "d", ModOptionType::decimal);
    // Both ends are included, and an exponent is allowed, so "1e1" passes as 10. A number needs a
    // digit before the point and nothing after its end.
    decimal.min = 0;
    decimal.max = 10;
    // The two decimals differ only in default_value, and that alone makes the non-numeric text
    // "default" acceptable.
    ModOption decimal_default = decimal;
    decimal_default.default_value = "default";
    // A binding is a comma-separated list in which three entries pass and four fail, and repeated
    // entries are allowed. Key codes run from 1 to 511 without leading zeros, and mouse:5 passes
    // where mouse:6 fails. An empty entry, as after a trailing comma, spoils the whole list.
    ModOption binding = option_of("f", "k", ModOptionType::binding);
    ModOption wheel = binding;
    // The wheel is opt-in: the same "wheel:up" is refused by the plain binding above.
    wheel.allow_wheel = true;

    const struct {
        const ModOption *option;
        std::string text;
        bool valid;
    } cases[] = {
        {&boolean, "true", true},
        {&boolean, "false", true},
        {&boolean, "True", false},
        {&boolean, "1", false},
        {&choice, "high", true},
        {&choice, "High", false},
        {&choice, "", false},
        {&integer, "-3", true},
        {&integer, "6", true},
        {&integer, "9", true},
        {&integer, "5", false},
        {&integer, "12", false},
        {&integer, "-6", false},
        {&integer, "06", false},
        {&wide, "9223372036854775806", true},
        {&wide, "9223372036854775807", false},
        {&decimal, "2.5", true},
        {&decimal, "1e1", true},
        {&decimal, "10", true},
        {&decimal, "0", true},
        {&decimal, "-1", false},
        {&decimal, ".5", false},
        {&decimal, "11", false},
        {&decimal, "2.5x", false},
        {&decimal, "1e999", false},
        {&decimal, std::string(33, '1'), false},
        {&decimal, "default", false},
        {&decimal_default, "default", true},
        {&binding, "key:1,mouse:2,none", true},
        {&binding, "key:511", true},
        {&binding, "none,none", true},
        {&binding, "mouse:5", true},
        {&binding, "key:0", false},
        {&binding, "key:512", false},
        {&binding, "key:05", false},
        {&binding, "key:1000", false},
        {&binding, "mouse:6", false},
        {&binding, "key:1,,none", false},
        {&binding, "key:1,", false},
        {&binding, "none,none,none,none", false},
        {&binding, "", false},
        {&binding, std::string(24, 'k'), false},
        {&binding, "wheel:up", false},
        {&binding, "Key:1", false},
        {&wheel, "wheel:up", true},
        {&wheel, "wheel:down,key:9", true},
        {&wheel, "wheel:left", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(valid_option_value(*c.option, c.text), c.valid) << c.option->id << " " << c.text;

    // The value -3 passes with step 3, so the zero step alone causes the refusal. Taking a
    // remainder by zero would be undefined behaviour.
    ModOption stepless = integer;
    stepless.step = 0;
    EXPECT_FALSE(valid_option_value(stepless, "-3"));
}

TEST(ModPackages, RangeFitsEncoding) {
    // The stored number is the option value plus the addend, and both ends of the range must fit
    // the encoding. With addend 1, -1..254 becomes 0..255 and fits u8. With addend -10,
    // 10..4294967305 becomes 0..4294967295, the largest range for 32 bits.
    const struct {
        std::int64_t min, max;
        ModValueEncoding encoding;
        // In the last two rows adding this leaves the 64-bit range itself. The answer must then be
        // false, not the result of a wrapped sum.
        std::int64_t addend;
        bool fits;
    } cases[] = {
        {0, 255, ModValueEncoding::u8, 0, true},
        {0, 255, ModValueEncoding::u8, 1, false},
        {-1, 254, ModValueEncoding::u8, 1, true},
        {-1, 254, ModValueEncoding::u8, 0, false},
        {0, 65535, ModValueEncoding::u16le, 0, true},
        {0, 65535, ModValueEncoding::u16le, 1, false},
        {10, 4294967305, ModValueEncoding::u32le, -10, true},
        {0, 4294967296, ModValueEncoding::mips_lui_ori_u32, 0, false},
        {0, INT64_MAX, ModValueEncoding::u32le, 1, false},
        {INT64_MIN, 0, ModValueEncoding::u8, -1, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(option_range_fits_encoding(c.min, c.max, c.encoding, c.addend), c.fits)
            << c.min << ".." << c.max << " + " << c.addend;
}

TEST(ModPackages, ReadConditions) {
    ModOption on = option_of("f", "on", ModOptionType::boolean);
    ModOption level = option_of("f", "level", ModOptionType::integer);
    level.max = 10;
    level.step = 2;
    const std::vector<ModOption> options = {on, level, option_of("g", "other", ModOptionType::boolean)};

    // The stale entry has to vanish, since reading replaces the map rather than adding to it.
    ModConditions conditions = {{"stale", "x"}};
    // The when_option and when_value pair and the when table are merged into one set. Here both
    // name "on" with the same value, which counts once; only differing values conflict.
    read_conditions(
        parse_table("when_option = \"on\"\nwhen_value = \"true\"\nwhen = { level = \"4\", on = \"true\" }\n"), options,
        "f", conditions, "patch");
    EXPECT_EQ(conditions, (ModConditions{{"level", "4"}, {"on", "true"}}));
    // A record without any condition leaves an empty set, even when the map held entries from the
    // call before.
    read_conditions(parse_table("x = 1\n"), options, "f", conditions, "patch");
    EXPECT_TRUE(conditions.empty());

    // The record word only opens the message, so one reader serves every kind of record. An empty
    // when_option counts as missing. "other" exists but belongs to feature "g", so it is unknown
    // to "f". Level 3 lies within 0..10 but not on the step of 2.
    const struct {
        const char *record, *text, *message;
    } failures[] = {
        {"patch", "when_option = \"on\"\n", "patch condition requires both when_option and when_value"},
        {"plugin", "when_value = \"true\"\nwhen_option = \"\"\n",
         "plugin condition requires both when_option and when_value"},
        {"resource", "when_option = \"on\"\nwhen_value = \"true\"\nwhen = { on = \"false\" }\n",
         "resource has conflicting conditions for on"},
        {"overlay", "when = { other = \"true\" }\n", "overlay references unknown option"},
        {"derived_disc", "when = { level = \"3\" }\n", "derived_disc condition has invalid option value"},
    };
    for (const auto &c : failures) {
        try {
            read_conditions(parse_table(c.text), options, "f", conditions, c.record);
            // Reached only when nothing was thrown; without it an accepted row would pass
            // silently.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Values in the when table must be quoted strings. A bare true raises the TOML library's own
    // error type, not one of the worded errors above, so callers have to expect both.
    EXPECT_THROW(read_conditions(parse_table("when = { on = true }\n"), options, "f", conditions, "patch"),
                 toml::type_error);
}

TEST(ModPackages, StripDeveloperFeatures) {
    ModPackage package;
    package.features.resize(2);
    package.features[0].id = "a";
    package.features[1].id = "b";
    package.features[1].channel = ModChannel::developer;
    // Alternating owners put the entries of "a" at positions 0, 2 and 4, so the survivors are not
    // adjacent and a filter that skips the element after a removed one is caught. Ids and patch
    // orders record the original position, which lets the checks below see that the order is kept.
    for (const char *owner : {"a", "b", "a", "b", "a"}) {
        package.options.push_back(
            option_of(owner, ("o" + std::to_string(package.options.size())).c_str(), ModOptionType::boolean));
        ModPatch patch;
        patch.feature = owner;
        patch.order = static_cast<std::int64_t>(package.patches.size());
        package.patches.push_back(patch);
        ModResource resource;
        resource.feature = owner;
        resource.id = "r" + std::to_string(package.resources.size());
        package.resources.push_back(resource);
        package.plugins.emplace_back().feature = owner;
        package.overlays.emplace_back().feature = owner;
        package.constraints.emplace_back().feature = owner;
        package.requirements.emplace_back().feature = owner;
    }
    package.targets.push_back(ModTarget{"GAME", "", ""});

    ModPackage unchanged = package;
    unchanged.features[1].channel = ModChannel::experimental;
    const std::size_t option_count = unchanged.options.size();
    // Nothing was removed and the result is still true: it tells whether any feature is left, not
    // whether the package changed. Only the developer channel is stripped, so an experimental
    // feature stays.
    EXPECT_TRUE(strip_developer_features(unchanged));
    EXPECT_EQ(unchanged.features.size(), 2u);
    EXPECT_EQ(unchanged.options.size(), option_count);

    ASSERT_TRUE(strip_developer_features(package));
    ASSERT_EQ(package.features.size(), 1u);
    EXPECT_EQ(package.features[0].id, "a");
    ASSERT_EQ(package.options.size(), 3u);
    EXPECT_EQ(package.options[0].id, "o0");
    EXPECT_EQ(package.options[1].id, "o2");
    EXPECT_EQ(package.options[2].id, "o4");
    ASSERT_EQ(package.patches.size(), 3u);
    EXPECT_EQ(package.patches[1].order, 2);
    ASSERT_EQ(package.resources.size(), 3u);
    EXPECT_EQ(package.resources[2].id, "r4");
    for (std::size_t size :
         {package.plugins.size(), package.overlays.size(), package.constraints.size(), package.requirements.size()})
        EXPECT_EQ(size, 3u);
    // Targets carry no feature of their own and survive the stripping.
    EXPECT_EQ(package.targets.size(), 1u);

    // With its only feature on the developer channel, the package loses its features and options,
    // and false reports that nothing remains.
    ModPackage whole;
    whole.channel = ModChannel::developer;
    whole.features.resize(1);
    whole.features[0].id = "legacy";
    whole.features[0].legacy = true;
    whole.features[0].channel = ModChannel::developer;
    whole.options.push_back(option_of("legacy", "x", ModOptionType::boolean));
    EXPECT_FALSE(strip_developer_features(whole));
    EXPECT_TRUE(whole.features.empty());
    EXPECT_TRUE(whole.options.empty());
}

TEST(ModPackages, ReadFileSizeLimitAndErrors) {
    const std::filesystem::path dir = vx_test_process_dir("vx_mod_packages_");
    const std::filesystem::path at_limit = dir / "limit.bin";
    {
        // Sparse: only the last byte is written.
        std::ofstream out(at_limit, std::ios::binary);
        // Writing one byte at offset limit - 1 makes the file exactly as long as the limit. The
        // stream closes at the end of this block, so the byte has reached the file before its size
        // is read.
        out.seekp(static_cast<std::streamoff>(MOD_READ_FILE_LIMIT - 1));
        out.put('Z');
    }
    // The literal is 256 MiB, written out so that a change to MOD_READ_FILE_LIMIT is noticed here.
    ASSERT_EQ(std::filesystem::file_size(at_limit), 268435456u);
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(read_file(at_limit, bytes, &error)) << error;
    ASSERT_EQ(bytes.size(), 268435456u);
    EXPECT_EQ(bytes.back(), 'Z');
    // The gap before the written byte reads back as zeros.
    EXPECT_EQ(bytes.front(), 0);
    bytes = {};

    std::filesystem::resize_file(at_limit, MOD_READ_FILE_LIMIT + 1);
    std::vector<std::uint8_t> refused;
    EXPECT_FALSE(read_file(at_limit, refused, &error));
    EXPECT_EQ(error, "archive is too large");
    // The vector was never used, so zero capacity proves that the size is checked before a buffer
    // is allocated.
    EXPECT_EQ(refused.capacity(), 0u);
    std::filesystem::remove(at_limit);

    const std::filesystem::path missing = dir / "missing.bin";
    EXPECT_FALSE(read_file(missing, refused, &error));
    EXPECT_EQ(error, "cannot open " + missing.string());
    // On Linux a directory can be opened for reading and fails only at the first read, so it needs
    // its own check to end in the same message as a missing file.
    EXPECT_FALSE(read_file(dir, refused, &error));
    EXPECT_EQ(error, "cannot open " + dir.string());
    EXPECT_FALSE(read_file(missing, refused));  // no message wanted
    std::string digest;
    std::uint64_t size = 0;
    // Hashing a file reports a missing one in the same words as read_file.
    EXPECT_FALSE(fingerprint_file(missing, digest, size, &error));
    EXPECT_EQ(error, "cannot open " + missing.string());
}

TEST(ModPackages, FingerprintFileReadsInPieces) {
    const std::filesystem::path dir = vx_test_process_dir("vx_mod_packages_");
    // The size is odd, so it is no multiple of any even piece size and the last read comes up
    // short; a digest that dropped or padded the tail would differ.
    const std::vector<std::uint8_t> bytes = xorshift_bytes(10, 600001);  // more than two pieces
    const std::filesystem::path path = dir / "pieces.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string digest, error;
    std::uint64_t size = 0;
    ASSERT_TRUE(fingerprint_file(path, digest, size, &error)) << error;
    // Hashing piece by piece must agree with hashing the whole buffer at once.
    EXPECT_EQ(digest, fingerprint_text(bytes));
    EXPECT_EQ(size, bytes.size());

    // Growing the file by resizing avoids writing real data. The limit of read_file applies to
    // hashing as well.
    std::filesystem::resize_file(path, MOD_READ_FILE_LIMIT + 1);
    EXPECT_FALSE(fingerprint_file(path, digest, size, &error));
    EXPECT_EQ(error, "archive is too large");
}

TEST(ModPackages, SafeArchiveName) {
    // Names may contain "." and ".." parts as long as the path never climbs above its root and
    // ends in a real name. "a/b/../c" goes through depths 1, 2, 1, 2 and passes; "a/b/../../.."
    // would reach -1. An empty part is tolerated in the middle, as in "a//b", but not at the end.
    // The limit is 512 characters.
    const struct {
        // A std::string with an explicit length keeps the zero byte of the last row; as a C string
        // that name would end after "a" and test something else.
        std::string name;
        bool safe;
    } cases[] = {
        {"a/../b", true},
        {"manifest.toml", true},
        {"a/./b", true},
        {"./a", true},
        {"a//b", true},
        {"a/b/../c", true},
        {std::string(512, 'n'), true},
        {"../x", false},
        {"/x", false},
        {"\\x", false},
        {"C:x", false},
        {"a/..", false},
        {"a/.", false},
        {"a//", false},
        {"a/", false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b/../../..", false},
        {"a\\..\\..\\x", false},
        {std::string(513, 'n'), false},
        {std::string("a\0b", 3), false},
    };
    for (const auto &c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << c.name;
}

TEST(ModPackages, ConstraintSatisfied) {
    ModPackage package;
    package.options = {option_of("f", "low", ModOptionType::integer), option_of("f", "mid", ModOptionType::integer),
                       option_of("f", "high", ModOptionType::integer)};
    package.options[0].label = "";
    std::map<std::string, std::string> values = {{"low", "1"}, {"mid", "5"}, {"high", "5"}, {"text", "x"}};
    // The map is captured by reference, so later changes to values reach the same lookup. Indexing
    // also inserts an empty string for an unknown id.
    const ModValueLookup lookup = [&](const std::string &id) { return values[id]; };

    ModConstraint constraint;
    constraint.feature = "f";
    constraint.options = {"low", "mid", "high"};
    std::string message = "untouched";
    // By default neighbours must not decrease and equal ones are fine, so 1, 5, 5 holds. Success
    // leaves the message alone.
    EXPECT_TRUE(constraint_satisfied(package, constraint, lookup, &message));
    EXPECT_EQ(message, "untouched");

    constraint.nonincreasing = true;
    EXPECT_FALSE(constraint_satisfied(package, constraint, lookup, &message));
    EXPECT_EQ(message, " must be greater than or equal to Label mid");  // the empty label is still used

    // The first pair, 9 and 5, now holds, so the message must name the second pair, 5 and 7.
    values = {{"low", "9"}, {"mid", "5"}, {"high", "7"}};
    EXPECT_FALSE(constraint_satisfied(package, constraint, lookup, &message));
    EXPECT_EQ(message, "Label mid must be greater than or equal to Label high");
    constraint.nonincreasing = false;
    // An id without an option in the package is still compared, and the message shows the id in
    // place of a label.
    constraint.options = {"mid", "ghost"};
    values["ghost"] = "4";
    EXPECT_FALSE(constraint_satisfied(package, constraint, lookup, &message));
    EXPECT_EQ(message, "Label mid must be less than or equal to ghost");

    constraint.options = {"mid", "text"};
    values["text"] = "x";
    EXPECT_FALSE(constraint_satisfied(package, constraint, lookup, &message));
    EXPECT_EQ(message, "constraint references a non-integer value");

    // A single entry has no neighbour to compare with, so its non-integer text does no harm.
    constraint.options = {"text"};
    EXPECT_TRUE(constraint_satisfied(package, constraint, lookup, &message));
    // For this kind the call returns false and gives no message, although the same options passed
    // just before.
    constraint.kind = ModConstraintKind::requires_feature;
    message = "untouched";
    EXPECT_FALSE(constraint_satisfied(package, constraint, lookup, &message));
    EXPECT_EQ(message, "untouched");
}

TEST(ModPackages, FingerprintMatchesReferenceDigests) {
    // Digests from Python's hashlib.
    const struct {
        std::string text;
        const char *digest;
    } examples[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Reports the length on failure rather than the text, which is a million characters long in
    // one row.
    for (const auto &c : examples) EXPECT_EQ(fingerprint_text(c.text), c.digest) << c.text.size();

    // xorshift32 buffers around the 64-byte block and its padding boundary.
    const struct {
        std::uint32_t seed;
        // SHA-256 appends at least 9 bytes, a marker and an 8-byte length, and works in 64-byte
        // blocks. So 55 bytes just fill one block, 56 spill into a second, and 119 exactly fill
        // two.
        std::size_t size;
        const char *digest;
    } buffers[] = {
        {1, 1, "bb7208bc9b5d7c04f1236a82a0093a5e33f40423d5ba8d4266f7092c3ba43b62"},
        {2, 55, "6b91691da813ead15970079b7c6e121925cf88cc3b3df5ad9dbacfc05521c0af"},
        {3, 56, "f3f11702bba683584b101f145b304a19527bef0b2ddb52053a07f95b3515d0be"},
        {4, 63, "b7ab4349e834f77efc4374549aeaa1d38065c0f2a3cea29d7c63c7e4ac775b45"},
        {5, 64, "088b92d0041649e87edab4e86aeb4a9f19c69e6dd153b9c3bd9cd2252ba3ff88"},
        {6, 65, "6582f08ade97440ba3037aa6bd10670cc6c790d964fb06339176193dc2d7650a"},
        {7, 119, "33b28236500385cbc012d3e11f4aafbd39e5aa7990ad2e70cc6f2c0f25a73276"},
        {8, 1000, "487c526705c47b0a2750bc546d2a2ab62ce0e047b792f5df2a2eb75377e21adc"},
        {9, 4097, "a1def9e8ba5b25aa9bc6d5d67e155e6b2aff240c4fa92bc48c05ae049a550272"},
    };
    for (const auto &c : buffers) EXPECT_EQ(fingerprint_text(xorshift_bytes(c.seed, c.size)), c.digest) << c.size;
}
