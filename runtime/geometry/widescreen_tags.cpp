// Primitive tags and roles: per-frame tables keyed by a packet's guest
// address, guarded by a hash of the packet's words as they stood when tagged.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cpu_state.h"
#include "gpu.h"
#include "gpu_state.h"
#include "mod_memory.h"
#include "psx_hash.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"

// In every table a key's home slot is (key >> 2) masked with the size minus one, so the sizes have
// to be powers of two. Key 0 marks a free slot.
WsScreenTag ws_tags[WS_TAGS];
WsPacketTag ws_hud_anchor_tags[WS_TAGS], ws_background_tags[WS_TAGS], ws_reveal_clear_tags[WS_TAGS],
    ws_screen_mask_tags[WS_TAGS], ws_reveal_edge_tags[WS_TAGS];
WsRadialTag ws_radial_screen_mask_tags[WS_TAGS];
WsRectTag ws_repeat_rect_tags[WS_RECT_TAGS], ws_feedback_rect_tags[WS_RECT_TAGS];
GpuWsPrimitiveRole ws_primitive_roles[GPU_WS_PRIMITIVE_ROLES];
u32 ws_background_tags_used = 0, ws_reveal_edge_tags_used = 0, ws_background_tag_frame = 0, ws_last_tag_stamp = 0;
WsTagStats ws_hud_tag_stats, ws_background_tag_stats;

namespace {

constexpr u32 TAG_NO_SOURCE = 0xFFFFFFFFu;
// Insertion and lookup have to probe equally far, or an entry could be stored where no lookup
// reaches it.
constexpr int PROBES = 8, ROLE_PROBES = 4;
// A tag made in frame 10 is live through frame 12, and its slot may be taken over from frame 13.
// Keeping REUSE_AGE above LIVE_AGE protects live neighbours from being reused.
constexpr u32 LIVE_AGE = 2, REUSE_AGE = 3;

// One stamp for each screen position, 512 rows of 1024 columns; 0 means the position was not
// noted.
u16 s_gte_sxy[512 * 1024];
u32 s_gte_sxy_tracking = 0;

u32 tag_now() { return psx_host_frame(); }
s8 anchor_sign(int v) { return s8(v < 0 ? -1 : v > 0 ? 1 : 0); }
// True for ws_mode 2 with an aspect wider than 4:3; the products are 64-bit so that they cannot
// overflow.
bool wide_native_wide() { return ws_mode == 2 && s64(ws_cfg_num) * 3 > s64(ws_cfg_den) * 4; }
bool squeeze_on() { return ws_xnum != ws_xden; }

// Twelve words is the longest packet that read_packet accepts and that the lookups compare.
struct Packet {
    u32 words[12];
    int count = 0;
    u64 hash = 0;
};

// The command words of the packet at node `addr` (they start 4 bytes later).
bool read_packet(u32 addr, Packet *p) {
    // 0xFFFFFFFC is refused because adding 4 would wrap the command address to 0.
    if ((addr & 3) != 0 || addr == 0xFFFFFFFCu) return false;
    const u32 cmd = addr + 4;
    const u32 phys = cmd & 0x1FFFFFFFu;
    // The whole range has to lie in guest RAM or in the mod DMA memory. The sum is 64-bit so that
    // a high address cannot wrap past the check.
    auto readable = [&](u32 bytes) {
        return u64(phys) + bytes <= g_psx_ram_size || psx_mod_gpu_dma_memory_contains(cmd, bytes);
    };
    auto word_at = [&](int k) -> u32 {
        if (u64(phys) + 4u * u32(k + 1) <= g_psx_ram_size) return psx_read_word(cmd + 4u * u32(k));
        u32 w = 0;
        std::memcpy(&w, psx_mod_gpu_dma_read_view(cmd + 4u * u32(k), 4), 4);
        return w;
    };
    // The first word is checked alone, since its opcode decides how many more words must be
    // readable.
    if (!readable(4)) return false;
    const u32 op = word_at(0) >> 24;
    // Only GP0 polygon, line and rectangle commands can be tagged.
    if (op < 0x20 || op > 0x7F) return false;
    const int n = gp0_command_word_count(op);
    if (n < 1 || n > 12 || !readable(4u * u32(n))) return false;
    for (int k = 0; k < n; ++k) p->words[k] = word_at(k);
    p->count = n;
    p->hash = ws_packet_hash(p->words, n);
    return true;
}

template <typename T>
bool slot_free(const T &e) {
    // Entry types with an in_use field are also free when that flag is 0; the others go by the key
    // alone.
    if constexpr (requires { e.in_use; })
        return e.key == 0 || e.in_use == 0;
    else
        return e.key == 0;
}

// Home slot and the following ones: a free slot or the same key; else the
// last one old enough to reuse; else the home slot.
template <typename T, int N>
T &insert_slot(T (&table)[N], u32 key, int probes) {
    const u32 home = (key >> 2) & u32(N - 1);
    T *reusable = nullptr;
    for (int i = 0; i < probes; ++i) {
        T &e = table[(home + u32(i)) & u32(N - 1)];
        if (slot_free(e) || e.key == key) return e;
        // The old slot is only remembered here, and the loop goes on so that a later entry with
        // the same key is still found and overwritten. The home slot is left out because it is the
        // fallback anyway.
        if (i > 0 && tag_now() - e.frame >= REUSE_AGE) reusable = &e;
    }
    return reusable ? *reusable : table[home];
}

template <typename T, int N>
T &tag_store(T (&table)[N], u32 key, const Packet &p) {
    T &e = insert_slot(table, key, PROBES);
    // Clearing first drops the side, value or radius of the former entry, so callers set theirs
    // after this returns. An entry stored under key 0 still counts as free and cannot be found by
    // tag_lookup.
    e = T{};
    e.key = key;
    e.frame = tag_now();
    e.in_use = 1;
    e.word_count = u32(p.count);
    e.hash = p.hash;
    return e;
}

// The executing command's words.
u64 executing_hash(int count) { return ws_packet_hash(gp0_cmd_buf, count); }

// ws_background_tag_state returns these as plain numbers, so their values matter outside this
// namespace.
enum LookupState { NONE = 0, MATCH = 1, STALE = 2, MISMATCH = 3 };

// First in-use entry of the key among the probe slots, then only it is checked.
template <typename T, int N>
LookupState tag_lookup(const T (&table)[N], u32 key, int count, const T **found = nullptr) {
    if (key == 0) return NONE;
    const u32 home = (key >> 2) & u32(N - 1);
    for (int i = 0; i < PROBES; ++i) {
        const T &e = table[(home + u32(i)) & u32(N - 1)];
        if (e.in_use == 0 || e.key != key) continue;
        // Set before the age and hash checks, so the pointer is also filled for STALE and
        // MISMATCH; callers use it only after MATCH.
        if (found) *found = &e;
        if (tag_now() - e.frame > LIVE_AGE) return STALE;
        // Packet memory may be rewritten after tagging. A different length or hash shows that the
        // tag belongs to earlier contents at the same address.
        if (e.word_count != u32(count) || e.hash != executing_hash(count)) return MISMATCH;
        return MATCH;
    }
    return NONE;
}

bool source_in_ram_aligned() {
    const u32 src = gp0_cmd_source_addr;
    return src != TAG_NO_SOURCE && (src & 3) == 0 && (src & 0x1FFFFFFFu) < g_psx_ram_size;
}

// Both rejections are counted: no widening in effect or an unreadable packet, and a zero key. The
// key is taken from addr + 4, the command word, because the lookup uses gp0_cmd_source_addr
// unshifted.
void tag_hud(u32 addr, int anchor, u8 projected) {
    WsTagStats &st = ws_hud_tag_stats;
    ++st.tag_calls;
    Packet p;
    if (!(wide_native_wide() || squeeze_on()) || !read_packet(addr, &p)) {
        ++st.rejected;
        return;
    }
    const u32 key = psx_gpu_packet_key(addr + 4);
    if (key == 0) {
        ++st.rejected;
        return;
    }
    WsPacketTag &e = tag_store(ws_hud_anchor_tags, key, p);
    e.side = anchor_sign(anchor);
    e.projected = projected;
    st.last_tag_frame = tag_now();
}

// A drawing command read at `addr`, with a predicate on its words.
template <typename Accept>
bool packet_tag(u32 addr, Packet *p, Accept accept) {
    // The order matters: accept looks at words that are filled in only once read_packet succeeds.
    return wide_native_wide() && read_packet(addr, p) && accept(*p);
}

// Bit 1 of a polygon opcode selects semi-transparency.
bool opaque_polygon(u32 op) { return op >= 0x20 && op <= 0x3F && (op & 2) == 0; }
u32 op_of(const Packet &p) { return p.words[0] >> 24; }

// Keyed by the node address itself, unlike the packet tags, which is why ws_screen_tag subtracts 4
// from the command address. An earlier tag of the same packet is replaced completely.
void tag_screen(u32 addr, s32 anchor_x, s32 period, s32 width, const s32 *stretch) {
    Packet p;
    if (ws_mode == 0 || !read_packet(addr, &p)) return;
    const u32 key = psx_gpu_packet_key(addr);
    if (key == 0) return;
    WsScreenTag &e = insert_slot(ws_tags, key, PROBES);
    e = WsScreenTag{};
    e.key = key;
    e.frame = tag_now();
    e.anchor_x = anchor_x;
    e.tile_period = period;
    e.tile_width = width;
    // Marks the tag as bound to the packet contents; ws_live_screen_tag accepts a tag without this
    // on its address and age alone.
    e.hashed = 1;
    e.word_count = u32(p.count);
    e.hash = p.hash;
    // The order is left edge, right edge, left anchor, right anchor.
    if (stretch) {
        e.anchor_x = stretch[2];
        e.stretch_left = stretch[0];
        e.stretch_right = stretch[1];
        e.left_anchor = stretch[2];
        e.right_anchor = stretch[3];
    }
}

// same_frame is worked out before key and frame are overwritten. The callers use it to keep a role
// set earlier in this frame and to clear one left by an older frame or another packet.
GpuWsPrimitiveRole &role_entry(u32 key, bool *same_frame) {
    GpuWsPrimitiveRole &e = insert_slot(ws_primitive_roles, key, ROLE_PROBES);
    *same_frame = e.key == key && e.frame == tag_now();
    e.key = key;
    e.frame = tag_now();
    return e;
}

}  // namespace

// Feeds the bytes low to high, so 0x11223344 goes in as 44, 33, 22, 11 whatever the host byte
// order. The count goes in last, so packets of different length end differently. Tagging and
// lookup must both use this function.
u64 ws_packet_hash(const u32 *words, int count) {
    u64 h = PSX_FNV1A64_SEED;
    for (int k = 0; k < count; ++k)
        for (int b = 0; b < 4; ++b) h = psx_fnv1a64_word(h, (words[k] >> (8 * b)) & 0xFFu);
    return psx_fnv1a64_word(h, u64(count));
}

void gpu_ws_tag_hud_prim(u32 addr, int anchor) { tag_hud(addr, anchor, 0); }
void gpu_ws_tag_hud_prim_projected(u32 addr, int anchor) { tag_hud(addr, anchor, 1); }

void gpu_ws_tag_background_prim(u32 addr) {
    WsTagStats &st = ws_background_tag_stats;
    ++st.tag_calls;
    Packet p;
    const u32 key = psx_gpu_packet_key(addr + 4);
    if (key == 0 || !packet_tag(addr, &p, [](const Packet &q) {
            const u32 op = op_of(q);
            // 0x64 and 0x65 are the opaque textured rectangles of variable size.
            return opaque_polygon(op) || op == 0x64 || op == 0x65;
        })) {
        ++st.rejected;
        return;
    }
    tag_store(ws_background_tags, key, p);
    // The flag stays set until ws_tags_reset, while the frame number follows the latest accepted
    // tag.
    ws_background_tags_used = 1;
    ws_background_tag_frame = tag_now();
    st.last_tag_frame = tag_now();
}

void gpu_ws_tag_black_reveal_rect(u32 addr) {
    Packet p;
    if (packet_tag(addr, &p, [](const Packet &q) { return op_of(q) == 0x64 || op_of(q) == 0x65; }))
        tag_store(ws_reveal_clear_tags, psx_gpu_packet_key(addr + 4), p);
}

void gpu_ws_tag_repeat_rect(u32 addr, u32 period) {
    Packet p;
    if (period < 1 || period > 4096) return;
    if (!packet_tag(addr, &p, [](const Packet &q) {
            const u32 op = op_of(q);
            // Word 3 holds height and width, and the low byte of word 2 is the texture column. The
            // rectangle must stay within 256 texels: column 200 with width 56 passes, with width
            // 57 it does not.
            const u32 w = q.words[3] & 0xFFFF, h = q.words[3] >> 16, u = q.words[2] & 0xFF;
            return (op == 0x64 || op == 0x65) && w >= 1 && w <= 256 && u + w <= 256 && h >= 1 && h <= 511;
        }))
        return;
    tag_store(ws_repeat_rect_tags, psx_gpu_packet_key(addr + 4), p).value = period;
}

void gpu_ws_tag_feedback_rect(u32 addr) {
    Packet p;
    // Unlike the repeat and reveal rectangles, the semi-transparent opcodes 0x66 and 0x67 are
    // accepted too.
    if (packet_tag(addr, &p, [](const Packet &q) { return op_of(q) >= 0x64 && op_of(q) <= 0x67; }))
        tag_store(ws_feedback_rect_tags, psx_gpu_packet_key(addr + 4), p).value = 1;
}

void gpu_ws_tag_screen_mask_quad(u32 addr) {
    Packet p;
    if (packet_tag(addr, &p, [](const Packet &q) { return q.count == 5 && (op_of(q) == 0x28 || op_of(q) == 0x2A); }))
        tag_store(ws_screen_mask_tags, psx_gpu_packet_key(addr + 4), p);
}

void gpu_ws_tag_reveal_edge_quad(u32 addr, int side) {
    if ((side & 3) == 0) return;
    Packet p;
    if (!packet_tag(addr, &p, [](const Packet &q) {
            const u32 op = op_of(q);
            // Untextured quads need 5 words. A textured one passes only if all four corners share
            // one texture coordinate, so that it samples a single texel.
            if (op >= 0x28 && op <= 0x2B) return q.count == 5;
            if (op < 0x2C || op > 0x2F || q.count != 9) return false;
            const u32 uv = q.words[2] & 0xFFFF;
            return (q.words[4] & 0xFFFF) == uv && (q.words[6] & 0xFFFF) == uv && (q.words[8] & 0xFFFF) == uv;
        }))
        return;
    // Side 1 gives -1 and side 2 gives 1, while 3, with both bits set, gives 0. Only the low two
    // bits of the argument count.
    static constexpr s8 sides[4] = {0, -1, 1, 0};
    tag_store(ws_reveal_edge_tags, psx_gpu_packet_key(addr + 4), p).side = sides[side & 3];
    ws_reveal_edge_tags_used = 1;
}

void gpu_ws_tag_radial_screen_mask_quad(u32 addr, float radius) {
    // NaN makes both range comparisons false, so the isfinite test is what keeps it out.
    if (!std::isfinite(radius) || radius < 1.0f || radius > 64.0f) return;
    Packet p;
    if (!packet_tag(addr, &p, [](const Packet &q) {
            const u32 op = op_of(q);
            // Flat quads take 5 words and shaded ones 8; both are allowed with or without
            // semi-transparency.
            return (q.count == 5 && (op == 0x28 || op == 0x2A)) || (q.count == 8 && (op == 0x38 || op == 0x3A));
        }))
        return;
    tag_store(ws_radial_screen_mask_tags, psx_gpu_packet_key(addr + 4), p).radius = radius;
}

void gpu_ws_tag_screen_prim(u32 addr, s32 anchor_x) { tag_screen(addr, anchor_x, 0, 0, nullptr); }

void gpu_ws_tag_tiled_strip(u32 addr, s32 anchor_x, s32 period, s32 width) {
    // The period may equal the width but not be smaller, so repeats of the strip cannot overlap.
    if (width < 1 || width > 256 || period < width || period > 4096) return;
    tag_screen(addr, anchor_x, period, width, nullptr);
}

void gpu_ws_tag_stretched_prim(u32 addr, s32 left_x, s32 right_x, s32 left_anchor, s32 right_anchor) {
    if (left_x >= right_x) return;
    const s32 stretch[4] = {left_x, right_x, left_anchor, right_anchor};
    tag_screen(addr, left_anchor, 0, 0, stretch);
}

void gpu_ws_tag_hud_primitive(u32 addr, int anchor) {
    const u32 key = psx_gpu_packet_key(addr);
    if (key == 0) return;
    bool same = false;
    GpuWsPrimitiveRole &e = role_entry(key, &same);
    // A world role set earlier in this frame survives, so the two role calls can come in either
    // order. gpu_ws_tag_world_primitive treats hud_anchor the same way.
    if (!same) e.world = 0;
    e.hud_anchor = anchor_sign(anchor);
}

void gpu_ws_tag_world_primitive(u32 addr, int world) {
    const u32 key = psx_gpu_packet_key(addr);
    if (key == 0) return;
    bool same = false;
    GpuWsPrimitiveRole &e = role_entry(key, &same);
    if (!same) e.hud_anchor = 0;
    e.world = world != 0 ? 1 : 0;
}

void psx_ws_sprite_tag(CPUState *cpu) {
    if (ws_mode == 0 || ws_anchor_addr == 0 || !cpu) return;
    // Register 4 is a0, the first argument of the guest call, and holds the packet address here.
    const u32 key = psx_gpu_packet_key(cpu->gpr[4]);
    if (key == 0) return;
    const u32 word = cpu->read_word ? cpu->read_word(ws_anchor_addr) : 0;
    WsScreenTag &e = insert_slot(ws_tags, key, PROBES);
    e = WsScreenTag{};
    e.key = key;
    e.frame = tag_now();
    // The anchor is the signed low half of the word: 0x0010FFF0 gives -16. No packet words are
    // hashed, so this tag rests on address and age only.
    e.anchor_x = s32(s16(word & 0xFFFF));
    ws_last_tag_stamp = tag_now();
}

const WsScreenTag *ws_live_screen_tag() {
    if (gp0_cmd_source_addr == TAG_NO_SOURCE) return nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        // The node address, 4 below the command, is tried first, then the command address itself.
        const u32 key = psx_gpu_packet_key(pass == 0 ? gp0_cmd_source_addr - 4 : gp0_cmd_source_addr);
        if (key == 0) continue;
        const u32 home = (key >> 2) & u32(WS_TAGS - 1);
        for (int i = 0; i < PROBES; ++i) {
            const WsScreenTag &e = ws_tags[(home + u32(i)) & u32(WS_TAGS - 1)];
            if (e.key != key || tag_now() - e.frame > LIVE_AGE) continue;
            if (e.hashed == 0) return &e;
            // A hashed tag counts only under the node address, in ws_mode 1 and with unchanged
            // words. Otherwise the search goes on to the next slot.
            if (pass == 0 && ws_mode == 1 && e.word_count == u32(gp0_words_needed) &&
                e.hash == executing_hash(gp0_words_needed))
                return &e;
        }
    }
    return nullptr;
}

int psx_ws_prim_is_tagged() { return ws_mode != 0 && ws_live_screen_tag() ? 1 : 0; }

const WsScreenTag *ws_screen_tag() {
    if (ws_mode != 1 || !squeeze_on() || !(s64(ws_cfg_num) * 3 > s64(ws_cfg_den) * 4) ||
        gp0_cmd_source_addr == TAG_NO_SOURCE)
        return nullptr;
    const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
    if (key == 0) return nullptr;
    const u32 home = (key >> 2) & u32(WS_TAGS - 1);
    for (int i = 0; i < PROBES; ++i) {
        const WsScreenTag &e = ws_tags[(home + u32(i)) & u32(WS_TAGS - 1)];
        // Tags without a hash, such as those from psx_ws_sprite_tag, are passed over here.
        if (e.key != key || tag_now() - e.frame > LIVE_AGE || e.hashed == 0) continue;
        if (e.word_count == u32(gp0_words_needed) && e.hash == executing_hash(gp0_words_needed)) return &e;
    }
    return nullptr;
}

// On a 0 result neither output is written, and on a hit either may be null.
int ws_explicit_hud_anchor_ex(s32 *anchor, int *projected) {
    const u32 src = gp0_cmd_source_addr;
    const int n = gp0_words_needed;
    if (src == TAG_NO_SOURCE || (src & 3) != 0 || n < 1 || n > 12) return 0;
    if ((src & 0x1FFFFFFFu) >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(src, 4)) return 0;
    const WsPacketTag *e = nullptr;
    // Several stages of one command ask; the statistics count the command once.
    static u64 s_counted_draw = ~0ull;
    static u32 s_counted_src = TAG_NO_SOURCE;
    const bool count = s_counted_draw != gp0_write_count || s_counted_src != src;
    s_counted_draw = gp0_write_count;
    s_counted_src = src;
    WsTagStats scratch{};
    // Repeated queries count into a throwaway copy, so the code below needs no test of its own.
    WsTagStats &st = count ? ws_hud_tag_stats : scratch;
    switch (tag_lookup(ws_hud_anchor_tags, psx_gpu_packet_key(src), n, &e)) {
        case NONE: return 0;
        case STALE: ++st.stale; return 0;
        case MISMATCH: ++st.guard_mismatch; return 0;
        case MATCH: break;
    }
    ++st.hits;
    st.last_hit_frame = tag_now();
    if (anchor) *anchor = e->side;
    if (projected) *projected = e->projected;
    return 1;
}

int ws_reveal_clear_tagged() {
    if (!source_in_ram_aligned()) return 0;
    return tag_lookup(ws_reveal_clear_tags, psx_gpu_packet_key(gp0_cmd_source_addr), gp0_words_needed) == MATCH;
}

int ws_screen_mask_tagged() {
    if (!source_in_ram_aligned()) return 0;
    // The length is fixed at 5 because the tagging side accepts only 5-word quads.
    return tag_lookup(ws_screen_mask_tags, psx_gpu_packet_key(gp0_cmd_source_addr), 5) == MATCH;
}

int ws_feedback_rect_tagged() {
    if (!source_in_ram_aligned()) return 0;
    const WsRectTag *e = nullptr;
    return tag_lookup(ws_feedback_rect_tags, psx_gpu_packet_key(gp0_cmd_source_addr), gp0_words_needed, &e) == MATCH &&
           e->value != 0;
}

// The caller gives the word count to compare, which has to equal the count stored when the quad
// was tagged.
const WsPacketTag *ws_reveal_edge_tag(int words) {
    if (gp0_cmd_source_addr == TAG_NO_SOURCE) return nullptr;
    const WsPacketTag *e = nullptr;
    return tag_lookup(ws_reveal_edge_tags, psx_gpu_packet_key(gp0_cmd_source_addr), words, &e) == MATCH ? e : nullptr;
}

const WsRadialTag *ws_radial_mask_tag() {
    if (gp0_cmd_source_addr == TAG_NO_SOURCE) return nullptr;
    const WsRadialTag *e = nullptr;
    return tag_lookup(ws_radial_screen_mask_tags, psx_gpu_packet_key(gp0_cmd_source_addr), gp0_words_needed, &e) ==
                   MATCH
               ? e
               : nullptr;
}

const WsRectTag *ws_repeat_rect_tag() {
    if (!source_in_ram_aligned()) return nullptr;
    const WsRectTag *e = nullptr;
    return tag_lookup(ws_repeat_rect_tags, psx_gpu_packet_key(gp0_cmd_source_addr), gp0_words_needed, &e) == MATCH
               ? e
               : nullptr;
}

int ws_background_tag_state() {
    const u32 src = gp0_cmd_source_addr;
    const int n = gp0_words_needed;
    // The mask refuses unaligned addresses and physical ones from 2 MB up: 0x80012344 passes with
    // key 0x00012344, while 0x80200000 does not. The no-source value fails as well.
    if (n < 1 || n > 12 || (src & 0x1FE00003u) != 0) return NONE;
    return tag_lookup(ws_background_tags, src & 0x1FFFFFFFu, n);
}

// Roles carry no hash, so one applies to whatever packet stands at that node while it is at most 2
// frames old.
const GpuWsPrimitiveRole *ws_live_role() {
    if (gp0_cmd_source_addr == TAG_NO_SOURCE) return nullptr;
    const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
    if (key == 0) return nullptr;
    const u32 home = (key >> 2) & u32(GPU_WS_PRIMITIVE_ROLES - 1);
    for (int i = 0; i < ROLE_PROBES; ++i) {
        const GpuWsPrimitiveRole &e = ws_primitive_roles[(home + u32(i)) & u32(GPU_WS_PRIMITIVE_ROLES - 1)];
        if (e.key == key && tag_now() - e.frame <= LIVE_AGE) return &e;
    }
    return nullptr;
}

void gpu_ws_get_tag_stats(WsTagStats *hud, WsTagStats *background) {
    if (hud) *hud = ws_hud_tag_stats;
    if (background) *background = ws_background_tag_stats;
}

// No role statistics are kept, so both results are zeroed.
void gpu_ws_get_role_stats(WsTagStats *hud, WsTagStats *world) {
    if (hud) *hud = {};
    if (world) *world = {};
}

// The screen tags, the roles and the counters are left alone; old tags and roles drop out through
// their age.
void ws_tags_reset() {
    for (WsPacketTag *t : {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags,
                           ws_reveal_edge_tags})
        std::memset(t, 0, sizeof(WsPacketTag) * WS_TAGS);
    std::memset(ws_radial_screen_mask_tags, 0, sizeof ws_radial_screen_mask_tags);
    std::memset(ws_repeat_rect_tags, 0, sizeof ws_repeat_rect_tags);
    std::memset(ws_feedback_rect_tags, 0, sizeof ws_feedback_rect_tags);
    ws_background_tags_used = ws_reveal_edge_tags_used = 0;
}

int gpu_ws_set_gte_sxy_tracking(int on) {
    // Switching off leaves the stamps in place, but gpu_ws_gte_sxy_recent answers 0 until tracking
    // is on again.
    s_gte_sxy_tracking = on != 0 ? 1 : 0;
    return int(s_gte_sxy_tracking);
}

namespace {
// The offsets move -512..511 and -256..255 onto the table, and the masks wrap the rest. No input
// can index outside it, but x = 600 shares column 88 with x = -424.
u16 &sxy_cell(s32 x, s32 y) { return s_gte_sxy[u32((y + 256) & 0x1FF) * 1024u + u32((x + 512) & 0x3FF)]; }
}  // namespace

void gpu_ws_note_gte_sxy(s32 sx, s32 sy) {
    if (!s_gte_sxy_tracking || !squeeze_on()) return;
    if (ws_mode != 0 && (gpu_ws_present_native_43() ||
                         (s_ws_native_scene_predicate && s_ws_native_scene_predicate() != 0)))
        return;
    // Bit 15 keeps the stamp nonzero even in frame 0, leaving 15 bits for the frame number.
    sxy_cell(sx, sy) = u16(tag_now() | 0x8000u);
}

int gpu_ws_gte_sxy_recent(s32 sx, s32 sy) {
    const u16 cell = sxy_cell(sx, sy);
    // The age is taken modulo 32768, which drops the marker bit and survives the wrap: a stamp
    // from frame 32766 read in frame 32770 gives 4.
    return s_gte_sxy_tracking && cell != 0 && ((tag_now() - cell) & 0x7FFFu) <= 8 ? 1 : 0;
}
