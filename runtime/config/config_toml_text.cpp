#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config_toml.h"
#include "config_toml_internal.h"

namespace VexilCastV4::toml_detail {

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

namespace {

// A line up to this long costs the reader little for each value on it
// whatever it holds; past it, each key and value counts its bytes.
constexpr std::size_t SHORT_LINE_BYTES = 256;
// Levels of arrays and inline tables around a value that cost nothing more
// than reading it.
constexpr std::size_t FREE_COPY_LEVELS = 4;
// What one copy of an inline table costs the reader, in copies of a number;
// a string costs one more for each 64 bytes.
constexpr std::uint64_t TABLE_COPY_WEIGHT = 8;
constexpr std::size_t STRING_COPY_BYTES = 64;

// A byte the reader takes inside a comment: a tab, printable ASCII, and the
// bytes of UTF-8 sequences (the text is known to be valid UTF-8).
bool comment_byte(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

// Builds the reader's text in one pass, following where the file stands:
// in a key, a table header, a value, or the rest of a header's line.
class Rewriter {
public:
    explicit Rewriter(std::string_view file) : file_(file) { out_.text.reserve(file.size() + file.size() / 8); }

    ReaderText run() {
        const std::size_t n = file_.size();
        std::size_t i = 0;
        if (file_.starts_with("\xEF\xBB\xBF")) {  // a byte order mark, which the reader skips
            out_.text.append(file_.substr(0, 3));
            i = 3;
        }
        while (i < n) {
            const char c = file_[i];
            if (c == '"' || c == '\'') {
                i = string_at(i);
                continue;
            }
            if (c == '#') {
                std::size_t end = i;
                while (end < n && comment_byte(file_[end])) ++end;
                out_.text.append(end - i, ' ');
                out_.same = false;
                i = end;
                continue;
            }
            if (c == '\n') {
                newline();
                ++i;
                if (open_.empty()) start_key();
                continue;
            }
            out_.text += c;
            ++i;
            if (c == ' ' || c == '\t' || c == '\r') continue;
            switch (place_) {
                case Place::key: key_byte(c); break;
                case Place::header:
                    if (c == ']') place_ = Place::rest;
                    break;
                case Place::value: value_byte(c, i); break;
                case Place::rest: break;
            }
        }
        end_line(out_.text.size());
        return std::move(out_);
    }

private:
    enum class Place { key, header, value, rest };

    void start_key() {
        place_ = Place::key;
        key_started_ = false;
    }

    // A value begins with this byte: counted on its line, and as a copy for
    // each level around it past the free ones.
    void value_starts(std::uint64_t weight) {
        want_value_ = false;
        ++line_items_;
        const std::size_t depth = open_.size();
        if (depth == 0) return;
        ++out_.nested_values;
        out_.deepest = std::max(out_.deepest, depth);
        if (depth > FREE_COPY_LEVELS) out_.copies += weight * (depth - FREE_COPY_LEVELS);
    }

    void key_byte(char c) {
        if (c == '[' && !key_started_ && open_.empty()) {
            place_ = Place::header;
        } else if (c == '=') {
            ++line_items_;  // the key
            place_ = Place::value;
            want_value_ = true;
        } else if (c == '}' && !open_.empty() && open_.back() == '}') {
            open_.pop_back();
            place_ = Place::value;
        }
        key_started_ = true;
    }

    void value_byte(char c, std::size_t next) {
        if (c == '[' || c == '{') {
            value_starts(c == '{' ? TABLE_COPY_WEIGHT : 1);
            open_.push_back(c == '[' ? ']' : '}');
            if (c == '{') {
                start_key();
            } else {
                want_value_ = true;
            }
            return;
        }
        if ((c == ']' || c == '}') && !open_.empty() && open_.back() == c) {
            open_.pop_back();
            want_value_ = false;
            return;
        }
        if (c == ',' && !open_.empty()) {
            if (open_.back() == '}') {
                start_key();
                return;
            }
            want_value_ = true;
            if (more_on_line(next)) {
                end_line(out_.text.size());
                out_.text += '\n';
                out_.breaks.push_back(next);
                out_.same = false;
            }
            return;
        }
        if (want_value_) value_starts(1);
    }

    // Whether anything but blanks and a comment follows on the line.
    bool more_on_line(std::size_t at) const {
        while (at < file_.size() && (file_[at] == ' ' || file_[at] == '\t')) ++at;
        return at < file_.size() && file_[at] != '\n' && file_[at] != '\r' && file_[at] != '#';
    }

    // A string is copied as it is; each line break in it ends a line.
    std::size_t string_at(std::size_t at) {
        const std::size_t end = skip_string(file_, at);
        if (place_ == Place::value) {
            value_starts(1 + (end - at) / STRING_COPY_BYTES);
        } else {
            key_started_ = true;
        }
        if (file_[at] == '"') ++line_items_;  // the text of the alternatives it tries holds its line
        std::size_t from = at;
        for (std::size_t brk = file_.find('\n', at); brk < end; brk = file_.find('\n', brk + 1)) {
            out_.text.append(file_.substr(from, brk - from));
            newline();
            from = brk + 1;
        }
        out_.text.append(file_.substr(from, end - from));
        return end;
    }

    void newline() {
        end_line(out_.text.size());
        out_.text += '\n';
        ++file_line_;
    }

    // The line of the reader's text that ends at `end`.
    void end_line(std::size_t end) {
        const std::size_t bytes = end - line_start_;
        const std::size_t read = bytes + comment_block_;
        if (line_items_ > 0 && read > SHORT_LINE_BYTES) {
            const std::uint64_t reads = std::uint64_t(line_items_) * (read - SHORT_LINE_BYTES);
            out_.line_reads += reads;
            if (reads > out_.worst_reads) {
                out_.worst_reads = reads;
                out_.worst_line = file_line_;
                out_.worst_items = line_items_;
                out_.worst_bytes = read;
            }
        }
        // Lines inside a multi-line string that begin with '#' are read as
        // comments above the line after them.
        std::size_t first = line_start_;
        while (first < end && (out_.text[first] == ' ' || out_.text[first] == '\t')) ++first;
        comment_block_ = first < end && out_.text[first] == '#' ? comment_block_ + bytes + 1 : 0;
        line_start_ = end + 1;
        line_items_ = 0;
    }

    std::string_view file_;
    ReaderText out_;
    std::vector<char> open_;  // the closing bracket of each array and inline table open
    Place place_ = Place::key;
    bool key_started_ = false;
    bool want_value_ = false;
    std::size_t line_start_ = 0, line_items_ = 0, file_line_ = 1, comment_block_ = 0;
};

}  // namespace

ReaderText reader_text(std::string_view file) { return Rewriter(file).run(); }

std::optional<std::string> reader_text_problem(const ReaderText &reader) {
    if (reader.line_reads > TOML_MAX_LINE_READS)
        return fmt::format(
            "is too large for the TOML reader to read at once: line {} holds {} keys and values in {} bytes that "
            "cannot be split over lines (an inline table stays on one line), and the reader reads the whole line "
            "again for each (at most {} keys and values times bytes in such lines)",
            reader.worst_line, reader.worst_items, reader.worst_bytes, TOML_MAX_LINE_READS);
    if (reader.copies > TOML_MAX_NESTED_COPIES)
        return fmt::format(
            "is too large for the TOML reader to read at once: it holds {} values in arrays and inline tables "
            "nested up to {} deep, and the reader copies each value once for every level around it (at most {} "
            "copies past the {} outer levels)",
            reader.nested_values, reader.deepest, TOML_MAX_NESTED_COPIES, FREE_COPY_LEVELS);
    return std::nullopt;
}

namespace {

// The offset in the file of an offset in the reader's text.
std::size_t file_offset(const ReaderText &reader, std::size_t reader_offset) {
    // The k-th break stands in the reader's text at breaks[k] + k.
    std::size_t low = 0, high = reader.breaks.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (reader.breaks[mid] + mid < reader_offset)
            low = mid + 1;
        else
            high = mid;
    }
    return reader_offset - low;
}

void point_value(toml::value &value, const toml::detail::location &file, const ReaderText &reader) {
    if (const auto span = toml_value_span(value)) {
        const std::size_t size = std::size_t(file.end() - file.begin());
        const std::size_t first = std::min(file_offset(reader, span->first), size);
        const std::size_t last = std::clamp(file_offset(reader, span->second), first, size);
        toml::detail::change_region(value, toml::detail::region(file, file.begin() + std::ptrdiff_t(first),
                                                                file.begin() + std::ptrdiff_t(last)));
    }
    if (value.is_array()) {
        for (toml::value &item : value.as_array()) point_value(item, file, reader);
    } else if (value.is_table()) {
        for (auto &entry : value.as_table()) point_value(entry.second, file, reader);
    }
}

// Where line `number` (from 1) of `text` stands, [start, end) without its
// line break, or nullopt for a line the text does not have.
std::optional<std::pair<std::size_t, std::size_t>> line_at(std::string_view text, std::size_t number) {
    std::size_t at = 0;
    for (std::size_t line = 1; line < number; ++line) {
        at = text.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    return std::pair<std::size_t, std::size_t>(at, std::min(text.find('\n', at), text.size()));
}

struct FilePlace {
    std::size_t line = 1;        // from 1
    std::size_t line_start = 0;  // offset of the line's first byte
    std::string text;            // the line, without its line break
};

FilePlace file_place(std::string_view file, std::size_t offset) {
    FilePlace place;
    offset = std::min(offset, file.size());
    place.line += std::size_t(std::count(file.begin(), file.begin() + std::ptrdiff_t(offset), '\n'));
    const std::size_t before = offset == 0 ? std::string_view::npos : file.rfind('\n', offset - 1);
    place.line_start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = std::min(file.find('\n', place.line_start), file.size());
    place.text = std::string(file.substr(place.line_start, end - place.line_start));
    return place;
}

// The offset in the file of column `column` (from 1) of line `line` of the
// reader's text, or npos for a line the text does not have.
std::size_t file_offset_of(const ReaderText &reader, std::size_t line, std::size_t column) {
    const auto where = line_at(reader.text, line);
    if (!where) return std::string::npos;
    const auto [start, end] = *where;
    return file_offset(reader, start + std::min(column > 0 ? column - 1 : 0, end - start));
}

// A quoted line of a reader's message: " <number padded to width> | <text>".
struct QuotedLine {
    std::size_t width = 0, number = 0;
    std::string_view text;
};

std::optional<QuotedLine> quoted_line(std::string_view line) {
    if (line.empty() || line[0] != ' ') return std::nullopt;
    std::size_t at = 1;
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t digits = at;
    std::size_t number = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - digits < 12)
        number = number * 10 + std::size_t(line[at++] - '0');
    if (at == digits || line.substr(at, 3) != " | ") return std::nullopt;
    return QuotedLine{at - 1, number, line.substr(at + 3)};
}

std::size_t digits_of(std::size_t number) {
    std::size_t digits = 1;
    while (number >= 10) {
        number /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

void point_into_file(toml::value &doc, const ReaderText &reader, std::string_view file, const std::string &name) {
    if (reader.same) return;
    const toml::detail::location where(name, std::vector<char>(file.begin(), file.end()));
    point_value(doc, where, reader);
}

std::string message_in_file(const std::string &message, const ReaderText &reader, std::string_view file) {
    if (reader.same) return message;
    std::vector<std::string> lines;
    for (std::size_t from = 0;;) {
        const std::size_t end = message.find('\n', from);
        lines.push_back(message.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    struct Moved {
        std::size_t index, width;
        FilePlace place;
        std::optional<std::size_t> column;  // of the mark under it, from 0
        std::string mark;                   // the mark and what follows it
    };
    std::vector<Moved> moved;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<QuotedLine> quoted = quoted_line(lines[i]);
        if (!quoted) continue;
        // Only a line the reader's text holds under that number is its quote.
        const auto where = line_at(reader.text, quoted->number);
        if (!where) continue;
        const auto [start, end] = *where;
        if (std::string_view(reader.text).substr(start, end - start) != quoted->text) continue;
        Moved line{i, quoted->width, {}, std::nullopt, {}};
        std::size_t column = 0;
        const std::string bar = std::string(quoted->width + 1, ' ') + " | ";
        if (i + 1 < lines.size() && lines[i + 1].starts_with(bar)) {
            const std::string &under = lines[i + 1];
            const std::size_t mark = under.find_first_not_of(' ', bar.size());
            if (mark != std::string::npos && (under[mark] == '^' || under[mark] == '~')) {
                column = mark - bar.size();
                line.mark = under.substr(mark);
                line.column = column;
            }
        }
        const std::size_t offset = file_offset(reader, start + std::min(column, end - start));
        line.place = file_place(file, offset);
        if (line.column) {
            line.column = offset - line.place.line_start;
            // An underline is as long as the value is in the file, at most its line.
            const std::size_t marks = line.mark.find_first_not_of('~');
            if (line.mark[0] == '~') {
                const std::size_t count = marks == std::string::npos ? line.mark.size() : marks;
                const std::size_t length = std::clamp<std::size_t>(file_offset(reader, start + column + count) - offset,
                                                                   1, line.place.text.size());
                line.mark = std::string(length, '~') + line.mark.substr(count);
            }
        }
        moved.push_back(std::move(line));
    }
    if (moved.empty()) return message;
    const std::size_t old_width = moved.front().width;
    bool one_width = true;
    std::size_t width = 1;
    for (const Moved &line : moved) {
        one_width = one_width && line.width == old_width;
        width = std::max(width, digits_of(line.place.line));
    }
    std::vector<bool> rewritten(lines.size(), false);
    for (const Moved &line : moved) {
        const std::size_t w = one_width ? width : digits_of(line.place.line);
        const std::string number = std::to_string(line.place.line);
        lines[line.index] = " " + std::string(w - number.size(), ' ') + number + " | " + line.place.text;
        rewritten[line.index] = true;
        if (line.column) {
            lines[line.index + 1] = std::string(w + 1, ' ') + " | " + std::string(*line.column, ' ') + line.mark;
            rewritten[line.index + 1] = true;
        }
    }
    if (one_width && width != old_width) {
        const std::string bar = std::string(old_width + 1, ' ') + " |";
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (!rewritten[i] && lines[i].starts_with(bar))
                lines[i] = std::string(width + 1, ' ') + lines[i].substr(old_width + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

toml::source_location location_in_file(const toml::source_location &where, const ReaderText &reader,
                                       std::string_view file) {
    if (reader.same) return where;
    const std::size_t offset = file_offset_of(reader, where.line(), where.column());
    if (offset == std::string::npos) return where;
    const toml::detail::location source(where.file_name(), std::vector<char>(file.begin(), file.end()));
    const std::size_t last = std::min(offset + std::max<std::size_t>(where.region(), 1), file.size());
    return toml::source_location(toml::detail::region(source, source.begin() + std::ptrdiff_t(offset),
                                                      source.begin() + std::ptrdiff_t(std::max(last, offset))));
}

}  // namespace VexilCastV4::toml_detail
