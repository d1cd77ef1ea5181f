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
#include "config_toml_internal.h"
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
            i = toml_detail::skip_string(text, i);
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

std::optional<std::pair<std::size_t, std::size_t>> toml_value_span(const toml::value &value) {
    const auto *where = dynamic_cast<const toml::detail::region *>(toml::detail::get_region(value));
    if (!where) return std::nullopt;
    return std::pair<std::size_t, std::size_t>(std::size_t(where->first() - where->begin()),
                                               std::size_t(where->last() - where->begin()));
}

std::string toml_failure_line(const std::string &name, const std::exception &failure) {
    std::string line;
    if (const auto *error = dynamic_cast<const toml::exception *>(&failure)) {
        std::string what = error->what();
        what = what.substr(0, what.find('\n'));
        if (what.starts_with("[error] ")) what.erase(0, 8);
        // The reader's own function name leads its messages.
        if (const std::size_t colon = what.find(": "); what.starts_with("toml::") && colon != std::string::npos)
            what.erase(0, colon + 2);
        if (what.ends_with('.')) what.pop_back();
        std::string text = error->location().line_str();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // A line of thousands of values is cut, on a character's first byte.
        constexpr std::size_t SHOWN = 200;
        if (text.size() > SHOWN) {
            std::size_t cut = SHOWN;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            text = text.substr(0, cut) + "\u2026";
        }
        line = fmt::format("{}: TOML {} on line {}, {}: {}", name,
                           dynamic_cast<const toml::syntax_error *>(error) ? "syntax error" : "error",
                           error->location().line(), what, text);
    } else {
        line = failure.what();
        if (!line.starts_with(name + ": ")) line = name + ": " + line;
    }
    for (char &c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

TomlRefusedError::TomlRefusedError(const std::string &name, std::string reason)
    : std::runtime_error(name + ": " + reason), reason_(std::move(reason)) {}

TomlEncodingError::TomlEncodingError(const std::string &name, std::string reason)
    : std::runtime_error(name + ": " + reason), reason_(std::move(reason)) {}

namespace {

// What is checked of a text before it is parsed, UTF-8, nesting and then the
// reading bounds of the text the reader is given, which `reader` gets: the
// reason, as the refusal or encoding error states it. `bad_byte` gets the
// offset of an encoding error, `depth` the nesting of a text that passes.
std::optional<std::string> unparsed_problem(std::string_view text, std::size_t *bad_byte, std::size_t *depth,
                                            toml_detail::ReaderText *reader) {
    *bad_byte = utf8_invalid_offset(text);
    if (*bad_byte != std::string_view::npos)
        return fmt::format("invalid UTF-8 at byte offset {} (TOML files must be UTF-8)", *bad_byte);
    *depth = toml_nesting_depth(text, TOML_MAX_NESTING);
    if (*depth > TOML_MAX_NESTING) return fmt::format("is nested deeper than {} levels", TOML_MAX_NESTING);
    *reader = toml_detail::reader_text(text);
    return toml_detail::reader_text_problem(*reader);
}

}  // namespace

std::optional<std::string> toml_text_refusal(std::string_view text, std::size_t max_bytes) {
    // The bounded reader's own words for a file over its bound.
    if (text.size() > max_bytes) return fmt::format("is larger than {} bytes", max_bytes);
    std::size_t bad_byte = 0, depth = 0;
    toml_detail::ReaderText reader;
    const std::optional<std::string> problem = unparsed_problem(text, &bad_byte, &depth, &reader);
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
    toml_detail::ReaderText reader;
    if (const std::optional<std::string> problem = unparsed_problem(text, &bad_byte, &depth, &reader)) {
        if (bad_byte != std::string_view::npos) throw TomlEncodingError(name, *problem);
        throw TomlRefusedError(name, *problem);
    }
    // The reader takes several kilobytes of stack per level of inline tables:
    // a bounded nesting still needs more than a thread's usual stack.
    struct Parse {
        std::string_view file;
        const toml_detail::ReaderText &reader;
        const std::string &name;
        toml::value doc;
        std::exception_ptr failure;
    } parse{text, reader, name, {}, {}};
    const auto run = [](void *arg) {
        Parse &p = *static_cast<Parse *>(arg);
        // The reader's errors quote the lines of the text it was given: they
        // are told in the file's own lines, as the same kind of error.
        const auto in_file = [&p]<typename Error>(const Error &error) {
            p.failure = std::make_exception_ptr(
                Error(toml_detail::message_in_file(error.what(), p.reader, p.file),
                      toml_detail::location_in_file(error.location(), p.reader, p.file)));
        };
        try {
            std::istringstream stream{p.reader.text};
            p.doc = toml::parse(stream, p.name);
            toml_detail::point_into_file(p.doc, p.reader, p.file, p.name);
        } catch (const toml::syntax_error &error) {
            in_file(error);
        } catch (const toml::type_error &error) {
            in_file(error);
        } catch (const toml::internal_error &error) {
            in_file(error);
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
