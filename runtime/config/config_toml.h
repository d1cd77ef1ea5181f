// Every TOML file we read goes through here: only a regular file within the
// size bound of its kind is read; the bytes are checked for valid UTF-8,
// because the TOML reader reads past its buffer on some invalid sequences
// inside literal strings; and the nesting is bounded, because the TOML reader
// recurses once per level of arrays and inline tables and what it builds is
// freed by recursion per level of tables. The reader is then given a text of
// the file that it reads in time in proportion to its size, and what it says
// is told in the file's own lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <toml.hpp>

namespace VexilCastV4 {

// Offset of the first byte that does not start a valid UTF-8 sequence
// (overlong forms, surrogates, code points above U+10FFFF, stray or missing
// continuation bytes), or npos when the whole text is valid.
std::size_t utf8_invalid_offset(std::string_view text);

namespace psx_path {

// Thrown for a path whose bytes are not UTF-8; the message shows the path
// with each byte that breaks the check as \xNN.
struct Utf8Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A path's text as stored in state.toml and shown in messages: its bytes,
// which must be UTF-8 (the empty path gives the empty text).
std::string utf8(const std::filesystem::path &path);

}  // namespace psx_path

// Thrown for a file that is not UTF-8; the message is "<file>: <reason>",
// the reason naming the offset.
struct TomlEncodingError : std::runtime_error {
    TomlEncodingError(const std::string &name, std::string reason);
    const std::string &reason() const { return reason_; }

private:
    std::string reason_;
};

// Thrown for a file refused before its text is parsed: not a regular file,
// larger than its bound, nested too deep, past the reading bounds above or
// unreadable. The message is
// "<file>: <reason>"; `reason()` is the part after the file.
struct TomlRefusedError : std::runtime_error {
    TomlRefusedError(const std::string &name, std::string reason);
    const std::string &reason() const { return reason_; }

private:
    std::string reason_;
};

// Thrown when a text could not be parsed for want of a thread with the stack
// its nesting needs: the program's failure, not the file's.
struct TomlNoThreadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Size bounds by kind of file: far above what a real file of the kind holds,
// low enough that a wrong file is refused at once. A settings.toml may carry
// many keys this version does not know, so it is bounded like game.toml.
inline constexpr std::size_t TOML_SETTINGS_MAX_BYTES = std::size_t(16) << 20;
inline constexpr std::size_t TOML_GAME_MAX_BYTES = std::size_t(16) << 20;
inline constexpr std::size_t TOML_TEXT_TABLE_MAX_BYTES = std::size_t(16) << 20;  // text translation tables
inline constexpr std::size_t TOML_MANIFEST_MAX_BYTES = std::size_t(4) << 20;     // manifest.toml
inline constexpr std::size_t TOML_MOD_STATE_MAX_BYTES = std::size_t(4) << 20;    // mods/state.toml
// game_options.toml, BIOS profiles, regional catalogs and records, pack declarations.
inline constexpr std::size_t TOML_SMALL_MAX_BYTES = std::size_t(1) << 20;

// The deepest nesting read: tables, arrays and inline tables, dotted keys
// and headers counted together.
inline constexpr std::size_t TOML_MAX_NESTING = 1000;

// The TOML reader reads, for each key and value, the whole line it stands on
// and the comment lines above it, and copies each value once for every array
// and inline table around it. It is handed each file with its comments
// blanked and its arrays one element a line, which makes every file it reads
// cost time in proportion to its size, but for two shapes no text can make
// short, bounded here far above any real file (at most a second or so of
// reading; under the sanitizers some forty times that):
// keys and values times the bytes read again for each on lines that cannot
// be split (an inline table stays on one line: some 2,300 short keys in one),
// and copies of values past the fourth level of arrays and inline tables
// (20,000 values 500 levels deep).
inline constexpr std::uint64_t TOML_MAX_LINE_READS = std::uint64_t(1) << 27;
inline constexpr std::uint64_t TOML_MAX_NESTED_COPIES = std::uint64_t(1) << 23;

// How deep `text` nests (each table, array and inline table one level, each
// part of a dotted key or header one level), counted without parsing and
// outside strings and comments; a count above `limit` stops at limit + 1.
std::size_t toml_nesting_depth(std::string_view text, std::size_t limit);

// Why a file holding `text` would be refused unparsed by parse_toml_file with
// `max_bytes` (larger, not UTF-8, nested too deep, past the bounds above), in
// the reader's words; a writer checks what it would write with the bound its
// reader uses.
std::optional<std::string> toml_text_refusal(std::string_view text, std::size_t max_bytes);

// The stack a parse of a text nested `depth` levels deep is given.
std::size_t toml_parse_stack_bytes(std::size_t depth);

// While it lives, tells the reader that the calling thread's stack holds
// `bytes` below where it was made: a parse that needs no more runs on this
// thread instead of on one made for it. For a thread made with a large stack
// that reads many texts.
class TomlParseStackScope {
public:
    explicit TomlParseStackScope(std::size_t bytes);
    ~TomlParseStackScope();
    TomlParseStackScope(const TomlParseStackScope &) = delete;
    TomlParseStackScope &operator=(const TomlParseStackScope &) = delete;

private:
    std::uintptr_t previous_;
};

// Reads and parses a whole TOML file of at most `max_bytes`. Throws
// TomlRefusedError for a file that is missing, not a regular file, too large,
// unreadable, nested too deep or past the reading bounds, TomlEncodingError
// for invalid UTF-8, TomlNoThreadError when it could not be parsed for want of
// stack, and the TOML reader's own errors for bad syntax, which name the file's
// own line, by its number, as every later message about a value does.
toml::value parse_toml_file(const std::filesystem::path &path, std::size_t max_bytes);

// Where a parsed value stands in the text it was read from: [first, last)
// byte offsets into that text as given, or nullopt for a value the reader
// made itself (a table that only dotted keys or deeper headers open).
std::optional<std::pair<std::size_t, std::size_t>> toml_value_span(const toml::value &value);

// Why the file NAME could not be read, on one line starting with its name: a
// refusal as it was given, the reader's error with its message's first line
// and the number and text of the file's line it stands on.
std::string toml_failure_line(const std::string &name, const std::exception &failure);

// The same for text already in memory; NAME stands for the file in messages.
// Only this library's own source instantiates the TOML reader's parser, the
// costliest template of all to compile.
toml::value parse_toml_text(std::string_view text, const std::string &name);

}  // namespace VexilCastV4
