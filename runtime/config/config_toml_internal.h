// Pieces of the TOML reading shared by its sources: the text the TOML reader
// is given for a file, and the way from that text back to the file's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

namespace VexilCastV4::toml_detail {

// Index just past the string that starts at `at` (basic or literal, one line
// or several); a one-line string ends at its line's end even when unclosed.
std::size_t skip_string(std::string_view text, std::size_t at);

// The reader reads, for each value and key, the whole line it stands on and
// every line above it that looks like a comment. What a file says is handed
// to it in a text where that costs little: comments blanked (their lines
// kept) and a line break after each comma of an array that has more on its
// line. What no text can make short, the lines of inline tables and values
// deep inside lists, is measured for the bounds.
struct ReaderText {
    std::string text;                 // what the reader is given
    std::vector<std::size_t> breaks;  // offsets in the file before which a line break was added
    bool same = true;                 // the text is the file's own
    // Keys and values times the bytes the reader reads again for each, on
    // lines longer than SHORT_LINE_BYTES; the line costing most.
    std::uint64_t line_reads = 0;
    std::uint64_t worst_reads = 0;
    std::size_t worst_line = 0, worst_items = 0, worst_bytes = 0;
    // Copies the reader makes of values inside arrays and inline tables, one
    // per level around each (tables and long strings weigh more).
    std::uint64_t copies = 0;
    std::size_t nested_values = 0, deepest = 0;
};

ReaderText reader_text(std::string_view file);

// Why the reader would take too long on a file however it is written, or nothing.
std::optional<std::string> reader_text_problem(const ReaderText &reader);

// Points every value of a document read from `reader.text` at its place in
// `file`, so later messages and spans tell the file's own lines and offsets.
void point_into_file(toml::value &doc, const ReaderText &reader, std::string_view file, const std::string &name);

// A message of the reader about `reader.text` as it reads for the file: each
// line it quotes is the file's line with its number, its marks moved to the
// file's columns.
std::string message_in_file(const std::string &message, const ReaderText &reader, std::string_view file);

// Where a reader's error stands, in the file.
toml::source_location location_in_file(const toml::source_location &where, const ReaderText &reader,
                                       std::string_view file);

}  // namespace VexilCastV4::toml_detail
