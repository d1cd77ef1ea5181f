/*
 * Loads translated messages from a JSON catalog and turns them into a game's 16-bit glyph codes.
 * Loading checks the catalog as a whole and keeps it only if every entry is valid, including that
 * its texts decode as UTF-8. Encoding uses the same decoder, then maps each code point through the
 * caller's glyph map and wraps words to the caller's layout. Line, page and message ends are not
 * codes of their own but bits set on the last code written. Failures return false with a text in
 * `error` and leave the output empty.
 */
#include "native_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace VexilCastV4 {

namespace {

constexpr size_t CATALOG_MAX_BYTES = 8388608;
constexpr size_t ID_MAX_BYTES = 160;
constexpr size_t MESSAGE_MAX_CODES = 32768;

// Always returns false, so a caller can set the text and leave in one statement.
bool fail(std::string &error, std::string text) {
    error = std::move(text);
    return false;
}

// A member of another type reads as the empty text.
std::string text_member(const nlohmann::json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Checks the form only: 64 characters, with upper-case digits refused. The digest is not compared
// with any text here.
bool lower_hex_digest(const std::string &text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// Strict decoder: the first bad sequence fails the whole text and clears what was decoded. An
// empty text succeeds with no code points.
bool native_text_utf8(std::string_view text, std::vector<uint32_t> &code_points, std::string &error) {
    code_points.clear();
    error.clear();
    for (size_t pos = 0; pos < text.size();) {
        const uint8_t b0 = uint8_t(text[pos]);
        size_t n;
        uint32_t value;
        // A zero byte is outside this range and matches no lead byte below, so it is refused as
        // invalid.
        if (b0 >= 0x01 && b0 <= 0x7F) {
            code_points.push_back(b0);
            ++pos;
            continue;
        }
        // Leads 0xC0 and 0xC1 are left out because they could only start an overlong form of a
        // one-byte character. That is why two-byte sequences need no range test later.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            n = 2;
            value = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            n = 3;
            value = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            n = 4;
            value = b0 & 0x07;
        } else {
            code_points.clear();
            return fail(error, "Invalid UTF-8 text");
        }
        // Must come before the continuation bytes are read, which would otherwise run past the end
        // of the text.
        if (text.size() - pos < n) {
            code_points.clear();
            return fail(error, "Truncated UTF-8 text");
        }
        for (size_t i = 1; i < n; ++i) {
            const uint8_t b = uint8_t(text[pos + i]);
            if (b < 0x80 || b > 0xBF) {
                code_points.clear();
                return fail(error, "Invalid UTF-8 continuation");
            }
            // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 |
            // 0x29 = 0xE9.
            value = value << 6 | (b & 0x3F);
        }
        // Refuses overlong forms, surrogates and values above 0x10FFFF. E0 80 80 has well-formed
        // bytes but decodes to 0, below 0x800, and fails here.
        const bool scalar = n == 2 || (n == 3 && value >= 0x800 && (value < 0xD800 || value > 0xDFFF)) ||
                            (n == 4 && value >= 0x10000 && value <= 0x10FFFF);
        if (!scalar) {
            code_points.clear();
            return fail(error, "Invalid Unicode scalar");
        }
        code_points.push_back(value);
        pos += n;
    }
    return true;
}

// The old entries go first, so a failed load leaves an empty catalog, not the previous one. An
// empty `language` accepts a catalog of any named language.
bool NativeTextCatalog::load(std::string_view text, const std::string &language, std::string &error) {
    entries_.clear();
    error.clear();
    if (text.size() > CATALOG_MAX_BYTES) return fail(error, "Translation catalog exceeds 8 MiB");
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const nlohmann::json::exception &e) {
        return fail(error, e.what());
    }
    // The is_object tests guard each lookup, because a JSON root of another kind, such as an
    // array, has no members to find.
    const auto schema = root.is_object() ? root.find("schema") : root.end();
    const bool schema_one = root.is_object() && schema != root.end() && schema->is_number() && *schema == 1;
    const std::string lang = root.is_object() ? text_member(root, "language") : std::string();
    const auto list = root.is_object() ? root.find("entries") : root.end();
    if (!schema_one || lang.empty() || (!language.empty() && lang != language) || list == root.end() ||
        !list->is_array())
        return fail(error, "Expected native-text schema 1 and the selected language");

    // Entries are gathered here and moved into the catalog only after the last one passes, so a
    // bad entry never leaves half a catalog behind.
    std::map<std::string, NativeTextEntry> loaded;
    std::vector<uint32_t> decoded;
    std::string decode_error;
    for (const nlohmann::json &item : *list) {
        const std::string id = item.is_object() ? text_member(item, "id") : std::string();
        const auto translation = item.is_object() ? item.find("translation") : item.end();
        NativeTextEntry entry;
        if (item.is_object()) {
            entry.original = text_member(item, "original");
            entry.source_sha256 = text_member(item, "source_sha256");
        }
        // A translation may be an empty string here, though encoding one fails later. The original
        // may not be empty, and a repeated id fails the load instead of replacing the first entry.
        if (!item.is_object() || id.empty() || id.size() > ID_MAX_BYTES || entry.original.empty() ||
            translation == item.end() || !translation->is_string() || loaded.count(id))
            return fail(error, "Invalid or duplicate translation ID: " + id);
        entry.translation = translation->get<std::string>();
        NativeTextEntry &added = loaded[id] = std::move(entry);
        if (!lower_hex_digest(added.source_sha256)) return fail(error, "Missing source SHA-256: " + id);
        // The decoded points are thrown away; this only makes sure that bad UTF-8 shows up at load
        // and not when a message is encoded.
        if (!native_text_utf8(added.original, decoded, decode_error) ||
            !native_text_utf8(added.translation, decoded, decode_error))
            return fail(error, id + ": " + decode_error);
    }
    entries_ = std::move(loaded);
    return true;
}

// The pointer is into the catalog's own map, so it must not be kept across another load.
const NativeTextEntry *NativeTextCatalog::find(const std::string &id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

// Explicit line feeds and form feeds end a line or page, and spaces are where automatic wrapping
// happens. A word is never split.
bool native_text_encode(std::string_view text, const NativeGlyphMap &glyphs, const NativeTextLayout &layout,
                        std::vector<uint16_t> &codes, std::string &error) {
    codes.clear();
    error.clear();
    const auto failed = [&](std::string message) {
        codes.clear();
        return fail(error, std::move(message));
    };
    if (layout.line_width < 1 || layout.line_width > 1024 || layout.lines_per_page < 1 || layout.lines_per_page > 128)
        return failed("Invalid native text layout");
    std::vector<uint32_t> points;
    std::string decode_error;
    if (!native_text_utf8(text, points, decode_error)) return failed(decode_error);
    if (points.empty()) return failed("Empty translated message");

    const uint16_t unit = uint16_t(layout.unit_bits_a | layout.unit_bits_b);
    uint32_t column = 0, lines = 0;
    // Needs at least one code written. The bits are added to those already there, so the last
    // glyph keeps its code and unit bits.
    const auto mark_last = [&](uint16_t bits) { codes.back() = uint16_t(codes.back() | bits); };
    const auto end_line = [&] {
        // With two lines per page, the first line end sets the line break bits; the second sets
        // the page break bits and starts the count again.
        if (++lines < layout.lines_per_page) {
            mark_last(layout.line_break_bits);
        } else {
            lines = 0;
            mark_last(layout.page_break_bits);
        }
        column = 0;
    };
    const auto emit = [&](uint16_t code) {
        codes.push_back(uint16_t(code | unit));
        ++column;
        // False once the code just added goes over the limit, so exactly 32768 codes still pass.
        return codes.size() <= MESSAGE_MAX_CODES;
    };
    for (size_t i = 0; i < points.size(); ++i) {
        const uint32_t c = points[i];
        if (c == 0x0A || c == 0x0C) {
            // A break needs a glyph or space before it on its line. A leading break or two in a
            // row therefore fails, as does a line feed right after an automatic wrap.
            if (codes.empty() || column == 0) return failed("Empty translated line/page");
            if (c == 0x0C) {
                lines = 0;
                mark_last(layout.page_break_bits);
                column = 0;
            } else {
                end_line();
            }
            continue;
        }
        if (c == 0x20) {
            // Measures the word after this space, up to the next space or break, to decide now
            // whether it fits. The measure is 0 when another space or a break follows directly.
            size_t word = 0;
            for (size_t j = i + 1; j < points.size(); ++j, ++word)
                if (points[j] == 0x20 || points[j] == 0x0A || points[j] == 0x0C) break;
            if (word > layout.line_width) return failed("A translated word exceeds the native line width");
            // Spaces at the start of a line are skipped and take no column.
            if (column == 0) {
                if (i + 1 == points.size()) return failed("Translation ends with an empty line/page");
                continue;
            }
            // At width 10 and column 6, a word of 3 needs 6 + 1 + 3 = 10 and fits; a word of 4
            // needs 11, so the line ends here. The space is dropped and the break bits go on the
            // last code before it.
            if (column + 1 + word > layout.line_width) {
                end_line();
                continue;
            }
            if (!emit(layout.space_code)) return failed("Translated message exceeds native buffer limit");
            continue;
        }
        // Catches a word too long for the line when no space came before it, such as the first
        // word of the message, which the test at the space never measured.
        if (column >= layout.line_width) return failed("A translated word exceeds the native line width");
        const auto glyph = glyphs.find(c);
        if (glyph == glyphs.end()) return failed(fmt::format("Unsupported native glyph U+{:04X}", c));
        if (!emit(glyph->second)) return failed("Translated message exceeds native buffer limit");
    }
    if (codes.empty() || column == 0) return failed("Translation ends with an empty line/page");
    // The final code carries both the end and the page break bits, whatever line of the page it is
    // on.
    mark_last(uint16_t(layout.end_bits | layout.page_break_bits));
    return true;
}

}  // namespace VexilCastV4
