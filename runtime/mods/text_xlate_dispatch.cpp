// The translation at every guest function dispatch: argument registers that
// point at text records get translated copies, and every 512th call writes
// the fixed-address records once their expected bytes are in RAM.
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "dirty_ram.h"
#include "psx_memory.h"
#include "text_xlate.h"
#include "text_xlate_tables.h"

using namespace text_xlate;

namespace {

// A pair begun at byte 511 of a record takes its length to 513, which the two spare bytes of
// Record hold; the read loop then stops and the record is refused.
constexpr uint32_t RECORD_MAX = 512;     // source bytes read, and the longest copy
constexpr uint32_t SCRATCH_BELOW_SP = 0x900;
// The longest copy is 512 bytes plus two for its terminator, 514 in all, rounded up to a multiple
// of 8. A smaller stride would let the copies of two arguments overlap.
constexpr uint32_t SCRATCH_STRIDE = 520;  // a copy and its terminator, 8-aligned
constexpr uint32_t SCRATCH_GUARD = 516;   // a pointer this far into a copy is ours
constexpr uint32_t FIXED_PASS_EVERY = 512;

// Tests address bits 23 to 28 and ignores the segment bits above: 0x00010000, 0x80010000 and
// 0xA0010000 pass alike, while the scratchpad at 0x1F800000 and the BIOS at 0x1FC00000 fail.
bool is_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }

struct Ram {
    uint8_t *bytes;
    uint32_t mask;
    uint8_t get(uint32_t a) const { return is_ram(a) ? bytes[a & mask] : 0; }
    void put(uint32_t a, uint8_t v) const {
        if (is_ram(a)) bytes[a & mask] = v;
    }
    bool all_ram(uint32_t a, uint32_t n) const {
        for (uint32_t i = 0; i < n; ++i)
            if (!is_ram(a + i)) return false;
        return true;
    }
    bool holds(uint32_t a, const std::vector<uint8_t> &src) const {
        // Without this test a zero byte in src would match an address outside RAM, since get
        // answers 0 there.
        if (!all_ram(a, uint32_t(src.size()))) return false;
        for (uint32_t i = 0; i < src.size(); ++i)
            if (get(a + i) != src[i]) return false;
        return true;
    }
    // Writes the bytes and tells the code-image guard they are ours.
    void write_blessed(uint32_t a, const uint8_t *data, uint32_t n) const {
        for (uint32_t i = 0; i < n; ++i) put(a + i, data[i]);
        dirty_ram_text_bless(a & PSX_PHYS_MASK, data, n);
    }
};

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool is_start(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC); }

bool env_flag(const char *name) {
    const char *value = std::getenv(name);
    return value && value[0] == '1';
}
bool allow_nul() {
    // The environment is read once, at the first call, so a later change has no effect on a
    // running process.
    static const bool on = env_flag("PSX_XLATE_ALLOW_NUL");
    return on;
}
bool low_first() {
    static const bool on = env_flag("PSX_XLATE_LE");
    return on;
}

struct Record {
    uint8_t bytes[RECORD_MAX + 2];
    uint32_t len = 0;
    Term term = Term::nul;
};

// The record at p, whose first byte is a text start byte; false when it
// does not read as text.
bool sj_read_record(const Ram &ram, uint32_t p, Record &rec) {
    // A record counts as text with two double-byte characters or three characters of any kind: one
    // pair and two ASCII letters pass, two letters alone do not. Other bytes stay in the record,
    // and so in its hash, but add nothing to the count.
    uint32_t pairs = 0, chars = 0;
    rec.len = 0;
    while (rec.len < RECORD_MAX) {
        const uint32_t a = p + rec.len;
        const uint8_t b = ram.get(a);
        if (!is_ram(a) || b == 0x00) {
            rec.term = Term::nul;
            return pairs >= 2 || chars >= 3;
        }
        const bool next_ram = is_ram(a + 1);
        const uint8_t next = ram.get(a + 1);
        if (b == 0xFF && next_ram && next == 0xFF) {
            rec.term = Term::ffff;
            return pairs >= 2 || chars >= 3;
        }
        if (is_lead(b) && next_ram && is_trail(next)) {
            rec.bytes[rec.len++] = b;
            rec.bytes[rec.len++] = next;
            ++pairs;
            ++chars;
            continue;
        }
        rec.bytes[rec.len++] = b;
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) ++chars;
    }
    return false;
}

bool sj_capture_worthy(const uint8_t *s, uint32_t len) {
    if (len < 4) return false;
    uint32_t pairs = 0, common = 0, kana = 0;
    for (uint32_t i = 0; i + 1 < len;) {
        const uint8_t lead = s[i], trail = s[i + 1];
        if (!(is_lead(lead) && is_trail(trail))) {
            ++i;
            continue;
        }
        ++pairs;
        const bool kanji_block = lead >= 0xE0 && lead <= 0xEA;
        if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || kanji_block) ++common;
        // With lead 0x82 the count starts at trail 0x4F, so full-width digits and letters count
        // along with hiragana.
        if (!kanji_block && (lead == 0x83 || (lead == 0x82 && trail >= 0x4F))) ++kana;
        i += 2;
    }
    // Wants two kana, 80% of the pairs from the common blocks, and half of the bytes in such
    // pairs. Three hiragana and four ASCII letters make 10 bytes: kana 3, 5 * 3 >= 4 * 3 and 10 <=
    // 4 * 3, so they pass.
    return kana >= 2 && 5 * common >= 4 * pairs && len <= 4 * common;
}

// A pointer into the middle of a text fails here and is not captured, though argument_pass may
// still translate it. The first byte of RAM has nothing before it and counts as a start.
bool starts_record(const Ram &ram, uint32_t p) {
    const uint32_t before = p - 1;
    if (!is_ram(before)) return true;
    const uint8_t b = ram.get(before);
    return b == 0x00 || (b == 0xFF && is_ram(p - 2) && ram.get(p - 2) == 0xFF);
}

// Takes g_mtx itself, so the caller must not hold it. A known hash gets a new count and its latest
// place of use, while the bytes, length and translated flag stay as first stored.
void capture(const Record &rec, uint64_t h, uint32_t p, uint32_t function, uint32_t ra) {
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto found = g_inv.find(h);
    if (found != g_inv.end()) {
        CapturedText &c = found->second;
        ++c.count;
        c.addr = p;
        c.function = function;
        c.ra = ra;
        return;
    }
    if (g_inv.size() >= CAPTURE_MAX_RECORDS) return;
    CapturedText c{};
    c.stored_len = uint8_t(rec.len < CAPTURE_STORED_BYTES ? rec.len : CAPTURE_STORED_BYTES);
    std::memcpy(c.bytes, rec.bytes, c.stored_len);
    c.len = uint16_t(rec.len);
    c.addr = p;
    c.function = function;
    c.ra = ra;
    c.count = 1;
    c.term = rec.term;
    c.translated = g_table.count(h) != 0;
    g_inv.emplace(h, c);
}

// Control codes the game's text routines act on, outside a line break.
bool has_control_codes(const Record &rec) {
    for (uint32_t i = 0; i < rec.len;) {
        const uint8_t b = rec.bytes[i];
        if (is_lead(b)) {
            if (i + 1 == rec.len) break;
            // A lead byte without a valid trail is passed over alone, so the byte after it is
            // still judged as a possible control code.
            i += is_trail(rec.bytes[i + 1]) ? 2 : 1;
            continue;
        }
        if (b <= 0x1F && b != 0x0A && b != 0x10) return true;
        ++i;
    }
    return false;
}

// The translated copy for mode `mode`; false when it is empty or longer than
// a record may be.
struct Copy {
    uint8_t bytes[RECORD_MAX + 2];
    uint32_t len = 0;
    bool push(uint8_t b) {
        if (len >= RECORD_MAX + 1) return false;
        bytes[len++] = b;
        return true;
    }
};

// A line feed becomes FE FF in a record ended by FF FF and is dropped in the other modes. Control
// pairs have a fixed byte order; characters follow low_first, so 0x82A0 is written 82 A0, or A0 82
// when that is set.
bool build_copy(std::string_view text, Term mode, Copy &copy) {
    const bool lf = low_first();
    copy.len = 0;
    for (size_t pos = 0; pos < text.size();) {
        const SjChar ch = sj_next_char(text, pos);
        bool fits = true;
        if (ch.control) {
            if (ch.code == 0x0A) {
                if (mode == Term::ffff) fits = copy.push(0xFE) && copy.push(0xFF);
            } else {
                fits = copy.push(ch.code == 0x0C ? 0x30 : 0x10) && copy.push(0xFC);
            }
        } else if (lf) {
            fits = copy.push(uint8_t(ch.code)) && copy.push(uint8_t(ch.code >> 8));
        } else {
            fits = copy.push(uint8_t(ch.code >> 8)) && copy.push(uint8_t(ch.code));
        }
        if (!fits) return false;
    }
    return copy.len >= 1 && copy.len <= RECORD_MAX;
}

// Keeps a copy that is passed on to another function from being translated or captured again. The
// subtraction is unsigned: a pointer into the middle of a copy matches, while an address below e
// wraps to a huge distance and does not.
bool in_recent_copy(uint32_t p) {
    for (const uint32_t e : g_scratch_ring)
        if (e != 0 && p - e < SCRATCH_GUARD) return true;
    return false;
}

// Emulation thread only: the entry's text, kept between calls so a lookup
// allocates only when a longer text than any before comes along.
std::string s_entry_text;

// Returns true when the register now points at a translated copy.
bool argument_pass(const Ram &ram, u32 &reg, uint32_t sp, uint32_t copies_made, uint32_t function, uint32_t ra) {
    const uint32_t p = reg;
    if (!is_ram(p) || !is_start(ram.get(p))) return false;
    if (in_recent_copy(p)) return false;
    Record rec;
    if (!sj_read_record(ram, p, rec)) return false;
    const uint64_t h = source_hash(rec.bytes, rec.len);
    if (g_capture_on.load(std::memory_order_relaxed) && starts_record(ram, p) && sj_capture_worthy(rec.bytes, rec.len))
        capture(rec, h, p, function, ra);
    if (!g_apply_armed.load(std::memory_order_relaxed)) return false;
    Term entry_term;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto found = g_table.find(h);
        if (found == g_table.end()) return false;
        // The text is copied out under the lock, because a rebuild of the table could free it once
        // g_mtx is released.
        s_entry_text.assign(found->second.text);
        entry_term = found->second.term;
    }
    if (rec.term != Term::ffff && !allow_nul() && has_control_codes(rec)) return false;
    // An entry marked nul follows the ending found in RAM; another mark overrides it.
    const Term mode = entry_term == Term::nul ? rec.term : entry_term;
    Copy copy;
    if (!build_copy(s_entry_text, mode, copy)) return false;
    // Each copy of one call gets its own place, so two translated arguments
    // do not end up sharing the later text.
    const uint32_t v = ((sp - SCRATCH_BELOW_SP) & ~7u) - SCRATCH_STRIDE * copies_made;
    if (sp < 0x80001000u || !is_ram(v) || !is_ram(v + copy.len + 2)) return false;
    for (uint32_t i = 0; i < copy.len; ++i) ram.put(v + i, copy.bytes[i]);
    ram.put(v + copy.len, mode == Term::ffff ? 0xFF : 0x00);
    if (mode == Term::ffff) ram.put(v + copy.len + 1, 0xFF);
    g_scratch_ring[g_scratch_pos.fetch_add(1, std::memory_order_relaxed) % g_scratch_ring.size()] = v;
    reg = v;
    g_hits.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// ---- fixed-address records ----

void glyph_labels_pass(const Ram &ram) {
    std::lock_guard<std::mutex> lock(g_mtx);
    int32_t pending = 0;
    std::vector<uint8_t> label;
    for (GlyphLabel &g : g_glyph_labels) {
        if (g.patched) continue;
        if (!ram.all_ram(g.addr, g.width) || !ram.holds(g.addr, g.src)) {
            ++pending;
            continue;
        }
        const uint32_t room = g.width & ~1u;
        std::vector<uint8_t> codes;
        glyph_label_encode(g.text, codes);
        // The text is cut or filled to an even width. For width 7 the room is 6, so four bytes of
        // codes get one blank, 40 81, which is Shift-JIS 0x8140 with the low byte first.
        label.assign(codes.begin(), codes.begin() + (codes.size() < room ? codes.size() : room));
        while (label.size() + 2 <= room) label.insert(label.end(), {0x40, 0x81});
        if (label.empty()) {
            ++pending;
            continue;
        }
        ram.write_blessed(g.addr, label.data(), uint32_t(label.size()));
        g.patched = true;
    }
    g_glyph_pending = pending;
}

// Bytes after the source that belong to its record: its terminator in RAM.
uint32_t terminator_room(const Ram &ram, uint32_t end) {
    if (!is_ram(end)) return 0;
    if (ram.get(end) == 0x00) return 1;
    if (ram.get(end) == 0xFF && is_ram(end + 1) && ram.get(end + 1) == 0xFF) return 2;
    return 0;
}

void msg_inplace_pass(const Ram &ram) {
    std::lock_guard<std::mutex> lock(g_mtx);
    int32_t pending = 0;
    std::vector<uint8_t> msg;
    for (MsgInplace &m : g_msg_inplace) {
        if (m.patched || m.text.empty() || m.src.empty()) continue;
        const uint32_t n = uint32_t(m.src.size());
        if (!ram.holds(m.addr, m.src)) {
            ++pending;
            continue;
        }
        msg.clear();
        inplace_encode(m.text, msg);
        while (msg.size() > n) msg.resize(msg.size() - 2);
        // With Term::none nothing is padded, so a shorter message leaves the tail of the source
        // bytes standing after it.
        if (!msg.empty() && m.term != Term::none)
            while (msg.size() + 2 <= n) msg.insert(msg.end(), {0x40, 0x81});
        // The message and its terminator stay inside the record as it stands
        // in RAM: the source bytes and the terminator after them.
        const uint32_t term_len = m.term == Term::ffff ? 2 : m.term == Term::nul ? 1 : 0;
        // For a 10-byte source followed by one zero byte and an entry term of ffff, room is 11: a
        // message padded to 10 is cut to 8, and FF FF fills bytes 8 and 9.
        const uint32_t room = n + terminator_room(ram, m.addr + n);
        while (!msg.empty() && msg.size() + term_len > room) msg.resize(msg.size() - 2);
        // Nothing fits, so the record stays as it is and the entry is marked to keep it from being
        // tried again.
        if (msg.empty()) {
            m.patched = true;
            continue;
        }
        if (term_len == 2) msg.insert(msg.end(), {0xFF, 0xFF});
        if (term_len == 1) msg.push_back(0x00);
        ram.write_blessed(m.addr, msg.data(), uint32_t(msg.size()));
        m.patched = true;
    }
    g_msg_inplace_pending = pending;
}

void msg_sep_pass(const Ram &ram) {
    std::lock_guard<std::mutex> lock(g_mtx);
    int32_t pending = 0;
    static const uint8_t kSeparator[2] = {0xFF, 0xFF};
    for (MsgSep &s : g_msg_seps) {
        if (s.done) continue;
        if (!ram.all_ram(s.addr, 2) || ram.get(s.addr) != 0x40 || ram.get(s.addr + 1) != 0x81) {
            ++pending;
            continue;
        }
        ram.write_blessed(s.addr, kSeparator, 2);
        s.done = true;
    }
    g_msg_sep_pending = pending;
}

// A counter must be above 0 for its pass to run, and the pass then counts it anew, so the work
// stops once its entries are done. Separators come last and can replace a blank that
// msg_inplace_pass has just written.
void fixed_address_pass(const Ram &ram) {
    if (g_glyph_pending > 0) glyph_labels_pass(ram);
    if (g_msg_inplace_pending > 0) msg_inplace_pass(ram);
    if (g_msg_sep_pending > 0) msg_sep_pass(ram);
}

}  // namespace

extern "C" void text_xlate_on_dispatch(CPUState *ctx, uint32_t function_address) {
    const bool apply = g_apply_armed.load(std::memory_order_relaxed);
    if (!apply && !g_capture_on.load(std::memory_order_relaxed)) return;
    uint8_t *bytes = memory_get_ram_ptr();
    if (!bytes) return;
    const Ram ram{bytes, g_psx_ram_mask};
    const uint64_t n = g_calls.fetch_add(1, std::memory_order_relaxed);
    const uint32_t sp = ctx->gpr[29];
    if (apply && n % FIXED_PASS_EVERY == 0) fixed_address_pass(ram);
    uint32_t copies = 0;
    // Registers 4 to 7 are the MIPS argument registers, 29 is the stack pointer and 31 the return
    // address. The running count of copies gives the next translated argument a place of its own.
    for (int r = 4; r <= 7; ++r) copies += argument_pass(ram, ctx->gpr[r], sp, copies, function_address, ctx->gpr[31]);
}
