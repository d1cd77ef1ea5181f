/*
 * Checks and parses the small text formats used by mod packages: ids, versions, version
 * requirements, hex bytes, digests and option values. Failure shows in a bool result or, for
 * versions, in a `valid` flag; an out parameter may already have changed by then, so callers test
 * the result first. valid_option_value picks a checker by option type, and read_conditions puts
 * each required value through it, so a condition can only ask for a value its option accepts.
 * Nothing is remembered between calls.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "mod_packages.h"
#include "mod_packages_toml.h"

namespace VexilCastV4 {

namespace {

// A plain range test, which unlike std::isdigit is also defined for negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only, at least one, within the signed 64-bit range.
bool parse_version_component(std::string_view text, std::int64_t &out) {
    if (text.empty()) return false;
    // from_chars would accept a leading minus sign, so anything but digits is refused before it
    // runs.
    for (char c : text)
        if (!is_digit(c)) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

int compare_bytes(std::string_view a, std::string_view b) {
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

template <typename T>
int compare_numbers(T a, T b) {
    // Compares instead of subtracting, because the difference of two 64-bit numbers can overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// 1 to 3 digits without a leading zero, within [1, max].
bool parse_input_number(std::string_view text, int max, int &out) {
    // Three digits at most also keep the sum below 1000, so the int cannot overflow.
    if (text.empty() || text.size() > 3 || text[0] < '1' || text[0] > '9') return false;
    int value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    // Stored before the range check: 512 against a max of 511 leaves 512 in `out` and returns
    // false.
    out = value;
    return value <= max;
}

// Reads one binding by its prefix. Matching is case-sensitive and blanks are not trimmed, so
// "key:65" passes while "Key:65" and " key:65" fail.
bool parse_binding_token(std::string_view token, bool allow_wheel, ModBindingInput &out) {
    if (token.empty() || token.size() > 23) return false;
    if (token == "none") {
        out = {ModBindingKind::none, 0};
        return true;
    }
    if (token == "wheel:up" || token == "wheel:down") {
        out = {ModBindingKind::wheel, token == "wheel:up" ? 1 : -1};
        // The wheel token is decoded even where it is not allowed; the result alone tells the
        // caller to discard it.
        return allow_wheel;
    }
    if (token.starts_with("key:")) {
        out.kind = ModBindingKind::key;
        return parse_input_number(token.substr(4), 511, out.value);
    }
    if (token.starts_with("mouse:")) {
        out.kind = ModBindingKind::mouse;
        return parse_input_number(token.substr(6), 5, out.value);
    }
    return false;
}

bool valid_decimal(const ModOption &option, std::string_view text) {
    // The word is a value only for an option whose own default is that word; elsewhere it is
    // refused like other text.
    if (text == "default") return option.default_value == "default";
    // Requiring a digit first keeps out what strtod would otherwise take: leading blanks, signs,
    // "inf" and "nan".
    if (text.empty() || text.size() > 32 || !is_digit(text[0])) return false;
    const std::string copy(text);  // strtod needs the terminator
    char *end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5x" is caught by the end pointer;
    // "1e999" overflows to infinity and is caught by isfinite.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return false;
    return value >= static_cast<double>(option.min) && value <= static_cast<double>(option.max);
}

// Accepts values that lie a whole number of steps above min. With min -10 and step 5, the value 5
// is at distance 15 and passes, while 7 is at distance 17 and fails. A step below 1 is refused
// first, which also prevents a division by zero.
bool valid_integer(const ModOption &option, std::string_view text) {
    std::int64_t value = 0;
    if (!parse_canonical_int64(text, value) || value < option.min || value > option.max || option.step < 1)
        return false;
    // The distance from min always fits unsigned, even across the whole range.
    const std::uint64_t distance = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(option.min);
    return distance % static_cast<std::uint64_t>(option.step) == 0;
}

const ModOption *find_in(const std::vector<ModOption> &options, const std::string &feature, const std::string &id) {
    for (const ModOption &option : options)
        if (option.feature == feature && option.id == id) return &option;
    return nullptr;
}

}  // namespace

bool valid_id(std::string_view text) {
    if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
    for (char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

// Splits at the first dash, so "1.2.0-rc-1" has the core "1.2.0" and the prerelease "rc-1". The
// core needs exactly two dots and three numeric parts. When `valid` is false some fields may still
// be filled, so they mean nothing until it has been checked.
ModSemver parse_semver(std::string_view text) {
    ModSemver version;
    std::string_view core = text;
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        core = text.substr(0, dash);
        version.prerelease = std::string(text.substr(dash + 1));
    }
    const std::size_t first = core.find('.');
    if (first == std::string_view::npos) return version;
    const std::size_t second = core.find('.', first + 1);
    if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos) return version;
    version.valid = parse_version_component(core.substr(0, first), version.major) &&
                    parse_version_component(core.substr(first + 1, second - first - 1), version.minor) &&
                    parse_version_component(core.substr(second + 1), version.patch);
    return version;
}

int compare_semver(std::string_view a, std::string_view b) {
    const ModSemver left = parse_semver(a);
    const ModSemver right = parse_semver(b);
    // Without two parsed versions there are no numbers to compare, so the whole texts are ordered
    // by bytes instead.
    if (!left.valid || !right.valid) return compare_bytes(a, b);
    if (const int order = compare_numbers(left.major, right.major)) return order;
    if (const int order = compare_numbers(left.minor, right.minor)) return order;
    if (const int order = compare_numbers(left.patch, right.patch)) return order;
    // With equal numbers a prerelease ranks below its release: 1.0.0-rc comes before 1.0.0.
    if (left.prerelease.empty() != right.prerelease.empty()) return left.prerelease.empty() ? 1 : -1;
    return compare_bytes(left.prerelease, right.prerelease);
}

bool version_satisfies(std::string_view version, std::string_view requirement) {
    if (requirement.empty() || requirement == "*") return true;
    // The two-character operators must be tried before ">" and "<"; otherwise ">=1.0.0" would be
    // read as ">" followed by "=1.0.0".
    if (requirement.starts_with(">=")) return compare_semver(version, requirement.substr(2)) >= 0;
    if (requirement.starts_with("<=")) return compare_semver(version, requirement.substr(2)) <= 0;
    if (requirement.starts_with(">")) return compare_semver(version, requirement.substr(1)) > 0;
    if (requirement.starts_with("<")) return compare_semver(version, requirement.substr(1)) < 0;
    if (requirement.starts_with("^")) {
        const std::string_view base = requirement.substr(1);
        const ModSemver have = parse_semver(version);
        const ModSemver want = parse_semver(base);
        // Same major number and not older than the base: "^1.2.0" accepts 1.9.0 but refuses 1.1.0
        // and 2.0.0.
        return have.valid && want.valid && have.major == want.major && compare_semver(version, base) >= 0;
    }
    return version == requirement;
}

bool valid_package_version(std::string_view text) {
    const ModSemver version = parse_semver(text);
    if (!version.valid || text == "." || text == "..") return false;
    // parse_semver takes any text after the dash, so the allowed characters are enforced here:
    // "1.0.0-rc.1" passes, "1.0.0-rc_1" does not.
    for (char c : version.prerelease) {
        const bool allowed = is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

bool parse_canonical_int64(std::string_view text, std::int64_t &out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    // The round trip leaves one spelling per number: "007" and "-0" parse but print as "7" and
    // "0", so they are refused.
    return text == std::to_string(out);
}

// Pairs digits across separators, since `high` survives a skipped character: "0a_FF" and "0 aFF"
// both give the bytes 0a ff. Empty text succeeds with no bytes. On failure `out` keeps the bytes
// decoded so far.
bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t> &out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == '_' || c == ' ' || (c >= '\t' && c <= '\r')) continue;
        int nibble;
        if (is_digit(c)) {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else {
            return false;
        }
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    // A pending high nibble means an odd number of digits.
    return high < 0;
}

bool valid_sha256_text(std::string_view text) {
    if (text.size() != 64) return false;
    // Lowercase only, so equal digests are also equal as text.
    for (char c : text)
        if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

bool parse_binding_list(std::string_view text, bool allow_wheel, ModBindingInput (&out)[kModBindingInputs],
                        int &count) {
    count = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        // The count is tested first so that out[count] stays inside the array. Without a comma
        // substr takes the rest of the text, and a trailing comma leaves an empty token, which is
        // refused.
        if (count == kModBindingInputs || !parse_binding_token(text.substr(0, comma), allow_wheel, out[count]))
            return false;
        ++count;
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

bool valid_option_value(const ModOption &option, std::string_view text) {
    switch (option.type) {
        case ModOptionType::boolean: return text == "true" || text == "false";
        case ModOptionType::choice:
            for (const auto &choice : option.choices)
                if (choice.first == text) return true;
            return false;
        case ModOptionType::integer: return valid_integer(option, text);
        case ModOptionType::decimal: return valid_decimal(option, text);
        case ModOptionType::binding: {
            ModBindingInput inputs[kModBindingInputs];
            int count = 0;
            return parse_binding_list(text, option.allow_wheel, inputs, count);
        }
    }
    return false;
}

bool option_range_fits_encoding(std::int64_t min, std::int64_t max, ModValueEncoding encoding, std::int64_t addend) {
    std::int64_t low = 0, high = 0;
    // Checks both ends of the range after adding the addend: with min 0 and addend -1 the low end
    // becomes -1, which is refused because encoded values are unsigned.
    if (__builtin_add_overflow(min, addend, &low) || __builtin_add_overflow(max, addend, &high)) return false;
    if (low < 0) return false;
    return static_cast<std::uint64_t>(high) <= value_encoding_max(encoding);
}

void read_conditions(const toml::value &table, const std::vector<ModOption> &options, const std::string &feature,
                     ModConditions &conditions, const std::string &record_name) {
    conditions.clear();
    const auto text_or_empty = [&](const char *key) {
        return table.contains(key) ? toml::get<std::string>(table.at(key)) : std::string();
    };
    const std::string when_option = text_or_empty("when_option");
    const std::string when_value = text_or_empty("when_value");
    if (when_option.empty() != when_value.empty())
        throw std::runtime_error(record_name + " condition requires both when_option and when_value");
    if (!when_option.empty()) conditions[when_option] = when_value;
    if (table.contains("when")) {
        for (const auto &[id, value] : toml::get<toml::table>(table.at("when"))) {
            const std::string required = toml::get<std::string>(value);
            const auto [entry, inserted] = conditions.emplace(id, required);
            // Naming an option in both forms is fine as long as they agree; a different value
            // would make the condition impossible to meet.
            if (!inserted && entry->second != required)
                throw std::runtime_error(record_name + " has conflicting conditions for " + id);
        }
    }
    // Checked after the merge, so both ways of writing a condition pass through the same tests.
    for (const auto &[id, value] : conditions) {
        const ModOption *option = find_in(options, feature, id);
        if (option == nullptr) throw std::runtime_error(record_name + " references unknown option");
        if (!valid_option_value(*option, value))
            throw std::runtime_error(record_name + " condition has invalid option value");
    }
}

}  // namespace VexilCastV4
