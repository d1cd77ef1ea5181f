#include "config_toml.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bounded_file.h"
#include "config_paths.h"
#include "plat_sanitizers.h"
#include "plat_thread.h"

namespace VexilCastV4 {

std::size_t utf8_invalid_offset(std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return i;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= size) return i;  // cut short by the end
            const unsigned char c = bytes[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return i;
        }
        i += length;
    }
    return std::string_view::npos;
}

namespace psx_path {

std::string utf8(const std::filesystem::path &path) {
    const std::string &bytes = path.native();
    if (utf8_invalid_offset(bytes) == std::string_view::npos) return bytes;
    std::string shown;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t bad = utf8_invalid_offset(rest);
        if (bad == std::string_view::npos) {
            shown += rest;
            break;
        }
        shown += rest.substr(0, bad);
        shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(rest[bad]));
        rest.remove_prefix(bad + 1);
    }
    throw Utf8Error(fmt::format("{}: path is not valid UTF-8", shown));
}

}  // namespace psx_path

namespace {

// Index just past the string that starts at `at` (basic or literal, one line
// or several); a one-line string ends at its line's end even when unclosed.
std::size_t skip_string(std::string_view text, std::size_t at) {
    const char quote = text[at];
    const bool escapes = quote == '"';
    const std::size_t n = text.size();
    if (text.substr(at, 3) == std::string(3, quote)) {
        std::size_t i = at + 3;
        while (i < n) {
            if (escapes && text[i] == '\\') {
                i += 2;
            } else if (text.substr(i, 3) == std::string(3, quote)) {
                i += 3;
                while (i < n && text[i] == quote) ++i;  // up to two quotes may end the content
                return i;
            } else {
                ++i;
            }
        }
        return n;
    }
    std::size_t i = at + 1;
    while (i < n && text[i] != '\n') {
        if (escapes && text[i] == '\\') {
            i += 2;
            continue;
        }
        if (text[i++] == quote) return i;
    }
    return std::min(i, n);
}

// The reader's stack per level of nesting, measured at about 3.5 KiB (10 KiB
// unoptimised, 15 KiB under the address sanitizer) for inline tables, the
// costliest; the base holds the reader's own frames. Only the pages used
// are ever backed by memory.
#ifdef PLAT_UNDER_ASAN
constexpr std::size_t TOML_PARSE_STACK_PER_LEVEL = std::size_t(48) << 10;
#else
constexpr std::size_t TOML_PARSE_STACK_PER_LEVEL = std::size_t(16) << 10;
#endif
constexpr std::size_t TOML_PARSE_STACK_BASE = std::size_t(512) << 10;

struct OpenLevel {
    char close;           // ']' of an array or '}' of an inline table
    std::size_t outside;  // the depth of the containers around it
};

}  // namespace

std::size_t toml_nesting_depth(std::string_view text, std::size_t limit) {
    enum class Place { key, header, value, rest };
    std::vector<OpenLevel> open;
    Place place = Place::key;
    bool key_started = false;
    bool array_header = false;
    std::size_t table_depth = 0;  // of the table the last header opened
    std::size_t base = 0;         // of the table a key is read in
    std::size_t parts = 1;        // of the key or header being read
    std::size_t current = 0;      // containers around the value being read
    std::size_t deepest = 0;
    const auto reaches = [&](std::size_t depth) {
        deepest = std::max(deepest, depth);
        return deepest > limit;
    };
    const auto start_key = [&](std::size_t table) {
        place = Place::key;
        key_started = false;
        base = table;
        parts = 1;
    };
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            key_started = true;
            i = skip_string(text, i);
            continue;
        }
        if (c == '#') {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        ++i;
        if (c == '\n') {
            if (open.empty()) start_key(table_depth);
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        switch (place) {
            case Place::key:
                if (c == '[' && !key_started && open.empty()) {
                    place = Place::header;
                    array_header = i < n && text[i] == '[';
                    if (array_header) ++i;
                    parts = 1;
                } else if (c == '.') {
                    ++parts;
                } else if (c == '=') {
                    current = base + parts - 1;
                    if (reaches(current)) return limit + 1;
                    place = Place::value;
                } else if (c == '}' && !open.empty() && open.back().close == '}') {
                    current = open.back().outside;
                    open.pop_back();
                    place = Place::value;
                }
                key_started = true;
                break;
            case Place::header:
                if (c == '.') {
                    ++parts;
                } else if (c == ']') {
                    table_depth = parts + (array_header ? 1 : 0);
                    if (reaches(table_depth)) return limit + 1;
                    place = Place::rest;
                }
                break;
            case Place::value:
                if (c == '[' || c == '{') {
                    open.push_back({c == '[' ? ']' : '}', current});
                    if (reaches(++current)) return limit + 1;
                    if (c == '{') start_key(current);
                } else if ((c == ']' || c == '}') && !open.empty() && open.back().close == c) {
                    current = open.back().outside;
                    open.pop_back();
                } else if (c == ',' && !open.empty() && open.back().close == '}') {
                    start_key(open.back().outside + 1);
                }
                break;
            case Place::rest: break;
        }
    }
    return deepest;
}

namespace {

// What the TOML reader costs on this machine (in nanoseconds, measured a
// little above its worst): every byte is read through its combinators; each
// key and each container builds regions and error texts of the alternatives
// it tries; and for each value or key it reads the whole line the value is on
// again (for comments beside it, and in the texts of the alternatives that
// fail), which makes a long line of many values cost the square of its length.
constexpr std::uint64_t TOML_COST_PER_BYTE = 250;
constexpr std::uint64_t TOML_COST_PER_KEY = 16000;        // '=' and its value
constexpr std::uint64_t TOML_COST_PER_CONTAINER = 16000;  // '[' or '{'
constexpr std::uint64_t TOML_COST_PER_ITEM = 4000;        // ','
constexpr std::uint64_t TOML_COST_PER_DOT = 15000;        // a part of a dotted key
constexpr std::uint64_t TOML_COST_PER_HEADER = 32000;     // '[' at the start of a line
constexpr std::uint64_t TOML_COST_PER_STRING_LINE = 5000; // a line of a multi-line string
// Each array and inline table copies what it holds on its way out, so a value
// is copied once for each level around it (a table costs the most).
constexpr std::uint64_t TOML_COST_PER_COPY = 60;
constexpr std::uint64_t TOML_COST_PER_TABLE_COPY = 700;
constexpr std::uint64_t TOML_COST_PER_KEY_LINE_BYTE = 4;
constexpr std::uint64_t TOML_COST_PER_ITEM_LINE_BYTE = 1;

struct ReadCost {
    std::uint64_t bytes = 0, items = 0, lines = 0, copies = 0;  // the parts, in ns
    std::size_t keys_and_values = 0;
    std::size_t nested_values = 0, deepest = 0;  // values inside arrays and inline tables
    std::size_t worst_line = 0, worst_line_items = 0, worst_line_bytes = 0;
    std::uint64_t worst_line_cost = 0;
};

ReadCost toml_read_cost(std::string_view text) {
    ReadCost cost;
    const std::size_t n = text.size();
    cost.bytes = std::uint64_t(n) * TOML_COST_PER_BYTE;
    std::size_t line_start = 0, line_number = 1, keys = 0, others = 0;
    bool line_blank = true;
    bool in_key = true;       // between a key's start and its '='
    std::vector<char> open;   // '[' and '{' of the arrays and inline tables open
    const auto end_line = [&](std::size_t end) {
        const std::uint64_t length = end - line_start;
        const std::uint64_t line_cost =
            length * (keys * TOML_COST_PER_KEY_LINE_BYTE + others * TOML_COST_PER_ITEM_LINE_BYTE);
        cost.lines += line_cost;
        if (line_cost > cost.worst_line_cost) {
            cost.worst_line_cost = line_cost;
            cost.worst_line = line_number;
            cost.worst_line_items = keys + others;
            cost.worst_line_bytes = std::size_t(length);
        }
        keys = others = 0;
        line_blank = true;
        if (open.empty()) in_key = true;
    };
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const std::size_t after = skip_string(text, i);
            // A string over several lines ends the line it starts on.
            const std::size_t first_break = text.find('\n', i);
            if (first_break < after) {
                end_line(first_break);
                const std::size_t last_break = text.rfind('\n', after - 1);
                const std::size_t breaks =
                    std::size_t(std::count(text.begin() + first_break, text.begin() + last_break + 1, '\n'));
                line_number += breaks;
                cost.items += breaks * TOML_COST_PER_STRING_LINE;
                cost.keys_and_values += breaks;
                line_start = last_break + 1;
            }
            i = after;
            continue;
        }
        if (c == '#') {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        if (c == '\n') {
            end_line(i);
            ++line_number;
            line_start = i + 1;
        } else if (c == '=') {
            in_key = false;
            ++keys;
            cost.items += TOML_COST_PER_KEY;
            ++cost.keys_and_values;
        } else if (c == '[' && line_blank && open.empty()) {
            ++others;
            cost.items += TOML_COST_PER_HEADER;
            ++cost.keys_and_values;
            in_key = true;
            if (i + 1 < n && text[i + 1] == '[') ++i;
        } else if (c == '[' || c == '{') {
            ++others;
            cost.items += TOML_COST_PER_CONTAINER;
            ++cost.keys_and_values;
            open.push_back(c);
            in_key = c == '{';
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
        } else if (c == '.') {
            if (in_key) cost.items += TOML_COST_PER_DOT;
        } else if (c == ',') {
            if (!open.empty() && open.back() == '{') in_key = true;
            ++others;
            cost.items += TOML_COST_PER_ITEM;
            ++cost.keys_and_values;
        }
        if (!open.empty() && (c == '=' || c == ',' || c == '[' || c == '{')) {
            // '[' and '{' are counted once open, at the depth of what they hold.
            const std::size_t depth = open.size() - ((c == '[' || c == '{') ? 1 : 0);
            cost.copies += depth * (c == '{' ? TOML_COST_PER_TABLE_COPY : TOML_COST_PER_COPY);
            ++cost.nested_values;
            cost.deepest = std::max(cost.deepest, open.size());
        }
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') line_blank = false;
        ++i;
    }
    end_line(n);
    return cost;
}

// Why the reader would take too long on `text`, naming the largest part.
std::optional<std::string> cost_problem(std::string_view text) {
    const ReadCost cost = toml_read_cost(text);
    const std::uint64_t total = cost.bytes + cost.items + cost.lines + cost.copies;
    if (total <= TOML_MAX_READ_NANOSECONDS) return std::nullopt;
    std::string what;
    if (cost.copies >= cost.items && cost.copies >= cost.bytes && cost.copies >= cost.lines)
        what = fmt::format("it holds {} values in arrays and inline tables nested up to {} deep, and the reader "
                           "copies each value once for every level around it",
                           cost.nested_values, cost.deepest);
    else if (cost.lines >= cost.items && cost.lines >= cost.bytes)
        what = fmt::format("line {} holds {} values and keys in {} bytes, and the reader reads the whole line again "
                           "for each (split it over lines)",
                           cost.worst_line, cost.worst_line_items, cost.worst_line_bytes);
    else if (cost.items >= cost.bytes)
        what = fmt::format("it holds {} values, keys, tables and lines of strings", cost.keys_and_values);
    else
        what = fmt::format("it holds {} bytes", text.size());
    return fmt::format("is too large for the TOML reader to read at once: {} (about {} ms of reading, at most {} ms)",
                       what, total / 1000000, TOML_MAX_READ_NANOSECONDS / 1000000);
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> toml_value_span(const toml::value &value) {
    const auto *where = dynamic_cast<const toml::detail::region *>(toml::detail::get_region(value));
    if (!where) return std::nullopt;
    return std::pair<std::size_t, std::size_t>(std::size_t(where->first() - where->begin()),
                                               std::size_t(where->last() - where->begin()));
}

TomlRefusedError::TomlRefusedError(const std::string &name, std::string reason)
    : std::runtime_error(name + ": " + reason), reason_(std::move(reason)) {}

TomlEncodingError::TomlEncodingError(const std::string &name, std::string reason)
    : std::runtime_error(name + ": " + reason), reason_(std::move(reason)) {}

namespace {

// What is checked of a text before it is parsed, UTF-8 and then nesting:
// the reason, as the refusal or encoding error states it. `bad_byte` gets
// the offset of an encoding error, `depth` the nesting of a text that passes.
std::optional<std::string> unparsed_problem(std::string_view text, std::size_t *bad_byte, std::size_t *depth) {
    *bad_byte = utf8_invalid_offset(text);
    if (*bad_byte != std::string_view::npos)
        return fmt::format("invalid UTF-8 at byte offset {} (TOML files must be UTF-8)", *bad_byte);
    *depth = toml_nesting_depth(text, TOML_MAX_NESTING);
    if (*depth > TOML_MAX_NESTING) return fmt::format("is nested deeper than {} levels", TOML_MAX_NESTING);
    return cost_problem(text);
}

}  // namespace

std::optional<std::string> toml_text_refusal(std::string_view text, std::size_t max_bytes) {
    // The bounded reader's own words for a file over its bound.
    if (text.size() > max_bytes) return fmt::format("is larger than {} bytes", max_bytes);
    std::size_t bad_byte = 0, depth = 0;
    const std::optional<std::string> problem = unparsed_problem(text, &bad_byte, &depth);
    if (problem && bad_byte != std::string_view::npos) return "has " + *problem;
    return problem;
}

std::size_t toml_parse_stack_bytes(std::size_t depth) {
    return TOML_PARSE_STACK_BASE + std::min(depth, TOML_MAX_NESTING) * TOML_PARSE_STACK_PER_LEVEL;
}

namespace {

// The lowest address the calling thread's stack may reach by a
// TomlParseStackScope, or 0.
thread_local std::uintptr_t parse_stack_floor = 0;

std::uintptr_t stack_here() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

}  // namespace

TomlParseStackScope::TomlParseStackScope(std::size_t bytes) : previous_(parse_stack_floor) {
    const std::uintptr_t here = stack_here();
    parse_stack_floor = here > bytes ? here - bytes : 0;
}

TomlParseStackScope::~TomlParseStackScope() { parse_stack_floor = previous_; }

toml::value parse_toml_file(const std::filesystem::path &path, std::size_t max_bytes) {
    const std::string name = path_to_utf8(path);
    std::string text, reason;
    if (psx::read_bounded_file(path, max_bytes, text, &reason) != psx::FileRead::ok)
        throw TomlRefusedError(name, reason);
    return parse_toml_text(text, name);
}

toml::value parse_toml_text(std::string_view text, const std::string &name) {
    std::size_t bad_byte = 0, depth = 0;
    if (const std::optional<std::string> problem = unparsed_problem(text, &bad_byte, &depth)) {
        if (bad_byte != std::string_view::npos) throw TomlEncodingError(name, *problem);
        throw TomlRefusedError(name, *problem);
    }
    // The reader takes several kilobytes of stack per level of inline tables:
    // a bounded nesting still needs more than a thread's usual stack.
    struct Parse {
        std::string_view text;
        const std::string &name;
        toml::value doc;
        std::exception_ptr failure;
    } parse{text, name, {}, {}};
    const auto run = [](void *arg) {
        Parse &p = *static_cast<Parse *>(arg);
        try {
            std::istringstream stream{std::string(p.text)};
            p.doc = toml::parse(stream, p.name);
        } catch (...) {
            p.failure = std::current_exception();
        }
    };
    const std::size_t stack = toml_parse_stack_bytes(depth);
    const std::uintptr_t here = stack_here();
    if (parse_stack_floor && here > parse_stack_floor && here - parse_stack_floor >= stack) {
        run(&parse);
    } else if (!plat_run_on_stack(stack, run, &parse)) {
        // No thread to be had (no memory or no thread left for one): this
        // thread reads it when its stack holds what the nesting needs.
        if (plat_stack_room() < stack)
            throw TomlNoThreadError(fmt::format(
                "{}: not read: no thread with a {} KiB stack could be made to read it on, and this thread's stack "
                "has less room",
                name, stack >> 10));
        run(&parse);
    }
    if (parse.failure) std::rethrow_exception(parse.failure);
    return std::move(parse.doc);
}

}  // namespace VexilCastV4
