/*
 * Keeps tables of instruction addresses whose widescreen handling differs, and answers whether a
 * given pc is listed. Plain lists are sorted and searched by address alone; record tables also
 * require the fetched instruction word to match, so an entry goes quiet when other code occupies
 * its address. Setters replace a table whole, publishing a count of 0 first and the real count
 * after the entries. Over the tables lies an index, rebuilt by ws_site_index_rebuild, which tells
 * from one probe which kinds of table list an address. psx_ws_nclip_branch goes further and
 * decides the branch itself.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "gte_precision.h"
#include "psx_fatal.h"
#include "widescreen.h"

u64 g_ws_site_filter[WS_SITE_FILTER_BITS / 64] = {};

namespace {

// Drops the top three address bits, so the cached and uncached views of one place compare equal:
// 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr u32 kSiteMask = 0x1FFFFFFFu;

// Sites are masked and in ascending order, which the binary search in lookup depends on.
struct PlainList {
    u32 sites[WS_SITE_CAP];
    s32 count;
};

// The order is tied to the WS_SITE_* bits, because ws_site_index_rebuild derives each bit by
// shifting 1 by the kind. A new kind goes before kPlainKinds and needs its matching bit.
enum PlainKind {
    kScreenX,
    kBias,
    kSlti,
    kRange,
    kBiasLower,
    kSltiLower,
    kNegsub,
    kVxrange,
    kDepth,
    kPlaneNx,
    kXclipLoad,
    kBltz,
    kBgez,
    kBranchKeep,
    kClipEdgeXLoad,
    kPlainKinds
};
// A list's bit in the site index is 1 << its kind.
static_assert(WS_SITE_SCREEN_X == 1u << kScreenX && WS_SITE_BIAS_LOWER == 1u << kBiasLower &&
              WS_SITE_CLIP_EDGE_X_LOAD == 1u << kClipEdgeXLoad);

PlainList s_plain[kPlainKinds];
s32 s_clip_edge_width = 320;

struct MaskedRejectSite {
    u32 address, expected, mask;
};
struct PackedXSite {
    u32 address, expected;
};
struct CullKeepSite {
    u32 address, expected, result;
};
struct CullScaleSite {
    u32 address, expected, operand;
    s32 half_extent;
};
// One polygon test: a fold instruction per vertex, the register holding that vertex, and the
// instruction that consumes the result. With 3 vertices the fourth array entries are stored but
// not used.
struct SxySite {
    u32 vertices;
    u32 fold_address[4], fold_expected[4], vertex_reg[4];
    u32 consumer_address, consumer_expected;
};
struct NclipSite {
    u32 address, expected;
};

// A record table with a hash of its addresses: for each address its first
// record, and from each record the next at the same address, so that the
// records at one address come in table order without walking the others.
constexpr u32 kRecordHashBits = 9;  // at most half full
constexpr u32 kRecordHashSlots = 1u << kRecordHashBits;
// Half the slots always stay free, so the probe loop in record_slot is sure to end.
static_assert(kRecordHashSlots >= 2 * WS_SITE_CAP);

template <typename Record>
struct RecordTable {
    Record records[WS_SITE_CAP];
    u16 first[kRecordHashSlots];  // position + 1; 0: a free slot
    u16 next[WS_SITE_CAP];        // position + 1; 0: the last at its address
    s32 count;
};

// Multiplicative hash that keeps the top 9 bits of the 32-bit product. Address 4 gives 0x78DDE6C4,
// hence slot 241.
u32 record_home(u32 key) { return (key * 0x9E3779B1u) >> (32 - kRecordHashBits); }

RecordTable<MaskedRejectSite> s_masked_reject{};
RecordTable<PackedXSite> s_packed_x{};
RecordTable<CullKeepSite> s_cull_keep{};
RecordTable<CullScaleSite> s_cull_scale{};
RecordTable<PackedXSite> s_angle{};
u32 s_signed_bound_addr[64], s_signed_bound_expected[64];
s32 s_signed_bound_count = 0;
SxySite s_sxy[64];
s32 s_sxy_n = 0;
u32 s_backdrop_sites[16];
s32 s_backdrop_site_n = 0;
RecordTable<NclipSite> s_nclip_zero{};
RecordTable<NclipSite> s_nclip{};
// Runs parallel to s_nclip.records by position, so it is meaningful only for the table it was set
// against.
u8 s_nclip_previous[WS_SITE_CAP];
u32 s_nclip_rescues = 0;

// Counts go out after their tables so a reader that loads the count first sees filled entries.
void publish_count(s32 &slot, s32 value) {
    std::atomic_ref<s32>(slot).store(value, std::memory_order_release);
    ws_refresh_interp_live();
}
s32 load_count(const s32 &slot) {
    return std::atomic_ref<s32>(const_cast<s32 &>(slot)).load(std::memory_order_acquire);
}

int ws_explicit_cmp_u32(u32 a, u32 b) { return a < b ? -1 : a > b ? 1 : 0; }

// Masks before sorting, since the order must be that of the masked values. table needs room for n
// entries.
void sort_masked(u32 *table, const u32 *sites, int n) {
    for (int i = 0; i < n; ++i) table[i] = sites[i] & kSiteMask;
    std::sort(table, table + n, [](u32 a, u32 b) { return ws_explicit_cmp_u32(a, b) < 0; });
}

// The count is 0 while the list is rewritten, so a lookup starting meanwhile finds an empty list
// and not a half-sorted one.
int store(PlainKind kind, const u32 *sites, int count, const char *name) {
    PlainList &list = s_plain[kind];
    publish_count(list.count, 0);
    const int n = ws_explicit_store(list.sites, sites, count, name);
    publish_count(list.count, n);
    return n;
}

// An empty list gives end == sites, and the end test then returns 0 without reading an entry.
int lookup(PlainKind kind, u32 pc) {
    const PlainList &list = s_plain[kind];
    const u32 *end = list.sites + load_count(list.count);
    const u32 key = pc & kSiteMask;
    const u32 *at = std::lower_bound(list.sites, end, key);
    return at != end && *at == key ? 1 : 0;
}

int clamp_records(int count, int cap) { return std::clamp(count, 0, cap); }

bool same_site(u32 stored, u32 pc) { return stored == (pc & kSiteMask); }

// The hash slot of an address: its own, or the free one where it would go.
template <typename Record>
u32 record_slot(const RecordTable<Record> &table, u32 key) {
    u32 slot = record_home(key);
    while (table.first[slot] != 0 && table.records[table.first[slot] - 1].address != key)
        slot = (slot + 1) & (kRecordHashSlots - 1);
    return slot;
}

// Replaces the table whole with the n records make(i) gives.
template <typename Record, typename Make>
void fill_records(RecordTable<Record> &table, int n, Make make) {
    publish_count(table.count, 0);
    std::fill(std::begin(table.first), std::end(table.first), u16(0));
    for (int i = 0; i < n; ++i) table.records[i] = make(i);
    // Chained from the last, so that each chain runs in table order.
    for (int i = n - 1; i >= 0; --i) {
        const u32 slot = record_slot(table, table.records[i].address);
        table.next[i] = table.first[slot];
        table.first[slot] = u16(i + 1);
    }
    publish_count(table.count, n);
}

// First record of the table at that address still holding the fetched word.
template <typename Record>
const Record *find_record(const RecordTable<Record> &table, u32 pc, u32 word) {
    if (load_count(table.count) <= 0) return nullptr;
    for (u32 at = table.first[record_slot(table, pc & kSiteMask)]; at != 0; at = table.next[at - 1])
        if (table.records[at - 1].expected == word) return &table.records[at - 1];
    return nullptr;
}

// Halts instead of skipping the entry, so a wrong address or word in a mod's list shows at once.
[[noreturn]] void nclip_contract(const char *setter, int index, u32 address, u32 word, const char *rule) {
    psx_fatal_halt(fmt::format("{}: entry {} (address 0x{:08X}, word 0x{:08X}) {}", setter, index, address, word,
                               rule)
                       .c_str());
}

// Runs before any entry is read. Zero or negative counts pass even with null arrays; the setters
// then store an empty table.
void check_nclip_count(const char *setter, const u32 *addresses, const u32 *words, int count) {
    if (count > WS_SITE_CAP)
        psx_fatal_halt(fmt::format("{}: {} sites exceed the cap of {}", setter, count, WS_SITE_CAP).c_str());
    if (count > 0 && (!addresses || !words))
        psx_fatal_halt(fmt::format("{}: {} sites given without their addresses or words", setter, count).c_str());
}

u32 opcode(u32 word) { return word >> 26; }
u32 rs(u32 word) { return (word >> 21) & 31; }
u32 rt(u32 word) { return (word >> 16) & 31; }

}  // namespace

// Returns how many distinct sites were kept: 0x80010008, 0x00010004 and 0x80010004 are stored as
// 0x10004, 0x10008 and give 2. Too long a list is cut before sorting, so the entries given first
// survive, not the lowest addresses.
int ws_explicit_store(u32 *table, const u32 *sites, int count, const char *name) {
    if (count <= 0 || !sites) return 0;
    if (count > WS_SITE_CAP) {
        std::fprintf(stderr,
                     "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                     "interpreted code\n",
                     name, count, WS_SITE_CAP);
        count = WS_SITE_CAP;
    }
    sort_masked(table, sites, count);
    return int(std::unique(table, table + count) - table);
}

int gpu_ws_set_cull_screen_x_sites(const u32 *sites, int count) {
    return store(kScreenX, sites, count, "screen_x_sites");
}

// Replaces all three lists, but the returned count is that of the range list alone.
int gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_count, const u32 *slti, int slti_count,
                                   const u32 *range, int range_count) {
    store(kBias, bias, bias_count, "bias_sites");
    store(kSlti, slti, slti_count, "slti_sites");
    return store(kRange, range, range_count, "range_sites");
}

// Unlike the other plain lists, this one is cut at the cap without a message and keeps duplicates,
// which the binary search tolerates.
void gpu_ws_set_bias_lower_cull_sites(const u32 *sites, int count) {
    PlainList &list = s_plain[kBiasLower];
    publish_count(list.count, 0);
    const int n = sites ? std::clamp(count, 0, WS_SITE_CAP) : 0;
    sort_masked(list.sites, sites, n);
    publish_count(list.count, n);
}

int gpu_ws_set_slti_lower_cull_sites(const u32 *sites, int count) {
    return store(kSltiLower, sites, count, "slti_lower_sites");
}
int gpu_ws_set_negsub_cull_sites(const u32 *sites, int count) { return store(kNegsub, sites, count, "negsub_sites"); }
int gpu_ws_set_vxrange_cull_sites(const u32 *sites, int count) {
    return store(kVxrange, sites, count, "vxrange_sites");
}
int gpu_ws_set_depth_cull_sites(const u32 *sites, int count) { return store(kDepth, sites, count, "depth_sites"); }
int gpu_ws_set_plane_nx_sites(const u32 *sites, int count) { return store(kPlaneNx, sites, count, "plane_nx_sites"); }
int gpu_ws_set_xclip_load_sites(const u32 *sites, int count) {
    return store(kXclipLoad, sites, count, "xclip_load_sites");
}

int gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_count, const u32 *bgez, int bgez_count,
                                 const u32 *keep, int keep_count) {
    store(kBltz, bltz, bltz_count, "bltz_sites");
    store(kBgez, bgez, bgez_count, "bgez_sites");
    return store(kBranchKeep, keep, keep_count, "branch_keep_sites");
}

int gpu_ws_set_clip_edge_x_load_sites(const u32 *sites, int count, int width) {
    // Zero selects the default width of 320; other values are kept as given, even when the site
    // list is empty.
    s_clip_edge_width = width == 0 ? 320 : width;
    return store(kClipEdgeXLoad, sites, count, "clip_edge_x_load_sites");
}
int psx_ws_clip_edge_width() { return s_clip_edge_width; }

int psx_ws_is_cull_screen_x_site(u32 pc) { return lookup(kScreenX, pc); }
int psx_ws_is_cull_bias_site(u32 pc) { return lookup(kBias, pc); }
int psx_ws_is_cull_slti_site(u32 pc) { return lookup(kSlti, pc); }
int psx_ws_is_cull_range_site(u32 pc) { return lookup(kRange, pc); }
int psx_ws_is_cull_bias_lower_site(u32 pc) { return lookup(kBiasLower, pc); }
int psx_ws_is_cull_slti_lower_site(u32 pc) { return lookup(kSltiLower, pc); }
int psx_ws_is_cull_negsub_site(u32 pc) { return lookup(kNegsub, pc); }
int psx_ws_is_cull_vxrange_site(u32 pc) { return lookup(kVxrange, pc); }
int psx_ws_is_cull_depth_site(u32 pc) { return lookup(kDepth, pc); }
int psx_ws_is_cull_plane_nx_site(u32 pc) { return lookup(kPlaneNx, pc); }
int psx_ws_is_cull_xclip_load_site(u32 pc) { return lookup(kXclipLoad, pc); }
int psx_ws_is_cull_bltz_site(u32 pc) { return lookup(kBltz, pc); }
int psx_ws_is_cull_bgez_site(u32 pc) { return lookup(kBgez, pc); }
int psx_ws_is_cull_branch_keep_site(u32 pc) { return lookup(kBranchKeep, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(u32 pc) { return lookup(kClipEdgeXLoad, pc); }

void gpu_ws_set_masked_reject_sites(const u32 *addresses, const u32 *expected, const u32 *masks, int count) {
    // Too many entries end the process here, while the similar setters below clamp to the cap.
    if (count > WS_SITE_CAP) {
        std::fprintf(stderr, "vexilcast: invalid masked reject site count %d\n", count);
        std::fflush(stderr);
        std::exit(1);
    }
    // A missing array empties the table instead of leaving the former one in place.
    const int n = addresses && expected && masks ? clamp_records(count, WS_SITE_CAP) : 0;
    fill_records(s_masked_reject, n, [&](int i) {
        return MaskedRejectSite{addresses[i] & kSiteMask, expected[i], masks[i]};
    });
}

void gpu_ws_set_packed_x_sites(const u32 *addresses, const u32 *expected, int count) {
    const int n = addresses && expected ? clamp_records(count, WS_SITE_CAP) : 0;
    fill_records(s_packed_x, n, [&](int i) { return PackedXSite{addresses[i] & kSiteMask, expected[i]}; });
}

// Results are reduced to 0 or 1, so psx_ws_cull_keep_site hands back a plain truth value.
void gpu_ws_set_cull_keep_sites(const u32 *addresses, const u32 *expected, const u32 *results, int count) {
    const int n = addresses && expected && results ? clamp_records(count, WS_SITE_CAP) : 0;
    fill_records(s_cull_keep, n, [&](int i) {
        return CullKeepSite{addresses[i] & kSiteMask, expected[i], results[i] ? 1u : 0u};
    });
}

void gpu_ws_set_cull_scale_sites(const u32 *addresses, const u32 *expected, const u32 *operands,
                                 const s32 *half_extents, int count) {
    const int n = addresses && expected && operands && half_extents ? clamp_records(count, WS_SITE_CAP) : 0;
    fill_records(s_cull_scale, n, [&](int i) {
        return CullScaleSite{addresses[i] & kSiteMask, expected[i], operands[i] ? 1u : 0u, half_extents[i]};
    });
}

void gpu_ws_set_angle_sites(const u32 *addresses, const u32 *expected, int count) {
    const int n = addresses && expected ? clamp_records(count, WS_SITE_CAP) : 0;
    // Statistics restart with each new table, even an empty one, so they do not mix sites of two
    // lists.
    ws_angle_stats_reset();
    fill_records(s_angle, n, [&](int i) { return PackedXSite{addresses[i] & kSiteMask, expected[i]}; });
}

void gpu_ws_set_signed_x_bound_sites(const u32 *addresses, const u32 *expected, int count) {
    publish_count(s_signed_bound_count, 0);
    const int n = addresses && expected ? clamp_records(count, 64) : 0;
    for (int i = 0; i < n; ++i) {
        s_signed_bound_addr[i] = addresses[i] & kSiteMask;
        s_signed_bound_expected[i] = expected[i];
    }
    publish_count(s_signed_bound_count, n);
}

// The per-vertex arrays are flat with four entries per site, also for triangles: vertex 1 of site
// 2 is at 4 * 2 + 1 = 9. At most 64 sites are considered.
void gpu_ws_set_sxy_cull_sites(const u32 *kinds, const u32 *fold_addresses, const u32 *fold_expected,
                               const u32 *vertex_regs, const u32 *consumer_addresses, const u32 *consumer_expected,
                               int count) {
    publish_count(s_sxy_n, 0);
    const bool arrays = kinds && fold_addresses && fold_expected && vertex_regs && consumer_addresses &&
                        consumer_expected;
    const int given = arrays ? clamp_records(count, 64) : 0;
    int n = 0;
    for (int i = 0; i < given; ++i) {
        // Kinds other than 3 or 4 are skipped and leave no hole, so stored positions can differ
        // from the caller's.
        if (kinds[i] != 3 && kinds[i] != 4) continue;
        SxySite &site = s_sxy[n++];
        site.vertices = kinds[i];
        for (int j = 0; j < 4; ++j) {
            // Stored unmasked, because psx_ws_sxy_cull_vertex_reg passes this address to
            // read_word; it is masked at each comparison instead.
            site.fold_address[j] = fold_addresses[4 * i + j];
            site.fold_expected[j] = fold_expected[4 * i + j];
            site.vertex_reg[j] = vertex_regs[4 * i + j] & 31u;
        }
        site.consumer_address = consumer_addresses[i];
        site.consumer_expected = consumer_expected[i];
    }
    publish_count(s_sxy_n, n);
}

// mask is written only on a match and may be null; the other lookups with output pointers behave
// alike.
int psx_ws_masked_reject_site(u32 pc, u32 word, u32 *mask) {
    const MaskedRejectSite *site = find_record(s_masked_reject, pc, word);
    if (site && mask) *mask = site->mask;
    return site ? 1 : 0;
}

int psx_ws_is_packed_x_site(u32 pc, u32 word) { return find_record(s_packed_x, pc, word) ? 1 : 0; }

int psx_ws_cull_keep_site(u32 pc, u32 word, u32 *result) {
    const CullKeepSite *site = find_record(s_cull_keep, pc, word);
    if (site && result) *result = site->result;
    return site ? 1 : 0;
}

int psx_ws_cull_scale_site(u32 pc, u32 word, u32 *operand, s32 *half_extent) {
    const CullScaleSite *site = find_record(s_cull_scale, pc, word);
    if (site && operand) *operand = site->operand;
    if (site && half_extent) *half_extent = site->half_extent;
    return site ? 1 : 0;
}

int psx_ws_is_angle_site(u32 pc, u32 word) { return find_record(s_angle, pc, word) ? 1 : 0; }

int psx_ws_is_signed_x_bound_site(u32 pc, u32 word) {
    const s32 n = load_count(s_signed_bound_count);
    for (s32 i = 0; i < n; ++i)
        if (same_site(s_signed_bound_addr[i], pc) && s_signed_bound_expected[i] == word) return 1;
    return 0;
}

// Returns the register of the vertex folded at pc, or 0 when no site applies.
u32 psx_ws_sxy_cull_vertex_reg(u32 pc, u32 word, PsxWsReadWord read_word) {
    if (!read_word) return 0;
    const s32 n = load_count(s_sxy_n);
    for (s32 i = 0; i < n; ++i) {
        const SxySite &site = s_sxy[i];
        for (u32 j = 0; j < site.vertices; ++j) {
            if (!same_site(site.fold_address[j] & kSiteMask, pc) || site.fold_expected[j] != word) continue;
            // One matching fold is not enough: the consumer and all folds of the polygon must
            // still be in memory as listed, so that a test is never altered for some of its
            // vertices only.
            bool intact = read_word(site.consumer_address) == site.consumer_expected;
            for (u32 k = 0; intact && k < site.vertices; ++k)
                intact = read_word(site.fold_address[k]) == site.fold_expected[k];
            if (intact) return site.vertex_reg[j];
            // This site's code has changed; the search goes on with the next site, which may list
            // the same fold.
            break;
        }
    }
    return 0;
}

int psx_ws_set_backdrop_sites(const u32 *addresses, int count) {
    publish_count(s_backdrop_site_n, 0);
    const int n = addresses ? std::clamp(count, 0, 16) : 0;
    for (int i = 0; i < n; ++i) s_backdrop_sites[i] = addresses[i] & kSiteMask;
    publish_count(s_backdrop_site_n, n);
    // Hands back the caller's count, not the number stored: 20 addresses keep 16 and return 20.
    return count;
}

int psx_ws_is_backdrop_site(u32 pc) {
    const s32 n = load_count(s_backdrop_site_n);
    for (s32 i = 0; i < n; ++i)
        if (same_site(s_backdrop_sites[i], pc)) return 1;
    return 0;
}

// All entries are checked before the table is touched. Only BLEZ is accepted, because
// psx_ws_nclip_branch answers "not taken" for a rescued zero, which has to mean the polygon is
// kept.
void psx_mod_set_native_wide_nclip_zero_sites(const u32 *addresses, const u32 *words, int count) {
    static constexpr const char *kSetter = "psx_mod_set_native_wide_nclip_zero_sites";
    check_nclip_count(kSetter, addresses, words, count);
    const int n = std::max(count, 0);
    for (int i = 0; i < n; ++i) {
        const u32 address = addresses[i], word = words[i];
        if (address & 3u) nclip_contract(kSetter, i, address, word, "is not word-aligned");
        if (opcode(word) != 0x06 || rt(word) != 0 || rs(word) == 0)
            nclip_contract(kSetter, i, address, word, "is not a BLEZ of a register");
    }
    fill_records(s_nclip_zero, n, [&](int i) { return NclipSite{addresses[i] & kSiteMask, words[i]}; });
}

void psx_mod_set_native_wide_nclip_sites(const u32 *addresses, const u32 *words, int count) {
    static constexpr const char *kSetter = "psx_mod_set_native_wide_nclip_sites";
    check_nclip_count(kSetter, addresses, words, count);
    const int n = std::max(count, 0);
    for (int i = 0; i < n; ++i) {
        const u32 word = words[i];
        // Opcode 1 covers a family of branches told apart by the rt field: 0 is BLTZ, 1 is BGEZ.
        // The linking forms have larger values and are refused.
        const bool regimm = opcode(word) == 0x01 && rt(word) <= 1;
        const bool blez_bgtz = (opcode(word) == 0x06 || opcode(word) == 0x07) && rt(word) == 0;
        if (!regimm && !blez_bgtz)
            nclip_contract(kSetter, i, addresses[i], word, "is not a BLTZ, BGEZ, BLEZ or BGTZ");
    }
    // The old table is closed before its previous flags are cleared, as those flags go by record
    // position. The rescue count restarts too.
    publish_count(s_nclip.count, 0);
    std::fill(std::begin(s_nclip_previous), std::end(s_nclip_previous), u8(0));
    s_nclip_rescues = 0;
    fill_records(s_nclip, n, [&](int i) { return NclipSite{addresses[i] & kSiteMask, words[i]}; });
}

// Must follow psx_mod_set_native_wide_nclip_sites, which clears these flags. The address may be
// unmasked, but the word must equal the listed one; an unlisted site halts.
void psx_mod_set_native_wide_nclip_previous_site(u32 address, u32 word) {
    if (const NclipSite *site = find_record(s_nclip, address, word)) {
        s_nclip_previous[site - s_nclip.records] = 1;
        return;
    }
    psx_fatal_halt(fmt::format("psx_mod_set_native_wide_nclip_previous_site: no NCLIP site at address 0x{:08X} with "
                               "word 0x{:08X}",
                               address, word)
                       .c_str());
}

// Number of branches psx_ws_nclip_branch turned around since the NCLIP site table was last set,
// zero sites included.
u32 gpu_ws_native_wide_nclip_rescues() { return s_nclip_rescues; }

int psx_ws_nclip_site(u32 pc, u32 word, int *previous) {
    const NclipSite *site = find_record(s_nclip, pc, word);
    if (site && previous) *previous = s_nclip_previous[site - s_nclip.records];
    return site ? 1 : 0;
}

int psx_ws_is_nclip_zero_site(u32 pc, u32 word) { return find_record(s_nclip_zero, pc, word) ? 1 : 0; }

// Returns whether the branch is to be taken. Without the precise setting, a positive margin, a
// listed site or a known sign, the caller's taken passes through unchanged.
int psx_ws_nclip_branch(u32 pc, u32 word, s32 value, int taken) {
    if (!ws_precise_nclip_cfg || psx_ws_x_margin() <= 0) return taken;
    if (psx_ws_is_nclip_zero_site(pc, word)) {
        // A BLEZ on 0 would be taken and reject the polygon. When the finer result is positive,
        // the zero came from lost precision, so the branch falls through.
        if (value == 0 && gte_nclip_zero_positive(value, pc)) {
            ++s_nclip_rescues;
            return 0;
        }
        // A pc in the zero table stops here, even if the general NCLIP table lists it as well.
        return taken;
    }
    int previous = 0;
    if (!psx_ws_nclip_site(pc, word, &previous)) return taken;
    int sign = 0;
    const int known = previous ? gte_nclip_native_wide_previous_sign(value, &sign)
                               : gte_nclip_native_wide_sign(value, &sign);
    if (!known) return taken;
    int decision;
    // Repeats the instruction's own comparison on the precise sign. For BLEZ with value 0 and sign
    // 1, taken is 1 but 1 < 1 is false, so the decision is 0 and counts as a rescue. In the
    // default case bit 16 separates BGEZ (set) from BLTZ.
    switch (opcode(word)) {
        case 0x06: decision = sign < 1; break;
        case 0x07: decision = sign >= 1; break;
        default: decision = (word & 0x10000u) ? sign >= 0 : sign < 0; break;
    }
    if (decision != (taken ? 1 : 0)) ++s_nclip_rescues;
    return decision;
}

int ws_site_tables_live() {
    for (const PlainList &list : s_plain)
        if (load_count(list.count) > 0) return 1;
    for (const s32 *n :
         {&s_masked_reject.count, &s_packed_x.count, &s_cull_keep.count, &s_cull_scale.count, &s_angle.count,
          &s_signed_bound_count, &s_sxy_n, &s_backdrop_site_n, &s_nclip_zero.count, &s_nclip.count})
        if (load_count(*n) > 0) return 1;
    return 0;
}

// ---- The site index ----

namespace {

// All the addresses the tables can list at once: the plain lists, the five
// record tables, signed-x-bound, the sxy folds, backdrop, the two NCLIP
// tables, the aspect cone and the local viewport widths.
constexpr u32 kMostListed =
    kPlainKinds * WS_SITE_CAP + 5 * WS_SITE_CAP + 64 + 64 * 4 + 16 + 2 * WS_SITE_CAP + WS_SITE_CAP + 16;
// 16384 slots, so a slot number also fits the u16 entries of s_index_used.
constexpr u32 kIndexBits = 14, kIndexSlots = 1u << kIndexBits;
// At most half full, so a probe for an address no table lists soon meets a free slot.
static_assert(kIndexSlots >= 2 * kMostListed);

// The masked address plus 1 (0: a free slot) and the tables that list it.
struct IndexSlot {
    u32 tag, kinds;
};
IndexSlot s_index[kIndexSlots];
// Records which slots were filled, so a rebuild clears those alone and not the whole index.
u16 s_index_used[kIndexSlots];
u32 s_index_used_n = 0;

u32 index_home(u32 key) { return (key * 0x9E3779B1u) >> (32 - kIndexBits); }

template <typename Record>
void note_records(const RecordTable<Record> &table, u32 kind) {
    const s32 n = load_count(table.count);
    for (s32 i = 0; i < n; ++i) ws_site_index_note(table.records[i].address, kind);
}

void note_addresses(const u32 *addresses, s32 n, u32 kind) {
    for (s32 i = 0; i < n; ++i) ws_site_index_note(addresses[i], kind);
}

}  // namespace

// Adds kind to what is already noted for the address, so repeated notes do no harm and one address
// can belong to several tables. Bits are only ever added here; taking a site out needs a rebuild.
void ws_site_index_note(u32 address, u32 kind) {
    const u32 key = address & kSiteMask;
    // The filter has one bit per instruction word, wrapped to its size. Distant addresses can
    // share a bit, so a set bit means "perhaps" and the index settles it.
    const u32 word = (key >> 2) & (WS_SITE_FILTER_BITS - 1);
    g_ws_site_filter[word >> 6] |= u64(1) << (word & 63);
    for (u32 i = index_home(key);; i = (i + 1) & (kIndexSlots - 1)) {
        IndexSlot &slot = s_index[i];
        if (slot.tag == key + 1) {
            slot.kinds |= kind;
            return;
        }
        if (slot.tag == 0) {
            slot = {key + 1, kind};
            s_index_used[s_index_used_n++] = u16(i);
            return;
        }
    }
}

// Starts from an empty index and filter, then notes each table again from its current count. Run
// it after tables change, since the index holds copies of their addresses.
void ws_site_index_rebuild() {
    for (u32 i = 0; i < s_index_used_n; ++i) s_index[s_index_used[i]] = {};
    s_index_used_n = 0;
    std::fill(std::begin(g_ws_site_filter), std::end(g_ws_site_filter), u64(0));
    for (int kind = 0; kind < kPlainKinds; ++kind)
        note_addresses(s_plain[kind].sites, load_count(s_plain[kind].count), 1u << kind);
    note_records(s_masked_reject, WS_SITE_MASKED_REJECT);
    note_records(s_packed_x, WS_SITE_PACKED_X);
    note_records(s_cull_keep, WS_SITE_KEEP);
    note_records(s_cull_scale, WS_SITE_SCALE);
    note_records(s_angle, WS_SITE_ANGLE);
    note_addresses(s_signed_bound_addr, load_count(s_signed_bound_count), WS_SITE_SIGNED_BOUND);
    const s32 sxy_n = load_count(s_sxy_n);
    // Only the folds in use are noted; the consumer's address is checked later but is never itself
    // a site.
    for (s32 i = 0; i < sxy_n; ++i)
        for (u32 j = 0; j < s_sxy[i].vertices; ++j) ws_site_index_note(s_sxy[i].fold_address[j], WS_SITE_SXY_FOLD);
    note_addresses(s_backdrop_sites, load_count(s_backdrop_site_n), WS_SITE_BACKDROP);
    note_records(s_nclip_zero, WS_SITE_NCLIP_ZERO);
    note_records(s_nclip, WS_SITE_NCLIP);
    ws_aspect_cone_note_sites();
    ws_local_width_note_sites();
}

// Returns the kinds of all tables listing the address, 0 for none. It knows addresses only, so for
// record tables the fetched word must still be checked by the table's own lookup.
u32 ws_site_kinds(u32 pc) {
    if (!ws_site_filter_hit(pc)) return 0;
    const u32 key = pc & kSiteMask;
    for (u32 i = index_home(key);; i = (i + 1) & (kIndexSlots - 1)) {
        const IndexSlot &slot = s_index[i];
        if (slot.tag == key + 1) return slot.kinds;
        // A free slot ends the probe run: had the address been noted, it would sit at or before
        // this slot.
        if (slot.tag == 0) return 0;
    }
}
