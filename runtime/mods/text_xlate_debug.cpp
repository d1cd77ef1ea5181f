/*
 * Answers the debug server's questions about the translation state with JSON text.
 * text_xlate_debug_json takes the lock, debug_text picks the builder for the query, and the
 * finished string is copied into the caller's buffer. Replies that list records go through
 * ListText, which stops adding elements before the buffer is full so that the closing brackets
 * still fit. Two queries do more than read: "reload" loads the tables again and "vpatch" may apply
 * patches.
 */
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "text_xlate.h"
#include "text_xlate_tables.h"

namespace text_xlate {

namespace {

// Length of the well-formed UTF-8 sequence at pos, or 0.
size_t utf8_length_at(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    const uint8_t b0 = byte(pos);
    size_t n;
    // Bounds for the second byte only; later bytes may be anything from 0x80 to 0xBF. The narrower
    // bounds shut out overlong forms after E0 and F0, surrogates after ED, and values above
    // U+10FFFF after F4. Two-byte leads start at C2 because C0 and C1 could only be overlong.
    uint32_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else
        return 0;
    // Must come before the reads below, which would otherwise run past the end of a cut sequence.
    if (text.size() - pos < n) return 0;
    if (byte(pos + 1) < lo || byte(pos + 1) > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    return n;
}

// A JSON string. Bytes outside well-formed UTF-8 are written as \u00XX so that
// the reply stays valid JSON whatever a table file held.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        const uint8_t c = uint8_t(text[pos]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
        } else if (c >= 0x80) {
            if (const size_t n = utf8_length_at(text, pos)) {
                out.append(text.substr(pos, n));
                pos += n;
                continue;
            }
            out += fmt::format("\\u{:04x}", c);
        } else {
            out += char(c);
        }
        ++pos;
    }
    return out + "\"";
}

const char *boolean(bool value) { return value ? "true" : "false"; }

// A list of elements between head and tail; an element is added only while
// `room` characters are left and it fits together with the tail.
class ListText {
public:
    // The size must be at least 1, as size - 1 is used unsigned; text_xlate_debug_json turns
    // smaller ones away.
    ListText(int size, std::string head, std::string tail) : size_(size), text_(std::move(head)), tail_(std::move(tail)) {}
    void add(size_t room, const std::string &element) {
        // Once one element has been refused, shorter ones after it are refused too, so the reply
        // holds the first elements without gaps.
        if (full_) return;
        const std::string piece = (first_ ? "" : ",") + element;
        // The inner min keeps the subtraction from wrapping when the head alone is longer than the
        // buffer. With size 1024 and room 160, nothing more is added once the text is longer than
        // 863 characters.
        const size_t left = size_t(size_) - 1 - std::min(text_.size(), size_t(size_) - 1);
        if (left < room || text_.size() + piece.size() + tail_.size() > size_t(size_) - 1) {
            full_ = true;
            return;
        }
        text_ += piece;
        first_ = false;
    }
    bool full() const { return full_; }
    std::string finish() const { return text_ + tail_; }

private:
    int size_;
    std::string text_, tail_;
    bool first_ = true, full_ = false;
};

constexpr size_t VPATCH_ROOM = 160, GLYPH_ROOM = 256, CAPTURE_ROOM = 512;

// The patched figures count records, since each flag adds 0 or 1, while vram_applied sums the
// patches' own counters and can exceed the number of patches.
std::string stats_text() {
    int glyph_patched = 0, msg_patched = 0;
    uint64_t vram_applied = 0;
    for (const GlyphLabel &label : g_glyph_labels) glyph_patched += label.patched;
    for (const MsgInplace &msg : g_msg_inplace) msg_patched += msg.patched;
    for (const VramPatch &patch : g_vram_patches) vram_applied += patch.applied;
    return fmt::format(
        "{{\"lang\":{},\"apply\":{},\"capture\":{},\"table_entries\":{},\"distinct_captured\":{},\"calls\":{},"
        "\"hits\":{},\"glyph_labels\":{},\"glyph_patched\":{},\"glyph_pending\":{},\"vram_patches\":{},"
        "\"vram_applied\":{},\"msg_inplace\":{},\"msg_inplace_patched\":{},\"msg_inplace_pending\":{}}}",
        json_string(g_lang), boolean(g_apply_armed), boolean(g_capture_on), g_table.size(), g_inv.size(),
        g_calls.load(), g_hits.load(), g_glyph_labels.size(), glyph_patched, g_glyph_pending, g_vram_patches.size(),
        vram_applied, g_msg_inplace.size(), msg_patched, g_msg_inplace_pending);
}

std::string vpatch_text(int size) {
    // Runs before the list is built, so the counters listed already reflect this call. When
    // translation is off nothing is applied and the reply says 0.
    const int32_t applied_now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    ListText list(size, fmt::format("{{\"applied_now\":{},\"patches\":[", applied_now), "]}");
    for (const VramPatch &p : g_vram_patches)
        list.add(VPATCH_ROOM,
                 fmt::format("{{\"x\":{},\"y\":{},\"w\":{},\"h\":{},\"applied\":{}}}", p.x, p.y, p.w, p.h, p.applied));
    return list.finish();
}

std::string glyph_text(int size) {
    ListText list(size, "[", "]");
    // The "en" field holds the text that was loaded, whatever the current language is.
    for (const GlyphLabel &label : g_glyph_labels)
        list.add(GLYPH_ROOM, fmt::format("{{\"addr\":\"{:08x}\",\"width\":{},\"patched\":{},\"en\":{}}}", label.addr,
                                         label.width, boolean(label.patched), json_string(label.text)));
    return list.finish();
}

std::string capture_text(int size, bool untranslated_only) {
    ListText list(size, "[", "]");
    // The map has no fixed order, so when the buffer is too small, which records appear is not
    // predictable.
    for (const auto &[hash, record] : g_inv) {
        if (untranslated_only && record.translated) continue;
        std::string hex;
        hex.reserve(size_t(record.stored_len) * 2);
        // The hex shows only the stored bytes, while "len" reports the record's own length field;
        // the two need not agree.
        for (size_t i = 0; i < record.stored_len; ++i) hex += fmt::format("{:02x}", record.bytes[i]);
        list.add(CAPTURE_ROOM,
                 fmt::format("{{\"hash\":\"{:016x}\",\"addr\":\"{:08x}\",\"pc\":\"{:08x}\",\"ra\":\"{:08x}\","
                             "\"len\":{},\"count\":{},\"term\":\"{}\",\"xl\":{},\"hex\":\"{}\"}}",
                             hash, record.addr, record.function, record.ra, record.len, record.count,
                             record.term == Term::ffff ? "ffff" : "nul", boolean(record.translated), hex));
        // Leaves early because formatting the hex of records that can no longer be added would be
        // wasted work.
        if (list.full()) break;
    }
    return list.finish();
}

std::string debug_text(std::string_view sub, int size) {
    if (sub == "reload") {
        load_tables_locked();
        return fmt::format("{{\"reloaded\":true,\"entries\":{}}}", g_table.size());
    }
    if (sub == "stats") return stats_text();
    if (sub == "vpatch") return vpatch_text(size);
    if (sub == "glyph") return glyph_text(size);
    // An unknown query ends up here as well and gets the full capture list.
    return capture_text(size, sub == "todo");
}

}  // namespace

}  // namespace text_xlate

extern "C" int text_xlate_debug_json(const char *sub, char *buf, int size) {
    using namespace text_xlate;
    if (!buf || size <= 0) return 0;
    // Held until the reply is copied. The std::mutex cannot be taken twice by one thread, so
    // nothing called from debug_text may lock it again.
    std::lock_guard<std::mutex> lock(g_mtx);
    const std::string text = debug_text(sub ? sub : "stats", size);
    // A fixed object too long for the buffer is cut; lists never are.
    const size_t length = std::min(text.size(), size_t(size) - 1);
    std::memcpy(buf, text.data(), length);
    buf[length] = '\0';
    // The length leaves out the closing zero byte, so it is at most size - 1.
    return int(length);
}
